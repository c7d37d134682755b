/*
 * Signs and verifies hw_auth_token_t values with the application's HMAC calls and compares them
 * with a MAC computed here under the same key. The fixture points the simulated keymaster at a key
 * file in a temporary directory and loads the key from that same file, so both sides share it.
 * Other tests make a keymaster call fail, or search the collected log text for bytes of the key
 * and the MAC.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/app_reset.h"
#include "support/hex.h"
#include "support/log_stream.h"
#include "support/temp_dir.h"
#include "trusty_host/keymaster.h"
#include "yk_ta/algorithm/hmac.h"

namespace {

class HmacDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::keymaster_set_key_file(dir.file("auth_token.key"));
    // A failed load stops here, and gtest then skips the test body, so no test compares against an
    // all-zero key.
    ASSERT_EQ(trusty::host::keymaster_load_key_file(dir.file("auth_token.key"), key), 0);
  }
  void TearDown() override { zarvo_test_reset_common(); }

  static hw_auth_token_t sample() {
    hw_auth_token_t t{};
    t.challenge = 0x5555AAAA5555AAAAull;
    t.user_id = 0x1000;
    t.authenticator_id = 0x2000;
    t.authenticator_type = HW_AUTH_FINGERPRINT;
    t.timestamp = 987654321;
    return t;
  }

  scoped_temp_dir dir;
  uint8_t key[32] = {};
};

TEST_F(HmacDigestTest, SignsWithTheKeymasterKey) {
  hw_auth_token_t t = sample();
  for (auto& b : t.hmac) b = 0xEE;  // the old MAC does not enter the new one
  ASSERT_EQ(yk_hmac_digest(&t), 0);
  uint8_t image[HW_AUTH_TOKEN_SIZE];
  ASSERT_EQ(hw_auth_token_encode(&t, image, sizeof image), 0);
  uint8_t want[32];
  // The MAC covers the 37 encoded bytes in front of it, which is why the 0xEE filling cannot
  // change the result.
  hmac_sha256(key, sizeof key, image, 37, want, sizeof want);
  EXPECT_EQ(to_hex(t.hmac, 32), to_hex(want, 32));
  EXPECT_EQ(yk_hmac_verify(&t), 0);
  EXPECT_EQ(trusty::host::keymaster_open_sessions(), 0);

  // The MAC still belongs to the old user_id, so one changed bit must be refused.
  t.user_id ^= 1;
  EXPECT_EQ(yk_hmac_verify(&t), YK_ERR_UNTRUSTED);
}

TEST_F(HmacDigestTest, NoKeyLeavesTheTokenUnchanged) {
  hw_auth_token_t t = sample();
  for (auto& b : t.hmac) b = 0xEE;
  trusty::host::keymaster_fail_next(trusty::host::keymaster_call::open, 1, -5);
  EXPECT_EQ(yk_hmac_digest(&t), -5);
  EXPECT_EQ(to_hex(t.hmac, 32), std::string(64, 'e'));
  trusty::host::keymaster_fail_next(trusty::host::keymaster_call::get_key, 1, -1);
  EXPECT_EQ(yk_hmac_verify(&t), -1);
  EXPECT_EQ(yk_hmac_digest(nullptr), YK_ERR_NULL_POINTER);
  EXPECT_EQ(yk_hmac_verify(nullptr), YK_ERR_NULL_POINTER);
}

// With every record switched on, neither the key nor the MAC shows up in the
// console or the client log stream.
TEST_F(HmacDigestTest, NeverLogsKeyOrMac) {
  std::vector<uint8_t> buf(16384);
  yk_log_init(buf.data(), buf.size());
  g_log_level = 1;
  trusty::host::console_capture_begin();
  hw_auth_token_t t = sample();
  ASSERT_EQ(yk_hmac_digest(&t), 0);
  const std::string console = trusty::host::console_capture_end();
  std::vector<uint8_t> out(buf.size());
  const int n = yk_logcat(out.data(), out.size());
  ASSERT_GT(n, 0);
  std::vector<log_entry> entries;
  ASSERT_TRUE(parse_log_stream(out.data(), static_cast<size_t>(n), &entries));
  // Without this flag the search below would also pass on a log that holds no digest record at
  // all.
  bool saw_digest_record = false;
  std::string all = console;
  for (const auto& e : entries) {
    all += e.text + "\n";
    if (e.text.find("hmac_sha256(..) output: ") != std::string::npos) saw_digest_record = true;
  }
  EXPECT_TRUE(saw_digest_record);
  for (const uint8_t* secret : {static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(t.hmac)}) {
    // Adjacent byte pairs catch a spaced hex dump; the check after the loop catches the first four
    // bytes written without spaces.
    for (size_t i = 0; i + 2 <= 32; i += 2) {
      char pair[8];
      std::snprintf(pair, sizeof pair, "%02x %02x", secret[i], secret[i + 1]);
      EXPECT_EQ(all.find(pair), std::string::npos) << pair;
    }
    EXPECT_EQ(all.find(to_hex(secret, 4)), std::string::npos);
  }
  yk_log_free(nullptr);
}

}  // namespace

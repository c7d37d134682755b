// The client's side of enrollment and authentication: the gatekeeper's
// token, the request data, the event block and the check of a returned token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/codec.h"
#include "support/auth_token.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "tools/lib/zarvofp_fingerprint.h"

namespace {

const std::vector<uint8_t> kKey = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

TEST(ClientFingerprint, PasswordTokenBytes) {
  std::vector<uint8_t> t;
  ASSERT_EQ(zarvofp_password_token(0x1122334455667788ull, 0x0102030405060708ull, 0x99, 0x0A0B, kKey.data(),
                                   kKey.size(), &t),
            0);
  ASSERT_EQ(t.size(), 69u);
  EXPECT_EQ(to_hex(t.data(), 37), "00" "8877665544332211" "0807060504030201" "9900000000000000" "00000001"
                                  "0000000000000a0b");
  hw_auth_token_t decoded{};
  ASSERT_EQ(hw_auth_token_decode(t.data(), t.size(), &decoded), 0);
  EXPECT_EQ(hw_auth_token_verify(&decoded, kKey.data(), kKey.size()), 0);
  EXPECT_EQ(zarvofp_password_token(1, 2, 3, 4, nullptr, 0, &t), -201);
}

TEST(ClientFingerprint, RequestData) {
  const std::vector<uint8_t> token(69, 0xAB);
  const std::vector<uint8_t> e = zarvofp_enroll_data(token, 0x01020304);
  ASSERT_EQ(e.size(), 73u);
  EXPECT_EQ(std::vector<uint8_t>(e.begin(), e.begin() + 69), token);
  EXPECT_EQ(to_hex(e.data() + 69, 4), "04030201");
  EXPECT_EQ(to_hex(zarvofp_enroll_data({1, 2}, 7)).substr(0, 8), "01020000");  // a short token is padded
  EXPECT_EQ(to_hex(zarvofp_authenticate_data(0x1122334455667788ull, 9)), "8877665544332211" "09000000");
}

TEST(ClientFingerprint, EventBlock) {
  std::vector<uint8_t> b(544, 0);
  yk_put_le32(b.data() + 8, 2);
  yk_put_le32(b.data() + 36, 100);
  b[40] = 0x5E;
  yk_trustlet_shared_context_t e{};
  std::string error;
  ASSERT_EQ(zarvofp_event_parse(b, &e, &error), 0);
  EXPECT_EQ(e.msg_type, 2u);
  EXPECT_EQ(e.samples_or_score, 100u);
  EXPECT_EQ(e.token[0], 0x5E);
  b.resize(543);
  EXPECT_EQ(zarvofp_event_parse(b, &e, &error), -1);
  EXPECT_NE(error.find("543 bytes"), std::string::npos);
}

// A token as the application issues it after a match, fields adjustable.
std::vector<uint8_t> issued(uint64_t challenge, uint64_t user, uint64_t auth_id, uint32_t type = HW_AUTH_FINGERPRINT,
                            uint8_t version = 0) {
  return signed_token({challenge, user, auth_id, type, version, 1234}, kKey);
}

TEST(ClientFingerprint, ReturnedTokenCheck) {
  const zarvofp_token_expect_t want{10, 20, 30};
  std::vector<uint8_t> mac_off = issued(10, 20, 30);
  mac_off[68] ^= 0x80;
  const struct {
    std::vector<uint8_t> token;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {issued(10, 20, 30), nullptr},
      {mac_off, "the MAC does not verify under the key"},
      {issued(10, 20, 30, HW_AUTH_FINGERPRINT, 1), "version is 0x0000000000000001"},
      {issued(10, 20, 30, HW_AUTH_PASSWORD), "authenticator type is 0x0000000000000001, expected 0x0000000000000002"},
      {issued(11, 20, 30), "challenge is 0x000000000000000b, expected 0x000000000000000a"},
      {issued(10, 21, 30), "user id is"},
      {issued(10, 20, 31), "authenticator id is"},
      {std::vector<uint8_t>(68, 0), "no token"},
  };
  for (const auto& c : cases) {
    std::string error;
    hw_auth_token_t out{};
    const int r = zarvofp_check_auth_token(c.token.data(), c.token.size(), kKey.data(), kKey.size(), want, &out, &error);
    if (c.error == nullptr) {
      EXPECT_EQ(r, 0) << error;
      EXPECT_EQ(out.timestamp, 1234u);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // Another key does not verify.
  std::vector<uint8_t> other = kKey;
  other[31] ^= 1;
  std::string error;
  const std::vector<uint8_t> good = issued(10, 20, 30);
  EXPECT_EQ(zarvofp_check_auth_token(good.data(), good.size(), other.data(), other.size(), want, nullptr, &error), -1);
}

TEST(ClientFingerprint, KeyFileIsSharedWithThePlatform) {
  scoped_temp_dir dir;
  ASSERT_FALSE(dir.path().empty());
  zarvofp_key_t a{}, b{};
  std::string error;
  ASSERT_EQ(zarvofp_load_key(dir.file("k.key"), &a, &error), 0) << error;  // created when missing
  ASSERT_EQ(zarvofp_load_key(dir.file("k.key"), &b, &error), 0) << error;
  EXPECT_EQ(a, b);
  write_file_bytes(dir.file("short.key"), std::vector<uint8_t>(31, 1));
  ASSERT_EQ(chmod(dir.file("short.key").c_str(), 0600), 0);
  EXPECT_EQ(zarvofp_load_key(dir.file("short.key"), &a, &error), -1);
  EXPECT_EQ(error, "cannot read the key file " + dir.file("short.key"));
  // A key others may read is refused with the platform's reason.
  ASSERT_EQ(chmod(dir.file("k.key").c_str(), 0644), 0);
  EXPECT_EQ(zarvofp_load_key(dir.file("k.key"), &a, &error), -1);
  EXPECT_NE(error.find("has mode 0644"), std::string::npos) << error;
  EXPECT_NE(error.find("chmod 600 " + dir.file("k.key")), std::string::npos) << error;
}

}  // namespace

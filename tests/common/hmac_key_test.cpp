/*
 * Exercises yk_hmac_acquire_private_key against the host keymaster, which hands out either the
 * content of a key file or a fixed key set by the test. The tests compare the 32 copied bytes with
 * the key file, then provoke failures at the session open, the key fetch, the length checks and
 * the allocation. Counts of open sessions and live heap blocks show that the acquire gives back
 * what it took.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/app_reset.h"
#include "support/temp_dir.h"
#include "trusty_host/keymaster.h"
#include "yk_ta/solution/zoda/hmac.h"

namespace {

using trusty::host::keymaster_call;

class HmacKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::keymaster_set_key_file(dir.file("auth_token.key"));
  }
  void TearDown() override { zarvo_test_reset_common(); }
  scoped_temp_dir dir;
};

TEST_F(HmacKeyTest, CopiesTheKeyFileKeyAndReleasesEverything) {
  // The baseline has to be read before the first acquire, so that the later comparison covers
  // whatever that call allocates.
  const size_t blocks = trusty::host::heap_live_blocks();
  uint8_t key[32] = {};
  ASSERT_EQ(yk_hmac_acquire_private_key(key, sizeof key), 0);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 32), read_file_bytes(dir.file("auth_token.key")));
  EXPECT_EQ(trusty::host::keymaster_open_sessions(), 0);
  EXPECT_EQ(trusty::host::heap_live_blocks(), blocks);  // the client's copy was released
  uint8_t again[32] = {};
  ASSERT_EQ(yk_hmac_acquire_private_key(again, sizeof again), 0);
  EXPECT_EQ(std::vector<uint8_t>(again, again + 32), std::vector<uint8_t>(key, key + 32));
}

TEST_F(HmacKeyTest, Refusals) {
  uint8_t key[32] = {};
  EXPECT_EQ(yk_hmac_acquire_private_key(nullptr, 32), -1);

  trusty::host::keymaster_fail_next(keymaster_call::open, 1, -7);
  EXPECT_EQ(yk_hmac_acquire_private_key(key, sizeof key), -7);

  trusty::host::keymaster_fail_next(keymaster_call::get_key, 1, -3);
  EXPECT_EQ(yk_hmac_acquire_private_key(key, sizeof key), -3);
  // The open had succeeded by the time the fetch failed, so this count shows that the error path
  // closes the session.
  EXPECT_EQ(trusty::host::keymaster_open_sessions(), 0);

  // A key longer than the room: nothing is copied.
  trusty::host::keymaster_set_fixed_key(std::vector<uint8_t>(33, 0x77));
  EXPECT_EQ(yk_hmac_acquire_private_key(key, sizeof key), YK_ERR_OVERFLOW);
  // key started as zeros and no call so far has succeeded, so this also covers the two earlier
  // failures. The 33-byte key misses the room by one.
  EXPECT_EQ(std::vector<uint8_t>(key, key + 32), std::vector<uint8_t>(32, 0));

  // An empty key would make every token forgeable.
  trusty::host::keymaster_set_fixed_key(std::vector<uint8_t>{});
  EXPECT_EQ(yk_hmac_acquire_private_key(key, sizeof key), -1);
  const size_t blocks = trusty::host::heap_live_blocks();
  trusty::host::keymaster_clear_fixed_key();
  trusty::host::keymaster_set_key_file("");
  EXPECT_EQ(yk_hmac_acquire_private_key(key, sizeof key), -1);
  EXPECT_EQ(trusty::host::heap_live_blocks(), blocks);

  trusty::host::heap_fail_all(true);
  trusty::host::keymaster_set_fixed_key(std::vector<uint8_t>(32, 1));
  EXPECT_LT(yk_hmac_acquire_private_key(key, sizeof key), 0);
  trusty::host::heap_fail_all(false);
  EXPECT_EQ(trusty::host::keymaster_open_sessions(), 0);
}

}  // namespace

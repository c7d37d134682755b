#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "support/temp_dir.h"
#include "trusty/heap.h"
#include "trusty/keymaster.h"
#include "trusty_host/control.h"
#include "trusty_host/keymaster.h"

namespace {

using bytes = std::vector<uint8_t>;

class KeymasterHostTest : public ::testing::Test {
 protected:
  void SetUp() override { trusty::host::reset(); }
  void TearDown() override { trusty::host::reset(); }

  // The key as the service hands it out, or empty on failure.
  static bytes fetch() {
    const trusty::keymaster_session_t s = trusty::keymaster_open();
    if (s < 0) return {};
    uint8_t* key = nullptr;
    uint32_t len = 0;
    bytes out;
    if (trusty::keymaster_get_auth_token_key(s, &key, &len) == 0) out.assign(key, key + len);
    trusty::heap_free(key);
    trusty::keymaster_close(s);
    return out;
  }
  scoped_temp_dir dir;
};

TEST_F(KeymasterHostTest, KeyFileIsCreatedPrivateAndReused) {
  const std::string path = dir.file("auth_token.key");
  trusty::host::keymaster_set_key_file(path);
  const bytes first = fetch();
  ASSERT_EQ(first.size(), 32u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file_bytes(path), first);
  EXPECT_EQ(fetch(), first);
  uint8_t key[32];
  ASSERT_EQ(trusty::host::keymaster_load_key_file(path, key), 0);
  EXPECT_EQ(bytes(key, key + 32), first);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // A second, fresh key file holds a different key.
  uint8_t other[32];
  ASSERT_EQ(trusty::host::keymaster_load_key_file(dir.file("second.key"), other), 0);
  EXPECT_NE(bytes(other, other + 32), first);
}

TEST_F(KeymasterHostTest, AKeyFileOfAnotherSizeIsRefusedAndKept) {
  const std::string path = dir.file("bad.key");
  write_file_bytes(path, bytes(31, 1));
  trusty::host::keymaster_set_key_file(path);
  EXPECT_TRUE(fetch().empty());
  EXPECT_EQ(read_file_bytes(path), bytes(31, 1));
  uint8_t key[32];
  EXPECT_EQ(trusty::host::keymaster_load_key_file(dir.file("no/such/dir.key"), key), -1);
  trusty::host::keymaster_set_key_file("");
  EXPECT_TRUE(fetch().empty());
}

TEST_F(KeymasterHostTest, SessionsFixedKeysAndFailures) {
  trusty::host::keymaster_set_fixed_key(bytes{1, 2, 3});
  EXPECT_EQ(fetch(), (bytes{1, 2, 3}));
  uint8_t* key = reinterpret_cast<uint8_t*>(1);
  uint32_t len = 9;
  EXPECT_EQ(trusty::keymaster_get_auth_token_key(42, &key, &len), -1);  // not an open session
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(len, 0u);

  trusty::host::keymaster_fail_next(trusty::host::keymaster_call::open, 2, -9);
  EXPECT_EQ(trusty::keymaster_open(), -9);
  EXPECT_EQ(trusty::keymaster_open(), -9);
  const trusty::keymaster_session_t s = trusty::keymaster_open();
  EXPECT_GE(s, 0);
  EXPECT_EQ(trusty::host::keymaster_open_sessions(), 1);
  trusty::keymaster_close(s);
  EXPECT_EQ(trusty::host::keymaster_open_sessions(), 0);
}

}  // namespace

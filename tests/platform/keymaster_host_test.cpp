/*
 * Tests the auth token key that the host supplies, from a key file or a fixed key, and the
 * sessions through which it is fetched. A test picks the key source through trusty::host, then
 * fetch() opens a session, gets the key and closes again as a client would, giving an empty vector
 * on failure. The source, the injected failures and the session count are shared host state, so
 * the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
    // The bytes are copied before heap_free releases the block, which the caller owns. A failed
    // get leaves key null, which heap_free accepts.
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
  // The missing file is made here too; a differing key shows that keys are generated, not
  // constant.
  ASSERT_EQ(trusty::host::keymaster_load_key_file(dir.file("second.key"), other), 0);
  EXPECT_NE(bytes(other, other + 32), first);
}

TEST_F(KeymasterHostTest, AKeyFileOfAnotherSizeIsRefusedAndKept) {
  const std::string path = dir.file("bad.key");
  // One byte short of 32. The refusal must not put a new key in the file, or the old contents
  // would be lost.
  write_file_bytes(path, bytes(31, 1));
  trusty::host::keymaster_set_key_file(path);
  EXPECT_TRUE(fetch().empty());
  EXPECT_EQ(read_file_bytes(path), bytes(31, 1));
  uint8_t key[32];
  EXPECT_EQ(trusty::host::keymaster_load_key_file(dir.file("no/such/dir.key"), key), -1);
  trusty::host::keymaster_set_key_file("");
  EXPECT_TRUE(fetch().empty());
}

// A key that group or others may read or write is no secret: refused and
// left as it is, with a text that says how to fix it. Execute bits and the
// owner's own bits do not matter.
TEST_F(KeymasterHostTest, AKeyFileOthersMayReadOrWriteIsRefused) {
  const std::string path = dir.file("auth_token.key");
  const bytes key_bytes(32, 0x5A);
  // The used column is true just where mode & 066 is zero: 0620 & 066 is 020, so it is refused,
  // while 0611 & 066 is 0, so it is used.
  const struct {
    mode_t mode;
    bool used;
  } cases[] = {{0644, false}, {0640, false}, {0620, false}, {0604, false}, {0602, false}, {0666, false},
               {0600, true},  {0400, true},  {0700, true},  {0611, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    write_file_bytes(path, key_bytes);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    trusty::host::keymaster_set_key_file(path);
    std::string why;
    uint8_t key[32] = {};
    if (c.used) {
      EXPECT_EQ(trusty::host::keymaster_check_key_file(path, &why), 0);
      EXPECT_EQ(why, "");
      EXPECT_EQ(trusty::host::keymaster_load_key_file(path, key), 0);
      EXPECT_EQ(fetch(), key_bytes);
    } else {
      EXPECT_EQ(trusty::host::keymaster_check_key_file(path, &why), -1);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
      EXPECT_EQ(why, "key file " + path + " has mode " + mode +
                         ": it must not be readable or writable by group or others, so it is not used; make it "
                         "private with 'chmod 600 " + path + "'");
      EXPECT_EQ(trusty::host::keymaster_load_key_file(path, key), -1);
      // The buffer began as zeros, so the refused load must have left no key bytes in it.
      EXPECT_EQ(bytes(key, key + 32), bytes(32, 0));
      EXPECT_TRUE(fetch().empty());
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);  // never changed behind the owner's back
    EXPECT_EQ(read_file_bytes(path), key_bytes);
    // Removing the file lets the next round start from a fresh one, not from one left at 0400,
    // say, which an owner other than root could not write. It also leaves the path missing for the
    // last check.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
  // A missing file is fine: it is created private.
  EXPECT_EQ(trusty::host::keymaster_check_key_file(path, nullptr), 0);
}

TEST_F(KeymasterHostTest, SessionsFixedKeysAndFailures) {
  // Three bytes: a fixed key is handed out as given, without the 32-byte size a key file needs.
  trusty::host::keymaster_set_fixed_key(bytes{1, 2, 3});
  EXPECT_EQ(fetch(), (bytes{1, 2, 3}));
  // Junk values, so that the checks prove the failed call clears both outputs.
  uint8_t* key = reinterpret_cast<uint8_t*>(1);
  uint32_t len = 9;
  EXPECT_EQ(trusty::keymaster_get_auth_token_key(42, &key, &len), -1);  // not an open session
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(len, 0u);

  // Two opens return -9 and the third works. Failed opens leave no session behind, so the count of
  // 1 is s alone.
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

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/commit_kill.h"
#include "support/temp_dir.h"
#include "trusty/storage.h"
#include "trusty_host/control.h"
#include "trusty_host/storage.h"

namespace {

using bytes = std::vector<uint8_t>;
using namespace trusty;

// The disk steps of commits as the sync hook sees them ("write a.bin",
// "sync a.bin", "sync dir"); the step named fail fails.
struct disk_steps {
  std::vector<std::string> seen;
  std::string fail;
  std::function<void(const std::string&)> check;  // runs at each step
};
int record_step(host::storage_step step, const char* name, void* ctx) {
  auto* d = static_cast<disk_steps*>(ctx);
  const std::string s =
      std::string(step == host::storage_step::write ? "write " : "sync ") + (name != nullptr ? name : "dir");
  d->seen.push_back(s);
  if (d->check) d->check(s);
  return s == d->fail ? -1 : 0;
}

class StorageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset();
    ASSERT_EQ(host::storage_set_dir(dir.path()), 0);
  }
  void TearDown() override { host::reset(); }

  storage_session_t open_session() {
    storage_session_t s = -1;
    EXPECT_EQ(storage_open_session(&s, STORAGE_CLIENT_TD_PORT), 0);
    return s;
  }
  // The file's contents as a fresh session sees them.
  bytes stored(const char* name) {
    storage_session_t s = open_session();
    file_handle_t h = 0;
    bytes out;
    if (storage_open_file(s, &h, name, 0, 0) == 0) {
      uint64_t size = 0;
      EXPECT_EQ(storage_get_file_size(h, &size), 0);
      out.resize(size);
      EXPECT_EQ(storage_read(h, 0, out.data(), out.size()), static_cast<int64_t>(size));
      storage_close_file(h);
    }
    storage_close_session(s);
    return out;
  }
  void put(storage_session_t s, const char* name, const bytes& data) {
    file_handle_t h = 0;
    ASSERT_EQ(storage_open_file(s, &h, name, STORAGE_FILE_OPEN_CREATE, 0), 0);
    ASSERT_EQ(storage_write(h, 0, data.data(), data.size(), 0), static_cast<int64_t>(data.size()));
    storage_close_file(h);
  }

  scoped_temp_dir dir;
};

TEST_F(StorageHostTest, ChangesArePrivateUntilCommit) {
  storage_session_t a = open_session();
  put(a, "f.bin", bytes{1, 2, 3});
  // The session sees its own write; another session and the disk do not.
  file_handle_t h = 0;
  ASSERT_EQ(storage_open_file(a, &h, "f.bin", 0, 0), 0);
  uint8_t buf[8] = {};
  EXPECT_EQ(storage_read(h, 1, buf, sizeof buf), 2);
  EXPECT_EQ(buf[0], 2);
  EXPECT_TRUE(stored("f.bin").empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("f.bin")));

  EXPECT_EQ(storage_end_transaction(a, true), 0);
  EXPECT_EQ(stored("f.bin"), (bytes{1, 2, 3}));
  EXPECT_EQ(read_file_bytes(dir.file("f.bin")), (bytes{1, 2, 3}));
  EXPECT_EQ(host::storage_commit_count(), 1u);
  struct stat st;
  ASSERT_EQ(stat(dir.file("f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  storage_close_session(a);
  EXPECT_EQ(host::storage_open_sessions(), 0);
}

TEST_F(StorageHostTest, DiscardAndCloseWithoutCommitLeaveTheOldContents) {
  storage_session_t s = open_session();
  put(s, "f.bin", bytes{1});
  ASSERT_EQ(storage_end_transaction(s, true), 0);

  put(s, "f.bin", bytes{2, 2});
  EXPECT_EQ(storage_end_transaction(s, false), 0);
  EXPECT_EQ(stored("f.bin"), bytes{1});
  // The discarded view is gone from the session too.
  file_handle_t h = 0;
  ASSERT_EQ(storage_open_file(s, &h, "f.bin", 0, 0), 0);
  uint64_t size = 0;
  EXPECT_EQ(storage_get_file_size(h, &size), 0);
  EXPECT_EQ(size, 1u);

  put(s, "f.bin", bytes{3, 3, 3});
  ASSERT_EQ(storage_delete_file(s, "other.bin", 0), STORAGE_ERR_NOT_FOUND);
  storage_close_session(s);  // no commit
  EXPECT_EQ(stored("f.bin"), bytes{1});
  EXPECT_EQ(storage_read(h, 0, &size, 1), STORAGE_ERR_GENERIC);  // the handle died with its session
}

TEST_F(StorageHostTest, CreateDeleteAndMissingFiles) {
  storage_session_t s = open_session();
  file_handle_t h = 0;
  EXPECT_EQ(storage_open_file(s, &h, "none.bin", 0, 0), STORAGE_ERR_NOT_FOUND);
  put(s, "d.bin", bytes{7});
  ASSERT_EQ(storage_end_transaction(s, true), 0);
  ASSERT_EQ(storage_open_file(s, &h, "d.bin", 0, 0), 0);
  EXPECT_EQ(storage_delete_file(s, "d.bin", 0), 0);
  uint8_t b;
  EXPECT_EQ(storage_read(h, 0, &b, 1), STORAGE_ERR_NOT_FOUND);  // deleted in this session
  EXPECT_EQ(stored("d.bin"), bytes{7});
  EXPECT_EQ(storage_delete_file(s, "d.bin", 0), STORAGE_ERR_NOT_FOUND);
  ASSERT_EQ(storage_end_transaction(s, true), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("d.bin")));
  // Created and deleted in one transaction: nothing to remove on disk.
  put(s, "e.bin", bytes{5});
  EXPECT_EQ(storage_delete_file(s, "e.bin", 0), 0);
  EXPECT_EQ(storage_end_transaction(s, true), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("e.bin")));
  storage_close_session(s);
}

// Files grow up to 64 MiB: a write that ends there is taken and reads back
// after its commit; one byte more is refused.
TEST_F(StorageHostTest, WritesEndAtTheSizeLimit) {
  constexpr uint64_t kLimit = 64u << 20;
  storage_session_t s = open_session();
  file_handle_t h = 0;
  ASSERT_EQ(storage_open_file(s, &h, "big.bin", STORAGE_FILE_OPEN_CREATE, 0), 0);
  const uint8_t v[2] = {7, 8};
  EXPECT_EQ(storage_write(h, kLimit - 1, v, 2, 0), STORAGE_ERR_NO_MEMORY);
  EXPECT_EQ(storage_write(h, kLimit, v, 1, 0), STORAGE_ERR_NO_MEMORY);
  EXPECT_EQ(storage_write(h, kLimit - 1, v, 1, 0), 1);
  ASSERT_EQ(storage_end_transaction(s, true), 0);
  uint64_t size = 0;
  ASSERT_EQ(storage_get_file_size(h, &size), 0);  // loaded again from the directory
  EXPECT_EQ(size, kLimit);
  uint8_t last = 0;
  EXPECT_EQ(storage_read(h, kLimit - 1, &last, 1), 1);
  EXPECT_EQ(last, 7);
  storage_close_session(s);
}

// Each file is synced before it replaces the stored one, and the directory
// after the renames and deletions.
TEST_F(StorageHostTest, CommitSyncsEachFileThenItsRecordThenTheDirectory) {
  storage_session_t s = open_session();
  put(s, "a.bin", bytes{1});
  put(s, "c.bin", bytes{3});
  ASSERT_EQ(storage_end_transaction(s, true), 0);
  disk_steps d;
  int dir_syncs = 0;
  d.check = [&](const std::string& step) {
    if (step == "sync a.bin") {
      EXPECT_EQ(read_file_bytes(dir.file("a.bin")), bytes{1});
    }
    if (step != "sync dir") return;
    if (++dir_syncs == 1) {
      // The commit record is durable first; nothing has landed yet.
      EXPECT_TRUE(std::filesystem::exists(dir.file(".commit")));
      EXPECT_EQ(read_file_bytes(dir.file("a.bin")), bytes{1});
      EXPECT_TRUE(std::filesystem::exists(dir.file("c.bin")));
    } else {
      EXPECT_EQ(read_file_bytes(dir.file("a.bin")), (bytes{1, 1}));
      EXPECT_EQ(read_file_bytes(dir.file("b.bin")), bytes{2});
      EXPECT_FALSE(std::filesystem::exists(dir.file("c.bin")));
    }
  };
  host::storage_set_sync_hook(record_step, &d);
  put(s, "a.bin", bytes{1, 1});
  put(s, "b.bin", bytes{2});
  ASSERT_EQ(storage_delete_file(s, "c.bin", 0), 0);
  EXPECT_EQ(storage_end_transaction(s, true), 0);
  EXPECT_EQ(d.seen, (std::vector<std::string>{"write a.bin", "sync a.bin", "write b.bin", "sync b.bin", "write .commit",
                                               "sync .commit", "sync dir", "sync dir"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".commit")));
  // A deletion alone syncs the directory; a discarded transaction nothing.
  d = {};
  ASSERT_EQ(storage_delete_file(s, "b.bin", 0), 0);
  EXPECT_EQ(storage_end_transaction(s, true), 0);
  put(s, "x.bin", bytes{9});
  EXPECT_EQ(storage_end_transaction(s, false), 0);
  EXPECT_EQ(d.seen, std::vector<std::string>{"sync dir"});
  storage_close_session(s);
}

// A failed write or sync fails the commit, whatever the files after it do:
// a half-written or unsynced temporary file never replaces the stored one.
// A failed directory sync comes after the renames and is reported.
TEST_F(StorageHostTest, FailedDiskStepsFailTheCommit) {
  const struct {
    const char* step;
    bool kept;  // the stored files as they were
  } cases[] = {{"write a.bin", true}, {"sync a.bin", true}, {"sync dir", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    std::filesystem::remove(dir.file("b.bin"));
    storage_session_t s = open_session();
    put(s, "a.bin", bytes{1});
    ASSERT_EQ(storage_end_transaction(s, true), 0);
    const uint64_t commits = host::storage_commit_count();
    disk_steps d;
    d.fail = c.step;
    host::storage_set_sync_hook(record_step, &d);
    put(s, "a.bin", bytes{4, 4, 4, 4});
    put(s, "b.bin", bytes{2});
    EXPECT_EQ(storage_end_transaction(s, true), STORAGE_ERR_IO);
    host::storage_set_sync_hook(nullptr, nullptr);
    EXPECT_EQ(host::storage_commit_count(), commits);
    if (c.kept) {
      EXPECT_EQ(stored("a.bin"), bytes{1});
      EXPECT_FALSE(std::filesystem::exists(dir.file("b.bin")));
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
    }
    storage_close_session(s);
  }
}

TEST_F(StorageHostTest, WritesPastTheEndZeroFillAndReadsPastItAreEmpty) {
  storage_session_t s = open_session();
  file_handle_t h = 0;
  ASSERT_EQ(storage_open_file(s, &h, "g.bin", STORAGE_FILE_OPEN_CREATE, 0), 0);
  const uint8_t v = 9;
  ASSERT_EQ(storage_write(h, 3, &v, 1, STORAGE_OP_COMPLETE), 1);  // commits with it
  EXPECT_EQ(read_file_bytes(dir.file("g.bin")), (bytes{0, 0, 0, 9}));
  uint8_t buf[4];
  EXPECT_EQ(storage_read(h, 4, buf, 4), 0);
  EXPECT_EQ(storage_read(h, 100, buf, 4), 0);
  EXPECT_LT(storage_write(h, UINT64_MAX - 1, &v, 4, 0), 0);
  storage_close_session(s);
}

TEST_F(StorageHostTest, NameRules) {
  storage_session_t s = open_session();
  file_handle_t h = 0;
  const struct {
    std::string name;
    bool ok;
  } cases[] = {{"yk_template_0_1.bin", true}, {"a", true},        {"a.b.c", true},  {"", false},
               {".", false},                  {"..", false},      {".x", false},    {"a/b", false},
               {"../a", false},               {"a..b", false},    {"/abs", false},  {std::string(250, 'x'), true},
               {std::string(251, 'x'), false}};
  for (const auto& c : cases) {
    const int ret = storage_open_file(s, &h, c.name.c_str(), STORAGE_FILE_OPEN_CREATE, 0);
    EXPECT_EQ(ret == 0, c.ok) << c.name;
    if (ret == 0) storage_close_file(h);
    if (!c.ok) {
      EXPECT_EQ(storage_delete_file(s, c.name.c_str(), 0), STORAGE_ERR_GENERIC) << c.name;
    }
  }
  EXPECT_EQ(storage_open_file(s, &h, nullptr, STORAGE_FILE_OPEN_CREATE, 0), STORAGE_ERR_GENERIC);
  storage_close_session(s);
}

TEST_F(StorageHostTest, SessionsNeedADirectoryAndThePort) {
  storage_session_t s = 5;
  EXPECT_EQ(storage_open_session(&s, "com.example.other"), STORAGE_ERR_NOT_FOUND);
  EXPECT_EQ(s, -1);
  host::storage_set_dir("");
  EXPECT_LT(storage_open_session(&s, STORAGE_CLIENT_TD_PORT), 0);
  // A nested directory is created, private to the user.
  const std::string nested = dir.file("a/b");
  ASSERT_EQ(host::storage_set_dir(nested + "/"), 0);
  EXPECT_EQ(host::storage_dir(), nested);
  struct stat st;
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(storage_open_session(&s, STORAGE_CLIENT_TD_PORT), 0);
  storage_close_session(s);
}

// A stored file that is not a plain file (here a link to one outside) is
// not followed.
TEST_F(StorageHostTest, LinksAreNotFollowed) {
  scoped_temp_dir outside;
  write_file_bytes(outside.file("secret"), bytes{1, 2, 3});
  ASSERT_EQ(symlink(outside.file("secret").c_str(), dir.file("link.bin").c_str()), 0);
  storage_session_t s = open_session();
  file_handle_t h = 0;
  EXPECT_EQ(storage_open_file(s, &h, "link.bin", 0, 0), STORAGE_ERR_IO);
  storage_close_session(s);
}

TEST_F(StorageHostTest, InjectedFailuresHitTheNthCall) {
  storage_session_t s = open_session();
  put(s, "f.bin", bytes{1, 2});
  host::storage_fail_nth(host::storage_call::write, 2, -5);
  file_handle_t h = 0;
  ASSERT_EQ(storage_open_file(s, &h, "f.bin", 0, 0), 0);
  const uint8_t v = 3;
  EXPECT_EQ(storage_write(h, 2, &v, 1, 0), 1);
  EXPECT_EQ(storage_write(h, 3, &v, 1, 0), -5);
  EXPECT_EQ(storage_write(h, 3, &v, 1, 0), 1);
  host::storage_fail_nth(host::storage_call::end_transaction, 1, -5);
  EXPECT_EQ(storage_end_transaction(s, true), -5);
  EXPECT_FALSE(std::filesystem::exists(dir.file("f.bin")));
  storage_close_session(s);
}

// A commit of several files (two replaced, one created, one deleted) killed
// at each of its steps: once the directory is taken into use again, every
// change has landed or none has, and no helper file is left behind.
TEST_F(StorageHostTest, ACommitOfSeveralFilesLandsWholeAcrossACrash) {
  const bytes a_old{1}, b_old{2, 2}, d_old{4};
  const bytes a_new{10, 10, 10}, b_new{20, 20, 20}, c_new{30, 30};
  auto names = [&] {
    std::vector<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) n.push_back(e.path().filename());
    std::sort(n.begin(), n.end());
    return n;
  };
  auto prepare = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(e.path());
    storage_session_t s = open_session();
    put(s, "a.bin", a_old);
    put(s, "b.bin", b_old);
    put(s, "d.bin", d_old);
    EXPECT_EQ(storage_end_transaction(s, true), 0);
    storage_close_session(s);
  };
  auto commit = [&] {
    storage_session_t c = open_session();
    put(c, "a.bin", a_new);
    put(c, "b.bin", b_new);
    put(c, "c.bin", c_new);
    if (storage_delete_file(c, "d.bin", 0) != 0) return 2;
    return storage_end_transaction(c, true);
  };
  auto landed = [&] {
    EXPECT_EQ(host::storage_set_dir(dir.path()), 0);
    const bool now_new = stored("a.bin") == a_new;
    if (now_new) {
      EXPECT_EQ(stored("b.bin"), b_new);
      EXPECT_EQ(stored("c.bin"), c_new);
      EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    } else {
      EXPECT_EQ(stored("a.bin"), a_old);
      EXPECT_EQ(stored("b.bin"), b_old);
      EXPECT_EQ(stored("d.bin"), d_old);
      EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "b.bin", "d.bin"}));
    }
    return now_new;
  };
  kill_at_every_commit_step(prepare, commit, landed);
}

}  // namespace

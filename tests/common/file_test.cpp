#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/app_reset.h"
#include "support/log_stream.h"
#include "support/temp_dir.h"
#include "trusty_host/storage.h"
#include "yk_ta/solution/zoda/file.h"

namespace {

using trusty::host::storage_call;
using bytes = std::vector<uint8_t>;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(trusty::host::storage_set_dir(dir.path()), 0);
    yk_log_init(log_buf.data(), log_buf.size());
  }
  void TearDown() override {
    yk_log_free(nullptr);
    zarvo_test_reset_common();
  }

  // Writes contents as name through the file layer and closes it.
  void store(const char* name, const bytes& contents) {
    yk_file_t* f = yk_file_open(name);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(yk_file_write(contents.data(), 1, contents.size(), f), static_cast<int>(contents.size()));
    ASSERT_EQ(yk_file_close(f), 0);
  }
  bytes on_disk(const char* name) const { return read_file_bytes(dir.file(name)); }

  std::vector<std::string> drain_texts() {
    std::vector<uint8_t> out(log_buf.size());
    const int n = yk_logcat(out.data(), out.size());
    std::vector<log_entry> entries;
    EXPECT_TRUE(parse_log_stream(out.data(), n > 0 ? static_cast<size_t>(n) : 0, &entries));
    std::vector<std::string> texts;
    for (const auto& e : entries) texts.push_back(e.text);
    return texts;
  }
  bool logged(const std::string& needle) {
    for (const auto& t : drain_texts()) {
      if (t.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  scoped_temp_dir dir;
  std::vector<uint8_t> log_buf = std::vector<uint8_t>(16384);
};

TEST_F(FileTest, WritesLandAtCloseAndReadBackInPieces) {
  const bytes head = {1, 2, 3, 4};
  const bytes body = {5, 6, 7, 8, 9, 10, 11, 12};
  yk_file_t* f = yk_file_open("yk_template_0_1.bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(*f, 0);
  EXPECT_EQ(yk_file_write(head.data(), 4, 1, f), 1);
  EXPECT_EQ(yk_file_write(body.data(), 2, 4, f), 4);
  EXPECT_EQ(yk_file_size(f), 12);
  EXPECT_TRUE(on_disk("yk_template_0_1.bin").empty());  // nothing committed yet
  EXPECT_EQ(yk_file_close(f), 0);
  EXPECT_EQ(on_disk("yk_template_0_1.bin"), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(trusty::host::storage_open_sessions(), 0);

  f = yk_file_open("yk_template_0_1.bin");
  ASSERT_NE(f, nullptr);
  uint8_t a[4] = {}, b[8] = {};
  EXPECT_EQ(yk_file_read(a, 1, 4, f), 1);
  EXPECT_EQ(yk_file_read(b, 4, 2, f), 1);  // the position moved on by 4
  EXPECT_EQ(bytes(a, a + 4), head);
  EXPECT_EQ(bytes(b, b + 8), body);
  EXPECT_EQ(yk_file_read(a, 1, 0, f), 1);  // nothing asked, nothing missing
  EXPECT_EQ(yk_file_close(f), 0);
}

// The slot is single: a second open fails until the first file is closed.
TEST_F(FileTest, OneFileSlot) {
  yk_file_t* a = yk_file_open("a.bin");
  ASSERT_NE(a, nullptr);
  drain_texts();
  EXPECT_EQ(yk_file_open("b.bin"), nullptr);
  EXPECT_TRUE(logged("failed_no_file_info_space"));
  EXPECT_EQ(yk_file_exist("a.bin"), 0);  // cannot open while the slot is busy
  EXPECT_EQ(trusty::host::storage_open_sessions(), 1);
  EXPECT_EQ(yk_file_close(a), 0);
  yk_file_t* b = yk_file_open("b.bin");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(yk_file_close(b), 0);
  // A handle that was closed no longer reaches the slot.
  drain_texts();
  EXPECT_EQ(yk_file_close(b), 0);
  EXPECT_TRUE(logged("failed_invalid_file_info"));
}

TEST_F(FileTest, ShortReadIsAFailureAndKeepsThePosition) {
  store("token.bin", bytes(12, 0x5A));
  yk_file_t* f = yk_file_open("token.bin");
  ASSERT_NE(f, nullptr);
  uint8_t buf[20] = {};
  drain_texts();
  EXPECT_EQ(yk_file_read(buf, 20, 1, f), 0);
  EXPECT_TRUE(logged("[file.cpp:yk_file_read:"));
  EXPECT_EQ(yk_file_read(buf, 4, 3, f), 1);  // still at 0: the whole 12 bytes are there
  EXPECT_EQ(bytes(buf, buf + 12), bytes(12, 0x5A));
  EXPECT_EQ(yk_file_read(buf, 1, 1, f), 0);  // at the end
  EXPECT_EQ(yk_file_close(f), 0);
}

TEST_F(FileTest, ExistLeavesAnEmptyFileForAMissingName) {
  EXPECT_EQ(yk_file_exist("yk_secured_token_0.bin"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("yk_secured_token_0.bin")));
  EXPECT_EQ(std::filesystem::file_size(dir.file("yk_secured_token_0.bin")), 0u);
  yk_file_t* f = yk_file_open("yk_secured_token_0.bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(yk_file_size(f), 0);
  EXPECT_EQ(yk_file_close(f), 0);
  store("yk_secured_token_0.bin", bytes(16, 1));
  EXPECT_EQ(yk_file_exist("yk_secured_token_0.bin"), 1);
  EXPECT_EQ(yk_file_exist(nullptr), 0);
}

TEST_F(FileTest, DeleteCommitsAndReportsMissingFiles) {
  store("gone.bin", bytes{1, 2, 3});
  EXPECT_EQ(yk_file_delete("gone.bin"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone.bin")));
  EXPECT_EQ(yk_file_delete("gone.bin"), trusty::STORAGE_ERR_NOT_FOUND);
  EXPECT_EQ(yk_file_delete(nullptr), -1);
  EXPECT_EQ(trusty::host::storage_open_sessions(), 0);
}

// Names that would reach outside the storage directory or hit the storage's
// own files are refused; nothing is created anywhere.
TEST_F(FileTest, UnsafeNamesAreRefused) {
  for (const char* name : {"", "../escape.bin", "a/b.bin", ".hidden", "..", "x..y", "/etc/passwd"}) {
    EXPECT_EQ(yk_file_open(name), nullptr) << name;
    EXPECT_LT(yk_file_delete(name), 0) << name;
  }
  EXPECT_EQ(yk_file_open(std::string(251, 'n').c_str()), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "escape.bin"));
  EXPECT_EQ(trusty::host::storage_open_sessions(), 0);
  yk_file_t* f = yk_file_open(std::string(250, 'n').c_str());
  ASSERT_NE(f, nullptr);
  yk_file_close(f);
}

TEST_F(FileTest, NullHandlesAndBadIndexes) {
  uint8_t buf[4] = {};
  drain_texts();
  EXPECT_EQ(yk_file_read(buf, 1, 4, nullptr), 0);
  EXPECT_EQ(yk_file_write(buf, 1, 4, nullptr), 0);
  EXPECT_EQ(yk_file_size(nullptr), -1);
  EXPECT_EQ(yk_file_close(nullptr), 0);
  EXPECT_EQ(yk_file_open(nullptr), nullptr);
  auto texts = drain_texts();
  auto ending = [&](const std::string& tail) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.ends_with(tail); });
  };
  EXPECT_EQ(ending(": failed_invalid_file"), 4);
  EXPECT_EQ(ending(": failed_invalid_filename"), 1);

  EXPECT_EQ(get_file_info_by_index(0), nullptr);  // free: silent
  EXPECT_TRUE(drain_texts().empty());
  EXPECT_EQ(get_file_info_by_index(1), nullptr);
  EXPECT_TRUE(logged("[file.cpp:get_file_info_by_index:"));
  int stray = 0;  // not the slot's address, whatever it holds
  EXPECT_EQ(yk_file_size(&stray), -1);

  yk_file_t* f = yk_file_open("x.bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(alloc_unused_file_info(), nullptr);
  free_file_info_by_index(1);  // refused: the slot stays in use
  EXPECT_NE(get_file_info_by_index(0), nullptr);
  EXPECT_EQ(yk_file_read(nullptr, 1, 4, f), 0);
  EXPECT_EQ(yk_file_read(buf, SIZE_MAX, 2, f), 0);  // size x count does not fit
  yk_file_close(f);
}

// Each storage call failing in turn: the layer returns the stated value,
// the stored file keeps its contents and no session is left open.
TEST_F(FileTest, StorageFailures) {
  const bytes good = {9, 9, 9, 9};
  store("f.bin", good);

  trusty::host::storage_fail_nth(storage_call::open_session, 1);
  EXPECT_EQ(yk_file_open("f.bin"), nullptr);
  EXPECT_EQ(get_file_info_by_index(0), nullptr);

  trusty::host::storage_fail_nth(storage_call::open_file, 1);
  EXPECT_EQ(yk_file_open("f.bin"), nullptr);
  EXPECT_EQ(trusty::host::storage_open_sessions(), 0);

  yk_file_t* f = yk_file_open("f.bin");
  ASSERT_NE(f, nullptr);
  uint8_t buf[4];
  trusty::host::storage_fail_nth(storage_call::read, 1);
  EXPECT_EQ(yk_file_read(buf, 4, 1, f), 0);
  EXPECT_EQ(yk_file_read(buf, 4, 1, f), 1);  // the failed read did not move the position
  trusty::host::storage_fail_nth(storage_call::get_size, 1, -5);
  EXPECT_EQ(yk_file_size(f), -5);
  EXPECT_EQ(yk_file_close(f), 0);

  // A commit that fails is reported by the close, and nothing changes.
  f = yk_file_open("f.bin");
  ASSERT_NE(f, nullptr);
  const bytes other = {1, 1, 1, 1};
  EXPECT_EQ(yk_file_write(other.data(), 4, 1, f), 1);
  trusty::host::storage_fail_nth(storage_call::end_transaction, 1, -5);
  EXPECT_EQ(yk_file_close(f), -5);
  EXPECT_EQ(on_disk("f.bin"), good);

  trusty::host::storage_fail_nth(storage_call::end_transaction, 1, -5);
  EXPECT_EQ(yk_file_delete("f.bin"), -5);
  EXPECT_EQ(on_disk("f.bin"), good);
  EXPECT_EQ(trusty::host::storage_open_sessions(), 0);
}

// After a failed write the close ends the transaction without a commit: the
// half that did arrive never replaces the good file.
TEST_F(FileTest, FailedWriteDiscardsTheWholeTransaction) {
  const bytes good(8, 0x11);
  store("yk_template_1_0.bin", good);
  yk_file_t* f = yk_file_open("yk_template_1_0.bin");
  ASSERT_NE(f, nullptr);
  const bytes fresh(8, 0x22);
  EXPECT_EQ(yk_file_write(fresh.data(), 4, 1, f), 1);
  trusty::host::storage_fail_nth(storage_call::write, 1);
  EXPECT_EQ(yk_file_write(fresh.data() + 4, 4, 1, f), 0);
  drain_texts();
  EXPECT_EQ(yk_file_close(f), 0);
  EXPECT_TRUE(logged("transaction discarded"));
  EXPECT_EQ(on_disk("yk_template_1_0.bin"), good);

  // A refused write counts as failed as well.
  f = yk_file_open("yk_template_1_0.bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(yk_file_write(fresh.data(), 4, 1, f), 1);
  EXPECT_EQ(yk_file_write(nullptr, 4, 1, f), 0);
  EXPECT_EQ(yk_file_close(f), 0);
  EXPECT_EQ(on_disk("yk_template_1_0.bin"), good);

  // The next open starts clean.
  store("yk_template_1_0.bin", fresh);
  EXPECT_EQ(on_disk("yk_template_1_0.bin"), fresh);
}

// A transaction holds the writes of several files until its end, which
// commits them together, or drops them all after a failed write.
TEST_F(FileTest, TransactionCommitsItsFilesTogether) {
  store("a.bin", bytes{1});
  store("b.bin", bytes{2});
  const bytes a_new{11, 11}, b_new{22};
  auto write = [](const char* name, const bytes& b) {
    yk_file_t* f = yk_file_open(name);
    ASSERT_NE(f, nullptr);
    yk_file_write(b.data(), 1, b.size(), f);
    EXPECT_EQ(yk_file_close(f), 0);
  };
  ASSERT_EQ(yk_file_transaction_begin(), 0);
  EXPECT_EQ(yk_file_transaction_begin(), -1);  // one at a time
  write("a.bin", a_new);
  write("b.bin", b_new);
  EXPECT_EQ(on_disk("a.bin"), bytes{1});  // nothing lands before the end
  EXPECT_EQ(trusty::host::storage_open_sessions(), 1);
  const uint64_t commits = trusty::host::storage_commit_count();
  EXPECT_EQ(yk_file_transaction_end(1), 0);
  EXPECT_EQ(trusty::host::storage_commit_count(), commits + 1);
  EXPECT_EQ(on_disk("a.bin"), a_new);
  EXPECT_EQ(on_disk("b.bin"), b_new);
  EXPECT_EQ(trusty::host::storage_open_sessions(), 0);

  // A failed write in one file drops the other's too.
  ASSERT_EQ(yk_file_transaction_begin(), 0);
  write("a.bin", bytes{5, 5});
  trusty::host::storage_fail_nth(storage_call::write, 1);
  write("b.bin", bytes{6});
  drain_texts();
  EXPECT_EQ(yk_file_transaction_end(1), 0);
  EXPECT_TRUE(logged("transaction discarded"));
  EXPECT_EQ(on_disk("a.bin"), a_new);
  EXPECT_EQ(on_disk("b.bin"), b_new);
  // So does an end without commit; an end without a transaction is refused.
  ASSERT_EQ(yk_file_transaction_begin(), 0);
  write("a.bin", bytes{7, 7});
  EXPECT_EQ(yk_file_transaction_end(0), 0);
  EXPECT_EQ(on_disk("a.bin"), a_new);
  EXPECT_EQ(yk_file_transaction_end(1), -1);
  // Without a transaction each close commits on its own again.
  write("a.bin", bytes{8, 8});
  EXPECT_EQ(on_disk("a.bin"), (bytes{8, 8}));
}

// A process that dies between its write and the commit leaves the stored
// file as it was; so does one that dies inside the commit, before the new
// contents replace the old.
TEST_F(FileTest, CrashBeforeOrDuringCommitKeepsTheOldFile) {
  const bytes good(64, 0x33);
  store("yk_template_0_0.bin", good);

  for (bool in_commit : {false, true}) {
    SCOPED_TRACE(in_commit ? "killed inside the commit" : "killed before the commit");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      yk_file_t* f = yk_file_open("yk_template_0_0.bin");
      const bytes fresh(100, 0x44);
      if (f == nullptr || yk_file_write(fresh.data(), 1, fresh.size(), f) != 100) _exit(2);
      if (in_commit) {
        trusty::host::storage_set_commit_hook([](const char*, void*) { raise(SIGKILL); }, nullptr);
        yk_file_close(f);
      }
      raise(SIGKILL);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(on_disk("yk_template_0_0.bin"), good);
  }
  // The interrupted commit left its new contents in a temporary file; taking
  // the directory into use again clears it away.
  auto names = [&] {
    std::vector<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) n.push_back(e.path().filename());
    std::sort(n.begin(), n.end());
    return n;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{".yk_template_0_0.bin.tmp", "yk_template_0_0.bin"}));
  EXPECT_EQ(on_disk(".yk_template_0_0.bin.tmp"), bytes(100, 0x44));
  ASSERT_EQ(trusty::host::storage_set_dir(dir.path()), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"yk_template_0_0.bin"});

  yk_file_t* f = yk_file_open("yk_template_0_0.bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(yk_file_size(f), 64);
  yk_file_close(f);
}

}  // namespace

// zarvofp-ta as a process, driven through the client library over its socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "support/run_as_uid.h"
#include "tools/lib/zarvofp_client.h"

namespace {

constexpr uid_t kNobody = 65534;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has_log(const zarvofp_reply_t& r, const std::string& text) {
  for (const zarvofp_log_record_t& l : r.logs) {
    if (l.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// One zarvofp-ta process in a fresh working folder of its own.
class ta_process {
 public:
  ta_process(const char* bin, std::vector<std::string> args) {
    char tmpl[] = "/tmp/zarvo-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    err_ = dir_ + "/ta.err";
    runtime_ = dir_ + "/state/run";
    std::vector<std::string> argv;
    const std::string emulator = ZARVO_EMULATOR;
    if (!emulator.empty()) argv.push_back(emulator);
    argv.push_back(bin);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      FILE* err = std::freopen(err_.c_str(), "w", stderr);
      if (err == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) _exit(121);
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp(cargv[0], cargv.data());
      _exit(122);
    }
  }
  ~ta_process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }

  // Connects, retrying while the application starts (30 s at most).
  bool connect(zarvofp_client_t* c) {
    std::string error;
    for (int i = 0; i < 1500; ++i) {
      if (zarvofp_client_connect(c, runtime_, &error) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << error << "\n" << console();
    return false;
  }
  // SIGTERM, then the exit status (-1 when it does not stop within 30 s).
  int stop() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Waits (10 s at most) until the console shows text.
  bool console_shows(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (console().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string console() const { return read_file(err_); }
  const std::string& dir() const { return dir_; }
  const std::string& runtime() const { return runtime_; }

 private:
  pid_t pid_ = -1;
  std::string dir_, err_, runtime_;
};

zarvofp_reply_t call(zarvofp_client_t* c, uint32_t cmd, const std::vector<uint8_t>& data = {}) {
  zarvofp_reply_t r;
  std::string error;
  EXPECT_EQ(zarvofp_client_call(c, cmd, data, &r, &error, 30000), 0) << error;
  return r;
}

TEST(EndToEnd, ShippedApplicationServesReconnectsAndStopsCleanly) {
  ta_process ta(ZARVOFP_TA_BIN, {});  // no flags: everything under ./state
  zarvofp_client_t c;
  ASSERT_TRUE(ta.connect(&c));
  struct stat st{};
  ASSERT_EQ(stat(ta.runtime().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Nothing is served yet: a known code is a bad protocol, its data untouched.
  zarvofp_reply_t r = call(&c, 0x1003, {1, 2, 3});
  EXPECT_EQ(r.cmd, 0x80001003u);
  EXPECT_EQ(r.result, -203);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3}));

  // A refused header check comes back with its log record (and the records of the start).
  std::vector<uint8_t> env = zarvofp_build_envelope(0x1003, nullptr, 0);
  yk_put_le32(env.data() + 40, 977);
  std::string error;
  ASSERT_EQ(zarvofp_client_send(&c, env, 20, &error), 0) << error;  // in 20-byte pieces
  ASSERT_EQ(zarvofp_client_receive(&c, &r, 30000, &error), 0) << error;
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.dlen, 977u);
  EXPECT_TRUE(has_log(r, "assertion 'trans->request.dlen <= len - sizeof(yk_transfer_header_t)' failed."));
  EXPECT_TRUE(has_log(r, "TEE-Zoda TA is born."));
  for (const zarvofp_log_record_t& l : r.logs) EXPECT_EQ(l.tag.rfind("zarvotech:", 0), 0u) << l.tag;

  // Disconnect and come back: the hang-up was seen and the port still serves.
  zarvofp_client_close(&c);
  EXPECT_TRUE(ta.console_shows("closed by peer."));
  ASSERT_TRUE(ta.connect(&c));
  r = call(&c, 0x100d);
  EXPECT_EQ(r.result, -203);
  EXPECT_TRUE(has_log(r, "closed by peer."));  // logged after the first hang-up
  zarvofp_client_close(&c);

  EXPECT_EQ(ta.stop(), 0) << ta.console();
  EXPECT_NE(ta.console().find("wait_any(..) = -14."), std::string::npos);
  EXPECT_NE(lstat((ta.runtime() + "/com.android.trusty.zarvofp").c_str(), &st), 0);  // socket removed
}

TEST(EndToEnd, ConnectionCallbacksRunOnConnectAndHangUp) {
  ta_process ta(ZARVOFP_TA_DOUBLE_BIN, {"--clock", "virtual", "--factory-mode"});
  zarvofp_client_t c;
  ASSERT_TRUE(ta.connect(&c));
  zarvofp_reply_t r = call(&c, 0x1003);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(r.dlen, 256u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data())), "double-chip");
  EXPECT_TRUE(has_log(r, "double: opened."));
  r = call(&c, 0x1016);
  EXPECT_EQ(r.result, 3);
  EXPECT_TRUE(has_log(r, "double: device status asked."));

  zarvofp_client_close(&c);
  EXPECT_TRUE(ta.console_shows("double: closed."));
  ASSERT_TRUE(ta.connect(&c));
  r = call(&c, 0x1016);
  EXPECT_TRUE(has_log(r, "double: opened."));
  zarvofp_client_close(&c);
  EXPECT_TRUE(ta.console_shows("factory mode"));

  EXPECT_EQ(ta.stop(), 0) << ta.console();
  const std::string out = ta.console();
  size_t closes = 0;
  for (size_t p = out.find("double: closed."); p != std::string::npos; p = out.find("double: closed.", p + 1)) ++closes;
  EXPECT_EQ(closes, 2u);
}

TEST(EndToEnd, StopReleasesAConnectedClient) {
  ta_process ta(ZARVOFP_TA_DOUBLE_BIN, {});
  zarvofp_client_t c;
  ASSERT_TRUE(ta.connect(&c));
  call(&c, 0x1016);
  EXPECT_EQ(ta.stop(), 0) << ta.console();  // exits with a client still attached
  EXPECT_NE(ta.console().find("double: closed."), std::string::npos);
  zarvofp_reply_t r;
  std::string error;
  EXPECT_EQ(zarvofp_client_receive(&c, &r, 5000, &error), -1);
  EXPECT_NE(error.find("closed the connection"), std::string::npos) << error;
  zarvofp_client_close(&c);
}

TEST(EndToEnd, BadFlagsAreRefused) {
  ta_process ta(ZARVOFP_TA_BIN, {"--clock", "sideways"});
  EXPECT_TRUE(ta.console_shows("--clock takes real or virtual"));
}

// Connects as uid from a child process and sends one command; the exit
// status says what happened: 0 served, 1 refused (the connection is
// closed), 2 could not connect at all. With keep_fs_root the child still
// reaches the private directory, so only the peer check can stop it.
int child_call(const std::string& runtime, uid_t uid, bool keep_fs_root) {
  return run_as_uid(uid, keep_fs_root, [&runtime]() {
    zarvofp_client_t c;
    std::string error;
    if (zarvofp_client_connect(&c, runtime, &error) != 0) return 2;
    zarvofp_reply_t r;
    const int rc = zarvofp_client_call(&c, 0x100d, {}, &r, &error, 20000);
    return rc == 0 ? 0 : (error.find("closed the connection") != std::string::npos ? 1 : 3);
  });
}

TEST(EndToEnd, AnotherUidIsRefusedUnlessAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another uid";
  {
    ta_process ta(ZARVOFP_TA_BIN, {});
    zarvofp_client_t c;
    ASSERT_TRUE(ta.connect(&c));  // up and serving its own user
    EXPECT_EQ(child_call(ta.runtime(), kNobody, true), 1);
    EXPECT_TRUE(ta.console_shows("refused a connection from uid 65534"));
    EXPECT_EQ(call(&c, 0x100d).result, -203);  // the own user is still served
    zarvofp_client_close(&c);
    EXPECT_EQ(ta.stop(), 0);
  }
  {
    ta_process ta(ZARVOFP_TA_BIN, {"--allow-uid", "65534"});
    ASSERT_EQ(chmod(ta.dir().c_str(), 0711), 0);  // the test's folder, above the state directory
    zarvofp_client_t c;
    ASSERT_TRUE(ta.connect(&c));
    zarvofp_client_close(&c);
    EXPECT_EQ(child_call(ta.runtime(), kNobody, false), 0);
    EXPECT_EQ(ta.stop(), 0);
  }
}

}  // namespace

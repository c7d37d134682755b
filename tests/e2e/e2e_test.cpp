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
#include "e2e_support.h"
#include "support/run_as_uid.h"
#include "support/temp_dir.h"
#include "tools/lib/zarvofp_client.h"

namespace {

using namespace e2e;

constexpr uid_t kNobody = 65534;

TEST(EndToEnd, ShippedApplicationServesReconnectsAndStopsCleanly) {
  ta_process ta(ZARVOFP_TA_BIN, {});  // no flags: everything under ./state
  zarvofp_client_t c;
  ASSERT_TRUE(ta.connect(&c));
  struct stat st{};
  ASSERT_EQ(stat(ta.runtime().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An unknown code is a bad protocol, its data untouched.
  zarvofp_reply_t r = call(&c, 0x100d, {1, 2, 3});
  EXPECT_EQ(r.cmd, 0x8000100du);
  EXPECT_EQ(r.result, -203);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3}));
  // The first reply brings the records of the start and of the connection's self-test.
  EXPECT_TRUE(has_log(r, "TEE-Zoda TA is born."));
  EXPECT_TRUE(has_log(r, "TA is successfully created."));
  // Initialisation before any probe finds no device; the info still comes back.
  r = call(&c, 0x1003);
  EXPECT_EQ(r.result, -205);
  EXPECT_EQ(r.data.size(), 256u);
  EXPECT_TRUE(has_log(r, "'Device not found'."));

  // A refused header check comes back with its log record.
  std::vector<uint8_t> env = zarvofp_build_envelope(0x1003, nullptr, 0);
  yk_put_le32(env.data() + 40, 977);
  std::string error;
  ASSERT_EQ(zarvofp_client_send(&c, env, 20, &error), 0) << error;  // in 20-byte pieces
  ASSERT_EQ(zarvofp_client_receive(&c, &r, 30000, &error), 0) << error;
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.dlen, 977u);
  EXPECT_TRUE(has_log(r, "assertion 'trans->request.dlen <= len - sizeof(yk_transfer_header_t)' failed."));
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

// A key file that others may read is refused at start, and left as it is.
TEST(EndToEnd, KeyFileOthersMayReadStopsTheStart) {
  scoped_temp_dir keys;
  ASSERT_FALSE(keys.path().empty());
  const std::string key_file = keys.file("authtoken.key");
  shared_key(key_file);
  ASSERT_EQ(chmod(key_file.c_str(), 0644), 0);
  ta_process ta(ZARVOFP_TA_BIN, {"--key-file", key_file});
  EXPECT_TRUE(ta.console_shows("zarvofp-ta: key file " + key_file + " has mode 0644"));
  EXPECT_EQ(ta.exit_status(), 1);
  EXPECT_NE(ta.console().find("'chmod 600 " + key_file + "'"), std::string::npos) << ta.console();
  struct stat st;
  ASSERT_EQ(stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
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

// The client's step list against the application with the real core on the
// scripted library and sensor: a test of the client's steps and its token
// check (the real road on the real library is road_e2e_test.cpp).
TEST(ClientSteps, EnrollAuthenticateAndVerifyTheToken) {
  scoped_temp_dir keys;
  ASSERT_FALSE(keys.path().empty());
  const std::string key_file = keys.file("authtoken.key");
  // The client's own configuration takes eight samples; the ninth image
  // matches, the tenth does not.
  const std::string script =
      write_script(keys.path(), "client.script", "event 7 7 7 7 7 7 7 7 7 7\nidentify 0 0 0\n");
  ta_process ta(ZARVOFP_TA_CORE_DOUBLE_BIN, {"--clock", "virtual", "--key-file", key_file},
                {{"ZARVO_TA_SCRIPT", script}});
  zarvofp_client_t c;
  ASSERT_TRUE(ta.connect(&c));  // up and serving
  zarvofp_client_close(&c);
  const std::string common = "--runtime-dir " + ta.runtime() + " --key-file " + key_file + " --user-id 0x4242 ";
  int status = -1;
  std::string out = run_client(common +
                                   "start group 7 pre-enroll enroll 7 event 8 save post-enroll "
                                   "authenticate 7 0x1234 event verify",
                               &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("start: sensor 'scripted-chip' ready"), std::string::npos) << out;
  EXPECT_NE(out.find("samples_or_score 0"), std::string::npos) << out;
  EXPECT_NE(out.find("event: matched, token"), std::string::npos) << out;
  EXPECT_NE(out.find("verify: token verified (challenge 0x0000000000001234, user id 0x0000000000004242"),
            std::string::npos)
      << out;

  // No match: nothing to verify, and the client says so.
  out = run_client(common + "start group 7 authenticate 7 event verify", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("verify: no match to verify"), std::string::npos) << out;
  // A malformed step list is a usage error.
  out = run_client(common + "enroll", &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_EQ(ta.stop(), 0) << ta.console();
}

}  // namespace

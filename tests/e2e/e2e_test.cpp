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
#include "support/temp_dir.h"
#include "tools/lib/zarvofp_client.h"
#include "ta_process.h"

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

// The configuration block with what the core reads here: logging on at the
// default levels, five fingers.
std::vector<uint8_t> config_block() {
  std::vector<uint8_t> b(488, 0);
  yk_put_le32(b.data() + 76, 5);  // max_fingers
  for (size_t off : {264, 268, 272}) yk_put_le32(b.data() + off, 3);
  b[276] = 1;  // logging_en
  return b;
}

// Probe, device init, configuration and init, as the normal world starts the sensor.
void start_sensor(zarvofp_client_t* c) {
  EXPECT_EQ(call(c, 0x1009, {0}).result, 0);
  EXPECT_EQ(call(c, 0x100a).result, 0);
  EXPECT_EQ(call(c, 0x100b, config_block()).result, 0);
  const zarvofp_reply_t r = call(c, 0x1003);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(r.data.size(), 256u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data())), "scripted-chip");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 64)), "v2.5.0-20230210114657-debug");
}

std::vector<uint8_t> enumerate(zarvofp_client_t* c) {
  zarvofp_reply_t r = call(c, 0x2005, {5, 0, 0, 0});
  EXPECT_GE(r.result, 0);
  return r.data;
}

TEST(EndToEnd, SavedTemplatesAndIdentitySurviveARestart) {
  scoped_temp_dir storage;
  ASSERT_FALSE(storage.path().empty());
  const std::vector<std::string> flags = {"--clock", "virtual", "--storage-dir", storage.path()};
  constexpr uint32_t kGid = 7;
  const std::vector<uint8_t> gid = {kGid, 0, 0, 0};
  const std::vector<uint8_t> one_finger = {1, 0, 0, 0, kGid, 0, 0, 0, 0x93, 0x10, 0, 0};  // {7, 4243}
  uint64_t authenticator_id = 0;
  {
    ta_process ta(ZARVOFP_TA_CORE_DOUBLE_BIN, flags);
    zarvofp_client_t c;
    ASSERT_TRUE(ta.connect(&c));
    start_sensor(&c);
    EXPECT_EQ(call(&c, 0x2007, gid).result, 0);
    EXPECT_EQ(enumerate(&c), (std::vector<uint8_t>{0, 0, 0, 0}));
    std::vector<uint8_t> enroll(69 + 4, 0);
    yk_put_le64(enroll.data() + 9, 0x1122334455667788ull);  // the token's user id
    yk_put_le32(enroll.data() + 69, kGid);
    EXPECT_EQ(call(&c, 0x2001, enroll).result, 0);
    EXPECT_EQ(call(&c, 0x100f).result, 0);
    zarvofp_reply_t r = call(&c, 0x2003);
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.data.size(), 8u);
    authenticator_id = yk_get_le64(r.data.data());
    EXPECT_NE(authenticator_id, 0u);
    EXPECT_EQ(enumerate(&c), one_finger);
    zarvofp_client_close(&c);
    EXPECT_EQ(ta.stop(), 0) << ta.console();
  }
  // What the first run left in storage: the template record and the identity.
  const std::vector<uint8_t> file = read_file_bytes(storage.file("yk_template_7_3.bin"));
  ASSERT_EQ(file.size(), 220u);
  EXPECT_EQ(yk_get_le32(file.data()), kGid);
  EXPECT_EQ(yk_get_le32(file.data() + 4), 4243u);
  EXPECT_EQ(yk_get_le32(file.data() + 8), 3u);
  EXPECT_EQ(yk_get_le32(file.data() + 16), 200u);
  const std::vector<uint8_t> identity = read_file_bytes(storage.file("yk_secured_token_7.bin"));
  ASSERT_EQ(identity.size(), 16u);
  EXPECT_EQ(yk_get_le64(identity.data()), 0x1122334455667788ull);
  EXPECT_EQ(yk_get_le64(identity.data() + 8), authenticator_id);
  {
    ta_process ta(ZARVOFP_TA_CORE_DOUBLE_BIN, flags);
    zarvofp_client_t c;
    ASSERT_TRUE(ta.connect(&c));
    start_sensor(&c);
    // Before the group is chosen nothing is known: a fresh value each time.
    zarvofp_reply_t r = call(&c, 0x2003);
    ASSERT_EQ(r.data.size(), 8u);
    EXPECT_NE(yk_get_le64(r.data.data()), authenticator_id);
    r = call(&c, 0x2007, gid);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(has_log(r, "there is 1 template loaded."));
    EXPECT_EQ(enumerate(&c), one_finger);
    r = call(&c, 0x2003);
    ASSERT_EQ(r.data.size(), 8u);
    EXPECT_EQ(yk_get_le64(r.data.data()), authenticator_id);
    zarvofp_client_close(&c);
    EXPECT_EQ(ta.stop(), 0) << ta.console();
  }
}

}  // namespace

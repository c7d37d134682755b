// The real road on every simulated model: the shipped zarvofp-ta (core,
// device registry, driver, simulated chip and the real algorithm library)
// driven over its port and the simulator's control socket with the client's
// default configuration, as a phone's fingerprint service drives it, across
// restarts. Each touch is an impression of the simulator's generated finger.
// One row per model; CTest runs every row as an entry of its own, so the
// rows run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "base/codec.h"
#include "e2e_support.h"
#include "road_token_check.h"
#include "sim/chip/chip.h"
#include "sim/fingergen/fingergen.h"
#include "support/temp_dir.h"
#include "ta_process.h"
#include "tools/lib/sim_control.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/lib/zarvofp_fingerprint.h"

namespace {

using namespace e2e;

struct model_row {
  const char* model;     // the simulator's profile name
  uint16_t chip_id;      // what the probe reports
  uint16_t columns, rows;
  int first_stop;        // how the run that enrolls ends; the next run ends the other way
  // A cloth laid on the sensor is tried at enrollment and authentication.
  bool cloth = false;
};

constexpr model_row kModels[] = {
    {"mx4132", 0x4132, 64, 80, SIGTERM},
    {"mx4132-smic", 0x4132, 64, 80, SIGKILL},
    {"mx4148", 0x4148, 56, 56, SIGTERM},
    {"sx4164", 0x4164, 40, 196, SIGKILL, true},
    {"sx4164-36x176", 0x4164, 36, 176, SIGTERM},
    {"sx4172", 0x4164, 40, 196, SIGKILL},
    {"sx4180", 0x4164, 36, 176, SIGTERM},
    {"sx4156", 0x4156, 56, 56, SIGKILL, true},
    {"sx4133", 0x4133, 64, 80, SIGTERM},
};

// The row's name in failure messages.
void PrintTo(const model_row& m, std::ostream* os) { *os << m.model; }

constexpr uint32_t kGid = 6;
constexpr uint64_t kUserId = 0x5152535455565758ull;
constexpr uint64_t kFingerA = 0xF1A, kFingerB = 0xF1B;  // generator seeds: two fingers
constexpr uint32_t kTouch = 5, kLeave = 6, kNothing = 0;  // event codes
constexpr int kMaxTouches = 24;
// Touches one authentication may take: a user tries again after a miss.
constexpr int kAttempts = 3;
constexpr uint8_t kRecordMagic[4] = {0x6D, 0x92, 0x15, 0x14};  // the library's stored-finger record

uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// A status code of the client's configuration block.
uint32_t configured(size_t at) { return yk_get_le32(zarvofp_default_config().data() + at); }

std::string template_file(uint32_t slot) {
  return "yk_template_" + std::to_string(kGid) + "_" + std::to_string(slot) + ".bin";
}

class RealRoad : public ::testing::TestWithParam<model_row> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(storage_.path().empty());
    ASSERT_FALSE(keys_.path().empty());
    key_file_ = keys_.file("authtoken.key");
    key_ = shared_key(key_file_);
  }
  void TearDown() override { disconnect(); }

  const model_row& row() const { return GetParam(); }

  // A run of the shipped application on the row's model, the storage and
  // key kept from run to run as the device keeps them.
  void run() {
    disconnect();
    ta_ = std::make_unique<ta_process>(ZARVOFP_TA_BIN, std::vector<std::string>{
                                                           "--sensor", std::string("sim:") + row().model,
                                                           "--storage-dir", storage_.path(), "--key-file", key_file_});
    ASSERT_TRUE(ta_->connect(&c_));
    ASSERT_EQ(sim_.connect_to(simctl::socket_path(ta_->runtime())), 0);
    sim_.set_timeout_ms(120000);  // a placement grows the finger's master print first
  }
  // Ends the run with sig: SIGTERM stops it cleanly, SIGKILL cuts it off.
  void stop(int sig) {
    disconnect();
    EXPECT_EQ(ta_->stop(sig), sig == SIGTERM ? 0 : 128 + sig) << ta_->console();
  }
  void disconnect() {
    zarvofp_client_close(&c_);
    sim_.close();
  }

  // Probe, device init, the client's configuration and init. The init's reply.
  zarvofp_reply_t start_sensor() {
    zarvofp_reply_t r = call(&c_, ZARVOFP_CMD_PROBE_DEVICE, {0});
    EXPECT_EQ(r.result, 0) << ta_->console();
    EXPECT_EQ(r.data.size() >= 4 ? yk_get_le16(r.data.data() + 2) : 0, row().chip_id);
    r = call(&c_, ZARVOFP_CMD_INIT_DEVICE);
    EXPECT_EQ(r.result, 0) << ta_->console();
    if (r.data.size() == 20) {
      EXPECT_EQ(yk_get_le16(r.data.data() + 14), row().columns);
      EXPECT_EQ(yk_get_le16(r.data.data() + 16), row().rows);
    } else {
      ADD_FAILURE() << "device info of " << r.data.size() << " bytes";
    }
    EXPECT_EQ(call(&c_, ZARVOFP_CMD_SYNC_CONFIG, zarvofp_default_config()).result, 0);
    return call(&c_, ZARVOFP_CMD_INIT);
  }

  std::vector<uint8_t> enumerate() {
    const zarvofp_reply_t r = call(&c_, 0x2005);
    EXPECT_GE(r.result, 0);
    return r.data;
  }
  uint64_t authenticator_id() {
    const zarvofp_reply_t r = call(&c_, ZARVOFP_CMD_GET_AUTHENTICATOR_ID);
    return r.data.size() == 8 ? yk_get_le64(r.data.data()) : 0;
  }

  // Touch k of finger: each one lands elsewhere on the sensor and turned, as
  // a user moves the finger between samples.
  simctl::place_request placement(uint64_t finger, int k) const {
    static constexpr float kAngle[] = {0, 14, -14, 28, -28, 7, -21, 21, -7, 35, -35, 0};
    static constexpr float kX[] = {0, 0.12f, -0.12f, 0.06f, -0.06f, 0.18f, -0.18f, 0, 0.1f, -0.1f, 0.15f, -0.15f};
    static constexpr float kY[] = {0, -0.1f, 0.1f, 0.15f, -0.15f, 0.05f, -0.05f, 0.2f, -0.2f, 0.1f, -0.1f, 0};
    constexpr int n = sizeof kAngle / sizeof kAngle[0];
    simctl::place_request t;
    t.source = 2;  // the generator
    t.seed = finger;
    t.angle_deg = kAngle[k % n] + static_cast<float>(k / n) * 3;
    t.dx = kX[k % n] * row().columns;
    t.dy = kY[k % n] * row().rows;
    return t;
  }

  // Handles the interrupt notices whose flags hold bits with event commands
  // until one answers want; an answer with nothing to report goes on waiting.
  yk_trustlet_shared_context_t await(uint16_t bits, uint32_t want) {
    yk_trustlet_shared_context_t e{};
    int answers = 0;
    for (int notices = 0; notices < 64 && answers < 4; ++notices) {
      simctl::notice n;
      const int got = sim_.next_notice(&n, 10000);
      if (got != 1) {
        ADD_FAILURE() << "no interrupt came for event " << want << "\n" << ta_->console();
        return e;
      }
      if (n.code != simctl::NOTICE_INTERRUPT || (n.flags & bits) == 0) continue;
      ++answers;
      e = event(&c_);
      if (e.event == want) return e;
      if (e.event != kNothing) break;
    }
    ADD_FAILURE() << "event " << e.event << " where " << want << " was expected\n" << ta_->console();
    return e;
  }
  yk_trustlet_shared_context_t touch(const simctl::place_request& t) {
    EXPECT_EQ(sim_.place(t), 0);
    return await(simctl::TOUCH_FLAGS, kTouch);
  }
  void lift() {
    ASSERT_EQ(sim_.lift(), 0);
    await(simctl::LIFT_FLAGS, kLeave);
  }

  // A piece of cloth larger than the fingertip pressed on the sensor: the
  // generator's woven non-finger sample, placed as an image.
  simctl::place_request cloth() {
    const std::string path = keys_.file("cloth.pgm");
    fingergen::nonfinger kind;
    EXPECT_TRUE(fingergen::parse_nonfinger("cloth", &kind));
    const fingergen::impression s = fingergen::make_nonfinger(kind, 31, 320, 400);
    EXPECT_TRUE(fingergen::write_pgm(path, s.width, s.height, s.grey));
    simctl::place_request t;
    t.source = 1;  // an image
    t.image_path = path;
    return t;
  }
  // The cloth is refused as no finger: the event of msg_type carries status
  // and no finger, the console says why. It is lifted again.
  void cloth_refused(uint32_t msg_type, uint32_t status) {
    static const std::string kWhy = "it's not a fingerprint image.";
    auto count = [&] {
      const std::string text = ta_->console();
      size_t n = 0;
      for (size_t at = text.find(kWhy); at != std::string::npos; at = text.find(kWhy, at + 1)) ++n;
      return n;
    };
    const size_t before = count();
    const yk_trustlet_shared_context_t e = touch(cloth());
    EXPECT_EQ(e.msg_type, msg_type);
    EXPECT_EQ(e.status, status) << ta_->console();
    if (msg_type == YK_MSG_TYPE_AUTHENTICATE) {
      EXPECT_EQ(e.fid, 0u);
    }
    EXPECT_EQ(std::vector<uint8_t>(e.token, e.token + sizeof e.token), std::vector<uint8_t>(sizeof e.token, 0));
    EXPECT_TRUE(ta_->console_shows(kWhy));
    EXPECT_EQ(count(), before + 1) << ta_->console();
    lift();
  }

  // A whole enrollment of finger: pre-enroll, the gatekeeper's token, enroll
  // and one touch per sample until no sample remains, then save and
  // post-enroll (with cloth_first, the row's cloth is refused before the
  // first sample and the enrollment goes on). The finger id; the finger
  // stays on the sensor.
  uint32_t enroll(uint64_t finger, bool cloth_first = false) {
    zarvofp_reply_t r = call(&c_, ZARVOFP_CMD_PRE_ENROLL);
    EXPECT_EQ(r.result, 0);
    if (r.data.size() != 8) return 0;
    std::vector<uint8_t> token;
    EXPECT_EQ(zarvofp_password_token(yk_get_le64(r.data.data()), kUserId, 0, monotonic_ms(), key_.data(),
                                     key_.size(), &token),
              0);
    r = call(&c_, ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(token, kGid));
    EXPECT_EQ(r.result, 0) << ta_->console();
    if (cloth_first) cloth_refused(YK_MSG_TYPE_ENROLL, configured(24));  // status_low_quality
    uint32_t fid = 0;
    bool done = false;
    for (int k = 0; k < kMaxTouches && !done && !::testing::Test::HasFatalFailure(); ++k) {
      const yk_trustlet_shared_context_t e = touch(placement(finger, k));
      EXPECT_EQ(e.msg_type, YK_MSG_TYPE_ENROLL);
      EXPECT_EQ(e.gid, kGid);
      fid = e.fid;
      done = e.status == YK_SHARED_STATUS_ACCEPTED && e.samples_or_score == 0;
      if (!done) lift();
    }
    EXPECT_TRUE(done) << "the enrollment did not finish in " << kMaxTouches << " touches\n" << ta_->console();
    EXPECT_EQ(call(&c_, ZARVOFP_CMD_SAVE_TEMPLATE).result, 0) << ta_->console();
    EXPECT_EQ(call(&c_, ZARVOFP_CMD_POST_ENROLL).result, 0);
    return fid;
  }

  // Authenticates with fresh impressions of finger (placements no
  // enrollment touch used), one authentication per touch, as a user touches
  // again after a miss: the first match ends it, or the last attempt's
  // event. operation_id + attempt is each attempt's challenge; *attempt
  // says which one answered. The finger is lifted after each touch.
  yk_trustlet_shared_context_t authenticate(uint64_t finger, uint64_t operation_id, int* attempt = nullptr) {
    static constexpr float kAngle[kAttempts] = {4, -9, 12};
    static constexpr float kX[kAttempts] = {0.05f, -0.04f, 0.02f};
    static constexpr float kY[kAttempts] = {-0.04f, 0.06f, 0.09f};
    yk_trustlet_shared_context_t e{};
    for (int k = 0; k < kAttempts && !::testing::Test::HasFatalFailure(); ++k) {
      EXPECT_EQ(call(&c_, ZARVOFP_CMD_AUTHENTICATE, zarvofp_authenticate_data(operation_id + k, kGid)).result, 0);
      simctl::place_request t = placement(finger, 0);
      t.angle_deg = kAngle[k];
      t.dx = kX[k] * row().columns;
      t.dy = kY[k] * row().rows;
      e = touch(t);
      EXPECT_EQ(e.msg_type, YK_MSG_TYPE_AUTHENTICATE);
      lift();
      if (attempt != nullptr) *attempt = k;
      if (e.samples_or_score == YK_SHARED_MATCH_SCORE) break;
    }
    return e;
  }

  scoped_temp_dir storage_, keys_;
  std::string key_file_;
  zarvofp_key_t key_{};
  std::unique_ptr<ta_process> ta_;
  zarvofp_client_t c_;
  simctl::client sim_;
};

TEST_P(RealRoad, EnrollRestartAuthenticateAndEnrollAgain) {
  // First run: the sensor comes up.
  ASSERT_NO_FATAL_FAILURE(run());
  zarvofp_reply_t r = start_sensor();
  ASSERT_EQ(r.result, 0) << ta_->console();
  ASSERT_EQ(r.data.size(), 256u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 128)).find("stand-in"), std::string::npos);
  r = call(&c_, ZARVOFP_CMD_SET_ACTIVE_GROUP, group_data(kGid));
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(has_log(r, "there is 0 template loaded."));
  EXPECT_EQ(enumerate(), (std::vector<uint8_t>{0, 0, 0, 0}));

  // A token the gatekeeper did not sign is refused; the signed one starts
  // the enrollment of finger A.
  r = call(&c_, ZARVOFP_CMD_PRE_ENROLL);
  ASSERT_EQ(r.data.size(), 8u);
  zarvofp_key_t other = key_;
  other[0] ^= 1;
  std::vector<uint8_t> forged;
  ASSERT_EQ(zarvofp_password_token(yk_get_le64(r.data.data()), kUserId, 0, 1, other.data(), other.size(), &forged), 0);
  r = call(&c_, ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(forged, kGid));
  EXPECT_EQ(r.result, -209);
  EXPECT_TRUE(has_log(r, "invaild keyed-hash message authentication code."));
  const uint32_t fid_a = enroll(kFingerA, row().cloth);
  ASSERT_FALSE(HasFailure()) << ta_->console();
  EXPECT_EQ(fid_a % 10, 0u);  // slot 0
  const uint64_t auth_id = authenticator_id();
  EXPECT_NE(auth_id, 0u);
  // What the run leaves in storage: the library's finger record under the
  // template head, and the group's identity.
  const std::vector<uint8_t> file_a = read_file_bytes(storage_.file(template_file(0)));
  ASSERT_GT(file_a.size(), 24u);
  EXPECT_EQ(yk_get_le32(file_a.data()), kGid);
  EXPECT_EQ(yk_get_le32(file_a.data() + 4), fid_a);
  EXPECT_EQ(yk_get_le32(file_a.data() + 8), 0u);
  EXPECT_EQ(yk_get_le32(file_a.data() + 16), file_a.size() - 20);
  EXPECT_EQ(std::vector<uint8_t>(file_a.begin() + 20, file_a.begin() + 24),
            std::vector<uint8_t>(kRecordMagic, kRecordMagic + 4));
  const std::vector<uint8_t> identity = read_file_bytes(storage_.file("yk_secured_token_6.bin"));
  ASSERT_EQ(identity.size(), 16u);
  EXPECT_EQ(yk_get_le64(identity.data()), kUserId);
  EXPECT_EQ(yk_get_le64(identity.data() + 8), auth_id);
  stop(row().first_stop);

  // Second run: before a group is chosen nothing is known; then the finger
  // comes back from storage with the group's identity.
  ASSERT_NO_FATAL_FAILURE(run());
  ASSERT_EQ(start_sensor().result, 0) << ta_->console();
  EXPECT_NE(authenticator_id(), auth_id);
  r = call(&c_, ZARVOFP_CMD_SET_ACTIVE_GROUP, group_data(kGid));
  ASSERT_EQ(r.result, 0) << ta_->console();
  EXPECT_TRUE(has_log(r, "there is 1 template loaded.")) << ta_->console();
  std::vector<uint8_t> one = {1, 0, 0, 0, kGid, 0, 0, 0, 0, 0, 0, 0};
  yk_put_le32(one.data() + 8, fid_a);
  EXPECT_EQ(enumerate(), one);
  EXPECT_EQ(authenticator_id(), auth_id);

  // A cloth on the sensor is no finger: no match, no token.
  const uint64_t op = 0x0A0B0C0D00000001ull;
  if (row().cloth) {
    EXPECT_EQ(call(&c_, ZARVOFP_CMD_AUTHENTICATE, zarvofp_authenticate_data(op, kGid)).result, 0);
    cloth_refused(YK_MSG_TYPE_AUTHENTICATE, configured(40));  // status_not_finger
  }

  // A fresh impression of finger A matches, with a token the normal world
  // (and, on the host, OpenSSL) verifies.
  const uint64_t before = monotonic_ms();
  int attempt = 0;
  yk_trustlet_shared_context_t e = authenticate(kFingerA, op, &attempt);
  const uint64_t after = monotonic_ms();
  const uint64_t challenge = op + static_cast<uint64_t>(attempt);
  EXPECT_EQ(e.samples_or_score, YK_SHARED_MATCH_SCORE) << ta_->console();
  EXPECT_EQ(e.fid, fid_a);
  std::string error;
  EXPECT_EQ(zarvofp_check_auth_token(e.token, sizeof e.token, key_.data(), key_.size(),
                                     {challenge, kUserId, auth_id}, nullptr, &error),
            0)
      << error;
  check_token_independently(key_, e.token, {challenge, kUserId, auth_id}, before, after);

  // Another finger: no match and no token, however often it tries.
  e = authenticate(kFingerB, op + kAttempts);
  EXPECT_EQ(e.samples_or_score, 0u);
  EXPECT_EQ(e.fid, 0u);
  EXPECT_EQ(std::vector<uint8_t>(e.token, e.token + sizeof e.token), std::vector<uint8_t>(sizeof e.token, 0));
  EXPECT_EQ(call(&c_, ZARVOFP_CMD_CANCEL).result, 0);

  // Finger B enrolls into the next slot; finger A's file stays as it was.
  const uint32_t fid_b = enroll(kFingerB);
  ASSERT_FALSE(HasFailure()) << ta_->console();
  EXPECT_EQ(fid_b % 10, 1u);
  EXPECT_EQ(read_file_bytes(storage_.file(template_file(0))), file_a);
  EXPECT_GT(read_file_bytes(storage_.file(template_file(1))).size(), 24u);
  stop(row().first_stop == SIGTERM ? SIGKILL : SIGTERM);

  // Third run: both fingers load.
  ASSERT_NO_FATAL_FAILURE(run());
  ASSERT_EQ(start_sensor().result, 0) << ta_->console();
  r = call(&c_, ZARVOFP_CMD_SET_ACTIVE_GROUP, group_data(kGid));
  EXPECT_EQ(r.result, 0) << ta_->console();
  EXPECT_TRUE(has_log(r, "there are 2 templates loaded.")) << ta_->console();
  std::vector<uint8_t> two = {2, 0, 0, 0, kGid, 0, 0, 0, 0, 0, 0, 0, kGid, 0, 0, 0, 0, 0, 0, 0};
  yk_put_le32(two.data() + 8, fid_a);
  yk_put_le32(two.data() + 16, fid_b);
  EXPECT_EQ(enumerate(), two);
  stop(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Models, RealRoad, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<model_row>& p) {
                           std::string name = p.param.model;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// The table holds every model the simulator has, and the application takes
// and lists each of them.
TEST(RealRoadModels, TableCoversEverySimulatedModelTheApplicationLists) {
  std::vector<std::string> table;
  for (const model_row& m : kModels) table.push_back(m.model);
  EXPECT_EQ(table, chipsim::chip_profile_names());
  int status = -1;
  const std::string help = run_program(ZARVOFP_TA_BIN, "--help", &status);
  EXPECT_EQ(status, 0) << help;
  for (const std::string& m : table) EXPECT_NE(help.find(m), std::string::npos) << m << "\n" << help;
  for (const char* wrong : {"sim:mx4149", "sim:", "mx4132", "sim:MX4132", "sim:mx4132;x"}) {
    const std::string out = run_program(ZARVOFP_TA_BIN, std::string("--sensor '") + wrong + "'", &status);
    EXPECT_EQ(status, 2) << wrong << "\n" << out;
    EXPECT_NE(out.find("--sensor takes sim:<model>, a model of mx4132, mx4132-smic,"), std::string::npos) << out;
  }
}

}  // namespace

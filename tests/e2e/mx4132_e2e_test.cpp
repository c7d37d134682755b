// The mx4132 driver's images as the algorithm library receives them: the
// application with the real core, registry and driver on the simulated
// mx4132, driven over its port and the simulator's control socket, with the
// library's double (zarvofp-ta-lib-double), which captures through the
// driver's callback as the library does and keeps each capture as a PGM in
// the state directory, the one way to see it from here. Enrollment across
// restarts, matching and the token on the real library are the real road's
// (road_e2e_test.cpp), and so is the client's demo (road_demo_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/codec.h"
#include "e2e_support.h"
#include "support/temp_dir.h"
#include "ta_process.h"
#include "tools/lib/image_file.h"
#include "tools/lib/sim_control.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/lib/zarvofp_fingerprint.h"

namespace {

using namespace e2e;

constexpr uint32_t kGid = 4;
constexpr uint64_t kUserId = 0x0102030405060708ull;
constexpr uint32_t kTouch = 5, kLeave = 6;  // event codes

struct image_stats {
  int finger = 0, no_finger = 0, other = 0;
  double mean = 0, stddev = 0;  // over the finger pixels
};

image_stats stats_of(const std::vector<uint8_t>& px) {
  image_stats s;
  double sum = 0, sq = 0;
  for (uint8_t v : px) {
    if (v <= 249) {
      ++s.finger;
      sum += v;
      sq += static_cast<double>(v) * v;
    } else if (v == 254) {
      ++s.no_finger;
    } else {
      ++s.other;
    }
  }
  if (s.finger > 0) {
    s.mean = sum / s.finger;
    s.stddev = std::sqrt(std::max(0.0, sq / s.finger - s.mean * s.mean));
  }
  return s;
}

// One session on one connection (the application releases the sensor when
// the client hangs up).
class Mx4132Captures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(keys_.path().empty());
    key_file_ = keys_.file("authtoken.key");
    key_ = shared_key(key_file_);
    ta_ = std::make_unique<ta_process>(ZARVOFP_TA_LIB_DOUBLE_BIN,
                                       std::vector<std::string>{"--sensor", "sim:mx4132", "--key-file", key_file_});
    ASSERT_TRUE(ta_->connect(&c_));
  }
  void TearDown() override {
    zarvofp_client_close(&c_);
    sim_.close();
    if (ta_) {
      EXPECT_EQ(ta_->stop(), 0) << ta_->console();
    }
  }

  // A touch: a real print of the data set when it is there, else the
  // procedural one; each touch lands a little elsewhere.
  void place(int n) {
    simctl::place_request t;
    t.seed = 11 + static_cast<uint64_t>(n);
    t.dx = static_cast<float>((n % 3) * 4 - 4);
    t.dy = static_cast<float>((n % 2) * 6 - 3);
    if (std::getenv("ZARVO_DATA_DIR") != nullptr) {
      t.source = 1;
      t.image_path = "uareu/f01_1.pgm";
    }
    ASSERT_EQ(sim_.place(t), 0);
  }

  // The capture the library double left as file n: checked as a plausible
  // fingerprint of the sensor's size. Its pixels.
  std::vector<uint8_t> capture(int n, uint32_t reported_area) {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const std::string path = ta_->dir() + "/state/capture-" + std::to_string(n) + ".pgm";
    EXPECT_EQ(zarvofp_read_pgm(path, &w, &h, &px), 0) << path;
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 80);
    if (px.size() != 64u * 80u) return {};
    const image_stats s = stats_of(px);
    EXPECT_EQ(s.other, 0);              // 0..249 on the finger, 254 elsewhere
    EXPECT_GT(s.finger, 64 * 80 / 2);
    EXPECT_GT(s.stddev, 30.0);          // ridges and valleys, not a flat grey
    EXPECT_GT(s.mean, 40.0);
    EXPECT_LT(s.mean, 210.0);
    // The area the driver measured reached the core's reply.
    const auto covered = std::count_if(px.begin(), px.end(), [](uint8_t v) { return v <= 250; });
    EXPECT_EQ(reported_area, static_cast<uint32_t>(100 * covered / (64 * 80)));
    return px;
  }

  // Lifts the finger and handles the interrupt: the event says leave.
  void lift() {
    ASSERT_EQ(sim_.lift(), 0);
    ASSERT_EQ(sim_.wait_interrupt(simctl::LIFT_FLAGS, 10000, nullptr), 1) << ta_->console();
    int result = -1;
    const yk_trustlet_shared_context_t e = event(&c_, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(e.event, kLeave);
  }

  scoped_temp_dir keys_;
  std::string key_file_;
  zarvofp_key_t key_{};
  std::unique_ptr<ta_process> ta_;
  zarvofp_client_t c_;
  simctl::client sim_;
};

TEST_F(Mx4132Captures, EnrollmentImagesAreFingerprintsOfTheSensorsSize) {
  // Probe and device init: the mx4132 driver answers, calibrated and described.
  zarvofp_reply_t r = call(&c_, ZARVOFP_CMD_PROBE_DEVICE, {0});
  ASSERT_EQ(r.result, 0) << ta_->console();
  ASSERT_EQ(r.data.size(), 20u);
  EXPECT_EQ(yk_get_le16(r.data.data() + 2), 0x4132);
  r = call(&c_, ZARVOFP_CMD_INIT_DEVICE);
  ASSERT_EQ(r.result, 0) << ta_->console();
  ASSERT_EQ(r.data.size(), 20u);
  EXPECT_EQ(yk_get_le16(r.data.data() + 0), 0x4132);
  EXPECT_EQ(yk_get_le16(r.data.data() + 14), 64);
  EXPECT_EQ(yk_get_le16(r.data.data() + 16), 80);
  // Configuration and init: the library comes up on the driver's geometry.
  ASSERT_EQ(call(&c_, ZARVOFP_CMD_SYNC_CONFIG, config_block()).result, 0);
  r = call(&c_, ZARVOFP_CMD_INIT);
  ASSERT_EQ(r.result, 0) << ta_->console();
  ASSERT_EQ(r.data.size(), 256u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data())), "0x0109-0x0719");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 128)), "stand-in library (test double)");
  ASSERT_EQ(call(&c_, ZARVOFP_CMD_SET_ACTIVE_GROUP, group_data(kGid)).result, 0);

  ASSERT_EQ(sim_.connect_to(simctl::socket_path(ta_->runtime())), 0);
  simctl::chip_state st;
  ASSERT_EQ(sim_.query(&st), 0);
  EXPECT_EQ(st.chip_id, 0x4132);

  // Enrollment with a token the client signed as the gatekeeper would.
  r = call(&c_, ZARVOFP_CMD_PRE_ENROLL);
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.data.size(), 8u);
  std::vector<uint8_t> token;
  ASSERT_EQ(zarvofp_password_token(yk_get_le64(r.data.data()), kUserId, 0, 1000, key_.data(), key_.size(), &token), 0);
  ASSERT_EQ(call(&c_, ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(token, kGid)).result, 0);
  ASSERT_EQ(sim_.query(&st), 0);
  EXPECT_TRUE(st.fdt_armed);  // waiting for a touch
  EXPECT_TRUE(st.fdt_down);

  // One touch per sample: interrupt, event, the driver's capture in the
  // library's enrollment step; the finger lifts in between.
  uint32_t fid = 0;
  int captures = 0;
  std::vector<uint32_t> remaining;
  for (int n = 1; n <= 6 && (remaining.empty() || remaining.back() != 0); ++n) {
    SCOPED_TRACE(n);
    place(n);
    ASSERT_EQ(sim_.wait_interrupt(simctl::TOUCH_FLAGS, 10000, nullptr), 1) << ta_->console();
    int result = -1;
    const yk_trustlet_shared_context_t e = event(&c_, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(e.event, kTouch);
    EXPECT_EQ(e.msg_type, YK_MSG_TYPE_ENROLL);
    EXPECT_EQ(e.gid, kGid);
    EXPECT_EQ(e.status, YK_SHARED_STATUS_ACCEPTED);
    EXPECT_GE(e.area, 50u);
    fid = e.fid;
    remaining.push_back(e.samples_or_score);
    const std::vector<uint8_t> px = capture(++captures, e.area);
    if (n == 1 && !px.empty()) {
      const char* build = std::getenv("ZARVO_BUILD_DIR");
      const std::string png = std::string(build != nullptr ? build : ".") + "/e2e_mx4132_capture.png";
      EXPECT_EQ(zarvofp_write_png(png, 64, 80, px), 0);
    }
    if (e.samples_or_score != 0) lift();
  }
  EXPECT_EQ(remaining, (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(fid % 10, 0u);  // slot 0
  EXPECT_NE(fid, 0u);
}

}  // namespace

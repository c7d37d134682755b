// The mx4132 driver end to end: the application process with the simulated
// mx4132, driven over its port and the simulator's control socket.
//
// The application is zarvofp-ta-drivers (real registry and driver, a
// stand-in core, the library double). Its 0x1013 runs the driver's event
// query and, on a touch, the capture the library would run; the image comes
// out as a file in the state directory. When the core serves 0x1013 itself,
// run the shipped binary here (event step unchanged) and take the image from
// the core's own path instead of the stand-in's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/codec.h"
#include "ta_process.h"
#include "tools/lib/image_file.h"
#include "tools/lib/sim_control.h"
#include "tools/lib/zarvofp_client.h"

namespace {

using namespace e2e;

constexpr uint32_t kProbe = 0x1009, kInitDevice = 0x100a, kEvent = 0x1013;
constexpr size_t kSharedContext = 544;
constexpr int kTouch = 5, kLeave = 6;

struct event_reply {
  int32_t result = 0;
  uint32_t event = 0, status = 0, quality = 0, area = 0, cond = 0;
};

event_reply send_event(zarvofp_client_t* c) {
  const zarvofp_reply_t r = call(c, kEvent, std::vector<uint8_t>(kSharedContext, 0));
  event_reply e;
  e.result = r.result;
  EXPECT_EQ(r.data.size(), kSharedContext);
  if (r.data.size() < kSharedContext) return e;
  e.event = yk_get_le32(r.data.data() + 4);
  e.status = yk_get_le32(r.data.data() + 20);
  e.quality = yk_get_le32(r.data.data() + 24);
  e.area = yk_get_le32(r.data.data() + 28);
  e.cond = yk_get_le32(r.data.data() + 32);
  return e;
}

// Waits for the simulator's interrupt notice whose flags hold bit.
bool wait_interrupt(simctl::client* sim, uint16_t bit, uint16_t* flags) {
  for (int i = 0; i < 50; ++i) {
    simctl::notice n;
    const int got = sim->next_notice(&n, 200);
    if (got < 0) return false;
    if (got == 1 && n.code == simctl::NOTICE_INTERRUPT && (n.flags & bit) != 0) {
      *flags = n.flags;
      return true;
    }
  }
  return false;
}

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

TEST(EndToEndMx4132, ProbeInitTouchCaptureAndRelease) {
  ta_process ta(ZARVOFP_TA_DRIVERS_BIN, {"--sensor", "sim:mx4132"});
  zarvofp_client_t c;
  ASSERT_TRUE(ta.connect(&c));

  // Probe: the mx4132 driver answers.
  zarvofp_reply_t r = call(&c, kProbe, std::vector<uint8_t>(20, 0));
  ASSERT_EQ(r.result, 0) << ta.console();
  ASSERT_EQ(r.data.size(), 20u);
  EXPECT_EQ(yk_get_le16(r.data.data() + 2), 0x4132);

  // Init: calibrated, described and armed for a touch.
  r = call(&c, kInitDevice, std::vector<uint8_t>(20, 0));
  ASSERT_EQ(r.result, 0) << ta.console();
  EXPECT_EQ(yk_get_le16(r.data.data() + 0), 0x4132);
  EXPECT_EQ(yk_get_le16(r.data.data() + 14), 64);
  EXPECT_EQ(yk_get_le16(r.data.data() + 16), 80);

  simctl::client sim;
  ASSERT_EQ(sim.connect_to(simctl::socket_path(ta.runtime())), 0);
  simctl::chip_state st;
  ASSERT_EQ(sim.query(&st), 0);
  EXPECT_TRUE(st.fdt_armed);
  EXPECT_TRUE(st.fdt_down);

  // Touch: the chip raises the line, the event says touch, the capture ran.
  // A real print from the data set when it is there, else the procedural one.
  simctl::place_request touch;
  touch.seed = 11;
  if (std::getenv("ZARVO_DATA_DIR") != nullptr) {
    touch.source = 1;
    touch.image_path = "uareu/f01_1.pgm";
  }
  ASSERT_EQ(sim.place(touch), 0);
  uint16_t flags = 0;
  ASSERT_TRUE(wait_interrupt(&sim, 0x002, &flags)) << ta.console();
  event_reply e = send_event(&c);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.event, static_cast<uint32_t>(kTouch));
  EXPECT_EQ(e.status, 0u);  // the capture accepted its image
  EXPECT_GE(e.area, 50u);

  // The captured image (stand-in path): a plausible fingerprint.
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  ASSERT_EQ(zarvofp_read_pgm(ta.dir() + "/state/capture-1.pgm", &w, &h, &px), 0);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 80);
  const image_stats s = stats_of(px);
  EXPECT_EQ(s.other, 0);                  // 0..249 on the finger, 254 elsewhere
  EXPECT_GT(s.finger, 64 * 80 / 2);
  EXPECT_GT(s.stddev, 30.0);              // ridges and valleys, not a flat grey
  EXPECT_GT(s.mean, 40.0);
  EXPECT_LT(s.mean, 210.0);
  EXPECT_EQ(e.area, static_cast<uint32_t>(100 * std::count_if(px.begin(), px.end(), [](uint8_t v) { return v <= 250; }) /
                                          (64 * 80)));
  const char* build = std::getenv("ZARVO_BUILD_DIR");
  const std::string png = std::string(build != nullptr ? build : ".") + "/e2e_mx4132_capture.png";
  EXPECT_EQ(zarvofp_write_png(png, w, h, px), 0);

  // Lift: the line rises again and the event says leave.
  ASSERT_EQ(sim.lift(), 0);
  ASSERT_TRUE(wait_interrupt(&sim, 0x004, &flags)) << ta.console();
  e = send_event(&c);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.event, static_cast<uint32_t>(kLeave));
  ASSERT_EQ(sim.query(&st), 0);
  EXPECT_TRUE(st.fdt_down);  // waiting for the next touch

  zarvofp_client_close(&c);
  sim.close();
  EXPECT_EQ(ta.stop(), 0);
}

}  // namespace

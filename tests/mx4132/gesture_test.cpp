// mx4132 gestures: the navigation difference and centroid, the direction
// rules on made-up tracks, and whole gestures on scripted finger tracks.
#include "chips/mx4132/gesture.h"

#include <array>
#include <vector>

#include "support/sim_gestures.h"

#include "mx4132_sim.h"

namespace {

constexpr int W = 64;

// ---- the frame pipeline ----

class Mx4132Nav : public ::testing::Test {
 protected:
  void SetUp() override {
    Mx4132_cfg.nav_noise_floor = 50;
    // The base lies 4000 above the frame: every difference is 4000 before
    // the noise floor takes it away.
    for (uint16_t& v : mx4132_nav_base) v = 6000;
    flat(2000);
  }
  // A frame at level with the first inner values of row 0 rising by one
  // (4000 .. 4004), as a chip's noise fills the floor's five slots.
  void flat(uint16_t level) {
    frame_.assign(MX4132_NAV_PIXELS, level);
    for (int k = 0; k < 5; ++k) frame_[1 + k] = static_cast<uint16_t>(level - k);
  }
  // A finger lowers the raw value by d at navigation row r, column c.
  void press(int r, int c, int d) { frame_[r * W + c] = static_cast<uint16_t>(2000 - d); }
  uint32_t diff() { return mx4132_gesture_get_nav_diff(frame_.data(), map_.data()); }
  std::vector<uint16_t> frame_;
  std::array<uint8_t, MX4132_NAV_PIXELS> map_{};
};

TEST_F(Mx4132Nav, TouchCountAboveTheFloorWithoutIsolatedPoints) {
  EXPECT_EQ(diff(), 0u);
  press(3, 10, 200);  // isolated inner point: cleared
  EXPECT_EQ(diff(), 0u);
  EXPECT_EQ(map_[3 * W + 10], 0);
  press(3, 11, 200);  // a horizontal pair holds
  EXPECT_EQ(diff(), 2u);
  EXPECT_EQ(map_[3 * W + 10], 1);
  // The floor is the smallest difference + 20: 70 deep is at the threshold
  // (50 above the floor), 71 above it.
  press(3, 12, 70);
  EXPECT_EQ(diff(), 2u);
  press(3, 12, 71);
  EXPECT_EQ(diff(), 3u);
  // Edge columns never count; lone points in the first and last rows do.
  press(5, 0, 500);
  press(5, 63, 500);
  press(0, 30, 500);
  press(9, 30, 500);
  EXPECT_EQ(diff(), 5u);
  EXPECT_EQ(map_[5 * W], 0);
  EXPECT_EQ(map_[5 * W + 63], 0);
  // The row neighbours are taken 63 apart: a vertical pair alone is cleared.
  press(6, 40, 300);
  press(7, 40, 300);
  EXPECT_EQ(diff(), 5u);
  press(7, 39, 300);  // 63 after (6, 40)
  EXPECT_EQ(diff(), 8u);
  // A raw value above the base is no touch.
  flat(7000);
  EXPECT_EQ(diff(), 0u);
}

TEST_F(Mx4132Nav, NoiseFloorFollowsTheSlots) {
  // Slots 4000, 4010, .., 4040 lie more than 19 apart: the fifth slot is the
  // floor, and a later smaller value taking slot 1 does not change that.
  frame_.assign(MX4132_NAV_PIXELS, 2000);
  for (int k = 0; k < 5; ++k) frame_[1 + k] = static_cast<uint16_t>(2000 - 10 * k);
  frame_[2 * W + 1] = 2010;  // 3990 into slot 1
  press(4, 20, 90);          // 4090: at the threshold above 4040
  press(4, 21, 90);
  EXPECT_EQ(diff(), 0u);
  press(4, 20, 91);
  press(4, 21, 91);
  EXPECT_EQ(diff(), 2u);
  // A frame without noise leaves four slots at their start: the floor is
  // 10000 and nothing counts.
  frame_.assign(MX4132_NAV_PIXELS, 2000);
  press(4, 20, 500);
  press(4, 21, 500);
  EXPECT_EQ(diff(), 0u);
}

TEST_F(Mx4132Nav, CentroidInImageRowsAndColumns) {
  std::array<uint8_t, MX4132_NAV_PIXELS> map{};
  uint16_t r = 9, c = 9;
  mx4132_gesture_compute_centroid(map.data(), &r, &c);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 0);
  map[0 * W + 10] = 1;  // image row 8
  map[9 * W + 21] = 1;  // image row 73
  map[9 * W + 63] = 1;  // edge column: not counted
  mx4132_gesture_compute_centroid(map.data(), &r, &c);
  EXPECT_EQ(r, 40);  // (8 + 73) / 2, truncated
  EXPECT_EQ(c, 15);
}

TEST_F(Mx4132Nav, BaseIsTheSampledImageRowsPlus4000) {
  for (int i = 0; i < MX4132_PIXELS; ++i) mx4132_img_base[i] = static_cast<uint16_t>(i % 4096);
  mx4132_gesture_get_nav_base();
  for (int r = 0; r < MX4132_NAV_ROWS; ++r) {
    for (int c : {0, 17, 63}) {
      EXPECT_EQ(mx4132_nav_base[r * W + c], (MX4132_NAV_ROW_OF[r] * W + c) % 4096 + 4000) << r << "," << c;
    }
  }
}

// ---- the direction rules ----

struct track {
  std::vector<mx4132_nav_record_t> rec;
  // Frames 0..2 at the touch point.
  track(int32_t r0, int32_t c0) : rec(3, mx4132_nav_record_t{r0, c0, 400}) {}
  // times frames moving in even steps to (r, c).
  track& to(int32_t r, int32_t c, int times) {
    const mx4132_nav_record_t from = rec.back();
    for (int i = 1; i <= times; ++i) {
      rec.push_back({from.R + (r - from.R) * i / times, from.C + (c - from.C) * i / times, 400});
    }
    return *this;
  }
  // Direction with the detection's end frame for this many frames.
  uint8_t direction() {
    const uint16_t n = static_cast<uint16_t>(rec.size());
    rec.push_back({0, 0, 0});  // lift-off
    return mx4132_GestureDirection(rec.data(), n - 1, static_cast<uint16_t>((n - 2) - (n - 2) / 10), 0);
  }
  // Direction with end frame end.
  uint8_t direction_at(uint16_t end) {
    rec.push_back({0, 0, 0});
    return mx4132_GestureDirection(rec.data(), static_cast<uint16_t>(rec.size() - 1), end, 0);
  }
};

TEST(Mx4132GestureDirection, RulesOnTracks) {
  Mx4132_cfg.nav_param_a = 2;
  Mx4132_cfg.nav_param_c = 8;
  struct row {
    const char* name;
    int32_t dis_r, dis_c;
    uint8_t code;
  };
  // Displacements of the end frame from frame 0 (the track runs on past it
  // by a tenth, so the moves are scaled up to land there).
  const row rows[] = {
      {"level, 3 across: too little movement", 0, 3, YK_GESTURE_CLICK},
      {"level, 9 across: no tap by the small-move rule", 0, 9, YK_GESTURE_RIGHT},
      {"12 down", 12, 2, YK_GESTURE_DOWN},
      {"6 down, small", 6, 2, YK_GESTURE_CLICK},
      {"7 down", 7, 2, YK_GESTURE_DOWN},
      {"8 up, small", -8, 2, YK_GESTURE_CLICK},
      {"9 up: still a tap", -9, 2, YK_GESTURE_CLICK},
      {"10 up", -10, 2, YK_GESTURE_UP},
      {"right", 3, 20, YK_GESTURE_RIGHT},
      {"left", 3, -20, YK_GESTURE_LEFT},
      {"diagonal within 2: sideways wins", -12, -10, YK_GESTURE_LEFT},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    // 20 frames: the end frame is 18 - 1 = 17, reached after 14 moving frames.
    track t(40, 31);
    t.to(40 + w.dis_r, 31 + w.dis_c, 14).to(40 + w.dis_r, 31 + w.dis_c, 3);
    ASSERT_EQ(t.rec.size(), 20u);
    EXPECT_EQ(t.direction(), w.code);
  }
  // An end frame below the minimum is a tap whatever the movement.
  EXPECT_EQ(track(10, 10).to(60, 50, 1).direction_at(1), YK_GESTURE_CLICK);
}

TEST(Mx4132GestureDirection, AJumpAtLiftOffMovesTheEndFrameBack) {
  Mx4132_cfg.nav_param_a = 2;
  Mx4132_cfg.nav_param_c = 8;
  // Steps 1, 2, 12 into end frame 7: the end frame becomes 6 (3 across: tap).
  track jump(40, 20);
  jump.to(40, 20, 2).to(40, 21, 1).to(40, 23, 1).to(40, 35, 1);
  EXPECT_EQ(jump.direction_at(7), YK_GESTURE_CLICK);
  // Steps 6, 6, 12: a real swipe, the end frame stays.
  track swipe(40, 20);
  swipe.to(40, 20, 2).to(40, 26, 1).to(40, 32, 1).to(40, 44, 1);
  EXPECT_EQ(swipe.direction_at(7), YK_GESTURE_RIGHT);
}

// ---- whole gestures on the simulated chip ----

class Mx4132Gestures : public Mx4132Sim {
 protected:
  void SetUp() override {
    Mx4132Sim::SetUp();
    bring_up();
    ASSERT_EQ(mx4132_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  }
  void swipe(float dx0, float dy0, float dx1, float dy1, uint32_t frames) {
    ASSERT_EQ(chip_->place(sim_swipe(dx0, dy0, dx1, dy1, frames)), 0);
  }
  static int event() { return static_cast<int>(mx4132_device.query_event_status()); }
  std::vector<int> events_until(int want, int n = 8) { return sim_events_until(*chip_, [] { return event(); }, want, n); }
};

TEST_F(Mx4132Gestures, SwipesWithEveryFinger) {
  // Row 0 is the top of this sensor.
  sim_swipe_cases(*chip_,
                  {{"to the left", false, true, YK_GESTURE_LEFT},
                   {"to the right", false, false, YK_GESTURE_RIGHT},
                   {"towards row 0", true, true, YK_GESTURE_UP},
                   {"towards the last row", true, false, YK_GESTURE_DOWN}},
                  event, mx4132_query_gesture_status, [this] {
                    EXPECT_TRUE(chip_->query().fdt_down);  // armed for the next touch
                    EXPECT_EQ(mx4132_device_mode, YK_DEVICE_MODE_GESTURE);
                  });
}

TEST_F(Mx4132Gestures, ATouchThatDoesNotMoveIsATap) {
  swipe(0, 0, 0, 0, 20);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_TOUCH).back(), YK_EVENT_STAT_GESTURE_TOUCH);
  EXPECT_EQ(mx4132_nav_frame_count, 3);
  EXPECT_GE(mx4132_nav_records[0].T, 101);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_READY).back(), YK_EVENT_STAT_GESTURE_READY);
  EXPECT_EQ(mx4132_device.query_gesture_status(), YK_GESTURE_CLICK);
  EXPECT_FALSE(chip_->query().fdt_down);  // armed for the finger leaving
  EXPECT_EQ(events_until(YK_EVENT_STAT_GESTURE_LEAVE).back(), YK_EVENT_STAT_GESTURE_LEAVE);
  EXPECT_TRUE(chip_->query().fdt_down);
}

TEST_F(Mx4132Gestures, AFingerThatStaysEndsAtTheFrameLimit) {
  swipe(0, 0, 0, 0, 1000);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_TOUCH).back(), YK_EVENT_STAT_GESTURE_TOUCH);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_READY).back(), YK_EVENT_STAT_GESTURE_READY);
  EXPECT_EQ(mx4132_nav_frame_count, MX4132_NAV_MAX_FRAMES);
  EXPECT_EQ(mx4132_query_gesture_status(), YK_GESTURE_CLICK);
}

TEST_F(Mx4132Gestures, NoGestureWithoutAFingerOnTheNavigationRows) {
  // A finger-down interrupt with nothing on the sensor: the first frame
  // covers too little, no gesture starts and finger down is armed again.
  chip_->inject({chipsim::fault_kind::stale_flags, 0, 0x002});
  record();
  EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_EQ(count("fifo_read 1A05 x640"), 3u);
  EXPECT_LT(mx4132_nav_records[0].T, 101);
  EXPECT_TRUE(chip_->query().fdt_armed);
  EXPECT_TRUE(chip_->query().fdt_down);
  EXPECT_EQ(mx4132_query_gesture_status(), 0);
}

TEST_F(Mx4132Gestures, NavigationRegistersOnceUntilTheNextReset) {
  record();
  swipe(0, 0, 0, 0, 20);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_TOUCH).back(), YK_EVENT_STAT_GESTURE_TOUCH);
  EXPECT_EQ(REG4132.gesture_inited, 1);
  EXPECT_EQ((chip_->sram(0x1808) >> 11) & 7, 1);
  for (uint16_t a = 0xC2; a <= 0xDD; a = static_cast<uint16_t>(a + 3)) {
    EXPECT_EQ(chip_->sram(a) & 0x3F, 0x08) << std::hex << a;
  }
  EXPECT_TRUE(in_order({"sfr_write 9A 5A", "sram_write 1808", "sram_write 00C2", "sram_write 00DD", "sfr_write 9A 00",
                        "mode C8", "sram_write 1800", "fifo_read 1A05 x640"}));
  EXPECT_EQ(chip_->sfr(0x9A), 0);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_READY).back(), YK_EVENT_STAT_GESTURE_READY);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_LEAVE).back(), YK_EVENT_STAT_GESTURE_LEAVE);
  // The next gesture leaves the row words alone but closes the gate again.
  record();
  swipe(0, 0, 0, 0, 20);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_TOUCH).back(), YK_EVENT_STAT_GESTURE_TOUCH);
  EXPECT_EQ(count("sfr_write 9A 5A"), 0u);
  EXPECT_EQ(count("sfr_write 9A 00"), 1u);
  EXPECT_EQ(last_write(0xC2), -1);
}

TEST_F(Mx4132Gestures, FrameReadErrors) {
  EXPECT_EQ(mx4132_nav_data_get_one_frame(nullptr), YK_ERR_NULL_POINTER);
  std::array<uint16_t, MX4132_NAV_PIXELS> frame;
  frame.fill(0xBEEF);
  chip_->inject({chipsim::fault_kind::spi_errors, 1, 5});
  EXPECT_EQ(mx4132_nav_data_get_one_frame(frame.data()), -5);
  EXPECT_EQ(frame[0], 0);  // nothing read: zeros, no stale values
  EXPECT_EQ(mx4132_gesture_get_nav_diff(nullptr, nullptr), 0u);
}

}  // namespace

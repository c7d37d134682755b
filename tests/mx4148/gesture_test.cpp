// mx4148 gestures: the navigation difference and centroid, the direction
// rules on made-up tracks, and whole gestures on scripted finger tracks.
#include "mx4148_sim.h"
#include "support/sim_gestures.h"

namespace {

// ---- the frame pipeline ----

class Mx4148Nav : public ::testing::Test {
 protected:
  void SetUp() override {
    Mx4148_nav_cfg = {2, 60, 5, 8};
    for (uint16_t& v : mx4148_nav_base) v = 1000;
    frame_.assign(MX4148_NAV_PIXELS, 1000);
  }
  // A finger lowers the raw value: difference d at sensor row r, column c
  // (the frame is in the chip's order, groups of four reversed).
  void press(int r, int c, int d) {
    const int i = r * 56 + c;
    const int chip = (i & ~3) + 3 - (i & 3);
    frame_[chip] = static_cast<uint16_t>(1000 - d);
  }
  uint32_t diff() { return mx4148_gesture_get_nav_diff(frame_.data(), map_.data()); }
  std::vector<uint16_t> frame_;
  std::array<uint8_t, MX4148_NAV_PIXELS> map_{};
};

TEST_F(Mx4148Nav, TouchCountKeepsConnectedPointsAboveTheNoiseFloor) {
  EXPECT_EQ(diff(), 0u);
  press(3, 10, 200);  // isolated: cleared
  EXPECT_EQ(diff(), 0u);
  EXPECT_EQ(map_[3 * 56 + 10], 0);
  press(3, 11, 200);  // a horizontal pair holds
  EXPECT_EQ(diff(), 2u);
  EXPECT_EQ(map_[3 * 56 + 10], 1);
  press(3, 12, 60);   // at the noise floor: not above it
  EXPECT_EQ(diff(), 2u);
  press(3, 12, 61);
  EXPECT_EQ(diff(), 3u);
  // Edge columns never count; lone points in the first and last rows do.
  press(2, 0, 500);
  press(2, 55, 500);
  press(0, 30, 500);
  press(6, 30, 500);
  EXPECT_EQ(diff(), 5u);
  EXPECT_EQ(map_[2 * 56], 0);
  EXPECT_EQ(map_[2 * 56 + 55], 0);
  // The row neighbours are taken 55 apart: a vertical pair alone is cleared.
  press(1, 40, 300);
  press(2, 40, 300);
  EXPECT_EQ(diff(), 5u);
  press(2, 39, 300);  // 55 after (1, 40)
  EXPECT_EQ(diff(), 8u);
  // A raw value above the base is no touch.
  frame_.assign(MX4148_NAV_PIXELS, 3000);
  EXPECT_EQ(diff(), 0u);
}

TEST_F(Mx4148Nav, CentroidInImageRowsAndColumns) {
  std::array<uint8_t, MX4148_NAV_PIXELS> map{};
  uint16_t r = 9, c = 9;
  mx4148_gesture_compute_centroid(map.data(), &r, &c);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 0);
  map[0 * 56 + 10] = 1;  // image row 4
  map[6 * 56 + 20] = 1;  // image row 52
  map[6 * 56 + 55] = 1;  // edge column: not counted
  mx4148_gesture_compute_centroid(map.data(), &r, &c);
  EXPECT_EQ(r, 28);
  EXPECT_EQ(c, 15);
}

// ---- the direction rules ----

struct track {
  std::vector<mx4148_nav_record_t> rec;
  explicit track(int32_t r0, int32_t c0, int32_t t0) : rec(3, mx4148_nav_record_t{r0, c0, t0}) {}
  track& then(int32_t r, int32_t c, int32_t t, int times = 1) {
    for (int i = 0; i < times; ++i) rec.push_back({r, c, t});
    return *this;
  }
  // The lift-off frame ends the track.
  uint8_t direction() {
    rec.push_back({0, 0, 0});
    return mx4148_GestureDirection(rec.data(), static_cast<uint16_t>(rec.size() - 1));
  }
};

TEST(Mx4148GestureDirection, RulesOnTracks) {
  // Across the sensor to the left, the touch count falling over the last six
  // frames: left. Only four falling frames at the end: a tap.
  EXPECT_EQ(track(28, 36, 251).then(28, 28, 378, 15).then(28, 24, 300).then(28, 21, 250).then(28, 19, 200)
                .then(28, 18, 150).then(28, 16, 120).direction(),
            YK_GESTURE_LEFT);
  EXPECT_EQ(track(28, 36, 251).then(28, 28, 378, 15).then(28, 22, 379).then(28, 19, 250).then(28, 17, 200)
                .then(28, 16, 150).direction(),
            YK_GESTURE_CLICK);
  EXPECT_EQ(track(28, 20, 251).then(28, 28, 378, 15).then(28, 36, 300).then(28, 40, 150).direction(), YK_GESTURE_RIGHT);
  // Rows: a rising row is 4, a falling (or level) one 8.
  EXPECT_EQ(track(16, 28, 251).then(28, 28, 378, 15).then(40, 28, 300).then(44, 29, 150).direction(), YK_GESTURE_UP);
  EXPECT_EQ(track(44, 28, 251).then(28, 28, 378, 15).then(16, 28, 300).then(12, 27, 150).direction(), YK_GESTURE_DOWN);
  // Falling rows with a sideways part weigh a third less: -15 against 12 is right.
  EXPECT_EQ(track(40, 20, 251).then(28, 28, 378, 15).then(25, 32, 300).direction(), YK_GESTURE_RIGHT);
  EXPECT_EQ(track(40, 26, 251).then(28, 28, 378, 15).then(25, 32, 300).direction(), YK_GESTURE_DOWN);
  // Taps: never fully covered, too short, or too little movement.
  EXPECT_EQ(track(28, 36, 251).then(28, 28, 340, 15).then(28, 10, 300).direction(), YK_GESTURE_CLICK);
  EXPECT_EQ(track(28, 36, 378).then(28, 28, 378, 4).then(28, 10, 300).direction(), YK_GESTURE_CLICK);
  EXPECT_EQ(track(28, 30, 251).then(28, 28, 378, 15).then(21, 23, 300).direction(), YK_GESTURE_CLICK);
  // The end frame is the one before the first light frame, whatever follows.
  EXPECT_EQ(track(28, 20, 251).then(28, 28, 378, 15).then(28, 40, 200).then(28, 36, 80).then(28, 10, 300).direction(),
            YK_GESTURE_RIGHT);
}

// ---- whole gestures on the simulated chip ----

// The stock part: the finger-detect DAC and the image DAC lie apart, and the
// navigation frames taken in finger-detect mode still meet the navigation
// base that comes from the image base.
class Mx4148Gestures : public Mx4148Sim {
 protected:
  void SetUp() override {
    Mx4148Sim::SetUp();
    bring_up();
    ASSERT_NE(REG4148.fdt_dac, REG4148.S_DAC_Auto);
    ASSERT_EQ(mx4148_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  }
  void swipe(float dx0, float dy0, float dx1, float dy1, uint32_t frames) {
    ASSERT_EQ(chip_->place(sim_swipe(dx0, dy0, dx1, dy1, frames)), 0);
  }
  std::vector<int> events_until(int want, int n = 8) {
    return sim_events_until(*chip_, [this] { return event(); }, want, n);
  }
};

TEST_F(Mx4148Gestures, SwipesWithEveryFinger) {
  // The rules call a rising row up.
  sim_swipe_cases(*chip_,
                  {{"to the left", false, true, YK_GESTURE_LEFT},
                   {"to the right", false, false, YK_GESTURE_RIGHT},
                   {"towards row 0", true, true, YK_GESTURE_DOWN},
                   {"away from row 0", true, false, YK_GESTURE_UP}},
                  [this] { return event(); }, mx4148_query_gesture_status, [] {
                    EXPECT_EQ(REG4148.fdt_direction, 1);  // armed for the next touch
                    EXPECT_EQ(mx4148_device_mode, YK_DEVICE_MODE_GESTURE);
                  });
}

TEST_F(Mx4148Gestures, AShortTouchIsATap) {
  swipe(0, 0, 0, 0, 8);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_TOUCH).back(), YK_EVENT_STAT_GESTURE_TOUCH);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_READY).back(), YK_EVENT_STAT_GESTURE_READY);
  EXPECT_EQ(mx4148_query_gesture_status(), YK_GESTURE_CLICK);
  EXPECT_EQ(REG4148.fdt_direction, 0);  // armed for the finger leaving
  // The finger is gone by now: the gesture leaves, armed for the next one.
  EXPECT_EQ(events_until(YK_EVENT_STAT_GESTURE_LEAVE).back(), YK_EVENT_STAT_GESTURE_LEAVE);
  EXPECT_EQ(REG4148.fdt_direction, 1);
}

TEST_F(Mx4148Gestures, AFingerThatStaysIsALongPress) {
  swipe(0, 0, 0, 0, 1000);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_TOUCH).back(), YK_EVENT_STAT_GESTURE_TOUCH);
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_READY).back(), YK_EVENT_STAT_GESTURE_READY);
  EXPECT_EQ(mx4148_query_gesture_status(), YK_GESTURE_LONG);
  EXPECT_EQ(mx4148_nav_frame_count, MX4148_NAV_MAX_FRAMES - 1);
}

TEST_F(Mx4148Gestures, ASecondTouchRightAfterATapIsADoubleTap) {
  place();
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_TOUCH).back(), YK_EVENT_STAT_GESTURE_TOUCH);
  EXPECT_EQ(mx4148_nav_records[0].T, mx4148_nav_records[2].T);
  EXPECT_GT(mx4148_nav_records[0].T, 340);
  // Lifted now, down again 25 ms later, while the tap's checks still run.
  chipsim::touch_request t;
  t.seed = 7;
  t.track = {{0, 0, 0, 1, false}, {25, 0, 0, 1, true}};
  ASSERT_EQ(chip_->place(t), 0);
  ASSERT_EQ(event(), YK_EVENT_STAT_GESTURE_READY);
  EXPECT_EQ(mx4148_query_gesture_status(), YK_GESTURE_DOUBLE);
  // Without the second touch the tap stays a tap.
  chip_->lift();
  wait_ms(100);
  event();
  place();
  ASSERT_EQ(events_until(YK_EVENT_STAT_GESTURE_TOUCH).back(), YK_EVENT_STAT_GESTURE_TOUCH);
  chip_->lift();
  ASSERT_EQ(event(), YK_EVENT_STAT_GESTURE_READY);
  EXPECT_EQ(mx4148_query_gesture_status(), YK_GESTURE_CLICK);
}

}  // namespace

// Gestures of the sx41xx driver on scripted finger tracks of the simulated
// chip: the whole event road (touch -> gesture enter -> gesture ready ->
// gesture leave) with swipes, taps and a long press, and the direction
// rules on hand-made tracks.
#include "support/sim_gestures.h"
#include "sx41xx_rig.h"

namespace {

class Sx41xxGesture : public Sx41xxRig {
 protected:
  void bring_up_for_gestures(const std::string& name) {
    g_config.navigation_mode = 1;
    bring_up_ok(name);
    ASSERT_EQ(sx41xx_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  }
  // A finger moving from (x0, y0) to (x1, y1) over frames navigation frames,
  // then lifted.
  static chipsim::touch_request swipe(float x0, float y0, float x1, float y1, uint32_t frames, float pressure = 1.0f) {
    chipsim::touch_request t = finger(11);
    t.dx = x0;
    t.dy = y0;
    t.pressure = pressure;
    t.track_by_frames = true;
    t.track = {{frames, x1, y1, pressure, true}, {frames + 1, x1, y1, pressure, false}};
    return t;
  }
  // The whole road of one gesture; returns the gesture code, or -1 when the
  // touch did not start a gesture.
  int run(const chipsim::touch_request& t) {
    EXPECT_EQ(chip->place(t), 0);
    wait_flags(chipsim::INT_FDT_DOWN);
    const yk_event_stat enter = sx41xx_query_event_status();
    if (enter != YK_EVENT_STAT_GESTURE_TOUCH) {
      EXPECT_EQ(enter, YK_EVENT_STAT_UNKNOWN);
      return -1;
    }
    EXPECT_NE(chip->flags() & chipsim::INT_DATA, 0);  // the navigation frames latch data
    EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_GESTURE_READY);
    const int code = sx41xx_query_gesture_status();
    EXPECT_EQ(code, sx41xx_gesture_result);
    // Armed for the leave, which comes at once from a lifted finger.
    chip->lift();
    wait_flags(chipsim::INT_FDT_UP);
    EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_GESTURE_LEAVE);
    EXPECT_TRUE(chip->query().fdt_down);
    return code;
  }
  // Every case with every finger (or only the procedural one) on a freshly
  // brought-up part.
  void swipes(const char* profile, const std::vector<sim_swipe_case>& cases, bool every_finger = true) {
    SCOPED_TRACE(profile);
    fresh();
    bring_up_for_gestures(profile);
    std::vector<chipsim::finger_source_kind> fingers{chipsim::finger_source_kind::procedural};
    if (every_finger) fingers.push_back(chipsim::finger_source_kind::generator);
    sim_swipe_cases(*chip, cases, [] { return static_cast<int>(sx41xx_query_event_status()); },
                    sx41xx_query_gesture_status, [this] { EXPECT_TRUE(chip->query().fdt_down); }, fingers);
  }
};

// Rows grow downwards on the sensor; the detectors call a rising row "up".
// The generated print on one part of each size (a print costs a master).
TEST_F(Sx41xxGesture, SwipesAlongTheLongSensor) {
  for (const char* profile : {"sx4164", "sx4164-36x176", "sx4172", "sx4180"}) {
    const bool every_finger = std::string(profile) == "sx4172" || std::string(profile) == "sx4180";
    swipes(profile, {{"away from row 0", true, false, YK_GESTURE_UP}, {"towards row 0", true, true, YK_GESTURE_DOWN}},
           every_finger);
  }
}

// The square sensors see all four directions. The 0x4156 frames (56 x 7:
// 378 countable pixels) need a frame over 300 touches, which only the
// frames with most of the pad covered and a bare part leading the frame
// reach, so its swipes must be slow enough not to step over them; these are.
TEST_F(Sx41xxGesture, SwipesOnTheSquareSensors) {
  for (const char* profile : {"sx4133", "sx4156"}) {
    swipes(profile, {{"to the right", false, false, YK_GESTURE_RIGHT},
                     {"to the left", false, true, YK_GESTURE_LEFT},
                     {"away from row 0", true, false, YK_GESTURE_UP},
                     {"towards row 0", true, true, YK_GESTURE_DOWN}});
  }
}

TEST_F(Sx41xxGesture, TapAndLongPressOnTheLongSensor) {
  bring_up_for_gestures("sx4164");
  EXPECT_EQ(run(swipe(0, 0, 0, 4, 20)), YK_GESTURE_CLICK);
  // Held past the frame limit (a finger that stays put in time).
  sx41xx_config_device_mode(YK_DEVICE_MODE_GESTURE);
  EXPECT_EQ(run(finger(3)), YK_GESTURE_LONG);
  EXPECT_EQ(sx41xx_gesture.frame_count, 249);
}

TEST_F(Sx41xxGesture, TooLittleCoverStartsNoGesture) {
  bring_up_for_gestures("sx4164");
  // Only the end rows covered: finger down, but the first frame covers less
  // than a fifth of the navigation pixels.
  EXPECT_EQ(run(swipe(0, -225, 0, -225, 20)), -1);
  EXPECT_TRUE(chip->query().fdt_down);  // armed for the next touch
}

TEST_F(Sx41xxGesture, GesturesNeedTheNavigationBuffers) {
  bring_up_ok("sx4156");  // navigation_mode 0
  sx41xx_config_device_mode(YK_DEVICE_MODE_GESTURE);
  log_capture& log = logs();
  EXPECT_EQ(sx41xx_gesture_start(), -1);
  EXPECT_TRUE(log.has("navgation base or raw is null(or both)"));
  // The touch in gesture mode re-arms instead of reporting.
  EXPECT_EQ(run(finger()), -1);
}

// ---- direction rules of the 0x4164 swipe detector on hand-made tracks ----

class Sx41xxSwipeRules : public Sx41xxRig {
 protected:
  void SetUp() override {
    Sx41xxRig::SetUp();
    g_config.navigation_mode = 1;
    start("sx4164");
    ASSERT_EQ(bring_up(), 0);
  }
  // n frames whose row goes linearly from r0 to r1 with full touch counts,
  // then a lifted frame n.
  void track(int n, int r0, int r1) {
    for (int k = 0; k < n; ++k) {
      sx41xx_gesture.records[k] = {static_cast<uint16_t>(r0 + (r1 - r0) * k / (n - 1)), 20, 800};
    }
    sx41xx_gesture.records[n] = {0, 0, 0};
    sx41xx_gesture.frame_count = static_cast<uint16_t>(n);
  }
};

TEST_F(Sx41xxSwipeRules, DistanceDecides) {
  struct row {
    int n, r0, r1;
    int code;
  };
  // The final end frame walks on while the row keeps its sense, so the
  // whole track counts: disY = r1 - r0.
  for (const row& w : {row{20, 100, 40, YK_GESTURE_DOWN}, row{20, 40, 100, YK_GESTURE_UP},
                       row{20, 100, 70, YK_GESTURE_CLICK}, row{20, 100, 51, YK_GESTURE_CLICK},
                       // Exactly 50 on a short track: below rows / 3 - 11 = 54, a tap.
                       row{20, 100, 50, YK_GESTURE_CLICK},
                       // Exactly 50 on a long track: at least rows / 5 - 4 = 35, a swipe.
                       row{60, 100, 50, YK_GESTURE_DOWN}, row{60, 50, 100, YK_GESTURE_UP},
                       row{245, 100, 40, YK_GESTURE_LONG}}) {
    SCOPED_TRACE(testing::Message() << w.n << " " << w.r0 << "->" << w.r1);
    track(w.n, w.r0, w.r1);
    EXPECT_EQ(sx41xx_gesture_direction(), w.code);
  }
}

TEST_F(Sx41xxSwipeRules, ATapWithTheFingerBackIsADoubleTap) {
  track(20, 100, 80);
  const int64_t before = chip->query().now_ns;
  EXPECT_EQ(sx41xx_gesture_direction(), YK_GESTURE_CLICK);
  EXPECT_GE(chip->query().now_ns - before, 5 * 30 * 1000000LL);  // five checks 30 ms apart
  ASSERT_EQ(chip->place(finger()), 0);
  EXPECT_EQ(sx41xx_gesture_direction(), YK_GESTURE_DOUBLE);
}

}  // namespace

// The automatic match level: counters, level moves inside the window, the
// recall switch and the two info records.
#include "alg_kit.h"

namespace {

using algtest::alg_test;

// Starts each test from a known window: base levels 15 and 16, high levels 21 and 22, a low verify
// level of 12 and empty runs. The base fixture saves the globals first and restores them
// afterwards.
class auto_level_test : public alg_test {
 protected:
  void SetUp() override {
    alg_test::SetUp();
    gSensorInfor.adjustMatchEn = 1;
    gSensorInfor.algoMode = 1;
    // The base levels come from these two calls, not from the window fields assigned below; the
    // tests expect a return to 15 and 16.
    SxSetAlgFarLevel(15);
    SxSetUpdateTemplateFarLevel(16);
    ST_AutoMatchLevelInfor& w = gAutoMatchLevelInfor;
    // Outside mode 4 a threshold is passed, not reached: with 6 here, the seventh failure or
    // success in a row moves the levels.
    w.failThreshold = 6;
    w.successThreshold = 6;
    w.continueFailMatchNum = w.continueSucessMatchNum = w.continueSucessUpdateNum = 0;
    // A low level apart from the base so that its move shows.
    w.lowVerifyLevel = 12;
    w.highVerifyLevel = 21;
    w.highUpdateLevel = 22;
  }
  static ST_AutoMatchLevelInfor& w() { return gAutoMatchLevelInfor; }
  // The levels and the switch as one comparable value.
  struct levels {
    int verify, update, recall;
    // The defaulted comparison covers all three members, so one EXPECT_EQ checks both levels and
    // the switch together.
    bool operator==(const levels&) const = default;
  };
  static levels now() { return {gSensorInfor.algVerifyFarLevel, gSensorInfor.updateFarLevel, w().recallEn}; }
};

// These repeat the numbers given in SetUp and must change along with them.
constexpr int kBaseV = 15, kBaseU = 16, kLowV = 12, kHighV = 21, kHighU = 22;

TEST_F(auto_level_test, switched_off_changes_nothing_and_logs_nothing) {
  gSensorInfor.adjustMatchEn = 0;
  // Puts the failure run at its threshold, so the first call would already move the levels if the
  // switch were ignored.
  w().continueFailMatchNum = 6;
  w().continueSucessUpdateNum = 4;
  const ST_AutoMatchLevelInfor before = w();
  primkit::lib_log_capture cap(1);
  for (int i = 0; i < 10; ++i) SxUpdateAutoMatchLevel(-1, 0);
  SxUpdateAutoMatchLevel(0, 30);
  SxSetRecallEn(0);
  EXPECT_EQ(std::memcmp(&before, &w(), sizeof before), 0);
  // SetUp leaves recallEn alone; the 1 expected here is the value it starts with, which
  // SxSetRecallEn(0) must not change.
  EXPECT_EQ(now(), (levels{kBaseV, kBaseU, 1}));
  EXPECT_TRUE(cap.texts().empty());
}

TEST_F(auto_level_test, low_score_failure_run_outside_mode_4) {
  // Failure k of the run: counter after it, and the levels.
  struct step {
    int count;
    levels after;
  };
  // The count of 6 only equals the threshold and moves nothing. The seventh failure goes to the
  // high levels and turns recall off, and the counter then stays at 7 however long the run lasts.
  const step steps[] = {
      {1, {kBaseV, kBaseU, 1}}, {2, {kBaseV, kBaseU, 1}}, {3, {kBaseV, kBaseU, 1}}, {4, {kBaseV, kBaseU, 1}},
      {5, {kBaseV, kBaseU, 1}}, {6, {kBaseV, kBaseU, 1}}, {7, {kHighV, kHighU, 0}}, {7, {kHighV, kHighU, 0}},
      {7, {kHighV, kHighU, 0}},
  };
  // Both success counters start above zero so that clearing them can be seen.
  w().continueSucessMatchNum = 3;
  w().continueSucessUpdateNum = 2;
  int k = 0;
  for (const step& s : steps) {
    ++k;
    // A new capture for each step, so the texts belong to this one call.
    primkit::lib_log_capture cap(1);
    // 6 is the highest score that still counts as low in mode 1; with 7 the run would be broken
    // off.
    SxUpdateAutoMatchLevel(-2, 6);
    EXPECT_EQ(w().continueFailMatchNum, s.count) << "failure " << k;
    EXPECT_EQ(now(), s.after) << "failure " << k;
    EXPECT_EQ(w().continueSucessUpdateNum, 0);
    const auto texts = cap.texts();
    // The first failure and the ones beyond the threshold write nothing.
    if (k == 1 || k >= 8) {
      EXPECT_TRUE(texts.empty()) << "failure " << k;
    } else {
      // From the second failure up to the seventh, a call writes one record with the counters and
      // one with the levels.
      ASSERT_EQ(texts.size(), 2u) << "failure " << k;
      char want[160];
      std::snprintf(want, sizeof want,
                    "SxUpdateAutoMatchLevel...continueSucessMatchNum= %d, continueFailMatchNum = %d, recallEn = %d",
                    0, s.count, s.after.recall);
      EXPECT_NE(texts[0].find(want), std::string::npos) << texts[0];
      std::snprintf(want, sizeof want, "SxUpdateAutoMatchLevel...algVerifyFarLevel = %d, updateFarLevel = %d",
                    s.after.verify, s.after.update);
      EXPECT_NE(texts[1].find(want), std::string::npos) << texts[1];
    }
  }
  // The first failure of the run cleared the success run.
  EXPECT_EQ(w().continueSucessMatchNum, 0);
}

TEST_F(auto_level_test, failure_score_limit_per_mode_and_sensor) {
  struct row {
    uint8_t mode;
    uint32_t sensor;
    uint16_t score;
    bool low;
  };
  // The limit for a low score is 6, raised to 10 when mode 4 meets sensor 10. Mode 2 with that
  // sensor keeps 6, so a score of 10 there is already high.
  const row rows[] = {
      {1, 8, 6, true},  {1, 8, 7, false},  {1, 10, 7, false}, {4, 8, 6, true},
      {4, 8, 7, false}, {4, 10, 10, true}, {4, 10, 11, false}, {2, 10, 10, false},
  };
  // Put back on the last line of the test. The loop uses EXPECT checks only, so a failing row
  // cannot return before that.
  const uint16_t savedType = SxSensorTypeGet();
  for (const row& r : rows) {
    gSensorInfor.algoMode = r.mode;
    SxSensorTypeSet(r.sensor);
    // Starting at 3 avoids the first-failure case, which would clear the success run. A low score
    // then gives 4 and a high one 0.
    w().continueFailMatchNum = 3;
    w().continueSucessMatchNum = 5;
    w().continueSucessUpdateNum = 9;
    // The update level and recall are moved off their base values so that the return to them is
    // visible.
    gSensorInfor.updateFarLevel = kHighU;
    w().recallEn = 0;
    SxUpdateAutoMatchLevel(1, r.score);
    EXPECT_EQ(w().continueSucessUpdateNum, 0);
    if (r.low) {
      EXPECT_EQ(w().continueFailMatchNum, 4) << int(r.mode) << "/" << r.sensor << "/" << r.score;
    } else {
      // A high-score failure: back to base with recall on; the success run stays.
      EXPECT_EQ(w().continueFailMatchNum, 0) << int(r.mode) << "/" << r.sensor << "/" << r.score;
      EXPECT_EQ(w().continueSucessMatchNum, 5);
      EXPECT_EQ(now(), (levels{kBaseV, kBaseU, 1}));
    }
  }
  SxSensorTypeSet(savedType);
}

TEST_F(auto_level_test, first_failure_after_successes_resets_only_the_verify_level) {
  w().continueSucessMatchNum = 7;
  gSensorInfor.algVerifyFarLevel = kLowV;
  gSensorInfor.updateFarLevel = kHighU;
  w().recallEn = 0;
  primkit::lib_log_capture cap(1);
  // The failure counter goes from 0 to 1, which marks the start of a run: the verify level returns
  // from 12 to 15, while update level 22 and recall 0 stay.
  SxUpdateAutoMatchLevel(-1, 2);
  EXPECT_EQ(w().continueFailMatchNum, 1);
  EXPECT_EQ(w().continueSucessMatchNum, 0);
  EXPECT_EQ(now(), (levels{kBaseV, kHighU, 0}));
  EXPECT_TRUE(cap.texts().empty());
}

TEST_F(auto_level_test, success_run) {
  // First success after a low-score run: base levels, recall on, no record.
  SxUpdateAutoMatchLevel(-1, 0);
  // With the call above this makes seven failures, one more than the threshold, so the high levels
  // are reached.
  for (int i = 0; i < 6; ++i) SxUpdateAutoMatchLevel(-1, 0);
  ASSERT_EQ(now(), (levels{kHighV, kHighU, 0}));
  {
    primkit::lib_log_capture cap(1);
    SxUpdateAutoMatchLevel(0, 40);
    EXPECT_TRUE(cap.texts().empty());
  }
  EXPECT_EQ(w().continueFailMatchNum, 0);
  EXPECT_EQ(w().continueSucessMatchNum, 1);
  EXPECT_EQ(now(), (levels{kBaseV, kBaseU, 1}));
  // Successes 2..6 count; the seventh sets the low verify level only.
  gSensorInfor.updateFarLevel = kHighU;
  // Set by hand, like the update level, so that a later success which still restored the base
  // would be noticed.
  w().recallEn = 0;
  for (int s = 2; s <= 6; ++s) {
    SxUpdateAutoMatchLevel(0, 40);
    EXPECT_EQ(w().continueSucessMatchNum, s);
    EXPECT_EQ(now(), (levels{kBaseV, kHighU, 0}));
  }
  {
    // The seventh success passes the threshold of 6, lowers the verify level to 12 and writes the
    // two records.
    primkit::lib_log_capture cap(1);
    SxUpdateAutoMatchLevel(0, 40);
    EXPECT_EQ(cap.texts().size(), 2u);
  }
  EXPECT_EQ(w().continueSucessMatchNum, 7);
  EXPECT_EQ(now(), (levels{kLowV, kHighU, 0}));
  // Beyond: nothing, not even a record.
  primkit::lib_log_capture cap(1);
  SxUpdateAutoMatchLevel(0, 40);
  EXPECT_EQ(w().continueSucessMatchNum, 7);
  EXPECT_TRUE(cap.texts().empty());
}

TEST_F(auto_level_test, mode_4_moves_in_steps) {
  gSensorInfor.algoMode = 4;
  SxUpdateAutoMatchLevel(-1, 0);  // counter 1
  // Mode 4 uses fixed steps instead of failThreshold: the update level rises at 5 failures, recall
  // goes off at 10 and the verify level rises at 20, where the counter stops. At n = 12, for
  // example, the levels are 15 and 22 with recall 0.
  for (int n = 2; n <= 24; ++n) {
    primkit::lib_log_capture cap(1);
    SxUpdateAutoMatchLevel(-1, 3);
    EXPECT_EQ(w().continueFailMatchNum, n < 20 ? n : 20) << n;
    const levels want{n >= 20 ? kHighV : kBaseV, n >= 5 ? kHighU : kBaseU, n >= 10 ? 0 : 1};
    EXPECT_EQ(now(), want) << n;
    // Unlike the other modes, the calls past the last step still write both records.
    EXPECT_EQ(cap.texts().size(), 2u) << n;
  }
  // Beyond 20 every failure sets all three again.
  gSensorInfor.algVerifyFarLevel = kBaseV;
  gSensorInfor.updateFarLevel = kBaseU;
  w().recallEn = 1;
  SxUpdateAutoMatchLevel(-1, 3);
  EXPECT_EQ(now(), (levels{kHighV, kHighU, 0}));
  EXPECT_EQ(w().continueFailMatchNum, 20);
}

TEST_F(auto_level_test, set_recall_raises_the_verify_level) {
  SxSetRecallEn(0);
  EXPECT_EQ(now(), (levels{kHighV, kBaseU, 0}));
  gSensorInfor.algVerifyFarLevel = kBaseV;
  // Switching recall on raises the verify level as well, from 15 to 21; the update level is not
  // touched in either direction.
  SxSetRecallEn(1);
  EXPECT_EQ(now(), (levels{kHighV, kBaseU, 1}));
  // Recall stays off until a high-score failure or a first success.
  SxSetRecallEn(0);
  // With two successes counted, the next is the third and not a first one, so it leaves recall
  // off.
  w().continueSucessMatchNum = 2;
  SxUpdateAutoMatchLevel(0, 40);
  EXPECT_EQ(w().recallEn, 0);
  // 7 is just above the mode 1 limit of 6, so this failure counts as high-score and turns recall
  // back on.
  SxUpdateAutoMatchLevel(-1, 7);
  EXPECT_EQ(w().recallEn, 1);
}

}  // namespace

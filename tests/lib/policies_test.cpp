// The optimise-identify policies: the levels, each policy's rule on the
// history as it stood, and the history updates that follow the decision.
#include <array>
#include <cstring>

#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg/alg_state.h"
#include "lib_kit.h"

namespace {

using row = std::array<int32_t, 5>;

// The histories, success counters and settings are globals that outlive a test, so the fixture
// resets them on the way in and on the way out. The far level is saved as well, because the policy
// 6 tests overwrite it in the shared sensor record.
class policies : public libkit::lib_test {
 protected:
  void SetUp() override {
    lib_test::SetUp();
    clear();
    saved_far_level_ = gSensorInfor.algVerifyFarLevel;
  }
  void TearDown() override {
    clear();
    gSensorInfor.algVerifyFarLevel = saved_far_level_;
    lib_test::TearDown();
  }
  // Zeroes all three score stores and sets level 0 with score threshold 5 and quality ceiling 70.
  // Tests that call a policy function directly rely on these two thresholds without setting them.
  static void clear() {
    std::memset(g_fingerScoreHistory, 0, sizeof g_fingerScoreHistory);
    std::memset(g_scoreHistory, 0, sizeof g_scoreHistory);
    std::memset(successMachTimes, 0, sizeof successMachTimes);
    zarvo_SetOptimizeIdentifyLevel(0, 5, 70);
  }
  // Copies the row out so that one comparison covers all five entries. Entry 0 is the newest score
  // and entry 4 the oldest.
  static row finger_row(int f) {
    row r;
    std::memcpy(r.data(), g_fingerScoreHistory[f], sizeof r);
    return r;
  }
  static row shared() {
    row r;
    std::memcpy(r.data(), g_scoreHistory, sizeof r);
    return r;
  }
  static void set_row(int f, row r) { std::memcpy(g_fingerScoreHistory[f], r.data(), sizeof r); }
  static void set_shared(row r) { std::memcpy(g_scoreHistory, r.data(), sizeof r); }
  // Only the quality varies between tests; the other three fields stay fixed, so they cannot
  // explain a difference in outcome.
  static ST_FpSensorImageInfo q(uint8_t quality) { return {quality, 50, 50, 255}; }

  uint8_t saved_far_level_ = 0;
};

TEST_F(policies, level_zero_and_levels_above_seven_refuse_and_change_nothing) {
  // Three positive entries here and a shared mean of 9 would satisfy the history rules, so the
  // refusals below come from the level alone.
  set_row(1, {5, 0, 7, 9, 0});
  set_shared({9, 9, 9, 9, 9});
  for (uint32_t level : {0u, 8u, 255u}) {
    zarvo_SetOptimizeIdentifyLevel(level, 5, 70);
    // 200 is neither the finger passed in nor a usual "no finger" value, so any write to the
    // output shows.
    uint8_t out = 200;
    const auto info = q(10);
    EXPECT_EQ(zarvo_OptimizeIdentify(40, 1, &info, &out), -1) << level;
    EXPECT_EQ(out, 200);
  }
  EXPECT_EQ(finger_row(1), (row{5, 0, 7, 9, 0}));
  EXPECT_EQ(shared(), (row{9, 9, 9, 9, 9}));
}

TEST_F(policies, the_setter_stores_its_three_bytes_unchecked) {
  // Each argument keeps its low byte only: 0x1FF becomes 0xFF, 0x102 becomes 2 and 0x203 becomes
  // 3. No range check happens here; a level such as 255 is refused later, by the identify call.
  zarvo_SetOptimizeIdentifyLevel(0x1FF, 0x102, 0x203);
  EXPECT_EQ(g_optimizeIdentifyLevel, 0xFF);
  EXPECT_EQ(g_optimizeScoreThr, 2);
  EXPECT_EQ(g_optimizeQualityThr, 3);
}

// Policy 0 (level 1): three positive entries of the finger's row.
TEST_F(policies, policy0_decides_on_the_finger_row_then_shifts_it) {
  // The bounds are tight: a score of 4 passes and 3 does not, a quality of 69 passes and 70 does
  // not. The ceiling itself is therefore already too good for this rule.
  struct {
    uint32_t score;
    uint8_t quality;
    int expect;
  } cases[] = {{4, 69, 0}, {4, 70, -1}, {3, 69, -1}, {0, 10, -1}};
  for (const auto& c : cases) {
    // Every call shifts the history, so each case must start from a fresh one.
    clear();
    zarvo_SetOptimizeIdentifyLevel(1, 5, 70);
    set_row(2, {5, 0, 7, 9, 0});
    set_row(0, {1, 1, 1, 1, 1});
    uint8_t out = 255;
    const auto info = q(c.quality);
    EXPECT_EQ(zarvo_OptimizeIdentify(c.score, 2, &info, &out), c.expect) << c.score << "/" << int(c.quality);
    EXPECT_EQ(out, c.expect == 0 ? 2 : 255);
    // The score is recorded whether or not it was accepted: 4 at quality 70 is refused, yet it
    // still enters at the front and pushes out the oldest entry.
    if (c.score != 0) {
      EXPECT_EQ(finger_row(2), (row{static_cast<int32_t>(c.score), 5, 0, 7, 9}));
      EXPECT_EQ(finger_row(0), (row{1, 1, 1, 1, 1})) << "other rows stay";
    } else {
      // A zero score reaches the rows of all fingers, not just the one named. Row 0 holds equal
      // ones, so a shift cannot be told from an overwrite here; the next test uses distinct
      // entries for that.
      EXPECT_EQ(finger_row(2), (row{0, 5, 0, 7, 9}));
      EXPECT_EQ(finger_row(0), (row{0, 1, 1, 1, 1})) << "a zero score clears every newest entry";
    }
  }
}

TEST_F(policies, policy0_with_no_finger_moves_every_row) {
  // Distinct entries make the shift visible: row 2 goes from {3, 2, 3, 4, 5} to {0, 3, 2, 3, 4}.
  for (int f = 0; f < 5; ++f) set_row(f, {f + 1, 2, 3, 4, 5});
  uint8_t out = 7;
  const auto info = q(10);
  // Called directly, since the level is still 0 and the dispatching entry would refuse before
  // reaching the policy.
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel0(0, 255, &info, &out), -1);
  for (int f = 0; f < 5; ++f) EXPECT_EQ(finger_row(f), (row{0, f + 1, 2, 3, 4})) << f;
  EXPECT_EQ(out, 7);
}

// Policy 1 (level 2): the same rule on the shared history, which takes
// every score, a zero too.
TEST_F(policies, policy1_uses_the_shared_history) {
  // Three positive entries, while finger 3's own row is empty, so the acceptance can only rest on
  // the shared history.
  set_shared({3, 0, 2, 0, 1});
  uint8_t out = 255;
  const auto info = q(20);
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel1(4, 3, &info, &out), 0);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(shared(), (row{4, 3, 0, 2, 0}));
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel1(0, 255, &info, &out), -1);
  EXPECT_EQ(shared(), (row{0, 4, 3, 0, 2}));
  EXPECT_EQ(finger_row(3), (row{})) << "the rows are not policy 1's";
}

// Policy 2 (level 3): the truncated mean of the shared history.
TEST_F(policies, policy2_mean_against_the_score_threshold) {
  // The sum is always divided by five, empty entries included, and a mean equal to the threshold
  // passes. The last case needs a signed comparison: -7 / 5 truncates to -1, which as an unsigned
  // number would pass.
  struct {
    row history;
    uint8_t thr;
    int expect;
  } cases[] = {
      {{9, 9, 9, 0, 0}, 5, 0},   // 27 / 5 = 5
      {{9, 9, 9, 0, 0}, 6, -1},
      {{9, 9, 6, 0, 0}, 5, -1},  // 24 / 5 = 4
      {{-7, 0, 0, 0, 0}, 0, -1}, // -1 is below 0
  };
  for (const auto& c : cases) {
    set_shared(c.history);
    zarvo_SetOptimizeIdentifyLevel(3, c.thr, 70);
    uint8_t out = 255;
    const auto info = q(50);
    EXPECT_EQ(zarvo_OptimizeIdentify(4, 1, &info, &out), c.expect) << int(c.thr);
    // Refused scores enter the shared history too.
    EXPECT_EQ(shared()[0], 4);
  }
  // No score floor of zero: a low-quality score of 3 is refused.
  set_shared({9, 9, 9, 9, 9});
  uint8_t out = 255;
  const auto info = q(50);
  // The threshold is still 0 from the last case and the mean is 9, so only the score can cause
  // this refusal. The floor of 4 does not follow the threshold.
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel2(3, 1, &info, &out), -1);
}

TEST_F(policies, policy3_mean_of_the_finger_row) {
  set_row(4, {6, 6, 6, 6, 1});  // 25 / 5 = 5
  uint8_t out = 255;
  const auto info = q(10);
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel3(9, 4, &info, &out), 0);
  EXPECT_EQ(out, 4);
  EXPECT_EQ(finger_row(4), (row{9, 6, 6, 6, 6}));
  EXPECT_EQ(shared(), (row{}));
}

// Policies 4 and 5 split by quality; the other rule runs with ceiling 100.
TEST_F(policies, policy4_lifts_the_ceiling_for_the_shared_rule_only_for_the_call) {
  zarvo_SetOptimizeIdentifyLevel(5, 5, 70);
  set_shared({9, 9, 9, 0, 0});
  // The mean of this row is 15 / 5 = 3, below the threshold of 5, but it has three positive
  // entries. The low-quality call below thus passes by the counting rule, not by the mean.
  set_row(1, {5, 5, 5, 0, 0});
  uint8_t out = 255;
  // Quality 80 is above the stored ceiling of 70, so the shared rule would refuse it without the
  // lift. The stored value must read 70 again afterwards, or later calls would accept images they
  // should refuse.
  auto good = q(80);
  EXPECT_EQ(zarvo_OptimizeIdentify(4, 1, &good, &out), 0);
  EXPECT_EQ(g_optimizeQualityThr, 70);
  EXPECT_EQ(shared(), (row{4, 9, 9, 9, 0})) << "the shared history fed";
  EXPECT_EQ(finger_row(1), (row{5, 5, 5, 0, 0})) << "the rows untouched";
  // A low-quality image takes the per-finger rule.
  out = 255;
  auto low = q(20);
  EXPECT_EQ(zarvo_OptimizeIdentify(4, 1, &low, &out), 0);
  EXPECT_EQ(finger_row(1), (row{4, 5, 5, 5, 0}));
  EXPECT_EQ(shared(), (row{4, 9, 9, 9, 0}));
}

TEST_F(policies, policy5_is_the_reverse_split) {
  zarvo_SetOptimizeIdentifyLevel(6, 5, 70);
  set_row(2, {9, 9, 9, 0, 0});
  uint8_t out = 255;
  // A good image goes to the finger's row here, and 99 still lies below the lifted ceiling of 100.
  auto good = q(99);
  EXPECT_EQ(zarvo_OptimizeIdentify(5, 2, &good, &out), 0);
  EXPECT_EQ(finger_row(2), (row{5, 9, 9, 9, 0}));
  EXPECT_EQ(g_optimizeQualityThr, 70);
  // The low-quality image is judged on the shared history, which the first call left empty. It is
  // refused, but its score is recorded.
  auto low = q(1);
  EXPECT_EQ(zarvo_OptimizeIdentify(5, 2, &low, &out), -1) << "shared history all zero";
  EXPECT_EQ(shared(), (row{5, 0, 0, 0, 0}));
}

// Policy 6 (level 7): nonzero score at least the far-level threshold - 1.
TEST_F(policies, policy6_accepts_from_threshold_minus_one) {
  // The bound is the table value minus one in unsigned arithmetic: 7 gives 6, while 0 wraps to
  // 0xFFFFFFFF and lets only that score through. A value of 1 gives a bound of 0, where the
  // separate nonzero test still refuses a score of 0.
  struct {
    uint8_t far_level;  // its table value in brackets
    uint32_t score;
    int expect;
  } cases[] = {
      {14, 6, 0},      // [7]
      {14, 5, -1},
      {0, 1000, -1},   // [0]: the bound wraps
      {0, 0xFFFFFFFFu, 0},
      {4, 0, -1},      // [1]
      {4, 1, 0},
  };
  zarvo_SetOptimizeIdentifyLevel(7, 5, 70);
  for (const auto& c : cases) {
    gSensorInfor.algVerifyFarLevel = c.far_level;
    uint8_t out = 255;
    // Quality 90 is above the ceiling of 70, yet cases pass: this policy does not look at quality.
    const auto info = q(90);
    EXPECT_EQ(zarvo_OptimizeIdentify(c.score, 3, &info, &out), c.expect) << int(c.far_level) << "/" << c.score;
    EXPECT_EQ(out, c.expect == 0 ? 3 : 255);
  }
}

TEST_F(policies, policy6_counts_successes_up_to_thirty) {
  gSensorInfor.algVerifyFarLevel = 14;
  uint8_t out = 255;
  const auto info = q(90);
  // With far level 14 the bound is 6, so all 40 calls succeed and the counter must stop at 30.
  for (int i = 0; i < 40; ++i) zarvo_OptimizeIdentifyLevel6(10, 0, &info, &out);
  EXPECT_EQ(successMachTimes[0], 30);
  zarvo_OptimizeIdentifyLevel6(0, 1, &info, &out);
  EXPECT_EQ(successMachTimes[1], 0) << "a zero score counts nothing";
  zarvo_OptimizeIdentifyLevel6(0, 255, &info, &out);
  EXPECT_EQ(successMachTimes[4], 0);
}

TEST_F(policies, a_policy_called_with_null_pointers_refuses_without_touching_history) {
  set_shared({1, 2, 3, 4, 5});
  uint8_t out = 0;
  const auto info = q(1);
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel1(9, 0, nullptr, &out), -1);
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel1(9, 0, &info, nullptr), -1);
  // Policy 4 chooses its rule by the image quality, so the null check has to come before the
  // split.
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel4(9, 0, nullptr, &out), -1);
  EXPECT_EQ(zarvo_OptimizeIdentifyLevel6(9, 0, &info, nullptr), -1);
  EXPECT_EQ(shared(), (row{1, 2, 3, 4, 5}));
}

TEST_F(policies, resetting_a_slot_clears_its_row_count_and_shared_entry_by_age) {
  for (int f = 0; f < 5; ++f) set_row(f, {1, 1, 1, 1, 1});
  // The shared history is ordered by age, not by finger, so resetting slot 2 drops the third
  // newest score whichever finger it came from.
  set_shared({1, 2, 3, 4, 5});
  for (auto& c : successMachTimes) c = 9;
  zarvo_ResetOptimizeIdentifyHistory(2);
  EXPECT_EQ(finger_row(2), (row{}));
  EXPECT_EQ(finger_row(1), (row{1, 1, 1, 1, 1}));
  EXPECT_EQ(shared(), (row{1, 2, 0, 4, 5}));
  EXPECT_EQ(successMachTimes[2], 0);
  EXPECT_EQ(successMachTimes[3], 9);
  // Slot 5 is one past the last, and the call changes nothing.
  zarvo_ResetOptimizeIdentifyHistory(5);
  EXPECT_EQ(shared(), (row{1, 2, 0, 4, 5}));
}

}  // namespace

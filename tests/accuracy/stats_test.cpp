// The accuracy benchmark's rate arithmetic against hand-computed examples.
#include <gtest/gtest.h>

#include <vector>

#include "bench/accuracy/stats.h"

namespace {

using accuracy::det_curve;
using accuracy::equal_error_rate;
using accuracy::frr_at_far;
using accuracy::score_histogram;

// 200 impostors: 195 at 0, then 2, 3, 7, 7, 12. Ten genuine attempts.
std::vector<int> impostors() {
  std::vector<int> v(195, 0);
  for (int s : {2, 3, 7, 7, 12}) v.push_back(s);
  return v;
}
const std::vector<int> kGenuine = {3, 5, 8, 8, 12, 15, 20, 25, 30, 40};

TEST(AccuracyStats, ThresholdAtFarIsTheSmallestThatKeepsTheImpostorShare) {
  struct row {
    double target;
    bool enough;
    int threshold;
    size_t imp_above, gen_below;
  } rows[] = {
      // 1e-2 of 200 lets 2 impostors through: 7, 7 and 12 are 3, so the
      // threshold is 8, in the gap between the impostor values 7 and 12.
      {1e-2, true, 8, 1, 2},
      // 2e-2 lets 4 through: 3 and above are exactly 4, a threshold on an
      // impostor value.
      {2e-2, true, 3, 4, 0},
      // 5e-3 of 200 is one impostor: 12 alone is above 8.
      {5e-3, true, 8, 1, 2},
      // 1e-3 needs 1000 impostors: not enough; the threshold above every impostor.
      {1e-3, false, 13, 0, 5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target);
    const accuracy::far_point p = frr_at_far(kGenuine, impostors(), r.target);
    EXPECT_EQ(p.enough, r.enough);
    EXPECT_EQ(p.threshold, r.threshold);
    EXPECT_EQ(p.far.count, r.imp_above);
    EXPECT_EQ(p.far.total, 200u);
    EXPECT_EQ(p.frr.count, r.gen_below);
    EXPECT_EQ(p.frr.total, 10u);
  }
  EXPECT_DOUBLE_EQ(frr_at_far(kGenuine, impostors(), 1e-2).frr.value(), 0.2);
}

TEST(AccuracyStats, EqualErrorRateOnAThresholdAndBetweenTwo) {
  // FAR 1, .5, .25, 0 and FRR 0, 0, .25, .5 at t = 0..3: equal at t = 2.
  accuracy::eer_point e = equal_error_rate({1, 2, 3, 4}, {0, 0, 1, 2});
  ASSERT_TRUE(e.valid);
  EXPECT_DOUBLE_EQ(e.eer, 0.25);
  EXPECT_DOUBLE_EQ(e.threshold, 2.0);
  // FAR .5 -> .25 and FRR .2 -> .4 from t = 2 to 3: they meet two thirds of
  // the way, at 1/3.
  e = equal_error_rate({1, 2, 3, 4, 5}, {0, 1, 2, 3});
  ASSERT_TRUE(e.valid);
  EXPECT_NEAR(e.eer, 1.0 / 3, 1e-12);
  EXPECT_NEAR(e.threshold, 2.0 + 2.0 / 3, 1e-12);
  // Disjoint scores: no error at the first threshold above every impostor.
  e = equal_error_rate({5, 6}, {0, 1});
  EXPECT_DOUBLE_EQ(e.eer, 0.0);
  EXPECT_FALSE(equal_error_rate({}, {1}).valid);
  EXPECT_FALSE(equal_error_rate({1}, {}).valid);
}

TEST(AccuracyStats, DetCurveAndHistogramCountEveryScore) {
  const std::vector<int> g = {1, 3, 3}, m = {0, 0, 1};
  const std::vector<accuracy::det_row> det = det_curve(g, m);
  ASSERT_EQ(det.size(), 5u);  // thresholds 0..4
  const size_t imp_above[] = {3, 1, 0, 0, 0}, gen_below[] = {0, 0, 1, 1, 3};
  for (size_t t = 0; t < det.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(det[t].threshold, static_cast<int>(t));
    EXPECT_EQ(det[t].far.count, imp_above[t]);
    EXPECT_EQ(det[t].frr.count, gen_below[t]);
  }
  const std::vector<accuracy::histogram_row> h = score_histogram(g, m);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].impostor, 2u);
  EXPECT_EQ(h[1].genuine, 1u);
  EXPECT_EQ(h[1].impostor, 1u);
  EXPECT_EQ(h[2].genuine + h[2].impostor, 0u);
  EXPECT_EQ(h[3].genuine, 2u);
}

}  // namespace

// The older two-point RANSAC, its helpers, the point helpers and the
// point-consistency votes (kept without a caller in the flows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "SxImgProc.h"
#include "match_kit.h"

namespace {

using matchkit::error;
using matchkit::record;
using primkit::lib_log_capture;
using primkit::rng;

class RansacLegacy : public matchkit::match_test {};

ST_PointS16 pt(int x, int y) { return {static_cast<int16_t>(x), static_cast<int16_t>(y)}; }
ST_MatchPoint mp(float x, float y) { return {x, y, 0, 0}; }

TEST_F(RansacLegacy, FindsAQuarterTurnAmongOutliers) {
  // A quarter turn and a shift map integer points exactly; a third of the
  // pairs are random.
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    rng g(seed);
    std::vector<ST_PointS16> ref, test;
    std::vector<bool> inlier;
    for (int i = 0; i < 30; ++i) {
      const int x = static_cast<int>(g.uniform(0, 90)), y = static_cast<int>(g.uniform(0, 90));
      test.push_back(pt(x, y));
      const bool in = i % 3 != 1;
      ref.push_back(in ? pt(-y + 100, x - 20) : pt(static_cast<int>(g.uniform(0, 90)), static_cast<int>(g.uniform(0, 90))));
      inlier.push_back(in);
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<uint16_t> cons(30, 0xEEEE);
    ST_HMatrix h{};
    const uint16_t best = SxRansac(ref.data(), test.data(), 30, &h, cons.data());
    ASSERT_GE(best, 15);  // at least half: the search stops at once
    // A random pair may fall within the consensus residual of the true map
    // by chance; every member must, and every planted pair is a member.
    int planted = 0;
    for (uint16_t i = 0; i < best; ++i) {
      const ST_PointS16 &r = ref[cons[i]], &q = test[cons[i]];
      EXPECT_LT(std::abs(r.x - (-q.y + 100)) + std::abs(r.y - (q.x - 20)), 4) << cons[i];
      planted += inlier[cons[i]];
    }
    EXPECT_EQ(planted, 20);
    EXPECT_NEAR(h.angle, M_PI / 2, 2e-3);
    EXPECT_NEAR(h.m[2], 100, 0.25);
    EXPECT_NEAR(h.m[5], -20, 0.25);
  }
}

TEST_F(RansacLegacy, TooFewConnectedPairsAndBadInput) {
  std::vector<ST_PointS16> p = {pt(0, 0), pt(10, 0), pt(0, 10)};
  std::vector<ST_PointS16> far = {pt(0, 0), pt(90, 0), pt(0, 90)};
  std::vector<uint16_t> cons(3);
  ST_HMatrix h = matchkit::hmatrix(1, 2, 3);
  const ST_HMatrix keep = h;
  // Three pairs give importances of at most 2: nothing is well connected.
  EXPECT_EQ(SxRansac(p.data(), p.data(), 3, &h, cons.data()), 0);
  EXPECT_EQ(SxRansac(far.data(), p.data(), 3, &h, cons.data()), 0);
  EXPECT_EQ(std::memcmp(&h, &keep, sizeof h), 0);
  lib_log_capture cap(1);
  EXPECT_EQ(SxRansac(nullptr, p.data(), 3, &h, cons.data()), 0);
  EXPECT_EQ(SxRansac(p.data(), p.data(), 3, &h, nullptr), 0);
  EXPECT_EQ(SxRansac(p.data(), p.data(), 0, &h, cons.data()), 0);
  EXPECT_EQ(matchkit::records(cap), std::vector<record>(3, error("SxRansac", "SxRansac...input error")));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    std::vector<ST_PointS16> ref, test;
    for (int i = 0; i < 12; ++i) {
      test.push_back(pt(i * 7 % 50, i * 11 % 50));
      ref.push_back(pt(i * 7 % 50 + 3, i * 11 % 50 - 4));
    }
    std::vector<uint16_t> c(12);
    ST_HMatrix out{};
    return SxRansac(ref.data(), test.data(), 12, &out, c.data()) > 0;
  }));
}

TEST_F(RansacLegacy, TwoPointTransformTable) {
  struct row {
    int16_t ref[4], test[4];
    float theta;
  };
  // p = A - B of the reference and q of the test: the quarter turns come
  // from their own tests, the rest from the double-precision arctangent,
  // always within [0, 2 pi).
  const row rows[] = {
      {{0, 10, 0, 0}, {10, 0, 0, 0}, 1.5707964f},  // p = R(90) q
      {{0, -10, 0, 0}, {10, 0, 0, 0}, 4.712389f},  // p = R(270) q
      {{10, 0, 0, 0}, {10, 0, 0, 0}, 0.0f},
      {{-10, 0, 0, 0}, {10, 0, 0, 0}, 3.1415927f},
      {{7, 7, 0, 0}, {10, 0, 0, 0}, 0.7853982f},
      {{7, -7, 0, 0}, {10, 0, 0, 0}, 5.497787f},
      {{-7, -7, 0, 0}, {10, 0, 0, 0}, 3.926991f},
  };
  for (const row& r : rows) {
    float dx = 0, dy = 0, th = 0;
    SxCal2PtsRotParms(r.ref, r.test, &dx, &dy, &th);
    EXPECT_NEAR(th, r.theta, 1e-6);
    // The translation is the mean residual of the two pairs.
    const double c = std::cos(static_cast<double>(th)), s = std::sin(static_cast<double>(th));
    double ex = 0, ey = 0;
    for (int i = 0; i < 4; i += 2) {
      ex += r.ref[i] - (c * r.test[i] - s * r.test[i + 1]);
      ey += r.ref[i + 1] - (s * r.test[i] + c * r.test[i + 1]);
    }
    EXPECT_NEAR(dx, ex / 2, 1e-4);
    EXPECT_NEAR(dy, ey / 2, 1e-4);
  }
}

TEST_F(RansacLegacy, ConsensusIsTheL1ResidualBelowFour) {
  const std::vector<ST_PointS16> test = {pt(0, 0), pt(5, 5), pt(1, 1), pt(2, 2), pt(3, 3)};
  // Residuals under the shift (10, 0): 0, 4, 3, 4 and 5; under (10.5, 0):
  // 0.5, 3.5, 2.5, 3.5 and 4.5.
  const std::vector<ST_PointS16> ref = {pt(10, 0), pt(19, 5), pt(13, 2), pt(14, 4), pt(18, 3)};
  std::vector<uint16_t> out(5, 0xEEEE);
  EXPECT_EQ(SxGetConsensusSet(out.data(), ref.data(), test.data(), 5, 10, 0, 0), 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(SxGetConsensusSet(out.data(), ref.data(), test.data(), 5, 10.5f, 0, 0), 4);
  EXPECT_EQ(out[3], 3);
}

TEST_F(RansacLegacy, MaxValueIndexTakesTheFirstLargest) {
  const int16_t v[] = {3, 9, -2, 9, 1};
  EXPECT_EQ(SxMaxValueIndex(v, 5), 1);
  EXPECT_EQ(SxMaxValueIndex(v, 1), 0);
  EXPECT_EQ(SxMaxValueIndex(v, 0), 0);
  lib_log_capture cap(1);
  EXPECT_EQ(SxMaxValueIndex(nullptr, 4), 0);
  EXPECT_EQ(matchkit::records(cap), (std::vector<record>{error("SxMaxValueIndex", "SxMaxValueIndex...s == NULL")}));
}

TEST_F(RansacLegacy, UpdateItemsRemovesTheConsensusAndPairZero) {
  // Five entries at row stride 6. Pair 0 sits at position 0, which the
  // search never reaches, and is dropped anyway; pairs 3 and 7 are removed.
  int16_t importance[5] = {10, 11, 12, 13, 14};
  int16_t index[5] = {0, 3, 5, 7, 9};
  uint8_t d[30];
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c) d[r * 6 + c] = static_cast<uint8_t>(r * 10 + c);
  uint16_t left = 5;
  const int16_t consensus[] = {0, 3, 7};
  SxUpdateItems(importance, index, 6, &left, d, 3, consensus);
  ASSERT_EQ(left, 2);
  EXPECT_EQ(index[0], 5);
  EXPECT_EQ(index[1], 9);
  EXPECT_EQ(importance[0], 12);
  EXPECT_EQ(importance[1], 14);
  // Rows and columns 2 and 4 of the old matrix, at the same stride.
  EXPECT_EQ(d[0], 22);
  EXPECT_EQ(d[1], 24);
  EXPECT_EQ(d[6], 42);
  EXPECT_EQ(d[7], 44);
}

TEST_F(RansacLegacy, CandidatePairClosesATriangle) {
  // Entry 0 is the most important; its neighbours are 1 (more important)
  // and 2; only 2 shares a neighbour (3) with it.
  const std::vector<ST_PointS16> ref = {pt(1, 2), pt(3, 4), pt(5, 6), pt(7, 8)};
  const std::vector<ST_PointS16> test = {pt(11, 12), pt(13, 14), pt(15, 16), pt(17, 18)};
  uint8_t d[16] = {0, 1, 1, 1,  //
                   1, 0, 0, 0,  //
                   1, 0, 0, 1,  //
                   1, 0, 1, 0};
  int16_t importance[4] = {9, 5, 4, 2};
  uint16_t index[4] = {0, 1, 2, 3};
  uint16_t left = 4;
  int16_t r2[4] = {}, t2[4] = {};
  ASSERT_EQ(SxFindCandi2Pts(r2, t2, ref.data(), test.data(), d, importance, index, 4, &left), 1);
  EXPECT_EQ(left, 4);
  const int16_t wantR[4] = {1, 2, 5, 6}, wantT[4] = {11, 12, 15, 16};
  EXPECT_EQ(std::memcmp(r2, wantR, sizeof r2), 0);
  EXPECT_EQ(std::memcmp(t2, wantT, sizeof t2), 0);

  // A star without triangles: every entry is dropped down to two.
  uint8_t star[16] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  int16_t imp2[4] = {3, 1, 1, 1};
  uint16_t idx2[4] = {0, 1, 2, 3};
  left = 4;
  EXPECT_EQ(SxFindCandi2Pts(r2, t2, ref.data(), test.data(), star, imp2, idx2, 4, &left), 0);
  EXPECT_EQ(left, 2);
}

TEST_F(RansacLegacy, PointHelpers) {
  const ST_PointS16 a = pt(-32768, 0), b = pt(32767, 0);
  EXPECT_EQ(SxCal2PtsDist(&a, &b), 65535.0f);
  const ST_PointS16 c = pt(3, 4), o = pt(0, 0), w = pt(300, 0);
  EXPECT_EQ(SxCal2PtsDist(&c, &o), 5.0f);
  EXPECT_EQ(SxCal2PtsDistSquare(&c, &o), 25);
  EXPECT_EQ(SxCal2PtsDistSquare(&w, &o), static_cast<int16_t>(90000 & 0xFFFF));
  // Opposite rays, a zero-length ray, a right angle.
  EXPECT_EQ(SxCal3PtsAngle(pt(-5, 0), o, pt(5, 0)), 180.0f);
  EXPECT_EQ(SxCal3PtsAngle(pt(5, 0), o, pt(5, 0)), 0.0f);
  EXPECT_NEAR(SxCal3PtsAngle(o, o, pt(5, 0)), 90.0f, 1e-4);
  EXPECT_NEAR(SxCal3PtsAngle(pt(0, 7), o, pt(5, 0)), 90.0f, 1e-4);
  EXPECT_EQ(SxCal3PtsAngle_32f(mp(-1, 0), mp(0, 0), mp(2, 0)), 180.0f);
  EXPECT_NEAR(SxCal3PtsAngle_32f(mp(1, 1), mp(0, 0), mp(1, 0)), 45.0f, 1e-4);
}

TEST_F(RansacLegacy, ConsistencyVotes) {
  // Four listed points around point 0 (count 4: two agreeing points
  // decide). Each other point is moved along its ray from point 0, so the
  // angles at point 0 stay and only the distances change, by 1 %.
  const ST_MatchPoint ref[4] = {mp(50, 50), mp(80, 50), mp(50, 85), mp(20, 60)};
  const auto moved = [&](const float (&scale)[4]) {
    std::vector<ST_MatchPoint> out;
    for (int j = 0; j < 4; ++j)
      out.push_back(mp(50 + (ref[j].x - 50) * scale[j], 50 + (ref[j].y - 50) * scale[j]));
    return out;
  };
  const uint16_t list[4] = {0, 1, 2, 3};
  const int16_t none[4] = {0, 0, 0, 0};
  // One nearer, one farther: balanced, the vote passes.
  const auto balanced = moved({1, 0.99f, 1.01f, 0.99f});
  EXPECT_EQ(SxCheckPointConsistency_32f(ref, balanced.data(), 4, list, none, 4, 0), 1);
  // Both farther: lopsided, the vote fails (and biases the next votes).
  const auto farther = moved({1, 1.01f, 1.01f, 1.01f});
  EXPECT_EQ(SxCheckPointConsistency_32f(ref, farther.data(), 4, list, none, 4, 0), 0);
  // Position 0 clears the bias: the balanced set passes again.
  EXPECT_EQ(SxCheckPointConsistency_32f(ref, balanced.data(), 4, list, none, 4, 0), 1);
  // Equal distances count as nearer, so an exactly rigid set is lopsided.
  std::vector<ST_PointS16> r16, t16;
  for (const auto& p : ref) {
    r16.push_back(pt(static_cast<int>(p.x), static_cast<int>(p.y)));
    t16.push_back(pt(static_cast<int>(p.x) + 3, static_cast<int>(p.y) - 2));
  }
  EXPECT_EQ(SxCheckPointConsistency(r16.data(), t16.data(), 4, list, none, 4, 0), 0);
  // A far outlier disagrees in distance; with it excluded or alone nothing
  // is left to agree: 1. So is an empty list.
  const int16_t all[4] = {1, 1, 1, 1};
  EXPECT_EQ(SxCheckPointConsistency_32f(ref, farther.data(), 4, list, all, 4, 0), 1);
  EXPECT_EQ(SxCheckPointConsistency(r16.data(), t16.data(), 0, list, none, 0, 0), 1);
  lib_log_capture cap(1);
  EXPECT_EQ(SxCheckPointConsistency(nullptr, t16.data(), 4, list, none, 4, 1), 0);
  EXPECT_EQ(SxCheckPointConsistency(r16.data(), t16.data(), 4, list, none, 4, 4), 0);
  EXPECT_EQ(matchkit::records(cap),
            std::vector<record>(2, error("SxCheckPointConsistency", "SxCheckPointConsistency...input error")));
}

}  // namespace

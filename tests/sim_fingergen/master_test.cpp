/*
 * Checks that a generated fingertip keeps to its own model. Direction, ridge spacing and minutiae
 * are measured from the ridge image and compared with the orientation and period fields stored
 * beside it, or with what was asked for. The class tests run once per pattern class and request
 * the same master, seed 100 plus class, so their figures describe one finger. Places near the
 * outline or a singular point are passed over when measuring, since ridges there are cut off or
 * turn sharply. The remaining tests build their own masters to cover seeds, fixed periods and
 * refused parameters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "masters.h"
#include "measure.h"
#include "sim/fingergen/fingergen.h"

namespace {

using namespace fingergen;
using fgtest::cached_master;

// Every pixel of the block, grown by margin on each side, must lie in the mask: n = 16 with margin
// 12 covers 40 * 40 pixels. The bounds are tested before the mask is indexed, so a block may hang
// over the frame. With n = 1 it tests the surroundings of one pixel.
bool block_inside(const master& m, int x0, int y0, int n, int margin) {
  for (int y = y0 - margin; y < y0 + n + margin; ++y) {
    for (int x = x0 - margin; x < x0 + n + margin; ++x) {
      if (x < 0 || y < 0 || x >= m.width || y >= m.height || !m.mask[static_cast<size_t>(y) * m.width + x]) return false;
    }
  }
  return true;
}

double distance_to_singular(const master& m, double x, double y) {
  // Stays at 1e9 when the master has no cores or deltas, as for an arch, so distance then excludes
  // no block.
  double best = 1e9;
  for (const auto* v : {&m.cores, &m.deltas}) {
    for (const singular_point& p : *v) best = std::fmin(best, std::hypot(x - p.x, y - p.y));
  }
  return best;
}

class MasterByClass : public ::testing::TestWithParam<int> {};

TEST_P(MasterByClass, MeasuredOrientationFollowsTheModel) {
  const master& m = cached_master(100 + GetParam(), GetParam());
  ASSERT_EQ(static_cast<int>(m.cls), GetParam());
  constexpr int n = 16;
  int blocks = 0, good = 0;
  double worst = 0;
  for (int y0 = 0; y0 + n <= m.height; y0 += n) {
    for (int x0 = 0; x0 + n <= m.width; x0 += n) {
      // Close to a core or delta the direction turns too much inside a 16-pixel block for one
      // angle to describe it.
      if (!block_inside(m, x0, y0, n, 12) || distance_to_singular(m, x0 + n / 2, y0 + n / 2) < 24) continue;
      const double measured = fgtest::block_orientation(m.ridge, m.width, x0, y0, n, nullptr);
      const double model = fgtest::block_mean_orientation(m.orientation, m.width, x0, y0, n);
      const double d = fgtest::orient_diff(measured, model) * 180 / fgtest::k_pi;
      worst = std::fmax(worst, d);
      ++blocks;
      good += d <= 10.0;
    }
  }
  std::printf("class %s: %d of %d blocks within 10 degrees, worst %.1f\n", pattern_name(m.cls), good, blocks, worst);
  ASSERT_GT(blocks, 150);
  // Integer arithmetic rounds the limit down: 151 blocks need 135 good ones.
  EXPECT_GE(good, blocks * 9 / 10);
}

// Ratios of measured to model period over 40-pixel blocks (half overlapping)
// inside the fingertip and away from the singular points.
std::vector<double> period_ratios(const master& m, double fixed_period) {
  constexpr int n = 40;
  std::vector<double> out;
  for (int y0 = 4; y0 + n <= m.height; y0 += n / 2) {
    for (int x0 = 4; x0 + n <= m.width; x0 += n / 2) {
      if (!block_inside(m, x0, y0, n, 4) || distance_to_singular(m, x0 + n / 2, y0 + n / 2) < 40) continue;
      // The direction comes from the model, not from a measurement, so an error in measured
      // orientation does not disturb the period.
      const double dir = fgtest::block_mean_orientation(m.orientation, m.width, x0, y0, n);
      // A positive fixed_period is the yardstick; with 0 it is the block's mean of the master's
      // own period field, which may vary over the finger.
      const double model = fixed_period > 0 ? fixed_period : fgtest::block_mean(m.period, m.width, x0, y0, n);
      out.push_back(fgtest::block_period(m.ridge, m.width, x0, y0, n, dir) / model);
    }
  }
  // Callers take the middle element as the median, which needs sorted ratios.
  std::sort(out.begin(), out.end());
  return out;
}

double share_within(const std::vector<double>& ratios, double tolerance) {
  size_t good = 0;
  // A tolerance of 0.1 accepts measured periods from about 8.1 to 9.9 where the model says 9.
  for (double r : ratios) good += std::fabs(r - 1.0) <= tolerance;
  return ratios.empty() ? 0 : static_cast<double>(good) / ratios.size();
}

TEST_P(MasterByClass, MeasuredPeriodFollowsTheModel) {
  const master& m = cached_master(100 + GetParam(), GetParam());
  const std::vector<double> r = period_ratios(m, 0);
  ASSERT_GT(r.size(), 60u);
  const double median = r[r.size() / 2], within = share_within(r, 0.1);
  std::printf("class %s: %.0f%% of %zu blocks within 10%% of the model period, median ratio %.3f\n",
              pattern_name(m.cls), 100 * within, r.size(), median);
  // Where the flow diverges (below a whorl's deltas) the ridges spread a
  // little before a new one forks in, as on real fingers.
  EXPECT_GE(within, 0.75);
  EXPECT_NEAR(median, 1.0, 0.06);
}

TEST_P(MasterByClass, SingularPointsOutlineAndRidgesAreThoseOfTheClass) {
  const master& m = cached_master(100 + GetParam(), GetParam());
  // Cores and deltas per class: arch none, tented arch and loops one each,
  // whorl and twin loop two each.
  static constexpr int k_count[k_pattern_count] = {0, 1, 1, 1, 2, 2};
  // A class has as many deltas as cores, so one table, indexed by the class number, serves both.
  EXPECT_EQ(static_cast<int>(m.cores.size()), k_count[GetParam()]);
  EXPECT_EQ(static_cast<int>(m.deltas.size()), k_count[GetParam()]);
  // A left loop opens to the left, so its delta lies right of the core.
  if (m.cls == pattern::left_loop) {
    EXPECT_GT(m.deltas[0].x, m.cores[0].x);
  }
  if (m.cls == pattern::right_loop) {
    EXPECT_LT(m.deltas[0].x, m.cores[0].x);
  }
  // Cores lie on the fingertip; a delta may sit near or past its edge, as on
  // real prints, but inside the frame.
  for (const singular_point& p : m.cores) {
    EXPECT_TRUE(m.mask[static_cast<size_t>(p.y) * m.width + static_cast<size_t>(p.x)]) << p.x << "," << p.y;
  }
  for (const singular_point& p : m.deltas) {
    EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < m.width && p.y < m.height) << p.x << "," << p.y;
  }
  // The outline: one blob around the pad centre covering most of the frame,
  // no ridge outside it, ridge and valley in about equal parts inside.
  size_t inside = 0, ridge = 0;
  for (size_t i = 0; i < m.mask.size(); ++i) {
    ASSERT_GE(m.ridge[i], 0.0f);
    ASSERT_LE(m.ridge[i], 1.0f);
    ASSERT_GE(m.period[i], 7.0f);
    ASSERT_LE(m.period[i], 11.0f);
    ASSERT_GE(m.orientation[i], 0.0f);
    // The range excludes pi because a ridge has no heading: pi is the same direction as 0, and one
    // value has to stand for both.
    ASSERT_LT(m.orientation[i], static_cast<float>(fgtest::k_pi));
    if (!m.mask[i]) {
      ASSERT_EQ(m.ridge[i], 0.0f);
      continue;
    }
    ++inside;
    ridge += m.ridge[i] > 0.5f;
  }
  const double area = static_cast<double>(inside) / m.mask.size();
  EXPECT_GT(area, 0.6);
  EXPECT_LT(area, 0.9);
  EXPECT_NEAR(static_cast<double>(ridge) / inside, 0.5, 0.08);
  EXPECT_TRUE(m.mask[static_cast<size_t>(m.pad_cy) * m.width + static_cast<size_t>(m.pad_cx)]);
  EXPECT_FALSE(m.mask[0]);
  EXPECT_FALSE(m.mask[m.mask.size() - 1]);
}

TEST_P(MasterByClass, RidgeEndingsAndForksArise) {
  const master& m = cached_master(100 + GetParam(), GetParam());
  std::vector<uint8_t> b(m.ridge.size());
  for (size_t i = 0; i < b.size(); ++i) b[i] = m.ridge[i] > 0.5f;
  // Thins b in place to narrow lines, which the crossing number needs to tell endings from forks.
  fgtest::thin(b, m.width, m.height);
  int endings = 0, forks = 0;
  for (int y = 1; y < m.height - 1; ++y) {
    for (int x = 1; x < m.width - 1; ++x) {
      // The outline cuts ridges off and would make false endings, so the 14 pixels around a point
      // must be in the mask. The loops leave out the frame's border because the crossing number
      // looks at the neighbouring pixels.
      if (!b[static_cast<size_t>(y) * m.width + x] || !block_inside(m, x, y, 1, 14) ||
          distance_to_singular(m, x, y) < 16) {
        continue;
      }
      const int cn = fgtest::crossing_number(b, m.width, x, y);
      // Around a skeleton pixel one crossing is the end of a line and three are a fork; two, a
      // line passing through, count as neither.
      endings += cn == 1;
      forks += cn == 3;
    }
  }
  std::printf("class %s: %d endings, %d forks\n", pattern_name(m.cls), endings, forks);
  // A whole fingertip has some tens of minutiae; both kinds occur.
  EXPECT_GE(endings, 8);
  EXPECT_GE(forks, 8);
  EXPECT_LE(endings + forks, 250);
}

// Range leaves out its end, so the classes run from 0 to k_pattern_count - 1. The name function
// must give unique names made of letters, digits and underscores, or the test framework rejects
// them.
INSTANTIATE_TEST_SUITE_P(AllClasses, MasterByClass, ::testing::Range(0, k_pattern_count),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(pattern_name(static_cast<pattern>(i.param)));
                         });

TEST(Master, RequestedConstantPeriodIsReproduced) {
  struct want {
    pattern cls;
    float period;
  };
  for (const want& c : {want{pattern::arch, 7.0f}, want{pattern::left_loop, 9.0f}, want{pattern::arch, 12.0f},
                        want{pattern::whorl, 11.0f}}) {
    master_params p{};
    p.seed = 77;
    p.pattern_class = static_cast<int>(c.cls);
    p.period_min = p.period_max = c.period;
    const master m = make_master(p);
    ASSERT_EQ(m.width, 300);
    // Measures against the period asked for, not the field stored in the master, so a generator
    // that ignored the request would fail.
    const std::vector<double> r = period_ratios(m, c.period);
    ASSERT_GT(r.size(), 40u);
    const double median = r[r.size() / 2], within = share_within(r, 0.1);
    std::printf("period %.0f, %s: %.0f%% of %zu blocks within 10%%, median ratio %.3f\n", c.period, pattern_name(c.cls),
                100 * within, r.size(), median);
    EXPECT_GE(within, 0.75) << c.period;
    EXPECT_NEAR(median, 1.0, 0.05) << c.period;
  }
}

TEST(Master, ClassComesFromTheSeedUnlessGiven) {
  int seen[k_pattern_count] = {};
  for (uint64_t s = 0; s < 1000; ++s) ++seen[static_cast<int>(master_class(s))];
  // Loops are the commonest class, arches the rarest; every class occurs.
  for (int c = 0; c < k_pattern_count; ++c) EXPECT_GT(seen[c], 20) << pattern_name(static_cast<pattern>(c));
  EXPECT_GT(seen[static_cast<int>(pattern::left_loop)] + seen[static_cast<int>(pattern::right_loop)], 500);
  EXPECT_LT(seen[static_cast<int>(pattern::arch)], 100);
  // make_master uses that class, or the one it is given.
  for (uint64_t s = 0; s < 6; ++s) {
    master_params p{};
    p.seed = s;
    p.width = 32;  // small: only the class matters here
    p.height = 32;
    // With pattern_class left at its default the seed decides; the second call sets it and has to
    // win over the seed.
    EXPECT_EQ(make_master(p).cls, master_class(s));
    p.pattern_class = static_cast<int>(s % k_pattern_count);
    EXPECT_EQ(static_cast<int>(make_master(p).cls), p.pattern_class);
  }
}

TEST(Master, SameSeedSameMasterOtherSeedOtherMaster) {
  master_params p{};
  p.seed = 5;
  p.width = 120;
  p.height = 160;
  // Two direct calls instead of the cached master, so that equality shows the generator repeats
  // its work.
  const master a = make_master(p), b = make_master(p);
  EXPECT_EQ(a.ridge, b.ridge);
  EXPECT_EQ(a.mask, b.mask);
  EXPECT_EQ(a.orientation, b.orientation);
  p.seed = 6;
  const master c = make_master(p);
  EXPECT_NE(a.ridge, c.ridge);
}

TEST(Master, ParametersOutOfRangeGiveAnEmptyMaster) {
  struct bad {
    const char* what;
    int cls, w, h;
    float pmin, pmax;
  };
  // Each row spoils one aspect and keeps the rest in range. A width of 31 is just below the 32
  // that the class test uses.
  const bad cases[] = {
      {"class too big", k_pattern_count, 300, 400, 7, 11}, {"class below -1", -2, 300, 400, 7, 11},
      {"too narrow", -1, 31, 400, 7, 11},                  {"too tall", -1, 300, 2049, 7, 11},
      {"period too short", -1, 300, 400, 3.5f, 11},        {"period too long", -1, 300, 400, 7, 21},
      {"period range reversed", -1, 300, 400, 11, 7},      {"period NaN", -1, 300, 400, NAN, 11},
  };
  for (const bad& c : cases) {
    master_params p{};
    p.seed = 1;
    p.pattern_class = c.cls;
    p.width = c.w;
    p.height = c.h;
    p.period_min = c.pmin;
    p.period_max = c.pmax;
    const master m = make_master(p);
    EXPECT_EQ(m.width, 0) << c.what;
    EXPECT_TRUE(m.ridge.empty()) << c.what;
  }
}

}  // namespace

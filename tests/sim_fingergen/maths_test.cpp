// The generator's own random numbers and elementary functions: accurate
// against the C library, and fixed sequences that every machine must repeat.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/fingergen/fg_internal.h"

namespace {

using namespace fingergen::detail;

// Sines, cosines and arctangents are held to absolute error, because their results stay within a
// few units. The exponential is held to relative error, because its results here run from about
// 3e-8 to 3e7.
TEST(DetMaths, AgreesWithTheCLibrary) {
  double worst_sin = 0, worst_cos = 0, worst_exp = 0, worst_atan2 = 0;
  for (int i = -20000; i <= 20000; ++i) {
    const double x = i * 0.00173;  // about +-34.6, all quadrants many times
    worst_sin = std::fmax(worst_sin, std::fabs(det_sin(x) - std::sin(x)));
    worst_cos = std::fmax(worst_cos, std::fabs(det_cos(x) - std::cos(x)));
    const double e = x * 0.5;
    worst_exp = std::fmax(worst_exp, std::fabs(det_exp(e) - std::exp(e)) / std::exp(e));
    // The two factors differ, so the pair (y, z) drifts through many angles and radii instead of
    // retracing one ellipse.
    const double y = std::sin(x * 1.37) * 3.0, z = std::cos(x * 0.61) * 2.0;
    worst_atan2 = std::fmax(worst_atan2, std::fabs(det_atan2(y, z) - std::atan2(y, z)));
  }
  EXPECT_LT(worst_sin, 1e-13);
  EXPECT_LT(worst_cos, 1e-13);
  EXPECT_LT(worst_exp, 1e-13);
  EXPECT_LT(worst_atan2, 1e-13);
  // Edges: the axes, zero, clamped exponent.
  EXPECT_EQ(det_atan2(0.0, 0.0), 0.0);
  EXPECT_NEAR(det_atan2(1.0, 0.0), k_pi / 2, 1e-15);
  EXPECT_NEAR(det_atan2(-1.0, 0.0), -k_pi / 2, 1e-15);
  EXPECT_NEAR(det_atan2(0.0, -1.0), k_pi, 1e-15);
  EXPECT_EQ(det_exp(0.0), 1.0);
  // The C library's exp overflows to infinity here; the clamp must keep this result finite.
  EXPECT_TRUE(std::isfinite(det_exp(1e9)));
  EXPECT_GE(det_exp(-1e9), 0.0);
  // wrap_pi folds an angle into the half-open range [0, pi): -0.25 gains one pi, and 7.0 loses two
  // to give about 0.717.
  EXPECT_NEAR(wrap_pi(-0.25), k_pi - 0.25, 1e-15);
  EXPECT_NEAR(wrap_pi(7.0), 7.0 - 2 * k_pi, 1e-14);
  // Adding pi to -1e-18 rounds to exactly pi, which the range excludes, so a plain add would fail
  // the second check.
  EXPECT_GE(wrap_pi(-1e-18), 0.0);
  EXPECT_LT(wrap_pi(-1e-18), k_pi);
}

TEST(DetMaths, ExactValuesThatEveryMachineMustRepeat) {
  // Bit patterns of the host's results; the target must give the same.
  const auto bits = [](double v) {
    uint64_t u;
    // Copying the bytes avoids an aliasing cast. Comparing the integers also catches a difference
    // in the last bit.
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  EXPECT_EQ(bits(det_sin(1.0)), 0x3FEAED548F090CEEull);
  EXPECT_EQ(bits(det_cos(2.5)), 0xBFE9A2F7EF858B7Dull);
  EXPECT_EQ(bits(det_exp(-3.3)), 0x3FA2E259BB85BE84ull);
  EXPECT_EQ(bits(det_atan2(-0.7, 0.3)), 0xBFF2A78B84FBF5FCull);
}

TEST(Rng, FixedSequenceRangesAndRoughDistribution) {
  rng r(42, 7);
  // A braced list is evaluated left to right, so first[0] is the first draw. The loop below
  // carries on from the fourth.
  const uint64_t first[3] = {r.next(), r.next(), r.next()};
  rng again(42, 7), other(42, 8);
  EXPECT_EQ(again.next(), first[0]);
  EXPECT_NE(other.next(), first[0]);
  EXPECT_EQ(first[0], 0x001DCF1B277A0C18ull);
  double sum = 0, sum2 = 0, nsum = 0, nsum2 = 0;
  int below_hits[7] = {};
  constexpr int n = 70000;
  for (int i = 0; i < n; ++i) {
    const double u = r.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    sum += u;
    sum2 += u * u;
    const int b = r.below(7);
    ASSERT_GE(b, 0);
    ASSERT_LT(b, 7);
    ++below_hits[b];
    const double g = r.normal();
    ASSERT_LE(std::fabs(g), 3.5);
    nsum += g;
    nsum2 += g * g;
  }
  EXPECT_NEAR(sum / n, 0.5, 0.01);
  EXPECT_NEAR(sum2 / n - (sum / n) * (sum / n), 1.0 / 12, 0.005);
  EXPECT_NEAR(nsum / n, 0.0, 0.02);
  EXPECT_NEAR(nsum2 / n, 1.0, 0.03);
  // With 70000 draws each bucket expects 10000 hits and may stray by 1000, over ten standard
  // deviations of about 93.
  for (int h : below_hits) EXPECT_NEAR(h, n / 7, n / 70);
}

TEST(NoiseField, SmoothBoundedAndRepeatable) {
  // Equal seeds in separate generators: building f from a leaves b untouched, so g must come out
  // identical.
  rng a(3, 1), b(3, 1);
  const noise_field f(a, 0, 0, 100, 80, 20), g(b, 0, 0, 100, 80, 20);
  double lo = 1, hi = -1, steepest = 0;
  // The scan runs ten pixels past the 0..100 by 0..80 extents on every side, so the limits must
  // hold there too.
  for (int y = -10; y <= 90; ++y) {
    for (int x = -10; x <= 110; ++x) {
      const double v = f.at(x, y);
      ASSERT_EQ(v, g.at(x, y));
      lo = std::fmin(lo, v);
      hi = std::fmax(hi, v);
      steepest = std::fmax(steepest, std::fabs(f.at(x + 1, y) - v));
    }
  }
  EXPECT_GE(lo, -1.0);
  EXPECT_LE(hi, 1.0);
  EXPECT_GT(hi - lo, 0.5);       // it varies...
  EXPECT_LT(steepest, 0.2);      // ...slowly at a 20 pixel cell
  EXPECT_EQ(noise_field().at(1, 2), 0.0);
}

}  // namespace

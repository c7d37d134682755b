/*
 * Checks the synthetic images that are not fingers by their statistics rather than by stored
 * pictures, then the conversion between enum values and their names. measure() reduces an
 * impression to a few numbers, and the first test holds these to limits for each kind it makes,
 * over three seeds. The later tests cover sizes, repeatability, refused arguments and name
 * parsing. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "measure.h"
#include "sim/fingergen/fingergen.h"

namespace {

using namespace fingergen;

// contact is the covered fraction of the image and neighbour a correlation; coherence runs from 0
// (no direction) to 1 (one direction).
struct stats {
  double mean = 0, sd = 0, contact = 0, coherence = 0, neighbour = 0;
};

// The mean must be complete before the deviations are summed, hence separate passes over the
// pixels. The image must not be empty, since both averages divide by its size.
stats measure(const impression& imp) {
  stats s;
  const size_t n = imp.grey.size();
  for (size_t i = 0; i < n; ++i) {
    s.mean += imp.grey[i];
    s.contact += imp.contact[i];
  }
  s.mean /= n;
  s.contact /= n;
  for (uint8_t g : imp.grey) s.sd += (g - s.mean) * (g - s.mean);
  s.sd = std::sqrt(s.sd / n);
  // Correlation of horizontal neighbours: high for smooth texture, ~0 for noise.
  double num = 0;
  for (int y = 0; y < imp.height; ++y) {
    for (int x = 0; x + 1 < imp.width; ++x) {
      const size_t i = static_cast<size_t>(y) * imp.width + x;
      num += (imp.grey[i] - s.mean) * (imp.grey[i + 1] - s.mean);
    }
  }
  // There are height * (width - 1) horizontal pairs, 80 * 63 = 5040 for a 64 by 80 image. A
  // constant image has no deviation to divide by and reports 0.
  s.neighbour = s.sd > 0 ? num / (static_cast<double>(imp.height) * (imp.width - 1) * s.sd * s.sd) : 0;
  std::vector<float> f(imp.grey.begin(), imp.grey.end());
  // The block is square and starts one pixel in, because the Sobel filter reads a neighbour on
  // each side. At width 64 it reads rows 0 to 63, so the height must be at least the width.
  fgtest::block_orientation(f, imp.width, 1, 1, imp.width - 2, &s.coherence);
  return s;
}

TEST(NonFinger, EachKindLooksLikeWhatItIs) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    const stats flat = measure(make_nonfinger(nonfinger::flat, seed, 64, 80));
    EXPECT_EQ(flat.contact, 1.0);
    EXPECT_LT(flat.sd, 12.0);

    const stats noise = measure(make_nonfinger(nonfinger::noise, seed, 64, 80));
    EXPECT_EQ(noise.contact, 1.0);
    EXPECT_GT(noise.sd, 25.0);
    EXPECT_LT(std::fabs(noise.neighbour), 0.2);

    // A grating: one clear direction, smooth along it.
    const stats stripes = measure(make_nonfinger(nonfinger::stripes, seed, 64, 80));
    EXPECT_GT(stripes.coherence, 0.9);
    EXPECT_GT(stripes.sd, 40.0);

    // Woven threads cross: texture without one direction.
    const stats cloth = measure(make_nonfinger(nonfinger::cloth, seed, 64, 80));
    EXPECT_GT(cloth.sd, 15.0);
    // Gradients at right angles cancel in the doubled-angle average, which pulls coherence down
    // even though the contrast is high.
    EXPECT_LT(cloth.coherence, 0.5);

    const stats saturated = measure(make_nonfinger(nonfinger::saturated, seed, 64, 80));
    EXPECT_LT(saturated.mean, 50.0);
    EXPECT_LT(saturated.sd, 8.0);

    const impression half = make_nonfinger(nonfinger::half_covered, seed, 64, 80);
    const stats hs = measure(half);
    EXPECT_GT(hs.contact, 0.15);
    EXPECT_LT(hs.contact, 0.85);
    double on = 0, off = 0;
    for (size_t i = 0; i < half.grey.size(); ++i) (half.contact[i] ? on : off) += half.grey[i];
    // The contact fraction times the pixel count gives back the number of covered pixels, turning
    // the sum into a mean. Both groups need at least one pixel.
    on /= hs.contact * half.grey.size();
    off /= (1 - hs.contact) * half.grey.size();
    EXPECT_GT(off, on + 50.0);
  }
}

TEST(NonFinger, SizesSeedsAndBadArguments) {
  for (int k = 0; k < k_nonfinger_count; ++k) {
    const impression a = make_nonfinger(static_cast<nonfinger>(k), 4, 40, 196);
    ASSERT_EQ(a.width, 40) << nonfinger_name(static_cast<nonfinger>(k));
    ASSERT_EQ(a.height, 196);
    EXPECT_EQ(a.grey.size(), 40u * 196u);
    EXPECT_EQ(a.depth.size(), 40u * 196u);
    EXPECT_EQ(a.place.angle_deg, 0.0f);
    EXPECT_EQ(make_nonfinger(static_cast<nonfinger>(k), 4, 40, 196).grey, a.grey);
    EXPECT_NE(make_nonfinger(static_cast<nonfinger>(k), 5, 40, 196).grey, a.grey);
  }
  // Refusal shows as an impression of width 0. The cases are a kind just past either end, a zero
  // side and an oversized side; a single pixel is still accepted.
  EXPECT_EQ(make_nonfinger(static_cast<nonfinger>(k_nonfinger_count), 1, 64, 80).width, 0);
  EXPECT_EQ(make_nonfinger(static_cast<nonfinger>(-1), 1, 64, 80).width, 0);
  EXPECT_EQ(make_nonfinger(nonfinger::flat, 1, 0, 80).width, 0);
  EXPECT_EQ(make_nonfinger(nonfinger::flat, 1, 64, 2049).width, 0);
  EXPECT_EQ(make_nonfinger(nonfinger::flat, 1, 1, 1).width, 1);
}

TEST(Names, RoundTripAndRejectUnknown) {
  for (int k = 0; k < k_pattern_count; ++k) {
    pattern p;
    ASSERT_TRUE(parse_pattern(pattern_name(static_cast<pattern>(k)), &p));
    EXPECT_EQ(static_cast<int>(p), k);
  }
  for (int k = 0; k < k_nonfinger_count; ++k) {
    nonfinger n;
    ASSERT_TRUE(parse_nonfinger(nonfinger_name(static_cast<nonfinger>(k)), &n));
    EXPECT_EQ(static_cast<int>(n), k);
  }
  for (condition c : {condition::normal, condition::dry, condition::wet}) {
    condition back;
    ASSERT_TRUE(parse_condition(condition_name(c), &back));
    EXPECT_EQ(back, c);
  }
  EXPECT_STREQ(pattern_name(pattern::left_loop), "left_loop");
  EXPECT_STREQ(nonfinger_name(nonfinger::half_covered), "half_covered");
  // Starts from a real value so that the last check on p can show that a failed parse leaves the
  // output alone.
  pattern p = pattern::whorl;
  EXPECT_FALSE(parse_pattern("Whorl", &p));
  EXPECT_FALSE(parse_pattern("", &p));
  EXPECT_EQ(p, pattern::whorl);
  EXPECT_STREQ(pattern_name(static_cast<pattern>(9)), "unknown");
}

}  // namespace

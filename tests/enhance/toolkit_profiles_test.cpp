// Column profiles: the per-column statistics, the column normalisation and
// the edge score of the abnormal-image check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "enhance_toolkit.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Checks the column statistics, the in-place column normalisation and the edge score against
// values worked out here. naive_profiles is the shared reference: it supplies the expected
// profiles directly, and the deviations and means from which the normalisation test rebuilds each
// output pixel. The edge score is tested first on hand-made profiles, then on an image, where the
// result must equal SxProfileScore applied to the reference profiles. Comparisons are exact, so
// the integer truncation and the order of float conversions in the reference matter.
class ToolkitProfiles : public primkit::prim_test {};

// The profiles by their definition, one column at a time.
void naive_profiles(const image<uint8_t>& img, const image<uint8_t>& mask, std::vector<float>* dev,
                    std::vector<float>* mean) {
  // Both outputs are zeroed first because a column without admitted pixels sets its deviation and
  // then leaves the loop, so its mean stays 0.
  dev->assign(static_cast<size_t>(img.cols), 0.0f);
  mean->assign(static_cast<size_t>(img.cols), 0.0f);
  for (int j = 0; j < img.cols; ++j) {
    int64_t n = 0, s = 0, q = 0;
    for (int i = 0; i < img.rows; ++i) {
      if (mask.at(i, j) == 0) continue;
      ++n;
      s += img.at(i, j);
      q += img.at(i, j) * img.at(i, j);
    }
    if (n == 0) {
      (*dev)[static_cast<size_t>(j)] = 1.0f;
      continue;
    }
    // Integer division drops the fraction before the comparison with 2, so variances of 0 and 1
    // both give deviation 1. Equal numbers of 88 and 91 have variance 2.25, which becomes 2 and
    // yields sqrt(2). The mean is truncated too.
    const int64_t v = (n * q - s * s) / (n * n);
    (*dev)[static_cast<size_t>(j)] = v >= 2 ? std::sqrt(static_cast<float>(v)) : 1.0f;
    (*mean)[static_cast<size_t>(j)] = static_cast<float>(s / n);
  }
}

TEST_F(ToolkitProfiles, ColumnStatisticsMatchTheirDefinition) {
  image<uint8_t> img = primkit::make_noise<uint8_t>(11, 60, 40, 0, 255);
  image<uint8_t> mask = primkit::make_noise<uint8_t>(12, 60, 40, 0, 1);
  for (int i = 0; i < 60; ++i) {
    mask.at(i, 3) = 0;    // no admitted pixel: deviation 1, mean 0
    img.at(i, 7) = 90;    // constant: variance 0
    img.at(i, 8) = static_cast<uint8_t>(90 + (i % 2));  // integer variance 0 (below 1)
    img.at(i, 9) = static_cast<uint8_t>(i % 2 == 0 ? 88 : 91);  // variance 2: sqrt taken
  }
  // Admitting all of column 9 keeps 30 pixels of each value and fixes the variance at 2.25; the
  // random mask could unbalance the two. Columns 7 and 8 need no such care, since any subset of
  // them has a variance of at most 0.25.
  for (int i = 0; i < 60; ++i) mask.at(i, 9) = 1;
  std::vector<float> dev(40), mean(40), wantDev, wantMean;
  SxColumnProfiles(img.data(), mask.data(), 60, 40, dev.data(), mean.data());
  naive_profiles(img, mask, &wantDev, &wantMean);
  EXPECT_EQ(dev, wantDev);
  EXPECT_EQ(mean, wantMean);
  EXPECT_EQ(dev[3], 1.0f);
  EXPECT_EQ(mean[3], 0.0f);
  EXPECT_EQ(dev[7], 1.0f);
  EXPECT_EQ(dev[8], 1.0f);
  EXPECT_EQ(dev[9], std::sqrt(2.0f));
}

TEST_F(ToolkitProfiles, MoreColumnsThanTheProfilesHoldAreRefused) {
  image<uint8_t> img(5, 101, 100), mask(5, 101, 1);
  // The value -7 marks the outputs so that a write by a refused call would show.
  std::vector<float> dev(101, -7.0f), mean(101, -7.0f);
  SxColumnProfiles(img.data(), mask.data(), 5, 101, dev.data(), mean.data());
  EXPECT_EQ(dev, std::vector<float>(101, -7.0f));
  EXPECT_EQ(SxProfileNormalize_u8(img.data(), 5, 101), -1);
  EXPECT_EQ(img, image<uint8_t>(5, 101, 100));
  float score = -7.0f;
  EXPECT_EQ(SxProfileEdgeScore_u8(img.data(), mask.data(), 5, 101, &score), -1);
  EXPECT_EQ(SxProfileEdgeScore_u8(img.data(), mask.data(), 5, 6, &score), -1);  // strips need 7
  EXPECT_EQ(score, -7.0f);
  EXPECT_EQ(SxProfileScore(dev.data(), mean.data(), 6), -1.0f);
  EXPECT_EQ(SxProfileScore(dev.data(), mean.data(), 101), -1.0f);
  // The widest accepted image still works.
  image<uint8_t> wide = primkit::make_noise<uint8_t>(3, 8, 100, 0, 255);
  EXPECT_EQ(SxProfileNormalize_u8(wide.data(), 8, 100), 0);
  EXPECT_EQ(SxProfileNormalize_u8(nullptr, 8, 100), -1);
  EXPECT_EQ(SxProfileNormalize_u8(wide.data(), 0, 100), -1);
}

TEST_F(ToolkitProfiles, NormalisationOfEveryColumnThenStretch) {
  image<uint8_t> img = primkit::make_grating<uint8_t>(64, 40, 30.0, 9.0, 40, 230);
  // Halving one column gives it its own mean and deviation, so statistics shared across the whole
  // image would not reproduce the expected pixels.
  for (int i = 0; i < 64; ++i) img.at(i, 5) = static_cast<uint8_t>(img.at(i, 5) / 2);  // a darker column
  img.at(10, 10) = 251;
  img.at(20, 30) = 255;
  const image<uint8_t> in = img;
  ASSERT_EQ(SxProfileNormalize_u8(img.data(), 64, 40), 0);

  // The reference: per-column z of every pixel in float, stretched to 0..250.
  image<uint8_t> mask(64, 40);
  // Pixels of 251 and above are kept out of the mean and deviation, yet they still receive a z
  // value below.
  for (size_t i = 0; i < in.size(); ++i) mask.px[i] = in.px[i] < 251 ? 1 : 0;
  std::vector<float> dev, mean;
  naive_profiles(in, mask, &dev, &mean);
  image<float> z(64, 40);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 40; ++j)
      z.at(i, j) = static_cast<float>(static_cast<double>(static_cast<float>(in.at(i, j)) - mean[j]) /
                                      (static_cast<double>(dev[j]) + 1e-6));
  // The extremes run over all pixels, including the saturated ones, so the two planted values can
  // widen the range that the other pixels are stretched over.
  float lo = z.px[0], hi = z.px[0];
  for (float v : z.px) lo = std::min(lo, v), hi = std::max(hi, v);
  const float scale = (1.0f / (hi - lo)) * 250.0f;
  int zeros = 0;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 40; ++j) {
      // Saturation is decided on the input and overrides the stretch; the other values are
      // truncated, not rounded. The pixel holding the minimum gives exactly 0, which is why at
      // least one zero is expected at the end.
      const int want = in.at(i, j) >= 251 ? 254 : static_cast<int>(scale * (z.at(i, j) - lo));
      ASSERT_EQ(img.at(i, j), want) << i << "," << j;
      zeros += want == 0;
    }
  EXPECT_GE(zeros, 1);
}

TEST_F(ToolkitProfiles, FlatImageGivesZeroAndSaturatedPixels254) {
  image<uint8_t> img(30, 20, 77);
  img.at(0, 0) = 251;
  img.at(29, 19) = 255;
  // By the reference formula this column has mean 0 and deviation 1, so it scores about 252, while
  // the 77s score 0. The range is therefore not empty, and the 77s land on its lower end.
  for (int i = 0; i < 30; ++i) img.at(i, 4) = 252;  // a whole column without data
  ASSERT_EQ(SxProfileNormalize_u8(img.data(), 30, 20), 0);
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 20; ++j) {
      const bool saturated = (i == 0 && j == 0) || (i == 29 && j == 19) || j == 4;
      ASSERT_EQ(img.at(i, j), saturated ? 254 : 0) << i << "," << j;
    }
}

TEST_F(ToolkitProfiles, EdgeScoreRules) {
  struct row {
    float side, middle_dev, middle_mean;
    float want;
  };
  // Side strips of deviation `side` on both sides, the 7 middle columns of
  // deviation middle_dev and mean middle_mean (n = 20, middle 7..13).
  const row table[] = {
      {10, 4, 200, 10.0f},   // middle below 6: counts as 0
      {10, 8, 200, 2.0f},    // (10 + 10) / 2 - 8
      {10, 30, 200, -20.0f},  // middle at its limit
      {10, 31, 200, 0.0f},   // middle too textured
      {10, 4, 167, 0.0f},    // middle too dark
      {10, 4, 168, 10.0f},
      {6, 4, 200, 0.0f},     // no side deviation above 6
  };
  // The rows sit on both sides of each limit: a side deviation of exactly 6 does not count, a
  // middle deviation of 30 is still accepted and 31 is not, and a middle mean must reach 168. A
  // negative score such as 10 - 30 = -20 is a valid result and is not clamped to 0.
  for (const row& r : table) {
    std::vector<float> dev(20, 2.0f), mean(20, 0.0f);
    for (int j : {0, 1, 2, 3, 16, 17, 18, 19}) dev[static_cast<size_t>(j)] = r.side;
    for (int j = 7; j <= 13; ++j) {
      dev[static_cast<size_t>(j)] = r.middle_dev;
      mean[static_cast<size_t>(j)] = r.middle_mean;
    }
    EXPECT_EQ(SxProfileScore(dev.data(), mean.data(), 20), r.want) << r.side << " " << r.middle_dev << " "
                                                                    << r.middle_mean;
  }
  // Only the strip values above 6 are averaged, on each side by itself.
  std::vector<float> dev(20, 2.0f), mean(20, 200.0f);
  // The left 3 is ignored and the right side averages (8 + 10) / 2 = 9, so the score is (12 + 9) /
  // 2 = 10.5. The middle deviation of 2 is below 6 and subtracts nothing.
  dev[0] = 12, dev[1] = 3;   // left: 12
  dev[19] = 8, dev[18] = 10;  // right: 9
  EXPECT_EQ(SxProfileScore(dev.data(), mean.data(), 20), 10.5f);
  // The left strip still holds its 12, so this shows that one textured side is not enough.
  dev[18] = 2;
  dev[19] = 2;
  EXPECT_EQ(SxProfileScore(dev.data(), mean.data(), 20), 0.0f);  // one side strip without texture
}

TEST_F(ToolkitProfiles, EdgeScoreOfAnImageWithTexturedSidesAndABrightMiddle) {
  // 40 columns: textured strips of 6 columns at both sides, bright flat middle.
  image<uint8_t> img = primkit::make_noise<uint8_t>(5, 80, 40, 60, 140);
  // The three neighbouring grey levels have a variance below 1, so these columns get deviation 1
  // and count as 0 in the score, while their mean stays well above 168.
  for (int i = 0; i < 80; ++i)
    for (int j = 6; j < 34; ++j) img.at(i, j) = static_cast<uint8_t>(200 + (i + j) % 3);
  image<uint8_t> mask(80, 40);
  for (size_t i = 0; i < img.size(); ++i) mask.px[i] = img.px[i] < 251 ? 1 : 0;
  float score = 0;
  ASSERT_EQ(SxProfileEdgeScore_u8(img.data(), mask.data(), 80, 40, &score), 0);
  std::vector<float> dev, mean;
  naive_profiles(img, mask, &dev, &mean);
  EXPECT_EQ(score, SxProfileScore(dev.data(), mean.data(), 40));
  // Uniform noise over 60..140 has a deviation of roughly 23, which leaves a wide margin above 6.
  EXPECT_GT(score, 6.0f);  // the abnormal-image verdict
}

TEST_F(ToolkitProfiles, NormalisationReleasesItsBuffersOnEveryFailure) {
  const image<uint8_t> in = primkit::make_noise<uint8_t>(8, 196, 40, 0, 255);
  image<uint8_t> img;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    // The normalisation overwrites its input, so each run needs a fresh copy; otherwise a failing
    // run after a successful one would be compared with already changed pixels.
    img = in;
    const int rc = SxProfileNormalize_u8(img.data(), 196, 40);
    if (rc != 0) {
      // A failed allocation must report -2, distinct from the -1 given for refused arguments.
      EXPECT_EQ(rc, -2);
    }
    if (rc != 0) {
      EXPECT_EQ(img, in);  // untouched
    }
    return rc == 0;
  }));
}

}  // namespace

// Mask erosion, the wet-area percentage and the two local-mean
// enhancements, each against a reference from its definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SxAlg.h"
#include "SxImgProc.h"
#include "dft.h"
#include "match_kit.h"

namespace {

using primkit::image;
using primkit::rng;

// Runs the library's mask and enhancement calls on small generated images and compares the results
// with references computed here. Images are built as rows by columns, while the calls under test
// take width before height, so the two numbers swap at each call. The erosion reference also
// serves the wet-area reference. The wet-area and enhancement references call library filters
// themselves, so those tests check how the steps are combined and not the filters. Allocation
// failures are then forced to check the return codes and, for the mean enhancement, that the image
// survives.
class MaskHelpers : public matchkit::match_test {};

// The seed fixes the pixels, so a failing case can be rebuilt from its numbers. Passing lo = 1
// gives an image without zeros, which the erosion tests need before they place their own.
image<uint8_t> random_image(uint64_t seed, int rows, int cols, int lo = 0, int hi = 255) {
  rng g(seed);
  image<uint8_t> im(rows, cols);
  for (auto& p : im.px) p = static_cast<uint8_t>(g.uniform(lo, hi));
  return im;
}

// Clears, in a copy, the clipped square of radius r around every 0 of the
// input.
image<uint8_t> ref_erosion(const image<uint8_t>& m, int r) {
  // Zeros are looked up in m and written to out. Reading them from out would let cleared pixels
  // spread again: with r = 1 a single 0 at the left of a row would clear the whole row.
  image<uint8_t> out = m;
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      if (m.at(y, x) != 0) continue;
      // Clipping keeps the square inside the image: with 12 columns, x = 0 and r = 3, xx runs from
      // 0 to 3.
      for (int yy = std::max(0, y - r); yy <= std::min(m.rows - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(m.cols - 1, x + r); ++xx) out.at(yy, xx) = 0;
    }
  return out;
}

TEST_F(MaskHelpers, ErosionAgreesWithTheDefinition) {
  const std::pair<int, int> sizes[] = {{30, 40}, {1, 25}, {25, 1}, {1, 1}, {7, 3}};
  // Each pair is rows, then columns. Radius 40 reaches across the largest size here, so a single 0
  // clears the whole image.
  for (const auto& s : sizes)
    for (int r : {0, 1, 2, 5, 9, 40})
      for (uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::to_string(s.first) + " x " + std::to_string(s.second) + " r " + std::to_string(r));
        image<uint8_t> m = random_image(seed, s.first, s.second, 1, 255);
        rng g(seed + 50);
        // Zeros are sprinkled at 3, 6 or 9 percent depending on the seed, drawn from a second
        // generator so that the base pixels stay as they were.
        for (auto& p : m.px)
          if (g.unit() < 0.03 * static_cast<double>(seed)) p = 0;
        image<uint8_t> got = m;
        ASSERT_EQ(SxErosion(got.data(), s.second, s.first, r), 0);
        EXPECT_TRUE(primkit::images_equal(got, ref_erosion(m, r)));
      }
}

TEST_F(MaskHelpers, ErosionCases) {
  image<uint8_t> m = random_image(4, 12, 12, 1, 255);
  const image<uint8_t> full = m;
  ASSERT_EQ(SxErosion(m.data(), 12, 12, 4), 0);
  EXPECT_EQ(m, full);  // no zero: unchanged, values kept
  m.at(0, 0) = 0;
  ASSERT_EQ(SxErosion(m.data(), 12, 12, 0), 0);
  image<uint8_t> one = full;
  one.at(0, 0) = 0;
  EXPECT_EQ(m, one);  // radius 0: unchanged
  ASSERT_EQ(SxErosion(m.data(), 12, 12, 3), 0);
  int zeros = 0;
  for (uint8_t p : m.px) zeros += p == 0;
  EXPECT_EQ(zeros, 16);  // the corner's (r + 1) x (r + 1) square
  EXPECT_EQ(SxErosion(nullptr, 12, 12, 3), -1);
  EXPECT_EQ(SxErosion(m.data(), -1, 12, 3), -1);
  EXPECT_EQ(SxErosion(m.data(), 12, 12, -1), -1);
  EXPECT_EQ(SxErosion(m.data(), 0, 0, 3), 0);
  // The call overwrites its buffer, so each run starts from a fresh copy.
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    image<uint8_t> w = one;
    return SxErosion(w.data(), 12, 12, 2) == 0;
  }));
}

// Needs a non-empty image, since it divides by the pixel count. It uses EXPECT because gtest's
// ASSERT macros only work in functions that return void.
int ref_wet_percent(const image<uint8_t>& im) {
  const int w = im.cols, h = im.rows, n = w * h;
  std::vector<uint8_t> med(n);
  std::vector<float> mean(n), var(n);
  EXPECT_EQ(SxMedianFilter_u8(im.data(), w, h, 1, med.data()), 0);
  EXPECT_EQ(SxLocalMeanStd_u8(med.data(), w, h, 5, mean.data(), var.data()), 0);
  // Wet pixels are marked 0 on a background of 255, because ref_erosion spreads zeros: eroding the
  // mask grows the wet area.
  image<uint8_t> mask(h, w, 255);
  for (int i = 0; i < n; ++i)
    if (mean[i] < 60.0f && var[i] < 200.0f) mask.px[i] = 0;
  const image<uint8_t> grown = ref_erosion(mask, 5);
  int zeros = 0;
  for (uint8_t p : grown.px) zeros += p == 0;
  // Multiplying before the integer division keeps the percentage, which is then truncated: 900 of
  // 4800 pixels give 18, not 18.75.
  return zeros * 100 / n;
}

TEST_F(MaskHelpers, WetPercent) {
  // Both images are flat, so brightness alone decides: 50 lies below the mean limit of 60 and 70
  // above it.
  EXPECT_EQ(SxGetWetPercent(image<uint8_t>(40, 30, 50).data(), 30, 40), 100);
  EXPECT_EQ(SxGetWetPercent(image<uint8_t>(40, 30, 70).data(), 30, 40), 0);
  // A dark flat 30 x 30 square in the corner of a bright image: its pixels
  // whose window stays inside it (25 x 25) are dark and flat, and grown by
  // five pixels they cover the square again (the border clips the growth).
  image<uint8_t> corner(60, 80, 200);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) corner.at(y, x) = 30;
  EXPECT_EQ(SxGetWetPercent(corner.data(), 80, 60), 900 * 100 / 4800);
  // A dark band, 14 rows by 20 columns, touches the top edge of bright noise. Smoothing blurs its
  // outline, so the expected value comes from the reference and not from a count by hand.
  image<uint8_t> im = random_image(8, 60, 80, 120, 250);
  for (int y = 0; y < 14; ++y)
    for (int x = 30; x < 50; ++x) im.at(y, x) = 30;
  const int got = SxGetWetPercent(im.data(), 80, 60);
  EXPECT_EQ(got, ref_wet_percent(im));
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    // Noise from 0 to 90 averages about 45, mostly under the mean limit, which leaves the decision
    // largely to the limit on var.
    const image<uint8_t> r = random_image(seed, 50, 64, 0, 90);
    EXPECT_EQ(SxGetWetPercent(r.data(), 64, 50), ref_wet_percent(r)) << seed;
  }
  EXPECT_EQ(SxGetWetPercent(nullptr, 8, 8), -1);
  EXPECT_EQ(SxGetWetPercent(im.data(), -8, 8), -1);
  EXPECT_EQ(SxGetWetPercent(im.data(), 0, 0), 0);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return SxGetWetPercent(im.data(), 80, 60) == got; }));
}

// The mean-removed image through the transform pair, stretched to 0..254.
image<uint8_t> ref_filter_enhance(const image<uint8_t>& im, int radius) {
  const int n = static_cast<int>(im.size());
  std::vector<float> v(n);
  // Rows come before columns here, unlike in SxImageFilterEnhance. The reference stretches these
  // floats directly and leaves out the transform pair.
  EXPECT_EQ(FFTSubtractMean(im.data(), static_cast<int16_t>(im.rows), static_cast<int16_t>(im.cols),
                            static_cast<uint16_t>(radius), v.data()),
            0);
  const float lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
  image<uint8_t> out(im.rows, im.cols, 0);
  // An image with almost no spread becomes all zero, which also avoids dividing by a range near 0.
  if (hi - lo <= 1e-5f) return out;
  // The cast truncates: with lo = -10 and hi = 30 the scale is 6.35, so a value of 0 becomes 63.5
  // and is stored as 63.
  for (int i = 0; i < n; ++i) out.px[i] = static_cast<uint8_t>((v[i] - lo) * (254.0f / (hi - lo)));
  return out;
}

TEST_F(MaskHelpers, FilterEnhance) {
  for (int radius : {0, 1, 3, 7}) {
    const image<uint8_t> im = random_image(static_cast<uint64_t>(radius) + 1, 48, 40);
    image<uint8_t> out(48, 40, 9);
    ASSERT_EQ(SxImageFilterEnhance(im.data(), 40, 48, radius, 0.0f, out.data()), 0);
    // The transform pair returns the floats up to rounding: one level.
    EXPECT_TRUE(primkit::images_near(out, ref_filter_enhance(im, radius), 1.0)) << radius;
    // The tolerance above would accept 253 or 1 at the ends, so the full range is checked exactly.
    EXPECT_EQ(*std::max_element(out.px.begin(), out.px.end()), 254);
    EXPECT_EQ(*std::min_element(out.px.begin(), out.px.end()), 0);
    // The parameter has no effect; source and destination may coincide.
    image<uint8_t> again(48, 40, 0);
    ASSERT_EQ(SxImageFilterEnhance(im.data(), 40, 48, radius, 123.5f, again.data()), 0);
    EXPECT_EQ(again, out);
    image<uint8_t> inPlace = im;
    ASSERT_EQ(SxImageFilterEnhance(inPlace.data(), 40, 48, radius, 0.0f, inPlace.data()), 0);
    EXPECT_EQ(inPlace, out);
  }
  image<uint8_t> zero(16, 16, 0), out(16, 16, 7);
  EXPECT_EQ(SxImageFilterEnhance(zero.data(), 16, 16, 3, 1.0f, out.data()), 0);
  EXPECT_EQ(out, zero);
  EXPECT_EQ(SxImageFilterEnhance(nullptr, 16, 16, 3, 0, out.data()), -1);
  EXPECT_EQ(SxImageFilterEnhance(zero.data(), 16, 16, 3, 0, nullptr), -1);
  EXPECT_EQ(SxImageFilterEnhance(zero.data(), 40000, 1, 3, 0, out.data()), -1);
  // A radius as large as the side, a negative radius and an empty image share the code -3, apart
  // from the -1 given for null pointers and a width of 40000.
  EXPECT_EQ(SxImageFilterEnhance(zero.data(), 16, 16, 16, 0, out.data()), -3);
  EXPECT_EQ(SxImageFilterEnhance(zero.data(), 16, 16, -1, 0, out.data()), -3);
  EXPECT_EQ(SxImageFilterEnhance(zero.data(), 0, 0, 0, 0, out.data()), -3);
  const image<uint8_t> im = random_image(3, 16, 16);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    image<uint8_t> o(16, 16, 0);
    const int rc = SxImageFilterEnhance(im.data(), 16, 16, 2, 0, o.data());
    // Which code comes back may depend on the allocation that failed, so the whole set is
    // accepted.
    EXPECT_TRUE(rc == 0 || rc == -2 || rc == -3 || rc == -4 || rc == -6) << rc;
    return rc == 0;
  }));
}

image<uint8_t> ref_mean_enhance(const image<uint8_t>& im) {
  std::vector<uint8_t> mean(im.size());
  EXPECT_EQ(SxMeanFilter_u8(im.data(), im.cols, im.rows, 5, mean.data()), 0);
  std::vector<uint8_t> d(im.size());
  // The difference is centred on 128 and kept to 8 bits. A pixel of 100 over a mean of 90 gives
  // 138, but 255 over a mean of 22 gives 361, which wraps to 105.
  for (size_t i = 0; i < im.size(); ++i) d[i] = static_cast<uint8_t>((im.px[i] - mean[i] + 128) & 0xFF);
  const int lo = *std::min_element(d.begin(), d.end()), hi = *std::max_element(d.begin(), d.end());
  image<uint8_t> out(im.rows, im.cols, 0);
  if (hi == lo) return out;
  // This stretch rounds to nearest, unlike the truncating one in ref_filter_enhance: with lo = 105
  // and hi = 128, a difference of 126 gives 231.9 and is stored as 232.
  for (size_t i = 0; i < im.size(); ++i)
    out.px[i] = static_cast<uint8_t>(static_cast<float>(d[i] - lo) * (254.0f / static_cast<float>(hi - lo)) + 0.5f);
  return out;
}

TEST_F(MaskHelpers, MeanEnhance) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const image<uint8_t> im = random_image(seed, 30, 44);
    image<uint8_t> got = im;
    ASSERT_EQ(SxImageMeanEnhance(got.data(), 44, 30), 0);
    EXPECT_TRUE(primkit::images_equal(got, ref_mean_enhance(im)));
  }
  // A pixel far above its local mean wraps to a small difference: it ends
  // at the bottom of the range, not the top.
  image<uint8_t> spike(30, 30, 20);
  spike.at(15, 15) = 255;
  image<uint8_t> got = spike;
  ASSERT_EQ(SxImageMeanEnhance(got.data(), 30, 30), 0);
  EXPECT_EQ(got.at(15, 15), 0);
  EXPECT_TRUE(primkit::images_equal(got, ref_mean_enhance(spike)));
  image<uint8_t> flat(10, 10, 90);
  // Every pixel equals its mean, so all differences are 128 and the empty range yields zeros.
  ASSERT_EQ(SxImageMeanEnhance(flat.data(), 10, 10), 0);
  EXPECT_EQ(flat, image<uint8_t>(10, 10, 0));
  EXPECT_EQ(SxImageMeanEnhance(nullptr, 10, 10), -1);
  EXPECT_EQ(SxImageMeanEnhance(flat.data(), -1, 10), -1);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    image<uint8_t> w = spike;
    const int rc = SxImageMeanEnhance(w.data(), 30, 30);
    EXPECT_TRUE(rc == 0 || rc == -2 || rc == -3) << rc;
    // The call works in place, so after a failure the caller must still hold the original image.
    if (rc != 0) {
      EXPECT_EQ(w, spike);
    }
    return rc == 0;
  }));
}

}  // namespace

// Local contrast filters: local normalisation, box band-pass and the Lee
// filter against double-precision references, their stretch and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Recomputes each filter in double from box means and compares the stretched result with the
// library's 8-bit output, allowing one grey level. The references share box_mean, stretch and
// close_stretch, while textured supplies the input. The filters overwrite their image, so each
// test takes its reference copy before the call. The later tests run the three filters through one
// table, for flat input, refused arguments and failing allocations.
class ToolkitContrast : public primkit::prim_test {};

// The win x win mean (reflect-101) in double.
image<double> box_mean(const image<double>& src, int win) {
  // The window spans r pixels to either side, so win is meant to be odd: 7 gives r = 3 and 49
  // samples.
  const int r = win / 2;
  return primkit::ref::window<double>(src, r, r, BORDER_MODE_REFLECT101, 0.0, [](std::vector<double>& w) {
    return std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(w.size());
  });
}

// Stretch of a double plane to 0..top from its extremes, truncated.
image<int> stretch(const image<double>& b, double top) {
  const auto [lo, hi] = std::minmax_element(b.px.begin(), b.px.end());
  image<int> out(b.rows, b.cols);
  // A plane with practically no range gets scale 0 and becomes all 0 instead of dividing by almost
  // nothing. Otherwise, with extremes -2 and 3 and top 250 the scale is 50, and 0.5 maps to 125.
  const double scale = *hi - *lo < 1e-6 ? 0.0 : top / (*hi - *lo);
  for (size_t i = 0; i < b.size(); ++i) out.px[i] = static_cast<int>(scale * (b.px[i] - *lo));
  return out;
}

// Every pixel within one grey level of the reference (the float paths of
// the filter round differently), the darkest 0 and the brightest top or
// one less.
::testing::AssertionResult close_stretch(const image<uint8_t>& got, const image<int>& want, int top) {
  const auto [lo, hi] = std::minmax_element(got.px.begin(), got.px.end());
  // The unary plus promotes the byte to int, so the message shows a number rather than a
  // character.
  if (*lo != 0) return ::testing::AssertionFailure() << "darkest value " << +*lo;
  if (*hi != top && *hi != top - 1) return ::testing::AssertionFailure() << "brightest value " << +*hi;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::abs(got.px[i] - want.px[i]) > 1)
      return ::testing::AssertionFailure() << "pixel " << i << " is " << +got.px[i] << ", expected " << want.px[i];
  return ::testing::AssertionSuccess();
}

image<uint8_t> textured(uint64_t seed, int rows, int cols) {
  image<uint8_t> img = primkit::make_grating<uint8_t>(rows, cols, 35.0, 8.5, 50, 210);
  const image<uint8_t> noise = primkit::make_noise<uint8_t>(seed, rows, cols, 0, 30);
  // The grating's 50 to 210 with an offset of -15 to 15 stays within 35 to 225, so the cast to 8
  // bits cannot wrap.
  for (size_t i = 0; i < img.size(); ++i) img.px[i] = static_cast<uint8_t>(img.px[i] + noise.px[i] - 15);
  // A flat patch: local deviation below 1 there.
  for (int y = rows / 3; y < std::min(rows, rows / 3 + 12); ++y)
    for (int x = 2; x < std::min(cols, 14); ++x) img.at(y, x) = 120;
  return img;
}

TEST_F(ToolkitContrast, LocalNormalisationFollowsItsDefinition) {
  for (auto [rows, cols] : {std::pair{196, 40}, std::pair{36, 36}, std::pair{9, 50}}) {
    image<uint8_t> img = textured(static_cast<uint64_t>(rows), rows, cols);
    image<uint8_t> blurred = img;
    // The normalisation blurs its input first. The reference uses the library's own blur for that
    // step, so only what follows it is checked independently.
    ASSERT_EQ(SxGaussFilter_u8(blurred.data(), rows, cols, 3, -1.0f, nullptr, blurred.data()), 0);
    ASSERT_EQ(SxLocalNormalize_u8(img.data(), rows, cols, 7), 0);

    const image<double> x = primkit::convert<double>(blurred);
    image<double> sq(rows, cols);
    for (size_t i = 0; i < x.size(); ++i) sq.px[i] = x.px[i] * x.px[i];
    const image<double> a = box_mean(x, 7), b = box_mean(sq, 7);
    int64_t total = 0;
    for (uint8_t v : blurred.px) total += v;
    // The mean grey level is an integer division and loses its fraction: a mean of 130.7 counts as
    // 130 and gives a gain of 26.
    const double gain = 0.2 * static_cast<double>(total / static_cast<int64_t>(x.size()));
    image<double> out(rows, cols);
    for (size_t i = 0; i < x.size(); ++i) {
      // Variance as the mean of squares minus the squared mean. Rounding can push it just below 0,
      // hence the test before the square root.
      const double v = b.px[i] - a.px[i] * a.px[i];
      // The floor of 1 limits the amplification in flat areas and avoids a division by 0 in the
      // textured image's even patch.
      const double d = std::max(v > 0 ? std::sqrt(v) : 0.0, 1.0);
      // With gain 26, local mean 130 and deviation 5, a pixel of 140 becomes 26 / 5 * 10 + 140 =
      // 192 before the stretch.
      out.px[i] = gain / d * (x.px[i] - a.px[i]) + x.px[i];
    }
    EXPECT_TRUE(close_stretch(img, stretch(out, 250), 250)) << rows << "x" << cols;
  }
}

TEST_F(ToolkitContrast, BandPassFollowsItsDefinition) {
  // In the last case the window of 11 is just below the 12 rows, close to the size at which the
  // box means refuse.
  for (auto [rows, cols, win] : {std::tuple{196, 40, 11}, std::tuple{36, 36, 5}, std::tuple{12, 60, 11}}) {
    image<uint8_t> img = textured(static_cast<uint64_t>(rows + 1), rows, cols);
    const image<double> x = primkit::convert<double>(img);
    ASSERT_EQ(SxBoxBandPass_u8(img.data(), rows, cols, win), 0);
    const image<double> a = box_mean(x, 3), b = box_mean(x, win);
    image<double> out(rows, cols);
    // The 3 x 3 mean removes the finest noise and the wide mean the slow background, leaving what
    // lies between. The difference can be negative, which the stretch shifts to start at 0.
    for (size_t i = 0; i < x.size(); ++i) out.px[i] = a.px[i] - b.px[i];
    EXPECT_TRUE(close_stretch(img, stretch(out, 254), 254)) << rows << "x" << cols << " win " << win;
  }
}

TEST_F(ToolkitContrast, LeeFilterFollowsItsDefinition) {
  image<uint8_t> img = textured(3, 64, 48);
  const image<double> x = primkit::convert<double>(img);
  ASSERT_EQ(SxLeeFilter_u8(img.data(), 64, 48, 5, 400.0f), 0);
  image<double> sq(64, 48);
  for (size_t i = 0; i < x.size(); ++i) sq.px[i] = x.px[i] * x.px[i];
  const image<double> a = box_mean(x, 5), b = box_mean(sq, 5);
  image<double> out(64, 48);
  for (size_t i = 0; i < x.size(); ++i) {
    const double v = b.px[i] - a.px[i] * a.px[i];
    // k is the share of the original pixel. At a local variance of 400 it is 0.5, halfway between
    // pixel and mean; far below that the mean wins, far above it the pixel.
    const double k = v / (v + 400.0);
    out.px[i] = k * x.px[i] + a.px[i] * (1 - k);
  }
  EXPECT_TRUE(close_stretch(img, stretch(out, 250), 250));
}

using filter_fn = std::function<int(uint8_t*, int, int)>;
// Gives filters with different parameters one signature, their window and constants bound in the
// lambdas.
struct named_filter {
  const char* name;
  filter_fn run;
};
const named_filter kFilters[] = {
    {"normalise", [](uint8_t* p, int r, int c) { return SxLocalNormalize_u8(p, r, c, 7); }},
    {"band-pass", [](uint8_t* p, int r, int c) { return SxBoxBandPass_u8(p, r, c, 11); }},
    {"lee", [](uint8_t* p, int r, int c) { return SxLeeFilter_u8(p, r, c, 7, 100.0f); }},
};

TEST_F(ToolkitContrast, FlatImagesComeBackBlack) {
  for (const named_filter& f : kFilters) {
    image<uint8_t> img(40, 30, 140);
    // Each filter yields a constant plane for constant input, and a range of 0 stretches to 0
    // whatever the grey level was.
    ASSERT_EQ(f.run(img.data(), 40, 30), 0) << f.name;
    EXPECT_EQ(img, image<uint8_t>(40, 30, 0)) << f.name;
  }
}

TEST_F(ToolkitContrast, RefusalsLeaveTheImageAlone) {
  const image<uint8_t> in = textured(9, 20, 16);
  image<uint8_t> img = in;
  // Too small, even and negative windows are all turned down with -1, before the image is touched.
  for (int win : {1, 2, -5}) {
    EXPECT_EQ(SxBoxBandPass_u8(img.data(), 20, 16, win), -1) << win;
    EXPECT_EQ(img, in);
  }
  for (const named_filter& f : kFilters) {
    EXPECT_EQ(f.run(nullptr, 20, 16), -1) << f.name;
    EXPECT_EQ(f.run(img.data(), 0, 16), -1) << f.name;
    EXPECT_EQ(f.run(img.data(), 20, -1), -1) << f.name;
    EXPECT_EQ(img, in) << f.name;
  }
  // A window as large as a side: the box means refuse it.
  EXPECT_EQ(SxBoxBandPass_u8(img.data(), 20, 16, 16), -3);
  EXPECT_EQ(img, in);
  EXPECT_EQ(SxLeeFilter_u8(img.data(), 20, 16, 17, 1.0f), -3);
  EXPECT_EQ(img, in);
  // The normalisation has blurred the image before its box means refuse.
  image<uint8_t> blurred = in;
  ASSERT_EQ(SxGaussFilter_u8(blurred.data(), 20, 16, 3, -1.0f, nullptr, blurred.data()), 0);
  // Window 16 equals the 16 columns. Unlike the other two filters, this one fails with its input
  // already changed.
  EXPECT_EQ(SxLocalNormalize_u8(img.data(), 20, 16, 16), -4);
  EXPECT_EQ(img, blurred);
}

TEST_F(ToolkitContrast, NotANumberPlanesConvertSafely) {
  // eps 0 on a flat image: v / (v + eps) = 0 / 0 everywhere.
  image<uint8_t> img(12, 12, 50);
  ASSERT_EQ(SxLeeFilter_u8(img.data(), 12, 12, 3, 0.0f), 0);
  // Converting a NaN to an integer is undefined in C++, so the expected 0 pins down that such
  // planes have a fixed outcome.
  EXPECT_EQ(img, image<uint8_t>(12, 12, 0));
}

TEST_F(ToolkitContrast, EveryAllocationFailureLeavesTheImageAndTheHeapAsTheyWere) {
  const image<uint8_t> in = textured(4, 196, 40);
  for (const named_filter& f : kFilters) {
    image<uint8_t> img;
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
      // Restored on every attempt, because an earlier one may have filtered or half-processed the
      // image.
      img = in;
      const int rc = f.run(img.data(), 196, 40);
      // The blur and the box means allocate too; the planes come first.
      if (rc == -2) {
        EXPECT_EQ(img, in) << f.name;
      }
      return rc == 0;
    })) << f.name;
  }
}

}  // namespace

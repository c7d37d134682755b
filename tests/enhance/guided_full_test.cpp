// The two-pass guided enhancement: composed from its parts, its range,
// in-place use, small images and every failure code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Rebuilds the two-pass enhancement from the library's separate stages and demands pixel-exact
// agreement with the single call. In composed, a ridge map and its normalised copy go through
// half_pass, the result is smoothed and blended back into the map, and the blend goes through the
// same steps again without the smoothing. The remaining tests cover images too small to halve,
// refused arguments and failed allocations. Because the comparison is exact, the order of stages
// and the places where fractions are dropped are part of what is tested.
class GuidedEnhanceFull : public primkit::prim_test {};

void stretch255(std::vector<uint16_t>& p) {
  const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
  // Both ends are copied out before the loop, since lo and hi point into p and their elements get
  // overwritten. The vector must not be empty.
  const int l = *lo, range = *hi - *lo;
  // A flat image gets scale 0 and turns black instead of dividing by zero. For 10 to 110 the scale
  // is 2.55, and 60 becomes 127 after truncation.
  const float scale = range >= 1 ? 255.0f / static_cast<float>(range) : 0.0f;
  for (auto& v : p) v = static_cast<uint16_t>(static_cast<int>(scale * static_cast<float>(v - l)));
}

// Halve values and guide, filter at radius 7, stretch, restore.
image<uint16_t> half_pass(const image<uint16_t>& values, const image<uint16_t>& guide) {
  // Halves round down, so 31 x 17 becomes 15 x 8. Both sides must be at least 2, or the stretch
  // below would get an empty image.
  const int rows = values.rows, cols = values.cols, hr = rows / 2, hc = cols / 2;
  image<uint16_t> v(hr, hc), g(hr, hc), f(hr, hc), back(rows, cols);
  SxBilinearResize_u16(values.data(), rows, cols, v.data(), hr, hc);
  SxBilinearResize_u16(guide.data(), rows, cols, g.data(), hr, hc);
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns an image.
  EXPECT_EQ(SxGuidedFilter_u16(v.data(), g.data(), hr, hc, 7, f.data()), 0);
  stretch255(f.px);
  SxBilinearResize_u16(f.data(), hr, hc, back.data(), rows, cols);
  return back;
}

image<uint16_t> composed(const image<uint16_t>& src) {
  const int rows = src.rows, cols = src.cols;
  image<uint16_t> p1(rows, cols), p2(rows, cols);
  EXPECT_EQ(SxLaplacianGauss_u16(src.data(), rows, cols, 9, p1.data()), 0);
  EXPECT_EQ(SxMaskedLocalNormalize_u16(p1.data(), rows, cols, 13, p2.data()), 0);
  image<uint16_t> p5 = half_pass(p1, p2);
  EXPECT_EQ(SxOrientedSmooth_u16(p5.data(), rows, cols, 3, 3, p5.data()), 0);
  // The blend truncates once, after the float sum: 100 and 200 give 65 + 70 = 135. It overwrites
  // p1, so the second pass works on the blend and needs p2 computed anew from it.
  for (size_t i = 0; i < p1.size(); ++i)
    p1.px[i] = static_cast<uint16_t>(static_cast<float>(p1.px[i]) * 0.65f + static_cast<float>(p5.px[i]) * 0.35f);
  EXPECT_EQ(SxMaskedLocalNormalize_u16(p1.data(), rows, cols, 13, p2.data()), 0);
  p5 = half_pass(p1, p2);
  // Stretched again at full size, because interpolation on the way back up can miss the darkest
  // and brightest values.
  stretch255(p5.px);
  return p5;
}

image<uint16_t> print_plane(int rows, int cols) {
  image<uint8_t> full;
  // Without the sample file a synthetic noisy grating takes over, so the expectations must hold
  // for either source.
  if (primkit::load_fingerprint("db4b/102_4.pgm", &full))
    return primkit::convert<uint16_t>(primkit::crop(full, 150, 110, rows, cols));
  return primkit::make_noisy_grating<uint16_t>(3, rows, cols, 65, 8, 40, 210, 30);
}

TEST_F(GuidedEnhanceFull, ComposesRidgeMapTwoPassesAndTheSmoothing) {
  for (auto [rows, cols] : {std::pair{80, 64}, std::pair{56, 56}, std::pair{31, 17}}) {
    const image<uint16_t> src = print_plane(rows, cols);
    image<uint16_t> dst(rows, cols, 999);
    ASSERT_EQ(SxGuidedEnhanceFull_u16(src.data(), rows, cols, dst.data()), 0);
    EXPECT_TRUE(primkit::images_equal(dst, composed(src))) << rows << "x" << cols;
    const auto [lo, hi] = std::minmax_element(dst.px.begin(), dst.px.end());
    EXPECT_EQ(*lo, 0);
    EXPECT_EQ(*hi, 255);
    image<uint16_t> inplace = src;
    ASSERT_EQ(SxGuidedEnhanceFull_u16(inplace.data(), rows, cols, inplace.data()), 0);
    EXPECT_EQ(inplace, dst);
  }
}

TEST_F(GuidedEnhanceFull, ImagesWithoutAHalfSizeComeOutBlack) {
  // One side halves to 0 here. The call still reports success and must overwrite the 999 with
  // black.
  for (auto [rows, cols] : {std::pair{1, 30}, std::pair{30, 1}, std::pair{1, 1}}) {
    const image<uint16_t> src = primkit::make_noise<uint16_t>(4, rows, cols, 0, 254);
    image<uint16_t> dst(rows, cols, 999);
    ASSERT_EQ(SxGuidedEnhanceFull_u16(src.data(), rows, cols, dst.data()), 0) << rows << "x" << cols;
    EXPECT_EQ(dst, image<uint16_t>(rows, cols, 0)) << rows << "x" << cols;
  }
}

TEST_F(GuidedEnhanceFull, FailuresInCallOrderLeaveTheOutputAlone) {
  const image<uint16_t> src = print_plane(40, 36);
  image<uint16_t> dst(40, 36, 999);
  EXPECT_EQ(SxGuidedEnhanceFull_u16(nullptr, 40, 36, dst.data()), -1);
  EXPECT_EQ(SxGuidedEnhanceFull_u16(src.data(), 40, 36, nullptr), -1);
  EXPECT_EQ(SxGuidedEnhanceFull_u16(src.data(), 0, 36, dst.data()), -1);
  EXPECT_EQ(SxGuidedEnhanceFull_u16(src.data(), 40, -1, dst.data()), -1);
  EXPECT_EQ(dst, image<uint16_t>(40, 36, 999));
  image<uint16_t> good(40, 36);
  ASSERT_EQ(SxGuidedEnhanceFull_u16(src.data(), 40, 36, good.data()), 0);
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        dst = image<uint16_t>(40, 36, 999);
        const int rc = SxGuidedEnhanceFull_u16(src.data(), 40, 36, dst.data());
        if (rc != 0) {
          codes.push_back(rc);
          EXPECT_EQ(dst, image<uint16_t>(40, 36, 999));
        }
        // A return of 0 is not enough here, since the smoothing can fail without failing the call.
        // The run counts as successful only if the image also equals the undisturbed result.
        return rc == 0 && dst == good;
      },
      primkit::on_fault::may_succeed));
  // The smoothing between the passes may fail without failing the call.
  for (int code : {-2, -3, -4, -5}) EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
}

}  // namespace

// The guided enhancement pipelines: their composition, output ranges, the
// blend of the 8-bit entry, small images and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Rebuilds the 16-bit pipeline from the library's separate steps and demands the same pixels, then
// derives the 8-bit entry from the 16-bit one as a weighted blend. The input comes from ridges,
// and stretch255 repeats the range stretch that follows both the filter and the final resize.
// Degenerate sizes, flat images and failures are then checked against outputs that follow from
// that composition.
class ToolkitGuidedEnhance : public primkit::prim_test {};

// Print-like 16-bit plane: ridges with noise, some pixels without data.
image<uint16_t> ridges(uint64_t seed, int rows, int cols) {
  image<uint16_t> img = primkit::make_grating<uint16_t>(rows, cols, 75.0, 8.0, 40, 200);
  const image<uint16_t> noise = primkit::make_noise<uint16_t>(seed, rows, cols, 0, 30);
  // At most 200 + 30 = 230, so noise alone never reaches the 255 used for pixels without data.
  for (size_t i = 0; i < img.size(); ++i) img.px[i] = static_cast<uint16_t>(img.px[i] + noise.px[i]);
  for (int y = 0; y < rows / 8; ++y)
    for (int x = 0; x < cols; ++x) img.at(y, x) = 255;  // the top off the finger
  return img;
}

void stretch255(std::vector<uint16_t>& p) {
  const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
  // Both values are taken out before the loop, because lo and hi point at elements that the loop
  // overwrites.
  const int l = *lo, range = *hi - *lo;
  // Float, not double, as the result has to agree exactly after truncation. With extremes 100 and
  // 300 the scale is 1.275, and 200 becomes 127. A flat plane gets scale 0 and turns black.
  const float scale = range >= 1 ? 255.0f / static_cast<float>(range) : 0.0f;
  for (auto& v : p) v = static_cast<uint16_t>(static_cast<int>(scale * static_cast<float>(v - l)));
}

TEST_F(ToolkitGuidedEnhance, SixteenBitPipelineIsNormaliseHalveFilterStretchRestoreStretch) {
  for (auto [rows, cols] : {std::pair{196, 40}, std::pair{176, 36}, std::pair{31, 17}}) {
    const image<uint16_t> src = ridges(static_cast<uint64_t>(rows), rows, cols);
    // 999 lies outside the 0 to 255 result range, so a pixel left unwritten cannot go unnoticed.
    image<uint16_t> dst(rows, cols, 999);
    ASSERT_EQ(SxGuidedEnhance_u16(src.data(), rows, cols, dst.data()), 0);

    // Odd sizes round down: 31 x 17 is filtered at 15 x 8 and then enlarged back to the full size.
    const int hr = rows / 2, hc = cols / 2;
    image<uint16_t> guide(rows, cols);
    // The guide is normalised at full size and halved afterwards; swapping the two steps would
    // give other values.
    ASSERT_EQ(SxMaskedLocalNormalize_u16(src.data(), rows, cols, 9, guide.data()), 0);
    image<uint16_t> halfSrc(hr, hc), halfGuide(hr, hc), filtered(hr, hc), back(rows, cols);
    SxBilinearResize_u16(src.data(), rows, cols, halfSrc.data(), hr, hc);
    SxBilinearResize_u16(guide.data(), rows, cols, halfGuide.data(), hr, hc);
    ASSERT_EQ(SxGuidedFilter_u16(halfSrc.data(), halfGuide.data(), hr, hc, 7, filtered.data()), 0);
    // The filter's output is scaled by 256, so it is brought back to 0 to 255 before it is
    // enlarged.
    stretch255(filtered.px);
    SxBilinearResize_u16(filtered.data(), hr, hc, back.data(), rows, cols);
    // Interpolation can lose the extremes, so a second stretch makes the result span exactly 0 to
    // 255, as checked below.
    stretch255(back.px);
    EXPECT_TRUE(primkit::images_equal(dst, back)) << rows << "x" << cols;
    const auto [lo, hi] = std::minmax_element(dst.px.begin(), dst.px.end());
    EXPECT_EQ(*lo, 0);
    EXPECT_EQ(*hi, 255);

    // In place.
    image<uint16_t> inplace = src;
    // Source and destination are the same buffer here, so the source must not be needed once
    // writing begins.
    ASSERT_EQ(SxGuidedEnhance_u16(inplace.data(), rows, cols, inplace.data()), 0);
    EXPECT_EQ(inplace, dst);
  }
}

TEST_F(ToolkitGuidedEnhance, EightBitEntryBlendsSixtyFiveToThirtyFive) {
  const image<uint16_t> wide = ridges(3, 196, 40);
  // The plane holds nothing above 255, so the narrowing loses nothing and both entries see the
  // same values.
  const image<uint8_t> in = primkit::convert<uint8_t>(wide);
  image<uint8_t> img = in;
  ASSERT_EQ(SxGuidedEnhance_u8(img.data(), 196, 40), 0);
  image<uint16_t> enhanced(196, 40);
  ASSERT_EQ(SxGuidedEnhance_u16(wide.data(), 196, 40, enhanced.data()), 0);
  for (size_t i = 0; i < img.size(); ++i) {
    // An input of 101 with an enhanced value of 50 gives 65.65 + 17.5 = 83.15, truncated to 83.
    const float v = static_cast<float>(in.px[i]) * 0.65f + static_cast<float>(enhanced.px[i]) * 0.35f;
    ASSERT_EQ(img.px[i], static_cast<int>(v)) << i;
  }
}

TEST_F(ToolkitGuidedEnhance, FlatImagesKeepSixtyFivePercent) {
  for (uint8_t v : {uint8_t{100}, uint8_t{0}, uint8_t{255}, uint8_t{20}}) {
    image<uint8_t> img(196, 40, v);
    ASSERT_EQ(SxGuidedEnhance_u8(img.data(), 196, 40), 0);
    // A flat image enhances to 0, so only the input's share remains: 255 gives 165.75, stored as
    // 165. The same float expression is used so that truncation agrees.
    EXPECT_EQ(img, image<uint8_t>(196, 40, static_cast<uint8_t>(static_cast<float>(v) * 0.65f))) << +v;
  }
  image<uint8_t> img(36, 36, 100);
  ASSERT_EQ(SxGuidedEnhance_u8(img.data(), 36, 36), 0);
  EXPECT_EQ(img, image<uint8_t>(36, 36, 65));
}

TEST_F(ToolkitGuidedEnhance, ImagesWithoutAHalfSizeComeOutBlack) {
  // Fewer than 2 rows or columns: the half-size planes are empty.
  for (auto [rows, cols] : {std::pair{1, 30}, std::pair{30, 1}, std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 2}}) {
    const image<uint16_t> src = primkit::make_noise<uint16_t>(4, rows, cols, 0, 254);
    image<uint16_t> dst(rows, cols, 999);
    // These sizes succeed rather than being refused. 2 x 2 and 3 x 2 do have a half size, but it
    // is a single pixel, whose range of 0 stretches to black.
    ASSERT_EQ(SxGuidedEnhance_u16(src.data(), rows, cols, dst.data()), 0) << rows << "x" << cols;
    EXPECT_EQ(dst, image<uint16_t>(rows, cols, 0)) << rows << "x" << cols;
  }
}

TEST_F(ToolkitGuidedEnhance, FailuresLeaveTheOutputAlone) {
  const image<uint16_t> src = ridges(5, 196, 40);
  image<uint16_t> dst(196, 40, 999);
  EXPECT_EQ(SxGuidedEnhance_u16(nullptr, 196, 40, dst.data()), -1);
  EXPECT_EQ(SxGuidedEnhance_u16(src.data(), 196, 40, nullptr), -1);
  EXPECT_EQ(SxGuidedEnhance_u16(src.data(), 0, 40, dst.data()), -1);
  EXPECT_EQ(SxGuidedEnhance_u16(src.data(), 196, -4, dst.data()), -1);
  EXPECT_EQ(SxGuidedEnhance_u8(nullptr, 196, 40), -1);
  EXPECT_EQ(dst, image<uint16_t>(196, 40, 999));

  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    // Refilled for every attempt, so that a partial write by a failing run is told apart from the
    // result of an earlier one.
    dst = image<uint16_t>(196, 40, 999);
    const int rc = SxGuidedEnhance_u16(src.data(), 196, 40, dst.data());
    if (rc != 0) {
      codes.push_back(rc);
      EXPECT_TRUE(primkit::images_equal(dst, image<uint16_t>(196, 40, 999)));
    }
    return rc == 0;
  }));
  // Its own planes, then the normalisation's and the filter's buffers.
  EXPECT_NE(std::find(codes.begin(), codes.end(), -2), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), -4), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), -5), codes.end());

  const image<uint8_t> in = primkit::convert<uint8_t>(src);
  image<uint8_t> img;
  // Emptied so that codes gathered from the 16-bit function cannot satisfy the checks on the 8-bit
  // one.
  codes.clear();
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    img = in;
    const int rc = SxGuidedEnhance_u8(img.data(), 196, 40);
    if (rc != 0) {
      codes.push_back(rc);
      EXPECT_TRUE(primkit::images_equal(img, in));  // unchanged when anything fails
    }
    return rc == 0;
  }));
  EXPECT_NE(std::find(codes.begin(), codes.end(), -2), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), -3), codes.end());
}

}  // namespace

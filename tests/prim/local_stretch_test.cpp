// Local min-max stretch: brute force over clipped windows, the range cases
// (flat, 1, 2), pass-through of unstretchable pixels, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
using primkit::images_equal;

class LocalStretchTest : public primkit::prim_test {};

// By definition: the window clipped to the image, lo and hi of the source,
// trunc((p - lo) * 254 / (hi - lo)) in single precision where the range is
// at least 2, else the pixel itself.
image<uint8_t> ref_stretch(const image<uint8_t>& s, int radius) {
  image<uint8_t> out(s.rows, s.cols);
  for (int i = 0; i < s.rows; ++i)
    for (int j = 0; j < s.cols; ++j) {
      int lo = 255, hi = 0;
      for (int y = std::max(i - radius, 0); y <= std::min(i + radius, s.rows - 1); ++y)
        for (int x = std::max(j - radius, 0); x <= std::min(j + radius, s.cols - 1); ++x) {
          lo = std::min<int>(lo, s.at(y, x));
          hi = std::max<int>(hi, s.at(y, x));
        }
      const int p = s.at(i, j);
      out.at(i, j) = hi - lo >= 2 ? static_cast<uint8_t>(static_cast<int>(static_cast<float>(p - lo) * 254.0f /
                                                                          static_cast<float>(hi - lo)))
                                  : static_cast<uint8_t>(p);
    }
  return out;
}

TEST_F(LocalStretchTest, MatchesTheDefinition) {
  struct dims {
    int rows, cols;
  };
  std::vector<image<uint8_t>> inputs;
  for (const dims d : {dims{1, 1}, dims{1, 9}, dims{8, 1}, dims{6, 7}, dims{33, 21}})
    inputs.push_back(primkit::make_noise<uint8_t>(static_cast<uint64_t>(d.rows * 40 + d.cols), d.rows, d.cols, 0, 255));
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f03_1.pgm", &print)) {
    // The smoothing step's input: the 3 x 3 mean of a sensor-sized window.
    const auto win = primkit::crop(print, 130, 110, 64, 80);
    image<uint8_t> mean(64, 80);
    ASSERT_EQ(SxMeanImage(win.data(), 64, 80, 1, mean.data()), 0);
    inputs.push_back(mean);
  }
  for (const auto& src : inputs)
    for (int radius : {-1, 0, 1, 2, 7, 40}) {
      SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " radius " + std::to_string(radius));
      image<uint8_t> out(src.rows, src.cols, 0xCD);  // anything left unwritten would show
      ASSERT_EQ(SxLocalQuati_u8(src.data(), src.rows, src.cols, radius, out.data()), 0);
      EXPECT_TRUE(images_equal(out, ref_stretch(src, radius)));
    }
}

TEST_F(LocalStretchTest, RangeCases) {
  // Radius 0 (and a negative radius): nothing to stretch, every pixel passes
  // through unchanged.
  const auto noise = primkit::make_noise<uint8_t>(5, 7, 6, 0, 255);
  for (int radius : {0, -3, INT32_MIN}) {
    image<uint8_t> out(7, 6, 1);
    ASSERT_EQ(SxLocalQuati_u8(noise.data(), 7, 6, radius, out.data()), 0);
    EXPECT_TRUE(images_equal(out, noise)) << radius;
  }
  // Range 1: the values v and v + 1 stay as they are.
  const image<uint8_t> one(2, 4, std::vector<uint8_t>{90, 91, 90, 91, 91, 90, 91, 90});
  image<uint8_t> out1(2, 4, 0);
  ASSERT_EQ(SxLocalQuati_u8(one.data(), 2, 4, 1, out1.data()), 0);
  EXPECT_TRUE(images_equal(out1, one));
  // Range 2: lo, lo + 1, lo + 2 become 0, 127, 254.
  const image<uint8_t> two(1, 3, std::vector<uint8_t>{40, 41, 42});
  image<uint8_t> out2(1, 3, 0);
  ASSERT_EQ(SxLocalQuati_u8(two.data(), 1, 3, 2, out2.data()), 0);
  EXPECT_EQ(out2.px, (std::vector<uint8_t>{0, 127, 254}));
  // The window minimum becomes 0 and the maximum 254: a stretched pixel
  // never reaches 255 (only one passed through can be 255). A flat image
  // passes through.
  const image<uint8_t> span(1, 2, std::vector<uint8_t>{0, 255});
  image<uint8_t> out3(1, 2);
  ASSERT_EQ(SxLocalQuati_u8(span.data(), 1, 2, 1, out3.data()), 0);
  EXPECT_EQ(out3.px, (std::vector<uint8_t>{0, 254}));
  const image<uint8_t> flat(5, 5, 200);
  image<uint8_t> out4(5, 5, 0);
  ASSERT_EQ(SxLocalQuati_u8(flat.data(), 5, 5, 7, out4.data()), 0);
  EXPECT_TRUE(images_equal(out4, flat));
  // Radius near the int limit: the whole image is every window.
  ASSERT_EQ(SxLocalQuati_u8(two.data(), 1, 3, INT32_MAX, out2.data()), 0);
  EXPECT_EQ(out2.px, (std::vector<uint8_t>{0, 127, 254}));
}

TEST_F(LocalStretchTest, Refusals) {
  const auto src = primkit::make_noise<uint8_t>(6, 4, 4, 0, 255);
  const image<uint8_t> keep(4, 4, 3);
  image<uint8_t> out = keep;
  EXPECT_EQ(SxLocalQuati_u8(src.data(), 0, 4, 1, out.data()), -1);
  EXPECT_EQ(SxLocalQuati_u8(src.data(), 4, 0, 1, out.data()), -1);
  EXPECT_EQ(SxLocalQuati_u8(src.data(), -4, 4, 1, out.data()), -1);
  EXPECT_EQ(SxLocalQuati_u8(src.data(), 4, -4, 1, out.data()), -1);
  EXPECT_EQ(SxLocalQuati_u8(nullptr, 4, 4, 1, out.data()), -1);
  EXPECT_EQ(SxLocalQuati_u8(src.data(), 4, 4, 1, nullptr), -1);
  EXPECT_TRUE(images_equal(out, keep));
  // In place would stretch against pixels already stretched.
  EXPECT_EQ(SxLocalQuati_u8(out.data(), 4, 4, 1, out.data()), -1);
  EXPECT_TRUE(images_equal(out, keep));
}

}  // namespace

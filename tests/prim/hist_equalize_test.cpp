// Global histogram equalisation: the worked cases (the darkest level not
// stretched to 0), a reference of the table, in place, and no write without
// pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
using primkit::images_equal;

image<uint8_t> equalize(const image<uint8_t>& src) {
  image<uint8_t> dst(src.rows, src.cols, 0xEE);
  SxHistEqualize_u8(src.data(), src.rows, src.cols, dst.data());
  return dst;
}

class HistEqualizeTest : public primkit::prim_test {};

TEST_F(HistEqualizeTest, WorkedCases) {
  // A constant image: 0 below its level, 255 from it on.
  for (uint8_t v : {0, 77, 255}) EXPECT_EQ(equalize(image<uint8_t>(3, 5, v)), image<uint8_t>(3, 5, 255)) << +v;
  // Half 0 and half 255: 255 * (n / 2) / n truncates 127.5 to 127.
  image<uint8_t> half(4, 4, 0);
  for (size_t i = 8; i < 16; ++i) half.px[i] = 255;
  image<uint8_t> want(4, 4, 127);
  for (size_t i = 8; i < 16; ++i) want.px[i] = 255;
  EXPECT_EQ(equalize(half), want);
  // The darkest level keeps 255 * its share: 3 of 10 pixels at 40 give 76.
  const image<uint8_t> dark(1, 10, std::vector<uint8_t>{40, 40, 40, 90, 90, 120, 130, 140, 200, 250});
  EXPECT_EQ(equalize(dark), image<uint8_t>(1, 10, std::vector<uint8_t>{76, 76, 76, 127, 127, 153, 178, 204, 229, 255}));
}

TEST_F(HistEqualizeTest, MatchesTheTableAndWorksInPlace) {
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(1, 31, 29, 0, 255),
                                        primkit::make_noise<uint8_t>(2, 7, 64, 100, 110)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("db4b/101_2.pgm", &print)) inputs.push_back(print);
  for (const auto& src : inputs) {
    const long n = static_cast<long>(src.size());
    std::vector<long> hist(256, 0);
    for (uint8_t p : src.px) ++hist[p];
    image<uint8_t> want(src.rows, src.cols);
    for (size_t i = 0; i < src.size(); ++i) {
      long c = 0;
      for (int v = 0; v <= src.px[i]; ++v) c += hist[static_cast<size_t>(v)];
      want.px[i] = static_cast<uint8_t>(255 * c / n);
    }
    EXPECT_TRUE(images_equal(equalize(src), want));
    image<uint8_t> inplace = src;
    SxHistEqualize_u8(inplace.data(), src.rows, src.cols, inplace.data());
    EXPECT_TRUE(images_equal(inplace, want));
  }
}

TEST_F(HistEqualizeTest, NoPixelsNoWrite) {
  const std::vector<uint8_t> src = {1, 2, 3, 4};
  std::vector<uint8_t> dst(4, 0xEE);
  SxHistEqualize_u8(src.data(), 0, 4, dst.data());
  SxHistEqualize_u8(src.data(), 4, 0, dst.data());
  SxHistEqualize_u8(src.data(), -2, -2, dst.data());
  SxHistEqualize_u8(nullptr, 2, 2, dst.data());
  SxHistEqualize_u8(src.data(), 2, 2, nullptr);
  EXPECT_EQ(dst, std::vector<uint8_t>(4, 0xEE));
}

}  // namespace

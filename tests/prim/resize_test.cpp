// Bilinear resizing in Q12: copies, the halving example, the borders of an
// enlargement, the centre sample, sizes whose Q12 numerators pass 32 bits,
// degenerate sources, and OpenCV's INTER_LINEAR where the build has it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
using primkit::images_equal;

template <typename T>
image<T> resized(const image<T>& src, int rows, int cols) {
  image<T> dst(rows, cols, T{0xAB});
  if constexpr (sizeof(T) == 1)
    SxBilinearResize_u8(src.data(), src.rows, src.cols, dst.data(), rows, cols);
  else
    SxBilinearResize_u16(src.data(), src.rows, src.cols, dst.data(), rows, cols);
  return dst;
}

class ResizeTest : public primkit::prim_test {};

TEST_F(ResizeTest, SameSizeCopies) {
  // 2 x 1024 takes the Q12 column numerator past 2^31: still a copy.
  for (auto [r, c] : std::vector<std::pair<int, int>>{{2, 2}, {3, 5}, {17, 9}, {64, 48}, {2, 1024}, {700, 3}}) {
    SCOPED_TRACE(std::to_string(r) + "x" + std::to_string(c));
    const auto u8 = primkit::make_noise<uint8_t>(static_cast<uint64_t>(r * 1000 + c), r, c, 0, 255);
    EXPECT_TRUE(images_equal(resized(u8, r, c), u8));
    const auto u16 = primkit::make_noise<uint16_t>(static_cast<uint64_t>(r * 1000 + c + 1), r, c, 0, 65535);
    EXPECT_TRUE(images_equal(resized(u16, r, c), u16));
  }
}

TEST_F(ResizeTest, HalvingAveragesWithHalvesUp) {
  // (0, 0) samples (0.5, 0.5): floor((10 + 20 + 31 + 41 + 2) / 4) = 26.
  const image<uint8_t> src(4, 4, std::vector<uint8_t>{10, 20, 0, 0, 31, 41, 0, 0, 0, 0, 100, 200, 0, 0, 255, 254});
  const auto half = resized(src, 2, 2);
  EXPECT_EQ(half.px, (std::vector<uint8_t>{26, 0, 0, 202}));  // 809 / 4 = 202.25
  const image<uint16_t> wide(4, 4, std::vector<uint16_t>{65535, 65534, 0, 0, 65535, 65535, 0, 0, 0, 0, 1, 2, 0, 0, 2, 2});
  EXPECT_EQ(resized(wide, 2, 2).px, (std::vector<uint16_t>{65535, 0, 0, 2}));  // 262139 / 4 = 65534.75; 7 / 4
}

TEST_F(ResizeTest, EnlargingCopiesTheBorderLines) {
  const auto src = primkit::make_noise<uint8_t>(21, 5, 6, 0, 255);
  const auto big = resized(src, 17, 23);
  // The first and last rows sample before the image and past its second-last
  // row: they are source rows 0 and 4 resized alone, without vertical
  // blending; the first and last columns likewise.
  const auto line = [](const image<uint8_t>& im, int y) { return primkit::crop(im, y, 0, 1, im.cols); };
  const auto column = [](const image<uint8_t>& im, int x) { return primkit::crop(im, 0, x, im.rows, 1); };
  EXPECT_TRUE(images_equal(line(big, 0), resized(line(src, 0), 1, 23)));
  EXPECT_TRUE(images_equal(line(big, 16), resized(line(src, 4), 1, 23)));
  EXPECT_TRUE(images_equal(column(big, 0), resized(column(src, 0), 17, 1)));
  EXPECT_TRUE(images_equal(column(big, 22), resized(column(src, 5), 17, 1)));
  EXPECT_EQ(big.at(0, 0), src.at(0, 0));
  EXPECT_EQ(big.at(16, 22), src.at(4, 5));
  // Doubling a 2 x 2 image: the borders copy, the middle blends in quarters.
  const image<uint8_t> sq(2, 2, std::vector<uint8_t>{0, 100, 200, 40});
  const auto d = resized(sq, 4, 4);
  EXPECT_EQ(d.at(0, 0), 0);
  EXPECT_EQ(d.at(0, 3), 100);
  EXPECT_EQ(d.at(3, 0), 200);
  EXPECT_EQ(d.at(3, 3), 40);
  EXPECT_EQ(d.at(0, 1), 25);  // 0.75 * 0 + 0.25 * 100
  EXPECT_EQ(d.at(1, 1), 59);  // (9 * 0 + 3 * 100 + 3 * 200 + 1 * 40) / 16 = 58.75
}

TEST_F(ResizeTest, OneColumnSamplesTheCentre) {
  for (int cols : {2, 3, 5, 8}) {
    const auto src = primkit::make_noise<uint8_t>(static_cast<uint64_t>(cols), 3, cols, 0, 255);
    const auto one = resized(src, 3, 1);
    // Q12 2048 * (cols - 1): the centre column, or the mean of the two middle ones.
    for (int y = 0; y < 3; ++y) {
      const int b = (cols - 1) / 2;
      const unsigned want = cols % 2 == 1 ? src.at(y, b) : (src.at(y, b) + src.at(y, b + 1) + 1u) / 2u;
      EXPECT_EQ(one.at(y, 0), want) << "cols " << cols << " row " << y;
    }
  }
}

TEST_F(ResizeTest, DegenerateSizes) {
  const auto src = primkit::make_noise<uint8_t>(4, 3, 4, 0, 255);
  // Nothing to write: the destination stays as it was.
  image<uint8_t> dst(3, 4, 0xAB);
  SxBilinearResize_u8(src.data(), 3, 4, dst.data(), 0, 4);
  SxBilinearResize_u8(src.data(), 3, 4, dst.data(), 3, -1);
  SxBilinearResize_u8(nullptr, 3, 4, dst.data(), 3, 4);
  SxBilinearResize_u8(src.data(), 0, 4, dst.data(), 3, 4);
  SxBilinearResize_u8(src.data(), 3, 4, nullptr, 3, 4);
  EXPECT_EQ(dst.px, std::vector<uint8_t>(12, 0xAB));
  // A source of one row or one column repeats it instead of reading before it.
  const image<uint8_t> row(1, 4, std::vector<uint8_t>{9, 50, 120, 7});
  const auto tall = resized(row, 3, 4);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::vector<uint8_t>(tall.px.begin() + 4 * y, tall.px.begin() + 4 * y + 4), row.px) << y;
  const image<uint16_t> col(3, 1, std::vector<uint16_t>{1, 2000, 65535});
  const auto wide = resized(col, 3, 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(wide.at(y, x), col.px[static_cast<size_t>(y)]) << y << "," << x;
  const image<uint8_t> dot(1, 1, uint8_t{77});
  EXPECT_EQ(resized(dot, 2, 3).px, std::vector<uint8_t>(6, 77));
}

class ResizeOpenCv : public primkit::prim_test {};

TEST_F(ResizeOpenCv, WithinOneOfInterLinear) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  using primkit::cv_bridge::from_mat;
  using primkit::cv_bridge::to_mat;
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(5, 40, 36, 0, 255),
                                        primkit::make_rings<uint8_t>(64, 48, 30, 22, 9, 0, 255)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) inputs.push_back(primkit::crop(print, 100, 80, 120, 96));
  for (const auto& src : inputs)
    for (auto [r, c] : std::vector<std::pair<int, int>>{
             {src.rows / 2, src.cols / 2}, {src.rows * 2, src.cols * 2}, {src.rows * 3 / 4, src.cols + 7}, {17, 13}}) {
      SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " to " + std::to_string(r) + "x" +
                   std::to_string(c));
      cv::Mat want8, want16;
      cv::resize(to_mat(src), want8, cv::Size(c, r), 0, 0, cv::INTER_LINEAR);
      EXPECT_TRUE(primkit::images_near(resized(src, r, c), from_mat<uint8_t>(want8), 1.0));
      const auto s16 = primkit::convert<uint16_t>(src);
      cv::resize(to_mat(s16), want16, cv::Size(c, r), 0, 0, cv::INTER_LINEAR);
      EXPECT_TRUE(primkit::images_near(resized(s16, r, c), from_mat<uint16_t>(want16), 1.0));
    }
#endif
}

}  // namespace

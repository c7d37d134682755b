// The local variance mask: the thresholded local variance against a naive
// reference, its opening against OpenCV's erosion and dilation, the shapes
// the opening keeps and drops, and its failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

class ToolkitVarianceMask : public primkit::prim_test {};

// The mark before the opening: rounded win x win means (reflect-101) of the
// pixels and of their squares, variance above threshold^2 in float.
image<uint8_t> naive_mark(const image<uint8_t>& src, int win, float threshold) {
  const int r = win / 2;
  const auto rounded_mean = [](std::vector<int64_t>& w) {
    const int64_t a = static_cast<int64_t>(w.size());
    return (std::accumulate(w.begin(), w.end(), int64_t{0}) + (a - 1) / 2) / a;
  };
  image<int64_t> px(src.rows, src.cols), sq(src.rows, src.cols);
  for (size_t i = 0; i < src.size(); ++i) {
    px.px[i] = src.px[i];
    sq.px[i] = src.px[i] * src.px[i];
  }
  const image<int64_t> u = primkit::ref::window<int64_t>(px, r, r, BORDER_MODE_REFLECT101, int64_t{0}, rounded_mean);
  const image<int64_t> v = primkit::ref::window<int64_t>(sq, r, r, BORDER_MODE_REFLECT101, int64_t{0}, rounded_mean);
  image<uint8_t> mark(src.rows, src.cols);
  const float t = threshold * threshold;
  for (size_t i = 0; i < src.size(); ++i)
    mark.px[i] = static_cast<float>(v.px[i]) - static_cast<float>(u.px[i] * u.px[i]) > t ? 1 : 0;
  return mark;
}

// A print-like test image: a grating over part of the window, flat
// elsewhere, with textured specks of several sizes in the flat part.
image<uint8_t> partly_textured(uint64_t seed, int rows, int cols) {
  image<uint8_t> img(rows, cols, 180);
  const image<uint8_t> ridges = primkit::make_grating<uint8_t>(rows, cols, 20.0, 8.0, 40, 220);
  const image<uint8_t> noise = primkit::make_noise<uint8_t>(seed, rows, cols, 0, 12);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int dy = y - rows / 2, dx = x - cols / 2;
      const bool finger = dy * dy * cols * cols / (rows * rows) + dx * dx < cols * cols / 5;
      img.at(y, x) = static_cast<uint8_t>((finger ? ridges.at(y, x) : 180) + noise.at(y, x) - 6);
    }
  // Specks of noise 3, 6 and 12 pixels wide near the top.
  primkit::rng g(seed + 1);
  for (auto [y0, x0, side] : {std::tuple{2, 2, 3}, std::tuple{4, cols - 10, 6}, std::tuple{rows - 16, 1, 12}})
    for (int y = y0; y < y0 + side && y < rows; ++y)
      for (int x = x0; x < x0 + side && x < cols; ++x) img.at(y, x) = static_cast<uint8_t>(g.uniform(0, 255));
  return img;
}

TEST_F(ToolkitVarianceMask, OpeningMatchesOpenCvErodeThenDilate) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  struct row {
    int rows, cols, win;
    float threshold;
  };
  for (const row& r : {row{196, 40, 9, 9.0f}, row{176, 36, 9, 9.0f}, row{64, 80, 5, 20.0f}, row{40, 24, 11, 30.0f}}) {
    const image<uint8_t> src = partly_textured(static_cast<uint64_t>(r.rows * 7 + r.cols), r.rows, r.cols);
    image<uint8_t> mask(r.rows, r.cols, 9);
    ASSERT_EQ(SxLocalVarianceMask_u8(src.data(), r.rows, r.cols, r.win, r.threshold, mask.data()), 0);

    const cv::Mat mark = primkit::cv_bridge::to_mat(naive_mark(src, r.win, r.threshold));
    cv::Mat eroded, opened;
    cv::erode(mark, eroded, cv::getStructuringElement(cv::MORPH_RECT, {7, 7}), {-1, -1}, 1, cv::BORDER_REFLECT_101);
    cv::dilate(eroded, opened, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}), {-1, -1}, 1, cv::BORDER_REFLECT_101);
    EXPECT_TRUE(primkit::images_equal(mask, primkit::cv_bridge::from_mat<uint8_t>(opened)))
        << r.rows << "x" << r.cols << " win " << r.win;
    int ones = 0;
    for (uint8_t v : mask.px) ones += v;
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, r.rows * r.cols);
  }
#endif
}

TEST_F(ToolkitVarianceMask, FlatAndCheckerboardImages) {
  image<uint8_t> mask(40, 40, 7);
  const image<uint8_t> flat(40, 40, 90);
  // Strict: a variance of 0 against a threshold of 0 marks nothing.
  ASSERT_EQ(SxLocalVarianceMask_u8(flat.data(), 40, 40, 9, 0.0f, mask.data()), 0);
  EXPECT_EQ(mask, image<uint8_t>(40, 40, 0));
  image<uint8_t> board(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) board.at(y, x) = (x + y) % 2 == 0 ? 0 : 255;
  ASSERT_EQ(SxLocalVarianceMask_u8(board.data(), 40, 40, 9, 9.0f, mask.data()), 0);
  EXPECT_EQ(mask, image<uint8_t>(40, 40, 1));
}

TEST_F(ToolkitVarianceMask, OpeningDropsNarrowMarksAndShrinksLargeOnes) {
  // A checkerboard rectangle on flat ground marks a band around it; a
  // narrow one (a mark under 7 pixels wide) vanishes.
  image<uint8_t> src(80, 80, 128);
  for (int y = 20; y < 60; ++y)
    for (int x = 20; x < 60; ++x) src.at(y, x) = (x + y) % 2 == 0 ? 28 : 228;
  for (int y = 5; y < 75; ++y) src.at(y, 70) = y % 2 == 0 ? 0 : 255;  // one textured column
  image<uint8_t> mask(80, 80);
  ASSERT_EQ(SxLocalVarianceMask_u8(src.data(), 80, 80, 3, 9.0f, mask.data()), 0);
  const image<uint8_t> mark = naive_mark(src, 3, 9.0f);
  // The mark covers rows and columns 19..60; the opening leaves 20..59.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      if (x < 65) {
        ASSERT_EQ(mark.at(y, x), (y >= 19 && y <= 60 && x >= 19 && x <= 60) ? 1 : 0) << y << "," << x;
      }
      ASSERT_EQ(mask.at(y, x), (y >= 20 && y <= 59 && x >= 20 && x <= 59) ? 1 : 0) << y << "," << x;
    }
}

TEST_F(ToolkitVarianceMask, Failures) {
  const image<uint8_t> src = partly_textured(3, 20, 16);
  image<uint8_t> mask(20, 16, 9);
  EXPECT_EQ(SxLocalVarianceMask_u8(nullptr, 20, 16, 9, 9.0f, mask.data()), -1);
  EXPECT_EQ(SxLocalVarianceMask_u8(src.data(), 20, 16, 9, 9.0f, nullptr), -1);
  EXPECT_EQ(SxLocalVarianceMask_u8(src.data(), 0, 16, 9, 9.0f, mask.data()), -1);
  EXPECT_EQ(SxLocalVarianceMask_u8(src.data(), 20, 16, 16, 9.0f, mask.data()), -3);
  EXPECT_EQ(SxLocalVarianceMask_u8(src.data(), 20, 16, 0, 9.0f, mask.data()), -3);
  EXPECT_EQ(mask, image<uint8_t>(20, 16, 9));

  const image<uint8_t> big = partly_textured(4, 196, 40);
  image<uint8_t> out;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    out = image<uint8_t>(196, 40, 9);
    const int rc = SxLocalVarianceMask_u8(big.data(), 196, 40, 9, 9.0f, out.data());
    if (rc == -2 || rc == -3) {
      EXPECT_EQ(out, image<uint8_t>(196, 40, 9)) << rc;
    }
    if (rc != 0) {
      EXPECT_TRUE(rc == -2 || rc == -3 || rc == -4) << rc;
    }
    return rc == 0;
  }));
}

}  // namespace

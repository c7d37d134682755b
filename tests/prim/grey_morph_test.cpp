// Grey dilation and erosion: brute force over odd and even windows (beyond
// the image too), the running-extreme passes and their carried state, worked
// shapes, the structuring elements, refusals, allocation faults, and OpenCV
// where the build has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;

class GreyMorphTest : public primkit::prim_test {};
class GreyMorphOpenCv : public primkit::prim_test {};
class MorphElementTest : public primkit::prim_test {};

using morph_fn = int (*)(const uint8_t*, int, int, int, int, int, uint8_t*);

// The extreme of columns c - kw/2 .. c - kw/2 + kw - 1 and rows r - kh/2 ..
// r - kh/2 + kh - 1, each index folded by reflect-101 as often as needed.
image<uint8_t> ref_morph(const image<uint8_t>& src, int kw, int kh, bool dilate) {
  image<uint8_t> out(src.rows, src.cols);
  for (int r = 0; r < src.rows; ++r)
    for (int c = 0; c < src.cols; ++c) {
      int m = dilate ? 0 : 255;
      for (int i = 0; i < kh; ++i)
        for (int j = 0; j < kw; ++j) {
          const int y = primkit::ref::border_index(r - kh / 2 + i, src.rows, BORDER_MODE_REFLECT101);
          const int x = primkit::ref::border_index(c - kw / 2 + j, src.cols, BORDER_MODE_REFLECT101);
          m = dilate ? std::max<int>(m, src.at(y, x)) : std::min<int>(m, src.at(y, x));
        }
      out.at(r, c) = static_cast<uint8_t>(m);
    }
  return out;
}

struct dims {
  int rows, cols;
};

TEST_F(GreyMorphTest, OddAndEvenWindowsMatchTheDefinition) {
  // Windows up to and beyond the image (fewer rows than kh / 2 included).
  for (const dims d : {dims{1, 1}, dims{1, 8}, dims{7, 1}, dims{2, 3}, dims{5, 5}, dims{12, 17}})
    for (int kw : {1, 2, 3, 4, 5, 8})
      for (int kh : {1, 2, 3, 6, 7, 2 * d.rows + 2}) {
        SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " kw " + std::to_string(kw) + " kh " +
                     std::to_string(kh));
        const auto src =
            primkit::make_noise<uint8_t>(static_cast<uint64_t>(kw * 131 + kh * 7 + d.cols), d.rows, d.cols, 0, 255);
        for (bool dilate : {true, false}) {
          const morph_fn fn = dilate ? SxDilate_u8 : SxErode_u8;
          const auto want = ref_morph(src, kw, kh, dilate);
          image<uint8_t> out(d.rows, d.cols);
          ASSERT_EQ(fn(src.data(), d.rows, d.cols, 0, kw, kh, out.data()), 0);
          EXPECT_TRUE(images_equal(out, want)) << (dilate ? "dilate" : "erode");
          image<uint8_t> in_place = src;
          ASSERT_EQ(fn(in_place.data(), d.rows, d.cols, 0, kw, kh, in_place.data()), 0);
          EXPECT_TRUE(images_equal(in_place, want)) << (dilate ? "dilate in place" : "erode in place");
        }
      }
}

TEST_F(GreyMorphTest, WorkedShapes) {
  // A 5 x 5 dilation of one bright pixel is a 5 x 5 square around it,
  // clipped at the edges: at (0, 0) rows 0..2 by columns 0..2.
  const auto dot = primkit::make_points<uint8_t>(9, 10, 10, 200, {{4, 5}});
  image<uint8_t> out(9, 10);
  ASSERT_EQ(SxDilate_u8(dot.data(), 9, 10, 0, 5, 5, out.data()), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(out.at(y, x), (std::abs(y - 4) <= 2 && std::abs(x - 5) <= 2) ? 200 : 10);
  const auto corner = primkit::make_points<uint8_t>(6, 6, 0, 255, {{0, 0}});
  image<uint8_t> cout_(6, 6);
  ASSERT_EQ(SxDilate_u8(corner.data(), 6, 6, 0, 5, 5, cout_.data()), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(cout_.at(y, x), (y <= 2 && x <= 2) ? 255 : 0);

  // kw = 4: output column c covers c - 2 .. c + 1; at column 0 that is the
  // mirrored columns 2, 1, 0, 1, so a peak at column 2 reaches column 0
  // (the window clipped to the image would be columns 0..1), and one at
  // column 3 reaches columns 2..5 only.
  image<uint8_t> line(1, 8, 0);
  line.at(0, 2) = 50;
  line.at(0, 6) = 90;
  image<uint8_t> lout(1, 8);
  ASSERT_EQ(SxDilate_u8(line.data(), 1, 8, 0, 4, 1, lout.data()), 0);
  EXPECT_EQ(lout.px, (std::vector<uint8_t>{50, 50, 50, 50, 50, 90, 90, 90}));
  line.at(0, 2) = 0;
  line.at(0, 3) = 50;
  ASSERT_EQ(SxDilate_u8(line.data(), 1, 8, 0, 4, 1, lout.data()), 0);
  EXPECT_EQ(lout.px, (std::vector<uint8_t>{0, 0, 50, 50, 50, 90, 90, 90}));

  // A flat image is unchanged; 1 x 1 is the identity.
  const image<uint8_t> flat(7, 9, 123);
  image<uint8_t> fout(7, 9);
  ASSERT_EQ(SxErode_u8(flat.data(), 7, 9, 0, 6, 4, fout.data()), 0);
  EXPECT_TRUE(images_equal(fout, flat));
  ASSERT_EQ(SxDilate_u8(flat.data(), 7, 9, 0, 6, 4, fout.data()), 0);
  EXPECT_TRUE(images_equal(fout, flat));
  const auto noise = primkit::make_noise<uint8_t>(3, 9, 10, 0, 255);
  ASSERT_EQ(SxDilate_u8(noise.data(), 9, 10, 0, 1, 1, out.data()), 0);
  EXPECT_TRUE(images_equal(out, noise));

  // Opening (erode, then dilate, 5 x 5) removes bright spots smaller than
  // the window and keeps a larger bright block.
  image<uint8_t> spots(16, 16, 20);
  spots.at(3, 3) = 240;
  for (int y = 2; y <= 4; ++y)
    for (int x = 10; x <= 12; ++x) spots.at(y, x) = 240;  // 3 x 3
  for (int y = 8; y <= 14; ++y)
    for (int x = 6; x <= 12; ++x) spots.at(y, x) = 240;  // 7 x 7
  image<uint8_t> opened = spots;
  ASSERT_EQ(SxErode_u8(opened.data(), 16, 16, 0, 5, 5, opened.data()), 0);
  ASSERT_EQ(SxDilate_u8(opened.data(), 16, 16, 0, 5, 5, opened.data()), 0);
  image<uint8_t> want(16, 16, 20);
  for (int y = 8; y <= 14; ++y)
    for (int x = 6; x <= 12; ++x) want.at(y, x) = 240;
  EXPECT_TRUE(images_equal(opened, want));
}

TEST_F(GreyMorphTest, RowAndColumnPasses) {
  primkit::rng g(9);
  for (int win : {0, 1, 2, 3, 5, 8}) {
    SCOPED_TRACE("win " + std::to_string(win));
    const int len = 23, n = len + std::max(win, 1) - 1;
    std::vector<uint8_t> v(static_cast<size_t>(n));
    // Few levels, so that ties are common.
    for (auto& x : v) x = static_cast<uint8_t>(g.uniform(0, 4) * 50);
    std::vector<uint8_t> mx(len), mn(len);
    SxRowMax_u8(v.data(), len, win, mx.data());
    SxRowMin_u8(v.data(), len, win, mn.data());
    for (int i = 0; i < len; ++i) {
      const auto first = v.begin() + i, last = first + std::max(win, 1);
      ASSERT_EQ(mx[static_cast<size_t>(i)], *std::max_element(first, last)) << i;
      ASSERT_EQ(mn[static_cast<size_t>(i)], *std::min_element(first, last)) << i;
    }
  }
  // Column pass: the state carried from row to row gives each output row the
  // extreme of the win rows below its top.
  const int cols = 6, win = 3, rows = 12;
  const auto img = primkit::make_noise<uint8_t>(4, rows + win - 1, cols, 0, 3);
  std::vector<uint8_t> runMax(cols, 0), runMin(cols, 0), dmax(cols), dmin(cols);
  std::vector<int32_t> ageMax(cols, 0), ageMin(cols, 0);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* top = img.data() + static_cast<size_t>(r) * cols;
    SxColMax_u8(top, cols, win, dmax.data(), runMax.data(), ageMax.data());
    SxColMin_u8(top, cols, win, dmin.data(), runMin.data(), ageMin.data());
    for (int c = 0; c < cols; ++c) {
      uint8_t hi = 0, lo = 255;
      for (int k = 0; k < win; ++k) {
        hi = std::max(hi, img.at(r + k, c));
        lo = std::min(lo, img.at(r + k, c));
      }
      ASSERT_EQ(dmax[static_cast<size_t>(c)], hi) << r << "," << c;
      ASSERT_EQ(dmin[static_cast<size_t>(c)], lo) << r << "," << c;
      ASSERT_EQ(runMax[static_cast<size_t>(c)], hi);
    }
  }
  // On a flat column equal values do not renew the age: a rescan (ties
  // move to the last row, age win - 1) once every win rows.
  const image<uint8_t> flat(10, 1, 8);
  uint8_t run = 0, out = 0;
  int32_t age = 0;
  std::vector<int32_t> ages;
  for (int r = 0; r + 3 <= 10; ++r) {
    SxColMax_u8(flat.data() + r, 1, 3, &out, &run, &age);
    ages.push_back(age);
  }
  EXPECT_EQ(ages, (std::vector<int32_t>{2, 1, 0, 2, 1, 0, 2, 1}));
  // Degenerate calls write nothing.
  uint8_t keep = 77;
  SxColMax_u8(flat.data(), 0, 3, &keep, &run, &age);
  SxColMax_u8(flat.data(), 1, 0, &keep, &run, &age);
  SxRowMax_u8(flat.data(), 0, 3, &keep);
  SxRowMin_u8(nullptr, 4, 3, &keep);
  EXPECT_EQ(keep, 77);
}

TEST_F(GreyMorphTest, RefusalsAndAllocationFaults) {
  const auto src = primkit::make_noise<uint8_t>(2, 8, 9, 0, 255);
  const image<uint8_t> keep(8, 9, 66);
  image<uint8_t> out = keep;
  primkit::heap_watch heap;
  struct bad {
    int rows, cols, kw, kh;
  };
  for (const bad b : {bad{8, 9, 0, 3}, bad{8, 9, 3, 0}, bad{8, 0, 3, 3}, bad{0, 9, 3, 3}, bad{-8, 9, 3, 3},
                      bad{8, 9, -1, 3}, bad{8, 9, INT32_MAX, 3}}) {
    SCOPED_TRACE(std::to_string(b.rows) + "x" + std::to_string(b.cols) + " " + std::to_string(b.kw) + "x" +
                 std::to_string(b.kh));
    EXPECT_EQ(SxDilate_u8(src.data(), b.rows, b.cols, 0, b.kw, b.kh, out.data()), -1);
    EXPECT_EQ(SxErode_u8(src.data(), b.rows, b.cols, 0, b.kw, b.kh, out.data()), -1);
  }
  EXPECT_EQ(SxDilate_u8(nullptr, 8, 9, 0, 3, 3, out.data()), -1);
  EXPECT_EQ(SxErode_u8(src.data(), 8, 9, 0, 3, 3, nullptr), -1);
  EXPECT_EQ(heap.allocations(), 0u);
  EXPECT_TRUE(images_equal(out, keep));
  for (morph_fn fn : {SxDilate_u8, SxErode_u8}) {
    EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
      image<uint8_t> o = keep;
      const int rc = fn(src.data(), 8, 9, 0, 5, 4, o.data());
      if (rc != 0) {
        EXPECT_EQ(rc, -2);
        EXPECT_TRUE(images_equal(o, keep));
      }
      return rc == 0;
    }));
  }
}

// ---- structuring elements ----

image<uint8_t> element(int rows, int cols, int shape) {
  image<uint8_t> e(rows, cols, 9);
  EXPECT_EQ(SxMorphElement(e.data(), cols, rows, shape), 0);
  return e;
}

TEST_F(MorphElementTest, ShapesOfFiveByFive) {
  EXPECT_TRUE(images_equal(element(5, 5, 0), image<uint8_t>(5, 5, 1)));
  EXPECT_TRUE(images_equal(element(5, 5, 1), image<uint8_t>(5, 5, std::vector<uint8_t>{0, 0, 1, 0, 0,  //
                                                                                       0, 0, 1, 0, 0,  //
                                                                                       1, 1, 1, 1, 1,  //
                                                                                       0, 0, 1, 0, 0,  //
                                                                                       0, 0, 1, 0, 0})));
  // Truncation gives dx = 1 on rows 1 and 3 (2 * sqrt(0.75) = 1.73).
  EXPECT_TRUE(images_equal(element(5, 5, 2), image<uint8_t>(5, 5, std::vector<uint8_t>{0, 0, 1, 0, 0,  //
                                                                                       0, 1, 1, 1, 0,  //
                                                                                       1, 1, 1, 1, 1,  //
                                                                                       0, 1, 1, 1, 0,  //
                                                                                       0, 0, 1, 0, 0})));
}

TEST_F(MorphElementTest, EllipseByDefinitionAndSmallOrUnknownShapes) {
  for (const dims d : {dims{2, 2}, dims{3, 7}, dims{6, 4}, dims{9, 9}, dims{8, 13}}) {
    SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols));
    const auto e = element(d.rows, d.cols, 2);
    const int r = d.rows / 2, c = d.cols / 2;
    for (int i = 0; i < d.rows; ++i) {
      const int dy = i - r;
      const float ratio =
          static_cast<float>((static_cast<double>(r) * r - dy * dy) * (1.0 / (static_cast<double>(r) * r)));
      const int dx = static_cast<int>(static_cast<float>(c) * std::sqrt(ratio));
      for (int j = 0; j < d.cols; ++j) EXPECT_EQ(e.at(i, j), (j >= c - dx && j <= c + dx) ? 1 : 0) << i << "," << j;
    }
  }
  // Sides below 2 write nothing (result 0); unknown shapes are refused.
  for (const dims d : {dims{1, 5}, dims{5, 1}, dims{0, 0}}) {
    image<uint8_t> e(5, 5, 9);
    EXPECT_EQ(SxMorphElement(e.data(), d.cols, d.rows, 0), 0);
    EXPECT_TRUE(images_equal(e, image<uint8_t>(5, 5, 9)));
  }
  image<uint8_t> e(3, 3, 9);
  EXPECT_EQ(SxMorphElement(e.data(), 3, 3, 3), -1);
  EXPECT_EQ(SxMorphElement(e.data(), 3, 3, -1), -1);
  EXPECT_EQ(SxMorphElement(nullptr, 3, 3, 0), -1);
  EXPECT_TRUE(images_equal(e, image<uint8_t>(3, 3, 9)));
}

// ---- OpenCV ----

TEST_F(GreyMorphOpenCv, MatchDilateAndErodeWithReflect101) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  using primkit::cv_bridge::from_mat;
  using primkit::cv_bridge::to_mat;
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(31, 25, 33, 0, 255),
                                        primkit::make_rings<uint8_t>(40, 38, 19, 17, 7, 0, 255)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f02_2.pgm", &print)) inputs.push_back(primkit::crop(print, 120, 140, 64, 56));
  struct win {
    int kw, kh;
  };
  for (const auto& src : inputs)
    for (const win w : {win{3, 3}, win{5, 5}, win{7, 7}, win{4, 4}, win{2, 6}, win{5, 2}, win{1, 4}}) {
      SCOPED_TRACE(std::to_string(w.kw) + "x" + std::to_string(w.kh));
      const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w.kw, w.kh));
      cv::Mat dil, ero;
      cv::dilate(to_mat(src), dil, k, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
      cv::erode(to_mat(src), ero, k, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
      image<uint8_t> d(src.rows, src.cols), e(src.rows, src.cols);
      ASSERT_EQ(SxDilate_u8(src.data(), src.rows, src.cols, 0, w.kw, w.kh, d.data()), 0);
      ASSERT_EQ(SxErode_u8(src.data(), src.rows, src.cols, 0, w.kw, w.kh, e.data()), 0);
      EXPECT_TRUE(images_equal(d, from_mat<uint8_t>(dil)));
      EXPECT_TRUE(images_equal(e, from_mat<uint8_t>(ero)));
    }
  // The rectangle and the cross are OpenCV's; its ellipse rounds where ours
  // truncates, so that one is checked by definition above.
  for (const dims d : {dims{5, 5}, dims{4, 6}, dims{7, 3}}) {
    EXPECT_TRUE(images_equal(element(d.rows, d.cols, 0),
                             from_mat<uint8_t>(cv::getStructuringElement(cv::MORPH_RECT, cv::Size(d.cols, d.rows)))));
    EXPECT_TRUE(images_equal(element(d.rows, d.cols, 1),
                             from_mat<uint8_t>(cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(d.cols, d.rows)))));
  }
#endif
}

}  // namespace

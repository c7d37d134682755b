// Histograms and point operations of 8-bit images: the in-range mask and
// the range histogram (also against OpenCV), the min-max and percentile
// stretches with the percentile scans at the ends of the histogram, and the
// two plots against brute-force drawings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "st_image_util.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;
using primtest::make_packed;
using primtest::read_packed;
using primtest::st_ptr;

// ---- in-range mask ----

class InRangeMaskTest : public primkit::prim_test {};

TEST_F(InRangeMaskTest, CreatesOrChecksTheDestination) {
  const image<uint8_t> src(1, 4, std::vector<uint8_t>{9, 10, 20, 21});
  auto s = make_packed(src);
  ST_Image* dst = nullptr;
  ASSERT_EQ(SxInRangeMask_u8(s.get(), &dst, 10, 20, 0), 0);
  st_ptr owned(dst);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(dst->depth, DEPTH_8U);
  EXPECT_EQ(read_packed<uint8_t>(dst), image<uint8_t>(1, 4, std::vector<uint8_t>{0, 255, 255, 0}));
  // Any other flag writes 0 everywhere.
  ASSERT_EQ(SxInRangeMask_u8(s.get(), &dst, 10, 20, 1), 0);
  EXPECT_EQ(read_packed<uint8_t>(dst), image<uint8_t>(1, 4, 0));
  // A destination of another size is refused untouched.
  auto other = primtest::make_blank(2, 4, DEPTH_8U);
  ST_Image* o = other.get();
  other->imageData[0] = 77;
  EXPECT_EQ(SxInRangeMask_u8(s.get(), &o, 10, 20, 0), -2);
  EXPECT_EQ(other->imageData[0], 77);
  EXPECT_EQ(SxInRangeMask_u8(nullptr, &dst, 10, 20, 0), -1);
  EXPECT_EQ(SxInRangeMask_u8(s.get(), nullptr, 10, 20, 0), -1);
  // An image without pixels: created, nothing to write.
  auto empty = primtest::make_blank(0, 3, DEPTH_8U);
  ST_Image* e = nullptr;
  EXPECT_EQ(SxInRangeMask_u8(empty.get(), &e, 0, 255, 0), 0);
  st_ptr owned_e(e);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->height, 0);
}

TEST_F(InRangeMaskTest, CreationFailure) {
  auto s = make_packed(primkit::make_noise<uint8_t>(1, 5, 7, 0, 255));
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    ST_Image* dst = nullptr;
    const int r = SxInRangeMask_u8(s.get(), &dst, 3, 200, 0);
    if (r != 0) {
      EXPECT_EQ(r, -2);
      EXPECT_EQ(dst, nullptr);
    }
    SxReleaseImage(&dst);
    return r == 0;
  }));
}

// ---- range histogram ----

class CalcHistRangeTest : public primkit::prim_test {};

TEST_F(CalcHistRangeTest, CountsByOffsetFromLo) {
  const image<uint8_t> src(2, 4, std::vector<uint8_t>{0, 3, 3, 7, 8, 200, 255, 3});
  auto s = make_packed(src);
  std::vector<int> hist(256, -1);
  ASSERT_EQ(SxCalcHistRange_u8(s.get(), hist.data(), 0, 255), 0);
  EXPECT_EQ(hist[0], 1);
  EXPECT_EQ(hist[3], 3);
  EXPECT_EQ(hist[255], 1);
  // lo above 0: hi - lo + 1 bins, bin i for value lo + i; nothing beyond.
  std::vector<int> part(8, -1);
  ASSERT_EQ(SxCalcHistRange_u8(s.get(), part.data(), 3, 8), 0);
  EXPECT_EQ(part, (std::vector<int>{3, 0, 0, 0, 1, 1, -1, -1}));
  ASSERT_EQ(SxCalcHistRange_u8(s.get(), part.data(), 255, 255), 0);
  EXPECT_EQ(part[0], 1);
}

TEST_F(CalcHistRangeTest, ChecksComeFirst) {
  auto s = make_packed(image<uint8_t>(2, 2, 5));
  std::vector<int> hist(300, -1);
  // Bounds outside 0..255, crossed bounds and null pointers: nothing written.
  for (auto [lo, hi] : {std::pair{-1, 10}, std::pair{0, 256}, std::pair{10, 9}, std::pair{300, 400}})
    EXPECT_EQ(SxCalcHistRange_u8(s.get(), hist.data(), lo, hi), -1) << lo << ".." << hi;
  EXPECT_EQ(SxCalcHistRange_u8(nullptr, hist.data(), 0, 10), -1);
  EXPECT_EQ(SxCalcHistRange_u8(s.get(), nullptr, 0, 10), -1);
  EXPECT_EQ(hist, std::vector<int>(300, -1));
  // Another depth and an empty image are refused after clearing.
  auto wide = primtest::make_blank(2, 2, DEPTH_16U);
  EXPECT_EQ(SxCalcHistRange_u8(wide.get(), hist.data(), 0, 9), -2);
  EXPECT_EQ(std::vector<int>(hist.begin(), hist.begin() + 11), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
  auto empty = primtest::make_blank(0, 4, DEPTH_8U);
  EXPECT_EQ(SxCalcHistRange_u8(empty.get(), hist.data(), 0, 20), -3);
  EXPECT_EQ(hist[20], 0);
}

TEST_F(CalcHistRangeTest, MatchesCalcHistAndInRange) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(2, 17, 23, 0, 255),
                                        primkit::make_noise<uint8_t>(3, 8, 8, 90, 110)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) inputs.push_back(print);
  for (const auto& src : inputs) {
    auto s = make_packed(src);
    const cv::Mat m = primkit::cv_bridge::to_mat(src);
    for (auto [lo, hi] : {std::pair{0, 255}, std::pair{0, 100}, std::pair{95, 105}, std::pair{17, 17}}) {
      SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
      const int bins = hi - lo + 1;
      std::vector<int> hist(static_cast<size_t>(bins), -1);
      ASSERT_EQ(SxCalcHistRange_u8(s.get(), hist.data(), lo, hi), 0);
      cv::Mat h;
      const int channels[] = {0};
      const int sizes[] = {bins};
      const float range[] = {static_cast<float>(lo), static_cast<float>(hi + 1)};
      const float* ranges[] = {range};
      cv::calcHist(&m, 1, channels, cv::Mat(), h, 1, sizes, ranges);
      for (int i = 0; i < bins; ++i) ASSERT_EQ(hist[static_cast<size_t>(i)], static_cast<int>(h.at<float>(i))) << "bin " << i;

      ST_Image* dst = nullptr;
      ASSERT_EQ(SxInRangeMask_u8(s.get(), &dst, lo, hi, 0), 0);
      st_ptr owned(dst);
      cv::Mat mask;
      cv::inRange(m, cv::Scalar(lo), cv::Scalar(hi), mask);
      EXPECT_TRUE(images_equal(read_packed<uint8_t>(dst), primkit::cv_bridge::from_mat<uint8_t>(mask)));
    }
  }
#endif
}

// ---- min-max stretches ----

class MinMaxStretchU8Test : public primkit::prim_test {};

TEST_F(MinMaxStretchU8Test, WorkedExamples) {
  auto s = make_packed(image<uint8_t>(1, 3, std::vector<uint8_t>{10, 20, 30}));
  ST_Image* dst = nullptr;
  ASSERT_EQ(SxMinMaxStretch_u8(s.get(), &dst), 0);
  st_ptr owned(dst);
  EXPECT_EQ(read_packed<uint8_t>(dst), image<uint8_t>(1, 3, std::vector<uint8_t>{0, 128, 255}));
  // A given destination is drawn into.
  auto flat = make_packed(image<uint8_t>(1, 3, 77));
  ASSERT_EQ(SxMinMaxStretch_u8(flat.get(), &dst), 0);
  EXPECT_EQ(read_packed<uint8_t>(dst), image<uint8_t>(1, 3, 255));
  std::vector<uint8_t> buf = {10, 20, 30};
  ASSERT_EQ(SxMinMaxStretchBuf_u8(buf.data(), 3, 1, buf.data()), 0);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0, 128, 255}));
  std::vector<uint8_t> same(6, 4);
  ASSERT_EQ(SxMinMaxStretchBuf_u8(same.data(), 2, 3, same.data()), 0);
  EXPECT_EQ(same, std::vector<uint8_t>(6, 255));
  // No pixels: unchanged.
  ASSERT_EQ(SxMinMaxStretchBuf_u8(buf.data(), 0, 3, buf.data()), 0);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0, 128, 255}));
  EXPECT_EQ(SxMinMaxStretchBuf_u8(nullptr, 1, 1, buf.data()), -1);
  EXPECT_EQ(SxMinMaxStretch_u8(nullptr, &dst), -1);
  // A given destination too small for the source is refused.
  auto big = make_packed(primkit::make_noise<uint8_t>(4, 9, 9, 0, 255));
  EXPECT_EQ(SxMinMaxStretch_u8(big.get(), &dst), -1);
}

TEST_F(MinMaxStretchU8Test, ImageAndBufferAgreeWithTheFormula) {
  image<uint8_t> src = primkit::make_noise<uint8_t>(5, 19, 21, 30, 200);
  auto s = make_packed(src);
  ST_Image* dst = nullptr;
  ASSERT_EQ(SxMinMaxStretch_u8(s.get(), &dst), 0);
  st_ptr owned(dst);
  int mn = 255, mx = 0;
  for (uint8_t v : src.px) mn = std::min<int>(mn, v), mx = std::max<int>(mx, v);
  image<uint8_t> want(src.rows, src.cols);
  for (size_t i = 0; i < src.size(); ++i)
    want.px[i] = static_cast<uint8_t>(std::min(255, (255 * (src.px[i] - mn) + (mx - mn) / 2) / (mx - mn)));
  EXPECT_TRUE(images_equal(read_packed<uint8_t>(dst), want));
  ASSERT_EQ(SxMinMaxStretchBuf_u8(src.data(), src.cols, src.rows, src.data()), 0);
  EXPECT_TRUE(images_equal(src, want));
}

// ---- percentile stretch ----

class PercentileStretchTest : public primkit::prim_test {};

image<uint8_t> percentile(const image<uint8_t>& src, float percent) {
  image<uint8_t> dst(src.rows, src.cols, 0xEE);
  EXPECT_EQ(SxPercentileStretch_u8(src.data(), src.cols, src.rows, percent, dst.data()), 0);
  return dst;
}

TEST_F(PercentileStretchTest, FlatAndInPlace) {
  for (uint8_t v : {0, 1, 128, 254, 255}) EXPECT_EQ(percentile(image<uint8_t>(10, 10, v), 0.01f), image<uint8_t>(10, 10, 255)) << +v;
  const auto src = primkit::make_noise<uint8_t>(6, 40, 30, 0, 255);
  image<uint8_t> inplace = src;
  ASSERT_EQ(SxPercentileStretch_u8(inplace.data(), 30, 40, 0.01f, inplace.data()), 0);
  EXPECT_TRUE(images_equal(inplace, percentile(src, 0.01f)));
}

TEST_F(PercentileStretchTest, LevelsOfAWorkedHistogram) {
  // 40 pixels at every level 50..200: n = 6040, thr = trunc(60.4) = 60.
  // Smoothed twice the plateau keeps 40 and its ends fall 37, 27, 12, 2
  // (levels 51..48 and 199..202).
  // Low: the running sum passes 60 at 51 (2 + 12 + 27 + 37 = 78); 60 - 41 =
  // 19 is not <= 78 - 60 = 18, so L = 51.
  // High: a = 202, b = 201 (12 <= 48); below 200 the first bin under 60 is
  // 199, adding bin 198 (sum 40), then 197, adding 196 (sum 80 > 60): u = 196;
  // 40 + 60 - 80 <= 80 - 60, so U = 197.
  image<uint8_t> src(40, 151);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 151; ++x) src.at(y, x) = static_cast<uint8_t>(50 + x);
  const auto out = percentile(src, 0.01f);
  const int L = 51, range = 197 - 51;
  for (int x = 0; x < 151; ++x) {
    const int p = 50 + x;
    const int want = std::clamp((255 * (p - L) + range / 2) / range, 0, 255);
    ASSERT_EQ(out.at(0, x), want) << "level " << p;
  }
  EXPECT_EQ(out.at(0, 50), 86);  // level 100
  EXPECT_EQ(out.at(0, 147), 255);  // level 197
}

TEST_F(PercentileStretchTest, ScansThatReachTheEndsStayInside) {
  const auto src = primkit::make_noise<uint8_t>(7, 16, 16, 0, 255);
  // thr reaching the total: the low scan runs to the top bin (L = 255).
  // A negative percent, NaN and infinities: the threshold saturates.
  for (float p : {1.0f, 2.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()})
    percentile(src, p);
  // Fewer than two pixels in every bin: no high level, all 255.
  image<uint8_t> sparse(1, 4, std::vector<uint8_t>{0, 80, 160, 240});
  EXPECT_EQ(percentile(sparse, 0.01f), image<uint8_t>(1, 4, 255));
  // A single pixel.
  EXPECT_EQ(percentile(image<uint8_t>(1, 1, 9), 0.01f), image<uint8_t>(1, 1, 255));
  // No pixels or no buffer: nothing written.
  std::vector<uint8_t> px(4, 3), out(4, 0xEE);
  EXPECT_EQ(SxPercentileStretch_u8(px.data(), 0, 4, 0.01f, out.data()), 0);
  EXPECT_EQ(SxPercentileStretch_u8(px.data(), 4, -1, 0.01f, out.data()), 0);
  EXPECT_EQ(SxPercentileStretch_u8(nullptr, 2, 2, 0.01f, out.data()), -1);
  EXPECT_EQ(SxPercentileStretch_u8(px.data(), 2, 2, 0.01f, nullptr), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(4, 0xEE));
}

// ---- plots ----

class HistPlotTest : public primkit::prim_test {};

// The bar chart drawn pixel by pixel from its definition.
image<uint8_t> bars_ref(const std::vector<int>& hist, int width, int height, image<uint8_t> canvas) {
  long mx = 0;
  for (int v : hist) mx = std::max<long>(mx, v);
  if (mx == 0) mx = 1;
  const long count = static_cast<long>(hist.size());
  const long xstep = width * 256L / count, yscale = height * 256L / mx;
  for (long i = 0; i < count; ++i) {
    const long p = 128 + i * xstep;
    const long top = std::max(0L, height - (yscale * hist[static_cast<size_t>(i)] + 128) / 256);
    for (long x = p / 256; x < (p + xstep) / 256 && x < width; ++x)
      for (long y = top; y < height; ++y)
        if (canvas.at(static_cast<int>(y), static_cast<int>(x)) == 0) canvas.at(static_cast<int>(y), static_cast<int>(x)) = 255;
  }
  return canvas;
}

image<uint8_t> bars(const std::vector<int>& hist, int width, int height) {
  ST_Image* dst = nullptr;
  EXPECT_EQ(SxPlotHistBars_u8(hist.data(), width, height, static_cast<int>(hist.size()), &dst), 0);
  st_ptr owned(dst);
  return dst == nullptr ? image<uint8_t>() : read_packed<uint8_t>(dst);
}

TEST_F(HistPlotTest, HistogramBars) {
  // count = width = 256: one column per bin; a bin of 0 draws nothing.
  std::vector<int> hist(256, 0);
  hist[3] = 10;
  hist[200] = 5;
  const auto one = bars(hist, 256, 20);
  for (int x = 0; x < 256; ++x) {
    int lit = 0;
    for (int y = 0; y < 20; ++y) lit += one.at(y, x) == 255;
    EXPECT_EQ(lit, x == 3 ? 20 : (x == 200 ? 10 : 0)) << x;
  }
  for (auto [width, height] : {std::pair{64, 30}, std::pair{100, 7}, std::pair{5, 50}}) {
    std::vector<int> h(37);
    primkit::rng g(static_cast<uint64_t>(width));
    for (int& v : h) v = static_cast<int>(g.uniform(0, 500));
    EXPECT_TRUE(images_equal(bars(h, width, height), bars_ref(h, width, height, image<uint8_t>(height, width, 0))))
        << width << "x" << height;
  }
  // Non-zero pixels of a given image are left alone.
  auto given = primtest::make_blank(20, 256, DEPTH_8U);
  given->imageData[19 * 256 + 3] = 9;
  ST_Image* g = given.get();
  ASSERT_EQ(SxPlotHistBars_u8(hist.data(), 256, 20, 256, &g), 0);
  EXPECT_EQ(given->imageData[19 * 256 + 3], 9);
  EXPECT_EQ(given->imageData[18 * 256 + 3], 255);
}

TEST_F(HistPlotTest, HistogramBarRefusals) {
  const std::vector<int> hist(8, 1);
  ST_Image* dst = nullptr;
  EXPECT_EQ(SxPlotHistBars_u8(nullptr, 8, 8, 8, &dst), -1);
  EXPECT_EQ(SxPlotHistBars_u8(hist.data(), 8, 8, 0, &dst), -1);
  EXPECT_EQ(SxPlotHistBars_u8(hist.data(), 8, 8, 8, nullptr), -1);
  EXPECT_EQ(dst, nullptr);
  auto other = primtest::make_blank(8, 9, DEPTH_8U);
  ST_Image* o = other.get();
  EXPECT_EQ(SxPlotHistBars_u8(hist.data(), 8, 8, 8, &o), -1);
  EXPECT_EQ(read_packed<uint8_t>(other.get()), image<uint8_t>(8, 9, 0));
  // A negative count creates the image and draws nothing.
  EXPECT_EQ(SxPlotHistBars_u8(hist.data(), 8, 8, -3, &dst), 0);
  st_ptr owned(dst);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(read_packed<uint8_t>(dst), image<uint8_t>(8, 8, 0));
}

TEST_F(HistPlotTest, CurveMarks) {
  // Width 256 and the identity curve: both marks in every column, the
  // reference winning where they overlap.
  std::vector<int> identity(256);
  for (int i = 0; i < 256; ++i) identity[static_cast<size_t>(i)] = i;
  ST_Image* dst = nullptr;
  ASSERT_EQ(SxPlotCurve_u8(identity.data(), 256, 100, &dst), 0);
  st_ptr owned(dst);
  const auto img = read_packed<uint8_t>(dst);
  for (int i = 0; i < 256; ++i) {
    const int d = std::max(0, 100 - static_cast<int>(100 * i / 255.0));
    const int r = std::max(0, static_cast<int>(100 - i * 100 / 255.0));
    for (int y = 0; y < 100; ++y) {
      uint8_t want = 0;
      if (y >= d - 2 && y <= d + 1) want = 100;
      if (y == r - 1 || y == r) want = 128;
      ASSERT_EQ(img.at(y, i), want) << "column " << i << " row " << y;
    }
    int refs = 0;
    for (int y = 0; y < 100; ++y) refs += img.at(y, i) == 128;
    EXPECT_GE(refs, 1) << i;
  }
  // A narrow plot shares columns between entries; values far outside the
  // range clip to the image.
  std::vector<int> wild(256);
  for (int i = 0; i < 256; ++i) wild[static_cast<size_t>(i)] = (i % 2 == 0) ? 1000000 : -1000000;
  ST_Image* narrow = nullptr;
  ASSERT_EQ(SxPlotCurve_u8(wild.data(), 10, 12, &narrow), 0);
  st_ptr owned_n(narrow);
  EXPECT_EQ(SxPlotCurve_u8(nullptr, 10, 12, &narrow), -1);
  EXPECT_EQ(SxPlotCurve_u8(wild.data(), 10, 12, nullptr), -1);
  EXPECT_EQ(SxPlotCurve_u8(wild.data(), -1, 12, &narrow), -1);
  // A given image smaller than the plot is refused.
  EXPECT_EQ(SxPlotCurve_u8(wild.data(), 40, 40, &narrow), -1);
}

}  // namespace

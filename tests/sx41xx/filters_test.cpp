// The sx41xx driver's own image filters and normalisation stages against
// naive references over seeded inputs: bit-exact for the integer paths,
// float precision for the box means.
#include <algorithm>
#include <cmath>
#include <random>

#include "sx41xx_rig.h"

namespace {

class Sx41xxFilters : public Sx41xxRig {};

std::vector<uint8_t> random_u8(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> v(n);
  for (uint8_t& x : v) x = static_cast<uint8_t>(d(g));
  return v;
}

int reflect101(int i, int n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - i - 2;
  return i;
}

TEST_F(Sx41xxFilters, ReflectIndex) {
  EXPECT_EQ(sx41xx_reflect_index(-1, 10), 1);
  EXPECT_EQ(sx41xx_reflect_index(10, 10), 8);
  EXPECT_EQ(sx41xx_reflect_index(-3, 2), 1);
  EXPECT_EQ(sx41xx_reflect_index(5, 10), 5);
  EXPECT_EQ(sx41xx_reflect_index(-7, 1), 0);
  EXPECT_EQ(sx41xx_reflect_index(9, 1), 0);
}

TEST_F(Sx41xxFilters, BoxFilterMatchesTheReflectedMean) {
  struct size {
    int rows, cols, k;
  };
  for (const size& s : {size{12, 9, 3}, size{20, 7, 4}, size{30, 40, 9}, size{5, 5, 3}, size{8, 6, 5}}) {
    SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols << " k " << s.k);
    std::vector<uint8_t> seed = random_u8(static_cast<size_t>(s.rows) * s.cols, static_cast<uint32_t>(s.k * 31 + s.cols));
    std::vector<float> src(seed.begin(), seed.end()), dst(src.size());
    ASSERT_EQ(sx41xx_img_box_filter(src.data(), s.rows, s.cols, s.k, dst.data()), 0);
    const int r = s.k / 2, w = 2 * r + 1;  // an even k takes the next odd window
    for (int y = 0; y < s.rows; ++y)
      for (int x = 0; x < s.cols; ++x) {
        double sum = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) sum += src[reflect101(y + dy, s.rows) * s.cols + reflect101(x + dx, s.cols)];
        EXPECT_NEAR(dst[y * s.cols + x], sum / (w * w), 1e-3) << y << "," << x;
      }
    // In place gives the same.
    std::vector<float> same = src;
    ASSERT_EQ(sx41xx_img_box_filter(same.data(), s.rows, s.cols, s.k, same.data()), 0);
    EXPECT_EQ(same, dst);
  }
  std::vector<float> a(20, 1.0f), b(20);
  EXPECT_EQ(sx41xx_img_box_filter(a.data(), 4, 5, 1, b.data()), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sx41xx_img_box_filter(a.data(), 4, 5, 5, b.data()), -1);  // k equal to cols
  EXPECT_EQ(sx41xx_img_box_filter(a.data(), 4, 5, 4, b.data()), -1);  // k equal to rows
  EXPECT_EQ(sx41xx_img_box_filter(a.data(), 4, 5, 0, b.data()), -1);
  EXPECT_EQ(sx41xx_img_box_filter(nullptr, 4, 5, 3, b.data()), -1);
  EXPECT_EQ(sx41xx_img_box_filter(a.data(), 0, 5, 3, b.data()), -1);
  trusty::host::heap_fail_all(true);
  EXPECT_EQ(sx41xx_img_box_filter(a.data(), 4, 5, 3, b.data()), -12);
  trusty::host::heap_fail_all(false);
}

TEST_F(Sx41xxFilters, GaussianBlurIsTwoTruncatingQ16Passes) {
  const int rows = 17, cols = 13;
  const std::vector<uint8_t> src = random_u8(rows * cols, 5);
  std::vector<int> h(rows * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      h[y * cols + x] = (16384 * src[y * cols + reflect101(x - 1, cols)] + 32768 * src[y * cols + x] +
                         16384 * src[y * cols + reflect101(x + 1, cols)]) >> 16;
  std::vector<uint8_t> expected(rows * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      expected[y * cols + x] = static_cast<uint8_t>(
          (16384 * h[reflect101(y - 1, rows) * cols + x] + 32768 * h[y * cols + x] + 16384 * h[reflect101(y + 1, rows) * cols + x]) >> 16);
  std::vector<uint8_t> out(rows * cols), same = src;
  ASSERT_EQ(sx41xx_img_gaussian_blur(src.data(), rows, cols, out.data()), 0);
  EXPECT_EQ(out, expected);
  ASSERT_EQ(sx41xx_img_gaussian_blur(same.data(), rows, cols, same.data()), 0);
  EXPECT_EQ(same, expected);
  // The weights sum to exactly 65536: a flat image stays flat.
  std::vector<uint8_t> flat(6, 200);
  ASSERT_EQ(sx41xx_img_gaussian_blur(flat.data(), 2, 3, flat.data()), 0);
  EXPECT_EQ(flat, std::vector<uint8_t>(6, 200));
}

TEST_F(Sx41xxFilters, DilateIsTheWindowMaximum) {
  struct size {
    int rows, cols;
  };
  for (const size& s : {size{60, 40}, size{30, 12}, size{8, 5}, size{1, 1}}) {
    SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols);
    // Sparse peaks make the sliding maximum restart often.
    std::vector<uint8_t> src = random_u8(static_cast<size_t>(s.rows) * s.cols, 9, 0, 40);
    std::mt19937 g(3);
    for (int k = 0; k < s.rows * s.cols / 50 + 1; ++k) src[g() % src.size()] = static_cast<uint8_t>(100 + g() % 150);
    std::vector<uint8_t> out(src.size()), same = src;
    ASSERT_EQ(sx41xx_img_dilate(src.data(), s.rows, s.cols, out.data()), 0);
    for (int y = 0; y < s.rows; ++y)
      for (int x = 0; x < s.cols; ++x) {
        uint8_t m = 0;
        for (int dy = -12; dy <= 12; ++dy)
          for (int dx = -9; dx <= 9; ++dx) m = std::max(m, src[reflect101(y + dy, s.rows) * s.cols + reflect101(x + dx, s.cols)]);
        ASSERT_EQ(out[y * s.cols + x], m) << y << "," << x;
      }
    ASSERT_EQ(sx41xx_img_dilate(same.data(), s.rows, s.cols, same.data()), 0);
    EXPECT_EQ(same, out);
  }
}

TEST_F(Sx41xxFilters, HistogramEqualisation) {
  const std::vector<uint8_t> src = {0, 0, 10, 10, 10, 200, 255, 255};
  std::vector<uint8_t> out(8);
  sx41xx_img_equalize_hist(src.data(), 2, 4, out.data());
  // 255 x (pixels at most v) / 8.
  EXPECT_EQ(out, (std::vector<uint8_t>{63, 63, 159, 159, 159, 191, 255, 255}));
  sx41xx_img_equalize_hist(nullptr, 2, 4, out.data());  // nothing happens
}

TEST_F(Sx41xxFilters, LocalEqualisationRanksInA3By55Window) {
  const int rows = 70, cols = 9;
  const std::vector<uint8_t> src = random_u8(rows * cols, 21);
  std::vector<uint8_t> out(rows * cols);
  ASSERT_EQ(curved_surface_img_localequalizehist_v2(src.data(), nullptr, rows, cols, out.data()), 0);
  auto row_of = [&](int j) {  // mirror repeating the edge row
    while (j < 0 || j >= rows) j = j < 0 ? -j - 1 : 2 * rows - j - 1;
    return j;
  };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const uint8_t v = src[y * cols + x];
      int at_most = 0, count = 0;
      for (int cx = std::max(0, x - 1); cx <= std::min(cols - 1, x + 1); ++cx)
        for (int j = y - 27; j <= y + 27; ++j, ++count) at_most += src[row_of(j) * cols + cx] <= v;
      ASSERT_EQ(out[y * cols + x], 255 * at_most / count) << y << "," << x;
    }
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(nullptr, nullptr, rows, cols, out.data()), -1);
}

TEST_F(Sx41xxFilters, MaskedStretchPoints) {
  // 200 valid pixels 0..199, one of each, plus masked ones that take no part.
  std::vector<uint8_t> src(210), mask(210, 0);
  for (int i = 0; i < 200; ++i) src[i] = static_cast<uint8_t>(i);
  for (int i = 200; i < 210; ++i) {
    src[i] = 255;
    mask[i] = 1;
  }
  float hi = 0, lo = 0;
  sx41xx_img_stretch_masked(src.data(), mask.data(), 10, 21, &hi, &lo);
  // clip = 2: the third pixel from either end; clip lies nearer the count
  // after that bin (3) than before it (2)? No: |2 - 2| < |3 - 2|, one bin out.
  EXPECT_FLOAT_EQ(hi, 198.0f / 199.0f);
  EXPECT_FLOAT_EQ(lo, 1.0f / 199.0f);
  // Every valid pixel equal: no range.
  std::fill(src.begin(), src.begin() + 200, 77);
  sx41xx_img_stretch_masked(src.data(), mask.data(), 10, 21, &hi, &lo);
  EXPECT_FLOAT_EQ(hi, 1.0f);
  EXPECT_FLOAT_EQ(lo, 0.0f);
}

TEST_F(Sx41xxFilters, FlatStretchOfEqualValuesIs254) {
  const int rows = 4, cols = 5;
  std::vector<uint16_t> norm16(rows * cols, 900);
  std::vector<uint8_t> norm8(rows * cols, 100), mask(rows * cols, 0), out(rows * cols, 0);
  sx41xx_img_stretch_by_mask(norm16.data(), norm8.data(), mask.data(), rows, cols, out.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 254; }));
}

TEST_F(Sx41xxFilters, FlatNormalisation) {
  // Only overflow marks: min 4092 above max 0, both images 0.
  std::vector<uint16_t> d(12, SX41XX_OVERFLOW), norm16(12, 1);
  std::vector<uint8_t> norm8(12, 1), mask(12, 1);
  sx41xx_img_normalize_v2(d.data(), 3, 4, norm16.data(), norm8.data(), mask.data());
  EXPECT_TRUE(std::all_of(norm16.begin(), norm16.end(), [](uint16_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(norm8.begin(), norm8.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 0; }));
  // Inverted by the valid range: the largest difference gives 0.
  d = {100, 200, 300, 400, 500, SX41XX_OVERFLOW, 100, 500, 300, 300, 300, 300};
  sx41xx_img_normalize_v2(d.data(), 3, 4, norm16.data(), norm8.data(), mask.data());
  EXPECT_EQ(norm16[0], 2048);
  EXPECT_EQ(norm16[4], 0);
  EXPECT_EQ(norm16[2], 1024);
  EXPECT_EQ(norm8[0], 254);
  EXPECT_EQ(norm8[1], 190);  // 300 x 254 / 400 = 190.5
  EXPECT_EQ(norm8[5], 0);    // the mark
}

TEST_F(Sx41xxFilters, ConnectedAreaKeepsEveryLargeEnoughRegion) {
  const int rows = 20, cols = 25;  // n / 50 = 10
  std::vector<uint8_t> mask(rows * cols, 0);
  auto block = [&](int y0, int x0, int h, int w) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) mask[y * cols + x] = 1;
  };
  block(0, 0, 5, 5);    // 25 pixels: kept
  block(10, 10, 2, 5);  // 10 pixels: kept (not fewer than n / 50)
  block(16, 20, 3, 3);  // 9 pixels: dropped
  block(0, 20, 1, 1);   // a lone pixel: dropped
  std::vector<uint8_t> out = mask;
  ASSERT_EQ(sx41xx_img_get_connected_area(out.data(), rows, cols), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 35);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[10 * cols + 10], 1);
  EXPECT_EQ(out[16 * cols + 20], 0);
  // Only small regions: the mask is cleared.
  std::fill(mask.begin(), mask.end(), 0);
  block(3, 3, 2, 2);
  ASSERT_EQ(sx41xx_img_get_connected_area(mask.data(), rows, cols), 0);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 0);
  trusty::host::heap_fail_all(true);
  EXPECT_EQ(sx41xx_img_get_connected_area(mask.data(), rows, cols), -12);
  trusty::host::heap_fail_all(false);
}

TEST_F(Sx41xxFilters, RowMeanCorrectionStaysIn5To250) {
  sx41xx_sensor_area = {6, 5, 0};
  std::vector<uint8_t> img = {10, 10, 10, 10, 10, 10,     // row 0: kept
                              0,  0,  0,  255, 255, 255,  // mean 127
                              250, 250, 250, 250, 250, 250,
                              0,  0,  0,  0,   0,   0,
                              90, 90, 90, 90, 90, 90};  // row 4: kept
  // Global mean 95 (2855 / 30).
  sx41xx_img_row_mean_correct(img.data());
  EXPECT_EQ(img[0], 10);
  EXPECT_EQ(img[6], 5);     // 0 + 95 - 127 < 5
  EXPECT_EQ(img[9], 223);   // 255 + 95 - 127
  EXPECT_EQ(img[12], 95);   // 250 + 95 - 250
  EXPECT_EQ(img[18], 95);   // 0 + 95 - 0
  EXPECT_EQ(img[24], 90);
  for (size_t i = 6; i < 24; ++i) {
    EXPECT_GE(img[i], 5);
    EXPECT_LE(img[i], 250);
  }
}

TEST_F(Sx41xxFilters, BorderFillSkipsOverflowMarks) {
  sx41xx_sensor_area = {4, 4, 0};
  std::vector<uint16_t> img = {1, 2, 3, 4,                         //
                               5, SX41XX_OVERFLOW, 7, 8,           //
                               9, 10, 11, 12,                      //
                               13, 14, 15, 16};
  sx41xx_img_border_fill(img.data());
  // Columns first (row 1 keeps its 5), then rows, which copy the new
  // columns (row 0 keeps its 2 under the mark).
  EXPECT_EQ(img, (std::vector<uint16_t>{5, 2, 7, 7,  //
                                        5, SX41XX_OVERFLOW, 7, 7,
                                        10, 10, 11, 11,
                                        10, 10, 11, 11}));
}

TEST_F(Sx41xxFilters, WhitePointsAreRepairedUnlessNextToAnOverflowMark) {
  sx41xx_sensor_area = {5, 5, 0};
  std::vector<uint16_t> img(25, 500);
  img[6] = 900;               // all four neighbours more than 50 below: repaired
  img[8] = 900;               // next to the mark at 13: left alone
  img[13] = SX41XX_OVERFLOW;  // a lone mark is a white point itself
  img[16] = 540;              // within 50 of its neighbours: kept
  img[18] = 420;              // all four more than 50 above: repaired
  sx41xx_img_white_point_handle(img.data());
  EXPECT_EQ(img[6], 500);
  EXPECT_EQ(img[8], 900);
  EXPECT_EQ(img[13], (500 + 500 + 900 + 420) / 4);
  EXPECT_EQ(img[16], 540);
  // Repaired in place, row by row: the new 580 above it counts.
  EXPECT_EQ(img[18], (500 + 500 + 580 + 500) / 4);
}

}  // namespace

// Masked local statistics: summed-area tables, windowed mean and deviation
// against direct sums, the z-score, the percentile and 3-deviation bounds
// (with the arithmetic edges where 32 bits would overflow), the masked
// stretch and the local normalisation composed of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "enhance_toolkit.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

class ToolkitMaskedStats : public primkit::prim_test {};

struct mean_dev {
  image<int32_t> mean, dev;
};

// Mean and deviation of every clipped window by direct sums.
mean_dev naive_mean_dev(const image<uint16_t>& src, const image<uint8_t>& mask, int window) {
  const int r = window / 2;
  mean_dev out{image<int32_t>(src.rows, src.cols), image<int32_t>(src.rows, src.cols)};
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      uint64_t n = 0, s = 0, s2 = 0;
      for (int i = std::max(0, y - r); i <= std::min(src.rows - 1, y + r); ++i)
        for (int j = std::max(0, x - r); j <= std::min(src.cols - 1, x + r); ++j) {
          if (mask.at(i, j) == 0) continue;
          ++n;
          s += src.at(i, j);
          s2 += static_cast<uint64_t>(src.at(i, j)) * src.at(i, j);
        }
      if (n == 0) {
        out.mean.at(y, x) = 0;
        out.dev.at(y, x) = 1;
        continue;
      }
      out.mean.at(y, x) = static_cast<int32_t>((s * 256 + n / 2) / n);
      const int64_t var = static_cast<int64_t>(s2 * n - s * s) / static_cast<int64_t>(n * n + 1);
      out.dev.at(y, x) = var <= 0 ? 1 : static_cast<int32_t>(std::sqrt(static_cast<float>(var))) * 256;
    }
  return out;
}

image<uint16_t> grey_with_holes(uint64_t seed, int rows, int cols) {
  image<uint16_t> img = primkit::make_noise<uint16_t>(seed, rows, cols, 0, 254);
  primkit::rng g(seed ^ 0x55);
  for (auto& p : img.px)
    if (g.uniform(0, 9) == 0) p = 255;  // about a tenth of the pixels carry no data
  for (int y = 0; y < std::min(rows, 6); ++y)
    for (int x = 0; x < std::min(cols, 6); ++x) img.at(y, x) = 255;  // a corner with no valid pixel
  return img;
}

image<uint8_t> valid_mask(const image<uint16_t>& img) {
  image<uint8_t> m(img.rows, img.cols);
  for (size_t i = 0; i < img.size(); ++i) m.px[i] = img.px[i] < 255 ? 1 : 0;
  return m;
}

TEST_F(ToolkitMaskedStats, IntegralImageMatchesTheReferenceAndWraps) {
  image<int32_t> src = primkit::make_noise<int32_t>(1, 9, 13, -1000, 1000);
  src.at(4, 4) = INT32_MAX;
  src.at(5, 5) = INT32_MAX;  // the sums wrap
  std::vector<int32_t> t(10 * 14, 77), t2(10 * 14, 77);
  SxIntegralImage_s32(src.data(), 9, 13, t.data());
  SxIntegralImage2_s32(src.data(), 9, 13, t2.data());
  const image<int32_t> want = primkit::ref::integral(src, std::vector<int32_t>(14, 0));
  EXPECT_EQ(t, want.px);
  EXPECT_EQ(t2, want.px);
  // Row 0 is cleared even without source rows.
  std::vector<int32_t> empty(14, 77);
  SxIntegralImage_s32(src.data(), 0, 13, empty.data());
  EXPECT_EQ(empty, std::vector<int32_t>(14, 0));
}

TEST_F(ToolkitMaskedStats, WindowOfTenTwentyThirty) {
  const image<uint16_t> src(1, 3, std::vector<uint16_t>{10, 20, 30});
  const image<uint8_t> mask(1, 3, 1);
  image<int32_t> mean(1, 3), dev(1, 3);
  ASSERT_EQ(SxMaskedLocalMeanStd(src.data(), mask.data(), 1, 3, 5, mean.data(), dev.data()), 0);
  // n = 3, S = 60, S2 = 1400: var = (4200 - 3600) / 10 = 60, deviation 7.
  EXPECT_EQ(mean.px, (std::vector<int32_t>{5120, 5120, 5120}));
  EXPECT_EQ(dev.px, (std::vector<int32_t>{1792, 1792, 1792}));
  EXPECT_EQ(SxMaskedZScore(10, 5120, 1792), -5850);
  EXPECT_EQ(SxMaskedZScore(20, 5120, 1792), 0);
  EXPECT_EQ(SxMaskedZScore(30, 5120, 1792), 5851);
  EXPECT_EQ(SxMaskedZScore(30, 5120, 0), 0);
  // The stand-in deviation 1 magnifies by 2^20; far sources saturate.
  EXPECT_EQ(SxMaskedZScore(255, 0, 1), 255 << 20);
  EXPECT_EQ(SxMaskedZScore(65535, 0, 1), INT32_MAX);
  EXPECT_EQ(SxMaskedZScore(0, INT32_MAX, 1), INT32_MIN);
}

TEST_F(ToolkitMaskedStats, MeanAndDeviationMatchDirectSums) {
  struct row {
    int rows, cols, window;
  };
  // Windows 1 (n is 1 or 0), even windows (8 acts as 9), windows wider than
  // the image, single rows and columns.
  for (const row& r : {row{196, 40, 9}, row{30, 20, 8}, row{30, 20, 1}, row{12, 7, 13}, row{1, 25, 9}, row{25, 1, 4},
                       row{5, 5, 40}, row{17, 23, 0}}) {
    const auto seed = static_cast<uint64_t>(r.rows * 100 + r.cols + r.window);
    const image<uint16_t> src = grey_with_holes(seed, r.rows, r.cols);
    const image<uint8_t> mask = valid_mask(src);
    image<int32_t> mean(r.rows, r.cols), dev(r.rows, r.cols);
    ASSERT_EQ(SxMaskedLocalMeanStd(src.data(), mask.data(), r.rows, r.cols, r.window, mean.data(), dev.data()), 0);
    const mean_dev want = naive_mean_dev(src, mask, r.window);
    EXPECT_TRUE(primkit::images_equal(mean, want.mean)) << r.rows << "x" << r.cols << " w" << r.window;
    EXPECT_TRUE(primkit::images_equal(dev, want.dev)) << r.rows << "x" << r.cols << " w" << r.window;
  }
  // Window 8 is window 9.
  const image<uint16_t> src = grey_with_holes(5, 30, 30);
  const image<uint8_t> mask = valid_mask(src);
  image<int32_t> m8(30, 30), d8(30, 30), m9(30, 30), d9(30, 30);
  ASSERT_EQ(SxMaskedLocalMeanStd(src.data(), mask.data(), 30, 30, 8, m8.data(), d8.data()), 0);
  ASSERT_EQ(SxMaskedLocalMeanStd(src.data(), mask.data(), 30, 30, 9, m9.data(), d9.data()), 0);
  EXPECT_EQ(m8, m9);
  EXPECT_EQ(d8, d9);
}

TEST_F(ToolkitMaskedStats, WindowsAreClippedAndDegenerateWindowsGetTheStandIn) {
  image<uint16_t> src(20, 20, 0);
  src.at(4, 4) = 250;  // inside the corner's 5 x 5 window
  src.at(5, 5) = 250;  // outside it
  image<uint8_t> mask(20, 20, 1);
  for (int x = 10; x < 20; ++x)
    for (int y = 10; y < 20; ++y) mask.at(y, x) = 0;  // no valid pixel around (15, 15)
  image<int32_t> mean(20, 20), dev(20, 20);
  ASSERT_EQ(SxMaskedLocalMeanStd(src.data(), mask.data(), 20, 20, 9, mean.data(), dev.data()), 0);
  EXPECT_EQ(mean.at(0, 0), (250 * 256 + 12) / 25);
  EXPECT_EQ(mean.at(15, 15), 0);
  EXPECT_EQ(dev.at(15, 15), 1);
  // All valid pixels equal: deviation 1, not 256.
  EXPECT_EQ(mean.at(0, 15), 0);
  EXPECT_EQ(dev.at(0, 15), 1);

  EXPECT_EQ(SxMaskedLocalMeanStd(nullptr, mask.data(), 20, 20, 9, mean.data(), dev.data()), -1);
  EXPECT_EQ(SxMaskedLocalMeanStd(src.data(), mask.data(), 0, 20, 9, mean.data(), dev.data()), -1);
  EXPECT_EQ(SxMaskedLocalMeanStd(src.data(), mask.data(), 20, 20, -1, mean.data(), dev.data()), -1);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    return SxMaskedLocalMeanStd(src.data(), mask.data(), 20, 20, 9, mean.data(), dev.data()) == 0;
  }));
}

// Bounds of a list of values, all valid.
std::pair<int32_t, int32_t> percentile(const std::vector<int32_t>& values) {
  const std::vector<uint8_t> mask(values.size(), 1);
  int32_t hi = 1, lo = 1;
  SxMaskedPercentileRange(values.data(), mask.data(), 1, static_cast<int>(values.size()), &hi, &lo);
  return {hi, lo};
}

std::pair<int32_t, int32_t> mean_std3(const std::vector<int32_t>& values) {
  const std::vector<uint8_t> mask(values.size(), 1);
  int32_t hi = 1, lo = 1;
  SxMaskedMeanStd3(values.data(), mask.data(), 1, static_cast<int>(values.size()), &hi, &lo);
  return {hi, lo};
}

// 400 values spread evenly from base in steps of step: every bin gets one.
std::vector<int32_t> ladder(int64_t base, int64_t step) {
  std::vector<int32_t> v;
  for (int k = 0; k < 400; ++k) v.push_back(static_cast<int32_t>(base + k * step));
  return v;
}

TEST_F(ToolkitMaskedStats, PercentileBounds) {
  // One value per bin: T = 798, the lower search stops at bin 2 and takes
  // bin 1 (nearer), the upper one at 397 and takes 398.
  EXPECT_EQ(percentile(ladder(0, 1)), (std::pair<int32_t, int32_t>{398, 1}));
  EXPECT_EQ(percentile(ladder(0, 1000)), (std::pair<int32_t, int32_t>{398000, 1000}));
  EXPECT_EQ(percentile(ladder(-5000, 1)), (std::pair<int32_t, int32_t>{-5000 + 398, -5000 + 1}));
  // Ranges where (x - min) * 399 and the range itself pass 32 bits.
  EXPECT_EQ(percentile(ladder(0, 100000)), (std::pair<int32_t, int32_t>{39800000, 100000}));
  EXPECT_EQ(percentile(ladder(INT32_MIN, 10000000)),
            (std::pair<int32_t, int32_t>{INT32_MIN + 3980000000LL, INT32_MIN + 10000000}));
  // Heavy mass at the minimum: the lower bound lies below it (bin -1), the
  // upper search finds nothing (bin 0).
  std::vector<int32_t> heavy(999, 0);
  heavy.push_back(3990);
  EXPECT_EQ(percentile(heavy), (std::pair<int32_t, int32_t>{0, -9}));
  // All equal: both bounds that value.
  EXPECT_EQ(percentile(std::vector<int32_t>(50, -77)), (std::pair<int32_t, int32_t>{-77, -77}));
  // A value at the maximum weighs wholly in bin 399: with one value at each
  // end both searches stop at once and step outward (bins 400 and -1).
  EXPECT_EQ(percentile({0, 399}), (std::pair<int32_t, int32_t>{400, 0}));
  EXPECT_EQ(percentile({0, 3990}), (std::pair<int32_t, int32_t>{4000, -9}));
  // No valid pixel: both 2147483647.
  const std::vector<int32_t> v{1, 2, 3};
  const std::vector<uint8_t> none(3, 0);
  int32_t hi = 0, lo = 0;
  SxMaskedPercentileRange(v.data(), none.data(), 1, 3, &hi, &lo);
  EXPECT_EQ(hi, INT32_MAX);
  EXPECT_EQ(lo, INT32_MAX);
  hi = lo = 0;
  SxMaskedPercentileRange(v.data(), none.data(), 0, 3, &hi, &lo);
  EXPECT_EQ(hi, INT32_MAX);
  EXPECT_EQ(lo, INT32_MAX);
}

TEST_F(ToolkitMaskedStats, ThreeDeviationBounds) {
  // 101 valid values are needed; 100 give (0, 0).
  EXPECT_EQ(mean_std3(std::vector<int32_t>(100, 7)), (std::pair<int32_t, int32_t>{0, 0}));
  EXPECT_EQ(mean_std3(std::vector<int32_t>(101, 7)), (std::pair<int32_t, int32_t>{10, 4}));
  // 0..100: mean 50, m2 3350, var 850, deviation 29.
  std::vector<int32_t> ramp;
  for (int k = 0; k <= 100; ++k) ramp.push_back(k);
  EXPECT_EQ(mean_std3(ramp), (std::pair<int32_t, int32_t>{50 + 87, 50 - 87}));
  // Magnitudes of 2^19, as the stand-in deviation produces: the squares
  // pass 32 bits. 51 of +2^19 and 50 of -2^19.
  std::vector<int32_t> big(51, 1 << 19);
  big.insert(big.end(), 50, -(1 << 19));
  const int64_t mean = ((1 << 19) + 50) / 101;
  const int64_t var = (int64_t{1} << 38) - mean * mean;
  const int64_t s = 3 * static_cast<int64_t>(std::sqrt(static_cast<float>(var)));
  EXPECT_EQ(mean_std3(big),
            (std::pair<int32_t, int32_t>{static_cast<int32_t>(mean + s), static_cast<int32_t>(mean - s)}));
  // Magnitudes of 2^30: the sum of squares passes 64 bits and the bounds
  // pass 32 bits; they saturate.
  std::vector<int32_t> huge(51, 1 << 30);
  huge.insert(huge.end(), 50, -(1 << 30));
  EXPECT_EQ(mean_std3(huge), (std::pair<int32_t, int32_t>{INT32_MAX, INT32_MIN}));
  std::vector<int32_t> top(200, INT32_MAX);
  EXPECT_EQ(mean_std3(top), (std::pair<int32_t, int32_t>{INT32_MAX, INT32_MAX - 3}));
}

TEST_F(ToolkitMaskedStats, StretchBetweenTheTightestBounds) {
  // 60 valid zeros and 60 valid tens give hi 10 and lo 0 (percentile 10 and
  // 0, extremes 10 and 0, 3-deviation bounds 20 and -10); the invalid
  // values are stretched with the same bounds.
  std::vector<int32_t> data(120, 0);
  std::fill(data.begin() + 60, data.end(), 10);
  std::vector<uint8_t> mask(120, 1);
  for (int32_t v : {5, -3, 20, 1}) {
    data.push_back(v);
    mask.push_back(0);
  }
  ASSERT_EQ(SxMaskedRangeStretch_s32(data.data(), mask.data(), 1, static_cast<int>(data.size()), 255), 0);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[60], 255);
  EXPECT_EQ((std::vector<int32_t>(data.end() - 4, data.end())), (std::vector<int32_t>{128, 0, 255, 26}));
}

TEST_F(ToolkitMaskedStats, StretchCollapsesToOneWithoutEnoughValidPixels) {
  for (int valid : {0, 100}) {
    std::vector<int32_t> data;
    std::vector<uint8_t> mask;
    for (int k = 0; k < 300; ++k) {
      data.push_back(k * 37 - 4000);
      mask.push_back(k < valid ? 1 : 0);
    }
    ASSERT_EQ(SxMaskedRangeStretch_s32(data.data(), mask.data(), 3, 100, 255), 0);
    EXPECT_EQ(data, std::vector<int32_t>(300, 1)) << valid;
  }
  std::vector<int32_t> data;
  for (int k = 0; k < 300; ++k) data.push_back(k * 37 - 4000);
  std::vector<uint8_t> mask(300, 0);
  std::fill(mask.begin(), mask.begin() + 101, 1);
  ASSERT_EQ(SxMaskedRangeStretch_s32(data.data(), mask.data(), 3, 100, 255), 0);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[299], 255);
  // All valid values equal: the bounds collapse too.
  std::vector<int32_t> same(200, 42);
  std::vector<uint8_t> all(200, 1);
  ASSERT_EQ(SxMaskedRangeStretch_s32(same.data(), all.data(), 1, 200, 255), 0);
  EXPECT_EQ(same, std::vector<int32_t>(200, 1));

  EXPECT_EQ(SxMaskedRangeStretch_s32(nullptr, all.data(), 1, 200, 255), -1);
  EXPECT_EQ(SxMaskedRangeStretch_s32(same.data(), all.data(), 0, 200, 255), -1);
  EXPECT_EQ(SxMaskedRangeStretch_s32(same.data(), all.data(), 1, 200, -1), -1);
}

TEST_F(ToolkitMaskedStats, StretchOfMapsWhoseDifferencesPass32Bits) {
  // Valid values over the whole 32-bit range and invalid ones at its ends:
  // hi - lo and (x - lo) * outMax pass 32 bits, the results still clamp.
  std::vector<int32_t> data;
  std::vector<uint8_t> mask;
  primkit::rng g(9);
  for (int k = 0; k < 500; ++k) {
    data.push_back(static_cast<int32_t>(g.uniform(INT32_MIN, INT32_MAX)));
    mask.push_back(1);
  }
  for (int32_t v : {INT32_MIN, INT32_MAX, 0, -(1 << 29), 1 << 29}) {
    data.push_back(v);
    mask.push_back(0);
  }
  std::vector<int32_t> in = data;
  const int n = static_cast<int>(data.size());
  int32_t pHi, pLo, tHi, tLo;
  SxMaskedPercentileRange(in.data(), mask.data(), 1, n, &pHi, &pLo);
  SxMaskedMeanStd3(in.data(), mask.data(), 1, n, &tHi, &tLo);
  int32_t mn = INT32_MAX, mx = INT32_MIN;
  for (size_t k = 0; k < 500; ++k) {
    mn = std::min(mn, in[k]);
    mx = std::max(mx, in[k]);
  }
  const int64_t hi = std::min({pHi, mx, tHi}), lo = std::max({pLo, mn, tLo});
  ASSERT_GT(hi - lo, int64_t{1} << 31);
  ASSERT_EQ(SxMaskedRangeStretch_s32(data.data(), mask.data(), 1, n, 255), 0);
  for (int k = 0; k < n; ++k) {
    const int64_t v = ((in[static_cast<size_t>(k)] - lo) * 255 + (hi - lo) / 2) / (hi - lo);
    ASSERT_EQ(data[static_cast<size_t>(k)], std::clamp<int64_t>(v, 0, 255)) << k;
  }
  EXPECT_EQ(data[500], 0);
  EXPECT_EQ(data[501], 255);
}

// The normalisation by its parts: direct-sum statistics, the z-score, the
// masked stretch.
image<uint16_t> naive_normalise(const image<uint16_t>& src, int window) {
  const image<uint8_t> mask = valid_mask(src);
  const mean_dev md = naive_mean_dev(src, mask, window);
  image<int32_t> z(src.rows, src.cols);
  for (size_t i = 0; i < src.size(); ++i) {
    const int64_t dev = md.dev.px[i];
    const int64_t num = (static_cast<int64_t>(src.px[i]) * 256 - md.mean.px[i]) * 4096 + dev / 2;
    z.px[i] = static_cast<int32_t>(num / dev);
  }
  EXPECT_EQ(SxMaskedRangeStretch_s32(z.data(), mask.data(), src.rows, src.cols, 255), 0);
  return primkit::convert<uint16_t>(z);
}

TEST_F(ToolkitMaskedStats, NormalisationComposesTheStatisticsTheScoreAndTheStretch) {
  for (auto [rows, cols, window] : {std::tuple{196, 40, 9}, std::tuple{176, 36, 9}, std::tuple{40, 30, 13}}) {
    const image<uint16_t> src = grey_with_holes(static_cast<uint64_t>(rows + cols), rows, cols);
    image<uint16_t> dst(rows, cols, 999);
    ASSERT_EQ(SxMaskedLocalNormalize_u16(src.data(), rows, cols, window, dst.data()), 0);
    EXPECT_TRUE(primkit::images_equal(dst, naive_normalise(src, window))) << rows << "x" << cols;
    const auto [lo, hi] = std::minmax_element(dst.px.begin(), dst.px.end());
    EXPECT_EQ(*lo, 0);
    EXPECT_EQ(*hi, 255);
  }
}

TEST_F(ToolkitMaskedStats, NormalisationOfACraftedWindowWithTheStandInDeviation) {
  // Valid pixels of nearly equal values in pairs (10, 11: var rounds to 0,
  // deviation 1) score +-2^19; invalid pixels whose window holds a single
  // valid pixel score (255 - v) * 2^20. Their squares pass 32 bits.
  image<uint16_t> src(40, 40, 255);
  for (int y = 0; y < 40; y += 2)
    for (int x = 0; x < 40; x += 4) {
      src.at(y, x) = 10;
      src.at(y, x + 1) = 11;
    }
  src.at(39, 39) = 0;  // alone in its window
  image<uint16_t> dst(40, 40, 999);
  ASSERT_EQ(SxMaskedLocalNormalize_u16(src.data(), 40, 40, 1, dst.data()), 0);
  EXPECT_TRUE(primkit::images_equal(dst, naive_normalise(src, 1)));
  ASSERT_EQ(SxMaskedLocalNormalize_u16(src.data(), 40, 40, 2, dst.data()), 0);
  EXPECT_TRUE(primkit::images_equal(dst, naive_normalise(src, 2)));
  for (uint16_t v : dst.px) ASSERT_LE(v, 255);
}

TEST_F(ToolkitMaskedStats, NormalisationWithoutValidPixelsGivesOne) {
  image<uint16_t> src(20, 20, 255);
  src.at(3, 3) = 300;
  image<uint16_t> dst(20, 20);
  ASSERT_EQ(SxMaskedLocalNormalize_u16(src.data(), 20, 20, 9, dst.data()), 0);
  EXPECT_EQ(dst, image<uint16_t>(20, 20, 1));
}

TEST_F(ToolkitMaskedStats, NormalisationFailures) {
  const image<uint16_t> src = grey_with_holes(3, 196, 40);
  image<uint16_t> dst(196, 40, 999);
  EXPECT_EQ(SxMaskedLocalNormalize_u16(nullptr, 196, 40, 9, dst.data()), -1);
  EXPECT_EQ(SxMaskedLocalNormalize_u16(src.data(), 196, 40, 9, nullptr), -1);
  EXPECT_EQ(SxMaskedLocalNormalize_u16(src.data(), 0, 40, 9, dst.data()), -1);
  EXPECT_EQ(SxMaskedLocalNormalize_u16(src.data(), 196, 40, -9, dst.data()), -1);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    dst = image<uint16_t>(196, 40, 999);
    const int rc = SxMaskedLocalNormalize_u16(src.data(), 196, 40, 9, dst.data());
    if (rc != 0) {
      EXPECT_TRUE(rc == -2 || rc == -3) << rc;
      EXPECT_TRUE(primkit::images_equal(dst, image<uint16_t>(196, 40, 999)));  // written only on success
    }
    return rc == 0;
  }));
}

}  // namespace

// Clipped box mean and mean subtraction, and the chain of the wet-image
// retry (mean subtraction, forward and inverse transform, stretch).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dft.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Compares the clipped box sum and mean, and the subtraction of that mean, with windows added up
// pixel by pixel. The reference sum and count come from clipped(), so one helper checks both the
// plain sums and the normalised results. Sentinel values in the output buffers show whether a
// refused or failed call wrote anything. The last test sends the mean-free image through the
// forward and inverse transforms, then compares both versions after the same stretch to bytes.
class BoxMeanTest : public primkit::prim_test {};

// The window of (y, x) clipped to the image, by its definition.
struct window_stats {
  // Kept as double so that sum / count keeps the fraction of the mean; an integer sum would
  // truncate it.
  double sum;
  int count;
};
window_stats clipped(const image<uint8_t>& img, int y, int x, int c) {
  window_stats w{0, 0};
  // The window spans 2c + 1 pixels each way before clipping. With c = 3 at (0, 0) it keeps rows 0
  // to 3 and columns 0 to 3, so count is 16 rather than 49, and that smaller count is the divisor
  // of the mean.
  for (int i = std::max(0, y - c); i <= std::min(img.rows - 1, y + c); ++i)
    for (int j = std::max(0, x - c); j <= std::min(img.cols - 1, x + c); ++j) {
      w.sum += img.at(i, j);
      ++w.count;
    }
  return w;
}

TEST_F(BoxMeanTest, WindowCountsOfRadius3) {
  // With all pixels 1 the sum equals the window's pixel count: 4 x 4 in a corner, 4 x 7 on an
  // edge, 7 x 7 inside.
  const image<uint8_t> ones(64, 80, 1);
  image<float> sums(64, 80);
  ASSERT_EQ(FFTBoxMean(ones.data(), 64, 80, 3, 0, sums.data()), 0);
  EXPECT_EQ(sums.at(0, 0), 16.0f);
  EXPECT_EQ(sums.at(63, 79), 16.0f);
  EXPECT_EQ(sums.at(0, 40), 28.0f);
  EXPECT_EQ(sums.at(30, 79), 28.0f);
  EXPECT_EQ(sums.at(30, 40), 49.0f);
  EXPECT_EQ(sums.at(1, 2), 30.0f);  // 5 rows x 6 columns
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(sums.at(y, x), clipped(ones, y, x, 3).count) << y << "," << x;
}

TEST_F(BoxMeanTest, MatchesTheNaiveClippedWindow) {
  struct row {
    int rows, cols, radius;
  };
  // Large images, windows clipped on both sides at once (size at most 2r),
  // the largest radius, single rows of windows.
  for (const row& r : {row{64, 80, 3}, row{56, 56, 5}, row{5, 9, 3}, row{4, 4, 3}, row{2, 2, 1}, row{2, 30, 1},
                       row{30, 2, 1}, row{7, 97, 6}, row{33, 21, 10}}) {
    // The seed comes from the size, 64080 for 64 x 80, so the noise is repeatable and a failure
    // can be reproduced.
    const image<uint8_t> img = primkit::make_noise<uint8_t>(static_cast<uint64_t>(r.rows * 1000 + r.cols), r.rows,
                                                             r.cols, 0, 255);
    image<float> sums(r.rows, r.cols), means(r.rows, r.cols);
    ASSERT_EQ(FFTBoxMean(img.data(), static_cast<unsigned>(r.rows), static_cast<unsigned>(r.cols),
                         static_cast<unsigned>(r.radius), 0, sums.data()),
              0);
    ASSERT_EQ(FFTBoxMean(img.data(), static_cast<unsigned>(r.rows), static_cast<unsigned>(r.cols),
                         static_cast<unsigned>(r.radius), 1, means.data()),
              0);
    for (int y = 0; y < r.rows; ++y)
      for (int x = 0; x < r.cols; ++x) {
        // The largest window here is 21 x 21, in the 33 x 21 image, so a sum is at most 441 * 255
        // = 112455. That is below 2^24, where float still holds integers exactly, so sums are
        // compared for equality and only the means get a tolerance.
        const window_stats w = clipped(img, y, x, r.radius);
        // Sums of bytes stay exact in float at these sizes.
        ASSERT_EQ(sums.at(y, x), w.sum) << r.rows << "x" << r.cols << " r" << r.radius << " at " << y << "," << x;
        ASSERT_NEAR(means.at(y, x), w.sum / w.count, 1e-4) << r.rows << "x" << r.cols << " at " << y << "," << x;
      }
  }
}

TEST_F(BoxMeanTest, SumsOfA255ImageAre255TimesTheCount) {
  const image<uint8_t> img(9, 12, 255);
  image<float> sums(9, 12);
  // A full 9 x 9 window sums to 81 * 255 = 20655 and a corner one to 25 * 255 = 6375.
  ASSERT_EQ(FFTBoxMean(img.data(), 9, 12, 4, 0, sums.data()), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(sums.at(y, x), 255.0f * clipped(img, y, x, 4).count);
}

TEST_F(BoxMeanTest, RadiusZeroAndRefusals) {
  const image<uint8_t> img = primkit::make_noise<uint8_t>(1, 6, 8, 0, 255);
  std::vector<float> out(48, -5.0f);
  // Radius 0 succeeds but writes nothing: the -5 fill has to survive even with normalisation on.
  EXPECT_EQ(FFTBoxMean(img.data(), 6, 8, 0, 1, out.data()), 0);
  EXPECT_EQ(out, std::vector<float>(48, -5.0f));
  // Watching starts after the successful call, so the count covers the refusals alone.
  primkit::heap_watch w;
  EXPECT_EQ(FFTBoxMean(img.data(), 6, 8, 6, 1, out.data()), -1);  // radius = rows
  EXPECT_EQ(FFTBoxMean(img.data(), 6, 8, 8, 1, out.data()), -1);  // radius = cols
  // Radius 7 fits the 8 columns but not the 6 rows; it has to be below both.
  EXPECT_EQ(FFTBoxMean(img.data(), 6, 8, 7, 1, out.data()), -1);
  EXPECT_EQ(FFTBoxMean(nullptr, 6, 8, 2, 1, out.data()), -1);
  EXPECT_EQ(FFTBoxMean(img.data(), 6, 8, 2, 1, nullptr), -1);
  EXPECT_EQ(FFTBoxMean(img.data(), 0, 8, 2, 1, out.data()), -1);
  // The product is 4900000000, which would wrap to 605032704 in 32 bits and look acceptable. The
  // refusal must also come before any pixel is read, as the source holds only 48.
  EXPECT_EQ(FFTBoxMean(img.data(), 70000, 70000, 2, 1, out.data()), -1);  // past 2^31 bytes
  EXPECT_EQ(w.allocations(), 0u);
  EXPECT_EQ(out, std::vector<float>(48, -5.0f));
}

TEST_F(BoxMeanTest, AllocationFailuresLeaveDstZeroOnceCleared) {
  const image<uint8_t> img = primkit::make_noise<uint8_t>(2, 16, 20, 1, 255);
  for (int normalise : {0, 1}) {
    uint64_t count = 0;
    // Counts the failed runs so far, so 0 stands for the first failing allocation.
    uint64_t fault = 0;
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
        [&] {
          std::vector<float> out(320, -5.0f);
          const int rc = FFTBoxMean(img.data(), 16, 20, 2, normalise, out.data());
          if (rc != 0) {
            EXPECT_EQ(rc, -2);
            // The copy comes first; dst is cleared before the later buffers.
            EXPECT_EQ(out, std::vector<float>(320, fault == 0 ? -5.0f : 0.0f)) << "fault " << fault + 1;
            ++fault;
          }
          return rc == 0;
        },
        primkit::on_fault::must_fail, &count));
    // The mean takes one allocation more than the plain sum.
    EXPECT_EQ(count, normalise ? 3u : 2u);
  }
}

TEST_F(BoxMeanTest, SubtractMean) {
  // A constant image has its constant as the mean: nothing is left.
  const image<uint8_t> flat(64, 80, 173);
  // The -1 fill differs from the expected 0, so a pixel left unwritten fails.
  image<float> out(64, 80, -1.0f);
  ASSERT_EQ(FFTSubtractMean(flat.data(), 64, 80, 3, out.data()), 0);
  for (float v : out.px) ASSERT_NEAR(v, 0.0f, 1e-3);
  // A textured image: the pixel minus the clipped mean.
  const image<uint8_t> img = primkit::make_noise<uint8_t>(5, 20, 30, 0, 255);
  image<float> d(20, 30);
  ASSERT_EQ(FFTSubtractMean(img.data(), 20, 30, 3, d.data()), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const window_stats w = clipped(img, y, x, 3);
      ASSERT_NEAR(d.at(y, x), img.at(y, x) - w.sum / w.count, 1e-4) << y << "," << x;
    }
  // Radius 0: the plain conversion.
  ASSERT_EQ(FFTSubtractMean(img.data(), 20, 30, 0, d.data()), 0);
  // d still holds the radius 3 result, so equality also shows it was fully overwritten.
  // FFTBoxMean, by contrast, leaves its output alone at radius 0.
  EXPECT_EQ(d, primkit::convert<float>(img));
}

TEST_F(BoxMeanTest, SubtractMeanRefusalsAndFailures) {
  const image<uint8_t> img = primkit::make_noise<uint8_t>(6, 6, 8, 0, 255);
  std::vector<float> out(48, -5.0f);
  EXPECT_EQ(FFTSubtractMean(nullptr, 6, 8, 3, out.data()), -1);
  EXPECT_EQ(FFTSubtractMean(img.data(), 6, 8, 3, nullptr), -1);
  EXPECT_EQ(FFTSubtractMean(img.data(), 0, 8, 3, out.data()), -1);
  EXPECT_EQ(FFTSubtractMean(img.data(), 6, -8, 3, out.data()), -1);
  // A radius that is too large gives -3 here, while FFTBoxMean itself answers -1.
  EXPECT_EQ(FFTSubtractMean(img.data(), 6, 8, 6, out.data()), -3);  // radius = rows
  EXPECT_EQ(FFTSubtractMean(img.data(), 6, 8, 8, out.data()), -3);  // radius = cols
  EXPECT_EQ(out, std::vector<float>(48, -5.0f));
  uint64_t count = 0;
  uint64_t fault = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        std::vector<float> d(48, -5.0f);
        const int rc = FFTSubtractMean(img.data(), 6, 8, 2, d.data());
        if (rc != 0) {
          EXPECT_EQ(rc, fault == 0 ? -2 : -3) << "fault " << fault + 1;
          // Unlike FFTBoxMean, which may leave zeros, a failed subtraction leaves the output as it
          // was.
          EXPECT_EQ(d, std::vector<float>(48, -5.0f));
          ++fault;
        }
        return rc == 0;
      },
      primkit::on_fault::must_fail, &count));
  EXPECT_EQ(count, 4u);
}

// ---- the wet-image retry chain ----

// The retry's own rescale: (v - min) * (254 / (max - min)), truncated; all
// zero when the range is at most 1e-5.
std::vector<uint8_t> stretch(const std::vector<float>& v) {
  // v must not be empty, since both iterators are dereferenced.
  const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
  const float lo = *lo_it, hi = *hi_it;
  std::vector<uint8_t> out(v.size(), 0);
  if (static_cast<double>(hi - lo) <= 0.00001) return out;
  // The flat case has already returned, so this never divides by zero. With lo = -20 and hi = 107,
  // k is 2: 43.25 becomes 126.5, stored as 126, and 107 becomes 254.
  const float k = 254.0f / (hi - lo);
  for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<uint8_t>(static_cast<int>((v[i] - lo) * k));
  return out;
}

TEST_F(BoxMeanTest, RetryChainEqualsTheStretchOfTheMeanSubtraction) {
  struct row {
    const char* name;
    int rows, cols, y, x;
  };
  const std::vector<row> table = {
      {"uareu/f01_1.pgm", 64, 80, 140, 120}, {"uareu/f06_4.pgm", 64, 80, 60, 200}, {"uareu/f15_2.pgm", 64, 80, 250, 90},
      {"db4b/103_5.pgm", 64, 80, 150, 100},  {"db4b/108_1.pgm", 56, 56, 200, 130}, {"uareu/f30_7.pgm", 96, 96, 120, 110},
  };
  for (const auto& r : table) {
    image<uint8_t> full;
    image<uint8_t> img;
    if (primkit::load_fingerprint(r.name, &full)) {
      img = primkit::crop(full, r.y, r.x, r.rows, r.cols);
    } else {
      // Without the fingerprint file a synthetic grating of the same size is used, so the row
      // still runs.
      img = primkit::make_grating<uint8_t>(r.rows, r.cols, 30.0, 8.0, 40, 220);
    }
    const size_t n = img.size();
    std::vector<float> mean_free(n), chain(n), spec(2 * n);
    ASSERT_EQ(FFTSubtractMean(img.data(), static_cast<int16_t>(r.rows), static_cast<int16_t>(r.cols), 3,
                              mean_free.data()),
              0);
    ASSERT_EQ(FFTForwardReal(mean_free.data(), r.rows, r.cols, spec.data()), 0);
    ASSERT_EQ(FFTInverseReal(spec.data(), r.rows, r.cols, chain.data()), 0);
    // The stretch removes offset and positive scale, so the comparison is about the shape of the
    // two images.
    const std::vector<uint8_t> want = stretch(mean_free), got = stretch(chain);
    size_t within = 0;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
      const int d = std::abs(int{got[i]} - int{want[i]});
      within += d <= 1;
      worst = std::max(worst, d);
    }
    // Truncation turns a tiny float difference near a whole number into a full level, 99.999 to 99
    // but 100.001 to 100. For 64 x 80, at least 5069 of 5120 pixels must be within one level, and
    // the rest within two.
    EXPECT_GE(static_cast<double>(within), 0.99 * static_cast<double>(n)) << r.name << " worst " << worst;
    EXPECT_LE(worst, 2) << r.name;
  }
}

}  // namespace

// Orientation-selected Gabor enhancement: kernel picks, kernel shape and
// variance, the filter against a reference from its definition, the zero
// path, in place, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "SxImgEnhance.h"
#include "prethreshold_kit.h"

namespace {

using enh3::image;

class GaborEnhanceTest : public enh3::pre_test {};

TEST_F(GaborEnhanceTest, KernelPicksByOrientation) {
  struct pick {
    int o, k;
  };
  const pick table[] = {{0, 0},   {1, 0},    {7, 0},    {8, 1},    {20, 1},   {21, 2},   {90, 6},  {91, 7},
                        {104, 7},  {160, 11}, {161, 12}, {173, 12}, {174, 0},  {179, 0},  {180, 0}, {181, 0},
                        {188, 1}, {255, 5}};
  for (const auto& p : table) EXPECT_EQ(SxGaborEnhanceKernelIndex(p.o), p.k) << "orientation " << p.o;
  for (int o = 0; o <= 255; ++o) {
    const int k = SxGaborEnhanceKernelIndex(o);
    ASSERT_GE(k, 0);
    ASSERT_LT(k, SX_GABOR_ENHANCE_KERNELS);
  }
}

// Kernel 0 lies along the columns: tap(dy, dx) = exp(K (dx^2 + aspect^2 dy^2)),
// so the variance along it is -1 / (2 K) = pi (half scale)^2 (1 + aspect^2).
TEST_F(GaborEnhanceTest, KernelVariancesOfTheTwoCallers) {
  struct use {
    int half;
    double variance;
  };
  for (const auto& [half, variance] : {use{5, 1.92}, use{3, 0.69}}) {
    SCOPED_TRACE(half);
    const int n = 2 * half + 1;
    std::vector<float> taps(static_cast<size_t>(n * n));
    ASSERT_EQ(SxGaborEnhanceKernel(1.2f, half, 0.1f, 0, taps.data()), 0);
    const auto tap = [&](int dy, int dx) { return static_cast<double>(taps[static_cast<size_t>((dy + half) * n + dx + half)]); };
    const double K = std::log(tap(0, 1) / tap(0, 0));
    EXPECT_NEAR(-1.0 / (2.0 * K), variance, 0.005);
    // Across the kernel the Gaussian is aspect times narrower.
    EXPECT_NEAR(std::log(tap(1, 0) / tap(0, 0)) / K, 1.44, 1e-3);
    double sum = 0;
    for (float t : taps) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
}

// Kernel k is kernel 0 turned by k pi / 14: its long axis runs along that
// angle (measured toward the downward rows).
TEST_F(GaborEnhanceTest, KernelsTurnByPiOverFourteen) {
  constexpr int half = 5, n = 11;
  std::vector<float> taps(n * n);
  for (int k = 0; k < SX_GABOR_ENHANCE_KERNELS; ++k) {
    ASSERT_EQ(SxGaborEnhanceKernel(1.2f, half, 0.1f, k, taps.data()), 0);
    // The principal axis from the second moments of the taps.
    double sxx = 0, syy = 0, sxy = 0;
    for (int dy = -half; dy <= half; ++dy)
      for (int dx = -half; dx <= half; ++dx) {
        const double w = taps[static_cast<size_t>((dy + half) * n + dx + half)];
        sxx += w * dx * dx;
        syy += w * dy * dy;
        sxy += w * dx * dy;
      }
    const double axis = 0.5 * std::atan2(2 * sxy, sxx - syy) * 180.0 / 3.141592653589793;
    const double want = k * 180.0 / 14.0;
    double d = std::fmod(std::fabs(axis - want), 180.0);
    if (d > 90) d = 180 - d;
    EXPECT_LT(d, 0.5) << "kernel " << k;
  }
  EXPECT_EQ(SxGaborEnhanceKernel(1.2f, half, 0.1f, 13, taps.data()), -1);
  EXPECT_EQ(SxGaborEnhanceKernel(1.2f, 0, 0.1f, 0, taps.data()), -1);
  EXPECT_EQ(SxGaborEnhanceKernel(1.2f, half, 0.0f, 0, taps.data()), -1);
}

// The filter from its definition: per pixel the kernel of its direction,
// weighted mean over the taps inside the image, in double.
image<uint16_t> reference(const image<uint16_t>& src, int half) {
  const int n = 2 * half + 1;
  std::vector<std::vector<float>> bank(SX_GABOR_ENHANCE_KERNELS, std::vector<float>(static_cast<size_t>(n * n)));
  for (int k = 0; k < SX_GABOR_ENHANCE_KERNELS; ++k) SxGaborEnhanceKernel(1.2f, half, 0.1f, k, bank[static_cast<size_t>(k)].data());
  image<uint8_t> dirs(src.rows, src.cols, 0);
  SxBlockOrientation(src.data(), src.rows, src.cols, 2, dirs.data());
  image<uint16_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const auto& K = bank[static_cast<size_t>(SxGaborEnhanceKernelIndex(dirs.at(y, x)))];
      double sw = 0, sv = 0;
      for (int dy = -half; dy <= half; ++dy)
        for (int dx = -half; dx <= half; ++dx) {
          if (y + dy < 0 || y + dy >= src.rows || x + dx < 0 || x + dx >= src.cols) continue;
          const double w = K[static_cast<size_t>((dy + half) * n + dx + half)];
          sw += w;
          sv += w * src.at(y + dy, x + dx);
        }
      out.at(y, x) = sv == 0 ? src.at(y, x) : static_cast<uint16_t>(std::min(65535.0, sv / sw));
    }
  return out;
}

TEST_F(GaborEnhanceTest, MatchesItsDefinitionWithRenormalisedBorders) {
  for (const int half : {5, 3}) {
    SCOPED_TRACE(half);
    const auto src = enh3::widen(primkit::make_rings<uint8_t>(30, 38, 12.0, 20.0, 8.0, 20, 230));
    image<uint16_t> got(30, 38);
    ASSERT_EQ(SxGaborEnhance_s16(src.data(), 38, 30, 1.2f, half, 0.1f, got.data()), 0);
    // Float sums against double: a truncation may land one lower or higher.
    EXPECT_TRUE(primkit::images_near(got, reference(src, half), 1.0));
  }
  // Borders are not darkened: a flat image stays flat to within the float sums.
  const image<uint16_t> flat(12, 16, 200);
  image<uint16_t> out(12, 16);
  ASSERT_EQ(SxGaborEnhance_s16(flat.data(), 16, 12, 1.2f, 5, 0.1f, out.data()), 0);
  EXPECT_TRUE(primkit::images_near(out, flat, 1.0));
}

TEST_F(GaborEnhanceTest, ZeroImageComesBackThroughTheZeroPath) {
  const image<uint16_t> zero(10, 14, 0);
  image<uint16_t> out(10, 14, 9);
  ASSERT_EQ(SxGaborEnhance_s16(zero.data(), 14, 10, 1.2f, 5, 0.1f, out.data()), 0);
  EXPECT_EQ(out, zero);
  // One bright pixel: its neighbours within the kernel are no longer 0.
  auto dot = zero;
  dot.at(5, 7) = 255;
  ASSERT_EQ(SxGaborEnhance_s16(dot.data(), 14, 10, 1.2f, 5, 0.1f, out.data()), 0);
  EXPECT_GT(out.at(5, 8), 0);
  EXPECT_LT(out.at(5, 7), 255);
}

TEST_F(GaborEnhanceTest, InPlaceEqualsSeparateAndFailsCleanly) {
  auto src = enh3::widen(primkit::make_grating<uint8_t>(20, 26, 40, 7.0, 30, 220));
  image<uint16_t> separate(20, 26);
  ASSERT_EQ(SxGaborEnhance_s16(src.data(), 26, 20, 1.2f, 3, 0.1f, separate.data()), 0);
  auto inplace = src;
  ASSERT_EQ(SxGaborEnhance_s16(inplace.data(), 26, 20, 1.2f, 3, 0.1f, inplace.data()), 0);
  EXPECT_TRUE(primkit::images_equal(inplace, separate));

  // Failures: -1, src unchanged in place, nothing left behind. A failed
  // orientation map is not a failure (kernel 0 everywhere).
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        auto img = src;
        const int r = SxGaborEnhance_s16(img.data(), 26, 20, 1.2f, 3, 0.1f, img.data());
        if (r != 0) {
          EXPECT_EQ(r, -1);
          EXPECT_EQ(img, src);
        }
        return r == 0;
      },
      primkit::on_fault::may_succeed));

  image<uint16_t> out(20, 26, 3);
  EXPECT_EQ(SxGaborEnhance_s16(nullptr, 26, 20, 1.2f, 3, 0.1f, out.data()), -1);
  EXPECT_EQ(SxGaborEnhance_s16(src.data(), 0, 20, 1.2f, 3, 0.1f, out.data()), -1);
  EXPECT_EQ(SxGaborEnhance_s16(src.data(), 26, 20, 1.2f, 0, 0.1f, out.data()), -1);
  EXPECT_EQ(out, image<uint16_t>(20, 26, 3));
}

}  // namespace

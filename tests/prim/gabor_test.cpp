// The Gabor filter bank: the angular step and kernel choice, the kernels
// (against OpenCV's getGaborKernel where the build has it), the bank against
// a double-precision reference, the exact-zero rule, refusals and every
// allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::heap_watch;
using primkit::image;

constexpr double kPi = 3.141592653589793;

class GaborTest : public primkit::prim_test {};

TEST_F(GaborTest, StepAndKernelChoice) {
  // EXPECT_EQ compares floats exactly, so this pins the step to the float just above 15; an
  // implementation that rounds to 15 itself fails here. The step is also an input of
  // SxGaborKernelIndex, where it decides values near a boundary between two kernels.
  EXPECT_EQ(SxGaborStepDeg(12), 15.000001f);
  EXPECT_NE(SxGaborStepDeg(12), 15.0f);
  EXPECT_EQ(SxGaborStepDeg(0), 0.0f);
  const float step = SxGaborStepDeg(12);
  struct row {
    uint8_t orientation;
    unsigned kernel;
  };
  // 0 is B = 90 (kernel 6, 90 degrees); 90 and 91 fold to B = 180 and 1.
  const std::vector<row> table = {{0, 6}, {90, 0}, {91, 0}, {97, 0}, {98, 1}, {7, 6}, {8, 7},
                                  {89, 0}, {82, 11}, {255, 11}, {180, 6}, {60, 10}};
  // Orientation a becomes B = a + 90, less 180 when a is above 90, and the kernel is B / 15
  // rounded, modulo 12. So 97 gives B = 7, 0.47 steps, kernel 0, while 98 gives B = 8, 0.53 steps,
  // kernel 1; 89 gives B = 179, which rounds to 12 and wraps to 0.
  for (const auto& r : table) EXPECT_EQ(SxGaborKernelIndex(r.orientation, step, 12), r.kernel) << +r.orientation;
  // Every value and bank size: a kernel of the bank, and the nearest angle.
  for (unsigned n = 1; n <= 40; ++n) {
    const float sd = SxGaborStepDeg(n);
    for (int a = 0; a <= 255; ++a) {
      const unsigned k = SxGaborKernelIndex(static_cast<uint8_t>(a), sd, n);
      ASSERT_LT(k, n) << "n " << n << " a " << a;
      const double B = (a > 90 ? a - 180 : a) + 90;
      // Angles repeat every 180 degrees, so the distance is taken the short way round: B = 179
      // against kernel 0 is 1 degree apart, not 179. The nearest kernel is at most half a step
      // away, 90 / n, and the 1e-3 covers single-precision rounding at a tie.
      const double d = std::fabs(B - k * 180.0 / n), dist = std::min(d, 180.0 - d);
      ASSERT_LE(dist, 90.0 / n + 1e-3) << "n " << n << " a " << a << " kernel " << k;
    }
  }
}

// The weights of one kernel by definition, in double, normalised.
std::vector<double> ref_kernel(double gamma, double sigma, double theta, double lambda, int radius) {
  std::vector<double> w;
  double sum = 0;
  for (int y = -radius; y <= radius; ++y)
    for (int x = -radius; x <= radius; ++x) {
      // v runs along theta and carries the cosine wave, u runs across it and has only the
      // Gaussian, scaled by gamma. At theta 0, v is x and u is y; at 90 degrees v is y and u is
      // -x.
      const double v = x * std::cos(theta) + y * std::sin(theta), u = y * std::cos(theta) - x * std::sin(theta);
      w.push_back(std::exp(-0.5 / (sigma * sigma) * (v * v + gamma * gamma * u * u)) * std::cos(2 * kPi / lambda * v));
      sum += w.back();
    }
  // The division is by the signed sum, so a kernel whose raw taps add up to a negative number has
  // its signs flipped and still totals 1.
  for (auto& e : w) e /= sum;
  return w;
}

TEST_F(GaborTest, KernelsByDefinition) {
  // The same record goes through each call below, and SxGaborKernel gives up the block it finds
  // there, so weights has to start out null.
  ST_GaborKernel k{0, nullptr};
  for (double theta : {0.0, 0.3, kPi / 2, 2.5, 3.0}) {
    SxGaborKernel(1.0f, 1.9f, static_cast<float>(theta), 0.0f, 5, 3, &k);
    ASSERT_NE(k.weights, nullptr);
    // Radius 3 means 2 * 3 + 1 = 7 taps a side and 49 weights in row order, the layout ref_kernel
    // also pushes.
    ASSERT_EQ(k.kernelSize, 7);
    const auto want = ref_kernel(1.0, 1.9, theta, 5, 3);
    double sum = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(k.weights[i], want[i], 2e-6) << "theta " << theta << " tap " << i;
      sum += k.weights[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
  // Rebuilding replaces the weights: one block stays live, not two.
  heap_watch w;
  SxGaborKernel(0.5f, 3.0f, 1.0f, 0.0f, 8, 5, &k);
  // The 7 x 7 block was already live when the watch began, so swapping it for the 11 x 11 one nets
  // zero. By the same count, the refused radius below brings it to -1: the old weights are
  // released, not kept.
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_EQ(k.kernelSize, 11);
  // A radius the record cannot hold leaves it without weights; null does nothing.
  SxGaborKernel(1.0f, 1.9f, 0.0f, 0.0f, 5, -1, &k);
  EXPECT_EQ(k.weights, nullptr);
  EXPECT_EQ(w.new_blocks(), -1);
  SxGaborKernel(1.0f, 1.9f, 0.0f, 0.0f, 5, SX_GABOR_MAX_RADIUS + 1, &k);
  EXPECT_EQ(k.weights, nullptr);
  SxGaborKernel(1.0f, 1.9f, 0.0f, 0.0f, 5, 3, nullptr);
  // theta 0, lambda 2 and a huge sigma: rows of cos(pi x) = -1 1 -1, sum -3.
  SxGaborKernel(1.0f, 1e6f, 0.0f, 0.0f, 2, 1, &k);
  ASSERT_NE(k.weights, nullptr);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(k.weights[i]));
  // Index 4 is the centre of the 3 x 3 kernel. Its raw value is cos(0) = 1, and dividing by the
  // sum of -3 makes it negative.
  EXPECT_FLOAT_EQ(k.weights[4], -1.0f / 3.0f);
  // The weights belong to the caller once the kernel is built, so the test frees them itself.
  SxSafeFree(k.weights);
  k.weights = nullptr;
}

// The bank by definition in double: the nearest kernel, the taps inside the
// image, acc / total truncated and saturated, the source where acc is 0.
template <typename D>
image<D> ref_bank(const image<uint8_t>& src, const image<uint8_t>& orient, double gamma, double sigma, unsigned n,
                  unsigned lambda, int radius) {
  std::vector<std::vector<double>> kernels;
  for (unsigned k = 0; k < n; ++k) kernels.push_back(ref_kernel(gamma, sigma, k * kPi / n, lambda, radius));
  const int size = 2 * radius + 1;
  // The ceiling follows the output type: a response of 300 is stored as 255 in 8 bits and as 300
  // in 16 bits.
  const double top = std::numeric_limits<D>::max();
  image<D> out(src.rows, src.cols);
  for (int i = 0; i < src.rows; ++i)
    for (int j = 0; j < src.cols; ++j) {
      const int a = orient.at(i, j);
      const double B = (a > 90 ? a - 180 : a) + 90;
      // B reaches 180 at orientation 90, which rounds to n; the modulo brings it back to kernel 0,
      // the same direction, and keeps the index inside the bank.
      const unsigned k = static_cast<unsigned>(std::lround(B / (180.0 / n))) % n;
      double acc = 0, total = 0;
      for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x) {
          // Taps outside the image are left out of total as well as acc, so border pixels are
          // renormalised over what remains. With radius 3 a corner pixel uses 4 x 4 = 16 of the 49
          // taps.
          if (i + y < 0 || i + y >= src.rows || j + x < 0 || j + x >= src.cols) continue;
          const double w = kernels[k][static_cast<size_t>((y + radius) * size + x + radius)];
          total += w;
          acc += w * src.at(i + y, j + x);
        }
      const double v = acc / total;
      // The zero test looks at acc before any truncation: a response of 0.4 writes 0, and only an
      // exact 0 keeps the source. Clamping comes before the cast because converting an
      // out-of-range double to an integer type is undefined.
      out.at(i, j) = acc == 0 ? src.at(i, j) : static_cast<D>(v > top ? top : v < 0 ? 0 : std::trunc(v));
    }
  return out;
}

TEST_F(GaborTest, BankMatchesTheDefinition) {
  struct params {
    float gamma, sigma;
    unsigned n, lambda;
    int radius;
  };
  // The live call first.
  const std::vector<params> table = {{1.0f, 1.9f, 12, 5, 3}, {0.6f, 2.5f, 8, 7, 4}, {1.5f, 1.2f, 12, 4, 2}};
  std::vector<image<uint8_t>> inputs = {primkit::make_grating<uint8_t>(30, 26, 35, 7, 30, 220),
                                        primkit::make_noise<uint8_t>(3, 17, 21, 0, 255)};
  image<uint8_t> print;
  // The print joins only if it loads; otherwise the grating and the noise still run.
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) inputs.push_back(primkit::crop(print, 140, 110, 40, 36));
  uint64_t seed = 70;
  for (const auto& p : table)
    for (const auto& src : inputs) {
      SCOPED_TRACE("n " + std::to_string(p.n) + " " + std::to_string(src.rows) + "x" + std::to_string(src.cols));
      // Each pairing of parameters and image gets its own map. Values run to 255, past the 0..179
      // of real angles, so the folding of large values is covered too.
      const auto orient = primkit::make_noise<uint8_t>(seed++, src.rows, src.cols, 0, 255);
      image<uint8_t> o8(src.rows, src.cols);
      image<uint16_t> o16(src.rows, src.cols);
      ASSERT_EQ(SxGaborFilterBank_u8(src.data(), orient.data(), src.rows, src.cols, p.gamma, p.sigma, p.n, p.lambda,
                                     p.radius, o8.data()),
                0);
      ASSERT_EQ(SxGaborFilterBank_s16(src.data(), orient.data(), src.rows, src.cols, p.gamma, p.sigma, p.n, p.lambda,
                                      p.radius, o16.data()),
                0);
      // Float against double: a truncation may land one apart.
      EXPECT_TRUE(primkit::images_near(o8, ref_bank<uint8_t>(src, orient, p.gamma, p.sigma, p.n, p.lambda, p.radius), 1.0));
      EXPECT_TRUE(primkit::images_near(o16, ref_bank<uint16_t>(src, orient, p.gamma, p.sigma, p.n, p.lambda, p.radius), 1.0));
      // In place (8-bit) gives the same.
      image<uint8_t> in = src;
      // Source and destination are one buffer here. Later pixels still need the original values of
      // neighbours already overwritten, so this holds only while the bank reads its taps from a
      // copy.
      ASSERT_EQ(SxGaborFilterBank_u8(in.data(), orient.data(), src.rows, src.cols, p.gamma, p.sigma, p.n, p.lambda,
                                     p.radius, in.data()),
                0);
      EXPECT_TRUE(primkit::images_equal(in, o8));
    }
}

TEST_F(GaborTest, ExactlyZeroResponseKeepsTheSource) {
  // Kernel 0 with lambda 2 and a huge sigma weighs each row 1/3 -1/3 1/3:
  // the row 1 2 1 sums to exactly 0, so the centre keeps its 2 (a response
  // of 0 would write 0).
  const image<uint8_t> src(3, 3, std::vector<uint8_t>{1, 2, 1, 1, 2, 1, 1, 2, 1});
  // Orientation 90 gives B = 180, twelve steps of 15, which wraps to kernel 0 at theta 0.
  const image<uint8_t> orient(3, 3, 90);
  image<uint8_t> o8(3, 3);
  image<uint16_t> o16(3, 3);
  ASSERT_EQ(SxGaborFilterBank_u8(src.data(), orient.data(), 3, 3, 1.0f, 1e6f, 12, 2, 1, o8.data()), 0);
  ASSERT_EQ(SxGaborFilterBank_s16(src.data(), orient.data(), 3, 3, 1.0f, 1e6f, 12, 2, 1, o16.data()), 0);
  // Only the centre sees all nine taps, 1/3 - 2/3 + 1/3 in each row; the other pixels lose taps at
  // the border, so they are not checked.
  EXPECT_EQ(o8.at(1, 1), 2);
  EXPECT_EQ(o16.at(1, 1), 2);
  // A flat black image answers 0 everywhere by the same rule.
  const image<uint8_t> black(4, 5, 0);
  // The 77 fill shows up any pixel the call fails to write.
  image<uint16_t> ob(4, 5, 77);
  ASSERT_EQ(SxGaborFilterBank_s16(black.data(), black.data(), 4, 5, 1.0f, 1.9f, 12, 5, 3, ob.data()), 0);
  EXPECT_EQ(ob.px, std::vector<uint16_t>(20, 0));
}

TEST_F(GaborTest, RefusedArgumentsWriteNothing) {
  const auto src = primkit::make_noise<uint8_t>(1, 6, 6, 0, 255);
  const image<uint8_t> orient(6, 6, 0);
  // NaN compares false with every bound, so a check written only as "too small" or "too large"
  // would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    const char* what;
    bool null_src, null_orient, null_dst;
    float gamma, sigma;
    unsigned n, lambda;
    int radius, rows;
  };
  // Each row spoils one argument of an otherwise accepted call, so a refusal can be traced to that
  // argument. The 0.001 rows are positive and finite, yet still below what the bank takes.
  const std::vector<row> bad = {
      {"null src", true, false, false, 1, 1.9f, 12, 5, 3, 6},      {"null map", false, true, false, 1, 1.9f, 12, 5, 3, 6},
      {"null dst", false, false, true, 1, 1.9f, 12, 5, 3, 6},      {"gamma", false, false, false, 0.001f, 1.9f, 12, 5, 3, 6},
      {"sigma", false, false, false, 1, 0.001f, 12, 5, 3, 6},      {"nan", false, false, false, nan, 1.9f, 12, 5, 3, 6},
      {"nan sigma", false, false, false, 1, nan, 12, 5, 3, 6},     {"n", false, false, false, 1, 1.9f, 0, 5, 3, 6},
      {"lambda", false, false, false, 1, 1.9f, 12, 0, 3, 6},       {"radius", false, false, false, 1, 1.9f, 12, 5, 0, 6},
      {"huge radius", false, false, false, 1, 1.9f, 12, 5, SX_GABOR_MAX_RADIUS + 1, 6},
      {"rows", false, false, false, 1, 1.9f, 12, 5, 3, -6},
  };
  for (const auto& b : bad) {
    image<uint8_t> o8(6, 6, 0xEE);
    image<uint16_t> o16(6, 6, 0xEEEE);
    heap_watch w;
    EXPECT_EQ(SxGaborFilterBank_u8(b.null_src ? nullptr : src.data(), b.null_orient ? nullptr : orient.data(), b.rows, 6,
                                   b.gamma, b.sigma, b.n, b.lambda, b.radius, b.null_dst ? nullptr : o8.data()),
              -1)
        << b.what;
    EXPECT_EQ(SxGaborFilterBank_s16(b.null_src ? nullptr : src.data(), b.null_orient ? nullptr : orient.data(), b.rows,
                                    6, b.gamma, b.sigma, b.n, b.lambda, b.radius, b.null_dst ? nullptr : o16.data()),
              -1)
        << b.what;
    // Arguments are checked before any memory is taken, so a refusal has nothing to release.
    EXPECT_EQ(w.allocations(), 0u) << b.what;
    EXPECT_EQ(o8.px, std::vector<uint8_t>(36, 0xEE)) << b.what;
    EXPECT_EQ(o16.px, std::vector<uint16_t>(36, 0xEEEE)) << b.what;
  }
}

TEST_F(GaborTest, EveryAllocationFailureCleansUp) {
  const auto src = primkit::make_noise<uint8_t>(4, 10, 12, 0, 255);
  const auto orient = primkit::make_noise<uint8_t>(5, 10, 12, 0, 179);
  image<uint16_t> out(10, 12);
  uint64_t n = 0;
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxGaborFilterBank_s16(src.data(), orient.data(), 10, 12, 1.0f, 1.9f, 12, 5, 3, out.data()) == 0; },
      primkit::on_fault::must_fail, &n));
  // 1 + 12 + 1 = 14. A change in how the bank allocates changes this count and the positions
  // picked in the loop below.
  EXPECT_EQ(n, 14u);  // the records, twelve kernels' weights, the working copy
  // A kernel without weights is not filtered with: the bank fails whole.
  for (uint64_t nth : {2u, 3u, 13u, 14u}) {
    image<uint8_t> untouched(10, 12, 0x33);
    trusty::host::heap_fail_nth(nth);
    // Running out of memory returns -2, apart from the -1 of refused arguments, and the
    // destination keeps its 0x33 fill because no pixel is written before all the memory is in
    // hand.
    EXPECT_EQ(SxGaborFilterBank_u8(src.data(), orient.data(), 10, 12, 1.0f, 1.9f, 12, 5, 3, untouched.data()), -2)
        << nth;
    // The injected failure is switched off before the next round, so it cannot hit an unrelated
    // allocation.
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(untouched.px, std::vector<uint8_t>(120, 0x33));
  }
}

class GaborOpenCv : public primkit::prim_test {};

TEST_F(GaborOpenCv, KernelsMatchGetGaborKernel) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  struct params {
    float gamma, sigma;
    unsigned n, lambda;
    int radius;
  };
  for (const auto& p : std::vector<params>{{1.0f, 1.9f, 12, 5, 3}, {0.5f, 3.0f, 8, 9, 6}, {2.0f, 1.2f, 16, 4, 2}}) {
    // The angles the bank builds: the step added up in single precision.
    const float step = 3.1415927f / static_cast<float>(p.n);
    float theta = 0.0f;
    // theta is accumulated instead of computed as k * step, since the two round differently in
    // single precision; both libraries receive the same float.
    for (unsigned k = 0; k < p.n; ++k, theta += step) {
      SCOPED_TRACE("kernel " + std::to_string(k) + " of " + std::to_string(p.n));
      ST_GaborKernel g{0, nullptr};
      SxGaborKernel(p.gamma, p.sigma, theta, 0.0f, p.lambda, p.radius, &g);
      ASSERT_NE(g.weights, nullptr);
      const int size = 2 * p.radius + 1;
      const cv::Mat want = cv::getGaborKernel(cv::Size(size, size), p.sigma, theta, p.lambda, p.gamma, 0, CV_64F);
      // getGaborKernel returns raw taps, so they are divided by their sum to compare with weights
      // that are already normalised.
      const double sum = cv::sum(want)[0];
      // OpenCV stores tap (y, x) at (radius - y, radius - x).
      for (int y = -p.radius; y <= p.radius; ++y)
        for (int x = -p.radius; x <= p.radius; ++x)
          EXPECT_NEAR(g.weights[(y + p.radius) * size + x + p.radius],
                      want.at<double>(p.radius - y, p.radius - x) / sum, 1e-6)
              << y << "," << x;
      // The record is new in each round, so its block has to be freed here.
      SxSafeFree(g.weights);
    }
  }
#endif
}

}  // namespace

// Derivative kernels, the float correlations and the Laplacian: the kernel
// tables, a bit-exact separable reference of the Laplacian with folding
// borders, the worked examples, refusals, allocation faults, and OpenCV's
// getDerivKernels and Laplacian where the build has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;

struct kernels {
  std::vector<int32_t> x, y;
};

// Both outputs start as 99 so that tests can tell whether a refused call wrote to them. Callers
// that leave ret null do not learn of a failure and would get the 99s back as taps.
kernels deriv(int dx, int dy, int ksize, int* ret = nullptr) {
  // The length is at least 1 because ksize may be 0 or negative in the refusal tests, and a
  // negative value cast to size_t would ask for an enormous vector.
  kernels k{std::vector<int32_t>(static_cast<size_t>(std::max(ksize, 1)), 99),
            std::vector<int32_t>(static_cast<size_t>(std::max(ksize, 1)), 99)};
  const int r = SxDerivativeKernels(k.x.data(), k.y.data(), dx, dy, ksize);
  if (ret != nullptr) *ret = r;
  return k;
}

class DerivKernelTest : public primkit::prim_test {};

TEST_F(DerivKernelTest, Tables) {
  struct row {
    int order, ksize;
    std::vector<int32_t> taps;
  };
  // From 5 taps up, the rows follow from repeated convolution: ksize - 1 - order passes of {1, 1}
  // and order passes of {-1, 1}. Order 1 with 5 taps is {1, 3, 3, 1} with {-1, 1}, giving {-1, -2,
  // 0, 2, 1}. At 3 taps, orders other than 0 and 1 give the second derivative, and at 1 tap the
  // order has no effect.
  const std::vector<row> table = {
      {0, 1, {1}},
      {3, 1, {1}},
      {1, 3, {-1, 0, 1}},
      {0, 3, {1, 2, 1}},
      {2, 3, {1, -2, 1}},
      {5, 3, {1, -2, 1}},
      {-1, 3, {1, -2, 1}},
      {0, 5, {1, 4, 6, 4, 1}},
      {1, 5, {-1, -2, 0, 2, 1}},
      {2, 5, {1, 0, -2, 0, 1}},
      {4, 5, {1, -4, 6, -4, 1}},  // no smoothing pass left
      {5, 5, {-1, 5, -10, 10, -5}},
      {0, 9, {1, 8, 28, 56, 70, 56, 28, 8, 1}},
      {2, 9, {1, 4, 4, -4, -10, -4, 4, 4, 1}},
  };
  for (const auto& r : table) {
    int ret = -9;
    // The same order goes to both outputs, so one row of the table checks the x and y paths alike.
    const auto k = deriv(r.order, r.order, r.ksize, &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(k.x, r.taps) << "order " << r.order << " ksize " << r.ksize;
    EXPECT_EQ(k.y, r.taps) << "order " << r.order << " ksize " << r.ksize;
  }
  // The two outputs take their own orders.
  const auto k = deriv(1, 0, 3);
  EXPECT_EQ(k.x, (std::vector<int32_t>{-1, 0, 1}));
  EXPECT_EQ(k.y, (std::vector<int32_t>{1, 2, 1}));
  // 31 taps of order 0: the binomial row of 30, its middle C(30, 15).
  const auto wide = deriv(0, 2, 31);
  // This is the largest tap of that row, and all 31 add up to 2^30, so both the taps and their sum
  // fit in int32_t.
  EXPECT_EQ(wide.x[15], 155117520);
  EXPECT_EQ(wide.x[0], 1);
  int sum = 0;
  for (int32_t v : wide.y) sum += v;
  // An order-2 kernel contains the factor {1, -2, 1}, whose taps cancel, so a flat signal must
  // give 0 at any size.
  EXPECT_EQ(sum, 0);
}

TEST_F(DerivKernelTest, RefusalsAndAllocationFailure) {
  // Covers even sizes, sizes below 1, and 33, the first odd size above the limit of 31.
  for (int ksize : {4, 33, 0, -1, 2}) {
    int ret = 0;
    const auto k = deriv(1, 1, ksize, &ret);
    EXPECT_EQ(ret, -1) << ksize;
    EXPECT_EQ(k.x, std::vector<int32_t>(k.x.size(), 99));
    EXPECT_EQ(k.y, std::vector<int32_t>(k.y.size(), 99));
  }
  std::vector<int32_t> k(5);
  EXPECT_EQ(SxDerivativeKernels(nullptr, k.data(), 0, 0, 5), -1);
  EXPECT_EQ(SxDerivativeKernels(k.data(), nullptr, 0, 0, 5), -1);
  EXPECT_TRUE(every_alloc_failure_cleans_up([] {
    int ret = 0;
    const auto kk = deriv(2, 0, 7, &ret);
    if (ret != 0) {
      // A failed allocation reports -2, apart from the -1 for a bad size, and the 99s must survive
      // it just as they survive a refusal.
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(kk.x, std::vector<int32_t>(7, 99));
    }
    return ret == 0;
  }));
}

TEST_F(DerivKernelTest, MatchGetDerivKernels) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  for (int ksize = 3; ksize <= 31; ksize += 2)
    for (int dx = 0; dx <= std::min(ksize - 1, 4); ++dx)
      for (int dy : {0, 2}) {
        // OpenCV rejects a request in which both orders are zero, so that pair has no reference to
        // compare with.
        if (dx + dy == 0) continue;
        cv::Mat cx, cy;
        // With normalize false OpenCV leaves the taps as whole numbers, which is what allows exact
        // comparison with the integer kernels.
        cv::getDerivKernels(cx, cy, dx, dy, ksize, false, CV_32F);
        const auto k = deriv(dx, dy, ksize);
        ASSERT_EQ(cx.total(), static_cast<size_t>(ksize));
        for (int i = 0; i < ksize; ++i) {
          ASSERT_EQ(static_cast<float>(k.x[static_cast<size_t>(i)]), cx.at<float>(i)) << ksize << " dx " << dx << " tap " << i;
          ASSERT_EQ(static_cast<float>(k.y[static_cast<size_t>(i)]), cy.at<float>(i)) << ksize << " dy " << dy << " tap " << i;
        }
      }
#endif
}

// ---- correlations ----

class FloatCorrelateTest : public primkit::prim_test {};

TEST_F(FloatCorrelateTest, RowsAndColumns) {
  const float src[6] = {1, 2, 3, 4, 5, 6};
  const float k[3] = {1, -2, 0.5f};
  std::vector<float> out(4, -7.0f);
  // The count is the number of outputs, and the source must hold ksize - 1 values more: 4 outputs
  // with 3 taps read all six. The first is 1 - 4 + 1.5 = -1.5.
  SxRowCorrelate_f32(src, 4, k, 3, out.data());
  EXPECT_EQ(out, (std::vector<float>{-1.5f, -2.0f, -2.5f, -3.0f}));
  const float r0[3] = {1, 2, 3}, r1[3] = {10, 20, 30}, r2[3] = {100, 200, 300};
  const float* rows[3] = {r0, r1, r2};
  // Each output takes one value from each row pointer: 1 - 20 + 50 = 31. Only three are written,
  // so the fourth keeps the -3 from the row pass.
  SxColumnCorrelate_f32(rows, 3, k, 3, out.data());
  EXPECT_EQ(out, (std::vector<float>{31.0f, 62.0f, 93.0f, -3.0f}));
  // The sum starts from 0 and adds in increasing t: 1e8 + 1 - 1e8 is 0 in
  // single precision, not 1.
  const float big[3] = {1.0e8f, 1.0f, -1.0e8f}, ones[3] = {1, 1, 1};
  // Neighbouring floats near 1e8 are 8 apart, so adding 1 is lost before the last term cancels the
  // first. Summing in another order could give 1.
  SxRowCorrelate_f32(big, 1, ones, 3, out.data());
  EXPECT_EQ(out[0], 0.0f);
  // ksize < 1 writes zeros; a null dst or count < 1 nothing.
  SxRowCorrelate_f32(src, 3, k, 0, out.data());
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, -3.0f}));
  // Writing starts at the third element, so the two zeros land on the last two and clear the -3
  // that was left there.
  SxColumnCorrelate_f32(rows, 2, k, -1, out.data() + 2);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0}));
  SxRowCorrelate_f32(src, 4, k, 3, nullptr);
  SxRowCorrelate_f32(src, 0, k, 3, out.data());
  SxColumnCorrelate_f32(nullptr, 3, k, 3, out.data());
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0}));
}

// ---- Laplacian ----

// The Laplacian straight from its definition, in the library's precision
// and order: rows correlated with the order-2 and order-0 kernels, then
// columns with the other, every index through the folding reflect-101 rule.
image<float> laplacian_ref(const image<float>& src, int ksize, float scale) {
  // Setting the low bit turns 4 into 5, and the radius is 2 for either, so an even ksize needs no
  // separate case.
  const int k = ksize | 1, r = ksize >> 1;
  // x receives the second derivative and y the smoothing taps. They come from the library itself,
  // so this reference tests the filtering and relies on the kernel tests for the taps.
  const auto kk = deriv(2, 0, k);
  std::vector<float> kd(kk.x.begin(), kk.x.end()), ks(kk.y.begin(), kk.y.end());
  image<float> gx(src.rows, src.cols), gs(src.rows, src.cols), out(src.rows, src.cols);
  const auto col = [&](int x) { return primkit::ref::border_index(x, src.cols, 4); };
  const auto row = [&](int y) { return primkit::ref::border_index(y, src.rows, 4); };
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      float a = 0.0f, b = 0.0f;
      for (int t = 0; t < k; ++t) {
        const float v = src.at(y, col(x + t - r));
        // Float addition depends on order, so the sum must start at 0 and run through increasing t
        // as the correlations do. Reordering it could change the last bits and break the exact
        // comparison.
        a = a + v * kd[static_cast<size_t>(t)];
        b = b + v * ks[static_cast<size_t>(t)];
      }
      gx.at(y, x) = a;
      gs.at(y, x) = b;
    }
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      float a = 0.0f, b = 0.0f;
      for (int t = 0; t < k; ++t) {
        // The kernels swap roles in the column pass: the x derivative is smoothed down the
        // columns, and the smoothed rows are differentiated. a and b are thus the second
        // derivatives along x and y.
        a = a + gx.at(row(y + t - r), x) * ks[static_cast<size_t>(t)];
        b = b + gs.at(row(y + t - r), x) * kd[static_cast<size_t>(t)];
      }
      // Scaling comes after the addition, since scaling a and b separately may round differently.
      out.at(y, x) = (a + b) * scale;
    }
  return out;
}

::testing::AssertionResult bits_equal(const image<float>& got, const image<float>& want) {
  // Comparing bit patterns also tells -0.0 from 0.0, which == treats as equal. The loop runs over
  // the size of got, so both images must have the same dimensions.
  for (size_t i = 0; i < got.size(); ++i)
    if (std::bit_cast<uint32_t>(got.px[i]) != std::bit_cast<uint32_t>(want.px[i]))
      return ::testing::AssertionFailure() << "element " << i << " is " << got.px[i] << ", expected " << want.px[i];
  return ::testing::AssertionSuccess();
}

// The destination starts at -7 and is returned even when the call fails, so callers can check that
// a refusal left it untouched.
image<float> laplacian(const image<float>& src, int ksize, float scale, int* ret = nullptr) {
  image<float> dst(src.rows, src.cols, -7.0f);
  const int r = SxLaplacian_f32(src.data(), src.rows, src.cols, ksize, scale, dst.data());
  if (ret != nullptr) *ret = r;
  return dst;
}

class LaplacianTest : public primkit::prim_test {};

TEST_F(LaplacianTest, WorkedExamples) {
  // A constant image: the taps of the order-2 kernel sum to 0.
  for (int ksize : {1, 3, 5, 9}) {
    const auto out = laplacian(image<float>(12, 15, 3.25f), ksize, 1.0f);
    // With ksize 1 both kernels are {1}, so nothing cancels and the two passes add up to 3.25 +
    // 3.25 = 6.5.
    const image<float> want(12, 15, ksize == 1 ? 6.5f : 0.0f);
    EXPECT_EQ(out, want) << ksize;
  }
  // f = x^2 with ksize 3: 2 along x times 1 + 2 + 1 across rows, 8 away from
  // the left and right borders.
  image<float> sq(6, 10);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) sq.at(y, x) = static_cast<float>(x * x);
  // At x = 3 the row pass gives 4 - 18 + 16 = 2 and the smoothing multiplies it by 4. The rows are
  // identical, so the y part is 0 even at the top and bottom. The last column is left out because
  // it reflects: 64 - 162 + 64 = -34.
  const auto out = laplacian(sq, 3, 1.0f);
  for (int y = 0; y < 6; ++y)
    for (int x = 1; x < 9; ++x) EXPECT_EQ(out.at(y, x), 8.0f) << y << "," << x;
  // ksize 1: both kernels [1], so 2 * scale * src.
  const auto src = primkit::make_noise<float>(41, 7, 8, -10.0, 10.0);
  const auto one = laplacian(src, 1, 0.5f);
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(one.px[i], (src.px[i] + src.px[i]) * 0.5f);
  // An even ksize acts as the next odd one; 31 is the largest.
  EXPECT_TRUE(bits_equal(laplacian(src, 2, 1.0f), laplacian(src, 3, 1.0f)));
  int ret = 0;
  laplacian(primkit::make_noise<float>(42, 40, 40, 0.0, 1.0), 31, 1.0f, &ret);
  EXPECT_EQ(ret, 0);
  // 32 would act as 33, a size SxDerivativeKernels refuses. The result is -3, not the -1 given for
  // bad arguments.
  const auto refused = laplacian(src, 32, 1.0f, &ret);
  EXPECT_EQ(ret, -3);
  EXPECT_EQ(refused, image<float>(7, 8, -7.0f));
}

TEST_F(LaplacianTest, MatchesTheSeparableReference) {
  // The single pixel, single row and single column leave one or both directions with nothing but
  // the same index to fold to. Against the largest radius, 15, the 3 x 4 image has to fold several
  // times.
  std::vector<image<float>> inputs = {primkit::make_noise<float>(43, 1, 1, -1.0, 1.0),
                                      primkit::make_noise<float>(44, 1, 17, -1.0, 1.0),
                                      primkit::make_noise<float>(45, 17, 1, -1.0, 1.0),
                                      primkit::make_noise<float>(46, 3, 4, 0.0, 255.0),
                                      primkit::make_noise<float>(47, 33, 29, -100.0, 100.0)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_3.pgm", &print))
    inputs.push_back(primkit::convert<float>(primkit::crop(print, 80, 60, 64, 72)));
  for (const auto& src : inputs)
    for (int ksize : {1, 3, 4, 5, 7, 15, 31}) {
      SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " ksize " + std::to_string(ksize));
      // Images smaller than the radius fold their borders again.
      int ret = -9;
      const auto got = laplacian(src, ksize, 0.75f, &ret);
      ASSERT_EQ(ret, 0);
      EXPECT_TRUE(bits_equal(got, laplacian_ref(src, ksize, 0.75f)));
      // The in-place run must match bit for bit, which fails if filtered values are read back as
      // source pixels.
      image<float> inplace = src;
      ASSERT_EQ(SxLaplacian_f32(inplace.data(), src.rows, src.cols, ksize, 0.75f, inplace.data()), 0);
      EXPECT_TRUE(bits_equal(inplace, got));
    }
}

TEST_F(LaplacianTest, RefusalsAndAllocationFailures) {
  const auto src = primkit::make_noise<float>(48, 9, 9, 0.0, 1.0);
  image<float> dst(9, 9, -7.0f);
  EXPECT_EQ(SxLaplacian_f32(src.data(), 9, 9, 0, 1.0f, dst.data()), -1);
  EXPECT_EQ(SxLaplacian_f32(src.data(), 0, 9, 3, 1.0f, dst.data()), -1);
  EXPECT_EQ(SxLaplacian_f32(src.data(), 9, -1, 3, 1.0f, dst.data()), -1);
  EXPECT_EQ(SxLaplacian_f32(nullptr, 9, 9, 3, 1.0f, dst.data()), -1);
  EXPECT_EQ(SxLaplacian_f32(src.data(), 9, 9, 3, 1.0f, nullptr), -1);
  EXPECT_EQ(dst, image<float>(9, 9, -7.0f));
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    // A fresh image for each attempt keeps the output of an earlier one from hiding a partial
    // write.
    image<float> out(9, 9, -7.0f);
    const int r = SxLaplacian_f32(src.data(), 9, 9, 5, 1.0f, out.data());
    if (r != 0) {
      // Either code is accepted for a failed allocation. What must hold in both cases is that the
      // destination still has its -7s.
      EXPECT_TRUE(r == -2 || r == -3) << r;
      EXPECT_EQ(out, image<float>(9, 9, -7.0f));
    }
    return r == 0;
  }));
}

TEST_F(LaplacianTest, MatchesOpenCv) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  std::vector<image<float>> inputs = {primkit::make_noise<float>(49, 40, 37, 0.0, 255.0),
                                      primkit::make_rings<float>(48, 52, 20.5, 25.0, 9.0, 10.0, 200.0)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print))
    inputs.push_back(primkit::convert<float>(primkit::crop(print, 120, 90, 80, 96)));
  for (const auto& src : inputs)
    for (int ksize = 3; ksize <= 31; ksize += 2) {
      cv::Mat want;
      cv::Laplacian(primkit::cv_bridge::to_mat(src), want, CV_32F, ksize, 1.0, 0.0, cv::BORDER_REFLECT_101);
      const auto cv_out = primkit::cv_bridge::from_mat<float>(want);
      const auto got = laplacian(src, ksize, 1.0f);
      double peak = 0;
      for (float v : cv_out.px) peak = std::max(peak, static_cast<double>(std::fabs(v)));
      // The tolerance scales with the largest response, since the taps grow quickly with ksize and
      // a fixed bound could not suit both 3 and 31.
      EXPECT_TRUE(primkit::images_near(got, cv_out, 1e-5 * peak)) << "ksize " << ksize;
    }
#endif
}

}  // namespace

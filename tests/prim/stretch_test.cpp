// The stretch toolkit: the float box filter against the box mean it must
// equal operation for operation, the Gaussian blur's own exponential and its
// agreement with SxGaussFilter_u8, the two normalisers, the 27-row padding
// and the windowed equalisation, with refusals, allocation faults and the
// toolkit's error record.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "SxStretch.h"
#include "image_filters.h"
#include "support/prim/kit.h"
#include "trusty_host/control.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;
using primkit::lib_log_capture;

// Bit for bit, so that the sign of zero and rounding count too.
::testing::AssertionResult bits_equal(const image<float>& got, const image<float>& want) {
  if (got.rows != want.rows || got.cols != want.cols) return ::testing::AssertionFailure() << "size differs";
  for (size_t i = 0; i < got.size(); ++i)
    if (std::bit_cast<uint32_t>(got.px[i]) != std::bit_cast<uint32_t>(want.px[i]))
      return ::testing::AssertionFailure() << "element " << i << " (" << i / static_cast<size_t>(got.cols) << ", "
                                           << i % static_cast<size_t>(got.cols) << ") is " << got.px[i] << ", expected "
                                           << want.px[i];
  return ::testing::AssertionSuccess();
}

// The float member of the box mean family used by the local contrast
// filters (SxBoxMean_f32), written out step by step: reflect-101 tables,
// each row's first window summed from its first element, then running sums
// adding (entering - leaving); column sums over the first 2r window rows,
// each output b + C, C += (b - t); a float division by the odd area.
image<float> box_mean_f32_ref(const image<float>& src, int win, bool normalise) {
  const int rows = src.rows, cols = src.cols, r = win >> 1, n = 2 * r + 1;
  if (win == 1) return src;
  std::vector<int> tc(static_cast<size_t>(cols + 2 * r)), tr(static_cast<size_t>(rows + 2 * r));
  for (int k = 0; k < cols + 2 * r; ++k) tc[static_cast<size_t>(k)] = primkit::ref::border_index(k - r, cols, 4);
  for (int k = 0; k < rows + 2 * r; ++k) tr[static_cast<size_t>(k)] = primkit::ref::border_index(k - r, rows, 4);
  image<float> S(rows, cols);
  std::vector<float> R(static_cast<size_t>(cols + 2 * r));
  for (int y = 0; y < rows; ++y) {
    for (int k = 0; k < cols + 2 * r; ++k) R[static_cast<size_t>(k)] = src.at(y, tc[static_cast<size_t>(k)]);
    float s = R[0];
    for (int k = 1; k <= 2 * r; ++k) s = s + R[static_cast<size_t>(k)];
    S.at(y, 0) = s;
    for (int x = 1; x < cols; ++x) S.at(y, x) = S.at(y, x - 1) + (R[static_cast<size_t>(x + 2 * r)] - R[static_cast<size_t>(x - 1)]);
  }
  std::vector<float> C(static_cast<size_t>(cols), 0.0f);
  for (int k = 0; k < 2 * r; ++k)
    for (int x = 0; x < cols; ++x) C[static_cast<size_t>(x)] = C[static_cast<size_t>(x)] + S.at(tr[static_cast<size_t>(k)], x);
  image<float> out(rows, cols);
  const float A = static_cast<float>(n * n);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const float b = S.at(tr[static_cast<size_t>(y + 2 * r)], x), t = S.at(tr[static_cast<size_t>(y)], x);
      const float s = b + C[static_cast<size_t>(x)];
      out.at(y, x) = normalise ? s / A : s;
      C[static_cast<size_t>(x)] = C[static_cast<size_t>(x)] + (b - t);
    }
  return out;
}

image<float> box_filter(const image<float>& src, int ksize, int normalise, int* ret = nullptr) {
  image<float> dst(src.rows, src.cols, -7.0f);
  const int r = SxImgBoxFilter(src.data(), src.rows, src.cols, ksize, dst.data(), normalise);
  if (ret != nullptr) *ret = r;
  return dst;
}

// The float inputs: seeded noise of several scales and a fingerprint.
std::vector<image<float>> float_inputs() {
  std::vector<image<float>> in;
  in.push_back(primkit::make_noise<float>(1, 4, 4, -1.0, 1.0));
  in.push_back(primkit::make_noise<float>(2, 5, 9, 0.0, 255.0));
  in.push_back(primkit::make_noise<float>(3, 9, 6, -1000.0, 1000.0));
  in.push_back(primkit::make_noise<float>(4, 37, 41, -3.0e-3, 7.0e5));
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print))
    in.push_back(primkit::convert<float>(primkit::crop(print, 100, 80, 96, 120)));
  return in;
}

class StretchBoxFilterTest : public primkit::prim_test {};

TEST_F(StretchBoxFilterTest, BitEqualToTheBoxMeanOfTheContrastFilters) {
  for (const auto& src : float_inputs()) {
    const int most = std::min(src.rows, src.cols) - 1;
    for (int ksize = 1; ksize <= most; ++ksize)
      for (int normalise : {0, 1}) {
        SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " ksize " + std::to_string(ksize) +
                     " normalise " + std::to_string(normalise));
        int ret = 0;
        const auto got = box_filter(src, ksize, normalise, &ret);
        ASSERT_EQ(ret, 0);
        ASSERT_TRUE(bits_equal(got, box_mean_f32_ref(src, ksize, normalise != 0)));
        image<float> family(src.rows, src.cols, -7.0f);
        ASSERT_EQ(SxBoxMean_f32(src.data(), src.rows, src.cols, ksize, family.data(), normalise), 0);
        ASSERT_TRUE(bits_equal(got, family));
      }
  }
}

TEST_F(StretchBoxFilterTest, WindowSumsAndMeans) {
  // Against the window sum in double: reflect-101 borders, an even ksize
  // widened (4 sums 5 x 5 and divides by 25).
  const auto src = primkit::make_noise<float>(9, 11, 13, 0.0, 100.0);
  for (int ksize : {2, 3, 4, 7}) {
    const int r = ksize >> 1;
    const auto sums = primkit::ref::window<double>(src, r, r, 4, 0.0f, [](const std::vector<float>& w) {
      double s = 0;
      for (float v : w) s += v;
      return s;
    });
    const double area = (2.0 * r + 1) * (2.0 * r + 1);
    image<double> means(sums.rows, sums.cols);
    for (size_t i = 0; i < sums.size(); ++i) means.px[i] = sums.px[i] / area;
    EXPECT_TRUE(primkit::images_near(box_filter(src, ksize, 0), sums, 1e-3)) << ksize;
    EXPECT_TRUE(primkit::images_near(box_filter(src, ksize, 1), means, 1e-4)) << ksize;
  }
  // A constant a gives a when normalised, w^2 a otherwise, borders included.
  const image<float> flat(8, 10, 2.5f);
  EXPECT_TRUE(primkit::images_near(box_filter(flat, 5, 1), image<float>(8, 10, 2.5f), 1e-5));
  EXPECT_TRUE(primkit::images_near(box_filter(flat, 5, 0), image<float>(8, 10, 62.5f), 1e-4));
}

TEST_F(StretchBoxFilterTest, CopyInPlaceAndRefusals) {
  const auto src = primkit::make_noise<float>(5, 6, 7, -50.0, 50.0);
  // ksize 1 copies even when asked to normalise.
  EXPECT_TRUE(bits_equal(box_filter(src, 1, 1), src));
  // In place equals separate buffers.
  for (int ksize : {1, 3, 4, 5}) {
    image<float> inplace = src;
    ASSERT_EQ(SxImgBoxFilter(inplace.data(), src.rows, src.cols, ksize, inplace.data(), 1), 0);
    EXPECT_TRUE(bits_equal(inplace, box_filter(src, ksize, 1))) << ksize;
  }
  // ksize must lie in 1 .. min(rows, cols) - 1; nothing is written otherwise.
  struct bad {
    int rows, cols, ksize;
  };
  for (const bad b : {bad{6, 7, 6}, bad{7, 6, 6}, bad{6, 7, 0}, bad{6, 7, -1}, bad{1, 7, 1}, bad{6, 1, 1}}) {
    image<float> dst(6, 7, -7.0f);
    EXPECT_EQ(SxImgBoxFilter(src.data(), b.rows, b.cols, b.ksize, dst.data(), 1), -1) << b.rows << " " << b.cols << " " << b.ksize;
    EXPECT_EQ(dst, image<float>(6, 7, -7.0f));
  }
  image<float> dst(6, 7);
  EXPECT_EQ(SxImgBoxFilter(nullptr, 6, 7, 3, dst.data(), 1), -1);
  EXPECT_EQ(SxImgBoxFilter(src.data(), 6, 7, 3, nullptr, 1), -1);
}

// Runs op with every allocation refused in turn and checks the toolkit's
// record of each failure in both log modes: "'<name>' malloc memory fail,
// ret = -2", prefixed in mode 1 with the function and "../src/SxStretch".
template <class Op>
void expect_malloc_records(const std::string& name, Op op) {
  for (uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE("log mode " + std::to_string(mode));
    lib_log_capture log(mode);
    trusty::host::heap_fail_nth(1);
    EXPECT_EQ(op(), -2);
    trusty::host::heap_fail_nth(0);
    bool found = false;
    for (const auto& rec : log.records()) {
      std::string message = rec.text;
      if (mode == 1) {
        primkit::error_form e;
        if (!primkit::parse_error_record(rec.text, &e)) continue;
        if (e.func != name) continue;
        EXPECT_EQ(e.source, "../src/SxStretch");
        EXPECT_EQ(rec.level, 5u);
        EXPECT_EQ(rec.tag, "zarvotech-lib");
        message = e.message;
      }
      if (message == "'" + name + "' malloc memory fail, ret = -2") found = true;
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(StretchBoxFilterTest, AllocationFailures) {
  const auto src = primkit::make_noise<float>(6, 12, 10, 0.0, 9.0);
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    image<float> dst(12, 10, -7.0f);
    const int r = SxImgBoxFilter(src.data(), 12, 10, 5, dst.data(), 1);
    if (r != 0) {
      EXPECT_EQ(dst, image<float>(12, 10, -7.0f));
    }
    return r == 0;
  }));
  image<float> dst(12, 10);
  expect_malloc_records("SxImgBoxFilter", [&] { return SxImgBoxFilter(src.data(), 12, 10, 5, dst.data(), 1); });
}

// ---- Gaussian blur ----

class StretchGaussBlurTest : public primkit::prim_test {};

TEST_F(StretchGaussBlurTest, OwnExponentialTaps) {
  std::vector<float> own(5), lib(5);
  SxImgGaussianKernel1D(own.data(), 5, 1.0);
  SxGaussKernel1D(lib.data(), 5, 1.0);
  EXPECT_EQ(own, (std::vector<float>{0.0544887148f, 0.244201332f, 0.402619928f, 0.244201332f, 0.0544887148f}));
  EXPECT_NE(own, lib);  // a few units in the last place apart
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(own[i], lib[i], 1e-6) << i;
  // The small binomial rows stay exact for sigma <= 0 and n <= 7.
  for (int n : {1, 3, 5, 7}) {
    std::vector<float> k(static_cast<size_t>(n));
    SxImgGaussianKernel1D(k.data(), n, -1.0);
    EXPECT_EQ(k, std::vector<float>(gSmallGaussKernelTab[n >> 1], gSmallGaussKernelTab[n >> 1] + n)) << n;
  }
  // Far tails underflow to 0 in the repeated multiplication, and the kernel
  // stays normalised.
  std::vector<float> wide(101);
  SxImgGaussianKernel1D(wide.data(), 101, 0.5);
  EXPECT_EQ(wide[0], 0.0f);
  EXPECT_NEAR(wide[50], 0.786571, 1e-5);
  std::vector<float> untouched(3, -1.0f);
  SxImgGaussianKernel1D(untouched.data(), 0, 1.0);
  SxImgGaussianKernel1D(nullptr, 3, 1.0);
  EXPECT_EQ(untouched, std::vector<float>(3, -1.0f));
}

TEST_F(StretchGaussBlurTest, RunsTheQ16PassesOfGaussFilterU8) {
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(11, 1, 1, 0, 255),
                                        primkit::make_noise<uint8_t>(12, 1, 9, 0, 255),
                                        primkit::make_noise<uint8_t>(13, 23, 17, 0, 255)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_2.pgm", &print)) inputs.push_back(primkit::crop(print, 60, 40, 120, 100));
  // Where the own taps round to the same Q16 taps the results are those of
  // SxGaussFilter_u8: ksize 3 with sigma -1 (16384, 32768, 16384) and ksize 5
  // with sigma 1 (3571, 16004, 26386, ...).
  const std::vector<int32_t> fixed7 = {1000, 6000, 15000, 20000, 15000, 6000, 1000};
  for (const auto& src : inputs) {
    for (auto [ksize, sigma] : {std::pair{3, -1.0f}, std::pair{5, 1.0f}, std::pair{1, 3.0f}, std::pair{4, 1.0f}}) {
      image<uint8_t> a(src.rows, src.cols), b(src.rows, src.cols);
      ASSERT_EQ(SxImgGaussianblur(src.data(), src.rows, src.cols, ksize, sigma, nullptr, a.data()), 0);
      ASSERT_EQ(SxGaussFilter_u8(src.data(), src.rows, src.cols, ksize, sigma, nullptr, b.data()), 0);
      EXPECT_TRUE(images_equal(a, b)) << ksize;
      image<uint8_t> inplace = src;
      ASSERT_EQ(SxImgGaussianblur(inplace.data(), src.rows, src.cols, ksize, sigma, nullptr, inplace.data()), 0);
      EXPECT_TRUE(images_equal(inplace, a)) << ksize;
    }
    // A caller kernel is used as given.
    image<uint8_t> a(src.rows, src.cols), b(src.rows, src.cols);
    ASSERT_EQ(SxImgGaussianblur(src.data(), src.rows, src.cols, 7, 0.0f, fixed7.data(), a.data()), 0);
    ASSERT_EQ(SxGaussFilter_u8(src.data(), src.rows, src.cols, 7, 0.0f, fixed7.data(), b.data()), 0);
    EXPECT_TRUE(images_equal(a, b));
  }
}

TEST_F(StretchGaussBlurTest, RefusalsAndAllocationFailures) {
  const auto src = primkit::make_noise<uint8_t>(14, 20, 30, 0, 255);
  image<uint8_t> dst(20, 30, 7);
  // n = ksize | 1 at most 101: ksize 100 and 101 are served, 102 is refused.
  for (int ksize : {0, -3, 102, 1000})
    EXPECT_EQ(SxImgGaussianblur(src.data(), 20, 30, ksize, 2.0f, nullptr, dst.data()), -1) << ksize;
  EXPECT_EQ(SxImgGaussianblur(src.data(), 0, 30, 3, 1.0f, nullptr, dst.data()), -1);
  EXPECT_EQ(SxImgGaussianblur(src.data(), 20, 0, 3, 1.0f, nullptr, dst.data()), -1);
  EXPECT_EQ(SxImgGaussianblur(nullptr, 20, 30, 3, 1.0f, nullptr, dst.data()), -1);
  EXPECT_EQ(SxImgGaussianblur(src.data(), 20, 30, 3, 1.0f, nullptr, nullptr), -1);
  EXPECT_EQ(SxImgGaussianblur(src.data(), 20, 30, 5, std::numeric_limits<float>::quiet_NaN(), nullptr, dst.data()), -1);
  EXPECT_EQ(dst, image<uint8_t>(20, 30, 7));
  EXPECT_EQ(SxImgGaussianblur(src.data(), 20, 30, 100, 9.0f, nullptr, dst.data()), 0);
  EXPECT_EQ(SxImgGaussianblur(src.data(), 20, 30, 101, 9.0f, nullptr, dst.data()), 0);

  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    image<uint8_t> out(20, 30, 7);
    const int r = SxImgGaussianblur(src.data(), 20, 30, 3, -1.0f, nullptr, out.data());
    if (r != 0) {
      EXPECT_EQ(out, image<uint8_t>(20, 30, 7));
    }
    return r == 0;
  }));
  expect_malloc_records("SxImgGaussianblur",
                        [&] { return SxImgGaussianblur(src.data(), 20, 30, 3, -1.0f, nullptr, dst.data()); });
}

// ---- normalisers ----

class NormalizeMinMaxTest : public primkit::prim_test {};

std::vector<uint8_t> norm_f32(const std::vector<float>& px, float lo, float hi) {
  std::vector<uint8_t> out(px.size(), 0xEE);
  SxNormalizeMinMax_f32(px.data(), 1, static_cast<int>(px.size()), lo, hi, out.data());
  return out;
}

std::vector<uint8_t> norm_u16(const std::vector<uint16_t>& px, int lo, int hi) {
  std::vector<uint8_t> out(px.size(), 0xEE);
  SxNormalizeMinMax_u16(px.data(), static_cast<int>(px.size()), 1, lo, hi, out.data());
  return out;
}

TEST_F(NormalizeMinMaxTest, FloatCases) {
  EXPECT_EQ(norm_f32({10, 20, 10}, 0, 250), (std::vector<uint8_t>{0, 250, 0}));
  // 47 * k falls just below 250.
  EXPECT_EQ(norm_f32({0, 47}, 0, 250), (std::vector<uint8_t>{0, 249}));
  EXPECT_EQ(norm_f32({3.5f, 3.5f, 3.5f}, 0, 250), (std::vector<uint8_t>{0, 0, 0}));
  // Flat (a range below 1e-6) maps to the truncation of lo.
  EXPECT_EQ(norm_f32({1.0f, 1.0000001f}, 7.9f, 250), (std::vector<uint8_t>{7, 7}));
  // Truncation toward zero, low 8 bits; below 1 gives 0.
  EXPECT_EQ(norm_f32({0, 1, 2}, -100, 300), (std::vector<uint8_t>{0, 100, 44}));
  // Values too large for 32 bits are multiples of 256 as floats: 0.
  EXPECT_EQ(norm_f32({0, 1}, 0, 1.0e10f), (std::vector<uint8_t>{0, 0}));
  // Rows and columns: every pixel of a 2-D image.
  const auto src = primkit::make_noise<float>(21, 13, 11, -5.0, 5.0);
  image<uint8_t> dst(13, 11);
  SxNormalizeMinMax_f32(src.data(), 13, 11, 0, 250, dst.data());
  float mn = src.px[0], mx = src.px[0];
  for (float v : src.px) mn = std::min(mn, v), mx = std::max(mx, v);
  const float k = (250.0f - 0.0f) * (1.0f / (mx - mn));
  for (size_t i = 0; i < src.size(); ++i)
    ASSERT_EQ(dst.px[i], static_cast<uint8_t>(static_cast<uint32_t>((src.px[i] - mn) * k + 0.0f))) << i;
}

TEST_F(NormalizeMinMaxTest, SixteenBitCases) {
  EXPECT_EQ(norm_u16({100, 100, 100}, 0, 255), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(norm_u16({100, 100}, 9, 255), (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(norm_u16({1000, 2000, 1500, 65535}, 0, 255),
            (std::vector<uint8_t>{0, 3, 1, 255}));  // 1000 * (1/64535) * 255 = 3.95
  // The scale is the double quotient rounded to float: (float)(1/3) * 255
  // rounds to 85.
  EXPECT_EQ(norm_u16({0, 1, 3}, 0, 255), (std::vector<uint8_t>{0, 85, 255}));
}

TEST_F(NormalizeMinMaxTest, SixteenBitUsesTheFullPixelCount) {
  // 256 x 256 = 65536 pixels: every one is mapped, the last included.
  image<uint16_t> src(256, 256);
  for (size_t i = 0; i < src.size(); ++i) src.px[i] = static_cast<uint16_t>(i);
  image<uint8_t> dst(256, 256, 0xEE);
  SxNormalizeMinMax_u16(src.data(), 256, 256, 0, 255, dst.data());
  EXPECT_EQ(dst.px[0], 0);
  EXPECT_EQ(dst.px[65535], 255);
  const float scale = static_cast<float>(1.0 / 65535);
  const float k = scale * 255.0f;
  for (size_t i = 0; i < src.size(); ++i)
    ASSERT_EQ(dst.px[i], static_cast<uint8_t>(static_cast<uint32_t>(static_cast<float>(i) * k + 0.0f))) << i;
  // A larger image too.
  image<uint16_t> big(300, 301, 5);
  big.px.back() = 6;
  image<uint8_t> out(300, 301, 0xEE);
  SxNormalizeMinMax_u16(big.data(), 300, 301, 0, 200, out.data());
  EXPECT_EQ(out.px.back(), 200);
  EXPECT_EQ(out.px[out.size() - 2], 0);
}

TEST_F(NormalizeMinMaxTest, NothingWrittenOnBadArguments) {
  const std::vector<float> f = {1, 2, 3, 4};
  const std::vector<uint16_t> u = {1, 2, 3, 4};
  std::vector<uint8_t> out(4, 0xEE);
  SxNormalizeMinMax_f32(f.data(), 0, 4, 0, 250, out.data());
  SxNormalizeMinMax_f32(f.data(), 4, -1, 0, 250, out.data());
  SxNormalizeMinMax_f32(nullptr, 2, 2, 0, 250, out.data());
  SxNormalizeMinMax_f32(f.data(), 2, 2, 0, 250, nullptr);
  SxNormalizeMinMax_u16(u.data(), 0, 4, 0, 255, out.data());
  SxNormalizeMinMax_u16(u.data(), -2, -2, 0, 255, out.data());
  SxNormalizeMinMax_u16(nullptr, 2, 2, 0, 255, out.data());
  SxNormalizeMinMax_u16(u.data(), 2, 2, 0, 255, nullptr);
  EXPECT_EQ(out, std::vector<uint8_t>(4, 0xEE));
}

// ---- the 27-row padding and the windowed equalisation ----

// The padding by its copy order: source rows into 27.., then for k = 0..26
// row 27 + k to 26 - k and row rows + 26 - k to rows + 27 + k.
image<uint8_t> pad27_ref(const image<uint8_t>& src) {
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(src.rows + 54), std::vector<uint8_t>(static_cast<size_t>(src.cols)));
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) rows[static_cast<size_t>(27 + y)][static_cast<size_t>(x)] = src.at(y, x);
  for (int k = 0; k < 27; ++k) {
    rows[static_cast<size_t>(26 - k)] = rows[static_cast<size_t>(27 + k)];
    rows[static_cast<size_t>(src.rows + 27 + k)] = rows[static_cast<size_t>(src.rows + 26 - k)];
  }
  image<uint8_t> out(src.rows + 54, src.cols);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) out.at(y, x) = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
  return out;
}

image<uint8_t> pad27(const image<uint8_t>& src) {
  image<uint8_t> out(src.rows + 54, src.cols, 0xEE);
  SxPadBorder27_u8(src.data(), src.rows, src.cols, out.data());
  return out;
}

// The equalisation by its definition over a padded image.
image<uint8_t> equalize_ref(const image<uint8_t>& src, const image<uint8_t>& padded) {
  image<uint8_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      int below = 0, n = 0;
      for (int dx = -1; dx <= 1; ++dx) {
        if (x + dx < 0 || x + dx >= src.cols) continue;
        for (int j = 0; j < 55; ++j) below += padded.at(y + j, x + dx) <= src.at(y, x);
        n += 55;
      }
      out.at(y, x) = static_cast<uint8_t>(255 * below / n);
    }
  return out;
}

image<uint8_t> equalize(const image<uint8_t>& src, int* ret = nullptr) {
  image<uint8_t> dst(src.rows, src.cols, 0xEE);
  const int r = curved_surface_img_localequalizehist_v2(src.data(), nullptr, src.rows, src.cols, dst.data());
  if (ret != nullptr) *ret = r;
  return dst;
}

class PadBorder27Test : public primkit::prim_test {};

TEST_F(PadBorder27Test, RowsOfAThirtyRowImage) {
  image<uint8_t> src(30, 3);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 3; ++x) src.at(y, x) = static_cast<uint8_t>(10 * y + x);
  const auto p = pad27(src);
  ASSERT_EQ(p.rows, 84);
  for (auto [padded, source] : {std::pair{0, 26}, std::pair{26, 0}, std::pair{27, 0}, std::pair{56, 29},
                                std::pair{57, 29}, std::pair{83, 3}})
    for (int x = 0; x < 3; ++x) EXPECT_EQ(p.at(padded, x), src.at(source, x)) << padded;
}

TEST_F(PadBorder27Test, ReflectRuleAndShortImages) {
  // From 27 rows on, the reflect rule with the edge row repeated.
  for (int rows : {27, 28, 60}) {
    const auto src = primkit::make_noise<uint8_t>(static_cast<uint64_t>(rows), rows, 4, 0, 255);
    EXPECT_TRUE(images_equal(pad27(src), primkit::ref::pad<uint8_t>(src, 27, 0, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT)))
        << rows;
  }
  // Fewer rows: the copy order decides.
  for (int rows : {1, 2, 5, 13, 26}) {
    const auto src = primkit::make_noise<uint8_t>(static_cast<uint64_t>(100 + rows), rows, 3, 0, 255);
    EXPECT_TRUE(images_equal(pad27(src), pad27_ref(src))) << rows;
  }
  const auto one = pad27(image<uint8_t>(1, 2, 42));
  EXPECT_EQ(one, image<uint8_t>(55, 2, 42));
  // Nothing written without an image.
  std::vector<uint8_t> out(54 * 2, 0xEE);
  const uint8_t px[2] = {1, 2};
  SxPadBorder27_u8(px, 0, 2, out.data());
  SxPadBorder27_u8(px, 1, 0, out.data());
  SxPadBorder27_u8(nullptr, 1, 2, out.data());
  EXPECT_EQ(out, std::vector<uint8_t>(54 * 2, 0xEE));
}

class LocalEqualizeTest : public primkit::prim_test {};

TEST_F(LocalEqualizeTest, WindowCounts) {
  // A unique minimum gives 255 / N: N = 165 inside (1), 110 at the left and
  // right edges (2), 55 for a single column (4).
  image<uint8_t> src(60, 5, 100);
  src.at(30, 2) = 50;
  src.at(30, 0) = 50;
  src.at(30, 4) = 50;
  const auto out = equalize(src);
  EXPECT_EQ(out.at(30, 2), 1);
  EXPECT_EQ(out.at(30, 0), 2);
  EXPECT_EQ(out.at(30, 4), 2);
  // Near the top the pixel's own row is in the window twice (the reflected
  // row -11 is row 10).
  image<uint8_t> top(60, 5, 100);
  top.at(10, 2) = 50;
  EXPECT_EQ(equalize(top).at(10, 2), 255 * 2 / 165);
  image<uint8_t> column(60, 1, 100);
  column.at(20, 0) = 50;
  EXPECT_EQ(equalize(column).at(20, 0), 4);
  // One larger value in the window: 255 * (N - 1) / N.
  image<uint8_t> inner(60, 5, 100), edge(60, 5, 100);
  inner.at(31, 2) = 200;
  edge.at(31, 0) = 200;
  EXPECT_EQ(equalize(inner).at(30, 2), 253);
  EXPECT_EQ(equalize(edge).at(30, 0), 252);
  // A constant image gives 255 everywhere.
  EXPECT_EQ(equalize(image<uint8_t>(40, 7, 9)), image<uint8_t>(40, 7, 255));
}

TEST_F(LocalEqualizeTest, MatchesTheDefinition) {
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(31, 64, 9, 0, 255),
                                        primkit::make_noise<uint8_t>(32, 5, 6, 0, 15),
                                        primkit::make_noise<uint8_t>(33, 1, 1, 0, 255),
                                        primkit::make_noise<uint8_t>(34, 30, 1, 0, 3)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("db4b/101_1.pgm", &print)) inputs.push_back(primkit::crop(print, 50, 50, 90, 70));
  for (const auto& src : inputs) {
    SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols));
    int ret = -9;
    const auto got = equalize(src, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_TRUE(images_equal(got, equalize_ref(src, pad27_ref(src))));
    for (uint8_t v : got.px) EXPECT_GE(v, 1);
    // The mask does not matter, and in place gives the same result.
    const image<uint8_t> mask = primkit::make_noise<uint8_t>(35, src.rows, src.cols, 0, 1);
    image<uint8_t> inplace = src;
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(inplace.data(), mask.data(), src.rows, src.cols, inplace.data()), 0);
    EXPECT_TRUE(images_equal(inplace, got));
  }
}

TEST_F(LocalEqualizeTest, RefusalsAndAllocationFailures) {
  const auto src = primkit::make_noise<uint8_t>(36, 10, 10, 0, 255);
  image<uint8_t> dst(10, 10, 0xEE);
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(nullptr, nullptr, 10, 10, dst.data()), -1);
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(src.data(), nullptr, 10, 10, nullptr), -1);
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(src.data(), nullptr, 0, 10, dst.data()), -1);
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(src.data(), nullptr, 10, -1, dst.data()), -1);
  EXPECT_EQ(dst, image<uint8_t>(10, 10, 0xEE));
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    image<uint8_t> out(10, 10, 0xEE);
    const int r = curved_surface_img_localequalizehist_v2(src.data(), nullptr, 10, 10, out.data());
    if (r != 0) {
      EXPECT_EQ(out, image<uint8_t>(10, 10, 0xEE));
    }
    return r == 0;
  }));
  expect_malloc_records("curved_surface_img_localequalizehist_v2", [&] {
    return curved_surface_img_localequalizehist_v2(src.data(), nullptr, 10, 10, dst.data());
  });
}

}  // namespace

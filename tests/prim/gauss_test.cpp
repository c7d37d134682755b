// Gaussian kernels and the separable Gaussian filters: the kernel values and
// their Q16 forms, bit-exact references of both passes, the truncation kept
// on purpose, refusals, allocation faults, and OpenCV where the build has it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;

// Taps start at -1, a value no Gaussian weight can take, so one the call leaves unwritten shows up
// in the comparison. n must not be negative: the cast to size_t would turn it into a huge length.
std::vector<float> kernel1d(int n, double sigma) {
  std::vector<float> k(static_cast<size_t>(n), -1.0f);
  SxGaussKernel1D(k.data(), n, sigma);
  return k;
}

// A refused call is reported by EXPECT, since gtest's ASSERT macros need a void function. The
// caller then still receives a vector, filled with -1, and goes on to use it.
std::vector<int32_t> q16(int n, float sigma) {
  std::vector<int32_t> q(static_cast<size_t>(n), -1);
  EXPECT_EQ(SxGaussKernelQ16(q.data(), n, sigma), 0);
  return q;
}

class GaussKernelTest : public primkit::prim_test {};

// Only the first half of each kernel is listed. The loop compares those taps with a tolerance,
// then asks for exact equality between each one and its mirror, so a kernel that is slightly
// lopsided fails even when both sides are within 1e-7.
TEST_F(GaussKernelTest, FloatTaps) {
  struct row {
    int n;
    double sigma;
    std::vector<float> half;  // taps 0..n/2; the rest mirror them
  };
  // The n 1, 3 and 7 rows have sigma <= 0 and expect fixed fractions that sum to 1, such as 2 *
  // (0.03125 + 0.109375 + 0.21875) + 0.28125. The n 9 row has no such fixed values: its default
  // sigma is 0.3 * ((9 - 1) / 2 - 1) + 0.8 = 1.7.
  const std::vector<row> table = {
      {1, 0, {1.0f}},
      {3, 0, {0.25f, 0.5f}},
      {7, -1, {0.03125f, 0.109375f, 0.21875f, 0.28125f}},
      {9, 0, {0.0148395f, 0.0498173f, 0.1183225f, 0.1988290f, 0.2363835f}},  // sigma 1.7
      {5, 1.0, {0.0544887f, 0.2442013f, 0.4026200f}},
  };
  for (const auto& r : table) {
    SCOPED_TRACE("n " + std::to_string(r.n) + " sigma " + std::to_string(r.sigma));
    const auto k = kernel1d(r.n, r.sigma);
    for (size_t i = 0; i < r.half.size(); ++i) {
      EXPECT_NEAR(k[i], r.half[i], 1e-7) << i;
      EXPECT_EQ(k[i], k[k.size() - 1 - i]) << i;
    }
  }
  // sigma <= 0 with n 9 is sigma 1.7.
  EXPECT_EQ(kernel1d(9, 0), kernel1d(9, 1.7));
  EXPECT_EQ(kernel1d(9, -3), kernel1d(9, 1.7));
  // An even n takes the formula (no table row); n < 1 and a null kernel write nothing.
  const auto even = kernel1d(4, 0);
  // The 0.0 start value makes accumulate add in double, so the sum itself adds no single precision
  // error to the check.
  EXPECT_NEAR(std::accumulate(even.begin(), even.end(), 0.0), 1.0, 1e-6);
  EXPECT_EQ(even[0], even[3]);
  std::vector<float> untouched(3, -1.0f);
  SxGaussKernel1D(untouched.data(), 0, 1.0);
  SxGaussKernel1D(nullptr, 3, 1.0);
  EXPECT_EQ(untouched, std::vector<float>(3, -1.0f));
}

TEST_F(GaussKernelTest, Q16Taps) {
  EXPECT_EQ(q16(3, -1.0f), (std::vector<int32_t>{16384, 32768, 16384}));
  // Each tap is its float weight times 65536, rounded to nearest: 0.0544887 gives 3570.97, so
  // 3571. These five sum to exactly 65536.
  EXPECT_EQ(q16(5, 1.0f), (std::vector<int32_t>{3571, 16004, 26386, 16004, 3571}));
  // Rounding tap by tap is not corrected afterwards, so the sum can miss 65536 by a little either
  // way. Spreading the error over the taps would change these values and every filter result built
  // on them.
  EXPECT_EQ(q16(3, 0.8f), (std::vector<int32_t>{15663, 34211, 15663}));  // sums to 65537
  EXPECT_EQ(q16(1, 7.0f), std::vector<int32_t>{65536});
  // The sum of 65535 is what makes a constant image darken in TruncationKeptAsTheFilterAlwaysDid,
  // so the two expectations have to change together.
  const auto wide = q16(15, 5.0f);
  EXPECT_EQ(std::accumulate(wide.begin(), wide.end(), 0), 65535);
  // Refusals leave the taps alone.
  std::vector<int32_t> q(102, -1);
  // The buffer has room for all 102 taps, so if this length were ever accepted the test would fail
  // on the values and not write out of bounds.
  EXPECT_EQ(SxGaussKernelQ16(q.data(), 102, 1.0f), -1);
  EXPECT_EQ(SxGaussKernelQ16(q.data(), 0, 1.0f), -1);
  EXPECT_EQ(SxGaussKernelQ16(nullptr, 3, 1.0f), -1);
  EXPECT_EQ(SxGaussKernelQ16(q.data(), 3, std::numeric_limits<float>::quiet_NaN()), -1);
  EXPECT_EQ(q, std::vector<int32_t>(102, -1));
  // 101 is the largest length accepted, one below the refusal above.
  EXPECT_EQ(SxGaussKernelQ16(q.data(), 101, 20.0f), 0);
}

// ---- references: both passes straight from their definition ----

// Row pass then column pass in Q16, every index through reflect-101: the
// row sums floor-divided by 65536, the column sums' bits 16 and up kept as
// the pixel type holds them; sums modulo 2^32 and no folding of taps.
template <typename P>
image<P> ref_gauss_q16(const image<P>& src, const std::vector<int32_t>& q) {
  // n is expected to be odd, so the window x - r .. x + r is centred on the pixel.
  const int n = static_cast<int>(q.size()), r = n / 2;
  // The column pass reads rows above and below the current one, so the whole row pass is stored
  // before the second loop starts.
  image<int32_t> mid(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      // The sum has to be unsigned. With 16-bit pixels and taps summing to 65537 it reaches 65537
      // * 65535 = 2^32 - 1, which just fits here but is far past the int32_t range.
      uint32_t s = 0;
      for (int j = 0; j < n; ++j)
        s += static_cast<uint32_t>(q[static_cast<size_t>(j)]) *
             src.at(y, primkit::ref::border_index(x + j - r, src.cols, BORDER_MODE_REFLECT101));
      // The fraction is dropped here, before the column pass, so truncation happens twice.
      // Carrying the full sum into the second pass would give different pixels.
      mid.at(y, x) = static_cast<int32_t>(s >> 16);
    }
  image<P> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      uint32_t s = 0;
      for (int k = 0; k < n; ++k)
        s += static_cast<uint32_t>(q[static_cast<size_t>(k)]) *
             static_cast<uint32_t>(mid.at(primkit::ref::border_index(y + k - r, src.rows, BORDER_MODE_REFLECT101), x));
      // The cast keeps the low bits and does not saturate.
      out.at(y, x) = static_cast<P>(s >> 16);
    }
  return out;
}

// The float passes, ascending taps from 0 in single precision.
image<float> ref_gauss_f32(const image<float>& src, const std::vector<float>& t) {
  // Float addition is not associative, so the tap order and the running single precision sum are
  // part of the expected result. Adding mirrored pixels first, or summing in double, could round
  // differently and break the equality checks.
  const int n = static_cast<int>(t.size()), r = n / 2;
  image<float> mid(src.rows, src.cols), out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      float s = 0.0f;
      for (int j = 0; j < n; ++j)
        s = s + t[static_cast<size_t>(j)] * src.at(y, primkit::ref::border_index(x + j - r, src.cols, BORDER_MODE_REFLECT101));
      mid.at(y, x) = s;
    }
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      float s = 0.0f;
      for (int k = 0; k < n; ++k)
        s = s + t[static_cast<size_t>(k)] * mid.at(primkit::ref::border_index(y + k - r, src.rows, BORDER_MODE_REFLECT101), x);
      out.at(y, x) = s;
    }
  return out;
}

struct dims {
  int rows, cols;
};

class GaussFilterTest : public primkit::prim_test {};

TEST_F(GaussFilterTest, AllMembersMatchTheirPasses) {
  // One pixel, one row and one column are included because reflect-101 has no neighbour to mirror
  // along a side of length 1.
  const std::vector<dims> sizes = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {13, 17}, {40, 31}};
  struct ks {
    int ksize;
    float sigma;
  };
  // ksize 19 and 31 reach beyond the small images, where reflect-101 folds.
  const std::vector<ks> kernels = {{1, 3.0f}, {3, -1.0f}, {3, 0.8f}, {4, 1.0f}, {5, 1.0f}, {9, 0}, {19, 3.0f}, {31, 6.0f}};
  // The seed goes up for every image, so the three pixel types and all size and kernel pairs get
  // different noise.
  uint64_t seed = 40;
  for (const auto& d : sizes)
    for (const auto& k : kernels) {
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " ksize " + std::to_string(k.ksize) +
                   " sigma " + std::to_string(k.sigma));
      // An even ksize is widened to the next odd one, 4 to 5. The filters receive the raw ksize
      // and the references receive n, so the widening is tested too.
      const int n = k.ksize | 1;
      // The reference uses taps from the library itself, so this test covers the two passes only.
      // The tap values are pinned by GaussKernelTest.
      const auto q = q16(n, k.sigma);
      const auto u8 = primkit::make_noise<uint8_t>(seed++, d.rows, d.cols, 0, 255);
      const auto u16 = primkit::make_noise<uint16_t>(seed++, d.rows, d.cols, 0, 65535);
      // The range crosses zero and goes past 255, so clamping to a grey range would show in the
      // float member.
      const auto f32 = primkit::make_noise<float>(seed++, d.rows, d.cols, -100, 300);
      image<uint8_t> o8(d.rows, d.cols);
      ASSERT_EQ(SxGaussFilter_u8(u8.data(), d.rows, d.cols, k.ksize, k.sigma, nullptr, o8.data()), 0);
      EXPECT_TRUE(images_equal(o8, ref_gauss_q16(u8, q)));
      image<uint16_t> o16(d.rows, d.cols);
      ASSERT_EQ(SxGaussFilter_u16(u16.data(), d.rows, d.cols, k.ksize, k.sigma, nullptr, o16.data()), 0);
      EXPECT_TRUE(images_equal(o16, ref_gauss_q16(u16, q)));
      image<float> of(d.rows, d.cols);
      ASSERT_EQ(SxGaussFilter_f32(f32.data(), d.rows, d.cols, k.ksize, k.sigma, of.data()), 0);
      EXPECT_TRUE(images_equal(of, ref_gauss_f32(f32, kernel1d(n, k.sigma))));
      // In place gives the same, in every member.
      image<uint8_t> i8 = u8;
      // Source and destination are one buffer here. An output row depends on source rows above it,
      // so a filter that wrote rows out while still reading the source would fail.
      ASSERT_EQ(SxGaussFilter_u8(i8.data(), d.rows, d.cols, k.ksize, k.sigma, nullptr, i8.data()), 0);
      EXPECT_TRUE(images_equal(i8, o8));
      image<uint16_t> i16 = u16;
      ASSERT_EQ(SxGaussFilter_u16(i16.data(), d.rows, d.cols, k.ksize, k.sigma, nullptr, i16.data()), 0);
      EXPECT_TRUE(images_equal(i16, o16));
      image<float> iff = f32;
      ASSERT_EQ(SxGaussFilter_f32(iff.data(), d.rows, d.cols, k.ksize, k.sigma, iff.data()), 0);
      EXPECT_TRUE(images_equal(iff, of));
    }
}

TEST_F(GaussFilterTest, CallerKernelsAreUsedAsGiven) {
  // A fixed 19-tap kernel as the orientation field passes it, sigma ignored.
  std::vector<int32_t> k19 = q16(19, 4.0f);
  const auto u16 = primkit::make_noise<uint16_t>(3, 20, 24, 0, 255);
  image<uint16_t> o(20, 24);
  // A NaN sigma is refused when no taps are given, as Refusals checks, so success here shows that
  // sigma is not looked at once the caller supplies a kernel. The ksize must equal the number of
  // taps passed.
  ASSERT_EQ(SxGaussFilter_u16(u16.data(), 20, 24, 19, std::numeric_limits<float>::quiet_NaN(), k19.data(), o.data()), 0);
  EXPECT_TRUE(images_equal(o, ref_gauss_q16(u16, k19)));
  // A lopsided kernel still gives the plain sums (its taps are not folded).
  const std::vector<int32_t> lopsided = {1000, 20000, 44536};
  const auto u8 = primkit::make_noise<uint8_t>(4, 7, 9, 0, 255);
  image<uint8_t> o8(7, 9);
  ASSERT_EQ(SxGaussFilter_u8(u8.data(), 7, 9, 3, 0.0f, lopsided.data(), o8.data()), 0);
  EXPECT_TRUE(images_equal(o8, ref_gauss_q16(u8, lopsided)));
  // The passes on their own.
  const uint8_t padded[5] = {10, 20, 30, 40, 50};
  const int32_t taps[3] = {16384, 32768, 16384};
  int32_t row[3] = {};
  // The row pass does no border work: for 3 outputs and 3 taps the caller supplies 3 + 3 - 1 = 5
  // pixels. The first output is (10 + 2 * 20 + 30) / 4 = 20.
  SxGaussRows_u8(padded, 3, taps, 3, row);
  EXPECT_EQ(std::vector<int32_t>(row, row + 3), (std::vector<int32_t>{20, 30, 40}));
  int32_t r0[2] = {10, 255}, r1[2] = {20, 255}, r2[2] = {31, 255};
  int32_t* rows[3] = {r0, r1, r2};
  uint8_t col[2] = {};
  // The column pass takes one pointer per tap, so the rows need not be adjacent in memory, and the
  // caller picks which row stands in beyond an edge.
  SxGaussCols_u8(rows, 2, taps, 3, col);
  EXPECT_EQ(col[0], 20);  // (10 + 40 + 31) / 4 = 20.25
  EXPECT_EQ(col[1], 255);
}

TEST_F(GaussFilterTest, TruncationKeptAsTheFilterAlwaysDid) {
  // ksize 15, sigma 5: taps sum to 65535, so a constant 255 loses one per pass.
  const image<uint8_t> flat(6, 8, 255);
  image<uint8_t> o(6, 8);
  // The row pass gives 255 * 65535 / 65536 = 254.996, cut to 254, and the column pass gives 254 *
  // 65535 / 65536 = 253.996, cut to 253.
  ASSERT_EQ(SxGaussFilter_u8(flat.data(), 6, 8, 15, 5.0f, nullptr, o.data()), 0);
  EXPECT_EQ(o.px, std::vector<uint8_t>(48, 253));
  const image<uint16_t> flat16(6, 8, 255);
  image<uint16_t> o16(6, 8);
  // The loss comes from the taps and the shift, not from the pixel type, so 16-bit pixels also end
  // at 253.
  ASSERT_EQ(SxGaussFilter_u16(flat16.data(), 6, 8, 15, 5.0f, nullptr, o16.data()), 0);
  EXPECT_EQ(o16.px, std::vector<uint16_t>(48, 253));
  // Taps summing to exactly 65536 keep a constant.
  for (auto [ksize, sigma] : std::vector<std::pair<int, float>>{{3, -1.0f}, {5, 1.0f}, {1, 2.0f}}) {
    ASSERT_EQ(SxGaussFilter_u8(flat.data(), 6, 8, ksize, sigma, nullptr, o.data()), 0);
    EXPECT_EQ(o.px, std::vector<uint8_t>(48, 255)) << ksize;
  }
  // ksize 1 copies, ksize 4 is ksize 5, a single row or column repeats.
  const auto u8 = primkit::make_noise<uint8_t>(9, 5, 7, 0, 255);
  image<uint8_t> copy(5, 7);
  ASSERT_EQ(SxGaussFilter_u8(u8.data(), 5, 7, 1, 0.3f, nullptr, copy.data()), 0);
  EXPECT_TRUE(images_equal(copy, u8));
  image<float> f1(5, 7);
  const auto uf = primkit::convert<float>(u8);
  // The single float tap is exactly 1, so both passes return the pixel unchanged whatever sigma
  // is.
  ASSERT_EQ(SxGaussFilter_f32(uf.data(), 5, 7, 1, 9.0f, f1.data()), 0);
  EXPECT_TRUE(images_equal(f1, uf));
  image<uint8_t> k4(5, 7), k5(5, 7);
  ASSERT_EQ(SxGaussFilter_u8(u8.data(), 5, 7, 4, 1.0f, nullptr, k4.data()), 0);
  ASSERT_EQ(SxGaussFilter_u8(u8.data(), 5, 7, 5, 1.0f, nullptr, k5.data()), 0);
  EXPECT_TRUE(images_equal(k4, k5));
  const image<float> column(6, 1, std::vector<float>{1, 2, 3, 4, 5, 6});
  image<float> c(6, 1);
  // With one column, the row pass meets the same pixel under all five taps, and only the column
  // pass mixes neighbours.
  ASSERT_EQ(SxGaussFilter_f32(column.data(), 6, 1, 5, 1.0f, c.data()), 0);
  EXPECT_TRUE(images_equal(c, ref_gauss_f32(column, kernel1d(5, 1.0))));
}

TEST_F(GaussFilterTest, Refusals) {
  const auto u8 = primkit::make_noise<uint8_t>(1, 4, 4, 0, 255);
  const auto u16 = primkit::convert<uint16_t>(u8);
  const auto f = primkit::convert<float>(u8);
  // The outputs start with known fill values, so any write by a refused call is seen in the
  // comparisons further down.
  image<uint8_t> o8(4, 4, 0xEE);
  image<uint16_t> o16(4, 4, 0xEE);
  image<float> of(4, 4, -1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    int rows, cols, ksize;
    float sigma;
    bool null_src, null_dst;
  };
  // Each row breaks a single argument and leaves the others valid, so no refusal can hide behind
  // another. ksize 0 matters because 0 | 1 is 1: it has to be refused before the widening to odd.
  const std::vector<row> bad = {{4, 4, 0, 1, false, false},   {0, 4, 3, 1, false, false},  {4, 0, 3, 1, false, false},
                                {4, 4, 3, 1, true, false},    {4, 4, 3, 1, false, true},   {4, 4, -3, 1, false, false},
                                {4, 4, 3, nan, false, false}};
  for (const auto& b : bad) {
    SCOPED_TRACE(std::to_string(b.rows) + "x" + std::to_string(b.cols) + " ksize " + std::to_string(b.ksize));
    EXPECT_EQ(SxGaussFilter_u8(b.null_src ? nullptr : u8.data(), b.rows, b.cols, b.ksize, b.sigma, nullptr,
                               b.null_dst ? nullptr : o8.data()),
              -1);
    EXPECT_EQ(SxGaussFilter_u16(b.null_src ? nullptr : u16.data(), b.rows, b.cols, b.ksize, b.sigma, nullptr,
                                b.null_dst ? nullptr : o16.data()),
              -1);
    EXPECT_EQ(SxGaussFilter_f32(b.null_src ? nullptr : f.data(), b.rows, b.cols, b.ksize, b.sigma,
                                b.null_dst ? nullptr : of.data()),
              -1);
  }
  // The integer members hold at most 101 taps; the float one has no such limit.
  EXPECT_EQ(SxGaussFilter_u8(u8.data(), 4, 4, 102, 1.0f, nullptr, o8.data()), -1);
  EXPECT_EQ(SxGaussFilter_u16(u16.data(), 4, 4, 103, 1.0f, nullptr, o16.data()), -1);
  // These comparisons must stay ahead of the successful calls below, which overwrite the same
  // buffers.
  EXPECT_EQ(o8.px, std::vector<uint8_t>(16, 0xEE));
  EXPECT_EQ(o16.px, std::vector<uint16_t>(16, 0xEE));
  EXPECT_EQ(of.px, std::vector<float>(16, -1.0f));
  EXPECT_EQ(SxGaussFilter_u8(u8.data(), 4, 4, 101, 1.0f, nullptr, o8.data()), 0);
  // 100 is widened to 101, which is still within the limit, while 102 above becomes 103 and is
  // refused.
  EXPECT_EQ(SxGaussFilter_u8(u8.data(), 4, 4, 100, 1.0f, nullptr, o8.data()), 0);
  // The radius is 75 on a side of 4 pixels, so indexes are folded many times before they land
  // inside the image.
  EXPECT_EQ(SxGaussFilter_f32(f.data(), 4, 4, 151, 20.0f, of.data()), 0);
  EXPECT_TRUE(images_equal(of, ref_gauss_f32(f, kernel1d(151, 20.0))));
}

TEST_F(GaussFilterTest, EveryAllocationFailureCleansUp) {
  const auto u8 = primkit::make_noise<uint8_t>(2, 9, 11, 0, 255);
  const auto u16 = primkit::convert<uint16_t>(u8);
  const auto f = primkit::convert<float>(u8);
  image<uint8_t> o8(9, 11);
  image<uint16_t> o16(9, 11);
  image<float> of(9, 11);
  uint64_t n = 0;
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxGaussFilter_u8(u8.data(), 9, 11, 5, 1.0f, nullptr, o8.data()) == 0; },
      primkit::on_fault::must_fail, &n));
  // The exact count is pinned, so adding or removing an allocation in the filter means updating
  // this number and the list beside it.
  EXPECT_EQ(n, 4u);  // index table, padded row, row pointers, intermediate image
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxGaussFilter_u16(u16.data(), 9, 11, 5, 1.0f, nullptr, o16.data()) == 0; }));
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxGaussFilter_f32(f.data(), 9, 11, 5, 1.0f, of.data()) == 0; }, primkit::on_fault::must_fail, &n));
  EXPECT_EQ(n, 5u);  // and the taps
  // The upper bound is the allocation count checked just above; if that count changes, this loop
  // has to follow it.
  for (uint64_t nth = 1; nth <= 5; ++nth) {
    image<float> untouched(9, 11, -7.0f);
    // The fault is set after the output image has been built and cleared before the comparison
    // builds its vector, so only the filter call runs with it set.
    trusty::host::heap_fail_nth(nth);
    // Failed allocation is -2, distinct from the -1 of refused arguments, and the output must be
    // untouched whichever allocation failed.
    EXPECT_EQ(SxGaussFilter_f32(f.data(), 9, 11, 5, 1.0f, untouched.data()), -2);
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(untouched.px, std::vector<float>(99, -7.0f));
  }
}

class GaussOpenCv : public primkit::prim_test {};

// OpenCV keeps a fixed table for 9 taps too; ours has rows up to 7 taps and
// takes the default sigma beyond.
[[maybe_unused]] double cv_sigma(int n, double sigma) {
  // For n 11 the default is 0.3 * (5 - 1) + 0.8 = 2.0. Up to n 7 a sigma <= 0 is passed through,
  // so OpenCV picks its own fixed taps, which ours must equal.
  return sigma <= 0 && n > 7 ? 0.3 * ((n - 1) * 0.5 - 1) + 0.8 : sigma;
}

TEST_F(GaussOpenCv, TapsMatchGetGaussianKernel) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  // Only odd lengths are compared, since getGaussianKernel expects an odd size.
  for (int n : {1, 3, 5, 7, 9, 11, 15, 19, 31})
    for (double sigma : {-1.0, 0.0, 0.8, 1.0, 1.7, 3.0, 5.0}) {
      SCOPED_TRACE("n " + std::to_string(n) + " sigma " + std::to_string(sigma));
      const cv::Mat want = cv::getGaussianKernel(n, cv_sigma(n, sigma), CV_64F);
      const auto got = kernel1d(n, sigma);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(got[static_cast<size_t>(i)], want.at<double>(i), 1e-7) << i;
    }
#endif
}

TEST_F(GaussOpenCv, FiltersMatchSepFilter2D) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  using primkit::cv_bridge::from_mat;
  using primkit::cv_bridge::to_mat;
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(61, 37, 45, 0, 255),
                                        primkit::make_grating<uint8_t>(50, 44, 60, 8, 0, 255)};
  image<uint8_t> print;
  // The fingerprint is optional: when it cannot be loaded, the test still runs on the noise and
  // the grating.
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) inputs.push_back(primkit::crop(print, 120, 90, 64, 64));
  for (const auto& src : inputs)
    for (auto [ksize, sigma] : std::vector<std::pair<int, float>>{{3, -1.0f}, {5, 1.0f}, {9, 0.0f}, {19, 3.0f}, {15, 5.0f}}) {
      SCOPED_TRACE("ksize " + std::to_string(ksize) + " sigma " + std::to_string(sigma));
      const cv::Mat k = cv::getGaussianKernel(ksize | 1, cv_sigma(ksize | 1, sigma), CV_64F);
      const auto f = primkit::convert<float>(src);
      cv::Mat want;
      // OpenCV filters in double from the unrounded taps, so its result serves as the near-exact
      // value for all three members. The anchor of -1 centres the kernel, matching n / 2 in our
      // passes.
      cv::sepFilter2D(to_mat(primkit::convert<double>(src)), want, CV_64F, k, k, cv::Point(-1, -1), 0,
                      cv::BORDER_REFLECT_101);
      const image<double> ref = from_mat<double>(want);
      image<float> of(src.rows, src.cols);
      ASSERT_EQ(SxGaussFilter_f32(f.data(), src.rows, src.cols, ksize, sigma, of.data()), 0);
      // The tolerance is relative but never below 1e-5: a pixel of 200 may differ by 0.002, and
      // one near zero is not held to a vanishing bound.
      for (size_t i = 0; i < of.size(); ++i)
        ASSERT_LE(std::fabs(of.px[i] - ref.px[i]), 1e-5 * std::max(1.0, std::fabs(ref.px[i]))) << i;
      image<uint8_t> o8(src.rows, src.cols);
      ASSERT_EQ(SxGaussFilter_u8(src.data(), src.rows, src.cols, ksize, sigma, nullptr, o8.data()), 0);
      // Two grey levels are allowed because each integer pass truncates. The ksize 15, sigma 5
      // kernel takes a constant 255 down to 253, while the exact answer stays 255.
      EXPECT_TRUE(primkit::images_near(o8, ref, 2.0));
      // The 16-bit input holds the same 0 to 255 values, so the same tolerance of two levels
      // applies.
      const auto s16 = primkit::convert<uint16_t>(src);
      image<uint16_t> o16(src.rows, src.cols);
      ASSERT_EQ(SxGaussFilter_u16(s16.data(), src.rows, src.cols, ksize, sigma, nullptr, o16.data()), 0);
      EXPECT_TRUE(primkit::images_near(o16, ref, 2.0));
    }
#endif
}

}  // namespace

// Kernel convolutions: exact references with taps in eighths (every product
// and sum is exact in float, so the grouped-column truncation and the tail
// rounding can be checked to the bit), the worked examples, refusals,
// allocation faults, and OpenCV's filter2D where the build has it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;

// A kh x kw kernel of whole eighths in -3/8 .. 5/8 drawn from the seed.
struct kernel {
  // Taps are stored row by row, kh rows of kw, with eighths[i] == 8 * taps[i]. The library gets
  // taps and the references read eighths, so both vectors must stay in step.
  int kw, kh;
  std::vector<float> taps;
  std::vector<int> eighths;
};

// The same seed and size give the same kernel, so a failing combination can be rebuilt from its
// seed.
kernel make_kernel(uint64_t seed, int kw, int kh) {
  primkit::rng g(seed);
  kernel k{kw, kh, {}, {}};
  for (int i = 0; i < kw * kh; ++i) {
    const int e = static_cast<int>(g.uniform(-3, 5));
    k.eighths.push_back(e);
    // Dividing by 8 only changes the exponent, so the float tap equals e / 8 exactly. The
    // references depend on that to demand equality rather than a tolerance.
    k.taps.push_back(static_cast<float>(e) / 8.0f);
  }
  return k;
}

// 8 x the weighted sum of every window under the reflect rule, exactly. For
// even sizes the window reaches one further before the pixel than after.
template <typename S>
image<int64_t> eighth_sums(const image<S>& src, const kernel& k) {
  // The sums also stay exact on the float side: 49 taps of at most 5 eighths over 65535 give
  // 16056075, below 2^24. Larger taps, kernels or pixels could pass that limit and make the bit
  // comparisons fail for rounding reasons alone.
  image<int64_t> d(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      int64_t s = 0;
      for (int i = 0; i < k.kh; ++i)
        for (int j = 0; j < k.kw; ++j) {
          // Subtracting k.kh / 2 puts the window at offsets -1..1 for 3 rows and -2..1 for 4.
          // Indices outside the image go through border_index, so src.at is given a folded row and
          // column.
          const int sy = primkit::ref::border_index(y + i - k.kh / 2, src.rows, BORDER_MODE_REFLECT);
          const int sx = primkit::ref::border_index(x + j - k.kw / 2, src.cols, BORDER_MODE_REFLECT);
          // The kernel is not flipped: tap (0, 0) weighs the top left pixel of the window, which
          // makes this a correlation.
          s += static_cast<int64_t>(k.eighths[static_cast<size_t>(i * k.kw + j)]) * src.at(sy, sx);
        }
      d.at(y, x) = s;
    }
  return d;
}

// s / 8 truncated toward zero, or rounded half away from zero.
int64_t div8(int64_t s, bool round) {
  // Integer division drops the fraction on both sides of zero, so 15 gives 1 and -15 gives -1.
  if (!round) return s / 8;
  // Negative sums are negated first so that halves move away from zero: -12 gives -(16 / 8) = -2,
  // while (-12 + 4) / 8 would give -1.
  return s >= 0 ? (s + 4) / 8 : -((-s + 4) / 8);
}

// The float members: columns below the last whole group truncate, the rest
// round; then the clamp to 0..maxv.
template <typename T>
image<T> ref_float_member(const image<int64_t>& sums, int group, int64_t maxv) {
  image<T> d(sums.rows, sums.cols);
  // Integer division finds where the whole groups end. With 23 columns, groups of 8 end at 16 and
  // groups of 4 at 20; with 7 columns and groups of 8 the result is 0 and the whole row rounds.
  const int grouped = sums.cols / group * group;
  for (int y = 0; y < sums.rows; ++y)
    for (int x = 0; x < sums.cols; ++x) {
      const int64_t v = div8(sums.at(y, x), x >= grouped);
      // The clamp has to come before the cast, since 300 cast straight to uint8_t would wrap to 44
      // instead of stopping at 255.
      d.at(y, x) = static_cast<T>(std::clamp<int64_t>(v, 0, maxv));
    }
  return d;
}

// The Q16 members round in every column and keep negative results, so there is no group size and
// no clamp here. A tap of e eighths is e * 8192 in Q16, a whole number, so converting the taps
// loses nothing and s / 8 remains the exact sum.
image<int32_t> ref_q16(const image<int64_t>& sums) {
  image<int32_t> d(sums.rows, sums.cols);
  for (size_t i = 0; i < sums.size(); ++i) d.px[i] = static_cast<int32_t>(div8(sums.px[i], true));
  return d;
}

// Rows come first here, while the library calls take the width before the height and the shapes
// below are {kw, kh}.
struct dims {
  int rows, cols;
};

class ConvolveTest : public primkit::prim_test {};

// For each size and kernel shape the exact sums are computed once per input type, then each member
// is held to its own way of turning those sums into pixels.
TEST_F(ConvolveTest, EveryMemberMatchesItsColumnRule) {
  // The widths fall on both sides of the group sizes 4 and 8: 8 and 16 leave no tail, 9 and 17
  // leave one column, 7 and 23 leave a long tail, and 1 is all tail.
  const std::vector<dims> sizes = {{1, 1}, {3, 7}, {5, 8}, {4, 9}, {6, 16}, {9, 17}, {2, 23}};
  // Shapes with one even side test the off-centre window, and the larger ones reach past small
  // images on both sides, down to a 7 x 7 window on a single pixel.
  const std::vector<std::pair<int, int>> shapes = {{3, 3}, {5, 3}, {3, 1}, {1, 5}, {2, 3}, {3, 4}, {7, 7}, {9, 5}};
  uint64_t seed = 1;
  for (const auto& d : sizes)
    for (auto [kw, kh] : shapes) {
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " kernel " + std::to_string(kh) + "x" +
                   std::to_string(kw));
      // Each use of seed++ takes a fresh value, so the kernel and the three images are drawn from
      // different seeds in every combination.
      const kernel k = make_kernel(seed++, kw, kh);
      const auto u8 = primkit::make_noise<uint8_t>(seed++, d.rows, d.cols, 0, 255);
      const auto u16 = primkit::make_noise<uint16_t>(seed++, d.rows, d.cols, 0, 65535);
      const auto s32 = primkit::make_noise<int32_t>(seed++, d.rows, d.cols, -100000, 100000);
      const auto sums8 = eighth_sums(u8, k), sums16 = eighth_sums(u16, k), sums32 = eighth_sums(s32, k);

      image<uint8_t> o8(d.rows, d.cols);
      ASSERT_EQ(SxConvole(u8.data(), d.cols, d.rows, k.taps.data(), kw, kh, o8.data()), 0);
      EXPECT_TRUE(images_equal(o8, ref_float_member<uint8_t>(sums8, 8, 255)));
      // Limits of 255 and 1000 lie well inside the input range and bring the clamp into play,
      // while 65535 is the largest value the output type can hold.
      for (int maxv : {255, 1000, 65535}) {
        image<uint16_t> o16(d.rows, d.cols);
        // The 16-bit member groups its columns by 4, not 8, so at width 23 only columns 20 to 22
        // round, against 16 to 22 in the 8-bit one.
        ASSERT_EQ(SxKernelFilter_u16(u16.data(), d.cols, d.rows, k.taps.data(), kw, kh, o16.data(), maxv), 0);
        EXPECT_TRUE(images_equal(o16, ref_float_member<uint16_t>(sums16, 4, maxv))) << "maxValue " << maxv;
      }
      image<int32_t> q(d.rows, d.cols);
      ASSERT_EQ(SxConvolveQ16_u8(u8.data(), d.cols, d.rows, k.taps.data(), kw, kh, q.data()), 0);
      EXPECT_TRUE(images_equal(q, ref_q16(sums8)));
      ASSERT_EQ(SxConvolveQ16_s32(s32.data(), d.cols, d.rows, k.taps.data(), kw, kh, q.data()), 0);
      EXPECT_TRUE(images_equal(q, ref_q16(sums32)));

      // In place gives the same.
      image<uint8_t> in8 = u8;
      // Source and destination are the same buffer. If a result were written before its neighbours
      // had read the old pixel, the output would differ from o8.
      ASSERT_EQ(SxConvole(in8.data(), d.cols, d.rows, k.taps.data(), kw, kh, in8.data()), 0);
      EXPECT_TRUE(images_equal(in8, o8));
      image<int32_t> in32 = s32;
      ASSERT_EQ(SxConvolveQ16_s32(in32.data(), d.cols, d.rows, k.taps.data(), kw, kh, in32.data()), 0);
      EXPECT_TRUE(images_equal(in32, ref_q16(sums32)));
    }
}

// Three rows, the outer two zero and the middle one 5 4 5 | 5 4 5 ... read
// from the right edge: for widths of 3k every 3 x 3 window under reflection
// sums to 14 (the edge windows take v0 v0 v1 and v(c-2) v(c-1) v(c-1)).
image<uint8_t> windows_of_14(int cols) {
  image<uint8_t> im(3, cols, 0);
  const uint8_t pattern[3] = {5, 4, 5};
  // Counting from the right edge makes width 6 read 5 4 5 5 4 5, where any three neighbours add up
  // to 14. With three rows, each vertical window takes in the middle row exactly once, so all
  // output rows agree.
  for (int x = 0; x < cols; ++x) im.at(1, x) = pattern[(cols - 1 - x) % 3];
  return im;
}

TEST_F(ConvolveTest, NineWideMeanTruncatesGroupsAndRoundsTheTail) {
  const std::vector<float> ninth(9, 1.0f / 9.0f);
  // Only eighths is filled, because eighth_sums does not read taps. With every entry 1 it returns
  // the plain window sum instead of eight times it.
  const kernel ones{3, 3, {}, std::vector<int>(9, 1)};
  // The widths cover the three layouts for groups of 8: 9 is one group and a single tail column, 6
  // is tail only, and 24 is three groups with no tail.
  struct row {
    int cols;
    std::vector<uint8_t> want;  // every row
  };
  // 14 / 9 = 1.56: 1 where truncated, 2 where rounded.
  const std::vector<row> table = {
      {9, {1, 1, 1, 1, 1, 1, 1, 1, 2}},
      {6, {2, 2, 2, 2, 2, 2}},
      {24, std::vector<uint8_t>(24, 1)},
  };
  for (const auto& r : table) {
    SCOPED_TRACE("width " + std::to_string(r.cols));
    const auto src = windows_of_14(r.cols);
    // Checks the premise first: unless every window sums to 14, the expected values in the table
    // mean nothing.
    for (int64_t s : eighth_sums(src, ones).px) ASSERT_EQ(s, 14);
    image<uint8_t> out(3, r.cols);
    ASSERT_EQ(SxConvole(src.data(), r.cols, 3, ninth.data(), 3, 3, out.data()), 0);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::vector<uint8_t>(out.px.begin() + y * r.cols, out.px.begin() + (y + 1) * r.cols), r.want);
  }
}

TEST_F(ConvolveTest, IdentityNegativeSumsAndClamps) {
  // A single 1 in the centre returns the pixel itself. Eleven columns give a group of 8 and a tail
  // of 3, so truncation and rounding must both leave whole numbers alone.
  const std::vector<float> id = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  const auto u8 = primkit::make_noise<uint8_t>(3, 7, 11, 0, 255);
  image<uint8_t> o8(7, 11);
  ASSERT_EQ(SxConvole(u8.data(), 11, 7, id.data(), 3, 3, o8.data()), 0);
  EXPECT_TRUE(images_equal(o8, u8));
  image<int32_t> q(7, 11);
  ASSERT_EQ(SxConvolveQ16_u8(u8.data(), 11, 7, id.data(), 3, 3, q.data()), 0);
  EXPECT_TRUE(images_equal(q, primkit::convert<int32_t>(u8)));
  // Values run up to 300 so that some pass the limit of 255 and must come out as 255, while
  // smaller ones are unchanged.
  const auto u16 = primkit::make_noise<uint16_t>(4, 7, 11, 0, 300);
  image<uint16_t> o16(7, 11);
  ASSERT_EQ(SxKernelFilter_u16(u16.data(), 11, 7, id.data(), 3, 3, o16.data(), 255), 0);
  for (size_t i = 0; i < u16.size(); ++i) EXPECT_EQ(o16.px[i], std::min<uint16_t>(u16.px[i], 255));

  // A negative kernel: 0 in the float members, the negative value in Q16.
  const std::vector<float> neg = {0, 0, 0, 0, -1, 0, 0, 0, 0};
  ASSERT_EQ(SxConvole(u8.data(), 11, 7, neg.data(), 3, 3, o8.data()), 0);
  for (size_t i = 0; i < u8.size(); ++i) EXPECT_EQ(o8.px[i], 0);
  ASSERT_EQ(SxKernelFilter_u16(u16.data(), 11, 7, neg.data(), 3, 3, o16.data(), 65535), 0);
  for (size_t i = 0; i < u16.size(); ++i) EXPECT_EQ(o16.px[i], 0);
  ASSERT_EQ(SxConvolveQ16_u8(u8.data(), 11, 7, neg.data(), 3, 3, q.data()), 0);
  for (size_t i = 0; i < u8.size(); ++i) EXPECT_EQ(q.px[i], -static_cast<int32_t>(u8.px[i]));
}

TEST_F(ConvolveTest, Q16RoundingAndWideProducts) {
  // One non-zero tap at the centre of a 1 x 3 kernel.
  const auto q16_of = [](float tap, int32_t pixel) {
    // The image is one pixel, so the outer taps fold onto that same pixel, and being zero they add
    // nothing. A 1 x 1 kernel would be simpler but is refused.
    const std::vector<float> k = {0, tap, 0};
    int32_t out = 0;
    EXPECT_EQ(SxConvolveQ16_s32(&pixel, 1, 1, k.data(), 3, 1, &out), 0);
    return out;
  };
  // This is the last value below a half: 32767 + 32768 = 65535 is still short of 65536 and gives
  // 0, while one more gives 1.
  EXPECT_EQ(q16_of(32767.0f / 65536.0f, 1), 0);  // sum 32767
  EXPECT_EQ(q16_of(0.5f, 1), 1);                 // 32768
  EXPECT_EQ(q16_of(0.5f, -1), -1);               // -32768
  EXPECT_EQ(q16_of(0.5f, 3), 2);                 // 98304
  EXPECT_EQ(q16_of(0.0f, 12345), 0);
  // Taps convert toward zero: 0.3 * 65536 = 19660.8 -> 19660.
  EXPECT_EQ(q16_of(0.3f, 10), (19660 * 10 + 32768) / 65536);
  // Products beyond 32 bits stay exact; results beyond 32 bits saturate.
  EXPECT_EQ(q16_of(1000.0f, 100000), 100000000);
  // The tap is -65536000 in Q16 and the product about -6.55e12, far outside 32 bits, although the
  // final result fits easily.
  EXPECT_EQ(q16_of(-1000.0f, 100000), -100000000);
  // The tap itself still fits: 30000 * 65536 = 1966080000 is below 2^31. Only the result,
  // 3000000000, is too large and stops at the limit.
  EXPECT_EQ(q16_of(30000.0f, 100000), INT32_MAX);
  EXPECT_EQ(q16_of(30000.0f, -100000), INT32_MIN);
}

TEST_F(ConvolveTest, KernelLargerThanTheImageFolds) {
  // The window is 7 wide and 9 high over 3 columns and 2 rows. Row offsets reach -4, where one
  // reflection is not enough: from row 0, rows -1 to -4 fold to 0, 1, 1, 0.
  const kernel k = make_kernel(77, 7, 9);
  const auto u8 = primkit::make_noise<uint8_t>(78, 2, 3, 0, 255);
  image<int32_t> q(2, 3);
  ASSERT_EQ(SxConvolveQ16_u8(u8.data(), 3, 2, k.taps.data(), 7, 9, q.data()), 0);
  EXPECT_TRUE(images_equal(q, ref_q16(eighth_sums(u8, k))));
  image<uint8_t> o(2, 3);
  ASSERT_EQ(SxConvole(u8.data(), 3, 2, k.taps.data(), 7, 9, o.data()), 0);
  EXPECT_TRUE(images_equal(o, ref_float_member<uint8_t>(eighth_sums(u8, k), 8, 255)));
}

TEST_F(ConvolveTest, RefusedKernelsAndArguments) {
  // Sixteen taps cover the largest shape in the table, 4 x 4.
  const std::vector<float> k(16, 0.1f);
  const auto src = primkit::make_noise<uint8_t>(9, 4, 5, 0, 255);
  // 0xCD marks pixels that were never written, so a refused call can be shown to have left the
  // destination alone.
  image<uint8_t> dst(4, 5, 0xCD);
  struct row {
    int kw, kh, want;
  };
  // Both sizes even, or 1 x 1: refused. One even size is accepted.
  const std::vector<row> table = {{2, 2, -1}, {4, 4, -1}, {1, 1, -1}, {0, 0, -1}, {2, 3, 0}, {3, 2, 0},
                                  {1, 3, 0},  {0, 3, 0},  {3, 0, 0},  {-3, 3, -1}};
  for (const auto& r : table) {
    SCOPED_TRACE(std::to_string(r.kw) + " x " + std::to_string(r.kh));
    image<uint8_t> out(4, 5, 0xCD);
    image<uint16_t> out16(4, 5, 0xCD);
    image<int32_t> out32(4, 5, 0xCD);
    const auto s16 = primkit::convert<uint16_t>(src);
    const auto s32 = primkit::convert<int32_t>(src);
    EXPECT_EQ(SxConvole(src.data(), 5, 4, k.data(), r.kw, r.kh, out.data()), r.want);
    EXPECT_EQ(SxKernelFilter_u16(s16.data(), 5, 4, k.data(), r.kw, r.kh, out16.data(), 255), r.want);
    EXPECT_EQ(SxConvolveQ16_s32(s32.data(), 5, 4, k.data(), r.kw, r.kh, out32.data()), r.want);
    EXPECT_EQ(SxConvolveQ16_u8(src.data(), 5, 4, k.data(), r.kw, r.kh, out32.data()), r.want);
    if (r.want != 0) {
      EXPECT_EQ(out.px, std::vector<uint8_t>(20, 0xCD));
      EXPECT_EQ(out16.px, std::vector<uint16_t>(20, 0xCD));
    } else if (r.kw == 0 || r.kh == 0) {
      // The buffer started at 0xCD, so zeros prove that the call wrote its output rather than
      // returning early with success.
      EXPECT_EQ(out.px, std::vector<uint8_t>(20, 0));  // an empty window sums to 0
    }
  }
  EXPECT_EQ(SxConvole(src.data(), 5, 4, nullptr, 3, 3, dst.data()), -1);
  EXPECT_EQ(SxConvole(nullptr, 5, 4, k.data(), 3, 3, dst.data()), -1);
  EXPECT_EQ(SxConvole(src.data(), 5, 4, k.data(), 3, 3, nullptr), -1);
  EXPECT_EQ(SxConvole(src.data(), -5, 4, k.data(), 3, 3, dst.data()), -1);
  // k holds only 16 taps, so this call has to be turned down on its sizes alone, before any tap is
  // read.
  EXPECT_EQ(SxConvole(src.data(), 5, 4, k.data(), 3, 1 << 29, dst.data()), -1);
  EXPECT_EQ(dst.px, std::vector<uint8_t>(20, 0xCD));
  uint16_t d16[20] = {};
  const auto s16 = primkit::convert<uint16_t>(src);
  // The two limits tried are one below and one above the range of uint16_t.
  EXPECT_EQ(SxKernelFilter_u16(s16.data(), 5, 4, k.data(), 3, 3, d16, -1), -1);
  EXPECT_EQ(SxKernelFilter_u16(s16.data(), 5, 4, k.data(), 3, 3, d16, 65536), -1);
  // Q16 taps that are not numbers or do not fit 32 bits.
  int32_t d32[20] = {};
  std::vector<float> bad(9, 0.0f);
  bad[4] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(SxConvolveQ16_u8(src.data(), 5, 4, bad.data(), 3, 3, d32), -1);
  // 40000 * 65536 = 2621440000 is above INT32_MAX, so the tap has no 32-bit Q16 form. The call is
  // refused rather than saturating the tap, unlike an oversized result.
  bad[4] = 40000.0f;
  EXPECT_EQ(SxConvolveQ16_u8(src.data(), 5, 4, bad.data(), 3, 3, d32), -1);
  EXPECT_EQ(SxConvolveQ16_s32(nullptr, 5, 4, k.data(), 3, 3, d32), -1);
  EXPECT_EQ(SxConvolveQ16_s32(d32, 5, 4, nullptr, 3, 3, d32), -1);
  // An empty image writes nothing.
  EXPECT_EQ(SxConvole(src.data(), 0, 4, k.data(), 3, 3, dst.data()), 0);
}

TEST_F(ConvolveTest, EveryAllocationFailureCleansUp) {
  const kernel k = make_kernel(5, 3, 5);
  const auto u8 = primkit::make_noise<uint8_t>(6, 9, 10, 0, 255);
  const auto u16 = primkit::convert<uint16_t>(u8);
  image<uint8_t> o8(9, 10, 0x5A);
  image<uint16_t> o16(9, 10);
  image<int32_t> o32(9, 10);
  uint64_t n = 0;
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxConvole(u8.data(), 10, 9, k.taps.data(), 3, 5, o8.data()) == 0; }, primkit::on_fault::must_fail,
      &n));
  // One allocation is expected on this path. A change that adds a buffer must update this count.
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxKernelFilter_u16(u16.data(), 10, 9, k.taps.data(), 3, 5, o16.data(), 255) == 0; }));
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxConvolveQ16_u8(u8.data(), 10, 9, k.taps.data(), 3, 5, o32.data()) == 0; },
      primkit::on_fault::must_fail, &n));
  EXPECT_EQ(n, 2u);  // padded copy, Q16 taps
  // Fails each of the two allocations in turn. The -2 sets running out of memory apart from the -1
  // for refused arguments, and the intact 7s show that nothing is written until both buffers
  // exist.
  for (uint64_t nth : {1u, 2u}) {
    image<int32_t> untouched(9, 10, 7);
    trusty::host::heap_fail_nth(nth);
    EXPECT_EQ(SxConvolveQ16_u8(u8.data(), 10, 9, k.taps.data(), 3, 5, untouched.data()), -2);
    // Setting this back to 0 straight after the call keeps the fault from reaching the next pass
    // or later tests.
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(untouched.px, std::vector<int32_t>(90, 7));
  }
}

class ConvolveOpenCv : public primkit::prim_test {};

TEST_F(ConvolveOpenCv, WithinOneOfFilter2D) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  using primkit::cv_bridge::from_mat;
  using primkit::cv_bridge::to_mat;
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(31, 29, 37, 0, 255),
                                        primkit::make_rings<uint8_t>(40, 33, 20, 16, 8, 10, 240)};
  image<uint8_t> print;
  // The fingerprint is optional: if it does not load, the comparison still runs on the noise and
  // ring images.
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) inputs.push_back(primkit::crop(print, 100, 100, 56, 56));
  primkit::rng g(32);
  for (const auto& src : inputs)
    for (auto [kw, kh] : std::vector<std::pair<int, int>>{{3, 3}, {7, 7}, {5, 3}, {2, 3}}) {
      SCOPED_TRACE(std::to_string(kh) + "x" + std::to_string(kw));
      std::vector<float> taps;
      for (int i = 0; i < kw * kh; ++i) taps.push_back(static_cast<float>(g.unit() * 0.4 - 0.1));
      // This Mat points at the storage of taps without copying it, so taps must not grow or go
      // away while k is in use.
      cv::Mat k(kh, kw, CV_32F, taps.data());
      cv::Mat want8, want16, want32;
      // The 64-bit output keeps fractions and negative sums, so one result can serve three
      // members. The anchor (-1, -1) means the kernel centre, which for width 2 is column 1,
      // matching a window that reaches further before the pixel.
      cv::filter2D(to_mat(src), want8, CV_64F, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
      const auto s16 = primkit::convert<uint16_t>(src);
      image<uint8_t> o8(src.rows, src.cols);
      ASSERT_EQ(SxConvole(src.data(), src.cols, src.rows, taps.data(), kw, kh, o8.data()), 0);
      image<double> clamped = from_mat<double>(want8);
      for (auto& v : clamped.px) v = std::clamp(v, 0.0, 255.0);
      // Truncated columns can fall almost a whole unit below the exact value, so the tolerance has
      // to be 1 and not a half.
      EXPECT_TRUE(primkit::images_near(o8, clamped, 1.0));
      image<uint16_t> o16(src.rows, src.cols);
      ASSERT_EQ(SxKernelFilter_u16(s16.data(), src.cols, src.rows, taps.data(), kw, kh, o16.data(), 65535), 0);
      image<double> clamped16 = from_mat<double>(want8);
      // s16 holds the same pixel values as src, so want8 applies here too. Only the lower clamp is
      // needed, as these sums stay far below 65535.
      for (auto& v : clamped16.px) v = std::max(v, 0.0);
      EXPECT_TRUE(primkit::images_near(o16, clamped16, 1.0));
      image<int32_t> q(src.rows, src.cols);
      ASSERT_EQ(SxConvolveQ16_u8(src.data(), src.cols, src.rows, taps.data(), kw, kh, q.data()), 0);
      // Tap truncation costs at most 49 * 255 / 65536, about 0.19, and rounding at most 0.5, so
      // the full-precision taps are close enough for 8-bit input.
      EXPECT_TRUE(primkit::images_near(q, from_mat<double>(want8), 1.0));
      // Wide 32-bit inputs: OpenCV with the taps as Q16 holds them (each
      // truncated to 2^-16), so only the final rounding differs.
      const auto s32 = primkit::make_noise<int32_t>(33, src.rows, src.cols, -20000, 20000);
      std::vector<double> q16_taps;
      // At pixel values of 20000 the truncated taps could shift a sum by up to 49 * 20000 / 65536,
      // about 15, so comparing against the original taps would not hold within 1.
      for (float t : taps) q16_taps.push_back(static_cast<double>(static_cast<int32_t>(t * 65536.0f)) / 65536.0);
      cv::Mat kq(kh, kw, CV_64F, q16_taps.data());
      cv::filter2D(to_mat(primkit::convert<double>(s32)), want32, CV_64F, kq, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
      ASSERT_EQ(SxConvolveQ16_s32(s32.data(), src.cols, src.rows, taps.data(), kw, kh, q.data()), 0);
      EXPECT_TRUE(primkit::images_near(q, from_mat<double>(want32), 1.0));
    }
#endif
}

}  // namespace

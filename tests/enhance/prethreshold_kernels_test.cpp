// The pre-threshold kernels: the robust range stretch on inputs whose
// bounds were worked out by hand, the Q16 Gaussian taps against OpenCV and
// the blur against a brute-force reference, and the min-max smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SxImgEnhance.h"
#include "prethreshold_kit.h"

namespace {

using enh3::image;

// Runs synthetic maps through integer image kernels, checking the return code first and the pixels
// after it. The stretch is held to literals, the blur and the min-max step to slow loops written
// from their definitions. The blur reference takes its taps from SxGaussianTapsQ16, so a wrong tap
// escapes that comparison and has to be caught by the tap tests. Buffers are often prefilled with
// a marker value, which shows that a refused or failed call wrote nothing. The fixtures add no
// code to pre_test and just split the cases into suites.
class PreKernelStretchTest : public enh3::pre_test {};
class PreKernelBlurTest : public enh3::pre_test {};
class PreKernelMinMaxTest : public enh3::pre_test {};

// ---- SxHistRangeStretch_s32 ----

struct probe {
  // Position in the flattened map, so row x cols + column when the map has several rows.
  size_t index;
  int32_t want;
};

// Ramps and outliers whose bounds follow from the rules: the percentile
// bins, the member extremes and mean +- 3 deviations.
TEST_F(PreKernelStretchTest, BoundsOfRampsAndOutliers) {
  {
    // 0..999: percentile bounds 3 and 996 win over the deviation bounds.
    std::vector<int32_t> v(1000);
    for (int i = 0; i < 1000; ++i) v[static_cast<size_t>(i)] = i;
    const std::vector<uint8_t> mask(1000, 1);
    ASSERT_EQ(SxHistRangeStretch_s32(v.data(), mask.data(), 1, 1000), 0);
    // With bounds 3 and 996 the span is 993 and results round to nearest: value 4 gives 255 / 993
    // = 0.26 and so 0, value 5 gives 0.51 and so 1. At the top 994 gives 254.49 and 995 gives
    // 254.74, which fall on either side of the rounding step. The first entry names probe because
    // the list's element type is deduced from it.
    for (const auto& [i, want] : {probe{0, 0}, {4, 0}, {5, 1}, {10, 2}, {500, 128}, {990, 253}, {994, 254}, {995, 255}, {999, 255}})
      EXPECT_EQ(v[i], want) << "element " << i;
  }
  {
    // 100..389 and ten outliers at 100000: the lower bound is the smallest
    // member, the upper one the mean plus three deviations (21144).
    std::vector<int32_t> v(300);
    for (int i = 0; i < 290; ++i) v[static_cast<size_t>(i)] = 100 + i;
    for (int i = 290; i < 300; ++i) v[static_cast<size_t>(i)] = 100000;
    const std::vector<uint8_t> mask(300, 1);
    ASSERT_EQ(SxHistRangeStretch_s32(v.data(), mask.data(), 15, 20), 0);
    // The span is 21144 - 100 = 21044. Element 289 holds 389, and 289 x 255 / 21044 = 3.502 just
    // rounds up to 4, so a slightly larger upper bound would already change it. The outliers lie
    // above the bound and clamp to 255.
    for (const auto& [i, want] : {probe{0, 0}, {1, 0}, {145, 2}, {289, 4}, {290, 255}, {299, 255}})
      EXPECT_EQ(v[i], want) << "element " << i;
  }
}

// 20000 members over -60000..60000: 5 x count x range is 1.2e10, beyond 32
// bits; the 0.5 % bins still land at -59699 and 59699.
TEST_F(PreKernelStretchTest, WideMapsKeepTheirPercentiles) {
  constexpr int n = 20000;
  std::vector<int32_t> v(n);
  // The product reaches 120000 x 19999 = 2399880000, more than a signed 32-bit int holds, hence
  // the LL.
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = -60000 + static_cast<int32_t>(120000LL * i / (n - 1));
  const std::vector<uint8_t> mask(n, 1);
  ASSERT_EQ(SxHistRangeStretch_s32(v.data(), mask.data(), 100, 200), 0);
  // Element 99 is -59406, which is 293 above the lower bound: 293 x 255 / 119398 = 0.63 rounds to
  // 1. Element 10000 is 3 and gives 127.51, so 128. The two end elements lie outside the bounds
  // and clamp.
  for (const auto& [i, want] : {probe{0, 0}, {99, 1}, {10000, 128}, {19899, 254}, {19999, 255}}) EXPECT_EQ(v[i], want) << i;
}

TEST_F(PreKernelStretchTest, NonMembersAreStretchedAndClamped) {
  // 200 members 1000..1199 (mask 1) and non-members far outside and inside.
  std::vector<int32_t> v(220);
  std::vector<uint8_t> mask(220, 0);
  for (int i = 0; i < 200; ++i) {
    v[static_cast<size_t>(i)] = 1000 + i;
    // Members carry 255 here and 1 in the other cases; both values have to count as membership.
    mask[static_cast<size_t>(i)] = 255;
  }
  // The two int32 extremes are included because subtracting a bound from them in 32 bits could
  // overflow and put them at the wrong end. The minimum is spelled as a difference since
  // 2147483648 does not fit an int literal.
  const int32_t outside[20] = {-5000, 0, 999, 1000, 1100, 1199, 1200, 9999999, -2147483647 - 1, 2147483647,
                               1050, 1150, 1001, 1198, 500, 1500, 1099, 1101, 1, 2};
  std::memcpy(v.data() + 200, outside, sizeof outside);
  ASSERT_EQ(SxHistRangeStretch_s32(v.data(), mask.data(), 11, 20), 0);
  for (size_t i = 0; i < v.size(); ++i) {
    ASSERT_GE(v[i], 0);
    ASSERT_LE(v[i], 255);
  }
  // Entry k of outside sits at element 200 + k, so 207 is 9999999, 208 the int32 minimum and 209
  // the int32 maximum.
  EXPECT_EQ(v[200], 0);
  EXPECT_EQ(v[201], 0);
  EXPECT_EQ(v[207], 255);
  EXPECT_EQ(v[208], 0);
  EXPECT_EQ(v[209], 255);
  // Non-members inside the range map as the members of equal value do.
  EXPECT_EQ(v[210], v[50]);
  EXPECT_EQ(v[204], v[100]);
  EXPECT_EQ(v[217], v[101]);
}

TEST_F(PreKernelStretchTest, NoRangeFillsOnesAndGivesMinusFour) {
  // Fewer than 101 members: the deviation bounds collapse to 0.
  std::vector<int32_t> few(100);
  for (int i = 0; i < 100; ++i) few[static_cast<size_t>(i)] = 10 * i + 5;
  // The temporary mask lives until the end of the full expression, so its pointer stays valid
  // during the call.
  EXPECT_EQ(SxHistRangeStretch_s32(few.data(), std::vector<uint8_t>(100, 1).data(), 10, 10), -4);
  for (int32_t x : few) EXPECT_EQ(static_cast<uint32_t>(x), 0x01010101u);
  // Every member equal.
  std::vector<int32_t> same(400, 77);
  // If this value counted, the members would have a range and the call would not give -4. It is
  // still overwritten by the fill, as checked below.
  same[3] = 5000;  // a non-member
  std::vector<uint8_t> mask(400, 1);
  mask[3] = 0;
  EXPECT_EQ(SxHistRangeStretch_s32(same.data(), mask.data(), 20, 20), -4);
  EXPECT_EQ(static_cast<uint32_t>(same[3]), 0x01010101u);
  // No members at all.
  std::vector<int32_t> none(64, 9);
  EXPECT_EQ(SxHistRangeStretch_s32(none.data(), std::vector<uint8_t>(64, 0).data(), 8, 8), -4);
}

TEST_F(PreKernelStretchTest, RefusalsLeaveTheDataAlone) {
  std::vector<int32_t> v(16, 1234);
  const std::vector<uint8_t> mask(16, 1);
  EXPECT_EQ(SxHistRangeStretch_s32(nullptr, mask.data(), 4, 4), -1);
  EXPECT_EQ(SxHistRangeStretch_s32(v.data(), nullptr, 4, 4), -1);
  EXPECT_EQ(SxHistRangeStretch_s32(v.data(), mask.data(), 0, 4), -1);
  EXPECT_EQ(SxHistRangeStretch_s32(v.data(), mask.data(), 4, -1), -1);
  // One comparison after all the calls is enough, since a write by any of them would still show
  // here.
  EXPECT_EQ(v, std::vector<int32_t>(16, 1234));
}

// ---- SxGaussianTapsQ16 and SxGaussianBlurQ16 ----

TEST_F(PreKernelBlurTest, DefaultSigmaAndTapShape) {
  std::vector<int32_t> zero(5), explicit_(5);
  // A sigma of 0 asks for the default that belongs to the size.
  ASSERT_EQ(SxGaussianTapsQ16(0, 5, zero.data()), 0);
  // sigma <= 0 becomes 0.3 x ((5 - 1) / 2 - 1) + 0.8 = 1.1.
  ASSERT_EQ(SxGaussianTapsQ16(static_cast<int>(1.1 * 65536 + 0.5), 5, explicit_.data()), 0);
  // 1.1 has no exact Q16 form (72090 / 65536 is slightly more), so a truncated tap may differ by
  // one.
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(zero[i], explicit_[i], 1) << i;
  // The first number is sigma in Q16: 393216 is 6.0, 65536 is 1.0 and 262144 is 4.0. 65535 lies
  // just below 1.0, and 0 selects the default.
  for (const auto& [q16, size] : {std::pair{393216, 31}, {65536, 7}, {262144, 25}, {65535, 5}, {0, 5}}) {
    std::vector<int32_t> k(static_cast<size_t>(size));
    ASSERT_EQ(SxGaussianTapsQ16(q16, size, k.data()), 0);
    int64_t sum = 0;
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(k[static_cast<size_t>(i)], k[static_cast<size_t>(size - 1 - i)]);
      sum += k[static_cast<size_t>(i)];
    }
    // Truncated taps: the sum falls short of 65536 by less than one per tap.
    EXPECT_LE(sum, 65536);
    // The upper limit matters to the blur: with taps summing to at most 65536, a pass over 16-bit
    // samples reaches at most 65535 x 65536 = 4294901760, which still fits unsigned 32 bits.
    EXPECT_GT(sum, 65536 - size);
  }
  // The marker -7 shows that a refused size leaves the first tap alone. Even sizes, 0 and 101 are
  // refused.
  std::vector<int32_t> k(100, -7);
  EXPECT_EQ(SxGaussianTapsQ16(0, 4, k.data()), -1);
  EXPECT_EQ(SxGaussianTapsQ16(0, 101, k.data()), -1);
  EXPECT_EQ(SxGaussianTapsQ16(0, 0, k.data()), -1);
  EXPECT_EQ(k[0], -7);
}

TEST_F(PreKernelBlurTest, TapsAgainstOpenCv) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  for (const auto& [q16, size] : {std::pair{0, 5}, {393216, 31}, {65536, 7}, {262144, 25}, {65535, 5}}) {
    SCOPED_TRACE(testing::Message() << q16 << "/" << size);
    // The fallback of 1.1 is the default for size 5 only, the one size paired with 0 here. A 0
    // with size 7 would need 0.3 x 2 + 0.8 = 1.4.
    const double sigma = q16 > 0 ? static_cast<double>(static_cast<float>(q16) / 65536.0f) : 1.1;
    const cv::Mat g = cv::getGaussianKernel(size, sigma, CV_64F);
    std::vector<int32_t> k(static_cast<size_t>(size));
    ASSERT_EQ(SxGaussianTapsQ16(q16, size, k.data()), 0);
    for (int i = 0; i < size; ++i) {
      const double want = g.at<double>(i) * 65536.0;
      // Truncation puts a tap in the interval from want - 1 (excluded) to want. The 1e-6 absorbs
      // double rounding when want is almost a whole number.
      EXPECT_LE(k[static_cast<size_t>(i)], want + 1e-6) << i;
      EXPECT_GT(k[static_cast<size_t>(i)], want - 1.0) << i;
    }
  }
#endif
}

// The blur from its definition: row pass then column pass over reflect-101
// borders (folding again), each (sum of tap x sample) >> 16 in unsigned 32 bits.
image<uint16_t> blur_reference(const image<uint16_t>& src, int q16, int size) {
  std::vector<int32_t> k(static_cast<size_t>(size));
  // The result code is not looked at, so callers must pass a size the tap function accepts.
  SxGaussianTapsQ16(q16, size, k.data());
  const int h = size / 2;
  image<uint32_t> rows(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      uint32_t s = 0;
      // Mode 4 mirrors without repeating the edge sample: index -1 reads 1, and in a row of 3
      // index -4 folds to 4 and then to 0.
      for (int i = 0; i < size; ++i)
        s += static_cast<uint32_t>(k[static_cast<size_t>(i)]) * src.at(y, primkit::ref::border_index(x + i - h, src.cols, 4));
      // Each pass drops its fraction on its own. Keeping the low bits for the column pass, or
      // rounding once at the end, would no longer match bit for bit.
      rows.at(y, x) = s >> 16;
    }
  image<uint16_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      uint32_t s = 0;
      for (int i = 0; i < size; ++i)
        s += static_cast<uint32_t>(k[static_cast<size_t>(i)]) * rows.at(primkit::ref::border_index(y + i - h, src.rows, 4), x);
      out.at(y, x) = static_cast<uint16_t>(s >> 16);
    }
  return out;
}

TEST_F(PreKernelBlurTest, MatchesTheReferenceBitForBit) {
  struct use {
    int rows, cols, q16, size;
  };
  // The pipeline's blurs, and images shorter and narrower than the radius.
  for (const auto& [rows, cols, q16, size] : {use{40, 36, 393216, 31}, use{40, 36, 65536, 7}, use{28, 28, 262144, 25},
                                             use{12, 9, 65535, 5}, use{5, 300, 393216, 31}, use{1, 1, 65536, 7},
                                             use{3, 2, 262144, 25}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols << " size " << size);
    const auto src = primkit::make_noise<uint16_t>(rows * 31 + cols, rows, cols, 0, 65535);
    image<uint16_t> got(rows, cols);
    ASSERT_EQ(SxGaussianBlurQ16(src.data(), rows, cols, q16, size, got.data()), 0);
    EXPECT_TRUE(primkit::images_equal(got, blur_reference(src, q16, size)));
    // Source and destination are one buffer here, so samples still needed must not be overwritten
    // before they are read.
    auto inplace = src;
    ASSERT_EQ(SxGaussianBlurQ16(inplace.data(), rows, cols, q16, size, inplace.data()), 0);
    EXPECT_TRUE(primkit::images_equal(inplace, got));
  }
}

TEST_F(PreKernelBlurTest, ConstantImagesDropWhereTheTapsFallShort) {
  const image<uint16_t> flat(16, 16, 255 * 256);
  image<uint16_t> out(16, 16);
  ASSERT_EQ(SxGaussianBlurQ16(flat.data(), 16, 16, 65536, 7, out.data()), 0);
  for (uint16_t v : out.px) {
    EXPECT_LT(v, 255 * 256);
    // Seven truncated taps sum to at least 65530, so a pass takes at most 6 levels off 65280. Both
    // passes lose at most 12, within the margin of 16.
    EXPECT_GT(v, 255 * 256 - 16);
  }
}

TEST_F(PreKernelBlurTest, SizeOneCopiesAndOtherRefusals) {
  const auto src = primkit::make_noise<uint16_t>(3, 6, 7, 0, 999);
  image<uint16_t> out(6, 7, 1);
  // Size 1 is a special case: the code is nonzero, yet dst receives a copy of src. A caller cannot
  // take -2 to mean that dst is unwritten.
  EXPECT_EQ(SxGaussianBlurQ16(src.data(), 6, 7, 65536, 1, out.data()), -2);
  EXPECT_EQ(out, src);
  out = image<uint16_t>(6, 7, 1);
  for (const int size : {0, -3, 4, 101})
    EXPECT_EQ(SxGaussianBlurQ16(src.data(), 6, 7, 65536, size, out.data()), -1) << size;
  EXPECT_EQ(SxGaussianBlurQ16(src.data(), 6, 0, 65536, 5, out.data()), -1);
  EXPECT_EQ(SxGaussianBlurQ16(src.data(), 0, 7, 65536, 5, out.data()), -1);
  EXPECT_EQ(SxGaussianBlurQ16(nullptr, 6, 7, 65536, 5, out.data()), -1);
  EXPECT_EQ(out, image<uint16_t>(6, 7, 1));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    // The marker is restored on each attempt, so pixels from an earlier run cannot hide or fake a
    // write.
    out = image<uint16_t>(6, 7, 1);
    const int r = SxGaussianBlurQ16(src.data(), 6, 7, 65536, 5, out.data());
    if (r != 0) {
      EXPECT_EQ(r, -3);
      EXPECT_EQ(out, image<uint16_t>(6, 7, 1));
    }
    return r == 0;
  }));
}

// ---- SxMinMaxSmooth ----

image<uint16_t> minmax_reference(const image<uint16_t>& src, int radius) {
  image<uint16_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      // The start values are the reverse extremes; the window holds at least its centre pixel, so
      // both are replaced.
      uint32_t lo = 65535, hi = 0;
      // The window is cut off at the image edge, not mirrored as in the blur.
      for (int i = std::max(0, y - radius); i <= std::min(src.rows - 1, y + radius); ++i)
        for (int j = std::max(0, x - radius); j <= std::min(src.cols - 1, x + radius); ++j) {
          lo = std::min<uint32_t>(lo, src.at(i, j));
          hi = std::max<uint32_t>(hi, src.at(i, j));
        }
      // Adding d / 2 rounds to nearest. With lo 10 and hi 20, d is 11 and a pixel of 20 gives
      // (2560 + 5) / 11 = 233. A window without contrast gives 255.
      const uint32_t d = hi - lo + 1;
      out.at(y, x) = hi > lo ? static_cast<uint16_t>(((src.at(y, x) - lo) * 256 + d / 2) / d) : 255;
    }
  return out;
}

TEST_F(PreKernelMinMaxTest, MatchesTheReferenceFlatGives255) {
  // Radius 30 covers the whole 23 x 31 image from any pixel, so the clipping on all sides is
  // exercised.
  for (const int radius : {1, 4, 9, 30}) {
    SCOPED_TRACE(radius);
    const auto src = primkit::make_noise<uint16_t>(radius, 23, 31, 0, 255);
    image<uint16_t> got(23, 31);
    ASSERT_EQ(SxMinMaxSmooth(src.data(), 23, 31, radius, got.data()), 0);
    EXPECT_TRUE(primkit::images_equal(got, minmax_reference(src, radius)));
    // Input up to 255 keeps d at 256 or less, and the largest quotient is then (255 x 256 + 128) /
    // 256 = 255.
    for (uint16_t v : got.px) ASSERT_LE(v, 255);
    auto inplace = src;
    ASSERT_EQ(SxMinMaxSmooth(inplace.data(), 23, 31, radius, inplace.data()), 0);
    EXPECT_EQ(inplace, got);
  }
  image<uint16_t> flat(9, 9, 40), out(9, 9);
  ASSERT_EQ(SxMinMaxSmooth(flat.data(), 9, 9, 2, out.data()), 0);
  EXPECT_EQ(out, image<uint16_t>(9, 9, 255));
  // Radius 0 copies the image. The reference would see a flat one-pixel window and give 255, which
  // is why the loop above leaves this radius out.
  ASSERT_EQ(SxMinMaxSmooth(flat.data(), 9, 9, 0, out.data()), 0);
  EXPECT_EQ(out, flat);
}

// A window spanning 0..65535 has hi - lo + 1 = 65536, which a 16-bit
// divisor would turn into a division by zero.
TEST_F(PreKernelMinMaxTest, FullSixteenBitRangeWindows) {
  image<uint16_t> src(4, 4, 0);
  src.at(0, 0) = 65535;
  src.at(2, 2) = 30000;
  image<uint16_t> out(4, 4);
  // Radius 3 spans the whole 4 x 4 image from each pixel, so all windows share lo 0 and hi 65535.
  ASSERT_EQ(SxMinMaxSmooth(src.data(), 4, 4, 3, out.data()), 0);
  // (65535 x 256 + 32768) / 65536 is 256 after truncation, one more than 8-bit input can give.
  EXPECT_EQ(out.at(0, 0), 256);
  EXPECT_EQ(out.at(2, 2), (30000u * 256 + 32768) / 65536);
  EXPECT_EQ(out.at(3, 3), 0);
}

// -1 for its own scratch, -2 when the min-max filter fails; dst untouched.
TEST_F(PreKernelMinMaxTest, FailuresNeverWriteAll255) {
  const auto src = primkit::make_noise<uint16_t>(5, 10, 12, 0, 255);
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    // The marker is 7 because 255 is the valid answer for a flat window and could not be told from
    // a failure.
    image<uint16_t> out(10, 12, 7);
    const int r = SxMinMaxSmooth(src.data(), 10, 12, 2, out.data());
    // Successes are recorded too, as 0, so the checks below start at entry 1.
    codes.push_back(r);
    if (r != 0) {
      EXPECT_EQ(out, image<uint16_t>(10, 12, 7));
    }
    return r == 0;
  }));
  ASSERT_GE(codes.size(), 5u);
  EXPECT_EQ(codes[1], -1);
  EXPECT_EQ(codes[2], -1);
  // The last failure comes from the filter, so the function's own scratch is obtained before the
  // filter runs.
  EXPECT_EQ(codes.back(), -2);
  image<uint16_t> out(10, 12, 7);
  EXPECT_EQ(SxMinMaxSmooth(nullptr, 10, 12, 2, out.data()), -1);
  EXPECT_EQ(SxMinMaxSmooth(src.data(), 10, 0, 2, out.data()), -1);
}

}  // namespace

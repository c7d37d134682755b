// Box sums (zero border), the box mean family (reflect-101) and the mean
// image: brute force over sizes and windows in every pixel type, worked
// corner weights and roundings, refusals, allocation faults, and OpenCV
// where the build has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;
using primkit::images_near;

class BoxSumMeanTest : public primkit::prim_test {};
class BoxSumMeanOpenCv : public primkit::prim_test {};
class MeanImageTest : public primkit::prim_test {};

// ---- references ----

// Window sum in 64 bits under the border mode (constant: outside is 0).
template <typename T>
image<int64_t> ref_sums(const image<T>& src, int r, int mode) {
  const auto wide = primkit::convert<int64_t>(src);
  return primkit::ref::window<int64_t>(wide, r, r, mode, int64_t{0}, [](const std::vector<int64_t>& w) {
    int64_t s = 0;
    for (int64_t v : w) s += v;
    return s;
  });
}

// The family's stored value of a window sum s over area A, by the table of
// outputs: raw sums keep the low bits, s32 divides truncating, u8 and u16
// round halves up.
template <typename T>
T ref_store(int64_t s, int64_t area, bool normalise) {
  const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
  if constexpr (std::is_same_v<T, int32_t>) {
    return normalise ? static_cast<int32_t>(wrapped / area) : wrapped;
  } else {
    const int64_t v = normalise ? (wrapped + (area - 1) / 2) / area : wrapped;
    return static_cast<T>(static_cast<uint64_t>(v));
  }
}

template <typename T>
image<T> ref_box_mean(const image<T>& src, int win, bool normalise) {
  const int r = win >> 1, n = 2 * r + 1;
  const auto sums = ref_sums(src, r, BORDER_MODE_REFLECT101);
  image<T> out(src.rows, src.cols);
  for (size_t i = 0; i < out.size(); ++i) out.px[i] = ref_store<T>(sums.px[i], int64_t{n} * n, normalise);
  return out;
}

template <typename T>
using mean_fn = int (*)(const T*, int, int, int, T*, int);

struct dims {
  int rows, cols;
};

// ---- the box mean family ----

// Every window a small image allows; on larger ones a spread up to the
// largest allowed (one below the smaller side).
std::vector<int> windows_below(int side) {
  std::vector<int> wins;
  if (side <= 14) {
    for (int w = 1; w < side; ++w) wins.push_back(w);
  } else {
    wins = {1, 2, 3, 8, 17, side - 1};
  }
  return wins;
}

template <typename T>
void check_family(mean_fn<T> fn, double lo, double hi, uint64_t seed) {
  for (const dims d : {dims{2, 2}, dims{2, 9}, dims{8, 3}, dims{6, 6}, dims{13, 21}, dims{40, 33}})
    for (int win : windows_below(std::min(d.rows, d.cols)))
      for (int normalise : {0, 1}) {
        SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " win " + std::to_string(win) +
                     " normalise " + std::to_string(normalise));
        const auto src = primkit::make_noise<T>(seed++, d.rows, d.cols, lo, hi);
        const auto want = ref_box_mean(src, win, normalise != 0);
        image<T> out(d.rows, d.cols);
        ASSERT_EQ(fn(src.data(), d.rows, d.cols, win, out.data(), normalise), 0);
        EXPECT_TRUE(images_equal(out, want));
        image<T> in_place = src;
        ASSERT_EQ(fn(in_place.data(), d.rows, d.cols, win, in_place.data(), normalise), 0);
        EXPECT_TRUE(images_equal(in_place, want));
      }
}

TEST_F(BoxSumMeanTest, IntegerMembersMatchTheDefinition) {
  check_family<uint8_t>(SxBoxMean_u8, 0, 255, 10);
  check_family<uint16_t>(SxBoxMean_u16, 0, 65535, 20);
  check_family<int32_t>(SxBoxMean2_s32, -100000, 100000, 30);  // negative sums truncate toward zero
  // Sums beyond 32 bits wrap in the raw output and in the mean.
  check_family<int32_t>(SxBoxMean2_s32, INT32_MIN, INT32_MAX, 40);
}

TEST_F(BoxSumMeanTest, FloatMemberSumsInItsOrder) {
  // Whole numbers keep every running sum exact, so the result is the exact
  // window sum and the mean s / (float)A, whatever the order.
  for (const dims d : {dims{3, 3}, dims{7, 12}, dims{31, 26}})
    for (int win : {1, 2, 3, 5, 6}) {
      if (win >= d.rows || win >= d.cols) continue;
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " win " + std::to_string(win));
      const auto ints =
          primkit::make_noise<int32_t>(static_cast<uint64_t>(win * 100 + d.rows), d.rows, d.cols, -999, 999);
      const auto src = primkit::convert<float>(ints);
      const int n = win | 1;
      const auto sums = ref_sums(ints, win >> 1, BORDER_MODE_REFLECT101);
      image<float> raw(d.rows, d.cols), mean(d.rows, d.cols), want_raw(d.rows, d.cols), want_mean(d.rows, d.cols);
      for (size_t i = 0; i < sums.size(); ++i) {
        want_raw.px[i] = static_cast<float>(sums.px[i]);
        want_mean.px[i] = static_cast<float>(sums.px[i]) / static_cast<float>(n * n);
      }
      ASSERT_EQ(SxBoxMean_f32(src.data(), d.rows, d.cols, win, raw.data(), 0), 0);
      ASSERT_EQ(SxBoxMean_f32(src.data(), d.rows, d.cols, win, mean.data(), 1), 0);
      EXPECT_TRUE(images_equal(raw, want_raw));
      EXPECT_TRUE(images_equal(mean, want_mean));
    }
  // Fractions: the float running sums stay within rounding of the exact mean.
  const auto frac = primkit::make_noise<float>(5, 29, 37, 0, 1);
  image<float> out(29, 37);
  ASSERT_EQ(SxBoxMean_f32(frac.data(), 29, 37, 9, out.data(), 1), 0);
  const auto want = primkit::ref::window<double>(primkit::convert<double>(frac), 4, 4, BORDER_MODE_REFLECT101, 0.0,
                                                 [](const std::vector<double>& w) {
                                                   double s = 0;
                                                   for (double v : w) s += v;
                                                   return s / 81.0;
                                                 });
  EXPECT_TRUE(images_near(out, want, 1e-5));
}

// The float member's additions step by step: rows R[k] through the
// reflect-101 index, S(y, x) = S(y, x - 1) + (R[x + 2r] - R[x - 1]), column
// sums over the first 2r window rows, then b + C and C + (b - t).
image<float> ref_f32_steps(const image<float>& src, int win) {
  const int r = win >> 1, rows = src.rows, cols = src.cols;
  const auto bi = [](int p, int len) { return primkit::ref::border_index(p, len, BORDER_MODE_REFLECT101); };
  image<float> S(rows, cols), out(rows, cols);
  for (int y = 0; y < rows; ++y) {
    std::vector<float> R;
    for (int k = 0; k < cols + 2 * r; ++k) R.push_back(src.at(y, bi(k - r, cols)));
    float sum = R[0];
    for (int k = 1; k <= 2 * r; ++k) sum += R[static_cast<size_t>(k)];
    S.at(y, 0) = sum;
    for (int x = 1; x < cols; ++x)
      S.at(y, x) = S.at(y, x - 1) + (R[static_cast<size_t>(x + 2 * r)] - R[static_cast<size_t>(x - 1)]);
  }
  for (int x = 0; x < cols; ++x) {
    float C = 0.0f;
    for (int k = 0; k < 2 * r; ++k) C += S.at(bi(k - r, rows), x);
    for (int y = 0; y < rows; ++y) {
      const float b = S.at(bi(y + r, rows), x), t = S.at(bi(y - r, rows), x);
      out.at(y, x) = b + C;
      C = C + (b - t);
    }
  }
  return out;
}

TEST_F(BoxSumMeanTest, FloatMemberKeepsItsAdditionOrder) {
  // Magnitudes from 1e-3 to 1e7 in one image: most window sums round, and
  // any other grouping of the additions shows in the last bits.
  image<float> src(19, 23);
  primkit::rng g(44);
  for (auto& v : src.px) v = static_cast<float>((g.unit() - 0.5) * std::pow(10.0, g.uniform(-3, 7)));
  for (int win : {2, 3, 7}) {
    SCOPED_TRACE("win " + std::to_string(win));
    image<float> raw(19, 23);
    ASSERT_EQ(SxBoxMean_f32(src.data(), 19, 23, win, raw.data(), 0), 0);
    EXPECT_TRUE(images_equal(raw, ref_f32_steps(src, win)));
  }
}

TEST_F(BoxSumMeanTest, CornerWeightsAndRounding) {
  // With win 3 the corner window covers rows 1, 0, 1 and columns 1, 0, 1:
  // (1, 1) four times, (0, 1) and (1, 0) twice, (0, 0) once.
  image<int32_t> digits(4, 5, 0);
  digits.at(0, 0) = 1;
  digits.at(0, 1) = 10;
  digits.at(1, 0) = 100;
  digits.at(1, 1) = 1000;
  image<int32_t> sums(4, 5);
  ASSERT_EQ(SxBoxMean2_s32(digits.data(), 4, 5, 3, sums.data(), 0), 0);
  EXPECT_EQ(sums.at(0, 0), 1 + 2 * 10 + 2 * 100 + 4 * 1000);

  // u8 rounds halves up (a sum of 4 over 9 gives 0, 5 gives 1); s32
  // truncates toward zero (8 and -8 over 9 both give 0).
  struct row {
    int32_t sum;
    uint8_t u8;
    int32_t s32;
  };
  for (const row r : {row{4, 0, 0}, row{5, 1, 0}, row{8, 1, 0}, row{13, 1, 1}, row{14, 2, 1}}) {
    SCOPED_TRACE("sum " + std::to_string(r.sum));
    // The centre of a 4 x 4 image with win 3 sees rows and columns 1..3
    // once each; a lone value at (2, 2) is the whole window sum.
    image<uint8_t> one(4, 4, 0);
    one.at(2, 2) = static_cast<uint8_t>(r.sum);
    image<uint8_t> o8(4, 4);
    ASSERT_EQ(SxBoxMean_u8(one.data(), 4, 4, 3, o8.data(), 1), 0);
    EXPECT_EQ(o8.at(2, 2), r.u8);
    image<int32_t> s(4, 4, 0), o32(4, 4);
    s.at(2, 2) = r.sum;
    ASSERT_EQ(SxBoxMean2_s32(s.data(), 4, 4, 3, o32.data(), 1), 0);
    EXPECT_EQ(o32.at(2, 2), r.s32);
    s.at(2, 2) = -r.sum;
    ASSERT_EQ(SxBoxMean2_s32(s.data(), 4, 4, 3, o32.data(), 1), 0);
    EXPECT_EQ(o32.at(2, 2), -r.s32);
  }
  // Raw sums of the small types keep their low bits: nine 255s sum to 2295.
  const image<uint8_t> white(5, 5, 255);
  image<uint8_t> low(5, 5);
  ASSERT_EQ(SxBoxMean_u8(white.data(), 5, 5, 3, low.data(), 0), 0);
  EXPECT_EQ(low.at(2, 2), 2295 % 256);
  // A constant image keeps its value everywhere, borders included.
  for (int v : {0, 1, 128, 255}) {
    const image<uint8_t> flat(9, 11, static_cast<uint8_t>(v));
    image<uint8_t> out(9, 11);
    ASSERT_EQ(SxBoxMean_u8(flat.data(), 9, 11, 7, out.data(), 1), 0);
    EXPECT_TRUE(images_equal(out, flat));
  }
}

TEST_F(BoxSumMeanTest, EvenWindowsWidenAndWinOneCopies) {
  const auto src = primkit::make_noise<uint8_t>(6, 12, 14, 0, 255);
  image<uint8_t> w4(12, 14), w5(12, 14);
  ASSERT_EQ(SxBoxMean_u8(src.data(), 12, 14, 4, w4.data(), 1), 0);
  ASSERT_EQ(SxBoxMean_u8(src.data(), 12, 14, 5, w5.data(), 1), 0);
  EXPECT_TRUE(images_equal(w4, w5));
  const auto f = primkit::make_noise<float>(7, 12, 14, -1, 1);
  image<float> f4(12, 14), f5(12, 14);
  ASSERT_EQ(SxBoxMean_f32(f.data(), 12, 14, 4, f4.data(), 1), 0);
  ASSERT_EQ(SxBoxMean_f32(f.data(), 12, 14, 5, f5.data(), 1), 0);
  EXPECT_TRUE(images_equal(f4, f5));

  // win 1 copies for every member, in place too, without allocating.
  primkit::heap_watch heap;
  image<uint8_t> c8 = src;
  ASSERT_EQ(SxBoxMean_u8(c8.data(), 12, 14, 1, c8.data(), 1), 0);
  EXPECT_TRUE(images_equal(c8, src));
  const auto s16 = primkit::convert<uint16_t>(src);
  image<uint16_t> c16(12, 14);
  ASSERT_EQ(SxBoxMean_u16(s16.data(), 12, 14, 1, c16.data(), 0), 0);
  EXPECT_TRUE(images_equal(c16, s16));
  image<float> cf = f;
  ASSERT_EQ(SxBoxMean_f32(cf.data(), 12, 14, 1, cf.data(), 1), 0);
  EXPECT_TRUE(images_equal(cf, f));
  const auto s32 = primkit::convert<int32_t>(src);
  image<int32_t> c32(12, 14);
  ASSERT_EQ(SxBoxMean2_s32(s32.data(), 12, 14, 1, c32.data(), 1), 0);
  EXPECT_TRUE(images_equal(c32, s32));
  EXPECT_EQ(heap.allocations(), 0u);
}

TEST_F(BoxSumMeanTest, FamilyRefusalsAndAllocationFaults) {
  const auto src = primkit::make_noise<uint8_t>(8, 4, 4, 0, 255);
  const image<uint8_t> untouched(4, 4, 77);
  image<uint8_t> out = untouched;
  primkit::heap_watch heap;
  // win must be below both sides: 3 on 3 x 3 is refused, on 4 x 4 accepted.
  const image<uint8_t> small(3, 3, 9);
  EXPECT_EQ(SxBoxMean_u8(small.data(), 3, 3, 3, out.data(), 1), -1);
  struct bad {
    int rows, cols, win;
  };
  for (const bad b :
       {bad{4, 4, 4}, bad{4, 4, 5}, bad{4, 4, 0}, bad{4, 4, -3}, bad{0, 4, 1}, bad{4, -1, 1}, bad{1, 4, 1}}) {
    SCOPED_TRACE(std::to_string(b.rows) + "x" + std::to_string(b.cols) + " win " + std::to_string(b.win));
    EXPECT_EQ(SxBoxMean_u8(src.data(), b.rows, b.cols, b.win, out.data(), 1), -1);
  }
  EXPECT_EQ(SxBoxMean_u8(nullptr, 4, 4, 3, out.data(), 1), -1);
  EXPECT_EQ(SxBoxMean_u8(src.data(), 4, 4, 3, nullptr, 1), -1);
  EXPECT_EQ(SxBoxMean_f32(nullptr, 4, 4, 3, nullptr, 1), -1);
  EXPECT_EQ(SxBoxMean_u16(nullptr, 4, 4, 3, nullptr, 1), -1);
  EXPECT_EQ(SxBoxMean2_s32(nullptr, 4, 4, 3, nullptr, 1), -1);
  EXPECT_EQ(heap.allocations(), 0u);
  EXPECT_TRUE(images_equal(out, untouched));
  ASSERT_EQ(SxBoxMean_u8(src.data(), 4, 4, 3, out.data(), 1), 0);
  EXPECT_TRUE(images_equal(out, ref_box_mean(src, 3, true)));

  const auto big = primkit::make_noise<uint16_t>(9, 17, 15, 0, 65535);
  const image<uint16_t> keep(17, 15, 1234);
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    image<uint16_t> o = keep;
    const int rc = SxBoxMean_u16(big.data(), 17, 15, 5, o.data(), 1);
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_TRUE(images_equal(o, keep));
    }
    return rc == 0;
  }));
}

// ---- box sums ----

TEST_F(BoxSumMeanTest, BoxSumZeroBorderAgainstTheDefinition) {
  // Windows inside the image, at its size and far beyond it.
  for (const dims d : {dims{1, 1}, dims{1, 7}, dims{6, 1}, dims{2, 3}, dims{9, 14}, dims{25, 19}})
    for (int win : {0, 1, 2, 3, 4, 7, 2 * d.rows + 3, 3 * d.cols}) {
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " win " + std::to_string(win));
      const auto src =
          primkit::make_noise<int32_t>(static_cast<uint64_t>(win * 31 + d.cols), d.rows, d.cols, -70000, 70000);
      const auto sums = ref_sums(src, win >> 1, BORDER_MODE_CONSTANT);
      image<int32_t> want(d.rows, d.cols);
      for (size_t i = 0; i < sums.size(); ++i) want.px[i] = static_cast<int32_t>(sums.px[i]);
      image<int32_t> out(d.rows, d.cols);
      ASSERT_EQ(SxBoxSum_s32(src.data(), d.rows, d.cols, win, out.data()), 0);
      EXPECT_TRUE(images_equal(out, want));
      image<int32_t> in_place = src;
      ASSERT_EQ(SxBoxSum_s32(in_place.data(), d.rows, d.cols, win, in_place.data()), 0);
      EXPECT_TRUE(images_equal(in_place, want));
    }
}

TEST_F(BoxSumMeanTest, BoxSumCountsAndWraps) {
  // A constant 1 with win 3: 4 at the corners, 6 on the edges, 9 inside.
  const image<int32_t> ones(4, 5, 1);
  image<int32_t> out(4, 5);
  ASSERT_EQ(SxBoxSum_s32(ones.data(), 4, 5, 3, out.data()), 0);
  const image<int32_t> want(4, 5, std::vector<int32_t>{4, 6, 6, 6, 4, 6, 9, 9, 9, 6, 6, 9, 9, 9, 6, 4, 6, 6, 6, 4});
  EXPECT_TRUE(images_equal(out, want));
  // Sums beyond 32 bits wrap modulo 2^32 (without undefined overflow).
  const image<int32_t> big(3, 3, INT32_MAX);
  ASSERT_EQ(SxBoxSum_s32(big.data(), 3, 3, 3, out.data()), 0);
  EXPECT_EQ(out.px[4], static_cast<int32_t>(static_cast<uint32_t>(9ull * INT32_MAX)));
  EXPECT_EQ(out.px[0], static_cast<int32_t>(static_cast<uint32_t>(4ull * INT32_MAX)));
}

TEST_F(BoxSumMeanTest, BoxSumRefusalsAndAllocationFaults) {
  const auto src = primkit::make_noise<int32_t>(3, 6, 5, -9, 9);
  const image<int32_t> keep(6, 5, -4);
  image<int32_t> out = keep;
  EXPECT_EQ(SxBoxSum_s32(nullptr, 6, 5, 3, out.data()), -1);
  EXPECT_EQ(SxBoxSum_s32(src.data(), 6, 5, 3, nullptr), -1);
  EXPECT_EQ(SxBoxSum_s32(src.data(), -6, 5, 3, out.data()), -1);
  EXPECT_EQ(SxBoxSum_s32(src.data(), 6, 5, -1, out.data()), -1);
  EXPECT_EQ(SxBoxSum_s32(src.data(), 6, 5, INT32_MAX, out.data()), -1);  // a padded row beyond 32 bits
  EXPECT_EQ(SxBoxSum_s32(src.data(), 0, 5, 3, out.data()), 0);
  EXPECT_TRUE(images_equal(out, keep));
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    image<int32_t> o = keep;
    const int rc = SxBoxSum_s32(src.data(), 6, 5, 3, o.data());
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_TRUE(images_equal(o, keep));
    }
    return rc == 0;
  }));
}

// ---- the mean image ----

// The mean filter's result by definition: the reflect-101 window sum times
// 1/n^2 in single precision, truncated.
image<uint8_t> ref_mean_image(const image<uint8_t>& src, int r) {
  const int n = 2 * r + 1;
  const float inv = 1.0f / static_cast<float>(n * n);
  const auto sums = ref_sums(src, r, BORDER_MODE_REFLECT101);
  image<uint8_t> out(src.rows, src.cols);
  for (size_t i = 0; i < out.size(); ++i)
    out.px[i] = static_cast<uint8_t>(std::min(255, static_cast<int>(static_cast<float>(sums.px[i]) * inv)));
  return out;
}

TEST_F(MeanImageTest, IsolatedPeakFlatImagesAndCopies) {
  // 255 / 9 = 28.33: 28 at the peak and its eight neighbours, 0 elsewhere.
  auto peak = primkit::make_points<uint8_t>(7, 8, 0, 255, {{3, 4}});
  image<uint8_t> out(7, 8, 99);
  ASSERT_EQ(SxMeanImage(peak.data(), 7, 8, 1, out.data()), 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(out.at(y, x), (std::abs(y - 3) <= 1 && std::abs(x - 4) <= 1) ? 28 : 0) << y << "," << x;
  // A flat image stays flat (9 v * (1/9) truncates to v).
  for (int v = 0; v < 256; ++v) {
    const image<uint8_t> flat(4, 6, static_cast<uint8_t>(v));
    image<uint8_t> f(4, 6);
    ASSERT_EQ(SxMeanImage(flat.data(), 4, 6, 1, f.data()), 0);
    ASSERT_TRUE(images_equal(f, flat)) << v;
  }
  // Radius 0 copies; a single column works with radius 0 and, folded, with 1.
  const auto noise = primkit::make_noise<uint8_t>(4, 9, 1, 0, 255);
  image<uint8_t> col(9, 1);
  ASSERT_EQ(SxMeanImage(noise.data(), 9, 1, 0, col.data()), 0);
  EXPECT_TRUE(images_equal(col, noise));
  ASSERT_EQ(SxMeanImage(noise.data(), 9, 1, 1, col.data()), 0);
  EXPECT_TRUE(images_equal(col, ref_mean_image(noise, 1)));
}

TEST_F(MeanImageTest, SameAsTheMeanFilterWithRowsFirst) {
  // Non-square images and sizes whose padded area passes 16 bits.
  for (const dims d : {dims{5, 17}, dims{17, 5}, dims{300, 260}})
    for (int r : {1, 2, 4}) {
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " r " + std::to_string(r));
      const auto src = primkit::make_noise<uint8_t>(static_cast<uint64_t>(d.rows + r), d.rows, d.cols, 0, 255);
      const auto want = ref_mean_image(src, r);
      image<uint8_t> out(d.rows, d.cols), filt(d.rows, d.cols);
      ASSERT_EQ(SxMeanImage(src.data(), d.rows, d.cols, r, out.data()), 0);
      EXPECT_TRUE(images_equal(out, want));
      ASSERT_EQ(SxMeanFilter_u8(src.data(), d.cols, d.rows, static_cast<uint16_t>(r), filt.data()), 0);
      EXPECT_TRUE(images_equal(filt, want));
      image<uint8_t> in_place = src;
      ASSERT_EQ(SxMeanImage(in_place.data(), d.rows, d.cols, r, in_place.data()), 0);
      EXPECT_TRUE(images_equal(in_place, want));
    }
  // Radii at or beyond the image fold again instead of reading outside.
  const auto tiny = primkit::make_noise<uint8_t>(77, 3, 4, 0, 255);
  image<uint8_t> out(3, 4);
  ASSERT_EQ(SxMeanImage(tiny.data(), 3, 4, 5, out.data()), 0);
  EXPECT_TRUE(images_equal(out, ref_mean_image(tiny, 5)));
}

TEST_F(MeanImageTest, RefusalsEmptyImagesAndMemory) {
  const auto src = primkit::make_noise<uint8_t>(8, 6, 7, 0, 255);
  const image<uint8_t> keep(6, 7, 5);
  image<uint8_t> out = keep;
  EXPECT_EQ(SxMeanImage(nullptr, 6, 7, 1, out.data()), -1);
  EXPECT_EQ(SxMeanImage(src.data(), 6, 7, 1, nullptr), -1);
  EXPECT_EQ(SxMeanImage(src.data(), 0, 7, 1, out.data()), 0);
  EXPECT_EQ(SxMeanImage(src.data(), -3, 7, 1, out.data()), 0);
  EXPECT_EQ(SxMeanImage(src.data(), 6, -7, 1, out.data()), -1);
  EXPECT_TRUE(images_equal(out, keep));
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    image<uint8_t> o = keep;
    const int rc = SxMeanImage(src.data(), 6, 7, 1, o.data());
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_TRUE(images_equal(o, keep));
    }
    return rc == 0;
  }));
}

// ---- OpenCV ----

TEST_F(BoxSumMeanOpenCv, MeansMatchBlurAndSumsMatchBoxFilter) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  using primkit::cv_bridge::from_mat;
  using primkit::cv_bridge::to_mat;
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(21, 27, 31, 0, 255),
                                        primkit::make_grating<uint8_t>(40, 44, 25, 8, 10, 240)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) inputs.push_back(primkit::crop(print, 140, 120, 56, 48));
  for (const auto& src : inputs)
    for (int win : {3, 5, 7, 11, 13}) {
      SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " win " + std::to_string(win));
      cv::Mat want;
      cv::blur(to_mat(src), want, cv::Size(win, win), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
      image<uint8_t> got(src.rows, src.cols);
      ASSERT_EQ(SxBoxMean_u8(src.data(), src.rows, src.cols, win, got.data(), 1), 0);
      EXPECT_TRUE(images_equal(got, from_mat<uint8_t>(want)));  // bit-exact: odd areas have no ties
      const auto s16 = primkit::convert<uint16_t>(src);
      cv::blur(to_mat(s16), want, cv::Size(win, win), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
      image<uint16_t> g16(src.rows, src.cols);
      ASSERT_EQ(SxBoxMean_u16(s16.data(), src.rows, src.cols, win, g16.data(), 1), 0);
      EXPECT_TRUE(images_near(g16, from_mat<uint16_t>(want), 1.0));
    }
  for (int win : {1, 3, 4, 9, 41}) {
    SCOPED_TRACE("sum win " + std::to_string(win));
    const auto src = primkit::make_noise<int32_t>(static_cast<uint64_t>(win), 23, 29, -50000, 50000);
    const int n = win | 1;
    cv::Mat want;
    cv::boxFilter(to_mat(src), want, CV_32S, cv::Size(n, n), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    image<int32_t> got(23, 29);
    ASSERT_EQ(SxBoxSum_s32(src.data(), 23, 29, win, got.data()), 0);
    EXPECT_TRUE(images_equal(got, from_mat<int32_t>(want)));
  }
#endif
}

}  // namespace

// Box means and windowed minima and maxima: exact brute force over sizes,
// radii (beyond the image too) and pixel types, worked rounding examples,
// refusals and allocation faults, and OpenCV where the build has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;

// Rows come first here, while the box filters and SxMinMaxFilter_u8 take the width first, so calls
// to those pass d.cols before d.rows. SxMinMaxFilter_u16 takes rows first.
struct dims {
  int rows, cols;
};

// Apart from the single pixel no size is square, so swapping rows and columns changes the result
// or walks outside the image. The one-row and one-column images leave one direction with nothing
// but border to reflect.
const std::vector<dims> kSizes = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {9, 14}, {33, 17}};

// Radii inside the image, one-sided, at its size and far beyond it.
std::vector<std::pair<int, int>> radii_for(const dims& d) {
  // Pairs are (ry, rx). For 9 x 14 the last two are (9, 14) and (19, 42): the second window is 39
  // x 85, so the reflection has to fold back more than once.
  return {{0, 0}, {1, 1}, {0, 1}, {2, 0}, {3, 2}, {d.rows, d.cols}, {2 * d.rows + 1, 3 * d.cols}};
}

// The box mean by definition: the window sum under the reflect rule, then
// floor(float(sum) / float(area) + 0.5) clamped into T.
template <typename T>
image<T> ref_box(const image<T>& src, int ry, int rx) {
  // The largest window in the sweep is 135 x 103 = 13905 pixels, far below 2^24, so the area
  // converts to float exactly.
  const float area = static_cast<float>((2 * rx + 1) * (2 * ry + 1));
  return primkit::ref::window<T>(src, ry, rx, BORDER_MODE_REFLECT, T{}, [area](const std::vector<T>& w) {
    // The sum is exact in 64 bits and is rounded once, by the cast to float. That rounding is part
    // of the definition: 16-bit sums here can reach 65535 * 13905 = 911264175, where float no
    // longer holds every integer.
    int64_t s = 0;
    for (T v : w) s += v;
    // The division is done in float but the half is added in double. In float, a mean just below
    // 0.5 plus 0.5 could round up to 1 and change the floor.
    const double m = std::floor(static_cast<double>(static_cast<float>(s) / area) + 0.5);
    // The clamp must precede the cast, because converting a double outside the range of T to an
    // integer is undefined.
    return static_cast<T>(std::clamp(m, static_cast<double>(std::numeric_limits<T>::min()),
                                     static_cast<double>(std::numeric_limits<T>::max())));
  });
}

// Argument order, as check_box calls it: source, width, height, rx, ry, destination. Both the size
// and the radius pairs are the reverse of dims and radii_for.
template <typename T>
using box_fn = int (*)(const T*, int, int, int, int, T*);

// Each box filter against the definition, in a separate buffer and in place.
template <typename T>
void check_box(box_fn<T> fn, double lo, double hi, uint64_t seed) {
  // Six sizes by seven radius pairs give 42 cases, each with its own seed. Callers start their
  // seeds 100 apart, so no two pixel types share a noise seed.
  for (const auto& d : kSizes)
    for (auto [ry, rx] : radii_for(d)) {
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " ry " + std::to_string(ry) + " rx " +
                   std::to_string(rx));
      const auto src = primkit::make_noise<T>(seed++, d.rows, d.cols, lo, hi);
      // The reference reads src, which is const and never handed to a filter as output, so it also
      // serves the in-place run below.
      const auto want = ref_box(src, ry, rx);
      image<T> out(d.rows, d.cols);
      ASSERT_EQ(fn(src.data(), d.cols, d.rows, rx, ry, out.data()), 0);
      EXPECT_TRUE(images_equal(out, want));
      image<T> in_place = src;
      // With source and destination the same, a filter that read pixels it had already overwritten
      // would average means instead of the input.
      ASSERT_EQ(fn(in_place.data(), d.cols, d.rows, rx, ry, in_place.data()), 0);
      EXPECT_TRUE(images_equal(in_place, want));
    }
}

class BoxFilterTest : public primkit::prim_test {};

TEST_F(BoxFilterTest, EveryTypeMatchesTheDefinition) {
  check_box<int32_t>(SxBoxFilter_s32, -5000, 5000, 100);  // negative means included
  // The _f32 entry point takes int32_t pixels despite its suffix, so it is held to the same
  // integer definition as _s32.
  check_box<int32_t>(SxBoxFilter_f32, -5000, 5000, 200);
  check_box<uint8_t>(SxBoxFilter_u8, 0, 255, 300);
  check_box<uint16_t>(SxBoxFilter_u16, 0, 65535, 400);
}

TEST_F(BoxFilterTest, RoundingIsFloorOfMeanPlusHalf) {
  // The centre of a 3 x 3 image sees the whole image once (area 9); the
  // centre of a 3 x 1 column with ry = 1, rx = 0 sees all three (area 3).
  struct row {
    // Here rx precedes ry, following the filter's arguments and not the (ry, rx) pairs used
    // elsewhere: {3, 1, 0, 1, ...} is a column with rx = 0 and ry = 1.
    int rows, cols, rx, ry;
    int32_t sum, mean;
  };
  // Each pair of rows straddles a half. 13 / 9 + 0.5 = 1.94 gives 1 and 14 / 9 + 0.5 = 2.06 gives
  // 2; -13 / 9 + 0.5 = -0.94 gives -1 and -14 / 9 + 0.5 = -1.06 gives -2. Truncating in place of
  // floor would turn the negative results into 0 and -1.
  const std::vector<row> table = {
      {3, 3, 1, 1, 13, 1},   {3, 3, 1, 1, 14, 2},   {3, 3, 1, 1, -13, -1}, {3, 3, 1, 1, -14, -2},
      {3, 1, 0, 1, 7, 2},    {3, 1, 0, 1, 8, 3},    {5, 1, 0, 2, -12, -2}, {5, 1, 0, 2, -13, -3},
  };
  for (const auto& r : table) {
    SCOPED_TRACE("sum " + std::to_string(r.sum) + " over " + std::to_string(r.rows * r.cols));
    image<int32_t> src(r.rows, r.cols, 0);
    // The whole sum sits in one corner pixel, which the centre window covers exactly once. Windows
    // nearer the border may count it again by reflection, so only the centre is compared.
    src.px[0] = r.sum;  // the rest of the window is zero
    image<int32_t> out(r.rows, r.cols);
    ASSERT_EQ(SxBoxFilter_s32(src.data(), r.cols, r.rows, r.rx, r.ry, out.data()), 0);
    EXPECT_EQ(out.at(r.rows / 2, r.cols / 2), r.mean);
    ASSERT_EQ(SxBoxFilter_f32(src.data(), r.cols, r.rows, r.rx, r.ry, out.data()), 0);
    EXPECT_EQ(out.at(r.rows / 2, r.cols / 2), r.mean) << "the enhancement's name rounds the same way";
  }
  // Negative means round up as well, through the reflected borders.
  const image<int32_t> minus(2, 1, std::vector<int32_t>{-5, 0});
  image<int32_t> mout(2, 1);
  // Rows 0..1 with ry = 1 reflect into -5, -5, 0 and -5, 0, 0: means -3.33, -1.67.
  ASSERT_EQ(SxBoxFilter_s32(minus.data(), 1, 2, 0, 1, mout.data()), 0);
  // -3.33 + 0.5 = -2.83 floors to -3, and -1.67 + 0.5 = -1.17 floors to -2.
  EXPECT_EQ(mout.px, (std::vector<int32_t>{-3, -2}));
  const image<int32_t> pair(1, 4, std::vector<int32_t>{-5, 0, 5, 0});
  image<int32_t> pout(1, 4);
  // Along a row with rx = 1: window sums -10, 0, 5, 5.
  ASSERT_EQ(SxBoxFilter_s32(pair.data(), 4, 1, 1, 0, pout.data()), 0);
  // The means are -3.33, 0, 1.67 and 1.67. The last window holds 5, 0 and the reflected 0, so it
  // equals its neighbour.
  EXPECT_EQ(pout.px, (std::vector<int32_t>{-3, 0, 2, 2}));
}

TEST_F(BoxFilterTest, WorkedExamples) {
  // An isolated 9: each window holds it exactly once.
  const image<uint8_t> nine(3, 3, std::vector<uint8_t>{0, 0, 0, 0, 9, 0, 0, 0, 0});
  image<uint8_t> out(3, 3);
  ASSERT_EQ(SxBoxFilter_u8(nine.data(), 3, 3, 1, 1, out.data()), 0);
  // Even at a corner the reflection repeats only the edge rows and columns, never the centre, so
  // every sum is 9 over an area of 9.
  EXPECT_EQ(out.px, std::vector<uint8_t>(9, 1));
  // Radius 0 is the identity; a constant stays constant, negative too.
  const auto noise = primkit::make_noise<int32_t>(5, 6, 7, -(1 << 23), 1 << 23);
  image<int32_t> same(6, 7);
  // Values up to 2^23 in magnitude are exact in float, so radius 0 must return them unchanged.
  // Above 2^24 the conversion alone could alter a pixel.
  ASSERT_EQ(SxBoxFilter_s32(noise.data(), 7, 6, 0, 0, same.data()), 0);
  EXPECT_TRUE(images_equal(same, noise));
  const image<int32_t> flat(5, 4, -77);
  image<int32_t> fout(5, 4);
  // The window is 7 x 5, so each sum is -77 * 35 = -2695. The mean is exactly -77, and -76.5
  // floors back to it.
  ASSERT_EQ(SxBoxFilter_s32(flat.data(), 4, 5, 3, 2, fout.data()), 0);
  EXPECT_TRUE(images_equal(fout, flat));
  const image<uint16_t> flat16(4, 6, 65535);
  image<uint16_t> f16(4, 6);
  // The sum 65535 * 25 = 1638375 is exact in float, and the mean is the largest 16-bit value:
  // rounding must not carry it to 65536 and wrap to 0.
  ASSERT_EQ(SxBoxFilter_u16(flat16.data(), 6, 4, 2, 2, f16.data()), 0);
  EXPECT_TRUE(images_equal(f16, flat16));
}

TEST_F(BoxFilterTest, MeansBeyondThirtyTwoBitsSaturate) {
  // float(INT32_MAX) is 2^31: the rounded mean would not fit.
  const image<int32_t> extremes(1, 2, std::vector<int32_t>{INT32_MAX, INT32_MIN});
  image<int32_t> out(1, 2);
  ASSERT_EQ(SxBoxFilter_s32(extremes.data(), 2, 1, 0, 0, out.data()), 0);
  // Only the upper end needs the clamp: INT32_MIN is -2^31, which float holds exactly and which
  // fits the type after rounding.
  EXPECT_EQ(out.px, (std::vector<int32_t>{INT32_MAX, INT32_MIN}));
}

TEST_F(BoxFilterTest, RefusalsAndEmptyImages) {
  const image<int32_t> src(3, 3, 4);
  // The fill of -9 cannot come from averaging a source of 4s, so any write by a refused call shows
  // up.
  image<int32_t> dst(3, 3, -9);
  EXPECT_EQ(SxBoxFilter_s32(nullptr, 3, 3, 1, 1, dst.data()), -1);
  EXPECT_EQ(SxBoxFilter_s32(src.data(), 3, 3, 1, 1, nullptr), -1);
  EXPECT_EQ(SxBoxFilter_s32(src.data(), -3, 3, 1, 1, dst.data()), -1);
  EXPECT_EQ(SxBoxFilter_s32(src.data(), 3, 3, -1, 1, dst.data()), -1);
  EXPECT_EQ(SxBoxFilter_s32(src.data(), 3, 3, 1, -1, dst.data()), -1);
  // 2 * rx + 1 is exactly INT_MAX and still fits an int, but multiplied by the three window rows
  // it does not.
  EXPECT_EQ(SxBoxFilter_s32(src.data(), 3, 3, INT_MAX / 2, 1, dst.data()), -1);
  // Here the window area, 3 * 536870913 = 1610612739, fits an int. An image padded by these radii
  // would be 5 x 536870915, or 2684354575 pixels, which does not.
  EXPECT_EQ(SxBoxFilter_s32(src.data(), 3, 3, 1, 1 << 28, dst.data()), -1);
  EXPECT_EQ(dst.px, std::vector<int32_t>(9, -9));
  const uint8_t b[4] = {1, 2, 3, 4};
  uint8_t out[4] = {9, 9, 9, 9};
  // A zero width or height is a success with nothing to do, unlike a negative size, which is
  // refused.
  EXPECT_EQ(SxBoxFilter_u8(b, 0, 4, 2, 2, out), 0);
  EXPECT_EQ(SxBoxFilter_u8(b, 4, 0, 2, 2, out), 0);
  EXPECT_EQ(out[0], 9);
}

TEST_F(BoxFilterTest, EveryAllocationFailureCleansUp) {
  const auto s32 = primkit::make_noise<int32_t>(7, 8, 9, -100, 100);
  const auto u8 = primkit::convert<uint8_t>(primkit::make_noise<int32_t>(8, 8, 9, 0, 255));
  const auto u16 = primkit::convert<uint16_t>(u8);
  image<int32_t> d32(8, 9);
  image<uint8_t> d8(8, 9);
  image<uint16_t> d16(8, 9);
  uint64_t n = 0;
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxBoxFilter_s32(s32.data(), 9, 8, 2, 1, d32.data()) == 0; }, primkit::on_fault::must_fail, &n));
  // The exact count guards the fault sweep: an extra allocation in the filter has to be accounted
  // for here.
  EXPECT_EQ(n, 2u);  // padded copy, integral table
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] { return SxBoxFilter_u8(u8.data(), 9, 8, 1, 3, d8.data()) == 0; }));
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] { return SxBoxFilter_u16(u16.data(), 9, 8, 3, 1, d16.data()) == 0; }));
  // A refused allocation leaves the output as it was.
  image<uint8_t> untouched(8, 9, 0xAB);
  // The second request is refused after the first has succeeded, so the filter must have held back
  // all output until both buffers existed.
  trusty::host::heap_fail_nth(2);
  EXPECT_EQ(SxBoxFilter_u8(u8.data(), 9, 8, 1, 1, untouched.data()), -1);
  // The fault is disarmed before the checks so that it cannot reach later allocations.
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(untouched.px, std::vector<uint8_t>(72, 0xAB));
}

// ---- min-max ----

class MinMaxFilterTest : public primkit::prim_test {};

TEST_F(MinMaxFilterTest, EightBitMatchesTheDefinition) {
  uint64_t seed = 500;
  for (const auto& d : kSizes)
    for (auto [ry, rx] : radii_for(d)) {
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " ry " + std::to_string(ry) + " rx " +
                   std::to_string(rx));
      const auto src = primkit::make_noise<uint8_t>(seed++, d.rows, d.cols, 0, 255);
      const auto want_max = primkit::ref::window<uint8_t>(src, ry, rx, BORDER_MODE_REFLECT, uint8_t{0},
                                                          [](const std::vector<uint8_t>& w) { return *std::max_element(w.begin(), w.end()); });
      const auto want_min = primkit::ref::window<uint8_t>(src, ry, rx, BORDER_MODE_REFLECT, uint8_t{0},
                                                          [](const std::vector<uint8_t>& w) { return *std::min_element(w.begin(), w.end()); });
      image<uint8_t> mx(d.rows, d.cols), mn(d.rows, d.cols);
      // The 8-bit filter takes the maximum first and the minimum second; the 16-bit one takes them
      // the other way round.
      ASSERT_EQ(SxMinMaxFilter_u8(src.data(), d.cols, d.rows, rx, ry, mx.data(), mn.data()), 0);
      EXPECT_TRUE(images_equal(mx, want_max));
      EXPECT_TRUE(images_equal(mn, want_min));
      // In place into the maximum; either output alone.
      image<uint8_t> inplace = src, only_min(d.rows, d.cols, 7), only_max(d.rows, d.cols, 7);
      // Either output may be null here, which the 16-bit filter refuses. The maximum lands on the
      // source, so the filter must not read back pixels it has replaced.
      ASSERT_EQ(SxMinMaxFilter_u8(inplace.data(), d.cols, d.rows, rx, ry, inplace.data(), nullptr), 0);
      EXPECT_TRUE(images_equal(inplace, want_max));
      ASSERT_EQ(SxMinMaxFilter_u8(src.data(), d.cols, d.rows, rx, ry, nullptr, only_min.data()), 0);
      EXPECT_TRUE(images_equal(only_min, want_min));
      ASSERT_EQ(SxMinMaxFilter_u8(src.data(), d.cols, d.rows, rx, ry, only_max.data(), nullptr), 0);
      EXPECT_TRUE(images_equal(only_max, want_max));
    }
}

// The clipped square by definition.
image<uint16_t> ref_clipped(const image<uint16_t>& src, int r, bool want_max) {
  // Windows are cut at the image edge and nothing is reflected, so border pixels compare fewer
  // values.
  image<uint16_t> d(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      // The start value loses to or ties with any pixel. Since r is not negative, the window holds
      // at least the pixel itself and v is always replaced by real data.
      uint16_t v = want_max ? 0 : 65535;
      // The radius is widened because y + r overflows an int for r = INT_MAX as soon as y is 1.
      const int64_t R = r;
      for (int64_t i = std::max<int64_t>(0, y - R); i <= std::min<int64_t>(src.rows - 1, y + R); ++i)
        for (int64_t j = std::max<int64_t>(0, x - R); j <= std::min<int64_t>(src.cols - 1, x + R); ++j)
          v = want_max ? std::max(v, src.at(int(i), int(j))) : std::min(v, src.at(int(i), int(j)));
      d.at(y, x) = v;
    }
  return d;
}

TEST_F(MinMaxFilterTest, SixteenBitClipsItsWindows) {
  uint64_t seed = 900;
  for (const auto& d : kSizes)
    for (int r : {0, 1, 2, 5, std::max(d.rows, d.cols), INT_MAX}) {
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " r " + std::to_string(r));
      const auto src = primkit::make_noise<uint16_t>(seed++, d.rows, d.cols, 0, 65535);
      image<uint16_t> mn(d.rows, d.cols), mx(d.rows, d.cols);
      // A radius of INT_MAX must be accepted and act as the whole image, so the filter has to
      // bound its window without overflowing.
      ASSERT_EQ(SxMinMaxFilter_u16(src.data(), d.rows, d.cols, r, mn.data(), mx.data()), 0);
      EXPECT_TRUE(images_equal(mn, ref_clipped(src, r, false)));
      EXPECT_TRUE(images_equal(mx, ref_clipped(src, r, true)));
      image<uint16_t> inplace = src;
      // This time the minimum is written over the source, complementing the 8-bit test, which
      // overwrites it with the maximum.
      ASSERT_EQ(SxMinMaxFilter_u16(inplace.data(), d.rows, d.cols, r, inplace.data(), mx.data()), 0);
      EXPECT_TRUE(images_equal(inplace, ref_clipped(src, r, false)));
    }
  // One row 5 1 7 with r = 1.
  const uint16_t row[3] = {5, 1, 7};
  uint16_t mn[3], mx[3];
  ASSERT_EQ(SxMinMaxFilter_u16(row, 1, 3, 1, mn, mx), 0);
  // The clipped windows are {5, 1}, {5, 1, 7} and {1, 7}: each contains the 1, while 7 is out of
  // reach of the first.
  EXPECT_EQ(std::vector<uint16_t>(mn, mn + 3), (std::vector<uint16_t>{1, 1, 1}));
  EXPECT_EQ(std::vector<uint16_t>(mx, mx + 3), (std::vector<uint16_t>{5, 7, 7}));
}

TEST_F(MinMaxFilterTest, RefusalsAndAllocationFaults) {
  const uint16_t s[4] = {1, 2, 3, 4};
  uint16_t a[4] = {9, 9, 9, 9}, b[4] = {9, 9, 9, 9};
  EXPECT_EQ(SxMinMaxFilter_u16(nullptr, 2, 2, 1, a, b), -1);
  // Both outputs are required here. The other one must stay untouched too, which the comparisons
  // of a and b below confirm.
  EXPECT_EQ(SxMinMaxFilter_u16(s, 2, 2, 1, nullptr, b), -1);
  EXPECT_EQ(SxMinMaxFilter_u16(s, 2, 2, 1, a, nullptr), -1);
  EXPECT_EQ(SxMinMaxFilter_u16(s, 2, 2, -1, a, b), -1);
  EXPECT_EQ(SxMinMaxFilter_u16(s, -2, 2, 1, a, b), -1);
  EXPECT_EQ(std::vector<uint16_t>(a, a + 4), std::vector<uint16_t>(4, 9));
  EXPECT_EQ(std::vector<uint16_t>(b, b + 4), std::vector<uint16_t>(4, 9));
  const uint8_t s8[4] = {1, 2, 3, 4};
  uint8_t c[4] = {9, 9, 9, 9};
  EXPECT_EQ(SxMinMaxFilter_u8(nullptr, 2, 2, 1, 1, c, c), -1);
  EXPECT_EQ(SxMinMaxFilter_u8(s8, 2, 2, -1, 1, c, c), -1);
  EXPECT_EQ(c[0], 9);

  const auto u8 = primkit::make_noise<uint8_t>(3, 6, 5, 0, 255);
  const auto u16 = primkit::convert<uint16_t>(u8);
  image<uint8_t> m8(6, 5);
  image<uint16_t> lo(6, 5), hi(6, 5);
  uint64_t n = 0;
  // Only the return code and the heap are judged, so both outputs may share m8. The size is given
  // as width 5, height 6, but as rows 6, columns 5 in the 16-bit call below.
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxMinMaxFilter_u8(u8.data(), 5, 6, 1, 2, m8.data(), m8.data()) == 0; }, primkit::on_fault::must_fail,
      &n));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxMinMaxFilter_u16(u16.data(), 6, 5, 2, lo.data(), hi.data()) == 0; }, primkit::on_fault::must_fail,
      &n));
  EXPECT_EQ(n, 2u);
}

// ---- OpenCV ----

class BoxMinMaxOpenCv : public primkit::prim_test {};

#if defined(ZARVO_HAVE_OPENCV)
std::vector<image<uint8_t>> cv_inputs() {
  std::vector<image<uint8_t>> in = {primkit::make_noise<uint8_t>(11, 23, 31, 0, 255),
                                    primkit::make_grating<uint8_t>(40, 36, 30, 9, 20, 230)};
  image<uint8_t> print;
  // The print is optional: if it does not load, the comparisons run on the noise and the grating
  // alone.
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) in.push_back(primkit::crop(print, 150, 120, 48, 40));
  return in;
}
#endif

TEST_F(BoxMinMaxOpenCv, BoxFiltersWithinOneOfBoxFilter) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  using primkit::cv_bridge::from_mat;
  using primkit::cv_bridge::to_mat;
  // The largest window below is 9 x 9, so sums stay within 30000 * 81 = 2430000 and are exact in
  // float. What remains is the rounding of the mean.
  const auto negative = primkit::make_noise<int32_t>(12, 21, 19, -30000, 30000);
  for (auto [ry, rx] : std::vector<std::pair<int, int>>{{1, 1}, {0, 2}, {3, 1}, {4, 4}}) {
    SCOPED_TRACE("ry " + std::to_string(ry) + " rx " + std::to_string(rx));
    // cv::Size is width then height, so rx comes first.
    const cv::Size k(2 * rx + 1, 2 * ry + 1);
    cv::Mat want;
    // The input is converted to double so that OpenCV returns the unrounded mean. BORDER_REFLECT
    // repeats the edge pixel, which is the rule the worked examples follow.
    cv::boxFilter(to_mat(primkit::convert<double>(negative)), want, CV_64F, k, cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT);
    image<int32_t> got(negative.rows, negative.cols);
    ASSERT_EQ(SxBoxFilter_s32(negative.data(), negative.cols, negative.rows, rx, ry, got.data()), 0);
    // The reference keeps its fraction: a mean of -3.33 is compared with -3, so equality cannot be
    // asked for.
    EXPECT_TRUE(primkit::images_near(got, from_mat<double>(want), 1.0));
    for (const auto& src : cv_inputs()) {
      cv::Mat w8, w16;
      cv::boxFilter(to_mat(src), w8, CV_8U, k, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
      image<uint8_t> g8(src.rows, src.cols);
      ASSERT_EQ(SxBoxFilter_u8(src.data(), src.cols, src.rows, rx, ry, g8.data()), 0);
      EXPECT_TRUE(primkit::images_near(g8, from_mat<uint8_t>(w8), 1.0));
      const auto s16 = primkit::convert<uint16_t>(src);
      cv::boxFilter(to_mat(s16), w16, CV_16U, k, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
      image<uint16_t> g16(src.rows, src.cols);
      ASSERT_EQ(SxBoxFilter_u16(s16.data(), src.cols, src.rows, rx, ry, g16.data()), 0);
      EXPECT_TRUE(primkit::images_near(g16, from_mat<uint16_t>(w16), 1.0));
    }
  }
#endif
}

TEST_F(BoxMinMaxOpenCv, MinMaxMatchDilateAndErode) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  using primkit::cv_bridge::from_mat;
  using primkit::cv_bridge::to_mat;
  for (const auto& src : cv_inputs())
    for (auto [ry, rx] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {0, 3}, {2, 1}, {5, 4}}) {
      SCOPED_TRACE("ry " + std::to_string(ry) + " rx " + std::to_string(rx));
      // Mat::ones takes rows first, the opposite of cv::Size, so ry leads here.
      const cv::Mat k = cv::Mat::ones(2 * ry + 1, 2 * rx + 1, CV_8U);
      cv::Mat dil, ero;
      // Dilation with a kernel of ones is the windowed maximum and erosion the minimum. One
      // iteration is needed, as a second would widen the window.
      cv::dilate(to_mat(src), dil, k, cv::Point(-1, -1), 1, cv::BORDER_REFLECT);
      cv::erode(to_mat(src), ero, k, cv::Point(-1, -1), 1, cv::BORDER_REFLECT);
      image<uint8_t> mx(src.rows, src.cols), mn(src.rows, src.cols);
      ASSERT_EQ(SxMinMaxFilter_u8(src.data(), src.cols, src.rows, rx, ry, mx.data(), mn.data()), 0);
      EXPECT_TRUE(images_equal(mx, from_mat<uint8_t>(dil)));
      EXPECT_TRUE(images_equal(mn, from_mat<uint8_t>(ero)));
      // The 16-bit filter has a single radius, so only the square kernels (0, 0) and (1, 1) go on.
      if (rx != ry) continue;
      // The 16-bit windows are clipped: OpenCV's default border of the
      // morphology filters never wins a comparison.
      const auto s16 = primkit::convert<uint16_t>(src);
      // dil and ero are reused for 16-bit results, which is possible because the 8-bit comparisons
      // above are already done.
      cv::dilate(to_mat(s16), dil, k);
      cv::erode(to_mat(s16), ero, k);
      image<uint16_t> lo(src.rows, src.cols), hi(src.rows, src.cols);
      ASSERT_EQ(SxMinMaxFilter_u16(s16.data(), src.rows, src.cols, rx, lo.data(), hi.data()), 0);
      EXPECT_TRUE(images_equal(hi, from_mat<uint16_t>(dil)));
      EXPECT_TRUE(images_equal(lo, from_mat<uint16_t>(ero)));
    }
#endif
}

}  // namespace

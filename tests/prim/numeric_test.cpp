// Rounding, the fast trigonometric functions and the order statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::lib_log_capture;

// Holds the numeric helpers of SxImgProc.h to exact tables where single results matter, and to the
// standard library or a plain reference where many inputs are swept. The three fixtures add
// nothing to primkit::prim_test and only group the cases by subject. Random data come from fixed
// seeds, so a failing input comes back on the next run. Some trigonometric error bounds are
// checked from below as well as above, so a changed approximation shows even when it is more
// accurate. The order statistics are also run with refused arguments and, for the middle values,
// with failing allocations.
class RoundingTest : public primkit::prim_test {};
class FastTrigTest : public primkit::prim_test {};
class OrderStatTest : public primkit::prim_test {};

TEST_F(RoundingTest, FloorAndCeilTable) {
  struct row {
    float x;
    int floor, ceil;
  };
  // Truncation toward zero is not enough for negative fractions: -2.7 truncates to -2, but its
  // floor is -3. 8388607.5 is the last float with a fractional part, since the spacing grows to 1
  // at 2^23. -2147483648 is exactly INT_MIN and 2147483520 is the largest float below 2^31, so
  // both must convert and not saturate.
  const std::vector<row> table = {
      {2.5f, 2, 3},     {-0.5f, -1, 0},  {-2.0f, -2, -2}, {2.3f, 2, 3},    {-2.7f, -3, -2}, {0.0f, 0, 0},
      {-0.0f, 0, 0},    {1e-30f, 0, 1},  {-1e-30f, -1, 0}, {7.0f, 7, 7},   {-7.5f, -8, -7},
      // 0.49999997 + 0.5 rounds to 1.0 and the correction takes one off.
      {0.49999997f, 0, 1}, {-0.49999997f, -1, 0}, {8388607.5f, 8388607, 8388608},
      {-2147483648.0f, INT_MIN, INT_MIN}, {2147483520.0f, 2147483520, 2147483520},
  };
  for (const auto& r : table) {
    EXPECT_EQ(SxFloor(r.x), r.floor) << r.x;
    EXPECT_EQ(SxCeil(r.x), r.ceil) << r.x;
  }
}

TEST_F(RoundingTest, AgreesWithStdOnASweepAndSaturatesOutside) {
  primkit::rng g(11);
  for (int i = 0; i < 200000; ++i) {
    // Whole numbers, halves and arbitrary fractions over a wide range.
    const double base = static_cast<double>(g.uniform(-3000000, 3000000));
    // The three kinds take turns by i % 3. The largest magnitude is about 3000000 * 1.37 = 4.11
    // million, below 2^22, where floats are at most 0.25 apart, so halves stay exact and the other
    // fractions survive in part.
    const float x = static_cast<float>(i % 3 == 0 ? base : (i % 3 == 1 ? base + 0.5 : base * 1.37 + g.unit()));
    // The reference gets the float x, not the double it was built from, so rounding in the cast
    // cannot make the two sides disagree.
    ASSERT_EQ(SxFloor(x), static_cast<int>(std::floor(x))) << x;
    ASSERT_EQ(SxCeil(x), static_cast<int>(std::ceil(x))) << x;
  }
  // Outside the int range the conversion is never attempted.
  EXPECT_EQ(SxFloor(3e9f), INT_MAX);
  EXPECT_EQ(SxCeil(3e9f), INT_MAX);
  EXPECT_EQ(SxFloor(-3e9f), INT_MIN);
  EXPECT_EQ(SxFloor(std::numeric_limits<float>::infinity()), INT_MAX);
  EXPECT_EQ(SxCeil(-std::numeric_limits<float>::infinity()), INT_MIN);
  // NaN has no side to saturate to, so 0 is the fixed answer. Casting it straight to int would be
  // undefined behaviour.
  EXPECT_EQ(SxFloor(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(SxCeil(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST_F(FastTrigTest, Atan2SpecialCases) {
  struct row {
    float x, y, want;
  };
  // The arguments go in as (x, y), the reverse of std::atan2, and the results are compared
  // exactly. (0, 0) gives 0, and so does (1e-11, -1e-11), although its true angle is -pi/4:
  // components this small are treated like the origin.
  const std::vector<row> table = {
      {1, 1, 0.7853982f},     {-1, -1, -2.3561945f}, {1, -1, -0.7853982f},  {-1, 1, 2.3561945f},
      {-1, 0, -3.1415927f},   {0, 1, 1.5707964f},    {0, 0, 0},              {1e-11f, -1e-11f, 0},
      {1, 0, 0},              {0, -1, -1.5707964f},  {5, 5, 0.7853982f},
  };
  for (const auto& r : table) EXPECT_EQ(SxFastAtan2(r.x, r.y), r.want) << r.x << ", " << r.y;
  // One infinite component is an axis; two are the diagonal.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(SxFastAtan2(inf, 3), 0.0f);
  EXPECT_EQ(SxFastAtan2(3, inf), 1.5707964f);
  EXPECT_EQ(SxFastAtan2(inf, inf), 0.7853982f);
  EXPECT_EQ(SxFastAtan2(-inf, -inf), -2.3561945f);
  EXPECT_TRUE(std::isnan(SxFastAtan2(std::numeric_limits<float>::quiet_NaN(), 1)));
  EXPECT_TRUE(std::isnan(SxFastAtan2(1, std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(FastTrigTest, Atan2ErrorOverTheSquare) {
  // A 0.01 grid of [-10, 10]^2; the negative x axis is -pi here, not +pi.
  double worst = 0;
  for (int i = 0; i <= 2000; ++i)
    for (int j = 0; j <= 2000; ++j) {
      const float x = static_cast<float>(-10 + i * 0.01), y = static_cast<float>(-10 + j * 0.01);
      // std::atan2 returns +pi for y = 0 and x < 0, and the gap of two pi would swamp the worst
      // error. y reaches 0 at j = 1000; the positive half of the axis stays in the comparison.
      if (x <= 0 && y == 0) continue;
      worst = std::max(worst, std::fabs(SxFastAtan2(x, y) - std::atan2(static_cast<double>(y), static_cast<double>(x))));
    }
  EXPECT_LE(worst, 5.0e-3);
  EXPECT_GT(worst, 4.0e-3);  // the polynomial's known error near the diagonal
}

TEST_F(FastTrigTest, SinCosExactValues) {
  EXPECT_EQ(SxFastSin(3.1415927f), 0.0f);
  EXPECT_EQ(SxFastCos(3.1415927f), -1.0f);
  EXPECT_EQ(SxFastCos(0.0f), 1.0f);
  EXPECT_EQ(SxFastSin(0.0f), 0.0f);
  // A quarter turn misses 1 by about 1.03e-5, just inside the 1.1e-5 that the sweep below allows.
  // The exact comparison pins the arithmetic, so new coefficients or another order of operations
  // can change this value.
  EXPECT_EQ(SxFastSin(1.5707964f), 0.99998975f);
  // -pi/2 goes through one added turn first, hence a different last digit.
  EXPECT_EQ(SxFastSin(-1.5707964f), -0.99998987f);
  // Callers therefore cannot rely on the sine of -x being the negated sine of x bit for bit.
  EXPECT_NE(SxFastSin(-1.5707964f), -SxFastSin(1.5707964f));
}

TEST_F(FastTrigTest, SinCosErrorOnMinusTenToTen) {
  double es = 0, ec = 0;
  // The 2000001 points lie about 1e-5 apart, both ends included. Each i is below 2^24 and so is
  // exact as a float; x may be rounded, but the reference takes the same x.
  for (int i = 0; i <= 2000000; ++i) {
    const float x = -10.0f + 20.0f * static_cast<float>(i) / 2000000.0f;
    es = std::max(es, std::fabs(SxFastSin(x) - std::sin(static_cast<double>(x))));
    ec = std::max(ec, std::fabs(SxFastCos(x) - std::cos(static_cast<double>(x))));
  }
  EXPECT_LE(es, 1.1e-5);
  EXPECT_LE(ec, 1.8e-6);
  EXPECT_GT(es, 5e-6);  // the shortened seventh-order term shows
}

TEST_F(FastTrigTest, LargeAndNonFiniteArguments) {
  // Beyond a few turns the reduction is fmod: it ends, and stays accurate
  // where single precision still carries the angle.
  for (float x = 90.0f; x < 110.0f; x += 0.01f) {
    // The range runs from about turn 14 to turn 17. x gathers rounding from the repeated 0.01f
    // steps, which does no harm because both sides use the same value.
    ASSERT_NEAR(SxFastSin(x), std::sin(static_cast<double>(x)), 2e-5) << x;
    ASSERT_NEAR(SxFastCos(x), std::cos(static_cast<double>(x)), 2e-5) << x;
  }
  // At 1e8 neighbouring floats are 8 apart, more than a full turn, so the angle itself is lost and
  // only the size of the result is checked. The comparisons are false for NaN, so they also demand
  // a number.
  for (float x : {1e8f, -1e8f, 1.5e9f, 3.0e38f, -3.0e38f, 134217728.0f}) {
    const float s = SxFastSin(x), c = SxFastCos(x);
    EXPECT_TRUE(std::fabs(s) <= 1.0001f) << x;
    EXPECT_TRUE(std::fabs(c) <= 1.0001f) << x;
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (float x : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(SxFastSin(x)));
    EXPECT_TRUE(std::isnan(SxFastCos(x)));
  }
}

// ---- order statistics ----

using middle_fn = int (*)(const float*, unsigned, float*);

// Pairs a function with its name so that both implementations run through the same checks and a
// failure says which one it was.
struct middle_case {
  const char* name;
  middle_fn fn;
};
// The name is also the function name expected in the error record, so it must be spelled as the
// library logs it.
const middle_case kMiddles[] = {{"SxGetMiddleValue", SxGetMiddleValue}, {"SxGetMiddleValue1", SxGetMiddleValue1}};

TEST_F(OrderStatTest, MiddleValueIsRankHalfLikeNthElement) {
  primkit::rng g(5);
  for (const auto& m : kMiddles) {
    SCOPED_TRACE(m.name);
    float out = -1;
    const std::vector<float> even = {3, 1, 2, 4};
    // The rank counts from 0: 4 / 2 = 2, and the sorted {1, 2, 3, 4} holds 3 there. The two middle
    // values are not averaged.
    ASSERT_EQ(m.fn(even.data(), 4, &out), 0);
    EXPECT_EQ(out, 3.0f);  // the upper of the two middle values
    const float one = 5;
    ASSERT_EQ(m.fn(&one, 1, &out), 0);
    EXPECT_EQ(out, 5.0f);
    const std::vector<float> same(7, 2.5f);
    ASSERT_EQ(m.fn(same.data(), 7, &out), 0);
    EXPECT_EQ(out, 2.5f);
    // Starting at 1 includes the single element, where the rank is 0, and the run up to 41
    // alternates odd and even lengths.
    for (unsigned count = 1; count <= 41; ++count)
      for (int rep = 0; rep < 5; ++rep) {
        std::vector<float> v(count);
        // Few distinct levels in some rounds, so that ties are common.
        for (auto& x : v) x = rep % 2 ? static_cast<float>(g.uniform(0, 4)) : static_cast<float>(g.unit() * 200 - 100);
        const std::vector<float> before = v;
        ASSERT_EQ(m.fn(v.data(), count, &out), 0);
        EXPECT_EQ(v, before);  // the data is not sorted in place
        std::vector<float> s = v;
        // nth_element puts at index count / 2 the value that a full sort would put there. Only
        // that value is compared, so the order of equal elements does not matter.
        std::nth_element(s.begin(), s.begin() + count / 2, s.end());
        ASSERT_EQ(out, s[count / 2]) << "count " << count;
      }
  }
}

TEST_F(OrderStatTest, MiddleValueRefusals) {
  for (const auto& m : kMiddles) {
    SCOPED_TRACE(m.name);
    const std::vector<float> v = {1, 2, 3};
    float out = 42;
    {
      // The block limits this capture to the null-data call, so exactly one record is expected.
      lib_log_capture log(1, 5);
      EXPECT_EQ(m.fn(nullptr, 3, &out), -1);
      const auto recs = log.records();
      ASSERT_EQ(recs.size(), 1u);
      primkit::error_form e;
      ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
      EXPECT_EQ(e.func, m.name);
      EXPECT_EQ(e.source, "../src/SxImgProc");
      EXPECT_EQ(e.message, "GetMiddleValue...pData == NULL");
    }
    {
      // No value has rank 0 of an empty array.
      lib_log_capture log(2, 5);
      // The pointers are valid here; the refusal is needed because index 0 / 2 = 0 already lies
      // outside an empty array.
      EXPECT_EQ(m.fn(v.data(), 0, &out), -1);
      EXPECT_EQ(log.texts(), std::vector<std::string>{"GetMiddleValue...count == 0"});
      // The texts were compared before this call, so for a null output only the return code is
      // pinned.
      EXPECT_EQ(m.fn(v.data(), 3, nullptr), -1);
    }
    // None of the refused calls may write to the output.
    EXPECT_EQ(out, 42.0f);
    // The callback reports success only for the right value, 2 as the middle of {1, 2, 3}. A
    // failed allocation must give -2, distinct from the -1 for bad arguments, and must leave the
    // output alone.
    EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
      float o = 42;
      const int rc = m.fn(v.data(), 3, &o);
      if (rc != 0) {
        EXPECT_EQ(o, 42.0f);
        EXPECT_EQ(rc, -2);
      }
      return rc == 0 && o == 2.0f;
    }));
  }
}

TEST_F(OrderStatTest, ShellSortAgreesWithStdSort) {
  std::vector<int> small = {3, 1, 2};
  EXPECT_EQ(SxShellSort(small.data(), 3), 0);
  EXPECT_EQ(small, (std::vector<int>{1, 2, 3}));
  int one = 9;
  EXPECT_EQ(SxShellSort(&one, 1), 0);
  EXPECT_EQ(one, 9);
  // A null pointer is accepted as long as the count is 0; with a count of 4 it is an error.
  EXPECT_EQ(SxShellSort(nullptr, 0), 0);
  EXPECT_EQ(SxShellSort(&one, 0), 0);
  EXPECT_EQ(SxShellSort(nullptr, 4), -1);
  primkit::rng g(8);
  for (int count = 2; count <= 130; count += 3) {
    std::vector<int> v(static_cast<size_t>(count));
    // The step of 3 makes the counts alternate between even and odd. Odd counts draw from a narrow
    // range and so have many ties; even counts span the whole int range, where comparing by
    // subtraction would overflow.
    for (auto& x : v) x = static_cast<int>(g.uniform(count % 2 ? -5 : INT_MIN, count % 2 ? 5 : INT_MAX));
    std::vector<int> want = v;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(SxShellSort(v.data(), count), 0);
    ASSERT_EQ(v, want) << "count " << count;
  }
}

// The cross median from its definition: the outside neighbour is the
// opposite one.
primkit::image<uint8_t> cross_median_ref(const primkit::image<uint8_t>& s) {
  primkit::image<uint8_t> d(s.rows, s.cols);
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      // At an edge the missing neighbour is replaced by the one on the other side: at y = 0 both
      // up and down are 1. This needs at least two rows and two columns; with a single row, down
      // would be -1.
      const int up = y > 0 ? y - 1 : y + 1, down = y + 1 < s.rows ? y + 1 : y - 1;
      const int left = x > 0 ? x - 1 : x + 1, right = x + 1 < s.cols ? x + 1 : x - 1;
      std::vector<int> v = {s.at(y, x), s.at(up, x), s.at(down, x), s.at(y, left), s.at(y, right)};
      std::sort(v.begin(), v.end());
      // Index 2 is the median of five sorted values. A neighbour that stands in for a missing one
      // is counted twice.
      d.at(y, x) = static_cast<uint8_t>(v[2]);
    }
  return d;
}

TEST_F(OrderStatTest, CrossMedianAgainstItsDefinition) {
  // 2 x 2 with rows (p, q), (r, s): pixel (0, 0) is the median of {p, q, q, r, r}.
  const primkit::image<uint8_t> tiny(2, 2, std::vector<uint8_t>{10, 200, 30, 7});
  primkit::image<uint8_t> out(2, 2);
  ASSERT_EQ(SxCrossMedian5(tiny.data(), 2, 2, out.data()), 0);
  EXPECT_EQ(out.at(0, 0), 30);  // {10, 200, 200, 30, 30}
  EXPECT_TRUE(primkit::images_equal(out, cross_median_ref(tiny)));
  // The shapes include the smallest allowed side, 2, in each direction. Having both 2 x 7 and 7 x
  // 2 would expose swapped sizes, which the function takes as width first, then height.
  for (auto [rows, cols] : {std::pair{2, 7}, std::pair{7, 2}, std::pair{3, 3}, std::pair{17, 23}}) {
    const auto src = primkit::make_noise<uint8_t>(static_cast<uint64_t>(rows * 31 + cols), rows, cols, 0, 255);
    primkit::image<uint8_t> got(rows, cols);
    ASSERT_EQ(SxCrossMedian5(src.data(), cols, rows, got.data()), 0);
    EXPECT_TRUE(primkit::images_equal(got, cross_median_ref(src))) << rows << "x" << cols;
  }
}

TEST_F(OrderStatTest, CrossMedianRefusesOneRowOrColumnAndSharedBuffers) {
  std::vector<uint8_t> src(8, 5), dst(8, 99);
  lib_log_capture log(2, 5);
  // One row or one column leaves no opposite neighbour to stand in for the missing one.
  EXPECT_EQ(SxCrossMedian5(src.data(), 8, 1, dst.data()), -1);
  EXPECT_EQ(SxCrossMedian5(src.data(), 1, 8, dst.data()), -1);
  EXPECT_EQ(SxCrossMedian5(src.data(), 0, 0, dst.data()), -1);
  // Working in place would read already filtered pixels as neighbours of later ones, so source and
  // destination have to differ.
  EXPECT_EQ(SxCrossMedian5(src.data(), 4, 2, src.data()), -1);
  EXPECT_EQ(SxCrossMedian5(nullptr, 4, 2, dst.data()), -1);
  // Each of the five refusals logs one record and leaves the destination at its marker value.
  EXPECT_EQ(log.records().size(), 5u);
  EXPECT_EQ(dst, std::vector<uint8_t>(8, 99));
}

}  // namespace

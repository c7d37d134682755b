// The mixed-radix DFT: constant tables, factor lists, index and twiddle
// tables, the one-dimensional kernel and the two-dimensional transform with
// its conversions, against a plain double DFT (and OpenCV's when built in).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "dft.h"
#include "dft_oracle.h"
#include "support/prim/kit.h"

namespace {

using enhkit::cd;

// The fixture adds nothing of its own; the tests run from the constant tables up through factor
// lists, index and twiddle tables, the kernel, the two-dimensional transform and its conversions,
// so the first failing group points at the lowest broken layer. Factor lists come from factors_of,
// and kernel() feeds them through FFTDftInit into FFTDftKernel. Tables and codes are compared
// exactly, transform results by relative error.
class DftTest : public primkit::prim_test {};

// Single precision carries about 1.2e-7 per rounding, so this leaves room for the error that
// builds up over many stages. Being relative, it holds for every length and scale alike.
constexpr double kTolerance = 1e-5;  // relative L2 error against the double DFT

std::vector<int> factors_of(int n) {
  // The list is cut to the count returned, so a refused length, which returns 0, comes out empty.
  std::vector<int> f(FFT_MAX_FACTORS, -1);
  f.resize(static_cast<size_t>(FFTDftFactorize(n, f.data())));
  return f;
}

// The mixed-radix digit reversal by its definition: i = d0 + f0 (d1 + f1 (..)),
// itab[i] = d0' R1 + d1 R2 + .., d0' the bit reversal of d0 for f0 = 2^m.
std::vector<int> ref_itab(int n, const std::vector<int>& f) {
  const size_t nf = f.size();
  std::vector<int64_t> r(nf + 1, 1);
  // r[k] is the product of the factors from k on, with r[nf] = 1. For 12 = {4, 3} that gives r =
  // {12, 3, 1}.
  for (size_t k = nf; k-- > 0;) r[k] = f[k] * r[k + 1];
  std::vector<int> t(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int64_t rest = i, v = 0;
    for (size_t k = 0; k < nf; ++k) {
      int64_t d = rest % f[k];
      rest /= f[k];
      // Only a leading even factor has its digit bit-reversed; all other digits go in as they are.
      // For n = 12, i = 5 splits into d0 = 1 and d1 = 1; d0 reverses over two bits to 2, and 2 * 3
      // + 1 * 1 = 7.
      if (k == 0 && f[0] % 2 == 0) {
        int bits = 0;
        while ((1 << bits) < f[0]) ++bits;
        int64_t rev = 0;
        for (int b = 0; b < bits; ++b) rev |= ((d >> b) & 1) << (bits - 1 - b);
        d = rev;
      }
      // The digit taken off first is the least significant in i but gets the largest weight, which
      // is what reverses the digit order.
      v += d * r[k + 1];
    }
    t[static_cast<size_t>(i)] = static_cast<int>(v);
  }
  return t;
}

// One kernel run of length n with fresh tables; the kernel works in place
// when in_place.
std::vector<float> kernel(const std::vector<float>& x, int n, bool inverse, float scale, bool in_place) {
  const std::vector<int> f = factors_of(n);
  std::vector<int> itab(static_cast<size_t>(n));
  // Both hold n interleaved complex values, hence 2n floats.
  std::vector<float> wave(2 * static_cast<size_t>(n)), buf(2 * static_cast<size_t>(n));
  FFTDftInit(n, static_cast<int>(f.size()), f.data(), itab.data(), wave.data());
  // Out of place, the output starts as NaN: an element the kernel fails to write makes rel_l2 NaN,
  // and EXPECT_LE then fails.
  std::vector<float> out = in_place ? x : std::vector<float>(x.size(), std::nanf(""));
  // The second n is the length the tables were built for; equal to the transform length, it means
  // every entry is used.
  FFTDftKernel(in_place ? out.data() : x.data(), out.data(), n, static_cast<int>(f.size()), f.data(), itab.data(),
               wave.data(), n, buf.data(), inverse ? 1 : 0, scale);
  return out;
}

// Lengths covering every mix: single radix-2/3/4/5 and direct stages, power
// of two with radix-4 only and with a closing radix-2, more than 256 (the
// 32-bit reversal), and power-of-two parts followed by odd stages.
const std::vector<int> kLengths = {2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,   13,   14,   15,   16,
                                   18,  20,  21,  25,  27,  30,  32,  35,  45,  49,  56,   60,   63,   64,   77,
                                   80,  81,  96,  97,  120, 121, 125, 128, 143, 210, 256,  360,  384,  441,  512,
                                   720, 1000, 1024, 2048, 2310};

// ---- constant tables ----

TEST_F(DftTest, ConstantTables) {
  for (int b = 0; b < 256; ++b) {
    int rev = 0;
    // Bit i moves to bit 7 - i, so 6 (00000110) becomes 96 (01100000).
    for (int i = 0; i < 8; ++i) rev |= ((b >> i) & 1) << (7 - i);
    ASSERT_EQ(gFFTBitRevTab[b], rev) << "entry " << b;
  }
  // Exact where it matters: the first three entries carry no rounding.
  EXPECT_EQ(gFFTPow2Tab[0][0], 1.0f);
  EXPECT_EQ(gFFTPow2Tab[0][1], 0.0f);
  // Entry m holds the cosine and sine of 2 pi / 2^m: entry 1 is the angle pi, entry 2 is pi / 2,
  // entry 3 is pi / 4.
  EXPECT_EQ(gFFTPow2Tab[1][0], -1.0f);
  EXPECT_EQ(gFFTPow2Tab[1][1], 0.0f);
  EXPECT_EQ(gFFTPow2Tab[2][0], 0.0f);
  // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of the zero needs its own check.
  EXPECT_FALSE(std::signbit(gFFTPow2Tab[2][0]));
  EXPECT_EQ(gFFTPow2Tab[2][1], 1.0f);
  EXPECT_EQ(gFFTPow2Tab[3][0], 0.70710677f);
  EXPECT_EQ(gFFTPow2Tab[3][1], 0.70710677f);
  EXPECT_EQ(gFFTPow2Tab[4][0], 0.9238795f);
  EXPECT_EQ(gFFTPow2Tab[4][1], 0.38268343f);
  // Below m = 3 the library functions return residues near 1e-16 where the exact value is 0,
  // because pi itself is rounded; those entries are compared with literals above instead.
  for (int m = 3; m < 32; ++m) {
    const double a = 6.283185307179586476925 / std::ldexp(1.0, m);
    EXPECT_EQ(gFFTPow2Tab[m][0], static_cast<float>(std::cos(a))) << "entry " << m;
    EXPECT_EQ(gFFTPow2Tab[m][1], static_cast<float>(std::sin(a))) << "entry " << m;
    // At m = 15 the cosine is about 1 - 1.8e-8, less than half the float step below 1 (6e-8), so
    // it rounds to 1. At m = 14 it is about 1 - 7.3e-8 and stays below 1.
    if (m >= 15) {
      EXPECT_EQ(gFFTPow2Tab[m][0], 1.0f) << "entry " << m;
    }
  }
  EXPECT_LT(gFFTPow2Tab[14][0], 1.0f);
  // The butterfly constants as written, each within one float step of its
  // exact value.
  const double pi = 3.141592653589793238463;
  const struct {
    float got;
    float literal;
    double exact;
  } constants[] = {
      {FFT_SIN60, 0.8660254f, std::sqrt(3.0) / 2},
      {FFT_R5_K1, 0.559017f, std::sqrt(5.0) / 4},
      {FFT_R5_K2, 0.9510565f, std::sin(0.4 * pi)},
      {FFT_R5_K3, 1.5388417f, std::sin(0.4 * pi) + std::sin(0.2 * pi)},
      {FFT_R5_K4, 0.36327127f, std::sin(0.4 * pi) - std::sin(0.2 * pi)},
  };
  for (const auto& c : constants) {
    // Equality with the literal pins the stored float itself; the check against the exact value
    // then shows that the literal is the right one.
    EXPECT_EQ(c.got, c.literal);
    EXPECT_NEAR(c.got, c.exact, 1.2e-7 * c.exact) << c.literal;
  }
}

// ---- factor lists ----

TEST_F(DftTest, Factorisations) {
  // The large entries probe the int range: 2^30 stays one factor, and 2147483647, the largest int,
  // is prime, so trial division has to run up to its square root near 46341 without overflowing.
  const std::vector<std::pair<int, std::vector<int>>> table = {
      {1, {1}},          {2, {2}},           {3, {3}},          {4, {4}},          {5, {5}},
      {6, {2, 3}},       {7, {7}},           {9, {3, 3}},       {12, {4, 3}},      {45, {5, 3, 3}},
      {49, {7, 7}},      {64, {64}},         {80, {16, 5}},     {97, {97}},        {360, {8, 5, 3, 3}},
      {2310, {2, 11, 7, 5, 3}}, {1 << 30, {1 << 30}}, {2147483647, {2147483647}}, {3 * 46337 * 2, {2, 46337, 3}},
  };
  for (const auto& [n, want] : table) EXPECT_EQ(factors_of(n), want) << "n = " << n;
  // Every length: the product is n, the power of two comes first and alone,
  // the odd factors are primes in descending order.
  for (int n = 1; n <= 3000; ++n) {
    const std::vector<int> f = factors_of(n);
    ASSERT_FALSE(f.empty());
    // The product is summed up in int64_t so that a wrong list cannot wrap around to the right
    // value.
    ASSERT_EQ(std::accumulate(f.begin(), f.end(), int64_t{1}, std::multiplies<int64_t>()), n) << n;
    // Lengths 1 to 5 are covered by the table above, including 1, whose factor is not a prime.
    if (n <= 5) continue;
    for (size_t k = 0; k < f.size(); ++k) {
      if (k == 0 && f[0] % 2 == 0) {
        // f & (f - 1) clears the lowest set bit, so it is 0 just for powers of two: 8 & 7 = 0, but
        // 12 & 11 = 8.
        ASSERT_EQ(f[0] & (f[0] - 1), 0) << n;
        continue;
      }
      // An odd check on every later factor also rules out a second even one, such as 16 split into
      // {4, 4}.
      ASSERT_EQ(f[k] % 2, 1) << n;
      for (int d = 3; d * d <= f[k]; d += 2) ASSERT_NE(f[k] % d, 0) << n;
      if (k + 1 < f.size()) {
        // Equal neighbours are allowed because a prime may repeat, as in 45 = {5, 3, 3}.
        ASSERT_GE(f[k], f[k + 1]) << n;
      }
    }
  }
  int spare[FFT_MAX_FACTORS];
  // A count of 0 is the refusal for a zero length, a negative length and a null list.
  EXPECT_EQ(FFTDftFactorize(0, spare), 0);
  EXPECT_EQ(FFTDftFactorize(-8, spare), 0);
  EXPECT_EQ(FFTDftFactorize(8, nullptr), 0);
}

// ---- index and twiddle tables ----

TEST_F(DftTest, IndexTables) {
  const auto itab_of = [](int n) {
    const std::vector<int> f = factors_of(n);
    // -1 is never a valid index, so an entry that FFTDftInit leaves unwritten shows up in the
    // comparison.
    std::vector<int> t(static_cast<size_t>(n), -1);
    std::vector<float> wave(2 * static_cast<size_t>(n));
    FFTDftInit(n, static_cast<int>(f.size()), f.data(), t.data(), wave.data());
    return t;
  };
  // With factors {2, 3}, i = 1 has d0 = 1 with weight 3 and maps to 3, while i = 2 has d0 = 0 and
  // d1 = 1 and maps to 1.
  EXPECT_EQ(itab_of(6), (std::vector<int>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(itab_of(8), (std::vector<int>{0, 4, 2, 6, 1, 5, 3, 7}));
  EXPECT_EQ(itab_of(4), (std::vector<int>{0, 2, 1, 3}));
  EXPECT_EQ(itab_of(2), (std::vector<int>{0, 1}));
  EXPECT_EQ(itab_of(3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(itab_of(5), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(itab_of(12), (std::vector<int>{0, 6, 3, 9, 1, 7, 4, 10, 2, 8, 5, 11}));
  // Against the definition for every length up to 1200 and a few long ones
  // (power-of-two parts above 256 take the 32-bit reversal).
  std::vector<int> lengths(1195);
  // 1195 values counting up from 6 end at 1200; the shorter lengths are pinned by the literals
  // above.
  std::iota(lengths.begin(), lengths.end(), 6);
  for (int n : {2048, 4096, 1536, 2560, 3 * 1024 * 5, 7 * 512}) lengths.push_back(n);
  for (int n : lengths) {
    const std::vector<int> got = itab_of(n);
    ASSERT_EQ(got, ref_itab(n, factors_of(n))) << "n = " << n;
    ASSERT_EQ(got.front(), 0);
    // Index 0 has all digits zero and n - 1 has each digit at its maximum, so reversal leaves both
    // in place.
    ASSERT_EQ(got.back(), n - 1);
  }
}

TEST_F(DftTest, TwiddleTables) {
  const auto wave_of = [](int n) {
    const std::vector<int> f = factors_of(n);
    std::vector<int> t(static_cast<size_t>(n));
    // No cosine or sine can be 99, so entries that keep it are known to be untouched.
    std::vector<float> w(2 * static_cast<size_t>(n), 99.0f);
    FFTDftInit(n, static_cast<int>(f.size()), f.data(), t.data(), w.data());
    return w;
  };
  // N = 4 exactly; N = 5 writes only wave[0]; N = 2 and 3 need none.
  EXPECT_EQ(wave_of(4), (std::vector<float>{1, 0, 0, -1, -1, 0, 0, 1}));
  EXPECT_EQ(wave_of(5), (std::vector<float>{1, 0, 99, 99, 99, 99, 99, 99, 99, 99}));
  EXPECT_EQ(wave_of(2), std::vector<float>(4, 99.0f));
  EXPECT_EQ(wave_of(3), std::vector<float>(6, 99.0f));
  for (int n : {6, 7, 8, 16, 45, 64, 80, 97, 360, 1024}) {
    const std::vector<float> w = wave_of(n);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], 0.0f);
    if (n % 2 == 0) {
      // The table is interleaved, so float index n is complex entry n / 2, whose angle is -pi.
      EXPECT_EQ(w[static_cast<size_t>(n)], -1.0f);
      EXPECT_EQ(w[static_cast<size_t>(n) + 1], 0.0f);
    }
    for (int k = 1; k < n; ++k) {
      // The table holds the forward direction, hence the minus sign.
      const double a = -6.283185307179586476925 * k / n;
      // The float recurrence drifts a little along the table.
      EXPECT_NEAR(w[2 * static_cast<size_t>(k)], std::cos(a), 2e-6 + 4e-8 * k) << "n " << n << " k " << k;
      // The allowance grows with k to follow the drift: about 2e-6 at k = 1 and 4.3e-5 at k =
      // 1023.
      EXPECT_NEAR(w[2 * static_cast<size_t>(k) + 1], std::sin(a), 2e-6 + 4e-8 * k) << "n " << n << " k " << k;
      // The second half mirrors the first exactly.
      EXPECT_EQ(w[2 * static_cast<size_t>(n - k)], w[2 * static_cast<size_t>(k)]);
      // Entry n - k is the complex conjugate of entry k. For even n, k = n / 2 is compared with
      // itself, which forces its imaginary part to be zero.
      EXPECT_EQ(w[2 * static_cast<size_t>(n - k) + 1], -w[2 * static_cast<size_t>(k) + 1]);
    }
  }
  // Powers of two start from the table, the others from sin in double with
  // the cosine from the square root.
  const std::vector<float> w8 = wave_of(8);
  EXPECT_EQ(w8[2], 0.70710677f);
  EXPECT_EQ(w8[3], -0.70710677f);
  // Entry 2 is the square of entry 1: its real part is the difference of two equal squares and
  // cancels exactly, while the imaginary part may be off by a rounding, hence the tolerance on the
  // next line.
  EXPECT_EQ(w8[4], 0.0f);
  EXPECT_NEAR(w8[5], -1.0f, 1.2e-7);
  const std::vector<float> w6 = wave_of(6);
  // The order of roundings matters for the exact comparison: the angle is divided in float, the
  // sine taken in double, and the result narrowed to float.
  const float si = static_cast<float>(std::sin(static_cast<double>(-6.2831855f / 6.0f)));
  EXPECT_EQ(w6[3], si);
  // si * si is rounded in float before it is widened for the square root. Taking the positive root
  // is right here because the angle is 60 degrees, where the cosine is positive.
  EXPECT_EQ(w6[2], static_cast<float>(std::sqrt(1.0 - static_cast<double>(si * si))));
}

// ---- the one-dimensional kernel ----

TEST_F(DftTest, KernelMatchesTheDoubleDftForEveryFactorMix) {
  for (int n : kLengths) {
    // Seeding with the length gives each one its own data, yet the same data on every run.
    const std::vector<float> x = enhkit::random_complex(static_cast<uint64_t>(n), static_cast<size_t>(n));
    const std::vector<cd> fwd = enhkit::dft(enhkit::to_complex(x), -1);
    // This inverse is not divided by n, matching a kernel run with scale 1.
    std::vector<cd> inv = enhkit::dft(enhkit::to_complex(x), 1);
    for (bool in_place : {false, true}) {
      EXPECT_LE(enhkit::rel_l2(kernel(x, n, false, 1.0f, in_place), fwd), kTolerance)
          << "forward n = " << n << (in_place ? " in place" : "");
      EXPECT_LE(enhkit::rel_l2(kernel(x, n, true, 1.0f, in_place), inv), kTolerance)
          << "inverse n = " << n << (in_place ? " in place" : "");
    }
    // A scale multiplies the result; the inverse's scale keeps its sign.
    std::vector<cd> inv_scaled = inv;
    for (auto& v : inv_scaled) v *= 0.25;
    EXPECT_LE(enhkit::rel_l2(kernel(x, n, true, 0.25f, false), inv_scaled), kTolerance) << "scaled n = " << n;
    std::vector<cd> fwd_scaled = fwd;
    // A negative factor shows that the scale is applied with its sign, here on the in-place path.
    for (auto& v : fwd_scaled) v *= -3.0;
    EXPECT_LE(enhkit::rel_l2(kernel(x, n, false, -3.0f, true), fwd_scaled), kTolerance) << "scaled n = " << n;
  }
}

TEST_F(DftTest, KernelRoundTripReturnsTheInput) {
  for (int n : {7, 16, 45, 80, 97, 360}) {
    const std::vector<float> x = enhkit::random_complex(static_cast<uint64_t>(n) + 1000, static_cast<size_t>(n));
    // Forward then inverse multiplies by n, so the second run's scale of 1 / n restores the input;
    // for n = 16 it is 0.0625.
    const std::vector<float> back = kernel(kernel(x, n, false, 1.0f, false), n, true, 1.0f / static_cast<float>(n), true);
    EXPECT_LE(enhkit::rel_l2(back, enhkit::to_complex(x)), kTolerance) << "n = " << n;
  }
}

TEST_F(DftTest, KernelReadsTablesOfAMultipleLength) {
  // Tables built for 2n serve a transform of n at step 2.
  for (int n : {8, 16, 64}) {
    const int tab = 2 * n;
    // The kernel gets the factors of n but tables made from those of 2n. Every second entry of the
    // 16-long index table, 0 4 2 6 1 5 3 7, is the 8-long table.
    const std::vector<int> f = factors_of(n), ft = factors_of(tab);
    std::vector<int> itab(static_cast<size_t>(tab));
    std::vector<float> wave(2 * static_cast<size_t>(tab));
    FFTDftInit(tab, static_cast<int>(ft.size()), ft.data(), itab.data(), wave.data());
    const std::vector<float> x = enhkit::random_complex(5, static_cast<size_t>(n));
    std::vector<float> out(x.size());
    // No scratch buffer is passed, which these lengths allow because they are pure powers of two;
    // a length with a large odd factor could not be added here without one.
    FFTDftKernel(x.data(), out.data(), n, static_cast<int>(f.size()), f.data(), itab.data(), wave.data(), tab, nullptr,
                 0, 1.0f);
    EXPECT_LE(enhkit::rel_l2(out, enhkit::dft(enhkit::to_complex(x), -1)), kTolerance) << "n = " << n;
  }
}

// ---- the two-dimensional transform ----

struct shape {
  int rows, cols;
};
std::string name(shape s) { return std::to_string(s.rows) + "x" + std::to_string(s.cols); }

// Single rows and single columns run one direction almost alone, and the rest mix powers of two,
// small odd factors and the direct stages of 7 and 97 in both orientations.
const std::vector<shape> kShapes = {{1, 1},  {1, 2},  {1, 80}, {1, 7},   {64, 1}, {7, 1},  {45, 1},  {2, 2},
                                    {64, 80}, {80, 64}, {56, 56}, {7, 97}, {12, 360}, {49, 6}, {3, 5}, {96, 88}};

TEST_F(DftTest, Dft2DMatchesTheDoubleDft) {
  for (shape s : kShapes) {
    const size_t n = static_cast<size_t>(s.rows) * static_cast<size_t>(s.cols);
    const std::vector<float> x = enhkit::random_complex(n + 17, n);
    for (int inverse : {0, 1}) {
      // No scale is passed to FFTDft2D, so it has to normalise the inverse itself: by 5120 for 64
      // x 80.
      const std::vector<cd> want = enhkit::dft2d(enhkit::to_complex(x), s.rows, s.cols, inverse == 1);
      std::vector<float> out(x.size(), std::nanf(""));
      ASSERT_EQ(FFTDft2D(x.data(), s.rows, s.cols, inverse, out.data()), 0) << name(s);
      EXPECT_LE(enhkit::rel_l2(out, want), kTolerance) << name(s) << " inverse " << inverse;
      std::vector<float> same = x;
      ASSERT_EQ(FFTDft2D(same.data(), s.rows, s.cols, inverse, same.data()), 0) << name(s);
      // In place must match out of place bit for bit, not just within the tolerance.
      EXPECT_EQ(same, out) << name(s) << " in place, inverse " << inverse;
    }
  }
}

TEST_F(DftTest, Dft2DDegenerateShapes) {
  // 1 x 1 is the identity both ways.
  const std::vector<float> one = {3.5f, -1.25f};
  for (int inverse : {0, 1}) {
    std::vector<float> out(2, 0.0f);
    ASSERT_EQ(FFTDft2D(one.data(), 1, 1, inverse, out.data()), 0);
    EXPECT_EQ(out, one);
  }
  // A single column's inverse is normalised by 1/rows: the inverse of a
  // constant spectrum is an impulse of that constant.
  std::vector<float> spec(2 * 8, 0.0f), out(2 * 8);
  // Eight bins of 2 add up to 16 at position 0, and 16 / 8 = 2; everywhere else they cancel.
  for (size_t i = 0; i < 8; ++i) spec[2 * i] = 2.0f;
  ASSERT_EQ(FFTDft2D(spec.data(), 8, 1, 1, out.data()), 0);
  EXPECT_FLOAT_EQ(out[0], 2.0f);
  for (size_t i = 1; i < 16; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-6) << i;
  // The same spectrum read as one row must give the same impulse, so both directions are
  // normalised.
  ASSERT_EQ(FFTDft2D(spec.data(), 1, 8, 1, out.data()), 0);
  EXPECT_FLOAT_EQ(out[0], 2.0f);
  for (size_t i = 1; i < 16; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-6) << i;
}

TEST_F(DftTest, Dft2DAllocatesTheDirectScratchOnlyForLargeOddFactors) {
  struct row {
    shape s;
    uint64_t allocations;
  };
  // Factors up to 5 need one block. An odd factor above 5 adds a second, and just one even when
  // both sides have such factors, as in 7 x 97.
  for (const row& r : {row{{64, 80}, 1}, row{{45, 360}, 1}, row{{7, 97}, 2}, row{{64, 7}, 2}, row{{49, 5}, 2},
                       row{{1, 11}, 2}, row{{1, 1}, 1}}) {
    const size_t n = static_cast<size_t>(r.s.rows) * static_cast<size_t>(r.s.cols);
    std::vector<float> x = enhkit::random_complex(3, n), out(x.size());
    primkit::heap_watch w;
    ASSERT_EQ(FFTDft2D(x.data(), r.s.rows, r.s.cols, 0, out.data()), 0);
    EXPECT_EQ(w.allocations(), r.allocations) << name(r.s);
    EXPECT_EQ(w.new_blocks(), 0) << name(r.s);
  }
}

TEST_F(DftTest, Dft2DRefusesBadArgumentsBeforeAllocating) {
  std::vector<float> x(2 * 16, 1.0f), out(2 * 16, 7.0f);
  struct row {
    const float* src;
    int rows, cols, inverse;
    float* dst;
  };
  // -4 x -4 has a positive product, so testing the product alone would let it through. In the 1 x
  // 40000000 row the source holds only 16 values, so the refusal has to come before any pixel is
  // read.
  const std::vector<row> table = {
      {x.data(), 4, 4, 2, out.data()},  {x.data(), 4, 4, -1, out.data()}, {x.data(), 0, 4, 0, out.data()},
      {x.data(), 4, 0, 0, out.data()},  {x.data(), -4, -4, 0, out.data()}, {x.data(), 4, -4, 1, out.data()},
      {nullptr, 4, 4, 0, out.data()},   {x.data(), 4, 4, 0, nullptr},
      {x.data(), 1, 40000000, 0, out.data()},  // working memory past 2^31 bytes
  };
  for (const auto& r : table) {
    primkit::heap_watch w;
    EXPECT_EQ(FFTDft2D(r.src, r.rows, r.cols, r.inverse, r.dst), -1)
        << r.rows << "x" << r.cols << " inverse " << r.inverse;
    EXPECT_EQ(w.allocations(), 0u);
  }
  EXPECT_EQ(out, std::vector<float>(2 * 16, 7.0f));
}

TEST_F(DftTest, Dft2DAllocationFailures) {
  // 7 x 97 takes two blocks and 64 x 80 takes one, so a failure is tried at each allocation in
  // both patterns.
  for (shape s : {shape{7, 97}, shape{64, 80}}) {
    const size_t n = static_cast<size_t>(s.rows) * static_cast<size_t>(s.cols);
    const std::vector<float> x = enhkit::random_complex(9, n);
    std::vector<float> out(x.size());
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
        [&] {
          const int rc = FFTDft2D(x.data(), s.rows, s.cols, 1, out.data());
          if (rc != 0) {
            EXPECT_EQ(rc, -2);
          }
          return rc == 0;
        }))
        << name(s);
  }
}

TEST_F(DftTest, Dft2DMatchesOpenCv) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  for (shape s : kShapes) {
    const size_t n = static_cast<size_t>(s.rows) * static_cast<size_t>(s.cols);
    const std::vector<float> x = enhkit::random_complex(n + 5, n);
    for (int inverse : {0, 1}) {
      // cv::Mat wraps the buffer without copying and wants a non-const pointer; the cast is sound
      // because the result goes to ref and the input is only read.
      cv::Mat in(s.rows, s.cols, CV_32FC2, const_cast<float*>(x.data())), ref;
      // DFT_SCALE divides by the element count, which matches the normalised inverse of FFTDft2D.
      cv::dft(in, ref, inverse ? (cv::DFT_INVERSE | cv::DFT_SCALE) : 0);
      std::vector<cd> want(n);
      for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
          const cv::Vec2f v = ref.at<cv::Vec2f>(r, c);
          want[static_cast<size_t>(r) * s.cols + c] = cd(v[0], v[1]);
        }
      std::vector<float> out(x.size());
      ASSERT_EQ(FFTDft2D(x.data(), s.rows, s.cols, inverse, out.data()), 0);
      EXPECT_LE(enhkit::rel_l2(out, want), kTolerance) << name(s) << " inverse " << inverse;
    }
  }
#endif
}

// ---- conversions ----

TEST_F(DftTest, ForwardConversionsAreTheComplexTransformOfThePixels) {
  for (shape s : {shape{64, 80}, shape{56, 56}, shape{7, 97}, shape{1, 1}}) {
    const primkit::image<uint8_t> img = primkit::make_noise<uint8_t>(21, s.rows, s.cols, 0, 255);
    std::vector<cd> pixels(img.size());
    for (size_t i = 0; i < img.size(); ++i) pixels[i] = cd(img.px[i], 0);
    const std::vector<cd> want = enhkit::dft2d(pixels, s.rows, s.cols, false);
    const primkit::image<float> real = primkit::convert<float>(img);
    std::vector<float> a(2 * img.size()), b(2 * img.size());
    ASSERT_EQ(FFTForwardU8(img.data(), s.rows, s.cols, a.data()), 0);
    ASSERT_EQ(FFTForwardReal(real.data(), s.rows, s.cols, b.data()), 0);
    EXPECT_LE(enhkit::rel_l2(a, want), kTolerance) << name(s);
    // Every grey level from 0 to 255 is exact in float, so both entry points transform identical
    // input and must agree exactly.
    EXPECT_EQ(a, b) << name(s);
  }
}

TEST_F(DftTest, RoundTripOfGreyLevels) {
  for (shape s : {shape{64, 80}, shape{56, 56}, shape{7, 97}, shape{1, 1}, shape{1, 45}, shape{49, 1}}) {
    const primkit::image<float> img = primkit::make_noise<float>(31, s.rows, s.cols, 0.0, 255.0);
    std::vector<float> spec(2 * img.size()), back(img.size());
    ASSERT_EQ(FFTForwardReal(img.data(), s.rows, s.cols, spec.data()), 0);
    const std::vector<float> spec_copy = spec;
    ASSERT_EQ(FFTInverseReal(spec.data(), s.rows, s.cols, back.data()), 0);
    EXPECT_EQ(spec, spec_copy) << "the source spectrum is kept";
    double worst = 0;
    for (size_t i = 0; i < img.size(); ++i) worst = std::max(worst, std::fabs(double{back[i]} - img.px[i]));
    // An absolute bound in grey levels: 5e-3 out of 255 is a relative error of about 2e-5.
    EXPECT_LE(worst, 5e-3) << name(s);
  }
}

TEST_F(DftTest, InverseU8ClipsAndTruncates) {
  // On a 1 x 1 spectrum the inverse is the value itself.
  const std::vector<std::pair<float, int>> table = {
      {-3.2f, 0}, {0.7f, 0}, {17.9f, 17}, {255.5f, 255}, {300.0f, 255}, {std::nanf(""), 0},
      {0.0f, 0},  {1.0f, 1}, {254.99f, 254}, {255.0f, 255}, {-std::numeric_limits<float>::infinity(), 0},
      {std::numeric_limits<float>::infinity(), 255}, {1e30f, 255},
  };
  for (const auto& [v, want] : table) {
    // The imaginary part is set to 123 to show that the inverse drops it.
    const float spec[2] = {v, 123.0f};
    // 77 is not an expected result in the table, so a pixel left unwritten is noticed.
    uint8_t px = 77;
    ASSERT_EQ(FFTInverseU8(spec, 1, 1, &px), 0) << v;
    EXPECT_EQ(px, want) << v;
    float real = 0;
    ASSERT_EQ(FFTInverseReal(spec, 1, 1, &real), 0);
    // NaN is unequal even to itself and needs its own check. Unlike the 8-bit conversion, the real
    // one passes values through without clipping or truncating.
    if (std::isnan(v)) {
      EXPECT_TRUE(std::isnan(real));
    } else {
      EXPECT_EQ(real, v);
    }
  }
  // Through a real transform: the grey levels of an image come back.
  const primkit::image<uint8_t> img = primkit::make_noise<uint8_t>(41, 64, 80, 0, 255);
  std::vector<float> spec(2 * img.size());
  ASSERT_EQ(FFTForwardU8(img.data(), 64, 80, spec.data()), 0);
  primkit::image<uint8_t> back(64, 80);
  ASSERT_EQ(FFTInverseU8(spec.data(), 64, 80, back.data()), 0);
  int off = 0;
  for (size_t i = 0; i < img.size(); ++i) {
    // The difference is taken in int, so a pixel that comes back one lower gives -1 instead of
    // wrapping around.
    ASSERT_LE(std::abs(int{back.px[i]} - int{img.px[i]}), 1) << i;  // truncation of 17.99999
    off += back.px[i] != img.px[i];
  }
  EXPECT_LT(off, static_cast<int>(img.size()) / 2);
}

TEST_F(DftTest, ConversionRefusalsAndFailures) {
  std::vector<float> spec(2 * 35, 0.0f), real(35, 0.0f);
  std::vector<uint8_t> px(35, 9);
  // Bad arguments: -1 before anything is allocated.
  primkit::heap_watch w;
  EXPECT_EQ(FFTForwardU8(nullptr, 5, 7, spec.data()), -1);
  EXPECT_EQ(FFTForwardU8(px.data(), 5, 7, nullptr), -1);
  EXPECT_EQ(FFTForwardReal(nullptr, 5, 7, spec.data()), -1);
  EXPECT_EQ(FFTInverseU8(spec.data(), 5, 7, nullptr), -1);
  EXPECT_EQ(FFTInverseReal(nullptr, 5, 7, real.data()), -1);
  // -5 x -7 multiplies to a valid-looking 35, so each side has to be checked for itself.
  for (auto [rows, cols] : {std::pair{0, 7}, std::pair{5, 0}, std::pair{-5, -7}, std::pair{-1, 7}}) {
    EXPECT_EQ(FFTForwardU8(px.data(), rows, cols, spec.data()), -1) << rows << "x" << cols;
    EXPECT_EQ(FFTForwardReal(real.data(), rows, cols, spec.data()), -1) << rows << "x" << cols;
    EXPECT_EQ(FFTInverseU8(spec.data(), rows, cols, px.data()), -1) << rows << "x" << cols;
    EXPECT_EQ(FFTInverseReal(spec.data(), rows, cols, real.data()), -1) << rows << "x" << cols;
  }
  // 50000 x 50000 is 2.5e9 pixels, past the largest int, and px holds just 35, so this must be
  // refused before the source is touched.
  EXPECT_EQ(FFTForwardU8(px.data(), 50000, 50000, spec.data()), -1);
  EXPECT_EQ(w.allocations(), 0u);

  // The temporary first (-2), then the transform's own buffers (-3); the
  // inverse conversions leave dst untouched on -3.
  const primkit::image<uint8_t> img = primkit::make_noise<uint8_t>(2, 5, 7, 0, 255);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    const int rc = FFTForwardU8(img.data(), 5, 7, spec.data());
    return rc == 0;
  }));
  for (uint64_t k : {1u, 2u}) {
    // The failure is armed again before each call, so that k counts that call's own allocations: 1
    // is the temporary, 2 the first block of the transform.
    trusty::host::heap_fail_nth(k);
    const int rc_u8 = FFTInverseU8(spec.data(), 5, 7, px.data());
    trusty::host::heap_fail_nth(k);
    const int rc_real = FFTInverseReal(spec.data(), 5, 7, real.data());
    trusty::host::heap_fail_nth(k);
    const int rc_fwd = FFTForwardReal(real.data(), 5, 7, spec.data());
    // Injection is switched off before the checks, which is why the codes are stored first and
    // compared afterwards.
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(rc_u8, k == 1 ? -2 : -3);
    EXPECT_EQ(rc_real, k == 1 ? -2 : -3);
    EXPECT_EQ(rc_fwd, k == 1 ? -2 : -3);
  }
  // Holds for both failure points: neither inverse wrote a pixel before its transform had
  // succeeded.
  EXPECT_EQ(px, std::vector<uint8_t>(35, 9));
  EXPECT_EQ(real, std::vector<float>(35, 0.0f));
}

}  // namespace

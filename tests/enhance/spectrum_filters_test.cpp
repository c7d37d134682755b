// Spectrum operations: the quadrant shifts against their definition, the
// ellipse masks, the magnitude threshold, the border lines, the
// log-magnitude weighting and the 8-bit view, each against a reference
// written from its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dft.h"
#include "dft_oracle.h"
#include "support/prim/kit.h"

namespace {

class SpectrumFilters : public primkit::prim_test {};

using spectrum = std::vector<float>;

// Value k of a spectrum has real part k + 1 and imaginary part -(k + 1) / 2,
// so every value is told apart.
spectrum numbered(int rows, int cols) {
  // Real and imaginary parts alternate, so value k sits at 2k and 2k + 1. No value is 0, which
  // makes a cleared one stand out.
  spectrum s(2 * static_cast<size_t>(rows) * cols);
  for (size_t k = 0; k < s.size() / 2; ++k) {
    s[2 * k] = static_cast<float>(k + 1);
    s[2 * k + 1] = -static_cast<float>(k + 1) / 2.0f;
  }
  return s;
}

// out[r][c] = in[(r + sr) mod R][(c + sc) mod C].
spectrum rolled(const spectrum& in, int R, int C, int sr, int sc) {
  spectrum out(in.size());
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) {
      const size_t from = static_cast<size_t>((r + sr) % R) * C + static_cast<size_t>((c + sc) % C);
      const size_t to = static_cast<size_t>(r) * C + static_cast<size_t>(c);
      out[2 * to] = in[2 * from];
      out[2 * to + 1] = in[2 * from + 1];
    }
  return out;
}

bool is_zero(const spectrum& s, size_t k) { return s[2 * k] == 0.0f && s[2 * k + 1] == 0.0f; }

// Which values of an all-ones spectrum survive a filter, on the centred
// array (true = kept).
std::vector<bool> kept_centred(const spectrum& filtered, int R, int C) {
  // Filtered spectra have the zero frequency at index 0, and the roll brings it to row R / 2: for
  // R = 5, row 2 reads from (2 + 3) mod 5 = 0. The answer means "kept" only if the input held no
  // zeros before filtering.
  const spectrum centred = rolled(filtered, R, C, (R + 1) / 2, (C + 1) / 2);
  std::vector<bool> k(static_cast<size_t>(R) * C);
  for (size_t i = 0; i < k.size(); ++i) k[i] = !is_zero(centred, i);
  return k;
}

// The ellipse of the definition: semi-axes from the ratio, the border inside.
std::vector<bool> ellipse(int R, int C, float ratio) {
  const int64_t hr = R / 2, hc = C / 2;
  int64_t ry = hr, rx = hc;
  // hr and hc serve as both the centre and the full semi-axes. Scaling drops the fraction: 40 *
  // 0.77 = 30.8 gives 30.
  if (ratio < 1.0f) {
    ry = static_cast<int64_t>(static_cast<float>(hr) * ratio);
    rx = static_cast<int64_t>(static_cast<float>(hc) * ratio);
  }
  std::vector<bool> in(static_cast<size_t>(R) * C);
  for (int64_t r = 0; r < R; ++r)
    for (int64_t c = 0; c < C; ++c) {
      // The box matters once a semi-axis is 0. With rx = ry = 0 the inequality reads 0 <= 0 for
      // every cell, and the box alone narrows the set to the centre.
      const bool box = std::llabs(r - hr) <= ry && std::llabs(c - hc) <= rx;
      // Multiplied out in integers, so a zero axis causes no division and cells exactly on the
      // border are decided without rounding.
      in[static_cast<size_t>(r * C + c)] =
          box && rx * rx * (r - hr) * (r - hr) + ry * ry * (c - hc) * (c - hc) <= rx * rx * ry * ry;
    }
  return in;
}

spectrum ones(int rows, int cols) { return spectrum(2 * static_cast<size_t>(rows) * cols, 1.0f); }

// Odd and even sizes are mixed because the two shifts differ only where a dimension is odd; single
// rows, single columns and one lone value are the edge cases.
const std::vector<std::pair<int, int>> kSizes = {{1, 1}, {1, 6}, {5, 1}, {4, 4}, {5, 5}, {6, 7},
                                                  {7, 6}, {9, 10}, {64, 80}, {33, 17}};

// ---- shifts ----

TEST_F(SpectrumFilters, ShiftsFollowTheirDefinitionAndUndoEachOther) {
  for (auto [R, C] : kSizes) {
    const spectrum in = numbered(R, C);
    spectrum s = in;
    // The forward shift moves by (R + 1) / 2 and the reverse by R / 2. Together they make R for
    // either parity, 3 + 2 = 5 or 3 + 3 = 6, so each undoes the other in both orders.
    ASSERT_EQ(FFTShift(s.data(), R, C), 0);
    EXPECT_EQ(s, rolled(in, R, C, (R + 1) / 2, (C + 1) / 2)) << R << "x" << C;
    ASSERT_EQ(FFTUnshift(s.data(), R, C), 0);
    EXPECT_EQ(s, in) << R << "x" << C;
    ASSERT_EQ(FFTUnshift(s.data(), R, C), 0);
    EXPECT_EQ(s, rolled(in, R, C, R / 2, C / 2)) << R << "x" << C;
    ASSERT_EQ(FFTShift(s.data(), R, C), 0);
    EXPECT_EQ(s, in) << R << "x" << C;
  }
  // 5 x 5: the zero frequency moves to the centre.
  spectrum s = numbered(5, 5);
  ASSERT_EQ(FFTShift(s.data(), 5, 5), 0);
  // Value 0 of numbered has real part 1; it is expected at row 2, column 2.
  EXPECT_EQ(s[2 * (2 * 5 + 2)], 1.0f);
  // Even sizes: both are the same operation.
  spectrum a = numbered(6, 8), b = a;
  FFTShift(a.data(), 6, 8);
  FFTUnshift(b.data(), 6, 8);
  EXPECT_EQ(a, b);
}

TEST_F(SpectrumFilters, ShiftsRefuseAndReportWithoutTouching) {
  EXPECT_EQ(FFTShift(nullptr, 4, 4), -1);
  EXPECT_EQ(FFTUnshift(nullptr, 4, 4), -1);
  spectrum s = numbered(3, 4);
  // A zero size counts as success with nothing to do, unlike in FFTZeroLines, which refuses it.
  EXPECT_EQ(FFTShift(s.data(), 0, 4), 0);
  EXPECT_EQ(FFTShift(s.data(), 3, 0), 0);
  // Beyond one working block: refused before anything is read.
  EXPECT_EQ(FFTShift(s.data(), 65536, 65536), -1);
  EXPECT_EQ(s, numbered(3, 4));
  for (bool forward : {true, false}) {
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
      s = numbered(7, 9);
      const int rc = forward ? FFTShift(s.data(), 7, 9) : FFTUnshift(s.data(), 7, 9);
      if (rc != 0) {
        // -2 reports missing memory, as distinct from -1 for bad arguments.
        EXPECT_EQ(rc, -2);
        EXPECT_EQ(s, numbered(7, 9));
      }
      return rc == 0;
    }));
  }
}

// ---- ellipse masks ----

TEST_F(SpectrumFilters, LowPassOfHalfRatioKeepsTheEllipseOfSixteenByTwenty) {
  spectrum s = ones(64, 80);
  ASSERT_EQ(FFTLowPass(s.data(), 64, 80, 0.5f), 0);
  const std::vector<bool> kept = kept_centred(s, 64, 80);
  EXPECT_EQ(kept, ellipse(64, 80, 0.5f));
  // ry 16, rx 20 around (32, 40): the extreme points are kept, everything
  // outside rows 16..48 and columns 20..60 is cleared.
  EXPECT_TRUE(kept[16 * 80 + 40]);
  // Row 48 lies 16 from the centre, exactly the semi-axis: both sides of the inequality are 20^2 *
  // 16^2, so the point is kept.
  EXPECT_TRUE(kept[48 * 80 + 40]);
  EXPECT_TRUE(kept[32 * 80 + 20]);
  EXPECT_TRUE(kept[32 * 80 + 60]);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 80; ++c)
      if (r < 16 || r > 48 || c < 20 || c > 60) {
        ASSERT_FALSE(kept[static_cast<size_t>(r) * 80 + c]) << r << "," << c;
      }
  // The other entry takes the sizes the other way round.
  spectrum t = ones(64, 80);
  // FFTLowPass2, FFTHighPass and FFTBandPass take columns before rows, while FFTLowPass takes rows
  // first. On a spectrum that is not square, mixing them up changes the mask.
  ASSERT_EQ(FFTLowPass2(t.data(), 80, 64, 0.5f), 0);
  EXPECT_EQ(t, s);
}

TEST_F(SpectrumFilters, RatioBandsInscribedAndUntouched) {
  for (auto [R, C] : kSizes) {
    // Ratios from 1 to 1.4 do not enlarge the ellipse; the mask stays the one inscribed in the
    // array.
    for (float ratio : {1.0f, 1.2f, 1.4f}) {
      spectrum s = ones(R, C);
      ASSERT_EQ(FFTLowPass(s.data(), R, C, ratio), 0);
      EXPECT_EQ(kept_centred(s, R, C), ellipse(R, C, 1.0f)) << R << "x" << C << " " << ratio;
    }
    // From 1.41 on neither filter clears anything, so the high pass is no longer the complement of
    // the low pass. Numbered data also reveals a value that was changed without being cleared.
    for (float ratio : {1.41f, 2.0f, std::numeric_limits<float>::infinity()}) {
      spectrum s = numbered(R, C);
      EXPECT_EQ(FFTLowPass(s.data(), R, C, ratio), 0);
      EXPECT_EQ(FFTHighPass(s.data(), C, R, ratio), 0);
      EXPECT_EQ(s, numbered(R, C));
    }
  }
}

TEST_F(SpectrumFilters, LowAndHighPassClearComplementarySets) {
  for (auto [R, C] : kSizes) {
    for (float ratio : {0.0f, 0.25f, 0.5f, 0.77f, 0.999f, 1.0f}) {
      spectrum lo = ones(R, C), hi = ones(R, C);
      ASSERT_EQ(FFTLowPass(lo.data(), R, C, ratio), 0);
      ASSERT_EQ(FFTHighPass(hi.data(), C, R, ratio), 0);
      const std::vector<bool> a = kept_centred(lo, R, C), b = kept_centred(hi, R, C);
      for (size_t i = 0; i < a.size(); ++i) ASSERT_NE(a[i], b[i]) << R << "x" << C << " " << ratio << " at " << i;
      EXPECT_EQ(a, ellipse(R, C, ratio));
      spectrum band = ones(R, C);
      // With equal ratios the low pass keeps an ellipse and the high pass clears that same
      // ellipse, so nothing is left.
      ASSERT_EQ(FFTBandPass(band.data(), C, R, ratio, ratio), 0);
      EXPECT_EQ(band, spectrum(band.size(), 0.0f)) << R << "x" << C << " " << ratio;
    }
  }
  // Ratio 0: the zero frequency alone is kept, or alone cleared.
  spectrum lo = numbered(6, 7), hi = numbered(6, 7);
  FFTLowPass(lo.data(), 6, 7, 0.0f);
  FFTHighPass(hi.data(), 7, 6, 0.0f);
  // Index 0 is the zero frequency in storage order, so no centring is needed for this check.
  for (size_t k = 0; k < 42; ++k) {
    EXPECT_EQ(is_zero(lo, k), k != 0) << k;
    EXPECT_EQ(is_zero(hi, k), k == 0) << k;
  }
  // A band between two ellipses keeps the ring.
  spectrum band = ones(40, 50);
  // Across the 50 columns the semi-axes are 25 * 0.7 = 17.5, cut to 17, and 25 * 0.3 = 7.5, cut to
  // 7. In the middle row the ring therefore keeps distances 8 to 17; the inner border itself is
  // cleared.
  ASSERT_EQ(FFTBandPass(band.data(), 50, 40, 0.3f, 0.7f), 0);
  const std::vector<bool> ring = kept_centred(band, 40, 50), outer = ellipse(40, 50, 0.7f), inner = ellipse(40, 50, 0.3f);
  for (size_t i = 0; i < ring.size(); ++i) ASSERT_EQ(ring[i], outer[i] && !inner[i]) << i;
}

TEST_F(SpectrumFilters, EllipseFiltersRefuseBadArguments) {
  spectrum s = numbered(8, 8);
  EXPECT_EQ(FFTLowPass(nullptr, 8, 8, 0.5f), -1);
  EXPECT_EQ(FFTLowPass2(nullptr, 8, 8, 0.5f), -1);
  EXPECT_EQ(FFTHighPass(nullptr, 8, 8, 0.5f), -1);
  // Not-a-number compares false with everything, so a test for ratio < 0 alone would not catch it.
  for (float bad : {-0.1f, -1e30f, std::nanf("")}) {
    EXPECT_EQ(FFTLowPass(s.data(), 8, 8, bad), -1);
    EXPECT_EQ(FFTHighPass(s.data(), 8, 8, bad), -1);
  }
  EXPECT_EQ(FFTBandPass(s.data(), -8, 8, 0.2f, 0.5f), -1);
  // Here only the second ratio is bad. The comparison that follows requires both to be checked
  // before any value is changed.
  EXPECT_EQ(FFTBandPass(s.data(), 8, 8, 0.2f, -0.5f), -1);
  EXPECT_EQ(s, numbered(8, 8));
  EXPECT_EQ(FFTLowPass(s.data(), 0, 8, 0.5f), 0);

  // No working memory for the shift: -2, and the spectrum is as it was.
  for (int which = 0; which < 3; ++which) {
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
      s = numbered(9, 12);
      const int rc = which == 0   ? FFTLowPass(s.data(), 9, 12, 0.5f)
                     : which == 1 ? FFTHighPass(s.data(), 12, 9, 0.5f)
                                  : FFTBandPass(s.data(), 12, 9, 0.2f, 0.6f);
      if (rc != 0) {
        EXPECT_EQ(rc, -2);
        // The band pass is held to its return code; the unchanged spectrum is required of the two
        // single filters.
        if (which < 2) {
          EXPECT_EQ(s, numbered(9, 12));
        }
      }
      return rc == 0;
    }));
  }
}

// ---- magnitude threshold ----

TEST_F(SpectrumFilters, MagnitudeThresholdClearsByTheMeanOverEveryValue) {
  // 300 x 300 values: more than a 16-bit count would see.
  for (auto [R, C] : std::vector<std::pair<int, int>>{{5, 7}, {300, 300}}) {
    const spectrum in = enhkit::random_complex(static_cast<uint64_t>(R * C), static_cast<size_t>(R) * C);
    // 0 clears the values below the threshold; any other value, negative ones too, clears those at
    // or above it. For magnitudes 1, 2, 3 and ratio 1 the mean is 2: the first mode clears the 1,
    // the second the 2 and the 3.
    for (int strong : {0, 1, -3}) {
      for (float ratio : {0.5f, 1.0f, 1.7f}) {
        double sum = 0;
        std::vector<double> m(in.size() / 2);
        for (size_t k = 0; k < m.size(); ++k) {
          // The squares are added in float and only the root is taken in double. Results are
          // compared exactly, so the point of widening matters.
          m[k] = std::sqrt(static_cast<double>(in[2 * k] * in[2 * k] + in[2 * k + 1] * in[2 * k + 1]));
          sum += m[k];
        }
        const double t = sum / static_cast<double>(m.size()) * static_cast<double>(ratio);
        spectrum want = in;
        for (size_t k = 0; k < m.size(); ++k)
          if (strong != 0 ? m[k] >= t : m[k] < t) want[2 * k] = want[2 * k + 1] = 0.0f;
        spectrum s = in;
        ASSERT_EQ(FFTMagnitudeThreshold(s.data(), C, R, ratio, strong), 0);
        EXPECT_EQ(s, want) << R << "x" << C << " " << strong << " " << ratio;
        // The values past the first 65536 are thresholded too.
        if (m.size() > 65536) {
          // 300 x 300 gives 90000 values, 24464 of them from index 65536 on.
          size_t cleared = 0;
          for (size_t k = 65536; k < m.size(); ++k) cleared += is_zero(s, k);
          EXPECT_GT(cleared, 0u);
        }
      }
    }
  }
  spectrum s = numbered(3, 3);
  EXPECT_EQ(FFTMagnitudeThreshold(s.data(), 0, 3, 0.5f, 0), 0);
  EXPECT_EQ(FFTMagnitudeThreshold(nullptr, 3, 3, 0.5f, 0), -1);
  EXPECT_EQ(FFTMagnitudeThreshold(s.data(), -3, 3, 0.5f, 0), -1);
  // Two negative sizes have a positive product, 9, so a check of the product alone would let them
  // through.
  EXPECT_EQ(FFTMagnitudeThreshold(s.data(), -3, -3, 0.5f, 0), -1);
  EXPECT_EQ(s, numbered(3, 3));
}

// ---- border lines ----

TEST_F(SpectrumFilters, ZeroLinesClearTheBorderButTheCorners) {
  for (auto [R, C] : kSizes) {
    spectrum s = numbered(R, C);
    ASSERT_EQ(FFTZeroLines(s.data(), C, R), 0);
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < C; ++c) {
        // A single row is first and last at once: in 1 x 6 the four middle values are cleared and
        // the two ends stay as corners. 1 x 1 is all corner and keeps its value.
        const bool border = r == 0 || r == R - 1 || c == 0 || c == C - 1;
        const bool corner = (r == 0 || r == R - 1) && (c == 0 || c == C - 1);
        ASSERT_EQ(is_zero(s, static_cast<size_t>(r) * C + c), border && !corner) << R << "x" << C << " " << r << "," << c;
      }
  }
  spectrum s = numbered(2, 2);
  EXPECT_EQ(FFTZeroLines(nullptr, 2, 2), -1);
  EXPECT_EQ(FFTZeroLines(s.data(), 0, 2), -1);
  EXPECT_EQ(FFTZeroLines(s.data(), 2, 0), -1);
  EXPECT_EQ(s, numbered(2, 2));
}

// ---- log-magnitude weighting ----

TEST_F(SpectrumFilters, LogMagnitudeWeightScalesByThePoweredLogRatio) {
  const spectrum in = enhkit::random_complex(11, 12 * 13);
  spectrum out(in.size());
  ASSERT_EQ(FFTLogMagnitudeWeight(in.data(), 12, 13, 0.0f, out.data()), 0);
  EXPECT_EQ(out, in);  // power 0: every weight 1

  for (float power : {0.5f, 1.0f, 2.5f}) {
    float wmax = 0;
    std::vector<float> w(in.size() / 2);
    for (size_t k = 0; k < w.size(); ++k) {
      // Adding 1 keeps the logarithm at 0 or above, so magnitude 0 gets weight 0 and, for a
      // positive power, the largest magnitude gets a weight of about 1.
      w[k] = std::log(std::sqrt(in[2 * k] * in[2 * k] + in[2 * k + 1] * in[2 * k + 1]) + 1.0f);
      wmax = std::max(wmax, w[k]);
    }
    spectrum want(in.size());
    for (size_t k = 0; k < w.size(); ++k) {
      // The reciprocal is taken in double and the ratio narrowed to float before the power, again
      // because the comparison is exact.
      const float g = std::pow(static_cast<float>(static_cast<double>(w[k]) * (1.0 / static_cast<double>(wmax))), power);
      want[2 * k] = g * in[2 * k];
      want[2 * k + 1] = g * in[2 * k + 1];
    }
    ASSERT_EQ(FFTLogMagnitudeWeight(in.data(), 12, 13, power, out.data()), 0);
    EXPECT_EQ(out, want) << power;
    spectrum inplace = in;
    // Input and output may be the same array, which requires the maximum to be known before the
    // first value is overwritten.
    ASSERT_EQ(FFTLogMagnitudeWeight(inplace.data(), 12, 13, power, inplace.data()), 0);
    EXPECT_EQ(inplace, want) << power;
  }
  // All magnitudes 0 (some values too small to square): copied as they are.
  spectrum tiny(2 * 6, 0.0f);
  // 1e-30 squared is below the float range and becomes 0, so every logarithm and wmax are 0.
  // Dividing 0 by that maximum would give not-a-number; the expected output is the input itself.
  tiny[3] = 1e-30f;
  ASSERT_EQ(FFTLogMagnitudeWeight(tiny.data(), 2, 3, 1.5f, out.data()), 0);
  EXPECT_EQ(spectrum(out.begin(), out.begin() + 12), tiny);

  EXPECT_EQ(FFTLogMagnitudeWeight(nullptr, 2, 3, 1.0f, out.data()), -1);
  EXPECT_EQ(FFTLogMagnitudeWeight(in.data(), 2, 3, 1.0f, nullptr), -1);
  EXPECT_EQ(FFTLogMagnitudeWeight(in.data(), -2, 3, 1.0f, out.data()), -1);
}

// ---- 8-bit view ----

// The view by its definition: centred magnitudes, the scale grown by
// squaring, trunc(min(255, (m - mmin) 255 / s)).
std::vector<uint8_t> view(const spectrum& in, int R, int C) {
  const spectrum c = rolled(in, R, C, (R + 1) / 2, (C + 1) / 2);
  std::vector<double> m(c.size() / 2);
  double mmin = 1.7e308, sum = 0;
  for (size_t k = 0; k < m.size(); ++k) {
    m[k] = std::sqrt(static_cast<double>(c[2 * k] * c[2 * k] + c[2 * k + 1] * c[2 * k + 1]));
    mmin = std::min(mmin, m[k]);
    sum += m[k];
  }
  const double N = static_cast<double>(m.size());
  // s doubles each time e is squared. For N = 4 and sum = 100, 100 / 4 = 25 exceeds 4, so e = 16
  // and s = 8; then 6.25 does not exceed 16. A magnitude 2 above the minimum shows as 2 * 255 / 8
  // = 63.75, cut to 63.
  double s = N, e = N;
  // With N = 1 squaring leaves e at 1, so without the first condition a sum above 1 would loop
  // forever.
  while (N > 1 && sum / e > e) {
    e *= e;
    s *= 2;
  }
  std::vector<uint8_t> out(m.size());
  for (size_t k = 0; k < m.size(); ++k) out[k] = static_cast<uint8_t>(std::min(255.0, (m[k] - mmin) * 255.0 / s));
  return out;
}

TEST_F(SpectrumFilters, SpectrumViewShowsTheCentredMagnitudeAndLeavesTheSpectrum) {
  for (auto [R, C] : std::vector<std::pair<int, int>>{{1, 1}, {4, 5}, {9, 6}, {300, 300}}) {
    // A real transform: the zero frequency dominates and lands in the middle.
    const primkit::image<uint8_t> img = primkit::make_noise<uint8_t>(7, R, C, 0, 255);
    spectrum s(2 * static_cast<size_t>(R) * C);
    ASSERT_EQ(FFTForwardU8(img.data(), R, C, s.data()), 0);
    const spectrum before = s;
    std::vector<uint8_t> out(static_cast<size_t>(R) * C, 7);
    // The view takes columns first, while the forward transform just above takes rows first.
    ASSERT_EQ(FFTSpectrumU8(s.data(), C, R, out.data()), 0);
    EXPECT_EQ(s, before);
    EXPECT_EQ(out, view(before, R, C)) << R << "x" << C;
    // A lone value is its own minimum and shows as 0, so the bright centre is expected only from
    // larger arrays.
    if (R * C > 1) {
      EXPECT_EQ(out[static_cast<size_t>(R / 2) * C + C / 2], 255) << R << "x" << C;
    }
  }
  // Squaring the scale: a huge sum over few values needs several steps.
  spectrum big = {1e20f, 0, 0, 0, 0, 0, 3e19f, 0};
  std::vector<uint8_t> out(4);
  // Where float products are kept in float, 1e20 squared overflows to infinity and so does the
  // sum. In the reference e then goes from 4 to infinity in nine squarings, and infinity /
  // infinity compares false, which ends the loop.
  ASSERT_EQ(FFTSpectrumU8(big.data(), 2, 2, out.data()), 0);
  EXPECT_EQ(out, view(big, 2, 2));
  // One value and a large magnitude: the scale cannot grow, and the call
  // still ends.
  spectrum one = {1000.0f, 0.0f};
  ASSERT_EQ(FFTSpectrumU8(one.data(), 1, 1, out.data()), 0);
  EXPECT_EQ(out[0], 0);
  // Not-a-number shows as 0.
  spectrum nan = {std::nanf(""), 0, 2, 0, 4, 0, 6, 0};
  ASSERT_EQ(FFTSpectrumU8(nan.data(), 2, 2, out.data()), 0);

  EXPECT_EQ(FFTSpectrumU8(nullptr, 2, 2, out.data()), -1);
  EXPECT_EQ(FFTSpectrumU8(big.data(), 2, 2, nullptr), -1);
  EXPECT_EQ(FFTSpectrumU8(big.data(), 2, -2, out.data()), -1);
  EXPECT_EQ(FFTSpectrumU8(big.data(), 0, 2, out.data()), 0);
}

}  // namespace

// Operations on a spectrum: the quadrant shifts, the ideal elliptical masks,
// the magnitude threshold, the border lines, the log-magnitude weighting and
// the 8-bit magnitude view.
#include <cmath>
#include <cstring>

#include "dft.h"
#include "dft/scratch.h"

using dft_detail::alloc_scratch;
using dft_detail::fits_alloc;
using dft_detail::scratch;

namespace {

// Floats of an R x C spectrum when it fits one working block; 0 otherwise
// (and for an empty one, which needs no work).
uint64_t spectrum_floats(uint64_t R, uint64_t C) {
  const uint64_t n = 2 * R * C;
  return R <= 0xFFFFFFFFu && C <= 0xFFFFFFFFu && fits_alloc<float>(n) ? n : 0;
}
bool spectrum_fits(uint64_t R, uint64_t C) { return R == 0 || C == 0 || spectrum_floats(R, C) != 0; }

// The floats of the shifts' temporary: ceil(R/2) rows.
uint64_t shift_floats(uint64_t R, uint64_t C) { return 2 * ((R + 1) / 2) * C; }

// Row `to` (C complex values) takes row `from` rotated left by sc values:
// to[c] = from[(c + sc) mod C]. The rows do not overlap.
void rotate_row(const float* from, float* to, size_t C, size_t sc) {
  std::memcpy(to, from + 2 * sc, 2 * (C - sc) * sizeof(float));
  std::memcpy(to + 2 * (C - sc), from, 2 * sc * sizeof(float));
}

// out[r][c] = in[(r + sr) mod R][(c + sc) mod C] for sr = ceil(R/2) (the
// shift) or floor(R/2) (its inverse), through tmp of ceil(R/2) rows: the rows
// that are overwritten before they are read are saved first.
void roll(float* spec, size_t R, size_t C, size_t sr, size_t sc, float* tmp) {
  const size_t row = 2 * C;
  const auto at = [&](size_t r) { return spec + r * row; };
  if (sr * 2 > R) {
    // Shift: rows 0 .. sr-1 are saved; rows 0 .. R-sr-1 take rows sr .. R-1.
    std::memcpy(tmp, spec, sr * row * sizeof(float));
    for (size_t r = 0; r < R - sr; ++r) rotate_row(at(r + sr), at(r), C, sc);
    for (size_t r = R - sr; r < R; ++r) rotate_row(tmp + (r - (R - sr)) * row, at(r), C, sc);
  } else {
    // Inverse: rows sr .. R-1 are saved; rows R-sr .. R-1 take rows 0 .. sr-1.
    std::memcpy(tmp, at(sr), (R - sr) * row * sizeof(float));
    for (size_t r = R - sr; r < R; ++r) rotate_row(at(r + sr - R), at(r), C, sc);
    for (size_t r = 0; r < R - sr; ++r) rotate_row(tmp + r * row, at(r), C, sc);
  }
}

int shift(float* spec, unsigned rows, unsigned cols, bool forward) {
  if (spec == nullptr || !spectrum_fits(rows, cols)) return -1;
  if (rows == 0 || cols == 0) return 0;
  scratch<float> tmp = alloc_scratch<float>(shift_floats(rows, cols));
  if (!tmp) return -2;
  roll(spec, rows, cols, forward ? (rows + 1u) / 2u : rows / 2u, forward ? (cols + 1u) / 2u : cols / 2u, tmp.get());
  return 0;
}

void clear(float* v) { v[0] = v[1] = 0.0f; }

// The ellipse masks: the centred spectrum loses everything outside the
// ellipse (low-pass) or everything on and inside it (high-pass).
int ellipse_filter(float* spec, unsigned R, unsigned C, float ratio, bool low) {
  if (spec == nullptr || !(ratio >= 0.0f) || !spectrum_fits(R, C)) return -1;
  if (ratio > 1.4f) return 0;
  if (R == 0 || C == 0) return 0;
  const int64_t hr = R / 2, hc = C / 2;
  int64_t ry = hr, rx = hc;
  if (ratio < 1.0f) {
    // Below hr and hc, so the conversions are defined.
    ry = static_cast<int64_t>(static_cast<float>(hr) * ratio);
    rx = static_cast<int64_t>(static_cast<float>(hc) * ratio);
  }
  scratch<float> tmp = alloc_scratch<float>(shift_floats(R, C));
  if (!tmp) return -2;
  roll(spec, R, C, (R + 1u) / 2u, (C + 1u) / 2u, tmp.get());

  // The spectrum holds at most 2^28 values, so every term below 2^52.
  const int64_t rx2 = rx * rx, ry2 = ry * ry, limit = rx2 * ry2;
  const size_t row = 2 * static_cast<size_t>(C);
  for (int64_t r = 0; r < static_cast<int64_t>(R); ++r) {
    float* line = spec + static_cast<size_t>(r) * row;
    const bool in_rows = r >= hr - ry && r <= hr + ry;
    for (int64_t c = 0; c < static_cast<int64_t>(C); ++c) {
      const bool in_box = in_rows && c >= hc - rx && c <= hc + rx;
      const bool inside = in_box && rx2 * (r - hr) * (r - hr) + ry2 * (c - hc) * (c - hc) <= limit;
      if (inside != low) clear(line + 2 * c);
    }
  }
  roll(spec, R, C, R / 2u, C / 2u, tmp.get());
  return 0;
}

// The magnitude of one value: the squares summed in float, the root in double.
double magnitude(const float* v) { return std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1])); }

// The value count of a cols x rows spectrum with int sizes; -1 when a size is
// negative or the spectrum is beyond one working block.
int64_t value_count(int cols, int rows) {
  if (cols < 0 || rows < 0 || !spectrum_fits(static_cast<uint64_t>(rows), static_cast<uint64_t>(cols))) return -1;
  return static_cast<int64_t>(rows) * cols;
}

// A double truncated into a byte, 255 and above giving 255; not-a-number
// gives 0.
uint8_t byte_of(double v) {
  if (v >= 255.0) return 255;
  if (!(v > 0.0)) return 0;
  return static_cast<uint8_t>(v);
}

}  // namespace

int FFTShift(float* spec, unsigned rows, unsigned cols) { return shift(spec, rows, cols, true); }

int FFTUnshift(float* spec, unsigned rows, unsigned cols) { return shift(spec, rows, cols, false); }

int FFTLowPass(float* spec, unsigned rows, unsigned cols, float ratio) {
  return ellipse_filter(spec, rows, cols, ratio, true);
}

int FFTLowPass2(float* spec, unsigned cols, unsigned rows, float ratio) {
  return ellipse_filter(spec, rows, cols, ratio, true);
}

int FFTHighPass(float* spec, unsigned cols, unsigned rows, float ratio) {
  return ellipse_filter(spec, rows, cols, ratio, false);
}

int FFTBandPass(float* spec, int cols, int rows, float highRatio, float lowRatio) {
  if (cols < 0 || rows < 0) return -1;
  const int rc = FFTLowPass2(spec, static_cast<unsigned>(cols), static_cast<unsigned>(rows), lowRatio);
  if (rc != 0) return rc;
  return FFTHighPass(spec, static_cast<unsigned>(cols), static_cast<unsigned>(rows), highRatio);
}

int FFTMagnitudeThreshold(float* spec, int cols, int rows, float ratio, int zeroStrong) {
  const int64_t n = value_count(cols, rows);
  if (spec == nullptr || n < 0) return -1;
  if (n == 0) return 0;
  double sum = 0.0;
  for (int64_t k = 0; k < n; ++k) sum += magnitude(spec + 2 * k);
  const double t = sum / static_cast<double>(n) * static_cast<double>(ratio);
  for (int64_t k = 0; k < n; ++k) {
    float* v = spec + 2 * k;
    const double m = magnitude(v);
    if (zeroStrong != 0 ? m >= t : m < t) clear(v);
  }
  return 0;
}

int FFTZeroLines(float* spec, int cols, int rows) {
  if (spec == nullptr || cols < 1 || rows < 1 || value_count(cols, rows) < 0) return -1;
  const size_t C = static_cast<size_t>(cols), R = static_cast<size_t>(rows);
  const auto at = [&](size_t r, size_t c) { return spec + 2 * (r * C + c); };
  for (size_t r = 1; r + 1 < R; ++r) {
    clear(at(r, 0));
    clear(at(r, C - 1));
  }
  for (size_t c = 1; c + 1 < C; ++c) clear(at(R - 1, c));
  for (size_t c = 1; c + 1 < C; ++c) clear(at(0, c));
  return 0;
}

int FFTLogMagnitudeWeight(const float* src, int rows, int cols, float power, float* dst) {
  const int64_t n = value_count(cols, rows);
  if (src == nullptr || dst == nullptr || n < 0) return -1;
  const auto weight_of = [](const float* v) { return std::log(std::sqrt(v[0] * v[0] + v[1] * v[1]) + 1.0f); };
  float wmax = 0.0f;
  for (int64_t k = 0; k < n; ++k) {
    const float w = weight_of(src + 2 * k);
    if (w > wmax) wmax = w;
  }
  const double inv = wmax > 0.0f ? 1.0 / static_cast<double>(wmax) : 0.0;
  for (int64_t k = 0; k < n; ++k) {
    const float* v = src + 2 * k;
    // Every value read before its own output is written, so dst may be src.
    const float g = wmax > 0.0f ? std::pow(static_cast<float>(static_cast<double>(weight_of(v)) * inv), power) : 1.0f;
    const float re = v[0], im = v[1];
    dst[2 * k] = g * re;
    dst[2 * k + 1] = g * im;
  }
  return 0;
}

int FFTSpectrumU8(float* spec, int cols, int rows, uint8_t* dst) {
  const int64_t n = value_count(cols, rows);
  if (spec == nullptr || dst == nullptr || n < 0) return -1;
  if (n == 0) return 0;
  const size_t R = static_cast<size_t>(rows), C = static_cast<size_t>(cols);
  const size_t sr = (R + 1) / 2, sc = (C + 1) / 2;
  // The centred order: output (r, c) shows value ((r + sr) mod R, (c + sc) mod C).
  const auto centred = [&](size_t r, size_t c) { return magnitude(spec + 2 * (((r + sr) % R) * C + (c + sc) % C)); };
  double mmin = 1.7e308, sum = 0.0;
  for (size_t r = 0; r < R; ++r)
    for (size_t c = 0; c < C; ++c) {
      const double m = centred(r, c);
      if (m < mmin) mmin = m;
      sum += m;
    }
  const double N = static_cast<double>(n);
  double s = N, e = N;
  // e squares on every step; with N = 1 it would not grow, and the loop stops.
  while (sum / e > e) {
    const double next = e * e;
    if (!(next > e)) break;
    e = next;
    s *= 2.0;
  }
  for (size_t r = 0; r < R; ++r)
    for (size_t c = 0; c < C; ++c) dst[r * C + c] = byte_of((centred(r, c) - mmin) * 255.0 / s);
  return 0;
}

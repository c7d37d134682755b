// The line-step tables and the seven-sample directional maxima over them.
#define SX_LOG_FILE "src/SxImgEnhance"
#include <cstddef>
#include <cstdint>

#include "SxImgEnhance.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// cos and sin of |x| <= pi by their series (30 terms leave an error far
// below the 1e-9 the halves are snapped with).
constexpr double series_cos(double x) {
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / static_cast<double>((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}
constexpr double series_sin(double x) {
  double term = x, sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / static_cast<double>((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

constexpr double floor_of(double v) {
  const auto t = static_cast<double>(static_cast<int64_t>(v));
  return t > v ? t - 1.0 : t;
}

// Nearest integer, halves away from zero; a value within 1e-9 of a half is
// taken as that half first, so (k + 1) cos 120 = -2.5 (computed as
// -2.4999999999999996) still rounds to -3.
constexpr int8_t round_step(double v) {
  const double half = floor_of(v) + 0.5;
  if (v - half < 1e-9 && half - v < 1e-9) v = half;
  return static_cast<int8_t>(v >= 0.0 ? static_cast<int>(v + 0.5) : -static_cast<int>(-v + 0.5));
}

constexpr SxLineStepTable build_table(bool columns) {
  SxLineStepTable t{};
  for (int o = 0; o < SX_LINE_STEP_ANGLES; ++o) {
    const double a = static_cast<double>(o) * kPi / 180.0;
    const double unit = columns ? series_cos(a) : series_sin(a);
    for (int i = 0; i < SX_LINE_STEP_COUNT; ++i)
      t[static_cast<size_t>(o)][static_cast<size_t>(i)] = round_step(static_cast<double>(i + 1) * unit);
  }
  return t;
}

}  // namespace

constinit const SxLineStepTable gLineStepX = build_table(true);
constinit const SxLineStepTable gLineStepY = build_table(false);

namespace {

// The filter reads the steps of length 1, 2 and 3.
constexpr int kSteps = 3;

int directional_max(const uint16_t* src, const uint16_t* orient, int rows, int cols, uint16_t* dst, bool across) {
  if (src == nullptr || orient == nullptr || dst == nullptr || rows < 1 || cols < 1 || dst == src) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // The tables hold 180 rows; any other orientation is refused before a
  // pixel is written.
  for (size_t i = 0; i < n; ++i)
    if (orient[i] >= SX_LINE_STEP_ANGLES) return -1;
  const size_t C = static_cast<size_t>(cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const size_t at = static_cast<size_t>(y) * C + static_cast<size_t>(x);
      int o = orient[at];
      if (across) o = o < 90 ? o + 90 : o - 90;
      uint16_t m = src[at];
      const auto& sx = gLineStepX[static_cast<size_t>(o)];
      const auto& sy = gLineStepY[static_cast<size_t>(o)];
      for (int k = 0; k < kSteps; ++k) {
        const int dx = sx[static_cast<size_t>(k)], dy = sy[static_cast<size_t>(k)];
        for (const int sgn : {1, -1}) {
          const int yy = y + sgn * dy, xx = x + sgn * dx;
          if (yy < 0 || yy >= rows || xx < 0 || xx >= cols) continue;
          const uint16_t v = src[static_cast<size_t>(yy) * C + static_cast<size_t>(xx)];
          if (v > m) m = v;
        }
      }
      dst[at] = m;
    }
  return 0;
}

}  // namespace

int SxDirectionalMaxAlong(const uint16_t* src, const uint16_t* orient, int rows, int cols, uint16_t* dst) {
  return directional_max(src, orient, rows, cols, dst, false);
}

int SxDirectionalMaxAcross(const uint16_t* src, const uint16_t* orient, int rows, int cols, uint16_t* dst) {
  return directional_max(src, orient, rows, cols, dst, true);
}

// Rounding, fast trigonometry and order statistics.
#define SX_LOG_FILE "../src/SxImgProc"
#include <cmath>
#include <cstring>
#include <limits>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "image_filters.h"

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
// The upper end of the third quadrant; compared in double on purpose.
constexpr double kThreeHalfPi = 4.71238898038469;
// Below this many turns the reduction steps one turn at a time, as it always
// has; beyond it fmod takes over (stepping would take millions of turns, and
// from about 2^27 a single-precision step no longer changes the value).
constexpr float kStepTurnsLimit = 16.0f * kTwoPi;

// Angle, sign and quadrant of the fast sine and cosine.
struct reduced {
  float r;       // in [0, pi/2]
  int quadrant;  // 0..3
};

// x into [0, 2 pi), then folded into the first quadrant.
reduced reduce_angle(float x) {
  if (!(std::fabs(x) < kStepTurnsLimit)) x = std::fmod(x, kTwoPi);
  while (x < 0) x += kTwoPi;
  while (x >= kTwoPi) x -= kTwoPi;
  if (x >= 0 && x <= kHalfPi) return {x, 0};
  if (x > kHalfPi && x <= kPi) return {kPi - x, 1};
  if (static_cast<double>(x) > static_cast<double>(kPi) && static_cast<double>(x) <= kThreeHalfPi) return {x - kPi, 2};
  return {kTwoPi - x, 3};
}

// Step 1 of floor and ceiling: x rounded half away from zero into *i.
// False when that is outside the int range (or NaN): *i is then the
// saturated result (0 for NaN) and no correction applies.
bool round_half_away(float x, int* i) {
  const float v = x >= 0 ? x + 0.5f : x - 0.5f;
  if (v != v) {
    *i = 0;
    return false;
  }
  if (v >= 2147483648.0f || v < -2147483648.0f) {
    *i = v > 0 ? INT32_MAX : INT32_MIN;
    return false;
  }
  *i = static_cast<int>(v);
  return true;
}

// Position of the first smallest of values[from..count-1].
unsigned first_min(const float* values, unsigned from, unsigned count) {
  unsigned m = from;
  for (unsigned i = from + 1; i < count; ++i)
    if (values[i] < values[m]) m = i;
  return m;
}
}  // namespace

int SxFloor(float x) {
  int i = 0;
  if (round_half_away(x, &i) && x - static_cast<float>(i) < 0) i -= 1;
  return i;
}

int SxCeil(float x) {
  int i = 0;
  if (round_half_away(x, &i) && static_cast<float>(i) - x < 0) i += 1;
  return i;
}

float SxFastAtan2(float x, float y) {
  static constexpr float kOctant[4] = {-0.7853982f, 0.7853982f, -2.3561945f, 2.3561945f};
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<float>::quiet_NaN();
  const float ax = std::fabs(x), ay = std::fabs(y);
  if (ax < 1e-10f && ay < 1e-10f) return 0;
  // Two infinite components have equal magnitude: the octant table.
  const float t = (std::isinf(ax) && std::isinf(ay)) ? 1.0f : std::fmin(ax, ay) / std::fmax(ax, ay);
  if (static_cast<int>(t * 10.0f) >= 10) {
    if (x > 0) return kOctant[y > 0 ? 1 : 0];
    return kOctant[y > 0 ? 3 : 2];
  }
  const float t2 = t * t;
  const float t3 = t * t2;
  const float t5 = t2 * t3;
  const float t7 = t2 * t5;
  const float t9 = t2 * t7;
  float p = t + t3 * -0.33333334f + t5 * 0.2f + t7 * -0.14285715f + t9 * 0.06666667f;
  if (ax < ay) p = kHalfPi - p;
  if (x > 0) return y < 0 ? -p : p;
  return y > 0 ? kPi - p : -(kPi - p);
}

float SxFastSin(float x) {
  if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
  const reduced a = reduce_angle(x);
  const float r = a.r;
  const float r2 = r * r;
  const float r3 = r * r2;
  const float r5 = r2 * r3;
  const float r7 = r2 * r5;
  const float v = r + r3 * -0.16666667f + r5 * 0.008333334f + r7 * -0.0001921968f;
  return a.quadrant >= 2 ? -v : v;
}

float SxFastCos(float x) {
  if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
  const reduced a = reduce_angle(x);
  const float r = a.r;
  const float r2 = r * r;
  const float r4 = r2 * r2;
  const float r6 = r2 * r4;
  const float r8 = r2 * r6;
  const float v = ((((r2 * -0.5f) + 1.0f) + r4 * 0.041666668f) + r6 * -0.0013888889f) + r8 * 2.4173858e-5f;
  return (a.quadrant == 1 || a.quadrant == 2) ? -v : v;
}

// The argument checks both medians share; the records name the caller
// (func). False when the median cannot be taken.
static bool middle_value_args(const char* func, const float* data, unsigned count, const float* out) {
  if (data == nullptr) {
    SX_LOGE_FN(func, "GetMiddleValue...pData == NULL");
    return false;
  }
  if (out == nullptr) {
    SX_LOGE_FN(func, "GetMiddleValue...pOut == NULL");
    return false;
  }
  // Rank count / 2 of no values does not exist.
  if (count == 0) {
    SX_LOGE_FN(func, "GetMiddleValue...count == 0");
    return false;
  }
  return true;
}

int SxGetMiddleValue(const float* data, unsigned count, float* out) {
  if (!middle_value_args(__func__, data, count, out)) return -1;
  SxWorkBlock<float> copy(count);
  if (!copy) return -2;
  float* v = copy.get();
  std::memcpy(v, data, static_cast<size_t>(count) * sizeof(float));
  for (unsigned g = 0; g <= count / 2; ++g) {
    const unsigned m = first_min(v, g, count);
    const float t = v[g];
    v[g] = v[m];
    v[m] = t;
  }
  *out = v[count / 2];
  return 0;
}

int SxGetMiddleValue1(const float* data, unsigned count, float* out) {
  if (!middle_value_args(__func__, data, count, out)) return -1;
  SxWorkBlock<float> copy(count);
  if (!copy) return -2;
  float* v = copy.get();
  std::memcpy(v, data, static_cast<size_t>(count) * sizeof(float));
  // Each round drops one copy of the current minimum from the values still
  // in play (position g leaves, its value moves into the minimum's place).
  for (unsigned g = 0; g < count / 2; ++g) v[first_min(v, g, count)] = v[g];
  *out = v[first_min(v, count / 2, count)];
  return 0;
}

int SxShellSort(int* values, int count) {
  if (count > 1 && values == nullptr) {
    SX_LOGE_CHECK("values == NULL, count = %d", count);
    return -1;
  }
  int gap = count;
  do {
    gap /= 2;
    for (int i = 0; i < gap; ++i)
      for (int a = i + gap; a < count; a += gap) {
        const int v = values[a];
        int b = a;
        for (; b >= gap && values[b - gap] > v; b -= gap) values[b] = values[b - gap];
        values[b] = v;
      }
  } while (gap > 1);
  return 0;
}

int SxCrossMedian5(const uint8_t* src, int width, int height, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || src == dst) {
    SX_LOGE_CHECK("(src == NULL) || (dst == NULL) || (src == dst)");
    return -1;
  }
  // The mirrored neighbour needs a second row and column.
  if (width < 2 || height < 2) {
    SX_LOGE_CHECK("width < 2 || height < 2, width = %d, height = %d", width, height);
    return -1;
  }
  const size_t w = static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    // A neighbour outside the image is the opposite one: reflect-101.
    const size_t up = static_cast<size_t>(SxBorderIndex(y - 1, height, BORDER_MODE_REFLECT101)) * w;
    const size_t down = static_cast<size_t>(SxBorderIndex(y + 1, height, BORDER_MODE_REFLECT101)) * w;
    const size_t row = static_cast<size_t>(y) * w;
    for (int x = 0; x < width; ++x) {
      const size_t left = static_cast<size_t>(SxBorderIndex(x - 1, width, BORDER_MODE_REFLECT101));
      const size_t right = static_cast<size_t>(SxBorderIndex(x + 1, width, BORDER_MODE_REFLECT101));
      const size_t cx = static_cast<size_t>(x);
      int v[5] = {src[row + cx], src[up + cx], src[down + cx], src[row + left], src[row + right]};
      SxShellSort(v, 5);  // gaps 2 and 1
      dst[row + cx] = static_cast<uint8_t>(v[2]);
    }
  }
  return 0;
}

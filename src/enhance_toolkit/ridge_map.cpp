// The Laplacian-of-Gaussian ridge map and the plain min-max rescalers.
#include <cstring>

#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"
#include "image_filters.h"

namespace {

template <typename T>
void extremes(const T* v, size_t n, T* lo, T* hi) {
  *lo = *hi = v[0];
  for (size_t i = 0; i < n; ++i) {
    if (v[i] < *lo) *lo = v[i];
    if (v[i] > *hi) *hi = v[i];
  }
}

// A value truncated toward zero into the unsigned 32-bit range (saturating;
// not-a-number gives 0), keeping its low 16 bits.
uint16_t low16_of(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<uint32_t>(v));
}

}  // namespace

int SxLaplacianGauss_u16(const uint16_t* src, int rows, int cols, int ksize, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<float>(count)) return -1;
  const size_t n = static_cast<size_t>(count);
  SxWorkBlock<float> copy(count);
  if (!copy) return -2;
  float* f = copy.get();
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<float>(src[i]);
  if (SxLaplacian_f32(f, rows, cols, ksize, 1.0f, f) != 0) return -3;
  if (SxGaussFilter_f32(f, rows, cols, ksize, 1.0f, f) != 0) return -4;
  float lo, hi;
  extremes(f, n, &lo, &hi);
  const float range = hi - lo;
  const float s = static_cast<double>(range) < 1e-6 ? 0.0f : (1.0f / range) * 255.0f;
  for (size_t i = 0; i < n; ++i) dst[i] = low16_of(255.0f - (f[i] - lo) * s);
  return 0;
}

void SxMinMaxRescale_f32(const float* src, int rows, int cols, float newMin, float newMax, float* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  float lo, hi;
  extremes(src, n, &lo, &hi);
  const float range = hi - lo;
  const float k = static_cast<double>(range) < 1e-6 ? 0.0f : 1.0f / range;
  const float s = (newMax - newMin) * k;
  for (size_t i = 0; i < n; ++i) dst[i] = (src[i] - lo) * s + newMin;
}

void SxMinMaxRescale_u16(const uint16_t* src, int rows, int cols, int newMin, int newMax, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  uint16_t lo, hi;
  extremes(src, n, &lo, &hi);
  const int range = hi - lo;
  // Product first, in double: the exact quotient for every 16-bit value, so
  // the maximum lands on newMax (a float scale formed first leaves it one
  // short for ranges such as 7).
  const double span = range >= 1 ? static_cast<double>(static_cast<int64_t>(newMax) - newMin) : 0.0;
  const double base = static_cast<double>(static_cast<uint32_t>(newMin));
  for (size_t i = 0; i < n; ++i) {
    const double v = range >= 1 ? static_cast<double>(src[i] - lo) * span / static_cast<double>(range) + base : base;
    dst[i] = low16_of(v);
  }
}

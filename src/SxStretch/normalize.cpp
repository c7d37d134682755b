// Min-max normalisers of float and 16-bit data into 8 bits.
#include <cstddef>
#include <cstdint>

#include "SxImgProc/scratch.h"
#include "SxStretch.h"

namespace {

// The low 8 bits of v truncated toward zero, for every float: below 1 and NaN
// give 0, and from 2^31 on a float holds only multiples of 256.
uint8_t low_byte(float v) {
  if (!(v >= 1.0f) || v >= 2147483648.0f) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(v));
}

// The pixel count of a rows x cols buffer of T, or 0 when there is none or it
// is beyond one block.
template <typename T>
size_t pixel_count(const void* src, const void* dst, int rows, int cols) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return 0;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  return SxBlockFits<T>(n) ? static_cast<size_t>(n) : 0;
}

// The smallest and largest of n values (n >= 1), by separate comparisons
// from the first one.
template <typename T>
void min_max(const T* px, size_t n, T* mn, T* mx) {
  *mn = *mx = px[0];
  for (size_t i = 0; i < n; ++i) {
    if (px[i] < *mn) *mn = px[i];
    if (px[i] > *mx) *mx = px[i];
  }
}

}  // namespace

void SxNormalizeMinMax_u16(const uint16_t* src, int rows, int cols, int lo, int hi, uint8_t* dst) {
  // Every pixel counts, however large the image.
  const size_t n = pixel_count<uint16_t>(src, dst, rows, cols);
  if (n == 0) return;
  uint16_t mn = 0, mx = 0;
  min_max(src, n, &mn, &mx);
  const int range = mx - mn;
  const float scale = range < 1 ? 0.0f : static_cast<float>(1.0 / range);
  const float k = scale * static_cast<float>(static_cast<int64_t>(hi) - lo);
  const float base = static_cast<float>(lo);
  for (size_t i = 0; i < n; ++i) dst[i] = low_byte(static_cast<float>(src[i] - mn) * k + base);
}

void SxNormalizeMinMax_f32(const float* src, int rows, int cols, float lo, float hi, uint8_t* dst) {
  const size_t n = pixel_count<float>(src, dst, rows, cols);
  if (n == 0) return;
  float mn = 0.0f, mx = 0.0f;
  min_max(src, n, &mn, &mx);
  const float range = mx - mn;
  float scale = 1.0f / range;
  if (static_cast<double>(range) < 0.000001) scale = 0.0f;
  const float k = (hi - lo) * scale;
  for (size_t i = 0; i < n; ++i) dst[i] = low_byte((src[i] - mn) * k + lo);
}

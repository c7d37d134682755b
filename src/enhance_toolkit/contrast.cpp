// Local contrast filters: local normalisation, box band-pass and the Lee
// filter, each from two float planes of box means and a stretch back to bytes.
#include <cmath>

#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"
#include "enhance_toolkit/stretch.h"
#include "image_filters.h"

using enh_detail::stretch_scale;
using enh_detail::stretch_to_u8;

namespace {

// The filters' shared frame: refuses a null image and empty or oversized
// images (-1), takes the two float planes A and B of n pixels (-2 when
// either is missing) and runs body(A, B, n), whose result it returns. Both
// planes go back to the heap on every path.
template <class Body>
int with_planes(const uint8_t* image, int rows, int cols, Body body) {
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (image == nullptr || rows < 1 || cols < 1 || !SxBlockFits<float>(n)) return -1;
  SxWorkBlock<float> a(n);
  SxWorkBlock<float> b(n);
  if (!a || !b) return -2;
  return body(a.get(), b.get(), static_cast<size_t>(n));
}

// A = x and B = x^2 for every pixel.
void values_and_squares(const uint8_t* image, size_t n, float* a, float* b) {
  for (size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(image[i]);
    a[i] = x;
    b[i] = x * x;
  }
}

// Both planes replaced by their win x win box means.
bool box_means(float* a, float* b, int rows, int cols, int win) {
  return SxBoxMean_f32(a, rows, cols, win, a, 1) == 0 && SxBoxMean_f32(b, rows, cols, win, b, 1) == 0;
}

}  // namespace

int SxLocalNormalize_u8(uint8_t* image, int rows, int cols, int win) {
  return with_planes(image, rows, cols, [=](float* a, float* b, size_t n) {
    if (SxGaussFilter_u8(image, rows, cols, 3, -1.0f, nullptr, image) != 0) return -3;
    // Summed in 64 bits: a 32-bit sum would overflow on large images.
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += image[i];
    values_and_squares(image, n, a, b);
    if (!box_means(a, b, rows, cols, win)) return -4;
    // The literal 0.2 is a double: the product is formed there, then narrowed.
    const float gain = static_cast<float>(0.2 * static_cast<double>(total / static_cast<int64_t>(n)));
    for (size_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(image[i]);
      const float v = b[i] - a[i] * a[i];
      float d = v > 0.0f ? std::sqrt(v) : 0.0f;
      if (d < 1.0f) d = 1.0f;
      b[i] = (gain / d) * (x - a[i]) + x;
    }
    stretch_to_u8(b, n, 250.0f, stretch_scale::quotient, image);
    return 0;
  });
}

int SxBoxBandPass_u8(uint8_t* image, int rows, int cols, int win) {
  if (win < 3) return -1;
  return with_planes(image, rows, cols, [=](float* a, float* b, size_t n) {
    for (size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(image[i]);
    if (SxBoxMean_f32(a, rows, cols, 3, a, 1) != 0 || SxBoxMean_f32(b, rows, cols, win, b, 1) != 0) return -3;
    for (size_t i = 0; i < n; ++i) b[i] = a[i] - b[i];
    stretch_to_u8(b, n, 254.0f, stretch_scale::reciprocal, image);
    return 0;
  });
}

int SxLeeFilter_u8(uint8_t* image, int rows, int cols, int win, float eps) {
  return with_planes(image, rows, cols, [=](float* a, float* b, size_t n) {
    values_and_squares(image, n, a, b);
    if (!box_means(a, b, rows, cols, win)) return -3;
    for (size_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(image[i]);
      const float v = b[i] - a[i] * a[i];
      const float k = v / (v + eps);
      b[i] = k * x + a[i] * (1.0f - k);
    }
    stretch_to_u8(b, n, 250.0f, stretch_scale::quotient, image);
    return 0;
  });
}

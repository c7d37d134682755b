// Orientation-selected smoothing with a bank of elongated Gaussian kernels.
#define SX_LOG_FILE "src/SxImgEnhance"
#include <cmath>
#include <cstring>

#include "SxImgEnhance.h"
#include "SxImgProc/scratch.h"

// Smooths an image along its local direction, choosing for each pixel one of a set of rotated,
// normalised Gaussian kernels. SxGaborEnhance_s16 builds the whole bank first, gets a direction
// per pixel from SxBlockOrientation and turns it into a bank index with SxGaborEnhanceKernelIndex.
// SxGaborEnhanceKernel hands out a single kernel built by the same code. Both check their
// arguments with kernel_args_ok before build_kernel divides by them.
int SxGaborEnhanceKernelIndex(int orientation) {
  int o = orientation;
  if (o > 180) o -= 180;
  // Directions wrap at 180, so kernel 0 serves both ends of the range.
  if (o < 8 || o > 173) return 0;
  // Each further kernel covers 14 degrees: 8..21 give 1, 90 gives 83 / 14 = 5 and so 6, and 173
  // gives 12.
  return static_cast<int>(static_cast<float>(o - 7) / 14.0f) + 1;
}

namespace {

// NaN fails the > 0 comparisons, and infinity fails isfinite.
bool kernel_args_ok(float aspect, int half, float scale) {
  return half >= 1 && half <= SX_GABOR_MAX_RADIUS && scale > 0.0f && std::isfinite(scale) && aspect > 0.0f &&
         std::isfinite(aspect);
}

// Kernel k's taps at the angle theta (the accumulated step).
void build_kernel(float aspect, int half, float scale, float theta, float* taps) {
  const float hs = static_cast<float>(half) * scale;
  const float a2 = aspect * aspect;
  const float K = (-0.5f / (3.1415927f * (hs * hs))) / (a2 + 1.0f);
  const float cs = std::cos(theta);
  // The root is never negative, which is right for angles from 0 to pi only.
  const float sn = std::sqrt(1.0f - cs * cs);
  float sum = 0.0f;
  size_t t = 0;
  for (int dy = -half; dy <= half; ++dy)
    for (int dx = -half; dx <= half; ++dx) {
      const float fy = static_cast<float>(dy), fx = static_cast<float>(dx);
      const float u = fy * sn + fx * cs;
      const float v = fy * cs - fx * sn;
      // An aspect above 1 makes the weight fall faster across theta than along it. For aspect 1.2,
      // half 5 and scale 0.1, K is about -0.261, so one pixel along weighs 0.77 and one across
      // 0.69.
      const float w = std::exp(K * (u * u + a2 * (v * v)));
      taps[t++] = w;
      sum += w;
    }
  // The centre tap is exp(0) = 1, so the sum cannot be 0.
  const float inv = 1.0f / sum;
  for (size_t i = 0; i < t; ++i) taps[i] *= inv;
}

// The angle of kernel k, accumulated in float step by step.
float kernel_angle(int k) {
  float theta = 0.0f;
  // Repeated addition gives the same float rounding as the loop in SxGaborEnhance_s16; k * step
  // could differ in the last bits.
  for (int i = 0; i < k; ++i) theta += SX_GABOR_ENHANCE_STEP;
  return theta;
}

}  // namespace

int SxGaborEnhanceKernel(float aspect, int half, float scale, int k, float* taps) {
  if (taps == nullptr || k < 0 || k >= SX_GABOR_ENHANCE_KERNELS || !kernel_args_ok(aspect, half, scale)) return -1;
  build_kernel(aspect, half, scale, kernel_angle(k), taps);
  return 0;
}

int SxGaborEnhance_s16(const uint16_t* src, int cols, int rows, float aspect, int half, float scale, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || !kernel_args_ok(aspect, half, scale)) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  // The filter reads neighbours, so in-place work goes through a temporary, and dst changes only
  // on success.
  if (src == dst) {
    SxWorkBlock<uint16_t> tmp(n);
    if (!tmp) return -1;
    const int r = SxGaborEnhance_s16(src, cols, rows, aspect, half, scale, tmp.get());
    if (r == 0) std::memcpy(dst, tmp.get(), static_cast<size_t>(n) * sizeof(uint16_t));
    return r;
  }
  const int size = 2 * half + 1;
  const int64_t taps = static_cast<int64_t>(size) * size;
  SxWorkBlock<float> bank(taps * SX_GABOR_ENHANCE_KERNELS);
  SxWorkBlock<uint8_t> map(n);
  if (!bank || !map) return -1;
  float theta = 0.0f;
  for (int k = 0; k < SX_GABOR_ENHANCE_KERNELS; ++k) {
    build_kernel(aspect, half, scale, theta, bank.get() + k * taps);
    theta += SX_GABOR_ENHANCE_STEP;
  }
  // A failed map stays all zero: every pixel then takes kernel 0.
  (void)SxBlockOrientation(src, rows, cols, 2, map.get());

  const size_t C = static_cast<size_t>(cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const size_t at = static_cast<size_t>(y) * C + static_cast<size_t>(x);
      const float* K = bank.get() + SxGaborEnhanceKernelIndex(map.get()[at]) * taps;
      float sw = 0.0f, sv = 0.0f;
      for (int dy = -half; dy <= half; ++dy) {
        if (y + dy < 0 || y + dy >= rows) continue;
        const float* krow = K + static_cast<size_t>(dy + half) * static_cast<size_t>(size);
        const uint16_t* prow = src + static_cast<size_t>(y + dy) * C;
        for (int dx = -half; dx <= half; ++dx) {
          if (x + dx < 0 || x + dx >= cols) continue;
          const float w = krow[dx + half];
          sw += w;
          sv += w * static_cast<float>(prow[x + dx]);
        }
      }
      // The centre tap always lies inside the image. Dividing by sw makes up for the taps cut off
      // at the border.
      if (sv == 0.0f) {
        dst[at] = src[at];
        continue;
      }
      const float v = sv / sw;
      // The fraction is dropped, not rounded, and the negated test also sends NaN to 0.
      dst[at] = v >= 65535.0f ? uint16_t{65535} : !(v > 0.0f) ? uint16_t{0} : static_cast<uint16_t>(v);
    }
  return 0;
}

// Two-dimensional correlation with a caller's float kernel over a reflect-
// padded 32-bit copy of the source.
#define SX_LOG_FILE "../src/image_filters"
#include <cstdint>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "image_filters.h"
#include "image_filters/reflect_s32.h"

namespace {

// Truncates v toward zero into 0..maxv; NaN gives 0.
int trunc_to_range(double v, int maxv) {
  if (!(v >= 1.0)) return 0;
  if (v >= static_cast<double>(maxv) + 1.0) return maxv;
  return static_cast<int>(v);
}

// Rounds half away from zero (the truncation that follows drops the rest).
double half_away(double v) { return v >= 0.0 ? v + 0.5 : v - 0.5; }

// The float taps times the pixels of the window, rows then columns, each
// product in single precision and the sum in Acc.
template <typename Acc>
Acc window_sum(const int32_t* win, size_t W, const float* k, int kw, int kh) {
  Acc s = 0;
  for (int i = 0; i < kh; ++i) {
    const int32_t* row = win + static_cast<size_t>(i) * W;
    const float* kr = k + static_cast<size_t>(i) * static_cast<size_t>(kw);
    for (int j = 0; j < kw; ++j) s = s + static_cast<Acc>(kr[j] * static_cast<float>(row[j]));
  }
  return s;
}

// The Q16 window sum in 64 bits (wrapping rather than overflowing), divided
// by 65536 with halves away from zero and saturated to 32 bits.
int32_t window_q16(const int32_t* win, size_t W, const int32_t* q, int kw, int kh) {
  uint64_t s = 0;
  for (int i = 0; i < kh; ++i) {
    const int32_t* row = win + static_cast<size_t>(i) * W;
    const int32_t* qr = q + static_cast<size_t>(i) * static_cast<size_t>(kw);
    for (int j = 0; j < kw; ++j) s += static_cast<uint64_t>(static_cast<int64_t>(qr[j]) * row[j]);
  }
  const auto sum = static_cast<int64_t>(s);
  const int64_t r = sum >= 0 ? static_cast<int64_t>((s + 32768u) >> 16)
                             : -static_cast<int64_t>(((0u - s) + 32768u) >> 16);
  if (r > INT32_MAX) return INT32_MAX;
  if (r < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// trunc(tap * 65536) when it is a number that fits 32 bits.
bool q16_tap(float tap, int32_t* q) {
  const float p = tap * 65536.0f;
  if (!(p >= -2147483648.0f && p < 2147483648.0f)) return false;
  *q = static_cast<int32_t>(p);
  return true;
}

// The steps every member shares: the size and pointer checks, the padded
// copy (and the Q16 taps when q16), then pixel(window, W, q16 taps, x) for
// every output pixel.
template <typename S, typename D, class Pixel>
int convolve(const S* src, int cols, int rows, const float* kernel, int kw, int kh, D* dst, bool q16, Pixel pixel) {
  if (kw % 2 == 0 && kh % 2 == 0) return -1;
  if (kw == 1 && kh == 1) return -1;
  if (kernel == nullptr || src == nullptr || dst == nullptr) return -1;
  if (cols < 0 || rows < 0 || kw < 0 || kh < 0) return -1;
  const int hw = kw >> 1, hh = kh >> 1;
  const int64_t W = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(hw);
  const int64_t H = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(hh);
  const int64_t taps = static_cast<int64_t>(kw) * kh;
  if (!SxBlockFits<int32_t>(W * H) || !SxBlockFits<int32_t>(taps)) return -1;
  if (q16) {
    int32_t unused = 0;
    for (int64_t t = 0; t < taps; ++t)
      if (!q16_tap(kernel[t], &unused)) return -1;
  }
  if (rows == 0 || cols == 0) return 0;

  // Both blocks are asked for before either is tested.
  SxWorkBlock<int32_t> padded(W * H);
  SxWorkBlock<int32_t> q(q16 ? taps : -1);
  if (!padded || (q16 && !q)) return -2;
  const int filled = SxReflectFill_s32(src, rows, cols, hh, hw, padded.get());
  if (filled != 0) return filled;
  if (q16)
    for (int64_t t = 0; t < taps; ++t) q16_tap(kernel[t], q.get() + t);

  const size_t w = static_cast<size_t>(W);
  for (int y = 0; y < rows; ++y) {
    D* out = dst + static_cast<size_t>(y) * static_cast<size_t>(cols);
    const int32_t* top = padded.get() + static_cast<size_t>(y) * w;
    for (int x = 0; x < cols; ++x) out[x] = pixel(top + x, w, q.get(), x);
  }
  return 0;
}

}  // namespace

int SxConvole(const uint8_t* src, int cols, int rows, const float* kernel, int kw, int kh, uint8_t* dst) {
  // Whole groups of eight columns truncate single-precision sums; the
  // leftover columns of each row round double-precision sums.
  const int grouped = cols / 8 * 8;
  return convolve(src, cols, rows, kernel, kw, kh, dst, false,
                  [&](const int32_t* win, size_t W, const int32_t*, int x) -> uint8_t {
                    if (x < grouped) return static_cast<uint8_t>(trunc_to_range(window_sum<float>(win, W, kernel, kw, kh), 255));
                    return static_cast<uint8_t>(trunc_to_range(half_away(window_sum<double>(win, W, kernel, kw, kh)), 255));
                  });
}

int SxKernelFilter_u16(const uint16_t* src, int cols, int rows, const float* kernel, int kw, int kh, uint16_t* dst,
                       int maxValue) {
  if (maxValue < 0 || maxValue > UINT16_MAX) return -1;
  // The same scheme with groups of four.
  const int grouped = cols / 4 * 4;
  return convolve(src, cols, rows, kernel, kw, kh, dst, false,
                  [&](const int32_t* win, size_t W, const int32_t*, int x) -> uint16_t {
                    if (x < grouped)
                      return static_cast<uint16_t>(trunc_to_range(window_sum<float>(win, W, kernel, kw, kh), maxValue));
                    return static_cast<uint16_t>(
                        trunc_to_range(half_away(window_sum<double>(win, W, kernel, kw, kh)), maxValue));
                  });
}

int SxConvolveQ16_s32(const int32_t* src, int cols, int rows, const float* kernel, int kw, int kh, int32_t* dst) {
  return convolve(src, cols, rows, kernel, kw, kh, dst, true,
                  [&](const int32_t* win, size_t W, const int32_t* q, int) { return window_q16(win, W, q, kw, kh); });
}

int SxConvolveQ16_u8(const uint8_t* src, int cols, int rows, const float* kernel, int kw, int kh, int32_t* dst) {
  return convolve(src, cols, rows, kernel, kw, kh, dst, true,
                  [&](const int32_t* win, size_t W, const int32_t* q, int) { return window_q16(win, W, q, kw, kh); });
}

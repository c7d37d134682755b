// The pre-threshold process (band filter blended with the small-image
// enhancement) and the preparation of 8-bit images around it.
#define SX_LOG_FILE "src/SxImgEnhance"
#include <cstring>

#include "SxImgEnhance.h"
#include "SxImgEnhance/internal.h"
#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "image_filters.h"

int SxGaussBandFilter(const int16_t* src, int rows, int cols, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  SxWorkBlock<uint8_t> mask(n);
  SxWorkBlock<uint16_t> A(n), B6(n), B1(n);
  SxWorkBlock<int32_t> D(n);
  if (!mask || !A || !B6 || !B1 || !D) return -2;
  for (int64_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(src[i]);
    if (v >= 1 && v <= 254) mask.get()[i] = 255;
    A.get()[i] = static_cast<uint16_t>(v << 8);
  }
  if (SxGaussianBlurQ16(A.get(), rows, cols, 393216, 31, B6.get()) != 0) return -3;
  if (SxGaussianBlurQ16(A.get(), rows, cols, 65536, 7, B1.get()) != 0) return -3;
  for (int64_t i = 0; i < n; ++i) D.get()[i] = static_cast<int32_t>(B1.get()[i]) - static_cast<int32_t>(B6.get()[i]);
  if (SxHistRangeStretch_s32(D.get(), mask.get(), rows, cols) != 0) return -4;
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(D.get()[i]);
  return 0;
}

int SxPreThresholdProcess(const int16_t* src, int rows, int cols, int16_t* dst, void* scratch) {
  if (src == nullptr || dst == nullptr || rows == 0 || cols == 0) return -1;
  // A negative size gives a negative count (the blocks then cannot be had)
  // or, with both negative, a count that is refused once they are.
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (src == dst) {
    SxWorkBlock<int16_t> tmp(n);
    if (!tmp) return -2;
    const int r = SxPreThresholdProcess(src, rows, cols, tmp.get(), scratch);
    if (r == 0) std::memcpy(dst, tmp.get(), static_cast<size_t>(n) * sizeof(int16_t));
    return r;
  }
  SxWorkBlock<uint16_t> E(n), G(n);
  if (!E || !G) return -2;
  if (rows < 0 || cols < 0) return -3;
  if (SxImageEnhanceSmall(src, rows, cols, E.get()) != 0) return -3;

  const uint64_t t0 = sx_func_time_mark();
  if (SxGaussBandFilter(src, rows, cols, G.get()) != 0) return -5;
  if (sx_func_time_on())
    SX_LOGI("%s...SxGaussBandFilter cost time = %d ms", __func__, static_cast<int>(sx_func_time_mark() - t0));

  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(SxPreThresholdBlend(G.get()[i], E.get()[i]));
  return 0;
}

namespace {

// The sharpening kernel run before the smoothing on small images.
constexpr float kSharpen3x3[9] = {0.0f, -1.0f, 0.0f, -1.0f, 5.0f, -1.0f, 0.0f, -1.0f, 0.0f};
// Images up to this size in both directions are sharpened and smoothed first.
constexpr int kConvolveMaxSide = 56;

}  // namespace

int SxImPrepare(const ST_Image* src, ST_Image* dst) {
  if (!sx_image_usable(src, DEPTH_8U, 1) || !sx_image_usable(dst, DEPTH_8U, 1)) return -1;
  if (dst->width < src->width || dst->height < src->height) return -1;
  const int w = src->width, h = src->height;
  const int64_t n = static_cast<int64_t>(w) * h;
  if (n < 1 || !SxBlockFits<uint32_t>(n)) return -1;
  // The pixels are worked as dense w x h samples; the images are read and
  // written row by row through their rowStep.
  SxWorkBlock<uint16_t> A(n), B(n);
  SxWorkBlock<uint8_t> scratch(4 * n);
  SxWorkBlock<uint8_t> work(n);
  if (!A || !B || !scratch || !work) return -2;
  sx_image_to_dense(src, work.get());

  uint64_t t0 = sx_func_time_mark();
  int r = 0;
  if (h <= kConvolveMaxSide && w <= kConvolveMaxSide) {
    r = SxConvole(work.get(), w, h, kSharpen3x3, 3, 3, work.get());
    if (r == 0) r = SxConvole(work.get(), w, h, gSmoothKernel3x3, 3, 3, work.get());
  }
  if (sx_func_time_on()) SX_LOGI("%s...SxConvole cost time = %d ms", __func__, static_cast<int>(sx_func_time_mark() - t0));
  // The convolutions and the Gabor step fail only when memory runs out.
  if (r != 0) return -2;

  for (int64_t i = 0; i < n; ++i) A.get()[i] = work.get()[i];
  if (SxGaborEnhance_s16(A.get(), w, h, 1.2f, 5, 0.1f, B.get()) != 0) return -2;

  t0 = sx_func_time_mark();
  // On failure B keeps the Gabor result, which is then the output.
  (void)SxPreThresholdProcess(reinterpret_cast<const int16_t*>(A.get()), h, w, reinterpret_cast<int16_t*>(B.get()),
                              scratch.get());
  if (sx_func_time_on())
    SX_LOGI("%s...SxPreThresholdProcess cost time = %d ms", __func__, static_cast<int>(sx_func_time_mark() - t0));
  sx_dense_to_image(B.get(), w, h, dst);
  return 0;
}

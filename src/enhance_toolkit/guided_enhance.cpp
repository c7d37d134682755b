// The guided enhancement pipelines: the patch-similarity filter at half
// resolution, guided by the masked local normalisation, blended back into
// the 8-bit working image.
#include <cstring>

#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"
#include "enhance_toolkit/guided_steps.h"
#include "image_filters.h"

namespace {

constexpr int kNormaliseWindow = 9;
constexpr int kGuidedRadius = 7;

}  // namespace

void enh_detail::range_stretch(uint16_t* p, size_t n) {
  if (n == 0) return;
  uint16_t lo = p[0], hi = p[0];
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < lo) lo = p[i];
    if (p[i] > hi) hi = p[i];
  }
  const int range = hi - lo;
  const float scale = range >= 1 ? 255.0f / static_cast<float>(range) : 0.0f;
  for (size_t i = 0; i < n; ++i) p[i] = sx_trunc_u8(scale * static_cast<float>(p[i] - lo));
}

int enh_detail::guided_planes::half_pass(int rows, int cols) {
  const int hr = rows / 2, hc = cols / 2;
  SxBilinearResize_u16(p1.get(), rows, cols, p3.get(), hr, hc);
  SxBilinearResize_u16(p2.get(), rows, cols, p4.get(), hr, hc);
  if (SxGuidedFilter_u16(p3.get(), p4.get(), hr, hc, kGuidedRadius, p6.get()) != 0) return -5;
  // Below 2 x 2 the half-size planes are empty: nothing to stretch or to
  // resize back, and the result stays 0.
  if (rows >= 2 && cols >= 2) range_stretch(p6.get(), static_cast<size_t>(hr) * static_cast<size_t>(hc));
  SxBilinearResize_u16(p6.get(), hr, hc, p5.get(), rows, cols);
  return 0;
}

int SxGuidedEnhance_u16(const uint16_t* src, int rows, int cols, uint16_t* dst) {
  if (rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return -1;
  const int64_t n64 = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint16_t>(n64)) return -1;
  const size_t n = static_cast<size_t>(n64);
  enh_detail::guided_planes P(n64);
  if (!P.ok()) return -2;

  // A copy first, so that dst may be src.
  std::memcpy(P.p1.get(), src, n * sizeof(uint16_t));
  if (SxMaskedLocalNormalize_u16(P.p1.get(), rows, cols, kNormaliseWindow, P.p2.get()) != 0) return -4;
  if (P.half_pass(rows, cols) != 0) return -5;
  enh_detail::range_stretch(P.p5.get(), n);
  std::memcpy(dst, P.p5.get(), n * sizeof(uint16_t));
  return 0;
}

int SxGuidedEnhance_u8(uint8_t* image, int rows, int cols) {
  if (image == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n64 = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint16_t>(n64)) return -1;
  const size_t n = static_cast<size_t>(n64);
  SxWorkBlock<uint16_t> w(n64);
  if (!w) return -2;
  uint16_t* W = w.get();
  for (size_t i = 0; i < n; ++i) W[i] = image[i];
  if (SxGuidedEnhance_u16(W, rows, cols, W) != 0) return -3;
  for (size_t i = 0; i < n; ++i)
    image[i] = sx_trunc_u8(static_cast<float>(image[i]) * 0.65f + static_cast<float>(W[i]) * 0.35f);
  return 0;
}

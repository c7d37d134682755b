// Integer derivative kernels, the float row and column correlations and the
// Laplacian built from them.
#include <cstring>

#include "SxImgProc/scratch.h"
#include "image_filters.h"
#include "image_filters/separable.h"

namespace {

constexpr int kMaxDerivSize = 31;

// The kernel of derivative order `order` with ksize taps into out; buf holds
// ksize + 1 words (ksize >= 5). The passes work modulo 2^32, so orders far
// beyond the kernel size wrap instead of overflowing.
void deriv_kernel(int order, int ksize, uint32_t* buf, int32_t* out) {
  if (ksize == 1) {
    out[0] = 1;
    return;
  }
  if (ksize == 3) {
    static constexpr int32_t kOrder0[3] = {1, 2, 1}, kOrder1[3] = {-1, 0, 1}, kOrder2[3] = {1, -2, 1};
    std::memcpy(out, order == 0 ? kOrder0 : order == 1 ? kOrder1 : kOrder2, sizeof kOrder0);
    return;
  }
  buf[0] = 1;
  for (int j = 1; j <= ksize; ++j) buf[j] = 0;
  // Smoothing passes k[j] += k[j-1] and difference passes k[j] = k[j-1] - k[j],
  // each over the values before the pass (hence the descending j); the last
  // word stays 0.
  const int64_t smooth = static_cast<int64_t>(ksize) - order - 1;
  for (int64_t p = 0; p < smooth; ++p)
    for (int j = ksize - 1; j >= 1; --j) buf[j] += buf[j - 1];
  for (int p = 0; p < order; ++p) {
    for (int j = ksize - 1; j >= 1; --j) buf[j] = buf[j - 1] - buf[j];
    buf[0] = 0u - buf[0];
  }
  for (int j = 0; j < ksize; ++j) out[j] = static_cast<int32_t>(buf[j]);
}

}  // namespace

int SxDerivativeKernels(int32_t* kx, int32_t* ky, int dx, int dy, int ksize) {
  if (kx == nullptr || ky == nullptr || ksize < 1 || (ksize & 1) == 0 || ksize > kMaxDerivSize) return -1;
  // The tabulated sizes need no buffer.
  SxWorkBlock<uint32_t> buf(ksize >= 5 ? ksize + 1 : 0);
  if (ksize >= 5 && !buf) return -2;
  deriv_kernel(dx, ksize, buf.get(), kx);
  deriv_kernel(dy, ksize, buf.get(), ky);
  return 0;
}

namespace {

// dst[i] = sum over t of tap(t, i) * kernel[t] from 0 in increasing t; zeros
// for ksize < 1; nothing for a null dst or count < 1, or (with taps) a null
// source or kernel.
template <class Tap>
void correlate(const void* source, int count, const float* kernel, int ksize, float* dst, Tap tap) {
  if (dst == nullptr || count < 1) return;
  if (ksize < 1) {
    std::memset(dst, 0, static_cast<size_t>(count) * sizeof(float));
    return;
  }
  if (source == nullptr || kernel == nullptr) return;
  for (int i = 0; i < count; ++i) {
    float s = 0.0f;
    for (int t = 0; t < ksize; ++t) s = s + tap(t, i) * kernel[t];
    dst[i] = s;
  }
}

}  // namespace

void SxRowCorrelate_f32(const float* src, int count, const float* kernel, int ksize, float* dst) {
  correlate(src, count, kernel, ksize, dst, [src](int t, int i) { return src[i + t]; });
}

void SxColumnCorrelate_f32(const float* const* rowPtrs, int count, const float* kernel, int ksize, float* dst) {
  correlate(rowPtrs, count, kernel, ksize, dst, [rowPtrs](int t, int i) { return rowPtrs[t][i]; });
}

int SxLaplacian_f32(const float* src, int rows, int cols, int ksize, float scale, float* dst) {
  if (ksize < 1 || rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return -1;
  const int k = ksize | 1, r = ksize >> 1;
  // Kernels beyond 31 taps cannot be built: refused before anything is allocated.
  if (k > kMaxDerivSize) return -3;
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<float>(pixels)) return -2;

  SxWorkBlock<int32_t> kd(k), ks(k);
  SxWorkBlock<float> kdf(k), ksf(k);
  SxWorkBlock<int32_t> colTable(2 * r);
  SxWorkBlock<float> padded(static_cast<int64_t>(cols) + 2 * r);
  SxWorkBlock<const float*> gxRows(static_cast<int64_t>(rows) + 2 * r), gsRows(static_cast<int64_t>(rows) + 2 * r);
  SxWorkBlock<float> gx(pixels), gs(pixels);
  // The two second derivatives of one output row; the sum goes to dst row by
  // row once both horizontal images are complete.
  SxWorkBlock<float> d2x(cols), d2y(cols);
  if (!kd || !ks || !kdf || !ksf || !colTable || !padded || !gxRows || !gsRows || !gx || !gs || !d2x || !d2y)
    return -2;
  if (SxDerivativeKernels(kd.get(), ks.get(), 2, 0, k) != 0) return -3;
  for (int i = 0; i < k; ++i) {
    kdf.get()[i] = static_cast<float>(kd.get()[i]);
    ksf.get()[i] = static_cast<float>(ks.get()[i]);
  }

  // Reflect-101 through SxBorderIndex, which folds again when the image is
  // narrower (or lower) than the radius.
  int32_t* left = colTable.get();
  int32_t* right = colTable.get() + r;
  sx_reflect101_sides(cols, r, left, right);
  sx_reflect101_rows(gx.get(), rows, cols, r, gxRows.get());
  sx_reflect101_rows(gs.get(), rows, cols, r, gsRows.get());

  const size_t C = static_cast<size_t>(cols);
  float* P = padded.get();
  for (int y = 0; y < rows; ++y) {
    sx_pad_row(src + static_cast<size_t>(y) * C, cols, r, left, right, P);
    SxRowCorrelate_f32(P, cols, kdf.get(), k, gx.get() + static_cast<size_t>(y) * C);
    SxRowCorrelate_f32(P, cols, ksf.get(), k, gs.get() + static_cast<size_t>(y) * C);
  }
  // The source is no longer read, so dst may be src.
  for (int y = 0; y < rows; ++y) {
    SxColumnCorrelate_f32(gxRows.get() + y, cols, ksf.get(), k, d2x.get());
    SxColumnCorrelate_f32(gsRows.get() + y, cols, kdf.get(), k, d2y.get());
    float* d = dst + static_cast<size_t>(y) * C;
    for (int x = 0; x < cols; ++x) d[x] = (d2x.get()[x] + d2y.get()[x]) * scale;
  }
  return 0;
}

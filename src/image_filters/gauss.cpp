// Gaussian kernels and the separable Gaussian filters (Q16 integer and float).
#define SX_LOG_FILE "../src/image_filters"
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "image_filters.h"
#include "image_filters/separable.h"

const float gSmallGaussKernelTab[4][7] = {
    {1.0f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
};

namespace {

// The mathematics library's exponential, for the plain kernels.
double exp_of(double t) { return std::exp(t); }

}  // namespace

void SxGaussKernel1D(float* kernel, int n, double sigma) { sx_gauss_kernel_1d(kernel, n, sigma, exp_of); }

void sx_gauss_kernel_1d(float* kernel, int n, double sigma, sx_exp_fn exp_fn) {
  if (kernel == nullptr || n < 1 || exp_fn == nullptr) return;
  double sum = 0.0;
  if (sigma <= 0.0 && (n & 1) != 0 && n <= 7) {
    for (int i = 0; i < n; ++i) {
      kernel[i] = gSmallGaussKernelTab[n >> 1][i];
      sum += kernel[i];
    }
  } else {
    if (sigma <= 0.0) sigma = 0.3 * ((n - 1) * 0.5 - 1.0) + 0.8;
    const double mid = (n - 1) * 0.5;
    const double s = -0.5 / (sigma * sigma);
    for (int i = 0; i < n; ++i) {
      const double x = i - mid;
      kernel[i] = static_cast<float>(exp_fn(x * (s * x)));
      sum += static_cast<double>(kernel[i]);
    }
  }
  const double g = 1.0 / sum;
  for (int i = 0; i < n; ++i) kernel[i] = static_cast<float>(kernel[i] * g);
}

namespace {

// The fixed tap arrays of the integer filters hold this many taps.
constexpr int kMaxIntTaps = 101;

// The n Q16 taps of the kernel built with exp_fn: tap * 65536 in single
// precision, halves away from zero. -1 (taps not written) for n outside
// 1..101 or a tap that is not a sound number.
int q16_taps(int32_t* taps, int n, float sigma, sx_exp_fn exp_fn) {
  if (taps == nullptr || n < 1 || n > kMaxIntTaps) return -1;
  float f[kMaxIntTaps];
  sx_gauss_kernel_1d(f, n, static_cast<double>(sigma), exp_fn);
  int32_t q[kMaxIntTaps];
  for (int i = 0; i < n; ++i) {
    const float p = f[i] * 65536.0f;
    // A tap of a sound kernel lies in 0..1; NaN comes from a NaN sigma or a
    // kernel that vanishes.
    if (!(p >= -65536.0f && p <= 65536.0f)) return -1;
    q[i] = static_cast<int32_t>(p >= 0.0f ? p + 0.5f : p - 0.5f);
  }
  std::memcpy(taps, q, static_cast<size_t>(n) * sizeof(int32_t));
  return 0;
}

}  // namespace

int SxGaussKernelQ16(int32_t* taps, int n, float sigma) { return q16_taps(taps, n, sigma, exp_of); }

namespace {

// True when tap j equals tap n - 1 - j for every j: such a kernel may fold
// its mirrored taps (the sum is the same modulo 2^32).
bool symmetric(const int32_t* q, int n) {
  for (int j = 0; j < n / 2; ++j)
    if (q[j] != q[n - 1 - j]) return false;
  return true;
}

// The unsigned 32-bit sum of q[j] * v(j), j < n, folding mirrored taps when
// the kernel allows it.
template <class V>
uint32_t q16_sum(const int32_t* q, int n, bool fold, V v) {
  uint32_t s = 0;
  if (fold) {
    const int r = n >> 1;
    s = static_cast<uint32_t>(q[r]) * v(r);
    for (int j = 0; j < r; ++j) s += static_cast<uint32_t>(q[j]) * (v(j) + v(n - 1 - j));
  } else {
    for (int j = 0; j < n; ++j) s += static_cast<uint32_t>(q[j]) * v(j);
  }
  return s;
}

template <typename P>
void gauss_rows(const P* padded, int cols, const int32_t* taps, int n, int32_t* out) {
  if (padded == nullptr || taps == nullptr || out == nullptr || n < 1) return;
  const bool fold = symmetric(taps, n);
  for (int x = 0; x < cols; ++x) {
    const P* p = padded + x;
    out[x] = static_cast<int32_t>(q16_sum(taps, n, fold, [p](int j) { return static_cast<uint32_t>(p[j]); }) >> 16);
  }
}

// Keeps bits 16.. of the column sum, as many as P holds.
template <typename P>
void gauss_cols(int32_t* const* rowPtr, int cols, const int32_t* taps, int n, P* out) {
  if (rowPtr == nullptr || taps == nullptr || out == nullptr || n < 1) return;
  const bool fold = symmetric(taps, n);
  for (int x = 0; x < cols; ++x) {
    const uint32_t s =
        q16_sum(taps, n, fold, [rowPtr, x](int k) { return static_cast<uint32_t>(rowPtr[k][x]); });
    out[x] = static_cast<P>(s >> 16);
  }
}

// Float passes: the taps in ascending order from 0, each product rounded to
// float before it is added.
void gauss_rows_f32(const float* padded, int cols, const float* taps, int n, float* out) {
  for (int x = 0; x < cols; ++x) {
    float s = 0.0f;
    for (int j = 0; j < n; ++j) s = s + taps[j] * padded[x + j];
    out[x] = s;
  }
}

void gauss_cols_f32(float* const* rowPtr, int cols, const float* taps, int n, float* out) {
  for (int x = 0; x < cols; ++x) {
    float s = 0.0f;
    for (int k = 0; k < n; ++k) s = s + taps[k] * rowPtr[k][x];
    out[x] = s;
  }
}

// The separable filter every member runs: reflect-101 index tables, a row
// pass per source row into the intermediate image, then a column pass per
// destination row. P the pixel, I the intermediate element, K the tap; the
// caller holds the n taps.
template <typename P, typename I, typename K, class RowPass, class ColPass>
int separable(const P* src, int rows, int cols, int ksize, const K* q, P* dst, RowPass rowPass, ColPass colPass,
              SxWipe wipe = SxWipe::no) {
  const int64_t r = ksize >> 1, n = ksize | 1;
  const int64_t padW = 2 * r + cols, padH = 2 * r + rows;
  if (!SxBlockFits<int32_t>(2 * r) || !SxBlockFits<P>(padW) || !SxBlockFits<I*>(padH) ||
      !SxBlockFits<I>(static_cast<int64_t>(rows) * cols))
    return -1;

  SxWorkBlock<int32_t> index(2 * r, wipe);
  SxWorkBlock<P> padded(padW, wipe);
  SxWorkBlock<I*> rowPtr(padH, wipe);
  SxWorkBlock<I> mid(static_cast<int64_t>(rows) * cols, wipe);
  if (!index || !padded || !rowPtr || !mid) return -2;

  const int ri = static_cast<int>(r);
  int32_t* left = index.get();
  int32_t* right = index.get() + ri;
  sx_reflect101_sides(cols, ri, left, right);
  sx_reflect101_rows(mid.get(), rows, cols, ri, rowPtr.get());
  const size_t C = static_cast<size_t>(cols);
  P* pad = padded.get();
  for (int y = 0; y < rows; ++y) {
    sx_pad_row(src + static_cast<size_t>(y) * C, cols, ri, left, right, pad);
    rowPass(pad, cols, q, static_cast<int>(n), mid.get() + static_cast<size_t>(y) * C);
  }
  // Every source row is read above before the first destination row is
  // written, so dst may be src.
  for (int y = 0; y < rows; ++y) colPass(rowPtr.get() + y, cols, q, static_cast<int>(n), dst + static_cast<size_t>(y) * C);
  return 0;
}

template <typename P>
int gauss_filter_q16(const P* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel, P* dst,
                     sx_exp_fn exp_fn = exp_of, SxWipe wipe = SxWipe::no) {
  if (ksize < 1 || rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return -1;
  // The taps live in fixed arrays of 101 entries.
  const int n = ksize | 1;
  if (n > kMaxIntTaps) return -1;
  int32_t q[kMaxIntTaps];
  if (kernel != nullptr) {
    std::memcpy(q, kernel, static_cast<size_t>(n) * sizeof(int32_t));
  } else if (q16_taps(q, n, sigma, exp_fn) != 0) {
    return -1;
  }
  return separable<P, int32_t>(src, rows, cols, ksize, q, dst, gauss_rows<P>, gauss_cols<P>, wipe);
}

}  // namespace

int SxGaussFilter_u8(const uint8_t* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel,
                     uint8_t* dst) {
  return gauss_filter_q16(src, rows, cols, ksize, sigma, kernel, dst);
}

int sx_gauss_filter_u8(const uint8_t* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel,
                       uint8_t* dst, sx_exp_fn exp_fn, SxWipe wipe) {
  if (exp_fn == nullptr) return -1;
  return gauss_filter_q16(src, rows, cols, ksize, sigma, kernel, dst, exp_fn, wipe);
}

void SxGaussRows_u8(const uint8_t* padded, int cols, const int32_t* taps, int n, int32_t* out) {
  gauss_rows(padded, cols, taps, n, out);
}

void SxGaussCols_u8(int32_t* const* rowPtr, int cols, const int32_t* taps, int n, uint8_t* out) {
  gauss_cols(rowPtr, cols, taps, n, out);
}

int SxGaussFilter_u16(const uint16_t* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel,
                      uint16_t* dst) {
  return gauss_filter_q16(src, rows, cols, ksize, sigma, kernel, dst);
}

void SxGaussRows_u16(const uint16_t* padded, int cols, const int32_t* taps, int n, int32_t* out) {
  gauss_rows(padded, cols, taps, n, out);
}

void SxGaussCols_u16(int32_t* const* rowPtr, int cols, const int32_t* taps, int n, uint16_t* out) {
  gauss_cols(rowPtr, cols, taps, n, out);
}

int SxGaussFilter_f32(const float* src, int rows, int cols, int ksize, float sigma, float* dst) {
  if (ksize < 1 || rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return -1;
  const int64_t n = ksize | 1;
  if (!SxBlockFits<float>(n)) return -1;
  // The taps are built into a work block of their own; the kernel is checked
  // once it exists.
  SxWorkBlock<float> taps(n);
  if (!taps) return -2;
  SxGaussKernel1D(taps.get(), static_cast<int>(n), static_cast<double>(sigma));
  for (int64_t i = 0; i < n; ++i)
    if (!std::isfinite(taps.get()[i])) return -1;
  return separable<float, float>(src, rows, cols, ksize, taps.get(), dst, gauss_rows_f32, gauss_cols_f32);
}

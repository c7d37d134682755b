// The two-dimensional DFT over the one-dimensional kernel, and the
// conversions between images and spectra.
#include <algorithm>
#include <cstring>

#include "dft.h"
#include "dft/scratch.h"

using dft_detail::alloc_scratch;
using dft_detail::fits_alloc;
using dft_detail::scratch;

namespace {

// Bytes of the one scratch block per unit of the longer side: twiddles (8),
// index table (4), column buffer (8), column result and row scratch (8), and
// 32 spare.
constexpr uint64_t kScratchPerLength = 60;

// The factor list of one pass length.
struct pass {
  int nf = 0;
  int factors[FFT_MAX_FACTORS] = {};
  bool in_place() const { return factors[0] == factors[nf - 1]; }
  bool needs_direct() const {
    for (int k = 0; k < nf; ++k)
      if (factors[k] >= 7 && factors[k] % 2 != 0) return true;
    return false;
  }
};

// Factorises n and builds its tables into the shared areas; takes the direct
// butterfly's scratch (at most once per call) when a factor needs it. False
// when that scratch is not available.
bool begin_pass(int n, pass* p, int* itab, float* wave, scratch<float>* extra, uint64_t longest) {
  p->nf = FFTDftFactorize(n, p->factors);
  FFTDftInit(n, p->nf, p->factors, itab, wave);
  if (!p->needs_direct() || *extra) return true;
  *extra = alloc_scratch<float>(2 * longest);
  return static_cast<bool>(*extra);
}

// The caller's arguments of a conversion, before anything is allocated.
bool conversion_args_ok(const void* src, int rows, int cols, const void* dst) {
  return src != nullptr && dst != nullptr && rows >= 1 && cols >= 1 &&
         fits_alloc<float>(2 * static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols));
}

template <typename T>
int forward_of(const T* src, int rows, int cols, float* dst) {
  if (!conversion_args_ok(src, rows, cols, dst)) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  scratch<float> tmp = alloc_scratch<float>(2 * static_cast<uint64_t>(n));
  if (!tmp) return -2;
  for (size_t i = 0; i < n; ++i) tmp[2 * i] = static_cast<float>(src[i]);  // imaginary parts stay 0
  return FFTDft2D(tmp.get(), rows, cols, 0, dst) == 0 ? 0 : -3;
}

template <typename T, class Out>
int inverse_of(const float* src, int rows, int cols, T* dst, Out out) {
  if (!conversion_args_ok(src, rows, cols, dst)) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  scratch<float> tmp = alloc_scratch<float>(2 * static_cast<uint64_t>(n));
  if (!tmp) return -2;
  if (FFTDft2D(src, rows, cols, 1, tmp.get()) != 0) return -3;
  for (size_t i = 0; i < n; ++i) dst[i] = out(tmp[2 * i]);
  return 0;
}

}  // namespace

int FFTDft2D(const float* src, int rows, int cols, int inverse, float* dst) {
  if (static_cast<unsigned>(inverse) > 1u || rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return -1;
  const uint64_t longest = static_cast<uint64_t>(std::max(rows, cols));
  if (!fits_alloc<uint8_t>(kScratchPerLength * longest)) return -1;
  scratch<uint8_t> block = alloc_scratch<uint8_t>(kScratchPerLength * longest);
  if (!block) return -2;
  float* wave = reinterpret_cast<float*>(block.get());
  int* itab = reinterpret_cast<int*>(block.get() + 8 * longest);
  float* col_a = reinterpret_cast<float*>(block.get() + 12 * longest);
  float* col_b = reinterpret_cast<float*>(block.get() + 20 * longest);
  scratch<float> extra;
  const size_t nr = static_cast<size_t>(rows), nc = static_cast<size_t>(cols);

  // Columns, gathered so that every kernel call works on contiguous values.
  if (rows >= 2) {
    pass p;
    if (!begin_pass(rows, &p, itab, wave, &extra, longest)) return -2;
    float* out = p.in_place() ? col_a : col_b;
    for (size_t j = 0; j < nc; ++j) {
      for (size_t i = 0; i < nr; ++i) {
        col_a[2 * i] = src[2 * (i * nc + j)];
        col_a[2 * i + 1] = src[2 * (i * nc + j) + 1];
      }
      FFTDftKernel(col_a, out, rows, p.nf, p.factors, itab, wave, rows, extra.get(), inverse, 1.0f);
      for (size_t i = 0; i < nr; ++i) {
        dst[2 * (i * nc + j)] = out[2 * i];
        dst[2 * (i * nc + j) + 1] = out[2 * i + 1];
      }
    }
  } else if (dst != src) {
    std::memmove(dst, src, 2 * nc * sizeof(float));
  }

  const float scale = inverse ? static_cast<float>(1.0 / (static_cast<double>(rows) * static_cast<double>(cols))) : 1.0f;
  if (cols >= 2) {
    pass p;
    if (!begin_pass(cols, &p, itab, wave, &extra, longest)) return -2;
    for (size_t i = 0; i < nr; ++i) {
      float* row = dst + 2 * i * nc;
      if (p.in_place()) {
        FFTDftKernel(row, row, cols, p.nf, p.factors, itab, wave, cols, extra.get(), inverse, scale);
      } else {
        FFTDftKernel(row, col_b, cols, p.nf, p.factors, itab, wave, cols, extra.get(), inverse, scale);
        std::memcpy(row, col_b, 2 * nc * sizeof(float));
      }
    }
  } else if (scale != 1.0f) {
    // A single column: no row pass, so the normalisation is applied here.
    for (size_t i = 0; i < 2 * nr; ++i) dst[i] *= scale;
  }
  return 0;
}

int FFTForwardU8(const uint8_t* src, int rows, int cols, float* dst) { return forward_of(src, rows, cols, dst); }

int FFTForwardReal(const float* src, int rows, int cols, float* dst) { return forward_of(src, rows, cols, dst); }

int FFTInverseU8(const float* src, int rows, int cols, uint8_t* dst) {
  return inverse_of(src, rows, cols, dst, [](float v) -> uint8_t {
    if (v > 255.0f) return 255;
    if (!(v > 0.0f)) return 0;  // NaN too
    return static_cast<uint8_t>(static_cast<int>(v));
  });
}

int FFTInverseReal(const float* src, int rows, int cols, float* dst) {
  return inverse_of(src, rows, cols, dst, [](float v) { return v; });
}

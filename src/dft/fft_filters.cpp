// The filters that take an 8-bit image through its spectrum and back: the
// filter-code entry (low-pass, then the spatial smoothing by code) and the
// border-line filter.
#define SX_LOG_FILE "../src/dft"
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "dft.h"
#include "dft/scratch.h"

using dft_detail::alloc_scratch;
using dft_detail::fits_alloc;
using dft_detail::scratch;

namespace {

// The spectrum of a rows x cols image, zero-filled; empty for sizes below 1,
// beyond one working block, or when the heap refuses.
scratch<float> image_spectrum(int rows, int cols) {
  if (rows < 1 || cols < 1) return scratch<float>();
  const uint64_t floats = 2 * static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
  if (!fits_alloc<float>(floats)) return scratch<float>();
  return alloc_scratch<float>(floats);
}

// The frequency branch of FFTFilter; any failure leaves img as it was.
void low_pass_image(uint8_t* img, int filter, int rows, int cols, float ratio, float* spec, uint8_t* out) {
  if (img == nullptr) return;
  if (FFTForwardU8(img, rows, cols, spec) != 0) return;
  if (FFTLowPass(spec, static_cast<unsigned>(rows), static_cast<unsigned>(cols), ratio) != 0) return;
  // Only a missing temporary stops before the copy; a failed transform
  // leaves img unchanged and still goes on.
  if (FFTInverseU8(spec, rows, cols, img) == -2) return;
  if (out != nullptr) std::memcpy(out, img, static_cast<size_t>(rows) * static_cast<size_t>(cols));
  SX_LOGI("%s..image fft filter finish! filter = %d", "FFTFilter", filter);
}

}  // namespace

int FFTFilter(uint8_t* img, int filter, int rows, int cols, float ratio, uint8_t* out) {
  if ((filter & 0xF0) == 0x10) {
    scratch<float> spec = image_spectrum(rows, cols);
    if (!spec) return -1;
    low_pass_image(img, filter, rows, cols, ratio, spec.get(), out);
  }
  if (filter != 0) {
    // The smoothing's own result does not change the filter's.
    (void)SxSmoothByType_u8(img, rows, cols, filter, out);
    SX_LOGI("%s..image filter enhance finish! filter = %d", __func__, filter);
  }
  return 0;
}

int FFTZeroLinesFilter(const uint8_t* img, int cols, int rows, uint8_t* out) {
  scratch<float> spec = image_spectrum(rows, cols);
  if (!spec) return -1;
  const size_t floats = 2 * static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // A transform that fails part way is dropped: the spectrum stays zero, as
  // for a missing image.
  if (img != nullptr && FFTForwardU8(img, rows, cols, spec.get()) == -3)
    std::memset(spec.get(), 0, floats * sizeof(float));
  FFTZeroLines(spec.get(), cols, rows);
  if (out != nullptr) (void)FFTInverseU8(spec.get(), rows, cols, out);
  return 0;
}

// The library's entry to the frequency-domain image filter.
//
// FFTFilter belongs to the frequency-domain filters of the enhancement code.
// Until they are part of the library this forwarder is left out of the
// build: set SX_FFT_FILTER_READY to 1 (or drop the guard) once dft.h
// declares FFTFilter(uint8_t*, int, int, int, float, uint8_t*).
#ifndef SX_FFT_FILTER_READY
#define SX_FFT_FILTER_READY 0
#endif

#if SX_FFT_FILTER_READY
#include "SxAlg.h"
#include "dft.h"

int SxImageFFTFilter(uint8_t* src, int filter, int dim1, int dim2, float param, uint8_t* dst) {
  // Both sizes travel as 16-bit values, as the filter's own callers pass them.
  return FFTFilter(src, filter, static_cast<int16_t>(dim1), static_cast<int16_t>(dim2), param, dst);
}
#endif

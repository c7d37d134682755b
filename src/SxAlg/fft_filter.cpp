// The library's entry to the frequency-domain image filter.
//
// FFTFilter belongs to the frequency-domain filters of the enhancement code
// (dft.h); the guard stays so that a build without them can switch the
// forwarder off.
#ifndef SX_FFT_FILTER_READY
#define SX_FFT_FILTER_READY 1
#endif

#if SX_FFT_FILTER_READY
#include "SxAlg.h"
#include "dft.h"

int SxImageFFTFilter(uint8_t* src, int filter, int dim1, int dim2, float param, uint8_t* dst) {
  // Both sizes travel as 16-bit values, as the filter's own callers pass them.
  return FFTFilter(src, filter, static_cast<int16_t>(dim1), static_cast<int16_t>(dim2), param, dst);
}
#endif

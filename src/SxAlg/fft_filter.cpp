// The library's entry to the frequency-domain image filter of the
// enhancement code (dft.h).
#include "SxAlg.h"
#include "dft.h"

int SxImageFFTFilter(uint8_t* src, int filter, int dim1, int dim2, float param, uint8_t* dst) {
  // Both sizes travel as 16-bit values, as the filter's own callers pass them.
  return FFTFilter(src, filter, static_cast<int16_t>(dim1), static_cast<int16_t>(dim2), param, dst);
}

// Stand-ins for the matcher entries whose modules are not yet part of the
// library, so that everything linking zarvo_alg resolves them. Each fails
// in the safe direction: no match, no template, an image rejected, nothing
// written. Each group is deleted when its module lands.
#include "SxAlg.h"

// ---- image helpers for the flows ----
int SxImageClahe(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, float) { return -1; }
int SxImageClaheEnhance(const uint16_t*, int, int, uint8_t*) { return -1; }

// ---- two-template matching and verification ----
int SxVerifyByTemplate(ST_ZarvoTemplate* sample, int16_t* fingerIdx, int16_t* updateFlag, ST_HMatrix* hOut,
                       uint8_t) {
  if (sample != nullptr && fingerIdx != nullptr && updateFlag != nullptr && hOut != nullptr) {
    *fingerIdx = 255;
    *updateFlag = 0;
  }
  return -1;
}
int SxLoadCurrentUpdateTemplate(int16_t, int16_t, uint16_t, const uint8_t*) { return -2; }

// ---- enrollment by template and its tips ----

// ---- template update ----

// ---- automatic match level ----

// ---- mask helpers and the frequency-filter wrapper ----
int SxImageFFTFilter(uint8_t*, int, int, int, float, uint8_t*) { return -1; }


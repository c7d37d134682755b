// Stand-ins for the matcher entries whose modules are not yet part of the
// library, so that everything linking zarvo_alg resolves them. Each fails
// in the safe direction: no match, no template, an image rejected, nothing
// written. Each group is deleted when its module lands.
#include "SxAlg.h"

// ---- two-template matching and verification ----

// ---- enrollment by template and its tips ----
int SxEnrollTipsTemplate(int32_t, ST_ZarvoTemplate*, int16_t, int16_t, int32_t, uint32_t, uint8_t, uint8_t) {
  return -1;
}
int SxEnrollByTemplate(ST_ZarvoTemplate*, int16_t, int16_t, uint8_t*) { return -1; }
int SxIsGetRequiredImage(ST_ZarvoTemplate*, ST_ZarvoTemplate*, uint8_t) { return -1; }
int SxImageSpaFilter(uint8_t*) { return -1; }

// ---- template update ----
int SxTemplateUpdate(uint8_t, int32_t*) { return -1; }
int SxTemplateUpdateEnhance() { return 0; }

// ---- automatic match level ----
void SxUpdateAutoMatchLevel(int16_t, uint16_t) {}
void SxSetRecallEn(uint8_t) {}

// ---- mask helpers and the frequency-filter wrapper ----


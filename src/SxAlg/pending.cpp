// Stand-ins for the matcher entries whose modules are not yet part of the
// library, so that everything linking zarvo_alg resolves them. Each fails
// in the safe direction: no match, no template, an image rejected, nothing
// written. Each group is deleted when its module lands.
#include "SxAlg.h"

// ---- image quality and classifier front-ends ----
int16_t SxGetImageQuality(const uint8_t*, ST_FpSensorImageInfo*) { return -1; }
int SxGetImagePhyArea(const uint8_t*) { return 0; }
int SxEnrollNonFingerPredict(const uint8_t*, int, int, int8_t, float*) { return -1; }
int SxIdentifyNonFingerPredict(const uint8_t*, int, int, int8_t, float*) { return -1; }
int SxEnrollNonFingerPredict_v0(const uint8_t*) { return -1; }
int SxIdentifyNonFingerPredict_v0(const uint8_t*, const void*) { return -1; }
int SxFakeFingerPredict(const uint8_t*, int, int, int8_t, float*) { return -1; }
int SxTrueFalseFingerPredict(const float*, const float*, int, int, const ST_HMatrix*, int, float*) { return 1; }
int SxInitNet(int8_t, int8_t, int) { return -1; }

// ---- template extraction ----
int SxGetTemplate(uint8_t*, ST_ZarvoTemplate*, const ST_FpSensorImageInfo*) { return -1; }
int SxGetTemplateForEnroll(uint8_t*, ST_ZarvoTemplate*) { return -1; }
int SxNonLinearStretch_U8(const uint8_t*, int, int, uint8_t*) { return -1; }

// ---- image helpers for the flows ----
int SxCoverArea(const uint8_t*, const uint8_t*, uint16_t, uint16_t, int, float) { return -1; }
int SxAbnormalImgDetect(const uint8_t*, int, int) { return 0; }
int SxEnrollSpeedFastJustify(const uint8_t*, const uint8_t*, int, int) { return -1; }
void SxSetImproveFeatureFlag(uint8_t) {}
int SxIsAlgoMode4() { return 0; }
int SxImageSmooth(uint8_t*, int, int, uint8_t*) { return -1; }
int SxNonLinearStretch(const uint16_t*, int, int, uint8_t*) { return -1; }
int SxImageClahe(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, float) { return -1; }
int SxImageClaheEnhance(const uint16_t*, int, int, uint8_t*) { return -1; }
int SxImageMeanFilter(const uint8_t*, int, int, int, uint8_t*) { return -1; }
int SxImageMirrorFill(const uint8_t*, int, int, int, int, uint8_t*) { return -1; }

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


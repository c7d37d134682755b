// Stand-in for the algorithm library's interface until the library's own
// FpSensorLib is built: every entry fails (FP_RET_ERROR, 255 for the byte
// results, no text) and every setter does nothing, so zarvofp-ta links and
// reports a library that cannot be created. Delete this file when
// FpSensorLib.cpp defines the interface.
#include "FpSensorLib.h"

void zarvo_SetOptimizeIdentifyLevel(uint32_t, uint32_t, uint32_t) {}
int zarvo_Enroll(uint16_t, uint8_t, uint8_t*) { return FP_RET_ERROR; }
int zarvo_ForceEnroll(uint16_t, uint8_t, uint8_t*) { return FP_RET_ERROR; }
void zarvo_CancelEnroll(uint16_t) {}
int zarvo_Identify(uint8_t*, uint8_t*) { return FP_RET_ERROR; }
void zarvo_GetLastImageInfo(uint8_t*, uint8_t*, uint8_t*) {}
void zarvo_ResetLastImageInfo() {}
int zarvo_SendImageAndGetQualityArea(const uint8_t*, uint8_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_SendImageAndGetQualityAreaCond(const uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_Enroll_frr_far(const uint8_t*) { return FP_RET_ERROR; }
int zarvo_Identify_frr_far(const uint8_t*, int) { return FP_RET_ERROR; }
int zarvo_GetFpImageAndTpl(uint8_t, uint8_t*, uint32_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_EnrollFrrFarByTpl(uint8_t, uint8_t, const uint8_t*, uint32_t) { return FP_RET_ERROR; }
int zarvo_IdentifyFrrFarByTpl(uint8_t*, uint8_t*, uint32_t, const uint8_t*) { return FP_RET_ERROR; }
const char* zarvo_GetAlgDiagnosisData(uint32_t* length) {
  if (length != nullptr) *length = 0;
  return nullptr;
}
void zarvo_ResetAlgDiagnosisData() {}

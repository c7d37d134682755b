// Stand-in for the algorithm library's interface until the library's own
// FpSensorLib is built: every entry fails (FP_RET_ERROR, 255 for the byte
// results, no text) and every setter does nothing, so zarvofp-ta links and
// reports a library that cannot be created. Delete this file when
// FpSensorLib.cpp defines the interface.
#include "FpSensorLib.h"

int zarvo_GetLibType() { return FP_RET_ERROR; }
int zarvo_SensorResourceCreate() { return FP_RET_ERROR; }
void zarvo_SensorResourceDestroy() {}
int zarvo_InitFpAlg() { return FP_RET_ERROR; }
void zarvo_ShowSensorConfig() {}
void zarvo_GetAlgoCoreVersion(char*) {}
void zarvo_GetAlgoApiVersion(char*) {}
void zarvo_SetFpSensorColsRows(uint32_t, uint32_t) {}
void zarvo_IcInfoSwitch(uint32_t) {}
void zarvo_SetModuleType(uint32_t) {}
void zarvo_SetImageBit(uint8_t) {}
void zarvo_SetTransferBytesMax(uint32_t) {}
void zarvo_SetMcuStateCheckMode(uint32_t) {}
int zarvo_SetMcuInterrupMode(uint8_t) { return FP_RET_ERROR; }
void zarvo_SetEnrollMaxTpl(uint8_t) {}
void zarvo_SetFpAlgMaxTpl(uint8_t) {}
void zarvo_SetAlgoMode(uint8_t) {}
void zarvo_SetAlgFarLevel(uint8_t) {}
void zarvo_SetUpdateTemplateFarLevel(uint8_t) {}
void zarvo_SetImageQualityScore(uint8_t) {}
void zarvo_SetImageVerifyQualityScore(uint8_t) {}
int zarvo_SetImageValidAreaScale(float) { return FP_RET_ERROR; }
int zarvo_SetImageVerifyValidAreaScale(float) { return FP_RET_ERROR; }
int zarvo_SetImageValidCondScale(uint16_t) { return FP_RET_ERROR; }
int zarvo_SetImageVerifyValidCondScale(uint16_t) { return FP_RET_ERROR; }
void zarvo_SetImageWetCondThr(uint16_t) {}
void zarvo_SetEnrollmentTipsEn(uint32_t) {}
void zarvo_SetEnrollmentTipsParameter(int32_t, uint32_t, uint8_t, uint8_t) {}
void zarvo_EnrollmentDuplicateCheckEn(uint8_t) {}
void zarvo_EnrollNonFingerDetect(uint8_t) {}
void zarvo_IdentifyNonFingerDetect(uint8_t) {}
void zarvo_SetNonFingerDetectVer(uint8_t) {}
void zarvo_SetTrueFalseFingerDetect(uint8_t) {}
void zarvo_SetNoneFingerLevel(uint32_t, uint32_t) {}
void zarvo_VerifyQuicklyEn(uint8_t) {}
void zarvo_SpaEn(uint8_t) {}
void zarvo_FilterEnhanceEn(uint8_t) {}
void zarvo_SetForceIdentifyEnable(uint8_t) {}
void zarvo_SetSmallAreaImageUpdateEn(uint8_t) {}
void zarvo_SetAbnormalImgDetectMode(uint8_t) {}
void zarvo_SetImageNoiseFilter(uint8_t) {}
void zarvo_SetImageSaveEn(uint8_t) {}
void zarvo_SetForeignBodyAttackSwitch(uint8_t) {}
void zarvo_SetMultiAreaMatchEn(uint8_t) {}
void zarvo_SetTemplateBuffEn(uint8_t) {}
void zarvo_SetNegativeTemplateBuffEn(uint8_t) {}
void zarvo_SetMulTemplateCrossCheckEn(uint8_t) {}
void zarvo_SetClassifierOn(uint8_t) {}
void zarvo_SetImageStretchEn(uint8_t) {}
void zarvo_SetBinImageEnhance(uint8_t) {}
void zarvo_UpdateTemplateOutsideEn(uint8_t) {}
void zarvo_SetImproveFeatureEn(uint8_t) {}
void zarvo_SetAdjustMatchEn(uint8_t) {}
void zarvo_SetBadPixBitRef(uint8_t) {}
void zarvo_SetValidBitRef(uint32_t) {}
void zarvo_SetImageRescanCnt(uint8_t) {}
void zarvo_SetNormalImageRescanCnt(uint8_t) {}
void zarvo_SetRescanOverlapAreaThreshold(uint8_t) {}
void zarvo_SetSlideEnrollEn(uint8_t) {}
void zarvo_SetSlideEnrollGetImageCnt(uint32_t) {}
void zarvo_SetOneSlideEnrollMaxTpls(uint8_t) {}
void zarvo_SetSlideEnrollArealapThreshold(uint8_t) {}
void zarvo_SetSlideEnrollSpeedThreshold(uint8_t) {}
void zarvo_SetSlideVerifySpeedThreshold(uint8_t) {}
void zarvo_InitStandardDeviationThr(uint32_t) {}
void zarvo_SetImageEnhance(uint32_t) {}
void zarvo_SetImageContrastEnhance(uint32_t, uint32_t, uint32_t) {}
void zarvo_SetDirtyParameter(uint32_t, uint32_t, uint32_t) {}
void zarvo_SetImprovedLevel(uint32_t) {}
void zarvo_SetImprovedFrrEn(uint32_t) {}
void zarvo_SetUpdateTemplateAreaThreshold(uint32_t) {}
void zarvo_SetUpdateTemplateThreshold(uint32_t) {}
void zarvo_SetOptimizeIdentifyLevel(uint32_t, uint32_t, uint32_t) {}
void zarvo_ResetTemplateBuff() {}
int zarvo_Enroll(uint16_t, uint8_t, uint8_t*) { return FP_RET_ERROR; }
int zarvo_ForceEnroll(uint16_t, uint8_t, uint8_t*) { return FP_RET_ERROR; }
void zarvo_CancelEnroll(uint16_t) {}
int zarvo_Identify(uint8_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_UpdateTemplate(uint8_t, uint32_t*) { return FP_RET_ERROR; }
void zarvo_GetLastImageInfo(uint8_t*, uint8_t*, uint8_t*) {}
void zarvo_ResetLastImageInfo() {}
int zarvo_SaveAlgTplData(uint16_t, uint32_t*, uint32_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_GetAlgTplData(uint16_t, uint32_t*, uint32_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_InitAlgTplData(uint16_t, uint8_t, uint32_t, const uint8_t*) { return FP_RET_ERROR; }
int zarvo_DelFinger(uint8_t) { return FP_RET_ERROR; }
int zarvo_FingerDetect() { return FP_RET_ERROR; }
uint8_t zarvo_GetFpImageByType(uint8_t, uint8_t*) { return 255; }
int zarvo_SendImageAndGetQualityArea(const uint8_t*, uint8_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_SendImageAndGetQualityAreaCond(const uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_Enroll_frr_far(const uint8_t*) { return FP_RET_ERROR; }
int zarvo_Identify_frr_far(const uint8_t*, int) { return FP_RET_ERROR; }
int zarvo_GetFpImageAndTpl(uint8_t, uint8_t*, uint32_t*, uint8_t*) { return FP_RET_ERROR; }
int zarvo_EnrollFrrFarByTpl(uint8_t, uint8_t, const uint8_t*, uint32_t) { return FP_RET_ERROR; }
int zarvo_IdentifyFrrFarByTpl(uint8_t*, uint8_t*, uint32_t, const uint8_t*) { return FP_RET_ERROR; }
int zarvo_SetTplValid(uint16_t) { return FP_RET_ERROR; }
int zarvo_ResetFrrFarEnroll() { return FP_RET_ERROR; }
const char* zarvo_GetAlgDiagnosisData(uint32_t* length) {
  if (length != nullptr) *length = 0;
  return nullptr;
}
void zarvo_ResetAlgDiagnosisData() {}

// The configuration setters of the matcher, the forwarders into the feature
// extractor and the quality calculator, the getters and resets of the last
// verification's results and the version texts.
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxNonFingerMlp.h"
#include "SxCore.h"
#include "SxImgProc.h"

// ===================== one-field setters =====================

void SxSetEnrollMaxTplCount(int n) { gSensorInfor.enrollMaxTplCount = n; }
// Limits template update and loading; enrollment has its own limit in the setter above. The value
// is stored unchecked.
void SxSetAlgMaxTplCount(int n) { gSensorInfor.alg_max_tpl_count = n; }

// Sets the size and the flag derived from it together, so writing width or height directly would
// leave smallSensor stale. The image must be square and of a listed side: 56 x 56 gives 1, 56 x 52
// gives 0.
void SxSetSensorColsRows(int cols, int rows) {
  gSensorInfor.width = cols;
  gSensorInfor.height = rows;
  const bool small = cols == rows && (cols == 56 || cols == 52 || cols == 50);
  gSensorInfor.smallSensor = small ? 1 : 0;
}

// The range test runs before the narrowing: 256 would shrink to mode 0, but here it falls back to
// 1. A negative argument converts to a huge unsigned value and ends as 1 too.
void SxSetAlgoMode(unsigned mode) { gSensorInfor.algoMode = static_cast<uint8_t>(mode > 4 ? 1 : mode); }
// Reduced to 0 or 1 before storing, since a plain cast to 8 bits would turn 256 into 0.
void SxSetForeignBodyAttackSwitch(int v) { gSensorInfor.foreignBodyAttackSwitch = v != 0 ? 1 : 0; }
void SxSetSpaEn(uint8_t v) { gSensorInfor.spaEn = v; }
void SxSetUpdateTemplateOutsideEn(uint8_t v) { gSensorInfor.updateTemplateOutsideEn = v; }
void SxSetUpdateTemplateThreshold(uint16_t t) { gSensorInfor.updateTemplateThreshold = t; }
void SxSetUpdateTemplateAreaThreshold(uint16_t t) { gSensorInfor.updateTemplateAreaThreshold = t; }
// One-way switch: it takes no argument, so it cannot turn the field off again.
void SxSetImprovedFrrEn() { gSensorInfor.improvedFrrEn = 1; }
void SxSetImprovedLevel(uint8_t v) { gSensorInfor.improvedLevel = v; }
void SxSetTemplateBuffEn(uint8_t v) { gSensorInfor.templateBuffEn = v; }
// Changes the parameter block alone; SxSetCoreBadPixBitRef passes its value to SxBadPixBitRefSet
// instead, so neither call replaces the other.
void SxSetBadPixBitRef(uint8_t v) { gSensorInfor.badPixBitRef = v; }
void SxSetMultiAreaMatchEn(uint8_t v) { gSensorInfor.multiAreaMatchEn = v; }
void SxSetBinImageEnhance(uint8_t v) { gSensorInfor.binImageEnhance = v; }
void SxSetNonFingerDetectVer(uint8_t v) { gSensorInfor.nonFingerDetectVer = v; }
void SxSetTrueFalseFingerDetect(uint8_t v) { gSensorInfor.trueFalseFingerDetect = v; }
void SxSetImageStretchEn(uint8_t v) { gSensorInfor.imageStretchEn = v; }
void SxSetClassifierOn(uint8_t v) { gSensorInfor.classifierOn = v; }
void SxSetNegativeTemplateBuffEn(uint8_t v) { gSensorInfor.negativeTemplateBuffEn = v; }
void SxSetMulTemplateCrossCheckEn(uint8_t v) { gSensorInfor.mulTemplateCrossCheckEn = v; }
void SxSetAdjustMatchEn(uint8_t v) { gSensorInfor.adjustMatchEn = v; }

// ===================== setters with more than one effect =====================

void SxSetKpNum(int n) {
  // The cap is held in two places, so both are given the same n here; writing maxFeatureNum
  // directly would bypass SxKpNumSet.
  SxKpNumSet(static_cast<uint32_t>(n));  // refuses a cap above 300 with its own record
  gSensorInfor.maxFeatureNum = static_cast<uint16_t>(n);
}

// Each argument is judged alone, and a rejected one silently keeps its old value: (0.05, 0) sets
// contrThr to 0.05 and leaves curvThr as it was.
void SxSetContrCurvThr(float contrThr, int curvThr) {
  // Single-precision bounds, both excluded; a NaN fails both tests.
  if (contrThr > 0.001f && contrThr < 0.2f) gAlgInfor.contrThr = contrThr;
  // Unlike the bounds above, both ends are accepted here: 11 and 29 pass, 10 and 30 do not.
  if (curvThr >= 11 && curvThr <= 29) gAlgInfor.curvThr = curvThr;
}

void SxSetNoneFingerLevel(int levelFlag, unsigned index) {
  static constexpr float kThresholds[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
  // The bound is tested before the table is read. Index 2 gives 0.3; 9 or more gives 0.5, the same
  // as index 4.
  const float threshold = index < 9 ? kThresholds[index] : 0.5f;
  SxNoneFingerLevelSet(static_cast<uint8_t>(levelFlag), threshold);
}

// ===================== forwarders =====================

void SxSetSensorType(uint32_t type) { SxSensorTypeSet(type); }
void SxSetValidBitRef(int v) { SxValidBitRefSet(v); }
void SxSetCoreBadPixBitRef(uint8_t v) { SxBadPixBitRefSet(v); }
void SxSetNonFingerIcType(uint16_t type) { SxQualitySensorTypeSet(type); }
void SxSetModuleType(uint16_t type) { SxQualityModuleTypeSet(type); }

// Rows come before columns here, while SxImageMedianNoise takes width first; the compiler will not
// notice a swap.
int SxImageSmoothByType(const uint8_t* src, int rows, int cols, int type, uint8_t* dst) {
  return SxSmoothByType_u8(src, rows, cols, type, dst);
}

int SxImageMedianNoise(const uint8_t* image, uint16_t width, uint16_t height) {
  return SxCalcMedianNoise(image, width, height);
}

// ===================== results of the last verification =====================

int SxGetVerifyScores() {
  // The choice is made when reading, not when verifying, so changing the mode or sensor type in
  // between changes which score is returned.
  if (gSensorInfor.algoMode == 4 && SxSensorTypeGet() == 10) return gVerifyAltScores;
  return gVerifyScores;
}
void SxResetVerifyScores() { gVerifyScores = 0; }

int SxGetVerifyHmatrix(ST_HMatrix* out) {
  // On a null pointer nothing is copied and the caller gets -1; 0 means the transform was written.
  if (out == nullptr) return -1;
  *out = gVerifyHmatrix;
  return 0;
}
void SxClearVerifyHmatrix() { gVerifyHmatrix = ST_HMatrix{}; }

int SxGetVerifyFingerId() { return gVerifyFingerId; }
void SxResetVerifyFingerId() { gVerifyFingerId = 0; }
int SxGetVerifyTemplateId() { return gVerifyTemplateId; }
// 255 stands for none because 0 is a valid sub-template index.
void SxResetVerifyTemplateId() { gVerifyTemplateId = 255; }
int SxGetUpdateTemplateId() { return gUpdateTemplateId; }
void SxResetUpdateTemplateId() { gUpdateTemplateId = 255; }

// Both pointers must be valid, as they are written without a null test.
void SxGetExtremumNum(int* maxNum, int* minNum) {
  *maxNum = gMaxNum;
  *minNum = gMinNum;
}
void SxResetExtremumNum() { gMaxNum = gMinNum = 0; }

void SxGetVerifyFarLevel(uint8_t* level, uint8_t* scoreThr) {
  // The level is reported unchanged while the table index is capped: a stored 30 returns level 30
  // with the threshold of level 28.
  const uint8_t l = gSensorInfor.algVerifyFarLevel;
  *level = l;
  *scoreThr = gVerifyFarLevelTable[l < SX_FAR_LEVELS ? l : SX_MAX_FAR_LEVEL];
}

uint8_t SxGetAlgFarLevel() { return gSensorInfor.algVerifyFarLevel; }

void SxGetAlgInfor(ST_AlgInfor* out) {
  if (out != nullptr) *out = gAlgInfor;
}

// ===================== versions =====================

namespace {
// N is deduced from the literal and counts its terminating zero, so the copy ends the string. No
// buffer size is passed: the caller must provide N bytes, 36 for the core version's 35 characters.
template <size_t N>
void copy_text(char* buffer, const char (&text)[N]) {
  if (buffer != nullptr) std::memcpy(buffer, text, N);
}
}  // namespace

void SxGetAlgoCoreVersion(char* buffer) { copy_text(buffer, "v1.1.8.89-r4535-qsee_32bit-20211201"); }
// The non-finger tables and the rule tables were trained here (tools/train:
// generated and real prints on the simulated chips, seed 31); the true/false
// net has no trained table.
void SxGetNoneFingerVersion(char* buffer) { copy_text(buffer, "v1.1.3.a-trained-gen+real-seed31"); }
void SxGetTrueFalseFingerVersion(char* buffer) { copy_text(buffer, "v1.1.2.4-r4535-qsee_32bit-20211201"); }
void SxGetClassifierVersion(char* buffer) { copy_text(buffer, "v1.1.1.5-trained-gen+real-seed31"); }

// The matching layer's state with its defaults, its creation and release,
// and the far-level window of the automatic match level.
#define SX_LOG_FILE "../src/SxAlg"
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxCore.h"
#include "SxLog.h"
#include "SxNetRunner.h"

// Initialised by position, so a field added or moved in the struct shifts every later default. The
// two far levels, 15 and 16, are only starting values: SxInitAlgorithm passes whatever is stored
// here through the setters, so a level set before creation is kept.
ST_SensorInfor gSensorInfor = {
    96, 96, 16, 48,      // width, height, enrollMaxTplCount, alg_max_tpl_count
    15, 1, 0, 0, 1, 16,  // algVerifyFarLevel, algoMode, improvedFrrEn, improvedLevel, updateTemplateOutsideEn, updateFarLevel
    0, 16,               // updateTemplateThreshold, updateTemplateAreaThreshold
    0, 1, 0, 0,          // templateBuffEn, spaEn, foreignBodyAttackSwitch, smallSensor
    160,                 // maxFeatureNum
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // badPixBitRef .. adjustMatchEn
};

ST_AlgInfor gAlgInfor = {3, 15, 1.6f, 0.02f};

// Indexed by far level. The values must never fall as the level rises, because
// SxFarLevelWindowHigh takes the first entry that is large enough.
const uint8_t gVerifyFarLevelTable[SX_FAR_LEVELS] = {
    0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
};
// Zero up to level 8, then the level minus 8, so level 16 gives 8 and level 28 gives 20.
const uint8_t gUpdateFarLevelTable[SX_FAR_LEVELS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
};

ST_AutoMatchLevelInfor gAutoMatchLevelInfor = {};

ST_TempUpdateInfor* gZarvoTempupdateInfor = nullptr;
// One owned block per finger, null until SxInitAlgorithm fills the array and null again after
// release.
ST_ZarvoEnrollTemplate* gEnrolledTemplate[SX_MAX_FINGERS] = {};
ST_MatchPriority* gZarvoMatchPriority = nullptr;
uint8_t gMatchPriorityInitFlag = 0;
ST_MatchPointBuf* gMatchPointBuf = nullptr;
ST_TemplateBuffInfor* gTemplateBuffInfor = nullptr;
ST_NegativeTemplateBufInfor* gZarvoNegativeTempalteBufInfor = nullptr;

uint8_t gImproveFeatureFlag = 0;

int32_t gVerifyScores = 0;
int32_t gVerifyAltScores = 0;
ST_HMatrix gVerifyHmatrix = {};
int32_t gVerifyFingerId = 255;
int32_t gVerifyTemplateId = 255;
int32_t gUpdateTemplateId = 255;
int32_t gMatchRet = -2;
int32_t gMaxNum = 0;
int32_t gMinNum = 0;

int32_t g_libState = 0;

namespace {

// No constructor runs: the block is used as raw zeroed memory, so T must be valid with all bytes
// zero.
template <class T>
T* alloc_block() {
  return static_cast<T*>(SxSafeAlloc(static_cast<int>(sizeof(T))));
}

// Takes the address of the pointer so that the owner's copy becomes null and a repeated release
// finds nothing to free twice. Feature blocks hanging off T are not followed; free them first.
template <class T>
void free_block(T** p) {
  SxSafeFree(*p);
  *p = nullptr;
}

// The template buffer's slot bookkeeping as at creation.
void reset_buffer_slots(ST_TemplateBuffInfor* b) {
  for (int i = 0; i < SX_TPL_BUFF_SLOTS; ++i) {
    b->slotIndex[i] = static_cast<uint8_t>(i);
    b->slotFingerId[i] = 255;
    b->slotUsed[i] = 0;
    b->slotFlag[i] = 0;
  }
}

bool net_b_sensor() {
  const uint16_t type = SxSensorTypeGet();
  return type == 9 || type == 10;
}

}  // namespace

// Frees the feature block only; the template itself lives inside a larger block.
void SxFreeTemplateFeatures(ST_ZarvoTemplate* t) {
  SxSafeFree(t->pTemplateFeature);
  t->pTemplateFeature = nullptr;
}

void SxFreeFingerFeatures(ST_ZarvoEnrollTemplate* f) {
  for (ST_ZarvoTemplate& t : f->subtemplates) SxFreeTemplateFeatures(&t);
}

// Finds the lowest level whose table value is at least 5 above that of the base. With the verify
// table, base 15 has value 8, so 13 is wanted and level 21 is returned.
uint8_t SxFarLevelWindowHigh(const uint8_t* table, uint8_t base) {
  // A base above the tables is read as the last level, so the search stays
  // inside them; bases whose value + 5 is never reached get the last level.
  const int b = base > SX_MAX_FAR_LEVEL ? SX_MAX_FAR_LEVEL : base;
  const int want = table[b] + 5;
  for (int h = b; h < SX_FAR_LEVELS; ++h) {
    if (table[h] >= want) return static_cast<uint8_t>(h);
  }
  return SX_MAX_FAR_LEVEL;
}

// Clamps first, then restarts the verify window at the new base: level 15 gives low 15 and high
// 21. A low bound moved earlier is lost.
void SxSetAlgFarLevel(uint8_t level) {
  if (level > SX_MAX_FAR_LEVEL) level = SX_MAX_FAR_LEVEL;
  gSensorInfor.algVerifyFarLevel = level;
  gAutoMatchLevelInfor.baseVerifyLevel = level;
  gAutoMatchLevelInfor.lowVerifyLevel = level;
  gAutoMatchLevelInfor.highVerifyLevel = SxFarLevelWindowHigh(gVerifyFarLevelTable, level);
  gAutoMatchLevelInfor.recallEn = 1;
}

// The update window has no low bound here, and recallEn is left as it is.
void SxSetUpdateTemplateFarLevel(uint8_t level) {
  if (level > SX_MAX_FAR_LEVEL) level = SX_MAX_FAR_LEVEL;
  gSensorInfor.updateFarLevel = level;
  gAutoMatchLevelInfor.baseUpdateLevel = level;
  gAutoMatchLevelInfor.highUpdateLevel = SxFarLevelWindowHigh(gUpdateFarLevelTable, level);
}

// Clears the bookkeeping only. The templates' feature blocks stay allocated until
// SxReleaseAlgorithm.
void SxResetNegativeTemplateBuf() {
  ST_NegativeTemplateBufInfor* n = gZarvoNegativeTempalteBufInfor;
  if (n == nullptr) return;
  std::memset(n->valid, 0, sizeof n->valid);
  std::memset(n->hit, 0, sizeof n->hit);
  n->position = 0;
}

// Feature blocks go before the block that holds their pointers, which would otherwise be lost.
// Each holder is checked for null, so this also cleans up after a creation that stopped halfway.
int SxReleaseAlgorithm() {
  // The arguments are read at release time, so they follow the sensor type and detector settings
  // current now.
  free_models(gSensorInfor.trueFalseFingerDetect, gSensorInfor.nonFingerDetectVer, net_b_sensor() ? 1 : 0);

  if (ST_TemplateBuffInfor* b = gTemplateBuffInfor; b != nullptr) {
    for (ST_ZarvoTemplate& t : b->bufTemplates) SxFreeTemplateFeatures(&t);
    // The sample verification left here holds its own copy too.
    SxFreeTemplateFeatures(&b->currentTemplate);
    reset_buffer_slots(b);
    free_block(&gTemplateBuffInfor);
  }
  if (ST_NegativeTemplateBufInfor* n = gZarvoNegativeTempalteBufInfor; n != nullptr) {
    for (ST_ZarvoTemplate& t : n->zarvoTemplateBuffArray) SxFreeTemplateFeatures(&t);
    std::memset(n->valid, 0, sizeof n->valid);
    std::memset(n->hit, 0, sizeof n->hit);
    free_block(&gZarvoNegativeTempalteBufInfor);
  }
  if (gZarvoTempupdateInfor != nullptr) {
    SxFreeTemplateFeatures(&gZarvoTempupdateInfor->updateVerifyTemplate);
    free_block(&gZarvoTempupdateInfor);
  }
  // The reference lets free_block null the array entry itself, not a copy.
  for (ST_ZarvoEnrollTemplate*& f : gEnrolledTemplate) {
    if (f == nullptr) continue;
    SxFreeFingerFeatures(f);
    free_block(&f);
  }
  free_block(&gZarvoMatchPriority);
  free_block(&gMatchPointBuf);
  return 0;
}

// Releases first, so a second call does not leak, but it also drops the enrolled templates held in
// memory. Returns 0, or -1 when a block cannot be allocated, with none of the blocks left behind.
int SxInitAlgorithm() {
  SxReleaseAlgorithm();

  ST_AutoMatchLevelInfor& w = gAutoMatchLevelInfor;
  w.failThreshold = 6;
  w.successThreshold = 6;
  w.continueFailMatchNum = 0;
  w.continueSucessMatchNum = 0;
  w.continueSucessUpdateNum = 0;
  SxSetAlgFarLevel(gSensorInfor.algVerifyFarLevel);
  SxSetUpdateTemplateFarLevel(gSensorInfor.updateFarLevel);

  gZarvoTempupdateInfor = alloc_block<ST_TempUpdateInfor>();
  // Nothing to undo: this is the first block after the release above.
  if (gZarvoTempupdateInfor == nullptr) {
    SX_LOGE("SxInitAlgorithm...create gUpdateScores FAIL!");
    return -1;
  }
  for (int i = 0; i < SX_MAX_FINGERS; ++i) {
    gEnrolledTemplate[i] = alloc_block<ST_ZarvoEnrollTemplate>();
    if (gEnrolledTemplate[i] == nullptr) {
      SX_LOGE("SxInitAlgorithm...create gEnrolledTemplate[%d] FAIL!", i);
      SxReleaseAlgorithm();
      return -1;
    }
  }
  gZarvoMatchPriority = alloc_block<ST_MatchPriority>();
  if (gZarvoMatchPriority == nullptr) {
    SX_LOGE("SxInitAlgorithm...create gZarvoMatchPriority FAIL!");
    SxReleaseAlgorithm();
    return -1;
  }
  // Every ring entry empty (-1); the positions stay 0.
  std::memset(gZarvoMatchPriority->fingerRing, 0xFF, sizeof gZarvoMatchPriority->fingerRing);
  std::memset(gZarvoMatchPriority->subRing, 0xFF, sizeof gZarvoMatchPriority->subRing);

  gMatchPointBuf = alloc_block<ST_MatchPointBuf>();
  // Each allocation is tried only if the one before succeeded. Release left the last pointer null,
  // so the single check below catches a failure of any of the three.
  gTemplateBuffInfor = gMatchPointBuf != nullptr ? alloc_block<ST_TemplateBuffInfor>() : nullptr;
  if (gTemplateBuffInfor != nullptr) {
    reset_buffer_slots(gTemplateBuffInfor);
    gTemplateBuffInfor->bufCount = 0;
    gZarvoNegativeTempalteBufInfor = alloc_block<ST_NegativeTemplateBufInfor>();
  }
  if (gZarvoNegativeTempalteBufInfor == nullptr) {
    SxReleaseAlgorithm();
    return -1;
  }
  // Every template pointer is null and the negative buffer's bookkeeping 0
  // from the zero fill.
  return 0;
}

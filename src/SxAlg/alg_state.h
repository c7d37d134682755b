// The template-matching layer's global state, for the matcher's own modules
// (and their tests): the parameter block, the feature-extraction parameters,
// the far-level tables and the automatic match-level window, the heap state
// that SxInitAlgorithm creates and the result words. SxAlg/state.cpp defines
// all of it with its load-time defaults.
#pragma once
#include <cstdint>

#include "SxAlg.h"
#include "SxContourProc.h"  // ST_Point2f

// The matching layer's parameter block (44 bytes on every target).
struct ST_SensorInfor {
  int32_t width;                    // image columns (96)
  int32_t height;                   // image rows (96)
  int32_t enrollMaxTplCount;        // sub-templates per finger allowed by enrollment (16)
  int32_t alg_max_tpl_count;        // sub-templates per finger allowed by update and load (48)
  uint8_t algVerifyFarLevel;        // verify far level (15)
  uint8_t algoMode;                 // algorithm mode 0..4 (1)
  uint8_t improvedFrrEn;            // (0)
  uint8_t improvedLevel;            // (0)
  uint8_t updateTemplateOutsideEn;  // (1)
  uint8_t updateFarLevel;           // update far level (16)
  uint16_t updateTemplateThreshold;      // (0)
  uint16_t updateTemplateAreaThreshold;  // (16)
  uint8_t templateBuffEn;           // template buffer switch (0)
  uint8_t spaEn;                    // spatial filter before extraction (1)
  uint8_t foreignBodyAttackSwitch;  // (0)
  uint8_t smallSensor;              // 1 for 56 x 56, 52 x 52 and 50 x 50 images (0)
  uint16_t maxFeatureNum;           // maxima + minima per template (160)
  uint8_t badPixBitRef;             // bad-pixel mode (0)
  uint8_t multiAreaMatchEn;         // (0)
  uint8_t binImageEnhance;          // binary image through the enhancement chain (0)
  uint8_t nonFingerDetectVer;       // (0)
  uint8_t trueFalseFingerDetect;    // (0)
  uint8_t imageStretchEn;           // (0)
  uint8_t classifierOn;             // rule classifier of two-template matching (0)
  uint8_t negativeTemplateBuffEn;   // (0)
  uint8_t mulTemplateCrossCheckEn;  // sub-template cross-check of verification (0)
  uint8_t adjustMatchEn;            // automatic match level (1)
};
static_assert(sizeof(ST_SensorInfor) == 44, "the parameter block is 44 bytes");

// The window and counters of the automatic match level.
struct ST_AutoMatchLevelInfor {
  uint8_t failThreshold;
  uint8_t successThreshold;
  uint8_t continueFailMatchNum;
  uint8_t continueSucessMatchNum;
  uint8_t continueSucessUpdateNum;
  uint8_t lowVerifyLevel;
  uint8_t highVerifyLevel;
  uint8_t baseVerifyLevel;
  uint8_t baseUpdateLevel;
  uint8_t highUpdateLevel;
  uint8_t recallEn;
};

extern ST_SensorInfor gSensorInfor;
extern ST_AutoMatchLevelInfor gAutoMatchLevelInfor;

// Result words: the last identify result (-2 at start) and the feature
// counts (maxima, minima) of the last template extraction.
extern int32_t gMatchRet;
extern int32_t gMaxNum;
extern int32_t gMinNum;

// ---- feature-extraction parameters ----

// What template extraction hands the feature extractor (16 bytes).
struct ST_AlgInfor {
  int32_t intvls;   // intervals per octave (3)
  int32_t curvThr;  // edge threshold (15)
  float sigma;      // (1.6)
  float contrThr;   // (0.02)
};
static_assert(sizeof(ST_AlgInfor) == 16, "four 32-bit fields");
extern ST_AlgInfor gAlgInfor;
// Copies gAlgInfor into *out; nullptr is ignored.
void SxGetAlgInfor(ST_AlgInfor* out);

// ---- far levels ----

// Far levels 0..28; a level's score threshold is its table entry. The
// tables are never written.
inline constexpr int SX_FAR_LEVELS = 29;
inline constexpr uint8_t SX_MAX_FAR_LEVEL = SX_FAR_LEVELS - 1;
extern const uint8_t gVerifyFarLevelTable[SX_FAR_LEVELS];
extern const uint8_t gUpdateFarLevelTable[SX_FAR_LEVELS];

// ---- heap state (nullptr until SxInitAlgorithm) ----

// The update candidate that verification leaves for the template update.
struct ST_TempUpdateInfor {
  ST_ZarvoTemplate updateVerifyTemplate;  // owns its feature array
  int16_t fingerId;                       // 255 = none
  int16_t subTemplateIndex;
  uint16_t valid;                         // 1 = set
  uint16_t candidateFlag;
  uint16_t sampleArea;                    // image area stored by template extraction
  uint16_t spare[3];
};
extern ST_TempUpdateInfor* gZarvoTempupdateInfor;

// Search order of verification: rings of recent matches. Ring entries
// outside 0..4 (fingers) or 0..95 (sub-templates) are empty.
inline constexpr int SX_FINGER_RING = 50;
inline constexpr int SX_SUB_RING = 20;
struct ST_MatchPriority {
  int32_t fingerRing[SX_FINGER_RING];
  int32_t subRing[SX_MAX_FINGERS][SX_SUB_RING];
  int32_t subPos[SX_MAX_FINGERS];
  int32_t fingerPos;
};
extern ST_MatchPriority* gZarvoMatchPriority;
// 1 once verification has set the rings up (0 at load).
extern uint8_t gMatchPriorityInitFlag;

// Matched point sets: the current set of the last two-template match and
// the sets verification saves within one call.
inline constexpr int SX_MATCH_SET_POINTS = 15;
inline constexpr int SX_MATCH_SAVED_SETS = 20;
struct ST_MatchPointSet {
  int32_t fingerId;
  int32_t pointNum;                            // 1..14
  ST_Point2f mappedPts[SX_MATCH_SET_POINTS];   // template points in the sample frame
  ST_Point2f samplePts[SX_MATCH_SET_POINTS];
  int32_t merged;
  float ratio;
};
struct ST_MatchPointBuf {
  int32_t curPointNum;                         // 0 = no current set
  ST_Point2f curMappedPts[SX_MATCH_SET_POINTS];
  ST_Point2f curSamplePts[SX_MATCH_SET_POINTS];
  float curRatio;
  uint8_t savedSetNum;                         // 0..20
  int32_t savedPointTotal;
  ST_MatchPointSet savedSets[SX_MATCH_SAVED_SETS];
};
extern ST_MatchPointBuf* gMatchPointBuf;

// The template buffer of the refresh and the enhanced update. Every
// template in it, currentTemplate included, owns its feature array.
inline constexpr int SX_TPL_BUFF_SLOTS = 16;
struct ST_TemplateBuffInfor {
  ST_ZarvoTemplate bufTemplates[SX_TPL_BUFF_SLOTS];
  uint8_t slotUsed[SX_TPL_BUFF_SLOTS];       // 0
  uint8_t slotFingerId[SX_TPL_BUFF_SLOTS];   // 255
  uint8_t slotIndex[SX_TPL_BUFF_SLOTS];      // 0..15
  uint8_t slotFlag[SX_TPL_BUFF_SLOTS];       // 0
  uint8_t bufCount;
  uint8_t refreshFlag;
  uint8_t addFlag;
  uint8_t lastFingerId;
  ST_ZarvoTemplate currentTemplate;
};
extern ST_TemplateBuffInfor* gTemplateBuffInfor;

// The negative template buffer: recent well-conditioned unmatched samples.
inline constexpr int SX_NEGATIVE_SLOTS = 64;
struct ST_NegativeTemplateBufInfor {
  ST_ZarvoTemplate zarvoTemplateBuffArray[SX_NEGATIVE_SLOTS];
  uint8_t valid[SX_NEGATIVE_SLOTS];
  uint8_t hit[SX_NEGATIVE_SLOTS];
  uint8_t position;
};
extern ST_NegativeTemplateBufInfor* gZarvoNegativeTempalteBufInfor;

// ---- switches and result words ----

// While non-zero, template extraction skips the profile normalisation of
// algorithm mode 4 (0 at load; written only by SxSetImproveFeatureFlag).
extern uint8_t gImproveFeatureFlag;

// Score of the last verification and its alternative (0), its transform
// (zero), finger and sub-template (255 = none) and the sub-template of the
// last update (255).
extern int32_t gVerifyScores;
extern int32_t gVerifyAltScores;
extern ST_HMatrix gVerifyHmatrix;
extern int32_t gVerifyFingerId;
extern int32_t gVerifyTemplateId;
extern int32_t gUpdateTemplateId;

// Frees t's feature array and clears the pointer.
void SxFreeTemplateFeatures(ST_ZarvoTemplate* t);
// The same for all 96 sub-templates of a finger.
void SxFreeFingerFeatures(ST_ZarvoEnrollTemplate* f);

// The automatic match-level window of a far level: the first level from
// base up whose table value is at least the base's value + 5, or 28 when
// none is (bases above 28 count as 28).
uint8_t SxFarLevelWindowHigh(const uint8_t* table, uint8_t base);

// The template-matching layer's global state that its other routines read:
// the parameter block, the automatic match level window and the result
// words. The algorithm state and lifecycle module (SxInitAlgorithm /
// SxReleaseAlgorithm) owns all of it: its definitions and defaults, its
// creation and release. Until that module is in the library,
// alg_state_pending.cpp holds stand-in definitions.
#pragma once
#include <cstdint>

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

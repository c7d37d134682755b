// The algorithm interface's configuration record. The resource create
// allocates it and writes its defaults, the configuration setters change
// it, the flows read it; the application never sees it.
#pragma once
#include <cstddef>
#include <cstdint>

// Fields in order, natural alignment: 116 bytes on every target (no
// pointers). Library memory only, never serialised. Defaults in brackets.
struct ST_ZarvoConfigInfo {
  uint32_t cols;                    // image columns (80)
  uint32_t rows;                    // image rows (64)
  uint8_t ModuleType;               // (0) no setter writes it
  uint8_t AlgoMode;                 // (0)
  uint8_t EnrollMaxTpl;             // (12)
  uint8_t FpAlgMaxTpl;              // (48)
  uint8_t ImageQualityScore;        // enroll quality threshold (30)
  uint8_t ImageVerifyQualityScore;  // identify quality threshold (30)
  int32_t EnrollmentTipsEn;         // (1)
  // The four EnrollmentTipsParameter values (40, 80, 0, 10).
  int32_t EnrollmentTipsMinArea;
  uint32_t EnrollmentTipsMaxArea;
  uint8_t EnrollmentTipsMode;
  uint8_t EnrollmentTipsDeltaAngle;
  uint8_t EnrollmentDuplicateCheckEn;    // (0)
  uint8_t VerifyQuicklyEn;               // (0)
  uint8_t SpaEn;                         // (1)
  uint8_t FilterEnhanceEn;               // (0)
  uint8_t image_repeat_mode;             // (1)
  uint8_t ImageRescanCnt;                // (2)
  uint8_t NormalImageRescanCnt;          // (5)
  uint8_t RescanOverlapAreaThreshold;    // (80)
  uint16_t ImageValidAreaPercent;        // enroll area threshold (90)
  float ImageValidAreaScale;             // (0.9)
  uint16_t ImagePhyAreaThr;              // (80)
  uint16_t ImageVerifyValidAreaPercent;  // identify area threshold (30)
  float ImageVerifyValidAreaScale;       // (0.3)
  uint16_t NormalImageAreaThr;           // (80)
  uint16_t ImageVerifyPhyAreaThr;        // (50)
  uint16_t ImageValidCondScale;          // enroll condition threshold (20)
  uint16_t ImageVerifyValidCondScale;    // identify condition threshold (30)
  uint16_t ImageWetCondThr;              // (50)
  int32_t ImageWetPrcentThr;             // (2)
  uint8_t DirtyParameter[3];             // (75, 50, 40)
  uint8_t McuInterrupMode;               // (0)
  uint8_t ImageBit;                      // (0)
  uint8_t EnrollNonFingerDetect;         // (0)
  uint8_t IdentifyNonFingerDetect;       // (0)
  uint8_t NonFingerDetectVer;            // (0)
  uint8_t NoneFingerLevel[2];            // (0, 2)
  uint8_t TrueFalseFingerDetect;         // (0)
  uint8_t ConfigReserved1;               // (1) no setter writes it
  uint8_t ImageSaveEn;                   // (0)
  uint8_t SlideEnrollEn;                 // (0)
  uint8_t SlideOption;                   // (0)
  uint8_t OneSlideEnrollMaxTpls;         // (12)
  uint8_t SlideEnrollArealapThreshold;   // (60)
  uint8_t SlideEnrollSpeedThreshold;     // (60)
  uint8_t SlideVerifySpeedThreshold;     // (60)
  float CoverAreaScale;                  // (0.7)
  uint8_t IgnoreSlideSpeedEn;            // (0)
  uint8_t SmallAreaImageUpdateEn;        // (1)
  uint8_t AlgFarLevel;                   // (14)
  uint8_t UpdateTemplateFarLevel;        // (15)
  uint8_t ImageNoiseFilter;              // (0)
  uint8_t ImageEnhance;                  // (0)
  uint8_t ImageContrastEnhance[3];       // (0, 0, 0)
  uint8_t ConfigReserved2;               // (0)
  uint8_t ForceIdentifyEnable;           // (1)
  uint8_t BadPixBitRef;                  // (0)
  uint8_t ForeignBodyAttackSwitch;       // (1)
  uint8_t MultiAreaMatchEn;              // (0)
  uint8_t TemplateBuffEn;                // (0)
  uint8_t UpdateTemplateOutsideEn;       // (1)
  uint8_t ImageStretchEn;                // (0)
  uint8_t BinImageEnhance;               // (0)
  uint8_t ClassifierOn;                  // (0)
  uint8_t ImproveFeatureEn;              // (0)
  uint8_t NegativeTemplateBuffEn;        // (0)
  uint8_t MulTemplateCrossCheckEn;       // (0)
  uint8_t AbnormalImgDetectMode;         // (0)
  uint8_t AdjustMatchEn;                 // (1)
};
static_assert(sizeof(ST_ZarvoConfigInfo) == 116, "the configuration record is 116 bytes");
static_assert(offsetof(ST_ZarvoConfigInfo, EnrollmentTipsEn) == 16 &&
                  offsetof(ST_ZarvoConfigInfo, ImageWetPrcentThr) == 64 &&
                  offsetof(ST_ZarvoConfigInfo, CoverAreaScale) == 88 &&
                  offsetof(ST_ZarvoConfigInfo, AdjustMatchEn) == 115,
              "the configuration record keeps its field order");

// The record in force: an SxAlloc block owned by the library's resources,
// nullptr until zarvo_SensorResourceCreate and after its destroy.
extern ST_ZarvoConfigInfo* g_zarvoConfigInfo;

// Zero-fills *info and writes every default above. A null info is ignored.
void zarvo_WriteConfigInfoDefaults(ST_ZarvoConfigInfo* info);

// The configuration record and its defaults.
#include "FpSensorLib/config_info.h"

#include <cstring>

// Holds the pointer to the record in force and fills a record with its starting values. The writer
// works on whatever record it is given and does not touch the global pointer, so publishing the
// record is a separate step.
ST_ZarvoConfigInfo* g_zarvoConfigInfo = nullptr;

void zarvo_WriteConfigInfoDefaults(ST_ZarvoConfigInfo* info) {
  if (info == nullptr) return;
  // Clearing first supplies each default of 0 that is not written below. SlideEnrollEn stays 0,
  // for example, which makes zarvo_Enroll take the one-touch flow.
  std::memset(info, 0, sizeof *info);
  // 80 x 64 gives 5120 bytes an image, within the 9216 bytes of an enrolled-image store slot.
  info->cols = 80;
  info->rows = 64;
  info->EnrollMaxTpl = 12;
  info->FpAlgMaxTpl = 48;
  info->ImageQualityScore = 30;
  info->ImageVerifyQualityScore = 30;
  info->EnrollmentTipsEn = 1;
  info->EnrollmentTipsMinArea = 40;
  info->EnrollmentTipsMaxArea = 80;
  info->EnrollmentTipsMode = 0;
  info->EnrollmentTipsDeltaAngle = 10;
  info->SpaEn = 1;
  info->image_repeat_mode = 1;
  info->ImageRescanCnt = 2;
  info->NormalImageRescanCnt = 5;
  info->RescanOverlapAreaThreshold = 80;
  info->ImageValidAreaPercent = 90;
  info->ImageValidAreaScale = 0.9f;
  info->ImagePhyAreaThr = 80;
  info->ImageVerifyValidAreaPercent = 30;
  info->ImageVerifyValidAreaScale = 0.3f;
  info->NormalImageAreaThr = 80;
  info->ImageVerifyPhyAreaThr = 50;
  info->ImageValidCondScale = 20;
  info->ImageVerifyValidCondScale = 30;
  info->ImageWetCondThr = 50;
  info->ImageWetPrcentThr = 2;
  info->DirtyParameter[0] = 75;
  info->DirtyParameter[1] = 50;
  info->DirtyParameter[2] = 40;
  // Element 0 keeps the 0 of the memset.
  info->NoneFingerLevel[1] = 2;
  info->ConfigReserved1 = 1;
  info->OneSlideEnrollMaxTpls = 12;
  info->SlideEnrollArealapThreshold = 60;
  info->SlideEnrollSpeedThreshold = 60;
  info->SlideVerifySpeedThreshold = 60;
  info->CoverAreaScale = 0.7f;
  info->SmallAreaImageUpdateEn = 1;
  info->AlgFarLevel = 14;
  info->UpdateTemplateFarLevel = 15;
  info->ForceIdentifyEnable = 1;
  info->ForeignBodyAttackSwitch = 1;
  info->UpdateTemplateOutsideEn = 1;
  info->AdjustMatchEn = 1;
}

// The configuration listing, written as the interface calls that would
// rebuild it, and the version texts of the library's parts.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"

namespace {

// Turns the current settings into log text that reads as a sequence of setup calls, and hands out
// version strings. zarvo_ShowSensorConfig drives it: it passes the configuration record to
// list_calls, adds the neon line, then runs the version table through one scratch buffer. The
// calls in the listing are only text, and nothing here changes a setting. Besides the record, the
// listing reads the sensor-access instance and a few of the library's shared state words. The
// public version getters work without the record.
constexpr char kApiVersion[] = "v1.5.64-r4536-qsee_32bit-20211201";
// Ties the text to its byte count, because zarvo_GetAlgoApiVersion copies the whole array and
// callers size their buffers for it. An edit that changes the length stops the build here.
static_assert(sizeof kApiVersion == 34, "33 characters and the zero");
// The getters receive no buffer size, so this must stay above the longest text plus its zero; the
// API version, for one, takes 34 bytes.
constexpr int kVersionBuf = 64;

// The version lines of the listing, names padded to one column.
struct version_line {
  const char* name;
  void (*get)(char*);
};
// Calls the Sx getters directly instead of the null-checking wrappers below, which is enough
// because the loop always passes a real buffer. A new row needs a getter that fits kVersionBuf and
// a name padded like the others, since the format adds no space before the equals sign.
constexpr version_line kVersionLines[] = {
    {"algo_core_version                 ", SxGetAlgoCoreVersion},
    {"algo_api_version                  ", zarvo_GetAlgoApiVersion},
    {"none_finger_version               ", SxGetNoneFingerVersion},
    {"true_false_finger_version         ", SxGetTrueFalseFingerVersion},
    {"classifier_version                ", SxGetClassifierVersion},
};

// Prints the calls in an order that can be replayed. Resource creation comes first because the
// setters need the resources and because it resets state such as the optimise-identify values.
// zarvo_InitFpAlg comes after the setters because it sizes buffers from them. Lines with a literal
// argument are fixed text and do not follow the current state. A new setting needs its line before
// the zarvo_InitFpAlg line.
void list_calls(const ST_ZarvoConfigInfo& c) {
  const ST_ZarvoSpi* spi = zarvo_get_spi_instance();
  // The chip information lives in the sensor access, not in the record, so the listing shows 0
  // while no instance exists.
  const int icinfo = spi != nullptr ? spi->icinfo : 0;
  SX_LOGI("............Sensor And Algo Config............");
  SX_LOGI("// 1. sensor config.");
  SX_LOGI("zarvo_SensorResourceCreate();");
  SX_LOGI("zarvo_SetFpSensorColsRows(%d, %d);", static_cast<int>(c.cols), static_cast<int>(c.rows));
  SX_LOGI("zarvo_IcInfoSwitch(%d);", icinfo);
  SX_LOGI("zarvo_SetImageBit(%d);", c.ImageBit);
  SX_LOGI("zarvo_SetModuleType(%d);", c.ModuleType);
  SX_LOGI("zarvo_SetNoneFingerLevel(%d, %d);", c.NoneFingerLevel[0], c.NoneFingerLevel[1]);
  SX_LOGI("zarvo_SetAlgoMode(%d);", c.AlgoMode);
  SX_LOGI("zarvo_SetNonFingerDetectVer(%d);", c.NonFingerDetectVer);
  SX_LOGI("zarvo_SetTrueFalseFingerDetect(%d);", c.TrueFalseFingerDetect);
  SX_LOGI("zarvo_SetForeignBodyAttackSwitch(%d);", c.ForeignBodyAttackSwitch);
  SX_LOGI("zarvo_SpaEn(%d);", c.SpaEn);
  SX_LOGI("zarvo_SetBadPixBitRef(%d);", c.BadPixBitRef);
  SX_LOGI("zarvo_SetValidBitRef(0);");
  SX_LOGI("zarvo_SetAdjustMatchEn(%d);", c.AdjustMatchEn);
  SX_LOGI("// 2. enroll config.");
  SX_LOGI("zarvo_SetSlideEnrollEn(%d);", c.SlideEnrollEn);
  SX_LOGI("zarvo_EnrollNonFingerDetect(%d);", c.EnrollNonFingerDetect);
  SX_LOGI("zarvo_EnrollmentDuplicateCheckEn(%d);", c.EnrollmentDuplicateCheckEn);
  SX_LOGI("zarvo_SetFpAlgMaxTpl(%d);", c.FpAlgMaxTpl);
  SX_LOGI("zarvo_SetEnrollMaxTpl(%d);", c.EnrollMaxTpl);
  // Two decimals are printed, so a scale of 0.256 is listed as 0.26 and a replay would set the
  // rounded value.
  SX_LOGI("zarvo_SetImageValidAreaScale(%.2f);", static_cast<double>(c.ImageValidAreaScale));
  SX_LOGI("zarvo_SetImageQualityScore(%d);", c.ImageQualityScore);
  SX_LOGI("zarvo_SetImageValidCondScale(%d);", c.ImageValidCondScale);
  SX_LOGI("zarvo_SetEnrollmentTipsEn(%d);", static_cast<int>(c.EnrollmentTipsEn));
  SX_LOGI("zarvo_SetEnrollmentTipsParameter(%d, %d, %d, %d);", static_cast<int>(c.EnrollmentTipsMinArea), static_cast<int>(c.EnrollmentTipsMaxArea), c.EnrollmentTipsMode, c.EnrollmentTipsDeltaAngle);
  SX_LOGI("// 3 identify config.");
  SX_LOGI("zarvo_IdentifyNonFingerDetect(%d);", c.IdentifyNonFingerDetect);
  SX_LOGI("zarvo_SetAlgFarLevel(%d);", c.AlgFarLevel);
  SX_LOGI("zarvo_SetImageVerifyValidAreaScale(%.2f);", static_cast<double>(c.ImageVerifyValidAreaScale));
  SX_LOGI("zarvo_SetImageVerifyQualityScore(%d);", c.ImageVerifyQualityScore);
  SX_LOGI("zarvo_SetImageVerifyValidCondScale(%d);", c.ImageVerifyValidCondScale);
  SX_LOGI("zarvo_SetImageRescanCnt(%d);", c.ImageRescanCnt);
  SX_LOGI("zarvo_SetNormalImageRescanCnt(%d);", c.NormalImageRescanCnt);
  SX_LOGI("zarvo_SetRescanOverlapAreaThreshold(%d);", c.RescanOverlapAreaThreshold);
  SX_LOGI("zarvo_SetForceIdentifyEnable(%d);", c.ForceIdentifyEnable);
  SX_LOGI("zarvo_SetMultiAreaMatchEn(%d);", c.MultiAreaMatchEn);
  SX_LOGI("zarvo_SetMulTemplateCrossCheckEn(%d);", c.MulTemplateCrossCheckEn);
  SX_LOGI("zarvo_SetTemplateBuffEn(%d);", c.TemplateBuffEn);
  SX_LOGI("zarvo_SetNegativeTemplateBuffEn(%d);", c.NegativeTemplateBuffEn);
  SX_LOGI("zarvo_SetClassifierOn(%d);", c.ClassifierOn);
  SX_LOGI("zarvo_SetAbnormalImgDetectMode(%d);", c.AbnormalImgDetectMode);
  SX_LOGI("// 4. update config.");
  SX_LOGI("zarvo_SetUpdateTemplateFarLevel(%d);", c.UpdateTemplateFarLevel);
  SX_LOGI("zarvo_UpdateTemplateOutsideEn(%d);", c.UpdateTemplateOutsideEn);
  SX_LOGI("zarvo_SetSmallAreaImageUpdateEn(%d);", c.SmallAreaImageUpdateEn);
  SX_LOGI("// 5. image pre-process config.");
  SX_LOGI("zarvo_SetBinImageEnhance(%d);", c.BinImageEnhance);
  SX_LOGI("zarvo_SetImageContrastEnhance(%d, %d, %d);", c.ImageContrastEnhance[0], c.ImageContrastEnhance[1], c.ImageContrastEnhance[2]);
  SX_LOGI("zarvo_SetImageEnhance(%d);", c.ImageEnhance);
  SX_LOGI("zarvo_SetImageStretchEn(%d);", c.ImageStretchEn);
  SX_LOGI("zarvo_SetImageWetCondThr(%d);", c.ImageWetCondThr);
  SX_LOGI("zarvo_SetImproveFeatureEn(%d);", c.ImproveFeatureEn);
  SX_LOGI("// 6. other config.");
  SX_LOGI("zarvo_DebugInfoSwitch(1);");
  SX_LOGI("zarvo_PrintFuncTime(0);");
  SX_LOGI("zarvo_SetImageSaveEn(%d);", c.ImageSaveEn);
  SX_LOGI("zarvo_SetMcuInterrupMode(%d);", c.McuInterrupMode);
  SX_LOGI("zarvo_SetMcuStateCheckMode(1);");
  SX_LOGI("zarvo_SetTransferBytesMax(7752);");
  // Kept outside the record and raised by zarvo_InitFpAlg, so the line depends on when the listing
  // runs. With a count of 0 and ImageRescanCnt 3, it shows 0 before that call and 3 after it.
  SX_LOGI("zarvo_SetSlideEnrollGetImageCnt(%d);", g_slideEnrollGetImageCnt);
  // The product is part of the text and is not evaluated here.
  SX_LOGI("zarvo_InitStandardDeviationThr(15 * 15);");
  SX_LOGI("zarvo_SetOneSlideEnrollMaxTpls(%d);", c.OneSlideEnrollMaxTpls);
  SX_LOGI("zarvo_SetSlideEnrollArealapThreshold(%d);", c.SlideEnrollArealapThreshold);
  SX_LOGI("zarvo_SetSlideEnrollSpeedThreshold(%d);", c.SlideEnrollSpeedThreshold);
  SX_LOGI("zarvo_SetSlideVerifySpeedThreshold(%d);", c.SlideVerifySpeedThreshold);
  SX_LOGI("// 7. invalid config.");
  SX_LOGI("zarvo_SetImageNoiseFilter(%d);", c.ImageNoiseFilter);
  SX_LOGI("zarvo_FilterEnhanceEn(%d);", c.FilterEnhanceEn);
  // These three also live outside the record. Right after a resource create the line reads 0, 5,
  // 70.
  SX_LOGI("zarvo_SetOptimizeIdentifyLevel(%d, %d, %d);", g_optimizeIdentifyLevel, g_optimizeScoreThr, g_optimizeQualityThr);
  SX_LOGI("zarvo_SetDirtyParameter(1, 20, 20);");
  SX_LOGI("zarvo_VerifyQuicklyEn(1);");
  SX_LOGI("zarvo_SetImprovedLevel(15);");
  SX_LOGI("zarvo_SetImprovedFrrEn(1);");
  SX_LOGI("zarvo_SetUpdateTemplateAreaThreshold(15);");
  SX_LOGI("zarvo_SetUpdateTemplateThreshold(60);");
  SX_LOGI("// 8. glob config and ai config.");
  SX_LOGI("zarvo_InitFpAlg();");
  SX_LOGI("// 9. print config.");
  SX_LOGI("zarvo_ShowSensorConfig();");
  SX_LOGI("............end............");
}

}  // namespace

void zarvo_ShowNeonConfig() { SX_LOGI("neon config                       = NEON ON"); }

void zarvo_GetAlgoCoreVersion(char* text) {
  if (text != nullptr) SxGetAlgoCoreVersion(text);
}

void zarvo_GetAlgoApiVersion(char* text) {
  // Copies 34 bytes including the zero, so the caller's buffer must hold at least that many; a
  // null pointer leaves everything untouched.
  if (text != nullptr) std::memcpy(text, kApiVersion, sizeof kApiVersion);
}

void zarvo_GetNoneFingerVersion(char* text) {
  if (text != nullptr) SxGetNoneFingerVersion(text);
}

void zarvo_GetTrueFalseFingerVersion(char* text) {
  if (text != nullptr) SxGetTrueFalseFingerVersion(text);
}

void zarvo_GetClassifierVersion(char* text) {
  if (text != nullptr) SxGetClassifierVersion(text);
}

// The record is read in place without a copy, so it must stay alive until the listing has been
// written.
void zarvo_ShowSensorConfig() {
  // Without the configuration record there is nothing to list.
  if (g_zarvoConfigInfo == nullptr) return;
  list_calls(*g_zarvoConfigInfo);
  zarvo_ShowNeonConfig();
  auto* buf = static_cast<char*>(SxAlloc(kVersionBuf));
  // By now the settings and the neon line are already in the log, so a failed allocation costs
  // only the version lines.
  if (buf == nullptr) return;
  for (const version_line& v : kVersionLines) {
    // Cleared for each row, so a shorter text cannot show the tail of the one before it, and a
    // getter that writes nothing yields an empty value.
    std::memset(buf, 0, kVersionBuf);
    v.get(buf);
    SX_LOGI("%s= %s", v.name, buf);
  }
  // Reached by every path on which the allocation succeeded; a return added inside the loop would
  // leak the buffer.
  SxFree(buf);
}

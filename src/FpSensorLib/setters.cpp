// The configuration setters and getters of the interface: each writes its
// field of g_zarvoConfigInfo by its rule and hands the value on to the
// matcher or the sensor access where that keeps a copy of its own.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxLog.h"
#include "Zarvo_sensor.h"
#include "zarvo_fp_spi.h"

// Takes configuration values one call at a time, narrows them to their field and stores them
// through a helper that tolerates a missing record; many are then handed to a second holder. Order
// matters: zarvo_SensorResourceCreate replaces the record with one full of defaults, so stored
// values have to be set after it. zarvo_InitFpAlg then reads the size, the classifier settings and
// ImageRescanCnt, so a change to those after the init does not resize the buffers or the image
// table it built. The getters and image reads at the end are thin wrappers that fit results to the
// interface's types.
uint8_t g_slideEnrollGetImageCnt = 0;
uint8_t g_fingerDetectFlag = 0;

namespace {

// Writes one field of the record. Without a record (a setter called before
// the create or after the destroy) the field write is skipped instead of
// touching a null record; the forwarding calls still run.
template <typename T, typename V>
void store(T ST_ZarvoConfigInfo::*field, V value) {
  // The conversion to the field's type happens here and does not check the range: an integer wider
  // than its field keeps only the low bits, so 300 put into an 8-bit field becomes 44. A setter
  // that needs a limit has to apply it before calling.
  if (g_zarvoConfigInfo != nullptr) g_zarvoConfigInfo->*field = static_cast<T>(value);
}

// The same for the setters that report 0.
template <typename T, typename V>
int store_ok(T ST_ZarvoConfigInfo::*field, V value) {
  store(field, value);
  // The 0 is returned even when there was no record to write to, so it does not tell a caller that
  // the value was kept.
  return 0;
}

// scale x 100 in single precision, truncated toward zero. A scale that is
// not a number or negative gives 0 and one beyond the 16-bit field 65535,
// where a plain conversion would be undefined.
uint16_t scale_percent(float scale) {
  // For example 0.125 gives 12.5 and is stored as 12; nothing is rounded up.
  const float p = scale * 100.0f;
  // The test is written as a negation because a comparison with NaN is false: p < 0 would let NaN
  // through to the integer conversion below.
  if (!(p >= 0.0f)) return 0;
  // This also catches infinity. A scale of 700 would be 70000 and is held at 65535.
  if (p >= 65535.0f) return UINT16_MAX;
  return static_cast<uint16_t>(static_cast<uint32_t>(p));
}

// The extractor's settings for one image size (first matching row).
struct size_settings {
  // contrast and curvature are passed on together by SxSetContrCurvThr, key_points by SxSetKpNum.
  float contrast;
  int curvature;
  int key_points;
  bool log_size;  // the sizes of the long swipe sensors are logged
};

// The order of the sides counts, so a size that may come in either orientation needs two calls, as
// with 64 x 80 and 80 x 64.
bool is_pair(uint32_t c, uint32_t r, uint32_t a, uint32_t b) { return c == a && r == b; }

// Tests one side only. Used on both sides it accepts any pairing of the six values, 36 x 36 and
// 128 x 128 included, not a fixed list of sizes.
bool in_swipe_sizes(uint32_t v) {
  switch (v) {
    case 36: case 40: case 48: case 112: case 120: case 128: return true;
    default: return false;
  }
}

// The rows are tried from the top and the first match ends the search, so a new exact size whose
// sides are both in the swipe list must stand above the swipe row or it is never reached.
size_settings settings_for_size(uint32_t c, uint32_t r) {
  if (is_pair(c, r, 96, 96)) return {0.08f, 10, 160, false};
  if (is_pair(c, r, 64, 80) || is_pair(c, r, 80, 64) || is_pair(c, r, 64, 64)) return {0.02f, 15, 160, false};
  if (is_pair(c, r, 56, 56)) return {0.02f, 20, 160, false};
  if (is_pair(c, r, 52, 52) || is_pair(c, r, 50, 50)) return {0.01f, 20, 160, false};
  if (is_pair(c, r, 64, 128) || is_pair(c, r, 128, 64)) return {0.02f, 15, 160, false};
  // Both sides must be in the list: 120 x 40 stops here, while 80 x 120 goes on to the row with
  // 200 key points because 80 is not a swipe side.
  if (in_swipe_sizes(c) && in_swipe_sizes(r)) return {0.01f, 10, 160, true};
  if (is_pair(c, r, 88, 88)) return {0.02f, 15, 160, false};
  if (is_pair(c, r, 134, 80) || is_pair(c, r, 80, 134) || is_pair(c, r, 80, 120) || is_pair(c, r, 120, 80))
    return {0.02f, 15, 200, false};
  // A size without a row of its own ends here, so the lookup has no failure case; 160 x 160, for
  // instance, gets these values.
  return {0.04f, 15, 200, false};
}

}  // namespace

// ---- image size and sensor type ----

void zarvo_SetFpSensorColsRows(uint32_t columns, uint32_t rows) {
  // Call this before zarvo_InitFpAlg. The image buffers are allocated there from cols x rows and
  // are not resized here; after a change that alters the product, swipe_flow_ready refuses to run
  // a flow until the next init.
  SxSetSensorColsRows(static_cast<int>(columns), static_cast<int>(rows));
  store(&ST_ZarvoConfigInfo::cols, columns);
  store(&ST_ZarvoConfigInfo::rows, rows);
  // Both sensor-side calls take each side as 8 bits, so sides up to 255 reach them unchanged.
  zarvo_set_sensor_size(static_cast<uint8_t>(columns), static_cast<uint8_t>(rows));
  SetSensorColsRows(static_cast<uint8_t>(columns), static_cast<uint8_t>(rows));
  // Looked up from the full 32-bit arguments and applied on every call, so no setting of an
  // earlier size remains. 64 x 80 gives contrast 0.02, curvature 15 and 160 key points.
  const size_settings s = settings_for_size(columns, rows);
  if (s.log_size) SX_LOGI("Image size: %d x %d\n", static_cast<int>(columns), static_cast<int>(rows));
  SxSetContrCurvThr(s.contrast, s.curvature);
  SxSetKpNum(s.key_points);
}

void zarvo_IcInfoSwitch(uint32_t type) {
  // The same type goes out in three widths: the low 8 bits here, the whole value to
  // SxSetSensorType and the low 16 bits to SxSetNonFingerIcType. No field of the record is
  // written.
  zarvo_set_icinfo(static_cast<uint8_t>(type));
  SxSetSensorType(type);
  SxSetNonFingerIcType(static_cast<uint16_t>(type));
}

void zarvo_SetModuleType(uint32_t type) { SxSetModuleType(static_cast<uint16_t>(type)); }

void zarvo_SetImageBit(uint8_t bits) {
  SX_LOGV("zarvo_SetImageBit: %d", bits);
  store(&ST_ZarvoConfigInfo::ImageBit, bits);
  SetImageBit(bits);
}

void zarvo_SetTransferBytesMax(uint32_t bytes) {
  zarvo_set_transfer_bytes_max(bytes);
  SX_LOGV("zarvo_SetTransferBytesMax : %d", static_cast<int>(bytes));
}

void zarvo_SetMcuStateCheckMode(uint32_t mode) { SetMcuStateCheckMode(static_cast<uint8_t>(mode)); }

int zarvo_SetMcuInterrupMode(uint8_t mode) {
  store(&ST_ZarvoConfigInfo::McuInterrupMode, mode);
  return 0;
}

// ---- template counts, modes and far levels ----

void zarvo_SetEnrollMaxTpl(uint8_t count) {
  store(&ST_ZarvoConfigInfo::EnrollMaxTpl, count);
  SxSetEnrollMaxTplCount(count);
}

void zarvo_SetFpAlgMaxTpl(uint8_t count) {
  store(&ST_ZarvoConfigInfo::FpAlgMaxTpl, count);
  SxSetAlgMaxTplCount(count);
}

void zarvo_SetAlgoMode(uint8_t mode) {
  store(&ST_ZarvoConfigInfo::AlgoMode, mode);
  SxSetAlgoMode(mode);
}

void zarvo_SetAlgFarLevel(uint8_t level) {
  store(&ST_ZarvoConfigInfo::AlgFarLevel, level);
  SxSetAlgFarLevel(level);
}

void zarvo_SetUpdateTemplateFarLevel(uint8_t level) {
  store(&ST_ZarvoConfigInfo::UpdateTemplateFarLevel, level);
  SxSetUpdateTemplateFarLevel(level);
}

// ---- image thresholds ----

void zarvo_SetImageQualityScore(uint8_t score) { store(&ST_ZarvoConfigInfo::ImageQualityScore, score); }
void zarvo_SetImageVerifyQualityScore(uint8_t score) { store(&ST_ZarvoConfigInfo::ImageVerifyQualityScore, score); }

int zarvo_SetImageValidAreaScale(float scale) {
  // The scale is kept twice, as given and as a whole percentage, and both must be written together
  // to stay in step. Only the percentage is limited: 0.75 gives 75, while -1 is stored as -1
  // beside a percentage of 0.
  store(&ST_ZarvoConfigInfo::ImageValidAreaScale, scale);
  store(&ST_ZarvoConfigInfo::ImageValidAreaPercent, scale_percent(scale));
  return 0;
}

int zarvo_SetImageVerifyValidAreaScale(float scale) {
  store(&ST_ZarvoConfigInfo::ImageVerifyValidAreaScale, scale);
  store(&ST_ZarvoConfigInfo::ImageVerifyValidAreaPercent, scale_percent(scale));
  return 0;
}

int zarvo_SetImagePhyAreaThr(uint16_t value) { return store_ok(&ST_ZarvoConfigInfo::ImagePhyAreaThr, value); }
int zarvo_SetNormalImageAreaThr(uint16_t value) { return store_ok(&ST_ZarvoConfigInfo::NormalImageAreaThr, value); }
int zarvo_SetImageVerifyPhyAreaThr(uint16_t value) { return store_ok(&ST_ZarvoConfigInfo::ImageVerifyPhyAreaThr, value); }
int zarvo_SetImageValidCondScale(uint16_t value) { return store_ok(&ST_ZarvoConfigInfo::ImageValidCondScale, value); }
int zarvo_SetImageVerifyValidCondScale(uint16_t value) { return store_ok(&ST_ZarvoConfigInfo::ImageVerifyValidCondScale, value); }
void zarvo_SetImageWetCondThr(uint16_t value) { store(&ST_ZarvoConfigInfo::ImageWetCondThr, value); }
int zarvo_SetImageWetPrcentThr(int32_t value) { return store_ok(&ST_ZarvoConfigInfo::ImageWetPrcentThr, value); }

void zarvo_SetDirtyParameter(uint32_t a, uint32_t b, uint32_t c) {
  // The elements of an array field cannot go through store, which assigns a whole field, so the
  // null test is repeated here. Returning early loses nothing, as there is no forwarding call
  // below.
  if (g_zarvoConfigInfo == nullptr) return;
  g_zarvoConfigInfo->DirtyParameter[0] = static_cast<uint8_t>(a);
  g_zarvoConfigInfo->DirtyParameter[1] = static_cast<uint8_t>(b);
  g_zarvoConfigInfo->DirtyParameter[2] = static_cast<uint8_t>(c);
}

// ---- enrollment ----

void zarvo_SetEnrollmentTipsEn(uint32_t on) { store(&ST_ZarvoConfigInfo::EnrollmentTipsEn, on); }

void zarvo_SetEnrollmentTipsParameter(int32_t min_area, uint32_t max_area, uint8_t mode, uint8_t delta_angle) {
  store(&ST_ZarvoConfigInfo::EnrollmentTipsMinArea, min_area);
  store(&ST_ZarvoConfigInfo::EnrollmentTipsMaxArea, max_area);
  store(&ST_ZarvoConfigInfo::EnrollmentTipsMode, mode);
  store(&ST_ZarvoConfigInfo::EnrollmentTipsDeltaAngle, delta_angle);
}

void zarvo_EnrollmentDuplicateCheckEn(uint8_t on) { store(&ST_ZarvoConfigInfo::EnrollmentDuplicateCheckEn, on); }
void zarvo_EnrollNonFingerDetect(uint8_t on) { store(&ST_ZarvoConfigInfo::EnrollNonFingerDetect, on); }
void zarvo_IdentifyNonFingerDetect(uint8_t on) { store(&ST_ZarvoConfigInfo::IdentifyNonFingerDetect, on); }

// ---- classifiers ----

void zarvo_SetNonFingerDetectVer(uint8_t version) {
  // The limit comes before both the store and the forward, so the record and the matcher get the
  // same version: 5 becomes 1 in both. zarvo_InitFpAlg later passes the record's value to
  // SxInitNet.
  if (version >= 2) {
    SX_LOGW("%s...err: ver > 1, set ver = 1", "zarvo_SetNonFingerDetectVer");
    version = 1;
  }
  store(&ST_ZarvoConfigInfo::NonFingerDetectVer, version);
  SxSetNonFingerDetectVer(version);
}

void zarvo_SetTrueFalseFingerDetect(uint8_t mode) {
  // Modes 0 to 2 pass unchanged and 7 becomes 2. As with the version above, the limited value is
  // what both holders receive and what the init hands to SxInitNet.
  if (mode >= 3) {
    SX_LOGW("%s...err: mode > 2, set mode = 2", "zarvo_SetTrueFalseFingerDetect");
    mode = 2;
  }
  store(&ST_ZarvoConfigInfo::TrueFalseFingerDetect, mode);
  SxSetTrueFalseFingerDetect(mode);
}

void zarvo_SetNoneFingerLevel(uint32_t level, uint32_t index) {
  // Only the two writes depend on the record; the matcher call below has to run without one too.
  // NoneFingerLevel[0] is the element zarvo_InitFpAlg passes to SxInitNet. The record takes the
  // low byte of each argument and the matcher the full values, which agree from 0 to 255.
  if (g_zarvoConfigInfo != nullptr) {
    g_zarvoConfigInfo->NoneFingerLevel[0] = static_cast<uint8_t>(level);
    g_zarvoConfigInfo->NoneFingerLevel[1] = static_cast<uint8_t>(index);
  }
  SxSetNoneFingerLevel(static_cast<int>(level), index);
}

// ---- switches read by the flows ----

void zarvo_VerifyQuicklyEn(uint8_t on) { store(&ST_ZarvoConfigInfo::VerifyQuicklyEn, on); }

void zarvo_SpaEn(uint8_t on) {
  store(&ST_ZarvoConfigInfo::SpaEn, on);
  SxSetSpaEn(on);
}

void zarvo_FilterEnhanceEn(uint8_t on) { store(&ST_ZarvoConfigInfo::FilterEnhanceEn, on); }
void zarvo_SetForceIdentifyEnable(uint8_t on) { store(&ST_ZarvoConfigInfo::ForceIdentifyEnable, on); }
void zarvo_SetSmallAreaImageUpdateEn(uint8_t on) { store(&ST_ZarvoConfigInfo::SmallAreaImageUpdateEn, on); }
void zarvo_SetAbnormalImgDetectMode(uint8_t mode) { store(&ST_ZarvoConfigInfo::AbnormalImgDetectMode, mode); }
void zarvo_SetImageNoiseFilter(uint8_t value) { store(&ST_ZarvoConfigInfo::ImageNoiseFilter, value); }
void zarvo_SetImageSaveEn(uint8_t on) { store(&ST_ZarvoConfigInfo::ImageSaveEn, on); }
void zarvo_SetImproveFeatureEn(uint8_t on) { store(&ST_ZarvoConfigInfo::ImproveFeatureEn, on); }
void zarvo_SetImageRepeatMode(uint8_t mode) { store(&ST_ZarvoConfigInfo::image_repeat_mode, mode); }
void zarvo_SetConfigReserved2(uint8_t value) { store(&ST_ZarvoConfigInfo::ConfigReserved2, value); }

// Reduced to 0 or 1 before store narrows it: in an 8-bit field a plain 256 would become 0 and read
// as off.
void zarvo_SetImageEnhance(uint32_t on) { store(&ST_ZarvoConfigInfo::ImageEnhance, on != 0 ? 1 : 0); }

void zarvo_SetImageContrastEnhance(uint32_t on, uint32_t a, uint32_t b) {
  if (g_zarvoConfigInfo == nullptr) return;
  // Only the switch is reduced to 0 or 1; the other two keep their low byte. A call with 4, 10 and
  // 258 stores 1, 10 and 2.
  g_zarvoConfigInfo->ImageContrastEnhance[0] = on != 0 ? 1 : 0;
  g_zarvoConfigInfo->ImageContrastEnhance[1] = static_cast<uint8_t>(a);
  g_zarvoConfigInfo->ImageContrastEnhance[2] = static_cast<uint8_t>(b);
}

// ---- switches of the matcher ----

void zarvo_SetBadPixBitRef(uint8_t value) {
  // One value with three holders. Both matcher calls are needed, since leaving one out would leave
  // its side on the earlier value.
  store(&ST_ZarvoConfigInfo::BadPixBitRef, value);
  SxSetCoreBadPixBitRef(value);
  SxSetBadPixBitRef(value);
}

void zarvo_SetForeignBodyAttackSwitch(uint8_t on) {
  store(&ST_ZarvoConfigInfo::ForeignBodyAttackSwitch, on);
  SxSetForeignBodyAttackSwitch(on);
}

void zarvo_SetMultiAreaMatchEn(uint8_t on) {
  // From this setter through zarvo_SetAdjustMatchEn the byte is passed on as given and not reduced
  // to 0 or 1, so a 2 is handed to the matcher as 2.
  store(&ST_ZarvoConfigInfo::MultiAreaMatchEn, on);
  SxSetMultiAreaMatchEn(on);
}

void zarvo_SetTemplateBuffEn(uint8_t on) {
  store(&ST_ZarvoConfigInfo::TemplateBuffEn, on);
  SxSetTemplateBuffEn(on);
}

void zarvo_UpdateTemplateOutsideEn(uint8_t on) {
  store(&ST_ZarvoConfigInfo::UpdateTemplateOutsideEn, on);
  SxSetUpdateTemplateOutsideEn(on);
}

void zarvo_SetImageStretchEn(uint8_t on) {
  store(&ST_ZarvoConfigInfo::ImageStretchEn, on);
  SxSetImageStretchEn(on);
}

void zarvo_SetBinImageEnhance(uint8_t on) {
  store(&ST_ZarvoConfigInfo::BinImageEnhance, on);
  SxSetBinImageEnhance(on);
}

void zarvo_SetClassifierOn(uint8_t on) {
  store(&ST_ZarvoConfigInfo::ClassifierOn, on);
  SxSetClassifierOn(on);
}

void zarvo_SetNegativeTemplateBuffEn(uint8_t on) {
  store(&ST_ZarvoConfigInfo::NegativeTemplateBuffEn, on);
  SxSetNegativeTemplateBuffEn(on);
}

void zarvo_SetMulTemplateCrossCheckEn(uint8_t on) {
  store(&ST_ZarvoConfigInfo::MulTemplateCrossCheckEn, on);
  SxSetMulTemplateCrossCheckEn(on);
}

void zarvo_SetAdjustMatchEn(uint8_t on) {
  store(&ST_ZarvoConfigInfo::AdjustMatchEn, on);
  SxSetAdjustMatchEn(on);
}

// The value goes to the matcher only and has no field in the record, so it cannot be read back
// from g_zarvoConfigInfo.
void zarvo_SetValidBitRef(uint32_t value) { SxSetValidBitRef(static_cast<int>(value)); }
void zarvo_SetImprovedLevel(uint32_t level) { SxSetImprovedLevel(static_cast<uint8_t>(level)); }
// The option has no off state: any call switches it on.
void zarvo_SetImprovedFrrEn(uint32_t) { SxSetImprovedFrrEn(); }
void zarvo_SetUpdateTemplateAreaThreshold(uint32_t value) {
  // Cut to 16 bits, so 65535 is the largest value that arrives unchanged; the same holds for
  // zarvo_SetUpdateTemplateThreshold below.
  SxSetUpdateTemplateAreaThreshold(static_cast<uint16_t>(value));
}
void zarvo_SetUpdateTemplateThreshold(uint32_t value) { SxSetUpdateTemplateThreshold(static_cast<uint16_t>(value)); }
// Calls the reset for the negative templates, so it pairs with zarvo_SetNegativeTemplateBuffEn
// rather than with zarvo_SetTemplateBuffEn.
void zarvo_ResetTemplateBuff() { SxResetNegativeTemplateBuf(); }

// ---- rescans and swipes ----

void zarvo_SetImageRescanCnt(uint8_t count) {
  // zarvo_InitFpAlg raises g_slideEnrollGetImageCnt to at least this count and sizes imageInfoBuf
  // from the result: with 4 swipe images and a rescan count of 6 it allocates 6 * 16 + 5 = 101
  // bytes. A higher count set later needs another init before the table has room for it.
  store(&ST_ZarvoConfigInfo::ImageRescanCnt, count);
  zarvo_set_identify_image_cnt(count);
}

void zarvo_SetNormalImageRescanCnt(uint8_t count) { store(&ST_ZarvoConfigInfo::NormalImageRescanCnt, count); }

void zarvo_SetRescanOverlapAreaThreshold(uint8_t value) {
  // Keeps the stored threshold within 0 to 100; 150 becomes 100, without the warning the
  // classifier setters log.
  store(&ST_ZarvoConfigInfo::RescanOverlapAreaThreshold, value >= 100 ? 100 : value);
}

void zarvo_SetSlideEnrollEn(uint8_t mode) {
  store(&ST_ZarvoConfigInfo::SlideEnrollEn, mode);
  zarvo_set_slide_enroll_en(mode);
}

void zarvo_SetSlideOption(uint8_t option) {
  store(&ST_ZarvoConfigInfo::SlideOption, option);
  zarvo_set_slide_option(option);
}

void zarvo_SetSlideEnrollGetImageCnt(uint32_t count) {
  // Held in a global of its own and not in the record. zarvo_InitFpAlg allocates the image table
  // from it, 165 bytes for a count of 10, so set it before the init. The count is kept in 8 bits,
  // 255 at most.
  g_slideEnrollGetImageCnt = static_cast<uint8_t>(count);
  zarvo_set_enroll_image_cnt(static_cast<uint8_t>(count));
}

void zarvo_SetOneSlideEnrollMaxTpls(uint8_t count) { store(&ST_ZarvoConfigInfo::OneSlideEnrollMaxTpls, count); }
void zarvo_SetSlideEnrollArealapThreshold(uint8_t value) {
  store(&ST_ZarvoConfigInfo::SlideEnrollArealapThreshold, value);
}
void zarvo_SetSlideEnrollSpeedThreshold(uint8_t value) { store(&ST_ZarvoConfigInfo::SlideEnrollSpeedThreshold, value); }
void zarvo_SetSlideVerifySpeedThreshold(uint8_t value) { store(&ST_ZarvoConfigInfo::SlideVerifySpeedThreshold, value); }
// Unlike the valid-area scales, this one has no percentage stored beside it.
void zarvo_SetCoverAreaScale(float scale) { store(&ST_ZarvoConfigInfo::CoverAreaScale, scale); }
void zarvo_SetIgnoreSlideSpeedEn(uint8_t on) { store(&ST_ZarvoConfigInfo::IgnoreSlideSpeedEn, on); }
void zarvo_InitStandardDeviationThr(uint32_t value) { zarvo_set_standard_deviation_thr(value); }
void zarvo_SetSlideStopFrameCnt(uint32_t count) { zarvo_set_slide_stop_frame_cnt(static_cast<uint8_t>(count)); }

// ---- sensor-access values ----

void zarvo_SetImageAdjust(uint32_t value) { zarvo_set_image_adjust(static_cast<uint8_t>(value)); }

void zarvo_SetSensorReserved1(uint32_t value) {
  // The numbering differs between the two sides: reserved value 1 of the sensor also sets reserved
  // flag 2 of the SPI side. Flag 1 there has its own setter, zarvo_SetSpiReservedFlag1.
  SetSensorReserved1(static_cast<uint8_t>(value));
  zarvo_set_reserved_flag2(static_cast<uint8_t>(value));
}

void zarvo_SetSensorReserved2(uint32_t value) { SetSensorReserved2(static_cast<uint8_t>(value)); }
void zarvo_SetSpiReservedFlag1(uint32_t value) { zarvo_set_reserved_flag1(static_cast<uint8_t>(value)); }

// ---- sensor wrappers and getters ----

int zarvo_FingerDetect() {
  // Set before the call and whatever its result, so it says that a detection was requested, not
  // that a finger was found. zarvo_FactoryFingerDetect does not set it.
  g_fingerDetectFlag = 1;
  return FingerDetect();
}

uint8_t zarvo_FactoryFingerDetect() { return FactoryFingerDetect(); }
uint8_t zarvo_GetImageBit() { return GetImageBit(); }

uint8_t zarvo_GetMcuInterruptMode() {
  const uint8_t r = GetMcuInterrupMode();
  SX_LOGV("zarvo_GetMcuInterruptMode :%d\n", r);
  return r;
}

uint8_t zarvo_GetMcuStateCheckMode() { return GetMcuStateCheckMode(); }

void zarvo_GetSensorImageBuff(uint8_t* dst, uint32_t length, uint32_t number) {
  zarvo_get_sensor_image_buff(dst, length, number);
}

uint8_t zarvo_GetSensorImageNum() { return zarvo_get_sensor_image_num(nullptr); }

// The result is narrowed to 8 bits, so a -1 reaches the caller as 255; zarvo_GetFpImageSimple does
// the same.
uint8_t zarvo_GetFpImage(uint8_t* image) { return static_cast<uint8_t>(GetFpImage(image, 0)); }
uint8_t zarvo_GetFpImageSimple(uint8_t* image) { return static_cast<uint8_t>(GetFpImageSimple(image, 0)); }

uint8_t zarvo_GetFpImageByType(uint8_t kind, uint8_t* data) {
  // 255 is also what a -1 from one of the reads below turns into, so a caller cannot tell a null
  // pointer from such a result.
  if (data == nullptr) return UINT8_MAX;
  int r;
  switch (kind) {
    case 0: r = GetFpImage(data, 0); break;
    case 2: r = zarvo_SlideEnrollReadImage(data); break;
    case 3: r = zarvo_SlideVerifyReadImage(data); break;
    // Kind 1 and everything from 4 up land here; an unknown kind is read as a simple image and not
    // refused.
    default: r = GetFpImageSimple(data, 0); break;
  }
  return static_cast<uint8_t>(r);
}

int zarvo_GetLibType() { return ZARVO_LIB_TYPE; }

void zarvo_GetFpClassifyVersion(char* text) {
  static constexpr char kVersion[] = "Zarvo ALG fp_classify v1.1.8.89 Alpha";
  // Stops the build when the text changes length. There is no length parameter, so a caller must
  // provide at least 38 bytes, and a longer text would run past buffers of that size.
  static_assert(sizeof kVersion == 38, "37 characters and the zero");
  if (text != nullptr) std::memcpy(text, kVersion, sizeof kVersion);
}

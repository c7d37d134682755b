// Configures the fingerprint algorithm library for the detected chip and supplies the callbacks
// through which it reaches the sensor and the clock. The create and destroy wrappers maintain
// g_lib_created, and yk_algo_do_config sets nothing until that flag is true. It then picks one of
// two setter tables by g_device's probed chip id, applies the client's sub-template count and
// finishes with zarvo_InitFpAlg. Separately, the library's reads arrive in yk_algo_spi_read, which
// goes to the SPI bus or, for 04 FB frames, to the record behind g_prefetch.
#define LOG_TAG "zarvotech:algorithm"
#include "yk_ta/algorithm/algorithm.h"

#include <cstring>

#include "src/FpSensorLib.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"

namespace {
// Setters may only reach the library while its resources exist.
bool g_lib_created = false;
// Borrowed, not copied: serve_prefetched counts frames_remaining down in the caller's own record.
// Null, or a record whose data is null, sends 04 FB reads to the bus.
yk_algo_prefetch_t* g_prefetch = nullptr;

// Compared with probed_chip_id in yk_algo_do_config. An id outside these five gets neither table.
constexpr uint16_t kChip4132 = 0x4132;
constexpr uint16_t kChip4133 = 0x4133;
constexpr uint16_t kChip4148 = 0x4148;
constexpr uint16_t kChip4156 = 0x4156;
constexpr uint16_t kChip4164 = 0x4164;

// The client's field as the library's frame size: the library divides by it,
// and the client leaves it 0 until it sets it.
uint32_t effective_transfer_bytes() {
  // Both ends of the range pass unchanged: 1 and 18444 are kept, while 0 and 18445 both give 1014.
  // The result is therefore never 0, which serve_prefetched relies on when it divides by it.
  const uint32_t v = g_config.transfer_bytes_max;
  return (v >= 1 && v <= YK_ALGO_TRANSFER_BYTES_LIMIT) ? v : YK_ALGO_TRANSFER_BYTES_DEFAULT;
}

// Only the returned value is corrected. g_config keeps the client's number, so the warning comes
// again on each table A run until a new configuration arrives.
uint32_t transfer_bytes_for_library() {
  const uint32_t v = effective_transfer_bytes();
  if (v != g_config.transfer_bytes_max) {
    YK_LOGW("transfer_bytes_max %u is out of 1..%u, the library keeps %u.", g_config.transfer_bytes_max,
            YK_ALGO_TRANSFER_BYTES_LIMIT, v);
  }
  return v;
}

// A signed percentage of the configuration as the library's scale.
float percent_scale(int32_t percent) { return static_cast<float>(static_cast<float>(percent) / 100.0); }

// Capture, finger status and image information of one driver, kept together so a table cannot mix
// functions of two drivers.
struct family_callbacks {
  zarvo_get_image_func_t get_image;
  zarvo_finger_status_func_t finger_status;
  zarvo_image_quality_info_func_t image_info;
};
constexpr family_callbacks kMx4132 = {mx4132_capture_image, mx4132_query_finger_status_simple,
                                      mx4132_img_send_info_to_alg};
// Shared by 0x4133 from table A and by both chips of table B.
constexpr family_callbacks kSx41xx = {sx41xx_img_data_get_alg, sx41xx_query_finger_status_simple,
                                      sx41xx_img_send_info_to_alg};
constexpr family_callbacks kMx4148 = {mx4148_get_imagedata, mx4148_query_finger_status_simple,
                                      mx4148_img_send_info_to_alg};

void register_family(const family_callbacks& f) {
  zarvo_SetGetImageFunc(f.get_image);
  zarvo_SetFingerStatusFunc(f.finger_status);
  zarvo_SetImageQualityInfoFunc(f.image_info);
}

// Table A, steps 1 to 58: the same for 0x4132, 0x4148 and 0x4133.
void table_a_common(const yk_device_info_t& info) {
  // The chip's tail runs after this and calls some of the same setters again, so a value here need
  // not be the last one sent. For 0x4148, mode 1 and far level 15 are followed by 0 and 14.
  const yk_config_t& c = g_config;
  zarvo_SetFpSensorColsRows(static_cast<uint8_t>(info.columns), static_cast<uint8_t>(info.rows));
  zarvo_IcInfoSwitch(ZARVO_SENSOR_MX4132);
  zarvo_SetImageBit(2);
  zarvo_SetModuleType(0);
  zarvo_SetNoneFingerLevel(0, 6);
  zarvo_SetAlgoMode(1);
  zarvo_SetMultiAreaMatchEn(0);
  zarvo_SetForeignBodyAttackSwitch(1);
  zarvo_SpaEn(1);
  zarvo_SetBadPixBitRef(0);
  // These three switches are read from g_config at this moment. A later diagnosis sync changes
  // g_config alone; the library gets the new values when yk_algo_do_config runs again.
  zarvo_DebugInfoSwitch(c.debug_info_en);
  zarvo_PrintFuncTime(c.statistics_en);
  zarvo_SetImageSaveEn(c.image_dump_en);
  zarvo_SetMcuStateCheckMode(1);
  zarvo_SetMcuInterrupMode(1);
  zarvo_SetTransferBytesMax(transfer_bytes_for_library());
  zarvo_EnrollNonFingerDetect(c.enroll_non_finger_detect);
  zarvo_SetEnrollMaxTpl(static_cast<uint8_t>(c.enroll_max_tpl));
  zarvo_SetFpAlgMaxTpl(static_cast<uint8_t>(c.alg_max_tpl));
  zarvo_SetImageValidAreaScale(percent_scale(c.image_valid_area));
  zarvo_SetImageQualityScore(static_cast<uint8_t>(c.image_quality_score));
  zarvo_SetImageValidCondScale(30);
  zarvo_SetEnrollmentTipsEn(c.enroll_tips_check_en);
  zarvo_SetEnrollmentTipsParameter(c.minArea, c.maxArea, c.enroll_tips_mode, c.deltaAng);
  zarvo_EnrollmentDuplicateCheckEn(c.enroll_duplicate_check_en);
  zarvo_SetSlideEnrollEn(static_cast<uint8_t>(c.slide_enroll_mode));
  zarvo_SetSlideEnrollGetImageCnt(c.slide_enroll_get_image_cnt);
  zarvo_InitStandardDeviationThr(c.standard_deviation_thr);
  zarvo_SetOneSlideEnrollMaxTpls(c.one_slide_enroll_max_tpls);
  zarvo_SetSlideEnrollArealapThreshold(c.slide_enroll_arealap_threshold);
  zarvo_SetSlideEnrollSpeedThreshold(c.slide_enroll_speed_threshold);
  zarvo_SetSlideVerifySpeedThreshold(c.slide_verify_speed_threshold);
  zarvo_IdentifyNonFingerDetect(c.identify_non_finger_detect);
  zarvo_SetImageVerifyValidAreaScale(percent_scale(c.verify_valid_area));
  zarvo_SetImageVerifyQualityScore(static_cast<uint8_t>(c.verify_quality_score));
  zarvo_SetImageVerifyValidCondScale(30);
  zarvo_SetAlgFarLevel(15);
  zarvo_SetForceIdentifyEnable(1);
  zarvo_FilterEnhanceEn(0);
  zarvo_SetImageWetCondThr(0);
  zarvo_SetImageRescanCnt(c.image_rescan_cnt);
  zarvo_SetRescanOverlapAreaThreshold(c.rescan_overlap_area_threshold);
  zarvo_SetUpdateTemplateFarLevel(16);
  zarvo_SetTemplateBuffEn(c.template_buff_en);
  zarvo_UpdateTemplateOutsideEn(1);
  // Follows the fixed 1 with the client's own choice, so the order of these two calls matters.
  zarvo_UpdateTemplateOutsideEn(c.update_template_outside_en);
  zarvo_SetSmallAreaImageUpdateEn(1);
  zarvo_SetBinImageEnhance(0);
  zarvo_SetNonFingerDetectVer(0);
  zarvo_SetTrueFalseFingerDetect(0);
  zarvo_SetImageStretchEn(0);
  zarvo_SetImproveFeatureEn(0);
  zarvo_SetClassifierOn(0);
  zarvo_SetNegativeTemplateBuffEn(0);
  // Second calls of four setters used above with g_config values. yk_algo_do_config has stored 80
  // and 30 there, so the image area was already 0.8, but the verify area was 30 / 100 = 0.3 and is
  // now followed by 0.8. Changing those g_config fields alone does not change the last values
  // sent.
  zarvo_SetImageValidAreaScale(0.8f);
  zarvo_SetImageQualityScore(30);
  zarvo_SetImageVerifyValidAreaScale(0.8f);
  zarvo_SetImageVerifyQualityScore(30);
}

// Differs from the common steps in two values, filter enhancement 0 to 1 and the wet threshold 0
// to 80; the other setters repeat what was already sent.
void table_a_tail_4132() {
  zarvo_IcInfoSwitch(ZARVO_SENSOR_MX4132);
  zarvo_SetBadPixBitRef(0);
  zarvo_SetNonFingerDetectVer(0);
  zarvo_SetImproveFeatureEn(0);
  zarvo_FilterEnhanceEn(1);
  zarvo_SetImageWetCondThr(80);
  zarvo_SetClassifierOn(0);
  zarvo_SetNegativeTemplateBuffEn(0);
  zarvo_SetAlgoMode(1);
  zarvo_SetAlgFarLevel(15);
  zarvo_SetUpdateTemplateFarLevel(16);
  register_family(kMx4132);
}

// Changes the sensor type, the algorithm mode (1 to 0) and the far level (15 to 14); the remaining
// setters repeat the common values.
void table_a_tail_4148() {
  zarvo_IcInfoSwitch(ZARVO_SENSOR_MX4148);
  zarvo_SetBadPixBitRef(0);
  zarvo_SetNonFingerDetectVer(0);
  zarvo_SetImproveFeatureEn(0);
  zarvo_SetImageWetCondThr(0);
  zarvo_SetClassifierOn(0);
  zarvo_SetNegativeTemplateBuffEn(0);
  zarvo_SetAlgoMode(0);
  zarvo_SetAlgFarLevel(14);
  zarvo_SetUpdateTemplateFarLevel(16);
  register_family(kMx4148);
}

// Keeps the MX4132 sensor type of the common steps but pairs it with the sx41xx callbacks.
// Bad-pixel reference, non-finger version and algorithm mode change to 2, 1 and 2, and the cross
// check is set here because the common steps do not set it.
void table_a_tail_4133() {
  register_family(kSx41xx);
  zarvo_IcInfoSwitch(ZARVO_SENSOR_MX4132);
  zarvo_SetBadPixBitRef(2);
  zarvo_SetNonFingerDetectVer(1);
  zarvo_SetImproveFeatureEn(0);
  zarvo_SetClassifierOn(0);
  zarvo_SetAlgoMode(2);
  zarvo_SetAlgFarLevel(15);
  zarvo_SetUpdateTemplateFarLevel(16);
  zarvo_SetMulTemplateCrossCheckEn(0);
}

// The values of table B that differ between its three columns.
struct table_b_column {
  // The constants below fill these members by position. Several neighbours are uint8_t, so
  // swapping two of them would still compile and send values to the wrong setters.
  uint8_t columns, rows;  // the model's fixed image size
  uint32_t sensor_type;
  uint8_t algo_mode;
  uint8_t enroll_max_tpl;
  uint8_t cross_check;
  uint8_t abnormal_image_mode;
  uint8_t update_far_level;
  uint32_t image_enhance;
  uint8_t improve_feature;
};
constexpr table_b_column kTableB4156 = {56, 56, ZARVO_SENSOR_MX4156, 0, 16, 0, 0, 16, 1, 0};
constexpr table_b_column kTableB4164Cols40 = {40, 196, ZARVO_SENSOR_MX4164, 4, 18, 1, 0, 14, 0, 1};
constexpr table_b_column kTableB4164Other = {36, 176, ZARVO_SENSOR_MX4180, 4, 24, 1, 1, 14, 0, 1};

// Table B (0x4156, 0x4164). Its step 5 creates the library's resources again,
// which brings back the library's defaults; a failed create leaves no
// instances for the setters, so the table stops there.
int table_b(const yk_device_info_t& info) {
  register_family(kSx41xx);
  // The probed size is in place while the resources are created again; the chosen column's fixed
  // size follows once that has succeeded.
  zarvo_SetFpSensorColsRows(static_cast<uint8_t>(info.columns), static_cast<uint8_t>(info.rows));
  // 0x4156 has one column whatever its probed size. For 0x4164 the probed width decides: 40 gives
  // 40 x 196, any other width gives 36 x 176.
  const table_b_column& col =
      info.probed_chip_id == kChip4156 ? kTableB4156 : (info.columns == 40 ? kTableB4164Cols40 : kTableB4164Other);
  // Going through the wrapper keeps g_lib_created right: a failure here clears it, so the next
  // yk_algo_do_config returns early instead of calling setters without instances.
  const int created = yk_algo_resource_create();
  if (created != 0) {
    YK_LOGE("zarvo_SensorResourceCreate(..) = %d.", created);
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  zarvo_SetFpSensorColsRows(col.columns, col.rows);
  zarvo_IcInfoSwitch(col.sensor_type);
  zarvo_SetImageBit(2);
  zarvo_SetModuleType(0);
  zarvo_SetNoneFingerLevel(0, 2);
  zarvo_SetAlgoMode(col.algo_mode);
  zarvo_SetNonFingerDetectVer(1);
  zarvo_SetTrueFalseFingerDetect(0);
  zarvo_SetForeignBodyAttackSwitch(1);
  zarvo_SpaEn(1);
  zarvo_SetBadPixBitRef(2);
  zarvo_SetValidBitRef(0);
  zarvo_SetAdjustMatchEn(1);
  zarvo_SetSlideEnrollEn(0);
  zarvo_EnrollNonFingerDetect(1);
  zarvo_EnrollmentDuplicateCheckEn(1);
  zarvo_SetFpAlgMaxTpl(96);
  // Not the final count: yk_algo_do_config sends g_config.enroll_max_tpl to the same setter after
  // this table.
  zarvo_SetEnrollMaxTpl(col.enroll_max_tpl);
  zarvo_SetImageValidAreaScale(0.7f);
  zarvo_SetImageQualityScore(50);
  zarvo_SetImageValidCondScale(30);
  zarvo_SetEnrollmentTipsEn(2);
  zarvo_SetEnrollmentTipsParameter(40, 70, 0, 10);
  zarvo_IdentifyNonFingerDetect(1);
  zarvo_SetAlgFarLevel(14);
  zarvo_SetImageVerifyValidAreaScale(0.7f);
  zarvo_SetImageVerifyQualityScore(50);
  zarvo_SetImageVerifyValidCondScale(30);
  zarvo_SetImageRescanCnt(3);
  zarvo_SetNormalImageRescanCnt(5);
  zarvo_SetRescanOverlapAreaThreshold(100);
  zarvo_SetForceIdentifyEnable(1);
  zarvo_SetMultiAreaMatchEn(0);
  zarvo_SetMulTemplateCrossCheckEn(col.cross_check);
  zarvo_SetTemplateBuffEn(1);
  zarvo_SetNegativeTemplateBuffEn(0);
  zarvo_SetClassifierOn(1);
  zarvo_SetAbnormalImgDetectMode(col.abnormal_image_mode);
  zarvo_SetUpdateTemplateFarLevel(col.update_far_level);
  zarvo_UpdateTemplateOutsideEn(1);
  zarvo_SetSmallAreaImageUpdateEn(1);
  zarvo_SetBinImageEnhance(0);
  zarvo_SetImageContrastEnhance(0, 0, 0);
  zarvo_SetImageStretchEn(0);
  zarvo_SetImageEnhance(col.image_enhance);
  zarvo_SetImageWetCondThr(80);
  zarvo_SetImproveFeatureEn(col.improve_feature);
  // Fixed here, whatever the client's diagnosis switches say: table B reads nothing from g_config.
  zarvo_DebugInfoSwitch(1);
  zarvo_PrintFuncTime(0);
  zarvo_SetImageSaveEn(0);
  zarvo_SetMcuInterrupMode(1);
  zarvo_SetMcuStateCheckMode(1);
  zarvo_SetTransferBytesMax(7752);
  zarvo_SetSlideEnrollGetImageCnt(2);
  zarvo_InitStandardDeviationThr(225);
  zarvo_SetOneSlideEnrollMaxTpls(12);
  zarvo_SetSlideEnrollArealapThreshold(60);
  zarvo_SetSlideEnrollSpeedThreshold(60);
  zarvo_SetSlideVerifySpeedThreshold(60);
  zarvo_SetImageNoiseFilter(0);
  zarvo_FilterEnhanceEn(0);
  zarvo_SetOptimizeIdentifyLevel(0, 5, 70);
  zarvo_SetDirtyParameter(1, 20, 20);
  zarvo_VerifyQuicklyEn(1);
  zarvo_SetImprovedLevel(15);
  zarvo_SetImprovedFrrEn(1);
  zarvo_SetUpdateTemplateAreaThreshold(15);
  zarvo_SetUpdateTemplateThreshold(60);
  return 0;
}

// The header length of an accepted read frame, 0 for any other opcode pair.
uint32_t read_frame_header(uint8_t op, uint8_t complement) {
  // The second byte must be the bitwise complement of the first, as in 0x06 and 0xF9, which add up
  // to 0xFF. A known opcode with a wrong complement is refused just like an unknown one.
  switch (op) {
    case 0x08: return complement == 0xF7 ? 4 : 0;
    case 0x10: return complement == 0xEF ? 4 : 0;
    case 0x06: return complement == 0xF9 ? 6 : 0;
    case 0x04: return complement == 0xFB ? 6 : 0;
    default: return 0;
  }
}

// Copies n prefetched bytes from offset into dst, when they lie inside the record.
void copy_prefetched(const yk_algo_prefetch_t& p, uint64_t offset, uint32_t n, uint8_t* dst) {
  // Testing offset first keeps p.size - offset from wrapping, and subtracting avoids a sum that
  // could overflow. With size 1000, offset 900 and n 200, only 100 bytes remain, so nothing is
  // copied and dst keeps its old content.
  if (offset > p.size || n > p.size - offset) {
    YK_LOGW("prefetched frame at %llu (+%u) is outside %u bytes.", static_cast<unsigned long long>(offset), n,
            p.size);
    return;
  }
  std::memcpy(dst, p.data + offset, n);
}

void serve_prefetched(yk_algo_prefetch_t& p, uint8_t* answer, uint32_t answer_length) {
  const uint32_t frame = effective_transfer_bytes();
  // A full frame is tested first, so it wins when last_length happens to equal the frame size.
  if (answer_length == frame) {
    const uint32_t frames = p.size / frame;
    // Guards the unsigned subtraction below: more remaining frames than the record holds would
    // wrap it, and 0 would point just past the last full frame.
    if (p.frames_remaining == 0 || p.frames_remaining > frames) {
      YK_LOGW("no prefetched frame left (%u of %u).", p.frames_remaining, frames);
      return;
    }
    // The counter falls while the offset rises. With 2500 bytes and a frame of 1014 there are 2
    // full frames: 2 remaining reads offset 0, 1 remaining reads offset 1014.
    copy_prefetched(p, static_cast<uint64_t>(frames - p.frames_remaining) * frame, answer_length, answer);
    --p.frames_remaining;
  } else if (answer_length == p.last_length) {
    copy_prefetched(p, static_cast<uint64_t>(p.frames_remaining) * frame, answer_length, answer);
  }
}
}  // namespace

int yk_algo_resource_create() {
  const int ret = zarvo_SensorResourceCreate();
  // Assigned on failure too, so a failed re-creation clears a flag left true by an earlier
  // success.
  g_lib_created = (ret == 0);
  return ret;
}

void yk_algo_resource_destroy() {
  zarvo_SensorResourceDestroy();
  g_lib_created = false;
}

bool yk_algo_resource_created() { return g_lib_created; }

int yk_algo_do_config() {
  // Tested before the device, so a configuration pushed early returns 0 even while g_device is
  // still null.
  if (!g_lib_created) {
    YK_LOGI("the algorithm library is not created yet, its configuration waits for the initialisation.");
    return 0;
  }
  if (g_device == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  // Comes before the g_config writes and every setter, so a mismatch leaves both untouched.
  if (zarvo_GetLibType() != ZARVO_LIB_TYPE) {
    YK_LOGE("assertion '%s' failed.", "zarvo_GetLibType() == 0xa0");
    return YK_ERR_INTERNAL;
  }
  // Replaces what the client sent for these four fields, and must precede the switch because
  // table_a_common reads them.
  g_config.image_quality_score = 30;
  g_config.verify_quality_score = 30;
  g_config.verify_valid_area = 30;
  g_config.image_valid_area = 80;

  const yk_device_info_t& info = g_device->info;
  switch (info.probed_chip_id) {
    case kChip4132:
      table_a_common(info);
      table_a_tail_4132();
      break;
    case kChip4148:
      table_a_common(info);
      table_a_tail_4148();
      break;
    case kChip4133:
      table_a_common(info);
      table_a_tail_4133();
      break;
    case kChip4156:
    case kChip4164:
      // The library is marked not created at this point, so the setter and the initialisation
      // below must not run.
      if (table_b(info) != 0) return YK_ERR_INTERNAL;
      break;
    default:
      // Logs and carries on: the sub-template count and zarvo_InitFpAlg still run, and the latter
      // decides the result.
      YK_LOGE("Got unknown chip id: 0x%x", info.probed_chip_id);
      break;
  }

  // Whatever the chip, one enrollment takes the client's sub-template count.
  zarvo_SetEnrollMaxTpl(static_cast<uint8_t>(g_config.enroll_max_tpl));
  zarvo_ShowSensorConfig();
  // Last, after the chip's table and the sub-template count have been sent. Any non-zero result is
  // logged as it is but returned as YK_ERR_INTERNAL.
  const int ret = zarvo_InitFpAlg();
  if (ret != 0) {
    YK_LOGE("zarvo_InitFpAlg(..) = %d.", ret);
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  return 0;
}

int yk_algo_spi_read(const uint8_t* frame, uint8_t* buffer, uint32_t length) {
  if (frame == nullptr || buffer == nullptr || length < 2) {
    YK_LOGE_CODE(YK_ERR_BAD_PARAMS);
    return YK_ERR_BAD_PARAMS;
  }
  const uint32_t header = read_frame_header(frame[0], frame[1]);
  if (header == 0) {
    YK_LOGE("protocol error:");
    YK_LOGE_CODE(YK_ERR_BAD_PROTOCOL);
    return YK_ERR_BAD_PROTOCOL;
  }
  // A length below the header would wrap into a huge read.
  if (length < header) {
    YK_LOGE_CODE(YK_ERR_BAD_PARAMS);
    return YK_ERR_BAD_PARAMS;
  }
  // The complement was checked above, so the opcode alone identifies 04 FB; other frames use the
  // bus even with a record set. A 1020-byte read leaves 1020 - 6 = 1014 answer bytes, one default
  // frame. The result is 0 even if nothing was copied.
  if (frame[0] == 0x04 && g_prefetch != nullptr && g_prefetch->data != nullptr) {
    serve_prefetched(*g_prefetch, buffer + header, length - header);
    return 0;
  }
  return yk_spi_write_then_read_buf(frame, header, buffer + header, length - header);
}

// The added millisecond covers the remainder lost by the division, so the requested wait is never
// shorter than asked: 999 us gives 1 ms, 1000 gives 2 and 2500 gives 3.
void yk_algo_delay_us(uint32_t microseconds) { yk_util_msleep(microseconds / 1000 + 1); }

uint64_t yk_algo_timestamp() { return yk_util_timestamp(0); }

void yk_algo_register_platform_callbacks() {
  zarvo_SetSpiWriteFunc(yk_spi_write_buf);
  zarvo_SetSpiReadFunc(yk_algo_spi_read);
  zarvo_SetDelayFunc(yk_algo_delay_us);
  zarvo_SetTimestampFunc(yk_algo_timestamp);
  // Read once, at this call. After g_device changes, the library keeps the earlier function until
  // this runs again.
  zarvo_SetDeviceStatusFunc(g_device != nullptr ? g_device->query_device_status : nullptr);
}

void yk_algo_set_prefetch(yk_algo_prefetch_t* record) { g_prefetch = record; }

// Resets only the variables held here; the library's resources are not destroyed.
void yk_algo_reset_for_test() {
  g_lib_created = false;
  g_prefetch = nullptr;
}

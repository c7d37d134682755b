// Swipe enrollment from single captures: variant 3 enrolls the capture at
// the enroll index, variant 4 keeps it in the enroll list with its template
// for a later enrollment.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/swipe_common.h"
#include "SxLog.h"
#include "Zarvo_sensor.h"

namespace {

// Variants 3 and 4 share one chain of gates: read, quality measure, non-finger model, quality,
// area, template, movement, duplicate. The first gate that refuses decides the result. v4 selects
// which buffer is worked on, how movement is judged and whether the end is an enrollment or a kept
// image.
int slide_enroll_single(const char* name, bool v4, int slot, int index, uint8_t* out) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  ST_ZarvoImgeBuf& buf = *g_fp_image_buf;
  const uint32_t bytes = swipe_image_bytes();

  swipe_tpl tpl;
  // The template is created before the sensor is read, so a failed creation returns with no
  // capture taken and g_libState not yet set to 1.
  if (!tpl.renew()) {
    SX_LOGE_FN(name, "%s...template_cur = NULL, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  g_libState = 1;

  uint64_t t0 = sx_func_time_mark();
  const int read = cfg->McuInterrupMode == 0 ? GetFpImage(buf.g_fpImageBuf, 0) : GetFpImageSimple(buf.g_fpImageBuf, 0);
  swipe_cost_time(name, "GetFpImage", t0);
  SX_LOGD("%s...GetFpImage ret = %d", name, read);
  // Variant 4 extracts from g_fpImageBuf itself, through a non-const pointer, so the frame as read
  // is set aside here first; the move-a-little path below copies it from g_fpImageBufAlg.
  if (v4) std::memcpy(buf.g_fpImageBufAlg, buf.g_fpImageBuf, bytes);
  // The capture is kept for the dump before its result is looked at.
  if (cfg->ImageSaveEn == 1) {
    SX_LOGI("%s...save %d image", name, index);
    zarvo_SaveRescanImage(buf.g_fpImageBuf);
  }
  if (read != 0) {
    SX_LOGE_FN(name, "%s...fail to get image, error, ret = %d", name, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  ST_FpSensorImageInfo info{};
  if (g_swipeOps.get_image_quality(buf.g_fpImageBuf, &info) < 0) {
    SX_LOGE_FN(name, "%s...SxGetImageQuality error, ret = %d", name, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  // Variant 3 works the other way round: g_fpImageBufAlg becomes the working copy and g_fpImageBuf
  // keeps the raw frame. The copy waits for a successful read and measure, so an earlier failure
  // leaves g_fpImageBufAlg as it was.
  if (!v4) std::memcpy(buf.g_fpImageBufAlg, buf.g_fpImageBuf, bytes);
  // The model judges the same buffer the template is later extracted from.
  uint8_t* sample = v4 ? buf.g_fpImageBuf : buf.g_fpImageBufAlg;

  if (cfg->EnrollNonFingerDetect == 1) {
    t0 = sx_func_time_mark();
    const int v = g_swipeOps.enroll_non_finger_predict(sample);
    swipe_cost_time(name, "zarvo_EnrollNonFingerPredict", t0);
    if (v != 0) {
      SX_LOGE_FN(name, "%s...NOT finger image, value = %d, ret = %d", name, v, FP_RET_NOT_FINGER);
      return FP_RET_NOT_FINGER;
    }
  }
  SX_LOGI("%s...image quality = %d ,threshold = %d", name, info.quality, cfg->ImageQualityScore);
  // A value equal to the threshold passes: with a threshold of 40, 40 goes on and 39 is refused.
  // Quality is tested before area, so a frame that fails both reports FP_RET_LOW_QUALITY. The area
  // test below treats equality the same way.
  if (info.quality < cfg->ImageQualityScore) {
    SX_LOGE_FN(name, "%s...poor image quality(= %d),threshold = %d, error, ret = %d", name, info.quality,
               cfg->ImageQualityScore, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  SX_LOGI("%s...image area = %d ,threshold = %d", name, info.area, cfg->ImageValidAreaPercent);
  if (info.area < cfg->ImageValidAreaPercent) {
    SX_LOGE_FN(name, "%s...image area is too small(= %d),threshold = %d, error, ret = %d", name, info.area,
               cfg->ImageValidAreaPercent, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }

  t0 = sx_func_time_mark();
  int t = 0;
  if (v4) {
    t = g_swipeOps.get_template_for_enroll(buf.g_fpImageBuf, tpl.tpl);
  } else {
    t = g_swipeOps.get_template(buf.g_fpImageBufAlg, tpl.tpl, nullptr);
    // Copied before t is looked at, so g_fpImageBufAfterSpa holds the extraction's working image
    // even when the extraction failed. Variant 4 leaves that buffer alone.
    std::memcpy(buf.g_fpImageBufAfterSpa, buf.g_fpImageBufAlg, bytes);
  }
  swipe_cost_time(name, "SxGetTemplate", t0);
  if (t != 0) {
    SX_LOGE_FN(name, "%s...SxGetTemplate() = %d, error, ret = %d", name, t, t);
    // The extraction's own code goes to the caller unchanged, while a failed enrollment further
    // down is turned into FP_RET_FAIL.
    return t;
  }

  if (cfg->EnrollmentTipsEn != 0) {
    if (!v4) {
      t0 = sx_func_time_mark();
      // Here any nonzero answer means the finger moved too little; the check that variant 4 uses
      // below has the opposite sense, where 0 refuses.
      const int r = g_swipeOps.enroll_tips_template(cfg->EnrollmentTipsEn, tpl.tpl, static_cast<int16_t>(slot),
                                                    static_cast<int16_t>(index), cfg->EnrollmentTipsMinArea,
                                                    cfg->EnrollmentTipsMaxArea, cfg->EnrollmentTipsMode,
                                                    cfg->EnrollmentTipsDeltaAngle);
      swipe_cost_time(name, "SxEnrollTipsTemplate", t0);
      if (r != 0) {
        SX_LOGE_FN(name, "%s...should move a little! SxEnrollTipsTemplate() = %d, ret = %d", name, r,
                   FP_RET_MOVE_LITTLE);
        // The raw frame is kept, not the working copy the extraction has been given.
        std::memcpy(buf.g_forceEnrollBuf, buf.g_fpImageBuf, bytes);
        return FP_RET_MOVE_LITTLE;
      }
    } else if (g_lastTemplate != nullptr) {
      t0 = sx_func_time_mark();
      // Compares with the template left by an earlier kept capture. While g_lastTemplate is null
      // there is nothing to compare with, and the capture passes without a movement check.
      const int r = g_swipeOps.is_get_required_image(g_lastTemplate, tpl.tpl, cfg->SlideEnrollArealapThreshold);
      swipe_cost_time(name, "SxIsGetRequiredImage", t0);
      if (r == 0) {
        std::memcpy(buf.g_forceEnrollBuf, buf.g_fpImageBufAlg, bytes);
        SX_LOGE_FN(name, "%s...should move a little! thr = %d, ret = %d", name, cfg->SlideEnrollArealapThreshold,
                   FP_RET_MOVE_LITTLE);
        return FP_RET_MOVE_LITTLE;
      }
    }
  }

  if (cfg->EnrollmentDuplicateCheckEn == 1) {
    // Only SWIPE_DUP_KNOWN refuses. Any other verdict, not just SWIPE_DUP_NEW, lets the enrollment
    // continue.
    const swipe_dup_verdict d = swipe_duplicate_check(name, tpl.tpl);
    if (d == SWIPE_DUP_NEW) SX_LOGD("%s...The finger is new, not existence!", name);
    if (d == SWIPE_DUP_KNOWN) {
      SX_LOGE_FN(name, "%s...The finger already existence, enroll failed!, ret = %d", name, FP_RET_DUPLICATE);
      return FP_RET_DUPLICATE;
    }
  }

  if (v4) {
    // The handover comes after the last check, so a refused capture never replaces the template
    // that the next variant 4 call compares with.
    tpl.hand_to_last_template();
    SX_LOGI("%s...save tpl", name);
    zarvo_SaveEnrollImage(buf.g_fpImageBuf);
    SX_LOGI("%s...save %d enroll image", name, index);
    return FP_RET_OK;
  }
  t0 = sx_func_time_mark();
  // slot and index are narrowed to 16 bits here and in the tips call, so they must fit int16_t:
  // 40000 would arrive as -25536.
  const int e = g_swipeOps.enroll_by_template(tpl.tpl, static_cast<int16_t>(slot), static_cast<int16_t>(index), out);
  swipe_cost_time(name, "SxEnrollByTemplate", t0);
  if (e != 0) {
    SX_LOGE_FN(name, "%s...fail to enroll! SxEnrollByTemplate() = %d, ret = %d", name, e, FP_RET_FAIL);
    return FP_RET_FAIL;
  }
  SX_LOGI("%s...enroll success!, ret = %d", name, FP_RET_OK);
  return FP_RET_OK;
}

int slide_enroll_single_call(const char* name, bool v4, int slot, int index, uint8_t* out) {
  SX_LOGV("%s...enter", name);
  const uint64_t t0 = sx_func_time_mark();
  if (!swipe_flow_ready(name, SWIPE_NEEDS_SENSOR)) return FP_RET_ERROR;
  int ret = 0;
  {
    // The inner block ends the life of state before the total time is recorded.
    // slide_enroll_single sets g_libState to 1 and has many returns, none of which resets it, so
    // the reset rests on this object.
    swipe_lib_state state;
    ret = slide_enroll_single(name, v4, slot, index, out);
  }
  swipe_cost_time(name, "total", t0);
  return ret;
}

}  // namespace

int zarvo_SlideEnroll_V3(int slot, int index, uint8_t* out) {
  return slide_enroll_single_call(__func__, false, slot, index, out);
}

// The slot 0 and the null out are never read on the variant 4 path, and index appears there only
// in log lines; it does not choose a place in the enroll list.
int zarvo_SlideEnroll_V4(int /*reserved*/, int index) {
  return slide_enroll_single_call(__func__, true, 0, index, nullptr);
}

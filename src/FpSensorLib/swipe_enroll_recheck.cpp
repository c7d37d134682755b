// Swipe enrollment with a rescan speed re-check (variant 7): the frame
// handling of variant 6 without its ranking copies and table entries, the
// non-finger model on every candidate frame, and most failures re-examined
// on the raw frames of the swipe.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/swipe_rank.h"
#include "SxLog.h"

namespace {

// The non-finger model on the copy buffer when it is switched on: true when
// it refuses the frame (with the record "<name><step>..NOT finger image").
bool refused_as_non_finger(swipe_rank_flow& f, const char* step) {
  if (g_zarvoConfigInfo->EnrollNonFingerDetect != 1) return false;
  const uint64_t t0 = sx_func_time_mark();
  const int v = g_swipeOps.enroll_non_finger_predict(f.copy.p);
  swipe_cost_time(f.name, "zarvo_EnrollNonFingerPredict", t0);
  if (v == 0) return false;
  SX_LOGE_FN(f.name, "%s%s..NOT finger image, value = %d, ret = %d", f.name, step, v, FP_RET_NOT_FINGER);
  return true;
}

int v7_only_frame(swipe_rank_flow& f) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  SX_LOGI("%s...5.5..only one image", f.name);
  swipe_rank_take(f, 1, f.enroll, f.copy.p);
  ST_FpSensorImageInfo info{};
  g_swipeOps.get_image_quality(f.copy.p, &info);
  // This variant takes no wet measure; the record keeps its place.
  SX_LOGI("%s...5.6..area = %d, quality = %d, cond = %d, wetPrcent = %d", f.name, info.area, info.quality, info.cond,
          0);
  if (refused_as_non_finger(f, "...5.8")) return FP_RET_NOT_FINGER;
  if (info.quality < cfg->ImageQualityScore) {
    SX_LOGE_FN(f.name, "%s...5.9..quality( = %d) low (Thr = %d) , ret = %d", f.name, info.quality,
               cfg->ImageQualityScore, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (info.cond < cfg->ImageValidCondScale) {
    SX_LOGE_FN(f.name, "%s...5.10..cond( = %d) low (Thr = %d) , ret = %d", f.name, info.cond,
               cfg->ImageValidCondScale, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (info.area < cfg->ImageValidAreaPercent) {
    SX_LOGE_FN(f.name, "%s...5.11..ret = %d", f.name, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  SX_LOGI("%s...5.12..get valid image, next get tpl", f.name);
  if (const int r = swipe_rank_build(f, f.first, f.copy.p, "...5.13..template_fist", "...5.14...SxGetTemplateForEnroll");
      r != 0)
    return r;
  SX_LOGI("%s..5.15..get first tpl", f.name);
  return swipe_rank_tail(f);
}

int v7_run(swipe_rank_flow& f) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  if (const int r = swipe_rank_start(f); r != 0) return r;
  uint8_t n = 0;
  if (const int r = swipe_rank_measure_and_cover(f, &n); r != 0) return r;
  if (n == 1) return v7_only_frame(f);

  const uint8_t m = swipe_rank_pass(f, n);
  if (m == 0) {
    // The copy buffer still holds the ranking pass's last frame.
    if (refused_as_non_finger(f, "...8.3")) return FP_RET_NOT_FINGER;
    if (f.max_quality <= cfg->ImageQualityScore) {
      SX_LOGE_FN(f.name, "%s...8.4..maxQuality(= %d) <= thr(= %d), ret = %d", f.name, f.max_quality,
                 cfg->ImageQualityScore, FP_RET_LOW_QUALITY);
      return FP_RET_LOW_QUALITY;
    }
    if (f.max_area <= cfg->ImageValidAreaPercent) {
      SX_LOGE_FN(f.name, "%s...8.5..maxValidArea(= %d) <= thr(= %d), ret = %d", f.name, f.max_area,
                 cfg->ImageValidAreaPercent, FP_RET_LOW_AREA);
      return FP_RET_LOW_AREA;
    }
    SX_LOGE_FN(f.name, "%s...8.6...ret = %d", f.name, FP_RET_FAIL);
    return FP_RET_FAIL;
  }
  if (m == 1) {
    SX_LOGI("%s...10.1..only one image", f.name);
    swipe_rank_take(f, 1, f.copy.p, f.enroll);
    SX_LOGI("%s...10.2..get valid image", f.name);
    if (refused_as_non_finger(f, "...10.4")) return FP_RET_NOT_FINGER;
    if (const int r = swipe_rank_build(f, f.first, f.copy.p, "...10.5..template_fist", "...10.6...SxGetTemplate");
        r != 0)
      return r;
    SX_LOGI("%s..10.7..get first tpl", f.name);
    return swipe_rank_tail(f);
  }
  swipe_rank_take(f, m - 1u, f.copy.p);
  if (refused_as_non_finger(f, "...11.1")) return FP_RET_NOT_FINGER;
  if (const int r = swipe_rank_build(f, f.end, f.copy.p, "...11.2..template_end", "...11.3...SxGetTemplate"); r != 0)
    return r;
  SX_LOGI("%s..11.4..get end tpl", f.name);
  swipe_rank_take(f, m, f.copy.p, f.enroll);
  if (refused_as_non_finger(f, "...12.1")) return FP_RET_NOT_FINGER;
  if (const int r = swipe_rank_build(f, f.first, f.copy.p, "...12.2...template_fist", "...12.3..SxGetTemplate");
      r != 0)
    return r;
  SX_LOGI("%s..12.4..get first tpl", f.name);
  const int s = g_swipeOps.is_get_required_image(f.end.tpl, f.first.tpl, cfg->SlideEnrollSpeedThreshold);
  if (s != 0) {
    SX_LOGE_FN(f.name, "%s..12.7..speed > thr, move too fast! ret = %d", f.name, FP_RET_MOVE_FAST);
    return FP_RET_MOVE_FAST;
  }
  SX_LOGI("%s.12.6..speed < thr, image is ok", f.name);
  return swipe_rank_tail(f);
}

// The results that are looked at again on the raw frames of the swipe.
bool goes_to_recheck(int ret) {
  return ret == FP_RET_ERROR || ret == FP_RET_FAIL || ret == FP_RET_MOVE_LITTLE || ret == FP_RET_DUPLICATE ||
         ret == FP_RET_MOVE_FAST;
}

// The re-check of a result that goes through it: FP_RET_MOVE_FAST when two
// consecutive images of the rescan list moved too fast; otherwise ret.
int recheck_speed(swipe_rank_flow& f, int ret) {
  if (!goes_to_recheck(ret)) return ret;
  // Without the heap images (a failure before they were made) the rescan
  // list is still empty: there is no pair to look at.
  if (f.frame.p == nullptr || f.copy.p == nullptr) return ret;
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  uint8_t last = 0;
  // 255 stands for an empty list: no pair, not 255 of them.
  if (zarvo_GetFpImageNum(&last) == 255) return ret;
  const uint32_t bytes = swipe_image_bytes();
  for (uint32_t k = 1; k <= last; ++k) {
    zarvo_GetFpImageBuffOnly(f.frame.p, bytes, k - 1);
    zarvo_GetFpImageBuffOnly(f.copy.p, bytes, k);
    const uint64_t t0 = sx_func_time_mark();
    const int fast = g_swipeOps.enroll_speed_fast_justify(f.frame.p, f.copy.p, static_cast<int>(cfg->cols),
                                                          static_cast<int>(cfg->rows));
    if (sx_func_time_on())
      SX_LOGI("%s..17.3..SxEnrollSpeedFastJustify cost time = %d ms", f.name,
              static_cast<int>(sx_func_time_mark() - t0));
    if (fast == 1 || fast == 2) return FP_RET_MOVE_FAST;
  }
  return ret;
}

}  // namespace

int zarvo_SlideEnroll_V7(int16_t slot, int index, uint8_t* out) {
  return swipe_rank_call(__func__, true, slot, index, out, v7_run, recheck_speed);
}

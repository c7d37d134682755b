// Swipe identification: up to ImageRescanCnt frames, each read directly,
// gated on its area and verified against every enrolled finger.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/swipe_common.h"
#include "SxLog.h"
#include "Zarvo_sensor.h"
#include "zarvo_fp_spi.h"

namespace {

// The frame loop; fills the outputs on a match.
int silde_identify(const char* name, uint8_t* fingerIndex, uint8_t* updateFlag) {
  ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  uint8_t* image = g_fp_image_buf->g_fpImageBufAlg;
  // A count of 0 still gives one attempt; a count of 3 runs k = 1, 2, 3.
  const uint32_t last = cfg->ImageRescanCnt == 0 ? 1 : cfg->ImageRescanCnt;

  swipe_tpl cur;
  if (!cur.renew()) {
    SX_LOGE_FN(name, "%s...template_cur = NULL, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  // first stays empty until a frame passes the area gate and then holds that frame's template for
  // the rest of the call. Later usable frames all reuse cur.
  swipe_tpl first;
  uint8_t valid_image = 0;
  int16_t finger = 0;
  int16_t update = 0;
  ST_HMatrix h{};
  for (uint32_t k = 1; k <= last; ++k) {
    // A rescan reads the next frame without the MCU handshake.
    auto rescan = [cfg] { cfg->McuInterrupMode = 0; };
    SX_LOGI("%s...verify %d times", name, static_cast<int>(k));
    uint64_t t0 = sx_func_time_mark();
    const int arg = static_cast<int>(k - 1);
    // The configured mode decides only the first read. Once rescan has set the mode to 0, the
    // following frames go through GetFpImage.
    const int read = cfg->McuInterrupMode != 0 ? GetFpImageSimple(image, arg) : GetFpImage(image, arg);
    if (read != 0) {
      // A failed read ends the identification even with frames left, as do a non-finger verdict, a
      // failed quality measure and a failed extraction. Only a small area, too much overlap or a
      // failed match leads to a rescan.
      SX_LOGE_FN(name, "%s...fail to get image, ret = %d", name, FP_RET_ERROR);
      return FP_RET_ERROR;
    }
    if (cfg->ImageSaveEn == 1) {
      SX_LOGI("%s...save %d image", name, static_cast<int>(k));
      zarvo_SaveRescanImage(image);
    }
    swipe_cost_time(name, "zarvo_GetImageData", t0);
    if (cfg->IdentifyNonFingerDetect == 1) {
      t0 = sx_func_time_mark();
      const int n = g_swipeOps.identify_non_finger_predict(image);
      swipe_cost_time(name, "zarvo_IdentifyNonFingerPredict", t0);
      if (n != 0) {
        SX_LOGE_FN(name, "%s...NOT finger image, value = %d, ret = %d", name, n, FP_RET_NOT_FINGER);
        return FP_RET_NOT_FINGER;
      }
    }
    ST_FpSensorImageInfo info{};
    if (g_swipeOps.get_image_quality(image, &info) < 0) {
      SX_LOGE_FN(name, "%s...SxGetImageQuality error, ret = %d", name, FP_RET_NOT_FINGER);
      return FP_RET_NOT_FINGER;
    }
    SX_LOGI("%s...image area = %d, threshold = %d", name, info.area, cfg->ImageVerifyValidAreaPercent);
    SX_LOGI("%s...image quality = %d, threshold = %d", name, info.quality, cfg->ImageVerifyQualityScore);
    // Equality is refused here, unlike in the enrollment gates: with a threshold of 30, 30 fails
    // and 31 passes. The quality is only logged and does not gate the frame.
    if (info.area <= cfg->ImageVerifyValidAreaPercent) {
      if (k < last) {
        SX_LOGW("%s...current image area = 0, rescan again", name);
        rescan();
        continue;
      }
      SX_LOGE_FN(name, "%s...identify fail! , error, ret = %d", name, FP_RET_LOW_AREA);
      return FP_RET_LOW_AREA;
    }
    SX_LOGI("%s...validImage = %d", name, valid_image + 1);

    // Taken before valid_image is raised, because the verify call below still needs to know which
    // template this round filled.
    const bool first_usable = valid_image == 0;
    t0 = sx_func_time_mark();
    int e = 0;
    if (first_usable) {
      if (!first.renew()) {
        SX_LOGE_FN(name, "%s...template_first = NULL, ret = %d", name, FP_RET_ERROR);
        return FP_RET_ERROR;
      }
      e = g_swipeOps.get_template(image, first.tpl, &info);
    } else {
      e = g_swipeOps.get_template(image, cur.tpl, &info);
    }
    swipe_cost_time(name, "SxGetTemplate", t0);
    std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, image, swipe_image_bytes());
    if (e != 0) {
      SX_LOGE_FN(name, "%s...SxGetTemplate() = %d, error, ret = %d", name, e, e);
      return e;
    }
    ++valid_image;

    // Also on the first usable frame after a small one: cur is still empty.
    if (k >= 2 && first.tpl != nullptr) {
      // The comparison is with the first usable frame, not the previous one. With last = 3 and
      // frame 1 usable but unmatched, an answer of 0 on frame 2 skips its verification and reads
      // frame 3; an answer of 0 on frame 3 verifies it anyway, since no frame is left.
      const int o = g_swipeOps.is_get_required_image(first.tpl, cur.tpl, cfg->RescanOverlapAreaThreshold);
      if (o != 0) {
        SX_LOGI("%s...get the usefully image! (rescan times = %d)", name, static_cast<int>(k));
      } else if (k < last) {
        SX_LOGW("%s...current tpl and first tpl overlap area > overlap_area_thr(=%d), rescan again", name,
                cfg->RescanOverlapAreaThreshold);
        rescan();
        continue;
      } else {
        SX_LOGI("%s...the last image, need verify!", name);
      }
    }

    t0 = sx_func_time_mark();
    // finger and update are 16-bit locals that reach the caller's bytes only on a match, so a
    // failed round leaves the outputs untouched.
    const int r = g_swipeOps.verify_by_template(first_usable ? first.tpl : cur.tpl, &finger, &update, &h,
                                                cfg->VerifyQuicklyEn);
    swipe_cost_time(name, "SxVerifyByTemplate", t0);
    if (r == 0) {
      SX_LOGI("%s...identify success!, ret = %d", name, FP_RET_OK);
      *fingerIndex = static_cast<uint8_t>(finger);
      *updateFlag = static_cast<uint8_t>(update);
      return FP_RET_OK;
    }
    if (k < last) {
      // Logged as an error although the flow goes on; the call fails only when the last frame does
      // not match either.
      SX_LOGE_FN(name, "%s...identify fail! SxVerifyByTemplate() = %d, error, ret = %d, rescan again", name, r,
                 FP_RET_FAIL);
      rescan();
      continue;
    }
    SX_LOGE_FN(name, "%s...identify fail! SxVerifyByTemplate() = %d, error, ret = %d", name, r, FP_RET_FAIL);
    return FP_RET_FAIL;
  }
  return FP_RET_FAIL;
}

}  // namespace

int zarvo_SildeIdentify(uint8_t* fingerIndex, uint8_t* updateFlag) {
  const char* name = __func__;
  SX_LOGV("%s...enter", name);
  const uint64_t t0 = sx_func_time_mark();
  if (!swipe_flow_ready(name, SWIPE_NEEDS_SENSOR)) return FP_RET_ERROR;
  // The frame loop may set McuInterrupMode to 0 in the shared configuration, so the configured
  // value is remembered before it starts.
  const uint8_t mode = g_zarvoConfigInfo->McuInterrupMode;
  int ret = 0;
  {
    swipe_lib_state state;
    g_libState = 2;
    ret = silde_identify(name, fingerIndex, updateFlag);
    // Restored here, after the loop's many returns have come together, whatever the result.
    // Without this, one rescan would switch later captures to the other read function.
    g_zarvoConfigInfo->McuInterrupMode = mode;
    zarvo_DestroyImage();
  }
  swipe_cost_time(name, "total", t0);
  return ret;
}

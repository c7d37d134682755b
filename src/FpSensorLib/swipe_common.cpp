// Pieces the swipe flows share.
#define SX_LOG_FILE "../src/FpSensorLib"
#include "FpSensorLib/swipe_common.h"

#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"

// Gives the swipe flows a readiness gate, an exchangeable table of algorithm calls and small
// helpers for frames and templates. A flow has to pass swipe_flow_ready first, because the size,
// frame and duplicate helpers read g_zarvoConfigInfo without a null test. g_swipeOps starts as a
// copy of the constant table, so a replaced entry can be restored from it.
const zarvo_swipe_ops_t ZARVO_SWIPE_OPS_DEFAULT = {
    SxGetImageQuality,   SxGetImagePhyArea,      SxGetWetPercent,          SxCoverArea,
    SxGetTemplate,       SxGetTemplateForEnroll, SxVerifyByTemplate,       SxEnrollByTemplate,
    SxEnrollTipsTemplate, SxIsGetRequiredImage,  SxEnrollSpeedFastJustify, zarvo_EnrollNonFingerPredict,
    zarvo_IdentifyNonFingerPredict,
};
zarvo_swipe_ops_t g_swipeOps = ZARVO_SWIPE_OPS_DEFAULT;

uint32_t swipe_image_bytes() { return g_zarvoConfigInfo->cols * g_zarvoConfigInfo->rows; }

bool swipe_flow_ready(const char* name, uint32_t needs) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  if (cfg == nullptr || g_fp_image_buf == nullptr) {
    SX_LOGE_FN(name, "%s...library not initialised, ret = %d", name, -1);
    return false;
  }
  // The buffers were sized at the last zarvo_InitFpAlg; a later size change
  // would make every copy below run past them.
  const uint64_t bytes = static_cast<uint64_t>(cfg->cols) * cfg->rows;
  // Only the product is compared, in 64 bits so that large sides cannot wrap round to a match.
  // Buffers built for 64 x 80 also accept 80 x 64, as both need 5120 bytes.
  if (bytes == 0 || bytes != g_fp_image_buf->size) {
    SX_LOGE_FN(name, "%s...image size %d x %d does not match the buffers (%d), ret = %d", name,
               static_cast<int>(cfg->cols), static_cast<int>(cfg->rows), static_cast<int>(g_fp_image_buf->size), -1);
    return false;
  }
  if ((needs & SWIPE_NEEDS_SENSOR) != 0) {
    // The sensor reads write whole raw frames into the flow's buffers.
    if (sxSpiObj == nullptr || g_slideEnrollInstance == nullptr ||
        static_cast<uint32_t>(sxSpiObj->raw_cols) * sxSpiObj->raw_rows > bytes) {
      SX_LOGE_FN(name, "%s...raw frame does not fit the image buffers, ret = %d", name, -1);
      return false;
    }
  }
  // The limit itself is allowed: 160 x 160 is exactly 25600 bytes and passes.
  if ((needs & SWIPE_NEEDS_WORK_IMAGES) != 0 && bytes > ZARVO_SWIPE_WORK_IMAGE_BYTES) {
    SX_LOGE_FN(name, "%s...image of %d bytes exceeds the work images, ret = %d", name, static_cast<int>(bytes), -1);
    return false;
  }
  return true;
}

void swipe_cost_time(const char* name, const char* step, uint64_t t0) { SX_LOG_COST_TIME_OF(name, step, t0); }

swipe_dup_verdict swipe_duplicate_check(const char* name, ST_ZarvoTemplate* tpl) {
  int16_t finger = 0;
  int16_t update = 0;
  ST_HMatrix h{};
  const uint64_t t0 = sx_func_time_mark();
  const int r = g_swipeOps.verify_by_template(tpl, &finger, &update, &h, g_zarvoConfigInfo->VerifyQuicklyEn);
  swipe_cost_time(name, "SxVerifyByTemplate", t0);
  // Must come first: the low 16 bits of -1 are 0xFFFF, so the test below would let it end as
  // SWIPE_DUP_OTHER. A result of 0x10000 counts as known, 5 as other.
  if (r == -1) return SWIPE_DUP_NEW;
  if ((r & 0xFFFF) == 0) return SWIPE_DUP_KNOWN;
  return SWIPE_DUP_OTHER;
}

void swipe_fetch_frame(uint8_t* dst, uint32_t number) { zarvo_get_sensor_image_buff(dst, swipe_image_bytes(), number); }

void swipe_tpl::hand_to_last_template() {
  // The old template is released before its pointer is overwritten. Clearing tpl afterwards keeps
  // the destructor from releasing the template that g_lastTemplate now owns.
  SxReleaseZarvoTemplate(g_lastTemplate);
  g_lastTemplate = tpl;
  tpl = nullptr;
}

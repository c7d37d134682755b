// Enrollment: the enroll entry that picks the flow of the configured swipe
// mode, the one-touch enrollment with its gates and checks, the forced
// enrollment of a sample the move-a-little check refused, cancel, and the
// per-finger store of enrolled images for the true/false-finger check.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/flow_deps.h"
#include "FpSensorLib/flow_kit.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxLog.h"

namespace {

// Turns one captured touch into a template of a finger. zarvo_Enroll picks the flow by the
// configured mode; the one-touch flow captures, gates, extracts, checks for duplicates and for too
// little movement, then enrolls. The template outlives the call in g_lastTemplate, which is how a
// forced enrollment can later take a sample the movement check refused. Cancel drops that template
// with the other leftovers. The flows work on shared globals without a lock here, so calls must
// not overlap.
constexpr uint8_t kStateIdle = 0;
constexpr uint8_t kStateEnroll = 1;

}  // namespace

int zarvo_AppendEnrollImageData(uint16_t slot, const uint8_t* image) {
  const ST_ZarvoConfigInfo* c = g_zarvoConfigInfo;
  if (slot >= SX_MAX_FINGERS || image == nullptr || c == nullptr) return -1;
  // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and pass the
  // size test below.
  const uint64_t n = static_cast<uint64_t>(c->cols) * c->rows;
  ST_EnrollImageData& store = g_enrollImageData[slot];
  // A store slot holds 9216 bytes: a larger image is not kept at all
  // rather than cut.
  if (n > ZARVO_ENROLL_IMAGE_BYTES || store.imageCount < 0 || store.imageCount >= ZARVO_ENROLL_IMAGE_SLOTS) return -1;
  const int at = store.imageCount;
  std::memcpy(store.images[at], image, static_cast<size_t>(n));
  // The count rises only after the copy, and the index returned is the one before the rise: the
  // first image of a finger gives 0.
  store.imageCount = at + 1;
  return at;
}

namespace {

void save_enroll_image(const char* entry, uint16_t slot) {
  // The configuration is used unchecked, so callers must have passed sx_flow_image_bytes first. A
  // store that is full or refuses the image does not change the enrollment's result.
  if (g_zarvoConfigInfo->TrueFalseFingerDetect != 1) return;
  const int at = zarvo_AppendEnrollImageData(slot, g_fp_image_buf->g_fpImageBuf);
  if (at >= 0) SX_LOGI("%s...save enroll image data, index = %d", entry, at);
}

// The gates of one enroll sample, in order: 0 or the refusal.
int enroll_gates(const char* entry, const ST_FpSensorImageInfo& info, const ST_ZarvoConfigInfo& c) {
  // The comparisons are strict, so a value equal to its threshold passes.
  const unsigned q = info.quality, a = info.area, cond = info.cond;
  const unsigned qThr = c.ImageQualityScore, aThr = c.ImageValidAreaPercent, cThr = c.ImageValidCondScale;
  // A small area is the stronger reason: it wins over a low quality.
  if (q < qThr && a >= aThr) {
    SX_LOGE("%s...poor image quality(= %d),threshold = %d, error, ret = %d", entry, q, qThr, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  // With the default thresholds 30 and 90, quality 20 and area 50 skip the test above and end here
  // as a low area, while quality 20 and area 95 end above as a low quality.
  if (a < aThr) {
    SX_LOGE("%s...image area is too small(= %d),threshold = %d, error, ret = %d", entry, a, aThr, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  // A wet image shares its return code with a poor one; only the log tells them apart.
  if (cond < cThr) {
    SX_LOGE("%s...image is too wet(= %d),threshold = %d, error, ret = %d", entry, cond, cThr, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  return 0;
}

// Steps of one sample after the capture; the new template (*made) belongs
// to g_lastTemplate once it is built.
int enroll_sample(uint16_t slot, int index, uint8_t* out, ST_ZarvoTemplate** made, uint32_t n) {
  // The public entry's name is fixed here because __func__ would log this helper's name instead.
  static constexpr const char* entry = "zarvo_NoneSlideEnroll";
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  ST_ZarvoImgeBuf& b = *g_fp_image_buf;
  ST_FpSensorImageInfo info = {0, 0, 0, 0};

  uint64_t t = sx_func_time_mark();
  const int g = zarvo_GetImageData(0, &info, 0);
  SX_LOG_COST_TIME_OF(entry, "zarvo_GetImageData", t);
  SX_LOGV("%s...zarvo_GetImageData ret = %d", entry, g);
  // Both named refusals are tested before the general negative test so that each gets its own log
  // line. Any other result that is not negative counts as a capture.
  if (g == FP_RET_NOT_FINGER) {
    SX_LOGE("%s...none finger image, error, ret = %d", entry, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  if (g == FP_RET_MOVE_FAST) {
    SX_LOGE("%s...finger move too fast, ret = %d", entry, FP_RET_MOVE_FAST);
    return FP_RET_MOVE_FAST;
  }
  if (g < 0) {
    SX_LOGE("%s...fail to get image, error, ret = %d", entry, g);
    return g;
  }

  // The measures are recorded ahead of the gates, so a sample refused below still has its entry in
  // the information table.
  const int phy = g_flowOps.get_image_phy_area(b.g_fpImageBufAlg);
  const int pixel = zarvo_GetImagePixel(b.g_fpImageBufAlg);
  zarvo_SetImageInfoBuf_v2(0, info.area, info.quality, info.cond, static_cast<uint8_t>(phy),
                           static_cast<uint32_t>(pixel));

  // The predictor runs only for the value 1, and any answer but 0 refuses the sample.
  if (c.EnrollNonFingerDetect == 1) {
    const int v = zarvo_EnrollNonFingerPredict(b.g_fpImageBufAlg);
    if (v != 0) {
      SX_LOGE("%s...NOT finger image, value = %d, ret = %d", entry, v, FP_RET_NOT_FINGER);
      return FP_RET_NOT_FINGER;
    }
  }
  SX_LOGI("%s...image quality = %d (thr = %d), area = %d (thr = %d), cond = %d (thr = %d)", entry, info.quality,
          c.ImageQualityScore, info.area, c.ImageValidAreaPercent, info.cond, c.ImageValidCondScale);
  if (const int r = enroll_gates(entry, info, c); r != 0) return r;

  // Created after the gates, so a refused image costs no template. From here until the hand-over
  // below, *made owns it and the caller releases it on a failed extraction.
  ST_ZarvoTemplate* tpl = SxCreateZarvoTemplate();
  if (tpl == nullptr) {
    SX_LOGE("%s...template_cur = NULL, ret = %d", entry, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  *made = tpl;
  t = sx_func_time_mark();
  const int e = g_flowOps.get_template(b.g_fpImageBufAlg, tpl, &info);
  SX_LOG_COST_TIME_OF(entry, "SxGetTemplate", t);
  // Extraction takes the image as writable, so this keeps the buffer as it stands afterwards. It
  // comes before the error check and therefore also happens when extraction failed.
  std::memcpy(b.g_fpImageBufAfterSpa, b.g_fpImageBufAlg, n);
  if (e != 0) {
    SX_LOGE("%s...SxGetTemplate() = %d, error, ret = %d", entry, e, e);
    return e;
  }
  // The previous template is released only once the new one is built, so a failed extraction
  // leaves it in place. The refusals below leave the new one in g_lastTemplate.
  SxReleaseZarvoTemplate(g_lastTemplate);
  g_lastTemplate = tpl;
  *made = nullptr;

  if (c.EnrollmentDuplicateCheckEn == 1) {
    int16_t finger = 0, update = 0;
    ST_HMatrix h = {};
    t = sx_func_time_mark();
    const int d = g_flowOps.verify_by_template(tpl, &finger, &update, &h, c.VerifyQuicklyEn);
    SX_LOG_COST_TIME_OF(entry, "SxVerifyByTemplate", t);
    // -1 means no match. Otherwise the low 16 bits decide: 0x30000 has them at 0 and is a
    // duplicate, while 5 is neither case and enrollment goes on.
    if (d == -1) {
      SX_LOGD("%s...The finger is new, not existence!", entry);
    } else if ((d & 0xFFFF) == 0) {
      SX_LOGE("%s...The finger already existence, enroll failed!, ret = %d", entry, FP_RET_DUPLICATE);
      return FP_RET_DUPLICATE;
    }
  }

  // Any value but 0 turns the check on, and the value itself is passed to the matcher.
  if (c.EnrollmentTipsEn != 0) {
    t = sx_func_time_mark();
    const int m = g_flowOps.enroll_tips_template(c.EnrollmentTipsEn, tpl, static_cast<int16_t>(slot), static_cast<int16_t>(index),
                                       c.EnrollmentTipsMinArea, c.EnrollmentTipsMaxArea, c.EnrollmentTipsMode,
                                       c.EnrollmentTipsDeltaAngle);
    SX_LOG_COST_TIME_OF(entry, "SxEnrollTipsTemplate", t);
    if (m != 0) {
      SX_LOGE("%s...should move a little! SxEnrollTipsTemplate() = %d, ret = %d", entry, m, FP_RET_MOVE_LITTLE);
      // Keeps the refused image for the force entries, since the next capture may replace it. Its
      // template is already in g_lastTemplate.
      std::memcpy(b.g_forceEnrollBuf, b.g_fpImageBuf, n);
      return FP_RET_MOVE_LITTLE;
    }
  }

  t = sx_func_time_mark();
  const int r = g_flowOps.enroll_by_template(tpl, static_cast<int16_t>(slot), static_cast<int16_t>(index), out);
  SX_LOG_COST_TIME_OF(entry, "SxEnrollByTemplate", t);
  if (r != 0) {
    SX_LOGE("%s...fail to enroll! SxEnrollByTemplate() = %d, ret = %d", entry, r, FP_RET_FAIL);
    return FP_RET_FAIL;
  }
  SX_LOGI("%s...enroll success!, ret = %d", entry, FP_RET_OK);
  save_enroll_image(entry, slot);
  return FP_RET_OK;
}

}  // namespace

// Wraps enroll_sample with the checks, the clearing of the last sample's leftovers and the state
// change. enroll_sample has many returns, so the clean-up they share sits here.
int zarvo_NoneSlideEnroll(uint16_t slot, int index, uint8_t* out) {
  SX_LOGV("%s...enter", __func__);
  const uint64_t start = sx_func_time_mark();
  // Besides the size, this proves that the configuration and image buffers exist, which
  // enroll_sample relies on without checking.
  const uint32_t n = sx_flow_image_bytes();
  if (n == 0 || out == nullptr) {
    SX_LOGE("%s...input error", __func__);
    return FP_RET_ERROR;
  }
  zarvo_ClearImageInfoBuf();
  zarvo_DestroyRescanImage();
  if (slot < SX_MAX_FINGERS) zarvo_ResetOptimizeIdentifyHistory(slot);
  // Set after the input check, so the early return above has no state to restore.
  g_libState = kStateEnroll;

  ST_ZarvoTemplate* made = nullptr;
  const int ret = enroll_sample(slot, index, out, &made, n);
  // A template whose extraction failed never became g_lastTemplate.
  SxReleaseZarvoTemplate(made);
  g_libState = kStateIdle;
  SX_LOG_COST_TIME("total", start, sx_func_time_mark());
  return ret;
}

// Enrolls the template left in g_lastTemplate without a new capture and without repeating the
// gates, the duplicate check or the movement check. It is meant to follow a zarvo_NoneSlideEnroll
// that got as far as building a template.
int zarvo_NoneSlideForceEnroll(uint16_t slot, int index, uint8_t* out) {
  SX_LOGV("%s...enter", __func__);
  const uint64_t start = sx_func_time_mark();
  if (sx_flow_image_bytes() == 0 || out == nullptr) {
    SX_LOGE("%s...input error", __func__);
    return FP_RET_ERROR;
  }
  const uint64_t t = sx_func_time_mark();
  const int e = g_flowOps.enroll_by_template(g_lastTemplate, static_cast<int16_t>(slot), static_cast<int16_t>(index), out);
  SX_LOG_COST_TIME("SxEnrollByTemplate", t, sx_func_time_mark());
  int ret = FP_RET_OK;
  if (e != 0) {
    SX_LOGE("%s...fail to enroll! SxEnrollByTemplate() = %d, ret = %d", __func__, e, FP_RET_FAIL);
    ret = FP_RET_FAIL;
  } else {
    SX_LOGI("%s...enroll success!, ret = %d", __func__, FP_RET_OK);
    save_enroll_image(__func__, slot);
  }
  g_libState = kStateIdle;
  const bool save = g_zarvoConfigInfo->ImageSaveEn == 1;
  if (save) SX_LOGI("%s...save image", __func__);
  zarvo_DestroyRescanImage();
  // The dump then shows the refused sample the forced enrollment took.
  if (save) zarvo_SaveRescanImage(g_fp_image_buf->g_forceEnrollBuf);
  SX_LOG_COST_TIME("total", start, sx_func_time_mark());
  return ret;
}

// Only passes the kept image on for saving; no template is enrolled here. The first argument is
// ignored, and the result is 0 even when there is no buffer.
int zarvo_SlideForceEnroll(int, int index) {
  if (g_fp_image_buf != nullptr && g_fp_image_buf->g_forceEnrollBuf != nullptr) {
    zarvo_SaveEnrollImage(g_fp_image_buf->g_forceEnrollBuf);
    SX_LOGD("%s...save force enroll image, enroll_index = %d", __func__, index);
  }
  return 0;
}

// Repeats the movement check on the last template with the caller's own limits in place of the
// configured ones. compareIndex goes where enroll_sample passes EnrollmentTipsEn. Without a
// template the result is 0, the value enroll_sample takes as no need to move.
int zarvo_EnrollTipsTemplate(int compareIndex, int16_t fingerId, int16_t enrollIndex, int32_t p1, uint32_t p2,
                             uint8_t p3, uint8_t p4) {
  if (g_lastTemplate == nullptr) return 0;
  const int r = g_flowOps.enroll_tips_template(compareIndex, g_lastTemplate, fingerId, enrollIndex, p1, p2, p3, p4);
  SX_LOGI("%s...ret = %d, compareIndex = %d, fingerId = %d, enrollIndex = %d", __func__, r,
          static_cast<uint16_t>(compareIndex), fingerId, enrollIndex);
  return r;
}

int zarvo_Enroll(uint16_t slot, uint8_t index, uint8_t* out) {
  if (out == nullptr || g_zarvoConfigInfo == nullptr) {
    SX_LOGE("%s...input error", __func__);
    return FP_RET_ERROR;
  }
  *out = 0;
  // Cleared for each enrollment so that a rate from an earlier one is not read as this one's.
  g_classifierRate = 0.0f;
  const uint8_t mode = g_zarvoConfigInfo->SlideEnrollEn;
  if (mode >= 1 && mode <= 7)
    SX_LOGI("%s...slide_enroll_en = %d, do zarvo_SlideEnroll_V%d", __func__, mode, mode);
  else
    SX_LOGI("%s...slide_enroll_en = %d, do zarvo_NoneSlideEnroll", __func__, mode);
  // A mode outside 1 to 7, such as 0 or 9, takes the one-touch flow.
  switch (mode) {
    case 1: return zarvo_SlideEnroll_V1(slot, index, out);
    case 2: return zarvo_SlideEnroll_V2(slot, index, out);
    case 3: return zarvo_SlideEnroll_V3(slot, index, out);
    // Modes 4 and 5 receive 0 in place of the slot and do not get out, so *out keeps the 0 written
    // above.
    case 4: return zarvo_SlideEnroll_V4(0, index);
    case 5: return zarvo_SlideEnroll_V5(0, index);
    case 6: return zarvo_SlideEnroll_V6(static_cast<int16_t>(slot), index, out);
    case 7: return zarvo_SlideEnroll_V7(static_cast<int16_t>(slot), index, out);
    default: return zarvo_NoneSlideEnroll(slot, index, out);
  }
}

// The same forced flow serves every swipe mode; the mode is only logged. The configuration is
// tested again because the flow returns an error, not a stop, when it is missing.
int zarvo_ForceEnroll(uint16_t slot, uint8_t index, uint8_t* out) {
  const int r = zarvo_NoneSlideForceEnroll(slot, index, out);
  SX_LOGI("%s...slide_enroll mode = %d, ret = %d", __func__,
          g_zarvoConfigInfo != nullptr ? g_zarvoConfigInfo->SlideEnrollEn : 0, r);
  return r;
}

void zarvo_CancelEnroll(uint16_t slot) {
  SxReleaseZarvoTemplate(g_lastTemplate);
  // Cleared so that no later call uses or releases the freed template again.
  g_lastTemplate = nullptr;
  zarvo_DestroyEnrollImage();
  zarvo_DestroyImageTpl();
  zarvo_DestroyRescanImage();
  SxResetNegativeTemplateBuf();
  // The shared leftovers above are dropped even for a slot out of range; the steps below are then
  // skipped, as the slot indexes the image store.
  if (slot >= SX_MAX_FINGERS) {
    SX_LOGE("%s...finger slot = %d error, ret = %d", __func__, slot, FP_RET_FAIL);
    return;
  }
  if (g_zarvoConfigInfo != nullptr && g_zarvoConfigInfo->TrueFalseFingerDetect == 1) {
    // Zeroing the whole entry also resets imageCount, so the next stored image starts at index 0.
    std::memset(&g_enrollImageData[slot], 0, sizeof g_enrollImageData[slot]);
    SX_LOGI("%s...del enroll image data", __func__);
  }
  // The half-enrolled finger is the one not marked complete.
  SxDeleteInvalidTplData();
}

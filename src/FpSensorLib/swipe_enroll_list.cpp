// Swipe enrollment from the saved-frame list: variants 1 and 2 enroll an
// evenly spread selection of the cleaned frames, variant 5 keeps one or a
// few of them in the enroll list for a later enrollment.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/swipe_common.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"

namespace {

// Sub-templates the finger may still take. An index at or past the maximum
// leaves none (the 8-bit difference would wrap into a large count).
uint8_t enroll_remaining(int index) {
  const int max = g_zarvoConfigInfo->EnrollMaxTpl;
  return index >= max ? 0 : static_cast<uint8_t>(max - index);
}

uint8_t area_of(const uint8_t* image) {
  ST_FpSensorImageInfo info{};
  g_swipeOps.get_image_quality(image, &info);
  return info.area;
}

// Reads one swipe into the saved-frame list through the flow's working copy.
// 0, or FP_RET_NOT_FINGER.
int read_swipe(const char* name) {
  const uint64_t t0 = sx_func_time_mark();
  const int r = zarvo_SlideEnrollReadImage(g_fp_image_buf->g_fpImageBufAlg);
  swipe_cost_time(name, "zarvo_GetImageData", t0);
  SX_LOGD("%s...zarvo_GetImageData ret = %d", name, r);
  if (r != 0) {
    SX_LOGE_FN(name, "%s...fail to get image, error, ret = %d", name, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  return 0;
}

// Where the frame count is taken: after the read, or after the cleaning
// (whose record V5 writes in its own form).
enum count_stage { COUNT_AFTER_READ, COUNT_AFTER_CLEAN, COUNT_AFTER_CLEAN_V5 };

// Frame count of the list; FP_RET_ERROR with its record when it is empty.
int frames_in_list(const char* name, count_stage stage, uint8_t* count) {
  uint8_t index = 0;
  *count = zarvo_get_sensor_image_num(&index);
  if (stage == COUNT_AFTER_READ)
    SX_LOGI("%s...get_img_num = %d, get_img_index = %d", name, *count, index);
  else if (stage == COUNT_AFTER_CLEAN)
    SX_LOGI("%s...4...get_img_num = %d, get_img_index = %d", name, *count, index);
  else
    SX_LOGI("%s..4..get_img_num = %d, get_img_index = %d", name, *count, index);
  if (*count == 0) {
    SX_LOGE_FN(name, "%s...NOT finger image, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  return 0;
}

// Drops the frames without area at the start of the swipe, the frames that
// cover the area of the frame before them and the weak frames at its end,
// then purges them. 0 with *left frames numbered 1..*left, or FP_RET_ERROR.
int clean_frame_list(const char* name, bool v5, uint8_t n, uint8_t* work, uint8_t* left) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  uint8_t* image = g_fp_image_buf->g_fpImageBuf;

  uint32_t first = n + 1u;
  for (uint32_t i = 1; i <= n; ++i) {
    swipe_fetch_frame(image, i);
    if (area_of(image) != 0) {
      first = i;
      break;
    }
    zarvo_set_sensor_image_invalid(i);
    SX_LOGI("%s...2.1 image %d is invalid", name, static_cast<int>(i));
  }
  SX_LOGI("%s...2.1...first_valid_image = %d, get_img_num = %d", name, static_cast<int>(first), n);

  // Every frame is compared with the one directly before it, marked or not.
  bool compared = false;
  for (uint32_t v = first; v + 1 <= n; ++v) {
    compared = true;
    swipe_fetch_frame(image, v);
    swipe_fetch_frame(work, v + 1);
    const int r = g_swipeOps.cover_area(image, work, static_cast<uint16_t>(cfg->rows), static_cast<uint16_t>(cfg->cols),
                                        5, cfg->CoverAreaScale);
    if (r == 1 || r == -1) {
      zarvo_set_sensor_image_invalid(v + 1);
      SX_LOGI("%s...2.2 image %d is invalid", name, static_cast<int>(v + 1));
    }
  }
  SX_LOGI("%s...2.2...first_valid_image = %d, get_img_num = %d", name, static_cast<int>(compared ? n : first), n);

  uint32_t last = 0;
  for (uint32_t j = n; j >= 1; --j) {
    swipe_fetch_frame(work, j);
    if (area_of(work) > cfg->ImageValidAreaPercent) {
      last = j;
      break;
    }
    zarvo_set_sensor_image_invalid(j);
    SX_LOGI("%s...3 image %d is invalid", name, static_cast<int>(j));
  }
  if (!v5) SX_LOGI("%s...3...last_valid_image = %d", name, static_cast<int>(last));

  zarvo_delete_invalid_sensor_image();
  return frames_in_list(name, v5 ? COUNT_AFTER_CLEAN_V5 : COUNT_AFTER_CLEAN, left);
}

// From the swipe read to the cleaned frame list, shared by the three
// variants once their templates exist: 0 with *m frames numbered 1..*m and
// work allocated, or the call's result.
int read_and_clean(const char* name, bool v5, swipe_block& work, uint8_t* m) {
  g_libState = 1;
  if (const int r = read_swipe(name); r != 0) return r;
  work.p = static_cast<uint8_t*>(SxAlloc(static_cast<int>(swipe_image_bytes())));
  if (work.p == nullptr) {
    SX_LOGE_FN(name, "%s...SxAlloc image buf error!, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  SX_LOGI("%s...Enroll start!", name);
  uint8_t n = 0;
  if (const int r = frames_in_list(name, COUNT_AFTER_READ, &n); r != 0) return r;
  return clean_frame_list(name, v5, n, work.p, m);
}

// Appends frames 1..m of the list to the rescan list through work.
void save_frames_for_rescan(const char* name, uint8_t* work, uint32_t m) {
  for (uint32_t k = 1; k <= m; ++k) {
    SX_LOGI("%s...save %d image", name, static_cast<int>(k));
    swipe_fetch_frame(work, k);
    zarvo_SaveRescanImage(work);
  }
}

// The part V1 and V2 share once the frames are cleaned (and, for V2, once
// the frames like the reader's last one are dropped): the evenly spread
// selection and its enrollment.
int enroll_selection(const char* name, bool v2, int slot, int index, uint8_t* out, uint8_t m,
                     ST_ZarvoTemplate* tpl) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  uint8_t* image = g_fp_image_buf->g_fpImageBuf;
  const uint8_t remaining = enroll_remaining(index);
  const uint8_t limit = remaining < cfg->OneSlideEnrollMaxTpls ? remaining : cfg->OneSlideEnrollMaxTpls;
  uint32_t samples = m;
  float step = 1.0f;
  if (m > limit) {
    samples = limit;
    step = static_cast<float>(m) / static_cast<float>(limit);
  }
  if (v2)
    SX_LOGI("%s...7...enroll_start_index = %d, enroll_image_num = %d", name, 1, static_cast<int>(samples));
  else
    SX_LOGI("%s...5...enroll_start_index = %d, enroll_image_num = %d", name, 1, static_cast<int>(samples));
  if (samples == 0) return 0;

  int ok = 0;
  int status = 0;
  bool dup_passed = false;
  float position = 1.0f;
  for (uint32_t s = 0; s < samples; ++s, position += step) {
    const auto frame = static_cast<uint32_t>(position + 0.5f);
    swipe_fetch_frame(image, frame);
    if (cfg->ImageSaveEn == 1) {
      SX_LOGI("%s...save %d image", name, static_cast<int>(frame));
      zarvo_SaveRescanImage(image);
    }
    const int t = g_swipeOps.get_template(image, tpl, nullptr);
    if (t != 0) {
      SX_LOGE_FN(name, "%s...SxGetTemplate() = %d, error, ret = %d", name, t, t);
      status = t;
      continue;
    }
    if (!dup_passed && cfg->EnrollmentDuplicateCheckEn == 1) {
      const swipe_dup_verdict d = swipe_duplicate_check(name, tpl);
      if (d == SWIPE_DUP_KNOWN) {
        SX_LOGE_FN(name, "%s...The finger already existence, enroll failed!, ret = %d", name, FP_RET_DUPLICATE);
        return FP_RET_DUPLICATE;
      }
      if (d == SWIPE_DUP_NEW) SX_LOGD("%s...The finger is new, not existence!", name);
      dup_passed = true;
    }
    const int e = g_swipeOps.enroll_by_template(tpl, static_cast<int16_t>(slot),
                                                static_cast<int16_t>(static_cast<uint8_t>(index)), out);
    if (e != 0) {
      SX_LOGE_FN(name, "%s...fail to enroll! SxEnrollByTemplate() = %d, ret = %d", name, e, FP_RET_FAIL);
      status = FP_RET_FAIL;
      continue;
    }
    ++index;
    ++ok;
    status = 0;
    SX_LOGI("%s...img_index = %d, valid_enroll_cont = %d, enroll_index = %d, enroll_remain = %d", name,
            static_cast<int>(frame), ok, index, remaining);
    // V2 compares the next swipe's frames with the sample enrolled last.
    if (v2) std::memcpy(g_fp_image_buf->g_fpImageBufAlg, image, swipe_image_bytes());
  }
  return ok > 0 ? ok : status;
}

// V1 and V2 from the swipe read to the enrollment.
int slide_enroll_list(const char* name, bool v2, int slot, int index, uint8_t* out) {
  swipe_tpl tpl;
  if (!tpl.renew()) {
    SX_LOGE_FN(name, "%s...template_cur = NULL, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  swipe_block work;
  uint8_t m = 0;
  if (const int r = read_and_clean(name, false, work, &m); r != 0) return r;

  if (!v2) {
    SX_LOGI("%s...4...value_num = %d", name, m);
  } else {
    // Frames that still show what the reader's last frame shows add nothing.
    const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
    for (uint32_t k = 1; k <= m; ++k) {
      swipe_fetch_frame(work.p, k);
      if (g_swipeOps.cover_area(g_fp_image_buf->g_fpImageBufAlg, work.p, static_cast<uint16_t>(cfg->rows),
                                static_cast<uint16_t>(cfg->cols), 5, cfg->CoverAreaScale) == 1) {
        zarvo_set_sensor_image_invalid(k);
        SX_LOGI("%s...5.1 image %d is invalid", name, static_cast<int>(k));
      }
    }
    zarvo_delete_invalid_sensor_image();
    m = zarvo_get_sensor_image_num(nullptr);
    if (m == 0) {
      SX_LOGE_FN(name, "%s...NOT finger image, ret = %d", name, FP_RET_ERROR);
      return FP_RET_ERROR;
    }
    SX_LOGI("%s...6...value_num = %d", name, m);
  }
  return enroll_selection(name, v2, slot, index, out, m, tpl.tpl);
}

int slide_enroll_list_call(const char* name, bool v2, int slot, int index, uint8_t* out) {
  if (!v2) SX_LOGV("%s...enter", name);
  const uint64_t t0 = sx_func_time_mark();
  if (!swipe_flow_ready(name, SWIPE_NEEDS_SENSOR)) return FP_RET_ERROR;
  int ret = 0;
  {
    swipe_lib_state state;
    ret = slide_enroll_list(name, v2, slot, index, out);
    zarvo_DestroyImage();
  }
  swipe_cost_time(name, "total", t0);
  return ret;
}

// V5 once the frames are cleaned: m frames numbered 1..m.
int slide_enroll_v5_keep(const char* name, int index, uint8_t m, uint8_t* work, swipe_tpl& first, swipe_tpl& last) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  const uint8_t remaining = enroll_remaining(index);

  swipe_fetch_frame(work, 1);
  if (const int t = g_swipeOps.get_template_for_enroll(work, first.tpl); t != 0) {
    SX_LOGE_FN(name, "%s...SxGetTemplate() = %d, error, ret = %d", name, t, t);
    return t;
  }
  SX_LOGI("%s..5..get first tpl", name);

  if (cfg->EnrollmentTipsEn != 0 && g_lastTemplate != nullptr) {
    const uint64_t t0 = sx_func_time_mark();
    const int r = g_swipeOps.is_get_required_image(g_lastTemplate, first.tpl, cfg->SlideEnrollArealapThreshold);
    swipe_cost_time(name, "SxIsGetRequiredImage", t0);
    if (r == 0) {
      swipe_fetch_frame(work, 1);
      std::memcpy(g_fp_image_buf->g_forceEnrollBuf, work, swipe_image_bytes());
      SX_LOGE_FN(name, "%s..6.should move a little! thr = %d, ret = %d", name, cfg->SlideEnrollArealapThreshold,
                 FP_RET_MOVE_LITTLE);
      if (cfg->ImageSaveEn == 1) save_frames_for_rescan(name, work, m);
      return FP_RET_MOVE_LITTLE;
    }
  }

  if (cfg->EnrollmentDuplicateCheckEn == 1) {
    const swipe_dup_verdict d = swipe_duplicate_check(name, first.tpl);
    if (d == SWIPE_DUP_NEW) SX_LOGD("%s...The finger is new, not existence!", name);
    if (d == SWIPE_DUP_KNOWN) {
      SX_LOGE_FN(name, "%s..7.The finger already existence, enroll failed!, ret = %d", name, FP_RET_DUPLICATE);
      if (cfg->ImageSaveEn == 1) save_frames_for_rescan(name, work, m);
      return FP_RET_DUPLICATE;
    }
  }

  if (m == 1) {
    zarvo_SaveEnrollImage(work);
    first.hand_to_last_template();
    const int count = remaining <= 1 ? 1 : 2;
    SX_LOGI("%s..8.normall enroll, enroll cnt = %d", name, count);
    if (cfg->ImageSaveEn == 1) {
      SX_LOGI("%s...save %d image", name, index);
      zarvo_SaveRescanImage(work);
    }
    return count;
  }

  swipe_fetch_frame(work, m);
  if (const int t = g_swipeOps.get_template_for_enroll(work, last.tpl); t != 0) {
    SX_LOGE_FN(name, "%s...SxGetTemplate() = %d, error, ret = %d", name, t, t);
    return t;
  }
  SX_LOGI("%s..9..get last tpl", name);
  const int r = g_swipeOps.is_get_required_image(first.tpl, last.tpl, cfg->SlideEnrollSpeedThreshold);
  if (r == 0) {
    // A slow swipe: its last frame stands for it.
    zarvo_SaveEnrollImage(work);
    SX_LOGI("%s.10..speed < thr, slide_enroll_cont = %d, save %d enroll image", name, 1, index);
    if (cfg->ImageSaveEn == 1) {
      SX_LOGI("%s...save %d image", name, index);
      zarvo_SaveRescanImage(work);
    }
    last.hand_to_last_template();
    SX_LOGI("%s...save tpl", name);
    return 1;
  }
  if (cfg->IgnoreSlideSpeedEn == 0) {
    SX_LOGE_FN(name, "%s..11.speed > thr, move too fast! ret = %d", name, FP_RET_MOVE_FAST);
    if (cfg->ImageSaveEn == 1) save_frames_for_rescan(name, work, m);
    return FP_RET_MOVE_FAST;
  }
  SX_LOGI("%s...get_img_num = %d, enroll_remain = %d", name, m, remaining);
  uint32_t samples = m;
  float step = 1.0f;
  if (remaining < m) {
    samples = remaining;
    if (remaining != 0) step = static_cast<float>(m) / static_cast<float>(remaining);
  }
  SX_LOGI("%s...image_space = %f", name, static_cast<double>(step));
  float position = 1.0f;
  for (uint32_t k = 1; k <= samples; ++k, position += step) {
    const auto frame = static_cast<uint32_t>(position + 0.5f);
    swipe_fetch_frame(work, frame);
    zarvo_SaveEnrollImage(work);
    SX_LOGI("%s...speed > thr, enroll_cont = %d, save %d enroll image", name, static_cast<int>(k),
            static_cast<int>(frame));
    ++index;
    if (cfg->ImageSaveEn == 1) {
      SX_LOGI("%s...save %d image", name, static_cast<uint8_t>(index));
      zarvo_SaveRescanImage(work);
    }
  }
  last.hand_to_last_template();
  SX_LOGI("%s...save tpl", name);
  return static_cast<int>(samples);
}

int slide_enroll_v5(const char* name, int index) {
  swipe_tpl first;
  if (!first.renew()) {
    SX_LOGE_FN(name, "%s...template_fist = NULL, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  swipe_tpl last;
  if (!last.renew()) {
    SX_LOGE_FN(name, "%s...template_end = NULL, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  swipe_block work;
  uint8_t m = 0;
  if (const int r = read_and_clean(name, true, work, &m); r != 0) return r;
  return slide_enroll_v5_keep(name, index, m, work.p, first, last);
}

}  // namespace

int zarvo_SlideEnroll_V1(int slot, int index, uint8_t* out) {
  return slide_enroll_list_call(__func__, false, slot, index, out);
}

int zarvo_SlideEnroll_V2(int slot, int index, uint8_t* out) {
  return slide_enroll_list_call(__func__, true, slot, index, out);
}

int zarvo_SlideEnroll_V5(int /*reserved*/, int index) {
  const char* name = __func__;
  SX_LOGV("%s...enter", name);
  const uint64_t t0 = sx_func_time_mark();
  if (!swipe_flow_ready(name, SWIPE_NEEDS_SENSOR)) return FP_RET_ERROR;
  int ret = 0;
  {
    swipe_lib_state state;
    ret = slide_enroll_v5(name, index);
  }
  swipe_cost_time(name, "total", t0);
  return ret;
}

// Swipe enrollment with per-image ranking (variant 6), the frame handling
// it shares with variant 7, and the enrollment of the whole enroll list.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>
#include <initializer_list>
#include <new>

#include "FpSensorLib.h"
#include "FpSensorLib/image_info.h"
#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/swipe_rank.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"

// ===================== shared with variant 7 =====================

swipe_rank_flow* swipe_rank_create(const char* name, bool v7, int16_t slot, int index, uint8_t* out) {
  // SxAlloc hands back raw memory, so the flow is built in it with placement new and
  // value-initialised before its fields are set. Such an object must end in swipe_rank_destroy; a
  // plain delete would not match the allocation.
  void* block = SxAlloc(sizeof(swipe_rank_flow));
  if (block == nullptr) {
    SX_LOGE_FN(name, "%s...SxAlloc image buf error!, ret = %d", name, FP_RET_ERROR);
    return nullptr;
  }
  auto* f = new (block) swipe_rank_flow{};
  f->name = name;
  f->v7 = v7;
  f->slot = slot;
  f->index = index;
  f->out = out;
  return f;
}

// Null is accepted so that swipe_rank_call can destroy without a test after a failed creation. The
// destructor has to run before SxFree, since it works on members that live inside the block.
void swipe_rank_destroy(swipe_rank_flow* f) {
  if (f == nullptr) return;
  f->~swipe_rank_flow();
  SxFree(f);
}

// Frame numbers start at 1. The frame always passes through f.frame.p, so each call overwrites
// that buffer; a caller that needs the frame later must ask for a copy in one of the three
// destinations. Null destinations are skipped.
void swipe_rank_take(swipe_rank_flow& f, uint32_t number, uint8_t* a, uint8_t* b, uint8_t* c) {
  const uint32_t bytes = swipe_image_bytes();
  swipe_fetch_frame(f.frame.p, number);
  for (uint8_t* dst : {a, b, c})
    if (dst != nullptr) std::memcpy(dst, f.frame.p, bytes);
}

int swipe_rank_build(swipe_rank_flow& f, swipe_tpl& tpl, uint8_t* image, const char* create_fmt,
                     const char* build_fmt) {
  // The template is renewed on each call, so f.first and f.end can be built again within one flow
  // without carrying over an earlier result.
  if (!tpl.renew()) {
    SX_LOGE_FN(f.name, "%s%s, ret = %d", f.name, create_fmt, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  const int t = g_swipeOps.get_template(image, tpl.tpl, nullptr);
  // The extractor's own code goes only to the log. Callers see FP_RET_LOW_QUALITY for any
  // extraction failure and FP_RET_ERROR when no template could be had.
  if (t != 0) {
    SX_LOGE_FN(f.name, "%s%s() = %d, error, ret = %d", f.name, build_fmt, t, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  return 0;
}

int swipe_rank_start(swipe_rank_flow& f) {
  // The per-image table and the rescan list are emptied before anything can fail, so after an
  // early return they hold nothing from an earlier swipe. Both templates are obtained before the
  // sensor read, so a shortage of memory ends the call without reading a swipe.
  zarvo_ClearImageInfoBuf();
  zarvo_DestroyRescanImage();
  if (!f.first.renew()) {
    SX_LOGE_FN(f.name, "%s...template_fist = NULL, ret = %d", f.name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  if (!f.end.renew()) {
    SX_LOGE_FN(f.name, "%s...template_end = NULL, ret = %d", f.name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  g_libState = 1;
  const uint64_t t0 = sx_func_time_mark();
  const int r = zarvo_SlideEnrollReadImage(g_fp_image_buf->g_fpImageBufAlg);
  swipe_cost_time(f.name, "zarvo_GetImageData", t0);
  SX_LOGD("%s...zarvo_GetImageData ret = %d", f.name, r);
  if (r != 0) {
    SX_LOGE_FN(f.name, "%s...fail to get image, error, ret = %d", f.name, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  const uint32_t bytes = swipe_image_bytes();
  // Both pointers are stored in the flow before either is tested. If only one allocation succeeds,
  // the flow still owns that buffer and it goes when the flow is destroyed.
  f.frame.p = static_cast<uint8_t*>(SxAlloc(static_cast<int>(bytes)));
  f.copy.p = static_cast<uint8_t*>(SxAlloc(static_cast<int>(bytes)));
  if (f.frame.p == nullptr || f.copy.p == nullptr) {
    SX_LOGE_FN(f.name, "%s...SxAlloc image buf error!, ret = %d", f.name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  if (!f.v7) SX_LOGI("%s...Enroll start!", f.name);
  return 0;
}

// Works in two rounds of mark, purge and recount: first the frames without area, then those that
// cover the area of their predecessor. *n_out is written only on success, with the surviving
// frames numbered 1..*n_out. An empty list at any of the counts is reported as FP_RET_MOVE_FAST.
int swipe_rank_measure_and_cover(swipe_rank_flow& f, uint8_t* n_out) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  const auto cols = static_cast<int>(cfg->cols);
  const auto rows = static_cast<int>(cfg->rows);
  uint8_t index = 0;
  uint8_t n = zarvo_get_sensor_image_num(&index);
  SX_LOGI("%s...1.1..get_img_num = %d, get_img_index = %d", f.name, n, index);
  if (n == 0) {
    SX_LOGE_FN(f.name, "%s...1.2..NOT finger image, finger move too fast, ret = %d", f.name, FP_RET_MOVE_FAST);
    return FP_RET_MOVE_FAST;
  }
  uint8_t* frame = f.frame.p;
  for (uint32_t k = 1; k <= n; ++k) {
    swipe_rank_take(f, k, f.copy.p);
    ST_FpSensorImageInfo info{};
    g_swipeOps.get_image_quality(frame, &info);
    const int phy = g_swipeOps.get_image_phy_area(frame);
    // The order matters here: quality and physical area are measured and the frame is saved for
    // rescan before the contrast stretch, which overwrites the frame in place. Only the pixel
    // count is taken from the stretched image.
    zarvo_SaveRescanImage(frame);
    zarvo_ImageContrastStretch(frame, cols, rows, cfg->ImageContrastEnhance[1], cfg->ImageContrastEnhance[2], frame,
                               0.001f, 0.001f);
    const int pixels = zarvo_GetImagePixel(frame);
    // Table rows count from 0 while frames count from 1, so frame 1 fills row 0. The rows are
    // written before any purge and so keep the numbering of the swipe as read, not the numbers
    // that frames get later.
    if (!f.v7)
      zarvo_SetImageInfoBuf_v2(static_cast<uint8_t>(k - 1), info.area, info.quality, info.cond,
                               static_cast<uint8_t>(phy), static_cast<uint32_t>(pixels));
    // Marking does not renumber, so k stays valid for the rest of the loop. The numbers close up
    // only in the purge after it, which is why the count is then fetched again.
    if (info.area == 0) {
      zarvo_set_sensor_image_invalid(k);
      SX_LOGI("%s...2.1 image %d is invalid", f.name, static_cast<int>(k));
    }
  }
  SX_LOGI("%s...2.1...first_valid_image = %d, get_img_num = %d", f.name, static_cast<uint8_t>(n + 1), n);
  zarvo_delete_invalid_sensor_image();
  n = zarvo_get_sensor_image_num(&index);
  SX_LOGI("%s..4.1..get_img_num = %d, get_img_index = %d", f.name, n, index);
  if (n == 0) {
    SX_LOGE_FN(f.name, "%s...4.2..NOT finger image, finger move too fast, ret = %d", f.name, FP_RET_MOVE_FAST);
    return FP_RET_MOVE_FAST;
  }

  // A single frame has no predecessor and skips this round. With n = 4 the pairs are 1-2, 2-3 and
  // 3-4, and the later frame of a pair is the one marked, so frame 1 is never dropped here.
  if (n >= 2) {
    // Each frame against its predecessor by number, marked or not.
    uint8_t* prev = g_fp_image_buf->g_fpImageBuf;
    for (uint32_t k = 1; k + 1 <= n; ++k) {
      swipe_fetch_frame(prev, k);
      swipe_fetch_frame(f.copy.p, k + 1);
      const int cover = g_swipeOps.cover_area(prev, f.copy.p, static_cast<uint16_t>(rows),
                                              static_cast<uint16_t>(cols), 5, cfg->CoverAreaScale);
      if (cover == 1 || cover == -1) {
        zarvo_set_sensor_image_invalid(k + 1);
        SX_LOGI("%s...5.1 image %d is invalid", f.name, static_cast<int>(k + 1));
      }
    }
    zarvo_delete_invalid_sensor_image();
    n = zarvo_get_sensor_image_num(&index);
    SX_LOGI("%s..5.2..get_img_num = %d, get_img_index = %d", f.name, n, index);
    if (n == 0) {
      SX_LOGE_FN(f.name, "%s...5.3..NOT finger image, finger move too fast, ret = %d", f.name, FP_RET_MOVE_FAST);
      return FP_RET_MOVE_FAST;
    }
  }
  *n_out = n;
  return 0;
}

// Judges each frame against the configured gates, purges the refused ones and returns how many are
// left, numbered from 1. It also keeps copies or maxima that outlive the purge, because refused
// frames can no longer be fetched by number afterwards.
uint8_t swipe_rank_pass(swipe_rank_flow& f, uint8_t n) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  const uint32_t bytes = swipe_image_bytes();
  uint8_t best_quality = 0;
  int best_phy = 0;
  int small_quality = 0;
  int small_area = 0;
  for (uint32_t i = 1; i <= n; ++i) {
    uint8_t* extra = nullptr;
    // The first frame is tested before the last, so with n = 1 only first_frame would be filled.
    // Variant 6 sends a single frame to v6_only_frame and therefore enters here with at least two,
    // which fills both.
    if (!f.v7) extra = i == 1 ? f.first_frame : (i == n ? f.last_frame : nullptr);
    swipe_rank_take(f, i, f.measure, f.copy.p, extra);
    ST_FpSensorImageInfo info{};
    g_swipeOps.get_image_quality(f.copy.p, &info);
    const int phy = g_swipeOps.get_image_phy_area(f.measure);
    // The best copies and the highest measures are taken before the gates,
    // so a refused frame may still be the best one.
    if (f.v7) {
      if (info.quality > f.max_quality) f.max_quality = info.quality;
      if (info.area > f.max_area) f.max_area = info.area;
    } else {
      // The comparison is strict, so among frames of equal quality the earliest is kept. The same
      // holds for the physical area below.
      if (info.quality > best_quality) {
        std::memcpy(f.best_quality, f.copy.p, bytes);
        best_quality = info.quality;
      }
      if (phy > best_phy) {
        std::memcpy(f.best_area, f.copy.p, bytes);
        best_phy = phy;
      }
    }
    // The gates form one chain, so a refused frame is counted once, under the first gate it
    // misses: one with both low quality and small area raises only small_quality. A value equal to
    // its threshold passes; with a quality threshold of 30, 30 stays and 29 goes.
    if (info.quality < cfg->ImageQualityScore) {
      zarvo_set_sensor_image_invalid(i);
      ++small_quality;
      SX_LOGI("%s...7.2..image %d is invalid, small_quality_cnt = %d", f.name, static_cast<int>(i), small_quality);
    } else if (info.cond < cfg->ImageValidCondScale) {
      zarvo_set_sensor_image_invalid(i);
      ++small_quality;
      SX_LOGI("%s...7.4..image %d is invalid, small_quality_cnt = %d", f.name, static_cast<int>(i), small_quality);
    } else if (info.area < cfg->ImageValidAreaPercent) {
      zarvo_set_sensor_image_invalid(i);
      ++small_area;
      SX_LOGI("%s...7.6..image %d is invalid, small_area_cnt = %d", f.name, static_cast<int>(i), small_area);
    }
  }
  zarvo_delete_invalid_sensor_image();
  uint8_t index = 0;
  const uint8_t m = zarvo_get_sensor_image_num(&index);
  SX_LOGI("%s..8.1..get_img_num = %d, get_img_index = %d", f.name, m, index);
  return m;
}

// Shared last stage. On entry f.enroll must hold the chosen frame and f.first the template built
// from that same frame; nothing here checks that they belong together.
int swipe_rank_tail(swipe_rank_flow& f) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  const uint32_t bytes = swipe_image_bytes();
  std::memcpy(f.frame.p, f.enroll, bytes);
  std::memcpy(f.copy.p, f.enroll, bytes);
  uint64_t t0 = 0;
  // Only a result of 0 lets the image through, so a negative error code refuses it as well. The
  // test stands before the template is handed over, so a refused image leaves g_lastTemplate as it
  // was.
  if (!f.v7 && cfg->EnrollNonFingerDetect == 1) {
    t0 = sx_func_time_mark();
    const int v = g_swipeOps.enroll_non_finger_predict(f.copy.p);
    swipe_cost_time(f.name, "zarvo_EnrollNonFingerPredict", t0);
    if (v != 0) {
      SX_LOGE_FN(f.name, "%s...13.1..NOT finger image, value = %d, ret = %d", f.name, v, FP_RET_NOT_FINGER);
      return FP_RET_NOT_FINGER;
    }
  }
  // From here the sample's template is the one a forced enrollment takes.
  f.first.hand_to_last_template();
  // Must be read after the hand-over, because until then the global still refers to the earlier
  // template. The new one stays there on all the returns below, including the refusals.
  ST_ZarvoTemplate* sample = g_lastTemplate;

  if (cfg->EnrollmentTipsEn != 0) {
    t0 = sx_func_time_mark();
    const int t = g_swipeOps.enroll_tips_template(cfg->EnrollmentTipsEn, sample, f.slot,
                                                  static_cast<int16_t>(f.index), cfg->EnrollmentTipsMinArea,
                                                  cfg->EnrollmentTipsMaxArea, cfg->EnrollmentTipsMode,
                                                  cfg->EnrollmentTipsDeltaAngle);
    swipe_cost_time(f.name, "SxEnrollTipsTemplate", t0);
    if (t != 0) {
      SX_LOGE_FN(f.name, "%s...14.1..should move a little! SxEnrollTipsTemplate() = %d, ret = %d", f.name, t,
                 FP_RET_MOVE_LITTLE);
      // Keeps the image beside its template, which is already in g_lastTemplate, so that both
      // describe the same refused sample. The other refusals in this function do not store an
      // image here.
      std::memcpy(g_fp_image_buf->g_forceEnrollBuf, f.enroll, bytes);
      return FP_RET_MOVE_LITTLE;
    }
  }
  // Only SWIPE_DUP_KNOWN stops the enrollment. A verdict that is neither known nor new goes on
  // without a log line of its own.
  if (cfg->EnrollmentDuplicateCheckEn == 1) {
    const swipe_dup_verdict d = swipe_duplicate_check(f.name, sample);
    if (d == SWIPE_DUP_NEW) SX_LOGI("%s...15.2..The finger is new, not existence!, ret = %d", f.name, FP_RET_OK);
    if (d == SWIPE_DUP_KNOWN) {
      SX_LOGE_FN(f.name, "%s..15.1.The finger already existence, enroll failed!, ret = %d", f.name, FP_RET_DUPLICATE);
      return FP_RET_DUPLICATE;
    }
  }
  t0 = sx_func_time_mark();
  const int e = g_swipeOps.enroll_by_template(sample, f.slot, static_cast<int16_t>(f.index), f.out);
  swipe_cost_time(f.name, "SxEnrollByTemplate", t0);
  int ret = FP_RET_OK;
  // A failed enrollment does not return at once. It only changes ret, and the handling of the
  // enroll and rescan lists below runs for both outcomes.
  if (e != 0) {
    SX_LOGE_FN(f.name, "%s...fail to enroll! SxEnrollByTemplate() = %d, ret = %d", f.name, e, FP_RET_FAIL);
    ret = FP_RET_FAIL;
  } else {
    SX_LOGI("%s...enroll success!, ret = %d", f.name, FP_RET_OK);
  }
  SX_LOGI("%s...16.1..save valid enroll image", f.name);
  // Reached only past the refusals above. Those return earlier and leave the rescan list as the
  // measuring loop filled it, with every frame of the swipe.
  zarvo_SaveEnrollImage(f.enroll);
  // The rescan list then holds only the enrolled frame, or nothing.
  zarvo_DestroyRescanImage();
  if (cfg->ImageSaveEn == 1) {
    SX_LOGI("%s...16.2..save image", f.name);
    zarvo_SaveRescanImage(f.enroll);
  }
  return ret;
}

// ===================== variant 6 =====================

namespace {

struct best_measures {
  int phy;
  ST_FpSensorImageInfo info;
  int wet;
};

// Takes all its measures from the copy with the highest quality, which swipe_rank_pass kept before
// its gates. Mind the argument order: get_wet_percent takes columns before rows, while cover_area
// takes rows before columns.
best_measures measure_best(swipe_rank_flow& f) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  best_measures b{};
  b.phy = g_swipeOps.get_image_phy_area(f.best_quality);
  g_swipeOps.get_image_quality(f.best_quality, &b.info);
  b.wet = g_swipeOps.get_wet_percent(f.best_quality, static_cast<int>(cfg->cols), static_cast<int>(cfg->rows));
  return b;
}

// No frame passed the gates: the result tells why, never 0.
int v6_none_passed(swipe_rank_flow& f) {
  // The purge has emptied the list by now, so this works from the copies made during the pass.
  // Templates of the first and last frame show whether the swipe was too fast, and the best frame
  // then supplies the reason for the refusal.
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  if (const int r = swipe_rank_build(f, f.first, f.first_frame, "...9.1...template_fist", "...9.2..SxGetTemplateForEnroll");
      r != 0)
    return r;
  SX_LOGI("%s..9.3..get first tpl", f.name);
  if (const int r = swipe_rank_build(f, f.end, f.last_frame, "...9.4...template_end", "...9.6..SxGetTemplateForEnroll");
      r != 0)
    return r;
  SX_LOGI("%s..9.8..get end tpl", f.name);
  const int s = g_swipeOps.is_get_required_image(f.first.tpl, f.end.tpl, cfg->SlideEnrollSpeedThreshold);
  const int phy_thr = cfg->ImagePhyAreaThr;
  // For a fast swipe the order of the tests sets the message: a large but wet contact is reported
  // as low quality first, then a small area, and only what is left counts as moving too fast.
  if (s != 0) {
    const best_measures b = measure_best(f);
    SX_LOGI("%s...9.16..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d", f.name, b.phy, b.info.area,
            b.info.quality, b.info.cond, b.wet);
    if (b.phy > phy_thr && (b.info.cond < cfg->ImageValidCondScale || b.wet > cfg->ImageWetPrcentThr)) {
      SX_LOGE_FN(f.name, "%s..9.18..speed > thr, BUT all image are wet fingers, ret = %d", f.name, FP_RET_LOW_QUALITY);
      return FP_RET_LOW_QUALITY;
    }
    if (b.info.area < cfg->ImageValidAreaPercent) {
      SX_LOGE_FN(f.name, "%s..9.17..area is small, ret = %d", f.name, FP_RET_LOW_AREA);
      return FP_RET_LOW_AREA;
    }
    SX_LOGE_FN(f.name, "%s..9.19..speed > thr, move too fast! ret = %d", f.name, FP_RET_MOVE_FAST);
    return FP_RET_MOVE_FAST;
  }
  SX_LOGI("%s..9.9..speed < thr, image is ok", f.name);
  const best_measures b = measure_best(f);
  if (b.phy <= phy_thr) {
    SX_LOGE_FN(f.name, "%s..9.15..phy_area < Thr, ret = %d", f.name, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  if (b.info.quality < cfg->ImageQualityScore) {
    SX_LOGE_FN(f.name, "%s...9.11..quality( = %d) low (Thr = %d) , ret = %d", f.name, b.info.quality,
               cfg->ImageQualityScore, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (b.info.cond < cfg->ImageValidCondScale) {
    SX_LOGE_FN(f.name, "%s...9.12..cond( = %d) low (Thr = %d) , ret = %d", f.name, b.info.cond,
               cfg->ImageValidCondScale, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  // A best frame that gets this far has met the quality and cond thresholds, which leaves the area
  // gate as the one that refused it. Wetness decides how that is reported: above the threshold as
  // low quality, otherwise as low area.
  if (b.wet <= cfg->ImageWetPrcentThr) {
    SX_LOGE_FN(f.name, "%s...9.14..ret = %d", f.name, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  SX_LOGE_FN(f.name, "%s...9.13..wetPrcent( = %d) > (Thr = %d) , ret = %d", f.name, b.wet,
             static_cast<int>(cfg->ImageWetPrcentThr), FP_RET_LOW_QUALITY);
  return FP_RET_LOW_QUALITY;
}

// One frame left after the cover-area pass: judged by the one-frame gates.
int v6_only_frame(swipe_rank_flow& f) {
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  SX_LOGI("%s...5.5..only one image", f.name);
  // Two copies of the same frame are needed: f.copy.p feeds the quality measure and the template,
  // while f.enroll must still hold the image when swipe_rank_tail takes it.
  swipe_rank_take(f, 1, f.enroll, f.copy.p);
  ST_FpSensorImageInfo info{};
  g_swipeOps.get_image_quality(f.copy.p, &info);
  const int phy = g_swipeOps.get_image_phy_area(f.enroll);
  const int wet = g_swipeOps.get_wet_percent(f.enroll, static_cast<int>(cfg->cols), static_cast<int>(cfg->rows));
  SX_LOGI("%s...5.6..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d", f.name, phy, info.area,
          info.quality, info.cond, wet);
  // Unlike the gates that follow, this one refuses equality. With both thresholds at 40, a
  // physical area of 40 fails here while an info.area of 40 passes below.
  if (phy <= static_cast<int>(cfg->ImagePhyAreaThr)) {
    SX_LOGE_FN(f.name, "%s...5.19..area is small, ret = %d", f.name, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  if (info.quality < cfg->ImageQualityScore) {
    SX_LOGE_FN(f.name, "%s...5.7..quality( = %d) low (Thr = %d) , ret = %d", f.name, info.quality,
               cfg->ImageQualityScore, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (info.cond < cfg->ImageValidCondScale) {
    SX_LOGE_FN(f.name, "%s...5.9..cond( = %d) low (Thr = %d) , ret = %d", f.name, info.cond, cfg->ImageValidCondScale,
               FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (info.area < cfg->ImageValidAreaPercent) {
    const int r = wet > cfg->ImageWetPrcentThr ? FP_RET_LOW_QUALITY : FP_RET_LOW_AREA;
    SX_LOGE_FN(f.name, "%s...5.11..ret = %d", f.name, r);
    return r;
  }
  SX_LOGI("%s...5.13..get valid image, next get tpl", f.name);
  if (const int r = swipe_rank_build(f, f.first, f.copy.p, "...5.14..template_fist", "...5.16...SxGetTemplateForEnroll");
      r != 0)
    return r;
  SX_LOGI("%s..5.18..get first tpl", f.name);
  // One frame gives no pair to compare, so 0 stands where the two-frame path passes its speed
  // result.
  zarvo_SetValidImageInfoBuf(1, 0);
  return swipe_rank_tail(f);
}

// Each stage relies on the one before it, and the frame counts choose the path: n = 1 skips the
// ranking pass, m = 0 looks for a reason to refuse, m = 1 enrolls the only frame left, and from
// two on the last two are compared.
int v6_run(swipe_rank_flow& f) {
  if (const int r = swipe_rank_start(f); r != 0) return r;
  uint8_t n = 0;
  if (const int r = swipe_rank_measure_and_cover(f, &n); r != 0) return r;
  if (n == 1) return v6_only_frame(f);

  const uint8_t m = swipe_rank_pass(f, n);
  if (m == 0) return v6_none_passed(f);
  if (m == 1) {
    SX_LOGI("%s...10.1..only one image", f.name);
    swipe_rank_take(f, 1, f.copy.p, f.enroll);
    SX_LOGI("%s...10.2..get valid image", f.name);
    if (const int r = swipe_rank_build(f, f.first, f.copy.p, "...10.3..template_fist", "...10.5...SxGetTemplateForEnroll");
        r != 0)
      return r;
    SX_LOGI("%s..10.7..get first tpl", f.name);
    zarvo_SetValidImageInfoBuf(1, 0);
    return swipe_rank_tail(f);
  }
  // The last frame is enrolled when it is not too far from the one before.
  swipe_rank_take(f, m - 1u, f.copy.p);
  // The names run against the order of the swipe: f.end gets the frame before the last and f.first
  // the last one, because swipe_rank_tail enrolls f.first. With m = 5, frame 4 goes into f.end and
  // frame 5 into f.first and f.enroll.
  if (const int r = swipe_rank_build(f, f.end, f.copy.p, "...11.1..template_end", "...11.3...SxGetTemplateForEnroll");
      r != 0)
    return r;
  SX_LOGI("%s..11.5..get end tpl", f.name);
  swipe_rank_take(f, m, f.copy.p, f.enroll);
  if (const int r = swipe_rank_build(f, f.first, f.copy.p, "...12.1...template_fist", "...12.3..SxGetTemplateForEnroll");
      r != 0)
    return r;
  SX_LOGI("%s..12.5..get first tpl", f.name);
  const int s = g_swipeOps.is_get_required_image(f.end.tpl, f.first.tpl, g_zarvoConfigInfo->SlideEnrollSpeedThreshold);
  // Stored before the speed test so that the table records the comparison for refused swipes too.
  zarvo_SetValidImageInfoBuf(2, static_cast<uint8_t>(s));
  if (s != 0) {
    SX_LOGE_FN(f.name, "%s..12.7..speed > thr, move too fast! ret = %d", f.name, FP_RET_MOVE_FAST);
    return FP_RET_MOVE_FAST;
  }
  SX_LOGI("%s.12.6..speed < thr, image is ok", f.name);
  return swipe_rank_tail(f);
}

}  // namespace

namespace {

// The exit scan of the per-image table; the result stays.
int v6_finish(swipe_rank_flow&, int ret) {
  // Runs for whatever v6_run returned, early errors included, because swipe_rank_call passes each
  // result through here once a flow exists.
  zarvo_SetValidImageIndexInfoBuf(static_cast<uint8_t>(g_zarvoConfigInfo->ImageValidAreaPercent),
                                  g_zarvoConfigInfo->ImageQualityScore);
  return ret;
}

}  // namespace

int swipe_rank_call(const char* name, bool v7, int16_t slot, int index, uint8_t* out,
                    int (*run)(swipe_rank_flow& f), int (*finish)(swipe_rank_flow& f, int ret)) {
  SX_LOGV("%s...enter", name);
  const uint64_t t0 = sx_func_time_mark();
  // Readiness is tested before the state object and the flow exist, so this return has nothing to
  // undo and calls neither run nor finish.
  if (!swipe_flow_ready(name, SWIPE_NEEDS_SENSOR | SWIPE_NEEDS_WORK_IMAGES)) return FP_RET_ERROR;
  int ret = FP_RET_ERROR;
  {
    swipe_lib_state state;
    swipe_rank_flow* f = swipe_rank_create(name, v7, slot, index, out);
    // run completes while the argument is evaluated, so finish sees the final result and a flow
    // that is still alive. If creation failed, both are skipped and ret stays FP_RET_ERROR. The
    // flow is destroyed inside the block, before the state object ends.
    if (f != nullptr) ret = finish(*f, run(*f));
    swipe_rank_destroy(f);
  }
  SX_LOGI("%s...16.4..leave, ret = %d", name, ret);
  swipe_cost_time(name, "total", t0);
  return ret;
}

int zarvo_SlideEnroll_V6(int16_t slot, int index, uint8_t* out) {
  return swipe_rank_call(__func__, false, slot, index, out, v6_run, v6_finish);
}

// ===================== the whole enroll list =====================

int zarvo_SlideEnrollAllImage(uint8_t slot) {
  const char* name = __func__;
  SX_LOGV("%s...enter", name);
  const uint64_t t0 = sx_func_time_mark();
  // Only the buffers are required, since the images come from the enroll list that earlier swipes
  // filled and no sensor read takes place.
  if (!swipe_flow_ready(name, SWIPE_NEEDS_BUFFERS)) return FP_RET_ERROR;
  int ret = FP_RET_ERROR;
  {
    swipe_lib_state state;
    swipe_tpl tpl;
    if (!tpl.renew()) {
      SX_LOGE_FN(name, "%s...template_cur = NULL, ret = %d", name, FP_RET_ERROR);
    } else {
      g_libState = 1;
      const uint8_t n = zarvo_GetEnrollImageNum();
      SX_LOGI("%s...enroll image count = %d", name, n);
      if (n == 0) {
        SX_LOGE_FN(name, "%s...zarvo_GetListNodeNumber() = 0, error, ret = %d", name, FP_RET_ERROR);
      } else {
        uint8_t enrolled = 0;
        uint8_t enroll_index = 0;
        uint8_t progress = 0;
        int status = 0;
        uint8_t* image = g_fp_image_buf->g_fpImageBufAlg;
        // A failing image is skipped and the loop goes on. enroll_index advances only on success,
        // so the indexes stay without gaps: if image 2 of 4 fails, images 1, 3 and 4 take indexes
        // 0, 1 and 2.
        for (uint32_t i = 1; i <= n; ++i) {
          SX_LOGV("%s...enroll cnt = %d", name, static_cast<int>(i));
          zarvo_GetEnrollImageBuff(image, swipe_image_bytes(), i);
          uint64_t t1 = sx_func_time_mark();
          const int t = g_swipeOps.get_template(image, tpl.tpl, nullptr);
          swipe_cost_time(name, "SxGetTemplate", t1);
          if (t != 0) {
            SX_LOGW("%s...SxGetTemplate() = %d, error, ret = %d", name, t, t);
            status = t;
            continue;
          }
          t1 = sx_func_time_mark();
          const int e = g_swipeOps.enroll_by_template(tpl.tpl, static_cast<int16_t>(slot), enroll_index, &progress);
          swipe_cost_time(name, "SxEnrollByTemplate", t1);
          if (e != 0) {
            SX_LOGW("%s...fail to enroll! SxEnrollByTemplate() = %d, index = %d, ret = %d", name, e,
                    static_cast<int>(i), FP_RET_FAIL);
            status = FP_RET_FAIL;
            continue;
          }
          ++enrolled;
          ++enroll_index;
          status = 0;
          SX_LOGI("%s...enroll success!, enroll_ok_cnt = %d, enroll_index = %d", name, enrolled, enroll_index);
        }
        // One success outweighs any failures: the result is then the number enrolled, 3 in a run
        // where one of four images failed. Only when none was enrolled does the code of the last
        // failure come back.
        ret = enrolled != 0 ? enrolled : status;
        SX_LOGI("%s...enroll_success_cnt = %d, ret = %d", name, enrolled, ret);
      }
    }
    // Runs on success and failure alike, so a failed call also uses up the list and the images
    // must be collected again before another try. The global is set to null after its release
    // because later swipes test or replace it and must not meet a dangling pointer.
    zarvo_DestroyEnrollImage();
    zarvo_DestroyImageTpl();
    SxReleaseZarvoTemplate(g_lastTemplate);
    g_lastTemplate = nullptr;
  }
  swipe_cost_time(name, "total", t0);
  return ret;
}

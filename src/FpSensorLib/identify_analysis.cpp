// The failure analysis of an identification: the images the touch
// identification kept in the enroll list are measured again, unusable and
// unmoved ones dropped, and what is left names the cause of the failure.
// Each step writes a numbered record so that the log reads as a trail.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <algorithm>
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

// An area this small marks an image that shows nothing.
constexpr uint8_t kEmptyArea = 9;

// What one analysis works with; set-up builds it, the end frees it.
struct analysis {
  // The entry's own name, so that the shared helpers log their records under the form that called
  // them.
  const char* entry;
  const ST_ZarvoConfigInfo* c;
  ST_ZarvoImgeBuf* b;
  // Bytes in one image of the configured size. work holds this many, and load() writes this many.
  uint32_t n;
  // Templates of the oldest and newest surviving image. Only the first form fills them, and only
  // when two or more images are left.
  ST_ZarvoTemplate* first;
  ST_ZarvoTemplate* end;
  uint8_t* work;
};

// false (with the set-up record) when a template or the buffer is missing.
bool set_up(analysis& a, const char* entry, int ret) {
  // All three pointers start as null because the entries run release() even when set-up stops
  // halfway. A size of 0 ends set-up here, and every later step uses a.c and a.b without a test of
  // its own, so a non-zero size has to mean that both exist.
  a = {entry, g_zarvoConfigInfo, g_fp_image_buf, sx_flow_image_bytes(), nullptr, nullptr, nullptr};
  if (a.n == 0) {
    SX_LOGE("%s...input error, ret = %d", entry, ret);
    return false;
  }
  zarvo_ClearImageInfoBuf();
  a.first = SxCreateZarvoTemplate();
  if (a.first == nullptr) {
    SX_LOGE("%s...template_fist = NULL, ret = %d", entry, ret);
    return false;
  }
  a.end = SxCreateZarvoTemplate();
  if (a.end == nullptr) {
    SX_LOGE("%s...template_end = NULL, ret = %d", entry, ret);
    return false;
  }
  a.work = static_cast<uint8_t*>(SxAlloc(static_cast<int>(a.n)));
  if (a.work == nullptr) {
    SX_LOGE("%s...SxAlloc image buf error!, ret = %d", entry, ret);
    return false;
  }
  return true;
}

// Clears the pointers after freeing, so the struct never keeps an address that is no longer its
// own. It works after a partial set-up too, since it does not touch a.c or a.b.
void release(analysis& a) {
  SxReleaseZarvoTemplate(a.first);
  SxReleaseZarvoTemplate(a.end);
  SxFree(a.work);
  a.first = a.end = nullptr;
  a.work = nullptr;
}

// The closing steps of every way out after set-up.
int finish(analysis& a, int result) {
  // Reads the configuration, so it may run only after a successful set-up; a failed set-up goes
  // through release() alone. The verdict passes through unchanged.
  zarvo_SetValidImageIndexInfoBuf(static_cast<uint8_t>(a.c->ImageVerifyValidAreaPercent), a.c->ImageVerifyQualityScore);
  release(a);
  return result;
}

// Image numbers count from 1. dst must hold a.n bytes.
void load(const analysis& a, uint32_t number, uint8_t* dst) { zarvo_GetEnrollImageBuffOnly(dst, a.n, number); }

// The enroll list's image count; 0 (an empty list: the finger moved too
// fast) with the record of the given step.
uint8_t count_listed(const analysis& a, const char* step) {
  // Callers turn a count of 0 into FP_RET_MOVE_FAST themselves; this function only writes the
  // matching record.
  const uint8_t count = zarvo_GetEnrollImageNum();
  if (count == 0)
    SX_LOGE("%s...%s..zarvo_GetListNodeNumber() = 0, error, finger move too fast, ret = %d", a.entry, step,
            FP_RET_MOVE_FAST);
  return count;
}

// Enroll image number into the acquired image and its working copy.
void load_working(const analysis& a, uint32_t number) {
  // Enhancement is later applied to g_fpImageBufAlg only, so g_fpImageBuf keeps the image as it
  // was stored.
  load(a, number, a.b->g_fpImageBuf);
  std::memcpy(a.b->g_fpImageBufAlg, a.b->g_fpImageBuf, a.n);
}

// The call's result is not tested, so a figure it does not write keeps its preset: 0 for the first
// three fields, 255 for the last.
ST_FpSensorImageInfo measure(const uint8_t* image) {
  ST_FpSensorImageInfo info = {0, 0, 0, 255};
  g_flowOps.get_image_quality(image, &info);
  return info;
}

// Marks every image that covers the same area as the one before it (or
// cannot be compared with it), judged on the list as it stands; the marks
// take effect at the deletion. label is the record's step number.
void mark_unmoved(const analysis& a, uint8_t count, const char* label, bool verbose) {
  // With images 1, 2 and 3 the pairs are 1-2 and 2-3. If both pairs cover the same area, 2 and 3
  // are marked and 1 stays. Image 3 is compared with 2 even when 2 has just been marked. Image 1
  // is never marked, and a count below 2 does nothing.
  for (uint32_t k = 1; k < count; ++k) {
    load(a, k, a.work);
    load(a, k + 1, a.b->g_fpImageBuf);
    // This call takes rows before cols, the reverse of the wet, filter and contrast calls.
    // g_fpImageBuf serves as the second work area, so its former content is lost.
    const int c = g_flowOps.cover_area(a.work, a.b->g_fpImageBuf, static_cast<uint16_t>(a.c->rows),
                                       static_cast<uint16_t>(a.c->cols), 5, a.c->CoverAreaScale);
    if (c != 1 && c != -1) continue;
    // The later image of the pair is the one dropped, which keeps the earliest view of each
    // resting position.
    zarvo_SetEnrollImageInvalid(k + 1);
    if (verbose)
      SX_LOGV("%s...%s image %d is invalid", a.entry, label, static_cast<int>(k + 1));
    else
      SX_LOGD("%s...%s image %d is invalid", a.entry, label, static_cast<int>(k + 1));
  }
}

// After this call the callers address the images as 1 up to the returned count, so numbers noted
// before it must not be used again.
uint8_t purge(const analysis& a, const char* label) {
  zarvo_DeleteInvalidEnrollImage();
  const uint8_t num = zarvo_GetEnrollImageNum();
  SX_LOGV("%s..%s..get_img_num = %d", a.entry, label, num);
  return num;
}

// Builds the swipe-enrollment template of enroll image number into tpl
// (made anew): 0, -3 when the build fails, or ret when no template can be
// made; -5 when the classifier finds no finger.
int end_template(analysis& a, uint32_t number, ST_ZarvoTemplate*& tpl, bool last, int ret) {
  // The classifier runs before the old template is released, so an image without a finger leaves
  // tpl as it was.
  load(a, number, a.work);
  if (a.c->IdentifyNonFingerDetect == 1) {
    const int v = zarvo_IdentifyNonFingerPredict(a.work);
    if (v != 0) {
      SX_LOGE("%s...NOT finger image, value = %d, ret = %d", a.entry, v, FP_RET_NOT_FINGER);
      return FP_RET_NOT_FINGER;
    }
  }
  // tpl is a reference to a.first or a.end, so the new template lands in the struct and release()
  // frees it at the end.
  SxReleaseZarvoTemplate(tpl);
  tpl = SxCreateZarvoTemplate();
  if (tpl == nullptr) {
    if (last)
      SX_LOGE("%s...10.5...template_end, ret = %d", a.entry, ret);
    else
      SX_LOGE("%s...10.1..template_fist, ret = %d", a.entry, ret);
    // ret cannot be 0 here because the entry returns early for 0. The caller's test for a non-zero
    // result therefore catches this way out as well.
    return ret;
  }
  // Every extraction error becomes FP_RET_LOW_QUALITY; the error's own number survives only in the
  // record.
  const int e = g_flowOps.get_template_for_enroll(a.work, tpl);
  if (e != 0) {
    if (last)
      SX_LOGE("%s...10.6..SxGetTemplateForEnroll() = %d, error, ret = %d", a.entry, e, FP_RET_LOW_QUALITY);
    else
      SX_LOGE("%s...10.2...SxGetTemplateForEnroll() = %d, error, ret = %d", a.entry, e, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (last)
    SX_LOGV("%s..10.7..get last tpl", a.entry);
  else
    SX_LOGV("%s..10.3..get first tpl", a.entry);
  return 0;
}

// The measures the verdicts of the first form rest on.
struct verdict_figures {
  int phy;
  ST_FpSensorImageInfo info;
  int wet;
};

// Measures the image as it is handed in, without the contrast and filter steps that the first pass
// applies to its working copy.
verdict_figures figures_of(const analysis& a, const uint8_t* image) {
  verdict_figures f;
  f.phy = g_flowOps.get_image_phy_area(image);
  f.info = measure(image);
  f.wet = g_flowOps.get_wet_percent(image, static_cast<int>(a.c->cols), static_cast<int>(a.c->rows));
  return f;
}

// Works in three passes: measure every image and drop the nearly empty ones, drop the unmoved
// ones, then judge what is left. A single survivor is judged by its own figures. With more, the
// overlap of the first and last template decides between the fast and the slow branch.
int analyse(analysis& a, int ret) {
  const ST_ZarvoConfigInfo& c = *a.c;
  ST_ZarvoImgeBuf& b = *a.b;
  SX_LOGV("%s...1.1..image count = %d", a.entry, zarvo_GetEnrollImageNum());
  const uint8_t count = count_listed(a, "1.2");
  if (count == 0) return FP_RET_MOVE_FAST;
  // Images are numbered from 1 but their info records from 0, hence k - 1 below. Marking does not
  // renumber the list, so the loop can run to the original count.
  for (uint32_t k = 1; k <= count; ++k) {
    load_working(a, k);
    // These figures must be taken before the enhancement below, which overwrites the working copy.
    // The info record mixes the stages: phy, area and quality come from the raw image, cond from
    // the enhanced one, and the pixel figure from after the stretch but before the filter.
    const int phy = g_flowOps.get_image_phy_area(b.g_fpImageBufAlg);
    int pixel = zarvo_GetImagePixel(b.g_fpImageBufAlg);
    const ST_FpSensorImageInfo raw = measure(b.g_fpImageBufAlg);
    // Element 0 is the switch, and only the value 1 turns the stretch on; elements 1 and 2 are
    // passed on as its parameters. Source and destination are the same buffer.
    if (c.ImageContrastEnhance[0] == 1) {
      g_flowOps.contrast_stretch(b.g_fpImageBufAlg, static_cast<int>(c.cols), static_cast<int>(c.rows),
                                 c.ImageContrastEnhance[1], c.ImageContrastEnhance[2], b.g_fpImageBufAlg, 0.001f,
                                 0.001f);
      pixel = zarvo_GetImagePixel(b.g_fpImageBufAlg);
    }
    if (c.FilterEnhanceEn == 1)
      g_flowOps.filter_enhance(b.g_fpImageBufAlg, static_cast<int>(c.cols), static_cast<int>(c.rows), 3, 5.0f,
                               b.g_fpImageBufAlg);
    const ST_FpSensorImageInfo enhanced = measure(b.g_fpImageBufAlg);
    zarvo_SetImageInfoBuf_v2(static_cast<uint8_t>(k - 1), raw.area, raw.quality, enhanced.cond,
                             static_cast<uint8_t>(phy), static_cast<uint32_t>(pixel));
    // Emptiness is judged after enhancement, so an image the enhancement brings out is kept. An
    // area of 9 is dropped and an area of 10 stays.
    if (enhanced.area <= kEmptyArea) {
      zarvo_SetEnrollImageInvalid(k);
      SX_LOGV("%s...2.1..image %d is invalid", a.entry, static_cast<int>(k));
    }
  }
  const uint8_t num = purge(a, "4.1");
  // num already holds this count; the second query is made for the record it writes when the list
  // is empty.
  if (count_listed(a, "1.2") == 0) {
    zarvo_SetValidImageInfoBuf(0, 0);
    return FP_RET_MOVE_FAST;
  }
  // Comparing needs a neighbour, so a lone image skips this step and counts as usable.
  if (num >= 2) mark_unmoved(a, num, "4.1", true);
  const uint8_t m = purge(a, "5.1");
  if (m == 0) {
    SX_LOGE("%s...5.2..NOT finger image, finger move too fast, ret = %d", a.entry, FP_RET_MOVE_FAST);
    zarvo_SetValidImageInfoBuf(0, 0);
    return FP_RET_MOVE_FAST;
  }

  // Ties fall differently. Quality, cond and area equal to their threshold pass, wet equal to
  // wetThr passes, but a phy equal to phyThr is refused.
  const unsigned qThr = c.ImageVerifyQualityScore, cThr = c.ImageVerifyValidCondScale;
  const unsigned aThr = c.ImageVerifyValidAreaPercent;
  const int phyThr = c.ImageVerifyPhyAreaThr, wetThr = c.ImageWetPrcentThr;
  if (m == 1) {
    SX_LOGV("%s...5.3..only one image", a.entry);
    load(a, 1, a.work);
    const verdict_figures f = figures_of(a, a.work);
    SX_LOGV("%s...5.4..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d", a.entry, f.phy, f.info.area,
            f.info.quality, f.info.cond, f.wet);
    if (c.IdentifyNonFingerDetect == 1) {
      const int v = zarvo_IdentifyNonFingerPredict(a.work);
      if (v != 0) {
        SX_LOGE("%s...NOT finger image, value = %d, ret = %d", a.entry, v, FP_RET_NOT_FINGER);
        return FP_RET_NOT_FINGER;
      }
    }
    // The physical area is tested ahead of the quality figures, so an image that is both small and
    // poor is reported as FP_RET_LOW_AREA.
    if (f.phy <= phyThr) {
      SX_LOGE("%s...5.10..area is small, ret = %d", a.entry, FP_RET_LOW_AREA);
      return FP_RET_LOW_AREA;
    }
    int r = 0;
    // The first failing test names the cause, so the order matters. An image below both qThr and
    // aThr gives FP_RET_LOW_QUALITY, because the area is reached only when quality, cond and wet
    // all pass.
    if (f.info.quality < qThr) {
      SX_LOGE("%s...5.6..quality( = %d) low (Thr = %d) , ret = %d", a.entry, f.info.quality, qThr, FP_RET_LOW_QUALITY);
      r = FP_RET_LOW_QUALITY;
    } else if (f.info.cond < cThr) {
      SX_LOGE("%s...5.7..cond( = %d) low (Thr = %d) , ret = %d", a.entry, f.info.cond, cThr, FP_RET_LOW_QUALITY);
      r = FP_RET_LOW_QUALITY;
    } else if (f.wet > wetThr) {
      SX_LOGE("%s...5.8..wetPrcent( = %d) > (Thr = %d) , ret = %d", a.entry, f.wet, wetThr, FP_RET_LOW_QUALITY);
      r = FP_RET_LOW_QUALITY;
    } else if (f.info.area < aThr) {
      SX_LOGE("%s...5.5..area( = %d) low (Thr = %d) , ret = %d", a.entry, f.info.area, aThr, FP_RET_LOW_AREA);
      r = FP_RET_LOW_AREA;
    }
    if (r != 0) {
      zarvo_SetValidImageInfoBuf(0, 0);
      return r;
    }
    // Nothing is wrong with the image itself, so the failure is a plain no-match.
    SX_LOGE("%s...5.9..ret = %d", a.entry, FP_RET_FAIL);
    return FP_RET_FAIL;
  }

  // At least two images are left here, so 1 and m are different images, the two ends of the
  // finger's path.
  if (const int r = end_template(a, 1, a.first, false, ret); r != 0) return r;
  if (const int r = end_template(a, m, a.end, true, ret); r != 0) return r;
  // A non-zero result means that the two ends overlap too little for SlideVerifySpeedThreshold,
  // which the branches below read as a fast finger.
  const int w = g_flowOps.is_get_required_image(a.first, a.end, c.SlideVerifySpeedThreshold);
  zarvo_SetValidImageInfoBuf(2, static_cast<uint8_t>(w));
  // The figures come from the best-quality image that the touch flow left in g_fpImageBufReserve2,
  // not from the list. A later identification that overwrites this buffer changes the verdict.
  const verdict_figures f = figures_of(a, b.g_fpImageBufReserve2);
  if (w != 0) {
    SX_LOGV("%s...11.9..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d", a.entry, f.phy, f.info.area,
            f.info.quality, f.info.cond, f.wet);
    if (f.info.area < aThr) {
      SX_LOGE("%s...11.9..area( = %d) low (Thr = %d) , ret = %d", a.entry, f.info.area, aThr, FP_RET_LOW_AREA);
      return FP_RET_LOW_AREA;
    }
    // Speed is blamed when the contact is small or the image is otherwise good. With phy above
    // phyThr and a cond of 30 against a cThr of 40, both halves are false and the result is
    // FP_RET_LOW_QUALITY instead.
    if (f.phy <= phyThr || (f.info.cond >= cThr && f.wet <= wetThr)) {
      SX_LOGE("%s..11.11..speed > thr, move too fast! ret = %d", a.entry, FP_RET_MOVE_FAST);
      return FP_RET_MOVE_FAST;
    }
    SX_LOGE("%s..11.10..speed > thr, BUT all image are wet fingers, ret = %d", a.entry, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  SX_LOGV("%s.11.1..speed < thr, image is ok", a.entry);
  SX_LOGV("%s...11.2..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d", a.entry, f.phy, f.info.area,
          f.info.quality, f.info.cond, f.wet);
  // The slow branch tests in the same order as the single image: phy, quality, cond, wet and then
  // area, with the first failure as the verdict.
  if (f.phy <= phyThr) {
    SX_LOGE("%s...11.8..area is small, ret = %d", a.entry, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  if (f.info.quality < qThr) {
    SX_LOGE("%s...11.4..quality( = %d) low (Thr = %d) , ret = %d", a.entry, f.info.quality, qThr, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (f.info.cond < cThr) {
    SX_LOGE("%s...11.5..cond( = %d) low (Thr = %d) , ret = %d", a.entry, f.info.cond, cThr, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (f.wet > wetThr) {
    SX_LOGE("%s...11.6..wetPrcent( = %d) > (Thr = %d) , ret = %d", a.entry, f.wet, wetThr, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (f.info.area < aThr) {
    SX_LOGE("%s...11.3..area( = %d) low (Thr = %d) , ret = %d", a.entry, f.info.area, aThr, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  SX_LOGE("%s...11.7..ret = %d", a.entry, FP_RET_FAIL);
  return FP_RET_FAIL;
}

// The second form: one measure per image, judged by DirtyParameter.
struct dirty_thresholds {
  unsigned quality, cond, area;
};

// 0 when the image passes, else the record's step ("4.1" quality, "4.2"
// cond, "4.3" area).
const char* dirty_refusal(const ST_FpSensorImageInfo& i, const dirty_thresholds& t) {
  // Only the first failure is named, quality before cond before area. A figure equal to its
  // threshold passes.
  if (i.quality < t.quality) return "4.1";
  if (i.cond < t.cond) return "4.2";
  if (i.area < t.area) return "4.3";
  return nullptr;
}

// false also covers a detection that is switched off, so it does not prove that a finger is
// present.
bool no_finger_v0(const analysis& a, const uint8_t* image) {
  if (a.c->IdentifyNonFingerDetect != 1) return false;
  const int v = g_flowOps.identify_non_finger_v0(image, nullptr);
  if (v == 0) return false;
  SX_LOGE("%s...NOT finger image, value = %d, ret = %d", a.entry, v, FP_RET_NOT_FINGER);
  return true;
}

// Builds no templates and enhances nothing. After the empty and unmoved images are gone, several
// survivors are filtered once more by the dirty thresholds, and those that pass are checked pair
// by pair for speed.
int analyse_v2(analysis& a) {
  const ST_ZarvoConfigInfo& c = *a.c;
  ST_ZarvoImgeBuf& b = *a.b;
  // The array's order differs from the struct's: element 0 is the area, 1 the quality and 2 the
  // cond.
  const dirty_thresholds t = {c.DirtyParameter[1], c.DirtyParameter[2], c.DirtyParameter[0]};
  SX_LOGV("%s...1.1..image count = %d", a.entry, zarvo_GetEnrollImageNum());
  uint8_t count = count_listed(a, "1.2");
  if (count == 0) return FP_RET_MOVE_FAST;
  for (uint32_t k = 1; k <= count; ++k) {
    load_working(a, k);
    const ST_FpSensorImageInfo i = measure(b.g_fpImageBufAlg);
    // The last two arguments are 0 because this form measures neither the physical area nor the
    // pixel figure.
    zarvo_SetImageInfoBuf_v2(static_cast<uint8_t>(k - 1), i.area, i.quality, i.cond, 0, 0);
    if (i.area <= kEmptyArea) {
      zarvo_SetEnrollImageInvalid(k);
      SX_LOGD("%s...1.3..image %d is invalid", a.entry, static_cast<int>(k));
    }
  }
  zarvo_DeleteInvalidEnrollImage();
  count = count_listed(a, "1.5");
  if (count == 0) {
    zarvo_SetValidImageInfoBuf(0, 0);
    return FP_RET_MOVE_FAST;
  }
  if (count >= 2) mark_unmoved(a, count, "2.1", false);
  count = purge(a, "3.1");
  if (count == 0) {
    SX_LOGE("%s...3.2..NOT finger image, finger move too fast, ret = %d", a.entry, FP_RET_MOVE_FAST);
    zarvo_SetValidImageInfoBuf(0, 0);
    return FP_RET_MOVE_FAST;
  }

  if (count == 1) {
    SX_LOGV("%s...3.3..only one image", a.entry);
    load(a, 1, a.work);
    const ST_FpSensorImageInfo i = measure(a.work);
    SX_LOGV("%s..3.4..area = %d, quality = %d, cond = %d", a.entry, i.area, i.quality, i.cond);
    if (no_finger_v0(a, a.work)) return FP_RET_NOT_FINGER;
    int r = 0;
    // The same tests in the same order as dirty_refusal(), written out here because each failure
    // needs its own code and record.
    if (i.quality < t.quality) {
      SX_LOGE("%s...3.5..quality( = %d) low (Thr = %d) , ret = %d", a.entry, i.quality, t.quality, FP_RET_LOW_QUALITY);
      r = FP_RET_LOW_QUALITY;
    } else if (i.cond < t.cond) {
      SX_LOGE("%s...3.6..cond( = %d) low (Thr = %d) , ret = %d", a.entry, i.cond, t.cond, FP_RET_LOW_QUALITY);
      r = FP_RET_LOW_QUALITY;
    } else if (i.area < t.area) {
      SX_LOGE("%s...3.7..area( = %d) low (Thr = %d) , ret = %d", a.entry, i.area, t.area, FP_RET_LOW_AREA);
      r = FP_RET_LOW_AREA;
    }
    if (r != 0) {
      zarvo_SetValidImageInfoBuf(0, 0);
      return r;
    }
    SX_LOGE("%s...3.8..ret = %d", a.entry, FP_RET_FAIL);
    return FP_RET_FAIL;
  }

  // The maxima include images that are refused below, so they still describe the whole set once
  // the list is empty.
  unsigned maxQuality = 0, maxArea = 0, maxCond = 0;
  for (uint32_t k = 1; k <= count; ++k) {
    load(a, k, a.work);
    const ST_FpSensorImageInfo i = measure(a.work);
    SX_LOGD("%s..4.0..quality = %d, area = %d, cond = %d", a.entry, i.quality, i.area, i.cond);
    maxQuality = std::max<unsigned>(maxQuality, i.quality);
    maxArea = std::max<unsigned>(maxArea, i.area);
    maxCond = std::max<unsigned>(maxCond, i.cond);
    if (const char* step = dirty_refusal(i, t); step != nullptr) {
      zarvo_SetEnrollImageInvalid(k);
      SX_LOGD("%s...%s image %d is invalid", a.entry, step, static_cast<int>(k));
    }
  }
  SX_LOGV("%s..4.4..maxQuality = %d, maxValidArea = %d, maxCond = %d", a.entry, maxQuality, maxArea, maxCond);
  count = purge(a, "4.4");
  if (count == 0) {
    // Each maximum may come from a different image. With thresholds of 50 and good cond, images of
    // quality 40, area 90 and quality 80, area 10 are both refused. The maxima are 80 and 90, so
    // no single cause is named and the result is FP_RET_FAIL. A maximum equal to its threshold
    // still counts as low.
    if (maxQuality <= t.quality) {
      SX_LOGE("%s...4.5..maxQuality(= %d) <= thr(= %d), ret = %d", a.entry, maxQuality, t.quality, FP_RET_LOW_QUALITY);
      return FP_RET_LOW_QUALITY;
    }
    if (maxCond <= t.cond) {
      SX_LOGE("%s...4.6..maxQuality(= %d) <= thr(= %d), ret = %d", a.entry, maxCond, t.cond, FP_RET_LOW_QUALITY);
      return FP_RET_LOW_QUALITY;
    }
    if (maxArea <= t.area) {
      SX_LOGE("%s...4.7..maxValidArea(= %d) <= thr(= %d), ret = %d", a.entry, maxArea, t.area, FP_RET_LOW_AREA);
      return FP_RET_LOW_AREA;
    }
    SX_LOGE("%s...4.8...normal image, ret = %d", a.entry, FP_RET_FAIL);
    return FP_RET_FAIL;
  }
  if (count == 1) {
    load(a, 1, a.work);
    if (no_finger_v0(a, a.work)) return FP_RET_NOT_FINGER;
    SX_LOGE("%s...5.1..normal image, ret = %d", a.entry, FP_RET_FAIL);
    return FP_RET_FAIL;
  }
  // Checks neighbours only, and the first fast pair ends the search. Results 1 and 2 both mean too
  // fast; any other result moves on to the next pair.
  for (uint32_t k = 1; k < count; ++k) {
    load(a, k, a.work);
    load(a, k + 1, b.g_fpImageBuf);
    const int s = g_flowOps.enroll_speed_fast_justify(a.work, b.g_fpImageBuf, static_cast<int>(c.cols),
                                                      static_cast<int>(c.rows));
    if (s == 1 || s == 2) {
      SX_LOGE("%s...5.3..move too fast, ret = %d", a.entry, FP_RET_MOVE_FAST);
      return FP_RET_MOVE_FAST;
    }
  }
  return FP_RET_FAIL;
}

}  // namespace

int zarvo_GetIdentifyResultInfo(int ret) {
  if (ret == 0) {
    SX_LOGI("%s...identify ok, do nothing!", __func__);
    return 0;
  }
  analysis a;
  // A failed set-up gives no verdict of its own: the identification's result goes back unchanged.
  // finish() is avoided here because it needs the configuration.
  if (!set_up(a, __func__, ret)) {
    release(a);
    return ret;
  }
  SX_LOGV("%s...0.1..Identify ret = %d", __func__, ret);
  // The analysis is an argument, so it has ended before finish() frees the templates and the work
  // image.
  const int result = finish(a, analyse(a, ret));
  SX_LOGV("%s.11.11..leave, ret = %d", __func__, result);
  return result;
}

int zarvo_GetIdentifyResultInfo_v2(int ret) {
  const ST_ZarvoConfigInfo* c = g_zarvoConfigInfo;
  // The record is written before set_up() has checked anything, hence the null test here.
  if (c != nullptr)
    SX_LOGI("%s...0.0..dirty quality thr = %d, dirty cond thr = %d, area thr = %d", __func__, c->DirtyParameter[1],
            c->DirtyParameter[2], c->DirtyParameter[0]);
  analysis a;
  if (!set_up(a, __func__, ret)) {
    release(a);
    return ret;
  }
  const int result = finish(a, analyse_v2(a));
  SX_LOGI("%s.5.4..leave, ret = %d", __func__, result);
  return result;
}

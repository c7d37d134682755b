// Identification: the identify entry that picks the swipe or the touch flow
// and feeds the automatic match level, the touch identification with its
// rescans, retries, fake-finger check, failure classification and policy,
// and the result and diagnosis entries that read out what it left behind.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/callbacks.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/flow_deps.h"
#include "FpSensorLib/flow_kit.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxLog.h"

// zarvo_Identify stores each result here, and zarvo_UpdateAutoMatchLevel uses it once and puts -2
// back.
int32_t g_lastIdentifyRet = -2;
// Set at the end of each touch run; 0 when the last verification left no score.
uint8_t g_imageOverlap = 0;
// Keeps counting across identifications. One image that is not flagged sets it back to 0.
uint32_t g_abnormalImageCnt = 0;

namespace {

// Values for g_libState; they do not rise in order of time. A run goes from kStateFirst to
// kStateSecond at the second capture, to kStateLater from the third capture or after any
// verification, and back to kStateIdle at the end.
constexpr int32_t kStateIdle = 0;
constexpr int32_t kStateFirst = 2;
constexpr int32_t kStateLater = 4;
constexpr int32_t kStateSecond = 5;
constexpr int16_t kNoFinger = 255;
// Work areas of the pair check: one stored image in floats.
constexpr int kPairPixels = 14400;

// The helpers log under the flow's name; __func__ would give their own.
const char* const kEntry = "zarvo_NoneSlideIdentify";

// How the capture loop ended.
enum class loop_end { matched, result, classify };

// The working state of one touch identification.
struct touch_run {
  // A read-only view. The capture loop changes McuInterrupMode through g_zarvoConfigInfo, which is
  // the same object, so the change shows here too.
  const ST_ZarvoConfigInfo* cfg;
  ST_ZarvoImgeBuf* b;
  uint32_t n;
  // measures of the last capture, with the spare byte the extraction reads
  struct {
    // Holds the latest capture's measures. They outlive the loop because the policy is given them
    // at the end.
    ST_FpSensorImageInfo info;
    uint8_t spare;
  } m;
  // Copied when the second capture starts, so they stay 0 when the run ends within its first
  // capture.
  uint8_t firstQuality, firstArea, firstCond;
  // The best value of each figure on its own; they may come from different captures. The failure
  // class rests on maxQuality, maxArea and maxCond.
  uint8_t maxQuality, maxArea, maxCond, maxPhyArea;
  // validImage counts the images rejected after extraction and so selects the template slot.
  // normalImageCnt counts rejected images of sufficient area and can end the loop early.
  uint8_t validImage, normalImageCnt;
  // Used in the records only; no decision depends on it.
  int ret2;
  // Result of the latest step, with a meaning that changes along the loop: finger status, physical
  // area or verification result. After a verification, 0 means a match.
  int ret;
  int abnormal;
  // first keeps the first extracted image's template as the reference for the overlap test, while
  // cur is replaced for each later image.
  ST_ZarvoTemplate* first;
  ST_ZarvoTemplate* cur;
  int16_t finger, update;
  // Transform written by the verification; the pair check and the overlap figure both use it.
  ST_HMatrix H;
  uint32_t score;
  int scoreFinger;
  // Valid only when the loop ends with loop_end::result; the other endings work out their own.
  int result;
};

// The template the verification takes: the first one until an image was
// rejected after extraction, the latest one afterwards.
ST_ZarvoTemplate*& verify_template(touch_run& s) { return s.validImage == 0 ? s.first : s.cur; }

// Builds the template of the working copy again, for a retry (with the
// capture's measures only for the first template of the feature retry).
// false when it cannot be made; the records name the step.
bool rebuild_template(touch_run& s, bool measures) {
  // tpl is bound to the struct member, so after s.cur is replaced below it already refers to the
  // new template. The first template is not made anew but extracted into again.
  ST_ZarvoTemplate*& tpl = verify_template(s);
  if (s.validImage != 0) {
    SxReleaseZarvoTemplate(s.cur);
    s.cur = SxCreateZarvoTemplate();
    if (s.cur == nullptr) {
      SX_LOGE("%s...template_cur, ret = %d", kEntry, FP_RET_ERROR);
      return false;
    }
  } else if (s.first == nullptr) {
    SX_LOGE("%s...template_first, ret = %d", kEntry, FP_RET_ERROR);
    return false;
  }
  const int e = g_flowOps.get_template(s.b->g_fpImageBufAlg, tpl, measures ? &s.m.info : nullptr);
  if (e != 0) {
    SX_LOGE("%s...SxGetTemplate() = %d, error, ret = %d", kEntry, e, e);
    return false;
  }
  return true;
}

void verify(touch_run& s) {
  const uint64_t t = sx_func_time_mark();
  // A result of 0 is a match. Finger, update flag and transform are written straight into the
  // run's state, so a retry overwrites those of the attempt before.
  s.ret = g_flowOps.verify_by_template(verify_template(s), &s.finger, &s.update, &s.H, s.cfg->VerifyQuicklyEn);
  SX_LOG_COST_TIME_OF(kEntry, "SxVerifyByTemplate", t);
  s.score = static_cast<uint32_t>(g_flowOps.get_verify_scores());
  s.scoreFinger = g_flowOps.get_verify_finger_id();
  g_libState = kStateLater;
}

// The two retries of a failed verification. false when a rebuild failed.
bool retry_verification(touch_run& s) {
  const ST_ZarvoConfigInfo& c = *s.cfg;
  ST_ZarvoImgeBuf& b = *s.b;
  // First retry, for a failed match in algorithm mode 4 only. It starts again from g_fpImageBuf,
  // so nothing the first extraction did to the working copy carries over.
  if (s.ret != 0 && c.ImproveFeatureEn == 1 && g_flowOps.is_algo_mode4() == 1) {
    std::memcpy(b.g_fpImageBufAlg, b.g_fpImageBuf, s.n);
    SxSetImproveFeatureFlag(1);
    const bool ok = rebuild_template(s, s.validImage == 0);
    // The flag is cleared before ok is tested, so the early return cannot leave it set for later
    // extractions.
    SxSetImproveFeatureFlag(0);
    if (!ok) return false;
    verify(s);
  }
  // Second retry, only when the match still fails and cond is at or below the wet threshold. It
  // enhances g_fpImageBuf in place, so the later readers of that buffer, such as the fake-finger
  // check and the wet measure, see the enhanced image.
  if (s.ret != 0 && s.m.info.cond <= c.ImageWetCondThr) {
    bool enhanced = false;
    if (c.ImageContrastEnhance[0] == 1) {
      SX_LOGI("%s...image contrast enhance", kEntry);
      g_flowOps.contrast_stretch(b.g_fpImageBuf, static_cast<int>(c.cols), static_cast<int>(c.rows),
                                 c.ImageContrastEnhance[1], c.ImageContrastEnhance[2], b.g_fpImageBuf, 0.001f, 0.001f);
      enhanced = true;
    }
    if (c.FilterEnhanceEn == 1) {
      SX_LOGI("%s...image filter enhance", kEntry);
      g_flowOps.filter_enhance(b.g_fpImageBuf, static_cast<int>(c.cols), static_cast<int>(c.rows), 3, 5.0f,
                           b.g_fpImageBuf);
      enhanced = true;
    }
    // With both enhancements switched off the image is unchanged, so another verification would
    // bring nothing new.
    if (enhanced) {
      std::memcpy(b.g_fpImageBufAlg, b.g_fpImageBuf, s.n);
      if (!rebuild_template(s, false)) return false;
      verify(s);
    }
  }
  // true only says that no rebuild failed; whether the finger matched is in s.ret.
  return true;
}

// Rescan: the following captures use the handshake read.
void rescan(ST_ZarvoConfigInfo& cfg) { cfg.McuInterrupMode = 0; }

// A capture refused for its area (else its quality): true on the last
// capture (the flow goes to the classification), else a rescan.
bool low_figure(ST_ZarvoConfigInfo& cfg, bool last, bool area) {
  if (last) {
    if (area)
      SX_LOGE("%s...area is too small, ret = %d", kEntry, FP_RET_LOW_AREA);
    else
      SX_LOGE("%s...quality is too low, ret = %d", kEntry, FP_RET_LOW_QUALITY);
    return true;
  }
  // On false the caller goes straight to its next capture.
  rescan(cfg);
  if (area)
    SX_LOGW("%s...current image area < thr, rescan again", kEntry);
  else
    SX_LOGW("%s...current image quality < thr, rescan again", kEntry);
  return false;
}

// The capture loop; the running state is left in s.
loop_end capture_loop(touch_run& s) {
  // Taken from the global because rescan() needs a configuration it can write to; s.cfg is const.
  ST_ZarvoConfigInfo& cfg = *g_zarvoConfigInfo;
  ST_ZarvoImgeBuf& b = *s.b;
  const unsigned N = cfg.ImageRescanCnt;
  unsigned qThr = cfg.ImageVerifyQualityScore;
  unsigned aThr = static_cast<uint8_t>(cfg.ImageVerifyValidAreaPercent);
  // With both gates at 0 the unsigned comparisons below can never refuse an image.
  if (cfg.ForceIdentifyEnable != 0) qThr = aThr = 0;

  // The loop has no end condition of its own. Each path that leads to another capture first tests
  // last, and that test is what ends it.
  for (unsigned k = 1;; ++k) {
    // ImageRescanCnt is the total number of captures, not of extra ones: 3 allows captures 1 to 3,
    // and both 0 and 1 allow a single one.
    const bool last = k >= N;
    if (k >= 2) {
      g_libState = k == 2 ? kStateSecond : kStateLater;
      // Before each further capture the callback, if there is one, tells whether the finger is
      // still on. A 0 ends the loop, and the failure is classified from the captures made so far.
      if (g_fingerStatusFunc != nullptr) {
        s.ret = g_fingerStatusFunc();
        SX_LOGI("%s...finget status", kEntry);
        if (s.ret == 0) {
          SX_LOGE("%s...fail to get image, finger off, ret = %d", kEntry, FP_RET_FAIL);
          return loop_end::classify;
        }
      }
    }
    // Must come before the next read, while s.m.info still holds the first capture's measures.
    if (k == 2) {
      s.firstQuality = s.m.info.quality;
      s.firstArea = s.m.info.area;
      s.firstCond = s.m.info.cond;
    }
    SX_LOGI("%s...verify %d times", kEntry, k);

    uint64_t t = sx_func_time_mark();
    // The last argument is the number of captures already made: 0 for the first, 1 for the second.
    const int r = zarvo_GetImageData(0, &s.m.info, static_cast<int>(k - 1));
    SX_LOG_COST_TIME_OF(kEntry, "zarvo_GetImageData", t);
    SX_LOGD("%s...zarvo_GetImageData ret = %d", kEntry, r);
    if (r == FP_RET_LOW_AREA || r == FP_RET_LOW_QUALITY) {
      if (low_figure(cfg, last, r == FP_RET_LOW_AREA)) return loop_end::classify;
      continue;
    }
    // A missing finger ends the run at once, without a rescan or classification, even when
    // captures are left.
    if (r == FP_RET_NOT_FINGER) {
      SX_LOGE("%s...NOT finger image, value = %d, ret = %d", kEntry, s.ret, FP_RET_NOT_FINGER);
      s.result = FP_RET_NOT_FINGER;
      return loop_end::result;
    }
    if (r != 0) {
      SX_LOGE("%s...fail to get image, finger move too fast, ret = %d", kEntry, FP_RET_MOVE_FAST);
      s.result = FP_RET_MOVE_FAST;
      return loop_end::result;
    }

    // The image has to be in the list before the check, which compares the list's first image with
    // its latest. The check needs three images, so the first two captures always pass. Its -1 for
    // missing memory also counts as moved, since only 1 is refused. A ForceIdentifyEnable of 2
    // skips both the saving and the check.
    if (cfg.ForceIdentifyEnable != 2) {
      zarvo_SaveEnrollImage(b.g_fpImageBufAlg);
      if (zarvo_CheckIdentifyImageMove() == 1) {
        s.ret = 1;
        if (last) {
          SX_LOGE("%s...finger not move, end. ret = %d", kEntry, -11);
          return loop_end::classify;
        }
        rescan(cfg);
        SX_LOGW("%s...finger not move, rescan again", kEntry);
        continue;
      }
      SX_LOGI("%s...finger has moved", kEntry);
    }

    const ST_FpSensorImageInfo& info = s.m.info;
    SX_LOGI("%s...image quality = %d (thr = %d), area = %d (thr = %d), cond = %d (thr = %d)", kEntry, info.quality,
            cfg.ImageQualityScore, info.area, cfg.ImageValidAreaPercent, info.cond, cfg.ImageValidCondScale);
    // Runs before the gates, so refused images count too. Reserve1 keeps the image with the
    // largest area and Reserve2 the one with the best quality; on a tie the earlier image stays.
    // classify() reads Reserve2.
    if (info.area > s.maxArea) {
      std::memcpy(b.g_fpImageBufReserve1, b.g_fpImageBufAlg, s.n);
      s.maxArea = info.area;
    }
    if (info.quality > s.maxQuality) {
      std::memcpy(b.g_fpImageBufReserve2, b.g_fpImageBufAlg, s.n);
      s.maxQuality = info.quality;
    }
    if (info.cond > s.maxCond) s.maxCond = info.cond;
    const int p = g_flowOps.get_image_phy_area(b.g_fpImageBufAlg);
    if (p > s.maxPhyArea) {
      s.maxPhyArea = static_cast<uint8_t>(p);
      SX_LOGD("%s...image maxPhyArea = %d", kEntry, s.maxPhyArea);
    }

    if (info.quality < qThr || info.area < aThr) {
      s.ret = p;
      // The third argument picks the reason, with quality first. With thresholds of 50 and 60,
      // quality 40 and area 30 is reported as low quality; the area is named only when the quality
      // reaches 50.
      if (low_figure(cfg, last, info.quality >= qThr)) return loop_end::classify;
      continue;
    }
    SX_LOGI("%s...validImage = %d", kEntry, s.validImage + 1);

    s.abnormal = 0;
    if (cfg.AbnormalImgDetectMode != 0) {
      s.abnormal = g_flowOps.abnormal_img_detect(b.g_fpImageBufAlg, static_cast<int>(cfg.rows), static_cast<int>(cfg.cols));
      // Consecutive flagged images add up over several runs; from the fifth on, each calls
      // SxSetRecallEn(0).
      g_abnormalImageCnt = s.abnormal != 0 ? g_abnormalImageCnt + 1 : 0;
      if (g_abnormalImageCnt >= 5) SxSetRecallEn(0);
    }

    t = sx_func_time_mark();
    // Images go into first until one has been rejected after extraction, and into cur from then
    // on. verify_template() follows the same rule, so verification takes the template built here.
    ST_ZarvoTemplate*& tpl = s.validImage == 0 ? s.first : s.cur;
    SxReleaseZarvoTemplate(tpl);
    tpl = SxCreateZarvoTemplate();
    if (tpl == nullptr) {
      if (s.validImage == 0)
        SX_LOGE("%s...template_first = NULL, ret = %d", kEntry, FP_RET_ERROR);
      else
        SX_LOGE("%s...template_cur, ret = %d", kEntry, FP_RET_ERROR);
      return loop_end::classify;
    }
    const int e = g_flowOps.get_template(b.g_fpImageBufAlg, tpl, &s.m.info);
    SX_LOG_COST_TIME_OF(kEntry, "SxGetTemplate", t);
    // Copied after the extraction, which works on this buffer, and before its result is tested, so
    // the copy is made for a failed extraction too.
    std::memcpy(b.g_fpImageBufAfterSpa, b.g_fpImageBufAlg, s.n);
    if (e != 0) {
      SX_LOGE("%s...SxGetTemplate() = %d, error, ret = %d", kEntry, e, e);
      return loop_end::classify;
    }

    // Both templates exist only after an earlier image was extracted and rejected. A threshold
    // above 98 switches the test off.
    if (s.first != nullptr && s.cur != nullptr && k >= 2 && cfg.RescanOverlapAreaThreshold <= 98) {
      const int o = g_flowOps.is_get_required_image(s.first, s.cur, cfg.RescanOverlapAreaThreshold);
      if (o != 0) {
        SX_LOGI("%s..tpl overlap..get the usefully image! (rescan times = %d)", kEntry, k);
      } else {
        // An image that overlaps the first too much is not verified at all, yet it still counts
        // towards the normal-image limit when its area is large enough.
        if (info.area > cfg.NormalImageAreaThr) {
          ++s.normalImageCnt;
          SX_LOGI("%s..tpl overlap..normalImageCnt = %d, area = %d, area_thr = %d", kEntry, s.normalImageCnt,
                  info.area, cfg.NormalImageAreaThr);
        }
        s.ret = 0;
        // With a limit of 2, the second normal image ends the run even when captures are left. A
        // limit of 0 ends it at the first rejection.
        if (s.normalImageCnt >= cfg.NormalImageRescanCnt) {
          SX_LOGE("%s..tpl overlap..identify fail! normalImageCnt = %d, normalImageThr = %d, ret = %d", kEntry,
                  s.normalImageCnt, cfg.NormalImageRescanCnt, -9);
          return loop_end::classify;
        }
        if (last) {
          SX_LOGE("%s..tpl overlap..identify fail! SxVerifyByTemplate() = %d, ret = %d", kEntry, 0, -9);
          return loop_end::classify;
        }
        ++s.validImage;
        s.ret2 = 1;
        rescan(cfg);
        SX_LOGW("%s..tpl overlap..current tpl and first tpl overlap area > overlap_area_thr(=%d), rescan again",
                kEntry, cfg.RescanOverlapAreaThreshold);
        continue;
      }
    }

    verify(s);
    // Only a failed rebuild ends the loop here; a verification that still fails goes on to the
    // counting below.
    if (!retry_verification(s)) return loop_end::classify;
    // In mode 2 an abnormal image may still match, but its update flag is cleared.
    if (s.abnormal != 0 && cfg.AbnormalImgDetectMode == 2) s.update = 0;
    s.score = static_cast<uint32_t>(g_flowOps.get_verify_scores());
    s.scoreFinger = g_flowOps.get_verify_finger_id();
    SX_LOGI("%s...machScore = %d, machFingerId = %d", kEntry, static_cast<int>(s.score), s.scoreFinger);
    if (s.ret == 0) return loop_end::matched;

    ++s.ret2;
    if (info.area > cfg.NormalImageAreaThr) {
      ++s.normalImageCnt;
      SX_LOGI("%s...normalImageCnt = %d, area = %d, area_thr = %d", kEntry, s.normalImageCnt, info.area,
              cfg.NormalImageAreaThr);
    }
    if (s.normalImageCnt >= cfg.NormalImageRescanCnt) {
      SX_LOGE("%s...identify fail! normalImageCnt = %d, normalImageThr = %d, ret = %d, ret_2 = %d", kEntry,
              s.normalImageCnt, cfg.NormalImageRescanCnt, FP_RET_FAIL, s.ret2);
      return loop_end::classify;
    }
    if (last) {
      SX_LOGE("%s...identify fail! SxVerifyByTemplate() = %d, error, ret = %d, ret_2 = %d", kEntry, s.ret, FP_RET_FAIL,
              s.ret2);
      return loop_end::classify;
    }
    // From here on new templates go into cur, and first stays as the overlap reference.
    ++s.validImage;
    rescan(cfg);
    SX_LOGE("%s...identify fail! SxVerifyByTemplate() = %d, error, ret = %d, ret_2 = %d, rescan again", kEntry, s.ret,
            0, s.ret2);
  }
}

// The pair check of the true/false-finger network: 1 fake, 0 not. A match
// whose stored image cannot be found (no such finger or sub-template, or an
// image size the store cannot hold) counts as fake: the check must not pass
// a finger it could not judge.
int pair_check(touch_run& s) {
  // Static because 14400 floats take 57600 bytes each, a lot for a stack. The buffers are shared
  // by all calls, so two checks must not run at the same time.
  static float stored[kPairPixels];
  static float current[kPairPixels];
  // The id must be read before the resets below.
  const int t = g_flowOps.get_verify_template_id();
  SxGetVerifyHmatrix(&s.H);
  SxResetVerifyTemplateId();
  SxResetUpdateTemplateId();
  // finger and t index the image store directly. The size test also protects the two float
  // buffers, so ZARVO_ENROLL_IMAGE_BYTES must not exceed kPairPixels.
  if (s.finger < 0 || s.finger >= SX_MAX_FINGERS || t < 0 || t >= ZARVO_ENROLL_IMAGE_SLOTS ||
      s.n > ZARVO_ENROLL_IMAGE_BYTES) {
    SX_LOGE("%s...no enrolled image for finger %d, template %d", kEntry, s.finger, t);
    return 1;
  }
  std::memset(stored, 0, sizeof stored);
  std::memset(current, 0, sizeof current);
  const uint8_t* enrolled = g_enrollImageData[s.finger].images[t];
  // Pixels are converted without scaling, so 200 becomes 200.0. The rest of each buffer stays 0
  // when the image is smaller than the buffer.
  for (uint32_t i = 0; i < s.n; ++i) {
    stored[i] = static_cast<float>(enrolled[i]);
    current[i] = static_cast<float>(s.b->g_fpImageBuf[i]);
  }
  const uint64_t mark = sx_func_time_mark();
  const int r = g_flowOps.true_false_finger(stored, current, static_cast<int>(s.cfg->rows), static_cast<int>(s.cfg->cols),
                                         &s.H, 1, &g_classifierRate);
  SX_LOG_COST_TIME_OF(kEntry, "SxTrueFalseFingerPredict", mark);
  // Only 1 means fake; any other result passes.
  if (r == 1) return 1;
  SX_LOGI("%s...SxTrueFalseFingerPredict() = %d, rate = %f", kEntry, r, static_cast<double>(g_classifierRate));
  return 0;
}

int matched(touch_run& s, uint8_t* fingerIndex, uint8_t* updateFlag) {
  ST_ZarvoImgeBuf& b = *s.b;
  SX_LOGI("%s...identify success!, ret = %d, ret_2 = %d", kEntry, FP_RET_OK, s.ret2);
  // The matching image replaces both best images, so measuring either of them after a match gives
  // the figures of the image that matched.
  std::memcpy(b.g_fpImageBufReserve1, b.g_fpImageBuf, s.n);
  std::memcpy(b.g_fpImageBufReserve2, b.g_fpImageBuf, s.n);
  bool fake = false;
  // Mode 2 judges the captured image alone, where any non-zero result is fake. Mode 1 compares it
  // with the stored image of the matched sub-template. Other modes skip the check.
  if (s.cfg->TrueFalseFingerDetect == 2) {
    fake = g_flowOps.fake_finger(b.g_fpImageBuf, static_cast<int>(s.cfg->rows), static_cast<int>(s.cfg->cols), 2,
                               &g_classifierRate) != 0;
  } else if (s.cfg->TrueFalseFingerDetect == 1) {
    fake = pair_check(s) == 1;
  }
  int result = FP_RET_OK;
  // Finger and update flag are cleared before they are written out, so the caller never receives
  // the index of a finger judged fake.
  if (fake) {
    s.finger = kNoFinger;
    s.update = 0;
    SX_LOGE("%s...identify FAIL, is false finger!, ret = %d, rate = %f", kEntry, FP_RET_FAKE_FINGER,
            static_cast<double>(g_classifierRate));
    result = FP_RET_FAKE_FINGER;
  }
  *fingerIndex = static_cast<uint8_t>(s.finger);
  *updateFlag = static_cast<uint8_t>(s.update);
  return result;
}

// The failure class from the best figures of all captures, against the
// configured thresholds (also when the gates were switched off).
int classify(const touch_run& s) {
  const ST_ZarvoConfigInfo& c = *s.cfg;
  int cls;
  bool not_finger = false;
  if (c.IdentifyNonFingerDetect == 1) {
    const uint64_t t = sx_func_time_mark();
    not_finger = zarvo_IdentifyNonFingerPredict(s.b->g_fpImageBufReserve2) != 0;
    SX_LOG_COST_TIME_OF(kEntry, "zarvo_IdentifyNonFingerPredict", t);
  } else {
    // Without the classifier the answer comes from whatever the loop's last step left in s.ret.
    not_finger = s.ret == FP_RET_NOT_FINGER;
  }
  // A missing finger outranks everything, and low area outranks low quality. With quality 80
  // against 50 and area 30 against 60, the class is first FP_RET_FAIL and then becomes
  // FP_RET_LOW_AREA.
  if (not_finger || s.maxCond < c.ImageVerifyValidCondScale) {
    cls = FP_RET_NOT_FINGER;
  } else {
    cls = s.maxQuality >= c.ImageVerifyQualityScore ? FP_RET_FAIL : FP_RET_LOW_QUALITY;
    if (s.maxArea < c.ImageVerifyValidAreaPercent) cls = FP_RET_LOW_AREA;
  }
  SX_LOGE("%s...maxQuality = %d, maxArea = %d, ret = %d", kEntry, s.maxQuality, s.maxArea, cls);
  return cls;
}

}  // namespace

int zarvo_NoneSlideIdentify(uint8_t* fingerIndex, uint8_t* updateFlag) {
  const uint32_t n = sx_flow_image_bytes();
  if (fingerIndex == nullptr || updateFlag == nullptr || n == 0) {
    SX_LOGE("%s...input error", __func__);
    return FP_RET_ERROR;
  }
  touch_run s = {};
  s.cfg = g_zarvoConfigInfo;
  s.b = g_fp_image_buf;
  s.n = n;
  s.finger = 0;
  s.scoreFinger = kNoFinger;
  // Saved because a rescan sets the mode to 0 in the shared configuration. The loop's endings all
  // come back to the single restore below.
  const uint8_t savedMode = g_zarvoConfigInfo->McuInterrupMode;
  SX_LOGV("%s...enter", __func__);
  const uint64_t start = sx_func_time_mark();
  // The old lists go first, so that the movement check compares images of this run only.
  zarvo_ClearImageInfoBuf();
  zarvo_DestroyEnrollImage();
  zarvo_DestroyRescanImage();
  g_libState = kStateFirst;

  const loop_end how = capture_loop(s);
  int result = s.result;
  if (how == loop_end::matched) result = matched(s, fingerIndex, updateFlag);
  g_zarvoConfigInfo->McuInterrupMode = savedMode;
  SxReleaseZarvoTemplate(s.first);
  SxReleaseZarvoTemplate(s.cur);
  s.first = s.cur = nullptr;
  g_libState = kStateIdle;
  if (how == loop_end::classify) result = classify(s);

  // The wet figure is measured only when there is a callback to receive it. A negative figure
  // turns even a match into FP_RET_ERROR, and the callback is then not called.
  if (g_identifyInfoFunc != nullptr) {
    const int w = g_flowOps.get_wet_percent(s.b->g_fpImageBuf, static_cast<int>(s.cfg->cols), static_cast<int>(s.cfg->rows));
    if (w < 0) {
      result = FP_RET_ERROR;
      // An image error carries no match.
      *fingerIndex = static_cast<uint8_t>(kNoFinger);
      *updateFlag = 0;
    } else {
      g_identifyInfoFunc(result, w, s.firstArea, s.firstQuality, s.firstCond, 0);
    }
  }
  // Without a score there is no usable transform, so the overlap is reported as 0.
  g_imageOverlap = s.score != 0 ? static_cast<uint8_t>(SxCalImageOverlap(&s.H)) : 0;
  // A finger judged fake is never accepted: the policy still keeps its
  // history but writes its verdict into a finger index of its own.
  uint8_t own = static_cast<uint8_t>(kNoFinger);
  // The policy runs after failures too and may accept what the verification refused: a 0 turns any
  // result but a fake finger into FP_RET_OK. It judges by the last score and the last capture's
  // measures.
  const int p = zarvo_OptimizeIdentify(s.score, s.scoreFinger, &s.m.info,
                                       result == FP_RET_FAKE_FINGER ? &own : fingerIndex);
  // The policy worked on copies in s, so the library's score and finger can be cleared now without
  // affecting it.
  SxResetVerifyScores();
  SxResetVerifyFingerId();
  zarvo_DestroyEnrollImage();
  if (p == 0 && result != FP_RET_FAKE_FINGER) result = FP_RET_OK;
  SX_LOG_COST_TIME("total", start, sx_func_time_mark());
  return result;
}

int zarvo_Identify(uint8_t* finger_index, uint8_t* update_flag) {
  // An input error leaves the outputs unwritten. Past this test they read as no finger and no
  // update until a flow writes a match.
  if (finger_index == nullptr || update_flag == nullptr || g_zarvoConfigInfo == nullptr) {
    SX_LOGE("%s...input error", __func__);
    return FP_RET_ERROR;
  }
  *finger_index = 255;
  *update_flag = 0;
  g_classifierRate = 0.0f;
  const uint8_t mode = g_zarvoConfigInfo->SlideEnrollEn;
  int r;
  // Modes 1 to 5 take the swipe flow; 0 and anything above 5 take the touch flow. Mode 5 is logged
  // as V4.
  if (mode >= 1 && mode <= 5) {
    SX_LOGI("%s...slide_enroll_en = %d, do zarvo_SildeIdentify V%d", __func__, mode, mode == 5 ? 4 : mode);
    r = zarvo_SildeIdentify(finger_index, update_flag);
  } else {
    SX_LOGI("%s...slide_enroll_en = %d, do zarvo_NoneSlideIdentify", __func__, mode);
    r = zarvo_NoneSlideIdentify(finger_index, update_flag);
  }
  // The result must be stored first, because zarvo_UpdateAutoMatchLevel reads it from here and
  // then resets it.
  g_lastIdentifyRet = r;
  SxSetMatchRet(r);
  zarvo_UpdateAutoMatchLevel();
  return r;
}

int zarvo_CheckIdentifyImageMove() {
  const uint64_t start = sx_func_time_mark();
  const uint8_t count = zarvo_GetEnrollImageNum();
  SX_LOGI("%s...enroll image count = %d", __func__, count);
  const ST_ZarvoConfigInfo* c = g_zarvoConfigInfo;
  if (count < 3 || c == nullptr) return 0;
  const uint32_t n = c->cols * c->rows;
  auto* a = static_cast<uint8_t*>(SxAlloc(static_cast<int>(n)));
  auto* z = static_cast<uint8_t*>(SxAlloc(static_cast<int>(n)));
  // Stays -1 when either allocation fails; both pointers still go to SxFree below.
  int ret = -1;
  if (a != nullptr && z != nullptr) {
    // The size is passed as 16 bits, so an image must stay below 65536 bytes.
    zarvo_GetEnrollImageBuffOnly(a, static_cast<uint16_t>(n), 1);
    zarvo_GetEnrollImageBuffOnly(z, static_cast<uint16_t>(n), count);
    const int v = g_flowOps.cover_area(a, z, static_cast<uint16_t>(c->rows), static_cast<uint16_t>(c->cols), 5, c->CoverAreaScale);
    // Only 1 counts as unmoved. A comparison that fails gives 0 here, while the failure analysis
    // drops such an image.
    ret = v == 1 ? 1 : 0;
  }
  SxFree(a);
  SxFree(z);
  SX_LOG_COST_TIME("total", start, sx_func_time_mark());
  return ret;
}

// ---- result and diagnosis entries ----

void zarvo_GetImageOverlap(int* overlap) {
  if (overlap != nullptr) *overlap = g_imageOverlap;
}

void zarvo_ResetImageOverlap() { g_imageOverlap = 0; }

void zarvo_UpdateAutoMatchLevel() {
  SxUpdateAutoMatchLevel(static_cast<int16_t>(g_lastIdentifyRet), static_cast<uint16_t>(g_flowOps.get_verify_scores()));
  // Marks the result as used, so a second call without a new identification passes -2 on.
  g_lastIdentifyRet = -2;
}

// A rate can be read once: the next call gives 0 until another check writes a new one.
float zarvo_GetClassifierRate() {
  const float r = g_classifierRate;
  g_classifierRate = 0.0f;
  return r;
}

// Reads the live score, so it gives the last verification's value only until a reset.
int zarvo_GetMatchScore() { return g_flowOps.get_verify_scores(); }
void zarvo_ResetMatchScore() { SxResetVerifyScores(); }
int zarvo_GetMatchFingerId() { return g_flowOps.get_verify_finger_id(); }
void zarvo_ResetMatchFingerId() { SxResetVerifyFingerId(); }
int zarvo_GetMatchDebugInfo(uint8_t* buffer) { return SxGetMatchDebugInfo(buffer); }

const char* zarvo_GetAlgDiagnosisData(uint32_t* length) {
  if (length == nullptr) return nullptr;
  // Preset so that the caller gets a length of 0 if the call below writes none.
  int32_t len = 0;
  const char* text = SxGetMatchDebugText(&len);
  *length = static_cast<uint32_t>(len);
  return text;
}

void zarvo_ResetAlgDiagnosisData() { SxResetMatchDebugInfo(); }

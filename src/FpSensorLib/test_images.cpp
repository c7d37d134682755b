// The test flows on supplied images: one enroll step or one identify step on
// an image the tester hands in, with the matcher steps of the live touch
// flows but no capture, rescan, policy or automatic match level.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/callbacks.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/flow_kit.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/test_flow_deps.h"
#include "FpSensorLib/test_flow_kit.h"
#include "FpSensorLib/test_flows.h"
#include "SxAlg.h"
#include "SxImgProc.h"
#include "SxLog.h"

// Only *refused can be left unwritten here: it is set to true on a refusal and otherwise keeps its
// value, so the caller must start it at false. The callback is tried first and its result is
// returned as it stands; the library's own measure runs when no callback is registered or its
// measures were refused.
int sx_test_measure(ST_FpSensorImageInfo* info, bool* by_callback, bool* refused, const char* refusal_entry) {
  // 255 marks a byte as not filled in. A callback that returns 0 but leaves area at 255 is
  // therefore refused, although its return value alone would pass.
  std::memset(info, 255, sizeof *info);
  *by_callback = false;
  if (g_imageQualityInfoFunc != nullptr) {
    const int r = g_imageQualityInfoFunc(&info->quality, &info->area, &info->cond);
    if (r >= 0 && info->quality != 255 && info->area != 255 && info->cond != 255 && info->contrast != 255) {
      *by_callback = true;
      return r;
    }
    *refused = true;
    // The refused measures are told before the library measures itself.
    if (refusal_entry != nullptr)
      SX_LOGW("%s...zarvo_GetImgQualityByFw() = %d, area = %d, quality = %d, cond = %d, contrast = %d",
              refusal_entry, -1, info->area, info->quality, info->cond, info->contrast);
  }
  // The measure reads g_fpImageBuf, so the caller must have put the image there, repaired if need
  // be, before the call.
  return SxGetImageQuality(g_fp_image_buf->g_fpImageBuf, info);
}

namespace {

// The four entries, for the steps where they differ.
enum class test_flow { enroll_frr_far, enroll_by_image, identify_frr_far, identify_by_image };

// Chooses between the enrollment and the identification settings in prepare(): the non-finger
// check and the pair of gate thresholds.
bool is_enroll(test_flow f) { return f == test_flow::enroll_frr_far || f == test_flow::enroll_by_image; }

// The image of TrueFalseFingerDetect's pair check and of the image store
// must fit one stored image.
constexpr uint32_t kPairImageMax = ZARVO_ENROLL_IMAGE_BYTES;
// Length of each of the two float buffers in the pair check. The conversion loop there writes one
// float per pixel, so this must not be smaller than the largest image that kPairImageMax lets
// through.
constexpr uint32_t kPairWorkFloats = 14400;

// What prepare() hands on to the later steps. The measures start at zero, and measured tells those
// zeros from real ones: without it, a failed pixel repair would be read by classify_failure() as
// an image of cond 0.
struct prepared {
  ST_FpSensorImageInfo info{};
  bool measured = false;  // the measures of info belong to the image
};

// Preparation steps 3 to 12: copy, repair, working copy, library state,
// non-finger check, measure and gates. 0 to go on, else the result.
int prepare(test_flow flow, const char* name, const uint8_t* image, int32_t state, prepared& p) {
  // The configuration and the image buffers are used without a null check; each entry must have
  // passed resources_ready() first.
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  ST_ZarvoImgeBuf& b = *g_fp_image_buf;
  const uint32_t n = c.cols * c.rows;
  // From here on the flow works on the library's copy, which is why the caller's image can be
  // const. The buffer must hold cols x rows bytes.
  std::memcpy(b.g_fpImageBuf, image, n);
  // The repair works in place and must come before the second copy, so that the measure and the
  // extraction both see the repaired pixels. A failure ends the flow before anything is measured.
  if (c.BadPixBitRef == 2) {
    const int r = SxBadPixRepair(b.g_fpImageBuf, static_cast<uint16_t>(c.cols), static_cast<uint16_t>(c.rows));
    if (r != 0) {
      SX_LOGE_FN(name, "SxBadPixRepair() = %d...error, ret = %d", r, FP_RET_FAIL);
      return FP_RET_FAIL;
    }
  }
  // The extraction gets its own copy because it may change the image it works on. g_fpImageBuf
  // stays as the source from which the retries in identify_steps() fill this buffer again.
  std::memcpy(b.g_fpImageBufAlg, b.g_fpImageBuf, n);
  // The state is set before the measure and the extraction. The exit steps of the entries put it
  // back to 0, also when this function refuses the image.
  switch (flow) {
    case test_flow::enroll_frr_far:
    case test_flow::enroll_by_image: g_libState = 1; break;
    case test_flow::identify_frr_far: g_libState = 2; break;
    // Only this flow uses the state argument; the others pass 0 and get a fixed state.
    case test_flow::identify_by_image: g_libState = state; break;
  }

  // At most one of the two checks runs, since each flow is either an enrollment or an
  // identification. The by-image identification runs neither.
  int v = 0;
  if (is_enroll(flow) && c.EnrollNonFingerDetect == 1) v = zarvo_EnrollNonFingerPredict(b.g_fpImageBuf);
  if (flow == test_flow::identify_frr_far && c.IdentifyNonFingerDetect == 1)
    v = zarvo_IdentifyNonFingerPredict(b.g_fpImageBuf);
  // Any value but 0 refuses the image, so a wrapper that fails with -1 has the same effect as one
  // that finds no finger.
  if (v != 0) {
    SX_LOGE_FN(name, "%s...NOT finger image, value = %d, ret = %d", name, v, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }

  ST_FpSensorImageInfo& info = p.info;
  bool by_callback = false, refused = false;
  const int m = sx_test_measure(&info, &by_callback, &refused, flow == test_flow::identify_by_image ? name : nullptr);
  // Set even when the measure itself failed, so the by-image identification also classifies that
  // failure on the bytes in info.
  p.measured = true;
  // The test enrollment leaves the last image's measures as they were; the other flows publish
  // theirs before the gates, so a refused image shows up there too.
  if (flow != test_flow::enroll_frr_far) {
    g_lastImageQuality = info.quality;
    g_lastImageArea = info.area;
    g_lastImageCond = info.cond;
  }
  // A zero area or quality means no finger, with one exception: in the test enrollment, zeros from
  // the callback go on to the gates. A quality of 0 against a threshold of 30 is then reported as
  // low quality instead of no finger.
  const bool zero = info.area == 0 || info.quality == 0;
  const bool failed = m < 0 || (zero && !(flow == test_flow::enroll_frr_far && by_callback));
  if (failed) {
    switch (flow) {
      case test_flow::enroll_frr_far:
      case test_flow::identify_frr_far:
        SX_LOGE_FN(name, "%s...SxGetImageQuality error, NOT finger image, ret = %d", name, FP_RET_NOT_FINGER);
        break;
      case test_flow::enroll_by_image:
        SX_LOGE_FN(name, "%s...SxGetImageQuality() = %d, error, NOT finger image, ret = %d", name, m,
                   FP_RET_NOT_FINGER);
        break;
      case test_flow::identify_by_image:
        SX_LOGE_FN(name, "%s...SxGetImageQuality() = %d, area = %d, quality = %d, NOT finger image, ret = %d", name,
                   m, info.area, info.quality, FP_RET_NOT_FINGER);
        break;
    }
    return FP_RET_NOT_FINGER;
  }

  uint32_t quality_thr = c.ImageVerifyQualityScore;
  uint32_t area_thr = c.ImageVerifyValidAreaPercent;
  if (is_enroll(flow)) {
    quality_thr = c.ImageQualityScore;
    area_thr = c.ImageValidAreaPercent;
  } else if (flow == test_flow::identify_by_image) {
    area_thr = static_cast<uint8_t>(c.ImageVerifyValidAreaPercent);
    // With both thresholds at 0 neither comparison below can refuse, because a measure is never
    // less than 0. The zero check above still applies, so an image without area is turned away
    // even in this mode.
    if (c.ForceIdentifyEnable != 0) quality_thr = area_thr = 0;
  }
  if (flow == test_flow::enroll_frr_far) {
    SX_LOGI("%s...image quality = %d ,threshold = %d", name, info.quality, c.ImageQualityScore);
  } else {
    SX_LOGI("%s...image quality = %d (thr = %d), area = %d (thr = %d)", name, info.quality, c.ImageQualityScore,
            info.area, c.ImageValidAreaPercent);
  }
  // Quality is tested before area, so an image that misses both is reported as low quality. A
  // measure equal to its threshold passes: 30 against 30 goes on, 29 does not.
  if (info.quality < quality_thr) {
    SX_LOGE_FN(name, "%s...poor image quality(= %d),threshold = %d, error, ret = %d", name, info.quality,
               static_cast<int>(quality_thr), FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (flow == test_flow::enroll_frr_far)
    SX_LOGI("%s...image area = %d ,threshold = %d", name, info.area, c.ImageValidAreaPercent);
  if (info.area < area_thr) {
    SX_LOGE_FN(name, "%s...image area is too small(= %d),threshold = %d, error, ret = %d", name, info.area,
               static_cast<int>(area_thr), FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  return 0;
}

// The enrollment after the preparation; tpl receives the working template
// so that the exit steps can release it while it is not g_lastTemplate's.
int enroll_steps(test_flow flow, const char* name, const prepared& p, int16_t slot, int16_t index,
                 ST_ZarvoTemplate*& tpl) {
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  ST_ZarvoImgeBuf& b = *g_fp_image_buf;
  tpl = SxCreateZarvoTemplate();
  if (tpl == nullptr) {
    SX_LOGE_FN(name, "%s...template_cur = NULL, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  // On a failure g_lastTemplate still holds the previous sample, and the new template is released
  // by enroll_flow(). The extraction's own code is passed on unchanged.
  const int t = SxGetTemplate(b.g_fpImageBufAlg, tpl, &p.info);
  if (t != 0) {
    SX_LOGE_FN(name, "%s...SxGetTemplate() = %d, error, ret = %d", name, t, t);
    return t;
  }
  // From here on the template is the kept sample's.
  SxReleaseZarvoTemplate(g_lastTemplate);
  // Ownership moves here: tpl and g_lastTemplate are now the same pointer, which is how
  // enroll_flow() knows not to release it. The sample is replaced even if a later check refuses
  // the enrollment.
  g_lastTemplate = tpl;
  if (flow == test_flow::enroll_by_image) SX_LOGI("%s...fingerId = %d, enrollIndex = %d", name, slot, index);

  // Returns 0 when the check is off or content, else the move-a-little code. Any result but 0 from
  // the matcher counts as a refusal.
  const auto tips_check = [&]() {
    if (c.EnrollmentTipsEn == 0) return 0;
    const int m = SxEnrollTipsTemplate(c.EnrollmentTipsEn, tpl, slot, index, c.EnrollmentTipsMinArea,
                                       c.EnrollmentTipsMaxArea, c.EnrollmentTipsMode, c.EnrollmentTipsDeltaAngle);
    if (m == 0) return 0;
    SX_LOGE_FN(name, "%s...should move a little! SxEnrollTipsTemplate() = %d, ret = %d", name, m,
               FP_RET_MOVE_LITTLE);
    // The refused image is kept in g_forceEnrollBuf. The copy happens only on this refusal, so a
    // duplicate found first leaves the buffer alone.
    std::memcpy(b.g_forceEnrollBuf, b.g_fpImageBuf, c.cols * c.rows);
    return static_cast<int>(FP_RET_MOVE_LITTLE);
  };
  // Looks the new template up among the enrolled fingers. The finger, update and transform results
  // are local, so a match found here does not reach the caller except as the duplicate code.
  const auto duplicate_check = [&]() {
    if (c.EnrollmentDuplicateCheckEn != 1) return 0;
    int16_t finger = 0, update = 0;
    ST_HMatrix h{};
    const int d = SxVerifyByTemplate(tpl, &finger, &update, &h, c.VerifyQuicklyEn);
    if (d == -1) {
      SX_LOGD("%s...The finger is new, not existence!", name);
      return 0;
    }
    // Only the low 16 bits decide, so 0 and 0x10000 both mean a known finger. A result such as -2
    // has 0xFFFE there and lets the enrollment go on, just as -1 does.
    if ((d & 0xFFFF) != 0) return 0;
    SX_LOGE_FN(name, "%s...The finger(%d) already existence, enroll failed!, ret = %d", name, finger,
               FP_RET_DUPLICATE);
    return static_cast<int>(FP_RET_DUPLICATE);
  };
  // The test enrollment checks the movement first; the by-image form keeps
  // the live flow's order.
  int r = 0;
  // The order decides which code is returned when both checks would refuse: the test enrollment
  // gives move a little, the by-image form gives duplicate. The second check is skipped once the
  // first has refused.
  if (flow == test_flow::enroll_frr_far) {
    r = tips_check();
    if (r == 0) r = duplicate_check();
  } else {
    r = duplicate_check();
    if (r == 0) r = tips_check();
  }
  if (r != 0) return r;

  uint8_t result_byte = 0;
  const int e = SxEnrollByTemplate(tpl, slot, index, &result_byte);
  if (e != 0) {
    SX_LOGE_FN(name, "%s...fail to enroll! SxEnrollByTemplate() = %d, ret = %d", name, e, FP_RET_FAIL);
    return FP_RET_FAIL;
  }
  // The counter is the index of the next test enrollment and moves only on success. If image 3 is
  // refused, the next image is tried at index 3 again, so the indexes have no gaps.
  if (flow == test_flow::enroll_frr_far) ++g_frrFarEnrollCnt;
  SX_LOGI("%s...enroll success!, ret = %d", name, FP_RET_OK);
  if (c.TrueFalseFingerDetect == 1) {
    // Read before the append, so the logged position is the number of images stored so far. The
    // slot indexes the array directly and must have been checked by the entry.
    const int position = g_enrollImageData[slot].imageCount;
    // The append's result is not used: the template is enrolled already, and the flow reports
    // success whether or not the image was stored.
    zarvo_AppendEnrollImageData(static_cast<uint16_t>(slot), b.g_fpImageBuf);
    SX_LOGI("%s...save enroll image data, index = %d", name, position);
  }
  return FP_RET_OK;
}

// Runs both enrollment entries and holds their common exit, so a refusal at any step still passes
// the release and the state reset below.
int enroll_flow(test_flow flow, const char* name, int16_t slot, int16_t index, const uint8_t* image) {
  prepared p;
  ST_ZarvoTemplate* tpl = nullptr;
  int r = prepare(flow, name, image, 0, p);
  if (r == 0) r = enroll_steps(flow, name, p, slot, index, tpl);
  // They are equal once the extraction has succeeded, and the template must then outlive this
  // call. They differ after a failed extraction, where nobody else owns the new template.
  if (tpl != g_lastTemplate) SxReleaseZarvoTemplate(tpl);
  g_libState = 0;
  return r;
}

// A fresh working template in place of tpl (released); false without one.
bool renew_template(const char* name, ST_ZarvoTemplate*& tpl) {
  // tpl is a reference, so after a failed creation the caller's pointer is null and no longer
  // names the released template. The exit steps can then not release it a second time.
  SxReleaseZarvoTemplate(tpl);
  tpl = SxCreateZarvoTemplate();
  if (tpl != nullptr) return true;
  SX_LOGE_FN(name, "%s...template_cur, ret = %d", name, FP_RET_ERROR);
  return false;
}

// TrueFalseFingerDetect 1: the stored image of the matched sub-template
// against the current image. True when the pair is judged false.
bool pair_check_fake(const char* name, int finger, ST_HMatrix& h) {
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  // The sub-template number and its transform must be fetched before the two resets below. The
  // transform replaces the one the verification wrote into h, so that h belongs to the stored
  // image being compared.
  const int i = SxGetVerifyTemplateId();
  SxGetVerifyHmatrix(&h);
  SxResetVerifyTemplateId();
  SxResetUpdateTemplateId();
  const uint32_t n = c.cols * c.rows;
  // A match without a stored image to compare has nothing to check.
  if (finger < 0 || finger >= SX_MAX_FINGERS || i < 0 || i >= ZARVO_ENROLL_IMAGE_SLOTS || n > kPairImageMax) {
    SX_LOGE_FN(name, "%s...no enroll image for the pair check, finger = %d, index = %d, size = %d", name, finger, i,
               static_cast<int>(n));
    return false;
  }
  auto* stored = static_cast<float*>(SxAlloc(kPairWorkFloats * sizeof(float)));
  auto* current = static_cast<float*>(SxAlloc(kPairWorkFloats * sizeof(float)));
  bool fake = false;
  // Without both buffers no comparison is made and fake stays false, which leaves the match as it
  // is.
  if (stored == nullptr || current == nullptr) {
    SX_LOGE_FN(name, "%s...SxAlloc float buf error!", name);
  } else {
    const uint8_t* s = g_enrollImageData[finger].images[i];
    const uint8_t* cur = g_fp_image_buf->g_fpImageBuf;
    // The pixel values are converted without scaling, so they stay within 0 to 255.
    for (uint32_t k = 0; k < n; ++k) {
      stored[k] = static_cast<float>(s[k]);
      current[k] = static_cast<float>(cur[k]);
    }
    const int r = SxTrueFalseFingerPredict(stored, current, static_cast<int>(c.rows), static_cast<int>(c.cols), &h, 1,
                                           &g_classifierRate);
    // Only 1 condemns the pair; every other result lets the match stand. The rate is left in
    // g_classifierRate, which the caller logs when it refuses the finger.
    fake = r == 1;
    if (!fake)
      SX_LOGI("%s...SxTrueFalseFingerPredict() = %d, rate = %f", name, r, static_cast<double>(g_classifierRate));
  }
  SxFree(stored);
  SxFree(current);
  return fake;
}

// Kept at the 16-bit width the matcher writes. zarvo_IdentifyByImage narrows both values to bytes
// for its caller, and only after a match or a fake finger.
struct identify_out {
  int16_t finger = 0;
  int16_t update = 0;
};

// The identification after the preparation.
int identify_steps(test_flow flow, const char* name, const prepared& p, ST_ZarvoTemplate*& tpl, identify_out& o) {
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  ST_ZarvoImgeBuf& b = *g_fp_image_buf;
  const uint32_t n = c.cols * c.rows;
  ST_HMatrix h{};
  int abnormal = 0;
  if (c.AbnormalImgDetectMode != 0) {
    abnormal = SxAbnormalImgDetect(b.g_fpImageBufAlg, static_cast<int>(c.rows), static_cast<int>(c.cols));
    // Counts abnormal images in a row: four leave the count at 4, a fifth makes it 5 and switches
    // recall off, and a normal image sets it back to 0. That reset does not switch recall on
    // again. With the detection off the count does not change.
    g_abnormalImageCnt = abnormal != 0 ? g_abnormalImageCnt + 1 : 0;
    if (g_abnormalImageCnt >= 5) SxSetRecallEn(0);
  }
  tpl = SxCreateZarvoTemplate();
  if (tpl == nullptr) {
    SX_LOGE_FN(name, "%s...template_cur = NULL, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  // Extracts into whatever tpl points to at the time of the call, so after renew_template() it
  // fills the fresh template. A null info makes the matcher measure the image itself.
  const auto extract = [&](const ST_FpSensorImageInfo* info) {
    const int t = SxGetTemplate(b.g_fpImageBufAlg, tpl, info);
    if (t != 0) SX_LOGE_FN(name, "%s...SxGetTemplate() = %d, error, ret = %d", name, t, t);
    return t;
  };
  int t = extract(&p.info);
  if (t != 0) return t;
  int v = SxVerifyByTemplate(tpl, &o.finger, &o.update, &h, 1);
  // The starting state holds for the first verification only; the retries below run with state 4.
  g_libState = 4;

  // First retry, for a failed match in the matcher's mode 4 when the improved features are
  // enabled.
  if (v != 0 && c.ImproveFeatureEn == 1 && SxIsAlgoMode4() == 1) {
    // The first extraction may have changed the working copy, so it is filled again from the
    // untouched image.
    std::memcpy(b.g_fpImageBufAlg, b.g_fpImageBuf, n);
    // The flag must be on before the extraction it is meant to affect. The early returns below
    // leave it on; the entries clear it on their way out.
    SxSetImproveFeatureFlag(1);
    if (!renew_template(name, tpl)) return FP_RET_ERROR;
    t = extract(&p.info);
    if (t != 0) return t;
    v = SxVerifyByTemplate(tpl, &o.finger, &o.update, &h, c.VerifyQuicklyEn);
    SxSetImproveFeatureFlag(0);
  }

  // Second retry, reached when the match still fails and the image's cond is at or below the wet
  // threshold. It does nothing unless at least one of the two enhancements is enabled.
  if (v != 0 && p.info.cond <= c.ImageWetCondThr) {
    bool enhanced = false;
    // Both enhancements write back into g_fpImageBuf, so with both enabled the filter works on the
    // stretched image. Everything after this point that reads the buffer, including the reserve
    // copies and the fake-finger checks, sees the enhanced pixels.
    if (c.ImageContrastEnhance[0] == 1) {
      zarvo_ImageContrastStretch(b.g_fpImageBuf, static_cast<int>(c.cols), static_cast<int>(c.rows),
                                 c.ImageContrastEnhance[1], c.ImageContrastEnhance[2], b.g_fpImageBuf, 0.001f,
                                 0.001f);
      enhanced = true;
    }
    if (c.FilterEnhanceEn == 1) {
      SxImageFilterEnhance(b.g_fpImageBuf, static_cast<int>(c.cols), static_cast<int>(c.rows), 3, 5.0f,
                           b.g_fpImageBuf);
      enhanced = true;
    }
    if (enhanced) {
      std::memcpy(b.g_fpImageBufAlg, b.g_fpImageBuf, n);
      if (!renew_template(name, tpl)) return FP_RET_ERROR;
      // The by-image form lets the matcher measure the enhanced image.
      t = extract(flow == test_flow::identify_by_image ? nullptr : &p.info);
      if (t != 0) return t;
      v = SxVerifyByTemplate(tpl, &o.finger, &o.update, &h, 1);
    }
  }
  // In mode 2 an abnormal image may still identify the finger, but the update flag is cleared so
  // that the caller is not told to update from it.
  if (flow == test_flow::identify_by_image && abnormal != 0 && c.AbnormalImgDetectMode == 2) o.update = 0;

  if (v != 0) {
    SX_LOGE_FN(name, "%s...identify fail! SxVerifyByTemplate() = %d, error, ret = %d", name, v, FP_RET_FAIL);
    return FP_RET_FAIL;
  }
  SX_LOGI("%s...identify success!, ret = %d", name, FP_RET_OK);
  // Made before the fake-finger check, so the copies hold the matched image even when that check
  // then refuses it.
  std::memcpy(b.g_fpImageBufReserve1, b.g_fpImageBuf, n);
  std::memcpy(b.g_fpImageBufReserve2, b.g_fpImageBuf, n);

  bool fake = false;
  // Mode 2 judges the current image alone, and any result but 0 counts as fake. Mode 1 compares it
  // with the stored image of the matched sub-template and needs the slot in o.finger.
  if (c.TrueFalseFingerDetect == 2) {
    fake = SxFakeFingerPredict(b.g_fpImageBuf, static_cast<int>(c.rows), static_cast<int>(c.cols), 2,
                               &g_classifierRate) != 0;
  } else if (c.TrueFalseFingerDetect == 1) {
    fake = pair_check_fake(name, o.finger, h);
  }
  if (fake) {
    SX_LOGE_FN(name, "%s...identify FAIL, is false finger!, ret = %d, rate = %f", name, FP_RET_FAKE_FINGER,
               static_cast<double>(g_classifierRate));
    // Takes the match back. zarvo_IdentifyByImage copies these values out for a fake finger as
    // well, so its caller sees 255 and 0 and not the matched slot.
    o.finger = 255;
    o.update = 0;
    return FP_RET_FAKE_FINGER;
  }
  return FP_RET_OK;
}

// The by-image form's reading of a failure from the image's measures.
int classify_failure(const char* name, const ST_FpSensorImageInfo& info, int result) {
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  // Cond outranks the other measures: below its threshold the result is no finger, whatever
  // quality and area are.
  if (info.cond < c.ImageVerifyValidCondScale) {
    SX_LOGE_FN(name, "%s...image cond is too small(= %d),threshold = %d, error, ret = %d", name, info.cond,
               c.ImageVerifyValidCondScale, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  if (info.quality < c.ImageVerifyQualityScore) {
    // When both miss, area wins, the opposite of the gates. With quality 20 of 30 and area 40 of
    // 50 prepare() returns low quality, and this turns it into small area; with area 60 it stays
    // low quality.
    if (info.area < c.ImageVerifyValidAreaPercent) {
      SX_LOGE_FN(name,
                 "%s...image area is too small(= %d) and poor image quality(= %d),Athr = %d, Qthr = %d, error, ret = "
                 "%d",
                 name, info.area, info.quality, c.ImageVerifyValidAreaPercent, c.ImageVerifyQualityScore,
                 FP_RET_LOW_AREA);
      return FP_RET_LOW_AREA;
    }
    SX_LOGE_FN(name, "%s...poor image quality(= %d),threshold = %d, error, ret = %d", name, info.quality,
               c.ImageVerifyQualityScore, FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (info.area < c.ImageVerifyValidAreaPercent) {
    SX_LOGE_FN(name, "%s...image area is too small(= %d),threshold = %d, error, ret = %d", name, info.area,
               c.ImageVerifyValidAreaPercent, FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  // The measures explain nothing, so the failure keeps its own code, such as -2 for no match.
  return result;
}

// Step 1 of every entry: the rescan list emptied, the classifier rate cleared.
void begin_test_flow() {
  // Runs before the arguments are checked, so even a refused call empties the rescan list and
  // clears the rate.
  zarvo_DestroyRescanImage();
  g_classifierRate = 0.0f;
}

bool resources_ready(const char* name) {
  // A size of 0 means the resources do not exist. The steps after this read the configuration and
  // the image buffers without further checks.
  if (sx_flow_image_bytes() != 0) return true;
  SX_LOGE_FN(name, "%s...library not initialised, ret = %d", name, FP_RET_ERROR);
  return false;
}

}  // namespace

// Enrolls a series of images into slot 0, one per call, with g_frrFarEnrollCnt as the running
// index.
int zarvo_Enroll_frr_far(const uint8_t* image) {
  begin_test_flow();
  if (image == nullptr || !resources_ready(__func__)) {
    g_libState = 0;
    return FP_RET_ERROR;
  }
  return enroll_flow(test_flow::enroll_frr_far, __func__, 0, static_cast<int16_t>(g_frrFarEnrollCnt), image);
}

int zarvo_EnrollByImage(int16_t slot, int16_t index, const uint8_t* image) {
  begin_test_flow();
  if (image == nullptr) {
    SX_LOGE("image == NULL");
    return FP_RET_ERROR;
  }
  // The slot indexes the image stores and the matcher's fingers.
  if (slot < 0 || slot >= SX_MAX_FINGERS || index < 0) {
    SX_LOGE("%s...input error, fingerId = %d, enrollIndex = %d, ret = %d", __func__, slot, index, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  if (!resources_ready(__func__)) return FP_RET_ERROR;
  return enroll_flow(test_flow::enroll_by_image, __func__, slot, index, image);
}

int zarvo_Identify_frr_far(const uint8_t* image, int /*flag*/) {
  const char* name = __func__;
  begin_test_flow();
  prepared p;
  ST_ZarvoTemplate* tpl = nullptr;
  identify_out o;
  // Starting at the error code lets a null image or absent resources run through the same exit
  // steps, so this entry records that failure too, unlike zarvo_IdentifyByImage.
  int r = FP_RET_ERROR;
  if (image != nullptr && resources_ready(name)) {
    r = prepare(test_flow::identify_frr_far, name, image, 0, p);
    if (r == 0) r = identify_steps(test_flow::identify_frr_far, name, p, tpl, o);
  }
  SxReleaseZarvoTemplate(tpl);
  // Needed because a retry that failed halfway returns with the flag on, and the next extraction
  // would otherwise still run with it.
  SxSetImproveFeatureFlag(0);
  g_lastIdentifyRet = r;
  g_libState = 0;
  SxSetMatchRet(r);
  return r;
}

int zarvo_IdentifyByImage(const uint8_t* image, int32_t state, uint8_t* fingerOut, uint8_t* flagOut) {
  const char* name = __func__;
  begin_test_flow();
  if (image == nullptr || fingerOut == nullptr || flagOut == nullptr) {
    SX_LOGE("input = NULL");
    return FP_RET_ERROR;
  }
  // Comes before the outputs are written, so a call without resources leaves them untouched and
  // records no result.
  if (!resources_ready(name)) return FP_RET_ERROR;
  *fingerOut = 255;
  *flagOut = 0;
  prepared p;
  ST_ZarvoTemplate* tpl = nullptr;
  identify_out o;
  int r = prepare(test_flow::identify_by_image, name, image, state, p);
  if (r == 0) {
    r = identify_steps(test_flow::identify_by_image, name, p, tpl, o);
    // After any other failure the outputs keep the 255 and 0 written above.
    if (r == FP_RET_OK || r == FP_RET_FAKE_FINGER) {
      *fingerOut = static_cast<uint8_t>(o.finger);
      *flagOut = static_cast<uint8_t>(o.update);
    }
  }
  SxReleaseZarvoTemplate(tpl);
  SxSetImproveFeatureFlag(0);
  g_libState = 0;
  // Applies to negative results alone, the fake-finger code included; a positive extraction result
  // passes unchanged. It must come before the two recording steps, so that they store the code the
  // caller gets.
  if (r < 0 && p.measured) r = classify_failure(name, p.info, r);
  g_lastIdentifyRet = r;
  SxSetMatchRet(r);
  return r;
}

// Enrollment by template: a new template becomes the next sub-template of a
// finger, linked to a root sub-template by a rigid transform, with its match
// levels against the earlier ones and the share of the image they do not
// cover. Also the overlap measures, the enrollment tips and the spatial
// filter entry.
#define SX_LOG_FILE "../src/SxAlg"
#include <cmath>
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/enroll.h"
#include "SxAlg/tpl_store.h"
#include "SxLog.h"
#include "spatial_filter.h"

namespace {

// The mask holds one bit per pixel, lowest bit first within a byte. This bound keeps mask_bit from
// reading past its end.
constexpr uint32_t kMaskBits = SX_TPL_MASK_BYTES * 8u;


// Bits beyond the mask (an image larger than the template holds) read as
// not valid.
bool mask_bit(const uint8_t* mask, uint32_t i) { return i < kMaskBits && ((mask[i >> 3] >> (i & 7u)) & 1u) != 0; }

// Clamps instead of failing, so a level below 0 uses the first entry and one above
// SX_MAX_FAR_LEVEL the last. The table must therefore hold SX_MAX_FAR_LEVEL + 1 entries.
uint8_t far_value(const uint8_t* table, int level) {
  if (level < 0) level = 0;
  if (level > SX_MAX_FAR_LEVEL) level = SX_MAX_FAR_LEVEL;
  return table[level];
}

// Whole percent, rounded down: 4608 pixels of a 96x96 image (9216) give 50, and 4607 give 49. An
// image without area gives 0 rather than a division by zero.
uint32_t percent_of_image(uint32_t count) {
  const uint32_t area = SxImageWidth() * SxImageHeight();
  return area == 0 ? 0 : count * 100u / area;
}


// Lets each return of SxEnrollByTemplate log its result in one expression.
int enroll_leave(int ret) {
  SX_LOGD("SxEnrollByTemplate...leave, ret = %d", ret);
  return ret;
}

}  // namespace

// ===================== shared pieces =====================

bool SxMatchWork::alloc_transforms(const char* func, int n) {
  // A failure leaves what was already allocated in the members. It is up to release() to free it,
  // not this function.
  transforms = static_cast<ST_HMatrix**>(SxSafeAlloc(static_cast<int>(sizeof(ST_HMatrix*)) * n));
  if (transforms == nullptr) {
    SX_LOGE_FN(func, "%s...pTempMatchHmatrix == NULL", func);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    transforms[i] = static_cast<ST_HMatrix*>(SxSafeAlloc(static_cast<int>(sizeof(ST_HMatrix))));
    if (transforms[i] == nullptr) {
      SX_LOGE_FN(func, "%s...pTempMatchHmatrix[%d] == NULL", func, i);
      return false;
    }
    // Raised only once the slot is filled, so that release() never touches a pointer that was not
    // set.
    count = i + 1;
  }
  return true;
}

// One byte per image pixel, shared by all the matches of one sample, so that a pixel covered by
// several sub-templates is counted once.
bool SxMatchWork::alloc_flags(const char* func) {
  flags = static_cast<uint8_t*>(SxSafeAlloc(static_cast<int>(SxImageWidth() * SxImageHeight())));
  if (flags == nullptr) {
    SX_LOGE_FN(func, "%s...pMatchPointFlg == NULL", func);
    return false;
  }
  return true;
}

void SxMatchWork::release() {
  if (transforms != nullptr) {
    for (int i = 0; i < count; ++i) SxSafeFree(transforms[i]);
    SxSafeFree(transforms);
  }
  // Clearing the members keeps a later release() from seeing pointers that are already freed.
  transforms = nullptr;
  count = 0;
  SxSafeFree(flags);
  flags = nullptr;
}

// Keeps links one step deep, so that a transform leads straight to a root. If sub is its own root,
// t takes it as root with H unchanged. Otherwise t takes over sub's root and H is composed with
// sub's own transform: a sample matched to sub-template 3, whose root is 0, is linked to 0 and not
// to 3.
void SxPlaceOnAnchor(ST_ZarvoTemplate* t, const ST_ZarvoTemplate& sub, int anchor, const ST_HMatrix& H) {
  if (sub.rootIndex == anchor) {
    t->rootIndex = static_cast<uint16_t>(anchor);
    t->Hmatrix = H;
  } else {
    t->rootIndex = sub.rootIndex;
    SxComposeHmatrix(&t->Hmatrix, &H, &sub.Hmatrix);
  }
}

// A matched sub-template j knows the way to its root r, so a root that did not match the sample
// directly can still be laid over it. The new transform is composed from the match with j and j's
// link to r.
void SxCoverThroughRoots(const ST_ZarvoEnrollTemplate* f, int n, int rootLimit, const uint8_t* levels,
                         const ST_ZarvoTemplate* t, ST_HMatrix* const* transforms, uint8_t* flags,
                         int32_t* covered) {
  for (int j = 0; j < n; ++j) {
    if (SxGet2BitValue(levels, static_cast<uint32_t>(j)) == 0) continue;
    const int r = f->subtemplates[j].rootIndex;
    // Skipped are a j that is itself a root, a root outside the compared range or above rootLimit,
    // and a root with a level of its own, whose area the direct match has already marked.
    if (r == j || r >= n || r > rootLimit || SxGet2BitValue(levels, static_cast<uint32_t>(r)) != 0) continue;
    ST_HMatrix T{};
    SxComposeHmatrix(&T, transforms[j], &f->subtemplates[j].Hmatrix);
    // Two children of one root mark the same area twice, which is harmless because flags lets a
    // pixel count once.
    SxUpdateMatchPointFlg(&f->subtemplates[r], t, &T, flags, covered, nullptr);
  }
}

// Moves each valid pixel of tpl through T and looks for a valid pixel of sub there. flags and
// *covered build up over several calls into a union, while *overlap is reset and describes this
// pair alone. Either counter may be null.
void SxUpdateMatchPointFlg(const ST_ZarvoTemplate* sub, const ST_ZarvoTemplate* tpl, const ST_HMatrix* T,
                           uint8_t* flags, int32_t* covered, int32_t* overlap) {
  if (sub == nullptr || tpl == nullptr || T == nullptr || flags == nullptr) return;
  if (overlap != nullptr) *overlap = 0;
  const uint32_t w = SxImageWidth(), h = SxImageHeight();
  const float* m = T->m;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t p = y * w + x;
      if (!mask_bit(tpl->templatePixValid, p)) continue;
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      // Adding 0.5 and truncating rounds to the nearest pixel: 10.6 becomes 11.1 and lands on 11.
      // Sums between -1 and 0 truncate to 0, hence the lower bound of -1 below.
      const float mx = m[0] * fx + m[1] * fy + m[2] + 0.5f;
      const float my = m[3] * fx + m[4] * fy + m[5] + 0.5f;
      // Out-of-range values (and NaN) fall outside before the conversion.
      if (!(mx > -1.0f && mx < static_cast<float>(w)) || !(my > -1.0f && my < static_cast<float>(h))) continue;
      const int xi = static_cast<int>(mx), yi = static_cast<int>(my);
      if (xi < 0 || yi < 0 || static_cast<uint32_t>(xi) >= w || static_cast<uint32_t>(yi) >= h) continue;
      if (!mask_bit(sub->templatePixValid, static_cast<uint32_t>(yi) * w + static_cast<uint32_t>(xi))) continue;
      // Indexed by the sample's own pixel, not by the place it lands on, so marks from different
      // sub-templates share one frame.
      if (flags[p] == 0) {
        flags[p] = 1;
        if (covered != nullptr) ++*covered;
      }
      if (overlap != nullptr) ++*overlap;
    }
  }
}

// Pixels beyond the mask's capacity count as not valid, so the result can stay below width times
// height even for a full image.
int SxGetValidPixelNum(const ST_ZarvoTemplate* tpl) {
  if (tpl == nullptr) return 0;
  const int w = gSensorInfor.width, h = gSensorInfor.height;
  if (w <= 0 || h <= 0) return 0;
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) n += mask_bit(tpl->templatePixValid, static_cast<uint32_t>(y * w + x)) ? 1 : 0;
  return n;
}

// Gives dst a feature array of its own, so src and dst can be freed independently. dst must come
// in zeroed or holding an array it owns, because that array is freed here. Returns -1 and leaves
// dst all zero on failure, which also wipes src when both are the same.
int SxCopyTemplateOwned(ST_ZarvoTemplate* dst, const ST_ZarvoTemplate* src) {
  const int n = SxTemplateFeatureCount(*src);
  // A template that counts features it does not hold has nothing to copy.
  ST_Feature* copy = n > 0 && src->pTemplateFeature == nullptr
                         ? nullptr
                         : static_cast<ST_Feature*>(SxSafeAlloc(SX_FEATURE_SIZE * n));
  if (copy != nullptr && n > 0)
    std::memcpy(copy, src->pTemplateFeature, static_cast<size_t>(SX_FEATURE_SIZE) * static_cast<size_t>(n));
  // The copy is taken before dst's array goes, so dst may be src.
  if (dst != src) {
    SxFreeTemplateFeatures(dst);
    std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
  } else {
    SxSafeFree(dst->pTemplateFeature);
  }
  // The struct copy brought src's pointer along. It has to be replaced before dst is freed, or
  // both templates would own one array.
  dst->pTemplateFeature = copy;
  if (copy == nullptr) {
    std::memset(static_cast<void*>(dst), 0, sizeof *dst);
    return -1;
  }
  return 0;
}

// Counts pixels that land inside the image by geometry alone, without the validity masks. A shift
// of 48 columns in a 96x96 image keeps columns 0 to 47, so 48 * 96 = 4608 pixels.
uint32_t SxRoundedOverlapCount(const ST_HMatrix* T) {
  if (T == nullptr) return 0;
  const uint32_t w = SxImageWidth(), h = SxImageHeight();
  const float* m = T->m;
  uint32_t n = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float mx = m[0] * fx + m[1] * fy + m[2] + 0.5f;
      const float my = m[3] * fx + m[4] * fy + m[5] + 0.5f;
      // Truncation toward zero: (-1, w) is the range that lands inside.
      if (mx > -1.0f && mx < static_cast<float>(w) && my > -1.0f && my < static_cast<float>(h)) ++n;
    }
  return n;
}

// Same idea without rounding, so a position must truly lie at 0 or above. With a shift of -0.4,
// column 0 falls outside here but is counted by SxRoundedOverlapCount, so the two are not
// interchangeable near a threshold.
int32_t SxUnroundedOverlapCount(const ST_HMatrix* T) {
  if (T == nullptr) return 0;
  const uint32_t w = SxImageWidth(), h = SxImageHeight();
  const float* m = T->m;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  int32_t n = 0;
  // Positions are found by adding matrix steps instead of multiplying per pixel: m[0] and m[3]
  // along a row, m[1] and m[4] from row to row.
  float rowX = m[2], rowY = m[5];
  for (uint32_t y = 0; y < h; ++y) {
    float px = rowX, py = rowY;
    for (uint32_t x = 0; x < w; ++x) {
      if (px >= 0.0f && px < fw && py >= 0.0f && py < fh) ++n;
      px += m[0];
      py += m[3];
    }
    rowX += m[1];
    rowY += m[4];
  }
  return n;
}

// Turns radians into whole degrees without sign: -0.26 is about 14.9 degrees and gives 15. T must
// not be null.
uint32_t SxDeltaAngle(const ST_HMatrix* T) {
  const float deg = std::fabs(T->angle) * 180.0f / 3.1415927f + 0.5f;
  // The upper limit is the largest float below 2^32, so the conversion stays defined. NaN or a
  // larger value gives 0.
  return deg >= 0.0f && deg < 4294967040.0f ? static_cast<uint32_t>(deg) : 0u;
}

// Overlap in whole percent from the rounded count, 0 for a null transform.
int SxCalImageOverlap_v1(const ST_HMatrix* T) {
  if (T == nullptr) return 0;
  const int32_t area = static_cast<int32_t>(SxImageWidth() * SxImageHeight());
  const int32_t matchArea = area == 0 ? 0 : static_cast<int32_t>(SxRoundedOverlapCount(T)) * 100 / area;
  SX_LOGI("%s..matchArea = %d", __func__, matchArea);
  return matchArea;
}

namespace {
int32_t unrounded_match_area(const ST_HMatrix* T) {
  const int32_t area = static_cast<int32_t>(SxImageWidth() * SxImageHeight());
  return area == 0 ? 0 : SxUnroundedOverlapCount(T) * 100 / area;
}
}  // namespace

// Returns 0 when the overlap reaches thr percent, 1 when it is below, 2 when the templates do not
// match and -1 for a null template.
int SxIsGetRequiredImage(ST_ZarvoTemplate* A, ST_ZarvoTemplate* B, uint8_t thr) {
  if (A == nullptr || B == nullptr) return -1;
  ST_HMatrix H{};
  const uint16_t score = SxVerifyTwoTemplate(B, A, &H, 0, 0);
  if (score == 0) {
    SX_LOGI("%s..mach FAIL! matchNum = %d, ret = 2", __func__, score);
    return 2;
  }
  const int32_t count = SxUnroundedOverlapCount(&H);
  const int32_t area = static_cast<int32_t>(SxImageWidth() * SxImageHeight());
  const int32_t matchArea = unrounded_match_area(&H);
  // Compared by cross-multiplying, so area is never a divisor. Exactly reaching thr is enough:
  // 4608 * 100 equals 50 * 9216, so half of a 96x96 image passes a thr of 50.
  if (count * 100 >= static_cast<int32_t>(thr) * area) {
    SX_LOGI("%s..matchNum = %d, matchArea(= %d) > thr(= %d), ret = 0", __func__, score, matchArea, thr);
    return 0;
  }
  SX_LOGI("%s..matchNum = %d, matchArea(= %d) < thr(= %d), ret = 1", __func__, score, matchArea, thr);
  return 1;
}

// A result of 0 can mean no match as well as a match with under one percent of overlap. -1 stands
// for a null template.
int SxGetImageOverlap(ST_ZarvoTemplate* A, ST_ZarvoTemplate* B) {
  if (A == nullptr || B == nullptr) return -1;
  ST_HMatrix H{};
  const uint16_t score = SxVerifyTwoTemplate(B, A, &H, 0, 0);
  const int32_t matchArea = score == 0 ? 0 : unrounded_match_area(&H);
  SX_LOGI("%s..matchNum = %d, matchArea = %d", __func__, score, matchArea);
  return matchArea;
}

// Size, radius and gain are set before each run because SxSpaFilter receives only the image and
// one number. Its success value 1 is turned into 0, and anything else into -1.
int SxImageSpaFilter(uint8_t* image) {
  SxSetSpaFilterSize(static_cast<uint16_t>(gSensorInfor.width), static_cast<uint16_t>(gSensorInfor.height));
  SxSetSpaFilterRadius(5);
  SxSetSpaFilterGain(0);
  return SxSpaFilter(image, 20) == 1 ? 0 : -1;
}

// ===================== enrollment =====================

int SxEnrollByTemplate(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t enrollIndex, uint8_t* result) {
  SX_LOGI("SxEnrollByTemplate...finger_id = %d, enroll_index = %d", fingerId, enrollIndex);
  ST_ZarvoEnrollTemplate* f = SxFingerOf(fingerId);
  // Index 0 starts the finger afresh, and this happens before the arguments are checked, so even a
  // refused call drops the earlier samples. Their feature arrays stay in the slots until
  // SxCopyTemplateOwned frees them on reuse.
  if (enrollIndex == 0 && f != nullptr) {
    f->currentSubtemplatesNum = 0;
    f->validFlg = 0;
  }
  const uint32_t maxTpl = static_cast<uint32_t>(gSensorInfor.enrollMaxTplCount);
  if (tpl == nullptr) {
    SX_LOGE("SxEnrollByTemplate...zarvo_template = NULL, ret = %d", -1);
    return enroll_leave(-1);
  }
  if (fingerId >= SX_MAX_FINGERS || fingerId < 0) {
    SX_LOGE("SxEnrollByTemplate...finger_id > %d, ret = %d", SX_MAX_FINGERS - 1, -1);
    return enroll_leave(-1);
  }
  if (f == nullptr) {
    SX_LOGE("SxEnrollByTemplate...gEnrolledTemplate[%d] == NULL, ret = %d", fingerId, -1);
    return enroll_leave(-1);
  }
  if (enrollIndex >= MAX_SUBTEMPLATES_PER_FINGER) {
    SX_LOGE("SxEnrollByTemplate...enroll_index > %d, ret = %d", MAX_SUBTEMPLATES_PER_FINGER - 1, -1);
    return enroll_leave(-1);
  }
  // Compared as unsigned, so a negative index turns into a huge number and is refused: with a
  // limit of 16, -1 becomes 4294967295, above 15. A limit of 0 wraps here and is caught by the
  // next check instead.
  if (static_cast<uint32_t>(static_cast<int32_t>(enrollIndex)) > maxTpl - 1u) {
    SX_LOGE("SxEnrollByTemplate...enroll_index > %d, ret = %d", static_cast<int>(maxTpl - 1u), -1);
    return enroll_leave(-1);
  }
  // Refuses a full finger, whether the array or the configured limit is reached first.
  if (f->currentSubtemplatesNum > MAX_SUBTEMPLATES_PER_FINGER - 1 || f->currentSubtemplatesNum >= maxTpl) {
    SX_LOGE("SxEnrollByTemplate...gEnrolledTemplate[%d]->currentSubtemplatesNum(=%d) >= "
            "MAX_SUBTEMPLATES_PER_FINGER(=%d) or gSensorInfor.enrollMaxTplCount(=%d)",
            fingerId, f->currentSubtemplatesNum, MAX_SUBTEMPLATES_PER_FINGER, static_cast<int>(maxTpl));
    return enroll_leave(-1);
  }
  // The sample goes into the next free slot: any other index would leave a
  // counted slot without this enrollment's data (or overwrite an earlier
  // sample while counting one more).
  if (enrollIndex != static_cast<int16_t>(f->currentSubtemplatesNum)) {
    SX_LOGE("SxEnrollByTemplate...enroll_index(=%d) != gEnrolledTemplate[%d]->currentSubtemplatesNum(=%d), ret = %d",
            enrollIndex, fingerId, f->currentSubtemplatesNum, -1);
    return enroll_leave(-1);
  }

  ST_ZarvoTemplate& s = f->subtemplates[enrollIndex];
  // The slot gets its own feature array, so the caller still owns tpl. The matches below keep
  // using tpl as the sample.
  if (SxCopyTemplateOwned(&s, tpl) != 0) {
    SX_LOGE("SxEnrollByTemplate...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL", fingerId,
            enrollIndex);
    return enroll_leave(-1);
  }
  // A new sample begins as its own root and stays one unless a strong match below links it to an
  // earlier sub-template.
  s.rootIndex = static_cast<uint16_t>(enrollIndex & 0xFF);
  // Collected in a local buffer, two bits per earlier sub-template, and copied into the slot after
  // the last match.
  uint8_t levels[SX_TPL_MATCH_FLG_BYTES] = {};
  std::memset(s.packedHmatrix, 0, sizeof s.packedHmatrix);

  SX_LOGI("SxEnrollByTemplate...gEnrolledTemplate[%d]->currentSubtemplatesNum = %d", fingerId,
          f->currentSubtemplatesNum);
  SX_LOGV("SxEnrollByTemplate...MAX_SUBTEMPLATES_PER_FINGER = %d", MAX_SUBTEMPLATES_PER_FINGER);
  SX_LOGI("SxEnrollByTemplate...g_sensor_infor.alg_max_tpl_count = %d", gSensorInfor.alg_max_tpl_count);

  // Raised before matching, so N counts the new sample and the earlier ones are 0 to N - 2. From
  // this line on, a failing path has to go through undo().
  f->currentSubtemplatesNum = static_cast<uint16_t>(f->currentSubtemplatesNum + 1);
  const int N = f->currentSubtemplatesNum;
  // A failure from here on takes the sample out again, so that the finger
  // never counts a sample its caller saw refused.
  auto undo = [&]() {
    // Frees the features before the slot is zeroed, as zeroing first would lose the pointer.
    SxFreeTemplateFeatures(&s);
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    f->currentSubtemplatesNum = static_cast<uint16_t>(N - 1);
  };

  SxMatchWork work;
  if (!work.alloc_transforms("SxEnrollByTemplate", N) || !work.alloc_flags("SxEnrollByTemplate")) {
    undo();
    return enroll_leave(-1);
  }
  const uint32_t w = SxImageWidth(), h = SxImageHeight();
  // The first sample has nothing to be compared with, so its whole image counts as new.
  if (enrollIndex == 0) {
    s.extraArea = 100;
  } else {
    int32_t covered = 0;
    int anchor = -1;
    ST_HMatrix anchorH{};
    const uint8_t verifyLevel = gSensorInfor.algVerifyFarLevel;
    // Score needed for a link to a root. It comes from the update level, while level 1 below
    // depends on the verify level.
    const uint8_t thrUpdate = far_value(gUpdateFarLevelTable, gSensorInfor.updateFarLevel);
    for (int i = 0; i < N - 1; ++i) {
      int32_t overlap = 0;
      // The transform is kept per sub-template, because the coverage through roots and the packing
      // after the loop need it again.
      const uint16_t score = SxVerifyTwoTemplate(tpl, &f->subtemplates[i], work.transforms[i], 0, 0);
      uint8_t level = 0;
      // Takes the update table's entry one step below the verify level: level 15 reads entry 14.
      // At verify level 0 there is no lower entry, so level 1 is not given.
      if (verifyLevel != 0 && score >= far_value(gUpdateFarLevelTable, verifyLevel - 1)) level = 1;
      if (score >= thrUpdate) {
        level = 2;
        // The first strong match becomes the anchor, so the lowest index wins even if a later one
        // scores higher. Its transform is copied for the link.
        if (anchor < 0) {
          anchor = i;
          anchorH = *work.transforms[i];
        }
      }
      // A failed match has no usable transform, so it marks nothing and its overlap stays 0.
      if (level != 0)
        SxUpdateMatchPointFlg(&f->subtemplates[i], tpl, work.transforms[i], work.flags, &covered, &overlap);
      // Level 3 means more than 80 percent of the image is shared. For 96x96 the limit is 9216 *
      // 80 = 737280, so 7373 pixels pass and 7372 do not. It replaces level 1 or 2 alike, while
      // the anchor is decided by score alone.
      if (static_cast<uint32_t>(overlap) * 100u > w * h * 80u) level = 3;
      SxSet2BitValue(levels, static_cast<uint32_t>(i), level);
    }
    // A root that did not match directly still adds what it covers.
    SxCoverThroughRoots(f, N - 1, 94, levels, tpl, work.transforms, work.flags, &covered);
    std::memcpy(s.matchFlg, levels, sizeof levels);
    for (int i = 0; i < N; ++i) SxPackHmatrix(work.transforms[i], &s.packedHmatrix[i]);
    // covered is a union, so overlapping sub-templates are not subtracted twice. Because the
    // percentage rounds down, the new share rounds up: 3000 of 9216 pixels count as 32, leaving
    // 68.
    s.extraArea = static_cast<uint8_t>(100u - percent_of_image(static_cast<uint32_t>(covered)));
    // Without an anchor the sample remains a separate root. With one, it joins the anchor's root.
    if (anchor >= 0) SxPlaceOnAnchor(&s, f->subtemplates[anchor], anchor, anchorH);
  }

  f->enrollArea += s.extraArea;
  // Written on success only, so a caller sees its old value after a refusal.
  if (result != nullptr) *result = f->enrollResultByte;
  return enroll_leave(0);
}

// ===================== enrollment tips =====================

int SxTipsRuleV2(const char* func, uint32_t deltaOverlap, uint32_t deltaAng, int32_t lowOverlapThr,
                 uint32_t overlapThr, uint8_t angThr) {
  SX_LOGI("%s...DeltaAng = %d, angThr = %d, DeltaOverlap = %d, overlapThr = %d", func, static_cast<int>(deltaAng),
          angThr, static_cast<int>(deltaOverlap), static_cast<int>(overlapThr));
  // Little overlap settles the matter whatever the angle. With limits 30 and 80 and an angle of
  // 15, an overlap of 20 gives 0, 85 gives -1, 50 turned by 10 degrees gives -2 and 50 turned by
  // 20 gives 0.
  if (deltaOverlap <= static_cast<uint32_t>(lowOverlapThr)) {
    SX_LOGD("%s...DeltaOverlap( = %d) <= %d, ret = 0, need enroll", func, static_cast<int>(deltaOverlap),
            static_cast<int>(lowOverlapThr));
    return 0;
  }
  if (deltaOverlap >= overlapThr) {
    SX_LOGD("%s...DeltaOverlap( = %d) >= Threshold(= %d), ret = -1, no need enroll", func,
            static_cast<int>(deltaOverlap), static_cast<int>(overlapThr));
    return -1;
  }
  if (deltaAng < angThr) {
    SX_LOGD("%s...DeltaAng(= %d) < Threshold(= %d), ret = -2, no need enroll", func, static_cast<int>(deltaAng),
            angThr);
    return -2;
  }
  SX_LOGD("%s...DeltaAng(= %d) > Threshold(= %d), ret = 0, need enroll", func, static_cast<int>(deltaAng), angThr);
  return 0;
}

// Demands more rotation the more the sample overlaps. The overlap range is cut into bands, and
// each band has its own angle threshold. The return values are those of SxTipsRuleV2.
int SxTipsRuleV3(const char* func, uint32_t deltaOverlap, uint32_t deltaAng, int32_t lowOverlapThr,
                 uint32_t overlapThr, uint8_t angThr) {
  SX_LOGI("%s...DeltaAng = %d, Threshold = %d", func, static_cast<int>(deltaAng), angThr);
  // L holds the upper overlap limit of each band. T has one entry more, for an overlap above all
  // the limits.
  uint32_t L[5] = {60, 70, 80, 90, 100};
  uint32_t T[6] = {angThr, angThr, angThr, angThr, angThr, angThr};
  uint32_t low = static_cast<uint32_t>(lowOverlapThr);
  if (low >= overlapThr) {
    // With low raised to the threshold no overlap lies between them, so every call ends in -1
    // through one of the two tests below.
    low = overlapThr;
  } else if (overlapThr <= 100) {
    // k is the number of bands up to the threshold, and the last one is cut to end there. For
    // overlapThr 80 and angThr 15, k is 3 and the angles are 5, 10 and 15. An overlap of 65 falls
    // in the second band and needs 10 degrees.
    const uint32_t k = overlapThr <= 60 ? 1 : overlapThr <= 70 ? 2 : overlapThr <= 80 ? 3 : overlapThr <= 90 ? 4 : 5;
    L[k - 1] = overlapThr;
    for (uint32_t i = 0; i < k; ++i) T[i] = angThr * (i + 1) / k;
  }
  // An overlap at or below the low limit is refused here, whereas SxTipsRuleV2 accepts it.
  if (deltaOverlap <= low) return -1;
  int b = 5;
  for (int i = 0; i < 5; ++i) {
    // Limits are inclusive, so an overlap of exactly 70 belongs to the band ending at 70.
    if (L[i] >= deltaOverlap) {
      b = i;
      break;
    }
  }
  if (deltaOverlap >= overlapThr) {
    SX_LOGI("%s...DeltaOverlap( = %d) >= Threshold( = %d), ret = -1, no need enroll", func,
            static_cast<int>(deltaOverlap), static_cast<int>(overlapThr));
    return -1;
  }
  if (deltaAng >= T[b]) {
    SX_LOGI("%s...DeltaAng( = %d) > Threshold( = %d), ret = 0, need enroll", func, static_cast<int>(deltaAng),
            static_cast<int>(T[b]));
    return 0;
  }
  SX_LOGI("%s...DeltaAng( = %d) < Threshold( = %d), ret = -2, no need enroll", func, static_cast<int>(deltaAng),
          static_cast<int>(T[b]));
  return -2;
}

namespace {

// In tips_start the version changes the log texts only. finger_tips uses it to pick the rule.
enum class tips_version { v1, v2, v3 };

// The common start of the finger tips: the sub-template to compare, the
// match and its score test. Returns 1 with *H and *score when the rules
// decide, otherwise the answer.
int tips_start(const char* func, tips_version v, ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t index,
               ST_HMatrix* H, uint16_t* score) {
  if (tpl == nullptr) {
    if (v == tips_version::v1)
      SX_LOGE_FN(func, "%s...zarvoTemplate = NULL, return = -1, leave", func);
    else
      SX_LOGE_FN(func, "%s...zarvoTemplate = NULL, leave", func);
    return -1;
  }
  // index counts from 1, so 0 means there is no earlier sub-template to compare with and the
  // sample is wanted.
  if (index == 0) {
    SX_LOGI("%s...enroll_index = 0, leave", func);
    return 0;
  }
  // Index and slot come from the flows' counters: only a sub-template the
  // finger holds is read.
  const ST_ZarvoEnrollTemplate* f = SxFingerOf(fingerId);
  // The upper bound is inclusive because index - 1 is the slot that is read.
  if (f == nullptr || index < 0 || index > f->currentSubtemplatesNum || index > MAX_SUBTEMPLATES_PER_FINGER) {
    SX_LOGE_FN(func, "%s...finger_id = %d, index = %d out of range, leave", func, fingerId, index);
    return -1;
  }
  const uint64_t t0 = sx_func_time_mark();
  *score = SxVerifyTwoTemplate(tpl, const_cast<ST_ZarvoTemplate*>(&f->subtemplates[index - 1]), H, 1, 0);
  const uint64_t t1 = sx_func_time_mark();
  if (sx_func_time_on()) {
    if (v == tips_version::v1)
      SX_LOGI("SxEnrollTipsTemplate...SxVerifyTwoTemplate cost time = %d ms", static_cast<int>(t1 - t0));
    else
      SX_LOGI("%s...SxVerifyTwoTemplate cost time = %d ms", func, static_cast<int>(t1 - t0));
  }
  // A sample that does not match shows a part not yet enrolled, so the answer is 0 without looking
  // at overlap or angle.
  if (*score < far_value(gVerifyFarLevelTable, gSensorInfor.algVerifyFarLevel)) {
    if (v == tips_version::v1)
      SX_LOGI("%s...NO Mach, ret = 0, leave", func);
    else
      SX_LOGI("%s...NO Mach, ret = 0, need enroll", func);
    return 0;
  }
  // 1 lies outside the answers 0, -1 and -2, so callers can tell "go on" from a final result.
  return 1;
}

uint32_t delta_overlap(const ST_HMatrix* H) { return percent_of_image(SxRoundedOverlapCount(H)); }

// The finger tips' decision for two templates passed in directly, so no index or slot is checked.
// v3 selects the banded rule.
int slide_tips(const char* func, bool v3, ST_ZarvoTemplate* tpl, ST_ZarvoTemplate* sample, int32_t lowOverlapThr,
               uint32_t overlapThr, uint8_t angThr) {
  SX_LOGV("%s...enter!", func);
  if (tpl == nullptr || sample == nullptr) {
    SX_LOGE_FN(func, "%s...zarvoTemplate or zarvoSample = NULL, leave", func);
    return -1;
  }
  ST_HMatrix H{};
  const uint16_t score = SxVerifyTwoTemplate(sample, tpl, &H, 1, 0);
  if (score < far_value(gVerifyFarLevelTable, gSensorInfor.algVerifyFarLevel)) {
    SX_LOGI("%s...NO Mach, ret = 0, need enroll", func);
    return 0;
  }
  return v3 ? SxTipsRuleV3(func, delta_overlap(&H), SxDeltaAngle(&H), lowOverlapThr, overlapThr, angThr)
            : SxTipsRuleV2(func, delta_overlap(&H), SxDeltaAngle(&H), lowOverlapThr, overlapThr, angThr);
}

}  // namespace

int SxEnrollTipsTemplate_v1(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t index, int32_t, uint32_t overlapThr,
                            uint8_t, uint8_t angThr) {
  SX_LOGV("%s...enter!", __func__);
  ST_HMatrix H{};
  uint16_t score = 0;
  const int start = tips_start(__func__, tips_version::v1, tpl, fingerId, index, &H, &score);
  if (start != 1) return start;
  const uint32_t deltaAng = SxDeltaAngle(&H);
  // The angle is tested before the overlap, the reverse of SxTipsRuleV2, so a barely turned sample
  // gives -2 even where its overlap is small.
  if (deltaAng < angThr) {
    SX_LOGI("%s...matchPointNum, DeltaAng( = %d) < Threshold( = %d), ret = -2, leave", __func__,
            static_cast<int>(deltaAng), angThr);
    return -2;
  }
  SX_LOGI("%s...Mach score = %d, DeltaAng = %d, Threshold = %d", __func__, score, static_cast<int>(deltaAng), angThr);
  const uint32_t count = SxRoundedOverlapCount(&H);
  const uint32_t area = SxImageWidth() * SxImageHeight();
  // For the log only. The decision below uses whole numbers, so float rounding cannot change it.
  const double shown = area == 0 ? 0.0 : static_cast<double>(static_cast<float>(count) * 100.0f / static_cast<float>(area));
  if (count * 100u >= area * overlapThr) {
    SX_LOGI("%s...DeltaOverlap( = %3.2f) > Threshold( = %d), ret = -1", __func__, shown, static_cast<int>(overlapThr));
    return -1;
  }
  SX_LOGI("%s...DeltaOverlap( = %3.2f) < Threshold( = %d), ret = 0", __func__, shown, static_cast<int>(overlapThr));
  return 0;
}

namespace {
// Shared body of the v2 and v3 tips: a final answer from tips_start is passed on, and a 1 leads to
// the overlap and angle rule.
int finger_tips(const char* func, tips_version v, ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t index,
                int32_t lowOverlapThr, uint32_t overlapThr, uint8_t angThr) {
  SX_LOGV("%s...enter!", func);
  ST_HMatrix H{};
  uint16_t score = 0;
  const int start = tips_start(func, v, tpl, fingerId, index, &H, &score);
  if (start != 1) return start;
  return v == tips_version::v3
             ? SxTipsRuleV3(func, delta_overlap(&H), SxDeltaAngle(&H), lowOverlapThr, overlapThr, angThr)
             : SxTipsRuleV2(func, delta_overlap(&H), SxDeltaAngle(&H), lowOverlapThr, overlapThr, angThr);
}
}  // namespace

int SxEnrollTipsTemplate_v2(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t index, int32_t lowOverlapThr,
                            uint32_t overlapThr, uint8_t, uint8_t angThr) {
  return finger_tips(__func__, tips_version::v2, tpl, fingerId, index, lowOverlapThr, overlapThr, angThr);
}

int SxEnrollTipsTemplate_v3(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t index, int32_t lowOverlapThr,
                            uint32_t overlapThr, uint8_t, uint8_t angThr) {
  return finger_tips(__func__, tips_version::v3, tpl, fingerId, index, lowOverlapThr, overlapThr, angThr);
}

int SxEnrollTipsTemplate(int32_t tipsEn, ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t count,
                         int32_t lowOverlapThr, uint32_t overlapThr, uint8_t unused, uint8_t angThr) {
  SX_LOGV("%s...enter!", __func__);
  // tipsEn packs two settings: the low byte says how many sub-templates to compare and the upper
  // 16 bits choose the mode. Bits 8 to 15 are ignored.
  const int n = tipsEn & 0xFF;
  const int v = tipsEn >> 16;
  int ret = 0;
  if (v == 1) {
    // Mode 1 compares a single sub-template, the one at position n + 1 or the last if there are
    // fewer. With n = 2 and count = 8 that is index 3, slot 2.
    const int index = n < count ? n + 1 : count;
    ret = SxEnrollTipsTemplate_v2(tpl, fingerId, static_cast<int16_t>(index), lowOverlapThr, overlapThr, unused,
                                  angThr);
    SX_LOGI("%s...ret = %d, tpl_index = %d", __func__, ret, index - 1);
  } else {
    auto* version = v != 0 ? &SxEnrollTipsTemplate_v3 : &SxEnrollTipsTemplate_v2;
    // Covers the last n sub-templates: count 8 and n 3 give 6, 7 and 8. If n exceeds count it
    // starts at 1, and with n = 0 it starts past count, so nothing is compared and 0 is returned.
    const int first = n > count ? 1 : count - n + 1;
    for (int index = first; index <= count; ++index) {
      ret = version(tpl, fingerId, static_cast<int16_t>(index), lowOverlapThr, overlapThr, unused, angThr);
      SX_LOGI("%s...ret = %d, tpl_index = %d", __func__, ret, index - 1);
      // One refusal is enough, so 0 means that no compared sub-template objected.
      if (ret < 0) break;
    }
  }
  SX_LOGI("%s...overlap area, ret = %d, leave", __func__, ret);
  return static_cast<int16_t>(ret);
}

int SxEnrollTipsAllTemplate(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t count, int32_t unused0,
                            uint32_t overlapThr, uint8_t unused1, uint8_t angThr) {
  SX_LOGV("%s...enter!", __func__);
  const uint64_t t0 = sx_func_time_mark();
  int ret = 0;
  // Walks from the oldest sub-template and stops at the first refusal. A count of 0 compares
  // nothing and returns 0.
  for (int index = 1; index <= count; ++index) {
    ret = SxEnrollTipsTemplate_v1(tpl, fingerId, static_cast<int16_t>(index), unused0, overlapThr, unused1, angThr);
    SX_LOGI("%s...ret = %d, tpl_index = %d", __func__, ret, index - 1);
    if (ret < 0) break;
  }
  const uint64_t t1 = sx_func_time_mark();
  SX_LOG_COST_TIME("SxEnrollTipsTemplate", t0, t1);
  SX_LOGI("%s...overlap area, ret = %d, leave", __func__, ret);
  return ret;
}

int SxSlideEnrollTipsTemplate_v1(ST_ZarvoTemplate* tpl, ST_ZarvoTemplate* sample, int32_t lowOverlapThr,
                                 uint32_t overlapThr, uint8_t, uint8_t angThr) {
  return slide_tips(__func__, false, tpl, sample, lowOverlapThr, overlapThr, angThr);
}

int SxSlideEnrollTipsTemplate_v2(ST_ZarvoTemplate* tpl, ST_ZarvoTemplate* sample, int32_t lowOverlapThr,
                                 uint32_t overlapThr, uint8_t, uint8_t angThr) {
  return slide_tips(__func__, true, tpl, sample, lowOverlapThr, overlapThr, angThr);
}

int SxSlideEnrollTipsTemplate(int32_t tipsEn, int16_t count, ST_ZarvoTemplate* first, ST_ZarvoTemplate* second,
                              int32_t lowOverlapThr, uint32_t overlapThr, uint8_t unused, uint8_t angThr) {
  SX_LOGV("%s...enter!", __func__);
  const uint64_t t0 = sx_func_time_mark();
  int ret = 0;
  // count only switches the check on and appears in the log, since the templates are passed in.
  // With the low byte 0 or no sample yet, the answer is 0.
  if ((tipsEn & 0xFF) != 0 && count >= 1) {
    // A value in the upper half selects the banded rule. The arguments are swapped on purpose of
    // the callee's order: second goes in as tpl and first as the sample.
    ret = tipsEn >= 0x10000 ? SxSlideEnrollTipsTemplate_v2(second, first, lowOverlapThr, overlapThr, unused, angThr)
                            : SxSlideEnrollTipsTemplate_v1(second, first, lowOverlapThr, overlapThr, unused, angThr);
    SX_LOGI("%s...ret = %d, tpl_index = %d", __func__, ret, count - 1);
  }
  const uint64_t t1 = sx_func_time_mark();
  SX_LOG_COST_TIME("SxEnrollTipsTemplate", t0, t1);
  SX_LOGI("%s...overlap area, ret = %d, leave", __func__, ret);
  return ret;
}

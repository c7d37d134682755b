// Sub-template cross-check: a rotated, weak candidate of verification is
// confirmed on its siblings (the finger's other sub-templates under the same
// root), matched on the region the prediction says they share; and the
// template copies, the warped mask cover and the extra check beside it.
#define SX_LOG_FILE "../src/SxTemplateCrossCheck"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/match_internal.h"
#include "SxContourProc.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

namespace {

// The three contour sets of one check, released on every way out.
struct contours {
  ST_Contour c1{}, c2{}, c3{};
  contours() {
    SxInitContours(&c1, SX_OVERLAP_VERTICES);
    SxInitContours(&c2, SX_OVERLAP_VERTICES);
    // c3 receives the intersection of c1 and c2, which can have more corners than either, so its
    // room comes from SxConvexIntersectCapacity for two full polygons.
    SxInitContours(&c3, static_cast<int>(SxConvexIntersectCapacity(SX_OVERLAP_VERTICES, SX_OVERLAP_VERTICES)));
  }
  ~contours() {
    SxReleaseContours(&c1);
    SxReleaseContours(&c2);
    SxReleaseContours(&c3);
  }
  // A copied set would release the same contour storage a second time, so copying is disabled here
  // and in copies below.
  contours(const contours&) = delete;
  contours& operator=(const contours&) = delete;
};

// The two template copies of one check.
struct copies {
  ST_ZarvoTemplate* a = SxSafeAllocTemplateForCopy();
  // b is tried only once a exists, and member order makes a come first. A non-null b therefore
  // proves both copies, which is the single test SxTemplate2TemplateMatch makes.
  ST_ZarvoTemplate* b = a != nullptr ? SxSafeAllocTemplateForCopy() : nullptr;
  copies() = default;
  ~copies() {
    SxReleaseZarvoTemplate(b);
    SxReleaseZarvoTemplate(a);
  }
  copies(const copies&) = delete;
  copies& operator=(const copies&) = delete;
};

ST_HMatrix inverse(const ST_HMatrix& h) {
  ST_HMatrix out{};
  SxInvertHmatrix(&out, &h);
  return out;
}

// H1 applied after the inverse of the measured Hm (both sample -> sibling):
// the identity when the measurement meets the prediction.
ST_Transform2x3 agreement(const ST_HMatrix& H1, const ST_HMatrix& Hm) {
  // The transpose of Hm's rotation serves as its inverse, so both matrices must be rotation plus
  // shift without scale. (u, v) is the first row of the product and (-v, u) is taken as the
  // second. With no rotation in either, u = 1 and v = 0, and shifts of 10 and 7 leave tx = 3.
  const float* a = H1.m;
  const float* m = Hm.m;
  const float u = a[0] * m[0] + a[1] * m[1];
  const float v = a[0] * m[3] + a[1] * m[4];
  const float tx = a[2] - (u * m[2] + v * m[5]);
  const float ty = a[5] - (u * m[5] - v * m[2]);
  return {{u, v, tx, -v, u, ty}};
}

// The share of the width x height image that T keeps on the image.
float kept_share(const ST_Transform2x3& T, int width, int height) {
  return SxCalcInterSectionArea(&T, width, height) / static_cast<float>(width * height);
}

// 16.16 fixed point of a transform entry; false when it has none.
bool fixed_16_16(float v, int32_t* out) {
  const float f = v * 65536.0f;
  // The range test comes before the cast because converting a float outside int32_t is undefined.
  // Written as a negation, it also refuses NaN. 1.5 becomes 98304, while 32768.0 is refused.
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return false;
  *out = static_cast<int32_t>(f);
  return true;
}

// Keeps, in order and per set, copy's features whose image under h lies
// strictly within 5 pixels around the image.
void keep_near_image(ST_ZarvoTemplate* copy, const ST_HMatrix& h, int width, int height) {
  // The features of set 1 follow those of set 0 directly, so in runs on across both sets.
  // Compacting in place works because out never passes in.
  ST_Feature* f = copy->pTemplateFeature;
  int in = 0, out = 0;
  for (int set = 0; set < 2; ++set) {
    int kept = 0;
    for (int i = 0; i < copy->nFeatureNum[set]; ++i, ++in) {
      const float x = h.m[0] * f[in].x + h.m[1] * f[in].y + h.m[2];
      const float y = h.m[3] * f[in].x + h.m[4] * f[in].y + h.m[5];
      if (!(x > -5.0f && x < static_cast<float>(width + 5) && y > -5.0f && y < static_cast<float>(height + 5))) continue;
      f[out++] = f[in];
      ++kept;
    }
    // The count is written only after the set's loop, since that loop still uses the old count as
    // its bound.
    copy->nFeatureNum[set] = static_cast<uint8_t>(kept);
  }
}

// What one sibling says about the candidate.
enum class verdict { confirm, skip, undecided, disagree };

}  // namespace

// Allocates the struct and a feature buffer of fixed size, both owned by the caller and given back
// through SxReleaseZarvoTemplate. On failure nothing stays allocated.
ST_ZarvoTemplate* SxSafeAllocTemplateForCopy() {
  auto* t = static_cast<ST_ZarvoTemplate*>(SxSafeAlloc(static_cast<int>(sizeof(ST_ZarvoTemplate))));
  if (t == nullptr) {
    SX_LOGE_CHECK("SxSafeAlloc() == NULL");
    return nullptr;
  }
  t->nFeatureNum[0] = t->nFeatureNum[1] = 0;
  t->pTemplateFeature = static_cast<ST_Feature*>(SxSafeAlloc(SX_CROSS_COPY_FEATURES * SX_FEATURE_SIZE));
  if (t->pTemplateFeature == nullptr) {
    SxSafeFree(t);
    SX_LOGE_CHECK("SxSafeAlloc() == NULL");
    return nullptr;
  }
  return t;
}

// Copies all header fields of src into dst but only those features that T maps onto the image or
// into a margin around it. dst needs its own feature buffer, as SxSafeAllocTemplateForCopy
// provides. Dropped features do not change the result: it is 0 once the arguments pass.
int32_t SxInitCrossTemplate(const ST_ZarvoTemplate* src, const ST_Transform2x3* T, int32_t width, int32_t height,
                            ST_ZarvoTemplate* dst) {
  if (src == nullptr || T == nullptr || dst == nullptr || src->pTemplateFeature == nullptr ||
      dst->pTemplateFeature == nullptr)
    return -1;
  const float* t = T->m;
  // The margin grows as the matrix entry shrinks: 1.0 gives 5 pixels and 0.5 gives 10. At 0.2 or
  // below it falls back to 5, which also avoids dividing by an entry near zero.
  const int dx = std::fabs(t[0]) > 0.2f ? static_cast<int>(5.0f / std::fabs(t[0])) : 5;
  const int dy = std::fabs(t[1]) > 0.2f ? static_cast<int>(5.0f / std::fabs(t[1])) : 5;
  // The struct assignment below overwrites the pointer, so dst's own buffer is kept here and put
  // back afterwards. Without that, dst would point at src's features and lose its own.
  ST_Feature* keep = dst->pTemplateFeature;
  *dst = *src;
  dst->pTemplateFeature = keep;
  dst->nFeatureNum[0] = dst->nFeatureNum[1] = 0;
  int in = 0, out = 0;
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < src->nFeatureNum[set]; ++i) {
      // in advances before the filter, so skipped features are still consumed and set 1 starts at
      // the right place.
      const ST_Feature& f = src->pTemplateFeature[in++];
      const float x = t[0] * f.x + t[1] * f.y + t[2];
      const float y = t[3] * f.x + t[4] * f.y + t[5];
      if (!(x >= static_cast<float>(-dx) && x <= static_cast<float>(width + dx) && y >= static_cast<float>(-dy) &&
            y < static_cast<float>(height + dy)))
        continue;
      // A copy holds 250 features; the rest are dropped.
      if (out >= SX_CROSS_COPY_FEATURES) {
        SX_LOGE_CHECK("leak out of range");
        continue;
      }
      keep[out++] = f;
      // At most 250 features are kept over both sets, so each count fits in its byte.
      ++dst->nFeatureNum[set];
    }
  }
  return 0;
}

// Counts the set mask bits whose pixels land, under T, on the image widened by margin. Only
// entries 0, 1, 2 and 5 of T are used; the second row is taken as (-b, a), so T has to be a
// rotation with a shift.
int32_t SxCalWarpedMaskCover(const uint8_t* mask, int32_t width, int32_t height, const ST_Transform2x3* T,
                             int32_t margin) {
  if (mask == nullptr || T == nullptr) return -1;
  if (width < 1 || height < 1) return 0;
  int32_t a = 0, b = 0, tx = 0, ty = 0;
  // A transform beyond fixed point keeps nothing on the image.
  if (!fixed_16_16(T->m[0], &a) || !fixed_16_16(T->m[1], &b) || !fixed_16_16(T->m[2], &tx) ||
      !fixed_16_16(T->m[5], &ty))
    return 0;
  const int n = std::max(width, height);
  // P holds i * a and Q holds i * b. Both are indexed by x as well as by y, hence the length of
  // the longer side.
  SxWorkBlock<int32_t> P(n), Q(n);
  if (!P || !Q) return -1;
  // Products and sums wrap as the 32-bit words they are.
  for (int i = 0; i < n; ++i) {
    P.get()[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * static_cast<uint32_t>(a));
    Q.get()[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * static_cast<uint32_t>(b));
  }
  constexpr uint32_t kMaskBits = SX_TPL_MASK_BYTES * 8;
  uint32_t count = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The shift rounds toward minus infinity, so a position of -0.5 becomes -1, not 0. The
      // comparison with margin then works on whole pixels.
      const int32_t X = static_cast<int32_t>(static_cast<uint32_t>(P.get()[x]) + static_cast<uint32_t>(Q.get()[y]) +
                                             static_cast<uint32_t>(tx)) >>
                        16;
      const int32_t Y = static_cast<int32_t>(static_cast<uint32_t>(P.get()[y]) - static_cast<uint32_t>(Q.get()[x]) +
                                             static_cast<uint32_t>(ty)) >>
                        16;
      if (X < -margin || X > width + margin || Y < -margin || Y > height + margin) continue;
      const uint16_t i = static_cast<uint16_t>(y * width + x);
      // Mask bits run row by row with the lowest bit first: pixel 10 is bit 2 of byte 1. Pixels
      // past the end of the mask count as unset.
      if (i < kMaskBits && ((mask[i >> 3] >> (i & 7)) & 1) != 0) ++count;
    }
  // The narrowing keeps a count from ever being negative, so the caller can take any negative
  // result as an error.
  return static_cast<uint16_t>(count);
}

int32_t SxVerifyExtraCheck(const ST_ZarvoTemplate*, const ST_HMatrix*, int32_t, int32_t) { return 0; }

// Returns a copy that the caller owns, or nullptr for a null source, missing memory or a failed
// copy. Unlike SxSafeAllocTemplateForCopy it allocates only the struct and leaves the features to
// SxCopyZarvoTemplate.
ST_ZarvoTemplate* SxDuplicateZarvoTemplate(const ST_ZarvoTemplate* src) {
  if (src == nullptr) return nullptr;
  auto* t = static_cast<ST_ZarvoTemplate*>(SxSafeAlloc(static_cast<int>(sizeof(ST_ZarvoTemplate))));
  if (t == nullptr) return nullptr;
  if (SxCopyZarvoTemplate(t, src) != 0) {
    SxSafeFree(t);
    return nullptr;
  }
  return t;
}

// Asks the siblings in the sequence of order until one confirms or disagrees. Returns 1 when
// confirmed, -1 when refused or on null input, -2 without memory, and 0 when no sibling had
// anything to say. order must hold MAX_SUBTEMPLATES_PER_FINGER entries.
int32_t SxTemplate2TemplateMatch(const ST_ZarvoTemplate* sample, const ST_ZarvoEnrollTemplate* finger,
                                 const uint8_t* order, int32_t height, int32_t width, ST_VerifyCandidate candidate,
                                 int32_t minMatch) {
  contours c;
  if (sample == nullptr || finger == nullptr || order == nullptr) {
    SX_LOGE_CHECK("input err");
    return -1;
  }
  SX_LOGD("%s...img_area = %d", __func__, width * height);
  const uint64_t t0 = sx_func_time_mark();

  // c1 is the part of the sample covered by the sub-template the candidate already matched. It
  // does not depend on the sibling, so it is computed once, before the loop.
  const ST_Transform2x3 subToSample = SxHmatrixTransform(inverse(candidate.hToSub));
  const int r1 = SxCalcInterSectionContour(&subToSample, width, height, &c.c1);
  SX_LOGD("%s...SxCalcInterSectionContour() = %d", __func__, r1);
  const float A1 = SxContourArea(c.c1);
  SX_LOGD("%s...coinArea1 = %f", __func__, static_cast<double>(A1));

  copies cp;
  if (cp.b == nullptr) {
    SX_LOGE_CHECK("SxSafeAlloc() == NULL, ret = %d", -2);
    return -2;
  }
  ST_ZarvoTemplate* copyA = cp.a;  // the sibling's features on the sample
  ST_ZarvoTemplate* copyB = cp.b;  // the sample's features on the sibling

  // flag and multinums carry doubt from one sibling to the next. Either one turns a search that
  // ends without confirmation from 0 into -1.
  int32_t flag = 0;
  int32_t multinums = 0;
  // One sibling k, as the rules below say.
  auto judge = [&](int k) -> verdict {
    const ST_ZarvoTemplate& sub = finger->subtemplates[k];
    // Prediction: sample -> k, and k -> sample.
    ST_HMatrix H1 = candidate.hToRoot;
    // hToRoot leads from the sample to the root. For any other sibling the way goes on from the
    // root to k, through the inverse of k's own matrix.
    if (k != sub.rootIndex) {
      const ST_HMatrix kToRootInv = inverse(sub.Hmatrix);
      SxComposeHmatrix(&H1, &candidate.hToRoot, &kToRootInv);
    }
    const ST_Transform2x3 G = SxHmatrixTransform(inverse(H1));
    const ST_Transform2x3 T1 = SxHmatrixTransform(H1);

    // Shared region.
    SxCalcInterSectionContour(&G, width, height, &c.c2);
    float A2 = SxContourArea(c.c2);
    if (A2 <= 800.0f) return verdict::skip;
    c.c3.count = 0;
    float I = 0.0f, S = 0.0f, L = 0.0f;
    SxContourEquivRect(c.c2, &A2, &S, &L);
    SxConvexPolygonIntersect(c.c1, c.c2, &c.c3, &I);

    SxInitCrossTemplate(&sub, &G, width, height, copyA);
    SxInitCrossTemplate(sample, &T1, width, height, copyB);

    // Coverage; a failed count covers nothing.
    const int32_t coverKRaw = SxCalWarpedMaskCover(sub.templatePixValid, width, height, &G, 3);
    const int32_t coverSRaw = SxCalWarpedMaskCover(sample->templatePixValid, width, height, &T1, 3);
    if (coverKRaw < 0 || coverSRaw < 0) return verdict::skip;
    const uint16_t coverK = static_cast<uint16_t>(coverKRaw), coverS = static_cast<uint16_t>(coverSRaw);
    if (coverK < 400 || coverS < 400) return verdict::skip;

    ST_HMatrix Hm1{}, Hm2{};
    const uint16_t s1 = SxVerifyTwoTemplate(copyB, copyA, &Hm1, 1);
    // SxGetMaxMatchNum takes no argument and reports on the verification just run, so m1 has to be
    // fetched before the second one starts.
    const int32_t m1 = s1 != 0 ? SxGetMaxMatchNum() : 0;
    int32_t m2 = 0;
    if (m1 >= 1 && m1 <= 12 && I > 0.0f) {
      // The second match uses only sample features that also fall near the matched sub-template,
      // so it tests the region all three share. This cuts copyB down for good; the next sibling
      // refills it.
      keep_near_image(copyB, candidate.hToSub, width, height);
      const uint16_t s2 = SxVerifyTwoTemplate(copyB, copyA, &Hm2, 1);
      m2 = s2 != 0 ? SxGetMaxMatchNum() : 0;
    }
    if (m1 > 12 || m2 > 6) return verdict::confirm;

    const float W = I / A2;
    if (m2 != 0) {
      const float ms = static_cast<float>(candidate.matchScore);
      const float U = A1 + A2 - I;
      // Both tests ask whether an area-weighted mean of match counts over the union U exceeds 12.
      // With A1 = 4000, A2 = 3000 and I = 1000, U is 6000. For ms = 15, m1 = 10 and m2 = 4 this
      // one gives 68000 against 72000 and fails, while the next gives 75000 and confirms.
      if (A1 * ms + (A2 - I) * static_cast<float>(m2) > 12.0f * U) return verdict::confirm;
      if (A2 * static_cast<float>(m1) + (A1 - I) * ms > 12.0f * U) return verdict::confirm;
      const float K = kept_share(agreement(H1, Hm2), width, height);
      if (K < 0.7f) return verdict::disagree;
      // The larger the shared part W, the closer the measured transform must come to the
      // prediction. K = 0.9 confirms at W = 0.3 but not at W = 0.5, where more than 0.95 is
      // needed.
      if (W < 0.23f) {
        if (K > 0.8f) return verdict::confirm;
      } else if (W < 0.45f) {
        if (K > 0.87f) return verdict::confirm;
      } else if (K > 0.95f) {
        return verdict::confirm;
      }
    }

    // Second family.
    if (0.25 * static_cast<double>(A2 - I) > coverK || 0.25f * (A2 - I) > static_cast<float>(coverS))
      return m2 != 0 && I < 1.0f ? verdict::confirm : verdict::skip;
    // A sibling that mostly covers the region already matched adds little evidence. I = 2400 with
    // A2 = 3000 gives W = 0.8 and is passed over.
    if (W > 0.7f) return verdict::skip;
    // Hm1 may still be all zero when nothing matched, so the rules below use Kp only together with
    // a condition that m1 is above 0.
    const float Kp = kept_share(agreement(H1, Hm1), width, height);
    if (m1 >= minMatch) return verdict::confirm;
    if (m1 > 4 && sample->templateQuality < 55 && Kp < 0.85f && W > 0.2f) return verdict::confirm;
    if (m1 >= 5 && I < 0.1f) {
      if (Kp > 0.9f) return verdict::confirm;
      if (static_cast<double>(Kp) > 0.8 && S <= 15.0f) return verdict::confirm;
      if (Kp < 0.7f) {
        // Enough matches, but in a place the prediction rules out. Unlike disagree this does not
        // end the search: a later sibling can still confirm, and flag counts only if none does.
        flag = -1;
        return verdict::skip;
      }
    }
    if (m1 == 0 && S <= 15.0f) return verdict::skip;
    if (static_cast<double>(Kp) > 0.8 && m1 != 0 && S < 15.0f) return verdict::confirm;
    if (W < 0.3f && m1 != 0 && S <= 15.0f) return verdict::confirm;
    // Undecided is not neutral: a single one makes the final result -1 unless another sibling
    // confirms. Skip leaves no such trace.
    return verdict::undecided;
  };

  int32_t result = 0;
  bool decided = false;
  for (int e = 0; e < MAX_SUBTEMPLATES_PER_FINGER && !decided; ++e) {
    // Entries of order that name no stored sub-template are passed over, and the bounds are tested
    // before subtemplates[k] is read.
    const int k = order[e];
    // Only the finger's own sub-templates under the candidate's root.
    if (k >= finger->currentSubtemplatesNum || k >= MAX_SUBTEMPLATES_PER_FINGER || k == candidate.subIndex ||
        finger->subtemplates[k].rootIndex != candidate.rootIndex)
      continue;
    switch (judge(k)) {
      case verdict::confirm:
        result = 1;
        decided = true;
        break;
      case verdict::disagree:
        flag = -1;
        decided = true;
        result = multinums >= 1 ? -1 : flag;
        break;
      case verdict::undecided:
        ++multinums;
        break;
      case verdict::skip:
        break;
    }
  }
  // Reached with no verdict from the loop. If every sibling was skipped and flag is still 0, the
  // result is 0 and the caller learns nothing either way.
  if (!decided) result = multinums >= 1 ? -1 : flag;
  if (sx_func_time_on()) {
    const uint64_t t1 = sx_func_time_mark();
    SX_LOGI("%s... cost time = %d ms, multinums is = %d", __func__, static_cast<int>(t1 - t0), multinums);
  }
  return result;
}

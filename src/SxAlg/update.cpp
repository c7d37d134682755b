// Template update after a successful identification: the matched sample is
// added as a further sub-template while the finger has room, or replaces the
// least useful one once it is full; the links and extraArea values of the
// finger are kept consistent. Also the template buffer, which lets a later
// match confirm unmatched samples for update, and the negative buffer of
// samples whose update was refused.
#define SX_LOG_FILE "../src/SxAlg"
#include <cmath>
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/enroll.h"
#include "SxAlg/tpl_store.h"
#include "SxLog.h"

namespace {


// Keeps the table index in range for a bad configuration and for callers that step down from a
// level: update_thr(-1) reads entry 0.
int clamp_level(int level) { return level < 0 ? 0 : level > SX_MAX_FAR_LEVEL ? SX_MAX_FAR_LEVEL : level; }
// T(k) of the update table and the verify threshold V.
int update_thr(int k) { return gUpdateFarLevelTable[clamp_level(k)]; }
int verify_thr() { return gVerifyFarLevelTable[clamp_level(gSensorInfor.algVerifyFarLevel)]; }

// The finger's sub-template limit of the update, never beyond the record.
int max_tpl() {
  const int32_t m = gSensorInfor.alg_max_tpl_count;
  return m < 0 ? 0 : m > MAX_SUBTEMPLATES_PER_FINGER ? MAX_SUBTEMPLATES_PER_FINGER : m;
}


// The rigid inverse of m.
ST_HMatrix rigid_inverse(const ST_HMatrix& m) {
  ST_HMatrix out{};
  SxInvertHmatrix(&out, &m);
  return out;
}

}  // namespace

// ===================== choosing the sub-template to replace =====================

int SxPickReplacement(const ST_ZarvoEnrollTemplate* f, int n, int maxTpl, const uint8_t* newFlags,
                      uint8_t newExtraArea, uint8_t candArea, int* rule) {
  // The four rules are tried in order and the first that finds a sub-template wins. Comparisons
  // are strict, so a tie goes to the lower index. *rule is written only together with a result.
  int k = -1;
  // 1: a sub-template the candidate overlaps by more than 80 percent that
  // adds less than the candidate would.
  for (int i = 0; i < n; ++i) {
    // With a newExtraArea of 20 and two overlapped sub-templates that add 12 and 7, the one with 7
    // is taken; one that adds 20 or more is left alone.
    const uint8_t e = f->subtemplates[i].extraArea;
    if (SxGet2BitValue(newFlags, static_cast<uint32_t>(i)) == 3 && e < newExtraArea &&
        (k < 0 || e < f->subtemplates[k].extraArea))
      k = i;
  }
  if (k >= 0) {
    *rule = 1;
    return k;
  }
  // 2: a sub-template that itself overlaps another by more than 80 percent.
  for (int i = 0; i < n; ++i) {
    const ST_ZarvoTemplate& t = f->subtemplates[i];
    bool has3 = false;
    for (int j = 0; j < maxTpl && !has3; ++j) has3 = SxGet2BitValue(t.matchFlg, static_cast<uint32_t>(j)) == 3;
    if (has3 && t.extraArea < newExtraArea && (k < 0 || t.extraArea < f->subtemplates[k].extraArea)) k = i;
  }
  if (k >= 0) {
    *rule = 2;
    return k;
  }
  // 3: the sub-template that adds least, with a margin.
  for (int i = 0; i < n; ++i) {
    const uint8_t e = f->subtemplates[i].extraArea;
    // A sub-template with an extraArea of 100 is never chosen here. If the least value is 10, the
    // candidate needs at least 13 to replace it.
    if (e < 100 && (k < 0 || e < f->subtemplates[k].extraArea)) k = i;
  }
  if (k >= 0 && f->subtemplates[k].extraArea + 3 <= newExtraArea) {
    *rule = 3;
    return k;
  }
  // 4: the smallest finger area among those no more useful than the
  // candidate and smaller than it.
  k = -1;
  // The search starts afresh, since rule 3 may have left an index in k that then missed its
  // margin. With newExtraArea 12, candArea 80 and two sub-templates that add 10 and have areas 60
  // and 70, rule 3 fails and this one picks area 60.
  for (int i = 0; i < n; ++i) {
    const ST_ZarvoTemplate& t = f->subtemplates[i];
    if (t.extraArea <= newExtraArea && t.templateArea < candArea && t.templateArea < 100 &&
        (k < 0 || t.templateArea < f->subtemplates[k].templateArea))
      k = i;
  }
  if (k >= 0) {
    *rule = 4;
    return k;
  }
  return -1;
}

// ===================== links and areas after a replacement =====================

int SxTemplateExtraAreaRefresh(int16_t fingerId, int16_t start) {
  // Recomputes extraArea from start onwards. For each sub-template it marks what its root and the
  // earlier, linked sub-templates cover of it, and keeps the uncovered share of the image as a
  // percentage.
  ST_ZarvoEnrollTemplate* f = SxFingerOf(fingerId);
  if (f == nullptr) return -1;
  const uint32_t w = SxImageWidth(), h = SxImageHeight(), area = w * h;
  auto* buf = static_cast<uint8_t*>(SxSafeAlloc(static_cast<int>(area)));
  if (buf == nullptr) {
    SX_LOGE("SxTemplateUpdate...pMatchPointFlg == NULL");
    return -1;
  }
  const int n = SxSubCount(f);
  for (int k = start < 0 ? 0 : start; k < n; ++k) {
    ST_ZarvoTemplate& sk = f->subtemplates[k];
    // A sub-template that is its own root keeps the extraArea it was stored with.
    if (sk.rootIndex == k) continue;
    // The flags and covered belong together, so both begin at zero for each sub-template.
    std::memset(buf, 0, area);
    int32_t covered = 0;
    bool visited[MAX_SUBTEMPLATES_PER_FINGER] = {};
    // visited keeps a neighbour from being applied twice, for example a root that is also linked
    // directly through matchFlg.
    const int r = sk.rootIndex;
    // A root outside the record (a damaged link) adds nothing.
    if (r < MAX_SUBTEMPLATES_PER_FINGER) {
      SxUpdateMatchPointFlg(&f->subtemplates[r], &sk, &sk.Hmatrix, buf, &covered, nullptr);
      visited[r] = true;
    }
    for (int j = 0; j < k; ++j) {
      const ST_ZarvoTemplate& sj = f->subtemplates[j];
      // A direct link comes first and uses the transform packed when the two were matched.
      if (SxGet2BitValue(sk.matchFlg, static_cast<uint32_t>(j)) != 0 && !visited[j]) {
        ST_HMatrix T{};
        SxUnpackHmatrix(&T, &sk.packedHmatrix[j]);
        SxUpdateMatchPointFlg(&sj, &sk, &T, buf, &covered, nullptr);
        visited[j] = true;
      }
      // Two sub-templates under the same root are related even without a direct link. The
      // transform is built through the root, from sk's own transform and the inverse of sj's.
      if (sj.rootIndex == sk.rootIndex && j != sk.rootIndex && !visited[j]) {
        const ST_HMatrix inv = rigid_inverse(sj.Hmatrix);
        ST_HMatrix T{};
        SxComposeHmatrix(&T, &sk.Hmatrix, &inv);
        SxUpdateMatchPointFlg(&sj, &sk, &T, buf, &covered, nullptr);
        visited[j] = true;
      }
    }
    // Whole-number division cuts off the fraction: with area 10000 and covered 6550 the result is
    // 34, not 34.5.
    sk.extraArea = static_cast<uint8_t>(area == 0 ? 100u : (area - static_cast<uint32_t>(covered)) * 100u / area);
  }
  SxSafeFree(buf);
  return 0;
}

// Puts src into an existing slot, then mends the links of the later sub-templates and the
// extraArea values from that slot on. coin holds two bits per sub-template and must describe src's
// matches, with the entry for index itself already cleared by the caller.
int SxTemplateReplace(int16_t fingerId, int16_t index, const ST_ZarvoTemplate* src, const uint8_t* coin) {
  if (src == nullptr || coin == nullptr) {
    SX_LOGE("SxTemplateReplace...(pScrTemplate == NULL) || (pCoinMatchFlg == NULL), ret = -1, leave");
    return -1;
  }
  if (src->pTemplateFeature == nullptr) {
    SX_LOGE("SxTemplateReplace...pScrTemplate->pTemplateFeature == NULLpScrTemplate->pTemplateFeature == NULL, ret = "
            "-1, leave");
    return -1;
  }
  ST_ZarvoEnrollTemplate* f = SxFingerOf(fingerId);
  if (f == nullptr || index < 0 || index >= SxSubCount(f)) {
    SX_LOGE("SxTemplateReplace...finger_id = %d, index = %d out of range, ret = -1, leave", fingerId, index);
    return -1;
  }
  const int k = index;
  ST_ZarvoTemplate& sk = f->subtemplates[k];
  if (SxCopyTemplateOwned(&sk, src) != 0) {
    SX_LOGE("SxTemplateReplace...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL", fingerId, k);
    return -1;
  }
  std::memcpy(sk.matchFlg, coin, SX_TPL_MATCH_FLG_BYTES);

  const int n = SxSubCount(f);
  const int V = verify_thr();
  for (int j = k + 1; j < n; ++j) {
    ST_ZarvoTemplate& sj = f->subtemplates[j];
    // The content of slot k has changed, so a transform relative to the old one means nothing any
    // more. If k = 2, a sub-template 5 rooted at 2 first becomes its own root, and the check below
    // may link it again.
    if (sj.rootIndex == k) sj.rootIndex = static_cast<uint16_t>(j);
    const uint8_t level = SxGet2BitValue(coin, static_cast<uint32_t>(j));
    // Only matches that reached the update threshold or overlap strongly are worth a new
    // verification.
    if (level != 2 && level != 3) continue;
    ST_HMatrix local{};
    // Verification is used only for a complete finger; otherwise the score is 0.
    const int score = f->validFlg == 1 ? static_cast<int16_t>(SxVerifyTwoTemplate(&sj, &sk, &local, 0, 0)) : 0;
    if (score < V) continue;
    // If k leads itself, local is already the transform to the root. Otherwise it is joined with
    // sk's own transform, so that sj points at the root itself and not at k.
    if (sk.rootIndex == k) {
      sj.Hmatrix = local;
      sj.rootIndex = static_cast<uint16_t>(k);
    } else {
      sj.rootIndex = sk.rootIndex;
      SxComposeHmatrix(&sj.Hmatrix, &local, &sk.Hmatrix);
    }
  }
  // Comes after the links are mended, because the areas are computed from these roots and
  // transforms.
  SxTemplateExtraAreaRefresh(fingerId, static_cast<int16_t>(k));
  return 0;
}

// ===================== the update =====================

namespace {

// The common way out of SxTemplateUpdate. It frees the candidate's features, so one candidate
// serves one attempt and a further attempt needs a fresh copy. addFlag is set for -2 only, which
// makes SxTemplateBuffRefresh keep the next sample it is given; other results clear it.
int update_leave(int ret, SxMatchWork& work, ST_TempUpdateInfor* c) {
  work.release();
  SxFreeTemplateFeatures(&c->updateVerifyTemplate);
  if (gTemplateBuffInfor != nullptr) gTemplateBuffInfor->addFlag = ret == -2 ? 1 : 0;
  ST_AutoMatchLevelInfor& w = gAutoMatchLevelInfor;
  if (gSensorInfor.adjustMatchEn == 1) {
    if (ret == 0) {
      // The count of successes in a row stops at 255 instead of wrapping to 0, which
      // SxTemplateUpdate would read as no success at all. Any failure resets it.
      if (w.continueSucessUpdateNum < 255) ++w.continueSucessUpdateNum;
    } else {
      w.continueSucessUpdateNum = 0;
    }
  }
  SX_LOGI("%s...continueSucessUpdateNum = %d", "SxTemplateUpdate", w.continueSucessUpdateNum);
  return ret;
}

}  // namespace

// Returns 0 when the sample was added or put in place of another, -2 when its matches are too
// weak, and -1 for the other refusals. From the creation of work on, each return goes through
// update_leave.
int SxTemplateUpdate(uint8_t update, int32_t* fingerIdOut) {
  ST_TempUpdateInfor* c = gZarvoTempupdateInfor;
  if (c == nullptr) return -1;
  // Must run before the checks below, because their exits free the candidate's features, which the
  // negative buffer still needs. It is also called when update is 0, since that is the case in
  // which it stores.
  SxNegativeTemplateBufUpdate(update);

  SxMatchWork work;
  ST_ZarvoTemplate& cand = c->updateVerifyTemplate;
  const int fid = c->fingerId;
  if (update == 0 || cand.pTemplateFeature == nullptr) {
    SX_LOGE("%s...error, update = %d, ret = %d", __func__, update, -1);
    return update_leave(-1, work, c);
  }
  if (c->valid == 0) {
    SX_LOGE("%s...error, update decision disable, ret = %d", __func__, -1);
    return update_leave(-1, work, c);
  }
  if (fid >= SX_MAX_FINGERS || fid < 0 || gEnrolledTemplate[fid] == nullptr) {
    SX_LOGE("%s...finger_id > %d, error, ret = %d", __func__, SX_MAX_FINGERS - 1, -1);
    return update_leave(-1, work, c);
  }
  if (gSensorInfor.algoMode == 3 && c->sampleArea <= 40) {
    SX_LOGE("%s...imageArea < %d, error, ret = %d", __func__, 40, -1);
    return update_leave(-1, work, c);
  }
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[fid];
  const int N = SxSubCount(f);
  const int maxTpl = max_tpl();
  const uint32_t w = SxImageWidth(), h = SxImageHeight(), area = w * h;

  // One transform per sub-template the finger holds, even when the
  // configured limit is lower than an enrollment left.
  if (!work.alloc_flags(__func__) || !work.alloc_transforms(__func__, N > maxTpl ? N : maxTpl))
    return update_leave(-1, work, c);

  // 255 stands until a sub-template has really been written, so a refusal after this point leaves
  // no old index behind.
  gUpdateTemplateId = 255;
  SX_LOGI("%s...finger_id[%d]->subtemplates_num= %d", __func__, fid, N);

  const int u = gSensorInfor.updateFarLevel;
  const int Tu = update_thr(u);
  // levels holds the working grade 0 to 3 for each sub-template. newFlags takes only grades 2 and
  // 3 and is what gets stored as the sample's matchFlg.
  uint8_t levels[SX_TPL_MATCH_FLG_BYTES] = {};
  uint8_t newFlags[SX_TPL_MATCH_FLG_BYTES] = {};
  int32_t covered = 0;
  int anchor = -1;
  ST_HMatrix anchorH{};
  uint16_t ucMaxMatchPointNum = 0;
  for (int i = 0; i < N; ++i) {
    // A sub-template already flagged in the candidate is not verified again and keeps level 0 in
    // levels.
    if (SxGet2BitValue(cand.matchFlg, static_cast<uint32_t>(i)) != 0) continue;
    ST_ZarvoTemplate& si = f->subtemplates[i];
    ST_HMatrix* Ti = work.transforms[i];
    const int a = f->validFlg == 1 ? static_cast<int16_t>(SxVerifyTwoTemplate(&cand, &si, Ti, 0, 0)) : 0;
    int b = 0;
    int s = a;
    // A score just below the threshold gets a second chance in the other direction. If Tu is 12
    // and a is 9, a b of 13 makes s 13. local then leads the opposite way, so its inverse is
    // stored to keep the transforms in one direction.
    if (a >= 5 && a < Tu) {
      ST_HMatrix local{};
      b = static_cast<int16_t>(SxVerifyTwoTemplate(&si, &cand, &local, 0, 0));
      if (b > a) {
        *Ti = rigid_inverse(local);
        s = b;
      }
    }
    uint8_t level = 0;
    // Suppose u = 3 and the thresholds for levels 3, 2 and 1 are 12, 10 and 8. Then s = 10 gives
    // level 1 here, s = 12 gives level 2, and a = 9 with b = 8 still gets level 1 from the last
    // branch, because both directions reach 8.
    if (u >= 2 && s >= update_thr(u - 1)) level = 1;
    if (s > static_cast<int>(ucMaxMatchPointNum)) ucMaxMatchPointNum = static_cast<uint16_t>(s);
    if (s >= Tu) {
      level = 2;
      SxSet2BitValue(newFlags, static_cast<uint32_t>(i), 2);
      // The first sub-template to reach the threshold becomes the anchor, even if a later one
      // scores higher.
      if (anchor < 0) {
        anchor = i;
        anchorH = *Ti;
      }
    } else if (u >= 3 && b >= update_thr(u - 2) && a >= update_thr(u - 2)) {
      level = 1;
    }
    if (level != 0) {
      int32_t overlap = 0;
      SxUpdateMatchPointFlg(&si, &cand, Ti, work.flags, &covered, &overlap);
      // With an area of 10000, an overlap of 8000 is not enough and 8001 is. A level 1 match can
      // rise to 3 this way, and it then enters newFlags and counts as a strong one below.
      if (static_cast<uint32_t>(overlap) * 100u > area * 80u) {
        level = 3;
        SxSet2BitValue(newFlags, static_cast<uint32_t>(i), 3);
      }
      // The packed transform is kept for each graded match, since SxTemplateExtraAreaRefresh
      // unpacks it for sub-templates flagged in matchFlg.
      SxPackHmatrix(Ti, &cand.packedHmatrix[i]);
    }
    SxSet2BitValue(levels, static_cast<uint32_t>(i), level);
  }

  ST_AutoMatchLevelInfor& lw = gAutoMatchLevelInfor;
  if (gSensorInfor.adjustMatchEn == 1) {
    SX_LOGI("%s...ucMaxMatchPointNum = %d, continueSucessUpdateNum = %d, continueSucessMatchNum = %d", __func__,
            ucMaxMatchPointNum, lw.continueSucessUpdateNum, lw.continueSucessMatchNum);
    // In these modes a best score barely over the threshold is not trusted until there has been a
    // successful update or a third match in a row. The result is -2, so update_leave sets addFlag
    // and the sample can go to the template buffer.
    if ((gSensorInfor.algoMode == 2 || gSensorInfor.algoMode == 4) && lw.continueSucessMatchNum <= 2 &&
        lw.continueSucessUpdateNum == 0 && ucMaxMatchPointNum <= Tu + 1) {
      SX_LOGE("%s...NO need update, ucMaxMatchPointNum( = %d) <= updateFarLevel + 1( = %d), "
              "continueSucessUpdateNum( = %d) < 1, continueSucessMatchNum( = %d) < 3",
              __func__, ucMaxMatchPointNum, Tu + 1, 0, lw.continueSucessMatchNum);
      return update_leave(-2, work, c);
    }
  }

  // Roots of matched sub-templates that did not match directly still add
  // what they cover.
  SxCoverThroughRoots(f, N, N - 1, levels, &cand, work.transforms, work.flags, &covered);

  // The candidate's root. Without an anchor it has no known link, so it
  // becomes its own root where it is stored (below).
  bool ownRoot = true;
  if (anchor >= 0) {
    ownRoot = false;
    SxPlaceOnAnchor(&cand, f->subtemplates[anchor], anchor, anchorH);
  }

  int cnt1 = 0, cnt2 = 0;
  for (int i = 0; i < N; ++i) {
    const uint8_t l = SxGet2BitValue(levels, static_cast<uint32_t>(i));
    cnt1 += l != 0 ? 1 : 0;
    cnt2 += l >= 2 ? 1 : 0;
  }
  // One strong match or two weak ones are enough: levels 1, 0, 0 fail, while 1, 1, 0 and 2, 0, 0
  // pass.
  const bool qualified = cnt1 > 1 || cnt2 > 0;
  // Written before the sample is stored, so callers must go by the return value; the finger may be
  // set although the update then fails.
  if (qualified && fingerIdOut != nullptr) *fingerIdOut = fid;

  const int P = SxGetValidPixelNum(&cand);
  uint8_t newExtraArea = 0;
  // The share of the image that only the candidate covers, rounded to the nearest percent: P =
  // 9000, covered = 6550 and area = 10000 give 24.5, stored as 25. If the finger already covers as
  // much as the candidate has, it stays 0.
  if (P > covered && area != 0) {
    const float share = static_cast<float>(P - covered) * 100.0f / static_cast<float>(area);
    newExtraArea = static_cast<uint8_t>(std::lround(share));
  }

  if (N < maxTpl) {
    SX_LOGD("%s...finger_id[%d]->currentSubtemplatesNum(= %d) < %d", __func__, fid, N, maxTpl);
    if (!qualified) {
      SX_LOGI("%s...updatE FAIL, ret = %d", __func__, -2);
      return update_leave(-2, work, c);
    }
    SX_LOGD("%s...MatchLevelCnt_1(= %d) > 1,or MatchLevelCnt_2(= %d) > 0", __func__, cnt1, cnt2);
    ST_ZarvoTemplate& sn = f->subtemplates[N];
    // The count is raised only after this copy succeeds, so a failure leaves the finger with its
    // old number of sub-templates.
    if (SxCopyTemplateOwned(&sn, &cand) != 0) {
      SX_LOGE("%s...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL", __func__, fid, N);
      return update_leave(-1, work, c);
    }
    if (ownRoot) sn.rootIndex = static_cast<uint16_t>(N);
    gUpdateTemplateId = N;
    gZarvoMachInfo.updateIndex = N;
    f->currentSubtemplatesNum = static_cast<uint16_t>(N + 1);
    SX_LOGD("%s...increase subtemplates! finger_id[%d]->currentSubtemplatesNum= %d", __func__, fid, N + 1);
    // Replaces the flags that came with the candidate by the links found in this run; level 1
    // matches are not kept.
    std::memcpy(sn.matchFlg, newFlags, sizeof newFlags);
    sn.extraArea = newExtraArea;
    f->enrollArea += newExtraArea;
    SX_LOGI("%s...updata success! condition: finger_id[%d]->currentSubtemplatesNum(=%d) < current_tpls(=%d)",
            __func__, fid, N + 1, maxTpl);
    return update_leave(0, work, c);
  }

  if (!qualified) {
    SX_LOGI("%s...update FAIL, ret = %d", __func__, -2);
    return update_leave(-2, work, c);
  }
  if (N == 0) return update_leave(-1, work, c);
  int rule = 0;
  const int k = SxPickReplacement(f, N, maxTpl, newFlags, newExtraArea, cand.templateArea, &rule);
  if (k < 0) return update_leave(-1, work, c);
  // The sub-template at k is about to disappear, and the candidate takes its index. A flag left
  // here would link the candidate to itself.
  SxSet2BitValue(newFlags, static_cast<uint32_t>(k), 0);
  // A replacement that leads itself keeps this share (the refresh below
  // recomputes it for one that does not).
  if (ownRoot) cand.rootIndex = static_cast<uint16_t>(k);
  // Root and area must be in the candidate before the call, because SxTemplateReplace copies it
  // into the slot and then works from the slot.
  cand.extraArea = newExtraArea;
  if (SxTemplateReplace(static_cast<int16_t>(fid), static_cast<int16_t>(k), &cand, newFlags) != 0)
    return update_leave(-1, work, c);
  gUpdateTemplateId = k;
  gZarvoMachInfo.updateIndex = k;
  if (rule == 1)
    SX_LOGI("%s...update success! condition: extend area is batter! replace template finger_id[%d]->subtemplates[%d]",
            __func__, fid, k);
  else if (rule == 2)
    SX_LOGI("%s...updata success! condition: area is batter! replace template finger_id[%d]", __func__, fid);
  else
    SX_LOGI("%s...update success! condition:  replace no usefull subtemplate! finger_id[%d]", __func__, fid);
  return update_leave(0, work, c);
}

// ===================== the negative template buffer =====================

int SxNegativeTemplateBufUpdate(uint8_t update) {
  ST_NegativeTemplateBufInfor* nb = gZarvoNegativeTempalteBufInfor;
  ST_TempUpdateInfor* c = gZarvoTempupdateInfor;
  if (gSensorInfor.negativeTemplateBuffEn == 0 || nb == nullptr || c == nullptr) return 0;
  ST_ZarvoTemplate& cand = c->updateVerifyTemplate;
  if (cand.pTemplateFeature == nullptr) return -1;
  if (update != 0) {
    // An accepted sample that matches a stored negative one clears it.
    for (int i = 0; i < SX_NEGATIVE_SLOTS; ++i) {
      ST_ZarvoTemplate& slot = nb->zarvoTemplateBuffArray[i];
      if (nb->valid[i] == 0 || slot.pTemplateFeature == nullptr) continue;
      ST_HMatrix local{};
      // A non-zero score in either direction is enough. The slot is only marked free; its template
      // stays until another sample overwrites it.
      if (SxVerifyTwoTemplate(&cand, &slot, &local, 0, 0) != 0 || SxVerifyTwoTemplate(&slot, &cand, &local, 0, 0) != 0) {
        nb->valid[i] = 0;
        nb->hit[i] = 0;
      }
    }
    return 0;
  }
  if (c->candidateFlag == 0) return 0;
  uint8_t p = nb->position < SX_NEGATIVE_SLOTS ? nb->position : 0;
  // Looks for a slot with neither valid nor hit set, going round once at most. With four slots,
  // all taken, and a start at 2, p runs through 3, 0, 1 and back to 2, so the slot at the starting
  // position is overwritten.
  for (int step = 0; step < SX_NEGATIVE_SLOTS && (nb->valid[p] != 0 || nb->hit[p] != 0); ++step)
    p = static_cast<uint8_t>((p + 1) % SX_NEGATIVE_SLOTS);
  nb->position = p;
  if (SxCopyTemplateOwned(&nb->zarvoTemplateBuffArray[p], &cand) != 0) {
    SX_LOGE("%s...gZarvoNegativeTempalteBufInfor->zarvoTemplateBuffArray[i].pTemplateFeature == NULL", __func__);
    // An overwritten slot holds nothing any more.
    nb->valid[p] = 0;
    nb->hit[p] = 0;
    return 0;
  }
  nb->valid[p] = 1;
  nb->hit[p] = 0;
  // Moves on only after a successful store; after a failed copy the search begins at the same slot
  // again.
  nb->position = static_cast<uint8_t>((p + 1) % SX_NEGATIVE_SLOTS);
  return 0;
}

// ===================== the template buffer =====================

namespace {

// Marks the buffered samples that belong to the finger just identified. In slotUsed, 0 is free, 1
// is stored, 2 has matched this sample itself and 3 belongs to the group of one that did. Scores
// must be two above the verify threshold.
void buffer_confirm(ST_TemplateBuffInfor* b, ST_ZarvoTemplate* t, uint8_t fingerId) {
  std::memset(b->slotFingerId, 255, sizeof b->slotFingerId);
  const int V = verify_thr();
  for (int k = 0; k < SX_TPL_BUFF_SLOTS; ++k) {
    if (b->slotUsed[k] == 0) continue;
    ST_HMatrix local{};
    const int score = SxVerifyTwoTemplate(&b->bufTemplates[k], t, &local, 0, 0);
    SX_LOGI("%s...match score = %d, thr = %d", "SxTemplateBuffRefresh", score, update_thr(gSensorInfor.updateFarLevel));
    if (score < V + 2) continue;
    b->slotUsed[k] = 2;
    b->slotFingerId[k] = fingerId;
    const uint8_t g = b->slotIndex[k];
    if (g == 255) continue;
    for (int m = 0; m < SX_TPL_BUFF_SLOTS; ++m) {
      if (b->slotIndex[m] != g) continue;
      b->slotFingerId[m] = fingerId;
      // Only state 1 is raised, so a direct match keeps its 2. If slots 1, 4 and 7 form a group
      // and only 4 matches, 4 gets 2, and 1 and 7 get 3.
      if (b->slotUsed[m] == 1) b->slotUsed[m] = 3;
    }
  }
}

// slotIndex names the leader of a slot's group. A slot that leads itself is either alone, with
// slotFlag 0, or has followers, with slotFlag 1.
bool leads_itself(const ST_TemplateBuffInfor* b, int i) { return b->slotIndex[i] == i; }

void buffer_add(ST_TemplateBuffInfor* b, ST_ZarvoTemplate* t) {
  int q = -1;
  for (int i = 0; i < SX_TPL_BUFF_SLOTS && q < 0; ++i)
    if (b->slotUsed[i] == 0) q = i;
  if (q >= 0) {
    b->slotIndex[q] = static_cast<uint8_t>(q);
    b->slotFingerId[q] = 255;
    b->slotFlag[q] = 0;
  }
  // bufCount serves as the ring position for the next sample, not as a number of entries; it is
  // set to one past p at the end.
  const int p = b->bufCount % SX_TPL_BUFF_SLOTS;
  if (q < 0) {
    // Ring entries p .. 15 of the order starting at p.
    int found = -1;
    for (int e = p; e < SX_TPL_BUFF_SLOTS && found < 0; ++e) {
      const int s = (p + e) % SX_TPL_BUFF_SLOTS;
      if (b->slotUsed[s] != 0 && leads_itself(b, s) && b->slotFlag[s] == 0) found = s;
    }
    if (found >= 0) {
      b->slotFingerId[found] = 255;
    } else {
      for (int e = p; e < SX_TPL_BUFF_SLOTS && found < 0; ++e) {
        const int s = (p + e) % SX_TPL_BUFF_SLOTS;
        if (b->slotUsed[s] != 0 && !leads_itself(b, s)) found = s;
      }
      if (found >= 0) {
        b->slotIndex[found] = static_cast<uint8_t>(found);
        b->slotFingerId[found] = 255;
        b->slotFlag[found] = 0;
      }
    }
  }
  // The sample in p is about to be overwritten, so those it leads lose their leader and each leads
  // itself again: with p = 3, followers 5 and 9 get the indexes 5 and 9.
  if (b->slotUsed[p] != 0 && leads_itself(b, p)) {
    for (int m = 0; m < SX_TPL_BUFF_SLOTS; ++m)
      if (m != p && b->slotUsed[m] != 0 && b->slotIndex[m] == p) b->slotIndex[m] = static_cast<uint8_t>(m);
  }
  b->slotIndex[p] = static_cast<uint8_t>(p);
  // Cleared before the copy, so that a failed copy leaves a free slot rather than one that claims
  // a template. bufCount then stays too, and the next sample tries the same place.
  b->slotUsed[p] = 0;
  if (SxCopyTemplateOwned(&b->bufTemplates[p], t) != 0) {
    SX_LOGE("SxTemplateBuffRefresh...gZarvoTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL");
    return;
  }
  b->slotUsed[p] = 1;
  b->slotIndex[p] = static_cast<uint8_t>(p);
  b->slotFlag[p] = 0;

  const int V = verify_thr();
  for (int i = 0; i < SX_TPL_BUFF_SLOTS; ++i) {
    if (i == p) continue;
    int score = 0;
    if (b->slotUsed[i] != 0) {
      ST_HMatrix local{};
      score = SxVerifyTwoTemplate(&b->bufTemplates[i], t, &local, 0, 0);
    }
    SX_LOGI("%s...match score = %d, thr = %d", "SxTemplateBuffRefresh", score, update_thr(gSensorInfor.updateFarLevel));
    if (score < V + 2) continue;
    // A lone sample that matches joins the new one's group. With p = 6 and slot 2 alone, slot 2
    // gets index 6 and slotFlag[6] becomes 1.
    if (leads_itself(b, i) && b->slotFlag[i] == 0) {
      b->slotIndex[i] = b->slotIndex[p];
      if (b->slotIndex[p] < SX_TPL_BUFF_SLOTS) b->slotFlag[b->slotIndex[p]] = 1;
    }
    // The other way round, a new sample that is still alone joins the group it matches: if slot 2
    // is led by 1, slot 6 gets index 1 too.
    if ((leads_itself(b, i) && b->slotFlag[i] == 1) || !leads_itself(b, i)) {
      if (leads_itself(b, p) && b->slotFlag[p] == 0) b->slotIndex[p] = b->slotIndex[i];
    }
    const uint8_t from = b->slotIndex[i];
    const uint8_t to = b->slotIndex[p];
    // The new sample can connect two groups. If 6 is already led by 1 and now matches slot 8,
    // which is led by 7, all slots led by 7 move over to 1.
    if (from != to) {
      for (int m = 0; m < SX_TPL_BUFF_SLOTS; ++m) {
        if (b->slotIndex[m] != from) continue;
        b->slotIndex[m] = to;
        b->slotFlag[m] = 0;
      }
    }
  }
  b->bufCount = static_cast<uint8_t>((p + 1) % SX_TPL_BUFF_SLOTS);
}

}  // namespace

// Stores the sample after a failed match, or after an update that ended with -2, and otherwise
// uses it to confirm stored ones. A sample that was identified but refused for update is thus
// kept, not used for confirming. fingerId matters only for confirming.
int SxTemplateBuffRefresh(ST_ZarvoTemplate* t, uint8_t matchFail, uint8_t fingerId) {
  ST_TemplateBuffInfor* b = gTemplateBuffInfor;
  if (gSensorInfor.templateBuffEn == 0 || b == nullptr || t == nullptr || t->pTemplateFeature == nullptr) return 0;
  if (matchFail == 1 || b->addFlag == 1) {
    SX_LOGI("%s...match fail or update fail, add tpl to buf", __func__);
    buffer_add(b, t);
  } else if (matchFail == 0) {
    SX_LOGI("%s...match ok", __func__);
    buffer_confirm(b, t, fingerId);
  }
  return 0;
}

// First feeds the current sample into the buffer, then tries to add the confirmed samples to their
// fingers, and finally tidies up the groups. SxTemplateUpdate does the adding, with the same rules
// as for a fresh sample.
int SxTemplateUpdateEnhance() {
  ST_TemplateBuffInfor* b = gTemplateBuffInfor;
  ST_TempUpdateInfor* c = gZarvoTempupdateInfor;
  if (gSensorInfor.templateBuffEn == 0 || b == nullptr || c == nullptr) return 0;
  if (b->refreshFlag == 1) {
    SX_LOGI("%s...match ok, fresh buf", __func__);
    b->refreshFlag = 0;
    SxTemplateBuffRefresh(&b->currentTemplate, 0, b->lastFingerId);
    SxFreeTemplateFeatures(&b->currentTemplate);
  } else if (b->refreshFlag == 0) {
    SX_LOGI("%s...match fail, fresh buf", __func__);
    SxTemplateBuffRefresh(&b->currentTemplate, 1, 255);
    SxFreeTemplateFeatures(&b->currentTemplate);
  }

  int n = 0;
  for (int k = 0; k < SX_TPL_BUFF_SLOTS; ++k) n += b->slotUsed[k] == 2 || b->slotUsed[k] == 3 ? 1 : 0;
  ST_MatchDebugInfo& d = gZarvoMachInfo;
  d.buffEnMatchCnt = static_cast<uint8_t>(n);
  d.buffEnUpdateCnt = 0;
  std::memset(d.buffEnUpdateIndex, 255, sizeof d.buffEnUpdateIndex);

  if (n > 0) {
    std::memset(c->updateVerifyTemplate.matchFlg, 0, SX_TPL_MATCH_FLG_BYTES);
    SX_LOGI("%s...buff cnts = %d", __func__, n);
    for (int q = 0; q < n; ++q) {
      // Passes alternate between direct matches (2) and group members (3); n = 3 gives 2, 3, 2. A
      // sample refused in one pass can succeed later, when another one has meanwhile joined the
      // finger and offers a link.
      const uint8_t state = q % 2 == 0 ? 2 : 3;
      for (int k = 0; k < SX_TPL_BUFF_SLOTS; ++k) {
        // A finger number above 4, such as the 255 for none, cannot be updated.
        if (b->slotUsed[k] != state || b->slotFingerId[k] > 4) continue;
        c->valid = 1;
        c->fingerId = b->slotFingerId[k];
        c->subTemplateIndex = 0;
        // Copied anew for each attempt, because SxTemplateUpdate frees the candidate's features
        // whichever way it ends. The buffer keeps its own sample for a later pass.
        if (SxCopyTemplateOwned(&c->updateVerifyTemplate, &b->bufTemplates[k]) != 0) continue;
        int32_t fid = 255;
        if (SxTemplateUpdate(1, &fid) != 0) continue;
        SX_LOGI("%s...update ok, buf idx = %d, fingerId = %d", __func__, k, static_cast<int>(fid));
        // The slot is free again, but followers may still name k as their leader; the loop further
        // down settles that.
        b->slotUsed[k] = 0;
        b->slotIndex[k] = static_cast<uint8_t>(k);
        b->slotFlag[k] = 0;
        if (d.buffEnUpdateCnt < sizeof d.buffEnUpdateIndex)
          d.buffEnUpdateIndex[d.buffEnUpdateCnt++] = static_cast<uint8_t>(d.updateIndex);
      }
    }
    for (int i = 0; i < SX_TPL_BUFF_SLOTS; ++i) {
      b->slotFingerId[i] = 255;
      if (b->slotUsed[i] != 2 && b->slotUsed[i] != 3) continue;
      // Samples that were not taken go back to plain stored ones, so a confirmation lasts for one
      // call only.
      b->slotUsed[i] = 1;
      const uint8_t g = b->slotIndex[i];
      if (g >= SX_TPL_BUFF_SLOTS || b->slotUsed[g] != 0) continue;
      // Its leader went into the finger: i leads what is left of the group.
      for (int m = 0; m < SX_TPL_BUFF_SLOTS; ++m) {
        // If slot 3 led 5 and 9 and went into the finger, i = 5 takes over: 5 and 9 get index 5,
        // and slotFlag[5] becomes 1. Both are back in state 1, so slot 9 is passed over when its
        // turn comes.
        if (b->slotUsed[m] == 0 || b->slotIndex[m] != g) continue;
        b->slotIndex[m] = static_cast<uint8_t>(i);
        b->slotUsed[m] = 1;
        if (m != i) b->slotFlag[i] = 1;
      }
    }
  }
  int used = 0;
  for (int k = 0; k < SX_TPL_BUFF_SLOTS; ++k) used += b->slotUsed[k] != 0 ? 1 : 0;
  // The slots now in use are added to the earlier total, so the field sums over calls instead of
  // showing the present fill.
  d.buffEnTotalCnt = static_cast<uint8_t>(d.buffEnTotalCnt + used);
  return 0;
}

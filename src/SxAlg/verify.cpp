// Verification of a sample against the enrolled fingers: the search in the
// order of recent matches, reverse matches, the acceptance checks (rotation
// and the sub-template cross-check, the negative template buffer), the
// multi-area match of weak partial matches, the update candidate, the
// learning of the search order and the diagnosis record; and the loader of
// an update candidate.
#define SX_LOG_FILE "../src/SxAlg"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/match_internal.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

namespace {

// States 2, 4 and 5 turn on the diagnosis record, the update candidate and the template buffer's
// refresh flag in SxVerifyByTemplate. State 1 gets the record cleared at the start and nothing
// more of these.
bool identify_state() { return g_libState == 2 || g_libState == 4 || g_libState == 5; }
bool enroll_identify_state() { return g_libState == 1 || identify_state(); }

// Turns the transform of a match made with the arguments swapped (sub-template against sample)
// back into the direction of the forward match, so that later steps see one direction.
ST_HMatrix inverse(const ST_HMatrix& h) {
  ST_HMatrix out{};
  SxInvertHmatrix(&out, &h);
  return out;
}

// Copies src into dst with its own feature array (dst's earlier array
// freed). A copy whose features cannot be had is left without them.
void copy_sample(ST_ZarvoTemplate* dst, const ST_ZarvoTemplate* src) {
  if (SxCopyZarvoTemplate(dst, src) != 0)
    SX_LOGE_FN("SxVerifyByTemplate", "%s...gZarvoTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL",
               "SxVerifyByTemplate");
}

// Round half away from zero into int16 (beyond: the nearest end; not a
// number: 0).
int16_t round_s16(float v) {
  if (!(v == v)) return 0;
  // The cast below cuts towards zero, so half is added away from zero first: 2.5 becomes 3.0 and
  // gives 3, -2.5 becomes -3.0 and gives -3. The ends are tested before the cast because
  // converting a float that int cannot hold is undefined.
  const float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int>(r));
}

// The search order of one call.
struct search_order {
  int fingers[SX_MAX_FINGERS];                                       // slots by recent matches
  uint8_t subs[SX_MAX_FINGERS][MAX_SUBTEMPLATES_PER_FINGER];          // per finger: sub-templates by hits
  int32_t hits[SX_MAX_FINGERS][MAX_SUBTEMPLATES_PER_FINGER];          // their hit counts, same order
};

// The null test comes first, as a slot may hold no finger at all. Callers use this before they
// touch the slot, sub_count included.
bool finger_valid(int f) { return gEnrolledTemplate[f] != nullptr && gEnrolledTemplate[f]->validFlg == 1; }

// Needs a non-null slot. The stored count is capped at the array size, so a search position below
// the result stays within the sub-template arrays.
int sub_count(int f) {
  return std::min<int>(gEnrolledTemplate[f]->currentSubtemplatesNum, MAX_SUBTEMPLATES_PER_FINGER);
}

// Counts how often each finger and each sub-template stands in its ring of recent matches, then
// sorts by that count, highest first. It reads the shared rings, so they must have been
// initialised before the call.
void build_order(search_order* o) {
  ST_MatchPriority* pr = gZarvoMatchPriority;
  int32_t count[SX_MAX_FINGERS] = {};
  // Taken by reference, because entries of fingers that are no longer valid are overwritten with
  // 255 in the shared ring. They stay dropped in later calls, even if the slot becomes valid
  // again. 255 and the initial -1 both fail the range test and count for nothing.
  for (int32_t& e : pr->fingerRing) {
    if (e < 0 || e >= SX_MAX_FINGERS) continue;
    if (finger_valid(e))
      ++count[e];
    else
      e = 255;
  }
  for (int i = 0; i < SX_MAX_FINGERS; ++i) o->fingers[i] = i;
  // The stable sort keeps equal counts in slot order. Counts of 0, 3, 0, 3 for slots 0 to 3 give
  // the order 1, 3, 0, 2, and with no history the order is simply 0, 1, 2 and so on.
  std::stable_sort(o->fingers, o->fingers + SX_MAX_FINGERS, [&](int a, int b) { return count[a] > count[b]; });
  for (int f = 0; f < SX_MAX_FINGERS; ++f) {
    int32_t hit[MAX_SUBTEMPLATES_PER_FINGER] = {};
    for (int32_t e : pr->subRing[f])
      if (e >= 0 && e < MAX_SUBTEMPLATES_PER_FINGER) ++hit[e];
    int idx[MAX_SUBTEMPLATES_PER_FINGER];
    for (int j = 0; j < MAX_SUBTEMPLATES_PER_FINGER; ++j) idx[j] = j;
    std::stable_sort(idx, idx + MAX_SUBTEMPLATES_PER_FINGER, [&](int a, int b) { return hit[a] > hit[b]; });
    // Index and count are stored at the same position. A ring holding 4, 4 and 7 gives subs 4, 7,
    // 0, 1... with hits 2, 1, 0, 0...
    for (int j = 0; j < MAX_SUBTEMPLATES_PER_FINGER; ++j) {
      o->subs[f][j] = static_cast<uint8_t>(idx[j]);
      o->hits[f][j] = hit[idx[j]];
    }
  }
}

// The sample's measures and the order of finger f into the record.
void record_sample(ST_MatchDebugInfo& rec, const ST_ZarvoTemplate* sample, int thr) {
  rec.quality = sample->templateQuality;
  rec.area = sample->templateArea;
  rec.cond = sample->templateCond;
  rec.sampleContrast = sample->templateContrast;
  rec.matchScoreThr = static_cast<uint8_t>(thr);
}

void record_order(ST_MatchDebugInfo& rec, const search_order& o, int f) {
  // Both copies take their length from the record's arrays, so the arrays in search_order must be
  // at least that large and have the same element types.
  std::memcpy(rec.subTempIndex, o.subs[f], sizeof rec.subTempIndex);
  std::memcpy(rec.subTempHitCount, o.hits[f], sizeof rec.subTempHitCount);
}

// The multi-area match: the saved point sets of one finger merged into one
// integer RANSAC. True (with *finger) at the first group that succeeds.
bool multi_area_match(int thr, int* finger) {
  ST_MatchPointBuf* mpb = gMatchPointBuf;
  // The sum of all saved points bounds every group, as a group is a subset of the sets. The extra
  // one keeps the size above zero when nothing was saved.
  const int64_t total = static_cast<int64_t>(mpb->savedPointTotal) + 1;
  SxWorkBlock<ST_PointS16> refB(total);
  if (!refB) {
    SX_LOGE_FN("SxVerifyByTemplate", "%s...tempPointPos == NULL", "SxVerifyByTemplate");
    return false;
  }
  SxWorkBlock<ST_PointS16> testB(total);
  if (!testB) {
    SX_LOGE_FN("SxVerifyByTemplate", "%s...samplePointPos == NULL", "SxVerifyByTemplate");
    return false;
  }
  SxWorkBlock<uint16_t> indexB(total);
  if (!indexB) {
    SX_LOGE_FN("SxVerifyByTemplate", "%s...matchIndex == NULL", "SxVerifyByTemplate");
    return false;
  }
  ST_PointS16* ref = refB.get();
  ST_PointS16* test = testB.get();
  const int sets = std::min<int>(mpb->savedSetNum, SX_MATCH_SAVED_SETS);
  for (int i = 0; i < sets; ++i) {
    ST_MatchPointSet& first = mpb->savedSets[i];
    // A set joins one group only. With sets of fingers 3, 1, 3 the first pass merges sets 0 and 2,
    // the second takes set 1 alone, and the third finds set 2 already merged.
    if (first.merged != 0) continue;
    first.merged = 1;
    float ratio = first.ratio;
    int n = 0;
    auto append = [&](const ST_MatchPointSet& s) {
      // The count is clamped to the set's array and n is held below the buffer size, so neither
      // the read nor the write can run over. ref and test grow together and must stay paired by
      // index.
      const int count = std::clamp<int32_t>(s.pointNum, 0, SX_MATCH_SET_POINTS);
      for (int p = 0; p < count && n < total; ++p, ++n) {
        ref[n] = {round_s16(s.mappedPts[p].x), round_s16(s.mappedPts[p].y)};
        test[n] = {round_s16(s.samplePts[p].x), round_s16(s.samplePts[p].y)};
      }
    };
    append(first);
    for (int j = i + 1; j < sets; ++j) {
      ST_MatchPointSet& s = mpb->savedSets[j];
      if (s.merged != 0 || s.fingerId != first.fingerId) continue;
      s.merged = 1;
      // The group is judged by the best ratio among its sets, not by an average.
      ratio = std::max(ratio, s.ratio);
      append(s);
    }
    // Too few points to reach the threshold, so the RANSAC is spared. The sets stay marked as
    // merged and are not tried again.
    if (n < thr) continue;
    // Sample points near an earlier kept one (and at the origin) go.
    int kept = 0;
    for (int p = 0; p < n; ++p) {
      bool drop = test[p].x == 0 && test[p].y == 0;
      // Compared with the kept points only, not with dropped ones. For x = 10, 12, 14 on one row,
      // 10 is kept, 12 is dropped (distance 2), and 14 is kept because it lies 4 from 10.
      // Compacting in place works since kept never passes p.
      for (int q = 0; q < kept && !drop; ++q)
        drop = std::abs(test[p].x - test[q].x) <= 2 && std::abs(test[p].y - test[q].y) <= 2;
      if (drop) continue;
      ref[kept] = ref[p];
      test[kept] = test[p];
      ++kept;
    }
    for (int p = 0; p < kept; ++p) indexB.get()[p] = static_cast<uint16_t>(p);
    ST_HMatrix H{};
    const int c = SxRansacNew(ref, test, static_cast<uint16_t>(kept), &H, indexB.get());
    // The reported score and finger follow the best group even if that group then fails the test
    // below.
    if (c > gVerifyScores) {
      gVerifyScores = c;
      gVerifyFingerId = first.fingerId;
    }
    // With adjustMatchEn 0 the merged match needs three more than the threshold: for 10, a count
    // of 12 fails and 13 passes. With 1 the plain threshold is enough, but only with a ratio of at
    // least 0.85 or an earlier run of successes. Any other value refuses.
    const bool ok = gSensorInfor.adjustMatchEn == 0
                        ? c >= thr + 3
                        : gSensorInfor.adjustMatchEn == 1 && c >= thr &&
                              (ratio >= 0.85f || gAutoMatchLevelInfor.continueSucessMatchNum > 0);
    if (ok) {
      *finger = first.fingerId;
      return true;
    }
  }
  return false;
}

}  // namespace

// Deep copy: dst ends up owning its own feature array. dst must be a valid template whose feature
// pointer is null or owned, and must not be src, since its features are freed before src is read.
// An empty source is a success and leaves dst with no features.
int SxCopyZarvoTemplate(ST_ZarvoTemplate* dst, const ST_ZarvoTemplate* src) {
  if (dst == nullptr || src == nullptr) return -1;
  SxFreeTemplateFeatures(dst);
  *dst = *src;
  // The struct assignment has just copied src's pointer. Without this reset both templates would
  // own one array if the allocation below were not reached or failed.
  dst->pTemplateFeature = nullptr;
  const int n = src->nFeatureNum[0] + src->nFeatureNum[1];
  if (src->pTemplateFeature == nullptr || n == 0) {
    dst->nFeatureNum[0] = dst->nFeatureNum[1] = 0;
    return 0;
  }
  dst->pTemplateFeature = static_cast<ST_Feature*>(SxSafeAlloc(n * SX_FEATURE_SIZE));
  if (dst->pTemplateFeature == nullptr) {
    // Counts and pointer are kept in step: a null array goes with counts of zero, so a reader
    // looping over the counts touches nothing.
    dst->nFeatureNum[0] = dst->nFeatureNum[1] = 0;
    return -1;
  }
  std::memcpy(dst->pTemplateFeature, src->pTemplateFeature, static_cast<size_t>(n) * sizeof(ST_Feature));
  return 0;
}

// Returns 0 when a finger is accepted and -1 otherwise. The main search stops at the first
// candidate that passes the threshold and the acceptance checks. If none does, the saved weak
// matches get a second chance in multi_area_match. Results also go to the gVerify globals, which
// are reset before the input check, so a call with bad input leaves them cleared.
int SxVerifyByTemplate(ST_ZarvoTemplate* sample, int16_t* fingerIdx, int16_t* updateFlag, ST_HMatrix* hOut, uint8_t) {
  // 1. Reset.
  gVerifyScores = 0;
  gVerifyFingerId = gVerifyTemplateId = 255;
  gMaxMatchNum = 0;
  gVerifyAltScores = 0;
  gVerifyHmatrix = ST_HMatrix{};
  ST_MatchDebugInfo& rec = gZarvoMachInfo;
  if (enroll_identify_state()) {
    rec = ST_MatchDebugInfo{};
    rec.fingerId = rec.matchIndex = rec.updateIndex = 255;
  }
  // rec is the working record that changes from match to match. The snapshot holds its state at
  // the last reported candidate and is put back on leaving, so later attempts do not show in the
  // final record.
  ST_MatchDebugInfo snapshot = rec;

  // 2. Input, and the state the search keeps its order and results in.
  if (sample == nullptr || fingerIdx == nullptr || updateFlag == nullptr || hOut == nullptr ||
      gZarvoMatchPriority == nullptr || gMatchPointBuf == nullptr || gZarvoTempupdateInfor == nullptr ||
      gTemplateBuffInfor == nullptr) {
    SX_LOGE("SxVerifyByTemplate...input error");
    return -1;
  }
  const bool identify = identify_state();
  const ST_SensorInfor& cfg = gSensorInfor;
  const int width = cfg.width, height = cfg.height;
  // The level is capped before it indexes the table, so an oversized setting picks the last entry.
  const int thr = gVerifyFarLevelTable[std::min<uint8_t>(cfg.algVerifyFarLevel, SX_MAX_FAR_LEVEL)];
  const double area = static_cast<double>(width) * height;
  ST_MatchPriority* pr = gZarvoMatchPriority;
  ST_TempUpdateInfor* upd = gZarvoTempupdateInfor;
  ST_TemplateBuffInfor* buf = gTemplateBuffInfor;

  // 3. Set-up.
  if (gMatchPriorityInitFlag == 0) {
    // Done once, and before build_order reads the rings. The 0xFF fill makes each 32-bit entry -1,
    // which is out of range and so means "no match yet".
    gMatchPriorityInitFlag = 1;
    std::memset(pr->fingerRing, 0xFF, sizeof pr->fingerRing);
    std::memset(pr->subRing, 0xFF, sizeof pr->subRing);
    std::memset(pr->subPos, 0, sizeof pr->subPos);
    pr->fingerPos = 0;
  }
  *fingerIdx = 255;
  *updateFlag = 0;
  buf->refreshFlag = 0;
  buf->addFlag = 0;
  buf->lastFingerId = 255;
  upd->fingerId = 255;
  upd->valid = 0;
  upd->candidateFlag = 0;
  std::memset(upd->updateVerifyTemplate.matchFlg, 0, sizeof upd->updateVerifyTemplate.matchFlg);
  search_order order{};
  build_order(&order);
  SX_LOGD("%s...verify far level = %d", __func__, thr);
  // Saved point sets belong to one sample. Left over from an earlier call, they would be merged
  // with this one's.
  std::memset(static_cast<void*>(gMatchPointBuf), 0, sizeof *gMatchPointBuf);

  // 4. The search, position by position over the fingers in their order.
  uint8_t rejected[SX_MAX_FINGERS] = {};
  // Kept apart from matchFlg because copying the sample into the update candidate replaces that
  // whole struct. The marks are carried over at the end, after the copy.
  uint8_t marked[SX_MAX_FINGERS][MAX_SUBTEMPLATES_PER_FINGER] = {};
  int best = 0, bestFinger = 0, bestSub = 0;
  ST_HMatrix bestH{};
  int32_t closest = 0;
  int matchCnts = 0, reverseMachCnts = 0;
  int result = -1;
  ST_MatchPointBuf* mpb = gMatchPointBuf;
  // Positions are the outer loop, so each valid finger's most promising sub-template is tried
  // before the second one of any finger. With fingers A and B the order is A's first, B's first,
  // A's second, B's second. A finger with fewer sub-templates drops out early.
  for (int p = 0; p < MAX_SUBTEMPLATES_PER_FINGER && result != 0; ++p) {
    for (int k = 0; k < SX_MAX_FINGERS && result != 0; ++k) {
      const int f = order.fingers[k];
      if (!finger_valid(f) || p >= sub_count(f)) continue;
      ST_ZarvoEnrollTemplate* finger = gEnrolledTemplate[f];
      const int j = order.subs[f][p];
      ST_ZarvoTemplate* sub = &finger->subtemplates[j];
      SX_LOGD("%s...verify index = %d,finger_id[%d]->subtemplates[%d],total_subtemp = %d", __func__, p, k, j,
              finger->currentSubtemplatesNum);
      // Cleared so that a match which yields no points cannot have its predecessor's points saved
      // under its own finger.
      mpb->curPointNum = 0;
      gReverseMatchFlag = 0;
      SX_LOGD("%s...matchSubTempIndexByPriority inx = %d", __func__, j);
      const uint8_t recall = cfg.adjustMatchEn == 1 ? gAutoMatchLevelInfor.recallEn : 1;

      const uint64_t t0 = sx_func_time_mark();
      ST_HMatrix H{};
      int s = SxVerifyTwoTemplate(sample, sub, &H, recall);
      const uint64_t t1 = sx_func_time_mark();
      SX_LOG_COST_TIME("SxVerifySubTemplate", t0, t1);
      ++matchCnts;
      SX_LOGD("%s...SxVerifySubTemplate() score = %d, matchCnts = %d", __func__, s, matchCnts);
      if (s > 0) {
        // A weak match keeps its point set for the multi-area match.
        if (s >= 2 && s < thr && mpb->curPointNum > 0 && mpb->savedSetNum < SX_MATCH_SAVED_SETS) {
          // Saved before the reverse match runs the matcher again, with the sample and mapped
          // points still in the forward roles.
          ST_MatchPointSet& set = mpb->savedSets[mpb->savedSetNum];
          set.fingerId = f;
          // The total below adds this capped count, since it sizes the buffers of
          // multi_area_match.
          set.pointNum = std::min(mpb->curPointNum, SX_MATCH_SET_POINTS);
          std::memcpy(set.mappedPts, mpb->curMappedPts, sizeof set.mappedPts);
          std::memcpy(set.samplePts, mpb->curSamplePts, sizeof set.samplePts);
          set.merged = 0;
          set.ratio = mpb->curRatio;
          ++mpb->savedSetNum;
          mpb->savedPointTotal += set.pointNum;
        }
        if (s < thr) {
          // The reverse match works on the same record. If it wins, its values stay with its
          // score; if not, the forward values are put back in the identify states.
          const ST_MatchDebugInfo saved = rec;
          gReverseMatchFlag = 1;
          ST_HMatrix Hr{};
          const int r = SxVerifyTwoTemplate(sub, sample, &Hr, recall);
          ++reverseMachCnts;
          SX_LOGD("%s...reverse mach SxVerifyTwoTemplate() score = %d, reverseMachCnts = %d", __func__, r,
                  reverseMachCnts);
          // A tie keeps the forward match. With a forward score of 5 and a reverse score of 7, the
          // candidate goes on with 7 and the inverted reverse transform.
          if (r > s) {
            s = r;
            H = inverse(Hr);
          } else if (identify) {
            rec = saved;
          }
        }
      }
      // The candidate the cross-check would judge.
      ST_VerifyCandidate cand{};
      cand.rootIndex = static_cast<uint8_t>(sub->rootIndex);
      cand.subIndex = static_cast<uint8_t>(j);
      cand.score = s;
      cand.matchScore = rec.matchScore;
      cand.overlapSize = rec.overlapSize;
      cand.ration = rec.ration;
      cand.hToSub = H;
      cand.hToRoot = H;
      // The root's own match already maps to the root. For another sub-template the match is
      // chained with its stored transform, so that both cases share the root's frame.
      if (j != sub->rootIndex) SxComposeHmatrix(&cand.hToRoot, &H, &sub->Hmatrix);

      // 5. Best so far.
      if (s > best) {
        // The strict comparison keeps the earlier candidate on a tie, which is the one favoured by
        // the search order.
        best = s;
        bestFinger = f;
        bestSub = j;
        bestH = H;
      }
      SX_LOGD("%s...MaxMatchSccores = %d, MatchIndex = %d, MatchIndexSubTemplate = %d", __func__, best, bestFinger,
              bestSub);

      // 6. Report.
      if (best > gVerifyScores) {
        gVerifyScores = best;
        gVerifyFingerId = bestFinger;
        gVerifyTemplateId = bestSub;
        *hOut = gVerifyHmatrix = bestH;
        if (identify) {
          rec.recallScore = best;
          rec.fingerId = bestFinger;
          rec.matchIndex = bestSub;
          record_sample(rec, sample, thr);
          std::memcpy(rec.H_matrix, &bestH, sizeof rec.H_matrix);
          record_order(rec, order, bestFinger);
          rec.subTempNum = static_cast<uint8_t>(gEnrolledTemplate[bestFinger]->currentSubtemplatesNum);
          snapshot = rec;
        }
      } else if (gVerifyScores == 0 && identify) {
        record_sample(rec, sample, thr);
        rec.subTempNum = static_cast<uint8_t>(finger->currentSubtemplatesNum);
        // While nothing has scored, the report follows the attempt with the highest gMaxMatchNum,
        // so a failed call still names the nearest sub-template. Its recallScore stays 0, and the
        // first real score replaces it through the branch above.
        if (gMaxMatchNum > closest) {
          closest = gMaxMatchNum;
          gVerifyFingerId = f;
          gVerifyTemplateId = j;
          *hOut = gVerifyHmatrix = H;
          rec.recallScore = 0;
          rec.fingerId = f;
          rec.matchIndex = j;
          std::memcpy(rec.H_matrix, &H, sizeof rec.H_matrix);
          record_order(rec, order, f);
          snapshot = rec;
        }
      }

      // 7. Not yet enough.
      gVerifyAltScores = rec.matchScore;
      if (best < thr) {
        marked[bestFinger][bestSub] = 1;
        continue;
      }

      // 8. Acceptance. With a threshold of 0 nothing need have scored: the
      // candidate at hand is then the one accepted, not slot 0.
      if (best == 0) {
        bestFinger = f;
        bestSub = j;
        bestH = H;
      }
      const int32_t value = SxVerifyExtraCheck(sample, hOut, height, width);
      SX_LOGD("%s...value = %d, H_matrix[1] = %f, gZarvoMachInfo.matchScore = %d, gZarvoMachInfo.overlapsize = %d, "
              "imgArea = %d, zarvoTemplate->templateArea = %d",
              __func__, value, static_cast<double>(hOut->m[1]), rec.matchScore, rec.overlapSize, width * height,
              sample->templateArea);
      const bool rot = std::fabs(hOut->m[1]) > 0.25f;
      int a = 1;
      // One of four reasons is enough to skip the cross-check: a matchScore of 13 or more, little
      // rotation with a value of 0, the check switched off, or a large overlap. templateArea acts
      // as a percentage here: for 100 x 100 pixels and an area of 80, the overlap must reach 2640,
      // which is 33 percent of 8000.
      if (!(rec.matchScore > 12 || (!rot && value == 0) || cfg.mulTemplateCrossCheckEn == 0 ||
            rec.overlapSize * 100.0 >= 0.33 * area * sample->templateArea)) {
        const ST_MatchDebugInfo saved = rec;
        const uint64_t c0 = sx_func_time_mark();
        a = SxTemplate2TemplateMatch(sample, finger, order.subs[f], height, width, cand, 6);
        const uint64_t c1 = sx_func_time_mark();
        SX_LOG_COST_TIME("SxTemplate2TemplateMatch", c0, c1);
        SX_LOGI("%s...mulCheckRet = %d", __func__, a);
        rec = saved;
        if (a == -1) {
          // The search goes on after a rejection. Resetting best makes the next candidate reach
          // the threshold by its own score instead of inheriting this one's.
          best = 0;
          // Indexed by the position in the search order, not by the finger slot. Later code asks
          // only whether any entry is set.
          rejected[k] = 1;
          *updateFlag = 0;
          marked[bestFinger][bestSub] = 1;
          continue;
        }
      }

      // 9. Accepted.
      *fingerIdx = static_cast<int16_t>(bestFinger);
      const int m = rec.matchScore;
      // A narrow acceptance is compared with the negative buffer at a raised threshold: a
      // matchScore of 6 is checked with 9. A hit withholds the update but does not take back the
      // acceptance. The record is saved around the check, as it is around the cross-check.
      if (identify && m >= 5 && m <= 8 && a == 1 && cfg.negativeTemplateBuffEn == 1) {
        const ST_MatchDebugInfo saved = rec;
        if (SxVerifyNegativeTemplateBuf(sample, m + 3) != 0) {
          *updateFlag = 0;
          best = 0;
        } else {
          *updateFlag = 1;
        }
        rec = saved;
      } else if (!identify || best > 0) {
        *updateFlag = 1;
      }
      // A cross-check result other than 1 or -1 still accepts the finger, but the sample is not
      // offered as an update.
      if (a != 1) *updateFlag = 0;
      result = 0;
    }
  }

  if (result != 0) {
    // 5. No acceptance.
    const bool anyRejected = std::any_of(rejected, rejected + SX_MAX_FINGERS, [](uint8_t r) { return r != 0; });
    // Nothing matched at all and the sample's condition is at least 71, so it is kept under
    // candidateFlag. valid stays 0, which tells it apart from a candidate tied to an accepted
    // finger.
    if (snapshot.matchScore == 0 && identify && sample->templateCond >= 71) {
      copy_sample(&upd->updateVerifyTemplate, sample);
      upd->candidateFlag = 1;
    }
    bool hit = false;
    // Skipped after a cross-check rejection, which leaves hit false. A hit here also blocks the
    // multi-area match below.
    if (!anyRejected) hit = SxVerifyNegativeTemplateBuf(sample, thr) != 0;
    int group = 0;
    if (!hit && cfg.multiAreaMatchEn == 1 && mpb->savedSetNum >= 2 && multi_area_match(thr, &group)) {
      *fingerIdx = static_cast<int16_t>(group);
      *updateFlag = 0;
      // An acceptance by merged weak matches is not used for learning: no update is offered and
      // the rings are left alone.
      upd->valid = 0;
      result = 0;
    }
  } else {
    // 7. Success of the main search: the update candidate and the rings.
    if (identify) {
      copy_sample(&upd->updateVerifyTemplate, sample);
      upd->valid = 1;
      upd->fingerId = static_cast<int16_t>(bestFinger);
      upd->subTemplateIndex = static_cast<int16_t>(bestSub);
      buf->refreshFlag = 1;
      buf->lastFingerId = static_cast<uint8_t>(bestFinger);
      copy_sample(&buf->currentTemplate, sample);
    }
    // The double modulo brings any stored position into range, negative ones too. For a ring of 8,
    // -3 gives -3, then 5, then 5.
    const int fp = ((pr->fingerPos % SX_FINGER_RING) + SX_FINGER_RING) % SX_FINGER_RING;
    const int sp = ((pr->subPos[bestFinger] % SX_SUB_RING) + SX_SUB_RING) % SX_SUB_RING;
    // The newest match overwrites the oldest entry, and the next call's build_order counts it.
    // This runs in every library state, unlike the update candidate above.
    pr->fingerRing[fp] = bestFinger;
    pr->subRing[bestFinger][sp] = bestSub;
    pr->fingerPos = (fp + 1) % SX_FINGER_RING;
    pr->subPos[bestFinger] = (sp + 1) % SX_SUB_RING;
    SX_LOGI("%s...Verify Success! finger_id = %d, MaxMatchSccores = %d, MatchIndex = %d", __func__, *fingerIdx, best,
            bestSub);
  }

  // 8. Leave.
  SX_LOGI("%s...leave, gVerifyScores = %d, gVerifyFingerId = %d, gVerifyTemplateId = %d, ret = %d, machCnts = %d, "
          "reverseMachCnts = %d",
          __func__, gVerifyScores, gVerifyFingerId, gVerifyTemplateId, result, matchCnts, reverseMachCnts);
  if (identify) {
    rec = snapshot;
    gVerifyAltScores = rec.matchScore;
  }
  if (result == 0) {
    // Each marked sub-template of the finger was tried on the way.
    for (int i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i)
      if (marked[bestFinger][i] != 0) SxSet2BitValue(upd->updateVerifyTemplate.matchFlg, static_cast<uint32_t>(i), 1);
    copy_sample(&buf->currentTemplate, sample);
  } else if (identify) {
    // After a cross-check rejection the flag is set to 255 and the buffer's current template is
    // left as it was. After a plain failure the sample is stored there, with the flag still 0.
    if (std::any_of(rejected, rejected + SX_MAX_FINGERS, [](uint8_t r) { return r != 0; }))
      buf->refreshFlag = 255;
    else
      copy_sample(&buf->currentTemplate, sample);
  }
  return result;
}

// Unpacks the data into a temporary template, then copies it into the shared update record with
// its finger and sub-template index. Returns 0 on success, -2 if the data cannot be unpacked, and
// -1 if the temporary, the record or the feature copy is not to be had. Data that fails to unpack
// leaves the record untouched.
int SxLoadCurrentUpdateTemplate(int16_t fingerId, int16_t subIndex, uint16_t size, const uint8_t* data) {
  int ret = 0;
  ST_ZarvoTemplate* tpl = SxCreateZarvoTemplate();
  if (tpl == nullptr) {
    ret = -1;
    SX_LOGE_CHECK("fail to creat tpl! zarvoTemplate = NULL, ret = %d", ret);
    return ret;
  }
  if (SxDataToZarvoTemplate(data, size, tpl) != 0) {
    ret = -2;
    SX_LOGE_CHECK("fail to get sample template! SxDataToZarvoTemplate() != %d, ret = %d", 0, ret);
  } else if (gZarvoTempupdateInfor == nullptr) {
    ret = -1;
  } else {
    ST_TempUpdateInfor* upd = gZarvoTempupdateInfor;
    upd->valid = 1;
    upd->fingerId = fingerId;
    upd->subTemplateIndex = subIndex;
    if (SxCopyZarvoTemplate(&upd->updateVerifyTemplate, tpl) != 0) {
      ret = -1;
      SX_LOGE_CHECK("gZarvoTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL");
    }
  }
  // Reached on success and failure alike once the temporary exists. The record has its own feature
  // array by then, so releasing this one does not affect it.
  SxReleaseZarvoTemplate(tpl);
  SX_LOGI("%s...ret = %d", __func__, ret);
  return ret;
}

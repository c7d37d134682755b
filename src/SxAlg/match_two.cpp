// Two-template matching: binary-descriptor pairs, one RANSAC per
// orientation-difference bin, the binary-image agreement with the
// foreign-body test, the score adjustment, the recall stage and the rule
// classifier; and the small matching helpers beside it.
#define SX_LOG_FILE "../src/SxAlg"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/match_internal.h"
#include "SxAlg/rule_tables.h"
#include "SxCore.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "SxMatchCheck.h"
#include "image_filters.h"

// Scores how well a sample template fits another one. Descriptor pairs are cleaned of repeats,
// grouped by orientation difference and handed to RANSAC; the largest consensus becomes the raw
// score, which the binary images then confirm, lower or cancel before recall and the classifier
// have their say. Intermediate measures go into the shared record gZarvoMachInfo, and later stages
// read some of them back, so the order of the stages matters. The guided matcher reuses the same
// pairing and RANSAC helpers with a prior transform, and the negative-buffer scan takes its
// decision from the record's matchScore.
ST_HMatrix gRansacHmatrix = {};
uint8_t gReverseMatchFlag = 0;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Pixels a template's mask and binary image can describe (96 x 96).
constexpr int kTplPixels = SX_TPL_BIN_WORDS * 64;

// Margins over the runner-up by best similarity / 32, per algorithm mode.
constexpr uint8_t kMarginMode0[9] = {64, 64, 64, 12, 8, 6, 3, 2, 1};
// Similarity runs from 0 to 256, so best / 32 runs from 0 to 8 and each table needs nine entries.
// The better the best match, the smaller the lead it needs.
constexpr uint8_t kMarginMode1[9] = {64, 64, 64, 12, 8, 6, 2, 2, 1};
constexpr uint8_t kMarginMode234[9] = {64, 64, 64, 2, 2, 2, 2, 1, 1};

// Agreement ratios each overlap level needs.
constexpr float kOverlapT1[8] = {0.85f, 0.82f, 0.81f, 0.76f, 0.75f, 0.74f, 0.73f, 0.72f};
// Each entry lies below its kOverlapT1 neighbour of the same level, so a ratio that misses this
// bound has missed the first one too and is punished twice.
constexpr float kOverlapT2[8] = {0.78f, 0.75f, 0.74f, 0.70f, 0.67f, 0.66f, 0.65f, 0.65f};

// ---- rule classifier ----
constexpr int kClassifierSlots = 35;
constexpr int32_t kClassifierFlag = -11;

// These states fill the whole diagnosis record; state 1, added by enroll_identify_state, fills
// only part of it.
bool identify_state() { return g_libState == 2 || g_libState == 4 || g_libState == 5; }
bool enroll_identify_state() { return g_libState == 1 || identify_state(); }

// Mode 1 and any mode above 4 share the last table.
const uint8_t* margin_table(uint8_t mode) {
  if (mode == 0) return kMarginMode0;
  if (mode >= 2 && mode <= 4) return kMarginMode234;
  return kMarginMode1;
}

int similarity(const ST_Feature& a, const ST_Feature& b) { return SxBinDescriptorSimilarity(a.descr, b.descr); }

// The feature sets a template's counts describe (two at most).
int feature_sets(const ST_ZarvoTemplate& t) { return std::min<int>(t.featureType, 2); }

int feature_total(const ST_ZarvoTemplate& t) {
  int n = 0;
  for (int s = 0; s < feature_sets(t); ++s) n += t.nFeatureNum[s];
  return n;
}

// Both sets lie in one feature array, set 1 directly behind set 0.
int set_offset(const ST_ZarvoTemplate& t, int set) { return set == 0 ? 0 : t.nFeatureNum[0]; }

// The acceptance of a descriptor pair by its best and runner-up similarity.
bool accept_pair(int best, int second, int minBest, const uint8_t* margin, bool mode4) {
  // The lower bound is tested first, which also keeps the table index from going negative. In mode
  // 0 a best of 200 uses entry 6, a margin of 3, so the runner-up must be below 197.
  if (best >= minBest && best - margin[best / 32] > second) return true;
  // Mode 4 has a second way in: 195 against 193 fails the margin of 2 above but passes here, since
  // 193 < 194. Above 220 the runner-up no longer counts, even when it ties.
  return mode4 && best >= 190 && (best > 220 || second < best - 1);
}

// |a - b| folded into 0..pi.
float angle_gap(float a, float b) {
  // Expects two angles within one turn of each other: 0.1 and 6.2 differ by 6.1, which folds to
  // about 0.18.
  float d = std::fabs(a - b);
  if (d > kPi) d = kTwoPi - d;
  return d;
}

// Tens of degrees of an orientation gap, 0..18; a gap no round can use
// (not a number, far out of range) gets a bin no round reads.
uint16_t angle_bin(float gap) {
  // The factor is 18 / pi, so a gap of 0.5 radians gives 2.86 and bin 2. The negated range test
  // also catches a value that is not a number, which would fail both comparisons, before the cast.
  const float v = gap * 5.729578f;
  if (!(v > -1.0f && v < 19.0f)) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<int>(v));
}

// Applies rotation and shift only; the third matrix row is not read.
void map_point(const ST_HMatrix& h, float x, float y, float* ox, float* oy) {
  *ox = h.m[0] * x + h.m[1] * y + h.m[2];
  *oy = h.m[3] * x + h.m[4] * y + h.m[5];
}

// Grid pixels of a width x height image that h keeps on the image.
uint32_t mapped_inside(const ST_HMatrix& h, int width, int height) {
  uint32_t count = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      float x = 0, y = 0;
      map_point(h, static_cast<float>(c), static_cast<float>(r), &x, &y);
      if (x >= 0.0f && x < static_cast<float>(width) && y >= 0.0f && y < static_cast<float>(height)) ++count;
    }
  return count;
}

using ransac_fn = uint16_t (*)(const ST_MatchPoint*, const ST_MatchPoint*, uint16_t, ST_HMatrix*, uint16_t*);

// The small-sensor setting takes precedence over the algorithm mode.
ransac_fn ransac_for_mode() {
  if (gSensorInfor.smallSensor != 0) return SxRansacEdage_32f;
  if (gSensorInfor.algoMode >= 2 && gSensorInfor.algoMode <= 4) return SxRansacEdage_32f_SX4164;
  return SxRansacAngle_32f;
}

// Best and runner-up similarity of sample feature s over the template
// features of one set that pass the candidate test; bestIdx = the first
// feature reaching the best (-1 when none is a candidate). A set with one
// candidate has no runner-up (-1).
template <class Candidate>
void best_two(const ST_Feature& s, const ST_Feature* set, int n, Candidate candidate, int* best, int* bestIdx,
              int* second) {
  *best = -1;
  *bestIdx = -1;
  *second = -1;
  for (int i = 0; i < n; ++i) {
    if (!candidate(set[i])) continue;
    const int v = similarity(s, set[i]);
    // The strict comparison keeps the first feature on a tie and sends the equal value to the
    // runner-up: 210 followed by 210 leaves both at 210, and no margin is then met.
    if (v > *best) {
      *second = *best;
      *best = v;
      *bestIdx = i;
    } else if (v > *second) {
      *second = v;
    }
  }
}

ST_MatchPoint match_point(const ST_Feature& f) { return ST_MatchPoint{f.x, f.y, f.ori, 0}; }

// Marks the later repeats of a pair (the same four coordinates) by moving
// their sample point to (-1, -1).
void mark_repeats_pairwise(ST_MatchPoint* tpl, ST_MatchPoint* smp, int n) {
  // A pair that is already marked is skipped on both sides, so marks do not count as repeats of
  // one another.
  for (int i = 0; i < n; ++i) {
    if (smp[i].x < 0 && smp[i].y < 0) continue;
    for (int j = i + 1; j < n; ++j) {
      if (smp[j].x < 0 && smp[j].y < 0) continue;
      if (smp[j].x == smp[i].x && smp[j].y == smp[i].y && tpl[j].x == tpl[i].x && tpl[j].y == tpl[i].y) {
        smp[j].x = -1;
        smp[j].y = -1;
      }
    }
  }
}

// The same in one pass: equal coordinates form classes (a coordinate that
// is not a number equals none), the first pair of a class is never marked
// and marks every later one, so each pair is looked up among the earlier
// classes in a table keyed by its coordinates (-0 taken as 0, which it
// equals). Pairs already at (-1, -1) or below take no part, as above.
void mark_repeats(ST_MatchPoint* tpl, ST_MatchPoint* smp, int n) {
  constexpr int kSlots = 1024;
  if (n > kSlots / 2) {
    mark_repeats_pairwise(tpl, smp, n);
    return;
  }
  // A table at least twice the pairs (a power of two): only that much is
  // cleared.
  uint32_t slots = 16;
  while (slots < 2u * static_cast<uint32_t>(n)) slots *= 2;
  // Entries beyond slots stay uninitialised; the mask slots - 1 keeps the probes away from them.
  // Twenty pairs, for example, use 64 entries.
  std::array<int16_t, kSlots> slot;
  std::fill_n(slot.begin(), slots, static_cast<int16_t>(-1));
  const auto bits = [](float v) {
    uint32_t u = 0;
    // Both zeros must hash alike because the comparison below treats them as equal; otherwise such
    // a repeat could start at another slot and be missed.
    const float z = v == 0.0f ? 0.0f : v;
    std::memcpy(&u, &z, sizeof u);
    return u;
  };
  for (int j = 0; j < n; ++j) {
    if (smp[j].x < 0 && smp[j].y < 0) continue;
    const float c[4] = {smp[j].x, smp[j].y, tpl[j].x, tpl[j].y};
    if (std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[2]) || std::isnan(c[3])) continue;
    uint32_t h = 2166136261u;
    for (float v : c) h = (h ^ bits(v)) * 16777619u;
    // The hash only chooses where to start. A collision moves on to the next slot, wrapping at the
    // end, and the table is at most half full, so the search ends at a free slot or at the equal
    // pair.
    for (uint32_t k = (h ^ (h >> 15)) & (slots - 1);; k = (k + 1) & (slots - 1)) {
      const int i = slot[k];
      if (i < 0) {
        slot[k] = static_cast<int16_t>(j);
        break;
      }
      // Pair i still has its original coordinates: only pairs that were not marked enter the
      // table, and an entered pair is not marked later.
      if (smp[i].x == c[0] && smp[i].y == c[1] && tpl[i].x == c[2] && tpl[i].y == c[3]) {
        smp[j].x = -1;
        smp[j].y = -1;
        break;
      }
    }
  }
}

// Keeps, in order, the pairs keep() accepts and gives each its angle bin;
// the new count.
template <class Keep>
int keep_and_bin(ST_MatchPoint* tpl, ST_MatchPoint* smp, int n, Keep keep) {
  // Compacts in place: k never passes i, so no pair is overwritten before it has been read. Both
  // arrays move together, because entry i of one belongs to entry i of the other.
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (!keep(smp[i])) continue;
    tpl[k] = tpl[i];
    smp[k] = smp[i];
    const uint16_t bin = angle_bin(angle_gap(smp[k].ori, tpl[k].ori));
    tpl[k].angleBin = bin;
    smp[k].angleBin = bin;
    ++k;
  }
  return k;
}

// One RANSAC per pair of adjacent bins (1 and 0, ..., 17 and 16) with at
// least 4 pairs; better(r, tempPos, samplePos) for each consensus above the
// best so far (the earliest bin wins a tie). The best consensus.
template <class Better>
uint16_t ransac_rounds(const ST_MatchPoint* tpl, const ST_MatchPoint* smp, int n, ST_MatchPoint* tempPos,
                       ST_MatchPoint* samplePos, uint16_t* matchIndex, ST_HMatrix* scratch, Better better) {
  const ransac_fn ransac = ransac_for_mode();
  // The pairs of each bin chained in order, so that a round merges its two
  // chains instead of scanning every pair (beyond kChained pairs: the scan).
  constexpr int kChained = 512, kBins = 18;
  const bool chained = n <= kChained;
  std::array<int16_t, kBins> head;
  std::array<int16_t, kChained> next;
  if (chained) {
    // tail is left unset on purpose: tail[b] is read only after head[b] has been set, and that
    // same step stores it.
    std::array<int16_t, kBins> tail;
    head.fill(-1);
    for (int i = 0; i < n; ++i) {
      next[i] = -1;
      const uint16_t b = smp[i].angleBin;
      if (b >= kBins) continue;  // no round reads it
      (head[b] < 0 ? head[b] : next[tail[b]]) = static_cast<int16_t>(i);
      tail[b] = static_cast<int16_t>(i);
    }
  }
  uint16_t best = 0;
  // Adjacent bins are joined so that a cluster lying across a bin edge stays together: gaps of 29
  // and 31 degrees fall into bins 2 and 3 and meet in round 3. Bins 1 to 16 therefore take part in
  // two rounds.
  for (uint16_t bin = 1; bin <= 17; ++bin) {
    int count = 0;
    const auto take = [&](int i) {
      tempPos[count] = tpl[i];
      samplePos[count] = smp[i];
      ++count;
    };
    if (chained) {
      // Taking the smaller index first restores the original pair order, so RANSAC gets the same
      // input as from the plain scan below.
      for (int a = head[bin - 1], b = head[bin]; a >= 0 || b >= 0;) {
        if (b < 0 || (a >= 0 && a < b)) {
          take(a);
          a = next[a];
        } else {
          take(b);
          b = next[b];
        }
      }
    } else {
      for (int i = 0; i < n; ++i)
        if (smp[i].angleBin == bin || smp[i].angleBin == bin - 1) take(i);
    }
    if (count < 4) continue;
    // Each round overwrites tempPos, samplePos, matchIndex and scratch. Whatever the best round
    // should leave behind must be copied inside better(), since after the loop these hold the last
    // round's data.
    const uint16_t r = ransac(tempPos, samplePos, static_cast<uint16_t>(count), scratch, matchIndex);
    if (r > best) {
      better(r);
      best = r;
    }
  }
  return best;
}

// The level 0..7 of an overlap count v within an image of area pixels.
int overlap_level(uint32_t v, uint32_t area) {
  // The level is the first bound that v does not exceed. For 4096 pixels the first two bounds are
  // 1638 and 2048, so an overlap of 2000 is level 1; above 90 percent it is level 6, and 7 needs a
  // count larger than the image.
  static constexpr double kBounds[6] = {0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  for (int i = 0; i < 6; ++i)
    if (v <= static_cast<uint32_t>(area * kBounds[i])) return i;
  return v <= static_cast<uint16_t>(area) ? 6 : 7;
}

// Takes off one point but never turns a positive score into 0; cancelling a score is done
// explicitly by the callers.
uint32_t dec(uint32_t v) { return v > 1 ? v - 1 : v; }

float times_06(float o) { return static_cast<float>(o * 0.6); }

// Pixels i of a binary image's words as 0/1 bytes.
void unpack_words(const uint64_t* words, int pixels, uint8_t* out) {
  // Pixels run on without padding at row ends: pixel 70 is bit 6 of word 1.
  for (int i = 0; i < pixels; ++i) out[i] = static_cast<uint8_t>((words[i >> 6] >> (i & 63)) & 1u);
}

// The inputs and scratch of one binary-image agreement.
struct bin_check {
  // Bundled because the agreement may be computed twice for one transform, the second time with
  // another ignoreValid. run() needs room for six counts in overlap: entry 0 is the whole overlap,
  // entries 1 to 4 are compared as its parts, and entry 5 sets the overlap level outside mode 3.
  const ST_ZarvoTemplate* sample;
  const ST_ZarvoTemplate* tpl;
  const ST_HMatrix* h;
  uint16_t height, width;
  int border;
  // The agreement count into overlap (a failed count agrees nowhere).
  int run(uint16_t* overlap, int ignoreValid) const {
    const uint16_t words = static_cast<uint16_t>(sample->binWordNum);
    auto fn = gSensorInfor.smallSensor != 0 ? SxGetUniformRegSizeAllInRect : SxGetUniformRegSizeAll;
    const int16_t u = fn(tpl->binImage, sample->binImage, tpl->templatePixValid, sample->templatePixValid, h->m, &words,
                         &height, &width, overlap, border, ignoreValid);
    return u < 0 ? 0 : u;
  }
};

}  // namespace

// The share of the sensor image, in percent, that the transform keeps on the image: on a 64 x 64
// sensor a pure shift of 32 columns gives 50. An empty sensor size gives 0 instead of a division
// by zero.
int SxCalImageOverlap(const ST_HMatrix* hMatrix) {
  if (hMatrix == nullptr) return 0;
  const int w = gSensorInfor.width, h = gSensorInfor.height;
  const int64_t area = static_cast<int64_t>(w) * h;
  const int ret = area <= 0 ? 0 : static_cast<int>(mapped_inside(*hMatrix, w, h) * 100 / area);
  SX_LOGV("%s..matchArea = %d", __func__, ret);
  return ret;
}

uint8_t SxCalImageRecurPoints(const uint64_t* tplBin, const uint64_t* sampleBin, const void*, const void*,
                              const ST_ZarvoTemplate* sample, const ST_ZarvoTemplate* tpl, const ST_HMatrix* hMatrix,
                              uint8_t* percent, uint16_t height, uint16_t width) {
  if (percent != nullptr) *percent = 0;
  if (tplBin == nullptr || sampleBin == nullptr || hMatrix == nullptr) {
    SX_LOGE_CHECK("input error");
    return 0;
  }
  if (sample == nullptr || tpl == nullptr) return 0;
  const uint8_t ns = sample->pTemplateFeature == nullptr
                         ? 0
                         : static_cast<uint8_t>(sample->nFeatureNum[0] + sample->nFeatureNum[1]);
  const uint8_t nt =
      tpl->pTemplateFeature == nullptr ? 0 : static_cast<uint8_t>(tpl->nFeatureNum[0] + tpl->nFeatureNum[1]);
  if (nt == 0) return 0;
  uint32_t inside = 0, recurring = 0;
  for (int i = 0; i < ns; ++i) {
    const ST_Feature& s = sample->pTemplateFeature[i];
    float x = 0, y = 0;
    map_point(*hMatrix, s.x, s.y, &x, &y);
    // The negated test also drops coordinates that are not numbers. The upper edge is the last
    // pixel itself, slightly tighter than in mapped_inside.
    if (!(x >= 0.0f && x <= static_cast<float>(width - 1) && y >= 0.0f && y <= static_cast<float>(height - 1)))
      continue;
    ++inside;
    for (int j = 0; j < nt; ++j) {
      const ST_Feature& f = tpl->pTemplateFeature[j];
      if (std::fabs(f.x - x) < 1.0f && std::fabs(f.y - y) < 1.0f) {
        ++recurring;
        break;
      }
    }
  }
  // The added 1 avoids a division by zero and keeps the result below 100: 9 recurring out of 9
  // inside give 90.
  if (percent != nullptr) *percent = static_cast<uint8_t>(recurring * 100 / (inside + 1));
  return static_cast<uint8_t>(recurring);
}

// Returns the score and leaves its measures in gZarvoMachInfo. An exit during set-up returns 0
// without touching the record, so a caller that reads matchScore afterwards clears it first, as
// SxVerifyNegativeTemplateBuf does. hMatrix maps the sample onto the template and is written only
// when a RANSAC round finds a consensus.
uint16_t SxVerifyTwoTemplate(ST_ZarvoTemplate* sample, ST_ZarvoTemplate* tpl, ST_HMatrix* hMatrix, uint8_t recallEn,
                             int) {
  // 1. Set-up.
  const uint64_t t0 = sx_func_time_mark();
  const ST_SensorInfor& cfg = gSensorInfor;
  const uint8_t* margin = margin_table(cfg.algoMode);
  const int width = cfg.width, height = cfg.height;
  int minNeeded = width == 56 && height == 56 ? 5 : 6;
  const int binMode = cfg.binImageEnhance == 1 ? 2 : 0;
  if (sample == nullptr || tpl == nullptr || hMatrix == nullptr || sample->pTemplateFeature == nullptr ||
      tpl->pTemplateFeature == nullptr)
    return 0;
  // The masks and binary images describe at most 96 x 96 pixels.
  if (width < 1 || height < 1 || width * height > kTplPixels) return 0;
  const int area = width * height;
  const bool identify = identify_state();
  const bool enrollIdentify = enroll_identify_state();
  ST_MatchDebugInfo& rec = gZarvoMachInfo;

  // Every work array is written before it is read (the images by their
  // unpacking, the point arrays entry by entry up to their counts), so none
  // is cleared first.
  constexpr SxFill kUnfilled = SxFill::none;
  SxWorkBlock<uint8_t> tplBinImg(area, kUnfilled), sampleBinImg(area, kUnfilled), tplMaskImg(area, kUnfilled),
      sampleMaskImg(area, kUnfilled);
  if (!tplBinImg || !sampleBinImg || !tplMaskImg || !sampleMaskImg) return 0;
  // Each sample feature yields at most one pair, so the sample's total bounds all the point
  // arrays; the extra entry keeps the blocks non-empty when there are no features.
  const int n = feature_total(*sample);
  SxWorkBlock<ST_MatchPoint> tempPointPosB(n + 1, kUnfilled);
  if (!tempPointPosB) {
    SX_LOGE_CHECK("tempPointPos == NULL");
    return 0;
  }
  SxWorkBlock<ST_MatchPoint> samplePointPosB(n + 1, kUnfilled);
  if (!samplePointPosB) {
    SX_LOGE_CHECK("samplePointPos == NULL");
    return 0;
  }
  SxWorkBlock<ST_MatchPoint> tempPosB(n + 1, kUnfilled);
  if (!tempPosB) {
    SX_LOGE_CHECK("tempPos == NULL");
    return 0;
  }
  SxWorkBlock<ST_MatchPoint> samplePosB(n + 1, kUnfilled);
  SxWorkBlock<uint16_t> matchIndexB(n + 1, kUnfilled);
  if (!samplePosB || !matchIndexB) {
    SX_LOGE_CHECK("matchIndex == NULL");
    return 0;
  }
  SxWorkBlock<const ST_Feature*> nbrs(2);
  if (!nbrs) {
    SX_LOGE_CHECK("nbrs == NULL");
    return 0;
  }
  ST_MatchPoint* tempPointPos = tempPointPosB.get();
  ST_MatchPoint* samplePointPos = samplePointPosB.get();
  ST_MatchPoint* tempPos = tempPosB.get();
  ST_MatchPoint* samplePos = samplePosB.get();
  uint16_t* matchIndex = matchIndexB.get();

  // 2. Descriptor pairs, maxima with maxima and minima with minima.
  int pairs = 0;
  const bool mode4 = cfg.algoMode == 4;
  const int sets = std::min(feature_sets(*sample), feature_sets(*tpl));
  for (int t = 0; t < sets; ++t) {
    const ST_Feature* sf = sample->pTemplateFeature + set_offset(*sample, t);
    const ST_Feature* tf = tpl->pTemplateFeature + set_offset(*tpl, t);
    const int nt = tpl->nFeatureNum[t];
    for (int i = 0; i < sample->nFeatureNum[t]; ++i) {
      int best = 0, bestIdx = 0, second = 0;
      SxDescriptorBestTwo(sf[i].descr, tf, nt, &best, &bestIdx, &second);
      if (bestIdx < 0) continue;
      nbrs.get()[0] = tf + bestIdx;
      nbrs.get()[1] = tf;
      // In mode 0 a best of 165 uses entry 5, a margin of 6, so the runner-up may reach 158 but
      // not 159.
      if (!accept_pair(best, second, 160, margin, mode4)) continue;
      samplePointPos[pairs] = match_point(sf[i]);
      tempPointPos[pairs] = match_point(*nbrs.get()[0]);
      ++pairs;
    }
  }
  const uint64_t t1 = sx_func_time_mark();
  SX_LOG_COST_TIME("CalBoolDescriDist", t0, t1);

  // 3. and 4. Repeats dropped, points on the first row or column too; bins.
  mark_repeats(tempPointPos, samplePointPos, pairs);
  // Repeats were moved to (-1, -1), so this test removes them together with the edge points.
  const int pointNum =
      keep_and_bin(tempPointPos, samplePointPos, pairs, [](const ST_MatchPoint& s) { return s.x > 0 && s.y > 0; });
  if (identify) rec.pointNum = pointNum;
  SX_LOGD("%s...before ransac....pointNum = %d", __func__, pointNum);

  // 5. RANSAC per bin.
  ST_MatchPointBuf* mpb = gMatchPointBuf;
  const uint16_t m = ransac_rounds(tempPointPos, samplePointPos, pointNum, tempPos, samplePos, matchIndex,
                                   &gRansacHmatrix, [&](uint16_t r) {
                                     *hMatrix = gRansacHmatrix;
                                     SX_LOGD("%s...in ransac....maxMatchNum = %d", "SxVerifyTwoTemplate", r);
                                     gMaxMatchNum = r;
                                     if (r < 1 || r > 14 || mpb == nullptr) return;
                                     // hMatrix received its copy of the result first, because this
                                     // step reuses gRansacHmatrix for the opposite direction,
                                     // which carries template points onto the sample. Reversing
                                     // the two would hand the caller the wrong transform.
                                     SxInvertHmatrix(&gRansacHmatrix, hMatrix);
                                     for (int i = 0; i < r; ++i) {
                                       // matchIndex refers to the current round's point lists, so
                                       // the points are copied here, before the next round refills
                                       // them.
                                       const int j = matchIndex[i];
                                       mpb->curSamplePts[i] = {samplePos[j].x, samplePos[j].y};
                                       map_point(gRansacHmatrix, tempPos[j].x, tempPos[j].y, &mpb->curMappedPts[i].x,
                                                 &mpb->curMappedPts[i].y);
                                     }
                                   });
  SX_LOGD("%s...after ransac, m = %d", __func__, m);
  // The points stored during the rounds do not count until the image check supports them: the
  // number is set again only for a consensus of at most 14 with a ratio above 0.7.
  if (mpb != nullptr) mpb->curPointNum = 0;
  uint32_t Y = m;

  // 6. First binary-image check.
  const bin_check check{sample, tpl, hMatrix, static_cast<uint16_t>(height), static_cast<uint16_t>(width), binMode};
  uint16_t overlap[6] = {};
  int uniform = 0;
  float ratio = 0.0f;
  if (m > 0) {
    uniform = check.run(overlap, 0);
    // Only for its verbose record: unlogged, it changes nothing.
    if (sx_log_admits(SX_LOG_VERBOSE)) SxCalImageOverlap(hMatrix);
    // The added 1 guards against an empty overlap: 900 agreeing pixels of 999 give 0.9.
    ratio = static_cast<float>(uniform) / static_cast<float>(overlap[0] + 1);
    if (m <= 14 && ratio > 0.7 && mpb != nullptr) {
      mpb->curPointNum = m;
      mpb->curRatio = ratio;
    }
  }
  const uint16_t partMax = std::max({overlap[1], overlap[2], overlap[3], overlap[4]});
  const uint16_t partMin = std::min({overlap[1], overlap[2], overlap[3], overlap[4]});

  // 7. Its diagnosis.
  if (enrollIdentify) {
    // These stores must precede stages 11, 14 and 15, which read the scores and overlap back from
    // the record.
    rec.ransacScore = m;
    rec.matchScore = m;
    rec.binScore = 0;
    rec.uniformSize = uniform;
    rec.overlapSize = overlap[0];
    rec.ration = ratio;
    rec.uniformSizeMaxValue = 0;
    rec.uniformSizeMinValue = 0;
    rec.minMaxRatio = 0.0f;
    if (identify) {
      rec.uniformSizeMaxValue = partMax;
      rec.uniformSizeMinValue = partMin;
      // An evenly spread overlap gives about 1: a largest part of 250 with an overlap of 999 is
      // 1000 / 1000. Larger values mean that one part dominates.
      rec.minMaxRatio = static_cast<float>(4 * partMax) / static_cast<float>(overlap[0] + 1);
    }
    rec.overlapPercent = static_cast<uint8_t>(static_cast<uint32_t>(overlap[0]) * 100u / (static_cast<uint32_t>(area) + 1u));
    rec.binRatioPercent = static_cast<uint8_t>(static_cast<int>(ratio * 100));
  }
  const uint64_t t2 = sx_func_time_mark();
  SX_LOG_COST_TIME("SxRansacNew", t1, t2);

  // 8. Gate and foreign body.
  const uint8_t level = std::min<uint8_t>(cfg.algVerifyFarLevel, SX_MAX_FAR_LEVEL);
  // The level is clamped above because it indexes this table. hiThr is at least 15, and minNeeded
  // is lowered to thr when that is smaller, so a consensus that meets the threshold still enters
  // the checks below.
  const int thr = gVerifyFarLevelTable[level];
  const int hiThr = std::max(thr, 15);
  minNeeded = std::min(minNeeded, thr);
  int fb = 0;
  // Singles out a sample that lies almost exactly on the template: little shift, and over 90
  // percent of the pixels still on the image. The cheap tests come first and spare the loop over
  // the pixels.
  if (cfg.foreignBodyAttackSwitch != 0 && m >= minNeeded && hMatrix->angle < 0.08 && std::fabs(hMatrix->m[2]) < 8 &&
      std::fabs(hMatrix->m[5]) < 8) {
    const uint32_t inside = mapped_inside(*hMatrix, width, height);
    fb = static_cast<float>(inside) / static_cast<float>(area) > 0.9 ? 1 : 0;
  }
  int recall = 0;
  float o = 0.0f;
  // With recall allowed, a consensus of hiThr or more keeps its raw score; without recall, each
  // consensus from minNeeded up is checked. Below minNeeded the stage is skipped and Y stays m.
  if (fb == 1 || (m >= minNeeded && (m < hiThr || recallEn == 0))) {
    // 9. Second binary-image check.
    if ((m == 0 || fb == 1) && sample->binWordNum == tpl->binWordNum) uniform = check.run(overlap, fb);
    if (fb == 1) {
      // In the foreign-body case at least 85 percent of the overlap must agree: 2400 of 3000
      // pixels is 80 percent and cancels the score. No other adjustment or recall follows in this
      // case.
      if (overlap[0] * 0.85 > uniform) {
        Y = 0;
        SX_LOGD("%s...after foreignBody, m = %d", __func__, 0);
      }
    } else {
      // 10. Score adjustment.
      const float s = cfg.binImageEnhance == 1 ? 0.9875f : 1.0f;
      const uint16_t mx = std::max({overlap[1], overlap[2], overlap[3], overlap[4]});
      const uint16_t mn = std::min({overlap[1], overlap[2], overlap[3], overlap[4]});
      // With an overlap of 2000 the limit is about 170, so a difference of 45 between the largest
      // and smallest part (180) counts as uneven and one of 40 (160) does not.
      const bool unevenParts = 4u * static_cast<uint32_t>(mx - mn) > static_cast<uint32_t>(overlap[0] * 0.085);
      // True when even the largest part holds less than a fifth of the overlap, for example under
      // 400 of 2000.
      const bool thinParts = overlap[0] * 0.8 > 4 * mx;
      int allow = 0;
      float Z = 0.0f;
      if (cfg.algoMode == 3) {
        const int lv = overlap_level(overlap[0], static_cast<uint32_t>(area));
        // No overlap is no agreement.
        Z = overlap[0] == 0 ? 0.0f : static_cast<float>(uniform) / static_cast<float>(overlap[0]);
        // o weighs what recall may add in mode 3: an overlap of 75 percent gives 0.5, and one of
        // 25 percent or less gives 0. Each failed check below multiplies it by 0.6.
        o = static_cast<float>(overlap[0]) / static_cast<float>(area) - 0.25f;
        if (o < 0.000001) o = 0.0f;
        // The penalties add up. With s 1, recall allowed, even parts and level 3, a Y of 10 at Z
        // 0.65 becomes 7 (10 x 1.11 x 0.65 = 7.2), then 6 for missing 0.76 and 5 for missing 0.70.
        // Without recall the last step would give 0.
        if (s * Z < 0.82) Y = static_cast<uint32_t>(s * (Y * 1.11 * Z));
        if (Z < kOverlapT1[lv]) {
          Y = dec(Y);
          allow = 0;
          o = times_06(o);
        } else {
          allow = recallEn;
        }
        if (unevenParts) {
          Y = dec(Y);
          allow = 0;
          o = times_06(o);
        }
        if (thinParts) {
          allow = 0;
          o = times_06(o);
        }
        if (Z < kOverlapT2[lv]) {
          Y = recallEn != 0 ? dec(Y) : 0;
          o = times_06(o);
        }
        if (s * Z < 0.6) {
          o = times_06(o);
          if (recallEn != 0) {
            Y = dec(Y);
          } else {
            Y = 0;
            allow = 0;
          }
        }
        // Mode 3 asks for at least 8 points before recall may run; the other modes ask for 5.
        recall = Y <= 7 ? 0 : allow;
      } else {
        // Outside mode 3 the level comes from overlap[5], while the ratio still uses overlap[0].
        const int lv = overlap_level(overlap[5], static_cast<uint32_t>(area));
        Z = static_cast<float>(uniform) / static_cast<float>(overlap[0] + 1);
        if (s * Z < 0.82) {
          Y = static_cast<uint32_t>(s * (Y * 1.11 * Z));
          // Uneven or thin parts only block recall here, and only together with a ratio under
          // 0.82; unlike in mode 3 they cost no points.
          allow = Z < kOverlapT1[lv] || unevenParts || thinParts ? 0 : recallEn;
        } else {
          allow = Z < kOverlapT1[lv] ? 0 : recallEn;
        }
        if (Z < kOverlapT2[lv]) Y = recallEn != 0 ? dec(Y) : 0;
        // The lowest ratio band takes one more point: Y 10 at Z 0.55 on level 3 goes to 6, then 5
        // for missing 0.70, then 4, which is too low for recall. Without recall the score is
        // cancelled.
        if (s * Z < 0.6) {
          if (recallEn == 0) {
            Y = 0;
            recall = 0;
          } else if (Y < 2) {
            recall = 0;
          } else {
            Y = Y - 1;
            recall = Y <= 4 ? 0 : allow;
          }
        } else {
          recall = Y <= 4 ? 0 : allow;
        }
      }
      if (identify) {
        rec.uniformSize = uniform;
        rec.overlapSize = overlap[0];
        rec.ration = Z;
        rec.binScore = static_cast<int32_t>(Y);
      }
      rec.matchScore = static_cast<int32_t>(Y);
      SX_LOGD("%s...after BinCheck, m = %d, uniformSize = %d, overLapSize[0] = %d", __func__, static_cast<int>(Y),
              uniform, overlap[0]);
    }
  }

  // 11. End of the binary-image stage.
  if (rec.ransacScore < minNeeded && rec.ration < 0.72) rec.matchScore = 0;
  SX_LOGD("%s...after foreignBody and BinCheck, m = %d", __func__, static_cast<int>(Y));
  const uint64_t t3 = sx_func_time_mark();
  SX_LOG_COST_TIME("SxGetUniformRegSizeAll", t2, t3);
  // Stores the decision reached above, not the caller's recallEn argument.
  if (identify) rec.recallEn = static_cast<uint8_t>(recall);

  // 12. Recall: sample features that land on a template feature of the
  // same set and orientation.
  if (recall == 1) {
    int mr = 0;
    for (int t = 0; t < sets; ++t) {
      const ST_Feature* sf = sample->pTemplateFeature + set_offset(*sample, t);
      const ST_Feature* tf = tpl->pTemplateFeature + set_offset(*tpl, t);
      for (int i = 0; i < sample->nFeatureNum[t]; ++i) {
        const ST_Feature& f = sf[i];
        bool listed = false;
        // samplePos now serves as the list of sample positions already counted. It is refilled
        // from index 0, and only its first mr entries are read, so leftovers from RANSAC do no
        // harm; two sample features at one position count once.
        for (int k = 0; k < mr && !listed; ++k) listed = samplePos[k].x == f.x && samplePos[k].y == f.y;
        if (listed) continue;
        float x = 0, y = 0;
        map_point(*hMatrix, f.x, f.y, &x, &y);
        if (!(x >= 0.0f && x < static_cast<float>(width) && y >= 0.0f && y < static_cast<float>(height))) continue;
        // Removes the transform's rotation so that the orientation can be compared with the
        // template's.
        float theta = f.ori - hMatrix->angle;
        if (theta > kPi)
          theta -= kTwoPi;
        else if (theta < -kPi)
          theta += kTwoPi;
        for (int j = 0; j < tpl->nFeatureNum[t]; ++j) {
          if (std::fabs(tf[j].x - x) < 1.5f && std::fabs(tf[j].y - y) < 1.5f && angle_gap(theta, tf[j].ori) <= 0.2f) {
            samplePos[mr++] = ST_MatchPoint{f.x, f.y, 0.0f, 0};
            break;
          }
        }
      }
    }
    SX_LOGD("%s...after Recall, m = %d", __func__, mr);
    const uint32_t umr = static_cast<uint32_t>(mr);
    // Mode 3 adds only part of the gain: Y 8 with 18 recalled features and o 0.5 gives 13. In all
    // other cases the recalled count replaces Y, even when it is smaller.
    if (umr > Y && cfg.algoMode == 3)
      Y = Y + static_cast<uint32_t>(o * static_cast<float>(umr - Y));
    else
      Y = umr;
  }

  // 13. The template side of the record.
  if (enrollIdentify) {
    rec.recallMatchNum = static_cast<uint8_t>(Y);
    rec.reverseFlag = gReverseMatchFlag;
    if (gReverseMatchFlag == 0) {
      rec.tplQuality = tpl->templateQuality;
      rec.tplArea = tpl->templateArea;
      rec.tplCond = tpl->templateCond;
      rec.tplContrast = tpl->templateContrast;
    }
  }

  // 14. The MX4180 rule for two good images.
  const uint16_t sensorType = SxSensorTypeGet();
  if (sensorType == 10 && tpl->templateQuality >= 81 && sample->templateQuality >= 81) {
    // Uses matchScore from before recall, not Y. For 4096 pixels, an overlap above 2457 needs a
    // score of 9, and one above 2048 needs 8; otherwise the result is 0.
    if ((0.6 * area < rec.overlapSize && rec.matchScore < 9) || (0.5 * area < rec.overlapSize && rec.matchScore <= 7))
      Y = 0;
  }

  // 15. Rule classifier.
  if (cfg.classifierOn == 1 && enrollIdentify) {
    const uint64_t t4 = sx_func_time_mark();
    int32_t classifierResult = 0;
    // Only a score that would reach the threshold on a consensus of at most 14 is worth the image
    // work; otherwise the classifier result stays 0 and Y is unchanged.
    if (static_cast<int64_t>(Y) >= thr && rec.ransacScore <= 14) {
      unpack_words(tpl->binImage, area, tplBinImg.get());
      unpack_words(sample->binImage, area, sampleBinImg.get());
      SxUnpackBits(tpl->templatePixValid, height, width, tplMaskImg.get());
      SxUnpackBits(sample->templatePixValid, height, width, sampleMaskImg.get());
      const ST_Transform2x3 T = SxHmatrixTransform(*hMatrix);
      if (SxMaskMismatchRegions(tplBinImg.get(), sampleBinImg.get(), tplMaskImg.get(), sampleMaskImg.get(), &T, height,
                                width, &rec.mismatchArea, &rec.mismatchSpan) != 0)
        return static_cast<uint16_t>(Y);
      rec.recurPointNum = SxCalImageRecurPoints(tpl->binImage, sample->binImage, nullptr, nullptr, sample, tpl, hMatrix,
                                                &rec.recurPointPercent, static_cast<uint16_t>(height),
                                                static_cast<uint16_t>(width));
      // The added 1 prevents a division by zero: a consensus of 12 at 59 percent overlap gives
      // 1200 / 60 = 20. The next line needs its own test for a zero span.
      rec.ransacPerOverlap = rec.ransacScore * 100 / (rec.overlapPercent + 1);
      rec.overlapPerRow = rec.mismatchSpan == 0 ? 0 : static_cast<uint8_t>(rec.overlapSize / rec.mismatchSpan);
      const int qt = tpl->templateQuality, qs = sample->templateQuality, P = rec.overlapPercent;
      bool run = false;
      if (sensorType == 8)
        run = (cfg.algoMode == 1 || cfg.algoMode == 2) && (P < 20 || (qt >= 61 && qs >= 61));
      else if (sensorType >= 9 && sensorType <= 11)
        run = P < 20 || (qt >= 61 && qs >= 61) || (P >= 20 && P <= 25 && std::min(qt, qs) >= 51);
      if (run) {
        // Cleared because SxFillClassifierFeatures sets only some of the slots and the table
        // lookup gets the whole array.
        int32_t features[kClassifierSlots] = {};
        SxFillClassifierFeatures(rec, features);
        const sx_rule_table table = SxRuleTable(sensorType, cfg.algoMode);
        SxMatchThresholdTable(table.count, SX_RULE_COLS, table.rows, SX_RULE_FEATURE_SLOTS, SX_RULE_DIRECTIONS, features,
                              kClassifierFlag, &classifierResult);
        if ((sensorType == 9 || sensorType == 10) && classifierResult == kClassifierFlag && rec.binRatioPercent >= 81 &&
            rec.mismatchSpan >= 91 && rec.overlapPerRow <= 17 && P >= 20)
          classifierResult = 0;
      }
    }
    const uint64_t t5 = sx_func_time_mark();
    SX_LOG_COST_TIME("classifierOn", t4, t5);
    rec.classifierResult = classifierResult;
    // A negative result caps the score at 1 instead of clearing it; a score that was already 0
    // stays 0.
    if (classifierResult < 0) Y = Y > 0 ? 1 : 0;
  }

  // 16. Leave.
  const uint64_t tEnd = sx_func_time_mark();
  SX_LOG_COST_TIME("total", t0, tEnd);
  SX_LOGD("%s...leave, match score = %d", __func__, static_cast<int>(Y));
  return static_cast<uint16_t>(Y);
}

int16_t SxVerifySubTemplate(ST_ZarvoTemplate* sample, int16_t subIndex, int fingerIdx, ST_HMatrix* hMatrix,
                            uint8_t recallEn) {
  if (sample == nullptr || hMatrix == nullptr || fingerIdx < 0 || fingerIdx >= SX_MAX_FINGERS) return 0;
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[fingerIdx];
  // The stored sub-template count is not relied on alone: the index must also lie inside the fixed
  // array.
  if (f == nullptr || f->validFlg != 1 || subIndex < 0 || subIndex >= f->currentSubtemplatesNum ||
      subIndex >= MAX_SUBTEMPLATES_PER_FINGER)
    return 0;
  return static_cast<int16_t>(SxVerifyTwoTemplate(sample, &f->subtemplates[subIndex], hMatrix, recallEn));
}

int SxVerifyNegativeTemplateBuf(ST_ZarvoTemplate* sample, int32_t threshold) {
  ST_NegativeTemplateBufInfor* nb = gZarvoNegativeTempalteBufInfor;
  if (nb == nullptr || sample == nullptr) return 0;
  // position is taken as the slot written next, so the newest lies one before it; adding
  // SX_NEGATIVE_SLOTS keeps the remainder from going negative when position is 0.
  int slot = (nb->position + SX_NEGATIVE_SLOTS - 1) % SX_NEGATIVE_SLOTS;
  for (int k = 0; k < SX_NEGATIVE_SLOTS; ++k, slot = (slot + SX_NEGATIVE_SLOTS - 1) % SX_NEGATIVE_SLOTS) {
    if (nb->valid[slot] == 0) continue;
    ST_ZarvoTemplate* neg = &nb->zarvoTemplateBuffArray[slot];
    ST_HMatrix h{};
    // A match that stops early leaves the record's score as it was.
    gZarvoMachInfo.matchScore = 0;
    SxVerifyTwoTemplate(sample, neg, &h, 0);
    if (gZarvoMachInfo.matchScore < threshold) {
      // Cleared again so that an early exit of the reverse match cannot pass off the forward score
      // as its own.
      gZarvoMachInfo.matchScore = 0;
      SxVerifyTwoTemplate(neg, sample, &h, 0);
    }
    if (gZarvoMachInfo.matchScore >= threshold) {
      nb->hit[slot] = 1;
      return 1;
    }
  }
  return 0;
}

int SxResetTemplateBuffers() {
  if (ST_TemplateBuffInfor* b = gTemplateBuffInfor; b != nullptr) {
    for (int i = 0; i < SX_TPL_BUFF_SLOTS; ++i) {
      b->slotUsed[i] = 0;
      b->slotFingerId[i] = 255;
      // Each slot starts out referring to itself, so the order begins as 0, 1, 2 and so on.
      b->slotIndex[i] = static_cast<uint8_t>(i);
      b->slotFlag[i] = 0;
    }
  }
  if (ST_NegativeTemplateBufInfor* n = gZarvoNegativeTempalteBufInfor; n != nullptr) {
    std::memset(n->valid, 0, sizeof n->valid);
    std::memset(n->hit, 0, sizeof n->hit);
  }
  return 0;
}

int SxGuidedMatchRansac(const ST_ZarvoTemplate* a, const ST_ZarvoTemplate* b, int cols, int rows, const float* t,
                        ST_HMatrix* out, int* count) {
  if (a == nullptr || b == nullptr || t == nullptr || out == nullptr || count == nullptr ||
      a->pTemplateFeature == nullptr || b->pTemplateFeature == nullptr)
    return -1;
  // One pair per feature of a at most, so a's total is enough for all the arrays.
  const int n = feature_total(*a);
  SxWorkBlock<ST_MatchPoint> refB(n + 1), testB(n + 1), refBin(n + 1), testBin(n + 1);
  SxWorkBlock<uint16_t> indexB(n + 1);
  if (!refB || !testB || !refBin || !testBin || !indexB) return -2;
  const uint8_t* margin = margin_table(gSensorInfor.algoMode);
  ST_MatchPoint* ref = refB.get();
  ST_MatchPoint* test = testB.get();
  int pairs = 0;
  const int sets = std::min(feature_sets(*a), feature_sets(*b));
  for (int k = 0; k < sets; ++k) {
    const ST_Feature* af = a->pTemplateFeature + set_offset(*a, k);
    const ST_Feature* bf = b->pTemplateFeature + set_offset(*b, k);
    for (int i = 0; i < a->nFeatureNum[k]; ++i) {
      const ST_Feature& f = af[i];
      // b's features that t carries onto the image near f.
      auto near = [&](const ST_Feature& g) {
        // The prior transform narrows the candidates before any descriptor is compared, so the
        // runner-up too comes only from features near f.
        const float x = t[0] * g.x + t[1] * g.y + t[2], y = t[3] * g.x + t[4] * g.y + t[5];
        return x >= 0.0f && x < static_cast<float>(cols) && y >= 0.0f && y < static_cast<float>(rows) &&
               std::fabs(x - f.x) <= 20.0f && std::fabs(y - f.y) <= 20.0f;
      };
      int best = 0, bestIdx = 0, second = 0;
      best_two(f, bf, b->nFeatureNum[k], near, &best, &bestIdx, &second);
      // Stricter than the main matcher, which starts at 160. In mode 0 a best of 210 needs a
      // runner-up below 207, while above 220 the runner-up is ignored.
      if (bestIdx < 0 || best < 201 || !(best > 220 || best - margin[best / 32] > second)) continue;
      ref[pairs] = match_point(f);
      test[pairs] = match_point(bf[bestIdx]);
      ++pairs;
    }
  }
  mark_repeats(ref, test, pairs);
  // Drops only the marked repeats; unlike the main matcher, it keeps points on the first row or
  // column.
  pairs = keep_and_bin(ref, test, pairs, [](const ST_MatchPoint& s) { return !(s.x < 0 && s.y < 0); });
  // A local scratch transform leaves gRansacHmatrix alone, and *out changes only when a round
  // improves on the best consensus, so it keeps its old value when *count ends at 0.
  ST_HMatrix scratch{};
  const uint16_t best =
      ransac_rounds(ref, test, pairs, refBin.get(), testBin.get(), indexB.get(), &scratch, [&](uint16_t) { *out = scratch; });
  *count = best;
  return 0;
}

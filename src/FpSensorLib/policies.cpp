// The optimise-identify policies: after every touch identification the
// policy of the configured level records the best score and may accept a
// near miss on a low-quality image when the recent scores say the finger
// has been matching well. Each decision reads the history as it was before
// the call; the history update follows it.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>
#include <iterator>

#include "FpSensorLib.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxLog.h"

namespace {

constexpr int kHistory = 5;
constexpr uint32_t kNoFinger = 255;

bool is_slot(int finger) { return finger >= 0 && finger < SX_MAX_FINGERS; }

bool low_quality(const ST_FpSensorImageInfo* info) { return info->quality < g_optimizeQualityThr; }

int positive_count(const int32_t* h) {
  int n = 0;
  for (int i = 0; i < kHistory; ++i) n += h[i] > 0 ? 1 : 0;
  return n;
}

// The signed sum over five, truncated towards zero.
int32_t history_mean(const int32_t* h) {
  int32_t sum = 0;
  for (int i = 0; i < kHistory; ++i) sum += h[i];
  return sum / kHistory;
}

// One place towards the oldest end; entry 4 is lost.
void shift(int32_t* h) { std::memmove(h + 1, h, (kHistory - 1) * sizeof *h); }

// The per-finger rows: finger 255 moves every row, a slot only its own; a
// zero score clears the newest entry of every row, another score becomes
// the newest entry of the finger's row. Fingers outside 0..4 own no row.
void update_finger_rows(uint32_t score, int finger) {
  if (static_cast<uint32_t>(finger) == kNoFinger) {
    for (auto& row : g_fingerScoreHistory) shift(row);
  } else if (is_slot(finger)) {
    shift(g_fingerScoreHistory[finger]);
  }
  if (score == 0) {
    for (auto& row : g_fingerScoreHistory) row[0] = 0;
  } else if (is_slot(finger)) {
    g_fingerScoreHistory[finger][0] = static_cast<int32_t>(score);
  }
}

void update_shared(uint32_t score) {
  shift(g_scoreHistory);
  g_scoreHistory[0] = static_cast<int32_t>(score);
}

// A finger without a row reads as an empty history.
const int32_t* finger_row(int finger) {
  static const int32_t kEmpty[kHistory] = {};
  return is_slot(finger) ? g_fingerScoreHistory[finger] : kEmpty;
}

int accept(int finger, uint8_t* fingerOut) {
  *fingerOut = static_cast<uint8_t>(finger);
  return 0;
}

}  // namespace

void zarvo_SetOptimizeIdentifyLevel(uint32_t level, uint32_t score, uint32_t quality) {
  g_optimizeIdentifyLevel = static_cast<uint8_t>(level);
  g_optimizeScoreThr = static_cast<uint8_t>(score);
  g_optimizeQualityThr = static_cast<uint8_t>(quality);
}

int zarvo_OptimizeIdentifyLevel0(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut) {
  if (info == nullptr || fingerOut == nullptr) return -1;
  SX_LOGI("%s...enter", __func__);
  const bool ok = score != 0 && low_quality(info) && score >= 4 && positive_count(finger_row(finger)) >= 3;
  update_finger_rows(score, finger);
  const int ret = ok ? accept(finger, fingerOut) : -1;
  SX_LOGI("%s...leave, ret = %d", __func__, ret);
  return ret;
}

int zarvo_OptimizeIdentifyLevel1(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut) {
  if (info == nullptr || fingerOut == nullptr) return -1;
  SX_LOGI("%s...enter", __func__);
  const bool ok = score != 0 && low_quality(info) && score >= 4 && positive_count(g_scoreHistory) >= 3;
  update_shared(score);
  const int ret = ok ? accept(finger, fingerOut) : -1;
  SX_LOGI("%s...leave, ret = %d", __func__, ret);
  return ret;
}

int zarvo_OptimizeIdentifyLevel2(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut) {
  if (info == nullptr || fingerOut == nullptr) return -1;
  SX_LOGI("%s...enter", __func__);
  const bool ok = low_quality(info) && score >= 4 && history_mean(g_scoreHistory) >= g_optimizeScoreThr;
  update_shared(score);
  const int ret = ok ? accept(finger, fingerOut) : -1;
  SX_LOGI("%s...leave, ret = %d", __func__, ret);
  return ret;
}

int zarvo_OptimizeIdentifyLevel3(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut) {
  if (info == nullptr || fingerOut == nullptr) return -1;
  SX_LOGI("%s...enter", __func__);
  const bool ok = low_quality(info) && score >= 4 && history_mean(finger_row(finger)) >= g_optimizeScoreThr;
  update_finger_rows(score, finger);
  const int ret = ok ? accept(finger, fingerOut) : -1;
  SX_LOGI("%s...leave, ret = %d", __func__, ret);
  return ret;
}

namespace {

// Policies 4 and 5: the low-quality rule as it is, the other rule with the
// quality ceiling lifted to 100 for the one call.
using policy_fn = int (*)(uint32_t, int, const ST_FpSensorImageInfo*, uint8_t*);
int split_by_quality(policy_fn low, policy_fn other, uint32_t score, int finger, const ST_FpSensorImageInfo* info,
                     uint8_t* fingerOut) {
  if (info == nullptr || fingerOut == nullptr) return -1;
  const uint8_t ceiling = g_optimizeQualityThr;
  if (low_quality(info)) return low(score, finger, info, fingerOut);
  g_optimizeQualityThr = 100;
  const int ret = other(score, finger, info, fingerOut);
  g_optimizeQualityThr = ceiling;
  return ret;
}

}  // namespace

int zarvo_OptimizeIdentifyLevel4(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut) {
  return split_by_quality(zarvo_OptimizeIdentifyLevel0, zarvo_OptimizeIdentifyLevel2, score, finger, info, fingerOut);
}

int zarvo_OptimizeIdentifyLevel5(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut) {
  return split_by_quality(zarvo_OptimizeIdentifyLevel1, zarvo_OptimizeIdentifyLevel3, score, finger, info, fingerOut);
}

int zarvo_OptimizeIdentifyLevel6(uint32_t score, int finger, const ST_FpSensorImageInfo*, uint8_t* fingerOut) {
  if (fingerOut == nullptr) return -1;
  uint8_t level = 0, thr = 0;
  SxGetVerifyFarLevel(&level, &thr);
  SX_LOGI("%s...enter, farLevel = %d, machScoreThr = %d", __func__, level, thr);
  if (score != 0 && is_slot(finger)) {
    if (successMachTimes[finger] <= 29) ++successMachTimes[finger];
    SX_LOGI("%s...successMachTimes[%d] = %d", __func__, finger, successMachTimes[finger]);
  }
  // The bound wraps at threshold 0, so nothing but the largest score passes.
  const uint32_t bound = static_cast<uint32_t>(thr) - 1u;
  const int ret = (score != 0 && score >= bound) ? accept(finger, fingerOut) : -1;
  SX_LOGI("%s...leave, ret = %d", __func__, ret);
  return ret;
}

int zarvo_OptimizeIdentify(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut) {
  static constexpr policy_fn kPolicies[] = {
      zarvo_OptimizeIdentifyLevel0, zarvo_OptimizeIdentifyLevel1, zarvo_OptimizeIdentifyLevel2,
      zarvo_OptimizeIdentifyLevel3, zarvo_OptimizeIdentifyLevel4, zarvo_OptimizeIdentifyLevel5,
      zarvo_OptimizeIdentifyLevel6,
  };
  const uint8_t level = g_optimizeIdentifyLevel;
  if (level == 0 || level > std::size(kPolicies)) return -1;
  return kPolicies[level - 1](score, finger, info, fingerOut);
}

// The automatic match level: a run of low-score failed identifications
// raises the verify and update far levels to the high end of their window
// and switches the recall stage off; a high-score failure or the first
// success after a failure brings them back to base.
#define SX_LOG_FILE "../src/SxAlg"
#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxCore.h"
#include "SxLog.h"

namespace {

// Scores up to this count as a low-score failure; the MX4180 sensor of
// algorithm mode 4 scores higher on impostors.
uint16_t failure_score_limit() {
  if (gSensorInfor.algoMode == 4 && SxSensorTypeGet() == 10) return 10;
  return 6;
}

// Mode 4 moves one step at a time: update level, then recall, then verify.
void mode4_low_failure(ST_AutoMatchLevelInfor& w, uint8_t f) {
  if (f >= 20) {
    gSensorInfor.updateFarLevel = w.highUpdateLevel;
    w.recallEn = 0;
    gSensorInfor.algVerifyFarLevel = w.highVerifyLevel;
    return;
  }
  const uint8_t n = static_cast<uint8_t>(f + 1);
  w.continueFailMatchNum = n;
  if (n >= 5) gSensorInfor.updateFarLevel = w.highUpdateLevel;
  if (n >= 10) w.recallEn = 0;
  if (n >= 20) gSensorInfor.algVerifyFarLevel = w.highVerifyLevel;
}

}  // namespace

void SxUpdateAutoMatchLevel(int16_t result, uint16_t score) {
  if (gSensorInfor.adjustMatchEn != 1) return;
  ST_AutoMatchLevelInfor& w = gAutoMatchLevelInfor;

  if (result != 0) {
    w.continueSucessUpdateNum = 0;
    if (score > failure_score_limit()) {
      w.continueFailMatchNum = 0;
      gSensorInfor.algVerifyFarLevel = w.baseVerifyLevel;
      gSensorInfor.updateFarLevel = w.baseUpdateLevel;
      w.recallEn = 1;
      return;
    }
    const uint8_t f = w.continueFailMatchNum;
    if (f == 0) {
      w.continueFailMatchNum = 1;
      w.continueSucessMatchNum = 0;
      gSensorInfor.algVerifyFarLevel = w.baseVerifyLevel;
      return;
    }
    if (gSensorInfor.algoMode == 4) {
      mode4_low_failure(w, f);
    } else {
      if (f > w.failThreshold) return;
      w.continueFailMatchNum = static_cast<uint8_t>(f + 1);
      if (f == w.failThreshold) {
        gSensorInfor.algVerifyFarLevel = w.highVerifyLevel;
        gSensorInfor.updateFarLevel = w.highUpdateLevel;
        w.recallEn = 0;
      }
    }
  } else {
    const uint8_t s = w.continueSucessMatchNum;
    if (s == 0) {
      w.continueFailMatchNum = 0;
      w.continueSucessMatchNum = 1;
      gSensorInfor.algVerifyFarLevel = w.baseVerifyLevel;
      gSensorInfor.updateFarLevel = w.baseUpdateLevel;
      w.recallEn = 1;
      return;
    }
    if (s > w.successThreshold) return;
    w.continueSucessMatchNum = static_cast<uint8_t>(s + 1);
    if (s == w.successThreshold) gSensorInfor.algVerifyFarLevel = w.lowVerifyLevel;
  }

  SX_LOGI("%s...continueSucessMatchNum= %d, continueFailMatchNum = %d, recallEn = %d", __func__,
          w.continueSucessMatchNum, w.continueFailMatchNum, w.recallEn);
  SX_LOGI("%s...algVerifyFarLevel = %d, updateFarLevel = %d", __func__, gSensorInfor.algVerifyFarLevel,
          gSensorInfor.updateFarLevel);
}

void SxSetRecallEn(uint8_t value) {
  if (gSensorInfor.adjustMatchEn != 1) return;
  gSensorInfor.algVerifyFarLevel = gAutoMatchLevelInfor.highVerifyLevel;
  gAutoMatchLevelInfor.recallEn = value;
}

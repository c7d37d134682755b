// Stand-ins for the interface state that the library's resources own, until
// the resources module defines it: the globals at their load values and the
// history reset of one finger slot. Delete with the resources module.
#include <cstring>

#include "FpSensorLib/lib_state.h"

ST_ZarvoImgeBuf* g_fp_image_buf = nullptr;
ST_EnrollImageData g_enrollImageData[SX_MAX_FINGERS];
ST_ZarvoTemplate* g_lastTemplate = nullptr;
uint8_t g_optimizeIdentifyLevel = 0;
uint8_t g_optimizeScoreThr = 5;
uint8_t g_optimizeQualityThr = 70;
int32_t g_fingerScoreHistory[SX_MAX_FINGERS][5];
int32_t g_scoreHistory[5];
int32_t successMachTimes[SX_MAX_FINGERS];
float g_classifierRate = 0.0f;

void zarvo_ResetOptimizeIdentifyHistory(uint32_t slot) {
  if (slot >= SX_MAX_FINGERS) return;
  std::memset(g_fingerScoreHistory[slot], 0, sizeof g_fingerScoreHistory[slot]);
  g_scoreHistory[slot] = 0;
  successMachTimes[slot] = 0;
}

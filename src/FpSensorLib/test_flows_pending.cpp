// Stand-ins for the interface state and entries of the touch flow modules
// that the test flows use, until those modules are part of the library: the
// globals at their load values, the wrappers failing in the safe direction
// (no finger, nothing stored). Delete with the touch flows.
#include "FpSensorLib/test_flow_deps.h"

uint8_t g_lastImageQuality = 0;
uint8_t g_lastImageArea = 0;
uint8_t g_lastImageCond = 0;
int32_t g_lastIdentifyRet = -2;
uint32_t g_abnormalImageCnt = 0;
int zarvo_EnrollNonFingerPredict(const uint8_t*) { return -1; }
int zarvo_IdentifyNonFingerPredict(const uint8_t*) { return -1; }
int zarvo_AppendEnrollImageData(uint16_t, const uint8_t*) { return -1; }

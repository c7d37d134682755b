// Stand-ins for the interface state and entries of the resources and touch
// flow modules that the test flows use, until those modules are part of the
// library: the globals at their load values, the wrappers failing in the
// safe direction (no finger, nothing stored, no stretch). Delete each group
// when its module lands.
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/test_flow_deps.h"

// ---- resources ----
ST_ZarvoImgeBuf* g_fp_image_buf = nullptr;
ST_EnrollImageData g_enrollImageData[SX_MAX_FINGERS];
ST_ZarvoTemplate* g_lastTemplate = nullptr;
float g_classifierRate = 0.0f;
uint8_t g_tplTestMode = 0;
uint16_t g_frrFarEnrollCnt = 0;

// ---- touch flows ----
uint8_t g_lastImageQuality = 0;
uint8_t g_lastImageArea = 0;
uint8_t g_lastImageCond = 0;
int32_t g_lastIdentifyRet = -2;
uint32_t g_abnormalImageCnt = 0;
int zarvo_EnrollNonFingerPredict(const uint8_t*) { return -1; }
int zarvo_IdentifyNonFingerPredict(const uint8_t*) { return -1; }
int zarvo_AppendEnrollImageData(uint16_t, const uint8_t*) { return -1; }
int zarvo_ImageContrastStretch(const uint8_t*, int, int, int, int, uint8_t*, float, float) { return -1; }

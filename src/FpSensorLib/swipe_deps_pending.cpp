// Stand-ins for the interface state and entries that the swipe flows use
// and that the library's resources, acquisition and contrast modules own,
// so that everything linking zarvo_alg resolves them: the globals at their
// load values, the classifier wrappers refusing every image and the
// contrast stretch writing nothing. Delete each when its module lands.
#include "FpSensorLib/lib_state.h"

ST_ZarvoImgeBuf* g_fp_image_buf = nullptr;
ST_ZarvoTemplate* g_lastTemplate = nullptr;
uint8_t* imageInfoBuf = nullptr;
uint32_t g_imageInfoBufSize = 0;
uint8_t g_slideEnrollGetImageCnt = 0;

int zarvo_EnrollNonFingerPredict(const uint8_t*) { return -1; }
int zarvo_IdentifyNonFingerPredict(const uint8_t*) { return -1; }
int zarvo_ImageContrastStretch(const uint8_t*, int, int, int, int, uint8_t*, float, float) { return -1; }

// Stand-in for the algorithm library's interface until the library's own
// FpSensorLib is built: every entry fails (FP_RET_ERROR, 255 for the byte
// results, no text) and every setter does nothing, so zarvofp-ta links and
// reports a library that cannot be created. Delete this file when
// FpSensorLib.cpp defines the interface.
#include "FpSensorLib.h"


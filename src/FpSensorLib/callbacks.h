// The interface's own callback slots, beside the thirteen slots of the
// sensor access (zarvo_fp_spi.h). The application fills them through the
// registration entries of FpSensorLib.h; the lifecycle never resets them.
#pragma once
#include "FpSensorLib.h"

// Touch identification's report (unset: not called).
extern zarvo_identify_info_func_t g_identifyInfoFunc;
// Non-zero while a finger is on the sensor; unset counts as a finger present.
extern zarvo_finger_status_func_t g_fingerStatusFunc;
// The driver's measures of its last captured image (the caller sets the
// bytes to 255 first); negative for failure.
extern zarvo_image_quality_info_func_t g_imageQualityInfoFunc;

// Steps the test flows share: the measure of the acquired image. The check
// that their resources exist is the touch flows' sx_flow_image_bytes().
#pragma once
#include <cstdint>

#include "FpSensorLib/flow_kit.h"
#include "SxAlg.h"

// Measures g_fpImageBuf into *info (all four bytes set to 255 first): the
// image-quality callback's measures when it returns 0 or more and leaves
// none of the four bytes at 255, else SxGetImageQuality. Returns the
// measure's result (the callback's when its measures were taken) and
// whether they came from the callback; *refused tells that a registered
// callback's measures were refused. With refusal_entry, a refusal is logged
// under that entry's name (with the refused bytes) before the measure.
int sx_test_measure(ST_FpSensorImageInfo* info, bool* by_callback, bool* refused, const char* refusal_entry);

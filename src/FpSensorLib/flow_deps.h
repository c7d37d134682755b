// Entries of the neighbouring interface modules that the touch flows call:
// the swipe flows their dispatchers select, the per-image information table
// and the contrast stretch of the retries.
#pragma once
#include "FpSensorLib/image_info.h"
#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/swipe_flows.h"

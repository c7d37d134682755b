// Entries and state of the touch flows' modules that the test flows share:
// the last image's measures, the identify result awaiting the automatic
// match level, the abnormal-image run, the non-finger wrappers, the
// per-finger image store append and the contrast stretch of the wet retry.
#pragma once
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_entries.h"

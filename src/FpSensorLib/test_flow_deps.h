// Entries and state of the touch flows' modules that the test flows share:
// the last image's measures, the identify result awaiting the automatic
// match level, the abnormal-image run, the non-finger wrappers, the
// per-finger image store append.
// Declared as their own modules declare them.
#pragma once
#include <cstdint>

extern uint8_t g_lastImageQuality;
extern uint8_t g_lastImageArea;
extern uint8_t g_lastImageCond;
extern int32_t g_lastIdentifyRet;
extern uint32_t g_abnormalImageCnt;

int zarvo_EnrollNonFingerPredict(const uint8_t* image);
int zarvo_IdentifyNonFingerPredict(const uint8_t* image);
int zarvo_AppendEnrollImageData(uint16_t slot, const uint8_t* image);

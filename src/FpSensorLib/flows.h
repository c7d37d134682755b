// The touch flows of the interface and the small entries around them: image
// acquisition and the image measures, the classifier wrappers, touch
// enrollment, touch identification with its result and diagnosis entries,
// the optimise-identify policies and the failure analysis of an
// identification. The application reaches the flows through FpSensorLib.h;
// the entries here are the rest of that interface family (most have no
// caller in this system).
//
// Every flow needs the resources and a successful zarvo_InitFpAlg; a flow
// called without them (or after the image size changed without a new
// zarvo_InitFpAlg) refuses with FP_RET_ERROR and an error record instead of
// touching the missing buffers. Finger slots are 0..4; buffers stay the
// caller's.
#pragma once
#include <cstdint>

#include "FpSensorLib.h"
#include "SxAlg.h"

// ===================== acquisition and image measures =====================

// Measures of the last acquired image (0 at load); zarvo_GetImageData and
// the supplied-image test flows write them, zarvo_ResetLastImageInfo clears.
extern uint8_t g_lastImageQuality;
extern uint8_t g_lastImageArea;
extern uint8_t g_lastImageCond;

// Reads one frame into the acquired image (GetFpImageSimple while
// McuInterrupMode is not 0, else GetFpImage, each with readArg), appends it
// to the rescan list whatever the read gave, repairs bad pixels when
// BadPixBitRef is 2 and measures it into *info (the driver's measures when
// the image-quality callback supplies all four bytes, else SxGetImageQuality);
// then keeps the measures as the last image's and copies the image into the
// working copy. The first argument is not read. Result: the read's own
// result (0 or more); -5 no finger or a failed measure; the read's negative
// result; -2 a failed repair; -1 (input error) for a null info or missing
// resources.
int zarvo_GetImageData(int reserved, ST_FpSensorImageInfo* info, int readArg);

// Capture with the MCU handshake and check: 0 when the quality reaches
// ImageQualityScore, -1 when it does not or the read fails.
int zarvo_ImageQuality();
int zarvo_verify_image_quality_frr_far();
int zarvo_CheckImageQuality();
// Capture and report the quality / area byte; -1 when the read fails.
int zarvo_GetImageQuality();
int zarvo_GetImageArea();

// Measures the caller's image (of the configured size): 0 when quality >
// qualityThr and area > areaThr, else 255 (also for a null image).
int zarvo_VerifyImagebuf(const uint8_t* image, int qualityThr, int areaThr);
// Measures the caller's image into all four outs (each set to 255 first):
// 0; -1 for a null pointer (nothing written).
int zarvo_SendImageAndGetImgInfo(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond,
                                 uint8_t* contrast);
// Measures the last identification's best-area image (which 2) or its
// best-quality image (any other which): 0; -1 for a null out, a failed
// measure or missing buffers.
int zarvo_GetIdentifyImageQualityArea(int which, uint8_t* quality, uint8_t* area);

// Classifier wrappers on an image of the configured size; the predictor's
// result (non-zero: no finger / a fake finger). The fake-finger wrapper runs
// only while TrueFalseFingerDetect is 2 (else 0). -1 without a configuration.
int zarvo_EnrollNonFingerPredict(const uint8_t* image);
int zarvo_IdentifyNonFingerPredict(const uint8_t* image);
int zarvo_FakeFingerPredict(const uint8_t* image);

// Forwarding entries: the identify result for the automatic match level and
// the diagnosis record; the speed check of two frames; the cover-area test
// with CoverAreaScale; saved frame index; the feature counts of the last
// extraction.
void zarvo_SetMatchRet(int result);
int zarvo_EnrollSpeedFastJustify(const uint8_t* prevFrame, const uint8_t* curFrame, int cols, int rows);
int zarvo_CoverArea(const uint8_t* img1, const uint8_t* img2, uint16_t rows, uint16_t cols, int step);
void zarvo_GetSensorImageByIndex(uint8_t* dst, uint32_t index);
void zarvo_GetMaxMinNum(int* maxNum, int* minNum);
void zarvo_ResetMaxMinNum();
// Copies length bytes (at most the buffer's 25600) of the image before
// filtering: 0; -1 for a null destination.
int zarvo_GetSensorImageBeforeFilter(uint8_t* dst, uint32_t length);

// ===================== touch enrollment =====================

// One touch sample into slot at index: capture, gates, template, duplicate
// and move-a-little checks, SxEnrollByTemplate. 0, or a negative code.
int zarvo_NoneSlideEnroll(uint16_t slot, int index, uint8_t* out);
// Enrolls the kept template of the last sample: 0, or -2.
int zarvo_NoneSlideForceEnroll(uint16_t slot, int index, uint8_t* out);
// Appends the kept refused sample's image to the enroll list; 0.
int zarvo_SlideForceEnroll(int reserved, int index);
// The tips test of the kept template: 0 without one, else
// SxEnrollTipsTemplate's result.
int zarvo_EnrollTipsTemplate(int compareIndex, int16_t fingerId, int16_t enrollIndex, int32_t p1, uint32_t p2,
                             uint8_t p3, uint8_t p4);
// Appends image to slot's image store (while it has room): the image slot
// used, or -1 (slot outside 0..4, store full, image larger than a store
// slot, null image).
int zarvo_AppendEnrollImageData(uint16_t slot, const uint8_t* image);

// ===================== touch identification =====================

// The identify result awaiting the automatic match level; -2 when none.
extern int32_t g_lastIdentifyRet;
// Overlap of the last touch identification's image with its match.
extern uint8_t g_imageOverlap;
// Consecutive identify images flagged abnormal.
extern uint32_t g_abnormalImageCnt;

// The touch flow; zarvo_Identify has tested and preset both outputs.
int zarvo_NoneSlideIdentify(uint8_t* fingerIndex, uint8_t* updateFlag);
// 1 when the first and latest enroll-list images cover the same area, 0
// when not or with fewer than three images, -1 without memory.
int zarvo_CheckIdentifyImageMove();

// Result and diagnosis entries.
void zarvo_GetImageOverlap(int* overlap);
void zarvo_ResetImageOverlap();
void zarvo_UpdateAutoMatchLevel();
// The last classifier rate, then 0.
float zarvo_GetClassifierRate();
int zarvo_GetMatchScore();
void zarvo_ResetMatchScore();
int zarvo_GetMatchFingerId();
void zarvo_ResetMatchFingerId();
// The 625-byte diagnosis record into buffer: 0, or -1 for nullptr.
int zarvo_GetMatchDebugInfo(uint8_t* buffer);

// ===================== optimise-identify policies =====================

// Runs the policy of g_optimizeIdentifyLevel (1..7: policy 0..6) on the last
// verification's score and finger (0..4, 255 none) and the last capture's
// measures; 0 accepts (writing finger to *fingerOut), -1 refuses (level 0
// or above 7, a null pointer: nothing changes).
int zarvo_OptimizeIdentify(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut);
int zarvo_OptimizeIdentifyLevel0(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut);
int zarvo_OptimizeIdentifyLevel1(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut);
int zarvo_OptimizeIdentifyLevel2(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut);
int zarvo_OptimizeIdentifyLevel3(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut);
int zarvo_OptimizeIdentifyLevel4(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut);
int zarvo_OptimizeIdentifyLevel5(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut);
int zarvo_OptimizeIdentifyLevel6(uint32_t score, int finger, const ST_FpSensorImageInfo* info, uint8_t* fingerOut);

// ===================== failure analysis =====================

// Re-measures the enroll list after a failed identification and names the
// cause: -8 no usable / unmoved image, -5 no finger, -3 low quality or wet,
// -4 small area, -2 a plain no-match; ret when the set-up fails; 0 for ret 0
// (first form only). The second form judges by DirtyParameter.
int zarvo_GetIdentifyResultInfo(int ret);
int zarvo_GetIdentifyResultInfo_v2(int ret);

// The interface's own state beside the configuration record: the image
// buffers the flows work in, the per-finger image stores, the kept sample
// template, the identify statistics of the optimise-identify policies, the
// per-image table and the small words the flows share. The resource create,
// init and destroy of FpSensorLib/resources.cpp bring it into being and tear
// it down; the flows read and write it in between. Library memory only,
// never serialised.
#pragma once
#include <cstddef>
#include <cstdint>

#include "SxAlg.h"

// The image buffers of the flows (g_fp_image_buf). Every buffer holds size
// bytes, comes from SxAlloc zero-filled and is owned by the instance.
struct ST_ZarvoImgeBuf {
  uint32_t size;                   // cols x rows when zarvo_InitFpAlg built it
  uint8_t* g_fpImageBuf;           // the image just acquired
  uint8_t* g_fpImageBufBeforeSpa;  // read out only
  uint8_t* g_fpImageBufAfterSpa;   // the working copy after template extraction
  uint8_t* g_fpImageBufAlg;        // the working copy handed to the algorithm
  uint8_t* g_lastImageBuf;         // cleared by every acquisition
  uint8_t* g_forceEnrollBuf;       // the sample a move-a-little refusal keeps
  uint8_t* g_fpImageBufReserve1;   // identify: best area / matched image
  uint8_t* g_fpImageBufReserve2;   // identify: best quality / matched image
};

// nullptr until zarvo_InitFpAlg succeeds and after the destroy.
extern ST_ZarvoImgeBuf* g_fp_image_buf;

// Frees every buffer of g_fp_image_buf and the instance, clearing the
// pointers; nothing when there is none.
void zarvo_DestroyZarvoImgeBufInstance();

// The images enrolled for one finger, slot i for sub-template i (the first
// cols x rows bytes of it). Stored only while TrueFalseFingerDetect is 1.
inline constexpr int ZARVO_ENROLL_IMAGE_SLOTS = MAX_SUBTEMPLATES_PER_FINGER;
inline constexpr int ZARVO_ENROLL_IMAGE_BYTES = 9216;
struct ST_EnrollImageData {
  int32_t imageCount;  // 0..96
  uint8_t images[ZARVO_ENROLL_IMAGE_SLOTS][ZARVO_ENROLL_IMAGE_BYTES];
};
static_assert(sizeof(ST_EnrollImageData) == 884740, "a count and 96 images of 9216 bytes");
// One block per finger slot, static; zeroed by every resource create.
extern ST_EnrollImageData g_enrollImageData[SX_MAX_FINGERS];

// The template of the last sample that reached template extraction (owned,
// released with SxReleaseZarvoTemplate); nullptr at load.
extern ST_ZarvoTemplate* g_lastTemplate;

// The optimise-identify policy and its histories (newest first). The
// resource create sets level 0, thresholds 5 and 70, all histories 0.
extern uint8_t g_optimizeIdentifyLevel;
extern uint8_t g_optimizeScoreThr;
extern uint8_t g_optimizeQualityThr;
extern int32_t g_fingerScoreHistory[SX_MAX_FINGERS][5];
extern int32_t g_scoreHistory[5];
extern int32_t successMachTimes[SX_MAX_FINGERS];

// Clears the histories of finger slot (its row, its count and the shared
// entry at position slot); another slot does nothing.
void zarvo_ResetOptimizeIdentifyHistory(uint32_t slot);

// The per-image information table: g_slideEnrollGetImageCnt x 16 + 5 bytes
// from SxAlloc, zero-filled by zarvo_InitFpAlg; nullptr before and after.
extern uint8_t* imageInfoBuf;
// Its size in bytes while it exists (0 otherwise).
extern uint32_t g_imageInfoBufSize;

// Frames per swipe the per-image table is sized for (0 at load);
// zarvo_InitFpAlg raises it to ImageRescanCnt.
extern uint8_t g_slideEnrollGetImageCnt;

// Rate of the last classifier run (0 at load; zarvo_InitFpAlg clears it).
extern float g_classifierRate;
// 1 once a template test flow has run; the resource create and destroy
// clear it. While set the template update skips its image check.
extern uint8_t g_tplTestMode;
// Enroll index of the supplied-image test enrollment (finger slot 0).
extern uint16_t g_frrFarEnrollCnt;
// Set by zarvo_FingerDetect; nothing reads it.
extern uint8_t g_fingerDetectFlag;

// The frame handling that the ranked swipe enrollments (variants 6 and 7)
// share: the swipe read, the measuring pass, the cover-area pass, the
// ranking pass and the enroll tail. Variant 6 keeps copies of its ranking
// pass and fills the per-image table; variant 7 keeps only the highest
// measures.
#pragma once
#include <cstdint>

#include "FpSensorLib/swipe_common.h"

struct swipe_rank_flow {
  const char* name;
  bool v7;
  int16_t slot;
  int index;
  uint8_t* out;
  // Heap images of cols x rows bytes: frames are read into frame, most
  // measures and every template are taken from copy.
  swipe_block frame;
  swipe_block copy;
  swipe_tpl first;  // the template that is enrolled ("template_fist")
  swipe_tpl end;    // the template of the frame before it ("template_end")
  // Work images, zero-filled at entry.
  uint8_t enroll[ZARVO_SWIPE_WORK_IMAGE_BYTES] = {};
  uint8_t measure[ZARVO_SWIPE_WORK_IMAGE_BYTES] = {};
  // Variant 6: copies out of the ranking pass.
  uint8_t best_quality[ZARVO_SWIPE_WORK_IMAGE_BYTES] = {};
  uint8_t best_area[ZARVO_SWIPE_WORK_IMAGE_BYTES] = {};
  uint8_t first_frame[ZARVO_SWIPE_WORK_IMAGE_BYTES] = {};
  uint8_t last_frame[ZARVO_SWIPE_WORK_IMAGE_BYTES] = {};
  // Variant 7: the highest quality and area of the ranking pass.
  uint8_t max_quality = 0;
  uint8_t max_area = 0;
};

// The flow's state in one SxAlloc block (its work images stay off the
// stack), zero-filled; nullptr with an error record when memory is short.
swipe_rank_flow* swipe_rank_create(const char* name, bool v7, int16_t slot, int index, uint8_t* out);
// Releases what the flow still owns and frees the block; null is ignored.
void swipe_rank_destroy(swipe_rank_flow* f);

// The entry of variant 6 or 7: the enter line, the readiness check, the
// flow's state, run, then finish (which may change the result), the
// release of everything the flow owns, g_libState 0 and the leave and
// cost-time lines.
int swipe_rank_call(const char* name, bool v7, int16_t slot, int index, uint8_t* out,
                    int (*run)(swipe_rank_flow& f), int (*finish)(swipe_rank_flow& f, int ret));

// Entry steps after the enter line: clears the per-image table, empties the
// rescan list, creates both templates, sets g_libState, reads the swipe and
// allocates frame and copy. 0, FP_RET_ERROR or FP_RET_NOT_FINGER.
int swipe_rank_start(swipe_rank_flow& f);
// Measuring pass and the purge of the frames without area; then, for two or
// more frames, the cover-area pass. 0 with *n frames left, or
// FP_RET_MOVE_FAST when none is left.
int swipe_rank_measure_and_cover(swipe_rank_flow& f, uint8_t* n);
// The ranking pass over n frames; the number of frames that passed.
uint8_t swipe_rank_pass(swipe_rank_flow& f, uint8_t n);
// The enroll tail on f.enroll and f.first: 0 or a negative code.
int swipe_rank_tail(swipe_rank_flow& f);

// Copies saved frame number into the frame buffer and from there into each
// of the given images (null ones skipped).
void swipe_rank_take(swipe_rank_flow& f, uint32_t number, uint8_t* a, uint8_t* b = nullptr, uint8_t* c = nullptr);
// Releases and re-creates tpl and builds it from image with SxGetTemplate.
// 0; FP_RET_ERROR with the record "<name><create_fmt>" when the template
// cannot be created; FP_RET_LOW_QUALITY with "<name><build_fmt>" (the
// extraction's result and -3) when the build fails. Each format's first %s
// is the flow's name.
int swipe_rank_build(swipe_rank_flow& f, swipe_tpl& tpl, uint8_t* image, const char* create_fmt,
                     const char* build_fmt);

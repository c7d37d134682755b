// The swipe flows of the interface: the seven swipe enrollment variants that
// zarvo_Enroll selects by SlideEnrollEn, the enrollment of the whole enroll
// list (zarvo_SlideEnrollAllImage, FpSensorLib.h) and the swipe
// identification that zarvo_Identify selects for SlideEnrollEn 1..5.
//
// Every flow needs the resources and a successful zarvo_InitFpAlg at the
// configured image size; without them it refuses with FP_RET_ERROR and an
// error record. Variants 1, 2, 5, 6 and 7 read a swipe into the saved-frame
// list and also refuse when the sensor's raw frame is larger than the
// flows' image buffers; variants 6 and 7 refuse images above 25600 bytes
// (their work images). g_libState is 1 (enroll) or 2 (identify) during a
// flow and 0 afterwards.
#pragma once
#include <cstdint>

#include "SxAlg.h"

// ---- enrollment (results: FP_RET_* of FpSensorLib.h) ----
// One swipe from the saved-frame list, enrolling an evenly spread selection
// of its cleaned frames at index, index + 1, ...; V2 also drops the frames
// that cover the area of the reader's last frame. out goes to
// SxEnrollByTemplate. The number of samples enrolled (> 0), 0 when none may
// be taken, else the last sample's failure or a negative code.
int zarvo_SlideEnroll_V1(int slot, int index, uint8_t* out);
int zarvo_SlideEnroll_V2(int slot, int index, uint8_t* out);
// One direct capture enrolled at index: 0 or a negative code.
int zarvo_SlideEnroll_V3(int slot, int index, uint8_t* out);
// One direct capture kept in the enroll list with its template in
// g_lastTemplate: 0 or a negative code. The first argument is not read.
int zarvo_SlideEnroll_V4(int reserved, int index);
// One swipe; one or a few of its frames kept in the enroll list: the number
// kept (0 when none may be taken) or a negative code. The first argument is
// not read.
int zarvo_SlideEnroll_V5(int reserved, int index);
// One swipe ranked frame by frame; one frame enrolled at index: 0 or a
// negative code. V7 re-checks most failures on the raw frames of the swipe
// and reports FP_RET_MOVE_FAST when two consecutive ones moved too fast.
int zarvo_SlideEnroll_V6(int16_t slot, int index, uint8_t* out);
int zarvo_SlideEnroll_V7(int16_t slot, int index, uint8_t* out);

// ---- identification ----
// Up to ImageRescanCnt frames (at least one), each gated on its area and
// verified against every enrolled finger. 0 on a match with *fingerIndex and
// *updateFlag written (the caller has tested both pointers); otherwise -1,
// -2, -4, -5 or the template extraction's code, the outputs untouched.
int zarvo_SildeIdentify(uint8_t* fingerIndex, uint8_t* updateFlag);

// ---- the matcher as the swipe flows reach it ----
// The matcher and classifier operations the swipe flows call, in one table
// so that a test can script their answers; it starts out holding the
// matcher's own entries (SxAlg.h) and the interface's classifier wrappers.
struct zarvo_swipe_ops_t {
  int16_t (*get_image_quality)(const uint8_t* image, ST_FpSensorImageInfo* info);
  int (*get_image_phy_area)(const uint8_t* image);
  int (*get_wet_percent)(const uint8_t* image, int width, int height);
  int (*cover_area)(const uint8_t* img1, const uint8_t* img2, uint16_t rows, uint16_t cols, int r, float thr);
  int (*get_template)(uint8_t* image, ST_ZarvoTemplate* tpl, const ST_FpSensorImageInfo* info);
  int (*get_template_for_enroll)(uint8_t* image, ST_ZarvoTemplate* tpl);
  int (*verify_by_template)(ST_ZarvoTemplate* sample, int16_t* fingerIdx, int16_t* updateFlag, ST_HMatrix* hOut,
                            uint8_t quick);
  int (*enroll_by_template)(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t enrollIndex, uint8_t* result);
  int (*enroll_tips_template)(int32_t tipsEn, ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t count, int32_t p1,
                              uint32_t p2, uint8_t p3, uint8_t p4);
  int (*is_get_required_image)(ST_ZarvoTemplate* a, ST_ZarvoTemplate* b, uint8_t thr);
  int (*enroll_speed_fast_justify)(const uint8_t* prev, const uint8_t* cur, int width, int height);
  int (*enroll_non_finger_predict)(const uint8_t* image);
  int (*identify_non_finger_predict)(const uint8_t* image);
};
extern zarvo_swipe_ops_t g_swipeOps;
// The table as it starts out.
extern const zarvo_swipe_ops_t ZARVO_SWIPE_OPS_DEFAULT;

// mx4132 gestures: in gesture mode the sensor is a small touch pad. A touch
// switches the chip to navigation scans (ten sensor rows of 64 pixels), the
// navigation base comes from the image base, and every frame's difference
// against it gives a binary touch map, a touch count and a centroid. The
// centroid track from touch to lift-off decides the gesture code.
//
// mx4132_GestureStart and mx4132_GestureDetect, the event decoder's entry
// points, are declared in chips/mx4132/mx4132.h.
#pragma once
#include <cstdint>

#include "chips/mx4132/afe.h"

inline constexpr int MX4132_NAV_ROWS = 10;
inline constexpr int MX4132_NAV_PIXELS = MX4132_NAV_ROWS * MX4132_COLUMNS;  // 640
inline constexpr uint32_t MX4132_NAV_FRAME_BYTES = MX4132_NAV_PIXELS * 2;   // 1280
static_assert(MX4132_NAV_FRAME_BYTES == 1280);
inline constexpr int MX4132_NAV_MAX_FRAMES = 300;
// Image row of each navigation row (the rows the navigation scan samples).
inline constexpr uint16_t MX4132_NAV_ROW_OF[MX4132_NAV_ROWS] = {8, 9, 24, 25, 40, 41, 56, 57, 72, 73};
// Added to the sampled image base, so the base always lies above a frame.
inline constexpr uint16_t MX4132_NAV_BASE_OFFSET = 4000;

// One frame of a gesture track: centroid row (image rows) and column, touch count.
struct mx4132_nav_record_t {
  int32_t R;
  int32_t C;
  int32_t T;
};
// The navigation base (frame order), built at every gesture start.
extern uint16_t mx4132_nav_base[MX4132_NAV_PIXELS];
// Records 0..2 come from the gesture start, detection goes on from 3.
extern mx4132_nav_record_t mx4132_nav_records[MX4132_NAV_MAX_FRAMES];
// The frame counter: 3 after a gesture start, then where detection stopped.
extern uint16_t mx4132_nav_frame_count;

// Navigation scan registers, programmed once until the next driver reset
// (REG4132.gesture_inited): wake, SRAM 0x1808 bits 13..11 := 1 and the ten
// row words 0xC2, 0xC5, ..., 0xDD bits 5..3 := 1, 2..0 := 0. SFR 0x9A is
// opened for them and closed again on every call.
void mx4132_NavScanSetting();
// One navigation frame (1280 FIFO bytes at 0x1A05, big-endian) into
// MX4132_NAV_PIXELS values at frame. Returns 0, -201 for null, or the
// transfer's code (the frame then holds zeros for the bytes not read).
int mx4132_nav_data_get_one_frame(uint16_t* frame);
// mx4132_nav_base := the navigation rows of mx4132_img_base + 4000.
void mx4132_gesture_get_nav_base();
// Difference of frame (MX4132_NAV_PIXELS values) below mx4132_nav_base, less
// the frame's noise floor; map (MX4132_NAV_PIXELS bytes) gets 1 where it is
// above Mx4132_cfg.nav_noise_floor outside the edge columns, isolated inner
// points cleared. Returns the touch count (the points left).
uint32_t mx4132_gesture_get_nav_diff(const uint16_t* frame, uint8_t* map);
// Centroid of map over columns 1..62: *R in image rows, *C in columns;
// both 0 for an empty map.
void mx4132_gesture_compute_centroid(const uint8_t* map, uint16_t* R, uint16_t* C);
// The first three frames of a touch into records 0..2 (frame counter 0..3).
// Returns the touch count of frame 0.
int32_t mx4132_GestureDetectFirst();
// The direction rules on records 0..last with end frame end (at most last)
// and the number of covered frames (logged only): 1 left, 2 right, 4 up,
// 8 down, 32 tap.
uint8_t mx4132_GestureDirection(const mx4132_nav_record_t* records, uint16_t last, uint16_t end, uint32_t cover);
// Slot query_gesture_status: the stored gesture code (mx4132_gesture_result).
int mx4132_query_gesture_status();

// sx41xx gestures: navigation scans read a few sensor rows (the navigation
// regions, Sx41xx_cfg.nav_regions of them), a navigation base is sampled
// from the image base, and each frame's difference against it gives a
// binary touch map, a touch count and a centroid. Chip 0x4164 (long and
// narrow) recognises swipes along its long axis; 0x4156 and 0x4133 run the
// rule set with an end frame chosen from the touch counts.
//
// The navigation buffers (nav[0] base, nav[1] frame) exist only while the
// configuration's navigation_mode is above 0.
#pragma once
#include <cstdint>

inline constexpr uint32_t SX41XX_NAV_RECORDS = 250;

// One navigation frame: centroid row R, column C and touch count.
struct sx41xx_nav_record_t {
  uint16_t row;
  uint16_t column;
  uint16_t touch;
};
struct sx41xx_gesture_state_t {
  sx41xx_nav_record_t records[SX41XX_NAV_RECORDS];
  uint16_t frame_count;
};
extern sx41xx_gesture_state_t sx41xx_gesture;
// The last gesture code, written by the event decoder.
extern uint8_t sx41xx_gesture_result;

// Image row sampled by navigation row r (offset + 8 t[r]).
uint16_t sx41xx_nav_row_weight(uint32_t r);
// Programs the navigation rows (while nav_regs_stale is 1).
void sx41xx_nav_scan_set();
// One navigation frame (12-bit values) into out. 0, or -1 for null out.
int sx41xx_nav_data_get_one_frame(uint16_t* out);
// nav[0] := the image-base rows the navigation rows sample.
void sx41xx_gesture_get_nav_base();
// Difference, noise floor, binary map (written over diff) and touch count
// of frame against base, for chip 0x4164 and for 0x4156 / 0x4133.
int sx41xx_gesture_get_nav_diff(const uint16_t* base, const uint16_t* frame, uint16_t* map);
int sx41xx_gesture_get_nav_diff_4156(const uint16_t* base, const uint16_t* frame, uint16_t* map);
// Centroid of a binary map: *row weighted by the sampled image rows, *column
// over columns 1 .. W - 2; 0, 0 for an empty map.
void sx41xx_gesture_compute_centroid(const uint16_t* map, uint16_t* row, uint16_t* column);
// Frames 0..2 of a gesture into the records.
void sx41xx_gesture_detect_first();
// Navigation set-up, base and first frames; 0 when frame 0 covers more than
// a fifth of the navigation pixels, else -1 (also without the buffers).
int sx41xx_gesture_start();
// Follows the finger to its lift and returns the gesture code (1 left, 2
// right, 4 up, 8 down, 16 double tap, 32 tap, 64 long, 85 undetermined).
int sx41xx_gesture_detect();
// The 0x4164 swipe detector behind sx41xx_gesture_detect.
int sx41xx_gesture_direction();
// The detector of chips 0x4156 and 0x4133.
int sx41xx_gesture_detect_4156();
// Slot query_gesture_status: the stored gesture code.
int sx41xx_query_gesture_status();

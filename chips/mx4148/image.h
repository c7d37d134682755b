// mx4148 images for the algorithm library and gestures.
//
// Capture: one raw scan minus the image base, edges shielded, white points
// repaired, scaled by the raw minimum and maximum of a cumulative histogram
// and inverted into an 8-bit image (ridges dark). The touch-time deviation
// measure (chips/mx4148/fdt.h) captures once and the library's next capture
// gets that image instead of a new scan.
//
// Gestures run in finger-detect mode: navigation frames of 7 rows x 56
// columns come from the FIFO, their difference against the navigation base
// (the image-base rows the navigation rows sample) gives a binary touch map,
// and the centroid track decides the gesture.
#pragma once
#include <cstdint>

#include "chips/mx4148/mx4148.h"

// ---- capture ----
// The 8-bit image of the last mx4148_capture_image, and whether the library
// has had it yet (1 at load: nothing to hand out).
extern uint8_t mx4148_first_img[MX4148_PIXELS];
extern uint8_t mx4148_first_img_used;
// |raw - base| per pixel of the last capture, sensor order.
extern uint16_t mx4148_img_diff_abs[MX4148_PIXELS];
// Quality, area and condition of the last image the library measured.
extern uint8_t mx4148_img_quality;
extern uint8_t mx4148_img_area;
extern uint8_t mx4148_img_cond;

// Reverses each group of four consecutive values (the chip's pixel order to
// the sensor's and back); a last partial group stays.
void mx4148_img_reverse_quads(uint16_t* values, uint32_t count);
// Edge shielding of a 56 x 56 map: columns 1 then 0 take column 2, columns
// 54 then 55 column 53, rows 1 then 0 row 2, rows 54 then 55 row 53. who
// names the caller in the logs.
void mx4148_img_shield_edges(uint16_t* img, const char* who);
// Rescales MX4148_PIXELS values in place into 0..250 by the cumulative
// histogram's minimum and maximum (a flat image is centred on 128). Returns 0.
int mx4148_find_min_max(uint16_t* values);
// One capture into image (MX4148_PIXELS bytes), also kept in
// mx4148_first_img; fills mx4148_img_diff_abs. Returns 0, -201 for null.
int mx4148_capture_image(uint8_t* image);
// The library callbacks mx4148_get_imagedata (the touch-time image first,
// then new captures, each measured by zarvo_SendImageAndGetQualityAreaCond)
// and mx4148_img_send_info_to_alg are declared in yk_ta/device/device.h;
// they live apart (image_alg.cpp) so that only programs that link a library
// pull them in.

// ---- gestures ----
inline constexpr int MX4148_NAV_ROWS = 7;
inline constexpr int MX4148_NAV_PIXELS = MX4148_NAV_ROWS * MX4148_COLUMNS;  // 392
inline constexpr uint32_t MX4148_NAV_FRAME_BYTES = MX4148_NAV_PIXELS * 2;
inline constexpr int MX4148_NAV_MAX_FRAMES = 249;
// Image row of each navigation row.
inline constexpr uint16_t MX4148_NAV_ROW_OF[MX4148_NAV_ROWS] = {4, 12, 20, 28, 36, 44, 52};

// One frame of a gesture track: centroid row and column, touch count.
struct mx4148_nav_record_t {
  int32_t R;
  int32_t C;
  int32_t T;
};
// The navigation base (chip order, like the frames), refreshed with the
// image base.
extern uint16_t mx4148_nav_base[MX4148_NAV_PIXELS];
extern mx4148_nav_record_t mx4148_nav_records[MX4148_NAV_MAX_FRAMES];
// Index of the last frame of the last gesture.
extern uint16_t mx4148_nav_frame_count;
// The last gesture code (written by the event decoder).
extern uint8_t mx4148_gesture_result;

// The navigation rows of mx4148_img_base into mx4148_nav_base.
void mx4148_nav_base_from_img_base();
// Navigation scan registers: 0x1808 bits 13..11 := 1 and the seven row words
// 0xC1..0xCD (bits 5..3 := 0, 2..0 := 4) behind the SFR 0x9A gate.
void mx4148_NavScanSetting();
// One navigation frame from the FIFO into MX4148_NAV_PIXELS host values.
// Returns 0, -201 for null.
int mx4148_nav_data_get_one_frame(uint16_t* frame);
// Difference of frame against the navigation base (floor 0, groups of four
// back into sensor order), binary map (above the noise floor, edge columns
// 0), isolated points cleared. map receives MX4148_NAV_PIXELS bytes 0/1.
// Returns the touch count.
uint32_t mx4148_gesture_get_nav_diff(const uint16_t* frame, uint8_t* map);
// Centroid of map over columns 1..54: *R in image rows, *C in columns;
// both 0 for an empty map.
void mx4148_gesture_compute_centroid(const uint8_t* map, uint16_t* R, uint16_t* C);
// Gesture start at a touch in gesture mode: arms finger-up detection and
// takes the first three frames as records 0..2. Returns 0.
int mx4148_GestureStart();
// Follows the finger frame by frame from record 3 until it lifts (or 249
// frames: long press, 64) and returns the gesture code; a tap followed by a
// touch within five 10 ms checks is a double tap (16).
uint8_t mx4148_GestureDetect();
// The direction rules on records 0..last: 1 left, 2 right, 4 up, 8 down,
// 32 tap.
uint8_t mx4148_GestureDirection(const mx4148_nav_record_t* records, uint16_t last);
// Slot query_gesture_status: the stored gesture code.
int mx4148_query_gesture_status();

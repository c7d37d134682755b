// mx4132 image side: the image DAC search and its refinement, the image base
// (a no-finger frame with its CRC word) and its refresh, the combined base
// update, white-point repair, and the capture pipeline that turns one scan
// into the library's 8-bit image (with the image-information callback).
//
// Images here are MX4132_PIXELS (64 x 80) 16-bit values, rows one after the
// other. The capture pipeline lives in its own file (capture.cpp) because it
// is the only part that calls into the algorithm library.
#pragma once
#include <cstdint>

#include "chips/mx4132/afe.h"

// The image base: MX4132_PIXELS values, then the CRC-16 of its first 256 bytes.
inline constexpr int MX4132_BASE_CRC_INDEX = MX4132_PIXELS;
inline constexpr uint16_t MX4132_BASE_CRC_WORDS = 128;
extern uint16_t mx4132_img_base[MX4132_PIXELS + 1];
// The last frame scanned by the base update and the base check.
extern uint16_t mx4132_img_new[MX4132_PIXELS];

// Quality, area and condition of the last capture (for the library).
extern uint8_t mx4132_img_quality;
extern uint8_t mx4132_img_area;
extern uint8_t mx4132_img_cond;

// Median bin of a 1024-bin histogram of the inner area (rows 1..78,
// columns 2..61, v >> img_sel_1804); 1024 when none qualifies.
uint16_t Img_Get_Avg_Middle(const uint16_t* img);
// Pixels of the inner area below 500 (*low) and above 4012 (*high).
void mx4132_img_count_saturated(const uint16_t* img, uint32_t* low, uint32_t* high);
// Mean square deviation of d = b - a over the frame, in 64-bit signed sums.
uint32_t mx4132_img_diff_variance(const uint16_t* a, const uint16_t* b);

// Image DAC search for the histogram middle 512 (S_DAC_Auto), then the
// refinement. 0, or -1 (the DAC keeps the last value tried).
int mx4132_AutoSDacUpdate();
// One step of the DAC by the saturation counts of img (taken at the current
// DAC; rescanned into img when a step is tried).
void mx4132_Img_Get_Better_DAC(uint16_t* img);
// mode 1: DAC search and a new base; other modes: one frame refreshes the
// base (mx4132_img_base_refresh). Stores the CRC word. 0 or -1.
int mx4132_img_base_Update(uint8_t mode);
// The refresh rule, per pixel against the base as it was: a value at or
// below the base keeps it; a rise of up to 300 is taken; a larger rise is
// taken on the outermost rows and columns, and inside only when one of the
// four neighbours rose by more than 99 (else it is an isolated jump).
// Returns the number of pixels changed.
int mx4132_img_base_refresh(uint16_t* base, const uint16_t* fresh);
// The finger-detect bases from 10 stable readings, then always a new image
// base. 0, or -1 when either failed.
int mx4132_Update_Base();
// White points of rows 2..77, columns 2..61, in place, row by row: a pixel
// with more than two of its four neighbours above it + 50, or more than two
// below it - 50, becomes their average.
void mx4132_white_Point_Handle(uint16_t* img);

// ---- capture (capture.cpp) ----
// The difference image base - raw (0 where the raw is not below the base) of
// one scan, edge columns and rows copied inwards, white points repaired.
void Mx4132_Img_Get_Diff(uint16_t* out);
// Mean square deviation of the difference image (64-bit signed sums).
uint32_t Mx4132_Mse_For_NonFinger_Judgement(const uint16_t* diff);
// mean of the five entries around each one (clipped at the ends), all from
// the unsmoothed input; n at most 256.
void mx4132_smooth5(float* values, int n);
// Row-noise removal on the 8-bit image (64 x 80).
void mx4132_img_power_noise_handle(uint8_t* image);
// 100 x (pixels at most 250) / (width x height); -1 for a null image or size 0.
int mx4132_img_get_area(const uint8_t* image, int width, int height);
// Library capture callback (declared in yk_ta/device/device.h): one scan into
// image (MX4132_PIXELS bytes, 0..249 on the finger, 254 without), measured by
// the library. 0, -5 for a moving finger or an area below 50 (the image and
// the information bytes are filled all the same), -12 when the working
// buffers cannot be had, -201 for a null image.
int mx4132_capture_image(uint8_t* image, int arg);

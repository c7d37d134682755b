// sx41xx capture pipeline and the driver's own image filters: the
// difference image (base - raw, overflow mark 4092), the mean-square
// rejection, the two normalisations (flat with segmentation and masked
// stretch; curved-surface band pass with local equalisation), the power
// noise correction, and the library's capture and image-information
// callbacks.
//
// Images are row-major, rows x cols pixels without padding. Filter results:
// 0, -1 for bad arguments (null pointer, non-positive size), -12 when a
// working buffer cannot be allocated (logged). Working buffers come from
// the heap per call and are zero-filled before release. A mask byte is 1
// for an invalid (excluded) pixel.
#pragma once
#include <cstdint>

// Quality, area and condition of the last capture (255: not filled in).
struct sx41xx_img_info_t {
  uint8_t img_quality;
  uint8_t img_area;
  uint8_t img_cond;
};
extern sx41xx_img_info_t sx41xx_img_info;

// ---- library callbacks (declared for the library in yk_ta/device/device.h) ----
// sx41xx_img_data_get_alg(image, arg): sx41xx_img_capture with arg as a byte.
// sx41xx_img_send_info_to_alg(quality, area, cond): copies sx41xx_img_info
// into the non-null pointers; returns 0.

// ---- capture ----
// One capture into image (columns x rows bytes, owned by the caller): 0, or
// -5 when the mean-square check (not in APK test mode) or the library's
// area (below 50) rejects it; image is left untouched after the mean-square
// rejection. arg plays no part. The frame buffer is cleared afterwards.
int sx41xx_img_capture(uint8_t* image, uint8_t arg);
// One scan into frame (the frame buffer), turned into the difference
// image against the base, border-filled and white-point repaired; lowers
// img_inte when more than 9 % of the pixels overflow. Returns 0 or -1.
int sx41xx_img_get_diff(uint16_t* frame);
// Mean-square deviation of the columns x rows values of img.
uint32_t sx41xx_img_get_mse(const uint16_t* img);

// ---- filters ----
// Mirror index without repeating the edge: -1 -> 1, n -> n - 2; 0 for n = 1.
int sx41xx_reflect_index(int i, int n);
// Mean over a (2 (k / 2) + 1)-square window (reflected borders); needs
// 1 <= k < cols and k < rows; k = 1 copies. dst may be src.
int sx41xx_img_box_filter(const float* src, int rows, int cols, int k, float* dst);
// Separable [0.25 0.5 0.25] in Q16, each pass truncating. dst may be src.
int sx41xx_img_gaussian_blur(const uint8_t* src, int rows, int cols, uint8_t* dst);
// Grey-level maximum over 19 columns x 25 rows (reflected borders). dst may be src.
int sx41xx_img_dilate(const uint8_t* src, int rows, int cols, uint8_t* dst);
// Global histogram equalisation; nothing for a null pointer or no pixels.
void sx41xx_img_equalize_hist(const uint8_t* src, int rows, int cols, uint8_t* dst);
// Rank of each pixel in its 3-column x 55-row window (edge-repeating
// mirror of 27 rows above and below). mask takes no part. dst must not be src.
// The algorithm library has its own routine of this name (SxStretch.h); the
// driver's copy lives in its own inline namespace so that a program linking
// both gets two distinct symbols.
inline namespace sx41xx_driver {
int curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* mask, int rows, int cols, uint8_t* dst);
}
// src with 27 mirrored rows (edge repeated) above and below into dst
// ((rows + 54) x cols bytes).
void sx41xx_img_border_reflect(const uint8_t* src, int rows, int cols, uint8_t* dst);
// The 1 % and 99 % points of the valid pixels as fractions (*lo, *hi) of
// their value range; 0 and 1 when the range is empty.
void sx41xx_img_stretch_masked(const uint8_t* src, const uint8_t* mask, int rows, int cols, float* hi, float* lo);
// Removes row offsets from the inner rows of an 8-bit image of the chip
// geometry (at most 200 rows), keeping them in 5..250.
void sx41xx_img_row_mean_correct(uint8_t* img);
// Copies the second row and column onto the outermost ones of a difference
// image of the chip geometry (an overflow mark is not copied).
void sx41xx_img_border_fill(uint16_t* img);

// ---- normalisation stages (n = rows x cols) ----
// Flat normalisation of the difference image d: norm16 (0..2048) and norm8
// (0..254) inverted by d's valid range, mask cleared. The three outputs
// hold n values each.
void sx41xx_img_normalize_v2(const uint16_t* d, int rows, int cols, uint16_t* norm16, uint8_t* norm8, uint8_t* mask);
// The invalid area of norm8 into mask: clipped, equalised, segmented by
// local variance, small regions dropped, dilated, borders excluded.
int sx41xx_img_calc_invalid_area(const uint8_t* norm8, int rows, int cols, uint8_t* mask);
// mask := 1 where the 9 x 9 standard deviation of img is below 5.
int sx41xx_img_segment_by_local_variance(const uint8_t* img, int rows, int cols, uint8_t* mask);
// Keeps the 4-connected regions of mask with at least n / 50 pixels.
int sx41xx_img_get_connected_area(uint8_t* mask, int rows, int cols);
// The flat path's last step: norm16 stretched between the 1 % and 99 %
// points of the valid pixels into out (0..250, 250 written as 254).
void sx41xx_img_stretch_by_mask(const uint16_t* norm16, const uint8_t* norm8, const uint8_t* mask, int rows, int cols,
                                uint8_t* out);
// The curved-surface normalisation of d into out (band pass, local
// equalisation, blur, inverted; 254 where d is at its floor).
int curved_surface_img_normalize_v3(const uint16_t* d, int rows, int cols, uint8_t* out);

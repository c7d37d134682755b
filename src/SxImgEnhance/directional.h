// The steps of the directional enhancement (SxImgEnhance.h), each usable on
// its own. Internal to the enhancement module.
#pragma once
#include <cstdint>

namespace imgenh_detail {

// Writes the 7 x 7 kernel I - L_d / 14 (row-major) of line pattern d: 0
// horizontal, 1 vertical, 2 diagonal, 3 anti-diagonal (d above 3 gives 3).
void directional_kernel(int d, float* kernel);

// Gradient directions in degrees 1..180 (180 also for 0) of a rows x cols
// 16-bit image into out (rows x cols bytes): on the half-resolution map
// (border samples, 1-2-1 binomial means inside) the Sobel moments 512 gx gy
// and 256 (gx^2 - gy^2) in 64 bits, their (2 radius + 1)^2 window means
// (reflect border, edge repeated; float quotient, plus one half, floor),
// half their double-precision atan2 rounded to whole degrees, spread to 2 x
// 2 blocks (the last half row and column also cover an odd last row and
// column). Images without a half-resolution element give 180. 0; -1 for a
// null pointer, rows or cols below 1, a negative radius or maps beyond one
// working block; -2 when working memory cannot be allocated (out untouched).
int directional_orientation64(const uint16_t* src, int rows, int cols, int radius, uint8_t* out);

// The line-response and band-boost steps in place on a rows x cols 8-bit
// image with its orientation map (degrees): the four kernels' responses
// (SxConvole, then SxMeanFilter_u8 radius 1) give per pixel diff = R0 - R1
// below 30 and from 151, R3 - R2 for 30..60, R1 - R0 for 61..119, R2 - R3
// for 120..150, and the pixel x becomes trunc(diff * 0.3 + x) (double)
// saturated to 0..255; then x + B2 + 2 B3 - B4 - 2 B5 saturated, Br the box
// means of radius r (SxBoxFilter_u8). 0; -1 for a null pointer, rows or
// cols below 1 or an image beyond one working block; -2 when the response
// planes cannot be allocated; -3 when a filter fails (the image may then
// hold the first step).
int directional_combine(uint8_t* img, const uint8_t* orient, int rows, int cols);

}  // namespace imgenh_detail

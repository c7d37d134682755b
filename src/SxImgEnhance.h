// Image enhancement of the algorithm library built on the orientation of the
// ridges, and the helpers of its source that the flows do not call.
#pragma once
#include <cstdint>

#include "SxImgProc.h"

// ===================== directional enhancement and helpers =====================

// Enhances an 8-bit image (width x height pixels in rows of rowStep bytes)
// into *dst: the spectrum loses the values below half the mean
// magnitude (FFTMagnitudeThreshold 0.5) and those outside the ellipse of
// ratio 0.8 (FFTLowPass2), the inverse is stretched between its 1 %
// percentiles (SxPercentileStretch_u8); every pixel x of that image then
// adds 0.3 times the difference of the 7 x 7 line responses (I - L / 14,
// smoothed by the 3 x 3 mean) that its orientation selects (the block
// orientation of the image times 256, 7 x 7 moment averaging, worked in 64
// bits), saturated to 0..255; finally x + B2 + 2 B3 - B4 - 2 B5 with Br the
// box means of radius r, saturated. When *dst is null a DEPTH_8U image of
// the source's size is created into it (the caller owns it, and it stays
// there even when the call then fails); otherwise *dst must be an 8-bit
// image of the source's size; it is written only on success. 0; -1 (with an
// error record) for a null or unusable image, an empty source, a
// destination of another size or depth, or when a working buffer cannot be
// allocated or a step fails.
int SxDirectionalEnhance(const ST_Image* src, ST_Image** dst);

// Binarises a rows x cols 8-bit image at the mean of its histogram with the
// extreme tails left out: with q = (N + 10) / 20 (N pixels), the bins from
// the first where the count from below reaches q plus one up to the first
// where the count from above reaches q minus one give T = round(S / n)
// ((S * 256 / n + 128) >> 8, 64-bit) over their n pixels of grey sum S; T is
// the upper bound when the range is empty or reversed. Below 10 pixels the
// whole range 0..255 counts. dst = 255 where src >= T, else 0 (a two-level
// 0 / 255 image keeps its levels; a flat image becomes all 255). dst may be
// src. 0; -1 (nothing written) for a null pointer or rows or cols below 1.
int SxBinarizeTrimmedMean(const uint8_t* src, int rows, int cols, uint8_t* dst);

// Rotates a rows x cols 8-bit image by angle radians about (cols / 2, rows /
// 2) (integer halves) by forward bilinear splatting: every source pixel
// spreads 1024 v over the four cells around its rotated place (weights
// truncated, cells outside dropped), and dst = (sum + 512) >> 10, saturated
// to 255. Angle 0 reproduces the image. dst is a separate buffer. 0; -1
// (nothing written) for a null pointer, rows or cols below 1, an angle that
// is not finite, an image beyond one working block, or when the accumulator
// cannot be allocated.
int SxRotateImage_u8(const uint8_t* src, int cols, int rows, float angle, uint8_t* dst);

// The padding of SxPadImage_u16 (enhance_toolkit.h) under a second name:
// reflect padding, edge repeated, into (rows + 2 padRows) x (cols + 2
// padCols) pixels of dst (src and dst must not overlap). 0; -1 (with an
// error record, nothing written) for the arguments SxBorderFill refuses.
int SxPadImage2_u16(const uint16_t* src, int rows, int cols, int padRows, int padCols, uint16_t* dst);

// The summed-area table of SxIntegralImage_s32 (enhance_toolkit.h) under a
// second name: (rows + 1) x (cols + 1) entries, row 0 and column 0 zero, sums
// wrapping modulo 2^32. 0; -1 (nothing written) for a null pointer or cols
// below 0.
int SxIntegralImage3_s32(const int32_t* src, int rows, int cols, int32_t* dst);

// Image enhancement before binarisation: ridge-orientation fields, the
// orientation-selected Gaussian (Gabor) smoothing, the integer kernels of the
// pre-threshold pipeline (robust range stretch, Q16 Gaussian blur, local
// min-max smoothing), directional maxima over the line-step tables, the
// small-image enhancement, the pre-threshold process with the image
// preparation around it, the binary images built from prepared images, and
// the directional enhancement and helpers the flows do not call.
//
// Images are raw row-major buffers without row padding unless an ST_Image is
// passed; the order of the size arguments is given per function (several
// take the row length first). Working memory comes from SxSafeAlloc and is
// released on every path before a function returns. Orientations are whole
// degrees measured from the column axis toward the downward row axis.
#pragma once
#include <array>
#include <cstdint>

#include "SxImgProc.h"

// ===================== orientation fields =====================
// Both estimators work on a half-resolution map H of (rows / 2) x (cols / 2)
// elements: border elements are plain samples of the image, interior ones
// the 3 x 3 binomial mean around the sample, (sum of 1-2-1 x 1-2-1 weighted
// pixels) >> 4. Every half-resolution value covers a 2 x 2 block of the
// output; for an odd size the last half-resolution row (column) also covers
// the odd last image row (column), so every output pixel is written.

// Gradient directions in degrees 1..180 (180 also stands for 0) of a
// rows x cols 16-bit image into out (rows x cols bytes, caller-owned): the
// moments 512 gx gy and 256 (gx^2 - gy^2) of the 1-2-1 Sobel responses on H
// (32-bit, wrapping), box-averaged over (2 radius + 1)^2 half-resolution
// elements with SxBoxFilter_f32, then half their angle atan2 rounded to whole
// degrees. A flat image gives 180 everywhere. Returns 0; -1 (out untouched)
// for a null buffer, rows or cols below 2, a negative radius, or working
// memory that cannot be allocated.
int SxBlockOrientation(const uint16_t* src, int rows, int cols, int radius, uint8_t* out);

// Ridge orientations 0..179 of a rows x cols 8-bit image into map (rows x
// cols bytes, caller-owned), and the min-max normalised copy of the image the
// map was taken from into norm (rows x cols bytes, caller-owned; may be
// null). The orientation of a half-resolution element comes from the Sobel
// moments gx^2 - gy^2 and 2 gx gy of H summed over the 27 x 27 elements
// around it that are interior elements of H: o = half of atan2(sum of
// differences, sum of products) in whole degrees, stored as 135 - o modulo
// 180 (135 where the sums are 0; 90 for a vertical edge). An image of one
// row or column has no half-resolution map: its orientations are all 0.
// Returns 0; -1 for rows or cols below 1 or a null src or map; -2 when
// working memory cannot be allocated (map and norm untouched).
int SxRidgeOrientationMap_u8(const uint8_t* src, int rows, int cols, uint8_t* map, uint8_t* norm);

// The ridge orientations of SxRidgeOrientationMap_u8 steering the 12-kernel
// Gabor bank SxGaborFilterBank_s16 (gamma 1.0, sigma 1.9, lambda 5, radius 3)
// over the normalised image, into out (rows x cols 16-bit values,
// caller-owned). Returns 0; -1 for rows or cols below 1 or a null buffer; -2
// when working memory cannot be allocated (out untouched); -3 when the filter
// bank fails.
int SxOrientationField_u8(const uint8_t* src, int rows, int cols, uint16_t* out);

// ===================== orientation-selected Gabor enhancement =====================

// Number of kernels of the enhancement bank and their angular step (pi / 14,
// added to a float accumulator starting at 0).
inline constexpr int SX_GABOR_ENHANCE_KERNELS = 13;
inline constexpr float SX_GABOR_ENHANCE_STEP = 0.22439948f;

// The kernel of the bank that serves a gradient direction o in degrees:
// values above 180 are first reduced by 180; 8..173 select
// (int)((o - 7) / 14.0f) + 1 (1..12), everything else kernel 0.
int SxGaborEnhanceKernelIndex(int orientation);

// Writes the (2 half + 1)^2 taps of kernel k (0..12) of the bank, row by row
// (dy, then dx from -half): exp(K (u^2 + aspect^2 v^2)) with
// K = (-0.5 / (pi (half scale)^2)) / (aspect^2 + 1), u along the kernel's
// angle and v across it, scaled to sum 1 (a Gaussian of variance
// pi (half scale)^2 (1 + aspect^2) along the angle). Returns 0; -1 (nothing
// written) for a null taps, k outside 0..12, half below 1 or beyond
// SX_GABOR_MAX_RADIUS, or a scale or aspect that is not a positive number.
int SxGaborEnhanceKernel(float aspect, int half, float scale, int k, float* taps);

// Smooths a rows x cols 16-bit image (grey levels held in 16 bits) with, per
// pixel, the kernel SxGaborEnhanceKernelIndex picks from the pixel's
// direction of SxBlockOrientation (radius 2; a failed orientation map leaves
// kernel 0 everywhere): the weighted mean over the taps inside the image
// divided by their sum, the input pixel where the weighted sum is 0,
// saturated to 0..65535 and truncated. Note the order: the row length cols
// comes before the row count. dst may be src (filtered through a temporary
// image; src unchanged on failure). Returns 0; -1 (dst untouched) for a null
// buffer, rows or cols below 1, arguments SxGaborEnhanceKernel refuses, or
// working memory that cannot be allocated.
int SxGaborEnhance_s16(const uint16_t* src, int cols, int rows, float aspect, int half, float scale, uint16_t* dst);

// ===================== pre-threshold filter kernels =====================
// Dense rows x cols buffers, rows before cols in all three.

// Maps a rows x cols signed 32-bit map in place to 0..255 between robust
// bounds taken from the member pixels (mask byte non-zero): the larger of the
// 0.5 % percentile of a 400-bin histogram, the smallest member and (with at
// least 101 members) the mean minus three deviations, and likewise for the
// upper bound; every element, member or not, becomes
// clamp((255 (v - lo) + d / 2) / d, 0, 255), d = hi - lo. The products and
// sums are worked in 64 bits. Returns 0; -1 (data untouched) for a null data
// or mask or rows or cols below 1; -4 when the bounds leave no range (d < 1),
// with every byte of data set to 0x01.
int SxHistRangeStretch_s32(int32_t* data, const uint8_t* mask, int rows, int cols);

// Largest tap count of SxGaussianBlurQ16.
inline constexpr int SX_BLUR_Q16_MAX_TAPS = 99;

// The size taps of SxGaussianBlurQ16 for sigmaQ16 (sigma x 65536; sigma <= 0
// becomes 0.3 ((size - 1) / 2 - 1) + 0.8): the double Gaussian samples,
// normalised by their double sum, rounded to float, times 65536 truncated.
// Returns 0; -1 (nothing written) for a null taps or a size that is not odd
// in 1..SX_BLUR_Q16_MAX_TAPS.
int SxGaussianTapsQ16(int sigmaQ16, int size, int32_t* taps);

// Separable Gaussian blur of unsigned 16-bit data with the taps of
// SxGaussianTapsQ16: a row pass and a column pass, each
// (sum of tap x sample) >> 16 in unsigned 32 bits (no rounding), over
// reflect-101 borders (folding again where the image is shorter than the
// radius). dst may be src. Returns 0; -1 (dst untouched) for a null buffer,
// rows or cols below 1, or a size that is not odd in 1..SX_BLUR_Q16_MAX_TAPS;
// -2 for size 1 (dst then holds a copy of src); -3 when scratch memory runs
// out (dst untouched).
int SxGaussianBlurQ16(const uint16_t* src, int rows, int cols, int sigmaQ16, int size, uint16_t* dst);

// Normalises rows x cols 16-bit data between the local minimum lo and maximum
// hi of the (2 radius + 1)^2 window clipped to the image (SxMinMaxFilter_u16):
// dst = ((src - lo) 256 + d / 2) / d with d = hi - lo + 1 where hi > lo,
// else 255 (0..255 for inputs within 0..255). A radius of 0 or less copies.
// dst may be src. Returns 0; -1 (dst untouched) for a null buffer, rows or
// cols below 1, or scratch that cannot be allocated; -2 (dst untouched) when
// the min-max filter fails.
int SxMinMaxSmooth(const uint16_t* src, int rows, int cols, int radius, uint16_t* dst);

// ===================== directional maxima and line-step tables =====================

// Step o (0..179 degrees) of length i + 1 (i = 0..24): gLineStepX[o][i] =
// round((i + 1) cos o) columns right, gLineStepY[o][i] = round((i + 1) sin o)
// rows down, exact halves (at 30, 60, 120 and 150 degrees) away from zero.
inline constexpr int SX_LINE_STEP_ANGLES = 180;
inline constexpr int SX_LINE_STEP_COUNT = 25;
using SxLineStepTable = std::array<std::array<int8_t, SX_LINE_STEP_COUNT>, SX_LINE_STEP_ANGLES>;
extern const SxLineStepTable gLineStepX;
extern const SxLineStepTable gLineStepY;

// The maximum of a rows x cols 16-bit image over seven samples on a line
// through every pixel: the pixel and the steps of length 1, 2 and 3 of the
// tables on either side, along the pixel's orientation (orient, rows x cols
// values 0..179) or at right angles to it (o + 90 below 90, else o - 90);
// samples outside the image are skipped. src and dst must be different
// buffers. Returns 0; -1 (dst untouched) for rows or cols below 1, a null
// buffer, dst equal to src, or an orientation of 180 or more.
int SxDirectionalMaxAlong(const uint16_t* src, const uint16_t* orient, int rows, int cols, uint16_t* dst);
int SxDirectionalMaxAcross(const uint16_t* src, const uint16_t* orient, int rows, int cols, uint16_t* dst);

// ===================== small-image enhancement =====================

// 3 x 3 smoothing kernel, row-major: 0.0625 around a centre of 0.5.
extern const float gSmoothKernel3x3[9];

// The vectoring CORDIC angles of the tensor orientation, atan(2^-k) for
// k = 0..3, and pi, in 4.12 fixed-point radians.
inline constexpr std::array<int32_t, 4> SX_CORDIC_ANGLES_Q12 = {3217, 1899, 1003, 509};
inline constexpr int32_t SX_PI_Q12 = 12868;

// The ridge orientation in degrees 0..179 of a blurred structure tensor with
// a = Gxx - Gyy and the offset cross term b = Gxy = (gx gy + 65026) >> 1 (so
// gx gy is 2b - 65025): half the tensor angle atan2(2 gx gy, a) by a
// four-step vectoring CORDIC, plus 90. Four steps leave up to atan(1/8) of
// the tensor angle and the truncating division up to one degree more, so
// results lie within 5 degrees of the exact orientation (most within 4).
int SxCordicOrientation(int32_t a, uint16_t b);

// Enhances a rows x cols image of grey levels 0..255 (signed 16-bit input)
// into a ridge image 0..255 in dst: a local z-score over 19 x 19 windows of
// the pixels that are neither 0 nor 255 with a robust stretch, local min-max
// smoothing and a Gabor enhancement, orientation-field filtering with a
// second Gabor enhancement and a wide min-max smoothing, and finally a
// stretch of every pixel between the smoothed upper and lower envelopes of
// directional maxima along and across a CORDIC tensor orientation. Each
// step writes a timing record under "SxImageEnhanceSmall". dst is written
// only by the last step. Returns 0; -2 on any failure (a null buffer or rows
// or cols below 1 included; dst may then hold a partial result).
int SxImageEnhanceSmall(const int16_t* src, int rows, int cols, uint16_t* dst);

// ===================== pre-threshold process and image preparation =====================

// The band filter of the pre-threshold process: the grey levels times 256
// (16 bits) blurred by SxGaussianBlurQ16 with sigma 1 (7 taps) minus the
// same with sigma 6 (31 taps), stretched by SxHistRangeStretch_s32 over the
// pixels 1..254, into dst (0..255). Returns 0; -1 for a null buffer or rows
// or cols below 1; -2 when memory runs out; -3 when a blur fails; -4 when
// the stretch finds no range. dst is written only on success.
int SxGaussBandFilter(const int16_t* src, int rows, int cols, uint16_t* dst);

// The blend of one pixel of the band filter and the small-image
// enhancement: 65 % and 35 %, rounded half up.
constexpr uint16_t SxPreThresholdBlend(uint16_t band, uint16_t enhanced) {
  return static_cast<uint16_t>((65u * band + 35u * enhanced + 50u) / 100u);
}

// Blends 65 % of the band filter and 35 % of the small-image enhancement of
// a rows x cols image of grey levels 0..255, rounded half up, into dst.
// scratch is not read (it is passed on unchanged). dst may be src (src is
// then overwritten only on success); dst is written only on success.
// Returns 0; -1 for a null src or dst or rows or cols of 0; -2 when memory
// runs out; -3 for a negative size or when the small-image enhancement
// fails; -5 when the band filter fails. The band filter's timing record
// names "SxPreThresholdProcess".
int SxPreThresholdProcess(const int16_t* src, int rows, int cols, int16_t* dst, void* scratch);

// Prepares an 8-bit image for binarisation into dst: images of at most
// 56 x 56 are first sharpened and smoothed by 3 x 3 convolutions, then the
// image is widened to 16 bits, Gabor-enhanced (SxGaborEnhance_s16 with 1.2,
// 5, 0.1) and run through SxPreThresholdProcess; dst receives the low bytes
// of that result, or of the Gabor result when the pre-threshold process
// fails. Pixels are addressed row by row through each image's rowStep. src
// and dst are DEPTH_8U and dst is at least as wide and as high as src (only
// src's width x height pixels of dst are written). Returns 0; -1 (dst
// untouched) for a null or unusable image or a dst too small; -2 (dst
// untouched) when working memory runs out.
int SxImPrepare(const ST_Image* src, ST_Image* dst);

// ===================== binary images after preparation =====================
// Both builders prepare img with SxImPrepare and write its binary image, one
// bit per pixel i = y x width + x in 64-bit words, word i / 64, bit i mod 64,
// least significant bit first; *wordCount = ceil(n / 64) words for the
// n = width x height pixels, the rest of the last word 0. *bits is the
// caller's store, which must hold SX_BIN_IMAGE_WORDS words (the template's
// binary image), or nullptr to have one of exactly *wordCount words
// allocated (SxSafeAlloc; handed to the caller through *bits only on
// success, freed on failure). Results are unsigned 16-bit codes. Images of
// 1..SX_BIN_IMAGE_MAX_PIXELS pixels are handled; refusals write nothing.

// Words of a caller-supplied store.
inline constexpr int SX_BIN_IMAGE_WORDS = 144;
// Largest pixel count the builders accept.
inline constexpr int SX_BIN_IMAGE_MAX_PIXELS = 32767;

// A bit is 1 where a pixel of the prepared image is marked both by the local
// adaptive threshold of its 3 x 3 median (inverted, radius 5, k 0.1) and by
// the global threshold from its histogram. Returns 0; 0xFFFE when memory
// runs out or SxImPrepare fails; 0xFFFD when the median filter or the local
// threshold fails; 0xFFFF for a null argument, an image that is not an
// 8-bit image of 1..SX_BIN_IMAGE_MAX_PIXELS pixels, or a binary image larger
// than the caller's store.
uint16_t SxRepairGenBinImgForSamllSensor(const ST_Image* img, uint64_t** bits, uint16_t* wordCount);

// A bit is 1 where the prepared image, smoothed by the 5-tap Gaussian of
// sigma 0.8 (edge-repeating border), exceeds the middle of its minimum and
// maximum over the 7 x 7 window (edge-repeating border). Returns 0; 0xFFFE
// when the work image cannot be created or SxImPrepare fails; 0xFFFF on the
// other failures and refusals (as above).
uint16_t SxRepairToGenBinImg(const ST_Image* img, uint64_t** bits, uint16_t* wordCount);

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

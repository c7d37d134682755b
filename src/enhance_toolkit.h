// Fixed-point statistics and filter toolkit of the image enhancement: the
// column profiles, local contrast filters, variance mask, masked local
// statistics and the patch-similarity guided filter that template extraction
// runs in algorithm mode 4, and the guided enhancement pipelines built on
// them; beside them contrast-limited adaptive histogram equalisation, the
// Laplacian-of-Gaussian ridge map, gradient orientation fields and the
// oriented envelope smoothing of the longer guided pipeline.
//
// Images are raw row-major buffers of rows x cols pixels without row
// padding (rows first in every signature here). Working memory comes from
// SxSafeAlloc and goes back before each call returns, on every path. Results
// are 0, -1 for a bad argument (checked before anything is written or
// allocated), -2 when working memory is unavailable, then -3, -4, ... for the
// nested steps in call order. Nothing here logs except SxPadImage_u16.
#pragma once
#include <cstdint>

// ===================== column profiles =====================
// The mean and standard deviation of the admitted pixels of every column.
// The profiles are held in arrays of SX_PROFILE_MAX_COLS entries, so wider
// images are refused; the edge score needs SX_PROFILE_MIN_COLS columns for
// its side strips and middle band.

inline constexpr int SX_PROFILE_MAX_COLS = 100;
inline constexpr int SX_PROFILE_MIN_COLS = 7;

// Column profiles of a rows x cols 8-bit image under a mask (a non-zero byte
// admits its pixel): per column count, sum and sum of squares in 64 bits,
// then v = (count * squares - sum^2) / count^2 (truncated); deviation[j] =
// sqrtf(v) when v >= 2, else 1.0; mean[j] = sum / count (truncated). A column
// without admitted pixels gets deviation 1.0 and mean 0.0. deviation and mean
// are the caller's arrays of at least cols entries. Nothing is written for a
// null pointer, rows below 0, or cols outside 1..SX_PROFILE_MAX_COLS.
void SxColumnProfiles(const uint8_t* image, const uint8_t* mask, int rows, int cols, float* deviation, float* mean);

// Normalises every column of a rows x cols 8-bit image in place to zero mean
// and unit deviation over its pixels below 251, then stretches the result to
// 0..250 (truncated; a flat result gives 0); pixels of 251 and above become
// 254. 0; -1 (image untouched) for a null image, rows below 1, cols outside
// 1..SX_PROFILE_MAX_COLS; -2 when working memory cannot be allocated (image
// untouched).
int SxProfileNormalize_u8(uint8_t* image, int rows, int cols);

// The edge score of profiles of n columns: with m = n / 2, left and right
// the means of those of deviation[0..3] and deviation[n-4..n-1] above 6,
// middle the mean of those of deviation[m-3..m+3] above 6 (0 when none is),
// brightness the mean of mean[m-3..m+3]: (left + right) * 0.5 - middle when
// left > 6, right > 6, brightness >= 168 and middle <= 30, else 0. Single
// precision. -1.0 for null arrays or n outside
// SX_PROFILE_MIN_COLS..SX_PROFILE_MAX_COLS (the strips would not fit).
float SxProfileScore(const float* deviation, const float* mean, int n);

// *score = SxProfileScore of the column profiles of image under mask. 0; -1
// (score not written) for a null pointer, rows below 0 or cols outside
// SX_PROFILE_MIN_COLS..SX_PROFILE_MAX_COLS.
int SxProfileEdgeScore_u8(const uint8_t* image, const uint8_t* mask, int rows, int cols, float* score);

// ===================== local contrast filters =====================
// In-place filters of a rows x cols 8-bit image from its local box
// statistics (SxBoxMean_f32 over win x win, reflect-101 border, so win must
// be smaller than rows and cols), each stretched back to bytes from the
// smallest value lo of its result plane: trunc(scale * (v - lo)), the scale
// 0 when the plane is flat (range below 1e-6). On a failure the image is
// untouched except where noted. -1 also for rows or cols below 1 or an image
// beyond one working block.

// Local normalisation: a 3-tap Gaussian blur in place (SxGaussFilter_u8 with
// the default sigma), then per pixel x of the blurred image, with A and B the
// local means of x and x^2: d = max(sqrt(max(B - A^2, 0)), 1) and
// (gain / d) * (x - A) + x, gain = 0.2 * (sum of x / pixels) (integer
// quotient); stretched by 250 / (hi - lo) to 0..250. 0; -1 null image; -2 no
// memory; -3 the blur failed; -4 a box mean failed (the image then holds
// the blurred pixels).
int SxLocalNormalize_u8(uint8_t* image, int rows, int cols, int win);

// Band-pass: the 3 x 3 local mean minus the win x win local mean, stretched
// by (1 / (hi - lo)) * 254 to 0..254. 0; -1 null image or win below 3; -2
// no memory; -3 a box mean failed.
int SxBoxBandPass_u8(uint8_t* image, int rows, int cols, int win);

// Local linear (Lee) estimate k * x + (1 - k) * A with k = v / (v + eps), v
// = B - A^2 the local variance, stretched as SxLocalNormalize_u8 to 0..250.
// Values that are not finite (where v + eps is 0) convert without fault
// and give 0. 0; -1 null image; -2 no memory; -3 a box mean failed.
int SxLeeFilter_u8(uint8_t* image, int rows, int cols, int win, float eps);

// ===================== local variance mask =====================

// Marks in mask (rows x cols bytes, caller-owned, 0 or 1) the pixels of src
// whose local variance exceeds threshold^2: with U and V the rounded win x
// win box means (SxBoxMean_u16, reflect-101) of the pixels and of their
// squares, 1 where (float)V - (float)(U*U) > threshold * threshold; then
// opens the mark in place by a 7 x 7 erosion and a 5 x 5 dilation
// (SxErode_u8, SxDilate_u8). src is read only. 0; -1 (nothing allocated) for
// a null src or mask, rows or cols below 1 or an image beyond one working
// block; -2 no memory; -3 a box mean failed (win not smaller than rows and
// cols, or below 1; mask untouched); -4 the erosion or dilation failed
// (mask holds the thresholded or eroded mark).
int SxLocalVarianceMask_u8(const uint8_t* src, int rows, int cols, int win, float threshold, uint8_t* mask);

// ===================== masked local statistics and normalisation =====================
// Integer statistics over images whose invalid pixels a 0/1 mask leaves
// out. Fixed point: means x 256 (rounded half up), deviations the integer
// part x 256 or the stand-in 1 where none can be formed, z-scores x 4096.

// Summed-area table of a rows x cols 32-bit image: dst holds (rows + 1) x
// (cols + 1) entries, row 0 and column 0 zero (row 0 is cleared even for
// rows below 1), entry (y + 1, x + 1) the sum over rows 0..y, columns 0..x,
// wrapping modulo 2^32. Nothing is written for a null pointer or cols below 0.
void SxIntegralImage_s32(const int32_t* src, int rows, int cols, int32_t* dst);
// The same table (a second entry of identical behaviour).
void SxIntegralImage2_s32(const int32_t* src, int rows, int cols, int32_t* dst);

// Per pixel, over the valid pixels of the window of rows y - r .. y + r and
// columns x - r .. x + r clipped to the image (r = window / 2, so an even
// window spans window + 1): n, S and S2 from three summed-area tables (mask
// counts, values, 32-bit squares; wrapping), then meanOut = (256 S + n/2) /
// n and var = (n S2 - S^2) / (n^2 + 1) in 64 bits; devOut = 256 *
// trunc(sqrtf(var)) for var >= 1, else 1; a window without valid pixel
// gives mean 0 and deviation 1. mask must hold only 0 and 1 (a byte is
// tested for non-zero when selecting, added when counting). meanOut and
// devOut have rows x cols entries. 0; -1 (nothing allocated) for a null
// pointer, rows or cols below 1, a window below 0 or tables beyond one
// working block; -2 when working memory cannot be allocated.
int SxMaskedLocalMeanStd(const uint16_t* src, const uint8_t* mask, int rows, int cols, int window, int32_t* meanOut,
                         int32_t* devOut);

// The 0.5 % and 99.5 % points of the valid values of a rows x cols map
// (mask byte non-zero) from a 400-bin histogram over [min, max] into which
// each value adds the weight max - min, split linearly between the two bins
// around (x - min) * 399 / (max - min); the bounds are min + (k * range +
// 200) / 399 for the bins found (k from -1 to 400, so they may lie slightly
// outside [min, max]) and saturate to the 32-bit range. All valid values
// equal: both bounds that value. No valid pixel (or rows or cols below 1):
// both 2147483647. Nothing is written for a null pointer.
void SxMaskedPercentileRange(const int32_t* data, const uint8_t* mask, int rows, int cols, int32_t* hiOut,
                             int32_t* loOut);

// Mean + 3 deviations (into hiOut) and mean - 3 deviations (into loOut) of
// the valid values: mean = (S + n/2) / n, m2 = (Q + n/2) / n with Q the exact
// sum of squares, var = m2 - mean^2, the deviation trunc(sqrtf(var)) (3 in
// place of 3 deviations for var below 1); both bounds saturate to the 32-bit
// range. With 100 or fewer valid pixels, or rows * cols below 1, both are 0.
// Nothing is written for a null pointer.
void SxMaskedMeanStd3(const int32_t* data, const uint8_t* mask, int rows, int cols, int32_t* hiOut, int32_t* loOut);

// Stretches a rows x cols map in place to 0..outMax between hi = the least
// of (the percentile upper bound, the valid maximum, mean + 3 deviations)
// and lo = the greatest of (the percentile lower bound, the valid minimum,
// mean - 3 deviations): every value x, valid or not, becomes ((x - lo) *
// outMax + (hi - lo) / 2) / (hi - lo) (64-bit, truncated toward zero),
// clamped to 0..outMax. hi <= lo (100 or fewer valid pixels, no valid pixel,
// all valid values equal) sets every value to 1. 0; -1 (map untouched) for
// a null pointer, rows or cols below 1 or outMax below 0.
int SxMaskedRangeStretch_s32(int32_t* data, const uint8_t* mask, int rows, int cols, int outMax);

// The z-score of one pixel against its window: ((256 value - mean) * 4096 +
// dev / 2) / dev, truncated toward zero, worked in 64 bits and saturated to
// the 32-bit range; 0 for dev below 1.
int32_t SxMaskedZScore(uint32_t value, int32_t mean, int32_t dev);

// Local normalisation of a rows x cols 16-bit image whose value 255 and
// above marks pixels without finger data: every pixel becomes its z-score
// (SxMaskedZScore) against the mean and deviation of the valid pixels of its
// window (SxMaskedLocalMeanStd), and the z-score map is stretched by
// SxMaskedRangeStretch_s32 to 0..255 (all 1 when its bounds collapse). src
// and dst are separate buffers. 0; -1 for rows or cols below 1, a window
// below 0, a null pointer or an image beyond one working block; -2 no
// memory; -3 the statistics failed; -4 the stretch failed. dst is written
// only on success.
int SxMaskedLocalNormalize_u16(const uint16_t* src, int rows, int cols, int window, uint16_t* dst);

// ===================== guided patch-similarity filter =====================

// Entry i = round(256 * e^(-i/256)) for i = 0..1022, entry 1023 = 0.
extern const int32_t gExpWeightTable[1024];

// The weight of a patch pair at sum of squared guide differences distance
// for patches of (2 * patchRadius + 1)^2 pixels, N of them: with the
// smoothing strength 1600 grey levels^2 per pixel, gExpWeightTable[(256 *
// distance + 800 N) / (1600 N)] below the limit 3200 N, otherwise 0. Patch
// radius 5 (SxGuidedFilter_u16) and 7 (SxGuidedFilter2_u16) only; any other
// radius gives 0.
int32_t SxGuidedPatchWeight(uint32_t distance, int patchRadius);

// Smooths a rows x cols 16-bit image (grey levels 0..255) by averaging every
// pixel with the pixels at the ring offsets (dy, dx), |dy|, |dx| <= radius
// and max(|dy|, |dx|) > radius / 2, weighted by SxGuidedPatchWeight of the
// 11 x 11 patches around both positions in guide (padded by the reflect
// rule, edge repeated); the pixel itself carries the weight 3. Only partners
// inside the image count. dst (rows x cols, separate from src and guide)
// receives round(256 * weighted mean): 8.8 fixed point. radius 0 gives 256 *
// src, a negative radius 0. 0 (nothing written for rows or cols of 0); -1
// for a null pointer, rows or cols below 0 or padded buffers beyond one
// working block; -2 when working memory cannot be allocated (dst untouched).
int SxGuidedFilter_u16(const uint16_t* src, const uint16_t* guide, int rows, int cols, int radius, uint16_t* dst);
// The same filter with 15 x 15 patches.
int SxGuidedFilter2_u16(const uint16_t* src, const uint16_t* guide, int rows, int cols, int radius, uint16_t* dst);

// Reflect padding (edge repeated) of a 16-bit image into dst, (rows +
// 2*padRows) x (cols + 2*padCols) pixels, as SxPadImage_u8; src and dst must
// not overlap. Invalid arguments are refused with an error record and
// nothing written.
void SxPadImage_u16(const uint16_t* src, int rows, int cols, int padRows, int padCols, uint16_t* dst);

// ===================== guided enhancement pipelines =====================

// Enhances a rows x cols 16-bit plane of grey levels (255 marks pixels
// without finger data): the masked local normalisation with window 9 as the
// guide, both halved by the Q12 bilinear resize (rows / 2 x cols / 2), the
// guided filter with radius 7 at half size, its 8.8 result stretched to
// 0..255 (images of at least 2 x 2), resized back and stretched again. The
// stretches map [lo, hi] to trunc(255 / (hi - lo) * (v - lo)) (0 for a range
// below 1). dst may be src. 0; -1 for rows or cols below 1, a null pointer
// or planes beyond one working block; -2 no memory; -4 the normalisation
// failed; -5 the guided filter failed. dst is written only on success.
int SxGuidedEnhance_u16(const uint16_t* src, int rows, int cols, uint16_t* dst);

// Enhances a rows x cols 8-bit image in place: SxGuidedEnhance_u16 of its
// pixels widened to 16 bits, then image = trunc(image * 0.65f + enhanced *
// 0.35f). 0; -1 for a null image or rows or cols below 1; -2 no memory; -3
// the 16-bit pipeline failed (image unchanged).
int SxGuidedEnhance_u8(uint8_t* image, int rows, int cols);

// ===================== contrast-limited adaptive histogram equalisation =====================

// Equalises an 8-bit image of xres columns and yres rows (row-major, no
// padding) in place with contrast limiting: nrX x nrY tiles of xsize = xres
// / nrX columns and ysize = yres / nrY rows (N pixels each) get one
// histogram each over the grey-to-bin table T[g] = (g - min) * (256 / (max -
// min + 1)) (grey levels outside min..max fall into bin 0), smoothed over
// three bins ((t[k-1] + t[k] + t[k+1]) * 0.33333334, rounded; bins 0 and
// 255 kept), clipped at ceil(N / 256) + round((N - ceil(N / 256)) * clip)
// with the excess spread back (the spreading stops when a pass finds no bin
// below the limit), and mapped to min..max by its rounded cumulative sum.
// Every pixel then interpolates bilinearly between the maps of the four
// nearest tiles over regions of half a tile at the image edges (the corner
// regions take their tile's map alone), rounded half up. Even xsize and
// ysize cover the image exactly; with odd ones the last column or row is
// left as it is. nrBins is 0 or 256 (the histograms always have 256 bins).
// 0 (an image without pixels is left alone); -1 (image untouched) for a
// null img, nrX or nrY below 2, xres or yres not a multiple of them, clip
// not in [0, 1) (not-a-number included), nrBins other than 0 and 256, min
// above max, or tiles of 2^31 pixels or more; -2 when the tile maps cannot
// be allocated (image untouched).
int SxClahe(uint8_t* img, uint32_t xres, uint32_t yres, uint8_t min, uint8_t max, uint32_t nrX, uint32_t nrY,
            uint32_t nrBins, float clip);

// Enhances a square n x n 16-bit image of grey levels into n x n bytes of
// dst: the bright pixels (above 199) are centred on their column's mean,
// scaled by 255 / (range of the centred values) and rounded into 0..255
// (negative values give 0; every other pixel 255), smoothed by the 3 x 3
// mean, set to 255 outside the bright pixels, filtered by SxSpaFilterCore
// (factor 1/1920, radius 5), padded by the reflect rule (edge repeated) to a
// multiple of 24 (pad 12 - (n mod 24) / 2 on every side) and equalised by
// SxClahe with 12 x 12 tiles and clip 0.04; finally every pixel outside the
// bright ones is 255. The equalisation is skipped when it refuses the size
// (odd n) or the padded copy cannot be allocated; the centring is skipped
// (its plane left 0) when its float buffers cannot be allocated. An image
// without bright pixels gives all 255. 0; -1 (dst untouched) for a null
// pointer, rows or cols below 1, rows other than cols, or an image beyond
// one working block; -2 when a byte plane cannot be allocated or the mean
// or the spatial filter runs out of memory (dst untouched).
int SxClaheEnhance_u16(const uint16_t* src, int rows, int cols, uint8_t* dst);

// ===================== Laplacian-of-Gaussian ridge map and min-max rescalers =====================

// The inverted Laplacian-of-Gaussian map of a rows x cols 16-bit image: a
// float copy filtered in place by SxLaplacian_f32 (ksize, scale 1) and
// SxGaussFilter_f32 (ksize, sigma 1), min-max stretched to 0..255 (scale
// (1 / range) * 255, 0 for a range below 1e-6) and written as 255 - value,
// truncated (the strongest response gives 0, a flat image 255 everywhere).
// dst may equal src. 0; -1 (nothing allocated) for a null pointer, rows or
// cols below 1 or an image beyond one working block; -2 when the float copy
// cannot be allocated; -3 when the Laplacian fails (ksize above 31 among
// others); -4 when the Gaussian blur fails. dst is written only on success.
int SxLaplacianGauss_u16(const uint16_t* src, int rows, int cols, int ksize, uint16_t* dst);

// Rescales a rows x cols float image linearly so that its minimum maps to
// newMin and its maximum to newMax: dst = (src - min) * ((newMax - newMin) *
// k) + newMin, k = 1 / (max - min), or 0 for a range below 1e-6 (everything
// newMin). dst may equal src. Nothing is written for rows or cols below 1 or
// a null pointer.
void SxMinMaxRescale_f32(const float* src, int rows, int cols, float newMin, float newMax, float* dst);

// The same for 16-bit images: dst = (src - min) * (newMax - newMin) / (max -
// min) + newMin in double (the product first, so the minimum gives newMin and
// the maximum newMax exactly; a flat image gives newMin), truncated toward
// zero by a conversion that saturates to the unsigned 32-bit range, of which
// the low 16 bits are stored (newMin is taken as an unsigned 32-bit value).
// dst may equal src. Nothing is written for rows or cols below 1 or a null
// pointer.
void SxMinMaxRescale_u16(const uint16_t* src, int rows, int cols, int newMin, int newMax, uint16_t* dst);

// ===================== gradient orientation fields =====================
// Orientations in whole degrees measured from the column axis toward the
// downward row axis. A ridge runs across its gradient: with k the gradient's
// direction of the doubled-angle vector halved and rounded (0..180), the
// ridge orientation is k + 90 below 90, k - 90 from 90 on.

// atan2(y, x) in degrees, 0..360, by a degree-7 odd polynomial on the
// smaller-over-larger ratio (within 0.01 degree): (0, 1) 0, (1, 0) 90, (0,
// -1) 180, (-1, 0) 270, (0, 0) 0, and 360 for a tiny negative y with a
// positive x. Single precision.
float SxFastAtan2Deg(float y, float x);

// Halves a rows x cols 8-bit image into dstRows x dstCols (row length
// dstCols) for step 2: the source rows and columns at multiples of step give
// the destination border (left and right columns from source rows c = 0,
// step, .. at destination row c / 2; top and bottom rows from source columns
// o at column o / 2), the interior the [1 2 1] x [1 2 1] / 16 mean around
// source (c, x) for c, x = step, 2 step, .. below rows - step and cols -
// step, at destination (c / 2, 1 + (x - step) / step) (truncated). 0; -1
// (nothing written) for a null pointer, a size or step below 1, or a
// destination that does not hold every place written (any step).
int SxDownsample121_u8(const uint8_t* src, int rows, int cols, uint8_t* dst, int dstRows, int dstCols, int step);

// The doubled-angle moments of the 3 x 3 Sobel gradient (Gx right minus
// left, Gy lower minus upper) of every interior pixel of a rows x cols 8-bit
// image: sinOut = 2 Gx Gy and cosOut = Gx^2 - Gy^2 (rows x cols int32 each).
// Border pixels are not written (callers pass zero-filled maps); fewer than
// 3 rows or columns write nothing. 0; -1 for rows or cols below 1 or a null
// pointer.
int SxGradDoubleAngle_u8(const uint8_t* src, int rows, int cols, int32_t* sinOut, int32_t* cosOut);

// Ridge orientation (0..179) of a rows x cols 8-bit half-resolution image
// from its doubled-angle Sobel moments summed over the (2 radius + 1)^2
// window (SxBoxSum_s32: zero border, wrapping sums), each written to the 2 x
// 2 block (2y, 2x) of dst, whose rows are dstStride bytes apart: vertical
// ridges give 90, horizontal ones 0, a flat image 90. dst must hold dstRows
// >= 2 rows rows of dstStride >= 2 cols bytes. 0; -1 (nothing allocated or
// written) for a null pointer, rows, cols, dstRows, dstStride or radius
// below 1, or a destination too small; -2 when a working map cannot be
// allocated; -3 when a window sum fails (dst untouched).
int SxOrientationField2x_u8(const uint8_t* src, int rows, int cols, uint8_t* dst, int dstRows, int dstStride,
                            int radius);

// The 19 Q16 taps of the moment smoothing of SxOrientationField_u16 (sum
// 65533, so the 16-bit moments lose a little on every pass).
extern const int32_t gOrientGaussKernel[19];

// Per-pixel ridge orientation (0..179) of a rows x cols 16-bit image of
// grey levels 0..255: central differences gx, gy of the interior pixels
// give the moments gx^2, gy^2 and (gx gy + 65026) >> 1 (border 0), stored in
// 16 bits (the low 16 bits for sources beyond 8 bits), each smoothed in place
// by SxGaussFilter_u16 with gOrientGaussKernel; then Y = 2 (2 Gxy - 65025),
// X = Gxx - Gyy and the direction SxFastAtan2Deg(Y, X) / 2 rounded, turned
// to the ridge. ksize must give the kernel's 19 taps (18 or 19); sigma is
// passed on and not used by the fixed taps. dst (rows x cols) may be src.
// 0; -1 (nothing allocated) for a null pointer, rows or cols below 1,
// another ksize or an image beyond one working block; -2 when a working map
// cannot be allocated; -3 when a Gaussian pass fails (dst untouched).
int SxOrientationField_u16(const uint16_t* src, int rows, int cols, int ksize, int sigma, uint16_t* dst);

// ===================== oriented envelope smoothing =====================

// Line steps of orientation o (0..179 degrees) and length k + 1 (k =
// 0..24): gLineStepX2[o][k] = (k + 1) cos o columns right, gLineStepY2[o][k]
// = (k + 1) sin o rows down, rounded to the nearest integer with exact
// halves away from zero, except row 60 of the column table, whose exact
// halves go toward zero (0, 1, 1, 2, 2, ..).
inline constexpr int SX_LINE_STEP2_ANGLES = 180;
inline constexpr int SX_LINE_STEP2_COUNT = 25;
extern const int8_t gLineStepX2[SX_LINE_STEP2_ANGLES][SX_LINE_STEP2_COUNT];
extern const int8_t gLineStepY2[SX_LINE_STEP2_ANGLES][SX_LINE_STEP2_COUNT];

// Directional maximum of a rows x cols 16-bit image along each pixel's
// orientation (orient: rows x cols degrees 0..179): the largest of the pixel
// and the samples at +-(gLineStepY2, gLineStepX2)[o][k], k < steps, that lie
// inside the image (outside samples are skipped). steps below 1 copies src.
// src and dst are separate buffers. 0 (nothing written for rows or cols
// below 1); -1 (nothing written) for a null pointer, steps above 25 or an
// orientation of 180 or more.
int SxDirectionalMaxAlong_u16(const uint16_t* src, const uint16_t* orient, int rows, int cols, int steps,
                              uint16_t* dst);
// The same across the orientation (o + 90 below 90, o - 90 from 90 on).
int SxDirectionalMaxAcross_u16(const uint16_t* src, const uint16_t* orient, int rows, int cols, int steps,
                               uint16_t* dst);

// Stretches a rows x cols 16-bit image of grey levels between its
// directional envelopes: with the orientation of SxOrientationField_u16 (19
// taps, sigma 1), the upper envelope U = the maximum along (along steps) and
// then across (across steps), the lower L the same minimum (on the
// complement), both blurred by SxGaussFilter_u16 (5 taps, sigma 1): dst =
// (t * 255 + d / 2) / d with d = U - L and t = src - L held to 0..d, or 0
// where L >= U. dst may equal src. 0; -1 (nothing allocated) for a null
// pointer, rows or cols below 1, more than 25 steps or an image beyond one
// working block; -2 when a working map cannot be allocated; -3 when the
// orientation field fails; -4 when an envelope blur fails. dst is written
// only on success.
int SxOrientedSmooth_u16(const uint16_t* src, int rows, int cols, int along, int across, uint16_t* dst);

// ===================== full guided enhancement pipeline =====================

// The two-pass guided enhancement of a rows x cols 16-bit plane of grey
// levels: P1 = SxLaplacianGauss_u16 (ksize 9), P2 = its masked local
// normalisation (window 13); pass 1 runs the half-resolution guided filter
// of SxGuidedEnhance_u16 (halve, radius 7, stretch, restore) on P1 guided by
// P2 into P5, smooths P5 in place by SxOrientedSmooth_u16 (3 along, 3
// across; a failure leaves P5 as it is), blends P1 = trunc(P1 * 0.65f + P5 *
// 0.35f) and normalises P1 again into P2; pass 2 repeats the guided filter;
// dst = its result range-stretched to 0..255. dst may equal src. 0; -1 for
// rows or cols below 1, a null pointer or planes beyond one working block;
// -2 no memory; -3 the ridge map failed; -4 a normalisation failed; -5 a
// guided filter failed. dst is written only on success.
int SxGuidedEnhanceFull_u16(const uint16_t* src, int rows, int cols, uint16_t* dst);

// The stretch toolkit: the steps of the non-linear contrast stretch that
// template extraction applies to its 8-bit image (a float box filter, min-max
// normalisers into 8 bits, the windowed histogram equalisation of
// curved-surface images with its 27-row reflect padding, and an 8-bit
// Gaussian blur).
//
// Images are raw row-major buffers of rows x cols pixels without padding;
// every function takes rows before cols. Work blocks come from SxSafeAlloc
// and are cleared before they go back, on every path.
#pragma once
#include <cstdint>

// ===================== box filter and Gaussian blur =====================

// Box filter of a float image over the (2r + 1) x (2r + 1) window, r =
// ksize >> 1 (an even ksize acts as ksize + 1), reflect-101 borders
// (SxBorderIndex): running sums along each row (the difference of the
// entering and leaving pixel added in single precision), then down the
// columns, operation for operation as SxBoxMean_f32. normalise non-zero
// divides each window sum by the area (float)(w * w); 0 stores the sums.
// ksize 1 copies. dst may be src. Returns 0; -1 (nothing allocated or
// written) unless 1 <= ksize < rows, ksize < cols and both buffers are set;
// -2 (with the record "'SxImgBoxFilter' malloc memory fail, ret = -2", dst
// untouched) when a work block cannot be allocated.
int SxImgBoxFilter(const float* src, int rows, int cols, int ksize, float* dst, int normalise);

// Gaussian blur of an 8-bit image, the Q16 passes of SxGaussFilter_u8 (same
// checks, borders, truncation and in-place behaviour) over n = ksize | 1
// taps, n at most 101. kernel null builds the float taps by the rule of
// SxGaussKernel1D with the toolkit's own exponential (2.718281 raised to the
// whole part by repeated multiplication times a 9-term series of the
// fraction, in double), then converts them to Q16 with halves away from
// zero; otherwise kernel supplies the n symmetric Q16 taps and sigma is not
// read. dst may be src. Returns 0; -1 for ksize < 1 or above 101, rows or
// cols below 1, a null src or dst, or taps that are not finite numbers; -2
// (with the record "'SxImgGaussianblur' malloc memory fail, ret = -2", dst
// untouched) when a work block cannot be allocated.
int SxImgGaussianblur(const uint8_t* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel,
                      uint8_t* dst);

// The n float taps SxImgGaussianblur builds without a caller kernel: those of
// SxGaussKernel1D (the small binomial rows for sigma <= 0 and n <= 7, sigma
// <= 0 otherwise 0.3 * ((n - 1) / 2 - 1) + 0.8, normalised in double) with
// the toolkit's exponential, a few units in the last place away from them
// (n 5, sigma 1: 0.0544887148, 0.244201332, 0.402619928, ...). n < 1 or a
// null kernel writes nothing.
void SxImgGaussianKernel1D(float* kernel, int n, double sigma);

// ===================== min-max normalisers =====================
// Both map the smallest pixel to lo and the largest to about hi and store the
// low 8 bits of the value truncated toward zero (below 1, not a number, or
// at least 2^31, where a float holds only multiples of 256, give 0). A flat
// image maps to the truncation of lo. Nothing is written for rows or cols
// below 1 or a null buffer. Every pixel is mapped, however many there are.

// 16-bit data: range = max - min, scale = (float)(1.0 / range) (0 when the
// range is 0), k = scale * (float)(hi - lo), each output (float)(p - min) * k
// + (float)lo in single precision.
void SxNormalizeMinMax_u16(const uint16_t* src, int rows, int cols, int lo, int hi, uint8_t* dst);

// Float data: scale = 1 / (max - min) in single precision, 0 when the range is
// below 0.000001; k = (hi - lo) * scale, each output (p - min) * k + lo. The
// largest pixel may land one below hi when the product rounds down (0 and 47
// with hi 250 give 0 and 249).
void SxNormalizeMinMax_f32(const float* src, int rows, int cols, float lo, float hi, uint8_t* dst);

// ===================== local histogram equalisation =====================

// Reflect padding (edge row repeated) of 27 rows above and below: dst holds
// rows + 54 rows of cols bytes, row 27 + y source row y. The border rows are
// copied from the padded buffer itself, for k = 0..26 row 27 + k to row 26 - k
// and then row rows + 26 - k to row rows + 27 + k, so images of fewer than 27
// rows fold through the rows already filled. Columns are not padded. dst must
// not overlap src. Nothing is written for a null buffer or rows or cols below 1.
void SxPadBorder27_u8(const uint8_t* src, int rows, int cols, uint8_t* dst);

// Windowed histogram equalisation of curved-surface images: each pixel v
// becomes (255 * the count of values not above v) / N over its window of 55
// rows (27 above and below, read from an SxPadBorder27_u8 copy) by the
// columns x - 1 .. x + 1 inside the image, so N = 165 inside, 110 at the
// left and right edges and 55 for a single column. The output lies in
// 1..255. mask (rows x cols bytes) is accepted for the callers and not read;
// it may be null. dst may be src. Returns 0; -1 for a null src or dst or
// rows or cols below 1; -2 (with the record
// "'curved_surface_img_localequalizehist_v2' malloc memory fail, ret = -2",
// dst untouched) when the padded copy cannot be allocated.
int curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* mask, int rows, int cols, uint8_t* dst);

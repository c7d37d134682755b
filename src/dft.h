// Frequency-domain toolkit of the algorithm library: a mixed-radix complex
// DFT in single precision (power-of-two part in radix-4/radix-2 stages,
// radix-3 and radix-5 butterflies, a direct butterfly for other odd factors),
// the two-dimensional transform over it with conversions from and to 8-bit
// and float images, the clipped box mean used to flatten an image before it
// is filtered, and the operations on spectra (shifts, ellipse masks,
// thresholds) with the image filters built on them.
//
// Complex arrays hold two floats per value, real part first, row-major with
// no padding: value (r, c) of a rows x cols array is at floats 2(r*cols + c)
// and 2(r*cols + c) + 1. The forward transform is unnormalised; the inverse
// two-dimensional transform is normalised by 1/(rows*cols).
#pragma once
#include <cstdint>

// ===================== one-dimensional kernel and tables =====================

// Most factors a length can have in a factor list.
inline constexpr int FFT_MAX_FACTORS = 33;

// Entry b is the 8-bit reversal of b.
extern const uint8_t gFFTBitRevTab[256];

// Entry m is (cos(2 pi / 2^m), sin(2 pi / 2^m)) rounded to float; entries 1
// and 2 are exactly (-1, 0) and (0, 1).
extern const float gFFTPow2Tab[32][2];

// The butterfly constants: sqrt(3)/2 of radix 3; sqrt(5)/4, sin 72,
// sin 72 + sin 36 and sin 72 - sin 36 of radix 5 (all rounded to float).
inline constexpr float FFT_SIN60 = 0.8660254f;
inline constexpr float FFT_R5_K1 = 0.559017f;
inline constexpr float FFT_R5_K2 = 0.9510565f;
inline constexpr float FFT_R5_K3 = 1.5388417f;
inline constexpr float FFT_R5_K4 = 0.36327127f;

// The factor list of a length n >= 1 into factors (room for FFT_MAX_FACTORS)
// and its count: [n] for n <= 5; otherwise the power-of-two part first (one
// entry), then the odd prime factors in descending order (80 -> [16, 5],
// 360 -> [8, 5, 3, 3], 49 -> [7, 7]). Returns 0 (nothing written) for n < 1
// or a null factors.
int FFTDftFactorize(int n, int* factors);

// Builds the tables of a length n >= 2 and its factor list (nf entries of
// FFTDftFactorize, product n): itab (n ints) the mixed-radix digit reversal
// that orders the input of the decimation-in-time stages, wave (n complex
// values) the twiddles e^(-2 pi i k / n) from a float recurrence. For n <= 5
// itab is the identity (n = 4: [0, 2, 1, 3]); wave is written only for n = 4
// (the whole table) and n = 5 (wave[0] alone). No result, no allocation; the
// arguments are trusted. The caller owns both tables.
void FFTDftInit(int n, int nf, const int* factors, int* itab, float* wave);

// Transforms the n complex values at src into dst:
// dst[k] = scale * sum_j src[j] e^(-+2 pi i j k / n), the sign + when inverse
// is 1 (nothing divides by n; the caller picks scale). itab and wave come from
// FFTDftInit for tabSize, a multiple of n (the tables are read with step
// tabSize / n). buf (at least p - 1 complex values) is needed only when a
// factor p >= 7 is present. src may equal dst (done in place: cheapest when
// the first and last factors are equal). No result; the arguments are
// trusted. The caller owns every buffer.
void FFTDftKernel(const float* src, float* dst, int n, int nf, const int* factors, const int* itab, const float* wave,
                  int tabSize, float* buf, int inverse, float scale);

// ===================== two-dimensional transform =====================

// The DFT of a rows x cols complex array: every column transformed, then
// every row; inverse 1 gives the inverse normalised by 1/(rows*cols). src may
// equal dst. Working memory is allocated and released inside. Returns 0; -1
// (nothing allocated, dst untouched) when inverse is neither 0 nor 1, rows or
// cols is below 1, the working memory would pass 2^31 bytes, or src or dst is
// null; -2 when working memory is not available (dst may then hold a part of
// the transform).
int FFTDft2D(const float* src, int rows, int cols, int inverse, float* dst);

// The forward transform of the rows x cols 8-bit image src (pixel as the
// real part, imaginary 0) into the complex array dst. src is not modified.
// Returns 0; -1 when src or dst is null, rows or cols is below 1 or the
// array would pass 2^31 bytes; -2 when the temporary array is not
// available; -3 when the transform fails.
int FFTForwardU8(const uint8_t* src, int rows, int cols, float* dst);

// The same for a rows x cols float image.
int FFTForwardReal(const float* src, int rows, int cols, float* dst);

// The inverse transform of the complex array src into the 8-bit image dst:
// real parts above 255 give 255, those at most 0 (or NaN) give 0, the rest
// are truncated. src is not modified. Results as FFTForwardU8; on -3 dst is
// untouched.
int FFTInverseU8(const float* src, int rows, int cols, uint8_t* dst);

// The inverse transform of the complex array src, real parts unclipped into
// the float image dst. Results as FFTInverseU8.
int FFTInverseReal(const float* src, int rows, int cols, float* dst);

// ===================== box mean and mean subtraction =====================

// Window sums (normalise 0) or means (normalise != 0) of the rows x cols
// 8-bit image src over the (2 radius + 1)^2 window clipped at the image
// border, so a border pixel averages only the pixels that exist, into the
// rows x cols floats of dst. Time per pixel does not depend on the radius.
// Returns 0 (radius 0: at once, nothing written); -1 when radius >= rows or
// radius >= cols, src or dst is null, or the working memory would pass 2^31
// bytes; -2 when working memory is not available (dst then all zero).
int FFTBoxMean(const uint8_t* src, unsigned rows, unsigned cols, unsigned radius, int normalise, float* dst);

// dst = src - its clipped box mean over the (2 radius + 1)^2 window, as
// floats; radius 0 converts src alone. dst (rows x cols floats) is written
// only on success. Returns 0; -1 when rows < 1, cols < 1 or src or dst is
// null; -2 when the mean buffer is not available; -3 when the box mean fails
// (radius >= rows or >= cols).
int FFTSubtractMean(const uint8_t* src, int16_t rows, int16_t cols, uint16_t radius, float* dst);

// ===================== spectrum shifts and frequency-domain filters =====================
// In-place operations on a rows x cols spectrum as FFTDft2D leaves it (zero
// frequency at (0, 0)). After FFTShift the zero frequency sits at (hr, hc),
// hr = rows / 2 and hc = cols / 2. Mind the order of the sizes: FFTShift,
// FFTUnshift and FFTLowPass take rows first, the others cols first. A
// spectrum beyond one working block (2^31 bytes) is refused; nothing here
// logs.

// Centres the spectrum: out[r][c] = in[(r + ceil(rows/2)) mod rows][(c +
// ceil(cols/2)) mod cols]. Working memory: ceil(rows/2) rows. 0 (nothing to
// do for an empty spectrum); -1 for a null spectrum or one beyond one
// working block; -2 when working memory is not available. The spectrum is
// unchanged on every failure.
int FFTShift(float* spec, unsigned rows, unsigned cols);

// The exact inverse of FFTShift: out[r][c] = in[(r + rows/2) mod rows][(c +
// cols/2) mod cols] (the same operation for even sizes). Results as FFTShift.
int FFTUnshift(float* spec, unsigned rows, unsigned cols);

// Ideal elliptical low-pass around the zero frequency. ratio above 1.4f
// leaves the spectrum as it is; from 1 to 1.4f the ellipse is the one
// inscribed in the array (semi-axes hr rows, hc columns); below 1 its
// semi-axes are ry = trunc(hr * ratio) and rx = trunc(hc * ratio) (float
// products). Every value outside the ellipse is cleared, those on its border
// stay (rx^2 (r - hr)^2 + ry^2 (c - hc)^2 <= rx^2 ry^2 on the centred
// array); ratio 0 keeps the zero frequency alone. 0; -1 (spectrum untouched)
// for a null spectrum, a ratio below 0 or not a number, or a spectrum beyond
// one working block; -2 when the shift's working memory is not available
// (spectrum untouched).
int FFTLowPass(float* spec, unsigned rows, unsigned cols, float ratio);
// The same with the column count first.
int FFTLowPass2(float* spec, unsigned cols, unsigned rows, float ratio);

// Ideal elliptical high-pass: clears the values on and inside the ellipse of
// FFTLowPass (ratio 0 clears the zero frequency alone), so a low-pass and a
// high-pass of one ratio below 1 clear complementary sets. Ratios and
// results as FFTLowPass; cols first.
int FFTHighPass(float* spec, unsigned cols, unsigned rows, float ratio);

// FFTLowPass2 with lowRatio, then FFTHighPass with highRatio. 0; -1 for a
// negative size; otherwise the first failing step's result (the high-pass
// does not run after a failed low-pass).
int FFTBandPass(float* spec, int cols, int rows, float highRatio, float lowRatio);

// Clears the values of a spectrum of cols x rows values by their magnitude
// m = sqrt(re^2 + im^2) (squares summed in float, the root in double)
// against t = mean(m) * ratio in double: zeroStrong != 0 clears every value
// with m >= t, zeroStrong 0 every value with m < t. Every value counts (no
// 16-bit element count); an empty spectrum is left alone. No working memory.
// 0; -1 (spectrum untouched) for a null spectrum, a negative size or a
// spectrum beyond one working block.
int FFTMagnitudeThreshold(float* spec, int cols, int rows, float ratio, int zeroStrong);

// Clears the border lines of an unshifted spectrum: column 0 and column
// cols - 1 of rows 1 .. rows - 2, then columns 1 .. cols - 2 of the last and
// the first row; the four corner values (the zero frequency among them)
// stay. 0; -1 (nothing cleared) for a null spectrum or rows or cols below 1.
int FFTZeroLines(float* spec, int cols, int rows);

// dst = src with every value scaled by g = (w / wmax)^power, w =
// logf(sqrtf(re^2 + im^2) + 1) and wmax the largest w (the quotient w *
// (1 / wmax) in double, then powf in float); power 0 gives g = 1. A spectrum
// whose magnitudes are all 0 is copied unchanged (g = 1). dst may equal src.
// No working memory. 0; -1 (dst untouched) for a null src or dst, a negative
// size or a spectrum beyond one working block.
int FFTLogMagnitudeWeight(const float* src, int rows, int cols, float power, float* dst);

// An 8-bit view of the centred magnitude of a spectrum of cols x rows values
// (the spectrum is only read; shifted order by index): with m the magnitude
// as in FFTMagnitudeThreshold, mmin the smallest and S their sum, N = rows *
// cols, the scale s = 2^k N for the smallest k with S / N^(2^k) <= N^(2^k)
// (k = 0 for N = 1), and dst = trunc(min(255, (m - mmin) * 255 / s)) in
// double (0 for a value that is not a number). Every value counts (no 16-bit
// element count). dst holds rows x cols bytes. No working memory. 0; -1
// (dst untouched) for a null spectrum or dst, a negative size or a spectrum
// beyond one working block.
int FFTSpectrumU8(float* spec, int cols, int rows, uint8_t* dst);

// ===================== frequency-domain image filters =====================

// Filters the rows x cols 8-bit image img by a filter code. When code & 0xF0
// is 0x10 the image first goes through the spectrum: forward transform,
// FFTLowPass with ratio, inverse, and img takes the clipped real parts (255
// above 255, 0 at or below 0 and for not-a-number, truncated otherwise);
// then img is copied to out and the level-3 record "%s..image fft filter
// finish! filter = %d" is written. A failure after the spectrum's allocation
// (no image, a temporary missing, a failed transform or low-pass) silently
// stops this branch with img as it was. Every non-zero code then smooths img
// into out by code (SxSmoothByType_u8: 2 median and mean, 3 also the
// stretch to 0..254, any other the 3 x 3 mean; its result is not used) and
// writes the level-3 record "%s..image filter enhance finish! filter = %d".
// Code 0 does nothing. out holds rows x cols bytes. 0; -1 (nothing written)
// for the frequency branch with rows or cols below 1, a spectrum beyond one
// working block or no memory for the spectrum.
int FFTFilter(uint8_t* img, int filter, int rows, int cols, float ratio, uint8_t* out);

// Transforms the rows x cols 8-bit image img (column count first), clears
// the border lines of its spectrum as FFTZeroLines and transforms back into
// out (clipped real parts as FFTFilter). A null img gives an all-zero
// spectrum; a null out, a missing temporary or a failed inverse transform
// leaves out unwritten; a failed forward transform goes on with what the
// spectrum holds. 0; -1 (nothing written) for rows or cols below 1, a
// spectrum beyond one working block or no memory for the spectrum.
int FFTZeroLinesFilter(const uint8_t* img, int cols, int rows, uint8_t* out);

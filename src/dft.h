// Frequency-domain toolkit of the algorithm library: a mixed-radix complex
// DFT in single precision (power-of-two part in radix-4/radix-2 stages,
// radix-3 and radix-5 butterflies, a direct butterfly for other odd factors),
// the two-dimensional transform over it with conversions from and to 8-bit
// and float images, and the clipped box mean used to flatten an image before
// it is filtered.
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

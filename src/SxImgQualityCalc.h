// Image quality measures: the share of an 8-bit sensor image covered by
// finger (area), two ridge-clarity scores (quality, cond) and, for quality
// sensor types 9 to 11, a ridge-contrast score, each 0..100; the finger and
// physical area percentages; and a set of alternative quality and valid-area
// measures with their building blocks (histogram, range stretch, dynamic
// thresholds, gradient moments, corner response, integral image, block
// score) that no flow calls.
//
// Images are width x height bytes, row-major, no row padding. A pixel of 251
// or more is background, below 251 finger. The measures keep 16-bit pixel
// counts, so they take images of at most 65535 pixels (the largest sensor
// image is 96 x 96) and refuse larger ones as bad input.
//
// Valid-area bitmap (the mask argument): pixel i = y * width + x in bit
// i mod 8 of byte i / 8, least significant bit first, (width * height) / 8
// + 1 bytes. The measures only set bits, never clear them, so a caller
// clears its bitmap first; with a null mask a measure uses a scratch bitmap
// of its own and frees it.
//
// Every work buffer comes from SxSafeAlloc and is freed on every path. No
// state is kept between calls; the only configuration read is
// gQualitySensorType (SxNonFingerMlp.h).
#pragma once
#include <cstdint>

#include "SxNonFingerMlp.h"

// ===================== the live measures =====================

// The measure of the configured quality sensor type: for types 9, 10 and 11
// SxImgQuality_Type9To11(image, width, height, pArea, pQuality, pContrast,
// pCond, no mask) (note the order of contrast and cond, and that mask is not
// passed on); for any other type SxImgQuality_Other(image, width, height,
// pArea, pQuality, pCond, mask), pContrast not used. Returns that result.
int SxCalcImgQuality(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                     uint8_t* pCond, uint8_t* pContrast, uint8_t* mask);

// The local-mean contrast method with region analysis (types 9 to 11):
// finger map F (below 251, counted over the whole image), F cleared on a
// frame of 6 rows and 2 columns; bright maps A (pixel >= M + 5) and B (pixel
// >= M + 25) inside F, M the 11 x 11 box mean; contrast = 100 |B| / |A|
// (written first); F closed (2 x 2 dilation, 5 x 5 erosion); the regions of
// A filtered by shape (minimum area, span and edge limits 50, 20, 30 for
// types 9 and 10; 40, 10, 25 for type 11; none for other types) into K and
// its stricter part S; over the closed F, c2 = |A|, k = |K|, s = |S|; base
// = trunc(0.35 count) when 0.35 count > c2, else c2; q0 = 100 k / (base +
// 1), cond = 100 s / (base + 1) (both 0 for a base of 0); area = 100 count /
// n; quality from q0, contrast and cond (m = (q0 + contrast) / 2, +15 when
// 36 <= m <= 49 and q0 > 50, then -5 when m > 50 and q0 < 50; cond + 5 when
// cond < 30). The closed F sets its bits in the bitmap. Logs nothing.
// 0; -1 (nothing written) for a null image or output, or an image above
// 65535 pixels; -2 when a work map or the scratch bitmap cannot be
// allocated; -3 when the mean buffer cannot be allocated or the box mean,
// the closing or the region filter fails (after the closing or the region
// filter, contrast has been written).
int SxImgQuality_Type9To11(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                           uint8_t* pContrast, uint8_t* pCond, uint8_t* mask);

// The block-variance method (every other type): the image mirror-padded
// (edge repeated) by T rows and L columns, L = ((((width + 4) & ~3) - width)
// >> 1) + 4 and T likewise; for every pixel (x, y) the 9 x 9 window of the
// padded image whose top-left corner is padded (x, y), so centred on image
// (x + 4 - L, y + 4 - T); v = 81 sum p^2 - (sum p)^2 (always even). A pixel
// with v > 648000 (block sample variance above 100) is valid: its bit is
// set and s = v / 6480 joins the sums. area = 100 valid / n; cond = quality
// = 0 when area is 0; else qA = 100 / (cv + 1), cv the coefficient of
// variation of s over all n pixels (a negative variance from rounding
// counts 0), cond from the 10-bin variance histogram of the 8 x 8 blocks
// over their valid pixels (bits set in the bitmap), quality = trunc(0.9 qA +
// 0.2 m), m = cond or 100 - cond above 50. Writes area, quality and cond;
// contrast is not touched. 0; -1 for a null image or output, an image above
// 65535 pixels, or no scratch bitmap; the mirror fill's code when it fails
// (an empty image); -2 when a work buffer cannot be allocated. Each failure
// writes an error record under "SxImgQuality_Other"; outputs are written
// only after every buffer exists.
int SxImgQuality_Other(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                       uint8_t* pCond, uint8_t* mask);

// Percent of the pixels below 251, (count * 100) / (width * height); -1 for
// a null image or a width or height of 0.
int SxCalcFingerArea(const uint8_t* image, uint16_t width, uint16_t height);

// Percent of the pixels with 10 < v < 244, (count * 100) / (width *
// height); -1 for a null image, 0 for an empty one.
int SxCalcPhyArea(const uint8_t* image, uint16_t width, uint16_t height);

// ===================== further measures =====================
// Same conventions; none of them logs unless stated.

// Adds 1 to hist[v] for every pixel v (the caller clears hist). 0; -1 for a
// null pointer.
int SxCalcHist_u8(const uint8_t* image, uint16_t width, uint16_t height, int32_t hist[256]);

// Histogram range stretch of a rows x cols image into out (out is written
// only when the stretch applies): m = round(0.1 n); lo = the first level
// from 0 whose cumulative count reaches m (0 for m <= 0), hi = the first
// level counting down from 250 (251..255 ignored) whose cumulative count
// reaches m (250 for m <= 0, 0 when none does). When lo < 2 (250 - hi) and
// rows > 40, the range mn..mx of rows 20 .. rows - 21 is found in raster
// order (a pixel above the running maximum raises it; only a pixel that
// does not may lower the running minimum; from maximum 0 and minimum 255)
// and, when mn < mx, every pixel becomes u = 251 / (mx - mn) (v - mn +
// 0.00001): 255 above 250, 0 below 0, else rounded half away from zero. 0;
// -1 for a null pointer or a negative size; -2 when the histogram cannot be
// allocated.
int SxImgRangeStretch_u8(const uint8_t* image, int rows, int cols, uint8_t* out);

// Block-variance quality over strips of 256 bytes: area = trunc(100 c / n),
// c the finger pixels; bright = trunc((1 - |128 - b| / 128) 100), b the
// truncated mean of the finger pixels (0 without any); *pZero = 0. The
// central (width - width % 16) x (height - height % 16) crop is cut into
// blocks of 256 consecutive bytes (height / 16 rows of width / 16 blocks);
// a block with at least 192 finger pixels is counted and adds the weight of
// the bin of its finger-pixel variance; quality = the weight sum / counted
// blocks (0 without area, below 16 rows or without a counted block). Every
// finger pixel sets its bit. 0; -1 for a null pointer, an image above 65535
// pixels or no scratch bitmap; -2 when a work buffer cannot be allocated
// (outputs untouched).
int SxImgQuality_BlockVar(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                          uint8_t* pBright, uint8_t* pZero, uint8_t* mask);
// The same with the wider bin edges (50, 100, 200, 400, 600, 1200, 2400,
// 4000, 6000, 8000) and no zero output.
int SxImgQuality_BlockVarWide(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea,
                              uint8_t* pQuality, uint8_t* pBright, uint8_t* mask);

// Valid area by corner response: the finger map eroded 5 x 5, the response
// of the gradient moments with k = 0.01 above 20, dilated 8 x 8; every
// pixel in both sets its bit. The nine int arguments are not read. Only
// the bitmap is written. 0; -1 for a null image, an image above 65535
// pixels or no scratch bitmap; -2 when a work buffer cannot be allocated;
// -3 when the erosion or the dilation fails.
int SxImgValidArea_DynThr(const uint8_t* image, uint16_t width, uint16_t height, int32_t unused1, int32_t unused2,
                          int32_t unused3, int32_t unused4, int32_t unused5, int32_t unused6, int32_t unused7,
                          int32_t unused8, int32_t unused9, uint8_t* mask);

// out = 1 where d = pixel - mean > offset (mode 1) or d < offset (any other
// mode), else 0; mean = the sum over the window of rows y - radius ..
// y + radius and columns x - radius .. x + radius clipped to the image,
// divided by its pixel count (unsigned integer division). 0; -1 for a null
// pointer, a negative size or radius (nothing written), or when the
// integral buffer cannot be allocated ("%s...malloc error, ret = -1" at
// level 5).
int SxDynThreshold(const uint8_t* image, uint8_t* out, int cols, int rows, int radius, int offset, int mode);

// 3 x 3 Sobel moments of every pixel off the one-pixel frame: gx (right
// column minus left), gy (lower row minus upper), Sxx = (gx gx) >> 8, Syy =
// (gy gy) >> 8, Sxy = |gx gy| >> 8 into the rows x cols int32 maps. Frame
// entries are not written. Nothing is done for a null pointer or a
// negative size.
void SxCalGradMoments(const uint8_t* image, int rows, int cols, int32_t* Sxx, int32_t* Syy, int32_t* Sxy);

// Corner response: r = |Sxx Syy - Sxy^2| - k (Sxx + Syy)^2 (the second term
// in single precision), q = min(255, trunc(|r|)); out is written only where
// q is not 0. 0; -1 for a null map or a negative size
// ("%s...input error, ret = -1" at level 5).
int SxCalResponse(const int32_t* Sxx, const int32_t* Syy, const int32_t* Sxy, uint8_t* out, int rows, int cols,
                  float k);

// The local-mean method of the types 9 to 11 measure with a corner-response
// valid area: F (only the top and bottom 6 rows cleared), A and B at the
// 11 x 11 mean + 5 and + 25 inside F, contrast = 100 |B| / |A| (written
// first), F closed; K = A filtered by SxFilterRegionsByShape2 (50, 0, 20),
// once more when its region count reaches 256; G = the response (k 0.01)
// above 5, dilated 8 x 8. Over the pixels in G and F: q, a (also in A), p
// (also in K); area = 100 q / n; base as in SxImgQuality_Type9To11 from a;
// quality = 100 p / (base + 1), 0 for a base of 0. G and F set the bits.
// 0; -1 for a null pointer, an image above 65535 pixels or no scratch
// bitmap; -2 when a work buffer cannot be allocated; -3 when the box mean,
// the morphology or the region filter fails.
int SxImgQuality_Response(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                          uint8_t* pContrast, uint8_t* mask);

// out = 1 where pixel <= M + offset (below set) or pixel >= M + offset
// (below 0), else 0; M the box mean of the given window (SxBoxMean_u8,
// means). 0; -1 for a null pointer; -2 when the mean buffer cannot be
// allocated; -3 when the box mean fails.
int SxLocalMeanThreshold(const uint8_t* image, int rows, int cols, int window, int offset, int below, uint8_t* out);

// The dynamic-threshold method: D5 and D25 = SxDynThreshold radius 3,
// offsets 5 and 25, mode 1; contrast = 100 |D25| / |D5| (0 without D5,
// written first); F = the finger map closed by a 2 x 2 dilation and a 5 x 5
// erosion; K = D5 filtered by SxFilterRegionsByShape (50, 0, 20), once more
// when its region count reaches 256; G as in SxImgQuality_Response. Over
// the pixels in G and F: q, a (also in D5), p (also in K); area = 100 q /
// n; quality = 100 p / (a + 1), 0 when a is 0. G and F set the bits. 0; -1
// for a null pointer, an image above 65535 pixels or no scratch bitmap; -2
// when a work buffer cannot be allocated; -3 when a building block fails.
int SxImgQuality_DynThr(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                        uint8_t* pContrast, uint8_t* mask);

// out[(y + 1) (cols + 1) + x + 1] = the sum of the image over rows 0..y and
// columns 0..x; row 0 and column 0 are 0. out holds (cols + 1) (rows + 1)
// entries. Nothing is done for a null pointer or a negative size.
void SxIntegralImage_u8(const uint8_t* image, int cols, int rows, int32_t* out);

// Block texture score: M the 3 x 3 median image, T = M < 220; each 8 x 8
// block (edge blocks clipped) of which more than half is in T becomes
// covered (set in T, its mean of M listed), the others are cleared.
// coverage = 100 covered / n; a threshold above 100 counts as 80.
// 1 when coverage < threshold; 2 when no block is covered or S < 80, sd <
// 27 or sd > 100 (S the mean of the block means with the running sum
// truncated after every addition, sd the standard deviation of M over T);
// else 0. -1 for a null image or an empty one; -2 when a work buffer cannot
// be allocated.
int SxImgBlockScore(const uint8_t* image, uint16_t width, uint16_t height, int areaThreshold);

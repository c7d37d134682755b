// The matcher's image entries that SxAlg.h does not offer the interface:
// the masked quality measure, the bad-pixel detector of template extraction,
// the abnormal-image building blocks and the padded CLAHE. For the matcher's
// own modules and their tests.
#pragma once
#include <cstdint>

#include "SxAlg.h"

// Largest image (pixels) a template can describe: one valid-mask bit per
// pixel in SX_TPL_MASK_BYTES and one binary-image bit per pixel in
// SX_TPL_BIN_WORDS words.
inline constexpr int SX_TPL_MAX_PIXELS = 96 * 96;

// SxGetImageQuality with a valid-pixel bitmap: clears the SX_TPL_MASK_BYTES
// bytes of mask (when given), then measures the image of the configured
// size, setting in mask the bits the quality measure marks. The measure's
// result; -1 (error record) for a null image or info, or a configured size
// whose bitmap would not fit mask.
int SxGetImageQualityInter(const uint8_t* image, uint8_t* mask, ST_FpSensorImageInfo* info);

// goodMap (rows x cols bytes) = 1 for usable pixels, 0 within two pixels of
// a saturated 3 x 3 neighbourhood (mean 255). 0; -1 for a null buffer; -2
// without memory or when the mean filter fails; -3 when the erosion fails.
int SxBadPixselDetect(const uint8_t* image, int rows, int cols, uint8_t* goodMap);

// 2 when a band of 36 rows between the first and the last fully covered row
// (mask non-zero at columns 0, 1, cols - 2 and cols - 1) has a mean above
// 200, else 0 (also for cols <= 10, a null buffer, or full rows less than
// 37 apart). Bands start every 10 rows and span columns 5 .. cols - 6.
int SxMaskBorderRowCheck(const uint8_t* img, const uint8_t* mask, int rows, int cols);

// 1 when the column-profile edge score of img under mask exceeds 6.0, else 0.
int SxProfileEdgeCheck(const uint8_t* img, const uint8_t* mask, int rows, int cols);

// With the spatial filter enabled: filters the width x height image in place
// and, where its foreground masks are trusted and cover less than 90 percent,
// sets the pixels outside them to 0 (binary-image enhancement on) or 128.
// Nothing for a null image, an image a template cannot describe, or missing
// memory (the image may then be filtered but not masked).
void SxPrepareMaskedImage(uint8_t* img, int width, int height);

// CLAHE of a cols x rows image in place with at least 8 x 8 tiles (counts
// of 8 or less count as 8). A size that is not a multiple of the tiles is
// worked on a mirror-filled copy padded on each side (half the remainder,
// plus half a tile when that leaves an odd tile count), whose centre is
// copied back. 0 (also when SxClahe refuses the padded size or the clip
// factor, the image then unchanged); -1 for a null image; -2 when the
// padded copy cannot be allocated.
int SxClahePadded(uint8_t* img, uint32_t cols, uint32_t rows, uint32_t minGrey, uint32_t maxGrey, uint32_t nrX,
                  uint32_t nrY, uint32_t nrBins, float clip);

// 1 for the sensor types whose classifiers are the wide net B (9 and 10).
int SxNetBFlag();

// The spatial filter of a width x height image in place with the matcher's
// settings (the given radius, gain 0): SxSpaFilter's result, 1 on success.
int SxRunSpaFilter(uint8_t* img, int width, int height, uint16_t radius);

// True when a width x height image fits a template (1..SX_TPL_MAX_PIXELS
// pixels, both sizes positive).
bool SxTemplateSizeFits(int width, int height);

// Binary template images and their agreement under an alignment.
//
// A binary image is one bit per pixel of a template's local light and dark
// pattern: pixel (x, y) of a width x height image has the 16-bit index
// i = (y * width + x) mod 65536 and lives in bit i mod 64 of the uint64 word
// i / 64 (least significant bit first); binWordNum = ceil(P / 64) words with
// P = (width * height) mod 65536. A valid mask (templatePixValid) holds the
// same index in bit i mod 8 of byte i / 8. After two templates are aligned,
// the agreement counts tell how many pixels of the two binary images agree
// under the transform.
#pragma once
#include <cstdint>

#include "SxImgProc.h"

// The binary image of a DEPTH_8U image by local normalisation: a 5-tap
// Gaussian (sigma 0.8) over a mirror-padded copy, then each pixel's place
// between the smallest and the largest value of its 11 x 11 window; the bit
// is set where that exceeds 0.5 (a flat window clears it). *binWordNum is
// written first. When *pBinImage is null the array (binWordNum words) is
// allocated and handed over in *pBinImage on success (the caller frees it
// with SxReleaseBinImg); otherwise *pBinImage must hold binWordNum words,
// of which bits beyond P keep their contents. No result: every failure
// writes its records, leaves *pBinImage as it was and the caller's array
// unwritten (a pixel index beyond the array stops the bit pass midway).
void SxGenBinImg(const ST_Image* img, uint64_t** pBinImage, uint16_t* binWordNum);

// The binary image of a small sensor's DEPTH_8U image: a 3 x 3 median, then
// the local threshold of the inverted image (radius 5, k 0.1); every bit
// beyond P is zero. Array handling as SxGenBinImg. 0; -1 for a null
// argument, an unusable image or more than 32767 pixels (or a pixel index
// beyond the array); -2 without memory; -3 when the median or the threshold
// fails.
int16_t SxGenBinImgForSamllSensor(const ST_Image* img, uint64_t** pBinImage, uint16_t* binWordNum);

// Agreement of the binary images under the rigid transform m (the first six
// floats of an ST_HMatrix mapping test onto reference; m[0], m[1], m[2] and
// m[5] are read, m[3] = -m[1] and m[4] = m[0] implied): every test pixel is
// mapped (rounded half away from zero); those landing in the window border
// <= x' < width - border, border <= y' < height - border count in
// overLapSize[5] (never cleared here); of those valid in both masks (or all,
// when ignoreValid is non-zero) overLapSize[0] counts the compared pixels
// and overLapSize[1..4] the agreeing ones in each quarter of the comparison
// order. Returns the agreeing count, or -1 with an error record for a null
// image, transform, size or overLapSize, a null mask that is to be read,
// more than 32767 pixels, or no memory (the tables alone: no record).
// wordNum is not read.
int16_t SxGetUniformRegSizeAll(const uint64_t* refBin, const uint64_t* testBin, const uint8_t* refValid,
                               const uint8_t* testValid, const float* m, const uint16_t* wordNum,
                               const uint16_t* height, const uint16_t* width, uint16_t* overLapSize, int border,
                               int ignoreValid);

// The same with a vote per compared pixel: a centre that passes the masks
// and the border agrees when, of its 3 x 3 neighbours valid in the test mask
// that map inside the image onto the reference mask (the masks are read
// here even with ignoreValid), at least one is compared and at least 75 %
// agree. overLapSize[5] is not touched; both masks are always required.
int16_t SxGetUniformRegSizeAllInRect(const uint64_t* refBin, const uint64_t* testBin, const uint8_t* refValid,
                                     const uint8_t* testValid, const float* m, const uint16_t* wordNum,
                                     const uint16_t* height, const uint16_t* width, uint16_t* overLapSize, int border,
                                     int ignoreValid);

// Agreement in the square window of 2 * half pixels a side at (centerX,
// centerY), under the full affine m; *compared receives the pixels compared.
// 0xffff with an error record for a null argument, an image smaller than
// centerY * centerX pixels, or a bit index beyond the *wordNum words. No
// flow calls it.
uint16_t SxGetUniformRegSize(const uint64_t* refBin, const uint64_t* testBin, const float* m, const uint16_t* wordNum,
                             const uint16_t* centerY, const uint16_t* centerX, uint16_t half, const uint16_t* height,
                             const uint16_t* width, int16_t* compared);

// Frees a bit array of the generators and clears *pBinImage; 0 (also for a
// null pBinImage or *pBinImage).
int SxReleaseBinImg(uint64_t** pBinImage);

// The feature extractor: its parameter block, the initial image and the
// Gaussian and difference-of-Gaussian pyramids, and the scale-space extrema
// with the per-feature steps that follow them.
//
// Pyramids are arrays pyr[octave][level] of DEPTH_32F images: octvs octave
// arrays of intvls + 3 image pointers each, every array and image owned by
// the caller (SxReleasePyr frees them). Octave o has half the rows and
// columns of octave o - 1.
#pragma once
#include <cstdint>

#include "SxImgProc.h"
#include "SxMemoryManager.h"

// ===================== parameter block =====================

// The extractor's parameters. The extractors rewrite blurMode (and
// descrMode, and in resized mode kpNum) on every call.
struct ST_CoreParam {
  uint16_t sensorType;   // ZarvoSensorType, 0..11
  uint16_t kpNum;        // most features one extraction returns, at most 300
  uint8_t validBitRef;   // 1: filter the features by the valid-pixel map
  uint8_t blurMode;      // box-pass plan of the pyramids: 0, 16, or any other (4)
  uint8_t badPixBitRef;  // only 1 filters the features by the bad-pixel map
  uint8_t descrMode;     // descriptor binarisation variant: 0, 1, 2 and above
};
static_assert(sizeof(ST_CoreParam) == 8, "two halfwords and four bytes");

// The one parameter block (initially sensor type 2, 160 features, no maps,
// blur mode 4, descriptor mode 0). Not locked: the library runs on one thread.
extern ST_CoreParam gCoreParam;

// Stores value as the sensor type when it is at most 11; a larger value is
// refused with the record "There is no such chip!!".
void SxSensorTypeSet(uint32_t value);
uint16_t SxSensorTypeGet();
// Stores value as the feature cap when it is at most 300; a larger value is
// refused with a record.
void SxKpNumSet(uint32_t value);
uint16_t SxKpNumGet();
// Stores 1 for any non-zero flag, else 0.
void SxValidBitRefSet(int flag);
uint8_t SxValidBitRefGet();
// Stores the byte unchanged (only 1 enables the bad-pixel filter).
void SxBadPixBitRefSet(uint8_t value);
uint8_t SxBadPixBitRefGet();
// The extractor's library type: 160.
int SxGetCoreLibType();

// ===================== extracted features =====================

// One feature as the extractors hand it to template matching: position in
// image pixels, orientation in radians and the 256-bit binary descriptor
// (bit k in bit k mod 8 of descr[k / 8], least significant first). 44 bytes
// without padding on every target.
struct ST_Feature {
  float x;
  float y;
  float ori;
  uint8_t descr[32];
};
static_assert(sizeof(ST_Feature) == 44, "three floats and 32 descriptor bytes");

// ===================== initial image and pyramids =====================
// The levels are smoothed by SxGaussianSmoothByBox with gCoreParam.blurMode,
// which overwrites its source: a level is changed again when the next one is
// built from it. Failures write one record each.

// The most intervals per octave: the box-pass plans cover levels 0..5.
inline constexpr int SX_MAX_INTVLS = 3;

// A new DEPTH_32F image of img's size holding its 8-bit pixels as floats
// (0..255, rows through both rowSteps); nullptr (record) for a null image,
// one without data or of another depth, or no memory. The caller owns it.
ST_Image* SxConvertToGray32(const ST_Image* img);

// The initial image of the 8-bit img: its float copy, doubled in both
// directions by SxUpSample2x when imgDbl is non-zero (a failed doubling is
// only recorded: the double-size image is used as it is), then smoothed by
// the level-0 plan. nullptr on failure. The caller owns it.
ST_Image* SxCreateInitImg(const ST_Image* img, int imgDbl);

// The first level of an octave: a new image of half img's rows and columns
// (integer halving) holding img's pixel (2r, 2c) at (r, c). nullptr (record
// for a null source) on failure. The caller owns it.
ST_Image* SxDownSample(const ST_Image* img);

// The Gaussian pyramid of base (copied, not consumed): octave 0 starts with
// a copy of base, octave o with SxDownSample of level intvls of octave
// o - 1, and level i > 0 is SxGaussianSmoothByBox(level i - 1, i). A level
// that cannot be made, and every level built from it, is left nullptr.
// nullptr (record) for a null base, octvs below 1, intvls outside
// 1..SX_MAX_INTVLS, or no memory for the arrays.
ST_Image*** SxBuildGaussPyr(const ST_Image* base, int octvs, int intvls);

// The DoG pyramid of a Gaussian pyramid of the same octvs and intvls: level
// i = G[o][i + 1] - G[o][i] for i = 0 .. intvls + 1, and level intvls + 2 of
// every octave a blank image of G[0][intvls + 2]'s size. A level whose
// Gaussian levels are missing, or that cannot be created, is nullptr.
// nullptr (record) for a null pyramid, counts outside those of
// SxBuildGaussPyr, or no memory for the arrays.
ST_Image*** SxBuildDogPyr(ST_Image*** gaussPyr, int octvs, int intvls);

// Releases every image (nullptr ones included) of a pyramid of octvs
// octaves of levels slots each, then the arrays, and clears *pPyr. A null
// *pPyr does nothing.
void SxReleasePyr(ST_Image**** pPyr, int octvs, int levels);

// ===================== features between detection and description =====================

// Where a feature was found.
struct ST_DetectionData {
  int32_t r;        // row in the octave after interpolation
  int32_t c;        // column in the octave
  int32_t octv;     // octave
  int32_t intv;     // interval, 1 .. intvls
  float subintv;    // interval offset of the last interpolation step, -0.5 .. 0.5
  float sclOctv;    // scale in the octave (SxCalcFeatureScales)
};
static_assert(sizeof(ST_DetectionData) == 24, "six 32-bit fields");

// The element of the feature sequences.
struct ST_RawFeature {
  float x;            // column in input-image pixels
  float y;            // row in input-image pixels
  uint32_t reserved0; // left zero by detection
  float ori;          // orientation in radians, 0 until the orientation stage
  float response;     // |D| at the detected pixel: the sort key
  uint32_t reserved1; // left zero by detection
  uint32_t reserved2;
  int32_t isMax;      // 1 for a maximum of the DoG, 0 for a minimum
  ST_DetectionData* ddata;  // owned through the record (SxSafeAlloc block); freed by whoever drops the feature
};
static_assert(sizeof(void*) != 4 || sizeof(ST_RawFeature) == 36, "36 bytes on the 32-bit target");

// The border excluded from the search at interval intv (0..5: 5, 7, 8, 10,
// 13, 16 pixels); -1 for another interval.
int SxExtremaBorder(int intv);

// Finds the features of a DoG pyramid (octvs octaves, intvls in
// 1..SX_MAX_INTVLS): 26-neighbour extrema of levels 1..intvls with |v| above
// contrThr * 127.5 / intvls, up to five quadratic interpolation steps, the
// contrast test |contr| * intvls >= contrThr, the curvature test with
// curvThr, and one feature per position and interval of an octave. On
// success *out is a new sequence in storage of ST_RawFeature records (maxima
// and minima together, each with its detection data) and the result 0.
// -1 (record) for a null argument, intvls outside 1..SX_MAX_INTVLS or a map
// beyond 32 bits; -2 when memory runs out, a feature record included
// (nothing is left allocated but what the storage holds). An octave whose DoG levels 0 .. intvls + 1 are
// not all present and of one size is not searched.
int SxScaleSpaceExtrema(ST_Image*** dogPyr, int octvs, int intvls, int curvThr, float contrThr, ST_Seq** out,
                        ST_MemStorage* storage);

// A zero-filled record with a zero-filled detection data attached; nullptr
// when the record cannot be allocated, ddata nullptr when only the detection
// data cannot (a record each). The caller frees both with SxSafeFree.
ST_RawFeature* SxNewFeature();

// Compare function for SxSeqSort: 1 when a's response is smaller than b's,
// -1 when larger, 0 otherwise (equal or unordered): descending responses.
// userData is not read.
int SxFeatureCmp(const void* a, const void* b, void* userData);

// Sets every feature's sclOctv = sigma * 2^(intv / intvls) (the integer
// interval). Nothing for a null sequence or intvls below 1.
void SxCalcFeatureScales(ST_Seq* features, int intvls, float sigma);

// Halves x and y of every feature (undoes the doubled initial image).
void SxAdjustForImgDbl(ST_Seq* features);

// Keeps, in their order, the features whose pixel (trunc(y - 1),
// trunc(x - 1)) of the height x width one-bit map (bit row * width + col,
// least significant first) is set; the others are dropped with their
// detection data. A pixel outside the map counts as not set. Returns 0;
// -1 (record) for a null argument; -2 when a kept feature could not be
// stored back (it is then dropped with its detection data too).
int SxInValidPixelSet(ST_Seq* features, const uint8_t* map, int height, int width);

// ===================== extractors: records and parameters =====================
// The two extractors (Mfs: histogram descriptors; Mfb: sampling-pattern
// descriptors) share the pyramids, extrema, masks, orientation assignment
// and selection above; they differ in the orientation histogram and the
// descriptor.

// ST_Feature (one described feature) is defined above.

// The counts of the two arrays an extraction returns.
struct ST_ExtremumNum {
  int32_t nMaxExtremum;  // features in the maxima array
  int32_t nMinExtremum;  // features in the minima array
};

// Octave count and finger area, passed together as one 32-bit word.
struct ST_OctvArea {
  uint8_t octvs;        // octaves of both pyramids
  uint8_t area;         // finger area of the input image in percent
  uint8_t reserved[2];  // zero
};
static_assert(sizeof(ST_OctvArea) == 4, "one 32-bit argument");

// The caller's extraction flags, one 32-bit word. The extractors read only
// descrType and resizedImg.
struct ST_ExtractFlag {
  uint8_t descrType;    // 1: descriptor mode 0, 2: descriptor mode 1, other: mode kept
  uint8_t algoMode;     // the sensor's algorithm mode (not read)
  uint8_t sensorWidth;  // low byte of the sensor width (not read)
  uint8_t resizedImg;   // 1: a rescaled copy (blur mode 16, caps 160 and 170, ptScale)
};
static_assert(sizeof(ST_ExtractFlag) == 4, "one 32-bit argument");

// Features a set (maxima or minima) holds at most: templates store each
// count in one byte, whatever kpNum allows.
inline constexpr int SX_FEATURE_SET_MAX = 255;
// Features kept right after detection (the strongest), and in resized mode.
inline constexpr int SX_DETECT_CAP = 262;
inline constexpr int SX_DETECT_CAP_RESIZED = 160;
// kpNum a resized extraction stores for itself and later calls.
inline constexpr uint16_t SX_KPNUM_RESIZED = 170;

// ===================== extractors =====================
// Both take the same sixteen arguments and return nothing: the results are
// *counts and the two arrays. On success *feat1 receives the maxima array
// and *feat2 the minima array, each nMaxExtremum (nMinExtremum) ST_Feature
// from SxSafeAlloc, owned by the caller (SxSafeFree). Every set is capped at
// SX_FEATURE_SET_MAX. On every failure *counts is {0, 0} (a null counts
// writes only a record). A null img, feat1 or feat2, a missing map the
// parameter block asks for, an Mfs descriptor grid other than 4 x 8 and an
// Mfb intvls below 2 leave the two pointers untouched, as does an image
// without features; every later failure (an allocation above all) writes
// nullptr to both and hands out no array. Work memory is released on every
// path.
//
// Mfs: blurMode becomes 16 with resizedImg, else 0 for a 56 x 56 image,
// else 4; descrType 1 / 2 set descrMode 0 / 1; resizedImg stores kpNum 170.
// Descriptors by SxComputeDescriptors; with resizedImg, x and y are scaled
// by ptScale. The valid-pixel map filters when validBitRef is 1 and area is
// below 100, the bad-pixel map when badPixBitRef is 1 (neither with
// resizedImg).
//
//   counts      the result counts
//   intvls      intervals per octave (1..SX_MAX_INTVLS; 3 in use)
//   sigma       base scale (1.6)
//   contrThr    contrast threshold of the extrema (0.02, 0.04 for enrolment)
//   curvThr     curvature threshold (15)
//   imgDbl      non-zero: the initial image is doubled, coordinates halved back
//   descrWidth, descrHistBins   the descriptor grid, 4 and 8 (Mfb: not read)
//   img         the 8-bit input image
//   octvArea    octaves (2, or 1) and the image's finger area
//   validFlg, badPixValidBitRefEn   one-bit pixel maps of img's size, each
//               needed only when the parameter block enables its filter
//   flag        descrType and resizedImg (Mfb: not read)
//   ptScale     coordinate factor of resized mode (Mfb: not read)
//   feat1, feat2  receive the maxima and the minima arrays
void SxGetMfsFeatures(ST_ExtremumNum* counts, int intvls, float sigma, float contrThr, int curvThr, int imgDbl,
                      int descrWidth, int descrHistBins, ST_Image* img, ST_OctvArea octvArea, const uint8_t* validFlg,
                      const uint8_t* badPixValidBitRefEn, ST_ExtractFlag flag, float ptScale, ST_Feature** feat1,
                      ST_Feature** feat2);

// Mfb: blurMode becomes 0 for a 56 x 56 image, else 4 (descrMode is not
// touched); above 262 detected features only the weakest one is dropped;
// the histogram is unweighted and its gradient the maths library's atan2;
// the masks apply without the resized condition; descriptors by
// SxMfbDescriptors on level 4 of each octave, which needs intvls of 2 or
// more (1 is refused).
void SxGetMfbFeatures(ST_ExtremumNum* counts, int intvls, float sigma, float contrThr, int curvThr, int imgDbl,
                      int descrWidth, int descrHistBins, ST_Image* img, ST_OctvArea octvArea, const uint8_t* validFlg,
                      const uint8_t* badPixValidBitRefEn, ST_ExtractFlag flag, float ptScale, ST_Feature** feat1,
                      ST_Feature** feat2);

// ===================== orientation assignment =====================
// Orientation histograms have SX_ORI_BINS bins; bin b stands for
// b * 10 degrees - 180 degrees.
inline constexpr int SX_ORI_BINS = 36;

// Smooths the 36 bins in place with the circular kernel 0.25, 0.5, 0.25.
// nullptr does nothing.
void SxSmoothOriHist(float* hist);

// The largest bin value; *index receives the first bin holding it (bins
// strictly larger than the best so far win). 0 (record, index unwritten)
// for a null hist; index may be null.
float SxDominantOri(const float* hist, int* index);

// Orientation assignment from a smoothed histogram: every bin k with
// hist[k] above both circular neighbours and at least magThr is a peak; its
// orientation comes from the parabola through the three bins, wrapped into
// [0, 36) bins and mapped to [-pi, pi). The peak at dominantIndex gives feat
// its own ori (in place); every other peak pushes onto seq a copy of feat,
// with its own copy of feat's detection data, carrying that orientation.
// Returns 0; -1 (record) for a null argument or feat without detection
// data; -2 when a copy cannot be made or pushed (the peaks before it are
// assigned, nothing of the failed copy is left).
int SxAddGoodOriFeatures(ST_Seq* seq, const float* hist, int dominantIndex, ST_RawFeature* feat, float magThr);

// The Mfs orientation histogram of the feature at octave position (r, c)
// and interval intv of Gaussian image img: the gradients of a square window
// (radius 9, 11, 14 for intervals 1, 2, 3, other intervals 9; 7 with
// blurMode 16; pixels at least one inside the image) weighted by
// gMfsOriWeight, rows outer, columns inner. dogOctave is the DoG octave
// holding the gradient cache (nullptr computes without it). hist (36 bins)
// is added to, not cleared. 0; -1 (record) for a null img or hist.
int SxMfsOriHist(const ST_Image* img, ST_Image* const* dogOctave, int r, int c, int intv, float* hist);

// The Mfb orientation histogram: the same window and bins (radius 11, 14 or
// 9, no blurMode case), unweighted, with the gradient dx = I(r, c+1) -
// I(r, c-1), dy = I(r-1, c) - I(r+1, c), magnitude sqrt(dx^2 + dy^2) and
// orientation atan2(dy, dx) from the maths library, cached as in
// SxMfsOriHist. 0; -1 (record) for a null img or hist.
int SxMfbOriHist(const ST_Image* img, ST_Image* const* dogOctave, int r, int c, int intv, float* hist);

// ===================== Mfs binary descriptors =====================
// The gradient cache: the DoG images, no longer needed once the extrema are
// found, hold per-pixel gradients of the Gaussian levels. For interval s of
// an octave the orientation plane is DoG level s - 1 and the magnitude plane
// DoG level s + 2; pixel (row, col) is at row * (row stride of the Gaussian
// image) + col. A pixel whose two entries are both zero is not yet computed.

// The descriptor grid the Mfs descriptors are defined for.
inline constexpr int SX_DESCR_WIDTH = 4;
inline constexpr int SX_DESCR_HIST_BINS = 8;
inline constexpr int SX_DESCR_HIST_SIZE = SX_DESCR_WIDTH * SX_DESCR_WIDTH * SX_DESCR_HIST_BINS;  // 128

// Describes every feature of features (ST_RawFeature) into out[i] (room for
// all of them): position and orientation, then the 4 x 4 x 8 gradient
// histogram of the rotated window (radius 15 and cell width 3 sclOctv, or
// radius 12 and 4.5 with blurMode 16; weights gMfsDescrWeight; trilinear
// bins) binarised by the variant of descrMode (0 SxHistToDescr_MX4164, 1
// SxHistToDescr_MX4164_EH, 2 and above SxHistToDescr_General). Each
// element's detection data is freed and its pointer cleared. gaussPyr and
// dogPyr are the pyramids of the same extraction, dogPyr holding the
// gradient cache. Returns 0; -1 (record) for a null sequence, pyramid or
// output, or a grid other than 4 x 8; -2 (record) when the histogram cannot
// be allocated. On failure nothing is written and every element keeps its
// detection data.
int SxComputeDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr, ST_Image*** dogPyr, int d, int n);

// The gradient of the float image img at (r, c), 1 <= r <= height - 2 and
// 1 <= c <= width - 2 (not checked): dx = I(r, c+1) - I(r, c-1), dy =
// I(r-1, c) - I(r+1, c). *ori is the angle of (dx, dy) in [-pi, pi] by
// SxAtanPoly (0 for a gradient below 1e-10 in both parts). *mag is
// sqrt(dx^2 + dy^2) for descrMode 0 and 1; for descrMode 2 and above it is
// pi/2 +- SxAtanPoly(|L|, |C|) of the centre C and its Laplacian L = 8C -
// the eight neighbours (0 when both are below 1e-10), within [0, pi].
void SxCalcGradMagOri(const ST_Image* img, int r, int c, float* mag, float* ori);

// atan(y / x) in [0, pi/2] for y, x >= 0, not both zero, by the degree-9
// series on t = min / max with the correction gAtanCorrTab[trunc(10 t)]
// (exactly pi/4 for t = 1); error below 0.0325 rad. NaN for NaN input.
float SxAtanPoly(float y, float x);

// Binarise a 128-bin descriptor histogram (index (row * 4 + col) * 8 + bin)
// into feat->descr, all 256 bits rewritten. Bits 0..127: bit 2m = h[m] >=
// A[m % 8], bit 2m + 1 = h[64 + m] >= B[m % 8], A and B the mean of each bin
// over the first and the second eight cells (General: less 0.01). Bits
// 128..255 by variant: MX4164 compares each bin with 1.05 times the same bin
// of the cell before it in its half (cell 0 with 7, 8 with 15), interleaved
// like the first half; MX4164_EH compares each bin of cells 0..7 with its
// cell's median (SxGetMiddleValue) less 1e-5 and those of cells 8..15 with
// -1e-5; General compares with the cell mean less 0.01, interleaved. A
// comparison that fails or is not ordered (NaN) gives 0. 0; -1 (record) for
// a null argument.
int SxHistToDescr_MX4164(const float* hist, ST_Feature* feat);
int SxHistToDescr_MX4164_EH(const float* hist, ST_Feature* feat);
int SxHistToDescr_General(const float* hist, ST_Feature* feat);

// ===================== Mfb sampling-pattern descriptors =====================
inline constexpr int SX_MFB_POINTS = 45;
inline constexpr int SX_MFB_PAIRS = 256;
// The level of each octave the pattern samples.
inline constexpr int SX_MFB_LEVEL = 4;

// Describes every feature of features into out[i]: the 45 pattern points,
// rotated by the feature's ori around its octave position, rounded half away
// from zero, sample level SX_MFB_LEVEL of its octave (-1 for a point outside
// it); bit k is set when both samples of pair k are inside and the first is
// the greater. Frees each element's detection data. gaussPyr must hold at
// least SX_MFB_LEVEL + 1 levels per octave. 0; -1 (record) for a null
// sequence, pyramid or output (nothing written).
int SxMfbDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr);

// ===================== constant tables =====================

// atan(k / 10) less the series of SxAtanPoly at k / 10, six decimals.
extern const float gAtanCorrTab[10];

// Orientation weights exp(-(i^2 + j^2) / (2 s^2)), six decimals, indexed
// [|row offset|][|column offset|], s = 1.5 * 1.6 * 2^(intv / 3).
struct ST_MfsOriWeight {
  float intv1[10][10];
  float intv2[12][12];
  float intv3[15][15];
};
extern const ST_MfsOriWeight gMfsOriWeight;
// The weight of interval intv (1..3) at (|i|, |j|); 0 outside its table.
float SxMfsOriWeightAt(int intv, int ai, int aj);

// Descriptor weights, the same form with s = 6 * 1.6 * 2^(intv / 3):
// [intv - 1][|i|][|j|].
extern const float gMfsDescrWeight[3][16][16];

// The Mfb sampling pattern: (x along columns, y along rows) on radius 4
// (10 points, 36 degrees apart), 8 (15, 24 degrees) and 13 (20, 18 degrees),
// angles from +x towards +y, in single precision.
extern const float gMfbPattern[SX_MFB_POINTS][2];
// The Mfb point pairs (i < j, sorted); pair k gives descriptor bit k.
extern const uint8_t gMfbPairs[SX_MFB_PAIRS][2];

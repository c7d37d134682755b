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
#ifndef SX_FEATURE_DEFINED
#define SX_FEATURE_DEFINED
struct ST_Feature {
  float x;
  float y;
  float ori;
  uint8_t descr[32];
};
static_assert(sizeof(ST_Feature) == 44, "three floats and 32 descriptor bytes");
#endif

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
// beyond 32 bits; -2 when memory runs out (nothing is left allocated but
// what the storage holds). An octave whose DoG levels 0 .. intvls + 1 are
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
// detection data. A pixel outside the map counts as not set.
void SxInValidPixelSet(ST_Seq* features, const uint8_t* map, int height, int width);

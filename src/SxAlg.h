// Template matching of the algorithm library: the transforms every matching
// stage shares, bad-pixel repair of sensor images, the diagnosis record of
// the last verification, and the mask and frequency-filter helpers of
// template extraction.
//
// 8-bit images are bare row-major byte arrays without row padding, passed
// with their sizes in the order each function gives. Work buffers come from
// SxSafeAlloc and are freed before every return. Nothing here is reentrant
// where it touches the module's globals; there is one thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "SxImgProc.h"

// ===================== rigid transforms of the matching layer =====================
// Every transform that matching produces maps the sample (test side) onto
// the reference: reference = R(theta) test + t.

// dst = the inverse of the rigid transform src: the rotation transposed, the
// translation -R^T t, the angle negated; the last row is copied. dst may be
// src. Nothing happens when either is null.
void SxInvertHmatrix(ST_HMatrix* dst, const ST_HMatrix* src);

// dst = b applied after a: the 3 x 3 product b * a (each entry summed over k
// = 0, 1, 2 in order), the angle a.angle + b.angle brought into (-pi, pi] by
// one step of 2 pi. dst may be a or b. Returns dst; nothing is written (and
// the result is dst) when dst, a or b is null.
ST_HMatrix* SxComposeHmatrix(ST_HMatrix* dst, const ST_HMatrix* a, const ST_HMatrix* b);

// ===================== match diagnosis record =====================
// The trace of the last verification: sample quality, stage counts of the
// two-template matcher, overlap measures, transform, the sub-templates tried
// and the template-buffer bookkeeping. Writers fill their own fields; a
// verification never clears the fields it does not reach.

// The record's byte form: 625 bytes, packed, little-endian (offsets in
// SxEncodeMatchDebugInfo).
inline constexpr size_t SX_MATCH_DEBUG_INFO_SIZE = 625;
// The text report's buffer, terminating zero included.
inline constexpr size_t SX_MATCH_DEBUG_TEXT_SIZE = 1536;

struct ST_MatchDebugInfo {
  uint8_t quality;               // sample template quality
  uint8_t area;                  // sample template area
  uint8_t cond;                  // sample template condition
  int32_t fingerId;              // finger slot of the reported match; 255 after reset
  int32_t matchIndex;            // its sub-template index; 255 after reset
  int32_t updateIndex;           // sub-template added or replaced by the update; 255 after reset
  int32_t pointNum;              // descriptor pairs that entered RANSAC
  int32_t ransacScore;           // largest RANSAC consensus
  int32_t binScore;              // count after the binary-image stage
  int32_t recallScore;           // verification score of the reported match
  int32_t matchScore;            // count after the binary-image stage / final score
  uint8_t matchScoreThr;         // verify threshold
  uint8_t recallEn;              // 1 when the recall stage ran
  int32_t uniformSizeMaxValue;   // largest of the four part agreement counts
  int32_t uniformSizeMinValue;   // smallest of them
  float minMaxRatio;             // 4 x uniformSizeMaxValue / (overlapSize + 1)
  int32_t uniformSize;           // agreement count of the binary images
  int32_t overlapSize;           // overlap pixel count of the binary images
  float ration;                  // uniformSize / (overlapSize + 1)
  float H_matrix[10];            // ST_HMatrix of the reported match
  uint8_t subTempIndex[96];      // the reported finger's sub-templates in search order
  int32_t subTempHitCount[96];   // their recent-match counts
  uint8_t subTempNum;            // sub-template count of the reported finger
  uint8_t buffEnTotalCnt;        // template-buffer count
  uint8_t buffEnMatchCnt;        // template-buffer match count
  uint8_t buffEnUpdateCnt;       // entries of buffEnUpdateIndex in use
  uint8_t buffEnUpdateIndex[16]; // template-buffer update indices
  uint8_t binRatioPercent;       // first ration x 100
  uint8_t overlapPercent;        // overlapSize x 100 / (width x height + 1)
  uint8_t recallMatchNum;        // count after the recall stage
  uint8_t recurPointNum;         // sample features that reappear in the template
  uint8_t recurPointPercent;     // their percentage
  uint8_t sampleContrast;        // sample template contrast
  uint8_t tplQuality;            // matched template quality
  uint8_t tplArea;               // matched template area
  uint8_t tplCond;               // matched template condition
  uint8_t tplContrast;           // matched template contrast
  uint8_t overlapPerRow;         // overlapSize / mismatchSpan
  uint16_t mismatchSpan;         // second output of the mask-mismatch measure
  uint16_t mismatchArea;         // first output of the mask-mismatch measure
  int32_t ransacPerOverlap;      // ransacScore x 100 / (overlapPercent + 1)
  int32_t classifierResult;      // rule classifier: 0 or -11
  uint8_t reverseFlag;           // 1 after a reverse match
};

// The diagnosis record of the last verification, and the largest RANSAC
// consensus of the last two-template match.
extern ST_MatchDebugInfo gZarvoMachInfo;
extern int32_t gMaxMatchNum;

// The record's byte form into out (SX_MATCH_DEBUG_INFO_SIZE bytes) and back;
// both return 0, or -1 for a null argument (nothing written).
int SxEncodeMatchDebugInfo(const ST_MatchDebugInfo* info, uint8_t* out);
int SxDecodeMatchDebugInfo(const uint8_t* in, ST_MatchDebugInfo* info);

// gMaxMatchNum = v; its value; 0.
void SxSetMaxMatchNum(int32_t v);
int32_t SxGetMaxMatchNum();
void SxResetMaxMatchNum();

// Copies the byte form of gZarvoMachInfo into out (SX_MATCH_DEBUG_INFO_SIZE
// bytes): 0, or -1 for a null out.
int SxGetMatchDebugInfo(uint8_t* out);
// The same copy for callers that hold a buffer; a null out is ignored.
void SxCopyMatchDebugInfo(uint8_t* out);

// Builds the text report into the module's buffer (at most
// SX_MATCH_DEBUG_TEXT_SIZE - 1 characters, cut where the buffer ends) and
// returns it with *len = its length; nullptr (nothing built) for a null
// len. The text stays valid until the next report or reset.
char* SxGetMatchDebugText(int32_t* len);
// The length of the last text report.
int SxGetMatchDebugTextLen();

// Clears the text and the record, then fingerId, matchIndex and updateIndex
// = 255, gMaxNum = gMinNum = 0, gMatchRet = -2 (gMaxMatchNum stays).
void SxResetMatchDebugInfo();
// gMatchRet = ret (the identify flows' result of each identification).
void SxSetMatchRet(int32_t ret);

// The byte form of gSensorInfor (SX_SENSOR_INFOR_SIZE bytes, its fields in
// order, little-endian, padding zero) into out; a null out is ignored.
inline constexpr size_t SX_SENSOR_INFOR_SIZE = 44;
void SxCopySensorInfor(uint8_t* out);

// The rule classifier's features of a record into features (35 slots):
// 8 quality, 9 tplQuality, 10 mismatchArea, 11 recurPointPercent,
// 12 overlapPercent, 13 binRatioPercent, 14 mismatchSpan, 15 ransacScore,
// 17 recallMatchNum, 19 recallEn; the other slots untouched.
void SxFillClassifierFeatures(ST_MatchDebugInfo record, int32_t* features);

// A rigid transform in four bytes: the translation truncated toward zero
// (its low 8 bits), the angle x 8192 truncated toward zero (low 16 bits);
// values that are not numbers pack as 0.
struct ST_PackedHmatrix {
  int8_t tx;
  int8_t ty;
  int16_t angle;
};
void SxPackHmatrix(const ST_HMatrix* h, ST_PackedHmatrix* out);
// The transform of a packed one: angle / 8192 and [cos, -sin, tx; sin, cos,
// ty; 0, 0, 1] in single precision. Null arguments are ignored.
void SxUnpackHmatrix(ST_HMatrix* out, const ST_PackedHmatrix* p);

// 2-bit arrays, four entries per byte, entry i at bit 2 (i mod 4) of byte
// i / 4. Set writes value & 3; get returns the entry (0 for a null array).
void SxSet2BitValue(uint8_t* array, uint32_t index, uint8_t value);
uint8_t SxGet2BitValue(const uint8_t* array, uint32_t index);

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

// ===================== bad-pixel repair =====================
// Saturated pixels (255) are bad; each is replaced by the mean of the good
// pixels of the smallest odd square window (3, 5, ..., 31) whose labelled
// count shows a good pixel. Images are rows x cols; pixel (r, c) at
// r * cols + c. Integral images count the labelled pixels of rows 0..r and
// columns 0..c.

// The window list: the odd sizes 3 to 33, then 0; searches try at most the
// first 15 entries.
inline constexpr int SX_BAD_PIX_WINDOW_TRIES = 15;
extern const int32_t badPixWindows[17];

// Repairs the saturated pixels of img in place. 0 (also for an empty image);
// -1 with the record "SxBadPixRepair...malloc err, ret = -1" and the image
// unchanged for a null image, a negative size, an image beyond one work
// block, or no memory.
int SxBadPixRepair(uint8_t* img, int cols, int rows);

// The repair over caller buffers: L the label map, I (int32) the integral
// image of L == label, W (int32) the window map, R the repaired values; the
// caller sizes all four to rows x cols, and I, W and R need not be cleared.
// Pixels are read before any is written, so a repaired pixel never feeds
// another mean. A window without a good pixel leaves its pixel unchanged.
// Nothing is done for a null buffer or rows or cols below 1.
void SxBadPixRepairCore(uint8_t* img, const uint8_t* L, int32_t* I, int32_t* W, uint8_t* R, const int32_t* windows,
                        int rows, int cols, int label, int badValue, float fraction);

// Writes W (the accepted window size, or 0) for every pixel with L == label
// and leaves the others untouched: the first window whose rectangle of rows
// r - h .. r + h and columns c - h .. c + h (h = w / 2, clipped to the
// image) holds labelled pixels and passes 1 - (labelled / area, an integer
// quotient) > fraction. An entry of 1 or less ends the search with 0, as do
// a rectangle without labelled pixels and SX_BAD_PIX_WINDOW_TRIES refusals.
void SxBadPixWindowSelect(const uint8_t* L, int label, const int32_t* I, int32_t* W, const int32_t* windows, int rows,
                          int cols, float fraction);

// ---- building blocks and variants (no flow calls them) ----

// I(r, c) inside the image, else 0 (also for a null I).
int32_t SxIntegralAt(const int32_t* I, int rows, int cols, int r, int c);
// img(r, c) inside the image, else -1 (also for a null img).
int SxPixelAt(const uint8_t* img, int rows, int cols, int r, int c);
// dst = 1 where src == value, else 0.
void SxLabelMap(const uint8_t* src, uint8_t* dst, int rows, int cols, int value);
// I = the integral image of (L == label).
void SxLabelIntegral(const uint8_t* L, int label, int rows, int cols, int32_t* I);
// The labelled count *n and the area *area of the window rectangle of
// half-size h at (r, c), as the window selection takes them (both 0 for a
// null argument).
void SxWindowLabelCount(const int32_t* I, int h, int rows, int cols, int r, int c, int32_t* n, int32_t* area);
// The window search of one pixel: the accepted size, or 0.
int32_t SxBadPixPixelWindow(const int32_t* I, const int32_t* windows, int rows, int cols, int r, int c,
                            float fraction);
// The single-precision sum and the count of the pixels different from
// exclude in the (2h + 1)^2 window at (r, c), clipped to the image.
void SxMaskedWindowSum(const uint8_t* img, int rows, int cols, int r, int c, int h, int exclude, float* sum,
                       int32_t* count);
// When enable is 1: for every pixel with W >= 1, R = the truncated mean of
// the window's good pixels; a window without one sets W to 0 (so the
// write-back skips the pixel). Nothing otherwise.
void SxBadPixMeanFill(const uint8_t* img, uint8_t* R, int32_t* W, int rows, int cols, int enable, int badValue);
// dst = replacement where src == value.
void SxReplaceValue(uint8_t* dst, const uint8_t* src, int rows, int cols, int value, int replacement);
// dst = src where src is non-zero.
void SxCopyNonZero(const uint8_t* src, uint8_t* dst, int rows, int cols);
// The repair without R: each mean is written straight into img, so later
// means see earlier repairs.
void SxBadPixRepairInPlace(uint8_t* img, const uint8_t* L, int32_t* I, int32_t* W, const int32_t* windows, int rows,
                           int cols, int label, int badValue, float fraction);
// The windows as in the repair, then SxBadPixIterRepair(img, img, W, ...,
// 1, badValue): pixels of window 3 are repaired first, those of window 5
// from neighbours repaired before them, and so on.
void SxBadPixRepairIterative(uint8_t* img, const uint8_t* L, int32_t* I, int32_t* W, const int32_t* windows, int rows,
                             int cols, int label, int badValue, float fraction);
// Passes over the per-pixel states S in row order until a pass meets no
// state of 5 or more: state 3 repairs the pixel (when enable is 1: dst = the
// truncated mean of the 3 x 3 pixels of src different from badValue, when
// there is one) and becomes 1; a state of 5 or more drops by 2 and keeps the
// passes going; 2 and 4 drop by 2; below 2 nothing.
void SxBadPixIterRepair(const uint8_t* src, uint8_t* dst, int32_t* S, int rows, int cols, int enable, int badValue);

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

// ===================== mask helpers and the frequency-filter wrapper =====================
// Images are width x height bytes, rows back to back.

// Erodes a byte mask in place: every pixel within radius (a square, clipped
// to the image) of a 0 of the input becomes 0; the others keep their value.
// 0 done (nothing for an empty mask); -1 for a null mask, a negative size or
// radius, or a mask beyond one work block; -2 without memory for the copy.
int SxErosion(uint8_t* mask, int width, int height, int radius);

// The percentage (0..100, truncated) of the image covered by dark flat
// regions: after a 3 x 3 median, pixels whose radius-5 local mean is below 60
// and local variance below 200, grown by five pixels (SxErosion); 0 for an
// empty image. -1 for a null image, a negative size or an image beyond one
// work block; -2 without memory; otherwise a failing step's own non-zero
// result.
int SxGetWetPercent(const uint8_t* image, int width, int height);

// Frequency-domain enhancement: src minus its local box mean of the given
// radius, through the forward and inverse 2-D transform, stretched to
// 0..254 into dst (all 0 for a flat result). param is not read. src and dst
// may be the same buffer. 0; -1 for a null buffer or a size beyond 16 bits;
// -2 without memory; -3 when the mean removal fails (an empty image, a
// radius outside 0 .. min(width, height) - 1); -4 / -6 when the forward /
// inverse transform fails.
int SxImageFilterEnhance(const uint8_t* src, int width, int height, int radius, float param, uint8_t* dst);

// Local mean removal in place: d = (pixel - radius-5 mean + 128) modulo 256,
// then min-max stretched to 0..254 rounded half up (all 0 when every d is
// equal). 0; -1 for a null image or a negative size; -2 without memory; -3
// when the mean filter fails.
int SxImageMeanEnhance(uint8_t* image, int width, int height);

// Forwards to the frequency-domain image filter FFTFilter with the same
// arguments, both dimensions narrowed to 16 bits; its result. Built when the
// frequency-domain filters are part of the library (SX_FFT_FILTER_READY in
// SxAlg/fft_filter.cpp).
int SxImageFFTFilter(uint8_t* src, int filter, int dim1, int dim2, float param, uint8_t* dst);

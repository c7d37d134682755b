// Template matching of the algorithm library, as the library's interface and
// sensor access call it: the algorithm state and its lifecycle, the template
// records and their byte forms, template extraction and matching, enrollment,
// the stored finger record, template update, image measures and classifiers,
// image filters, configuration of the matcher and the version texts.
//
// Finger slots are 0..4 wherever a slot is passed. "An image of the
// configured size" is an 8-bit row-major image of the width and height last
// given to SxSetSensorColsRows (96 x 96 until then), rows back to back.
// Every buffer passed in stays the caller's. There is one thread: nothing
// here is locked or reentrant.
//
// SxAlloc and SxFree (the blocks every interface buffer comes from) are
// declared in SxImgProc.h, included here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "SxCore.h"     // ST_Feature
#include "SxImgProc.h"  // ST_HMatrix, SxAlloc, SxFree

// ===================== records =====================

// Measures of one image, each 0..100; 255 marks a byte no measure wrote.
#ifndef SX_FP_SENSOR_IMAGE_INFO_DEFINED
#define SX_FP_SENSOR_IMAGE_INFO_DEFINED
struct ST_FpSensorImageInfo {
  uint8_t quality;
  uint8_t area;
  uint8_t cond;
  uint8_t contrast;
};
static_assert(sizeof(ST_FpSensorImageInfo) == 4, "four measure bytes");
#endif

// A relative transform in four bytes: tx and ty truncated toward zero (low
// 8 bits), the angle x 8192 truncated toward zero (low 16 bits).
#ifndef SX_PACKED_HMATRIX_DEFINED
#define SX_PACKED_HMATRIX_DEFINED
struct ST_PackedHmatrix {
  int8_t tx;
  int8_t ty;
  int16_t angle;
};
static_assert(sizeof(ST_PackedHmatrix) == 4, "two bytes and a halfword");
#endif

inline constexpr int MAX_SUBTEMPLATES_PER_FINGER = 96;
inline constexpr int SX_MAX_FINGERS = 5;
// Bytes of the valid-pixel mask (96 x 96 bits and one spare byte) and words
// of the binary image.
inline constexpr int SX_TPL_MASK_BYTES = 1153;
inline constexpr int SX_TPL_BIN_WORDS = 144;
inline constexpr int SX_TPL_MATCH_FLG_BYTES = 25;

// One template (a sub-template once enrolled). The byte forms hold it as a
// fixed 2792-byte layout (SX_TPL_RECORD_SIZE), whatever the in-memory
// layout; on the 32-bit target the two coincide. Features: n0 maxima, then
// n1 minima, in one SxSafeAlloc block the template owns.
struct ST_ZarvoTemplate {
  ST_Feature* pTemplateFeature;          // n0 + n1 features; nullptr when none
  uint8_t nFeatureNum[2];                // n0, n1
  uint8_t featureType;                   // feature sets counted in nFeatureNum: 2
  uint8_t templateArea;                  // finger area of the source image, percent
  uint8_t templateQuality;               // 0..100
  uint8_t templateCond;
  uint8_t templateContrast;
  uint8_t extraArea;                     // percent not covered by the finger's earlier sub-templates
  uint16_t rootIndex;                    // sub-template that Hmatrix maps into
  uint8_t reserved0[6];
  uint8_t matchFlg[SX_TPL_MATCH_FLG_BYTES];  // 2 bits per sub-template j: byte j / 4, bit 2 (j mod 4)
  uint8_t templatePixValid[SX_TPL_MASK_BYTES];  // bit y * width + x, least significant first
  uint8_t reserved1[2];
  ST_HMatrix Hmatrix;                    // this sub-template into its root
  int32_t binWordNum;                    // words of binImage in use
  uint8_t reserved2[4];
  uint64_t binImage[SX_TPL_BIN_WORDS];   // pixel i in bit i mod 64 of word i / 64
  uint8_t reserved3[8];
  ST_PackedHmatrix packedHmatrix[MAX_SUBTEMPLATES_PER_FINGER];
};

// One enrolled finger; five live in gEnrolledTemplate. Sub-templates
// 0 .. currentSubtemplatesNum - 1 own feature arrays. Its byte form is the
// fixed 268240-byte layout SX_ENROLL_RECORD_SIZE.
struct ST_ZarvoEnrollTemplate {
  ST_ZarvoTemplate subtemplates[MAX_SUBTEMPLATES_PER_FINGER];
  uint16_t subtemplateOrder[MAX_SUBTEMPLATES_PER_FINGER];  // 0..95 once valid
  uint16_t currentSubtemplatesNum;
  uint16_t validFlg;                     // 1: enrollment complete
  uint8_t enrollResultByte;
  uint8_t reserved[3];
  int32_t tplSize;                       // SX_ENROLL_RECORD_SIZE once valid
  int32_t enrollArea;                    // sum of the sub-templates' extraArea
};

// The byte forms (little-endian, IEEE single floats).
inline constexpr int SX_FEATURE_SIZE = 44;
inline constexpr int SX_TPL_RECORD_SIZE = 2792;
inline constexpr int SX_ENROLL_RECORD_SIZE = 268240;
// The stored finger record: ZARVO_FLG, the finger's 268240 bytes, the
// features of its sub-templates in slot order, CRC-16/ARC of all before it.
inline constexpr uint32_t ZARVO_FLG = 0x1415926D;
inline constexpr int SX_FINGER_RECORD_HEAD = 4 + SX_ENROLL_RECORD_SIZE;  // 268244
inline constexpr int SX_FINGER_RECORD_MIN = SX_FINGER_RECORD_HEAD + 2;   // 268246
// The record type the writers report.
inline constexpr uint8_t SX_TPL_RECORD_TYPE = 121;

static_assert(sizeof(void*) != 4 || sizeof(ST_ZarvoTemplate) == SX_TPL_RECORD_SIZE,
              "the template is its byte form on the 32-bit target");
static_assert(sizeof(void*) != 4 || sizeof(ST_ZarvoEnrollTemplate) == SX_ENROLL_RECORD_SIZE,
              "the finger is its byte form on the 32-bit target");
static_assert(sizeof(void*) != 4 || offsetof(ST_ZarvoTemplate, Hmatrix) == 1200, "Hmatrix at 1200");
static_assert(sizeof(void*) != 4 || offsetof(ST_ZarvoTemplate, binImage) == 1248, "binImage at 1248");
static_assert(sizeof(void*) != 4 || offsetof(ST_ZarvoEnrollTemplate, tplSize) == 268232, "tplSize at 268232");

// ===================== algorithm state =====================

// The five enrolled fingers, by slot; nullptr until SxInitAlgorithm. The
// interface reaches them only through the entries below.
extern ST_ZarvoEnrollTemplate* gEnrolledTemplate[SX_MAX_FINGERS];

// The library state word, written by the interface's flows: 0 idle, 1
// enroll, 2 identify (first capture), 5 second capture, 4 later captures.
// The matcher only reads it.
extern int32_t g_libState;

// Releases any earlier state (as SxReleaseAlgorithm), derives the automatic
// match-level window from the current far levels, then allocates the update
// candidate, the five enrolled fingers, the match priority, the match-point
// buffer, the template buffer and the negative template buffer. 0; -1 when
// an allocation fails, with nothing left allocated.
int SxInitAlgorithm();

// Frees the classifier networks and everything SxInitAlgorithm made
// (feature arrays included) and clears the pointers; harmless when nothing
// exists. Always 0. Configuration, result words and the level counters stay.
int SxReleaseAlgorithm();

// Frees the classifier networks of the given settings and builds them again:
// type the true/false-finger detect mode, nonFingerEn the non-finger detect
// version, weightSet the first none-finger level. 0, or the build's failure.
int SxInitNet(int8_t type, int8_t nonFingerEn, int weightSet);

// When the negative template buffer exists, zeroes its valid and hit flags
// and its ring position (its templates stay).
void SxResetNegativeTemplateBuf();

// ===================== template records =====================

// A zero-filled template; nullptr when the heap is exhausted. The caller
// owns it and frees it with SxReleaseZarvoTemplate.
ST_ZarvoTemplate* SxCreateZarvoTemplate();

// Frees tpl's feature array, then tpl; nullptr is ignored. The caller's
// pointer is not cleared.
void SxReleaseZarvoTemplate(ST_ZarvoTemplate* tpl);

// Writes the single-template form of tpl into out: its 2792-byte record (the
// pointer word as 0), then its n0 + n1 features; *size = 2792 + 44 (n0 + n1),
// which out must hold (at most 2792 + 44 x 510 bytes). 0; -1 for a null
// argument (an error record, nothing written); -2 when tpl counts features
// but has no feature array (only the record is written).
int SxZarvoTemplateToData(const ST_ZarvoTemplate* tpl, uint32_t* size, uint8_t* out);

// Reads a single-template form of size bytes into tpl, which must be a
// template of SxCreateZarvoTemplate or zero-filled; a feature array tpl
// holds is freed first, and tpl gets its own new one. Nothing is read
// beyond size bytes. 0; -1 for a null argument; -2 when the features cannot
// be allocated; -3 when size is not 2792 + 44 x the record's feature count,
// or the record's binWordNum is outside 0..144 (tpl keeps the record, without
// a feature array).
int SxDataToZarvoTemplate(const uint8_t* data, uint16_t size, ST_ZarvoTemplate* tpl);

// The bytes of tpl's single-template form: 2792 without a feature array,
// else 2792 + 44 (n0 + n1); -1 (error record) for nullptr.
int SxGetTplSize(const ST_ZarvoTemplate* tpl);


// ===================== template extraction and matching =====================

// Builds the template of an image of the configured size into tpl (freeing
// the feature array tpl holds first, so one record serves again and again).
// image is changed in place (pass a working copy). info, when given, supplies
// quality, area, cond and contrast instead of measuring the image. Needs
// SxInitAlgorithm. 0; -1 null argument or no memory, -2 mask stage failed,
// -3 no features.
int SxGetTemplate(uint8_t* image, ST_ZarvoTemplate* tpl, const ST_FpSensorImageInfo* info);

// The lighter extraction of the swipe enrollment (own feature settings,
// restored before it returns; no mask or measures). 0, -1, -3.
int SxGetTemplateForEnroll(uint8_t* image, ST_ZarvoTemplate* tpl);

// *maxNum, *minNum = the maxima and minima counts of the last SxGetTemplate
// (the pointers are not checked).
void SxGetExtremumNum(int* maxNum, int* minNum);
// Both counts = 0.
void SxResetExtremumNum();

// Verifies sample against every valid enrolled finger. With valid arguments
// *fingerIdx = 255 and *updateFlag = 0 first; on a match *fingerIdx is the
// slot, *updateFlag 1 when the match may feed the template update, *hOut its
// transform. 0 on a match; -1 for no match or bad input; other negative
// values for other failures. Reads g_libState. quick is not read.
int SxVerifyByTemplate(ST_ZarvoTemplate* sample, int16_t* fingerIdx, int16_t* updateFlag, ST_HMatrix* hOut,
                       uint8_t quick);

// Matches sample against tpl: the score (surviving point pairs, 0 for no
// match), with the transform sample -> tpl in *hMatrix (written only when
// some alignment was found). recallEn permits the recall stage; the template
// test entry passes a second switch, which is not read.
uint16_t SxVerifyTwoTemplate(ST_ZarvoTemplate* sample, ST_ZarvoTemplate* tpl, ST_HMatrix* hMatrix, uint8_t recallEn,
                             int unused = 0);

// Score of the last verification (with algorithm mode 4 and sensor type 10
// the alternative score).
int SxGetVerifyScores();
// Verify score = 0 (the alternative score stays).
void SxResetVerifyScores();
// Finger of the last verification, 255 for none; the reset sets 0.
int SxGetVerifyFingerId();
void SxResetVerifyFingerId();
// Sub-template of the last verification, 255 for none; the reset sets 255.
int SxGetVerifyTemplateId();
void SxResetVerifyTemplateId();
// Copies the transform of the last successful verification: 0; -1 for
// nullptr (nothing written).
int SxGetVerifyHmatrix(ST_HMatrix* out);
// Zeroes that transform.
void SxClearVerifyHmatrix();
// *level = the verify far level, *scoreThr = its score threshold.
void SxGetVerifyFarLevel(uint8_t* level, uint8_t* scoreThr);
// The verify far level.
uint8_t SxGetAlgFarLevel();

// Percentage (truncated) of the configured image's pixel grid that
// hMatrix keeps on the image; 0 for an empty image or a null hMatrix.
int SxCalImageOverlap(const ST_HMatrix* hMatrix);

// Matches B (sample) against A (the earlier frame): 0 when the matched area
// reaches thr percent, 1 when below, 2 when they do not match, -1 for nullptr.
int SxIsGetRequiredImage(ST_ZarvoTemplate* A, ST_ZarvoTemplate* B, uint8_t thr);

// Compares the centred windows of two rows x cols images by normalised
// cross-correlation: 1 when above thr (the finger did not move), 0 when not,
// -1 for a null image or r = 0.
int SxCoverArea(const uint8_t* img1, const uint8_t* img2, uint16_t rows, uint16_t cols, int r, float thr);

// The swipe speed check of two consecutive frames: 0 acceptable, 1 or 2 too
// fast, -1 for a missing frame or a failed step.
int SxEnrollSpeedFastJustify(const uint8_t* prevFrame, const uint8_t* curFrame, int width, int height);

// Sets the switch that makes the next extractions skip their profile
// normalisation (algorithm mode 4).
void SxSetImproveFeatureFlag(uint8_t value);
// 1 when the configured algorithm mode is 4, else 0.
int SxIsAlgoMode4();

// The automatic match level: counts identify results (0 success) with the
// last score and moves the far levels in their window while adjustMatchEn
// is 1.
void SxUpdateAutoMatchLevel(int16_t result, uint16_t score);
// While adjustMatchEn is 1: verify far level = its window's high level and
// the recall switch = value; otherwise nothing.
void SxSetRecallEn(uint8_t value);


// ===================== enrollment and the stored finger =====================

// Enrollment tips: compares tpl with the finger's last sub-templates. tipsEn
// is the EnrollmentTipsEn word (low byte: how many, upper half: the
// version); count the sub-templates the finger holds; the last four the
// EnrollmentTipsParameter values. 0 enroll it, -1 too much overlap, -2 the
// angle changed too little.
int SxEnrollTipsTemplate(int32_t tipsEn, ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t count,
                         int32_t lowOverlapThr, uint32_t overlapThr, uint8_t unused, uint8_t angThr);

// Copies tpl (with its features) into finger fingerId as sub-template
// enrollIndex, places it relative to the finger's root and adds its area
// share; enrollIndex 0 first restarts the finger. 0 with the finger's
// enroll-result byte in *result; -1 on any failure (error record).
int SxEnrollByTemplate(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t enrollIndex, uint8_t* result);

// CRC-16/ARC (polynomial 0x8005 reflected, initial 0, no final xor) of
// length bytes; 0 for length 0 or nullptr.
uint16_t SxCalCrc16(const uint8_t* data, uint32_t length);

// Marks the finger complete when it is not yet (valid flag 1, order 0..95,
// tplSize 268240), then writes its stored record into tplData, which must
// hold SxGetTplDataSize(fingerId) bytes; *tplType = 121, *tplSize = the
// bytes written. 0; -1 (error record) for a slot outside 0..4, a null
// pointer, no algorithm state, or a sub-template that counts features
// without holding them.
int16_t SxSaveTplData(int16_t fingerId, uint8_t* tplType, int* tplSize, uint8_t* tplData);
// The same record without marking the finger.
int16_t SxGetTplData(int16_t fingerId, uint8_t* tplType, int* tplSize, uint8_t* tplData);
// Bytes of the finger's stored record: 268246 + 44 x the features of its
// sub-templates 0 .. count - 1; 0 (error record) for a slot outside 0..4 or
// no algorithm state.
int SxGetTplDataSize(int fingerId);

// Loads a stored finger record of tplSize bytes (outside input) into
// gEnrolledTemplate[fingerId]. Everything is checked before anything is
// copied: the form (ZARVO_FLG: body at 4 and a CRC; otherwise the legacy
// form, body at 0 and no CRC), the length against every count, the counts
// against the configuration and the record's capacity, and the CRC. tplType
// is only logged. 0; -1 for a slot outside 0..4, a null record or no
// algorithm state (the slot untouched) and for every refused record (the
// slot emptied: no features, valid flag 0).
int16_t SxIniAlgTplData(int16_t fingerId, uint8_t tplType, int tplSize, const uint8_t* tplData);

// Marks the finger complete as SxSaveTplData does: 0; -1 for a slot outside
// 0..4 (error record) or no algorithm state.
int16_t SxSetTplValidFlag(int16_t fingerId);
// Sub-templates enrolled in the finger; 0 for a slot outside 0..4 or no
// algorithm state.
int SxGetSubtemplatesNum(int fingerId);
// Frees the finger's feature arrays, zeroes its record and writes 255 over
// its entries of the match priority. Another slot does nothing. Always 0.
int SxDeleteTplData(int fingerId);
// Frees and zeroes every finger not marked complete. Always 0.
int SxDeleteInvalidTplData();

// ===================== template update =====================

// The template update with the kept update candidate after a successful
// verification: 0 when a sub-template was added or replaced (*fingerId the
// finger, its index kept for SxGetUpdateTemplateId); -2 update not wanted;
// -1 bad state, no memory or nothing qualifies.
int SxTemplateUpdate(uint8_t update, int32_t* fingerId);
// The template-buffer pass of the update; 0.
int SxTemplateUpdateEnhance();
// Sub-template last added or replaced by the update, 255 for none; the reset
// sets 255.
int SxGetUpdateTemplateId();
void SxResetUpdateTemplateId();
// Reads a single-template form as the update candidate of fingerId and
// subIndex: 0; -1 no memory; -2 the template was refused.
int SxLoadCurrentUpdateTemplate(int16_t fingerId, int16_t subIndex, uint16_t size, const uint8_t* data);

// ===================== image measures and classifiers =====================

// Measures an image of the configured size: quality, area and cond always,
// contrast only for quality sensor types 9, 10 and 11 (other bytes keep
// their value). Negative on failure; -1 for nullptr.
int16_t SxGetImageQuality(const uint8_t* image, ST_FpSensorImageInfo* info);
// Physical finger area of an image of the configured size: percent of the
// pixels with 10 < value < 244.
int SxGetImagePhyArea(const uint8_t* image);
// SxImgBlockScore under the matching layer's name: arguments and result
// unchanged (0 good, 1 too little area, 2 poor texture; -1 no image; -2 no
// memory).
int SxGetImageBlockScore(const uint8_t* image, uint16_t width, uint16_t height, int areaThreshold);
// 0 for a normal rows x cols image, 1 for a column-profile edge score above
// 6, 2 for a bright band of rows (always 0 but for sensor types 9 and 10).
int SxAbnormalImgDetect(const uint8_t* img, int rows, int cols);

// The non-finger networks' verdict on an enroll (identify) image: 0 finger,
// anything else not a finger; *rate the network's rate.
int SxEnrollNonFingerPredict(const uint8_t* image, int rows, int cols, int8_t nonFingerEn, float* rate);
int SxIdentifyNonFingerPredict(const uint8_t* image, int rows, int cols, int8_t nonFingerEn, float* rate);
// The older perceptron on an image of the configured size: 0 finger,
// non-zero no finger; -1 for nullptr. The identify form's second argument is
// not read.
int SxEnrollNonFingerPredict_v0(const uint8_t* image);
int SxIdentifyNonFingerPredict_v0(const uint8_t* image, const void* unused = nullptr);
// The fake-finger network's verdict: non-zero when fake; *rate its rate.
int SxFakeFingerPredict(const uint8_t* image, int rows, int cols, int8_t type, float* rate);
// The two-image true/false network on the stored enroll image and the
// current image (float grey values, rows x cols each) aligned by H: 1 when
// false (also for every failure of the check), -1 for a type other than 1;
// *rate its rate. The caller's images are not changed.
int SxTrueFalseFingerPredict(const float* enrolledImage, const float* image, int rows, int cols, const ST_HMatrix* H,
                             int type, float* rate);

// ===================== image filters =====================

// The spatial filter of an image of the configured size in place: 0, or -1.
int SxImageSpaFilter(uint8_t* image);
// CLAHE of a cols x rows image in place (tile counts below 9 count as 8; an
// image that does not fit the tiles is worked on a mirror-padded copy): 0;
// -1 for nullptr; -2 no memory.
int SxImageClahe(uint8_t* img, uint32_t cols, uint32_t rows, uint32_t minGrey, uint32_t maxGrey, uint32_t nrX,
                 uint32_t nrY, uint32_t nrBins, float clip);
// The CLAHE enhancement of a rows x cols 16-bit image into dst.
int SxImageClaheEnhance(const uint16_t* src, int rows, int cols, uint8_t* dst);
// Mean filter of radius r with mirrored borders.
int SxImageMeanFilter(const uint8_t* src, int rows, int cols, int r, uint8_t* dst);
// Copies the image into dst with mirrored borders of top rows and left
// columns on each side.
int SxImageMirrorFill(const uint8_t* src, int rows, int cols, int top, int left, uint8_t* dst);
// Smoothing of a rows x cols image into out (img itself is spatially
// filtered in place): 0, or -1 to -5.
int SxImageSmooth(uint8_t* img, int rows, int cols, uint8_t* out);
// Non-linear contrast stretch of a 16-bit (an 8-bit) rows x cols image into
// dst: 9 on success, else -1 to -5.
int SxNonLinearStretch(const uint16_t* src, int rows, int cols, uint8_t* dst);
int SxNonLinearStretch_U8(const uint8_t* src, int rows, int cols, uint8_t* dst);
// Smoothing by type (radius 1: 2 median then mean, 3 median, mean and
// stretch, others mean); SxSmoothByType_u8's result.
int SxImageSmoothByType(const uint8_t* src, int rows, int cols, int type, uint8_t* dst);
// 0 when fewer than 82 percent of the pixels are median noise, else -3;
// -1 nullptr, -2 no memory.
int SxImageMedianNoise(const uint8_t* image, uint16_t width, uint16_t height);

// ===================== configuration of the matcher =====================
// None fails or logs. Values are stored truncated to the field's width.

// Image width and height; the small-sensor flag is 1 for 56 x 56, 52 x 52
// and 50 x 50, else 0.
void SxSetSensorColsRows(int cols, int rows);
// Sub-templates per finger that enrollment may add.
void SxSetEnrollMaxTplCount(int n);
// Sub-templates per finger the template update and loading allow.
void SxSetAlgMaxTplCount(int n);
// 1 for any non-zero v, else 0.
void SxSetForeignBodyAttackSwitch(int v);
// Contrast threshold, only when 0.001 < contrThr < 0.2; curvature threshold,
// only when 11 <= curvThr <= 29; each judged on its own.
void SxSetContrCurvThr(float contrThr, int curvThr);
// The extractor's feature cap (it refuses values above 300 with a record)
// and, in every case, the matcher's largest feature count.
void SxSetKpNum(int n);
// Sensor type for the feature extractor; for the quality calculator and the
// older classifier; module type for the quality calculator.
void SxSetSensorType(uint32_t type);
void SxSetNonFingerIcType(uint16_t type);
void SxSetModuleType(uint16_t type);
// Algorithm mode; a value above 4 is stored as 1.
void SxSetAlgoMode(unsigned mode);
// Spatial filter before template extraction when 1.
void SxSetSpaEn(uint8_t v);
// Verify far level (above 28 taken as 28) and the verify half of the
// automatic match-level window (base, low, high; recall on).
void SxSetAlgFarLevel(uint8_t level);
// Update far level (above 28 taken as 28) and the update half of the window.
void SxSetUpdateTemplateFarLevel(uint8_t level);
// One-byte switches of the matcher, stored unchanged in the field of the
// same name.
void SxSetNonFingerDetectVer(uint8_t v);
void SxSetTrueFalseFingerDetect(uint8_t v);
void SxSetBadPixBitRef(uint8_t v);
void SxSetImageStretchEn(uint8_t v);
void SxSetClassifierOn(uint8_t v);
void SxSetNegativeTemplateBuffEn(uint8_t v);
void SxSetMulTemplateCrossCheckEn(uint8_t v);
void SxSetAdjustMatchEn(uint8_t v);
void SxSetUpdateTemplateOutsideEn(uint8_t v);
void SxSetTemplateBuffEn(uint8_t v);
void SxSetMultiAreaMatchEn(uint8_t v);
void SxSetBinImageEnhance(uint8_t v);
void SxSetImprovedLevel(uint8_t v);
// Thresholds of the template update.
void SxSetUpdateTemplateThreshold(uint16_t t);
void SxSetUpdateTemplateAreaThreshold(uint16_t t);
// Switches the improved-FRR option on.
void SxSetImprovedFrrEn();
// The feature extractor's valid-bit and bad-pixel-bit references.
void SxSetValidBitRef(int v);
void SxSetCoreBadPixBitRef(uint8_t v);
// Hands the level byte and the threshold 0.1 x (index + 1) (index 0..8;
// 0.5 above) to the quality calculator.
void SxSetNoneFingerLevel(int levelFlag, unsigned index);

// ===================== versions =====================
// Each writes its text and a terminating zero into buffer (36 bytes for the
// core text, 35 for the others).
void SxGetAlgoCoreVersion(char* buffer);
void SxGetNoneFingerVersion(char* buffer);
void SxGetTrueFalseFingerVersion(char* buffer);
void SxGetClassifierVersion(char* buffer);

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

// ST_PackedHmatrix (above) from and to a rigid transform; values that are
// not numbers pack as 0.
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
// arguments, both dimensions narrowed to 16 bits; its result.
int SxImageFFTFilter(uint8_t* src, int filter, int dim1, int dim2, float param, uint8_t* dst);

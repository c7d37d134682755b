// The swipe speed check: compares two consecutive 8-bit frames of one size
// (finger area, non-finger verdict, best-matching texture patch around
// gradient key points) and tells whether the finger moved too fast between
// them.
//
// Frames are width x height bytes, row-major, no row padding. Each call
// allocates its buffers from SxSafeAlloc and frees them before it returns;
// nothing is kept between calls but the three thresholds.
#pragma once
#include <cstdint>

// ===================== records =====================

inline constexpr int SX_SPEED_MAX_POINTS = 50;
inline constexpr int SX_SPEED_POINT_BYTES = SX_SPEED_MAX_POINTS * 2 * 2;  // 200

// Key points of one frame: count (0..50) points, each two int16 values, x
// (column) then y (row), in a 200-byte buffer.
struct SxSpeedPointSet {
  int32_t count;
  int16_t* points;
};

// One matched pair: the window difference and the points in both frames.
struct SxSpeedMatch {
  float score;
  int16_t x1, y1;  // point in the first frame
  int16_t x2, y2;  // point in the second frame
};
static_assert(sizeof(SxSpeedMatch) == 12, "a float and four int16");

// ===================== thresholds =====================

extern float gSpeedAreaDiffThr;  // 20.0: percentage points of finger area
extern float gSpeedDistThr;      // 15.0: pixels of displacement of the best match
extern float gSpeedMatchThr;     // 30.0: largest window difference that still matches

void SxSpeedAreaDiffThrSet(float value);
void SxSpeedDistThrSet(float value);
void SxSpeedMatchThrSet(float value);

// ===================== the check =====================

// 0 speed acceptable, 1 the finger hardly moved but the covered area changed
// a lot, 2 too fast (the frames disagree on being a finger, the areas differ
// too much, or the best match moved too far or found no match). The finger
// areas (SxCalcFingerArea) and non-finger verdicts (SxNonFingerMlpPredict,
// a frame is a finger only when that gives 0) of both frames come first;
// then the key points of each, the greedy matching of their windows and
// SxSpeedDecide. -1 for a missing frame, an exhausted heap or a failed
// key-point search. Logs nothing.
int SxSpeedFastJustify(const uint8_t* prevFrame, const uint8_t* curFrame, uint16_t width, uint16_t height);

// Key points of a rows x cols frame: the Sobel magnitude of its 5 x 5 mean
// (the one-pixel frame copied from its neighbours); scanning rows 7 ..
// rows - 8 and columns 7 .. cols - 8 in raster order, a pixel whose
// magnitude is at least 2.0 and not exceeded anywhere in its 21 x 21 window
// (clipped) is a point, up to 50. Frames under 15 rows or columns have none.
// Sets set->count to 0 first (when the image is present). 0; -1 for a null
// image, set or point buffer or a negative size; -2 or -3 when a work buffer
// cannot be allocated; -4 when the mean filter fails.
int SxSpeedKeyPoints(const uint8_t* image, int rows, int cols, SxSpeedPointSet* set);

// Greedy matching of the key points' 15 x 15 windows: score = sqrt(sum (d -
// m)^2) / k over the k positions inside both frames, d the pixel difference
// and m its mean (FLT_MAX without a common position); min(count1, count2)
// times the smallest score of the matrix (row-major, the first of equal
// ones) becomes the next record and its row and column are closed, so
// out[0] is the best pair. Nothing is written when a count is 0 or less, a
// pointer is missing or the score matrix cannot be allocated. out holds at
// least min(count1, count2) records.
void SxSpeedMatchPoints(const uint8_t* frame1, const uint8_t* frame2, int rows, int cols, int count1,
                        const int16_t* points1, int count2, const int16_t* points2, SxSpeedMatch* out);

// The verdict from record 0 (matches may be null for n = 0), the two finger
// flags (non-zero: a finger) and the two area percentages; diff = |area1 -
// area2|. Without records: 2 when diff > gSpeedAreaDiffThr, else 0.
// Otherwise d = the displacement of record 0 when its score is at most
// gSpeedMatchThr (else FLT_MAX); 2 when the flags disagree; 1 when d < 3
// and diff > gSpeedAreaDiffThr; 2 when diff > gSpeedAreaDiffThr or d >
// gSpeedDistThr; else 0.
int SxSpeedDecide(const SxSpeedMatch* matches, int n, int isFinger1, int area1, int isFinger2, int area2);

// ===================== buffers =====================

// Allocates set->points (200 bytes) and clears set->count. 0; -1 for a null
// set; -2 when the buffer cannot be allocated. The set owns the buffer.
int SxSpeedPointSetCreate(SxSpeedPointSet* set);
// Frees set->points and clears the pointer and the count. 0; -1 for a null set.
int SxSpeedPointSetRelease(SxSpeedPointSet* set);
// min(a, b) zeroed records owned by the caller (free with SxSafeFree), or
// nullptr when that is 0 or less or the heap refuses.
SxSpeedMatch* SxSpeedMatchBufAlloc(int a, int b);

// The swipe speed check.
#define SX_LOG_FILE "../src/SxSpeedCheck"
#include "SxSpeedCheck.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxImgQualityCalc.h"
#include "SxNonFingerMlp.h"

// Reduces each of two frames to an area percentage, a finger flag and a list of strong-gradient
// points, then pairs the points by how alike their surroundings look. SxSpeedFastJustify drives
// this: both point lists must exist before match_points pairs them, and SxSpeedDecide looks at the
// first record alone, so the best pair has to come first. The thresholds are plain globals without
// a lock, read when SxSpeedDecide runs, so a setter takes effect at the next verdict.
float gSpeedAreaDiffThr = 20.0f;
float gSpeedDistThr = 15.0f;
float gSpeedMatchThr = 30.0f;

void SxSpeedAreaDiffThrSet(float value) { gSpeedAreaDiffThr = value; }
void SxSpeedDistThrSet(float value) { gSpeedDistThr = value; }
void SxSpeedMatchThrSet(float value) { gSpeedMatchThr = value; }

namespace {

constexpr int kMeanRadius = 2;      // 5 x 5 mean before the gradient
constexpr int kScanMargin = 7;      // key points keep their 15 x 15 window inside the frame
constexpr int kPeakRadius = 10;     // 21 x 21 non-maximum window
constexpr float kMinMagnitude = 2.0f;
constexpr int kPatchRadius = 7;     // 15 x 15 matching windows
constexpr int kPatch = (2 * kPatchRadius + 1) * (2 * kPatchRadius + 1);
constexpr float kStillBelow = 3.0f;  // displacement of a finger that hardly moved

// The 15 x 15 window of a frame around (x, y); valid[k] is 0 where the
// window leaves the frame.
void extract_patch(const uint8_t* frame, int rows, int cols, int x, int y, int* values, uint8_t* valid) {
  int k = 0;
  for (int dy = -kPatchRadius; dy <= kPatchRadius; ++dy)
    for (int dx = -kPatchRadius; dx <= kPatchRadius; ++dx, ++k) {
      const int px = x + dx, py = y + dy;
      // Points from SxSpeedKeyPoints keep the whole window inside the frame; the test matters for
      // points that callers of SxSpeedMatchPoints supply themselves.
      valid[k] = (px >= 0 && px < cols && py >= 0 && py < rows) ? 1 : 0;
      values[k] = valid[k] != 0 ? frame[static_cast<int64_t>(py) * cols + px] : 0;
    }
}

// The window difference of two patches, FLT_MAX without a common position.
float patch_score(const int* v1, const uint8_t* ok1, const int* v2, const uint8_t* ok2) {
  int k = 0, sum = 0;
  for (int i = 0; i < kPatch; ++i)
    if (ok1[i] != 0 && ok2[i] != 0) {
      ++k;
      sum += v1[i] - v2[i];
    }
  if (k == 0) return FLT_MAX;
  // Subtracting the mean difference cancels a uniform brightness change: a patch that is 10
  // brighter everywhere still scores 0.
  const float m = static_cast<float>(sum) / static_cast<float>(k);
  float acc = 0.0f;
  for (int i = 0; i < kPatch; ++i)
    if (ok1[i] != 0 && ok2[i] != 0) {
      const float e = static_cast<float>(v1[i] - v2[i]) - m;
      acc += e * e;
    }
  // The division by k is outside the root, so the score shrinks as more positions overlap. With
  // all 225 positions deviating by 10 it is sqrt(22500) / 225 = 0.67, not 10.
  const float score = static_cast<float>(std::sqrt(static_cast<double>(acc)) / static_cast<double>(k));
  return score < FLT_MAX ? score : FLT_MAX;
}

// SxSpeedMatchPoints, telling whether the records were written: 0, or -1
// when the score matrix cannot be allocated.
int match_points(const uint8_t* frame1, const uint8_t* frame2, int rows, int cols, int count1, const int16_t* points1,
                 int count2, const int16_t* points2, SxSpeedMatch* out) {
  if (count1 <= 0 || count2 <= 0 || frame1 == nullptr || frame2 == nullptr || points1 == nullptr ||
      points2 == nullptr || out == nullptr)
    return 0;
  SxWorkBlock<float> matrixBlock(static_cast<int64_t>(count1) * count2);
  float* score = matrixBlock.get();
  if (score == nullptr) return -1;
  int v1[kPatch], v2[kPatch];
  uint8_t ok1[kPatch], ok2[kPatch];
  for (int i = 0; i < count1; ++i) {
    extract_patch(frame1, rows, cols, points1[2 * i], points1[2 * i + 1], v1, ok1);
    for (int j = 0; j < count2; ++j) {
      extract_patch(frame2, rows, cols, points2[2 * j], points2[2 * j + 1], v2, ok2);
      score[static_cast<int64_t>(i) * count2 + j] = patch_score(v1, ok1, v2, ok2);
    }
  }
  const int pairs = std::min(count1, count2);
  for (int t = 0; t < pairs; ++t) {
    int bi = 0, bj = 0;
    // Closed cells hold FLT_MAX and the comparison is strict, so they are never picked again. When
    // no score below FLT_MAX is left, bi and bj stay 0 and the record names the first point of
    // both frames with score FLT_MAX.
    float best = score[0];
    for (int i = 0; i < count1; ++i)
      for (int j = 0; j < count2; ++j)
        if (score[static_cast<int64_t>(i) * count2 + j] < best) {
          best = score[static_cast<int64_t>(i) * count2 + j];
          bi = i;
          bj = j;
        }
    out[t] = {best, points1[2 * bi], points1[2 * bi + 1], points2[2 * bj], points2[2 * bj + 1]};
    // Closing the row and column uses each point at most once, but does not minimise the total.
    // Scores {1, 2} and {1.5, 9} give the pairs 1 and 9, although 2 and 1.5 would add up to less.
    for (int j = 0; j < count2; ++j) score[static_cast<int64_t>(bi) * count2 + j] = FLT_MAX;
    for (int i = 0; i < count1; ++i) score[static_cast<int64_t>(i) * count2 + bj] = FLT_MAX;
  }
  return 0;
}

}  // namespace

int SxSpeedKeyPoints(const uint8_t* image, int rows, int cols, SxSpeedPointSet* set) {
  if (image == nullptr || set == nullptr) return -1;
  set->count = 0;
  if (set->points == nullptr || rows < 0 || cols < 0) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  SxWorkBlock<uint8_t> meanBlock(n);
  uint8_t* B = meanBlock.get();
  if (B == nullptr) return -2;
  SxWorkBlock<float> magBlock(n);
  float* G = magBlock.get();
  if (G == nullptr) return -3;
  // The filter takes the width before the height, the reverse of this function's own order.
  if (SxMeanFilter_u8(image, cols, rows, kMeanRadius, B) != 0) return -4;
  const int margin = 2 * kScanMargin + 1;
  // This must come before the border copies below, which read row 1 and row rows - 2 and would
  // leave the buffer on a one-row frame.
  if (rows < margin || cols < margin) return 0;

  const auto b = [B, cols](int y, int x) { return static_cast<int>(B[static_cast<int64_t>(y) * cols + x]); };
  const auto g = [G, cols](int y, int x) -> float& { return G[static_cast<int64_t>(y) * cols + x]; };
  for (int y = 1; y + 1 < rows; ++y)
    for (int x = 1; x + 1 < cols; ++x) {
      // Each gradient lies within -1020..1020 (4 * 255), so the sum of squares stays at or below
      // 2080800 and fits an int.
      const int gx = (b(y - 1, x + 1) + 2 * b(y, x + 1) + b(y + 1, x + 1)) - (b(y - 1, x - 1) + 2 * b(y, x - 1) + b(y + 1, x - 1));
      const int gy = (b(y + 1, x - 1) + 2 * b(y + 1, x) + b(y + 1, x + 1)) - (b(y - 1, x - 1) + 2 * b(y - 1, x) + b(y - 1, x + 1));
      g(y, x) = std::sqrt(static_cast<float>(gx * gx + gy * gy));
    }
  // The gradient loop skips the outermost pixels, yet peak windows reach them: at x = 7 the window
  // starts at column 0. Rows are filled first so that the column pass can take the corners from
  // them.
  for (int x = 1; x + 1 < cols; ++x) {
    g(0, x) = g(1, x);
    g(rows - 1, x) = g(rows - 2, x);
  }
  for (int y = 0; y < rows; ++y) {
    g(y, 0) = g(y, 1);
    g(y, cols - 1) = g(y, cols - 2);
  }

  for (int y = kScanMargin; y <= rows - 1 - kScanMargin; ++y)
    for (int x = kScanMargin; x <= cols - 1 - kScanMargin; ++x) {
      const float v = g(y, x);
      if (!(v >= kMinMagnitude)) continue;
      bool peak = true;
      const int y0 = std::max(0, y - kPeakRadius), y1 = std::min(rows - 1, y + kPeakRadius);
      const int x0 = std::max(0, x - kPeakRadius), x1 = std::min(cols - 1, x + kPeakRadius);
      for (int wy = y0; wy <= y1 && peak; ++wy)
        for (int wx = x0; wx <= x1; ++wx)
          if (g(wy, wx) > v) {
            peak = false;
            break;
          }
      if (!peak) continue;
      set->points[2 * set->count] = static_cast<int16_t>(x);
      set->points[2 * set->count + 1] = static_cast<int16_t>(y);
      // The cap keeps the first 50 peaks in raster order, not the strongest, so a busy frame is
      // represented by its upper rows.
      if (++set->count == SX_SPEED_MAX_POINTS) return 0;
    }
  return 0;
}

void SxSpeedMatchPoints(const uint8_t* frame1, const uint8_t* frame2, int rows, int cols, int count1,
                        const int16_t* points1, int count2, const int16_t* points2, SxSpeedMatch* out) {
  // The status is dropped here; SxSpeedFastJustify calls match_points directly because it needs
  // it.
  match_points(frame1, frame2, rows, cols, count1, points1, count2, points2, out);
}

int SxSpeedDecide(const SxSpeedMatch* matches, int n, int isFinger1, int area1, int isFinger2, int area2) {
  const float diff = std::fabs(static_cast<float>(static_cast<int64_t>(area1) - area2));
  if (matches == nullptr || n <= 0) return diff > gSpeedAreaDiffThr ? 2 : 0;
  // FLT_MAX stands for no usable match: it fails the hardly-moved test and exceeds any smaller
  // distance limit, which leads to 2. A match from (20, 30) to (32, 46) gives sqrt(144 + 256) =
  // 20, above the default 15.
  float d = FLT_MAX;
  if (matches[0].score <= gSpeedMatchThr) {
    const int dx = matches[0].x1 - matches[0].x2, dy = matches[0].y1 - matches[0].y2;
    d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
  }
  if ((isFinger1 != 0) != (isFinger2 != 0)) return 2;
  // This has to precede the plain area test, which would otherwise claim the case and return 2.
  if (d < kStillBelow && diff > gSpeedAreaDiffThr) return 1;
  if (diff > gSpeedAreaDiffThr) return 2;
  return d > gSpeedDistThr ? 2 : 0;
}

int SxSpeedFastJustify(const uint8_t* prevFrame, const uint8_t* curFrame, uint16_t width, uint16_t height) {
  if (prevFrame == nullptr || curFrame == nullptr) return -1;
  const int area1 = SxCalcFingerArea(prevFrame, width, height);
  const int area2 = SxCalcFingerArea(curFrame, width, height);
  float rate = 0.0f;
  // Any failure of the classifier counts as "not a finger".
  const int c1 = SxNonFingerMlpPredict(prevFrame, width, height, &rate);
  const int c2 = SxNonFingerMlpPredict(curFrame, width, height, &rate);

  // The sets only borrow these blocks, which are freed on return, so they must not go to
  // SxSpeedPointSetRelease.
  SxWorkBlock<int16_t> pointBlock1(SX_SPEED_MAX_POINTS * 2), pointBlock2(SX_SPEED_MAX_POINTS * 2);
  SxSpeedPointSet set1{0, pointBlock1.get()}, set2{0, pointBlock2.get()};
  if (set1.points == nullptr || set2.points == nullptr) return -1;
  // Height is passed as rows and width as cols, the opposite order to the area and classifier
  // calls above.
  if (SxSpeedKeyPoints(prevFrame, height, width, &set1) != 0 || SxSpeedKeyPoints(curFrame, height, width, &set2) != 0)
    return -1;
  const int n = std::min(set1.count, set2.count);
  SxWorkBlock<SxSpeedMatch> recordBlock(n > 0 ? n : -1);
  SxSpeedMatch* records = recordBlock.get();
  if (n > 0) {
    // Records the matcher could not write would read as a perfect match.
    if (records == nullptr ||
        match_points(prevFrame, curFrame, height, width, set1.count, set1.points, set2.count, set2.points, records) != 0)
      return -1;
  }
  // Without pairs the null pointer makes SxSpeedDecide judge by area alone, and the finger flags
  // have no effect.
  return SxSpeedDecide(n > 0 ? records : nullptr, n, c1 == 0, area1, c2 == 0, area2);
}

// ===================== buffers =====================

int SxSpeedPointSetCreate(SxSpeedPointSet* set) {
  if (set == nullptr) return -1;
  set->count = 0;
  // The old pointer is overwritten, so a set that still owns a buffer must be released before it
  // is created again.
  set->points = static_cast<int16_t*>(SxSafeAlloc(SX_SPEED_POINT_BYTES));
  return set->points != nullptr ? 0 : -2;
}

int SxSpeedPointSetRelease(SxSpeedPointSet* set) {
  if (set == nullptr) return -1;
  SxSafeFree(set->points);
  set->points = nullptr;
  set->count = 0;
  return 0;
}

SxSpeedMatch* SxSpeedMatchBufAlloc(int a, int b) {
  const int n = std::min(a, b);
  // The size check precedes the int product below, which would overflow above 178956970 records of
  // 12 bytes.
  if (n <= 0 || !SxBlockFits<SxSpeedMatch>(n)) return nullptr;
  return static_cast<SxSpeedMatch*>(SxSafeAlloc(n * static_cast<int>(sizeof(SxSpeedMatch))));
}

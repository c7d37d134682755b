// Input preparation of the classifier networks.
#include "SxNetInput.h"

#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "image_filters.h"

namespace {

constexpr float kIgnoredBelow = 1.0f;
constexpr float kBrightAbove = 245.0f;
constexpr int kFingerLimit = 5;
constexpr int kBandRows = 40;

// Widened before the multiplication, since 50000 x 50000 already exceeds int. It also serves as
// the offset of a row's first element.
int64_t area(int rows, int cols) { return static_cast<int64_t>(rows) * cols; }

// Scans rows first..last in steps of step over columns [c0, c1): the first
// row with a bright value gives *start, the first with more than limit
// finger values stops the scan and gives *stop when a start was found.
// Outputs are -1 when not found.
void scan_rows(const float* image, int cols, int first, int last, int step, int c0, int c1, int limit, float low,
               float high, int* start, int* stop) {
  *start = -1;
  *stop = -1;
  // The direction of the comparison follows the sign of step; a range that runs against it visits
  // no row.
  for (int r = first; step > 0 ? r <= last : r >= last; r += step) {
    const float* row = image + area(r, cols);
    int bright = 0, finger = 0;
    for (int c = c0; c < c1; ++c) {
      // NaN fails every comparison, so without the explicit test it would be counted as finger.
      if (row[c] < low || std::isnan(row[c])) continue;
      if (row[c] > high)
        ++bright;
      else
        ++finger;
    }
    // Tested before the bright count, so a row holding both many finger values and bright ones
    // ends the scan without opening a band. With limit 5, a row of 5 finger values lets the scan
    // go on and a row of 6 ends it.
    if (finger > limit) {
      if (*start != -1) *stop = r;
      return;
    }
    if (bright > 0 && *start == -1) *start = r;
  }
}

// The top and the bottom scans of the empty-row clearing.
void finger_row_scans(const float* image, int rows, int cols, int* topStart, int* topEnd, int* bottomStart,
                      int* bottomEnd) {
  scan_rows(image, cols, 0, rows - 1, 1, 0, cols, kFingerLimit, kIgnoredBelow, kBrightAbove, topStart, topEnd);
  // This scan climbs, so its start lies at or below its end in the image (start 199, end 190,
  // say). Callers sort the pair before using it as a range.
  scan_rows(image, cols, rows - 1, 0, -1, 0, cols, kFingerLimit, kIgnoredBelow, kBrightAbove, bottomStart, bottomEnd);
}

void sort_pair(int* a, int* b) {
  if (*a > *b) {
    const int t = *a;
    *a = *b;
    *b = t;
  }
}

void invert(const float* t, float* i) {
  // The output must not overlap the input: t[0] is still needed for i[4] after i[0] has been
  // written.
  const float det = t[0] * t[4] - t[1] * t[3];
  // A singular transform becomes the zero transform: nothing is sampled.
  const float inv = det != 0.0f ? 1.0f / det : 0.0f;
  i[0] = t[4] * inv;
  i[1] = -(inv * t[1]);
  i[3] = -(inv * t[3]);
  i[4] = t[0] * inv;
  // The translation is the negated old one run through the inverted 2 x 2 part, so i[0], i[1],
  // i[3] and i[4] must be ready. For t = {0, -1, 10, 1, 0, 4} the determinant is 1 and the result
  // is {0, 1, -4, -1, 0, 10}, which takes (10, 4) back to (0, 0).
  i[2] = -(t[2] * i[0]) - t[5] * i[1];
  i[5] = -(t[2] * i[3]) - t[5] * i[4];
}

// Sum of n floats, in order, in single precision.
float sum_of(const float* v, int64_t n) {
  // Float addition is not associative, so splitting or reordering this loop can change the last
  // bits of every value standardised from the sum.
  float s = 0.0f;
  for (int64_t i = 0; i < n; ++i) s += v[i];
  return s;
}

// x = (x - mean) / (std + 0.1) over the values of v where keep(i) holds,
// mean = sum / count, variance over count - 1.
template <typename Keep>
void standardize(float* v, int64_t n, float sum, int32_t count, Keep keep) {
  // The sum must cover exactly the kept values and count must be their number, at least 2. For the
  // values 1 and 3 the mean is 2, the variance 2 and the divisor about 1.514, giving about -0.66
  // and 0.66.
  const float mean = sum / static_cast<float>(count);
  float sq = 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    if (!keep(i)) continue;
    v[i] = v[i] - mean;
    sq += v[i] * v[i];
  }
  const float variance = sq / static_cast<float>(count - 1);
  // The added 0.1 keeps the divisor above zero, so a flat input ends as zeros instead of 0 / 0.
  // The root and the addition run in double and are rounded to float once.
  const float divisor = static_cast<float>(std::sqrt(static_cast<double>(variance)) + 0.1);
  // A second pass is needed because the divisor is known only after all squares are summed; keep
  // must answer the same in both passes.
  for (int64_t i = 0; i < n; ++i)
    if (keep(i)) v[i] = v[i] / divisor;
}

// The common steps of both pair inputs: B cleared and warped by the
// inverse transform into the enrolled image's frame, A set to fill where
// the warp has no data. The warped image and its mask live as long as the
// holder.
class AlignedPair {
 public:
  AlignedPair(float* A, float* B, const float* transform, int rows, int cols, float fill)
      : warped_(area(rows, cols)), mask_(area(rows, cols)) {
    // When a buffer fails, ok_ stays false and neither A nor B has been touched.
    if (!warped_ || !mask_) return;
    float inv[6];
    invert(transform, inv);
    // Clearing comes before the warp so that saturated rows arrive as zeros, which the warp does
    // not mark as valid.
    SxNetClearEmptyRows(B, rows, cols);
    // The warp writes just the pixels it samples, so both buffers have to start at zero for the
    // rest to read as no data. Each pixel of A's frame looks up its source in B, which is why the
    // inverse is passed.
    SxNetWarpAffine(B, warped_.get(), mask_.get(), inv, rows, cols, 1);
    SxNetMaskFill(A, mask_.get(), rows, cols, fill);
    ok_ = true;
  }
  explicit operator bool() const { return ok_; }
  const float* warped() const { return warped_.get(); }
  const float* mask() const { return mask_.get(); }

 private:
  SxWorkBlock<float> warped_;
  SxWorkBlock<float> mask_;
  bool ok_ = false;
};

// Has to pass before an AlignedPair is built, since that constructor reads the transform and
// changes A and B.
bool pair_buffers(const float* A, const float* B, const float* outA, const float* outB, const float* transform) {
  return A != nullptr && B != nullptr && outA != nullptr && outB != nullptr && transform != nullptr;
}

}  // namespace

// ===================== live operations =====================

int SxNetPrepareInput(const uint8_t* image, int rows, int cols, int outRows, int outCols, float* out) {
  if (image == nullptr || out == nullptr || rows < 1 || cols < 1 || outRows < 1 || outCols < 1) return -1;
  const int64_t n = area(outRows, outCols);
  SxWorkBlock<uint8_t> bytes(n);
  if (!bytes) return -1;
  SxNetResize_u8(image, rows, cols, bytes.get(), outRows, outCols);
  // Scaling follows the resize, so each output is a whole byte over 255: 51 gives 0.2 and 255
  // gives 1.0.
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(bytes.get()[i]) / 255.0f;
  return 0;
}

void SxNetResize_u8(const uint8_t* src, int srcRows, int srcCols, uint8_t* dst, int dstRows, int dstCols) {
  SxBilinearResize_u8(src, srcRows, srcCols, dst, dstRows, dstCols);
}

void SxNetResize_f32(const float* src, int srcRows, int srcCols, float* dst, int dstRows, int dstCols) {
  if (src == nullptr || dst == nullptr || srcRows < 2 || srcCols < 2 || dstRows < 1 || dstCols < 1) return;
  const float ry = static_cast<float>(srcRows) / static_cast<float>(dstRows);
  const float rx = static_cast<float>(srcCols) / static_cast<float>(dstCols);
  // Where index i samples a line of len source elements: base and weights.
  const auto tap = [](float ratio, int i, int len, int* base, float* w0, float* w1) {
    // Halving 4 rows to 2 has ratio 2, so index 0 samples 0.5 and index 1 samples 2.5, each an
    // even mix of two rows. Doubling 2 rows to 4 has ratio 0.5, so index 0 falls at -0.25 and
    // index 3 at 1.25, the cases clamped below.
    const float f = ratio * (static_cast<float>(i) + 0.5f) - 0.5f;
    int b = SxFloor(f);
    *w1 = f - static_cast<float>(b);
    *w0 = 1.0f - *w1;
    // The base is held to 0..len - 2 because the caller also reads base + 1; this is why a source
    // needs two rows and two columns. At the far end the full weight moves to that second element.
    if (b < 0) {
      b = 0, *w0 = 1.0f, *w1 = 0.0f;
    } else if (b > len - 2) {
      b = len - 2, *w0 = 0.0f, *w1 = 1.0f;
    }
    *base = b;
  };
  for (int i = 0; i < dstRows; ++i) {
    int iy;
    float wy0, wy1;
    tap(ry, i, srcRows, &iy, &wy0, &wy1);
    const float* r0 = src + area(iy, srcCols);
    const float* r1 = r0 + srcCols;
    for (int j = 0; j < dstCols; ++j) {
      int ix;
      float wx0, wx1;
      tap(rx, j, srcCols, &ix, &wx0, &wx1);
      const float a = wy1 * (r1[ix] * wx0);
      const float b = wy0 * (r0[ix] * wx0);
      const float c = wy0 * (r0[ix + 1] * wx1);
      const float d = wy1 * (r1[ix + 1] * wx1);
      // The bracketing fixes the rounding, so regrouping the terms can change the last bit.
      dst[area(i, dstCols) + j] = d + (c + (b + a));
    }
  }
}

void SxNetClearEmptyRows(float* image, int rows, int cols) {
  if (image == nullptr || rows < 1 || cols < 1) return;
  int topStart, topEnd, bottomStart, bottomEnd;
  // Both scans finish before anything is cleared, so the bottom scan sees the rows the top band is
  // about to lose.
  finger_row_scans(image, rows, cols, &topStart, &topEnd, &bottomStart, &bottomEnd);
  // A band that opened but met no finger row has no end, and the image is left as it is.
  if (topStart != -1 && topEnd != -1) {
    sort_pair(&topStart, &topEnd);
    SxNetClearRows(image, cols, topStart, topEnd);
  }
  if (bottomStart != -1 && bottomEnd != -1) {
    sort_pair(&bottomStart, &bottomEnd);
    SxNetClearRows(image, cols, bottomStart, bottomEnd);
  }
}

int SxNetWarpAffine(const float* src, float* dst, float* mask, const float* t, int rows, int cols, int mode) {
  if (src == nullptr || dst == nullptr || mask == nullptr || t == nullptr || rows < 1 || cols < 1) return -1;
  const float lastRow = static_cast<float>(rows - 1);
  const float lastCol = static_cast<float>(cols - 1);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const float fxp = static_cast<float>(x), fyp = static_cast<float>(y);
      const float sy = t[5] + (t[3] * fxp + t[4] * fyp);
      const float sx = t[2] + (t[0] * fxp + t[1] * fyp);
      // Strictly positive: positions at 0 (and NaN) are not sampled.
      if (!(sy <= lastRow && sx <= lastCol && sx > 0.0f && sy > 0.0f)) continue;
      // Both positions are above 0 here, so the cast truncates to the floor.
      const int iy = static_cast<int>(sy), ix = static_cast<int>(sx);
      const float* p = src + area(iy, cols) + ix;
      float v;
      if (mode == 1) {
        const float fy = sy - static_cast<float>(iy), fx = sx - static_cast<float>(ix);
        // A position exactly on the last column or row has a zero fraction there, so the skipped
        // neighbour would have added nothing.
        const bool right = ix + 1 < cols, below = iy + 1 < rows;
        // The four weights add up to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125.
        v = ((1.0f - fx) * (1.0f - fy)) * p[0];
        if (right) v += (fx * (1.0f - fy)) * p[1];
        if (below) v += ((1.0f - fx) * fy) * p[cols];
        if (right && below) v += (fx * fy) * p[cols + 1];
      } else {
        v = p[0];
      }
      const int64_t at = area(y, cols) + x;
      dst[at] = v;
      // A sampled value of 0.0 stays unmarked. Rows cleared in B therefore count as missing, and
      // SxNetMaskFill overwrites A there as well.
      if (v != 0.0f) mask[at] = 1.0f;
    }
  }
  return 0;
}

int SxNetPreparePair(float* A, float* B, float* outA, float* outB, const float* transform, int rows, int cols,
                     int outRows, int outCols) {
  // Sizes are checked here because SxNetResize_f32 returns silently on a source below 2 x 2, which
  // would leave the outputs unset.
  if (!pair_buffers(A, B, outA, outB, transform) || rows < 2 || cols < 2 || outRows < 1 || outCols < 1) return -1;
  const AlignedPair aligned(A, B, transform, rows, cols, 0.0f);
  if (!aligned) return -1;
  SxNetResize_f32(aligned.warped(), rows, cols, outB, outRows, outCols);
  SxNetResize_f32(A, rows, cols, outA, outRows, outCols);
  const int64_t m = area(outRows, outCols);
  for (int64_t i = 0; i < m; ++i) {
    outA[i] = outA[i] / 255.0f;
    outB[i] = outB[i] / 255.0f;
  }
  return 0;
}

// ===================== toolkit helpers =====================

int SxNetInvertAffine(const float* transform, float* out) {
  if (transform == nullptr || out == nullptr) return -1;
  // The two arrays must be separate, as invert reads the input after it has begun writing.
  invert(transform, out);
  return 0;
}

void SxNetClearRows(float* image, int cols, int first, int last) {
  if (image == nullptr || cols < 1 || first < 0 || first > last) return;
  // All-zero bytes are 0.0f, so memset can do the clearing. The image height is not passed in, so
  // the caller must keep last inside the image.
  std::memset(image + area(first, cols), 0, static_cast<size_t>(area(last - first + 1, cols)) * sizeof(float));
}

void SxNetScanFingerRows(const float* image, int rows, int cols, int* topStart, int* topEnd, int* bottomStart,
                         int* bottomEnd) {
  if (image == nullptr || rows < 1 || cols < 1) return;
  // Results go through a local array so that outputs not found keep the caller's values and null
  // outputs can be skipped.
  int v[4];
  finger_row_scans(image, rows, cols, &v[0], &v[1], &v[2], &v[3]);
  int* outs[4] = {topStart, topEnd, bottomStart, bottomEnd};
  for (int pair = 0; pair < 4; pair += 2) {
    // Sorting needs both ends; a start without an end is still reported, unsorted.
    if (v[pair] != -1 && v[pair + 1] != -1) sort_pair(&v[pair], &v[pair + 1]);
    for (int k = pair; k < pair + 2; ++k)
      if (v[k] != -1 && outs[k] != nullptr) *outs[k] = v[k];
  }
}

int SxNetScanRows(const float* image, int cols, int firstRow, int lastRow, int downward, int firstCol, int colEnd,
                  int rightward, int limit, float low, float high, int* start, int* stop) {
  if (image == nullptr || start == nullptr || stop == nullptr || cols < 1 || firstRow < 0 || lastRow < 0) return -1;
  // Counting does not depend on the column order: the same column range either way.
  const int c0 = rightward == 1 ? firstCol : colEnd + 1;
  // Going left from firstCol to an exclusive colEnd covers colEnd + 1 up to firstCol: 9 and -1
  // become the half-open range 0 to 10.
  const int c1 = rightward == 1 ? colEnd : firstCol + 1;
  // Columns are checked against cols, but no row count is passed, so the caller must keep both row
  // bounds inside the image.
  if (c0 < 0 || c1 > cols) return -1;
  int s, e;
  scan_rows(image, cols, firstRow, lastRow, downward == 1 ? 1 : -1, c0, c1, limit, low, high, &s, &e);
  if (s != -1 && e != -1) sort_pair(&s, &e);
  if (s != -1) *start = s;
  if (e != -1) *stop = e;
  return 0;
}

void SxNetMaskFill(float* image, const float* mask, int rows, int cols, float value) {
  if (image == nullptr || mask == nullptr) return;
  // The test is for exactly 0.0, so any other mask value, NaN included, leaves the pixel alone.
  const int64_t n = area(rows, cols);
  for (int64_t i = 0; i < n; ++i)
    if (mask[i] == 0.0f) image[i] = value;
}

void SxNetMaskSet255(const float* mask, float* image, int rows, int cols) {
  if (image == nullptr || mask == nullptr) return;
  // Only an exact 1.0 sets the pixel; a fractional mask value does not.
  const int64_t n = area(rows, cols);
  for (int64_t i = 0; i < n; ++i)
    if (mask[i] == 1.0f) image[i] = 255.0f;
}

int SxNetBoundingBox(const float* image, int rows, int cols, int* top, int* bottom, int* left, int* right) {
  if (image == nullptr || top == nullptr || bottom == nullptr || left == nullptr || right == nullptr) return -1;
  *top = *bottom = *left = *right = -1;
  if (rows < 1 || cols < 1) return 0;
  // Both sum arrays are filled in one pass by adding in place, so they must start at zero.
  SxWorkBlock<float> rowSum(rows);
  SxWorkBlock<float> colSum(cols);
  if (!rowSum || !colSum) return -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const float v = image[area(r, cols) + c];
      rowSum.get()[r] += v;
      colSum.get()[c] += v;
    }
  // Emptiness is judged by the sum: values of mixed sign can cancel, and a row of 5 and -5 counts
  // as empty.
  for (int r = 0; r < rows; ++r)
    if (rowSum.get()[r] != 0.0f) {
      if (*top == -1) *top = r;
      *bottom = r;
    }
  for (int c = 0; c < cols; ++c)
    if (colSum.get()[c] != 0.0f) {
      if (*left == -1) *left = c;
      *right = c;
    }
  return 0;
}

void SxNetCrop(const float* src, int srcCols, float* dst, int dstCols, int dstRow, int dstCol, SxNetBox box) {
  if (src == nullptr || dst == nullptr || box.left > box.right || box.top > box.bottom) return;
  // The box is inclusive, hence the + 1: left 3 and right 6 copy 4 columns. The copy uses memcpy,
  // so source and destination must not overlap.
  const size_t w = static_cast<size_t>(box.right - box.left + 1);
  for (int r = box.top; r <= box.bottom; ++r)
    std::memcpy(dst + area(dstRow + r - box.top, dstCols) + dstCol, src + area(r, srcCols) + box.left,
                w * sizeof(float));
}

int SxNetStandardize(float* values, const SxNetCropStats* stats) {
  // One value has no sample deviation (its variance would divide by 0).
  if (values == nullptr || stats == nullptr || stats->count <= 1) return -1;
  // The sum is taken from stats and not recomputed, so it must match the values as they are now.
  // Afterwards stats->sum still describes the old values.
  standardize(values, stats->count, stats->sum, stats->count, [](int64_t) { return true; });
  return 0;
}

int SxNetStandardize2(float* image, int n, const float* mask, int32_t count, float* sum) {
  if (image == nullptr || mask == nullptr || sum == nullptr || n < 0 || count <= 1) return -1;
  float s = 0.0f;
  // The sum is taken, and handed to the caller, before the values change. The count is not checked
  // against the mask, so it must equal the number of 1.0 entries.
  for (int i = 0; i < n; ++i)
    if (mask[i] == 1.0f) s += image[i];
  *sum = s;
  standardize(image, n, s, count, [mask](int64_t i) { return mask[i] == 1.0f; });
  return 0;
}

int SxNetPrepareCrop(const float* image, const float* guide, int rows, int cols, float* out, int outRows, int outCols) {
  if (image == nullptr || out == nullptr || outRows < 1 || outCols < 1) return -1;
  SxNetBox box{};
  // The guide has no null check above because this call rejects it.
  if (SxNetBoundingBox(guide, rows, cols, &box.top, &box.bottom, &box.left, &box.right) != 0) return -1;
  const int h = box.bottom - box.top + 1, w = box.right - box.left + 1;
  // No box, or one too thin for the bilinear resize.
  if (box.top < 0 || box.left < 0 || h < 2 || w < 2) return -1;
  SxWorkBlock<float> crop(area(h, w));
  if (!crop) return -1;
  // The crop is packed with its own width w as row length, which is the column count the resize is
  // given.
  SxNetCrop(image, cols, crop.get(), w, 0, 0, box);
  SxNetResize_f32(crop.get(), h, w, out, outRows, outCols);
  const int64_t n = area(outRows, outCols);
  if (n > INT32_MAX) return -1;
  const SxNetCropStats stats{outCols, outRows, static_cast<int32_t>(n), sum_of(out, n)};
  SxNetStandardize(out, &stats);
  return 0;
}

float* SxNetDarkBounds(const float* image, int rows, int cols, SxNetCropStats* stats) {
  if (image == nullptr || stats == nullptr || rows < 1 || cols < 1) return nullptr;
  constexpr float kDark = 128.0f;
  SxNetBox box{-1, -1, -1, -1};
  for (int r = 0; r < rows; ++r) {
    int dark = 0;
    // The comparison adds 0 or 1, and NaN counts as not dark.
    for (int c = 0; c < cols; ++c) dark += image[area(r, cols) + c] < kDark;
    // A row needs at least 9 dark values, while a column below needs 6. Rows between the first and
    // last that qualify belong to the box even if they do not.
    if (dark > 8) {
      if (box.top == -1) box.top = r;
      box.bottom = r;
    }
  }
  for (int c = 0; c < cols; ++c) {
    int dark = 0;
    for (int r = 0; r < rows; ++r) dark += image[area(r, cols) + c] < kDark;
    if (dark > 5) {
      if (box.left == -1) box.left = c;
      box.right = c;
    }
  }
  if (box.top == -1 || box.left == -1) return nullptr;
  const int h = box.bottom - box.top + 1, w = box.right - box.left + 1;
  // Must pass before the byte count is narrowed to int for the allocator.
  if (!SxBlockFits<float>(area(h, w))) return nullptr;
  auto* crop = static_cast<float*>(SxSafeAlloc(static_cast<int>(area(h, w) * 4)));
  if (crop == nullptr) return nullptr;
  SxNetCrop(image, cols, crop, w, 0, 0, box);
  // Double keeps small values from being lost against a large running sum; the total is narrowed
  // once at the end.
  double sum = 0.0;
  for (int64_t i = 0; i < area(h, w); ++i) sum += crop[i];
  *stats = {w, h, h * w, static_cast<float>(sum)};
  return crop;
}

int SxNetDarkBoundsStats(const float* image, int rows, int cols, int wantedRows, int wantedCols, float* out) {
  if (out == nullptr || wantedRows < 1 || wantedCols < 1) return -1;
  SxNetCropStats stats{};
  float* crop = SxNetDarkBounds(image, rows, cols, &stats);
  if (crop == nullptr) return -1;
  // Standardising before padding keeps the added zeros out of the mean and deviation, and zero is
  // then the mean level of the crop.
  int result = SxNetStandardize(crop, &stats);
  // Too small in either direction: the crop, whole, at the top left of a
  // zero-filled area of at least the wanted size.
  float* padded = result == 0 ? SxNetPadToMin(crop, &stats, wantedRows, wantedCols) : nullptr;
  // A null padded can mean "already large enough" or "allocation failed". SxNetPadToMin updates
  // stats on success alone, so a size still too small after the call marks the failure.
  const bool grown = stats.height < wantedRows || stats.width < wantedCols;
  if (result == 0 && grown && padded == nullptr) result = -1;  // the padding could not be allocated
  if (result == 0) {
    const float* from = padded != nullptr ? padded : crop;
    // The sizes are those after padding, so neither offset is negative. A 50 x 30 crop with 32 x
    // 40 wanted is padded to 50 x 40, giving offsets 9 and 0.
    const int rowOff = (stats.height - wantedRows) / 2, colOff = (stats.width - wantedCols) / 2;
    for (int r = 0; r < wantedRows; ++r)
      std::memcpy(out + area(r, wantedCols), from + area(rowOff + r, stats.width) + colOff,
                  static_cast<size_t>(wantedCols) * sizeof(float));
  }
  SxSafeFree(padded);
  SxSafeFree(crop);
  return result;
}

float* SxNetPadToMin(const float* image, SxNetCropStats* size, int minRows, int minCols) {
  if (image == nullptr || size == nullptr) return nullptr;
  const int rows = size->height, cols = size->width;
  if (rows >= minRows && cols >= minCols) return nullptr;
  // Each direction grows on its own: 3 x 2 with minimum 2 x 5 becomes 3 x 5.
  const int R = rows > minRows ? rows : minRows, C = cols > minCols ? cols : minCols;
  if (rows < 0 || cols < 0 || !SxBlockFits<float>(area(R, C))) return nullptr;
  auto* grown = static_cast<float*>(SxSafeAlloc(static_cast<int>(area(R, C) * 4)));
  if (grown == nullptr) return nullptr;
  // Rows are copied one by one because the row length changes from cols to C. The sum is carried
  // over, as zeros add nothing to it.
  for (int r = 0; r < rows; ++r)
    std::memcpy(grown + area(r, C), image + area(r, cols), static_cast<size_t>(cols) * sizeof(float));
  *size = {C, R, R * C, size->sum};
  return grown;
}

// The parameters run cols, rows here, whereas SxNetBestRowBand takes rows, cols.
int SxNetSelectRowBand(const float* mask, int cols, int rows, SxNetRowBand* band) {
  static constexpr int kBands[5][2] = {{0, 40}, {40, 80}, {80, 120}, {120, 160}, {156, 196}};
  if (band == nullptr) return -1;
  // Set before the other checks, so a caller that ignores the result still finds no band.
  band->count = band->start = band->end = -1;
  if (mask == nullptr || cols < 1 || rows < kBands[4][1]) return -1;
  int best = -1, bestCount = -1;
  for (int b = 0; b < 5; ++b) {
    int n = 0;
    for (int64_t i = area(kBands[b][0], cols); i < area(kBands[b][1], cols); ++i) n += mask[i] == 1.0f;
    // The strict comparison keeps the earlier band on a tie, and starting at -1 lets the first
    // band win even with a count of 0.
    if (n > bestCount) best = b, bestCount = n;
  }
  if (bestCount <= static_cast<int>(0.333f * static_cast<float>(rows) * static_cast<float>(cols))) return 0;
  band->count = bestCount;
  band->start = static_cast<int32_t>(area(kBands[best][0], cols));
  band->end = static_cast<int32_t>(area(kBands[best][1], cols));
  if (band->buf != nullptr)
    std::memcpy(band->buf, mask + band->start, static_cast<size_t>(band->end - band->start) * sizeof(float));
  return 0;
}

int SxNetBestRowBand(const float* image, int rows, int cols, SxNetRowBand* band) {
  if (band == nullptr) return -1;
  band->count = band->start = band->end = -1;
  // The area limit lets start and end fit their 32-bit fields.
  if (image == nullptr || cols < 1 || rows < kBandRows || area(rows, cols) > INT32_MAX) return -1;
  SxWorkBlock<float> rowSum(rows);
  if (!rowSum) return -1;
  // Row sums are computed once, so each window adds 40 numbers instead of 40 rows of pixels.
  for (int r = 0; r < rows; ++r) rowSum.get()[r] = sum_of(image + area(r, cols), cols);
  // With exactly 40 rows the difference is 0; raising it to 1 still scores the one window there
  // is.
  const int windows = rows - kBandRows > 1 ? rows - kBandRows : 1;
  int best = 0;
  float bestSum = 0.0f;
  for (int s = 0; s < windows; ++s) {
    const float sum = sum_of(rowSum.get() + s, kBandRows);
    // The first window is taken whatever its sum, since an image of negative values would never
    // beat the initial 0.
    if (s == 0 || sum > bestSum) best = s, bestSum = sum;
  }
  // (int) of a float that may lie beyond the int range: saturate first.
  band->count = bestSum >= 2147483520.0f    ? INT32_MAX
                : bestSum <= -2147483648.0f ? INT32_MIN
                                            : static_cast<int32_t>(bestSum);
  band->start = static_cast<int32_t>(area(best, cols));
  band->end = static_cast<int32_t>(area(best + kBandRows, cols));
  if (band->buf != nullptr)
    std::memcpy(band->buf, image + band->start, static_cast<size_t>(band->end - band->start) * sizeof(float));
  return 0;
}

int SxNetMaskedCopy(const float* image, uint8_t* bytes, const SxNetRowBand* band, float* sum, float* out) {
  if (image == nullptr || band == nullptr || sum == nullptr || out == nullptr) return -1;
  if (band->start < 0 || band->end <= band->start) return -1;
  float s = 0.0f;
  // The indices differ on purpose: out starts at 0, while bytes is addressed like the image and
  // must reach up to band->end.
  for (int32_t i = band->start; i < band->end; ++i) {
    const float v = image[i];
    out[i - band->start] = v;
    // Clamping comes before the cast because converting an out-of-range float to uint8_t is
    // undefined. NaN fails v > 0 and becomes 0, and 254.9 becomes 254; the sum uses the unclamped
    // value.
    if (bytes != nullptr) bytes[i] = static_cast<uint8_t>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
    s += v;
  }
  *sum = s;
  return 0;
}

int SxNetPreparePairEx(float* A, float* B, float* outA, float* outB, const float* transform, int rows, int cols) {
  if (!pair_buffers(A, B, outA, outB, transform) || rows < kBandRows || cols < 2) return -1;
  const AlignedPair aligned(A, B, transform, rows, cols, 255.0f);
  if (!aligned) return -1;
  // The null buf asks for the band's position alone, as the mask values themselves are not needed.
  SxNetRowBand band{nullptr, -1, -1, -1};
  // On a mask of 0.0 and 1.0 the largest sum is the largest number of valid pixels. One band
  // serves both images, so equal indices in outA and outB stay the same place.
  if (SxNetBestRowBand(aligned.mask(), rows, cols, &band) != 0) return -1;
  const int32_t count = band.end - band.start;
  std::memcpy(outA, A + band.start, static_cast<size_t>(count) * sizeof(float));
  std::memcpy(outB, aligned.warped() + band.start, static_cast<size_t>(count) * sizeof(float));
  // Each image gets its own sum, so a brightness difference between the two drops out. With at
  // least 2 columns the count is 80 or more, above the minimum SxNetStandardize needs.
  const SxNetCropStats statsA{cols, kBandRows, count, sum_of(outA, count)};
  const SxNetCropStats statsB{cols, kBandRows, count, sum_of(outB, count)};
  return (SxNetStandardize(outA, &statsA) != 0 || SxNetStandardize(outB, &statsB) != 0) ? -1 : 0;
}

// Bad-pixel repair: saturated pixels take the mean of the good pixels of the
// smallest window around them that holds one.
#define SX_LOG_FILE "../src/SxAlg"
#include <algorithm>

#include "SxAlg.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

// Odd sides in rising order, so the first side accepted is the smallest. Halved by integer
// division they give half widths 1 to 16. The closing 0 acts as an end mark: the search gives up
// on a side of 1 or less.
const int32_t badPixWindows[17] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 0};

namespace {

// Serves both as the label in the map that SxBadPixRepair builds and as the pixel value left out
// of the means.
constexpr int kSaturated = 255;
constexpr float kGoodFraction = 0.5f;

bool usable(int rows, int cols) { return rows >= 1 && cols >= 1; }

// Row-major index, widened before the multiplication so that a large image does not overflow int.
// Called with r = rows and c = 0 it gives the pixel count.
size_t at(int cols, int r, int c) { return static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c); }
size_t pixels(int rows, int cols) { return at(cols, rows, 0); }

// W has to start at zero because the window selection writes labelled pixels only, and a leftover
// side would mark a good pixel for repair. R is null for the variants that write straight into the
// image.
void clear_maps(int32_t* W, uint8_t* R, size_t n) {
  std::fill(W, W + n, 0);
  if (R != nullptr) std::fill(R, R + n, uint8_t{0});
}

// The windows of the labelled pixels from a fresh integral image.
void select_windows(const uint8_t* L, int32_t* I, int32_t* W, const int32_t* windows, int rows, int cols, int label,
                    float fraction) {
  SxLabelIntegral(L, label, rows, cols, I);
  SxBadPixWindowSelect(L, label, I, W, windows, rows, cols, fraction);
}

// h is half the window side. The mean is truncated: good pixels 10 and 11 give 10.5, stored as 10.
// With no good pixel the result is false and *mean keeps its old value.
bool window_mean(const uint8_t* img, int rows, int cols, int r, int c, int h, int badValue, uint8_t* mean) {
  float sum = 0;
  int32_t count = 0;
  SxMaskedWindowSum(img, rows, cols, r, c, h, badValue, &sum, &count);
  if (count == 0) return false;
  *mean = static_cast<uint8_t>(static_cast<int32_t>(sum / static_cast<float>(count)));
  return true;
}

}  // namespace

// Reading 0 outside the image gives the integral image its border, so neither the recurrence nor
// the window corners need a special case for row 0 or column 0.
int32_t SxIntegralAt(const int32_t* I, int rows, int cols, int r, int c) {
  if (I == nullptr || r < 0 || c < 0 || r >= rows || c >= cols) return 0;
  return I[at(cols, r, c)];
}

// -1 cannot be a pixel value, so a caller can tell outside from black.
int SxPixelAt(const uint8_t* img, int rows, int cols, int r, int c) {
  if (img == nullptr || r < 0 || c < 0 || r >= rows || c >= cols) return -1;
  return img[at(cols, r, c)];
}

// Writes 1 and 0, so later steps on this map take label 1. SxBadPixRepair builds its own map with
// 255 as the label instead.
void SxLabelMap(const uint8_t* src, uint8_t* dst, int rows, int cols, int value) {
  if (src == nullptr || dst == nullptr || !usable(rows, cols)) return;
  const size_t n = pixels(rows, cols);
  for (size_t i = 0; i < n; ++i) dst[i] = src[i] == value ? 1 : 0;
}

void SxLabelIntegral(const uint8_t* L, int label, int rows, int cols, int32_t* I) {
  if (L == nullptr || I == nullptr || !usable(rows, cols)) return;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int32_t own = L[at(cols, r, c)] == label ? 1 : 0;
      // Entry (r, c) becomes the number of labelled pixels from (0, 0) to (r, c). The scan order
      // matters, as the left, upper and diagonal entries must be final. In a fully labelled 2x2
      // image the last entry is 1 + 2 + 2 - 1 = 4.
      I[at(cols, r, c)] = own + SxIntegralAt(I, rows, cols, r, c - 1) + SxIntegralAt(I, rows, cols, r - 1, c) -
                                SxIntegralAt(I, rows, cols, r - 1, c - 1);
    }
}

// Counts labelled pixels in the window of half width h, clipped to the image, with four reads. At
// the corner (0, 0) with h = 1, top and left are -1, bottom and right are 1, and the area is 4
// instead of 9. The 64-bit bounds keep r + h from overflowing.
void SxWindowLabelCount(const int32_t* I, int h, int rows, int cols, int r, int c, int32_t* n, int32_t* area) {
  if (n == nullptr || area == nullptr) return;
  *n = 0;
  *area = 0;
  if (I == nullptr || !usable(rows, cols) || h < 0) return;
  // The rectangle runs from row top + 1 to bottom; a window reaching row 0
  // (column 0) sets top (left) to -1, where the integral image reads 0, so
  // that row (column) is counted like any other.
  const int64_t top = std::max<int64_t>(int64_t{r} - h - 1, -1);
  const int64_t left = std::max<int64_t>(int64_t{c} - h - 1, -1);
  const int64_t bottom = std::min<int64_t>(int64_t{r} + h, rows - 1);
  const int64_t right = std::min<int64_t>(int64_t{c} + h, cols - 1);
  // A centre so far outside that its window misses the image leaves both results 0.
  if (bottom <= top || right <= left) return;
  const auto I_at = [&](int64_t y, int64_t x) { return SxIntegralAt(I, rows, cols, static_cast<int>(y), static_cast<int>(x)); };
  *n = I_at(bottom, right) + I_at(top, left) - I_at(bottom, left) - I_at(top, right);
  *area = static_cast<int32_t>((bottom - top) * (right - left));
}

// Returns the side of the first window that passes, or 0 when none does. The caller stores this in
// W, where 0 means no repair.
int32_t SxBadPixPixelWindow(const int32_t* I, const int32_t* windows, int rows, int cols, int r, int c,
                            float fraction) {
  if (I == nullptr || windows == nullptr) return 0;
  for (int t = 0; t < SX_BAD_PIX_WINDOW_TRIES; ++t) {
    const int32_t w = windows[t];
    if (w <= 1) return 0;
    int32_t n = 0, area = 0;
    SxWindowLabelCount(I, w / 2, rows, cols, r, c, &n, &area);
    // No label in the window means the centre is not labelled or lies outside, so there is nothing
    // to repair.
    if (n == 0 || area <= 0) return 0;
    // An integer quotient: 1 only when every counted pixel is labelled.
    const int32_t q = n / area;
    // With fraction 0.5, nine labels in a 3x3 window give q = 1 and 0 > 0.5 fails, so the next
    // side is tried. Eight of nine give q = 0 and 1 > 0.5 accepts side 3.
    if (1.0 - q > fraction) return w;
  }
  return 0;
}

void SxBadPixWindowSelect(const uint8_t* L, int label, const int32_t* I, int32_t* W, const int32_t* windows, int rows,
                          int cols, float fraction) {
  // Unlabelled entries of W are left as they are, which is why the repair functions clear W first.
  if (L == nullptr || I == nullptr || W == nullptr || windows == nullptr || !usable(rows, cols)) return;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (L[at(cols, r, c)] == label) W[at(cols, r, c)] = SxBadPixPixelWindow(I, windows, rows, cols, r, c, fraction);
}

void SxMaskedWindowSum(const uint8_t* img, int rows, int cols, int r, int c, int h, int exclude, float* sum,
                       int32_t* count) {
  if (sum == nullptr || count == nullptr) return;
  *sum = 0;
  *count = 0;
  if (img == nullptr || !usable(rows, cols) || h < 0) return;
  // Clipping shrinks a window at the border rather than moving it, so the mean there rests on
  // fewer pixels.
  const int64_t y0 = std::max<int64_t>(int64_t{r} - h, 0), y1 = std::min<int64_t>(int64_t{r} + h, rows - 1);
  const int64_t x0 = std::max<int64_t>(int64_t{c} - h, 0), x1 = std::min<int64_t>(int64_t{c} + h, cols - 1);
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) {
      const uint8_t v = img[at(cols, static_cast<int>(y), static_cast<int>(x))];
      // The test is on the pixel value, not the label, so a pixel repaired in place counts as good
      // from then on unless its new value equals exclude.
      if (v == exclude) continue;
      *sum += static_cast<float>(v);
      ++*count;
    }
}

// Reads img and writes R, so no repaired value feeds another mean as long as the two are separate
// buffers. A side reset to 0 tells the caller that R holds no mean for that pixel.
void SxBadPixMeanFill(const uint8_t* img, uint8_t* R, int32_t* W, int rows, int cols, int enable, int badValue) {
  if (enable != 1 || img == nullptr || R == nullptr || W == nullptr || !usable(rows, cols)) return;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t i = at(cols, r, c);
      if (W[i] < 1) continue;
      // Without a good pixel there is nothing to write back.
      if (!window_mean(img, rows, cols, r, c, W[i] / 2, badValue, &R[i])) W[i] = 0;
    }
}

// Tests src but writes dst, and other pixels of dst keep their value.
void SxReplaceValue(uint8_t* dst, const uint8_t* src, int rows, int cols, int value, int replacement) {
  if (dst == nullptr || src == nullptr || !usable(rows, cols)) return;
  const size_t n = pixels(rows, cols);
  for (size_t i = 0; i < n; ++i)
    if (src[i] == value) dst[i] = static_cast<uint8_t>(replacement);
}

// Here 0 in src means nothing to copy, so a mean of 0 would be lost. SxBadPixRepairCore therefore
// goes by W instead.
void SxCopyNonZero(const uint8_t* src, uint8_t* dst, int rows, int cols) {
  if (dst == nullptr || src == nullptr || !usable(rows, cols)) return;
  const size_t n = pixels(rows, cols);
  for (size_t i = 0; i < n; ++i)
    if (src[i] != 0) dst[i] = src[i];
}

// Two passes: all means are taken from the untouched image into R, then written back. The outcome
// does not depend on scan order, unlike the in-place variant.
void SxBadPixRepairCore(uint8_t* img, const uint8_t* L, int32_t* I, int32_t* W, uint8_t* R, const int32_t* windows,
                        int rows, int cols, int label, int badValue, float fraction) {
  if (img == nullptr || L == nullptr || I == nullptr || W == nullptr || R == nullptr || windows == nullptr ||
      !usable(rows, cols))
    return;
  const size_t n = pixels(rows, cols);
  clear_maps(W, R, n);
  select_windows(L, I, W, windows, rows, cols, label, fraction);
  SxBadPixMeanFill(img, R, W, rows, cols, 1, badValue);
  // Every mean found is written back, 0 included.
  for (size_t i = 0; i < n; ++i)
    if (W[i] >= 1) img[i] = R[i];
}

// Needs no R, but a repaired pixel is at once a source for the windows after it in row order. A
// window without a good pixel leaves its pixel unchanged.
void SxBadPixRepairInPlace(uint8_t* img, const uint8_t* L, int32_t* I, int32_t* W, const int32_t* windows, int rows,
                           int cols, int label, int badValue, float fraction) {
  if (img == nullptr || L == nullptr || I == nullptr || W == nullptr || windows == nullptr || !usable(rows, cols))
    return;
  clear_maps(W, nullptr, pixels(rows, cols));
  select_windows(L, I, W, windows, rows, cols, label, fraction);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t i = at(cols, r, c);
      if (W[i] >= 1) window_mean(img, rows, cols, r, c, W[i] / 2, badValue, &img[i]);
    }
}

void SxBadPixRepairIterative(uint8_t* img, const uint8_t* L, int32_t* I, int32_t* W, const int32_t* windows, int rows,
                             int cols, int label, int badValue, float fraction) {
  if (img == nullptr || L == nullptr || I == nullptr || W == nullptr || windows == nullptr || !usable(rows, cols))
    return;
  clear_maps(W, nullptr, pixels(rows, cols));
  select_windows(L, I, W, windows, rows, cols, label, fraction);
  // The chosen sides become the countdown states, and source and destination are the same image so
  // that later passes can build on earlier repairs.
  SxBadPixIterRepair(img, img, W, rows, cols, 1, badValue);
}

// S counts each side down by 2 per pass, and a pixel is filled from its 3x3 neighbourhood on
// reaching 3. Side 7 goes 7, 5, 3 and is filled in the third pass, after pixels with side 3 and 5,
// so repair grows inward from the good border.
void SxBadPixIterRepair(const uint8_t* src, uint8_t* dst, int32_t* S, int rows, int cols, int enable, int badValue) {
  if (src == nullptr || dst == nullptr || S == nullptr || !usable(rows, cols)) return;
  bool again = true;
  while (again) {
    again = false;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const size_t i = at(cols, r, c);
        const int32_t s = S[i];
        if (s == 3) {
          if (enable == 1) window_mean(src, rows, cols, r, c, 1, badValue, &dst[i]);
          // State 1 is final even when no mean was found or enable is not 1, so the loop ends.
          S[i] = 1;
        } else if (s >= 5) {
          S[i] = s - 2;
          again = true;
        } else if (s == 2 || s == 4) {
          S[i] = s - 2;
        }
      }
  }
}

// Takes cols before rows, the reverse of the helpers. Returns -1 with the image unchanged on bad
// arguments or failed allocation, otherwise 0.
int SxBadPixRepair(uint8_t* img, int cols, int rows) {
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (img == nullptr || rows < 0 || cols < 0 || !SxBlockFits<int32_t>(n)) {
    SX_LOGE_CHECK("malloc err, ret = -1");
    return -1;
  }
  // An empty image counts as success and needs no work blocks.
  if (n == 0) return 0;
  SxWorkBlock<int32_t> I(n), W(n);
  SxWorkBlock<uint8_t> L(n), R(n);
  if (!I || !W || !L || !R) {
    SX_LOGE_CHECK("malloc err, ret = -1");
    return -1;
  }
  for (int64_t i = 0; i < n; ++i) L.get()[i] = img[i] == kSaturated ? kSaturated : 0;
  SxBadPixRepairCore(img, L.get(), I.get(), W.get(), R.get(), badPixWindows, rows, cols, kSaturated, kSaturated,
                     kGoodFraction);
  return 0;
}

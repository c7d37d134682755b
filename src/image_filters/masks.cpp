// Foreground (bright) and dark masks from the histogram of the mean image.
#include <algorithm>
#include <array>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "image_filters.h"

namespace {

constexpr int kBins = 256;
constexpr int kProfile = 250;

// Working memory of one call, all taken before anything is computed so that a
// missing block fails the call before a mask is written.
struct mask_work {
  explicit mask_work(int64_t n)
      : mean(n), shifted(n), copy(n), hist(kBins), histTmp(kBins), prof(kProfile), profTmp(kProfile) {}
  bool ok() const { return mean && shifted && copy && hist && histTmp && prof && profTmp; }
  SxWorkBlock<uint8_t> mean;     // M, the 3 x 3 mean image
  SxWorkBlock<uint8_t> shifted;  // T = M - min(M)
  SxWorkBlock<uint8_t> copy;     // the mask as written by a clean-up pass
  // The histogram H and the profile G, each with the scratch copy of its
  // smoothing passes.
  SxWorkBlock<float> hist;
  SxWorkBlock<float> histTmp;
  SxWorkBlock<float> prof;
  SxWorkBlock<float> profTmp;
};

// Three passes of the 5-tap mean over len bins, clipped at both ends: each
// pass sums the bins in ascending order in single precision, divides by
// their count and replaces v through tmp.
void smooth3(float* v, float* tmp, int len) {
  for (int pass = 0; pass < 3; ++pass) {
    for (int b = 0; b < len; ++b) {
      const int lo = std::max(b - 2, 0), hi = std::min(b + 2, len - 1);
      float s = 0.0f;
      for (int k = lo; k <= hi; ++k) s += v[k];
      tmp[b] = s / static_cast<float>(hi - lo + 1);
    }
    std::memcpy(v, tmp, static_cast<size_t>(len) * sizeof(float));
  }
}

// Sum of v[lo..hi] in ascending order, single precision.
float sum_range(const float* v, int lo, int hi) {
  float s = 0.0f;
  for (int k = lo; k <= hi; ++k) s += v[k];
  return s;
}

// The first index of the largest value.
int first_peak(const float* v, int len) { return static_cast<int>(std::max_element(v, v + len) - v); }

// T = M - min(M) into w.shifted, the smoothed histogram of T into w.hist;
// returns R = max(T).
int shifted_histogram(mask_work& w, size_t n) {
  const uint8_t* M = w.mean.get();
  uint8_t* T = w.shifted.get();
  const uint8_t lo = *std::min_element(M, M + n);
  for (size_t i = 0; i < n; ++i) T[i] = static_cast<uint8_t>(M[i] - lo);
  const int R = *std::max_element(T, T + n);
  const auto scale = static_cast<float>(255.0 / (R + 1e-6));
  float* H = w.hist.get();
  std::fill(H, H + kBins, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    // The product stays below 256 (the brightest pixels land in bin 254 or
    // 255); the clamp only guards the index.
    const int bin = static_cast<int>(scale * static_cast<float>(T[i]));
    H[std::clamp(bin, 0, kBins - 1)] += 1.0f;
  }
  smooth3(H, w.histTmp.get(), kBins);
  return R;
}

// 84 SL / (SH + 1e-6): the search threshold when the far tail of the
// profile outweighs the near one (84 SL in single precision, the quotient
// in double, stored as single precision).
float tail_threshold(float SL, float SH) {
  return static_cast<float>(static_cast<double>(84.0f * SL) / (static_cast<double>(SH) + 1e-6));
}

// Walks k = from, from + step, ... through to: a window sum below thr
// extends the run; any other sum ends it, and after a run of more than five
// stops the search at k + offset. notFound when no run ends that way.
template <class WindowSum>
int run_search(int from, int to, int step, float thr, int offset, int notFound, WindowSum sum) {
  int run = 0;
  for (int k = from; step > 0 ? k <= to : k >= to; k += step) {
    if (sum(k) < thr) {
      ++run;
    } else if (run > 5) {
      return k + offset;
    } else {
      run = 0;
    }
  }
  return notFound;
}

// The level of the bright mask: an upward search over the profile of bins
// 5..254 for the end of the first run of more than five windows below the
// threshold; 0 when nothing suitable is found.
int bright_found(const float* G) {
  const float SL = sum_range(G, 0, 74);
  const float SH = sum_range(G, 75, kProfile - 1);
  const bool tail = 0.8 * static_cast<double>(SH) < static_cast<double>(SL);
  const int start = tail ? 75 : 0;
  const float thr = tail ? tail_threshold(SL, SH) : 70.0f;
  const int found = run_search(start, 239, 1, thr, 10, start,
                               [G](int i) { return sum_range(G, i + 7, std::min(i + 13, kProfile - 1)); });
  return found > first_peak(G, kProfile) || found == start || found > 200 ? 0 : found;
}

// The level of the dark mask: the same search downward over the profile of
// bins 0..249; 250 when nothing suitable is found.
int dark_found(const float* G) {
  const float SL = sum_range(G, 0, 179);
  const float SH = sum_range(G, 180, kProfile - 1);
  const bool tail = 0.8 * static_cast<double>(SL) < static_cast<double>(SH);
  const int end = tail ? 180 : kProfile;
  const float thr = tail ? tail_threshold(SL, SH) : 70.0f;
  const int found =
      run_search(end - 13, -2, -1, thr, 3, end, [G](int k) { return sum_range(G, std::max(k, 0), k + 6); });
  return found < first_peak(G, kProfile) || found == end || found < 50 ? kProfile : found;
}

// trunc(R * level / divisor) in single precision.
int level_of(int R, int level, float divisor) { return static_cast<int>(static_cast<float>(R * level) / divisor); }

// Which pixels a clean-up pass changes: the value it looks at (0 or 1), the
// new value, and the rule on the window mean (an empty window has none).
enum class rule { mean_at_least_half, mean_below_0_4, mean_at_most_0_6, mean_above_half };

// Whether the rule changes a pixel whose window holds sum of count; a mean
// in single precision on both sides: a mean of exactly 0.6 (12 of 20) is at
// most 0.6, as every window fraction lands on the side of each limit that
// exact arithmetic gives.
bool rule_changes(rule how, int sum, int count) {
  const float mean = static_cast<float>(sum) / static_cast<float>(count);
  switch (how) {
    case rule::mean_at_least_half: return mean >= 0.5f;
    case rule::mean_below_0_4: return mean < 0.4f;
    case rule::mean_at_most_0_6: return mean <= 0.6f;
    case rule::mean_above_half: return mean > 0.5f;
  }
  return false;
}

// One clean-up pass: every pixel holding from whose window (rows i-2..i+2,
// columns j-2 up to but not including j+2, clipped to the image: five rows by
// four columns) passes the rule becomes 1 - from; changeEmpty also changes
// pixels whose window is empty. Reads the mask as it stood and writes copy,
// which then becomes the mask.
void clean_pass(uint8_t* mask, uint8_t* copy, int rows, int cols, uint8_t from, rule how, bool changeEmpty) {
  const size_t w = static_cast<size_t>(cols);
  std::memcpy(copy, mask, static_cast<size_t>(rows) * w);
  // The rule's answer for every window of a 0/1 mask (at most 20 pixels),
  // worked out once.
  constexpr int kWindow = 20;
  std::array<std::array<bool, kWindow + 1>, kWindow + 1> changes{};
  for (int n = 1; n <= kWindow; ++n)
    for (int k = 0; k <= n; ++k) changes[static_cast<size_t>(n)][static_cast<size_t>(k)] = rule_changes(how, k, n);
  // The window's column sums of the row, kept up to date row by row, on the
  // stack for masks of up to kColumnSums columns (every sensor image);
  // wider ones sum each window.
  constexpr int kColumnSums = 1024;
  std::array<uint16_t, kColumnSums> colSum{};
  const bool sums = cols <= kColumnSums;
  const auto add_row = [&](int y, int sign) {
    const uint8_t* m = mask + static_cast<size_t>(y) * w;
    for (int x = 0; x < cols; ++x) colSum[static_cast<size_t>(x)] = static_cast<uint16_t>(colSum[static_cast<size_t>(x)] + sign * m[x]);
  };
  int lo = 0, hi = -1;  // the rows in colSum
  for (int i = 0; i < rows; ++i) {
    const int r0 = std::max(i - 2, 0), r1 = std::min(i + 2, rows - 1);
    if (sums) {
      for (; hi < r1; ++hi) add_row(hi + 1, 1);
      for (; lo < r0; ++lo) add_row(lo, -1);
    }
    const auto pixel = [&](int j) {
      const size_t at = static_cast<size_t>(i) * w + static_cast<size_t>(j);
      if (mask[at] != from) return;
      const int c0 = std::max(j - 2, 0), c1 = std::min(j + 2, cols - 1);  // c1 itself is excluded
      const int count = (r1 - r0 + 1) * std::max(c1 - c0, 0);
      bool change = false;
      if (count == 0) {
        change = changeEmpty;
      } else {
        int sum = 0;
        if (sums) {
          for (int x = c0; x < c1; ++x) sum += colSum[static_cast<size_t>(x)];
        } else {
          for (int y = r0; y <= r1; ++y)
            for (int x = c0; x < c1; ++x) sum += mask[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
        }
        change = count <= kWindow && sum <= count ? changes[static_cast<size_t>(count)][static_cast<size_t>(sum)]
                                                  : rule_changes(how, sum, count);
      }
      if (change) copy[at] = static_cast<uint8_t>(1 - from);
    };
    // Away from the sides (columns 2 .. cols - 3) a window is four whole
    // columns: every pixel's answer is worked out without branches (whether
    // a pixel holds from, and the rule, are near random there).
    const int jLo = std::min(2, cols), jHi = std::max(jLo, cols - 2);
    for (int j = 0; j < jLo; ++j) pixel(j);
    if (sums) {
      const int count = (r1 - r0 + 1) * 4;
      const auto& table = changes[static_cast<size_t>(count)];
      const uint8_t* in = mask + static_cast<size_t>(i) * w;
      uint8_t* out = copy + static_cast<size_t>(i) * w;
      for (int j = jLo; j < jHi; ++j) {
        const size_t x = static_cast<size_t>(j);
        const int sum = colSum[x - 2] + colSum[x - 1] + colSum[x] + colSum[x + 1];
        const bool change = sum <= count ? table[static_cast<size_t>(sum)] : rule_changes(how, sum, count);
        out[x] = (in[x] == from) & change ? static_cast<uint8_t>(1 - from) : in[x];
      }
    } else {
      for (int j = jLo; j < jHi; ++j) pixel(j);
    }
    for (int j = jHi; j < cols; ++j) pixel(j);
  }
  std::memcpy(mask, copy, static_cast<size_t>(rows) * w);
}

}  // namespace

int SxForegroundMask_u8(const uint8_t* src, int rows, int cols, uint8_t* brightMask, uint8_t* darkMask) {
  if (rows < 1 || cols < 1 || src == nullptr || brightMask == nullptr || darkMask == nullptr) return -1;
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint8_t>(count)) return -1;
  const size_t n = static_cast<size_t>(count);
  mask_work w(count);
  // A mask left as the caller passed it would be read as a result: on any
  // failure both come back empty.
  if (!w.ok() || SxMeanImage(src, rows, cols, 1, w.mean.get()) != 0) {
    std::memset(brightMask, 0, n);
    std::memset(darkMask, 0, n);
    return -2;
  }
  const uint8_t* T = w.shifted.get();
  float* G = w.prof.get();

  // Both masks read the same T and histogram; only their profiles differ.
  const int R = shifted_histogram(w, n);

  // Bright mask: the profile of bins 5..254, levels over 250.
  std::memcpy(G, w.hist.get() + 5, kProfile * sizeof(float));
  smooth3(G, w.profTmp.get(), kProfile);
  const int tb = level_of(R, bright_found(G) + 5, 250.0f);
  for (size_t i = 0; i < n; ++i) brightMask[i] = T[i] >= tb ? 1 : 0;
  clean_pass(brightMask, w.copy.get(), rows, cols, 0, rule::mean_at_least_half, false);
  clean_pass(brightMask, w.copy.get(), rows, cols, 1, rule::mean_below_0_4, true);

  // Dark mask: the profile of bins 0..249; a search that found nothing
  // divides by 255.
  std::memcpy(G, w.hist.get(), kProfile * sizeof(float));
  smooth3(G, w.profTmp.get(), kProfile);
  const int found = dark_found(G);
  const int td = level_of(R, std::min(found + 15, kProfile), found < kProfile ? 250.0f : 255.0f);
  for (size_t i = 0; i < n; ++i) darkMask[i] = T[i] <= td ? 1 : 0;
  clean_pass(darkMask, w.copy.get(), rows, cols, 1, rule::mean_at_most_0_6, true);
  clean_pass(darkMask, w.copy.get(), rows, cols, 0, rule::mean_above_half, false);
  return 0;
}

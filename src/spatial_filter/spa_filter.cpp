// The spatial contrast filter: neighbourhood subtraction and histogram stretch.
#include "spatial_filter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include "SxImgProc.h"

ST_SpaFilterParam g_spaFilterParam = {64, 80, 5, 20, 0.75f};

void SxSetSpaFilterSize(uint16_t cols, uint16_t rows) {
  g_spaFilterParam.rows = rows;
  g_spaFilterParam.cols = cols;
}

void SxSetSpaFilterRadius(uint16_t radius) { g_spaFilterParam.radius = radius; }

void SxSetSpaFilterGain(float gain) { g_spaFilterParam.gain = gain; }

namespace {

struct safe_free {
  void operator()(void* p) const { SxSafeFree(p); }
};
template <typename T>
using scratch = std::unique_ptr<T[], safe_free>;

template <typename T>
scratch<T> alloc_scratch(int64_t count) {
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  if (bytes < 0 || bytes > INT_MAX) return scratch<T>();
  return scratch<T>(static_cast<T*>(SxSafeAlloc(static_cast<int>(bytes))));
}

}  // namespace

int SxSpaFilterCore(uint8_t* img, float factor, uint16_t rows, uint16_t cols, uint16_t radius) {
  if (img == nullptr || radius > SX_SPA_FILTER_MAX_RADIUS) return 0;
  if (rows == 0 || cols == 0) return 1;
  const int r = radius;
  const int win = 2 * r + 1;
  const size_t n = static_cast<size_t>(rows) * cols;
  const size_t width = static_cast<size_t>(cols) + 2 * static_cast<size_t>(r);
  const size_t height = static_cast<size_t>(rows) + 2 * static_cast<size_t>(r);

  scratch<float> result = alloc_scratch<float>(static_cast<int64_t>(n));
  if (!result) return 0;
  scratch<uint8_t> padded = alloc_scratch<uint8_t>(static_cast<int64_t>(height * width));
  if (!padded) return 0;
  // Mirror with the edge pixel repeated; the border is read with no tests in
  // the loops below.
  if (SxMirrorFill_u8(img, rows, cols, r, r, padded.get()) != 0) return 0;
  scratch<uint32_t> vsum = alloc_scratch<uint32_t>(static_cast<int64_t>(rows) * static_cast<int64_t>(width));
  if (!vsum) return 0;
  // The row holds the triangular weights 1, 2, .., r + 1, .., 2, 1.
  scratch<uint32_t> weight = alloc_scratch<uint32_t>(static_cast<int64_t>(width));
  if (!weight) return 0;
  for (int k = 0; k < win; ++k) weight[k] = static_cast<uint32_t>(k <= r ? k + 1 : win - k);
  const uint32_t centre = static_cast<uint32_t>((r + 1) * (r + 1));

  // Both passes slide the triangular window: the sum at the next place is
  // the sum here less the window's first half (r + 1 values from here) plus
  // the r + 1 values after the window, and both halves slide by one value.
  // The sums stay within 32 bits for the radii accepted above, and whole
  // numbers give the same sums in any order.
  //
  // Vertical pass over every padded column, a block of columns at a time.
  constexpr size_t kBlock = 64;
  const auto px = [&](size_t y, size_t x) { return static_cast<uint32_t>(padded[y * width + x]); };
  for (size_t x0 = 0; x0 < width; x0 += kBlock) {
    const size_t m = std::min(kBlock, width - x0);
    std::array<uint32_t, kBlock> sum{}, first{}, after{};
    for (size_t j = 0; j < m; ++j)
      for (int k = 0; k <= win; ++k) {
        const uint32_t p = static_cast<size_t>(k) < height ? px(static_cast<size_t>(k), x0 + j) : 0;
        sum[j] += k < win ? weight[k] * p : 0;
        first[j] += k <= r ? p : 0;
        after[j] += k > r ? p : 0;
      }
    for (size_t y = 0; y < rows; ++y) {
      if (y > 0) {
        // Row y from row y - 1, then the halves move down a row.
        const size_t top = y - 1, mid = y + static_cast<size_t>(r), past = y + static_cast<size_t>(win);
        const bool more = past < height;  // else the halves are not read again
        for (size_t j = 0; j < m; ++j) {
          sum[j] = sum[j] - first[j] + after[j];
          first[j] = first[j] - px(top, x0 + j) + px(mid, x0 + j);
          after[j] = after[j] - px(mid, x0 + j) + (more ? px(past, x0 + j) : 0);
        }
      }
      std::memcpy(&vsum[y * width + x0], sum.data(), m * sizeof(uint32_t));
    }
  }
  // Horizontal pass per pixel, the centre taken out again; the minimum is
  // kept on the way.
  float minimum = 102400.0f;
  for (size_t y = 0; y < rows; ++y) {
    const uint32_t* v = &vsum[y * width];
    uint32_t sum = 0, first = 0, after = 0;
    for (int k = 0; k <= win; ++k) {
      const uint32_t p = static_cast<size_t>(k) < width ? v[k] : 0;
      sum += k < win ? weight[k] * p : 0;
      first += k <= r ? p : 0;
      after += k > r ? p : 0;
    }
    for (size_t x = 0; x < cols; ++x) {
      if (x > 0) {
        sum = sum - first + after;
        const size_t top = x - 1, mid = x + static_cast<size_t>(r), past = x + static_cast<size_t>(win);
        first = first - v[top] + v[mid];
        after = after - v[mid] + (past < width ? v[past] : 0);
      }
      const uint32_t z = img[y * cols + x];
      const uint32_t s = sum - centre * z;
      const float f = static_cast<float>(z) - factor * static_cast<float>(s);
      result[y * cols + x] = f;
      if (f < minimum) minimum = f;
    }
  }
  // The only write to the image; out-of-range (or NaN) results keep the input.
  for (size_t i = 0; i < n; ++i) {
    const float v = result[i] - minimum;
    if (v >= 0.0f && v <= 255.0f) img[i] = static_cast<uint8_t>(static_cast<int>(v + 0.5f));
  }
  return 1;
}

int SxSpaFilterLevels(const uint32_t* h, int* lo_out, int* hi_out) {
  if (h == nullptr || lo_out == nullptr || hi_out == nullptr) return -1;

  // Main peak: a bin above the height so far and not below its two
  // neighbours on either side; the scan ends 50 bins after the last peak.
  uint32_t height = 10;
  int m = 2;
  int run = 0;
  for (int k = 2; k <= 252; ++k) {
    const uint32_t c = h[k];
    const bool peak = c > height && c >= h[k - 2] && c >= h[k - 1] && c >= h[k + 1] && c >= h[k + 2];
    if (peak) {
      height = c;
      m = k;
      run = 1;
    } else if (run > 0 && ++run > 50) {
      break;
    }
  }
  const uint32_t v = static_cast<uint32_t>(static_cast<int>(static_cast<float>(h[m]) * 0.01f + 0.5f));

  int lo = -1;
  if (m >= 5) {
    // Running maxima of bins 4.. below the peak: the lower level must have
    // nothing but low bins under it.
    scratch<uint32_t> top = alloc_scratch<uint32_t>(m);
    if (!top) return -1;
    top[4] = h[4];
    for (int i = 5; i < m; ++i) top[i] = std::max(top[i - 1], h[i]);
    const uint32_t pair_limit = std::max<uint32_t>(v, 2), top_limit = std::max<uint32_t>(v, 3);
    for (int i = m - 1; i >= 4; --i) {
      if (std::max(h[i - 1], h[i]) < pair_limit && top[i] < top_limit) {
        lo = i;
        break;
      }
    }
  }
  if (lo < 0) {
    const uint32_t t = m < 5 ? 1 : std::max<uint32_t>(v, 1);
    lo = 0;
    for (int i = std::min(m - 1, 3); i >= 1; --i) {
      if (h[i] <= t) {
        lo = i;
        break;
      }
    }
  }

  int hi = -1;
  if (m <= 248) {
    for (int i = m + 1; i <= 249 && hi < 0; ++i) {
      if (h[i] < v && h[i + 1] < v && h[i + 2] < v && h[i + 3] < v && h[i + 4] < v) hi = i;
    }
  }
  if (hi < 0) {
    const uint32_t t = m > 248 ? 1 : std::max<uint32_t>(v, 1);
    hi = 255;
    for (int i = std::max(m + 1, 250); i <= 254; ++i) {
      if (h[i] <= t) {
        hi = i;
        break;
      }
    }
  }
  if (hi <= lo) hi = lo + 1;
  *lo_out = lo;
  *hi_out = hi;
  return 0;
}

int SxSpaFilter(uint8_t* img, int /*ignored*/) {
  if (img == nullptr) return 0;
  const ST_SpaFilterParam p = g_spaFilterParam;
  if (p.radius == 0 || p.radius > SX_SPA_FILTER_MAX_RADIUS) return 0;
  // The numerator in single precision first (0.79999995 for strength 20).
  const int two_r = static_cast<uint16_t>(2 * p.radius);
  const float factor = static_cast<float>(p.strength) * 0.04f / static_cast<float>(two_r * ((two_r + 1) * (two_r + 1) - 1));
  if (SxSpaFilterCore(img, factor, p.rows, p.cols, p.radius) != 1) return 0;

  const size_t n = static_cast<size_t>(p.rows) * p.cols;
  uint32_t hist[256] = {};
  for (size_t i = 0; i < n; ++i) ++hist[img[i]];
  int lo = 0, hi = 0;
  if (SxSpaFilterLevels(hist, &lo, &hi) != 0) return 0;

  float gain = p.gain * 255.0f / static_cast<float>(hi - lo);
  if (gain >= 100.0f) {
    gain = 100.0f;
  } else if (!(gain > 1.0f)) {  // NaN too: a plain shift
    gain = 1.0f;
  }
  const float mid = static_cast<float>(lo + hi) * 0.5f;
  uint8_t map[256];
  for (int x = 0; x < 256; ++x) {
    const float t = (static_cast<float>(x) - mid) * gain + 128.0f;
    map[x] = t <= 0.0f ? 0 : t >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int>(t));
  }
  for (size_t i = 0; i < n; ++i) img[i] = map[img[i]];
  return 1;
}

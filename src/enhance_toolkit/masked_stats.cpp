// Masked local statistics in fixed point: summed-area tables, the windowed
// mean and deviation of the valid pixels, robust bounds of a z-score map and
// the local normalisation composed of them.
#include <algorithm>
#include <climits>
#include <cmath>

#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"

namespace {

constexpr int kBins = 400;

size_t pixels(int rows, int cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

int32_t saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void integral(const int32_t* src, int rows, int cols, int32_t* dst) {
  if (src == nullptr || dst == nullptr || cols < 0) return;
  const size_t w = static_cast<size_t>(cols) + 1;
  for (size_t x = 0; x < w; ++x) dst[x] = 0;
  for (int y = 0; y < rows; ++y) {
    const int32_t* s = src + static_cast<size_t>(y) * static_cast<size_t>(cols);
    const int32_t* up = dst + static_cast<size_t>(y) * w;
    int32_t* t = dst + static_cast<size_t>(y + 1) * w;
    t[0] = 0;
    // Unsigned: the sums wrap modulo 2^32 by design.
    uint32_t run = 0;
    for (int x = 0; x < cols; ++x) {
      run += static_cast<uint32_t>(s[x]);
      t[x + 1] = static_cast<int32_t>(run + static_cast<uint32_t>(up[x + 1]));
    }
  }
}

// The extremes of the valid values, starting from 2147483647 and
// -2147483648 (so they cross when nothing is valid), and their count.
struct valid_extremes {
  int32_t min = INT32_MAX;
  int32_t max = INT32_MIN;
  int64_t count = 0;
};

valid_extremes extremes(const int32_t* data, const uint8_t* mask, size_t n) {
  valid_extremes e;
  for (size_t i = 0; i < n; ++i) {
    if (mask[i] == 0) continue;
    ++e.count;
    e.min = std::min(e.min, data[i]);
    e.max = std::max(e.max, data[i]);
  }
  return e;
}

// An unsigned 128-bit accumulator, enough for the exact sum of squares of
// any number of 32-bit values (each square is below 2^62).
struct u128 {
  uint64_t hi = 0;
  uint64_t lo = 0;
  void add(uint64_t v) {
    lo += v;
    if (lo < v) ++hi;
  }
};

// num / d for d >= 1 and a quotient below 2^64 (num.hi < d), by binary
// long division.
uint64_t divide(u128 num, uint64_t d) {
  uint64_t rem = num.hi, q = 0;
  for (int i = 63; i >= 0; --i) {
    const bool carry = (rem >> 63) != 0;
    rem = (rem << 1) | ((num.lo >> i) & 1u);
    q <<= 1;
    if (carry || rem >= d) {
      rem -= d;
      q |= 1u;
    }
  }
  return q;
}

// Box quantity of a summed-area table of (cols + 1) columns over rows
// y1..y2 - 1 and columns x1..x2 - 1, in wrapping 32-bit arithmetic.
uint32_t box(const int32_t* t, size_t w, int y1, int y2, int x1, int x2) {
  const auto at = [&](int y, int x) {
    return static_cast<uint32_t>(t[static_cast<size_t>(y) * w + static_cast<size_t>(x)]);
  };
  return at(y2, x2) + at(y1, x1) - at(y1, x2) - at(y2, x1);
}

// The mean and the fixed-point deviation of one window from its count,
// sum and sum of squares.
void window_stats(uint32_t n, uint32_t s, uint32_t s2, int32_t* mean, int32_t* dev) {
  if (n == 0) {
    *mean = 0;
    *dev = 1;
    return;
  }
  const uint64_t m = (static_cast<uint64_t>(s) * 256u + (n >> 1)) / n;
  const int64_t num = static_cast<int64_t>(static_cast<uint64_t>(s2) * n - static_cast<uint64_t>(s) * s);
  const int64_t den = static_cast<int64_t>(static_cast<uint64_t>(n) * n + 1u);
  const int64_t var = num / den;
  *mean = static_cast<int32_t>(static_cast<uint32_t>(m));
  if (var <= 0) {
    *dev = 1;
    return;
  }
  // sqrtf of at most 2^63 stays below 2^32, so the conversion is defined.
  const auto d = static_cast<uint32_t>(std::sqrt(static_cast<float>(var)));
  *dev = static_cast<int32_t>(d << 8);
}

}  // namespace

void SxIntegralImage_s32(const int32_t* src, int rows, int cols, int32_t* dst) { integral(src, rows, cols, dst); }

void SxIntegralImage2_s32(const int32_t* src, int rows, int cols, int32_t* dst) { integral(src, rows, cols, dst); }

int SxMaskedLocalMeanStd(const uint16_t* src, const uint8_t* mask, int rows, int cols, int window, int32_t* meanOut,
                         int32_t* devOut) {
  if (src == nullptr || mask == nullptr || meanOut == nullptr || devOut == nullptr) return -1;
  if (rows < 1 || cols < 1 || window < 0) return -1;
  const int64_t tableSize = (static_cast<int64_t>(rows) + 1) * (static_cast<int64_t>(cols) + 1);
  if (!SxBlockFits<int32_t>(tableSize)) return -1;
  const size_t n = pixels(rows, cols);
  SxWorkBlock<int32_t> scratch(static_cast<int64_t>(n));
  SxWorkBlock<int32_t> values(tableSize);
  SxWorkBlock<int32_t> counts(tableSize);
  SxWorkBlock<int32_t> squares(tableSize);
  if (!scratch || !values || !counts || !squares) return -2;

  int32_t* tmp = scratch.get();
  for (size_t i = 0; i < n; ++i) tmp[i] = mask[i] != 0 ? src[i] : 0;
  integral(tmp, rows, cols, values.get());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = src[i];
    tmp[i] = mask[i] != 0 ? static_cast<int32_t>(p * p) : 0;  // the square wraps into 32 bits
  }
  integral(tmp, rows, cols, squares.get());
  for (size_t i = 0; i < n; ++i) tmp[i] = mask[i];
  integral(tmp, rows, cols, counts.get());

  // An even window spans window + 1 pixels; the window is clipped, not
  // mirrored, at the image border.
  const int64_t r = window / 2;
  const size_t w = static_cast<size_t>(cols) + 1;
  for (int y = 0; y < rows; ++y) {
    const int y1 = static_cast<int>(std::max<int64_t>(y - r, 0));
    const int y2 = static_cast<int>(std::min<int64_t>(y + r + 1, rows));
    for (int x = 0; x < cols; ++x) {
      const int x1 = static_cast<int>(std::max<int64_t>(x - r, 0));
      const int x2 = static_cast<int>(std::min<int64_t>(x + r + 1, cols));
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
      window_stats(box(counts.get(), w, y1, y2, x1, x2), box(values.get(), w, y1, y2, x1, x2),
                   box(squares.get(), w, y1, y2, x1, x2), &meanOut[i], &devOut[i]);
    }
  }
  return 0;
}

void SxMaskedPercentileRange(const int32_t* data, const uint8_t* mask, int rows, int cols, int32_t* hiOut,
                             int32_t* loOut) {
  if (data == nullptr || mask == nullptr || hiOut == nullptr || loOut == nullptr) return;
  *hiOut = *loOut = 0;
  const size_t n = rows < 1 || cols < 1 ? 0 : pixels(rows, cols);
  const valid_extremes e = extremes(data, mask, n);
  if (e.count == 0) {
    *hiOut = *loOut = INT32_MAX;
    return;
  }
  // The range and the positions are worked in 64 bits: the range of two
  // 32-bit values needs 33 bits, and (x - min) * 399 leaves 32 bits beyond a
  // range of 5,382,164.
  const int64_t range = static_cast<int64_t>(e.max) - e.min;
  int64_t bin[kBins] = {};
  if (range >= 1) {
    for (size_t i = 0; i < n; ++i) {
      if (mask[i] == 0) continue;
      const int64_t t = (static_cast<int64_t>(data[i]) - e.min) * (kBins - 1);
      const int64_t q = t / range;
      const int64_t rem = t - q * range;
      const int64_t k = std::clamp<int64_t>(q, 0, kBins - 1);
      if (k <= kBins - 2) {
        bin[k] += range - rem;
        bin[k + 1] += rem;
      } else {
        bin[kBins - 1] += range;
      }
    }
  }
  const int64_t limit = e.count * range / 200;  // 0.5 % of the total weight

  // The first bin from each end whose running weight passes the limit, or
  // its neighbour outward when the limit lies nearer to that one.
  int kLo = 0;
  int64_t run = 0, before = 0;
  for (int k = 0; k < kBins; ++k) {
    run += bin[k];
    if (run > limit) {
      kLo = limit - before < run - limit ? k - 1 : k;
      break;
    }
    before = run;
  }
  int kHi = 0;
  run = before = 0;
  for (int k = kBins - 1; k >= 1; --k) {
    run += bin[k];
    if (run > limit) {
      kHi = limit - before < run - limit ? k + 1 : k;
      break;
    }
    before = run;
  }
  *loOut = saturate32(e.min + (kLo * range + 200) / (kBins - 1));
  *hiOut = saturate32(e.min + (kHi * range + 200) / (kBins - 1));
}

void SxMaskedMeanStd3(const int32_t* data, const uint8_t* mask, int rows, int cols, int32_t* hiOut, int32_t* loOut) {
  if (data == nullptr || mask == nullptr || hiOut == nullptr || loOut == nullptr) return;
  *hiOut = *loOut = 0;
  if (rows < 1 || cols < 1) return;
  const size_t total = pixels(rows, cols);
  uint64_t n = 0;
  int64_t sum = 0;
  // The squares of the z-score maps reach 2^62 (a deviation stand-in of 1
  // magnifies a difference by 2^20), so they are summed exactly in 128 bits.
  u128 squares;
  for (size_t i = 0; i < total; ++i) {
    if (mask[i] == 0) continue;
    const int64_t x = data[i];
    ++n;
    sum += x;
    squares.add(static_cast<uint64_t>(x * x));
  }
  if (n <= 100) return;  // too few valid pixels for the bounds
  const auto count = static_cast<int64_t>(n);
  const int64_t mean = (sum + count / 2) / count;
  squares.add(n >> 1);
  const auto m2 = static_cast<int64_t>(divide(squares, n));  // at most 2^62 + 1
  const int64_t var = m2 - mean * mean;
  const int64_t s = var >= 1 ? 3 * static_cast<int64_t>(std::sqrt(static_cast<float>(var))) : 3;
  *hiOut = saturate32(mean + s);
  *loOut = saturate32(mean - s);
}

int SxMaskedRangeStretch_s32(int32_t* data, const uint8_t* mask, int rows, int cols, int outMax) {
  if (data == nullptr || mask == nullptr || rows < 1 || cols < 1 || outMax < 0) return -1;
  const size_t n = pixels(rows, cols);
  const valid_extremes e = extremes(data, mask, n);
  int32_t pHi = 0, pLo = 0, tHi = 0, tLo = 0;
  SxMaskedPercentileRange(data, mask, rows, cols, &pHi, &pLo);
  SxMaskedMeanStd3(data, mask, rows, cols, &tHi, &tLo);
  const int32_t hi = std::min({pHi, e.max, tHi});
  const int32_t lo = std::max({pLo, e.min, tLo});
  if (hi <= lo) {
    std::fill(data, data + n, 1);
    return 0;
  }
  // In 64 bits: x - lo spans 33 bits, and the product with outMax stays
  // below 2^63. Negative numerators truncate toward zero, then clamp to 0.
  const int64_t w = static_cast<int64_t>(hi) - lo;
  const int64_t half = w >> 1;
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = ((static_cast<int64_t>(data[i]) - lo) * outMax + half) / w;
    data[i] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, outMax));
  }
  return 0;
}

int32_t SxMaskedZScore(uint32_t value, int32_t mean, int32_t dev) {
  if (dev < 1) return 0;
  // 64 bits: (256 value - mean) * 4096 leaves 32 bits for values above 2047.
  const int64_t num = (static_cast<int64_t>(value) * 256 - mean) * 4096 + (static_cast<uint32_t>(dev) >> 1);
  return saturate32(num / dev);
}

int SxMaskedLocalNormalize_u16(const uint16_t* src, int rows, int cols, int window, uint16_t* dst) {
  if (rows < 1 || cols < 1 || src == nullptr || dst == nullptr || window < 0) return -1;
  const int64_t n64 = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<int32_t>(n64)) return -1;
  const size_t n = static_cast<size_t>(n64);
  SxWorkBlock<uint8_t> mask(n64);
  SxWorkBlock<int32_t> mean(n64);
  SxWorkBlock<int32_t> dev(n64);
  SxWorkBlock<int32_t> z(n64);
  if (!mask || !mean || !dev || !z) return -2;

  for (size_t i = 0; i < n; ++i) mask.get()[i] = src[i] < 255 ? 1 : 0;
  if (SxMaskedLocalMeanStd(src, mask.get(), rows, cols, window, mean.get(), dev.get()) != 0) return -3;
  // Invalid pixels are scored too, against the valid pixels of their window.
  for (size_t i = 0; i < n; ++i) z.get()[i] = SxMaskedZScore(src[i], mean.get()[i], dev.get()[i]);
  if (SxMaskedRangeStretch_s32(z.get(), mask.get(), rows, cols, 255) != 0) return -4;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(z.get()[i]);
  return 0;
}

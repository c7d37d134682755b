// The integer kernels between the steps of the pre-threshold pipeline: the
// robust range stretch of 32-bit maps, the Q16 Gaussian blur and the local
// min-max smoothing of 16-bit data.
#define SX_LOG_FILE "src/SxImgEnhance"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "SxImgEnhance.h"
#include "SxImgProc/scratch.h"
#include "image_filters.h"

namespace {

// A value is placed on the scale 0..kBins - 1, so minB falls on bin 0 and maxB on bin 399; every
// conversion between values and bins therefore uses kBins - 1.
constexpr int kBins = 400;

// The 0.5 % percentile bins from both ends of the weighted histogram.
void percentile_bins(const std::array<int64_t, kBins>& hist, int64_t target, int* lower, int* upper) {
  int b = kBins - 1;
  int64_t run = 0;
  for (int i = 0; i < kBins; ++i) {
    const int64_t before = run;
    run += hist[static_cast<size_t>(i)];
    if (run > target) {
      b = i;
      // The bin before is taken when its running sum lies nearer the target; a tie keeps i. At i =
      // 0 this gives b = -1, and the scan from the top can likewise give u = 400, so the caller
      // has to bound the resulting levels by the data's own minimum and maximum.
      if (target - before < run - target) b = i - 1;
      break;
    }
  }
  int u = 0;
  run = 0;
  // Bin 0 is not visited: u stays 0 when the sum of the bins above it does not exceed the target.
  for (int i = kBins - 1; i >= 1; --i) {
    const int64_t above = run;
    run += hist[static_cast<size_t>(i)];
    if (run > target) {
      u = i;
      if (target - above < run - target) u = i + 1;
      break;
    }
  }
  *lower = b;
  *upper = u;
}

}  // namespace

// Stretches data in place to 0..255 over the intersection of three ranges: the percentile levels,
// the extremes of the masked pixels, and the mean plus or minus three deviations. The mask only
// selects which pixels feed the statistics; every pixel is rewritten. A result of -1 leaves data
// untouched, -4 does not.
int SxHistRangeStretch_s32(int32_t* data, const uint8_t* mask, int rows, int cols) {
  if (data == nullptr || mask == nullptr || rows < 1 || cols < 1) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  int64_t minA = 16777216, maxA = -16777216;
  // maxB starts at 0, so the histogram of an all-negative map reaches up to 0, while maxA follows
  // the data and later caps hi.
  int64_t minB = 2147483392, maxB = 0, count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (mask[i] == 0) continue;
    const int64_t v = data[i];
    minA = std::min(minA, v);
    maxA = std::max(maxA, v);
    minB = std::min(minB, v);
    maxB = std::max(maxB, v);
    ++count;
  }
  // Products and sums in 64 bits: count x range and (v - minB) x 399 leave
  // 32 bits for wide maps.
  const int64_t range = maxB - minB;
  int64_t loP = 0, hiP = 0;
  if (range >= 1) {
    std::array<int64_t, kBins> hist{};
    for (size_t i = 0; i < n; ++i) {
      if (mask[i] == 0) continue;
      const int64_t t = (data[i] - minB) * (kBins - 1);
      // Each pixel carries a total weight of range, split linearly between its two nearest bins.
      // With range 1000 and v - minB = 10, t is 3990, so q = 3 and r = 990: bin 3 gets 10 and bin
      // 4 gets 990. The maximum lands exactly on the last bin, which takes the full weight because
      // there is no bin after it.
      const int64_t q = t / range, r = t - q * range;
      if (q >= kBins - 1) {
        hist[kBins - 1] += range;
      } else {
        hist[static_cast<size_t>(q)] += range - r;
        hist[static_cast<size_t>(q) + 1] += r;
      }
    }
    // Unsigned: 5 x count x range of the widest map still fits.
    const auto target = static_cast<int64_t>(5u * static_cast<uint64_t>(count) * static_cast<uint64_t>(range) / 1000u);
    int b = 0, u = 0;
    percentile_bins(hist, target, &b, &u);
    // Turns a bin back into a level; adding 200, about half of 399, rounds the division. Range
    // 1000 and b = 2 give 2200 / 399 = 5 above minB.
    loP = minB + (range * b + 200) / (kBins - 1);
    hiP = minB + (range * u + 200) / (kBins - 1);
  }
  // With fewer than 101 masked pixels both stay 0, which forces lo >= 0 and hi <= 0, so the call
  // ends in the d < 1 branch.
  int64_t lo3 = 0, hi3 = 0;
  if (count >= 101) {
    // Each square is an unsigned 32-bit product (exact for |v| <= 65535,
    // the range of the pipeline's maps), so the 64-bit sums cannot wrap.
    int64_t S = 0, Q = 0;
    for (size_t i = 0; i < n; ++i) {
      if (mask[i] == 0) continue;
      const auto u = static_cast<uint32_t>(data[i]);
      S += data[i];
      Q += static_cast<int64_t>(u * u);
    }
    const int64_t mean = (S + count / 2) / count;
    const int64_t m2 = (Q + count / 2) / count;
    const int64_t var = m2 - mean * mean;
    // Mean and m2 are rounded separately, so var can be zero or negative: equally many 2s and 3s
    // give mean 3, m2 7 and var -2. The half-width is then 3, and sqrt sees only positive values.
    const int64_t dev3 = var > 0 ? 3 * static_cast<int64_t>(std::sqrt(static_cast<double>(var))) : 3;
    lo3 = mean - dev3;
    hi3 = mean + dev3;
  }
  const int64_t lo = std::max({loP, minA, lo3});
  const int64_t hi = std::min({hiP, maxA, hi3});
  const int64_t d = hi - lo;
  if (d < 1) {
    // Sets every byte to 1, so each element becomes 0x01010101, masked or not. An empty mask and a
    // flat map also end here.
    std::memset(data, 0x01, n * sizeof(int32_t));
    return -4;
  }
  for (size_t i = 0; i < n; ++i) {
    // With lo = -100 and hi = 300, the value 0 maps to (25500 + 200) / 400 = 64. Levels outside
    // lo..hi, unmasked pixels included, saturate.
    const int64_t v = (255 * (data[i] - lo) + d / 2) / d;
    data[i] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
  }
  return 0;
}

// Samples a Gaussian around the centre tap, divides by the sum and truncates to Q16. Truncation
// keeps the sum of the taps at or below 65536, which the 32-bit accumulators of the blur depend
// on.
int SxGaussianTapsQ16(int sigmaQ16, int size, int32_t* taps) {
  if (taps == nullptr || size < 1 || size > SX_BLUR_Q16_MAX_TAPS || size % 2 == 0) return -1;
  double sigma = static_cast<double>(static_cast<float>(sigmaQ16) / 65536.0f);
  // A sigma of zero or less is derived from the size: 7 taps give 0.3 * (3 - 1) + 0.8 = 1.4.
  if (sigma <= 0.0) sigma = 0.3 * ((size - 1) * 0.5 - 1.0) + 0.8;
  const int centre = (size - 1) / 2;
  std::array<float, SX_BLUR_Q16_MAX_TAPS> w{};
  double S = 0.0;
  for (int i = 0; i < size; ++i) {
    const double d = static_cast<double>(i - centre);
    const double e = std::exp(-(d * d) / (2.0 * sigma * sigma));
    w[static_cast<size_t>(i)] = static_cast<float>(e);
    S += e;
  }
  const double inv = 1.0 / S;
  for (int i = 0; i < size; ++i) {
    const float f = static_cast<float>(static_cast<double>(w[static_cast<size_t>(i)]) * inv);
    taps[i] = static_cast<int32_t>(f * 65536.0f);
  }
  return 0;
}

// Filters rows into a padded intermediate image, then columns from there into dst. Since dst is
// written only after src has been read completely, both may be the same buffer.
int SxGaussianBlurQ16(const uint16_t* src, int rows, int cols, int sigmaQ16, int size, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  std::array<int32_t, SX_BLUR_Q16_MAX_TAPS> k{};
  if (SxGaussianTapsQ16(sigmaQ16, size, k.data()) != 0) return -1;
  const size_t C = static_cast<size_t>(cols), R = static_cast<size_t>(rows);
  if (size == 1) {
    if (dst != src) std::memmove(dst, src, R * C * sizeof(uint16_t));
    return -2;
  }
  const int half = size / 2;
  const int64_t paddedRows = static_cast<int64_t>(rows) + 2 * half;
  SxWorkBlock<int32_t> sideIndex(2 * static_cast<int64_t>(half));
  SxWorkBlock<uint16_t> row(static_cast<int64_t>(cols) + 2 * half);
  SxWorkBlock<uint32_t> inter(paddedRows * cols);
  if (!sideIndex || !row || !inter) return -3;

  // Reflect-101 column indexes of the borders, folding as often as needed.
  int32_t* left = sideIndex.get();
  int32_t* right = sideIndex.get() + half;
  for (int m = 0; m < half; ++m) {
    // For 10 columns and half = 3, left holds 3, 2, 1 and right holds 8, 7, 6; the edge pixel
    // itself is not repeated.
    left[m] = SxBorderIndex(m - half, cols, BORDER_MODE_REFLECT101);
    right[m] = SxBorderIndex(cols + m, cols, BORDER_MODE_REFLECT101);
  }
  const auto taps = static_cast<size_t>(size);
  uint16_t* p = row.get();
  for (size_t y = 0; y < R; ++y) {
    const uint16_t* s = src + y * C;
    for (int m = 0; m < half; ++m) {
      p[m] = s[left[m]];
      p[static_cast<size_t>(half) + C + static_cast<size_t>(m)] = s[right[m]];
    }
    std::memcpy(p + half, s, C * sizeof(uint16_t));
    // Image row y is stored at y + half, leaving half rows free above and below for the border
    // copies.
    uint32_t* h = inter.get() + (y + static_cast<size_t>(half)) * C;
    for (size_t x = 0; x < C; ++x) {
      uint32_t acc = 0;
      for (size_t i = 0; i < taps; ++i) acc += static_cast<uint32_t>(k[i]) * p[x + i];
      // Dropping the 16 fraction bits here keeps h[x] within 16 bits, so the second pass cannot
      // wrap either: 65535 * 65536 is still below 2^32. Both passes truncate, so flat areas may
      // come out slightly lower.
      h[x] = acc >> 16;
    }
  }
  // Border rows of the intermediate image by reflect-101 of its image rows.
  for (int m = 1; m <= half; ++m) {
    const auto from_top = static_cast<size_t>(SxBorderIndex(-m, rows, BORDER_MODE_REFLECT101));
    const auto from_bottom = static_cast<size_t>(SxBorderIndex(rows - 1 + m, rows, BORDER_MODE_REFLECT101));
    std::memcpy(inter.get() + static_cast<size_t>(half - m) * C, inter.get() + (from_top + static_cast<size_t>(half)) * C,
                C * sizeof(uint32_t));
    std::memcpy(inter.get() + (static_cast<size_t>(half) + R - 1 + static_cast<size_t>(m)) * C,
                inter.get() + (from_bottom + static_cast<size_t>(half)) * C, C * sizeof(uint32_t));
  }
  for (size_t y = 0; y < R; ++y) {
    uint16_t* d = dst + y * C;
    for (size_t x = 0; x < C; ++x) {
      uint32_t acc = 0;
      // Padded row y + i is image row y + i - half, so the taps are centred on y.
      for (size_t i = 0; i < taps; ++i) acc += static_cast<uint32_t>(k[i]) * inter.get()[(y + i) * C + x];
      d[x] = static_cast<uint16_t>(acc >> 16);
    }
  }
  return 0;
}

// Rescales each pixel by its position between the minimum and maximum of its neighbourhood. The
// filter finishes into separate buffers before dst is written, and each step reads only src[i], so
// dst may be src.
int SxMinMaxSmooth(const uint16_t* src, int rows, int cols, int radius, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (radius <= 0) {
    if (dst != src) std::memmove(dst, src, static_cast<size_t>(n) * sizeof(uint16_t));
    return 0;
  }
  SxWorkBlock<uint16_t> lo(n);
  SxWorkBlock<uint16_t> hi(n);
  if (!lo || !hi) return -1;
  if (SxMinMaxFilter_u16(src, rows, cols, radius, lo.get(), hi.get()) != 0) return -2;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t l = lo.get()[i], h = hi.get()[i];
    if (h <= l) {
      // A flat window has no contrast to scale and is set to 255.
      dst[i] = 255;
      continue;
    }
    // 32 bits: a full 0..65535 window would make a 16-bit d zero.
    const uint32_t d = h - l + 1;
    // Adding d / 2 rounds to nearest. With l = 10, h = 19 and a pixel of 15, d is 10 and the
    // result is (1280 + 5) / 10 = 128. A pixel at the window maximum gives 256, not 255, once d
    // reaches 512.
    dst[i] = static_cast<uint16_t>(((src[i] - l) * 256u + d / 2) / d);
  }
  return 0;
}

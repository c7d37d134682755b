// Helpers of the enhancement source outside the flows: the trimmed-mean
// binarisation, the splatting rotation and the second entries of the 16-bit
// padding and the summed-area table.
#define SX_LOG_FILE "../src/SxImgEnhance"
#include <array>
#include <cmath>

#include "SxImgEnhance.h"
#include "SxImgEnhance/internal.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "enhance_toolkit.h"
#include "image_filters.h"

// Holds standalone image helpers: a threshold taken from the histogram's middle part and the
// binarisation using it, a rotation that spreads each source pixel over its target neighbours, and
// two thin wrappers for padding and summed-area tables. SxBinarizeTrimmedMean builds the histogram
// and passes it to sx_trimmed_mean_threshold; the other entries work independently. The threshold
// function divides by tailDivisor and does not check it, so callers must pass a positive value.
int sx_trimmed_mean_threshold(const uint32_t* hist, int64_t n, int tailDivisor) {
  int lo = 0, hi = 255;
  if (n >= 10) {
    // The pixel count to reach from each end: 1000 pixels with divisor 20 give 1010 / 20 = 50.
    const uint64_t q = static_cast<uint64_t>(n + 10) / static_cast<uint64_t>(tailDivisor);
    int cLo = 255, cHi = 0;
    uint64_t run = 0;
    for (int k = 0; k < 256; ++k) {
      run += hist[k];
      if (run >= q) {
        cLo = k;
        break;
      }
    }
    run = 0;
    for (int k = 255; k >= 0; --k) {
      run += hist[k];
      if (run >= q) {
        cHi = k;
        break;
      }
    }
    lo = cLo + 1;
    hi = cHi - 1;
    // Nothing lies between the tails. An image of only grey 100 has both ends at 100 and returns
    // 99, so it binarises to white.
    if (cLo >= hi) return hi;
  }
  uint64_t count = 0, sum = 0;
  for (int k = lo; k <= hi; ++k) {
    count += hist[k];
    sum += static_cast<uint64_t>(k) * hist[k];
  }
  // The range can exist yet hold no pixels: half 0 and half 255 leaves bins 1..254 empty and
  // returns 254, which still separates the two levels.
  if (count == 0) return hi;
  // Rounds through 8 fraction bits: sum 301 over 2 pixels gives (38528 + 128) >> 8 = 151.
  return static_cast<int>((sum * 256 / count + 128) >> 8);
}

// The histogram is complete before the first write, so dst may be src.
int SxBinarizeTrimmedMean(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  std::array<uint32_t, 256> h{};
  for (size_t i = 0; i < n; ++i) ++h[src[i]];
  const int T = sx_trimmed_mean_threshold(h.data(), static_cast<int64_t>(n), 20);
  for (size_t i = 0; i < n; ++i) dst[i] = src[i] >= T ? 255 : 0;
  return 0;
}

// The angle is in radians and the pivot is pixel (cols / 2, rows / 2). Pixels are pushed forward,
// so a target that no splat reaches becomes 0. Writing dst only after accumulation lets it be src.
int SxRotateImage_u8(const uint8_t* src, int cols, int rows, float angle, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || !std::isfinite(angle)) return -1;
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<int32_t>(count)) return -1;
  SxWorkBlock<int32_t> acc(count);
  if (!acc) return -1;
  const auto cs = static_cast<float>(std::cos(static_cast<double>(angle)));
  const auto sn = static_cast<float>(std::sin(static_cast<double>(angle)));
  const int hc = cols / 2, hr = rows / 2;
  const size_t C = static_cast<size_t>(cols);
  int32_t* A = acc.get();
  const auto add = [&](int64_t y, int64_t x, float w) {
    // Shares falling outside the image are dropped.
    if (y < 0 || y >= rows || x < 0 || x >= cols) return;
    A[static_cast<size_t>(y) * C + static_cast<size_t>(x)] += static_cast<int32_t>(w);
  };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const float v = static_cast<float>(src[static_cast<size_t>(y) * C + static_cast<size_t>(x)]);
      const int dx = x - hc, dy = y - hr;
      const float X = cs * static_cast<float>(dx) - sn * static_cast<float>(dy) + static_cast<float>(hc);
      const float Y = cs * static_cast<float>(dy) + sn * static_cast<float>(dx) + static_cast<float>(hr);
      // |X| and |Y| stay below rows + cols, so the floors convert.
      const float fx0 = std::floor(X), fy0 = std::floor(Y);
      const float fx = X - fx0, fy = Y - fy0;
      const auto X0 = static_cast<int64_t>(fx0), Y0 = static_cast<int64_t>(fy0);
      // The four bilinear weights sum to 1, scaled by 1024. With fx = 0.25, fy = 0 and v = 100 the
      // shares are 76800 and 25600, which come out as 75 and 25.
      add(Y0, X0, (1.0f - fx) * (1.0f - fy) * 1024.0f * v);
      add(Y0, X0 + 1, fx * (1.0f - fy) * 1024.0f * v);
      add(Y0 + 1, X0, (1.0f - fx) * fy * 1024.0f * v);
      add(Y0 + 1, X0 + 1, fx * fy * 1024.0f * v);
    }
  // Splats that overlap can sum beyond one pixel's worth: held at 255.
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    // Adding 512, half of 1024, rounds to nearest.
    const int32_t v = (A[i] + 512) >> 10;
    dst[i] = v > 255 ? 255 : static_cast<uint8_t>(v);
  }
  return 0;
}

// Reflects the image at its borders; a failed fill is logged and reported as -1.
int SxPadImage2_u16(const uint16_t* src, int rows, int cols, int padRows, int padCols, uint16_t* dst) {
  if (SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT) != 0) {
    SX_LOGE_CHECK("bad arguments, rows = %d, cols = %d, padRows = %d, padCols = %d", rows, cols, padRows, padCols);
    return -1;
  }
  return 0;
}

// Takes rows before cols, unlike the SxIntegralImageNoClear_s32 calls in enhance_small.cpp. A
// negative rows is not rejected here but passed on.
int SxIntegralImage3_s32(const int32_t* src, int rows, int cols, int32_t* dst) {
  if (src == nullptr || dst == nullptr || cols < 0) return -1;
  SxIntegralImage_s32(src, rows, cols, dst);
  return 0;
}

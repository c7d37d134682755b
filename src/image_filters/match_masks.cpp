// Binary masks for matching: bit unpacking, the mismatch measure of two
// aligned templates, the threshold tables and a float-to-8-bit stretch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "image_filters.h"

namespace {

// Pixels of a rows x cols map held in one allocator block, or -1.
int64_t map_pixels(int rows, int cols) {
  if (rows < 0 || cols < 0) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  return SxBlockFits<uint8_t>(n) ? n : -1;
}

// v rounded half away from zero (0.5 added with the sign of v, then
// truncated), when that lands in 0..len-1; else -1. Compared in float before
// any conversion, so huge values never reach the int conversion.
int round_into(float v, int len) {
  const float r = std::trunc(v + (v < 0.0f ? -0.5f : 0.5f));
  if (!(r >= 0.0f) || !(r < static_cast<float>(len))) return -1;
  const int i = static_cast<int>(r);
  return i < len ? i : -1;  // len near 2^31 rounds up as a float
}

}  // namespace

void SxUnpackBits(const uint8_t* packed, int rows, int cols, uint8_t* dst) {
  if (packed == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  const uint64_t n = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
  if (n > static_cast<uint64_t>(PTRDIFF_MAX)) return;  // no such buffer exists
  // Whole bytes first, then the bits of the last partial byte: exactly n out.
  const uint64_t whole = n / 8;
  for (uint64_t k = 0; k < whole; ++k)
    for (unsigned b = 0; b < 8; ++b) dst[8 * k + b] = static_cast<uint8_t>((packed[k] >> b) & 1u);
  for (unsigned b = 0; b < n % 8; ++b) dst[8 * whole + b] = static_cast<uint8_t>((packed[whole] >> b) & 1u);
}

int SxMaskMismatchRegions(const uint8_t* targetBin, const uint8_t* sourceBin, const uint8_t* targetValid,
                          const uint8_t* sourceValid, const ST_Transform2x3* m, int rows, int cols,
                          uint16_t* mismatchArea, uint16_t* rowSpan) {
  if (targetBin == nullptr || sourceBin == nullptr || targetValid == nullptr || sourceValid == nullptr ||
      m == nullptr || mismatchArea == nullptr || rowSpan == nullptr)
    return -1;
  const int64_t n = map_pixels(rows, cols);
  if (n < 0) return -1;
  // A stored template may carry anything; no NaN or infinity goes further.
  for (float v : m->m)
    if (!std::isfinite(v)) return -1;

  SxWorkBlock<uint8_t> targetBlock(n), sourceBlock(n);
  uint8_t* onlyTarget = targetBlock.get();
  uint8_t* onlySource = sourceBlock.get();
  if (onlyTarget == nullptr || onlySource == nullptr) return -2;

  int minRow = rows, maxRow = -1;
  const float* t = m->m;
  const size_t w = static_cast<size_t>(cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const size_t src = static_cast<size_t>(i) * w + static_cast<size_t>(j);
      if (sourceValid[src] == 0) continue;
      const float fj = static_cast<float>(j), fi = static_cast<float>(i);
      const float xt = t[2] + (t[0] * fj + t[1] * fi);
      const float yt = t[5] + (t[3] * fj + t[4] * fi);
      const int X = round_into(xt, cols);
      const int Y = round_into(yt, rows);
      if (X < 0 || Y < 0) continue;
      const size_t dst = static_cast<size_t>(Y) * w + static_cast<size_t>(X);
      if (targetValid[dst] == 0) continue;
      minRow = std::min(minRow, i);
      maxRow = std::max(maxRow, i);
      const uint8_t tb = targetBin[dst], sb = sourceBin[src];
      if (tb == 1 && sb != 1) onlyTarget[dst] = 1;
      if (sb == 1 && tb != 1) onlySource[dst] = 1;
    }
  }
  // No contributing pixel: no span (not maxRow - minRow of the start values).
  *rowSpan = maxRow < minRow ? 0 : static_cast<uint16_t>(std::min(maxRow - minRow, 65535));

  uint16_t sourceArea = 0, targetArea = 0;
  const int rs = SxFilterRegionsByAreaSum(onlySource, rows, cols, 8, 0, &sourceArea);
  const int rt = SxFilterRegionsByAreaSum(onlyTarget, rows, cols, 8, 0, &targetArea);
  *mismatchArea = std::max(sourceArea, targetArea);
  return rs == 0 && rt == 0 ? 0 : -3;
}

void SxMatchThresholdTable(int rows, int cols, const int32_t* thresholds, const int32_t* featureIndex,
                           const int32_t* direction, const int32_t* features, int code, int32_t* out) {
  if (rows < 1 || cols < 1 || thresholds == nullptr || featureIndex == nullptr || direction == nullptr ||
      features == nullptr || out == nullptr)
    return;
  for (int r = 0; r < rows; ++r) {
    const int32_t* row = thresholds + static_cast<size_t>(r) * static_cast<size_t>(cols);
    bool match = true;
    for (int c = 0; c < cols && match; ++c) {
      const int64_t diff = static_cast<int64_t>(row[c]) - features[featureIndex[c]];
      match = diff * direction[c] >= 0;
    }
    if (match) {
      *out = code;
      return;
    }
  }
}

int SxFloatBuf2U8(const float* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  if (static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) > static_cast<uint64_t>(PTRDIFF_MAX)) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  float lo = INFINITY, hi = -INFINITY;
  for (size_t i = 0; i < n; ++i) {
    if (src[i] < lo) lo = src[i];
    if (src[i] > hi) hi = src[i];
  }
  if (!(hi > lo)) {
    std::memset(dst, 255, n);
    return 0;
  }
  const float scale = 255.0f / (hi - lo);
  for (size_t i = 0; i < n; ++i) {
    const float v = scale * (src[i] - lo);
    // NaN (a NaN pixel, or infinity times a zero scale) maps to 0.
    dst[i] = v >= 255.0f ? 255 : (v > 0.0f ? static_cast<uint8_t>(v) : 0);
  }
  return 0;
}

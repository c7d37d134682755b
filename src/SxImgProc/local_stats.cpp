// Local mean and variance of 8-bit images, and the local thresholds built on
// them and on the mean filter.
#define SX_LOG_FILE "../src/SxImgProc"
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxImgProc/window_sums.h"
#include "SxLog.h"

namespace {

// A cols x rows copy of src, complemented (255 - p) when flip; the threshold
// filters work from it, so their dst may be src.
bool fill_work(SxWorkBlock<uint8_t>& work, const uint8_t* src, size_t n, bool flip) {
  if (!work) return false;
  uint8_t* w = work.get();
  if (flip) {
    for (size_t i = 0; i < n; ++i) w[i] = static_cast<uint8_t>(255 - src[i]);
  } else if (n > 0) {
    std::memcpy(w, src, n);
  }
  return true;
}

}  // namespace

int SxLocalMeanStd_u8(const uint8_t* src, int cols, int rows, int r, float* mean, float* var) {
  if (mean == nullptr || var == nullptr) return -1;
  // A one-pixel window divides 0 by 0 in the variance.
  if (r < 1) return -1;
  const int64_t q = 2 * static_cast<int64_t>(r) + 1;
  const float S = static_cast<float>(q * q);
  const float invS = 1.0f / S;
  const float invN = 1.0f / ((S - 1.0f) * S);
  return sx_with_padded_input(__func__, src, mean, cols, rows, r, -1, [&](const uint8_t* padded, size_t pw) {
    return sx_window_sums<true>(padded, pw, cols, rows, r, [&](int y, int x, float sum, float sumSq) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
      mean[at] = sum * invS;
      var[at] = (sumSq * S - sum * sum) * invN;
    });
  });
}

int SxLocalThreshold_u8(const uint8_t* src, int cols, int rows, unsigned invert, int r, float k, uint8_t* dst) {
  if (invert > 1 || src == nullptr || dst == nullptr || r < 1 || cols < 0 || rows < 0) return -1;
  const int64_t n = static_cast<int64_t>(cols) * rows;
  if (!SxBlockFits<float>(n)) return -1;
  SxWorkBlock<uint8_t> work(n);
  if (!fill_work(work, src, static_cast<size_t>(n), invert == 1)) return -2;
  SxWorkBlock<float> mean(n);
  SxWorkBlock<float> var(n);
  if (!mean || !var) return -2;
  if (SxLocalMeanStd_u8(work.get(), cols, rows, r, mean.get(), var.get()) != 0) return -3;

  const float a = 1.0f - k;
  const float b = k * 0.0078125f;
  const uint8_t* p = work.get();
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const float m = mean.get()[i];
    const float T = a * m + (b * m) * std::sqrt(var.get()[i]);
    dst[i] = T > static_cast<float>(p[i]) ? 255 : 0;
  }
  return 0;
}

int SxMeanOffsetThreshold_u8(const uint8_t* src, int cols, int rows, unsigned polarity, int r, int offset,
                             uint8_t* dst) {
  if (polarity > 1 || src == nullptr || dst == nullptr || r < 0 || r > UINT16_MAX || cols < 0 || rows < 0) return -1;
  const int64_t n = static_cast<int64_t>(cols) * rows;
  if (!SxBlockFits<uint8_t>(n)) return -1;
  SxWorkBlock<uint8_t> work(n);
  if (!fill_work(work, src, static_cast<size_t>(n), polarity == 0)) return -2;
  SxWorkBlock<uint8_t> localMean(n);
  if (!localMean) return -2;
  const int rc = SxMeanFilter_u8(work.get(), cols, rows, static_cast<uint16_t>(r), localMean.get());
  if (rc != 0) return rc;

  const uint8_t* p = work.get();
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    // Summed in 64 bits: an offset near the int limits cannot overflow.
    const int64_t level = static_cast<int64_t>(localMean.get()[i]) + offset;
    dst[i] = static_cast<float>(level) <= static_cast<float>(p[i]) ? 255 : 0;
  }
  return 0;
}

// Mask erosion, the wet-area percentage and the two local-mean enhancements
// of template extraction.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "SxAlg.h"
#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "dft.h"

namespace {

// Dark flat areas: local mean and local variance below these (strictly).
constexpr float kWetMeanLimit = 60.0f;
constexpr float kWetVarianceLimit = 200.0f;
constexpr int kWetRadius = 5;
constexpr uint16_t kMeanEnhanceRadius = 5;

// Pixels of a width x height image, or -1 when a size is negative or the
// image does not fit one work block.
int64_t pixel_count(int width, int height) {
  if (width < 0 || height < 0) return -1;
  const int64_t n = static_cast<int64_t>(width) * height;
  return SxBlockFits<float>(2 * n) ? n : -1;
}

}  // namespace

int SxErosion(uint8_t* mask, int width, int height, int radius) {
  const int64_t n = pixel_count(width, height);
  if (mask == nullptr || n < 0 || radius < 0) return -1;
  if (n == 0) return 0;
  // near(y, x) = 1 when row y of the input holds a 0 within x - r .. x + r;
  // then a pixel becomes 0 when some near flag lies within y - r .. y + r.
  // Both passes read only the input (or the flags), so zeros do not spread
  // further within one call.
  SxWorkBlock<uint8_t> nearBlock(n);
  if (!nearBlock) return -2;
  uint8_t* near = nearBlock.get();
  const int64_t r = radius;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = mask + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* out = near + static_cast<size_t>(y) * static_cast<size_t>(width);
    int64_t zeros = 0;
    for (int64_t x = 0; x <= std::min<int64_t>(r, width - 1); ++x) zeros += row[x] == 0;
    for (int64_t x = 0; x < width; ++x) {
      out[x] = zeros > 0;
      if (x - r >= 0) zeros -= row[x - r] == 0;
      if (x + r + 1 < width) zeros += row[x + r + 1] == 0;
    }
  }
  const auto idx = [width](int64_t y, int64_t x) { return static_cast<size_t>(y * width + x); };
  for (int64_t x = 0; x < width; ++x) {
    int64_t flags = 0;
    for (int64_t y = 0; y <= std::min<int64_t>(r, height - 1); ++y) flags += near[idx(y, x)];
    for (int64_t y = 0; y < height; ++y) {
      if (flags > 0) mask[idx(y, x)] = 0;
      if (y - r >= 0) flags -= near[idx(y - r, x)];
      if (y + r + 1 < height) flags += near[idx(y + r + 1, x)];
    }
  }
  return 0;
}

int SxGetWetPercent(const uint8_t* image, int width, int height) {
  const int64_t n = pixel_count(width, height);
  if (image == nullptr || n < 0) return -1;
  SxWorkBlock<uint8_t> median(n), mask(n);
  if (!median || !mask) return -2;
  if (const int rc = SxMedianFilter_u8(image, width, height, 1, median.get()); rc != 0) return rc;
  SxWorkBlock<float> mean(n), variance(n);
  if (!mean || !variance) return -2;
  if (const int rc = SxLocalMeanStd_u8(median.get(), width, height, kWetRadius, mean.get(), variance.get()); rc != 0)
    return rc;
  for (int64_t i = 0; i < n; ++i)
    mask.get()[i] = mean.get()[i] < kWetMeanLimit && variance.get()[i] < kWetVarianceLimit ? 0 : 255;
  if (const int rc = SxErosion(mask.get(), width, height, kWetRadius); rc != 0) return rc;
  if (n == 0) return 0;
  const int64_t zeros = std::count(mask.get(), mask.get() + n, uint8_t{0});
  return static_cast<int>(static_cast<uint64_t>(zeros) * 100u / static_cast<uint64_t>(n));
}

int SxImageFilterEnhance(const uint8_t* src, int width, int height, int radius, float param, uint8_t* dst) {
  (void)param;  // taken by the interface, not used by the filter
  if (src == nullptr || dst == nullptr || width < 0 || height < 0 || width > INT16_MAX || height > INT16_MAX) return -1;
  const int64_t n = static_cast<int64_t>(width) * height;
  SxWorkBlock<float> values(n), spectrum(2 * n);
  if (!values || !spectrum) return -2;
  // The transform steps take the height first.
  if (radius < 0 || radius > UINT16_MAX ||
      FFTSubtractMean(src, static_cast<int16_t>(height), static_cast<int16_t>(width), static_cast<uint16_t>(radius),
                      values.get()) != 0)
    return -3;
  if (FFTForwardReal(values.get(), height, width, spectrum.get()) != 0) return -4;
  if (FFTInverseReal(spectrum.get(), height, width, values.get()) != 0) return -6;
  const float* v = values.get();
  float lo = v[0], hi = v[0];
  for (int64_t i = 1; i < n; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  if (!(static_cast<double>(hi - lo) > 0.00001)) {
    std::memset(dst, 0, static_cast<size_t>(n));
    return 0;
  }
  const float scale = 254.0f / (hi - lo);
  for (int64_t i = 0; i < n; ++i) {
    const float t = (v[i] - lo) * scale;
    dst[i] = t > 0.0f ? static_cast<uint8_t>(static_cast<int32_t>(std::min(t, 254.0f))) : 0;
  }
  return 0;
}

int SxImageMeanEnhance(uint8_t* image, int width, int height) {
  const int64_t n = pixel_count(width, height);
  if (image == nullptr || n < 0) return -1;
  SxWorkBlock<uint8_t> buf(n);
  if (!buf) return -2;
  if (SxMeanFilter_u8(image, width, height, kMeanEnhanceRadius, buf.get()) != 0) return -3;
  if (n == 0) return 0;
  uint8_t* d = buf.get();
  uint8_t lo = 255, hi = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Kept to 8 bits on purpose: a large excursion wraps.
    d[i] = static_cast<uint8_t>(image[i] - d[i] + 128);
    lo = std::min(lo, d[i]);
    hi = std::max(hi, d[i]);
  }
  if (static_cast<float>(hi - lo) <= 0.01f) {
    std::memset(image, 0, static_cast<size_t>(n));
    return 0;
  }
  const float scale = 254.0f / static_cast<float>(hi - lo);
  for (int64_t i = 0; i < n; ++i)
    image[i] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(d[i] - lo) * scale + 0.5f));
  return 0;
}

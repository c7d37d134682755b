// The interface's contrast stretches, which the flows retry wet or washed-out
// images with, and the entries that hand an image to one of the
// algorithm's filters.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <array>
#include <cstdint>

#include "FpSensorLib/lib_entries.h"
#include "SxAlg.h"

namespace {

// count x fraction in single precision, truncated toward zero; a product
// that is not a number or negative counts 0, one beyond 32 bits the most.
uint32_t clip_count(int n, float fraction) {
  const float v = static_cast<float>(n) * fraction;
  if (!(v >= 0.0f)) return 0;
  if (v >= 4294967040.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// The stretch of one window pixel between low and high (scale only used
// when high > low).
uint8_t stretch_pixel(uint8_t v, int low, int high, float scale) {
  if (v <= low) return 0;
  if (v >= high) return 255;
  return static_cast<uint8_t>(scale * static_cast<float>(v - low));
}

// Stretches the window rows r0..r1 - 1 and columns c0..c1 - 1 of src into dst.
void stretch_window(const uint8_t* src, uint8_t* dst, int width, int r0, int r1, int c0, int c1, int low, int high) {
  const float scale = high > low ? 255.0f / static_cast<float>(high - low) : 0.0f;
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const size_t i = static_cast<size_t>(r) * width + c;
      dst[i] = stretch_pixel(src[i], low, high, scale);
    }
}

// Paints the first and last rowMargin rows (full width) and the first and
// last colMargin columns (full height) of dst with g.
void paint_border(uint8_t* dst, int width, int height, int colMargin, int rowMargin, uint8_t g) {
  for (int k = 0; k < rowMargin; ++k)
    for (int c = 0; c < width; ++c) {
      dst[static_cast<size_t>(k) * width + c] = g;
      dst[static_cast<size_t>(height - 1 - k) * width + c] = g;
    }
  for (int k = 0; k < colMargin; ++k)
    for (int r = 0; r < height; ++r) {
      dst[static_cast<size_t>(r) * width + k] = g;
      dst[static_cast<size_t>(r) * width + (width - 1 - k)] = g;
    }
}

}  // namespace

int zarvo_ImageContrastStretch(const uint8_t* src, int width, int height, int colMargin, int rowMargin, uint8_t* dst,
                               float highFraction, float lowFraction) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return -1;
  // Margins of half a dimension leave no window, and wider ones would put
  // the border outside the image.
  if (colMargin < 0 || rowMargin < 0 || 2 * static_cast<int64_t>(colMargin) >= width ||
      2 * static_cast<int64_t>(rowMargin) >= height)
    return -1;
  const int r1 = height - rowMargin;
  const int c1 = width - colMargin;

  std::array<uint32_t, 256> hist{};
  for (int r = rowMargin; r < r1; ++r)
    for (int c = colMargin; c < c1; ++c) ++hist[src[static_cast<size_t>(r) * width + c]];

  // One margin off each dimension, as the clip counts always were.
  const int n = c1 * r1;
  const uint32_t lowCount = clip_count(n, lowFraction);
  const uint32_t highCount = clip_count(n, highFraction);

  // The running sums are 16-bit, as the clip levels always took them.
  int low = 0;
  uint16_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    if (sum >= lowCount) {
      low = i;
      break;
    }
    sum = static_cast<uint16_t>(sum + hist[i]);
  }
  int high = 0;
  sum = 0;
  for (int j = 255; j >= 0; --j) {
    if (sum >= highCount) {
      high = j;
      break;
    }
    sum = static_cast<uint16_t>(sum + hist[j]);
  }

  stretch_window(src, dst, width, rowMargin, r1, colMargin, c1, low, high);
  paint_border(dst, width, height, colMargin, rowMargin, static_cast<uint8_t>(high / 2));
  return 0;
}

int zarvo_ImageLinearStretch(const uint8_t* src, int width, int height, int margin, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return -1;
  // The measure starts from the pixel at row margin, column margin.
  if (margin < 0 || margin >= width || margin >= height) return -1;
  const size_t first = static_cast<size_t>(margin) * width + margin;
  int g;
  if (height - margin <= margin) {
    g = src[first] / 2;
  } else {
    uint8_t lo = src[first];
    uint8_t hi = src[first];
    for (int r = margin; r < height - margin; ++r)
      for (int c = margin; c < width - margin; ++c) {
        const uint8_t v = src[static_cast<size_t>(r) * width + c];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    stretch_window(src, dst, width, margin, height - margin, margin, width - margin, lo, hi);
    g = hi / 2;
  }
  paint_border(dst, width, height, margin, margin, static_cast<uint8_t>(g));
  return 0;
}

// ---- forwarding entries ----

int zarvo_ImageFilterEnhance(const uint8_t* src, int width, int height, float strength, uint8_t* dst) {
  return SxImageFilterEnhance(src, width, height, 3, strength, dst);
}

int zarvo_ImageLocalStretch(uint8_t* image) { return SxImageSpaFilter(image); }

int zarvo_ImageClaheEnhance(const uint16_t* src, int rows, int cols, uint8_t* dst) {
  return SxImageClaheEnhance(src, rows, cols, dst);
}

int zarvo_ImageMeanFilter(const uint8_t* src, int rows, int cols, int radius, uint8_t* dst) {
  return SxImageMeanFilter(src, rows, cols, radius, dst);
}

int zarvo_ImageMirrorFill(const uint8_t* src, int rows, int cols, int top, int left, uint8_t* dst) {
  return SxImageMirrorFill(src, rows, cols, top, left, dst);
}

// Global histogram equalisation of 8-bit images.
#include <array>

#include "SxImgProc/scratch.h"
#include "image_filters.h"

void SxHistEqualize_u8(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  // No pixels, no division: nothing is written.
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint8_t>(n)) return;
  std::array<int64_t, 256> hist{};
  std::array<uint8_t, 256> lut{};
  for (int64_t i = 0; i < n; ++i) ++hist[src[i]];
  // 64-bit products keep 255 * count exact for any image size.
  int64_t c = 0;
  for (int v = 0; v < 256; ++v) {
    c += hist[static_cast<size_t>(v)];
    lut[static_cast<size_t>(v)] = static_cast<uint8_t>((255 * c) / n);
  }
  for (int64_t i = 0; i < n; ++i) dst[i] = lut[src[i]];
}

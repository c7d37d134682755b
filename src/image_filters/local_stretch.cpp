// Local min-max stretch of 8-bit images over clipped square windows.
#include <algorithm>
#include <cstdint>

#include "image_filters.h"

int SxLocalQuati_u8(const uint8_t* src, int rows, int cols, int radius, uint8_t* dst) {
  if (rows < 1 || cols < 1 || src == nullptr || dst == nullptr || src == dst) return -1;
  const size_t w = static_cast<size_t>(cols);
  // Window bounds in 64 bits: a radius near the int limits cannot overflow.
  const auto first = [radius](int p) { return std::max<int64_t>(static_cast<int64_t>(p) - radius, 0); };
  const auto last = [radius](int p, int len) { return std::min<int64_t>(static_cast<int64_t>(p) + radius, len - 1); };
  for (int i = 0; i < rows; ++i) {
    const int64_t r0 = first(i), r1 = last(i, rows);
    for (int j = 0; j < cols; ++j) {
      const int64_t c0 = first(j), c1 = last(j, cols);
      int lo = 255, hi = 0;
      for (int64_t y = r0; y <= r1; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * w;
        for (int64_t x = c0; x <= c1; ++x) {
          lo = std::min<int>(lo, row[x]);
          hi = std::max<int>(hi, row[x]);
        }
      }
      const size_t at = static_cast<size_t>(i) * w + static_cast<size_t>(j);
      const int p = src[at];
      // A window of range 0 or 1 (or an empty one) has nothing to stretch:
      // the pixel passes through, so no dst pixel is left unwritten.
      if (hi - lo < 2) {
        dst[at] = static_cast<uint8_t>(p);
        continue;
      }
      dst[at] =
          static_cast<uint8_t>(static_cast<int>(static_cast<float>(p - lo) * 254.0f / static_cast<float>(hi - lo)));
    }
  }
  return 0;
}

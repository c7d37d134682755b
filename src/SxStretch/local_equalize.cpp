// The windowed histogram equalisation of curved-surface images and its
// 27-row reflect padding.
#define SX_LOG_FILE "../src/SxStretch"
#include <cstring>

#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "SxStretch.h"

namespace {

// Rows above and below the pixel in the equalisation window.
constexpr int kPadRows = 27;
constexpr int kWindowRows = 2 * kPadRows + 1;

}  // namespace

void SxPadBorder27_u8(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  if (!SxBlockFits<uint8_t>((static_cast<int64_t>(rows) + 2 * kPadRows) * cols)) return;
  const size_t C = static_cast<size_t>(cols);
  const auto row = [dst, C](int64_t i) { return dst + static_cast<size_t>(i) * C; };
  std::memcpy(row(kPadRows), src, static_cast<size_t>(rows) * C);
  // Top and bottom interleaved, each copy reading the padded buffer: with
  // fewer than 27 rows the top copies fold through bottom rows filled before.
  for (int k = 0; k < kPadRows; ++k) {
    std::memcpy(row(kPadRows - 1 - k), row(kPadRows + k), C);
    std::memcpy(row(static_cast<int64_t>(rows) + kPadRows + k), row(static_cast<int64_t>(rows) + kPadRows - 1 - k), C);
  }
}

int curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* mask, int rows, int cols, uint8_t* dst) {
  (void)mask;  // the result does not depend on it
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t padBytes = (static_cast<int64_t>(rows) + 2 * kPadRows) * cols;
  if (!SxBlockFits<uint8_t>(padBytes)) return -1;
  SxWorkBlock<uint8_t> padded(padBytes, SxWipe::on_release);
  if (!padded) {
    SX_LOGE("'%s' malloc memory fail, ret = %d", __func__, -2);
    return -2;
  }
  SxPadBorder27_u8(src, rows, cols, padded.get());

  const size_t C = static_cast<size_t>(cols);
  for (int y = 0; y < rows; ++y) {
    // Padded row y is image row y - 27: the window's first row.
    const uint8_t* top = padded.get() + static_cast<size_t>(y) * C;
    for (int x = 0; x < cols; ++x) {
      // Read before dst(y, x) is written; the window comes from the copy.
      const uint8_t v = src[static_cast<size_t>(y) * C + static_cast<size_t>(x)];
      int below = 0, count = 0;
      for (int xx = x - 1; xx <= x + 1; ++xx) {
        if (xx < 0 || xx >= cols) continue;
        const uint8_t* p = top + xx;
        for (int j = 0; j < kWindowRows; ++j) below += p[static_cast<size_t>(j) * C] <= v ? 1 : 0;
        count += kWindowRows;
      }
      dst[static_cast<size_t>(y) * C + static_cast<size_t>(x)] = static_cast<uint8_t>((255 * below) / count);
    }
  }
  return 0;
}

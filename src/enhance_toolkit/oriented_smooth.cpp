// Oriented envelope smoothing: directional maxima along and across the ridge
// orientation over the line-step tables, and the stretch of every pixel
// between its upper and lower envelopes.
#include <cstring>
#include <initializer_list>

#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"
#include "image_filters.h"

namespace {

int directional_max(const uint16_t* src, const uint16_t* orient, int rows, int cols, int steps, uint16_t* dst,
                    bool across) {
  if (src == nullptr || orient == nullptr || dst == nullptr || steps > SX_LINE_STEP2_COUNT) return -1;
  if (rows < 1 || cols < 1) return 0;
  const size_t C = static_cast<size_t>(cols), n = static_cast<size_t>(rows) * C;
  // The tables have 180 rows: any other orientation is refused before a
  // pixel is written.
  for (size_t i = 0; i < n; ++i)
    if (orient[i] >= SX_LINE_STEP2_ANGLES) return -1;
  if (steps < 1) {
    std::memcpy(dst, src, n * sizeof(uint16_t));
    return 0;
  }
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const size_t at = static_cast<size_t>(y) * C + static_cast<size_t>(x);
      int o = orient[at];
      if (across) o = o < 90 ? o + 90 : o - 90;
      const int8_t* sx = gLineStepX2[o];
      const int8_t* sy = gLineStepY2[o];
      uint16_t m = src[at];
      for (int k = 0; k < steps; ++k) {
        for (const int sign : {1, -1}) {
          const int yy = y + sign * sy[k], xx = x + sign * sx[k];
          if (yy < 0 || yy >= rows || xx < 0 || xx >= cols) continue;
          const uint16_t v = src[static_cast<size_t>(yy) * C + static_cast<size_t>(xx)];
          if (v > m) m = v;
        }
      }
      dst[at] = m;
    }
  return 0;
}

// The envelope of the image in t: the maximum along the orientation, then
// across it, into out; t is overwritten by the intermediate.
void envelope(uint16_t* t, const uint16_t* orient, int rows, int cols, int along, int across, uint16_t* out) {
  directional_max(t, orient, rows, cols, along, out, false);
  std::memcpy(t, out, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(uint16_t));
  directional_max(t, orient, rows, cols, across, out, true);
}

constexpr int kOrientTaps = 19;
constexpr int kEnvelopeTaps = 5;

}  // namespace

int SxDirectionalMaxAlong_u16(const uint16_t* src, const uint16_t* orient, int rows, int cols, int steps,
                              uint16_t* dst) {
  return directional_max(src, orient, rows, cols, steps, dst, false);
}

int SxDirectionalMaxAcross_u16(const uint16_t* src, const uint16_t* orient, int rows, int cols, int steps,
                               uint16_t* dst) {
  return directional_max(src, orient, rows, cols, steps, dst, true);
}

int SxOrientedSmooth_u16(const uint16_t* src, int rows, int cols, int along, int across, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  if (along > SX_LINE_STEP2_COUNT || across > SX_LINE_STEP2_COUNT) return -1;
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint16_t>(count)) return -1;
  SxWorkBlock<uint16_t> T(count);
  SxWorkBlock<uint16_t> O(count);
  SxWorkBlock<uint16_t> U(count);
  SxWorkBlock<uint16_t> L(count);
  if (!T || !O || !U || !L) return -2;
  const size_t n = static_cast<size_t>(count);
  if (SxOrientationField_u16(src, rows, cols, kOrientTaps, 1, O.get()) != 0) return -3;

  // Upper envelope on the image, lower on its complement (the maxima there
  // are the minima here).
  std::memcpy(T.get(), src, n * sizeof(uint16_t));
  envelope(T.get(), O.get(), rows, cols, along, across, U.get());
  for (size_t i = 0; i < n; ++i) T.get()[i] = static_cast<uint16_t>(~src[i]);
  envelope(T.get(), O.get(), rows, cols, along, across, L.get());
  for (size_t i = 0; i < n; ++i) L.get()[i] = static_cast<uint16_t>(~L.get()[i]);
  if (SxGaussFilter_u16(U.get(), rows, cols, kEnvelopeTaps, 1.0f, nullptr, U.get()) != 0 ||
      SxGaussFilter_u16(L.get(), rows, cols, kEnvelopeTaps, 1.0f, nullptr, L.get()) != 0)
    return -4;

  for (size_t i = 0; i < n; ++i) {
    const int lo = L.get()[i], hi = U.get()[i];
    if (lo >= hi) {
      dst[i] = 0;
      continue;
    }
    const int d = hi - lo;
    int t = static_cast<int>(src[i]) - lo;
    t = t < 0 ? 0 : t > d ? d : t;
    dst[i] = static_cast<uint16_t>((t * 255 + (d >> 1)) / d);
  }
  return 0;
}

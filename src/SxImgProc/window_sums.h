// The reflect-101 padded-input frame and the sliding window sums shared by
// the square-window filters of 8-bit images (mean, median, local mean and
// variance). Internal to the library's image modules; the including source
// defines SX_LOG_FILE first (the frame's refusals are recorded).
#pragma once
#include <cstddef>
#include <cstdint>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "image_filters.h"

#ifndef SX_LOG_FILE
#error "define SX_LOG_FILE before including SxImgProc/window_sums.h"
#endif

// Reflect-101 padding by r on every side into a (width + 2r) x (height + 2r)
// buffer (the window filters' input and the mirror padder). 0 or -1.
inline int sx_pad_reflect101(const uint8_t* src, int width, int height, int r, uint8_t* dst) {
  return SxBorderFill(src, height, width, r, r, dst, BORDER_MODE_REFLECT101, BORDER_MODE_REFLECT101);
}

// The common frame of the window filters: checks the buffers and sizes (bad
// is the filter's refusal code, func its name), copies src into a
// reflect-101 padded buffer of (width + 2r) x (height + 2r) bytes (sizes
// worked in full) and runs body(padded, padded width) on it. src is copied
// before any output is written, so dst may be src. Returns 0 for an empty
// image (nothing to do), bad, -2 when the padded buffer cannot be had, or
// the body's result.
template <class Body>
int sx_with_padded_input(const char* func, const uint8_t* src, const void* dst, int width, int height, int r, int bad,
                         Body body) {
  if (src == nullptr || dst == nullptr) return bad;
  if (width < 0 || height < 0) {
    SX_LOGE_FN(func, "%s...width < 0 || height < 0, width = %d, height = %d", func, width, height);
    return bad;
  }
  if (width == 0 || height == 0) return 0;
  const size_t pw = static_cast<size_t>(width) + 2 * static_cast<size_t>(r);
  const int64_t bytes = (static_cast<int64_t>(width) + 2 * r) * (static_cast<int64_t>(height) + 2 * r);
  if (!SxBlockFits<uint8_t>(bytes)) {
    SX_LOGE_FN(func, "%s...padded image beyond 32 bits, width = %d, height = %d, radius = %d", func, width, height, r);
    return bad;
  }
  SxWorkBlock<uint8_t> padded(bytes);
  if (!padded) return -2;
  if (sx_pad_reflect101(src, width, height, r, padded.get()) != 0) return bad;
  return body(static_cast<const uint8_t*>(padded.get()), pw);
}

// Slides the (2r+1) x (2r+1) window over a padded image of width + 2r
// columns (pw) and height + 2r rows, calling emit(y, x, sum, sumSq) for every
// output pixel in row order. Unsigned 32-bit column sums of the window band
// (and of the squares when kSquares) move down one padded row per output
// row; along a row the single-precision window sums start from the 2r + 1
// column sums added left to right and then slide as (s - leaving) +
// entering. sumSq is 0 without kSquares. One working block; -2 when it
// cannot be had (nothing emitted), else 0.
template <bool kSquares, class Emit>
int sx_window_sums(const uint8_t* padded, size_t pw, int width, int height, int r, Emit emit) {
  const int n = 2 * r + 1;
  SxWorkBlock<uint32_t> block(static_cast<int64_t>(pw) * (kSquares ? 2 : 1));
  if (!block) return -2;
  uint32_t* col = block.get();
  uint32_t* sq = kSquares ? col + pw : nullptr;
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = padded + static_cast<size_t>(i) * pw;
    for (size_t x = 0; x < pw; ++x) {
      col[x] += p[x];
      if constexpr (kSquares) sq[x] += static_cast<uint32_t>(p[x]) * p[x];
    }
  }
  for (int y = 0; y < height; ++y) {
    float S = static_cast<float>(col[0]);
    float Q = kSquares ? static_cast<float>(sq[0]) : 0.0f;
    for (int i = 1; i < n; ++i) {
      S += static_cast<float>(col[static_cast<size_t>(i)]);
      if constexpr (kSquares) Q += static_cast<float>(sq[static_cast<size_t>(i)]);
    }
    emit(y, 0, S, Q);
    for (int x = 1; x < width; ++x) {
      const size_t out = static_cast<size_t>(x - 1), in = static_cast<size_t>(x + 2 * r);
      S = (S - static_cast<float>(col[out])) + static_cast<float>(col[in]);
      if constexpr (kSquares) Q = (Q - static_cast<float>(sq[out])) + static_cast<float>(sq[in]);
      emit(y, x, S, Q);
    }
    if (y + 1 == height) break;
    const uint8_t* leaving = padded + static_cast<size_t>(y) * pw;
    const uint8_t* entering = leaving + static_cast<size_t>(n) * pw;
    for (size_t x = 0; x < pw; ++x) {
      const uint32_t e = entering[x], l = leaving[x];
      col[x] += e - l;
      if constexpr (kSquares) sq[x] += e * e - l * l;
    }
  }
  return 0;
}

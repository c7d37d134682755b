// Pieces shared by the enhancement sources: the half-resolution map of the
// orientation estimators, its spread back to full size, the 1-2-1 Sobel
// responses on it, the trimmed histogram mean, and dense copies between
// images and raw buffers. Internal to the enhancement modules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/image_access.h"

// The half-resolution map H (rows / 2) x (cols / 2) of a rows x cols image
// P: border elements plain samples (first and last column, then first and
// last row, so the row samples hold the corners), interior elements the
// 3 x 3 binomial mean around P[2i][2j] taken as (unsigned weighted sum) >> 4.
template <typename P, typename H>
void sx_half_res_map(const P* src, int rows, int cols, H* half) {
  const int r2 = rows / 2, c2 = cols / 2;
  if (r2 < 1 || c2 < 1) return;
  const size_t C = static_cast<size_t>(cols), C2 = static_cast<size_t>(c2);
  const auto p = [&](int y, int x) -> uint32_t { return src[static_cast<size_t>(y) * C + static_cast<size_t>(x)]; };
  const auto h = [&](int i, int j) -> H& { return half[static_cast<size_t>(i) * C2 + static_cast<size_t>(j)]; };
  for (int i = 0; i < r2; ++i) {
    h(i, 0) = static_cast<H>(p(2 * i, 0));
    h(i, c2 - 1) = static_cast<H>(p(2 * i, cols - 1));
  }
  for (int j = 0; j < c2; ++j) {
    h(0, j) = static_cast<H>(p(0, 2 * j));
    h(r2 - 1, j) = static_cast<H>(p(rows - 1, 2 * j));
  }
  for (int i = 1; i + 1 < r2; ++i)
    for (int j = 1; j + 1 < c2; ++j) {
      const int y = 2 * i, x = 2 * j;
      const uint32_t s = p(y - 1, x - 1) + 2 * p(y - 1, x) + p(y - 1, x + 1) + 2 * p(y, x - 1) + 4 * p(y, x) +
                         2 * p(y, x + 1) + p(y + 1, x - 1) + 2 * p(y + 1, x) + p(y + 1, x + 1);
      h(i, j) = static_cast<H>(s >> 4);
    }
}

// Spreads a (rows / 2) x (cols / 2) map to rows x cols: out[y][x] =
// half[y / 2][x / 2], the odd last row and column taking the last element.
template <typename H, typename O>
void sx_spread_half_res(const H* half, int rows, int cols, O* out) {
  const int r2 = rows / 2, c2 = cols / 2;
  if (r2 < 1 || c2 < 1) return;
  for (int y = 0; y < rows; ++y) {
    const H* hrow = half + static_cast<size_t>(y / 2 < r2 ? y / 2 : r2 - 1) * static_cast<size_t>(c2);
    O* orow = out + static_cast<size_t>(y) * static_cast<size_t>(cols);
    for (int x = 0; x < cols; ++x) orow[x] = static_cast<O>(hrow[x / 2 < c2 ? x / 2 : c2 - 1]);
  }
}

// The Sobel responses at interior element (i, j) of a map of c columns: gx
// right column minus left column, gy lower row minus upper row, weights 1-2-1.
template <typename H>
inline void sx_sobel(const H* m, size_t c, int i, int j, int32_t* gx, int32_t* gy) {
  const auto v = [&](int y, int x) -> int32_t { return static_cast<int32_t>(m[static_cast<size_t>(y) * c + static_cast<size_t>(x)]); };
  *gx = (v(i - 1, j + 1) + 2 * v(i, j + 1) + v(i + 1, j + 1)) - (v(i - 1, j - 1) + 2 * v(i, j - 1) + v(i + 1, j - 1));
  *gy = (v(i + 1, j - 1) + 2 * v(i + 1, j) + v(i + 1, j + 1)) - (v(i - 1, j - 1) + 2 * v(i - 1, j) + v(i - 1, j + 1));
}

// Half of an angle of -pi..pi (negative angles folded by the float 2 pi)
// in whole degrees, rounded: 0..180, with the float degrees per radian the
// orientation estimators always used.
inline int sx_half_angle_deg(double t) {
  if (t < 0.0) t += 6.2831854820251465;
  return static_cast<int>(t * static_cast<double>(57.29578f) * 0.5 + 0.5);
}

// The mean grey level of a 256-bin histogram of n pixels without its tails:
// with q = (n + 10) / tailDivisor, c_lo the first bin where the count from
// below reaches q and c_hi the first where the count from above does, the
// rounded mean ((S * 256 / count + 128) >> 8) of the bins c_lo + 1 ..
// c_hi - 1; c_hi - 1 itself when that range is empty or reversed. Below 10
// pixels every bin counts (255 for an empty histogram).
int sx_trimmed_mean_threshold(const uint32_t* hist, int64_t n, int tailDivisor);

// The width x height pixels of an 8-bit image, row by row through its
// rowStep, into a dense buffer converted to T.
template <typename T>
void sx_image_to_dense(const ST_Image* img, T* dense) {
  const size_t W = static_cast<size_t>(img->width);
  for (int y = 0; y < img->height; ++y) {
    const uint8_t* row = sx_row<const uint8_t>(img, y);
    T* d = dense + static_cast<size_t>(y) * W;
    for (size_t x = 0; x < W; ++x) d[x] = static_cast<T>(row[x]);
  }
}

// The low bytes of a dense width x height buffer into the first width x
// height pixels of an 8-bit image, row by row through its rowStep.
template <typename T>
void sx_dense_to_image(const T* dense, int width, int height, ST_Image* img) {
  const size_t W = static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = sx_row<uint8_t>(img, y);
    const T* s = dense + static_cast<size_t>(y) * W;
    for (size_t x = 0; x < W; ++x) row[x] = static_cast<uint8_t>(s[x] & 0xFF);
  }
}

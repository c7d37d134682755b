// Brute-force references for the image primitives: each computes its result
// straight from the definition, pixel by pixel, with no shared code with the
// library. Plus comparisons that name the first differing pixel.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "support/prim/images.h"

namespace primkit::ref {

// Border rules by the literal definition: the mirror rules fold step by step
// until the index is inside. Mode codes as SxBorderMode; -1 for constant.
inline int border_index(int p, int len, int mode) {
  if (p >= 0 && p < len) return p;
  switch (mode) {
    case 0:
      return -1;
    case 1:
      return p < 0 ? 0 : len - 1;
    case 2:
      if (len == 1) return 0;
      while (p < 0 || p >= len) p = p < 0 ? -p - 1 : 2 * len - 1 - p;
      return p;
    case 3:
      if (p < 0) p = len - 1 + (p - len + 1) % len;
      if (p >= len) p = p % len;
      return p;
    case 4:
      if (len == 1) return 0;
      while (p < 0 || p >= len) p = p < 0 ? -p : 2 * len - 2 - p;
      return p;
    default:
      return p;
  }
}

// The padded image: pixel (i, j) = src(border(i - padRows), border(j - padCols)),
// value where either index maps to -1. rowMode / colMode -1 (keep) leave
// those bands at keep_value.
template <typename D, typename S>
image<D> pad(const image<S>& src, int padRows, int padCols, int rowMode, int colMode, D value = D{},
             D keep_value = D{}) {
  image<D> d(src.rows + 2 * padRows, src.cols + 2 * padCols);
  for (int i = 0; i < d.rows; ++i)
    for (int j = 0; j < d.cols; ++j) {
      const int y = i - padRows, x = j - padCols;
      const bool row_band = y < 0 || y >= src.rows, col_band = x < 0 || x >= src.cols;
      // A kept band stays as it was, corners included.
      if ((row_band && rowMode == -1) || (col_band && colMode == -1)) {
        d.at(i, j) = keep_value;
        continue;
      }
      const int sy = border_index(y, src.rows, rowMode), sx = border_index(x, src.cols, colMode);
      d.at(i, j) = (sy < 0 || sx < 0) ? value : static_cast<D>(src.at(sy, sx));
    }
  return d;
}

// Summed-area table with the given row 0 (cols + 1 entries; column 0 of the
// later rows is 0): T(y, x) = row0[x] + sum of src over rows < y, columns < x,
// modulo 2^32.
inline image<int32_t> integral(const image<int32_t>& src, const std::vector<int32_t>& row0) {
  image<int32_t> t(src.rows + 1, src.cols + 1);
  for (int x = 0; x <= src.cols; ++x) t.at(0, x) = row0[static_cast<size_t>(x)];
  for (int y = 1; y <= src.rows; ++y)
    for (int x = 1; x <= src.cols; ++x) {
      int64_t s = 0;
      for (int i = 0; i < y; ++i)
        for (int j = 0; j < x; ++j) s += src.at(i, j);
      t.at(y, x) = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s) + static_cast<uint32_t>(t.at(0, x))));
    }
  return t;
}

// Applies fn to every (2*ry + 1) x (2*rx + 1) window, the values gathered
// row by row through the border rule (constant where it maps to -1):
// fn(std::vector<S>& window) -> R. Box means, sums, minima, maxima and
// medians all come from this.
template <typename R, typename S, class Fn>
image<R> window(const image<S>& src, int ry, int rx, int mode, S constant, Fn fn) {
  image<R> d(src.rows, src.cols);
  std::vector<S> w;
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      w.clear();
      for (int i = -ry; i <= ry; ++i)
        for (int j = -rx; j <= rx; ++j) {
          const int sy = border_index(y + i, src.rows, mode), sx = border_index(x + j, src.cols, mode);
          w.push_back((sy < 0 || sx < 0) ? constant : src.at(sy, sx));
        }
      d.at(y, x) = fn(w);
    }
  return d;
}

// Correlation with a kr x kc kernel (row-major, anchor at its centre) in
// double precision: out(y, x) = sum k(i, j) * src(y + i - kr/2, x + j - kc/2).
// A convolution passes the kernel flipped.
template <typename S>
image<double> correlate(const image<S>& src, const std::vector<double>& kernel, int kr, int kc, int mode,
                        double constant = 0) {
  image<double> d(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      double s = 0;
      for (int i = 0; i < kr; ++i)
        for (int j = 0; j < kc; ++j) {
          const int sy = border_index(y + i - kr / 2, src.rows, mode), sx = border_index(x + j - kc / 2, src.cols, mode);
          const double v = (sy < 0 || sx < 0) ? constant : static_cast<double>(src.at(sy, sx));
          s += kernel[static_cast<size_t>(i * kc + j)] * v;
        }
      d.at(y, x) = s;
    }
  return d;
}

}  // namespace primkit::ref

namespace primkit {

// Bit-exact comparison (integer paths); names the first differing pixel.
template <typename T>
::testing::AssertionResult images_equal(const image<T>& got, const image<T>& want) {
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "size " << got.rows << "x" << got.cols << ", expected " << want.rows << "x"
                                         << want.cols;
  for (int y = 0; y < got.rows; ++y)
    for (int x = 0; x < got.cols; ++x)
      if (!(got.at(y, x) == want.at(y, x)))
        return ::testing::AssertionFailure() << "pixel (" << y << ", " << x << ") is " << +got.at(y, x) << ", expected "
                                             << +want.at(y, x);
  return ::testing::AssertionSuccess();
}

// Comparison within an absolute tolerance (float paths).
template <typename T, typename U>
::testing::AssertionResult images_near(const image<T>& got, const image<U>& want, double tol) {
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "size " << got.rows << "x" << got.cols << ", expected " << want.rows << "x"
                                         << want.cols;
  for (int y = 0; y < got.rows; ++y)
    for (int x = 0; x < got.cols; ++x) {
      const double a = static_cast<double>(got.at(y, x)), b = static_cast<double>(want.at(y, x));
      if (!(std::fabs(a - b) <= tol))
        return ::testing::AssertionFailure() << "pixel (" << y << ", " << x << ") is " << a << ", expected " << b
                                             << " (tolerance " << tol << ")";
    }
  return ::testing::AssertionSuccess();
}

}  // namespace primkit

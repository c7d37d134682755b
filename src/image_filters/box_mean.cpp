// Box sums and box means by running sums, and the mean image.
#include <cstring>
#include <type_traits>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "image_filters.h"

namespace {

// Running sums of a pixel type: wrapping unsigned 32 bits for the integer
// types (a sum that overflows wraps instead of being undefined), single
// precision for floats.
template <typename T>
using box_acc = std::conditional_t<std::is_floating_point_v<T>, float, uint32_t>;

// The (2r + 1)^2 window sums of a rows x cols image (both at least 1) under
// the border mode (constant: outside pixels count 0), each stored into dst
// through store(sum). Horizontal pass first, into an accumulator image: the
// padded row R takes its pixels through the column table, S(y, 0) = R[0] +
// ... + R[2r] and S(y, x) = S(y, x - 1) + (R[x + 2r] - R[x - 1]). Vertical
// pass: C[x] starts as the first 2r window rows; for each output row, with b
// the row entering and t the row leaving, the sum is b + C[x] and C[x] moves
// to s - t (integers) or C[x] + (b - t) (floats). -1 for buffers beyond 32
// bits, -2 without memory (dst untouched), else 0.
template <typename T, class Store>
int box_sums(const T* src, int rows, int cols, int r, int mode, T* dst, Store store) {
  using A = box_acc<T>;
  const int64_t padW = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(r);
  const int64_t padH = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(r);
  if (!SxBlockFits<A>(static_cast<int64_t>(rows) * cols) || !SxBlockFits<A>(padW) || !SxBlockFits<int>(padH)) return -1;
  SxWorkBlock<int> colTab(padW);
  SxWorkBlock<int> rowTab(padH);
  SxWorkBlock<A> R(padW);
  SxWorkBlock<A> S(static_cast<int64_t>(rows) * cols);
  SxWorkBlock<A> C(cols);
  if (!colTab || !rowTab || !R || !S || !C) return -2;
  for (int k = 0; k < static_cast<int>(padW); ++k) colTab.get()[k] = SxBorderIndex(k - r, cols, mode);
  for (int k = 0; k < static_cast<int>(padH); ++k) rowTab.get()[k] = SxBorderIndex(k - r, rows, mode);

  const size_t w = static_cast<size_t>(cols);
  const int n = 2 * r + 1;
  for (int y = 0; y < rows; ++y) {
    const T* s = src + static_cast<size_t>(y) * w;
    A* row = R.get();
    for (int k = 0; k < static_cast<int>(padW); ++k) {
      const int at = colTab.get()[k];
      row[k] = at < 0 ? A{} : static_cast<A>(s[at]);
    }
    A* out = S.get() + static_cast<size_t>(y) * w;
    A sum = row[0];
    for (int k = 1; k < n; ++k) sum += row[k];
    out[0] = sum;
    for (int x = 1; x < cols; ++x) out[x] = out[x - 1] + (row[x + 2 * r] - row[x - 1]);
  }

  // Accumulator row of window row k; nullptr for a constant-border row (all 0).
  const auto srow = [&](int k) -> const A* {
    const int at = rowTab.get()[k];
    return at < 0 ? nullptr : S.get() + static_cast<size_t>(at) * w;
  };
  A* col = C.get();
  for (int k = 0; k < 2 * r; ++k) {
    const A* s = srow(k);
    if (s == nullptr) continue;
    for (size_t x = 0; x < w; ++x) col[x] += s[x];
  }
  for (int y = 0; y < rows; ++y) {
    const A* bottom = srow(y + 2 * r);
    const A* top = srow(y);
    T* d = dst + static_cast<size_t>(y) * w;
    for (size_t x = 0; x < w; ++x) {
      const A b = bottom == nullptr ? A{} : bottom[x];
      const A t = top == nullptr ? A{} : top[x];
      const A sum = b + col[x];
      d[x] = store(sum);
      if constexpr (std::is_floating_point_v<A>) {
        col[x] = col[x] + (b - t);
      } else {
        col[x] = sum - t;
      }
    }
  }
  return 0;
}

// The shared checks and the copy of win 1 of the box mean family, then the
// reflect-101 window sums stored by store.
template <typename T, class Store>
int box_mean(const T* src, int rows, int cols, int win, T* dst, Store store) {
  if (win >= rows || win >= cols || win < 1 || rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return -1;
  if (!SxBlockFits<T>(static_cast<int64_t>(rows) * cols)) return -1;
  if (win == 1) {
    std::memmove(dst, src, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(T));
    return 0;
  }
  return box_sums(src, rows, cols, win >> 1, BORDER_MODE_REFLECT101, dst, store);
}

// The window area n^2 of a win that passed box_mean's checks (n <= win + 1
// and win < rows, cols, so the area stays below the image's pixel count).
int64_t window_area(int win) {
  const int64_t n = win | 1;
  return n * n;
}

// The rounded mean (s + (A - 1)/2) / A of the small integer members, s read
// as a signed sum; the caller keeps the low bits.
int64_t rounded_mean(uint32_t s, int64_t area) {
  return (static_cast<int64_t>(static_cast<int32_t>(s)) + (area - 1) / 2) / area;
}

}  // namespace

int SxBoxSum_s32(const int32_t* src, int rows, int cols, int win, int32_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || win < 0) return -1;
  if (rows == 0 || cols == 0) return 0;
  return box_sums(src, rows, cols, win >> 1, BORDER_MODE_CONSTANT, dst,
                  [](uint32_t s) { return static_cast<int32_t>(s); });
}

int SxBoxMean2_s32(const int32_t* src, int rows, int cols, int win, int32_t* dst, int normalise) {
  const int64_t area = window_area(win);
  return box_mean(src, rows, cols, win, dst, [=](uint32_t s) {
    const int32_t v = static_cast<int32_t>(s);
    return normalise != 0 ? static_cast<int32_t>(v / area) : v;
  });
}

int SxBoxMean_f32(const float* src, int rows, int cols, int win, float* dst, int normalise) {
  const float area = static_cast<float>(window_area(win));
  return box_mean(src, rows, cols, win, dst, [=](float s) { return normalise != 0 ? s / area : s; });
}

int SxBoxMean_u16(const uint16_t* src, int rows, int cols, int win, uint16_t* dst, int normalise) {
  const int64_t area = window_area(win);
  return box_mean(src, rows, cols, win, dst, [=](uint32_t s) {
    return static_cast<uint16_t>(normalise != 0 ? static_cast<uint64_t>(rounded_mean(s, area)) : s);
  });
}

int SxBoxMean_u8(const uint8_t* src, int rows, int cols, int win, uint8_t* dst, int normalise) {
  const int64_t area = window_area(win);
  return box_mean(src, rows, cols, win, dst, [=](uint32_t s) {
    return static_cast<uint8_t>(normalise != 0 ? static_cast<uint64_t>(rounded_mean(s, area)) : s);
  });
}

int SxMeanImage(const uint8_t* src, int rows, int cols, int radius, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  if (rows < 1) return 0;
  // The same operation as the mean filter, whose sizes come columns first.
  return SxMeanFilter_u8(src, cols, rows, static_cast<uint16_t>(radius), dst);
}

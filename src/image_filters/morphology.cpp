// Grey dilation and erosion by separable running extremes, their row and
// column passes, and the structuring-element builder.
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "image_filters.h"

namespace {

// The comparisons of a running maximum; take_min mirrors them.
struct take_max {
  static bool beats(uint8_t a, uint8_t b) { return a > b; }
  static bool ties_or_beats(uint8_t a, uint8_t b) { return a >= b; }
};
struct take_min {
  static bool beats(uint8_t a, uint8_t b) { return a < b; }
  static bool ties_or_beats(uint8_t a, uint8_t b) { return a <= b; }
};

// The extreme of v[0], v[step], ..., v[(win - 1) * step] and its position;
// a tie moves the position to the later element, which delays the next
// rescan.
template <class Op>
uint8_t rescan(const uint8_t* v, size_t step, int win, int32_t* age) {
  uint8_t m = v[0];
  *age = 0;
  for (int k = 1; k < win; ++k) {
    const uint8_t x = v[static_cast<size_t>(k) * step];
    if (Op::ties_or_beats(x, m)) {
      m = x;
      *age = k;
    }
  }
  return m;
}

template <class Op>
void row_extreme(const uint8_t* src, int len, int win, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || len < 1) return;
  if (win < 2) {
    std::memmove(dst, src, static_cast<size_t>(len));
    return;
  }
  uint8_t m = 0;
  int32_t age = 0;
  for (int i = 0; i < len; ++i) {
    if (i == 0 || age == 0) {
      m = rescan<Op>(src + i, 1, win, &age);
    } else {
      const uint8_t x = src[i + win - 1];
      if (Op::beats(x, m)) {
        m = x;
        age = win - 1;
      } else {
        --age;
      }
    }
    dst[i] = m;
  }
}

template <class Op>
void col_extreme(const uint8_t* top, int cols, int win, uint8_t* dst, uint8_t* runExtreme, int32_t* age) {
  if (top == nullptr || dst == nullptr || runExtreme == nullptr || age == nullptr || cols < 1 || win < 1) return;
  const size_t w = static_cast<size_t>(cols);
  const uint8_t* last = top + static_cast<size_t>(win - 1) * w;
  for (size_t c = 0; c < w; ++c) {
    uint8_t m = runExtreme[c];
    int32_t a = age[c];
    // An age of 0 (or a state that cannot be valid) means the extreme has
    // left the window.
    if (a <= 0) {
      m = rescan<Op>(top + c, w, win, &a);
    } else {
      --a;
      if (Op::beats(last[c], m)) {
        m = last[c];
        a = win - 1;
      }
    }
    dst[c] = m;
    runExtreme[c] = m;
    age[c] = a;
  }
}

// Row pass into an intermediate image of rows + 2 (kh/2) rows (image row r
// at r + kh/2), its bands mirrored by whole rows, then the column pass into
// dst one output row at a time.
template <class Op>
int morph(const uint8_t* src, int rows, int cols, int kw, int kh, uint8_t* dst) {
  if (kh < 1 || kw < 1 || cols < 1 || rows < 1 || src == nullptr || dst == nullptr) return -1;
  const int hw = kw / 2, hh = kh / 2;
  const int64_t padW = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(hw);
  const int64_t interRows = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(hh);
  if (!SxBlockFits<uint8_t>(padW) || !SxBlockFits<uint8_t>(interRows * cols) || !SxBlockFits<int32_t>(cols)) return -1;
  SxWorkBlock<uint8_t> padded(padW);
  SxWorkBlock<uint8_t> inter(interRows * cols);
  SxWorkBlock<uint8_t> run(cols);
  SxWorkBlock<int32_t> age(cols);
  if (!padded || !inter || !run || !age) return -2;

  const size_t w = static_cast<size_t>(cols);
  const auto irow = [&](int64_t k) { return inter.get() + static_cast<size_t>(k) * w; };
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = src + static_cast<size_t>(r) * w;
    if (kw < 2) {
      std::memcpy(irow(r + hh), s, w);
      continue;
    }
    // One image row with its reflect-101 side bands; cannot be refused here.
    SxBorderFill(s, 1, cols, 0, hw, padded.get(), SX_BORDER_KEEP, BORDER_MODE_REFLECT101);
    row_extreme<Op>(padded.get(), cols, kw, irow(r + hh));
  }
  // Band rows through the same border rule, so images no taller than the
  // window fold too.
  for (int j = 0; j < hh; ++j) {
    std::memcpy(irow(j), irow(hh + SxBorderIndex(j - hh, rows, BORDER_MODE_REFLECT101)), w);
    std::memcpy(irow(static_cast<int64_t>(rows) + hh + j),
                irow(hh + SxBorderIndex(rows + j, rows, BORDER_MODE_REFLECT101)), w);
  }
  for (int r = 0; r < rows; ++r)
    col_extreme<Op>(irow(r), cols, kh, dst + static_cast<size_t>(r) * w, run.get(), age.get());
  return 0;
}

}  // namespace

int SxDilate_u8(const uint8_t* src, int rows, int cols, int /*reserved*/, int kw, int kh, uint8_t* dst) {
  return morph<take_max>(src, rows, cols, kw, kh, dst);
}

int SxErode_u8(const uint8_t* src, int rows, int cols, int /*reserved*/, int kw, int kh, uint8_t* dst) {
  return morph<take_min>(src, rows, cols, kw, kh, dst);
}

void SxRowMax_u8(const uint8_t* src, int len, int win, uint8_t* dst) { row_extreme<take_max>(src, len, win, dst); }

void SxRowMin_u8(const uint8_t* src, int len, int win, uint8_t* dst) { row_extreme<take_min>(src, len, win, dst); }

void SxColMax_u8(const uint8_t* top, int cols, int win, uint8_t* dst, uint8_t* runExtreme, int32_t* age) {
  col_extreme<take_max>(top, cols, win, dst, runExtreme, age);
}

void SxColMin_u8(const uint8_t* top, int cols, int win, uint8_t* dst, uint8_t* runExtreme, int32_t* age) {
  col_extreme<take_min>(top, cols, win, dst, runExtreme, age);
}

int SxMorphElement(uint8_t* elem, int cols, int rows, int shape) {
  if (elem == nullptr || shape < 0 || shape > 2) return -1;
  if (cols < 2 || rows < 2) return 0;
  const int r = rows / 2, c = cols / 2;
  const size_t w = static_cast<size_t>(cols);
  for (int i = 0; i < rows; ++i) {
    int j1 = 0, j2 = cols;
    if (shape == 1 && i != r) {
      j1 = c;
      j2 = c + 1;
    } else if (shape == 2) {
      const int dy = i - r;
      const double rr = static_cast<double>(r) * r;
      const auto ratio = static_cast<float>((rr - static_cast<double>(dy) * dy) * (1.0 / rr));
      const int dx = static_cast<int>(static_cast<float>(c) * std::sqrt(ratio));
      j1 = c - dx > 0 ? c - dx : 0;
      j2 = c + dx + 1 < cols ? c + dx + 1 : cols;
    }
    uint8_t* row = elem + static_cast<size_t>(i) * w;
    std::memset(row, 0, w);
    if (j2 > j1) std::memset(row + j1, 1, static_cast<size_t>(j2 - j1));
  }
  return 0;
}

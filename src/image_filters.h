// Filters of the algorithm library on raw pixel buffers (row-major, no row
// padding, pixel (r, c) of an image of C columns at r*C + c), and the one
// border mechanism every filter and padder uses: SxBorderIndex and the
// generic band fill SxBorderFill built on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// ===================== border index modes =====================

// Border rules, a plain integer code.
enum SxBorderMode : int {
  BORDER_MODE_CONSTANT = 0,    // outside maps to -1: the caller substitutes its constant
  BORDER_MODE_REPLICATE = 1,   // aaa | abcd | ddd
  BORDER_MODE_REFLECT = 2,     // cba | abcd | dcb   (edge repeated)
  BORDER_MODE_WRAP = 3,        // bcd | abcd | abc
  BORDER_MODE_REFLECT101 = 4,  // dcb | abcd | cba   (edge not repeated)
};

// Maps index p of a line of len elements (len >= 1) by the border mode: an
// index inside 0..len-1 comes back unchanged in every mode; outside, mode 0
// gives -1, modes 1 to 4 an index inside the line however far out p lies
// (the mirror modes fold repeatedly), and any other code returns p
// unchanged. With len 1 modes 1 to 4 give 0. A len below 1 gives -1 (no
// index exists). Pure function.
int SxBorderIndex(int p, int len, int mode);

// ===================== padding =====================

// Fill-only rule for SxBorderFill: leave that pair of bands as it was.
inline constexpr int SX_BORDER_KEEP = -1;

// Places the rows x cols image src into dst, (rows + 2*padRows) x
// (cols + 2*padCols) elements of D, at (padRows, padCols), converting each
// pixel with static_cast<D>, then fills the left and right bands of every
// image row by colMode and the top and bottom band rows by rowMode (whole
// rows, so the corners follow both rules), every outside index through
// SxBorderIndex; BORDER_MODE_CONSTANT writes value, SX_BORDER_KEEP leaves
// the bands untouched. Image rows and band rows are block copies; only the
// side bands go element by element. The caller sizes dst; src and dst must
// not overlap. Returns 0, or -1 with nothing written for a null buffer, a
// negative size or pad, a mode outside 0..4 and SX_BORDER_KEEP, an empty
// image with a band to extend from it, or a destination beyond 32 bits.
template <typename S, typename D>
int SxBorderFill(const S* src, int rows, int cols, int padRows, int padCols, D* dst, int rowMode, int colMode,
                 D value = D{}) {
  const auto mode_ok = [](int m) { return m == SX_BORDER_KEEP || (m >= BORDER_MODE_CONSTANT && m <= BORDER_MODE_REFLECT101); };
  // Only the constant rule and keep can fill a band of an empty image.
  const auto needs_pixels = [](int pad, int len, int m) {
    return pad > 0 && len == 0 && m != SX_BORDER_KEEP && m != BORDER_MODE_CONSTANT;
  };
  if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || padRows < 0 || padCols < 0) return -1;
  if (!mode_ok(rowMode) || !mode_ok(colMode)) return -1;
  if (needs_pixels(padRows, rows, rowMode) || needs_pixels(padCols, cols, colMode)) return -1;
  const int64_t width = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(padCols);
  const int64_t height = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(padRows);
  if (width > INT32_MAX || height > INT32_MAX) return -1;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > PTRDIFF_MAX / sizeof(D)) return -1;

  const size_t w = static_cast<size_t>(width);
  for (int y = 0; y < rows; ++y) {
    const S* s = src + static_cast<size_t>(y) * static_cast<size_t>(cols);
    D* row = dst + static_cast<size_t>(padRows + y) * w;
    if constexpr (std::is_same_v<S, D>) {
      if (cols > 0) std::memcpy(row + padCols, s, static_cast<size_t>(cols) * sizeof(D));
    } else {
      for (int x = 0; x < cols; ++x) row[padCols + x] = static_cast<D>(s[x]);
    }
    if (colMode == SX_BORDER_KEEP) continue;
    for (int j = 0; j < padCols; ++j) {
      const int left = SxBorderIndex(j - padCols, cols, colMode);
      const int right = SxBorderIndex(cols + j, cols, colMode);
      row[j] = left < 0 ? value : static_cast<D>(s[left]);
      row[static_cast<size_t>(padCols) + static_cast<size_t>(cols) + static_cast<size_t>(j)] =
          right < 0 ? value : static_cast<D>(s[right]);
    }
  }
  if (rowMode == SX_BORDER_KEEP) return 0;
  // Band row r takes the whole padded image row it maps to, or the constant.
  const auto fill_row = [&](int r, int from) {
    D* row = dst + static_cast<size_t>(r) * w;
    if (from < 0) {
      for (size_t x = 0; x < w; ++x) row[x] = value;
    } else if (w > 0) {
      std::memcpy(row, dst + static_cast<size_t>(padRows + from) * w, w * sizeof(D));
    }
  };
  for (int i = 0; i < padRows; ++i) {
    fill_row(i, SxBorderIndex(i - padRows, rows, rowMode));
    fill_row(padRows + rows + i, SxBorderIndex(rows + i, rows, rowMode));
  }
  return 0;
}

// Reflect padding (edge repeated) of an 8-bit image into dst, (rows +
// 2*padRows) x (cols + 2*padCols) pixels; src and dst must not overlap.
// Invalid arguments (see SxBorderFill) are refused with an error record and
// nothing written.
void SxPadImage_u8(const uint8_t* src, int rows, int cols, int padRows, int padCols, uint8_t* dst);

// The same for 32-bit pixels. fill < 1 copies only the image into the middle
// and leaves the border as the destination held it; fill >= 1 also fills it.
void SxPadImage_s32(const int32_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst, int fill);

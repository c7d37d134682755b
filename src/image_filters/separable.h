// Building blocks of the separable filters (Gaussian, Laplacian) and of the
// stretch toolkit's blur: the reflect-101 side tables and padded rows, the
// Gaussian kernel builder with its exponential as a parameter, and the 8-bit
// Q16 blur with the toolkit's choices. Internal to the library's image
// modules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SxImgProc/scratch.h"
#include "image_filters.h"

// left[i] = the column r - i places left of the image and right[i] the one
// i places right of it, by reflect-101 through SxBorderIndex, i < r.
inline void sx_reflect101_sides(int cols, int r, int32_t* left, int32_t* right) {
  for (int i = 0; i < r; ++i) {
    left[i] = SxBorderIndex(i - r, cols, BORDER_MODE_REFLECT101);
    right[i] = SxBorderIndex(cols + i, cols, BORDER_MODE_REFLECT101);
  }
}

// One padded row of cols + 2r pixels: the left side, row s, the right side.
template <typename P>
void sx_pad_row(const P* s, int cols, int r, const int32_t* left, const int32_t* right, P* pad) {
  const size_t C = static_cast<size_t>(cols);
  for (int i = 0; i < r; ++i) {
    pad[i] = s[left[i]];
    pad[static_cast<size_t>(r) + C + static_cast<size_t>(i)] = s[right[i]];
  }
  std::memcpy(pad + r, s, C * sizeof(P));
}

// rowPtr[k] = row reflect101(k - r, rows) of the rows x cols image at base,
// k < rows + 2r: the rows a column pass reads, the image's own at r.
template <typename I, typename Q>
void sx_reflect101_rows(I* base, int rows, int cols, int r, Q* rowPtr) {
  for (int k = 0; k < rows + 2 * r; ++k)
    rowPtr[k] = base + static_cast<size_t>(SxBorderIndex(k - r, rows, BORDER_MODE_REFLECT101)) * static_cast<size_t>(cols);
}

// The exponential of a kernel builder.
using sx_exp_fn = double (*)(double);

// SxGaussKernel1D with each tap's exponential taken from exp_fn (std::exp for
// SxGaussKernel1D itself). A null kernel or exp_fn, or n < 1, writes nothing.
void sx_gauss_kernel_1d(float* kernel, int n, double sigma, sx_exp_fn exp_fn);

// SxGaussFilter_u8 with its built taps' exponential from exp_fn and its work
// blocks cleared before release when wipe says so; checks and results as
// SxGaussFilter_u8.
int sx_gauss_filter_u8(const uint8_t* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel,
                       uint8_t* dst, sx_exp_fn exp_fn, SxWipe wipe);

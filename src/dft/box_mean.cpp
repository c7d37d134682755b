// Clipped box mean of 8-bit images, and the mean subtraction before the
// frequency-domain retry.
#include <cstring>

#include "dft.h"
#include "dft/scratch.h"

using dft_detail::alloc_scratch;
using dft_detail::fits_alloc;
using dft_detail::scratch;

// Sums or averages the square neighbourhood of each pixel, clipped at the image borders, with
// sliding sums instead of a fresh walk over every window. One running total per column covers the
// rows in reach, and each output row slides across those totals, so the summing work per pixel
// does not grow with the radius. For a nonzero radius the mean subtraction calls this into its own
// buffer and writes its output only after that succeeds.
int FFTBoxMean(const uint8_t* src, unsigned rows, unsigned cols, unsigned radius, int normalise, float* dst) {
  if (radius == 0) return 0;
  if (radius >= rows || radius >= cols || src == nullptr || dst == nullptr) return -1;
  const uint64_t n = static_cast<uint64_t>(rows) * cols;
  const uint64_t win = 2 * static_cast<uint64_t>(radius) + 1;
  if (!fits_alloc<float>(n) || !fits_alloc<float>(win * win + 1)) return -1;

  const size_t c = radius, nr = rows, nc = cols;
  scratch<uint8_t> copy = alloc_scratch<uint8_t>(n);
  if (!copy) return -2;
  // The whole source is saved before dst is cleared, so the two buffers may share memory.
  std::memcpy(copy.get(), src, static_cast<size_t>(n));
  std::memset(dst, 0, static_cast<size_t>(n) * sizeof(float));
  scratch<float> colsum = alloc_scratch<float>(nc);
  if (!colsum) return -2;
  // Reciprocals of every window count that can occur, (c + 1)^2 .. (2c + 1)^2:
  // one multiplication per pixel instead of a division.
  scratch<float> recip;
  if (normalise) {
    recip = alloc_scratch<float>(win * win + 1);
    if (!recip) return -2;
    for (uint64_t k = (c + 1) * (c + 1) - 1; k <= win * win; ++k) recip[k] = 1.0f / static_cast<float>(k);
  }
  const uint8_t* s = copy.get();

  for (size_t y = 0; y <= c; ++y)
    for (size_t x = 0; x < nc; ++x) colsum[x] += static_cast<float>(s[y * nc + x]);
  size_t rows_in = c + 1;
  // Pixel count of the window at column 0; it changes by c + 1 whenever a row enters or leaves
  // alone.
  size_t n_left = (c + 1) * rows_in;

  for (size_t y = 0; y < nr; ++y) {
    if (y > 0) {
      const bool enters = y + c < nr, leaves = y >= c + 1;
      const uint8_t* in = s + (y + c) * nc;
      const uint8_t* out = s + (y - c - 1) * nc;
      if (enters && leaves) {
        for (size_t x = 0; x < nc; ++x) colsum[x] += static_cast<float>(static_cast<int>(in[x]) - static_cast<int>(out[x]));
      } else if (enters) {
        for (size_t x = 0; x < nc; ++x) colsum[x] += static_cast<float>(in[x]);
        ++rows_in;
        n_left += c + 1;
      } else if (leaves) {
        for (size_t x = 0; x < nc; ++x) colsum[x] -= static_cast<float>(out[x]);
        --rows_in;
        n_left -= c + 1;
      }
    }
    float* d = dst + y * nc;
    // The totals are whole numbers, which float holds exactly up to 2^24, so up to radius 127
    // adding and subtracting leaves no drift.
    float sum = 0.0f;
    for (size_t x = 0; x <= c; ++x) sum += colsum[x];
    size_t count = n_left;
    d[0] = normalise ? sum * recip[count] : sum;
    for (size_t x = 1; x < nc; ++x) {
      const bool enters = x + c < nc, leaves = x >= c + 1;
      if (enters) sum += colsum[x + c];
      if (leaves) sum -= colsum[x - c - 1];
      // On a 5 x 5 image with radius 1, row 0 has rows_in 2 and counts 4, 6, 6, 6, 4. When one
      // column enters as another leaves, the count stays.
      if (enters && !leaves) count += rows_in;
      if (leaves && !enters) count -= rows_in;
      d[x] = normalise ? sum * recip[count] : sum;
    }
  }
  return 0;
}

int FFTSubtractMean(const uint8_t* src, int16_t rows, int16_t cols, uint16_t radius, float* dst) {
  if (rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // FFTBoxMean reports success for radius 0 without writing anything, so this case is settled
  // here.
  if (radius == 0) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
    return 0;
  }
  if (!fits_alloc<float>(n)) return -2;
  scratch<float> mean = alloc_scratch<float>(n);
  if (!mean) return -2;
  if (FFTBoxMean(src, static_cast<unsigned>(rows), static_cast<unsigned>(cols), radius, 1, mean.get()) != 0) return -3;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) - mean[i];
  return 0;
}

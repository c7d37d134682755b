// Orientation fields at half resolution: gradient directions from
// box-averaged moments, ridge orientations from wide moment sums steering the
// Gabor bank.
#define SX_LOG_FILE "src/SxImgEnhance"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "SxImgEnhance.h"
#include "SxImgEnhance/internal.h"
#include "SxImgProc/scratch.h"
#include "image_filters.h"

int SxBlockOrientation(const uint16_t* src, int rows, int cols, int radius, uint8_t* out) {
  if (src == nullptr || out == nullptr || rows < 2 || cols < 2 || radius < 0) return -1;
  const int r2 = rows / 2, c2 = cols / 2;
  const int64_t n2 = static_cast<int64_t>(r2) * c2;
  SxWorkBlock<uint16_t> half(n2);
  SxWorkBlock<int32_t> A(n2);
  SxWorkBlock<int32_t> B(n2);
  SxWorkBlock<uint8_t> O(n2);
  if (!half || !A || !B || !O) return -1;

  sx_half_res_map(src, rows, cols, half.get());
  const size_t C2 = static_cast<size_t>(c2);
  for (int i = 1; i + 1 < r2; ++i)
    for (int j = 1; j + 1 < c2; ++j) {
      int32_t gx = 0, gy = 0;
      sx_sobel(half.get(), C2, i, j, &gx, &gy);
      // The moments wrap in 32 bits, as they always did.
      const uint32_t ux = static_cast<uint32_t>(gx), uy = static_cast<uint32_t>(gy);
      const size_t at = static_cast<size_t>(i) * C2 + static_cast<size_t>(j);
      A.get()[at] = static_cast<int32_t>((ux * (16u * uy)) << 5);
      B.get()[at] = static_cast<int32_t>((16u * ux) * (16u * ux) - (16u * uy) * (16u * uy));
    }
  if (SxBoxFilter_f32(A.get(), c2, r2, radius, radius, A.get()) != 0) return -1;
  if (SxBoxFilter_f32(B.get(), c2, r2, radius, radius, B.get()) != 0) return -1;

  for (int64_t k = 0; k < n2; ++k) {
    int o = sx_half_angle_deg(std::atan2(static_cast<double>(A.get()[k]), static_cast<double>(B.get()[k])));
    if (o < 1) o += 180;
    O.get()[k] = static_cast<uint8_t>(o);
  }
  sx_spread_half_res(O.get(), rows, cols, out);
  return 0;
}

namespace {

// Min-max normalisation of 8-bit pixels to 0..255 (truncating); a flat
// image stays as it is.
void normalise_u8(uint8_t* p, size_t n) {
  uint32_t lo = 10000, hi = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < lo) lo = p[i];
    if (p[i] > hi) hi = p[i];
  }
  if (hi == lo) return;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] - lo) * 255u / (hi - lo));
}

// Ridge orientation from the moment sums: half of atan2(Sd, Sp) (note the
// order), turned to 135 - o modulo 180.
uint8_t ridge_orientation(int64_t sd, int64_t sp) {
  const int o = sx_half_angle_deg(std::atan2(static_cast<double>(sd), static_cast<double>(sp)));
  return static_cast<uint8_t>(o <= 135 ? 135 - o : 315 - o);
}

}  // namespace

int SxRidgeOrientationMap_u8(const uint8_t* src, int rows, int cols, uint8_t* map, uint8_t* norm) {
  if (src == nullptr || map == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  const int r2 = rows / 2, c2 = cols / 2;
  const int64_t n2 = static_cast<int64_t>(r2) * c2;
  SxWorkBlock<uint8_t> W(n);
  // The half-resolution map and its orientations share one block.
  SxWorkBlock<uint8_t> area(2 * n2);
  // Per interior element gx^2 - gy^2 and 2 gx gy (0 elsewhere).
  SxWorkBlock<int32_t> moments(2 * n2);
  if (!W || !area || !moments) return -2;
  uint8_t* half = area.get();
  uint8_t* O = area.get() + n2;
  std::memcpy(W.get(), src, static_cast<size_t>(n));
  normalise_u8(W.get(), static_cast<size_t>(n));

  sx_half_res_map(W.get(), rows, cols, half);
  const size_t C2 = static_cast<size_t>(c2);
  int32_t* Md = moments.get();
  int32_t* Mp = moments.get() + n2;
  for (int i = 1; i + 1 < r2; ++i)
    for (int j = 1; j + 1 < c2; ++j) {
      int32_t gx = 0, gy = 0;
      sx_sobel(half, C2, i, j, &gx, &gy);
      const size_t at = static_cast<size_t>(i) * C2 + static_cast<size_t>(j);
      Md[at] = gx * gx - gy * gy;
      Mp[at] = 2 * gx * gy;
    }
  // 27 x 27 window sums over the interior elements: at most 729 terms of at
  // most 2 x 1020^2 each, so no sum leaves 32 bits.
  constexpr int kReach = 13;
  for (int i = 0; i < r2; ++i)
    for (int j = 0; j < c2; ++j) {
      int64_t sd = 0, sp = 0;
      const int y0 = std::max(i - kReach, 1), y1 = std::min(i + kReach, r2 - 2);
      const int x0 = std::max(j - kReach, 1), x1 = std::min(j + kReach, c2 - 2);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const size_t at = static_cast<size_t>(y) * C2 + static_cast<size_t>(x);
          sd += Md[at];
          sp += Mp[at];
        }
      O[static_cast<size_t>(i) * C2 + static_cast<size_t>(j)] = ridge_orientation(sd, sp);
    }
  if (r2 < 1 || c2 < 1) {
    std::memset(map, 0, static_cast<size_t>(n));
  } else {
    sx_spread_half_res(O, rows, cols, map);
  }
  if (norm != nullptr) std::memcpy(norm, W.get(), static_cast<size_t>(n));
  return 0;
}

int SxOrientationField_u8(const uint8_t* src, int rows, int cols, uint16_t* out) {
  if (src == nullptr || out == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  SxWorkBlock<uint8_t> W(n);
  SxWorkBlock<uint8_t> R(n);
  if (!W || !R) return -2;
  const int r = SxRidgeOrientationMap_u8(src, rows, cols, R.get(), W.get());
  if (r != 0) return r;
  if (SxGaborFilterBank_s16(W.get(), R.get(), rows, cols, 1.0f, 1.9f, 12, 5, 3, out) != 0) return -3;
  return 0;
}

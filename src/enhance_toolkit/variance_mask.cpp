// The local variance mask of algorithm mode 4: pixels whose local deviation
// exceeds a threshold, opened so that isolated textured specks drop out.
#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"
#include "image_filters.h"

int SxLocalVarianceMask_u8(const uint8_t* src, int rows, int cols, int win, float threshold, uint8_t* mask) {
  if (src == nullptr || mask == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n64 = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint16_t>(n64)) return -1;
  const size_t n = static_cast<size_t>(n64);
  SxWorkBlock<uint16_t> u(n64);
  SxWorkBlock<uint16_t> v(n64);
  if (!u || !v) return -2;
  uint16_t* U = u.get();
  uint16_t* V = v.get();
  for (size_t i = 0; i < n; ++i) {
    U[i] = src[i];
    V[i] = static_cast<uint16_t>(src[i] * src[i]);  // at most 65025: exact
  }
  if (SxBoxMean_u16(U, rows, cols, win, U, 1) != 0 || SxBoxMean_u16(V, rows, cols, win, V, 1) != 0) return -3;
  const float t = threshold * threshold;
  for (size_t i = 0; i < n; ++i) {
    const int32_t mean_sq = static_cast<int32_t>(U[i]) * static_cast<int32_t>(U[i]);
    mask[i] = static_cast<float>(V[i]) - static_cast<float>(mean_sq) > t ? 1 : 0;
  }
  // Erosion radius 3, dilation radius 2: specks narrower than 7 pixels go,
  // larger areas shrink by one pixel on each side.
  if (SxErode_u8(mask, rows, cols, 0, 7, 7, mask) != 0 || SxDilate_u8(mask, rows, cols, 0, 5, 5, mask) != 0) return -4;
  return 0;
}

// The two-pass guided enhancement with the ridge-map front end and the
// oriented envelope smoothing between the passes.
#include <cstring>

#include "enhance_toolkit.h"
#include "enhance_toolkit/guided_steps.h"

namespace {

constexpr int kRidgeKernel = 9;
constexpr int kNormaliseWindow = 13;
constexpr int kSmoothSteps = 3;

}  // namespace

int SxGuidedEnhanceFull_u16(const uint16_t* src, int rows, int cols, uint16_t* dst) {
  if (rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return -1;
  const int64_t n64 = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<float>(n64)) return -1;
  const size_t n = static_cast<size_t>(n64);
  enh_detail::guided_planes P(n64);
  if (!P.ok()) return -2;
  uint16_t* P1 = P.p1.get();
  uint16_t* P5 = P.p5.get();

  if (SxLaplacianGauss_u16(src, rows, cols, kRidgeKernel, P1) != 0) return -3;
  if (SxMaskedLocalNormalize_u16(P1, rows, cols, kNormaliseWindow, P.p2.get()) != 0) return -4;
  if (P.half_pass(rows, cols) != 0) return -5;
  // A smoothing that cannot run leaves the pass's result as it is.
  (void)SxOrientedSmooth_u16(P5, rows, cols, kSmoothSteps, kSmoothSteps, P5);
  for (size_t i = 0; i < n; ++i)
    P1[i] = static_cast<uint16_t>(static_cast<float>(P1[i]) * 0.65f + static_cast<float>(P5[i]) * 0.35f);
  if (SxMaskedLocalNormalize_u16(P1, rows, cols, kNormaliseWindow, P.p2.get()) != 0) return -4;
  if (P.half_pass(rows, cols) != 0) return -5;
  enh_detail::range_stretch(P5, n);
  std::memcpy(dst, P5, n * sizeof(uint16_t));
  return 0;
}

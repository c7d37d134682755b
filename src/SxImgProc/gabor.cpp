// The oriented Gabor filter bank.
#define SX_LOG_FILE "../src/SxImgProc"
#include <cmath>
#include <cstring>
#include <limits>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

// Frees the previous weights first, so kernel->weights must be null or a block from the same
// allocator on entry. Failure shows only as null weights afterwards, which is what gabor_bank
// tests.
void SxGaborKernel(float gamma, float sigma, float theta, float psi, unsigned lambda, int radius, ST_GaborKernel* kernel) {
  if (kernel == nullptr) return;
  SxSafeFree(kernel->weights);
  kernel->weights = nullptr;
  if (radius < 0 || radius > SX_GABOR_MAX_RADIUS) return;
  const int size = 2 * radius + 1;
  kernel->kernelSize = static_cast<uint16_t>(size);
  const size_t count = static_cast<size_t>(size) * static_cast<size_t>(size);
  auto* w = static_cast<float*>(SxSafeAlloc(static_cast<int>(count * sizeof(float))));
  if (w == nullptr) return;
  kernel->weights = w;

  const float c = std::cos(theta);
  // The root gives a sine that is never negative, which is right for angles from 0 to pi; the
  // bank's angles stay in that range.
  const float s = std::sqrt(1.0f - c * c);
  const float ex = -0.5f / (sigma * sigma);
  const float freq = 6.2831855f / static_cast<float>(lambda);
  const float g2 = gamma * gamma;
  // The sum runs in double: in single precision its rounding alone moves
  // the normalised taps of a bank of 12 by more than 1e-6.
  double sum = 0.0;
  size_t k = 0;
  for (int y = -radius; y <= radius; ++y)
    for (int x = -radius; x <= radius; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float v = fx * c + fy * s;
      const float u = fy * c - fx * s;
      // A Gaussian envelope times a cosine wave running along v. A larger gamma narrows the
      // envelope along u only.
      const float weight = std::exp(ex * (v * v + g2 * (u * u))) * std::cos(freq * v + psi);
      w[k++] = weight;
      sum += weight;
    }
  // Weights that cancel would become infinite: such a kernel stays unscaled
  // (the bank divides by the in-image tap sum anyway).
  if (sum == 0.0 || !std::isfinite(sum)) return;
  const auto inv = static_cast<float>(1.0 / sum);
  for (size_t i = 0; i < count; ++i) w[i] *= inv;
}

float SxGaborStepDeg(unsigned n) {
  if (n == 0) return 0.0f;
  return 3.1415927f / static_cast<float>(n) * 57.29578f;
}

// Maps an orientation in degrees to the nearest kernel angle, offset by 90. With n = 12 and a step
// of 15, orientation 0 gives B = 90, k = 5.5 and index 6, the kernel at 90 degrees. Both ends of
// the range, such as 90 (B = 180) and 91 (B = 1), fall to kernel 0, because a half turn brings the
// filter back to itself.
unsigned SxGaborKernelIndex(uint8_t orientation, float stepDeg, unsigned n) {
  // Held in an int because the folding below goes negative: 100 becomes -80. B then lies between 1
  // and 180.
  int w = orientation;
  while (w > 90) w -= 180;
  const float B = static_cast<float>(w + 90);
  const float half = stepDeg * 0.5f;
  if (n <= 1 || B <= half || B >= 180.0f - half) return 0;
  const float k = (B - half) / stepDeg;
  // Rounding of the step must never pick a kernel past the last one.
  return k >= static_cast<float>(n - 1) ? n - 1 : static_cast<unsigned>(k) + 1;
}

namespace {

// The n kernel records and their weights, all released on every return.
class kernel_bank {
 public:
  explicit kernel_bank(unsigned n) : n_(n), k_(n) {}
  // This body runs before k_ is destroyed, so the records are still there while their weights are
  // freed.
  ~kernel_bank() {
    if (!k_) return;
    for (unsigned i = 0; i < n_; ++i) {
      SxSafeFree(k_.get()[i].weights);
      k_.get()[i].weights = nullptr;
    }
  }
  // A copy would free the same weights twice.
  kernel_bank(const kernel_bank&) = delete;
  kernel_bank& operator=(const kernel_bank&) = delete;

  ST_GaborKernel* get() const { return k_.get(); }
  explicit operator bool() const { return static_cast<bool>(k_); }

 private:
  unsigned n_;
  SxWorkBlock<ST_GaborKernel> k_;
};

template <typename D>
int gabor_bank(const uint8_t* src, const uint8_t* orientation, int height, int width, float gamma, float sigma,
               unsigned n, unsigned lambda, int radius, D* dst) {
  constexpr D kTop = std::numeric_limits<D>::max();
  if (orientation == nullptr || src == nullptr || dst == nullptr) return -1;
  // The negated comparisons also reject NaN, which a plain <= test would let through.
  if (!(gamma > 0.001f) || !(sigma > 0.001f) || n == 0 || lambda == 0 || radius < 1) return -1;
  if (radius > SX_GABOR_MAX_RADIUS || height < 0 || width < 0) return -1;
  // Multiplied in 64 bits so that large dimensions cannot overflow before the size check.
  const int64_t pixels = static_cast<int64_t>(height) * width;
  if (!SxBlockFits<uint8_t>(pixels) || !SxBlockFits<ST_GaborKernel>(n)) return -1;

  kernel_bank bank(n);
  if (!bank) return -2;
  // Each angle adds the step to the previous one, as the bank always did.
  const float step = 3.1415927f / static_cast<float>(n);
  float theta = 0.0f;
  for (unsigned k = 0; k < n; ++k) {
    SxGaborKernel(gamma, sigma, theta, 0.0f, lambda, radius, bank.get() + k);
    if (bank.get()[k].weights == nullptr) return -2;
    theta += step;
  }
  // Filtering reads from this copy, so dst may be the source image itself: later pixels still see
  // unfiltered neighbours.
  SxWorkBlock<uint8_t> copy(pixels);
  if (!copy) return -2;
  if (pixels > 0) std::memcpy(copy.get(), src, static_cast<size_t>(pixels));

  const float stepDeg = SxGaborStepDeg(n);
  const int size = 2 * radius + 1;
  const uint8_t* img = copy.get();
  const size_t W = static_cast<size_t>(width);
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      const size_t at = static_cast<size_t>(i) * W + static_cast<size_t>(j);
      const float* K = bank.get()[SxGaborKernelIndex(orientation[at], stepDeg, n)].weights;
      float total = 0.0f, acc = 0.0f;
      for (int y = -radius; y <= radius; ++y) {
        if (i + y < 0 || i + y >= height) continue;
        const float* krow = K + static_cast<size_t>(y + radius) * static_cast<size_t>(size);
        const uint8_t* prow = img + static_cast<size_t>(i + y) * W;
        for (int x = -radius; x <= radius; ++x) {
          if (j + x < 0 || j + x >= width) continue;
          const float kv = krow[x + radius];
          // Taps outside the image are skipped, so total sums just the ones used. Dividing by it
          // keeps a flat area of 100 at about 100 even in a corner.
          total += kv;
          acc += kv * static_cast<float>(prow[j + x]);
        }
      }
      const float v = acc / total;
      // A zero response, or 0 / 0 when the taps cancel as well, keeps the source pixel.
      if (acc == 0.0f || std::isnan(v)) {
        dst[at] = img[at];
      } else if (v > static_cast<float>(kTop)) {
        dst[at] = kTop;
      } else if (v < 0.0f) {
        dst[at] = 0;
      } else {
        // The range tests above must come first, since converting an out-of-range float to an
        // integer is undefined. The fraction is dropped: 99.7 becomes 99.
        dst[at] = static_cast<D>(v);
      }
    }
  return 0;
}

}  // namespace

int SxGaborFilterBank_u8(const uint8_t* src, const uint8_t* orientation, int height, int width, float gamma,
                         float sigma, unsigned n, unsigned lambda, int radius, uint8_t* dst) {
  return gabor_bank(src, orientation, height, width, gamma, sigma, n, lambda, radius, dst);
}

// D is deduced from dst as uint16_t, so responses above 255 survive here, while the 8-bit bank
// clamps them.
int SxGaborFilterBank_s16(const uint8_t* src, const uint8_t* orientation, int height, int width, float gamma,
                          float sigma, unsigned n, unsigned lambda, int radius, uint16_t* dst) {
  return gabor_bank(src, orientation, height, width, gamma, sigma, n, lambda, radius, dst);
}

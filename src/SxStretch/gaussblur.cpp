// The 8-bit Gaussian blur of the stretch, with taps from the toolkit's own
// exponential.
#define SX_LOG_FILE "../src/SxStretch"
#include <cmath>

#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "SxStretch.h"
#include "image_filters/separable.h"

namespace {

// 2.718281 (the constant the stretch has always used, not e) to the whole
// part of t by repeated multiplication, times the 9-term series of the
// fraction, in double. A power that has overflowed stays infinite, so the
// multiplication stops there with the same result however large t is.
double stretch_exp(double t) {
  const double whole = std::trunc(t);
  const double f = t - whole;
  const double steps = std::fabs(whole);
  double power = 1.0;
  for (double i = 0.0; i < steps && !std::isinf(power); i += 1.0) power *= 2.718281;
  const double E = whole > 0.0 ? power : (whole < 0.0 ? 1.0 / power : 1.0);
  const double f2 = f * f, f3 = f2 * f, f4 = f3 * f, f5 = f4 * f, f6 = f5 * f, f7 = f6 * f, f8 = f7 * f, f9 = f8 * f;
  const double P = (f + 1.0) + f2 * 0.5 + f3 / 6.0 + f4 / 24.0 + f5 / 120.0 + f6 / 720.0 + f7 / 5040.0 + f8 / 40320.0 +
                   f9 / 362880.0;
  return P * E;
}

}  // namespace

int SxImgGaussianblur(const uint8_t* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel,
                      uint8_t* dst) {
  const int ret = sx_gauss_filter_u8(src, rows, cols, ksize, sigma, kernel, dst, stretch_exp, SxWipe::on_release);
  if (ret == -2) SX_LOGE("'%s' malloc memory fail, ret = %d", __func__, ret);
  return ret;
}

void SxImgGaussianKernel1D(float* kernel, int n, double sigma) { sx_gauss_kernel_1d(kernel, n, sigma, stretch_exp); }

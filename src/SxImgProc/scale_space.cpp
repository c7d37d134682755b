// Scale-space point arithmetic of the feature search (gradient, Hessian and
// the interpolation step in a DoG pyramid) and the Gaussian-kernel bank.
#define SX_LOG_FILE "../src/SxImgProc"
#include <cmath>

#include "SxImgProc.h"
#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

// Fits a quadratic to a scale-space pyramid around one pixel, and keeps a global table of Gaussian
// kernels. SxInterpStep takes the gradient from SxDeriv3D and the Hessian from SxHessian3D,
// inverts the latter with SxInvert3D and yields a sub-pixel offset; SxInterpContr then turns such
// an offset into the interpolated value. Vectors and matrices are ordered row, column, level
// throughout. The table is independent of that arithmetic: SxInitGaussKernelBank replaces it as a
// whole and SxReleaseGaussKernelBank empties it, both without a lock, so no reader may be using it
// meanwhile.
ST_GaussKernelBank gGaussKernelBank = {0, nullptr, nullptr};

namespace {

// The widest kernel the bank's 16-bit sizes can describe.
constexpr float kMaxKernelWidth = 65535.0f;

// True when the helpers may index dogPyr[octv][intv - 1 .. intv + 1].
bool levels_addressable(const char* func, ST_Image*** dogPyr, int octv, int intv) {
  if (dogPyr == nullptr) {
    SX_LOGE_FN(func, "%s...dogPyr == NULL", func);
    return false;
  }
  // intv starts at 1 because level intv - 1 is read. Only lower bounds can be tested, since the
  // pyramid carries no counts: the caller must keep octv and intv + 1 within it.
  if (octv < 0 || intv < 1 || dogPyr[octv] == nullptr) {
    SX_LOGE_FN(func, "%s...octv = %d, intv = %d out of the pyramid", func, octv, intv);
    return false;
  }
  return true;
}

// Pixel (y, x) of level img as SxGetPixel reads it; direct when the caller
// has found the 3 x 3 x 3 neighbourhood inside usable levels (the common
// case), where SxGetPixel's checks all pass.
float level_px(bool direct, const ST_Image* img, int y, int x) {
  return direct ? sx_row<const float>(img, y)[x] : SxGetPixel(img, y, x);
}

// Whether every pixel of the 3 x 3 x 3 neighbourhood of (r, col) in levels
// D[intv - 1 .. intv + 1] can be read without SxGetPixel's checks.
bool neighbourhood_inside(ST_Image* const* D, int intv, int r, int col) {
  for (int l = intv - 1; l <= intv + 1; ++l) {
    const ST_Image* img = D[l];
    // With 10 rows, r may run from 1 to 8. A pixel nearer the border takes the checked path, where
    // each neighbour outside the level is logged and read as 0.
    if (!sx_image_usable(img, DEPTH_32F, 4) || r < 1 || col < 1 || r + 1 >= img->height || col + 1 >= img->width)
      return false;
  }
  return true;
}

// A full symmetric 3 x 3 matrix, row-major, from its upper triangle.
void write_symmetric(float M[9], float m00, float m01, float m02, float m11, float m12, float m22) {
  M[0] = m00;
  M[1] = m01;
  M[2] = m02;
  M[3] = m01;
  M[4] = m11;
  M[5] = m12;
  M[6] = m02;
  M[7] = m12;
  M[8] = m22;
}

// The blurs of the bank's levels in order (see SxInitGaussKernelBank).
class level_sigmas {
 public:
  // Level i is to have total blur sigma * k^i, and variances add, so the step from level i - 1 is
  // sigma * k^(i-1) * sqrt(k^2 - 1). With sigma = 1.6 and k = 1.26 the steps after s0 are about
  // 1.226, 1.545, 1.947.
  level_sigmas(float s0, float sigma, float k) : s0_(s0), s1_(sigma * std::sqrt(k * k - 1.0f)), k_(k) {}
  float next() {
    // Level 1 starts afresh from s1_ instead of scaling s0_, so a zero first blur does not zero
    // the later ones.
    const float s = i_ == 0 ? s0_ : (i_ == 1 ? s1_ : last_ * k_);
    ++i_;
    last_ = s;
    return s;
  }

 private:
  float s0_, s1_, k_;
  float last_ = 0.0f;
  int i_ = 0;
};

// Frees the kernels before the array that holds them, then restores the initial empty state, so a
// later call finds count 0 and no stale pointers.
void free_bank() {
  ST_GaussKernelBank& bank = gGaussKernelBank;
  if (bank.kernels != nullptr) {
    for (uint32_t i = 0; i < bank.count; ++i) {
      SxSafeFree(bank.kernels[i]);
      bank.kernels[i] = nullptr;
    }
  }
  SxSafeFree(bank.kernels);
  SxSafeFree(bank.sizes);
  bank.kernels = nullptr;
  bank.sizes = nullptr;
  bank.count = 0;
}

}  // namespace

float SxGetPixel(const ST_Image* img, int row, int col) {
  if (img == nullptr) {
    SX_LOGE_CHECK("img == NULL");
    return 0.0f;
  }
  if (!sx_image_usable(img, DEPTH_32F, 4) || row < 0 || col < 0 || row >= img->height || col >= img->width) {
    SX_LOGE_CHECK("img unusable or (row, col) = (%d, %d) outside it", row, col);
    return 0.0f;
  }
  return sx_row<const float>(img, row)[col];
}

// Central differences over a distance of two, hence the factor 0.5: neighbours 0.2 and 0.6 give a
// slope of 0.2. When the levels cannot be addressed, d is left untouched.
void SxDeriv3D(ST_Image*** dogPyr, int octv, int intv, int r, int col, float d[3]) {
  if (!levels_addressable(__func__, dogPyr, octv, intv) || d == nullptr) return;
  ST_Image* const* D = dogPyr[octv];
  const ST_Image* cur = D[intv];
  const bool direct = neighbourhood_inside(D, intv, r, col);
  const auto px = [direct](const ST_Image* img, int y, int x) { return level_px(direct, img, y, x); };
  d[0] = (px(cur, r + 1, col) - px(cur, r - 1, col)) * 0.5f;
  d[1] = (px(cur, r, col + 1) - px(cur, r, col - 1)) * 0.5f;
  d[2] = (px(D[intv + 1], r, col) - px(D[intv - 1], r, col)) * 0.5f;
}

void SxHessian3D(ST_Image*** dogPyr, int octv, int intv, int r, int col, float H[9]) {
  if (!levels_addressable(__func__, dogPyr, octv, intv) || H == nullptr) return;
  ST_Image* const* D = dogPyr[octv];
  const ST_Image* cur = D[intv];
  const ST_Image* up = D[intv + 1];
  const ST_Image* down = D[intv - 1];
  const bool direct = neighbourhood_inside(D, intv, r, col);
  const auto px = [direct](const ST_Image* img, int y, int x) { return level_px(direct, img, y, x); };
  const float v = px(cur, r, col);
  const float drr = px(cur, r + 1, col) + px(cur, r - 1, col) - 2.0f * v;
  const float dcc = px(cur, r, col + 1) + px(cur, r, col - 1) - 2.0f * v;
  const float dss = px(up, r, col) + px(down, r, col) - 2.0f * v;
  // Mixed derivatives difference the four diagonal neighbours over two steps in each direction,
  // hence 0.25. For values r * c around the origin this gives (1 + 1 + 1 + 1) * 0.25 = 1.
  const float drc =
      (px(cur, r + 1, col + 1) - px(cur, r + 1, col - 1) - px(cur, r - 1, col + 1) + px(cur, r - 1, col - 1)) * 0.25f;
  const float drs = (px(up, r + 1, col) - px(up, r - 1, col) - px(down, r + 1, col) + px(down, r - 1, col)) * 0.25f;
  const float dcs = (px(up, r, col + 1) - px(up, r, col - 1) - px(down, r, col + 1) + px(down, r, col - 1)) * 0.25f;
  write_symmetric(H, drr, drc, drs, dcc, dcs, dss);
}

void SxInvert3D(const float H[9], float Hinv[9]) {
  if (H == nullptr || Hinv == nullptr) return;
  // Only the upper triangle is read, so H must be symmetric. The copies also let Hinv be the same
  // array as H.
  const float a = H[0], b = H[1], c = H[2], d = H[4], e = H[5], f = H[8];
  const float det = a * d * f + 2.0f * b * c * e - c * c * d - a * e * e - b * b * f;
  // An exactly singular matrix gives a zero inverse, which SxInterpStep turns into a zero offset.
  // A merely tiny determinant passes and can give very large offsets.
  if (det == 0.0f) {
    SX_LOGW("%s...detValue = 0", __func__);
    for (int i = 0; i < 9; ++i) Hinv[i] = 0.0f;
    return;
  }
  write_symmetric(Hinv, (d * f - e * e) / det, (c * e - b * f) / det, (b * e - c * d) / det, (a * f - c * c) / det,
                  (b * c - a * e) / det, (a * d - b * b) / det);
}

// Solves for the point where the fitted quadratic has zero gradient, x = -Hinv * d. Along one
// uncoupled axis, slope 0.1 and curvature -0.4 give an offset of 0.25. Offsets are not clamped;
// one beyond 0.5 lies closer to another sample.
void SxInterpStep(ST_Image*** dogPyr, int octv, int intv, int r, int col, float* xi, float* xr, float* xc) {
  if (dogPyr == nullptr || xi == nullptr || xr == nullptr || xc == nullptr) return;
  // Zeroed because both helpers return without writing when the levels cannot be addressed; the
  // zero Hessian then counts as singular and all three offsets come out zero.
  float d[3] = {0, 0, 0};
  float H[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  float Hinv[9];
  SxDeriv3D(dogPyr, octv, intv, r, col, d);
  SxHessian3D(dogPyr, octv, intv, r, col, H);
  SxInvert3D(H, Hinv);
  *xr = -(Hinv[0] * d[0] + Hinv[1] * d[1] + Hinv[2] * d[2]);
  *xc = -(Hinv[3] * d[0] + Hinv[4] * d[1] + Hinv[5] * d[2]);
  *xi = -(Hinv[6] * d[0] + Hinv[7] * d[1] + Hinv[8] * d[2]);
}

float SxInterpContr(ST_Image*** dogPyr, int octv, int intv, int r, int col, float xi, float xr, float xc) {
  if (!levels_addressable(__func__, dogPyr, octv, intv)) return 0.0f;
  float d[3] = {0, 0, 0};
  SxDeriv3D(dogPyr, octv, intv, r, col, d);
  // At the stationary point the quadratic term equals minus half the linear one, so value + 0.5 *
  // d.x is the full fitted value. This holds only for offsets from SxInterpStep at the same pixel
  // and level.
  return SxGetPixel(dogPyr[octv][intv], r, col) + 0.5f * (d[0] * xr + d[1] * xc + d[2] * xi);
}

// Returns 0 on success, -1 for unusable parameters and -2 when memory does not suffice. Failures
// found before free_bank leave the previous bank intact; later ones leave it empty.
int SxInitGaussKernelBank(int imgDbl, int n, float sigma, float sigmaInit) {
  if (n < 4 || !(sigma > 0.0f) || !(sigmaInit > 0.0f)) return -1;
  // The blur doubles over n - 3 levels, so n must be at least 4: n = 6 gives k = 2^(1/3), about
  // 1.26.
  const float k = std::exp2(1.0f / static_cast<float>(n - 3));
  // Doubling the image doubles its blur, so its variance counts four times. For sigma 1.6 and
  // sigmaInit 0.5, rest is 1.56 when doubled and 2.31 otherwise.
  const float rest = imgDbl != 0 ? sigma * sigma - 4.0f * sigmaInit * sigmaInit : sigma * sigma - sigmaInit * sigmaInit;
  // No blur is left to add when the input is already as blurred as sigma.
  if (!(rest >= 0.0f)) return -1;
  const float s0 = std::sqrt(rest);
  if (!SxBlockFits<float*>(n)) return -2;
  // Every width must fit the 16-bit size table; checked before the old
  // bank goes.
  level_sigmas check(s0, sigma, k);
  for (int i = 0; i < n; ++i) {
    const float w = 6.0f * check.next() + 1.0f;
    // The strict bound keeps the truncated width at 65534 or less, so making it odd below yields
    // at most 65535. The negated test also rejects NaN.
    if (!(w < kMaxKernelWidth)) return -1;
  }

  free_bank();
  ST_GaussKernelBank& bank = gGaussKernelBank;
  bank.sizes = static_cast<uint16_t*>(SxSafeAlloc(static_cast<int>(static_cast<size_t>(n) * sizeof(uint16_t))));
  bank.kernels = static_cast<float**>(SxSafeAlloc(static_cast<int>(static_cast<size_t>(n) * sizeof(float*))));
  if (bank.sizes == nullptr || bank.kernels == nullptr) {
    free_bank();
    return -2;
  }
  // Set only once both arrays exist; until then free_bank sees count 0 and reads no entry of a
  // kernel array.
  bank.count = static_cast<uint32_t>(n);
  level_sigmas levels(s0, sigma, k);
  for (int i = 0; i < n; ++i) {
    const float s = levels.next();
    // s = 1.249 gives m = 8, half = 4, a stored size of 9 and 5 taps. s = 0 gives a single tap of
    // 1 and skips the loop that divides by s.
    const int m = static_cast<int>(6.0f * s + 1.0f);
    const int half = m / 2;
    bank.sizes[i] = static_cast<uint16_t>(m | 1);
    auto* taps = static_cast<float*>(SxSafeAlloc(static_cast<int>(static_cast<size_t>(half + 1) * sizeof(float))));
    if (taps == nullptr) {
      free_bank();
      return -2;
    }
    // Just the centre and one side are stored, and the taps are not normalised: a user of the bank
    // must mirror them and divide by their full sum.
    taps[0] = 1.0f;
    for (int j = 1; j <= half; ++j) taps[j] = std::exp(-static_cast<float>(j * j) / (2.0f * s * s));
    bank.kernels[i] = taps;
  }
  return 0;
}

// Pointers taken from the bank earlier are invalid after this call.
void SxReleaseGaussKernelBank() { free_bank(); }

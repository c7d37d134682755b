/*
 * Computes random numbers, trigonometry, exponentials, smooth noise and image samples so that
 * equal inputs give equal results. The functions use basic arithmetic and a few exact library
 * calls such as floor and ldexp, never the library's own sin or exp, whose last digits can differ
 * between platforms. Random values all come from rng::next, so the order of draws is part of the
 * result: an added or moved draw changes everything after it. A noise_field takes its draws when
 * built and only reads them later.
 */
#include "sim/fingergen/fg_internal.h"

#include <cmath>

namespace fingergen::detail {

namespace {

uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// atan on [0, 1]: one reduction around pi/4, then the odd series.
double atan01(double t) {
  double base = 0.0;
  // Above tan(pi/8) the angle is measured from pi/4, which keeps t small enough for 22 terms; t =
  // 1 becomes 0 and gives exactly pi/4.
  if (t > 0.41421356237309503) {  // tan(pi/8)
    t = (t - 1.0) / (t + 1.0);
    base = k_pi / 4.0;
  }
  const double z2 = t * t;
  double s = 0.0;
  for (int n = 21; n >= 0; --n) {
    s = s * z2 + ((n & 1) ? -1.0 : 1.0) / static_cast<double>(2 * n + 1);
  }
  return base + t * s;
}

// sin and cos of r in [-pi/4, pi/4] by their Taylor series (error < 1e-16).
double sin_poly(double r) {
  const double r2 = r * r;
  double s = 1.0 / 1307674368000.0;  // 1/15!
  s = s * -r2 + 1.0 / 6227020800.0;
  s = s * -r2 + 1.0 / 39916800.0;
  s = s * -r2 + 1.0 / 362880.0;
  s = s * -r2 + 1.0 / 5040.0;
  s = s * -r2 + 1.0 / 120.0;
  s = s * -r2 + 1.0 / 6.0;
  s = s * -r2 + 1.0;
  return r * s;
}

double cos_poly(double r) {
  const double r2 = r * r;
  double c = 1.0 / 20922789888000.0;  // 1/16!
  c = c * -r2 + 1.0 / 87178291200.0;
  c = c * -r2 + 1.0 / 479001600.0;
  c = c * -r2 + 1.0 / 3628800.0;
  c = c * -r2 + 1.0 / 40320.0;
  c = c * -r2 + 1.0 / 720.0;
  c = c * -r2 + 1.0 / 24.0;
  c = c * -r2 + 1.0 / 2.0;
  c = c * -r2 + 1.0;
  return c;
}

// Quadrant and remainder of x modulo pi/2 (Cody-Waite, fine for |x| < 1e6).
double reduce_half_pi(double x, int* quadrant) {
  constexpr double pio2_hi = 1.57079632673412561417e+00;
  constexpr double pio2_lo = 6.07710050650619224932e-11;
  // Rounds to the nearest quarter turn: x = 2 gives k = 1 and a remainder near 0.429. Masking with
  // 3 also suits negative k, as -1 becomes quadrant 3.
  const double k = std::floor(clampd(x, -1e6, 1e6) * (2.0 / k_pi) + 0.5);
  *quadrant = static_cast<int>(static_cast<int64_t>(k) & 3);
  return (x - k * pio2_hi) - k * pio2_lo;
}

}  // namespace

// The stream number moves the starting state, so one seed can feed several separate sequences.
rng::rng(uint64_t seed, uint64_t stream) : s_(mix64(seed + 0x9E3779B97F4A7C15ull * (stream + 1))) {}

uint64_t rng::next() {
  s_ += 0x9E3779B97F4A7C15ull;
  return mix64(s_);
}

// The top 53 bits fill a double's precision exactly; the result can be 0 but never 1.
double rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double rng::range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

// Scales the top 32 bits instead of taking a remainder: for n = 10, a half-way draw of 0x80000000
// gives 5. For positive n the result stays below n.
int rng::below(int n) {
  return static_cast<int>(((next() >> 32) * static_cast<uint64_t>(n)) >> 32);
}

double rng::normal() {
  // Sum of four uniform 16-bit parts: mean 131070, standard deviation 65536/sqrt(3).
  const uint64_t v = next();
  // One draw supplies all four parts, so the result never goes beyond about 3.46 either way.
  const uint64_t s = (v & 0xFFFF) + ((v >> 16) & 0xFFFF) + ((v >> 32) & 0xFFFF) + (v >> 48);
  return (static_cast<double>(s) - 131070.0) * (1.7320508075688772 / 65536.0);
}

double det_sin(double x) {
  int q = 0;
  const double r = reduce_half_pi(x, &q);
  // Each quarter turn swaps sine and cosine or flips the sign: sin(2) is cos_poly(0.429), about
  // 0.909.
  switch (q) {
    case 0: return sin_poly(r);
    case 1: return cos_poly(r);
    case 2: return -sin_poly(r);
    default: return -cos_poly(r);
  }
}

double det_cos(double x) {
  int q = 0;
  const double r = reduce_half_pi(x, &q);
  switch (q) {
    case 0: return cos_poly(r);
    case 1: return -sin_poly(r);
    case 2: return -cos_poly(r);
    default: return sin_poly(r);
  }
}

double det_atan2(double y, double x) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  if (ax == 0.0 && ay == 0.0) return 0.0;
  // Dividing the smaller side by the larger keeps the ratio in 0..1 and the divisor above zero.
  // For y = 1, x = -1 this gives pi/4, and the next line turns it into 3pi/4.
  double a = ay <= ax ? atan01(ay / ax) : k_pi / 2.0 - atan01(ax / ay);
  if (x < 0.0) a = k_pi - a;
  return y < 0.0 ? -a : a;
}

double det_exp(double x) {
  constexpr double ln2_hi = 6.93147180369123816490e-01;
  constexpr double ln2_lo = 1.90821492927058770002e-10;
  x = clampd(x, -700.0, 700.0);
  // Splits x into k ln 2 + r, so the series sees only a small r: x = 1 gives k = 1, r = 0.307, and
  // 1.359 doubled is 2.718.
  const double k = std::floor(x * 1.4426950408889634 + 0.5);
  const double r = (x - k * ln2_hi) - k * ln2_lo;
  // Horner on 1 + r + r^2/2! + ... + r^13/13!, written out so the order is plain.
  double p = 1.0 / 6227020800.0;
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  return std::ldexp(p, static_cast<int>(k));
}

// Brings an angle into [0, pi), treating half a turn as no change. Rounding can land a tiny
// negative angle on pi itself, which becomes 0.
double wrap_pi(double a) {
  a = a - k_pi * std::floor(a / k_pi);
  return a >= k_pi || a < 0.0 ? 0.0 : a;
}

noise_field::noise_field(rng& r, double x0, double y0, double w, double h, double cell)
    : x0_(x0), y0_(y0), inv_cell_(1.0 / cell) {
  // The four extra nodes leave room for the spline's neighbours: width 100 with cell 25 gives 8.
  gw_ = static_cast<int>(clampd(w / cell, 0.0, 4096.0)) + 4;
  gh_ = static_cast<int>(clampd(h / cell, 0.0, 4096.0)) + 4;
  g_.resize(static_cast<size_t>(gw_) * static_cast<size_t>(gh_));
  for (float& v : g_) v = static_cast<float>(r.range(-1.0, 1.0));
}

double noise_field::at(double x, double y) const {
  if (g_.empty()) return 0.0;
  // Lattice index 1 sits at (x0, y0), so the spline's left neighbour exists.
  const double gx = clampd((x - x0_) * inv_cell_ + 1.0, 1.0, gw_ - 2.001);
  const double gy = clampd((y - y0_) * inv_cell_ + 1.0, 1.0, gh_ - 2.001);
  const int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
  const double fx = gx - ix, fy = gy - iy;
  // The weights add up to 1 (1/6, 4/6, 1/6, 0 at f = 0), so the noise stays within the nodes'
  // -1..1.
  const auto weights = [](double f, double* w) {
    const double f2 = f * f, f3 = f2 * f;
    w[0] = (1.0 - f) * (1.0 - f) * (1.0 - f) / 6.0;
    w[1] = (3.0 * f3 - 6.0 * f2 + 4.0) / 6.0;
    w[2] = (-3.0 * f3 + 3.0 * f2 + 3.0 * f + 1.0) / 6.0;
    w[3] = f3 / 6.0;
  };
  double wx[4], wy[4];
  weights(fx, wx);
  weights(fy, wy);
  double s = 0.0;
  for (int j = 0; j < 4; ++j) {
    const float* row = &g_[static_cast<size_t>(iy - 1 + j) * static_cast<size_t>(gw_) + static_cast<size_t>(ix - 1)];
    const double rs = wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3];
    s += wy[j] * rs;
  }
  return s;
}

float sample_bilinear(const float* img, int w, int h, float x, float y, float outside) {
  // Written as a negated test so that NaN counts as outside too.
  if (!(x >= 0.0f && y >= 0.0f && x <= static_cast<float>(w - 1) && y <= static_cast<float>(h - 1))) return outside;
  int ix = static_cast<int>(x), iy = static_cast<int>(y);
  // On the last column the cell to its left is used with fx = 1, which gives the last pixel
  // exactly. An image one pixel wide stays at column 0.
  if (ix > w - 2) ix = w - 2 < 0 ? 0 : w - 2;
  if (iy > h - 2) iy = h - 2 < 0 ? 0 : h - 2;
  const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
  const int ix1 = ix + 1 < w ? ix + 1 : ix, iy1 = iy + 1 < h ? iy + 1 : iy;
  const float* r0 = img + static_cast<size_t>(iy) * static_cast<size_t>(w);
  const float* r1 = img + static_cast<size_t>(iy1) * static_cast<size_t>(w);
  const float top = r0[ix] + (r0[ix1] - r0[ix]) * fx;
  const float bot = r1[ix] + (r1[ix1] - r1[ix]) * fx;
  return top + (bot - top) * fy;
}

}  // namespace fingergen::detail

// Internals shared by the generator's files: seeded random numbers, elementary
// functions with a fixed evaluation order, smooth random fields and sampling.
// The C library's sin/exp/atan2 may differ in the last bit between the host
// (which may pick FMA variants at run time) and the target, so none is used.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/fingergen/fingergen.h"

namespace fingergen::detail {

constexpr double k_pi = 3.14159265358979323846;

// splitmix64: small state, good mixing, same sequence everywhere. A stream tag
// keeps each use of one seed independent of how many numbers another draws.
class rng {
 public:
  rng(uint64_t seed, uint64_t stream);
  uint64_t next();
  double uniform();                   // [0, 1)
  double range(double lo, double hi); // [lo, hi)
  int below(int n);                   // 0..n-1, n > 0
  double normal();                    // approximately N(0, 1), bounded by +-3.5
 private:
  uint64_t s_;
};

// Elementary functions, accurate to about 1e-13 relative, identical on every
// IEEE-754 machine with round-to-nearest.
double det_sin(double x);
double det_cos(double x);
double det_atan2(double y, double x);
double det_exp(double x);  // x clamped to [-700, 700]

// Wraps an angle into [0, pi).
double wrap_pi(double a);

// Clamps v to [lo, hi]; NaN gives lo.
inline double clampd(double v, double lo, double hi) { return v > lo ? (v < hi ? v : hi) : lo; }
inline float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }
// Rounds a value already clamped to [0, 255] to a byte.
inline uint8_t to_byte(double v) { return static_cast<uint8_t>(clampd(v, 0.0, 255.0) + 0.5); }
// 3t^2 - 2t^3 of t clamped to [0, 1].
inline double smoothstep(double t) {
  t = clampd(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// A smooth random field on the plane: random lattice values in [-1, 1] every
// `cell` pixels over [x0, x0 + w] x [y0, y0 + h], interpolated by a uniform
// cubic B-spline (smooth, no overshoot; values shrink towards about +-0.7).
class noise_field {
 public:
  noise_field() = default;
  noise_field(rng& r, double x0, double y0, double w, double h, double cell);
  double at(double x, double y) const;
 private:
  double x0_ = 0, y0_ = 0, inv_cell_ = 1;
  int gw_ = 0, gh_ = 0;
  std::vector<float> g_;
};

// Bilinear sample of a float image; outside the image gives `outside`.
float sample_bilinear(const float* img, int w, int h, float x, float y, float outside);

// Fills imp.grey from imp.depth and imp.contact: a light, slightly uneven
// background with column offsets; ridges dark. `noise` (fraction of full
// scale) is added off the finger, where depth carries none.
void render_grey(impression& imp, double noise, uint64_t seed);

}  // namespace fingergen::detail

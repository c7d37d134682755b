// Inverse and composition of the rigid transforms of the matching layer.
#include "SxAlg.h"

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
}  // namespace

void SxInvertHmatrix(ST_HMatrix* dst, const ST_HMatrix* src) {
  if (dst == nullptr || src == nullptr) return;
  const float* h = src->m;
  const float a = h[0], b = h[1], tx = h[2], c = h[3], d = h[4], ty = h[5];
  // Built apart from dst, which may be src.
  const ST_HMatrix inv{{a, -b, b * ty - tx * d, -c, d, tx * c - ty * a, h[6], h[7], h[8]}, -src->angle};
  *dst = inv;
}

ST_HMatrix* SxComposeHmatrix(ST_HMatrix* dst, const ST_HMatrix* a, const ST_HMatrix* b) {
  if (dst == nullptr || a == nullptr || b == nullptr) return dst;
  ST_HMatrix out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s += b->m[r * 3 + k] * a->m[k * 3 + c];
      out.m[r * 3 + c] = s;
    }
  float angle = a->angle + b->angle;
  if (angle > kPi)
    angle -= kTwoPi;
  else if (angle <= -kPi)
    angle += kTwoPi;
  out.angle = angle;
  *dst = out;
  return dst;
}

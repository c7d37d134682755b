// Point arithmetic shared by the rigid-transform estimators: coordinate
// differences (integer points subtract exactly before converting), edge
// lengths, the angle at a vertex and the residual of a rigid map. Internal to
// the SxImgProc sources.
#pragma once
#include <cmath>
#include <cstdint>

#include "SxImgProc.h"

namespace sxransac {

inline float diff(int16_t a, int16_t b) { return static_cast<float>(static_cast<int32_t>(a) - static_cast<int32_t>(b)); }
inline float diff(float a, float b) { return a - b; }

inline float coord(int16_t v) { return static_cast<float>(v); }
inline float coord(float v) { return v; }

// Euclidean distance in single precision.
template <class P>
float dist(const P& a, const P& b) {
  const float dx = diff(a.x, b.x);
  const float dy = diff(a.y, b.y);
  return std::sqrt(dx * dx + dy * dy);
}

// The angle in degrees at vertex between u = c - vertex and v = a - vertex:
// the cosine (u.v) / sqrt(|u|^2 |v|^2), the product replaced by 1 when it is
// 0 (so a zero-length ray gives 90), clipped to 0 and 180 at +-1.
template <class P>
float angle_at(const P& a, const P& vertex, const P& c) {
  const float ux = diff(c.x, vertex.x), uy = diff(c.y, vertex.y);
  const float vx = diff(a.x, vertex.x), vy = diff(a.y, vertex.y);
  float z = (ux * ux + uy * uy) * (vx * vx + vy * vy);
  if (z == 0.0f) z = 1.0f;
  const float cosv = (ux * vx + uy * vy) / std::sqrt(z);
  if (cosv >= 1.0f) return 0.0f;
  if (cosv <= -1.0f) return 180.0f;
  return std::acos(cosv) * 57.295776f;
}

// q mapped by the rotation (c, s) and the translation (tx, ty).
struct mapped {
  float x, y;
};
template <class P>
mapped map_point(const P& q, float c, float s, float tx, float ty) {
  const float qx = coord(q.x), qy = coord(q.y);
  return {(c * qx - s * qy) + tx, (s * qx + c * qy) + ty};
}

// The transform record of a fit: [c, -s, tx; s, c, ty; 0, 0, 1] and theta.
inline void write_hmatrix(ST_HMatrix* h, float tx, float ty, float theta) {
  const float c = std::cos(theta), s = std::sin(theta);
  *h = ST_HMatrix{{c, -s, tx, s, c, ty, 0.0f, 0.0f, 1.0f}, theta};
}

}  // namespace sxransac

// Helpers shared by the contour module's sources (not part of its interface).
#pragma once
#include <cmath>
#include <cstdint>

#include "SxContourProc.h"

namespace sxcontour {

// The vertices of c that may be read: its count, or 0 when c breaks the
// contour invariants (a caller-built or corrupted contour reads as empty).
inline int readable(const ST_Contour& c) {
  if (c.count < 0 || c.count > c.capacity || (c.capacity > 0) != (c.points != nullptr)) return 0;
  return c.count;
}

// True when *c can take need vertices.
inline bool writable(const ST_Contour* c, int64_t need) {
  return c != nullptr && c->points != nullptr && c->capacity >= need;
}

inline bool finite(ST_Point2f p) { return std::isfinite(p.x) && std::isfinite(p.y); }

inline bool same(ST_Point2f a, ST_Point2f b) { return a.x == b.x && a.y == b.y; }

// Orientation sum S of n points, each term in single precision, summed in
// single precision.
inline float orientation_sum(const ST_Point2f* p, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) {
    const ST_Point2f& a = p[i == 0 ? n - 1 : i - 1];
    const ST_Point2f& b = p[i];
    s += a.x * b.y - a.y * b.x;
  }
  return s;
}

// |S / 2| in double, as float; 0 when S is not finite.
inline float area_of_sum(float s) {
  if (!std::isfinite(s)) return 0.0f;
  return static_cast<float>(std::fabs(static_cast<double>(s) * 0.5));
}

}  // namespace sxcontour

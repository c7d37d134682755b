// Window overlap: the intersection of two convex quadrilaterals and of a
// sensor window with its image under a transform.
#include <algorithm>
#include <array>
#include <cmath>

#include "SxContourProc/internal.h"

using sxcontour::finite;
using sxcontour::writable;

namespace {

// 16 edge crossings and 4 + 4 corners.
constexpr int kMaxCandidates = 24;

// True when v lies inside (or on the boundary of, for positive orientation)
// the quadrilateral q: on the same side of all four edges.
bool corner_inside(ST_Point2f v, const ST_Point2f q[4]) {
  int nonNegative = 0, negative = 0;
  for (int j = 0; j < 4; ++j) {
    ST_Point2f e;
    SxPointSub(&e, q[(j + 1) % 4], q[j]);
    const float c = e.x * (v.y - q[j].y) - e.y * (v.x - q[j].x);
    if (c >= 0.0f) ++nonNegative;
    if (c < 0.0f) ++negative;
  }
  return nonNegative == 4 || negative == 4;
}

// Twice the area that dropping vertex k of the closed polygon p[0..n) would
// remove.
double contribution(const ST_Point2f* p, int n, int k) {
  const ST_Point2f& a = p[(k + n - 1) % n];
  const ST_Point2f& b = p[k];
  const ST_Point2f& c = p[(k + 1) % n];
  const double ux = static_cast<double>(b.x) - a.x, uy = static_cast<double>(b.y) - a.y;
  const double vx = static_cast<double>(c.x) - a.x, vy = static_cast<double>(c.y) - a.y;
  return std::fabs(ux * vy - uy * vx);
}

// Sorts p[0..n) by angle about their centroid (positive orientation),
// collinear ties by distance, then rotates the cycle so that the candidate
// that was first stays first.
void order_by_angle(ST_Point2f* p, int n) {
  double cx = 0.0, cy = 0.0;
  for (int i = 0; i < n; ++i) {
    cx += p[i].x;
    cy += p[i].y;
  }
  cx /= n;
  cy /= n;
  struct keyed {
    double angle, dist;
    ST_Point2f v;
    bool first;
  };
  std::array<keyed, kMaxCandidates> k{};
  for (int i = 0; i < n; ++i) {
    const double dx = p[i].x - cx, dy = p[i].y - cy;
    k[i] = {std::atan2(dy, dx), dx * dx + dy * dy, p[i], i == 0};
  }
  std::sort(k.begin(), k.begin() + n, [](const keyed& a, const keyed& b) {
    return a.angle != b.angle ? a.angle < b.angle : a.dist < b.dist;
  });
  const auto start = std::find_if(k.begin(), k.begin() + n, [](const keyed& e) { return e.first; });
  std::rotate(k.begin(), start, k.begin() + n);
  for (int i = 0; i < n; ++i) p[i] = k[i].v;
}

}  // namespace

int SxQuadIntersect(const ST_Point2f a[4], const ST_Point2f b[4], ST_Contour* out) {
  if (a == nullptr || b == nullptr || !writable(out, SX_OVERLAP_VERTICES)) return -1;

  std::array<ST_Point2f, kMaxCandidates> p{};
  int n = 0;
  // Anything not finite (from an absurd transform) never becomes a vertex.
  const auto add = [&](ST_Point2f v) {
    if (finite(v)) p[n++] = v;
  };

  for (int i = 0; i < 4; ++i) {
    ST_Point2f d;
    SxPointSub(&d, a[(i + 1) % 4], a[i]);
    for (int j = 0; j < 4; ++j) {
      ST_Point2f e;
      SxPointSub(&e, b[(j + 1) % 4], b[j]);
      const float den = e.x * d.y - e.y * d.x;
      if (std::fabs(static_cast<double>(den)) < 1e-6) continue;  // parallel
      const float rx = b[j].x - a[i].x, ry = b[j].y - a[i].y;
      const float t = (d.x * ry - rx * d.y) / den;  // along b's edge
      const float s = (e.x * ry - e.y * rx) / den;  // along a's edge
      if (t >= 0.0f && t <= 1.0f && s >= 0.0f && s <= 1.0f) add({a[i].x + s * d.x, a[i].y + s * d.y});
    }
  }
  const bool crossing = n > 0;
  for (int i = 0; i < 4; ++i)
    if (corner_inside(a[i], b)) add(a[i]);
  for (int i = 0; i < 4; ++i)
    if (corner_inside(b[i], a)) add(b[i]);

  // Coincident candidates merge: a duplicate is replaced by the last one.
  for (int i = 0; i < n; ++i) {
    int j = i + 1;
    while (j < n) {
      const float dx = p[i].x - p[j].x;
      const float dy = p[i].y - p[j].y;
      const float d2 = dx * dx + dy * dy;
      if (static_cast<double>(d2) <= 1e-16) {
        p[j] = p[n - 1];
        --n;
      } else {
        ++j;
      }
    }
  }

  // Boundary order. All candidates lie on the convex overlap's boundary, so
  // their angle about the centroid orders them; taken in double, this holds
  // for candidates a rounding apart on nearly collinear edges too, where
  // choosing the next vertex by the sign of a float cross product can
  // backtrack and cross the polygon over itself.
  if (n >= 3) order_by_angle(p.data(), n);

  // More than 8 distinct candidates only arise from rounding (a corner a
  // hair away from the other quadrilateral's edge): drop the vertex whose
  // removal loses the least area, one at a time, keeping the order.
  while (n > SX_OVERLAP_VERTICES) {
    int worst = 0;
    double least = contribution(p.data(), n, 0);
    for (int k = 1; k < n; ++k) {
      const double c = contribution(p.data(), n, k);
      if (c < least) {
        least = c;
        worst = k;
      }
    }
    for (int k = worst; k + 1 < n; ++k) p[k] = p[k + 1];
    --n;
  }

  out->count = n;
  for (int k = 0; k < n; ++k) out->points[k] = p[k];
  if (n >= 3) {
    SxOrientContour(out);
    return 0;
  }
  return (n > 0 && crossing) ? 1 : 0;
}

int SxCalcInterSectionContour(const ST_Transform2x3* m, int width, int height, ST_Contour* out) {
  if (m == nullptr || !writable(out, SX_OVERLAP_VERTICES)) return -1;
  bool ok = width >= 1 && height >= 1;
  for (float v : m->m) ok = ok && std::isfinite(v);
  if (!ok) {
    out->count = 0;
    return -1;
  }
  const float w = static_cast<float>(width - 1), h = static_cast<float>(height - 1);
  const ST_Point2f r[4] = {{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}};
  ST_Point2f t[4];
  const float* k = m->m;
  for (int i = 0; i < 4; ++i) t[i] = {k[0] * r[i].x + k[1] * r[i].y + k[2], k[3] * r[i].x + k[4] * r[i].y + k[5]};
  return SxQuadIntersect(r, t, out);
}

float SxCalcInterSectionArea(const ST_Transform2x3* m, int width, int height) {
  ST_Contour c;
  SxInitContours(&c, SX_OVERLAP_VERTICES);
  SxCalcInterSectionContour(m, width, height, &c);
  const float area = (c.points != nullptr && c.count >= 3) ? SxContourArea(c) : 0.0f;
  SxReleaseContours(&c);
  return area;
}

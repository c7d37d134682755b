// Geometry references shared by the contour and polygon tests.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

#include "SxContourProc.h"

namespace georef {

// Area of subject clipped by the convex, positively oriented clip polygon
// (Sutherland-Hodgman in double precision).
inline double clipped_area(const std::vector<ST_Point2f>& subject, const std::vector<ST_Point2f>& clip) {
  struct pt {
    double x, y;
  };
  std::vector<pt> out;
  for (const auto& p : subject) out.push_back({p.x, p.y});
  for (size_t i = 0; i < clip.size() && !out.empty(); ++i) {
    const pt a{clip[i].x, clip[i].y}, b{clip[(i + 1) % clip.size()].x, clip[(i + 1) % clip.size()].y};
    const auto side = [&](pt p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    std::vector<pt> in;
    in.swap(out);
    for (size_t j = 0; j < in.size(); ++j) {
      const pt p = in[j], q = in[(j + 1) % in.size()];
      const double sp = side(p), sq = side(q);
      if ((sp >= 0) != (sq >= 0)) {
        const double t = sp / (sp - sq);
        out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
      }
      if (sq >= 0) out.push_back(q);
    }
  }
  double s = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const pt& a = out[i == 0 ? out.size() - 1 : i - 1];
    s += a.x * out[i].y - a.y * out[i].x;
  }
  return std::fabs(s / 2);
}

// |got - want| within rel * |want|, or within abs_floor near zero.
inline bool near_rel(double got, double want, double rel, double abs_floor) {
  return std::fabs(got - want) <= std::max(abs_floor, rel * std::fabs(want));
}

// Rotation by deg about (cx, cy), then a shift by (tx, ty).
inline ST_Transform2x3 rigid(double deg, double cx, double cy, double tx, double ty) {
  const double a = deg * 3.141592653589793 / 180.0, c = std::cos(a), s = std::sin(a);
  return {{static_cast<float>(c), static_cast<float>(-s), static_cast<float>(cx - c * cx + s * cy + tx),
           static_cast<float>(s), static_cast<float>(c), static_cast<float>(cy - s * cx - c * cy + ty)}};
}

}  // namespace georef

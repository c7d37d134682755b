// The contour container, point arithmetic, polygon area, orientation and the
// equivalent rectangle.
//
// The allocation records of the two initialisers carry fixed source lines
// (100 and 135) that the library's log readers know; each is pinned with a
// static_assert on its own line.
#define SX_LOG_FILE "../src/SxContourProc"
#include <cmath>
#include <utility>

#include "SxContourProc/internal.h"
#include "SxImgProc.h"
#include "SxLog.h"

using sxcontour::readable;

namespace {

// n zeroed vertices, or nullptr when n is beyond one allocator block or the
// heap refuses (the allocator writes its own record).
ST_Point2f* alloc_points(int n) {
  if (n > INT32_MAX / static_cast<int>(sizeof(ST_Point2f))) return nullptr;
  return static_cast<ST_Point2f*>(SxSafeAlloc(n * static_cast<int>(sizeof(ST_Point2f))));
}

}  // namespace

// ---- point arithmetic ----

void SxPointSub(ST_Point2f* out, ST_Point2f a, ST_Point2f b) {
  if (out != nullptr) *out = {a.x - b.x, a.y - b.y};
}

// ---- area and orientation ----

float SxContourArea(ST_Contour c) {
  const int n = readable(c);
  if (n < 1) return 0.0f;
  return sxcontour::area_of_sum(sxcontour::orientation_sum(c.points, n));
}

int SxOrientContour(ST_Contour* c) {
  if (c == nullptr) return -1;
  const int n = readable(*c);
  if (n < 3) return -1;
  ST_Point2f* p = c->points;
  ST_Point2f d0;
  SxPointSub(&d0, p[0], p[n - 1]);
  for (int k = 1; k < n; ++k) {
    ST_Point2f d;
    SxPointSub(&d, p[k], p[k - 1]);
    const float z = d0.x * d.y - d0.y * d.x;
    if (z > 0.0f) break;
    if (z < 0.0f) {
      for (int i = 0; i < n / 2; ++i) SxSwapPoint(&p[i], &p[n - 1 - i]);
      break;
    }
    // z == 0 (or not a number): look at the next turn.
  }
  return 0;
}

// ---- equivalent rectangle ----

int SxContourEquivRect(ST_Contour c, float* area, float* shortSide, float* longSide) {
  if (area == nullptr || shortSide == nullptr || longSide == nullptr) return -1;
  *area = 0.0f;
  *shortSide = 0.0f;
  *longSide = 0.0f;
  const int n = readable(c);
  if (n < 1) return -1;
  const float a = SxContourArea(c);
  // Half the perimeter: squares in float, roots and sum in double.
  double h = 0.0;
  for (int i = 0; i < n; ++i) {
    const ST_Point2f& p = c.points[i];
    const ST_Point2f& q = c.points[(i + 1) % n];
    const float dx = q.x - p.x, dy = q.y - p.y;
    h += std::sqrt(static_cast<double>(dx * dx + dy * dy));
  }
  h *= 0.5;
  if (!std::isfinite(h)) return -1;
  *area = a;
  const double d = h * h - 4.0 * static_cast<double>(a);
  if (!(d >= 0.0)) return -1;
  const double root = std::sqrt(d);
  *shortSide = static_cast<float>((h - root) / 2.0);
  *longSide = static_cast<float>((h + root) / 2.0);
  return 0;
}

// ---- the container ----

void SxInitContours(ST_Contour* c, int n) {
  if (c == nullptr) return;
  *c = {0, 0, nullptr};
  if (n < 1) return;
  ST_Point2f* p = alloc_points(n);
  if (p == nullptr) {
    SX_LOGE("SxSafeAlloc() == null"); static_assert(__LINE__ == 100, "record line of SxInitContours");
    return;
  }
  *c = {0, n, p};
}

// A contour without vertices (never allocated, or refused) has nothing to free.
int SxReleaseContours(ST_Contour* c) {
  if (c == nullptr) return -1;
  if (c->points != nullptr) {
    SxSafeFree(c->points);
    *c = {0, 0, nullptr};
  }
  return 0;
}

// Point helpers off the overlap path.
void SxPointAdd(ST_Point2f* out, ST_Point2f a, ST_Point2f b) {
  if (out != nullptr) *out = {a.x + b.x, a.y + b.y};
}

void SxSwapPoint(ST_Point2f* a, ST_Point2f* b) {
  if (a != nullptr && b != nullptr) std::swap(*a, *b);
}

// Releases what c holds first, so a contour can be re-sized in place; unlike
// SxInitContours it reports a refused allocation in its result (its callers
// cannot tell an empty contour from a failed one otherwise).
int SxInitContours2(ST_Contour* c, int n) {
  if (c == nullptr) return -1;
  SxReleaseContours(c);
  *c = {0, 0, nullptr};
  if (n < 1) return 0;
  ST_Point2f* p = alloc_points(n);
  if (p == nullptr) {
    SX_LOGE("SxSafeAlloc() == null"); static_assert(__LINE__ == 135, "record line of SxInitContours2");
    return -1;
  }
  *c = {0, n, p};
  return 0;
}


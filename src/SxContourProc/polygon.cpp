// Convex polygon intersection, the point predicates and polygon tests, the
// overlap-area computation in one call, the module's self-check and the
// integer atan2.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "SxContourProc/internal.h"

using sxcontour::finite;
using sxcontour::readable;
using sxcontour::same;

namespace {

// The chase in SxConvexPolygonIntersect keeps one of these as its state: the polygon whose
// boundary currently runs inside the other, and whose vertices therefore belong to the result. It
// stays undecided until a crossing shows one edge head strictly left of the other edge.
enum class inside_flag { p_inside, q_inside, undecided };
// proper is a crossing strictly within both segments, vertex one at an end of either, and overlap
// a shared collinear stretch, the one code for which the second output point y is set as well.
enum class seg_code { none, proper, vertex, overlap };

// Intersection of segments ab and cd, in double precision.
seg_code segment_intersection(ST_Point2f a, ST_Point2f b, ST_Point2f c, ST_Point2f d, ST_Point2f* x, ST_Point2f* y) {
  const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y, dx = d.x, dy = d.y;
  // den is minus the cross product of ab and cd, so zero means parallel. For a=(0,0), b=(10,0),
  // c=(5,-2), d=(5,2): den = -40, ns = -20 and nt = -20, hence s = t = 0.5 and the crossing is (5,
  // 0).
  const double den = ax * (dy - cy) + bx * (cy - dy) + dx * (by - ay) + cx * (ay - by);
  if (den != 0.0) {
    const float ns = static_cast<float>(ax * (dy - cy) + cx * (ay - dy) + dx * (cy - ay));
    const float nt = static_cast<float>(cx * (ay - by) + ax * (by - cy) + bx * (cy - ay));
    const float s = static_cast<float>(ns / den);
    const float t = static_cast<float>(nt / den);
    // Written as a negated conjunction so that a NaN parameter also counts as no crossing.
    if (!(s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f)) return seg_code::none;
    *x = {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
    return (s == 0.0f || s == 1.0f || t == 0.0f || t == 1.0f) ? seg_code::vertex : seg_code::proper;
  }
  // Parallel: only collinear segments can share points.
  if (SxAreaSign(a, b, c) != 0) return seg_code::none;
  // Two containments identify the shared stretch. With ab spanning 0..10 and cd spanning 4..14 on
  // one line, c lies in ab and b in cd, so the answer is c..b, 4..10. Segments that meet end to
  // end give the same point twice.
  const bool cab = SxPointBetween(a, b, c) != 0, dab = SxPointBetween(a, b, d) != 0;
  const bool acd = SxPointBetween(c, d, a) != 0, bcd = SxPointBetween(c, d, b) != 0;
  const auto hit = [&](ST_Point2f u, ST_Point2f v) {
    *x = u;
    *y = v;
    return seg_code::overlap;
  };
  if (cab && dab) return hit(c, d);
  if (acd && bcd) return hit(a, b);
  if (cab && bcd) return hit(c, b);
  if (cab && acd) return hit(c, a);
  if (dab && bcd) return hit(d, b);
  if (dab && acd) return hit(d, a);
  return seg_code::none;
}

// The output list behind a placeholder: a write appends unless it repeats
// the last point exactly; nothing is written past the capacity.
struct point_writer {
  // Borrowed from the output contour, not owned. The list must be started with force, because put
  // reads the previous entry.
  ST_Point2f* pts;
  int count;
  int capacity;
  bool overflow;

  void force(ST_Point2f v) {
    // The flag stays set once raised, and the chase tests it at the end of each step.
    if (count >= capacity) {
      overflow = true;
      return;
    }
    pts[count++] = v;
  }
  void put(ST_Point2f v) {
    if (!same(v, pts[count - 1])) force(v);
  }
};

// |S / 2| with each term in double and the running sum kept in float.
float polygon_area(const ST_Point2f* p, int k) {
  float s = 0.0f;
  for (int i = 0; i < k; ++i) {
    const ST_Point2f& a = p[i == 0 ? k - 1 : i - 1];
    const ST_Point2f& b = p[i];
    // Products in double avoid the overflow and cancellation that single precision terms would
    // suffer; the rounding of the running sum to float remains.
    s = static_cast<float>(static_cast<double>(s) +
                           (static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x));
  }
  return sxcontour::area_of_sum(s);
}

// True when no vertex of p lies outside the convex, positively oriented q.
bool all_inside(const ST_Point2f* p, int n, const ST_Point2f* q, int m) {
  // Walks each edge of q from predecessor to vertex. Points within the tolerance of SxAreaSign
  // count as inside, so a touching polygon passes.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j)
      if (SxAreaSign(q[j == 0 ? m - 1 : j - 1], q[j], p[i]) < 0) return false;
  return true;
}

bool all_finite(const ST_Point2f* p, int n) {
  for (int i = 0; i < n; ++i)
    if (!finite(p[i])) return false;
  return true;
}

}  // namespace

// ---- point predicates ----

int SxAreaSign(ST_Point2f a, ST_Point2f b, ST_Point2f c) {
  const float ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
  // The threshold applies to the cross product itself, not to a distance, so it depends on edge
  // length: two perpendicular edges of 0.001 give z = 1e-6 and read as collinear.
  const double z = static_cast<double>(ux) * vy - static_cast<double>(uy) * vx;
  if (z > 1e-5) return 1;
  if (z < -1e-5) return -1;
  return 0;
}

int SxPointBetween(ST_Point2f a, ST_Point2f b, ST_Point2f c) {
  // For a point already known to be collinear, one coordinate settles the matter; y is needed for
  // vertical segments, where the x range is a single value.
  if (a.x != b.x) return ((a.x <= c.x && c.x <= b.x) || (b.x <= c.x && c.x <= a.x)) ? 1 : 0;
  return ((a.y <= c.y && c.y <= b.y) || (b.y <= c.y && c.y <= a.y)) ? 1 : 0;
}

// ---- convex intersection ----

int SxConvexPolygonIntersect(ST_Contour p, ST_Contour q, ST_Contour* out, float* area) {
  if (out == nullptr || area == nullptr) return -1;
  // The raw counts are tested before the invariants, which is what separates result 0 for a small
  // polygon from -1 for a broken one.
  if (p.count < 3 || q.count < 3) {
    *area = 0.0f;
    return 0;
  }
  *area = 0.0f;
  const int n = readable(p), m = readable(q);
  // Two quadrilaterals need 2 * (4 + 4) + 1 = 17 entries, one of them for the placeholder.
  if (n < 3 || m < 3 || !sxcontour::writable(out, SxConvexIntersectCapacity(n, m))) return -1;
  const ST_Point2f* P = p.points;
  const ST_Point2f* Q = q.points;
  if (!all_finite(P, n) || !all_finite(Q, m)) return -1;

  // Points go straight into out while P and Q are still being read, so out must not share its
  // vertices with either input.
  point_writer w{out->points, 0, out->capacity, false};
  // Occupies entry 0 so that put has a predecessor to compare with; it is shifted out before the
  // result is returned.
  w.force({FLT_MAX, FLT_MAX});
  // a and b index the heads of the current edges; aa and ba count the advances made on each
  // polygon.
  int a = 0, b = 0;
  int64_t aa = 0, ba = 0;
  inside_flag flag = inside_flag::undecided;
  bool firstPending = true, early = false;
  const auto advance_a = [&] {
    // The head is recorded before moving on, and only while p is the inner polygon, so outer
    // vertices are passed over silently.
    if (flag == inside_flag::p_inside) w.put(P[a]);
    ++aa;
    a = a + 1 == n ? 0 : a + 1;
  };
  const auto advance_b = [&] {
    if (flag == inside_flag::q_inside) w.put(Q[b]);
    ++ba;
    b = b + 1 == m ? 0 : b + 1;
  };
  // Each turn compares one edge of p with one of q, records a crossing and advances one of them.
  // The chase ends when both polygons have completed a lap, or when either has made two, which
  // bounds it for degenerate input.
  do {
    const int a1 = a == 0 ? n - 1 : a - 1, b1 = b == 0 ? m - 1 : b - 1;
    ST_Point2f A, B;
    SxPointSub(&A, P[a], P[a1]);
    SxPointSub(&B, Q[b], Q[b1]);
    const int cross = SxAreaSign({0.0f, 0.0f}, A, B);
    // aHB tells on which side of q's edge the head of p's edge lies, and bHA the reverse. Positive
    // means the inner side, since both polygons are positively oriented.
    const int aHB = SxAreaSign(Q[b1], Q[b], P[a]);
    const int bHA = SxAreaSign(P[a1], P[a], Q[b]);
    ST_Point2f x{}, y{};
    const seg_code code = segment_intersection(P[a1], P[a], Q[b1], Q[b], &x, &y);
    if (code == seg_code::proper || code == seg_code::vertex) {
      if (flag == inside_flag::undecided && firstPending) {
        // Counting restarts at the first crossing so that both polygons get a full lap from there.
        // The put that follows finds the same point and adds nothing.
        aa = ba = 0;
        firstPending = false;
        w.force(x);
      }
      w.put(x);
      if (aHB > 0) flag = inside_flag::p_inside;
      else if (bHA > 0) flag = inside_flag::q_inside;
    }
    const double dot = static_cast<double>(A.x) * B.x + static_cast<double>(A.y) * B.y;
    if (code == seg_code::overlap && dot < 0.0) {
      // Opposite polygons sharing an edge: the shared segment, no area.
      w.put(x);
      w.put(y);
      early = true;
      break;
    }
    // With both heads on the outer side, the parallel edges run in opposite directions and the
    // polygons lie back to back.
    if (cross == 0 && aHB < 0 && bHA < 0) {
      early = true;  // parallel and apart: disjoint
      break;
    }
    // Collinear edges in the same direction: the branch picks the polygon that is not marked as
    // inside, so this step records no vertex.
    if (cross == 0 && aHB == 0 && bHA == 0) {
      if (flag == inside_flag::p_inside) advance_b();
      else advance_a();
    } else if (cross >= 0) {
      // B turns left from A here. If q's head is already left of p's edge, it has passed that line
      // and p must catch up; otherwise q is still heading for it and moves. The negative case
      // below mirrors this.
      if (bHA > 0) advance_a();
      else advance_b();
    } else {
      if (aHB > 0) advance_b();
      else advance_a();
    }
  } while (!w.overflow && (aa < n || ba < m) && aa < 2 * int64_t{n} && ba < 2 * int64_t{m});

  if (w.overflow) {
    out->count = 0;
    return -1;
  }
  // Crossings that merely touch can leave the flag undecided too, so containment is tested rather
  // than assumed.
  if (!early && flag == inside_flag::undecided) {
    // The boundaries never crossed: disjoint, or one inside the other.
    const ST_Point2f* inner = nullptr;
    int k = 0;
    if (all_inside(P, n, Q, m)) {
      inner = P;
      k = n;
    } else if (all_inside(Q, m, P, n)) {
      inner = Q;
      k = m;
    }
    if (inner != nullptr) {
      std::copy(inner, inner + k, out->points);
      out->count = k;
      *area = polygon_area(out->points, k);
      return out->count + 1;
    }
  }
  // Drop the placeholder.
  const int k = w.count - 1;
  // Source and destination overlap; a forward copy is correct because the destination starts
  // first.
  std::copy(out->points + 1, out->points + w.count, out->points);
  out->count = k;
  if (!early && k > 0) {
    *area = polygon_area(out->points, k);
    if (same(out->points[k - 1], out->points[0])) out->count = k - 1;
  }
  // Adding one keeps an empty intersection, result 1, apart from the 0 returned for too few
  // vertices.
  return out->count + 1;
}

// ---- polygon tests ----

int SxPointInPolygon(ST_Contour poly, ST_Point2f p) {
  const int n = readable(poly);
  if (n < 3) return -1;
  int crossings = 0;
  // Starting from the last vertex makes the closing edge the first one tested.
  ST_Point2f prev = poly.points[n - 1];
  for (int i = 0; i < n; ++i) {
    const ST_Point2f cur = poly.points[i];
    // A vertex level with p counts as below it, so a ray through a vertex is counted once: for
    // p=(0,0), the edge (5,-5)-(5,0) is skipped and (5,0)-(5,5) is counted.
    if ((prev.y <= p.y && cur.y <= p.y) || (prev.y > p.y && cur.y > p.y) || (prev.x < p.x && cur.x < p.x)) {
      // Not straddling the ray to the right of p: only p on the edge counts.
      if (same(cur, p)) return 0;
      if (prev.y == p.y && cur.y == p.y &&
          ((prev.x <= p.x && p.x <= cur.x) || (cur.x <= p.x && p.x <= prev.x)))
        return 0;
    } else {
      // After the sign change for edges running towards smaller y, z is positive when the edge
      // passes right of p. For p=(5,5) and the edge (10,0)-(10,10), z = 50. Zero is tested
      // exactly, without a tolerance.
      double z = (static_cast<double>(p.y) - prev.y) * (static_cast<double>(cur.x) - prev.x) -
                 (static_cast<double>(p.x) - prev.x) * (static_cast<double>(cur.y) - prev.y);
      if (z == 0.0) return 0;
      if (cur.y < prev.y) z = -z;
      if (z > 0.0) ++crossings;
    }
    prev = cur;
  }
  return (crossings % 2 == 1) ? 1 : -1;
}

int SxPointsInPolygon(ST_Contour a, ST_Contour b) {
  // Only vertices are examined, so for a concave outer polygon an edge between two inside vertices
  // may still leave it.
  const auto none_outside = [](ST_Contour outer, ST_Contour inner) {
    const int k = readable(inner);
    for (int i = 0; i < k; ++i)
      if (SxPointInPolygon(outer, inner.points[i]) == -1) return false;
    return true;
  };
  return (none_outside(a, b) || none_outside(b, a)) ? 1 : 0;
}

int SxSegmentIntersect(ST_Point2f p1, ST_Point2f p2, ST_Point2f p3, ST_Point2f p4, ST_Point2f* out) {
  if (out == nullptr) return 0;
  // Cheap rejection by bounding boxes; boxes that just touch go on to the exact tests.
  if (std::min(p1.x, p2.x) > std::max(p3.x, p4.x) || std::min(p3.x, p4.x) > std::max(p1.x, p2.x) ||
      std::min(p1.y, p2.y) > std::max(p3.y, p4.y) || std::min(p3.y, p4.y) > std::max(p1.y, p2.y))
    return 0;
  const auto orient = [](ST_Point2f a, ST_Point2f b, ST_Point2f c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  };
  // For (0,0)-(10,0) against (5,-2)-(5,2), o3 = -20 and o4 = 20, and o1 = 20 and o2 = -20: each
  // segment separates the other's ends. Then den = 40 and t = 0.5, giving (5, 0).
  const float o3 = orient(p1, p2, p3), o4 = orient(p1, p2, p4);
  const float o1 = orient(p3, p4, p1), o2 = orient(p3, p4, p2);
  // Collinear segments share no single crossing point.
  if ((o3 == 0.0f && o4 == 0.0f) || (o1 == 0.0f && o2 == 0.0f)) return 0;
  // Same side, or touching at an end point (signs compared, so no product
  // can underflow to zero).
  const auto not_across = [](float u, float v) { return (u >= 0.0f && v >= 0.0f) || (u <= 0.0f && v <= 0.0f); };
  if (not_across(o3, o4) || not_across(o1, o2)) return 0;
  const float rx = p2.x - p1.x, ry = p2.y - p1.y, sx = p4.x - p3.x, sy = p4.y - p3.y;
  const float den = rx * sy - ry * sx;
  // The product can vanish through underflow even when the signs above disagree.
  if (den == 0.0f) return 0;
  const float t = ((p3.x - p1.x) * sy - (p3.y - p1.y) * sx) / den;
  const ST_Point2f x{p1.x + t * rx, p1.y + t * ry};
  if (!finite(x)) return 0;
  *out = x;
  return 1;
}

float SxPolygonIntersectArea(ST_Contour a, ST_Contour b, ST_Contour* out) {
  const int na = readable(a), nb = readable(b);
  if (na < 3 || nb < 3 || !sxcontour::writable(out, 1)) return -1.0f;
  if (!all_finite(a.points, na) || !all_finite(b.points, nb)) return -1.0f;
  int k = 0;
  bool full = false;
  // A full output is only flagged here, so nothing is written beyond the capacity. Points are
  // stored while a and b are still being read, so out must not share their vertices.
  const auto push = [&](ST_Point2f v) {
    if (k >= out->capacity) full = true;
    else out->points[k++] = v;
  };
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) {
      ST_Point2f x;
      if (SxSegmentIntersect(a.points[i], a.points[(i + 1) % na], b.points[j], b.points[(j + 1) % nb], &x) == 1)
        push(x);
    }
  // Boundary vertices are included because SxSegmentIntersect ignores touching. Two equal squares
  // yield no crossings but push 8 vertices, of which 4 survive, so the capacity must cover the
  // duplicates as well.
  for (int i = 0; i < na; ++i)
    if (SxPointInPolygon(b, a.points[i]) >= 0) push(a.points[i]);
  for (int i = 0; i < nb; ++i)
    if (SxPointInPolygon(a, b.points[i]) >= 0) push(b.points[i]);
  if (full) {
    out->count = 0;
    return -1.0f;
  }
  ST_Point2f* pts = out->points;
  // Boundary order of a convex point set: by angle around the centroid.
  double cx = 0.0, cy = 0.0;
  for (int i = 0; i < k; ++i) {
    cx += pts[i].x;
    cy += pts[i].y;
  }
  if (k > 0) {
    cx /= k;
    cy /= k;
  }
  const auto angle = [&](ST_Point2f v) { return std::atan2(static_cast<double>(v.y) - cy, static_cast<double>(v.x) - cx); };
  std::sort(pts, pts + k, [&](ST_Point2f u, ST_Point2f v) {
    const double au = angle(u), av = angle(v);
    if (au != av) return au < av;
    // Ties on the angle are broken by coordinates so that equal points become neighbours, which
    // std::unique relies on.
    if (u.x != v.x) return u.x < v.x;
    return u.y < v.y;
  });
  k = static_cast<int>(std::unique(pts, pts + k, same) - pts);
  out->count = k;
  return SxContourArea(*out);
}

// ---- overlap areas in one call, self-check ----

int SxCalcOverlapAreas(const ST_Transform2x3* m1, const ST_Transform2x3* m2, int width, int height, float* area1,
                       float* area2, float* shared) {
  if (m1 == nullptr || m2 == nullptr || area1 == nullptr || area2 == nullptr || shared == nullptr) return -1;
  ST_Contour first, second, both;
  SxInitContours(&first, SX_OVERLAP_VERTICES);
  SxInitContours(&second, SX_OVERLAP_VERTICES);
  // Room for two overlaps of 8 vertices each: 2 * (8 + 8) + 1 = 33.
  SxInitContours(&both, static_cast<int>(SxConvexIntersectCapacity(SX_OVERLAP_VERTICES, SX_OVERLAP_VERTICES)));
  *area1 = *area2 = *shared = 0.0f;
  int rc = -1;
  if (first.points != nullptr && second.points != nullptr && both.points != nullptr) {
    rc = 0;
    // The results can be ignored: a refused window or transform leaves the count at 0, so its area
    // stays 0 while this function still returns 0.
    SxCalcInterSectionContour(m1, width, height, &first);
    SxCalcInterSectionContour(m2, width, height, &second);
    if (first.count >= 3) *area1 = SxContourArea(first);
    if (second.count >= 3) *area2 = SxContourArea(second);
    // SxQuadIntersect has already given both overlaps the positive orientation that the convex
    // intersection requires.
    if (first.count >= 3 && second.count >= 3) SxConvexPolygonIntersect(first, second, &both, shared);
  }
  SxReleaseContours(&both);
  SxReleaseContours(&second);
  SxReleaseContours(&first);
  return rc;
}

void SxContourSelfCheck() {
  // A square and a diamond through its sides, both positively oriented.
  static constexpr ST_Point2f kSquare[4] = {{0.0f, 0.0f}, {10.0f, 0.0f}, {10.0f, 10.0f}, {0.0f, 10.0f}};
  // The diamond cuts each side of the square twice, for instance at (3, 0) and (7, 0), so the
  // overlap is an octagon that uses all 8 vertices. Its area is 100 - 4 * 4.5 = 82.
  static constexpr ST_Point2f kDiamond[4] = {{5.0f, -2.0f}, {12.0f, 5.0f}, {5.0f, 12.0f}, {-2.0f, 5.0f}};
  ST_Contour first, second, both;
  SxInitContours(&first, SX_OVERLAP_VERTICES);
  SxInitContours(&second, SX_OVERLAP_VERTICES);
  SxInitContours(&both, static_cast<int>(SxConvexIntersectCapacity(SX_OVERLAP_VERTICES, SX_OVERLAP_VERTICES)));
  SxQuadIntersect(kSquare, kDiamond, &first);
  SxQuadIntersect(kDiamond, kSquare, &second);
  if (first.count >= 3 && second.count >= 3) {
    float area = 0.0f;
    SxConvexPolygonIntersect(first, second, &both, &area);
  }
  SxReleaseContours(&both);
  SxReleaseContours(&second);
  SxReleaseContours(&first);
}

// ---- integer atan2 ----

int SxCordicAtan2Deg(int y, int x) {
  // The axes are answered first; this also guarantees that neither component is zero in the
  // scaling loop, which could otherwise run forever on a zero vector.
  if (y == 0) return x > 0 ? 0 : 180;
  if (x == 0) return y > 0 ? 90 : -90;
  // round(4096 * atan(2^-k)), k = 0..12.
  static constexpr std::array<int32_t, 13> kAtan = {3217, 1899, 1003, 509, 256, 128, 64, 32, 16, 8, 4, 2, 1};
  constexpr int32_t kPi = 12868, kHalfPi = 6434;
  // Widened before taking the magnitude, so the most negative int is handled too.
  int64_t X = std::llabs(static_cast<long long>(x));
  int64_t Y = std::llabs(static_cast<long long>(y));
  // Short vectors are scaled up first: the shifts below would otherwise eat
  // their bits (atan2(1, 2) came out 18 degrees unscaled).
  while (X < (int64_t{1} << 24) && Y < (int64_t{1} << 24)) {
    X <<= 1;
    Y <<= 1;
  }
  int32_t z = 0;
  for (size_t k = 0; k < kAtan.size(); ++k) {
    if (Y == 0) break;
    // Each step turns the vector towards the x axis by atan(2^-k) and adds the signed angle to z.
    // Both new components must be computed from the old pair. For (1, 1), step 0 makes Y zero and
    // stops with z = 3217.
    const int64_t d = Y > 0 ? 1 : -1;
    const int64_t nx = X + d * (Y >> k);
    const int64_t ny = Y - d * (X >> k);
    X = nx;
    Y = ny;
    z += static_cast<int32_t>(d) * kAtan[k];
  }
  int32_t theta;
  // z is the angle of the absolute components, so it is mirrored into the real quadrant: for x =
  // -1, y = 1, theta = 12868 - 3217 = 9651.
  if (x > 0) theta = y > 0 ? z : -z;
  else theta = y > 0 ? kPi - z : z - kPi;
  // Integer division truncates towards zero, so half the divisor is added or subtracted according
  // to the sign: (180 * 9651 + 6434) / 12868 = 135.
  return theta >= 0 ? (180 * theta + kHalfPi) / kPi : (180 * theta - kHalfPi) / kPi;
}

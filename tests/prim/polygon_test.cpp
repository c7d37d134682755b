// Convex polygon intersection, the point predicates and polygon tests, the
// overlap areas in one call, the self-check and the integer atan2.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SxContourProc.h"
#include "geometry_reference.h"
#include "support/prim/kit.h"

namespace {

using georef::clipped_area;
using georef::near_rel;
using georef::rigid;
using primkit::lib_log_capture;

using pts = std::vector<ST_Point2f>;

// Checks polygon intersections, point and segment predicates, overlap areas and the integer atan2
// against worked numbers and independent references. Polygons are built as plain vectors, and this
// helper lends one to the library as an ST_Contour over the vector's own storage, so the contour
// is valid only while the vector lives and is not resized. A negative count stands for the whole
// vector. Results go into a room, whose marker values reveal whether a refused call wrote
// anything. Areas are compared with clipped_area and, where OpenCV is built in, with its convex
// intersection too.
ST_Contour view(pts& p, int count = -1) {
  return {count < 0 ? static_cast<int32_t>(p.size()) : count, static_cast<int32_t>(p.size()), p.data()};
}

// Room for an intersection result, filled with a marker.
struct room {
  // p must be declared before c, because members are initialised in that order and c takes
  // p.data(). c points into p, so pass a room by reference: the c of a copy would still point into
  // the original.
  pts p;
  ST_Contour c;
  explicit room(int cap) : p(static_cast<size_t>(cap), ST_Point2f{-7, -7}), c{-1, cap, p.data()} {}
  // Looks at every slot up to the capacity, not just those below count, so a stray write shows
  // even when the count was left alone.
  bool untouched() const {
    if (c.count != -1) return false;
    for (const auto& v : p)
      if (v.x != -7 || v.y != -7) return false;
    return true;
  }
};

// The corners run along x first and then along y, which makes the shoelace area positive, the same
// orientation as random_convex.
pts square(float x, float y, float side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }

// A strictly convex, positively oriented polygon: n points on an ellipse at
// sorted random angles.
pts random_convex(primkit::rng& g, int n, double cx, double cy, double rx, double ry) {
  // An angle within 0.05 of an accepted one is thrown away and drawn again. Each accepted angle
  // blocks up to 0.1 of the 6.28 range, so n has to stay small, as it does for the callers here;
  // with hundreds of points the loop could not end.
  std::vector<double> ang;
  while (static_cast<int>(ang.size()) < n) {
    const double a = g.unit() * 6.283185307179586;
    bool apart = true;
    for (double b : ang) apart = apart && std::fabs(a - b) > 0.05;
    if (apart) ang.push_back(a);
  }
  std::sort(ang.begin(), ang.end());
  pts p;
  for (double a : ang) p.push_back({static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a))});
  return p;
}


// Keeps the return code beside the area, since a call can return a positive code and still have
// area 0.
struct result {
  int rc;
  float area;
};

result intersect(pts& p, pts& q, room& out) {
  // The area starts at -1, which no intersection can have, so a call that fails to write it is
  // noticed.
  result r{0, -1.0f};
  r.rc = SxConvexPolygonIntersect(view(p), view(q), &out.c, &r.area);
  return r;
}

class ConvexIntersectTest : public primkit::prim_test {};
class PolygonTestsTest : public primkit::prim_test {};
class CordicTest : public primkit::prim_test {};

// ---- convex intersection ----

TEST_F(ConvexIntersectTest, FixedCases) {
  struct row {
    const char* name;
    pts p, q;
    float area;
    int count;
  };
  // In the last row the triangle's sides are y = 2x + 5 and y = 17 - 2x. Within the square they
  // leave the 6 x 5 rectangle from y = 1 to 6, less two corners of 0.5 * 1 / 2 = 0.25 each: 30 -
  // 0.5 = 29.5, with six vertices. The diamond is half of its 10 x 10 square, so 50.
  const std::vector<row> table = {
      {"identical squares", square(0, 0, 4), square(0, 0, 4), 16, 4},
      {"offset unit squares", square(0, 0, 1), square(0.5f, 0.5f, 1), 0.25f, 4},
      {"disjoint", square(0, 0, 1), square(5, 5, 1), 0, 0},
      {"square inside a larger one", square(2, 2, 3), square(0, 0, 10), 9, 4},
      {"larger one around a square", square(0, 0, 10), square(2, 2, 3), 9, 4},
      {"inside, sharing a corner and two edges", square(0, 0, 3), square(0, 0, 10), 9, 4},
      {"diamond touching all four sides", {{5, 0}, {10, 5}, {5, 10}, {0, 5}}, square(0, 0, 10), 50, 4},
      {"triangle through a square", {{-2, 1}, {8, 1}, {3, 11}}, square(0, 0, 6), 29.5f, 6},
  };
  // t is a copy because view takes a non-const vector, which the const table cannot supply.
  for (auto t : table) {
    room out(static_cast<int>(SxConvexIntersectCapacity(static_cast<int64_t>(t.p.size()), static_cast<int64_t>(t.q.size()))));
    const result r = intersect(t.p, t.q, out);
    EXPECT_NEAR(r.area, t.area, 1e-4) << t.name;
    EXPECT_EQ(out.c.count, t.count) << t.name;
    // The code is the vertex count plus one: disjoint squares give 1 with no vertices. That keeps
    // 0 free for input with fewer than three vertices and -1 for refusals.
    EXPECT_EQ(r.rc, out.c.count + 1) << t.name;
    // The returned polygon is measured on its own, so a correct area with wrong vertices would
    // still fail; the next check confirms the table itself.
    EXPECT_NEAR(SxContourArea(out.c), t.area, 1e-4) << t.name;
    EXPECT_NEAR(clipped_area(t.p, t.q), t.area, 1e-4) << t.name << " (reference)";
  }
}

TEST_F(ConvexIntersectTest, TouchingFromOutsideHasNoArea) {
  // Sharing an edge from opposite sides: the shared segment, no area.
  pts a = square(0, 0, 2), b = square(2, 0, 2);
  // 17 is the room that two squares need: 2 * (4 + 4) + 1.
  room out(17);
  result r = intersect(a, b, out);
  EXPECT_EQ(r.area, 0.0f);
  EXPECT_EQ(r.rc, out.c.count + 1);
  // The number of points is left open for a mere contact, but every point returned must lie on the
  // shared edge x = 2.
  for (int i = 0; i < out.c.count; ++i) EXPECT_EQ(out.c.points[i].x, 2.0f);
  // Sharing a corner only.
  pts c = square(2, 2, 2);
  room out2(17);
  r = intersect(a, c, out2);
  EXPECT_EQ(r.area, 0.0f);
  EXPECT_EQ(r.rc, out2.c.count + 1);
}

TEST_F(ConvexIntersectTest, RefusalsAndDegenerateInput) {
  pts tri = {{0, 0}, {4, 0}, {0, 4}}, seg = {{0, 0}, {1, 1}}, sq = square(0, 0, 4);
  float area = -1;
  // Only calls that must not produce a polygon get this room, so the last check of the test covers
  // all of them. The one accepted call writes to its own room.
  room out(33);
  // Fewer than 3 vertices: area 0, result 0, out untouched.
  EXPECT_EQ(SxConvexPolygonIntersect(view(tri), view(seg), &out.c, &area), 0);
  EXPECT_EQ(area, 0.0f);
  EXPECT_TRUE(out.untouched());
  // Null outputs: nothing written.
  area = -1;
  EXPECT_EQ(SxConvexPolygonIntersect(view(tri), view(sq), nullptr, &area), -1);
  // With a null output contour the area is not written either, unlike the later refusals, which
  // set it to 0.
  EXPECT_EQ(area, -1.0f);
  EXPECT_EQ(SxConvexPolygonIntersect(view(tri), view(sq), &out.c, nullptr), -1);
  EXPECT_TRUE(out.untouched());
  // Capacity below 2 (n + m) + 1: refused, area 0, out untouched.
  room small(static_cast<int>(SxConvexIntersectCapacity(3, 4)) - 1);
  // For 3 and 4 vertices the limit is 2 * (3 + 4) + 1 = 15, so this room has 14 slots and the next
  // one has exactly enough.
  EXPECT_EQ(SxConvexPolygonIntersect(view(tri), view(sq), &small.c, &area), -1);
  EXPECT_EQ(area, 0.0f);
  EXPECT_TRUE(small.untouched());
  room exact(static_cast<int>(SxConvexIntersectCapacity(3, 4)));
  const int rc = SxConvexPolygonIntersect(view(tri), view(sq), &exact.c, &area);
  EXPECT_EQ(rc, exact.c.count + 1);
  // The triangle lies wholly inside the square, so the result is its own area, 4 * 4 / 2 = 8.
  EXPECT_NEAR(area, 8.0f, 1e-5);
  // Missing arrays, broken contours, non-finite vertices.
  ST_Contour noPoints{3, 3, nullptr};
  EXPECT_EQ(SxConvexPolygonIntersect(noPoints, view(sq), &out.c, &area), -1);
  // A count of 4 with a capacity of 3 contradicts itself and is refused, although the array behind
  // it does hold four points.
  EXPECT_EQ(SxConvexPolygonIntersect(ST_Contour{4, 3, sq.data()}, view(tri), &out.c, &area), -1);
  ST_Contour outNone{0, 0, nullptr};
  EXPECT_EQ(SxConvexPolygonIntersect(view(tri), view(sq), &outNone, &area), -1);
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    pts b = sq;
    b[2].y = bad;
    // Reset for each bad value, so that the 0 below is known to come from this call.
    area = -1;
    EXPECT_EQ(SxConvexPolygonIntersect(view(tri), view(b), &out.c, &area), -1);
    EXPECT_EQ(area, 0.0f);
  }
  EXPECT_TRUE(out.untouched());
}

TEST_F(ConvexIntersectTest, AgreesWithIntersectConvexConvexAndClipping) {
  primkit::rng g(31);
  int crossing = 0;
  for (int k = 0; k < 500; ++k) {
    const int n = static_cast<int>(g.uniform(3, 8)), m = static_cast<int>(g.uniform(3, 8));
    const double rx = 20 + 80 * g.unit(), ry = 20 + 80 * g.unit();
    pts p = random_convex(g, n, 0, 0, rx, ry);
    // Every fifth pair nested: q a copy of p shrunk about the mean of its
    // vertices (a point inside it), so its edges run parallel to p's.
    const bool nest = k % 5 == 0;
    pts q;
    if (nest) {
      double cx = 0, cy = 0;
      for (const auto& v : p) {
        cx += v.x / n;
        cy += v.y / n;
      }
      // f lies between 0.1 and 0.95, so q neither shrinks to a point nor touches p's edges.
      const double f = 0.1 + 0.85 * g.unit();
      for (const auto& v : p) q.push_back({static_cast<float>(cx + f * (v.x - cx)), static_cast<float>(cy + f * (v.y - cy))});
    } else {
      q = random_convex(g, m, (g.unit() - 0.5) * 150, (g.unit() - 0.5) * 150, 5 + 90 * g.unit(), 5 + 90 * g.unit());
    }
    // Half of the nested pairs are swapped, so the inner polygon is tried as first and as second
    // argument.
    if (nest && k % 10 == 0) std::swap(p, q);
    room out(static_cast<int>(SxConvexIntersectCapacity(static_cast<int64_t>(p.size()), static_cast<int64_t>(q.size()))));
    const result res = intersect(p, q, out);
    const double want = clipped_area(p, q);
    SCOPED_TRACE("case " + std::to_string(k));
    EXPECT_EQ(res.rc, out.c.count + 1);
    EXPECT_TRUE(near_rel(res.area, want, 1e-3, 1e-3)) << res.area << " vs " << want;
    if (nest) {
      // The intersection of a nested pair is the smaller polygon itself. Clipping a polygon
      // against itself gives its own area, and the tighter tolerance fits because no edges cross.
      const double inner = std::min(clipped_area(p, p), clipped_area(q, q));
      EXPECT_TRUE(near_rel(res.area, inner, 1e-4, 1e-4)) << "nested: " << res.area << " vs " << inner;
    } else if (want > 0) {
      ++crossing;
    }
#if defined(ZARVO_HAVE_OPENCV)
    std::vector<cv::Point2f> cp, cq, both;
    for (const auto& v : p) cp.push_back({v.x, v.y});
    for (const auto& v : q) cq.push_back({v.x, v.y});
    // The last argument makes OpenCV report an intersection also when one polygon encloses the
    // other, which the nested pairs need.
    const double cvArea = cv::intersectConvexConvex(cp, cq, both, true);
    EXPECT_TRUE(near_rel(res.area, cvArea, 1e-3, 1e-3)) << res.area << " vs OpenCV " << cvArea;
#endif
  }
  // 400 of the 500 pairs are not nested, and some of those miss each other. The count makes sure
  // that enough of them really overlap.
  EXPECT_GT(crossing, 150);
}

TEST_F(ConvexIntersectTest, OverlapPolygonsOfTheCrossCheck) {
  // Two window overlaps (8-vertex contours) into a 33-vertex contour, as
  // template matching's cross-check runs them.
  primkit::rng g(12);
  for (int k = 0; k < 200; ++k) {
    const int W = static_cast<int>(g.uniform(30, 160)), H = static_cast<int>(g.uniform(30, 160));
    const ST_Transform2x3 m1 = rigid((g.unit() - 0.5) * 60, 0, 0, (g.unit() - 0.5) * W, (g.unit() - 0.5) * H);
    const ST_Transform2x3 m2 = rigid((g.unit() - 0.5) * 60, 0, 0, (g.unit() - 0.5) * W, (g.unit() - 0.5) * H);
    pts a(8), b(8), c(33);
    // The capacities follow from each other: two contours of up to 8 vertices need 2 * (8 + 8) + 1
    // = 33 slots for their intersection.
    ST_Contour ca{0, 8, a.data()}, cb{0, 8, b.data()}, cc{0, 33, c.data()};
    ASSERT_GE(SxCalcInterSectionContour(&m1, W, H, &ca), 0);
    ASSERT_GE(SxCalcInterSectionContour(&m2, W, H, &cb), 0);
    // Fewer than three vertices enclose no area, so there is nothing to compare.
    if (ca.count < 3 || cb.count < 3) continue;
    float shared = -1;
    SxConvexPolygonIntersect(ca, cb, &cc, &shared);
    // The vectors keep their fixed length of 8, and only the first count entries belong to the
    // overlap, so the reference is given just those.
    const pts pa(a.begin(), a.begin() + ca.count), pb(b.begin(), b.begin() + cb.count);
    const double want = clipped_area(pa, pb);
    EXPECT_TRUE(near_rel(shared, want, 1e-3, 1e-2)) << "case " << k << ": " << shared << " vs " << want;
    float a1 = -1, a2 = -1, s = -1;
    // The single call has to give exactly the floats that the separate steps gave, hence the
    // comparisons below without a tolerance.
    EXPECT_EQ(SxCalcOverlapAreas(&m1, &m2, W, H, &a1, &a2, &s), 0);
    EXPECT_EQ(a1, SxContourArea(ca));
    EXPECT_EQ(a2, SxContourArea(cb));
    EXPECT_EQ(s, shared);
  }
}

// ---- predicates and polygon tests ----

TEST_F(PolygonTestsTest, AreaSignAndBetween) {
  // The sign is that of the cross product of the vectors from the first point to the other two;
  // here 1 * 1 - 0 * 0 = 1.
  EXPECT_EQ(SxAreaSign({0, 0}, {1, 0}, {0, 1}), 1);
  EXPECT_EQ(SxAreaSign({0, 0}, {1, 0}, {0, -1}), -1);
  EXPECT_EQ(SxAreaSign({0, 0}, {1, 0}, {5, 0}), 0);
  EXPECT_EQ(SxAreaSign({0, 0}, {1, 0}, {0, 4e-6f}), 0);  // within the dead band
  // With these points the cross product equals the third point's y, so the edge of the dead band
  // lies between 4e-6 and 2e-5.
  EXPECT_EQ(SxAreaSign({0, 0}, {1, 0}, {0, 2e-5f}), 1);
  EXPECT_EQ(SxPointBetween({0, 0}, {4, 9}, {2, 100}), 1);   // x decides, no collinearity test
  // The end points may come in either order: 5 is outside the span from 0 to 4.
  EXPECT_EQ(SxPointBetween({4, 0}, {0, 9}, {5, 1}), 0);
  EXPECT_EQ(SxPointBetween({1, 0}, {1, 9}, {7, 9}), 1);     // same x: y decides
  EXPECT_EQ(SxPointBetween({1, 9}, {1, 0}, {1, -1}), 0);
}

TEST_F(PolygonTestsTest, PointInPolygon) {
  pts sq = square(0, 0, 4);
  struct row {
    ST_Point2f p;
    int want;
  };
  // 1 means inside, 0 on the boundary with corners included, and -1 outside. The point at x =
  // 4.0001 shows how little tolerance the boundary has.
  const std::vector<row> table = {
      {{2, 2}, 1},  {{0, 0}, 0},   {{4, 4}, 0},  {{2, 0}, 0},  {{2, 4}, 0},  {{0, 2}, 0},
      {{4, 1}, 0},  {{5, 2}, -1},  {{-1, 2}, -1}, {{2, -1}, -1}, {{2, 5}, -1}, {{4.0001f, 2}, -1},
  };
  for (const auto& t : table) EXPECT_EQ(SxPointInPolygon(view(sq), t.p), t.want) << t.p.x << "," << t.p.y;
  pts two = {{0, 0}, {1, 1}};
  // The point lies on the segment, but two vertices make no polygon, so the answer is outside and
  // not boundary.
  EXPECT_EQ(SxPointInPolygon(view(two), {0.5f, 0.5f}), -1);
  // A concave polygon (an L): the notch is outside.
  pts ell = {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}};
  EXPECT_EQ(SxPointInPolygon(view(ell), {0.5f, 3}), 1);
  EXPECT_EQ(SxPointInPolygon(view(ell), {3, 3}), -1);
  // (2, 1) lies on the edge from (4, 1) to (1, 1), where the notch begins.
  EXPECT_EQ(SxPointInPolygon(view(ell), {2, 1}), 0);
  // Against the crossing rule on seeded points and polygons.
  primkit::rng g(2);
  for (int k = 0; k < 100; ++k) {
    pts p = random_convex(g, static_cast<int>(g.uniform(3, 9)), 0, 0, 10, 7);
    for (int j = 0; j < 20; ++j) {
      // The points spread over 24 x 18 around an ellipse of 20 x 14, so both answers come up.
      const ST_Point2f v{static_cast<float>((g.unit() - 0.5) * 24), static_cast<float>((g.unit() - 0.5) * 18)};
      bool inside = true;  // strictly left of every edge of a convex, positive polygon
      // For a convex polygon one edge with the point on its right is enough to put the point
      // outside. The differences are taken in double, so the reference carries less rounding than
      // the float inputs.
      for (size_t i = 0; i < p.size(); ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % p.size()];
        inside = inside && (static_cast<double>(b.x) - a.x) * (static_cast<double>(v.y) - a.y) -
                                   (static_cast<double>(b.y) - a.y) * (static_cast<double>(v.x) - a.x) >
                               0;
      }
      EXPECT_EQ(SxPointInPolygon(view(p), v), inside ? 1 : -1);
    }
  }
}

TEST_F(PolygonTestsTest, PointsInPolygon) {
  pts big = square(0, 0, 10), small = square(2, 2, 3), far = square(20, 20, 1), cross = square(8, 8, 5);
  pts none;
  // Containment counts in either direction, so swapping the two contours gives the same answer.
  EXPECT_EQ(SxPointsInPolygon(view(big), view(small)), 1);
  EXPECT_EQ(SxPointsInPolygon(view(small), view(big)), 1);
  EXPECT_EQ(SxPointsInPolygon(view(big), view(far)), 0);
  // The squares overlap between 8 and 10, but each has corners outside the other, so neither
  // contains all the other's points.
  EXPECT_EQ(SxPointsInPolygon(view(big), view(cross)), 0);
  // An empty contour has no point that could lie outside, so the answer is 1 whichever side it is
  // on, even for polygons far away.
  EXPECT_EQ(SxPointsInPolygon(view(big), ST_Contour{0, 0, nullptr}), 1);
  EXPECT_EQ(SxPointsInPolygon(ST_Contour{0, 0, nullptr}, view(far)), 1);
}

TEST_F(PolygonTestsTest, SegmentIntersect) {
  ST_Point2f x{-9, -9};
  // Only a crossing in the interior of both segments counts; the cases below pin that contact at
  // an end point or along a line gives 0.
  EXPECT_EQ(SxSegmentIntersect({0, 0}, {4, 4}, {0, 4}, {4, 0}, &x), 1);
  EXPECT_FLOAT_EQ(x.x, 2);
  EXPECT_FLOAT_EQ(x.y, 2);
  // The marker is set again so that the check after the next five calls proves that a result of 0
  // leaves the point alone.
  x = {-9, -9};
  EXPECT_EQ(SxSegmentIntersect({0, 0}, {4, 4}, {4, 4}, {8, 0}, &x), 0);  // touching at an end point
  EXPECT_EQ(SxSegmentIntersect({0, 0}, {4, 0}, {2, 0}, {2, 5}, &x), 0);  // T at an end point
  EXPECT_EQ(SxSegmentIntersect({0, 0}, {4, 0}, {2, 0}, {6, 0}, &x), 0);  // collinear overlap
  EXPECT_EQ(SxSegmentIntersect({0, 0}, {4, 0}, {4, 0}, {4, 0}, &x), 0);  // a point on the end
  EXPECT_EQ(SxSegmentIntersect({0, 0}, {1, 1}, {5, 0}, {6, 3}, &x), 0);  // apart
  EXPECT_TRUE(x.x == -9 && x.y == -9);
  // These segments do cross at (2, 2), but without a place for the point the answer is 0.
  EXPECT_EQ(SxSegmentIntersect({0, 0}, {4, 4}, {0, 4}, {4, 0}, nullptr), 0);
  // Tiny orientations whose product would underflow still count as across.
  EXPECT_EQ(SxSegmentIntersect({0, -1e-25f}, {1, 1e-25f}, {0.5f, -1e-25f}, {0.5f, 1e-25f}, &x), 1);
  EXPECT_FLOAT_EQ(x.x, 0.5f);
}

TEST_F(PolygonTestsTest, PolygonIntersectArea) {
  pts a = square(0, 0, 1), b = square(0.5f, 0.5f, 1);
  room out(16);
  EXPECT_FLOAT_EQ(SxPolygonIntersectArea(view(a), view(b), &out.c), 0.25f);
  EXPECT_EQ(out.c.count, 4);
  // Identical squares: every vertex on the other's boundary, once each.
  room same(16);
  EXPECT_FLOAT_EQ(SxPolygonIntersectArea(view(a), view(a), &same.c), 1.0f);
  EXPECT_EQ(same.c.count, 4);
  // Against clipping on seeded convex pairs.
  primkit::rng g(9);
  for (int k = 0; k < 200; ++k) {
    pts p = random_convex(g, static_cast<int>(g.uniform(3, 8)), 0, 0, 30, 20);
    pts q = random_convex(g, static_cast<int>(g.uniform(3, 8)), (g.unit() - 0.5) * 60, (g.unit() - 0.5) * 40, 25, 25);
    // An upper bound on the points: every edge pair may cross once and every vertex may lie in the
    // other polygon. For 3 and 4 vertices that is 12 + 3 + 4 = 19.
    room r(static_cast<int>(p.size() * q.size() + p.size() + q.size()));
    const float got = SxPolygonIntersectArea(view(p), view(q), &r.c);
    EXPECT_TRUE(near_rel(got, clipped_area(p, q), 1e-3, 1e-3)) << k << ": " << got << " vs " << clipped_area(p, q);
  }
  // Refusals: too few vertices, no room.
  pts seg = {{0, 0}, {1, 1}};
  room r(16);
  // A refusal returns -1, which cannot be mistaken for the area 0 of polygons that do not meet.
  EXPECT_EQ(SxPolygonIntersectArea(view(seg), view(a), &r.c), -1.0f);
  EXPECT_EQ(SxPolygonIntersectArea(view(a), view(b), nullptr), -1.0f);
  EXPECT_TRUE(r.untouched());
  // The overlap has four corners but only three slots, so the call gives up and leaves a count of
  // 0, whereas the refusals above leave the contour as it was.
  room tight(3);
  EXPECT_EQ(SxPolygonIntersectArea(view(a), view(b), &tight.c), -1.0f);
  EXPECT_EQ(tight.c.count, 0);
}

TEST_F(PolygonTestsTest, OverlapAreasAndSelfCheckFreeEverything) {
  // m1 shifts by 10 along x, m2 by 10 along y. A 41 x 31 window spans 40 x 30 between its
  // outermost pixel positions, so the overlaps are 30 x 30 and 40 x 20, and they share 30 x 20 =
  // 600.
  const ST_Transform2x3 m1{{1, 0, 10, 0, 1, 0}}, m2{{1, 0, 0, 0, 1, 10}};
  float a1 = -1, a2 = -1, s = -1;
  EXPECT_EQ(SxCalcOverlapAreas(&m1, &m2, 41, 31, &a1, &a2, &s), 0);
  EXPECT_FLOAT_EQ(a1, 30 * 30);
  EXPECT_FLOAT_EQ(a2, 40 * 20);
  EXPECT_FLOAT_EQ(s, 30 * 20);
  // Disjoint second overlap: area2 and the shared area stay 0.
  const ST_Transform2x3 off{{1, 0, 500, 0, 1, 0}};
  EXPECT_EQ(SxCalcOverlapAreas(&m1, &off, 41, 31, &a1, &a2, &s), 0);
  // The first area is still reported in full when the second overlap is empty.
  EXPECT_FLOAT_EQ(a1, 30 * 30);
  EXPECT_EQ(a2, 0.0f);
  EXPECT_EQ(s, 0.0f);
  a1 = 5;
  // A null transform is refused before any output is written, so a1 keeps its 5. A failed
  // allocation, tested next, sets all three outputs to 0 instead.
  EXPECT_EQ(SxCalcOverlapAreas(&m1, nullptr, 41, 31, &a1, &a2, &s), -1);
  EXPECT_EQ(a1, 5.0f);
  // Out of memory: -1 with zeros, nothing left behind.
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    float x = -1, y = -1, z = -1;
    const int rc = SxCalcOverlapAreas(&m1, &m2, 41, 31, &x, &y, &z);
    if (rc != 0) {
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(x == 0 && y == 0 && z == 0);
    }
    return rc == 0;
  }));
  // The self-check logs nothing and frees all it takes, even when the heap
  // refuses.
  {
    lib_log_capture log(1);
    primkit::heap_watch w;
    SxContourSelfCheck();
    EXPECT_EQ(w.new_blocks(), 0);
    // The exact number of allocations is pinned, so a change in how the self-check takes memory
    // has to change this number too.
    EXPECT_EQ(w.allocations(), 3u);
    EXPECT_TRUE(log.records().empty());
  }
  // SxContourSelfCheck returns nothing, so a refused allocation cannot be seen from here and the
  // callback reports success each time; may_succeed allows for that.
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([] {
    SxContourSelfCheck();
    return true;
  }, primkit::on_fault::may_succeed));
}

// ---- integer atan2 ----

TEST_F(CordicTest, FixedAngles) {
  struct row {
    int y, x, deg;
  };
  // The arguments are (y, x) and the answers whole degrees, rounded to nearest: (1, 2) is 26.57
  // and gives 27, (1, 57) is 1.005 and gives 1. (0, 0) gives 180, like the negative x axis. The
  // magnitude of INT_MIN, 2^31, does not fit an int, so negating it there would overflow. (-1,
  // INT_MIN) keeps the sign of y and ends at -180.
  const std::vector<row> table = {
      {0, 5, 0},     {0, -5, 180},  {0, 0, 180},    {7, 0, 90},     {-7, 0, -90},   {1, 1, 45},
      {1, -1, 135},  {-1, -1, -135}, {-1, 1, -45},  {1, 2, 27},     {2, 1, 63},     {-1, 2, -27},
      {1, -2, 153},  {-1, -2, -153}, {1, 1000, 0},  {1, 30, 2},    {1, 57, 1},     {3, 4, 37},
      {INT_MAX, INT_MAX, 45}, {INT_MIN, INT_MIN, -135}, {INT_MIN, 1, -90}, {1, INT_MIN, 180},
      {INT_MAX, INT_MIN, 135}, {-1, INT_MIN, -180},
  };
  for (const auto& t : table) EXPECT_EQ(SxCordicAtan2Deg(t.y, t.x), t.deg) << "(" << t.y << ", " << t.x << ")";
}

TEST_F(CordicTest, WithinOneDegreeOfAtan2AndExactAwayFromHalves) {
  primkit::rng g(4);
  int exact = 0, total = 0;
  for (int k = 0; k < 20000; ++k) {
    // Magnitudes from 1 to 2^31.
    const int bits = static_cast<int>(g.uniform(1, 31));
    // The shift is done in 64 bits because 1 << 31 does not fit an int; lim itself then ends at
    // INT_MAX. Choosing the number of bits first gives small magnitudes a fair share of the
    // samples.
    const int64_t lim = (int64_t{1} << bits) - 1;
    const int y = static_cast<int>(g.uniform(-lim, lim)), x = static_cast<int>(g.uniform(-lim, lim));
    // The axes have exact answers, which the fixed table covers.
    if (x == 0 || y == 0) continue;
    const double deg = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / 3.141592653589793;
    const int got = SxCordicAtan2Deg(y, x);
    ASSERT_LE(std::fabs(got - deg), 1.0) << "(" << y << ", " << x << ") " << deg;
    ++total;
    const double frac = std::fabs(deg - std::trunc(deg));
    // Near a half degree a small error can tip the rounding, so only the one-degree bound applies
    // there. 26.57 has the fraction 0.57, 0.07 from a half, and is passed over; 36.87 is 0.37 away
    // and must give exactly 37.
    if (std::fabs(frac - 0.5) > 0.15) {
      ASSERT_EQ(got, static_cast<int>(std::lround(deg))) << "(" << y << ", " << x << ") " << deg;
      ++exact;
    }
  }
  // Fractions further than 0.15 from a half make up about 70 percent of a degree, so more than
  // half the samples should take the strict check. This fails if that branch is hardly reached.
  EXPECT_GT(exact, total / 2);
}

}  // namespace

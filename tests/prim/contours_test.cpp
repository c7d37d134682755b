// Contours and window overlap: the container and its records, area,
// orientation, the equivalent rectangle, quadrilateral intersection and the
// window overlap under transforms, against OpenCV where it is present.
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

// A contour over caller-owned points.
struct poly {
  std::vector<ST_Point2f> pts;
  explicit poly(std::vector<ST_Point2f> p, int extra = 0) : pts(std::move(p)) { pts.resize(pts.size() + extra); }
  ST_Contour contour(int count = -1) {
    return {count < 0 ? static_cast<int32_t>(pts.size()) : count, static_cast<int32_t>(pts.size()), pts.data()};
  }
};

// An owned contour released on scope exit.
struct owned {
  ST_Contour c{};
  explicit owned(int n) { SxInitContours(&c, n); }
  ~owned() { SxReleaseContours(&c); }
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;
};

std::vector<ST_Point2f> pts_of(const ST_Contour& c) { return {c.points, c.points + c.count}; }

double orientation(const ST_Contour& c) {
  double s = 0;
  for (int i = 0; i < c.count; ++i) {
    const ST_Point2f& a = c.points[i == 0 ? c.count - 1 : i - 1];
    const ST_Point2f& b = c.points[i];
    s += static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
  }
  return s;
}

// Every turn of a polygon is left (or straight): convex with positive orientation.
::testing::AssertionResult convex_positive(const ST_Contour& c) {
  for (int i = 0; i < c.count; ++i) {
    const ST_Point2f& a = c.points[i];
    const ST_Point2f& b = c.points[(i + 1) % c.count];
    const ST_Point2f& d = c.points[(i + 2) % c.count];
    const double z = (static_cast<double>(b.x) - a.x) * (static_cast<double>(d.y) - a.y) -
                     (static_cast<double>(b.y) - a.y) * (static_cast<double>(d.x) - a.x);
    if (z < -1e-3) return ::testing::AssertionFailure() << "right turn at vertex " << (i + 1) % c.count << ": " << z;
  }
  return ::testing::AssertionSuccess();
}



class ContourTest : public primkit::prim_test {};
class WindowOverlapTest : public primkit::prim_test {};

// ---- container and records ----

TEST_F(ContourTest, InitAndRelease) {
  primkit::heap_watch w;
  ST_Contour c{5, 5, reinterpret_cast<ST_Point2f*>(0x10)};  // overwritten, not freed
  SxInitContours(&c, 8);
  ASSERT_NE(c.points, nullptr);
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(c.capacity, 8);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(c.points[i].x == 0.0f && c.points[i].y == 0.0f);
  EXPECT_EQ(w.new_blocks(), 1);
  EXPECT_EQ(SxReleaseContours(&c), 0);
  EXPECT_TRUE(c.count == 0 && c.capacity == 0 && c.points == nullptr);
  EXPECT_EQ(w.new_blocks(), 0);
  // n < 1: nothing allocated.
  SxInitContours(&c, 0);
  SxInitContours(&c, -4);
  EXPECT_TRUE(c.count == 0 && c.capacity == 0 && c.points == nullptr);
  EXPECT_EQ(w.allocations(), 1u);
  SxInitContours(nullptr, 8);
  // Release: a contour without vertices stays as it is; null is -1.
  ST_Contour empty{0, 0, nullptr};
  EXPECT_EQ(SxReleaseContours(&empty), 0);
  EXPECT_EQ(SxReleaseContours(nullptr), -1);
  // The second initialiser re-sizes in place.
  SxInitContours(&c, 4);
  c.count = 3;
  EXPECT_EQ(SxInitContours2(&c, 33), 0);
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(c.capacity, 33);
  EXPECT_EQ(w.new_blocks(), 1);
  EXPECT_EQ(SxInitContours2(&c, 0), 0);
  EXPECT_TRUE(c.count == 0 && c.capacity == 0 && c.points == nullptr);
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_EQ(SxInitContours2(nullptr, 8), -1);
}

TEST_F(ContourTest, AllocationRecordsNameTheirFixedLines) {
  struct want {
    const char* func;
    int line;
  };
  for (const want& wt : {want{"SxInitContours", 100}, want{"SxInitContours2", 135}}) {
    lib_log_capture log(1);
    ST_Contour c{0, 0, nullptr};
    trusty::host::heap_fail_nth(1);
    int rc = 0;
    if (wt.line == 100) SxInitContours(&c, 8);
    else rc = SxInitContours2(&c, 8);
    trusty::host::heap_fail_nth(0);
    EXPECT_TRUE(c.count == 0 && c.capacity == 0 && c.points == nullptr);
    EXPECT_EQ(rc, wt.line == 100 ? 0 : -1);
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 2u);
    primkit::error_form heap;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &heap)) << recs[0].text;
    EXPECT_EQ(heap.message, "SxSafeAlloc...udata == NULL, size = " + std::to_string(8 * sizeof(ST_Point2f)));
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[1].text, &e)) << recs[1].text;
    EXPECT_EQ(recs[1].level, 5u);
    EXPECT_EQ(recs[1].tag, "zarvotech-lib");
    EXPECT_EQ(e.func, wt.func);
    EXPECT_EQ(e.source, "../src/SxContourProc");
    EXPECT_EQ(e.line, wt.line);
    EXPECT_EQ(e.message, "SxSafeAlloc() == null");
  }
  // Mode 2 passes the bare text; a size beyond one block never asks the heap.
  lib_log_capture log(2);
  primkit::heap_watch w;
  ST_Contour c;
  SxInitContours(&c, INT_MAX);
  EXPECT_EQ(w.allocations(), 0u);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"SxSafeAlloc() == null"});
}

// ---- area, orientation, equivalent rectangle ----

TEST_F(ContourTest, AreaOfSimpleShapes) {
  poly sq({{0, 0}, {4, 0}, {4, 3}, {0, 3}});
  EXPECT_FLOAT_EQ(SxContourArea(sq.contour()), 12.0f);
  poly cw({{0, 0}, {0, 3}, {4, 3}, {4, 0}});
  EXPECT_FLOAT_EQ(SxContourArea(cw.contour()), 12.0f);
  poly tri({{1, 1}, {5, 1}, {1, 4}});
  EXPECT_FLOAT_EQ(SxContourArea(tri.contour()), 6.0f);
  EXPECT_EQ(SxContourArea(tri.contour(2)), 0.0f);
  EXPECT_EQ(SxContourArea(tri.contour(1)), 0.0f);
  EXPECT_EQ(SxContourArea(tri.contour(0)), 0.0f);
  // Contours that break their invariants read as empty.
  EXPECT_EQ(SxContourArea(ST_Contour{3, 2, tri.pts.data()}), 0.0f);
  EXPECT_EQ(SxContourArea(ST_Contour{3, 3, nullptr}), 0.0f);
  EXPECT_EQ(SxContourArea(ST_Contour{-1, 3, tri.pts.data()}), 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  poly bad({{0, 0}, {nan, 0}, {1, 1}});
  EXPECT_EQ(SxContourArea(bad.contour()), 0.0f);
}

TEST_F(ContourTest, AreaAgreesWithContourArea) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  primkit::rng g(21);
  for (int k = 0; k < 200; ++k) {
    // Star-shaped polygons (convex and not) of 3..12 vertices.
    const int n = static_cast<int>(g.uniform(3, 12));
    std::vector<double> ang(static_cast<size_t>(n));
    for (auto& a : ang) a = g.unit() * 6.283185307179586;
    std::sort(ang.begin(), ang.end());
    const double cx = g.unit() * 200 - 100, cy = g.unit() * 200 - 100, r0 = 1 + g.unit() * 150;
    std::vector<ST_Point2f> p;
    std::vector<cv::Point2f> q;
    for (double a : ang) {
      const double r = r0 * (0.3 + 0.7 * g.unit());
      p.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a))});
      q.push_back({p.back().x, p.back().y});
    }
    poly pc(p);
    const double want = cv::contourArea(q);
    EXPECT_TRUE(near_rel(SxContourArea(pc.contour()), want, 1e-4, 1e-4)) << k << ": " << SxContourArea(pc.contour())
                                                                         << " vs " << want;
  }
#endif
}

TEST_F(ContourTest, OrientationReversesNegativeContours) {
  poly cw({{0, 0}, {0, 3}, {4, 3}, {4, 0}});
  ASSERT_LT(orientation(cw.contour()), 0);
  ST_Contour c = cw.contour();
  EXPECT_EQ(SxOrientContour(&c), 0);
  EXPECT_GT(orientation(c), 0);
  EXPECT_EQ(pts_of(c)[0].x, 4.0f);  // reversed in place
  // Already positive: untouched.
  poly ccw({{0, 0}, {4, 0}, {4, 3}, {0, 3}});
  const auto before = ccw.pts;
  c = ccw.contour();
  EXPECT_EQ(SxOrientContour(&c), 0);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(before[i].x == ccw.pts[i].x && before[i].y == ccw.pts[i].y);
  // Three collinear leading vertices: the closing edge (0,3)->(0,0) is
  // parallel to none of them, but the first turns against it are collinear
  // with each other; the decision comes from the first non-collinear edge.
  poly col({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 3}, {3, 0}});  // clockwise (y down), S < 0
  ASSERT_LT(orientation(col.contour()), 0);
  c = col.contour();
  EXPECT_EQ(SxOrientContour(&c), 0);
  EXPECT_GT(orientation(c), 0);
  // Too small, null, broken.
  poly two({{0, 0}, {1, 1}});
  c = two.contour();
  EXPECT_EQ(SxOrientContour(&c), -1);
  EXPECT_EQ(SxOrientContour(nullptr), -1);
  ST_Contour broken{4, 3, ccw.pts.data()};
  EXPECT_EQ(SxOrientContour(&broken), -1);
}

TEST_F(ContourTest, EquivalentRectangle) {
  float area = -1, s = -1, l = -1;
  poly r({{0, 0}, {3, 0}, {3, 2}, {0, 2}});
  EXPECT_EQ(SxContourEquivRect(r.contour(), &area, &s, &l), 0);
  EXPECT_FLOAT_EQ(area, 6.0f);
  EXPECT_FLOAT_EQ(s, 2.0f);
  EXPECT_FLOAT_EQ(l, 3.0f);
  // A regular hexagon has no rectangle of its area and perimeter.
  std::vector<ST_Point2f> hex;
  for (int k = 0; k < 6; ++k) hex.push_back({static_cast<float>(10 * std::cos(k * 1.0471975511965976)),
                                             static_cast<float>(10 * std::sin(k * 1.0471975511965976))});
  poly h(hex);
  EXPECT_EQ(SxContourEquivRect(h.contour(), &area, &s, &l), -1);
  EXPECT_NEAR(area, 259.8076f, 1e-3);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(l, 0.0f);
  // Empty: all three 0. Null outputs: nothing written.
  EXPECT_EQ(SxContourEquivRect(r.contour(0), &area, &s, &l), -1);
  EXPECT_TRUE(area == 0 && s == 0 && l == 0);
  area = 5;
  EXPECT_EQ(SxContourEquivRect(r.contour(), &area, nullptr, &l), -1);
  EXPECT_EQ(area, 5.0f);
  // A degenerate segment: area 0, perimeter 2 * 5, sides 0 and 5.
  poly seg({{0, 0}, {5, 0}});
  EXPECT_EQ(SxContourEquivRect(seg.contour(), &area, &s, &l), 0);
  EXPECT_FLOAT_EQ(s, 0.0f);
  EXPECT_FLOAT_EQ(l, 5.0f);
  const float inf = std::numeric_limits<float>::infinity();
  poly bad({{0, 0}, {inf, 0}, {1, 1}});
  EXPECT_EQ(SxContourEquivRect(bad.contour(), &area, &s, &l), -1);
  EXPECT_TRUE(area == 0 && s == 0 && l == 0);
}

TEST_F(ContourTest, PointHelpers) {
  ST_Point2f o{};
  SxPointSub(&o, {5, 7}, {1, 2});
  EXPECT_TRUE(o.x == 4 && o.y == 5);
  SxPointAdd(&o, {5, 7}, {1, 2});
  EXPECT_TRUE(o.x == 6 && o.y == 9);
  ST_Point2f a{1, 2}, b{3, 4};
  SxSwapPoint(&a, &b);
  EXPECT_TRUE(a.x == 3 && b.y == 2);
  SxPointSub(nullptr, a, b);
  SxSwapPoint(&a, nullptr);
}

// ---- quadrilaterals and the window overlap ----

TEST_F(WindowOverlapTest, FixedCases) {
  owned out(8);
  const int W = 40, H = 30;
  // Identity: the window itself, 4 vertices.
  ST_Transform2x3 id{{1, 0, 0, 0, 1, 0}};
  EXPECT_EQ(SxCalcInterSectionContour(&id, W, H, &out.c), 0);
  EXPECT_EQ(out.c.count, 4);
  EXPECT_FLOAT_EQ(SxContourArea(out.c), (W - 1) * (H - 1));
  EXPECT_FLOAT_EQ(SxCalcInterSectionArea(&id, W, H), (W - 1) * (H - 1));
  EXPECT_GT(orientation(out.c), 0);
  // Moved entirely off itself.
  ST_Transform2x3 away{{1, 0, 100, 0, 1, 0}};
  EXPECT_EQ(SxCalcInterSectionContour(&away, W, H, &out.c), 0);
  EXPECT_EQ(out.c.count, 0);
  EXPECT_EQ(SxCalcInterSectionArea(&away, W, H), 0.0f);
  // Touching at one corner.
  ST_Transform2x3 corner{{1, 0, W - 1.0f, 0, 1, H - 1.0f}};
  EXPECT_EQ(SxCalcInterSectionContour(&corner, W, H, &out.c), 1);
  ASSERT_EQ(out.c.count, 1);
  EXPECT_TRUE(out.c.points[0].x == W - 1 && out.c.points[0].y == H - 1);
  EXPECT_EQ(SxCalcInterSectionArea(&corner, W, H), 0.0f);
  // Sharing an edge segment only: two vertices from crossings.
  ST_Transform2x3 edge{{1, 0, W - 1.0f, 0, 1, 5}};
  EXPECT_EQ(SxCalcInterSectionContour(&edge, W, H, &out.c), 1);
  EXPECT_EQ(out.c.count, 2);
  // Half-scale image inside the window: its own four corners and area.
  ST_Transform2x3 inner{{0.5f, 0, 5, 0, 0.5f, 4}};
  EXPECT_EQ(SxCalcInterSectionContour(&inner, W, H, &out.c), 0);
  EXPECT_EQ(out.c.count, 4);
  EXPECT_FLOAT_EQ(SxContourArea(out.c), 0.25f * (W - 1) * (H - 1));
  // Offset by half a window each way: a quarter.
  ST_Transform2x3 half{{1, 0, (W - 1) / 2.0f, 0, 1, (H - 1) / 2.0f}};
  EXPECT_FLOAT_EQ(SxCalcInterSectionArea(&half, W, H), 0.25f * (W - 1) * (H - 1));
}

TEST_F(WindowOverlapTest, QuadrilateralOneInsideTheOther) {
  owned out(8);
  const ST_Point2f big[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const ST_Point2f small[4] = {{2, 3}, {6, 2}, {7, 6}, {3, 7}};
  for (int order = 0; order < 2; ++order) {
    EXPECT_EQ(order == 0 ? SxQuadIntersect(big, small, &out.c) : SxQuadIntersect(small, big, &out.c), 0);
    ASSERT_EQ(out.c.count, 4);
    EXPECT_FLOAT_EQ(SxContourArea(out.c), 17.0f);
    EXPECT_GT(orientation(out.c), 0);
    for (const ST_Point2f& v : small) {
      bool found = false;
      for (int k = 0; k < 4; ++k) found = found || (out.c.points[k].x == v.x && out.c.points[k].y == v.y);
      EXPECT_TRUE(found) << v.x << "," << v.y;
    }
  }
  // Clockwise input still gives a positively oriented overlap.
  const ST_Point2f cw[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  const ST_Point2f shifted[4] = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};
  EXPECT_EQ(SxQuadIntersect(cw, shifted, &out.c), 0);
  EXPECT_EQ(out.c.count, 4);
  EXPECT_FLOAT_EQ(SxContourArea(out.c), 25.0f);
  EXPECT_GT(orientation(out.c), 0);
}

TEST_F(WindowOverlapTest, CapacityAndInputRefusals) {
  ST_Transform2x3 id{{1, 0, 0, 0, 1, 0}};
  std::vector<ST_Point2f> seven(7, ST_Point2f{-3, -3});
  ST_Contour small{5, 7, seven.data()};
  EXPECT_EQ(SxCalcInterSectionContour(&id, 10, 10, &small), -1);
  const ST_Point2f q[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(SxQuadIntersect(q, q, &small), -1);
  EXPECT_EQ(small.count, 5);
  for (const auto& p : seven) EXPECT_TRUE(p.x == -3 && p.y == -3);
  owned out(8);
  out.c.count = 6;
  ST_Contour none{0, 0, nullptr};
  EXPECT_EQ(SxQuadIntersect(q, q, &none), -1);
  EXPECT_EQ(SxQuadIntersect(nullptr, q, &out.c), -1);
  EXPECT_EQ(SxCalcInterSectionContour(nullptr, 10, 10, &out.c), -1);
  EXPECT_EQ(SxCalcInterSectionContour(&id, 10, 10, nullptr), -1);
  EXPECT_EQ(out.c.count, 6);
  // Sizes below 1 and non-finite entries: refused with an empty overlap.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {-5, 10}, {INT_MIN, INT_MIN}}) {
    out.c.count = 6;
    EXPECT_EQ(SxCalcInterSectionContour(&id, w, h, &out.c), -1);
    EXPECT_EQ(out.c.count, 0);
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < 6; ++k)
    for (float bad : {inf, -inf, nan}) {
      ST_Transform2x3 m = id;
      m.m[k] = bad;
      out.c.count = 6;
      EXPECT_EQ(SxCalcInterSectionContour(&m, 10, 10, &out.c), -1);
      EXPECT_EQ(out.c.count, 0);
      EXPECT_EQ(SxCalcInterSectionArea(&m, 10, 10), 0.0f);
    }
  // A 1 x 1 window is a point: it overlaps itself in that point.
  EXPECT_EQ(SxCalcInterSectionContour(&id, 1, 1, &out.c), 0);
  EXPECT_EQ(out.c.count, 1);
  // Huge finite transforms give finite, bounded output.
  primkit::rng g(77);
  for (int k = 0; k < 300; ++k) {
    ST_Transform2x3 m;
    for (float& v : m.m) {
      const int e = static_cast<int>(g.uniform(-40, 38));
      v = static_cast<float>((g.unit() * 2 - 1) * std::pow(10.0, e));
    }
    const int rc = SxCalcInterSectionContour(&m, 97, 113, &out.c);
    EXPECT_GE(rc, 0);
    EXPECT_LE(out.c.count, 8);
    for (int i = 0; i < out.c.count; ++i)
      EXPECT_TRUE(std::isfinite(out.c.points[i].x) && std::isfinite(out.c.points[i].y));
    const float a = SxCalcInterSectionArea(&m, 97, 113);
    EXPECT_TRUE(a >= 0.0f && a <= 96.0f * 112.0f * 1.0001f) << a;
  }
}

TEST_F(WindowOverlapTest, NearlyCoincidentWindowsAreThinnedToEightVertices) {
  // A transform a hair from the identity: distinct candidates closer than
  // the rounding of the edges (nine of them) around the corners.
  const ST_Transform2x3 m{{1, 9.04175977e-06f, -0.0002838402f, -9.04175977e-06f, 1, 2.50327594e-06f}};
  owned out(8);
  EXPECT_EQ(SxCalcInterSectionContour(&m, 120, 90, &out.c), 0);
  EXPECT_GE(out.c.count, 4);
  EXPECT_LE(out.c.count, 8);
  EXPECT_TRUE(convex_positive(out.c));
  // Sutherland-Hodgman clipping of the two windows in double precision.
  EXPECT_NEAR(SxContourArea(out.c), 10590.9168, 0.01);
}

TEST_F(WindowOverlapTest, AgreesWithIntersectConvexConvex) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  primkit::rng g(5);
  owned out(8);
  int crossing = 0;
  for (int k = 0; k < 400; ++k) {
    const int W = static_cast<int>(g.uniform(20, 200)), H = static_cast<int>(g.uniform(20, 200));
    const ST_Transform2x3 m = rigid(g.unit() * 120 - 60, W / 2.0, H / 2.0, (g.unit() - 0.5) * W * 1.2,
                                    (g.unit() - 0.5) * H * 1.2);
    std::vector<cv::Point2f> r = {{0, 0}, {W - 1.0f, 0}, {W - 1.0f, H - 1.0f}, {0, H - 1.0f}}, t;
    for (const auto& p : r)
      t.push_back({m.m[0] * p.x + m.m[1] * p.y + m.m[2], m.m[3] * p.x + m.m[4] * p.y + m.m[5]});
    std::vector<cv::Point2f> both;
    const double want = cv::intersectConvexConvex(r, t, both, true);
    ASSERT_GE(SxCalcInterSectionContour(&m, W, H, &out.c), 0);
    const float area = SxContourArea(out.c);
    SCOPED_TRACE("case " + std::to_string(k));
    EXPECT_TRUE(near_rel(area, want, 1e-3, 1e-2)) << area << " vs " << want;
    EXPECT_FLOAT_EQ(SxCalcInterSectionArea(&m, W, H), out.c.count >= 3 ? area : 0.0f);
    if (out.c.count >= 3) {
      ++crossing;
      EXPECT_TRUE(convex_positive(out.c));
      std::vector<cv::Point2f> ours;
      for (int i = 0; i < out.c.count; ++i) ours.push_back({out.c.points[i].x, out.c.points[i].y});
      EXPECT_TRUE(near_rel(area, cv::contourArea(ours), 1e-4, 1e-4));
    }
  }
  EXPECT_GT(crossing, 300);
#endif
}

TEST_F(WindowOverlapTest, NearDegenerateTransformsAgreeWithExactClipping) {
  // Rotations a hair from a multiple of 90 degrees and shifts a hair from
  // zero or from a whole window: corners sit on or next to the other edges.
  // OpenCV's intersectConvexConvex drops vertices of such nearly coincident
  // windows, so the reference is plain polygon clipping in double.
  primkit::rng g(8);
  owned out(8);
  for (int k = 0; k < 600; ++k) {
    const int W = static_cast<int>(g.uniform(2, 160)), H = static_cast<int>(g.uniform(2, 160));
    const double tiny = std::pow(10.0, -static_cast<double>(g.uniform(1, 7)));
    const double deg = 90.0 * static_cast<double>(g.uniform(0, 3)) + (g.unit() - 0.5) * tiny;
    const double tx = (g.uniform(0, 2) == 0 ? 0.0 : static_cast<double>(g.uniform(-1, 1)) * (W - 1)) +
                      (g.unit() - 0.5) * tiny;
    const double ty = (g.unit() - 0.5) * tiny;
    const ST_Transform2x3 m = rigid(deg, (W - 1) / 2.0, (H - 1) / 2.0, tx, ty);
    const std::vector<ST_Point2f> r = {{0, 0}, {W - 1.0f, 0}, {W - 1.0f, H - 1.0f}, {0, H - 1.0f}};
    std::vector<ST_Point2f> t;
    for (const auto& p : r)
      t.push_back({m.m[0] * p.x + m.m[1] * p.y + m.m[2], m.m[3] * p.x + m.m[4] * p.y + m.m[5]});
    const double want = clipped_area(r, t);
    ASSERT_GE(SxCalcInterSectionContour(&m, W, H, &out.c), 0);
    SCOPED_TRACE("case " + std::to_string(k) + ": " + std::to_string(W) + " x " + std::to_string(H));
    EXPECT_LE(out.c.count, 8);
    EXPECT_TRUE(near_rel(SxContourArea(out.c), want, 1e-4, 0.05)) << SxContourArea(out.c) << " vs " << want;
    if (out.c.count >= 3) {
      EXPECT_TRUE(convex_positive(out.c));
    }
  }
}

TEST_F(WindowOverlapTest, AreaCleansUpOnAllocationFailure) {
  ST_Transform2x3 m = rigid(17, 30, 20, 4, -3);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return SxCalcInterSectionArea(&m, 60, 40) > 0.0f; }));
}

}  // namespace

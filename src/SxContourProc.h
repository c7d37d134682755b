// Polygon geometry of the algorithm library: the contour type, the overlap
// of a sensor window with its image under a transform, polygon area and the
// equivalent rectangle, convex polygon intersection, point-in-polygon tests
// and an integer atan2.
//
// Coordinates are image coordinates: x the column, y the row (growing
// downwards). A contour is a closed polygon, its last vertex joined to the
// first. Its orientation sum is S = sum over i of (x[i-1]*y[i] - y[i-1]*x[i])
// (the predecessor of the first vertex being the last); S > 0 is positive
// orientation (clockwise as drawn on the image).
//
// Every routine that writes vertices checks the output contour's capacity
// first. Transforms and contours may come from stored templates: non-finite
// input never turns into output vertices.
#pragma once
#include <cstdint>

#include "SxImgProc.h"

// ===================== points and contours =====================

struct ST_Point2f {
  float x;  // column position
  float y;  // row position
};

// A polygon of count vertices in a block of capacity vertices. Invariants:
// 0 <= count <= capacity; points is nullptr exactly when capacity is 0.
// Routines that only read a contour take it by value; a contour that breaks
// the invariants reads as empty.
struct ST_Contour {
  int32_t count;
  int32_t capacity;
  ST_Point2f* points;  // owned, from SxSafeAlloc, zero-filled at creation
};

// Vertices a window overlap (and SxQuadIntersect) may need.
inline constexpr int SX_OVERLAP_VERTICES = 8;

// Capacity SxConvexPolygonIntersect needs for an n-gon and an m-gon.
constexpr int64_t SxConvexIntersectCapacity(int64_t n, int64_t m) { return 2 * (n + m) + 1; }

// c = {0, n, n zeroed vertices}. n < 1 gives {0, 0, nullptr} without
// allocating; no memory gives {0, 0, nullptr} and the error record
// "SxSafeAlloc() == null". A null c is ignored. Whatever c held before is
// overwritten, not freed. Release with SxReleaseContours.
void SxInitContours(ST_Contour* c, int n);

// Frees c's vertices and clears c, then allocates n vertices as
// SxInitContours. 0 done (also for n < 1, leaving {0, 0, nullptr}); -1 for a
// null c, and -1 with {0, 0, nullptr} and the same error record when no
// memory is left.
int SxInitContours2(ST_Contour* c, int n);

// Frees c's vertices and sets c to {0, 0, nullptr}; a contour without
// vertices is left unchanged. -1 for a null c, else 0.
int SxReleaseContours(ST_Contour* c);

// |S / 2|: the area of the polygon (S summed in single precision). 0 for
// fewer than 3 vertices, a contour that breaks its invariants, or a sum that
// is not finite.
float SxContourArea(ST_Contour c);

// The rectangle with the polygon's area and perimeter: *area = the area,
// h = half the perimeter, *shortSide = (h - sqrt(h^2 - 4 area)) / 2,
// *longSide = (h + sqrt(h^2 - 4 area)) / 2. For a rectangle these are its
// sides. Returns 0; -1 (nothing written) for a null output; -1 with all
// three outputs 0 for an empty contour or a non-finite result; -1 with the
// area written and both sides 0 when h^2 < 4 area (no such rectangle).
int SxContourEquivRect(ST_Contour c, float* area, float* shortSide, float* longSide);

// The overlap of the width x height window, corners (0, 0), (width-1, 0),
// (width-1, height-1), (0, height-1), with its image under m: the result of
// SxQuadIntersect on the two. -1 (nothing written) when m or out is null, out
// has no vertices or fewer than SX_OVERLAP_VERTICES of capacity; -1 with
// out->count = 0 when width or height is below 1 or an entry of m is not
// finite.
int SxCalcInterSectionContour(const ST_Transform2x3* m, int width, int height, ST_Contour* out);

// The area of the window overlap under m; 0 when it has fewer than 3
// vertices, the transform is refused or memory runs out. Allocates and frees
// its own contour.
float SxCalcInterSectionArea(const ST_Transform2x3* m, int width, int height);

// The overlap polygon of two convex quadrilaterals a and b into out: the
// edge crossings, the corners of a inside b and of b inside a, coincident
// points merged, ordered along the boundary in positive orientation, at most
// 8 vertices (more candidates, only possible through rounding, are thinned by
// dropping the one of least area contribution until 8 remain). Returns 0
// with 3 or more vertices or none; with 1 or 2 vertices 1 when an edge
// crossing was among them, else 0. -1 (nothing written) for a null pointer,
// out without vertices or with less than SX_OVERLAP_VERTICES capacity; -1
// with out->count = 0 when the work memory cannot be had. Candidates that
// are not finite are left out.
int SxQuadIntersect(const ST_Point2f a[4], const ST_Point2f b[4], ST_Contour* out);

// Gives c positive orientation, reversing its vertices when the first
// non-collinear turn against the closing edge is negative. -1 for a null c,
// fewer than 3 vertices or a contour that breaks its invariants, else 0.
int SxOrientContour(ST_Contour* c);

// *out = a - b; a null out is ignored.
void SxPointSub(ST_Point2f* out, ST_Point2f a, ST_Point2f b);
// *out = a + b; a null out is ignored.
void SxPointAdd(ST_Point2f* out, ST_Point2f a, ST_Point2f b);
// Exchanges *a and *b; null pointers are ignored.
void SxSwapPoint(ST_Point2f* a, ST_Point2f* b);

// ===================== convex intersection and polygon tests =====================

// Intersection of two convex, positively oriented polygons p (n vertices)
// and q (m vertices) into out, its area into *area (the linear-time
// edge-chasing intersection). When the boundaries never cross but one lies
// inside the other, the intersection is the inner polygon.
// -1 (nothing written) when out or area is null. Fewer than 3 vertices in p
// or q: *area = 0, result 0, out untouched. Otherwise *area = 0 first, then
// -1 (out untouched) for missing vertex arrays, a contour that breaks its
// invariants or an out capacity below SxConvexIntersectCapacity(n, m).
// Otherwise out->count vertices are written and the result is
// out->count + 1; polygons that touch only along an edge or at a point give
// those points and area 0.
int SxConvexPolygonIntersect(ST_Contour p, ST_Contour q, ST_Contour* out, float* area);

// Sign of the turn a -> b -> c: 1 when c lies left of ab (z > 1e-5, z the
// cross product of b - a and c - a), -1 when right (z < -1e-5), else 0.
int SxAreaSign(ST_Point2f a, ST_Point2f b, ST_Point2f c);

// 1 when c lies within the range spanned by a and b: in x unless a and b
// share their x, then in y. No collinearity test.
int SxPointBetween(ST_Point2f a, ST_Point2f b, ST_Point2f c);

// 1 when p is inside poly, 0 on its boundary, -1 outside (also for fewer
// than 3 vertices or a contour that breaks its invariants).
int SxPointInPolygon(ST_Contour poly, ST_Point2f p);

// 1 when no vertex of b lies outside a, or else no vertex of a outside b (an
// empty contour counts as inside); otherwise 0.
int SxPointsInPolygon(ST_Contour a, ST_Contour b);

// 1 when segment p1p2 properly crosses segment p3p4 (touching at an end
// point, and collinear overlap, do not count); *out receives the crossing
// point. 0 otherwise, *out untouched. A null out gives 0.
int SxSegmentIntersect(ST_Point2f p1, ST_Point2f p2, ST_Point2f p3, ST_Point2f p4, ST_Point2f* out);

// Area shared by polygons a and b: out collects the edge crossings, the
// vertices of a not outside b and the vertices of b not outside a, ordered
// by angle around their centroid (duplicates removed); returns the area of
// out. Sound for convex polygons. -1.0 when either has fewer than 3 vertices
// or breaks its invariants, out is null or has no vertices; -1.0 with
// out->count = 0 when the points do not fit its capacity.
float SxPolygonIntersectArea(ST_Contour a, ST_Contour b, ST_Contour* out);

// The window overlaps of a width x height window under m1 and under m2 and
// the area they share: *area1, *area2 the overlaps' areas (0 below 3
// vertices), *shared their intersection's area when both have 3 or more
// vertices, else 0. 0 done; -1 (nothing written) for a null pointer; -1
// with all three 0 when memory runs out.
int SxCalcOverlapAreas(const ST_Transform2x3* m1, const ST_Transform2x3* m2, int width, int height, float* area1,
                       float* area2, float* shared);

// Runs the quadrilateral and convex intersections on two fixed
// quadrilaterals and frees everything; a self-test of this module with no
// result.
void SxContourSelfCheck();

// Angle of the vector (x, y) in whole degrees, -180..180 (nearest degree,
// halves away from zero), by integer CORDIC in Q12 radians. Inputs are
// scaled up first so that short vectors keep their precision. (0, 0) gives
// 180, as does any (x <= 0, 0).
int SxCordicAtan2Deg(int y, int x);

// The measuring kernels of the source testers: nearest vertex, closest point on a triangle, the
// running search for the nearest triangle, and the inside test. Plain functions of plain values,
// shared by the plain scans and the spatial indexes, so that both compute every number the same
// way, bit for bit.
//
// Every position here is in the measured object's local space unless a comment says otherwise.
#pragma once

#include <cmath>
#include <limits>

#include "kwhost/c4d.h"

/// The largest finite double: where a running minimum starts, and what a tester that measured
/// nothing still holds.
inline constexpr Real kNoDistance = std::numeric_limits<Real>::max();

/// The length of the nudge along a triangle's (unnormalised) normal that decides between
/// triangles meeting at the closest edge or corner: the one facing the position wins.
inline constexpr Real kNormalNudge = 1e-6;

/// How far a position may lie behind the surface of an all-polygons source and still count as
/// on its inner side (and as far in front for an outer source).
inline constexpr Real kInsideTolerance = 1e-6;

/// True when every coordinate of `p` is finite.
inline Bool IsFinite(const Vector& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

/// |a − b|², as every distance of the testers is computed.
inline Real DistanceSq(const Vector& a, const Vector& b) {
  const Vector d = a - b;
  return Dot(d, d);
}

/// True when every corner index of `polygon` names one of the `pointCount` points. A polygon
/// that does not is left out of every measurement.
inline Bool IsValidPolygon(const CPolygon& polygon, LONG pointCount) {
  auto valid = [pointCount](LONG i) { return i >= 0 && i < pointCount; };
  return valid(polygon.a) && valid(polygon.b) && valid(polygon.c) && valid(polygon.d);
}

/// The index of the point nearest to `local` among `count` points: the first index whose
/// squared distance is smaller than every earlier one, starting from kNoDistance. 0 when no
/// point is nearer than that (no points, or only points at no finite distance).
LONG NearestVertexScan(const Vector* points, LONG count, const Vector& local);

/// True when polygon `polygon` uses point `k`, by index or by a corner at exactly point k's
/// position (all three coordinates equal).
Bool TouchesVertex(const CPolygon& polygon, LONG k, const Vector* points);

/// The point of triangle (a, b, c) closest to `local`. `*edgeHit` becomes true when the point
/// lies on an edge or a corner, false when it is the projection onto the face.
///
/// The position is first tested against the three edges: it lies beyond edge (u, v) when it is
/// farther out than the edge's midpoint along the edge's outward perpendicular in the
/// triangle's plane. Within all three the face projection is the answer. Beyond one of them,
/// or when two corners coincide or the corners lie on one line (no face to project on), the
/// answer is the nearest of the three edge points, (a, b) first and a later edge only when
/// strictly nearer. A zero-length edge gives a point that is not a number: a zero-length
/// (b, c) or (c, a) therefore never replaces the current point, and a zero-length (a, b) makes
/// the answer not a number, which no caller accepts.
Vector ClosestPointOnTriangle(const Vector& local, const Vector& a, const Vector& b,
                              const Vector& c, Bool* edgeHit);

/// The measurement of one triangle from one position.
struct TriangleHit {
  Vector closest;   ///< the closest point (ClosestPointOnTriangle)
  Real distanceSq;  ///< |closest − position|²
  Real nudgedSq;    ///< |closest + kNormalNudge·n − position|², n the unnormalised normal;
                    ///< set only for an edge hit measured with the inside test
  Bool edgeHit;     ///< the closest point lies on an edge or a corner
  Bool nudged;      ///< `nudgedSq` is set (edge hit with the inside test)
};

/// Measures triangle (p0, p1, p2) from `local`. With `insideTest` an edge or corner hit also
/// gets its distance after the nudge along the normal (p1 − p0) × (p2 − p0).
TriangleHit MeasureTriangle(const Vector& local, const Vector& p0, const Vector& p1,
                            const Vector& p2, Bool insideTest);

/// The running search for the nearest triangle of a polygon object: triangles are offered in
/// polygon order, each polygon's (a, b, c) before its (a, c, d).
struct SurfaceSearch {
  Real best = kNoDistance;  ///< the running minimum
  Vector closest;           ///< the closest point of the last triangle nearer than `best`
  LONG polygon = 0;         ///< the polygon whose triangle last lowered `best`
};

/// Offers one triangle of polygon `polygon` to `search`. A triangle nearer than the running
/// minimum always becomes the closest point; it lowers the minimum by its own distance, or,
/// for an edge hit under the inside test, by its nudged distance when that is lower still, and
/// then names its polygon for the inside test. Among triangles that meet at the closest edge
/// the nudge thus favours the one whose normal points most towards the position.
inline void OfferTriangle(SurfaceSearch& search, const TriangleHit& hit, LONG polygon) {
  if (!(hit.distanceSq < search.best)) return;
  search.closest = hit.closest;
  if (hit.nudged) {
    if (hit.nudgedSq < search.best) {
      search.best = hit.nudgedSq;
      search.polygon = polygon;
    }
  } else {
    search.best = hit.distanceSq;
    search.polygon = polygon;
  }
}

/// Offers both triangles of polygon `index` (its (a, b, c), and its (a, c, d) unless it is a
/// triangle) to `search`.
void OfferPolygon(SurfaceSearch& search, const Vector& local, const Vector* points,
                  const CPolygon& polygon, LONG index, Bool insideTest);

/// Which side of polygon `polygon`'s plane `local` lies on: (pa − local) · ((pb − pa) × (pc − pa))
/// with its first three corners. Positive behind a face whose corners wind so that the normal
/// points out of a closed object (inside it), negative in front.
inline Real InsideSign(const Vector& local, const Vector* points, const CPolygon& polygon) {
  const Vector& pa = points[polygon.a];
  return Dot(pa - local, Cross(points[polygon.b] - pa, points[polygon.c] - pa));
}

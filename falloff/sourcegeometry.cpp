#include "falloff/sourcegeometry.h"

namespace {

/// The point of segment (u, v) nearest to `local`. A zero-length segment divides 0 by 0: the
/// parameter is not a number, neither end is taken and the answer is not a number either.
Vector ClosestPointOnSegment(const Vector& local, const Vector& u, const Vector& v) {
  const Vector edge = v - u;
  const Real t = Dot(local - u, edge) / Dot(edge, edge);
  if (t < 0.0) return u;
  if (t >= 1.0) return v;
  return u + edge * t;
}

/// The nearest of the three edge points, (a, b) first; a later edge replaces it only when
/// strictly nearer, so a point that is not a number never replaces one, nor is replaced.
Vector ClosestPointOnEdges(const Vector& local, const Vector& a, const Vector& b, const Vector& c) {
  Vector best = ClosestPointOnSegment(local, a, b);
  Real bestSq = DistanceSq(best, local);
  const Vector onBc = ClosestPointOnSegment(local, b, c);
  const Real bcSq = DistanceSq(onBc, local);
  if (bcSq < bestSq) {
    best = onBc;
    bestSq = bcSq;
  }
  const Vector onCa = ClosestPointOnSegment(local, c, a);
  if (DistanceSq(onCa, local) < bestSq) best = onCa;
  return best;
}

/// True when `local` lies beyond edge (u, v) of a triangle whose third corner is `w`: farther
/// along the perpendicular from w to the edge's line than the edge's midpoint is.
Bool BeyondEdge(const Vector& local, const Vector& u, const Vector& v, const Vector& w) {
  const Vector edge = v - u;
  const Real f = Dot(w - u, edge) / Dot(edge, edge);
  const Vector outward = u + edge * f - w;
  return Dot((u + v) / 2.0 - local, outward) < 0.0;
}

}  // namespace

LONG NearestVertexScan(const Vector* points, LONG count, const Vector& local) {
  LONG nearest = 0;
  Real best = kNoDistance;
  for (LONG i = 0; i < count; ++i) {
    const Real d = DistanceSq(points[i], local);
    if (d < best) {
      best = d;
      nearest = i;
    }
  }
  return nearest;
}

Bool TouchesVertex(const CPolygon& polygon, LONG k, const Vector* points) {
  if (polygon.a == k || polygon.b == k || polygon.c == k || polygon.d == k) return true;
  const Vector& p = points[k];
  return p == points[polygon.a] || p == points[polygon.b] || p == points[polygon.c] ||
         p == points[polygon.d];
}

Vector ClosestPointOnTriangle(const Vector& local, const Vector& a, const Vector& b,
                              const Vector& c, Bool* edgeHit) {
  *edgeHit = true;
  if (a == b || b == c || c == a) return ClosestPointOnEdges(local, a, b, c);
  if (BeyondEdge(local, a, b, c) || BeyondEdge(local, b, c, a) || BeyondEdge(local, c, a, b)) {
    return ClosestPointOnEdges(local, a, b, c);
  }
  Vector normal = Cross(b - a, c - a);
  const Real length = Len(normal);
  // Corners on one line span no face: the nearest point is on the edges.
  if (length == 0.0) return ClosestPointOnEdges(local, a, b, c);
  normal = normal / length;
  *edgeHit = false;
  const Real normalSq = Dot(normal, normal);
  if (normalSq == 0.0) return local;
  return local + normal * ((Dot(normal, a) - Dot(normal, local)) / normalSq);
}

TriangleHit MeasureTriangle(const Vector& local, const Vector& p0, const Vector& p1,
                            const Vector& p2, Bool insideTest) {
  TriangleHit hit;
  hit.closest = ClosestPointOnTriangle(local, p0, p1, p2, &hit.edgeHit);
  hit.distanceSq = DistanceSq(hit.closest, local);
  hit.nudged = hit.edgeHit && insideTest;
  hit.nudgedSq = 0.0;
  if (hit.nudged) {
    hit.nudgedSq = DistanceSq(hit.closest + Cross(p1 - p0, p2 - p0) * kNormalNudge, local);
  }
  return hit;
}

void OfferPolygon(SurfaceSearch& search, const Vector& local, const Vector* points,
                  const CPolygon& polygon, LONG index, Bool insideTest) {
  const Vector& pa = points[polygon.a];
  const Vector& pc = points[polygon.c];
  OfferTriangle(search, MeasureTriangle(local, pa, points[polygon.b], pc, insideTest), index);
  if (polygon.c != polygon.d) {
    OfferTriangle(search, MeasureTriangle(local, pa, pc, points[polygon.d], insideTest), index);
  }
}

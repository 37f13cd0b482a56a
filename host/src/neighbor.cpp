// Polygon adjacency: the polygons of each point as one array of runs (a run per point), from
// which the edge queries read.
#include "kwhost/neighbor.h"

#include <algorithm>
#include <climits>

#include "kwhost/memory.h"

namespace {

constexpr const char* kSourceTag = "host\\neighbor";
constexpr LONG kSidesPerPolygon = 4;

/// The distinct corners of `polygon` that lie in 0 .. pointCount − 1, in corner order; returns
/// how many (at most four). A triangle repeats c in d, which counts once.
LONG Corners(const CPolygon& polygon, LONG pointCount, LONG corners[4]) {
  const LONG all[4] = {polygon.a, polygon.b, polygon.c, polygon.d};
  LONG count = 0;
  for (LONG corner : all) {
    if (corner < 0 || corner >= pointCount) continue;
    if (std::find(corners, corners + count, corner) != corners + count) continue;
    corners[count++] = corner;
  }
  return count;
}

/// The lowest side of `polygon` that joins `a` and `b` (either way), or NOTOK.
LONG SideJoining(const CPolygon& polygon, LONG a, LONG b) {
  for (LONG side = 0; side < kSidesPerPolygon; ++side) {
    LONG from = 0, to = 0;
    PolygonSide(polygon, side, &from, &to);
    if (from == to) continue;  // a triangle's side 2
    if ((from == a && to == b) || (from == b && to == a)) return side;
  }
  return NOTOK;
}

}  // namespace

Bool Neighbor::Init(LONG pointCount, const CPolygon* polygons, LONG polygonCount) {
  Flush();
  if (pointCount < 0 || polygonCount < 0 || (polygonCount > 0 && !polygons)) return false;
  LONG* starts = GeAllocArray<LONG>(LLONG(pointCount) + 1, kSourceTag, __LINE__);
  if (!starts) return false;

  // Count each point's polygons, then turn the counts into the start of each point's run.
  std::fill(starts, starts + pointCount + 1, 0);
  LLONG total = 0;
  for (LONG p = 0; p < polygonCount; ++p) {
    LONG corners[4];
    const LONG n = Corners(polygons[p], pointCount, corners);
    for (LONG k = 0; k < n; ++k) ++starts[corners[k] + 1];
    total += n;
  }
  if (total > INT_MAX) {
    GeFree(starts);
    return false;
  }
  LONG* polys = GeAllocArray<LONG>(total, kSourceTag, __LINE__);
  if (!polys) {
    GeFree(starts);
    return false;
  }
  for (LONG i = 0; i < pointCount; ++i) starts[i + 1] += starts[i];

  // Polygons go in ascending order, so every run comes out sorted. Filling uses starts[i] as
  // the cursor of run i, which leaves it at the end of run i, the start of run i + 1; moving
  // every entry up by one restores the starts.
  for (LONG p = 0; p < polygonCount; ++p) {
    LONG corners[4];
    const LONG n = Corners(polygons[p], pointCount, corners);
    for (LONG k = 0; k < n; ++k) polys[starts[corners[k]]++] = p;
  }
  for (LONG i = pointCount; i > 0; --i) starts[i] = starts[i - 1];
  starts[0] = 0;

  pointCount_ = pointCount;
  polygonCount_ = polygonCount;
  polygons_ = polygons;
  starts_ = starts;
  polys_ = polys;
  return true;
}

void Neighbor::Flush() {
  GeFree(starts_);
  GeFree(polys_);
  pointCount_ = 0;
  polygonCount_ = 0;
  polygons_ = nullptr;
}

void Neighbor::GetPointPolys(LONG point, const LONG** polys, LONG* count) const {
  if (point < 0 || point >= pointCount_) {
    *polys = nullptr;
    *count = 0;
    return;
  }
  *polys = polys_ + starts_[point];
  *count = starts_[point + 1] - starts_[point];
}

void Neighbor::GetEdgePolys(LONG a, LONG b, LONG* first, LONG* second) const {
  *first = *second = NOTOK;
  if (a == b || b < 0 || b >= pointCount_) return;
  const LONG* polys = nullptr;
  LONG count = 0;
  GetPointPolys(a, &polys, &count);
  for (LONG k = 0; k < count; ++k) {
    if (SideJoining(polygons_[polys[k]], a, b) == NOTOK) continue;
    if (*first == NOTOK) {
      *first = polys[k];
    } else {
      *second = polys[k];
      return;
    }
  }
}

LONG Neighbor::GetNeighbor(LONG a, LONG b, LONG poly) const {
  if (a == b || b < 0 || b >= pointCount_) return NOTOK;
  const LONG* polys = nullptr;
  LONG count = 0;
  GetPointPolys(a, &polys, &count);
  for (LONG k = 0; k < count; ++k) {
    if (polys[k] != poly && SideJoining(polygons_[polys[k]], a, b) != NOTOK) return polys[k];
  }
  return NOTOK;
}

LONG Neighbor::GetPointEdges(LONG point, LONG* edges) const {
  const LONG* polys = nullptr;
  LONG count = 0;
  GetPointPolys(point, &polys, &count);
  LONG found = 0;
  for (LONG k = 0; k < count; ++k) {
    const CPolygon& polygon = polygons_[polys[k]];
    for (LONG side = 0; side < kSidesPerPolygon; ++side) {
      LONG from = 0, to = 0;
      PolygonSide(polygon, side, &from, &to);
      if (from == to || (from != point && to != point)) continue;
      const LONG other = from == point ? to : from;
      if (other < 0 || other >= pointCount_) continue;
      // Named by the lowest polygon on it; polygons are visited in ascending order, so that is
      // the first polygon of this point that has the edge.
      LONG first = NOTOK, second = NOTOK;
      GetEdgePolys(point, other, &first, &second);
      const LONG edge = kSidesPerPolygon * first + SideJoining(polygons_[first], point, other);
      if (std::find(edges, edges + found, edge) == edges + found) edges[found++] = edge;
    }
  }
  std::sort(edges, edges + found);
  return found;
}

// Polygon adjacency: which polygons and edges meet at each point of a mesh, and which polygons
// share an edge.
#pragma once

#include "kwhost/types.h"

/// The adjacency of a polygon mesh, prepared once with `Init` and then read. Edges are numbered
/// as the host's edge selections number them: 4 · polygon + side, where side 0 joins corners a
/// and b, side 1 b and c, side 2 c and d, side 3 d and a. A triangle (c = d) has sides 0, 1 and
/// 3; its side 2 joins c to itself and is no edge. An edge that several polygons share is named
/// by the lowest of their numbers.
///
/// Its arrays come from the host allocator; reading is safe from several threads at once.
class Neighbor {
 public:
  Neighbor() = default;
  ~Neighbor() { Flush(); }
  Neighbor(const Neighbor&) = delete;
  Neighbor& operator=(const Neighbor&) = delete;

  /// Prepares the adjacency of `polygonCount` polygons over points 0 .. `pointCount` − 1.
  /// A corner outside that range joins nothing. False when memory is exhausted or a count is
  /// negative; the adjacency is then empty (no point has a polygon). What an earlier `Init`
  /// prepared is released first.
  Bool Init(LONG pointCount, const CPolygon* polygons, LONG polygonCount);
  /// Releases the adjacency; afterwards it is empty.
  void Flush();

  LONG GetPointCount() const { return pointCount_; }
  LONG GetPolygonCount() const { return polygonCount_; }

  /// The polygons that have `point` as a corner, each once, in ascending order: `*polys` points
  /// at `*count` polygon indices owned by the adjacency. A point outside the mesh has none
  /// (`*polys` null, `*count` 0).
  void GetPointPolys(LONG point, const LONG** polys, LONG* count) const;

  /// The edges that end at `point`, each once, in ascending order of their numbers. `edges`
  /// needs room for twice the point's polygon count; the result is how many were written.
  LONG GetPointEdges(LONG point, LONG* edges) const;

  /// The two lowest polygons that have the edge between points `a` and `b` (in either
  /// direction) as a side; NOTOK where there are fewer.
  void GetEdgePolys(LONG a, LONG b, LONG* first, LONG* second) const;

  /// The lowest polygon other than `poly` that has the edge between `a` and `b` as a side;
  /// NOTOK on an open border or when no polygon has that edge.
  LONG GetNeighbor(LONG a, LONG b, LONG poly) const;

 private:
  LONG pointCount_ = 0;
  LONG polygonCount_ = 0;
  const CPolygon* polygons_ = nullptr;  // the caller's polygons, read by the edge queries
  LONG* starts_ = nullptr;              // pointCount_ + 1 offsets into polys_
  LONG* polys_ = nullptr;               // the polygons of each point, ascending
};

/// The points side `side` (0..3) of `polygon` joins: (a, b), (b, c), (c, d) or (d, a).
inline void PolygonSide(const CPolygon& polygon, LONG side, LONG* from, LONG* to) {
  switch (side & 3) {
    case 0:
      *from = polygon.a, *to = polygon.b;
      break;
    case 1:
      *from = polygon.b, *to = polygon.c;
      break;
    case 2:
      *from = polygon.c, *to = polygon.d;
      break;
    default:
      *from = polygon.d, *to = polygon.a;
      break;
  }
}

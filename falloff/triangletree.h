// TriangleTree: the search over every triangle of a polygon object, through a tree of bounds,
// with the plain scan's result to the bit.
//
// The plain scan (OfferPolygon over every polygon in order) depends on the order of the
// triangles: a triangle nearer than the running minimum always becomes the closest point, but
// under the inside test an edge hit lowers the minimum by its nudged distance, which may be
// larger or smaller than its own. The tree therefore does not simply look for the nearest
// triangle; it finds a threshold T below which the scan's outcome is decided:
//
// - some triangle has both its distance and its nudged distance below T (so the scan's minimum
//   certainly falls below T at that triangle, wherever it lies in the order);
// - no triangle has its distance at or above T and its nudged distance below it.
//
// While the scan's minimum is at or above T, every triangle nearer than T lowers it to the same
// value in any run that contains it, and triangles at T or farther cannot bring it below T; once
// it is below T, those farther triangles do nothing at all. So running the scan over just the
// triangles nearer than T, in their order, ends in exactly the state of the full scan. Without
// the inside test the nudge plays no part and T is just above the nearest distance.
#pragma once

#include "falloff/spatialbounds.h"

/// The triangles of one polygon object, in the object's space, with their own copy of the
/// corners (the answers are for the object as it was when the tree was built).
class TriangleTree {
 public:
  TriangleTree() = default;
  ~TriangleTree() { Clear(); }
  TriangleTree(const TriangleTree&) = delete;
  TriangleTree& operator=(const TriangleTree&) = delete;

  /// Builds the tree over the triangles of the valid polygons among `polygons` (each polygon's
  /// (a, b, c) and, unless it is a triangle, its (a, c, d)). Memory from the host allocator under
  /// `sourceTag`; false, with the tree empty, when it is exhausted.
  Bool Build(const Vector* points, LONG pointCount, const CPolygon* polygons, LONG polygonCount,
             const char* sourceTag);
  /// Empties the tree and returns its memory.
  void Clear();

  /// Leaves in `search` what offering every triangle in polygon order leaves (OfferPolygon over
  /// all valid polygons) for the position `local` in the object's space.
  void Search(const Vector& local, Bool insideTest, SurfaceSearch& search) const;

 private:
  struct Triangle {
    Vector p0, p1, p2;
    LLONG order;  ///< 2 · polygon, plus 1 for a quad's second triangle: the scan's order
    LONG polygon;
    Real nudge;       ///< the length of the triangle's normal nudge, rounded up
    Real errorScale;  ///< rounding margin of its closest point, per unit of coordinate size
  };
  struct Node {
    SpatialBounds bounds;
    Real errorScale = 0.0;  ///< the largest of its triangles'
    Real nudge = 0.0;       ///< the largest of its triangles'
    LONG first = 0;         ///< leaf: first triangle; inner node: -1
    LONG count = 0;         ///< leaf: number of triangles
    LONG second = 0;        ///< inner node: the second child (the first follows the node)
    LONG parent = -1;       ///< -1 at the root
  };
  struct Candidate {
    TriangleHit hit;
    LLONG order;
    LONG polygon;
  };

  LONG BuildNode(LONG begin, LONG end, LONG level, LONG parent);
  /// Measures every triangle that may lie within `radius` (plus nudges and margins) of `local`,
  /// into the scratch list; a negative radius shrinks with the nearest triangles found. Returns
  /// the radius covered at the end.
  Real Collect(const Vector& local, Bool insideTest, Real radius) const;
  /// Measures triangle `t` into the scratch list.
  void Measure(const Triangle& t, const Vector& local, Bool insideTest) const;
  /// What a node's bounds leave out, added to the radius: the rounding margin of its triangles'
  /// closest points and, under the inside test, room for their nudges (see Collect).
  static Real Slack(const Node& node, Real localLength, Bool insideTest);

  Triangle* triangles_ = nullptr;  // tree triangles in leaf order, then the ones always measured
  LONG treeCount_ = 0;             // triangles in the tree
  LONG triangleCount_ = 0;         // all of them
  Node* nodes_ = nullptr;
  LONG nodeCount_ = 0;
  Real smallestNudge_ = 0.0;  // of the tree's triangles
  // Working state of one search: the measured triangles and the smallest max(distance, nudged
  // distance) among them. One search at a time, as the testers sample one position at a time.
  mutable Candidate* scratch_ = nullptr;
  mutable LONG scratchCount_ = 0;
  mutable Real bestBoth_ = kNoDistance;
  // The leaf of the last search's nearest triangle (-1: none), measured first in the next one.
  mutable LONG hint_ = -1;
};

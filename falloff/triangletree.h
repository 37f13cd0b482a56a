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
  /// Slots per node: each a leaf of triangles or another node.
  static constexpr int kWidth = 4;
  /// The bounds of a node's slots side by side, [axis][slot], so that all slots are measured
  /// in one loop.
  struct Node {
    Real axes[3][3][kWidth];  ///< oriented boxes: [direction][coordinate][slot]
    Real low[3][kWidth], high[3][kWidth];
    /// What the bounds leave out, added to the radius, without and with the inside test:
    /// slackBase + slackPerLength · |position| (see Collect).
    Real slackBase[2][kWidth], slackPerLength[2][kWidth];
    LONG child[kWidth];  ///< the slot's node, or -1 for a leaf
    LONG first[kWidth];  ///< leaf: first triangle
    LONG count[kWidth];  ///< leaf: number of triangles (0 in an unused slot)
    LONG parent;         ///< -1 at the root
    int parentSlot;      ///< the slot of `parent` this node is in
  };
  /// What bounds one triangle of the tree: its plane (a unit normal and the range of
  /// normal · corner) and, for each edge, the unit direction in the plane out of the triangle
  /// across that edge with the largest direction · corner.
  struct Prism {
    Vector normal;
    Real planeLow = 0.0, planeHigh = 0.0;
    Vector edges[3];
    Real edgeHigh[3] = {0, 0, 0};
  };
  struct Candidate {
    TriangleHit hit;
    LLONG order;
    LONG polygon;
  };

  /// Orders triangles [begin, end) about their median along their widest spread; returns where
  /// the second half begins.
  LONG Split(LONG begin, LONG end);
  /// Builds the node over triangles [begin, end), `level` halvings below the root.
  LONG BuildNode(LONG begin, LONG end, LONG level, LONG parent, int parentSlot);
  /// Measures every triangle that may lie within `radius` (plus nudges and margins) of `local`,
  /// into the scratch list; a negative radius shrinks with the nearest triangles found. Returns
  /// the radius covered at the end.
  Real Collect(const Vector& local, Bool insideTest, Real radius) const;
  /// The prism of triangle `t`; all zero, which bounds nothing, for a triangle without a face.
  static Prism FitPrism(const Triangle& t);
  /// A lower bound of the squared distance from `local` to the triangle of `prism`, before
  /// rounding (for which the callers leave a margin). Every point x of the triangle has
  /// normal · x within [planeLow, planeHigh] and edges[e] · x at most edgeHigh[e]; the normal is
  /// square to the edge directions, so |local − x|² is at least the gap along the normal squared
  /// plus the largest gap beyond an edge squared.
  static Real PrismDistanceSq(const Prism& prism, const Vector& local);
  /// Measures triangle `t` into the scratch list.
  void Measure(const Triangle& t, const Vector& local, Bool insideTest) const;

  Triangle* triangles_ = nullptr;  // tree triangles in leaf order, then the ones always measured
  LONG treeCount_ = 0;             // triangles in the tree
  LONG triangleCount_ = 0;         // all of them
  Prism* prisms_ = nullptr;        // of the tree triangles, in the same order
  Node* nodes_ = nullptr;
  LONG nodeCount_ = 0;
  Real smallestNudge_ = 0.0;  // of the tree's triangles
  // Working state of one search: the measured triangles and the smallest max(distance, nudged
  // distance) among them. One search at a time, as the testers sample one position at a time.
  mutable Candidate* scratch_ = nullptr;
  mutable LONG scratchCount_ = 0;
  mutable Real bestBoth_ = kNoDistance;
  // The leaf of the last search's nearest triangle, node · kWidth + slot (-1: none), measured
  // first in the next search.
  mutable LONG hint_ = -1;
};

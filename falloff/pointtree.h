// PointTree: the nearest of a set of points, found through a tree of bounds instead of a scan,
// with the scan's answer to the bit: the same squared distances, and among equal nearest points
// the lowest index.
#pragma once

#include "falloff/spatialbounds.h"

/// A bounding tree over the points of one object, in that object's space. The tree keeps its
/// own copy of the points, so it answers for the points as they were when it was built.
class PointTree {
 public:
  PointTree() = default;
  ~PointTree() { Clear(); }
  PointTree(const PointTree&) = delete;
  PointTree& operator=(const PointTree&) = delete;

  /// Builds the tree over `count` points (copied; memory from the host allocator under
  /// `sourceTag`). False, with the tree empty, when memory is exhausted.
  Bool Build(const Vector* points, LONG count, const char* sourceTag);
  /// Empties the tree and returns its memory.
  void Clear();

  /// The index NearestVertexScan gives for the points the tree was built over and `local` (in
  /// their space): the nearest point, the lowest index among equally near ones, 0 when no point
  /// lies at a finite distance below kNoDistance. `*distanceSq` (optional) gets its squared
  /// distance, kNoDistance when there is none. Searches start from the last answer, so
  /// positions near each other in turn are found fastest.
  LONG Nearest(const Vector& local, Real* distanceSq = nullptr) const;

 private:
  struct Node {
    SpatialBounds bounds;
    LONG first = 0;   ///< leaf: first point; inner node: -1
    LONG count = 0;   ///< leaf: number of points
    LONG second = 0;  ///< inner node: the second child (the first follows the node)
  };

  /// Builds the subtree over points [begin, end) of the working order; returns its node.
  LONG BuildNode(LONG begin, LONG end);
  /// A lower bound of DistanceSq from `local` to every point below `node`.
  Real LowerBound(const Node& node, const Vector& local, Real localLength) const;

  Node* nodes_ = nullptr;
  LONG nodeCount_ = 0;
  Vector* points_ = nullptr;  // the finite points, in leaf order
  LONG* indices_ = nullptr;   // their indices in the object
  LONG pointCount_ = 0;
  LONG depth_ = 0;  // longest path from the root, for the search stack
  // Where the last search's answer lies in points_ (-1: none), the first candidate of the next
  // search. One search at a time, as the testers sample one position at a time.
  mutable LONG hint_ = -1;
};

// PointTree: the nearest of a set of points, found through a tree of bounds instead of a scan,
// with the scan's answer to the bit: the same squared distances, and among equal nearest points
// the lowest index.
#pragma once

#include "falloff/spatialbounds.h"

/// A bounding tree over the points of one object, in that object's space. The tree keeps its
/// own copy of the points, so it answers for the points as they were when it was built.
///
/// Every inner node has up to kWidth children and keeps their bounds side by side, so that one
/// visit measures all of them at once; leaves hold a few points each, stored coordinate by
/// coordinate.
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

  /// Children per inner node.
  static constexpr int kWidth = 4;

 private:
  /// The oriented boxes of up to kWidth children, side by side: the number for child i at [i].
  /// They are kept in single precision, rounded outwards, and searches allow for that rounding.
  /// (An axis-aligned box as well would rule out hardly a child more, at the cost of reading it.)
  struct Node {
    float axis[3][3][kWidth];  ///< axis[a][coordinate] of direction a
    float low[3][kWidth], high[3][kWidth];
    LONG child[kWidth];  ///< an inner node's index, or ~leaf for a leaf
    LONG count = 0;      ///< children in use, the first `count`
  };
  struct Leaf {
    LONG first = 0;  ///< first point in the leaf order
    LONG count = 0;
  };
  /// A child waiting to be searched, with the squared distance its oriented box measured.
  struct Pending {
    LONG child;  ///< Node::child
    float bound;
  };
  /// The state of one search: the nearest point so far and the limits that prune the tree.
  struct Best;

  /// Offers the points of leaf `leaf` to `best`, in index order.
  void ScanLeaf(LONG leaf, const Vector& local, Best& best) const;

  Node* nodes_ = nullptr;
  LONG nodeCount_ = 0;
  Leaf* leaves_ = nullptr;
  LONG leafCount_ = 0;
  // The finite points in leaf order, one array per coordinate (a leaf's distances are computed
  // several at a time), and their indices in the object.
  Real* xs_ = nullptr;
  Real* ys_ = nullptr;
  Real* zs_ = nullptr;
  LONG* indices_ = nullptr;
  LONG pointCount_ = 0;
  Real radius_ = 0.0;  // the largest |p| of the points, for rounding margins
  // The children a search has set aside, and the ones it finds below them: room for every child
  // of every node in each, since a search looks at each child once at most.
  Pending* waiting_ = nullptr;
  Pending* found_ = nullptr;
  // The leaf of the last search's answer (-1: none), searched first by the next search. One
  // search at a time, as the testers sample one position at a time.
  mutable LONG hintLeaf_ = -1;
};

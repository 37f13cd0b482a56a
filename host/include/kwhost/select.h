// Selections of elements (points, polygons, edges) as the host keeps them: runs of consecutive
// indices.
#pragma once

#include <vector>

#include "kwhost/types.h"

/// A set of selected element indices (≥ 0), kept as segments: maximal runs of consecutive
/// indices, in ascending order. An edge selection numbers its elements 4 · polygon + side.
class BaseSelect {
 public:
  /// Selects `index`. False for a negative index, and when memory is exhausted (the selection
  /// is then unchanged).
  Bool Select(LONG index);
  /// Deselects `index`; false for a negative index. Splitting a segment may need memory: when
  /// it is exhausted the selection is unchanged and the answer is false.
  Bool Deselect(LONG index);
  Bool IsSelected(LONG index) const;
  /// Deselects everything.
  void DeselectAll();

  /// Number of selected indices.
  LONG GetCount() const { return count_; }
  /// Number of segments (runs of consecutive selected indices).
  LONG GetSegments() const { return static_cast<LONG>(segments_.size()); }
  /// Segment `seg` (0 = the lowest) as the inclusive range `*a`..`*b`, cut to the indices
  /// below `maxElements`. False, leaving `*a` and `*b` alone, when there is no segment `seg` or
  /// it starts at or beyond `maxElements`; since segments ascend, every later one then does
  /// too, so `for (seg = 0; GetRange(seg, max, &a, &b); ++seg)` visits every index below max.
  Bool GetRange(LONG seg, LONG maxElements, LONG* a, LONG* b) const;
  /// Every selected index in ascending order.
  std::vector<LONG> GetAll() const;

  /// Counts every change of the selection; the tag that holds it adds this to its data dirty
  /// count, so whoever watches the tag sees the selection change.
  LLONG GetChangeCount() const { return changes_; }

 private:
  struct Segment {
    LONG first, last;  // inclusive
  };
  /// Index of the first segment whose last index is at or above `index`.
  size_t FindSegment(LONG index) const;
  /// Room for one more segment; false when memory is exhausted.
  bool ReserveOneMore();

  std::vector<Segment> segments_;  // ascending, disjoint, never adjacent
  LONG count_ = 0;
  LLONG changes_ = 0;
};

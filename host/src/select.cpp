// Selections kept as segments of consecutive indices, and the selection tag's dirty count.
#include "kwhost/select.h"

#include <algorithm>

#include "host_internal.h"
#include "kwhost/nodes.h"

// Binary search that relies on segments_ being sorted, disjoint and never touching, which Select
// and Deselect keep by merging and splitting. It returns the first segment whose last index is at
// or above `index`, or size() when none is. With {2..4},{7..9}: index 5 gives 1, index 3 gives 0,
// index 10 gives 2.
size_t BaseSelect::FindSegment(LONG index) const {
  return static_cast<size_t>(
      std::partition_point(segments_.begin(), segments_.end(),
                           [index](const Segment& s) { return s.last < index; }) -
      segments_.begin());
}

bool BaseSelect::ReserveOneMore() {
  // Room is already there, so the insert that follows cannot need to grow the vector.
  if (segments_.size() < segments_.capacity()) return true;
  // Growing is the one place a selection needs memory; failure injection reaches it here.
  if (!kwhost::internal::TakeAllocation()) return false;
  try {
    // Capacity doubles, starting at 4, so a run of single selections grows the vector only now and
    // then.
    segments_.reserve(segments_.empty() ? 4 : segments_.size() * 2);
  } catch (...) {
    return false;
  }
  return true;
}

// Only the case of a new, separate segment needs memory. Joining an existing segment edits it in
// place. With {2..4},{6..8}, selecting 5 finds at = 1, joins on both sides and leaves {2..8}.
Bool BaseSelect::Select(LONG index) {
  if (index < 0) return false;
  const size_t at = FindSegment(index);
  if (at < segments_.size() && segments_[at].first <= index) return true;  // already selected
  const bool joinsLower = at > 0 && segments_[at - 1].last == index - 1;
  const bool joinsUpper = at < segments_.size() && segments_[at].first == index + 1;
  if (joinsLower && joinsUpper) {
    segments_[at - 1].last = segments_[at].last;
    segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(at));
  } else if (joinsLower) {
    segments_[at - 1].last = index;
  } else if (joinsUpper) {
    segments_[at].first = index;
  } else {
    // The failure returns before count_ or changes_ move, so the selection stays exactly as it
    // was.
    if (!ReserveOneMore()) return false;
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(at), Segment{index, index});
  }
  ++count_;
  ++changes_;
  return true;
}

Bool BaseSelect::Deselect(LONG index) {
  if (index < 0) return false;
  const size_t at = FindSegment(index);
  // Out of range or inside a gap counts as success with no change, so changes_ only counts real
  // changes.
  if (at == segments_.size() || segments_[at].first > index) return true;  // not selected
  Segment& s = segments_[at];
  if (s.first == index && s.last == index) {
    segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(at));
  } else if (s.first == index) {
    ++s.first;
  } else if (s.last == index) {
    --s.last;
  } else {
    // upper is copied out before ReserveOneMore because growing the vector would leave the
    // reference s dangling. That is also why the next line indexes segments_ again. With {2..8},
    // deselecting 5 leaves {2..4},{6..8}.
    const Segment upper{index + 1, s.last};
    if (!ReserveOneMore()) return false;
    segments_[at].last = index - 1;
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(at + 1), upper);
  }
  --count_;
  ++changes_;
  return true;
}

Bool BaseSelect::IsSelected(LONG index) const {
  const size_t at = FindSegment(index);
  return at < segments_.size() && segments_[at].first <= index;
}

void BaseSelect::DeselectAll() {
  if (segments_.empty()) return;
  segments_.clear();
  count_ = 0;
  ++changes_;
}

// Clips the segment to indices below maxElements. With {5..9} and maxElements 8, a = 5 and b = 7.
// A segment starting at or past maxElements gives false.
Bool BaseSelect::GetRange(LONG seg, LONG maxElements, LONG* a, LONG* b) const {
  if (seg < 0 || seg >= GetSegments() || !a || !b) return false;
  const Segment& s = segments_[static_cast<size_t>(seg)];
  if (s.first >= maxElements) return false;
  *a = s.first;
  *b = std::min(s.last, maxElements - 1);
  return true;
}

std::vector<LONG> BaseSelect::GetAll() const {
  std::vector<LONG> all;
  all.reserve(static_cast<size_t>(count_));
  for (const Segment& s : segments_) {
    for (LONG i = s.first;; ++i) {
      all.push_back(i);
      if (i == s.last) break;  // an exit before ++ cannot overflow at the largest index
    }
  }
  return all;
}

// The selection's change count is added only when DIRTYFLAGS_DATA is asked for, so edits to the
// selection raise the data dirty value.
LLONG SelectionTag::GetDirty(LONG flags) const {
  const LLONG own = BaseTag::GetDirty(flags);
  return (flags & DIRTYFLAGS_DATA) ? own + select_.GetChangeCount() : own;
}

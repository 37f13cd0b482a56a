// Several children's bounds side by side in one vector register, as the source indexes measure
// them: a vector type of the compiler's (a float or double per lane), loaded from a node's
// arrays, and the gap between a position and each child's interval.
#pragma once

#include <cstring>

/// The lanes at `values`, as many as `Lanes` holds.
template <class Lanes, class Number>
Lanes LoadLanes(const Number* values) {
  Lanes lanes;
  std::memcpy(&lanes, values, sizeof lanes);
  return lanes;
}

/// The gap between `v` and [low, high] in every lane, without a branch: the larger of low − v and
/// v − high when positive, else zero. Not a number where `v` is not one, which no comparison
/// prunes on.
template <class Lanes>
Lanes GapLanes(Lanes v, Lanes low, Lanes high) {
  const Lanes zero = {};
  const Lanes below = low - v, above = v - high;
  const Lanes larger = below < above ? above : below;
  return larger < zero ? zero : larger;
}

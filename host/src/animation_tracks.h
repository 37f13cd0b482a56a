// A document's animation tracks as the host keeps them. Internal to the host.
#pragma once

#include <vector>

#include "kwhost/animation.h"
#include "kwhost/container.h"

/// One animated placement: the rest placement and the keys of its parts.
struct PlacementTrack {
  BaseLink object;
  Placement rest;
  PlacementKeys keys;
};

/// One animated parameter of a node.
struct ParameterTrack {
  BaseLink node;
  LONG id = 0;
  std::vector<AnimationKey> keys;
};

/// One point object whose points a source sets.
struct PointTrack {
  BaseLink object;
  PointSource source;
};

/// Every track of one document, in the order they were added.
struct DocumentAnimation {
  std::vector<PlacementTrack> placements;
  std::vector<ParameterTrack> parameters;
  std::vector<PointTrack> points;
};

namespace kwhost::internal {

/// Sets every value `doc`'s tracks give at `time` (a pass with animation does this first).
void ApplyAnimation(BaseDocument* doc, const BaseTime& time);

}  // namespace kwhost::internal

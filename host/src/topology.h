// How a change of an object's points or polygons reaches the deformers that work on the
// object. Internal to the host; nothing here is part of the SDK layer.
#pragma once

#include "kwhost/nodes.h"

namespace kwhost::internal {

/// Passes a topology message that `node` received on to every deformer that affects it (the
/// deformers directly below the node or below one of its ancestors), enabled or not, so they
/// can drop what they built from the old mesh. Only scene point objects pass it on: a cache
/// has no deformers of its own.
void PassTopologyMessage(GeListNode* node, LONG type, void* data);

}  // namespace kwhost::internal

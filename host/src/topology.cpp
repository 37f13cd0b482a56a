// Topology messages: an object whose points or polygons changed tells the deformers that work
// on it.
#include "topology.h"

#include "host_internal.h"
#include "kwhost/plugin.h"

namespace kwhost::internal {

void PassTopologyMessage(GeListNode* node, LONG type, void* data) {
  auto* object = dynamic_cast<BaseObject*>(node);
  if (!object || !object->IsInstanceOf(Opoint) || object->GetCacheOwner()) return;
  for (BaseObject* holder = object; holder; holder = holder->GetUp()) {
    for (BaseObject* child = holder->GetDown(); child; child = child->GetNext()) {
      // Straight to the plug-in: through the node the deformer would pass it on again.
      if (child->GetNodeData() && IsDeformer(child)) {
        child->GetNodeData()->Message(child, type, data);
      }
    }
  }
}

}  // namespace kwhost::internal

// Links: weak references to nodes through the anchors the nodes share, resolved in a document.
#include "kwhost/container.h"
#include "kwhost/nodes.h"
#include "node_access.h"
#include "node_anchor.h"

BaseLink::BaseLink(const BaseList2D* node) {
  if (node) anchor_ = HostNodeAccess::Anchor(node);
}

BaseList2D* BaseLink::GetLink(const BaseDocument* doc) const {
  BaseList2D* node = GetNode();
  if (!node || !doc) return node;
  return node->GetDocument() == doc ? node : nullptr;
}

BaseList2D* BaseContainer::GetLink(LONG id, const BaseDocument* doc) const {
  const GeData* d = GetData(id);
  const BaseLink* link = d ? d->GetBaseLink() : nullptr;
  return link ? link->GetLink(doc) : nullptr;
}

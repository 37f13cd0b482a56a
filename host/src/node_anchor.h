// What links resolve through. Internal to the host: public code holds anchors only inside
// `BaseLink` and cannot reach or change the node behind one.
#pragma once

class BaseList2D;

/// Shared by a node and every `BaseLink` to it. The node sets it when it is made and clears
/// it when it is freed, so no link ever dangles.
struct NodeAnchor {
  BaseList2D* node = nullptr;
};

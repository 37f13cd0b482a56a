// Rebend: changes the bend of an object that is already bent.
#pragma once

#include "deformers/common/kw_deformerbase.h"

constexpr LONG ID_KWREBEND = 1031649;

/// The Rebend deformer.
class KWRebend : public KWDeformerBase {
 public:
  KWRebend() : KWDeformerBase(MapLinkConversion::kKeep) {}

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// An empty gizmo.
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;

 protected:
  /// Leaves the points as they are.
  Bool Deform(DeformContext& context) override;
};

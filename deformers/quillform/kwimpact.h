// Impact: rings of waves running outward from an impactor outline.
#pragma once

#include "deformers/common/kw_deformerbase.h"

constexpr LONG ID_KWIMPACT = 1030432;

/// The Impact deformer.
class KWImpact : public KWDeformerBase {
 public:
  KWImpact() : KWDeformerBase(MapLinkConversion::kConvert) {}

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// An empty gizmo.
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;

 protected:
  /// Leaves the points as they are.
  Bool Deform(DeformContext& context) override;
};

// Reduze Zivi: rolls a sheet up onto a spiral.
#pragma once

#include "deformers/common/kw_deformerbase.h"

constexpr LONG ID_KWSCROLLROLL = 1030431;

/// The Reduze Zivi deformer.
class KWScrollRoll : public KWDeformerBase {
 public:
  KWScrollRoll() : KWDeformerBase(MapLinkConversion::kConvert) {}

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// An empty gizmo.
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;

 protected:
  /// Leaves the points as they are.
  Bool Deform(DeformContext& context) override;
};

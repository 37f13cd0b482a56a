// Ridado Reruvod: smears an animated object along its own motion trail.
#pragma once

#include "deformers/common/kw_deformerbase.h"

constexpr LONG ID_KWMOTIONSTRETCH = 1032036;

/// The Ridado Reruvod deformer.
class KWMotionStretch : public KWDeformerBase {
 public:
  KWMotionStretch() : KWDeformerBase(MapLinkConversion::kKeep) {}

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// An empty gizmo.
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;

 protected:
  /// Leaves the points as they are.
  Bool Deform(DeformContext& context) override;
};

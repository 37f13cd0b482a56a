// The host's reach into nodes: the anchors links resolve through, the caches an object owns,
// and the generators that build primitive caches. Internal to the host; nothing here is part
// of the SDK layer.
#pragma once

#include "kwhost/nodes.h"
#include "kwhost/spline.h"

/// Sets and takes the caches of objects, and reaches the anchors links resolve through
/// (friend of the node classes).
class HostNodeAccess {
 public:
  /// The anchor of `node`, shared with every link to it.
  static const std::shared_ptr<NodeAnchor>& Anchor(const BaseList2D* node) { return node->anchor_; }
  /// Detaches the generator cache of `op` and returns it (null when it has none); the caller
  /// owns it afterwards.
  static BaseObject* TakeCache(BaseObject* op) {
    BaseObject* cache = op->cache_;
    op->cache_ = nullptr;
    return cache;
  }
  /// Detaches the deform cache of `op` and returns it (null when it has none).
  static BaseObject* TakeDeformCache(BaseObject* op) {
    BaseObject* cache = op->deformCache_;
    op->deformCache_ = nullptr;
    return cache;
  }
  /// Hands `cache` (unlinked, owned by nobody) to `op` as its generator cache.
  static void SetCache(BaseObject* op, BaseObject* cache) {
    op->cache_ = cache;
    cache->cacheOwner_ = op;
  }
  /// Copies the points (and polygons, tangents, segments) of `source` into `dest`, an object
  /// of the same type. False when memory is exhausted.
  static Bool CopyState(const BaseObject* source, BaseObject* dest) {
    try {
      return source->CopyStateTo(dest);
    } catch (...) {
      return false;
    }
  }
  /// The animation tracks of `doc` (null until the first track is added).
  static std::unique_ptr<DocumentAnimation>& Animation(BaseDocument* doc) {
    return doc->animation_;
  }
  /// Hands `cache` to `op` as its deform cache.
  static void SetDeformCache(BaseObject* op, BaseObject* cache) {
    op->deformCache_ = cache;
    cache->cacheOwner_ = op;
  }
};

namespace kwhost::internal {

/// True for the object types the host generates a cache for: the primitives with a mesh (plane,
/// cube, sphere, cylinder, torus: a polygon object) and the spline generators (circle,
/// rectangle: a spline object).
Bool IsGenerator(LONG type);

/// Builds the object a generator makes from its container, in the generator's local space.
/// Null when `op` is no generator or memory is exhausted.
BaseObject* BuildGeneratorCache(const BaseObject* op);

/// True for the parametric spline types the host generates a spline for (circle, rectangle).
Bool IsSplineGenerator(LONG type);

/// The spline a circle or rectangle generates, marked with the generator's data counter so
/// `GetRealSpline` can tell when it is out of date. Null for other types or when memory is
/// exhausted.
SplineObject* BuildSplineCache(const BaseObject* op);

}  // namespace kwhost::internal

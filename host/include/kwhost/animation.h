// Animation tracks of a document: values that change with the document's time.
//
// A document's tracks set their values at the document's time in every pass that
// `ExecutePasses` runs with `animation` true, before anything is evaluated: linearly between
// two keys, the first key's value before it and the last key's value after it. Tracks belong to
// the document; a track whose node has been freed does nothing.
#pragma once

#include <functional>
#include <vector>

#include "kwhost/container.h"
#include "kwhost/types.h"

class BaseDocument;
class BaseList2D;
class BaseObject;
class PointObject;

/// One key of a track: the value at `time`. Real, Long or Vector values; between two Long keys
/// the value is rounded to the nearest whole number (halves away from zero).
struct AnimationKey {
  BaseTime time;
  GeData value;
};

/// An object's placement by parts, relative to its parent (its local matrix).
struct Placement {
  Vector position;
  Vector rotation;  ///< heading, pitch, bank in radians
  Vector scale{1.0, 1.0, 1.0};
};

/// The local matrix of `placement`: position · H · P · B · scale. The heading turns about Y
/// (+X towards −Z), the pitch about X (+Y towards +Z), the bank about Z (+X towards +Y); the
/// bank applies first.
Matrix PlacementMatrix(const Placement& placement);

/// The keys of the three parts of a placement; a part without keys keeps its rest value.
struct PlacementKeys {
  std::vector<AnimationKey> position, rotation, scale;
};

/// Animates `object`'s placement in `doc`: each pass sets its local matrix to the
/// `PlacementMatrix` of `rest` with every part that has keys taken from them at the time. The
/// keys of a part are sorted by time and hold Vectors. False, with nothing added, for a null
/// document or object, no keys at all, a key that is not a Vector, keys out of time order, or
/// when memory is exhausted.
Bool AnimatePlacement(BaseDocument* doc, BaseObject* object, const Placement& rest,
                      const PlacementKeys& keys);

/// Animates the parameter `id` of `node` in `doc`: each pass stores the value at the time in
/// the node's container. `keys` (at least one, sorted by time) all hold Reals, all Longs or all
/// Vectors. False, with nothing added, otherwise, for a null document or node, or when memory
/// is exhausted.
Bool AnimateParameter(BaseDocument* doc, BaseList2D* node, LONG id,
                      const std::vector<AnimationKey>& keys);

/// Where an animated point object's points come from: given the document's time, it writes the
/// object's `count` points and says whether any of them changed.
using PointSource = std::function<Bool(const BaseTime& time, Vector* points, LONG count)>;

/// Animates the points of `object` in `doc`: each pass hands them to `source` at the time, and
/// marks the object's data changed when the source changed them. The point count stays the
/// object's. False, with nothing added, for a null document, object or source, or when memory
/// is exhausted.
Bool AnimatePoints(BaseDocument* doc, PointObject* object, PointSource source);

/// The number of tracks of `doc`: one per animated placement, parameter and point object.
LONG GetAnimationTrackCount(const BaseDocument* doc);

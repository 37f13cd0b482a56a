// Animation tracks: values that change with the document's time, set at the start of a pass.
#include "kwhost/animation.h"

#include <cmath>
#include <new>

#include "animation_tracks.h"
#include "kwhost/nodes.h"
#include "node_access.h"

namespace {

/// Whether `keys` is a usable track: at least one key, every value of one of the types a track
/// interpolates (`type`, or any of Real, Long and Vector when `type` is None), in time order.
bool UsableKeys(const std::vector<AnimationKey>& keys, DataType type) {
  if (keys.empty()) return false;
  const DataType first = keys.front().value.GetType();
  if (type != DataType::None && first != type) return false;
  if (first != DataType::Real && first != DataType::Long && first != DataType::Vector) {
    return false;
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k].value.GetType() != first) return false;
    if (k > 0 && keys[k].time < keys[k - 1].time) return false;
  }
  return true;
}

/// The fraction of the way from `a` to `b` that `t` lies (0 ≤ result < 1 for a ≤ t < b).
Real Fraction(const BaseTime& a, const BaseTime& b, const BaseTime& t) {
  const Real span = b.Get() - a.Get();
  return span > 0.0 ? (t.Get() - a.Get()) / span : 0.0;
}

/// The value of `keys` (usable) at `t`: held before the first and after the last key, linear
/// between two keys; Longs rounded to the nearest whole number.
GeData ValueAt(const std::vector<AnimationKey>& keys, const BaseTime& t) {
  if (t <= keys.front().time) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  size_t k = 1;
  while (k + 1 < keys.size() && keys[k].time <= t) ++k;
  // keys[k − 1].time ≤ t < keys[k].time
  const AnimationKey& from = keys[k - 1];
  const AnimationKey& to = keys[k];
  const Real a = Fraction(from.time, to.time, t);
  switch (from.value.GetType()) {
    case DataType::Vector: {
      const Vector v0 = from.value.GetVector();
      return GeData(v0 + a * (to.value.GetVector() - v0));
    }
    case DataType::Long: {
      const Real v0 = from.value.GetLong();
      const Real v = std::round(v0 + a * (to.value.GetLong() - v0));
      return GeData(static_cast<LONG>(v));
    }
    default: {
      const Real v0 = from.value.GetReal();
      return GeData(v0 + a * (to.value.GetReal() - v0));
    }
  }
}

/// The part's keys at `t`, or `rest` without keys.
Vector PartAt(const std::vector<AnimationKey>& keys, const Vector& rest, const BaseTime& t) {
  return keys.empty() ? rest : ValueAt(keys, t).GetVector();
}

DocumentAnimation* TracksOf(BaseDocument* doc) {
  std::unique_ptr<DocumentAnimation>& tracks = HostNodeAccess::Animation(doc);
  if (!tracks) tracks.reset(new (std::nothrow) DocumentAnimation);
  return tracks.get();
}

}  // namespace

Matrix PlacementMatrix(const Placement& placement) {
  Matrix m;
  // Unturned placements keep the exact unit axes.
  if (placement.rotation != Vector()) {
    const Vector& r = placement.rotation;
    const Real ch = std::cos(r.x), sh = std::sin(r.x);
    const Real cp = std::cos(r.y), sp = std::sin(r.y);
    const Real cb = std::cos(r.z), sb = std::sin(r.z);
    const Matrix heading(Vector(), Vector(ch, 0, -sh), Vector(0, 1, 0), Vector(sh, 0, ch));
    const Matrix pitch(Vector(), Vector(1, 0, 0), Vector(0, cp, sp), Vector(0, -sp, cp));
    const Matrix bank(Vector(), Vector(cb, sb, 0), Vector(-sb, cb, 0), Vector(0, 0, 1));
    m = heading * pitch * bank;
  }
  m.v1 *= placement.scale.x;
  m.v2 *= placement.scale.y;
  m.v3 *= placement.scale.z;
  m.off = placement.position;
  return m;
}

Bool AnimatePlacement(BaseDocument* doc, BaseObject* object, const Placement& rest,
                      const PlacementKeys& keys) {
  if (!doc || !object) return false;
  const std::vector<AnimationKey>* parts[] = {&keys.position, &keys.rotation, &keys.scale};
  bool any = false;
  for (const auto* part : parts) {
    if (part->empty()) continue;
    if (!UsableKeys(*part, DataType::Vector)) return false;
    any = true;
  }
  if (!any) return false;
  DocumentAnimation* tracks = TracksOf(doc);
  if (!tracks) return false;
  try {
    tracks->placements.push_back(PlacementTrack{BaseLink(object), rest, keys});
  } catch (...) {
    return false;
  }
  return true;
}

Bool AnimateParameter(BaseDocument* doc, BaseList2D* node, LONG id,
                      const std::vector<AnimationKey>& keys) {
  if (!doc || !node || !UsableKeys(keys, DataType::None)) return false;
  DocumentAnimation* tracks = TracksOf(doc);
  if (!tracks) return false;
  try {
    tracks->parameters.push_back(ParameterTrack{BaseLink(node), id, keys});
  } catch (...) {
    return false;
  }
  return true;
}

Bool AnimatePoints(BaseDocument* doc, PointObject* object, PointSource source) {
  if (!doc || !object || !source) return false;
  DocumentAnimation* tracks = TracksOf(doc);
  if (!tracks) return false;
  try {
    tracks->points.push_back(PointTrack{BaseLink(object), std::move(source)});
  } catch (...) {
    return false;
  }
  return true;
}

LONG GetAnimationTrackCount(const BaseDocument* doc) {
  if (!doc) return 0;
  const std::unique_ptr<DocumentAnimation>& tracks =
      HostNodeAccess::Animation(const_cast<BaseDocument*>(doc));
  if (!tracks) return 0;
  return static_cast<LONG>(tracks->placements.size() + tracks->parameters.size() +
                           tracks->points.size());
}

namespace kwhost::internal {

void ApplyAnimation(BaseDocument* doc, const BaseTime& time) {
  const std::unique_ptr<DocumentAnimation>& tracks = HostNodeAccess::Animation(doc);
  if (!tracks) return;
  for (const PlacementTrack& track : tracks->placements) {
    auto* object = static_cast<BaseObject*>(track.object.GetNode());
    if (!object) continue;
    const Placement now{PartAt(track.keys.position, track.rest.position, time),
                        PartAt(track.keys.rotation, track.rest.rotation, time),
                        PartAt(track.keys.scale, track.rest.scale, time)};
    object->SetMl(PlacementMatrix(now));
  }
  for (const ParameterTrack& track : tracks->parameters) {
    BaseList2D* node = track.node.GetNode();
    if (node) node->GetDataInstance()->SetData(track.id, ValueAt(track.keys, time));
  }
  for (const PointTrack& track : tracks->points) {
    auto* object = static_cast<PointObject*>(track.object.GetNode());
    if (!object || !object->IsInstanceOf(Opoint)) continue;
    if (track.source(time, object->GetPointW(), object->GetPointCount())) {
      object->SetDirty(DIRTYFLAGS_DATA);
    }
  }
}

}  // namespace kwhost::internal

// Animation of scene objects: keys on the placement's parts and on parameters, turned into the
// document's animation tracks.
#include <cmath>

#include "scene_loader.h"

namespace kwcli {

std::vector<AnimationKey> SceneLoader::AnimationKeys(
    const Json& keys, const String& place,
    const std::function<GeData(const Json& value, const String& at)>& value) const {
  // A non-array is refused, and so is an empty key list.
  if (!keys.is_array() || keys.empty()) Fail(place, "expected keys [[frame, value], ...]");
  const LONG fps = scene_.doc_->GetFps();
  std::vector<AnimationKey> list;
  for (size_t k = 0; k < keys.size(); ++k) {
    const String at = place + "[" + std::to_string(k) + "]";
    const Json& key = keys[k];
    // The frame must be a finite number, so NaN or infinity fail before conversion. Fractional
    // frames are allowed.
    if (!key.is_array() || key.size() != 2 || !key[0].is_number() ||
        !std::isfinite(key[0].get<Real>())) {
      Fail(at, "expected a key [frame, value]");
    }
    const Real frame = key[0].get<Real>();
    // The time uses the document's frame rate as it stands once the document entry has been
    // loaded.
    const BaseTime time(frame, fps);
    // Equal frames pass and only a step backwards fails: frames 0, 10, 10 are accepted, while 0,
    // 10, 5 fail at the third key.
    if (!list.empty() && time < list.back().time) {
      Fail(at, "keys must come in frame order");
    }
    list.push_back({time, value(key[1], at + "[1]")});
  }
  return list;
}

void SceneLoader::BuildAnimation(const PendingAnimation& a) {
  const Json& j = *a.animation;
  if (!j.is_object()) {
    Fail(a.place, "expected an object {\"position\", \"rotation\", \"scale\", \"params\"}");
  }
  CheckKeys(j, a.place, {"position", "rotation", "scale", "params"});
  BaseDocument* doc = scene_.doc_;

  PlacementKeys placement;
  const struct {
    const char* key;
    std::vector<AnimationKey>* keys;
  } parts[] = {{"position", &placement.position},
               {"rotation", &placement.rotation},
               {"scale", &placement.scale}};
  bool placed = false;
  for (const auto& part : parts) {
    if (!j.contains(part.key)) continue;
    const String at = Join(a.place, part.key);
    if (a.placedByMatrix) {
      // An object placed by a whole matrix cannot take keys on position, rotation or scale.
      Fail(at, "an animated placement needs position, rotation and scale instead of a matrix");
    }
    const bool scale = String(part.key) == "scale";
    *part.keys = AnimationKeys(j[part.key], at, [&](const Json& v, const String& valueAt) {
      // A single number for scale means uniform scale, so 2 becomes (2, 2, 2). Position and
      // rotation always need a vector.
      return GeData(scale && v.is_number() ? Vector(v.get<Real>()) : VectorAt(v, valueAt));
    });
    placed = true;
  }
  // Placement tracks are made only when at least one part has keys, and a failure is reported as
  // out of memory.
  if (placed && !AnimatePlacement(doc, a.object, a.rest, placement)) OutOfMemory(a.place);

  if (!j.contains("params")) return;
  const Json& params = j["params"];
  const String paramsAt = Join(a.place, "params");
  if (!params.is_object()) Fail(paramsAt, "expected an object of parameter keys");
  const auto primitive = PrimitiveParameters(a.object->GetType());
  Description description;
  // Host primitives match against their own parameter table. Other objects go through their
  // description, which is fetched only in that case.
  if (primitive.empty()) DescribeNode(a.object, description);
  for (const auto& [name, keys] : params.items()) {
    const String at = Join(paramsAt, name);
    LONG id = 0;
    DescType type = DescType::Real;
    String cycle;
    if (!primitive.empty()) {
      const std::optional<LONG> number = ParseInteger(name);
      const PrimitiveParameter* found = nullptr;
      for (const PrimitiveParameter& p : primitive) {
        // The cube's one key stands for three parameters: it is set, not animated.
        if (a.object->GetType() == Ocube && p.id == kCubeSegmentsX) continue;
        // A key matches by name or numeric ID. The loop does not stop, so the last matching entry
        // wins.
        if (name == p.key || (number && *number == p.id)) found = &p;
      }
      if (!found) Fail(at, "no parameter of " + TypeName(a.object) + " that can be animated");
      id = found->id;
      type = found->type;
    } else {
      const Description::Entry* entry = FindEntry(description, name);
      if (!entry) Fail(at, "unknown parameter of " + TypeName(a.object));
      id = entry->id.id;
      type = entry->type;
      // The entry's DESC_CYCLE string goes to ValueFromJson along with the type; primitives pass
      // an empty one.
      cycle = entry->bc.GetString(DESC_CYCLE);
    }
    if (type != DescType::Real && type != DescType::Long && type != DescType::Vector) {
      // Only real, integer and vector parameters get tracks, so a button, for example, fails here.
      Fail(at, "only integer, real and vector parameters can be animated");
    }
    const std::vector<AnimationKey> list =
        AnimationKeys(keys, at, [&](const Json& v, const String& valueAt) {
          String expected;
          // Each key's value is converted by the parameter's type, and a bad value fails at its
          // own place, such as "...params.RADIUS[2][1]".
          const std::optional<GeData> data = ValueFromJson(v, type, cycle, &expected);
          if (!data) Fail(valueAt, expected);
          return *data;
        });
    // The keys are turned into a parameter track; failure is reported as out of memory at the
    // parameter's place.
    if (!AnimateParameter(doc, a.object, id, list)) OutOfMemory(at);
  }
}

}  // namespace kwcli

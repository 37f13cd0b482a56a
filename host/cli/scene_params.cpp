// Parameters of scene objects and tags: values by description, the primitives' own table,
// the falloff shape and links.
#include <algorithm>
#include <limits>

#include "scene_loader.h"

namespace kwcli {

// A key that parses whole as an integer is looked up by ID, so "1000" finds ID 1000. Any other
// key, such as "TWIRL_RADIUS", is looked up by identifier.
const Description::Entry* FindEntry(const Description& description, const String& key) {
  if (const std::optional<LONG> id = ParseInteger(key)) return description.Find(*id);
  return description.FindByIdent(key);
}

void SceneLoader::ApplyParams(const PendingParams& p) {
  const Json& params = *p.params;
  if (!params.is_object()) Fail(p.place, "expected an object of parameter values");
  // Only objects, never tags, go to the primitive table. When the table has entries, it alone
  // handles every key and the description is not read.
  if (p.node == p.object && !PrimitiveParameters(p.object->GetType()).empty()) {
    ApplyPrimitiveParams(p.object, params, p.place);
    return;
  }
  const kwhost::PluginInfo* tagPlugin =
      p.node == p.object ? nullptr : kwhost::FindPlugin(p.node->GetType());
  // The owner's name appears in "unknown parameter" messages: the type name for objects, and the
  // plug-in name for tags, with the tag's own name as a fallback.
  const String owner = p.node == p.object ? TypeName(p.object)
                       : tagPlugin        ? tagPlugin->name
                                          : p.node->GetName();
  Description description;
  DescribeNode(p.node, description);

  // The falloff shape decides which further parameters the node shows, so it comes first.
  for (const auto& [key, value] : params.items()) {
    const Description::Entry* entry = FindEntry(description, key);
    if (entry && entry->id.id == FALLOFF_MODE) {
      SetFalloffMode(p, value, Join(p.place, key));
      // The description is rebuilt after each mode key. If two keys name FALLOFF_MODE, such as its
      // identifier and its ID, both are applied in order and the last one stays.
      description = Description();
      DescribeNode(p.node, description);
    }
  }
  // Every key, the mode included, is looked up again in the current description. A shape's
  // parameter then resolves wherever its key stands relative to the mode.
  for (const auto& [key, value] : params.items()) {
    const String at = Join(p.place, key);
    const Description::Entry* entry = FindEntry(description, key);
    if (!entry) Fail(at, "unknown parameter of " + owner);
    if (entry->id.id == FALLOFF_MODE) continue;
    if (entry->type == DescType::Link) {
      SetLink(p, *entry, value, at);
      continue;
    }
    String expected;
    // The cycle string lets ValueFromJson accept a choice by its label. On failure it fills
    // expected with the message.
    const std::optional<GeData> data =
        ValueFromJson(value, entry->type, entry->bc.GetString(DESC_CYCLE), &expected);
    if (!data) Fail(at, expected);
    // CheckRange only warns, so the value is stored even outside the described range.
    CheckRange(*entry, *data, at);
    p.node->GetDataInstance()->SetData(entry->id.id, *data);
  }
}

void SceneLoader::CheckRange(const Description::Entry& entry, const GeData& value,
                             const String& place) {
  const String cycle = entry.bc.GetString(DESC_CYCLE);
  // An integer with a cycle is compared only against the cycle's choices and never against
  // DESC_MIN or DESC_MAX.
  if (value.GetType() == DataType::Long && !cycle.empty()) {
    const auto choices = ParseCycle(cycle);
    const LONG v = value.GetLong();
    if (std::none_of(choices.begin(), choices.end(), [&](const auto& c) { return c.first == v; })) {
      Warn(place,
           std::to_string(v) + " is none of the choices " + CycleLabels(cycle) + "; kept as given");
    }
    return;
  }
  const GeData* low = entry.bc.GetData(DESC_MIN);
  const GeData* high = entry.bc.GetData(DESC_MAX);
  // A value is checked only when the description gives at least one bound.
  if (!low && !high) return;
  // Only Real, integer and vector values are split into components. Any other type leaves the list
  // empty and draws no warning.
  std::vector<Real> components;
  if (value.GetType() == DataType::Real) components = {value.GetReal()};
  if (value.GetType() == DataType::Long) components = {static_cast<Real>(value.GetLong())};
  if (value.GetType() == DataType::Vector) {
    components = {value.GetVector().x, value.GetVector().y, value.GetVector().z};
  }
  // A missing bound is open, so a description with only DESC_MIN says "at least".
  const Real min = low ? low->GetReal() : -std::numeric_limits<Real>::infinity();
  const Real max = high ? high->GetReal() : std::numeric_limits<Real>::infinity();
  // One warning per value: with a range of 0 to 100, the vector (50, -1, 200) warns at -1 and
  // stops.
  for (const Real v : components) {
    if (v >= min && v <= max) continue;
    const String range = low && high ? "the range " + NumberText(min) + " to " + NumberText(max)
                         : low       ? "at least " + NumberText(min)
                                     : "at most " + NumberText(max);
    Warn(place, "the description gives " + range + " for this value; kept as given");
    return;
  }
}

void SceneLoader::ApplyPrimitiveParams(BaseObject* op, const Json& params,
                                       const String& place) const {
  // The table is taken by the object's type and holds its key, ID and type for each entry.
  const auto table = PrimitiveParameters(op->GetType());
  BaseContainer* bc = op->GetDataInstance();
  const bool cube = op->GetType() == Ocube;
  for (const auto& [key, value] : params.items()) {
    const String at = Join(place, key);
    const std::optional<LONG> id = ParseInteger(key);
    // The cube's three segment counts have IDs of their own behind the one key.
    if (cube && id && *id >= kCubeSegmentsX && *id <= kCubeSegmentsX + 2) {
      bc->SetLong(*id, Segments(value, at));
      continue;
    }
    const PrimitiveParameter* parameter = nullptr;
    // A key matches an entry by its word or by its numeric ID. With no break, a later match
    // replaces an earlier one.
    for (const PrimitiveParameter& candidate : table) {
      if (key == candidate.key || (id && *id == candidate.id)) parameter = &candidate;
    }
    // The failure lists every word the table accepts, joined by commas.
    if (!parameter) {
      String keys;
      for (const PrimitiveParameter& candidate : table) {
        keys += (keys.empty() ? "" : ", ") + String(candidate.key);
      }
      Fail(at, "unknown parameter of " + TypeName(op) + " (" + keys + ")");
    }
    if (cube && parameter->id == kCubeSegmentsX) {
      // The combined segments key takes either three counts, one per axis, or one count for all
      // three. For example, 4 sets x, y and z to 4.
      if (value.is_array()) {
        if (value.size() != 3) Fail(at, "expected a segment count or [x, y, z] counts");
        for (LONG k = 0; k < 3; ++k) {
          bc->SetLong(kCubeSegmentsX + k, Segments(value[k], at + "[" + std::to_string(k) + "]"));
        }
      } else {
        const LONG n = Segments(value, at);
        for (LONG k = 0; k < 3; ++k) bc->SetLong(kCubeSegmentsX + k, n);
      }
      continue;
    }
    // The plane is written through SplinePlane instead of the generic value conversion.
    if (parameter->id == PRIM_PLANE) {
      bc->SetLong(PRIM_PLANE, SplinePlane(value, at));
      continue;
    }
    // Every other integer entry of the table is treated as a segment count of at least 1.
    if (parameter->type == DescType::Long) {
      bc->SetLong(parameter->id, Segments(value, at));
      continue;
    }
    String expected;
    const std::optional<GeData> data = ValueFromJson(value, parameter->type, "", &expected);
    if (!data) Fail(at, expected);
    // A single Real counts as the same size on all three axes. Any negative component fails, so
    // [100, -1, 100] fails while 0 passes.
    const Vector size =
        parameter->type == DescType::Real ? Vector(data->GetReal()) : data->GetVector();
    if (size.x < 0.0 || size.y < 0.0 || size.z < 0.0) Fail(at, "expected a size of at least 0");
    bc->SetData(parameter->id, *data);
  }
}

LONG SceneLoader::Segments(const Json& value, const String& place) const {
  const std::optional<LONG> n = IntegerFromJson(value);
  // Zero and negative counts fail, as does anything IntegerFromJson does not read as an integer.
  if (!n || *n < 1) Fail(place, "expected a segment count of at least 1");
  return *n;
}

LONG SceneLoader::FalloffModeFromJson(const Json& value, const String& place) const {
  const String expected = "expected \"infinite\", \"sphere\", \"box\" or a falloff shape (" +
                          PluginNames(PluginKind::FalloffShape) + ")";
  // Three forms are tried in turn: a host word such as "sphere", an integer equal to one of the
  // three host modes, and then a falloff-shape plug-in by name or ID.
  if (value.is_string()) {
    const String word = value.get<String>();
    const std::optional<LONG> host = CycleValue({{FALLOFF_MODE_INFINITE, "infinite"},
                                                 {FALLOFF_MODE_SPHERE, "sphere"},
                                                 {FALLOFF_MODE_BOX, "box"}},
                                                word);
    if (host) return *host;
  }
  if (const std::optional<LONG> id = IntegerFromJson(value)) {
    if (*id == FALLOFF_MODE_INFINITE || *id == FALLOFF_MODE_SPHERE || *id == FALLOFF_MODE_BOX) {
      return *id;
    }
  }
  const kwhost::PluginInfo* shape = FindPluginFromJson(value);
  // A plug-in that exists but is not a falloff shape fails with the same message as an unknown
  // one.
  if (!shape || shape->kind != PluginKind::FalloffShape) Fail(place, expected);
  return shape->id;
}

void SceneLoader::SetFalloffMode(const PendingParams& p, const Json& value, const String& place) {
  const LONG mode = FalloffModeFromJson(value, place);
  BaseContainer* bc = p.node->GetDataInstance();
  // Only an object that is itself a deformer takes the mode through its own dirty check. Any other
  // node goes through a temporary falloff below.
  if (p.node == p.object && kwhost::IsDeformer(p.object)) {
    // A deformer's falloff takes its shape, and writes the shape's defaults, at the
    // deformer's dirty check, as after a change in the attribute view.
    bc->SetLong(FALLOFF_MODE, mode);
    p.object->GetNodeData<ObjectData>()->CheckDirty(p.object, scene_.doc_);
    return;
  }
  // The falloff exists only in this scope. What remains is what SetMode writes into the node's
  // container, bc.
  OwnedFalloff falloff(C4D_Falloff::Alloc());
  if (!falloff) OutOfMemory(place);
  if (!falloff->SetMode(mode, bc)) OutOfMemory(place);
}

void SceneLoader::SetLink(const PendingParams& p, const Description::Entry& entry,
                          const Json& value, const String& place) {
  BaseContainer* bc = p.node->GetDataInstance();
  const LONG id = entry.id.id;
  // A JSON null clears the link.
  if (value.is_null()) {
    bc->SetLink(id, nullptr);
    return;
  }
  BaseList2D* target = nullptr;
  String shown;
  if (value.is_string()) {
    shown = value.get<String>();
    // A string names an object. The file-prefixed place is handed to FindObject for its messages.
    target = scene_.FindObject(shown, File() + ": " + place);
  } else if (value.is_object() && value.size() == 2 && value.contains("object") &&
             value.contains("tag") && value["object"].is_string() && value["tag"].is_string()) {
    BaseObject* holder =
        scene_.FindObject(value["object"].get<String>(), File() + ": " + Join(place, "object"));
    const String tagName = value["tag"].get<String>();
    // Only the first tag with the name is kept. Exactly one must match: none reports "has no tag
    // named", and two or more report "has several tags named".
    int found = 0;
    for (BaseTag* tag = holder->GetFirstTag(); tag; tag = tag->GetNext()) {
      if (tag->GetName() == tagName && found++ == 0) target = tag;
    }
    if (found != 1) {
      Fail(Join(place, "tag"), Quoted(holder->GetName()) +
                                   (found ? " has several tags named " : " has no tag named ") +
                                   Quoted(tagName));
    }
    // A tag target is shown as "Holder/Tag" in a refusal message.
    shown = holder->GetName() + "/" + tagName;
  } else {
    Fail(place, "expected an object name or {\"object\": NAME, \"tag\": TAGNAME}");
  }
  // The shape's check runs before SetLink, so a refused link leaves the container as it was.
  CheckShapeAcceptsLink(p, id, target, shown, place);
  bc->SetLink(id, target);
}

void SceneLoader::CheckShapeAcceptsLink(const PendingParams& p, LONG id, BaseList2D* target,
                                        const String& shown, const String& place) {
  // Only an object that carries a falloff is checked. Tags and other objects keep any link
  // unchecked.
  if (p.node != p.object || !CarriesFalloff(p.object)) return;
  BaseContainer* bc = p.node->GetDataInstance();
  // The mode is read back from the container, where the first pass of ApplyParams has already
  // written it.
  const LONG shapeId = bc->GetLong(FALLOFF_MODE);
  const kwhost::PluginInfo* shape = kwhost::FindPlugin(shapeId);
  // The host modes are not shape plug-ins, so infinite, sphere and box skip the check.
  if (!shape || shape->kind != PluginKind::FalloffShape) return;
  Description shapeDescription;
  // The check applies only when the parameter belongs to the shape's own description. Links of the
  // node itself are not sent to the shape.
  if (!shapeDescription.LoadDescription(shapeId) || !shapeDescription.Find(id)) return;

  DescriptionCheckDragAndDrop check;
  check.id = DescID(id);
  check.element = target;
  // The result starts as accepted, and the receiver of the message may clear it.
  check.result = true;
  if (kwhost::IsDeformer(p.object)) {
    // The deformer hands the message on to its falloff.
    p.object->Message(MSG_DESCRIPTION_CHECKDRAGANDDROP, &check);
  } else {
    // Any other object gets a temporary falloff set to the same shape and container, so the shape
    // can judge the link.
    OwnedFalloff falloff(C4D_Falloff::Alloc());
    if (!falloff || !falloff->SetMode(shapeId, bc)) OutOfMemory(place);
    falloff->Message(MSG_DESCRIPTION_CHECKDRAGANDDROP, bc, &check);
  }
  // A cleared result fails with the shape's name and the target as shown.
  if (!check.result) Fail(place, shape->name + " refuses the link to " + Quoted(shown));
}

}  // namespace kwcli

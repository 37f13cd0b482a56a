// Scene objects and their tags: types, placement, meshes, vertex maps, edge selections,
// restrictions and plug-in tags.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "obj_io.h"
#include "pc2.h"
#include "scene_loader.h"

namespace kwcli {

// Objects ------------------------------------------------------------------------------------

BaseObject* SceneLoader::BuildObject(const Json& j, const String& place, BaseObject* parent,
                                     BaseObject* pred) {
  // Name and type are checked before anything is built, so a bad entry fails at its own place,
  // such as "objects[2]", before any object exists for it. The later lines rely on each Fail
  // ending the build.
  if (!j.is_object()) Fail(place, "expected an object {\"name\", \"type\", ...}");
  if (!j.contains("name")) Fail(place, "missing \"name\"");
  if (!j.contains("type")) Fail(place, "missing \"type\"");
  const String name = StringAt(j, "name", place);

  // Zero means no type found yet. Only a string can name a host type. The loop has no break, so if
  // two table words were equal the last one would win.
  LONG type = 0;
  const Json& typeValue = j["type"];
  if (typeValue.is_string()) {
    for (const HostType& host : kHostTypes) {
      if (typeValue.get<String>() == host.word) type = host.id;
    }
  }
  // The plug-in list is consulted only when no host word matched. FindPluginFromJson takes a
  // plug-in name, a numeric string or an integer ID, so "cube" always resolves through the host
  // table.
  const kwhost::PluginInfo* plugin = type ? nullptr : FindPluginFromJson(typeValue);
  if (!type) {
    // Strings are shown quoted; any other JSON value is shown as its cut-down dump, so an object
    // given as a type cannot flood the message.
    const String shown = typeValue.is_string() ? Quoted(typeValue.get<String>()) : Shown(typeValue);
    // A null plug-in fails here. The kind checks below dereference plugin only because this Fail
    // does not return.
    if (!plugin) {
      Fail(Join(place, "type"), "unknown object type " + shown +
                                    " (polygon, null, plane, cube, sphere, torus, cylinder, "
                                    "falloff, spline, circle, rectangle or a plug-in: " +
                                    PluginNames(PluginKind::Deformer) + ")");
    }
    // Falloff shapes and tags are registered plug-ins too, but they cannot stand as objects. Each
    // gets a message that says where it belongs instead.
    if (plugin->kind == PluginKind::FalloffShape) {
      Fail(Join(place, "type"), shown + " is a falloff shape: give a falloff object or a " +
                                    "deformer FALLOFF_MODE " + Quoted(plugin->name));
    }
    if (plugin->kind == PluginKind::Tag) {
      Fail(Join(place, "type"), shown + " is a tag: list it under \"tags\"");
    }
    // Plug-in objects of any other kind, ordinary objects included, take the plug-in's ID as their
    // type.
    type = plugin->id;
  }
  // Only plug-in deformers count here, so only they accept "shift" and get an entry in menu_.
  const bool deformer = plugin && plugin->kind == PluginKind::Deformer;

  // Each kind gets its own key list. Polygons add mesh and cache keys, splines have no "params",
  // and deformers add "shift". Any other key fails as "unknown key" at its joined place.
  if (type == Opolygon) {
    CheckKeys(j, place,
              {"name", "type", "position", "rotation", "scale", "matrix", "params", "tags",
               "children", "animation", "points", "polygons", "file", "pointCache"});
  } else if (type == Ospline) {
    CheckKeys(j, place,
              {"name", "type", "position", "rotation", "scale", "matrix", "tags", "children",
               "animation", "splineType", "closed", "points", "tangents", "segments"});
  } else if (deformer) {
    CheckKeys(j, place,
              {"name", "type", "position", "rotation", "scale", "matrix", "params", "tags",
               "children", "animation", "shift"});
  } else {
    CheckKeys(j, place,
              {"name", "type", "position", "rotation", "scale", "matrix", "params", "tags",
               "children", "animation"});
  }

  // The object stays owned until InsertObject takes it. If a Fail comes first, it is released with
  // the owner.
  OwnedObject owned;
  if (type == Opolygon) {
    owned = BuildPolygonObject(j, place);
  } else if (type == Ospline) {
    owned = BuildSplineObject(j, place);
  } else {
    owned.reset(BaseObject::Alloc(type));
    if (!owned) {
      Fail(Join(place, "type"),
           "the host could not create " + (plugin ? Quoted(plugin->name) : Shown(typeValue)),
           kExitHost);
    }
  }
  // The raw pointer is taken before release() and is used afterwards for the object the document
  // now holds.
  BaseObject* op = owned.get();
  op->SetName(name);
  op->SetMl(LocalMatrix(j, place));
  // pred is the previous sibling, or null for the first one. This keeps the JSON order among
  // siblings under parent.
  scene_.doc_->InsertObject(owned.release(), parent, pred);
  scene_.objects_.push_back({op, place});
  scene_.names_.emplace(name, op);
  // CheckKeys admits "pointCache" only for Opolygon, so op is a polygon object here. The object is
  // already in the document, which the point source captures.
  if (j.contains("pointCache")) AttachPointCache(static_cast<PolygonObject*>(op), j, place);

  if (deformer) {
    // "shift" defaults to false when absent. Any non-boolean, such as 1, fails.
    bool shift = false;
    if (j.contains("shift")) {
      if (!j["shift"].is_boolean()) Fail(Join(place, "shift"), "expected true or false");
      shift = j["shift"].get<bool>();
    }
    menu_.push_back({op, shift});
  }
  // Parameters are not applied here but queued. The entry holds a pointer into j, so the JSON must
  // outlive params_. For objects, the node and the object are the same pointer, which ApplyParams
  // uses to tell object parameters from tag parameters.
  if (j.contains("params")) params_.push_back({op, op, &j["params"], Join(place, "params")});
  if (j.contains("animation")) {
    // The animation entry keeps the separate placement parts and whether a matrix was given, since
    // a matrix excludes those parts.
    animations_.push_back({op, &j["animation"], Join(place, "animation"), PlacementParts(j, place),
                           j.contains("matrix")});
  }
  // Tags are built after insertion, so tag builders see the finished mesh, such as its point and
  // polygon counts.
  if (j.contains("tags")) BuildTags(op, j["tags"], Join(place, "tags"));
  if (j.contains("children")) {
    const Json& children = j["children"];
    if (!children.is_array()) Fail(Join(place, "children"), "expected an array of objects");
    // Each child goes after the one built before it. The first has a null predecessor, and each
    // gets a place like "objects[2].children[0]".
    BaseObject* childPred = nullptr;
    for (size_t i = 0; i < children.size(); ++i) {
      childPred =
          BuildObject(children[i], place + ".children[" + std::to_string(i) + "]", op, childPred);
    }
  }
  // The caller uses the returned object as the predecessor of the next sibling.
  return op;
}

SceneLoader::NamedFile SceneLoader::InputFileNamed(const String& name, const String& place) const {
  namespace fs = std::filesystem;
  const fs::path given(name);
  // A relative name is resolved against folder_, not the working directory.
  const fs::path path = given.is_absolute() ? given : fs::path(folder_) / given;
  const String shown = path.lexically_normal().string();
  // The folder is named only for relative paths, because an absolute path needs no anchor.
  const String against = given.is_absolute() ? "" : " (relative to " + Quoted(folder_) + ")";
  std::error_code ec;
  // The error_code overload does not throw. A path that cannot be inspected gets a status that
  // fails the exists check below.
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) Fail(place, "no file " + Quoted(name) + against);
  // A device or a pipe could be read without end.
  if (!fs::is_regular_file(status)) Fail(place, Quoted(shown) + " is not a regular file");
  return {path, shown};
}

Mesh SceneLoader::ReadMeshFile(const String& name, const String& place) const {
  const NamedFile file = InputFileNamed(name, place);
  try {
    // Fail throws, so the catch block needs no return after it.
    return ReadObj(file.path.string(), file.shown);
  } catch (const CliError& e) {
    // The mesh's own message names the file and its line; the scene's place comes first.
    Fail(place, e.what(), e.Status());
  }
}

::Placement SceneLoader::PlacementParts(const Json& j, const String& place) const {
  ::Placement parts;
  // Parts left out keep the Placement defaults.
  if (j.contains("rotation")) parts.rotation = VectorAt(j["rotation"], Join(place, "rotation"));
  if (j.contains("scale")) {
    const Json& s = j["scale"];
    // A bare number scales all three axes the same, so "scale": 2 gives (2, 2, 2). An array must
    // be [x, y, z].
    parts.scale = s.is_number() ? Vector(s.get<Real>()) : VectorAt(s, Join(place, "scale"));
  }
  if (j.contains("position")) parts.position = VectorAt(j["position"], Join(place, "position"));
  return parts;
}

Matrix SceneLoader::LocalMatrix(const Json& j, const String& place) const {
  if (j.contains("matrix")) {
    // A matrix together with any placement part fails rather than letting one silently win.
    if (j.contains("position") || j.contains("rotation") || j.contains("scale")) {
      Fail(Join(place, "matrix"), "a matrix excludes position, rotation and scale");
    }
    const std::optional<Matrix> m = MatrixFromJson(j["matrix"]);
    if (!m) {
      Fail(Join(place, "matrix"), "expected {\"off\", \"v1\", \"v2\", \"v3\"} of [x, y, z]");
    }
    return *m;
  }
  // Without a matrix, the parts are combined by PlacementMatrix. An object with none of them gets
  // the matrix of a default Placement.
  return PlacementMatrix(PlacementParts(j, place));
}

OwnedObject SceneLoader::BuildPolygonObject(const Json& j, const String& place) const {
  Mesh mesh;
  if (j.contains("file")) {
    // A mesh comes from a file or from inline arrays, never both.
    if (j.contains("points") || j.contains("polygons")) {
      Fail(Join(place, "file"), "\"file\" excludes \"points\" and \"polygons\"");
    }
    mesh = ReadMeshFile(StringAt(j, "file", place), Join(place, "file"));
  } else {
    // Points are read before polygons whatever the key order in the JSON, so the polygon index
    // check below knows the final point count.
    if (j.contains("points")) {
      const Json& points = j["points"];
      const String at = Join(place, "points");
      if (!points.is_array()) Fail(at, "expected an array of [x, y, z]");
      for (size_t i = 0; i < points.size(); ++i) {
        mesh.points.push_back(VectorAt(points[i], at + "[" + std::to_string(i) + "]"));
      }
    }
    if (j.contains("polygons")) {
      const Json& polygons = j["polygons"];
      const String at = Join(place, "polygons");
      if (!polygons.is_array()) Fail(at, "expected an array of [a, b, c] or [a, b, c, d]");
      for (size_t i = 0; i < polygons.size(); ++i) {
        const String pa = at + "[" + std::to_string(i) + "]";
        const Json& p = polygons[i];
        // Only triangles and quads are accepted: fewer than three or more than four indices fail.
        if (!p.is_array() || p.size() < 3 || p.size() > 4) {
          Fail(pa, "expected three or four point indices");
        }
        // For a triangle, only the first three entries are set and only those are read.
        LONG idx[4];
        for (size_t k = 0; k < p.size(); ++k) {
          const String ka = pa + "[" + std::to_string(k) + "]";
          idx[k] = IntegerAt(p[k], ka);
          // Each index must name an existing point. With 4 points, indices 0 to 3 pass and 4 fails
          // as "out of range (4 points)".
          if (idx[k] < 0 || static_cast<size_t>(idx[k]) >= mesh.points.size()) {
            Fail(ka, "point index " + std::to_string(idx[k]) + " out of range (" +
                         std::to_string(mesh.points.size()) + " points)");
          }
        }
        // Three indices use the triangle constructor and four use the quad one.
        mesh.polygons.push_back(p.size() == 3 ? CPolygon(idx[0], idx[1], idx[2])
                                              : CPolygon(idx[0], idx[1], idx[2], idx[3]));
      }
    }
  }
  // The polygon object is allocated with exactly the mesh's counts. A mesh without points or
  // polygons is not refused.
  OwnedObject owned(PolygonObject::Alloc(static_cast<LONG>(mesh.points.size()),
                                         static_cast<LONG>(mesh.polygons.size())));
  if (!owned) OutOfMemory(place);
  auto* polygonObject = static_cast<PolygonObject*>(owned.get());
  // Both copies fill the writable arrays that Alloc sized to these same counts.
  std::copy(mesh.points.begin(), mesh.points.end(), polygonObject->GetPointW());
  std::copy(mesh.polygons.begin(), mesh.polygons.end(), polygonObject->GetPolygonW());
  return owned;
}

void SceneLoader::AttachPointCache(PolygonObject* op, const Json& j, const String& place) {
  const String at = Join(place, "pointCache");
  const NamedFile file = InputFileNamed(StringAt(j, "pointCache", place), at);
  std::shared_ptr<const Pc2Cache> cache;
  try {
    // The cache is held through a shared pointer so that every copy of the point source below
    // reads the same data.
    cache = std::make_shared<const Pc2Cache>(ReadPc2(file.path.string(), file.shown));
  } catch (const CliError& e) {
    Fail(at, e.what(), e.Status());  // both places: the scene's and the file's
  }
  const LONG count = op->GetPointCount();
  // Each sample must hold exactly one position per mesh point, or the cache is refused here.
  if (cache->Header().pointCount != count) {
    Fail(at, "the cache holds " + std::to_string(cache->Header().pointCount) +
                 " points per sample, the mesh " + std::to_string(count));
  }
  BaseDocument* doc = scene_.doc_;
  // scratch is allocated once with one slot per point and reused at each evaluation, which is why
  // the lambda is mutable.
  PointSource source = [cache, doc, scratch = std::vector<Vector>(count)](
                           const BaseTime& time, Vector* points, LONG n) mutable {
    // A point count that differs from the cache's returns false and leaves points untouched.
    if (n != cache->Header().pointCount) return false;
    // The frame from the time's fraction, so a whole frame is exactly its number.
    const Real frame = time.GetNumerator() * doc->GetFps() / time.GetDenominator();
    cache->PointsAtFrame(frame, scratch.data());
    // Returning false when the frame's points equal the current ones reports no change. True is
    // returned only after the points are copied in.
    if (std::equal(scratch.begin(), scratch.end(), points)) return false;
    std::copy(scratch.begin(), scratch.end(), points);
    return true;
  };
  // A false result from AnimatePoints is reported as the host running out of memory.
  if (!AnimatePoints(doc, op, std::move(source))) OutOfMemory(at);
}

// Tags ---------------------------------------------------------------------------------------

void SceneLoader::BuildTags(BaseObject* op, const Json& tags, const String& place) {
  if (!tags.is_array()) Fail(place, "expected an array of tags");
  // Each tag goes after the one built before it, keeping the JSON order on the object.
  BaseTag* pred = nullptr;
  for (size_t i = 0; i < tags.size(); ++i) {
    pred = BuildTag(op, tags[i], place + "[" + std::to_string(i) + "]", pred);
  }
}

BaseTag* SceneLoader::BuildTag(BaseObject* op, const Json& j, const String& place, BaseTag* pred) {
  if (!j.is_object()) Fail(place, "expected a tag {\"type\", ...}");
  if (!j.contains("type")) Fail(place, "missing \"type\"");
  const Json& typeValue = j["type"];
  // A non-string type becomes an empty word. That matches no built-in tag and goes to the plug-in
  // lookup, whose message shows the raw value.
  const String word = typeValue.is_string() ? typeValue.get<String>() : String();
  BaseTag* tag = nullptr;
  String defaultName;
  if (word == "vertexmap") {
    CheckKeys(j, place, {"type", "name", "values"});
    // The test admits any point object, although the message names polygon objects.
    if (!op->IsInstanceOf(Opoint)) Fail(place, "vertex maps belong on polygon objects");
    const auto* points = static_cast<const PointObject*>(op);
    // A missing "values" counts as an empty array. That passes only when the object has no points.
    const Json& values = j.contains("values") ? j["values"] : Json::array();
    const String at = Join(place, "values");
    if (!values.is_array()) Fail(at, "expected an array of numbers");
    if (values.size() != static_cast<size_t>(points->GetPointCount())) {
      Fail(at, "expected " + std::to_string(points->GetPointCount()) +
                   " values, one per point, not " + std::to_string(values.size()));
    }
    // Every value is checked before the tag is made, so a bad entry fails without leaving a
    // half-filled map.
    for (size_t i = 0; i < values.size(); ++i) {
      if (!values[i].is_number()) Fail(at + "[" + std::to_string(i) + "]", "expected a number");
    }
    VariableTag* map = op->MakeVariableTag(Tvertexmap, points->GetPointCount(), pred);
    if (!map) OutOfMemory(place);
    SReal* data = map->GetDataAddressW();
    // Values are converted from Real to SReal, one per point in point order.
    for (size_t i = 0; i < values.size(); ++i) data[i] = static_cast<SReal>(values[i].get<Real>());
    tag = map;
    defaultName = "Vertex Map";
  } else if (word == "edgeselection") {
    CheckKeys(j, place, {"type", "name", "edges"});
    if (!op->IsInstanceOf(Opolygon)) Fail(place, "edge selections belong on polygon objects");
    // Every polygon owns four edge slots, and an edge is 4 * polygon + side. With 2 polygons, 0 to
    // 7 are valid, and 5 is polygon 1, side 1.
    const LONG edgeCount = 4 * static_cast<const PolygonObject*>(op)->GetPolygonCount();
    const Json& edges = j.contains("edges") ? j["edges"] : Json::array();
    const String at = Join(place, "edges");
    if (!edges.is_array()) Fail(at, "expected an array of edge indices (4 * polygon + side)");
    // All indices are validated before the tag is made. A repeated index is simply selected again.
    std::vector<LONG> indices;
    for (size_t i = 0; i < edges.size(); ++i) {
      const String ea = at + "[" + std::to_string(i) + "]";
      const LONG e = IntegerAt(edges[i], ea);
      if (e < 0 || e >= edgeCount) {
        Fail(ea, "edge " + std::to_string(e) + " out of range (4 * polygon + side, below " +
                     std::to_string(edgeCount) + ")");
      }
      indices.push_back(e);
    }
    auto* selection = static_cast<SelectionTag*>(op->MakeTag(Tedgeselection, pred));
    if (!selection) OutOfMemory(place);
    for (const LONG e : indices) {
      // A failed Select is treated as running out of memory.
      if (!selection->GetBaseSelect()->Select(e)) OutOfMemory(place);
    }
    tag = selection;
    defaultName = "Edge Selection";
  } else if (word == "restriction") {
    CheckKeys(j, place, {"type", "name", "map"});
    // A restriction names a vertex map by name. The name is stored on the tag as given and
    // recorded in restrictions_ together with the place of its "map" key.
    if (!j.contains("map")) Fail(place, "missing \"map\" (the vertex map it names)");
    const String map = StringAt(j, "map", place);
    tag = op->MakeTag(Trestriction, pred);
    if (!tag) OutOfMemory(place);
    // The host reads the restricting map's name from ID 1 of the tag.
    tag->GetDataInstance()->SetString(1, map);
    restrictions_.push_back({map, Join(place, "map")});
    defaultName = "Restriction";
  } else {
    const kwhost::PluginInfo* plugin = FindPluginFromJson(typeValue);
    const String shown = typeValue.is_string() ? Quoted(word) : Shown(typeValue);
    // Only plug-ins of the tag kind are accepted. A known deformer or object name given here fails
    // like an unknown word.
    if (!plugin || plugin->kind != PluginKind::Tag) {
      Fail(Join(place, "type"), "unknown tag type " + shown +
                                    " (vertexmap, edgeselection, restriction or a plug-in "
                                    "tag: " +
                                    PluginNames(PluginKind::Tag) + ")");
    }
    // Keys are checked only once the type is known, so an unknown type is reported before any
    // stray key.
    CheckKeys(j, place, {"type", "name", "params"});
    OwnedTag owned(BaseTag::Alloc(plugin->id));
    if (!owned) Fail(Join(place, "type"), "the host could not create " + shown, kExitHost);
    tag = owned.get();
    // The tag is inserted after pred. The owner is released only after the host holds the tag.
    op->InsertTag(owned.release(), pred);
    defaultName = plugin->name;
    // The tag's parameters are queued with the tag as node and its object as owner, so ApplyParams
    // treats them as tag parameters.
    if (j.contains("params")) params_.push_back({tag, op, &j["params"], Join(place, "params")});
  }
  // A given "name" must be a string. Otherwise the built-in label or the plug-in's name is used.
  tag->SetName(j.contains("name") ? StringAt(j, "name", place) : defaultName);
  // The caller uses the returned tag as the predecessor of the next one.
  return tag;
}

}  // namespace kwcli

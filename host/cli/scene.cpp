/*
 * Builds scenes from JSON or saved-scene files and provides the operations commands run on them:
 * finding objects by name, pressing buttons, evaluating at a frame, checking OBJ file names, and
 * reading evaluated points and falloffs. SceneLoader fills a Scene's private fields as it reads.
 * It builds objects first, then the document and camera, then parameters around the menu
 * preparation of deformers, then animation. Input faults become CliErrors whose messages start
 * with the scene file and the JSON place. The Scene owns its document and frees it when destroyed.
 */
#include "scene.h"

#include <algorithm>
#include <filesystem>

#include "cli_error.h"
#include "output.h"
#include "scene_loader.h"
#include "values.h"

namespace kwcli {

namespace {

/// Keeps the Shift qualifier for a menu command and releases it afterwards, also when the
/// command throws.
class QualifierScope {
 public:
  // Construction sets the host's qualifier bits for the scope. The destructor resets them to 0
  // rather than to an earlier value, so no item or exception leaves Shift held.
  explicit QualifierScope(LONG bits) { kwhost::SetQualifier(bits); }
  ~QualifierScope() { kwhost::SetQualifier(0); }
};

}  // namespace

SceneLoader::SceneLoader(Scene& scene, const String& file) : SceneReader(file), scene_(scene) {
  scene_.file_ = file;
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  // A file named without a folder resolves relative OBJ files from "."; "a/scene.json" resolves
  // them from "a".
  folder_ = parent.empty() ? "." : parent.string();
}

void SceneLoader::Load(const Json& root) {
  if (!root.is_object()) Fail("", "expected a scene object {\"document\", \"objects\"}");
  CheckKeys(root, "", {"document", "objects", "camera"});
  // The document is allocated only after the root's kind and keys are checked.
  scene_.doc_ = BaseDocument::Alloc();
  if (!scene_.doc_) OutOfMemory("");

  // Objects come before the document and camera so that "active" names can be found. Each
  // top-level object is passed the one built before it as its predecessor.
  if (root.contains("objects")) {
    const Json& objects = root["objects"];
    if (!objects.is_array()) Fail("objects", "expected an array of objects");
    BaseObject* pred = nullptr;
    for (size_t i = 0; i < objects.size(); ++i) {
      pred = BuildObject(objects[i], "objects[" + std::to_string(i) + "]", nullptr, pred);
    }
  }
  if (root.contains("document")) LoadDocument(root["document"]);
  if (root.contains("camera")) LoadCamera(root["camera"]);

  // Deformers arrive as if the user made them from the menu in the finished scene, with
  // the scene's active objects selected, and then set their parameters.
  for (const PendingParams& pending : params_) {
    // FromMenu holds only for a block on the deformer itself, not on its tags. Such blocks wait
    // for the second pass after the menu step.
    if (!FromMenu(pending)) ApplyParams(pending);
  }
  if (std::any_of(menu_.begin(), menu_.end(), [](const MenuItem& m) { return m.shift; })) {
    // Shift places a deformer on the active object's bounding box, which a primitive has
    // only once the scene has been evaluated.
    BaseThread thread;
    // One full evaluation runs only when some item uses Shift; its failure is a host fault.
    if (!scene_.doc_->ExecutePasses(&thread, true, true, true, 0)) {
      Fail("", "the scene could not be evaluated to place the deformers made with Shift",
           kExitHost);
    }
  }
  for (const MenuItem& item : menu_) {
    // The qualifier is held for exactly one item's MSG_MENUPREPARE, in the order the items were
    // recorded.
    QualifierScope shift(item.shift ? QUALIFIER_SHIFT : 0);
    item.object->Message(MSG_MENUPREPARE, scene_.doc_);
  }
  for (const PendingParams& pending : params_) {
    // A deformer's own parameters are written after its menu preparation, so the scene's values
    // are the last ones set.
    if (FromMenu(pending)) ApplyParams(pending);
  }
  // As the attribute view does after a change, each node may now put its values right.
  for (const PendingParams& pending : params_) pending.node->Message(MSG_DESCRIPTION_VALIDATE);
  for (const PendingAnimation& animation : animations_) BuildAnimation(animation);
  // Restrictions are checked once every object and tag exists, because the vertex map may sit on
  // any object.
  CheckRestrictionMaps();
}

void SceneLoader::Warn(const String& place, const String& text) {
  // File "s.json" and place "document.frame" give "s.json: document.frame: warning: ..."; an empty
  // place drops the middle part.
  scene_.warnings_.push_back(File() + ": " + (place.empty() ? "" : place + ": ") +
                             "warning: " + text);
}

void SceneLoader::CheckRestrictionMaps() {
  for (const Restriction& r : restrictions_) {
    bool found = false;
    for (const SceneObject& o : scene_.objects_) {
      for (BaseTag* tag = o.object->GetFirstTag(); tag && !found; tag = tag->GetNext()) {
        // Only vertex map tags count, matched by exact tag name.
        found = tag->GetType() == Tvertexmap && tag->GetName() == r.map;
      }
    }
    if (!found) {
      Warn(r.place, "no vertex map in the scene is named " + Quoted(r.map) +
                        "; the restriction has no effect without one");
    }
  }
}

bool SceneLoader::FromMenu(const PendingParams& p) {
  // A node that equals its object means the parameters are the object's own, not a tag's.
  return p.node == p.object && kwhost::IsDeformer(p.object);
}

// Document and camera ------------------------------------------------------------------------

void SceneLoader::LoadDocument(const Json& j) {
  const String place = "document";
  if (!j.is_object()) Fail(place, "expected an object");
  CheckKeys(j, place, {"fps", "minFrame", "maxFrame", "frame", "active"});
  BaseDocument* doc = scene_.doc_;
  // Omitted entries keep the new document's own frame rate and frame range; the current frame
  // defaults to 0.
  LONG fps = doc->GetFps();
  LONG minFrame = doc->GetMinTime().GetFrame(fps);
  LONG maxFrame = doc->GetMaxTime().GetFrame(fps);
  LONG frame = 0;
  if (j.contains("fps")) {
    fps = IntegerAt(j["fps"], "document.fps");
    // The frame rate is checked before it converts any frame to a time.
    if (fps < 1) Fail("document.fps", "expected a frame rate of at least 1");
  }
  if (j.contains("minFrame")) minFrame = IntegerAt(j["minFrame"], "document.minFrame");
  if (j.contains("maxFrame")) maxFrame = IntegerAt(j["maxFrame"], "document.maxFrame");
  if (j.contains("frame")) frame = IntegerAt(j["frame"], "document.frame");
  // An inverted range is an error. A current frame outside a valid range only warns and is still
  // set.
  if (minFrame > maxFrame) Fail("document.maxFrame", "the last frame comes before the first");
  if (frame < minFrame || frame > maxFrame) {
    Warn("document.frame", "frame " + std::to_string(frame) + " is outside the frame range " +
                               std::to_string(minFrame) + " to " + std::to_string(maxFrame));
  }
  doc->SetFps(fps);
  // All times use the final frame rate; frame 12 at 24 fps is half a second.
  doc->SetMinTime(BaseTime::FromFrame(minFrame, fps));
  doc->SetMaxTime(BaseTime::FromFrame(maxFrame, fps));
  doc->SetTime(BaseTime::FromFrame(frame, fps));
  scene_.frame_ = frame;

  if (j.contains("active")) {
    const Json& active = j["active"];
    if (!active.is_array()) Fail("document.active", "expected an array of object names");
    for (size_t i = 0; i < active.size(); ++i) {
      const String at = "document.active[" + std::to_string(i) + "]";
      if (!active[i].is_string()) Fail(at, "expected an object name");
      BaseObject* op = scene_.FindObject(active[i].get<String>(), File() + ": " + at);
      // The first name replaces the active selection and later names add to it. FindObject throws
      // on a missing or shared name.
      if (i == 0) {
        doc->SetActiveObject(op);
      } else {
        doc->AddActiveObject(op);
      }
    }
  }
}

void SceneLoader::LoadCamera(const Json& j) {
  if (!j.is_object()) Fail("camera", "expected an object {\"position\", \"target\", \"fov\"}");
  CheckKeys(j, "camera", {"position", "target", "fov"});
  SceneCamera& camera = scene_.camera_;
  if (j.contains("position")) camera.position = VectorAt(j["position"], "camera.position");
  if (j.contains("target")) camera.target = VectorAt(j["target"], "camera.target");
  if (j.contains("fov")) {
    const Json& fov = j["fov"];
    // The field of view must lie strictly between 0 and 3.1. A non-number fails before any value
    // is read.
    if (!fov.is_number() || fov.get<Real>() <= 0.0 || fov.get<Real>() >= 3.1) {
      Fail("camera.fov", "expected a field of view in radians between 0 and 3.1");
    }
    camera.fov = fov.get<Real>();
  }
  // The two can be compared only when both are given; a missing one is chosen later to frame the
  // scene.
  if (camera.position && camera.target && Len(*camera.position - *camera.target) == 0.0) {
    Fail("camera.target", "the camera cannot look at its own position");
  }
}

// The scene ----------------------------------------------------------------------------------

Scene::Scene() = default;

Scene::~Scene() {
  BaseDocument::Free(doc_);
}

BaseObject* Scene::FindObject(const String& name, const String& where) const {
  // The count picks the case. One match returns it, none is a missing name, and several list every
  // place, such as "objects[0], objects[2]".
  const auto count = names_.count(name);
  if (count == 1) return names_.find(name)->second;
  if (count == 0) throw CliError(kExitInput, where + ": no object is named " + Quoted(name));
  String places;
  const auto [first, last] = names_.equal_range(name);
  for (auto it = first; it != last; ++it) {
    places += (places.empty() ? "" : ", ") + PlaceOf(it->second);
  }
  throw CliError(kExitInput, where + ": " + std::to_string(count) + " objects are named " +
                                 Quoted(name) + " (" + places + "); a link needs a unique name");
}

String Scene::PlaceOf(const BaseObject* op) const {
  // A linear search over objects_; an object the loader did not record gets an empty place.
  for (const SceneObject& o : objects_) {
    if (o.object == op) return o.place;
  }
  return {};
}

void CheckObjFileNames(const Scene& scene) {
  // seen maps each OBJ file name to the first object that claimed it.
  std::map<String, const BaseObject*> seen;
  auto placeOf = [&](const BaseObject* op) {
    const String place = scene.PlaceOf(op);
    return place.empty() ? "object " + Quoted(op->GetName()) + " (added by a plug-in)"
                         : place + ".name";
  };
  for (BaseObject* top = scene.Document()->GetFirstObject(); top; top = top->GetNext()) {
    VisitTree(top, [&](BaseObject* op) {
      // Objects without evaluated points that are not host primitives get no OBJ file and are
      // skipped.
      if (!EvaluatedPoints(op) && PrimitiveParameters(op->GetType()).empty()) return;
      const String& name = op->GetName();
      // A name that is empty, "." or "..", or that holds '/' or a NUL byte, cannot be a single
      // file name in the output folder.
      if (name.empty() || name == "." || name == ".." || name.find('/') != String::npos ||
          name.find('\0') != String::npos) {
        throw CliError(kExitInput, scene.File() + ": " + placeOf(op) + ": " + Quoted(name) +
                                       " cannot name an OBJ file");
      }
      const auto [it, added] = seen.emplace(name, op);
      // The second object with a name fails. The message names the first holder, or says a plug-in
      // added it when it has no place.
      if (!added) {
        throw CliError(kExitInput,
                       scene.File() + ": " + placeOf(op) + ": " + Quoted(name) +
                           " is also the name of " +
                           (scene.PlaceOf(it->second).empty() ? String("an object a plug-in added")
                                                              : scene.PlaceOf(it->second)) +
                           "; their OBJ files would collide");
      }
    });
  }
}

std::unique_ptr<Scene> ParseScene(const String& text, const String& path) {
  const Json root = ParseJsonText(text, path);
  auto scene = std::make_unique<Scene>();
  // Only JSON exceptions are translated here; CliErrors from the loader pass through unchanged.
  try {
    SceneLoader(*scene, path).Load(root);
  } catch (const Json::exception& e) {
    // The loader checks every value's kind before it reads it; should one slip through,
    // the scene is refused with one message all the same.
    throw CliError(kExitInput, path + ": unexpected JSON value: " + Shown(String(e.what())));
  }
  return scene;
}

std::unique_ptr<Scene> LoadScene(const String& path) {
  const String bytes = ReadTextFile(path, path);
  // Saved-scene detection picks the reader; any other content is parsed as JSON.
  if (IsSavedScene(bytes, path)) return ReadSavedScene(bytes, path);
  return ParseScene(bytes, path);
}

void PressButton(Scene& scene, const String& press) {
  const String where = "--press " + press;
  const size_t colon = press.rfind(':');
  // rfind splits at the last colon, so object names may contain colons: "Bend:a:RESET" gives
  // object "Bend:a" and key "RESET". An empty object or button part is a usage error.
  if (colon == String::npos || colon == 0 || colon + 1 == press.size()) {
    throw CliError(kExitUsage, where + ": expected OBJECT:BUTTON");
  }
  BaseObject* op = scene.FindObject(press.substr(0, colon), where);
  const String key = press.substr(colon + 1);
  Description description;
  DescribeNode(op, description);
  // Buttons are found through the same description lookup as parameters, by description name or
  // numeric ID.
  const Description::Entry* entry = FindEntry(description, key);
  if (!entry) {
    throw CliError(kExitInput, where + ": " + TypeName(op) + " has no parameter " + Quoted(key));
  }
  if (entry->type != DescType::Button) {
    throw CliError(kExitInput, where + ": " + Quoted(key) + " is not a button");
  }
  DescriptionCommand command;
  command.id = entry->id;
  op->Message(MSG_DESCRIPTION_COMMAND, &command);
}

Bool Evaluate(Scene& scene, LONG frame, BaseThread* thread) {
  // The frame becomes a time at the document's frame rate; frame 30 at 30 fps is one second.
  return Evaluate(scene, BaseTime::FromFrame(frame, scene.Document()->GetFps()), thread);
}

Bool Evaluate(Scene& scene, const BaseTime& time, BaseThread* thread) {
  BaseDocument* doc = scene.Document();
  doc->SetTime(time);
  return doc->ExecutePasses(thread, true, true, true, 0);
}

BaseObject* EvaluatedPoints(BaseObject* op) {
  if (!op) return nullptr;
  // Order matters. The object's own deform cache wins, then its generator cache's deform cache,
  // then that cache itself if it is a point object. A cache that holds no points gives null.
  if (BaseObject* deformed = op->GetDeformCache()) return deformed;
  if (BaseObject* cache = op->GetCache()) {
    if (BaseObject* deformed = cache->GetDeformCache()) return deformed;
    return cache->IsInstanceOf(Opoint) ? cache : nullptr;
  }
  return op->IsInstanceOf(Opoint) ? op : nullptr;
}

String TypeName(const BaseObject* op) {
  // Host types give their scene word, plug-ins their registered name, and anything else the
  // numeric type ID.
  for (const HostType& host : kHostTypes) {
    if (op->GetType() == host.id) return host.word;
  }
  if (const kwhost::PluginInfo* info = kwhost::FindPlugin(op->GetType())) return info->name;
  return std::to_string(op->GetType());
}

Bool DescribeNode(BaseList2D* node, Description& description) {
  if (kwhost::GetNodeDescription(node, description)) return true;
  if (node->GetType() == Ofalloff) {
    // A falloff object without its own description gets the fields a temporary falloff adds for
    // the node's container. OwnedFalloff frees that falloff on return.
    OwnedFalloff falloff(C4D_Falloff::Alloc());
    return falloff && falloff->AddFalloffToDescription(&description, node->GetDataInstance());
  }
  return false;
}

BaseObject* FalloffPlacement(BaseObject* op) {
  BaseObject* placedBy = kwhost::FalloffPlacedBy(op);
  // Falls back to `op` when the falloff service reports no placing object.
  return placedBy ? placedBy : op;
}

Bool CarriesFalloff(const BaseObject* op) {
  return op->IsInstanceOf(Ofalloffbase) || kwhost::IsDeformer(op);
}

}  // namespace kwcli

// JSON scenes: a document built from a scene file (docs/scene-format.md), the buttons a
// user presses on it and its evaluation at a frame.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kwhost/app/host.h"
#include "kwhost/c4d.h"

namespace kwcli {

/// One object of a loaded scene and where the scene defines it.
struct SceneObject {
  BaseObject* object = nullptr;
  String place;  ///< "objects[0].children[1]"
};

/// What a scene's optional "camera" entry sets for pictures; unset parts are chosen to
/// frame the scene.
struct SceneCamera {
  std::optional<Vector> position;
  std::optional<Vector> target;
  std::optional<Real> fov;  ///< vertical field of view, radians
};

/// A document built from a JSON scene. It holds plug-in objects, so it must be destroyed
/// before the modules that registered them are unloaded.
class Scene {
 public:
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  BaseDocument* Document() const { return doc_; }
  /// The scene file as it was named; every message about the scene starts with it.
  const String& File() const { return file_; }
  /// The scene's objects in tree order (depth first, parents before children).
  const std::vector<SceneObject>& Objects() const { return objects_; }
  const SceneCamera& Camera() const { return camera_; }
  /// The current frame the scene's document entry sets (0 without one).
  LONG Frame() const { return frame_; }
  /// What the scene holds that a host would store but that is likely a mistake (a value
  /// outside its parameter's range, a restriction naming no vertex map, the current frame
  /// outside the frame range): one complete line each ("scene.json: document.frame: ...").
  const std::vector<String>& Warnings() const { return warnings_; }
  /// Where the scene defines `op` ("objects[1].children[0]"); empty for an object a plug-in
  /// added.
  String PlaceOf(const BaseObject* op) const;

  /// The one object named `name`. When none or several objects carry the name, throws a
  /// CliError whose message starts with `where` ("scene.json: objects[1].params.LINK").
  BaseObject* FindObject(const String& name, const String& where) const;

 private:
  friend class SceneLoader;
  friend std::unique_ptr<Scene> ReadSavedScene(const String& bytes, const String& path);
  BaseDocument* doc_ = nullptr;
  String file_;
  std::vector<SceneObject> objects_;
  std::multimap<String, BaseObject*> names_;
  SceneCamera camera_;
  LONG frame_ = 0;
  std::vector<String> warnings_;
};

/// Reads and builds the scene file `path`: a JSON scene or a saved scene (.kws). Throws
/// CliError with one message naming the file and the place of the fault.
std::unique_ptr<Scene> LoadScene(const String& path);

/// Builds a scene from `text`; `path` names it in messages and anchors relative OBJ files.
std::unique_ptr<Scene> ParseScene(const String& text, const String& path);

/// Whether `path` ends in .kws (in any case), the extension of saved scenes.
bool HasSavedSceneExtension(const String& path);

/// Whether `bytes`, the content of the scene file `path`, is a saved scene (the host's scene
/// file, docs/host.md): by the extension .kws or by the file's header.
bool IsSavedScene(const String& bytes, const String& path);

/// Builds the scene a saved scene's `bytes` hold. Throws CliError naming `path` and where the
/// file is damaged. A saved scene has no camera.
std::unique_ptr<Scene> ReadSavedScene(const String& bytes, const String& path);

/// Writes the scene's document as a saved scene at `path`; `shown` names the file in the
/// CliError thrown when it cannot be written.
void SaveScene(const Scene& scene, const String& path, const String& shown);

/// Presses a button as the attribute view does (a description command on the object).
/// `press` is "OBJECT:BUTTON", the button by description name or numeric ID.
void PressButton(Scene& scene, const String& press);

/// Fails with the scene's place when an object that gets an OBJ file (a point object or a
/// host primitive) has a name that cannot be a file name, or shares its name with another
/// such object. Runs before the evaluation and again on what it produced.
void CheckObjFileNames(const Scene& scene);

/// Moves the document to `frame` and executes the passes. False when the host reports a
/// failure (a deformer failed or the break test stopped the pass).
Bool Evaluate(Scene& scene, LONG frame, BaseThread* thread);
/// The same at `time`.
Bool Evaluate(Scene& scene, const BaseTime& time, BaseThread* thread);

/// The points the evaluation produced for `op`: its deform cache, else the deform cache or
/// the cache a generator built, else `op` itself when it is a point object; null for objects
/// without points.
BaseObject* EvaluatedPoints(BaseObject* op);

/// The word scenes and reports use for `op`'s type ("plane", "falloff", "Twirl").
String TypeName(const BaseObject* op);

/// The parameters `node` shows: its plug-in's description, the host's for host types.
/// False when the node has none.
Bool DescribeNode(BaseList2D* node, Description& description);

/// The object whose global matrix places `op`'s falloff, as the host's falloff service last
/// placed it (a deformer places its falloff by its gizmo object when it deforms); `op` itself
/// when the service has not placed it.
BaseObject* FalloffPlacement(BaseObject* op);

/// Whether `op` carries a falloff in its own container (deformers and falloff objects).
Bool CarriesFalloff(const BaseObject* op);

}  // namespace kwcli

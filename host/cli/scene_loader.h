// Building a Scene from parsed JSON, in three rooms: the scene and document (scene.cpp),
// objects and tags (scene_objects.cpp), parameters and links (scene_params.cpp). Internal to
// the scene files.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "obj_io.h"
#include "scene.h"
#include "scene_reader.h"

namespace kwcli {

/// The host's object types that scenes name by a word.
struct HostType {
  const char* word;
  LONG id;
};
inline constexpr HostType kHostTypes[] = {
    {"polygon", Opolygon},
    {"null", Onull},
    {"plane", Oplane},
    {"cube", Ocube},
    {"sphere", Osphere},
    {"torus", Otorus},
    {"cylinder", Ocylinder},
    {"falloff", Ofalloff},
    {"spline", Ospline},
    {"circle", Osplinecircle},
    {"rectangle", Osplinerectangle},
};

struct ObjectDeleter {
  void operator()(BaseObject* op) const { BaseObject::Free(op); }
};
struct TagDeleter {
  void operator()(BaseTag* tag) const { BaseTag::Free(tag); }
};
struct FalloffDeleter {
  void operator()(C4D_Falloff* f) const { C4D_Falloff::Free(f); }
};
using OwnedObject = std::unique_ptr<BaseObject, ObjectDeleter>;
using OwnedTag = std::unique_ptr<BaseTag, TagDeleter>;
using OwnedFalloff = std::unique_ptr<C4D_Falloff, FalloffDeleter>;

/// The entry a scene names by its description name or its numeric ID, or null.
const Description::Entry* FindEntry(const Description& description, const String& key);

/// Builds a Scene from parsed JSON. Objects and tags come first, so that links, the
/// document's active objects and buttons can name any of them.
class SceneLoader : private SceneReader {
 public:
  SceneLoader(Scene& scene, const String& file);

  void Load(const Json& root);

 private:
  struct PendingParams {
    BaseList2D* node;
    BaseObject* object;  ///< the node, or the object a tag sits on
    const Json* params;
    String place;
  };
  struct MenuItem {
    BaseObject* object;
    bool shift;
  };
  struct PendingAnimation {
    BaseObject* object;
    const Json* animation;
    String place;
    ::Placement rest;     ///< the placement the scene gives the object
    bool placedByMatrix;  ///< the scene gives a whole matrix instead
  };

  /// Keeps a warning about `place` for the scene (Scene::Warnings).
  void Warn(const String& place, const String& text);
  /// Warns when `value`, set for `entry`, lies outside the range or the choices its
  /// description gives.
  void CheckRange(const Description::Entry& entry, const GeData& value, const String& place);
  /// Warns for every restriction tag whose vertex map is nowhere in the scene.
  void CheckRestrictionMaps();

  /// A deformer's own parameters: set after it has been made from the menu.
  static bool FromMenu(const PendingParams& p);

  // Objects and tags (scene_objects.cpp).
  BaseObject* BuildObject(const Json& j, const String& place, BaseObject* parent, BaseObject* pred);
  /// The placement by parts ("position", "rotation", "scale") of the object `j`.
  ::Placement PlacementParts(const Json& j, const String& place) const;
  Matrix LocalMatrix(const Json& j, const String& place) const;
  OwnedObject BuildPolygonObject(const Json& j, const String& place) const;
  /// The regular file a scene names at `place`, relative to the scene's folder unless absolute,
  /// and how messages show it. A missing file names the place and the folder it was looked for
  /// in; a device or pipe is refused.
  struct NamedFile {
    std::filesystem::path path;
    String shown;
  };
  NamedFile InputFileNamed(const String& name, const String& place) const;
  /// The mesh of the OBJ file a scene names at `place`, relative to the scene's folder.
  Mesh ReadMeshFile(const String& name, const String& place) const;
  /// Drives `op`'s points by the PC2 cache its "pointCache" names (in the document).
  void AttachPointCache(PolygonObject* op, const Json& j, const String& place);
  void BuildTags(BaseObject* op, const Json& tags, const String& place);
  BaseTag* BuildTag(BaseObject* op, const Json& j, const String& place, BaseTag* pred);

  // Spline objects (scene_splines.cpp).
  OwnedObject BuildSplineObject(const Json& j, const String& place) const;
  /// A spline generator's plane: "xy", "zy", "xz" or 0, 1, 2.
  LONG SplinePlane(const Json& value, const String& place) const;

  // Animation tracks (scene_animation.cpp), made once every parameter is set.
  void BuildAnimation(const PendingAnimation& a);
  std::vector<AnimationKey> AnimationKeys(
      const Json& keys, const String& place,
      const std::function<GeData(const Json& value, const String& at)>& value) const;

  // The document and the camera (scene.cpp).
  void LoadDocument(const Json& j);
  void LoadCamera(const Json& j);

  // Parameters (scene_params.cpp).
  void ApplyParams(const PendingParams& p);
  void ApplyPrimitiveParams(BaseObject* op, const Json& params, const String& place) const;
  LONG Segments(const Json& value, const String& place) const;
  LONG FalloffModeFromJson(const Json& value, const String& place) const;
  void SetFalloffMode(const PendingParams& p, const Json& value, const String& place);
  void SetLink(const PendingParams& p, const Description::Entry& entry, const Json& value,
               const String& place);
  /// A link on a field the falloff shape adds is offered to the shape first, as a drop on
  /// that field would be; a refused link is an error.
  void CheckShapeAcceptsLink(const PendingParams& p, LONG id, BaseList2D* target,
                             const String& shown, const String& place);

  Scene& scene_;
  String folder_;  ///< where relative OBJ files are found
  std::vector<MenuItem> menu_;
  std::vector<PendingParams> params_;
  std::vector<PendingAnimation> animations_;
  struct Restriction {
    String map;
    String place;
  };
  std::vector<Restriction> restrictions_;
};

}  // namespace kwcli

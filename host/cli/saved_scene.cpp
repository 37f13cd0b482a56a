// Saved scenes: the host's scene files (.kws) as scenes of the program, read back for every
// command and written by `eval --save`.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>

#include "cli_error.h"
#include "kwhost/app/scene_file.h"
#include "scene.h"

namespace kwcli {

namespace {

constexpr const char* kSavedSceneExtension = ".kws";

}  // namespace

bool HasSavedSceneExtension(const String& path) {
  // The extension is lowercased before comparing, so "a.KWS" counts as a saved scene.
  String extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == kSavedSceneExtension;
}

// The extension alone is enough; otherwise the header bytes decide, so a saved scene under another
// name is still read as one.
bool IsSavedScene(const String& bytes, const String& path) {
  return HasSavedSceneExtension(path) ||
         kwhost::IsSceneFileHeader(bytes.data(), static_cast<LLONG>(bytes.size()));
}

std::unique_ptr<Scene> ReadSavedScene(const String& bytes, const String& path) {
  kwhost::SceneFileError error;
  BaseDocument* doc =
      kwhost::ReadSceneBytes(bytes.data(), static_cast<LLONG>(bytes.size()), &error);
  // A read that fails for lack of memory is a host fault; any other failure blames the input file.
  if (!doc) throw CliError(error.outOfMemory ? kExitHost : kExitInput, path + ": " + error.message);
  auto scene = std::make_unique<Scene>();
  scene->doc_ = doc;
  scene->file_ = path;
  // The current frame is the one the file stores, taken at the file's own frame rate.
  scene->frame_ = doc->GetTime().GetFrame(doc->GetFps());
  // The places a JSON scene would give the same tree, so messages read alike.
  std::unordered_map<const BaseObject*, size_t> children;
  std::unordered_map<const BaseObject*, String> places;
  for (BaseObject* top = doc->GetFirstObject(); top; top = top->GetNext()) {
    VisitTree(top, [&](BaseObject* op) {
      const BaseObject* parent = op->GetUp();
      // children counts each parent's children seen so far, with null standing for the top level.
      // The second child of objects[0] therefore becomes "objects[0].children[1]"; a parent's
      // place is recorded before its children are visited.
      const String index = "[" + std::to_string(children[parent]++) + "]";
      const String place = parent ? places[parent] + ".children" + index : "objects" + index;
      places[op] = place;
      scene->objects_.push_back({op, place});
      // names_ is a multimap, so duplicate names are kept, and FindObject can report them all.
      scene->names_.emplace(op->GetName(), op);
    });
  }
  return scene;
}

void SaveScene(const Scene& scene, const String& path, const String& shown) {
  kwhost::SceneFileError error;
  if (!kwhost::WriteSceneFile(scene.Document(), path, &error)) {
    // Other write failures are output faults, named by `shown` rather than by the path.
    throw CliError(error.outOfMemory ? kExitHost : kExitOutput, shown + ": " + error.message);
  }
}

}  // namespace kwcli

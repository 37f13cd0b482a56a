// Fuzz target: the host's scene file reader on any bytes, with every module's plug-ins
// registered, so each plug-in's own Read sees damaged blocks too. A document the reader
// accepts is written again and read back; that second file must read, and writing what it
// gave must repeat it byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "frame/module_frame.h"
#include "frame/module_tables.h"
#include "kwhost/app/scene_file.h"
#include "kwhost/c4d.h"

namespace {

/// One module's table and the folder below the build's plug-in folder that holds its resources.
struct Module {
  const kw::frame::ModuleSpec& (*spec)();
  const char* folder;
};

constexpr Module kModules[] = {
    {kw::frame::VexwarpModule, "vexwarp"},       {kw::frame::QuillformModule, "quillform"},
    {kw::frame::FieldwiseModule, "fieldwise"},   {kw::frame::GrainfieldModule, "grainfield"},
    {kw::frame::MergefieldModule, "mergefield"}, {kw::frame::NullpinModule, "nullpin"},
};

/// Registers every module's plug-ins once per process; aborts when one cannot register, since
/// the target would then only see files it refuses.
void RegisterModulesOnce() {
  static const bool registered = [] {
    // Registered descriptions and names are read from these for the process's life.
    static std::map<std::string, std::unique_ptr<GeResource>> resources;
    for (const Module& module : kModules) {
      auto& resource = resources[module.folder];
      resource = std::make_unique<GeResource>();
      const std::string folder = std::string(KW_PLUGIN_DIR) + "/" + module.folder;
      if (!resource->Init(folder) || kw::frame::RegisterPlugins(module.spec(), *resource) != 0) {
        std::fprintf(stderr, "fuzz_scenefile: cannot register the plug-ins in %s\n",
                     folder.c_str());
        std::abort();
      }
    }
    return true;
  }();
  (void)registered;
}

/// The scene file `doc` is written as, or empty when the host runs out of memory.
std::string Written(BaseDocument* doc) {
  HyperFile hf;
  kwhost::SceneFileError error;
  if (!hf.OpenMemoryWrite(kwhost::kSceneFileIdent) || !kwhost::WriteScene(doc, &hf, &error)) {
    if (!error.outOfMemory) {
      std::fprintf(stderr, "an accepted document cannot be written: %s\n", error.message.c_str());
      std::abort();
    }
    return {};
  }
  return std::string(static_cast<const char*>(hf.GetMemory()),
                     static_cast<std::size_t>(hf.GetMemorySize()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegisterModulesOnce();
  kwhost::SceneFileError error;
  BaseDocument* doc = kwhost::ReadSceneBytes(data, static_cast<LLONG>(size), &error);
  if (!doc) {
    if (error.message.empty() || error.message.find('\n') != String::npos) std::abort();
    return 0;
  }
  const std::string first = Written(doc);
  BaseDocument::Free(doc);
  if (first.empty()) return 0;

  doc = kwhost::ReadSceneBytes(first.data(), static_cast<LLONG>(first.size()), &error);
  if (!doc) {
    std::fprintf(stderr, "a written scene is refused: %s\n", error.message.c_str());
    std::abort();
  }
  const std::string second = Written(doc);
  BaseDocument::Free(doc);
  if (!second.empty() && second != first) {
    std::fprintf(stderr, "a scene read back is written differently\n");
    std::abort();
  }
  return 0;
}

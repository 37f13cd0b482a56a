// Fuzz target: the JSON scene loader on any text (every plug-in registered in-process, as
// the program has them), then the report of the loaded scene. A malformed scene must end in
// one CliError; anything else escaping, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "cli_error.h"
#include "frame/module_tables.h"
#include "kwhost/app/host.h"
#include "report.h"
#include "scene.h"

namespace {

bool RegisterAllModules() {
  // Kept for the process: registered descriptions and names come from here.
  static std::map<std::string, std::unique_ptr<GeResource>> resources;
  for (const kw::frame::ModuleTable& module : kw::frame::kAllModules) {
    auto& resource = resources[module.folder];
    resource = std::make_unique<GeResource>();
    const std::string path = std::string(KW_PLUGIN_DIR) + "/" + module.folder;
    if (!resource->Init(path) || kw::frame::RegisterPlugins(module.spec(), *resource) != 0) {
      std::fprintf(stderr, "fuzz_scene: cannot register the plug-ins of %s\n", path.c_str());
      std::abort();
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = RegisterAllModules();
  (void)registered;
  kwhost::ClearRecorders();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    // OBJ files a scene names are looked for in a folder that does not exist.
    const std::unique_ptr<kwcli::Scene> scene =
        kwcli::ParseScene(text, "kw-fuzz-no-such-folder/scene.json");
    kwcli::BuildReport(*scene, scene->Frame());
  } catch (const kwcli::CliError&) {
    // A refused scene: the expected end for most inputs.
  }
  return 0;
}

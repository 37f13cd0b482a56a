// Loading modules through c4d_main.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "kwtest.h"
#include "tags/nullpin.h"

namespace {

namespace fs = std::filesystem;

// TearDown runs the base teardown first and then empties the plug-in registry, so plug-ins that a
// loaded module registered in one test are not found by FindPlugin in a later one.
class LoaderTest : public kwtest::HostTest {
 protected:
  void TearDown() override {
    HostTest::TearDown();
    kwhost::ClearRegistry();
  }
};

TEST_F(LoaderTest, ReportsFoldersAndFilesItCannotUse) {
  kwhost::ModuleLoader loader;
  // A folder that does not exist makes LoadFolder return false and leaves a message in LastError.
  EXPECT_FALSE(loader.LoadFolder("/nonexistent/kwhost/plugins"));
  EXPECT_FALSE(loader.LastError().empty());

  // The process id in the folder name keeps concurrent test runs from sharing one scratch folder.
  const fs::path folder = fs::temp_directory_path() / ("kwhost_loader_" + std::to_string(getpid()));
  fs::create_directories(folder / "broken");
  // The module is a .cdl64 file in its own subfolder; the loose .txt at the top is not a module,
  // so exactly one entry is expected, named after the subfolder.
  std::ofstream(folder / "broken" / "broken.cdl64") << "not a shared library";
  std::ofstream(folder / "readme.txt") << "ignored";
  // LoadFolder still succeeds although its one module cannot be loaded; that module is listed with
  // started left false.
  ASSERT_TRUE(loader.LoadFolder(folder.string()));
  ASSERT_EQ(loader.Modules().size(), 1u);
  EXPECT_EQ(loader.Modules()[0].name, "broken");
  EXPECT_FALSE(loader.Modules()[0].started);

  EXPECT_FALSE(loader.LoadModule((folder / "missing.cdl64").string()));
  // A real shared library without the entry point.
  EXPECT_FALSE(loader.LoadModule("libm.so.6"));
  // The error names c4d_main, the entry point the library lacks.
  EXPECT_NE(loader.LastError().find("c4d_main"), std::string::npos);
  fs::remove_all(folder);
}

TEST_F(LoaderTest, StartsTheBuiltModulesAndEndsThemAtShutdown) {
  // KW_PLUGIN_DIR is where the build writes the modules; without a built Nullpin the test is
  // skipped, not failed.
  const fs::path module = fs::path(KW_PLUGIN_DIR) / "nullpin" / "nullpin.cdl64";
  if (!fs::exists(module)) GTEST_SKIP() << "the Nullpin module is not built";
  // The registry starts empty, so FindPlugin below can only see what this module registered.
  kwhost::ClearRegistry();
  {
    kwhost::ModuleLoader loader;
    ASSERT_TRUE(loader.LoadModule(module.string()));
    ASSERT_EQ(loader.Modules().size(), 1u);
    // Both the init message and the start report 1 before the module counts as started.
    EXPECT_EQ(loader.Modules()[0].initResult, 1);
    EXPECT_EQ(loader.Modules()[0].startResult, 1);
    EXPECT_TRUE(loader.Modules()[0].started);
    // Message 1 loaded the resources before the start registered the tag with its name.
    const kwhost::PluginInfo* tag = kwhost::FindPlugin(ID_NULLPIN);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->module, "Nullpin");
    EXPECT_EQ(tag->kind, PluginKind::Tag);
    EXPECT_EQ(tag->name, "Nullpin");
    const auto& console = kwhost::ConsoleLines();
    EXPECT_NE(std::find(console.begin(), console.end(), "Nullpin v1.00"), console.end());

    BaseObject* op = BaseObject::Alloc(Onull);
    doc->InsertObject(op, nullptr, nullptr);
    EXPECT_NE(op->MakeTag(ID_NULLPIN), nullptr);
    // The tag on op was made by the module's allocator, so op must be freed while that code is
    // still loaded.
    BaseObject::Free(op);  // before the module's code goes away
    loader.Shutdown();
    EXPECT_EQ(kwhost::FindPlugin(ID_NULLPIN), nullptr);  // no allocator of unloaded code stays
    EXPECT_FALSE(loader.Modules()[0].started);
  }
}

TEST(DefaultPluginFolder, IsBesideTheProgramsFolder) {
  const String folder = kwhost::DefaultPluginFolder();
  // The tests run from build/bin; the build puts the modules in build/plugins.
  if (!fs::is_directory(KW_PLUGIN_DIR)) GTEST_SKIP() << "no plug-in folder built";
  // Comparing canonical paths makes a folder reached through "bin/.." equal the plugins folder
  // itself.
  EXPECT_EQ(fs::canonical(folder), fs::canonical(KW_PLUGIN_DIR));
}

}  // namespace

// The module frame: c4d_main's actions, the start's failure rules and the banners, first
// in-process on a fresh module state, then through the real module files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "frame/module_tables.h"
#include "kwtest_plugins.h"
#include "tags/nullpin.h"

namespace {

using kw::frame::ModuleMain;
using kw::frame::ModuleSpec;
using kw::frame::ModuleState;

// Packs a message id into the pointer-sized first argument that C4DPL_MESSAGE carries. For
// example, Message(2) is a pointer whose integer value is 2, which the frame answers with -1.
void* Message(LONG id) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(id));
}

// Builds a module's folder under KW_PLUGIN_DIR. For example, "vexwarp" gives KW_PLUGIN_DIR +
// "/vexwarp". The in-process tests hand this to the init action or to GeResource::Init.
std::string ModuleFolder(const char* module) {
  return std::string(KW_PLUGIN_DIR) + "/" + module;
}

// Drives ModuleMain directly against one ModuleState for the Vexwarp spec, so the counting and
// resource rules are checked without the loader.
class ModuleFrameTest : public kwtest::HostTest {
 protected:
  // The registry is emptied before the base setup, so plug-ins registered by an earlier test are
  // not counted here.
  void SetUp() override {
    kwhost::ClearRegistry();
    HostTest::SetUp();
  }
  void TearDown() override {
    // The state owns a resource; release it before the leak check.
    while (state.initCount > 0) ModuleMain(spec(), state, C4DPL_END, nullptr, nullptr, nullptr);
    // The base teardown still sees this test's registrations; the registry is emptied only
    // afterwards, for the next test.
    HostTest::TearDown();
    kwhost::ClearRegistry();
  }
  // Every fixture call uses the Vexwarp spec, whose resources sit in the folder that the folder
  // field names.
  const ModuleSpec& spec() const { return kw::frame::VexwarpModule(); }

  // The host interface travels in the first argument slot and the folder in the last. The
  // const_casts only match ModuleMain's non-const pointer parameters.
  LONG Init(const HostInterface* host, const char* folder) {
    return ModuleMain(spec(), state, C4DPL_INIT_SYS, const_cast<HostInterface*>(host), nullptr,
                      const_cast<char*>(folder));
  }
  // Any other action gets at most a first argument; the second and third slots stay null.
  LONG Call(LONG action, void* first = nullptr) {
    return ModuleMain(spec(), state, action, first, nullptr, nullptr);
  }

  // Shared by Init, Call and TearDown. Its initCount tells TearDown how many ends are still owed.
  ModuleState state;
  std::string folder = ModuleFolder("vexwarp");
};

TEST_F(ModuleFrameTest, InitialisationRefusesAnOldHostOrAMissingFolder) {
  const HostInterface old{12999, "old"};
  const HostInterface current{13000, "current"};
  // Init returns -3 for a null host, for a host whose first field is 12999 rather than 13000, or
  // for a null folder. Only the current host with a real folder gets 1.
  struct Case {
    const HostInterface* host;
    const char* folder;
    LONG expected;
  } cases[] = {
      {nullptr, folder.c_str(), -3},
      {&old, folder.c_str(), -3},
      {&current, nullptr, -3},
      {&current, folder.c_str(), 1},
  };
  for (const Case& c : cases) {
    // A fresh state per case keeps a count left by an earlier case from hiding a refusal.
    ModuleState fresh;
    EXPECT_EQ(ModuleMain(spec(), fresh, C4DPL_INIT_SYS, const_cast<HostInterface*>(c.host), nullptr,
                         const_cast<char*>(c.folder)),
              c.expected);
    // A refused init must leave initCount at 0, so nothing needs ending for it. A successful one
    // leaves exactly 1.
    EXPECT_EQ(fresh.initCount, c.expected == 1 ? 1 : 0);
  }
}

// After init, C4DPL_QUERY answers 5, the raw actions 5 and 99 answer -1, and a single end brings
// the count back to 0.
TEST_F(ModuleFrameTest, ActionResults) {
  ASSERT_EQ(Init(GetHostInterface(), folder.c_str()), 1);
  EXPECT_EQ(Call(C4DPL_QUERY), 5);
  EXPECT_EQ(Call(5), -1);
  EXPECT_EQ(Call(99), -1);
  EXPECT_EQ(Call(C4DPL_MESSAGE, Message(2)), -1);  // only message 1 is the frame's
  EXPECT_EQ(Call(C4DPL_MESSAGE, Message(C4DMSG_INIT_RESOURCES)), 1);
  EXPECT_EQ(Call(C4DPL_START), 1);
  EXPECT_EQ(Call(C4DPL_END), 1);
  EXPECT_EQ(state.initCount, 0);
}

// Init is counted twice, and only the end that brings the count to zero clears the folder and
// unloads the resource.
TEST_F(ModuleFrameTest, SecondInitialisationOnlyCountsAndTheLastEndReleases) {
  ASSERT_EQ(Init(GetHostInterface(), folder.c_str()), 1);
  ASSERT_EQ(Call(C4DPL_MESSAGE, Message(C4DMSG_INIT_RESOURCES)), 1);
  // A second initialisation with a bad folder does not rebind.
  EXPECT_EQ(Init(GetHostInterface(), nullptr), 1);
  // The folder bound by the first init survives the second, even though a null folder on a fresh
  // state is refused with -3.
  EXPECT_EQ(state.folder, folder);

  EXPECT_EQ(Call(C4DPL_END), 1);
  EXPECT_EQ(state.folder, folder);
  // After one of two ends the count is still 1, so the resource stays loaded and string 0 still
  // reads "Expand".
  EXPECT_TRUE(state.resource.IsLoaded());
  EXPECT_EQ(state.resource.LoadString(0), "Expand");
  EXPECT_EQ(Call(C4DPL_START), 1) << "the module stays usable after one of two ends";

  EXPECT_EQ(Call(C4DPL_END), 1);
  // The second end takes the count to zero, and only now are the folder cleared and the resource
  // unloaded.
  EXPECT_TRUE(state.folder.empty());
  EXPECT_FALSE(state.resource.IsLoaded());
  EXPECT_EQ(Call(C4DPL_END), 1) << "an unmatched end changes nothing";
  // The extra end returned 1 but left the count at 0 rather than taking it below zero.
  EXPECT_EQ(state.initCount, 0);
}

TEST_F(ModuleFrameTest, MissingResourceFailsTheMessageAndLeavesNamesEmpty) {
  // The directory exists but holds no resources. Init accepts it, and the failure only shows at
  // the resource message.
  const std::string empty = testing::TempDir() + "/kw_no_resources";
  std::filesystem::create_directories(empty);
  ASSERT_EQ(Init(GetHostInterface(), empty.c_str()), 1);
  EXPECT_EQ(Call(C4DPL_MESSAGE, Message(C4DMSG_INIT_RESOURCES)), -1);
  // With nothing loaded, string 0 reads as an empty string.
  EXPECT_EQ(state.resource.LoadString(0), "");
  EXPECT_EQ(Call(C4DPL_START), 0) << "no description can be registered without resources";
  // A start that fails writes no banner.
  EXPECT_TRUE(kwhost::ConsoleLines().empty());
}

// Which registrations fail -> whether the start succeeds and what the console shows.
struct StartCase {
  // Also becomes the generated test name through the lambda at the end of the instantiation.
  const char* label;
  // Returns the spec under test; a function pointer is used because the specs are reached through
  // accessors.
  const ModuleSpec& (*module)();
  const char* folder;
  // Ids the host refuses before the start. The expected registry size is pluginCount minus how
  // many are listed here.
  std::vector<LONG> refused;
  bool started;
  // The exact console lines, empty whenever the start fails.
  std::vector<std::string> console;
};

// Holds no ModuleState, unlike ModuleFrameTest, because StartModule is called with a GeResource
// made in the test itself.
class ModuleStartTest : public kwtest::HostTest, public ::testing::WithParamInterface<StartCase> {
 protected:
  void SetUp() override {
    kwhost::ClearRegistry();
    HostTest::SetUp();
  }
  void TearDown() override {
    HostTest::TearDown();
    kwhost::ClearRegistry();
  }
};

TEST_P(ModuleStartTest, FailureRuleAndBanner) {
  const StartCase& c = GetParam();
  const ModuleSpec& spec = c.module();
  // Refusals must be in place before StartModule registers anything.
  for (LONG id : c.refused) kwhost::RefuseRegistration(id);
  GeResource resource;
  ASSERT_TRUE(resource.Init(ModuleFolder(c.folder)));

  EXPECT_EQ(kw::frame::StartModule(spec, resource), c.started);
  EXPECT_EQ(kwhost::ConsoleLines(), c.console);
  // For VexwarpOneOfFour, 4 plug-ins less 3 refused leaves 1 registered, and the start still
  // succeeds. The size_t subtraction relies on refused never being longer than pluginCount.
  EXPECT_EQ(kwhost::RegisteredPlugins().size(), spec.pluginCount - c.refused.size());
}

// The version line is framed by two single-space lines. The Nullpin case expects its version line
// alone.
const std::vector<std::string> kVexwarpBanner{" ", "Vexwarp v1.05", " "};

// One accepted registration is enough for Vexwarp to start, while refusing all four fails it with
// no banner. Fieldwise and Nullpin fail as soon as their one id is refused.
INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleStartTest,
    ::testing::Values(
        StartCase{"VexwarpAll", kw::frame::VexwarpModule, "vexwarp", {}, true, kVexwarpBanner},
        StartCase{"VexwarpOneOfFour",
                  kw::frame::VexwarpModule,
                  "vexwarp",
                  {1031649, 1032036, 1031759},
                  true,
                  kVexwarpBanner},
        StartCase{"VexwarpNone",
                  kw::frame::VexwarpModule,
                  "vexwarp",
                  {1031649, 1032036, 1031654, 1031759},
                  false,
                  {}},
        StartCase{"QuillformNone",
                  kw::frame::QuillformModule,
                  "quillform",
                  {1029695, 1030430, 1030431, 1030432},
                  false,
                  {}},
        StartCase{"Quillform",
                  kw::frame::QuillformModule,
                  "quillform",
                  {},
                  true,
                  {" ", "Quillform v1.37", " "}},
        StartCase{"Fieldwise",
                  kw::frame::FieldwiseModule,
                  "fieldwise",
                  {},
                  true,
                  {" ", "Fieldwise v1.10", " "}},
        StartCase{
            "FieldwiseRefused", kw::frame::FieldwiseModule, "fieldwise", {1029531}, false, {}},
        StartCase{"Grainfield",
                  kw::frame::GrainfieldModule,
                  "grainfield",
                  {},
                  true,
                  {" ", "Grainfield v0.01", " "}},
        StartCase{"Mergefield",
                  kw::frame::MergefieldModule,
                  "mergefield",
                  {},
                  true,
                  {" ", "Mergefield v1.01", " "}},
        StartCase{"Nullpin", kw::frame::NullpinModule, "nullpin", {}, true, {"Nullpin v1.00"}},
        StartCase{"NullpinRefused", kw::frame::NullpinModule, "nullpin", {ID_NULLPIN}, false, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ModuleFrameTest, MissingIconLeavesThePluginRegisteredWithoutIcon) {
  // A copy of the Nullpin resources without its icon.
  const std::filesystem::path copy = testing::TempDir() + "/kw_nullpin_noicon";
  // remove_all first, so the recursive copy never runs into files left by an earlier run.
  std::filesystem::remove_all(copy);
  std::filesystem::copy(ModuleFolder("nullpin"), copy, std::filesystem::copy_options::recursive);
  // Only the icon is removed, so the strings and description still load from the copy.
  std::filesystem::remove(copy / "res" / "nullpin.tif");
  GeResource resource;
  ASSERT_TRUE(resource.Init(copy.string()));

  ASSERT_TRUE(kw::frame::StartModule(kw::frame::NullpinModule(), resource));
  const kwhost::PluginInfo* info = kwhost::FindPlugin(ID_NULLPIN);
  ASSERT_NE(info, nullptr);
  // A missing icon is recorded as an empty icon rather than failing the start, and the name still
  // comes from the resources.
  EXPECT_EQ(info->icon, "");
  EXPECT_EQ(info->name, "Nullpin");
}

TEST_F(ModuleFrameTest, AllocatorsReturnNullWhenMemoryIsExhausted) {
  for (const ModuleSpec* spec : {&kw::frame::VexwarpModule(), &kw::frame::QuillformModule(),
                                 &kw::frame::FieldwiseModule(), &kw::frame::GrainfieldModule(),
                                 &kw::frame::MergefieldModule(), &kw::frame::NullpinModule()}) {
    for (size_t i = 0; i < spec->pluginCount; ++i) {
      const auto& entry = spec->plugins[i];
      // Allocation failure is switched on just around each allocator call and off again with 0, so
      // the next entry and the teardown allocate normally.
      kwhost::memory::FailAllocationsFrom(1);
      // Falloff shapes keep their allocator in a separate field, so the kind decides which one to
      // call.
      if (entry.kind == PluginKind::FalloffShape) {
        EXPECT_EQ(entry.falloffAllocator(), nullptr) << entry.className;
      } else {
        EXPECT_EQ(entry.allocator(), nullptr) << entry.className;
      }
      kwhost::memory::FailAllocationsFrom(0);
    }
  }
}

// The real module files, loaded through c4d_main by the host's loader.
struct ExpectedPlugin {
  // Module name recorded with each plug-in. Quillform and Vexwarp each list four plug-ins under
  // one name.
  const char* module;
  PluginKind kind;
  LONG id;
  const char* className;
  const char* name;
  const char* description;
  const char* icon;
  LONG flags;
  // Compared only for kinds other than falloff shapes.
  LONG diskLevel;
};

TEST_F(ModuleFrameTest, LoadsTheSixModulesThroughTheirEntryPoints) {
  const ExpectedPlugin expected[] = {
      {"Fieldwise", PluginKind::FalloffShape, 1029531, "Fieldwise", "Fieldwise", "ofalloff_kw", "",
       0, 0},
      {"Grainfield", PluginKind::FalloffShape, 1032559, "Grainfield", "Grainfield",
       "onoisefalloff_kw", "", 0, 0},
      {"Mergefield", PluginKind::FalloffShape, 1031672, "Mergefield", "Mergefield",
       "oboolefalloff_kw", "", 0, 0},
      {"Nullpin", PluginKind::Tag, 1030379, "Nullpin", "Nullpin", "tnullpin_kw", "nullpin.tif", 1,
       0},
      {"Quillform", PluginKind::Deformer, 1029695, "KWSphereWrap", "Dazori Roru",
       "ospherewrapdeformer_kw", "kwspherewrap.tif", 1, 1},
      {"Quillform", PluginKind::Deformer, 1030430, "KWTwirl", "Twirl", "otwirldeformer_kw",
       "kwtwirl.tif", 1, 1},
      {"Quillform", PluginKind::Deformer, 1030431, "KWScrollRoll", "Reduze Zivi",
       "oscrollrolldeformer_kw", "kwscrollroll.tif", 1, 1},
      {"Quillform", PluginKind::Deformer, 1030432, "KWImpact", "Impact", "oimpactdeformer_kw",
       "kwimpact.tif", 1, 1},
      {"Vexwarp", PluginKind::Deformer, 1031649, "KWRebend", "Rebend", "orebenddeformer_kw",
       "kwrebend.tif", 1, 1},
      {"Vexwarp", PluginKind::Deformer, 1032036, "KWMotionStretch", "Ridado Reruvod",
       "omotionstretchdeformer_kw", "kwmotionstretch.tif", 1, 3},
      {"Vexwarp", PluginKind::Deformer, 1031654, "KWExpand", "Expand", "oexpanddeformer_kw",
       "kwexpand.tif", 1, 1},
      {"Vexwarp", PluginKind::Deformer, 1031759, "KWSeam", "Seam", "oseamdeformer_kw", "kwseam.tif",
       1, 1},
  };

  {
    // The inner block ends the loader's lifetime before the fixture teardown runs.
    kwhost::ModuleLoader loader;
    ASSERT_TRUE(loader.LoadFolder(KW_PLUGIN_DIR)) << loader.LastError();
    ASSERT_EQ(loader.Modules().size(), 6u);
    for (const auto& module : loader.Modules()) EXPECT_TRUE(module.started) << module.name;

    // Banners follow alphabetical module order, so the loader starts Fieldwise first and Vexwarp
    // last. Five modules print three lines and Nullpin one, giving 16 lines.
    const std::vector<std::string> banners{" ",
                                           "Fieldwise v1.10",
                                           " ",
                                           " ",
                                           "Grainfield v0.01",
                                           " ",
                                           " ",
                                           "Mergefield v1.01",
                                           " ",
                                           "Nullpin v1.00",
                                           " ",
                                           "Quillform v1.37",
                                           " ",
                                           " ",
                                           "Vexwarp v1.05",
                                           " "};
    EXPECT_EQ(kwhost::ConsoleLines(), banners);

    const auto& plugins = kwhost::RegisteredPlugins();
    // There are 12 entries, one each for the four single-plug-in modules and four each for
    // Quillform and Vexwarp. They are compared by index, so registration order is checked as well.
    ASSERT_EQ(plugins.size(), std::size(expected));
    for (size_t i = 0; i < plugins.size(); ++i) {
      const auto& e = expected[i];
      const auto& p = plugins[i];
      SCOPED_TRACE(e.className);
      EXPECT_EQ(p.module, e.module);
      EXPECT_EQ(p.kind, e.kind);
      EXPECT_EQ(p.id, e.id);
      EXPECT_EQ(p.className, e.className);
      EXPECT_EQ(p.name, e.name);
      EXPECT_EQ(p.description, e.description);
      EXPECT_EQ(p.icon, e.icon);
      EXPECT_EQ(p.flags, e.flags);
      if (e.kind != PluginKind::FalloffShape) {
        EXPECT_EQ(p.diskLevel, e.diskLevel);
      }
    }

    // A plug-in of a loaded module works through the host: a tag holds its link.
    BaseObject* target = BaseObject::Alloc(Onull);
    // 1030430 is the KWTwirl deformer id from the table above, allocated by id through the host.
    BaseObject* deformer = BaseObject::Alloc(1030430);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(deformer, nullptr);
    doc->InsertObject(target, nullptr, nullptr);
    doc->InsertObject(deformer, nullptr, nullptr);
    // The tag comes from the Nullpin module and sits on a Quillform deformer, so two loaded
    // modules work together here.
    BaseTag* tag = deformer->MakeTag(ID_NULLPIN);
    ASSERT_NE(tag, nullptr);
    tag->GetDataInstance()->SetLink(1000, target);
    EXPECT_EQ(tag->GetDataInstance()->GetLink(1000, doc), target);
    // Both objects are freed inside the block, before the loader goes out of scope.
    BaseObject::Free(deformer);
    BaseObject::Free(target);
  }
}

}  // namespace

namespace {

// Lists each module file's defined dynamic symbols with nm and expects exactly one, c4d_main.
TEST(ModuleFiles, ExportOnlyTheEntryPoint) {
  for (const char* module :
       {"vexwarp", "quillform", "fieldwise", "grainfield", "mergefield", "nullpin"}) {
    const std::string file = std::string(KW_PLUGIN_DIR) + "/" + module + "/" + module + ".cdl64";
    // 2>&1 folds nm's error text into the output, so a nonzero pclose prints it.
    const std::string command = "nm -D --defined-only '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // A nonzero status, for a missing file or a failed nm, stops this module with nm's text shown.
    ASSERT_EQ(pclose(pipe), 0) << output;
    std::vector<std::string> symbols;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // Each nm line ends with the symbol name after its last space. For example,
      // "0000000000001130 T c4d_main" gives "c4d_main", and a line without a space is kept whole,
      // because npos + 1 wraps to 0.
      symbols.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    EXPECT_EQ(symbols, std::vector<std::string>{"c4d_main"}) << module;
  }
}

}  // namespace

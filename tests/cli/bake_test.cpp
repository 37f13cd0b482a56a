// Baking a scene's evaluated point objects to PC2 caches and rest OBJ files: what the files
// hold, the range, and failures that leave nothing behind.
#include "bake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli_error.h"
#include "kwhost/app/testing.h"
#include "kwtest_plugins.h"
#include "obj_io.h"
#include "pc2.h"

namespace kwcli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

/// A sheet twisted by a Twirl, and a primitive cube beside it: two point objects.
constexpr const char* kScene = R"({
  "document": {"fps": 25, "minFrame": 2, "maxFrame": 9},
  "objects": [
    {"name": "Sheet", "type": "polygon",
     "points": [[-100, 0, -100], [100, 0, -100], [100, 0, 100], [-100, 0, 100], [0, 0, 0]],
     "polygons": [[0, 1, 4], [1, 2, 4], [2, 3, 4], [3, 0, 4]],
     "children": [{"name": "Twirl", "type": "Twirl", "params": {"TWIRL_RADIUS": 150, "TWIRL_ANGLE": 1.2}}]},
    {"name": "Crate", "type": "cube", "position": [300, 0, 0]}]})";

class BakeTest : public kwtest::PluginTest {
 protected:
  void SetUp() override {
    kwtest::PluginTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work = fs::path(::testing::TempDir()) /
           ("kwbake-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(work);
    fs::create_directories(work);
  }
  void TearDown() override {
    fs::remove_all(work);
    kwtest::PluginTest::TearDown();
  }
  BakeSummary Bake(Scene& scene, const BakeRange& range) {
    std::ostringstream err;
    OutputFiles files;
    BakeSummary summary = BakeScene(scene, range, work.string(), files, err, false);
    files.Commit();
    return summary;
  }
  std::vector<fs::path> FilesInWork() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(work)) found.push_back(entry.path());
    return found;
  }
  fs::path work;
};

TEST_F(BakeTest, EveryPointObjectGetsACacheOfTheRangeAndItsRestShape) {
  const auto scene = ParseScene(kScene, "scene.json");
  const BakeSummary summary = Bake(*scene, {2, 9, 3});  // frames 2, 5, 8
  EXPECT_EQ(summary.frames, 3);
  EXPECT_EQ(summary.objects, 2);
  EXPECT_EQ(summary.written.size(), 4u);

  std::uint64_t bytes = 0;
  for (const char* name : {"Sheet", "Crate"}) {
    const fs::path pc2 = work / (std::string(name) + ".pc2");
    const fs::path obj = work / (std::string(name) + ".obj");
    bytes += fs::file_size(pc2) + fs::file_size(obj);
    const Pc2Cache cache = ReadPc2(pc2.string(), name);
    const Mesh rest = ReadObj(obj.string(), name);
    EXPECT_EQ(cache.Header().startFrame, 2.0f) << name;
    EXPECT_EQ(cache.Header().sampleRate, 3.0f) << name;
    EXPECT_EQ(cache.Header().sampleCount, 3) << name;
    ASSERT_EQ(cache.Header().pointCount, static_cast<LONG>(rest.points.size())) << name;
    // The first sample is the rest shape, to float precision.
    for (LONG p = 0; p < cache.Header().pointCount; ++p) {
      const Vector sample = cache.SamplePoint(0, p);
      const Vector& r = rest.points[p];
      EXPECT_EQ(sample.x, static_cast<float>(r.x)) << name << " point " << p;
      EXPECT_EQ(sample.y, static_cast<float>(r.y)) << name << " point " << p;
      EXPECT_EQ(sample.z, static_cast<float>(r.z)) << name << " point " << p;
    }
  }
  EXPECT_EQ(summary.bytes, bytes);
  // The Twirl moved the sheet's corners: the cache holds the deformed points, not the input.
  EXPECT_NE(ReadPc2((work / "Sheet.pc2").string(), "s").SamplePoint(0, 0), Vector(-100, 0, -100));
}

TEST_F(BakeTest, ASceneWithoutPointObjectsIsRefusedAndWritesNothing) {
  const auto scene = ParseScene(R"({"objects": [{"name": "N", "type": "null"}]})", "scene.json");
  try {
    Bake(*scene, {0, 3, 1});
    ADD_FAILURE() << "baked";
  } catch (const CliError& e) {
    EXPECT_EQ(e.Status(), kExitInput);
    EXPECT_STREQ(e.what(), "scene.json: no point objects to bake");
  }
  EXPECT_TRUE(FilesInWork().empty());
}

// Host memory running out anywhere in a bake ends it with one message; no file, not even a
// temporary one, stays in the folder, and nothing leaks.
TEST_F(BakeTest, AllocationFailureWhileBakingLeavesNothing) {
  const auto scene = ParseScene(kScene, "scene.json");
  Bake(*scene, {0, 2, 1});  // what a pass keeps until the next is there before counting
  fs::remove_all(work);
  fs::create_directories(work);
  const LLONG before = kwhost::memory::LiveBlocks();
  bool failed = false;
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 100000);
    kwhost::memory::FailAllocation(n);
    bool baked = false;
    try {
      Bake(*scene, {0, 2, 1});
      baked = true;
    } catch (const CliError& e) {
      EXPECT_EQ(e.Status(), kExitHost) << n << ": " << e.what();
      EXPECT_THAT(e.what(), HasSubstr("evaluation failed at frame")) << n;
      EXPECT_TRUE(FilesInWork().empty()) << "files left when allocation " << n << " failed";
      failed = true;
    }
    kwhost::memory::FailAllocation(0);
    if (baked) break;
    // The next round starts from a good pass, as the first did.
    BaseThread thread;
    ASSERT_TRUE(Evaluate(*scene, 2, &thread));
    ASSERT_EQ(kwhost::memory::LiveBlocks(), before) << "leak when allocation " << n << " failed";
  }
  EXPECT_TRUE(failed) << "no bake ran out of memory";
}

}  // namespace
}  // namespace kwcli

// Baking a scene's evaluated point objects to PC2 caches and rest OBJ files: what the files
// hold, the range, and failures that leave nothing behind.
#include "bake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

/// A sheet twisted more and more from frame 0 to 10 by an animated Twirl.
constexpr const char* kTwistingScene = R"({
  "document": {"fps": 25, "minFrame": 0, "maxFrame": 10},
  "objects": [
    {"name": "Sheet", "type": "polygon",
     "points": [[-100, 0, -100], [100, 0, -100], [100, 0, 100], [-100, 0, 100], [30, 0, 10]],
     "polygons": [[0, 1, 4], [1, 2, 4], [2, 3, 4], [3, 0, 4]],
     "children": [{"name": "Twirl", "type": "Twirl", "params": {"TWIRL_RADIUS": 150},
                   "animation": {"params": {"TWIRL_ANGLE": [[0, 0], [10, 2]]}}}]}]})";

// What a bake wrote, read back as a point cache, gives the baked points at every frame (to
// float precision) and holds the ends beyond the range.
TEST_F(BakeTest, ABakeReadBackAsAPointCacheReplaysTheAnimation) {
  const auto twisting = ParseScene(kTwistingScene, "twist.json");
  std::vector<std::vector<Vector>> expected;
  for (LONG frame = 0; frame <= 10; ++frame) {
    BaseThread thread;
    ASSERT_TRUE(Evaluate(*twisting, frame, &thread));
    const auto* points =
        static_cast<PointObject*>(EvaluatedPoints(twisting->FindObject("Sheet", "test")));
    expected.emplace_back(points->GetPointR(), points->GetPointR() + points->GetPointCount());
  }
  Bake(*twisting, {0, 10, 1});

  const std::string replay = R"({"document": {"fps": 25, "minFrame": 0, "maxFrame": 10},
    "objects": [{"name": "Sheet", "type": "polygon", "file": ")" +
                             (work / "Sheet.obj").string() + R"(", "pointCache": ")" +
                             (work / "Sheet.pc2").string() + R"("}]})";
  const auto replayed = ParseScene(replay, "replay.json");
  BaseObject* sheet = replayed->FindObject("Sheet", "test");
  for (LONG frame : {3, 0, 10, 7, -4, 25}) {
    BaseThread thread;
    ASSERT_TRUE(Evaluate(*replayed, frame, &thread));
    const auto* points = static_cast<PointObject*>(EvaluatedPoints(sheet));
    const std::vector<Vector>& want = expected[std::clamp<LONG>(frame, 0, 10)];
    ASSERT_EQ(points->GetPointCount(), static_cast<LONG>(want.size()));
    for (size_t p = 0; p < want.size(); ++p) {
      const Vector got = points->GetPointR()[p];
      EXPECT_EQ(got.x, static_cast<float>(want[p].x)) << "frame " << frame << " point " << p;
      EXPECT_EQ(got.y, static_cast<float>(want[p].y)) << "frame " << frame << " point " << p;
      EXPECT_EQ(got.z, static_cast<float>(want[p].z)) << "frame " << frame << " point " << p;
    }
  }
  // The twist really changed the points from frame to frame.
  EXPECT_NE(expected[3][0], expected[7][0]);
}

TEST_F(BakeTest, APointCountThatChangesStopsTheBakeNamingObjectAndFrame) {
  const auto scene = ParseScene(R"({"document": {"minFrame": 0, "maxFrame": 6},
    "objects": [{"name": "Ball", "type": "sphere", "params": {"segments": 8},
                 "animation": {"params": {"segments": [[0, 8], [6, 14]]}}}]})",
                                "scene.json");
  try {
    Bake(*scene, {0, 6, 1});
    ADD_FAILURE() << "baked";
  } catch (const CliError& e) {
    EXPECT_EQ(e.Status(), kExitInput);
    EXPECT_THAT(e.what(), ::testing::StartsWith("scene.json: object 'Ball' has "));
    EXPECT_THAT(e.what(), HasSubstr(" points at frame 1 and "));
    EXPECT_THAT(e.what(), HasSubstr(" at frame 0; a point cache needs the same points"));
  }
  EXPECT_TRUE(FilesInWork().empty());
}

// A point cache that does not fit the mesh, or a damaged one, is refused naming the scene's
// place and the file.
TEST_F(BakeTest, PointCachesThatDoNotFitAreRefused) {
  const auto scene = ParseScene(kScene, "scene.json");
  Bake(*scene, {0, 2, 1});
  const std::string truncated = (work / "cut.pc2").string();
  {
    std::ifstream in(work / "Sheet.pc2", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() - 4);
  }
  auto sceneWith = [&](const std::string& pc2) {
    return R"({"objects": [{"name": "S", "type": "polygon", "file": ")" +
           (work / "Sheet.obj").string() + R"(", "pointCache": ")" + pc2 + R"("}]})";
  };
  struct Case {
    std::string pc2;
    std::string message;
  } cases[] = {
      {(work / "Crate.pc2").string(),
       "scene.json: objects[0].pointCache: the cache holds 8 "
       "points per sample, the mesh 5"},
      {truncated, "scene.json: objects[0].pointCache: " + truncated +
                      ": not a usable PC2 point cache: the header promises 3 samples"},
      {(work / "none.pc2").string(), "scene.json: objects[0].pointCache: no file '"},
  };
  for (const Case& c : cases) {
    try {
      ParseScene(sceneWith(c.pc2), "scene.json");
      ADD_FAILURE() << c.pc2 << " accepted";
    } catch (const CliError& e) {
      EXPECT_EQ(e.Status(), kExitInput);
      EXPECT_THAT(e.what(), ::testing::StartsWith(c.message));
    }
  }
}

}  // namespace
}  // namespace kwcli

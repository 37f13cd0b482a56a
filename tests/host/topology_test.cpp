// Topology messages: when an object's points or polygons change, the deformers that work on it
// hear of it.
#include <gtest/gtest.h>

#include "kwtest.h"
#include "test_plugin.h"

namespace {

using hosttest::TestCalls;

class TopologyTest : public kwtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    hosttest::Register();
    // Group ─┬─ Mesh ── Inner (deformer)
    //        ├─ Outer (deformer, works on everything below Group)
    //        └─ Other (polygon object)
    // Apart (deformer at the top, works on nothing here)
    group = BaseObject::Alloc(Onull);
    mesh = kwtest::MakeGrid(100, 100, 2, 2);
    other = kwtest::MakeGrid(100, 100, 1, 1);
    inner = BaseObject::Alloc(hosttest::kTestObjectId);
    outer = BaseObject::Alloc(hosttest::kTestObjectId);
    apart = BaseObject::Alloc(hosttest::kTestObjectId);
    ASSERT_TRUE(group && mesh && other && inner && outer && apart);
    doc->InsertObject(apart, nullptr, nullptr);
    doc->InsertObject(group, nullptr, nullptr);
    doc->InsertObject(other, group, nullptr);
    doc->InsertObject(outer, group, nullptr);
    doc->InsertObject(mesh, group, nullptr);
    doc->InsertObject(inner, mesh, nullptr);
    TestCalls() = hosttest::Calls();
  }
  void TearDown() override {
    HostTest::TearDown();
    kwhost::ClearRegistry();
  }

  BaseObject* group = nullptr;
  PolygonObject* mesh = nullptr;
  PolygonObject* other = nullptr;
  BaseObject* inner = nullptr;
  BaseObject* outer = nullptr;
  BaseObject* apart = nullptr;
};

TEST_F(TopologyTest, ResizingTellsTheDeformersThatWorkOnTheObject) {
  struct Case {
    const char* what;
    LONG points, polygons;
    int messages;  // per deformer that works on the mesh
    LONG last;
  } cases[] = {
      {"more points", 12, 4, 1, MSG_POINTS_CHANGED},
      {"fewer polygons", 12, 2, 1, MSG_POLYGONS_CHANGED},
      {"both", 9, 4, 2, MSG_POLYGONS_CHANGED},
      {"the same counts", 9, 4, 0, -1},
  };
  for (const Case& c : cases) {
    TestCalls() = hosttest::Calls();
    ASSERT_TRUE(mesh->ResizeObject(c.points, c.polygons)) << c.what;
    // Inner and Outer, not Apart.
    EXPECT_EQ(2 * c.messages, TestCalls().message) << c.what;
    EXPECT_EQ(c.last, TestCalls().lastMessage) << c.what;
  }
  TestCalls() = hosttest::Calls();
  ASSERT_TRUE(mesh->ResizePoints(3));
  EXPECT_EQ(2, TestCalls().message);
  EXPECT_EQ(MSG_POINTS_CHANGED, TestCalls().lastMessage);

  // Outer also works on Other; Inner does not.
  TestCalls() = hosttest::Calls();
  ASSERT_TRUE(other->ResizePoints(2));
  EXPECT_EQ(1, TestCalls().message);
}

TEST_F(TopologyTest, AMessageSentToTheObjectIsPassedOn) {
  for (LONG type : {MSG_POINTS_CHANGED, MSG_POLYGONS_CHANGED, MSG_POINTS_REBUILT,
                    MSG_POLYGONS_REBUILT, MSG_EDGES_REBUILT}) {
    TestCalls() = hosttest::Calls();
    EXPECT_TRUE(mesh->Message(type));
    EXPECT_EQ(2, TestCalls().message) << type;
    EXPECT_EQ(type, TestCalls().lastMessage);
  }
  // Other messages stay with the object, and deformers do not pass them among themselves.
  TestCalls() = hosttest::Calls();
  EXPECT_TRUE(mesh->Message(MSG_UPDATE));
  EXPECT_EQ(0, TestCalls().message);
  EXPECT_TRUE(inner->Message(MSG_POINTS_CHANGED));
  EXPECT_EQ(1, TestCalls().message) << "the deformer itself only";
}

TEST_F(TopologyTest, CachesAndObjectsOutsideADocumentTellNobody) {
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
  BaseObject* cache = mesh->GetDeformCache();
  ASSERT_NE(cache, nullptr);
  TestCalls() = hosttest::Calls();
  EXPECT_TRUE(cache->Message(MSG_POLYGONS_CHANGED));
  EXPECT_EQ(0, TestCalls().message);

  PolygonObject* loose = kwtest::MakeGrid(10, 10, 1, 1);
  ASSERT_NE(loose, nullptr);
  EXPECT_TRUE(loose->ResizeObject(2, 0));
  EXPECT_EQ(0, TestCalls().message);
  BaseObject* object = loose;
  BaseObject::Free(object);
}

}  // namespace

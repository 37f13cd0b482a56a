// Modelling commands: current state to object.
#include <gtest/gtest.h>

#include <vector>

#include "kwtest.h"

namespace {

class ModelingTest : public kwtest::HostTest {
 protected:
  BaseObject* Insert(LONG type, BaseObject* parent = nullptr) {
    BaseObject* op = BaseObject::Alloc(type);
    EXPECT_NE(op, nullptr);
    doc->InsertObject(op, parent, nullptr);
    op->SetName("source");
    return op;
  }
  /// Runs current state to object on `op`; the result objects are handed to the caller.
  std::vector<BaseObject*> CurrentState(BaseObject* op, Bool* ok) {
    ModelingCommandData command;
    command.doc = doc;
    command.op = op;
    *ok = SendModelingCommand(MCOMMAND_CURRENTSTATETOOBJECT, command);
    std::vector<BaseObject*> made;
    for (LONG i = 0; command.result && i < command.result->GetCount(); ++i) {
      made.push_back(static_cast<BaseObject*>(command.result->GetIndex(i)));
    }
    return made;
  }
  static void FreeAll(std::vector<BaseObject*>& objects) {
    for (BaseObject*& op : objects) BaseObject::Free(op);
  }
};

TEST_F(ModelingTest, APrimitiveBecomesItsMeshWhereItIs) {
  BaseObject* parent = Insert(Onull);
  parent->SetMg(Matrix(Vector(0, 10, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  BaseObject* cube = Insert(Ocube, parent);
  cube->SetMl(Matrix(Vector(5, 0, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  cube->GetDataInstance()->SetVector(1100, Vector(2, 4, 6));

  // Without a cache the mesh is built for the command; with one, the cache is copied.
  for (Bool withCache : {false, true}) {
    SCOPED_TRACE(withCache ? "with cache" : "without cache");
    if (withCache) {
      ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
    }
    Bool ok = false;
    std::vector<BaseObject*> made = CurrentState(cube, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(made.size(), 1u);
    BaseObject* mesh = made[0];
    EXPECT_EQ(mesh->GetType(), Opolygon);
    EXPECT_EQ(mesh->GetName(), "source");
    EXPECT_EQ(mesh->GetUp(), nullptr);
    EXPECT_EQ(mesh->GetDocument(), nullptr);
    EXPECT_EQ(mesh->GetMl(), cube->GetMl());  // placed by the local matrix, as a copy is
    EXPECT_EQ(ToPoly(mesh)->GetPolygonCount(), 6);
    EXPECT_EQ(mesh->GetRad(), Vector(1, 2, 3));
    FreeAll(made);
  }
}

TEST_F(ModelingTest, PointObjectsAndSplineGeneratorsAreCopied) {
  PolygonObject* grid = kwtest::MakeGrid(10, 10, 2, 2);
  doc->InsertObject(grid, nullptr, nullptr);
  BaseObject* circle = Insert(Osplinecircle);
  for (BaseObject* op : {static_cast<BaseObject*>(grid), circle}) {
    Bool ok = false;
    std::vector<BaseObject*> made = CurrentState(op, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->GetType(), op == grid ? Opolygon : Ospline);
    EXPECT_EQ(kwtest::Points(made[0]).size(), op == grid ? 9u : 4u);
    FreeAll(made);
  }
}

// Objects without a point form give nothing, and the command still succeeds: a false answer is
// left for memory running out (and for requests the host cannot run).
TEST_F(ModelingTest, ObjectsWithoutAPointFormGiveNothingAndOtherCommandsFail) {
  for (LONG type : {Onull, Ocone}) {
    BaseObject* op = Insert(type);
    Bool ok = false;
    std::vector<BaseObject*> made = CurrentState(op, &ok);
    EXPECT_TRUE(ok) << type;
    EXPECT_TRUE(made.empty());
  }
  ModelingCommandData command;
  command.op = Insert(Ocube);
  EXPECT_FALSE(SendModelingCommand(12345, command));
  ModelingCommandData nothing;  // no object to work on
  EXPECT_FALSE(SendModelingCommand(MCOMMAND_CURRENTSTATETOOBJECT, nothing));
}

// Several objects in one command: all or nothing, in the order given.
TEST_F(ModelingTest, ListsOfObjects) {
  BaseObject* sphere = Insert(Osphere);
  BaseObject* plane = Insert(Oplane);
  AtomArray* list = AtomArray::Alloc();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->Append(sphere) && list->Append(plane));
  ModelingCommandData command;
  command.arr = list;
  ASSERT_TRUE(SendModelingCommand(MCOMMAND_CURRENTSTATETOOBJECT, command));
  ASSERT_EQ(command.result->GetCount(), 2);
  std::vector<BaseObject*> made = {static_cast<BaseObject*>(command.result->GetIndex(0)),
                                   static_cast<BaseObject*>(command.result->GetIndex(1))};
  EXPECT_EQ(ToPoly(made[0])->GetPointCount(), 24 * 11 + 2);
  EXPECT_EQ(ToPoly(made[1])->GetPointCount(), 21 * 21);
  FreeAll(made);

  // A null in the list adds nothing; the others still come, in order.
  BaseObject* null = Insert(Onull);
  list->Append(null);
  list->Append(sphere);
  command.result->Flush();
  ASSERT_TRUE(SendModelingCommand(MCOMMAND_CURRENTSTATETOOBJECT, command));
  ASSERT_EQ(command.result->GetCount(), 3);
  made = {static_cast<BaseObject*>(command.result->GetIndex(0)),
          static_cast<BaseObject*>(command.result->GetIndex(1)),
          static_cast<BaseObject*>(command.result->GetIndex(2))};
  EXPECT_EQ(made[1]->GetType(), Opolygon);
  EXPECT_EQ(ToPoly(made[2])->GetPointCount(), 24 * 11 + 2);
  FreeAll(made);
  AtomArray::Free(list);
}

TEST_F(ModelingTest, AllocationFailureHandsBackNothing) {
  BaseObject* sphere = Insert(Osphere);
  Bool ok = false;
  for (LLONG n = 1; !ok; ++n) {
    ASSERT_LT(n, 100);
    const LLONG live = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    std::vector<BaseObject*> made = CurrentState(sphere, &ok);
    kwhost::memory::FailAllocation(0);
    EXPECT_EQ(made.size(), ok ? 1u : 0u) << n;
    FreeAll(made);
    EXPECT_EQ(kwhost::memory::LiveBlocks(), live) << n;
  }
}

}  // namespace

// The scene's nodes: tree operations, documents, dirty counters, tags, plug-in nodes, clones,
// restriction weights, the undo journal and the active objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwtest.h"
#include "tags/nullpin.h"
#include "test_plugin.h"

namespace {

using hosttest::TestCalls;
using kwtest::VectorNear;

// Every test here starts with the test plug-ins registered and ends with the registry emptied.
class NodesTest : public kwtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    hosttest::Register();
  }
  void TearDown() override {
    HostTest::TearDown();
    kwhost::ClearRegistry();
  }

  // Alloc returns null for types it does not know, so the name is set only on success.
  static BaseObject* Named(LONG type, const char* name) {
    BaseObject* op = BaseObject::Alloc(type);
    if (op) op->SetName(name);
    return op;
  }

  /// The names of the children of `parent`, in order, checking the back links on the way.
  static std::string Children(BaseObject* parent) {
    std::string names;
    BaseObject* pred = nullptr;
    // Walks down then next, checking each child's up link and that its pred is the child visited
    // before; the first child's pred must be null.
    for (BaseObject* c = parent->GetDown(); c; c = c->GetNext()) {
      EXPECT_EQ(c->GetUp(), parent);
      EXPECT_EQ(c->GetPred(), pred);
      pred = c;
      names += c->GetName();
    }
    // The last child visited must be the parent's last child; with no children both are null.
    EXPECT_EQ(parent->GetDownLast(), pred);
    return names;
  }

  static std::string TopLevel(BaseDocument* d) {
    std::string names;
    // Concatenates the names of the document's top-level objects in list order.
    for (BaseObject* op = d->GetFirstObject(); op; op = op->GetNext()) names += op->GetName();
    return names;
  }
};

// ---------------------------------------------------------------------------------------------
// Tree operations

TEST_F(NodesTest, InsertAndRemoveKeepTheListsLinked) {
  BaseObject* parent = Named(Onull, "P");
  doc->InsertObject(parent, nullptr, nullptr);
  BaseObject* a = Named(Onull, "a");
  BaseObject* b = Named(Onull, "b");
  BaseObject* c = Named(Onull, "c");
  BaseObject* d = Named(Onull, "d");
  b->InsertUnderLast(parent);
  c->InsertUnderLast(parent);
  // b and c went in as last children, then a in front of them: "abc".
  a->InsertUnder(parent);
  EXPECT_EQ(Children(parent), "abc");
  d->InsertAfter(a);
  EXPECT_EQ(Children(parent), "adbc");

  // Remove clears all three of d's links, not only its siblings' links to it.
  d->Remove();
  EXPECT_EQ(Children(parent), "abc");
  EXPECT_EQ(d->GetUp(), nullptr);
  EXPECT_EQ(d->GetNext(), nullptr);
  EXPECT_EQ(d->GetPred(), nullptr);
  a->Remove();  // the first child: the parent's down link moves on
  EXPECT_EQ(Children(parent), "bc");
  c->Remove();
  EXPECT_EQ(Children(parent), "b");

  // Inserting a linked node moves it.
  b->InsertAfter(parent);
  // Moving b beside the parent empties the parent and puts b after it at the top level.
  EXPECT_EQ(Children(parent), "");
  EXPECT_EQ(TopLevel(doc), "Pb");
  // a, c and d are out of the tree after Remove, so the test frees them itself.
  for (BaseObject* loose : {a, c, d}) BaseObject::Free(loose);
}

TEST_F(NodesTest, RefusesToMakeACycle) {
  BaseObject* a = Named(Onull, "a");
  BaseObject* b = Named(Onull, "b");
  BaseObject* c = Named(Onull, "c");
  doc->InsertObject(a, nullptr, nullptr);
  b->InsertUnder(a);
  c->InsertUnder(b);
  a->InsertUnder(c);  // below its own grandchild
  a->InsertUnder(a);  // below itself
  a->InsertAfter(b);  // beside its own child
  a->InsertUnderLast(b);
  // All four calls would have put a inside its own subtree; each is refused and the chain a > b >
  // c stays as it was.
  EXPECT_EQ(a->GetUp(), nullptr);
  EXPECT_EQ(doc->GetFirstObject(), a);
  EXPECT_EQ(Children(a), "b");
  EXPECT_EQ(Children(b), "c");
}

TEST_F(NodesTest, VisitTreeGoesDepthFirstParentsFirst) {
  // r(a(a1, a2(a21)), b, c(c1))
  BaseObject* r = Named(Onull, "r");
  doc->InsertObject(r, nullptr, nullptr);
  auto add = [](const char* name, BaseObject* parent) {
    BaseObject* op = Named(Onull, name);
    op->InsertUnderLast(parent);
    return op;
  };
  BaseObject* a = add("a", r);
  add("a1", a);
  // add returns the new node, so nesting builds a2 under a and then a21 under a2.
  add("a21", add("a2", a));
  add("b", r);
  add("c1", add("c", r));
  BaseObject* after = Named(Onull, "after");  // a sibling of the root is not visited
  doc->InsertObject(after, nullptr, r);

  std::vector<std::string> order;
  // Only r and its descendants are visited, each parent before its children and siblings in list
  // order.
  VisitTree(r, [&](BaseObject* op) { order.push_back(op->GetName()); });
  EXPECT_EQ(order, (std::vector<std::string>{"r", "a", "a1", "a2", "a21", "b", "c", "c1"}));
  order.clear();
  VisitTree(a, [&](BaseObject* op) { order.push_back(op->GetName()); });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a1", "a2", "a21"}));
  // A null root visits nothing; ADD_FAILURE fails the test if the callback ever runs.
  VisitTree(nullptr, [&](BaseObject*) { ADD_FAILURE(); });
}

TEST_F(NodesTest, DocumentKeepsItsTopLevelListAndAnswersGetDocument) {
  BaseObject* a = Named(Onull, "a");
  BaseObject* b = Named(Onull, "b");
  BaseObject* c = Named(Onull, "c");
  BaseObject* child = Named(Onull, "x");
  // A null pred puts the object first and a pred puts it after that object, so b, a, c end up as
  // "abc".
  doc->InsertObject(b, nullptr, nullptr);
  doc->InsertObject(a, nullptr, nullptr);  // first
  doc->InsertObject(c, nullptr, b);        // after b
  doc->InsertObject(child, c, nullptr);    // under c
  EXPECT_EQ(TopLevel(doc), "abc");
  EXPECT_EQ(child->GetDocument(), doc);
  // A tag reaches the document through its object.
  BaseTag* tag = child->MakeTag(Trestriction);
  EXPECT_EQ(tag->GetDocument(), doc);

  a->Remove();  // the first top-level object
  EXPECT_EQ(TopLevel(doc), "bc");
  EXPECT_EQ(a->GetDocument(), nullptr);
  c->Remove();  // takes its subtree out of the document
  EXPECT_EQ(TopLevel(doc), "b");
  EXPECT_EQ(child->GetDocument(), nullptr);
  EXPECT_EQ(tag->GetDocument(), nullptr);

  c->InsertUnderLast(doc);  // a document as parent means the top level
  // InsertUnder on the document puts a first at the top level, InsertUnderLast put c last.
  a->InsertUnder(doc);
  EXPECT_EQ(TopLevel(doc), "abc");
  EXPECT_EQ(child->GetDocument(), doc);
}

TEST_F(NodesTest, FreeingAnObjectFreesItsSubtreeAndDropsLinks) {
  BaseObject* parent = Named(Onull, "P");
  doc->InsertObject(parent, nullptr, nullptr);
  // The plug-in id makes the node through the plug-in's allocator, with plug-in data that its Free
  // call counts.
  BaseObject* deformer = BaseObject::Alloc(hosttest::kTestObjectId);
  ASSERT_NE(deformer, nullptr);
  deformer->InsertUnder(parent);
  PolygonObject* mesh = kwtest::MakeGrid(10, 10, 2, 2);
  mesh->InsertUnderLast(parent);
  mesh->MakeVariableTag(Tvertexmap, mesh->GetPointCount());
  BaseTag* pluginTag = mesh->MakeTag(hosttest::kTestTagId);
  ASSERT_NE(pluginTag, nullptr);

  // Links to the deformer, the plug-in tag and the parent; all three must resolve to null once the
  // parent and its subtree are gone.
  BaseContainer links;
  links.SetLink(1, deformer);
  links.SetLink(2, pluginTag);
  links.SetLink(3, parent);
  const int freesBefore = TestCalls().free;
  // Free takes the pointer by reference and sets it to null, as checked next.
  BaseObject::Free(parent);
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(doc->GetFirstObject(), nullptr);
  EXPECT_EQ(TestCalls().free - freesBefore, 2);  // the deformer's and the tag's data
  for (LONG id : {1, 2, 3}) EXPECT_EQ(links.GetLink(id, nullptr), nullptr) << id;
  // The fixture checks that every host block came back.
}

// ---------------------------------------------------------------------------------------------
// Matrices and bounds

TEST_F(NodesTest, GlobalMatrixComposesTheParents) {
  BaseObject* parent = Named(Onull, "P");
  BaseObject* child = Named(Onull, "c");
  doc->InsertObject(parent, nullptr, nullptr);
  child->InsertUnder(parent);
  // The constructor takes the offset first and then the three axes, as wanted.off, v1 and v3 are
  // read below.
  const Matrix parentMl({10, 0, 0}, {0, 0, -1}, {0, 1, 0}, {2, 0, 0});
  parent->SetMl(parentMl);
  child->SetMl(Matrix({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  // A child's global matrix is its parent's global matrix times its own local one.
  EXPECT_EQ(child->GetMg(), parentMl * child->GetMl());

  const Matrix wanted({5, 5, 5}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
  // SetMg on a child stores the local matrix that gives this global one under the parent; the
  // round trip goes through an inverse, hence the tolerance.
  child->SetMg(wanted);
  const Matrix mg = child->GetMg();
  EXPECT_TRUE(VectorNear(wanted.off, mg.off, 1e-12));
  EXPECT_TRUE(VectorNear(wanted.v1, mg.v1, 1e-12));
  EXPECT_TRUE(VectorNear(wanted.v3, mg.v3, 1e-12));
  parent->SetMg(wanted);  // top level: the local matrix is the global one
  EXPECT_EQ(parent->GetMl(), wanted);
}

TEST_F(NodesTest, BoundingBoxOfThePoints) {
  // x runs from -1 to 3, y from 0 to 10, z from 4 to 6: centre (1, 5, 5), half-sizes (2, 5, 1).
  PolygonObject* mesh = kwtest::MakePolygonObject({{-1, 2, 4}, {3, 0, 6}, {1, 10, 5}}, {{0, 1, 2}});
  doc->InsertObject(mesh, nullptr, nullptr);
  EXPECT_EQ(mesh->GetMp(), Vector(1, 5, 5));
  EXPECT_EQ(mesh->GetRad(), Vector(2, 5, 1));
  BaseObject* null = BaseObject::Alloc(Onull);
  doc->InsertObject(null, nullptr, nullptr);
  // With no points, centre and radius are both zero.
  EXPECT_EQ(null->GetMp(), Vector());
  EXPECT_EQ(null->GetRad(), Vector());
  PolygonObject* empty = PolygonObject::Alloc(0, 0);
  EXPECT_EQ(empty->GetRad(), Vector());
  // Free takes a BaseObject* by reference, so the polygon object is passed through a BaseObject*
  // variable.
  BaseObject* freeEmpty = empty;
  BaseObject::Free(freeEmpty);
}

TEST_F(NodesTest, BoundingBoxOfAPrimitiveIsItsGeneratorCaches) {
  BaseObject* plane = BaseObject::Alloc(Oplane);
  doc->InsertObject(plane, nullptr, nullptr);
  // The primitive's bounds come from its cache, which does not exist until the passes run.
  EXPECT_EQ(plane->GetRad(), Vector());  // nothing generated yet
  BaseThread thread;
  ASSERT_TRUE(doc->ExecutePasses(&thread, true, true, true, 0));
  ASSERT_NE(plane->GetCache(), nullptr);
  EXPECT_NE(plane->GetRad(), Vector());
  // The generator reports its cache's centre and radius as its own.
  EXPECT_EQ(plane->GetRad(), plane->GetCache()->GetRad());
  EXPECT_EQ(plane->GetMp(), plane->GetCache()->GetMp());
}

// ---------------------------------------------------------------------------------------------
// Dirty counters

TEST_F(NodesTest, CountersGrowWithChangesOfTheirKind) {
  BaseObject* parent = Named(Onull, "P");
  BaseObject* child = Named(Onull, "c");
  doc->InsertObject(parent, nullptr, nullptr);
  child->InsertUnder(parent);

  // Later checks compare against these starting counts, not absolute values.
  const LLONG matrix0 = child->GetDirty(DIRTYFLAGS_MATRIX);
  const LLONG data0 = child->GetDirty(DIRTYFLAGS_DATA);
  const LLONG cache0 = child->GetDirty(DIRTYFLAGS_CACHE);

  child->SetMl(child->GetMl());  // no change
  EXPECT_EQ(child->GetDirty(DIRTYFLAGS_MATRIX), matrix0);
  parent->SetMl(Matrix({1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));  // the parent moves
  // Moving the parent raises the child's matrix counter by one and leaves its data counter alone.
  EXPECT_EQ(child->GetDirty(DIRTYFLAGS_MATRIX), matrix0 + 1);
  EXPECT_EQ(child->GetDirty(DIRTYFLAGS_DATA), data0);

  child->GetDataInstance()->SetReal(5, 1.0);  // the container counts as data
  child->SetDirty(DIRTYFLAGS_DATA);
  // Two: the container change counts once and the explicit SetDirty once more.
  EXPECT_EQ(child->GetDirty(DIRTYFLAGS_DATA), data0 + 2);
  child->SetDirty(DIRTYFLAGS_CACHE);
  EXPECT_EQ(child->GetDirty(DIRTYFLAGS_CACHE), cache0 + 1);
  // A mask of several kinds gives the sum of their counters.
  EXPECT_EQ(child->GetDirty(DIRTYFLAGS_MATRIX | DIRTYFLAGS_DATA | DIRTYFLAGS_CACHE),
            matrix0 + 1 + data0 + 2 + cache0 + 1);

  child->Message(MSG_UPDATE);  // points moved: the data changed
  EXPECT_EQ(child->GetDirty(DIRTYFLAGS_DATA), data0 + 3);
}

TEST_F(NodesTest, IsDirtyUntilTouched) {
  BaseObject* parent = Named(Onull, "P");
  BaseObject* child = Named(Onull, "c");
  doc->InsertObject(parent, nullptr, nullptr);
  child->InsertUnder(parent);
  // Touch marks the current counters as seen, so IsDirty reports no kind until something changes.
  child->Touch();
  EXPECT_FALSE(child->IsDirty(DIRTYFLAGS_MATRIX | DIRTYFLAGS_DATA | DIRTYFLAGS_CACHE));

  parent->SetMl(Matrix({0, 3, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  EXPECT_TRUE(child->IsDirty(DIRTYFLAGS_MATRIX));
  EXPECT_FALSE(child->IsDirty(DIRTYFLAGS_DATA));
  child->Touch();
  // A second Touch clears the matrix change the parent's move caused.
  EXPECT_FALSE(child->IsDirty(DIRTYFLAGS_MATRIX));

  child->GetDataInstance()->SetLong(7, 1);
  EXPECT_TRUE(child->IsDirty(DIRTYFLAGS_DATA));
  // The container keeps its own dirty count, which Touch resets to 0.
  EXPECT_EQ(child->GetDataInstance()->GetDirty(), 1);
  child->Touch();
  EXPECT_FALSE(child->IsDirty(DIRTYFLAGS_DATA));
  EXPECT_EQ(child->GetDataInstance()->GetDirty(), 0);
  // SetDirty marks only the kind given.
  child->SetDirty(DIRTYFLAGS_CACHE);
  EXPECT_TRUE(child->IsDirty(DIRTYFLAGS_CACHE));
  EXPECT_FALSE(child->IsDirty(DIRTYFLAGS_MATRIX | DIRTYFLAGS_DATA));
}

TEST_F(NodesTest, MovingToAnotherParentNeverLowersTheMatrixCounter) {
  BaseObject* busy = Named(Onull, "busy");
  BaseObject* quiet = Named(Onull, "quiet");
  BaseObject* child = Named(Onull, "c");
  BaseObject* grandchild = Named(Onull, "g");
  doc->InsertObject(busy, nullptr, nullptr);
  doc->InsertObject(quiet, nullptr, nullptr);
  child->InsertUnder(busy);
  grandchild->InsertUnder(child);
  // Twenty moves push the counters under busy well above those under quiet; moving the child
  // across must still raise its counter and its grandchild's.
  for (int i = 0; i < 20; ++i)
    busy->SetMl(Matrix({Real(i), 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));

  const LLONG childBefore = child->GetDirty(DIRTYFLAGS_MATRIX);
  const LLONG grandchildBefore = grandchild->GetDirty(DIRTYFLAGS_MATRIX);
  child->Touch();
  child->InsertUnder(quiet);
  EXPECT_GT(child->GetDirty(DIRTYFLAGS_MATRIX), childBefore);
  EXPECT_GT(grandchild->GetDirty(DIRTYFLAGS_MATRIX), grandchildBefore);
  // The child was touched before the move, so the move alone makes it dirty again.
  EXPECT_TRUE(child->IsDirty(DIRTYFLAGS_MATRIX));
}

// ---------------------------------------------------------------------------------------------
// Tags

TEST_F(NodesTest, TagsKeepTheirOrderAndAreFoundByType) {
  BaseObject* op = Named(Onull, "op");
  doc->InsertObject(op, nullptr, nullptr);
  BaseTag* r1 = op->MakeTag(Trestriction);
  // Made without a pred, the vertex map goes in front of r1.
  BaseTag* map = op->MakeVariableTag(Tvertexmap, 3);  // first
  BaseTag* r2 = op->MakeTag(Trestriction, r1);        // after r1
  BaseTag* sel = op->MakeTag(Tedgeselection, r2);
  ASSERT_TRUE(r1 && map && r2 && sel);
  std::vector<BaseTag*> order;
  for (BaseTag* t = op->GetFirstTag(); t; t = t->GetNext()) order.push_back(t);
  EXPECT_EQ(order, (std::vector<BaseTag*>{map, r1, r2, sel}));
  EXPECT_EQ(r2->GetPred(), r1);
  EXPECT_EQ(r1->GetObject(), op);
  // The index counts tags of that type from 0; asking past the last one gives null.
  EXPECT_EQ(op->GetTag(Trestriction), r1);
  EXPECT_EQ(op->GetTag(Trestriction, 1), r2);
  EXPECT_EQ(op->GetTag(Trestriction, 2), nullptr);
  // Nullpin is not registered in this fixture, so no such tag is found.
  EXPECT_EQ(op->GetTag(ID_NULLPIN), nullptr);

  auto* values = static_cast<VariableTag*>(map);
  EXPECT_EQ(values->GetDataCount(), 3);
  // A new vertex map's values start at zero.
  for (LONG i = 0; i < 3; ++i) EXPECT_EQ(values->GetDataAddressR()[i], 0.0f);

  // RemoveTag clears r1's object link and joins map directly to r2.
  op->RemoveTag(r1);
  EXPECT_EQ(r1->GetObject(), nullptr);
  EXPECT_EQ(map->GetNext(), r2);
  EXPECT_EQ(r2->GetPred(), map);
  r1->InsertAfter(sel);  // a tag placed after another joins its object
  EXPECT_EQ(sel->GetNext(), r1);
  EXPECT_EQ(r1->GetObject(), op);
  // r1 is unlinked before it is freed, which leaves sel as the last tag.
  r1->Remove();
  BaseTag::Free(r1);
  EXPECT_EQ(sel->GetNext(), nullptr);
}

TEST_F(NodesTest, UnknownTypesAndBadCountsGiveNull) {
  EXPECT_EQ(BaseObject::Alloc(424242), nullptr);
  // An id registered for the other kind of node is refused.
  EXPECT_EQ(BaseObject::Alloc(hosttest::kTestTagId), nullptr);  // a tag is not an object
  EXPECT_EQ(BaseTag::Alloc(424242), nullptr);
  EXPECT_EQ(BaseTag::Alloc(hosttest::kTestObjectId), nullptr);
  // A negative count, or a type that is not a variable tag, is refused.
  EXPECT_EQ(VariableTag::Alloc(Tvertexmap, -1), nullptr);
  EXPECT_EQ(VariableTag::Alloc(Trestriction, 3), nullptr);
  EXPECT_EQ(SelectionTag::Alloc(Tvertexmap), nullptr);
  EXPECT_EQ(PolygonObject::Alloc(-1, 0), nullptr);
  BaseObject* op = BaseObject::Alloc(Onull);
  // Failed tag requests leave the object's tag list empty.
  EXPECT_EQ(op->MakeTag(424242), nullptr);
  EXPECT_EQ(op->MakeVariableTag(Tvertexmap, -5), nullptr);
  EXPECT_EQ(op->GetFirstTag(), nullptr);
  BaseObject::Free(op);
}

TEST_F(NodesTest, ObjectTypesAnswerTheirInstanceBases) {
  struct Case {
    LONG type;
    std::vector<LONG> is, isNot;
  };
  // Polygons and splines answer to Opoint and Obase; a falloff also answers to Ofalloffbase;
  // primitives, nulls and the plug-in object answer only to their own type and Obase.
  const Case cases[] = {
      {Opolygon, {Opolygon, Opoint, Obase}, {Ospline, Ofalloffbase}},
      {Ospline, {Ospline, Opoint, Obase}, {Opolygon}},
      {Onull, {Onull, Obase}, {Opoint}},
      {Oplane, {Oplane, Obase}, {Opoint, Opolygon}},
      {Ofalloff, {Ofalloff, Ofalloffbase, Obase}, {Opoint}},
      {hosttest::kTestObjectId, {hosttest::kTestObjectId, Obase}, {Opoint}},
  };
  for (const Case& c : cases) {
    BaseObject* op = BaseObject::Alloc(c.type);
    ASSERT_NE(op, nullptr) << c.type;
    EXPECT_EQ(op->GetType(), c.type);
    for (LONG t : c.is) EXPECT_TRUE(op->IsInstanceOf(t)) << c.type << " is " << t;
    for (LONG t : c.isNot) EXPECT_FALSE(op->IsInstanceOf(t)) << c.type << " is not " << t;
    BaseObject::Free(op);
  }
}

// ---------------------------------------------------------------------------------------------
// Plug-in nodes

TEST_F(NodesTest, PluginObjectIsMadeThroughItsAllocatorAndInit) {
  BaseObject* op = BaseObject::Alloc(hosttest::kTestObjectId);
  ASSERT_NE(op, nullptr);
  // Alloc calls the plug-in's Init once, which sets kTestParam to 2.5.
  EXPECT_EQ(TestCalls().init, 1);
  EXPECT_EQ(op->GetDataInstance()->GetReal(hosttest::kTestParam), 2.5);
  ASSERT_NE(op->GetNodeData<hosttest::TestData>(), nullptr);

  EXPECT_TRUE(op->Message(MSG_MENUPREPARE, doc));
  EXPECT_EQ(TestCalls().lastMessage, MSG_MENUPREPARE);
  EXPECT_FALSE(op->Message(999));  // the plug-in's answer comes back
  BaseObject* host = BaseObject::Alloc(Onull);
  EXPECT_TRUE(host->Message(MSG_UPDATE));  // host nodes have no data: true

  BaseObject::Free(op);
  BaseObject::Free(host);
  // Only the plug-in object's data is freed through the plug-in; the host null has none.
  EXPECT_EQ(TestCalls().free, 1);
}

TEST_F(NodesTest, FailedInitOrAllocationLeavesNothing) {
  // With failInit set, the node is not handed out and Free is still called on its plug-in data.
  TestCalls().failInit = true;
  EXPECT_EQ(BaseObject::Alloc(hosttest::kTestObjectId), nullptr);
  EXPECT_EQ(BaseTag::Alloc(hosttest::kTestTagId), nullptr);
  // Init may have taken something before it failed; Free gets the chance to give it back.
  EXPECT_EQ(TestCalls().free, 2);
  TestCalls().failInit = false;

  // Three allocations: the node, the plug-in data and the block its Init takes.
  for (LLONG n = 1; n <= 4; ++n) {
    kwhost::memory::FailAllocation(n);
    BaseObject* op = BaseObject::Alloc(hosttest::kTestObjectId);
    kwhost::memory::FailAllocation(0);
    if (op) {
      EXPECT_EQ(n, 4);
      BaseObject::Free(op);
    } else {
      EXPECT_EQ(kwhost::memory::LiveBlocks(hosttest::kTestDataTag), 0) << n;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Clones

class CloneTest : public NodesTest {
 protected:
  /// A mesh with one of each tag kind and a plug-in child with a child of its own.
  PolygonObject* MakeSource() {
    // Five points, one quad and one triangle.
    PolygonObject* mesh = kwtest::MakePolygonObject(
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {2, 0, 0}}, {{0, 1, 2, 3}, {1, 4, 2}});
    mesh->SetName("mesh");
    mesh->SetMl(Matrix({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    mesh->GetDataInstance()->SetString(1, "value");
    VariableTag* map = mesh->MakeVariableTag(Tvertexmap, 5);
    map->SetName("weights");
    // The weights are 0, 0.1, 0.2, 0.3 and 0.4.
    for (LONG i = 0; i < 5; ++i) map->GetDataAddressW()[i] = 0.1f * i;
    auto* sel = static_cast<SelectionTag*>(mesh->MakeTag(Tedgeselection, map));
    // Selected as 5 then 2; the clone reads them back sorted as {2, 5}.
    sel->GetBaseSelect()->Select(5);
    sel->GetBaseSelect()->Select(2);
    // Tag order on the mesh: vertex map, edge selection, plug-in tag.
    mesh->MakeTag(hosttest::kTestTagId, sel);
    BaseObject* deformer = BaseObject::Alloc(hosttest::kTestObjectId);
    deformer->SetName("deformer");
    // 9.0 replaces the 2.5 Init sets, and state_ lives only in the plug-in data, so the clone can
    // get it only through CopyTo.
    deformer->GetDataInstance()->SetReal(hosttest::kTestParam, 9.0);
    deformer->GetNodeData<hosttest::TestData>()->state_ = 42;
    // Deform mode is turned off so the clone must carry that flag too.
    deformer->SetDeformMode(false);
    deformer->InsertUnder(mesh);
    BaseObject* grandchild = Named(Onull, "grandchild");
    grandchild->InsertUnder(deformer);
    return mesh;
  }
};

TEST_F(CloneTest, CopiesStateTagsChildrenAndPluginData) {
  PolygonObject* source = MakeSource();
  doc->InsertObject(source, nullptr, nullptr);
  // Only CopyTo calls made by this clone are counted.
  const int copiesBefore = TestCalls().copyTo;
  auto* clone = static_cast<PolygonObject*>(source->GetClone());
  ASSERT_NE(clone, nullptr);
  doc->InsertObject(clone, nullptr, source);

  EXPECT_EQ(clone->GetName(), "mesh");
  EXPECT_EQ(clone->GetMl(), source->GetMl());
  EXPECT_EQ(clone->GetDataInstance()->GetString(1), "value");
  EXPECT_EQ(kwtest::Points(clone), kwtest::Points(source));
  ASSERT_EQ(clone->GetPolygonCount(), 2);
  EXPECT_EQ(clone->GetPolygonR()[1], CPolygon(1, 4, 2));

  // The copy is independent of the original.
  clone->GetPointW()[0] = Vector(9, 9, 9);
  // Writing the clone's point leaves the source's point array unchanged.
  EXPECT_EQ(source->GetPointR()[0], Vector(0, 0, 0));

  BaseTag* tag = clone->GetFirstTag();
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(tag->GetType(), Tvertexmap);
  EXPECT_EQ(tag->GetName(), "weights");
  EXPECT_EQ(static_cast<VariableTag*>(tag)->GetDataAddressR()[4], 0.4f);
  // The clone's tags are new tags, not the source's.
  EXPECT_NE(tag, source->GetFirstTag());
  tag = tag->GetNext();
  ASSERT_EQ(tag->GetType(), Tedgeselection);
  EXPECT_EQ(static_cast<SelectionTag*>(tag)->GetBaseSelect()->GetAll(), (std::vector<LONG>{2, 5}));
  tag = tag->GetNext();
  ASSERT_EQ(tag->GetType(), hosttest::kTestTagId);
  EXPECT_NE(tag->GetNodeData(), nullptr);
  // A cloned tag points back to the cloned object.
  EXPECT_EQ(tag->GetObject(), clone);
  EXPECT_EQ(tag->GetNext(), nullptr);

  BaseObject* deformer = clone->GetDown();
  ASSERT_NE(deformer, nullptr);
  EXPECT_EQ(deformer->GetName(), "deformer");
  EXPECT_FALSE(deformer->GetDeformMode());
  // The container replaces Init's defaults; CopyTo carries the plug-in's own state.
  EXPECT_EQ(deformer->GetDataInstance()->GetReal(hosttest::kTestParam), 9.0);
  EXPECT_EQ(deformer->GetNodeData<hosttest::TestData>()->copiedState_, 42);
  EXPECT_EQ(TestCalls().copyTo - copiesBefore, 2);  // the deformer and the plug-in tag
  ASSERT_NE(deformer->GetDown(), nullptr);
  EXPECT_EQ(deformer->GetDown()->GetName(), "grandchild");
  // The clone was inserted after the source, so it belongs to the same document.
  EXPECT_EQ(clone->GetDocument(), doc);
}

TEST_F(CloneTest, FailsCleanlyWhereverAnAllocationFails) {
  PolygonObject* source = MakeSource();
  doc->InsertObject(source, nullptr, nullptr);
  // Counted after the source is built, so only blocks made by GetClone could change it.
  const LLONG live = kwhost::memory::LiveBlocks();
  LLONG failures = 0;
  // Fails each allocation in turn until a clone succeeds; every failed attempt must give back all
  // the blocks it took.
  for (LLONG n = 1; n < 200; ++n) {
    kwhost::memory::FailAllocation(n);
    BaseObject* clone = source->GetClone();
    kwhost::memory::FailAllocation(0);
    if (clone) {
      BaseObject::Free(clone);
      break;
    }
    ++failures;
    ASSERT_EQ(kwhost::memory::LiveBlocks(), live) << "allocation " << n;
  }
  EXPECT_GE(failures, 10);  // every node, every array
  EXPECT_EQ(kwhost::memory::LiveBlocks(), live);
}

TEST_F(CloneTest, FailedCopyToGivesNull) {
  PolygonObject* source = MakeSource();
  doc->InsertObject(source, nullptr, nullptr);
  const LLONG live = kwhost::memory::LiveBlocks();
  TestCalls().failCopy = true;
  // With failCopy set, CopyTo fails for the plug-in child and so the whole clone is null.
  EXPECT_EQ(source->GetClone(), nullptr);
  // The third tag is the plug-in tag; cloning it alone also fails on CopyTo.
  EXPECT_EQ(source->GetFirstTag()->GetNext()->GetNext()->GetClone(), nullptr);
  // Neither failed clone leaves a block behind.
  EXPECT_EQ(kwhost::memory::LiveBlocks(), live);
}

// ---------------------------------------------------------------------------------------------
// Restriction weights

class CalcVertexMapTest : public NodesTest {
 protected:
  /// A fresh mesh of four points with the test deformer below it.
  void MakeScene() {
    // Frees the previous case's mesh, and the deformer below it with it; a copy is passed because
    // Free nulls the pointer it is given.
    BaseObject* old = mesh;
    BaseObject::Free(old);
    // A one-by-one grid has four points, the count every map must match.
    mesh = kwtest::MakeGrid(10, 10, 1, 1);
    doc->InsertObject(mesh, nullptr, nullptr);
    deformer = BaseObject::Alloc(hosttest::kTestObjectId);
    deformer->InsertUnder(mesh);
  }
  VariableTag* AddMap(const char* name, LONG count, SReal first) {
    // Each map goes after the last tag, so maps keep the order they were added in.
    VariableTag* map = mesh->MakeVariableTag(Tvertexmap, count, LastTag(mesh));
    map->SetName(name);
    // Values are first, first + 0.125, first + 0.25 and so on.
    for (LONG i = 0; i < count; ++i) map->GetDataAddressW()[i] = first + 0.125f * i;
    return map;
  }
  void Restrict(const char* name) {
    // The restriction tag is appended to the deformer, with the map name in container entry 1.
    BaseTag* tag = deformer->MakeTag(Trestriction, LastTag(deformer));
    tag->GetDataInstance()->SetString(1, name);
  }
  static BaseTag* LastTag(BaseObject* op) {
    BaseTag* tag = op->GetFirstTag();
    while (tag && tag->GetNext()) tag = tag->GetNext();
    return tag;
  }

  PolygonObject* mesh = nullptr;
  BaseObject* deformer = nullptr;
};

TEST_F(CalcVertexMapTest, CopiesTheNamedMapWithOneValuePerPoint) {
  struct Case {
    const char* name;
    std::vector<const char*> restrictions;
    std::vector<std::pair<const char*, LONG>> maps;  // name, count; values start at 0.25·index
    SReal expectedFirst;                             // -1: no weights
  };
  // named map: "other" is index 0 (0.0) and "w" index 1, so 0.25. A length-5 "w" is skipped for
  // the length-4 one at index 1: 0.25. With "missing" first, the second tag finds "w" at index 0:
  // 0.0. A three-value map does not match four points, and an empty name matches nothing.
  const Case cases[] = {
      {"no restriction tag", {}, {{"w", 4}}, -1},
      {"named map", {"w"}, {{"other", 4}, {"w", 4}}, 0.25f},
      {"no map of that name", {"missing"}, {{"w", 4}}, -1},
      {"map of another length", {"w"}, {{"w", 3}}, -1},
      {"skips a same-named map of another length", {"w"}, {{"w", 5}, {"w", 4}}, 0.25f},
      {"empty name", {""}, {{"", 4}}, -1},
      {"a later restriction tag resolves", {"missing", "w"}, {{"w", 4}}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeScene();
    for (size_t i = 0; i < c.maps.size(); ++i)
      AddMap(c.maps[i].first, c.maps[i].second, 0.25f * static_cast<SReal>(i));
    for (const char* r : c.restrictions) Restrict(r);

    // failed starts true, so the check shows it is cleared even when the result is null.
    Bool failed = true;
    SReal* weights = mesh->CalcVertexMap(deformer, &failed);
    EXPECT_FALSE(failed);
    if (c.expectedFirst < 0) {
      EXPECT_EQ(weights, nullptr);
    } else {
      ASSERT_NE(weights, nullptr);
      for (LONG i = 0; i < 4; ++i) EXPECT_EQ(weights[i], c.expectedFirst + 0.125f * i);
      // The caller owns the returned array and frees it with GeFree.
      GeFree(weights);
    }
  }
}

TEST_F(CalcVertexMapTest, NoModifierOrNoPointsGiveNull) {
  MakeScene();
  AddMap("w", 4, 0.5f);
  Restrict("w");
  // Without a modifier there is nothing to look up, so the result is null.
  EXPECT_EQ(mesh->CalcVertexMap(nullptr), nullptr);
  PolygonObject* empty = PolygonObject::Alloc(0, 0);
  empty->InsertUnder(mesh);
  empty->MakeVariableTag(Tvertexmap, 0)->SetName("w");
  // A polygon object with no points gets null even with a matching zero-length map.
  EXPECT_EQ(empty->CalcVertexMap(deformer), nullptr);
}

TEST_F(CalcVertexMapTest, AllocationFailureIsReported) {
  MakeScene();
  AddMap("w", 4, 0.5f);
  Restrict("w");
  // Only the next allocation fails; the second call below succeeds without a reset.
  kwhost::memory::FailAllocation(1);
  Bool failed = false;
  EXPECT_EQ(mesh->CalcVertexMap(deformer, &failed), nullptr);
  EXPECT_TRUE(failed);
  SReal* weights = mesh->CalcVertexMap(deformer, &failed);
  EXPECT_FALSE(failed);
  ASSERT_NE(weights, nullptr);
  EXPECT_EQ(weights[0], 0.5f);
  // Exactly one block of this kind is live: the array just returned.
  EXPECT_EQ(kwhost::memory::LiveBlocks("host\\calcvertexmap"), 1);
  GeFree(weights);
}

// ---------------------------------------------------------------------------------------------
// Undo journal and active objects

TEST_F(NodesTest, UndoJournalRecordsClosedGroups) {
  BaseObject* op = Named(Onull, "op");
  doc->InsertObject(op, nullptr, nullptr);
  // AddUndo and EndUndo are refused while no group is open.
  EXPECT_FALSE(doc->AddUndo(UNDOTYPE_CHANGE, op));  // no group open
  EXPECT_FALSE(doc->EndUndo());
  ASSERT_TRUE(doc->StartUndo());
  EXPECT_FALSE(doc->StartUndo());  // groups do not nest
  EXPECT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, op));
  // A null node is refused inside a group too.
  EXPECT_FALSE(doc->AddUndo(UNDOTYPE_NEW, nullptr));
  BaseTag* tag = op->MakeVariableTag(Tvertexmap, 0);
  tag->SetName("map");
  EXPECT_TRUE(doc->AddUndo(UNDOTYPE_NEW, tag));
  EXPECT_TRUE(doc->EndUndo());
  ASSERT_TRUE(doc->StartUndo());
  EXPECT_TRUE(doc->EndUndo());  // an empty group is dropped

  // The journal is a list of closed groups, each a list of entries with type, node link and name.
  const auto& journal = doc->GetUndoJournal();
  ASSERT_EQ(journal.size(), 1u);
  ASSERT_EQ(journal[0].size(), 2u);
  EXPECT_EQ(journal[0][0].type, UNDOTYPE_CHANGE);
  EXPECT_EQ(journal[0][0].node.GetNode(), op);
  EXPECT_EQ(journal[0][1].type, UNDOTYPE_NEW);
  // The name is taken when the entry is added.
  EXPECT_EQ(journal[0][1].name, "map");
  BaseTag::Free(tag);
  EXPECT_EQ(journal[0][1].node.GetNode(), nullptr);  // the journal never dangles
}

TEST_F(NodesTest, ActiveObjectsDropOutWhenFreedOrRemoved) {
  BaseObject* a = Named(Onull, "a");
  BaseObject* b = Named(Onull, "b");
  BaseObject* c = Named(Onull, "c");
  // Each is inserted at the front, so the top level reads a, b, c.
  for (BaseObject* op : {c, b, a}) doc->InsertObject(op, nullptr, nullptr);
  EXPECT_EQ(doc->GetActiveObject(), nullptr);
  // SetActiveObject makes b the only active object; each add appends, and a second add of b is
  // ignored, giving b, a, c.
  doc->SetActiveObject(b);
  doc->AddActiveObject(a);
  doc->AddActiveObject(b);  // once only
  doc->AddActiveObject(c);
  EXPECT_EQ(doc->GetActiveObjects(), (std::vector<BaseObject*>{b, a, c}));
  BaseObject::Free(b);
  // Freeing b takes it out of the active list, and a, now first, is the active object.
  EXPECT_EQ(doc->GetActiveObject(), a);
  // Removing from the document also drops an object from the active list.
  a->Remove();
  EXPECT_EQ(doc->GetActiveObjects(), (std::vector<BaseObject*>{c}));
  doc->SetActiveObject(nullptr);
  EXPECT_EQ(doc->GetActiveObject(), nullptr);
  // a is out of the document after Remove, so the test frees it.
  BaseObject::Free(a);
}

TEST_F(NodesTest, ActiveObjectsFilteredByTypeInstanceAndNesting) {
  // top (null) > [mesh (polygon) > inner (null)], other (polygon)
  BaseObject* top = Named(Onull, "top");
  BaseObject* other = kwtest::MakePolygonObject({{0, 0, 0}}, {});
  BaseObject* mesh = kwtest::MakePolygonObject({{0, 0, 0}}, {});
  BaseObject* inner = Named(Onull, "inner");
  doc->InsertObject(other, nullptr, nullptr);
  doc->InsertObject(top, nullptr, nullptr);
  doc->InsertObject(mesh, top, nullptr);
  doc->InsertObject(inner, mesh, nullptr);
  // Selection order is inner, other, top, mesh; unfiltered results keep it.
  for (BaseObject* op : {inner, other, top, mesh}) doc->AddActiveObject(op);

  // children false drops active objects below another active one; type matches exactly, instanceOf
  // by IsInstanceOf, NOTOK meaning no filter.
  struct Case {
    Bool children;
    LONG type, instanceOf;
    std::vector<BaseObject*> expected;
  } cases[] = {
      {true, NOTOK, NOTOK, {inner, other, top, mesh}},  // in the order they were selected
      {false, NOTOK, NOTOK, {other, top}},              // nothing below another active one
      {true, Onull, NOTOK, {inner, top}},
      {true, NOTOK, Opoint, {other, mesh}},
      {false, Opolygon, NOTOK, {other}},
  };
  AtomArray* list = AtomArray::Alloc();
  ASSERT_NE(list, nullptr);
  for (const Case& c : cases) {
    // The list is reused across cases and each call replaces its contents rather than adding to
    // them.
    ASSERT_TRUE(doc->GetActiveObjectsFilter(*list, c.children, c.type, c.instanceOf));
    std::vector<BaseObject*> found;
    for (LONG i = 0; i < list->GetCount(); ++i) {
      found.push_back(static_cast<BaseObject*>(list->GetIndex(i)));
    }
    EXPECT_EQ(found, c.expected) << c.children << " " << c.type << " " << c.instanceOf;
  }
  // An index outside 0 to count-1 gives null.
  EXPECT_EQ(list->GetIndex(-1), nullptr);
  EXPECT_EQ(list->GetIndex(list->GetCount()), nullptr);
  // The last case left only other in the list; a second Remove finds nothing.
  EXPECT_TRUE(list->Remove(other));
  EXPECT_FALSE(list->Remove(other));
  EXPECT_EQ(list->GetCount(), 0);

  AtomArray::Free(list);
  // Free nulls the pointer it is given.
  EXPECT_EQ(list, nullptr);

  // Memory running out leaves the list empty.
  AtomArray fresh;
  kwhost::memory::FailAllocation(1);
  // The filter's first allocation fails, and it returns false with the list left empty.
  EXPECT_FALSE(doc->GetActiveObjectsFilter(fresh, true, NOTOK, NOTOK));
  kwhost::memory::FailAllocation(0);
  EXPECT_EQ(fresh.GetCount(), 0);
}

}  // namespace

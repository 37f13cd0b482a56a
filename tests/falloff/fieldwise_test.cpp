// The Fieldwise falloff shape: weights from source distances in both modes, the source lists and
// their notice, parameters, dirty checks, visibility, and running out of memory.
#include "falloff/fieldwise.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deformers/quillform/kwtwirl.h"
#include "kwtest_plugins.h"
#include "shape_fixture.h"

namespace {

using kwtest::ShapePtr;

const Matrix kIdentity;
// Builds a matrix that only moves to `position` and keeps the global axes, so each source placed
// with it sits at that point without being turned or scaled.
Matrix At(const Vector& position) {
  return Matrix(position, Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1));
}

/// A box of half size `half` about the origin whose faces wind outwards.
PolygonObject* MakeBox(Real half) {
  // The loop numbers the corners so that 0 to 3 go round the face at z = -half and 4 to 7 repeat
  // them at z = +half. The face index lists below depend on this order to wind outwards.
  std::vector<Vector> points;
  for (int i = 0; i < 8; ++i) {
    const Real x = (i == 1 || i == 2 || i == 5 || i == 6) ? half : -half;
    const Real y = (i == 2 || i == 3 || i == 6 || i == 7) ? half : -half;
    points.emplace_back(x, y, i >= 4 ? half : -half);
  }
  return kwtest::MakePolygonObject(
      points, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}});
}

// Each test gets its own C4D_Falloff, which TearDown frees. The fixture document `doc` comes from
// the base fixture, and so do the console and status recorders the notice tests read.
class FieldwiseTest : public kwtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    falloff = C4D_Falloff::Alloc();
    ASSERT_NE(falloff, nullptr);
  }
  void TearDown() override {
    // The falloff is freed before the base fixture's own teardown runs.
    C4D_Falloff::Free(falloff);
    PluginTest::TearDown();
  }

  // Every object is inserted at the top level of the document, then given its global matrix and a
  // name. The name is what the duplicate notice quotes.
  BaseObject* Insert(BaseObject* op, const Matrix& mg = Matrix(), const char* name = "source") {
    EXPECT_NE(op, nullptr);
    doc->InsertObject(op, nullptr, nullptr);
    op->SetMg(mg);
    op->SetName(name);
    return op;
  }
  /// A host falloff object whose shape is Fieldwise, with its defaults written, moved and turned
  /// so that falloff space and global space differ.
  BaseObject* AddOwner(LONG mode, Real distance = 1000.0) {
    // The owner sits at (7, -3, 2), turned a quarter turn about z. Tests pass global positions and
    // expect weights worked out from global distances, so any slip between falloff space and
    // global space would show up as a wrong weight.
    BaseObject* owner = Insert(BaseObject::Alloc(Ofalloff),
                               Matrix(Vector(7, -3, 2), {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), "owner");
    BaseContainer* bc = owner->GetDataInstance();
    // SetMode switches the falloff to the Fieldwise shape and writes its defaults. The mode and
    // ramp distance are then overwritten for the test.
    EXPECT_TRUE(falloff->SetMode(Fieldwise::kPluginId, bc));
    bc->SetLong(FIELDWISE_MODE, mode);
    bc->SetReal(FIELDWISE_DISTANCE, distance);
    return owner;
  }
  /// The shape's weight at `globalPos`, after a fresh preparation.
  Real Weight(BaseObject* owner, const Vector& globalPos) {
    // InitFalloff runs again on every call, so links and parameters changed since the last call
    // are read before sampling.
    EXPECT_TRUE(falloff->InitFalloff(owner->GetDataInstance(), doc, owner));
    return falloff->SampleRaw(globalPos);
  }

  C4D_Falloff* falloff = nullptr;
};

// ---- Weights ------------------------------------------------------------------------------

struct WeightCase {
  const char* name;
  LONG mode;
  Real distance;
  // Inner sources go into every second slot, FIELDWISE_INNER + 2 * i, so the inner list is read
  // with gaps in it. Outer sources fill consecutive slots from FIELDWISE_OUTER.
  std::vector<Vector> inner;  // null objects there
  std::vector<Vector> outer;
  Vector at;
  Real expected;
};

class FieldwiseWeights : public FieldwiseTest, public ::testing::WithParamInterface<WeightCase> {};

// Mode 1 is the outer list mode and mode 0 the outer object mode, as the mode tests further down
// use them. With only inner sources the weight falls off linearly as 1 - d / distance. With only
// outer sources it rises as d / distance. With both kinds it is 1 - dInner / (dInner + dOuter),
// whatever the ramp distance.
TEST_P(FieldwiseWeights, FromNullSources) {
  const WeightCase& c = GetParam();
  BaseObject* owner = AddOwner(c.mode, c.distance);
  BaseContainer* bc = owner->GetDataInstance();
  for (size_t i = 0; i < c.inner.size(); ++i) {
    bc->SetLink(FIELDWISE_INNER + 2 * static_cast<LONG>(i),
                Insert(BaseObject::Alloc(Onull), At(c.inner[i])));
  }
  for (size_t i = 0; i < c.outer.size(); ++i) {
    bc->SetLink(FIELDWISE_OUTER + static_cast<LONG>(i),
                Insert(BaseObject::Alloc(Onull), At(c.outer[i])));
  }
  EXPECT_NEAR(Weight(owner, c.at), c.expected, 1e-12);
}

const Vector kOrigin;
// Worked cases: (0, 300, 400) is 500 from the origin, so 1 - 500/1000 = 0.5. In NearestInnerCounts
// the closer inner source is 100 away, giving 0.9. In BetweenBothKinds the inner source is 3 away
// and the outer source 1, giving 1 - 3/4 = 0.25. BothKindsIgnoreTheRamp gives the same from
// distances 30 and 10 with a ramp of 0. In the last case the outer null is ignored, so the inner
// source 100 away gives 0.9.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldwiseWeights,
    ::testing::Values(
        WeightCase{"NoSources", 1, 1000, {}, {}, {5, 0, 0}, 0.0},
        WeightCase{"OnAnInnerSource", 1, 1000, {kOrigin}, {}, kOrigin, 1.0},
        WeightCase{"HalfwayDownTheRamp", 1, 1000, {kOrigin}, {}, {0, 300, 400}, 0.5},
        WeightCase{"EndOfTheRamp", 1, 1000, {kOrigin}, {}, {1000, 0, 0}, 0.0},
        WeightCase{"BeyondTheRamp", 1, 1000, {kOrigin}, {}, {0, 0, -2500}, 0.0},
        WeightCase{"NearestInnerCounts", 1, 1000, {{0, 0, 900}, {100, 0, 0}}, {}, kOrigin, 0.9},
        WeightCase{"OnAnOuterSource", 1, 1000, {}, {kOrigin}, kOrigin, 0.0},
        WeightCase{"UpTheOuterRamp", 1, 1000, {}, {kOrigin}, {0, 250, 0}, 0.25},
        WeightCase{"BeyondTheOuterRamp", 1, 1000, {}, {kOrigin}, {4000, 0, 0}, 1.0},
        WeightCase{"BetweenBothKinds", 1, 1000, {{3, 0, 0}}, {{0, 1, 0}}, kOrigin, 0.25},
        WeightCase{"BothKindsIgnoreTheRamp", 1, 0, {{30, 0, 0}}, {{0, 10, 0}}, kOrigin, 0.25},
        WeightCase{"NoRampInnerOnly", 1, 0, {kOrigin}, {}, {5, 0, 0}, 0.0},
        // On the source the fraction is 0 / 0.
        WeightCase{"NoRampOnTheInnerSource", 1, 0, {kOrigin}, {}, kOrigin, 0.0},
        // The outer list belongs to the outer list mode only.
        WeightCase{
            "OuterListUnusedInObjectMode", 0, 1000, {kOrigin}, {{0, 100, 0}}, {0, 100, 0}, 0.9}),
    [](const auto& info) { return std::string(info.param.name); });

// The inner box has half size 10 and the outer box half size 100, both centred at the origin.
// Points inside the inner box weigh 1 and points outside the outer box weigh 0. Between them the
// weight uses the distances to the two surfaces: at (50, 0, 0) that is 40 and 50, giving 1 -
// 40/90. At (0, -90, 0) it is 80 and 10, giving 10/90.
TEST_F(FieldwiseTest, ClosedSourcesDecideInsideAndOutside) {
  BaseObject* owner = AddOwner(FIELDWISE_MODE_OUTER_OBJECT);
  BaseContainer* bc = owner->GetDataInstance();
  BaseObject* innerBox = Insert(MakeBox(10), At(Vector(0, 0, 0)), "inner box");
  BaseObject* outerBox = Insert(MakeBox(100), At(Vector(0, 0, 0)), "outer box");
  bc->SetLink(FIELDWISE_INNER, innerBox);
  bc->SetLink(FIELDWISE_OUTER_OBJECT, outerBox);
  // Both ways of searching polygons, all of them or only near ones, must give the same weights for
  // these boxes.
  for (Bool all : {false, true}) {
    SCOPED_TRACE(all ? "all polygons" : "near polygons");
    bc->SetBool(FIELDWISE_ALL_POLYGONS, all);
    EXPECT_EQ(Weight(owner, Vector(2, 3, 1)), 1.0);    // inside the inner box
    EXPECT_EQ(Weight(owner, Vector(150, 0, 0)), 0.0);  // outside the outer box
    EXPECT_NEAR(Weight(owner, Vector(50, 0, 0)), 50.0 / 90.0, 1e-12);
    EXPECT_NEAR(Weight(owner, Vector(0, -90, 0)), 10.0 / 90.0, 1e-12);
  }
  // The outer list mode has no inside test: inside the inner box is a distance to its surface.
  bc->SetLong(FIELDWISE_MODE, FIELDWISE_MODE_OUTER_LIST);
  bc->SetLink(FIELDWISE_OUTER, outerBox);
  // At (8, 0, 0) the point is 2 from the inner box's face and 92 from the outer box's face, so the
  // weight is 1 - 2/94 rather than 1.
  EXPECT_NEAR(Weight(owner, Vector(8, 0, 0)), 1.0 - 2.0 / (2.0 + 92.0), 1e-12);
}

// The outer object here is first a spline and then a null. Neither is a mesh, so each is skipped.
// The weight then comes from the inner null's ramp alone: 1 - 100/1000 = 0.9, even though the null
// outer object sits exactly on the sampled point.
TEST_F(FieldwiseTest, OuterObjectsOtherThanMeshesArePassedOver) {
  BaseObject* owner = AddOwner(FIELDWISE_MODE_OUTER_OBJECT);
  BaseContainer* bc = owner->GetDataInstance();
  bc->SetLink(FIELDWISE_INNER, Insert(BaseObject::Alloc(Onull)));
  SplineObject* spline = SplineObject::Alloc(2, SPLINETYPE_LINEAR);
  ASSERT_NE(spline, nullptr);
  spline->GetPointW()[1] = Vector(200, 0, 0);
  bc->SetLink(FIELDWISE_OUTER_OBJECT, Insert(spline, Matrix(), "spline"));
  EXPECT_NEAR(Weight(owner, Vector(100, 0, 0)), 0.9, 1e-12);
  bc->SetLink(FIELDWISE_OUTER_OBJECT, Insert(BaseObject::Alloc(Onull), At(Vector(100, 0, 0))));
  EXPECT_NEAR(Weight(owner, Vector(100, 0, 0)), 0.9, 1e-12);
}

// The switched-off spline at x = 60 would be 10 away from (50, 0, 0). The expected 50/90 there
// comes only from the cube face (40 away) and the circle (50 away), so the switched-off spline
// adds no distance.
TEST_F(FieldwiseTest, EveryKindOfSource) {
  BaseObject* owner = AddOwner(FIELDWISE_MODE_OUTER_LIST);
  BaseContainer* bc = owner->GetDataInstance();
  // A primitive without a cache (converted), a switched-off spline, a spline generator.
  BaseObject* cube = Insert(BaseObject::Alloc(Ocube), At(Vector(0, 0, 0)), "cube");
  cube->GetDataInstance()->SetVector(1100, Vector(20, 20, 20));
  SplineObject* off = SplineObject::Alloc(2, SPLINETYPE_LINEAR);
  ASSERT_NE(off, nullptr);
  off->GetPointW()[0] = Vector(60, -50, 0);
  off->GetPointW()[1] = Vector(60, 50, 0);
  Insert(off, Matrix(), "off");
  off->SetDeformMode(false);
  BaseObject* circle = Insert(BaseObject::Alloc(Osplinecircle), At(Vector(0, 0, 0)), "circle");
  circle->GetDataInstance()->SetReal(PRIM_CIRCLE_RADIUS, 100.0);
  bc->SetLink(FIELDWISE_INNER, cube);
  bc->SetLink(FIELDWISE_INNER + 1, off);
  bc->SetLink(FIELDWISE_OUTER, circle);
  // On the circle (in its XY plane) the weight is 0, at the cube's face 1; between, by ratio.
  EXPECT_NEAR(Weight(owner, Vector(100, 0, 0)), 0.0, 1e-9);
  EXPECT_NEAR(Weight(owner, Vector(10, 0, 0)), 1.0, 1e-12);
  // The circle is measured from sampled spline points, so distances to it are only close to exact.
  // That is why the tolerances here are wider than in the mesh and null cases.
  EXPECT_NEAR(Weight(owner, Vector(50, 0, 0)), 50.0 / 90.0, 1e-4);
  // At (0, 0, 40) the cube's top face is 30 away, and the circle of radius 100 in the XY plane is
  // Len(100, 0, 40) away.
  EXPECT_NEAR(Weight(owner, Vector(0, 0, 40)), 1.0 - 30.0 / (30.0 + Len(Vector(100, 0, 40)) - 0.0),
              2e-2);
}

// ---- Source lists and the notice -------------------------------------------------------------

TEST_F(FieldwiseTest, AnObjectInUseIsRefusedWithANotice) {
  // Lamp sits in inner slot 2 and Post in outer slot 0. While no object appears twice, no notice
  // is written.
  BaseObject* owner = AddOwner(FIELDWISE_MODE_OUTER_LIST);
  BaseContainer* bc = owner->GetDataInstance();
  BaseObject* a = Insert(BaseObject::Alloc(Onull), At(Vector(10, 0, 0)), "Lamp");
  BaseObject* b = Insert(BaseObject::Alloc(Onull), At(Vector(20, 0, 0)), "Post");
  bc->SetLink(FIELDWISE_INNER + 2, a);
  bc->SetLink(FIELDWISE_OUTER, b);
  Weight(owner, Vector());
  EXPECT_TRUE(kwhost::ConsoleLines().empty());

  // Putting Lamp into an outer slot as well is refused. The slot gets back its previous link,
  // Post, Lamp keeps its inner slot, and one notice goes to both the console and the status bar.
  bc->SetLink(FIELDWISE_OUTER, a);  // dropped into outer slot 0
  Weight(owner, Vector());
  ASSERT_EQ(kwhost::ConsoleLines().size(), 1u);
  const String notice = "Fieldwise: Sorry I can't use Lamp, each object can only be used once.";
  EXPECT_EQ(kwhost::ConsoleLines()[0], notice);
  EXPECT_EQ(kwhost::StatusText(), notice);
  EXPECT_EQ(bc->GetLink(FIELDWISE_OUTER, nullptr), b);  // the slot as it was
  EXPECT_EQ(bc->GetLink(FIELDWISE_INNER + 2, nullptr), a);

  // The outer object may not be an inner source either.
  kwhost::ClearRecorders();
  // The outer object slot held nothing before, so the refused link leaves it empty.
  bc->SetLink(FIELDWISE_OUTER_OBJECT, a);
  Weight(owner, Vector());
  EXPECT_EQ(kwhost::ConsoleLines().size(), 1u);
  EXPECT_EQ(bc->GetLink(FIELDWISE_OUTER_OBJECT, nullptr), nullptr);

  // A long name is cut, and its length said.
  kwhost::ClearRecorders();
  // A 300-character name is shown as its first 64 characters, then "...", then its full length in
  // characters.
  a->SetName(std::string(300, 'x'));
  bc->SetLink(FIELDWISE_INNER + 5, a);
  Weight(owner, Vector());
  ASSERT_EQ(kwhost::ConsoleLines().size(), 1u);
  EXPECT_EQ(kwhost::ConsoleLines()[0], "Fieldwise: Sorry I can't use " + std::string(64, 'x') +
                                           "... (300 characters), each object can only be used "
                                           "once.");
}

// The container here is bare and belongs to no host object. The shape is driven directly through
// Init and InitFalloff, as with a container loaded with a duplicate already in it. The lower slot
// keeps the object and the higher slot is cleared. LastInner then reports slot 1 as the last
// filled inner slot.
TEST_F(FieldwiseTest, ALoadedDuplicateKeepsTheFirstSlot) {
  BaseObject* a = Insert(BaseObject::Alloc(Onull), Matrix(), "Twice");
  BaseContainer bc;
  bc.SetLink(FIELDWISE_INNER + 1, a);
  bc.SetLink(FIELDWISE_INNER + 3, a);
  ShapePtr shape(Fieldwise::Alloc());
  ASSERT_NE(shape, nullptr);
  FalloffDataData data;
  ASSERT_TRUE(shape->Init(data, &bc));
  ASSERT_TRUE(shape->InitFalloff(&bc, data));
  EXPECT_EQ(bc.GetLink(FIELDWISE_INNER + 1, nullptr), a);
  EXPECT_EQ(bc.GetLink(FIELDWISE_INNER + 3, nullptr), nullptr);
  EXPECT_EQ(kwhost::ConsoleLines().size(), 1u);
  auto* fieldwise = static_cast<Fieldwise*>(shape.get());
  EXPECT_EQ(fieldwise->LastInner(), 1);
  // Read again: nothing to refuse any more.
  ASSERT_TRUE(shape->InitFalloff(&bc, data));
  EXPECT_EQ(kwhost::ConsoleLines().size(), 1u);
  shape->FreeFalloff(data);
}

// A source freed and a new object made in its place are different objects.
TEST_F(FieldwiseTest, AFreedSourceIsNotMistakenForANewObject) {
  BaseObject* owner = AddOwner(FIELDWISE_MODE_OUTER_LIST);
  BaseContainer* bc = owner->GetDataInstance();
  BaseObject* old = Insert(BaseObject::Alloc(Onull), Matrix(), "old");
  bc->SetLink(FIELDWISE_INNER + 7, old);
  Weight(owner, Vector());
  BaseObject::Free(old);
  BaseObject* fresh = Insert(BaseObject::Alloc(Onull), Matrix(), "fresh");
  bc->SetLink(FIELDWISE_INNER + 1, fresh);
  Weight(owner, Vector());
  EXPECT_TRUE(kwhost::ConsoleLines().empty());
  EXPECT_EQ(bc->GetLink(FIELDWISE_INNER + 1, nullptr), fresh);
}

// A vertex map tag in a source slot is neither a source nor a refusal. The weight is 0, as with no
// sources, and the slot is cleared.
TEST_F(FieldwiseTest, ALinkToATagCountsAsEmpty) {
  BaseObject* owner = AddOwner(FIELDWISE_MODE_OUTER_LIST);
  BaseContainer* bc = owner->GetDataInstance();
  PolygonObject* mesh = MakeBox(1);
  Insert(mesh);
  bc->SetLink(FIELDWISE_INNER, mesh->MakeVariableTag(Tvertexmap, 8));
  EXPECT_EQ(Weight(owner, Vector()), 0.0);
  EXPECT_EQ(bc->GetLink(FIELDWISE_INNER, nullptr), nullptr);
}

// ---- Parameters ---------------------------------------------------------------------------

TEST_F(FieldwiseTest, InitWritesDefaultsAndTheFirstTimeOnes) {
  ShapePtr shape(Fieldwise::Alloc());
  ASSERT_NE(shape, nullptr);
  FalloffDataData data;
  // Without a container, both Init and InitFalloff report failure.
  EXPECT_FALSE(shape->Init(data, nullptr));
  EXPECT_FALSE(shape->InitFalloff(nullptr, data));

  BaseContainer empty;
  // Init on an empty container writes every default, stored with its proper type, including the
  // first-time values for polygon use. It also sets FIELDWISE_INITIALISED.
  ASSERT_TRUE(shape->Init(data, &empty));
  EXPECT_EQ(empty.GetLong(FIELDWISE_MODE, -1), 0);
  EXPECT_EQ(empty.GetType(FIELDWISE_MODE), DataType::Long);
  EXPECT_EQ(empty.GetReal(FIELDWISE_DISTANCE), 1000.0);
  EXPECT_EQ(empty.GetReal(FIELDWISE_SPLINE_SAMPLING), 0.98);
  EXPECT_EQ(empty.GetReal(FIELDWISE_SPLINE_PRECISION), 0.998);
  EXPECT_EQ(empty.GetReal(FALLOFF_STRENGTH), 1.0);
  EXPECT_TRUE(empty.GetBool(FIELDWISE_USE_POLYGONS));
  EXPECT_TRUE(empty.GetBool(FIELDWISE_BOUNDS_CHECK));
  EXPECT_EQ(empty.GetType(FIELDWISE_ALL_POLYGONS), DataType::Bool);
  EXPECT_FALSE(empty.GetBool(FIELDWISE_ALL_POLYGONS));
  EXPECT_TRUE(empty.GetBool(FIELDWISE_INITIALISED));

  // A user's settings stay, the first-time values included, once the shape has initialised.
  BaseContainer user = empty;
  user.SetLong(FIELDWISE_MODE, 1);
  user.SetReal(FIELDWISE_DISTANCE, 5.0);
  user.SetReal(FALLOFF_STRENGTH, 0.5);
  user.SetBool(FIELDWISE_USE_POLYGONS, false);
  user.SetBool(FIELDWISE_ALL_POLYGONS, true);
  ASSERT_TRUE(shape->Init(data, &user));
  EXPECT_EQ(user.GetLong(FIELDWISE_MODE), 1);
  EXPECT_EQ(user.GetReal(FIELDWISE_DISTANCE), 5.0);
  EXPECT_EQ(user.GetReal(FALLOFF_STRENGTH), 0.5);
  EXPECT_FALSE(user.GetBool(FIELDWISE_USE_POLYGONS));
  EXPECT_TRUE(user.GetBool(FIELDWISE_ALL_POLYGONS));
}

TEST_F(FieldwiseTest, ParametersAreReadNormalised) {
  ShapePtr shape(Fieldwise::Alloc());
  ASSERT_NE(shape, nullptr);
  auto* fieldwise = static_cast<Fieldwise*>(shape.get());
  FalloffDataData data;
  BaseContainer bc;
  ASSERT_TRUE(shape->Init(data, &bc));
  // A coarse step finer than the finest step is raised to it, and written back.
  bc.SetReal(FIELDWISE_SPLINE_SAMPLING, 0.999);
  bc.SetReal(FIELDWISE_SPLINE_PRECISION, 0.99);
  bc.SetLong(FIELDWISE_MODE, 1);
  bc.SetBool(FIELDWISE_USE_POLYGONS, false);
  bc.SetBool(FIELDWISE_ALL_POLYGONS, true);
  ASSERT_TRUE(shape->InitFalloff(&bc, data));
  EXPECT_EQ(bc.GetReal(FIELDWISE_SPLINE_SAMPLING), 0.99);
  EXPECT_EQ(bc.GetReal(FIELDWISE_SPLINE_PRECISION), 0.99);
  EXPECT_FALSE(fieldwise->GetParameters().usePolygons);
  EXPECT_FALSE(fieldwise->GetParameters().allPolygons);  // nothing to search without polygons
  EXPECT_NEAR(fieldwise->GetParameters().coarseStep, 0.01, 1e-15);
  // The outer object mode always measures polygons.
  bc.SetLong(FIELDWISE_MODE, 0);
  ASSERT_TRUE(shape->InitFalloff(&bc, data));
  // In mode 0 the shape always uses polygons and searches all of them, whatever the container
  // says. This override lives only in the read parameters and is never written back.
  EXPECT_TRUE(fieldwise->GetParameters().usePolygons);
  EXPECT_TRUE(fieldwise->GetParameters().allPolygons);
  EXPECT_FALSE(bc.GetBool(FIELDWISE_USE_POLYGONS));  // read, not rewritten
  shape->FreeFalloff(data);
}

// With inner slot 3 filled, slots up to INNER + 4 show, one past the last filled slot. With outer
// slot 0 filled, outer slots 0 and 1 show. The outer list shows only in mode 1 and the outer
// object only in mode 0. The visibility of list slots depends on the lists InitFalloff last read.
TEST_F(FieldwiseTest, VisibilityFollowsModeAndLists) {
  ShapePtr shape(Fieldwise::Alloc());
  ASSERT_NE(shape, nullptr);
  FalloffDataData data;
  BaseContainer bc;
  ASSERT_TRUE(shape->Init(data, &bc));
  BaseObject* a = Insert(BaseObject::Alloc(Onull));
  BaseObject* b = Insert(BaseObject::Alloc(Onull));
  bc.SetLink(FIELDWISE_INNER + 3, a);
  bc.SetLink(FIELDWISE_OUTER, b);
  auto visible = [&](LONG id) { return shape->GetDVisible(DescID(id), &bc, nullptr); };

  struct Row {
    LONG id;
    Bool outerObjectMode, outerListMode;
  } rows[] = {
      {FIELDWISE_BOUNDS_CHECK, false, false},
      {FIELDWISE_INITIALISED, false, false},
      {FIELDWISE_SPLINE_SEPARATOR, false, false},
      {5101, false, false},
      {5103, false, false},
      {5127, false, false},
      {FALLOFF_STRENGTH, true, true},
      {FIELDWISE_MODE, true, true},
      {FIELDWISE_DISTANCE, true, true},
      {FIELDWISE_SPLINE_SAMPLING, true, true},
      {FIELDWISE_INNER, true, true},
      {FIELDWISE_INNER + 4, true, true},
      {FIELDWISE_INNER + 5, false, false},
      {FIELDWISE_OUTER, false, true},
      {FIELDWISE_OUTER + 1, false, true},
      {FIELDWISE_OUTER + 2, false, false},
      {FIELDWISE_OUTER_OBJECT, true, false},
      {FIELDWISE_OUTER_SEPARATOR, false, true},
      {FIELDWISE_USE_POLYGONS, false, true},
      {FIELDWISE_ALL_POLYGONS, true, true},
  };
  for (LONG mode : {0, 1}) {
    bc.SetLong(FIELDWISE_MODE, mode);
    ASSERT_TRUE(shape->InitFalloff(&bc, data));  // reads the lists
    for (const Row& row : rows) {
      EXPECT_EQ(visible(row.id), mode == 0 ? row.outerObjectMode : row.outerListMode)
          << "mode " << mode << ", element " << row.id;
    }
  }
  // Without polygons, the choice of all polygons goes.
  bc.SetBool(FIELDWISE_USE_POLYGONS, false);
  EXPECT_FALSE(visible(FIELDWISE_ALL_POLYGONS));
  // Empty lists show two slots.
  ShapePtr fresh(Fieldwise::Alloc());
  BaseContainer none;
  // An empty container with lists never read still shows two inner slots, INNER and INNER + 1.
  EXPECT_TRUE(fresh->GetDVisible(DescID(FIELDWISE_INNER + 1), &none, nullptr));
  EXPECT_FALSE(fresh->GetDVisible(DescID(FIELDWISE_INNER + 2), &none, nullptr));
  shape->FreeFalloff(data);
}

// ---- Dirty checks ---------------------------------------------------------------------------

TEST_F(FieldwiseTest, CheckDirtySeesParametersLinksAndSources) {
  ShapePtr shape(Fieldwise::Alloc());
  ASSERT_NE(shape, nullptr);
  FalloffDataData data;
  BaseContainer bc;
  ASSERT_TRUE(shape->Init(data, &bc));
  BaseObject* group = Insert(BaseObject::Alloc(Onull), Matrix(), "group");
  BaseObject* source = BaseObject::Alloc(Onull);
  BaseObject* sibling = BaseObject::Alloc(Onull);
  BaseObject* child = BaseObject::Alloc(Onull);
  BaseObject* outer = Insert(BaseObject::Alloc(Onull), Matrix(), "outer");
  doc->InsertObject(sibling, group, nullptr);
  doc->InsertObject(source, group, nullptr);
  doc->InsertObject(child, source, nullptr);
  // Touching every object stands for the host having evaluated them, which clears the changes
  // CheckDirty reports.
  auto evaluated = [&] {
    for (BaseObject* op : {group, source, sibling, child, outer}) op->Touch();
  };
  evaluated();
  // The first check always reports dirty. After that, a check with nothing changed reports clean.
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "first look at the parameters";
  EXPECT_FALSE(shape->CheckDirty(&bc));

  bc.SetReal(FIELDWISE_DISTANCE, 10.0);
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "a parameter";
  EXPECT_FALSE(shape->CheckDirty(&bc));

  bc.SetLink(FIELDWISE_INNER + 1, source);
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "a link";
  EXPECT_FALSE(shape->CheckDirty(&bc));

  struct Change {
    const char* what;
    BaseObject* op;
  } changes[] = {{"the source moved", source},
                 {"its parent moved", group},
                 {"its child changed", child},
                 {"a sibling changed", sibling}};
  // Each change is a move by (1, 2, 3) of the source, its parent, its child or a sibling under the
  // same parent. Each stays dirty on every check until evaluated() runs, so a change is never lost
  // because CheckDirty was called more than once.
  for (const Change& change : changes) {
    change.op->SetMl(
        Matrix(Vector(1, 2, 3) + change.op->GetMl().off, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_TRUE(shape->CheckDirty(&bc)) << change.what;
    EXPECT_TRUE(shape->CheckDirty(&bc)) << change.what << ", until the host evaluates it";
    evaluated();
    EXPECT_FALSE(shape->CheckDirty(&bc)) << change.what;
  }

  // The outer object counts in the outer object mode, the outer list in the outer list mode.
  bc.SetLink(FIELDWISE_OUTER_OBJECT, outer);
  EXPECT_TRUE(shape->CheckDirty(&bc));
  outer->SetName("renamed");
  EXPECT_TRUE(shape->CheckDirty(&bc));
  evaluated();
  // Changing the mode is itself dirty. After that, in mode 1, renaming the outer object is not,
  // because that mode does not read the outer object slot.
  bc.SetLong(FIELDWISE_MODE, 1);
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "the mode";
  outer->SetName("renamed again");
  EXPECT_FALSE(shape->CheckDirty(&bc)) << "the outer object is not used in this mode";
}

// Moving a source re-evaluates the deformer that weighs by it.
TEST_F(FieldwiseTest, MovingASourceReshapesTheDeformedMesh) {
  // The twirl deformer is a child of a 200 by 200 grid and is weighed by the Fieldwise falloff.
  PolygonObject* sheet = kwtest::MakeGrid(200, 200, 10, 10);
  Insert(sheet, Matrix(), "sheet");
  BaseObject* twirl = BaseObject::Alloc(ID_KWTWIRL);
  ASSERT_NE(twirl, nullptr);
  doc->InsertObject(twirl, sheet, nullptr);
  BaseContainer* bc = twirl->GetDataInstance();
  bc->SetLong(FALLOFF_MODE, Fieldwise::kPluginId);
  bc->SetReal(TWIRL_RADIUS, 100.0);
  bc->SetReal(TWIRL_ANGLE, 1.0);
  BaseObject* pin = Insert(BaseObject::Alloc(Onull), At(Vector(50, 0, 0)), "pin");
  // The first pass lets the falloff pick up the Fieldwise shape before the mode, distance and
  // source link are written to the deformer's container.
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));  // the falloff takes its shape
  bc->SetLong(FIELDWISE_MODE, FIELDWISE_MODE_OUTER_LIST);
  bc->SetReal(FIELDWISE_DISTANCE, 150.0);
  bc->SetLink(FIELDWISE_INNER, pin);
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
  const std::vector<Vector> before = kwtest::Points(sheet->GetDeformCache());
  // The deform cache must differ from the undeformed points, proving the twirl acted, before the
  // pin moves.
  EXPECT_NE(before, kwtest::Points(sheet));
  pin->SetMg(At(Vector(-50, 0, 0)));
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
  EXPECT_NE(kwtest::Points(sheet->GetDeformCache()), before);
}

// ---- Memory exhausted -----------------------------------------------------------------------

TEST_F(FieldwiseTest, InitFailsCleanly) {
  // Fieldwise::Alloc itself has one allocation that can fail. After that, each pass fails the nth
  // allocation inside Init, and n rises until Init succeeds. The bound of 200 stops the loop if
  // Init never succeeds.
  EXPECT_EQ(kwtest::CountAllocatorFailures(Fieldwise::Alloc), 1);
  BaseContainer bc;
  int failures = 0;
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 200);
    ShapePtr shape(Fieldwise::Alloc());
    ASSERT_NE(shape, nullptr);
    FalloffDataData data;
    const LLONG live = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    const Bool ok = shape->Init(data, &bc);
    // Failure injection is switched off before any checks, so the checks and cleanup can allocate.
    kwhost::memory::FailAllocation(0);
    if (ok) {
      shape->FreeFalloff(data);
      EXPECT_EQ(kwhost::memory::LiveBlocks(), live);
      break;
    }
    ++failures;
    // A failed Init must leave as many live blocks as before it ran. It must also leave the shared
    // container untouched, which is what lets the next pass start from an empty container again.
    EXPECT_EQ(kwhost::memory::LiveBlocks(), live) << n;
    EXPECT_EQ(bc.GetType(FIELDWISE_MODE), DataType::None) << "nothing written when it fails";
  }
  // Four testers and the spline tester's 80 evaluators.
  EXPECT_GE(failures, 84);
}

TEST_F(FieldwiseTest, InitFalloffFailsCleanly) {
  BaseObject* owner = AddOwner(FIELDWISE_MODE_OUTER_OBJECT);
  BaseContainer* bc = owner->GetDataInstance();
  // The sources cover a mesh, a cubic spline and a cube without a cache, which must be converted.
  // That gives InitFalloff several allocations that can fail.
  BaseObject* cube = Insert(BaseObject::Alloc(Ocube), Matrix(), "cube");  // no cache: converted
  SplineObject* spline = SplineObject::Alloc(3, SPLINETYPE_CUBIC);
  ASSERT_NE(spline, nullptr);
  spline->GetPointW()[1] = Vector(50, 50, 0);
  spline->GetPointW()[2] = Vector(100, 0, 0);
  Insert(spline, Matrix(), "spline");
  bc->SetLink(FIELDWISE_INNER, kwtest::MakeGrid(100, 100, 8, 8));
  doc->InsertObject(static_cast<BaseObject*>(bc->GetLink(FIELDWISE_INNER, nullptr)), nullptr,
                    nullptr);
  bc->SetLink(FIELDWISE_INNER + 1, spline);
  bc->SetLink(FIELDWISE_OUTER_OBJECT, cube);
  const Vector at(30, 20, 10);
  // The reference weight is taken through C4D_Falloff before any failures are injected.
  const Real expected = Weight(owner, at);

  int failures = 0;
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 400);
    ShapePtr shape(Fieldwise::Alloc());
    ASSERT_NE(shape, nullptr);
    FalloffDataData data;
    // The shape is given the owner's global matrix. Sample then takes a position in falloff space,
    // so the global point is moved by the inverse of that matrix.
    data.mat = owner->GetMg();
    ASSERT_TRUE(shape->Init(data, bc));
    const LLONG live = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    const Bool ok = shape->InitFalloff(bc, data);
    kwhost::memory::FailAllocation(0);
    if (ok) {
      Real weight = -1.0;
      shape->Sample(InvertMatrix(data.mat) * at, data, &weight);
      // Once InitFalloff succeeds after the earlier failed passes, the weight must match the
      // reference exactly.
      EXPECT_EQ(weight, expected);
      shape->FreeFalloff(data);
      break;
    }
    ++failures;
    // After a failed InitFalloff, FreeFalloff must still run, and afterwards no more blocks may be
    // live than before the attempt.
    shape->FreeFalloff(data);
    EXPECT_LE(kwhost::memory::LiveBlocks(), live) << n;
  }
  EXPECT_GE(failures, 3);
}

}  // namespace

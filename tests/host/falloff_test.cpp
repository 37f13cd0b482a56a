// The host's falloff service: host shape weights, placement, handles, outline, and the calling
// contract a falloff-shape plug-in relies on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kwtest.h"

namespace {

// RegisterShape registers RecordingShape under this ID; writing it into FALLOFF_MODE selects the
// shape.
constexpr LONG kShapeId = 1099101;
constexpr LONG kShapeRange = 7000;   // a parameter the test shape's Init defaults
constexpr LONG kShapeSecret = 7001;  // a parameter the test shape hides

/// What the test shape saw, shared by all its instances.
struct ShapeLog {
  // Method names in call order, plus "destroy" from the destructor and "Message <id>" for
  // messages.
  std::vector<std::string> calls;
  std::vector<Vector> samples;   // the positions handed to Sample
  std::vector<Matrix> matrices;  // data.mat at each Sample
  // Count of live instances; TearDown requires 0 once the fixture's falloff is freed.
  int alive = 0;
  Real raw = 0.5;  // what Sample answers
  // What CheckDirty answers.
  Bool dirty = false;
  // What InitFalloff answers; set to false to make a preparation fail.
  Bool initFalloffResult = true;
};

ShapeLog& Log() {
  static ShapeLog log;
  return log;
}

/// A falloff shape that records every call.
class RecordingShape : public FalloffData {
 public:
  static FalloffData* Alloc() { return NewObj<RecordingShape>("tests\\falloff", __LINE__); }
  // The constructor and destructor count instances, so tests can see when the host creates or
  // releases one.
  RecordingShape() { ++Log().alive; }
  ~RecordingShape() override {
    --Log().alive;
    Log().calls.push_back("destroy");
  }
  // Fails without a container, and writes kShapeRange only when it is absent, so a value already
  // set survives a later Init.
  Bool Init(FalloffDataData&, BaseContainer* bc) override {
    Log().calls.push_back("Init");
    if (!bc) return false;
    if (bc->GetType(kShapeRange) == DataType::None) bc->SetReal(kShapeRange, 25.0);
    return true;
  }
  Bool InitFalloff(BaseContainer*, FalloffDataData&) override {
    Log().calls.push_back("InitFalloff");
    return Log().initFalloffResult;
  }
  // Records the point it receives and data.mat, then answers Log().raw unchanged; invert, strength
  // and clamping show up only in the host's Sample.
  void Sample(const Vector& p, const FalloffDataData& data, Real* result) override {
    Log().calls.push_back("Sample");
    Log().samples.push_back(p);
    Log().matrices.push_back(data.mat);
    *result = Log().raw;
  }
  void FreeFalloff(FalloffDataData&) override { Log().calls.push_back("FreeFalloff"); }
  Bool CheckDirty(BaseContainer*) override {
    Log().calls.push_back("CheckDirty");
    return Log().dirty;
  }
  // Hides FALLOFF_SIZE among the host's entries and kShapeSecret among the shape's own; every
  // other entry stays visible.
  Bool GetDVisible(const DescID& id, BaseContainer*, BaseContainer*) override {
    return id[0] != FALLOFF_SIZE && id[0] != kShapeSecret;
  }
  // Every message is logged and accepted; a drag-and-drop check is answered with result false.
  Bool Message(LONG id, BaseContainer*, void* data) override {
    Log().calls.push_back("Message " + std::to_string(id));
    if (id == MSG_DESCRIPTION_CHECKDRAGANDDROP) {
      static_cast<DescriptionCheckDragAndDrop*>(data)->result = false;
    }
    return true;
  }
  Bool Draw(const FalloffDataData&, BaseDraw*, BaseDrawHelp*, BaseObject*) override {
    Log().calls.push_back("Draw");
    return true;
  }
};

class FalloffTest : public kwtest::HostTest {
 protected:
  // Each test gets a fresh log and one allocated falloff, and bc starts empty.
  void SetUp() override {
    HostTest::SetUp();
    Log() = ShapeLog();
    falloff = C4D_Falloff::Alloc();
    ASSERT_NE(falloff, nullptr);
  }
  void TearDown() override {
    // The falloff is freed before the instance check, so any shape instance it holds is destroyed
    // first.
    C4D_Falloff::Free(falloff);
    EXPECT_EQ(Log().alive, 0) << "shape instances leaked";
    kwhost::ClearRegistry();
    HostTest::TearDown();
  }

  // ASSERT_TRUE inside this void helper ends only the helper on failure, not the calling test.
  static void RegisterShape() {
    ASSERT_TRUE(RegisterFalloffPlugin(kShapeId, "Recorder", 0, RecordingShape::Alloc, "",
                                      "RecordingShape"));
  }

  /// A null object at `mg`, inserted in the document.
  BaseObject* AddNull(const Matrix& mg) {
    BaseObject* op = BaseObject::Alloc(Onull);
    doc->InsertObject(op, nullptr, nullptr);
    op->SetMg(mg);
    return op;
  }

  // Starts at -1, so a Sample that never writes its result shows -1 rather than a plausible
  // weight.
  Real Weight(const Vector& p) {
    Real w = -1.0;
    falloff->Sample(p, &w);
    return w;
  }

  C4D_Falloff* falloff = nullptr;
  // The container that each test fills and prepares the falloff with.
  BaseContainer bc;
};

// ---------------------------------------------------------------------------------------------
// Host shapes

struct WeightCase {
  // In each case, raw is the expected SampleRaw answer from the shape alone, and weight is the
  // expected Sample answer after invert, strength and clamping.
  const char* name;
  LONG mode;
  Vector size;
  Real strength;
  Real falloff;
  Bool invert;
  Vector at;
  Real raw;
  Real weight;
};

TEST_F(FalloffTest, HostShapesFollowTheRampInvertStrengthAndClamp) {
  // With falloff 1, sphere raw is 1 - d / r: d 50 of r 100 gives 0.5. A falloff f keeps the inner
  // r(1 - f) full and ramps over the rest: f 0.5 at d 75 gives (100 - 75) / 50 = 0.5. An f of 0 is
  // a hard edge that still includes the surface, and an f above 1 acts as 1.
  const Vector r100(100, 100, 100);
  // Box raw is 1 minus the largest of |x| / sx, |y| / sy and |z| / sz. At (50, 40, 150) in (100,
  // 50, 200) the ratios are 0.5, 0.8 and 0.75, so raw is 0.2. The corner (90, 90, 90) of a 100 box
  // gives 0.1, although it lies about 156 from the centre.
  const Vector box(100, 50, 200);
  // Weight inverts raw first, then scales by strength and clamps to 0..1. An inverted 0 times 0.3
  // gives 0.3; 0.25 times 2 gives 0.5; 1 times 2 clamps to 1, and 1 times -1 clamps to 0.
  const WeightCase cases[] = {
      {"infinite, far away", 0, r100, 1.0, 1.0, false, {1e6, -3e5, 7}, 1.0, 1.0},
      {"infinite, half strength", 0, r100, 0.5, 1.0, false, {10, 0, 0}, 1.0, 0.5},
      {"sphere centre", 1, r100, 1.0, 1.0, false, {0, 0, 0}, 1.0, 1.0},
      {"sphere halfway", 1, r100, 1.0, 1.0, false, {0, -50, 0}, 0.5, 0.5},
      {"sphere surface", 1, r100, 1.0, 1.0, false, {0, 0, 100}, 0.0, 0.0},
      {"sphere outside", 1, r100, 1.0, 1.0, false, {150, 0, 0}, 0.0, 0.0},
      {"sphere radius is size.x", 1, {40, 500, 500}, 1.0, 1.0, false, {0, 20, 0}, 0.5, 0.5},
      {"inner core is full", 1, r100, 1.0, 0.5, false, {40, 0, 0}, 1.0, 1.0},
      {"ramp over the outer half", 1, r100, 1.0, 0.5, false, {75, 0, 0}, 0.5, 0.5},
      {"hard edge inside", 1, r100, 1.0, 0.0, false, {99.9, 0, 0}, 1.0, 1.0},
      {"hard edge on the surface", 1, r100, 1.0, 0.0, false, {100, 0, 0}, 1.0, 1.0},
      {"hard edge outside", 1, r100, 1.0, 0.0, false, {100.1, 0, 0}, 0.0, 0.0},
      {"falloff above 1 reads as 1", 1, r100, 1.0, 3.0, false, {50, 0, 0}, 0.5, 0.5},
      {"zero radius encloses nothing", 1, {0, 0, 0}, 1.0, 1.0, false, {0, 0, 0}, 0.0, 0.0},
      {"box along x", 2, box, 1.0, 1.0, false, {50, 0, 0}, 0.5, 0.5},
      {"box along y", 2, box, 1.0, 1.0, false, {0, 40, 0}, 0.2, 0.2},
      {"box takes the largest ratio", 2, box, 1.0, 1.0, false, {50, 40, 150}, 0.2, 0.2},
      {"box outside one face", 2, box, 1.0, 1.0, false, {0, 60, 0}, 0.0, 0.0},
      {"box corner beyond the sphere", 2, r100, 1.0, 1.0, false, {90, 90, 90}, 0.1, 0.1},
      {"invert", 1, r100, 1.0, 1.0, false, {25, 0, 0}, 0.75, 0.75},
      {"invert turns it round", 1, r100, 1.0, 1.0, true, {25, 0, 0}, 0.75, 0.25},
      {"invert outside is full", 1, r100, 0.3, 1.0, true, {150, 0, 0}, 0.0, 0.3},
      {"strength scales", 1, r100, 2.0, 1.0, false, {75, 0, 0}, 0.25, 0.5},
      {"strength clamps at 1", 1, r100, 2.0, 1.0, false, {0, 0, 0}, 1.0, 1.0},
      {"negative strength clamps at 0", 1, r100, -1.0, 1.0, false, {0, 0, 0}, 1.0, 0.0},
  };
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.name);
    bc.SetLong(FALLOFF_MODE, c.mode);
    bc.SetVector(FALLOFF_SIZE, c.size);
    bc.SetReal(FALLOFF_STRENGTH, c.strength);
    bc.SetReal(FALLOFF_FALLOFF, c.falloff);
    bc.SetBool(FALLOFF_INVERT, c.invert);
    // bc keeps the previous case's values until they are overwritten, so every case sets all five
    // parameters before preparing.
    ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
    EXPECT_NEAR(falloff->SampleRaw(c.at), c.raw, 1e-12);
    EXPECT_NEAR(Weight(c.at), c.weight, 1e-12);
  }
}

TEST_F(FalloffTest, AbsentParametersReadAsDefaults) {
  // Nothing set: infinite, full weight.
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_EQ(Weight({500, 0, 0}), 1.0);
  // Only the shape set: radius 100, ramp over the whole radius, strength 1, not inverted.
  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
  // The sphere defaults are radius 100 and falloff 1, so d 60 gives 1 - 60 / 100 = 0.4.
  EXPECT_DOUBLE_EQ(Weight({0, 0, 60}), 0.4);
}

TEST_F(FalloffTest, BeforeAnyPreparationSamplesTheDefaultsAtTheOrigin) {
  // An allocated but never prepared falloff sits at the identity matrix with the infinite shape,
  // so any point gets 1.
  EXPECT_EQ(falloff->GetMg(), Matrix());
  EXPECT_EQ(Weight({1e4, 0, 0}), 1.0);
}

TEST_F(FalloffTest, NullContainerIsRefusedAndChangesNothing) {
  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
  BaseObject* moved = AddNull(Matrix(Vector(1000, 0, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  // A null container fails, and the earlier sphere stays where it was prepared, at the origin,
  // rather than moving 1000 along x.
  EXPECT_FALSE(falloff->InitFalloff(nullptr, doc, moved));
  EXPECT_EQ(falloff->GetMg(), Matrix());
  EXPECT_DOUBLE_EQ(Weight({50, 0, 0}), 0.5);
}

TEST_F(FalloffTest, TheShapeSitsInTheGlobalMatrixOfTheObject) {
  // A parent moves and turns its child: the child's global matrix places the box.
  BaseObject* parent = AddNull(Matrix(Vector(0, 0, 300), {0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
  BaseObject* child = BaseObject::Alloc(Onull);
  doc->InsertObject(child, parent, nullptr);
  child->SetMl(Matrix(Vector(100, 0, 0), {2, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  const Matrix mg = child->GetMg();

  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_BOX);
  bc.SetVector(FALLOFF_SIZE, Vector(10, 20, 30));
  bc.SetReal(FALLOFF_FALLOFF, 0.0);
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, child));
  EXPECT_EQ(falloff->GetMg(), mg);

  struct Probe {
    Vector local;
    Real weight;
  } probes[] = {{{9, 0, 0}, 1},  {{11, 0, 0}, 0}, {{0, -19, 0}, 1},
                {{0, 21, 0}, 0}, {{0, 0, 29}, 1}, {{0, 0, -31}, 0}};
  // Probes are given in the child's coordinates and mapped through mg, which already includes the
  // scale of 2. So the hard box edges stay at 10, 20 and 30 in those coordinates: 9 is in and 11
  // is out, and likewise for each axis with either sign.
  for (const Probe& probe : probes) {
    EXPECT_EQ(Weight(mg * probe.local), probe.weight)
        << probe.local.x << " " << probe.local.y << " " << probe.local.z;
  }
  // The object's own position, not the origin, is the centre.
  EXPECT_EQ(Weight(Vector(0, 0, 0)), 0.0);
}

TEST_F(FalloffTest, FalloffObjectCarriesAFalloffInItsOwnContainer) {
  // The falloff object counts as an Ofalloffbase, while a null does not. Its description carries
  // the host's falloff entries, and a falloff prepared from its container sits at its global
  // matrix.
  BaseObject* object = BaseObject::Alloc(Ofalloff);
  ASSERT_NE(object, nullptr);
  doc->InsertObject(object, nullptr, nullptr);
  EXPECT_TRUE(object->IsInstanceOf(Ofalloffbase));
  EXPECT_FALSE(AddNull(Matrix())->IsInstanceOf(Ofalloffbase));
  Description description;
  ASSERT_TRUE(kwhost::GetNodeDescription(object, description));
  EXPECT_NE(description.FindByIdent("FALLOFF_SIZE"), nullptr);

  object->SetMg(Matrix(Vector(0, 500, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  object->GetDataInstance()->SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
  ASSERT_TRUE(falloff->InitFalloff(object->GetDataInstance(), doc, object));
  // Default radius 100 around (0, 500, 0): a point 50 above the centre gives 0.5.
  EXPECT_DOUBLE_EQ(Weight({0, 550, 0}), 0.5);
}

// ---------------------------------------------------------------------------------------------
// Handles and outline

TEST_F(FalloffTest, HandlesRoundTripThroughTheSize) {
  struct HandleCase {
    LONG mode;
    LONG index;
    Vector position;  // where GetHandle puts it for size (30, 40, 50)
    Vector direction;
    Vector dragTo;
    Vector newSize;
  } cases[] = {
      {FALLOFF_MODE_SPHERE, 0, {30, 0, 0}, {1, 0, 0}, {70, 5, -3}, {70, 40, 50}},
      {FALLOFF_MODE_BOX, 0, {30, 0, 0}, {1, 0, 0}, {12, 99, 99}, {12, 40, 50}},
      {FALLOFF_MODE_BOX, 1, {0, 40, 0}, {0, 1, 0}, {1, 42, 1}, {30, 42, 50}},
      {FALLOFF_MODE_BOX, 2, {0, 0, 50}, {0, 0, 1}, {0, 0, 8}, {30, 40, 8}},
      {FALLOFF_MODE_BOX, 2, {0, 0, 50}, {0, 0, 1}, {0, 0, -8}, {30, 40, 0}},
  };
  for (const HandleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " handle " << c.index);
    bc.SetLong(FALLOFF_MODE, c.mode);
    bc.SetVector(FALLOFF_SIZE, Vector(30, 40, 50));
    HandleInfo info;
    // GetHandle reads mode and size straight from bc, with no preparation. SetHandle keeps only
    // the drag position's component along the handle's axis: (70, 5, -3) on the sphere sets size.x
    // to 70, and a negative drag on a box axis clamps to 0.
    falloff->GetHandle(c.index, &bc, info);
    EXPECT_EQ(info.position, c.position);
    EXPECT_EQ(info.direction, c.direction);
    EXPECT_EQ(info.type, 0);
    // Dragging a handle to where it is changes nothing.
    falloff->SetHandle(c.index, info.position, &bc, info);
    EXPECT_EQ(bc.GetVector(FALLOFF_SIZE), Vector(30, 40, 50));
    falloff->SetHandle(c.index, c.dragTo, &bc, info);
    EXPECT_EQ(bc.GetVector(FALLOFF_SIZE), c.newSize);
  }
}

TEST_F(FalloffTest, HandleCountsFollowTheShape) {
  // With no mode set the shape is infinite and has no handles.
  EXPECT_EQ(falloff->GetHandleCount(&bc), 0);  // infinite
  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
  EXPECT_EQ(falloff->GetHandleCount(&bc), 1);
  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_BOX);
  EXPECT_EQ(falloff->GetHandleCount(&bc), 3);
  // Without a container the prepared shape counts.
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_EQ(falloff->GetHandleCount(nullptr), 3);
}

TEST_F(FalloffTest, OutlineIsDrawnInTheFalloffMatrixInTheObjectPassOnly) {
  const Matrix mg(Vector(10, 20, 30), {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
  BaseObject* op = AddNull(mg);
  BaseDraw bd;
  // A sphere of radius 5 placed under a moved and turned matrix.
  BaseDrawHelp bh(&bd, op);

  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
  bc.SetVector(FALLOFF_SIZE, Vector(5, 99, 99));
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, op));
  // The handles pass draws nothing; the outline comes only in the object pass.
  bd.BeginPass(DRAWPASS_HANDLES, op);
  EXPECT_TRUE(falloff->Draw(&bd, &bh, DRAWPASS_HANDLES, &bc));
  EXPECT_TRUE(bd.Commands().empty());
  bd.BeginPass(DRAWPASS_OBJECT, op);
  EXPECT_TRUE(falloff->Draw(&bd, &bh, DRAWPASS_OBJECT, &bc));
  ASSERT_EQ(bd.Commands().size(), 3u);
  // The three circles span the XY, XZ and YZ planes of the falloff, with radius size.x.
  const Vector axes[3][2] = {
      {{5, 0, 0}, {0, 5, 0}}, {{5, 0, 0}, {0, 0, 5}}, {{0, 5, 0}, {0, 0, 5}}};
  // Each circle is centred at mg.off, with its two axes turned by mg and compared within a
  // tolerance.
  for (int i = 0; i < 3; ++i) {
    const DrawCommand& circle = bd.Commands()[i];
    EXPECT_EQ(circle.kind, DrawCommand::Kind::Circle);
    EXPECT_EQ(circle.circle.off, mg.off);
    EXPECT_TRUE(kwtest::VectorNear(mg.TransformDirection(axes[i][0]), circle.circle.v1));
    EXPECT_TRUE(kwtest::VectorNear(mg.TransformDirection(axes[i][1]), circle.circle.v2));
  }

  // Draw reads mode and size from bc at draw time. The box is drawn without a new preparation, yet
  // still in the matrix of the last one.
  bd.ClearCommands();
  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_BOX);
  bc.SetVector(FALLOFF_SIZE, Vector(1, 2, 3));
  EXPECT_TRUE(falloff->Draw(&bd, &bh, DRAWPASS_OBJECT, &bc));
  ASSERT_EQ(bd.Commands().size(), 12u);
  // Every edge joins two corners along one axis, with the full edge length.
  Real lengths[3] = {0, 0, 0};
  for (const DrawCommand& line : bd.Commands()) {
    ASSERT_EQ(line.kind, DrawCommand::Kind::Line);
    // The ends are taken back into the falloff's own coordinates, where every corner must sit at
    // ±1, ±2 and ±3.
    const Vector a = InvertMatrix(mg) * line.a, b = InvertMatrix(mg) * line.b;
    for (const Vector& corner : {a, b}) {
      EXPECT_NEAR(std::abs(corner.x), 1, 1e-12);
      EXPECT_NEAR(std::abs(corner.y), 2, 1e-12);
      EXPECT_NEAR(std::abs(corner.z), 3, 1e-12);
    }
    const Vector d = b - a;
    // An edge runs along the one axis in which its ends differ. Each axis has four edges, each
    // twice the half-size, so the totals are 4 * 2, 4 * 4 and 4 * 6.
    const int axis = std::abs(d.x) > 1e-9 ? 0 : std::abs(d.y) > 1e-9 ? 1 : 2;
    lengths[axis] += Len(d);
  }
  EXPECT_NEAR(lengths[0], 4 * 2, 1e-12);
  EXPECT_NEAR(lengths[1], 4 * 4, 1e-12);
  EXPECT_NEAR(lengths[2], 4 * 6, 1e-12);

  bd.ClearCommands();
  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_INFINITE);
  // The infinite shape draws nothing.
  EXPECT_TRUE(falloff->Draw(&bd, &bh, DRAWPASS_OBJECT, &bc));
  EXPECT_TRUE(bd.Commands().empty());
}

TEST_F(FalloffTest, DescriptionListsTheHostParametersAndTheShapes) {
  RegisterShape();
  Description description;
  // All five host entries are listed and visible.
  ASSERT_TRUE(falloff->AddFalloffToDescription(&description, &bc));
  const char* idents[] = {"FALLOFF_MODE", "FALLOFF_SIZE", "FALLOFF_STRENGTH", "FALLOFF_FALLOFF",
                          "FALLOFF_INVERT"};
  for (const char* ident : idents) {
    const Description::Entry* entry = description.FindByIdent(ident);
    ASSERT_NE(entry, nullptr) << ident;
    EXPECT_FALSE(entry->bc.GetBool(DESC_HIDE)) << ident;
  }
  EXPECT_EQ(description.Find(FALLOFF_SIZE)->type, DescType::Vector);
  EXPECT_EQ(description.Find(FALLOFF_INVERT)->type, DescType::Bool);
  // The mode cycle lists the three host shapes, then each registered shape as id:name.
  EXPECT_EQ(description.Find(FALLOFF_MODE)->bc.GetString(DESC_CYCLE),
            "0:Infinite;1:Sphere;2:Box;" + std::to_string(kShapeId) + ":Recorder");
  // The call fails without a description.
  EXPECT_FALSE(falloff->AddFalloffToDescription(nullptr, &bc));
}

// ---------------------------------------------------------------------------------------------
// Falloff-shape plug-ins

TEST_F(FalloffTest, ShapeGetsInitInitFalloffSamplesThenFreeFalloff) {
  // Each preparation runs Init and then InitFalloff on the same shape instance. Preparing again
  // first releases the previous preparation with FreeFalloff, and freeing the falloff ends with
  // FreeFalloff and the destructor.
  RegisterShape();
  const Matrix mg(Vector(100, 0, 0), {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
  BaseObject* op = AddNull(mg);
  bc.SetLong(FALLOFF_MODE, kShapeId);

  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, op));
  const Vector local(1, 2, 3);
  // Samples are given in global coordinates, and the shape receives them mapped back by mg. So mg
  // * (1, 2, 3) arrives as (1, 2, 3), and mg's origin arrives as zero.
  Weight(mg * local);
  Weight(mg * Vector(0, 0, 0));
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, op));
  Weight(mg * local);
  C4D_Falloff::Free(falloff);

  const std::vector<std::string> expected = {"Init",        "InitFalloff", "Sample",      "Sample",
                                             "FreeFalloff", "Init",        "InitFalloff", "Sample",
                                             "FreeFalloff", "destroy"};
  EXPECT_EQ(Log().calls, expected);
  // The shape measures in falloff space and maps back through data.mat.
  ASSERT_EQ(Log().samples.size(), 3u);
  EXPECT_TRUE(kwtest::VectorNear(local, Log().samples[0]));
  EXPECT_TRUE(kwtest::VectorNear(Vector(), Log().samples[1]));
  EXPECT_EQ(Log().matrices[0], mg);
  EXPECT_EQ(bc.GetReal(kShapeRange), 25.0);  // Init wrote its default
}

TEST_F(FalloffTest, ShapeResultIsInvertedScaledAndClamped) {
  RegisterShape();
  bc.SetLong(FALLOFF_MODE, kShapeId);
  // A raw answer outside 0..1 is clamped before strength is applied: 1.7 gives 1 and, inverted, 0;
  // -0.3 gives 0; NaN is expected to give 0.
  struct RawCase {
    Real raw;
    Real strength;
    Bool invert;
    Real weight;
  } cases[] = {{0.25, 1.0, false, 0.25},       {0.25, 1.0, true, 0.75}, {0.25, 2.0, false, 0.5},
               {1.7, 1.0, false, 1.0},         {1.7, 1.0, true, 0.0},   {-0.3, 1.0, false, 0.0},
               {std::nan(""), 1.0, false, 0.0}};
  for (const RawCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.raw << " " << c.strength << " " << c.invert);
    Log().raw = c.raw;
    bc.SetReal(FALLOFF_STRENGTH, c.strength);
    bc.SetBool(FALLOFF_INVERT, c.invert);
    ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
    EXPECT_EQ(Weight({}), c.weight);
    // SampleRaw passes the shape's answer through unclamped. NaN is skipped because it compares
    // unequal to itself.
    if (!std::isnan(c.raw)) {
      EXPECT_EQ(falloff->SampleRaw({}), c.raw);
    }
  }
}

TEST_F(FalloffTest, ChangingTheModeReleasesTheShape) {
  RegisterShape();
  bc.SetLong(FALLOFF_MODE, kShapeId);
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_EQ(Log().alive, 1);
  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
  // Selecting a host shape releases the plug-in: FreeFalloff, then the destructor. After that the
  // sphere defaults give 0.5 at 50.
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_EQ(Log().alive, 0);
  const std::vector<std::string> expected = {"Init", "InitFalloff", "FreeFalloff", "destroy"};
  EXPECT_EQ(Log().calls, expected);
  EXPECT_DOUBLE_EQ(Weight({50, 0, 0}), 0.5);
}

TEST_F(FalloffTest, SetModeWritesTheModeAndTheShapeDefaults) {
  RegisterShape();
  // SetMode writes the mode and lets the shape's Init fill in its defaults; no InitFalloff appears
  // in the log.
  ASSERT_TRUE(falloff->SetMode(kShapeId, &bc));
  EXPECT_EQ(bc.GetLong(FALLOFF_MODE), kShapeId);
  EXPECT_EQ(bc.GetReal(kShapeRange), 25.0);
  EXPECT_EQ(falloff->GetMode(), kShapeId);
  // A user's value survives a second selection; the earlier Init is released first.
  bc.SetReal(kShapeRange, 3.0);
  ASSERT_TRUE(falloff->SetMode(kShapeId, &bc));
  EXPECT_EQ(bc.GetReal(kShapeRange), 3.0);
  const std::vector<std::string> expected = {"Init", "FreeFalloff", "Init"};
  EXPECT_EQ(Log().calls, expected);

  // Switching to a host shape destroys the instance.
  ASSERT_TRUE(falloff->SetMode(FALLOFF_MODE_BOX, &bc));
  EXPECT_EQ(bc.GetLong(FALLOFF_MODE), FALLOFF_MODE_BOX);
  EXPECT_EQ(Log().alive, 0);
  // An ID that names no shape is refused and leaves the container alone.
  EXPECT_FALSE(falloff->SetMode(4242, &bc));
  EXPECT_EQ(bc.GetLong(FALLOFF_MODE), FALLOFF_MODE_BOX);
  // A null container is refused.
  EXPECT_FALSE(falloff->SetMode(FALLOFF_MODE_SPHERE, nullptr));
}

TEST_F(FalloffTest, UnpreparedOrUnknownShapesMeasureNothing) {
  RegisterShape();
  Log().raw = 1.0;
  // Selected but never prepared: Sample must not reach the shape.
  ASSERT_TRUE(falloff->SetMode(kShapeId, &bc));
  EXPECT_EQ(falloff->SampleRaw({}), 0.0);
  // A preparation the shape refuses.
  Log().initFalloffResult = false;
  // After a refused preparation the weight is 0, and the shape's Sample is never called, although
  // raw is 1.
  EXPECT_FALSE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_EQ(Weight({}), 0.0);
  EXPECT_EQ(std::count(Log().calls.begin(), Log().calls.end(), "Sample"), 0);
  // A shape module that is not loaded.
  bc.SetLong(FALLOFF_MODE, 4242);
  EXPECT_FALSE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_EQ(Weight({}), 0.0);
}

TEST_F(FalloffTest, GetDVisibleHidesEntriesOfTheHostAndTheShape) {
  // The shape's own description, registered the way a module registers it.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kw_falloff_test_" + std::to_string(getpid()));
  // The folder holds a strings file and the shape's description under the name "frecorder", which
  // RegisterDescription ties to kShapeId; ids 7000 and 7001 are kShapeRange and kShapeSecret.
  std::filesystem::create_directories(folder / "res" / "description");
  std::ofstream(folder / "res" / "strings.json") << R"({"strings": {}})";
  std::ofstream(folder / "res" / "description" / "frecorder.json") << R"({"name": "frecorder",
    "parameters": [{"id": 7000, "ident": "RECORDER_RANGE", "type": "real", "label": "Range"},
                   {"id": 7001, "ident": "RECORDER_SECRET", "type": "real", "label": "Secret"}]})";
  GeResource resource;
  ASSERT_TRUE(resource.Init(folder.string()));
  ASSERT_TRUE(RegisterDescription(kShapeId, "frecorder", &resource));
  // The folder is removed right after registration, so the description must already be held in
  // memory when it is used below.
  std::filesystem::remove_all(folder);
  RegisterShape();

  // With the shape selected, its entries are added after the host's.
  bc.SetLong(FALLOFF_MODE, kShapeId);
  Description description;
  ASSERT_TRUE(falloff->AddFalloffToDescription(&description, &bc));
  struct Visibility {
    LONG id;
    Bool hidden;
  } expected[] = {{FALLOFF_MODE, false},    {FALLOFF_SIZE, true},    {FALLOFF_STRENGTH, false},
                  {FALLOFF_FALLOFF, false}, {FALLOFF_INVERT, false}, {kShapeRange, false},
                  {kShapeSecret, true}};
  // The hidden flags come from the shape's GetDVisible: FALLOFF_SIZE among the host entries and
  // the secret among the shape's.
  for (const Visibility& v : expected) {
    const Description::Entry* entry = description.Find(v.id);
    ASSERT_NE(entry, nullptr) << v.id;
    EXPECT_EQ(entry->bc.GetBool(DESC_HIDE), v.hidden) << v.id;
  }
}

TEST_F(FalloffTest, CheckDirtyAndMessagesGoToTheShape) {
  RegisterShape();
  // Host shapes never change on their own and take every message.
  EXPECT_FALSE(falloff->CheckDirty(&bc));
  EXPECT_TRUE(falloff->Message(MSG_UPDATE, &bc, nullptr));

  bc.SetLong(FALLOFF_MODE, kShapeId);
  // The drag-and-drop check may come before the first preparation.
  DescriptionCheckDragAndDrop drop{DescID(kShapeRange), nullptr, true};
  EXPECT_TRUE(falloff->Message(MSG_DESCRIPTION_CHECKDRAGANDDROP, &bc, &drop));
  EXPECT_FALSE(drop.result);

  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_FALSE(falloff->CheckDirty(&bc));
  Log().dirty = true;
  EXPECT_TRUE(falloff->CheckDirty(&bc));
  // The first logged call is the message, which came before any Init.
  EXPECT_EQ(Log().calls.front(), "Message 26");
}

TEST_F(FalloffTest, ShapeDirtinessMarksTheOwnerThroughTheHost) {
  RegisterShape();
  BaseObject* owner = AddNull(Matrix());
  BaseObject* other = AddNull(Matrix());
  BaseContainer* ownerBc = owner->GetDataInstance();
  ownerBc->SetLong(FALLOFF_MODE, kShapeId);
  ASSERT_TRUE(falloff->InitFalloff(ownerBc, doc, owner));

  // CheckFalloffDirty asks the falloffs prepared with the owner's container. When one reports a
  // change, it raises the owner's data dirty count; otherwise the count stays the same.
  const LLONG before = owner->GetDirty(DIRTYFLAGS_DATA);
  EXPECT_FALSE(kwhost::CheckFalloffDirty(owner));
  EXPECT_EQ(owner->GetDirty(DIRTYFLAGS_DATA), before);
  Log().dirty = true;
  EXPECT_TRUE(kwhost::CheckFalloffDirty(owner));
  EXPECT_GT(owner->GetDirty(DIRTYFLAGS_DATA), before);
  // Only the falloffs prepared with the owner's container are asked.
  const LLONG otherBefore = other->GetDirty(DIRTYFLAGS_DATA);
  EXPECT_FALSE(kwhost::CheckFalloffDirty(other));
  EXPECT_EQ(other->GetDirty(DIRTYFLAGS_DATA), otherBefore);
  // A freed falloff is no longer asked.
  C4D_Falloff::Free(falloff);
  // Log().dirty is still true here, so a false answer shows that the freed falloff is no longer
  // asked.
  EXPECT_FALSE(kwhost::CheckFalloffDirty(owner));
}

TEST_F(FalloffTest, TellsWhichObjectLastPlacedAnOwnersFalloff) {
  BaseObject* owner = AddNull(Matrix());
  BaseObject* gizmo = AddNull(Matrix());
  BaseObject* other = AddNull(Matrix());
  // FalloffPlacedBy names the object passed to the latest preparation made with the owner's
  // container.
  EXPECT_EQ(kwhost::FalloffPlacedBy(owner), nullptr);  // allocated, never prepared
  EXPECT_EQ(kwhost::FalloffPlacedBy(nullptr), nullptr);

  ASSERT_TRUE(falloff->InitFalloff(owner->GetDataInstance(), doc, owner));
  EXPECT_EQ(kwhost::FalloffPlacedBy(owner), owner);
  EXPECT_EQ(kwhost::FalloffPlacedBy(other), nullptr);
  ASSERT_TRUE(falloff->InitFalloff(owner->GetDataInstance(), doc, gizmo));
  EXPECT_EQ(kwhost::FalloffPlacedBy(owner), gizmo);

  // Of two falloffs prepared with the owner's container, the later preparation answers.
  C4D_Falloff* second = C4D_Falloff::Alloc();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->InitFalloff(owner->GetDataInstance(), doc, other));
  EXPECT_EQ(kwhost::FalloffPlacedBy(owner), other);
  C4D_Falloff::Free(second);
  // With the second falloff freed, the first falloff's placement, gizmo, answers again.
  EXPECT_EQ(kwhost::FalloffPlacedBy(owner), gizmo);

  // A freed object places nothing any more.
  BaseObject::Free(gizmo);
  EXPECT_EQ(kwhost::FalloffPlacedBy(owner), nullptr);
  ASSERT_TRUE(falloff->InitFalloff(owner->GetDataInstance(), doc, nullptr));
  // A freed object, or a preparation with no object, leaves no placement.
  EXPECT_EQ(kwhost::FalloffPlacedBy(owner), nullptr);
}

TEST_F(FalloffTest, ShapeDrawsInTheObjectPass) {
  RegisterShape();
  BaseObject* op = AddNull(Matrix());
  BaseDraw bd;
  BaseDrawHelp bh(&bd, op);
  bc.SetLong(FALLOFF_MODE, kShapeId);
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, op));
  // The handles pass does not reach the shape, and the object pass calls its Draw once; a plug-in
  // shape has no host handles.
  EXPECT_TRUE(falloff->Draw(&bd, &bh, DRAWPASS_HANDLES, &bc));
  EXPECT_TRUE(falloff->Draw(&bd, &bh, DRAWPASS_OBJECT, &bc));
  EXPECT_EQ(std::count(Log().calls.begin(), Log().calls.end(), "Draw"), 1);
  EXPECT_EQ(falloff->GetHandleCount(&bc), 0);
}

// ---------------------------------------------------------------------------------------------
// Copies and memory

TEST_F(FalloffTest, CopyGetsParametersMatrixAndAFreshShape) {
  const Matrix mg(Vector(5, 6, 7), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  BaseObject* op = AddNull(mg);
  bc.SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
  // A default radius-100 sphere at mg, so a point 50 from the centre gives 0.5 in the copy.
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, op));
  C4D_Falloff* copy = C4D_Falloff::Alloc();
  ASSERT_NE(copy, nullptr);
  // CopyTo carries over the matrix and mode, so the copy samples without a preparation of its own.
  ASSERT_TRUE(falloff->CopyTo(copy));
  EXPECT_EQ(copy->GetMg(), mg);
  EXPECT_EQ(copy->GetMode(), FALLOFF_MODE_SPHERE);
  Real w = 0;
  copy->Sample(mg * Vector(50, 0, 0), &w);
  EXPECT_DOUBLE_EQ(w, 0.5);

  RegisterShape();
  bc.SetLong(FALLOFF_MODE, kShapeId);
  ASSERT_TRUE(falloff->InitFalloff(&bc, doc, op));
  ASSERT_TRUE(falloff->CopyTo(copy));
  // Copying a plug-in shape creates a second instance instead of sharing one.
  EXPECT_EQ(Log().alive, 2);  // one shape instance per falloff
  BaseContainer copyBc = bc;
  // The copy is prepared with its own container before sampling.
  ASSERT_TRUE(copy->InitFalloff(&copyBc, doc, op));
  EXPECT_EQ(copy->SampleRaw(mg * Vector()), Log().raw);

  // When the copy's shape cannot be created the copy is left as it was.
  kwhost::memory::FailAllocation(1);
  EXPECT_FALSE(falloff->CopyTo(copy));
  kwhost::memory::FailAllocation(0);
  // The failed copy keeps its earlier instance and still samples the shape.
  EXPECT_EQ(Log().alive, 2);
  EXPECT_EQ(copy->SampleRaw(mg * Vector()), Log().raw);
  C4D_Falloff::Free(copy);
  // A null target is refused.
  EXPECT_FALSE(falloff->CopyTo(nullptr));
}

TEST_F(FalloffTest, AllocationFailureIsReportedCleanly) {
  // An armed allocation failure makes Alloc return null.
  kwhost::memory::FailAllocation(1);
  C4D_Falloff* failed = C4D_Falloff::Alloc();
  EXPECT_EQ(failed, nullptr);

  // The shape instance cannot be created: the preparation fails and nothing is measured.
  RegisterShape();
  bc.SetLong(FALLOFF_MODE, kShapeId);
  // FailAllocation is armed before each call that must create the shape. Each of those calls fails
  // and leaves nothing behind: no live instance and no description entries.
  kwhost::memory::FailAllocation(1);
  EXPECT_FALSE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_EQ(Weight({}), 0.0);
  EXPECT_EQ(Log().alive, 0);
  kwhost::memory::FailAllocation(1);
  EXPECT_FALSE(falloff->SetMode(kShapeId, &bc));
  kwhost::memory::FailAllocation(1);
  Description description;
  EXPECT_FALSE(falloff->AddFalloffToDescription(&description, &bc));
  EXPECT_TRUE(description.Entries().empty());
  // Once memory is back, the same falloff works.
  EXPECT_TRUE(falloff->InitFalloff(&bc, doc, nullptr));
  EXPECT_EQ(Weight({}), Log().raw);
}

}  // namespace

// Scene evaluation: primitives' generator caches, deform caches, and the order and contract in
// which deformers run.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kwtest.h"

namespace {

// IDs under which SetUp registers Warp and the dirty-falloff test registers DirtyShape. Tests
// create Warp objects by kWarpId and select DirtyShape by writing kDirtyShapeId into a warp's
// FALLOFF_MODE.
constexpr LONG kWarpId = 1099111;
constexpr LONG kDirtyShapeId = 1099112;
constexpr LONG WARP_SCALE = 1000;   // Real 1: scales the object-local points
constexpr LONG WARP_OFFSET = 1001;  // Vector: then moves them, in object-local space
constexpr LONG WARP_FAIL = 1002;    // Bool: ModifyObject reports failure

/// One ModifyObject call as the deformer saw it.
struct ModifyCall {
  // The deformer and the object it was handed. op is the deform-cache copy, not the scene object,
  // as DeformerMovesACopyOfItsParentsPoints checks.
  BaseObject* mod;
  BaseObject* op;
  // The two matrices exactly as passed, compared later against the scene object's and the
  // deformer's global matrices.
  Matrix opMg, modMg;
};

// Every Warp and DirtyShape instance writes into this record. The host creates those instances
// itself, so a function-local static is how the tests reach them; SetUp, and each layout of the
// depth-first test, resets it by assigning a fresh EvalLog.
struct EvalLog {
  std::vector<std::string> calls;  // "check <deformer>", "modify <deformer> <object>"
  std::vector<ModifyCall> modifies;
  std::map<std::string, Bool> dirtyAtCheck;  // the deformer's data dirtiness in CheckDirty
  // What DirtyShape::CheckDirty answers; a test sets it to make the shape report a change.
  Bool shapeDirty = false;
};

EvalLog& Log() {
  static EvalLog log;
  return log;
}

/// A deformer that scales and then moves the points, weighted by its falloff. It polls the
/// break test once and stops without moving anything when asked to.
class Warp : public ObjectData {
 public:
  // Allocator handed to RegisterObjectPlugin in SetUp; the host calls it for each object allocated
  // with kWarpId.
  static NodeData* Alloc() { return NewObj<Warp>("tests\\evaluate", __LINE__); }

  // A new warp defaults to scale 1, so only its offset moves points until AddWarp writes both.
  // Init fails when the falloff cannot be allocated or prepared, which the allocation-failure test
  // can reach.
  Bool Init(GeListNode* node) override {
    auto* op = static_cast<BaseObject*>(node);
    op->GetDataInstance()->SetReal(WARP_SCALE, 1.0);
    falloff_ = C4D_Falloff::Alloc();
    return falloff_ && falloff_->InitFalloff(op->GetDataInstance(), nullptr, op);
  }
  // Releases the falloff that Init allocated.
  void Free(GeListNode*) override { C4D_Falloff::Free(falloff_); }
  // Logs the call and records whether the warp's data is dirty at this moment, before the pass
  // ends; it marks nothing itself.
  void CheckDirty(BaseObject* op, BaseDocument*) override {
    Log().calls.push_back("check " + op->GetName());
    Log().dirtyAtCheck[op->GetName()] = op->IsDirty(DIRTYFLAGS_DATA);
  }
  // The call is logged before anything can fail, so failing and interrupted calls still appear in
  // the call list.
  Bool ModifyObject(BaseObject* mod, BaseDocument* doc, BaseObject* op, const Matrix& opMg,
                    const Matrix& modMg, Real, LONG, BaseThread* thread) override {
    Log().calls.push_back("modify " + mod->GetName() + " " + op->GetName());
    Log().modifies.push_back({mod, op, opMg, modMg});
    BaseContainer* bc = mod->GetDataInstance();
    // A failing warp returns before touching its falloff or the points, so the pass sees the
    // failure with the copy untouched.
    if (bc->GetBool(WARP_FAIL)) return false;
    // Preparing again from the warp's current container and placement on every call picks up
    // parameter changes, and also a FALLOFF_MODE naming DirtyShape.
    falloff_->InitFalloff(bc, doc, mod);
    // The single break poll sits after preparation and before any point moves. It returns true, so
    // a heeded break leaves the copy exactly as received and is not reported as a failure.
    if (thread && thread->TestBreak()) return true;
    const Real scale = bc->GetReal(WARP_SCALE);
    const Vector offset = bc->GetVector(WARP_OFFSET);
    Vector* points = ToPoint(op)->GetPointW();
    for (LONG i = 0; i < ToPoint(op)->GetPointCount(); ++i) {
      Real w = 0;
      // The falloff is sampled at the point's global position (opMg times the local point), while
      // the move itself happens in object-local space.
      falloff_->Sample(opMg * points[i], &w);
      // Blends from the point towards p * scale + offset by weight w. Example: p (10, 0, 0), scale
      // 2, offset (0, 10, 0), w 0.5 gives target (20, 10, 0), difference (10, 10, 0), result (15,
      // 5, 0). With no falloff mode set the weight is 1, which Moved relies on.
      points[i] += (points[i] * scale + offset - points[i]) * w;
    }
    return true;
  }

 private:
  // Owned by this instance from Init to Free; null until Init.
  C4D_Falloff* falloff_ = nullptr;
};

/// A falloff shape whose only trait is the dirtiness the test gives it.
class DirtyShape : public FalloffData {
 public:
  // Allocator handed to RegisterFalloffPlugin by the test that uses this shape.
  static FalloffData* Alloc() { return NewObj<DirtyShape>("tests\\evaluate", __LINE__); }
  // Reports a change exactly while Log().shapeDirty is set; the host polls it.
  Bool CheckDirty(BaseContainer*) override { return Log().shapeDirty; }
};

// Each test starts with an empty log and Warp registered. TearDown clears the plug-in registry so
// registrations do not carry over into the next test.
class EvaluateTest : public kwtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The log is reset before registering, so nothing from an earlier test's instances remains.
    Log() = EvalLog();
    ASSERT_TRUE(RegisterObjectPlugin(kWarpId, "Warp", OBJECT_MODIFIER, Warp::Alloc, "", nullptr, 0,
                                     "Warp"));
  }
  void TearDown() override {
    HostTest::TearDown();
    kwhost::ClearRegistry();
  }

  /// Inserts `op` named `name` as the last child of `parent` (top level when null).
  template <class T>
  T* Add(T* op, BaseObject* parent, const char* name) {
    // Finds the last existing child, or the last top-level object, and inserts after it. Objects
    // therefore keep the order in which a test adds them, and the depth-first call orders checked
    // below depend on that.
    BaseObject* last = parent ? parent->GetDown() : doc->GetFirstObject();
    while (last && last->GetNext()) last = last->GetNext();
    doc->InsertObject(op, parent, last);
    op->SetName(name);
    return op;
  }
  // Scale and offset are written after insertion, over the defaults that Warp::Init set.
  BaseObject* AddWarp(BaseObject* parent, const char* name, Real scale, const Vector& offset) {
    BaseObject* warp = Add(BaseObject::Alloc(kWarpId), parent, name);
    warp->GetDataInstance()->SetReal(WARP_SCALE, scale);
    warp->GetDataInstance()->SetVector(WARP_OFFSET, offset);
    return warp;
  }
  PolygonObject* AddMesh(BaseObject* parent, const char* name) {
    return Add(kwtest::MakeGrid(20, 10, 2, 1), parent, name);
  }
  // Runs one full pass with caches built. The tests expect false when the pass is interrupted or
  // when a deformer or an allocation fails.
  Bool Execute(BaseThread* thread = nullptr) {
    return doc->ExecutePasses(thread, true, true, true, 0);
  }

  // The expected result of one warp at full weight, p * scale + offset per point; nesting two
  // calls models two warps applied in sequence.
  static std::vector<Vector> Moved(const std::vector<Vector>& points, Real scale,
                                   const Vector& offset) {
    std::vector<Vector> moved;
    for (const Vector& p : points) moved.push_back(p * scale + offset);
    return moved;
  }
  static void ExpectPoints(const std::vector<Vector>& expected, const BaseObject* op) {
    const std::vector<Vector> actual = kwtest::Points(op);
    // Asserting on the size first ends the check on a short result instead of indexing past the
    // end of actual.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(kwtest::VectorNear(expected[i], actual[i])) << "point " << i;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Generators

/// Every edge of a closed, consistently wound mesh is walked once in each direction.
bool ClosedAndConsistent(const PolygonObject* mesh) {
  // Counts each directed edge, from corner k to the next and wrapping at the last, over all
  // polygons. Example: quads 0-1-2-3 and 1-0-4-5 share an edge, walked 0→1 by the first and 1→0 by
  // the second. A hole leaves a reverse edge missing, and a flipped polygon walks an edge twice
  // the same way; either fails the check.
  std::map<std::pair<LONG, LONG>, int> walked;
  for (LONG i = 0; i < mesh->GetPolygonCount(); ++i) {
    const CPolygon& p = mesh->GetPolygonR()[i];
    const std::vector<LONG> corners =
        p.IsTriangle() ? std::vector<LONG>{p.a, p.b, p.c} : std::vector<LONG>{p.a, p.b, p.c, p.d};
    for (size_t k = 0; k < corners.size(); ++k) {
      ++walked[{corners[k], corners[(k + 1) % corners.size()]}];
    }
  }
  for (const auto& [edge, count] : walked) {
    if (count != 1 || walked.count({edge.second, edge.first}) != 1) return false;
  }
  return true;
}

/// Whether every polygon's face vector (b - a) × (c - a) points along `outward(centre)`.
template <class Outward>
bool FacesPointOutward(const PolygonObject* mesh, Outward outward) {
  // The face vector comes from the first three corners, and the centre averages all four corner
  // slots. A zero or negative dot product with the outward direction fails the mesh.
  const Vector* pts = mesh->GetPointR();
  for (LONG i = 0; i < mesh->GetPolygonCount(); ++i) {
    const CPolygon& p = mesh->GetPolygonR()[i];
    const Vector centre = (pts[p.a] + pts[p.b] + pts[p.c] + pts[p.d]) / 4.0;
    if (Dot(Cross(pts[p.b] - pts[p.a], pts[p.c] - pts[p.a]), outward(centre)) <= 0) return false;
  }
  return true;
}

TEST_F(EvaluateTest, PrimitivesBuildOrientedPolygonCaches) {
  // Where a closed mesh's outside lies from the centre of one of its polygons.
  using Outward = Vector (*)(const Vector& centre);
  // For shapes centred on the origin, the polygon centre itself points outward.
  const Outward fromOrigin = [](const Vector& centre) { return centre; };
  // A torus of ring radius 100: away from the ring's circle.
  const Outward fromRing = [](const Vector& c) {
    const Real r = std::sqrt(c.x * c.x + c.z * c.z);
    // Subtracting the nearest point of the radius-100 ring leaves the offset away from it. For
    // centre (110, 0, 0): r is 110, the ring point is (100, 0, 0) and outward is (10, 0, 0); for
    // (100, 5, 0) outward is (0, 5, 0).
    return c - Vector(c.x, 0, c.z) * (100.0 / r);
  };
  // One primitive per case: the parameters written into its container before the pass, the
  // expected point and polygon counts of its cache, and how to find its outside.
  struct PrimitiveCase {
    const char* name;
    LONG type;
    std::vector<std::pair<LONG, GeData>> params;
    LONG points, polygons;
    Outward outward;  // null: open, facing +Y
  } cases[] = {
      {"default plane", Oplane, {}, 21 * 21, 400, nullptr},
      {"plane 2 x 1", Oplane, {{1100, 100.0}, {1101, 50.0}, {1102, 2}, {1103, 1}}, 6, 2, nullptr},
      {"plane without segments", Oplane, {{1102, 0}, {1103, -4}}, 4, 1, nullptr},
      {"default cube", Ocube, {}, 8, 6, fromOrigin},
      {"segmented cube",
       Ocube,
       {{1100, Vector(10, 20, 30)}, {1102, 2}, {1103, 3}, {1104, 4}},
       3 * 4 * 5 - 1 * 2 * 3,
       2 * (2 * 3 + 3 * 4 + 2 * 4),
       fromOrigin},
      {"default sphere", Osphere, {}, 24 * 11 + 2, 24 * 12, fromOrigin},
      {"coarsest sphere", Osphere, {{1110, 5.0}, {1111, 3}}, 3 + 2, 6, fromOrigin},
      {"default cylinder", Ocylinder, {}, 16 * 5 + 2, 16 * 4 + 2 * 16, fromOrigin},
      {"coarse cylinder", Ocylinder, {{1112, 1}, {1113, 3}}, 3 * 2 + 2, 3 + 6, fromOrigin},
      {"default torus", Otorus, {}, 36 * 18, 36 * 18, fromRing},
      {"coarse torus", Otorus, {{1111, 12}, {1113, 3}}, 36, 36, fromRing},
  };
  // The default plane's 21 * 21 points and 400 quads form a 20 by 20 grid. The segmented cube's 2
  // x 3 x 4 lattice has 60 points minus 6 interior ones, with 2 * (6 + 12 + 8) = 52 surface quads.
  // The default sphere has 11 rings of 24 plus two poles. The default cylinder has 5 rings of 16
  // plus two cap centres, 64 side quads and two caps of 16. A torus wraps both ways, so its points
  // equal its polygons.
  for (const PrimitiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The coarse cases are small extremes. The sphere has one ring of 3 between two poles and 6
    // polygons. The cylinder has 2 rings of 3 plus two cap centres, with 3 side quads and 3 + 3
    // cap polygons. The torus has 12 by 3 = 36 of each. A plane with zero and negative segment
    // values is expected to come out as a single quad.
    BaseObject* op = Add(BaseObject::Alloc(c.type), nullptr, c.name);
    for (const auto& [id, value] : c.params) op->GetDataInstance()->SetData(id, value);
    // With a turned and moved global matrix, the outward tests around the origin still pass only
    // if the cache is built in the object's local space and carries the object's matrix.
    op->SetMg(Matrix(Vector(1, 2, 3), {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}));
    ASSERT_TRUE(Execute());
    ASSERT_NE(op->GetCache(), nullptr);
    ASSERT_TRUE(op->GetCache()->IsInstanceOf(Opolygon));
    const auto* mesh = static_cast<const PolygonObject*>(op->GetCache());
    EXPECT_EQ(mesh->GetPointCount(), c.points);
    EXPECT_EQ(mesh->GetPolygonCount(), c.polygons);
    // The cache must name its generator as owner.
    EXPECT_EQ(mesh->GetCacheOwner(), op);
    EXPECT_EQ(mesh->GetMg(), op->GetMg());
    EXPECT_EQ(op->GetDeformCache(), nullptr);  // no deformer
    if (c.outward) {
      EXPECT_TRUE(ClosedAndConsistent(mesh));
      EXPECT_TRUE(FacesPointOutward(mesh, c.outward));
    } else {
      // An open plane is not checked for closure; each face only has to point along +Y.
      EXPECT_TRUE(FacesPointOutward(mesh, [](const Vector&) { return Vector(0, 1, 0); }));
    }
  }
}

TEST_F(EvaluateTest, PrimitiveShapesFollowTheirParameters) {
  BaseObject* plane = Add(BaseObject::Alloc(Oplane), nullptr, "plane");
  // With default segments, a 300 by 500 plane has rows of 21 points spaced 300 / 20 = 15 along x,
  // starting at (-150, 0, -250). Index 21 starts the second row, 500 / 20 = 25 further along z.
  plane->GetDataInstance()->SetReal(1100, 300.0);
  plane->GetDataInstance()->SetReal(1101, 500.0);
  BaseObject* cube = Add(BaseObject::Alloc(Ocube), nullptr, "cube");
  cube->GetDataInstance()->SetVector(1100, Vector(10, 20, 30));
  BaseObject* sphere = Add(BaseObject::Alloc(Osphere), nullptr, "sphere");
  sphere->GetDataInstance()->SetReal(1110, 7.0);
  ASSERT_TRUE(Execute());

  // The plane lies in XZ, rows running along x from (-x, -z).
  const std::vector<Vector> planePoints = kwtest::Points(plane->GetCache());
  EXPECT_EQ(planePoints[0], Vector(-150, 0, -250));
  EXPECT_EQ(planePoints[1], Vector(-135, 0, -250));
  EXPECT_EQ(planePoints[21], Vector(-150, 0, -225));
  EXPECT_EQ(planePoints.back(), Vector(150, 0, 250));
  // GetRad gives half the extents: (150, 0, 250) for the plane and half of (10, 20, 30) for the
  // cube.
  EXPECT_EQ(plane->GetRad(), Vector(150, 0, 250));
  EXPECT_EQ(cube->GetRad(), Vector(5, 10, 15));
  // Each cube point sits at the half-size on every axis, so every point is a corner.
  for (const Vector& p : kwtest::Points(cube->GetCache())) {
    EXPECT_EQ(Vector(std::abs(p.x), std::abs(p.y), std::abs(p.z)), Vector(5, 10, 15));
  }
  const std::vector<Vector> spherePoints = kwtest::Points(sphere->GetCache());
  // The poles come first and last in the sphere's point list.
  EXPECT_EQ(spherePoints.front(), Vector(0, 7, 0));
  EXPECT_EQ(spherePoints.back(), Vector(0, -7, 0));
  for (const Vector& p : spherePoints) EXPECT_NEAR(Len(p), 7.0, 1e-12);
}

TEST_F(EvaluateTest, CylinderAndTorusFollowTheirParameters) {
  BaseObject* cylinder = Add(BaseObject::Alloc(Ocylinder), nullptr, "cylinder");
  cylinder->GetDataInstance()->SetReal(1110, 30.0);
  cylinder->GetDataInstance()->SetReal(1111, 80.0);
  BaseObject* torus = Add(BaseObject::Alloc(Otorus), nullptr, "torus");
  torus->GetDataInstance()->SetReal(1110, 60.0);
  torus->GetDataInstance()->SetReal(1112, 5.0);
  ASSERT_TRUE(Execute());
  // A radius of 30 and a height of 80 give a rad of (30, 40, 30).
  EXPECT_TRUE(kwtest::VectorNear(Vector(30, 40, 30), cylinder->GetRad()));
  for (const Vector& p : kwtest::Points(cylinder->GetCache())) {
    const Real r = std::sqrt(p.x * p.x + p.z * p.z);
    // Cap centres lie on the axis, with r exactly 0.
    EXPECT_TRUE(std::abs(r - 30.0) < 1e-12 || r == 0.0) << r;
    EXPECT_LE(std::abs(p.y), 40.0);
  }
  // Ring radius 60 plus pipe radius 5 gives 65 in x and z.
  EXPECT_NEAR(torus->GetRad().x, 65.0, 1e-9);
  EXPECT_NEAR(torus->GetRad().z, 65.0, 1e-9);
  for (const Vector& p : kwtest::Points(torus->GetCache())) {
    // Each point's distance from the radius-60 ring circle must equal the pipe radius of 5.
    const Real ring = std::sqrt(p.x * p.x + p.z * p.z) - 60.0;
    EXPECT_NEAR(std::sqrt(ring * ring + p.y * p.y), 5.0, 1e-12);
  }
}

// The twelve primitive types exist; those the host builds no mesh for have no cache.
TEST_F(EvaluateTest, PrimitivesWithoutAMeshHaveNoCache) {
  // Each type must still allocate; only the absence of a cache is expected.
  for (LONG type : {Oplatonic, Ocone, Odisc, Otube, Opyramid, Ocapsule, Ooiltank}) {
    BaseObject* op = BaseObject::Alloc(type);
    ASSERT_NE(op, nullptr) << type;
    Add(op, nullptr, "primitive");
  }
  ASSERT_TRUE(Execute());
  // Walks the top level, which holds only these objects.
  for (BaseObject* op = doc->GetFirstObject(); op; op = op->GetNext()) {
    EXPECT_EQ(op->GetCache(), nullptr) << op->GetType();
  }
}

// ---------------------------------------------------------------------------------------------
// Deformation

TEST_F(EvaluateTest, DeformerMovesACopyOfItsParentsPoints) {
  PolygonObject* mesh = AddMesh(nullptr, "mesh");
  // The mesh is turned, yet the expected points move by (0, 10, 0) in the mesh's own coordinates,
  // because the warp applies its offset in object-local space.
  mesh->SetMg(Matrix(Vector(0, 0, 50), {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}));
  VariableTag* map = mesh->MakeVariableTag(Tvertexmap, mesh->GetPointCount());
  map->SetName("w");
  // A single weight is set so that the copied tag can be checked for the same name and value.
  map->GetDataAddressW()[1] = 0.5f;
  BaseObject* warp = AddWarp(mesh, "warp", 1.0, Vector(0, 10, 0));
  // Offsetting the warp by 3 in x makes its global matrix differ from the mesh's, so the two
  // matrices handed to ModifyObject can be told apart.
  warp->SetMl(Matrix(Vector(3, 0, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  const std::vector<Vector> original = kwtest::Points(mesh);

  ASSERT_TRUE(Execute());
  BaseObject* deformed = mesh->GetDeformCache();
  ASSERT_NE(deformed, nullptr);
  ExpectPoints(Moved(original, 1.0, Vector(0, 10, 0)), deformed);
  // The scene object keeps its own points; only the copy moves.
  ExpectPoints(original, mesh);
  // The copy carries the tags, sits where its object is, and has no children.
  auto* mapCopy = static_cast<VariableTag*>(deformed->GetTag(Tvertexmap));
  ASSERT_NE(mapCopy, nullptr);
  EXPECT_EQ(mapCopy->GetName(), "w");
  EXPECT_EQ(mapCopy->GetDataAddressR()[1], 0.5f);
  EXPECT_EQ(deformed->GetMg(), mesh->GetMg());
  EXPECT_EQ(deformed->GetDown(), nullptr);
  EXPECT_EQ(static_cast<PolygonObject*>(deformed)->GetPolygonCount(), mesh->GetPolygonCount());

  // Exactly one call is made, and the op it receives is the copy, not the mesh.
  ASSERT_EQ(Log().modifies.size(), 1u);
  const ModifyCall& call = Log().modifies[0];
  EXPECT_EQ(call.mod, warp);
  EXPECT_EQ(call.op, deformed);
  EXPECT_EQ(call.opMg, mesh->GetMg());
  EXPECT_EQ(call.modMg, warp->GetMg());
}

TEST_F(EvaluateTest, DeformerAffectsItsParentAndEveryPointObjectBelowIt) {
  // The group holds a (with children a1 and spline), the warp and plane; outside and orphan sit at
  // the top level. The warp must reach siblings before and after it, and their descendants, but
  // never the group itself.
  BaseObject* group = Add(BaseObject::Alloc(Onull), nullptr, "group");
  PolygonObject* a = AddMesh(group, "a");
  PolygonObject* a1 = AddMesh(a, "a1");
  BaseObject* spline = Add(BaseObject::Alloc(Ospline), a, "spline");
  ASSERT_TRUE(ToPoint(spline)->ResizePoints(2));
  ToPoint(spline)->GetPointW()[1] = Vector(1, 1, 1);
  AddWarp(group, "warp", 1.0, Vector(0, 10, 0));
  BaseObject* plane = Add(BaseObject::Alloc(Oplane), group, "plane");
  PolygonObject* outside = AddMesh(nullptr, "outside");
  AddWarp(nullptr, "orphan", 1.0, Vector(0, 99, 0));  // no parent: affects nothing

  ASSERT_TRUE(Execute());
  // The cast is needed because the initializer list mixes PolygonObject* and BaseObject*.
  for (BaseObject* op : {static_cast<BaseObject*>(a), static_cast<BaseObject*>(a1), spline}) {
    SCOPED_TRACE(op->GetName());
    ASSERT_NE(op->GetDeformCache(), nullptr);
    ExpectPoints(Moved(kwtest::Points(op), 1.0, Vector(0, 10, 0)), op->GetDeformCache());
  }
  EXPECT_TRUE(spline->GetDeformCache()->IsInstanceOf(Ospline));
  // A primitive's deform cache hangs on its generator cache.
  EXPECT_EQ(plane->GetDeformCache(), nullptr);
  ASSERT_NE(plane->GetCache()->GetDeformCache(), nullptr);
  ExpectPoints(Moved(kwtest::Points(plane->GetCache()), 1.0, Vector(0, 10, 0)),
               plane->GetCache()->GetDeformCache());
  EXPECT_EQ(plane->GetCache()->GetDeformCache()->GetMg(), plane->GetMg());
  EXPECT_EQ(group->GetDeformCache(), nullptr);
  EXPECT_EQ(outside->GetDeformCache(), nullptr);
  // The warp is checked once and then modifies each affected object in depth-first order: a, then
  // a's children a1 and spline, then plane. The orphan is only checked, since it has no parent to
  // deform.
  const std::vector<std::string> expected = {"check warp",        "modify warp a",
                                             "modify warp a1",    "modify warp spline",
                                             "modify warp plane", "check orphan"};
  EXPECT_EQ(Log().calls, expected);
}

TEST_F(EvaluateTest, SplinesAreDeformedWithTheirKindSegmentsAndTangents) {
  BaseObject* group = Add(BaseObject::Alloc(Onull), nullptr, "group");
  // A Bezier spline of 3 points in segments of 1 and 2, closed, with one left tangent set. All of
  // these must carry over into the deformed copy.
  SplineObject* spline = Add(SplineObject::Alloc(3, SPLINETYPE_BEZIER), group, "spline");
  ASSERT_TRUE(spline->ResizeObject(3, 2));
  spline->GetSegmentW()[0].cnt = 1;
  spline->GetSegmentW()[1].cnt = 2;
  spline->GetTangentW()[2].vl = Vector(0, 1, 0);
  spline->SetClosed(true);
  BaseObject* circle = Add(BaseObject::Alloc(Osplinecircle), group, "circle");
  // Scale 2 with no offset doubles every point.
  AddWarp(group, "warp", 2.0, Vector());

  ASSERT_TRUE(Execute());
  auto* deformed = static_cast<SplineObject*>(spline->GetDeformCache());
  ASSERT_NE(deformed, nullptr);
  ASSERT_TRUE(deformed->IsInstanceOf(Ospline));
  EXPECT_EQ(deformed->GetInterpolationType(), SPLINETYPE_BEZIER);
  EXPECT_TRUE(deformed->IsClosed());
  ASSERT_EQ(deformed->GetSegmentCount(), 2);
  EXPECT_EQ(deformed->GetSegmentR()[1].cnt, 2);
  EXPECT_EQ(deformed->GetTangentR()[2].vl, Vector(0, 1, 0));
  // A circle's spline is its generator cache, deformed like a primitive's.
  SplineObject* generated = circle->GetRealSpline();
  ASSERT_NE(generated, nullptr);
  EXPECT_EQ(circle->GetCache(), generated);
  ExpectPoints(Moved(kwtest::Points(generated), 2.0, Vector()), generated->GetDeformCache());
  // The spline helper measures the deformed spline unless told otherwise.
  SplineHelp help;
  ASSERT_TRUE(help.InitSpline(circle));
  // At parameter 0 the circle's own spline starts at (0, -200, 0). The default InitSpline reads
  // the doubled copy, (0, -400, 0); the call with false as its last argument reads the undeformed
  // spline.
  EXPECT_EQ(help.GetPosition(0.0), Vector(0, -400, 0));
  ASSERT_TRUE(help.InitSpline(circle, Vector(), nullptr, true, false));
  EXPECT_EQ(help.GetPosition(0.0), Vector(0, -200, 0));
}

TEST_F(EvaluateTest, DeformersRunInDepthFirstTreeOrder) {
  // The scaling deformer and the moving one, in two arrangements: the one met first in a
  // depth-first walk of the tree works first.
  struct Layout {
    const char* name;
    bool scaleFirst;
    std::vector<std::string> calls;
  } layouts[] = {
      {"scale above the mesh",
       true,
       {"check scale", "modify scale mesh", "check move", "modify move mesh"}},
      {"scale after the mesh",
       false,
       {"check move", "modify move mesh", "check scale", "modify scale mesh"}},
  };
  // Each layout builds its own group and frees it at the end.
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    Log() = EvalLog();
    BaseObject* group = Add(BaseObject::Alloc(Onull), nullptr, "group");
    // In the first layout, scale precedes the mesh among the group's children. In the second it
    // follows the mesh, so the mesh's child move is reached first.
    if (layout.scaleFirst) AddWarp(group, "scale", 2.0, Vector());
    PolygonObject* mesh = AddMesh(group, "mesh");
    AddWarp(mesh, "move", 1.0, Vector(0, 10, 0));
    if (!layout.scaleFirst) AddWarp(group, "scale", 2.0, Vector());

    ASSERT_TRUE(Execute());
    EXPECT_EQ(Log().calls, layout.calls);
    std::vector<Vector> expected = kwtest::Points(mesh);
    // Order matters because scaling also multiplies an earlier offset. From (10, 0, 0), scaling
    // then moving gives (20, 10, 0), while moving then scaling gives (20, 20, 0).
    expected = layout.scaleFirst ? Moved(Moved(expected, 2.0, {}), 1.0, Vector(0, 10, 0))
                                 : Moved(Moved(expected, 1.0, Vector(0, 10, 0)), 2.0, {});
    ExpectPoints(expected, mesh->GetDeformCache());
    // The second layout expects only its own four calls, so this layout's objects must be gone
    // before it runs.
    BaseObject::Free(group);
  }
}

TEST_F(EvaluateTest, DisabledDeformerIsSkipped) {
  PolygonObject* mesh = AddMesh(nullptr, "mesh");
  BaseObject* off = AddWarp(mesh, "off", 1.0, Vector(0, 10, 0));
  // A warp whose deform mode is off is neither checked nor run, and no deform cache appears.
  off->SetDeformMode(false);
  ASSERT_TRUE(Execute());
  EXPECT_TRUE(Log().calls.empty());
  EXPECT_EQ(mesh->GetDeformCache(), nullptr);

  AddWarp(mesh, "on", 2.0, Vector());
  ASSERT_TRUE(Execute());
  // The log was not reset, but the first pass left it empty, so these are the second pass's calls
  // alone; the disabled warp still contributes none.
  const std::vector<std::string> expected = {"check on", "modify on mesh"};
  EXPECT_EQ(Log().calls, expected);
  ExpectPoints(Moved(kwtest::Points(mesh), 2.0, {}), mesh->GetDeformCache());
}

TEST_F(EvaluateTest, CachesAreRebuiltFromTheSceneEveryPass) {
  PolygonObject* mesh = AddMesh(nullptr, "mesh");
  BaseObject* warp = AddWarp(mesh, "warp", 1.0, Vector(0, 10, 0));
  BaseObject* plane = Add(BaseObject::Alloc(Oplane), nullptr, "plane");
  const std::vector<Vector> original = kwtest::Points(mesh);

  ASSERT_TRUE(Execute());
  // After two passes the expected offset is still 10, not 20, because each pass starts again from
  // the mesh's own points.
  ASSERT_TRUE(Execute());
  // The second pass starts again from the object's own points, not from the last result.
  ExpectPoints(Moved(original, 1.0, Vector(0, 10, 0)), mesh->GetDeformCache());

  warp->GetDataInstance()->SetVector(WARP_OFFSET, Vector(-1, 0, 0));
  // Changes take effect on the next pass: the new offset replaces the old one, and a plane width
  // of 40 gives rad.x 20.
  plane->GetDataInstance()->SetReal(1100, 40.0);
  ASSERT_TRUE(Execute());
  ExpectPoints(Moved(original, 1.0, Vector(-1, 0, 0)), mesh->GetDeformCache());
  EXPECT_EQ(plane->GetRad().x, 20.0);

  // Once the deformer is gone, so is the deform cache.
  BaseObject::Free(warp);
  ASSERT_TRUE(Execute());
  EXPECT_EQ(mesh->GetDeformCache(), nullptr);
}

TEST_F(EvaluateTest, DeformerIsCheckedBeforeItRunsAndCleanAfterwards) {
  PolygonObject* mesh = AddMesh(nullptr, "mesh");
  BaseObject* warp = AddWarp(mesh, "warp", 1.0, Vector(0, 10, 0));
  ASSERT_TRUE(Execute());
  EXPECT_TRUE(Log().dirtyAtCheck["warp"]);  // new
  // After the pass, both the warp's data flag and its container's dirty count are cleared.
  EXPECT_FALSE(warp->IsDirty(DIRTYFLAGS_DATA));
  EXPECT_EQ(warp->GetDataInstance()->GetDirty(), 0);

  ASSERT_TRUE(Execute());
  // An unchanged second pass sees the warp clean. The scale change then makes it dirty at the
  // third check, and that pass clears the container again.
  EXPECT_FALSE(Log().dirtyAtCheck["warp"]);
  warp->GetDataInstance()->SetReal(WARP_SCALE, 3.0);
  ASSERT_TRUE(Execute());
  EXPECT_TRUE(Log().dirtyAtCheck["warp"]);
  EXPECT_EQ(warp->GetDataInstance()->GetDirty(), 0);
}

// After a pass every object of the scene counts as evaluated: `IsDirty` reports what changed
// since, for the dirty checks of the next pass.
TEST_F(EvaluateTest, ObjectsAreCleanAfterAPass) {
  BaseObject* group = Add(BaseObject::Alloc(Onull), nullptr, "group");
  PolygonObject* mesh = AddMesh(group, "mesh");
  BaseObject* sphere = Add(BaseObject::Alloc(Osphere), nullptr, "sphere");
  for (BaseObject* op : {group, static_cast<BaseObject*>(mesh), sphere}) {
    // Freshly added objects report dirty in every kind.
    EXPECT_TRUE(op->IsDirty(DIRTYFLAGS_ALL_KINDS));
  }
  ASSERT_TRUE(Execute());
  for (BaseObject* op : {group, static_cast<BaseObject*>(mesh), sphere}) {
    EXPECT_FALSE(op->IsDirty(DIRTYFLAGS_ALL_KINDS)) << op->GetName();
  }
  group->SetMg(Matrix(Vector(1, 0, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  sphere->GetDataInstance()->SetReal(1110, 3.0);
  EXPECT_TRUE(mesh->IsDirty(DIRTYFLAGS_MATRIX));  // moved with its parent
  EXPECT_TRUE(sphere->IsDirty(DIRTYFLAGS_DATA));
  ASSERT_TRUE(Execute());
  EXPECT_FALSE(mesh->IsDirty(DIRTYFLAGS_ALL_KINDS));
}

TEST_F(EvaluateTest, FalloffShapeChangeMarksItsDeformerDirty) {
  // DirtyShape is registered only for this test; the fixture's TearDown clears the registry.
  ASSERT_TRUE(
      RegisterFalloffPlugin(kDirtyShapeId, "Dirty", 0, DirtyShape::Alloc, "", "DirtyShape"));
  PolygonObject* mesh = AddMesh(nullptr, "mesh");
  BaseObject* warp = AddWarp(mesh, "warp", 1.0, Vector());
  // The warp's falloff switches to DirtyShape at its next preparation, which happens inside
  // ModifyObject.
  warp->GetDataInstance()->SetLong(FALLOFF_MODE, kDirtyShapeId);
  ASSERT_TRUE(Execute());
  // A second pass lets the warp settle, so the check that matters starts from a clean state.
  ASSERT_TRUE(Execute());
  EXPECT_FALSE(Log().dirtyAtCheck["warp"]);

  // The shape now reports a change. The warp must already read as dirty when its CheckDirty runs,
  // and the pass still succeeds and clears it afterwards.
  Log().shapeDirty = true;
  EXPECT_TRUE(Execute());
  EXPECT_TRUE(Log().dirtyAtCheck["warp"]);
  EXPECT_FALSE(warp->IsDirty(DIRTYFLAGS_DATA));
}

TEST_F(EvaluateTest, BreakStopsThePass) {
  PolygonObject* mesh = AddMesh(nullptr, "mesh");
  AddWarp(mesh, "first", 1.0, Vector(0, 10, 0));
  AddWarp(mesh, "second", 1.0, Vector(0, 10, 0));
  BaseThread thread;

  // A break before the pass starts: nothing is built.
  thread.RequestBreakAfter(0);
  // The interrupted pass returns false, and neither check nor modify runs.
  EXPECT_FALSE(Execute(&thread));
  EXPECT_EQ(mesh->GetDeformCache(), nullptr);
  EXPECT_TRUE(Log().calls.empty());

  // A break the first deformer heeds: it leaves the points, and the second does not run.
  thread.RequestBreakAfter(1);
  EXPECT_FALSE(Execute(&thread));
  const std::vector<std::string> expected = {"check first", "modify first mesh"};
  EXPECT_EQ(Log().calls, expected);
  ASSERT_NE(mesh->GetDeformCache(), nullptr);
  // A deform cache exists but holds the mesh's own points: the first warp stopped before moving,
  // and the second was never called.
  ExpectPoints(kwtest::Points(mesh), mesh->GetDeformCache());

  // With -1 the pass runs through; both warps add (0, 10, 0), giving 20 in y.
  thread.RequestBreakAfter(-1);
  EXPECT_TRUE(Execute(&thread));
  ExpectPoints(Moved(kwtest::Points(mesh), 1.0, Vector(0, 20, 0)), mesh->GetDeformCache());
}

TEST_F(EvaluateTest, FailingDeformerFailsThePass) {
  PolygonObject* mesh = AddMesh(nullptr, "mesh");
  BaseObject* failing = AddWarp(mesh, "failing", 1.0, Vector(0, 10, 0));
  // WARP_FAIL makes ModifyObject return false before anything moves.
  failing->GetDataInstance()->SetBool(WARP_FAIL, true);
  AddWarp(mesh, "later", 1.0, Vector(0, 10, 0));
  EXPECT_FALSE(Execute());
  // The failure ends the pass, so later is neither checked nor run.
  const std::vector<std::string> expected = {"check failing", "modify failing mesh"};
  EXPECT_EQ(Log().calls, expected);
  // The failed deformer has not been evaluated: it stays dirty for the next pass.
  EXPECT_TRUE(failing->IsDirty(DIRTYFLAGS_DATA));
}

TEST_F(EvaluateTest, AllocationFailureFailsThePassCleanly) {
  // The scene mixes a tagged mesh, a warp and a generator, so a pass copies, generates and
  // deforms.
  BaseObject* group = Add(BaseObject::Alloc(Onull), nullptr, "group");
  PolygonObject* mesh = AddMesh(group, "mesh");
  mesh->MakeVariableTag(Tvertexmap, mesh->GetPointCount())->SetName("w");
  AddWarp(group, "warp", 2.0, Vector(0, 10, 0));
  BaseObject* plane = Add(BaseObject::Alloc(Oplane), group, "plane");
  const std::vector<Vector> original = kwtest::Points(mesh);

  Bool succeeded = false;
  // Each round arms FailAllocation with a growing count, runs a pass and disarms with 0 before
  // checking. The loop stops at the first round whose pass succeeds and must reach one within 199
  // rounds. Whatever failed, the mesh's own points must stay unchanged.
  for (LLONG n = 1; n < 200 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    kwhost::memory::FailAllocation(n);
    succeeded = Execute();
    kwhost::memory::FailAllocation(0);
    ExpectPoints(original, mesh);  // the scene itself never changes
  }
  EXPECT_TRUE(succeeded);
  // After all the failures, one ordinary pass must still produce complete results for both the
  // mesh and the plane.
  ASSERT_TRUE(Execute());
  ExpectPoints(Moved(original, 2.0, Vector(0, 10, 0)), mesh->GetDeformCache());
  ExpectPoints(Moved(kwtest::Points(plane->GetCache()), 2.0, Vector(0, 10, 0)),
               plane->GetCache()->GetDeformCache());
}

}  // namespace

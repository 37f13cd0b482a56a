// The source testers: their kernels, each tester on small scenes with known answers, and the
// spatial indexes against the plain scans they replace, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "falloff/defaulttester.h"
#include "falloff/geometrytester.h"
#include "falloff/pointtree.h"
#include "falloff/primitivetester.h"
#include "falloff/sourcegeometry.h"
#include "falloff/splinetester.h"
#include "falloff/triangletree.h"
#include "kwtest.h"

namespace {

constexpr Real kNaN = std::numeric_limits<Real>::quiet_NaN();
constexpr Real kInf = std::numeric_limits<Real>::infinity();

/// Equal to the bit (a NaN equals a NaN of the same bits).
bool SameBits(Real a, Real b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool SameBits(const Vector& a, const Vector& b) {
  return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

bool IsNaN(const Vector& v) {
  return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

/// A box of half size `half` about the origin, six quads wound so that (b − a) × (c − a)
/// points out of it.
PolygonObject* MakeBox(const Vector& half) {
  std::vector<Vector> points;
  for (int i = 0; i < 8; ++i) {
    const Real x = (i == 1 || i == 2 || i == 5 || i == 6) ? half.x : -half.x;
    const Real y = (i == 2 || i == 3 || i == 6 || i == 7) ? half.y : -half.y;
    const Real z = i >= 4 ? half.z : -half.z;
    points.emplace_back(x, y, z);
  }
  return kwtest::MakePolygonObject(
      points, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}});
}

Matrix Moved(const Vector& offset) {
  // Turned a quarter about Y and moved, so that local and global space differ.
  return Matrix(offset, Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0));
}

// ---- Kernels -------------------------------------------------------------------------------

struct TriangleCase {
  const char* name;
  Vector local, a, b, c;
  Vector expected;  // NaN components: the answer is not a number
  Bool edgeHit;
};

class ClosestPoint : public ::testing::TestWithParam<TriangleCase> {};

TEST_P(ClosestPoint, OnFaceEdgeOrCorner) {
  const TriangleCase& t = GetParam();
  Bool edgeHit = !t.edgeHit;
  const Vector got = ClosestPointOnTriangle(t.local, t.a, t.b, t.c, &edgeHit);
  if (IsNaN(t.expected)) {
    EXPECT_TRUE(IsNaN(got)) << got.x << " " << got.y << " " << got.z;
  } else {
    EXPECT_TRUE(kwtest::VectorNear(t.expected, got, 1e-12));
  }
  EXPECT_EQ(edgeHit, t.edgeHit);
}

const Vector kO(0, 0, 0), kX2(2, 0, 0), kZ2(0, 0, 2);
INSTANTIATE_TEST_SUITE_P(
    Table, ClosestPoint,
    ::testing::Values(
        TriangleCase{"AboveTheFace", {0.5, 3, 0.5}, kO, kX2, kZ2, {0.5, 0, 0.5}, false},
        TriangleCase{"BelowTheFace", {0.5, -3, 0.5}, kO, kX2, kZ2, {0.5, 0, 0.5}, false},
        TriangleCase{"OnTheFace", {0.25, 0, 1}, kO, kX2, kZ2, {0.25, 0, 1}, false},
        TriangleCase{"BeyondAnEdge", {1, 1, -1}, kO, kX2, kZ2, {1, 0, 0}, true},
        TriangleCase{"BeyondTheSlantedEdge", {2, 0, 2}, kO, kX2, kZ2, {1, 0, 1}, true},
        TriangleCase{"BeyondACorner", {-1, 0.5, -1}, kO, kX2, kZ2, {0, 0, 0}, true},
        TriangleCase{"PastTheFarCorner", {3, 0, -1}, kO, kX2, kZ2, {2, 0, 0}, true},
        // Corners on one line span no face: measured to the edges, not to the position itself.
        TriangleCase{"CornersOnALine", {1, 5, 0}, kO, {1, 0, 0}, kX2, {1, 0, 0}, true},
        // A zero-length (b, c) never replaces the answer of (a, b) ...
        TriangleCase{"ZeroLengthSecondEdge", {1, 1, 0}, kO, kX2, kX2, {1, 0, 0}, true},
        // ... but a zero-length (a, b) gives no number at all, which no caller accepts.
        TriangleCase{"ZeroLengthFirstEdge", {1, 1, 1}, kO, kO, kZ2, {kNaN, kNaN, kNaN}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceKernels, NearestVertexIsTheFirstOfEquals) {
  const std::vector<Vector> points = {{5, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {kNaN, 0, 0}};
  EXPECT_EQ(NearestVertexScan(points.data(), 5, Vector(0, 0, 0)), 1);
  EXPECT_EQ(NearestVertexScan(points.data(), 5, Vector(1, 0, 0)), 1);
  EXPECT_EQ(NearestVertexScan(points.data(), 5, Vector(-0.9, 0, 0)), 2);
  // Nothing at a finite distance: the first point.
  EXPECT_EQ(NearestVertexScan(points.data(), 5, Vector(kInf, 0, 0)), 0);
  EXPECT_EQ(NearestVertexScan(points.data(), 0, Vector()), 0);
}

TEST(SourceKernels, TouchesVertexByIndexOrPosition) {
  const std::vector<Vector> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {-0.0, 0, 0}};
  const CPolygon triangle(0, 1, 2);
  EXPECT_TRUE(TouchesVertex(triangle, 1, points.data()));
  EXPECT_TRUE(TouchesVertex(triangle, 3, points.data()));  // at point 0's position
  EXPECT_TRUE(TouchesVertex(triangle, 4, points.data()));  // -0 is at +0
  EXPECT_FALSE(TouchesVertex(CPolygon(1, 2, 1), 0, points.data()));
}

// ---- Default and geometry testers ----------------------------------------------------------

class TesterTest : public kwtest::HostTest {
 protected:
  void TearDown() override {
    DefaultTester::Free(geometry);
    DefaultTester::Free(prepared);
    HostTest::TearDown();
  }
  void MakeTesters() {
    geometry = GeometryTester::Alloc();
    prepared = GeometryTester::Alloc();
    ASSERT_TRUE(geometry && prepared);
  }
  BaseObject* Insert(BaseObject* op, const Matrix& mg = Matrix()) {
    EXPECT_NE(op, nullptr);
    doc->InsertObject(op, nullptr, nullptr);
    op->SetMg(mg);
    return op;
  }

  GeometryTester* geometry = nullptr;  // measures live
  GeometryTester* prepared = nullptr;  // measures through its index
};

TEST_F(TesterTest, DefaultTesterMeasuresOriginsAndKeepsTheNearest) {
  DefaultTester* tester = DefaultTester::Alloc();
  ASSERT_NE(tester, nullptr);
  BaseObject* far =
      Insert(BaseObject::Alloc(Onull), Matrix(Vector(0, 10, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  BaseObject* near =
      Insert(BaseObject::Alloc(Onull), Matrix(Vector(3, 4, 0), {2, 0, 0}, {0, 2, 0}, {0, 0, 2}));
  tester->Reset();
  EXPECT_FALSE(tester->Measured());
  tester->Test(Vector(), far);
  tester->Test(Vector(), near);
  tester->Test(Vector(), far);
  EXPECT_EQ(tester->bestDistanceSq, 25.0);
  EXPECT_EQ(tester->bestObject, near);
  tester->Reset();
  EXPECT_EQ(tester->bestObject, nullptr);
  EXPECT_EQ(tester->bestDistanceSq, kNoDistance);
  DefaultTester::Free(tester);
}

struct GeometryCase {
  const char* name;
  Bool usePolygons, allPolygons, insideTest, innerSource;
  Vector at;           // in the box's local space
  Real expected;       // squared distance; kNoDistance: nothing recorded
  LONG expectedIndex;  // -1: not checked
};

class GeometryCases : public TesterTest, public ::testing::WithParamInterface<GeometryCase> {};

// A box of half size 1, moved and turned, measured live and through its index.
TEST_P(GeometryCases, BoxFromOneSide) {
  const GeometryCase& c = GetParam();
  MakeTesters();
  const Matrix mg = Moved(Vector(10, 0, 0));
  BaseObject* box = Insert(MakeBox(Vector(1, 1, 1)), mg);
  for (GeometryTester* tester : {geometry, prepared}) {
    tester->SetUsePolygons(c.usePolygons);
    tester->SetAllPolygons(c.allPolygons);
    tester->SetInsideTest(c.insideTest);
    tester->SetInnerSource(c.innerSource);
  }
  ASSERT_TRUE(prepared->Prepare(box));
  for (GeometryTester* tester : {geometry, prepared}) {
    SCOPED_TRACE(tester == geometry ? "live" : "prepared");
    tester->Reset();
    tester->Test(mg * c.at, box);
    EXPECT_NEAR(tester->bestDistanceSq, c.expected, 1e-9);
    if (c.expected != 0.0 && c.expected != kNoDistance) {
      EXPECT_EQ(tester->bestObject, box);
    }
    if (c.expectedIndex >= 0) {
      EXPECT_EQ(tester->bestIndex, c.expectedIndex);
    }
  }
  EXPECT_EQ(geometry->bestDistanceSq, prepared->bestDistanceSq);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeometryCases,
    ::testing::Values(
        GeometryCase{"OnAVertex", false, false, false, true, {1, 1, 1}, 0.0, 6},
        GeometryCase{"NearestVertex", false, false, false, true, {3, 1, 1}, 4.0, 6},
        GeometryCase{"AboveAFace", true, false, false, true, {0.25, 0.5, 3}, 4.0, 6},
        GeometryCase{"AboveAFaceAllPolygons", true, true, false, true, {0.25, 0.5, 3}, 4.0, -1},
        GeometryCase{"BeyondAnEdge", true, false, false, true, {2, 0.5, 2}, 2.0, -1},
        GeometryCase{"InsideAnInnerSource", true, false, true, true, {0.5, 0.2, 0.1}, 0.0, -1},
        GeometryCase{"OutsideAnInnerSource", true, false, true, true, {3, 0.2, 0.1}, 4.0, -1},
        GeometryCase{"PastACornerOfAnInnerSource", true, false, true, true, {2, 2, 2}, 3.0, -1},
        GeometryCase{"InsideAnOuterSource", true, false, true, false, {0.5, 0.2, 0.1}, 0.25, -1},
        GeometryCase{"OutsideAnOuterSource", true, false, true, false, {3, 0.2, 0.1}, 0.0, -1},
        GeometryCase{
            "InsideAnInnerSourceAllPolygons", true, true, true, true, {0.5, 0.2, 0.1}, 0.0, -1},
        GeometryCase{
            "OutsideAnInnerSourceAllPolygons", true, true, true, true, {3, 0.2, 0.1}, 4.0, -1},
        GeometryCase{
            "InsideAnOuterSourceAllPolygons", true, true, true, false, {0.5, 0.2, 0.1}, 0.25, -1},
        GeometryCase{
            "OutsideAnOuterSourceAllPolygons", true, true, true, false, {3, 0.2, 0.1}, 0.0, -1},
        // Without the inside test the inside of a closed object is measured to its surface.
        GeometryCase{"InsideWithoutTheTest", true, true, false, true, {0.5, 0.2, 0.1}, 0.25, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TesterTest, ObjectsWithoutPolygonsOrPoints) {
  MakeTesters();
  const Matrix mg(Vector(0, 5, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  BaseObject* empty = Insert(kwtest::MakePolygonObject({}, {}), mg);
  BaseObject* cloud = Insert(kwtest::MakePolygonObject({{1, 0, 0}, {0, 0, 3}}, {}), mg);
  // Points and polygons without points: polygons whose corners do not exist are left out.
  BaseObject* broken =
      Insert(kwtest::MakePolygonObject({{1, 0, 0}, {2, 0, 0}}, {{0, 1, 7}, {0, 1, -1, 1}}), mg);
  for (Bool all : {false, true}) {
    SCOPED_TRACE(all ? "all polygons" : "near polygons");
    for (GeometryTester* tester : {geometry, prepared}) {
      tester->SetAllPolygons(all);
      tester->SetInsideTest(true);
    }
    for (BaseObject* op : {empty, cloud, broken}) ASSERT_TRUE(prepared->Prepare(op));
    for (GeometryTester* tester : {geometry, prepared}) {
      // Near polygons: no points, nothing measured. All polygons: measured to the origin.
      tester->Reset();
      tester->Test(Vector(0, 0, 0), empty);
      EXPECT_EQ(tester->bestDistanceSq, all ? 25.0 : kNoDistance);
      // No polygon takes part: the origin, without inside test.
      tester->Reset();
      tester->Test(Vector(0, 0, 0), cloud);
      EXPECT_EQ(tester->bestDistanceSq, 25.0);
      tester->Reset();
      tester->Test(Vector(0, 0, 0), broken);
      EXPECT_EQ(tester->bestDistanceSq, 25.0);
    }
  }
}

// ---- Primitives -----------------------------------------------------------------------------

class PrimitiveTest : public TesterTest {
 protected:
  void SetUp() override {
    TesterTest::SetUp();
    primitive = PrimitiveTester::Alloc();
    ASSERT_NE(primitive, nullptr);
  }
  void TearDown() override {
    DefaultTester::Free(primitive);
    TesterTest::TearDown();
  }
  PrimitiveTester* primitive = nullptr;
};

TEST_F(PrimitiveTest, MeasuredThroughTheCacheOrAConvertedCopy) {
  const Matrix mg = Moved(Vector(0, 0, 50));
  BaseObject* parent =
      Insert(BaseObject::Alloc(Onull), Matrix(Vector(5, 0, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  BaseObject* cube = BaseObject::Alloc(Ocube);
  ASSERT_NE(cube, nullptr);
  doc->InsertObject(cube, parent, nullptr);
  cube->SetMg(mg);
  cube->GetDataInstance()->SetVector(1100, Vector(20, 20, 20));
  const Vector outside = mg * Vector(0, 0, 25);  // 15 in front of a face
  const Vector inside = mg * Vector(0, 2, 3);

  // Without a cache: converted copies, each freed again.
  ASSERT_EQ(cube->GetCache(), nullptr);
  const LLONG live = kwhost::memory::LiveBlocks();
  primitive->Reset();
  primitive->Test(outside, cube);
  EXPECT_NEAR(primitive->bestDistanceSq, 225.0, 1e-9);
  EXPECT_EQ(primitive->bestObject, cube);
  EXPECT_EQ(kwhost::memory::LiveBlocks(), live);
  primitive->Reset();
  primitive->Test(inside, cube);
  EXPECT_EQ(primitive->bestDistanceSq, 0.0);

  // Prepared: one copy, kept until released.
  ASSERT_TRUE(primitive->Prepare(cube));
  primitive->Reset();
  primitive->Test(outside, cube);
  EXPECT_NEAR(primitive->bestDistanceSq, 225.0, 1e-9);
  EXPECT_EQ(primitive->bestObject, cube);
  primitive->ReleasePrepared();
  EXPECT_EQ(kwhost::memory::LiveBlocks(), live);

  // With the cache of a pass: measured through it.
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
  ASSERT_NE(cube->GetCache(), nullptr);
  primitive->Reset();
  primitive->Test(outside, cube);
  EXPECT_NEAR(primitive->bestDistanceSq, 225.0, 1e-9);
  EXPECT_EQ(primitive->bestObject, cube->GetCache());

  // Switched off: nothing.
  cube->SetDeformMode(false);
  primitive->Reset();
  primitive->Test(outside, cube);
  EXPECT_FALSE(primitive->Measured());
}

TEST_F(PrimitiveTest, PrimitiveWithoutAMeshIsSkipped) {
  BaseObject* cone = Insert(BaseObject::Alloc(Ocone));
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
  EXPECT_EQ(cone->GetCache(), nullptr);
  const LLONG live = kwhost::memory::LiveBlocks();
  primitive->Reset();
  primitive->Test(Vector(1, 2, 3), cone);
  EXPECT_FALSE(primitive->Measured());
  ASSERT_TRUE(primitive->Prepare(cone));
  primitive->Test(Vector(1, 2, 3), cone);
  EXPECT_FALSE(primitive->Measured());
  primitive->ReleasePrepared();
  EXPECT_EQ(kwhost::memory::LiveBlocks(), live);
}

// ---- Splines --------------------------------------------------------------------------------

TEST(SplineSampling, StepsAreKeptInRange) {
  struct Case {
    Real coarse, finest, step, minStep;
  } cases[] = {
      {0.02, 0.002, 0.02, 0.002},  // the defaults of the falloff
      {0.0, 0.0, 2e-5, 2e-5 * 0.49},   {0.02, 0.015, 0.02, 0.02 * 0.49}, {3.0, 2.0, 1.0, 0.49},
      {-1.0, -1.0, 2e-5, 2e-5 * 0.49}, {0.5, 1e-7, 0.5, 1e-5},
  };
  SplineTester* tester = SplineTester::Alloc();
  ASSERT_NE(tester, nullptr);
  for (const Case& c : cases) {
    tester->SetSampling(c.coarse, c.finest);
    EXPECT_EQ(tester->step, c.step) << c.coarse << " " << c.finest;
    EXPECT_EQ(tester->minStep, c.minStep) << c.coarse << " " << c.finest;
  }
  DefaultTester::Free(tester);
}

class SplineTest : public kwtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    tester = SplineTester::Alloc();
    ASSERT_NE(tester, nullptr);
    tester->SetSampling(0.02, 0.002);
  }
  void TearDown() override {
    DefaultTester::Free(tester);
    HostTest::TearDown();
  }
  /// A straight spline along X from 0 to 100, in the document.
  SplineObject* Line() {
    SplineObject* spline = SplineObject::Alloc(2, SPLINETYPE_LINEAR);
    EXPECT_NE(spline, nullptr);
    spline->GetPointW()[1] = Vector(100, 0, 0);
    doc->InsertObject(spline, nullptr, nullptr);
    return spline;
  }
  SplineTester* tester = nullptr;
};

TEST_F(SplineTest, CoarseSamplesThenRefinement) {
  SplineObject* line = Line();
  tester->ClearSplines();
  tester->AddSpline(line);
  const Vector at(50.3, 30, 0);
  tester->Reset();
  tester->Test(at, line);
  // The coarse samples sit at 1, 3, 5, ... 99.
  EXPECT_NEAR(tester->bestDistanceSq, 900.0 + 0.7 * 0.7, 1e-9);
  EXPECT_EQ(tester->bestObject, line);
  EXPECT_NEAR(tester->bestOffset, 0.51, 1e-12);
  const Real coarse = tester->bestDistanceSq;
  tester->Refine(at);
  EXPECT_LT(tester->bestDistanceSq, coarse);
  EXPECT_NEAR(tester->bestDistanceSq, 900.0, 0.1);

  // Prepared samples give the same bits.
  ASSERT_TRUE(tester->PrepareSamples());
  tester->Reset();
  tester->Test(at, line);
  EXPECT_EQ(tester->bestDistanceSq, coarse);
}

TEST_F(SplineTest, SwitchedOffOrEmptySplinesAreSkipped) {
  SplineObject* line = Line();
  BaseObject* nothing = BaseObject::Alloc(5175);  // a spline generator the host builds nothing for
  ASSERT_NE(nothing, nullptr);
  doc->InsertObject(nothing, nullptr, nullptr);
  tester->ClearSplines();
  tester->AddSpline(line);
  tester->AddSpline(nothing);
  tester->Reset();
  line->SetDeformMode(false);
  tester->Test(Vector(), line);
  tester->Test(Vector(), nothing);
  EXPECT_FALSE(tester->Measured());
  // The evaluator that could not be prepared is taken when the spline is first tested.
  EXPECT_NE(tester->FindSpline(nothing), nullptr);
  EXPECT_FALSE(tester->FindSpline(nothing)->Exists());
}

// ---- Indexes against the plain scans ---------------------------------------------------------

/// Random points: on a coarse lattice (so that many distances tie) or anywhere in a box.
std::vector<Vector> RandomPoints(std::mt19937_64& rng, int count, Real size, bool lattice) {
  std::uniform_real_distribution<Real> any(-size, size);
  std::uniform_int_distribution<int> step(-4, 4);
  std::vector<Vector> points;
  for (int i = 0; i < count; ++i) {
    if (lattice) {
      points.emplace_back(step(rng) * size / 4, step(rng) * size / 4, step(rng) * size / 4);
    } else {
      points.emplace_back(any(rng), any(rng), any(rng));
    }
  }
  return points;
}

/// Positions to ask from: random ones, every point itself, midpoints of point pairs (edges),
/// centroids of triples (faces), a few far away and some that are not numbers.
std::vector<Vector> Queries(std::mt19937_64& rng, const std::vector<Vector>& points, Real size) {
  std::vector<Vector> queries = RandomPoints(rng, 200, size * 1.5, false);
  const std::vector<Vector> lattice = RandomPoints(rng, 100, size * 1.5, true);
  queries.insert(queries.end(), lattice.begin(), lattice.end());
  std::uniform_int_distribution<size_t> pick(0, points.empty() ? 0 : points.size() - 1);
  for (size_t i = 0; i < points.size() && i < 200; ++i) queries.push_back(points[i]);
  for (int i = 0; i < 100 && !points.empty(); ++i) {
    const Vector a = points[pick(rng)], b = points[pick(rng)], c = points[pick(rng)];
    queries.push_back((a + b) * 0.5);
    queries.push_back((a + b + c) / 3.0);
    queries.push_back((a + b + c) / 3.0 + Vector(0, size * 0.01, 0));
  }
  queries.insert(queries.end(), {Vector(), Vector(1e6, -2e6, 3e6), Vector(kNaN, 0, 0),
                                 Vector(kInf, 0, 0), Vector(1e300, 1e300, 1e300)});
  return queries;
}

TEST(PointTreeMatchesScan, RandomAndDegenerateClouds) {
  std::mt19937_64 rng(7);
  struct Cloud {
    const char* name;
    std::vector<Vector> points;
  };
  std::vector<Cloud> clouds = {
      {"scattered", RandomPoints(rng, 3000, 50, false)},
      {"lattice with repeats", RandomPoints(rng, 3000, 50, true)},
      {"one point many times", std::vector<Vector>(100, Vector(1, 2, 3))},
      {"single", {Vector(4, 5, 6)}},
      {"empty", {}},
      {"not finite",
       {Vector(kNaN, 0, 0), Vector(0, kInf, 0), Vector(1, 1, 1), Vector(-kInf, 0, 0),
        Vector(1e200, 0, 0), Vector(1, 1, 1)}},
  };
  for (const Cloud& cloud : clouds) {
    SCOPED_TRACE(cloud.name);
    PointTree tree;
    const LONG n = static_cast<LONG>(cloud.points.size());
    ASSERT_TRUE(tree.Build(cloud.points.data(), n, "tests\\pointtree"));
    for (const Vector& q : Queries(rng, cloud.points, 50)) {
      const LONG expected = NearestVertexScan(cloud.points.data(), n, q);
      ASSERT_EQ(tree.Nearest(q), expected) << q.x << " " << q.y << " " << q.z;
    }
  }
}

// Searches go on from the last answer, and the tree keeps its bounds in single precision: a walk
// of small steps (each search starting near the last one's answer), and clouds and positions at
// the edges of single precision (beyond its range, and below its smallest normal numbers).
TEST(PointTreeMatchesScan, WalksAndSinglePrecisionEdges) {
  std::mt19937_64 rng(17);
  struct Cloud {
    const char* name;
    std::vector<Vector> points;
    Real size;
  };
  // Rings of points around a sphere, close together at the poles, as on the host's sphere.
  std::vector<Vector> sphere;
  for (int ring = 0; ring <= 20; ++ring) {
    const Real polar = ring * (std::numbers::pi / 20);
    for (int k = 0; k < 40; ++k) {
      const Real around = k * (2 * std::numbers::pi / 40);
      sphere.emplace_back(100 * std::sin(polar) * std::cos(around), 100 * std::cos(polar),
                          100 * std::sin(polar) * std::sin(around));
    }
  }
  std::vector<Cloud> clouds = {
      {"sphere", sphere, 100},
      {"lattice with repeats", RandomPoints(rng, 2000, 50, true), 50},
      {"beyond single precision", RandomPoints(rng, 500, 1e39, false), 1e39},
      {"across the single range", RandomPoints(rng, 500, 3.4e38, false), 3.4e38},
      {"below single precision", RandomPoints(rng, 500, 1e-41, false), 1e-41},
      // Points far beyond single precision along x and spread a little along y: the directions
      // of their boxes have components of 1e-30.
      {"a thin line far out",
       [] {
         std::vector<Vector> line;
         for (int i = 0; i < 200; ++i) line.emplace_back(1e39 + i * 1e33, i * 1e3, (i % 3) * 1e-3);
         return line;
       }(),
       1e39},
      {"tiny and huge together",
       {Vector(1e-300, 0, 0), Vector(0, -1e-45, 0), Vector(5e38, 5e38, 0), Vector(-1e39, 1, 1),
        Vector(1, 2, 3), Vector(1e-300, 0, 0)},
       1e39},
  };
  for (const Cloud& cloud : clouds) {
    SCOPED_TRACE(cloud.name);
    PointTree tree;
    const LONG n = static_cast<LONG>(cloud.points.size());
    ASSERT_TRUE(tree.Build(cloud.points.data(), n, "tests\\pointtree"));
    // A walk in small steps from far outside, through the cloud and out again, then jumps.
    std::uniform_real_distribution<Real> jitter(-0.02, 0.02);
    std::vector<Vector> walk;
    for (int i = 0; i <= 600; ++i) {
      const Real t = -2.0 + i * (4.0 / 600);
      walk.emplace_back(cloud.size * (t + jitter(rng)), cloud.size * (0.3 * t + jitter(rng)),
                        cloud.size * (0.1 + jitter(rng)));
    }
    for (const Vector& q : Queries(rng, cloud.points, cloud.size)) walk.push_back(q);
    for (const Vector& p : cloud.points) walk.push_back(p + Vector(0, 1, 0));
    for (const Vector& q : walk) {
      const LONG expected = NearestVertexScan(cloud.points.data(), n, q);
      ASSERT_EQ(tree.Nearest(q), expected) << q.x << " " << q.y << " " << q.z;
    }
  }
}

// Memory running out at any of the tree's allocations: Build says so and keeps nothing, not
// even the tree it held before (whose last answer must not lead the next search astray).
TEST(PointTree, BuildFailsCleanly) {
  std::mt19937_64 rng(19);
  const std::vector<Vector> before = RandomPoints(rng, 300, 50, false);
  const std::vector<Vector> after = RandomPoints(rng, 500, 80, true);
  const Vector q(10, -20, 30);
  PointTree tree;
  const LLONG live = kwhost::memory::LiveBlocks();
  int failures = 0;
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 20);
    ASSERT_TRUE(tree.Build(before.data(), static_cast<LONG>(before.size()), "tests\\pointtree"));
    ASSERT_EQ(tree.Nearest(q), NearestVertexScan(before.data(), 300, q));
    kwhost::memory::FailAllocation(n);
    const Bool ok = tree.Build(after.data(), static_cast<LONG>(after.size()), "tests\\pointtree");
    kwhost::memory::FailAllocation(0);
    if (ok) {
      for (const Vector& p : Queries(rng, after, 80)) {
        ASSERT_EQ(tree.Nearest(p), NearestVertexScan(after.data(), 500, p));
      }
      break;
    }
    ++failures;
    EXPECT_EQ(kwhost::memory::LiveBlocks(), live) << "allocation " << n;
    Real distanceSq = 0.0;
    EXPECT_EQ(tree.Nearest(q, &distanceSq), 0);
    EXPECT_EQ(distanceSq, kNoDistance);
  }
  EXPECT_GE(failures, 5);
}

/// The plain all-polygons search.
SurfaceSearch ScanAllPolygons(const std::vector<Vector>& points,
                              const std::vector<CPolygon>& polygons, const Vector& local,
                              Bool insideTest) {
  SurfaceSearch search;
  for (LONG i = 0; i < static_cast<LONG>(polygons.size()); ++i) {
    if (IsValidPolygon(polygons[i], static_cast<LONG>(points.size()))) {
      OfferPolygon(search, local, points.data(), polygons[i], i, insideTest);
    }
  }
  return search;
}

struct Mesh {
  const char* name;
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  Real size;
};

/// Random triangles and quads over `points`, with shared corners.
std::vector<CPolygon> RandomPolygons(std::mt19937_64& rng, LONG pointCount, int count) {
  std::uniform_int_distribution<LONG> corner(0, pointCount - 1);
  std::bernoulli_distribution quad(0.5);
  std::vector<CPolygon> polygons;
  for (int i = 0; i < count; ++i) {
    const LONG a = corner(rng), b = corner(rng), c = corner(rng);
    polygons.push_back(quad(rng) ? CPolygon(a, b, c, corner(rng)) : CPolygon(a, b, c));
  }
  return polygons;
}

/// A UV sphere as the host generates it, `segments` around.
Mesh Sphere(Real radius, LONG segments) {
  BaseObject* sphere = BaseObject::Alloc(Osphere);
  sphere->GetDataInstance()->SetReal(1110, radius);
  sphere->GetDataInstance()->SetLong(1111, segments);
  ModelingCommandData command;
  command.op = sphere;
  Mesh mesh{"sphere", {}, {}, radius};
  if (SendModelingCommand(MCOMMAND_CURRENTSTATETOOBJECT, command)) {
    auto* made = static_cast<PolygonObject*>(command.result->GetIndex(0));
    mesh.points = kwtest::Points(made);
    mesh.polygons.assign(made->GetPolygonR(), made->GetPolygonR() + made->GetPolygonCount());
    BaseObject* op = made;
    BaseObject::Free(op);
  }
  BaseObject::Free(sphere);
  return mesh;
}

std::vector<Mesh> TestMeshes() {
  std::mt19937_64 rng(11);
  std::vector<Mesh> meshes;
  {
    Mesh m{"random soup", RandomPoints(rng, 300, 50, false), {}, 50};
    m.polygons = RandomPolygons(rng, 300, 400);
    meshes.push_back(m);
  }
  {
    Mesh m{"lattice soup", RandomPoints(rng, 200, 40, true), {}, 40};
    m.polygons = RandomPolygons(rng, 200, 400);
    meshes.push_back(m);
  }
  {
    // Big triangles, whose normal nudges are long: where the order of the scan matters most.
    Mesh m{"big triangles", RandomPoints(rng, 60, 2000, true), {}, 2000};
    m.polygons = RandomPolygons(rng, 60, 80);
    meshes.push_back(m);
  }
  {
    Mesh m = Sphere(100, 24);
    meshes.push_back(m);
  }
  {
    PolygonObject* grid = kwtest::MakeGrid(40, 40, 8, 8);
    Mesh m{"grid", kwtest::Points(grid), {}, 20};
    m.polygons.assign(grid->GetPolygonR(), grid->GetPolygonR() + grid->GetPolygonCount());
    BaseObject* op = grid;
    BaseObject::Free(op);
    meshes.push_back(m);
  }
  {
    // Degenerate polygons: repeated corners, corners on a line, a corner that is not a number,
    // corners out of range, points at one place.
    Mesh m{"degenerate",
           {{0, 0, 0},
            {10, 0, 0},
            {20, 0, 0},
            {0, 10, 0},
            {kNaN, 0, 0},
            {0, 0, 0},
            {10, 0, 0},
            {0, 0, 10},
            {1e-160, 0, 0},
            {0, 1e-160, 0}},
           {CPolygon(0, 1, 2), CPolygon(0, 0, 3), CPolygon(1, 3, 3), CPolygon(0, 4, 3),
            CPolygon(5, 6, 3), CPolygon(0, 1, 3, 7), CPolygon(0, 8, 9), CPolygon(0, 3, 12),
            CPolygon(3, 1, 0), CPolygon(6, 5, 7)},
           20};
    meshes.push_back(m);
  }
  return meshes;
}

/// The tree's search against the plain scan at `q`, to the bit.
::testing::AssertionResult SearchMatchesScan(const TriangleTree& tree, const Mesh& mesh,
                                             const Vector& q, Bool insideTest) {
  const SurfaceSearch expected = ScanAllPolygons(mesh.points, mesh.polygons, q, insideTest);
  SurfaceSearch got;
  tree.Search(q, insideTest, got);
  if (SameBits(got.best, expected.best) && SameBits(got.closest, expected.closest) &&
      got.polygon == expected.polygon) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << (insideTest ? "inside test, " : "") << "at " << q.x << " " << q.y << " " << q.z
         << ": got " << got.best << " polygon " << got.polygon << ", expected " << expected.best
         << " polygon " << expected.polygon;
}

TEST(TriangleTreeMatchesScan, EveryTriangleSearch) {
  std::mt19937_64 rng(13);
  for (const Mesh& mesh : TestMeshes()) {
    SCOPED_TRACE(mesh.name);
    TriangleTree tree;
    ASSERT_TRUE(tree.Build(mesh.points.data(), static_cast<LONG>(mesh.points.size()),
                           mesh.polygons.data(), static_cast<LONG>(mesh.polygons.size()),
                           "tests\\triangletree"));
    for (Bool insideTest : {false, true}) {
      for (const Vector& q : Queries(rng, mesh.points, mesh.size)) {
        ASSERT_TRUE(SearchMatchesScan(tree, mesh, q, insideTest));
      }
    }
  }
}

/// Positions in small steps, as a tester samples them: the rows of a lattice around a mesh of
/// about `size`, then a path winding round it, through it and along its surface.
std::vector<Vector> Walk(Real size) {
  std::vector<Vector> walk;
  constexpr int kSide = 16;
  const Real step = 3.0 * size / (kSide - 1);
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      for (int k = 0; k < kSide; ++k) {
        walk.emplace_back(-1.5 * size + i * step, -1.5 * size + j * step, -1.5 * size + k * step);
      }
    }
  }
  constexpr int kPathSteps = 4000;
  for (int t = 0; t < kPathSteps; ++t) {
    const Real reach = size * (0.05 + 1.3 * std::abs(std::sin(t * 0.003)));
    walk.emplace_back(reach * std::cos(t * 0.02), size * 1.2 * std::cos(t * 0.0011),
                      reach * std::sin(t * 0.02));
  }
  return walk;
}

// Each search starts from where the last one found its answer: a walk in small steps across and
// around the mesh, with and without the inside test.
TEST(TriangleTreeMatchesScan, WalkInSmallSteps) {
  for (const Mesh& mesh : TestMeshes()) {
    if (std::string(mesh.name) != "sphere" && std::string(mesh.name) != "grid") continue;
    SCOPED_TRACE(mesh.name);
    TriangleTree tree;
    ASSERT_TRUE(tree.Build(mesh.points.data(), static_cast<LONG>(mesh.points.size()),
                           mesh.polygons.data(), static_cast<LONG>(mesh.polygons.size()),
                           "tests\\triangletree"));
    std::vector<Vector> walk = Walk(mesh.size);
    // Along the surface: the corners in turn and the midpoints between neighbours.
    for (size_t i = 0; i < mesh.points.size(); ++i) {
      walk.push_back(mesh.points[i]);
      if (i + 1 < mesh.points.size()) walk.push_back((mesh.points[i] + mesh.points[i + 1]) * 0.5);
    }
    for (Bool insideTest : {false, true}) {
      for (const Vector& q : walk) ASSERT_TRUE(SearchMatchesScan(tree, mesh, q, insideTest));
    }
  }
}

// Memory running out at any of the tree's allocations: Build says so and keeps nothing, not
// even the tree it held before (whose last answer must not lead the next search astray).
TEST(TriangleTree, BuildFailsCleanly) {
  std::vector<Mesh> meshes = TestMeshes();
  const Mesh& grid = meshes[4];
  const Mesh& sphere = meshes[3];
  ASSERT_EQ(std::string(grid.name), "grid");
  ASSERT_EQ(std::string(sphere.name), "sphere");
  const Vector q(120, 30, -10);
  TriangleTree tree;
  const LLONG live = kwhost::memory::LiveBlocks();
  int failures = 0;
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 20);
    ASSERT_TRUE(tree.Build(grid.points.data(), static_cast<LONG>(grid.points.size()),
                           grid.polygons.data(), static_cast<LONG>(grid.polygons.size()),
                           "tests\\triangletree"));
    ASSERT_TRUE(SearchMatchesScan(tree, grid, Vector(3, 4, 5), false));
    kwhost::memory::FailAllocation(n);
    const Bool ok = tree.Build(sphere.points.data(), static_cast<LONG>(sphere.points.size()),
                               sphere.polygons.data(), static_cast<LONG>(sphere.polygons.size()),
                               "tests\\triangletree");
    kwhost::memory::FailAllocation(0);
    if (ok) {
      for (Bool insideTest : {false, true}) {
        EXPECT_TRUE(SearchMatchesScan(tree, sphere, q, insideTest));
      }
      break;
    }
    ++failures;
    EXPECT_EQ(kwhost::memory::LiveBlocks(), live) << "allocation " << n;
    SurfaceSearch got;
    tree.Search(q, false, got);
    EXPECT_EQ(got.best, kNoDistance);
  }
  // The triangles, their prisms, the nodes and the list of measured triangles.
  EXPECT_GE(failures, 4);
}

// The prepared tester against the live one, every variant, inner and outer sources: distances,
// objects and vertex indices to the bit, inside decisions included.
TEST_F(TesterTest, PreparedMatchesLive) {
  MakeTesters();
  std::mt19937_64 rng(17);
  for (const Mesh& mesh : TestMeshes()) {
    SCOPED_TRACE(mesh.name);
    std::vector<std::vector<LONG>> polygons;
    for (const CPolygon& p : mesh.polygons) {
      polygons.push_back(p.c == p.d ? std::vector<LONG>{p.a, p.b, p.c}
                                    : std::vector<LONG>{p.a, p.b, p.c, p.d});
    }
    PolygonObject* op = kwtest::MakePolygonObject(mesh.points, polygons);
    const Matrix mg(Vector(3, -2, 1), Vector(0, 0, 2), Vector(0, 2, 0), Vector(-2, 0, 0));
    Insert(op, mg);
    struct Variant {
      Bool usePolygons, allPolygons, insideTest;
    };
    for (const Variant& v :
         {Variant{false, false, false}, Variant{true, false, false}, Variant{true, false, true},
          Variant{true, true, false}, Variant{true, true, true}}) {
      for (GeometryTester* tester : {geometry, prepared}) {
        tester->SetUsePolygons(v.usePolygons);
        tester->SetAllPolygons(v.allPolygons);
        tester->SetInsideTest(v.insideTest);
      }
      prepared->ReleasePrepared();
      ASSERT_TRUE(prepared->Prepare(op));
      for (const Vector& q : Queries(rng, mesh.points, mesh.size)) {
        for (Bool inner : {true, false}) {
          for (GeometryTester* tester : {geometry, prepared}) {
            tester->SetInnerSource(inner);
            tester->Reset();
            tester->bestIndex = -1;
            tester->Test(mg * q, op);
          }
          ASSERT_TRUE(SameBits(prepared->bestDistanceSq, geometry->bestDistanceSq) &&
                      prepared->bestObject == geometry->bestObject &&
                      prepared->bestIndex == geometry->bestIndex)
              << "variant " << v.usePolygons << v.allPolygons << v.insideTest << ", inner " << inner
              << ", at " << q.x << " " << q.y << " " << q.z << ": prepared "
              << prepared->bestDistanceSq << ", live " << geometry->bestDistanceSq;
        }
      }
    }
    BaseObject* freed = op;
    BaseObject::Free(freed);
  }
}

}  // namespace

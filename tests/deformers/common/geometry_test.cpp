/*
 * Tests the deformer geometry helpers. It covers matrix product, inverse and exact equality,
 * vector normalization and smooth step, gizmo placement through anchor tags, tag and deform-cache
 * searches, vertex normals, hiding description parameters, and cross and square outlines. The
 * arithmetic and drawing tests build their inputs directly. The lookup tests share a fixture that
 * places a mesh, a twirl deformer and a free null object in a document. Matrices are checked part
 * by part (offset and three axes) so a failure names the part that differs.
 */
#include "deformers/common/kw_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tests/deformers/deformer_fixture.h"

namespace {

using kwtest::VectorNear;

// Used to show that exact equality treats NaN as unequal even to itself.
constexpr Real kNaN = std::numeric_limits<Real>::quiet_NaN();

::testing::AssertionResult MatrixNear(const Matrix& expected, const Matrix& actual,
                                      Real tolerance = 1e-12) {
  // Pointers to members let one loop compare the offset and all three axes with the same call, and
  // names labels the part that failed.
  const Vector Matrix::*parts[] = {&Matrix::off, &Matrix::v1, &Matrix::v2, &Matrix::v3};
  const char* names[] = {"off", "v1", "v2", "v3"};
  for (int i = 0; i < 4; ++i) {
    auto result = VectorNear(expected.*parts[i], actual.*parts[i], tolerance);
    // Returns on the first part that differs, so a message names only one part; a tolerance of 0
    // demands exact values.
    if (!result) return result << " in " << names[i];
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Matrix and vector arithmetic

TEST(MatrixArithmetic, ProductAppliesTheRightFactorFirst) {
  // A turns a quarter about Z and moves by (10, 0, 0); B only moves by (1, 0, 0).
  const Matrix a(Vector(10, 0, 0), Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1));
  // B has identity axes, so in a product it can only move the offset.
  const Matrix b(Vector(1, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1));
  const Matrix ab = MatrixMul(a, b);
  // B applied first: its offset (1, 0, 0) goes through A to (10, 0, 0) + 1·(0, 1, 0) = (10, 1, 0),
  // while the axes stay A's.
  EXPECT_TRUE(MatrixNear(Matrix(Vector(10, 1, 0), a.v1, a.v2, a.v3), ab, 0.0));

  Vector p(1, 2, 3);
  TransformPoint(ab, p);
  // B moves (1, 2, 3) to (2, 2, 3); A then gives (10, 0, 0) + 2·(0, 1, 0) + 2·(-1, 0, 0) + 3·(0,
  // 0, 1) = (8, 2, 3).
  EXPECT_TRUE(VectorNear(Vector(8, 2, 3), p, 0.0));
  // A default-constructed Matrix must equal the identity exactly.
  EXPECT_TRUE(MatrixEqual(MatrixIdentity(), Matrix()));
}

TEST(MatrixArithmetic, InverseOfAScaledMovedMatrixIsExact) {
  // Scales of 2, 4 and 8 are powers of two, so every inverse value is exact and tolerance 0 holds.
  const Matrix m(Vector(1, 2, 3), Vector(2, 0, 0), Vector(0, 4, 0), Vector(0, 0, 8));
  // The inverse offset is -(1/2, 2/4, 3/8) = (-0.5, -0.5, -0.375).
  const Matrix expected(Vector(-0.5, -0.5, -0.375), Vector(0.5, 0, 0), Vector(0, 0.25, 0),
                        Vector(0, 0, 0.125));
  EXPECT_TRUE(MatrixNear(expected, MatrixInvert(m), 0.0));
}

TEST(MatrixArithmetic, InverseUndoesAGeneralMatrix) {
  const Matrix m(Vector(5, -7, 11), Vector(0.3, 1.2, -0.4), Vector(-2.0, 0.1, 0.7),
                 Vector(0.5, 0.5, 3.0));
  // Both orders of the product must give the identity, within 1e-12 because these values round.
  EXPECT_TRUE(MatrixNear(MatrixIdentity(), MatrixMul(MatrixInvert(m), m), 1e-12));
  EXPECT_TRUE(MatrixNear(MatrixIdentity(), MatrixMul(m, MatrixInvert(m)), 1e-12));
}

TEST(MatrixArithmetic, SingularMatricesInvertToTheIdentity) {
  // The last case is the all-zero matrix.
  const Matrix cases[] = {
      // v3 = v1 + v2: linearly dependent axes.
      Matrix(Vector(4, 5, 6), Vector(1, 2, 3), Vector(4, 5, 6), Vector(5, 7, 9)),
      // A flattened gizmo: no Y axis.
      Matrix(Vector(1, 1, 1), Vector(1, 0, 0), Vector(0, 0, 0), Vector(0, 0, 1)),
      Matrix(Vector(), Vector(), Vector(), Vector()),
  };
  for (const Matrix& m : cases) {
    const Matrix inverse = MatrixInvert(m);
    // Each singular case must give exactly the identity, not infinities or NaN.
    EXPECT_TRUE(MatrixEqual(MatrixIdentity(), inverse));
  }
}

TEST(MatrixArithmetic, EqualityIsExactComponentComparison) {
  const Matrix base(Vector(1, 2, 3), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1));
  Matrix tiny = base;
  // One ulp above 1.0, so any tolerance in MatrixEqual would make this pair equal.
  tiny.v3.z = std::nextafter(1.0, 2.0);
  Matrix withNaN = base;
  withNaN.off.y = kNaN;
  Matrix negativeZero = base;
  // -0.0 == +0.0 under floating-point comparison, so a bitwise comparison would fail this case.
  negativeZero.v1.y = -0.0;

  struct Case {
    const char* what;
    Matrix a, b;
    Bool equal;
  } cases[] = {
      {"same", base, base, true},
      {"one ulp apart", base, tiny, false},
      {"NaN against itself", withNaN, withNaN, false},
      {"-0 and +0", base, negativeZero, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.equal, MatrixEqual(c.a, c.b)) << c.what;
}

TEST(VectorArithmetic, NormalizeReturnsTheLengthAndLeavesZeroAlone) {
  Vector v(3, 4, 0);
  // The length of (3, 4, 0) is exactly 5, and v is scaled in place to (0.6, 0.8, 0).
  EXPECT_EQ(5.0, Normalize(v));
  EXPECT_TRUE(VectorNear(Vector(0.6, 0.8, 0), v, 1e-15));

  Vector zero;
  // A zero vector reports length 0 and stays unchanged, with no division by zero producing NaN.
  EXPECT_EQ(0.0, Normalize(zero));
  EXPECT_EQ(Vector(), zero);
}

TEST(VectorArithmetic, SmoothStepTable) {
  struct Case {
    Real a, b, x, expected;
  } cases[] = {
      {0, 1, 0, 0}, {0, 1, 1, 1},          {0, 1, 0.5, 0.5}, {0, 1, -1, 0},
      {0, 1, 2, 1}, {0, 1, 0.25, 0.15625}, {2, 4, 3, 0.5},   {2, 4, 4, 1},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.expected, SmoothStep(c.a, c.b, c.x)) << c.a << " " << c.b << " " << c.x;
  }
}

// ---------------------------------------------------------------------------------------------
// Object and tag searches

class GizmoLookup : public kwtest::DeformerTest {
 protected:
  void SetUp() override {
    DeformerTest::SetUp();
    // A one-point mesh is enough, since these tests look only at objects and tags.
    mesh = AddMesh({{0, 0, 0}});
    deformer =
        AddDeformer(ID_KWTWIRL, mesh,
                    Matrix(Vector(1, 2, 3), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
    // pin is inserted at top level with its own matrix but is not linked to anything until a test
    // adds an anchor.
    pin = BaseObject::Alloc(Onull);
    doc->InsertObject(pin, nullptr, nullptr);
    pin->SetMg(Matrix(Vector(50, 0, 0), Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0)));
  }
  BaseObject* mesh = nullptr;
  BaseObject* deformer = nullptr;
  BaseObject* pin = nullptr;
};

TEST_F(GizmoLookup, WithoutAnAnchorTheDeformerPlacesItself) {
  // With no anchor tag, the deformer is its own gizmo and the gizmo matrix is its global matrix.
  EXPECT_EQ(deformer, GetGizmoObject(deformer));
  EXPECT_TRUE(MatrixEqual(deformer->GetMg(), GetGizmoMatrix(deformer)));
}

TEST_F(GizmoLookup, AnAnchorWithAnEmptyLinkIsIgnored) {
  // An anchor whose link is null falls back as if no anchor existed.
  AddAnchor(deformer, nullptr);
  EXPECT_EQ(deformer, GetGizmoObject(deformer));
  EXPECT_TRUE(MatrixEqual(deformer->GetMg(), GetGizmoMatrix(deformer)));
}

TEST_F(GizmoLookup, AnAnchorLinkPlacesTheGizmoOnTheLinkedObject) {
  AddAnchor(deformer, pin);
  EXPECT_EQ(pin, GetGizmoObject(deformer));
  // The gizmo matrix is the linked object's global matrix, not the deformer's.
  EXPECT_TRUE(MatrixEqual(pin->GetMg(), GetGizmoMatrix(deformer)));
}

TEST_F(GizmoLookup, OnlyTheFirstAnchorCounts) {
  BaseObject* other = BaseObject::Alloc(Onull);
  doc->InsertObject(other, nullptr, nullptr);
  // MakeTag inserts first, so the tag made last is the first one.
  AddAnchor(deformer, pin);
  AddAnchor(deformer, other);
  // other's anchor sits before pin's, so other places the gizmo.
  EXPECT_EQ(other, GetGizmoObject(deformer));
}

TEST_F(GizmoLookup, LinksThatDoNotResolveToAnObjectFallBack) {
  // One anchor is relinked step by step, and each step must fall back to the deformer itself.
  BaseTag* anchor = AddAnchor(deformer, pin);
  BaseObject::Free(pin);
  EXPECT_EQ(deformer, GetGizmoObject(deformer)) << "freed target";

  // A link to a tag cannot place a gizmo.
  anchor->GetDataInstance()->SetLink(NULLPIN_LINK, anchor);
  EXPECT_EQ(deformer, GetGizmoObject(deformer)) << "link to a tag";

  // An object outside the deformer's document does not resolve.
  BaseObject* stray = BaseObject::Alloc(Onull);
  anchor->GetDataInstance()->SetLink(NULLPIN_LINK, stray);
  EXPECT_EQ(deformer, GetGizmoObject(deformer)) << "object outside the document";
  // stray was never inserted into a document, so the test frees it itself.
  BaseObject::Free(stray);

  // A deformer outside any document resolves no link at all.
  anchor->GetDataInstance()->SetLink(NULLPIN_LINK, mesh);
  // mesh is in the document, but once the deformer is removed, even that link must not resolve.
  deformer->Remove();
  EXPECT_EQ(deformer, GetGizmoObject(deformer)) << "deformer outside the document";
  BaseObject::Free(deformer);
}

TEST_F(GizmoLookup, FindTagByNameMatchesNameAndTypeAndTakesTheFirst) {
  // A null object yields null rather than failing.
  EXPECT_EQ(nullptr, FindTagByName(nullptr, "w", Tvertexmap));
  BaseTag* wrongType = mesh->MakeTag(Trestriction);
  wrongType->SetName("w");
  // A matching name alone is not enough; the tag type must match too.
  EXPECT_EQ(nullptr, FindTagByName(mesh, "w", Tvertexmap));
  VariableTag* second = AddVertexMap(mesh, "w", {1});
  VariableTag* first = AddVertexMap(mesh, "w", {2});
  AddVertexMap(mesh, "other", {3});
  // Tags made later sit earlier, so the map added last is the one found.
  EXPECT_EQ(first, FindTagByName(mesh, "w", Tvertexmap));
  EXPECT_NE(second, first);
}

TEST_F(GizmoLookup, FindCacheOwnerSearchesOnlyTheParentsSubtree) {
  // mesh ─┬─ deformer
  //       └─ child
  // other ── otherDeformer
  PolygonObject* child = kwtest::MakePolygonObject({{1, 1, 1}}, {});
  // child goes under mesh, after deformer, so it lies in the deformer's parent's subtree.
  doc->InsertObject(child, mesh, deformer);
  PolygonObject* other = AddMesh({{2, 2, 2}});
  BaseObject* otherDeformer = AddDeformer(ID_KWTWIRL, other);
  // Evaluation builds the deform caches; the asserts stop the test before a null cache is used.
  ASSERT_TRUE(Evaluate());
  ASSERT_NE(nullptr, mesh->GetDeformCache());
  ASSERT_NE(nullptr, child->GetDeformCache());
  ASSERT_NE(nullptr, other->GetDeformCache());

  EXPECT_EQ(mesh, FindCacheOwner(mesh->GetDeformCache(), deformer));
  EXPECT_EQ(child, FindCacheOwner(child->GetDeformCache(), deformer));
  // other lies outside the subtree of deformer's parent, so its cache has no owner for this
  // deformer.
  EXPECT_EQ(nullptr, FindCacheOwner(other->GetDeformCache(), deformer));
  EXPECT_EQ(other, FindCacheOwner(other->GetDeformCache(), otherDeformer));
  // Passing a scene object instead of a cache gives null.
  EXPECT_EQ(nullptr, FindCacheOwner(mesh, deformer)) << "a scene object is no cache";
  EXPECT_EQ(nullptr, FindCacheOwner(nullptr, deformer));

  BaseObject* orphan = BaseObject::Alloc(ID_KWTWIRL);
  // A deformer with no parent has no subtree to search.
  EXPECT_EQ(nullptr, FindCacheOwner(mesh->GetDeformCache(), orphan));
  BaseObject::Free(orphan);
}

// ---------------------------------------------------------------------------------------------
// Vertex normals

class VertexNormals : public kwtest::HostTest {};

TEST_F(VertexNormals, CubeCornersPointOutward) {
  PolygonObject* cube = kwtest::MakePolygonObject(kwtest::CubePoints(), kwtest::CubePolygons());
  std::vector<Vector> normals(8);
  ASSERT_TRUE(CalcVertexNormals(cube->GetPointR(), Matrix(), false, normals.data(), cube));
  // Each corner averages three axis-aligned face normals, giving ±1/√3 per axis, with signs
  // following the corner's position.
  const Real c = 1.0 / std::sqrt(3.0);
  for (LONG i = 0; i < 8; ++i) {
    const Vector p = cube->GetPointR()[i];
    EXPECT_TRUE(
        VectorNear(Vector(p.x > 0 ? c : -c, p.y > 0 ? c : -c, p.z > 0 ? c : -c), normals[i], 1e-12))
        << i;
  }

  // Through a matrix that turns a quarter about Z, doubles and moves: the normals turn along.
  const Matrix m(Vector(7, 8, 9), Vector(0, 2, 0), Vector(-2, 0, 0), Vector(0, 0, 2));
  ASSERT_TRUE(CalcVertexNormals(cube->GetPointR(), m, true, normals.data(), cube));
  // Point 0's normal, (-c, -c, -c) for a corner at negative coordinates, turns to (c, -c, -c); the
  // doubling and the offset do not show in the unit-length result.
  EXPECT_TRUE(VectorNear(Vector(c, -c, -c), normals[0], 1e-12));
  BaseObject* op = cube;
  BaseObject::Free(op);
}

TEST_F(VertexNormals, TrianglesCountTheirLastCornerTwiceAndLonePointsGetZero) {
  // Point 2 is corner a of a triangle facing +Z and corner c (counted twice) of one facing -X,
  // so -X weighs double in its average. Point 5 belongs to no polygon.
  PolygonObject* mesh = kwtest::MakePolygonObject(
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {9, 9, 9}}, {{2, 0, 1}, {3, 4, 2}});
  // Prefilling with 7 shows that a point in no polygon is written as zero, not skipped.
  std::vector<Vector> normals(6, Vector(7, 7, 7));
  ASSERT_TRUE(CalcVertexNormals(mesh->GetPointR(), Matrix(), false, normals.data(), mesh));
  // Point 2 sums (0, 0, 1) + 2·(-1, 0, 0) = (-2, 0, 1), of length √5.
  EXPECT_TRUE(VectorNear(Vector(-2, 0, 1) / std::sqrt(5.0), normals[2], 1e-12));
  EXPECT_TRUE(VectorNear(Vector(0, 0, 1), normals[0], 1e-12));
  EXPECT_TRUE(VectorNear(Vector(-1, 0, 0), normals[4], 1e-12));
  EXPECT_EQ(Vector(0, 0, 0), normals[5]);
  BaseObject* op = mesh;
  BaseObject::Free(op);
}

TEST_F(VertexNormals, PolygonsReachingOutsideThePointsAreSkipped) {
  PolygonObject* mesh = kwtest::MakePolygonObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                                                  {{0, 2, 1}, {0, 1, 7}, {-1, 0, 1}});
  std::vector<Vector> normals(3);
  ASSERT_TRUE(CalcVertexNormals(mesh->GetPointR(), Matrix(), false, normals.data(), mesh));
  // The only valid triangle, (0,0,0), (0,0,1), (1,0,0), gives point 0 the normal (0, 1, 0).
  EXPECT_TRUE(VectorNear(Vector(0, 1, 0), normals[0], 1e-12));
  BaseObject* op = mesh;
  BaseObject::Free(op);
}

TEST_F(VertexNormals, FailedCounterAllocationLeavesTheNormalsUntouched) {
  PolygonObject* cube = kwtest::MakePolygonObject(kwtest::CubePoints(), kwtest::CubePolygons());
  std::vector<Vector> normals(8, Vector(7, 7, 7));
  // The allocation failure is armed only around the call and reset with 0 afterwards, so later
  // allocations succeed.
  kwhost::memory::FailAllocation(1);
  EXPECT_FALSE(CalcVertexNormals(cube->GetPointR(), Matrix(), false, normals.data(), cube));
  kwhost::memory::FailAllocation(0);
  // On failure, none of the prefilled 7s may be overwritten.
  for (const Vector& n : normals) EXPECT_EQ(Vector(7, 7, 7), n);
  BaseObject* op = cube;
  BaseObject::Free(op);
}

// ---------------------------------------------------------------------------------------------
// Description and drawing helpers

TEST(ShowParameterTest, SetsAndClearsTheHideFlagOfAnExistingEntry) {
  Description description;
  Description::Entry entry;
  entry.id = DescID(1000);
  description.AddEntry(entry);

  // Showing false sets DESC_HIDE, and showing true clears it; a null first argument is accepted.
  ShowParameter(nullptr, &description, 1000, false);
  EXPECT_TRUE(description.GetParameterI(DescID(1000))->GetBool(DESC_HIDE));
  ShowParameter(nullptr, &description, 1000, true);
  EXPECT_FALSE(description.GetParameterI(DescID(1000))->GetBool(DESC_HIDE));

  // An unknown id is ignored: no entry is created and the count stays at one.
  ShowParameter(nullptr, &description, 4242, false);
  EXPECT_EQ(nullptr, description.GetParameterI(DescID(4242)));
  EXPECT_EQ(1u, description.Entries().size());
}

// Collects the endpoints of each recorded command and fails the test if any command is not a line.
std::vector<std::pair<Vector, Vector>> Lines(const BaseDraw& bd) {
  std::vector<std::pair<Vector, Vector>> lines;
  for (const DrawCommand& c : bd.Commands()) {
    EXPECT_EQ(DrawCommand::Kind::Line, c.kind);
    lines.emplace_back(c.a, c.b);
  }
  return lines;
}

TEST(OutlineDrawing, CrossAndSquareInEachPlane) {
  using Segments = std::vector<std::pair<Vector, Vector>>;
  // With size 2.0, each outline spans c ± 1 on the two axes of its plane, and the third coordinate
  // stays at c.
  const Vector c(1, 2, 3);
  struct Case {
    LONG plane;
    Segments cross, square;
  } cases[] = {
      {0,
       {{{1, 1, 2}, {1, 3, 4}}, {{1, 1, 4}, {1, 3, 2}}},
       {{{1, 1, 2}, {1, 1, 4}},
        {{1, 1, 4}, {1, 3, 4}},
        {{1, 3, 4}, {1, 3, 2}},
        {{1, 3, 2}, {1, 1, 2}}}},
      {1,
       {{{0, 2, 2}, {2, 2, 4}}, {{0, 2, 4}, {2, 2, 2}}},
       {{{0, 2, 2}, {0, 2, 4}},
        {{0, 2, 4}, {2, 2, 4}},
        {{2, 2, 4}, {2, 2, 2}},
        {{2, 2, 2}, {0, 2, 2}}}},
      {2,
       {{{0, 1, 3}, {2, 3, 3}}, {{2, 1, 3}, {0, 3, 3}}},
       {{{0, 1, 3}, {2, 1, 3}},
        {{2, 1, 3}, {2, 3, 3}},
        {{2, 3, 3}, {0, 3, 3}},
        {{0, 3, 3}, {0, 1, 3}}}},
      {3, {}, {}},
  };
  for (const Case& k : cases) {
    BaseDraw cross;
    DrawCross(&cross, 2.0, c, k.plane);
    // The cross is the two diagonals; the square is four edges in order around the loop, compared
    // in their exact order.
    EXPECT_EQ(k.cross, Lines(cross)) << "cross, plane " << k.plane;
    BaseDraw square;
    DrawSquare(&square, 2.0, c, k.plane);
    EXPECT_EQ(k.square, Lines(square)) << "square, plane " << k.plane;
  }
}

}  // namespace

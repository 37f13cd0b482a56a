// Splines: the curve kinds, line objects, arc length, the spline helper, the circle and
// rectangle generators, clones and allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "kwtest.h"
#include "test_plugin.h"

namespace {

using kwtest::VectorNear;

constexpr Real kPi = std::numbers::pi;

/// A spline of `type` through `points` (tangents zero), open unless `closed`.
SplineObject* MakeSpline(LONG type, const std::vector<Vector>& points, Bool closed = false) {
  SplineObject* spline = SplineObject::Alloc(static_cast<LONG>(points.size()), type);
  if (!spline) return nullptr;
  std::copy(points.begin(), points.end(), spline->GetPointW());
  spline->SetClosed(closed);
  return spline;
}

/// Frees any object made in a test, whatever class pointer it is held by.
template <class T>
void FreeObject(T*& op) {
  BaseObject* base = op;
  BaseObject::Free(base);
  op = nullptr;
}

/// Irregular points, so that no kind passes them by accident.
const std::vector<Vector> kWiggle = {
    {0, 0, 0}, {10, 30, -5}, {35, 20, 0}, {50, -10, 8}, {80, 5, 2}};

class SplineTest : public kwtest::HostTest {};

// ---------------------------------------------------------------------------------------------
// Curve kinds

TEST_F(SplineTest, InterpolatingKindsPassThroughEveryPointAtItsParameter) {
  for (LONG type : {SPLINETYPE_LINEAR, SPLINETYPE_CUBIC, SPLINETYPE_AKIMA, SPLINETYPE_BEZIER}) {
    for (Bool closed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << (closed ? " closed" : " open"));
      SplineObject* spline = MakeSpline(type, kWiggle, closed);
      const LONG n = static_cast<LONG>(kWiggle.size());
      const LONG pieces = closed ? n : n - 1;
      // Exactly: a point's own parameter gives the point, not a rounding error away from it.
      for (LONG k = 0; k < n; ++k) {
        EXPECT_EQ(spline->GetSplinePoint(static_cast<Real>(k) / pieces), kWiggle[k]) << k;
      }
      EXPECT_EQ(spline->GetSplinePoint(1.0), closed ? kWiggle[0] : kWiggle[n - 1]);
      FreeObject(spline);
    }
  }
}

TEST_F(SplineTest, CatmullRomReflectsItsOpenEnds) {
  // Uniform Catmull-Rom: the middle of a piece is (−P₀ + 9P₁ + 9P₂ − P₃) / 16; before the first
  // point stands P₋₁ = 2P₀ − P₁.
  SplineObject* spline = MakeSpline(SPLINETYPE_CUBIC, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}});
  EXPECT_TRUE(VectorNear(Vector(1.5, 0.5, 0), spline->GetSplinePoint(0.5), 1e-15));
  EXPECT_TRUE(VectorNear(Vector(0.5, 0.625, 0), spline->GetSplinePoint(1.0 / 6), 1e-15));
  FreeObject(spline);
}

TEST_F(SplineTest, EquallySpacedPointsOnALineGiveTheLineTraversedUniformly) {
  const Vector start(-40, 10, 5), step(20, -6, 3);
  std::vector<Vector> points;
  for (int k = 0; k < 6; ++k) points.push_back(start + step * k);
  for (LONG type : {SPLINETYPE_LINEAR, SPLINETYPE_CUBIC, SPLINETYPE_AKIMA, SPLINETYPE_BSPLINE,
                    SPLINETYPE_BEZIER}) {
    SCOPED_TRACE(type);
    SplineObject* spline = MakeSpline(type, points);
    // Bézier handles a third of the way to the neighbours keep the speed constant too.
    for (LONG k = 0; k < 6; ++k) spline->GetTangentW()[k] = Tangent{step * (-1.0 / 3), step / 3};
    for (int i = 0; i <= 100; ++i) {
      const Real u = i / 100.0;
      EXPECT_TRUE(VectorNear(start + step * (5 * u), spline->GetSplinePoint(u), 1e-12)) << u;
    }
    FreeObject(spline);
  }
}

TEST_F(SplineTest, BSplineApproximatesTheInnerPointsAndEndsOnTheEndPoints) {
  const std::vector<Vector> points = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}};
  SplineObject* spline = MakeSpline(SPLINETYPE_BSPLINE, points);
  // At a point's parameter the B-spline is (Pₖ₋₁ + 4Pₖ + Pₖ₊₁) / 6.
  EXPECT_TRUE(VectorNear(Vector(1, 2.0 / 3, 0), spline->GetSplinePoint(1.0 / 3), 1e-15));
  EXPECT_TRUE(VectorNear(points[0], spline->GetSplinePoint(0.0), 1e-15));
  EXPECT_TRUE(VectorNear(points[3], spline->GetSplinePoint(1.0), 1e-15));
  // Closed, it wraps around: the start blends the last, first and second points.
  spline->SetClosed(true);
  EXPECT_TRUE(
      VectorNear((points[3] + points[0] * 4 + points[1]) / 6, spline->GetSplinePoint(0.0), 1e-15));
  FreeObject(spline);
}

TEST_F(SplineTest, AkimaStaysFlatBesideAStepWhereCatmullRomDips) {
  // Flat, a step up, flat: Akima's tangents at points 1 and 2 follow the flat side, so the piece
  // between them stays at y = 0; Catmull-Rom swings below it.
  const std::vector<Vector> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0},
                                      {3, 1, 0}, {4, 1, 0}, {5, 1, 0}};
  SplineObject* akima = MakeSpline(SPLINETYPE_AKIMA, points);
  SplineObject* cubic = MakeSpline(SPLINETYPE_CUBIC, points);
  Real lowestCubic = 0;
  for (int i = 0; i <= 20; ++i) {
    const Real u = 0.2 + 0.2 * i / 20;  // the piece from point 1 to point 2
    EXPECT_EQ(akima->GetSplinePoint(u).y, 0.0) << u;
    lowestCubic = std::min(lowestCubic, cubic->GetSplinePoint(u).y);
  }
  EXPECT_LT(lowestCubic, -0.01);
  FreeObject(akima);
  FreeObject(cubic);
}

TEST_F(SplineTest, BezierPiecesFollowTheRightAndLeftHandles) {
  SplineObject* spline = MakeSpline(SPLINETYPE_BEZIER, {{0, 0, 0}, {30, 0, 0}});
  spline->GetTangentW()[0] = Tangent{Vector(0, -99, 0), Vector(0, 12, 0)};  // left unused
  spline->GetTangentW()[1] = Tangent{Vector(0, 12, 0), Vector(0, -99, 0)};  // right unused
  // Control points (0,0), (0,12), (30,12), (30,0): the middle is (P0 + 3C1 + 3C2 + P3) / 8.
  EXPECT_TRUE(VectorNear(Vector(15, 9, 0), spline->GetSplinePoint(0.5), 1e-14));
  // A point without a tangent record (ResizePoints grows the points only) has zero handles.
  ASSERT_TRUE(spline->ResizePoints(3));
  spline->GetPointW()[2] = Vector(60, 0, 0);
  spline->GetTangentW()[1].vr = Vector();
  EXPECT_EQ(spline->GetTangentCount(), 2);
  EXPECT_TRUE(VectorNear(Vector(45, 0, 0), spline->GetSplinePoint(0.75), 1e-12));
  FreeObject(spline);
}

TEST_F(SplineTest, ParameterIsClampedAndMissingSegmentsGiveTheOrigin) {
  SplineObject* spline = MakeSpline(SPLINETYPE_CUBIC, kWiggle);
  EXPECT_EQ(spline->GetSplinePoint(-0.5), kWiggle.front());
  EXPECT_EQ(spline->GetSplinePoint(7.0), kWiggle.back());
  EXPECT_EQ(spline->GetSplinePoint(std::nan("")), kWiggle.front());
  EXPECT_EQ(spline->GetSplinePoint(0.5, 1), Vector());
  EXPECT_EQ(spline->GetSplinePoint(0.5, -1), Vector());
  FreeObject(spline);

  SplineObject* empty = SplineObject::Alloc(0, SPLINETYPE_CUBIC);
  EXPECT_EQ(empty->GetSplinePoint(0.5), Vector());
  FreeObject(empty);
  SplineObject* single = MakeSpline(SPLINETYPE_AKIMA, {{1, 2, 3}}, true);
  EXPECT_EQ(single->GetSplinePoint(0.7), Vector(1, 2, 3));
  FreeObject(single);
  EXPECT_EQ(SplineObject::Alloc(-1, SPLINETYPE_LINEAR), nullptr);
}

TEST_F(SplineTest, SegmentRecordsSplitThePointsWhenTheyAddUp) {
  SplineObject* spline = MakeSpline(SPLINETYPE_LINEAR, kWiggle);
  ASSERT_TRUE(spline->ResizeObject(5, 2));
  spline->GetSegmentW()[0].cnt = 2;
  spline->GetSegmentW()[1].cnt = 3;
  EXPECT_EQ(spline->GetSplinePoint(1.0, 0), kWiggle[1]);
  EXPECT_EQ(spline->GetSplinePoint(0.0, 1), kWiggle[2]);
  EXPECT_EQ(spline->GetSplinePoint(0.5, 1), kWiggle[3]);
  EXPECT_EQ(spline->GetSplinePoint(0.5, 2), Vector());

  // Records that do not add up to the point count (or hold an empty segment) are not used.
  for (const auto& counts : {std::vector<LONG>{2, 2}, {5, 0}, {-1, 6}}) {
    spline->GetSegmentW()[0].cnt = counts[0];
    spline->GetSegmentW()[1].cnt = counts[1];
    EXPECT_EQ(spline->GetSplinePoint(1.0, 0), kWiggle[4]);
    EXPECT_EQ(spline->GetSplinePoint(0.0, 1), Vector());
  }
  FreeObject(spline);
}

TEST_F(SplineTest, UnknownTypeReadsAsLinear) {
  SplineObject* spline = MakeSpline(7, kWiggle);
  EXPECT_EQ(spline->GetInterpolationType(), SPLINETYPE_LINEAR);
  EXPECT_EQ(spline->GetSplinePoint(0.125), (kWiggle[0] + kWiggle[1]) * 0.5);
  FreeObject(spline);
}

TEST_F(SplineTest, QueriesReadThePointsAsTheyAreNow) {
  SplineObject* spline = MakeSpline(SPLINETYPE_CUBIC, kWiggle);
  const LLONG dirty = spline->GetDirty(DIRTYFLAGS_DATA);
  spline->GetPointW()[2] = Vector(1, 1, 1);
  EXPECT_EQ(spline->GetSplinePoint(0.5), Vector(1, 1, 1));  // nothing cached to go stale
  EXPECT_TRUE(spline->Message(MSG_UPDATE));                 // tells dirty checks instead
  EXPECT_GT(spline->GetDirty(DIRTYFLAGS_DATA), dirty);
  FreeObject(spline);
}

// ---------------------------------------------------------------------------------------------
// Line objects

TEST_F(SplineTest, LinearLineObjectHoldsTheSplinePointsUnchanged) {
  SplineObject* spline = MakeSpline(SPLINETYPE_LINEAR, kWiggle, true);
  ASSERT_TRUE(spline->ResizeObject(5, 2));
  spline->GetSegmentW()[0].cnt = 3;
  spline->GetSegmentW()[1].cnt = 2;
  spline->SetMl(Matrix(Vector(1, 2, 3), Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1)));
  spline->SetName("path");
  for (Real lod : {0.0, 1.0, 8.0}) {
    LineObject* line = spline->GetLineObject(doc, lod);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(kwtest::Points(line), kwtest::Points(spline));  // closed: no repeated point
    ASSERT_EQ(line->GetSegmentCount(), 2);
    EXPECT_EQ(line->GetSegmentR()[0], (Segment{3, true}));
    EXPECT_EQ(line->GetSegmentR()[1], (Segment{2, true}));
    EXPECT_TRUE(line->IsInstanceOf(Oline));
    EXPECT_TRUE(line->IsInstanceOf(Opoint));
    EXPECT_EQ(line->GetMg(), spline->GetMg());
    EXPECT_EQ(line->GetName(), "path");
    LineObject::Free(line);
  }
  FreeObject(spline);
}

TEST_F(SplineTest, CurvedLineObjectsSubdivideEachPieceByTheLevelOfDetail) {
  struct Case {
    Real lod;
    LONG perPiece;
  };
  const Case cases[] = {{1.0, 8}, {0.25, 8}, {std::nan(""), 8}, {2.5, 20}, {8.0, 64}, {1e9, 1024}};
  for (Bool closed : {false, true}) {
    SplineObject* spline = MakeSpline(SPLINETYPE_CUBIC, kWiggle, closed);
    const LONG pieces = closed ? 5 : 4;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "lod " << c.lod << (closed ? " closed" : " open"));
      LineObject* line = spline->GetLineObject(nullptr, c.lod);
      ASSERT_NE(line, nullptr);
      const LONG count = c.perPiece * pieces + (closed ? 0 : 1);
      ASSERT_EQ(line->GetPointCount(), count);
      ASSERT_EQ(line->GetSegmentCount(), 1);
      EXPECT_EQ(line->GetSegmentR()[0], (Segment{count, closed}));
      const Vector* p = line->GetPointR();
      for (LONG k = 0; k < 5; ++k) EXPECT_EQ(p[k * c.perPiece], kWiggle[k]);
      for (LONG j = 0; j < count; j += 7) {
        EXPECT_TRUE(
            VectorNear(spline->GetSplinePoint(static_cast<Real>(j) / (c.perPiece * pieces)), p[j]))
            << j;
      }
      LineObject::Free(line);
    }
    FreeObject(spline);
  }
}

TEST_F(SplineTest, LineObjectKeepsOneSegmentPerSplineSegment) {
  SplineObject* spline = MakeSpline(SPLINETYPE_AKIMA, kWiggle);
  ASSERT_TRUE(spline->ResizeObject(5, 3));
  for (LONG s = 0; s < 3; ++s) spline->GetSegmentW()[s].cnt = std::vector<LONG>{2, 1, 2}[s];
  LineObject* line = spline->GetLineObject(doc, 1.0);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->GetSegmentCount(), 3);
  EXPECT_EQ(line->GetSegmentR()[0].cnt, 9);
  EXPECT_EQ(line->GetSegmentR()[1].cnt, 1);  // a single point stays a single point
  EXPECT_EQ(line->GetSegmentR()[2].cnt, 9);
  EXPECT_EQ(line->GetPointR()[9], kWiggle[2]);
  EXPECT_EQ(line->GetPointR()[10], kWiggle[3]);
  EXPECT_EQ(line->GetPointR()[18], kWiggle[4]);
  LineObject::Free(line);
  FreeObject(spline);

  SplineObject* empty = SplineObject::Alloc(0, SPLINETYPE_BEZIER);
  line = empty->GetLineObject(doc, 1.0);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->GetPointCount(), 0);
  EXPECT_EQ(line->GetSegmentCount(), 0);
  LineObject::Free(line);
  FreeObject(empty);
}

// ---------------------------------------------------------------------------------------------
// Arc length

TEST_F(SplineTest, LengthMapsFractionsOfTheLengthToTheParameter) {
  // Two straight pieces of 100 and 200: half the length lies a quarter into the second piece.
  SplineObject* spline = MakeSpline(SPLINETYPE_LINEAR, {{0, 0, 0}, {100, 0, 0}, {100, 200, 0}});
  SplineLengthData* length = SplineLengthData::Alloc();
  ASSERT_NE(length, nullptr);
  ASSERT_TRUE(length->Init(spline, 0));
  EXPECT_EQ(length->GetLength(), 300.0);
  EXPECT_EQ(length->UniformToNatural(0.5), 0.625);
  EXPECT_EQ(length->UniformToNatural(1.0 / 6), 0.25);
  EXPECT_EQ(length->UniformToNatural(0.0), 0.0);
  EXPECT_EQ(length->UniformToNatural(1.0), 1.0);
  EXPECT_EQ(length->UniformToNatural(-3.0), 0.0);
  EXPECT_EQ(length->UniformToNatural(4.0), 1.0);
  EXPECT_EQ(length->UniformToNatural(std::nan("")), 0.0);
  SplineLengthData::Free(length);
  EXPECT_EQ(length, nullptr);
  FreeObject(spline);
}

TEST_F(SplineTest, LengthIsExactOnStraightUniformCurves) {
  std::vector<Vector> points;
  for (int k = 0; k < 5; ++k) points.push_back(Vector(3, 4, 0) * (10.0 * k));
  for (LONG type : {SPLINETYPE_CUBIC, SPLINETYPE_AKIMA, SPLINETYPE_BSPLINE}) {
    SCOPED_TRACE(type);
    SplineObject* spline = MakeSpline(type, points);
    SplineLengthData length;
    ASSERT_TRUE(length.Init(spline));
    EXPECT_NEAR(length.GetLength(), 200.0, 1e-12);
    for (int i = 0; i <= 50; ++i) EXPECT_NEAR(length.UniformToNatural(i / 50.0), i / 50.0, 1e-14);
    FreeObject(spline);
  }
}

TEST_F(SplineTest, LengthMeasuresSixtyFourChordsPerPiece) {
  // A closed linear square traced as a cubic: 4 pieces, 256 chords. The chord sum grows toward
  // the true length with finer steps; check against the sum over the same chords by hand.
  SplineObject* spline =
      MakeSpline(SPLINETYPE_CUBIC, {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}}, true);
  Real expected = 0;
  for (int j = 0; j < 256; ++j) {
    expected += Len(spline->GetSplinePoint((j + 1) / 256.0) - spline->GetSplinePoint(j / 256.0));
  }
  SplineLengthData length;
  ASSERT_TRUE(length.Init(spline));
  EXPECT_NEAR(length.GetLength(), expected, 1e-9);
  FreeObject(spline);
}

TEST_F(SplineTest, LengthInitFailsWithoutChangingTheTable) {
  SplineObject* spline = MakeSpline(SPLINETYPE_LINEAR, {{0, 0, 0}, {10, 0, 0}});
  SplineObject* longer = MakeSpline(SPLINETYPE_CUBIC, kWiggle);
  SplineLengthData length;
  EXPECT_EQ(length.GetLength(), 0.0);
  EXPECT_EQ(length.UniformToNatural(0.3), 0.3);  // nothing measured: fractions stay
  ASSERT_TRUE(length.Init(spline));
  EXPECT_FALSE(length.Init(nullptr));
  EXPECT_FALSE(length.Init(spline, 1));
  kwhost::memory::FailAllocation(1);  // the larger table
  EXPECT_FALSE(length.Init(longer));
  kwhost::memory::FailAllocation(0);
  EXPECT_EQ(length.GetLength(), 10.0);
  EXPECT_EQ(length.UniformToNatural(0.3), 0.3);

  // A table that is large enough is reused: measuring again per point allocates nothing.
  ASSERT_TRUE(length.Init(longer));
  kwhost::memory::AllocationCounter counter;
  ASSERT_TRUE(length.Init(spline));
  ASSERT_TRUE(length.Init(longer));
  EXPECT_EQ(counter.Count(), 0);
  FreeObject(spline);
  FreeObject(longer);

  // A segment of length 0 maps fractions onto the parameter.
  SplineObject* still = MakeSpline(SPLINETYPE_CUBIC, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  ASSERT_TRUE(length.Init(still));
  EXPECT_EQ(length.GetLength(), 0.0);
  EXPECT_EQ(length.UniformToNatural(0.4), 0.4);
  FreeObject(still);
}

// ---------------------------------------------------------------------------------------------
// Spline helper

TEST_F(SplineTest, HelperGivesGlobalPositionsByLength) {
  SplineObject* spline = MakeSpline(SPLINETYPE_LINEAR, {{0, 0, 0}, {100, 0, 0}, {100, 200, 0}});
  doc->InsertObject(spline, nullptr, nullptr);
  const Matrix mg(Vector(5, 6, 7), Vector(0, 0, 2), Vector(0, 1, 0), Vector(-1, 0, 0));
  spline->SetMg(mg);
  SplineHelp* help = SplineHelp::Alloc();
  ASSERT_NE(help, nullptr);
  EXPECT_FALSE(help->Exists());
  ASSERT_TRUE(help->InitSpline(spline, Vector(), nullptr, true, true, false, true));
  EXPECT_TRUE(help->Exists());
  EXPECT_EQ(help->GetSegmentCount(), 1);
  EXPECT_EQ(help->GetSegmentLength(0), 300.0);
  EXPECT_EQ(help->GetPosition(0.5, 0, true, false), mg * Vector(100, 50, 0));
  EXPECT_EQ(help->GetPosition(150.0, 0, true, true), mg * Vector(100, 50, 0));
  EXPECT_EQ(help->GetPosition(0.5, 0, false, false), mg * Vector(100, 50, 0));
  EXPECT_EQ(help->GetPosition(-0.2), mg * Vector(0, 0, 0));
  EXPECT_EQ(help->GetPosition(1.3), mg * Vector(100, 200, 0));
  EXPECT_EQ(help->GetPosition(0.5, 1), Vector());

  // In the spline's own space; and a copy: freeing the spline leaves the helper working.
  ASSERT_TRUE(help->InitSpline(spline, Vector(), nullptr, true, true, false, false));
  BaseObject* gone = spline;
  BaseObject::Free(gone);
  EXPECT_EQ(help->GetPosition(0.5), Vector(100, 50, 0));
  SplineHelp::Free(help);
  EXPECT_EQ(help, nullptr);
}

TEST_F(SplineTest, HelperSmoothFollowsTheCurveAndOtherwiseTheChords) {
  BaseObject* generator = BaseObject::Alloc(Osplinecircle);
  SplineHelp help;
  ASSERT_TRUE(help.InitSpline(generator));
  // The Bézier circle bulges out by at most 0.03 % of its radius; its length by less.
  EXPECT_NEAR(help.GetSegmentLength(0), 2 * kPi * 200, 2 * kPi * 200 * 2e-4);
  for (int i = 0; i < 40; ++i) {
    const Real f = (i + 0.5) / 40;
    EXPECT_NEAR(Len(help.GetPosition(f)), 200.0, 0.06) << f;  // on the circle, nearly
    const Vector chord = help.GetPosition(f, 0, false);
    EXPECT_LE(Len(chord), Len(help.GetPosition(f)) + 1e-9);  // chords cut inside the curve
    EXPECT_NEAR(Len(chord - help.GetPosition(f)), 0.0, 0.05);
  }
  FreeObject(generator);
}

TEST_F(SplineTest, HelperWithoutASplineIsEmpty) {
  SplineObject* spline = MakeSpline(SPLINETYPE_LINEAR, {{0, 0, 0}, {10, 0, 0}});
  BaseObject* null = BaseObject::Alloc(Onull);
  BaseObject* star = BaseObject::Alloc(5187);  // parametric, but not generated here
  SplineObject* empty = SplineObject::Alloc(0, SPLINETYPE_LINEAR);
  SplineHelp help;
  for (BaseObject* op :
       {static_cast<BaseObject*>(nullptr), null, star, static_cast<BaseObject*>(empty)}) {
    // A failed preparation never leaves the earlier spline to be measured in its place.
    ASSERT_TRUE(help.InitSpline(spline));
    EXPECT_FALSE(help.InitSpline(op));
    EXPECT_FALSE(help.Exists());
    EXPECT_EQ(help.GetSegmentCount(), 0);
    EXPECT_EQ(help.GetPosition(0.5), Vector());
  }
  FreeObject(spline);
  FreeObject(null);
  FreeObject(star);
  FreeObject(empty);
}

// ---------------------------------------------------------------------------------------------
// Generators

TEST_F(SplineTest, CircleIsAClosedFourPointBezierInTheXYPlane) {
  BaseObject* generator = BaseObject::Alloc(Osplinecircle);
  ASSERT_NE(generator, nullptr);
  SplineObject* circle = generator->GetRealSpline();
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->GetInterpolationType(), SPLINETYPE_BEZIER);
  EXPECT_TRUE(circle->IsClosed());
  EXPECT_EQ(kwtest::Points(circle),
            (std::vector<Vector>{{0, -200, 0}, {-200, 0, 0}, {0, 200, 0}, {200, 0, 0}}));
  ASSERT_EQ(circle->GetTangentCount(), 4);
  const Real handle = 200 * 4 * (std::sqrt(2.0) - 1) / 3;
  EXPECT_TRUE(VectorNear(Vector(-handle, 0, 0), circle->GetTangentR()[0].vr));
  EXPECT_TRUE(VectorNear(Vector(handle, 0, 0), circle->GetTangentR()[0].vl));
  // On the circle at the points and halfway between them, close to it everywhere else.
  for (int i = 0; i <= 64; ++i) {
    const Real u = i / 64.0;
    const Real expected = i % 8 == 0 ? 1e-12 : 0.06;
    EXPECT_NEAR(Len(circle->GetSplinePoint(u)), 200.0, expected) << u;
    EXPECT_EQ(circle->GetSplinePoint(u).z, 0.0);
  }
  EXPECT_EQ(circle->GetCacheOwner(), generator);
  EXPECT_EQ(generator->GetCache(), circle);
  FreeObject(generator);
}

TEST_F(SplineTest, RectangleIsAClosedLinearSplineInTheXYPlane) {
  BaseObject* generator = BaseObject::Alloc(Osplinerectangle);
  generator->GetDataInstance()->SetReal(PRIM_RECTANGLE_WIDTH, 300);
  SplineObject* rectangle = generator->GetRealSpline();
  ASSERT_NE(rectangle, nullptr);
  EXPECT_EQ(rectangle->GetInterpolationType(), SPLINETYPE_LINEAR);
  EXPECT_TRUE(rectangle->IsClosed());
  const std::vector<Vector> corners = {
      {-150, 100, 0}, {150, 100, 0}, {150, -100, 0}, {-150, -100, 0}};
  EXPECT_EQ(kwtest::Points(rectangle), corners);
  LineObject* line = rectangle->GetLineObject(doc, 1.0);
  EXPECT_EQ(kwtest::Points(line), corners);
  EXPECT_EQ(line->GetSegmentR()[0], (Segment{4, true}));
  LineObject::Free(line);
  FreeObject(generator);
}

TEST_F(SplineTest, GeneratorsTakeTheirPlaneAndClampNegativeSizes) {
  BaseObject* circle = BaseObject::Alloc(Osplinecircle);
  circle->GetDataInstance()->SetReal(PRIM_CIRCLE_RADIUS, 10);
  circle->GetDataInstance()->SetLong(PRIM_PLANE, 2);  // XZ
  EXPECT_EQ(circle->GetRealSpline()->GetPointR()[0], Vector(0, 0, -10));
  circle->GetDataInstance()->SetLong(PRIM_PLANE, 1);  // ZY
  EXPECT_EQ(circle->GetRealSpline()->GetPointR()[1], Vector(0, 0, -10));
  circle->GetDataInstance()->SetReal(PRIM_CIRCLE_RADIUS, -5);
  for (const Vector& p : kwtest::Points(circle->GetRealSpline())) EXPECT_EQ(p, Vector());
  FreeObject(circle);
}

TEST_F(SplineTest, RealSplineIsRebuiltOnlyWhenTheGeneratorChanged) {
  BaseObject* generator = BaseObject::Alloc(Osplinecircle);
  doc->InsertObject(generator, nullptr, nullptr);
  generator->SetMg(Matrix(Vector(0, 50, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  SplineObject* first = generator->GetRealSpline();
  EXPECT_EQ(generator->GetRealSpline(), first);
  EXPECT_EQ(first->GetMg(), generator->GetMg());  // the cache sits where its generator is
  EXPECT_EQ(generator->GetRad(), Vector(200, 200, 0));

  generator->GetDataInstance()->SetReal(PRIM_CIRCLE_RADIUS, 50);
  SplineObject* second = generator->GetRealSpline();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetPointR()[0], Vector(0, -50, 0));
  EXPECT_EQ(generator->GetCache(), second);

  // A pass builds the cache; asking afterwards takes that one.
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
  SplineObject* built = static_cast<SplineObject*>(generator->GetCache());
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(generator->GetRealSpline(), built);

  // Running out of memory keeps the cache there was.
  generator->GetDataInstance()->SetReal(PRIM_CIRCLE_RADIUS, 70);
  kwhost::memory::FailAllocation(1);
  EXPECT_EQ(generator->GetRealSpline(), nullptr);
  kwhost::memory::FailAllocation(0);
  EXPECT_EQ(generator->GetCache(), built);
}

TEST_F(SplineTest, RealSplineOfOtherObjects) {
  SplineObject* spline = MakeSpline(SPLINETYPE_CUBIC, kWiggle);
  EXPECT_EQ(spline->GetRealSpline(), spline);
  FreeObject(spline);
  // Every parametric spline type can be created; those the host does not generate answer none.
  for (LONG type : {5173, 5175, 5180, 5189, 1018655, 1019396, 440000054}) {
    BaseObject* op = BaseObject::Alloc(type);
    ASSERT_NE(op, nullptr) << type;
    EXPECT_EQ(op->GetRealSpline(), nullptr) << type;
    FreeObject(op);
  }
  for (LONG type : {Onull, Ocube, Opolygon, Oline}) {
    BaseObject* op = BaseObject::Alloc(type);
    EXPECT_EQ(op->GetRealSpline(), nullptr) << type;
    FreeObject(op);
  }
  EXPECT_EQ(BaseObject::Alloc(5174), nullptr);  // not a parametric spline type
}

// ---------------------------------------------------------------------------------------------
// Clones and allocation failure

/// A Bézier spline with two segments, tangents, closed, a tag and a child.
SplineObject* MakeRichSpline() {
  SplineObject* spline = MakeSpline(SPLINETYPE_BEZIER, kWiggle, true);
  spline->ResizeObject(5, 2);
  spline->GetSegmentW()[0].cnt = 3;
  spline->GetSegmentW()[1].cnt = 2;
  for (LONG i = 0; i < 5; ++i)
    spline->GetTangentW()[i] = Tangent{Vector(-i, 0, 0), Vector(i, 1, 0)};
  spline->SetName("rich");
  spline->MakeVariableTag(Tvertexmap, 5);
  BaseObject::Alloc(Onull)->InsertUnder(spline);
  return spline;
}

TEST_F(SplineTest, ClonesKeepTypeClosedSegmentsAndTangents) {
  SplineObject* source = MakeRichSpline();
  for (LONG flags : {0, COPYFLAGS_NO_HIERARCHY | COPYFLAGS_NO_ANIMATION}) {
    SCOPED_TRACE(flags);
    auto* clone = static_cast<SplineObject*>(source->GetClone(flags));
    ASSERT_NE(clone, nullptr);
    ASSERT_TRUE(clone->IsInstanceOf(Ospline));
    EXPECT_EQ(clone->GetInterpolationType(), SPLINETYPE_BEZIER);
    EXPECT_TRUE(clone->IsClosed());
    EXPECT_EQ(kwtest::Points(clone), kwtest::Points(source));
    ASSERT_EQ(clone->GetSegmentCount(), 2);
    EXPECT_EQ(clone->GetSegmentR()[0].cnt, 3);
    EXPECT_EQ(std::vector<Tangent>(clone->GetTangentR(), clone->GetTangentR() + 5),
              std::vector<Tangent>(source->GetTangentR(), source->GetTangentR() + 5));
    EXPECT_EQ(clone->GetSplinePoint(0.3, 1), source->GetSplinePoint(0.3, 1));
    EXPECT_NE(clone->GetFirstTag(), nullptr);
    EXPECT_EQ(clone->GetDown() != nullptr, flags == 0);
    FreeObject(clone);
  }
  LineObject* line = source->GetLineObject(doc, 1.0);
  auto* lineClone = static_cast<LineObject*>(line->GetClone());
  ASSERT_NE(lineClone, nullptr);
  EXPECT_EQ(kwtest::Points(lineClone), kwtest::Points(line));
  ASSERT_EQ(lineClone->GetSegmentCount(), 2);
  EXPECT_EQ(lineClone->GetSegmentR()[1], line->GetSegmentR()[1]);
  LineObject::Free(line);
  LineObject::Free(lineClone);
  FreeObject(source);
}

TEST_F(SplineTest, CopyFlagsReachThePluginsCopyTo) {
  hosttest::Register();
  BaseObject* op = BaseObject::Alloc(hosttest::kTestObjectId);
  BaseObject::Alloc(Onull)->InsertUnder(op);
  const int copies = hosttest::TestCalls().copyTo;
  BaseObject* clone = op->GetClone(COPYFLAGS_NO_HIERARCHY);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(hosttest::TestCalls().copyTo, copies + 1);
  EXPECT_EQ(hosttest::TestCalls().copyFlags, COPYFLAGS_NO_HIERARCHY);
  EXPECT_EQ(clone->GetDown(), nullptr);
  FreeObject(clone);
  FreeObject(op);
  kwhost::ClearRegistry();
}

/// Runs `attempt` with the n-th allocation failing, n = 1, 2, ... until it succeeds: every
/// failure must leave the host's blocks as they were. Returns how many attempts failed.
int FailEachAllocation(const std::function<bool()>& attempt, const std::function<void()>& undo) {
  const LLONG live = kwhost::memory::LiveBlocks();
  for (int n = 1; n < 100; ++n) {
    kwhost::memory::FailAllocation(n);
    const bool done = attempt();
    kwhost::memory::FailAllocation(0);
    if (done) {
      undo();
      return n - 1;
    }
    EXPECT_EQ(kwhost::memory::LiveBlocks(), live) << "allocation " << n;
  }
  ADD_FAILURE() << "never succeeded";
  return -1;
}

TEST_F(SplineTest, EveryAllocationFailsCleanly) {
  SplineObject* source = MakeRichSpline();
  SplineObject* made = nullptr;
  LineObject* line = nullptr;
  BaseObject* clone = nullptr;
  SplineHelp help;

  // The node, then points, tangents (and segments) each count.
  EXPECT_EQ(FailEachAllocation([&] { return (made = SplineObject::Alloc(4, 1)) != nullptr; },
                               [&] { FreeObject(made); }),
            3);
  EXPECT_EQ(FailEachAllocation([&] { return (line = source->GetLineObject(doc, 1)) != nullptr; },
                               [&] { LineObject::Free(line); }),
            3);
  EXPECT_GE(FailEachAllocation([&] { return (clone = source->GetClone()) != nullptr; },
                               [&] { FreeObject(clone); }),
            6);
  EXPECT_GE(FailEachAllocation([&] { return help.InitSpline(source); }, [&] { help.FreeSpline(); }),
            6);

  // Resizing fails with nothing changed.
  for (int n = 1; n <= 3; ++n) {
    kwhost::memory::FailAllocation(n);
    EXPECT_FALSE(source->ResizeObject(8, 3));
    kwhost::memory::FailAllocation(0);
    EXPECT_EQ(source->GetPointCount(), 5);
    EXPECT_EQ(source->GetTangentCount(), 5);
    EXPECT_EQ(source->GetSegmentCount(), 2);
  }
  EXPECT_FALSE(source->ResizeObject(-1, 0));
  FreeObject(source);
}

}  // namespace

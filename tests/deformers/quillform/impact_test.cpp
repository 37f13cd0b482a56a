/*
 * Tests the impact deformer at two levels: its pure kernels (the wave train, the aim matrix,
 * outline normals, the nearest-point search and its spatial index, and the per-point lift) called
 * directly on hand-built data, and the plug-in working inside a document. The kernel tests build
 * an OutlineData, take an ImpactOutline view of it, and feed waves from ActingWaves into
 * ImpactPoint, comparing the results with closed-form numbers. The document tests share
 * ImpactTest, which builds a 17 × 17-point ground grid with the deformer as its child, set to one
 * wave whose span covers the point 100 from the default circle. Later sections cover tracking,
 * dirtiness, handles, drawing, the bounding box, and clean failure when any single allocation
 * fails.
 */
#include "deformers/quillform/kwimpact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "tests/deformers/deformer_fixture.h"

namespace {

using kwtest::VectorNear;
// Used by the closed-form lift, the random angles of RandomOutline and the ring in the failure
// test.
constexpr Real kPi = std::numbers::pi;

/// The matrix that moves by `offset` and turns nothing.
Matrix Translation(const Vector& offset) {
  // Matrix takes the offset first, then the three axes; unit axes along X, Y and Z leave only the
  // move.
  return Matrix(offset, Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1));
}

/// A hand-made outline for the kernels: points, segments and their normals.
struct OutlineData {
  std::vector<Vector> points;
  std::vector<Segment> segments;
  // Filled by View with one normal per point; the view's normals pointer points into this vector.
  std::vector<Vector> normals;
  // Takes outline space to deformer space; View stores its inverse for the way back.
  Matrix matrix;

  // The view points into this struct's vectors without copying them, so it is usable only while
  // the struct lives. Each call rewrites the same normals vector, so an earlier view then reads
  // the normals of the latest flip setting.
  ImpactOutline View(Bool flip = false) {
    ImpactOutline view;
    view.points = points.data();
    view.pointCount = static_cast<LONG>(points.size());
    view.segments = segments.data();
    // The segment count is whatever ImpactUsableSegments accepts of the segments for this point
    // count, not simply the vector's size.
    view.segmentCount =
        ImpactUsableSegments(segments.data(), static_cast<LONG>(segments.size()), view.pointCount);
    view.toDeformer = matrix;
    view.fromDeformer = MatrixInvert(matrix);
    // Sized to the point count and zeroed before ImpactOutlineNormals writes into it.
    normals.assign(points.size(), Vector());
    ImpactOutlineNormals(view, flip, normals.data());
    view.normals = normals.data();
    return view;
  }
};

/// A square of side 200 about the origin in the deformer's X-Z plane, run the way the default
/// circle runs (its normals point into it).
OutlineData Square() {
  // One closed segment that spans all 4 points; the normals stay empty and the matrix stays
  // default until View fills or uses them.
  return {{{100, 0, -100}, {-100, 0, -100}, {-100, 0, 100}, {100, 0, 100}}, {{4, true}}, {}, {}};
}

// Enumerates the train of the settings' Raised form and keeps only the waves that ImpactWaveActs
// accepts within the raised reach. These are the waves a test passes to ImpactPoint.
std::vector<ImpactWave> ActingWaves(const ImpactSettings& settings) {
  std::vector<ImpactWave> waves;
  const ImpactSettings raised = settings.Raised();
  ForEachImpactWave(raised, [&](Real start, Real end, Real height) {
    if (ImpactWaveActs(start, end, raised.reach)) waves.push_back({start, end, height});
  });
  return waves;
}

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(ImpactKernel, WaveTrainTable) {
  // The cases point at these curves through lambdas that capture them by reference, so the curves
  // must outlive the loop below.
  const SplineData falling({{0, 0.5}, {1, -0.5}});
  const SplineData doubleAtStart({{0, 1}, {1, 0}});
  // Each case applies `set` to default settings and lists the expected waves (start, end, height)
  // in the order ForEachImpactWave yields them.
  struct Case {
    const char* what;
    std::function<void(ImpactSettings&)> set;
    std::vector<ImpactWave> expected;
  } cases[] = {
      // −800 + 1300 · 0.15 = −605: the waves end at −405, −205, −5 and 195.
      {"defaults: only the outermost wave has reached the surface",
       [](ImpactSettings&) {},
       {{-5, 195, 20}}},
      {"a single wave", [](ImpactSettings& s) { s.count = 1; }, {{-95, 105, 20}}},
      {"a count of 0 counts as 1", [](ImpactSettings& s) { s.count = 0; }, {{-95, 105, 20}}},
      {"a negative count counts as 1", [](ImpactSettings& s) { s.count = -3; }, {{-95, 105, 20}}},
      {"waves grow as they travel",
       [](ImpactSettings& s) {
         // Two waves half way through: the outer one spans 308 (270 to 578) and the inner one 220
         // (50 to 270), so growth widens a wave as it travels. With growth −1 below, both span
         // exactly 200.
         s.count = 2;
         s.progress = 0.5;
       },
       {{50, 270, 20}, {270, 578, 20}}},
      {"no growth",
       [](ImpactSettings& s) { s.count = 2, s.progress = 0.5, s.growth = -1; },
       {{50, 250, 20}, {250, 450, 20}}},
      {"the height curve: innermost at 1, outermost at 0",
       [&](ImpactSettings& s) {
         s.count = 2;
         s.progress = 0.5;
         s.heightCurve = &falling;
       },
       {{50, 270, 10}, {270, 578, 30}}},
      {"the width curve widens the train and its waves",
       [&](ImpactSettings& s) {
         s.count = 2;
         s.progress = 0.5;
         s.widthCurve = &doubleAtStart;
       },
       {{-50, 150, 20}, {150, 670, 20}}},
      {"a single wave reads the curves at 0",
       [&](ImpactSettings& s) {
         // Reading `falling` at 0 (0.5) turns height 20 into 30, the same height the outer of two
         // waves gets in the curve case above.
         s.count = 1;
         s.heightCurve = &falling;
       },
       {{-95, 105, 30}}},
      {"a negative height counts as 0",
       [](ImpactSettings& s) { s.count = 1, s.height = -5; },
       {{-95, 105, 0}}},
      {"no width: waves of no width",
       [](ImpactSettings& s) { s.count = 2, s.width = 0; },
       {{75, 75, 20}, {75, 75, 20}}},
      {"late in the train the waves have left the reach",
       [](ImpactSettings& s) { s.progress = 0.99; },
       {{487, 881.8, 20}}},
  };
  // Each case starts from freshly default-constructed settings, so only the fields its `set`
  // changes differ.
  for (const Case& c : cases) {
    ImpactSettings s;
    c.set(s);
    const auto waves = ActingWaves(s);
    // ASSERT rather than EXPECT, so the per-wave loop never indexes past a shorter result.
    ASSERT_EQ(c.expected.size(), waves.size()) << c.what;
    for (size_t k = 0; k < waves.size(); ++k) {
      EXPECT_NEAR(c.expected[k].start, waves[k].start, 1e-9) << c.what << " " << k;
      EXPECT_NEAR(c.expected[k].end, waves[k].end, 1e-9) << c.what << " " << k;
      EXPECT_NEAR(c.expected[k].height, waves[k].height, 1e-9) << c.what << " " << k;
    }
  }
}

// The deformer's −Y axis is turned to point at the impactor, its X axis is kept horizontal, and
// discard replaces the axis lengths with 1.
TEST(ImpactKernel, AimTurnsMinusYTowardTheImpactorAndKeepsXLevel) {
  // Axes of length 2, 3 and 4 at (10, 20, 30), so every result shows whether the scale survived
  // the turn.
  const Matrix scaled(Vector(10, 20, 30), Vector(2, 0, 0), Vector(0, 3, 0), Vector(0, 0, 4));
  struct Case {
    const char* what;
    Vector impactor;
    Bool discard;
    Matrix expected;
  } cases[] = {
      {"straight above: upside down",
       {10, 320, 30},
       true,
       Matrix(Vector(10, 20, 30), Vector(1, 0, 0), Vector(0, -1, 0), Vector(0, 0, -1))},
      {"straight below: unturned", {10, -100, 30}, true, Translation(Vector(10, 20, 30))},
      {"on the origin: unturned", {10, 20, 30}, false, scaled},
      {"beside, along +X",
       {310, 20, 30},
       true,
       Matrix(Vector(10, 20, 30), Vector(0, 0, -1), Vector(-1, 0, 0), Vector(0, 1, 0))},
      {"above, the scale kept",
       {10, 320, 30},
       false,
       Matrix(Vector(10, 20, 30), Vector(2, 0, 0), Vector(0, -3, 0), Vector(0, 0, -4))},
  };
  for (const Case& c : cases) {
    // The third argument drops the scale when true; in the "on the origin" case, an impactor at
    // the offset itself leaves the matrix untouched.
    const Matrix m = ImpactAimMatrix(scaled, c.impactor, c.discard);
    EXPECT_EQ(c.expected.off, m.off) << c.what;
    EXPECT_TRUE(VectorNear(c.expected.v1, m.v1, 1e-12)) << c.what;
    EXPECT_TRUE(VectorNear(c.expected.v2, m.v2, 1e-12)) << c.what;
    EXPECT_TRUE(VectorNear(c.expected.v3, m.v3, 1e-12)) << c.what;
  }

  // Fixed seed, so the 50 random directions are the same on every run; each must give a −Y that
  // points along d, an X axis with no Y component, and axis lengths that stay at 2, 3 and 4.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<Real> coordinate(-500, 500);
  for (int k = 0; k < 50; ++k) {
    const Vector d(coordinate(random), coordinate(random), coordinate(random));
    const Matrix m = ImpactAimMatrix(scaled, scaled.off + d, false);
    // The unit vector along −Y, which is compared with the unit direction d toward the impactor.
    const Vector down = -m.v2 / Len(m.v2);
    EXPECT_TRUE(VectorNear(d / Len(d), down, 1e-12)) << k;
    EXPECT_NEAR(0.0, m.v1.y, 1e-12) << "X stays level " << k;
    EXPECT_NEAR(2.0, Len(m.v1), 1e-12);
    EXPECT_NEAR(3.0, Len(m.v2), 1e-12);
    EXPECT_NEAR(4.0, Len(m.v3), 1e-12);
  }
}

TEST(ImpactKernel, OutlineNormalsFollowTheDirectionOfTravel) {
  OutlineData square = Square();
  const ImpactOutline view = square.View();
  // Half the sum of the two unit edge normals: the corner's diagonal, pointing inward.
  EXPECT_TRUE(VectorNear(Vector(-0.5, 0, 0.5), view.normals[0], 1e-15));
  EXPECT_TRUE(VectorNear(Vector(0.5, 0, 0.5), view.normals[1], 1e-15));
  // With flip the same corner's normal is negated and points out of the square.
  EXPECT_TRUE(VectorNear(Vector(0.5, 0, -0.5), square.View(true).normals[0], 1e-15)) << "flip";

  // Reversing the points runs the outline the other way; the square's point 0 then sits at index
  // 3.
  OutlineData reversed = square;
  std::reverse(reversed.points.begin(), reversed.points.end());
  EXPECT_TRUE(VectorNear(Vector(0.5, 0, -0.5), reversed.View().normals[3], 1e-15))
      << "run the other way, the same corner's normal points out";

  // A point repeated (as the default circle repeats its first) has a zero-length edge: its
  // normals stay finite and keep their direction, into the triangle.
  OutlineData repeated{
      {{100, 0, -100}, {100, 0, -100}, {-100, 0, -100}, {-100, 0, 100}}, {{4, true}}, {}, {}};
  // Points 0 and 1 coincide, so the edge between them has length zero.
  const ImpactOutline r = repeated.View();
  EXPECT_TRUE(VectorNear(Vector(-std::sqrt(0.125), 0, -std::sqrt(0.125)), r.normals[0], 1e-15));
  EXPECT_TRUE(VectorNear(Vector(0, 0, 0.5), r.normals[1], 1e-15));
  // A query 50 beyond the repeated point must still find it, with a finite normal despite the
  // zero-length edge.
  const ImpactNearestPoint nearest = ImpactNearestScan(r, Vector(100, 0, -150));
  EXPECT_TRUE(nearest.found);
  EXPECT_TRUE(VectorNear(Vector(100, 0, -100), nearest.position, 1e-12));
  EXPECT_TRUE(std::isfinite(nearest.normal.x) && std::isfinite(nearest.normal.z));
}

TEST(ImpactKernel, NearestPointOnCornersAndEdges) {
  // A square in the X-Z plane, exactly as Square() gives it.
  OutlineData square = Square();
  // Turned and moved: the search runs in outline space, the answers come in deformer space.
  square.matrix = Matrix(Vector(5, 0, 7), Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0));
  const ImpactOutline view = square.View();
  const Matrix& m = square.matrix;
  // Each case is written in the square's own space; the loop maps it through m before querying and
  // before comparing.
  struct Case {
    const char* what;
    Vector outlinePos;  // the query, in the square's own space
    Vector nearest;     // in the square's own space
    Real distance;
    Vector normal;  // in the square's own space
  } cases[] = {
      {"beyond a corner", {200, 0, -200}, {100, 0, -100}, 100 * std::sqrt(2.0), {-0.5, 0, 0.5}},
      {"beside an edge: the foot on it, the normal between its ends",
       {0, 0, -150},
       {0, 0, -100},
       50,
       {0, 0, 0.5}},
      {"inside, the same edge", {0, 0, -50}, {0, 0, -100}, 50, {0, 0, 0.5}},
      {"on the edge to the next point, wrapping to the first",
       {150, 0, 20},
       {100, 0, 20},
       50,
       {-0.5, 0, -0.1}},
      {"on the edge to the previous point", {150, 0, -20}, {100, 0, -20}, 50, {-0.5, 0, 0.1}},
      {"on a corner", {-100, 0, 100}, {-100, 0, 100}, 0, {0.5, 0, -0.5}},
  };
  for (const Case& c : cases) {
    // ImpactNearestScan takes a deformer-space position and answers in deformer space, so the
    // query and the expected point go through m, and the normal goes through TransformDirection.
    const ImpactNearestPoint p = ImpactNearestScan(view, m * c.outlinePos);
    ASSERT_TRUE(p.found) << c.what;
    EXPECT_TRUE(VectorNear(m * c.nearest, p.position, 1e-12)) << c.what;
    EXPECT_NEAR(c.distance, p.distance, 1e-12) << c.what;
    EXPECT_TRUE(VectorNear(m.TransformDirection(c.normal), p.normal, 1e-12)) << c.what;
  }
  // Of the two equally near corners the first is refined.
  EXPECT_EQ(0, ImpactNearestVertexScan(view, Vector(0, 0, -150)).index);
  EXPECT_FALSE(ImpactNearestScan(view, Vector(2e10, 0, 0)).found) << "beyond 1e10";
  // A NaN query finds nothing rather than an arbitrary point.
  EXPECT_FALSE(ImpactNearestScan(view, Vector(NAN, 0, 0)).found);
}

/// Random outlines of one to four segments, some on a coarse grid so that equal distances and
/// repeated points occur, some with points out of reach of the search.
OutlineData RandomOutline(std::mt19937_64& random, bool coarse) {
  // One to four segments of 1 to 60 points each. Coarse coordinates run from −100 to 100 in steps
  // of 25, so ties are common, and each special case fires with a chance of 1 in 20.
  std::uniform_int_distribution<int> segmentCount(1, 4), pointCount(1, 60), grid(-4, 4),
      chance(0, 19);
  std::uniform_real_distribution<Real> fine(-300, 300), angle(-kPi, kPi), scale(0.5, 2);
  OutlineData o;
  for (int s = segmentCount(random); s > 0; --s) {
    const int n = pointCount(random);
    for (int k = 0; k < n; ++k) {
      Vector p = coarse ? Vector(grid(random) * 25.0, grid(random) * 25.0, grid(random) * 25.0)
                        : Vector(fine(random), fine(random), fine(random));
      if (chance(random) == 0) p.x = 1e11;  // never a candidate
      // Repeating the previous point creates zero-length edges, as in the normals test.
      if (chance(random) == 0 && !o.points.empty()) p = o.points.back();
      o.points.push_back(p);
    }
    // Every segment is closed and takes exactly the n points just added.
    o.segments.push_back({n, true});
  }
  // Moved within the X-Z plane and turned by two random angles; the X axis is then stretched 0.5
  // to 2 times, so the matrix is not a pure rotation.
  o.matrix = MatrixMul(Translation(Vector(fine(random), 0, fine(random))),
                       HPBToMatrix(Vector(angle(random), angle(random), 0)));
  o.matrix.v1 *= scale(random);
  return o;
}

TEST(ImpactKernel, IndexFindsExactlyWhatTheScanFinds) {
  // Fixed seed: 200 outlines × 200 queries, reproducible on every run.
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int> grid(-6, 6);
  std::uniform_real_distribution<Real> fine(-400, 400);
  for (int trial = 0; trial < 200; ++trial) {
    // Even trials use the coarse grid; every third trial also flips the normals, so both normal
    // directions are covered.
    const bool coarse = trial % 2 == 0;
    OutlineData o = RandomOutline(random, coarse);
    const ImpactOutline view = o.View(trial % 3 == 0);
    ImpactOutlineIndex index;
    ASSERT_TRUE(index.Build(view));
    for (int q = 0; q < 200; ++q) {
      // Queries lie in the deformer's X-Z plane; coarse ones sit on the same 25-unit grid as
      // coarse outlines, which provokes equal distances.
      const Vector flat = coarse ? Vector(grid(random) * 25.0, 0, grid(random) * 25.0)
                                 : Vector(fine(random), 0, fine(random));
      // The vertex search works in outline space and the point search in deformer space, so both
      // forms of the same query are needed.
      const Vector outlinePos = view.fromDeformer * flat;
      const ImpactNearestVertex a = ImpactNearestVertexScan(view, outlinePos);
      const ImpactNearestVertex b = index.NearestVertex(outlinePos);
      // Exact equality even on doubles: the index must reproduce the scan bit for bit, including
      // which of several equally near vertices it picks.
      ASSERT_EQ(a.index, b.index) << trial << " " << q;
      ASSERT_EQ(a.segmentFirst, b.segmentFirst);
      ASSERT_EQ(a.segmentCount, b.segmentCount);
      ASSERT_EQ(a.squaredDistance, b.squaredDistance);
      const ImpactNearestPoint pa = ImpactNearestScan(view, flat);
      const ImpactNearestPoint pb = index.Nearest(flat);
      ASSERT_EQ(pa.found, pb.found);
      ASSERT_EQ(pa.position, pb.position);
      ASSERT_EQ(pa.normal, pb.normal);
      ASSERT_EQ(pa.distance, pb.distance);
    }
  }
  // Every point out of reach, or a position that is not a number: neither finds anything.
  OutlineData far{{{1e11, 0, 0}, {1e11, 0, 5}}, {{2, true}}, {}, {}};
  const ImpactOutline farView = far.View();
  ImpactOutlineIndex farIndex;
  ASSERT_TRUE(farIndex.Build(farView));
  EXPECT_FALSE(farIndex.Nearest(Vector()).found);
  EXPECT_FALSE(ImpactNearestScan(farView, Vector()).found);
  EXPECT_FALSE(farIndex.Nearest(Vector(NAN, 0, 0)).found);
}

TEST(ImpactKernel, PointRisesOutsideTheOutlineWithinAWave) {
  // With count 1 and progress 0.3, ActingWaves yields the single wave from 10 to 214.
  ImpactSettings s;
  s.count = 1;
  s.progress = 0.3;  // one wave from 10 to 214
  const auto waves = ActingWaves(s);
  ASSERT_EQ(1u, waves.size());
  const Vector up(0, 1, 0);
  // The outline point (0, 0, −100) with an inward normal: points toward −Z lie outside.
  auto nearestFor = [](Real z) {
    ImpactNearestPoint n;
    n.found = true;
    n.position = Vector(0, 0, -100);
    n.normal = Vector(0, 0, 0.5);
    // The distance is the query's Z distance from the outline point at −100.
    n.distance = std::abs(z + 100);
    return n;
  };
  // The expected lift in closed form. θ runs from π at the wave's start (10) to −π at its end
  // (214), so (cos θ + 1)·20 is 0 at both ends and 40 at d = 112. SmoothStep(0, 400, 500 − d)
  // fades it toward the reach of 500, and SmoothStep(0, 100, d) fades it within 100 of the
  // outline.
  auto lift = [&](Real distance) {
    const Real theta = ((214 - distance) / 204 * 2 - 1) * kPi;
    return (std::cos(theta) + 1) * 20 * SmoothStep(0, 400, 500 - distance) *
           SmoothStep(0, 100, distance);
  };
  // z fixes the distance |z + 100|: −200 gives 100, −150 gives 50, −105 gives 5 (before the wave's
  // start at 10), −320 gives 220 (past its end at 214). `mapped` says whether the point counts as
  // inside a wave, even when its weight is 0.
  struct Case {
    const char* what;
    Real z;
    Real falloff, restriction;
    Real expectedLift;
    Bool mapped;
  } cases[] = {
      {"in the wave, full weight", -200, 1, 1, lift(100), true},
      {"in the inner fade", -150, 1, 1, lift(50), true},
      {"falloff and restriction multiply", -200, 0.5, 0.5, 0.25 * lift(100), true},
      {"no weight: in place, but mapped", -200, 0, 1, 0, true},
      {"inside the outline", -50, 1, 1, 0, false},
      {"on the outline", -100, 1, 1, 0, false},
      {"before the wave", -105, 1, 1, 0, false},
      {"behind the wave", -320, 1, 1, 0, false},
  };
  for (const Case& c : cases) {
    // The point starts at height 3, so the lift is added to an existing height rather than
    // measured from 0.
    const Vector p(0, 3, c.z);
    const DeformedPoint moved =
        ImpactPoint(p, up, nearestFor(c.z), waves.data(), static_cast<LONG>(waves.size()),
                    c.falloff, c.restriction, s.Raised());
    EXPECT_TRUE(VectorNear(p + up * c.expectedLift, moved.position, 1e-12)) << c.what;
    EXPECT_EQ(c.mapped, moved.mapped) << c.what;
    // Where nothing should move, the position must equal the input exactly, with no rounding
    // drift.
    if (c.expectedLift == 0) {
      EXPECT_EQ(p, moved.position) << c.what << ": exactly in place";
    }
  }
  // A wave count of 0 moves nothing, even at full weight and inside the span the wave would cover.
  EXPECT_EQ(
      Vector(0, 3, -200),
      ImpactPoint(Vector(0, 3, -200), up, nearestFor(-200), waves.data(), 0, 1, 1, s).position)
      << "no waves";
}

TEST(ImpactKernel, LeanPushesTheCrestAwayFromTheOutline) {
  ImpactSettings s;
  s.count = 1;
  s.progress = 0.3;
  const auto waves = ActingWaves(s);
  ImpactNearestPoint nearest;
  nearest.found = true;
  nearest.position = Vector(0, 0, -100);
  nearest.normal = Vector(0, 0, 0.5);
  // The point at z −200 is 100 from the outline point, inside the wave from 10 to 214.
  nearest.distance = 100;
  const Vector p(0, 0, -200), up(0, 1, 0);
  const Vector straight = ImpactPoint(p, up, nearest, waves.data(), 1, 1, 1, s).position;
  // Lean shifts the point along the outward direction (−Z here) by −lean times its lift, leaving
  // height and X alone: positive lean pushes outward, negative lean pulls inward.
  for (const Real lean : {0.5, -0.25}) {
    s.lean = lean;
    const Vector leant = ImpactPoint(p, up, nearest, waves.data(), 1, 1, 1, s).position;
    EXPECT_EQ(straight.y, leant.y) << lean;
    EXPECT_NEAR(-lean * (straight.y - p.y), leant.z - p.z, 1e-12) << "outward is −Z here";
    EXPECT_EQ(0.0, leant.x);
  }
}

TEST(ImpactKernel, SlopeScaleStretchesTheTrainAndItsHeight) {
  ImpactSettings s;
  s.count = 2;
  // Two waves, 50 to 270 and 270 to 578, per the table; the point at z −250 lies 150 from the
  // outline.
  s.progress = 0.5;
  const auto waves = ActingWaves(s);
  const Vector p(0, 0, -250);
  ImpactNearestPoint nearest;
  nearest.found = true;
  nearest.position = Vector(0, 0, -100);
  nearest.normal = Vector(0, 0, 0.5);
  nearest.distance = 150;
  // A surface that rises toward the outline: uphill (0, 0.36, 0.48) along the way there.
  const Vector normal(0, 0.8, -0.6);
  // b = (1 + 0.48)² = 2.1904, where 0.48 is the uphill component along the way to the outline.
  const Real b = (0.48 + 1) * (0.48 + 1);

  ImpactSettings sloped = s;
  sloped.slopeScale = true;
  const Vector moved = ImpactPoint(p, normal, nearest, waves.data(), 2, 1, 1, sloped).position;
  // The same as the flat train at distance d / b, with every displacement b times as large.
  ImpactNearestPoint scaled = nearest;
  // 150 / 2.1904 ≈ 68.48: the flat train evaluated at this shorter distance must give the sloped
  // displacement divided by b.
  scaled.distance = nearest.distance / b;
  const Vector flat = ImpactPoint(p, normal, scaled, waves.data(), 2, 1, 1, s).position;
  EXPECT_TRUE(VectorNear((flat - p) * b, moved - p, 1e-9));
  // The point must actually move, or the comparison above would hold trivially.
  EXPECT_GT(Len(moved - p), 1.0);

  // On a level surface the scale is exactly 1.
  const Vector up(0, 1, 0);
  // With a normal of (0, 1, 0) there is no uphill component, so slopeScale changes nothing, down
  // to the last bit.
  EXPECT_EQ(ImpactPoint(p, up, nearest, waves.data(), 2, 1, 1, s).position,
            ImpactPoint(p, up, nearest, waves.data(), 2, 1, 1, sloped).position);
}

// ---------------------------------------------------------------------------------------------
// The deformer in a document

/// Index of the point at (x, 0, z) of the 800 × 800 grid with 16 × 16 quads.
constexpr LONG GridIndex(LONG x, LONG z) {
  // Grid points lie 50 apart from −400 to 400, 17 per row, row after row along Z; x and z must be
  // multiples of 50 or the integer division lands on the wrong point. Example: GridIndex(0, −200)
  // = 4·17 + 8 = 76.
  return (z + 400) / 50 * 17 + (x + 400) / 50;
}
constexpr LONG kOutside = GridIndex(0, -200);  // 100 from the default circle
// kInside = 7·17 + 8 = 127, 50 inside the circle of radius 100; kOnOutline = 110 and kCentre =
// 144.
constexpr LONG kInside = GridIndex(0, -50);
constexpr LONG kOnOutline = GridIndex(0, -100);
constexpr LONG kCentre = GridIndex(0, 0);

class ImpactTest : public kwtest::DeformerTest {
 protected:
  // The base SetUp runs first because Build inserts into the document it creates.
  void SetUp() override {
    DeformerTest::SetUp();
    Build();
  }

  /// The ground and the deformer, in an otherwise empty document.
  void Rebuild() {
    while (BaseObject* op = doc->GetFirstObject()) BaseObject::Free(op);
    // Freeing the first object until none remains also removes any splines and nulls an earlier
    // case added; Build then replaces mesh and impact, so older pointers to them go stale.
    Build();
  }

  void Build() {
    // An 800 × 800 grid of 16 × 16 quads, 50 apart: the layout GridIndex assumes.
    mesh = kwtest::MakeGrid(800, 800, 16, 16);
    ASSERT_NE(nullptr, mesh);
    mesh->SetName("Ground");
    doc->InsertObject(mesh, nullptr, nullptr);
    // The deformer is inserted as the mesh's child, which makes it deform the mesh.
    impact = AddDeformer(ID_KWIMPACT, mesh);
    // One wave from 10 to 214, so the point 100 from the outline sits inside it.
    Params(impact)->SetLong(IMPACT_COUNT, 1);
    Params(impact)->SetReal(IMPACT_PROGRESS, 0.3);
  }

  /// The lift of the wave at distance 100 from the outline, as set up above.
  static Real LiftAt100() {
    // At d = 100, θ = (114/204·2 − 1)π ≈ 0.118π. Both SmoothStep factors of the full formula sit
    // at their upper edges (500 − 100 = 400, and 100), so they drop out.
    const Real theta = ((214.0 - 100.0) / 204.0 * 2 - 1) * kPi;
    return (std::cos(theta) + 1) * 20;
  }

  /// A spline object at the top of the document.
  SplineObject* AddSpline(const std::vector<Vector>& points, LONG type, Bool closed,
                          const Matrix& mg = Matrix()) {
    // Allocated with the point count, then filled by copying into the writable point array.
    SplineObject* spline = SplineObject::Alloc(static_cast<LONG>(points.size()), type);
    EXPECT_NE(nullptr, spline);
    if (!spline) return nullptr;
    std::copy(points.begin(), points.end(), spline->GetPointW());
    spline->SetClosed(closed);
    spline->SetName("Impactor");
    doc->InsertObject(spline, nullptr, nullptr);
    // The matrix is set after insertion, as in the fixture's own builders.
    spline->SetMg(mg);
    return spline;
  }

  /// How far point i moved in the last evaluation.
  Vector Moved(LONG i) const { return Deformed(mesh)[i] - mesh->GetPointR()[i]; }

  // Set by Build; Rebuild replaces both.
  PolygonObject* mesh = nullptr;
  BaseObject* impact = nullptr;
};

TEST_F(ImpactTest, DefaultsDefaultOutlineAndHandles) {
  const BaseContainer* bc = Params(impact);
  EXPECT_EQ(100.0, bc->GetReal(IMPACT_SHAPERADIUS));
  EXPECT_TRUE(bc->GetBool(IMPACT_TRACKOBJECT));
  EXPECT_FALSE(bc->GetBool(IMPACT_SLOPESCALE));
  EXPECT_FALSE(bc->GetBool(IMPACT_FLIP));
  EXPECT_EQ(DataType::Long, bc->GetType(IMPACT_COUNT));
  EXPECT_EQ(200.0, bc->GetReal(IMPACT_WIDTH));
  EXPECT_EQ(1.0, bc->GetReal(IMPACT_GROWTH));
  EXPECT_EQ(0.0, bc->GetReal(IMPACT_LEAN));
  EXPECT_EQ(500.0, bc->GetReal(IMPACT_REACH));
  EXPECT_EQ(20.0, bc->GetReal(IMPACT_HEIGHT));
  EXPECT_FALSE(bc->GetBool(IMPACT_DISCARDSCALE));
  EXPECT_EQ(nullptr, bc->GetLink(IMPACT_OBJECT, doc));
  // With no falloff there are 2 handles; a sphere falloff adds a third, as the handle test shows.
  EXPECT_EQ(2, HandleCount(impact));

  // A fresh object shows the creation defaults, which Build overrides with count 1 and progress
  // 0.3.
  BaseObject* fresh = BaseObject::Alloc(ID_KWIMPACT);
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(0.15, Params(fresh)->GetReal(IMPACT_PROGRESS));
  EXPECT_EQ(4, Params(fresh)->GetLong(IMPACT_COUNT));
  // The outline exists from creation on: the circle of radius 100, its first point repeated.
  const auto* data = fresh->GetNodeData<KWImpact>();
  ASSERT_NE(nullptr, data->GetOutline());
  const std::vector<Vector> circle = {
      {0, 0, -100}, {-100, 0, 0}, {0, 0, 100}, {100, 0, 0}, {0, 0, -100}};
  EXPECT_EQ(circle, kwtest::Points(data->GetOutline()));
  EXPECT_EQ(SPLINETYPE_BEZIER, data->GetOutline()->GetInterpolationType());
  EXPECT_TRUE(VectorNear(Vector(100 / 2.4096385542168677, 0, 0),
                         data->GetOutline()->GetTangentR()[0].vl, 1e-12));
  // The left and right tangents mirror each other, so the curve stays smooth through the repeated
  // first point.
  EXPECT_EQ(data->GetOutline()->GetTangentR()[0].vl, -data->GetOutline()->GetTangentR()[0].vr);
  ASSERT_NE(nullptr, data->GetOutlinePolyline());
  // 4 quarters × 64 pieces = 256 pieces, so 257 points, since the first point is repeated at the
  // end.
  EXPECT_EQ(257, data->GetOutlinePolyline()->GetPointCount()) << "64 pieces per quarter";
  BaseObject::Free(fresh);
}

TEST_F(ImpactTest, OutlinesLinkedOrNotAndWhichSideMoves) {
  const std::vector<Vector> squareXY = {
      {100, -100, 0}, {-100, -100, 0}, {-100, 100, 0}, {100, 100, 0}};
  std::vector<Vector> reversedXY(squareXY.rbegin(), squareXY.rend());
  struct Case {
    const char* what;
    std::function<void()> set;
    Bool outsideMoves;  // by exactly the lift at 100 when it does
    Bool insideMoves;
  };
  // Links the object and turns tracking off, so the deformer stays level and only the outline
  // decides which side moves.
  auto untracked = [&](BaseObject* link) {
    Params(impact)->SetLink(IMPACT_OBJECT, link);
    Params(impact)->SetBool(IMPACT_TRACKOBJECT, false);
  };
  const Case cases[] = {
      {"no link: the default circle", [] {}, true, false},
      {"flip: the inside moves", [&] { Params(impact)->SetBool(IMPACT_FLIP, true); }, false, true},
      {"a linear closed square drawn in its X-Y plane",
       [&] { untracked(AddSpline(squareXY, SPLINETYPE_LINEAR, true)); }, true, false},
      {"the same square left open is closed all the same",
       [&] { untracked(AddSpline(squareXY, SPLINETYPE_LINEAR, false)); }, true, false},
      {"the square run the other way swaps the sides",
       [&] { untracked(AddSpline(reversedXY, SPLINETYPE_LINEAR, true)); }, false, true},
      {"a circle generator",
       [&] {
         // A radius of 100 matches the default circle, so kOutside still lies 100 outside it.
         BaseObject* circle = BaseObject::Alloc(Osplinecircle);
         circle->GetDataInstance()->SetReal(PRIM_CIRCLE_RADIUS, 100);
         doc->InsertObject(circle, nullptr, nullptr);
         untracked(circle);
       },
       true, false},
      {"an object that is no spline gives the default circle",
       [&] {
         BaseObject* null = BaseObject::Alloc(Onull);
         doc->InsertObject(null, nullptr, nullptr);
         untracked(null);
       },
       true, false},
      {"tracked: a square lying above, the deformer turned toward it",
       [&] {
         // Turned upside down, the deformer sees the square mirrored in Z; drawn this way
         // round it runs as the default circle does.
         Params(impact)->SetLink(
             IMPACT_OBJECT,
             AddSpline({{100, 0, 100}, {-100, 0, 100}, {-100, 0, -100}, {100, 0, -100}},
                       SPLINETYPE_LINEAR, true, Translation(Vector(0, 300, 0))));
       },
       true, false},
  };
  // SCOPED_TRACE labels each failure with its case; Rebuild gives every case a fresh document
  // without the splines and nulls earlier cases left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rebuild();
    c.set();
    ASSERT_TRUE(Evaluate());
    if (c.outsideMoves) {
      // The point outside must rise by exactly the closed-form lift at distance 100, with no
      // sideways move.
      EXPECT_TRUE(VectorNear(Vector(0, LiftAt100(), 0), Moved(kOutside), 1e-9));
    } else {
      EXPECT_EQ(Vector(), Moved(kOutside));
    }
    // Inside points are only checked for a clear rise above 0.1, not for an exact value.
    EXPECT_EQ(c.insideMoves, Moved(kInside).y > 0.1);
    EXPECT_EQ(Vector(), Moved(kOnOutline)) << "the inner fade is 0 on the outline";
  }
}

TEST_F(ImpactTest, NothingMovesWhenTheTrainIsOffOrEmpty) {
  struct Case {
    const char* what;
    LONG id;
    Real value;
  } cases[] = {
      {"progress 0", IMPACT_PROGRESS, 0},
      {"progress 1", IMPACT_PROGRESS, 1},
      {"negative reach", IMPACT_REACH, -10},
      {"no reach", IMPACT_REACH, 0},
      {"no width", IMPACT_WIDTH, 0},
      {"no height", IMPACT_HEIGHT, 0},
      {"a progress that is no number", IMPACT_PROGRESS, NAN},
  };
  const auto original = kwtest::Points(mesh);
  for (const Case& c : cases) {
    // Restores every parameter a case touches before overriding one, so exactly one value is off
    // at a time; count stays 1 from Build.
    Params(impact)->SetReal(IMPACT_PROGRESS, 0.3);
    Params(impact)->SetReal(IMPACT_REACH, 500);
    Params(impact)->SetReal(IMPACT_WIDTH, 200);
    Params(impact)->SetReal(IMPACT_HEIGHT, 20);
    Params(impact)->SetReal(c.id, c.value);
    ASSERT_TRUE(Evaluate()) << c.what;
    EXPECT_EQ(original, Deformed(mesh)) << c.what;
  }

  // A linked spline without points, and an object that has no points at all.
  Params(impact)->SetReal(IMPACT_PROGRESS, 0.3);
  // A linked spline with no points at all.
  Params(impact)->SetLink(IMPACT_OBJECT, AddSpline({}, SPLINETYPE_LINEAR, true));
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(original, Deformed(mesh));
  BaseObject* null = BaseObject::Alloc(Onull);
  // Running the deformer directly on an object without points must still report success.
  EXPECT_TRUE(Modify(impact, null));
  BaseObject::Free(null);
}

TEST_F(ImpactTest, ZeroWeightsLeavePointsExactlyAndOnlyWavePointsGetMapValues) {
  std::vector<SReal> zeros(mesh->GetPointCount(), 0.0f);
  AddVertexMap(mesh, "w", zeros);
  AddVertexMap(mesh, "diff", zeros);
  // The restriction map is all 0, so every point has no weight.
  AddRestriction(impact, "w");
  Params(impact)->SetString(DEFORMERBASE_MAPNAME, "diff");
  // The map curve lifts a distance of 0 to 0.25: only points that lie in a wave take it.
  Params(impact)->SetData(DEFORMERBASE_MAPCURVE, GeData(SplineData({{0, 0.25}, {1, 1}})));
  // Turned and moved, so nothing comes back by a round trip through the matrices.
  mesh->SetMg(Matrix(Vector(3.25, 1.5, -7), Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0)));
  // The mesh was turned and moved just above, so a point that came back through a round trip of
  // matrices would not match exactly.
  ASSERT_TRUE(Evaluate());
  // Zero weight leaves every point exactly where it was.
  EXPECT_EQ(kwtest::Points(mesh), Deformed(mesh));
  const auto values = MapValues(FindTagByName(mesh, "diff", Tvertexmap));
  EXPECT_EQ(0.25f, values[kOutside]) << "in the wave";
  EXPECT_EQ(0.0f, values[kInside]);
  EXPECT_EQ(0.0f, values[kCentre]);
  EXPECT_EQ(0.0f, values[GridIndex(0, -400)]) << "beyond the wave";
}

TEST_F(ImpactTest, DifferenceMapIsTheDistanceMovedInEitherMode) {
  // Prefilled with 0.5, so the test sees the deformer overwrite every value, including setting
  // inside points back to 0.
  AddVertexMap(mesh, "diff", std::vector<SReal>(mesh->GetPointCount(), 0.5f));
  Params(impact)->SetString(DEFORMERBASE_MAPNAME, "diff");
  for (const LONG mode : {DEFORMERBASE_MAPMODE_DISTANCE, DEFORMERBASE_MAPMODE_ANGLE}) {
    Params(impact)->SetLong(DEFORMERBASE_MAPMODE, mode);
    ASSERT_TRUE(Evaluate());
    const auto values = MapValues(FindTagByName(mesh, "diff", Tvertexmap));
    // In both modes the point 100 outside takes its lift divided by 100.
    EXPECT_NEAR(LiftAt100() / 100, values[kOutside], 1e-6) << mode;
    EXPECT_EQ(0.0f, values[kInside]) << mode;
  }
}

TEST_F(ImpactTest, TrackingTurnsTheDeformerWithOrWithoutItsScale) {
  BaseObject* target = BaseObject::Alloc(Onull);
  doc->InsertObject(target, nullptr, nullptr);
  // The target lies straight above the deformer, so tracking turns the deformer upside down.
  target->SetMg(Translation(Vector(0, 300, 0)));
  Params(impact)->SetLink(IMPACT_OBJECT, target);
  const Matrix scaled(Vector(), Vector(2, 0, 0), Vector(0, 3, 0), Vector(0, 0, 4));
  struct Case {
    const char* what;
    Bool track, discard;
    Matrix expected;
  } cases[] = {
      {"turned, scale kept", true, false,
       Matrix(Vector(), Vector(2, 0, 0), Vector(0, -3, 0), Vector(0, 0, -4))},
      {"turned, scale dropped", true, true,
       Matrix(Vector(), Vector(1, 0, 0), Vector(0, -1, 0), Vector(0, 0, -1))},
      {"not tracking: left alone", false, true, scaled},
  };
  for (const Case& c : cases) {
    // Reset before each case, because tracking writes the turned matrix back into the object.
    impact->SetMg(scaled);
    Params(impact)->SetBool(IMPACT_TRACKOBJECT, c.track);
    Params(impact)->SetBool(IMPACT_DISCARDSCALE, c.discard);
    ASSERT_TRUE(Evaluate()) << c.what;
    EXPECT_EQ(c.expected, impact->GetMg()) << c.what;
    // Tracking turns the deformer but leaves the link in place.
    EXPECT_EQ(target, Params(impact)->GetLink(IMPACT_OBJECT, doc)) << "the link stays";
  }

  // Moving the impactor marks the deformer dirty and turns it at the next evaluation. (The
  // evaluation after a turn sees the turned matrix once more.)
  Params(impact)->SetBool(IMPACT_TRACKOBJECT, true);
  ASSERT_TRUE(Evaluate());
  ASSERT_TRUE(Evaluate());
  // Read after two evaluations, once the turn has settled.
  const LLONG dirty = impact->GetDirty(DIRTYFLAGS_DATA);
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(dirty, impact->GetDirty(DIRTYFLAGS_DATA)) << "nothing changed";
  target->SetMg(Translation(Vector(300, 0, 0)));
  ASSERT_TRUE(Evaluate());
  // Moving the target bumps the data dirty count past the snapshot.
  EXPECT_GT(impact->GetDirty(DIRTYFLAGS_DATA), dirty);
  // With the target at +X, the −Y axis points along +X, so v2 is (−1, 0, 0).
  EXPECT_TRUE(VectorNear(Vector(-1, 0, 0), impact->GetMg().v2, 1e-12)) << "−Y toward it";
}

TEST_F(ImpactTest, DirtyWhenTheImpactorOrItsParentsChangeOrTheLinkDoes) {
  BaseObject* parent = BaseObject::Alloc(Onull);
  doc->InsertObject(parent, nullptr, nullptr);
  SplineObject* spline = AddSpline({{0, 0, 0}, {50, 0, 0}, {0, 0, 50}}, SPLINETYPE_LINEAR, true);
  spline->Remove();
  // Moved under a parent, so moving the parent changes the impactor's global matrix without
  // touching the spline.
  doc->InsertObject(spline, parent, nullptr);
  Params(impact)->SetLink(IMPACT_OBJECT, spline);
  auto* data = impact->GetNodeData<ObjectData>();
  // CheckDirty first settles any pending change; the counter is read after Touch, then the change
  // is made and CheckDirty run again, and the result is whether the counter moved.
  auto dirtiedBy = [&](const std::function<void()>& change) {
    data->CheckDirty(impact, doc);
    impact->Touch();
    const LLONG before = impact->GetDirty(DIRTYFLAGS_DATA);
    change();
    data->CheckDirty(impact, doc);
    return impact->GetDirty(DIRTYFLAGS_DATA) != before;
  };
  EXPECT_FALSE(dirtiedBy([] {}));
  // A point edit counts only together with MSG_UPDATE.
  EXPECT_TRUE(dirtiedBy([&] { spline->GetPointW()[1].x = 60, spline->Message(MSG_UPDATE); }));
  EXPECT_TRUE(dirtiedBy([&] { parent->SetMg(Translation(Vector(0, 0, 10))); }));
  EXPECT_TRUE(dirtiedBy([&] { Params(impact)->SetLink(IMPACT_OBJECT, parent); }));
  EXPECT_TRUE(dirtiedBy([&] { Params(impact)->SetLink(IMPACT_OBJECT, nullptr); }));
}

TEST_F(ImpactTest, LinkedSplineIsFlattenedOntoTheDeformersPlane) {
  // A Bézier curve tilted out of every plane; the deformer does not track it.
  SplineObject* spline = AddSpline({{0, 0, 0}, {100, 50, 0}, {0, 100, 80}}, SPLINETYPE_BEZIER, true,
                                   HPBToMatrix(Vector(0.3, 0.4, 0.5)));
  // Both tangents have a Y component, so the test also shows that tangents get flattened.
  spline->GetTangentW()[1] = {Vector(-20, 0, 10), Vector(20, 0, -10)};
  spline->GetTangentW()[2] = {Vector(0, -30, 5), Vector(0, 30, -5)};
  const auto original = kwtest::Points(spline);
  Params(impact)->SetLink(IMPACT_OBJECT, spline);
  for (const Bool track : {true, false}) {
    Params(impact)->SetBool(IMPACT_TRACKOBJECT, track);
    ASSERT_TRUE(Evaluate());
    const auto* data = impact->GetNodeData<KWImpact>();
    const Matrix m = data->GetOutline()->GetMg();
    // Every polyline point, taken to global space by the outline's matrix, lies at height 0.
    for (const Vector& p : kwtest::Points(data->GetOutlinePolyline())) {
      EXPECT_NEAR(0.0, (m * p).y, 1e-9) << track;
    }
    // 3 is the spline's point count.
    for (const Tangent& t : std::vector<Tangent>(data->GetOutline()->GetTangentR(),
                                                 data->GetOutline()->GetTangentR() + 3)) {
      EXPECT_NEAR(0.0, m.TransformDirection(t.vr).y, 1e-9) << track;
    }
    // Flattening works on the deformer's own outline; the linked spline's points stay as they
    // were.
    EXPECT_EQ(original, kwtest::Points(spline)) << "the impactor itself is not changed";
  }
}

TEST_F(ImpactTest, ShiftPlacesItAboveTheActiveObjectAndSizesTheWaves) {
  // A 300 × 100 × 400 box around (5, 5, 5), in a turned object.
  BaseObject* box =
      AddMesh({{-145, -45, -195}, {155, 55, 205}}, {},
              Matrix(Vector(1, 2, 3), Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0)));
  doc->SetActiveObject(box);
  BaseObject* created = AddDeformer(ID_KWIMPACT, nullptr);
  // With the Shift qualifier, MSG_MENUPREPARE places the new deformer relative to the active
  // object and sizes its waves to it.
  kwhost::SetQualifier(QUALIFIER_SHIFT);
  EXPECT_TRUE(created->Message(MSG_MENUPREPARE, doc));
  const Matrix boxMg = box->GetMg();
  // The expected position is given in the box's local space and taken to global space with the
  // box's matrix.
  EXPECT_TRUE(VectorNear(boxMg * Vector(5, 605, 5), created->GetMg().off, 1e-9));
  // The X and Z axes are taken from the box's matrix.
  EXPECT_TRUE(VectorNear(boxMg.v1, created->GetMg().v1, 1e-12));
  EXPECT_TRUE(VectorNear(boxMg.v3, created->GetMg().v3, 1e-12));
  EXPECT_NEAR(250, Params(created)->GetReal(IMPACT_REACH), 1e-12);
  EXPECT_NEAR(100, Params(created)->GetReal(IMPACT_WIDTH), 1e-12);
  EXPECT_NEAR(10, Params(created)->GetReal(IMPACT_HEIGHT), 1e-12);
  EXPECT_TRUE(created->GetDeformMode());

  // The qualifier is cleared, so the next creation runs without it and keeps the default reach and
  // position.
  kwhost::SetQualifier(0);
  BaseObject* plain = AddDeformer(ID_KWIMPACT, nullptr);
  EXPECT_TRUE(plain->Message(MSG_MENUPREPARE, doc));
  EXPECT_EQ(500.0, Params(plain)->GetReal(IMPACT_REACH));
  EXPECT_EQ(Vector(), plain->GetMg().off);
}

// ---------------------------------------------------------------------------------------------
// Handles, drawing and the box

TEST_F(ImpactTest, HandlesSitOnTheReachAndSetClampedValues) {
  // The reach handle sits at the reach, 500, along −X.
  EXPECT_EQ(Vector(-500, 0, 0), Handle(impact, 0).position);
  // The progress handle sits at 0.3 × 500 = 150 along −X, 100 below the deformer.
  EXPECT_EQ(Vector(-150, -100, 0), Handle(impact, 1).position);
  for (LONG i = 0; i < 2; ++i) {
    EXPECT_EQ(Vector(-1, 0, 0), Handle(impact, i).direction);
    EXPECT_EQ(0, Handle(impact, i).type);
  }

  struct Case {
    const char* what;
    LONG index;
    Vector to;
    LONG id;
    Real expected;
  } cases[] = {
      {"progress half way", 1, {-250, 0, 0}, IMPACT_PROGRESS, 0.5},
      {"progress past the reach", 1, {-600, 0, 0}, IMPACT_PROGRESS, 1},
      {"progress behind the origin", 1, {100, 0, 0}, IMPACT_PROGRESS, 0},
      {"reach", 0, {-320, 40, 9}, IMPACT_REACH, 320},
      {"reach through the origin", 0, {50, 0, 0}, IMPACT_REACH, 0},
  };
  for (const Case& c : cases) {
    // The reach is reset to 500 before each case, so progress is always read against 500: x −250
    // gives 250/500 = 0.5, −600 clamps to 1, +100 clamps to 0. The reach handle takes −x, giving
    // 320, and clamps at 0 for +50.
    Params(impact)->SetReal(IMPACT_REACH, 500);
    MoveHandle(impact, c.index, c.to);
    EXPECT_EQ(c.expected, Params(impact)->GetReal(c.id)) << c.what;
  }

  Params(impact)->SetReal(IMPACT_REACH, 432.5);
  Params(impact)->SetReal(IMPACT_PROGRESS, 0.375);
  // Dropping each handle where it already is must leave both values as they were; progress only
  // within 1e-15, since it comes back through a division.
  for (LONG i = 0; i < 2; ++i) MoveHandle(impact, i, Handle(impact, i).position);
  EXPECT_EQ(432.5, Params(impact)->GetReal(IMPACT_REACH));
  EXPECT_NEAR(0.375, Params(impact)->GetReal(IMPACT_PROGRESS), 1e-15);

  // Without a reach the progress handle has no range to slide along: the progress stays.
  Params(impact)->SetReal(IMPACT_REACH, 0);
  MoveHandle(impact, 1, Vector(-50, 0, 0));
  EXPECT_EQ(0.375, Params(impact)->GetReal(IMPACT_PROGRESS));

  // A sphere falloff adds a third handle at its radius, 75 along +X.
  SetSphereFalloff(impact, 75);
  ASSERT_EQ(3, HandleCount(impact));
  EXPECT_TRUE(VectorNear(Vector(75, 0, 0), Handle(impact, 2).position, 1e-9));
}

TEST_F(ImpactTest, DrawsReachProfileOutlineAndArrowThenHandles) {
  // Defaults, on a deformer away from the origin.
  BaseObject* op = AddDeformer(ID_KWIMPACT, nullptr, Translation(Vector(10, 20, 30)));
  const Matrix m = op->GetMg();
  const auto object = DrawPass(op, DRAWPASS_OBJECT);
  const auto circles = OfKind(object, DrawCommand::Kind::Circle);
  const auto lines = OfKind(object, DrawCommand::Kind::Line);
  ASSERT_EQ(1u, circles.size());
  // A circle of the reach, 500, about the deformer, spanned by its scaled X and Z axes.
  EXPECT_EQ(Matrix(m.off, m.v1 * 500, m.v3 * 500, m.v2 * 500), circles[0].circle);
  BaseDraw bd;
  // The first line is drawn in the object's colour.
  EXPECT_EQ(bd.GetObjectColor(nullptr, op), lines[0].colour);

  // The profile: two lines up to its first point, then point to point, then on to −S; then
  // 257 outline lines and the 5 of the arrow.
  const size_t outlineAndArrow = 257 + 5;
  ASSERT_GT(lines.size(), outlineAndArrow + 3);
  // The profile gets whatever lines remain after the outline and the arrow.
  const size_t profileLines = lines.size() - outlineAndArrow;
  EXPECT_EQ(m.off, lines[0].b);
  EXPECT_EQ(lines[0].a, lines[1].b);
  Vector crest;
  // The crest is the highest end point among the profile lines.
  for (size_t k = 1; k < profileLines; ++k) {
    if (lines[k].b.y > crest.y) crest = lines[k].b;
    if (k > 1) {
      EXPECT_EQ(lines[k - 1].b, lines[k].a) << "continuous";
    }
  }
  // At the defaults only the outermost wave (−5 to 195) acts, so the crest lies near its middle,
  // 95, on the −X side.
  EXPECT_NEAR(-95, crest.x - m.off.x, 500.0 / 150);
  // The crest is at most 2 × height 20 = 40, the peak of (cos θ + 1)·20.
  EXPECT_GT(crest.y - m.off.y, 39);
  EXPECT_LE(crest.y - m.off.y, 40);
  // The profile ends exactly at the reach point on −X.
  EXPECT_TRUE(VectorNear(m * Vector(-500, 0, 0), lines[profileLines - 1].b, 1e-12));
  EXPECT_GT(lines[profileLines - 1].a.x, m.off.x - 200) << "the bump ends by −195";
  // The outline starts at the default circle's first point, (0, 0, −100).
  EXPECT_TRUE(VectorNear(m * Vector(0, 0, -100), lines[profileLines].a, 1e-12));
  EXPECT_EQ(lines[profileLines + 256].b, lines[profileLines].a) << "the outline is closed";
  // The arrow's first line ends 600 below the deformer, and its last ends at (150, −450, 0).
  EXPECT_EQ(m * Vector(0, -600, 0), lines[profileLines + 257].b);
  EXPECT_EQ(m * Vector(150, -450, 0), lines.back().b);

  // At progress 0 the profile is one flat line.
  Params(op)->SetReal(IMPACT_PROGRESS, 0);
  const auto flat = OfKind(DrawPass(op, DRAWPASS_OBJECT), DrawCommand::Kind::Line);
  // At progress 0 no wave rises, so the profile shrinks to one line from the origin to the reach.
  ASSERT_EQ(outlineAndArrow + 1, flat.size());
  EXPECT_EQ(m.off, flat[0].a);
  EXPECT_EQ(m * Vector(-500, 0, 0), flat[0].b);

  // The handle pass: every handle, then the progress handle's guide line.
  Params(op)->SetReal(IMPACT_PROGRESS, 0.25);
  SetSphereFalloff(op, 75);
  // Handle 1 is highlighted, so it is drawn in the active-handle colour; at progress 0.25 it sits
  // 125 along −X.
  const auto handlePass = DrawPass(op, DRAWPASS_HANDLES, 1);
  const auto handles = OfKind(handlePass, DrawCommand::Kind::Handle);
  ASSERT_EQ(3u, handles.size());
  EXPECT_EQ(m * Vector(-125, -100, 0), handles[1].a);
  EXPECT_EQ(bd.GetViewColor(VIEWCOLOR_ACTIVEHANDLES), handles[1].colour);
  const auto guide = OfKind(handlePass, DrawCommand::Kind::Line);
  ASSERT_EQ(1u, guide.size());
  // The guide runs from the progress handle straight in to (0, −100, 0), in the plain handle
  // colour.
  EXPECT_EQ(m * Vector(-125, -100, 0), guide[0].a);
  EXPECT_EQ(m * Vector(0, -100, 0), guide[0].b);
  EXPECT_EQ(bd.GetViewColor(VIEWCOLOR_HANDLES), guide[0].colour);
}

TEST_F(ImpactTest, BoxHoldsTheWholeGizmo) {
  // Turns GetDimension's centre and half-size into low and high corners.
  auto box = [&](Vector& low, Vector& high) {
    Vector centre, half;
    impact->GetNodeData<ObjectData>()->GetDimension(impact, &centre, &half);
    low = centre - half;
    high = centre + half;
  };
  Vector low, high;
  box(low, high);
  // The reach of 500 sets X and Z, and the arrow's tip sets the lowest Y, −600.
  EXPECT_EQ(Vector(-500, -600, -500), low);
  EXPECT_GT(high.y, 39.0) << "the crest of the profile";
  EXPECT_EQ(500.0, high.x);
  EXPECT_EQ(500.0, high.z);

  // An outline larger than the reach widens the box once it has been built.
  Params(impact)->SetLink(IMPACT_OBJECT, AddSpline({{0, 0, 0}, {900, 0, 0}, {0, 0, 40}},
                                                   SPLINETYPE_LINEAR, true, Matrix()));
  // Tracking off and a reach of 0, so only the outline can widen X; the outline exists only after
  // the evaluation below.
  Params(impact)->SetBool(IMPACT_TRACKOBJECT, false);
  Params(impact)->SetReal(IMPACT_REACH, 0);
  ASSERT_TRUE(Evaluate());
  box(low, high);
  EXPECT_NEAR(900.0, high.x, 1e-9);
  // The low X is still set by the arrow's head, at −150.
  EXPECT_EQ(-150.0, low.x) << "the arrow's head";
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(ImpactTest, EvaluationFailsCleanlyAtEveryAllocation) {
  // A linked outline of 40 points, enough for the spatial index, on a tracked impactor.
  std::vector<Vector> ring;
  // 40 points on a circle of radius 100 in the X-Z plane.
  for (LONG k = 0; k < 40; ++k) {
    const Real a = 2 * kPi * k / 40;
    ring.emplace_back(100 * std::cos(a), 0, -100 * std::sin(a));
  }
  // Placed 300 straight below, so tracking leaves the deformer unturned (the aim kernel's
  // "straight below" case).
  Params(impact)->SetLink(
      IMPACT_OBJECT, AddSpline(ring, SPLINETYPE_LINEAR, true, Translation(Vector(0, -300, 0))));
  // Restriction weight 1 everywhere, so the restriction path runs without damping the waves.
  std::vector<SReal> ones(mesh->GetPointCount(), 1.0f);
  AddVertexMap(mesh, "w", ones);
  // All 0, because the helper requires the map to stay all 0 after every failed pass.
  AddVertexMap(mesh, "diff", std::vector<SReal>(mesh->GetPointCount(), 0.0f));
  AddRestriction(impact, "w");
  Params(impact)->SetString(DEFORMERBASE_MAPNAME, "diff");
  ExpectEvaluationFailsCleanly(mesh, "diff", kOutside);
}

TEST_F(ImpactTest, CreationFailsCleanlyAtEveryAllocation) {
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 50) << "never succeeded";
    // Makes the n-th allocation fail; n grows until allocation succeeds, and the limit of 50 stops
    // a loop that never would.
    kwhost::memory::FailAllocation(n);
    BaseObject* op = BaseObject::Alloc(ID_KWIMPACT);
    kwhost::memory::FailAllocation(0);
    // A failed creation must return null; the next pass fails one allocation later.
    if (!op) continue;
    // Once creation succeeds, the outline polyline exists.
    EXPECT_NE(nullptr, op->GetNodeData<KWImpact>()->GetOutlinePolyline());
    BaseObject::Free(op);
    break;
  }
}

}  // namespace

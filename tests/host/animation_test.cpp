// Animation tracks: placements and parameters keyed over time, set by the passes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kwtest.h"

namespace {

using kwtest::VectorNear;

// kFps sets both the document's rate and the frame-to-time conversion in Frame, so a key at
// Frame(n) falls exactly on pass n; kReal, kLong and kVector are the ids of the keyed entries in
// op's container.
constexpr LONG kFps = 25;
constexpr LONG kReal = 1000, kLong = 1001, kVector = 1002;

// Fractional frames are allowed, e.g. Frame(2.5) lies halfway between the keys at 0 and 5.
BaseTime Frame(Real frame) {
  return BaseTime(frame, kFps);
}

class AnimationTest : public kwtest::HostTest {
 protected:
  // The rate is set before any key is made, and op is put in the document so that the passes reach
  // its tracks.
  void SetUp() override {
    HostTest::SetUp();
    doc->SetFps(kFps);
    op = BaseObject::Alloc(Onull);
    doc->InsertObject(op, nullptr, nullptr);
  }

  // The second argument decides whether tracks apply; OnlyPassesWithAnimationSetTheValues shows
  // that false leaves keyed values untouched.
  Bool PassAt(Real frame, Bool animation = true) {
    doc->SetTime(Frame(frame));
    return doc->ExecutePasses(nullptr, animation, true, true, 0);
  }

  BaseObject* op = nullptr;
};

// Worked values: at frame 2.5 the Real is 0.25 and the LONG 3 × 0.25 = 0.75, which becomes 1; at
// frame 5 it is 1.5, which becomes 2. The Vector at 2.5 is (0,10,0) + 0.625 × (4,−4,0) =
// (2.5,7.5,0). At frame 15 the Real is halfway from 1 to −1, giving 0. Frame −5 holds the first
// key, and frames past the last key hold the last.
TEST_F(AnimationTest, ParametersAreLinearBetweenKeysAndHeldBeyondThem) {
  ASSERT_TRUE(AnimateParameter(
      doc, op, kReal,
      {{Frame(0), GeData(0.0)}, {Frame(10), GeData(1.0)}, {Frame(20), GeData(-1.0)}}));
  ASSERT_TRUE(AnimateParameter(doc, op, kLong,
                               {{Frame(0), GeData(LONG(0))}, {Frame(10), GeData(LONG(3))}}));
  ASSERT_TRUE(AnimateParameter(
      doc, op, kVector,
      {{Frame(0), GeData(Vector(0, 10, 0))}, {Frame(4), GeData(Vector(4, 6, 0))}}));
  // One track per keyed parameter.
  EXPECT_EQ(GetAnimationTrackCount(doc), 3);
  struct Case {
    Real frame;
    Real real;
    LONG whole;
    Vector vector;
  } cases[] = {
      {-5, 0.0, 0, {0, 10, 0}}, {0, 0.0, 0, {0, 10, 0}}, {2.5, 0.25, 1, {2.5, 7.5, 0}},
      {5, 0.5, 2, {4, 6, 0}},  // 1.5 rounds away from zero
      {10, 1.0, 3, {4, 6, 0}},  {15, 0.0, 3, {4, 6, 0}}, {30, -1.0, 3, {4, 6, 0}},
  };
  // The same container is read again after each pass.
  const BaseContainer* bc = op->GetDataInstance();
  for (const Case& c : cases) {
    ASSERT_TRUE(PassAt(c.frame));
    EXPECT_NEAR(bc->GetReal(kReal), c.real, 1e-15) << c.frame;
    EXPECT_EQ(bc->GetLong(kLong), c.whole) << c.frame;
    EXPECT_TRUE(VectorNear(c.vector, bc->GetVector(kVector), 1e-12)) << c.frame;
  }
}

// Only position is keyed, so at frame 5 it is halfway to (100,0,0) and the rest position (1,2,3)
// is unused, while rotation and scale come from rest: v1 is the turned +X times scale 2.
TEST_F(AnimationTest, PlacementsKeepTheirRestPartsWhereTheyHaveNoKeys) {
  Placement rest;
  rest.position = Vector(1, 2, 3);
  rest.rotation = Vector(std::numbers::pi / 2, 0, 0);
  rest.scale = Vector(2, 2, 2);
  PlacementKeys keys;
  keys.position = {{Frame(0), GeData(Vector())}, {Frame(10), GeData(Vector(100, 0, 0))}};
  ASSERT_TRUE(AnimatePlacement(doc, op, rest, keys));
  ASSERT_TRUE(PassAt(5));
  const Matrix m = op->GetMl();
  EXPECT_TRUE(VectorNear(Vector(50, 0, 0), m.off));
  // A quarter heading turns +X towards −Z; the scale stays.
  EXPECT_TRUE(VectorNear(Vector(0, 0, -2), m.v1, 1e-12));
  EXPECT_TRUE(VectorNear(Vector(0, 2, 0), m.v2, 1e-12));

  // Pitch turns +Y towards +Z, bank +X towards +Y; the bank applies first.
  const Real quarter = std::numbers::pi / 2;
  // The turn is made at the origin with unit scale, so only the rotation acts on d.
  const auto turn = [](const Vector& hpb, const Vector& d) {
    return PlacementMatrix({Vector(), hpb, Vector(1, 1, 1)}).TransformDirection(d);
  };
  EXPECT_TRUE(VectorNear(Vector(0, 0, 1), turn({0, quarter, 0}, {0, 1, 0}), 1e-12));
  EXPECT_TRUE(VectorNear(Vector(0, 1, 0), turn({0, 0, quarter}, {1, 0, 0}), 1e-12));
  // Bank first takes +X to +Y, then pitch takes +Y to +Z, giving (0,0,1).
  EXPECT_TRUE(VectorNear(Vector(0, 0, 1), turn({0, quarter, quarter}, {1, 0, 0}), 1e-12));
  // No turn keeps the exact unit axes.
  EXPECT_EQ(PlacementMatrix(Placement()), Matrix());
}

// The value set by hand survives the pass without animation; the animated pass then overwrites it
// with the interpolated 0.5.
TEST_F(AnimationTest, OnlyPassesWithAnimationSetTheValues) {
  ASSERT_TRUE(
      AnimateParameter(doc, op, kReal, {{Frame(0), GeData(0.0)}, {Frame(10), GeData(1.0)}}));
  op->GetDataInstance()->SetReal(kReal, 7.0);
  ASSERT_TRUE(PassAt(5, false));
  EXPECT_EQ(op->GetDataInstance()->GetReal(kReal), 7.0);
  ASSERT_TRUE(PassAt(5));
  EXPECT_EQ(op->GetDataInstance()->GetReal(kReal), 0.5);
}

// Freeing op leaves its track counted, and the pass still succeeds.
TEST_F(AnimationTest, TracksOfFreedNodesDoNothing) {
  ASSERT_TRUE(
      AnimatePlacement(doc, op, Placement(), {{{Frame(0), GeData(Vector(1, 1, 1))}}, {}, {}}));
  BaseObject::Free(op);
  EXPECT_TRUE(PassAt(3));
  EXPECT_EQ(GetAnimationTrackCount(doc), 1);
}

TEST_F(AnimationTest, UnusableKeysAddNoTrack) {
  const std::vector<AnimationKey> reals = {{Frame(0), GeData(0.0)}};
  const std::vector<std::vector<AnimationKey>> bad = {
      {},
      {{Frame(0), GeData(String("x"))}},
      {{Frame(0), GeData(true)}},
      {{Frame(0), GeData(0.0)}, {Frame(1), GeData(LONG(1))}},
      {{Frame(2), GeData(0.0)}, {Frame(1), GeData(1.0)}},
  };
  // Refused in turn: no keys, a String, a Bool, mixed Real and LONG, and times out of order.
  for (const auto& keys : bad) EXPECT_FALSE(AnimateParameter(doc, op, kReal, keys));
  EXPECT_FALSE(AnimateParameter(nullptr, op, kReal, reals));
  EXPECT_FALSE(AnimateParameter(doc, nullptr, kReal, reals));
  EXPECT_FALSE(AnimatePlacement(doc, op, Placement(), PlacementKeys()));
  // With no keys at all, or with Reals in the second key list, no track is made.
  EXPECT_FALSE(AnimatePlacement(doc, op, Placement(), {{}, reals, {}}));  // not a Vector
  EXPECT_EQ(GetAnimationTrackCount(doc), 0);
}

// A point source drives an object's points pass by pass; the object's data counts as changed
// only when the source changed a point.
TEST_F(AnimationTest, PointSourcesSetThePointsAndMarkChanges) {
  // Two points and no polygons; the source moves both.
  PolygonObject* mesh = PolygonObject::Alloc(2, 0);
  ASSERT_NE(mesh, nullptr);
  doc->InsertObject(mesh, nullptr, nullptr);
  std::vector<Real> seen;
  // The callback returns whether point 0 moved, which the case table checks against the dirty
  // count.
  ASSERT_TRUE(AnimatePoints(doc, mesh, [&](const BaseTime& time, Vector* points, LONG count) {
    seen.push_back(time.GetFrame(kFps));
    // Moves along X until frame 10, then holds.
    const Vector target(std::min(time.Get() * kFps, 10.0), 0, 0);
    const Bool changed = points[0] != target;
    for (LONG p = 0; p < count; ++p) points[p] = target + Vector(0, p, 0);
    return changed;
  }));
  EXPECT_FALSE(AnimatePoints(doc, nullptr, [](const BaseTime&, Vector*, LONG) { return false; }));
  EXPECT_FALSE(AnimatePoints(doc, mesh, nullptr));
  EXPECT_EQ(GetAnimationTrackCount(doc), 1);

  struct Case {
    Real frame;
    Real x;
    bool changed;
  } cases[] = {{4, 4, true}, {4, 4, false}, {12, 10, true}, {20, 10, false}};
  for (const Case& c : cases) {
    const LLONG before = mesh->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(PassAt(c.frame));
    EXPECT_EQ(mesh->GetPointR()[0], Vector(c.x, 0, 0)) << c.frame;
    EXPECT_EQ(mesh->GetPointR()[1], Vector(c.x, 1, 0)) << c.frame;
    EXPECT_EQ(mesh->GetDirty(DIRTYFLAGS_DATA) != before, c.changed) << c.frame;
  }
  // The source runs once per animated pass, repeats included.
  EXPECT_EQ(seen, (std::vector<Real>{4, 4, 12, 20}));
  // A pass without animation does not call the source.
  ASSERT_TRUE(PassAt(30, false));
  EXPECT_EQ(seen.size(), 4u) << "a pass without animation leaves the points";
}

}  // namespace

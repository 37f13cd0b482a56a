/*
 * Exercises the motion stretch deformer at three levels: its pure kernels, the deformer evaluated
 * on animated objects in a test document, and the Cache command that plays a frame range through
 * and records each frame's points and global matrix. The kernel tests pin the arithmetic the
 * document tests then rebuild point by point: a length gives h and a number of samples on each
 * side, a facing value d picks a place on the trail, and thinning pulls points in along their
 * normals. The document tests must press the Cache command before evaluating, since the smear
 * reads only cached frames. Later fixtures cover streaming, cloning, defaults, description and
 * drawing, each starting from a short cached range.
 */
#include "deformers/vexwarp/kwmotionstretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/deformers/deformer_fixture.h"

namespace {

using kwtest::Points;
using kwtest::VectorNear;
namespace memory = kwhost::memory;

// The document rate for most tests; with frames 0 to 24 set in SetUp, a full cache holds 25
// frames.
constexpr LONG kFps = 25;
constexpr Real kTwoPi = 2.0 * std::numbers::pi;
// Prefix of the dialog shown when an allocation fails during caching; the test appends the number
// of frames cached so far.
constexpr const char* kMemoryError =
    "Ridado Reruvod: Cinema 4D has run out of memory while caching.\n\nYour caches are complete "
    "up to frame ";
// Prefix of the dialog shown when the point count changes mid-run; the frame number at which
// caching stopped is appended.
constexpr const char* kPointCountError =
    "Ridado Reruvod: The point count of your polygon object has changed, Ridado Reruvod requires "
    "a consistent point count.\n\nYour caches are complete up to frame ";

// Builds a time from a frame number, at the test rate unless another rate is given, so `Frame(3,
// 30)` is 0.1 s.
BaseTime Frame(Real frame, LONG fps = kFps) {
  return BaseTime(frame, fps);
}

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(MotionStretchKernels, LengthGivesTheSamplesOnEachSide) {
  // Quiet NaN input must fall to the smallest length, not spread NaN into the sample count.
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  // Each case gives the settings, the expected h and the expected samples on each side; side is
  // ceil(h / 2), so h = 3 gives 2 and h = 1e-9 gives 1.
  struct Case {
    LONG mode;
    Real length, angle;
    Real h;
    LONG side;
  } cases[] = {
      {MOTIONSTRETCH_MODE_FRAMES, 1.0, 0.0, 1.0, 1},  // one frame before, one after
      {MOTIONSTRETCH_MODE_FRAMES, 3.0, 0.0, 3.0, 2},
      {MOTIONSTRETCH_MODE_FRAMES, 4.0, 0.0, 4.0, 2},
      {MOTIONSTRETCH_MODE_ARCLENGTH, 9.0, kTwoPi, 1.0, 1},      // a full turn is one frame
      {MOTIONSTRETCH_MODE_ARCLENGTH, 9.0, 3 * kTwoPi, 2.0, 1},  // limited to 2
      {MOTIONSTRETCH_MODE_ARCLENGTH, 9.0, 2 * kTwoPi, 2.0, 1},
      // Near 0, negative or not a number: the smallest length, still a sample on each side.
      {MOTIONSTRETCH_MODE_FRAMES, 0.0, 0.0, 1e-9, 1},
      {MOTIONSTRETCH_MODE_FRAMES, 5e-10, 0.0, 1e-9, 1},
      {MOTIONSTRETCH_MODE_FRAMES, -5.0, 0.0, 1e-9, 1},
      {MOTIONSTRETCH_MODE_FRAMES, nan, 0.0, 1e-9, 1},
      {MOTIONSTRETCH_MODE_ARCLENGTH, 0.0, -1.0, 1e-9, 1},
      {MOTIONSTRETCH_MODE_ARCLENGTH, 0.0, nan, 1e-9, 1},
      // Any mode but 1 reads the length.
      {7, 3.0, kTwoPi, 3.0, 2},
      // A mistyped length asks for no more than 1000 samples on each side.
      {MOTIONSTRETCH_MODE_FRAMES, 1e300, 0.0, 2000.0, 1000},
  };
  // The side count is checked from the returned h, so a wrong h shows in both expectations.
  for (const Case& c : cases) {
    MotionStretchSettings s;
    s.mode = c.mode;
    s.length = c.length;
    s.angle = c.angle;
    const Real h = MotionStretchLength(s);
    EXPECT_DOUBLE_EQ(h, c.h) << c.mode << " " << c.length << " " << c.angle;
    EXPECT_EQ(MotionStretchSide(h), c.side) << c.mode << " " << c.length << " " << c.angle;
  }
}

// With two samples on each side, index 2 is the current sample and takes weight 1; the weights
// fall off symmetrically, the outer pair taking SmoothStep of one third.
TEST(MotionStretchKernels, SampleWeightsPeakAtTheCurrentSample) {
  const Real third = SmoothStep(0.0, 1.0, 1.0 / 3.0);
  const Real expected[] = {third, 0.5, 1.0, 0.5, third};
  for (LONG k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(MotionStretchSampleWeight(k, 2), expected[k]);
}

// A trail of one frame on each side, moving along +X by 10 per frame.
const Vector kMovingTrail[] = {{-10, 0, 0}, {0, 0, 0}, {10, 0, 0}};
const Vector kStaticTrail[] = {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};

// With one sample on each side and h = 1, d is the dot of the normal with the backward travel
// times h / (2·1+1), giving ±1/3 for normals along the travel and 0 across it.
TEST(MotionStretchKernels, FacingAndThinningOnAOneFrameTrail) {
  struct Case {
    const Vector* trail;
    Vector normal;
    Real facing, fraction, thinningShare;
  } cases[] = {
      // Facing away from the travel: dragged back by a third of the trail at most.
      {kMovingTrail, {-1, 0, 0}, 1.0 / 3.0, 1.0 / 3.0, SmoothStep(0, 1, 1.0 / 3.0)},
      // Facing the travel: pushed ahead.
      {kMovingTrail, {1, 0, 0}, -1.0 / 3.0, 2.0 / 3.0, SmoothStep(0, 1, 1.0 / 3.0)},
      // On the flank: stays at the current sample and takes the full thinning.
      {kMovingTrail, {0, 1, 0}, 0.0, 0.5, 0.5},
      // Not moving: no facing, no thinning whatever the normal.
      {kStaticTrail, {-1, 0, 0}, 0.0, 0.5, 0.0},
  };
  // Thinning of 0.8 scales the expected pull; e.g. the flank case expects 20 · 0.5 · 0.5 · 0.8 =
  // 4.
  const Real thinning = 0.8;
  for (const Case& c : cases) {
    // Frames-mode facing for the middle sample of a three-sample trail with h = 1.
    const Real d = MotionStretchFacingFrames(c.trail, 1, c.normal, 1.0);
    EXPECT_NEAR(d, c.facing, 1e-15);
    // The trail fraction is 0.5 − 0.5·d: d = 1/3 gives 1/3, d = −1/3 gives 2/3, d = 0 stays at the
    // middle.
    EXPECT_NEAR(MotionStretchTrailFraction(d), c.fraction, 1e-15);
    // The trail's full span, 20 units for the moving trail and 0 for the static one, which is why
    // a static point is never thinned.
    const Real travelled = Len(c.trail[0] - c.trail[2]);
    EXPECT_NEAR(MotionStretchThinning(c.trail[0] - c.trail[2], d, 1.0, thinning),
                travelled * 0.5 * c.thinningShare * thinning, 1e-12);
  }
}

// The arc-length facing averages normal·tangent over every sample with the sample weights, then
// scales by h / (2·side + 1).
TEST(MotionStretchKernels, ArcLengthFacingAveragesTheTangentsOfEverySample) {
  // Two frames on each side; the point's normal turns from facing the travel to facing away.
  const Vector trail[] = {{-20, 0, 0}, {-10, 0, 0}, {0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  // Normals for each sample in turn: two facing the travel, one across it and two facing away.
  const Vector n0[] = {{1, 0, 0}}, n1[] = {{1, 0, 0}}, n2[] = {{0, 1, 0}}, n3[] = {{-1, 0, 0}},
               n4[] = {{-1, 0, 0}};
  const Vector* normals[] = {n0, n1, n2, n3, n4};
  Real weights[5], sum = 0.0;
  // sum becomes the total weight, third + 0.5 + 1 + 0.5 + third, used to normalise the average.
  for (LONG k = 0; k < 5; ++k) sum += weights[k] = MotionStretchSampleWeight(k, 2);
  // The tangents all point back along −X: the two sides cancel.
  EXPECT_NEAR(MotionStretchFacingArcLength(trail, 2, normals, 0, weights, sum, 3.0), 0.0, 1e-15);
  const Vector* away[] = {n3, n3, n3, n3, n3};
  // All normals face away, so the weighted average is 1 and the result is h / (2·2 + 1) = 3/5.
  EXPECT_NEAR(MotionStretchFacingArcLength(trail, 2, away, 0, weights, sum, 3.0), 3.0 / 5.0, 1e-15);
}

// The fraction is clamped to [0, 1]: d = 3 gives 0.5 − 1.5, clamped to 0; d = −3 gives 2, clamped
// to 1; NaN lands on 0.
TEST(MotionStretchKernels, FractionStaysOnTheTrail) {
  EXPECT_EQ(MotionStretchTrailFraction(3.0), 0.0);
  EXPECT_EQ(MotionStretchTrailFraction(-3.0), 1.0);
  EXPECT_EQ(MotionStretchTrailFraction(std::numeric_limits<Real>::quiet_NaN()), 0.0);
}

// The label counts 24 bytes per point per frame: 91 × 10000 × 24 = 21,840,000 bytes, divided by
// 1,048,576 gives 20.828.
TEST(MotionStretchKernels, MemoryLabelInMegabytes) {
  EXPECT_EQ(MotionStretchMemoryLabel(91, 10000), "20.828MB");  // 21,840,000 bytes
  // 91 × 8 × 24 = 17,472 bytes, about 0.0167 MB, shown to three places as 0.017.
  EXPECT_EQ(MotionStretchMemoryLabel(91, 8), "0.017MB");
  // Zero frames or zero points print as a bare "0MB" with no decimals.
  EXPECT_EQ(MotionStretchMemoryLabel(0, 10000), "0MB");
  EXPECT_EQ(MotionStretchMemoryLabel(2, 0), "0MB");
}

// ---------------------------------------------------------------------------------------------
// The deformer in a document

class MotionStretchTest : public kwtest::DeformerTest {
 protected:
  // Every document test starts at 25 fps over frames 0 to 24, matching the 25-frame caches several
  // tests expect.
  void SetUp() override {
    DeformerTest::SetUp();
    doc->SetFps(kFps);
    doc->SetMinTime(Frame(0));
    doc->SetMaxTime(Frame(24));
  }

  /// The cube of the fixture moving by `perFrame` from `start` (at frame 0), keyed at frames 0
  /// and `lastKey` of the document's frame rate.
  PolygonObject* AddMovingCube(const Vector& perFrame, const Vector& start = Vector(),
                               LONG lastKey = 24) {
    // The mesh is built from the fixture's cube before the motion keys are set, so cached points
    // stay in object space while the matrix carries the travel.
    PolygonObject* cube = AddMesh(kwtest::CubePoints(), kwtest::CubePolygons());
    MoveAlong(cube, perFrame, start, lastKey);
    return cube;
  }

  void MoveAlong(BaseObject* op, const Vector& perFrame, const Vector& start, LONG lastKey = 24) {
    PlacementKeys keys;
    const LONG fps = doc->GetFps();
    // Two keys only: at frame 0 the start, at lastKey the start plus lastKey steps; later checks
    // expect the offset at frame k to be start + perFrame·k.
    keys.position = {{Frame(0, fps), GeData(start)},
                     {Frame(lastKey, fps), GeData(start + perFrame * lastKey)}};
    Placement rest;
    rest.position = start;
    // An ASSERT inside a void helper only leaves this helper; the calling test goes on after a
    // failure here.
    ASSERT_TRUE(AnimatePlacement(doc, op, rest, keys));
  }

  /// A Ridado Reruvod under `parent`, selected (so that its Cache button runs).
  BaseObject* AddStretch(BaseObject* parent, Bool select = true) {
    // Selection matters because the Cache command is run only by the first selected deformer,
    // which then caches for the others.
    BaseObject* op = AddDeformer(ID_KWMOTIONSTRETCH, parent);
    if (select) doc->AddActiveObject(op);
    return op;
  }

  static Bool Press(BaseObject* op, LONG button) {
    // Simulates a click on the description button with id `button`; the returned Bool is what the
    // deformer's Message reports.
    DescriptionCommand command{DescID(button)};
    return op->Message(MSG_DESCRIPTION_COMMAND, &command);
  }

  // Sets the document time first, so the evaluation reads the cache at that time.
  Bool EvaluateAt(const BaseTime& t) {
    doc->SetTime(t);
    return Evaluate();
  }

  static KWMotionStretch* Stretch(BaseObject* op) { return op->GetNodeData<KWMotionStretch>(); }
  // Returns a reference into the deformer's node data; it stays valid only while the deformer
  // object lives.
  static const KWPointCache& CacheOf(BaseObject* op) { return Stretch(op)->GetCache(); }
};

/// The unit normal of the fixture cube's corner `p`: the three faces meeting there are alike.
Vector CornerNormal(const Vector& p) {
  // Corners of the cube sit at equal distance on each axis, so p/|p| is the average of the three
  // face normals.
  return p / Len(p);
}

// A straight, constant-speed motion makes every trail a straight line traversed uniformly, so
// the smear lands exactly where the rule puts it on that line: d from the point's normal
// against the travel, the point d·N frames back along the line, pulled in by the thinning.
TEST_F(MotionStretchTest, OnAStraightConstantMotionPointsLandOnTheLineInBothModes) {
  // 6-0-8 is a 3-4-5 triangle scaled by 2, so |perFrame| is exactly 10.
  const Vector perFrame(6, 0, 8);  // 10 units per frame
  struct Case {
    LONG mode;
    // Mode 1 reads the angle, so each case writes length · 2π there too and both modes see the
    // same h.
    Real length;  // frames (mode 0) or turns (mode 1)
    Real thinning;
  } cases[] = {
      {MOTIONSTRETCH_MODE_FRAMES, 1.0, 0.0},    {MOTIONSTRETCH_MODE_FRAMES, 3.0, 0.5},
      {MOTIONSTRETCH_MODE_FRAMES, 4.5, 1.0},    {MOTIONSTRETCH_MODE_ARCLENGTH, 1.0, 0.0},
      {MOTIONSTRETCH_MODE_ARCLENGTH, 2.0, 0.5},
  };
  PolygonObject* cube = AddMovingCube(perFrame, Vector(-100, 20, 30));
  BaseObject* stretch = AddStretch(cube);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  // Frames 0 to 24 at 25 fps give 25 cached frames; evaluating at frame 12 keeps every trail
  // inside the cache.
  ASSERT_EQ(CacheOf(stretch).GetFrameCount(), 25);

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " length " << c.length);
    BaseContainer* bc = Params(stretch);
    bc->SetLong(MOTIONSTRETCH_MODE, c.mode);
    bc->SetReal(MOTIONSTRETCH_LENGTH, c.length);
    bc->SetReal(MOTIONSTRETCH_ANGLE, c.length * kTwoPi);
    bc->SetReal(MOTIONSTRETCH_THINNING, c.thinning);
    ASSERT_TRUE(EvaluateAt(Frame(12)));

    // Both modes should give h equal to the case's length, since the angle is length turns.
    const Real h = c.length;
    // Samples on each side, e.g. h = 4.5 gives ceil(2.25) = 3.
    const LONG side = static_cast<LONG>(std::ceil(h / 2));
    const Vector at12 = Vector(-100, 20, 30) + perFrame * 12;
    // Unit vector pointing back along the motion, (−0.6, 0, −0.8).
    const Vector back = -perFrame / Len(perFrame);
    const auto points = kwtest::CubePoints();
    const auto deformed = Deformed(cube);
    ASSERT_EQ(deformed.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const Vector global = points[i] + at12;
      const Vector normal = CornerNormal(points[i]);
      // For a corner facing back along x and z, back·normal = (0.6 + 0.8)/√3 ≈ 0.808; with h = 3
      // and side 2, d ≈ 0.808 · 3/5 ≈ 0.485.
      const Real d = Dot(back, normal) * h / (2 * side + 1);
      // d·side frames back along the straight line; with the corner above, about 0.97 frames, or
      // 9.7 units.
      const Vector onLine = global - perFrame * (d * side);
      // The pull uses the trail's span of two frames, 20 units, times h/2, the smooth share of 0.5
      // − 0.5|d| and the case's thinning.
      const Real pull =
          Len(perFrame * 2) * (h / 2) * SmoothStep(0, 1, 0.5 - 0.5 * std::abs(d)) * c.thinning;
      // Back to the object's local space by removing the frame-12 offset, as the deformed points
      // are compared locally.
      const Vector expected = onLine - normal * pull - at12;
      EXPECT_TRUE(VectorNear(expected, deformed[i], 1e-9)) << "point " << i;
    }
    // The rear corners went back along the line, the front ones ahead.
    EXPECT_LT(Dot(deformed[0] - points[0], perFrame), 0.0);
    EXPECT_GT(Dot(deformed[6] - points[6], perFrame), 0.0);
  }
}

// A sheet sliding sideways: every normal is perpendicular to the travel, so the points stay at
// the current sample and the thinning pulls them in by |v| · h/2 · 0.5 · q: 20 · 0.5 · 0.5 = 5.
TEST_F(MotionStretchTest, ASheetSlidingAlongItselfIsThinnedByTheFullShare) {
  // A flat square in the XZ plane; its normal is along Y, across the X travel, so d is 0 and the
  // points stay at the current sample.
  PolygonObject* sheet =
      AddMesh({{-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50}}, {{0, 3, 2, 1}});
  // Defaults give h = 1 in both modes (length 1, angle one full turn), so the pull is 20 · 0.5 ·
  // 0.5 · 1 = 5.
  MoveAlong(sheet, Vector(10, 0, 0), Vector());
  BaseObject* stretch = AddStretch(sheet);
  Params(stretch)->SetReal(MOTIONSTRETCH_THINNING, 1.0);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  for (const LONG mode : {MOTIONSTRETCH_MODE_FRAMES, MOTIONSTRETCH_MODE_ARCLENGTH}) {
    Params(stretch)->SetLong(MOTIONSTRETCH_MODE, mode);
    // Frame 7 lies well inside the 25 cached frames, so both neighbouring samples exist.
    ASSERT_TRUE(EvaluateAt(Frame(7)));
    const auto original = Points(sheet);
    const auto deformed = Deformed(sheet);
    for (size_t i = 0; i < original.size(); ++i) {
      EXPECT_TRUE(VectorNear(original[i] - Vector(0, 5, 0), deformed[i], 1e-12)) << mode;
    }
  }
}

// A moving trail is needed for any smear: with no travel d and the pull are both 0, and the check
// is exact equality, not a tolerance.
TEST_F(MotionStretchTest, AStaticObjectStaysExactlyWhereItIs) {
  PolygonObject* cube =
      AddMesh(kwtest::CubePoints(), kwtest::CubePolygons(),
              Matrix(Vector(40, -8, 3), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  BaseObject* stretch = AddStretch(cube);
  Params(stretch)->SetReal(MOTIONSTRETCH_THINNING, 1.0);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  for (const LONG mode : {MOTIONSTRETCH_MODE_FRAMES, MOTIONSTRETCH_MODE_ARCLENGTH}) {
    Params(stretch)->SetLong(MOTIONSTRETCH_MODE, mode);
    ASSERT_TRUE(EvaluateAt(Frame(12)));
    EXPECT_EQ(Deformed(cube), Points(cube)) << mode;
  }
}

TEST_F(MotionStretchTest, PointsOfWeightZeroKeepTheirCachedPositionExactly) {
  PolygonObject* cube = AddMovingCube(Vector(10, 0, 0));
  // Weights alternate 1 and 0 over the eight cube points, so odd indices must come back bit for
  // bit.
  VariableTag* only = AddVertexMap(cube, "only", {1, 0, 1, 0, 1, 0, 1, 0});
  BaseObject* stretch = AddStretch(cube);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  // The restriction is added after caching; the cache holds the unrestricted points either way.
  AddRestriction(stretch, only->GetName());
  Params(stretch)->SetReal(MOTIONSTRETCH_LENGTH, 3.0);
  ASSERT_TRUE(EvaluateAt(Frame(12)));
  const auto original = Points(cube);
  const auto deformed = Deformed(cube);
  for (size_t i = 0; i < original.size(); ++i) {
    if (i % 2) {
      EXPECT_EQ(deformed[i], original[i]) << i;
    } else {
      EXPECT_NE(deformed[i], original[i]) << i;
    }
  }
}

// Angle map mode is set on purpose: the written values must still be the displacement length
// divided by the maximum distance, capped at 1.
TEST_F(MotionStretchTest, DistancesGoIntoTheMapsWhateverTheMapMode) {
  PolygonObject* cube = AddMovingCube(Vector(10, 0, 0));
  AddVertexMap(cube, "diff", std::vector<SReal>(8, 0.5f));
  BaseObject* stretch = AddStretch(cube);
  BaseContainer* bc = Params(stretch);
  bc->SetString(DEFORMERBASE_MAPNAME, "diff");
  bc->SetLong(DEFORMERBASE_MAPMODE, DEFORMERBASE_MAPMODE_ANGLE);
  bc->SetReal(DEFORMERBASE_MAXDISTANCE, 10.0);
  bc->SetReal(MOTIONSTRETCH_LENGTH, 3.0);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  ASSERT_TRUE(EvaluateAt(Frame(12)));
  const auto original = Points(cube);
  const auto deformed = Deformed(cube);
  const auto values = MapValues(FindTagByName(cube, "diff", Tvertexmap));
  for (size_t i = 0; i < original.size(); ++i) {
    // With a maximum distance of 10, a point moved 4 units expects 0.4 and one moved 15 units
    // expects 1.
    const Real expected = std::min(1.0, Len(deformed[i] - original[i]) / 10.0);
    EXPECT_NEAR(values[i], expected, 1e-6) << i;
    // Every value above 0 also proves that every cube point moved at frame 12.
    EXPECT_GT(values[i], 0.0f) << i;
  }
}

/// A cube primitive whose size grows by 10 per frame, keyed at every frame 0 .. 9, so that each
/// cached frame has a shape of its own.
class MotionStretchShapes : public MotionStretchTest {
 protected:
  // A shorter range, frames 0 to 9, gives the 10-frame cache the out-of-range cases wrap around.
  void SetUp() override {
    MotionStretchTest::SetUp();
    doc->SetMaxTime(Frame(9));
    cube = BaseObject::Alloc(Ocube);
    ASSERT_NE(cube, nullptr);
    doc->InsertObject(cube, nullptr, nullptr);
    std::vector<AnimationKey> sizes;
    // One key per frame so each of the ten cached frames has its own size, 10 to 100.
    for (LONG k = 0; k <= 9; ++k) sizes.push_back({Frame(k), GeData(Vector(SizeAt(k)))});
    ASSERT_TRUE(AnimateParameter(doc, cube, kCubeSize, sizes));
    stretch = AddStretch(cube);
    // No weight anywhere: every point shows the cached shape the evaluation started from.
    Params(stretch)->SetReal(FALLOFF_STRENGTH, 0.0);
    ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
    ASSERT_EQ(CacheOf(stretch).GetFrameCount(), 10);
  }

  // Frame 0 gives 10 and frame 9 gives 100, so half-sizes run from 5 to 50.
  static Real SizeAt(LONG frame) { return 10.0 * (frame + 1); }

  /// The largest coordinate of the evaluated cube: half its size.
  Real EvaluatedHalfSize() const {
    Real half = 0.0;
    // Reads the deformed points, not the generator's cache, so it sees what the deformer output.
    for (const Vector& p : Points(cube->GetCache()->GetDeformCache())) half = std::max(half, p.x);
    return half;
  }

  static constexpr LONG kCubeSize = 1100;
  BaseObject* cube = nullptr;
  BaseObject* stretch = nullptr;
};

// Looping wraps time by the 10-frame length: 11 maps to 1, and −3 maps to 7, not to −3.
TEST_F(MotionStretchShapes, OutsideTheCacheLoopsOrLeavesTheObjectAsItCame) {
  struct Case {
    LONG outOfRange;
    Real frame;
    Real half;  // of the shape shown
  } cases[] = {
      {MOTIONSTRETCH_OUTOFRANGE_LOOP, 11, SizeAt(1) / 2},  // two past the last: cache frame 1
      {MOTIONSTRETCH_OUTOFRANGE_LOOP, -3, SizeAt(7) / 2},
      {0, 11, SizeAt(9) / 2},  // not cached: the object as the host made it at frame 11
      {0, -3, SizeAt(0) / 2},
      {0, 4, SizeAt(4) / 2},
  };
  for (const Case& c : cases) {
    Params(stretch)->SetLong(MOTIONSTRETCH_OUTOFRANGE, c.outOfRange);
    ASSERT_TRUE(EvaluateAt(Frame(c.frame)));
    EXPECT_DOUBLE_EQ(EvaluatedHalfSize(), c.half) << c.outOfRange << " at " << c.frame;
  }
}

// Times between cached frames blend the two neighbours: at 2.5 cache frames, (30 + 40)/2 = 35 in
// size, or 17.5 in half-size.
TEST_F(MotionStretchShapes, BetweenTheCachedFramesTheShapesBlend) {
  // 30 fps in a 25 fps cache: frame 3 at 30 fps is 0.1 s, halfway between cache frames 2 and 3.
  doc->SetFps(30);
  ASSERT_TRUE(EvaluateAt(Frame(3, 30)));
  EXPECT_NEAR(EvaluatedHalfSize(), (SizeAt(2) + SizeAt(3)) / 4, 1e-9);
}

TEST_F(MotionStretchShapes, ClearCacheEmptiesTheCacheAndTheLabel) {
  // The cube primitive has 8 points, so the label must equal ten frames of eight points.
  EXPECT_EQ(Params(stretch)->GetString(MOTIONSTRETCH_MEMORY), MotionStretchMemoryLabel(10, 8));
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_CLEARCACHE));
  EXPECT_EQ(CacheOf(stretch).GetFrameCount(), 0);
  EXPECT_EQ(Params(stretch)->GetString(MOTIONSTRETCH_MEMORY), "");
  // After clearing, the object shows its own size at frame 2, 30, so half is 15.
  ASSERT_TRUE(EvaluateAt(Frame(2)));
  EXPECT_DOUBLE_EQ(EvaluatedHalfSize(), SizeAt(2) / 2);
}

TEST_F(MotionStretchTest, AnotherPointCountLeavesTheObjectAlone) {
  PolygonObject* cube = AddMovingCube(Vector(10, 0, 0));
  BaseObject* stretch = AddStretch(cube);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  // The cache holds 8 points per frame; with 9 the lookup cannot match, and the object must be
  // left as the host made it.
  ASSERT_TRUE(cube->ResizePoints(9));
  ASSERT_TRUE(EvaluateAt(Frame(12)));
  EXPECT_EQ(Deformed(cube), Points(cube));
}

// A null has no points of its own; the command finds nothing to cache and the mesh below stays
// untouched.
TEST_F(MotionStretchTest, OnlyTheDeformCacheOfItsParentIsSmeared) {
  // Under a null, the mesh below is deformed by the host's rules but is not the parent's.
  BaseObject* group = BaseObject::Alloc(Onull);
  doc->InsertObject(group, nullptr, nullptr);
  PolygonObject* cube = AddMovingCube(Vector(10, 0, 0));
  cube->Remove();
  doc->InsertObject(cube, group, nullptr);
  BaseObject* stretch = AddStretch(group);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(CacheOf(stretch).GetFrameCount(), 0);
  ASSERT_TRUE(EvaluateAt(Frame(12)));
  EXPECT_EQ(Deformed(cube), Points(cube));

  // A spline parent is no polygon object.
  SplineObject* spline = SplineObject::Alloc(3, SPLINETYPE_LINEAR);
  doc->InsertObject(spline, nullptr, nullptr);
  BaseObject* other = AddStretch(spline, false);
  // The deformer under the null is still selected; making this one the only active object lets it
  // drive the command.
  doc->SetActiveObject(other);
  ASSERT_TRUE(Press(other, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(CacheOf(other).GetFrameCount(), 0);
}

// Each mode gets a fresh cube and deformer so a failure in one mode cannot leave state for the
// other.
TEST_F(MotionStretchTest, EveryFailedAllocationOfAnEvaluationFailsCleanly) {
  for (const LONG mode : {MOTIONSTRETCH_MODE_FRAMES, MOTIONSTRETCH_MODE_ARCLENGTH}) {
    SCOPED_TRACE(mode);
    PolygonObject* cube = AddMovingCube(Vector(10, 0, 0));
    AddVertexMap(cube, "diff", std::vector<SReal>(8, 0.0f));
    BaseObject* stretch = AddStretch(cube);
    BaseContainer* bc = Params(stretch);
    bc->SetLong(MOTIONSTRETCH_MODE, mode);
    bc->SetReal(MOTIONSTRETCH_LENGTH, 3.0);
    bc->SetReal(MOTIONSTRETCH_ANGLE, 3.0 * kTwoPi);
    doc->SetActiveObject(stretch);
    ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
    // Named after the command's own passes, so the map starts out cleared.
    bc->SetString(DEFORMERBASE_MAPNAME, "diff");
    // Sets the time without evaluating; the fixture's check runs the evaluation itself.
    doc->SetTime(Frame(12));
    ExpectEvaluationFailsCleanly(cube, "diff");
    // Frees this mode's deformer before the next pass adds another cube and deformer.
    BaseObject::Free(stretch);
  }
}

// Working buffers come once per evaluation: the smear of 1,000 points and of 100,000 takes the
// same number of host allocations, in both modes.
TEST_F(MotionStretchTest, AnEvaluationAllocatesAsMuchForAnyPointCount) {
  // A grid of c × r segments has (c+1)(r+1) points: 40 · 25 = 1,000 and 400 · 250 = 100,000.
  const struct { LONG columns, rows; } sizes[] = {{39, 24}, {399, 249}};
  LLONG counts[2][2] = {};
  // With h = 3 there are two samples on each side, so frame 12 reads cache frames 10 to 14.
  doc->SetMaxTime(Frame(14));  // frames 10 to 14 are all that frame 12 reads
  for (int s = 0; s < 2; ++s) {
    // An 800 × 800 grid; its size does not enter the counts, only its point count changes between
    // passes.
    PolygonObject* grid = kwtest::MakeGrid(800, 800, sizes[s].columns, sizes[s].rows);
    ASSERT_NE(grid, nullptr);
    doc->InsertObject(grid, nullptr, nullptr);
    MoveAlong(grid, Vector(10, 5, 0), Vector());
    BaseObject* stretch = AddStretch(grid);
    doc->SetActiveObject(stretch);
    BaseContainer* bc = Params(stretch);
    bc->SetReal(MOTIONSTRETCH_LENGTH, 3.0);
    bc->SetReal(MOTIONSTRETCH_THINNING, 0.5);
    ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
    for (const LONG mode : {MOTIONSTRETCH_MODE_FRAMES, MOTIONSTRETCH_MODE_ARCLENGTH}) {
      bc->SetLong(MOTIONSTRETCH_MODE, mode);
      // A first evaluation warms up anything allocated once, so the counter sees only the second
      // call.
      ASSERT_TRUE(EvaluateAt(Frame(12)));
      const kwhost::memory::AllocationCounter counter;
      ASSERT_TRUE(Modify(stretch, grid->GetDeformCache()));
      // Indexed by mode value, which is 0 for frames and 1 for arc length.
      counts[s][mode] = counter.Count();
    }
    BaseObject* done = grid;
    BaseObject::Free(done);
  }
  EXPECT_EQ(counts[0][MOTIONSTRETCH_MODE_FRAMES], counts[1][MOTIONSTRETCH_MODE_FRAMES]);
  EXPECT_EQ(counts[0][MOTIONSTRETCH_MODE_ARCLENGTH], counts[1][MOTIONSTRETCH_MODE_ARCLENGTH]);
}

// ---------------------------------------------------------------------------------------------
// The Cache command

TEST_F(MotionStretchTest, CachingPlaysTheRangeThroughWithProgress) {
  // 30 fps over frames 0 to 90 gives 91 passes; the current time, 17, must be restored afterwards.
  doc->SetFps(30);
  doc->SetMaxTime(Frame(90, 30));
  doc->SetTime(Frame(17, 30));
  PolygonObject* cube = AddMovingCube(Vector(1, 2, 3), Vector(), 90);
  BaseObject* stretch = AddStretch(cube);
  std::vector<LONG> bars;
  std::vector<String> texts;
  // Records each new non-empty status text with its bar value, skipping repeats, so one entry per
  // pass is expected.
  kwhost::SetStatusListener([&](const String& text, LONG bar) {
    if (!text.empty() && (texts.empty() || texts.back() != text)) {
      texts.push_back(text);
      bars.push_back(bar);
    }
  });
  const LLONG redraws = kwhost::RedrawCount();
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  kwhost::SetStatusListener(nullptr);

  // 91 distinct texts, one per frame; 46 · 100/91 ≈ 50.5 and 90 · 100/91 ≈ 98.9, so both checks
  // hold when the bar is the share of passes done, rounded down.
  ASSERT_EQ(bars.size(), 91u);
  EXPECT_EQ(bars.front(), 0);
  EXPECT_EQ(bars.back(), 98);
  EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
  EXPECT_EQ(texts[46],
            "Precaching for Ridado Reruvod Deformer: 50% complete. Press ESC to cancel.");
  // 91 passes plus one more redraw after returning to the start time gives 92.
  EXPECT_EQ(kwhost::RedrawCount() - redraws, 92);  // each pass, and once back at the start
  EXPECT_EQ(kwhost::StatusText(), "");
  EXPECT_EQ(doc->GetTime(), Frame(17, 30));

  const KWPointCache& cache = CacheOf(stretch);
  EXPECT_EQ(cache.GetFrameCount(), 91);
  EXPECT_EQ(cache.GetFrameRate(), 30);
  EXPECT_EQ(cache.GetStartTime(), BaseTime());
  EXPECT_FALSE(Stretch(stretch)->IsCaching());
  // The caching end is one frame past the last cached frame, 91 rather than 90.
  EXPECT_EQ(Stretch(stretch)->GetCachingEnd(), Frame(91, 30));
  // 91 frames of 8 points is 17,472 bytes, shown as 0.017MB.
  EXPECT_EQ(Params(stretch)->GetString(MOTIONSTRETCH_MEMORY), "0.017MB");
  for (const LONG k : {0, 45, 90}) {
    Vector* points = nullptr;
    Matrix mg;
    // The lookup hands back a point buffer the caller frees with GeFree, and the global matrix
    // separately.
    ASSERT_TRUE(cache.Lookup(Frame(k, 30), 30, &points, &mg, kPointCacheFail));
    EXPECT_TRUE(VectorNear(Vector(1, 2, 3) * k, mg.off, 1e-9)) << k;
    // Points are stored in object space; the travel appears only in mg.off.
    EXPECT_EQ(points[0], kwtest::CubePoints()[0]);
    GeFree(points);
  }
}

// The second deformer is pressed first, while the first is also selected and ahead of it: nothing
// is cached and no redraw happens.
TEST_F(MotionStretchTest, OnlyTheFirstSelectedDeformerRunsTheCommandForAll) {
  PolygonObject* a = AddMovingCube(Vector(10, 0, 0));
  PolygonObject* b = AddMovingCube(Vector(0, 10, 0));
  BaseObject* first = AddStretch(a);
  BaseObject* second = AddStretch(b);
  // The second one's own range lies inside the document's: frames 10 to 15.
  BaseContainer* bc = Params(second);
  bc->SetBool(MOTIONSTRETCH_USEDOCUMENTRANGE, false);
  bc->SetTime(MOTIONSTRETCH_PRECACHESTART, Frame(10));
  bc->SetTime(MOTIONSTRETCH_PRECACHEEND, Frame(15));

  // Pressing the second deformer does nothing while the first is ahead in the selection.
  ASSERT_TRUE(Press(second, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(CacheOf(first).GetFrameCount(), 0);
  EXPECT_EQ(CacheOf(second).GetFrameCount(), 0);
  EXPECT_EQ(kwhost::RedrawCount(), 0);

  ASSERT_TRUE(Press(first, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(CacheOf(first).GetFrameCount(), 25);
  const KWPointCache& own = CacheOf(second);
  // The second deformer's own range, 10 to 15, gives 6 frames, while the first takes the
  // document's 25.
  ASSERT_EQ(own.GetFrameCount(), 6);
  EXPECT_EQ(own.GetStartTime(), Frame(10));
  Vector* points = nullptr;
  Matrix mg;
  ASSERT_TRUE(own.Lookup(Frame(10), kFps, &points, &mg, kPointCacheFail));
  // At frame 10 the second cube, moving 10 per frame along Y, is at (0, 100, 0).
  EXPECT_TRUE(VectorNear(Vector(0, 100, 0), mg.off, 1e-9));
  GeFree(points);
  EXPECT_EQ(Params(second)->GetString(MOTIONSTRETCH_MEMORY), MotionStretchMemoryLabel(6, 8));
}

// The driver's range −5 to 3 spans 9 frames and starts before the document; the other cache must
// still start at frame 0.
TEST_F(MotionStretchTest, ARangeOutsideTheDocumentStillLinesUpItsFrames) {
  // The driver's own range starts before the document's, which the other one caches: its
  // frames start at its own start all the same.
  PolygonObject* a = AddMovingCube(Vector(10, 0, 0));
  PolygonObject* b = AddMovingCube(Vector(0, 10, 0));
  BaseObject* first = AddStretch(a);
  BaseObject* second = AddStretch(b);
  BaseContainer* bc = Params(first);
  bc->SetBool(MOTIONSTRETCH_USEDOCUMENTRANGE, false);
  bc->SetTime(MOTIONSTRETCH_PRECACHESTART, Frame(-5));
  bc->SetTime(MOTIONSTRETCH_PRECACHEEND, Frame(3));
  ASSERT_TRUE(Press(first, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(CacheOf(first).GetFrameCount(), 9);
  EXPECT_EQ(CacheOf(first).GetStartTime(), Frame(-5));
  const KWPointCache& other = CacheOf(second);
  ASSERT_EQ(other.GetFrameCount(), 25);
  Vector* points = nullptr;
  Matrix mg;
  ASSERT_TRUE(other.Lookup(Frame(4), kFps, &points, &mg, kPointCacheFail));
  // Frame 4 of the other cube lies at 4 · 10 along Y.
  EXPECT_TRUE(VectorNear(Vector(0, 40, 0), mg.off, 1e-9));
  GeFree(points);
}

TEST_F(MotionStretchTest, ASwitchedOffDriverCachesOnlyTheOthers) {
  BaseObject* first = AddStretch(AddMovingCube(Vector(10, 0, 0)));
  BaseObject* second = AddStretch(AddMovingCube(Vector(0, 10, 0)));
  // A driver switched off leaves its own cache empty and unusable but still caches the others.
  first->SetDeformMode(false);
  ASSERT_TRUE(Press(first, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(CacheOf(first).GetFrameCount(), 0);
  EXPECT_FALSE(CacheOf(first).IsUsable());
  EXPECT_EQ(CacheOf(second).GetFrameCount(), 25);

  // Alone and switched off there is nothing to do.
  doc->SetActiveObject(first);
  const LLONG redraws = kwhost::RedrawCount();
  ASSERT_TRUE(Press(first, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(kwhost::RedrawCount(), redraws);
}

TEST_F(MotionStretchTest, EscapeStopsAndTheNextRunCachesEverything) {
  PolygonObject* cube = AddMovingCube(Vector(10, 0, 0));
  BaseObject* stretch = AddStretch(cube);
  // The host reports Escape after three passes; the command keeps those three frames and ends
  // cleanly.
  kwhost::PressEscapeAfterPasses(3);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(CacheOf(stretch).GetFrameCount(), 3);
  EXPECT_EQ(kwhost::StatusText(), "");
  EXPECT_FALSE(Stretch(stretch)->IsCaching());

  // Escape must be released first, or the next run would stop at once.
  kwhost::SetEscapePressed(false);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  const KWPointCache& cache = CacheOf(stretch);
  ASSERT_EQ(cache.GetFrameCount(), 25);
  Vector* points = nullptr;
  Matrix mg;
  ASSERT_TRUE(cache.Lookup(Frame(0), kFps, &points, &mg, kPointCacheFail));
  EXPECT_EQ(mg.off, Vector());
  GeFree(points);
}

// Validation moves the end up to the start, so the range becomes the single frame 8.
TEST_F(MotionStretchTest, OwnRangeWithTheStartAfterTheEndCachesOneFrame) {
  BaseObject* stretch = AddStretch(AddMovingCube(Vector(10, 0, 0)));
  BaseContainer* bc = Params(stretch);
  bc->SetBool(MOTIONSTRETCH_USEDOCUMENTRANGE, false);
  bc->SetTime(MOTIONSTRETCH_PRECACHESTART, Frame(8));
  bc->SetTime(MOTIONSTRETCH_PRECACHEEND, Frame(5));
  EXPECT_TRUE(stretch->Message(MSG_DESCRIPTION_VALIDATE));
  EXPECT_EQ(bc->GetTime(MOTIONSTRETCH_PRECACHEEND), Frame(8));
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  EXPECT_EQ(CacheOf(stretch).GetFrameCount(), 1);
  EXPECT_EQ(CacheOf(stretch).GetStartTime(), Frame(8));
}

TEST_F(MotionStretchTest, AChangedPointCountStopsCachingWithItsDialog) {
  BaseObject* sphere = BaseObject::Alloc(Osphere);
  doc->InsertObject(sphere, nullptr, nullptr);
  MoveAlong(sphere, Vector(10, 0, 0), Vector());
  // Segments 8 for frames 0 to 2, then 10 at frame 3, change the point count between passes 2 and
  // 3.
  constexpr LONG kSphereSegments = 1111;
  ASSERT_TRUE(AnimateParameter(
      doc, sphere, kSphereSegments,
      {{Frame(0), GeData(LONG(8))}, {Frame(2), GeData(LONG(8))}, {Frame(3), GeData(LONG(10))}}));
  BaseObject* stretch = AddStretch(sphere);
  ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
  ASSERT_EQ(kwhost::Dialogs().size(), 1u);
  // Three frames, 0 to 2, were cached before the change, and the dialog names frame 3.
  EXPECT_EQ(kwhost::Dialogs()[0], String(kPointCountError) + "3");
  EXPECT_EQ(CacheOf(stretch).GetFrameCount(), 3);
  EXPECT_EQ(kwhost::StatusText(), "");
  // The time returns to the start, frame 0, even after a stopped run.
  EXPECT_EQ(doc->GetTime(), BaseTime());
  // The frames captured stay usable.
  EXPECT_TRUE(EvaluateAt(Frame(1)));
  // The cached frames still smear: the deformed points differ from the generator's.
  EXPECT_NE(Points(sphere->GetCache()->GetDeformCache()), Points(sphere->GetCache()));
}

// Memory running out anywhere in a run of the command: every frame cached so far stays in its
// place, an error names the frame the caches reach, and nothing leaks (the fixture counts).
TEST_F(MotionStretchTest, MemoryRunningOutWhileCachingKeepsTheFramesSoFar) {
  doc->SetMaxTime(Frame(3));
  PolygonObject* cube = AddMovingCube(Vector(10, 0, 0));
  BaseObject* stretch = AddStretch(cube);
  bool memoryErrorSeen = false;
  // Fails the n-th allocation in turn, covering every allocation of a run, until one run caches
  // all 4 frames of the 0-to-3 range.
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 400) << "never succeeded";
    // Each run starts from an empty cache so its frame count reflects only that run.
    ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_CLEARCACHE));
    kwhost::ClearRecorders();
    memory::FailAllocation(n);
    // The result is not asserted: a failed allocation may make the command report failure.
    Press(stretch, MOTIONSTRETCH_PRECACHE);
    memory::FailAllocation(0);
    const bool failed = !kwhost::Dialogs().empty();
    const KWPointCache& cache = CacheOf(stretch);
    EXPECT_FALSE(Stretch(stretch)->IsCaching());
    EXPECT_EQ(kwhost::StatusText(), "");
    EXPECT_EQ(doc->GetTime(), BaseTime());
    for (LONG k = 0; k < cache.GetFrameCount(); ++k) {
      Vector* points = nullptr;
      Matrix mg;
      ASSERT_TRUE(cache.Lookup(Frame(k), kFps, &points, &mg, kPointCacheFail));
      // Whatever stopped the run, frame k of the cache must hold the cube at 10·k along X.
      EXPECT_TRUE(VectorNear(Vector(10.0 * k, 0, 0), mg.off, 1e-9)) << "allocation " << n;
      GeFree(points);
    }
    if (failed) {
      ASSERT_EQ(kwhost::Dialogs().size(), 1u) << "allocation " << n;
      // The dialog ends in the number of frames cached, which is also the frame the caches reach.
      EXPECT_EQ(kwhost::Dialogs()[0], kMemoryError + std::to_string(cache.GetFrameCount()));
      memoryErrorSeen = true;
      continue;
    }
    // No dialog and four frames means the run completed; a no-dialog run with fewer frames keeps
    // the loop going.
    if (cache.GetFrameCount() == 4) break;
  }
  EXPECT_TRUE(memoryErrorSeen);
}

// ---------------------------------------------------------------------------------------------
// Scene data, copies and the description

class MotionStretchData : public MotionStretchTest {
 protected:
  void SetUp() override {
    MotionStretchTest::SetUp();
    // Frames 0 to 2, so every test here starts from a 3-frame cache.
    doc->SetMaxTime(Frame(2));
    stretch = AddStretch(AddMovingCube(Vector(10, 0, 0)));
    ASSERT_TRUE(Press(stretch, MOTIONSTRETCH_PRECACHE));
    ASSERT_EQ(CacheOf(stretch).GetFrameCount(), 3);
  }

  static std::vector<std::uint8_t> Stream(const std::function<void(HyperFile&)>& write) {
    // Writes into a memory buffer under the given ident so Read can be fed the same bytes later.
    return kwtest::MemoryStream(kIdent, write);
  }

  static constexpr LONG kIdent = 1;
  BaseObject* stretch = nullptr;
};

TEST_F(MotionStretchData, ReadTakesTheLayoutOfItsDiskLevel) {
  const auto current = Stream([&](HyperFile& hf) {
    // The trailing 42 lets each read check that the reader consumed exactly its own bytes.
    EXPECT_TRUE(Stretch(stretch)->Write(stretch, &hf));
    hf.WriteLong(42);
  });
  // The older layout: no version, a second time, an integer after each frame.
  const auto legacy = Stream([](HyperFile& hf) {
    // One frame of 8 points, two times, the rate, the points, the matrix and an integer per frame.
    hf.WriteLong(1);  // frames
    hf.WriteLong(8);  // points
    hf.WriteTime(Frame(4));
    hf.WriteTime(Frame(9));
    hf.WriteLong(kFps);
    for (const Vector& p : kwtest::CubePoints()) hf.WriteVector(p);
    hf.WriteMatrix(Matrix());
    hf.WriteLong(0);
    hf.WriteLong(42);
  });
  struct Case {
    LONG level;
    const std::vector<std::uint8_t>* bytes;
    // Levels 3 and 4 read the current layout, level 2 the older one, and levels below 2 read
    // nothing and leave the cache unusable.
    LONG frames;  // -1: the reader takes nothing from the stream
  } cases[] = {
      {3, &current, 3}, {4, &current, 3}, {2, &legacy, 1}, {1, &current, -1}, {0, &legacy, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    BaseObject* copy = BaseObject::Alloc(ID_KWMOTIONSTRETCH);
    HyperFile hf;
    ASSERT_TRUE(hf.OpenMemoryRead(kIdent, c.bytes->data(), static_cast<LLONG>(c.bytes->size())));
    EXPECT_TRUE(Stretch(copy)->Read(copy, &hf, c.level));
    LONG next = 0;
    if (c.frames < 0) {
      EXPECT_FALSE(CacheOf(copy).IsUsable());
    } else {
      EXPECT_EQ(CacheOf(copy).GetFrameCount(), c.frames);
      EXPECT_TRUE(hf.ReadLong(&next));
      EXPECT_EQ(next, 42);
    }
    BaseObject::Free(copy);
  }
  // A damaged stream is refused.
  const std::vector<std::uint8_t> cut(current.begin(), current.end() - 40);
  BaseObject* copy = BaseObject::Alloc(ID_KWMOTIONSTRETCH);
  HyperFile hf;
  ASSERT_TRUE(hf.OpenMemoryRead(kIdent, cut.data(), static_cast<LLONG>(cut.size())));
  EXPECT_FALSE(Stretch(copy)->Read(copy, &hf, 3));
  BaseObject::Free(copy);
}

TEST_F(MotionStretchData, OnlyADocumentCopyTakesTheCacheAlong) {
  ASSERT_NE(Params(stretch)->GetString(MOTIONSTRETCH_MEMORY), "");
  // A plain clone leaves the cache behind.
  BaseObject* plain = stretch->GetClone(COPYFLAGS_NO_HIERARCHY);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(CacheOf(plain).GetFrameCount(), 0);
  BaseObject::Free(plain);

  // A document copy takes the frames along but not the memory label.
  BaseObject* whole = stretch->GetClone(COPYFLAGS_DOCUMENT);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(CacheOf(whole).GetFrameCount(), 3);
  EXPECT_TRUE(CacheOf(whole).IsUsable());
  EXPECT_EQ(Params(whole)->GetString(MOTIONSTRETCH_MEMORY), "");
  BaseObject::Free(whole);

  // A failed cache copy fails the copy, which then leaves nothing behind.
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 100);
    memory::FailAllocation(n);
    BaseObject* copy = stretch->GetClone(COPYFLAGS_DOCUMENT);
    memory::FailAllocation(0);
    if (!copy) continue;
    EXPECT_EQ(CacheOf(copy).GetFrameCount(), 3);
    BaseObject::Free(copy);
    break;
  }
}

TEST_F(MotionStretchData, DefaultsDescriptionAndEnabling) {
  BaseObject* fresh = BaseObject::Alloc(ID_KWMOTIONSTRETCH);
  const BaseContainer* bc = Params(fresh);
  // Defaults: length 1 frame, angle one turn, no thinning, frames mode, out-of-range 0 and the
  // document's range.
  EXPECT_EQ(bc->GetReal(MOTIONSTRETCH_LENGTH), 1.0);
  EXPECT_EQ(bc->GetReal(MOTIONSTRETCH_THINNING), 0.0);
  EXPECT_EQ(bc->GetReal(MOTIONSTRETCH_ANGLE), kTwoPi);
  EXPECT_EQ(bc->GetLong(MOTIONSTRETCH_MODE), 0);
  EXPECT_EQ(bc->GetLong(MOTIONSTRETCH_OUTOFRANGE), 0);
  EXPECT_TRUE(bc->GetBool(MOTIONSTRETCH_USEDOCUMENTRANGE));
  // No start time is stored until the user sets one.
  EXPECT_EQ(bc->GetType(MOTIONSTRETCH_PRECACHESTART), DataType::None);
  EXPECT_EQ(Stretch(fresh)->GetCachingFrameRate(), 25);
  Vector centre, half;
  Stretch(fresh)->GetDimension(fresh, &centre, &half);
  EXPECT_EQ(half, Vector(100));
  BaseObject::Free(fresh);

  // Each mode hides the other mode's length control; the falloff controls stay in both.
  for (const LONG mode : {MOTIONSTRETCH_MODE_FRAMES, MOTIONSTRETCH_MODE_ARCLENGTH}) {
    Params(stretch)->SetLong(MOTIONSTRETCH_MODE, mode);
    Description description;
    ASSERT_TRUE(kwhost::GetNodeDescription(stretch, description));
    const bool arcLength = mode == MOTIONSTRETCH_MODE_ARCLENGTH;
    EXPECT_EQ(description.Find(MOTIONSTRETCH_LENGTH)->bc.GetBool(DESC_HIDE), arcLength);
    EXPECT_EQ(description.Find(MOTIONSTRETCH_ANGLE)->bc.GetBool(DESC_HIDE), !arcLength);
    EXPECT_NE(description.Find(FALLOFF_MODE), nullptr);
  }

  // Asks the deformer whether a parameter is editable, as the description would.
  const auto enabled = [&](LONG id) {
    return Stretch(stretch)->GetDEnabling(stretch, DescID(id), GeData(), 0, nullptr);
  };
  BaseContainer* own = Params(stretch);
  struct Case {
    LONG mode;
    Bool documentRange;
    Bool length, angle, range, maxDistance;
  } cases[] = {{0, true, true, false, false, true}, {1, false, false, true, true, true}};
  for (const Case& c : cases) {
    own->SetLong(MOTIONSTRETCH_MODE, c.mode);
    own->SetBool(MOTIONSTRETCH_USEDOCUMENTRANGE, c.documentRange);
    EXPECT_EQ(enabled(MOTIONSTRETCH_LENGTH), c.length);
    EXPECT_EQ(enabled(MOTIONSTRETCH_ANGLE), c.angle);
    EXPECT_EQ(enabled(MOTIONSTRETCH_PRECACHESTART), c.range);
    EXPECT_EQ(enabled(MOTIONSTRETCH_PRECACHEEND), c.range);
    EXPECT_EQ(enabled(DEFORMERBASE_MAXDISTANCE), c.maxDistance);
  }
}

TEST_F(MotionStretchData, DrawsItsFalloffsHandlesAndNoGizmo) {
  // A sphere falloff of radius 80 gives one handle on its surface at (80, 0, 0).
  SetSphereFalloff(stretch, 80.0);
  // Updates the handle state from the falloff before the handles are read.
  Stretch(stretch)->CheckDirty(stretch, doc);
  EXPECT_EQ(HandleCount(stretch), 1);
  EXPECT_TRUE(VectorNear(Vector(80, 0, 0), Handle(stretch, 0).position));
  const auto handles = OfKind(DrawPass(stretch, DRAWPASS_HANDLES, 0), DrawCommand::Kind::Handle);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].colour, BaseDraw().GetViewColor(VIEWCOLOR_ACTIVEHANDLES));
  // The object pass holds the falloff's sphere only.
  EXPECT_EQ(OfKind(DrawPass(stretch, DRAWPASS_OBJECT), DrawCommand::Kind::Line).size(), 0u);
  EXPECT_EQ(OfKind(DrawPass(stretch, DRAWPASS_OBJECT), DrawCommand::Kind::Circle).size(), 3u);
}

}  // namespace

/*
 * Checks the rebend deformer, which moves points lying along a source circular bend, given by
 * angle and arc length, onto a target bend, blended by mix and per-point weight, with an optional
 * twist about Z. The settings are turned once into a RebendFrame holding clamped values, radius,
 * split and the full-weight target and carry. RebendPoint maps each point with that frame, and the
 * kernel pieces RebendSourceAngle, RebendTargetAt and RebendCarryOnto are also checked on their
 * own. In deformer space every bend starts at the origin heading along −Z and curves toward +Y
 * round the centre (0, radius, 0). The fixture tests run the deformer on a five-point strip in a
 * document and check the moved points, both vertex-map modes, parameter enabling, the handles and
 * the drawn bends.
 */
#include "deformers/vexwarp/kwrebend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/deformers/deformer_fixture.h"

namespace {

using kwtest::VectorNear;

constexpr Real kPi = std::numbers::pi;
// A quarter circle of arc length 200, and the half circle of the same length.
constexpr Real kR1 = 400.0 / kPi;
// A half circle of length 200 has radius 200/π, exactly half of kR1, so at full mix each arc
// point's angle on the target is twice its angle on the source.
constexpr Real kR2 = 200.0 / kPi;

/// The point at `angle` about the centre (0, centreY, 0) at distance `rho`, on the side the
/// bends start from (−Y of the centre at angle 0, going round towards −Z); deformer space.
Vector OnCircle(Real centreY, Real rho, Real angle, Real x = 0.0) {
  // With rho equal to centreY the point lies on that circle: angle 0 gives the origin where every
  // bend starts, and OnCircle(kR1, kR1, π/2) gives (0, kR1, −kR1), the end of the default quarter
  // bend. Angles past the bend's own reach the rest of the circle, which the split and bend-all
  // cases use.
  return Vector(x, centreY - rho * std::cos(angle), -rho * std::sin(angle));
}

/// A quarter circle of length 200 re-bent into a half circle of length 200 at full mix.
RebendSettings QuarterToHalf(Real mix = 1.0) {
  RebendSettings s;
  // The target keeps its default length, so at full mix its radius is 200/π = kR2 and its end lies
  // at (0, 2·kR2, 0), straight above the start.
  s.targetAngle = kPi;
  s.mix = mix;
  return s;
}

// The frame holds the values derived from the settings (clamped angles and lengths, radius, split,
// full-weight target and carry), so every change to the settings needs a new frame before points
// are moved again.
RebendFrame FrameOf(const RebendSettings& s) {
  return RebendFrame::Prepare(s);
}

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(RebendKernel, TheHostsRotationsTurnAsTheBendExpects) {
  // The matrices list v1, v2, v3 as columns, so MatrixRotX(a) maps (0, y, z) to (0, y·cos a +
  // z·sin a, −y·sin a + z·cos a); the bend and the twist depend on these signs.
  const Real a = 0.3;
  EXPECT_EQ(Matrix(Vector(), Vector(1, 0, 0), Vector(0, std::cos(a), -std::sin(a)),
                   Vector(0, std::sin(a), std::cos(a))),
            MatrixRotX(a));
  EXPECT_EQ(Matrix(Vector(), Vector(std::cos(a), -std::sin(a), 0),
                   Vector(std::sin(a), std::cos(a), 0), Vector(0, 0, 1)),
            MatrixRotZ(a));
  // A quarter turn takes +Y to −Z about X, and +X to −Y about Z.
  EXPECT_TRUE(VectorNear(Vector(0, 0, -1), MatrixRotX(kPi / 2) * Vector(0, 1, 0), 1e-15));
  EXPECT_TRUE(VectorNear(Vector(0, -1, 0), MatrixRotZ(kPi / 2) * Vector(1, 0, 0), 1e-15));
}

// Each row sets all five settings and checks the frame: the source angle is kept within [1e-9,
// 360] (0 and −2 become 1e-9, 400 becomes 360), the source length is floored at 1e-9, a negative
// target length gives a mixed length of 1e-9, a negative target angle is kept, and a mixed angle
// within 1e-9 of 0 becomes 1e-9. Mixed values blend linearly: at mix 0.5, (π/2 + π)/2 = 3π/4 and
// (200 + 100)/2 = 150.
TEST(RebendKernel, FrameClampsTheSourceAndBothLengths) {
  struct Case {
    const char* what;
    Real a1, l1, a2, l2, mix;
    Real sourceAngle, sourceLength, mixedAngle, mixedLength;
  } cases[] = {
      {"defaults", kPi / 2, 200, 0, 200, 0, kPi / 2, 200, kPi / 2, 200},
      {"no source angle", 0, 200, 1, 200, 0, 1e-9, 200, 1e-9, 200},
      {"source angle at the floor", 1e-9, 200, 1, 200, 0, 1e-9, 200, 1e-9, 200},
      {"source angle just above it", 1.5e-9, 200, 1, 200, 0, 1.5e-9, 200, 1.5e-9, 200},
      {"negative source angle", -2, 200, 1, 200, 0, 1e-9, 200, 1e-9, 200},
      {"source angle at the limit", 360, 200, 1, 200, 0, 360, 200, 360, 200},
      {"source angle beyond it (radians, not turns)", 400, 200, 1, 200, 0, 360, 200, 360, 200},
      {"no source length", 1, 0, 1, 200, 0, 1, 1e-9, 1, 1e-9},
      {"negative target length", 1, 200, 1, -5, 1, 1, 200, 1, 1e-9},
      {"negative target angle is kept", 1, 200, -7, 200, 1, 1, 200, -7, 200},
      {"straightened: the mixed angle stays off 0", kPi / 2, 200, 0, 200, 1, kPi / 2, 200, 1e-9,
       200},
      {"a mixed angle just below 0 too", kPi / 2, 200, -5e-10, 200, 1, kPi / 2, 200, 1e-9, 200},
      {"half way", kPi / 2, 200, kPi, 100, 0.5, kPi / 2, 200, 3 * kPi / 4, 150},
  };
  for (const Case& c : cases) {
    RebendSettings s;
    s.sourceAngle = c.a1;
    s.sourceLength = c.l1;
    s.targetAngle = c.a2;
    s.targetLength = c.l2;
    s.mix = c.mix;
    const RebendFrame f = FrameOf(s);
    // EXPECT_EQ rather than a tolerance: a clamp must return the bound itself.
    EXPECT_EQ(c.sourceAngle, f.sourceAngle) << c.what;
    EXPECT_EQ(c.sourceLength, f.sourceLength) << c.what;
    EXPECT_NEAR(c.mixedAngle, f.mixedAngle, 1e-15) << c.what;
    EXPECT_NEAR(c.mixedLength, f.mixedLength, 1e-12) << c.what;
    // In every row the radius is length over angle of the clamped values: 200/(π/2) = kR1 for the
    // defaults, 200/1e-9 = 2e11 at the angle floor, which is why the tolerance is relative.
    EXPECT_NEAR(c.sourceLength / c.sourceAngle, f.sourceRadius, 1e-9 * f.sourceRadius) << c.what;
  }
}

// Equality is exact, so the cached full-weight target and carry and the call of RebendTargetAt
// followed by RebendCarryOnto must do the same arithmetic in the same order.
TEST(RebendKernel, TheFullWeightShortcutIsThePlainComputationBitForBit) {
  // Points of weight 1 take the target and the carry the frame worked out once; they must be
  // exactly what the plain per-point computation gives, on random and degenerate settings.
  std::vector<RebendSettings> settings;
  // A fixed seed gives the same 200 settings on every run; the ranges take in negative angles and
  // lengths and mixes outside [0, 1] so the clamps are reached.
  std::mt19937_64 random(20250611);
  std::uniform_real_distribution<Real> angle(-20.0, 20.0), length(-50.0, 500.0), mix(-1.0, 2.0);
  for (int i = 0; i < 200; ++i) {
    RebendSettings s;
    s.sourceAngle = angle(random);
    s.sourceLength = length(random);
    s.targetAngle = angle(random);
    s.targetLength = length(random);
    s.mix = mix(random);
    settings.push_back(s);
  }
  // Sixteen degenerate settings: source angles at or past both clamps crossed with target angles
  // on and around the 1e-9 floor, a zero target length and full mix.
  for (Real a1 : {0.0, 1e-9, 360.0, 400.0}) {
    for (Real a2 : {0.0, -1e-10, 1e-9, -kPi}) {
      RebendSettings s;
      s.sourceAngle = a1;
      s.targetAngle = a2;
      s.targetLength = 0.0;
      s.mix = 1.0;
      settings.push_back(s);
    }
  }
  for (const RebendSettings& s : settings) {
    const RebendFrame f = FrameOf(s);
    const RebendTarget plain = RebendTargetAt(f, 1.0);
    EXPECT_EQ(plain.angle, f.fullTarget.angle);
    EXPECT_EQ(plain.radius, f.fullTarget.radius);
    const RebendCarry carry = RebendCarryOnto(f, plain);
    EXPECT_EQ(carry.rotation, f.fullCarry.rotation);
    EXPECT_EQ(carry.end, f.fullCarry.end);
  }
}

// The automatic split lies halfway through the gap from the bend's end round to a full turn, (a +
// 2π)/2: 5π/4 for a = π/2 and 3π/2 for a = π. With autoSplit off the hand-set angle is used as
// given.
TEST(RebendKernel, SplitAngle) {
  RebendSettings s;
  EXPECT_NEAR(5 * kPi / 4, FrameOf(s).split, 1e-15) << "automatic, a quarter circle";
  s.sourceAngle = kPi;
  EXPECT_NEAR(3 * kPi / 2, FrameOf(s).split, 1e-15) << "automatic, a half circle";
  s.autoSplit = false;
  s.splitAngle = 2.5;
  EXPECT_EQ(2.5, FrameOf(s).split) << "set by hand";
}

// RebendSourceAngle measures a point's angle about the source centre (0, kR1, 0) in the YZ plane,
// X ignored, from 0 at the start up to 2π. A point exactly at the start is told apart by the sign
// of its Z: −0.0 gives 0, +0.0 gives 2π. With bendAll, angles within 1e-9 of a full turn wrap to
// just below 0, so the point 1e-8 before the start, about 7.9e-11 short of a full turn, comes out
// negative.
TEST(RebendKernel, SourceAngleOfPoints) {
  RebendSettings s;
  const RebendFrame f = FrameOf(s);
  s.bendAll = true;
  const RebendFrame all = FrameOf(s);
  // Seen from the centre, (0, 0, 10) lies δ = atan2(10, kR1) short of a full turn, so its angle is
  // 2π − δ in both modes.
  const Real before = std::atan2(10.0, kR1);  // how far (0, 0, 10) lies before the start
  struct Case {
    const char* what;
    Vector p;
    Real theta, thetaBendAll;
  } cases[] = {
      {"the start, coming from −Z", Vector(0, 0, -0.0), 0, 0},
      {"the start, coming from +Z", Vector(0, 0, 0), 2 * kPi, 0},
      {"on the arc", OnCircle(kR1, kR1, kPi / 4), kPi / 4, kPi / 4},
      {"off the arc, same angle", OnCircle(kR1, kR1 + 30, kPi / 4, 5), kPi / 4, kPi / 4},
      {"the end", BendPoint(kR1, kPi / 2), kPi / 2, kPi / 2},
      {"on the centre line", Vector(7, kR1, 0), kPi, kPi},
      {"before the start", Vector(0, 0, 10), 2 * kPi - before, 2 * kPi - before},
      {"just before the start", Vector(0, 0, 1e-8), 2 * kPi - 1e-8 / kR1, -1e-8 / kR1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.theta, RebendSourceAngle(c.p, f), 1e-12) << c.what;
    EXPECT_NEAR(c.thetaBendAll, RebendSourceAngle(c.p, all), 1e-12) << c.what << ", bend all";
  }
}

// Arc points keep their arc length and their distance from the arc: at θ = π/4 the arc length is
// 100, which on the half circle is the angle π/2 at (0, kR2, −kR2), and a point 10 outside the
// quarter arc stays 10 outside the half one.
TEST(RebendKernel, PointsBeforeInsideAndBeyondTheBend) {
  // Points past the source end, up to the split, are carried rigidly with the end: target end +
  // MatrixRotX(−π/2)·(p − source end), which maps an offset (0, y, z) to (0, −z, y), so (5, 30, 0)
  // becomes (5, 0, 30) and (0, 30, −8) becomes (0, 8, 30).
  const RebendFrame f = FrameOf(QuarterToHalf());
  const Vector sourceEnd(0, kR1, -kR1);
  const Vector targetEnd(0, 2 * kR2, 0);
  struct Case {
    const char* what;
    Vector p, expected;
    Real angle;
  } cases[] = {
      // The half circle's arc: angle π/2 is halfway, (0, r2, −r2).
      {"on the arc, halfway", OnCircle(kR1, kR1, kPi / 4), Vector(0, kR2, -kR2), kPi / 4},
      {"outside the arc keeps its distance", OnCircle(kR1, kR1 + 10, kPi / 4, 15),
       Vector(15, kR2, -kR2 - 10), kPi / 4},
      {"inside the arc keeps its distance", OnCircle(kR1, kR1 - 20, kPi / 8, -3),
       OnCircle(kR2, kR2 - 20, kPi / 4, -3), kPi / 8},
      {"the end goes to the end", sourceEnd, targetEnd, kPi / 2},
      // Beyond the end the quarter circle heads along +Y, the half circle along +Z.
      {"beyond the end, on its line", sourceEnd + Vector(5, 30, 0), targetEnd + Vector(5, 0, 30),
       kPi / 2},
      {"beyond the end, outside", sourceEnd + Vector(0, 30, -8), targetEnd + Vector(0, 8, 30),
       kPi / 2},
      {"before the split", OnCircle(kR1, 50, 5 * kPi / 4 - 1e-6),
       targetEnd + MatrixRotX(-kPi / 2) * (OnCircle(kR1, 50, 5 * kPi / 4 - 1e-6) - sourceEnd),
       kPi / 2},
  };
  // The reported angle is the turn the point was given: an arc point at θ lands at 2θ on the half
  // circle, a turn of θ, and every carried point takes the end's turn π − π/2 = π/2.
  for (const Case& c : cases) {
    const DeformedPoint moved = RebendPoint(c.p, 1.0, f);
    EXPECT_TRUE(VectorNear(c.expected, moved.position, 1e-9)) << c.what;
    EXPECT_NEAR(c.angle, moved.angle, 1e-12) << c.what;
  }

  // Points before the start, exactly at the start coming from +Z (angle 2π), just past the split
  // and far round the far side are left exactly as they are, with a reported turn of 0.
  const Vector stays[] = {
      Vector(3, -4, 20),                      // before the start
      Vector(0, 0, 0),                        // on the start line, coming from +Z
      OnCircle(kR1, 50, 5 * kPi / 4 + 1e-6),  // at the split
      OnCircle(kR1, 300, 1.9 * kPi, 12),      // far round the far side
  };
  for (const Vector& p : stays) {
    const DeformedPoint moved = RebendPoint(p, 1.0, f);
    EXPECT_EQ(p, moved.position) << p.x << " " << p.y << " " << p.z;
    EXPECT_EQ(0.0, moved.angle);
  }
}

// With autoSplit off the split is a plain angle about the source centre: a point below it moves,
// one above it stays, a point exactly at the bend's end π/2 moves when the split lies past it, and
// a split of 0 leaves every point.
TEST(RebendKernel, AHandSetSplitCutsTheBendOrTheEnd) {
  RebendSettings s = QuarterToHalf();
  s.autoSplit = false;
  struct Case {
    const char* what;
    Real split, theta;
    Bool moves;
  } cases[] = {
      {"on the bend, before a split inside it", kPi / 4, kPi / 8, true},
      {"on the bend, beyond a split inside it", kPi / 4, kPi / 3, false},
      {"exactly at the end, split beyond", 3, kPi / 2, true},
      {"beyond the end, before the split", 3, 2.9, true},
      {"beyond the split", 3, 3.1, false},
      {"a split at 0 keeps everything", 0, kPi / 4, false},
  };
  for (const Case& c : cases) {
    s.splitAngle = c.split;
    const Vector p = OnCircle(kR1, 60, c.theta);
    const Vector moved = RebendPoint(p, 1.0, FrameOf(s)).position;
    EXPECT_EQ(c.moves, !(moved == p)) << c.what;
  }
}

// Target angles 0 and ±1e-10 are raised to 1e-9 and 2e-9 is kept; either way the target's radius
// is 1e11 or more and straight to within the tolerance. The arc point halfway, arc length 100,
// lands 100 along −Z, a point 10 outside the arc ends 10 below the line, and a point 30 past the
// source end continues from the target end at −200 to −230.
TEST(RebendKernel, AnglesAtAndNearZero) {
  // Straightening a quarter circle: the arc lies along −Z, the end's line goes on from there.
  const Real exact = 1e-3;  // the straight bend's radius is 2e11: coordinates lose ~1e-4
  RebendSettings s;
  s.mix = 1.0;
  struct Case {
    const char* what;
    Real targetAngle;
  } targets[] = {{"0", 0.0}, {"1e-10", 1e-10}, {"−1e-10", -1e-10}, {"2e-9", 2e-9}};
  for (const Case& c : targets) {
    s.targetAngle = c.targetAngle;
    const RebendFrame f = FrameOf(s);
    EXPECT_TRUE(VectorNear(Vector(0, 0, -100),
                           RebendPoint(OnCircle(kR1, kR1, kPi / 4), 1, f).position, exact))
        << c.what;
    EXPECT_TRUE(VectorNear(Vector(4, -10, -100),
                           RebendPoint(OnCircle(kR1, kR1 + 10, kPi / 4, 4), 1, f).position, exact))
        << c.what << ": outside the arc lies below the line";
    EXPECT_TRUE(VectorNear(Vector(0, 0, -230),
                           RebendPoint(Vector(0, kR1 + 30, -kR1), 1, f).position, exact))
        << c.what << ": beyond the end";
  }
  // Targets that round to the smallest angle give the same points, bit for bit.
  s.targetAngle = 0.0;
  const Vector p = OnCircle(kR1, kR1 + 10, 0.4, 4);
  const Vector straight = RebendPoint(p, 1, FrameOf(s)).position;
  s.targetAngle = -1e-10;
  EXPECT_EQ(straight, RebendPoint(p, 1, FrameOf(s)).position);

  // A source bend of no angle: the object is straight along −Z, and is bent into the target.
  RebendSettings flat;
  // A source angle of 0 is floored to 1e-9, so the source is straight along −Z; the point 100 down
  // it, half the length, goes halfway round the quarter target, to angle π/4.
  flat.sourceAngle = 0.0;
  flat.targetAngle = kPi / 2;
  flat.mix = 1.0;
  const RebendFrame f = FrameOf(flat);
  EXPECT_TRUE(VectorNear(OnCircle(kR1, kR1, kPi / 4),
                         RebendPoint(Vector(0, 0, -100), 1, f).position, exact));
  // +Y of the straight source is the side of the target's centre, so a point 5 above the line ends
  // 5 inside the arc.
  EXPECT_TRUE(VectorNear(OnCircle(kR1, kR1 - 5, kPi / 4, 2),
                         RebendPoint(Vector(2, 5, -100), 1, f).position, exact))
      << "above the line lies inside the bend";
  EXPECT_EQ(Vector(0, 0, 50), RebendPoint(Vector(0, 0, 50), 1, f).position) << "before the start";
}

// With bendAll every point is mapped by its angle about the centre, scaled by target over source
// angle (here π/(π/2) = 2), keeping its distance from the arc; nothing is carried straight and the
// point before the start, past any split, moves too.
TEST(RebendKernel, BendAllTakesEveryPointAlongTheCircle) {
  RebendSettings s = QuarterToHalf();
  s.bendAll = true;
  const RebendFrame f = FrameOf(s);
  // A quarter circle into a half circle doubles every angle round the centre.
  const Vector beyondEnd = OnCircle(kR1, kR1, 2.0);
  EXPECT_TRUE(VectorNear(OnCircle(kR2, kR2, 4.0), RebendPoint(beyondEnd, 1, f).position, 1e-9))
      << "beyond the end: along the circle, not carried straight";
  // The turn reported is the angle change, 4.0 − 2.0 = 2.0.
  EXPECT_NEAR(2.0, RebendPoint(beyondEnd, 1, f).angle, 1e-12);

  // Before the start: θ = 2π − δ doubles to 4π − 2δ, just before the new start.
  const Real delta = std::atan2(10.0, kR1);
  const Real rho = std::hypot(10.0, kR1);
  EXPECT_TRUE(VectorNear(OnCircle(kR2, kR2 - kR1 + rho, -2 * delta),
                         RebendPoint(Vector(0, 0, 10), 1, f).position, 1e-9));
  // Within 1e-9 of a full turn counts as the start: the point barely moves.
  const Vector nearStart(0, 0, 1e-8);
  EXPECT_TRUE(VectorNear(nearStart, RebendPoint(nearStart, 1, f).position, 1e-7));
  s.bendAll = false;
  EXPECT_EQ(nearStart, RebendPoint(nearStart, 1, FrameOf(s)).position) << "without: it stays";
}

// Twist rotates the untwisted result about Z by share × twist × weight and leaves the reported
// turn alone. Along the bend the share is the point's angle over the source angle, smoothstepped
// twice without bendAll (0.25 gives 0.15625, then 0.06561279296875) and linear with it. Past the
// end the share is 1 without bendAll and keeps growing with it: 2.0/(π/2) ≈ 1.27.
TEST(RebendKernel, TwistGrowsAlongTheBendAndTurnsTheRestWhole) {
  const Real twist = 0.8;
  const Real weight = 0.5;
  // SmoothStep(SmoothStep(0.25)) = SmoothStep(0.15625).
  const Real eased = 0.06561279296875;
  struct Case {
    const char* what;
    Bool bendAll;
    Vector p;
    Real share;  // of twist × weight
  } cases[] = {
      {"a quarter along the bend, eased", false, OnCircle(kR1, kR1 + 5, kPi / 8, 7), eased},
      {"a quarter along the bend, bend all: linear", true, OnCircle(kR1, kR1 + 5, kPi / 8, 7),
       0.25},
      {"the end", false, BendPoint(kR1, kPi / 2), 1.0},
      {"beyond the end: whole", false, Vector(6, kR1 + 40, -kR1), 1.0},
      {"bend all, beyond the end: grows on", true, OnCircle(kR1, kR1, 2.0, 6), 2.0 / (kPi / 2)},
  };
  for (const Case& c : cases) {
    RebendSettings s = QuarterToHalf();
    s.bendAll = c.bendAll;
    const DeformedPoint plain = RebendPoint(c.p, weight, FrameOf(s));
    s.twist = twist;
    const DeformedPoint twisted = RebendPoint(c.p, weight, FrameOf(s));
    EXPECT_TRUE(
        VectorNear(MatrixRotZ(c.share * twist * weight) * plain.position, twisted.position, 1e-9))
        << c.what;
    EXPECT_EQ(plain.angle, twisted.angle) << c.what << ": the map measures the bend only";
  }
}

// Weight scales the mix: weight 0.5 at mix 1 takes the bend halfway from π/2 to π, to 3π/4 over
// the same length 200, radius 200/(3π/4) ≈ 84.9. The halfway arc point ends at angle 3π/8, a turn
// of 3π/8 − π/4 = π/8; past the end the turn is 3π/4 − π/2 = π/4.
TEST(RebendKernel, TheWeightBlendsTheBend) {
  const RebendFrame f = FrameOf(QuarterToHalf());
  const Vector p = OnCircle(kR1, kR1, kPi / 4);
  // Half the weight: a bend of 3π/4 over the same length, halfway along it.
  const Real r = 200 / (3 * kPi / 4);
  EXPECT_TRUE(VectorNear(OnCircle(r, r, 3 * kPi / 8), RebendPoint(p, 0.5, f).position, 1e-9));
  EXPECT_NEAR(kPi / 8, RebendPoint(p, 0.5, f).angle, 1e-12);
  const Vector beyond(0, kR1 + 30, -kR1);
  EXPECT_NEAR(kPi / 4, RebendPoint(beyond, 0.5, f).angle, 1e-12) << "beyond: the end's turn";
}

// The comparisons are exact: weight 0, a target equal to the source and mix 0 must each leave
// every kind of point unchanged bit for bit, with and without bendAll.
TEST(RebendKernel, NoWeightOrNoChangeLeavesEveryPointExactly) {
  const Vector points[] = {
      OnCircle(kR1, kR1 + 3.3, 0.7, 1.1),  // on the bend
      Vector(0.1, kR1 + 30, -kR1 - 2),     // beyond the end
      Vector(3, -4, 20),                   // before the start
      Vector(-2, kR1, 0),                  // on the centre line
  };
  RebendSettings twisted = QuarterToHalf();
  twisted.twist = 1.2;
  RebendSettings sameBend;  // target = source, full mix
  sameBend.targetAngle = sameBend.sourceAngle;
  sameBend.targetLength = sameBend.sourceLength;
  sameBend.mix = 1.0;
  // noMix copies twisted, so a twist of 1.2 at mix 0 must move nothing either.
  RebendSettings noMix = twisted;
  noMix.mix = 0.0;
  for (Bool bendAll : {false, true}) {
    for (const Vector& p : points) {
      twisted.bendAll = sameBend.bendAll = noMix.bendAll = bendAll;
      EXPECT_EQ(p, RebendPoint(p, 0.0, FrameOf(twisted)).position) << "weight 0";
      for (Real weight : {0.3, 1.0}) {
        EXPECT_EQ(p, RebendPoint(p, weight, FrameOf(sameBend)).position) << "target = source";
        EXPECT_EQ(p, RebendPoint(p, weight, FrameOf(noMix)).position) << "mix 0";
        EXPECT_EQ(0.0, RebendPoint(p, weight, FrameOf(noMix)).angle);
      }
    }
  }
}

// Negating the twist for X-mirrored points must give X-mirrored results exactly, so apart from the
// twist's sign the kernel treats +X and −X alike.
TEST(RebendKernel, MirroredParametersMirrorThePoints) {
  // Negated twist: the points mirrored in X come out mirrored in X, bit for bit.
  RebendSettings s = QuarterToHalf(0.8);
  s.twist = 0.7;
  RebendSettings mirrored = s;
  mirrored.twist = -0.7;
  const Vector points[] = {OnCircle(kR1, kR1 + 3, 0.6, 9), Vector(12, kR1 + 30, -kR1 - 5),
                           Vector(-4, 2, 15)};
  for (Bool bendAll : {false, true}) {
    s.bendAll = mirrored.bendAll = bendAll;
    for (const Vector& p : points) {
      const Vector q = RebendPoint(p, 0.6, FrameOf(s)).position;
      const Vector m = RebendPoint(Vector(-p.x, p.y, p.z), 0.6, FrameOf(mirrored)).position;
      EXPECT_EQ(Vector(-q.x, q.y, q.z), m) << bendAll;
    }
  }

  // A negative target angle bends the other way: at full mix and weight, a strip along the
  // source arc and the line beyond its end comes out mirrored in Y. (In between, both blend
  // from the same source bend, which is not mirrored.)
  RebendSettings up = QuarterToHalf();
  RebendSettings down = up;
  down.targetAngle = -up.targetAngle;
  const Vector onStrip[] = {OnCircle(kR1, kR1, 0.3, 5), OnCircle(kR1, kR1, 1.2, -5),
                            Vector(5, kR1 + 40, -kR1)};
  for (const Vector& p : onStrip) {
    const Vector q = RebendPoint(p, 1.0, FrameOf(up)).position;
    const Vector m = RebendPoint(p, 1.0, FrameOf(down)).position;
    EXPECT_TRUE(VectorNear(Vector(q.x, -q.y, q.z), m, 1e-9));
  }
}

// ---------------------------------------------------------------------------------------------
// The deformer in a document

class RebendTest : public kwtest::DeformerTest {
 protected:
  // Points are written in deformer space and converted to mesh space, so the evaluation has to
  // carry them through both matrices and back for the expected positions to hold.
  void SetUp() override {
    DeformerTest::SetUp();
    // A strip on the source bend, in the deformer's space: before the start, on the arc,
    // outside it, beyond the end, and past the split.
    const std::vector<Vector> deformerPoints = {
        Vector(0, 0, 20), OnCircle(kR1, kR1, kPi / 4, -15), OnCircle(kR1, kR1 + 10, kPi / 4, 15),
        Vector(0, kR1 + 30, -kR1), OnCircle(kR1, 50, 1.5 * kPi)};
    std::vector<Vector> local;
    for (const Vector& p : deformerPoints) local.push_back(FromDeformer(p));
    mesh = AddMesh(local, {}, kMeshMg);
    rebend = AddDeformer(ID_KWREBEND, mesh, kRebendMg);
  }

  /// Mesh-local point whose rebend-space position is `deformerPos`.
  Vector FromDeformer(const Vector& deformerPos) const {
    // Deformer space to world with kRebendMg, then world to mesh-local with the inverse of
    // kMeshMg.
    return MatrixInvert(kMeshMg) * (kRebendMg * deformerPos);
  }

  // Both matrices are rotations about Y with an offset, the deformer's a quarter turn, so neither
  // space lines up with world axes.
  const Matrix kMeshMg{Vector(5, -6, 7), Vector(0.6, 0, 0.8), Vector(0, 1, 0),
                       Vector(-0.8, 0, 0.6)};
  const Matrix kRebendMg{Vector(10, 20, 30), Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0)};
  PolygonObject* mesh = nullptr;
  BaseObject* rebend = nullptr;
};

// The parameter defaults describe a quarter bend of length 200 re-bent toward a straight line, but
// at mix 0; without a falloff the mix handle is the only handle.
TEST_F(RebendTest, DefaultsDimensionAndEnabling) {
  const BaseContainer* bc = Params(rebend);
  EXPECT_EQ(kPi / 2, bc->GetReal(REBEND_SOURCEANGLE));
  EXPECT_EQ(200.0, bc->GetReal(REBEND_SOURCELENGTH));
  EXPECT_EQ(0.0, bc->GetReal(REBEND_TARGETANGLE));
  EXPECT_EQ(200.0, bc->GetReal(REBEND_TARGETLENGTH));
  EXPECT_EQ(0.0, bc->GetReal(REBEND_MIX));
  EXPECT_EQ(0.0, bc->GetReal(REBEND_TWIST));
  EXPECT_EQ(DataType::Bool, bc->GetType(REBEND_BENDALL));
  EXPECT_FALSE(bc->GetBool(REBEND_BENDALL));
  EXPECT_EQ(DataType::Bool, bc->GetType(REBEND_AUTOSPLIT));
  EXPECT_TRUE(bc->GetBool(REBEND_AUTOSPLIT));
  EXPECT_EQ(kPi, bc->GetReal(REBEND_SPLITANGLE));
  EXPECT_EQ(DataType::Long, bc->GetType(REBEND_RESERVED));
  EXPECT_EQ(0, bc->GetLong(REBEND_RESERVED));
  EXPECT_EQ(1, HandleCount(rebend));

  // The box from the origin to the mixed bend's end, a quarter circle at mix 0.
  Vector centre, half;
  rebend->GetNodeData<ObjectData>()->GetDimension(rebend, &centre, &half);
  // The box spans the origin and the mixed bend's end (0, kR1, −kR1): centre (0, kR1/2, −kR1/2),
  // with the half size taken as absolute values.
  EXPECT_TRUE(VectorNear(Vector(0, kR1 / 2, -kR1 / 2), centre, 1e-12));
  EXPECT_TRUE(VectorNear(Vector(0, kR1 / 2, kR1 / 2), half, 1e-12)) << "never negative";
  Params(rebend)->SetReal(REBEND_TARGETANGLE, -kPi);
  Params(rebend)->SetReal(REBEND_MIX, 1);
  rebend->GetNodeData<ObjectData>()->GetDimension(rebend, &centre, &half);
  // At mix 1 with target −π the end lies at (0, −2·kR2, 0), below the start, so the centre is (0,
  // −kR2, 0) and the half size (0, kR2, 0).
  EXPECT_TRUE(VectorNear(Vector(0, -kR2, 0), centre, 1e-12));
  EXPECT_TRUE(VectorNear(Vector(0, kR2, 0), half, 1e-12));

  // The split angle is editable only when neither bendAll nor autoSplit is on, autoSplit only
  // without bendAll, and mix in every case.
  struct Case {
    Bool bendAll, autoSplit, splitEnabled, autoEnabled;
  } cases[] = {
      {false, false, true, true},
      {false, true, false, true},
      {true, false, false, false},
      {true, true, false, false},
  };
  auto* data = rebend->GetNodeData<ObjectData>();
  for (const Case& c : cases) {
    Params(rebend)->SetBool(REBEND_BENDALL, c.bendAll);
    Params(rebend)->SetBool(REBEND_AUTOSPLIT, c.autoSplit);
    EXPECT_EQ(c.splitEnabled,
              data->GetDEnabling(rebend, DescID(REBEND_SPLITANGLE), GeData(), 0, nullptr));
    EXPECT_EQ(c.autoEnabled,
              data->GetDEnabling(rebend, DescID(REBEND_AUTOSPLIT), GeData(), 0, nullptr));
    EXPECT_TRUE(data->GetDEnabling(rebend, DescID(REBEND_MIX), GeData(), 0, nullptr));
  }
  // An id the rebend does not handle goes to the base, which disables the maximum distance in
  // angle map mode.
  Params(rebend)->SetLong(DEFORMERBASE_MAPMODE, DEFORMERBASE_MAPMODE_ANGLE);
  EXPECT_FALSE(data->GetDEnabling(rebend, DescID(DEFORMERBASE_MAXDISTANCE), GeData(), 0, nullptr))
      << "the base answers the rest";
}

// Full mix to a half circle with a map written in distance mode, where each value is the point's
// displacement over the maximum distance 1000; the two points that stay give 0.
TEST_F(RebendTest, ReBendsTheStripAndWritesBothMapModes) {
  AddVertexMap(mesh, "diff", {0.7f, 0.7f, 0.7f, 0.7f, 0.7f});
  Params(rebend)->SetString(DEFORMERBASE_MAPNAME, "diff");
  Params(rebend)->SetReal(DEFORMERBASE_MAXDISTANCE, 1000);
  Params(rebend)->SetReal(REBEND_TARGETANGLE, kPi);
  Params(rebend)->SetReal(REBEND_MIX, 1);
  const auto original = kwtest::Points(mesh);

  ASSERT_TRUE(Evaluate());
  const auto moved = Deformed(mesh);
  // The arc points are doubled in angle on the half circle with their X and their distance from
  // the arc kept, and the point 30 past the source end is carried to 30 along +Z from the target
  // end (0, 2·kR2, 0).
  const std::vector<Vector> expected = {original[0], FromDeformer(Vector(-15, kR2, -kR2)),
                                        FromDeformer(Vector(15, kR2, -kR2 - 10)),
                                        FromDeformer(Vector(0, 2 * kR2, 30)), original[4]};
  ASSERT_EQ(expected.size(), moved.size());
  EXPECT_EQ(original[0], moved[0]) << "before the start";
  EXPECT_EQ(original[4], moved[4]) << "past the split";
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(VectorNear(expected[i], moved[i], 1e-9)) << i;

  auto values = MapValues(FindTagByName(mesh, "diff", Tvertexmap));
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(Len(expected[i] - original[i]) / 1000, values[i], 1e-6) << i;
  }

  // In angle mode each value is the point's turn over π/2: the arc points, turned π/4, give 0.5
  // and the carried point, turned π/2, gives 1. Here the values are read from the tag on the
  // deform cache.
  Params(rebend)->SetLong(DEFORMERBASE_MAPMODE, DEFORMERBASE_MAPMODE_ANGLE);
  ASSERT_TRUE(Evaluate());
  values = MapValues(FindTagByName(mesh->GetDeformCache(), "diff", Tvertexmap));
  const std::vector<Real> angles = {0, 0.5, 0.5, 1, 0};  // over the maximum, π/2
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(angles[i], values[i], 1e-6) << i;
}

// Mix 0, a falloff reaching no point and a restriction map of zeros under an infinite falloff must
// each leave the points bit for bit.
TEST_F(RebendTest, ZeroWeightsLeaveThePointsExactly) {
  Params(rebend)->SetReal(REBEND_TARGETANGLE, kPi);
  Params(rebend)->SetReal(REBEND_TWIST, 0.5);
  const auto original = kwtest::Points(mesh);
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(original, Deformed(mesh)) << "mix 0";

  Params(rebend)->SetReal(REBEND_MIX, 1);
  // The nearest point lies 20 from the deformer's origin, so a sphere of radius 1 gives every
  // point weight 0.
  SetSphereFalloff(rebend, 1);  // reaches no point
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(original, Deformed(mesh)) << "falloff 0";

  Params(rebend)->SetLong(FALLOFF_MODE, FALLOFF_MODE_INFINITE);
  AddVertexMap(mesh, "w", {0, 0, 0, 0, 0});
  AddRestriction(rebend, "w");
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(original, Deformed(mesh)) << "restriction 0";
}

// A null object has no points and neither has an empty polygon object; Modify must still report
// success.
TEST_F(RebendTest, ObjectsWithoutPointsAreLeftAlone) {
  BaseObject* null = BaseObject::Alloc(Onull);
  ASSERT_NE(null, nullptr);
  EXPECT_TRUE(Modify(rebend, null));
  BaseObject::Free(null);
  PolygonObject* empty = kwtest::MakePolygonObject({}, {});
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(Modify(rebend, empty));
  // BaseObject::Free takes a BaseObject* by reference, hence the copy into a variable of that
  // type.
  BaseObject* op = empty;
  BaseObject::Free(op);
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(RebendTest, MixHandleRunsFromTheSourceEndToTheTargetEnd) {
  // The default target (no angle) is a straight line of 200 along −Z.
  const Vector p1(0, kR1, -kR1);
  const Vector p2(0, 0, -200);
  // The handle lies at p1 + (p2 − p1)·mix and its direction is p2 − p1 itself, not normalised.
  Params(rebend)->SetReal(REBEND_MIX, 0.25);
  const HandleInfo h = Handle(rebend, 0);
  EXPECT_TRUE(VectorNear(p1 + (p2 - p1) * 0.25, h.position, 1e-6));
  EXPECT_TRUE(VectorNear(p2 - p1, h.direction, 1e-6));
  EXPECT_EQ(0, h.type);

  // A negative target angle bends toward −Y: a quarter circle of −π/2 ends at (0, −kR1, −kR1).
  Params(rebend)->SetReal(REBEND_TARGETANGLE, -kPi / 2);
  Params(rebend)->SetReal(REBEND_MIX, 1);
  EXPECT_TRUE(VectorNear(Vector(0, -kR1, -kR1), Handle(rebend, 0).position, 1e-9))
      << "a negative angle ends below";
}

// A drag projects the new position onto the line from the source end p1 to the target end p2, mix
// = (to − p1)·(p2 − p1)/|p2 − p1|², unclamped, so 1.5 and −0.5 come back as they are, and dropping
// the handle where it is returns the same mix.
TEST_F(RebendTest, DraggingTheMixHandleSetsTheMix) {
  Params(rebend)->SetReal(REBEND_TARGETANGLE, kPi);
  const Vector p1(0, kR1, -kR1);
  const Vector p2(0, 2 * kR2, 0);
  struct Case {
    const char* what;
    Vector to;
    Real mix;
  } cases[] = {
      {"onto the target end", p2, 1},
      {"onto the source end", p1, 0},
      {"halfway", (p1 + p2) * 0.5, 0.5},
      {"past the target", p1 + (p2 - p1) * 1.5, 1.5},
      {"the far side of the source end", p1 - (p2 - p1) * 0.5, -0.5},
  };
  for (const Case& c : cases) {
    MoveHandle(rebend, 0, c.to);
    EXPECT_NEAR(c.mix, Params(rebend)->GetReal(REBEND_MIX), 1e-12) << c.what;
  }
  for (Real mix : {0.3, -0.7, 1.8}) {
    Params(rebend)->SetReal(REBEND_MIX, mix);
    MoveHandle(rebend, 0, Handle(rebend, 0).position);
    EXPECT_NEAR(mix, Params(rebend)->GetReal(REBEND_MIX), 1e-12) << "round trip";
  }

  // One bend for both: the handle has no line to run on.
  Params(rebend)->SetReal(REBEND_TARGETANGLE, kPi / 2);
  Params(rebend)->SetReal(REBEND_MIX, 0.4);
  MoveHandle(rebend, 0, Vector(50, 50, 50));
  EXPECT_EQ(0.0, Params(rebend)->GetReal(REBEND_MIX));
  // A drag to nowhere keeps the mix.
  Params(rebend)->SetReal(REBEND_TARGETANGLE, kPi);
  Params(rebend)->SetReal(REBEND_MIX, 0.4);
  MoveHandle(rebend, 0, Vector(std::nan(""), 0, 0));
  EXPECT_EQ(0.4, Params(rebend)->GetReal(REBEND_MIX));
}

// Handles after the deformer's own belong to the falloff: handle 1 is the sphere's size handle,
// and moving it changes FALLOFF_SIZE but not the mix.
TEST_F(RebendTest, FalloffHandlesFollowTheMixHandle) {
  SetSphereFalloff(rebend, 75);
  ASSERT_EQ(2, HandleCount(rebend));
  EXPECT_TRUE(VectorNear(Vector(75, 0, 0), Handle(rebend, 1).position, 1e-9));
  MoveHandle(rebend, 1, Vector(90, 0, 0));
  EXPECT_NEAR(90, Params(rebend)->GetVector(FALLOFF_SIZE).x, 1e-9);
  EXPECT_EQ(0.0, Params(rebend)->GetReal(REBEND_MIX));
}

// ---------------------------------------------------------------------------------------------
// Drawing

TEST_F(RebendTest, ObjectPassDrawsSourceTargetAndMixedBends) {
  Params(rebend)->SetReal(REBEND_TARGETANGLE, kPi);
  Params(rebend)->SetReal(REBEND_MIX, 0.5);
  const Matrix m = rebend->GetMg();
  const auto commands = DrawPass(rebend, DRAWPASS_OBJECT);
  const auto lines = OfKind(commands, DrawCommand::Kind::Line);
  const auto circles = OfKind(commands, DrawCommand::Kind::Circle);
  ASSERT_EQ(300u, lines.size());
  ASSERT_EQ(2u, circles.size());

  BaseDraw bd;
  const Vector colours[] = {Vector(0.6, 0, 0.8), Vector(0.8, 0.8, 1.0),
                            bd.GetObjectColor(nullptr, rebend)};
  // Each bend from the origin to its end, in one unbroken line.
  const Real mixedAngle = 3 * kPi / 4;
  const Vector ends[] = {Vector(0, kR1, -kR1), Vector(0, 2 * kR2, 0),
                         BendPoint(200 / mixedAngle, mixedAngle)};
  for (size_t bend = 0; bend < 3; ++bend) {
    const size_t first = bend * 100;
    EXPECT_TRUE(VectorNear(m.off, lines[first].a, 1e-9)) << bend;
    EXPECT_TRUE(VectorNear(m * ends[bend], lines[first + 99].b, 1e-9)) << bend;
    for (size_t i = first; i < first + 100; ++i) {
      EXPECT_EQ(colours[bend], lines[i].colour);
      if (i > first) {
        // Segments join exactly: each starts at the previous one's end.
        EXPECT_EQ(lines[i - 1].b, lines[i].a);
      }
    }
  }
  // Segment 50 of the source ends halfway along it, at angle π/4.
  EXPECT_TRUE(VectorNear(m * BendPoint(kR1, kPi / 4), lines[49].b, 1e-9)) << "halfway";
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(VectorNear(m * ends[i], circles[i].circle.off, 1e-9));
    // The circle's axes are the deformer's Z and Y axes scaled by 10, so it lies in the YZ plane
    // of the bends.
    EXPECT_EQ(m.v3 * 10, circles[i].circle.v1) << "radius 10 in the bend's plane";
    EXPECT_EQ(m.v2 * 10, circles[i].circle.v2);
    EXPECT_EQ(colours[i], circles[i].colour);
  }
}

TEST_F(RebendTest, ObjectPassMirrorsNegativeAnglesAndTwistsTheTarget) {
  const Matrix toLocal = MatrixInvert(rebend->GetMg());
  auto targetPoints = [&]() {
    std::vector<Vector> points;
    const auto lines = OfKind(DrawPass(rebend, DRAWPASS_OBJECT), DrawCommand::Kind::Line);
    // Segments 100 to 199 are the target bend; their ends, taken back to deformer space, trace its
    // shape.
    for (size_t i = 100; i < 200; ++i) points.push_back(toLocal * lines[i].b);
    return points;
  };
  // Target angles 2 and −2 must draw the same bend mirrored in Y.
  Params(rebend)->SetReal(REBEND_TARGETANGLE, 2.0);
  const auto up = targetPoints();
  Params(rebend)->SetReal(REBEND_TARGETANGLE, -2.0);
  const auto down = targetPoints();
  for (size_t i = 0; i < up.size(); ++i) {
    EXPECT_TRUE(VectorNear(Vector(up[i].x, -up[i].y, up[i].z), down[i], 1e-9)) << i;
  }

  // The drawn target twists by the same share as moved points: smoothstepped twice without
  // bendAll, so half of 0.8 halfway (smoothstep of 0.5 is 0.5) and all of it at the end; linear
  // with bendAll, a quarter at point 24, the end of segment 25.
  Params(rebend)->SetReal(REBEND_TWIST, 0.8);
  const auto twisted = targetPoints();
  // Eased along the bend: half of it halfway, the whole at the end.
  EXPECT_TRUE(VectorNear(MatrixRotZ(0.4) * down[49], twisted[49], 1e-9));
  EXPECT_TRUE(VectorNear(MatrixRotZ(0.8) * down[99], twisted[99], 1e-9));
  Params(rebend)->SetBool(REBEND_BENDALL, true);
  const auto linear = targetPoints();
  EXPECT_TRUE(VectorNear(MatrixRotZ(0.8 * 0.25) * down[24], linear[24], 1e-9));
}

// The handle pass draws the mix handle at mix 0.5, midway between the ends, in the active-handle
// colour, the falloff's size handle in the normal colour, and one line from the mix handle back to
// the source end; the bends belong to the object pass only.
TEST_F(RebendTest, HandlePassDrawsTheHandlesAndTheMixLine) {
  Params(rebend)->SetReal(REBEND_TARGETANGLE, kPi);
  Params(rebend)->SetReal(REBEND_MIX, 0.5);
  SetSphereFalloff(rebend, 75);
  const Matrix m = rebend->GetMg();
  const auto commands = DrawPass(rebend, DRAWPASS_HANDLES, 0);
  const auto handles = OfKind(commands, DrawCommand::Kind::Handle);
  const auto lines = OfKind(commands, DrawCommand::Kind::Line);
  ASSERT_EQ(2u, handles.size());
  BaseDraw bd;
  const Vector p1(0, kR1, -kR1);
  const Vector p2(0, 2 * kR2, 0);
  EXPECT_TRUE(VectorNear(m * ((p1 + p2) * 0.5), handles[0].a, 1e-9));
  EXPECT_EQ(bd.GetViewColor(VIEWCOLOR_ACTIVEHANDLES), handles[0].colour);
  EXPECT_TRUE(VectorNear(m * Vector(75, 0, 0), handles[1].a, 1e-9));
  EXPECT_EQ(bd.GetViewColor(VIEWCOLOR_HANDLES), handles[1].colour);
  ASSERT_EQ(1u, lines.size());
  EXPECT_TRUE(VectorNear(handles[0].a, lines[0].a, 1e-9));
  EXPECT_TRUE(VectorNear(m * p1, lines[0].b, 1e-9));
  EXPECT_EQ(bd.GetViewColor(VIEWCOLOR_HANDLES), lines[0].colour);
  EXPECT_TRUE(OfKind(commands, DrawCommand::Kind::Circle).empty()) << "no bends in this pass";
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(RebendTest, EvaluationFailsCleanlyAtEveryAllocation) {
  // Full mix, a restriction with one point at weight 0.5 and a difference map make the evaluation
  // move points, weigh them and write the map, so each of those steps is covered when allocations
  // fail.
  AddVertexMap(mesh, "w", {1, 0.5f, 1, 1, 1});
  AddVertexMap(mesh, "diff", {0, 0, 0, 0, 0});
  AddRestriction(rebend, "w");
  Params(rebend)->SetString(DEFORMERBASE_MAPNAME, "diff");
  Params(rebend)->SetReal(REBEND_TARGETANGLE, kPi);
  Params(rebend)->SetReal(REBEND_MIX, 1);
  ExpectEvaluationFailsCleanly(mesh, "diff", 1);
}

}  // namespace

/*
 * Checks the scroll-roll deformer at two levels. The first is the free kernel functions, which
 * wind a sheet of given width, thickness and length into a spiral. The second is the deformer
 * object evaluated inside a document. Kernel tests reach ScrollRollBasic or ScrollRollTrueLength
 * through Roll, using settings built by Settings, and check worked values, mirror symmetry,
 * continuity between the carried part, the spiral and the flat part, and finite output for wild
 * input. The fixture places a mesh in the deformer's rotated space, so document tests can compare
 * deformed points with the kernel's result mapped back through FromRoll. Handles, the drawn
 * preview and failing allocations are covered last.
 */
#include "deformers/quillform/kwscrollroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <random>

#include "tests/deformers/deformer_fixture.h"

namespace {

using kwtest::VectorNear;
constexpr Real kPi = std::numbers::pi;

// Profiles across the width: the start radius grows from r0 to 2·r0, the thickness falls from
// 1.5·T to 0.75·T.
const SplineData kRadiusCurve({{0, 0}, {1, 1}});
const SplineData kThicknessCurve({{0, 0.5}, {1, -0.25}});

// Builds kernel settings from the deformer's defaults: a 200 × 20 × 400 sheet, start radius 20 and
// angle π/2. The curves flag sets both profile pointers together. They point at namespace-scope
// curves, so every copy of the settings can keep them for the whole run. Tests that need other
// profiles overwrite the pointers after the call.
ScrollRollSettings Settings(Bool trueLength, Real angle = kPi / 2, Real radius = 20,
                            Bool curves = false, Bool fixedAxis = false,
                            const Vector& size = Vector(200, 20, 400)) {
  ScrollRollSettings s;
  s.size = size;
  s.radius = radius;
  s.angle = angle;
  s.thicknessCurve = curves ? &kThicknessCurve : nullptr;
  s.radiusCurve = curves ? &kRadiusCurve : nullptr;
  s.fixedAxis = fixedAxis;
  s.trueLength = trueLength;
  return s;
}

// Picks the kernel the settings ask for, so every table and loop exercises both modes through one
// call. Falloff and restriction are passed on unchanged; the kernels multiply them into the
// weight.
DeformedPoint Roll(const Vector& p, Real falloff, Real restriction, const ScrollRollSettings& s) {
  return s.trueLength ? ScrollRollTrueLength(p, falloff, restriction, s)
                      : ScrollRollBasic(p, falloff, restriction, s);
}

/// The length the edge winds up at weight `weight`: R·θ, or (R + r0)/2·θ in true length.
Real RolledLength(const ScrollRollSettings& s, Real weight) {
  // Scales the settings' Magnitude by the weight, so a weight of 0.3 winds three tenths of it.
  const Real theta = weight * s.Magnitude();
  const Real outer = ScrollRollOuterRadius(theta, s.size.y, s.radius);
  // Worked for the defaults at full weight: θ = π/2 and R = 25. Basic then winds 25·π/2 ≈ 39.27,
  // and true length winds (25 + 20)/2·π/2 = 22.5·π/2 ≈ 35.34, the lengths the handle tests expect.
  return s.trueLength ? (outer + s.radius) / 2 * theta : outer * theta;
}

// Eight fixtures, four per mode: plain, with profiles, with profiles and a fixed axis, and with a
// negative angle. The negative ones also use a different start radius (5 and 12) and keep the
// profiles and fixed axis.
const ScrollRollSettings kBasic = Settings(false);
const ScrollRollSettings kBasicCurves = Settings(false, kPi / 2, 20, true);
const ScrollRollSettings kBasicCurvesFixed = Settings(false, kPi / 2, 20, true, true);
const ScrollRollSettings kBasicNegative = Settings(false, -2.5, 5, true, true);
const ScrollRollSettings kTrue = Settings(true);
const ScrollRollSettings kTrueCurves = Settings(true, kPi / 2, 20, true);
const ScrollRollSettings kTrueCurvesFixed = Settings(true, kPi / 2, 20, true, true);
const ScrollRollSettings kTrueNegative = Settings(true, -4, 12, true, true);

// Shared by the symmetry, continuity, zero-weight and preview tests, which loop over every
// fixture.
const ScrollRollSettings kEverySetting[] = {kBasic, kBasicCurves, kBasicCurvesFixed, kBasicNegative,
                                            kTrue,  kTrueCurves,  kTrueCurvesFixed,  kTrueNegative};

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(ScrollRollKernel, WorkedExamples) {
  // The expected values come from the formulas worked out independently, one region at a time:
  // for each setting, points beyond the edge, on the spiral and on the flat part.
  struct Case {
    ScrollRollSettings settings;
    Vector p;
    Real weight;
    Real y, z, angle;  // expected
  } cases[] = {
      {kBasic, {0, 0, -200}, 1, 35, -190.7300918301, 1.570796326795},
      {kBasic, {0, 10, -200}, 1, 35, -180.7300918301, 1.570796326795},
      {kBasic, {0, -10, -200}, 1, 35, -200.7300918301, 1.570796326795},
      {kBasic, {0, 0, -250}, 1, 85, -190.7300918301, 1.570796326795},
      {kBasic, {37, 3, -195}, 0.3, 4.546160814882, -196.4267423883, 0.2386807585036},
      {kBasicCurves, {-100, 4, -230}, 1, 72.5, -191.7300918301, 1.570796326795},
      {kBasicCurves, {30, -6, -185}, 0.8, 5.902412485072, -200.0367700364, 0.6316370614359},
      {kBasicCurves, {250, 2, -175}, 0.7, 2.115950686861, -175.8763807193, 0.03572764152239},
      {kBasicCurvesFixed, {30, -6, -185}, 0.8, -4.637587514928, -200.0367700364, 0.6316370614359},
      {kBasicCurvesFixed, {-60, 3, 100}, 0.5, -1.1875, 100, 0},
      {kBasicNegative, {30, -6, -185}, 0.9, -13.90475462528, -186.5387250395, 1.016647427046},
      {kBasicNegative, {-70, 5, -210}, 1, -48.67063012848, -174.3315725066, 2.5},
      {kBasicNegative, {80, -2, 0}, 0.4, -1.122816920329, 0, 0},
      {kTrue, {0, 0, -200}, 1, 25, -184.6570826471, 1.570796326795},
      {kTrue, {37, 3, -195}, 0.3, 4.171701899723, -194.2064901565, 0.226023921998},
      {kTrue, {-20, 4, -240}, 1, 65, -180.6570826471, 1.570796326795},
      {kTrueCurves, {-100, 4, -230}, 1, 55.93097388897, -182.7693884061, 1.498948359999},
      {kTrueCurves, {30, -6, -185}, 0.8, -2.227679914825, -186.6413525122, 0.3611519304624},
      {kTrueCurvesFixed, {30, -6, -185}, 0.8, -11.50588210527, -186.6413525122, 0.3611519304624},
      {kTrueCurvesFixed, {-60, 3, 100}, 0.5, 0.8388339433143, 100, 0},
      {kTrueNegative, {30, -6, -185}, 0.9, -29.69345511, -151.2210336776, 1.935547315306},
      {kTrueNegative, {-70, 5, -210}, 1, -39.83376596987, -111.5222610823, 3.435202243291},
      {kTrueNegative, {80, -2, 0}, 0.4, 1.298532635479, 0, 0},
  };
  // Reading the first rows: basic moves the edge's middle layer to (35, −190.73), 30 from the axis
  // at (35, 25·π/2 − 200), with the full angle π/2. The faces at y = ±10 land 20 and 40 from the
  // axis. The point 50 beyond the edge lands at y = 85, carried 50 further along the same line
  // with the same z and angle.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const DeformedPoint moved = Roll(c.p, c.weight, 1, c.settings);
    EXPECT_TRUE(VectorNear(Vector(c.p.x, c.y, c.z), moved.position, 1e-9)) << "case " << i;
    EXPECT_NEAR(c.angle, moved.angle, 1e-11) << "case " << i;
    // Every listed point lies in a moving region, so each one must come back flagged as mapped.
    EXPECT_TRUE(moved.mapped) << "case " << i;
    EXPECT_EQ(c.p.x, moved.position.x) << "case " << i << ": x never changes";
  }
  // The weight is falloff × restriction.
  EXPECT_EQ(Roll({37, 3, -195}, 0.3, 1, kBasic).position,
            Roll({37, 3, -195}, 0.6, 0.5, kBasic).position);
}

TEST(ScrollRollKernel, TheFacesWindAtTheirDistanceFromTheAxis) {
  // Defaults, basic: the axis lies at (y, z) = (35, Lr − 200); the middle layer starts 30 from
  // it, the top face 20 and the bottom face 40.
  const Real rolled = 25 * kPi / 2;
  // Lr = 25·π/2 is the basic rolled length for the defaults. The height 35 equals R = 25 plus half
  // the thickness of 20.
  const Vector axis(0, 35, rolled - 200);
  // The top face (y = 10) ends nearer the axis than the bottom face, so a positive angle winds the
  // sheet towards +y. Each face keeps its offset of 10 from the middle layer.
  for (const auto& [y, distance] : {std::pair{0.0, 30.0}, {10.0, 20.0}, {-10.0, 40.0}}) {
    const Vector q = ScrollRollBasic(Vector(0, y, -200), 1, 1, kBasic).position;
    EXPECT_NEAR(distance, Len(q - axis), 1e-9) << y;
  }
}

// Holds for every fixture and for both a full and a partial weight. Flipping the angle's sign
// gives the same result as mirroring both input and output in y. The reported angle and the mapped
// flag do not change with the sign.
TEST(ScrollRollKernel, ANegativeAngleMirrorsTheRollInY) {
  const Vector points[] = {{-100, 4, -230}, {30, -6, -185}, {250, 2, -199},
                           {-60, 3, 100},   {0, 0, -200},   {12, 9, -140}};
  for (const ScrollRollSettings& s : kEverySetting) {
    ScrollRollSettings mirrored = s;
    mirrored.angle = -s.angle;
    for (const Vector& p : points) {
      for (Real weight : {1.0, 0.55}) {
        const DeformedPoint a = Roll(p, weight, 1, mirrored);
        // b runs the original settings on the mirrored point; mirroring its result back in y must
        // match a.
        const DeformedPoint b = Roll(Vector(p.x, -p.y, p.z), weight, 1, s);
        const Vector expected(b.position.x, -b.position.y, b.position.z);
        EXPECT_TRUE(VectorNear(expected, a.position, 1e-9))
            << "angle " << s.angle << ", true length " << s.trueLength << ", z " << p.z;
        EXPECT_NEAR(b.angle, a.angle, 1e-12);
        EXPECT_EQ(b.mapped, a.mapped);
      }
    }
  }
}

TEST(ScrollRollKernel, TheRegionsMeetWithoutAJump) {
  // Just inside each region boundary and on it: the carried part and the spiral at the edge
  // (d = 0), the spiral and the flat part at the rolled length (d = Lr).
  const Real epsilon = 1e-7;
  for (const ScrollRollSettings& s : kEverySetting) {
    const Real halfLength = s.size.z / 2;
    for (Real weight : {1.0, 0.3}) {
      // The spiral ends at this length. The ASSERT stops the case early, because without a
      // positive length there is no second boundary to probe.
      const Real rolled = RolledLength(s, weight);
      ASSERT_GT(rolled, 0.0);
      // One point sits at the width's start (u = 0) and one inside it (u = (30 + 100)/200 = 0.65),
      // so the profile fixtures are probed at two different profile values.
      for (const Vector& at : {Vector(-100, -5, 0), Vector(30, 7, 0)}) {
        const char* mode = s.trueLength ? "true length" : "basic";
        // The edge lies at z = −size.z/2, so place(d) turns a distance d from the edge into a z
        // coordinate.
        auto place = [&](Real d) { return Roll(Vector(at.x, at.y, d - halfLength), weight, 1, s); };
        EXPECT_TRUE(VectorNear(place(0).position, place(-epsilon).position, 1e-5))
            << mode << ", angle " << s.angle << ", at the edge";
        // The tolerance of 1e-5 against a step of 2e-7 allows for the map's slope across the
        // boundary, yet still catches any jump.
        const DeformedPoint flat = place(rolled + epsilon);
        EXPECT_TRUE(VectorNear(flat.position, place(rolled - epsilon).position, 1e-5))
            << mode << ", angle " << s.angle << ", fixed " << s.fixedAxis << ", at Lr";
        EXPECT_EQ(s.fixedAxis, flat.mapped);
      }
    }
  }
}

TEST(ScrollRollKernel, ZeroWeightLeavesPointsExactlyInPlace) {
  // Every region, including a negative start radius and profiles, in both modes.
  const ScrollRollSettings negative = Settings(true, kPi / 2, -30, true, true);
  const Vector points[] = {{-100, 4, -230}, {30, -6, -185}, {250, 2.5, 0.3},
                           {-60, 3, 100},   {0, 0, -200},   {17.25, -9.5, -612.125}};
  std::vector<ScrollRollSettings> settings(std::begin(kEverySetting), std::end(kEverySetting));
  settings.push_back(negative);
  for (const ScrollRollSettings& s : settings) {
    for (const Vector& p : points) {
      // Each pair makes the weight falloff × restriction equal to 0. Positions must match exactly
      // rather than within a tolerance, and the angle must be exactly 0.
      for (const auto& [falloff, restriction] : {std::pair{0.0, 1.0}, {1.0, 0.0}, {0.0, 0.0}}) {
        const DeformedPoint moved = Roll(p, falloff, restriction, s);
        EXPECT_EQ(p, moved.position) << "true length " << s.trueLength << ", z " << p.z;
        EXPECT_EQ(0.0, moved.angle);
      }
    }
  }
}

TEST(ScrollRollKernel, TheFlatPartStaysUnmappedUnlessTheAxisIsFixed) {
  // Without profiles a fixed axis moves nothing, but the flat part is then mapped (angle 0).
  const Vector flat(12.5, 3, 150);
  for (Bool trueLength : {false, true}) {
    for (Bool fixedAxis : {false, true}) {
      const DeformedPoint moved =
          Roll(flat, 0.8, 1, Settings(trueLength, kPi / 2, 20, false, fixedAxis));
      EXPECT_EQ(flat, moved.position) << trueLength << fixedAxis;
      EXPECT_EQ(fixedAxis, moved.mapped) << trueLength << fixedAxis;
      EXPECT_EQ(0.0, moved.angle);
    }
  }
}

TEST(ScrollRollKernel, BasicPointsWithoutAPositiveOuterRadiusStay) {
  // R = θ/2π·T + r0 = 5 − 10 < 0 at full weight; at a small weight R is negative too.
  const ScrollRollSettings inward = Settings(false, kPi / 2, -10);
  // At weight 0.1, θ = π/20, so R = 0.5 − 10 = −9.5, still negative.
  for (Real weight : {1.0, 0.1}) {
    const Vector p(3, 1, -190);
    const DeformedPoint moved = ScrollRollBasic(p, weight, 1, inward);
    EXPECT_EQ(p, moved.position);
    EXPECT_FALSE(moved.mapped);
  }
  // A negative weight (a restriction map below 0) winds nothing either.
  EXPECT_FALSE(ScrollRollBasic(Vector(0, 0, -200), 1, -0.5, kBasic).mapped);
}

TEST(ScrollRollKernel, PlaceAcrossTheWidth) {
  struct Case {
    Real x, width, u;
  } cases[] = {
      {-100, 200, 0}, {0, 200, 0.5},  {100, 200, 1}, {50, 200, 0.75},
      {250, 200, 1},  {-300, 200, 0}, {40, 0, 0},    {-100, -200, 1},
  };
  // The cases fit u = (x + width/2)/width clamped to [0, 1], with zero width giving 0. For
  // example, x = 50 across 200 gives 150/200 = 0.75. A negative width reverses the direction, so x
  // = −100 gives 1.
  for (const Case& c : cases) {
    EXPECT_EQ(c.u, ScrollRollAcross(c.x, c.width)) << c.x << " across " << c.width;
  }
  // A missing curve and a curve without knots both read as 0. The linear radius curve reads 0.5 at
  // u = 0.5.
  EXPECT_EQ(0.0, ScrollRollProfile(nullptr, 0.3)) << "no curve";
  EXPECT_EQ(0.5, ScrollRollProfile(&kRadiusCurve, 0.5));
  const SplineData noKnots;
  EXPECT_EQ(0.0, ScrollRollProfile(&noKnots, 0.5));
}

TEST(ScrollRollKernel, ZeroWidthReadsTheCurvesAtTheirStart) {
  // Over no width every point reads the curves at u = 0: the same as constant profiles of the
  // curves' values there.
  const SplineData rising({{0, 0.5}, {1, 2}});
  const SplineData falling({{0, -0.25}, {1, 3}});
  // Single knots holding the start values of the two curves above.
  const SplineData risingStart({{0, 0.5}});
  const SplineData fallingStart({{0, -0.25}});
  for (Bool trueLength : {false, true}) {
    for (Bool fixedAxis : {false, true}) {
      // Zero width, angle 2 and no profiles. The profile pointers are set on the next lines so
      // both settings share everything else.
      ScrollRollSettings zeroWidth = Settings(trueLength, 2, 20, false, fixedAxis, {0, 20, 400});
      zeroWidth.radiusCurve = &rising;
      zeroWidth.thicknessCurve = &falling;
      ScrollRollSettings constant = zeroWidth;
      constant.radiusCurve = &risingStart;
      constant.thicknessCurve = &fallingStart;
      for (const Vector& p : {Vector(0, 0, -210), Vector(5, 2, -180), Vector(-7, -1, 150)}) {
        const DeformedPoint a = Roll(p, 0.9, 1, zeroWidth);
        // Exact equality: with zero width the kernel must read both curves at u = 0 only.
        EXPECT_EQ(Roll(p, 0.9, 1, constant).position, a.position);
        EXPECT_TRUE(std::isfinite(a.position.y) && std::isfinite(a.position.z));
      }
    }
  }
}

TEST(ScrollRollKernel, AProfileWithoutThicknessStillWindsTheTrueLength) {
  // The thickness curve takes all of T away: the winding uses a thickness of 1e-7, so the
  // spiral hardly grows and the edge lies r0 from the axis at height ≈ r0.
  const SplineData none({{0, -1}});
  ScrollRollSettings s = Settings(true);
  s.thicknessCurve = &none;
  const DeformedPoint edge = ScrollRollTrueLength(Vector(0, 0, -200), 1, 1, s);
  // The true-length axis sits at height r0 = 20, Lr past the edge, as in the handle test.
  const Vector axis(0, 20, RolledLength(s, 1) - 200);
  // The tolerance of 1e-4 leaves room for the slight growth the 1e-7 thickness still adds over a
  // quarter turn.
  EXPECT_NEAR(20, Len(edge.position - axis), 1e-4);
  EXPECT_TRUE(std::isfinite(edge.angle));
}

TEST(ScrollRollKernel, TrueLengthPointsWithoutARealOuterRadiusStay) {
  // r0 = −30 with a radius profile of −0.9 starts the spiral at r = −3 and consumes a negative
  // length: at full weight r² + Lr·t/π < 0, and the point stays; at 1 % weight it is positive.
  const SplineData inward({{0, -0.9}});
  ScrollRollSettings s = Settings(true, kPi / 2, -30);
  s.radiusCurve = &inward;
  // Points beyond the edge, on the spiral and on the flat part all stay put with the mapped flag
  // off.
  for (const Vector& p : {Vector(0, 0, -250), Vector(3, 2, -200), Vector(0, 0, 100)}) {
    const DeformedPoint full = ScrollRollTrueLength(p, 1, 1, s);
    EXPECT_EQ(p, full.position) << p.z;
    EXPECT_FALSE(full.mapped) << p.z;
  }
  const DeformedPoint slight = ScrollRollTrueLength(Vector(0, 0, -250), 0.01, 1, s);
  EXPECT_TRUE(slight.mapped);
  EXPECT_TRUE(std::isfinite(slight.position.y) && std::isfinite(slight.position.z));
}

TEST(ScrollRollKernel, NoSettingMakesANumberOutOfNothing) {
  // Random settings well outside the sensible ones (negative radius and thickness, no width,
  // profiles below −1): every point lands on a finite place or stays exactly.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<Real> any(-1, 1);
  const SplineData wild({{0, -3}, {0.5, 2}, {1, -1.5}});
  for (int i = 0; i < 4000; ++i) {
    // Mode, profiles, fixed axis and zero width cycle with i modulo 2, 3, 5 and 7, so their
    // combinations all occur. Angle spans ±10, radius ±60, thickness ±40 and length ±600.
    ScrollRollSettings s =
        Settings(i % 2 == 0, 10 * any(random), 60 * any(random), i % 3 == 0, i % 5 == 0,
                 Vector(i % 7 == 0 ? 0 : 300 * any(random), 40 * any(random), 600 * any(random)));
    // On profile cases, swaps in a radius profile that swings from −3 to 2 to −1.5.
    if (i % 3 == 0) s.radiusCurve = &wild;
    const Vector p(200 * any(random), 30 * any(random), 500 * any(random));
    // Keeps the weight within [0, 1].
    const Real weight = 0.5 + any(random) / 2;
    const DeformedPoint moved = Roll(p, weight, 1, s);
    const Bool finite = std::isfinite(moved.position.x) && std::isfinite(moved.position.y) &&
                        std::isfinite(moved.position.z) && std::isfinite(moved.angle);
    ASSERT_TRUE(finite) << "case " << i;
    // Any point the kernel does not map must come back exactly as given.
    if (!moved.mapped) {
      ASSERT_EQ(p, moved.position) << "case " << i;
    }
  }
}

TEST(ScrollRollKernel, ThePreviewShowsTheRollAtFullWeightWithoutProfiles) {
  // The preview receives the original settings, including profiles and the fixed axis, while the
  // kernel receives plain ones. The two agree only if the preview ignores both.
  for (const ScrollRollSettings& s : kEverySetting) {
    ScrollRollSettings plain = s;
    plain.radiusCurve = plain.thicknessCurve = nullptr;
    plain.fixedAxis = false;
    // Distances run from the edge, across the spiral, past the rolled length and out to the far
    // end at 400.
    for (Real distance : {0.0, 10.0, 35.0, 120.0, 400.0}) {
      for (Real face : {-10.0, 10.0}) {
        // face is the offset of a face from the middle layer, ±10 for the default thickness of 20.
        const Vector sheet(0, face, distance - 200);
        EXPECT_TRUE(VectorNear(Roll(sheet, 1, 1, plain).position,
                               ScrollRollPreviewPoint(s, distance, face), 1e-9))
            << "true length " << s.trueLength << ", angle " << s.angle << ", " << distance;
      }
    }
  }
}

TEST(ScrollRollKernel, TheRollHandleSitsAtTheEndOfTheRolledLength) {
  struct Case {
    const char* what;
    ScrollRollSettings settings;
    Vector expected;
  } cases[] = {
      {"basic", kBasic, {0, 25, 25 * kPi / 2 - 200}},
      {"basic, below", Settings(false, -kPi / 2), {0, -25, 25 * kPi / 2 - 200}},
      {"true length", kTrue, {0, 20, 22.5 * kPi / 2 - 200}},
      {"true length, below", Settings(true, -kPi / 2), {0, -20, 22.5 * kPi / 2 - 200}},
  };
  // Basic places the handle at (0, R, R·θ − 200) with R = 25. True length places it at height r0 =
  // 20 and z = (R + r0)/2·θ − 200. A negative angle mirrors only the height.
  for (const Case& c : cases) {
    EXPECT_TRUE(VectorNear(c.expected, ScrollRollHandlePosition(c.settings), 1e-12)) << c.what;
  }
}

TEST(ScrollRollKernel, DraggingTheRollHandleSetsAngleAndStartRadius) {
  struct Case {
    const char* what;
    Bool trueLength;
    Vector to;
    Bool stored;
    Real angle, radius;
  } cases[] = {
      // Lh = 100, h = 10: basic first gives r0' ≈ −21.83, so the spiral starts on its axis.
      {"basic, inside the axis", false, {0, 10, -100}, true, 100 / (10 + 10.915494309189533), 0},
      {"true length", true, {0, 10, -100}, true, 5.384922312847856, 10},
      {"basic, below the sheet",
       false,
       {0, -40, -150},
       true,
       -50.0 / 40,
       40 - 50.0 / 40 / kPi * 10},
      {"true length, below", true, {0, -10, -100}, true, -5.384922312847856, 10},
      {"basic, before the edge: no length", false, {0, 30, -300}, true, 0, 30},
      {"basic, on the sheet's plane", false, {0, 0, -100}, false, 0, 0},
      {"basic, on the plane at the edge", false, {0, 0, -200}, false, 0, 0},
      {"true length, at the edge on the plane", true, {0, 0, -200}, false, 0, 0},
      {"true length, on the plane past the edge",
       true,
       {0, 0, -100},
       true,
       100 / (std::sqrt(20 * 100 / kPi) / 2),
       0},
      {"basic, not a number", false, {0, std::nan(""), -100}, false, 0, 0},
  };
  // Reading the rows: the basic drag below the sheet has Lh = 50 and h = −40. That gives θ =
  // −50/40 = −1.25 and r0 = 40 − 1.25/(2π)·20. A drag before the edge stores angle 0 and radius
  // 30, its height. Nothing is stored for a basic drag onto the sheet's plane, a true-length drag
  // onto the plane at the edge, or a NaN.
  for (const Case& c : cases) {
    const ScrollRollSettings s = Settings(c.trueLength);
    // Both outputs start at 7, so a case that stores nothing shows its values untouched.
    Real angle = 7, radius = 7;
    EXPECT_EQ(c.stored, ScrollRollFromHandle(c.to, s, angle, radius)) << c.what;
    EXPECT_NEAR(c.stored ? c.angle : 7, angle, 1e-12) << c.what;
    EXPECT_NEAR(c.stored ? c.radius : 7, radius, 1e-12) << c.what;
  }
}

TEST(ScrollRollKernel, TheRollHandleRoundTrips) {
  for (Bool trueLength : {false, true}) {
    // Angles include more than a full turn (9 > 2π) and a negative one. Radii include a small
    // start and a large one.
    for (Real angle : {kPi / 2, -2.75, 0.3, 9.0}) {
      for (Real radius : {20.0, 0.5, 130.0}) {
        const ScrollRollSettings s = Settings(trueLength, angle, radius);
        Real a = 0, r = 0;
        // Placing the handle and dragging it back onto the same spot must return the settings
        // within 1e-9.
        ASSERT_TRUE(ScrollRollFromHandle(ScrollRollHandlePosition(s), s, a, r));
        EXPECT_NEAR(angle, a, 1e-9) << trueLength << " " << angle << " " << radius;
        EXPECT_NEAR(radius, r, 1e-9) << trueLength << " " << angle << " " << radius;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The deformer in a document

class ScrollRollTest : public kwtest::DeformerTest {
 protected:
  void SetUp() override {
    DeformerTest::SetUp();
    // The mesh's points are placed in the roll's space (see `FromRoll`): the edge's middle
    // layer, a point beyond the edge, the middle of the rolled length, a point on the flat part.
    const Real rolled = 25 * kPi / 2;
    // rolled/2 ≈ 19.63 past the edge lies on the spiral. z = 100 lies beyond −200 + 39.27, on the
    // flat part.
    rollPoints = {{0, 0, -200}, {0, 0, -250}, {10, 0, -200 + rolled / 2}, {-30, 2, 100}};
    // The mesh is offset to (10, 20, 30) with unit axes. Its points are first given roll-space
    // values, then rewritten through FromRoll, which needs the mesh's matrix to exist.
    mesh = AddMesh(rollPoints, {},
                   Matrix(Vector(10, 20, 30), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
    // The deformer gets kRollMg, whose axes send roll x to global z, y to x and z to y, so mixing
    // up the two spaces changes results.
    roll = AddDeformer(ID_KWSCROLLROLL, mesh, kRollMg);
    for (size_t i = 0; i < rollPoints.size(); ++i) mesh->GetPointW()[i] = FromRoll(rollPoints[i]);
    // Baseline of the mesh's own points for the checks that expect them unchanged.
    original = kwtest::Points(mesh);
  }

  /// Mesh-local point whose roll-space position is `deformerPos`.
  Vector FromRoll(const Vector& deformerPos) const {
    // Goes from roll space to global through kRollMg, then from global to mesh-local through the
    // inverse of the mesh's global matrix.
    return MatrixInvert(mesh->GetMg()) * (kRollMg * deformerPos);
  }

  // A member, so it is initialised before SetUp runs and SetUp can use it.
  const Matrix kRollMg{Vector(-5, 40, 12), Vector(0, 0, 1), Vector(1, 0, 0), Vector(0, 1, 0)};
  std::vector<Vector> rollPoints;
  std::vector<Vector> original;
  PolygonObject* mesh = nullptr;
  BaseObject* roll = nullptr;
};

TEST_F(ScrollRollTest, DefaultsDimensionAndHandles) {
  const BaseContainer* bc = Params(roll);
  EXPECT_EQ(Vector(200, 20, 400), bc->GetVector(SCROLLROLL_SIZE));
  EXPECT_EQ(20.0, bc->GetReal(SCROLLROLL_RADIUS));
  EXPECT_EQ(kPi / 2, bc->GetReal(SCROLLROLL_ANGLE));
  EXPECT_EQ(DataType::Bool, bc->GetType(SCROLLROLL_FIXEDAXIS));
  EXPECT_FALSE(bc->GetBool(SCROLLROLL_FIXEDAXIS));
  EXPECT_EQ(DataType::Bool, bc->GetType(SCROLLROLL_TRUELENGTH));
  EXPECT_FALSE(bc->GetBool(SCROLLROLL_TRUELENGTH));
  EXPECT_EQ(DataType::None, bc->GetType(SCROLLROLL_THICKNESSCURVE));
  EXPECT_EQ(DataType::None, bc->GetType(SCROLLROLL_RADIUSCURVE));
  // Four own handles: width, length, thickness and roll. No falloff handle exists yet.
  EXPECT_EQ(4, HandleCount(roll));

  Params(roll)->SetVector(SCROLLROLL_SIZE, Vector(300, 10, 50));
  // centre starts at (1, 1, 1), so the check proves GetDimension writes it. half must equal half
  // the size.
  Vector centre(1, 1, 1), half;
  roll->GetNodeData<ObjectData>()->GetDimension(roll, &centre, &half);
  EXPECT_EQ(Vector(), centre);
  EXPECT_EQ(Vector(150, 5, 25), half);
}

TEST_F(ScrollRollTest, TheDescriptionNamesEveryParameter) {
  Description description;
  LONG flags = 0;
  ASSERT_TRUE(roll->GetNodeData<ObjectData>()->GetDescription(roll, &description, flags));
  struct Case {
    const char* ident;
    LONG id;
    DescType type;
  } cases[] = {
      {"SCROLLROLL_SIZE", SCROLLROLL_SIZE, DescType::Vector},
      {"SCROLLROLL_RADIUS", SCROLLROLL_RADIUS, DescType::Real},
      {"SCROLLROLL_ANGLE", SCROLLROLL_ANGLE, DescType::Real},
      {"SCROLLROLL_THICKNESSCURVE", SCROLLROLL_THICKNESSCURVE, DescType::Spline},
      {"SCROLLROLL_RADIUSCURVE", SCROLLROLL_RADIUSCURVE, DescType::Spline},
      {"SCROLLROLL_FIXEDAXIS", SCROLLROLL_FIXEDAXIS, DescType::Bool},
      {"SCROLLROLL_TRUELENGTH", SCROLLROLL_TRUELENGTH, DescType::Bool},
      {"DEFORMERBASE_MAPNAME", DEFORMERBASE_MAPNAME, DescType::String},
  };
  for (const Case& c : cases) {
    // Each parameter must be found by its identifier string, with the matching id and type.
    const Description::Entry* entry = description.FindByIdent(c.ident);
    ASSERT_NE(nullptr, entry) << c.ident;
    EXPECT_EQ(c.id, entry->id.id) << c.ident;
    EXPECT_EQ(c.type, entry->type) << c.ident;
  }
  EXPECT_NE(nullptr, description.Find(FALLOFF_MODE));
}

TEST_F(ScrollRollTest, RollsTheMeshInTheDeformersSpaceAndWritesBothMapModes) {
  // Every point starts at 0.7, so values the deformer writes can be told apart.
  AddVertexMap(mesh, "diff", {0.7f, 0.7f, 0.7f, 0.7f});
  Params(roll)->SetString(DEFORMERBASE_MAPNAME, "diff");
  struct Case {
    const char* what;
    Bool trueLength;
    LONG mapMode;
    std::vector<Real> values;  // per point
  } cases[] = {
      // Distances over the default maximum of 100, clamped.
      {"basic, distance", false, DEFORMERBASE_MAPMODE_DISTANCE, {0, 0, 0, 0}},
      {"basic, angle", false, DEFORMERBASE_MAPMODE_ANGLE, {1, 1, 0.5, 0}},
      {"true length, angle", true, DEFORMERBASE_MAPMODE_ANGLE, {1, 1, -1, 0}},
  };
  // Taken by reference because some expected values are computed inside the loop.
  for (Case& c : cases) {
    Params(roll)->SetBool(SCROLLROLL_TRUELENGTH, c.trueLength);
    Params(roll)->SetLong(DEFORMERBASE_MAPMODE, c.mapMode);
    ASSERT_TRUE(Evaluate());
    const auto moved = Deformed(mesh);
    const auto values = MapValues(FindTagByName(mesh, "diff", Tvertexmap));
    const ScrollRollSettings s = Settings(c.trueLength);
    for (size_t i = 0; i < rollPoints.size(); ++i) {
      // Expected from the kernel at full weight, since no falloff or restriction is set in this
      // test.
      const DeformedPoint expected = Roll(rollPoints[i], 1, 1, s);
      EXPECT_TRUE(VectorNear(FromRoll(expected.position), moved[i], 1e-9)) << c.what << " " << i;
      if (c.mapMode == DEFORMERBASE_MAPMODE_DISTANCE) {
        // Distance mode writes the length of each move divided by the maximum of 100, capped at 1.
        c.values[i] = std::min(1.0, Len(moved[i] - original[i]) / 100);
      } else if (c.values[i] < 0) {
        c.values[i] = expected.angle / (kPi / 2);
      }
      EXPECT_NEAR(c.values[i], values[i], 1e-6) << c.what << " " << i;
    }
    EXPECT_EQ(original[3], moved[3]) << c.what << ": the flat part stays exactly";
  }
  EXPECT_EQ(original, kwtest::Points(mesh)) << "the scene object keeps its points";
}

TEST_F(ScrollRollTest, TheFlatPartGetsAMapValueOnlyWithAFixedAxis) {
  // The map curve lifts 0 to 0.25, so a value written for a point that did not move shows.
  AddVertexMap(mesh, "diff", {0.7f, 0.7f, 0.7f, 0.7f});
  Params(roll)->SetString(DEFORMERBASE_MAPNAME, "diff");
  Params(roll)->SetData(DEFORMERBASE_MAPCURVE, GeData(SplineData({{0, 0.25}, {1, 1}})));
  for (Bool trueLength : {false, true}) {
    for (LONG mode : {DEFORMERBASE_MAPMODE_DISTANCE, DEFORMERBASE_MAPMODE_ANGLE}) {
      for (Bool fixedAxis : {false, true}) {
        Params(roll)->SetBool(SCROLLROLL_TRUELENGTH, trueLength);
        Params(roll)->SetLong(DEFORMERBASE_MAPMODE, mode);
        Params(roll)->SetBool(SCROLLROLL_FIXEDAXIS, fixedAxis);
        ASSERT_TRUE(Evaluate());
        // The flat point never moves here; only its map value depends on the fixed axis.
        EXPECT_EQ(original[3], Deformed(mesh)[3]);
        // With a fixed axis the flat point is mapped with value 0, which the curve lifts to 0.25.
        // Without one it gets 0, with no curve applied.
        EXPECT_EQ(fixedAxis ? 0.25f : 0.0f, MapValues(FindTagByName(mesh, "diff", Tvertexmap))[3])
            << trueLength << mode << fixedAxis;
      }
    }
  }
}

TEST_F(ScrollRollTest, FalloffAndRestrictionWeighTheRoll) {
  // A sphere around the edge's middle point holds it and the point beyond the edge, not the
  // other two; the restriction holds back the point beyond the edge.
  AddVertexMap(mesh, "w", {1.0f, 0.0f, 1.0f, 1.0f});
  AddRestriction(roll, "w");
  SetSphereFalloff(roll, 100);
  BaseObject* pin = BaseObject::Alloc(Onull);
  doc->InsertObject(pin, nullptr, nullptr);
  // The pin puts the falloff's centre on the edge's middle point, with the roll's own axes.
  pin->SetMg(Matrix(kRollMg * Vector(0, 0, -200), kRollMg.v1, kRollMg.v2, kRollMg.v3));
  AddAnchor(roll, pin);
  for (Bool trueLength : {false, true}) {
    Params(roll)->SetBool(SCROLLROLL_TRUELENGTH, trueLength);
    Params(roll)->SetBool(SCROLLROLL_FIXEDAXIS, true);
    ASSERT_TRUE(Evaluate());
    const auto moved = Deformed(mesh);
    // The point at the sphere's centre must roll exactly as the kernel does at weight 1.
    EXPECT_TRUE(VectorNear(FromRoll(Roll(rollPoints[0], 1, 1, Settings(trueLength)).position),
                           moved[0], 1e-9));
    EXPECT_EQ(original[1], moved[1]) << "restriction 0";
    EXPECT_EQ(original[3], moved[3]) << "outside the falloff";
  }
}

TEST_F(ScrollRollTest, NoAngleOrNoOuterRadiusChangesNothingAtAll) {
  struct Case {
    const char* what;
    Real angle, radius;
    Bool trueLength;
  } cases[] = {
      {"no angle", 0, 20, false},
      {"no angle, true length", 0, 20, true},
      // π/2π·20 = 10 exactly, so R = 0.
      {"no outer radius", kPi, -10, false},
      {"no outer radius, true length", -kPi, -10, true},
  };
  // Each case runs Modify on a fresh object holding the original points and a 0.7 map. Modify must
  // succeed while leaving points, map values and the data dirty count as they were. The object is
  // freed afterwards.
  for (const Case& c : cases) {
    Params(roll)->SetReal(SCROLLROLL_ANGLE, c.angle);
    Params(roll)->SetReal(SCROLLROLL_RADIUS, c.radius);
    Params(roll)->SetBool(SCROLLROLL_TRUELENGTH, c.trueLength);
    Params(roll)->SetString(DEFORMERBASE_MAPNAME, "diff");
    PolygonObject* target = kwtest::MakePolygonObject(original, {});
    AddVertexMap(target, "diff", {0.7f, 0.7f, 0.7f, 0.7f});
    const LLONG dirty = target->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_TRUE(Modify(roll, target)) << c.what;
    EXPECT_EQ(original, kwtest::Points(target)) << c.what;
    EXPECT_EQ(std::vector<SReal>(4, 0.7f), MapValues(target->GetFirstTag())) << c.what;
    EXPECT_EQ(dirty, target->GetDirty(DIRTYFLAGS_DATA)) << c.what << ": no update message";
    BaseObject* op = target;
    BaseObject::Free(op);
  }
}

TEST_F(ScrollRollTest, ShiftSizesTheSheetToTheActiveObject) {
  // A 300 × 0 × 500 plane around (5, 7, 9).
  BaseObject* plane =
      AddMesh({{-145, 7, -241}, {155, 7, -241}, {155, 7, 259}, {-145, 7, 259}}, {{0, 1, 2, 3}});
  doc->SetActiveObject(plane);
  BaseObject* created = AddDeformer(ID_KWSCROLLROLL, nullptr);
  // With Shift held while the menu prepares the new object, the sheet takes the active plane's 300
  // × 0 × 500 size and the deformer moves to the plane's centre.
  kwhost::SetQualifier(QUALIFIER_SHIFT);
  EXPECT_TRUE(created->Message(MSG_MENUPREPARE, doc));
  EXPECT_EQ(Vector(300, 0, 500), Params(created)->GetVector(SCROLLROLL_SIZE));
  EXPECT_EQ(Vector(5, 7, 9), created->GetMg().off);
  EXPECT_TRUE(created->GetDeformMode());

  // A sheet without thickness winds onto a circle of radius r0 in the basic mode. The sheet
  // lies at the origin, the deformer at the plane's centre.
  const Vector centre(5, 7, 9);
  // Points 0, 10 and 20 past the edge at z = −250. All are short of the rolled length 20·π/2 ≈
  // 31.4, so all lie on the spiral.
  PolygonObject* sheet = kwtest::MakePolygonObject(
      {centre + Vector(0, 0, -250), centre + Vector(0, 0, -240), centre + Vector(0, 0, -230)}, {});
  ASSERT_TRUE(Modify(created, sheet));
  const Real rolled = 20 * kPi / 2;
  // With T = 0 the outer radius stays r0 = 20, so the axis lies 20 above the sheet and Lr past the
  // edge.
  const Vector axis = centre + Vector(0, 20, rolled - 250);
  for (const Vector& q : kwtest::Points(sheet)) EXPECT_NEAR(20, Len(q - axis), 1e-9);
  BaseObject* op = sheet;
  BaseObject::Free(op);

  // Clears Shift, so the next deformer is created without it and keeps the default size at the
  // origin.
  kwhost::SetQualifier(0);
  BaseObject* plain = AddDeformer(ID_KWSCROLLROLL, nullptr);
  EXPECT_TRUE(plain->Message(MSG_MENUPREPARE, doc));
  EXPECT_EQ(Vector(200, 20, 400), Params(plain)->GetVector(SCROLLROLL_SIZE));
  EXPECT_EQ(Vector(), plain->GetMg().off);
}

TEST_F(ScrollRollTest, ConvertsTheOlderMapLink) {
  VariableTag* old = AddVertexMap(mesh, "legacy", {0, 0, 0, 0});
  Params(roll)->SetLink(DEFORMERBASE_MAPLINK, old);
  ASSERT_TRUE(Evaluate());
  // The conversion writes exactly one console line.
  EXPECT_EQ(std::vector<std::string>{"tag exists ... "}, kwhost::ConsoleLines());
  // The linked tag's name moves into the name parameter, and the old link is cleared.
  EXPECT_EQ("legacy", Params(roll)->GetString(DEFORMERBASE_MAPNAME));
  EXPECT_EQ(nullptr, Params(roll)->GetLink(DEFORMERBASE_MAPLINK, doc));
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(ScrollRollTest, OwnHandlesSitWhereTheParametersSay) {
  // With this size the handles sit at half width 150 and half thickness 5, and the edge moves to z
  // = −250.
  Params(roll)->SetVector(SCROLLROLL_SIZE, Vector(300, 10, 500));
  const Real outer = kPi / 2 / (2 * kPi) * 10 + 20;  // 22.5
  struct Case {
    Bool trueLength;
    LONG index;
    Vector position, direction;
    LONG type;
  } cases[] = {
      {false, 0, {-150, 5, 0}, {-1, 7, 7}, 0},
      {false, 1, {0, 5, -250}, {7, 7, -1}, 0},
      {false, 2, {0, 5, 1}, {7, 1, 7}, 0},
      {false, 3, {0, outer, outer * kPi / 2 - 250}, {1, 7, 7}, 1},
      {true, 3, {0, 20, (outer + 20) / 2 * kPi / 2 - 250}, {1, 7, 7}, 1},
  };
  for (const Case& c : cases) {
    Params(roll)->SetBool(SCROLLROLL_TRUELENGTH, c.trueLength);
    // Only the named component of the direction is the handle's; the host's others stay.
    HandleInfo info;
    info.direction = Vector(7, 7, 7);
    // type starts at 5, so each case proves the handle writes its own 0 or 1.
    info.type = 5;
    roll->GetNodeData<ObjectData>()->GetHandle(roll, c.index, info);
    // Width handle at −x on the middle plane, length handle at the edge, thickness handle on the
    // top face, and roll handle at the end of the rolled length.
    EXPECT_TRUE(VectorNear(c.position, info.position, 1e-12)) << c.index;
    EXPECT_EQ(c.direction, info.direction) << c.index;
    EXPECT_EQ(c.type, info.type) << c.index;
  }
}

TEST_F(ScrollRollTest, DraggingHandlesSetsClampedParameters) {
  struct Case {
    const char* what;
    Bool trueLength;
    LONG index;
    Vector to;
    Vector size;  // expected
    Real angle, radius;
  } cases[] = {
      {"width", false, 0, {-150, 9, 9}, {300, 20, 400}, kPi / 2, 20},
      {"width through the centre", false, 0, {10, 0, 0}, {0, 20, 400}, kPi / 2, 20},
      {"length", false, 1, {3, 3, -300}, {200, 20, 600}, kPi / 2, 20},
      {"length past the centre", false, 1, {0, 0, 40}, {200, 20, 0}, kPi / 2, 20},
      {"thickness", false, 2, {0, 4, 1}, {200, 8, 400}, kPi / 2, 20},
      {"thickness below", false, 2, {0, -4, 1}, {200, 0, 400}, kPi / 2, 20},
      {"width beyond the limit", false, 0, {-1e30, 0, 0}, {1e20, 20, 400}, kPi / 2, 20},
      {"roll, basic", false, 3, {0, 10, -100}, {200, 20, 400}, 4.781144472213765, 0},
      {"roll, true length", true, 3, {0, 10, -100}, {200, 20, 400}, 5.384922312847856, 10},
      {"roll below", true, 3, {0, -10, -100}, {200, 20, 400}, -5.384922312847856, 10},
      {"roll on the plane: kept", false, 3, {0, 0, -100}, {200, 20, 400}, kPi / 2, 20},
      {"roll at the edge on the plane: kept", true, 3, {0, 0, -200}, {200, 20, 400}, kPi / 2, 20},
  };
  // Every case resets size, angle and radius first, so each drag starts from the defaults. Width
  // is −2x, length is −2z and thickness is 2y of the drag point, each clamped below at 0 and above
  // at 1e20. The roll drag agrees with ScrollRollFromHandle, and a drag onto the sheet's plane
  // keeps the old angle and radius.
  for (const Case& c : cases) {
    Params(roll)->SetVector(SCROLLROLL_SIZE, Vector(200, 20, 400));
    Params(roll)->SetReal(SCROLLROLL_ANGLE, kPi / 2);
    Params(roll)->SetReal(SCROLLROLL_RADIUS, 20);
    Params(roll)->SetBool(SCROLLROLL_TRUELENGTH, c.trueLength);
    MoveHandle(roll, c.index, c.to);
    EXPECT_TRUE(VectorNear(c.size, Params(roll)->GetVector(SCROLLROLL_SIZE), 1e-9)) << c.what;
    EXPECT_NEAR(c.angle, Params(roll)->GetReal(SCROLLROLL_ANGLE), 1e-12) << c.what;
    EXPECT_NEAR(c.radius, Params(roll)->GetReal(SCROLLROLL_RADIUS), 1e-12) << c.what;
  }
}

TEST_F(ScrollRollTest, HandlesRoundTripAndTheFalloffsFollow) {
  for (Bool trueLength : {false, true}) {
    Params(roll)->SetBool(SCROLLROLL_TRUELENGTH, trueLength);
    Params(roll)->SetVector(SCROLLROLL_SIZE, Vector(321, 17, 555));
    Params(roll)->SetReal(SCROLLROLL_ANGLE, -3.25);
    Params(roll)->SetReal(SCROLLROLL_RADIUS, 12.5);
    // Drags each of the four handles onto its own position. This must leave size, angle −3.25 and
    // radius 12.5 unchanged in both modes.
    for (LONG i = 0; i < 4; ++i) MoveHandle(roll, i, Handle(roll, i).position);
    EXPECT_TRUE(VectorNear(Vector(321, 17, 555), Params(roll)->GetVector(SCROLLROLL_SIZE), 1e-9));
    EXPECT_NEAR(-3.25, Params(roll)->GetReal(SCROLLROLL_ANGLE), 1e-9);
    EXPECT_NEAR(12.5, Params(roll)->GetReal(SCROLLROLL_RADIUS), 1e-9);
  }

  SetSphereFalloff(roll, 75);
  // A sphere falloff adds a fifth handle at its radius along x, and dragging that handle sets
  // FALLOFF_SIZE.
  ASSERT_EQ(5, HandleCount(roll));
  EXPECT_TRUE(VectorNear(Vector(75, 0, 0), Handle(roll, 4).position, 1e-9));
  MoveHandle(roll, 4, Vector(90, 0, 0));
  EXPECT_NEAR(90, Params(roll)->GetVector(FALLOFF_SIZE).x, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Drawing

TEST_F(ScrollRollTest, ObjectPassDrawsTheSheetAsItRolls) {
  const Matrix m = roll->GetMg();
  const auto commands = DrawPass(roll, DRAWPASS_OBJECT);
  const auto lines = OfKind(commands, DrawCommand::Kind::Line);
  // Per face: a line across at each end and two side lines per step; four lines join the faces.
  ASSERT_EQ(2u * (2 + 2 * 100) + 4, lines.size());
  BaseDraw bd;
  for (const DrawCommand& line : lines) {
    EXPECT_EQ(bd.GetObjectColor(nullptr, roll), line.colour);
    EXPECT_EQ(Matrix(), line.matrix) << "points are drawn in global space";
  }
  const ScrollRollSettings s = Settings(false);
  // Expected points come from the preview at the drawn x, mapped to global space by the deformer's
  // matrix.
  auto at = [&](Real x, Real distance, Real face) {
    Vector q = ScrollRollPreviewPoint(s, distance, face);
    q.x = x;
    return m * q;
  };
  // The bottom face: across at the edge, sides, across at the far end; then the top face.
  EXPECT_TRUE(VectorNear(at(-100, 0, -10), lines[0].a, 1e-9));
  EXPECT_TRUE(VectorNear(at(100, 0, -10), lines[0].b, 1e-9));
  // The bottom face at the edge lies 40 from the axis (35, 25·π/2 − 200), hence z = 25·π/2 − 240.
  EXPECT_TRUE(VectorNear(m * Vector(-100, 35, 25 * kPi / 2 - 240), lines[0].a, 1e-9));
  // Steps are 4 apart, a length of 400 over 100 steps. Odd side lines run along x = −100 and even
  // ones along x = 100.
  EXPECT_TRUE(VectorNear(at(-100, 4, -10), lines[1].b, 1e-9));
  EXPECT_TRUE(VectorNear(at(100, 4, -10), lines[2].b, 1e-9));
  EXPECT_TRUE(VectorNear(m * Vector(-100, -10, 200), lines[201].a, 1e-9)) << "the far end, flat";
  EXPECT_TRUE(VectorNear(at(-100, 0, 10), lines[202].a, 1e-9));
  for (size_t i = 3; i < 201; ++i) {
    EXPECT_EQ(lines[i - 2].b, lines[i].a) << "the sides are continuous";
  }
  // The joins: at both sides between the far ends, then between the edges.
  EXPECT_EQ(lines[201].a, lines[404].a);
  EXPECT_EQ(lines[403].a, lines[404].b);
  EXPECT_EQ(lines[201].b, lines[405].a);
  EXPECT_EQ(lines[0].a, lines[406].a);
  EXPECT_EQ(lines[202].a, lines[406].b);
  EXPECT_EQ(lines[0].b, lines[407].a);
  EXPECT_EQ(lines[202].b, lines[407].b);
}

TEST_F(ScrollRollTest, ObjectPassGivesASheetWithoutThicknessOrLengthSomeOfEach) {
  // Zero thickness and a negative length must still give the full 408 finite lines.
  Params(roll)->SetVector(SCROLLROLL_SIZE, Vector(300, 0, -5));
  const auto lines = OfKind(DrawPass(roll, DRAWPASS_OBJECT), DrawCommand::Kind::Line);
  ASSERT_EQ(408u, lines.size());
  // The far ends of the two faces are 0.0001 apart.
  EXPECT_NEAR(0.0001, Len(lines[404].b - lines[404].a), 1e-9);
  for (const DrawCommand& line : lines) {
    EXPECT_TRUE(std::isfinite(line.a.y) && std::isfinite(line.b.z));
  }
}

TEST_F(ScrollRollTest, HandlePassDrawsHandlesAndTheirGuideLines) {
  SetSphereFalloff(roll, 75);
  const Matrix m = roll->GetMg();
  const auto commands = DrawPass(roll, DRAWPASS_HANDLES, 3);
  const auto handles = OfKind(commands, DrawCommand::Kind::Handle);
  const auto lines = OfKind(commands, DrawCommand::Kind::Line);
  ASSERT_EQ(5u, handles.size());
  BaseDraw bd;
  // Only the roll handle, index 3, is drawn in the active-handles colour.
  for (LONG i = 0; i < 5; ++i) {
    EXPECT_TRUE(VectorNear(m * Handle(roll, i).position, handles[i].a, 1e-9)) << i;
    EXPECT_EQ(bd.GetViewColor(i == 3 ? VIEWCOLOR_ACTIVEHANDLES : VIEWCOLOR_HANDLES),
              handles[i].colour);
  }
  // Three guide lines: from the width handle to the centre, and from the edge to the centre, both
  // at half thickness 10. The third runs from the roll handle down to the edge's middle.
  ASSERT_EQ(3u, lines.size());
  EXPECT_TRUE(VectorNear(m * Vector(-100, 10, 0), lines[0].a, 1e-9));
  EXPECT_TRUE(VectorNear(m * Vector(0, 10, 0), lines[0].b, 1e-9));
  EXPECT_TRUE(VectorNear(m * Vector(0, 10, -200), lines[1].a, 1e-9));
  EXPECT_TRUE(VectorNear(m * Vector(0, 10, 0), lines[1].b, 1e-9));
  EXPECT_TRUE(VectorNear(m * Handle(roll, 3).position, lines[2].a, 1e-9));
  EXPECT_TRUE(VectorNear(m * Vector(0, 0, -200), lines[2].b, 1e-9));
  for (const DrawCommand& line : lines) {
    EXPECT_EQ(bd.GetViewColor(VIEWCOLOR_HANDLES), line.colour);
  }
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(ScrollRollTest, CreationAndEvaluationFailCleanlyAtEveryAllocation) {
  // Fails the n-th allocation during creation, counting up from 1 until creation succeeds. Each
  // failed creation must leave the live block count where it was, and success must come before n =
  // 20.
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 20) << "never created";
    const LLONG live = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    BaseObject* created = BaseObject::Alloc(ID_KWSCROLLROLL);
    // Turns off failure injection, so freeing and the rest of the test allocate normally.
    kwhost::memory::FailAllocation(0);
    if (!created) {
      EXPECT_EQ(live, kwhost::memory::LiveBlocks()) << "allocation " << n;
      continue;
    }
    BaseObject::Free(created);
    break;
  }

  // A restriction and a written map give evaluation more to allocate before the fixture helper
  // checks evaluation under failing allocations.
  AddVertexMap(mesh, "w", {1, 0.5f, 1, 1});
  AddVertexMap(mesh, "diff", {0, 0, 0, 0});
  AddRestriction(roll, "w");
  Params(roll)->SetString(DEFORMERBASE_MAPNAME, "diff");
  ExpectEvaluationFailsCleanly(mesh, "diff");
}

}  // namespace

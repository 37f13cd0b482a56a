// Rotations: the axis rotations and the heading-pitch-bank conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kwtest.h"

namespace {

using kwtest::VectorNear;

constexpr Real kPi = std::numbers::pi;

TEST(RotationTest, DirectionsTurnIntoHeadingAndPitch) {
  struct Case {
    Vector direction;
    Real heading, pitch;
  };
  const Real r = 5.0;  // of (3, ·, −4)
  const Case cases[] = {
      {{0, 0, 1}, 0, 0},
      {{0, 0, -7}, kPi, 0},
      {{1, 0, 0}, -kPi / 2, 0},
      {{-2, 0, 0}, kPi / 2, 0},
      {{3, 4, -4}, std::atan2(-3 / r, -4 / r), std::atan(4 / r)},
      // Within 0.00001 of the Y axis: heading 0, pitch ±90°, down for anything not above.
      {{0, 2, 0}, 0, kPi / 2},
      {{0, -2, 0}, 0, -kPi / 2},
      {{0.000006, 3, -0.000007}, 0, kPi / 2},
      {{0, 0, 0}, 0, -kPi / 2},
      {{0.00001, 1, 0}, -kPi / 2, std::atan(1 / 0.00001)},  // just outside: measured
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.direction.x << ", " << c.direction.y << ", " << c.direction.z);
    const Vector hpb = VectorToHPB(c.direction);
    EXPECT_DOUBLE_EQ(hpb.x, c.heading);
    EXPECT_DOUBLE_EQ(hpb.y, c.pitch);
    EXPECT_EQ(hpb.z, 0.0);
  }
}

TEST(RotationTest, HeadingAndPitchGiveTheStatedAxes) {
  EXPECT_EQ(HPBToMatrix(Vector()), Matrix());
  // A quarter turn of pitch down lays the X-Y plane onto X-Z, with exact zeros.
  EXPECT_EQ(HPBToMatrix(Vector(0, -kPi / 2, 0), ROTATIONORDER_HPB),
            Matrix(Vector(), Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0)));
  for (const Vector& hp : {Vector(0.3, -1.1, 0), Vector(-2.5, 0.7, 0), Vector(4, 2, 0)}) {
    const Real sh = std::sin(hp.x), ch = std::cos(hp.x), sp = std::sin(hp.y), cp = std::cos(hp.y);
    const Matrix m = HPBToMatrix(hp);
    EXPECT_TRUE(VectorNear(Vector(ch, 0, sh), m.v1, 1e-15));
    EXPECT_TRUE(VectorNear(Vector(sp * sh, cp, -sp * ch), m.v2, 1e-15));
    EXPECT_TRUE(VectorNear(Vector(-cp * sh, sp, cp * ch), m.v3, 1e-15));
    EXPECT_EQ(m.off, Vector());
  }
}

TEST(RotationTest, AnglesOfADirectionTurnZOntoIt) {
  for (const Vector& d :
       {Vector(3, 4, -4), Vector(-1, -2, 0.5), Vector(0, 0, 9), Vector(5, 0, 0)}) {
    const Vector hpb = VectorToHPB(d);
    EXPECT_TRUE(VectorNear(d / Len(d), HPBToMatrix(hpb).v3, 1e-15));
    // A quarter turn more pitch points Y the other way along it, X staying level.
    const Matrix aimed = HPBToMatrix(Vector(hpb.x, hpb.y + kPi / 2, 0));
    EXPECT_TRUE(VectorNear(-d / Len(d), aimed.v2, 1e-15));
    EXPECT_EQ(aimed.v1.y, 0.0);
  }
  // Straight down: the aimed matrix is the identity.
  const Vector down = VectorToHPB(Vector(0, -8, 0));
  EXPECT_EQ(HPBToMatrix(Vector(down.x, down.y + kPi / 2, 0)), Matrix());
}

TEST(RotationTest, BankTurnsLastAboutTheObjectsOwnZ) {
  const Real h = 0.4, p = -0.9, b = 1.3;
  const Matrix withoutBank = HPBToMatrix(Vector(h, p, 0));
  const Matrix m = HPBToMatrix(Vector(h, p, b));
  const Matrix expected = withoutBank * MatrixRotZ(b);
  EXPECT_TRUE(VectorNear(expected.v1, m.v1, 1e-15));
  EXPECT_TRUE(VectorNear(expected.v2, m.v2, 1e-15));
  EXPECT_EQ(m.v3, withoutBank.v3);
  // Heading, pitch and bank compose as Y, then X, then Z.
  const Matrix composed = MatrixRotY(h) * MatrixRotX(p) * MatrixRotZ(b);
  EXPECT_TRUE(VectorNear(composed.v1, m.v1, 1e-15));
  EXPECT_TRUE(VectorNear(composed.v2, m.v2, 1e-15));
  EXPECT_TRUE(VectorNear(composed.v3, m.v3, 1e-15));
}

TEST(RotationTest, AxisRotationsFollowTheHostsConvention) {
  const Real a = 0.6, s = std::sin(a), c = std::cos(a);
  EXPECT_EQ(MatrixRotX(a), Matrix(Vector(), Vector(1, 0, 0), Vector(0, c, -s), Vector(0, s, c)));
  EXPECT_EQ(MatrixRotY(a), Matrix(Vector(), Vector(c, 0, s), Vector(0, 1, 0), Vector(-s, 0, c)));
  EXPECT_EQ(MatrixRotZ(a), Matrix(Vector(), Vector(c, -s, 0), Vector(s, c, 0), Vector(0, 0, 1)));
  // Whole quarter turns are exact, negative ones included.
  EXPECT_EQ(MatrixRotZ(kPi / 2),
            Matrix(Vector(), Vector(0, -1, 0), Vector(1, 0, 0), Vector(0, 0, 1)));
  EXPECT_EQ(MatrixRotX(-kPi),
            Matrix(Vector(), Vector(1, 0, 0), Vector(0, -1, 0), Vector(0, 0, -1)));
  EXPECT_EQ(MatrixRotY(-kPi / 2),
            Matrix(Vector(), Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0)));
}

}  // namespace

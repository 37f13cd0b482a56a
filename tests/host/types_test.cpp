// The matrix inverse, time conversions and numbers as text.
#include <gtest/gtest.h>

#include <limits>

#include "kwhost/types.h"
#include "kwtest.h"

namespace {

using kwtest::VectorNear;

::testing::AssertionResult MatrixNear(const Matrix& expected, const Matrix& actual, Real tol) {
  // Compares the offset and then the three axes, and returns the first VectorNear failure so that
  // the message shows the vector that differs.
  for (auto [e, a] : {std::pair{expected.off, actual.off}, std::pair{expected.v1, actual.v1},
                      std::pair{expected.v2, actual.v2}, std::pair{expected.v3, actual.v3}}) {
    auto result = VectorNear(e, a, tol);
    if (!result) return result;
  }
  return ::testing::AssertionSuccess();
}

struct InverseCase {
  const char* name;
  Matrix m;
};

class InvertMatrixTest : public ::testing::TestWithParam<InverseCase> {};

TEST_P(InvertMatrixTest, UndoesTheMatrixOnBothSides) {
  const Matrix& m = GetParam().m;
  const Matrix inv = InvertMatrix(m);
  // The inverse must undo the matrix on both sides: both inv * m and m * inv must give the
  // identity.
  EXPECT_TRUE(MatrixNear(Matrix(), inv * m, 1e-12));
  EXPECT_TRUE(MatrixNear(Matrix(), m * inv, 1e-12));
  const Vector p(3.5, -7.25, 11.0);
  // Mapping a point forward and back also checks the offset, which the axes alone do not cover.
  EXPECT_TRUE(VectorNear(p, inv * (m * p), 1e-12));
}

INSTANTIATE_TEST_SUITE_P(
    Invertible, InvertMatrixTest,
    ::testing::Values(
        InverseCase{"Identity", Matrix()},
        InverseCase{"Translation", Matrix({10, -20, 30}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1})},
        InverseCase{"RotationAndScale", Matrix({5, 6, 7}, {0, 2, 0}, {-3, 0, 0}, {0, 0, 0.5})},
        InverseCase{"Skewed", Matrix({1, 2, 3}, {1, 0.5, 0}, {0.25, 1, 0.75}, {0, -0.5, 2})},
        InverseCase{"Mirrored", Matrix({0, 0, 9}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InvertMatrix, WorkedExample) {
  // Scale x by 2 and move by (4, 0, 0): the inverse halves and moves back by 2.
  const Matrix m({4, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1});
  const Matrix inv = InvertMatrix(m);
  // For m = scale x by 2 and move by 4, the inverse axis is 1/2 and its offset is -(1/2)·4 = -2,
  // so inv maps m·(1,0,0) = (6,0,0) back to 0.5·6 - 2 = 1.
  EXPECT_EQ(inv.v1, Vector(0.5, 0, 0));
  EXPECT_EQ(inv.off, Vector(-2, 0, 0));
}

TEST(InvertMatrix, ExactlySingularGivesTheIdentity) {
  const Matrix singular[] = {
      Matrix({1, 2, 3}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}),  // a zero axis
      Matrix({1, 2, 3}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}),  // two parallel axes
      Matrix({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}),  // three axes in one plane
      Matrix({5, 5, 5}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}),
  };
  // Each exactly singular matrix gives the identity instead of infinite or NaN entries.
  for (const Matrix& m : singular) EXPECT_EQ(InvertMatrix(m), Matrix());
}

TEST(InvertMatrix, NearlySingularIsStillInverted) {
  // Only an exact zero determinant counts as singular.
  const Matrix m({0, 0, 0}, {1e-6, 0, 0}, {0, 1e-6, 0}, {0, 0, 1e-6});
  // The determinant here is 1e-18, which is not zero, so each 1e-6 axis is inverted to 1e6.
  EXPECT_DOUBLE_EQ(InvertMatrix(m).v1.x, 1e6);
}

TEST(BaseTime, FrameTimesFromSecondsCompareEqual) {
  for (LONG fps : {24, 25, 30, 60}) {
    for (LONG frame : {0, 1, 7, 89, 1000, -3}) {
      const BaseTime fromSeconds = BaseTime::FromSeconds(static_cast<Real>(frame) / fps);
      // Frame 7 at 24 fps: 7.0/24 seconds must equal FromFrame(7, 24) and convert back to frame 7,
      // and -3 covers negative frames.
      EXPECT_EQ(fromSeconds, BaseTime::FromFrame(frame, fps)) << frame << " @ " << fps;
      EXPECT_EQ(fromSeconds.GetFrame(fps), frame);
    }
  }
}

TEST(BaseTime, OtherSecondsKeepTheirPrecision) {
  const Real seconds = 0.123456789012;
  EXPECT_DOUBLE_EQ(BaseTime::FromSeconds(seconds).Get(), seconds);
  // A difference of only 1e-9 seconds must still order the two times.
  EXPECT_LT(BaseTime::FromSeconds(0.5), BaseTime::FromSeconds(0.5 + 1e-9));
}

TEST(BaseTime, SumsOfFrameTimesStayExactAndReduced) {
  struct Case {
    const char* what;
    BaseTime a, b;
    Real numerator, denominator;
  } cases[] = {
      {"same denominator", {1, 25}, {1, 25}, 2, 25},
      {"reduced", {1, 50}, {1, 50}, 1, 25},
      {"least common denominator", {1, 3}, {1, 2}, 5, 6},
      {"zero", {-1, 4}, {1, 4}, 0, 1},
      {"a negative denominator comes out positive", {1, -4}, {1, 2}, 1, 4},
      {"from seconds", {4200, 105000}, {1, 25}, 2, 25},
      {"a fractional numerator over the common denominator", {0.5, 1}, {1, 3}, 2.5, 3},
      {"a fractional denominator: over the product", {1, 2.5}, {1, 1}, 3.5, 2.5},
  };
  for (const Case& c : cases) {
    // 1/3 + 1/2 goes over 6 as 2 + 3 = 5; 4200/105000 reduces to 1/25, so the sum is 2/25; with
    // 1/2.5 + 1/1 the denominator 2.5 is kept and the numerator becomes 1·1 + 1·2.5 = 3.5.
    const BaseTime sum = c.a + c.b;
    EXPECT_EQ(sum.GetNumerator(), c.numerator) << c.what;
    EXPECT_EQ(sum.GetDenominator(), c.denominator) << c.what;
  }
  // 1/5 - 1/25 = 5/25 - 1/25 = 4/25.
  EXPECT_EQ(BaseTime(1, 5) - BaseTime(1, 25), BaseTime(4, 25));
}

TEST(BaseTime, OrderComparesFlooredCrossProducts) {
  EXPECT_LT(BaseTime(1, 25), BaseTime(1, 24));
  EXPECT_LT(BaseTime(-1, 25), BaseTime(0, 1));
  EXPECT_FALSE(BaseTime(2, 50) < BaseTime(1, 25));
  EXPECT_LE(BaseTime(2, 50), BaseTime(1, 25));
  EXPECT_GE(BaseTime(2, 50), BaseTime(1, 25));
  // Cross products 0.5 and 0.7 floor alike: neither time is before the other.
  EXPECT_FALSE(BaseTime(0.5, 1) < BaseTime(0.7, 1));
  // Both orders compare as equal or less, because floor(0.5) and floor(0.7) are both 0.
  EXPECT_TRUE(BaseTime(0.5, 1) <= BaseTime(0.7, 1) && BaseTime(0.7, 1) <= BaseTime(0.5, 1));
  // A zero denominator reads as 0 seconds, not infinity.
  EXPECT_EQ(BaseTime(3, 0).Get(), 0.0);
}

TEST(RealToString, ThreeDecimalsWithoutTrailingZeros) {
  const Real inf = std::numeric_limits<Real>::infinity();
  const struct {
    Real value;
    const char* text;
  } cases[] = {
      {21840000.0 / 1048576.0, "20.828"},
      {0.5, "0.5"},
      {3.0, "3"},
      {-1.25, "-1.25"},
      {0.0004, "0"},
      {-0.0004, "0"},
      {-0.0, "0"},
      {0.0005, "0.001"},
      {1e20, "100000000000000000000"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::numeric_limits<Real>::quiet_NaN(), "nan"},
  };
  // 21840000/1048576 is 20.8282…, which rounds to 20.828; ±0.0004 and -0.0 all round to a plain
  // "0" with no sign, while 0.0005 rounds up to 0.001.
  for (const auto& c : cases) EXPECT_EQ(RealToString(c.value), c.text) << c.value;
}

}  // namespace

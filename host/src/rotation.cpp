// Rotations: axis rotations and heading-pitch-bank angles.
#include "kwhost/rotation.h"

#include <cmath>
#include <numbers>

namespace {

constexpr Real kQuarterTurn = std::numbers::pi / 2;
// Below this distance from the Y axis a direction counts as straight up or down.
constexpr Real kVerticalRadius = 0.00001;

/// The sine and cosine of `angle`; exact 0 and ±1 for a whole number of quarter turns, so that
/// a quarter-turn matrix holds no 6e-17 leftovers.
void SinCos(Real angle, Real& s, Real& c) {
  const Real quarters = angle / kQuarterTurn;
  if (std::isfinite(quarters) && std::fabs(quarters) < 0x1p52 &&
      quarters == std::nearbyint(quarters)) {
    static constexpr Real kSin[4] = {0.0, 1.0, 0.0, -1.0};
    static constexpr Real kCos[4] = {1.0, 0.0, -1.0, 0.0};
    const auto k = static_cast<int>(static_cast<long long>(quarters) & 3);  // also for negatives
    s = kSin[k];
    c = kCos[k];
    return;
  }
  s = std::sin(angle);
  c = std::cos(angle);
}

}  // namespace

Vector VectorToHPB(const Vector& direction) {
  const Real r = std::sqrt(direction.x * direction.x + direction.z * direction.z);
  if (r < kVerticalRadius)
    return Vector(0.0, direction.y > 0.0 ? kQuarterTurn : -kQuarterTurn, 0.0);
  // 0 − x rather than −x: a direction straight back along −Z gets the heading +π, not −π.
  return Vector(std::atan2((0.0 - direction.x) / r, direction.z / r), std::atan(direction.y / r),
                0.0);
}

Matrix HPBToMatrix(const Vector& hpb, LONG /*order: heading-pitch-bank is the only one*/) {
  Real sh, ch, sp, cp, sb, cb;
  SinCos(hpb.x, sh, ch);
  SinCos(hpb.y, sp, cp);
  SinCos(hpb.z, sb, cb);
  // Heading and pitch first (the axes with bank 0), then the bank turns X and Y about Z.
  const Vector x(ch, 0.0, sh);
  const Vector y(sp * sh, cp, -sp * ch);
  const Vector z(-cp * sh, sp, cp * ch);
  return Matrix(Vector(), x * cb - y * sb, x * sb + y * cb, z);
}

Matrix MatrixRotX(Real angle) {
  Real s, c;
  SinCos(angle, s, c);
  return Matrix(Vector(), Vector(1, 0, 0), Vector(0, c, -s), Vector(0, s, c));
}

Matrix MatrixRotY(Real angle) {
  Real s, c;
  SinCos(angle, s, c);
  return Matrix(Vector(), Vector(c, 0, s), Vector(0, 1, 0), Vector(-s, 0, c));
}

Matrix MatrixRotZ(Real angle) {
  Real s, c;
  SinCos(angle, s, c);
  return Matrix(Vector(), Vector(c, -s, 0), Vector(s, c, 0), Vector(0, 0, 1));
}

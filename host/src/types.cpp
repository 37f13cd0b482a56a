// Value types: the matrix inverse and time conversions.
#include "kwhost/types.h"

#include <cmath>
#include <cstdio>

namespace {

// Whole numbers up to 2^53 are exact in a double; sums and products beyond are not.
constexpr Real kExactWholeLimit = 9007199254740992.0;

bool IsExactWhole(Real v) {
  return std::fabs(v) <= kExactWholeLimit && std::trunc(v) == v;
}

// The greatest common divisor of two whole numbers a, b ≥ 0 (fmod is exact on them).
Real WholeGcd(Real a, Real b) {
  while (b != 0.0) {
    const Real r = std::fmod(a, b);
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

Matrix InvertMatrix(const Matrix& m) {
  // The rows of the inverse axis block are the cofactor vectors (the adjugate) divided by the
  // determinant.
  const Vector r1 = Cross(m.v2, m.v3);
  const Vector r2 = Cross(m.v3, m.v1);
  const Vector r3 = Cross(m.v1, m.v2);
  const Real det = Dot(m.v1, r1);
  if (det == 0.0) return Matrix();

  Matrix result(Vector(), Vector(r1.x / det, r2.x / det, r3.x / det),
                Vector(r1.y / det, r2.y / det, r3.y / det),
                Vector(r1.z / det, r2.z / det, r3.z / det));
  result.off = -result.TransformDirection(m.off);
  return result;
}

BaseTime BaseTime::FromSeconds(Real seconds) {
  constexpr Real kDenominator = 1000.0 * 3.0 * 5.0 * 7.0;
  Real numerator = seconds * kDenominator;
  // Frame times of the usual rates land a rounding error away from a whole numerator; snap
  // them so that equal times compare equal. Other values keep their full precision.
  const Real whole = std::round(numerator);
  if (std::isfinite(numerator) &&
      std::fabs(numerator - whole) <= 1e-12 * std::fmax(1.0, std::fabs(whole)))
    numerator = whole;
  return BaseTime(numerator, kDenominator);
}

BaseTime BaseTime::operator+(const BaseTime& o) const {
  if (den_ != 0.0 && o.den_ != 0.0 && IsExactWhole(den_) && IsExactWhole(o.den_)) {
    const Real a = std::fabs(den_), b = std::fabs(o.den_);
    const Real common = a / WholeGcd(a, b) * b;
    if (common <= kExactWholeLimit) {
      const Real numerator = num_ * (common / den_) + o.num_ * (common / o.den_);
      if (IsExactWhole(numerator)) {
        const Real divisor = WholeGcd(std::fabs(numerator), common);
        return BaseTime(numerator / divisor, common / divisor);
      }
      return BaseTime(numerator, common);
    }
  }
  return BaseTime(num_ * o.den_ + o.num_ * den_, den_ * o.den_);
}

String RealToString(Real value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0.0 ? "inf" : "-inf";
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  String text(buffer);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

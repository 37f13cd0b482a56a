/*
 * Finds the directions along which points spread by cyclic Jacobi rotations of their covariance.
 * Each rotation is collected into v, whose columns become the axes that SpatialBounds::Fit lays
 * its box along.
 */
#include "falloff/spatialbounds.h"

#include <cmath>

namespace {

// Jacobi rotations of a symmetric 3×3 matrix; a handful of sweeps settle it to rounding.
constexpr int kJacobiSweeps = 12;

}  // namespace

void PrincipalAxes(const Real c[6], Vector axes[3]) {
  Real a[3][3] = {{c[0], c[3], c[4]}, {c[3], c[1], c[5]}, {c[4], c[5], c[2]}};
  Real v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        // The rotation in the (p, q) plane that zeroes a[p][q].
        const Real theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // t is the smaller root of t² + 2θt − 1 = 0, so the rotation turns by at most 45 degrees;
        // for example, θ = 0 gives t = 1.
        const Real t =
            (theta >= 0.0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const Real cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
        // Rotating the columns and then the rows makes a into JᵀaJ, and v takes the same
        // rotations.
        for (int k = 0; k < 3; ++k) {
          const Real akp = a[k][p], akq = a[k][q];
          a[k][p] = cs * akp - sn * akq;
          a[k][q] = sn * akp + cs * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const Real apk = a[p][k], aqk = a[q][k];
          a[p][k] = cs * apk - sn * aqk;
          a[q][k] = sn * apk + cs * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const Real vkp = v[k][p], vkq = v[k][q];
          v[k][p] = cs * vkp - sn * vkq;
          v[k][q] = sn * vkp + cs * vkq;
        }
      }
    }
  }
  // If any column length is zero, infinite or not a number, all three columns are dropped for the
  // coordinate axes.
  Bool usable = true;
  for (int i = 0; i < 3; ++i) {
    axes[i] = Vector(v[0][i], v[1][i], v[2][i]);
    const Real length = Len(axes[i]);
    if (!(length > 0.0) || !std::isfinite(length)) {
      usable = false;
    } else {
      axes[i] = axes[i] / length;
    }
  }
  if (!usable) {
    axes[0] = Vector(1, 0, 0);
    axes[1] = Vector(0, 1, 0);
    axes[2] = Vector(0, 0, 1);
  }
}

// The bounds the source indexes fit around a set of points: an oriented box, along the
// directions in which the points spread, so that a curved patch of a surface gets a thin box
// that follows it. The indexes store and measure it in their own layouts.
#pragma once

#include "falloff/sourcegeometry.h"

/// An oriented box holding a set of points, in the points' space.
struct SpatialBounds {
  Vector axes[3];           ///< orthonormal directions of the oriented box
  Real low[3] = {0, 0, 0};  ///< axes[i] · p lies within [low[i], high[i]] for every point
  Real high[3] = {0, 0, 0};
  Real radius = 0.0;  ///< the largest |p| of the points (for rounding margins)

  /// Fits the bounds to the `count` points that `point(i)` gives for i in [0, count); `count`
  /// must be at least 1 and every point finite.
  template <class PointAt>
  void Fit(LONG count, const PointAt& point);
};

/// Orthonormal directions along which points with covariance `c` (xx, yy, zz, xy, xz, yz)
/// spread, into `axes`; the X, Y and Z axes when the covariance says nothing (not a number).
void PrincipalAxes(const Real c[6], Vector axes[3]);

template <class PointAt>
void SpatialBounds::Fit(LONG count, const PointAt& point) {
  Vector sum;
  radius = 0.0;
  for (LONG i = 0; i < count; ++i) {
    const Vector p = point(i);
    sum += p;
    const Real length = Len(p);
    if (length > radius) radius = length;
  }
  const Vector mean = sum / static_cast<Real>(count);
  Real covariance[6] = {0, 0, 0, 0, 0, 0};
  for (LONG i = 0; i < count; ++i) {
    const Vector d = point(i) - mean;
    covariance[0] += d.x * d.x;
    covariance[1] += d.y * d.y;
    covariance[2] += d.z * d.z;
    covariance[3] += d.x * d.y;
    covariance[4] += d.x * d.z;
    covariance[5] += d.y * d.z;
  }
  PrincipalAxes(covariance, axes);
  for (int a = 0; a < 3; ++a) {
    low[a] = high[a] = Dot(axes[a], point(0));
    for (LONG i = 1; i < count; ++i) {
      const Real across = Dot(axes[a], point(i));
      if (across < low[a]) low[a] = across;
      if (across > high[a]) high[a] = across;
    }
  }
}

// The bounds the source indexes keep per tree node: an axis-aligned box and an oriented box
// (along the directions in which the node's points spread, so that a curved patch of a surface
// gets a thin box that follows it), with the lower bounds they give on the distance from a
// position to anything inside them.
//
// The box bound of a squared distance is exact in the sense the indexes need: computed with the
// same operations in the same order as DistanceSq, it never exceeds the squared distance
// DistanceSq computes for any point in the box. The oriented bound is a plain lower bound on the
// true distance; its callers leave a margin for rounding.
#pragma once

#include <cmath>

#include "falloff/sourcegeometry.h"

/// A box and an oriented box holding a set of points, in the points' space.
struct SpatialBounds {
  Vector lo, hi;            ///< the box
  Vector axes[3];           ///< orthonormal directions of the oriented box
  Real low[3] = {0, 0, 0};  ///< axes[i] · p lies within [low[i], high[i]] for every point
  Real high[3] = {0, 0, 0};
  Real radius = 0.0;  ///< the largest |p| of the points (for rounding margins)

  /// Fits the bounds to the `count` points that `point(i)` gives for i in [0, count); `count`
  /// must be at least 1 and every point finite.
  template <class PointAt>
  void Fit(LONG count, const PointAt& point);

  /// A lower bound of DistanceSq(p, local) for every point p in the box, computed so that
  /// rounding can never make it exceed DistanceSq's own result.
  Real BoxDistanceSq(const Vector& local) const {
    const Real gx = Gap(local.x, lo.x, hi.x);
    const Real gy = Gap(local.y, lo.y, hi.y);
    const Real gz = Gap(local.z, lo.z, hi.z);
    return gx * gx + gy * gy + gz * gz;
  }

  /// How far `local` lies outside the oriented box (0 inside), before rounding margins.
  Real OrientedDistance(const Vector& local) const { return std::sqrt(OrientedDistanceSq(local)); }

  /// The square of OrientedDistance, without its square root.
  Real OrientedDistanceSq(const Vector& local) const {
    Real sum = 0.0;
    for (int i = 0; i < 3; ++i) {
      const Real g = Gap(Dot(axes[i], local), low[i], high[i]);
      sum += g * g;
    }
    return sum;
  }

 private:
  /// The gap between `v` and the interval [low, high] along one axis, as a difference of the
  /// same two numbers a point's DistanceSq subtracts (so rounding keeps it the smaller).
  static Real Gap(Real v, Real low, Real high) {
    if (v < low) return low - v;
    if (v > high) return v - high;
    return 0.0;
  }
};

/// Orthonormal directions along which points with covariance `c` (xx, yy, zz, xy, xz, yz)
/// spread, into `axes`; the X, Y and Z axes when the covariance says nothing (not a number).
void PrincipalAxes(const Real c[6], Vector axes[3]);

template <class PointAt>
void SpatialBounds::Fit(LONG count, const PointAt& point) {
  lo = hi = point(0);
  Vector sum;
  radius = 0.0;
  for (LONG i = 0; i < count; ++i) {
    const Vector p = point(i);
    lo = Vector(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
    hi = Vector(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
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

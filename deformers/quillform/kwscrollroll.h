// Reduze Zivi: rolls a flat sheet up like a scroll. The sheet is a box W × T × L centred on the
// deformer's origin; from its −Z edge it is wound onto an Archimedean spiral about an axis
// parallel to X whose radius grows by T per turn. X coordinates never change.
#pragma once

#include <numbers>

#include "deformers/common/kw_deformerbase.h"

constexpr LONG ID_KWSCROLLROLL = 1030431;

constexpr LONG SCROLLROLL_SIZE = 1000;     ///< vector: width W (X), thickness T (Y), length L (Z)
constexpr LONG SCROLLROLL_RADIUS = 10001;  ///< real: start radius r0 of the spiral at the −Z edge
constexpr LONG SCROLLROLL_ANGLE = 10003;   ///< real: roll angle (radians); sign = side, 0 = off
constexpr LONG SCROLLROLL_THICKNESSCURVE = 10100;  ///< spline curve: thickness across the width
constexpr LONG SCROLLROLL_RADIUSCURVE = 10101;     ///< spline curve: start radius across the width
constexpr LONG SCROLLROLL_FIXEDAXIS =
    10200;  ///< bool: the curves shift the flat part, not the axis
constexpr LONG SCROLLROLL_TRUELENGTH = 10201;  ///< bool: area-preserving instead of basic winding

/// The roll's parameters, read once per evaluation, drawing or handle query. The curves point
/// into the container they were read from.
struct ScrollRollSettings {
  Vector size{200.0, 20.0, 400.0};             ///< (W, T, L), deformer units
  Real radius = 20.0;                          ///< r0, deformer units
  Real angle = std::numbers::pi / 2.0;         ///< a, radians
  const SplineData* thicknessCurve = nullptr;  ///< null: the thickness has no profile
  const SplineData* radiusCurve = nullptr;     ///< null: the start radius has no profile
  Bool fixedAxis = false;
  Bool trueLength = false;

  /// The settings stored in a deformer's container (absent values read as 0 / false / null).
  static ScrollRollSettings Read(const BaseContainer& bc);
  /// A = |a|: how far the edge is wound.
  Real Magnitude() const { return angle < 0.0 ? -angle : angle; }
  /// s: +1 when the roll rises toward +Y (a ≥ 0), −1 toward −Y.
  Real Side() const { return angle < 0.0 ? -1.0 : 1.0; }
};

/// R = θ/2π · T + r0: the spiral's outer radius after winding the edge by `rollAngle` (radians)
/// with growth `thickness` per turn from `startRadius`.
Real ScrollRollOuterRadius(Real rollAngle, Real thickness, Real startRadius);

/// Whether the roll does anything: false for a roll angle of 0 or an outer radius A/2π·T + r0
/// of exactly 0, where the deformer leaves every point and map alone.
Bool ScrollRollActive(const ScrollRollSettings& settings);

/// u, a point's position across the sheet's width: 0 at the −X side, 1 at the +X side, points
/// outside the width taking the nearer side's value. `x` is a deformer-space X coordinate. A
/// width of 0 gives 0 (the start of the curves); a negative width measures from the +X side.
Real ScrollRollAcross(Real x, Real width);

/// The value of a profile `curve` at `u`: the y of its point at x = u; 0 without a curve.
Real ScrollRollProfile(const SplineData* curve, Real u);

/// One point of the basic winding, where the consumed length is the outer radius times the
/// angle. `deformerPos` is in the deformer's space; the falloff × restriction weight scales the
/// roll angle. A point whose roll angle or outer radius is not positive stays (unmapped), as
/// does a point on the flat part unless the axis is fixed. The returned angle is how far the
/// point turned about the roll's axis.
DeformedPoint ScrollRollBasic(const Vector& deformerPos, Real falloffWeight, Real restrictionWeight,
                              const ScrollRollSettings& settings);

/// One point of the true-length winding, which preserves the sheet's cross-section: the spiral
/// holds exactly the length it consumes. As `ScrollRollBasic` otherwise; a weight of 0 leaves
/// the point exactly where it is, and a point whose outer radius has no real value (a negative
/// start radius can make its square negative) stays, unmapped.
DeformedPoint ScrollRollTrueLength(const Vector& deformerPos, Real falloffWeight,
                                   Real restrictionWeight, const ScrollRollSettings& settings);

/// One sample of the gizmo's preview (full weight, no curves, no fixed axis): the point of the
/// sheet's face at height `layerY` and distance `distance` from the −Z edge, as (0, Y, Z) in
/// deformer space. A thickness or length that is not positive counts as 0.0001.
Vector ScrollRollPreviewPoint(const ScrollRollSettings& settings, Real distance, Real layerY);

/// Where the roll handle sits (deformer space): on the roll's axis height and at the end of
/// the rolled length.
Vector ScrollRollHandlePosition(const ScrollRollSettings& settings);

/// The roll angle and start radius that put the roll handle at `handlePos` (deformer space),
/// in `angle` and `radius`. False, leaving both alone, when the position gives no finite
/// angle: a handle on the sheet's plane (y = 0) in the basic winding, or at the sheet's edge
/// on that plane in the true-length winding.
Bool ScrollRollFromHandle(const Vector& handlePos, const ScrollRollSettings& settings, Real& angle,
                          Real& radius);

/// The Reduze Zivi deformer.
class KWScrollRoll : public KWDeformerBase {
 public:
  KWScrollRoll() : KWDeformerBase(MapLinkConversion::kConvert) {}

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// Base defaults, then the roll's; four own handles.
  Bool Init(GeListNode* node) override;
  /// With Shift held at creation, also sizes the sheet to the active object's bounding box.
  Bool Message(GeListNode* node, LONG type, void* data) override;
  /// Centre 0, half the sheet's size (the flat sheet; the roll is not included).
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;
  /// The falloff, then the preview of the roll (object pass) or the handles with their guide
  /// lines (handle pass).
  Bool Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) override;

 protected:
  /// Rolls the points up; a roll angle of 0 or an outer radius of 0 leaves them as they are.
  Bool Deform(DeformContext& context) override;
  /// Handles 0 width, 1 length, 2 thickness, 3 roll (angle and start radius, dragged in the
  /// Y-Z plane); the falloff's follow.
  void GetOwnHandle(BaseObject* op, LONG i, HandleInfo& info) override;
  void SetOwnHandle(BaseObject* op, LONG i, const Vector& p) override;
};

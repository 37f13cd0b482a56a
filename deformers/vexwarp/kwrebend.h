// Rebend: changes the bend of an object that is already bent. Each point is located on the bend
// the object has (the source) by its angle about the bend's centre and its distance from the
// bend's arc, and put at the same fraction of the bend it should have (the target), at the same
// distance from the new arc. The part beyond the end of the source bend is carried along
// rigidly, the part before its start stays where it is.
//
// The bend lives in the deformer's Y-Z plane: a bend of angle a and radius r starts at the
// origin heading along −Z and curves towards +Y about (0, r, 0); a negative radius curves it
// towards −Y.
#pragma once

#include <numbers>

#include "deformers/common/kw_deformerbase.h"

constexpr LONG ID_KWREBEND = 1031649;

constexpr LONG REBEND_SOURCEANGLE = 1000;   ///< real: angle a1 (radians) of the bend there is
constexpr LONG REBEND_SOURCELENGTH = 1001;  ///< real: arc length L1 of the bend there is
constexpr LONG REBEND_TARGETANGLE = 2000;   ///< real: angle a2 (radians) of the wanted bend
constexpr LONG REBEND_TARGETLENGTH = 2001;  ///< real: arc length L2 of the wanted bend
constexpr LONG REBEND_TWIST = 2002;         ///< real: twist (radians) about Z at full mix
constexpr LONG REBEND_RESERVED = 2003;      ///< integer: stored as 0 by `Init`, read by nothing
constexpr LONG REBEND_MIX = 3000;           ///< real: 0 keeps the source bend, 1 the target
constexpr LONG REBEND_BENDALL = 3001;       ///< bool: every point lies on the bend
constexpr LONG REBEND_AUTOSPLIT = 3002;     ///< bool: the split lies halfway round the free arc
constexpr LONG REBEND_SPLITANGLE = 3003;    ///< real: split angle (radians) without AUTOSPLIT

/// The rebend's parameters, read once per evaluation or drawing. The defaults are `Init`'s.
struct RebendSettings {
  Real sourceAngle = std::numbers::pi / 2.0;  ///< a1, radians
  Real sourceLength = 200.0;                  ///< L1, deformer units
  Real targetAngle = 0.0;                     ///< a2, radians
  Real targetLength = 200.0;                  ///< L2, deformer units
  Real mix = 0.0;
  Real twist = 0.0;  ///< radians, at full mix
  Bool bendAll = false;
  Bool autoSplit = true;
  Real splitAngle = std::numbers::pi;  ///< radians, used without autoSplit

  /// The settings stored in a deformer's container (absent values read as 0 / false).
  static RebendSettings Read(const BaseContainer& bc);
};

/// The radius of a bend of arc length `length` turning through `angle` (radians): L / a, computed
/// through whole turns as L / (a / 2π) / 2π. The caller keeps `angle` away from 0.
Real BendRadius(Real length, Real angle);

/// The point at angle `phi` along a bend of radius `radius`, in deformer space:
/// (0, r·(1 − cos φ), −r·sin φ). φ = 0 is the origin.
Vector BendPoint(Real radius, Real phi);

/// The bend a point of weight w is moved onto: angle a = (aM − a1)·w + a1 and length
/// L = (LM − L1)·w + L1 (each at least 1e-9 away from 0), radius L / a.
struct RebendTarget {
  Real angle = 0.0;
  Real radius = 0.0;
};

/// Where the part beyond the source bend's end goes: q' = rotation·(q − S1) + end, the source
/// end carried onto the target's end `end` = B(a, r, a) with the end's direction turned from a1
/// to a (about X). Deformer space.
struct RebendCarry {
  Matrix rotation;  ///< no offset
  Vector end;
};

/// One evaluation's bends, clamped and derived once from the settings: the source bend, the
/// mixed bend the points reach at full weight, the twist and the split.
struct RebendFrame {
  Real sourceAngle = 0.0;   ///< a1, limited to 1e-9..360 (radians, not turns)
  Real sourceLength = 0.0;  ///< L1, at least 1e-9
  Real sourceRadius = 0.0;  ///< r1 = L1 / a1
  Vector sourceEnd;         ///< S1, the end of the source bend, deformer space
  Real mixedAngle = 0.0;    ///< aM, the angle between source and target by the mix, never 0
  Real mixedLength = 0.0;   ///< LM
  Real twist = 0.0;         ///< the twist times the mix, radians
  Real split = 0.0;         ///< points at or beyond this angle stay where they are
  Bool bendAll = false;
  /// Whether the mixed bend is the source bend itself, untwisted: every point then stays
  /// exactly where it is, whatever its weight, instead of going round the bend and back.
  Bool unchanged = false;
  /// The target and the carry at weight 1 (`RebendTargetAt`, `RebendCarryOnto`), worked out
  /// once for the points of full weight.
  RebendTarget fullTarget;
  RebendCarry fullCarry;

  /// The frame of `settings`, with a1, L1 and L2 clamped as above.
  static RebendFrame Prepare(const RebendSettings& settings);
};

/// The target bend for `weight` (falloff × restriction).
RebendTarget RebendTargetAt(const RebendFrame& frame, Real weight);

/// The rigid continuation of `frame`'s source end onto `target`'s end.
RebendCarry RebendCarryOnto(const RebendFrame& frame, const RebendTarget& target);

/// The angle (radians, 0 at the source's start, a1 at its end) of a deformer-space point about
/// the source bend's centre, from 0 to 2π: points before the start come just below 2π. A point
/// on the bend's axis gets π. With bendAll a point within 1e-9 of 2π counts as 0.
Real RebendSourceAngle(const Vector& deformerPos, const RebendFrame& frame);

/// One point of the rebend. `deformerPos` is in the deformer's space, `weight` is falloff ×
/// restriction. Points on the source bend (every point with bendAll) go to the same fraction of
/// the target bend and keep their distance from its arc, turned by the twist as it grows along
/// the bend; points beyond its end (and before the split) are carried rigidly with the end and
/// turned by the whole weighted twist; the others stay. The angle returned is how far the
/// point's place on the bend turned (for the angle map): t·a − θ on the bend, a − a1 beyond it,
/// 0 elsewhere. A weight of 0, or a frame that changes nothing, leaves the point exactly.
DeformedPoint RebendPoint(const Vector& deformerPos, Real weight, const RebendFrame& frame);

/// A bend as the handles and the drawing show it, from its (angle, length) pair: a negative
/// angle mirrors the bend to −Y; an angle within 1e-9 of 0 counts as 1e-9. No other clamp.
struct RebendShownBend {
  Real sign = 1.0;    ///< −1 for a negative angle
  Real angle = 0.0;   ///< |angle|
  Real radius = 0.0;  ///< length / |angle|

  static RebendShownBend Of(Real angle, Real length);
  /// The point at `phi` (0..angle) along it, mirrored to −Y for a negative angle; deformer
  /// space.
  Vector At(Real phi) const;
  /// Its end, where the mix handle is measured from.
  Vector End() const { return At(angle); }
};

/// The Rebend deformer.
class KWRebend : public KWDeformerBase {
 public:
  KWRebend() : KWDeformerBase(MapLinkConversion::kKeep) {}

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// Base defaults, then the rebend's (and 0 at `REBEND_RESERVED`); one own handle.
  Bool Init(GeListNode* node) override;
  /// The split angle is editable only without bend-all and automatic split, the automatic
  /// split only without bend-all; everything else as the base says.
  Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& data, LONG flags,
                    const BaseContainer* itemdesc) override;
  /// The box from the origin to the end of the mixed bend: centre and half size from half that
  /// end (the half size made positive).
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;
  /// The falloff, then the source, target and mixed bends (object pass) or the handles and the
  /// mix handle's line back to the source end (handle pass).
  Bool Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) override;

 protected:
  /// Re-bends the points in the deformer's space.
  Bool Deform(DeformContext& context) override;
  /// Handle 0 is the mix, on the line from the source bend's end to the target's; the falloff's
  /// follow.
  void GetOwnHandle(BaseObject* op, LONG i, HandleInfo& info) override;
  void SetOwnHandle(BaseObject* op, LONG i, const Vector& p) override;
};

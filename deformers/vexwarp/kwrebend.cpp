#include "deformers/vexwarp/kwrebend.h"

#include <cmath>

namespace {

constexpr const char* kSourceTag = "vexwarp\\source\\kwrebend";
constexpr LONG kOwnHandles = 1;
constexpr LONG kMixHandle = 0;

constexpr Real kPi = std::numbers::pi;
constexpr Real kHalfPi = std::numbers::pi / 2.0;
constexpr Real kTwoPi = 2.0 * std::numbers::pi;
// Angles and lengths closer to 0 than this count as this, so that no radius divides by 0.
constexpr Real kTiny = 1e-9;
// The source angle's upper limit, in radians (not turns).
constexpr Real kMaxSourceAngle = 360.0;

// Each bend is drawn in this many segments, with a circle of this radius at its end.
constexpr LONG kBendSegments = 100;
constexpr Real kEndCircleRadius = 10.0;
const Vector kSourceColour(0.6, 0.0, 0.8);
const Vector kTargetColour(0.8, 0.8, 1.0);

/// `value`, or kTiny when it lies strictly between −kTiny and kTiny.
Real AwayFromZero(Real value) {
  return value > -kTiny && value < kTiny ? kTiny : value;
}

/// `value`, or kTiny when it is not above kTiny (a NaN included).
Real AtLeastTiny(Real value) {
  return value > kTiny ? value : kTiny;
}

/// Where a deformer-space point lies about the source bend's centre: its angle θ (0..2π, see
/// `RebendSourceAngle`) and its distance ρ from the centre.
struct SourcePlace {
  Real theta;
  Real rho;
};

SourcePlace LocateOnSource(const Vector& p, const RebendFrame& frame) {
  const Real dy = p.y - frame.sourceRadius;
  const Real dz = p.z;
  const Real rho = std::sqrt(dy * dy + dz * dz);
  // Seen from the centre the start lies towards −Y, where atan2 gives −π (or π from the +Z
  // side) and grows along the bend towards −Z; shifted by π, the bend runs from 0 to a1 and
  // the side before its start ends at 2π.
  Real theta = rho == 0.0 ? kPi : std::atan2(dz, dy) + kPi;
  // A bend that takes every point has no side before its start: a point on the start line
  // that came out at 2π belongs at 0.
  if (frame.bendAll && kTwoPi - theta < kTiny) theta -= kTwoPi;
  return {theta, rho};
}

/// The share of the twist at fraction t of the bend: linear with bendAll (the whole object is
/// bent), else eased in and out so that the straight parts join without a kink.
Real TwistShare(Real t, Bool bendAll) {
  return bendAll ? t : SmoothStep(0.0, 1.0, SmoothStep(0.0, 1.0, t));
}

/// Draws `bend` as a polyline from the deformer's origin through the global matrix `m`, each
/// point turned about Z by its share of `twist`. Returns the last point, in deformer space.
Vector DrawBendLine(BaseDraw* bd, const Matrix& m, const RebendShownBend& bend, Real twist,
                    Bool bendAll) {
  Vector previous = bend.At(0.0);
  for (LONG k = 1; k <= kBendSegments; ++k) {
    // k / n reaches exactly 1 at the last point, so the line ends where the bend does.
    const Real fraction = static_cast<Real>(k) / kBendSegments;
    Vector q = bend.At(bend.angle * fraction);
    if (twist != 0.0) q = MatrixRotZ(TwistShare(fraction, bendAll) * twist) * q;
    bd->DrawLine(m * previous, m * q);
    previous = q;
  }
  return previous;
}

/// A circle of radius 10 about `end` (deformer space) in the deformer's bend plane.
void DrawEndCircle(BaseDraw* bd, const Matrix& m, const Vector& end) {
  bd->DrawCircle(
      Matrix(m * end, m.v3 * kEndCircleRadius, m.v2 * kEndCircleRadius, m.v1 * kEndCircleRadius));
}

/// The ends of the source and target bends as the mix handle sees them, deformer space.
struct MixLine {
  Vector source, target;
  static MixLine Of(const RebendSettings& s) {
    return {RebendShownBend::Of(s.sourceAngle, s.sourceLength).End(),
            RebendShownBend::Of(s.targetAngle, s.targetLength).End()};
  }
};

}  // namespace

RebendSettings RebendSettings::Read(const BaseContainer& bc) {
  RebendSettings s;
  s.sourceAngle = bc.GetReal(REBEND_SOURCEANGLE);
  s.sourceLength = bc.GetReal(REBEND_SOURCELENGTH);
  s.targetAngle = bc.GetReal(REBEND_TARGETANGLE);
  s.targetLength = bc.GetReal(REBEND_TARGETLENGTH);
  s.mix = bc.GetReal(REBEND_MIX);
  s.twist = bc.GetReal(REBEND_TWIST);
  s.bendAll = bc.GetBool(REBEND_BENDALL);
  s.autoSplit = bc.GetBool(REBEND_AUTOSPLIT);
  s.splitAngle = bc.GetReal(REBEND_SPLITANGLE);
  return s;
}

Real BendRadius(Real length, Real angle) {
  return length / (angle / kTwoPi) / kTwoPi;
}

Vector BendPoint(Real radius, Real phi) {
  return Vector(0.0, radius * (1.0 - std::cos(phi)), -radius * std::sin(phi));
}

RebendFrame RebendFrame::Prepare(const RebendSettings& s) {
  RebendFrame f;
  const Real a1 = s.sourceAngle > kMaxSourceAngle ? kMaxSourceAngle : AtLeastTiny(s.sourceAngle);
  const Real l1 = AtLeastTiny(s.sourceLength);
  const Real l2 = AtLeastTiny(s.targetLength);
  f.sourceAngle = a1;
  f.sourceLength = l1;
  f.sourceRadius = BendRadius(l1, a1);
  f.sourceEnd = BendPoint(f.sourceRadius, a1);
  f.mixedAngle = AwayFromZero((s.targetAngle - a1) * s.mix + a1);
  f.mixedLength = (l2 - l1) * s.mix + l1;
  f.twist = s.twist * s.mix;
  // π + a1/2: halfway round the part of the circle that the source bend leaves free.
  f.split = s.autoSplit ? kTwoPi - (kTwoPi - a1) * 0.5 : s.splitAngle;
  f.bendAll = s.bendAll;
  f.unchanged = f.mixedAngle == a1 && f.mixedLength == l1 && f.twist == 0.0;
  f.fullTarget = RebendTargetAt(f, 1.0);
  f.fullCarry = RebendCarryOnto(f, f.fullTarget);
  return f;
}

RebendTarget RebendTargetAt(const RebendFrame& f, Real weight) {
  const Real angle = AwayFromZero((f.mixedAngle - f.sourceAngle) * weight + f.sourceAngle);
  const Real length = AwayFromZero((f.mixedLength - f.sourceLength) * weight + f.sourceLength);
  return {angle, BendRadius(length, angle)};
}

RebendCarry RebendCarryOnto(const RebendFrame& f, const RebendTarget& target) {
  return {MatrixMul(MatrixRotX(f.sourceAngle - kHalfPi),
                    MatrixInvert(MatrixRotX(target.angle - kHalfPi))),
          BendPoint(target.radius, target.angle)};
}

Real RebendSourceAngle(const Vector& deformerPos, const RebendFrame& frame) {
  return LocateOnSource(deformerPos, frame).theta;
}

DeformedPoint RebendPoint(const Vector& p, Real weight, const RebendFrame& f) {
  // The identity in exact arithmetic: keep the point exactly rather than send it round the
  // bend and back.
  if (weight == 0.0 || f.unchanged) return {p, 0.0};
  const SourcePlace place = LocateOnSource(p, f);
  const Real theta = place.theta;
  const Bool onBend = f.bendAll || (theta <= f.sourceAngle && theta < f.split);
  const Bool beyondEnd = !onBend && theta > f.sourceAngle && theta < f.split;
  if (!onBend && !beyondEnd) return {p, 0.0};

  const Bool full = weight == 1.0;
  const RebendTarget target = full ? f.fullTarget : RebendTargetAt(f, weight);
  if (onBend) {
    const Real t = theta / f.sourceAngle;
    // The same distance from the new arc as from the old one.
    const Real distance = target.radius - f.sourceRadius + place.rho;
    const Real phi = t * target.angle - kHalfPi;
    Vector q(p.x, target.radius + distance * std::sin(phi), -distance * std::cos(phi));
    if (f.twist != 0.0) {
      q = MatrixRotZ(TwistShare(t, f.bendAll) * f.twist * weight) * q;
    }
    return {q, t * target.angle - theta};
  }
  const RebendCarry carry = full ? f.fullCarry : RebendCarryOnto(f, target);
  Vector q = carry.rotation * (p - f.sourceEnd) + carry.end;
  if (f.twist != 0.0) q = MatrixRotZ(weight * f.twist) * q;
  // The whole part turns with the end of the bend.
  return {q, target.angle - f.sourceAngle};
}

RebendShownBend RebendShownBend::Of(Real angle, Real length) {
  RebendShownBend bend;
  if (angle > -kTiny && angle < kTiny) {
    angle = kTiny;
  } else if (angle < 0.0) {
    bend.sign = -1.0;
    angle = -angle;
  }
  bend.angle = angle;
  bend.radius = BendRadius(length, angle);
  return bend;
}

Vector RebendShownBend::At(Real phi) const {
  const Vector q = BendPoint(radius, phi);
  return Vector(q.x, sign * q.y, q.z);
}

NodeData* KWRebend::Alloc() {
  return NewObj<KWRebend>(kSourceTag, __LINE__);
}

Bool KWRebend::Init(GeListNode* node) {
  if (!KWDeformerBase::Init(node)) return false;
  BaseContainer* bc = static_cast<BaseObject*>(node)->GetDataInstance();
  const RebendSettings defaults;
  bc->SetReal(REBEND_SOURCEANGLE, defaults.sourceAngle);
  bc->SetReal(REBEND_SOURCELENGTH, defaults.sourceLength);
  bc->SetReal(REBEND_TARGETANGLE, defaults.targetAngle);
  bc->SetReal(REBEND_TARGETLENGTH, defaults.targetLength);
  bc->SetReal(REBEND_MIX, defaults.mix);
  bc->SetBool(REBEND_BENDALL, defaults.bendAll);
  bc->SetBool(REBEND_AUTOSPLIT, defaults.autoSplit);
  bc->SetReal(REBEND_SPLITANGLE, defaults.splitAngle);
  bc->SetReal(REBEND_TWIST, defaults.twist);
  bc->SetLong(REBEND_RESERVED, 0);
  ownHandleCount = kOwnHandles;
  return true;
}

Bool KWRebend::GetDEnabling(GeListNode* node, const DescID& id, const GeData& data, LONG flags,
                            const BaseContainer* itemdesc) {
  const BaseContainer* bc = static_cast<BaseList2D*>(node)->GetDataInstance();
  const Bool bendAll = bc->GetBool(REBEND_BENDALL);
  if (id.id == REBEND_SPLITANGLE) return !bendAll && !bc->GetBool(REBEND_AUTOSPLIT);
  if (id.id == REBEND_AUTOSPLIT) return !bendAll;
  return KWDeformerBase::GetDEnabling(node, id, data, flags, itemdesc);
}

void KWRebend::GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) {
  const RebendFrame f = RebendFrame::Prepare(RebendSettings::Read(*op->GetDataInstance()));
  const Vector half = BendPoint(BendRadius(f.mixedLength, f.mixedAngle), f.mixedAngle) * 0.5;
  *centre = half;
  *halfSize = Vector(std::abs(half.x), std::abs(half.y), std::abs(half.z));
}

Bool KWRebend::Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) {
  DrawFalloff(op, drawpass, bd, bh);
  const RebendSettings s = RebendSettings::Read(*op->GetDataInstance());
  if (drawpass == DRAWPASS_OBJECT) {
    const Matrix m = bh->GetMg();
    bd->SetMatrix_Matrix(nullptr, MatrixIdentity());
    const RebendShownBend source = RebendShownBend::Of(s.sourceAngle, s.sourceLength);
    const RebendShownBend target = RebendShownBend::Of(s.targetAngle, s.targetLength);
    bd->SetPen(kSourceColour);
    DrawEndCircle(bd, m, DrawBendLine(bd, m, source, 0.0, s.bendAll));
    bd->SetPen(kTargetColour);
    DrawEndCircle(bd, m, DrawBendLine(bd, m, target, s.twist, s.bendAll));
    // Between the two, by the mix; the signed angles blend, so the bend may pass through
    // straight to the other side.
    const Real sourceAngle = source.sign * source.angle;
    const Real targetAngle = target.sign * target.angle;
    const RebendShownBend mixed =
        RebendShownBend::Of((targetAngle - sourceAngle) * s.mix + sourceAngle,
                            (s.targetLength - s.sourceLength) * s.mix + s.sourceLength);
    bd->SetPen(bd->GetObjectColor(bh, op, false));
    DrawBendLine(bd, m, mixed, s.twist * s.mix, s.bendAll);
  } else if (drawpass == DRAWPASS_HANDLES) {
    DrawHandles(op, bd, bh);
    HandleInfo mix;
    GetHandle(op, kMixHandle, mix);
    bd->SetPen(bd->GetViewColor(VIEWCOLOR_HANDLES));
    bd->DrawLine(mix.position, MixLine::Of(s).source);
  }
  return true;
}

Bool KWRebend::Deform(DeformContext& context) {
  const RebendFrame frame = RebendFrame::Prepare(RebendSettings::Read(context.Parameters()));
  return ApplyRule(context, DifferenceModes::kDistanceOrAngle,
                   [&frame](LONG, const Vector& p, Real falloffWeight, Real restriction) {
                     return RebendPoint(p, falloffWeight * restriction, frame);
                   });
}

void KWRebend::GetOwnHandle(BaseObject* op, LONG i, HandleInfo& info) {
  const RebendSettings s = RebendSettings::Read(*op->GetDataInstance());
  const MixLine line = MixLine::Of(s);
  info.position = line.source + (line.target - line.source) * s.mix;
  info.direction = line.target - line.source;
  info.type = 0;
}

void KWRebend::SetOwnHandle(BaseObject* op, LONG i, const Vector& p) {
  BaseContainer* bc = op->GetDataInstance();
  const MixLine line = MixLine::Of(RebendSettings::Read(*bc));
  const Real span = Len(line.target - line.source);
  Real mix = span == 0.0 ? 0.0 : Len(p - line.source) / span;
  // Behind the source end, away from the target: less than none of the change.
  if (Dot(p - line.source, line.source - line.target) > 0.0) mix = -mix;
  // A drag that gives no finite mix (a position at infinity) keeps the one there is.
  if (!std::isfinite(mix)) return;
  bc->SetReal(REBEND_MIX, mix);
}

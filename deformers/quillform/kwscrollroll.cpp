#include "deformers/quillform/kwscrollroll.h"

#include <cmath>

namespace {

constexpr LONG kOwnHandles = 4;
constexpr LONG kWidthHandle = 0;
constexpr LONG kLengthHandle = 1;
constexpr LONG kThicknessHandle = 2;
constexpr LONG kRollHandle = 3;
constexpr LONG kFreeHandle = 0;
// The roll handle is dragged in the deformer's Y-Z plane rather than along its direction.
constexpr LONG kPlaneHandle = 1;
constexpr Real kHandleLimit = 1e20;
// The thickness handle sits one unit in front of the centre, off the width handle's guide line.
constexpr Real kThicknessHandleZ = 1.0;

constexpr Real kPi = std::numbers::pi;
constexpr Real kTwoPi = 2.0 * std::numbers::pi;
// A thickness profile that leaves no thickness winds with this instead, so the spiral's angle
// stays finite.
constexpr Real kLeastThickness = 1e-7;
// The preview draws a sheet without thickness or length with this much of it.
constexpr Real kLeastPreviewExtent = 0.0001;
// The preview samples each face of the sheet in this many steps along its length.
constexpr LONG kPreviewSteps = 100;

/// A point the rule leaves where it is, without a difference-map value.
DeformedPoint Stays(const Vector& deformerPos) {
  return {deformerPos, 0.0, false};
}

/// The point at spiral angle `phi` and distance `rho` from the roll's axis, which runs along X
/// at height side·axisHeight and depth axisZ; x is kept. Deformer space. The angle the point
/// turned by is φ + π (φ = −π is the flat sheet).
DeformedPoint OnSpiral(Real x, Real phi, Real rho, Real axisHeight, Real axisZ, Real side) {
  return {Vector(x, side * (std::cos(phi) * rho + axisHeight), std::sin(phi) * rho + axisZ),
          phi + kPi};
}

/// A point beyond the −Z edge (offset (y, d) from it, d < 0), carried rigidly with the spiral's
/// inner end, which sits at spiral angle `phi` and distance `edgeRho` from the axis. The offset
/// turns about X by β = −side·φ − π, whose cos β = −cos φ and sin β = side·sin φ.
DeformedPoint Carried(Real x, Real y, Real d, Real phi, Real edgeRho, Real axisHeight, Real axisZ,
                      Real side) {
  const Real cosPhi = std::cos(phi);
  const Real sinPhi = std::sin(phi);
  const Real cosBeta = -cosPhi;
  const Real sinBeta = side * sinPhi;
  return {Vector(x, side * (cosPhi * edgeRho + axisHeight) + cosBeta * y + sinBeta * d,
                 sinPhi * edgeRho + axisZ - sinBeta * y + cosBeta * d),
          phi + kPi};
}

/// The thickness and radius profiles (cT, cR) at a point's place across the width.
struct Profiles {
  Real thickness = 0.0;
  Real radius = 0.0;
};

Profiles ProfilesAt(Real x, const ScrollRollSettings& settings) {
  if (!settings.thicknessCurve && !settings.radiusCurve) return {};
  const Real u = ScrollRollAcross(x, settings.size.x);
  return {ScrollRollProfile(settings.thicknessCurve, u),
          ScrollRollProfile(settings.radiusCurve, u)};
}

Real PreviewExtent(Real extent) {
  return extent > 0.0 ? extent : kLeastPreviewExtent;
}

/// Width, length and thickness from handle distance k: twice k, within 0 .. 1e20.
Real SizeFromHandle(Real k) {
  return ClampHandleValue(2.0 * k, 0.0, kHandleLimit);
}

/// The sheet's two faces as the roll winds them at full weight, their side edges, and the lines
/// that close them at both ends, in global space.
void DrawPreview(BaseObject* op, BaseDraw* bd, BaseDrawHelp* bh,
                 const ScrollRollSettings& settings) {
  const Matrix m = bh->GetMg();
  bd->SetMatrix_Matrix(nullptr, MatrixIdentity());
  bd->SetPen(bd->GetObjectColor(bh, op, false));
  const Real halfWidth = settings.size.x / 2.0;
  const Real thickness = PreviewExtent(settings.size.y);
  const Real length = PreviewExtent(settings.size.z);
  auto sideLine = [&](Real x, const Vector& a, const Vector& b) {
    bd->DrawLine(m * Vector(x, a.y, a.z), m * Vector(x, b.y, b.z));
  };
  auto acrossLine = [&](const Vector& q) {
    bd->DrawLine(m * Vector(-halfWidth, q.y, q.z), m * Vector(halfWidth, q.y, q.z));
  };

  const Real faces[2] = {-thickness / 2.0, thickness / 2.0};
  Vector first[2], last[2];
  for (int face = 0; face < 2; ++face) {
    Vector previous = ScrollRollPreviewPoint(settings, 0.0, faces[face]);
    first[face] = previous;
    acrossLine(previous);
    for (LONG k = 1; k <= kPreviewSteps; ++k) {
      // The last sample is the far edge itself, whatever the rounding of the steps.
      const Real distance = k == kPreviewSteps ? length : length * k / kPreviewSteps;
      const Vector next = ScrollRollPreviewPoint(settings, distance, faces[face]);
      sideLine(-halfWidth, previous, next);
      sideLine(halfWidth, previous, next);
      previous = next;
    }
    last[face] = previous;
    acrossLine(previous);
  }
  sideLine(-halfWidth, last[0], last[1]);
  sideLine(halfWidth, last[0], last[1]);
  sideLine(-halfWidth, first[0], first[1]);
  sideLine(halfWidth, first[0], first[1]);
}

}  // namespace

ScrollRollSettings ScrollRollSettings::Read(const BaseContainer& bc) {
  ScrollRollSettings s;
  s.size = bc.GetVector(SCROLLROLL_SIZE);
  s.radius = bc.GetReal(SCROLLROLL_RADIUS);
  s.angle = bc.GetReal(SCROLLROLL_ANGLE);
  s.thicknessCurve = bc.GetCustomDataType(SCROLLROLL_THICKNESSCURVE, CUSTOMDATATYPE_SPLINE);
  s.radiusCurve = bc.GetCustomDataType(SCROLLROLL_RADIUSCURVE, CUSTOMDATATYPE_SPLINE);
  s.fixedAxis = bc.GetBool(SCROLLROLL_FIXEDAXIS);
  s.trueLength = bc.GetBool(SCROLLROLL_TRUELENGTH);
  return s;
}

Real ScrollRollOuterRadius(Real rollAngle, Real thickness, Real startRadius) {
  return rollAngle / kTwoPi * thickness + startRadius;
}

Bool ScrollRollActive(const ScrollRollSettings& settings) {
  return settings.angle != 0.0 &&
         ScrollRollOuterRadius(settings.Magnitude(), settings.size.y, settings.radius) != 0.0;
}

Real ScrollRollAcross(Real x, Real width) {
  // Without a width there is no place across it to measure.
  if (width == 0.0) return 0.0;
  const Real half = std::abs(width) / 2.0;
  const Real clamped = x < -half ? -half : (x > half ? half : x);
  return clamped / width + 0.5;
}

Real ScrollRollProfile(const SplineData* curve, Real u) {
  return curve ? curve->GetPoint(u).y : 0.0;
}

DeformedPoint ScrollRollBasic(const Vector& deformerPos, Real falloffWeight, Real restrictionWeight,
                              const ScrollRollSettings& settings) {
  const Real weight = falloffWeight * restrictionWeight;
  const Real theta = weight * settings.Magnitude();
  const Real thickness = settings.size.y;
  const Real start = settings.radius;
  const Real outer = ScrollRollOuterRadius(theta, thickness, start);
  if (!(theta > 0.0) || !(outer > 0.0)) return Stays(deformerPos);

  const Real side = settings.Side();
  const Real halfLength = settings.size.z / 2.0;
  const Real d = deformerPos.z + halfLength;
  const Real rolled = outer * theta;
  const Profiles profile = ProfilesAt(deformerPos.x, settings);
  const Real radiusShift = start * profile.radius;
  const Real thicknessShift = (theta / kTwoPi * thickness + thickness / 2.0) * profile.thickness;
  const Real shift = radiusShift + thicknessShift;
  // With a fixed axis the profiles move the axis only by the share (1 − w) that is not rolled;
  // the flat part moves by the rest instead.
  const Real axisShift = settings.fixedAxis ? shift * (1.0 - weight) : shift;
  const Real axisHeight = thickness / 2.0 + outer + axisShift;
  const Real axisZ = rolled - halfLength;

  if (d < 0.0) {
    const Real edgeRho =
        start + thickness / 2.0 + radiusShift + thickness / 2.0 * profile.thickness;
    return Carried(deformerPos.x, deformerPos.y, d, theta - kPi, edgeRho, axisHeight, axisZ, side);
  }
  if (d < rolled) {
    const Real phi = theta * (1.0 - d / rolled) - kPi;
    const Real rho = outer - phi * thickness / kTwoPi - side * deformerPos.y + radiusShift +
                     (theta - phi) * thickness / kTwoPi * profile.thickness;
    return OnSpiral(deformerPos.x, phi, rho, axisHeight, axisZ, side);
  }
  if (!settings.fixedAxis) return Stays(deformerPos);
  return {Vector(deformerPos.x, deformerPos.y - side * weight * shift, deformerPos.z), 0.0};
}

DeformedPoint ScrollRollTrueLength(const Vector& deformerPos, Real falloffWeight,
                                   Real restrictionWeight, const ScrollRollSettings& settings) {
  const Real weight = falloffWeight * restrictionWeight;
  const Real halfLength = settings.size.z / 2.0;
  const Real d = deformerPos.z + halfLength;
  // Nothing is wound without weight. The winding's formulas give the same place only up to
  // rounding, so the point keeps its exact coordinates; it is mapped where the winding maps
  // it (beyond the edge, and on the flat part with a fixed axis).
  if (weight == 0.0) return {deformerPos, 0.0, d < 0.0 || settings.fixedAxis};

  const Real theta = weight * settings.Magnitude();
  const Real thickness = settings.size.y;
  const Real outer = ScrollRollOuterRadius(theta, thickness, settings.radius);
  const Real rolled = (outer + settings.radius) / 2.0 * theta;
  const Profiles profile = ProfilesAt(deformerPos.x, settings);
  const Real start = settings.radius * (1.0 + profile.radius);
  Real wound = thickness * (1.0 + profile.thickness);
  if (wound <= 0.0) wound = kLeastThickness;
  Real outerWound;
  if (start == settings.radius && wound == thickness) {
    // Without profiles r² + Lr·t/π is (r0 + θ/2π·T)²: the winding ends at R, exactly.
    outerWound = std::abs(outer);
  } else {
    const Real outerSquared = start * start + rolled * wound / kPi;
    // With a negative start radius the winding can consume a negative length, more than the
    // start circle holds: then there is no outer radius, and the point stays.
    if (!(outerSquared >= 0.0)) return Stays(deformerPos);
    outerWound = std::sqrt(outerSquared);
  }
  const Real axisShift = settings.fixedAxis ? (outerWound - outer) * weight : 0.0;
  const Real side = settings.Side();
  const Real axisHeight = outerWound - axisShift;
  const Real axisZ = rolled - halfLength;

  if (d < 0.0) {
    const Real phi = kTwoPi / wound * (outerWound - start) - kPi;
    return Carried(deformerPos.x, deformerPos.y, d, phi, start, axisHeight, axisZ, side);
  }
  if (d < rolled) {
    const Real rhoAtD = std::sqrt(start * start + d * wound / kPi);
    const Real phi = kTwoPi / wound * (outerWound - rhoAtD) - kPi;
    return OnSpiral(deformerPos.x, phi, rhoAtD - side * deformerPos.y, axisHeight, axisZ, side);
  }
  if (!settings.fixedAxis) return Stays(deformerPos);
  return {
      Vector(deformerPos.x, deformerPos.y - side * (outerWound - outer) * weight, deformerPos.z),
      0.0};
}

Vector ScrollRollPreviewPoint(const ScrollRollSettings& settings, Real distance, Real layerY) {
  const Real thickness = PreviewExtent(settings.size.y);
  const Real length = PreviewExtent(settings.size.z);
  const Real angle = settings.Magnitude();
  const Real side = settings.Side();
  const Real start = settings.radius;
  const Real outer = ScrollRollOuterRadius(angle, thickness, start);
  const Vector flat(0.0, layerY, distance - length / 2.0);
  if (!settings.trueLength) {
    const Real rolled = outer * angle;
    if (distance >= rolled) return flat;
    const Real phi = angle * (1.0 - distance / rolled) - kPi;
    const Real rho = outer - phi * thickness / kTwoPi - side * layerY;
    return OnSpiral(0.0, phi, rho, thickness / 2.0 + outer, rolled - length / 2.0, side).position;
  }
  const Real rolled = (outer + start) / 2.0 * angle;
  if (distance >= rolled) return flat;
  // Without profiles the winding ends at R (r0² + Lr·T/π = R²).
  const Real outerWound = std::abs(outer);
  const Real rhoAtS = std::sqrt(start * start + distance * thickness / kPi);
  const Real phi = kTwoPi / thickness * (outerWound - rhoAtS) - kPi;
  return OnSpiral(0.0, phi, rhoAtS - side * layerY, outerWound, rolled - length / 2.0, side)
      .position;
}

Vector ScrollRollHandlePosition(const ScrollRollSettings& settings) {
  const Real angle = settings.Magnitude();
  const Real start = settings.radius;
  const Real outer = ScrollRollOuterRadius(angle, settings.size.y, start);
  const Real halfLength = settings.size.z / 2.0;
  if (settings.trueLength) {
    return Vector(0.0, settings.Side() * start, (outer + start) / 2.0 * angle - halfLength);
  }
  return Vector(0.0, settings.Side() * outer, outer * angle - halfLength);
}

Bool ScrollRollFromHandle(const Vector& handlePos, const ScrollRollSettings& settings, Real& angle,
                          Real& radius) {
  const Real thickness = settings.size.y;
  const Real length = ClampHandleValue(settings.size.z / 2.0 + handlePos.z, 0.0, kHandleLimit);
  const Real height = std::abs(handlePos.y);
  Real newAngle, newRadius;
  if (settings.trueLength) {
    const Real outer = std::sqrt(height * height + thickness * length / kPi);
    newAngle = length / ((outer + height) / 2.0);
    newRadius = height;
  } else {
    // On the sheet's plane no spiral reaches the handle.
    if (!(height > 0.0)) return false;
    newAngle = length / height;
    newRadius = height - newAngle / kTwoPi * thickness;
    if (newRadius < 0.0) {
      // The spiral would have to start inside its axis: it starts on it instead.
      newAngle = length / (height - newRadius / 2.0);
      newRadius = 0.0;
    }
  }
  if (!std::isfinite(newAngle) || !std::isfinite(newRadius)) return false;
  angle = handlePos.y >= 0.0 ? newAngle : -newAngle;
  radius = newRadius;
  return true;
}

NodeData* KWScrollRoll::Alloc() {
  return NewObj<KWScrollRoll>("quillform\\source\\kwscrollroll", __LINE__);
}

Bool KWScrollRoll::Init(GeListNode* node) {
  if (!KWDeformerBase::Init(node)) return false;
  BaseContainer* bc = static_cast<BaseObject*>(node)->GetDataInstance();
  const ScrollRollSettings defaults;
  bc->SetVector(SCROLLROLL_SIZE, defaults.size);
  bc->SetReal(SCROLLROLL_RADIUS, defaults.radius);
  bc->SetReal(SCROLLROLL_ANGLE, defaults.angle);
  bc->SetBool(SCROLLROLL_FIXEDAXIS, defaults.fixedAxis);
  bc->SetBool(SCROLLROLL_TRUELENGTH, defaults.trueLength);
  ownHandleCount = kOwnHandles;
  return true;
}

Bool KWScrollRoll::Message(GeListNode* node, LONG type, void* data) {
  auto* op = static_cast<BaseObject*>(node);
  if (type == MSG_MENUPREPARE) {
    op->SetDeformMode(true);
    if (BaseObject* target = PlaceOnActiveObject(op, MenuDocument(op, data))) {
      op->GetDataInstance()->SetVector(SCROLLROLL_SIZE, target->GetRad() * 2.0);
      return true;
    }
  }
  return KWDeformerBase::Message(node, type, data);
}

void KWScrollRoll::GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) {
  *centre = Vector();
  *halfSize = op->GetDataInstance()->GetVector(SCROLLROLL_SIZE) * 0.5;
}

Bool KWScrollRoll::Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) {
  DrawFalloff(op, drawpass, bd, bh);
  const ScrollRollSettings settings = ScrollRollSettings::Read(*op->GetDataInstance());
  if (drawpass == DRAWPASS_OBJECT) {
    DrawPreview(op, bd, bh, settings);
  } else if (drawpass == DRAWPASS_HANDLES) {
    DrawHandles(op, bd, bh);
    HandleInfo width, length, roll;
    GetHandle(op, kWidthHandle, width);
    GetHandle(op, kLengthHandle, length);
    GetHandle(op, kRollHandle, roll);
    bd->SetPen(bd->GetViewColor(VIEWCOLOR_HANDLES));
    bd->DrawLine(width.position, Vector(0.0, width.position.y, 0.0));
    bd->DrawLine(length.position, Vector(0.0, length.position.y, 0.0));
    bd->DrawLine(roll.position, Vector(0.0, 0.0, -settings.size.z / 2.0));
  }
  return true;
}

Bool KWScrollRoll::Deform(DeformContext& context) {
  const ScrollRollSettings settings = ScrollRollSettings::Read(context.Parameters());
  if (!ScrollRollActive(settings)) return true;
  if (settings.trueLength) {
    return ApplyRule(context, DifferenceModes::kDistanceOrAngle,
                     [&settings](LONG, const Vector& p, Real falloffWeight, Real restriction) {
                       return ScrollRollTrueLength(p, falloffWeight, restriction, settings);
                     });
  }
  return ApplyRule(context, DifferenceModes::kDistanceOrAngle,
                   [&settings](LONG, const Vector& p, Real falloffWeight, Real restriction) {
                     return ScrollRollBasic(p, falloffWeight, restriction, settings);
                   });
}

void KWScrollRoll::GetOwnHandle(BaseObject* op, LONG i, HandleInfo& info) {
  const ScrollRollSettings s = ScrollRollSettings::Read(*op->GetDataInstance());
  // Only the named component of each direction is ours; the host keeps the others.
  info.type = kFreeHandle;
  switch (i) {
    case kWidthHandle:
      info.position = Vector(-s.size.x / 2.0, s.size.y / 2.0, 0.0);
      info.direction.x = -1.0;
      break;
    case kLengthHandle:
      info.position = Vector(0.0, s.size.y / 2.0, -s.size.z / 2.0);
      info.direction.z = -1.0;
      break;
    case kThicknessHandle:
      info.position = Vector(0.0, s.size.y / 2.0, kThicknessHandleZ);
      info.direction.y = 1.0;
      break;
    case kRollHandle:
      info.position = ScrollRollHandlePosition(s);
      info.direction.x = 1.0;
      info.type = kPlaneHandle;
      break;
  }
}

void KWScrollRoll::SetOwnHandle(BaseObject* op, LONG i, const Vector& p) {
  BaseContainer* bc = op->GetDataInstance();
  if (i == kRollHandle) {
    Real angle = 0.0, radius = 0.0;
    if (ScrollRollFromHandle(p, ScrollRollSettings::Read(*bc), angle, radius)) {
      bc->SetReal(SCROLLROLL_ANGLE, angle);
      bc->SetReal(SCROLLROLL_RADIUS, radius);
    }
    return;
  }
  // k is the handle's distance along its direction: −x, −z and +y.
  Vector size = bc->GetVector(SCROLLROLL_SIZE);
  switch (i) {
    case kWidthHandle:
      size.x = SizeFromHandle(-p.x);
      break;
    case kLengthHandle:
      size.z = SizeFromHandle(-p.z);
      break;
    case kThicknessHandle:
      size.y = SizeFromHandle(p.y);
      break;
    default:
      return;
  }
  bc->SetVector(SCROLLROLL_SIZE, size);
}

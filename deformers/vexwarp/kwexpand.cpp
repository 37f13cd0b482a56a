/*
 * Implements the Expand deformer, which moves each point in deformer space toward a target that
 * the chosen mode builds from it. The three scale modes wrap their target function in ScaleRule;
 * the normal mode uses its own lambda that reads the point's vertex normal. Either way, ApplyRule
 * blends each point toward its target by falloff times restriction. Init sets axial mode, the
 * default strength and one own handle, and GetOwnHandle and SetOwnHandle convert between that
 * handle's Y position and the strength at 100 units per unit.
 */
#include "deformers/vexwarp/kwexpand.h"

namespace {

constexpr const char* kSourceTag = "vexwarp\\source\\kwexpand";
constexpr LONG kOwnHandles = 1;
constexpr LONG kStrengthHandle = 0;
constexpr Real kGizmoHalfSize = 100.0;
constexpr Real kStrengthHandleScale = 100.0;
constexpr LONG kHandleSize = 3;

/// Deforms with `target`, a callable giving the mode's target for a deformer-space position.
template <class Target>
auto ScaleRule(Target target) {
  // The point index is ignored because the scale targets depend only on position. With factor 1.5,
  // falloff 1 and restriction 0.5, the point (10, 0, 0) in uniform mode has target (15, 0, 0) and
  // ends at (12.5, 0, 0).
  return [target](LONG, const Vector& p, Real falloffWeight, Real restriction) {
    return DeformedPoint{ExpandBlend(p, target(p), falloffWeight * restriction)};
  };
}

/// What the mode leaves fixed: the origin (a cross), the Y axis (a line) or the X-Z plane (a
/// square), in the deformer's space.
void DrawGizmo(BaseObject* op, BaseDraw* bd, BaseDrawHelp* bh, LONG mode) {
  // Drawing uses the object's global matrix, so the gizmo's coordinates are in the deformer's own
  // space.
  bd->SetMatrix_Matrix(nullptr, bh->GetMg());
  bd->SetPen(bd->GetObjectColor(bh, op, false));
  switch (mode) {
    case EXPAND_MODE_UNIFORM:
      DrawCross(bd, 25.0, Vector(), 0);
      break;
    case EXPAND_MODE_RADIAL:
      bd->DrawLine(Vector(0, 50, 0), Vector(0, -50, 0));
      break;
    case EXPAND_MODE_AXIAL:
      DrawSquare(bd, 100.0, Vector(), 1);
      break;
    default:
      break;
  }
}

}  // namespace

Vector ExpandUniform(const Vector& p, Real factor) {
  return p * factor;
}

Vector ExpandRadial(const Vector& p, Real factor) {
  return Vector(p.x * factor, p.y, p.z * factor);
}

Vector ExpandAxial(const Vector& p, Real factor) {
  return Vector(p.x, p.y * factor, p.z);
}

Vector ExpandAlongNormal(const Vector& p, const Vector& normal, Real strength) {
  return p + normal * (strength * EXPAND_NORMAL_DISTANCE);
}

Vector ExpandBlend(const Vector& p, const Vector& target, Real weight) {
  return p + (target - p) * weight;
}

NodeData* KWExpand::Alloc() {
  return NewObj<KWExpand>(kSourceTag, __LINE__);
}

Bool KWExpand::Init(GeListNode* node) {
  if (!KWDeformerBase::Init(node)) return false;
  BaseContainer* bc = static_cast<BaseObject*>(node)->GetDataInstance();
  bc->SetLong(EXPAND_MODE, EXPAND_MODE_AXIAL);
  bc->SetReal(EXPAND_STRENGTH, EXPAND_STRENGTH_DEFAULT);
  // A count of one makes handle 0 (kStrengthHandle) the only handle this class answers for through
  // GetOwnHandle and SetOwnHandle.
  ownHandleCount = kOwnHandles;
  return true;
}

void KWExpand::GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) {
  *centre = Vector();
  *halfSize = Vector(kGizmoHalfSize);
}

Bool KWExpand::Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) {
  DrawFalloff(op, drawpass, bd, bh);
  if (drawpass == DRAWPASS_OBJECT) {
    DrawGizmo(op, bd, bh, op->GetDataInstance()->GetLong(EXPAND_MODE));
  } else if (drawpass == DRAWPASS_HANDLES) {
    DrawHandles(op, bd, bh);
    // The strength handle again, on top, with its line back to the centre.
    HandleInfo strength;
    GetHandle(op, kStrengthHandle, strength);
    // The strength handle takes the active colour only while it is the one under the cursor.
    const Bool highlighted = op->GetHighlightHandle(bd) == kStrengthHandle;
    bd->SetPen(bd->GetViewColor(highlighted ? VIEWCOLOR_ACTIVEHANDLES : VIEWCOLOR_HANDLES));
    bd->DrawHandle(strength.position, kHandleSize);
    bd->SetPen(bd->GetViewColor(VIEWCOLOR_HANDLES));
    bd->DrawLine(strength.position, Vector(0, 0, 0));
  }
  return true;
}

Bool KWExpand::Deform(DeformContext& context) {
  const BaseContainer& bc = context.Parameters();
  const LONG mode = bc.GetLong(EXPAND_MODE);
  const Real strength = bc.GetReal(EXPAND_STRENGTH);
  // Strength 0 gives factor 1, which leaves every scaled point in place. Strength −1 gives factor
  // 0, which pulls points fully onto what the mode keeps fixed.
  const Real factor = 1.0 + strength;
  const DifferenceModes maps = DifferenceModes::kDistanceOnly;
  switch (mode) {
    case EXPAND_MODE_UNIFORM:
      return ApplyRule(context, maps,
                       ScaleRule([factor](const Vector& p) { return ExpandUniform(p, factor); }));
    case EXPAND_MODE_RADIAL:
      return ApplyRule(context, maps,
                       ScaleRule([factor](const Vector& p) { return ExpandRadial(p, factor); }));
    case EXPAND_MODE_AXIAL:
      return ApplyRule(context, maps,
                       ScaleRule([factor](const Vector& p) { return ExpandAxial(p, factor); }));
    case EXPAND_MODE_NORMAL: {
      // Only polygons give a point a normal.
      if (!context.IsPolygonObject() || context.PointCount() <= 0) return true;
      const Vector* normals = context.Normals();
      // Missing normals fail the deformation, whereas the early return above succeeds without
      // moving anything.
      if (!normals) return false;
      return ApplyRule(
          context, maps,
          [normals, strength](LONG i, const Vector& p, Real falloffWeight, Real restriction) {
            // normals[i] relies on ApplyRule passing the point's index, so the normal array must
            // cover every point. With strength 0.5 the target lies 50 units along the normal
            // before the blend.
            return DeformedPoint{ExpandBlend(p, ExpandAlongNormal(p, normals[i], strength),
                                             falloffWeight * restriction)};
          });
    }
    default:
      // An unknown mode moves nothing, yet still clears and writes the difference maps.
      return ApplyRule(context, maps, ScaleRule([](const Vector& p) { return p; }));
  }
}

void KWExpand::GetOwnHandle(BaseObject* op, LONG i, HandleInfo& info) {
  // Only the Y components are ours; the host keeps what it put into the others.
  info.position.y = kStrengthHandleScale * op->GetDataInstance()->GetReal(EXPAND_STRENGTH);
  info.direction.y = 1.0;
  info.type = 0;
}

void KWExpand::SetOwnHandle(BaseObject* op, LONG i, const Vector& p) {
  // Only the Y of the dragged position counts: dragging to (30, 50, 0) stores 50 / 100 = 0.5,
  // which GetOwnHandle turns back into y = 50.
  op->GetDataInstance()->SetReal(EXPAND_STRENGTH, Dot(Vector(0, 1, 0), p) / kStrengthHandleScale);
}

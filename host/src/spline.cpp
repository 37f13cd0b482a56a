// Spline objects, line objects, the parametric spline generators (circle, rectangle) and
// `GetRealSpline`. The curve kinds themselves are in curve.cpp.
#include "kwhost/spline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "curve.h"
#include "host_internal.h"
#include "node_access.h"

using kwhost::internal::CurveSegment;
using kwhost::internal::GetCurveSegment;
using kwhost::internal::PieceCount;
using kwhost::internal::PiecePoint;

/// The spline classes' private state, for the host's own code in this file.
class SplineNodes {
 public:
  static LLONG GeneratedFrom(const SplineObject& spline) { return spline.generatedFrom_; }
  static void SetGeneratedFrom(SplineObject& spline, LLONG dirty) { spline.generatedFrom_ = dirty; }
};

namespace {

// Line pieces per piece between two points of a curved spline at level of detail 1, and the
// most any level of detail asks for.
constexpr LONG kLinePiecesPerPiece = 8;
constexpr LONG kMaxLinePiecesPerPiece = 1024;

// Generator defaults: the circle's radius, the rectangle's width and height.
constexpr Real kDefaultGeneratorSize = 200.0;
constexpr LONG kPlaneXY = 0, kPlaneZY = 1, kPlaneXZ = 2;
// Handle length of a four-point Bézier circle over its radius: 4(√2 − 1)/3 puts the curve on
// the circle at the points and halfway between them (elsewhere within 0.03 % of the radius).
constexpr Real kCircleHandle = 4.0 * (std::numbers::sqrt2 - 1.0) / 3.0;

/// A new host object of `type` (a T) that `prepare` fills; null, with nothing left over, when
/// the object cannot be made or `prepare` fails.
template <class T, class Prepare>
T* AllocPrepared(LONG type, Prepare prepare) {
  BaseObject* op = BaseObject::Alloc(type);
  if (!op) return nullptr;
  Bool prepared = false;
  try {
    prepared = prepare(static_cast<T*>(op));
  } catch (...) {
    prepared = false;  // a container that could not grow
  }
  if (!prepared) {
    BaseObject::Free(op);
    return nullptr;
  }
  return static_cast<T*>(op);
}

/// Line pieces per spline piece at level of detail `lod`: 8 · max(1, lod), rounded up, at most
/// 1024. A level that is not a number counts as 1.
LONG LinePieces(Real lod) {
  if (!(lod > 1.0)) return kLinePiecesPerPiece;
  return static_cast<LONG>(
      std::min<Real>(std::ceil(kLinePiecesPerPiece * lod), kMaxLinePiecesPerPiece));
}

/// How many line points segment `s` becomes with `pieces` line pieces per spline piece.
LLONG LinePointCount(const CurveSegment& s, Bool linear, LONG pieces) {
  if (linear || s.count < 2) return s.count;
  return static_cast<LLONG>(PieceCount(s)) * pieces + (s.closed ? 0 : 1);
}

/// The point (a, b) of a generator's outline placed in its plane (PRIM_PLANE): XY (a, b, 0),
/// ZY (0, b, a), XZ (a, 0, b). Any other plane value reads as XY.
Vector InPlane(Real a, Real b, LONG plane) {
  switch (plane) {
    case kPlaneZY:
      return Vector(0.0, b, a);
    case kPlaneXZ:
      return Vector(a, 0.0, b);
    default:
      return Vector(a, b, 0.0);
  }
}

/// A generator's size parameter; negative values (and values that are not numbers) count as 0.
Real GeneratorSize(const BaseContainer* bc, LONG id) {
  const Real value = bc->GetReal(id, kDefaultGeneratorSize);
  return value > 0.0 ? value : 0.0;
}

/// A closed four-point Bézier circle of `radius` about the origin, clockwise seen from the
/// plane's third axis: from (0, −r) through (−r, 0), (0, r) and (r, 0), in plane coordinates.
SplineObject* BuildCircle(Real radius, LONG plane) {
  SplineObject* spline = SplineObject::Alloc(4, SPLINETYPE_BEZIER);
  if (!spline) return nullptr;
  spline->SetClosed(true);
  static constexpr Real kCorners[4][2] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};
  for (LONG i = 0; i < 4; ++i) {
    const Real a = kCorners[i][0] * radius, b = kCorners[i][1] * radius;
    spline->GetPointW()[i] = InPlane(a, b, plane);
    // Along the direction of travel, (b, −a) at the point (a, b).
    const Vector forward = InPlane(b * kCircleHandle, -a * kCircleHandle, plane);
    spline->GetTangentW()[i] = Tangent{-forward, forward};
  }
  return spline;
}

/// A closed linear rectangle of `width` × `height` centred on the origin, clockwise seen from
/// the plane's third axis: (−w/2, h/2), (w/2, h/2), (w/2, −h/2), (−w/2, −h/2).
SplineObject* BuildRectangle(Real width, Real height, LONG plane) {
  SplineObject* spline = SplineObject::Alloc(4, SPLINETYPE_LINEAR);
  if (!spline) return nullptr;
  spline->SetClosed(true);
  const Real a = width / 2, b = height / 2;
  const Vector corners[4] = {InPlane(-a, b, plane), InPlane(a, b, plane), InPlane(a, -b, plane),
                             InPlane(-a, -b, plane)};
  std::copy(corners, corners + 4, spline->GetPointW());
  return spline;
}

}  // namespace

namespace kwhost::internal {

bool IsParametricSplineType(LONG type) {
  return type == 5173 || (type >= 5175 && type <= 5189) || type == 1018655 || type == 1019396 ||
         type == 440000054;
}

Bool IsSplineGenerator(LONG type) {
  return type == Osplinecircle || type == Osplinerectangle;
}

SplineObject* BuildSplineCache(const BaseObject* op) {
  if (!op) return nullptr;
  const BaseContainer* bc = op->GetDataInstance();
  const LONG plane = bc->GetLong(PRIM_PLANE, kPlaneXY);
  SplineObject* spline = nullptr;
  switch (op->GetType()) {
    case Osplinecircle:
      spline = BuildCircle(GeneratorSize(bc, PRIM_CIRCLE_RADIUS), plane);
      break;
    case Osplinerectangle:
      spline = BuildRectangle(GeneratorSize(bc, PRIM_RECTANGLE_WIDTH),
                              GeneratorSize(bc, PRIM_RECTANGLE_HEIGHT), plane);
      break;
    default:
      return nullptr;
  }
  if (!spline) return nullptr;
  try {
    spline->SetName(op->GetName());
  } catch (...) {
    SplineObject::Free(spline);
    return nullptr;
  }
  SplineNodes::SetGeneratedFrom(*spline, op->GetDirty(DIRTYFLAGS_DATA));
  return spline;
}

}  // namespace kwhost::internal

// ---------------------------------------------------------------------------------------------
// BaseObject

SplineObject* BaseObject::GetRealSpline() {
  if (type_ == Ospline) return static_cast<SplineObject*>(this);
  if (!kwhost::internal::IsSplineGenerator(type_)) return nullptr;
  // The spline is the generator's cache. A pass builds it; between passes it is built here,
  // and built again when the generator's parameters changed since.
  auto* current = dynamic_cast<SplineObject*>(cache_);
  if (current && SplineNodes::GeneratedFrom(*current) == GetDirty(DIRTYFLAGS_DATA)) return current;
  SplineObject* fresh = kwhost::internal::BuildSplineCache(this);
  if (!fresh) return nullptr;  // the old cache stays as it was
  BaseObject* old = HostNodeAccess::TakeCache(this);
  if (old) {
    BaseObject* deformed = HostNodeAccess::TakeDeformCache(old);
    Free(deformed);
    Free(old);
  }
  HostNodeAccess::SetCache(this, fresh);
  return fresh;
}

// ---------------------------------------------------------------------------------------------
// SplineObject

SplineObject* SplineObject::Alloc(LONG pointCount, LONG type) {
  return AllocPrepared<SplineObject>(Ospline, [&](SplineObject* spline) {
    spline->SetInterpolationType(type);
    return spline->ResizeObject(pointCount, 0);
  });
}

void SplineObject::Free(SplineObject*& spline) {
  BaseObject* op = spline;
  BaseObject::Free(op);
  spline = nullptr;
}

LONG SplineObject::GetInterpolationType() const {
  const LONG type = data_.GetLong(SPLINEOBJECT_TYPE, SPLINETYPE_LINEAR);
  return type >= SPLINETYPE_LINEAR && type <= SPLINETYPE_BEZIER ? type : SPLINETYPE_LINEAR;
}

void SplineObject::SetInterpolationType(LONG type) {
  data_.SetLong(SPLINEOBJECT_TYPE, type);
}

Bool SplineObject::IsClosed() const {
  return data_.GetBool(SPLINEOBJECT_CLOSED, false);
}

void SplineObject::SetClosed(Bool closed) {
  data_.SetBool(SPLINEOBJECT_CLOSED, closed);
}

Bool SplineObject::ResizeObject(LONG pointCount, LONG segmentCount) {
  using kwhost::internal::ArrayResize;
  return kwhost::internal::ResizeTogether(ArrayResize{points_, pointCount},
                                          ArrayResize{tangents_, pointCount},
                                          ArrayResize{segments_, segmentCount});
}

Bool SplineObject::CopyStateTo(BaseObject* dest) const {
  if (!PointObject::CopyStateTo(dest)) return false;
  auto* target = static_cast<SplineObject*>(dest);
  if (!tangents_.empty() && !kwhost::internal::TakeAllocation()) return false;
  target->tangents_ = tangents_;
  if (!segments_.empty() && !kwhost::internal::TakeAllocation()) return false;
  target->segments_ = segments_;
  return true;
}

Vector SplineObject::GetSplinePoint(Real u, LONG segment) const {
  CurveSegment curve;
  if (!GetCurveSegment(*this, segment, curve)) return Vector();
  return kwhost::internal::CurvePoint(curve, u);
}

LineObject* SplineObject::GetLineObject(BaseDocument* /*doc*/, Real lod,
                                        BaseThread* /*thread*/) const {
  const LONG segments = kwhost::internal::CountCurveSegments(*this);
  const Bool linear = GetInterpolationType() == SPLINETYPE_LINEAR;
  const LONG pieces = LinePieces(lod);
  LLONG total = 0;
  CurveSegment curve;
  for (LONG s = 0; s < segments; ++s) {
    GetCurveSegment(*this, s, curve);
    total += LinePointCount(curve, linear, pieces);
  }
  if (total > std::numeric_limits<LONG>::max()) return nullptr;
  LineObject* line = LineObject::Alloc(static_cast<LONG>(total), segments);
  if (!line) return nullptr;
  try {
    line->SetName(GetName());
  } catch (...) {
    LineObject::Free(line);
    return nullptr;
  }
  line->SetMl(GetMg());

  Vector* out = line->GetPointW();
  for (LONG s = 0; s < segments; ++s) {
    GetCurveSegment(*this, s, curve);
    const LONG count = static_cast<LONG>(LinePointCount(curve, linear, pieces));
    line->GetSegmentW()[s] = Segment{count, curve.closed};
    if (linear || curve.count < 2) {
      out = std::copy(curve.points, curve.points + curve.count, out);
      continue;
    }
    // Each spline piece from its own start, so every spline point lands exactly where the
    // curve passes it; the open end adds the last point, a closed one does not repeat its first.
    const LONG curvePieces = PieceCount(curve);
    for (LONG i = 0; i < curvePieces; ++i) {
      const kwhost::internal::CurvePiece piece = kwhost::internal::GetCurvePiece(curve, i);
      for (LONG step = 0; step < pieces; ++step) {
        *out++ = PiecePoint(piece, static_cast<Real>(step) / pieces);
      }
    }
    if (!curve.closed) *out++ = PiecePoint(curve, curvePieces - 1, 1.0);
  }
  return line;
}

// ---------------------------------------------------------------------------------------------
// LineObject

LineObject* LineObject::Alloc(LONG pointCount, LONG segmentCount) {
  return AllocPrepared<LineObject>(
      Oline, [&](LineObject* line) { return line->ResizeObject(pointCount, segmentCount); });
}

void LineObject::Free(LineObject*& line) {
  BaseObject* op = line;
  BaseObject::Free(op);
  line = nullptr;
}

Bool LineObject::ResizeObject(LONG pointCount, LONG segmentCount) {
  using kwhost::internal::ArrayResize;
  return kwhost::internal::ResizeTogether(ArrayResize{points_, pointCount},
                                          ArrayResize{segments_, segmentCount});
}

Bool LineObject::CopyStateTo(BaseObject* dest) const {
  if (!PointObject::CopyStateTo(dest)) return false;
  if (!segments_.empty() && !kwhost::internal::TakeAllocation()) return false;
  static_cast<LineObject*>(dest)->segments_ = segments_;
  return true;
}

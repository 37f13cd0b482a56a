#include "deformers/quillform/kwimpact.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSourceTag = "quillform\\source\\kwimpact";

constexpr LONG kOwnHandles = 2;
constexpr LONG kReachHandle = 0;
constexpr LONG kProgressHandle = 1;
constexpr Real kHandleLimit = 1e20;
// The progress handle hangs this far below the deformer, off the reach handle's line.
constexpr Real kProgressHandleDrop = 100.0;

// The arrow toward the impactor: its length along −Y and its head's length and half width.
constexpr Real kArrowLength = 600.0;
constexpr Real kArrowHead = 150.0;

// Created with Shift: the deformer sits this far above the object's box centre, and the reach,
// width and height follow the box's X-Z extent.
constexpr Real kShiftLift = 600.0;
constexpr Real kShiftWidthShare = 0.4;
constexpr Real kShiftHeightShare = 0.04;

// The waves fade in over this share of the reach from the outline and out over the rest.
constexpr Real kInnerFadeShare = 0.2;
constexpr Real kOuterFadeShare = 0.8;

// The nearest-point search starts from this squared distance: outline points 1e10 or more away
// are never taken.
constexpr Real kScanStart = 1e20;

// The default outline: a circle of four Bézier pieces whose first point is repeated at the end;
// its handles are the radius over this divisor long.
constexpr LONG kDefaultOutlinePoints = 5;
constexpr Real kCircleHandleDivisor = 2.4096385542168677;
// Levels of detail at which the outlines are cut into polylines: a linked spline as the host
// cuts it by default, the default circle finer (64 line pieces per quarter).
constexpr Real kLinkedOutlineLod = 1.0;
constexpr Real kDefaultOutlineLod = 8.0;

// Copies of a linked spline take neither its children nor its animation.
constexpr LONG kOutlineCopyFlags = COPYFLAGS_NO_HIERARCHY | COPYFLAGS_NO_ANIMATION;

// The host's parametric spline types, whose spline `GetRealSpline` gives.
constexpr LONG kParametricSplineFirst = 5175;
constexpr LONG kParametricSplineLast = 5189;
constexpr LONG kParametricSplineOthers[] = {5173, 1018655, 1019396, 440000054};

// Below this many polyline points the scan is as quick as the spatial index.
constexpr LONG kIndexMinPoints = 32;
// Points per leaf of the index, and the deepest search stack its median splits can need.
constexpr LONG kIndexLeafSize = 8;
constexpr LONG kIndexStackDepth = 64;
// A box of the index is skipped only when it lies farther than the best point by more than
// this share: rounding can then never skip a point the scan would take.
constexpr Real kIndexBoundSlack = 1e-12;

const Vector kUp(0, 1, 0);

Bool IsParametricSpline(LONG type) {
  if (type >= kParametricSplineFirst && type <= kParametricSplineLast) return true;
  return std::find(std::begin(kParametricSplineOthers), std::end(kParametricSplineOthers), type) !=
         std::end(kParametricSplineOthers);
}

/// The object linked as impactor (an object, not a tag), resolved in `doc`; null without one.
BaseObject* LinkedImpactor(const BaseContainer& bc, BaseDocument* doc) {
  BaseList2D* node = bc.GetLink(IMPACT_OBJECT, doc);
  return node && node->IsInstanceOf(Obase) ? static_cast<BaseObject*>(node) : nullptr;
}

/// |a − b|², summed x, y, z in that order: the scan and the index must round alike.
inline Real SquaredDistance(const Vector& a, const Vector& b) {
  const Vector d = a - b;
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

/// The unit normal (e.z, e.y, −e.x) of an outline edge running along `edge`, negated by `flip`.
Vector EdgeNormal(const Vector& edge, Bool flip) {
  Vector n(edge.z, edge.y, -edge.x);
  if (flip) n = -n;
  Normalize(n);
  return n;
}

/// `p` (outline space) dropped onto the deformer's X-Z plane, back in outline space.
Vector Flatten(const Matrix& toDeformer, const Matrix& fromDeformer, const Vector& p) {
  Vector w = toDeformer * p;
  w.y = 0.0;
  return fromDeformer * w;
}

/// A host array for the working data of one deformation, released with the scope.
template <class T>
struct WorkArray {
  T* data = nullptr;
  explicit WorkArray(LLONG count) : data(GeAllocArray<T>(count, kSourceTag, __LINE__)) {}
  ~WorkArray() { GeFree(data); }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
};

/// The closest point to `outlinePos` on the edge from `a` to `b`, and the normal interpolated
/// there between `normalA` and `normalB`. A zero-length edge offers `a`.
struct EdgePoint {
  Vector position;
  Vector normal;
};
EdgePoint NearestOnEdge(const Vector& a, const Vector& b, const Vector& normalA,
                        const Vector& normalB, const Vector& outlinePos) {
  const Vector edge = b - a;
  const Real lengthSquared = Dot(edge, edge);
  const Real t = lengthSquared > 0.0 ? Dot(outlinePos - a, edge) / lengthSquared : 0.0;
  if (t < 0.0) return {a, normalA};
  if (t >= 1.0) return {b, normalB};
  return {a + edge * t, normalA + (normalB - normalA) * t};
}

/// The outline as the point loop reads it, from the outline objects of `KWImpact`.
ImpactOutline OutlineView(const SplineObject* outline, const LineObject* polyline) {
  ImpactOutline view;
  if (!outline || !polyline) return view;
  view.points = polyline->GetPointR();
  view.pointCount = polyline->GetPointCount();
  view.segments = polyline->GetSegmentR();
  view.segmentCount =
      ImpactUsableSegments(polyline->GetSegmentR(), polyline->GetSegmentCount(), view.pointCount);
  view.toDeformer = outline->GetMg();
  view.fromDeformer = MatrixInvert(view.toDeformer);
  return view;
}

/// The default outline: a circle of radius `radius` about the deformer's origin in its X-Z plane,
/// starting at −Z and running through −X; its matrix is the identity.
SplineObject* MakeDefaultOutline(Real radius) {
  SplineObject* spline = SplineObject::Alloc(kDefaultOutlinePoints, SPLINETYPE_BEZIER);
  if (!spline) return nullptr;
  const Vector points[kDefaultOutlinePoints] = {
      {0, 0, -radius}, {-radius, 0, 0}, {0, 0, radius}, {radius, 0, 0}, {0, 0, -radius}};
  std::copy(std::begin(points), std::end(points), spline->GetPointW());
  Tangent* tangents = spline->GetTangentW();
  for (LONG i = 0; i < spline->GetTangentCount(); ++i) {
    const Vector& p = points[i];
    tangents[i].vl.x = -p.z / kCircleHandleDivisor;
    tangents[i].vl.z = p.x / kCircleHandleDivisor;
    tangents[i].vr = -tangents[i].vl;
  }
  return spline;
}

/// A copy of `source` placed by `placement` (outline space to deformer space) and flattened onto
/// the deformer's X-Z plane, tangents included; null when memory is exhausted.
SplineObject* MakeLinkedOutline(const SplineObject* source, const Matrix& placement) {
  BaseObject* copy = source->GetClone(kOutlineCopyFlags);
  if (!copy) return nullptr;
  auto* spline = static_cast<SplineObject*>(copy);
  spline->SetMg(placement);
  const Matrix back = MatrixInvert(placement);
  Vector* points = spline->GetPointW();
  Tangent* tangents = spline->GetTangentW();
  const LONG tangentCount = spline->GetTangentCount();
  for (LONG i = 0; i < spline->GetPointCount(); ++i) {
    const Vector old = points[i];
    points[i] = Flatten(placement, back, old);
    if (i < tangentCount) {
      tangents[i].vl = Flatten(placement, back, old + tangents[i].vl) - points[i];
      tangents[i].vr = Flatten(placement, back, old + tangents[i].vr) - points[i];
    }
  }
  return spline;
}

/// The circle of the reach, the wave profile (a side view along −X), the outline and the arrow
/// toward the impactor, in global space.
void DrawGizmo(BaseObject* op, BaseDraw* bd, BaseDrawHelp* bh, const ImpactSettings& settings,
               const SplineObject* outline, const LineObject* polyline) {
  const Matrix m = bh->GetMg();
  const Real reach = settings.reach;
  bd->SetMatrix_Matrix(nullptr, MatrixIdentity());
  bd->SetPen(bd->GetObjectColor(bh, op, false));
  bd->DrawCircle(Matrix(m.off, m.v1 * reach, m.v3 * reach, m.v2 * reach));

  Vector previous;
  Bool first = true;
  ForEachImpactProfilePoint(settings, [&](const Vector& q) {
    const Vector ground(q.x, 0, 0);
    if (first) {
      bd->DrawLine(m * ground, m * Vector());
      bd->DrawLine(m * q, m * ground);
      first = false;
    } else {
      bd->DrawLine(m * previous, m * q);
    }
    previous = q;
  });
  bd->DrawLine(m * previous, m * Vector(-reach, 0, 0));

  if (outline && outline->GetPointCount() > 0) {
    const ImpactOutline view = OutlineView(outline, polyline);
    LONG first = 0;
    for (LONG s = 0; s < view.segmentCount; ++s) {
      const LONG count = view.segments[s].cnt;
      for (LONG k = 0; count > 1 && k < count; ++k) {
        const Vector a = view.toDeformer * view.points[first + k];
        const Vector b = view.toDeformer * view.points[first + (k + 1) % count];
        bd->DrawLine(m * a, m * b);
      }
      first += count;
    }
  }

  const Vector tip(0, -kArrowLength, 0);
  const Real back = -kArrowLength + kArrowHead;
  bd->DrawLine(m * Vector(), m * tip);
  for (const Vector& barb : {Vector(0, back, -kArrowHead), Vector(0, back, kArrowHead),
                             Vector(-kArrowHead, back, 0), Vector(kArrowHead, back, 0)}) {
    bd->DrawLine(m * tip, m * barb);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

ImpactSettings ImpactSettings::Read(const BaseContainer& bc) {
  ImpactSettings s;
  s.shapeRadius = bc.GetReal(IMPACT_SHAPERADIUS);
  s.trackObject = bc.GetBool(IMPACT_TRACKOBJECT);
  s.slopeScale = bc.GetBool(IMPACT_SLOPESCALE);
  s.flip = bc.GetBool(IMPACT_FLIP);
  s.count = bc.GetLong(IMPACT_COUNT);
  s.height = bc.GetReal(IMPACT_HEIGHT);
  s.width = bc.GetReal(IMPACT_WIDTH);
  s.growth = bc.GetReal(IMPACT_GROWTH);
  s.lean = bc.GetReal(IMPACT_LEAN);
  s.reach = bc.GetReal(IMPACT_REACH);
  s.heightCurve = bc.GetCustomDataType(IMPACT_HEIGHTCURVE, CUSTOMDATATYPE_SPLINE);
  s.widthCurve = bc.GetCustomDataType(IMPACT_WIDTHCURVE, CUSTOMDATATYPE_SPLINE);
  s.progress = bc.GetReal(IMPACT_PROGRESS);
  s.discardScale = bc.GetBool(IMPACT_DISCARDSCALE);
  return s;
}

ImpactSettings ImpactSettings::Raised() const {
  ImpactSettings s = *this;
  if (s.height < 0.0) s.height = 0.0;
  if (s.width < 0.0) s.width = 0.0;
  if (s.growth < 0.0) s.growth = 0.0;
  if (s.count < 1) s.count = 1;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Kernels

Matrix ImpactAimMatrix(const Matrix& deformerMg, const Vector& impactorPos, Bool discardScale) {
  Vector hpb = VectorToHPB(impactorPos - deformerMg.off);
  // A quarter turn more pitch takes the Z axis, which points at the impactor, to −Y.
  hpb.y += std::numbers::pi / 2.0;
  hpb.z = 0.0;
  Matrix aimed = HPBToMatrix(hpb, ROTATIONORDER_HPB);
  if (!discardScale) {
    aimed.v1 *= Len(deformerMg.v1);
    aimed.v2 *= Len(deformerMg.v2);
    aimed.v3 *= Len(deformerMg.v3);
  }
  aimed.off = deformerMg.off;
  return aimed;
}

Real ImpactProfilePosition(LONG k, LONG count) {
  // A single wave has no span of positions: it takes the start of the curves.
  if (count <= 1) return 0.0;
  return static_cast<Real>(k) / static_cast<Real>(count - 1);
}

Real ImpactTotalWidth(const ImpactSettings& settings) {
  Real total = 0.0;
  for (LONG i = 0; i < settings.count; ++i) {
    const Real factor =
        settings.widthCurve
            ? 1.0 + settings.widthCurve->GetPoint(ImpactProfilePosition(i, settings.count)).y
            : 1.0;
    total += settings.width * factor;
  }
  return total;
}

Real ImpactBump(const ImpactWave& wave, Real distance, Real slope) {
  const Real start = slope * wave.start;
  const Real end = slope * wave.end;
  const Real theta = ((end - distance) / (end - start) * 2.0 - 1.0) * std::numbers::pi;
  return (std::cos(theta) + 1.0) * wave.height * slope;
}

Vector ImpactProfilePoint(const ImpactSettings& settings, Real start, Real end, Real height,
                          Real pos) {
  const Real reach = settings.reach;
  const Real fade = SmoothStep(0.0, kOuterFadeShare * reach, reach - pos) *
                    SmoothStep(0.0, kInnerFadeShare * reach, pos);
  const Real lift = ImpactBump({start, end, height}, pos, 1.0);
  return Vector(-pos - lift * settings.lean * fade, lift * fade, 0.0);
}

LONG ImpactUsableSegments(const Segment* segments, LONG count, LONG pointCount) {
  if (!segments || count <= 0) return 0;
  LLONG total = 0;
  for (LONG s = 0; s < count; ++s) {
    if (segments[s].cnt < 1) return 0;
    total += segments[s].cnt;
  }
  return total == pointCount ? count : 0;
}

void ImpactOutlineNormals(const ImpactOutline& outline, Bool flip, Vector* normals) {
  std::fill_n(normals, outline.pointCount, Vector());
  const Matrix& m = outline.toDeformer;
  LONG first = 0;
  for (LONG s = 0; s < outline.segmentCount; ++s) {
    const LONG count = outline.segments[s].cnt;
    const LONG last = first + count - 1;
    // Every segment is closed: the first point's other edge comes from the last point.
    Vector previous = EdgeNormal(m * outline.points[first] - m * outline.points[last], flip);
    for (LONG j = first; j <= last; ++j) {
      const LONG k = j < last ? j + 1 : first;
      const Vector n = EdgeNormal(m * outline.points[k] - m * outline.points[j], flip);
      normals[j] = (previous + n) * 0.5;
      previous = n;
    }
    first += count;
  }
}

ImpactNearestVertex ImpactNearestVertexScan(const ImpactOutline& outline,
                                            const Vector& outlinePos) {
  ImpactNearestVertex nearest;
  Real best = kScanStart;
  LONG first = 0;
  for (LONG s = 0; s < outline.segmentCount; ++s) {
    const LONG count = outline.segments[s].cnt;
    for (LONG j = first; j < first + count; ++j) {
      const Real d = SquaredDistance(outline.points[j], outlinePos);
      // Strictly nearer only: of equal points the first wins.
      if (d < best) {
        best = d;
        nearest.index = j;
        nearest.segmentFirst = first;
        nearest.segmentCount = count;
      }
    }
    first += count;
  }
  nearest.squaredDistance = best;
  return nearest;
}

ImpactNearestPoint ImpactRefineNearest(const ImpactOutline& outline, const Vector& flatPos,
                                       const ImpactNearestVertex& vertex) {
  ImpactNearestPoint result;
  if (vertex.index < 0) return result;
  const Vector outlinePos = outline.fromDeformer * flatPos;
  const LONG j = vertex.index;
  const LONG first = vertex.segmentFirst;
  const LONG last = first + vertex.segmentCount - 1;
  const LONG next = j < last ? j + 1 : first;
  const LONG previous = j > first ? j - 1 : last;
  const Vector* points = outline.points;
  const Vector* normals = outline.normals;

  Vector nearest = points[j];
  Real best = vertex.squaredDistance;
  // The edge to the next point gives the normal even when its point is no nearer.
  const EdgePoint ahead =
      NearestOnEdge(points[j], points[next], normals[j], normals[next], outlinePos);
  Vector normal = ahead.normal;
  if (const Real d = SquaredDistance(ahead.position, outlinePos); d < best) {
    best = d;
    nearest = ahead.position;
  }
  const EdgePoint behind =
      NearestOnEdge(points[j], points[previous], normals[j], normals[previous], outlinePos);
  if (SquaredDistance(behind.position, outlinePos) < best) {
    nearest = behind.position;
    normal = behind.normal;
  }

  result.found = true;
  result.position = outline.toDeformer * nearest;
  result.normal = normal;
  const Real dx = result.position.x - flatPos.x;
  const Real dz = result.position.z - flatPos.z;
  result.distance = std::sqrt(dx * dx + result.position.y * result.position.y + dz * dz);
  return result;
}

ImpactNearestPoint ImpactNearestScan(const ImpactOutline& outline, const Vector& flatPos) {
  return ImpactRefineNearest(outline, flatPos,
                             ImpactNearestVertexScan(outline, outline.fromDeformer * flatPos));
}

// ---------------------------------------------------------------------------------------------
// The spatial index

Bool ImpactOutlineIndex::Worthwhile(const ImpactOutline& outline) {
  if (outline.pointCount < kIndexMinPoints || outline.segmentCount <= 0) return false;
  // A point that is not finite would break the ordering the tree is built on.
  for (LONG i = 0; i < outline.pointCount; ++i) {
    const Vector& p = outline.points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

namespace {

/// Nodes of a tree over `count` entries split at the median until at most a leaf's worth.
LLONG IndexNodeCount(LONG count) {
  if (count <= kIndexLeafSize) return 1;
  return 1 + IndexNodeCount(count / 2) + IndexNodeCount(count - count / 2);
}

Real Component(const Vector& v, LONG axis) {
  return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

/// The squared distance from `p` to the nearest point of the box `low`..`high`, summed as
/// `SquaredDistance` sums: never above the distance of any point inside the box.
Real BoxDistance(const Vector& low, const Vector& high, const Vector& p) {
  auto gap = [](Real lo, Real hi, Real v) { return v < lo ? lo - v : v > hi ? v - hi : 0.0; };
  const Real gx = gap(low.x, high.x, p.x);
  const Real gy = gap(low.y, high.y, p.y);
  const Real gz = gap(low.z, high.z, p.z);
  return gx * gx + gy * gy + gz * gz;
}

}  // namespace

Bool ImpactOutlineIndex::Build(const ImpactOutline& source) {
  Free();
  const LONG count = source.pointCount;
  if (count <= 0 || source.segmentCount <= 0) return true;
  entries = GeAllocArray<Entry>(count, kSourceTag, __LINE__);
  nodes = GeAllocArray<Node>(IndexNodeCount(count), kSourceTag, __LINE__);
  if (!entries || !nodes) {
    Free();
    return false;
  }
  outline = &source;
  LONG first = 0;
  for (LONG s = 0; s < source.segmentCount; ++s) {
    const LONG segmentCount = source.segments[s].cnt;
    for (LONG j = first; j < first + segmentCount; ++j) {
      entries[j] = {source.points[j], j, first, segmentCount};
    }
    first += segmentCount;
  }
  LONG nodeCount = 0;
  BuildNode(0, count, nodeCount);
  return true;
}

LONG ImpactOutlineIndex::BuildNode(LONG begin, LONG end, LONG& nodeCount) {
  const LONG id = nodeCount++;
  Vector low = entries[begin].position, high = low;
  for (LONG e = begin + 1; e < end; ++e) {
    const Vector& p = entries[e].position;
    low = Vector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    high = Vector(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
  }
  LONG left = -1, right = -1;
  if (end - begin > kIndexLeafSize) {
    const Vector extent = high - low;
    const LONG axis = extent.x >= extent.y && extent.x >= extent.z ? 0
                      : extent.y >= extent.z                       ? 1
                                                                   : 2;
    const LONG middle = begin + (end - begin) / 2;
    std::nth_element(entries + begin, entries + middle, entries + end,
                     [axis](const Entry& a, const Entry& b) {
                       return Component(a.position, axis) < Component(b.position, axis);
                     });
    left = BuildNode(begin, middle, nodeCount);
    right = BuildNode(middle, end, nodeCount);
  }
  nodes[id] = {low, high, begin, end, left, right};
  return id;
}

void ImpactOutlineIndex::Free() {
  GeFree(entries);
  GeFree(nodes);
  outline = nullptr;
}

ImpactNearestVertex ImpactOutlineIndex::NearestVertex(const Vector& outlinePos) const {
  ImpactNearestVertex nearest;
  nearest.squaredDistance = kScanStart;
  if (!nodes) return nearest;
  struct Pending {
    LONG node;
    Real bound;
  };
  Pending stack[kIndexStackDepth];
  LONG depth = 0;
  stack[depth++] = {0, BoxDistance(nodes[0].low, nodes[0].high, outlinePos)};
  while (depth > 0) {
    const Pending pending = stack[--depth];
    // A box as near as the best point may still hold an equal point of lower index.
    if (!(pending.bound <= nearest.squaredDistance * (1.0 + kIndexBoundSlack))) continue;
    const Node& node = nodes[pending.node];
    if (node.left < 0) {
      for (LONG e = node.begin; e < node.end; ++e) {
        const Entry& entry = entries[e];
        const Real d = SquaredDistance(entry.position, outlinePos);
        if (d < nearest.squaredDistance ||
            (d == nearest.squaredDistance && nearest.index >= 0 && entry.index < nearest.index)) {
          nearest = {entry.index, entry.segmentFirst, entry.segmentCount, d};
        }
      }
      continue;
    }
    const Pending left{node.left,
                       BoxDistance(nodes[node.left].low, nodes[node.left].high, outlinePos)};
    const Pending right{node.right,
                        BoxDistance(nodes[node.right].low, nodes[node.right].high, outlinePos)};
    // The nearer box is searched first, so the farther one is more often skipped.
    const Bool leftFirst = left.bound <= right.bound;
    stack[depth++] = leftFirst ? right : left;
    stack[depth++] = leftFirst ? left : right;
  }
  return nearest;
}

ImpactNearestPoint ImpactOutlineIndex::Nearest(const Vector& flatPos) const {
  if (!outline) return ImpactNearestPoint();
  return ImpactRefineNearest(*outline, flatPos, NearestVertex(outline->fromDeformer * flatPos));
}

// ---------------------------------------------------------------------------------------------
// The point

DeformedPoint ImpactPoint(const Vector& deformerPos, const Vector& normal,
                          const ImpactNearestPoint& nearest, const ImpactWave* waves,
                          LONG waveCount, Real falloffWeight, Real restrictionWeight,
                          const ImpactSettings& settings) {
  const DeformedPoint unchanged{deformerPos, 0.0, false};
  if (!nearest.found || waveCount <= 0) return unchanged;
  const Vector flat(deformerPos.x, 0.0, deformerPos.z);
  const Vector toOutline = nearest.position - flat;

  Real slope = 1.0;
  if (settings.slopeScale) {
    // Uphill in the surface against the way to the outline: a wave climbing a slope toward the
    // point is stretched, one running downhill squeezed.
    const Vector uphill = Cross(Cross(normal, kUp), normal);
    Vector direction = toOutline;
    Normalize(direction);
    const Real s = Dot(uphill, direction) + 1.0;
    slope = s * s;
  }

  // The outline normals point to the inner side: there the distance counts as 0.
  const Real distance = Dot(toOutline, nearest.normal) < 0.0 ? 0.0 : nearest.distance;
  const Real reach = slope * settings.reach;
  if (!(reach > distance)) return unchanged;
  const ImpactWave* wave = nullptr;
  for (LONG k = 0; k < waveCount && !wave; ++k) {
    if (slope * waves[k].start < distance && distance <= slope * waves[k].end) wave = &waves[k];
  }
  if (!wave) return unchanged;

  const Real fade = SmoothStep(0.0, kOuterFadeShare * reach, reach - distance) *
                    SmoothStep(0.0, kInnerFadeShare * reach, distance);
  const Real weight = falloffWeight * restrictionWeight * fade;
  // No share of the wave: the point stays exactly where it is, its map value 0.
  if (weight == 0.0) return {deformerPos, 0.0, true};

  const Real lift = ImpactBump(*wave, distance, slope);
  Vector target = deformerPos + normal * lift;
  if (settings.lean != 0.0) {
    Vector away(deformerPos.x - nearest.position.x, -nearest.position.y,
                deformerPos.z - nearest.position.z);
    Normalize(away);
    const Vector along = Cross(Cross(normal, away), normal);
    target += along * (lift * slope * settings.lean);
  }
  return {deformerPos + (target - deformerPos) * weight, 0.0, true};
}

// ---------------------------------------------------------------------------------------------
// Host operations

KWImpact::~KWImpact() {
  // The host calls Free first; this only covers an instance that never got that far.
  ReleaseOutline();
}

Bool KWImpact::Init(GeListNode* node) {
  if (!KWDeformerBase::Init(node)) return false;
  auto* op = static_cast<BaseObject*>(node);
  BaseContainer* bc = op->GetDataInstance();
  const ImpactSettings defaults;
  bc->SetReal(IMPACT_SHAPERADIUS, defaults.shapeRadius);
  bc->SetBool(IMPACT_TRACKOBJECT, defaults.trackObject);
  bc->SetBool(IMPACT_SLOPESCALE, defaults.slopeScale);
  bc->SetBool(IMPACT_FLIP, defaults.flip);
  bc->SetLong(IMPACT_COUNT, defaults.count);
  bc->SetReal(IMPACT_HEIGHT, defaults.height);
  bc->SetReal(IMPACT_WIDTH, defaults.width);
  bc->SetReal(IMPACT_GROWTH, defaults.growth);
  bc->SetReal(IMPACT_LEAN, defaults.lean);
  bc->SetReal(IMPACT_REACH, defaults.reach);
  bc->SetReal(IMPACT_PROGRESS, defaults.progress);
  bc->SetBool(IMPACT_DISCARDSCALE, defaults.discardScale);
  ownHandleCount = kOwnHandles;
  // The outline exists before the first evaluation, so the gizmo can be drawn.
  BaseDocument* doc = op->GetDocument();
  const ImpactSettings settings = ImpactSettings::Read(*bc);
  Matrix deformerMg;
  if (Aim(op, doc, settings, deformerMg)) op->SetMg(deformerMg);
  return RebuildOutline(op, doc, op->GetMg(), settings);
}

void KWImpact::Free(GeListNode* node) {
  ReleaseOutline();
  KWDeformerBase::Free(node);
}

Bool KWImpact::Message(GeListNode* node, LONG type, void* data) {
  auto* op = static_cast<BaseObject*>(node);
  if (type == MSG_MENUPREPARE) {
    op->SetDeformMode(true);
    if (BaseObject* target = PlaceOnActiveObject(op, MenuDocument(op, data))) {
      const Matrix mg = target->GetMg();
      const Vector centre = target->GetMp();
      const Vector rad = target->GetRad();
      Matrix placed = mg;
      placed.off = mg * Vector(centre.x, centre.y + kShiftLift, centre.z);
      op->SetMg(placed);
      const Real size = std::sqrt(rad.x * rad.x + rad.z * rad.z);
      BaseContainer* bc = op->GetDataInstance();
      bc->SetReal(IMPACT_REACH, size);
      bc->SetReal(IMPACT_WIDTH, kShiftWidthShare * size);
      bc->SetReal(IMPACT_HEIGHT, kShiftHeightShare * size);
      return true;
    }
  }
  return KWDeformerBase::Message(node, type, data);
}

void KWImpact::GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) {
  const ImpactSettings settings = ImpactSettings::Read(*op->GetDataInstance());
  const Real reach = std::abs(settings.reach);
  Vector low(-kArrowHead, -kArrowLength, -kArrowHead), high(kArrowHead, 0, kArrowHead);
  // Comparisons that a NaN fails leave the box as it is.
  auto include = [&](const Vector& p) {
    if (p.x < low.x) low.x = p.x;
    if (p.y < low.y) low.y = p.y;
    if (p.z < low.z) low.z = p.z;
    if (p.x > high.x) high.x = p.x;
    if (p.y > high.y) high.y = p.y;
    if (p.z > high.z) high.z = p.z;
  };
  include(Vector(-reach, 0, -reach));
  include(Vector(reach, 0, reach));
  ForEachImpactProfilePoint(settings, include);
  const ImpactOutline view = OutlineView(outline, outlinePolyline);
  for (LONG i = 0; i < view.pointCount; ++i) include(view.toDeformer * view.points[i]);
  *centre = (low + high) * 0.5;
  *halfSize = (high - low) * 0.5;
}

Bool KWImpact::Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) {
  DrawFalloff(op, drawpass, bd, bh);
  if (drawpass == DRAWPASS_OBJECT) {
    DrawGizmo(op, bd, bh, ImpactSettings::Read(*op->GetDataInstance()), outline, outlinePolyline);
  } else if (drawpass == DRAWPASS_HANDLES) {
    DrawHandles(op, bd, bh);
    HandleInfo progress;
    GetHandle(op, kProgressHandle, progress);
    bd->SetPen(bd->GetViewColor(VIEWCOLOR_HANDLES));
    bd->DrawLine(progress.position, Vector(0, progress.position.y, 0));
  }
  return true;
}

Bool KWImpact::Deform(DeformContext& context) {
  if (!context.Points()) return true;
  BaseObject* op = context.Deformer();
  BaseDocument* doc = context.Document();
  const ImpactSettings settings = ImpactSettings::Read(context.Parameters());

  // The deformer turns first and the outline is placed by the turned deformer. When the outline
  // cannot be made, the deformer goes back to where it was.
  const Matrix formerLocal = op->GetMl();
  Matrix aimed;
  const Bool turns = Aim(op, doc, settings, aimed);
  if (turns) op->SetMg(aimed);
  if (!RebuildOutline(op, doc, op->GetMg(), settings)) {
    if (turns) op->SetMl(formerLocal);
    return false;
  }
  if (turns) {
    // The evaluation follows the turned deformer: its space, and the falloff it places.
    context.SetDeformerMatrix(op->GetMg());
    PrepareFalloff(context);
  }
  if (!outline || outline->GetPointCount() == 0) return true;
  ConvertMapLink(op, doc);
  if (!(settings.progress > 0.0 && settings.progress < 1.0)) return true;
  if (settings.reach < 0.0) return true;
  if (context.PointCount() == 0) return true;

  ImpactOutline shape = OutlineView(outline, outlinePolyline);
  WorkArray<Vector> outlineNormals(shape.pointCount);
  if (!outlineNormals.data) return false;
  ImpactOutlineNormals(shape, settings.flip, outlineNormals.data);
  shape.normals = outlineNormals.data;

  // The waves that reach the surface, counted first so that a large count costs no memory.
  const ImpactSettings raised = settings.Raised();
  LONG waveCount = 0;
  ForEachImpactWave(raised, [&](Real start, Real end, Real) {
    if (ImpactWaveActs(start, end, raised.reach)) ++waveCount;
  });
  WorkArray<ImpactWave> waves(waveCount);
  if (!waves.data) return false;
  LONG stored = 0;
  ForEachImpactWave(raised, [&](Real start, Real end, Real height) {
    if (ImpactWaveActs(start, end, raised.reach)) waves.data[stored++] = {start, end, height};
  });

  // Polygon objects rise along their vertex normals, other point objects along +Y.
  const Vector* vertexNormals = nullptr;
  if (context.IsPolygonObject()) {
    vertexNormals = context.Normals();
    if (!vertexNormals) return false;
  }

  ImpactOutlineIndex index;
  if (waveCount > 0 && ImpactOutlineIndex::Worthwhile(shape) && !index.Build(shape)) return false;

  auto run = [&](const auto& nearestTo) {
    return ApplyRule(context, DifferenceModes::kDistanceOnly,
                     [&](LONG i, const Vector& p, Real falloffWeight, Real restrictionWeight) {
                       if (waveCount == 0 || shape.segmentCount == 0) {
                         return DeformedPoint{p, 0.0, false};
                       }
                       const ImpactNearestPoint nearest = nearestTo(Vector(p.x, 0.0, p.z));
                       return ImpactPoint(p, vertexNormals ? vertexNormals[i] : kUp, nearest,
                                          waves.data, waveCount, falloffWeight, restrictionWeight,
                                          raised);
                     });
  };
  if (index.Built()) return run([&index](const Vector& flat) { return index.Nearest(flat); });
  return run([&shape](const Vector& flat) { return ImpactNearestScan(shape, flat); });
}

void KWImpact::CheckDirty(BaseObject* op, BaseDocument* doc) {
  KWDeformerBase::CheckDirty(op, doc);
  BaseObject* impactor = LinkedImpactor(*op->GetDataInstance(), doc);
  Bool changed = false;
  if (impactor) {
    LLONG sum = impactor->GetDirty(DIRTYFLAGS_MATRIX | DIRTYFLAGS_DATA);
    for (BaseObject* up = impactor->GetUp(); up; up = up->GetUp()) {
      sum += up->GetDirty(DIRTYFLAGS_MATRIX);
    }
    if (sum != lastDirtySum) {
      lastDirtySum = sum;
      changed = true;
    }
  }
  if (impactor != lastLink) {
    lastLink = impactor;
    op->SetDirty(DIRTYFLAGS_DATA);
  } else if (changed) {
    op->SetDirty(DIRTYFLAGS_DATA);
  }
}

void KWImpact::GetOwnHandle(BaseObject* op, LONG i, HandleInfo& info) {
  const ImpactSettings s = ImpactSettings::Read(*op->GetDataInstance());
  switch (i) {
    case kReachHandle:
      info.position = Vector(-s.reach, 0, 0);
      break;
    case kProgressHandle:
      info.position = Vector(-s.reach * s.progress, -kProgressHandleDrop, 0);
      break;
  }
  // Both handles slide along −X; the host's Y and Z of the direction are kept.
  info.direction.x = -1.0;
  info.type = 0;
}

void KWImpact::SetOwnHandle(BaseObject* op, LONG i, const Vector& p) {
  BaseContainer* bc = op->GetDataInstance();
  const Real along = -p.x;
  switch (i) {
    case kReachHandle:
      bc->SetReal(IMPACT_REACH, ClampHandleValue(along, 0.0, kHandleLimit));
      break;
    case kProgressHandle: {
      const Real reach = bc->GetReal(IMPACT_REACH);
      // Without a reach the handle sits on the origin and has no range: the progress stays.
      if (!(reach > 0.0)) break;
      bc->SetReal(IMPACT_PROGRESS, ClampHandleValue(along, 0.0, reach) / reach);
      break;
    }
  }
}

Bool KWImpact::Aim(BaseObject* op, BaseDocument* doc, const ImpactSettings& settings,
                   Matrix& deformerMg) {
  deformerMg = op->GetMg();
  if (!settings.trackObject) return false;
  BaseObject* impactor = LinkedImpactor(*op->GetDataInstance(), doc);
  if (!impactor) return false;
  deformerMg = ImpactAimMatrix(deformerMg, impactor->GetMg().off, settings.discardScale);
  return true;
}

Bool KWImpact::RebuildOutline(BaseObject* op, BaseDocument* doc, const Matrix& deformerMg,
                              const ImpactSettings& settings) {
  const SplineObject* source = nullptr;
  Matrix sourceMg;
  if (BaseObject* impactor = LinkedImpactor(*op->GetDataInstance(), doc)) {
    if (impactor->GetType() == Ospline) {
      source = static_cast<SplineObject*>(impactor);
    } else if (IsParametricSpline(impactor->GetType())) {
      source = impactor->GetRealSpline();
    }
    // A generated spline is placed by its generator.
    sourceMg = impactor->GetMg();
  }

  SplineObject* built = nullptr;
  Real lod = kDefaultOutlineLod;
  if (source) {
    // A curve drawn in its own X-Y plane lies in the deformer's X-Z plane when not tracking.
    const Matrix placement = settings.trackObject
                                 ? MatrixMul(MatrixInvert(deformerMg), sourceMg)
                                 : HPBToMatrix(Vector(0, -std::numbers::pi / 2.0, 0));
    built = MakeLinkedOutline(source, placement);
    lod = kLinkedOutlineLod;
  } else {
    built = MakeDefaultOutline(settings.shapeRadius);
  }
  if (!built) return false;
  LineObject* polyline = built->GetLineObject(nullptr, lod, nullptr);
  if (!polyline) {
    SplineObject::Free(built);
    return false;
  }
  ReleaseOutline();
  outline = built;
  outlinePolyline = polyline;
  return true;
}

void KWImpact::ReleaseOutline() {
  if (outline) SplineObject::Free(outline);
  if (outlinePolyline) LineObject::Free(outlinePolyline);
}

NodeData* KWImpact::Alloc() {
  return NewObj<KWImpact>("quillform\\source\\kwimpact", __LINE__);
}

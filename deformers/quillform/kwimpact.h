// Impact: rings of waves running outward from an impactor outline. The outline (a linked
// spline flattened onto the deformer's X-Z plane, or a circle) sets the distance of every point;
// a train of waves moves out with the progress value and lifts points along their normals.
#pragma once

#include <numbers>

#include "deformers/common/kw_deformerbase.h"

constexpr LONG ID_KWIMPACT = 1030432;

constexpr LONG IMPACT_OBJECT = 10000;        ///< link: the impactor (outline and aim)
constexpr LONG IMPACT_SHAPERADIUS = 10001;   ///< real: radius of the default circular outline
constexpr LONG IMPACT_TRACKOBJECT = 10002;   ///< bool: turn toward the impactor, place by it
constexpr LONG IMPACT_SLOPESCALE = 10003;    ///< bool: scale distances by the surface slope
constexpr LONG IMPACT_FLIP = 10004;          ///< bool: swap the outline's inside and outside
constexpr LONG IMPACT_COUNT = 10050;         ///< long: number of waves
constexpr LONG IMPACT_HEIGHT = 10101;        ///< real: wave height
constexpr LONG IMPACT_WIDTH = 10102;         ///< real: wave width at the outline
constexpr LONG IMPACT_GROWTH = 10103;        ///< real: how much a wave widens as it travels
constexpr LONG IMPACT_LEAN = 10104;          ///< real: sideways push of the crest, outward
constexpr LONG IMPACT_REACH = 10200;         ///< real: distance over which the waves act
constexpr LONG IMPACT_HEIGHTCURVE = 10201;   ///< spline curve: height profile over the waves
constexpr LONG IMPACT_WIDTHCURVE = 10202;    ///< spline curve: width profile over the waves
constexpr LONG IMPACT_PROGRESS = 10203;      ///< real: position of the wave train, 0..1
constexpr LONG IMPACT_DISCARDSCALE = 11000;  ///< bool: the aim drops the deformer's axis scale

/// The impact's parameters, read once per evaluation, drawing or handle query. The curves point
/// into the container they were read from.
struct ImpactSettings {
  Real shapeRadius = 100.0;
  Bool trackObject = true;
  Bool slopeScale = false;
  Bool flip = false;
  LONG count = 4;
  Real height = 20.0;
  Real width = 200.0;
  Real growth = 1.0;
  Real lean = 0.0;
  Real reach = 500.0;                       ///< S, deformer units
  const SplineData* heightCurve = nullptr;  ///< null: every wave has the full height
  const SplineData* widthCurve = nullptr;   ///< null: every wave starts at the full width
  Real progress = 0.15;
  Bool discardScale = false;

  /// The settings stored in a deformer's container (absent values read as 0 / false / null).
  static ImpactSettings Read(const BaseContainer& bc);
  /// The settings as the deformation uses them: a negative height, width or growth counts as
  /// 0 and a count below 1 as 1. (The drawing shows the values as they are.)
  ImpactSettings Raised() const;
};

// ---------------------------------------------------------------------------------------------
// The aim

/// The matrix of a deformer at `deformerMg` (global) turned so that its −Y axis points from its
/// origin at `impactorPos` (global) and its X axis stays horizontal; the offset is kept, and the
/// axis lengths too unless `discardScale`. An impactor at the deformer's origin gives the
/// unturned orientation.
Matrix ImpactAimMatrix(const Matrix& deformerMg, const Vector& impactorPos, Bool discardScale);

// ---------------------------------------------------------------------------------------------
// The wave train

/// Where wave k of `count` sits on the profile curves: k / (count − 1), so the outermost wave
/// (k = 0) reads the curves at 0 and the innermost at 1. A single wave reads them at 0.
Real ImpactProfilePosition(LONG k, LONG count);

/// Σ over the waves of the width times (1 + width curve): the length of the train before it
/// starts to grow. 0 for a count of 0 or less.
Real ImpactTotalWidth(const ImpactSettings& settings);

/// Calls `visit(start, end, height)` for every wave of the train, innermost first, for the
/// settings as given (no raising): distances from the outline in deformer units. The innermost
/// wave starts at −total + (S + total) · progress; each wave is max((start / S · growth + 1) ·
/// width, width) wide, times (1 + width curve), and the next starts where it ends.
template <class Visit>
void ForEachImpactWave(const ImpactSettings& settings, Visit&& visit) {
  const Real total = ImpactTotalWidth(settings);
  const Real reach = settings.reach;
  Real start = -total + (reach + total) * settings.progress;
  for (LONG k = settings.count - 1; k >= 0; --k) {
    const Real u = ImpactProfilePosition(k, settings.count);
    const Real grown = (start / reach * settings.growth + 1.0) * settings.width;
    Real width = grown > settings.width ? grown : settings.width;
    if (settings.widthCurve) width *= 1.0 + settings.widthCurve->GetPoint(u).y;
    const Real height = settings.heightCurve
                            ? settings.height * (1.0 + settings.heightCurve->GetPoint(u).y)
                            : settings.height;
    const Real end = start + width;
    visit(start, end, height);
    start = end;
  }
}

/// One wave of the deformation: distances from the outline and the height.
struct ImpactWave {
  Real start = 0.0;
  Real end = 0.0;
  Real height = 0.0;
};

/// Whether a wave of the train reaches the surface: it ends beyond the outline and starts
/// within the reach `reach`.
inline Bool ImpactWaveActs(Real start, Real end, Real reach) {
  return end > 0.0 && start < reach;
}

/// The lift (before weighting) of a point at distance `distance` from the outline inside
/// `wave`, whose edges are scaled by the slope factor `slope`: (cos θ + 1) · height · slope with
/// θ running from −π at the wave's outer edge to π at its inner edge, so 0 at both edges and
/// 2 · height · slope in the middle.
Real ImpactBump(const ImpactWave& wave, Real distance, Real slope);

/// A point of the gizmo's wave profile, drawn in the deformer's X-Y plane along −X: the lift at
/// distance `pos` from the outline (in a wave from `start` to `end` of `height`), faded in over
/// the first 20 % and out over the last 80 % of the reach and leant by `lean`.
Vector ImpactProfilePoint(const ImpactSettings& settings, Real start, Real end, Real height,
                          Real pos);

/// Calls `visit(point)` for every point of the gizmo's wave profile (deformer space, in the
/// X-Y plane): 150 samples of the distance from the outline up to the reach, one point for every
/// wave that holds the sample. Nothing for a reach that is not above 0; the progress is clamped
/// to 0..1 first, the other settings are taken as they are.
template <class Visit>
void ForEachImpactProfilePoint(const ImpactSettings& settings, Visit&& visit);

// ---------------------------------------------------------------------------------------------
// The outline

/// The impactor outline as the point loop reads it: the polyline's points in the outline's own
/// space, split into segments (each treated as closed), and its normals.
struct ImpactOutline {
  const Vector* points = nullptr;     ///< pointCount polyline points, outline space
  const Vector* normals = nullptr;    ///< one per point, deformer space (`ImpactOutlineNormals`)
  const Segment* segments = nullptr;  ///< segmentCount records whose counts add up to pointCount
  LONG segmentCount = 0;
  LONG pointCount = 0;
  Matrix toDeformer;    ///< outline space to deformer space (the outline's matrix)
  Matrix fromDeformer;  ///< deformer space to outline space
};

/// The number of usable segment records of a polyline of `pointCount` points: `count` when every
/// record holds at least one point and together they hold all points, else 0 (nothing lies on
/// such a polyline).
LONG ImpactUsableSegments(const Segment* segments, LONG count, LONG pointCount);

/// The normals of the outline's points, in deformer space, into `normals` (one per point): each
/// point gets half the sum of the unit normals (e.z, e.y, −e.x) of its two edges (e the edge's
/// direction, the segment closed from its last point back to its first), negated with `flip`.
/// A circle traversed as the default outline runs gets normals pointing into it. A zero-length
/// edge has a zero normal.
void ImpactOutlineNormals(const ImpactOutline& outline, Bool flip, Vector* normals);

/// The polyline point nearest to a position, as the scan finds it.
struct ImpactNearestVertex {
  LONG index = -1;        ///< the point (over all segments); −1 when none is nearer than 1e10
  LONG segmentFirst = 0;  ///< the first point of its segment
  LONG segmentCount = 0;  ///< the points of its segment
  Real squaredDistance = 0.0;  ///< in outline space
};

/// The nearest point on the outline and what the point loop needs of it.
struct ImpactNearestPoint {
  Bool found =
      false;        ///< false when no outline point lies nearer than 1e10 (or the position is NaN)
  Vector position;  ///< on the outline, deformer space
  Vector normal;    ///< the outline normal there, interpolated along the edge
  Real distance = 0.0;  ///< from the flattened position, deformer units
};

/// The outline point nearest to `outlinePos` (outline space) by a scan of every polyline point:
/// squared distances below 1e20 only, and of equal distances the first point wins.
ImpactNearestVertex ImpactNearestVertexScan(const ImpactOutline& outline, const Vector& outlinePos);

/// Refines the nearest polyline point `vertex` of `flatPos` (deformer space, y = 0) on its two
/// edges: the nearest point of the edge to the next point (which also gives the normal) and then
/// of the edge to the previous point, each taken only when strictly nearer; a zero-length edge
/// offers its start.
ImpactNearestPoint ImpactRefineNearest(const ImpactOutline& outline, const Vector& flatPos,
                                       const ImpactNearestVertex& vertex);

/// The nearest outline point of `flatPos` (deformer space, y = 0), scanning every polyline point.
ImpactNearestPoint ImpactNearestScan(const ImpactOutline& outline, const Vector& flatPos);

/// A spatial index over the outline's points that finds exactly the point the scan finds (same
/// distances, same tie rule): a k-d tree of boxes, searched nearest box first, a box skipped only
/// when it lies farther than the best point so far. Built before the point loop from the host
/// allocator.
class ImpactOutlineIndex {
 public:
  ImpactOutlineIndex() = default;
  ~ImpactOutlineIndex() { Free(); }
  ImpactOutlineIndex(const ImpactOutlineIndex&) = delete;
  ImpactOutlineIndex& operator=(const ImpactOutlineIndex&) = delete;

  /// Whether an index pays for `outline`: enough points, all of them finite.
  static Bool Worthwhile(const ImpactOutline& outline);
  /// Builds the index of `outline`'s points; false when memory is exhausted (the index is then
  /// empty). The outline must outlive the index.
  Bool Build(const ImpactOutline& outline);
  /// Empties the index.
  void Free();
  /// Whether `Build` made an index to search.
  Bool Built() const { return nodes != nullptr; }

  /// The same result as `ImpactNearestVertexScan` for `outlinePos` (outline space).
  ImpactNearestVertex NearestVertex(const Vector& outlinePos) const;
  /// The same result as `ImpactNearestScan` for `flatPos` (deformer space, y = 0).
  ImpactNearestPoint Nearest(const Vector& flatPos) const;

 private:
  struct Entry {
    Vector position;  ///< outline space
    LONG index, segmentFirst, segmentCount;
  };
  struct Node {
    Vector low, high;  ///< the box of its entries
    LONG begin, end;   ///< its entries
    LONG left, right;  ///< children; −1 for a leaf
  };
  LONG BuildNode(LONG begin, LONG end, LONG& nodeCount);

  const ImpactOutline* outline = nullptr;
  Entry* entries = nullptr;
  Node* nodes = nullptr;
};

/// One point of the deformation. `deformerPos` is the point in deformer space, `normal` its unit
/// vertex normal there (zero for a point in no polygon); `nearest` is the outline point nearest
/// to (x, 0, z); `waves` the `waveCount` waves of the train that act, innermost first. A point on
/// the inner side of the outline, beyond the reach or in no wave stays (unmapped); within a wave
/// it rises along its normal by the bump, faded toward the outline and the reach, weighted by
/// falloff × restriction, and leans outward with `settings.lean`.
DeformedPoint ImpactPoint(const Vector& deformerPos, const Vector& normal,
                          const ImpactNearestPoint& nearest, const ImpactWave* waves,
                          LONG waveCount, Real falloffWeight, Real restrictionWeight,
                          const ImpactSettings& settings);

// ---------------------------------------------------------------------------------------------

/// The Impact deformer.
class KWImpact : public KWDeformerBase {
 public:
  // The older map link is converted after the aim and the outline, as part of `Deform`.
  KWImpact() : KWDeformerBase(MapLinkConversion::kKeep) {}
  ~KWImpact() override;

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// Base defaults, then the impact's; the default outline (false when it cannot be made);
  /// two own handles.
  Bool Init(GeListNode* node) override;
  /// Releases the outline objects, then the base's falloff.
  void Free(GeListNode* node) override;
  /// With Shift held at creation: on the active object, 600 units above its box centre, the
  /// reach, width and height sized by the box's X-Z extent.
  Bool Message(GeListNode* node, LONG type, void* data) override;
  /// A box around the reach circle, the arrow, the wave profile and the outline.
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;
  /// The falloff, then the reach circle, the wave profile, the outline and the arrow (object
  /// pass) or the handles with the progress guide line (handle pass).
  Bool Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) override;
  /// Marks the deformer dirty when the impactor link changed, or when the impactor or one of its
  /// parents changed since the last check.
  void CheckDirty(BaseObject* op, BaseDocument* doc) override;

  /// The outline of the latest `Init` or deformation (outline space; its matrix places it in
  /// deformer space) and its polyline; null when none could be made.
  const SplineObject* GetOutline() const { return outline; }
  const LineObject* GetOutlinePolyline() const { return outlinePolyline; }

 protected:
  /// Aims the deformer, rebuilds the outline and raises the waves.
  Bool Deform(DeformContext& context) override;
  /// Handles 0 reach, 1 progress; the falloff's follow.
  void GetOwnHandle(BaseObject* op, LONG i, HandleInfo& info) override;
  void SetOwnHandle(BaseObject* op, LONG i, const Vector& p) override;

 private:
  /// The aim step: whether the deformer turns toward its impactor (tracking on and a linked
  /// object), and in `deformerMg` the global matrix it takes (its own when it does not turn).
  static Bool Aim(BaseObject* op, BaseDocument* doc, const ImpactSettings& settings,
                  Matrix& deformerMg);
  /// Replaces the outline and its polyline by those of the current link, placed for a deformer
  /// at `deformerMg`; false, with the old ones kept, when memory is exhausted.
  Bool RebuildOutline(BaseObject* op, BaseDocument* doc, const Matrix& deformerMg,
                      const ImpactSettings& settings);
  void ReleaseOutline();

  SplineObject* outline = nullptr;
  LineObject* outlinePolyline = nullptr;
  BaseObject* lastLink = nullptr;  ///< compared only, never followed
  LLONG lastDirtySum = 0;
};

template <class Visit>
void ForEachImpactProfilePoint(const ImpactSettings& settings, Visit&& visit) {
  // Samples along the reach.
  constexpr LONG kProfileSamples = 150;
  const Real reach = settings.reach;
  if (!(reach > 0.0)) return;
  ImpactSettings clamped = settings;
  clamped.progress = settings.progress < 0.0   ? 0.0
                     : settings.progress > 1.0 ? 1.0
                                               : settings.progress;
  const Real step = reach / kProfileSamples;
  for (LONG k = 0;; ++k) {
    const Real pos = k * step;
    if (!(pos < reach)) break;
    ForEachImpactWave(clamped, [&](Real start, Real end, Real height) {
      if (start < pos && pos < end) visit(ImpactProfilePoint(clamped, start, end, height, pos));
    });
  }
}

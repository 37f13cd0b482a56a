// Splines: spline objects and their curve kinds, line objects, arc length, the spline helper,
// and the parametric spline generators (circle, rectangle).
//
// Every position here is in the spline's own (object-local) space unless a function says
// otherwise; `SplineHelp` can hand out global positions.
#pragma once

#include <vector>

#include "kwhost/ids.h"
#include "kwhost/nodes.h"
#include "kwhost/types.h"

class LineObject;

// Spline types (`SPLINEOBJECT_TYPE`). Any other stored value reads as linear.
constexpr LONG SPLINETYPE_LINEAR = 0;   ///< straight pieces between the points
constexpr LONG SPLINETYPE_CUBIC = 1;    ///< uniform Catmull-Rom through every point
constexpr LONG SPLINETYPE_AKIMA = 2;    ///< Akima curve through every point
constexpr LONG SPLINETYPE_BSPLINE = 3;  ///< uniform cubic B-spline, the points its controls
constexpr LONG SPLINETYPE_BEZIER = 4;   ///< cubic Bézier through the points, shaped by tangents

// A spline object's parameters, in its container.
constexpr LONG SPLINEOBJECT_TYPE = 1000;    ///< Long, one of SPLINETYPE_*; absent: linear
constexpr LONG SPLINEOBJECT_CLOSED = 1001;  ///< Bool, every segment closed; absent: open

// Parameters of the spline generators, in their container.
constexpr LONG PRIM_CIRCLE_RADIUS = 2000;     ///< Real, default 200
constexpr LONG PRIM_RECTANGLE_WIDTH = 2000;   ///< Real, default 200
constexpr LONG PRIM_RECTANGLE_HEIGHT = 2001;  ///< Real, default 200
constexpr LONG PRIM_PLANE = 2100;             ///< Long: 0 XY (default), 1 ZY, 2 XZ

// Level of detail at which curved splines give 8 line pieces per spline piece.
constexpr Real SPLINE_LOD_DEFAULT = 1.0;

/// The two Bézier handles of a spline point, relative to the point: `vl` points back along
/// the curve (towards the previous point), `vr` forward.
struct Tangent {
  Vector vl;
  Vector vr;
  constexpr bool operator==(const Tangent&) const = default;
};

/// One segment record: how many consecutive points the segment has and, for a line object,
/// whether it is closed (a spline's segments all follow its `SPLINEOBJECT_CLOSED`).
struct Segment {
  LONG cnt = 0;
  Bool closed = false;
  constexpr bool operator==(const Segment&) const = default;
};

/// A spline object (type 5101): points, one tangent record per point, and segment records.
///
/// The segment records split the points into consecutive runs. No records, or records that do
/// not hold at least one point each and add up to the point count, mean one segment of all the
/// points. A segment of n points is parameterised by u in [0, 1]: point k sits at u = k/(n − 1)
/// when open and at u = k/n when closed (u = 1 is then the first point again). The spline keeps
/// nothing derived from its points: every query reads the points as they are now.
class SplineObject : public PointObject {
 public:
  /// A new spline of `pointCount` points at the origin with zero tangents, one segment, open,
  /// of `type` (SPLINETYPE_*). Null for a negative count or when memory is exhausted.
  static SplineObject* Alloc(LONG pointCount, LONG type);
  /// Frees the spline (as `BaseObject::Free`) and sets the pointer to null.
  static void Free(SplineObject*& spline);

  Bool IsInstanceOf(LONG type) const override {
    return type == Ospline || PointObject::IsInstanceOf(type);
  }

  /// The curve kind (SPLINETYPE_*) from the container; an unknown value reads as linear.
  LONG GetInterpolationType() const;
  /// Stores the curve kind in the container.
  void SetInterpolationType(LONG type);
  /// Whether every segment is closed (the curve returns from its last point to its first).
  Bool IsClosed() const;
  /// Stores the closed switch in the container.
  void SetClosed(Bool closed);

  /// The number of tangent records: one per point after `Alloc` and `ResizeObject`. A point
  /// without a record (`ResizePoints` changes the points only) counts as having zero tangents.
  LONG GetTangentCount() const { return static_cast<LONG>(tangents_.size()); }
  /// The tangent records, one per point from the first (relative to their points).
  const Tangent* GetTangentR() const { return tangents_.data(); }
  /// The tangent records, writable.
  Tangent* GetTangentW() { return tangents_.data(); }

  /// The number of segment records (0 for a spline that is one segment).
  LONG GetSegmentCount() const { return static_cast<LONG>(segments_.size()); }
  /// The segment records in point order (only their `cnt` is read).
  const Segment* GetSegmentR() const { return segments_.data(); }
  /// The segment records, writable.
  Segment* GetSegmentW() { return segments_.data(); }

  /// Sets the number of points (new ones at the origin), of tangent records (one per point;
  /// new ones zero) and of segment records (new ones empty). False, with nothing changed, for
  /// a negative count or when memory is exhausted.
  Bool ResizeObject(LONG pointCount, LONG segmentCount);

  /// The point of segment `segment` at parameter u (clamped to [0, 1]), in the spline's space.
  /// (0, 0, 0) when the segment does not exist.
  Vector GetSplinePoint(Real u, LONG segment = 0) const;

  /// The spline subdivided into straight pieces, as a new line object the caller frees. A
  /// linear spline gives its own points unchanged; a curved one 8 · max(1, lod) pieces (rounded
  /// up, at most 1024) per piece between two spline points. One line segment per spline
  /// segment; a closed segment does not repeat its first point. `doc` and `thread` are not
  /// used. Null when memory is exhausted.
  LineObject* GetLineObject(BaseDocument* doc, Real lod, BaseThread* thread = nullptr) const;

 protected:
  SplineObject() : PointObject(Ospline) {}
  Bool CopyStateTo(BaseObject* dest) const override;

 private:
  std::vector<Tangent> tangents_;
  std::vector<Segment> segments_;
  // The generator's data counter this spline was generated from (-1: not generated).
  LLONG generatedFrom_ = -1;

  friend class BaseObject;
  friend class SplineNodes;
};

/// A line object (type 5137): points joined by straight lines, split into segment records
/// (point count and closed flag each), as `SplineObject::GetLineObject` makes it.
class LineObject : public PointObject {
 public:
  /// A line object with `pointCount` points at the origin and `segmentCount` empty records.
  /// Null for a negative count or when memory is exhausted.
  static LineObject* Alloc(LONG pointCount, LONG segmentCount);
  /// Frees the line object (as `BaseObject::Free`) and sets the pointer to null.
  static void Free(LineObject*& line);

  Bool IsInstanceOf(LONG type) const override {
    return type == Oline || PointObject::IsInstanceOf(type);
  }

  /// The number of segment records (one per segment of the spline it was made from).
  LONG GetSegmentCount() const { return static_cast<LONG>(segments_.size()); }
  /// The segment records in point order: point count and closed flag each.
  const Segment* GetSegmentR() const { return segments_.data(); }
  /// The segment records, writable.
  Segment* GetSegmentW() { return segments_.data(); }

  /// Sets the number of points and segment records. False, with nothing changed, for a
  /// negative count or when memory is exhausted.
  Bool ResizeObject(LONG pointCount, LONG segmentCount);

 protected:
  LineObject() : PointObject(Oline) {}
  Bool CopyStateTo(BaseObject* dest) const override;

 private:
  std::vector<Segment> segments_;

  friend class BaseObject;
};

/// Arc length of one spline segment. Each piece between two spline points is cut into 64
/// equal parameter steps and measured as straight chords; the table of running lengths maps a
/// fraction of the length back to the spline's parameter. The table is taken at `Init`: after
/// the spline's points change, `Init` again.
class SplineLengthData {
 public:
  SplineLengthData() = default;
  ~SplineLengthData();
  SplineLengthData(const SplineLengthData&) = delete;
  SplineLengthData& operator=(const SplineLengthData&) = delete;

  /// A new, empty length table from the host allocator; null when memory is exhausted.
  static SplineLengthData* Alloc();
  /// Frees a table made by `Alloc` and sets the pointer to null.
  static void Free(SplineLengthData*& data);

  /// Measures segment `segment` of `spline` (in the spline's space). False, with the previous
  /// table kept, when the spline is null, the segment does not exist or memory is exhausted.
  /// The table's memory is reused when it is large enough.
  Bool Init(const SplineObject* spline, LONG segment = 0);
  /// The measured length of the segment (0 before the first successful `Init`).
  Real GetLength() const { return length_; }
  /// The spline parameter u at which the fraction `f` (clamped to [0, 1]) of the length is
  /// reached: linear between the chord ends of the table. A segment of length 0 answers f.
  Real UniformToNatural(Real f) const;

 private:
  friend class SplineHelp;
  /// The chord (0-based) that holds the fraction `f` and the fraction of the way along it.
  void Locate(Real f, LONG& chord, Real& along) const;

  Real* lengths_ = nullptr;  // running lengths at the chord ends: chords_ + 1 values
  LONG capacity_ = 0;
  LONG chords_ = 0;
  Real length_ = 0.0;
};

/// Positions along a spline by length, as a sampler of a spline source needs them. `InitSpline`
/// takes a copy of the spline (so the helper never reaches a freed object) and measures every
/// segment like `SplineLengthData`.
class SplineHelp {
 public:
  SplineHelp() = default;
  ~SplineHelp();
  SplineHelp(const SplineHelp&) = delete;
  SplineHelp& operator=(const SplineHelp&) = delete;

  /// A new, empty helper from the host allocator; null when memory is exhausted.
  static SplineHelp* Alloc();
  /// Frees a helper made by `Alloc` and sets the pointer to null.
  static void Free(SplineHelp*& helper);

  /// Prepares the spline of `op`: a spline object itself, or the spline a parametric spline
  /// object generates (`GetRealSpline`). With `useDeformedPoints` the deformed copy of that
  /// spline (`GetDeformCache`) is measured when there is one. With `useGlobalSpace` positions
  /// come out in global space (through `op`'s global matrix), else in the spline's own space.
  /// `upVector`, `rail`, `targetRail` and `forceUpdate` are accepted and not used (the helper
  /// gives positions, no frames; it always measures afresh). False when `op` gives no spline,
  /// the spline has no points, or memory is exhausted; the helper is then empty (`Exists`
  /// false), so a failed preparation never leaves an earlier spline in its place.
  Bool InitSpline(BaseObject* op, const Vector& upVector = Vector(), BaseObject* rail = nullptr,
                  Bool targetRail = true, Bool useDeformedPoints = true, Bool forceUpdate = false,
                  Bool useGlobalSpace = true);
  /// Empties the helper.
  void FreeSpline();
  /// True after a successful `InitSpline`.
  Bool Exists() const { return spline_ != nullptr; }
  /// The spline's segments (0 when empty).
  LONG GetSegmentCount() const { return segmentCount_; }
  /// The length of a segment (0 when it does not exist), in the spline's own units.
  Real GetSegmentLength(LONG segment) const;
  /// The position at `offset` along segment `segment`: a fraction of its length (clamped to
  /// [0, 1]), or with `realOffset` a length. `smooth` gives the point on the curve; without it
  /// the point on the measured chords. Global or spline-local as `InitSpline` chose; (0, 0, 0)
  /// when the helper is empty or the segment does not exist.
  Vector GetPosition(Real offset, LONG segment = 0, Bool smooth = true,
                     Bool realOffset = false) const;

 private:
  SplineObject* spline_ = nullptr;       // the copy measured
  SplineLengthData* lengths_ = nullptr;  // one table per segment (host array)
  LONG segmentCount_ = 0;
  Matrix matrix_;  // spline space to the output space
};

// Seam: pulls two rows of edges of a polygon mesh together, like sewing two edges of a garment.
// Each row, marked by an edge selection tag, becomes a path of points; every point of a path
// moves toward its partner on the other path, and the surface around the rows follows over a
// radius measured along the surface.
#pragma once

#include <cfloat>

#include "deformers/common/kw_deformerbase.h"

constexpr LONG ID_KWSEAM = 1031759;

constexpr LONG SEAM_EDGESA = 10000;       ///< link: edge selection tag of row A
constexpr LONG SEAM_EDGESB = 10001;       ///< link: edge selection tag of row B
constexpr LONG SEAM_REVERSEA = 10002;     ///< bool: run path A the other way
constexpr LONG SEAM_REVERSEB = 10003;     ///< bool: run path B the other way
constexpr LONG SEAM_MATCHPOINTS = 10004;  ///< bool: pair by index when the counts agree
constexpr LONG SEAM_BIAS = 10005;         ///< real: where the rows meet, 0 at A, 1 at B
constexpr LONG SEAM_STRENGTH = 11000;     ///< real: overall strength
constexpr LONG SEAM_RADIUS = 11001;       ///< real: surface distance over which points follow
constexpr LONG SEAM_RADIUSCURVE = 11002;  ///< spline curve: follow weight over d / radius
constexpr LONG SEAM_PROFILE = 11003;      ///< spline curve: strength over the place on the path

constexpr Real SEAM_BIAS_DEFAULT = 0.5;
constexpr Real SEAM_STRENGTH_DEFAULT = 1.0;
constexpr Real SEAM_RADIUS_DEFAULT = 20.0;
constexpr Bool SEAM_MATCHPOINTS_DEFAULT = true;

/// The surface distance of a point that no path vertex reaches: the largest finite double.
constexpr Real SEAM_UNREACHED = DBL_MAX;

/// One vertex of a path: a point of the object, and the length of the path from its first
/// vertex to this one (object-local units, measured when the path was built).
struct SeamPathVertex {
  LONG point = 0;
  Real length = 0.0;
};

/// One point's entry in a surface map: the path vertex that owns the point (index into the
/// path) and the point's distance to it over the surface (object-local units), or owner 0 and
/// SEAM_UNREACHED when no path vertex reaches the point.
struct SeamMapEntry {
  LONG owner = 0;
  Real distance = SEAM_UNREACHED;
};

/// The path of one edge row. The selected edges (4 · polygon + side, as edge selections number
/// them) are collected range by range in ascending order, each edge once whichever polygon it
/// was selected from; edges of polygons the object does not have, with a corner outside its
/// points, or from a point to itself are left out. From the first edge the chain is followed to
/// an end (on a closed loop it stops where it would come back), then walked from that end: each
/// step takes the first unused edge, in collected order, at the current point; where the end
/// edge does not continue at its second point it is turned round. At a branch the walk takes
/// that first edge and leaves the others. `reverse` runs the result the other way. E ordered
/// edges give E + 1 vertices, a closed loop repeating its first point at the end; the lengths
/// are summed along `points` (object-local, `pointCount` of them).
///
/// `*path` receives a host block of `*count` vertices (null and 0 without edges), which the
/// caller frees with `GeFree`. False, with nothing allocated, when memory is exhausted.
Bool BuildSeamPath(const BaseSelect& edges, const CPolygon* polygons, LONG polygonCount,
                   const Vector* points, LONG pointCount, Bool reverse, SeamPathVertex** path,
                   LONG* count);

/// The surface map of a path: for every point of the mesh, its shortest distance over the
/// surface to a path vertex, and the vertex that owns it. The surface is the graph in which
/// every two corners of a polygon are joined (the diagonals of a quad too), each join as long
/// as the straight line between the points (`points`, object-local). The distances and owners
/// are exactly those of spreading from each path vertex in path order, where a point takes an
/// offer only when it is strictly shorter: a point at equal distance from several vertices is
/// owned by the one that comes first along the path, and a path vertex always owns its own point
/// (the later one where a point occurs twice, as at the ends of a closed loop).
///
/// `map` needs one entry per point; `neighbor` must be prepared for `points` and `polygons`.
/// Runs in O(n log n) for n points. False when memory is exhausted; `map` is then not usable.
Bool BuildSeamSurfaceMap(const Vector* points, LONG pointCount, const CPolygon* polygons,
                         const Neighbor& neighbor, const SeamPathVertex* path, LONG pathCount,
                         SeamMapEntry* map);

/// A path as the offsets read it: its vertices and their current positions (deformer space).
struct SeamPathView {
  const SeamPathVertex* vertices = nullptr;
  const Vector* positions = nullptr;  ///< one per vertex
  LONG count = 0;                     ///< at least 1
};

/// The point of `path` at `length` along it (deformer space), by the lengths measured when it
/// was built: the first vertex at exactly that length, else the straight blend between the two
/// vertices around it; the last vertex beyond the path's end, the first below its start.
Vector SeamPointAtLength(const SeamPathView& path, Real length);

/// How one path's offsets are made.
struct SeamOffsetSettings {
  Bool byIndex = true;  ///< partner i is vertex i of the other path (counts must agree)
  Real share = 0.5;     ///< the bias for path A, 1 − bias for path B
  Real strength = 1.0;
  const SplineData* profile = nullptr;  ///< null: strength 1 all along
};

/// The offset of every vertex of `path` toward its partner on `partner` (deformer space):
/// (partner − position) · share · profile · strength. By index, the partner is the vertex of the
/// same index and the profile is read at i / count; by length, the partner is the point of
/// `partner` at the same fraction of its length (its first vertex for a vertex at length 0 or a
/// path of length 0) and the profile is read at that fraction. `offsets` has one per vertex.
void SeamOffsets(const SeamPathView& path, const SeamPathView& partner,
                 const SeamOffsetSettings& settings, Vector* offsets);

/// What the per-point rule reads, gathered once per evaluation.
struct SeamFollowSettings {
  Real radius = SEAM_RADIUS_DEFAULT;        ///< ≥ 0, object-local surface distance
  const SplineData* radiusCurve = nullptr;  ///< null: the weight falls linearly, 1 − d / radius
  const Vector* offsetsA = nullptr;         ///< one per vertex of path A, deformer space
  const Vector* offsetsB = nullptr;         ///< one per vertex of path B
};

/// Where the seam pulls a point at `deformerPos` before weighting (deformer space). A point on a
/// path (distance 0) takes its owner's offset, on both paths both offsets; a point on neither
/// path takes, from each side whose distance d is below the radius, its owner's offset times
/// the radius curve at d / radius (1 − d / radius without a curve). A point no vertex reaches
/// does not move. Inline: the point loop asks it for every point, and most points, beyond the
/// radius of both rows, cost two comparisons.
inline Vector SeamTarget(const Vector& deformerPos, const SeamMapEntry& a, const SeamMapEntry& b,
                         const SeamFollowSettings& settings) {
  const Bool onA = a.distance == 0.0;
  const Bool onB = b.distance == 0.0;
  Vector target = deformerPos;
  if (onA || onB) {
    if (onA) target += settings.offsetsA[a.owner];
    if (onB) target += settings.offsetsB[b.owner];
    return target;
  }
  // For d ≥ 0 and a radius above 0, d < radius exactly when d / radius < 1, also after
  // rounding; a radius of 0 (or not a number) pulls nothing off the paths.
  const Real radius = settings.radius;
  const auto follow = [&target, &settings, radius](const SeamMapEntry& entry,
                                                   const Vector* offsets) {
    if (!(entry.distance < radius) || entry.distance == SEAM_UNREACHED) return;
    const Real t = entry.distance / radius;
    const Real weight = settings.radiusCurve ? settings.radiusCurve->GetPoint(t).y : 1.0 - t;
    target += offsets[entry.owner] * weight;
  };
  follow(a, settings.offsetsA);
  follow(b, settings.offsetsB);
  return target;
}

/// The weighted move: `deformerPos` + weight · (target − `deformerPos`), the weight being the
/// falloff weight clamped to 0..1 times the restriction weight. A point the seam does not pull
/// stays exactly where it is.
inline Vector SeamBlend(const Vector& deformerPos, const Vector& target, Real falloffWeight,
                        Real restrictionWeight) {
  if (target == deformerPos) return deformerPos;
  const Real falloff = falloffWeight < 0.0 ? 0.0 : (falloffWeight > 1.0 ? 1.0 : falloffWeight);
  return deformerPos + (target - deformerPos) * (falloff * restrictionWeight);
}

/// The Seam deformer. The paths and the surface maps are built from the mesh as it is when
/// they are built and kept between evaluations; they are built again only when the point count
/// changes, a topology message arrives, or `CheckDirty` sees a link, a linked tag, a reverse
/// flag, the object carrying row A or its counts change. Moving points keeps the old distances.
class KWSeam : public KWDeformerBase {
 public:
  KWSeam() : KWDeformerBase(MapLinkConversion::kKeep) {}
  ~KWSeam() override;

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// Base defaults, then the seam's; no paths, rebuild set.
  Bool Init(GeListNode* node) override;
  /// Releases the paths and maps, then the falloff.
  void Free(GeListNode* node) override;
  /// Messages 1, 2 and 1015632 to 1015634 (points, polygons or edges changed) make the next
  /// evaluation build the paths again; every message then goes to the base.
  Bool Message(GeListNode* node, LONG type, void* data) override;
  /// Centre 0, half size (100, 100, 100).
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;
  /// The base's checks, then the seam's rebuild triggers; any change also marks the deformer
  /// dirty.
  void CheckDirty(BaseObject* op, BaseDocument* doc) override;

  /// What the last build left (null and 0 before one, or after a failed one).
  const SeamPathVertex* PathA() const { return pathA; }
  const SeamPathVertex* PathB() const { return pathB; }
  LONG CountA() const { return countA; }
  LONG CountB() const { return countB; }
  const SeamMapEntry* SurfaceMapA() const { return surfaceMapA; }
  const SeamMapEntry* SurfaceMapB() const { return surfaceMapB; }
  /// Whether the next evaluation builds the paths and maps again.
  Bool NeedsRebuild() const { return rebuild; }

 protected:
  /// Pulls the rows together. Leaves the points alone (true) unless the object is a polygon
  /// object with points that carries both linked edge selections and both rows have edges;
  /// false when memory is exhausted while building or for the offsets.
  Bool Deform(DeformContext& context) override;

 private:
  /// What `CheckDirty` compares from one evaluation to the next.
  struct Watched {
    BaseLink linkA, linkB;  ///< the nodes linked at SEAM_EDGESA and SEAM_EDGESB
    LLONG dirtyA = 0;       ///< their data dirty counts, when both exist
    LLONG dirtyB = 0;
    Bool reverseA = false;
    Bool reverseB = false;
    BaseLink carrier;     ///< the object that carries tag A
    LONG pointCount = 0;  ///< the carrier's counts, when it is a polygon object
    LONG polygonCount = 0;
    bool operator==(const Watched&) const = default;
  };

  /// Builds both paths and, when both have vertices, both surface maps from the object's
  /// current points and polygons. False (with nothing kept) when memory is exhausted.
  Bool Build(const DeformContext& context, const BaseSelect& edgesA, const BaseSelect& edgesB,
             Bool reverseA, Bool reverseB);
  void ReleasePaths();

  SeamPathVertex* pathA = nullptr;
  SeamPathVertex* pathB = nullptr;
  LONG countA = 0;
  LONG countB = 0;
  SeamMapEntry* surfaceMapA = nullptr;
  SeamMapEntry* surfaceMapB = nullptr;
  LONG builtPointCount = 0;
  Bool rebuild = true;
  Watched watched;
};

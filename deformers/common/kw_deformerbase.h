// The base of every deformer: falloff ownership, the difference-map parameters and button,
// creation-time placement, dirty checking, the handle convention and the deform frame. A
// deformer supplies only its parameters, its per-point rule, its gizmo and its own handles.
#pragma once

#include <numbers>

#include "deformers/common/kw_geometry.h"
#include "kwhost/c4d.h"

// Parameters every deformer carries.
constexpr LONG DEFORMERBASE_MAPLINK = 200001;      ///< link: older link to a map, converted
constexpr LONG DEFORMERBASE_MAXDISTANCE = 200002;  ///< real: distance that maps to 1
constexpr LONG DEFORMERBASE_MAPCURVE = 200003;     ///< spline curve: remaps the 0..1 value
constexpr LONG DEFORMERBASE_MAXANGLE = 200004;     ///< real: angle (radians) that maps to 1
constexpr LONG DEFORMERBASE_MAPNAME = 200010;      ///< string: name of the difference maps
constexpr LONG DEFORMERBASE_MAPMODE = 201000;      ///< integer: 0 distance, 1 angle
constexpr LONG DEFORMERBASE_CREATEMAP = 210000;    ///< button: creates the difference maps

constexpr LONG DEFORMERBASE_MAPMODE_DISTANCE = 0;
constexpr LONG DEFORMERBASE_MAPMODE_ANGLE = 1;

constexpr Real DEFORMERBASE_MAXDISTANCE_DEFAULT = 100.0;
constexpr Real DEFORMERBASE_MAXANGLE_DEFAULT = std::numbers::pi / 2.0;

/// What a per-point rule returns.
struct DeformedPoint {
  Vector position;   ///< the new position, in the rule's space
  Real angle = 0.0;  ///< the angle the point was turned by (for the angle-mode map)
  /// False leaves the point's difference-map value as the frame cleared it (0), in either map
  /// mode, for rules that give a value only to the points they reach.
  Bool mapped = true;
};

/// Which difference-map modes a deformer writes.
enum class DifferenceModes {
  kDistanceOnly,     ///< the distance, whatever the map mode says
  kDistanceOrAngle,  ///< distance in mode 0, angle in mode 1, nothing otherwise
};

/// Whether a deformation starts by converting the older map link (200001) into a map name.
enum class MapLinkConversion {
  kKeep,     ///< the link is not looked at (Vexwarp deformers)
  kConvert,  ///< a link that resolves is turned into its tag's name (Quillform deformers)
};

/// The space a per-point rule takes and returns positions in.
enum class RuleSpace {
  kDeformer,  ///< the deformer's local space: object-local points through `ToDeformer()`
  kGlobal,    ///< global space: object-local points through the object's matrix
};

/// `value` limited to lo..hi for a dragged handle; a NaN (a handle dragged on a zero-sized
/// gizmo) gives lo.
inline Real ClampHandleValue(Real value, Real lo, Real hi) {
  if (!(value >= lo)) return lo;
  return value > hi ? hi : value;
}

/// Sets every value of `tag` to 0; a null tag is ignored.
void ClearVertexMap(VariableTag* tag);

/// Writes difference-map values: each measure (how far a point moved, or the angle it turned)
/// is divided by its maximum, clamped to 0..1, remapped by the curve when it has knots, and
/// stored as a 32-bit float into the object's map and the owner's map, as far as each map has
/// values. The deform frame writes every map through it.
class DifferenceMapWriter {
 public:
  /// Which measure the values come from.
  enum class Measure {
    kDistance,  ///< |new − old| in object-local units
    kAngle,     ///< |angle| in radians
  };

  /// A writer into `objectMap` and `ownerMap` (either may be null); `maximum` is the measure
  /// that maps to 1 (nothing is written unless it is above 0), `curve` may be null.
  DifferenceMapWriter(VariableTag* objectMap, VariableTag* ownerMap, Measure measure, Real maximum,
                      const SplineData* curve)
      : objectMap_(objectMap),
        ownerMap_(ownerMap),
        measure_(measure),
        maximum_(maximum),
        curve_(curve) {}

  /// Points per call of `WriteRun`.
  static constexpr LONG kMaxRun = 64;
  /// Writes the values of `count` (at most kMaxRun) points from index `start`: `measures`
  /// holds each point's squared distance moved, or its signed angle. With `mapped` (null: every
  /// point), a point whose flag is false keeps its value.
  void WriteRun(LONG start, LONG count, const Real* measures, const Bool* mapped = nullptr) const;

  /// The stored value of one distance moved (`distance` ≥ 0, or an angle's magnitude).
  SReal Value(Real measure) const;

 private:
  VariableTag* objectMap_;
  VariableTag* ownerMap_;
  Measure measure_;
  Real maximum_;
  const SplineData* curve_;
};

/// Creates a vertex map named after the deformer with ".DifferenceMap" (and ".1", ".2", ...
/// until no point object of the parent's subtree has a tag of that name) as the first tag of
/// the deformer's parent and of every point object below it, each recorded for undo when it is
/// in a document. Returns the first map made; null without a parent, without point objects or
/// when a map cannot be created (then none is left behind).
VariableTag* CreateDifferenceMaps(BaseObject* deformer);

/// Everything one deformation works with, gathered by the deform frame before the deformer
/// prepares: the deformer, the document and its time, the object and its rest points and
/// polygons, the matrices between object, deformer, gizmo and global space. Read-only for
/// the deformer, except for the requests made while it prepares (`Normals`,
/// `KeepRestPoints`, `SetDeformerMatrix`), whose buffers the context releases.
class DeformContext {
 public:
  DeformContext(BaseObject* deformer, BaseDocument* doc, BaseObject* object,
                const Matrix& objectMatrix, const Matrix& deformerMatrix, BaseThread* thread);
  ~DeformContext();
  DeformContext(const DeformContext&) = delete;
  DeformContext& operator=(const DeformContext&) = delete;

  BaseObject* Deformer() const { return deformer; }
  /// The deformer's parameters.
  const BaseContainer& Parameters() const { return *deformer->GetDataInstance(); }
  /// The document being evaluated; may be null.
  BaseDocument* Document() const { return doc; }
  /// The document's time (0 without a document).
  BaseTime Time() const { return time; }
  BaseThread* Thread() const { return thread; }

  /// The object deformed in place (the host's deform cache).
  BaseObject* Object() const { return object; }
  /// The object as a point object, or null when it is none.
  PointObject* Points() const { return points; }
  /// Whether the object is a polygon object (it may still have no polygons).
  Bool IsPolygonObject() const { return isPolygonObject; }
  /// Its polygons (null, and a count of 0, when it is no polygon object).
  const CPolygon* Polygons() const { return polygons; }
  LONG PolygonCount() const { return polygonCount; }
  /// Points of the object (0 when it is no point object).
  LONG PointCount() const { return pointCount; }
  /// The object-local points as they arrived; the point loop moves them in place, so a rule
  /// that reads other points than its own asks for `KeepRestPoints` instead.
  const Vector* RestPoints() const { return points ? points->GetPointR() : nullptr; }
  /// The object whose deform cache is being deformed (searched once, on first request).
  BaseObject* Owner();

  /// Object-local to global.
  const Matrix& ObjectMatrix() const { return objectMatrix; }
  /// Deformer-local to global.
  const Matrix& DeformerMatrix() const { return deformerMatrix; }
  /// Object-local to deformer-local, and back.
  const Matrix& ToDeformer() const { return toDeformer; }
  const Matrix& FromDeformer() const { return fromDeformer; }
  /// The object that places the gizmo and the falloff (the deformer, or its anchor's target),
  /// and its global matrix.
  BaseObject* GizmoObject() const { return gizmo; }
  const Matrix& GizmoMatrix() const { return gizmoMatrix; }

  /// A deformer that places itself while it prepares (by writing its own matrix) passes its
  /// new global matrix here: the spaces and the gizmo are taken again, and normals asked for
  /// before are dropped.
  void SetDeformerMatrix(const Matrix& deformerMatrix);

  /// Unit vertex normals of the rest points in the deformer's space, one per point (a point
  /// in no polygon gets (0, 0, 0)); computed on the first request. Null when the buffers cannot
  /// be allocated or the object has no points.
  const Vector* Normals();

  /// A copy of the rest points that stays as it is while the point loop moves the object's
  /// points: for rules that read neighbours. Made on the first request, before the loop; null
  /// when it cannot be allocated or the object has no points.
  const Vector* KeepRestPoints();

  /// Makes the deformation start from `points` (object-local, one per point of the object)
  /// instead of the points that arrived: for a deformer that works from a recorded shape.
  /// `ApplyRule` copies them into the object once every buffer it needs is allocated, so a
  /// failure leaves the object as it arrived; the falloff is then sampled at them and the rule
  /// gets them. `points` must stay valid until `ApplyRule` returns.
  void StartFrom(const Vector* points) { startPoints = points; }
  /// The points `StartFrom` gave, or null.
  const Vector* StartPoints() const { return startPoints; }

 private:
  void TakeSpaces();

  BaseObject* deformer;
  BaseDocument* doc;
  BaseObject* object;
  BaseThread* thread;
  BaseTime time;
  PointObject* points = nullptr;
  LONG pointCount = 0;
  Bool isPolygonObject = false;
  const CPolygon* polygons = nullptr;
  LONG polygonCount = 0;
  Matrix objectMatrix;
  Matrix deformerMatrix;
  Matrix toDeformer;
  Matrix fromDeformer;
  BaseObject* gizmo = nullptr;
  Matrix gizmoMatrix;
  BaseObject* owner = nullptr;
  Bool ownerSearched = false;
  Vector* normals = nullptr;
  Vector* restCopy = nullptr;
  const Vector* startPoints = nullptr;
};

/// The common base of the deformers.
class KWDeformerBase : public ObjectData {
 public:
  ~KWDeformerBase() override;

  /// Writes the shared defaults and creates the falloff; false when it cannot be allocated.
  Bool Init(GeListNode* node) override;
  /// Releases the falloff.
  void Free(GeListNode* node) override;
  /// Passes every message to the falloff, then handles creation from the menu (enables the
  /// deformer; with Shift held it is placed on the active object) and the create-map button.
  /// Always true.
  Bool Message(GeListNode* node, LONG type, void* data) override;
  /// Copies the falloff into the copy's falloff.
  Bool CopyTo(NodeData* dest, GeListNode* source, GeListNode* destNode, LONG flags,
              AliasTrans* trans) override;
  /// Loads the node type's description and appends the falloff's parameters; false when the
  /// description cannot be loaded.
  Bool GetDescription(GeListNode* node, Description* description, LONG& flags) override;
  /// The maximum distance is editable only in distance mode, the maximum angle only in angle
  /// mode.
  Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& data, LONG flags,
                    const BaseContainer* itemdesc) override;
  /// Draws the falloff, and in the handle pass every handle.
  Bool Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) override;
  /// The one entry of every deformation: converts the older map link when the deformer asks
  /// for it, prepares the falloff at the gizmo object, gathers the `DeformContext` and hands it
  /// to the deformer's `Deform`.
  Bool ModifyObject(BaseObject* mod, BaseDocument* doc, BaseObject* op, const Matrix& opMg,
                    const Matrix& modMg, Real lod, LONG flags, BaseThread* thread) final;
  /// Marks the deformer dirty when its gizmo matrix, its falloff shape or its parameters
  /// changed.
  void CheckDirty(BaseObject* op, BaseDocument* doc) override;
  /// The deformer's own handles plus the falloff's.
  LONG GetHandleCount(BaseObject* op) override;
  /// Handle i in the deformer's local space: below ownHandleCount the deformer's own
  /// (`GetOwnHandle`), from there on falloff handle i − ownHandleCount.
  void GetHandle(BaseObject* op, LONG i, HandleInfo& info) override;
  /// Moves handle i to `p` (deformer-local): an own handle through `SetOwnHandle`, a falloff
  /// handle through the falloff.
  void SetHandle(BaseObject* op, LONG i, Vector p, const HandleInfo& info) override;

  /// The matrix for a deformer created with Shift held on an object with global matrix
  /// `objectMatrix` and local bounding box `centre` ± `halfSize`: that matrix moved to the box
  /// centre.
  virtual Matrix GetPlacementMatrix(const Matrix& objectMatrix, const Vector& centre,
                                    const Vector& halfSize);

  C4D_Falloff* GetFalloff() const { return falloff; }
  const Matrix& GetLastGizmoMatrix() const { return lastGizmoMatrix; }
  LONG GetLastFalloffShape() const { return lastFalloffShape; }
  LONG GetOwnHandleCount() const { return ownHandleCount; }

 protected:
  explicit KWDeformerBase(MapLinkConversion mapLink) : mapLinkConversion(mapLink) {}

  /// The deformer's part of a deformation: reads its parameters, prepares what the point loop
  /// needs (an outline, paths, normals), and runs its per-point rule through `ApplyRule`.
  /// True also when it leaves the points alone; false only when memory is exhausted.
  virtual Bool Deform(DeformContext& context) = 0;

  /// The deform frame around `rule`, a callable
  /// `DeformedPoint (LONG index, const Vector& position, Real falloffWeight,
  /// Real restrictionWeight)` taking and returning positions in `space`: skips objects without
  /// points, takes the restriction weights, clears and writes the difference maps, samples the
  /// falloff at each point's global position before it moves, polls the break test every 64
  /// points and sends the update message. A point the rule leaves where it was keeps its exact
  /// coordinates. False only when a working buffer cannot be allocated; then no point moves.
  template <class Rule>
  Bool ApplyRule(DeformContext& context, DifferenceModes modes, const Rule& rule,
                 RuleSpace space = RuleSpace::kDeformer);

  /// Turns the older map link into a map name: when it resolves in the document, a console
  /// line tells the user, the linked tag's name becomes the map name and the link is cleared.
  static void ConvertMapLink(BaseObject* op, BaseDocument* doc);

  /// Prepares the falloff for this evaluation at the context's gizmo object. A shape that
  /// cannot be prepared (not loaded) weighs every point 0, so nothing moves.
  void PrepareFalloff(const DeformContext& context);

  /// The document of a creation message (its data), or the deformer's own.
  static BaseDocument* MenuDocument(BaseObject* op, void* data) {
    return data ? static_cast<BaseDocument*>(data) : op->GetDocument();
  }

  /// With Shift held and an active object in `doc`, places `op` on that object
  /// (`GetPlacementMatrix`) and returns the object; otherwise changes nothing and returns null.
  BaseObject* PlaceOnActiveObject(BaseObject* op, BaseDocument* doc);

  /// The falloff's drawing for this pass.
  void DrawFalloff(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh);
  /// Every handle (own and falloff) in the deformer's matrix, the highlighted one in its own
  /// colour.
  void DrawHandles(BaseObject* op, BaseDraw* bd, BaseDrawHelp* bh);

  /// Own handle i (0 <= i < ownHandleCount) in the deformer's local space.
  virtual void GetOwnHandle(BaseObject* op, LONG i, HandleInfo& info) {}
  /// Own handle i moved to `p` (deformer-local): sets the parameter it stands for.
  virtual void SetOwnHandle(BaseObject* op, LONG i, const Vector& p) {}

  C4D_Falloff* falloff = nullptr;
  Matrix lastGizmoMatrix;
  LONG lastFalloffShape = 0;
  LONG ownHandleCount = 0;

 private:
  /// Everything the point loop needs, gathered before it runs.
  struct DeformPass {
    Vector* points = nullptr;
    LONG count = 0;
    Matrix objectMatrix;  ///< object-local to global
    Matrix toRule;        ///< object-local to the rule's space
    Matrix fromRule;      ///< the rule's space to object-local
    /// The rule's space is the object's own (toRule is the identity): points are used as they
    /// are instead of going through two matrices that would not change them.
    Bool sameSpace = false;
    SReal* restriction = nullptr;
    VariableTag* objectMap = nullptr;
    VariableTag* ownerMap = nullptr;
    Real maxDistance = 0.0;
    Real maxAngle = 0.0;
    const SplineData* curve = nullptr;
    LONG mapMode = 0;
    C4D_Falloff* falloff = nullptr;
    BaseThread* thread = nullptr;
  };
  enum class Prepared { kReady, kNothingToDo, kFailed };
  enum class MapWrite { kNone, kDistance, kAngle };

  Prepared PreparePass(DeformContext& context, RuleSpace space, DeformPass& pass);
  static MapWrite ChooseMapWrite(const DeformPass& pass, DifferenceModes modes);
  static DifferenceMapWriter MapWriter(const DeformPass& pass, MapWrite kind);
  static void FinishPass(const DeformContext& context, DeformPass& pass);
  void CreateMapCommand(BaseObject* op);
  /// Takes falloff space (the gizmo object's) into the deformer's local space.
  static Matrix FalloffToLocal(BaseObject* op);

  /// Points per run of the point loop; the break test is polled once per run.
  static constexpr LONG kPointRun = DifferenceMapWriter::kMaxRun;
  /// The falloff weights of `count` (at most kPointRun) object-local `points`, each sampled at
  /// its global position before deformation; 0 without a falloff.
  static void SampleFalloff(const DeformPass& pass, const Vector* points, LONG count,
                            Real* weights);

  template <MapWrite kMaps, class Rule>
  static void RunPointLoop(DeformPass& pass, const Rule& rule);

  const MapLinkConversion mapLinkConversion;
};

template <KWDeformerBase::MapWrite kMaps, class Rule>
void KWDeformerBase::RunPointLoop(DeformPass& pass, const Rule& rule) {
  // The points go in runs of kPointRun: the falloff weighs a whole run in one call, the maps
  // are written once per run, and the start of each run is where the break test is polled
  // (every 64 points).
  Real falloffWeights[kPointRun];
  Real mapMeasures[kPointRun];
  Bool mapped[kPointRun];
  const DifferenceMapWriter maps = MapWriter(pass, kMaps);
  for (LONG start = 0; start < pass.count; start += kPointRun) {
    if (pass.thread && pass.thread->TestBreak()) break;
    const LONG runLength = pass.count - start < kPointRun ? pass.count - start : kPointRun;
    Vector* points = pass.points + start;
    SampleFalloff(pass, points, runLength, falloffWeights);
    Bool allMapped = true;
    for (LONG k = 0; k < runLength; ++k) {
      const LONG i = start + k;
      const Vector local = points[k];
      const Vector rulePos = pass.sameSpace ? local : pass.toRule * local;
      const Real restrictionWeight = pass.restriction ? pass.restriction[i] : 1.0;
      const DeformedPoint moved = rule(i, rulePos, falloffWeights[k], restrictionWeight);
      // An untouched point keeps its exact coordinates instead of a round trip through the
      // matrices, so zero weights leave the mesh bit for bit as it was.
      const Vector newLocal = moved.position == rulePos ? local
                              : pass.sameSpace          ? moved.position
                                                        : pass.fromRule * moved.position;
      if constexpr (kMaps == MapWrite::kDistance) {
        const Vector shift = newLocal - local;
        mapMeasures[k] = Dot(shift, shift);
      } else if constexpr (kMaps == MapWrite::kAngle) {
        mapMeasures[k] = moved.angle;
      }
      if constexpr (kMaps != MapWrite::kNone) {
        mapped[k] = moved.mapped;
        allMapped &= moved.mapped;
      }
      points[k] = newLocal;
    }
    // Most runs have every point mapped and are stored as one block.
    if constexpr (kMaps != MapWrite::kNone) {
      maps.WriteRun(start, runLength, mapMeasures, allMapped ? nullptr : mapped);
    }
  }
}

template <class Rule>
Bool KWDeformerBase::ApplyRule(DeformContext& context, DifferenceModes modes, const Rule& rule,
                               RuleSpace space) {
  DeformPass pass;
  switch (PreparePass(context, space, pass)) {
    case Prepared::kNothingToDo:
      return true;
    case Prepared::kFailed:
      return false;
    case Prepared::kReady:
      break;
  }
  switch (ChooseMapWrite(pass, modes)) {
    case MapWrite::kNone:
      RunPointLoop<MapWrite::kNone>(pass, rule);
      break;
    case MapWrite::kDistance:
      RunPointLoop<MapWrite::kDistance>(pass, rule);
      break;
    case MapWrite::kAngle:
      RunPointLoop<MapWrite::kAngle>(pass, rule);
      break;
  }
  FinishPass(context, pass);
  return true;
}

/*
 * Gives every deformer its shared plumbing: falloff ownership, difference-map creation and
 * writing, handle and draw routing, dirty checks and the deform frame. `ModifyObject` builds a
 * `DeformContext`, prepares the falloff at the gizmo object and calls the deformer's `Deform`.
 * That deformer then runs its rule through `ApplyRule`, which uses `PreparePass`,
 * `ChooseMapWrite`, `RunPointLoop` and `FinishPass` in that order. The maps a pass writes are
 * found by the name in `DEFORMERBASE_MAPNAME`, which `CreateDifferenceMaps` sets through the
 * create-map button. The falloff pointer is shared by every one of these paths.
 */
#include "deformers/common/kw_deformerbase.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr const char* kDifferenceMapSuffix = ".DifferenceMap";
constexpr LONG kHandleSize = 3;

/// Clamps a map value into 0..1; a NaN (from a NaN point) counts as no movement.
Real ClampUnit(Real v) {
  // The negated test catches negatives and NaN alike, since every comparison with NaN is false.
  if (!(v >= 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

// Passed with `__LINE__` to `GeAllocArray` to identify the allocation site of the context's
// buffers.
constexpr const char* kSourceTag = "kw_c4dpluginapi\\source\\kw_deformerbase";

/// Stores `values` at `start`.. of `tag`, as far as the tag has values; a null tag is ignored.
/// With `mapped`, a point whose flag is false keeps its value.
void StoreMapRun(VariableTag* tag, LONG start, LONG count, const SReal* values,
                 const Bool* mapped) {
  // The run is cut at the tag's data count: with start 60, count 64 and a 100-value map, end is
  // 100 and only 40 values are stored.
  if (!tag || start < 0) return;
  const LONG end = std::min(start + count, tag->GetDataCount());
  if (end <= start) return;
  SReal* target = tag->GetDataAddressW() + start;
  if (!mapped) {
    std::copy(values, values + (end - start), target);
    return;
  }
  for (LONG k = 0; k < end - start; ++k) {
    if (mapped[k]) target[k] = values[k];
  }
}

// False when the keyboard state cannot be read, so a failed poll behaves as Shift not held.
Bool ShiftHeld() {
  BaseContainer state;
  if (!GetInputState(BFM_INPUT_KEYBOARD, BFM_INPUT_CHANNEL, state)) return false;
  return (state.GetLong(BFM_INPUT_QUALIFIER) & QUALIFIER_SHIFT) != 0;
}

/// Calls `visit` for every point object of `root`'s subtree (root first, depth-first
/// pre-order) except `skip`.
template <class Visit>
void ForEachPointObject(BaseObject* root, const BaseObject* skip, Visit&& visit) {
  VisitTree(root, [&](BaseObject* node) {
    if (node != skip && node->IsInstanceOf(Opoint)) visit(ToPoint(node));
  });
}

// A tag of any type with this name makes the name taken; the deformer itself is skipped. Once a
// clash is found, remaining objects are still visited but their tags are not scanned.
Bool IsUniqueMapName(BaseObject* root, const BaseObject* deformer, const String& name) {
  Bool unique = true;
  ForEachPointObject(root, deformer, [&](PointObject* object) {
    for (BaseTag* tag = object->GetFirstTag(); tag && unique; tag = tag->GetNext()) {
      if (tag->GetName() == name) unique = false;
    }
  });
  return unique;
}

}  // namespace

void ClearVertexMap(VariableTag* tag) {
  if (!tag) return;
  SReal* values = tag->GetDataAddressW();
  for (LONG i = 0; i < tag->GetDataCount(); ++i) values[i] = 0.0f;
}

SReal DifferenceMapWriter::Value(Real measure) const {
  Real v = ClampUnit(measure / maximum_);
  if (curve_ && curve_->GetKnotCount() > 0) v = curve_->GetPoint(v).y;
  return static_cast<SReal>(v);
}

void DifferenceMapWriter::WriteRun(LONG start, LONG count, const Real* measures,
                                   const Bool* mapped) const {
  if (!(maximum_ > 0.0) || (!objectMap_ && !ownerMap_)) return;
  SReal values[kMaxRun];
  if (measure_ == Measure::kDistance) {
    for (LONG k = 0; k < count; ++k) values[k] = Value(std::sqrt(measures[k]));
  } else {
    for (LONG k = 0; k < count; ++k) values[k] = Value(std::abs(measures[k]));
  }
  StoreMapRun(objectMap_, start, count, values, mapped);
  StoreMapRun(ownerMap_, start, count, values, mapped);
}

VariableTag* CreateDifferenceMaps(BaseObject* deformer) {
  if (!deformer) return nullptr;
  BaseObject* parent = deformer->GetUp();
  if (!parent) return nullptr;

  const String base = deformer->GetName() + kDifferenceMapSuffix;
  String name = base;
  // Tries the base name first, then ".1", ".2" and so on: with "Bend.DifferenceMap" and
  // "Bend.DifferenceMap.1" taken, the maps get "Bend.DifferenceMap.2".
  for (LONG counter = 1; !IsUniqueMapName(parent, deformer, name); ++counter) {
    name = base + "." + std::to_string(counter);
  }

  // The name is unique in the subtree, so every tag carrying it afterwards is one of ours:
  // that is how a failed creation is rolled back without a list of what was made.
  VariableTag* first = nullptr;
  Bool failed = false;
  ForEachPointObject(parent, deformer, [&](PointObject* object) {
    if (failed) return;
    // Sized to the object's point count so map index i matches point i.
    VariableTag* tag = object->MakeVariableTag(Tvertexmap, object->GetPointCount());
    if (!tag) {
      failed = true;
      return;
    }
    tag->SetName(name);
    if (!first) first = tag;
  });
  if (failed) {
    ForEachPointObject(parent, deformer, [&](PointObject* object) {
      BaseTag* tag = FindTagByName(object, name, Tvertexmap);
      if (!tag) return;
      object->RemoveTag(tag);
      BaseTag::Free(tag);
    });
    return nullptr;
  }
  // Undo entries are added only after every map exists, so a rolled-back creation leaves none
  // behind.
  ForEachPointObject(parent, deformer, [&](PointObject* object) {
    BaseDocument* doc = object->GetDocument();
    if (doc) doc->AddUndo(UNDOTYPE_NEW, FindTagByName(object, name, Tvertexmap));
  });
  return first;
}

KWDeformerBase::~KWDeformerBase() {
  // The host calls Free first; this only covers an instance that never got that far.
  if (falloff) C4D_Falloff::Free(falloff);
}

Bool KWDeformerBase::Init(GeListNode* node) {
  auto* op = static_cast<BaseObject*>(node);
  // An existing falloff is kept rather than allocated again.
  if (!falloff) falloff = C4D_Falloff::Alloc();
  if (!falloff) return false;
  BaseContainer* bc = op->GetDataInstance();
  bc->SetReal(DEFORMERBASE_MAXDISTANCE, DEFORMERBASE_MAXDISTANCE_DEFAULT);
  bc->SetReal(DEFORMERBASE_MAXANGLE, DEFORMERBASE_MAXANGLE_DEFAULT);
  falloff->InitFalloff(bc, op->GetDocument(), op);
  // Seeds the baseline `CheckDirty` compares the gizmo matrix against.
  lastGizmoMatrix = falloff->GetMg();
  ownHandleCount = 0;
  return true;
}

void KWDeformerBase::Free(GeListNode* node) {
  if (falloff) C4D_Falloff::Free(falloff);
  // Cleared so the destructor does not release the falloff a second time.
  falloff = nullptr;
}

Bool KWDeformerBase::Message(GeListNode* node, LONG type, void* data) {
  auto* op = static_cast<BaseObject*>(node);
  // The falloff sees every message, whatever its type, before the switch below.
  if (falloff) falloff->Message(type, op->GetDataInstance(), data);
  switch (type) {
    case MSG_MENUPREPARE: {
      op->SetDeformMode(true);
      PlaceOnActiveObject(op, MenuDocument(op, data));
      break;
    }
    case MSG_DESCRIPTION_COMMAND: {
      const auto* command = static_cast<const DescriptionCommand*>(data);
      if (command && command->id.id == DEFORMERBASE_CREATEMAP) CreateMapCommand(op);
      break;
    }
    default:
      break;
  }
  return true;
}

void KWDeformerBase::CreateMapCommand(BaseObject* op) {
  BaseDocument* doc = op->GetDocument();
  if (!doc) return;
  // A group that is already open (a script batching commands) takes our entries too.
  const Bool opened = doc->StartUndo();
  if (VariableTag* tag = CreateDifferenceMaps(op)) {
    // The change undo is recorded before the map name is written, so undoing restores the previous
    // name.
    doc->AddUndo(UNDOTYPE_CHANGE, op);
    op->GetDataInstance()->SetString(DEFORMERBASE_MAPNAME, tag->GetName());
  }
  // Only a group this call opened is closed here.
  if (opened) doc->EndUndo();
}

Bool KWDeformerBase::CopyTo(NodeData* dest, GeListNode* source, GeListNode* destNode, LONG flags,
                            AliasTrans* trans) {
  if (!ObjectData::CopyTo(dest, source, destNode, flags, trans)) return false;
  auto* target = static_cast<KWDeformerBase*>(dest);
  // A falloff missing on either side is not an error; the copy then keeps its own falloff as it
  // is.
  if (!falloff || !target || !target->falloff) return true;
  return falloff->CopyTo(target->falloff);
}

Bool KWDeformerBase::GetDescription(GeListNode* node, Description* description, LONG& flags) {
  if (!description || !description->LoadDescription(node->GetType())) return false;
  if (falloff) {
    falloff->AddFalloffToDescription(description,
                                     static_cast<BaseList2D*>(node)->GetDataInstance());
  }
  // Set before the base call so the base knows the description is already loaded.
  flags |= DESCFLAGS_DESC_LOADED;
  return ObjectData::GetDescription(node, description, flags);
}

Bool KWDeformerBase::GetDEnabling(GeListNode* node, const DescID& id, const GeData& data,
                                  LONG flags, const BaseContainer* itemdesc) {
  const LONG mode =
      static_cast<BaseList2D*>(node)->GetDataInstance()->GetLong(DEFORMERBASE_MAPMODE);
  if (id.id == DEFORMERBASE_MAXDISTANCE) return mode == DEFORMERBASE_MAPMODE_DISTANCE;
  if (id.id == DEFORMERBASE_MAXANGLE) return mode == DEFORMERBASE_MAPMODE_ANGLE;
  // Every other parameter falls back to the base rule.
  return ObjectData::GetDEnabling(node, id, data, flags, itemdesc);
}

Bool KWDeformerBase::Draw(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) {
  DrawFalloff(op, drawpass, bd, bh);
  if (drawpass == DRAWPASS_HANDLES) DrawHandles(op, bd, bh);
  return true;
}

void KWDeformerBase::CheckDirty(BaseObject* op, BaseDocument* doc) {
  const Matrix gizmo = GetGizmoMatrix(op);
  // Three independent triggers follow: a moved gizmo, a changed falloff shape, or a nonzero dirty
  // count on the parameters. Any one of them marks the deformer dirty.
  if (!MatrixEqual(gizmo, lastGizmoMatrix)) {
    op->SetDirty(DIRTYFLAGS_DATA);
    lastGizmoMatrix = gizmo;
  }
  BaseContainer* bc = op->GetDataInstance();
  const LONG shape = bc->GetLong(FALLOFF_MODE);
  if (shape != lastFalloffShape) {
    lastFalloffShape = shape;
    op->SetDirty(DIRTYFLAGS_DATA);
    // The falloff is switched to the new shape here, so its sampling follows the parameter.
    if (falloff) falloff->SetMode(shape, bc);
  }
  if (bc->GetDirty() != 0) op->SetDirty(DIRTYFLAGS_DATA);
}

LONG KWDeformerBase::GetHandleCount(BaseObject* op) {
  const LONG falloffHandles = falloff ? falloff->GetHandleCount(op->GetDataInstance()) : 0;
  return falloffHandles + ownHandleCount;
}

Matrix KWDeformerBase::FalloffToLocal(BaseObject* op) {
  // Gizmo-global into global, then global into deformer-local through the inverse of the
  // deformer's own matrix.
  return MatrixMul(MatrixInvert(op->GetMg()), GetGizmoMatrix(op));
}

void KWDeformerBase::GetHandle(BaseObject* op, LONG i, HandleInfo& info) {
  if (i < 0) return;
  // Own handles occupy the lowest indices: with ownHandleCount 2, index 5 is falloff handle 3.
  if (i < ownHandleCount) {
    GetOwnHandle(op, i, info);
    return;
  }
  if (!falloff) return;
  falloff->GetHandle(i - ownHandleCount, op->GetDataInstance(), info);
  const Matrix toLocal = FalloffToLocal(op);
  // The falloff reports its handle in its own space; the deformer draws and drags in local space.
  TransformPoint(toLocal, info.position);
  // A direction must not pick up the anchor's offset: only the axes turn it.
  info.direction = toLocal.TransformDirection(info.direction);
}

void KWDeformerBase::SetHandle(BaseObject* op, LONG i, Vector p, const HandleInfo& info) {
  if (i < 0) return;
  if (i < ownHandleCount) {
    SetOwnHandle(op, i, p);
    return;
  }
  if (!falloff) return;
  // The inverse mapping takes the deformer-local drag point back into the falloff's space before
  // the falloff reads it.
  TransformPoint(MatrixInvert(FalloffToLocal(op)), p);
  falloff->SetHandle(i - ownHandleCount, p, op->GetDataInstance(), info);
}

Matrix KWDeformerBase::GetPlacementMatrix(const Matrix& objectMatrix, const Vector& centre,
                                          const Vector& halfSize) {
  Matrix placed = objectMatrix;
  // The axes stay the object's; only the offset moves to the box centre, taken into global space.
  placed.off = objectMatrix * centre;
  return placed;
}

BaseObject* KWDeformerBase::PlaceOnActiveObject(BaseObject* op, BaseDocument* doc) {
  if (!doc || !ShiftHeld()) return nullptr;
  BaseObject* active = doc->GetActiveObject();
  if (!active) return nullptr;
  // The active object's bounding box, given by its centre and radius, supplies the placement.
  op->SetMg(GetPlacementMatrix(active->GetMg(), active->GetMp(), active->GetRad()));
  return active;
}

void KWDeformerBase::DrawFalloff(BaseObject* op, LONG drawpass, BaseDraw* bd, BaseDrawHelp* bh) {
  if (falloff) falloff->Draw(bd, bh, drawpass, op->GetDataInstance());
}

void KWDeformerBase::DrawHandles(BaseObject* op, BaseDraw* bd, BaseDrawHelp* bh) {
  // Handle positions are deformer-local, so drawing happens in the deformer's global matrix.
  bd->SetMatrix_Matrix(op, bh->GetMg());
  const LONG highlighted = op->GetHighlightHandle(bd);
  const LONG count = GetHandleCount(op);
  for (LONG i = 0; i < count; ++i) {
    HandleInfo info;
    GetHandle(op, i, info);
    // The index compared is the combined one, so own and falloff handles highlight the same way.
    bd->SetPen(bd->GetViewColor(i == highlighted ? VIEWCOLOR_ACTIVEHANDLES : VIEWCOLOR_HANDLES));
    bd->DrawHandle(info.position, kHandleSize);
  }
}

DeformContext::DeformContext(BaseObject* deformer, BaseDocument* doc, BaseObject* object,
                             const Matrix& objectMatrix, const Matrix& deformerMatrix,
                             BaseThread* thread)
    : deformer(deformer),
      doc(doc),
      object(object),
      thread(thread),
      time(doc ? doc->GetTime() : BaseTime()),
      objectMatrix(objectMatrix),
      deformerMatrix(deformerMatrix) {
  if (object && object->IsInstanceOf(Opoint)) {
    points = ToPoint(object);
    pointCount = points->GetPointCount();
    // Polygon data is taken only for polygon objects; other point objects keep null and 0.
    if (object->IsInstanceOf(Opolygon)) {
      isPolygonObject = true;
      polygons = ToPoly(object)->GetPolygonR();
      polygonCount = ToPoly(object)->GetPolygonCount();
    }
  }
  // Runs last, because it reads both matrices already stored above.
  TakeSpaces();
}

DeformContext::~DeformContext() {
  GeFree(normals);
  GeFree(restCopy);
}

void DeformContext::TakeSpaces() {
  // Object-local to global, then global to deformer-local.
  toDeformer = MatrixMul(MatrixInvert(deformerMatrix), objectMatrix);
  fromDeformer = MatrixInvert(toDeformer);
  gizmo = GetGizmoObject(deformer);
  gizmoMatrix = gizmo->GetMg();
}

void DeformContext::SetDeformerMatrix(const Matrix& placed) {
  deformerMatrix = placed;
  TakeSpaces();
  GeFree(normals);
  // Normals were computed in the old deformer space, so they are dropped and recomputed on the
  // next request.
  normals = nullptr;
}

BaseObject* DeformContext::Owner() {
  // The flag caches a null result as well, so a failed search is not repeated.
  if (!ownerSearched) {
    owner = FindCacheOwner(object, deformer);
    ownerSearched = true;
  }
  return owner;
}

const Vector* DeformContext::Normals() {
  if (normals || pointCount <= 0) return normals;
  normals = GeAllocArray<Vector>(pointCount, kSourceTag, __LINE__);
  if (!normals) return nullptr;
  // Reads the object's current points, so it must be requested before the point loop moves them.
  if (!CalcVertexNormals(RestPoints(), toDeformer, true, normals, object)) {
    GeFree(normals);
    // Freed and nulled on failure, so a later call tries again.
    normals = nullptr;
  }
  return normals;
}

const Vector* DeformContext::KeepRestPoints() {
  if (restCopy || pointCount <= 0) return restCopy;
  restCopy = GeAllocArray<Vector>(pointCount, kSourceTag, __LINE__);
  // Copied once; later calls return the same copy even if the points have since moved.
  if (restCopy) std::copy(RestPoints(), RestPoints() + pointCount, restCopy);
  return restCopy;
}

Bool KWDeformerBase::ModifyObject(BaseObject* mod, BaseDocument* doc, BaseObject* op,
                                  const Matrix& opMg, const Matrix& modMg, Real lod, LONG flags,
                                  BaseThread* thread) {
  // Runs before the context is built, so the deformer's parameters already hold the converted map
  // name.
  if (mapLinkConversion == MapLinkConversion::kConvert) ConvertMapLink(mod, doc);
  DeformContext context(mod, doc, op, opMg, modMg, thread);
  PrepareFalloff(context);
  return Deform(context);
}

void KWDeformerBase::ConvertMapLink(BaseObject* op, BaseDocument* doc) {
  BaseContainer* bc = op->GetDataInstance();
  if (BaseList2D* linked = bc->GetLink(DEFORMERBASE_MAPLINK, doc)) {
    GePrint("tag exists ... ");
    // From now on the map is found by this name; the cleared link is not read again.
    bc->SetString(DEFORMERBASE_MAPNAME, linked->GetName());
    bc->SetLink(DEFORMERBASE_MAPLINK, nullptr);
  }
}

void KWDeformerBase::PrepareFalloff(const DeformContext& context) {
  if (falloff) {
    // Prepared at the gizmo object, so the falloff follows an anchor target rather than the
    // deformer.
    falloff->InitFalloff(context.Deformer()->GetDataInstance(), context.Document(),
                         context.GizmoObject());
  }
}

KWDeformerBase::Prepared KWDeformerBase::PreparePass(DeformContext& context, RuleSpace space,
                                                     DeformPass& pass) {
  PointObject* object = context.Points();
  if (!object || object->GetPointCount() <= 0) return Prepared::kNothingToDo;

  // Everything that can fail comes first, so a failure leaves points and maps untouched.
  Bool allocationFailed = false;
  // The restriction may be null when none applies; the loop then weighs every point 1.
  pass.restriction = object->CalcVertexMap(context.Deformer(), &allocationFailed);
  if (allocationFailed) {
    // Deforming without the restriction would move points the user has excluded.
    GeFree(pass.restriction);
    return Prepared::kFailed;
  }

  const BaseContainer& bc = context.Parameters();
  const String mapName = bc.GetString(DEFORMERBASE_MAPNAME);
  // An empty name selects nothing: unnamed vertex maps are not ours to overwrite.
  if (!mapName.empty()) {
    BaseObject* owner = context.Owner();
    // The owner's map is used only with the same point count, since maps are written by point
    // index.
    if (owner && owner->IsInstanceOf(Opoint) &&
        ToPoint(owner)->GetPointCount() == object->GetPointCount()) {
      pass.ownerMap = static_cast<VariableTag*>(FindTagByName(owner, mapName, Tvertexmap));
      // Cleared so points the rule leaves unmapped read 0 afterwards.
      ClearVertexMap(pass.ownerMap);
    }
    pass.objectMap = static_cast<VariableTag*>(FindTagByName(object, mapName, Tvertexmap));
    ClearVertexMap(pass.objectMap);
  }
  pass.maxDistance = bc.GetReal(DEFORMERBASE_MAXDISTANCE);
  pass.curve = bc.GetCustomDataType(DEFORMERBASE_MAPCURVE, CUSTOMDATATYPE_SPLINE);
  pass.mapMode = bc.GetLong(DEFORMERBASE_MAPMODE);
  pass.maxAngle = bc.GetReal(DEFORMERBASE_MAXANGLE);

  pass.points = object->GetPointW();
  pass.count = object->GetPointCount();
  // Nothing can fail from here on, so the object may take the shape the deformation starts
  // from.
  if (const Vector* start = context.StartPoints()) {
    // Overwrites the arrived points; the falloff is then sampled at the start shape.
    std::copy(start, start + pass.count, pass.points);
  }
  pass.objectMatrix = context.ObjectMatrix();
  if (space == RuleSpace::kGlobal) {
    // In global space the rule sees object-local points through the object's matrix, and
    // `fromRule` brings them back.
    pass.toRule = context.ObjectMatrix();
    pass.fromRule = MatrixInvert(pass.toRule);
  } else {
    pass.toRule = context.ToDeformer();
    pass.fromRule = context.FromDeformer();
  }
  // Exact comparison with the default matrix, taken to be the identity; any other matrix sends
  // points through both transforms.
  pass.sameSpace = pass.toRule == Matrix();
  pass.falloff = falloff;
  pass.thread = context.Thread();
  return Prepared::kReady;
}

KWDeformerBase::MapWrite KWDeformerBase::ChooseMapWrite(const DeformPass& pass,
                                                        DifferenceModes modes) {
  // Without a map to write, the map mode is irrelevant.
  if (!pass.objectMap && !pass.ownerMap) return MapWrite::kNone;
  if (modes == DifferenceModes::kDistanceOnly) return MapWrite::kDistance;
  switch (pass.mapMode) {
    case DEFORMERBASE_MAPMODE_DISTANCE:
      return MapWrite::kDistance;
    case DEFORMERBASE_MAPMODE_ANGLE:
      return MapWrite::kAngle;
    default:
      // A mode other than 0 or 1 writes nothing.
      return MapWrite::kNone;
  }
}

DifferenceMapWriter KWDeformerBase::MapWriter(const DeformPass& pass, MapWrite kind) {
  switch (kind) {
    case MapWrite::kDistance:
      return DifferenceMapWriter(pass.objectMap, pass.ownerMap,
                                 DifferenceMapWriter::Measure::kDistance, pass.maxDistance,
                                 pass.curve);
    case MapWrite::kAngle:
      return DifferenceMapWriter(pass.objectMap, pass.ownerMap,
                                 DifferenceMapWriter::Measure::kAngle, pass.maxAngle, pass.curve);
    case MapWrite::kNone:
      break;
  }
  // A writer with no maps and maximum 0 does nothing on `WriteRun`.
  return DifferenceMapWriter(nullptr, nullptr, DifferenceMapWriter::Measure::kDistance, 0.0,
                             nullptr);
}

void KWDeformerBase::SampleFalloff(const DeformPass& pass, const Vector* points, LONG count,
                                   Real* weights) {
  if (!pass.falloff) {
    // Zero weights make weighted rules leave every point as it was.
    std::fill_n(weights, count, 0.0);
    return;
  }
  // The object matrix lets the falloff weigh each object-local point at its global position.
  pass.falloff->MultiSample(points, pass.objectMatrix, weights, count);
}

void KWDeformerBase::FinishPass(const DeformContext& context, DeformPass& pass) {
  GeFree(pass.restriction);
  // Sent even when the break test ended the loop early, since points may already have moved.
  context.Object()->Message(MSG_UPDATE);
}

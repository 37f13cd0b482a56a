/*
 * Computes a falloff weight from distances to scene objects linked into an inner group and an
 * outer group. Init creates the four testers. InitFalloff reads the links and parameters into
 * member state, then prepares spline samples and polygon indexes. Sample resets the testers and
 * hands each inner source to the tester of its type, then takes the nearest group distance. It
 * does the same for the outer list or the outer object and combines the two distances with
 * FieldwiseWeight. CheckDirty rereads the same state and compares it with snapshots, GetDVisible
 * uses it to hide slots, and FreeFalloff releases the testers.
 */
#include "falloff/fieldwise.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSourceTag = "fieldwise\\source\\fieldwise";

// Defaults.
constexpr LONG kDefaultMode = FIELDWISE_MODE_OUTER_OBJECT;
constexpr Real kDefaultDistance = 1000.0;
// Sampling and precision are stored as one minus a step, so 0.98 gives a coarse spline step of
// 0.02 and 0.998 a finest step of 0.002.
constexpr Real kDefaultSplineSampling = 0.98;
constexpr Real kDefaultSplinePrecision = 0.998;

/// Every change an object can have that moves or reshapes what a source measures.
constexpr LONG kSourceChanges = DIRTYFLAGS_ALL_KINDS;

// Host falloff parameters this shape leaves unused, and its own elements that are never shown.
constexpr LONG kAlwaysHidden[] = {FIELDWISE_BOUNDS_CHECK,
                                  FIELDWISE_INITIALISED,
                                  FIELDWISE_SPLINE_SEPARATOR,
                                  5101,
                                  5103,
                                  5120,
                                  5121,
                                  5123,
                                  5124,
                                  5125,
                                  5126,
                                  5127};

constexpr LONG kSplineLikeTypes[] = {5173, 1018655, 1019396, 440000054};
// Types in this closed range count as spline-like, in addition to the listed ones; IsSplineLike
// checks both.
constexpr LONG kFirstSplineGenerator = 5175, kLastSplineGenerator = 5189;
constexpr LONG kPrimitiveTypes[] = {Ocube, Osphere,  Oplatonic, Ocone,     Otorus,   Odisc,
                                    Otube, Opyramid, Oplane,    Ocylinder, Ocapsule, Ooiltank};

// A name longer than this is cut in a notice.
constexpr size_t kMaxShownName = 64;

// A linear search that works on a plain array as well as on a container, through std::begin and
// std::end.
template <class List>
Bool Contains(const List& list, LONG value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

/// `name` as a notice shows it: cut after kMaxShownName bytes (at a character boundary), with
/// its length in characters when it was cut.
String ShownName(const String& name) {
  // Sizes are in bytes, so a name of at most 64 bytes is returned whole.
  if (name.size() <= kMaxShownName) return name;
  // Steps the cut back while the byte at it is a UTF-8 continuation byte (10xxxxxx), so a
  // multibyte character is never split. name[64] exists because the size is above 64.
  size_t cut = kMaxShownName;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  // Counts each byte that is not a continuation byte, one per character. A 70-byte ASCII name
  // yields its first 64 bytes followed by "... (70 characters)".
  size_t characters = 0;
  for (unsigned char c : name) characters += (c & 0xC0) != 0x80 ? 1 : 0;
  return name.substr(0, cut) + "... (" + std::to_string(characters) + " characters)";
}

/// The object a link slot holds; a link to anything else (a tag) counts as empty.
BaseObject* LinkedObject(const BaseContainer& bc, LONG id) {
  return dynamic_cast<BaseObject*>(bc.GetLink(id, nullptr));
}

BaseObject* Resolve(const BaseLink& link) {
  return static_cast<BaseObject*>(link.GetNode());
}

/// True when `x` is in `links`, in any slot but `except`.
template <class Links>
Bool Uses(const Links& links, const BaseObject* x, LONG except = -1) {
  // `except` lets ReadLinks skip the slot being refilled, so an object that stays in its own slot
  // is not refused as a duplicate of itself.
  for (LONG j = 0; j < static_cast<LONG>(links.size()); ++j) {
    if (j != except && links[j].GetNode() == x) return true;
  }
  return false;
}

/// The highest slot that holds a source; 0 for an empty list.
template <class Links>
LONG LastUsed(const Links& links) {
  // The loop stops before slot 0, so 0 is returned both for an empty list and for a list whose
  // only source is in slot 0. Callers walk slots 0 to the result and skip empty ones.
  for (LONG i = static_cast<LONG>(links.size()) - 1; i > 0; --i) {
    if (links[i].GetNode()) return i;
  }
  return 0;
}

/// True when `x`, an object above it, one of its children or another child of its parent
/// changed since the host last evaluated it.
Bool IsModified(const BaseObject* x) {
  // Checks x and each ancestor up to the root, since a change above x can change its global
  // matrix.
  for (const BaseObject* op = x; op; op = op->GetUp()) {
    if (op->IsDirty(kSourceChanges)) return true;
  }
  // Only direct children are checked, not deeper descendants.
  for (const BaseObject* child = x->GetDown(); child; child = child->GetNext()) {
    if (child->IsDirty(kSourceChanges)) return true;
  }
  // A root object has no parent, so no siblings are checked for it.
  if (const BaseObject* parent = x->GetUp()) {
    for (const BaseObject* sibling = parent->GetDown(); sibling; sibling = sibling->GetNext()) {
      if (sibling != x && sibling->IsDirty(kSourceChanges)) return true;
    }
  }
  return false;
}

/// A group distance (kNoDistance: none) from a tester's best squared distance.
Real GroupDistanceOf(const DefaultTester& tester) {
  // Distances are compared squared throughout; the square root is taken once here, so a best of 16
  // gives 4.
  return tester.Measured() ? std::sqrt(tester.bestDistanceSq) : kNoDistance;
}

}  // namespace

// Worked values with R = 1000: d1 = 2 and d2 = 6 give 1 − 2/8 = 0.75. d2 = 300 alone gives part
// 700, whole 1000, weight 0.3. d1 = 250 alone gives 0.75. d2 = 1200 alone gives part 0, weight 1.
// d1 = 1200 alone gives whole 1200, weight 0.
Real FieldwiseWeight(Real inner, Real outer, Real ramp) {
  const Bool hasInner = inner != kNoDistance, hasOuter = outer != kNoDistance;
  // What is left of the ramp beyond a distance d: max(R − d, 0).
  auto rest = [ramp](Real d) { return ramp - d < 0.0 ? 0.0 : ramp - d; };
  // The weight is 1 − part / whole; a whole of 0 gives 0.
  Real part = 0.0, whole = 0.0;
  if (hasInner && hasOuter) {
    part = inner;
    whole = inner + outer;
  } else if (hasOuter) {
    part = rest(outer);
    whole = outer + part;
  } else if (hasInner) {
    part = inner;
    whole = inner + rest(inner);
  }
  // Reached with neither distance, with d1 = d2 = 0, and with a single distance of 0 when R ≤ 0.
  if (whole == 0.0) return 0.0;
  return 1.0 - part / whole;
}

Bool IsSplineLike(LONG type) {
  return (type >= kFirstSplineGenerator && type <= kLastSplineGenerator) ||
         Contains(kSplineLikeTypes, type);
}

Bool IsPrimitive(LONG type) {
  return Contains(kPrimitiveTypes, type);
}

// ---------------------------------------------------------------------------------------------
// Host operations

Bool Fieldwise::Init(FalloffDataData& data, BaseContainer* bc) {
  if (!KWPTFalloff::Init(data, bc)) return false;
  // Freeing first lets a repeated Init replace the testers instead of leaking those it made
  // before.
  FreeTesters();
  defaultTester = DefaultTester::Alloc();
  geometryTester = GeometryTester::Alloc();
  splineTester = SplineTester::Alloc();
  primitiveTester = PrimitiveTester::Alloc();
  // If any allocation failed, the testers that were created are freed too, so no partial set is
  // kept.
  if (!HasTesters()) {
    FreeTesters();
    return false;
  }
  SetDefaultValue(*bc, FIELDWISE_MODE, GeData(LONG{kDefaultMode}));
  SetDefaultValue(*bc, FIELDWISE_SPLINE_SAMPLING, GeData(kDefaultSplineSampling));
  SetDefaultValue(*bc, FIELDWISE_SPLINE_PRECISION, GeData(kDefaultSplinePrecision));
  SetDefaultValue(*bc, FIELDWISE_DISTANCE, GeData(kDefaultDistance));
  // These are written once: an owner the shape has initialised before keeps what it holds.
  if (!bc->GetBool(FIELDWISE_INITIALISED)) {
    bc->SetReal(FALLOFF_STRENGTH, 1.0);
    bc->SetBool(FIELDWISE_USE_POLYGONS, true);
    bc->SetBool(FIELDWISE_BOUNDS_CHECK, true);
    bc->SetBool(FIELDWISE_ALL_POLYGONS, false);
    bc->SetBool(FIELDWISE_INITIALISED, true);
  }
  title = "Fieldwise";
  return true;
}

void Fieldwise::ReadParameters(BaseContainer& bc) {
  Parameters p;
  p.mode = bc.GetLong(FIELDWISE_MODE);
  // The steps are stored inverted: a sampling value of 0.98 becomes a coarse step of 0.02.
  p.coarseStep = 1.0 - bc.GetReal(FIELDWISE_SPLINE_SAMPLING);
  p.fineStep = 1.0 - bc.GetReal(FIELDWISE_SPLINE_PRECISION);
  p.distance = bc.GetReal(FIELDWISE_DISTANCE);
  p.usePolygons = bc.GetBool(FIELDWISE_USE_POLYGONS);
  p.allPolygons = bc.GetBool(FIELDWISE_ALL_POLYGONS);
  // The outer object mode always measures polygons (its inside test needs them).
  if (p.mode == FIELDWISE_MODE_OUTER_OBJECT) p.usePolygons = true;
  // Cleared so that toggling the all-polygons option while polygons are off leaves Parameters
  // unchanged, and CheckDirty reports nothing.
  if (!p.usePolygons) p.allPolygons = false;
  // The coarse step is never finer than the finest step. Sampling 0.999 with precision 0.99 gives
  // steps 0.001 and 0.01, so the coarse step is raised to 0.01.
  if (p.fineStep > p.coarseStep) p.coarseStep = p.fineStep;
  // Writing both values back shows the clamped result in the owner; in the case above, sampling
  // becomes 0.99.
  bc.SetReal(FIELDWISE_SPLINE_SAMPLING, 1.0 - p.coarseStep);
  bc.SetReal(FIELDWISE_SPLINE_PRECISION, 1.0 - p.fineStep);
  parameters = p;
}

void Fieldwise::RefuseDuplicate(const BaseObject* x) const {
  ShowNotice("Sorry I can't use " + ShownName(x->GetName()) +
             ", each object can only be used once.");
}

void Fieldwise::ReadLinks(BaseContainer& bc) {
  // Slots below i already hold this pass's sources, the others the previous pass's: an object
  // dropped into a second slot is refused there, and the slot keeps what it held.
  for (LONG i = 0; i < kFieldwiseSlots; ++i) {
    BaseObject* x = LinkedObject(bc, FIELDWISE_OUTER + i);
    if (!x) {
      // An empty link, or a link to something that is not an object, clears the slot instead of
      // keeping what it held.
      outerLinks[i] = BaseLink();
    } else if (Uses(outerLinks, x, i) || Uses(innerLinks, x)) {
      // The slot is left unchanged, so the write-back below puts its previous object back into the
      // owner.
      RefuseDuplicate(x);
    } else {
      outerLinks[i] = BaseLink(x);
    }
    // Checked after outer slot i is updated. An object put into outer slot i and inner slot i in
    // one edit therefore stays outer and is refused as inner.
    BaseObject* y = LinkedObject(bc, FIELDWISE_INNER + i);
    if (!y) {
      innerLinks[i] = BaseLink();
    } else if (Uses(outerLinks, y) || Uses(innerLinks, y, i)) {
      RefuseDuplicate(y);
    } else {
      innerLinks[i] = BaseLink(y);
    }
  }
  // Writing every slot back removes refused objects from the owner's container.
  for (LONG i = 0; i < kFieldwiseSlots; ++i) {
    bc.SetLink(FIELDWISE_INNER + i, innerLinks[i].GetNode());
    bc.SetLink(FIELDWISE_OUTER + i, outerLinks[i].GetNode());
  }
  lastInner = LastUsed(innerLinks);
  lastOuter = LastUsed(outerLinks);

  // The outer object is refused only when it is also an inner source; a refusal keeps the previous
  // outer object.
  BaseObject* z = LinkedObject(bc, FIELDWISE_OUTER_OBJECT);
  if (z && Uses(innerLinks, z)) {
    RefuseDuplicate(z);
  } else {
    outerObject = BaseLink(z);
  }
  bc.SetLink(FIELDWISE_OUTER_OBJECT, outerObject.GetNode());
}

Bool Fieldwise::PrepareSources() {
  // Only polygon objects and primitives need preparing here. Splines are prepared by
  // PrepareSamples, so null and every other type return true.
  auto prepare = [&](BaseObject* x) {
    if (!x) return true;
    if (x->GetType() == Opolygon) return geometryTester->Prepare(x);
    if (IsPrimitive(x->GetType())) return primitiveTester->Prepare(x);
    return true;
  };
  for (LONG i = 0; i <= lastInner; ++i) {
    if (!prepare(InnerLink(i))) return false;
  }
  // In the outer object mode, Sample never measures the outer list, so only the outer object is
  // prepared.
  if (parameters.mode == FIELDWISE_MODE_OUTER_OBJECT) return prepare(OuterObject());
  for (LONG i = 0; i <= lastOuter; ++i) {
    if (!prepare(OuterLink(i))) return false;
  }
  return true;
}

Bool Fieldwise::InitFalloff(BaseContainer* bc, FalloffDataData& data) {
  if (!bc) return false;
  ReadLinks(*bc);
  ReadParameters(*bc);
  // Without testers the shape still reports success, and Sample then returns 0 everywhere.
  if (!HasTesters()) return true;

  splineTester->SetSampling(parameters.coarseStep, parameters.fineStep);
  // The previous pass's splines are dropped before this pass adds its own.
  splineTester->ClearSplines();
  Bool splinesTaken = true;
  auto addSpline = [&](BaseObject* x) {
    if (x && (x->GetType() == Ospline || IsSplineLike(x->GetType()))) {
      // AddSpline runs before the &&, so the remaining splines are still added after one fails;
      // the failure is reported after both loops.
      splinesTaken = splineTester->AddSpline(x) && splinesTaken;
    }
  };
  // Inner, then outer sources, whatever the mode.
  for (LONG i = 0; i <= lastInner; ++i) addSpline(InnerLink(i));
  // Outer-list splines are added even in the outer object mode.
  for (LONG i = 0; i <= lastOuter; ++i) addSpline(OuterLink(i));

  // Inside and outside tests are on only in the outer object mode. The settings reach the
  // primitive tester through its GeometryTester base.
  const Bool insideTest = parameters.mode == FIELDWISE_MODE_OUTER_OBJECT;
  for (GeometryTester* tester : {geometryTester, static_cast<GeometryTester*>(primitiveTester)}) {
    tester->SetInsideTest(insideTest);
    tester->SetUsePolygons(parameters.usePolygons);
    tester->SetAllPolygons(parameters.allPolygons);
  }
  // Old indexes are released first, because Prepare skips an object that already has an index of
  // the current variant.
  geometryTester->ReleasePrepared();
  primitiveTester->ReleasePrepared();
  if (!splinesTaken || !splineTester->PrepareSamples() || !PrepareSources()) {
    // On any failure all prepared data is released, so the testers are left empty rather than half
    // prepared.
    splineTester->ClearSplines();
    geometryTester->ReleasePrepared();
    primitiveTester->ReleasePrepared();
    return false;
  }
  return true;
}

void Fieldwise::Dispatch(const Vector& globalPos, BaseObject* x) {
  // Polygon objects and Ospline are checked first, then primitives, then spline-like types; any
  // other type is measured by its origin.
  const LONG type = x->GetType();
  if (type == Opolygon) {
    geometryTester->Test(globalPos, x);
  } else if (type == Ospline) {
    splineTester->Test(globalPos, x);
  } else if (IsPrimitive(type)) {
    primitiveTester->Test(globalPos, x);
  } else if (IsSplineLike(type)) {
    splineTester->Test(globalPos, x);
  } else {
    defaultTester->Test(globalPos, x);
  }
}

Real Fieldwise::GroupDistance(const Vector& globalPos) {
  // On equal distances the earlier tester in this order wins.
  DefaultTester* winner = defaultTester;
  for (DefaultTester* tester :
       {static_cast<DefaultTester*>(splineTester), static_cast<DefaultTester*>(geometryTester),
        static_cast<DefaultTester*>(primitiveTester)}) {
    // Strict < keeps the earlier tester on ties. With default 16, spline 16 and geometry 1,
    // geometry wins and the result is 1.
    if (tester->bestDistanceSq < winner->bestDistanceSq) winner = tester;
  }
  // Only the winning spline is refined, after the comparison, and its refined value is the one
  // returned.
  if (winner == splineTester) splineTester->Refine(globalPos);
  return GroupDistanceOf(*winner);
}

Real Fieldwise::OuterObjectDistance(const Vector& globalPos) {
  BaseObject* x = OuterObject();
  // Without an outer object the outer distance is kNoDistance, which FieldwiseWeight treats as
  // inner sources only.
  if (!x) return kNoDistance;
  if (x->GetType() == Opolygon) {
    geometryTester->Test(globalPos, x);
    return GroupDistanceOf(*geometryTester);
  }
  if (IsPrimitive(x->GetType())) {
    primitiveTester->Test(globalPos, x);
    return GroupDistanceOf(*primitiveTester);
  }
  // An outer object of any other type yields kNoDistance.
  return kNoDistance;
}

void Fieldwise::Sample(const Vector& p, const FalloffDataData& data, Real* result) {
  *result = 0.0;
  // The result is set to 0 before the tester check, so a shape without testers gives weight 0.
  if (!HasTesters()) return;
  const Vector globalPos = FalloffToGlobal(p, data);

  // All four testers are cleared, so nothing from the previous sample carries into the inner pass.
  defaultTester->Reset();
  geometryTester->Reset();
  splineTester->Reset();
  primitiveTester->Reset();
  // The inner flag changes which side OnInnerSide accepts as inside.
  geometryTester->SetInnerSource(true);
  primitiveTester->SetInnerSource(true);
  for (LONG i = 0; i <= lastInner; ++i) {
    if (BaseObject* x = InnerLink(i)) Dispatch(globalPos, x);
  }
  const Real inner = GroupDistance(globalPos);

  // The geometry and primitive testers hold inner results and are always reset. The default and
  // spline testers are reset only in the list mode, because OuterObjectDistance never reads them.
  geometryTester->Reset();
  primitiveTester->Reset();
  geometryTester->SetInnerSource(false);
  primitiveTester->SetInnerSource(false);
  Real outer = kNoDistance;
  if (parameters.mode == FIELDWISE_MODE_OUTER_OBJECT) {
    outer = OuterObjectDistance(globalPos);
  } else {
    defaultTester->Reset();
    splineTester->Reset();
    for (LONG i = 0; i <= lastOuter; ++i) {
      if (BaseObject* x = OuterLink(i)) Dispatch(globalPos, x);
    }
    outer = GroupDistance(globalPos);
  }
  *result = FieldwiseWeight(inner, outer, parameters.distance);
}

void Fieldwise::FreeFalloff(FalloffDataData& data) {
  // The null check covers a failed Init.
  if (splineTester) splineTester->ClearSplines();
  FreeTesters();
}

void Fieldwise::FreeTesters() {
  // Free deduces each pointer's own type, so each derived tester is deleted through its declared
  // type.
  DefaultTester::Free(defaultTester);
  DefaultTester::Free(geometryTester);
  DefaultTester::Free(splineTester);
  DefaultTester::Free(primitiveTester);
}

Bool Fieldwise::CheckDirty(BaseContainer* bc) {
  if (!bc) return false;
  Bool changed = false;
  // Reading also rewrites the owner's links and spline values, so a duplicate can be refused here
  // with a notice, just as in InitFalloff.
  ReadLinks(*bc);
  ReadParameters(*bc);
  // The defaulted == makes a change to any field, the mode included, count.
  if (!(parameters == parameterSnapshot)) changed = true;
  parameterSnapshot = parameters;

  // A link change in any slot copies the whole list into the snapshot. The modification check
  // covers slots 0 to last, which hold every source.
  auto checkList = [&](const Links& links, Links& snapshot, LONG last) {
    for (LONG i = 0; i < kFieldwiseSlots; ++i) {
      if (links[i].GetNode() != snapshot[i].GetNode()) {
        snapshot = links;
        changed = true;
        break;
      }
    }
    for (LONG i = 0; i <= last; ++i) {
      if (const BaseObject* x = Resolve(links[i]); x && IsModified(x)) changed = true;
    }
  };
  checkList(innerLinks, innerSnapshot, lastInner);
  // The outer list is watched only in the list mode and the outer object only in the object mode,
  // so edits to the other mode's sources report no change.
  if (parameters.mode == FIELDWISE_MODE_OUTER_LIST) checkList(outerLinks, outerSnapshot, lastOuter);
  if (parameters.mode == FIELDWISE_MODE_OUTER_OBJECT) {
    if (outerObject.GetNode() != outerObjectSnapshot.GetNode()) {
      outerObjectSnapshot = outerObject;
      changed = true;
    }
    if (const BaseObject* x = OuterObject(); x && IsModified(x)) changed = true;
  }
  return changed;
}

Bool Fieldwise::GetDVisible(const DescID& id, BaseContainer* bc, BaseContainer* descbc) {
  const LONG element = id[0];
  if (Contains(kAlwaysHidden, element)) return false;
  // Parameters are reread so visibility follows a mode change at once. Links are not reread, so
  // slot visibility uses the last lists read.
  if (bc) ReadParameters(*bc);
  const LONG mode = parameters.mode;
  if (element >= FIELDWISE_INNER && element < FIELDWISE_INNER + kFieldwiseSlots) {
    // One slot past the last used one stays visible for adding a source. With lastInner = 2, slots
    // 0 to 3 show; with an empty list, slots 0 and 1 show.
    return element - FIELDWISE_INNER <= lastInner + 1;
  }
  if (element >= FIELDWISE_OUTER && element < FIELDWISE_OUTER + kFieldwiseSlots) {
    return mode != FIELDWISE_MODE_OUTER_OBJECT && element - FIELDWISE_OUTER <= lastOuter + 1;
  }
  switch (element) {
    case FIELDWISE_OUTER_OBJECT:
      return mode != FIELDWISE_MODE_OUTER_LIST;
    case FIELDWISE_OUTER_SEPARATOR:
    case FIELDWISE_USE_POLYGONS:
      // The outer object mode forces polygons on, so this checkbox and the outer-list heading are
      // hidden there.
      return mode != FIELDWISE_MODE_OUTER_OBJECT;
    case FIELDWISE_ALL_POLYGONS:
      // Follows the normalised value, which is always true in the outer object mode.
      return parameters.usePolygons;
    default:
      return true;
  }
}

FalloffData* Fieldwise::Alloc() {
  return NewObj<Fieldwise>(kSourceTag, __LINE__);
}

/*
 * Tests KWDeformerBase mostly through a probe deformer whose rule is trivial, so that what the
 * tests observe is the frame around the rule. The frame covers defaults and clones, description
 * and enabling, placement from the menu, difference-map writing and the create-map button, dirty
 * checks, deformation through object, deformer and global spaces, DeformContext, and handles.
 * DeformerBaseTest registers the probe twice in SetUp, under IDs that differ only in their
 * MapLinkConversion. Each allocation-failure test fails the n-th host allocation for growing n
 * until the operation succeeds, and checks at every failure that no block leaked and nothing
 * changed.
 */
#include "deformers/common/kw_deformerbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <vector>

#include "tests/deformers/deformer_fixture.h"

namespace {

using kwtest::VectorNear;

// A deformer with the simplest rule, so the frame around it is what the tests see: it moves
// every point 10 units along the deformer's X axis, scaled by falloff × restriction, and reports
// half that weight as its angle; with PROBE_UNMAPZERO a point of weight 0 gets no map value.
// One own handle sits at (0, 5, 0). The converting probe treats the older map link as a
// Quillform deformer does.
constexpr LONG kProbeId = 1099001;
constexpr LONG kConvertingProbeId = 1099002;
constexpr LONG PROBE_DISTANCEONLY = 1001;  // bool: write distances whatever the map mode
constexpr LONG PROBE_GLOBAL = 1002;        // bool: move along the global X axis instead
constexpr LONG PROBE_UNMAPZERO = 1003;     // bool: points of weight 0 are left unmapped
constexpr LONG PROBE_STARTSHIFTED = 1004;  // bool: start from the points moved by kStartShift
// Added to every rest point when PROBE_STARTSHIFTED is set, and added again by the tests that
// predict where those points end up.
const Vector kStartShift(0, 0, 100);

// The map-link conversion is fixed at compile time and handed to the base constructor; the only
// difference between the two registered probes is kKeep versus kConvert.
template <MapLinkConversion kMapLink>
class ProbeDeformer : public KWDeformerBase {
 public:
  ProbeDeformer() : KWDeformerBase(kMapLink) {}
  static NodeData* Alloc() { return NewObj<ProbeDeformer>("tests\\probe", __LINE__); }

  // The base Init runs first, and its failure is returned before the handle count is set. One own
  // handle makes index 0 the probe's, and the base's handles follow it (two in all with a sphere
  // falloff).
  Bool Init(GeListNode* node) override {
    if (!KWDeformerBase::Init(node)) return false;
    ownHandleCount = 1;
    return true;
  }

  // Only index 0 is answered here; every other index goes to the base, which is how the falloff
  // handles end up after the probe's own.
  void GetHandle(BaseObject* op, LONG i, HandleInfo& info) override {
    if (i != 0) {
      KWDeformerBase::GetHandle(op, i, info);
      return;
    }
    info.position = Vector(0, 5, 0);
    info.direction = Vector(0, 1, 0);
  }

 protected:
  // Reads the four probe switches from the parameters, optionally gives the context a shifted
  // shape to start from, then leaves the per-point work, weighting and map writing to ApplyRule.
  Bool Deform(DeformContext& context) override {
    const DifferenceModes modes = context.Parameters().GetBool(PROBE_DISTANCEONLY)
                                      ? DifferenceModes::kDistanceOnly
                                      : DifferenceModes::kDistanceOrAngle;
    const RuleSpace space =
        context.Parameters().GetBool(PROBE_GLOBAL) ? RuleSpace::kGlobal : RuleSpace::kDeformer;
    const Bool unmapZero = context.Parameters().GetBool(PROBE_UNMAPZERO);
    // One entry per point, RestPoints plus kStartShift. The vector is declared in this scope so
    // that the pointer given to StartFrom still points at live data while ApplyRule runs.
    std::vector<Vector> start;
    if (context.Parameters().GetBool(PROBE_STARTSHIFTED)) {
      for (LONG i = 0; i < context.PointCount(); ++i) {
        start.push_back(context.RestPoints()[i] + kStartShift);
      }
      context.StartFrom(start.data());
    }
    // The rule gets the point index, the point in the chosen space, the falloff weight f and the
    // restriction weight r. It returns the moved point, the angle measure and whether the point is
    // mapped.
    return ApplyRule(
        context, modes,
        [unmapZero](LONG, const Vector& p, Real f, Real r) {
          // For example, f = 1 and r = 0.5 move the point 5 units along X and report an angle of
          // 0.25. The point stays mapped unless PROBE_UNMAPZERO is set and f × r is exactly 0.
          return DeformedPoint{p + Vector(10, 0, 0) * (f * r), 0.5 * f * r,
                               !(unmapZero && f * r == 0.0)};
        },
        space);
  }
};

class DeformerBaseTest : public kwtest::DeformerTest {
 protected:
  void SetUp() override {
    DeformerTest::SetUp();
    // ASSERT inside SetUp stops the test before its body runs if either registration fails.
    ASSERT_TRUE(RegisterObjectPlugin(kProbeId, "Probe", OBJECT_MODIFIER,
                                     ProbeDeformer<MapLinkConversion::kKeep>::Alloc, "", nullptr, 1,
                                     "ProbeDeformer"));
    ASSERT_TRUE(RegisterObjectPlugin(kConvertingProbeId, "ConvertingProbe", OBJECT_MODIFIER,
                                     ProbeDeformer<MapLinkConversion::kConvert>::Alloc, "", nullptr,
                                     1, "ConvertingProbeDeformer"));
  }

  // Reaches the base's state (falloff, last gizmo matrix, last shape, handle count) behind a live
  // object.
  static KWDeformerBase* Base(BaseObject* op) { return op->GetNodeData<KWDeformerBase>(); }

  // Simulates a click on the create-map button by sending the description command for
  // DEFORMERBASE_CREATEMAP; the return value is the Message result.
  static Bool PressCreateMap(BaseObject* deformer) {
    DescriptionCommand command{DescID(DEFORMERBASE_CREATEMAP)};
    return deformer->Message(MSG_DESCRIPTION_COMMAND, &command);
  }
};

// A matrix with every part non-trivial: turned, scaled unevenly (by factors whose inverses are
// not exact in binary, so a round trip through it does not come back bit for bit) and moved.
const Matrix kSkewed(Vector(30, -20, 5), Vector(0, 3, 0), Vector(-1, 0, 0), Vector(0, 0, 0.6));

// ---------------------------------------------------------------------------------------------
// Construction

TEST_F(DeformerBaseTest, InitWritesOnlyTheTwoMaximaAndCreatesTheFalloff) {
  // Init sets only the two maxima. Map link, curve, name and mode stay absent (DataType::None) so
  // that reading them gives their defaults. The gizmo matrix starts at the object's own matrix,
  // the last falloff shape at 0, and the probe's Init supplies the one own handle.
  BaseObject* deformer = BaseObject::Alloc(kProbeId);
  ASSERT_NE(nullptr, deformer);
  const BaseContainer* bc = deformer->GetDataInstance();
  EXPECT_EQ(100.0, bc->GetReal(DEFORMERBASE_MAXDISTANCE));
  EXPECT_EQ(std::numbers::pi / 2, bc->GetReal(DEFORMERBASE_MAXANGLE));
  for (LONG id :
       {DEFORMERBASE_MAPLINK, DEFORMERBASE_MAPCURVE, DEFORMERBASE_MAPNAME, DEFORMERBASE_MAPMODE}) {
    EXPECT_EQ(DataType::None, bc->GetType(id)) << id;
  }
  KWDeformerBase* base = Base(deformer);
  EXPECT_NE(nullptr, base->GetFalloff());
  EXPECT_TRUE(MatrixEqual(deformer->GetMg(), base->GetLastGizmoMatrix()));
  EXPECT_EQ(0, base->GetLastFalloffShape());
  EXPECT_EQ(1, base->GetOwnHandleCount());
  BaseObject::Free(deformer);
}

// Fails the n-th allocation during creation for n = 1, 2, … . Each failed creation must leave the
// live-block count where it was, and the first success must have a falloff and release every block
// when freed. The bound of 50 stops the loop if creation never succeeds.
TEST_F(DeformerBaseTest, CreationFailsCleanlyAtEveryAllocation) {
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 50) << "never succeeded";
    const LLONG live = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    BaseObject* deformer = BaseObject::Alloc(ID_KWTWIRL);
    // Injection is turned off before any check or Free, so the test's own allocations cannot be
    // the ones that fail.
    kwhost::memory::FailAllocation(0);
    if (!deformer) {
      EXPECT_EQ(live, kwhost::memory::LiveBlocks()) << "leak when allocation " << n << " failed";
      continue;
    }
    EXPECT_NE(nullptr, Base(deformer)->GetFalloff());
    BaseObject::Free(deformer);
    EXPECT_EQ(live, kwhost::memory::LiveBlocks());
    break;
  }
}

// A clone must get its own falloff object, not share the original's pointer, and keep the copied
// parameters. A radius of 123 that survives the clone shows Init's defaults are not written over
// copied data.
TEST_F(DeformerBaseTest, ClonesCarryTheirOwnFalloff) {
  BaseObject* mesh = AddMesh({{0, 0, 0}});
  BaseObject* deformer = AddDeformer(ID_KWTWIRL, mesh);
  SetSphereFalloff(deformer, 250);
  Params(deformer)->SetReal(TWIRL_RADIUS, 123);
  BaseObject* copy = deformer->GetClone();
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(nullptr, Base(copy)->GetFalloff());
  EXPECT_NE(Base(deformer)->GetFalloff(), Base(copy)->GetFalloff());
  EXPECT_EQ(250.0, copy->GetDataInstance()->GetVector(FALLOFF_SIZE).x);
  EXPECT_EQ(123.0, copy->GetDataInstance()->GetReal(TWIRL_RADIUS)) << "Init must not win";
  BaseObject::Free(copy);
}

// ---------------------------------------------------------------------------------------------
// Description

TEST_F(DeformerBaseTest, DescriptionLoadsTheTypeAndAppendsTheFalloff) {
  BaseObject* probe = BaseObject::Alloc(kProbeId);
  Description missing;
  LONG flags = 0;
  // The probe registered no description resource, so loading fails and the description stays
  // empty.
  EXPECT_FALSE(Base(probe)->GetDescription(probe, &missing, flags)) << "none registered";
  EXPECT_TRUE(missing.Entries().empty());
  BaseObject::Free(probe);

  // The module table registered Twirl's description.
  BaseObject* deformer = BaseObject::Alloc(ID_KWTWIRL);
  Description description;
  flags = 0;
  // Twirl's resource holds the type's own IDs (TWIRL_RADIUS) and the base's
  // (DEFORMERBASE_MAPNAME). The falloff's IDs (FALLOFF_MODE) are appended after loading, and the
  // flags report that the description was loaded.
  EXPECT_TRUE(Base(deformer)->GetDescription(deformer, &description, flags));
  EXPECT_TRUE(flags & DESCFLAGS_DESC_LOADED);
  EXPECT_NE(nullptr, description.FindByIdent("TWIRL_RADIUS"));
  EXPECT_NE(nullptr, description.FindByIdent("DEFORMERBASE_MAPNAME"));
  EXPECT_NE(nullptr, description.Find(FALLOFF_MODE));
  BaseObject::Free(deformer);
}

TEST_F(DeformerBaseTest, MaximaAreEnabledByMapMode) {
  BaseObject* deformer = BaseObject::Alloc(kProbeId);
  struct Case {
    LONG mode, id;
    Bool enabled;
  } cases[] = {
      {0, DEFORMERBASE_MAXDISTANCE, true},  {0, DEFORMERBASE_MAXANGLE, false},
      {1, DEFORMERBASE_MAXDISTANCE, false}, {1, DEFORMERBASE_MAXANGLE, true},
      {2, DEFORMERBASE_MAXDISTANCE, false}, {2, DEFORMERBASE_MAXANGLE, false},
      {1, DEFORMERBASE_MAPNAME, true},
  };
  // Mode 0 enables only the maximum distance and mode 1 only the maximum angle; mode 2 enables
  // neither. The map name stays enabled in mode 1.
  for (const Case& c : cases) {
    deformer->GetDataInstance()->SetLong(DEFORMERBASE_MAPMODE, c.mode);
    EXPECT_EQ(c.enabled, Base(deformer)->GetDEnabling(deformer, DescID(c.id), GeData(), 0, nullptr))
        << "mode " << c.mode << " id " << c.id;
  }
  BaseObject::Free(deformer);
}

// ---------------------------------------------------------------------------------------------
// Creation from the menu

TEST_F(DeformerBaseTest, ShiftPlacesANewDeformerOnTheActiveObjectsBox) {
  // The mesh's box spans (0..200, 0..100, -50..50): its centre is (100, 50, 0) locally.
  BaseObject* mesh = AddMesh({{0, 0, -50}, {200, 100, 50}}, {}, kSkewed);
  // The placed deformer takes the box centre in global space and keeps all three of the mesh's
  // axes, scale included. The centre is kSkewed × (100, 50, 0) = (30, -20, 5) + 100·(0, 3, 0) +
  // 50·(-1, 0, 0) = (-20, 280, 5).
  const Matrix expected(kSkewed * Vector(100, 50, 0), kSkewed.v1, kSkewed.v2, kSkewed.v3);
  const Matrix start(Vector(7, 7, 7), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1));

  struct Case {
    Bool shift, active;
    Bool placed;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const Case& c : cases) {
    BaseObject* deformer = AddDeformer(kProbeId, nullptr, start);
    // Switched off so the test can see that MSG_MENUPREPARE switches deform mode on in every case,
    // placed or not.
    deformer->SetDeformMode(false);
    doc->SetActiveObject(c.active ? mesh : nullptr);
    kwhost::SetQualifier(c.shift ? QUALIFIER_SHIFT : 0);
    EXPECT_TRUE(deformer->Message(MSG_MENUPREPARE, doc));
    EXPECT_TRUE(deformer->GetDeformMode());
    const Matrix mg = deformer->GetMg();
    EXPECT_TRUE(MatrixEqual(c.placed ? expected : start, mg))
        << "shift " << c.shift << " active " << c.active;
    BaseObject::Free(deformer);
  }
}

// ---------------------------------------------------------------------------------------------
// Difference maps: writers and the create-map button

TEST(DifferenceMapWriter, ValuesAreScaledClampedRemappedAndStoredIntoBothMaps) {
  // Two-value maps, so that a write to index 0 can be told apart from a stray write to index 1.
  VariableTag* objectMap = VariableTag::Alloc(Tvertexmap, 2);
  VariableTag* ownerMap = VariableTag::Alloc(Tvertexmap, 2);
  // Maps 0 to 1 and 1 to 0, so a raw value of 0.25 comes out as 0.75.
  const SplineData falling({{0, 1}, {1, 0}});
  const SplineData empty;
  using Measure = DifferenceMapWriter::Measure;
  struct Case {
    const char* what;
    LONG index;
    Real distance, maximum;
    const SplineData* curve;
    SReal expected;  // -1: nothing written
  } cases[] = {
      {"scaled", 0, 25, 100, nullptr, 0.25f},
      {"clamped", 0, 250, 100, nullptr, 1.0f},
      {"remapped", 0, 25, 100, &falling, 0.75f},
      {"curve without knots", 0, 25, 100, &empty, 0.25f},
      {"zero maximum", 0, 25, 0, nullptr, -1.0f},
      {"negative maximum", 0, 25, -5, nullptr, -1.0f},
      {"index past the end", 2, 25, 100, nullptr, -1.0f},
      {"negative index", -1, 25, 100, nullptr, -1.0f},
  };
  // Fills both maps with the -1 sentinel before each write, so any written value shows and an
  // untouched one stays -1.
  auto reset = [&] {
    for (VariableTag* map : {objectMap, ownerMap}) std::fill_n(map->GetDataAddressW(), 2, -1.0f);
  };
  for (const Case& c : cases) {
    // The distance arrives squared; the angle signed.
    const Real squared = c.distance * c.distance;
    // Passing 625 as the distance and -25 as the angle both yield 0.25, so the writer takes the
    // root of one and the magnitude of the other.
    const Real angle = -c.distance;
    for (const Measure measure : {Measure::kDistance, Measure::kAngle}) {
      reset();
      // WriteRun(first index, count, values) writes the same result into the object's map and the
      // owner's map.
      DifferenceMapWriter(objectMap, ownerMap, measure, c.maximum, c.curve)
          .WriteRun(c.index, 1, measure == Measure::kDistance ? &squared : &angle);
      const char* kind = measure == Measure::kDistance ? "distance, " : "angle, ";
      for (VariableTag* map : {objectMap, ownerMap}) {
        EXPECT_EQ(c.expected, map->GetDataAddressR()[0]) << kind << c.what;
        EXPECT_EQ(-1.0f, map->GetDataAddressR()[1]) << kind << c.what;
      }
    }
  }

  // An unmapped point leaves its value alone while its neighbours are written, in both
  // measures; a null map is passed over.
  const Bool mapped[] = {false, true};
  for (const Measure measure : {Measure::kDistance, Measure::kAngle}) {
    reset();
    // With a maximum of 10, both measures clamp to 1: the distance is √400 = 20, so 20 / 10 = 2;
    // the angle is 400 / 10 = 40. The mapped flags leave point 0 at its sentinel, and the null
    // object map is skipped.
    const Real measures[] = {400.0, 400.0};
    DifferenceMapWriter(nullptr, ownerMap, measure, 10, nullptr).WriteRun(0, 2, measures, mapped);
    EXPECT_EQ(-1.0f, ownerMap->GetDataAddressR()[0]);
    EXPECT_EQ(1.0f, ownerMap->GetDataAddressR()[1]);
  }

  // A null map is accepted; a real map has every value set to 0.
  ClearVertexMap(nullptr);
  ClearVertexMap(objectMap);
  EXPECT_EQ(0.0f, objectMap->GetDataAddressR()[1]);
  for (VariableTag* map : {objectMap, ownerMap}) {
    BaseTag* tag = map;
    BaseTag::Free(tag);
  }
}

// A parent mesh holding the deformer, a child with its own child, and a null group holding one
// more mesh. The four point objects should get maps; the deformer and the null should not.
class CreateMapButton : public DeformerBaseTest {
 protected:
  void SetUp() override {
    DeformerBaseTest::SetUp();
    // parent ─┬─ deformer
    //         ├─ child ── grandchild
    //         └─ group (null) ── inGroup
    parent = AddMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    deformer = AddDeformer(kProbeId, parent);
    // The deformer's name becomes the prefix of every map name the button makes.
    deformer->SetName("Bend");
    child = kwtest::MakePolygonObject({{0, 0, 0}, {1, 1, 1}}, {});
    // Inserted after the deformer, so the deformer is the parent's first child.
    doc->InsertObject(child, parent, deformer);
    grandchild = kwtest::MakePolygonObject({{2, 2, 2}}, {});
    doc->InsertObject(grandchild, child, nullptr);
    group = BaseObject::Alloc(Onull);
    doc->InsertObject(group, parent, child);
    inGroup = kwtest::MakePolygonObject({{3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}}, {});
    doc->InsertObject(inGroup, group, nullptr);
  }

  std::vector<BaseObject*> PointObjects() const { return {parent, child, grandchild, inGroup}; }

  BaseObject* parent = nullptr;
  BaseObject* deformer = nullptr;
  BaseObject* child = nullptr;
  BaseObject* grandchild = nullptr;
  BaseObject* group = nullptr;
  BaseObject* inGroup = nullptr;
};

TEST_F(CreateMapButton, PressedTwiceMakesTwoSetsOfMaps) {
  // The first press takes "Bend.DifferenceMap". With that name in use, the second press appends
  // ".1", and the deformer's map name follows the newest map.
  EXPECT_TRUE(PressCreateMap(deformer));
  EXPECT_TRUE(PressCreateMap(deformer));
  EXPECT_EQ("Bend.DifferenceMap.1", Params(deformer)->GetString(DEFORMERBASE_MAPNAME));

  for (BaseObject* op : PointObjects()) {
    // The newest map is the first tag; each has one zeroed value per point.
    const BaseTag* newest = op->GetFirstTag();
    ASSERT_NE(nullptr, newest);
    ASSERT_NE(nullptr, newest->GetNext());
    const BaseTag* older = newest->GetNext();
    EXPECT_EQ("Bend.DifferenceMap.1", newest->GetName());
    EXPECT_EQ("Bend.DifferenceMap", older->GetName());
    for (const BaseTag* tag : {newest, older}) {
      EXPECT_EQ(Tvertexmap, tag->GetType());
      EXPECT_EQ(std::vector<SReal>(ToPoint(op)->GetPointCount(), 0.0f), MapValues(tag));
    }
  }
  EXPECT_EQ(nullptr, deformer->GetFirstTag());
  EXPECT_EQ(nullptr, group->GetFirstTag());

  // One undo group per press: a new-tag entry per map, then the deformer's change.
  const auto& journal = doc->GetUndoJournal();
  // Two presses give two undo groups. Each holds four new-tag entries, one per point object, and
  // then one change entry for the deformer, whose map name was set.
  ASSERT_EQ(2u, journal.size());
  for (const auto& undoGroup : journal) {
    ASSERT_EQ(5u, undoGroup.size());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(UNDOTYPE_NEW, undoGroup[i].type);
    EXPECT_EQ(UNDOTYPE_CHANGE, undoGroup[4].type);
    EXPECT_EQ(deformer, undoGroup[4].node.GetNode());
  }
}

TEST_F(CreateMapButton, ATagOfAnyTypeWithTheNameTakesTheNameAway) {
  // A restriction tag, not a vertex map, already holds the base name on one object; that is enough
  // to make every object's new map take ".1".
  grandchild->MakeTag(Trestriction)->SetName("Bend.DifferenceMap");
  PressCreateMap(deformer);
  EXPECT_EQ("Bend.DifferenceMap.1", Params(deformer)->GetString(DEFORMERBASE_MAPNAME));
  EXPECT_EQ("Bend.DifferenceMap.1", parent->GetFirstTag()->GetName());
}

TEST_F(CreateMapButton, WithoutParentOrDocumentNothingHappens) {
  BaseObject* loose = AddDeformer(kProbeId, nullptr);
  // A deformer with no parent still reports the command as handled, but sets no name and leaves no
  // undo group.
  EXPECT_TRUE(PressCreateMap(loose));
  EXPECT_EQ(DataType::None, Params(loose)->GetType(DEFORMERBASE_MAPNAME));
  EXPECT_TRUE(doc->GetUndoJournal().empty()) << "an empty undo group is dropped";

  BaseObject* outside = BaseObject::Alloc(kProbeId);
  PolygonObject* mesh = kwtest::MakePolygonObject({{0, 0, 0}}, {});
  // This mesh is in no document, so the deformer under it has a parent but no document, and no map
  // is made.
  outside->InsertUnder(mesh);
  EXPECT_TRUE(PressCreateMap(outside));
  EXPECT_EQ(nullptr, mesh->GetFirstTag());
  BaseObject* op = mesh;
  BaseObject::Free(op);
}

TEST_F(CreateMapButton, FailsCleanlyAtEveryAllocation) {
  // Fails the n-th allocation of one press. While the map name stays empty, every map made so far
  // must be gone again and no block may leak. The first successful press gives all four objects a
  // map with the base name.
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 100) << "never succeeded";
    const LLONG live = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    PressCreateMap(deformer);
    kwhost::memory::FailAllocation(0);
    if (Params(deformer)->GetString(DEFORMERBASE_MAPNAME).empty()) {
      for (BaseObject* op : PointObjects()) {
        EXPECT_EQ(nullptr, op->GetFirstTag())
            << "map left behind when allocation " << n << " failed";
      }
      EXPECT_EQ(live, kwhost::memory::LiveBlocks()) << "allocation " << n;
      continue;
    }
    for (BaseObject* op : PointObjects()) {
      ASSERT_NE(nullptr, op->GetFirstTag());
      EXPECT_EQ("Bend.DifferenceMap", op->GetFirstTag()->GetName());
    }
    break;
  }
}

// ---------------------------------------------------------------------------------------------
// Dirty checking

TEST_F(DeformerBaseTest, CheckDirtyMarksGizmoShapeAndParameterChanges) {
  BaseObject* mesh = AddMesh({{0, 0, 0}});
  BaseObject* deformer = AddDeformer(kProbeId, mesh);
  BaseObject* pin = BaseObject::Alloc(Onull);
  doc->InsertObject(pin, nullptr, nullptr);
  AddAnchor(deformer, pin);
  KWDeformerBase* base = Base(deformer);

  // Runs one dirty check, clears the parameters' dirty state and returns the data dirty count as
  // the baseline for the next change.
  auto settle = [&] {
    base->CheckDirty(deformer, doc);
    Params(deformer)->ClearDirty();
    return deformer->GetDirty(DIRTYFLAGS_DATA);
  };
  // Reports whether CheckDirty raised the data dirty count after `change` ran on top of a settled
  // baseline.
  auto changedBy = [&](auto change) {
    const LLONG before = settle();
    change();
    base->CheckDirty(deformer, doc);
    return deformer->GetDirty(DIRTYFLAGS_DATA) > before;
  };

  EXPECT_FALSE(changedBy([] {})) << "nothing changed";
  const Matrix moved(Vector(0, 40, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1));
  // With an anchor, the gizmo follows the pin; moving the pin must dirty the deformer and update
  // the stored gizmo matrix.
  EXPECT_TRUE(changedBy([&] { pin->SetMg(moved); })) << "anchor target moved";
  EXPECT_TRUE(MatrixEqual(moved, base->GetLastGizmoMatrix()));
  EXPECT_TRUE(changedBy([&] { Params(deformer)->SetLong(FALLOFF_MODE, FALLOFF_MODE_BOX); }))
      << "falloff shape";
  EXPECT_EQ(FALLOFF_MODE_BOX, base->GetLastFalloffShape());
  EXPECT_TRUE(changedBy([&] { Params(deformer)->SetReal(DEFORMERBASE_MAXDISTANCE, 5); }))
      << "parameter";
  // Moving the deformer itself does not dirty it, because the anchor, not the deformer's own
  // matrix, places the gizmo.
  EXPECT_FALSE(changedBy([&] { deformer->SetMg(moved); })) << "the anchor places the gizmo";
}

// ---------------------------------------------------------------------------------------------
// The deform frame

class DeformFrame : public DeformerBaseTest {
 protected:
  void SetUp() override {
    DeformerBaseTest::SetUp();
    // Four points under kSkewed, so every result has to pass through a turned, unevenly scaled and
    // moved object space.
    mesh = AddMesh({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}}, {}, kSkewed);
    deformer = AddDeformer(kProbeId, mesh);
    deformer->SetMg(kDeformerMg);
    // Copied before any evaluation, for the checks that scene points are left alone or unchanged.
    original = kwtest::Points(mesh);
  }

  /// Where point p (mesh-local) ends up when it moves `share` of the probe's 10 units.
  Vector Expected(const Vector& p, Real share) const {
    // For example, the deformer's X axis is (0, 0, 3), so a share of 1 adds 30 to global Z.
    // Through kSkewed's Z axis of length 0.6, that is 50 units of local Z.
    const Vector global = kSkewed * p + kDeformerMg.TransformDirection(Vector(10 * share, 0, 0));
    return MatrixInvert(kSkewed) * global;
  }

  // Its X axis points along global Z and is 3 long, so the probe's 10 units become 30 global
  // units.
  const Matrix kDeformerMg{Vector(1, 2, 3), Vector(0, 0, 3), Vector(0, 1, 0), Vector(-1, 0, 0)};
  PolygonObject* mesh = nullptr;
  BaseObject* deformer = nullptr;
  std::vector<Vector> original;
};

TEST_F(DeformFrame, MovesPointsInTheDeformersSpace) {
  // Deformed reads the deform cache; the final check shows the rule worked on a copy and the
  // mesh's own points are unchanged.
  ASSERT_TRUE(Evaluate());
  const auto deformed = Deformed(mesh);
  ASSERT_EQ(original.size(), deformed.size());
  for (size_t i = 0; i < original.size(); ++i) {
    EXPECT_TRUE(VectorNear(Expected(original[i], 1.0), deformed[i], 1e-9)) << i;
  }
  EXPECT_EQ(original, kwtest::Points(mesh)) << "the scene object keeps its points";
}

TEST_F(DeformFrame, AGlobalRuleMovesPointsInGlobalSpace) {
  // Global space ignores the deformer's matrix: each point gains 10 along global X. kSkewed's Y
  // axis is (-1, 0, 0), so locally that is -10 in Y.
  Params(deformer)->SetBool(PROBE_GLOBAL, true);
  ASSERT_TRUE(Evaluate());
  const auto deformed = Deformed(mesh);
  for (size_t i = 0; i < original.size(); ++i) {
    const Vector global = kSkewed * original[i] + Vector(10, 0, 0);
    EXPECT_TRUE(VectorNear(MatrixInvert(kSkewed) * global, deformed[i], 1e-9)) << i;
  }
}

TEST_F(DeformFrame, RestrictionAndFalloffWeightTheMoveAndZeroLeavesPointsExactlyInPlace) {
  AddVertexMap(mesh, "w", {1.0f, 0.5f, 0.0f, 1.0f});
  AddRestriction(deformer, "w");
  // The points lie at (30, -20, 5), (30, 10, 5), (20, -20, 5) and (30, -20, 11): a sphere of
  // radius 18 about (25, -5, 0) holds all but the last.
  SetSphereFalloff(deformer, 18.0);
  // Moving the deformer also moves the sphere falloff, which is centred on the deformer; the
  // matrix is read back before evaluating so the expectation uses the stored matrix.
  deformer->SetMg(
      Matrix(Vector(25, -5, 0), Vector(0.6, 0, 0.8), Vector(0, 1, 0), Vector(-0.8, 0, 0.6)));
  const Matrix mg = deformer->GetMg();
  ASSERT_TRUE(Evaluate());
  const auto deformed = Deformed(mesh);
  auto expected = [&](const Vector& p, Real share) {
    return MatrixInvert(kSkewed) * (kSkewed * p + mg.TransformDirection(Vector(10 * share, 0, 0)));
  };
  EXPECT_TRUE(VectorNear(expected(original[0], 1.0), deformed[0], 1e-9));
  EXPECT_TRUE(VectorNear(expected(original[1], 0.5), deformed[1], 1e-9));
  // Exact equality, not nearness: a zero weight must leave the point bit for bit unchanged, with
  // no round trip through the deformer's space.
  EXPECT_EQ(original[2], deformed[2]) << "restriction 0";
  EXPECT_EQ(original[3], deformed[3]) << "outside the falloff";
}

TEST_F(DeformFrame, DifferenceMapsOfTheCacheAndTheOwnerAreClearedAndWritten) {
  AddVertexMap(mesh, "diff", {0.7f, 0.7f, 0.7f, 0.7f});
  AddVertexMap(mesh, "w", {1.0f, 0.5f, 0.0f, 0.25f});
  AddRestriction(deformer, "w");
  Params(deformer)->SetString(DEFORMERBASE_MAPNAME, "diff");

  // The move is 30 global units along Z (the deformer's X axis is 3 long), which the mesh's
  // Z axis of length 0.6 makes 50 local units: over the default maximum of 100.
  const Real unit = 50.0 / 100.0;
  // The probe reports 0.5 × f × r as its angle, so a full-weight point writes 0.5 / (π / 2) ≈
  // 0.318.
  const Real angleUnit = 0.5 / (std::numbers::pi / 2);
  struct Case {
    const char* what;
    LONG mode;
    Bool distanceOnly;
    std::vector<Real> shares;  // per point: the written value in units of `unit`
    Real scale;
  } cases[] = {
      {"distance", 0, false, {1, 0.5, 0, 0.25}, unit},
      {"angle", 1, false, {1, 0.5, 0, 0.25}, angleUnit},
      {"unknown mode writes nothing", 2, false, {0, 0, 0, 0}, 0},
      {"distance only ignores the mode", 1, true, {1, 0.5, 0, 0.25}, unit},
  };
  // Mode 2 gives all zeros rather than 0.7, so the map is cleared even when the mode writes
  // nothing. The distance-only switch makes mode 1 write distances.
  for (const Case& c : cases) {
    Params(deformer)->SetLong(DEFORMERBASE_MAPMODE, c.mode);
    Params(deformer)->SetBool(PROBE_DISTANCEONLY, c.distanceOnly);
    ASSERT_TRUE(Evaluate());
    // Both maps are checked: the one on the deform cache, which the rule writes, and the
    // same-named map on the scene object.
    const BaseTag* cacheMap = FindTagByName(mesh->GetDeformCache(), "diff", Tvertexmap);
    const BaseTag* ownerMap = FindTagByName(mesh, "diff", Tvertexmap);
    ASSERT_NE(nullptr, cacheMap);
    for (const BaseTag* map : {cacheMap, ownerMap}) {
      const auto values = MapValues(map);
      for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(c.shares[i] * c.scale, values[i], 1e-6) << c.what << ", point " << i;
      }
    }
  }
}

// With unmapping on, the restriction-0 point keeps the cleared 0, not the curve's 0.25. Both modes
// and both objects must agree, and the moved points must still be written above 0.25.
TEST_F(DeformFrame, UnmappedPointsKeepTheirClearedValueInBothMapModes) {
  // The map curve lifts 0 to 0.25, so a value written for a point that did not move shows.
  AddVertexMap(mesh, "diff", {0.7f, 0.7f, 0.7f, 0.7f});
  AddVertexMap(mesh, "w", {1.0f, 0.5f, 0.0f, 0.25f});
  AddRestriction(deformer, "w");
  Params(deformer)->SetString(DEFORMERBASE_MAPNAME, "diff");
  Params(deformer)->SetData(DEFORMERBASE_MAPCURVE, GeData(SplineData({{0, 0.25}, {1, 1}})));
  struct Case {
    const char* what;
    LONG mode;
    Bool unmapZero;
    SReal restricted;  // the value of the point with restriction 0
  } cases[] = {
      {"distance, mapped", DEFORMERBASE_MAPMODE_DISTANCE, false, 0.25f},
      {"distance, unmapped", DEFORMERBASE_MAPMODE_DISTANCE, true, 0.0f},
      {"angle, mapped", DEFORMERBASE_MAPMODE_ANGLE, false, 0.25f},
      {"angle, unmapped", DEFORMERBASE_MAPMODE_ANGLE, true, 0.0f},
  };
  for (const Case& c : cases) {
    Params(deformer)->SetLong(DEFORMERBASE_MAPMODE, c.mode);
    Params(deformer)->SetBool(PROBE_UNMAPZERO, c.unmapZero);
    ASSERT_TRUE(Evaluate());
    for (BaseObject* op : {static_cast<BaseObject*>(mesh), mesh->GetDeformCache()}) {
      const auto values = MapValues(FindTagByName(op, "diff", Tvertexmap));
      EXPECT_EQ(c.restricted, values[2]) << c.what;
      EXPECT_GT(values[0], 0.25f) << c.what << ": moved points are written";
    }
  }
}

TEST_F(DeformFrame, AnEmptyMapNameLeavesUnnamedMapsAlone) {
  // A map name of "" must not match a map whose name is empty; all values stay 0.7 on the object
  // and on its cache.
  AddVertexMap(mesh, "", {0.7f, 0.7f, 0.7f, 0.7f});
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(std::vector<SReal>(4, 0.7f), MapValues(mesh->GetFirstTag()));
  EXPECT_EQ(std::vector<SReal>(4, 0.7f), MapValues(mesh->GetDeformCache()->GetFirstTag()));
}

TEST_F(DeformFrame, ABreakLeavesTheRestUnmovedAndStillSucceeds) {
  std::vector<Vector> points(150);
  // A row of 150 points on X, so that more than one poll happens; the existing comment puts polls
  // at point 0 and point 64.
  for (size_t i = 0; i < points.size(); ++i) points[i] = Vector(static_cast<Real>(i), 0, 0);
  PolygonObject* big = kwtest::MakePolygonObject(points, {});
  const LLONG dirty = big->GetDirty(DIRTYFLAGS_DATA);
  BaseThread thread;
  thread.RequestBreakAfter(1);  // the poll at point 0 passes, the one at point 64 stops
  EXPECT_TRUE(Modify(deformer, big, &thread));
  // Two polls: the one at 0 is allowed, the one at 64 breaks. Points 0 to 63 are moved and 64
  // onward keep their input.
  EXPECT_EQ(2, thread.PollCount());
  const auto result = kwtest::Points(big);
  for (size_t i = 0; i < result.size(); ++i) {
    if (i < 64) {
      EXPECT_NE(points[i], result[i]) << i;
    } else {
      EXPECT_EQ(points[i], result[i]) << i;
    }
  }
  // An interrupted deformation still counts as success, and the object is still told it changed.
  EXPECT_GT(big->GetDirty(DIRTYFLAGS_DATA), dirty) << "the update message is still sent";
  BaseObject* op = big;
  BaseObject::Free(op);
}

TEST_F(DeformFrame, ObjectsWithoutPointsAreLeftAloneAndSucceed) {
  BaseObject* null = BaseObject::Alloc(Onull);
  PolygonObject* empty = kwtest::MakePolygonObject({}, {});
  // A null has no points and an empty mesh has zero; both return true without an update message.
  for (BaseObject* op : {null, static_cast<BaseObject*>(empty)}) {
    const LLONG dirty = op->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_TRUE(Modify(deformer, op));
    EXPECT_EQ(dirty, op->GetDirty(DIRTYFLAGS_DATA)) << "no update message";
    BaseObject::Free(op);
  }
}

TEST_F(DeformFrame, FailedRestrictionCopyFailsWithoutMovingAPoint) {
  AddVertexMap(mesh, "w", {1, 0, 1, 0});
  AddVertexMap(mesh, "diff", {0.7f, 0.7f, 0.7f, 0.7f});
  AddRestriction(deformer, "w");
  Params(deformer)->SetString(DEFORMERBASE_MAPNAME, "diff");
  // A clone outside the document, modified directly, so that each failing pass starts from unmoved
  // points.
  BaseObject* target = mesh->GetClone();
  ASSERT_NE(nullptr, target);
  LLONG failures = 0;
  // Fails the n-th allocation of one Modify. A failed pass must leak nothing, leave every point in
  // place, and leave the difference map at 0.7, not even cleared.
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 20) << "never succeeded";
    const LLONG live = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    const Bool ok = Modify(deformer, target);
    kwhost::memory::FailAllocation(0);
    EXPECT_EQ(live, kwhost::memory::LiveBlocks()) << "allocation " << n;
    if (!ok) {
      ++failures;
      EXPECT_EQ(original, kwtest::Points(target)) << "allocation " << n;
      EXPECT_EQ(std::vector<SReal>(4, 0.7f), MapValues(FindTagByName(target, "diff", Tvertexmap)));
      continue;
    }
    // Success means the restriction held: the excluded points never moved.
    const auto points = kwtest::Points(target);
    // Point 0 has restriction 1 and moves; points 1 and 3 have restriction 0 and stay exactly put.
    EXPECT_NE(original[0], points[0]);
    EXPECT_EQ(original[1], points[1]);
    EXPECT_EQ(original[3], points[3]);
    break;
  }
  // Shows that at least one n hit a failing allocation, so the failure branch above was exercised.
  EXPECT_GT(failures, 0) << "the restriction copy is an allocation that can fail";
  BaseObject::Free(target);
}

TEST_F(DeformFrame, AShapeToStartFromReplacesThePointsOnlyOnceNothingCanFail) {
  AddVertexMap(mesh, "w", {1, 0, 1, 0});
  AddRestriction(deformer, "w");
  Params(deformer)->SetBool(PROBE_STARTSHIFTED, true);
  BaseObject* target = mesh->GetClone();
  ASSERT_NE(nullptr, target);
  // A failure must leave the original points, not the shifted ones: the start shape is applied
  // only on the path that succeeds.
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 20) << "never succeeded";
    kwhost::memory::FailAllocation(n);
    const Bool ok = Modify(deformer, target);
    kwhost::memory::FailAllocation(0);
    const auto points = kwtest::Points(target);
    if (!ok) {
      EXPECT_EQ(original, points) << "allocation " << n;
      continue;
    }
    // The rule and the restriction worked on the shape started from.
    EXPECT_TRUE(VectorNear(Expected(original[0] + kStartShift, 1.0), points[0], 1e-9));
    // Restriction 0 means no rule move, yet the point sits at its shifted start, so the start
    // shape replaced the points before weighting.
    EXPECT_EQ(original[1] + kStartShift, points[1]);
    break;
  }
  BaseObject::Free(target);
}

TEST_F(DeformFrame, AQuillformDeformerConvertsItsOlderMapLink) {
  VariableTag* old = AddVertexMap(mesh, "legacy", {0, 0, 0, 0});
  Params(deformer)->SetLink(DEFORMERBASE_MAPLINK, old);

  ASSERT_TRUE(Evaluate());
  // The kKeep probe leaves the old link set and prints nothing.
  EXPECT_TRUE(kwhost::ConsoleLines().empty()) << "a Vexwarp deformer keeps the link";
  EXPECT_EQ(old, Params(deformer)->GetLink(DEFORMERBASE_MAPLINK, doc));

  BaseObject::Free(deformer);
  // The converting probe on the same map: conversion prints one console line, moves the linked
  // tag's name into the map name and clears the link.
  deformer = AddDeformer(kConvertingProbeId, mesh);
  Params(deformer)->SetLink(DEFORMERBASE_MAPLINK, old);
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(std::vector<String>{"tag exists ... "}, kwhost::ConsoleLines());
  EXPECT_EQ("legacy", Params(deformer)->GetString(DEFORMERBASE_MAPNAME));
  EXPECT_EQ(nullptr, Params(deformer)->GetLink(DEFORMERBASE_MAPLINK, doc));
  // The converted name is used at once: the map now records the move.
  EXPECT_GT(MapValues(FindTagByName(mesh, "legacy", Tvertexmap))[0], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The deform context

class DeformContextTest : public DeformerBaseTest {
 protected:
  // A cube of 8 points and 6 polygons under kSkewed, with the deformer at the DeformFrame matrix.
  void SetUp() override {
    DeformerBaseTest::SetUp();
    mesh = AddMesh(kwtest::CubePoints(), kwtest::CubePolygons(), kSkewed);
    deformer = AddDeformer(kProbeId, mesh, kDeformerMg);
  }

  const Matrix kDeformerMg{Vector(1, 2, 3), Vector(0, 0, 3), Vector(0, 1, 0), Vector(-1, 0, 0)};
  PolygonObject* mesh = nullptr;
  BaseObject* deformer = nullptr;
};

TEST_F(DeformContextTest, GathersTheObjectAndTheSpacesBetweenObjectDeformerAndGizmo) {
  BaseObject* pin = BaseObject::Alloc(Onull);
  doc->InsertObject(pin, nullptr, nullptr);
  pin->SetMg(Matrix(Vector(7, 8, 9), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  AddAnchor(deformer, pin);
  // 12 frames at 30 frames per second is 0.4 s, the value Time() must report.
  doc->SetTime(BaseTime(12, 30));

  DeformContext context(deformer, doc, mesh, mesh->GetMg(), deformer->GetMg(), nullptr);
  // The context reads the counts and the rest points straight from the object; the gizmo comes
  // from the anchor pin.
  EXPECT_EQ(8, context.PointCount());
  EXPECT_EQ(6, context.PolygonCount());
  EXPECT_TRUE(context.IsPolygonObject());
  EXPECT_EQ(mesh->GetPointR(), context.RestPoints());
  EXPECT_EQ(0.4, context.Time().Get());
  EXPECT_EQ(pin, context.GizmoObject());
  EXPECT_TRUE(MatrixEqual(pin->GetMg(), context.GizmoMatrix()));
  // ToDeformer maps object-local points into the deformer's space (inverse deformer matrix ×
  // object matrix); FromDeformer is its inverse.
  const Matrix expected = MatrixMul(MatrixInvert(deformer->GetMg()), mesh->GetMg());
  EXPECT_TRUE(MatrixEqual(expected, context.ToDeformer()));
  EXPECT_TRUE(MatrixEqual(MatrixInvert(expected), context.FromDeformer()));
  EXPECT_EQ(nullptr, context.Owner()) << "the scene object is nobody's cache";

  // A deformer that moves itself while preparing gets new spaces.
  context.SetDeformerMatrix(Matrix());
  // With an identity deformer matrix, ToDeformer is just the mesh's matrix.
  EXPECT_TRUE(MatrixEqual(MatrixMul(Matrix(), mesh->GetMg()), context.ToDeformer()));
}

TEST_F(DeformContextTest, NormalsAreComputedOnceInTheDeformersSpaceAndFollowANewMatrix) {
  DeformContext context(deformer, doc, mesh, mesh->GetMg(), deformer->GetMg(), nullptr);
  const Vector* normals = context.Normals();
  ASSERT_NE(nullptr, normals);
  // The same pointer on the second call shows the normals are cached, not computed again.
  EXPECT_EQ(normals, context.Normals()) << "asked twice, computed once";
  std::vector<Vector> expected(8);
  ASSERT_TRUE(
      CalcVertexNormals(mesh->GetPointR(), context.ToDeformer(), true, expected.data(), mesh));
  EXPECT_EQ(expected, std::vector<Vector>(normals, normals + 8));

  context.SetDeformerMatrix(Matrix());
  // After SetDeformerMatrix(identity), the normals must match ones computed with the mesh's own
  // matrix, kSkewed, so the cache was replaced.
  ASSERT_TRUE(CalcVertexNormals(mesh->GetPointR(), kSkewed, true, expected.data(), mesh));
  const Vector* moved = context.Normals();
  ASSERT_NE(nullptr, moved);
  EXPECT_EQ(expected, std::vector<Vector>(moved, moved + 8));
}

TEST_F(DeformContextTest, KeptRestPointsStayWhileTheObjectsPointsMove) {
  DeformContext context(deformer, doc, mesh, mesh->GetMg(), deformer->GetMg(), nullptr);
  // A copy of the rest points: asked twice it gives the same pointer, and a later write to the
  // mesh does not reach it.
  const Vector* rest = context.KeepRestPoints();
  ASSERT_NE(nullptr, rest);
  EXPECT_EQ(rest, context.KeepRestPoints());
  mesh->GetPointW()[0] = Vector(1, 1, 1);
  EXPECT_EQ(kwtest::CubePoints()[0], rest[0]);
}

TEST_F(DeformContextTest, RequestsFailCleanlyAndObjectsWithoutPointsGiveNothing) {
  // With the first allocation failing, either request returns null rather than a partial buffer.
  for (const bool normals : {true, false}) {
    DeformContext context(deformer, doc, mesh, mesh->GetMg(), deformer->GetMg(), nullptr);
    kwhost::memory::FailAllocation(1);
    EXPECT_EQ(nullptr, normals ? context.Normals() : context.KeepRestPoints());
    kwhost::memory::FailAllocation(0);
  }
  BaseObject* null = BaseObject::Alloc(Onull);
  // A null object has no points, so every point accessor gives null or 0 and neither request
  // allocates anything.
  DeformContext context(deformer, doc, null, Matrix(), Matrix(), nullptr);
  EXPECT_EQ(nullptr, context.Points());
  EXPECT_EQ(0, context.PointCount());
  EXPECT_EQ(nullptr, context.RestPoints());
  EXPECT_EQ(nullptr, context.Normals());
  EXPECT_EQ(nullptr, context.KeepRestPoints());
  BaseObject::Free(null);
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(DeformerBaseTest, FalloffHandlesFollowTheAnchorIntoTheDeformersSpace) {
  BaseObject* mesh = AddMesh({{0, 0, 0}});
  BaseObject* deformer = AddDeformer(kProbeId, mesh, kSkewed);
  SetSphereFalloff(deformer, 40);
  BaseObject* pin = BaseObject::Alloc(Onull);
  doc->InsertObject(pin, nullptr, nullptr);
  // The pin is turned and far away, so the falloff handle must be placed from the anchor's matrix,
  // not from the deformer's.
  const Matrix pinMg(Vector(500, 0, 0), Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0));
  pin->SetMg(pinMg);
  AddAnchor(deformer, pin);

  ASSERT_EQ(2, HandleCount(deformer));
  EXPECT_EQ(Vector(0, 5, 0), Handle(deformer, 0).position) << "own handles come first";
  // Anchor space to deformer-local space: inverse of the deformer matrix × the pin matrix.
  const Matrix toLocal = MatrixMul(MatrixInvert(kSkewed), pinMg);
  const HandleInfo radius = Handle(deformer, 1);
  EXPECT_TRUE(VectorNear(toLocal * Vector(40, 0, 0), radius.position, 1e-9));
  EXPECT_TRUE(VectorNear(toLocal.TransformDirection(Vector(1, 0, 0)), radius.direction, 1e-12))
      << "a direction turns with the axes but does not move";

  // Dragging it 20 units further out along its direction grows the sphere by 20.
  MoveHandle(deformer, 1, toLocal * Vector(60, 0, 0));
  // The sphere's size becomes the handle's new distance along its direction: 60.
  EXPECT_NEAR(60.0, Params(deformer)->GetVector(FALLOFF_SIZE).x, 1e-9);
  EXPECT_TRUE(VectorNear(toLocal * Vector(60, 0, 0), Handle(deformer, 1).position, 1e-9));
}

TEST_F(DeformerBaseTest, HandlePassDrawsEveryHandleAndHighlightsTheOneUnderTheCursor) {
  BaseObject* mesh = AddMesh({{0, 0, 0}});
  BaseObject* deformer = AddDeformer(kProbeId, mesh, kSkewed);
  SetSphereFalloff(deformer, 40);
  // Handle 1 is passed as the highlighted one; handles are drawn in global space through the
  // deformer's matrix.
  const auto handles = OfKind(DrawPass(deformer, DRAWPASS_HANDLES, 1), DrawCommand::Kind::Handle);
  ASSERT_EQ(2u, handles.size());
  BaseDraw bd;
  // Only the highlighted handle gets the active colour; every handle is drawn at size 3.
  EXPECT_EQ(bd.GetViewColor(VIEWCOLOR_HANDLES), handles[0].colour);
  EXPECT_EQ(bd.GetViewColor(VIEWCOLOR_ACTIVEHANDLES), handles[1].colour);
  EXPECT_TRUE(VectorNear(kSkewed * Vector(0, 5, 0), handles[0].a, 1e-9));
  EXPECT_TRUE(VectorNear(kSkewed * Vector(40, 0, 0), handles[1].a, 1e-9));
  for (const DrawCommand& h : handles) EXPECT_EQ(3, h.size);
}

}  // namespace

// Scene files: a document written and read back whole (every value kind, links to objects and
// tags, geometry, tags, plug-in data by its disk level); plug-in blocks read exactly; every
// damaged, truncated or bit-flipped file refused with one message and nothing left allocated;
// allocation failure while writing and reading.
#include "kwhost/app/scene_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kwtest.h"

namespace {

namespace memory = kwhost::memory;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr LONG kVersionedObjectId = 1099101;
constexpr LONG kVersionedTagId = 1099102;
constexpr const char* kVersionedTag = "tests\\host\\scenefile";

/// How the versioned test plug-ins write and read, and what their `Read` was given.
struct Versioned {
  LONG writeLevel = 2;  ///< the layout `Write` writes: the level the plug-in registers with
  LONG levelSeen = -1;  ///< the level the last `Read` got
  LONG extraWrites = 0, extraReads = 0;  ///< values written or asked for past the data
  bool failWrite = false, failRead = false;
};

Versioned& Behaviour() {
  static Versioned behaviour;
  return behaviour;
}

/// A plug-in with two disk levels: level 1 stores a count, level 2 adds a label after it.
/// Both live in the plug-in, not in the container, so only its own data carries them.
template <class Base>
class VersionedData : public Base {
 public:
  Bool Write(GeListNode*, HyperFile* hf) override {
    hf->WriteLong(count);
    if (Behaviour().writeLevel >= 2) hf->WriteString(label);
    for (LONG i = 0; i < Behaviour().extraWrites; ++i) hf->WriteLong(0);
    return !Behaviour().failWrite;
  }
  Bool Read(GeListNode*, HyperFile* hf, LONG level) override {
    Behaviour().levelSeen = level;
    Bool ok = hf->ReadLong(&count);
    if (level >= 2) ok = ok && hf->ReadString(&label);
    for (LONG i = 0; i < Behaviour().extraReads; ++i) {
      LONG unused = 0;
      ok = ok && hf->ReadLong(&unused);
    }
    return ok && !Behaviour().failRead;
  }

  LONG count = 0;
  String label;
};
using VersionedObject = VersionedData<ObjectData>;
using VersionedTag = VersionedData<TagData>;

NodeData* AllocVersionedObject() {
  return NewObj<VersionedObject>(kVersionedTag, __LINE__);
}
NodeData* AllocVersionedTag() {
  return NewObj<VersionedTag>(kVersionedTag, __LINE__);
}

/// Registers the versioned plug-ins at `level` (their `Write` writes that level's layout).
void RegisterVersioned(LONG level) {
  kwhost::ClearRegistry();
  Behaviour() = Versioned();
  Behaviour().writeLevel = level;
  ASSERT_TRUE(RegisterObjectPlugin(kVersionedObjectId, "Versioned", OBJECT_MODIFIER,
                                   AllocVersionedObject, "", nullptr, level));
  ASSERT_TRUE(RegisterTagPlugin(kVersionedTagId, "Versioned Tag", TAG_VISIBLE, AllocVersionedTag,
                                "", nullptr, level));
}

/// Every bit of a real, NaN and -0 included.
String Bits(Real v) {
  char text[32];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}
String Bits(const Vector& v) {
  return "(" + Bits(v.x) + " " + Bits(v.y) + " " + Bits(v.z) + ")";
}
String Bits(const Matrix& m) {
  return Bits(m.off) + Bits(m.v1) + Bits(m.v2) + Bits(m.v3);
}

/// Everything a scene file keeps of `doc`, as text: two documents that read alike hold the
/// same scene. Links are told by the place of their target in the tree, so they compare
/// across documents.
String Describe(BaseDocument* doc) {
  std::map<const BaseList2D*, String> places;
  std::vector<BaseObject*> objects;
  for (BaseObject* top = doc->GetFirstObject(); top; top = top->GetNext()) {
    VisitTree(top, [&](BaseObject* op) {
      places[op] = "object " + std::to_string(objects.size());
      LONG t = 0;
      for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) {
        places[tag] = places[op] + " tag " + std::to_string(t++);
      }
      objects.push_back(op);
    });
  }
  std::ostringstream out;
  auto container = [&](const BaseContainer& bc) {
    for (const auto& [id, data] : bc.Entries()) {
      out << "  " << id << " kind " << static_cast<int>(data.GetType()) << ": ";
      switch (data.GetType()) {
        case DataType::Real:
          out << Bits(data.GetReal());
          break;
        case DataType::Vector:
          out << Bits(data.GetVector());
          break;
        case DataType::Matrix:
          out << Bits(data.GetMatrix());
          break;
        case DataType::Time:
          out << Bits(data.GetTime().GetNumerator()) << "/"
              << Bits(data.GetTime().GetDenominator());
          break;
        case DataType::Link: {
          const BaseList2D* target = data.GetBaseLink()->GetLink(doc);
          out << (target ? places.at(target) : "nothing");
          break;
        }
        case DataType::Spline:
          for (const SplineData::Knot& k : data.GetSpline()->GetKnots()) {
            out << Bits(k.x) << "," << Bits(k.y) << " ";
          }
          break;
        default:
          out << data.GetString() << "|" << data.GetLong();
      }
      out << "\n";
    }
  };
  out << "fps " << doc->GetFps() << " time " << Bits(doc->GetTime().Get()) << " "
      << Bits(doc->GetMinTime().Get()) << " " << Bits(doc->GetMaxTime().Get()) << "\n";
  container(*doc->GetDataInstance());
  for (BaseObject* op : doc->GetActiveObjects()) out << "active " << places.at(op) << "\n";
  for (BaseObject* op : objects) {
    out << places.at(op) << " type " << op->GetType() << " '" << op->GetName() << "' under "
        << (op->GetUp() ? places.at(op->GetUp()) : "top") << " " << Bits(op->GetMl())
        << (op->GetDeformMode() ? " on" : " off") << "\n";
    container(*op->GetDataInstance());
    if (auto* points = dynamic_cast<PointObject*>(op)) {
      for (LONG i = 0; i < points->GetPointCount(); ++i) out << Bits(points->GetPointR()[i]);
      out << "\n";
    }
    if (auto* polygons = dynamic_cast<PolygonObject*>(op)) {
      for (LONG i = 0; i < polygons->GetPolygonCount(); ++i) {
        const CPolygon& p = polygons->GetPolygonR()[i];
        out << p.a << "," << p.b << "," << p.c << "," << p.d << " ";
      }
      out << "\n";
    }
    if (auto* spline = dynamic_cast<SplineObject*>(op)) {
      for (LONG i = 0; i < spline->GetTangentCount(); ++i) {
        out << Bits(spline->GetTangentR()[i].vl) << Bits(spline->GetTangentR()[i].vr);
      }
      for (LONG i = 0; i < spline->GetSegmentCount(); ++i) {
        out << " " << spline->GetSegmentR()[i].cnt << spline->GetSegmentR()[i].closed;
      }
      out << "\n";
    }
    if (auto* line = dynamic_cast<LineObject*>(op)) {
      for (LONG i = 0; i < line->GetSegmentCount(); ++i) {
        out << " " << line->GetSegmentR()[i].cnt << line->GetSegmentR()[i].closed;
      }
      out << "\n";
    }
    if (auto* data = op->GetNodeData<VersionedObject>();
        data && op->GetType() == kVersionedObjectId) {
      out << "plug-in " << data->count << " '" << data->label << "'\n";
    }
    for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) {
      out << places.at(tag) << " type " << tag->GetType() << " '" << tag->GetName() << "'\n";
      container(*tag->GetDataInstance());
      if (auto* map = dynamic_cast<VariableTag*>(tag)) {
        for (LONG i = 0; i < map->GetDataCount(); ++i)
          out << Bits(map->GetDataAddressR()[i]) << " ";
        out << "\n";
      }
      if (auto* selection = dynamic_cast<SelectionTag*>(tag)) {
        for (const LONG e : selection->GetBaseSelect()->GetAll()) out << e << " ";
        out << "\n";
      }
      if (tag->GetType() == kVersionedTagId) {
        const auto* data = tag->GetNodeData<VersionedTag>();
        out << "plug-in " << data->count << " '" << data->label << "'\n";
      }
    }
  }
  return out.str();
}

using Bytes = std::string;

/// `doc` as a scene file's bytes; empty (with a test failure) when writing fails.
Bytes Save(BaseDocument* doc) {
  HyperFile hf;
  kwhost::SceneFileError error;
  if (!hf.OpenMemoryWrite(kwhost::kSceneFileIdent) || !kwhost::WriteScene(doc, &hf, &error)) {
    ADD_FAILURE() << "cannot write: " << error.message;
    return {};
  }
  return Bytes(static_cast<const char*>(hf.GetMemory()), static_cast<size_t>(hf.GetMemorySize()));
}

/// Reads `bytes`; the message of the refusal, or "" (and the document in `*doc`) on success.
String Load(const Bytes& bytes, BaseDocument** doc = nullptr) {
  kwhost::SceneFileError error;
  BaseDocument* read =
      kwhost::ReadSceneBytes(bytes.data(), static_cast<LLONG>(bytes.size()), &error);
  if (!read) {
    EXPECT_FALSE(error.message.empty());
    return error.message;
  }
  if (doc) {
    *doc = read;
  } else {
    BaseDocument::Free(read);
  }
  return "";
}

class SceneFileTest : public kwtest::HostTest {
 protected:
  void SetUp() override {
    kwtest::HostTest::SetUp();
    RegisterVersioned(2);
  }
  void TearDown() override {
    BaseDocument::Free(other);
    BaseDocument::Free(read);
    kwtest::HostTest::TearDown();
    kwhost::ClearRegistry();
  }

  /// Inserts `op` as the last child of `parent` (of the document when null).
  BaseObject* Add(BaseObject* op, BaseObject* parent = nullptr) {
    BaseObject* pred = parent ? parent->GetDown() : doc->GetFirstObject();
    while (pred && pred->GetNext()) pred = pred->GetNext();
    doc->InsertObject(op, parent, pred);
    return op;
  }

  /// A document with every kind of thing a scene file keeps.
  void BuildRichScene() {
    doc->SetFps(25);
    doc->SetTime(BaseTime(10, 25));
    doc->SetMinTime(BaseTime(-5, 25));
    doc->SetMaxTime(BaseTime(250, 25));
    doc->GetDataInstance()->SetString(1, "document value");

    PolygonObject* sheet = kwtest::MakePolygonObject(
        {{-100, -0.0, -100}, {100, 1e-300, -100}, {100, 0, 100}, {0.1, 0, 100}, {0, 5, 0}},
        {{0, 1, 2, 3}, {0, 2, 4}});
    sheet->SetName("Sheet");
    Add(sheet);
    VariableTag* map = sheet->MakeVariableTag(Tvertexmap, 5);
    map->SetName("w");
    const SReal values[] = {1.0f, 0.5f, 0.1f, -0.0f, std::numeric_limits<SReal>::denorm_min()};
    std::copy(std::begin(values), std::end(values), map->GetDataAddressW());
    auto* edges = static_cast<SelectionTag*>(sheet->MakeTag(Tedgeselection, map));
    edges->SetName("rowA");
    edges->GetBaseSelect()->Select(7);
    edges->GetBaseSelect()->Select(0);
    BaseTag* restriction = sheet->MakeTag(Trestriction, edges);
    restriction->GetDataInstance()->SetString(1, "w");
    BaseTag* pin = sheet->MakeTag(kVersionedTagId, restriction);
    pin->SetName("Pin tag");
    pin->GetNodeData<VersionedTag>()->count = 7;
    pin->GetNodeData<VersionedTag>()->label = "tag data";

    BaseObject* deformer = Add(BaseObject::Alloc(kVersionedObjectId), sheet);
    deformer->SetName("Deformer");
    deformer->SetMl(Matrix(Vector(1, 2, 3), Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0)));
    deformer->SetDeformMode(false);
    deformer->GetNodeData<VersionedObject>()->count = -3;
    deformer->GetNodeData<VersionedObject>()->label = String("with\0nul ü", 11);
    BaseContainer* bc = deformer->GetDataInstance();
    bc->SetLong(10, std::numeric_limits<LONG>::min());
    bc->SetReal(11, std::nan("7"));
    bc->SetReal(12, -0.0);
    bc->SetBool(13, true);
    bc->SetString(14, "");
    bc->SetVector(15, Vector(1, -2, std::numeric_limits<Real>::infinity()));
    bc->SetMatrix(16, Matrix(Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9), Vector(1, 0, 0)));
    bc->SetTime(17, BaseTime(7, 3));
    bc->SetData(18, GeData(SplineData({{1, 1}, {0, 0}, {0.5, 0.25}, {0.5, 0.75}})));
    bc->SetData(19, GeData());
    bc->SetLink(20, nullptr);

    BaseObject* nullObject = Add(BaseObject::Alloc(Onull));
    nullObject->SetName("Pin");
    BaseObject* deep = nullObject;
    for (int i = 0; i < 3; ++i) deep = Add(BaseObject::Alloc(Onull), deep);
    deep->SetName("Deep");

    // Links, once their targets exist: an object, a tag, a node of another document (written
    // empty) and the tag's own link to its object.
    bc->SetLink(21, nullObject);
    bc->SetLink(22, map);
    other = BaseDocument::Alloc();
    BaseObject* elsewhere = BaseObject::Alloc(Onull);
    other->InsertObject(elsewhere, nullptr, nullptr);
    bc->SetLink(23, elsewhere);
    pin->GetDataInstance()->SetLink(1000, deep);

    auto* spline = SplineObject::Alloc(3, SPLINETYPE_BEZIER);
    spline->SetName("Path");
    spline->SetClosed(true);
    spline->GetPointW()[1] = Vector(10, 0, 0);
    spline->GetTangentW()[1] = Tangent{Vector(-1, 0, 0), Vector(1, 0.5, 0)};
    spline->ResizeObject(3, 2);
    spline->GetSegmentW()[0] = Segment{2, true};
    spline->GetSegmentW()[1] = Segment{1, false};
    Add(spline);
    LineObject* line = spline->GetLineObject(nullptr, SPLINE_LOD_DEFAULT);
    line->SetName("Line");
    Add(line);

    BaseObject* plane = Add(BaseObject::Alloc(Oplane));
    plane->SetName("Floor");
    plane->GetDataInstance()->SetReal(1100, 50.0);
    plane->GetDataInstance()->SetLong(1102, 3);
    Add(BaseObject::Alloc(Ofalloff))->SetName("Ball");

    doc->SetActiveObject(nullObject);
    doc->AddActiveObject(sheet);

    // Animation: a placement keyed in two of its parts, a parameter of an object and one of a
    // tag.
    const PlacementKeys placementKeys{
        {{BaseTime(0, 1), GeData(Vector())}, {BaseTime(2, 1), GeData(Vector(10, 0, -0.0))}},
        {},
        {{BaseTime(1, 3), GeData(Vector(2, 2, 2))}}};
    ASSERT_TRUE(AnimatePlacement(doc, nullObject, Placement{Vector(1, 2, 3), Vector(0.5, 0, 0)},
                                 placementKeys));
    ASSERT_TRUE(AnimateParameter(doc, deformer, 12,
                                 {{BaseTime(0, 1), GeData(0.5)}, {BaseTime(1, 3), GeData(-1.0)}}));
    ASSERT_TRUE(AnimateParameter(doc, pin, 1001, {{BaseTime(4, 1), GeData(LONG(3))}}));
  }

  BaseDocument* other = nullptr;  // holds a link target outside the scene
  BaseDocument* read = nullptr;
};

TEST_F(SceneFileTest, RoundTripKeepsEveryValueLinkTagAndPluginBlock) {
  BuildRichScene();
  const Bytes bytes = Save(doc);
  ASSERT_EQ(Load(bytes, &read), "");
  // The link into the other document is written empty: it reads as a link to nothing.
  BaseObject* deformer = doc->GetFirstObject()->GetDown();
  deformer->GetDataInstance()->SetLink(23, nullptr);
  EXPECT_EQ(Describe(read), Describe(doc));
  // A link resolves to the node of the new document, and the document is whole again.
  BaseObject* readDeformer = read->GetFirstObject()->GetDown();
  EXPECT_EQ(readDeformer->GetDataInstance()->GetLink(21, read), read->GetFirstObject()->GetNext());
  // The animation tracks come along: written again, they give the same bytes.
  EXPECT_EQ(GetAnimationTrackCount(read), 3);
  EXPECT_EQ(Save(read), bytes);
}

// The plug-in's Read gets the level its data was written at, and takes that level's path.
TEST_F(SceneFileTest, ReadGetsTheStoredDiskLevel) {
  for (const LONG written : {1, 2}) {
    SCOPED_TRACE(written);
    RegisterVersioned(written);
    BaseObject* op = BaseObject::Alloc(kVersionedObjectId);
    op->GetNodeData<VersionedObject>()->count = 42;
    op->GetNodeData<VersionedObject>()->label = "level two";
    doc->InsertObject(op, nullptr, nullptr);
    const Bytes bytes = Save(doc);
    BaseObject::Free(op);

    RegisterVersioned(2);  // the plug-in as it is now
    ASSERT_EQ(Load(bytes, &read), "");
    EXPECT_EQ(Behaviour().levelSeen, written);
    const auto* data = read->GetFirstObject()->GetNodeData<VersionedObject>();
    EXPECT_EQ(data->count, 42);
    EXPECT_EQ(data->label, written >= 2 ? "level two" : "");
    BaseDocument::Free(read);
  }
}

// A plug-in block is the plug-in's: taking more or less than it holds, or refusing it, is a
// fault named after the object, and nothing is left built.
TEST_F(SceneFileTest, PluginBlocksAreReadExactly) {
  BaseObject* op = BaseObject::Alloc(kVersionedObjectId);
  op->SetName("Stretch");
  doc->InsertObject(op, nullptr, nullptr);
  struct Case {
    const char* what;
    Versioned behaviour;
    const char* message;
  } cases[] = {
      {"left unread", {.extraWrites = 1}, "left 5 bytes of its data unread"},
      {"read past", {.extraReads = 1}, "read past the end of its data"},
      {"refused", {.failRead = true}, "could not read its data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Behaviour() = c.behaviour;
    const Bytes bytes = Save(doc);
    const String message = Load(bytes);
    EXPECT_THAT(message, HasSubstr("object 0 'Stretch': its plug-in Versioned (disk level 2)"));
    EXPECT_THAT(message, HasSubstr(c.message));
  }

  Behaviour() = Versioned{.failWrite = true};
  HyperFile hf;
  ASSERT_TRUE(hf.OpenMemoryWrite(kwhost::kSceneFileIdent));
  kwhost::SceneFileError error;
  EXPECT_FALSE(kwhost::WriteScene(doc, &hf, &error));
  EXPECT_EQ(error.message, "object 0 'Stretch': its plug-in Versioned could not write its data");
  EXPECT_FALSE(error.outOfMemory);
}

/// Hand-made scene streams, value by value, for the faults the writer never makes.
class Stream {
 public:
  Stream() { hf_.OpenMemoryWrite(kwhost::kSceneFileIdent); }

  Stream& Long(LONG v) { return Did(hf_.WriteLong(v)); }
  Stream& Text(const String& v) { return Did(hf_.WriteString(v)); }
  Stream& Point(const Vector& v) { return Did(hf_.WriteVector(v)); }
  Stream& Flag(Bool v) { return Did(hf_.WriteBool(v)); }
  Stream& At(const BaseTime& t) { return Did(hf_.WriteTime(t)); }
  /// Version, frame rate, the three times and an empty container.
  Stream& Document(LONG version = kwhost::kSceneFileVersion, LONG fps = 30,
                   BaseTime time = BaseTime()) {
    Long(version).Long(fps);
    Did(hf_.WriteTime(time) && hf_.WriteTime(BaseTime()) && hf_.WriteTime(BaseTime(90, 30)));
    return Long(0);
  }
  /// An object's record up to its container: type, parent, name, matrix and switch.
  Stream& Object(LONG type, LONG parent, const String& name) {
    Long(type).Long(parent).Text(name);
    return Did(hf_.WriteMatrix(Matrix())).Flag(true);
  }
  /// A polygon object of three points and one polygon, its container empty, up to its tags.
  Stream& Triangle(LONG lastCorner = 2) {
    Object(Opolygon, -1, "Tri").Long(0).Long(3);
    for (int i = 0; i < 3; ++i) Point(Vector(i, 0, 0));
    return Long(1).Long(0).Long(1).Long(2).Long(lastCorner);
  }
  Bytes Done() {
    return Bytes(static_cast<const char*>(hf_.GetMemory()),
                 static_cast<size_t>(hf_.GetMemorySize()));
  }

 private:
  Stream& Did(Bool ok) {
    EXPECT_TRUE(ok);
    return *this;
  }
  HyperFile hf_;
};

TEST_F(SceneFileTest, DamagedScenesAreRefusedWithOneMessage) {
  const auto nested = [](LONG depth) {
    Stream s;
    s.Document().Long(depth);
    for (LONG i = 0; i < depth; ++i) s.Object(Onull, i - 1, "n").Long(0).Long(0);
    return s.Long(0).Long(0).Long(0).Done();  // none active, no tracks
  };
  /// A null whose container holds the value `write` writes under ID 5; no tags, none active.
  const auto holding = [](const std::function<void(Stream&)>& write) {
    Stream s;
    s.Document().Long(1).Object(Onull, -1, "Holder").Long(1).Long(5);
    write(s);
    return s.Long(0).Long(0).Done();
  };
  /// A null "N", none active, then the animation tracks `write` writes.
  const auto animated = [](const std::function<void(Stream&)>& write) {
    Stream s;
    s.Document().Long(1).Object(Onull, -1, "N").Long(0).Long(0).Long(0);
    write(s);
    return s.Done();
  };
  /// A placement track of object `object` whose position has keys at `times`.
  const auto placement = [](LONG object, std::vector<BaseTime> times) {
    return [=](Stream& s) {
      s.Long(1).Long(object).Point(Vector()).Point(Vector()).Point(Vector(1));
      s.Long(static_cast<LONG>(times.size()));
      for (const BaseTime& t : times) s.At(t).Long(5).Point(Vector());
      s.Long(0).Long(0).Long(0);
    };
  };
  /// The triangle with an edge selection of `edges`.
  const auto edges = [](std::vector<LONG> indices) {
    Stream s;
    s.Document().Long(1).Triangle().Long(1).Long(Tedgeselection).Text("sel");
    s.Long(static_cast<LONG>(indices.size()));
    for (const LONG e : indices) s.Long(e);
    return s.Long(0).Long(0).Done();
  };
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"not a scene file", "{\"objects\": []}", "not a kwhost scene file"},
      {"newer layout", Stream().Document(2).Done(),
       "byte 12: written by a newer kwhost (scene file version 2; this one reads up to 1)"},
      {"no frame rate", Stream().Document(1, 0).Done(), "a frame rate of 0 (at least 1 expected)"},
      {"time past any frame", Stream().Document(1, 30, BaseTime(1e300, 1)).Done(),
       "a document time that is no frame number"},
      {"too many objects", Stream().Document().Long(1000000).Done(),
       "1000000 objects cannot fit in the 0 bytes left"},
      {"unknown object type",
       Stream().Document().Long(1).Object(4242, -1, "X").Long(0).Long(0).Long(0).Done(),
       "object 0 'X': type 4242 is neither a host object nor a registered object plug-in"},
      {"parent after child",
       Stream().Document().Long(1).Object(Onull, 0, "X").Long(0).Long(0).Long(0).Done(),
       "object 0: its parent would be object 0; a parent comes before its children"},
      {"too deep", nested(kwhost::kSceneTreeDepthLimit + 1),
       "object 1000: the object tree is deeper than 1000 levels"},
      {"wrong kind",
       Stream().Document().Long(1).Long(Onull).Text("not a parent" + String(128, '.')).Done(),
       "object 0: a value of another kind than the scene needs here"},
      {"cut short", nested(1).substr(0, nested(1).size() - 2),
       "the file ends before the scene does"},
      {"polygon corner", Stream().Document().Long(1).Triangle(3).Done(),
       "object 0 'Tri': polygon 0 names point 3; the object has 3 points"},
      {"negative corner", Stream().Document().Long(1).Triangle(-1).Done(),
       "polygon 0 names point -1"},
      {"line segments",
       Stream()
           .Document()
           .Long(1)
           .Object(Oline, -1, "L")
           .Long(0)
           .Long(1)
           .Point(Vector())
           .Long(1)
           .Long(2)
           .Flag(false)
           .Done(),
       "object 0 'L': its line segments hold 2 points, the object has 1"},
      {"edges out of order", edges({2, 1}),
       "object 0 'Tri', tag 0 'sel': the edges are not in ascending order"},
      {"edge past the polygons", edges({4}), "edge 4 lies past the object's 4 edges"},
      {"unknown tag type",
       Stream().Document().Long(1).Triangle().Long(1).Long(4343).Text("T").Long(0).Long(0).Done(),
       "object 0 'Tri', tag 0 'T': type 4343 is neither a host tag nor a registered tag plug-in"},
      {"unknown value kind", holding([](Stream& s) { s.Long(99); }),
       "object 0 'Holder': an unknown kind of value 99"},
      {"link past the objects", holding([](Stream& s) { s.Long(8).Long(1).Long(3); }),
       "object 0 'Holder': a link to object 3 of 1"},
      {"link past the tags", holding([](Stream& s) { s.Long(8).Long(2).Long(0).Long(0); }),
       "a link to tag 0 of object 0 'Holder', which has 0 tags"},
      {"unknown link", holding([](Stream& s) { s.Long(8).Long(5); }), "an unknown kind of link 5"},
      {"active object", Stream().Document().Long(0).Long(1).Long(0).Done(),
       "an active object 0 of 0"},
      {"trailing bytes", Stream().Document().Long(0).Long(0).Long(0).Long(0).Long(7).Done(),
       "5 bytes follow the end of the scene"},
      {"keys out of time order", animated(placement(0, {BaseTime(1, 1), BaseTime(0, 1)})),
       "object 0 'N', placement track: keys out of time order"},
      {"key at no time", animated(placement(0, {BaseTime(1, 0)})),
       "a key at a time that is no number"},
      {"track of a missing object", animated(placement(1, {BaseTime(0, 1)})),
       "a placement track to object 1 of 1"},
      {"track without keys", animated(placement(0, {})), "placement track: a track without keys"},
      {"key of a string", animated([](Stream& s) {
         s.Long(0).Long(1).Long(0).Long(-1).Long(7).Long(1).At(BaseTime()).Long(4).Text("x");
       }),
       "object 0 'N', track of parameter 7: a key of value kind 4 (tracks hold Longs, Reals or "
       "Vectors)"},
      {"keys of two kinds", animated([](Stream& s) {
         s.Long(0).Long(1).Long(0).Long(-1).Long(7).Long(2);
         s.At(BaseTime()).Long(1).Long(3).At(BaseTime(1, 1)).Long(2).Long(0);
       }),
       "keys of value kinds 1 and 2 in one track"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const String message = Load(c.bytes);
    EXPECT_THAT(message, HasSubstr(c.message));
    EXPECT_EQ(message.find('\n'), String::npos);
  }
  // As deep as allowed still reads.
  EXPECT_EQ(Load(nested(kwhost::kSceneTreeDepthLimit)), "");
}

// A file cut anywhere, or with bits flipped anywhere, is read or refused: never a crash, a
// leak or a half-built document. What the reader accepts, the writer writes again.
TEST_F(SceneFileTest, CutAndBitFlippedFilesAreReadOrRefusedCleanly) {
  BuildRichScene();
  const Bytes bytes = Save(doc);
  const LLONG live = memory::LiveBlocks();
  for (size_t length = 0; length < bytes.size(); ++length) {
    const String message = Load(bytes.substr(0, length));
    ASSERT_FALSE(message.empty()) << "cut at " << length;
    ASSERT_EQ(memory::LiveBlocks(), live) << "cut at " << length;
  }

  constexpr int kTrials = 400;
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> byteAt(0, bytes.size() - 1);
  std::uniform_int_distribution<int> bitOf(0, 7), flips(1, 4);
  int refused = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    Bytes damaged = bytes;
    for (int f = flips(random); f > 0; --f) damaged[byteAt(random)] ^= char(1 << bitOf(random));
    if (Load(damaged, &read).empty()) {
      HyperFile hf;
      ASSERT_TRUE(hf.OpenMemoryWrite(kwhost::kSceneFileIdent));
      kwhost::SceneFileError error;
      EXPECT_TRUE(kwhost::WriteScene(read, &hf, &error))
          << "trial " << trial << ": " << error.message;
      BaseDocument::Free(read);
    } else {
      ++refused;
    }
    ASSERT_EQ(memory::LiveBlocks(), live) << "trial " << trial;
  }
  // Most damage lands in numbers and counts that the reader must notice.
  EXPECT_GT(refused, kTrials / 4);
}

// Running out of memory at any allocation while writing or reading fails cleanly: the error
// says so, nothing leaks, and no document comes back half built.
TEST_F(SceneFileTest, AllocationFailureWritingAndReading) {
  BuildRichScene();
  const Bytes bytes = Save(doc);
  const LLONG live = memory::LiveBlocks();
  constexpr LLONG kEnough = 10000;
  LLONG n = 1;
  for (;; ++n) {
    ASSERT_LT(n, kEnough);
    HyperFile hf;
    ASSERT_TRUE(hf.OpenMemoryWrite(kwhost::kSceneFileIdent));
    kwhost::SceneFileError error;
    memory::FailAllocation(n);
    const Bool written = kwhost::WriteScene(doc, &hf, &error);
    memory::FailAllocation(0);
    if (written) {
      EXPECT_EQ(Bytes(static_cast<const char*>(hf.GetMemory()), hf.GetMemorySize()), bytes);
      break;
    }
    EXPECT_TRUE(error.outOfMemory) << n << ": " << error.message;
    EXPECT_EQ(error.message, "the host ran out of memory");
  }
  EXPECT_GT(n, 1);
  EXPECT_EQ(memory::LiveBlocks(), live);

  for (n = 1;; ++n) {
    ASSERT_LT(n, kEnough);
    kwhost::SceneFileError error;
    memory::FailAllocation(n);
    read = kwhost::ReadSceneBytes(bytes.data(), static_cast<LLONG>(bytes.size()), &error);
    memory::FailAllocation(0);
    if (read) break;
    EXPECT_TRUE(error.outOfMemory) << n << ": " << error.message;
    ASSERT_EQ(memory::LiveBlocks(), live) << n;
  }
  EXPECT_GT(n, 10);
  EXPECT_EQ(Describe(read), Describe(doc));
}

// Files on disk: written whole or not at all, and read back; the faults of the file itself.
TEST_F(SceneFileTest, FilesOnDisk) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / "scene_file_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  BuildRichScene();
  const String path = (folder / "scene.kws").string();
  kwhost::SceneFileError error;
  ASSERT_TRUE(kwhost::WriteSceneFile(doc, path, &error)) << error.message;
  read = kwhost::ReadSceneFile(path, &error);
  ASSERT_NE(read, nullptr) << error.message;
  EXPECT_EQ(Describe(read), Describe(doc));

  EXPECT_FALSE(kwhost::WriteSceneFile(doc, (folder / "no" / "x.kws").string(), &error));
  EXPECT_EQ(error.message, "cannot write: No such file or directory");
  EXPECT_EQ(kwhost::ReadSceneFile((folder / "none.kws").string(), &error), nullptr);
  EXPECT_EQ(error.message, "cannot read: No such file or directory");

  // A failing plug-in leaves no file behind, not even a temporary one.
  Behaviour().failWrite = true;
  EXPECT_FALSE(kwhost::WriteSceneFile(doc, (folder / "failed.kws").string(), &error));
  EXPECT_THAT(error.message, HasSubstr("could not write its data"));
  std::vector<String> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<String>{"scene.kws"});
  fs::remove_all(folder);
}

// The writer refuses what the reader would: a polygon naming a point that is not there.
TEST_F(SceneFileTest, WriterRefusesWhatTheReaderWould) {
  PolygonObject* op = kwtest::MakePolygonObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  op->SetName("Broken");
  op->GetPolygonW()[0].d = 3;
  doc->InsertObject(op, nullptr, nullptr);
  HyperFile hf;
  ASSERT_TRUE(hf.OpenMemoryWrite(kwhost::kSceneFileIdent));
  kwhost::SceneFileError error;
  EXPECT_FALSE(kwhost::WriteScene(doc, &hf, &error));
  EXPECT_EQ(error.message, "object 0 'Broken': polygon 0 names point 3; the object has 3 points");
}

// Points that a source sets each pass (a PC2 cache the program reads) cannot be stored: the
// writer says so instead of saving the object without its animation.
TEST_F(SceneFileTest, PointsFollowingASourceAreRefused) {
  PolygonObject* op = kwtest::MakePolygonObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  op->SetName("Cached");
  doc->InsertObject(op, nullptr, nullptr);
  ASSERT_TRUE(AnimatePoints(doc, op, [](const BaseTime&, Vector*, LONG) { return false; }));
  HyperFile hf;
  ASSERT_TRUE(hf.OpenMemoryWrite(kwhost::kSceneFileIdent));
  kwhost::SceneFileError error;
  EXPECT_FALSE(kwhost::WriteScene(doc, &hf, &error));
  EXPECT_EQ(error.message,
            "object 0 'Cached': its points follow a point cache, which a scene file cannot hold");
}

}  // namespace

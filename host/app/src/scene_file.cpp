// Scene files: a document with its object tree, tags, parameter containers and the plug-ins'
// own data in one HyperFile stream, and the reader that builds a new document from it. The
// layout is documented in docs/host.md ("Scene files").
#include "kwhost/app/scene_file.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "animation_tracks.h"
#include "host_internal.h"
#include "kwhost/animation.h"
#include "kwhost/app/host.h"
#include "node_access.h"

namespace kwhost {

namespace {

/// The ident of the stream inside a plug-in block ("KWPD").
constexpr LONG kPluginDataIdent = 0x4b575044;
/// The parent index of a top-level object.
constexpr LONG kTopLevel = -1;
/// Names in messages are cut after this many bytes.
constexpr size_t kShownNameBytes = 40;
/// The stream's magic and where the ident sits in its header (docs/host.md).
constexpr unsigned char kStreamMagic[4] = {'K', 'W', 'H', 'F'};
constexpr LLONG kIdentOffset = 8;
constexpr LLONG kHeaderBytes = 12;
/// A document's time must stay a frame number the host can hold (`BaseTime::GetFrame`).
constexpr Real kLargestFrame = 2147483647.0;
/// An edge of a polygon object is 4 · polygon + side.
constexpr LLONG kEdgesPerPolygon = 4;

/// How a container value is stored: this code, then its payload. The codes are the file's
/// own and never change, whatever order the host's `DataType` has.
enum class ValueCode : LONG {
  kNone = 0,
  kLong = 1,
  kReal = 2,
  kBool = 3,
  kString = 4,
  kVector = 5,
  kMatrix = 6,
  kTime = 7,
  kLink = 8,
  kSplineCurve = 9,
};

/// What a stored link points at: nothing, an object (its index in tree order) or a tag (its
/// object's index and its place among the object's tags).
enum class LinkCode : LONG { kNone = 0, kObject = 1, kTag = 2 };

/// Where a node sits in the file: the object's index in tree order and, for a tag, its place
/// among the object's tags (-1 for the object itself).
struct NodeRef {
  LONG object = 0;
  LONG tag = -1;
};

LLONG Bytes(HYPERFILEVALUE type) {
  return HyperFile::GetValueSize(type);
}

// The fewest bytes one record of each kind takes, so a count can be checked against what is
// left of the stream before anything is allocated for it.
LLONG ObjectRecordBytes() {
  // type, parent, name, matrix, enabled, container count, tag count
  return 2 * Bytes(HYPERFILEVALUE_LONG) + Bytes(HYPERFILEVALUE_STRING) +
         Bytes(HYPERFILEVALUE_MATRIX) + Bytes(HYPERFILEVALUE_BOOL) + 2 * Bytes(HYPERFILEVALUE_LONG);
}
LLONG TagRecordBytes() {
  // type, name, container count
  return 2 * Bytes(HYPERFILEVALUE_LONG) + Bytes(HYPERFILEVALUE_STRING);
}
LLONG ContainerEntryBytes() {
  return 2 * Bytes(HYPERFILEVALUE_LONG);  // ID and value code (a value of kind "none")
}
LLONG SegmentBytes() {
  return Bytes(HYPERFILEVALUE_LONG) + Bytes(HYPERFILEVALUE_BOOL);
}
LLONG PlacementTrackBytes() {
  // object, rest position, rotation and scale, three key counts
  return Bytes(HYPERFILEVALUE_LONG) + 3 * Bytes(HYPERFILEVALUE_VECTOR) +
         3 * Bytes(HYPERFILEVALUE_LONG);
}
LLONG ParameterTrackBytes() {
  // object, tag, ID, key count
  return 4 * Bytes(HYPERFILEVALUE_LONG);
}
LLONG KeyBytes() {
  // time, value code, the smallest value a key holds (a Long)
  return Bytes(HYPERFILEVALUE_TIME) + 2 * Bytes(HYPERFILEVALUE_LONG);
}

/// The value kinds a track interpolates.
bool IsAnimatedValue(ValueCode code) {
  return code == ValueCode::kLong || code == ValueCode::kReal || code == ValueCode::kVector;
}

bool IsVariableTagType(LONG type) {
  return type == Tvertexmap || type == Tpoint || type == Tpolygon;
}

bool IsHostObjectType(LONG type) {
  switch (type) {
    case Opolygon:
    case Ospline:
    case Oline:
    case Onull:
    case Ocube:
    case Osphere:
    case Oplane:
    case Ofalloff:
      return true;
    default:
      return internal::IsParametricSplineType(type);
  }
}

/// `name` as a message shows it: in quotes, control characters as '?', cut after
/// `kShownNameBytes` bytes (between two characters) with its whole length said.
String Shown(const String& name) {
  size_t cut = name.size();
  if (cut > kShownNameBytes) {
    cut = kShownNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  }
  String text = "'";
  for (size_t i = 0; i < cut; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    text += c < 0x20 || c == 0x7f ? '?' : name[i];
  }
  text += "'";
  if (cut < name.size()) text += "... (" + std::to_string(name.size()) + " bytes)";
  return text;
}

String ObjectPlace(LONG index, const String& name) {
  return "object " + std::to_string(index) + " " + Shown(name);
}

String TagPlace(const String& objectPlace, LONG index, const String& name) {
  return objectPlace + ", tag " + std::to_string(index) + " " + Shown(name);
}

/// The plug-in behind a node type, as messages name it.
String PluginName(LONG type) {
  const PluginInfo* info = FindPlugin(type);
  const String name = info ? (!info->name.empty() ? info->name : info->className) : String();
  return name.empty() ? std::to_string(type) : name;
}

LONG DiskLevel(LONG type) {
  const PluginInfo* info = FindPlugin(type);
  return info ? info->diskLevel : 0;
}

// Checks shared by the writer and the reader: a document that the reader would refuse is
// never written. Each answers the fault as a message, or "" when there is none.

String PolygonFault(const PolygonObject& op) {
  const LONG points = op.GetPointCount();
  const CPolygon* polygons = op.GetPolygonR();
  for (LONG i = 0; i < op.GetPolygonCount(); ++i) {
    for (const LONG corner : {polygons[i].a, polygons[i].b, polygons[i].c, polygons[i].d}) {
      if (corner < 0 || corner >= points) {
        return "polygon " + std::to_string(i) + " names point " + std::to_string(corner) +
               "; the object has " + std::to_string(points) + " points";
      }
    }
  }
  return "";
}

/// An edge selection holds edges of its object: on a polygon object, 4 · polygon + side.
String EdgeFault(const BaseObject& op, LONG edge) {
  if (edge < 0) return "a negative edge index " + std::to_string(edge);
  if (!op.IsInstanceOf(Opolygon)) return "";
  const LLONG edges = kEdgesPerPolygon * static_cast<const PolygonObject&>(op).GetPolygonCount();
  if (edge < edges) return "";
  return "edge " + std::to_string(edge) + " lies past the object's " + std::to_string(edges) +
         " edges";
}

/// A line object's segment records hold its points: none, or counts that add up to them.
String LineSegmentFault(const LineObject& line) {
  LLONG sum = 0;
  for (LONG i = 0; i < line.GetSegmentCount(); ++i) {
    if (line.GetSegmentR()[i].cnt < 0) return "a line segment of a negative point count";
    sum += line.GetSegmentR()[i].cnt;
  }
  if (line.GetSegmentCount() == 0 || sum == line.GetPointCount()) return "";
  return "its line segments hold " + std::to_string(sum) + " points, the object has " +
         std::to_string(line.GetPointCount());
}

// ---------------------------------------------------------------------------------------------
// Writing

class SceneWriter {
 public:
  SceneWriter(HyperFile& hf, SceneFileError& error) : hf_(hf), error_(error) {}

  Bool Write(BaseDocument* doc) {
    doc_ = doc;
    if (!IndexTree() || !CheckPointTracks()) return false;
    hf_.WriteLong(kSceneFileVersion);
    hf_.WriteLong(doc->GetFps());
    hf_.WriteTime(doc->GetTime());
    hf_.WriteTime(doc->GetMinTime());
    hf_.WriteTime(doc->GetMaxTime());
    WriteContainer(*doc->GetDataInstance());
    hf_.WriteLong(static_cast<LONG>(objects_.size()));
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (!WriteObject(static_cast<LONG>(i))) return false;
    }
    const std::vector<BaseObject*> active = doc->GetActiveObjects();
    hf_.WriteLong(static_cast<LONG>(active.size()));
    for (BaseObject* op : active) hf_.WriteLong(refs_.at(op).object);
    WriteAnimation();
    return StreamOk();
  }

 private:
  /// Numbers the objects in tree order (parents before children) and every tag, so that
  /// parents and links can be written as indices.
  Bool IndexTree() {
    for (BaseObject* top = doc_->GetFirstObject(); top; top = top->GetNext()) {
      VisitTree(top, [&](BaseObject* op) {
        const auto index = static_cast<LONG>(objects_.size());
        const LONG parent = op->GetUp() ? refs_.at(op->GetUp()).object : kTopLevel;
        objects_.push_back(op);
        parents_.push_back(parent);
        depths_.push_back(parent == kTopLevel ? 1 : depths_[parent] + 1);
        refs_[op] = NodeRef{index, -1};
        LONG tagIndex = 0;
        for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) {
          refs_[tag] = NodeRef{index, tagIndex++};
        }
      });
    }
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (depths_[i] > kSceneTreeDepthLimit) {
        return Fail(ObjectPlace(static_cast<LONG>(i), objects_[i]->GetName()) +
                    ": the object tree is deeper than " + std::to_string(kSceneTreeDepthLimit) +
                    " levels");
      }
    }
    return true;
  }

  Bool WriteObject(LONG index) {
    BaseObject* op = objects_[index];
    const String place = ObjectPlace(index, op->GetName());
    hf_.WriteLong(op->GetType());
    hf_.WriteLong(parents_[index]);
    hf_.WriteString(op->GetName());
    hf_.WriteMatrix(op->GetMl());
    hf_.WriteBool(op->GetDeformMode());
    WriteContainer(*op->GetDataInstance());
    if (!WriteGeometry(op, place) || !WritePluginBlock(op, place)) return false;
    LONG tagCount = 0;
    for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) ++tagCount;
    hf_.WriteLong(tagCount);
    LONG tagIndex = 0;
    for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) {
      if (!WriteTag(*op, tag, TagPlace(place, tagIndex++, tag->GetName()))) return false;
    }
    return StreamOk();
  }

  Bool WriteGeometry(BaseObject* op, const String& place) {
    auto* points = dynamic_cast<PointObject*>(op);
    if (!points) return true;
    hf_.WriteLong(points->GetPointCount());
    for (LONG i = 0; i < points->GetPointCount(); ++i) hf_.WriteVector(points->GetPointR()[i]);
    if (auto* polygons = dynamic_cast<PolygonObject*>(op)) {
      const String fault = PolygonFault(*polygons);
      if (!fault.empty()) return Fail(place + ": " + fault);
      hf_.WriteLong(polygons->GetPolygonCount());
      for (LONG i = 0; i < polygons->GetPolygonCount(); ++i) {
        const CPolygon& p = polygons->GetPolygonR()[i];
        for (const LONG corner : {p.a, p.b, p.c, p.d}) hf_.WriteLong(corner);
      }
    } else if (auto* spline = dynamic_cast<SplineObject*>(op)) {
      // One tangent record per point; a point without one has zero tangents.
      for (LONG i = 0; i < spline->GetPointCount(); ++i) {
        const Tangent t = i < spline->GetTangentCount() ? spline->GetTangentR()[i] : Tangent();
        hf_.WriteVector(t.vl);
        hf_.WriteVector(t.vr);
      }
      WriteSegments(spline->GetSegmentR(), spline->GetSegmentCount());
    } else if (auto* line = dynamic_cast<LineObject*>(op)) {
      const String fault = LineSegmentFault(*line);
      if (!fault.empty()) return Fail(place + ": " + fault);
      WriteSegments(line->GetSegmentR(), line->GetSegmentCount());
    }
    return true;
  }

  void WriteSegments(const Segment* segments, LONG count) {
    hf_.WriteLong(count);
    for (LONG i = 0; i < count; ++i) {
      hf_.WriteLong(segments[i].cnt);
      hf_.WriteBool(segments[i].closed);
    }
  }

  Bool WriteTag(const BaseObject& op, BaseTag* tag, const String& place) {
    hf_.WriteLong(tag->GetType());
    hf_.WriteString(tag->GetName());
    if (auto* map = dynamic_cast<VariableTag*>(tag)) {
      hf_.WriteLong(map->GetDataCount());
      // Every 32-bit value is exactly a 64-bit one.
      for (LONG i = 0; i < map->GetDataCount(); ++i) hf_.WriteReal(map->GetDataAddressR()[i]);
    } else if (auto* selection = dynamic_cast<SelectionTag*>(tag)) {
      const std::vector<LONG>& edges = selection->GetBaseSelect()->GetAll();
      for (const LONG edge : edges) {
        const String fault = EdgeFault(op, edge);
        if (!fault.empty()) return Fail(place + ": " + fault);
      }
      hf_.WriteLong(static_cast<LONG>(edges.size()));
      for (const LONG edge : edges) hf_.WriteLong(edge);
    }
    WriteContainer(*tag->GetDataInstance());
    return WritePluginBlock(tag, place);
  }

  /// A point object whose points a source sets each pass (a point cache file the program
  /// reads) cannot be written: the source is code, not data. Refused rather than saved without
  /// its animation.
  Bool CheckPointTracks() {
    const std::unique_ptr<DocumentAnimation>& tracks = HostNodeAccess::Animation(doc_);
    if (!tracks) return true;
    for (const PointTrack& track : tracks->points) {
      const auto found = refs_.find(track.object.GetNode());
      if (found == refs_.end()) continue;
      const LONG index = found->second.object;
      return Fail(ObjectPlace(index, objects_[index]->GetName()) +
                  ": its points follow a point cache, which a scene file cannot hold");
    }
    return true;
  }

  /// The document's animation tracks of its own objects and tags: the placements, then the
  /// parameters, each in the order they were added. Tracks of freed nodes are left out.
  void WriteAnimation() {
    std::vector<const PlacementTrack*> placements;
    std::vector<const ParameterTrack*> parameters;
    if (const std::unique_ptr<DocumentAnimation>& tracks = HostNodeAccess::Animation(doc_)) {
      for (const PlacementTrack& track : tracks->placements) {
        if (refs_.count(track.object.GetNode())) placements.push_back(&track);
      }
      for (const ParameterTrack& track : tracks->parameters) {
        if (refs_.count(track.node.GetNode())) parameters.push_back(&track);
      }
    }
    hf_.WriteLong(static_cast<LONG>(placements.size()));
    for (const PlacementTrack* track : placements) {
      hf_.WriteLong(refs_.at(track->object.GetNode()).object);
      hf_.WriteVector(track->rest.position);
      hf_.WriteVector(track->rest.rotation);
      hf_.WriteVector(track->rest.scale);
      for (const auto* keys : {&track->keys.position, &track->keys.rotation, &track->keys.scale}) {
        WriteKeys(*keys);
      }
    }
    hf_.WriteLong(static_cast<LONG>(parameters.size()));
    for (const ParameterTrack* track : parameters) {
      const NodeRef& ref = refs_.at(track->node.GetNode());
      hf_.WriteLong(ref.object);
      hf_.WriteLong(ref.tag);
      hf_.WriteLong(track->id);
      WriteKeys(track->keys);
    }
  }

  void WriteKeys(const std::vector<AnimationKey>& keys) {
    hf_.WriteLong(static_cast<LONG>(keys.size()));
    for (const AnimationKey& key : keys) {
      hf_.WriteTime(key.time);
      WriteValue(key.value);
    }
  }

  /// A plug-in node's own data: the plug-in's disk level, then what its `Write` wrote, as a
  /// stream of its own inside one memory block (so the reader can tell where it ends).
  Bool WritePluginBlock(BaseList2D* node, const String& place) {
    NodeData* plugin = node->GetNodeData();
    if (!plugin) return true;
    HyperFile block;
    if (!block.OpenMemoryWrite(kPluginDataIdent)) return OutOfMemory();
    const Bool written = plugin->Write(node, &block);
    if (block.GetError() == FILEERROR_OUTOFMEMORY) return OutOfMemory();
    if (!written || block.GetError() != FILEERROR_NONE) {
      return Fail(place + ": its plug-in " + PluginName(node->GetType()) +
                  " could not write its data");
    }
    hf_.WriteLong(DiskLevel(node->GetType()));
    hf_.WriteMemory(block.GetMemory(), block.GetMemorySize());
    return StreamOk();
  }

  void WriteContainer(const BaseContainer& bc) {
    hf_.WriteLong(static_cast<LONG>(bc.Entries().size()));
    for (const auto& [id, data] : bc.Entries()) {
      hf_.WriteLong(id);
      WriteValue(data);
    }
  }

  void WriteValue(const GeData& data) {
    switch (data.GetType()) {
      case DataType::None:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kNone));
        return;
      case DataType::Long:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kLong));
        hf_.WriteLong(data.GetLong());
        return;
      case DataType::Real:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kReal));
        hf_.WriteReal(data.GetReal());
        return;
      case DataType::Bool:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kBool));
        hf_.WriteBool(data.GetBool());
        return;
      case DataType::String:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kString));
        hf_.WriteString(data.GetString());
        return;
      case DataType::Vector:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kVector));
        hf_.WriteVector(data.GetVector());
        return;
      case DataType::Matrix:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kMatrix));
        hf_.WriteMatrix(data.GetMatrix());
        return;
      case DataType::Time:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kTime));
        hf_.WriteTime(data.GetTime());
        return;
      case DataType::Link:
        hf_.WriteLong(static_cast<LONG>(ValueCode::kLink));
        WriteLink(*data.GetBaseLink());
        return;
      case DataType::Spline: {
        hf_.WriteLong(static_cast<LONG>(ValueCode::kSplineCurve));
        const std::vector<SplineData::Knot>& knots = data.GetSpline()->GetKnots();
        hf_.WriteLong(static_cast<LONG>(knots.size()));
        for (const SplineData::Knot& knot : knots) {
          hf_.WriteReal(knot.x);
          hf_.WriteReal(knot.y);
        }
        return;
      }
    }
  }

  /// A link to an object or tag of this document is kept by its place; a link to anything
  /// else (the document, a cache, a node of another document, a freed node) is written empty.
  void WriteLink(const BaseLink& link) {
    BaseList2D* target = link.GetLink(doc_);
    const auto found = target ? refs_.find(target) : refs_.end();
    if (found == refs_.end()) {
      hf_.WriteLong(static_cast<LONG>(LinkCode::kNone));
    } else if (found->second.tag < 0) {
      hf_.WriteLong(static_cast<LONG>(LinkCode::kObject));
      hf_.WriteLong(found->second.object);
    } else {
      hf_.WriteLong(static_cast<LONG>(LinkCode::kTag));
      hf_.WriteLong(found->second.object);
      hf_.WriteLong(found->second.tag);
    }
  }

  Bool StreamOk() {
    switch (hf_.GetError()) {
      case FILEERROR_NONE:
        return true;
      case FILEERROR_OUTOFMEMORY:
        return OutOfMemory();
      default:
        return Fail("the file could not be written");
    }
  }

  Bool OutOfMemory() {
    error_.outOfMemory = true;
    return Fail("the host ran out of memory");
  }

  Bool Fail(const String& text) {
    if (error_.message.empty()) error_.message = text;
    return false;
  }

  HyperFile& hf_;
  SceneFileError& error_;
  BaseDocument* doc_ = nullptr;
  std::vector<BaseObject*> objects_;  // tree order
  std::vector<LONG> parents_;
  std::vector<LONG> depths_;
  std::unordered_map<const BaseList2D*, NodeRef> refs_;
};

// ---------------------------------------------------------------------------------------------
// Reading

class SceneReader {
 public:
  SceneReader(HyperFile& hf, SceneFileError& error) : hf_(hf), error_(error) {}

  /// The document the stream holds, or null with the error set.
  BaseDocument* Build() {
    doc_ = BaseDocument::Alloc();
    if (!doc_) {
      OutOfMemory();
      return nullptr;
    }
    Bool ok = false;
    try {
      ok = ReadDocument();
    } catch (const std::bad_alloc&) {
      ok = OutOfMemory();
    }
    if (!ok) {
      // Nothing half built leaves the reader.
      BaseDocument::Free(doc_);
      return nullptr;
    }
    return std::exchange(doc_, nullptr);
  }

 private:
  /// A link read from a container, resolved once every object and tag exists.
  struct PendingLink {
    BaseContainer* bc;
    LONG id;
    NodeRef target;
    LLONG at;  // where it was read, for the message
    String place;
  };

  Bool ReadDocument() {
    LONG version = 0;
    if (!Read(&version)) return false;
    if (version > kSceneFileVersion) {
      return Fail("written by a newer kwhost (scene file version " + std::to_string(version) +
                  "; this one reads up to " + std::to_string(kSceneFileVersion) + ")");
    }
    if (version < 1) return Fail("an unknown scene file version " + std::to_string(version));
    if (!ReadSettings() || !ReadContainer(doc_->GetDataInstance())) return false;

    LONG count = 0;
    if (!Count(&count, ObjectRecordBytes(), "objects")) return false;
    objects_.reserve(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
      if (!ReadObject(i)) return false;
    }
    place_.clear();
    return ResolveLinks() && ReadActiveObjects() && ReadAnimation() && AtEnd();
  }

  Bool ReadSettings() {
    LONG fps = 0;
    if (!Read(&fps)) return false;
    if (fps < 1) return Fail("a frame rate of " + std::to_string(fps) + " (at least 1 expected)");
    doc_->SetFps(fps);
    BaseTime times[3];
    for (BaseTime& t : times) {
      if (!Read(&t)) return false;
      const Real frame = t.Get() * fps;
      if (!std::isfinite(t.GetNumerator()) || !std::isfinite(t.GetDenominator()) ||
          !(t.GetDenominator() > 0.0) || !(std::abs(frame) < kLargestFrame)) {
        return Fail("a document time that is no frame number");
      }
    }
    doc_->SetTime(times[0]);
    doc_->SetMinTime(times[1]);
    doc_->SetMaxTime(times[2]);
    return true;
  }

  Bool ReadObject(LONG index) {
    place_ = "object " + std::to_string(index);
    LONG type = 0, parent = 0;
    String name;
    if (!Read(&type) || !Read(&parent)) return false;
    if (parent < kTopLevel || parent >= index) {
      return Fail("its parent would be object " + std::to_string(parent) +
                  "; a parent comes before its children");
    }
    const LONG depth = parent == kTopLevel ? 1 : depths_[parent] + 1;
    if (depth > kSceneTreeDepthLimit) {
      return Fail("the object tree is deeper than " + std::to_string(kSceneTreeDepthLimit) +
                  " levels");
    }
    if (!Read(&name)) return false;
    place_ = ObjectPlace(index, name);

    BaseObject* op = BaseObject::Alloc(type);
    if (!op) {
      const PluginInfo* plugin = FindPlugin(type);
      const bool known =
          IsHostObjectType(type) ||
          (plugin && (plugin->kind == PluginKind::Deformer || plugin->kind == PluginKind::Object));
      if (known) return OutOfMemory();
      return Fail("type " + std::to_string(type) +
                  " is neither a host object nor a registered object plug-in");
    }
    // Into the document at once, so that it goes with the document if anything fails.
    BaseObject* parentObject = parent == kTopLevel ? nullptr : objects_[parent];
    BaseObject*& pred = parent == kTopLevel ? lastTopLevel_ : lastChildren_[parent];
    doc_->InsertObject(op, parentObject, pred);
    pred = op;
    objects_.push_back(op);
    lastChildren_.push_back(nullptr);
    depths_.push_back(depth);
    firstTags_.push_back(static_cast<LONG>(tags_.size()));

    op->SetName(name);
    Matrix ml;
    Bool enabled = true;
    if (!Read(&ml) || !Read(&enabled)) return false;
    op->SetMl(ml);
    op->SetDeformMode(enabled);
    if (!ReadContainer(op->GetDataInstance()) || !ReadGeometry(op) || !ReadPluginBlock(op)) {
      return false;
    }
    return ReadTags(op);
  }

  Bool ReadGeometry(BaseObject* op) {
    auto* points = dynamic_cast<PointObject*>(op);
    if (!points) return true;
    LONG count = 0;
    if (!Count(&count, Bytes(HYPERFILEVALUE_VECTOR), "points")) return false;
    if (!points->ResizePoints(count)) return OutOfMemory();
    for (LONG i = 0; i < count; ++i) {
      if (!Read(&points->GetPointW()[i])) return false;
    }
    if (auto* polygons = dynamic_cast<PolygonObject*>(op)) return ReadPolygons(polygons);
    if (auto* spline = dynamic_cast<SplineObject*>(op)) {
      if (!spline->ResizeObject(count, 0)) return OutOfMemory();
      for (LONG i = 0; i < count; ++i) {
        Tangent& t = spline->GetTangentW()[i];
        if (!Read(&t.vl) || !Read(&t.vr)) return false;
      }
      LONG segments = 0;
      if (!Count(&segments, SegmentBytes(), "segments")) return false;
      if (!spline->ResizeObject(count, segments)) return OutOfMemory();
      return ReadSegments(spline->GetSegmentW(), segments);
    }
    if (auto* line = dynamic_cast<LineObject*>(op)) {
      LONG segments = 0;
      if (!Count(&segments, SegmentBytes(), "segments")) return false;
      if (!line->ResizeObject(count, segments)) return OutOfMemory();
      if (!ReadSegments(line->GetSegmentW(), segments)) return false;
      const String fault = LineSegmentFault(*line);
      return fault.empty() || Fail(fault);
    }
    return true;
  }

  Bool ReadPolygons(PolygonObject* op) {
    LONG count = 0;
    if (!Count(&count, 4 * Bytes(HYPERFILEVALUE_LONG), "polygons")) return false;
    const LLONG at = hf_.GetPosition();
    if (!op->ResizeObject(op->GetPointCount(), count)) return OutOfMemory();
    for (LONG i = 0; i < count; ++i) {
      CPolygon& p = op->GetPolygonW()[i];
      if (!Read(&p.a) || !Read(&p.b) || !Read(&p.c) || !Read(&p.d)) return false;
    }
    const String fault = PolygonFault(*op);
    return fault.empty() || FailAt(at, fault);
  }

  Bool ReadSegments(Segment* segments, LONG count) {
    for (LONG i = 0; i < count; ++i) {
      if (!Read(&segments[i].cnt) || !Read(&segments[i].closed)) return false;
    }
    return true;
  }

  Bool ReadTags(BaseObject* op) {
    const String objectPlace = place_;
    LONG count = 0;
    if (!Count(&count, TagRecordBytes(), "tags")) return false;
    BaseTag* pred = nullptr;
    for (LONG i = 0; i < count; ++i) {
      place_ = objectPlace + ", tag " + std::to_string(i);
      LONG type = 0;
      String name;
      if (!Read(&type) || !Read(&name)) return false;
      place_ = TagPlace(objectPlace, i, name);
      BaseTag* tag = nullptr;
      if (!ReadTagData(op, type, pred, &tag)) return false;
      tag->SetName(name);
      tags_.push_back(tag);
      pred = tag;
      if (!ReadContainer(tag->GetDataInstance()) || !ReadPluginBlock(tag)) return false;
    }
    place_ = objectPlace;
    return true;
  }

  /// Makes the tag, inserts it after `pred` and reads what its kind stores of its own.
  Bool ReadTagData(BaseObject* op, LONG type, BaseTag* pred, BaseTag** made) {
    if (IsVariableTagType(type)) {
      LONG count = 0;
      if (!Count(&count, Bytes(HYPERFILEVALUE_REAL), "values")) return false;
      VariableTag* map = VariableTag::Alloc(type, count);
      if (!map) return OutOfMemory();
      op->InsertTag(map, pred);
      *made = map;
      for (LONG i = 0; i < count; ++i) {
        Real value = 0.0;
        if (!Read(&value)) return false;
        map->GetDataAddressW()[i] = static_cast<SReal>(value);
      }
      return true;
    }
    BaseTag* tag = BaseTag::Alloc(type);
    if (!tag) {
      const PluginInfo* plugin = FindPlugin(type);
      const bool known = type == Trestriction || type == Tedgeselection ||
                         (plugin && plugin->kind == PluginKind::Tag);
      if (known) return OutOfMemory();
      return Fail("type " + std::to_string(type) +
                  " is neither a host tag nor a registered tag plug-in");
    }
    op->InsertTag(tag, pred);
    *made = tag;
    auto* selection = dynamic_cast<SelectionTag*>(tag);
    if (!selection) return true;
    LONG count = 0;
    if (!Count(&count, Bytes(HYPERFILEVALUE_LONG), "edges")) return false;
    LONG previous = -1;
    for (LONG i = 0; i < count; ++i) {
      LONG edge = 0;
      if (!Read(&edge)) return false;
      const String fault = EdgeFault(*op, edge);
      if (!fault.empty()) return Fail(fault);
      // Stored in ascending order: each edge joins the end of the selection.
      if (edge <= previous) return Fail("the edges are not in ascending order");
      if (!selection->GetBaseSelect()->Select(edge)) return OutOfMemory();
      previous = edge;
    }
    return true;
  }

  /// Hands a plug-in node its own data with the level it was written at, and checks that the
  /// plug-in took exactly that data.
  Bool ReadPluginBlock(BaseList2D* node) {
    NodeData* plugin = node->GetNodeData();
    if (!plugin) return true;
    LONG level = 0;
    void* data = nullptr;
    LLONG size = 0;
    if (!Read(&level) || !ReadBlock(&data, &size)) return false;
    const String about = "its plug-in " + PluginName(node->GetType()) + " (disk level " +
                         std::to_string(level) + ")";
    HyperFile block;
    if (!block.OpenMemoryRead(kPluginDataIdent, data, size)) {
      GeFree(data);
      return Fail(about + ": its data is damaged");
    }
    const Bool read = plugin->Read(node, &block, level);
    const FILEERROR blockError = block.GetError();
    const LLONG left = block.GetRemainingBytes();
    block.Close();
    GeFree(data);
    if (blockError == FILEERROR_OUTOFMEMORY) return OutOfMemory();
    if (blockError == FILEERROR_READ) return Fail(about + " read past the end of its data");
    if (!read) return Fail(about + " could not read its data");
    if (blockError != FILEERROR_NONE) return Fail(about + ": its data is damaged");
    if (left > 0) {
      return Fail(about + " left " + std::to_string(left) + " bytes of its data unread");
    }
    return true;
  }

  Bool ReadContainer(BaseContainer* bc) {
    LONG count = 0;
    if (!Count(&count, ContainerEntryBytes(), "parameters")) return false;
    for (LONG i = 0; i < count; ++i) {
      LONG id = 0, code = 0;
      if (!Read(&id) || !Read(&code)) return false;
      GeData value;
      if (!ReadValue(bc, id, static_cast<ValueCode>(code), &value)) return false;
      bc->SetData(id, value);
    }
    return true;
  }

  Bool ReadValue(BaseContainer* bc, LONG id, ValueCode code, GeData* value) {
    switch (code) {
      case ValueCode::kNone:
        return true;
      case ValueCode::kLong:
        return ReadAs<LONG>(value);
      case ValueCode::kReal:
        return ReadAs<Real>(value);
      case ValueCode::kBool:
        return ReadAs<Bool>(value);
      case ValueCode::kString:
        return ReadAs<String>(value);
      case ValueCode::kVector:
        return ReadAs<Vector>(value);
      case ValueCode::kMatrix:
        return ReadAs<Matrix>(value);
      case ValueCode::kTime:
        return ReadAs<BaseTime>(value);
      case ValueCode::kLink:
        *value = GeData(BaseLink());
        return ReadLink(bc, id);
      case ValueCode::kSplineCurve: {
        LONG count = 0;
        if (!Count(&count, 2 * Bytes(HYPERFILEVALUE_REAL), "curve knots")) return false;
        std::vector<SplineData::Knot> knots(static_cast<size_t>(count));
        for (SplineData::Knot& knot : knots) {
          if (!Read(&knot.x) || !Read(&knot.y)) return false;
        }
        *value = GeData(SplineData(std::move(knots)));
        return true;
      }
    }
    return Fail("an unknown kind of value " + std::to_string(static_cast<LONG>(code)));
  }

  template <class T>
  Bool ReadAs(GeData* value) {
    T v{};
    if (!Read(&v)) return false;
    *value = GeData(v);
    return true;
  }

  /// Reads a link's target; the link is set once every node exists (`ResolveLinks`).
  Bool ReadLink(BaseContainer* bc, LONG id) {
    LONG code = 0;
    if (!Read(&code)) return false;
    const LLONG at = valueAt_;
    NodeRef target;
    switch (static_cast<LinkCode>(code)) {
      case LinkCode::kNone:
        return true;
      case LinkCode::kObject:
        if (!Read(&target.object)) return false;
        break;
      case LinkCode::kTag:
        if (!Read(&target.object) || !Read(&target.tag)) return false;
        if (target.tag < 0) return Fail("a link to tag " + std::to_string(target.tag));
        break;
      default:
        return Fail("an unknown kind of link " + std::to_string(code));
    }
    links_.push_back(PendingLink{bc, id, target, at, place_});
    return true;
  }

  Bool ResolveLinks() {
    for (const PendingLink& link : links_) {
      place_ = link.place;
      BaseList2D* node = NodeAt(link.target, link.at, "a link");
      if (!node) return false;
      link.bc->SetData(link.id, GeData(BaseLink(node)));
    }
    place_.clear();
    return true;
  }

  /// The object or tag `ref` names, once every node exists; null (after `FailAt(at, ...)`
  /// about `what`) when the document has no such node.
  BaseList2D* NodeAt(const NodeRef& ref, LLONG at, const String& what) {
    const LONG object = ref.object;
    if (object < 0 || object >= static_cast<LONG>(objects_.size())) {
      FailAt(at, what + " to object " + std::to_string(object) + " of " +
                     std::to_string(objects_.size()));
      return nullptr;
    }
    BaseList2D* node = objects_[object];
    if (ref.tag < 0) return node;
    const LONG first = firstTags_[object];
    const LONG end = object + 1 < static_cast<LONG>(objects_.size())
                         ? firstTags_[object + 1]
                         : static_cast<LONG>(tags_.size());
    if (ref.tag >= end - first) {
      FailAt(at, what + " to tag " + std::to_string(ref.tag) + " of " +
                     ObjectPlace(object, node->GetName()) + ", which has " +
                     std::to_string(end - first) + " tags");
      return nullptr;
    }
    return tags_[first + ref.tag];
  }

  /// The animation tracks, after every node exists. The keys are checked here, so a track the
  /// host then refuses can only have run out of memory.
  Bool ReadAnimation() {
    LONG count = 0;
    if (!Count(&count, PlacementTrackBytes(), "placement tracks")) return false;
    for (LONG i = 0; i < count; ++i) {
      NodeRef ref;
      if (!Read(&ref.object)) return false;
      auto* object = static_cast<BaseObject*>(NodeAt(ref, valueAt_, "a placement track"));
      if (!object) return false;
      place_ = ObjectPlace(ref.object, object->GetName()) + ", placement track";
      Placement rest;
      if (!Read(&rest.position) || !Read(&rest.rotation) || !Read(&rest.scale)) return false;
      PlacementKeys keys;
      for (auto* part : {&keys.position, &keys.rotation, &keys.scale}) {
        if (!ReadKeys(part, ValueCode::kVector)) return false;
      }
      if (keys.position.empty() && keys.rotation.empty() && keys.scale.empty()) {
        return Fail("a track without keys");
      }
      if (!AnimatePlacement(doc_, object, rest, keys)) return OutOfMemory();
    }
    place_.clear();
    if (!Count(&count, ParameterTrackBytes(), "parameter tracks")) return false;
    for (LONG i = 0; i < count; ++i) {
      NodeRef ref;
      LONG id = 0;
      if (!Read(&ref.object) || !Read(&ref.tag)) return false;
      if (ref.tag < -1) return Fail("a parameter track of tag " + std::to_string(ref.tag));
      BaseList2D* node = NodeAt(ref, valueAt_, "a parameter track");
      if (!node || !Read(&id)) return false;
      place_ = (ref.tag < 0 ? ObjectPlace(ref.object, node->GetName())
                            : TagPlace(ObjectPlace(ref.object, objects_[ref.object]->GetName()),
                                       ref.tag, node->GetName())) +
               ", track of parameter " + std::to_string(id);
      std::vector<AnimationKey> keys;
      if (!ReadKeys(&keys, ValueCode::kNone)) return false;
      if (keys.empty()) return Fail("a track without keys");
      if (!AnimateParameter(doc_, node, id, keys)) return OutOfMemory();
    }
    place_.clear();
    return true;
  }

  /// A track's keys: each at a time, in time order, all of one kind the host interpolates
  /// (`kind`, or any such kind when it is kNone).
  Bool ReadKeys(std::vector<AnimationKey>* keys, ValueCode kind) {
    LONG count = 0;
    if (!Count(&count, KeyBytes(), "keys")) return false;
    keys->reserve(static_cast<size_t>(count));
    for (LONG k = 0; k < count; ++k) {
      AnimationKey key;
      LONG code = 0;
      if (!Read(&key.time) || !Read(&code)) return false;
      const BaseTime& t = key.time;
      if (!std::isfinite(t.GetNumerator()) || !std::isfinite(t.GetDenominator()) ||
          !(t.GetDenominator() > 0.0)) {
        return Fail("a key at a time that is no number");
      }
      if (k > 0 && t < keys->back().time) return Fail("keys out of time order");
      const auto valueCode = static_cast<ValueCode>(code);
      if (!IsAnimatedValue(valueCode)) {
        return Fail("a key of value kind " + std::to_string(code) +
                    " (tracks hold Longs, Reals or Vectors)");
      }
      if (kind == ValueCode::kNone) kind = valueCode;
      if (valueCode != kind) {
        return Fail("keys of value kinds " + std::to_string(static_cast<LONG>(kind)) + " and " +
                    std::to_string(code) + " in one track");
      }
      if (!ReadValue(nullptr, 0, valueCode, &key.value)) return false;
      keys->push_back(std::move(key));
    }
    return true;
  }

  Bool ReadActiveObjects() {
    LONG count = 0;
    if (!Count(&count, Bytes(HYPERFILEVALUE_LONG), "active objects")) return false;
    for (LONG i = 0; i < count; ++i) {
      LONG index = 0;
      if (!Read(&index)) return false;
      if (index < 0 || index >= static_cast<LONG>(objects_.size())) {
        return Fail("an active object " + std::to_string(index) + " of " +
                    std::to_string(objects_.size()));
      }
      if (i == 0) {
        doc_->SetActiveObject(objects_[index]);
      } else {
        doc_->AddActiveObject(objects_[index]);
      }
    }
    return true;
  }

  Bool AtEnd() {
    const LLONG left = hf_.GetRemainingBytes();
    if (left == 0) return true;
    valueAt_ = hf_.GetPosition();
    return Fail(std::to_string(left) + " bytes follow the end of the scene");
  }

  // Typed reads: each remembers where its value begins, for the message when it fails.

  template <class T>
  Bool Value(Bool (HyperFile::*read)(T*), T* v) {
    valueAt_ = hf_.GetPosition();
    return (hf_.*read)(v) || StreamFault();
  }
  Bool Read(LONG* v) { return Value(&HyperFile::ReadLong, v); }
  Bool Read(Real* v) { return Value(&HyperFile::ReadReal, v); }
  Bool Read(Bool* v) { return Value(&HyperFile::ReadBool, v); }
  Bool Read(BaseTime* v) { return Value(&HyperFile::ReadTime, v); }
  Bool Read(Vector* v) { return Value(&HyperFile::ReadVector, v); }
  Bool Read(Matrix* v) { return Value(&HyperFile::ReadMatrix, v); }
  Bool Read(String* v) { return Value(&HyperFile::ReadString, v); }
  Bool ReadBlock(void** data, LLONG* size) {
    valueAt_ = hf_.GetPosition();
    return hf_.ReadMemory(data, size) || StreamFault();
  }

  /// A count of records of at least `recordBytes` each: never negative, and never more than
  /// the rest of the stream can hold.
  Bool Count(LONG* count, LLONG recordBytes, const char* what) {
    if (!Read(count)) return false;
    if (*count < 0) return Fail("a negative number of " + String(what));
    const LLONG left = hf_.GetRemainingBytes();
    if (*count > left / recordBytes) {
      return Fail(std::to_string(*count) + " " + what + " cannot fit in the " +
                  std::to_string(left) + " bytes left");
    }
    return true;
  }

  Bool StreamFault() {
    switch (hf_.GetError()) {
      case FILEERROR_OUTOFMEMORY:
        return OutOfMemory();
      case FILEERROR_READ:
        return Fail("the file ends before the scene does");
      case FILEERROR_WRONG_VALUE:
        return Fail("a value of another kind than the scene needs here");
      case FILEERROR_INVALID:
        return Fail("a damaged value");
      default:
        return Fail("the file cannot be read");
    }
  }

  Bool OutOfMemory() {
    error_.outOfMemory = true;
    return Fail("the host ran out of memory");
  }

  Bool Fail(const String& text) { return FailAt(valueAt_, text); }

  /// Keeps the first fault: where it is and what it is.
  Bool FailAt(LLONG at, const String& text) {
    if (error_.message.empty()) {
      error_.message =
          "byte " + std::to_string(at) + ": " + (place_.empty() ? "" : place_ + ": ") + text;
    }
    return false;
  }

  HyperFile& hf_;
  SceneFileError& error_;
  BaseDocument* doc_ = nullptr;
  LLONG valueAt_ = 0;                      // where the value read last begins
  String place_;                           // the object or tag being read, for messages
  std::vector<BaseObject*> objects_;       // in file (tree) order
  std::vector<BaseObject*> lastChildren_;  // per object: its last child so far
  BaseObject* lastTopLevel_ = nullptr;
  std::vector<LONG> depths_;
  std::vector<LONG> firstTags_;  // per object: the index of its first tag in tags_
  std::vector<BaseTag*> tags_;
  std::vector<PendingLink> links_;
};

void SetError(SceneFileError* error, const String& message, Bool outOfMemory = false) {
  if (!error) return;
  error->message = message;
  error->outOfMemory = outOfMemory;
}

/// The message for a stream that could not be opened for reading.
BaseDocument* OpenFailed(const HyperFile& hf, int openErrno, SceneFileError* error) {
  if (hf.GetError() == FILEERROR_FORMAT) {
    SetError(error, "not a kwhost scene file");
  } else if (hf.GetError() == FILEERROR_OPEN && openErrno != 0) {
    SetError(error, String("cannot read: ") + std::strerror(openErrno));
  } else {
    SetError(error, "cannot read the file");
  }
  return nullptr;
}

}  // namespace

Bool WriteScene(BaseDocument* doc, HyperFile* hf, SceneFileError* error) {
  SceneFileError ignored;
  SceneFileError& result = error ? *error : ignored;
  result = SceneFileError();
  if (!doc || !hf) {
    result.message = "nothing to write";
    return false;
  }
  try {
    return SceneWriter(*hf, result).Write(doc);
  } catch (const std::bad_alloc&) {
    SetError(&result, "the host ran out of memory", true);
    return false;
  }
}

BaseDocument* ReadScene(HyperFile* hf, SceneFileError* error) {
  SceneFileError ignored;
  SceneFileError& result = error ? *error : ignored;
  result = SceneFileError();
  if (!hf) {
    result.message = "nothing to read";
    return nullptr;
  }
  return SceneReader(*hf, result).Build();
}

Bool WriteSceneFile(BaseDocument* doc, const String& path, SceneFileError* error) {
  HyperFile hf;
  errno = 0;
  if (!hf.OpenWrite(kSceneFileIdent, path)) {
    const int openErrno = errno;
    if (hf.GetError() == FILEERROR_OUTOFMEMORY) {
      SetError(error, "the host ran out of memory", true);
    } else {
      SetError(error, openErrno != 0 ? String("cannot write: ") + std::strerror(openErrno)
                                     : String("cannot write the file"));
    }
    return false;
  }
  if (!WriteScene(doc, &hf, error)) return false;  // the stream discards what it wrote
  if (!hf.Close()) {
    SetError(error, "cannot write the file");
    return false;
  }
  return true;
}

BaseDocument* ReadSceneFile(const String& path, SceneFileError* error) {
  HyperFile hf;
  errno = 0;
  if (!hf.OpenRead(kSceneFileIdent, path)) return OpenFailed(hf, errno, error);
  return ReadScene(&hf, error);
}

BaseDocument* ReadSceneBytes(const void* data, LLONG size, SceneFileError* error) {
  HyperFile hf;
  if (!hf.OpenMemoryRead(kSceneFileIdent, data, size)) return OpenFailed(hf, 0, error);
  return ReadScene(&hf, error);
}

Bool IsSceneFileHeader(const void* data, LLONG size) {
  if (!data || size < kHeaderBytes) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (std::memcmp(bytes, kStreamMagic, sizeof(kStreamMagic)) != 0) return false;
  std::uint32_t ident = 0;
  for (int i = 0; i < 4; ++i) ident |= std::uint32_t(bytes[kIdentOffset + i]) << (8 * i);
  return static_cast<LONG>(ident) == kSceneFileIdent;
}

}  // namespace kwhost

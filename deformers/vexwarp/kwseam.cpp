#include "deformers/vexwarp/kwseam.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

constexpr const char* kSourceTag = "vexwarp\\source\\kwseam";
constexpr Real kGizmoHalfSize = 100.0;
constexpr LONG kSidesPerPolygon = 4;
/// A surface-map point that has taken no label yet.
constexpr LONG kNoSource = INT_MAX;

/// A host block of `count` T, given back when the holder goes out of scope unless released.
template <class T>
class HostBlock {
 public:
  HostBlock(LLONG count, LONG line) : data_(GeAllocArray<T>(count, kSourceTag, line)) {}
  ~HostBlock() { GeFree(data_); }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;

  T* Get() const { return data_; }
  T& operator[](LLONG i) const { return data_[i]; }
  explicit operator bool() const { return data_ != nullptr; }
  /// Hands the block to the caller, who frees it.
  T* Release() {
    T* data = data_;
    data_ = nullptr;
    return data;
  }

 private:
  T* data_;
};

// ---------------------------------------------------------------------------------------------
// Paths

/// An edge between two points, in the direction it is walked.
struct Edge {
  LONG from = 0, to = 0;
};

/// The selected edges in selection order, each once, as points of the mesh: `edges` needs room
/// for every selected index below 4 · polygonCount; returns how many were kept, or -1 when its
/// scratch blocks cannot be allocated.
LONG CollectEdges(const BaseSelect& selection, const CPolygon* polygons, LONG polygonCount,
                  LONG pointCount, LONG selected, Edge* edges) {
  const LONG maxEdges =
      polygonCount > INT_MAX / kSidesPerPolygon ? INT_MAX : polygonCount * kSidesPerPolygon;
  LONG count = 0;
  LONG a = 0, b = 0;
  for (LONG seg = 0; selection.GetRange(seg, maxEdges, &a, &b); ++seg) {
    for (LONG e = a;; ++e) {
      LONG from = 0, to = 0;
      PolygonSide(polygons[e / kSidesPerPolygon], e % kSidesPerPolygon, &from, &to);
      const Bool inMesh = from >= 0 && from < pointCount && to >= 0 && to < pointCount;
      if (inMesh && from != to && count < selected) edges[count++] = Edge{from, to};
      if (e == b) break;
    }
  }

  // An edge met again, either way round, is dropped: sort the edges by their two points (lower
  // first) and their place, and keep the first of each run.
  struct Key {
    LONG low, high, place;
  };
  HostBlock<Key> keys(count, __LINE__);
  HostBlock<Bool> keep(count, __LINE__);
  if (!keys || !keep) return -1;
  for (LONG i = 0; i < count; ++i) {
    keys[i] = Key{std::min(edges[i].from, edges[i].to), std::max(edges[i].from, edges[i].to), i};
    keep[i] = false;
  }
  std::sort(keys.Get(), keys.Get() + count, [](const Key& x, const Key& y) {
    if (x.low != y.low) return x.low < y.low;
    if (x.high != y.high) return x.high < y.high;
    return x.place < y.place;
  });
  for (LONG i = 0; i < count; ++i) {
    keep[keys[i].place] =
        i == 0 || keys[i].low != keys[i - 1].low || keys[i].high != keys[i - 1].high;
  }
  LONG kept = 0;
  for (LONG i = 0; i < count; ++i) {
    if (keep[i]) edges[kept++] = edges[i];
  }
  return kept;
}

/// Which edges meet at each point: (point, edge) pairs sorted by point, then by edge, so the
/// edges of a point come in collected order.
class EdgeIncidence {
 public:
  struct Entry {
    LONG point, edge;
  };

  EdgeIncidence(const Edge* edges, LONG count)
      : entries_(2 * LLONG(count), __LINE__), count_(2 * count) {
    if (!entries_) return;
    for (LONG i = 0; i < count; ++i) {
      entries_[2 * LLONG(i)] = Entry{edges[i].from, i};
      entries_[2 * LLONG(i) + 1] = Entry{edges[i].to, i};
    }
    std::sort(entries_.Get(), entries_.Get() + count_, [](const Entry& x, const Entry& y) {
      return x.point != y.point ? x.point < y.point : x.edge < y.edge;
    });
  }
  explicit operator bool() const { return static_cast<bool>(entries_); }

  /// The first edge at `point`, in collected order, for which `take` answers true; NOTOK when
  /// none does.
  template <class Take>
  LONG First(LONG point, Take take) const {
    const Entry* begin = entries_.Get();
    const Entry* at = std::lower_bound(begin, begin + count_, point,
                                       [](const Entry& e, LONG p) { return e.point < p; });
    for (; at != begin + count_ && at->point == point; ++at) {
      if (take(at->edge)) return at->edge;
    }
    return NOTOK;
  }

 private:
  HostBlock<Entry> entries_;
  LONG count_;
};

/// The edge where the walk starts: from the first edge, follow the chain (preferring the
/// neighbour at the second point) until an edge lacks a neighbour at one of its points, or both
/// neighbours were visited already (a closed loop).
LONG FindChainEnd(const Edge* edges, LONG count, const EdgeIncidence& incidence, Bool* visited) {
  std::fill(visited, visited + count, false);
  LONG current = 0, previous = NOTOK;
  visited[current] = true;
  for (;;) {
    const auto other = [&current](LONG e) { return e != current; };
    const LONG atFirst = incidence.First(edges[current].from, other);
    const LONG atSecond = incidence.First(edges[current].to, other);
    if (atFirst == NOTOK || atSecond == NOTOK) return current;
    LONG next = NOTOK;
    if (atSecond != previous && !visited[atSecond]) {
      next = atSecond;
    } else if (atFirst != previous && !visited[atFirst]) {
      next = atFirst;
    } else {
      return current;
    }
    previous = current;
    current = next;
    visited[current] = true;
  }
}

/// Walks the chain from `end` into `ordered`, each edge turned the way it is walked; returns how
/// many edges it took.
LONG WalkChain(const Edge* edges, LONG count, const EdgeIncidence& incidence, LONG end, Bool* used,
               Edge* ordered) {
  std::fill(used, used + count, false);
  const auto unused = [used](LONG e) { return !used[e]; };
  used[end] = true;
  ordered[0] = edges[end];
  if (incidence.First(ordered[0].to, unused) == NOTOK) std::swap(ordered[0].from, ordered[0].to);
  LONG walked = 1;
  for (;;) {
    const LONG at = ordered[walked - 1].to;
    const LONG next = incidence.First(at, unused);
    if (next == NOTOK) return walked;
    used[next] = true;
    Edge e = edges[next];
    if (e.from != at) std::swap(e.from, e.to);
    ordered[walked++] = e;
  }
}

// ---------------------------------------------------------------------------------------------
// Surface maps

/// A candidate distance for a point: its value, the path vertex it comes from, and the point.
struct Label {
  Real distance;
  LONG source;
  LONG point;
};

/// Labels taken in order of distance, then source, then point.
bool Before(const Label& x, const Label& y) {
  if (x.distance != y.distance) return x.distance < y.distance;
  if (x.source != y.source) return x.source < y.source;
  return x.point < y.point;
}

/// A binary min-heap of labels in a growing host block.
class LabelHeap {
 public:
  LabelHeap() = default;
  ~LabelHeap() { GeFree(labels_); }
  LabelHeap(const LabelHeap&) = delete;
  LabelHeap& operator=(const LabelHeap&) = delete;

  Bool Empty() const { return size_ == 0; }

  /// False when the heap cannot grow.
  Bool Push(const Label& label) {
    if (size_ == capacity_ && !Grow()) return false;
    LLONG at = size_++;
    while (at > 0) {
      const LLONG parent = (at - 1) / 2;
      if (!Before(label, labels_[parent])) break;
      labels_[at] = labels_[parent];
      at = parent;
    }
    labels_[at] = label;
    return true;
  }

  Label Pop() {
    const Label top = labels_[0];
    const Label last = labels_[--size_];
    LLONG at = 0;
    for (;;) {
      LLONG child = 2 * at + 1;
      if (child >= size_) break;
      if (child + 1 < size_ && Before(labels_[child + 1], labels_[child])) ++child;
      if (!Before(labels_[child], last)) break;
      labels_[at] = labels_[child];
      at = child;
    }
    if (size_ > 0) labels_[at] = last;
    return top;
  }

 private:
  Bool Grow() {
    constexpr LLONG kFirstCapacity = 1024;
    const LLONG capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    Label* grown = GeAllocArray<Label>(capacity, kSourceTag, __LINE__);
    if (!grown) return false;
    std::copy(labels_, labels_ + size_, grown);
    GeFree(labels_);
    labels_ = grown;
    capacity_ = capacity;
    return true;
  }

  Label* labels_ = nullptr;
  LLONG size_ = 0;
  LLONG capacity_ = 0;
};

/// The distinct corners of a polygon other than `point`, as the spread offers them: a, b, c,
/// and d when it differs from c.
template <class Visit>
void ForOtherCorners(const CPolygon& polygon, LONG point, LONG pointCount, Visit visit) {
  const LONG corners[4] = {polygon.a, polygon.b, polygon.c, polygon.d};
  const LONG n = polygon.c == polygon.d ? 3 : 4;
  for (LONG k = 0; k < n; ++k) {
    const LONG corner = corners[k];
    if (corner != point && corner >= 0 && corner < pointCount) visit(corner);
  }
}

/// How far apart two distances of one point can be and still come out equal further on.
/// Adding an edge length rounds each sum by at most half a unit in the last place of the result,
/// so two sums carried along the same edges draw together by at most one unit per edge; the
/// results never exceed the longest distance, and a shortest route has fewer edges than there
/// are points. The longest distance is at most (points − 1) × the longest edge.
Real CollapseGap(const Vector* points, LONG pointCount, const CPolygon* polygons,
                 LONG polygonCount) {
  Real longestSquared = 0.0;
  for (LONG p = 0; p < polygonCount; ++p) {
    const CPolygon& polygon = polygons[p];
    const LONG corners[4] = {polygon.a, polygon.b, polygon.c, polygon.d};
    for (LONG i = 0; i < 4; ++i) {
      if (corners[i] < 0 || corners[i] >= pointCount) continue;
      for (LONG j = i + 1; j < 4; ++j) {
        if (corners[j] < 0 || corners[j] >= pointCount) continue;
        const Vector d = points[corners[j]] - points[corners[i]];
        const Real squared = Dot(d, d);
        // Edges whose length is not finite carry no distance.
        if (squared > longestSquared && squared < std::numeric_limits<Real>::infinity()) {
          longestSquared = squared;
        }
      }
    }
  }
  // The margin covers the rounding of this bound itself.
  constexpr Real kMargin = 1.0 + 1e-6;
  const Real steps = static_cast<Real>(pointCount);
  const Real infinity = std::numeric_limits<Real>::infinity();
  const Real longest = std::sqrt(longestSquared) * steps * kMargin;
  // Beyond the doubles any two distances may tie: every label is worth keeping.
  if (!(longest < infinity)) return infinity;
  return 2.0 * steps * (std::nextafter(longest, infinity) - longest);
}

// ---------------------------------------------------------------------------------------------
// Links and curves

/// The edge selection tag `node` is, or null.
const SelectionTag* AsEdgeSelection(const BaseList2D* node) {
  return node && node->GetType() == Tedgeselection ? static_cast<const SelectionTag*>(node)
                                                   : nullptr;
}

/// A curve that counts: present with at least one knot.
const SplineData* CurveOrNull(const BaseContainer& bc, LONG id) {
  const SplineData* curve = bc.GetCustomDataType(id, CUSTOMDATATYPE_SPLINE);
  return curve && curve->GetKnotCount() > 0 ? curve : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Kernels

Bool BuildSeamPath(const BaseSelect& edges, const CPolygon* polygons, LONG polygonCount,
                   const Vector* points, LONG pointCount, Bool reverse, SeamPathVertex** path,
                   LONG* count) {
  *path = nullptr;
  *count = 0;
  if (polygonCount <= 0 || pointCount <= 0) return true;
  const LONG maxEdges =
      polygonCount > INT_MAX / kSidesPerPolygon ? INT_MAX : polygonCount * kSidesPerPolygon;
  LLONG selected = 0;
  LONG a = 0, b = 0;
  for (LONG seg = 0; edges.GetRange(seg, maxEdges, &a, &b); ++seg) selected += LLONG(b) - a + 1;
  if (selected == 0) return true;

  HostBlock<Edge> collected(selected, __LINE__);
  if (!collected) return false;
  const LONG edgeCount = CollectEdges(edges, polygons, polygonCount, pointCount,
                                      static_cast<LONG>(selected), collected.Get());
  if (edgeCount < 0) return false;
  if (edgeCount == 0) return true;

  EdgeIncidence incidence(collected.Get(), edgeCount);
  HostBlock<Bool> flags(edgeCount, __LINE__);
  HostBlock<Edge> ordered(edgeCount, __LINE__);
  HostBlock<SeamPathVertex> vertices(LLONG(edgeCount) + 1, __LINE__);
  if (!incidence || !flags || !ordered || !vertices) return false;

  const LONG end = FindChainEnd(collected.Get(), edgeCount, incidence, flags.Get());
  const LONG walked =
      WalkChain(collected.Get(), edgeCount, incidence, end, flags.Get(), ordered.Get());
  if (reverse) {
    std::reverse(ordered.Get(), ordered.Get() + walked);
    for (LONG i = 0; i < walked; ++i) std::swap(ordered[i].from, ordered[i].to);
  }

  for (LONG i = 0; i < walked; ++i) vertices[i].point = ordered[i].from;
  vertices[walked].point = ordered[walked - 1].to;
  vertices[0].length = 0.0;
  for (LONG i = 1; i <= walked; ++i) {
    const Vector step = points[vertices[i].point] - points[vertices[i - 1].point];
    vertices[i].length = vertices[i - 1].length + Len(step);
  }
  *count = walked + 1;
  *path = vertices.Release();
  return true;
}

Bool BuildSeamSurfaceMap(const Vector* points, LONG pointCount, const CPolygon* polygons,
                         const Neighbor& neighbor, const SeamPathVertex* path, LONG pathCount,
                         SeamMapEntry* map) {
  // Spreading from each path vertex in turn costs (path vertices × points). Instead, labels
  // (distance, source vertex) spread from all vertices at once, taken in order of distance and
  // then source, as in Dijkstra's algorithm: the first label a point takes gives its distance
  // and its owner, the vertex that comes first along the path among those at that distance.
  //
  // Sums of doubles round, and two routes that differ at one point can come out equal further
  // on. Spreading vertex by vertex, a later vertex that reaches a point first does not stop an
  // earlier vertex's longer route through it from tying, and so owning, points beyond; a single
  // label per point would lose that route. So a point also takes a later label when it comes
  // from an earlier vertex than all it took before and is within `gap` of its distance, the most
  // by which two sums carried along the same edges can still draw together (see CollapseGap).
  // Such labels only spread; they never change the point's own distance or owner.
  const Real gap = CollapseGap(points, pointCount, polygons, neighbor.GetPolygonCount());
  HostBlock<LONG> lowestSource(pointCount, __LINE__);
  if (!lowestSource) return false;
  std::fill(map, map + pointCount, SeamMapEntry{});
  std::fill(lowestSource.Get(), lowestSource.Get() + pointCount, kNoSource);
  LabelHeap heap;

  // Offers `distance` from `source` to `point`; false when the heap cannot grow.
  const auto offer = [&](LONG point, Real distance, LONG source) -> Bool {
    if (!(distance < SEAM_UNREACHED)) return true;  // too far, or not a number
    SeamMapEntry& entry = map[point];
    const LONG lowest = lowestSource[point];
    if (lowest == kNoSource) {
      if (distance < entry.distance || (distance == entry.distance && source < entry.owner)) {
        entry = SeamMapEntry{source, distance};  // the best label so far
      } else if (!(source < entry.owner && distance <= entry.distance + gap)) {
        return true;
      }
    } else if (!(source < lowest && distance <= entry.distance + gap)) {
      return true;
    }
    return heap.Push(Label{distance, source, point});
  };

  for (LONG m = 0; m < pathCount; ++m) {
    if (!offer(path[m].point, 0.0, m)) return false;
  }
  while (!heap.Empty()) {
    const Label label = heap.Pop();
    const LONG k = label.point;
    if (lowestSource[k] == kNoSource) {
      map[k] = SeamMapEntry{label.source, label.distance};
    } else if (!(label.source < lowestSource[k] && label.distance <= map[k].distance + gap)) {
      continue;
    }
    lowestSource[k] = label.source;
    const LONG* polys = nullptr;
    LONG polyCount = 0;
    neighbor.GetPointPolys(k, &polys, &polyCount);
    Bool grown = true;
    for (LONG i = 0; i < polyCount && grown; ++i) {
      ForOtherCorners(polygons[polys[i]], k, pointCount, [&](LONG j) {
        if (grown) grown = offer(j, label.distance + Len(points[j] - points[k]), label.source);
      });
    }
    if (!grown) return false;
  }

  // A path vertex owns its own point, the later one where the point occurs twice.
  for (LONG m = 0; m < pathCount; ++m) map[path[m].point] = SeamMapEntry{m, 0.0};
  return true;
}

Vector SeamPointAtLength(const SeamPathView& path, Real length) {
  // The first vertex whose length is not below `length`; a NaN finds the first vertex.
  LONG lo = 0, hi = path.count;
  while (lo < hi) {
    const LONG mid = lo + (hi - lo) / 2;
    if (path.vertices[mid].length < length) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == path.count) return path.positions[path.count - 1];
  if (lo == 0 || path.vertices[lo].length == length) return path.positions[lo];
  const Real before = path.vertices[lo - 1].length;
  const Real t = (length - before) / (path.vertices[lo].length - before);
  return path.positions[lo - 1] + (path.positions[lo] - path.positions[lo - 1]) * t;
}

void SeamOffsets(const SeamPathView& path, const SeamPathView& partner,
                 const SeamOffsetSettings& settings, Vector* offsets) {
  const LONG n = path.count;
  const Real total = path.vertices[n - 1].length;
  const Real partnerTotal = partner.vertices[partner.count - 1].length;
  const Bool byIndex = settings.byIndex && partner.count == n;
  for (LONG i = 0; i < n; ++i) {
    Vector target;
    Real along = 0.0;
    if (byIndex) {
      target = partner.positions[i];
      along = static_cast<Real>(i) / n;
    } else {
      const Real length = path.vertices[i].length;
      // A path of length 0 has no fractions: all of it sits at its start.
      if (total != 0.0) along = length / total;
      target = length != 0.0 && total != 0.0 ? SeamPointAtLength(partner, along * partnerTotal)
                                             : partner.positions[0];
    }
    const Real profile = settings.profile ? settings.profile->GetPoint(along).y : 1.0;
    offsets[i] = (target - path.positions[i]) * settings.share * profile * settings.strength;
  }
}

// ---------------------------------------------------------------------------------------------
// The deformer

KWSeam::~KWSeam() {
  // The host calls Free first; this covers an instance that never got that far.
  ReleasePaths();
}

Bool KWSeam::Init(GeListNode* node) {
  if (!KWDeformerBase::Init(node)) return false;
  BaseContainer* bc = static_cast<BaseObject*>(node)->GetDataInstance();
  bc->SetReal(SEAM_STRENGTH, SEAM_STRENGTH_DEFAULT);
  bc->SetReal(SEAM_RADIUS, SEAM_RADIUS_DEFAULT);
  bc->SetReal(SEAM_BIAS, SEAM_BIAS_DEFAULT);
  bc->SetBool(SEAM_MATCHPOINTS, SEAM_MATCHPOINTS_DEFAULT);
  ownHandleCount = 0;
  ReleasePaths();
  builtPointCount = 0;
  rebuild = true;
  watched = Watched{};
  return true;
}

void KWSeam::Free(GeListNode* node) {
  ReleasePaths();
  KWDeformerBase::Free(node);
}

Bool KWSeam::Message(GeListNode* node, LONG type, void* data) {
  if (IsTopologyMessage(type)) rebuild = true;
  return KWDeformerBase::Message(node, type, data);
}

void KWSeam::GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) {
  *centre = Vector();
  *halfSize = Vector(kGizmoHalfSize);
}

Bool KWSeam::Deform(DeformContext& context) {
  if (!context.IsPolygonObject() || context.PointCount() <= 0) return true;
  const BaseContainer& bc = context.Parameters();
  const SelectionTag* tagA = AsEdgeSelection(bc.GetLink(SEAM_EDGESA, context.Document()));
  const SelectionTag* tagB = AsEdgeSelection(bc.GetLink(SEAM_EDGESB, context.Document()));
  if (!tagA || !tagB) return true;
  // The selections number the edges of the object that carries them, which must be the one
  // whose copy is deformed here.
  const BaseObject* carrier = tagA->GetObject();
  if (!carrier || carrier != tagB->GetObject() || carrier != context.Owner()) return true;

  if (context.PointCount() != builtPointCount || rebuild) {
    if (!Build(context, *tagA->GetBaseSelect(), *tagB->GetBaseSelect(), bc.GetBool(SEAM_REVERSEA),
               bc.GetBool(SEAM_REVERSEB))) {
      return false;
    }
    if (countA == 0 || countB == 0) return true;
    builtPointCount = context.PointCount();
    rebuild = false;
  }
  if (tagA == tagB) return true;

  const Real strength = bc.GetReal(SEAM_STRENGTH);
  Real radius = bc.GetReal(SEAM_RADIUS);
  if (radius < 0.0) radius = 0.0;
  Real bias = bc.GetReal(SEAM_BIAS);
  bias = bias < 0.0 ? 0.0 : (bias > 1.0 ? 1.0 : bias);
  const SplineData* profile = CurveOrNull(bc, SEAM_PROFILE);
  const Bool byIndex = bc.GetBool(SEAM_MATCHPOINTS) && countA == countB;

  // Positions and offsets of both paths, in one block: A's positions, B's, A's offsets, B's.
  const LLONG vertexCount = LLONG(countA) + countB;
  HostBlock<Vector> block(2 * vertexCount, __LINE__);
  if (!block) return false;
  Vector* positionsA = block.Get();
  Vector* positionsB = positionsA + countA;
  Vector* offsetsA = positionsB + countB;
  Vector* offsetsB = offsetsA + countA;
  const Vector* rest = context.RestPoints();
  const Matrix& toDeformer = context.ToDeformer();
  for (LONG i = 0; i < countA; ++i) positionsA[i] = toDeformer * rest[pathA[i].point];
  for (LONG i = 0; i < countB; ++i) positionsB[i] = toDeformer * rest[pathB[i].point];
  const SeamPathView viewA{pathA, positionsA, countA};
  const SeamPathView viewB{pathB, positionsB, countB};
  SeamOffsets(viewA, viewB, SeamOffsetSettings{byIndex, bias, strength, profile}, offsetsA);
  SeamOffsets(viewB, viewA, SeamOffsetSettings{byIndex, 1.0 - bias, strength, profile}, offsetsB);

  const SeamFollowSettings follow{radius, CurveOrNull(bc, SEAM_RADIUSCURVE), offsetsA, offsetsB};
  const SeamMapEntry* mapA = surfaceMapA;
  const SeamMapEntry* mapB = surfaceMapB;
  return ApplyRule(
      context, DifferenceModes::kDistanceOnly,
      [&follow, mapA, mapB](LONG i, const Vector& p, Real falloffWeight, Real restrictionWeight) {
        const Vector target = SeamTarget(p, mapA[i], mapB[i], follow);
        return DeformedPoint{SeamBlend(p, target, falloffWeight, restrictionWeight)};
      });
}

Bool KWSeam::Build(const DeformContext& context, const BaseSelect& edgesA, const BaseSelect& edgesB,
                   Bool reverseA, Bool reverseB) {
  ReleasePaths();
  const Vector* points = context.RestPoints();
  const LONG pointCount = context.PointCount();
  const CPolygon* polygons = context.Polygons();
  const LONG polygonCount = context.PolygonCount();
  if (!BuildSeamPath(edgesA, polygons, polygonCount, points, pointCount, reverseA, &pathA,
                     &countA) ||
      !BuildSeamPath(edgesB, polygons, polygonCount, points, pointCount, reverseB, &pathB,
                     &countB)) {
    ReleasePaths();
    return false;
  }
  // Without two rows there is nothing to pull: no surface maps.
  if (countA == 0 || countB == 0) return true;

  Neighbor neighbor;
  surfaceMapA = GeAllocArray<SeamMapEntry>(pointCount, kSourceTag, __LINE__);
  surfaceMapB = GeAllocArray<SeamMapEntry>(pointCount, kSourceTag, __LINE__);
  if (!surfaceMapA || !surfaceMapB || !neighbor.Init(pointCount, polygons, polygonCount) ||
      !BuildSeamSurfaceMap(points, pointCount, polygons, neighbor, pathA, countA, surfaceMapA) ||
      !BuildSeamSurfaceMap(points, pointCount, polygons, neighbor, pathB, countB, surfaceMapB)) {
    ReleasePaths();
    return false;
  }
  return true;
}

void KWSeam::ReleasePaths() {
  GeFree(pathA);
  GeFree(pathB);
  GeFree(surfaceMapA);
  GeFree(surfaceMapB);
  countA = countB = 0;
}

void KWSeam::CheckDirty(BaseObject* op, BaseDocument* doc) {
  KWDeformerBase::CheckDirty(op, doc);
  const BaseContainer* bc = op->GetDataInstance();
  Watched seen;
  BaseList2D* linkA = bc->GetLink(SEAM_EDGESA, doc);
  BaseList2D* linkB = bc->GetLink(SEAM_EDGESB, doc);
  seen.linkA = BaseLink(linkA);
  seen.linkB = BaseLink(linkB);
  if (linkA && linkB) {
    seen.dirtyA = linkA->GetDirty(DIRTYFLAGS_DATA);
    seen.dirtyB = linkB->GetDirty(DIRTYFLAGS_DATA);
  }
  seen.reverseA = bc->GetBool(SEAM_REVERSEA);
  seen.reverseB = bc->GetBool(SEAM_REVERSEB);
  const SelectionTag* tagA = AsEdgeSelection(linkA);
  BaseObject* carrier = tagA ? tagA->GetObject() : nullptr;
  seen.carrier = BaseLink(carrier);
  if (carrier && carrier->IsInstanceOf(Opolygon)) {
    seen.pointCount = ToPoly(carrier)->GetPointCount();
    seen.polygonCount = ToPoly(carrier)->GetPolygonCount();
  }
  if (seen == watched) return;
  watched = seen;
  rebuild = true;
  op->SetDirty(DIRTYFLAGS_DATA);
}

NodeData* KWSeam::Alloc() {
  return NewObj<KWSeam>(kSourceTag, __LINE__);
}

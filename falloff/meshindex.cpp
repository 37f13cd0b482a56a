/*
 * Snapshots one object's points and polygons (from its deform cache when it has one) and builds
 * the search structure its variant needs. Alloc makes the object and runs Prepare, deleting it
 * when preparation fails. Prepare copies the points, and the polygons unless the variant is
 * kVertex or there are none, then points view_ at the copies and builds the vertex tree, the
 * per-position polygon lists, or the triangle tree. PolygonsAround reads the lists that
 * BuildPolygonsAround stores as offsets (groupStart_) into one shared array (groupPolygons_).
 */
#include "falloff/meshindex.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "deformers/common/kw_geometry.h"

namespace {

constexpr const char* kSourceTag = "fieldwise\\source\\meshindex";

/// Where a point sits, with -0 read as +0 (the two compare equal, so points there are at one
/// position); only for points without a coordinate that is not a number.
Vector PositionKey(const Vector& p) {
  // Adding 0.0 under round-to-nearest turns -0.0 into +0.0, for example (-0, 1, 2) becomes (0, 1,
  // 2).
  return Vector(p.x + 0.0, p.y + 0.0, p.z + 0.0);
}

Bool HasNaN(const Vector& p) {
  return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z);
}

// Orders by x, then y, then z; without NaN input this is the strict weak order std::sort requires.
Bool Before(const Vector& a, const Vector& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

}  // namespace

MeshView LiveMeshView(BaseObject* x) {
  MeshView view;
  // The points are read from the deform cache, so toPointSpace inverts that object's matrix while
  // toLocal inverts x's own.
  BaseObject* measured = x->GetDeformCache() ? x->GetDeformCache() : x;
  if (measured->IsInstanceOf(Opoint)) {
    const PointObject* points = ToPoint(measured);
    view.points = points->GetPointR();
    view.pointCount = points->GetPointCount();
  }
  if (measured->IsInstanceOf(Opolygon)) {
    const PolygonObject* polygons = ToPoly(measured);
    view.polygons = polygons->GetPolygonR();
    view.polygonCount = polygons->GetPolygonCount();
  }
  view.objectMatrix = x->GetMg();
  view.toLocal = MatrixInvert(view.objectMatrix);
  view.toPointSpace = MatrixInvert(measured->GetMg());
  return view;
}

MeshIndex* MeshIndex::Alloc(BaseObject* x, MeshVariant variant) {
  MeshIndex* index = NewObj<MeshIndex>(kSourceTag, __LINE__);
  if (index && !index->Prepare(x, variant)) DeleteObj(index);
  return index;
}

void MeshIndex::Free(MeshIndex*& index) {
  DeleteObj(index);
}

MeshIndex::~MeshIndex() {
  GeFree(points_);
  GeFree(polygons_);
  GeFree(groupOf_);
  GeFree(groupStart_);
  GeFree(groupPolygons_);
}

Bool MeshIndex::Prepare(BaseObject* x, MeshVariant variant) {
  key_ = x;
  variant_ = variant;
  view_ = LiveMeshView(x);
  // The polygons are copied only when the variant reads them and there are any.
  const Bool withPolygons = variant != MeshVariant::kVertex && view_.polygonCount > 0;
  if (view_.pointCount > 0) {
    points_ = GeAllocArray<Vector>(view_.pointCount, kSourceTag, __LINE__);
    if (!points_) return false;
    std::copy_n(view_.points, view_.pointCount, points_);
  }
  if (withPolygons) {
    polygons_ = GeAllocArray<CPolygon>(view_.polygonCount, kSourceTag, __LINE__);
    if (!polygons_) return false;
    std::copy_n(view_.polygons, view_.polygonCount, polygons_);
  }
  // From here view_ refers to the copies, so later edits to the live object do not change the
  // answers.
  view_.points = points_;
  view_.polygons = withPolygons ? polygons_ : nullptr;
  if (!withPolygons) view_.polygonCount = 0;

  switch (variant) {
    case MeshVariant::kVertex:
      return vertices_.Build(points_, view_.pointCount, kSourceTag);
    case MeshVariant::kNearPolygons:
      return vertices_.Build(points_, view_.pointCount, kSourceTag) && BuildPolygonsAround();
    case MeshVariant::kAllPolygons:
      return triangles_.Build(points_, view_.pointCount, polygons_, view_.polygonCount, kSourceTag);
  }
  // Reached only for a value outside the three variants.
  return false;
}

Bool MeshIndex::BuildPolygonsAround() {
  const LONG n = view_.pointCount;
  if (n == 0) return true;
  groupOf_ = GeAllocArray<LONG>(n, kSourceTag, __LINE__);
  // One slot more than the points; the array is later reused as the per-group write cursor, and
  // groups never exceed n.
  LONG* order = GeAllocArray<LONG>(n + 1, kSourceTag, __LINE__);
  if (!groupOf_ || !order) {
    GeFree(order);
    return false;
  }
  // Points at one position, found by sorting; a point with a coordinate that is not a number
  // equals nothing, itself included, and stays a group of its own.
  LONG sorted = 0;
  for (LONG i = 0; i < n; ++i) {
    if (!HasNaN(points_[i])) order[sorted++] = i;
  }
  std::sort(order, order + sorted, [&](LONG a, LONG b) {
    const Vector ka = PositionKey(points_[a]), kb = PositionKey(points_[b]);
    // Equal positions are ordered by index, so the sorted order is fully determined.
    return Before(ka, kb) || (ka == kb && a < b);
  });
  LONG groups = 0;
  for (LONG i = 0; i < sorted; ++i) {
    // A new group starts at each change of position; for points (0,0,0), (1,0,0), (0,0,0) the
    // order is 0, 2, 1, giving groups 0, 0, 1.
    if (i > 0 && !(points_[order[i]] == points_[order[i - 1]])) ++groups;
    groupOf_[order[i]] = groups;
  }
  // Counts the last run, which the loop above never closes.
  if (sorted > 0) ++groups;
  for (LONG i = 0; i < n; ++i) {
    // NaN points are numbered after all position groups, one group each.
    if (HasNaN(points_[i])) groupOf_[i] = groups++;
  }

  groupStart_ = GeAllocArray<LONG>(groups + 1, kSourceTag, __LINE__);
  if (!groupStart_) {
    GeFree(order);
    return false;
  }
  std::fill_n(groupStart_, groups + 1, 0);
  // Each polygon is listed once with every group its corners fall in.
  auto forGroupsOf = [&](const CPolygon& poly, auto&& visit) {
    // A polygon has at most four distinct groups; a triangle repeats corner c as d, and the find
    // drops the repeat.
    LONG seen[4];
    LONG count = 0;
    for (LONG corner : {poly.a, poly.b, poly.c, poly.d}) {
      const LONG g = groupOf_[corner];
      if (std::find(seen, seen + count, g) == seen + count) {
        seen[count++] = g;
        visit(g);
      }
    }
  };
  LLONG total = 0;
  for (LONG i = 0; i < view_.polygonCount; ++i) {
    if (!IsValidPolygon(polygons_[i], n)) continue;
    forGroupsOf(polygons_[i], [&](LONG g) {
      // Counting into slot g + 1 lets the prefix sum below turn counts into start offsets, for
      // example counts [0, 2, 1] become starts [0, 2, 3].
      ++groupStart_[g + 1];
      ++total;
    });
  }
  for (LONG g = 0; g < groups; ++g) groupStart_[g + 1] += groupStart_[g];
  groupPolygons_ = GeAllocArray<LONG>(total, kSourceTag, __LINE__);
  if (!groupPolygons_) {
    GeFree(order);
    return false;
  }
  // Filled in ascending polygon order, so each group's list is sorted.
  LONG* next = order;  // reused: the next free place of each group
  // Each group's cursor starts at its offset and advances once per polygon written.
  std::copy_n(groupStart_, groups, next);
  for (LONG i = 0; i < view_.polygonCount; ++i) {
    if (!IsValidPolygon(polygons_[i], n)) continue;
    forGroupsOf(polygons_[i], [&](LONG g) { groupPolygons_[next[g]++] = i; });
  }
  GeFree(order);
  return true;
}

const LONG* MeshIndex::PolygonsAround(LONG k, LONG* count) const {
  // groupOf_ stays null for the kVertex and kAllPolygons variants and for zero points, so those
  // calls report no polygons.
  if (!groupOf_ || k < 0 || k >= view_.pointCount) {
    *count = 0;
    return nullptr;
  }
  const LONG g = groupOf_[k];
  *count = groupStart_[g + 1] - groupStart_[g];
  return groupPolygons_ + groupStart_[g];
}

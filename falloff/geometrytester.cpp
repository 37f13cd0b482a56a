/*
 * Measures polygon objects by distance to their vertices, to the polygons around the nearest
 * vertex, or to every polygon; the usePolygons and allPolygons flags pick which. Prepare builds
 * one MeshIndex per object and variant before sampling. Test looks the index up and otherwise
 * reads the live mesh on each call. With the inside test on, a position on the inner side of the
 * closest polygon sets the best distance to 0, which stops further testing until Reset.
 */
#include "falloff/geometrytester.h"

GeometryTester* GeometryTester::Alloc() {
  return NewObj<GeometryTester>("fieldwise\\source\\geometrytester", __LINE__);
}

MeshVariant GeometryTester::Variant() const {
  // With polygons off the variant is kVertex, whatever allPolygons holds.
  if (!usePolygons) return MeshVariant::kVertex;
  return allPolygons ? MeshVariant::kAllPolygons : MeshVariant::kNearPolygons;
}

const MeshIndex* GeometryTester::Prepared(const BaseObject* x) const {
  const MeshVariant variant = Variant();
  // Both the key and the variant must match, so an index built under other flags is ignored and
  // Prepare builds a new one.
  for (LONG i = 0; i < prepared_.GetCount(); ++i) {
    if (prepared_[i]->Key() == x && prepared_[i]->Variant() == variant) return prepared_[i];
  }
  return nullptr;
}

Bool GeometryTester::Prepare(BaseObject* x) {
  // A null object or one that already has an index succeeds without work, so an object listed
  // twice shares one index.
  if (!x || Prepared(x)) return true;
  // Room is reserved before the index is made, so a reserve failure returns before any index
  // exists.
  if (!prepared_.Reserve(prepared_.GetCount() + 1)) return false;
  MeshIndex* index = MeshIndex::Alloc(x, Variant());
  if (!index) return false;
  prepared_.Push(index);
  return true;
}

void GeometryTester::ReleasePrepared() {
  for (LONG i = 0; i < prepared_.GetCount(); ++i) MeshIndex::Free(prepared_[i]);
  prepared_.FreeArray();
}

void GeometryTester::Test(const Vector& globalPos, BaseObject* x) {
  // A best of 0 means the position is on or inside a source; nothing can beat it, so further
  // objects are skipped.
  if (bestDistanceSq == 0.0) return;
  const MeshIndex* index = Prepared(x);
  if (index) {
    TestView(globalPos, x, index->View(), index);
  } else {
    // An unprepared object is measured from its live mesh by linear scans.
    TestView(globalPos, x, LiveMeshView(x), nullptr);
  }
}

void GeometryTester::TestView(const Vector& globalPos, BaseObject* x, const MeshView& view,
                              const MeshIndex* index) {
  switch (Variant()) {
    case MeshVariant::kVertex:
      TestVertex(globalPos, x, view, index);
      break;
    case MeshVariant::kNearPolygons:
      TestNearPolygons(globalPos, x, view, index);
      break;
    case MeshVariant::kAllPolygons:
      TestAllPolygons(globalPos, x, view, index);
      break;
  }
}

LONG GeometryTester::NearestVertex(const Vector& globalPos, const MeshView& view,
                                   const MeshIndex* index) {
  // The nearest-vertex search runs in point space, and the result indexes view.points.
  const Vector pointLocal = view.toPointSpace * globalPos;
  return index ? index->NearestVertex(pointLocal)
               : NearestVertexScan(view.points, view.pointCount, pointLocal);
}

Bool GeometryTester::OnInnerSide(const Vector& local, const MeshView& view, LONG polygon,
                                 Real tolerance) const {
  const CPolygon& poly = view.polygons[polygon];
  if (!IsValidPolygon(poly, view.pointCount)) return false;
  const Real side = InsideSign(local, view.points, poly);
  // The tolerance widens the accepted side: inner sources accept side > −tolerance and outer ones
  // side < tolerance. An invalid polygon never counts.
  return innerSource ? side > -tolerance : side < tolerance;
}

void GeometryTester::TestVertex(const Vector& globalPos, BaseObject* x, const MeshView& view,
                                const MeshIndex* index) {
  // An empty mesh is skipped, and the best stays unchanged.
  if (view.pointCount == 0) return;
  const LONG k = NearestVertex(globalPos, view, index);
  // The vertex is mapped through objectMatrix, so its squared distance compares with the other
  // testers' global ones.
  const Real d = DistanceSq(view.objectMatrix * view.points[k], globalPos);
  if (d < bestDistanceSq) {
    Record(d, x);
    bestIndex = k;
  }
}

void GeometryTester::TestNearPolygons(const Vector& globalPos, BaseObject* x, const MeshView& view,
                                      const MeshIndex* index) {
  if (view.pointCount == 0) return;
  const LONG k = NearestVertex(globalPos, view, index);
  const Vector local = view.toLocal * globalPos;
  SurfaceSearch search;
  // Only polygons touching the nearest vertex are offered, taken from the index's adjacency or
  // found by scanning every polygon.
  if (index) {
    LONG count = 0;
    const LONG* around = index->PolygonsAround(k, &count);
    for (LONG i = 0; i < count; ++i) {
      OfferPolygon(search, local, view.points, view.polygons[around[i]], around[i], insideTest);
    }
  } else {
    for (LONG i = 0; i < view.polygonCount; ++i) {
      const CPolygon& poly = view.polygons[i];
      if (IsValidPolygon(poly, view.pointCount) && TouchesVertex(poly, k, view.points)) {
        OfferPolygon(search, local, view.points, poly, i, insideTest);
      }
    }
  }
  // The inside test here uses zero tolerance on the closest polygon. An inside position sets the
  // best to 0 without recording an object or index.
  if (insideTest && view.polygonCount > 0 && OnInnerSide(local, view, search.polygon, 0.0)) {
    bestDistanceSq = 0.0;
    return;
  }
  const Real d = DistanceSq(view.objectMatrix * search.closest, globalPos);
  if (d < bestDistanceSq) {
    Record(d, x);
    bestIndex = k;
  }
}

void GeometryTester::TestAllPolygons(const Vector& globalPos, BaseObject* x, const MeshView& view,
                                     const MeshIndex* index) {
  const Vector local = view.toLocal * globalPos;
  SurfaceSearch search;
  if (index) {
    index->SearchAllPolygons(local, insideTest, search);
  } else {
    for (LONG i = 0; i < view.polygonCount; ++i) {
      const CPolygon& poly = view.polygons[i];
      if (IsValidPolygon(poly, view.pointCount)) {
        OfferPolygon(search, local, view.points, poly, i, insideTest);
      }
    }
  }
  // This search uses kInsideTolerance, unlike the zero tolerance of the near-polygon case.
  if (insideTest && view.polygonCount > 0 &&
      OnInnerSide(local, view, search.polygon, kInsideTolerance)) {
    bestDistanceSq = 0.0;
    return;
  }
  Record(DistanceSq(view.objectMatrix * search.closest, globalPos), x);
}

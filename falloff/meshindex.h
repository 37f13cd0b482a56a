// What a geometry tester measures of one object (MeshView), and the same prepared once per
// falloff preparation with the spatial index its variant searches (MeshIndex).
#pragma once

#include "falloff/pointtree.h"
#include "falloff/triangletree.h"

/// The points, polygons and matrices a geometry tester measures an object X by. The points and
/// polygons are those of X's deformed copy (its deform cache) when it has one, else X's own.
struct MeshView {
  const Vector* points = nullptr;  ///< in the measured object's local space
  LONG pointCount = 0;
  const CPolygon* polygons = nullptr;
  LONG polygonCount = 0;
  Matrix objectMatrix;  ///< X's global matrix: local to global
  Matrix toLocal;       ///< its inverse: global to local
  Matrix toPointSpace;  ///< the inverse of the measured object's own global matrix
};

/// X as it is now: no copies, every matrix taken and inverted afresh.
MeshView LiveMeshView(BaseObject* x);

/// How a geometry tester measures a polygon object.
enum class MeshVariant {
  kVertex,        ///< to the nearest vertex
  kNearPolygons,  ///< to the polygons around the nearest vertex
  kAllPolygons,   ///< to every polygon
};

/// One object's MeshView, copied at preparation, with the index of its variant: the nearest
/// vertex tree (vertex and near-polygon variants), the polygons around each vertex position
/// (near-polygon variant), the triangle tree (all-polygons variant).
class MeshIndex {
 public:
  /// Prepares `x` (its current MeshView) for `variant`, on the host allocator. Null when memory
  /// is exhausted.
  static MeshIndex* Alloc(BaseObject* x, MeshVariant variant);
  /// Frees an index made by `Alloc` and sets the pointer to null.
  static void Free(MeshIndex*& index);

  MeshIndex() = default;
  ~MeshIndex();
  MeshIndex(const MeshIndex&) = delete;
  MeshIndex& operator=(const MeshIndex&) = delete;

  /// The object this index was made for.
  const BaseObject* Key() const { return key_; }
  MeshVariant Variant() const { return variant_; }
  /// The copy taken at preparation.
  const MeshView& View() const { return view_; }

  /// NearestVertexScan over the copied points, from `pointLocal` (in their space).
  LONG NearestVertex(const Vector& pointLocal) const { return vertices_.Nearest(pointLocal); }
  /// The valid polygons that touch vertex `k` (TouchesVertex), in ascending index order;
  /// `*count` gets their number.
  const LONG* PolygonsAround(LONG k, LONG* count) const;
  /// OfferPolygon over every valid polygon in order, from `local`.
  void SearchAllPolygons(const Vector& local, Bool insideTest, SurfaceSearch& search) const {
    triangles_.Search(local, insideTest, search);
  }

 private:
  Bool Prepare(BaseObject* x, MeshVariant variant);
  /// Groups the points by position and lists the valid polygons around each group.
  Bool BuildPolygonsAround();

  const BaseObject* key_ = nullptr;
  MeshVariant variant_ = MeshVariant::kVertex;
  MeshView view_;
  Vector* points_ = nullptr;
  CPolygon* polygons_ = nullptr;
  PointTree vertices_;
  TriangleTree triangles_;
  // Points at one position form a group; the polygons around group g are
  // groupPolygons_[groupStart_[g] .. groupStart_[g + 1]).
  LONG* groupOf_ = nullptr;
  LONG* groupStart_ = nullptr;
  LONG* groupPolygons_ = nullptr;
};

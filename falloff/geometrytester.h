// GeometryTester: measures polygon objects, to their nearest vertex, to the polygons around that
// vertex, or to every polygon, and decides inside and outside of closed objects.
//
// The tester measures an object live by plain scans, or through a MeshIndex prepared for it
// once per falloff preparation (`Prepare`); both give the same results to the bit.
#pragma once

#include "falloff/defaulttester.h"
#include "falloff/meshindex.h"

/// Measures polygon objects: points and polygons of their deformed copy when they have one.
class GeometryTester : public DefaultTester {
 public:
  /// A new tester from the host allocator; null when memory is exhausted.
  static GeometryTester* Alloc();
  ~GeometryTester() override { ReleasePrepared(); }

  /// Measures polygon object `x` from the global position `globalPos`, in the variant the
  /// switches choose. With the inside test, a position on the inner side of a closed source
  /// (inside an inner source, outside an outer one) ends the group at distance 0.
  void Test(const Vector& globalPos, BaseObject* x) override;

  /// Whether closed objects decide inside and outside.
  void SetInsideTest(Bool on) { insideTest = on; }
  /// Whether objects are measured to their polygons (else to their nearest vertex).
  void SetUsePolygons(Bool on) { usePolygons = on; }
  /// Whether every polygon is measured (else those around the nearest vertex).
  void SetAllPolygons(Bool on) { allPolygons = on; }
  /// Whether the objects now being tested are inner sources (else outer).
  void SetInnerSource(Bool on) { innerSource = on; }

  /// Copies `x` and builds the index the current switches search, so that later tests of `x`
  /// scan nothing. False when memory is exhausted (nothing is kept for `x` then).
  Bool Prepare(BaseObject* x);
  /// Forgets every prepared object; tests measure live again.
  void ReleasePrepared();

  LONG bestIndex = 0;        ///< the nearest vertex that belongs to the best result
  Bool insideTest = true;    ///< decide inside and outside of closed objects
  Bool usePolygons = true;   ///< measure to the polygons, else to the nearest vertex
  Bool allPolygons = false;  ///< every polygon, else those around the nearest vertex
  Bool innerSource = true;   ///< the objects being tested are inner sources

 protected:
  /// The variant the switches choose.
  MeshVariant Variant() const;
  /// The index prepared for `x` in the current variant, or null.
  const MeshIndex* Prepared(const BaseObject* x) const;

 private:
  /// Test through `view` (the index's copy, read in place, or the object as it is now).
  void TestView(const Vector& globalPos, BaseObject* x, const MeshView& view,
                const MeshIndex* index);
  void TestVertex(const Vector& globalPos, BaseObject* x, const MeshView& view,
                  const MeshIndex* index);
  void TestNearPolygons(const Vector& globalPos, BaseObject* x, const MeshView& view,
                        const MeshIndex* index);
  void TestAllPolygons(const Vector& globalPos, BaseObject* x, const MeshView& view,
                       const MeshIndex* index);
  /// The nearest vertex of `view` from the global position.
  static LONG NearestVertex(const Vector& globalPos, const MeshView& view, const MeshIndex* index);
  /// True when `local` lies on the inner side of polygon `polygon` of `view`, by more than
  /// `tolerance` (inner sources) or less than it (outer sources).
  Bool OnInnerSide(const Vector& local, const MeshView& view, LONG polygon, Real tolerance) const;
  /// Records `distanceSq` when it beats the best.
  void Record(Real distanceSq, BaseObject* x) {
    if (distanceSq < bestDistanceSq) {
      bestDistanceSq = distanceSq;
      bestObject = x;
    }
  }

  GeDynamicArray<MeshIndex*> prepared_{"fieldwise\\source\\geometrytester"};
};

// A document with every plug-in registered in-process, and small builders for the scenes the
// deformer tests use.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "deformers/common/kw_deformerbase.h"
#include "deformers/quillform/kwimpact.h"
#include "deformers/quillform/kwscrollroll.h"
#include "deformers/quillform/kwspherewrap.h"
#include "deformers/quillform/kwtwirl.h"
#include "deformers/vexwarp/kwexpand.h"
#include "deformers/vexwarp/kwmotionstretch.h"
#include "deformers/vexwarp/kwrebend.h"
#include "deformers/vexwarp/kwseam.h"
#include "kwtest_plugins.h"

namespace kwtest {

/// The restriction tag's vertex-map name lives at this ID of its container.
constexpr LONG kRestrictionMapName = 1;

/// A document with every module's plug-ins registered through the modules' own tables.
class DeformerTest : public PluginTest {
 protected:
  /// A polygon object at the top of the document.
  PolygonObject* AddMesh(const std::vector<Vector>& points,
                         const std::vector<std::vector<LONG>>& polygons = {},
                         const Matrix& mg = Matrix()) {
    PolygonObject* mesh = MakePolygonObject(points, polygons);
    EXPECT_NE(mesh, nullptr);
    if (!mesh) return nullptr;
    mesh->SetName("Mesh");
    doc->InsertObject(mesh, nullptr, nullptr);
    mesh->SetMg(mg);
    return mesh;
  }

  /// A deformer of plug-in `id` as the first child of `parent`.
  BaseObject* AddDeformer(LONG id, BaseObject* parent, const Matrix& mg = Matrix()) {
    BaseObject* deformer = BaseObject::Alloc(id);
    EXPECT_NE(deformer, nullptr);
    if (!deformer) return nullptr;
    deformer->SetName("Deformer");
    doc->InsertObject(deformer, parent, nullptr);
    deformer->SetMg(mg);
    return deformer;
  }

  /// A vertex map named `name` with `values` as the first tag of `object`.
  static VariableTag* AddVertexMap(BaseObject* object, const String& name,
                                   const std::vector<SReal>& values) {
    VariableTag* map = object->MakeVariableTag(Tvertexmap, static_cast<LONG>(values.size()));
    EXPECT_NE(map, nullptr);
    if (!map) return nullptr;
    map->SetName(name);
    std::copy(values.begin(), values.end(), map->GetDataAddressW());
    return map;
  }

  static std::vector<SReal> MapValues(const BaseTag* tag) {
    const auto* map = static_cast<const VariableTag*>(tag);
    return {map->GetDataAddressR(), map->GetDataAddressR() + map->GetDataCount()};
  }

  /// A restriction tag on `deformer` naming the vertex map `mapName`.
  static BaseTag* AddRestriction(BaseObject* deformer, const String& mapName) {
    BaseTag* tag = deformer->MakeTag(Trestriction);
    EXPECT_NE(tag, nullptr);
    if (tag) tag->GetDataInstance()->SetString(kRestrictionMapName, mapName);
    return tag;
  }

  /// An anchor tag on `deformer` linking `target` (null: empty link).
  static BaseTag* AddAnchor(BaseObject* deformer, BaseObject* target) {
    BaseTag* tag = deformer->MakeTag(ID_NULLPIN);
    EXPECT_NE(tag, nullptr);
    if (tag) tag->GetDataInstance()->SetLink(NULLPIN_LINK, target);
    return tag;
  }

  /// Evaluates the document; the deformed points are then in each object's deform cache.
  Bool Evaluate() { return doc->ExecutePasses(nullptr, true, true, true, 0); }

  /// The deformed points of `op` after `Evaluate`.
  static std::vector<Vector> Deformed(const BaseObject* op) {
    return Points(op ? op->GetDeformCache() : nullptr);
  }

  /// Runs `deformer` directly on `op` (which may be outside the document).
  Bool Modify(BaseObject* deformer, BaseObject* op, BaseThread* thread = nullptr) {
    return deformer->GetNodeData<ObjectData>()->ModifyObject(deformer, doc, op, op->GetMg(),
                                                             deformer->GetMg(), 1.0, 0, thread);
  }

  static BaseContainer* Params(BaseObject* op) { return op->GetDataInstance(); }

  /// Makes the deformer's falloff a sphere of `radius` around the gizmo, with no ramp.
  static void SetSphereFalloff(BaseObject* deformer, Real radius) {
    BaseContainer* bc = deformer->GetDataInstance();
    bc->SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
    bc->SetVector(FALLOFF_SIZE, Vector(radius));
    bc->SetReal(FALLOFF_FALLOFF, 0.0);
  }

  /// The drawing of `op` in one pass, as the host records it.
  static std::vector<DrawCommand> DrawPass(BaseObject* op, LONG pass, LONG highlight = -1) {
    BaseDraw bd;
    bd.SetHighlightHandle(op, highlight);
    bd.BeginPass(pass, op);
    BaseDrawHelp bh(&bd, op);
    EXPECT_TRUE(op->GetNodeData<ObjectData>()->Draw(op, pass, &bd, &bh));
    return bd.Commands();
  }

  static std::vector<DrawCommand> OfKind(const std::vector<DrawCommand>& commands,
                                         DrawCommand::Kind kind) {
    std::vector<DrawCommand> out;
    for (const DrawCommand& c : commands) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }

  static HandleInfo Handle(BaseObject* op, LONG i) {
    HandleInfo info;
    op->GetNodeData<ObjectData>()->GetHandle(op, i, info);
    return info;
  }

  static void MoveHandle(BaseObject* op, LONG i, const Vector& p) {
    HandleInfo info = Handle(op, i);
    op->GetNodeData<ObjectData>()->SetHandle(op, i, p, info);
  }

  static LONG HandleCount(BaseObject* op) {
    return op->GetNodeData<ObjectData>()->GetHandleCount(op);
  }

  /// Evaluates the document with the first, the second, ... allocation failing until a pass
  /// succeeds. A failed pass must leave `mesh`'s points as they are, its deform cache untouched
  /// or absent and its difference map `mapName` all 0; the pass that succeeds must move the
  /// mesh and give point `movedIndex` a map value above 0. Leaks of any pass show in the
  /// fixture's final count: the document frees every cache.
  void ExpectEvaluationFailsCleanly(BaseObject* mesh, const String& mapName, LONG movedIndex = 0) {
    const auto original = Points(mesh);
    const std::vector<SReal> cleared(original.size(), 0.0f);
    for (LLONG n = 1;; ++n) {
      ASSERT_LT(n, 100) << "never succeeded";
      kwhost::memory::FailAllocation(n);
      const Bool ok = Evaluate();
      kwhost::memory::FailAllocation(0);
      EXPECT_EQ(original, Points(mesh));
      const BaseTag* map = FindTagByName(mesh, mapName, Tvertexmap);
      ASSERT_NE(nullptr, map);
      if (!ok) {
        const auto cache = Deformed(mesh);
        EXPECT_TRUE(cache.empty() || cache == original) << "allocation " << n;
        EXPECT_EQ(cleared, MapValues(map)) << "allocation " << n;
        continue;
      }
      EXPECT_NE(original, Deformed(mesh));
      EXPECT_GT(MapValues(map)[movedIndex], 0.0f);
      break;
    }
  }
};

/// A 200-unit cube centred on the origin: 8 points, 6 outward-facing quads.
inline std::vector<Vector> CubePoints() {
  return {{-100, -100, -100}, {100, -100, -100}, {100, 100, -100}, {-100, 100, -100},
          {-100, -100, 100},  {100, -100, 100},  {100, 100, 100},  {-100, 100, 100}};
}
inline std::vector<std::vector<LONG>> CubePolygons() {
  return {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
}

}  // namespace kwtest

/*
 * Builds the benchmark scenes through the host: it registers each module's plug-ins, generates a
 * grid plane, and assembles documents holding the plane under a deformer, the plane primitive
 * under a Twirl, or falloff objects for sampling. Each scene constructor allocates its document
 * first and returns at the first failed step, leaving ok_ false; only a complete build ends by
 * setting it. DeformScene's first pass creates the deform cache that RestoreCache and Modify then
 * reuse, and TimeModify restores that cache, untimed, before each timed Modify call.
 */
#include "bench_scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "deformers/common/kw_deformerbase.h"
#include "deformers/quillform/kwtwirl.h"
#include "deformers/vexwarp/kwexpand.h"
#include "falloff/grainfield.h"
#include "falloff/mergefield.h"
#include "frame/module_tables.h"

namespace kwbench {
namespace {

// The restriction tag names its vertex map at this ID of its container.
constexpr LONG kRestrictionMapName = 1;
// The vertex maps are found by these names: the restriction tag and the deformer's map parameter
// refer to the maps by name, not by pointer.
constexpr const char* kRestrictionMap = "restrict";
constexpr const char* kDifferenceMap = "diff";

// Loads the resources of `folder` under KW_PLUGIN_DIR at most once per process, then registers the
// module's plug-ins with them; a nonzero result from RegisterPlugins counts as failure.
bool RegisterModule(const kw::frame::ModuleSpec& spec, const char* folder) {
  // Kept for the process: registered descriptions and names come from here.
  static std::map<std::string, std::unique_ptr<GeResource>> resources;
  // operator[] inserts an empty pointer on the first lookup of a folder, so an empty entry means
  // its resources are not loaded yet.
  auto& resource = resources[folder];
  if (!resource) {
    resource = std::make_unique<GeResource>();
    const std::string path = std::string(KW_PLUGIN_DIR) + "/" + folder;
    if (!resource->Init(path)) {
      std::fprintf(stderr, "kw_bench: cannot load the resources in %s\n", path.c_str());
      return false;
    }
  }
  if (kw::frame::RegisterPlugins(spec, *resource) != 0) {
    std::fprintf(stderr, "kw_bench: module %s did not register every plug-in\n", spec.name);
    return false;
  }
  return true;
}

// Inserts a falloff object at the top of the document, with unit axes at `position` and the same
// radius on all three size axes; returns null, inserting nothing, when allocation fails.
BaseObject* AddFalloffObject(BaseDocument* doc, LONG mode, const Vector& position, Real radius) {
  BaseObject* op = BaseObject::Alloc(Ofalloff);
  if (!op) return nullptr;
  doc->InsertObject(op, nullptr, nullptr);
  op->SetMg(Matrix(position, Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  BaseContainer* bc = op->GetDataInstance();
  bc->SetLong(FALLOFF_MODE, mode);
  bc->SetVector(FALLOFF_SIZE, Vector(radius));
  return op;
}

}  // namespace

// i % 7 cycles through 0..6, mapped linearly onto 0.25..1: i = 0 gives 0.25, i = 3 gives 0.625, i
// = 6 gives 1.0, and i = 7 starts again at 0.25.
SReal RestrictionValue(LONG i) {
  return 0.25f + 0.75f * static_cast<SReal>(i % 7) / 6.0f;
}

bool RegisterAllModules() {
  using namespace kw::frame;
  // The && chain stops at the first module that fails, so the modules after it are not registered.
  return RegisterModule(VexwarpModule(), "vexwarp") &&
         RegisterModule(QuillformModule(), "quillform") &&
         RegisterModule(FieldwiseModule(), "fieldwise") &&
         RegisterModule(GrainfieldModule(), "grainfield") &&
         RegisterModule(MergefieldModule(), "mergefield") &&
         RegisterModule(NullpinModule(), "nullpin");
}

// Example: 100,000 points gives sqrt ≈ 316.2, ceil 317, so n = 316 and 317² = 100,489 ≥ 100,000.
// Inputs of 0 or 1 give n ≤ 0, which is clamped to 1, a single quad of 4 points.
LONG PlaneSegments(LONG points) {
  LONG n = static_cast<LONG>(std::ceil(std::sqrt(static_cast<double>(points)))) - 1;
  return std::max<LONG>(n, 1);
}

// `segments` must be at least 1, since each step divides by it; X varies fastest, and each run of
// segments + 1 points is one row at a fixed Z.
std::vector<Vector> PlanePoints(Real width, LONG segments) {
  std::vector<Vector> points;
  points.reserve(static_cast<size_t>(segments + 1) * (segments + 1));
  const Real half = width / 2.0;
  for (LONG j = 0; j <= segments; ++j) {
    for (LONG i = 0; i <= segments; ++i) {
      // At i = segments, width * i / segments is exactly width, so the last point of each row
      // lands on +half.
      points.emplace_back(-half + width * i / segments, 0.0, -half + width * j / segments);
    }
  }
  return points;
}

PolygonObject* MakePlane(Real width, LONG segments) {
  const std::vector<Vector> points = PlanePoints(width, segments);
  PolygonObject* plane =
      PolygonObject::Alloc(static_cast<LONG>(points.size()), segments * segments);
  if (!plane) return nullptr;
  std::copy(points.begin(), points.end(), plane->GetPointW());
  CPolygon* polygons = plane->GetPolygonW();
  const LONG row = segments + 1;
  for (LONG j = 0; j < segments; ++j) {
    for (LONG i = 0; i < segments; ++i) {
      // `a` is the quad's corner at the lower i and j. Example with segments = 2: row = 3, and
      // quad (0, 0) uses points 0, 3, 4, 1.
      const LONG a = j * row + i;
      // Counter-clockwise seen from +Y, so the normals point up.
      *polygons++ = CPolygon(a, a + row, a + row + 1, a + 1);
    }
  }
  plane->SetName("Plane");
  return plane;
}

DeformScene::DeformScene(const DeformerSetup& setup, Weighting weighting, LONG segments) {
  doc_ = BaseDocument::Alloc();
  if (!doc_) return;
  plane_ = MakePlane(kPlaneWidth, segments);
  if (!plane_) return;
  doc_->InsertObject(plane_, nullptr, nullptr);
  deformer_ = BaseObject::Alloc(setup.pluginId);
  if (!deformer_) return;
  deformer_->SetName("Deformer");
  // The deformer is inserted as the plane's child, which is where the pass applies it to the
  // plane.
  doc_->InsertObject(deformer_, plane_, nullptr);
  BaseContainer* bc = deformer_->GetDataInstance();
  // `configure` runs after the Expand mode is set, so a bench file's own settings can override it.
  if (setup.expandMode >= 0) bc->SetLong(EXPAND_MODE, setup.expandMode);
  if (setup.configure) setup.configure(*bc);

  if (weighting == Weighting::kMoved) {
    // Neither space is the other's: every point goes through both of the frame's matrices.
    plane_->SetMg(
        Matrix(Vector(120, -40, 75), Vector(0.8, 0, -0.6), Vector(0, 1, 0), Vector(0.6, 0, 0.8)));
    deformer_->SetMg(
        Matrix(Vector(150, -10, 60), Vector(1, 0, 0), Vector(0, 0.8, 0.6), Vector(0, -0.6, 0.8)));
  }
  // Both vertex maps hold one value per point. The restriction map gets RestrictionValue(i); the
  // difference map is named in the deformer's map parameter in distance mode.
  if (weighting == Weighting::kSphereMaps) {
    bc->SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
    bc->SetVector(FALLOFF_SIZE, Vector(kSphereRadius));
    const LONG count = plane_->GetPointCount();
    VariableTag* restriction = plane_->MakeVariableTag(Tvertexmap, count);
    VariableTag* difference = plane_->MakeVariableTag(Tvertexmap, count);
    BaseTag* restrictionTag = deformer_->MakeTag(Trestriction);
    // An early return here leaves ok_ false, so the case reports the scene as unbuilt.
    if (!restriction || !difference || !restrictionTag) return;
    restriction->SetName(kRestrictionMap);
    SReal* values = restriction->GetDataAddressW();
    for (LONG i = 0; i < count; ++i) values[i] = RestrictionValue(i);
    difference->SetName(kDifferenceMap);
    restrictionTag->GetDataInstance()->SetString(kRestrictionMapName, kRestrictionMap);
    bc->SetString(DEFORMERBASE_MAPNAME, kDifferenceMap);
    bc->SetLong(DEFORMERBASE_MAPMODE, DEFORMERBASE_MAPMODE_DISTANCE);
  }
  // The first pass creates the deform cache; the scene is usable only if that cache is a polygon
  // object.
  ok_ = Pass(nullptr) && Cache() != nullptr;
}

DeformScene::~DeformScene() {
  BaseDocument::Free(doc_);
}

PolygonObject* DeformScene::Cache() const {
  // Null when the plane is missing, when it has no deform cache yet, or when the cache is not a
  // polygon object.
  BaseObject* cache = plane_ ? plane_->GetDeformCache() : nullptr;
  return cache && cache->IsInstanceOf(Opolygon) ? static_cast<PolygonObject*>(cache) : nullptr;
}

// Requires Ok(): Cache() is dereferenced unchecked, and the copy assumes the cache has the plane's
// point count.
void DeformScene::RestoreCache() const {
  std::copy(plane_->GetPointR(), plane_->GetPointR() + plane_->GetPointCount(),
            Cache()->GetPointW());
}

bool DeformScene::Modify(BaseThread* thread) const {
  // Called directly, outside the pass, with the plane's and the deformer's current global
  // matrices.
  return deformer_->GetNodeData<ObjectData>()->ModifyObject(
      deformer_, doc_, Cache(), plane_->GetMg(), deformer_->GetMg(), 1.0, 0, thread);
}

bool DeformScene::Pass(BaseThread* thread) const {
  return doc_->ExecutePasses(thread, true, true, true, 0);
}

// Only ModifyObject is timed; the cache restore runs while timing is paused. The items processed
// count is set even after a failure stops the loop.
void TimeModify(benchmark::State& state, const DeformScene& scene, int64_t points) {
  if (!scene.Ok()) {
    state.SkipWithError("cannot build the scene");
    return;
  }
  // One thread object serves every iteration.
  BaseThread thread;
  for (auto _ : state) {
    state.PauseTiming();
    scene.RestoreCache();
    state.ResumeTiming();
    if (!scene.Modify(&thread)) {
      state.SkipWithError("ModifyObject failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * points);
}

// The plane primitive gets the same width, depth and segment count as MakePlane's plane; the Twirl
// below it keeps its defaults. ok_ follows the first pass.
PrimitiveScene::PrimitiveScene(LONG segments) {
  // The plane primitive's parameters: width and depth (Real), segments along each (Long).
  constexpr LONG kWidth = 1100, kHeight = 1101, kWidthSegments = 1102, kHeightSegments = 1103;
  doc_ = BaseDocument::Alloc();
  if (!doc_) return;
  BaseObject* plane = BaseObject::Alloc(Oplane);
  if (!plane) return;
  doc_->InsertObject(plane, nullptr, nullptr);
  BaseContainer* bc = plane->GetDataInstance();
  bc->SetReal(kWidth, kPlaneWidth);
  bc->SetReal(kHeight, kPlaneWidth);
  bc->SetLong(kWidthSegments, segments);
  bc->SetLong(kHeightSegments, segments);
  BaseObject* twirl = BaseObject::Alloc(ID_KWTWIRL);
  if (!twirl) return;
  doc_->InsertObject(twirl, plane, nullptr);
  ok_ = Pass(nullptr);
}

PrimitiveScene::~PrimitiveScene() {
  BaseDocument::Free(doc_);
}

bool PrimitiveScene::Pass(BaseThread* thread) const {
  return doc_->ExecutePasses(thread, true, true, true, 0);
}

SamplingScene::SamplingScene(Shape shape, LONG noiseParam) {
  doc_ = BaseDocument::Alloc();
  falloff_ = C4D_Falloff::Alloc();
  if (!doc_ || !falloff_) return;
  BaseObject* owner = nullptr;
  // For Grainfield, the sphere it roughens and the Grainfield owner are both inserted into the
  // document, and the owner links the sphere as its source.
  if (shape == Shape::kSphere) {
    owner = AddFalloffObject(doc_, FALLOFF_MODE_SPHERE, Vector(), kSphereRadius);
  } else if (shape == Shape::kGrainfield) {
    BaseObject* sphere = AddFalloffObject(doc_, FALLOFF_MODE_SPHERE, Vector(), kSphereRadius);
    owner = AddFalloffObject(doc_, Grainfield::kPluginId, Vector(), kSphereRadius);
    if (!sphere || !owner) return;
    BaseContainer* bc = owner->GetDataInstance();
    bc->SetLink(GRAINFIELD_SOURCE, sphere);
    bc->SetLong(GRAINFIELD_NOISE_TYPE, noiseParam);
    // Features of about a tenth of the plane's width; the other parameters keep their defaults.
    bc->SetReal(GRAINFIELD_SCALE, kPlaneWidth / 10.0);
  } else {
    // Two overlapping spheres, multiplied (Mergefield's default operation).
    BaseObject* a = AddFalloffObject(doc_, FALLOFF_MODE_SPHERE, Vector(-100, 0, 0), kSphereRadius);
    BaseObject* b = AddFalloffObject(doc_, FALLOFF_MODE_SPHERE, Vector(100, 0, 0), kSphereRadius);
    owner = AddFalloffObject(doc_, Mergefield::kPluginId, Vector(), kSphereRadius);
    if (!a || !b || !owner) return;
    owner->GetDataInstance()->SetLink(MERGEFIELD_LINK_A, a);
    owner->GetDataInstance()->SetLink(MERGEFIELD_LINK_B, b);
  }
  // Catches a failed allocation in the sphere branch, which is not checked inside that branch.
  if (!owner) return;
  // The falloff is initialised from the owner's own container, document and object.
  ok_ = falloff_->InitFalloff(owner->GetDataInstance(), doc_, owner);
}

SamplingScene::~SamplingScene() {
  // The falloff is freed before the document that holds its owner.
  C4D_Falloff::Free(falloff_);
  BaseDocument::Free(doc_);
}

}  // namespace kwbench

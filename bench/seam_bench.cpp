// Seam on the segmented plane: building the paths and surface maps, an evaluation that reuses
// them, and the bare loop that applies the stored offsets through the maps, the floor an
// evaluation is judged against.
//
//   build-release/bin/kw_bench --benchmark_filter=Seam
//
// Two rows of the plane, 1,000 edges each at 1M points, are pulled together.
#include <algorithm>
#include <vector>

#include "bench_cases.h"
#include "deformers/vexwarp/kwseam.h"

namespace kwbench {
namespace {

/// The plane with two edge selections (the point rows at 3/10 and 7/10 of its depth) linked to
/// a Seam below it, evaluated once so the maps exist.
class SeamScene {
 public:
  explicit SeamScene(LONG segments) : scene_({ID_KWSEAM}, Weighting::kInfinite, segments) {
    if (!scene_.Ok()) return;
    PolygonObject* plane = scene_.Plane();
    SelectionTag* rowA = AddRow(plane, segments * 3 / 10, segments);
    SelectionTag* rowB = AddRow(plane, segments * 7 / 10, segments);
    if (!rowA || !rowB) return;
    BaseContainer* bc = scene_.Deformer()->GetDataInstance();
    bc->SetLink(SEAM_EDGESA, rowA);
    bc->SetLink(SEAM_EDGESB, rowB);
    ok_ = scene_.Pass(nullptr) && Seam()->CountA() == segments + 1 && !Seam()->NeedsRebuild();
  }

  bool Ok() const { return ok_; }
  const DeformScene& Scene() const { return scene_; }
  KWSeam* Seam() const { return scene_.Deformer()->GetNodeData<KWSeam>(); }

 private:
  /// The edges along point row `row`: side 3 of the quads above it.
  static SelectionTag* AddRow(PolygonObject* plane, LONG row, LONG segments) {
    auto* tag = static_cast<SelectionTag*>(plane->MakeTag(Tedgeselection));
    if (!tag) return nullptr;
    for (LONG i = 0; i < segments; ++i) {
      if (!tag->GetBaseSelect()->Select(4 * (row * segments + i) + 3)) return nullptr;
    }
    return tag;
  }

  DeformScene scene_;
  bool ok_ = false;
};

/// ModifyObject after a topology message has asked for new paths and maps: both builds and
/// one evaluation.
void BuildCase(benchmark::State& state, const Size& size) {
  SeamScene scene(size.segments);
  if (!scene.Ok()) {
    state.SkipWithError("cannot build the scene");
    return;
  }
  BaseObject* deformer = scene.Scene().Deformer();
  for (auto _ : state) {
    state.PauseTiming();
    scene.Scene().RestoreCache();
    deformer->Message(MSG_POLYGONS_CHANGED);
    state.ResumeTiming();
    if (!scene.Scene().Modify(nullptr) || scene.Seam()->NeedsRebuild()) {
      state.SkipWithError("ModifyObject failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * size.Points());
}

/// ModifyObject with the paths and maps kept from before.
void KeptCase(benchmark::State& state, const Size& size) {
  const SeamScene scene(size.segments);
  if (!scene.Ok()) {
    state.SkipWithError("cannot build the scene");
    return;
  }
  TimeModify(state, scene.Scene(), size.Points());
}

/// The floor: the kept maps and the offsets, applied to every point in a plain loop at full
/// weight (deformer and plane share their space, so no matrix).
void BareCase(benchmark::State& state, const Size& size) {
  SeamScene scene(size.segments);
  if (!scene.Ok()) {
    state.SkipWithError("cannot build the scene");
    return;
  }
  const KWSeam* seam = scene.Seam();
  const PolygonObject* plane = scene.Scene().Plane();
  const Vector* rest = plane->GetPointR();
  const LONG count = plane->GetPointCount();
  std::vector<Vector> positionsA(seam->CountA()), positionsB(seam->CountB());
  for (LONG i = 0; i < seam->CountA(); ++i) positionsA[i] = rest[seam->PathA()[i].point];
  for (LONG i = 0; i < seam->CountB(); ++i) positionsB[i] = rest[seam->PathB()[i].point];
  std::vector<Vector> offsetsA(positionsA.size()), offsetsB(positionsB.size());
  const SeamPathView a{seam->PathA(), positionsA.data(), seam->CountA()};
  const SeamPathView b{seam->PathB(), positionsB.data(), seam->CountB()};
  SeamOffsets(a, b, SeamOffsetSettings{true, SEAM_BIAS_DEFAULT, 1.0, nullptr}, offsetsA.data());
  SeamOffsets(b, a, SeamOffsetSettings{true, SEAM_BIAS_DEFAULT, 1.0, nullptr}, offsetsB.data());
  const SeamFollowSettings follow{SEAM_RADIUS_DEFAULT, nullptr, offsetsA.data(), offsetsB.data()};
  const SeamMapEntry* mapA = seam->SurfaceMapA();
  const SeamMapEntry* mapB = seam->SurfaceMapB();
  std::vector<Vector> work(rest, rest + count);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(rest, rest + count, work.begin());
    state.ResumeTiming();
    for (LONG i = 0; i < count; ++i) {
      work[i] = SeamBlend(work[i], SeamTarget(work[i], mapA[i], mapB[i], follow), 1.0, 1.0);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * LLONG(count));
}

/// One surface map on its own, for its growth with the point count.
void SurfaceMapCase(benchmark::State& state, const Size& size) {
  SeamScene scene(size.segments);
  if (!scene.Ok()) {
    state.SkipWithError("cannot build the scene");
    return;
  }
  const PolygonObject* plane = scene.Scene().Plane();
  const LONG count = plane->GetPointCount();
  Neighbor neighbor;
  if (!neighbor.Init(count, plane->GetPolygonR(), plane->GetPolygonCount())) {
    state.SkipWithError("no adjacency");
    return;
  }
  std::vector<SeamMapEntry> map(static_cast<size_t>(count));
  for (auto _ : state) {
    if (!BuildSeamSurfaceMap(plane->GetPointR(), count, plane->GetPolygonR(), neighbor,
                             scene.Seam()->PathA(), scene.Seam()->CountA(), map.data())) {
      state.SkipWithError("out of memory");
      break;
    }
    benchmark::DoNotOptimize(map.data());
  }
  state.SetItemsProcessed(state.iterations() * LLONG(count));
}

void RegisterSeam(const Size& size) {
  Register("Seam/Bare", size, BareCase);
  Register("Seam/ModifyObject", size, KeptCase);
  Register("Seam/SurfaceMap", size, SurfaceMapCase);
  Register("Seam/Build", size, BuildCase);
}

std::vector<CaseInfo> SeamCases() {
  return {{"Seam/Bare", ""},
          {"Seam/ModifyObject", "Seam/Bare", 2.0},
          {"Seam/SurfaceMap", "", 0.0, 0.0, true},
          {"Seam/Build", "Seam/ModifyObject", 0.0, 0.0, true}};
}

const bool kAdded = AddCaseSet({RegisterSeam, SeamCases});

}  // namespace
}  // namespace kwbench

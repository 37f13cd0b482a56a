// Seam on the segmented plane: building the paths and surface maps, an evaluation that reuses
// them, and the bare loop that applies the stored offsets through the maps, the floor an
// evaluation is judged against.
//
//   build-release/bin/kw_bench --benchmark_filter=Seam
//
// Two rows of the plane, 1,000 edges each at 1M points, are pulled together.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_scene.h"
#include "deformers/vexwarp/kwseam.h"

namespace kwbench {
namespace {

struct SeamSize {
  const char* label;
  LONG segments;
};
// 317² = 100,489 and 1001² = 1,002,001 points.
const SeamSize kSeamSizes[] = {{"100k", 316}, {"1M", 1000}};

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

/// ModifyObject on the plane's deform cache, restored (untimed) before each call: with the
/// paths and maps kept from before, or (`rebuild`) after a topology message asked for new ones,
/// so both builds and one evaluation.
void ModifyCase(benchmark::State& state, const SeamSize& size, bool rebuild) {
  SeamScene scene(size.segments);
  if (!scene.Ok()) {
    state.SkipWithError("cannot build the scene");
    return;
  }
  BaseObject* deformer = scene.Scene().Deformer();
  BaseThread thread;
  for (auto _ : state) {
    state.PauseTiming();
    scene.Scene().RestoreCache();
    if (rebuild) deformer->Message(MSG_POLYGONS_CHANGED);
    state.ResumeTiming();
    if (!scene.Scene().Modify(&thread) || scene.Seam()->NeedsRebuild()) {
      state.SkipWithError("ModifyObject failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (LLONG(size.segments) + 1) * (size.segments + 1));
}

/// The floor: the kept maps and the offsets, applied to every point in a plain loop at full
/// weight (deformer and plane share their space, so no matrix).
void BareCase(benchmark::State& state, const SeamSize& size) {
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
void SurfaceMapCase(benchmark::State& state, const SeamSize& size) {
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

[[maybe_unused]] const bool kRegistered = [] {
  for (const SeamSize& size : kSeamSizes) {
    const std::string suffix = std::string("/") + size.label;
    benchmark::RegisterBenchmark(("Seam/Build" + suffix).c_str(), ModifyCase, size, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Seam/SurfaceMap" + suffix).c_str(), SurfaceMapCase, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Seam/ModifyObject" + suffix).c_str(), ModifyCase, size, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Seam/Bare" + suffix).c_str(), BareCase, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace kwbench

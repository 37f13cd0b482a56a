// Reduze Zivi against its bare kernel loop: ModifyObject on the segmented plane with an
// infinite falloff, in both windings, and the same kernel looped over the same points without
// the host. `build-release/bin/kw_bench --benchmark_filter=ReduzeZivi` runs these alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_scene.h"
#include "bench_summary.h"
#include "deformers/quillform/kwscrollroll.h"

namespace kwbench {
namespace {

const Size kRollSizes[] = {{"100k", 316}, {"1M", 1000}};

// The sheet covers the plane's width and 600 of its 800 units of length, and the angle winds
// about half of that: of the plane's points an eighth lies beyond the edge, over a third on the
// spiral and the rest on the flat part, so every region of the rule is timed.
constexpr Real kSheetThickness = 20.0;
constexpr Real kSheetLength = 600.0;
constexpr Real kRollAngle = 7.0;

ScrollRollSettings BenchSettings(bool trueLength) {
  ScrollRollSettings s;
  s.size = Vector(kPlaneWidth, kSheetThickness, kSheetLength);
  s.angle = kRollAngle;
  s.trueLength = trueLength;
  return s;
}

/// The kernel at full weight over freshly restored points (the restore is not timed).
void BareRoll(benchmark::State& state, const Size& size, bool trueLength) {
  const std::vector<Vector> points = PlanePoints(kPlaneWidth, size.segments);
  std::vector<Vector> work = points;
  const ScrollRollSettings settings = BenchSettings(trueLength);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), points.data(), points.size() * sizeof(Vector));
    state.ResumeTiming();
    if (trueLength) {
      for (Vector& p : work) p = ScrollRollTrueLength(p, 1.0, 1.0, settings).position;
    } else {
      for (Vector& p : work) p = ScrollRollBasic(p, 1.0, 1.0, settings).position;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * size.Points());
}

/// ModifyObject on the plane's deform cache, the sheet set as for the bare loop.
void ModifyRoll(benchmark::State& state, const Size& size, bool trueLength) {
  const DeformScene scene({ID_KWSCROLLROLL}, Weighting::kInfinite, size.segments);
  if (scene.Ok()) {
    const ScrollRollSettings settings = BenchSettings(trueLength);
    BaseContainer* bc = scene.Deformer()->GetDataInstance();
    bc->SetVector(SCROLLROLL_SIZE, settings.size);
    bc->SetReal(SCROLLROLL_ANGLE, settings.angle);
    bc->SetBool(SCROLLROLL_TRUELENGTH, settings.trueLength);
  }
  TimeModify(state, scene, size.Points());
}

/// Registers the cases when the program starts, beside those of kw_bench.cpp.
const bool kRegistered = [] {
  for (const Size& size : kRollSizes) {
    for (const bool trueLength : {false, true}) {
      const std::string winding = trueLength ? "TrueLength" : "Basic";
      const std::string suffix = std::string("/") + size.label;
      benchmark::RegisterBenchmark(
          ("Bare/ReduzeZivi/" + winding + suffix).c_str(),
          [size, trueLength](benchmark::State& s) { BareRoll(s, size, trueLength); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(
          ("ModifyObject/ReduzeZivi/" + winding + "/Infinite" + suffix).c_str(),
          [size, trueLength](benchmark::State& s) { ModifyRoll(s, size, trueLength); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
}  // namespace kwbench

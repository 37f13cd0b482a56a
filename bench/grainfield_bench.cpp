// Grainfield sampling: the falloff's weight at the 1,002,001 points of the benchmark plane,
// one position at a time, with a Grainfield roughening the sphere of `Falloff/Sphere` (radius
// 600, so every point lies in the transition zone and gets its noise). One case per noise
// algorithm of the host, by a type that runs it. Set against `Falloff/Sphere/1M` of the same
// run: `--benchmark_filter='Falloff/(Sphere|Grainfield)/.*1M'`.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_scene.h"
#include "falloff/grainfield.h"

namespace kwbench {
namespace {

// 1001² = 1,002,001 points, the grid of the other 1M cases.
constexpr LONG kSegments = 1000;

struct Family {
  const char* name;
  LONG noiseType;
};

// One type per algorithm (docs/host.md lists them all); the fractal sums run 5 octaves.
constexpr Family kFamilies[] = {
    {"Blocks", 1},      {"Value", 11},      {"Gradient", 13}, {"Cellular", 27},
    {"CellularF2", 28}, {"CellEdges", 29},  {"Cells", 24},    {"Fbm", 8},
    {"ValueFbm", 9},    {"Turbulence", 21}, {"Ridged", 5},    {"CellularFbm", 25},
};

void GrainfieldCase(benchmark::State& state, LONG noiseType) {
  SamplingScene scene(SamplingScene::Shape::kGrainfield, GRAINFIELD_NOISE_TYPE_BASE + noiseType);
  if (!scene.Ok()) {
    state.SkipWithError("cannot prepare the falloff");
    return;
  }
  const std::vector<Vector> points = PlanePoints(kPlaneWidth, kSegments);
  for (auto _ : state) benchmark::DoNotOptimize(SampleEach(scene.Falloff(), points));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
  // Shown in seconds per position (with an SI prefix: "85n" is 85 ns).
  state.counters["per_position"] = benchmark::Counter(
      static_cast<double>(points.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const Family& f : kFamilies) {
    const LONG type = f.noiseType;
    benchmark::RegisterBenchmark((std::string("Falloff/Grainfield/") + f.name + "/1M").c_str(),
                                 [type](benchmark::State& state) { GrainfieldCase(state, type); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace kwbench

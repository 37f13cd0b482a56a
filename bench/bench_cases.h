// What a plug-in's own bench file (<name>_bench.cpp) uses to add cases to the run: the timing
// loops of the deformer cases and their floors, the registration with the run's settings, and
// the rows its cases take in the summary.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench_scene.h"
#include "bench_summary.h"

namespace kwbench {

/// A per-point rule in place over the plane's points, as a bare loop would run it.
using BareRule = std::function<void(std::vector<Vector>& points)>;

/// Times `rule` over freshly restored plane points; the restore is not timed, as in the
/// deformer cases.
void BareFloor(benchmark::State& state, const Size& size, const BareRule& rule);

/// Times the deformer's ModifyObject on the plane's deform cache, restored (untimed) before
/// each call.
void ModifyCase(benchmark::State& state, const Size& size, DeformerSetup setup,
                Weighting weighting);

/// Times the falloff's weight at every point of the plane, one position at a time, for the
/// falloff `shape` (`noiseParam`: its GRAINFIELD_NOISE_TYPE, for the Grainfield).
void SampleCase(benchmark::State& state, const Size& size, SamplingScene::Shape shape,
                LONG noiseParam = 0);

using CaseFunction = std::function<void(benchmark::State& state, const Size& size)>;

/// Registers `name` at `size` ("<name>/<size label>") with the run's unit and time settings.
void Register(const std::string& name, const Size& size, const CaseFunction& fn);

/// The cases a bench file adds: `registerCases` registers them at one size (through
/// `Register`), `cases` lists their summary rows with their references and targets.
struct CaseSet {
  void (*registerCases)(const Size& size);
  std::vector<CaseInfo> (*cases)();
};

/// Adds `set` to the run, after the common cases; call it from a static initialiser of the
/// bench file. Returns true.
bool AddCaseSet(const CaseSet& set);

/// The case sets added so far.
const std::vector<CaseSet>& CaseSets();

}  // namespace kwbench

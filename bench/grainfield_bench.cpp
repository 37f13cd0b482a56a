// Grainfield's cases: the falloff's weight at every point of the plane, one position at a time,
// with a Grainfield roughening the sphere of `Falloff/Sphere` (radius 600, so every point lies
// in the transition zone and gets its noise), set against that sphere alone. One case per
// noise algorithm of the host, by a type that runs it (docs/host.md lists them all); the
// fractal sums run the default 5 octaves.
#include <string>

#include "bench_cases.h"
#include "falloff/grainfield.h"

namespace kwbench {
namespace {

struct Family {
  const char* name;
  LONG noiseType;
};

constexpr Family kFamilies[] = {
    {"Blocks", 1},      {"Value", 11},      {"Gradient", 13}, {"Cellular", 27},
    {"CellularF2", 28}, {"CellEdges", 29},  {"Cells", 24},    {"Fbm", 8},
    {"ValueFbm", 9},    {"Turbulence", 21}, {"Ridged", 5},    {"CellularFbm", 25},
};

std::string CaseName(const Family& f) {
  return std::string("Falloff/Grainfield/") + f.name;
}

void RegisterGrainfield(const Size& size) {
  for (const Family& f : kFamilies) {
    const LONG noiseParam = GRAINFIELD_NOISE_TYPE_BASE + f.noiseType;
    Register(CaseName(f), size, [noiseParam](benchmark::State& s, const Size& z) {
      SampleCase(s, z, SamplingScene::Shape::kGrainfield, noiseParam);
    });
  }
}

std::vector<CaseInfo> GrainfieldCases() {
  std::vector<CaseInfo> cases;
  for (const Family& f : kFamilies) cases.push_back({CaseName(f), "Falloff/Sphere", 0, 0, true});
  return cases;
}

const bool kAdded = AddCaseSet({RegisterGrainfield, GrainfieldCases});

}  // namespace
}  // namespace kwbench

// Fieldwise's geometry tester over 1M sample positions (a 100³ grid around a sphere mesh of
// about 10k and 100k vertices): to the nearest vertex, to the polygons around it and to every
// polygon (with and without the inside test), through the prepared indexes, and the plain scans
// they replace at 10k on every hundredth position of the grid (the counter ms_per_1M scales them
// to the full grid).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "falloff/geometrytester.h"
#include "kwhost/c4d.h"

namespace {

// The host sphere's radius and segments parameters (docs/host.md, primitives).
constexpr LONG kSphereRadiusId = 1110;
constexpr LONG kSphereSegmentsId = 1111;
constexpr Real kSphereRadius = 100.0;
// Sample positions: a grid of kGridSide³ over a cube half again as large as the sphere.
constexpr LONG kGridSide = 100;
constexpr Real kGridHalf = 1.5 * kSphereRadius;
// The plain scans take every kScanStride-th position.
constexpr LONG kScanStride = 100;
// Sphere segments giving 9,942 and 99,906 vertices (segments · (segments/2 − 1) + 2).
constexpr LONG kSegments10k = 142;
constexpr LONG kSegments100k = 448;

/// The host's sphere mesh with `segments` segments, as a polygon object of its own.
BaseObject* SphereMesh(LONG segments) {
  BaseObject* sphere = BaseObject::Alloc(Osphere);
  sphere->GetDataInstance()->SetReal(kSphereRadiusId, kSphereRadius);
  sphere->GetDataInstance()->SetLong(kSphereSegmentsId, segments);
  ModelingCommandData command;
  command.op = sphere;
  BaseObject* mesh = nullptr;
  if (SendModelingCommand(MCOMMAND_CURRENTSTATETOOBJECT, command) && command.result &&
      command.result->GetCount() > 0) {
    mesh = static_cast<BaseObject*>(command.result->GetIndex(0));
  }
  BaseObject::Free(sphere);
  return mesh;
}

const std::vector<Vector>& GridPositions() {
  static const std::vector<Vector> positions = [] {
    std::vector<Vector> p;
    p.reserve(static_cast<size_t>(kGridSide) * kGridSide * kGridSide);
    const Real step = 2.0 * kGridHalf / (kGridSide - 1);
    for (LONG i = 0; i < kGridSide; ++i) {
      for (LONG j = 0; j < kGridSide; ++j) {
        for (LONG k = 0; k < kGridSide; ++k) {
          p.emplace_back(-kGridHalf + i * step, -kGridHalf + j * step, -kGridHalf + k * step);
        }
      }
    }
    return p;
  }();
  return positions;
}

struct Variant {
  const char* name;
  Bool usePolygons, allPolygons, insideTest;
};
constexpr Variant kVertex{"Vertex", false, false, false};
constexpr Variant kNearPolygons{"NearPolygons", true, false, false};
constexpr Variant kAllPolygons{"AllPolygons", true, true, false};
constexpr Variant kAllPolygonsInside{"AllPolygonsInside", true, true, true};
constexpr Variant kNearPolygonsInside{"NearPolygonsInside", true, false, true};

/// Times the tester's result at the grid positions (every `stride`-th): prepared through its
/// index, or the plain scan.
void TesterCase(benchmark::State& state, LONG segments, Variant variant, Bool prepared,
                LONG stride) {
  BaseObject* mesh = SphereMesh(segments);
  GeometryTester* tester = GeometryTester::Alloc();
  if (!mesh || !tester) {
    state.SkipWithError("out of memory");
    BaseObject::Free(mesh);
    DefaultTester::Free(tester);
    return;
  }
  tester->SetUsePolygons(variant.usePolygons);
  tester->SetAllPolygons(variant.allPolygons);
  tester->SetInsideTest(variant.insideTest);
  tester->SetInnerSource(true);
  if (prepared && !tester->Prepare(mesh)) state.SkipWithError("out of memory");
  const std::vector<Vector>& positions = GridPositions();
  LLONG samples = 0;
  for (auto _ : state) {
    Real sum = 0.0;
    for (size_t i = 0; i < positions.size(); i += static_cast<size_t>(stride)) {
      tester->Reset();
      tester->Test(positions[i], mesh);
      sum += tester->bestDistanceSq;
    }
    benchmark::DoNotOptimize(sum);
    samples += static_cast<LLONG>((positions.size() + stride - 1) / stride);
  }
  state.SetItemsProcessed(samples);
  state.counters["vertices"] = static_cast<double>(ToPoint(mesh)->GetPointCount());
  state.counters["ms_per_1M"] =
      benchmark::Counter(static_cast<double>(samples) / 1e9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  DefaultTester::Free(tester);
  BaseObject::Free(mesh);
}

void Register(const std::string& size, LONG segments, Variant variant, Bool prepared, LONG stride) {
  const std::string name =
      std::string("Fieldwise/") + variant.name + (prepared ? "" : "Scan") + "/" + size;
  benchmark::RegisterBenchmark(
      name.c_str(),
      [=](benchmark::State& state) { TesterCase(state, segments, variant, prepared, stride); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
}

const bool kRegistered = [] {
  for (const Variant& v :
       {kVertex, kNearPolygons, kAllPolygons, kNearPolygonsInside, kAllPolygonsInside}) {
    Register("10k", kSegments10k, v, true, 1);
    Register("100k", kSegments100k, v, true, 1);
  }
  for (const Variant& v :
       {kVertex, kNearPolygons, kAllPolygons, kNearPolygonsInside, kAllPolygonsInside}) {
    Register("10k", kSegments10k, v, false, kScanStride);
  }
  return true;
}();

}  // namespace

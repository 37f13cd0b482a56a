// The host's splines as the plug-ins use them per point: a short trail curve re-measured and
// evaluated for every point (the motion trail), and an outline subdivided into a line object.
#include <benchmark/benchmark.h>

#include "kwhost/c4d.h"

namespace {

// A trail of five samples (two frames on each side of the current one).
constexpr LONG kTrailSamples = 5;

/// Per point: new sample positions, the update message, the arc-length table, a fraction of
/// the length turned into the curve's parameter and the point there.
void TrailPerPoint(benchmark::State& state) {
  SplineObject* trail = SplineObject::Alloc(kTrailSamples, SPLINETYPE_CUBIC);
  SplineLengthData length;
  Real shift = 0.0;
  for (auto _ : state) {
    shift += 1e-3;
    Vector* p = trail->GetPointW();
    for (LONG k = 0; k < kTrailSamples; ++k) p[k] = Vector(k * 10.0 + shift, k * k * 0.5, -k);
    trail->Message(MSG_UPDATE);
    length.Init(trail, 0);
    benchmark::DoNotOptimize(trail->GetSplinePoint(length.UniformToNatural(0.4), 0));
  }
  state.SetItemsProcessed(state.iterations());
  SplineObject::Free(trail);
}
BENCHMARK(TrailPerPoint)->Name("Spline/TrailPerPoint");

/// A circle subdivided at level of detail 8 (64 line pieces per piece).
void CircleLineObject(benchmark::State& state) {
  BaseObject* circle = BaseObject::Alloc(Osplinecircle);
  const SplineObject* spline = circle->GetRealSpline();
  for (auto _ : state) {
    LineObject* line = spline->GetLineObject(nullptr, 8.0);
    benchmark::DoNotOptimize(line);
    LineObject::Free(line);
  }
  BaseObject::Free(circle);
}
BENCHMARK(CircleLineObject)->Name("Spline/CircleLineObject");

}  // namespace

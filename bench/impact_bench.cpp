// Impact on the plane against star outlines of 64 and 1,024 points: the per-point rule with the
// nearest outline point found by the plain scan and by the spatial index, and ModifyObject with
// the star linked as a linear spline (which takes the index from 32 outline points on).
//
//   build-release/bin/kw_bench --benchmark_filter=Impact
//
// The scan visits every outline point for every plane point, so it grows with the outline; the
// index should not.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "deformers/quillform/kwimpact.h"

namespace kwbench {
namespace {

const LONG kOutlineSizes[] = {64, 1024};

// A star about the origin whose points alternate between these radii: its outline stays near
// the plane's centre whatever the point count, so the waves cover most of the plane.
constexpr Real kStarOuter = 150.0;
constexpr Real kStarInner = 90.0;
// Half way: three waves from the outline out past the plane's corners.
constexpr Real kBenchProgress = 0.5;

std::vector<Vector> StarPoints(LONG count) {
  std::vector<Vector> points;
  for (LONG k = 0; k < count; ++k) {
    const Real a = 2.0 * std::numbers::pi * k / count;
    const Real r = k % 2 == 0 ? kStarOuter : kStarInner;
    points.emplace_back(-r * std::sin(a), 0.0, -r * std::cos(a));
  }
  return points;
}

ImpactSettings BenchSettings() {
  ImpactSettings s;
  s.progress = kBenchProgress;
  return s;
}

/// The star as the point loop reads it, with its normals and the acting waves.
struct StarOutline {
  explicit StarOutline(LONG count) : points(StarPoints(count)), normals(points.size()) {
    segment.cnt = count;
    segment.closed = true;
    view.points = points.data();
    view.pointCount = count;
    view.segments = &segment;
    view.segmentCount = 1;
    ImpactOutlineNormals(view, false, normals.data());
    view.normals = normals.data();
    const ImpactSettings s = BenchSettings();
    ForEachImpactWave(s, [&](Real start, Real end, Real height) {
      if (ImpactWaveActs(start, end, s.reach)) waves.push_back({start, end, height});
    });
  }
  std::vector<Vector> points;
  std::vector<Vector> normals;
  Segment segment;
  ImpactOutline view;
  std::vector<ImpactWave> waves;
};

/// The rule at full weight over the plane's points, the nearest outline point found by
/// `nearest`; the plane's normals are +Y.
template <class Nearest>
void BareImpact(benchmark::State& state, const Size& size, const StarOutline& star,
                const Nearest& nearest) {
  const ImpactSettings settings = BenchSettings();
  const Vector up(0, 1, 0);
  const auto waveCount = static_cast<LONG>(star.waves.size());
  BareFloor(state, size, [&](std::vector<Vector>& points) {
    for (Vector& p : points) {
      p = ImpactPoint(p, up, nearest(Vector(p.x, 0.0, p.z)), star.waves.data(), waveCount, 1.0, 1.0,
                      settings)
              .position;
    }
  });
}

void ScanCase(benchmark::State& state, const Size& size, LONG outlinePoints) {
  const StarOutline star(outlinePoints);
  BareImpact(state, size, star,
             [&star](const Vector& flat) { return ImpactNearestScan(star.view, flat); });
}

void IndexCase(benchmark::State& state, const Size& size, LONG outlinePoints) {
  const StarOutline star(outlinePoints);
  ImpactOutlineIndex index;
  if (!index.Build(star.view)) {
    state.SkipWithError("cannot build the index");
    return;
  }
  BareImpact(state, size, star, [&index](const Vector& flat) { return index.Nearest(flat); });
}

/// ModifyObject on the plane's deform cache, the star linked as a linear closed spline.
void ModifyImpact(benchmark::State& state, const Size& size, LONG outlinePoints) {
  const DeformScene scene(
      {ID_KWIMPACT, -1, [](BaseContainer& bc) { bc.SetReal(IMPACT_PROGRESS, kBenchProgress); }},
      Weighting::kInfinite, size.segments);
  if (scene.Ok()) {
    const std::vector<Vector> star = StarPoints(outlinePoints);
    SplineObject* spline = SplineObject::Alloc(outlinePoints, SPLINETYPE_LINEAR);
    if (!spline) {
      state.SkipWithError("cannot make the star");
      return;
    }
    std::copy(star.begin(), star.end(), spline->GetPointW());
    spline->SetClosed(true);
    scene.Document()->InsertObject(spline, nullptr, nullptr);
    scene.Deformer()->GetDataInstance()->SetLink(IMPACT_OBJECT, spline);
  }
  TimeModify(state, scene, size.Points());
}

std::string Named(const char* what, LONG outlinePoints) {
  return std::string(what) + "/" + std::to_string(outlinePoints);
}

void RegisterImpact(const Size& size) {
  for (const LONG count : kOutlineSizes) {
    Register(Named("Bare/Impact/Scan", count), size,
             [count](benchmark::State& s, const Size& z) { ScanCase(s, z, count); });
    Register(Named("Bare/Impact/Index", count), size,
             [count](benchmark::State& s, const Size& z) { IndexCase(s, z, count); });
    Register(Named("ModifyObject/Impact", count), size,
             [count](benchmark::State& s, const Size& z) { ModifyImpact(s, z, count); });
  }
}

std::vector<CaseInfo> ImpactCases() {
  // A 16 times longer outline may cost at most 4 times as much.
  constexpr double kOutlineGrowth = 4.0;
  // ModifyObject against its bare rule, as for the other deformers.
  constexpr double kFrameRatio = 1.5;
  return {{"Bare/Impact/Scan/64", ""},
          {"Bare/Impact/Scan/1024", "Bare/Impact/Scan/64"},
          {"Bare/Impact/Index/64", "Bare/Impact/Scan/64"},
          {"Bare/Impact/Index/1024", "Bare/Impact/Scan/64", kOutlineGrowth},
          {"ModifyObject/Impact/64", "Bare/Impact/Index/64", kFrameRatio},
          {"ModifyObject/Impact/1024", "ModifyObject/Impact/64", kOutlineGrowth}};
}

const bool kAdded = AddCaseSet({RegisterImpact, ImpactCases});

}  // namespace
}  // namespace kwbench

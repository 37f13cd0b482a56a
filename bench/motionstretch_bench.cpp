// Ridado Reruvod on the segmented plane, moving along an arc: a five-sample trail (length 3
// frames, two frames on each side) against the same work without the curve: the cache lookups,
// the normals, every point's trail gathered and its facing, and the point put on the straight
// line between its samples instead of on the curve. The arc-length mode at its longest (two
// turns) samples one frame on each side and computes the normals of all three samples.
//
//   build-release/bin/kw_bench --benchmark_filter=MotionStretch
//
// Only at 100k points: at 1M the five recorded frames and the five shapes looked up from them
// would take 240 MB of the shared machine.
#include <memory>
#include <numbers>
#include <vector>

#include "bench_cases.h"
#include "deformers/vexwarp/kwmotionstretch.h"

namespace kwbench {
namespace {

constexpr LONG kFps = 25;
constexpr LONG kFrames = 5;        // recorded: frames 0 .. 4
constexpr LONG kCurrentFrame = 2;  // the middle one, so that no sample is clamped
constexpr Real kLength = 3.0;      // N = 2, S = 5
constexpr Real kThinning = 0.5;
constexpr Real kPointLimit = 200000;  // the case runs at the 100k size only

void Configure(BaseContainer& bc) {
  bc.SetReal(MOTIONSTRETCH_LENGTH, kLength);
  bc.SetReal(MOTIONSTRETCH_ANGLE, MOTIONSTRETCH_MAX_TURNS * 2.0 * std::numbers::pi);
  bc.SetReal(MOTIONSTRETCH_THINNING, kThinning);
  bc.SetBool(MOTIONSTRETCH_USEDOCUMENTRANGE, false);
  bc.SetTime(MOTIONSTRETCH_PRECACHESTART, BaseTime(0, kFps));
  bc.SetTime(MOTIONSTRETCH_PRECACHEEND, BaseTime(kFrames - 1, kFps));
}

/// The plane moving up and along X on an arc and turning, recorded by the Cache command, the
/// document at the middle frame.
class StretchScene {
 public:
  StretchScene(LONG segments, LONG mode)
      : scene_({ID_KWMOTIONSTRETCH, -1, Configure}, Weighting::kInfinite, segments) {
    if (!scene_.Ok()) return;
    scene_.Deformer()->GetDataInstance()->SetLong(MOTIONSTRETCH_MODE, mode);
    BaseDocument* doc = scene_.Document();
    doc->SetFps(kFps);
    PlacementKeys keys;
    keys.position = {{BaseTime(0, kFps), GeData(Vector(-200, 0, 0))},
                     {BaseTime(2, kFps), GeData(Vector(0, 120, 0))},
                     {BaseTime(4, kFps), GeData(Vector(200, 0, 0))}};
    keys.rotation = {{BaseTime(0, kFps), GeData(Vector())},
                     {BaseTime(4, kFps), GeData(Vector(0, 0, -1.0))}};
    if (!AnimatePlacement(doc, scene_.Plane(), Placement(), keys)) return;
    doc->SetActiveObject(scene_.Deformer());
    DescriptionCommand press{DescID(MOTIONSTRETCH_PRECACHE)};
    scene_.Deformer()->Message(MSG_DESCRIPTION_COMMAND, &press);
    if (Stretch().GetCache().GetFrameCount() != kFrames) return;
    doc->SetTime(BaseTime(kCurrentFrame, kFps));
    ok_ = scene_.Pass(nullptr);
  }

  bool Ok() const { return ok_; }
  const DeformScene& Scene() const { return scene_; }
  const KWMotionStretch& Stretch() const {
    return *scene_.Deformer()->GetNodeData<KWMotionStretch>();
  }

 private:
  DeformScene scene_;
  bool ok_ = false;
};

void ModifyCase(benchmark::State& state, const Size& size, LONG mode) {
  const StretchScene scene(size.segments, mode);
  if (!scene.Ok()) {
    state.SkipWithError("cannot build the scene");
    return;
  }
  TimeModify(state, scene.Scene(), size.Points());
}

/// Frees what `Lookup` and the normals took.
struct Buffers {
  std::vector<Vector*> points;
  std::vector<Matrix> matrices;
  Vector* normals = nullptr;
  ~Buffers() {
    for (Vector* p : points) GeFree(p);
    GeFree(normals);
  }
};

/// The floor: what an evaluation does per call and per point, the curve left out.
void NoSplineCase(benchmark::State& state, const Size& size) {
  const StretchScene scene(size.segments, MOTIONSTRETCH_MODE_FRAMES);
  if (!scene.Ok()) {
    state.SkipWithError("cannot build the scene");
    return;
  }
  const KWPointCache& cache = scene.Stretch().GetCache();
  PolygonObject* target = scene.Scene().Cache();
  const BaseTime now(kCurrentFrame, kFps);
  const LONG side = MotionStretchSide(kLength);
  const LONG count = 2 * side + 1;
  const LONG points = target->GetPointCount();
  const Matrix objectMatrix = target->GetMg();
  const Matrix toLocal = MatrixInvert(objectMatrix);
  std::vector<Vector> trail(count);
  for (auto _ : state) {
    Buffers b;
    b.points.assign(count, nullptr);
    b.matrices.resize(count);
    for (LONG k = 0; k < count; ++k) {
      if (!cache.Lookup(now + BaseTime(k - side, kFps), kFps, &b.points[k], &b.matrices[k],
                        kPointCacheClamp)) {
        state.SkipWithError("lookup failed");
        return;
      }
    }
    b.normals = GeAllocArray<Vector>(points, "bench", __LINE__);
    if (!b.normals ||
        !CalcVertexNormals(b.points[side], b.matrices[side], true, b.normals, target)) {
      state.SkipWithError("normals failed");
      return;
    }
    Vector* out = target->GetPointW();
    for (LONG i = 0; i < points; ++i) {
      for (LONG k = 0; k < count; ++k) trail[k] = b.matrices[k] * b.points[k][i];
      const Real facing = MotionStretchFacingFrames(trail.data(), side, b.normals[i], kLength);
      // The straight piece between the two samples around the trail position.
      const Real at = MotionStretchTrailFraction(facing) * (count - 1);
      const LONG piece = at >= count - 1 ? count - 2 : static_cast<LONG>(at);
      const Vector onTrail = trail[piece] + (at - piece) * (trail[piece + 1] - trail[piece]);
      const Vector target = onTrail - MotionStretchThinning(trail[side - 1] - trail[side + 1],
                                                            facing, kLength, kThinning) *
                                          b.normals[i];
      out[i] = toLocal * target;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * LLONG(points));
}

void RegisterMotionStretch(const Size& size) {
  if (size.Points() > kPointLimit) return;
  Register("MotionStretch/NoSpline", size, NoSplineCase);
  Register("MotionStretch/ModifyObject", size,
           [](benchmark::State& s, const Size& z) { ModifyCase(s, z, MOTIONSTRETCH_MODE_FRAMES); });
  Register("MotionStretch/ModifyObject/ArcLength", size, [](benchmark::State& s, const Size& z) {
    ModifyCase(s, z, MOTIONSTRETCH_MODE_ARCLENGTH);
  });
}

std::vector<CaseInfo> MotionStretchCases() {
  return {{"MotionStretch/NoSpline", ""},
          {"MotionStretch/ModifyObject", "MotionStretch/NoSpline"},
          {"MotionStretch/ModifyObject/ArcLength", "MotionStretch/NoSpline"}};
}

const bool kAdded = AddCaseSet({RegisterMotionStretch, MotionStretchCases});

}  // namespace
}  // namespace kwbench

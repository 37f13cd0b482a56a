#include "deformers/vexwarp/kw_pointcache.h"

#include <cmath>
#include <cstring>

#include "deformers/common/kw_geometry.h"

namespace {

// The version integer written before the frame count (ignored on reading).
constexpr LONG kLayoutVersion = 0;
// The first index at or above one half rounds up.
constexpr Real kRoundUpFraction = 0.5;
// Frame offsets beyond this many steps from the start cannot be told apart in a double, and
// no cache holds frames there; `FloorToFrame` leaves such times alone.
constexpr Real kMaxGridSteps = 4503599627370496.0;  // 2^52
// The grid index estimated from seconds is at most one step off; a few more steps bound the
// settling even for times whose comparisons disagree with their seconds (damaged files).
constexpr int kSettleSteps = 4;

/// The index `k` made a frame index of `count` frames under `policy`; false when the policy
/// fails. `k` is a whole number.
Bool ApplyPolicy(Real k, LONG count, LONG policy, LONG* index) {
  if (k >= 0.0 && k < count) {
    *index = static_cast<LONG>(k);
    return true;
  }
  switch (policy) {
    case kPointCacheClamp:
    case kPointCacheClamp2:
      *index = k < 0.0 ? 0 : count - 1;
      return true;
    case kPointCacheLoop: {
      // Adding or subtracting the frame count until the index is in range, in one step.
      Real wrapped = std::fmod(k, static_cast<Real>(count));
      if (wrapped < 0.0) wrapped += count;
      *index = static_cast<LONG>(wrapped);
      return true;
    }
    default:
      return false;
  }
}

/// result i = wPoints i + a · (j · dPoints i − wPoints i) for `count` points: the straight
/// blend from frame w towards frame d, with d's object-local points carried into w's object
/// space by `j`.
void BlendFrames(const Vector* wPoints, const Vector* dPoints, const Matrix& j, Real a, LONG count,
                 Vector* result) {
  for (LONG i = 0; i < count; ++i) result[i] = wPoints[i] + a * (j * dPoints[i] - wPoints[i]);
}

}  // namespace

KWPointCache::KWPointCache()
    : frames(kPointCacheSourceTag, __LINE__), matrices(kPointCacheSourceTag, __LINE__) {}

KWPointCache::~KWPointCache() {
  Flush();
  frames.FreeArray();
  matrices.FreeArray();
}

void KWPointCache::Start(LONG rate, const BaseTime& start) {
  Flush();
  startTime = start;
  frameRate = rate;
  usable = true;
}

void KWPointCache::Flush() {
  Vector* buffer = nullptr;
  while (frames.Pop(&buffer)) GeFree(buffer);
  matrices.Clear();
  startTime = BaseTime();
}

Bool KWPointCache::AppendFrame(Vector* buffer, const Matrix& mg) {
  if (!frames.Push(buffer)) {
    GeFree(buffer);
    return false;
  }
  if (!matrices.Push(mg)) {
    frames.Pop();
    GeFree(buffer);
    return false;
  }
  return true;
}

Bool KWPointCache::AddFrame(const PointObject* op) {
  if (!op) return false;
  const LONG count = op->GetPointCount();
  if (frames.GetCount() > 0 && count != pointCount) return false;
  Vector* buffer = GeAllocArray<Vector>(count, kPointCacheSourceTag, __LINE__);
  if (!buffer) return false;
  if (count > 0) std::memcpy(buffer, op->GetPointR(), sizeof(Vector) * static_cast<size_t>(count));
  if (!AppendFrame(buffer, op->GetMg())) return false;
  pointCount = count;
  return true;
}

BaseTime KWPointCache::FloorToFrame(const BaseTime& t) const {
  if (frameRate <= 0) return t;
  const Real estimate = std::floor((t.Get() - startTime.Get()) * frameRate);
  if (!(std::fabs(estimate) <= kMaxGridSteps)) return t;

  // One grid time straight from its index, rather than a walk of |k| steps from the start;
  // the estimate from seconds may be a step off, and the host's comparisons settle it.
  Real k = estimate;
  const auto gridTime = [&](Real index) {
    return index == 0.0 ? startTime : startTime + BaseTime(index, frameRate);
  };
  BaseTime p = gridTime(k);
  for (int i = 0; i < kSettleSteps && t < p; ++i) p = gridTime(--k);
  for (int i = 0; i < kSettleSteps && gridTime(k + 1) <= t; ++i) p = gridTime(++k);
  return p;
}

Bool KWPointCache::FrameIndex(const BaseTime& t, LONG policy, LONG* index) const {
  const LONG count = frames.GetCount();
  if (count == 0 || frameRate <= 0) return false;
  const Real e = frameRate * t.Get() - frameRate * startTime.Get();
  if (!std::isfinite(e)) return false;
  const Real whole = std::trunc(e);
  const Real k = e - whole >= kRoundUpFraction ? whole + 1.0 : whole;
  return ApplyPolicy(k, count, policy, index);
}

Bool KWPointCache::LookupFrames(const BaseTime& t, LONG callerFrameRate, LONG policy, LONG* from,
                                LONG* to, Real* fraction) const {
  // A rate or point count that no recording makes (a damaged file) answers nothing.
  if (!usable || frames.GetCount() == 0 || frameRate <= 0 || pointCount < 0) return false;
  if (callerFrameRate == frameRate) {
    if (!FrameIndex(t, policy, from)) return false;
    *to = *from;
    *fraction = 0.0;
    return true;
  }
  // Another rate: the two frames of the cache's own grid around t.
  const BaseTime step(1, frameRate);
  const BaseTime p = FloorToFrame(t);
  *fraction = (t.Get() - p.Get()) / step.Get();
  return FrameIndex(p, policy, from) && FrameIndex(p + step, policy, to);
}

Bool KWPointCache::Covers(const BaseTime& t, LONG callerFrameRate, LONG policy) const {
  LONG from = 0, to = 0;
  Real fraction = 0.0;
  return LookupFrames(t, callerFrameRate, policy, &from, &to, &fraction);
}

Bool KWPointCache::Lookup(const BaseTime& t, LONG callerFrameRate, Vector** points, Matrix* matrix,
                          LONG policy) const {
  if (!points || !matrix) return false;
  *points = nullptr;
  LONG w = 0, d = 0;
  Real a = 0.0;
  if (!LookupFrames(t, callerFrameRate, policy, &w, &d, &a)) return false;
  Vector* result = GeAllocArray<Vector>(pointCount, kPointCacheSourceTag, __LINE__);
  if (!result) return false;
  if (callerFrameRate == frameRate) {
    if (pointCount > 0) {
      std::memcpy(result, frames[w], sizeof(Vector) * static_cast<size_t>(pointCount));
    }
  } else {
    const Matrix j = MatrixMul(MatrixInvert(matrices[w]), matrices[d]);
    BlendFrames(frames[w], frames[d], j, a, pointCount, result);
  }
  *matrix = matrices[w];
  *points = result;
  return true;
}

Bool KWPointCache::WriteToFile(HyperFile* hf, PointCacheContent content) const {
  if (!hf) return false;
  const Bool headerOnly = content == PointCacheContent::kHeaderOnly;
  const LONG count = frames.GetCount();
  if (!hf->WriteLong(kLayoutVersion) || !hf->WriteLong(count)) return false;
  if (count == 0) return true;
  if (!hf->WriteLong(pointCount) || !hf->WriteTime(startTime) || !hf->WriteLong(frameRate) ||
      !hf->WriteLong(headerOnly ? 1 : 0)) {
    return false;
  }
  if (headerOnly) return true;
  for (LONG k = 0; k < count; ++k) {
    const Vector* buffer = frames[k];
    for (LONG i = 0; i < pointCount; ++i) {
      if (!hf->WriteVector(buffer[i])) return false;
    }
    if (!hf->WriteMatrix(matrices[k])) return false;
  }
  return true;
}

Bool KWPointCache::FailAndFlush() {
  Flush();
  return false;
}

Bool KWPointCache::ReadFromFile(HyperFile* hf, PointCacheLayout layout) {
  if (!hf) return false;
  const Bool legacy = layout == PointCacheLayout::kLegacy;
  LONG ignoredLong = 0;
  BaseTime ignoredTime;
  LONG count = 0;
  if (!legacy && !hf->ReadLong(&ignoredLong)) return FailAndFlush();
  if (!hf->ReadLong(&count)) return FailAndFlush();
  if (count <= 0) return true;

  LONG points = 0;
  if (!hf->ReadLong(&points)) return FailAndFlush();
  Flush();
  pointCount = points;
  if (!hf->ReadTime(&startTime)) return FailAndFlush();
  if (legacy && !hf->ReadTime(&ignoredTime)) return FailAndFlush();
  if (!hf->ReadLong(&frameRate)) return FailAndFlush();
  if (!legacy) {
    LONG headerOnly = 0;
    if (!hf->ReadLong(&headerOnly)) return FailAndFlush();
    if (headerOnly != 0) {
      usable = true;
      return true;
    }
  }

  // A damaged count must not drive an allocation: every frame needs its points and matrix in
  // the rest of the stream.
  const LLONG frameBytes = points * HyperFile::GetValueSize(HYPERFILEVALUE_VECTOR) +
                           HyperFile::GetValueSize(HYPERFILEVALUE_MATRIX) +
                           (legacy ? HyperFile::GetValueSize(HYPERFILEVALUE_LONG) : 0);
  if (points < 0 || count > hf->GetRemainingBytes() / frameBytes) {
    hf->SetError(FILEERROR_INVALID);
    return FailAndFlush();
  }

  for (LONG k = 0; k < count; ++k) {
    Vector* buffer = GeAllocArray<Vector>(points, kPointCacheSourceTag, __LINE__);
    if (!buffer) return FailAndFlush();
    Matrix mg;  // the identity until read
    Bool read = true;
    for (LONG i = 0; i < points && read; ++i) read = hf->ReadVector(&buffer[i]);
    if (!read || !hf->ReadMatrix(&mg)) {
      GeFree(buffer);
      return FailAndFlush();
    }
    if (!AppendFrame(buffer, mg)) return FailAndFlush();
    if (legacy && !hf->ReadLong(&ignoredLong)) return FailAndFlush();
  }
  usable = true;
  return true;
}

Bool KWPointCache::CopyFrom(const KWPointCache& source) {
  if (&source == this) return true;
  Flush();
  startTime = source.startTime;
  frameRate = source.frameRate;
  usable = true;
  const LONG count = source.frames.GetCount();
  pointCount = count > 0 ? source.pointCount : -1;
  for (LONG k = 0; k < count; ++k) {
    Vector* buffer = GeAllocArray<Vector>(pointCount, kPointCacheSourceTag, __LINE__);
    if (!buffer) return FailAndFlush();
    if (pointCount > 0) {
      std::memcpy(buffer, source.frames[k], sizeof(Vector) * static_cast<size_t>(pointCount));
    }
    if (!AppendFrame(buffer, source.matrices[k])) return FailAndFlush();
  }
  return true;
}

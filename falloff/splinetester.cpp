/*
 * Measures a global position's distance to splines kept in a fixed table of object and evaluator
 * entries. Test scans every segment at evenly spaced offsets and records the nearest in the best
 * fields. The samples come from PrepareSamples, or from evaluating the spline again when no
 * samples are kept. Refine then resamples the winning segment with halving strides. SetSampling
 * and ClearSplines release the kept samples, so tests evaluate afresh until PrepareSamples runs
 * again.
 */
#include "falloff/splinetester.h"

namespace {

constexpr const char* kSourceTag = "fieldwise\\source\\splinetester";

// The bounds of the two steps, as fractions of a segment's length.
constexpr Real kLeastStep = 2e-5;
constexpr Real kLeastMinStep = 1e-5;
constexpr Real kLargestStep = 1.0;
// The finest step stays below half the coarse one, so that refining always refines.
constexpr Real kMinStepShare = 0.49;
// At most this many coarse samples are kept per preparation (1.5 GB would be 2^26); splines
// beyond it are evaluated at every test instead.
constexpr LLONG kMaxKeptSamples = LLONG{1} << 22;

Real Clamp(Real v, Real least, Real most) {
  if (v < least) return least;
  if (v > most) return most;
  return v;
}

/// The offset of the first coarse sample: half a step in, but never before the start.
Real FirstOffset(Real step) {
  // Half a step: with step 0.5 the coarse offsets are 0.25 and 0.75.
  const Real t = step - step * 0.5;
  return t < 0.0 ? 0.0 : t;
}

}  // namespace

SplineTester* SplineTester::Alloc() {
  SplineTester* tester = NewObj<SplineTester>(kSourceTag, __LINE__);
  if (!tester) return nullptr;
  // Every entry gets its evaluator up front; one failed allocation deletes the whole tester.
  for (Entry& e : tester->entries_) {
    e.helper = SplineHelp::Alloc();
    if (!e.helper) {
      DeleteObj(tester);
      return nullptr;
    }
  }
  return tester;
}

SplineTester::~SplineTester() {
  ReleaseSamples();
  for (Entry& e : entries_) SplineHelp::Free(e.helper);
}

void SplineTester::SetSampling(Real coarse, Real finest) {
  ReleaseSamples();
  minStep = Clamp(finest, kLeastMinStep, kLargestStep);
  step = Clamp(coarse, kLeastStep, kLargestStep);
  // For example, SetSampling(0.1, 0.08) gives 0.08, which is not below 0.05, so minStep becomes
  // 0.049.
  if (minStep >= step * 0.5) minStep = step * kMinStepShare;
}

void SplineTester::ClearSplines() {
  ReleaseSamples();
  for (Entry& e : entries_) e.key = nullptr;
  splineCount_ = 0;
}

Bool SplineTester::AddSpline(BaseObject* x) {
  // A full table is no error: the spline is left out and true is returned.
  if (splineCount_ >= kEntries) return true;
  Entry& e = entries_[splineCount_];
  if (e.helper->InitSpline(x, Vector(), nullptr, true, true, false, true)) {
    e.key = x;
    ++splineCount_;
    return true;
  }
  // A spline with points that cannot be prepared means memory ran out.
  const SplineObject* spline = x ? x->GetRealSpline() : nullptr;
  return !spline || spline->GetPointCount() == 0;
}

LONG SplineTester::FindEntry(BaseObject* x) {
  if (!x) return -1;
  for (LONG i = 0; i < splineCount_; ++i) {
    if (entries_[i].key == x) return i;
  }
  if (splineCount_ >= kEntries) return -1;
  Entry& e = entries_[splineCount_];
  e.key = x;
  // The entry is taken even when InitSpline fails; Test skips it through Exists.
  e.helper->InitSpline(x, Vector(), nullptr, true, true, false, true);
  return splineCount_++;
}

SplineHelp* SplineTester::FindSpline(BaseObject* x) {
  const LONG i = FindEntry(x);
  return i < 0 ? nullptr : entries_[i].helper;
}

Bool SplineTester::PrepareSamples() {
  ReleaseSamples();
  LONG count = 0;
  // The count uses the same accumulation as the filling loop below, so both see the same offsets.
  for (Real t = FirstOffset(step); t <= 1.0; t += step) ++count;
  if (count == 0) return true;
  offsets_ = GeAllocArray<Real>(count, kSourceTag, __LINE__);
  if (!offsets_) return false;
  offsetCount_ = count;
  LONG j = 0;
  for (Real t = FirstOffset(step); t <= 1.0; t += step) offsets_[j++] = t;

  LLONG kept = 0;
  for (LONG i = 0; i < splineCount_; ++i) {
    Entry& e = entries_[i];
    if (!e.helper->Exists()) continue;
    const LLONG samples = static_cast<LLONG>(e.helper->GetSegmentCount()) * count;
    // A spline that would pass the cap keeps no samples and is evaluated at each test, while
    // later, smaller splines may still fit.
    if (kept + samples > kMaxKeptSamples) continue;
    e.samples = GeAllocArray<Vector>(samples, kSourceTag, __LINE__);
    if (!e.samples) {
      ReleaseSamples();
      return false;
    }
    kept += samples;
    for (LONG s = 0; s < e.helper->GetSegmentCount(); ++s) {
      // Segment s holds count consecutive samples from s·count on, the layout CoarseSearch reads
      // through offsetCount_.
      Vector* q = e.samples + static_cast<LLONG>(s) * count;
      for (LONG k = 0; k < count; ++k) q[k] = e.helper->GetPosition(offsets_[k], s, true, false);
    }
  }
  return true;
}

void SplineTester::ReleaseSamples() {
  for (Entry& e : entries_) GeFree(e.samples);
  GeFree(offsets_);
  offsetCount_ = 0;
}

void SplineTester::Test(const Vector& globalPos, BaseObject* x) {
  if (!x->GetDeformMode()) return;
  const LONG i = FindEntry(x);
  if (i < 0 || !entries_[i].helper->Exists()) return;
  for (LONG s = 0; s < entries_[i].helper->GetSegmentCount(); ++s) {
    CoarseSearch(globalPos, x, entries_[i], s);
  }
}

void SplineTester::CoarseSearch(const Vector& globalPos, BaseObject* x, const Entry& e,
                                LONG segment) {
  // Starting from limit means a segment with nothing nearer leaves the best result unchanged.
  Real local = limit;
  Real offset = step;
  if (e.samples) {
    const Vector* q = e.samples + static_cast<LLONG>(segment) * offsetCount_;
    for (LONG k = 0; k < offsetCount_; ++k) {
      const Real d = DistanceSq(q[k], globalPos);
      if (d < local) {
        local = d;
        offset = offsets_[k];
      }
    }
  } else {
    for (Real t = FirstOffset(step); t <= 1.0; t += step) {
      const Real d = DistanceSq(e.helper->GetPosition(t, segment, true, false), globalPos);
      if (d < local) {
        local = d;
        offset = t;
      }
    }
  }
  // The comparison is strict, so on equal distances the first spline and segment tested keep the
  // result.
  if (local < bestDistanceSq) {
    bestDistanceSq = local;
    bestOffset = offset;
    bestObject = x;
    bestSegment = segment;
  }
}

void SplineTester::Refine(const Vector& globalPos) {
  SplineHelp* helper = FindSpline(bestObject);
  if (!helper || !helper->Exists()) return;
  // With step 0.5, the first pass samples every 0.25 from bestOffset − 0.125, clamped at 0, to
  // bestOffset + 0.25.
  Real stride = step * 0.5;
  Real quarter = stride * 0.5;
  Real centre = bestOffset;
  Real start = centre - quarter;
  if (start < 0.0) start = 0.0;
  Real end = centre + stride;
  Real local = limit;
  // Each pass samples around the best offset so far with half the stride of the pass before.
  while (stride > minStep) {
    for (Real t = start; t <= end; t += stride) {
      const Real d = DistanceSq(helper->GetPosition(t, bestSegment, true, false), globalPos);
      if (d < local) {
        local = d;
        centre = t;
      }
    }
    // For example, with step 0.5 and minStep 0.01, the strides run 0.25, 0.125, 0.0625, 0.03125
    // and 0.015625, and then the passes stop.
    stride = quarter;
    quarter = quarter * 0.5;
    start = centre - quarter;
    end = bestOffset + stride;
  }
  // Only the distance is lowered; bestOffset keeps the coarse offset.
  if (local < bestDistanceSq) bestDistanceSq = local;
}

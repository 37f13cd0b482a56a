// SplineTester: measures splines (spline objects and spline-like generators) to their curve.
//
// Each spline is sampled coarsely along every segment, by equal steps of its length; after a
// group is complete the winning spline is refined around its best sample by ever finer steps.
#pragma once

#include "falloff/defaulttester.h"

/// Measures splines through host spline evaluators (`SplineHelp`), one per spline, prepared once
/// per falloff preparation and kept in 80 entries.
class SplineTester : public DefaultTester {
 public:
  static constexpr LONG kEntries = 80;

  /// A new tester with its 80 spline evaluators; null (nothing kept) when memory is exhausted.
  static SplineTester* Alloc();
  SplineTester() = default;
  ~SplineTester() override;

  /// Measures spline `x` from the global position `globalPos`: the nearest coarse sample over
  /// all its segments. A spline that is switched off or cannot be evaluated is skipped.
  void Test(const Vector& globalPos, BaseObject* x) override;
  /// Refines the best result around its coarse sample, on its spline and segment.
  void Refine(const Vector& globalPos) override;

  /// Forgets the best result (and its segment).
  void Reset() {
    DefaultTester::Reset();
    bestSegment = 0;
  }

  /// Sets the coarse step and the finest refinement step, as fractions of a segment's length.
  /// The finest step is kept within [1e-5, 1], the coarse step within [2e-5, 1], and the finest
  /// below half the coarse one (0.49 of it when it is not).
  void SetSampling(Real coarse, Real finest);
  /// Frees every entry for new splines (the evaluators stay).
  void ClearSplines();
  /// Takes `x` into the next free entry; nothing when all are in use or `x` gives no spline with
  /// points. False when memory is exhausted (nothing is taken then).
  Bool AddSpline(BaseObject* x);
  /// The evaluator of `x`: its entry, or else the next free entry, taken for `x` now (whether or
  /// not `x` can be evaluated). Null when `x` has no entry and all are in use.
  SplineHelp* FindSpline(BaseObject* x);

  /// Keeps the coarse samples of every spline taken so far, so that tests read them instead of
  /// evaluating the splines again. False when memory is exhausted (nothing is kept then).
  Bool PrepareSamples();

  LONG bestSegment = 0;   ///< segment of the best coarse sample
  Real bestOffset = 0.0;  ///< its offset along the segment, 0..1
  Real step = 0.5;        ///< coarse step
  Real minStep = 0.01;    ///< finest refinement step

 private:
  struct Entry {
    BaseObject* key = nullptr;
    SplineHelp* helper = nullptr;
    Vector* samples = nullptr;  ///< prepared coarse samples, segment after segment, or null
  };

  /// The entry of `x` (taking the next free one as `FindSpline` does), or -1.
  LONG FindEntry(BaseObject* x);
  /// Measures segment `segment` of entry `e` coarsely.
  void CoarseSearch(const Vector& globalPos, BaseObject* x, const Entry& e, LONG segment);
  void ReleaseSamples();

  Entry entries_[kEntries];
  LONG splineCount_ = 0;
  // The offsets of the coarse samples (the same for every segment), while samples are prepared.
  Real* offsets_ = nullptr;
  LONG offsetCount_ = 0;
};

// DefaultTester: the root of the source testers, and the tester of every object that is measured
// by its origin.
//
// A tester measures how far a global position lies from source objects and keeps the smallest
// squared distance over the objects it is given since its last `Reset`, with the object that
// gave it. Fieldwise owns one tester of each kind and, for every sample, hands each source to
// the tester of its type (falloff/fieldwise.h).
#pragma once

#include "falloff/sourcegeometry.h"

/// Measures objects by their global origin.
class DefaultTester {
 public:
  /// A new tester from the host allocator; null when memory is exhausted.
  static DefaultTester* Alloc();
  /// Destroys a tester of any kind made by an `Alloc` and sets the pointer to null.
  template <class T>
  static void Free(T*& tester) {
    DeleteObj(tester);
  }

  virtual ~DefaultTester() = default;

  /// Measures `x` from the global position `globalPos`; a result strictly below
  /// `bestDistanceSq` becomes the best. Does nothing once the best distance is 0.
  virtual void Test(const Vector& globalPos, BaseObject* x);
  /// Improves the best result after a group is complete; nothing for this tester.
  virtual void Refine(const Vector& globalPos) {}

  /// Forgets the best result.
  void Reset() {
    bestObject = nullptr;
    bestDistanceSq = limit;
  }
  /// True when something was measured since the last `Reset`.
  Bool Measured() const { return bestDistanceSq != limit; }

  BaseDocument* document = nullptr;   ///< the document modelling commands run in (may be null)
  BaseObject* bestObject = nullptr;   ///< the object of the best result
  Real bestDistanceSq = kNoDistance;  ///< the best squared distance so far
  Real limit = kNoDistance;           ///< where `bestDistanceSq` starts
};

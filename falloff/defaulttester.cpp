/*
 * Measures each object by the squared distance from the sample position to its global origin,
 * keeping the nearest.
 */
#include "falloff/defaulttester.h"

DefaultTester* DefaultTester::Alloc() {
  return NewObj<DefaultTester>("fieldwise\\source\\defaulttester", __LINE__);
}

void DefaultTester::Test(const Vector& globalPos, BaseObject* x) {
  if (bestDistanceSq == 0.0) return;
  const Real d = DistanceSq(globalPos, x->GetMg().off);
  if (d < bestDistanceSq) {
    bestDistanceSq = d;
    bestObject = x;
  }
}

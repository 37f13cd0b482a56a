// PrimitiveTester: measures parametric primitives through their polygon form.
#pragma once

#include "falloff/geometrytester.h"

/// Measures primitives (cube, sphere, torus, ...) as the geometry tester measures polygon
/// objects: through the polygon cache the host generated for them, or, when there is none,
/// through a copy converted by the host's "current state to object" command.
class PrimitiveTester : public GeometryTester {
 public:
  /// A new tester from the host allocator; null when memory is exhausted.
  static PrimitiveTester* Alloc();
  ~PrimitiveTester() override { ReleasePrepared(); }

  /// Measures primitive `x` from the global position `globalPos`. A primitive that is switched
  /// off, whose cache is no polygon object, or that converts to nothing is skipped.
  void Test(const Vector& globalPos, BaseObject* x) override;

  /// Prepares the polygon form of `x` (its cache, or a converted copy kept until
  /// `ReleasePrepared`) like `GeometryTester::Prepare`. False when memory is exhausted.
  Bool Prepare(BaseObject* x);
  /// Forgets every prepared primitive and frees the converted copies.
  void ReleasePrepared();

 private:
  /// Converts a copy of `x` into `*form`, placed where `x` is; the caller frees it. `*form` is
  /// null when `x` converts to nothing. False (and `*form` null) when memory is exhausted.
  Bool Convert(BaseObject* x, BaseObject** form) const;
  /// The converted copy prepared for `x`, or null; `*known` tells whether `x` was prepared.
  BaseObject* Converted(const BaseObject* x, Bool* known) const;
  /// Measures the polygon form `form` of primitive `x`; the best object is `x` itself when
  /// `form` is a converted copy.
  void TestForm(const Vector& globalPos, BaseObject* x, BaseObject* form, Bool converted);

  struct Conversion {
    const BaseObject* primitive;
    BaseObject* copy;  ///< null: the primitive converts to nothing
  };
  GeDynamicArray<Conversion> conversions_{"fieldwise\\source\\primitivetester"};
};

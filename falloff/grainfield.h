// Grainfield: a falloff shape that roughens the falloff of a linked object with the host's noise.
//
// The linked object's own falloff (its shape, size and placement) gives the base weight w at a
// position; the noise moves it only in the transition zone: where w is 0 or 1 it stays, and the
// push is strongest where w is 0.5. The noise pattern lives in the linked object's space (it
// travels with the object) or in global space (it stays put while the object moves through it).
#pragma once

#include <cmath>

#include "falloff/kwptfalloff.h"

// Parameters in the owner's container.
constexpr LONG GRAINFIELD_SOURCE = 100000;      ///< Link: the object whose falloff is the base
constexpr LONG GRAINFIELD_NOISE_TYPE = 101000;  ///< Long, 101013: see GrainfieldNoiseType
constexpr LONG GRAINFIELD_SCALE = 101001;       ///< Real, 1.0: positions are divided by it
constexpr LONG GRAINFIELD_AMOUNT = 101002;      ///< Real, 0.5: strength of the noise
constexpr LONG GRAINFIELD_OCTAVES = 101004;     ///< Real, 5.0: octaves of the fractal types
constexpr LONG GRAINFIELD_SPACE = 101005;       ///< Long, 0: see the space values below
constexpr LONG GRAINFIELD_OFFSET = 101006;      ///< Vector, (0, 0, 0): added before scaling
constexpr LONG GRAINFIELD_RESERVED = 101007;    ///< Real, 0.0: kept in the container, not used

/// GRAINFIELD_NOISE_TYPE stores the host noise type plus this base (101013 is type 13).
constexpr LONG GRAINFIELD_NOISE_TYPE_BASE = 101000;
constexpr LONG GRAINFIELD_NOISE_TYPE_DEFAULT = GRAINFIELD_NOISE_TYPE_BASE + 13;
constexpr Real GRAINFIELD_SCALE_DEFAULT = 1.0;
constexpr Real GRAINFIELD_AMOUNT_DEFAULT = 0.5;
constexpr Real GRAINFIELD_OCTAVES_DEFAULT = 5.0;

/// GRAINFIELD_SPACE: the noise in the linked object's space; any other value: global space.
constexpr LONG GRAINFIELD_SPACE_LOCAL = 0;
constexpr LONG GRAINFIELD_SPACE_GLOBAL = 1;

/// The seed of every Grainfield's noise generator, so a scene looks the same wherever it opens.
constexpr LONG kGrainfieldNoiseSeed = 43624521;

/// The host noise type a stored GRAINFIELD_NOISE_TYPE selects: 101002..101033 give 2..33, any
/// other value type 1.
constexpr LONG GrainfieldNoiseType(LONG stored) {
  // Compared before subtracting, so no stored value can overflow.
  const bool selectsType =
      stored >= GRAINFIELD_NOISE_TYPE_BASE + 2 && stored <= GRAINFIELD_NOISE_TYPE_BASE + 33;
  return selectsType ? stored - GRAINFIELD_NOISE_TYPE_BASE : 1;
}

/// True for the host noise types whose octave weights the shape prepares (`InitFbm`).
constexpr Bool GrainfieldPreparesFbm(LONG noiseType) {
  return noiseType == 3 || noiseType == 8 || noiseType == 15 || noiseType == 25 || noiseType == 30;
}

/// Where the noise is sampled for the position `spacePos` (in the linked object's space or in
/// global space): (spacePos + offset) / scale, or the origin for scale 0, where the noise is
/// then one constant.
inline Vector GrainfieldNoisePosition(const Vector& spacePos, const Vector& offset, Real scale) {
  if (scale == 0.0) return Vector();
  return (spacePos + offset) / scale;
}

/// The roughened weight for the linked falloff's weight `w` and the noise value `n` (0..1):
/// w + (1 − |2w − 1|) · w · amount · n. The noise term vanishes at w = 0 and w = 1 and is
/// largest around w = 0.5 (0.5 + 0.5 · amount · n there). Not clamped.
inline Real GrainfieldWeight(Real w, Real amount, Real n) {
  return w + (1.0 - std::abs(2.0 * w - 1.0)) * w * amount * n;
}

/// The noise falloff shape.
class Grainfield : public KWPTFalloff {
 public:
  static constexpr LONG kPluginId = 1032559;

  /// A new instance with its falloff service; null (nothing kept) when memory is exhausted.
  static FalloffData* Alloc();

  Grainfield();
  ~Grainfield() override;
  Grainfield(const Grainfield&) = delete;
  Grainfield& operator=(const Grainfield&) = delete;

  /// Writes the defaults where the container has no value yet and sets the strength (5102) to
  /// 1.0. False for a null container.
  Bool Init(FalloffDataData& data, BaseContainer* bc) override;
  /// Prepares the linked falloff and the noise generator. A link whose object is not accepted
  /// is removed from the container. False for a null container, or when the linked falloff
  /// cannot be prepared (memory exhausted); a generator that cannot be made leaves the
  /// linked weight unroughened.
  Bool InitFalloff(BaseContainer* bc, FalloffDataData& data) override;
  /// The roughened weight at the falloff-local position `p`; 0 without an accepted link.
  void Sample(const Vector& p, const FalloffDataData& data, Real* result) override;
  /// Releases the noise generator of the preparation.
  void FreeFalloff(FalloffDataData& data) override;
  /// True when the linked object moved or changed, the link changed, or the noise type
  /// changed, since the last call.
  Bool CheckDirty(BaseContainer* bc) override;
  /// Hides the host's size, strength, falloff and related parameters, which this shape does
  /// not use, and the octaves for noise types without octaves.
  Bool GetDVisible(const DescID& id, BaseContainer* bc, BaseContainer* descbc) override;
  /// Answers the drag-and-drop check on the link field; other messages get the default.
  Bool Message(LONG id, BaseContainer* bc, void* data) override;

  /// True when `node` is an object whose own falloff is not a Grainfield.
  static Bool Accepts(const BaseList2D* node);

 private:
  C4D_Falloff* falloff = nullptr;
  // The accepted link of the current preparation, and its global matrix then.
  BaseObject* link = nullptr;
  Matrix linkMatrix;
  Matrix inverseLinkMatrix;  // taken once per preparation, not per position
  C4DNoise* noise = nullptr;
  LONG noiseType = 13;
  Real octaves = GRAINFIELD_OCTAVES_DEFAULT;
  Real scale = GRAINFIELD_SCALE_DEFAULT;
  Real amount = GRAINFIELD_AMOUNT_DEFAULT;
  LONG space = GRAINFIELD_SPACE_LOCAL;
  Vector offset;
  // False when the noise cannot change a weight (no generator, amount 0): Sample skips it.
  Bool roughens = false;
  // True when a finite amount leaves weights 0 and 1 exactly as they are, so Sample skips the
  // noise there too.
  Bool edgesStay = true;
  // What `CheckDirty` saw last; `lastLink` is compared only, never dereferenced.
  const BaseList2D* lastLink = nullptr;
  LLONG lastDirty = 0;
  LONG lastNoiseParam = 0;
};

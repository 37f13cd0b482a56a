// The noise service: procedural noise of 33 numbered types, the same for a seed on every
// machine. docs/host.md lists which algorithm each type runs.
#pragma once

#include "kwhost/types.h"

constexpr LONG NOISE_TYPE_FIRST = 1;    ///< the lowest noise type
constexpr LONG NOISE_TYPE_LAST = 33;    ///< the highest noise type
constexpr LONG NOISE_MAX_OCTAVES = 16;  ///< a fractal sum adds at most this many octaves

/// The algorithms behind the noise types; several types share one (each with its own seed).
enum class NoiseAlgorithm {
  kNone,        ///< not a noise type: 0 everywhere
  kBlocks,      ///< one random value per lattice cube (stepped)
  kValue,       ///< value noise: random lattice values, smoothly interpolated
  kGradient,    ///< gradient noise (Perlin's improved noise)
  kCellF1,      ///< cellular: distance to the nearest feature point (Worley's F1)
  kCellF2,      ///< cellular: distance to the second nearest feature point (F2)
  kCellEdges,   ///< cellular: F2 − F1, dark along the cell borders
  kCells,       ///< cellular: one random value per cell of the nearest feature point (stepped)
  kFbm,         ///< fractal sum of gradient noise
  kValueFbm,    ///< fractal sum of value noise
  kTurbulence,  ///< fractal sum of the absolute gradient noise
  kRidged,      ///< fractal sum of ridges (1 − |gradient noise|)²
  kCellSum,     ///< fractal sum of cellular F1
};

/// How a noise type is computed.
struct NoiseTypeInfo {
  NoiseAlgorithm algorithm = NoiseAlgorithm::kNone;
  /// The fractal sum weighs its octaves as `InitFbm` prepared (otherwise lacunarity 2 and each
  /// octave half the weight of the one before).
  Bool usesFbmWeights = false;
};

/// What `type` computes; `kNone` outside 1..33.
NoiseTypeInfo GetNoiseTypeInfo(LONG type);

/// A noise generator. Every value depends only on the seed, the arguments and the octave
/// weights `InitFbm` set: no platform random source, no state that sampling changes, so one
/// generator may be sampled from several threads at once.
class C4DNoise {
 public:
  /// The octaves of a fractal sum: how the frequency grows and what each octave weighs.
  struct Octaves {
    Real lacunarity = 2.0;           ///< octave i is sampled at lacunarity^i times the position
    LONG count = NOISE_MAX_OCTAVES;  ///< at most this many octaves are added
    Real weights[NOISE_MAX_OCTAVES] = {};
  };

  /// The seed a generator gets when none is given.
  static constexpr LONG kDefaultSeed = 665;

  /// A new generator for `seed`, from the host allocator ("host\noise"); null when memory is
  /// exhausted.
  static C4DNoise* Alloc(LONG seed = kDefaultSeed);
  /// Releases a generator made by `Alloc` and sets the pointer to null; null is ignored.
  static void Free(C4DNoise*& noise);

  /// The noise of `type` (1..33) at `p`, in [0, 1].
  ///
  /// `p` is in noise space: one lattice cell per unit. `twoD` evaluates the pattern in the
  /// X-Y plane at (p.x, p.y, `time`), so the time moves through it; otherwise the time shifts
  /// the position to p + (`time`, `time`, `time`). `octaves` (fractal sums only) is clamped to
  /// 1..16, or to the count `InitFbm` allowed for the types that use its weights; a fraction
  /// adds that part of the next octave. `absolute` folds the value about its middle: |2v − 1|.
  /// `repeat` > 0 makes the lattice repeat every `repeat` cells on each axis, so a single
  /// octave tiles with that period (a fractal sum too when its lacunarity is a whole number).
  /// The stand-in host does no filtering: `sampleRadius` and `detailAttenuation` do not
  /// change the result. A type outside 1..33 gives 0; a position that is not finite or lies
  /// beyond ±2^40 cells gives the middle value 0.5.
  Real Noise(LONG type, Bool twoD, const Vector& p, Real time = 0.0, Real octaves = 4.0,
             Bool absolute = false, Real sampleRadius = 0.25, Real detailAttenuation = 0.25,
             LONG repeat = 0) const;

  /// Prepares the octave weights of the types that use them (3, 8, 15, 25, 30): octave i is
  /// sampled at lacunarity^i times the position and weighed lacunarity^(−h·i); at most
  /// `maxOctaves` octaves (clamped to 1..16) are added. False, with the weights unchanged,
  /// for a lacunarity outside (1, 16] or an `h` outside [−8, 8] (NaN included).
  /// Until it is called: lacunarity 2, h 0.5, 16 octaves.
  Bool InitFbm(LONG maxOctaves, Real lacunarity, Real h);

  /// True for the types whose value depends on the octaves (the fractal sums).
  static Bool HasOctaves(LONG type);

  /// The seed the generator was made with.
  LONG GetSeed() const { return seed_; }

 private:
  explicit C4DNoise(LONG seed);
  template <class T, class... Args>
  friend T* NewObj(const char* sourceTag, LONG line, Args&&... args);

  LONG seed_;
  Octaves fbm_;
};

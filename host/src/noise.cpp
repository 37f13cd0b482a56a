// The host's noise service. Every algorithm works on an integer lattice whose random numbers
// come from hashing the cell coordinates with the seed (64-bit integer arithmetic, the same on
// every machine), never from a platform random source or a table built at run time.
//
// Published algorithms: gradient noise is Perlin's improved noise (2002: quintic fade, the twelve
// edge gradients); value noise interpolates random lattice values with the same fade; cellular
// noise is Worley's (1996) with one feature point per cell; the fractal sums are Musgrave's fBm,
// turbulence and ridged sums (in "Texturing and Modeling: A Procedural Approach").
#include "kwhost/noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "host_internal.h"
#include "kwhost/memory.h"

namespace {

constexpr const char* kSourceTag = "host\\noise";

/// The value of every algorithm where it has nothing to say (a position out of reach).
constexpr Real kMiddle = 0.5;
/// Beyond this many cells from the origin a coordinate no longer fits the lattice.
constexpr Real kLatticeLimit = 1099511627776.0;  // 2^40
/// The largest lacunarity and |h| `InitFbm` takes: with 16 octaves the weights stay well
/// inside the range of a double.
constexpr Real kMaxLacunarity = 16.0;
constexpr Real kMaxFbmExponent = 8.0;
/// With one feature point anywhere in each cell, the nearest and the second nearest point are
/// never farther than √3 (the holding cell and a neighbour across its nearest face each lie
/// within that distance).
constexpr Real kSqrt3 = 1.7320508075688772;

// ---------------------------------------------------------------------------------------------
// Hashing

/// The finaliser of SplitMix64 (Steele, Lea, Flood 2014): every input bit reaches every
/// output bit.
constexpr uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/// The random numbers of one lattice: its seed and, when positive, the period after which the
/// cell coordinates repeat.
struct Lattice {
  uint64_t seed = 0;
  int64_t period = 0;
};

/// 2^64 / φ: the step between the seeds of successive octaves (a Weyl sequence), so that they
/// share no regular pattern of bits.
constexpr uint64_t kOctaveStep = 0x9E3779B97F4A7C15ull;

/// The lattice of one octave of `type` for the generator `seed`: each type and each octave has
/// its own random numbers.
Lattice MakeLattice(LONG seed, LONG type, LONG octave, LONG repeat) {
  const uint64_t typeSeed =
      Mix64((uint64_t{static_cast<uint32_t>(seed)} << 32) | static_cast<uint32_t>(type));
  return {Mix64(typeSeed + static_cast<uint64_t>(octave) * kOctaveStep),
          repeat > 0 ? int64_t{repeat} : 0};
}

int64_t Wrap(int64_t i, int64_t period) {
  const int64_t r = i % period;
  return r < 0 ? r + period : r;
}

/// The multipliers that spread each axis's cell coordinate over the hash input.
constexpr uint64_t kAxisFactors[3] = {0x8CB92BA72F3D8DD7ull, 0xD6E8FEB86659FD93ull,
                                      0xA0761D6478BD642Full};

/// The share of the cell coordinate `i` on `axis` in the hash input (wrapped when the lattice
/// repeats).
uint64_t AxisTerm(const Lattice& lattice, int axis, int64_t i) {
  if (lattice.period) i = Wrap(i, lattice.period);
  // Unsigned arithmetic wraps, so negative cells and large ones hash without overflow.
  return static_cast<uint64_t>(i) * kAxisFactors[axis];
}

/// 64 random bits for the lattice cell (x, y, z).
uint64_t Hash(const Lattice& lattice, int64_t x, int64_t y, int64_t z) {
  return Mix64(lattice.seed + AxisTerm(lattice, 0, x) + AxisTerm(lattice, 1, y) +
               AxisTerm(lattice, 2, z));
}

/// The top 53 bits as a number in [0, 1).
constexpr Real UnitFromBits(uint64_t h) {
  return static_cast<Real>(h >> 11) * 0x1.0p-53;
}

/// 21 bits of `h` from bit `shift` on, as a number in [0, 1).
constexpr Real Unit21(uint64_t h, int shift) {
  return static_cast<Real>((h >> shift) & 0x1FFFFF) * 0x1.0p-21;
}

// ---------------------------------------------------------------------------------------------
// Positions on the lattice

/// A position in noise space split into its lattice cell and the offset inside it ([0, 1) on
/// each axis).
struct Cell {
  int64_t i[3];
  Real t[3];
};

/// False when a coordinate of `q` is not finite or out of the lattice's reach.
bool InReach(const Vector& q) {
  return std::abs(q.x) < kLatticeLimit && std::abs(q.y) < kLatticeLimit &&
         std::abs(q.z) < kLatticeLimit;
}

/// floor(c) for |c| < 2^40 without a library call: the truncation, one less for a negative
/// number with a fraction.
int64_t FloorToInt(Real c) {
  const int64_t i = static_cast<int64_t>(c);
  return c < static_cast<Real>(i) ? i - 1 : i;
}

/// Splits `q`; false when it is out of reach (the higher octaves of a sum may be).
bool Split(const Vector& q, Cell& cell) {
  if (!InReach(q)) return false;
  const Real c[3] = {q.x, q.y, q.z};
  for (int a = 0; a < 3; ++a) {
    cell.i[a] = FloorToInt(c[a]);
    cell.t[a] = c[a] - static_cast<Real>(cell.i[a]);
  }
  return true;
}

/// The hashes of the cells from `kLow` to `kHigh` cells away from one cell on each axis, with
/// the axis terms taken once: each cell's hash then costs two additions and the finaliser, and
/// has the bits `Hash` gives it.
template <int kLow, int kHigh>
class NearbyCells {
 public:
  NearbyCells(const Lattice& lattice, const Cell& cell) : seed_(lattice.seed) {
    for (int a = 0; a < 3; ++a) {
      for (int d = kLow; d <= kHigh; ++d) terms_[a][d - kLow] = AxisTerm(lattice, a, cell.i[a] + d);
    }
  }
  uint64_t Hash(int dx, int dy, int dz) const {
    return Mix64(seed_ + terms_[0][dx - kLow] + terms_[1][dy - kLow] + terms_[2][dz - kLow]);
  }

 private:
  uint64_t seed_;
  uint64_t terms_[3][kHigh - kLow + 1];
};

/// Perlin's quintic fade 6t⁵ − 15t⁴ + 10t³: its first and second derivatives vanish at the
/// cell borders, so the noise is smooth across them.
constexpr Real Fade(Real t) {
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

constexpr Real Lerp(Real a, Real b, Real t) {
  return a + t * (b - a);
}

/// Trilinear interpolation of the eight corner values `v` (index: x + 2y + 4z) with the faded
/// offsets.
Real Interpolate(const Real (&v)[8], const Cell& cell) {
  const Real u = Fade(cell.t[0]);
  const Real w = Fade(cell.t[1]);
  const Real s = Fade(cell.t[2]);
  const Real y0 = Lerp(Lerp(v[0], v[1], u), Lerp(v[2], v[3], u), w);
  const Real y1 = Lerp(Lerp(v[4], v[5], u), Lerp(v[6], v[7], u), w);
  return Lerp(y0, y1, s);
}

// ---------------------------------------------------------------------------------------------
// Single evaluations

/// The improved noise's gradients: the twelve cube edge directions, four repeated to make 16.
constexpr Real kGradients[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};

/// Gradient noise at `q` (noise space), in [−1, 1]; 0 out of reach.
Real GradientSigned(const Lattice& lattice, const Vector& q) {
  Cell cell;
  if (!Split(q, cell)) return 0.0;
  const NearbyCells<0, 1> corners(lattice, cell);
  Real v[8];
  for (int k = 0; k < 8; ++k) {
    const int dx = k & 1, dy = (k >> 1) & 1, dz = k >> 2;
    const Real* g = kGradients[corners.Hash(dx, dy, dz) >> 60];
    v[k] = g[0] * (cell.t[0] - dx) + g[1] * (cell.t[1] - dy) + g[2] * (cell.t[2] - dz);
  }
  // The sum can pass ±1 by a hair at a few points; the range is part of the contract.
  return std::clamp(Interpolate(v, cell), -1.0, 1.0);
}

/// Value noise at `q`, in [0, 1]; 0.5 out of reach.
Real ValueNoise(const Lattice& lattice, const Vector& q) {
  Cell cell;
  if (!Split(q, cell)) return kMiddle;
  const NearbyCells<0, 1> corners(lattice, cell);
  Real v[8];
  for (int k = 0; k < 8; ++k) v[k] = UnitFromBits(corners.Hash(k & 1, (k >> 1) & 1, k >> 2));
  return Interpolate(v, cell);
}

/// One random value per lattice cube, in [0, 1); 0.5 out of reach.
Real BlockNoise(const Lattice& lattice, const Vector& q) {
  Cell cell;
  if (!Split(q, cell)) return kMiddle;
  return UnitFromBits(Hash(lattice, cell.i[0], cell.i[1], cell.i[2]));
}

/// A cell next to the one holding the position, with the least squared distance any point of
/// it can have from there (from the offsets alone: cells two away are at least 1 away).
struct SearchCell {
  int d[3];
  int bound;
  int rank;  // how many axes it is off the holding cell's own, to visit near cells first
};

/// The 5 × 5 × 5 cells around the holding one, nearest first, so the search can stop at the
/// first cell whose bound exceeds the distances found.
constexpr std::array<SearchCell, 125> MakeSearchOrder() {
  std::array<SearchCell, 125> order{};
  int n = 0;
  for (int z = -2; z <= 2; ++z) {
    for (int y = -2; y <= 2; ++y) {
      for (int x = -2; x <= 2; ++x) {
        const int d[3] = {x, y, z};
        SearchCell c{{x, y, z}, 0, 0};
        for (int a = 0; a < 3; ++a) {
          const int far = d[a] < 0 ? -d[a] - 1 : d[a] > 0 ? d[a] - 1 : 0;
          c.bound += far * far;
          c.rank += d[a] != 0;
        }
        order[n++] = c;
      }
    }
  }
  // Ties keep the loops' order, so the order (and which of two equal distances counts as the
  // nearest) is fixed.
  std::sort(order.begin(), order.end(), [](const SearchCell& a, const SearchCell& b) {
    if (a.bound != b.bound) return a.bound < b.bound;
    if (a.rank != b.rank) return a.rank < b.rank;
    for (int k = 2; k >= 0; --k) {
      if (a.d[k] != b.d[k]) return a.d[k] < b.d[k];
    }
    return false;
  });
  return order;
}

constexpr std::array<SearchCell, 125> kSearchOrder = MakeSearchOrder();
static_assert(kSearchOrder[0].bound == 0 && kSearchOrder[0].rank == 0);

/// The squared distances to the nearest and second nearest feature points, and the hash of the
/// nearest one's cell.
struct Features {
  Real d1 = std::numeric_limits<Real>::infinity();
  Real d2 = std::numeric_limits<Real>::infinity();
  uint64_t nearest = 0;
};

/// The feature point of the cell with the hash `h`: its offset from the cell's lowest corner,
/// 21 random bits per axis.
constexpr Vector FeaturePoint(uint64_t h) {
  return {Unit21(h, 43), Unit21(h, 22), Unit21(h, 1)};
}

/// Which distance a search must get exactly: the nearest alone, or the second nearest too.
enum class Rank { kNearest, kSecond };

/// Worley's search for the feature points nearest to `cell`: one point per cell, anywhere in
/// it. Cells that cannot hold a point nearer than the distance of rank `kRank` found so far are
/// skipped; that distance and the nearer ones come out exact.
template <Rank kRank>
Features FindFeatures(const Lattice& lattice, const Cell& cell) {
  const NearbyCells<-2, 2> cells(lattice, cell);
  Features f;
  for (const SearchCell& c : kSearchOrder) {
    const Real limit = kRank == Rank::kSecond ? f.d2 : f.d1;
    if (c.bound >= limit) break;
    Real gap2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const Real gap = c.d[a] < 0 ? cell.t[a] - (c.d[a] + 1) : c.d[a] > 0 ? c.d[a] - cell.t[a] : 0;
      gap2 += gap * gap;
    }
    if (gap2 >= limit) continue;
    const uint64_t h = cells.Hash(c.d[0], c.d[1], c.d[2]);
    const Vector point = FeaturePoint(h);
    const Real dx = c.d[0] + point.x - cell.t[0];
    const Real dy = c.d[1] + point.y - cell.t[1];
    const Real dz = c.d[2] + point.z - cell.t[2];
    const Real d = dx * dx + dy * dy + dz * dz;
    if (d < f.d1) {
      f.d2 = f.d1;
      f.d1 = d;
      f.nearest = h;
    } else if (d < f.d2) {
      f.d2 = d;
    }
  }
  return f;
}

/// F1, the distance to the nearest feature point, clamped to 1; 0.5 out of reach.
Real CellF1(const Lattice& lattice, const Vector& q) {
  Cell cell;
  if (!Split(q, cell)) return kMiddle;
  return std::min(std::sqrt(FindFeatures<Rank::kNearest>(lattice, cell).d1), 1.0);
}

/// F2 over its greatest value √3; 0.5 out of reach.
Real CellF2(const Lattice& lattice, const Vector& q) {
  Cell cell;
  if (!Split(q, cell)) return kMiddle;
  return std::min(std::sqrt(FindFeatures<Rank::kSecond>(lattice, cell).d2) / kSqrt3, 1.0);
}

/// F2 − F1, clamped to 1: 0 on the borders between cells; 0.5 out of reach.
Real CellEdges(const Lattice& lattice, const Vector& q) {
  Cell cell;
  if (!Split(q, cell)) return kMiddle;
  const Features f = FindFeatures<Rank::kSecond>(lattice, cell);
  return std::min(std::sqrt(f.d2) - std::sqrt(f.d1), 1.0);
}

/// A random value per cell of the nearest feature point (flat Voronoi cells); 0.5 out of
/// reach.
Real Cells(const Lattice& lattice, const Vector& q) {
  Cell cell;
  if (!Split(q, cell)) return kMiddle;
  return UnitFromBits(Mix64(FindFeatures<Rank::kNearest>(lattice, cell).nearest));
}

// ---------------------------------------------------------------------------------------------
// Fractal sums

/// The octaves of the sums that do not use `InitFbm`: lacunarity 2, each octave half the
/// weight of the one before.
constexpr C4DNoise::Octaves MakeHalvingOctaves() {
  C4DNoise::Octaves o;
  Real w = 1.0;
  for (Real& weight : o.weights) {
    weight = w;
    w *= 0.5;
  }
  return o;
}

constexpr C4DNoise::Octaves kHalvingOctaves = MakeHalvingOctaves();

/// The weighted mean of `octave` (a value of one lattice at a position) over the octaves:
/// octave i at lacunarity^i · q with its own lattice. A fraction of `octaves` adds that part
/// of the next octave. The mean keeps the octave values' range.
template <class OctaveFn>
Real FractalSum(LONG seed, LONG type, LONG repeat, const Vector& q, Real octaves,
                const C4DNoise::Octaves& table, OctaveFn octave) {
  Real count = octaves >= 1.0 ? octaves : 1.0;  // NaN counts as 1 too
  count = std::min(count, static_cast<Real>(table.count));
  const LONG whole = static_cast<LONG>(count);
  const Real fraction = count - whole;
  Real sum = 0.0;
  Real norm = 0.0;
  Real frequency = 1.0;
  for (LONG i = 0; i < whole; ++i) {
    sum += table.weights[i] * octave(MakeLattice(seed, type, i, repeat), q * frequency);
    norm += table.weights[i];
    frequency *= table.lacunarity;
  }
  if (fraction > 0.0) {
    const Real w = fraction * table.weights[whole];
    sum += w * octave(MakeLattice(seed, type, whole, repeat), q * frequency);
    norm += w;
  }
  return sum / norm;
}

Real RidgeOctave(const Lattice& lattice, const Vector& q) {
  const Real ridge = 1.0 - std::abs(GradientSigned(lattice, q));
  return ridge * ridge;
}

Real TurbulenceOctave(const Lattice& lattice, const Vector& q) {
  return std::abs(GradientSigned(lattice, q));
}

// ---------------------------------------------------------------------------------------------
// Types

using A = NoiseAlgorithm;

/// Types 1..33 (index 0 unused). The types 3, 8, 15, 25 and 30 weigh their octaves as
/// `InitFbm` prepared.
constexpr NoiseTypeInfo kTypes[NOISE_TYPE_LAST + 1] = {
    {},                   //
    {A::kBlocks},         // 1
    {A::kTurbulence},     // 2
    {A::kFbm, true},      // 3
    {A::kCells},          // 4
    {A::kRidged},         // 5
    {A::kCellF1},         // 6
    {A::kTurbulence},     // 7
    {A::kFbm, true},      // 8
    {A::kValueFbm},       // 9
    {A::kRidged},         // 10
    {A::kValue},          // 11
    {A::kCellEdges},      // 12
    {A::kGradient},       // 13
    {A::kValueFbm},       // 14
    {A::kFbm, true},      // 15
    {A::kCellF1},         // 16
    {A::kTurbulence},     // 17
    {A::kBlocks},         // 18
    {A::kRidged},         // 19
    {A::kCellEdges},      // 20
    {A::kTurbulence},     // 21
    {A::kValue},          // 22
    {A::kTurbulence},     // 23
    {A::kCells},          // 24
    {A::kCellSum, true},  // 25
    {A::kValueFbm},       // 26
    {A::kCellF1},         // 27
    {A::kCellF2},         // 28
    {A::kCellEdges},      // 29
    {A::kRidged, true},   // 30
    {A::kGradient},       // 31
    {A::kRidged},         // 32
    {A::kValueFbm},       // 33
};

}  // namespace

NoiseTypeInfo GetNoiseTypeInfo(LONG type) {
  if (type < NOISE_TYPE_FIRST || type > NOISE_TYPE_LAST) return {};
  return kTypes[type];
}

C4DNoise::C4DNoise(LONG seed) : seed_(seed) {
  InitFbm(NOISE_MAX_OCTAVES, 2.0, 0.5);
}

C4DNoise* C4DNoise::Alloc(LONG seed) {
  return NewObj<C4DNoise>(kSourceTag, __LINE__, seed);
}

void C4DNoise::Free(C4DNoise*& noise) {
  DeleteObj(noise);
}

Bool C4DNoise::InitFbm(LONG maxOctaves, Real lacunarity, Real h) {
  if (!(lacunarity > 1.0 && lacunarity <= kMaxLacunarity) || !(std::abs(h) <= kMaxFbmExponent)) {
    return false;
  }
  fbm_.lacunarity = lacunarity;
  fbm_.count = std::clamp<LONG>(maxOctaves, 1, NOISE_MAX_OCTAVES);
  // Octave i has the frequency lacunarity^i and the weight frequency^−h.
  const Real step = std::pow(lacunarity, -h);
  Real w = 1.0;
  for (Real& weight : fbm_.weights) {
    weight = w;
    w *= step;
  }
  return true;
}

Bool C4DNoise::HasOctaves(LONG type) {
  switch (GetNoiseTypeInfo(type).algorithm) {
    case A::kFbm:
    case A::kValueFbm:
    case A::kTurbulence:
    case A::kRidged:
    case A::kCellSum:
      return true;
    default:
      return false;
  }
}

Real C4DNoise::Noise(LONG type, Bool twoD, const Vector& p, Real time, Real octaves, Bool absolute,
                     Real, Real, LONG repeat) const {
  const NoiseTypeInfo info = GetNoiseTypeInfo(type);
  const Vector q = twoD ? Vector(p.x, p.y, time) : p + Vector(time);
  if (info.algorithm != A::kNone && !InReach(q)) return kMiddle;
  const Lattice lattice = MakeLattice(seed_, type, 0, repeat);
  const Octaves& table = info.usesFbmWeights ? fbm_ : kHalvingOctaves;
  Real v = 0.0;
  switch (info.algorithm) {
    case A::kNone:
      return 0.0;
    case A::kBlocks:
      v = BlockNoise(lattice, q);
      break;
    case A::kValue:
      v = ValueNoise(lattice, q);
      break;
    case A::kGradient:
      v = 0.5 + 0.5 * GradientSigned(lattice, q);
      break;
    case A::kCellF1:
      v = CellF1(lattice, q);
      break;
    case A::kCellF2:
      v = CellF2(lattice, q);
      break;
    case A::kCellEdges:
      v = CellEdges(lattice, q);
      break;
    case A::kCells:
      v = Cells(lattice, q);
      break;
    case A::kFbm:
      v = 0.5 + 0.5 * FractalSum(seed_, type, repeat, q, octaves, table, GradientSigned);
      break;
    case A::kValueFbm:
      v = FractalSum(seed_, type, repeat, q, octaves, table, ValueNoise);
      break;
    case A::kTurbulence:
      v = FractalSum(seed_, type, repeat, q, octaves, table, TurbulenceOctave);
      break;
    case A::kRidged:
      v = FractalSum(seed_, type, repeat, q, octaves, table, RidgeOctave);
      break;
    case A::kCellSum:
      v = FractalSum(seed_, type, repeat, q, octaves, table, CellF1);
      break;
  }
  if (absolute) v = std::abs(2.0 * v - 1.0);
  return v > 0.0 ? std::min(v, 1.0) : 0.0;
}

Vector kwhost::internal::NoiseFeatureOffset(LONG seed, LONG type, LLONG x, LLONG y, LLONG z) {
  return FeaturePoint(Hash(MakeLattice(seed, type, 0, 0), x, y, z));
}

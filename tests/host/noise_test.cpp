// The host's noise service: range, determinism, continuity, the documented identities of its
// arguments, the cellular search against brute force, and fixed values per type.
#include "kwhost/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "kwhost/app/testing.h"
#include "kwtest.h"

namespace {

struct NoiseDeleter {
  void operator()(C4DNoise* noise) const { C4DNoise::Free(noise); }
};
using NoisePtr = std::unique_ptr<C4DNoise, NoiseDeleter>;

NoisePtr MakeNoise(LONG seed = C4DNoise::kDefaultSeed) {
  return NoisePtr(C4DNoise::Alloc(seed));
}

std::vector<LONG> AllTypes() {
  std::vector<LONG> types;
  for (LONG t = NOISE_TYPE_FIRST; t <= NOISE_TYPE_LAST; ++t) types.push_back(t);
  return types;
}

/// Positions spread over many cells, both signs, with a fixed generator.
std::vector<Vector> RandomPositions(int count, Real extent, unsigned seed = 7) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<Real> u(-extent, extent);
  std::vector<Vector> points;
  for (int i = 0; i < count; ++i) points.emplace_back(u(rng), u(rng), u(rng));
  return points;
}

/// Types whose value jumps at cell borders by design: one value per lattice cube or per cell.
bool IsStepped(LONG type) {
  const NoiseAlgorithm a = GetNoiseTypeInfo(type).algorithm;
  return a == NoiseAlgorithm::kBlocks || a == NoiseAlgorithm::kCells;
}

bool SameBits(Real a, Real b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class NoiseTest : public kwtest::HostTest {};

// ---- Types ---------------------------------------------------------------------------------

TEST_F(NoiseTest, OctavesBelongToTheFractalSums) {
  const std::vector<LONG> withOctaves = {2,  3,  5,  7,  8,  9,  10, 14, 15,
                                         17, 19, 21, 23, 25, 26, 30, 32, 33};
  for (LONG type : AllTypes()) {
    const bool expected =
        std::find(withOctaves.begin(), withOctaves.end(), type) != withOctaves.end();
    EXPECT_EQ(C4DNoise::HasOctaves(type), expected) << type;
  }
  for (LONG type : {0, -1, 34, 101013}) {
    EXPECT_FALSE(C4DNoise::HasOctaves(type)) << type;
    EXPECT_EQ(GetNoiseTypeInfo(type).algorithm, NoiseAlgorithm::kNone) << type;
  }
  // The types that use InitFbm's weights.
  for (LONG type : AllTypes()) {
    const bool fbm = type == 3 || type == 8 || type == 15 || type == 25 || type == 30;
    EXPECT_EQ(GetNoiseTypeInfo(type).usesFbmWeights, fbm) << type;
  }
}

// A type number outside 1..33 is no noise at all.
TEST_F(NoiseTest, UnknownTypesGiveZero) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  for (LONG type : {0, -5, 34, 1000}) {
    EXPECT_EQ(noise->Noise(type, false, Vector(0.3, 1.7, -2.2)), 0.0) << type;
  }
}

// ---- Range and determinism -----------------------------------------------------------------

TEST_F(NoiseTest, EveryTypeStaysInTheUnitRange) {
  NoisePtr noise = MakeNoise();
  NoisePtr steep = MakeNoise();
  ASSERT_TRUE(noise && steep);
  ASSERT_TRUE(steep->InitFbm(16, 3.5, -1.0));  // weights that grow with the frequency
  const std::vector<Vector> points = RandomPositions(400, 50.0);
  for (LONG type : AllTypes()) {
    Real lo = 1.0, hi = 0.0;
    for (const Vector& p : points) {
      for (const C4DNoise* n : {noise.get(), steep.get()}) {
        for (Real octaves : {1.0, 4.5, 16.0}) {
          for (bool absolute : {false, true}) {
            const Real v = n->Noise(type, false, p, 0.0, octaves, absolute);
            ASSERT_GE(v, 0.0) << type;
            ASSERT_LE(v, 1.0) << type;
            if (!absolute) {
              lo = std::min(lo, v);
              hi = std::max(hi, v);
            }
          }
        }
      }
    }
    // Not a constant squeezed into the range: every type spreads over a good part of it.
    EXPECT_GT(hi - lo, 0.25) << type;
  }
}

TEST_F(NoiseTest, PositionsOutOfReachGiveTheMiddle) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  const Real inf = std::numeric_limits<Real>::infinity();
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  for (LONG type : AllTypes()) {
    for (const Vector& p : {Vector(nan, 0, 0), Vector(0, inf, 0), Vector(0, 0, -inf),
                            Vector(1e13, 0.5, 0.5), Vector(0.5, -2e12, 0.5)}) {
      EXPECT_EQ(noise->Noise(type, false, p), 0.5) << type;
    }
    EXPECT_EQ(noise->Noise(type, false, Vector(), nan), 0.5) << type << ": time NaN";
  }
}

// The same seed gives the same bits from any generator, in any order of calls; another seed
// gives another pattern.
TEST_F(NoiseTest, ValuesDependOnlyOnSeedAndArguments) {
  NoisePtr a = MakeNoise(1234);
  NoisePtr b = MakeNoise(1234);
  NoisePtr other = MakeNoise(1235);
  ASSERT_TRUE(a && b && other);
  const std::vector<Vector> points = RandomPositions(60, 20.0);
  for (LONG type : AllTypes()) {
    std::vector<Real> forward;
    for (const Vector& p : points) forward.push_back(a->Noise(type, false, p, 0.0, 3.7));
    int differing = 0;
    for (size_t i = points.size(); i-- > 0;) {
      const Real v = b->Noise(type, false, points[i], 0.0, 3.7);
      EXPECT_TRUE(SameBits(v, forward[i])) << type << " at " << i;
      if (other->Noise(type, false, points[i], 0.0, 3.7) != v) ++differing;
    }
    EXPECT_GT(differing, static_cast<int>(points.size()) / 2) << type;
  }
  EXPECT_EQ(a->GetSeed(), 1234);
}

// Types that share an algorithm still give different patterns.
TEST_F(NoiseTest, TypesOfOneAlgorithmDiffer) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  const Vector p(3.3, -1.2, 7.9);
  EXPECT_NE(noise->Noise(13, false, p), noise->Noise(31, false, p));
  EXPECT_NE(noise->Noise(3, false, p), noise->Noise(8, false, p));
  EXPECT_NE(noise->Noise(6, false, p), noise->Noise(27, false, p));
}

// ---- Continuity ----------------------------------------------------------------------------

// Small steps give small changes, across cell borders too (positions just either side of
// whole coordinates, where the lattice changes cell). The stepped types are constant inside
// each lattice cube instead.
TEST_F(NoiseTest, SmallStepsGiveSmallChanges) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  constexpr Real kStep = 1e-7;
  // Bound on the slope of five octaves of any algorithm here, with room to spare; a jump at
  // a border would change the value by far more than kStep times it.
  constexpr Real kMaxSlope = 500.0;
  std::vector<Vector> points = RandomPositions(300, 30.0);
  for (const Vector& p : RandomPositions(100, 30.0, 11)) {
    points.emplace_back(std::round(p.x) - kStep / 2, p.y, p.z);
    points.emplace_back(p.x, std::round(p.y) - kStep / 2, std::round(p.z) - kStep / 2);
  }
  const Vector directions[] = {{kStep, 0, 0}, {0, kStep, 0}, {0, 0, kStep}};
  for (LONG type : AllTypes()) {
    if (IsStepped(type)) continue;
    Real steepest = 0.0;
    for (const Vector& p : points) {
      const Real v = noise->Noise(type, false, p, 0.0, 5.0);
      for (const Vector& d : directions) {
        steepest = std::max(steepest, std::abs(noise->Noise(type, false, p + d, 0.0, 5.0) - v));
      }
    }
    EXPECT_LT(steepest, kMaxSlope * kStep) << type;
  }
  for (LONG type : {1, 18}) {
    EXPECT_EQ(noise->Noise(type, false, Vector(2.01, -0.99, 5.5)),
              noise->Noise(type, false, Vector(2.99, -0.01, 5.01)))
        << type;
  }
}

// The octave count may be fractional: the value moves smoothly from one whole count to the
// next. Counts below 1 (and NaN) count as 1, counts above the limit as the limit.
TEST_F(NoiseTest, FractionalOctavesBlendSmoothly) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  const Vector p(1.37, -4.2, 0.66);
  for (LONG type : AllTypes()) {
    if (!C4DNoise::HasOctaves(type)) continue;
    const Real three = noise->Noise(type, false, p, 0.0, 3.0);
    EXPECT_NEAR(noise->Noise(type, false, p, 0.0, 3.0 + 1e-9), three, 1e-8) << type;
    EXPECT_NEAR(noise->Noise(type, false, p, 0.0, 3.0 - 1e-9), three, 1e-8) << type;
    EXPECT_NE(noise->Noise(type, false, p, 0.0, 3.5), three) << type;
    const Real one = noise->Noise(type, false, p, 0.0, 1.0);
    for (Real low : {0.0, -3.0, 0.5, std::numeric_limits<Real>::quiet_NaN()}) {
      EXPECT_EQ(noise->Noise(type, false, p, 0.0, low), one) << type << " octaves " << low;
    }
    EXPECT_EQ(noise->Noise(type, false, p, 0.0, 40.0), noise->Noise(type, false, p, 0.0, 16.0))
        << type;
  }
}

// ---- The arguments' identities ---------------------------------------------------------------

TEST_F(NoiseTest, TimeTwoDimensionsAndAbsoluteAsDocumented) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  for (LONG type : AllTypes()) {
    for (const Vector& p : RandomPositions(10, 8.0, type)) {
      const Real t = 0.375;
      // Three dimensions: the time shifts the position along the diagonal.
      EXPECT_TRUE(SameBits(noise->Noise(type, false, p, t, 4.0),
                           noise->Noise(type, false, p + Vector(t), 0.0, 4.0)))
          << type;
      // Two dimensions: z is replaced by the time.
      const Real flat = noise->Noise(type, true, p, t, 4.0);
      EXPECT_TRUE(SameBits(flat, noise->Noise(type, true, Vector(p.x, p.y, -9.0), t, 4.0)));
      EXPECT_TRUE(SameBits(flat, noise->Noise(type, false, Vector(p.x, p.y, t), 0.0, 4.0)));
      // Absolute folds about the middle.
      const Real v = noise->Noise(type, false, p, 0.0, 4.0);
      EXPECT_EQ(noise->Noise(type, false, p, 0.0, 4.0, true), std::abs(2.0 * v - 1.0)) << type;
      // No filtering: sample radius and detail attenuation change nothing.
      EXPECT_TRUE(SameBits(v, noise->Noise(type, false, p, 0.0, 4.0, false, 3.0, 0.9)));
    }
  }
}

// With a repeat, the pattern tiles with that period (the fixed sums too: lacunarity 2).
TEST_F(NoiseTest, RepeatTiles) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  constexpr LONG kPeriod = 5;
  for (LONG type : AllTypes()) {
    int differs = 0;
    for (const Vector& p : RandomPositions(10, 4.0, 100 + type)) {
      const Real v = noise->Noise(type, false, p, 0.0, 3.0, false, 0.25, 0.25, kPeriod);
      for (const Vector& shift : {Vector(kPeriod, 0, 0), Vector(0, -2 * kPeriod, kPeriod)}) {
        EXPECT_NEAR(noise->Noise(type, false, p + shift, 0.0, 3.0, false, 0.25, 0.25, kPeriod), v,
                    1e-9)
            << type;
      }
      if (noise->Noise(type, false, p + Vector(kPeriod, 0, 0), 0.0, 3.0) != v) ++differs;
    }
    EXPECT_GT(differs, 0) << type << ": without a repeat the pattern does not tile";
  }
}

// InitFbm weighs the octaves of types 3, 8, 15, 25 and 30 only; bad arguments are refused and
// change nothing; its octave limit caps the count.
TEST_F(NoiseTest, InitFbmPreparesItsTypesOnly) {
  NoisePtr fresh = MakeNoise();
  NoisePtr prepared = MakeNoise();
  ASSERT_TRUE(fresh && prepared);
  const Vector p(2.25, 0.6, -3.1);
  ASSERT_TRUE(prepared->InitFbm(16, 2.0, 0.5));  // the defaults
  for (LONG type : AllTypes()) {
    EXPECT_EQ(prepared->Noise(type, false, p, 0.0, 6.0), fresh->Noise(type, false, p, 0.0, 6.0));
  }

  ASSERT_TRUE(prepared->InitFbm(4, 2.7, 0.9));
  for (LONG type : AllTypes()) {
    const bool uses = GetNoiseTypeInfo(type).usesFbmWeights;
    const Real before = fresh->Noise(type, false, p, 0.0, 6.0);
    const Real after = prepared->Noise(type, false, p, 0.0, 6.0);
    EXPECT_EQ(before != after, uses) << type;
    if (uses) {
      EXPECT_EQ(after, prepared->Noise(type, false, p, 0.0, 4.0)) << type << ": capped at 4";
      EXPECT_NE(after, prepared->Noise(type, false, p, 0.0, 3.0)) << type;
    }
  }

  const Real kept = prepared->Noise(8, false, p, 0.0, 6.0);
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  for (auto [lacunarity, h] : {std::pair{1.0, 0.5},
                               {0.5, 0.5},
                               {17.0, 0.5},
                               {nan, 0.5},
                               {2.0, 9.0},
                               {2.0, -9.0},
                               {2.0, nan}}) {
    EXPECT_FALSE(prepared->InitFbm(5, lacunarity, h)) << lacunarity << ", " << h;
  }
  EXPECT_EQ(prepared->Noise(8, false, p, 0.0, 6.0), kept);
  // Octave limits beyond 1..16 are clamped, not refused.
  EXPECT_TRUE(prepared->InitFbm(0, 2.0, 0.5));
  EXPECT_EQ(prepared->Noise(8, false, p, 0.0, 6.0), prepared->Noise(8, false, p, 0.0, 1.0));
  EXPECT_TRUE(prepared->InitFbm(99, 2.0, 0.5));
  EXPECT_EQ(prepared->Noise(8, false, p, 0.0, 40.0), fresh->Noise(8, false, p, 0.0, 16.0));
}

// ---- The cellular search ---------------------------------------------------------------------

/// The nearest and second nearest squared distances from `q` to the feature points of `type`,
/// over the 7 × 7 × 7 cells around q's cell: the plain search, more cells than any point can
/// need.
std::pair<Real, Real> BruteForceFeatures(LONG type, const Vector& q) {
  const Real c[3] = {q.x, q.y, q.z};
  LLONG cell[3];
  Real t[3];
  for (int a = 0; a < 3; ++a) {
    const Real f = std::floor(c[a]);
    cell[a] = static_cast<LLONG>(f);
    t[a] = c[a] - f;
  }
  std::vector<Real> d;
  for (int z = -3; z <= 3; ++z) {
    for (int y = -3; y <= 3; ++y) {
      for (int x = -3; x <= 3; ++x) {
        const Vector f = kwhost::noise::FeatureOffset(C4DNoise::kDefaultSeed, type, cell[0] + x,
                                                      cell[1] + y, cell[2] + z);
        const Real dx = x + f.x - t[0];
        const Real dy = y + f.y - t[1];
        const Real dz = z + f.z - t[2];
        d.push_back(dx * dx + dy * dy + dz * dz);
      }
    }
  }
  std::partial_sort(d.begin(), d.begin() + 2, d.end());
  return {d[0], d[1]};
}

// The search skips the cells that cannot hold a nearer point; it must find exactly what the
// plain search over every cell finds, at random positions and at the awkward ones (corners,
// faces and centres of cells).
TEST_F(NoiseTest, CellularSearchMatchesBruteForce) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  std::vector<Vector> points = RandomPositions(2000, 40.0, 3);
  // Positions where the nearest or second nearest point of type 6, 28 or 29 lies two cells
  // away, beyond the 27 cells around: found by brute force, about one position in 30,000.
  const Vector farFeatures[] = {{28.503238680902669, 31.961081050522154, 9.2751362961521551},
                                {2.9594210611574496, 30.750282258731957, -6.9872075362817583},
                                {-7.9892854676277594, 8.9771219885534208, -24.289072684325184},
                                {-24.480040452539676, 24.629761014843609, -38.008325174175219},
                                {15.875544253876797, 1.7617290048391254, -1.0050578112556536},
                                {28.947067344744383, 1.2502264691081137, 20.845633741045468},
                                {-1.0725322024344877, -25.136675271724634, 21.003773820479346},
                                {0.99782410500593244, 35.529688276054372, -1.3106980424447627},
                                {-10.189468343006915, 14.008532470532671, 22.993609157339577},
                                {-1.0076156924941841, -29.497071512201739, 16.958182830002109}};
  points.insert(points.end(), std::begin(farFeatures), std::end(farFeatures));
  for (Real x : {-2.0, -1.5, 0.0, 0.5, 1.0, 7.999999999}) {
    for (Real y : {-1.0, 0.5, 3.0}) {
      for (Real z : {0.0, 0.5, -0.25}) points.emplace_back(x, y, z);
    }
  }
  constexpr Real kSqrt3 = 1.7320508075688772;
  for (const Vector& q : points) {
    const auto [d1f, d2f] = BruteForceFeatures(6, q);
    EXPECT_TRUE(SameBits(noise->Noise(6, false, q), std::min(std::sqrt(d1f), 1.0)));
    const auto [d1, d2] = BruteForceFeatures(28, q);
    EXPECT_TRUE(SameBits(noise->Noise(28, false, q), std::min(std::sqrt(d2) / kSqrt3, 1.0)));
    const auto [e1, e2] = BruteForceFeatures(29, q);
    EXPECT_TRUE(SameBits(noise->Noise(29, false, q), std::min(std::sqrt(e2) - std::sqrt(e1), 1.0)));
    ASSERT_LE(d2, 3.0) << "the second nearest point lies within √3";
  }
}

// ---- Fixed values ----------------------------------------------------------------------------

// Values of every type at three positions (default seed, 4 octaves): a change to any
// algorithm, its hashing or its constants shows here. Regenerate only on purpose.
TEST_F(NoiseTest, FixedValuesPerType) {
  NoisePtr noise = MakeNoise();
  ASSERT_NE(noise, nullptr);
  const Vector points[3] = {{0.3, 1.7, -2.2}, {-15.25, 4.5, 8.125}, {123.456, -78.9, 0.001}};
  // clang-format off
  const Real expected[NOISE_TYPE_LAST][3] = {
      {0.42397902601656967, 0.048488840347337803, 0.89518472839464935},  // 1
      {0.16162257193841997, 0.18834021886189778, 0.13561441605580668},  // 2
      {0.38566049661918905, 0.39095445834566556, 0.46905838416464346},  // 3
      {0.67573211905016817, 0.17503454192755075, 0.6264536254188362},  // 4
      {0.71665102082268495, 0.37613090852023479, 0.62870592096367661},  // 5
      {0.36437143600394051, 0.36731614061224299, 0.4669447379497928},  // 6
      {0.16279198359366334, 0.38992508649826052, 0.26800740257910699},  // 7
      {0.49370464470250219, 0.44151418005605153, 0.48925987354276645},  // 8
      {0.47018246579813872, 0.65030566556365754, 0.55551137517655769},  // 9
      {0.45253485355628736, 0.46132440247270012, 0.37776454448663893},  // 10
      {0.43468627624650535, 0.41183109698436587, 0.56387827158307879},  // 11
      {0.319196459110134, 0.040690023314137957, 0.34330596844688566},  // 12
      {0.46576231940592655, 0.78232259303331375, 0.26673409362817735},  // 13
      {0.46817493357479906, 0.5204071008144403, 0.60001763797273522},  // 14
      {0.43187412043853435, 0.57586038718495158, 0.394420397189441},  // 15
      {0.58456592109438199, 0.64277369531939021, 0.35410105340406056},  // 16
      {0.27855747841119582, 0.40902269283930459, 0.14995823834524807},  // 17
      {0.83151870745075751, 0.8030340389916788, 0.61679472792921286},  // 18
      {0.73194584603671353, 0.56058506508690586, 0.66277798805776267},  // 19
      {0.1492703667999038, 0.23374812967622305, 0.29270033536957546},  // 20
      {0.13394763034036913, 0.028775040308634439, 0.13529517906993224},  // 21
      {0.77856713045071357, 0.93812752489311746, 0.62596247032756558},  // 22
      {0.28005244137185309, 0.24528111219406129, 0.1904107038578198},  // 23
      {0.59908953912501839, 0.40537623909105214, 0.20418823792884533},  // 24
      {0.50984236442151842, 0.38032149478462735, 0.50113603227904668},  // 25
      {0.31757099353687884, 0.38589629420895755, 0.4846548737786382},  // 26
      {0.7595059237074635, 0.59420635343822692, 0.57703842869839284},  // 27
      {0.45703830284481151, 0.55977057331815228, 0.40251041039075103},  // 28
      {0.16502782286913187, 0.13650456772500497, 0.035128531682360631},  // 29
      {0.59028757486851047, 0.65866180674502295, 0.51642191425460082},  // 30
      {0.35819144580428797, 0.59106052666902542, 0.49629714619267212},  // 31
      {0.74754833302966772, 0.30929916972347321, 0.73824060356761068},  // 32
      {0.69422588308309219, 0.60192412505157489, 0.54820326541911091},  // 33
  };
  // clang-format on
  for (LONG type : AllTypes()) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(noise->Noise(type, false, points[i], 0.0, 4.0), expected[type - 1][i], 1e-12)
          << "type " << type << " at " << i;
    }
  }
}

// ---- Memory ----------------------------------------------------------------------------------

TEST_F(NoiseTest, AllocFailsCleanly) {
  const LLONG before = kwhost::memory::LiveBlocks("host\\noise");
  kwhost::memory::FailAllocation(1);
  C4DNoise* noise = C4DNoise::Alloc(5);
  kwhost::memory::FailAllocation(0);
  EXPECT_EQ(noise, nullptr);
  EXPECT_EQ(kwhost::memory::LiveBlocks("host\\noise"), before);

  noise = C4DNoise::Alloc(5);
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(kwhost::memory::LiveBlocks("host\\noise"), before + 1);
  C4DNoise::Free(noise);
  EXPECT_EQ(noise, nullptr);
  EXPECT_EQ(kwhost::memory::LiveBlocks("host\\noise"), before);
  C4DNoise::Free(noise);  // null is ignored
}

}  // namespace

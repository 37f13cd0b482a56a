#include "deformers/vexwarp/kw_pointcache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "deformers/common/kw_geometry.h"
#include "kwtest.h"

namespace {

using kwtest::VectorNear;
namespace memory = kwhost::memory;

constexpr LONG kIdent = 1032036;
constexpr LONG kPoints = 4;

/// The object-local point i of recorded frame k: its x tells the frame, its z the point.
Vector FramePoint(LONG k, LONG i) {
  return Vector(100.0 * k, 1.0 + k * 0.5, -i);
}

/// The global matrix of recorded frame k: turning about Y and moving along X.
Matrix FrameMatrix(LONG k) {
  const Real a = 0.3 * k;
  return Matrix(Vector(10.0 * k, 0, 0), Vector(std::cos(a), 0, -std::sin(a)), Vector(0, 1, 0),
                Vector(std::sin(a), 0, std::cos(a)));
}

class PointCacheTest : public kwtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    object = kwtest::MakePolygonObject(std::vector<Vector>(kPoints), {});
    ASSERT_NE(object, nullptr);
  }
  void TearDown() override {
    BaseObject* op = object;
    BaseObject::Free(op);
    HostTest::TearDown();
  }

  /// Puts frame k's points and matrix on the object.
  void PoseFrame(LONG k) {
    for (LONG i = 0; i < kPoints; ++i) object->GetPointW()[i] = FramePoint(k, i);
    object->SetMg(FrameMatrix(k));
  }

  /// Starts `cache` at `rate` and `start` and records `frames` frames.
  void Record(KWPointCache& cache, LONG frames, LONG rate = 25, BaseTime start = BaseTime()) {
    cache.Start(rate, start);
    for (LONG k = 0; k < frames; ++k) {
      PoseFrame(k);
      ASSERT_TRUE(cache.AddFrame(object));
    }
  }

  /// The recorded frame a same-rate lookup answers with (by the x of its points), or -1 when
  /// the lookup fails. Checks that every point and the matrix are that frame's.
  LONG LookedUpFrame(const KWPointCache& cache, const BaseTime& t, LONG policy) {
    Vector* points = nullptr;
    Matrix mg;
    if (!cache.Lookup(t, cache.GetFrameRate(), &points, &mg, policy)) {
      EXPECT_EQ(points, nullptr);
      return -1;
    }
    const LONG k = static_cast<LONG>(points[0].x / 100.0);
    for (LONG i = 0; i < cache.GetPointCount(); ++i) EXPECT_EQ(points[i], FramePoint(k, i));
    EXPECT_EQ(mg, FrameMatrix(k));
    GeFree(points);
    return k;
  }

  /// Every frame of `cache` equals the recorded frame of the same index, bit for bit.
  void ExpectRecordedFrames(const KWPointCache& cache, LONG frames) {
    ASSERT_EQ(cache.GetFrameCount(), frames);
    for (LONG k = 0; k < frames; ++k) {
      EXPECT_EQ(LookedUpFrame(cache, BaseTime(k, cache.GetFrameRate()) + cache.GetStartTime(),
                              kPointCacheFail),
                k);
    }
  }

  /// The stream `write` puts into memory, as bytes.
  static std::vector<std::uint8_t> Stream(const std::function<void(HyperFile&)>& write) {
    return kwtest::MemoryStream(kIdent, write);
  }

  /// Reads `bytes` into `cache`; `hf` is left open for inspection.
  static Bool Read(HyperFile& hf, const std::vector<std::uint8_t>& bytes, KWPointCache& cache,
                   PointCacheLayout layout) {
    EXPECT_TRUE(hf.OpenMemoryRead(kIdent, bytes.data(), static_cast<LLONG>(bytes.size())));
    return cache.ReadFromFile(&hf, layout);
  }

  PolygonObject* object = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Frames and lookups at the cache's own rate

TEST_F(PointCacheTest, NeverStartedReadOrCopiedAnswersNothing) {
  KWPointCache cache;
  EXPECT_FALSE(cache.IsUsable());
  EXPECT_EQ(cache.GetFrameRate(), 1);
  EXPECT_EQ(cache.GetPointCount(), 0);
  for (LONG k = 0; k < 3; ++k) {
    PoseFrame(k);
    ASSERT_TRUE(cache.AddFrame(object));
  }
  EXPECT_EQ(cache.GetFrameCount(), 3);
  EXPECT_EQ(LookedUpFrame(cache, BaseTime(1, 1), kPointCacheClamp), -1);
  Vector* points = nullptr;
  Matrix mg;
  EXPECT_FALSE(cache.Lookup(BaseTime(1, 2), 30, &points, &mg, kPointCacheLoop));
  EXPECT_EQ(points, nullptr);
}

TEST_F(PointCacheTest, LookupsAtTwentyFiveFramesPerSecond) {
  KWPointCache cache;
  Record(cache, 10);
  struct Case {
    Real seconds;
    LONG policy;
    LONG frame;  // -1: no answer
  } cases[] = {
      {0.3, kPointCacheFail, 8},           // e = 7.5 rounds up
      {0.5, kPointCacheFail, -1},          // index 13
      {0.5, kPointCacheClamp, 9},          //
      {0.5, kPointCacheClamp2, 9},         //
      {0.5, kPointCacheLoop, 3},           // 13 − 10
      {-0.01, kPointCacheFail, 0},         // e = −0.25 rounds toward zero
      {-0.5, kPointCacheClamp, 0},         // e = −12.5 gives −12
      {-0.5, kPointCacheLoop, 8},          // −12 + 20
      {0.36, kPointCacheFail, 9},          // the last frame
      {0.4, kPointCacheFail, -1},          // one past it
      {0.4, 7, -1},                        // an unknown policy fails
      {400000000.12, kPointCacheLoop, 3},  // 10^10 + 3 frames on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s, policy " << c.policy);
    EXPECT_EQ(LookedUpFrame(cache, BaseTime::FromSeconds(c.seconds), c.policy), c.frame);
  }
}

TEST_F(PointCacheTest, FrameIndexRoundsHalfUpAndNegativeFractionsTowardZero) {
  KWPointCache cache;
  Record(cache, 10, 10, BaseTime(1, 1));  // frames every 0.1 s from 1 s
  struct Case {
    Real frames;  // e, in frames from the start
    LONG index;   // under the loop policy
  } cases[] = {{2.0, 2},  {2.49, 2}, {2.5, 3},  {2.99, 3}, {-0.25, 0},
               {-0.5, 0}, {-0.7, 0}, {-1.7, 9}, {-2.5, 8}, {-10.0, 0}};
  for (const Case& c : cases) {
    LONG index = -99;
    EXPECT_TRUE(
        cache.FrameIndex(BaseTime::FromSeconds(1.0 + c.frames / 10.0), kPointCacheLoop, &index));
    EXPECT_EQ(index, c.index) << "e = " << c.frames;
  }

  LONG index = -99;
  KWPointCache empty;
  empty.Start(25, BaseTime());
  EXPECT_FALSE(empty.FrameIndex(BaseTime(), kPointCacheClamp, &index));
  EXPECT_EQ(index, -99);
}

TEST_F(PointCacheTest, AddFrameRefusesAnotherPointCount) {
  KWPointCache cache;
  Record(cache, 2);
  EXPECT_EQ(cache.GetPointCount(), kPoints);
  ASSERT_TRUE(object->ResizePoints(kPoints + 1));
  EXPECT_FALSE(cache.AddFrame(object));
  EXPECT_FALSE(cache.AddFrame(nullptr));
  EXPECT_EQ(cache.GetFrameCount(), 2);
  EXPECT_EQ(cache.GetPointCount(), kPoints);
}

TEST_F(PointCacheTest, StartAndFlushKeepWhatTheyShould) {
  KWPointCache cache;
  Record(cache, 3, 30, BaseTime(2, 1));
  cache.Flush();
  EXPECT_EQ(cache.GetFrameCount(), 0);
  EXPECT_EQ(cache.GetStartTime(), BaseTime());
  EXPECT_EQ(cache.GetFrameRate(), 30);
  EXPECT_EQ(cache.GetPointCount(), kPoints);
  EXPECT_TRUE(cache.IsUsable());

  // After a flush the first frame sets the point count anew.
  ASSERT_TRUE(object->ResizePoints(2));
  EXPECT_TRUE(cache.AddFrame(object));
  EXPECT_EQ(cache.GetPointCount(), 2);
  cache.Start(12, BaseTime(1, 4));
  EXPECT_EQ(cache.GetFrameCount(), 0);
  EXPECT_EQ(cache.GetFrameRate(), 12);
  EXPECT_EQ(cache.GetStartTime(), BaseTime(1, 4));
}

// ---------------------------------------------------------------------------------------------
// The grid and lookups at another rate

/// FloorToFrame as a walk from the start time, one frame at a time.
BaseTime WalkToFrame(const BaseTime& start, LONG rate, const BaseTime& t) {
  const BaseTime step(1, rate);
  BaseTime p = start;
  while (p + step <= t) p = p + step;
  while (!(p <= t)) p = p - step;
  return p;
}

TEST_F(PointCacheTest, FloorToFrameAgreesWithTheWalk) {
  std::mt19937 random(7);
  const LONG rates[] = {1, 12, 24, 25, 30, 60};
  const LONG denominators[] = {1, 3, 24, 25, 30, 105000};
  for (int round = 0; round < 2000; ++round) {
    const LONG rate = rates[random() % 6];
    const BaseTime start(static_cast<LONG>(random() % 2001) - 1000, denominators[random() % 6]);
    const LONG den = denominators[random() % 6];
    // Within 200 frames of the start either way, and often on a grid time.
    const BaseTime offset = random() % 3 == 0
                                ? BaseTime(static_cast<LONG>(random() % 401) - 200, rate)
                                : BaseTime(static_cast<LONG>(random() % 4001) - 2000, den * 100);
    const BaseTime t = start + offset;
    KWPointCache cache;
    cache.Start(rate, start);
    const BaseTime p = cache.FloorToFrame(t);
    const BaseTime walked = WalkToFrame(start, rate, t);
    ASSERT_EQ(p.GetNumerator(), walked.GetNumerator()) << round;
    ASSERT_EQ(p.GetDenominator(), walked.GetDenominator()) << round;
    ASSERT_TRUE(p <= t && t < p + BaseTime(1, rate)) << round;
  }
}

TEST_F(PointCacheTest, FloorToFrameFarFromTheStartAndWithoutAGrid) {
  KWPointCache cache;
  cache.Start(25, BaseTime(1, 50));
  // 10^7 s away: found in a few steps, not 2.5 · 10^8.
  const BaseTime far = BaseTime(10000000, 1) + BaseTime(3, 100);
  const BaseTime p = cache.FloorToFrame(far);
  EXPECT_EQ(p, BaseTime(10000000, 1) + BaseTime(1, 50));
  EXPECT_EQ(cache.FloorToFrame(BaseTime(-1, 1)), BaseTime(-51, 50));

  cache.Start(0, BaseTime());
  EXPECT_EQ(cache.FloorToFrame(BaseTime(7, 3)), BaseTime(7, 3));
}

TEST_F(PointCacheTest, ThirtyFramesPerSecondIntoTwentyFiveBlendsNeighbours) {
  KWPointCache cache;
  Record(cache, 10);
  Vector* points = nullptr;
  Matrix mg;
  // 0.1 s lies halfway between frame 2 (0.08 s) and frame 3 (0.12 s).
  ASSERT_TRUE(cache.Lookup(BaseTime(3, 30), 30, &points, &mg, kPointCacheFail));
  EXPECT_EQ(mg, FrameMatrix(2));
  for (LONG i = 0; i < kPoints; ++i) {
    // In frame 2's object space; taken to global space it is the straight blend of the two
    // frames' global positions.
    const Vector blended =
        0.5 * (FrameMatrix(2) * FramePoint(2, i)) + 0.5 * (FrameMatrix(3) * FramePoint(3, i));
    EXPECT_TRUE(VectorNear(blended, mg * points[i], 1e-12)) << i;
  }
  GeFree(points);

  // On a grid time the blend is that frame exactly.
  ASSERT_TRUE(cache.Lookup(BaseTime(2, 25), 50, &points, &mg, kPointCacheFail));
  EXPECT_EQ(mg, FrameMatrix(2));
  for (LONG i = 0; i < kPoints; ++i) EXPECT_TRUE(VectorNear(FramePoint(2, i), points[i], 1e-12));
  GeFree(points);
}

TEST_F(PointCacheTest, BlendPastTheLastFrameFollowsThePolicy) {
  KWPointCache cache;
  Record(cache, 10);
  Vector* points = nullptr;
  Matrix mg;
  const BaseTime afterLast(37, 100);  // between frame 9 (0.36 s) and a frame 10 that is not there
  EXPECT_FALSE(cache.Lookup(afterLast, 30, &points, &mg, kPointCacheFail));
  EXPECT_EQ(points, nullptr);

  // Clamped, frame 9 blends with itself.
  ASSERT_TRUE(cache.Lookup(afterLast, 30, &points, &mg, kPointCacheClamp));
  EXPECT_EQ(mg, FrameMatrix(9));
  for (LONG i = 0; i < kPoints; ++i) EXPECT_TRUE(VectorNear(FramePoint(9, i), points[i], 1e-12));
  GeFree(points);

  // Looped, frame 9 blends towards frame 0 a quarter of the way.
  ASSERT_TRUE(cache.Lookup(afterLast, 30, &points, &mg, kPointCacheLoop));
  EXPECT_EQ(mg, FrameMatrix(9));
  const Vector toward =
      0.75 * (FrameMatrix(9) * FramePoint(9, 1)) + 0.25 * (FrameMatrix(0) * FramePoint(0, 1));
  EXPECT_TRUE(VectorNear(toward, mg * points[1], 1e-9));
  GeFree(points);
}

// An owner tells a time the cache does not cover from memory running out by asking first.
TEST_F(PointCacheTest, CoversAnswersWhereTheLookupDoes) {
  KWPointCache never;
  KWPointCache cache;
  Record(cache, 10);
  for (const LONG rate : {25, 30}) {
    for (const LONG policy : {kPointCacheFail, kPointCacheClamp, kPointCacheLoop, 7}) {
      for (Real t = -0.2; t < 0.6; t += 0.013) {
        const BaseTime time = BaseTime::FromSeconds(t);
        Vector* points = nullptr;
        Matrix mg;
        const Bool found = cache.Lookup(time, rate, &points, &mg, policy);
        GeFree(points);
        EXPECT_EQ(cache.Covers(time, rate, policy), found) << rate << " " << policy << " " << t;
        EXPECT_FALSE(never.Covers(time, rate, policy));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Scene files

TEST_F(PointCacheTest, AnEmptyCacheWritesTwoIntegersThatChangeNothingOnReading) {
  KWPointCache empty;
  const auto bytes = Stream(
      [&](HyperFile& hf) { EXPECT_TRUE(empty.WriteToFile(&hf, PointCacheContent::kFrames)); });
  {
    HyperFile hf;
    ASSERT_TRUE(hf.OpenMemoryRead(kIdent, bytes.data(), static_cast<LLONG>(bytes.size())));
    LONG version = -1, count = -1;
    EXPECT_TRUE(hf.ReadLong(&version) && hf.ReadLong(&count));
    EXPECT_EQ(version, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(hf.GetRemainingBytes(), 0);
  }
  // Neither a recorded cache nor an untouched one changes.
  for (LONG frames : {0, 3}) {
    KWPointCache cache;
    if (frames > 0) Record(cache, frames, 30, BaseTime(1, 3));
    HyperFile hf;
    EXPECT_TRUE(Read(hf, bytes, cache, PointCacheLayout::kCurrent));
    EXPECT_EQ(cache.IsUsable(), frames > 0);
    EXPECT_EQ(cache.GetFrameRate(), frames > 0 ? 30 : 1);
    EXPECT_EQ(cache.GetStartTime(), frames > 0 ? BaseTime(1, 3) : BaseTime());
    if (frames > 0) ExpectRecordedFrames(cache, frames);
  }
}

TEST_F(PointCacheTest, HeaderOnlyGivesAUsableCacheWithoutFrames) {
  KWPointCache cache;
  Record(cache, 3, 24, BaseTime(5, 24));
  const auto bytes = Stream(
      [&](HyperFile& hf) { EXPECT_TRUE(cache.WriteToFile(&hf, PointCacheContent::kHeaderOnly)); });
  KWPointCache read;
  HyperFile hf;
  ASSERT_TRUE(Read(hf, bytes, read, PointCacheLayout::kCurrent));
  EXPECT_EQ(hf.GetRemainingBytes(), 0);
  EXPECT_TRUE(read.IsUsable());
  EXPECT_EQ(read.GetFrameCount(), 0);
  EXPECT_EQ(read.GetPointCount(), kPoints);
  EXPECT_EQ(read.GetFrameRate(), 24);
  EXPECT_EQ(read.GetStartTime(), BaseTime(5, 24));
  EXPECT_EQ(LookedUpFrame(read, BaseTime(5, 24), kPointCacheClamp), -1);
}

/// The older layout of `frames` recorded frames: no version, a second time after the start,
/// an integer after every frame.
void WriteLegacy(HyperFile& hf, LONG frames, LONG rate, const BaseTime& start) {
  hf.WriteLong(frames);
  hf.WriteLong(kPoints);
  hf.WriteTime(start);
  hf.WriteTime(BaseTime(999, 1));
  hf.WriteLong(rate);
  for (LONG k = 0; k < frames; ++k) {
    for (LONG i = 0; i < kPoints; ++i) hf.WriteVector(FramePoint(k, i));
    hf.WriteMatrix(FrameMatrix(k));
    hf.WriteLong(-5);
  }
}

TEST_F(PointCacheTest, FramesRoundTripInBothLayouts) {
  KWPointCache recorded;
  Record(recorded, 5, 30, BaseTime(-1, 2));
  const auto current = Stream(
      [&](HyperFile& hf) { EXPECT_TRUE(recorded.WriteToFile(&hf, PointCacheContent::kFrames)); });
  const auto legacy = Stream([](HyperFile& hf) { WriteLegacy(hf, 5, 30, BaseTime(-1, 2)); });
  for (PointCacheLayout layout : {PointCacheLayout::kCurrent, PointCacheLayout::kLegacy}) {
    const Bool isLegacy = layout == PointCacheLayout::kLegacy;
    SCOPED_TRACE(isLegacy ? "legacy" : "current");
    KWPointCache read;
    HyperFile hf;
    ASSERT_TRUE(Read(hf, isLegacy ? legacy : current, read, layout));
    EXPECT_EQ(hf.GetRemainingBytes(), 0);
    EXPECT_TRUE(read.IsUsable());
    EXPECT_EQ(read.GetPointCount(), kPoints);
    EXPECT_EQ(read.GetFrameRate(), 30);
    EXPECT_EQ(read.GetStartTime(), BaseTime(-1, 2));
    ExpectRecordedFrames(read, 5);
  }
}

/// The current layout's header of `frames` frames of `points` points at 25 fps from 0 s.
void WriteHeader(HyperFile& hf, LONG frames, LONG points) {
  for (LONG v : {0, frames, points}) hf.WriteLong(v);
  hf.WriteTime(BaseTime());
  for (LONG v : {25, 0}) hf.WriteLong(v);
}

TEST_F(PointCacheTest, DamagedScenesFailAndFlush) {
  struct Case {
    const char* what;
    std::function<void(HyperFile&)> write;
    FILEERROR error;
  } cases[] = {
      {"negative point count with frames", [](HyperFile& hf) { WriteHeader(hf, 2, -3); },
       FILEERROR_INVALID},
      {"more frames than the stream holds",
       [](HyperFile& hf) { WriteHeader(hf, 0x7fffffff, 0x7fffffff); }, FILEERROR_INVALID},
      {"one frame short",
       [](HyperFile& hf) {
         WriteHeader(hf, 2, 1);
         hf.WriteVector(Vector(1));
         hf.WriteMatrix(Matrix());
       },
       FILEERROR_INVALID},
      {"a vector where the matrix belongs",
       [](HyperFile& hf) {
         WriteHeader(hf, 1, 1);
         // Five vectors take as many bytes as a frame of one point.
         for (LONG i = 0; i < 5; ++i) hf.WriteVector(Vector(i));
       },
       FILEERROR_WRONG_VALUE},
      {"a real for the point count",
       [](HyperFile& hf) {
         for (LONG v : {0, 1}) hf.WriteLong(v);
         hf.WriteReal(4.0);
       },
       FILEERROR_WRONG_VALUE},
      {"nothing after the frame count",
       [](HyperFile& hf) {
         for (LONG v : {0, 1}) hf.WriteLong(v);
       },
       FILEERROR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = Stream(c.write);
    KWPointCache cache;
    Record(cache, 2, 30, BaseTime(1, 3));
    const LLONG blocks = memory::LiveBlocks(kPointCacheSourceTag);
    const memory::AllocationCounter allocations;
    HyperFile hf;
    EXPECT_FALSE(Read(hf, bytes, cache, PointCacheLayout::kCurrent));
    EXPECT_EQ(hf.GetError(), c.error);
    EXPECT_EQ(cache.GetFrameCount(), 0);
    EXPECT_EQ(cache.GetStartTime(), BaseTime());
    // The two recorded frames went; nothing new stayed.
    EXPECT_EQ(memory::LiveBlocks(kPointCacheSourceTag), blocks - 2);
    EXPECT_LE(allocations.Count(), 3) << "allocated for frames the stream cannot hold";
  }
}

TEST_F(PointCacheTest, AFrameRateOfZeroOrBelowReadsButAnswersNothing) {
  for (LONG rate : {0, -25}) {
    SCOPED_TRACE(rate);
    const auto bytes = Stream([&](HyperFile& hf) { WriteLegacy(hf, 2, rate, BaseTime(1, 1)); });
    KWPointCache cache;
    HyperFile hf;
    ASSERT_TRUE(Read(hf, bytes, cache, PointCacheLayout::kLegacy));
    EXPECT_EQ(cache.GetFrameCount(), 2);
    EXPECT_TRUE(cache.IsUsable());
    Vector* points = nullptr;
    Matrix mg;
    for (LONG callerRate : {rate, 25}) {
      EXPECT_FALSE(cache.Lookup(BaseTime(1, 1), callerRate, &points, &mg, kPointCacheClamp));
      EXPECT_EQ(points, nullptr);
    }
    LONG index = -99;
    EXPECT_FALSE(cache.FrameIndex(BaseTime(1, 1), kPointCacheClamp, &index));
    EXPECT_EQ(cache.FloorToFrame(BaseTime(3, 2)), BaseTime(3, 2));
  }
}

TEST_F(PointCacheTest, FailedWritesStopTheWriting) {
  KWPointCache cache;
  Record(cache, 40);
  HyperFile hf;
  ASSERT_TRUE(hf.OpenMemoryWrite(kIdent));
  memory::FailAllocation(1);  // the stream's first growth
  EXPECT_FALSE(cache.WriteToFile(&hf, PointCacheContent::kFrames));
  EXPECT_EQ(hf.GetError(), FILEERROR_OUTOFMEMORY);
  EXPECT_FALSE(cache.WriteToFile(nullptr, PointCacheContent::kFrames));
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST_F(PointCacheTest, CopyFromTakesEverythingAndOwnsItsFrames) {
  KWPointCache source;
  Record(source, 4, 30, BaseTime(1, 6));
  KWPointCache copy;
  Record(copy, 7);
  ASSERT_TRUE(copy.CopyFrom(source));
  EXPECT_TRUE(copy.IsUsable());
  EXPECT_EQ(copy.GetFrameRate(), 30);
  EXPECT_EQ(copy.GetStartTime(), BaseTime(1, 6));
  EXPECT_EQ(copy.GetPointCount(), kPoints);
  source.Flush();
  ExpectRecordedFrames(copy, 4);
  EXPECT_TRUE(copy.CopyFrom(copy));
  ExpectRecordedFrames(copy, 4);

  // A source without frames leaves the point count at -1.
  KWPointCache empty;
  empty.Start(12, BaseTime(1, 1));
  ASSERT_TRUE(copy.CopyFrom(empty));
  EXPECT_EQ(copy.GetFrameCount(), 0);
  EXPECT_EQ(copy.GetPointCount(), -1);
  EXPECT_EQ(copy.GetFrameRate(), 12);
  EXPECT_TRUE(copy.IsUsable());
}

// ---------------------------------------------------------------------------------------------
// Exhausted memory: every allocation of each operation fails once in turn

/// Runs `operation` with the n-th allocation failing, for n = 1, 2, … until it succeeds;
/// `failed` checks the state after each failure. Returns the number of failures seen.
int FailEachAllocation(const std::function<Bool()>& operation,
                       const std::function<void()>& failed) {
  for (int n = 1; n < 100; ++n) {
    memory::FailAllocation(n);
    const Bool ok = operation();
    memory::FailAllocation(0);
    if (ok) return n - 1;
    failed();
  }
  ADD_FAILURE() << "never succeeded";
  return -1;
}

TEST_F(PointCacheTest, AddFrameOutOfMemoryLeavesTheCacheAsItWas) {
  // Into an empty cache (both arrays allocate) and into one whose arrays are full and grow.
  for (LONG before : {0, 8}) {
    SCOPED_TRACE(before);
    KWPointCache cache;
    Record(cache, before);
    PoseFrame(before);
    const LLONG blocks = memory::LiveBlocks(kPointCacheSourceTag);
    const int failures =
        FailEachAllocation([&] { return cache.AddFrame(object); },
                           [&] {
                             ExpectRecordedFrames(cache, before);
                             EXPECT_EQ(cache.GetPointCount(), before > 0 ? kPoints : 0);
                             // A grown array may stay; a frame may not.
                             EXPECT_LE(memory::LiveBlocks(kPointCacheSourceTag), blocks + 2);
                           });
    EXPECT_EQ(failures, 3);  // the buffer, the frames' array, the matrices' array
    ExpectRecordedFrames(cache, before + 1);
  }
}

TEST_F(PointCacheTest, LookupOutOfMemoryFailsAndLeaksNothing) {
  KWPointCache cache;
  Record(cache, 10);
  for (LONG callerRate : {25, 30}) {
    Vector* points = nullptr;
    Matrix mg;
    const LLONG blocks = memory::LiveBlocks(kPointCacheSourceTag);
    const int failures = FailEachAllocation(
        [&] { return cache.Lookup(BaseTime(3, 30), callerRate, &points, &mg, kPointCacheFail); },
        [&] {
          EXPECT_EQ(points, nullptr);
          EXPECT_EQ(memory::LiveBlocks(kPointCacheSourceTag), blocks);
        });
    EXPECT_EQ(failures, 1);
    GeFree(points);
  }
}

TEST_F(PointCacheTest, ReadAndCopyOutOfMemoryLeaveTheCacheFlushed) {
  KWPointCache recorded;
  Record(recorded, 12, 30, BaseTime(1, 3));
  const auto current = Stream(
      [&](HyperFile& hf) { EXPECT_TRUE(recorded.WriteToFile(&hf, PointCacheContent::kFrames)); });
  const auto legacy = Stream([](HyperFile& hf) { WriteLegacy(hf, 12, 30, BaseTime(1, 3)); });
  const auto expectFlushed = [](const KWPointCache& cache) {
    EXPECT_EQ(cache.GetFrameCount(), 0);
    EXPECT_EQ(cache.GetStartTime(), BaseTime());
  };
  for (PointCacheLayout layout : {PointCacheLayout::kCurrent, PointCacheLayout::kLegacy}) {
    const Bool isLegacy = layout == PointCacheLayout::kLegacy;
    SCOPED_TRACE(isLegacy ? "legacy" : "current");
    KWPointCache cache;
    Record(cache, 2);
    const int failures = FailEachAllocation(
        [&] {
          HyperFile hf;
          return Read(hf, isLegacy ? legacy : current, cache, layout);
        },
        [&] { expectFlushed(cache); });
    EXPECT_GE(failures, 12);  // at least every frame's buffer
    ExpectRecordedFrames(cache, 12);
  }

  KWPointCache copy;
  const int failures =
      FailEachAllocation([&] { return copy.CopyFrom(recorded); }, [&] { expectFlushed(copy); });
  EXPECT_GE(failures, 12);
  ExpectRecordedFrames(copy, 12);
}

}  // namespace

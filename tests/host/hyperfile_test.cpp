// HyperFile streams: every value kind round trips on a file and in memory, the encoding is the
// documented one, and damaged streams fail cleanly without allocating for lengths they cannot
// hold.
#include "kwhost/hyperfile.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kwhost/app/testing.h"
#include "kwhost/memory.h"

namespace {

namespace memory = kwhost::memory;
using Bytes = std::vector<std::uint8_t>;

// The ident is written into each header and must match on open. In the little-endian header it
// appears as the bytes 0x57 0x4b 0 0.
constexpr LONG kIdent = 0x4b57;
// 4 magic bytes plus a 4-byte version plus a 4-byte ident make 12.
constexpr size_t kHeaderSize = 12;

class HyperFileTest : public ::testing::Test {
 protected:
  // Allocation-failure injection is reset first. The live block count is then recorded so that
  // TearDown can detect blocks a test leaves behind.
  void SetUp() override {
    memory::FailAllocation(0);
    liveBlocks = memory::LiveBlocks();
  }
  void TearDown() override {
    // An armed failure is reset before the leak check, so the check itself cannot trip on it.
    memory::FailAllocation(0);
    EXPECT_EQ(memory::LiveBlocks(), liveBlocks) << "host blocks leaked";
  }

  /// The bytes of a stream written to memory by `write`.
  static Bytes Written(const std::function<void(HyperFile&)>& write) {
    // The buffer is read only after Close succeeds, then copied into a vector while hf still
    // exists.
    HyperFile hf;
    EXPECT_TRUE(hf.OpenMemoryWrite(kIdent));
    write(hf);
    EXPECT_TRUE(hf.Close());
    const auto* data = static_cast<const std::uint8_t*>(hf.GetMemory());
    return Bytes(data, data + hf.GetMemorySize());
  }

  LLONG liveBlocks = 0;
};

// One value of every kind, with the values that break careless encodings; also what a reader
// reads back.
struct Sample {
  // Zero and both extremes of LONG expose sign and width mistakes.
  LONG longs[3] = {0, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()};
  LLONG llongs[2] = {std::numeric_limits<LLONG>::min(), 0x0102030405060708LL};
  // -0.0 and NaN are only distinguishable bit for bit, which is why ExpectSame compares bit
  // patterns. denorm_min and infinity cover the remaining special encodings.
  Real reals[5] = {-0.0, 1.0 / 3.0, std::numeric_limits<Real>::infinity(),
                   std::numeric_limits<Real>::denorm_min(), std::nan("")};
  Bool flags[2] = {true, false};
  // The time has a negative numerator.
  BaseTime time{-7, 30};
  Vector vector{1e300, -2.5, 0.1};
  Matrix matrix{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  // The explicit length of 6 keeps the embedded NUL and the two-byte UTF-8 character; the second
  // text is empty.
  String texts[2] = {std::string("a\0b \xc3\xa9", 6), ""};
  // The empty block is written as a null pointer with size 0.
  Bytes blocks[2] = {{0, 1, 2, 255, 254}, {}};
};

void WriteSample(HyperFile& hf, const Sample& s) {
  for (LONG v : s.longs) EXPECT_TRUE(hf.WriteLong(v));
  for (LLONG v : s.llongs) EXPECT_TRUE(hf.WriteLLong(v));
  for (Real v : s.reals) EXPECT_TRUE(hf.WriteReal(v));
  for (Bool v : s.flags) EXPECT_TRUE(hf.WriteBool(v));
  EXPECT_TRUE(hf.WriteTime(s.time));
  EXPECT_TRUE(hf.WriteVector(s.vector));
  EXPECT_TRUE(hf.WriteMatrix(s.matrix));
  for (const String& v : s.texts) EXPECT_TRUE(hf.WriteString(v));
  for (const Bytes& v : s.blocks) {
    // A null pointer is passed only together with size 0; nullptr with size 3 is rejected with
    // FILEERROR_INVALID further down.
    EXPECT_TRUE(hf.WriteMemory(v.empty() ? nullptr : v.data(), static_cast<LLONG>(v.size())));
  }
}

/// Reads the values `WriteSample` writes into `s`, in its order; false at the first read that
/// fails.
Bool ReadSample(HyperFile& hf, Sample* s) {
  for (LONG& v : s->longs) {
    if (!hf.ReadLong(&v)) return false;
  }
  for (LLONG& v : s->llongs) {
    if (!hf.ReadLLong(&v)) return false;
  }
  for (Real& v : s->reals) {
    if (!hf.ReadReal(&v)) return false;
  }
  for (Bool& v : s->flags) {
    if (!hf.ReadBool(&v)) return false;
  }
  if (!hf.ReadTime(&s->time) || !hf.ReadVector(&s->vector) || !hf.ReadMatrix(&s->matrix)) {
    return false;
  }
  for (String& v : s->texts) {
    if (!hf.ReadString(&v)) return false;
  }
  for (Bytes& v : s->blocks) {
    void* data = nullptr;
    // The size starts at -1 so that a read which forgets to set it is noticed. For the empty
    // block, data may stay null with size 0, and assign then copies an empty range.
    LLONG size = -1;
    if (!hf.ReadMemory(&data, &size)) return false;
    v.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    // ReadMemory hands the caller a host block. Freeing it here keeps the TearDown leak check
    // balanced.
    GeFree(data);
  }
  return true;
}

/// Every value equal, reals bit for bit (NaN and the sign of zero included).
void ExpectSame(const Sample& expected, const Sample& actual) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(actual.longs[i], expected.longs[i]);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(actual.llongs[i], expected.llongs[i]);
  for (int i = 0; i < 5; ++i) {
    // Comparing through bit_cast lets NaN equal itself and keeps -0.0 apart from 0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(actual.reals[i]),
              std::bit_cast<std::uint64_t>(expected.reals[i]));
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(actual.flags[i], expected.flags[i]);
  EXPECT_EQ(actual.time.GetNumerator(), expected.time.GetNumerator());
  EXPECT_EQ(actual.time.GetDenominator(), expected.time.GetDenominator());
  EXPECT_EQ(actual.vector, expected.vector);
  EXPECT_EQ(actual.matrix, expected.matrix);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(actual.texts[i], expected.texts[i]);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(actual.blocks[i], expected.blocks[i]);
}

/// A sample whose every value differs from the written one.
Sample Blank() {
  // Every field starts different from the written sample, so a read that silently leaves a value
  // untouched fails ExpectSame.
  Sample s;
  for (LONG& v : s.longs) v = 42;
  for (LLONG& v : s.llongs) v = 42;
  for (Real& v : s.reals) v = 42;
  // The flags are swapped so that both bool values must actually be read.
  s.flags[0] = false;
  s.flags[1] = true;
  s.time = BaseTime(42, 1);
  s.vector = Vector(42);
  s.matrix = Matrix();
  for (String& v : s.texts) v = "42";
  for (Bytes& v : s.blocks) v = {42};
  return s;
}

// ---------------------------------------------------------------------------------------------
// Round trips and the encoding

TEST_F(HyperFileTest, EveryKindRoundTripsInMemory) {
  const Sample sample;
  const Bytes bytes = Written([&](HyperFile& hf) { WriteSample(hf, sample); });

  HyperFile hf;
  ASSERT_TRUE(hf.OpenMemoryRead(kIdent, bytes.data(), static_cast<LLONG>(bytes.size())));
  Sample read = Blank();
  EXPECT_TRUE(ReadSample(hf, &read));
  ExpectSame(sample, read);
  // After the last value no bytes remain and PeekValue reports NONE, yet the error stays NONE
  // until a read past the end sets FILEERROR_READ.
  EXPECT_EQ(hf.GetRemainingBytes(), 0);
  EXPECT_EQ(hf.PeekValue(), HYPERFILEVALUE_NONE);
  EXPECT_EQ(hf.GetError(), FILEERROR_NONE);
  LONG past = 0;
  EXPECT_FALSE(hf.ReadLong(&past));
  EXPECT_EQ(hf.GetError(), FILEERROR_READ);
}

TEST_F(HyperFileTest, EveryKindRoundTripsOnAFileWrittenInPlaceOnlyWhenComplete) {
  const std::string path = testing::TempDir() + "hyperfile_roundtrip.kws";
  // Any file left by an earlier run is removed, so the existence checks below start clean.
  std::remove(path.c_str());
  const Sample sample;
  HyperFile out;
  ASSERT_TRUE(out.OpenWrite(kIdent, path));
  WriteSample(out, sample);
  // While writing, the file is not yet visible under its final path. After Close no ".part" file
  // remains beside it.
  EXPECT_FALSE(std::filesystem::exists(path)) << "visible before Close";
  ASSERT_TRUE(out.Close());
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  HyperFile in;
  ASSERT_TRUE(in.OpenRead(kIdent, path));
  Sample read = Blank();
  EXPECT_TRUE(ReadSample(in, &read));
  ExpectSame(sample, read);
  EXPECT_EQ(in.PeekValue(), HYPERFILEVALUE_NONE);
  EXPECT_TRUE(in.Close());
  // The same bytes as in memory.
  const Bytes inMemory = Written([&](HyperFile& hf) { WriteSample(hf, sample); });
  // A file and a memory stream of the same values are the same size.
  EXPECT_EQ(std::filesystem::file_size(path), inMemory.size());
  std::remove(path.c_str());
}

TEST_F(HyperFileTest, AFailedOrAbandonedWriteLeavesNoFile) {
  const std::string path = testing::TempDir() + "hyperfile_failed.kws";
  std::remove(path.c_str());
  {
    HyperFile hf;
    ASSERT_TRUE(hf.OpenWrite(kIdent, path));
    EXPECT_TRUE(hf.WriteLong(1));
    // SetError marks the writer as failed. The next write and Close then fail, and the set error
    // is kept.
    hf.SetError(FILEERROR_INVALID);  // a writer that gave up
    EXPECT_FALSE(hf.WriteLong(2));
    EXPECT_FALSE(hf.Close());
    EXPECT_EQ(hf.GetError(), FILEERROR_INVALID);
  }
  {
    HyperFile hf;
    ASSERT_TRUE(hf.OpenWrite(kIdent, path));
    EXPECT_TRUE(hf.WriteLong(1));
  }  // destroyed without Close
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  HyperFile missing;
  EXPECT_FALSE(missing.OpenRead(kIdent, path));
  EXPECT_EQ(missing.GetError(), FILEERROR_OPEN);
  HyperFile nowhere;
  // A folder that does not exist fails the open with FILEERROR_OPEN, like a missing file on read.
  EXPECT_FALSE(nowhere.OpenWrite(kIdent, testing::TempDir() + "no/such/folder/x.kws"));
  EXPECT_EQ(nowhere.GetError(), FILEERROR_OPEN);
}

TEST_F(HyperFileTest, EncodingIsLittleEndianWithOneByteTags) {
  const Bytes bytes = Written([](HyperFile& hf) {
    hf.WriteLong(0x01020304);
    hf.WriteBool(true);
    hf.WriteReal(1.0);
    hf.WriteString("hi");
  });
  // The header holds "KWHF", version 1 as four little-endian bytes, and ident 0x4b57 as 57 4b 00
  // 00. Each value follows as a one-byte tag and its payload. LONG is tag 1 with 04 03 02 01, BOOL
  // is tag 4 with 1, and REAL is tag 3 with 1.0, whose double bits 0x3ff0000000000000 appear low
  // byte first. STRING is tag 8 with an 8-byte length of 2, then the two bytes and no terminator.
  const Bytes expected = {
      'K', 'W', 'H', 'F', 1, 0, 0, 0,    0x57, 0x4b, 0,   0,  // magic, version 1, ident
      1,   4,   3,   2,   1,                                  // LONG
      4,   1,                                                 // BOOL
      3,   0,   0,   0,   0, 0, 0, 0xf0, 0x3f,                // REAL 1.0
      8,   2,   0,   0,   0, 0, 0, 0,    0,    'h',  'i',     // STRING, 64-bit length, bytes
  };
  EXPECT_EQ(bytes, expected);
  // GetValueSize counts the tag byte plus the fixed payload. A vector is 1 + 3 × 8 = 25 and a
  // matrix is 1 + 12 × 8 = 97. A string is 1 + 8, its length field only. NONE has size 0.
  EXPECT_EQ(HyperFile::GetValueSize(HYPERFILEVALUE_VECTOR), 25);
  EXPECT_EQ(HyperFile::GetValueSize(HYPERFILEVALUE_MATRIX), 97);
  EXPECT_EQ(HyperFile::GetValueSize(HYPERFILEVALUE_STRING), 9);
  EXPECT_EQ(HyperFile::GetValueSize(HYPERFILEVALUE_NONE), 0);
}

TEST_F(HyperFileTest, PeekAndSkipWalkAnyStream) {
  const Sample sample;
  const Bytes bytes = Written([&](HyperFile& hf) { WriteSample(hf, sample); });
  HyperFile hf;
  ASSERT_TRUE(hf.OpenMemoryRead(kIdent, bytes.data(), static_cast<LLONG>(bytes.size())));
  std::vector<HYPERFILEVALUE> kinds;
  // PeekValue does not consume, so calling it twice per step reports the same kind both times.
  while (hf.PeekValue() != HYPERFILEVALUE_NONE) {
    kinds.push_back(hf.PeekValue());
    ASSERT_TRUE(hf.SkipValue());
  }
  EXPECT_EQ(hf.GetError(), FILEERROR_NONE);
  // These are the 19 values WriteSample writes, in its order.
  const std::vector<HYPERFILEVALUE> expected = {
      HYPERFILEVALUE_LONG,   HYPERFILEVALUE_LONG,   HYPERFILEVALUE_LONG,   HYPERFILEVALUE_LLONG,
      HYPERFILEVALUE_LLONG,  HYPERFILEVALUE_REAL,   HYPERFILEVALUE_REAL,   HYPERFILEVALUE_REAL,
      HYPERFILEVALUE_REAL,   HYPERFILEVALUE_REAL,   HYPERFILEVALUE_BOOL,   HYPERFILEVALUE_BOOL,
      HYPERFILEVALUE_TIME,   HYPERFILEVALUE_VECTOR, HYPERFILEVALUE_MATRIX, HYPERFILEVALUE_STRING,
      HYPERFILEVALUE_STRING, HYPERFILEVALUE_MEMORY, HYPERFILEVALUE_MEMORY};
  EXPECT_EQ(kinds, expected);
  // A skip at the end fails and sets FILEERROR_READ, the same as a read past the end.
  EXPECT_FALSE(hf.SkipValue());  // nothing left to skip
  EXPECT_EQ(hf.GetError(), FILEERROR_READ);
}

TEST_F(HyperFileTest, MisuseFailsWithoutHarm) {
  HyperFile hf;
  LONG v = 0;
  // On a stream that was never opened, reads fail with FILEERROR_OPEN, while Close still succeeds.
  EXPECT_FALSE(hf.ReadLong(&v));  // never opened
  EXPECT_EQ(hf.GetError(), FILEERROR_OPEN);
  EXPECT_TRUE(hf.Close());

  ASSERT_TRUE(hf.OpenMemoryWrite(kIdent));
  // The second open fails and sets FILEERROR_OPEN. That first error then makes every later call
  // fail, Close included.
  EXPECT_FALSE(hf.OpenMemoryWrite(kIdent));  // already open
  EXPECT_FALSE(hf.ReadLong(&v));             // a writer does not read
  EXPECT_EQ(hf.GetError(), FILEERROR_OPEN);
  EXPECT_FALSE(hf.WriteLong(1));  // the first error sticks
  EXPECT_FALSE(hf.Close());

  // A closed stream can be opened again, and a writer does not read its own bytes.
  ASSERT_TRUE(hf.OpenMemoryWrite(kIdent));
  EXPECT_EQ(hf.GetError(), FILEERROR_NONE);
  // A null pointer with a nonzero size is rejected as FILEERROR_INVALID. A writer reports 0
  // remaining bytes.
  EXPECT_FALSE(hf.WriteMemory(nullptr, 3));
  EXPECT_EQ(hf.GetError(), FILEERROR_INVALID);
  EXPECT_EQ(hf.GetRemainingBytes(), 0);
}

// ---------------------------------------------------------------------------------------------
// Damaged streams

Bytes Header(LONG version = 1, LONG ident = kIdent) {
  // The header is built byte by byte, little-endian. For example, Header(2) gives 'K','W','H','F',
  // 2,0,0,0, 0x57,0x4b,0,0.
  Bytes b = {'K', 'W', 'H', 'F'};
  for (LONG v : {version, ident}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(std::uint32_t(v) >> 8 * i));
  }
  return b;
}

Bytes OtherMagic() {
  Bytes b = Header();
  // Only the fourth magic byte is changed, so the header keeps its full 12-byte length.
  b[3] = 'G';
  return b;
}

// `a` is taken by value, so it can be extended and returned without touching the caller's bytes.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// A string or memory value whose stored 64-bit length is `length`, followed by `content`.
Bytes Sized(HYPERFILEVALUE type, std::uint64_t length, const Bytes& content = {}) {
  // The result is the tag, the 8-byte little-endian length, then the content. For example,
  // Sized(STRING, 4, {'a'}) claims 4 bytes but supplies only 1.
  Bytes b = {static_cast<std::uint8_t>(type)};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(length >> 8 * i));
  return Concat(b, content);
}

TEST_F(HyperFileTest, DamagedStreamsFailWithTheirReason) {
  enum Read { kOpenOnly, kLong, kReal, kBool, kMatrix, kString, kMemory, kSkip };
  // Each case gives the bytes, the one operation to attempt, and the error expected to stick.
  // "Matrix cut short" has tag 7 with 95 of its 96 payload bytes. "Length cut short" has memory
  // tag 9 followed by only 3 of its 8 length bytes. A length of 1 << 63 or ~0 is negative when
  // read as LLONG.
  struct Case {
    const char* what;
    Bytes bytes;
    Read read;
    FILEERROR error;
  } cases[] = {
      {"empty", {}, kOpenOnly, FILEERROR_FORMAT},
      {"short header", {'K', 'W', 'H'}, kOpenOnly, FILEERROR_FORMAT},
      {"other magic", OtherMagic(), kOpenOnly, FILEERROR_FORMAT},
      {"newer version", Header(2), kOpenOnly, FILEERROR_FORMAT},
      {"version 0", Header(0), kOpenOnly, FILEERROR_FORMAT},
      {"other ident", Header(1, kIdent + 1), kOpenOnly, FILEERROR_FORMAT},
      {"nothing after the header", Header(), kLong, FILEERROR_READ},
      {"long cut short", Concat(Header(), {1, 4, 3, 2}), kLong, FILEERROR_READ},
      {"matrix cut short", Concat(Header(), Concat({7}, Bytes(95))), kMatrix, FILEERROR_READ},
      {"real where a long is read", Concat(Header(), Concat({3}, Bytes(8))), kLong,
       FILEERROR_WRONG_VALUE},
      {"long where a real is read", Concat(Header(), {1, 0, 0, 0, 0}), kReal,
       FILEERROR_WRONG_VALUE},
      {"unknown tag", Concat(Header(), {42, 0, 0, 0, 0}), kLong, FILEERROR_INVALID},
      {"tag 0", Concat(Header(), {0, 0, 0, 0, 0}), kSkip, FILEERROR_INVALID},
      {"bool of 2", Concat(Header(), {4, 2}), kBool, FILEERROR_INVALID},
      {"string longer than the rest", Concat(Header(), Sized(HYPERFILEVALUE_STRING, 4, {'a'})),
       kString, FILEERROR_INVALID},
      {"string of length 2^63", Concat(Header(), Sized(HYPERFILEVALUE_STRING, 1ULL << 63)), kString,
       FILEERROR_INVALID},
      {"memory of length 2^62", Concat(Header(), Sized(HYPERFILEVALUE_MEMORY, 1ULL << 62)), kMemory,
       FILEERROR_INVALID},
      {"memory of length -1", Concat(Header(), Sized(HYPERFILEVALUE_MEMORY, ~0ULL)), kMemory,
       FILEERROR_INVALID},
      {"skipped string longer than the rest",
       Concat(Header(), Sized(HYPERFILEVALUE_STRING, 1000, Bytes(10))), kSkip, FILEERROR_INVALID},
      {"length cut short", Concat(Header(), {9, 1, 0, 0}), kMemory, FILEERROR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter must see no allocation during the case. Each oversized length has to be rejected
    // against the bytes actually present, before any buffer is requested for it.
    const memory::AllocationCounter allocations;
    HyperFile hf;
    // Only the kOpenOnly cases are expected to fail at open; every other case opens and then fails
    // at its read.
    const Bool opened = hf.OpenMemoryRead(kIdent, c.bytes.data(), LLONG(c.bytes.size()));
    EXPECT_EQ(opened, c.read != kOpenOnly);
    LONG l = 0;
    Real r = 0;
    Bool b = false;
    Matrix m;
    String s;
    void* data = nullptr;
    LLONG size = 0;
    switch (c.read) {
      case kOpenOnly:
        break;
      case kLong:
        EXPECT_FALSE(hf.ReadLong(&l));
        break;
      case kReal:
        EXPECT_FALSE(hf.ReadReal(&r));
        break;
      case kBool:
        EXPECT_FALSE(hf.ReadBool(&b));
        break;
      case kMatrix:
        EXPECT_FALSE(hf.ReadMatrix(&m));
        break;
      case kString:
        EXPECT_FALSE(hf.ReadString(&s));
        break;
      case kMemory:
        EXPECT_FALSE(hf.ReadMemory(&data, &size));
        // A failed ReadMemory leaves the output pointer null and the size 0.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
        break;
      case kSkip:
        EXPECT_FALSE(hf.SkipValue());
        break;
    }
    EXPECT_EQ(hf.GetError(), c.error);
    EXPECT_EQ(allocations.Count(), 0) << "allocated for a value the stream cannot hold";
    // The error sticks: the stream answers nothing more.
    EXPECT_FALSE(hf.ReadLong(&l));
    EXPECT_EQ(hf.PeekValue(), HYPERFILEVALUE_NONE);
    EXPECT_EQ(hf.GetError(), c.error);
  }
}

TEST_F(HyperFileTest, EveryTruncationFailsAsACutStream) {
  const Sample sample;
  const Bytes bytes = Written([&](HyperFile& hf) { WriteSample(hf, sample); });
  // Every prefix shorter than the whole stream is tried. Prefixes below the 12 header bytes fail
  // to open with FILEERROR_FORMAT; longer ones must fail some read.
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    HyperFile hf;
    if (!hf.OpenMemoryRead(kIdent, bytes.data(), static_cast<LLONG>(length))) {
      EXPECT_LT(length, kHeaderSize);
      EXPECT_EQ(hf.GetError(), FILEERROR_FORMAT);
      continue;
    }
    Sample read;
    EXPECT_FALSE(ReadSample(hf, &read));
    // A length cut off after its content would be a length past the end.
    EXPECT_TRUE(hf.GetError() == FILEERROR_READ || hf.GetError() == FILEERROR_INVALID)
        << hf.GetError();
  }
}

TEST_F(HyperFileTest, RandomDamageNeverReadsPastTheStreamOrLeaks) {
  const Sample sample;
  const Bytes original = Written([&](HyperFile& hf) { WriteSample(hf, sample); });
  // A fixed seed makes every damaged stream reproducible from its round number.
  std::mt19937 random(20240611);
  constexpr int kRounds = 3000;
  constexpr int kMostFlips = 4;
  for (int round = 0; round < kRounds; ++round) {
    Bytes bytes = original;
    // Each round changes between 1 and kMostFlips bytes.
    const int flips = 1 + static_cast<int>(random() % kMostFlips);
    for (int f = 0; f < flips; ++f) {
      // Damage past the header, where readers see it; bytes.size() - kHeaderSize > 0.
      const size_t at = kHeaderSize + random() % (bytes.size() - kHeaderSize);
      bytes[at] = static_cast<std::uint8_t>(random());
    }
    // One round in four is also truncated to a random length below the full size.
    const size_t length = random() % 4 == 0 ? random() % bytes.size() : bytes.size();
    // A copy of exactly `length` bytes, so that AddressSanitizer sees any read past it.
    const Bytes stream(bytes.begin(), bytes.begin() + static_cast<long>(length));
    HyperFile hf;
    if (!hf.OpenMemoryRead(kIdent, stream.data(), static_cast<LLONG>(stream.size()))) continue;
    SCOPED_TRACE(round);
    // A damaged stream may still read successfully with altered values. The test only requires
    // that a failed read sets an error, and that live bytes return to their starting count once
    // ReadSample has freed its blocks.
    const LLONG before = memory::LiveBytes();
    Sample values;
    const Bool read = ReadSample(hf, &values);
    if (!read) {
      EXPECT_NE(hf.GetError(), FILEERROR_NONE);
    }
    EXPECT_EQ(memory::LiveBytes(), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Allocation failure

TEST_F(HyperFileTest, ExhaustedMemoryFailsTheValueAndLeaksNothing) {
  // The stream holds a string followed by a 100-byte block, so both allocating reads can be failed
  // in turn.
  const Bytes bytes = Written([](HyperFile& hf) {
    hf.WriteString("text");
    const Bytes block(100, 7);
    hf.WriteMemory(block.data(), 100);
  });
  {
    HyperFile hf;
    ASSERT_TRUE(hf.OpenMemoryRead(kIdent, bytes.data(), static_cast<LLONG>(bytes.size())));
    String s = "kept";
    // The next allocation fails. ReadString then reports FILEERROR_OUTOFMEMORY and leaves the
    // target string as it was.
    memory::FailAllocation(1);
    EXPECT_FALSE(hf.ReadString(&s));
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(hf.GetError(), FILEERROR_OUTOFMEMORY);
  }
  {
    HyperFile hf;
    ASSERT_TRUE(hf.OpenMemoryRead(kIdent, bytes.data(), static_cast<LLONG>(bytes.size())));
    // The string is skipped so that the memory value is the next one read.
    ASSERT_TRUE(hf.SkipValue());
    void* data = nullptr;
    LLONG size = 0;
    memory::FailAllocation(1);
    EXPECT_FALSE(hf.ReadMemory(&data, &size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(hf.GetError(), FILEERROR_OUTOFMEMORY);
  }
  {
    // A memory stream that cannot grow: the header's block, then a larger one.
    HyperFile hf;
    // The failure hits the header's block, so the open fails. It is one-shot, which is why the
    // retry right after succeeds.
    memory::FailAllocation(1);
    EXPECT_FALSE(hf.OpenMemoryWrite(kIdent));
    EXPECT_EQ(hf.GetError(), FILEERROR_OUTOFMEMORY);
    ASSERT_TRUE(hf.OpenMemoryWrite(kIdent));
    const Bytes big(100000, 1);
    // 100000 bytes do not fit the first block, so the stream must grow, and that growth is the
    // allocation that fails. The sticky error then makes Close fail too.
    memory::FailAllocation(1);
    EXPECT_FALSE(hf.WriteMemory(big.data(), static_cast<LLONG>(big.size())));
    EXPECT_EQ(hf.GetError(), FILEERROR_OUTOFMEMORY);
    EXPECT_FALSE(hf.Close());
  }
}

}  // namespace

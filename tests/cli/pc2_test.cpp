// PC2 point caches: the bytes of the header, samples between frames, and damaged files refused.
#include "pc2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_error.h"

namespace kwcli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The bytes go out least significant first whatever the host's order, so the expected file is
// little-endian on any machine.
void PutLittle32(std::string& bytes, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutInt(std::string& bytes, std::int32_t v) {
  // bit_cast keeps the bits unchanged, so a negative count is written in two's complement.
  PutLittle32(bytes, std::bit_cast<std::uint32_t>(v));
}
void PutFloat(std::string& bytes, float v) {
  PutLittle32(bytes, std::bit_cast<std::uint32_t>(v));
}

/// A PC2 file built by hand, byte by byte, independent of the writer.
std::string Pc2Bytes(std::int32_t points, float start, float rate, std::int32_t samples,
                     std::int32_t version = 1) {
  // The length of 12 takes the eleven letters plus the literal's terminating zero, which gives the
  // 12-byte signature field.
  std::string bytes("POINTCACHE2", 12);
  // The header fields follow at byte offsets 12 (version), 16 (points), 20 (start), 24 (rate) and
  // 28 (samples), for 32 bytes in all. The damaged-file cases patch these offsets.
  PutInt(bytes, version);
  PutInt(bytes, points);
  PutFloat(bytes, start);
  PutFloat(bytes, rate);
  PutInt(bytes, samples);
  // Sample s, point p: (s, p, s + p / 4).
  for (std::int32_t s = 0; s < samples; ++s) {
    for (std::int32_t p = 0; p < points; ++p) {
      PutFloat(bytes, static_cast<float>(s));
      PutFloat(bytes, static_cast<float>(p));
      PutFloat(bytes, static_cast<float>(s) + static_cast<float>(p) / 4.0f);
    }
  }
  return bytes;
}

class Pc2Files : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // folders. remove_all first clears anything left by an earlier run that stopped early.
    work = fs::path(::testing::TempDir()) /
           ("kwpc2-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(work);
    fs::create_directories(work);
  }
  void TearDown() override { fs::remove_all(work); }
  fs::path work;
};

TEST(Pc2, HeaderAndSamplesAsTheFileHasThem) {
  const Pc2Cache cache = ParsePc2(Pc2Bytes(3, 10.0f, 0.5f, 4), "c.pc2");
  EXPECT_EQ(cache.Header().pointCount, 3);
  EXPECT_EQ(cache.Header().startFrame, 10.0f);
  EXPECT_EQ(cache.Header().sampleRate, 0.5f);
  EXPECT_EQ(cache.Header().sampleCount, 4);
  // The arguments are sample then point, so (2, 1) gives (2, 1, 2 + 1/4) = (2, 1, 2.25).
  EXPECT_EQ(cache.SamplePoint(2, 1), Vector(2, 1, 2.25));
}

// Sample rate 2 frames per sample, starting at frame 10: samples at 10, 12, 14.
TEST(Pc2, PointsAtAFrameHoldOutsideAndBlendBetweenSamples) {
  const Pc2Cache cache = ParsePc2(Pc2Bytes(2, 10.0f, 2.0f, 3), "c.pc2");
  struct Case {
    double frame;
    double sample;  // the sample position the points must come from
  } cases[] = {{-5.0, 0.0},  {10.0, 0.0}, {11.0, 0.5}, {12.0, 1.0},
               {13.5, 1.75}, {14.0, 2.0}, {99.0, 2.0}};
  for (const Case& c : cases) {
    Vector points[2];
    cache.PointsAtFrame(c.frame, points);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(points[p], Vector(c.sample, p, c.sample + p / 4.0)) << "frame " << c.frame;
    }
  }
}

TEST(Pc2, OneSampleHoldsForEveryFrame) {
  // With one sample there is nothing to blend toward, so every frame, including ones before the
  // start, gives sample 0, and its only point is (0, 0, 0).
  const Pc2Cache cache = ParsePc2(Pc2Bytes(1, 0.0f, 1.0f, 1), "c.pc2");
  for (double frame : {-1.0, 0.0, 0.5, 7.0}) {
    Vector p;
    cache.PointsAtFrame(frame, &p);
    EXPECT_EQ(p, Vector(0, 0, 0));
  }
}

TEST(Pc2, DamagedFilesAreRefusedWithTheReason) {
  // This good file is 32 + 3 samples × 2 points × 12 bytes = 104 bytes long.
  const std::string good = Pc2Bytes(2, 0.0f, 1.0f, 3);
  // Each of these lambdas overwrites the 4-byte field at byte offset `at` in a copy of the good
  // file.
  auto withInt = [&](std::size_t at, std::int32_t v) {
    std::string b = good;
    std::string value;
    PutInt(value, v);
    b.replace(at, 4, value);
    return b;
  };
  auto withFloat = [&](std::size_t at, float v) {
    std::string b = good;
    std::string value;
    PutFloat(value, v);
    b.replace(at, 4, value);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "shorter than the 32-byte header"},
      {"header cut", good.substr(0, 20), "shorter than the 32-byte header"},
      {"signature", "POINTCACHE3" + good.substr(11), "signature"},
      {"version", withInt(12, 2), "version 2"},
      {"negative points", withInt(16, -1), "negative point count"},
      {"no samples", withInt(28, 0), "promises no samples"},
      {"negative samples", withInt(28, -7), "promises no samples"},
      {"start NaN", withFloat(20, std::numeric_limits<float>::quiet_NaN()), "start frame"},
      {"rate 0", withFloat(24, 0.0f), "sample rate"},
      {"rate negative", withFloat(24, -1.0f), "sample rate"},
      {"rate infinite", withFloat(24, std::numeric_limits<float>::infinity()), "sample rate"},
      {"truncated samples", good.substr(0, good.size() - 1), "the header promises 3 samples"},
      {"more samples promised", withInt(28, 4), "the header promises 4 samples"},
      {"huge counts, small file", withInt(16, 0x7fffffff), "the file has"},
      {"bytes after the end", good + "xx", "2 bytes after the last sample"},
      {"value not finite", withFloat(32 + 12 * 3 + 4, std::numeric_limits<float>::infinity()),
       "sample 1, point 1 is not a finite number"},
  };
  for (const Case& c : cases) {
    try {
      ParsePc2(c.bytes, "cache.pc2");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const CliError& e) {
      EXPECT_EQ(e.Status(), kExitInput) << c.what;
      EXPECT_THAT(e.what(), HasSubstr("cache.pc2: not a usable PC2 point cache: ")) << c.what;
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

TEST_F(Pc2Files, WriterGivesTheBytesOfTheFormatAndReadsBack) {
  const Pc2Header header{2, 10.0f, 2.0f, 3};
  const fs::path path = work / "w.pc2";
  {
    Pc2Writer writer(path.string(), "w.pc2", header);
    for (int s = 0; s < 3; ++s) {
      const Vector points[2] = {Vector(s, 0, s), Vector(s, 1, s + 0.25)};
      writer.Append(points, 2);
    }
    writer.Finish();
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The writer must match the hand-built bytes exactly.
  EXPECT_EQ(bytes.str(), Pc2Bytes(2, 10.0f, 2.0f, 3));
  // FileBytes must give the real size, here 32 + 3 × 2 × 12 = 104.
  EXPECT_EQ(fs::file_size(path), Pc2Writer::FileBytes(header));

  const Pc2Cache back = ReadPc2(path.string(), "w.pc2");
  EXPECT_EQ(back.Header().sampleCount, 3);
  EXPECT_EQ(back.SamplePoint(2, 1), Vector(2, 1, 2.25));
}

TEST_F(Pc2Files, WriterRefusesSamplesThatDoNotFitTheHeader) {
  // The header promises one sample of two points. Each refused call must leave the writer usable,
  // because the test goes on with it after each throw.
  Pc2Writer writer((work / "w.pc2").string(), "w.pc2", Pc2Header{2, 0.0f, 1.0f, 1});
  const Vector points[3];
  EXPECT_THROW(writer.Append(points, 3), CliError) << "wrong point count";
  EXPECT_THROW(writer.Finish(), CliError) << "a sample missing";
  writer.Append(points, 2);
  EXPECT_THROW(writer.Append(points, 2), CliError) << "one sample too many";
}

TEST_F(Pc2Files, ReadingAFileThatIsNotThereOrAFolderNamesIt) {
  // Both a missing file and a folder must be refused with the shown name, not the path.
  for (const fs::path& path : {work / "missing.pc2", work}) {
    try {
      ReadPc2(path.string(), "shown.pc2");
      ADD_FAILURE() << path << " accepted";
    } catch (const CliError& e) {
      EXPECT_THAT(e.what(), HasSubstr("shown.pc2: cannot read: "));
    }
  }
}

TEST_F(Pc2Files, ReadingChecksTheHeaderAgainstTheFileSize) {
  const fs::path path = work / "short.pc2";
  // 4 points in 2 samples make 32 + 96 = 128 bytes. Cutting 12 bytes leaves the last point of the
  // last sample missing, which must be caught when the file is read from disk.
  std::string bytes = Pc2Bytes(4, 0.0f, 1.0f, 2);
  bytes.resize(bytes.size() - 12);
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_THROW(ReadPc2(path.string(), "short.pc2"), CliError);
}

}  // namespace
}  // namespace kwcli

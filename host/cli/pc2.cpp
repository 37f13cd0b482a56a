/*
 * Reads and writes PC2 point caches. A file is a fixed header (signature, version, point count,
 * start frame, sample rate, sample count) followed by sampleCount samples of pointCount points,
 * each point three little-endian 32-bit floats. ReadPc2 and ParsePc2 check the header with
 * ParsePc2Header, which requires the file to be exactly FileBytes long. DecodeSamples then turns
 * the rest into one flat float vector, which Pc2Cache indexes in SamplePoint and interpolates in
 * PointsAtFrame. Pc2Writer writes the header when constructed and one sample per Append, and
 * Finish checks that the promised count was written.
 */
#include "pc2.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "cli_error.h"
#include "output.h"

namespace kwcli {
namespace {

// The 12 bytes include the terminating zero and are compared with memcmp.
constexpr char kSignature[12] = {'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', '\0'};
// These are the byte offsets of the four-byte fields that follow the signature.
constexpr std::size_t kVersionAt = 12, kPointCountAt = 16, kStartAt = 20, kRateAt = 24,
                      kSampleCountAt = 28;
constexpr std::uint64_t kBytesPerPoint = 3 * sizeof(float);

std::uint32_t LoadLittle32(const char* bytes) {
  std::uint32_t value = 0;
  // Byte 3 goes in first and ends highest, so {0x01, 0x00, 0x00, 0x00} reads as 1 whatever the
  // host's byte order.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void StoreLittle32(std::uint32_t value, char* bytes) {
  // This is the inverse of LoadLittle32: the lowest byte of value is stored first.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

std::int32_t LoadInt(const char* bytes) {
  // bit_cast keeps the 32 bits unchanged, read as a two's complement integer here and as an IEEE
  // float below.
  return std::bit_cast<std::int32_t>(LoadLittle32(bytes));
}
float LoadFloat(const char* bytes) {
  return std::bit_cast<float>(LoadLittle32(bytes));
}

[[noreturn]] void Refuse(const String& shown, const String& why) {
  throw CliError(kExitInput, shown + ": not a usable PC2 point cache: " + why);
}

/// The values after the header, converted from little-endian; non-finite values refused.
std::vector<float> DecodeSamples(std::string_view bytes, const Pc2Header& header,
                                 const String& shown) {
  std::vector<float> values(bytes.size() / sizeof(float));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = LoadFloat(bytes.data() + i * sizeof(float));
    if (!std::isfinite(v)) {
      // Example: with 2 points a sample holds 6 floats, so float 8 is sample 1, point 0. With 0
      // points there are no floats, and this division is never reached.
      const std::size_t perSample = static_cast<std::size_t>(header.pointCount) * 3;
      Refuse(shown, "sample " + std::to_string(i / perSample) + ", point " +
                        std::to_string(i % perSample / 3) + " is not a finite number");
    }
    values[i] = v;
  }
  return values;
}

}  // namespace

Vector Pc2Cache::SamplePoint(std::int32_t sample, std::int32_t point) const {
  // Example: with 10 points, sample 2, point 3 starts at float (2*10+3)*3 = 69.
  const std::size_t at =
      (static_cast<std::size_t>(sample) * static_cast<std::size_t>(header_.pointCount) +
       static_cast<std::size_t>(point)) *
      3;
  return Vector(values_[at], values_[at + 1], values_[at + 2]);
}

void Pc2Cache::PointsAtFrame(double frame, Vector* out) const {
  // The position is measured in samples. Example: start 10, rate 2, frame 13 gives 1.5, halfway
  // between samples 1 and 2.
  const double position =
      (frame - static_cast<double>(header_.startFrame)) / static_cast<double>(header_.sampleRate);
  const std::int32_t last = header_.sampleCount - 1;
  // Held before the first and after the last sample; NaN holds the first.
  if (!(position > 0.0) || last == 0) {
    for (std::int32_t p = 0; p < header_.pointCount; ++p) out[p] = SamplePoint(0, p);
    return;
  }
  if (position >= static_cast<double>(last)) {
    for (std::int32_t p = 0; p < header_.pointCount; ++p) out[p] = SamplePoint(last, p);
    return;
  }
  const double below = std::floor(position);
  const auto sample = static_cast<std::int32_t>(below);
  // t is the fraction of the way from sample to sample + 1. Here t is below 1, because position is
  // below last.
  const double t = position - below;
  for (std::int32_t p = 0; p < header_.pointCount; ++p) {
    const Vector a = SamplePoint(sample, p);
    // When t is 0 the sample is returned as it is, so a frame that lands on a sample gives that
    // sample's exact values.
    out[p] = t == 0.0 ? a : a + (SamplePoint(sample + 1, p) - a) * t;
  }
}

Pc2Header ParsePc2Header(std::string_view first, std::uint64_t fileSize, const String& shown) {
  // first can be shorter than the header when a short file fed fread fewer bytes.
  if (first.size() < kPc2HeaderBytes || fileSize < kPc2HeaderBytes) {
    Refuse(shown,
           "the file is shorter than the " + std::to_string(kPc2HeaderBytes) + "-byte header");
  }
  // The signature is checked before the version, so a file of another kind is reported as lacking
  // the signature.
  if (std::memcmp(first.data(), kSignature, sizeof kSignature) != 0) {
    Refuse(shown, "it does not start with the signature \"POINTCACHE2\"");
  }
  const std::int32_t version = LoadInt(first.data() + kVersionAt);
  if (version != kPc2Version) {
    Refuse(shown, "version " + std::to_string(version) + " (only version 1 is known)");
  }
  Pc2Header header;
  header.pointCount = LoadInt(first.data() + kPointCountAt);
  header.startFrame = LoadFloat(first.data() + kStartAt);
  header.sampleRate = LoadFloat(first.data() + kRateAt);
  header.sampleCount = LoadInt(first.data() + kSampleCountAt);
  if (header.pointCount < 0) Refuse(shown, "a negative point count in the header");
  // At least one sample is required, because PointsAtFrame always reads sample 0.
  if (header.sampleCount < 1) Refuse(shown, "the header promises no samples");
  if (!std::isfinite(header.startFrame)) Refuse(shown, "the start frame is not a finite number");
  // The negated comparison also rejects a NaN rate, which fails every comparison.
  if (!(header.sampleRate > 0.0f) || !std::isfinite(header.sampleRate)) {
    Refuse(shown, "the sample rate (frames per sample) must be a finite number above 0");
  }
  // Both counts are below 2^31, so the product cannot overflow 64 bits.
  const std::uint64_t expected = Pc2Writer::FileBytes(header);
  if (fileSize < expected) {
    Refuse(shown, "the header promises " + std::to_string(header.sampleCount) + " samples of " +
                      std::to_string(header.pointCount) + " points (" + std::to_string(expected) +
                      " bytes), the file has " + std::to_string(fileSize) + " bytes");
  }
  // Trailing bytes are refused too, so an accepted file is exactly FileBytes long.
  if (fileSize > expected) {
    Refuse(shown, std::to_string(fileSize - expected) + " bytes after the last sample");
  }
  return header;
}

Pc2Cache ParsePc2(std::string_view bytes, const String& shown) {
  // The whole buffer serves both as the header bytes and as the size.
  const Pc2Header header = ParsePc2Header(bytes, bytes.size(), shown);
  return Pc2Cache(header, DecodeSamples(bytes.substr(kPc2HeaderBytes), header, shown));
}

Pc2Cache ReadPc2(const String& path, const String& shown) {
  std::FILE* file = OpenInputFile(path, shown);
  struct Closer {
    std::FILE* f;
    // Closer closes the file on every way out of ReadPc2, including the throws.
    ~Closer() { std::fclose(f); }
  } closer{file};

  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) throw CliError(kExitInput, shown + ": cannot read: " + ec.message());
  char first[kPc2HeaderBytes] = {};
  const std::size_t got = std::fread(first, 1, sizeof first, file);
  const Pc2Header header = ParsePc2Header(std::string_view(first, got), size, shown);

  // ParsePc2Header has already refused any size below the header, so this subtraction cannot wrap.
  String samples(size - kPc2HeaderBytes, '\0');
  // A file that became shorter after file_size was taken shows up here as a short read.
  if (std::fread(samples.data(), 1, samples.size(), file) != samples.size()) {
    throw CliError(kExitInput, shown + ": cannot read: the file ended early");
  }
  return Pc2Cache(header, DecodeSamples(samples, header, shown));
}

std::uint64_t Pc2Writer::FileBytes(const Pc2Header& header) {
  // Example: 2 samples of 10 points take the header plus 2*10*12 = 240 bytes.
  return kPc2HeaderBytes + static_cast<std::uint64_t>(header.sampleCount) *
                               static_cast<std::uint64_t>(header.pointCount) * kBytesPerPoint;
}

Pc2Writer::Pc2Writer(const String& path, const String& shown, const Pc2Header& header)
    : shown_(shown), header_(header) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw CliError(kExitOutput, shown_ + ": cannot write: " + std::strerror(errno));
  char bytes[kPc2HeaderBytes];
  std::memcpy(bytes, kSignature, sizeof kSignature);
  StoreLittle32(std::bit_cast<std::uint32_t>(kPc2Version), bytes + kVersionAt);
  StoreLittle32(std::bit_cast<std::uint32_t>(header.pointCount), bytes + kPointCountAt);
  StoreLittle32(std::bit_cast<std::uint32_t>(header.startFrame), bytes + kStartAt);
  StoreLittle32(std::bit_cast<std::uint32_t>(header.sampleRate), bytes + kRateAt);
  StoreLittle32(std::bit_cast<std::uint32_t>(header.sampleCount), bytes + kSampleCountAt);
  Put(bytes, sizeof bytes);
  // The buffer holds exactly one sample and is refilled by each Append.
  buffer_.resize(static_cast<std::size_t>(header.pointCount) * kBytesPerPoint);
}

Pc2Writer::~Pc2Writer() {
  if (file_) std::fclose(file_);
}

void Pc2Writer::Put(const void* data, std::size_t bytes) {
  if (std::fwrite(data, 1, bytes, file_) != bytes) {
    throw CliError(kExitOutput, shown_ + ": cannot write: " + std::strerror(errno));
  }
}

void Pc2Writer::Append(const Vector* points, std::int32_t count) {
  // A sample is refused if its point count differs from the header or if the header's samples are
  // already all written.
  if (count != header_.pointCount || written_ >= header_.sampleCount) {
    throw CliError(kExitOutput, shown_ + ": a sample does not fit the header");
  }
  char* at = buffer_.data();
  for (std::int32_t p = 0; p < count; ++p) {
    for (const Real c : {points[p].x, points[p].y, points[p].z}) {
      // Each coordinate is narrowed to float, so reading the file back gives the float nearest
      // each double, not the double itself.
      StoreLittle32(std::bit_cast<std::uint32_t>(static_cast<float>(c)), at);
      at += sizeof(float);
    }
  }
  Put(buffer_.data(), buffer_.size());
  ++written_;
}

void Pc2Writer::Finish() {
  if (written_ != header_.sampleCount) {
    throw CliError(kExitOutput, shown_ + ": " + std::to_string(written_) + " of " +
                                    std::to_string(header_.sampleCount) + " samples written");
  }
  // exchange leaves file_ null, so the destructor does not close the file again, even when this
  // fclose fails.
  std::FILE* file = std::exchange(file_, nullptr);
  if (std::fclose(file) != 0) {
    throw CliError(kExitOutput, shown_ + ": cannot write: " + std::strerror(errno));
  }
}

}  // namespace kwcli

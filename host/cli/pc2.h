// PC2 point caches in and out: the per-frame point positions that Blender's Mesh Cache
// modifier, Houdini and Maya read and write.
//
// A PC2 file is a 32-byte header and then the samples, all little-endian:
//   char[12] "POINTCACHE2\0", int32 version (1), int32 point count, float start frame,
//   float sample rate (frames per sample), int32 sample count,
//   then sample count × point count × (x, y, z) as 32-bit floats.
// Points are object-local, in the host's axes (Y up), as the OBJ files have them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kwhost/c4d.h"

namespace kwcli {

/// Bytes before the first sample.
constexpr std::size_t kPc2HeaderBytes = 32;
/// The only version there is.
constexpr std::int32_t kPc2Version = 1;

/// What a PC2 header says.
struct Pc2Header {
  std::int32_t pointCount = 0;
  float startFrame = 0.0f;
  float sampleRate = 1.0f;  ///< frames per sample
  std::int32_t sampleCount = 0;
};

/// A whole PC2 cache in memory.
class Pc2Cache {
 public:
  Pc2Cache() = default;
  Pc2Cache(Pc2Header header, std::vector<float> values)
      : header_(header), values_(std::move(values)) {}

  const Pc2Header& Header() const { return header_; }
  /// Point `point` of sample `sample`, both in range.
  Vector SamplePoint(std::int32_t sample, std::int32_t point) const;
  /// The points at document frame `frame` (`out` holds the header's point count): the sample
  /// for that frame, linear between two samples, the first sample before the start and the
  /// last after the end. A frame that is exactly a sample's gives that sample's values.
  void PointsAtFrame(double frame, Vector* out) const;

 private:
  Pc2Header header_;
  std::vector<float> values_;  // sample-major, then point, then x, y, z
};

/// The header in the first kPc2HeaderBytes of a file of `fileSize` bytes, checked against
/// that size: the signature, version 1, counts that are not negative, at least one sample,
/// a finite start frame, a finite sample rate above 0, and exactly the bytes the counts
/// promise. Throws CliError (input) "`shown`: ..." naming the fault.
Pc2Header ParsePc2Header(std::string_view first, std::uint64_t fileSize, const String& shown);

/// A whole PC2 file held in memory. Every value must be finite. Throws CliError (input).
Pc2Cache ParsePc2(std::string_view bytes, const String& shown);

/// Reads the PC2 file at `path`; nothing is allocated for the samples before the header has
/// been checked against the file's size. Throws CliError (input).
Pc2Cache ReadPc2(const String& path, const String& shown);

/// Writes a PC2 file sample by sample. The header is written first with the sample count
/// promised; `Finish` checks that exactly that many samples came. Errors throw CliError
/// (output) naming `shown`.
class Pc2Writer {
 public:
  Pc2Writer(const String& path, const String& shown, const Pc2Header& header);
  ~Pc2Writer();
  Pc2Writer(const Pc2Writer&) = delete;
  Pc2Writer& operator=(const Pc2Writer&) = delete;

  /// Appends one sample: `count` must be the header's point count.
  void Append(const Vector* points, std::int32_t count);
  /// Closes the file after the last sample.
  void Finish();
  /// Bytes a cache with this header takes.
  static std::uint64_t FileBytes(const Pc2Header& header);

 private:
  void Put(const void* data, std::size_t bytes);
  String shown_;
  Pc2Header header_;
  std::FILE* file_ = nullptr;
  std::int32_t written_ = 0;
  std::vector<char> buffer_;
};

}  // namespace kwcli

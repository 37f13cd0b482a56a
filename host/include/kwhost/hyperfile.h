// Scene-file streams: typed values written to and read back from a file or a memory block.
// The encoding is documented in docs/host.md ("HyperFile streams").
#pragma once

#include <cstdint>
#include <cstdio>

#include "kwhost/types.h"

/// The kinds of values a `HyperFile` holds. Each value is stored as this one-byte tag followed
/// by its payload.
enum HYPERFILEVALUE : LONG {
  HYPERFILEVALUE_NONE = 0,  ///< no value: the end of the stream, or the stream failed
  HYPERFILEVALUE_LONG = 1,
  HYPERFILEVALUE_LLONG = 2,
  HYPERFILEVALUE_REAL = 3,
  HYPERFILEVALUE_BOOL = 4,
  HYPERFILEVALUE_TIME = 5,
  HYPERFILEVALUE_VECTOR = 6,
  HYPERFILEVALUE_MATRIX = 7,
  HYPERFILEVALUE_STRING = 8,
  HYPERFILEVALUE_MEMORY = 9,
};

/// Why a `HyperFile` stopped. The first error sticks: every later read and write fails.
enum FILEERROR : LONG {
  FILEERROR_NONE = 0,
  FILEERROR_OPEN,         ///< the file could not be opened or created, or the stream is not open
  FILEERROR_FORMAT,       ///< not a stream of this host: magic, version or ident differ
  FILEERROR_READ,         ///< the stream ends inside a value, or the file could not be read
  FILEERROR_WRITE,        ///< the file could not be written
  FILEERROR_WRONG_VALUE,  ///< the next value is of another kind than the one asked for
  FILEERROR_INVALID,      ///< an unknown tag, a bool other than 0 and 1, a length past the end
  FILEERROR_OUTOFMEMORY,  ///< memory for a value or for the written stream ran out
};

/// A stream of typed values in the host's scene-file encoding, on a file or in memory.
///
/// Writing: `OpenWrite` or `OpenMemoryWrite`, the `Write*` calls, then `Close`. Reading:
/// `OpenRead` or `OpenMemoryRead`, then the `Read*` calls in the order the values were written.
/// Every read checks the value's tag and that the stream still holds the whole value; a length
/// read from the stream is checked against the bytes that remain before anything is allocated
/// for it. Each operation answers false once anything failed (see `GetError`).
class HyperFile {
 public:
  /// The version of the encoding this host writes, and the newest it reads.
  static constexpr LONG kVersion = 1;

  HyperFile() = default;
  /// Closes the stream. A file being written that was not closed with `Close` is discarded.
  ~HyperFile();
  HyperFile(const HyperFile&) = delete;
  HyperFile& operator=(const HyperFile&) = delete;

  /// Opens the file at `path` for reading and checks its header: the magic, a version this host
  /// reads, and `ident` (the caller's kind of file). False when the stream is already open.
  Bool OpenRead(LONG ident, const String& path);
  /// Starts writing the file at `path` with `ident` in its header. The values go to a temporary
  /// file beside it (`path` + ".part"), which `Close` moves into place, so a failed write never
  /// leaves a half-written file at `path`.
  Bool OpenWrite(LONG ident, const String& path);
  /// Reads the stream in the `size` bytes at `data`. The bytes are not copied: they must stay
  /// valid until `Close`.
  Bool OpenMemoryRead(LONG ident, const void* data, LLONG size);
  /// Starts writing a stream into memory from the host allocator (`GetMemory`).
  Bool OpenMemoryWrite(LONG ident);
  /// Ends the stream. A file being written is completed and moved into place; the answer is
  /// false, and nothing is left at the path, when any write failed. A memory stream keeps its
  /// bytes until the next `Open*` or the destruction. Closing a closed stream answers true.
  Bool Close();

  /// The bytes written into memory so far (header included), or null for another stream.
  const void* GetMemory() const { return memory_; }
  /// The number of bytes at `GetMemory`.
  LLONG GetMemorySize() const { return memory_ ? size_ : 0; }

  /// The first error, or `FILEERROR_NONE`.
  FILEERROR GetError() const { return error_; }
  /// Records `error` unless an error is already recorded; every later read and write fails.
  /// For readers that find a value they cannot use.
  void SetError(FILEERROR error);

  /// While reading: the bytes after the read position. 0 for any other stream.
  LLONG GetRemainingBytes() const;
  /// While reading: the read position in bytes from the start of the stream (header included),
  /// where the next value begins. 0 for any other stream.
  LLONG GetPosition() const;
  /// The bytes a value of `type` takes in the stream, tag included; for strings and memory
  /// blocks those of an empty one (their content adds its length). 0 for an unknown type.
  static LLONG GetValueSize(HYPERFILEVALUE type);

  /// The kind of the next value, without reading it: `HYPERFILEVALUE_NONE` at the end of the
  /// stream and after an error. An unknown tag is an error (`FILEERROR_INVALID`).
  HYPERFILEVALUE PeekValue();
  /// Reads past the next value, whatever its kind.
  Bool SkipValue();

  /// A 32-bit integer.
  Bool WriteLong(LONG v);
  Bool ReadLong(LONG* v);
  /// A 64-bit integer.
  Bool WriteLLong(LLONG v);
  Bool ReadLLong(LLONG* v);
  /// A 64-bit floating-point number, every bit kept (NaN and infinities included).
  Bool WriteReal(Real v);
  Bool ReadReal(Real* v);
  /// A boolean; a stored byte other than 0 and 1 is refused.
  Bool WriteBool(Bool v);
  Bool ReadBool(Bool* v);
  /// A time: its numerator and denominator.
  Bool WriteTime(const BaseTime& v);
  Bool ReadTime(BaseTime* v);
  /// A vector (x, y, z).
  Bool WriteVector(const Vector& v);
  Bool ReadVector(Vector* v);
  /// A matrix (off, v1, v2, v3).
  Bool WriteMatrix(const Matrix& v);
  Bool ReadMatrix(Matrix* v);
  /// A string of bytes (UTF-8 by convention; not checked).
  Bool WriteString(const String& v);
  Bool ReadString(String* v);
  /// `size` raw bytes from `data` (null only with size 0).
  Bool WriteMemory(const void* data, LLONG size);
  /// A memory block in a new block of the host allocator (`GeFree` it); null and 0 on failure.
  Bool ReadMemory(void** data, LLONG* size);

 private:
  enum class Mode { kClosed, kReadFile, kReadMemory, kWriteFile, kWriteMemory };

  Bool Fail(FILEERROR error);
  Bool Begin(Mode mode);
  Bool ReadHeader(LONG ident);
  Bool WriteHeader(LONG ident);
  Bool CanRead() const;
  Bool CanWrite() const;
  Bool ReadBytes(void* out, LLONG count);
  Bool SkipBytes(LLONG count);
  Bool WriteBytes(const void* data, LLONG count);
  Bool ReadTag(HYPERFILEVALUE expected);
  Bool ReadFixed(HYPERFILEVALUE type, std::uint8_t* payload);
  Bool WriteFixed(HYPERFILEVALUE type, const std::uint8_t* payload);
  Bool ReadLength(HYPERFILEVALUE type, LLONG* length);
  Bool WriteLength(HYPERFILEVALUE type, LLONG length);
  void ReleaseMemory();
  void DiscardFile();

  Mode mode_ = Mode::kClosed;
  FILEERROR error_ = FILEERROR_NONE;
  std::FILE* file_ = nullptr;
  String path_;                          // the file being written (its temporary is path_.part)
  const std::uint8_t* input_ = nullptr;  // memory being read
  std::uint8_t* memory_ = nullptr;       // memory written (host allocator)
  LLONG capacity_ = 0;                   // bytes allocated at memory_
  LLONG size_ = 0;      // reading: the stream's length; writing memory: the bytes written
  LLONG position_ = 0;  // reading: the read position
};

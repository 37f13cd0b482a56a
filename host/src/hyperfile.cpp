// Scene-file streams: the host's own encoding of typed values, on a file or in memory.
#include "kwhost/hyperfile.h"

#include <bit>
#include <cstring>
#include <new>

#include "host_internal.h"
#include "kwhost/memory.h"

namespace {

// Tags the allocations of memory-stream blocks and of `ReadMemory` results in the allocator's
// books.
constexpr char kSourceTag[] = "host\\hyperfile";
constexpr std::uint8_t kMagic[4] = {'K', 'W', 'H', 'F'};
// The header is three 4-byte fields: the four magic bytes, the format version and the caller's
// ident.
constexpr LLONG kHeaderSize = 12;  // magic, version, ident
constexpr LLONG kTagSize = 1;
constexpr LLONG kLengthSize = 8;        // the length before a string or a memory block
// The matrix is four vectors of three 8-byte reals, 4 × 24 = 96 bytes, so a buffer of 1 + 96 bytes
// holds any fixed-size value in `WriteFixed`.
constexpr LLONG kLargestPayload = 96;   // a matrix
constexpr LLONG kFirstCapacity = 4096;  // the first memory block of a stream written to memory
// Written files go to the path plus this suffix and are renamed onto the path only by a successful
// `Close`, so a failed or abandoned write never replaces an existing file.
constexpr char kPartSuffix[] = ".part";

/// The payload bytes after the tag; for strings and memory blocks the length before the
/// content. 0 for an unknown tag.
LLONG PayloadSize(LONG tag) {
  // Each value on the stream is one tag byte followed by this many bytes. `PeekValue` treats a 0
  // here as an invalid tag.
  switch (tag) {
    case HYPERFILEVALUE_LONG:
      return 4;
    case HYPERFILEVALUE_LLONG:
    case HYPERFILEVALUE_REAL:
      return 8;
    case HYPERFILEVALUE_BOOL:
      return 1;
    case HYPERFILEVALUE_TIME:
      return 16;
    case HYPERFILEVALUE_VECTOR:
      return 24;
    case HYPERFILEVALUE_MATRIX:
      return kLargestPayload;
    case HYPERFILEVALUE_STRING:
    case HYPERFILEVALUE_MEMORY:
      return kLengthSize;
    default:
      return 0;
  }
}

// Every number is stored little-endian, whatever the machine's byte order: the shifts below
// say so byte by byte.
void PutU32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(in[i]) << (8 * i);
  return v;
}
void PutU64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t GetU64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(in[i]) << (8 * i);
  return v;
}
// Reals travel as their raw 64-bit pattern, so the value comes back bit for bit, NaNs and signed
// zeros included.
void PutReal(std::uint8_t* out, Real v) {
  PutU64(out, std::bit_cast<std::uint64_t>(v));
}
Real GetReal(const std::uint8_t* in) {
  return std::bit_cast<Real>(GetU64(in));
}
void PutVector(std::uint8_t* out, const Vector& v) {
  PutReal(out, v.x);
  PutReal(out + 8, v.y);
  PutReal(out + 16, v.z);
}
Vector GetVector(const std::uint8_t* in) {
  return Vector(GetReal(in), GetReal(in + 8), GetReal(in + 16));
}

}  // namespace

HyperFile::~HyperFile() {
  // A file write that was never closed is dropped with its part file rather than committed.
  if (mode_ == Mode::kWriteFile) DiscardFile();
  Close();
  ReleaseMemory();
}

void HyperFile::SetError(FILEERROR error) {
  // Only the first error is kept. Later failures, often just its consequences, cannot hide the
  // cause.
  if (error_ == FILEERROR_NONE) error_ = error;
}

Bool HyperFile::Fail(FILEERROR error) {
  SetError(error);
  return false;
}

Bool HyperFile::Begin(Mode mode) {
  if (mode_ != Mode::kClosed) return false;
  // Frees the block a previous memory write left for its caller, so that block's data must be
  // taken before the stream is reused.
  ReleaseMemory();
  error_ = FILEERROR_NONE;
  size_ = 0;
  position_ = 0;
  input_ = nullptr;
  mode_ = mode;
  return true;
}

Bool HyperFile::OpenRead(LONG ident, const String& path) {
  if (!Begin(Mode::kReadFile)) return false;
  file_ = std::fopen(path.c_str(), "rb");
  // The size comes from seeking to the end and back. `ReadBytes` and `ReadLength` check every
  // count against it.
  if (!file_ || fseeko(file_, 0, SEEK_END) != 0) {
    Close();
    return Fail(FILEERROR_OPEN);
  }
  size_ = ftello(file_);
  if (size_ < 0 || fseeko(file_, 0, SEEK_SET) != 0) {
    Close();
    return Fail(FILEERROR_OPEN);
  }
  return ReadHeader(ident);
}

Bool HyperFile::OpenMemoryRead(LONG ident, const void* data, LLONG size) {
  if (!Begin(Mode::kReadMemory)) return false;
  // Null data is accepted only for an empty stream. The caller's bytes are read in place, so they
  // must outlive the reading.
  if (size < 0 || (!data && size > 0)) {
    Close();
    return Fail(FILEERROR_OPEN);
  }
  input_ = static_cast<const std::uint8_t*>(data);
  size_ = size;
  return ReadHeader(ident);
}

Bool HyperFile::OpenWrite(LONG ident, const String& path) {
  if (!Begin(Mode::kWriteFile)) return false;
  path_ = path;
  file_ = std::fopen((path + kPartSuffix).c_str(), "wb");
  if (!file_) {
    // No file exists yet, so there is nothing to discard; the stream just returns to closed.
    mode_ = Mode::kClosed;
    return Fail(FILEERROR_OPEN);
  }
  return WriteHeader(ident);
}

Bool HyperFile::OpenMemoryWrite(LONG ident) {
  if (!Begin(Mode::kWriteMemory)) return false;
  return WriteHeader(ident);
}

Bool HyperFile::ReadHeader(LONG ident) {
  std::uint8_t header[kHeaderSize];
  // A stream shorter than 12 bytes fails before any read. So does one whose magic differs, whose
  // version is 0 or newer than `kVersion`, or whose ident is not the one asked for.
  const Bool ok = size_ >= kHeaderSize && ReadBytes(header, kHeaderSize) &&
                  std::memcmp(header, kMagic, sizeof(kMagic)) == 0;
  const std::uint32_t version = ok ? GetU32(header + 4) : 0;
  if (!ok || version < 1 || version > static_cast<std::uint32_t>(kVersion) ||
      static_cast<LONG>(GetU32(header + 8)) != ident) {
    error_ = FILEERROR_NONE;  // the header's own failure says more than a short read
    Close();
    return Fail(FILEERROR_FORMAT);
  }
  return true;
}

Bool HyperFile::WriteHeader(LONG ident) {
  std::uint8_t header[kHeaderSize];
  std::memcpy(header, kMagic, sizeof(kMagic));
  PutU32(header + 4, static_cast<std::uint32_t>(kVersion));
  PutU32(header + 8, static_cast<std::uint32_t>(ident));
  if (WriteBytes(header, kHeaderSize)) return true;
  // A failed header leaves no part file and a closed stream, so the caller need not call `Close`.
  if (mode_ == Mode::kWriteFile) DiscardFile();
  mode_ = Mode::kClosed;
  return false;
}

Bool HyperFile::Close() {
  switch (mode_) {
    case Mode::kClosed:
      return true;
    case Mode::kReadFile:
      if (file_) std::fclose(file_);
      file_ = nullptr;
      break;
    case Mode::kReadMemory:
      input_ = nullptr;
      break;
    case Mode::kWriteFile: {
      // Any earlier error, such as a failed write, discards the part file instead of renaming it.
      if (error_ != FILEERROR_NONE) {
        DiscardFile();
        break;
      }
      const Bool written = std::fflush(file_) == 0 && !std::ferror(file_);
      const Bool closed = std::fclose(file_) == 0;
      file_ = nullptr;
      const String part = path_ + kPartSuffix;
      // A flush, close or rename failure removes the part file. The target path then keeps
      // whatever it held before.
      if (!written || !closed || std::rename(part.c_str(), path_.c_str()) != 0) {
        std::remove(part.c_str());
        SetError(FILEERROR_WRITE);
      }
      break;
    }
    case Mode::kWriteMemory:
      // The written bytes stay in `memory_`, with `size_` as their count, until the next `Begin`
      // or the destructor.
      break;
  }
  mode_ = Mode::kClosed;
  position_ = 0;
  return error_ == FILEERROR_NONE;
}

void HyperFile::DiscardFile() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::remove((path_ + kPartSuffix).c_str());
  mode_ = Mode::kClosed;
}

void HyperFile::ReleaseMemory() {
  GeFree(memory_);
  capacity_ = 0;
}

LLONG HyperFile::GetRemainingBytes() const {
  const Bool reading = mode_ == Mode::kReadFile || mode_ == Mode::kReadMemory;
  // Reports 0 once an error is set, even if bytes remain. Callers looping on this then stop.
  return reading && error_ == FILEERROR_NONE ? size_ - position_ : 0;
}

LLONG HyperFile::GetPosition() const {
  const Bool reading = mode_ == Mode::kReadFile || mode_ == Mode::kReadMemory;
  return reading ? position_ : 0;
}

LLONG HyperFile::GetValueSize(HYPERFILEVALUE type) {
  // For strings and memory blocks this covers the tag and the length field only, not the content:
  // 9 bytes, where a LONG gives 5 and a matrix 97.
  const LLONG payload = PayloadSize(type);
  return payload > 0 ? kTagSize + payload : 0;
}

Bool HyperFile::CanRead() const {
  return error_ == FILEERROR_NONE && (mode_ == Mode::kReadFile || mode_ == Mode::kReadMemory);
}

Bool HyperFile::CanWrite() const {
  return error_ == FILEERROR_NONE && (mode_ == Mode::kWriteFile || mode_ == Mode::kWriteMemory);
}

Bool HyperFile::ReadBytes(void* out, LLONG count) {
  if (!CanRead()) return Fail(FILEERROR_OPEN);
  // Checked before touching the file or buffer, so a short stream never yields a partial read.
  if (count > size_ - position_) return Fail(FILEERROR_READ);
  if (mode_ == Mode::kReadMemory) {
    if (count > 0) std::memcpy(out, input_ + position_, static_cast<size_t>(count));
  } else if (std::fread(out, 1, static_cast<size_t>(count), file_) != static_cast<size_t>(count)) {
    return Fail(FILEERROR_READ);
  }
  position_ += count;
  return true;
}

Bool HyperFile::SkipBytes(LLONG count) {
  if (!CanRead()) return Fail(FILEERROR_OPEN);
  if (count > size_ - position_) return Fail(FILEERROR_READ);
  // In memory mode, skipping only moves `position_`.
  if (mode_ == Mode::kReadFile && fseeko(file_, count, SEEK_CUR) != 0) {
    return Fail(FILEERROR_READ);
  }
  position_ += count;
  return true;
}

Bool HyperFile::WriteBytes(const void* data, LLONG count) {
  if (!CanWrite()) return Fail(FILEERROR_OPEN);
  if (count == 0) return true;  // an empty block may come without memory
  if (mode_ == Mode::kWriteFile) {
    if (std::fwrite(data, 1, static_cast<size_t>(count), file_) != static_cast<size_t>(count)) {
      return Fail(FILEERROR_WRITE);
    }
    return true;
  }
  // When writing to memory, `size_` is the number of bytes written so far.
  if (count > capacity_ - size_) {
    // Doubling keeps the copies of a long stream linear in its length.
    const LLONG needed = size_ + count;
    const LLONG capacity = needed > 2 * capacity_ ? needed : 2 * capacity_;
    // Worked example: the 12-byte header into an empty stream needs 12 and gets the 4096 minimum.
    // With 4000 of 4096 used, adding 200 needs 4200 and gets 2 × 4096 = 8192.
    const LLONG grown = capacity > kFirstCapacity ? capacity : kFirstCapacity;
    auto* block = static_cast<std::uint8_t*>(GeAlloc(grown, kSourceTag, __LINE__));
    if (!block) return Fail(FILEERROR_OUTOFMEMORY);
    if (size_ > 0) std::memcpy(block, memory_, static_cast<size_t>(size_));
    GeFree(memory_);
    memory_ = block;
    capacity_ = grown;
  }
  std::memcpy(memory_ + size_, data, static_cast<size_t>(count));
  size_ += count;
  return true;
}

HYPERFILEVALUE HyperFile::PeekValue() {
  if (!CanRead()) {
    SetError(FILEERROR_OPEN);
    return HYPERFILEVALUE_NONE;
  }
  // Reaching the end is no error here. A caller looping on `PeekValue` just sees NONE.
  if (position_ >= size_) return HYPERFILEVALUE_NONE;
  LONG tag = 0;
  if (mode_ == Mode::kReadMemory) {
    tag = input_[position_];
  } else {
    // The tag is read and pushed back, so peeking never moves the file position.
    const int c = std::fgetc(file_);
    if (c == EOF || std::ungetc(c, file_) == EOF) {
      SetError(FILEERROR_READ);
      return HYPERFILEVALUE_NONE;
    }
    tag = c;
  }
  if (PayloadSize(tag) == 0) {
    SetError(FILEERROR_INVALID);
    return HYPERFILEVALUE_NONE;
  }
  return static_cast<HYPERFILEVALUE>(tag);
}

Bool HyperFile::ReadTag(HYPERFILEVALUE expected) {
  const HYPERFILEVALUE next = PeekValue();
  if (next != expected) {
    // Nothing left is a stream cut short; anything else is a value of another kind.
    return Fail(next == HYPERFILEVALUE_NONE ? FILEERROR_READ : FILEERROR_WRONG_VALUE);
  }
  return SkipBytes(kTagSize);
}

Bool HyperFile::SkipValue() {
  const HYPERFILEVALUE next = PeekValue();
  if (next == HYPERFILEVALUE_NONE) return Fail(FILEERROR_READ);
  if (next == HYPERFILEVALUE_STRING || next == HYPERFILEVALUE_MEMORY) {
    LLONG length = 0;
    // `ReadLength` consumes the tag and the length field, so only the content remains to skip.
    return ReadLength(next, &length) && SkipBytes(length);
  }
  // Fixed values are skipped whole, tag included.
  return SkipBytes(GetValueSize(next));
}

Bool HyperFile::ReadFixed(HYPERFILEVALUE type, std::uint8_t* payload) {
  return ReadTag(type) && ReadBytes(payload, PayloadSize(type));
}

Bool HyperFile::WriteFixed(HYPERFILEVALUE type, const std::uint8_t* payload) {
  std::uint8_t value[kTagSize + kLargestPayload];
  value[0] = static_cast<std::uint8_t>(type);
  std::memcpy(value + kTagSize, payload, static_cast<size_t>(PayloadSize(type)));
  return WriteBytes(value, GetValueSize(type));
}

Bool HyperFile::ReadLength(HYPERFILEVALUE type, LLONG* length) {
  std::uint8_t payload[kLengthSize];
  if (!ReadFixed(type, payload)) return false;
  // A length is checked against what is left before anyone allocates for it.
  const auto stored = static_cast<LLONG>(GetU64(payload));
  // `position_` now sits after the length field. Example: in a 100-byte stream with the length
  // ending at 30, a stored length of 80 exceeds the 70 left and is rejected. Values above the
  // signed range also read as negative and are rejected.
  if (stored < 0 || stored > size_ - position_) return Fail(FILEERROR_INVALID);
  *length = stored;
  return true;
}

Bool HyperFile::WriteLength(HYPERFILEVALUE type, LLONG length) {
  std::uint8_t payload[kLengthSize];
  PutU64(payload, static_cast<std::uint64_t>(length));
  return WriteFixed(type, payload);
}

Bool HyperFile::WriteLong(LONG v) {
  std::uint8_t payload[4];
  // The cast keeps the bit pattern, so negative values round-trip through `ReadLong`.
  PutU32(payload, static_cast<std::uint32_t>(v));
  return WriteFixed(HYPERFILEVALUE_LONG, payload);
}

Bool HyperFile::ReadLong(LONG* v) {
  std::uint8_t payload[4];
  if (!ReadFixed(HYPERFILEVALUE_LONG, payload)) return false;
  *v = static_cast<LONG>(GetU32(payload));
  return true;
}

Bool HyperFile::WriteLLong(LLONG v) {
  std::uint8_t payload[8];
  PutU64(payload, static_cast<std::uint64_t>(v));
  return WriteFixed(HYPERFILEVALUE_LLONG, payload);
}

Bool HyperFile::ReadLLong(LLONG* v) {
  std::uint8_t payload[8];
  if (!ReadFixed(HYPERFILEVALUE_LLONG, payload)) return false;
  *v = static_cast<LLONG>(GetU64(payload));
  return true;
}

Bool HyperFile::WriteReal(Real v) {
  std::uint8_t payload[8];
  PutReal(payload, v);
  return WriteFixed(HYPERFILEVALUE_REAL, payload);
}

Bool HyperFile::ReadReal(Real* v) {
  std::uint8_t payload[8];
  if (!ReadFixed(HYPERFILEVALUE_REAL, payload)) return false;
  *v = GetReal(payload);
  return true;
}

Bool HyperFile::WriteBool(Bool v) {
  const std::uint8_t payload[1] = {static_cast<std::uint8_t>(v ? 1 : 0)};
  return WriteFixed(HYPERFILEVALUE_BOOL, payload);
}

Bool HyperFile::ReadBool(Bool* v) {
  std::uint8_t payload[1];
  if (!ReadFixed(HYPERFILEVALUE_BOOL, payload)) return false;
  // Only 0 and 1 are accepted; any other byte marks the stream invalid.
  if (payload[0] > 1) return Fail(FILEERROR_INVALID);
  *v = payload[0] == 1;
  return true;
}

Bool HyperFile::WriteTime(const BaseTime& v) {
  std::uint8_t payload[16];
  // A time is stored as its numerator and denominator, each as an 8-byte real.
  PutReal(payload, v.GetNumerator());
  PutReal(payload + 8, v.GetDenominator());
  return WriteFixed(HYPERFILEVALUE_TIME, payload);
}

Bool HyperFile::ReadTime(BaseTime* v) {
  std::uint8_t payload[16];
  if (!ReadFixed(HYPERFILEVALUE_TIME, payload)) return false;
  *v = BaseTime(GetReal(payload), GetReal(payload + 8));
  return true;
}

Bool HyperFile::WriteVector(const Vector& v) {
  std::uint8_t payload[24];
  PutVector(payload, v);
  return WriteFixed(HYPERFILEVALUE_VECTOR, payload);
}

Bool HyperFile::ReadVector(Vector* v) {
  std::uint8_t payload[24];
  if (!ReadFixed(HYPERFILEVALUE_VECTOR, payload)) return false;
  *v = GetVector(payload);
  return true;
}

Bool HyperFile::WriteMatrix(const Matrix& v) {
  std::uint8_t payload[kLargestPayload];
  // Layout: the offset first, then v1, v2 and v3, at byte offsets 0, 24, 48 and 72. `ReadMatrix`
  // reads them back in the same order.
  PutVector(payload, v.off);
  PutVector(payload + 24, v.v1);
  PutVector(payload + 48, v.v2);
  PutVector(payload + 72, v.v3);
  return WriteFixed(HYPERFILEVALUE_MATRIX, payload);
}

Bool HyperFile::ReadMatrix(Matrix* v) {
  std::uint8_t payload[kLargestPayload];
  if (!ReadFixed(HYPERFILEVALUE_MATRIX, payload)) return false;
  *v = Matrix(GetVector(payload), GetVector(payload + 24), GetVector(payload + 48),
              GetVector(payload + 72));
  return true;
}

Bool HyperFile::WriteString(const String& v) {
  const auto length = static_cast<LLONG>(v.size());
  // Strings are stored as their bytes with no terminator; the length field says where they end.
  return WriteLength(HYPERFILEVALUE_STRING, length) && WriteBytes(v.data(), length);
}

Bool HyperFile::ReadString(String* v) {
  LLONG length = 0;
  if (!ReadLength(HYPERFILEVALUE_STRING, &length)) return false;
  // Counts this allocation in the books so that failure injection can make string reads fail too.
  if (!kwhost::internal::TakeAllocation()) return Fail(FILEERROR_OUTOFMEMORY);
  // Reading into a local string leaves `*v` unchanged on any failure.
  String text;
  try {
    text.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return Fail(FILEERROR_OUTOFMEMORY);
  }
  if (!ReadBytes(text.data(), length)) return false;
  *v = std::move(text);
  return true;
}

Bool HyperFile::WriteMemory(const void* data, LLONG size) {
  // Null data is allowed only for an empty block, which `WriteBytes` returns on before touching
  // the pointer.
  if (size < 0 || (!data && size > 0)) return Fail(FILEERROR_INVALID);
  return WriteLength(HYPERFILEVALUE_MEMORY, size) && WriteBytes(data, size);
}

Bool HyperFile::ReadMemory(void** data, LLONG* size) {
  *data = nullptr;
  *size = 0;
  LLONG length = 0;
  if (!ReadLength(HYPERFILEVALUE_MEMORY, &length)) return false;
  // The length was already checked against the bytes left, so a corrupt length cannot ask for more
  // than the stream holds. The caller owns the returned block and frees it with `GeFree`.
  void* block = GeAlloc(length, kSourceTag, __LINE__);
  if (!block) return Fail(FILEERROR_OUTOFMEMORY);
  // A failed read frees the block, and the outputs stay null and 0.
  if (!ReadBytes(block, length)) {
    GeFree(block);
    return false;
  }
  *data = block;
  *size = length;
  return true;
}

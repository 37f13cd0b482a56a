// What the fuzz targets that build geometry from bytes share: a reader that yields 0 once the
// input is used up, and a coordinate picked by one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "kwhost/types.h"

namespace kwfuzz {

/// The input, byte by byte; 0 once it is used up.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/// A coordinate from one byte: small integers, 0.1 steps, a huge value, an infinity or a NaN.
inline Real Coordinate(std::uint8_t b) {
  switch (b) {
    case 0xff:
      return std::numeric_limits<Real>::quiet_NaN();
    case 0xfe:
      return std::numeric_limits<Real>::infinity();
    case 0xfd:
      return 1e300;
    default:
      return b < 0x80 ? static_cast<Real>(b % 16) : 0.1 * (b - 0x80);
  }
}

}  // namespace kwfuzz

#pragma once
// Bounds-checked little-endian reads from a byte range taken from the file. Every read
// past the range throws Corrupt, so a damaged file can never make the engine read outside
// the page it came from.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "mdb/error.h"

namespace mdb {

// A structural fault in the file. The database layer adds the file name before the
// error reaches a caller.
class Corrupt : public Error {
 public:
  using Error::Error;
};

class ByteView {
 public:
  ByteView() = default;
  ByteView(std::span<const std::uint8_t> data) : data_(data) {}
  ByteView(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

  std::size_t size() const { return data_.size(); }
  const std::uint8_t* data() const { return data_.data(); }
  std::span<const std::uint8_t> span() const { return data_; }

  bool has(std::size_t offset, std::size_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  void need(std::size_t offset, std::size_t length) const {
    if (!has(offset, length)) throw Corrupt("a structure runs past the end of its page");
  }
  std::uint8_t u8(std::size_t offset) const {
    need(offset, 1);
    return data_[offset];
  }
  std::uint16_t u16(std::size_t offset) const {
    need(offset, 2);
    return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
  }
  std::uint32_t u24(std::size_t offset) const {
    need(offset, 3);
    return std::uint32_t{data_[offset]} | (std::uint32_t{data_[offset + 1]} << 8) |
           (std::uint32_t{data_[offset + 2]} << 16);
  }
  std::uint32_t u32(std::size_t offset) const {
    need(offset, 4);
    std::uint32_t v;
    std::memcpy(&v, data_.data() + offset, 4);
    return le32(v);
  }
  std::uint64_t u64(std::size_t offset) const {
    need(offset, 8);
    return std::uint64_t{u32(offset)} | (std::uint64_t{u32(offset + 4)} << 32);
  }
  // Count-sized unsigned field (1 or 2 bytes).
  std::size_t uN(std::size_t offset, std::size_t width) const {
    return width == 1 ? u8(offset) : u16(offset);
  }
  ByteView sub(std::size_t offset, std::size_t length) const {
    need(offset, length);
    return ByteView(data_.subspan(offset, length));
  }

 private:
  static std::uint32_t le32(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return v;
    return __builtin_bswap32(v);
  }
  std::span<const std::uint8_t> data_;
};

inline void putU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace mdb

#pragma once
// The engine's byte helpers, the only ones: bounds-checked little-endian reads from a byte
// range taken from the file, and the fields of pages and rows being built or edited. Every
// read past the range throws Corrupt, so a damaged file can never make the engine read
// outside the page it came from.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "mdb/error.h"
#include "mdb/words.h"

namespace mdb {

// A structural fault in the file. The database layer adds the file name before the
// error reaches a caller.
class Corrupt : public Error {
 public:
  explicit Corrupt(const std::string& what) : Error(ErrorKind::Damaged, what) {}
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
    if (!has(offset, length)) throw Corrupt(tr_("a structure runs past the end of its page"));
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

using ByteVec = std::vector<std::uint8_t>;

// Unchecked reads, for bytes whose bounds were checked already.
inline std::uint16_t loadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline void putU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Fields of a page or row held in a vector. The reads throw Corrupt past its end; the
// writes REQUIRE the field to lie within it.
inline std::uint16_t get16(const ByteVec& p, std::size_t at) {
  return ByteView(p).u16(at);
}
inline std::uint32_t get32(const ByteVec& p, std::size_t at) {
  return ByteView(p).u32(at);
}
inline void set16(ByteVec& p, std::size_t at, std::uint16_t v) {
  putU16(p.data() + at, v);
}
inline void set32(ByteVec& p, std::size_t at, std::uint32_t v) {
  putU32(p.data() + at, v);
}
// Appended at the end.
inline void append16(ByteVec& p, std::uint16_t v) {
  p.resize(p.size() + 2);
  putU16(p.data() + p.size() - 2, v);
}
inline void append32(ByteVec& p, std::uint32_t v) {
  p.resize(p.size() + 4);
  putU32(p.data() + p.size() - 4, v);
}
// Big-endian, as index entries store page numbers.
inline std::uint32_t getBe32(const ByteVec& p, std::size_t at) {
  ByteView(p).need(at, 4);
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
         (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
}
inline void appendBe32(ByteVec& p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace mdb

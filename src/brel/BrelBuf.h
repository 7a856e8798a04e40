#pragma once

// The Brel cursors: bounded read and write positions over caller memory, with the big-endian,
// varint and zigzag primitives that every generated codec is written on. Every operation
// checks its own bounds and returns 0 or a negative BrelErrorCode; a failed operation never
// moves the position. Nothing here allocates, throws or logs.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "brel/BrelError.h"

// Unsigned varints: 7 value bits per byte, least significant group first, bit 7 set when
// another byte follows. Signed values are zigzag-mapped first (0, -1, 1, -2 -> 0, 1, 2, 3).
namespace BrelVarint {

constexpr size_t kMaxBytes16 = 3;
constexpr size_t kMaxBytes32 = 5;
constexpr size_t kMaxBytes64 = 10;

// Bytes the varint of v takes (1 to 10).
inline size_t encodedSize(uint64_t v) {
  return 1 + static_cast<size_t>(63 - __builtin_clzll(v | 1)) / 7;
}

// Writes the varint of v to out, which must hold encodedSize(v) bytes; returns that size.
inline size_t encode(uint64_t v, uint8_t* out) {
  size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

// Decodes an unsigned varint into a value of Bits (16, 32 or 64) bits. A group whose set bits
// would land at or above bit Bits fails, as does data that ends while bit 7 is still set;
// groups after the last one that fits are allowed only when they are zero. On success used is
// the number of bytes taken and value is set; on failure used is 0, value is untouched and the
// result is BREL_ERR_NO_DATA.
template <unsigned Bits>
inline int decode(const uint8_t* data, size_t length, size_t& used, uint64_t& value) {
  static_assert(Bits == 16 || Bits == 32 || Bits == 64, "varint widths are 16, 32 and 64");
  used = 0;
  if (length == 0) {
    return BREL_ERR_NO_DATA;
  }
  uint8_t byte = data[0];
  if (byte < 0x80) {
    value = byte;
    used = 1;
    return BREL_SUCCESS;
  }
  // Two bytes carry 14 bits, which every width holds: no group can overflow.
  if (length >= 2 && data[1] < 0x80) {
    value = (byte & 0x7Fu) | (uint64_t{data[1]} << 7);
    used = 2;
    return BREL_SUCCESS;
  }
  uint64_t result = byte & 0x7F;
  unsigned shift = 7;
  size_t i = 1;
  do {
    if (i == length) {
      return BREL_ERR_NO_DATA;
    }
    byte = data[i++];
    const uint64_t group = byte & 0x7F;
    if (shift < Bits) {
      if (Bits - shift < 7 && (group >> (Bits - shift)) != 0) {
        return BREL_ERR_NO_DATA;
      }
      result |= group << shift;
      shift += 7;
    } else if (group != 0) {
      return BREL_ERR_NO_DATA;
    }
  } while (byte & 0x80);
  value = result;
  used = i;
  return BREL_SUCCESS;
}

// The unsigned 64-bit decoder over raw memory on which BrelReadBuf::readVarUInt64 rests.
inline int decode64(const uint8_t* data, size_t length, size_t& used, uint64_t& value) {
  return decode<64>(data, length, used, value);
}

// Zigzag in unsigned arithmetic, so no shift of a negative value is ever made.
inline uint32_t zigzagEncode32(int32_t n) {
  const uint32_t u = static_cast<uint32_t>(n);
  return (u << 1) ^ (0u - (u >> 31));
}
inline uint64_t zigzagEncode64(int64_t n) {
  const uint64_t u = static_cast<uint64_t>(n);
  return (u << 1) ^ (uint64_t{0} - (u >> 63));
}
inline int32_t zigzagDecode32(uint32_t u) {
  return static_cast<int32_t>(u >> 1) ^ -static_cast<int32_t>(u & 1);
}
inline int64_t zigzagDecode64(uint64_t u) {
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

}  // namespace BrelVarint

// Tags of the tag-length-value encoding: the field id in the high bits, the wire type in the
// low four (unsigned 32-bit arithmetic).
namespace BrelTlv {

enum WireType : uint32_t {
  kWireVarint = 0,  // unsigned varint
  kWireFixed1 = 1,  // 1 byte
  kWireFixed2 = 2,  // 2 bytes big-endian
  kWireFixed4 = 3,  // 4 bytes big-endian
  kWireFixed8 = 4,  // 8 bytes big-endian
  kWireLength = 5,  // 32-bit big-endian length, then that many bytes
};

constexpr uint32_t makeTag(uint32_t id, uint32_t wireType) { return id * 16 + wireType; }
constexpr uint32_t tagId(uint32_t tag) { return tag >> 4; }
constexpr uint32_t tagType(uint32_t tag) { return tag & 0xF; }

}  // namespace BrelTlv

namespace brel_detail {

inline uint16_t loadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t loadBE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint64_t loadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void storeBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void storeBE32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void storeBE64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace brel_detail

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the byte swaps assume a little-endian host");

class BrelLineScope;

// Read cursor over constant caller memory; does not own it. Invariant: pos <= size.
class BrelReadBuf {
 public:
  BrelReadBuf() = default;
  BrelReadBuf(const void* base, size_t size) { attach(base, size); }

  // Points the cursor at new memory with pos 0; a null base gives size 0.
  void attach(const void* base, size_t size) {
    base_ = static_cast<const uint8_t*>(base);
    pos_ = 0;
    size_ = base_ != nullptr ? size : 0;
  }

  const uint8_t* base() const { return base_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t left() const { return size_ - pos_; }

  int readUInt8(uint8_t& out) {
    if (pos_ == size_) return BREL_ERR_NO_DATA;
    out = base_[pos_++];
    return BREL_SUCCESS;
  }
  int readUInt16(uint16_t& out) {
    if (left() < 2) return BREL_ERR_NO_DATA;
    out = brel_detail::loadBE16(base_ + pos_);
    pos_ += 2;
    return BREL_SUCCESS;
  }
  int readUInt32(uint32_t& out) {
    if (left() < 4) return BREL_ERR_NO_DATA;
    out = brel_detail::loadBE32(base_ + pos_);
    pos_ += 4;
    return BREL_SUCCESS;
  }
  int readUInt64(uint64_t& out) {
    if (left() < 8) return BREL_ERR_NO_DATA;
    out = brel_detail::loadBE64(base_ + pos_);
    pos_ += 8;
    return BREL_SUCCESS;
  }

  // Two's complement through the unsigned reads of the same width.
  int readInt8(int8_t& out) {
    uint8_t u;
    const int rc = readUInt8(u);
    if (rc == BREL_SUCCESS) out = static_cast<int8_t>(u);
    return rc;
  }
  int readInt32(int32_t& out) {
    uint32_t u;
    const int rc = readUInt32(u);
    if (rc == BREL_SUCCESS) out = static_cast<int32_t>(u);
    return rc;
  }
  int readInt64(int64_t& out) {
    uint64_t u;
    const int rc = readUInt64(u);
    if (rc == BREL_SUCCESS) out = static_cast<int64_t>(u);
    return rc;
  }

  int readBytes(void* dst, size_t n) {
    if (dst == nullptr) return BREL_ERR_NULL_POINTER;
    if (left() < n) return BREL_ERR_NO_DATA;
    if (n != 0) std::memcpy(dst, base_ + pos_, n);
    pos_ += n;
    return BREL_SUCCESS;
  }

  int readVarUInt16(uint16_t& out) {
    uint64_t v;
    const int rc = readVarint<16>(v);
    if (rc == BREL_SUCCESS) out = static_cast<uint16_t>(v);
    return rc;
  }
  int readVarUInt32(uint32_t& out) {
    uint64_t v;
    const int rc = readVarint<32>(v);
    if (rc == BREL_SUCCESS) out = static_cast<uint32_t>(v);
    return rc;
  }
  int readVarUInt64(uint64_t& out) { return readVarint<64>(out); }
  int readVarInt32(int32_t& out) {
    uint32_t u;
    const int rc = readVarUInt32(u);
    if (rc == BREL_SUCCESS) out = BrelVarint::zigzagDecode32(u);
    return rc;
  }
  int readVarInt64(int64_t& out) {
    uint64_t u;
    const int rc = readVarUInt64(u);
    if (rc == BREL_SUCCESS) out = BrelVarint::zigzagDecode64(u);
    return rc;
  }

  // Peeks at an absolute position; pos does not move. Bounded by size, not by pos.
  int readUInt8At(uint8_t& out, size_t position) const {
    if (!fitsAt(position, 1)) return BREL_ERR_NO_DATA;
    out = base_[position];
    return BREL_SUCCESS;
  }
  int readUInt16At(uint16_t& out, size_t position) const {
    if (!fitsAt(position, 2)) return BREL_ERR_NO_DATA;
    out = brel_detail::loadBE16(base_ + position);
    return BREL_SUCCESS;
  }
  int readUInt32At(uint32_t& out, size_t position) const {
    if (!fitsAt(position, 4)) return BREL_ERR_NO_DATA;
    out = brel_detail::loadBE32(base_ + position);
    return BREL_SUCCESS;
  }

  int skip(size_t n) {
    if (left() < n) return BREL_ERR_NO_DATA;
    pos_ += n;
    return BREL_SUCCESS;
  }

  // Skips one TLV field value of the given wire type (the tag has been read already).
  // Unknown wire types give BREL_ERR_UNKNOWN_TYPE; a value that is not wholly present gives
  // BREL_ERR_NO_DATA. Either way pos stays where it was.
  int skipField(uint32_t wireType);

 private:
  bool fitsAt(size_t position, size_t n) const {
    return position <= size_ && size_ - position >= n;
  }

  template <unsigned Bits>
  int readVarint(uint64_t& out) {
    size_t used;
    const int rc = BrelVarint::decode<Bits>(base_ + pos_, left(), used, out);
    if (rc == BREL_SUCCESS) pos_ += used;
    return rc;
  }

  const uint8_t* base_ = nullptr;
  size_t pos_ = 0;
  size_t size_ = 0;
};

// Write cursor over caller memory. Invariant: pos <= size. The cursor frees its memory (with
// std::free) only when it owns it; the codecs always wrap caller memory, so owns stays clear.
class BrelWriteBuf {
 public:
  BrelWriteBuf() = default;
  BrelWriteBuf(void* base, size_t size) { attach(base, size); }
  ~BrelWriteBuf() {
    if (owns_) release();
  }
  BrelWriteBuf(const BrelWriteBuf&) = delete;
  BrelWriteBuf& operator=(const BrelWriteBuf&) = delete;

  // Points the cursor at new, not owned memory with pos 0; a null base gives size 0. Memory
  // the cursor owned is freed first.
  void attach(void* base, size_t size) {
    if (owns_) release();
    base_ = static_cast<uint8_t*>(base);
    pos_ = 0;
    size_ = base_ != nullptr ? size : 0;
    owns_ = false;
  }

  // Frees owned memory; the cursor is left empty (no memory, pos and size 0).
  void release();

  uint8_t* base() const { return base_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t left() const { return size_ - pos_; }
  bool owns() const { return owns_; }

  int writeUInt8(uint8_t v) {
    if (pos_ == size_) return BREL_ERR_NO_SPACE;
    base_[pos_++] = v;
    return BREL_SUCCESS;
  }
  int writeUInt16(uint16_t v) {
    if (left() < 2) return BREL_ERR_NO_SPACE;
    brel_detail::storeBE16(base_ + pos_, v);
    pos_ += 2;
    return BREL_SUCCESS;
  }
  int writeUInt32(uint32_t v) {
    if (left() < 4) return BREL_ERR_NO_SPACE;
    brel_detail::storeBE32(base_ + pos_, v);
    pos_ += 4;
    return BREL_SUCCESS;
  }
  int writeUInt64(uint64_t v) {
    if (left() < 8) return BREL_ERR_NO_SPACE;
    brel_detail::storeBE64(base_ + pos_, v);
    pos_ += 8;
    return BREL_SUCCESS;
  }
  int writeInt8(int8_t v) { return writeUInt8(static_cast<uint8_t>(v)); }
  int writeInt32(int32_t v) { return writeUInt32(static_cast<uint32_t>(v)); }
  int writeInt64(int64_t v) { return writeUInt64(static_cast<uint64_t>(v)); }

  int writeBytes(const void* src, size_t n) {
    if (src == nullptr) return BREL_ERR_NULL_POINTER;
    if (left() < n) return BREL_ERR_NO_SPACE;
    if (n != 0) std::memcpy(base_ + pos_, src, n);
    pos_ += n;
    return BREL_SUCCESS;
  }

  int writeVarUInt16(uint16_t v) { return writeVarint(v); }
  int writeVarUInt32(uint32_t v) { return writeVarint(v); }
  int writeVarUInt64(uint64_t v) { return writeVarint(v); }
  int writeVarInt32(int32_t v) { return writeVarint(BrelVarint::zigzagEncode32(v)); }
  int writeVarInt64(int64_t v) { return writeVarint(BrelVarint::zigzagEncode64(v)); }

  // Advances pos by n without writing: room for a length that is back-patched later.
  int reserve(size_t n) {
    if (pos_ > size_ || left() < n) return BREL_ERR_NO_SPACE;
    pos_ += n;
    return BREL_SUCCESS;
  }

  // Writes at an absolute position below size (back-patching); pos does not move.
  int writeUInt8At(uint8_t v, size_t position) {
    if (!fitsAt(position, 1)) return BREL_ERR_NO_SPACE;
    base_[position] = v;
    return BREL_SUCCESS;
  }
  int writeUInt16At(uint16_t v, size_t position) {
    if (!fitsAt(position, 2)) return BREL_ERR_NO_SPACE;
    brel_detail::storeBE16(base_ + position, v);
    return BREL_SUCCESS;
  }
  int writeUInt32At(uint32_t v, size_t position) {
    if (!fitsAt(position, 4)) return BREL_ERR_NO_SPACE;
    brel_detail::storeBE32(base_ + position, v);
    return BREL_SUCCESS;
  }

  // Formats text at pos and advances pos by its length. The NUL after it is written but not
  // counted, so the next write overwrites it. BREL_ERR_NO_SPACE when the text and its NUL do
  // not fit in the room left, or when formatting fails.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // Writes c and a NUL after it; pos advances by 1.
  int putChar(char c) {
    if (left() < 2) return BREL_ERR_NO_SPACE;
    base_[pos_++] = static_cast<uint8_t>(c);
    base_[pos_] = 0;
    return BREL_SUCCESS;
  }

 private:
  bool fitsAt(size_t position, size_t n) const {
    return position <= size_ && size_ - position >= n;
  }

  // The dump's line writers return the cursor to a line's start when the line does not fit.
  friend class BrelLineScope;

  int writeVarint(uint64_t v) {
    const size_t n = BrelVarint::encodedSize(v);
    if (left() < n) return BREL_ERR_NO_SPACE;
    pos_ += BrelVarint::encode(v, base_ + pos_);
    return BREL_SUCCESS;
  }

  uint8_t* base_ = nullptr;
  size_t pos_ = 0;
  size_t size_ = 0;
  bool owns_ = false;
};

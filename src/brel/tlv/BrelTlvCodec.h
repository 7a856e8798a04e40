#pragma once

// The table-driven tag-length-value codec under every TLV message struct.
//
// Each struct (and each union) has one field table: the field ids, their kinds and where they
// sit in the struct. One engine walks these tables to pack and unpack, instantiated once per
// integer form, so the fixed form (magic 0x99) and the varint form (magic 0xAA) share every
// line of code and differ only in how 16-, 32- and 64-bit integers are written.
//
// A message on the wire:
//   byte 0     magic: 0x99 fixed form, 0xAA varint form
//   bytes 1-4  total length of the message, big-endian, counting these five bytes
//   bytes 5..  the fields of the top-level struct, or the one field of the top-level union
// A field is varint(id * 16 + wire type) followed by its value:
//   kind            fixed form                  varint form
//   uint8, int8     type 1: the byte            type 1: the byte
//   uint16          type 2: 2 bytes BE          type 0: varint
//   uint32, int32   type 3: 4 bytes BE          type 0: varint (int32 zigzag first)
//   uint64, int64   type 4: 8 bytes BE          type 0: varint (int64 zigzag first)
//   text, bytes,    type 5: 4-byte BE length, then the content (same in both forms)
//   struct, union
// A union's content is exactly one field whose id is the selector value.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "brel/BrelBuf.h"

enum class BrelTlvKind : uint8_t {
  kU8,
  kI8,
  kU16,
  kU32,
  kI32,
  kU64,
  kI64,
  kText,      // NUL-terminated characters, capacity bytes including the NUL
  kBytes,     // fixed array of capacity bytes, always written whole
  kCounted,   // byte array whose count is the aux field; left out when the count is 0
  kStruct,    // nested struct
  kOptional,  // nested struct written only when the aux flag byte is 1
  kUnion,     // union selected by the aux field
};

struct BrelTlvStructDesc;
struct BrelTlvUnionDesc;

struct BrelTlvField {
  uint32_t id;
  BrelTlvKind kind;
  uint8_t auxSize;  // bytes of the count, flag or selector field (1 or 2), else 0
  // The field's tag as it goes on the wire, made once with the table: tagWord[0] in the fixed
  // form, tagWord[1] in the varint form (the wire type of a 16- to 64-bit integer differs),
  // each holding its varint bytes from the lowest byte up, tagLength bytes of them.
  uint8_t tagLength[2];
  uint32_t offset;     // of the field in its struct (0 for union members)
  uint32_t auxOffset;  // of the count, flag or selector field in the same struct
  // Texts and arrays: their capacity in bytes. Count fields: the largest count accepted on
  // unpack (the capacity of their array). 0 otherwise.
  uint32_t capacity;
  uint64_t tagWord[2];
  const BrelTlvStructDesc* structDesc;  // kStruct, kOptional
  const BrelTlvUnionDesc* unionDesc;    // kUnion
};

struct BrelTlvStructDesc {
  const BrelTlvField* fields;  // in declaration order; at most 32
  uint32_t count;
  uint32_t maskOffset;  // the presence mask: bit n - 1 is set when the n-th field arrived
};

struct BrelTlvUnionDesc {
  const BrelTlvField* members;  // each with offset 0 and id = the selector value
  uint32_t count;
};

namespace BrelTlvCodec {

constexpr uint8_t kMagicFixed = 0x99;
constexpr uint8_t kMagicVarint = 0xAA;
constexpr size_t kFrameSize = 5;

// Appends the struct's fields. 0 or the code of the first failure.
template <bool kVarint>
int packStruct(const BrelTlvStructDesc& desc, const void* object, BrelWriteBuf& buf);
// Reads fields until the read position reaches end (an absolute position of buf). Fields
// that do not arrive keep their values; the presence mask is rebuilt.
template <bool kVarint>
int unpackStruct(const BrelTlvStructDesc& desc, void* object, BrelReadBuf& buf, size_t end);
// Appends the member field chosen by selector; BREL_ERR_INVALID_SELECTOR without one.
template <bool kVarint>
int packUnion(const BrelTlvUnionDesc& desc, const void* object, uint32_t selector,
              BrelWriteBuf& buf);
// Reads the union's one field (an unknown id is skipped) and then moves to end, the union's
// end. On success *id (when given) is the field id that was read.
template <bool kVarint>
int unpackUnion(const BrelTlvUnionDesc& desc, void* object, BrelReadBuf& buf, size_t end,
                uint32_t* id);

// Presence mask access by field id; an id the struct does not declare is never present.
bool hasField(const BrelTlvStructDesc& desc, const void* object, uint32_t id);
void setHasField(const BrelTlvStructDesc& desc, void* object, uint32_t id);

// Framing. beginFrame checks the memory, builds buf over it and writes the magic and room
// for the total length; anything other than 0 means nothing is to be packed. endFrame
// reports the used length and back-patches the total length.
// They are inline: every message passes through them once, and they are a few lines each.
inline int beginFrame(BrelWriteBuf& buf, void* memory, size_t size, bool varint) {
  if (memory == nullptr || size == 0) return BREL_ERR_NULL_PARAM;
  // Memory that cannot hold the frame cannot hold a message: never pack fields after a
  // frame whose length could not be written.
  if (size < kFrameSize) return BREL_ERR_NO_SPACE;
  buf.attach(memory, size);
  buf.writeUInt8(varint ? kMagicVarint : kMagicFixed);
  buf.reserve(4);
  return BREL_SUCCESS;
}

inline void endFrame(BrelWriteBuf& buf, size_t* usedLength) {
  if (usedLength != nullptr) *usedLength = buf.pos();
  buf.writeUInt32At(static_cast<uint32_t>(buf.pos()), 1);
}

// openFrame checks the memory and the frame and leaves buf after it; end is the absolute end
// of the message (its total length, which may lie before the read position when the length
// field is below 5) and varint the form the magic names.
inline int openFrame(BrelReadBuf& buf, const void* memory, size_t length, size_t& end,
                     bool& varint) {
  if (memory == nullptr) return BREL_ERR_NULL_PARAM;
  if (length < kFrameSize) return BREL_ERR_NO_DATA;
  buf.attach(memory, length);
  uint8_t magic = 0;
  buf.readUInt8(magic);
  if (magic != kMagicVarint && magic != kMagicFixed) return BREL_ERR_BAD_TLV_MAGIC;
  varint = magic == kMagicVarint;
  uint32_t total = 0;
  buf.readUInt32(total);
  if (total > length) return BREL_ERR_NO_DATA;
  // The message ends at its total length. A length below the frame's own five bytes puts
  // the end before the read position: no struct field is read, and the position beyond the
  // end is reported by the length check after the fields.
  end = total;
  return BREL_SUCCESS;
}

}  // namespace BrelTlvCodec

// Helpers of the field-table macros: the kind of a scalar member and the capacity of a text
// or byte array, deduced from the member's declared type so that a table cannot disagree
// with its struct.
namespace brel_tlv_detail {

// The wire type a field of kind k is written with, in either form.
constexpr uint32_t wireTypeOf(BrelTlvKind k, bool varint) {
  switch (k) {
    case BrelTlvKind::kU8:
    case BrelTlvKind::kI8:
      return 1;
    case BrelTlvKind::kU16:
      return varint ? 0 : 2;
    case BrelTlvKind::kU32:
    case BrelTlvKind::kI32:
      return varint ? 0 : 3;
    case BrelTlvKind::kU64:
    case BrelTlvKind::kI64:
      return varint ? 0 : 4;
    default:
      return 5;
  }
}

// A table entry with its tags made: every field-table macro below comes through here, so the
// tables stay constant data built by the compiler.
constexpr BrelTlvField makeField(uint32_t id, BrelTlvKind kind, uint8_t auxSize, uint32_t offset,
                                 uint32_t auxOffset, uint32_t capacity,
                                 const BrelTlvStructDesc* structDesc,
                                 const BrelTlvUnionDesc* unionDesc) {
  BrelTlvField f{id,        kind,     auxSize, {0, 0},     offset,
                 auxOffset, capacity, {0, 0},  structDesc, unionDesc};
  for (int form = 0; form < 2; ++form) {
    // Ids are below 2^28, so the tag fits 32 bits and its varint 5 bytes.
    uint32_t tag = id * 16 + wireTypeOf(kind, form == 1);
    uint8_t n = 0;
    uint64_t word = 0;
    while (tag >= 0x80) {
      word |= uint64_t{static_cast<uint8_t>(tag | 0x80)} << (8 * n++);
      tag >>= 7;
    }
    word |= uint64_t{static_cast<uint8_t>(tag)} << (8 * n++);
    f.tagWord[form] = word;
    f.tagLength[form] = n;
  }
  return f;
}

template <class T>
struct ScalarKind;
template <>
struct ScalarKind<uint8_t> {
  static constexpr BrelTlvKind value = BrelTlvKind::kU8;
};
template <>
struct ScalarKind<int8_t> {
  static constexpr BrelTlvKind value = BrelTlvKind::kI8;
};
template <>
struct ScalarKind<uint16_t> {
  static constexpr BrelTlvKind value = BrelTlvKind::kU16;
};
template <>
struct ScalarKind<uint32_t> {
  static constexpr BrelTlvKind value = BrelTlvKind::kU32;
};
template <>
struct ScalarKind<int32_t> {
  static constexpr BrelTlvKind value = BrelTlvKind::kI32;
};
template <>
struct ScalarKind<uint64_t> {
  static constexpr BrelTlvKind value = BrelTlvKind::kU64;
};
template <>
struct ScalarKind<int64_t> {
  static constexpr BrelTlvKind value = BrelTlvKind::kI64;
};

template <class T>
struct TextCapacity;
template <size_t N>
struct TextCapacity<char[N]> {
  static constexpr uint32_t value = N;
};

template <class T>
struct BytesCapacity;
template <size_t N>
struct BytesCapacity<uint8_t[N]> {
  static constexpr uint32_t value = N;
};

// Count, flag and selector fields are one or two unsigned bytes wide.
template <class T>
struct AuxSize;
template <>
struct AuxSize<uint8_t> {
  static constexpr uint8_t value = 1;
};
template <>
struct AuxSize<uint16_t> {
  static constexpr uint8_t value = 2;
};

}  // namespace brel_tlv_detail

// Field-table entries. T is the struct, id the field id, m the member.
#define BREL_TLV_SCALAR(T, id, m)                                                       \
  brel_tlv_detail::makeField(id, brel_tlv_detail::ScalarKind<decltype(T::m)>::value, 0, \
                             static_cast<uint32_t>(offsetof(T, m)), 0, 0, nullptr, nullptr)
// A count field: a scalar whose value may not exceed the capacity of its array.
#define BREL_TLV_COUNT(T, id, m, array)                                                          \
  brel_tlv_detail::makeField(id, brel_tlv_detail::ScalarKind<decltype(T::m)>::value, 0,          \
                             static_cast<uint32_t>(offsetof(T, m)), 0,                           \
                             brel_tlv_detail::BytesCapacity<decltype(T::array)>::value, nullptr, \
                             nullptr)
#define BREL_TLV_TEXT(T, id, m)                                                                   \
  brel_tlv_detail::makeField(id, BrelTlvKind::kText, 0, static_cast<uint32_t>(offsetof(T, m)), 0, \
                             brel_tlv_detail::TextCapacity<decltype(T::m)>::value, nullptr,       \
                             nullptr)
#define BREL_TLV_BYTES(T, id, m)                                                                   \
  brel_tlv_detail::makeField(id, BrelTlvKind::kBytes, 0, static_cast<uint32_t>(offsetof(T, m)), 0, \
                             brel_tlv_detail::BytesCapacity<decltype(T::m)>::value, nullptr,       \
                             nullptr)
#define BREL_TLV_COUNTED(T, id, m, count)                                               \
  brel_tlv_detail::makeField(                                                           \
      id, BrelTlvKind::kCounted, brel_tlv_detail::AuxSize<decltype(T::count)>::value,   \
      static_cast<uint32_t>(offsetof(T, m)), static_cast<uint32_t>(offsetof(T, count)), \
      brel_tlv_detail::BytesCapacity<decltype(T::m)>::value, nullptr, nullptr)
#define BREL_TLV_STRUCT(T, id, m)                                                                \
  brel_tlv_detail::makeField(id, BrelTlvKind::kStruct, 0, static_cast<uint32_t>(offsetof(T, m)), \
                             0, 0, &decltype(T::m)::kTlvDesc, nullptr)
#define BREL_TLV_OPTIONAL(T, id, m, flag)                                                 \
  brel_tlv_detail::makeField(                                                             \
      id, BrelTlvKind::kOptional, brel_tlv_detail::AuxSize<decltype(T::flag)>::value,     \
      static_cast<uint32_t>(offsetof(T, m)), static_cast<uint32_t>(offsetof(T, flag)), 0, \
      &decltype(T::m)::kTlvDesc, nullptr)
// A union whose selector sits at selectorOffset, a field of type SelectorType.
#define BREL_TLV_UNION_AT(T, id, m, SelectorType, selectorOffset)                               \
  brel_tlv_detail::makeField(                                                                   \
      id, BrelTlvKind::kUnion, brel_tlv_detail::AuxSize<SelectorType>::value,                   \
      static_cast<uint32_t>(offsetof(T, m)), static_cast<uint32_t>(selectorOffset), 0, nullptr, \
      &decltype(T::m)::kTlvDesc)
#define BREL_TLV_UNION(T, id, m, selector) \
  BREL_TLV_UNION_AT(T, id, m, decltype(T::selector), offsetof(T, selector))

// Union members: id is the selector value that picks them.
#define BREL_TLV_MEMBER_SCALAR(U, id, m)                                                         \
  brel_tlv_detail::makeField(id, brel_tlv_detail::ScalarKind<decltype(U::m)>::value, 0, 0, 0, 0, \
                             nullptr, nullptr)
#define BREL_TLV_MEMBER_TEXT(U, id, m)                                                      \
  brel_tlv_detail::makeField(id, BrelTlvKind::kText, 0, 0, 0,                               \
                             brel_tlv_detail::TextCapacity<decltype(U::m)>::value, nullptr, \
                             nullptr)
#define BREL_TLV_MEMBER_STRUCT(U, id, m)                                                      \
  brel_tlv_detail::makeField(id, BrelTlvKind::kStruct, 0, 0, 0, 0, &decltype(U::m)::kTlvDesc, \
                             nullptr)

// The operations every TLV struct declares (inside the struct) and defines (in its .cpp).
// hasField and setHasField are the presence test and setter, taking the field id.
#define BREL_TLV_STRUCT_OPS                               \
  static const BrelTlvStructDesc kTlvDesc;                \
  int packTLVFixed(BrelWriteBuf& buf) const;              \
  int packTLVVarint(BrelWriteBuf& buf) const;             \
  int unpackTLVFixed(BrelReadBuf& buf, uint32_t length);  \
  int unpackTLVVarint(BrelReadBuf& buf, uint32_t length); \
  bool hasField(uint32_t id) const;                       \
  void setHasField(uint32_t id)

#define BREL_TLV_DEFINE_STRUCT_OPS(T)                                                        \
  int T::packTLVFixed(BrelWriteBuf& buf) const {                                             \
    return BrelTlvCodec::packStruct<false>(kTlvDesc, this, buf);                             \
  }                                                                                          \
  int T::packTLVVarint(BrelWriteBuf& buf) const {                                            \
    return BrelTlvCodec::packStruct<true>(kTlvDesc, this, buf);                              \
  }                                                                                          \
  int T::unpackTLVFixed(BrelReadBuf& buf, uint32_t length) {                                 \
    return BrelTlvCodec::unpackStruct<false>(kTlvDesc, this, buf, buf.pos() + length);       \
  }                                                                                          \
  int T::unpackTLVVarint(BrelReadBuf& buf, uint32_t length) {                                \
    return BrelTlvCodec::unpackStruct<true>(kTlvDesc, this, buf, buf.pos() + length);        \
  }                                                                                          \
  bool T::hasField(uint32_t id) const { return BrelTlvCodec::hasField(kTlvDesc, this, id); } \
  void T::setHasField(uint32_t id) { BrelTlvCodec::setHasField(kTlvDesc, this, id); }

// The operations of a union: the selector is given to the pack operations, and the unpack
// operations write the id they found to *selector (when given).
#define BREL_TLV_UNION_OPS                                                   \
  static const BrelTlvUnionDesc kTlvDesc;                                    \
  int packTLVFixed(BrelWriteBuf& buf, uint32_t selector) const;              \
  int packTLVVarint(BrelWriteBuf& buf, uint32_t selector) const;             \
  int unpackTLVFixed(BrelReadBuf& buf, uint32_t length, uint32_t* selector); \
  int unpackTLVVarint(BrelReadBuf& buf, uint32_t length, uint32_t* selector)

#define BREL_TLV_DEFINE_UNION_OPS(U)                                                            \
  int U::packTLVFixed(BrelWriteBuf& buf, uint32_t selector) const {                             \
    return BrelTlvCodec::packUnion<false>(kTlvDesc, this, selector, buf);                       \
  }                                                                                             \
  int U::packTLVVarint(BrelWriteBuf& buf, uint32_t selector) const {                            \
    return BrelTlvCodec::packUnion<true>(kTlvDesc, this, selector, buf);                        \
  }                                                                                             \
  int U::unpackTLVFixed(BrelReadBuf& buf, uint32_t length, uint32_t* selector) {                \
    return BrelTlvCodec::unpackUnion<false>(kTlvDesc, this, buf, buf.pos() + length, selector); \
  }                                                                                             \
  int U::unpackTLVVarint(BrelReadBuf& buf, uint32_t length, uint32_t* selector) {               \
    return BrelTlvCodec::unpackUnion<true>(kTlvDesc, this, buf, buf.pos() + length, selector);  \
  }

// The descriptor of a struct (whose presence mask is dwPresenceMask) or union, from its table.
#define BREL_TLV_STRUCT_DESC(T, fields)                                                    \
  const BrelTlvStructDesc T::kTlvDesc = {fields, static_cast<uint32_t>(std::size(fields)), \
                                         static_cast<uint32_t>(offsetof(T, dwPresenceMask))}
#define BREL_TLV_UNION_DESC(U, members) \
  const BrelTlvUnionDesc U::kTlvDesc = {members, static_cast<uint32_t>(std::size(members))}

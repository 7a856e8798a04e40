#include "brel/tlv/BrelTlvCodec.h"

#include <cstring>

namespace BrelTlvCodec {
namespace {

using BrelTlv::kWireFixed1;
using BrelTlv::kWireFixed2;
using BrelTlv::kWireFixed4;
using BrelTlv::kWireFixed8;
using BrelTlv::kWireLength;
using BrelTlv::kWireVarint;

#define BREL_TLV_TRY(expr)               \
  do {                                   \
    const int rc_ = (expr);              \
    if (rc_ != BREL_SUCCESS) return rc_; \
  } while (0)

template <class T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Count, flag and selector fields are one or two bytes wide.
inline uint32_t loadAux(const uint8_t* p, uint8_t size) {
  return size == 1 ? *p : load<uint16_t>(p);
}
inline void storeAux(uint8_t* p, uint8_t size, uint32_t v) {
  if (size == 1) {
    *p = static_cast<uint8_t>(v);
  } else {
    store(p, static_cast<uint16_t>(v));
  }
}
inline uint32_t auxMax(uint8_t size) { return size == 1 ? 0xFFu : 0xFFFFu; }

inline const BrelTlvField* findField(const BrelTlvField* fields, uint32_t count, uint32_t id) {
  for (uint32_t i = 0; i < count; ++i) {
    if (fields[i].id == id) return &fields[i];
  }
  return nullptr;
}

// The members of a union share its storage, so the fields of a member that did not arrive
// hold whatever another member left there. After a member is read, such leftovers are made
// harmless: a text without a NUL within its capacity is cut at its last byte, and a count
// above its array's capacity is lowered to it. Values that arrived are sound already.
void sanitizeField(const BrelTlvField& f, uint8_t* object);

// Kinds that may hold something to make harmless whatever their capacity: nested storage.
constexpr uint32_t kNestedKinds = (1u << static_cast<unsigned>(BrelTlvKind::kStruct)) |
                                  (1u << static_cast<unsigned>(BrelTlvKind::kOptional)) |
                                  (1u << static_cast<unsigned>(BrelTlvKind::kUnion));

void sanitizeStruct(const BrelTlvStructDesc& desc, uint8_t* object) {
  for (uint32_t i = 0; i < desc.count; ++i) {
    const BrelTlvField& f = desc.fields[i];
    // Only texts, count fields (the scalars with a capacity) and nested storage can need it:
    // most fields are plain scalars, passed over without the dispatch below.
    if (f.capacity != 0 || ((kNestedKinds >> static_cast<unsigned>(f.kind)) & 1u) != 0) {
      sanitizeField(f, object);
    }
  }
}

void sanitizeField(const BrelTlvField& f, uint8_t* object) {
  uint8_t* p = object + f.offset;
  switch (f.kind) {
    case BrelTlvKind::kText:
      if (std::memchr(p, 0, f.capacity) == nullptr) p[f.capacity - 1] = 0;
      break;
    case BrelTlvKind::kU8:
      if (f.capacity != 0 && *p > f.capacity) *p = static_cast<uint8_t>(f.capacity);
      break;
    case BrelTlvKind::kU16:
      if (f.capacity != 0 && load<uint16_t>(p) > f.capacity) {
        store(p, static_cast<uint16_t>(f.capacity));
      }
      break;
    case BrelTlvKind::kStruct:
    case BrelTlvKind::kOptional:
      sanitizeStruct(*f.structDesc, p);
      break;
    case BrelTlvKind::kUnion: {
      const BrelTlvField* member = findField(f.unionDesc->members, f.unionDesc->count,
                                             loadAux(object + f.auxOffset, f.auxSize));
      if (member != nullptr) sanitizeField(*member, p);
      break;
    }
    default:
      break;
  }
}

// No union id has been read yet (ids are below 2^28).
constexpr uint32_t kNoId = 0xFFFFFFFF;

inline int writeTag(BrelWriteBuf& buf, uint32_t id, uint32_t wireType) {
  return buf.writeVarUInt32(BrelTlv::makeTag(id, wireType));
}

// A type-5 field whose content length is known up front: tag, length, content.
inline int writeLengthDelimited(BrelWriteBuf& buf, uint32_t id, const void* data, size_t n) {
  BREL_TLV_TRY(writeTag(buf, id, kWireLength));
  BREL_TLV_TRY(buf.writeUInt32(static_cast<uint32_t>(n)));
  return buf.writeBytes(data, n);
}

template <bool kVarint>
int packField(const BrelTlvField& f, const uint8_t* object, BrelWriteBuf& buf);

// A type-5 field around a nested struct or union: the length is reserved and back-patched
// once the content is written, so nothing is measured twice.
template <bool kVarint, class PackContent>
inline int packNested(BrelWriteBuf& buf, uint32_t id, PackContent&& packContent) {
  BREL_TLV_TRY(writeTag(buf, id, kWireLength));
  const size_t lengthPos = buf.pos();
  BREL_TLV_TRY(buf.reserve(4));
  const size_t start = buf.pos();
  BREL_TLV_TRY(packContent());
  return buf.writeUInt32At(static_cast<uint32_t>(buf.pos() - start), lengthPos);
}

template <bool kVarint>
int packField(const BrelTlvField& f, const uint8_t* object, BrelWriteBuf& buf) {
  const uint8_t* p = object + f.offset;
  switch (f.kind) {
    case BrelTlvKind::kU8:
    case BrelTlvKind::kI8:
      BREL_TLV_TRY(writeTag(buf, f.id, kWireFixed1));
      return buf.writeUInt8(*p);
    case BrelTlvKind::kU16:
      if (kVarint) {
        BREL_TLV_TRY(writeTag(buf, f.id, kWireVarint));
        return buf.writeVarUInt16(load<uint16_t>(p));
      }
      BREL_TLV_TRY(writeTag(buf, f.id, kWireFixed2));
      return buf.writeUInt16(load<uint16_t>(p));
    case BrelTlvKind::kU32:
      if (kVarint) {
        BREL_TLV_TRY(writeTag(buf, f.id, kWireVarint));
        return buf.writeVarUInt32(load<uint32_t>(p));
      }
      BREL_TLV_TRY(writeTag(buf, f.id, kWireFixed4));
      return buf.writeUInt32(load<uint32_t>(p));
    case BrelTlvKind::kI32:
      if (kVarint) {
        BREL_TLV_TRY(writeTag(buf, f.id, kWireVarint));
        return buf.writeVarInt32(load<int32_t>(p));
      }
      BREL_TLV_TRY(writeTag(buf, f.id, kWireFixed4));
      return buf.writeInt32(load<int32_t>(p));
    case BrelTlvKind::kU64:
      if (kVarint) {
        BREL_TLV_TRY(writeTag(buf, f.id, kWireVarint));
        return buf.writeVarUInt64(load<uint64_t>(p));
      }
      BREL_TLV_TRY(writeTag(buf, f.id, kWireFixed8));
      return buf.writeUInt64(load<uint64_t>(p));
    case BrelTlvKind::kI64:
      if (kVarint) {
        BREL_TLV_TRY(writeTag(buf, f.id, kWireVarint));
        return buf.writeVarInt64(load<int64_t>(p));
      }
      BREL_TLV_TRY(writeTag(buf, f.id, kWireFixed8));
      return buf.writeInt64(load<int64_t>(p));
    case BrelTlvKind::kText: {
      // The characters before the NUL, which must lie within the capacity.
      const size_t n = strnlen(reinterpret_cast<const char*>(p), f.capacity);
      if (n == f.capacity) return BREL_ERR_STR_TOO_LONG;
      return writeLengthDelimited(buf, f.id, p, n);
    }
    case BrelTlvKind::kBytes:
      return writeLengthDelimited(buf, f.id, p, f.capacity);
    case BrelTlvKind::kCounted: {
      // The count has been written as a field of its own before this one.
      const uint32_t count = loadAux(object + f.auxOffset, f.auxSize);
      if (count > f.capacity) return BREL_ERR_REFER_TOO_BIG;
      if (count == 0) return BREL_SUCCESS;
      return writeLengthDelimited(buf, f.id, p, count);
    }
    case BrelTlvKind::kStruct:
      return packNested<kVarint>(buf, f.id,
                                 [&] { return packStruct<kVarint>(*f.structDesc, p, buf); });
    case BrelTlvKind::kOptional: {
      const uint32_t flag = object[f.auxOffset];
      if (flag > 1) return BREL_ERR_REFER_TOO_BIG;
      if (flag == 0) return BREL_SUCCESS;
      return packNested<kVarint>(buf, f.id,
                                 [&] { return packStruct<kVarint>(*f.structDesc, p, buf); });
    }
    case BrelTlvKind::kUnion: {
      const uint32_t selector = loadAux(object + f.auxOffset, f.auxSize);
      return packNested<kVarint>(
          buf, f.id, [&] { return packUnion<kVarint>(*f.unionDesc, p, selector, buf); });
    }
  }
  return BREL_ERR_INVALID_SELECTOR;
}

template <bool kVarint>
int unpackField(const BrelTlvField& f, uint8_t* object, BrelReadBuf& buf) {
  uint8_t* p = object + f.offset;
  switch (f.kind) {
    case BrelTlvKind::kU8:
    case BrelTlvKind::kI8: {
      uint8_t v;
      BREL_TLV_TRY(buf.readUInt8(v));
      // A count field may not promise more bytes than its array holds.
      if (f.capacity != 0 && v > f.capacity) return BREL_ERR_REFER_TOO_BIG;
      *p = v;
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kU16: {
      uint16_t v;
      BREL_TLV_TRY(kVarint ? buf.readVarUInt16(v) : buf.readUInt16(v));
      if (f.capacity != 0 && v > f.capacity) return BREL_ERR_REFER_TOO_BIG;
      store(p, v);
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kU32: {
      uint32_t v;
      BREL_TLV_TRY(kVarint ? buf.readVarUInt32(v) : buf.readUInt32(v));
      store(p, v);
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kI32: {
      int32_t v;
      BREL_TLV_TRY(kVarint ? buf.readVarInt32(v) : buf.readInt32(v));
      store(p, v);
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kU64: {
      uint64_t v;
      BREL_TLV_TRY(kVarint ? buf.readVarUInt64(v) : buf.readUInt64(v));
      store(p, v);
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kI64: {
      int64_t v;
      BREL_TLV_TRY(kVarint ? buf.readVarInt64(v) : buf.readInt64(v));
      store(p, v);
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kText: {
      uint32_t n;
      BREL_TLV_TRY(buf.readUInt32(n));
      if (n > f.capacity - 1) return BREL_ERR_STR_TOO_LONG;
      BREL_TLV_TRY(buf.readBytes(p, n));
      p[n] = 0;
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kBytes:
    case BrelTlvKind::kCounted: {
      uint32_t n;
      BREL_TLV_TRY(buf.readUInt32(n));
      if (n == 0) return BREL_ERR_NULL_ARRAY;
      // More bytes than the array holds cannot be stored whole; refusing them keeps the read
      // position off the middle of the field and the count within the capacity.
      if (n > f.capacity) return BREL_ERR_REFER_TOO_BIG;
      BREL_TLV_TRY(buf.readBytes(p, n));
      if (f.kind == BrelTlvKind::kCounted) storeAux(object + f.auxOffset, f.auxSize, n);
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kStruct:
    case BrelTlvKind::kOptional: {
      uint32_t n;
      BREL_TLV_TRY(buf.readUInt32(n));
      BREL_TLV_TRY(unpackStruct<kVarint>(*f.structDesc, p, buf, buf.pos() + n));
      if (f.kind == BrelTlvKind::kOptional) object[f.auxOffset] = 1;
      return BREL_SUCCESS;
    }
    case BrelTlvKind::kUnion: {
      uint32_t n;
      BREL_TLV_TRY(buf.readUInt32(n));
      uint32_t id = kNoId;
      const int rc = unpackUnion<kVarint>(*f.unionDesc, p, buf, buf.pos() + n, &id);
      if (id == kNoId) return rc;
      // The id becomes the selector; one that the selector field cannot hold is refused
      // rather than cut to a different, possibly known, selector. After a failure inside
      // the member the selector still names the member that the storage now holds.
      if (id > auxMax(f.auxSize)) return rc != BREL_SUCCESS ? rc : BREL_ERR_INVALID_SELECTOR;
      storeAux(object + f.auxOffset, f.auxSize, id);
      return rc;
    }
  }
  return BREL_ERR_UNKNOWN_TYPE;
}

}  // namespace

template <bool kVarint>
int packStruct(const BrelTlvStructDesc& desc, const void* object, BrelWriteBuf& buf) {
  const uint8_t* base = static_cast<const uint8_t*>(object);
  for (uint32_t i = 0; i < desc.count; ++i) {
    BREL_TLV_TRY(packField<kVarint>(desc.fields[i], base, buf));
  }
  return BREL_SUCCESS;
}

namespace {

template <bool kVarint>
int unpackStructFields(const BrelTlvStructDesc& desc, uint8_t* base, BrelReadBuf& buf, size_t end) {
  uint8_t* maskPos = base + desc.maskOffset;
  uint32_t mask = 0;
  store(maskPos, mask);
  // Fields normally arrive in declaration order: try the one after the last match first.
  uint32_t next = 0;
  while (buf.pos() < end) {
    uint32_t tag;
    BREL_TLV_TRY(buf.readVarUInt32(tag));
    const uint32_t id = BrelTlv::tagId(tag);
    const BrelTlvField* f = (next < desc.count && desc.fields[next].id == id)
                                ? &desc.fields[next]
                                : findField(desc.fields, desc.count, id);
    if (f == nullptr) {
      BREL_TLV_TRY(buf.skipField(BrelTlv::tagType(tag)));
      continue;
    }
    const uint32_t index = static_cast<uint32_t>(f - desc.fields);
    next = index + 1;
    mask |= 1u << index;
    store(maskPos, mask);
    // The form of the whole message decides how the value is read, not the tag's wire type.
    BREL_TLV_TRY(unpackField<kVarint>(*f, base, buf));
  }
  if (buf.pos() > end) return BREL_ERR_UNMATCHED_LENGTH;
  // No field of this message set is declared required, so there is nothing more to check.
  return BREL_SUCCESS;
}

}  // namespace

template <bool kVarint>
int unpackStruct(const BrelTlvStructDesc& desc, void* object, BrelReadBuf& buf, size_t end) {
  uint8_t* base = static_cast<uint8_t*>(object);
  const int rc = unpackStructFields<kVarint>(desc, base, buf, end);
  // A selector is an ordinary field: arriving after its union, or without it, it picks a
  // member whose storage still holds another member's bytes. Whatever the result, the
  // members that the selectors now pick are made as harmless as a member that was read.
  for (uint32_t i = 0; i < desc.count; ++i) {
    if (desc.fields[i].kind == BrelTlvKind::kUnion) sanitizeField(desc.fields[i], base);
  }
  return rc;
}

template <bool kVarint>
int packUnion(const BrelTlvUnionDesc& desc, const void* object, uint32_t selector,
              BrelWriteBuf& buf) {
  const BrelTlvField* member = findField(desc.members, desc.count, selector);
  if (member == nullptr) return BREL_ERR_INVALID_SELECTOR;
  return packField<kVarint>(*member, static_cast<const uint8_t*>(object), buf);
}

template <bool kVarint>
int unpackUnion(const BrelTlvUnionDesc& desc, void* object, BrelReadBuf& buf, size_t end,
                uint32_t* id) {
  uint32_t tag;
  BREL_TLV_TRY(buf.readVarUInt32(tag));
  const uint32_t found = BrelTlv::tagId(tag);
  // The id is reported also when reading the member fails, so that a selector can follow
  // what the storage holds.
  if (id != nullptr) *id = found;
  const BrelTlvField* member = findField(desc.members, desc.count, found);
  if (member != nullptr) {
    uint8_t* storage = static_cast<uint8_t*>(object);
    const int rc = unpackField<kVarint>(*member, storage, buf);
    sanitizeField(*member, storage);
    if (rc != BREL_SUCCESS) return rc;
  } else {
    BREL_TLV_TRY(buf.skipField(BrelTlv::tagType(tag)));
  }
  if (buf.pos() > end) return BREL_ERR_UNMATCHED_LENGTH;
  // Bytes after the member still belong to the union: they are passed over, never read as
  // fields of the enclosing struct.
  if (buf.pos() < end) BREL_TLV_TRY(buf.skip(end - buf.pos()));
  return BREL_SUCCESS;
}

template int packStruct<false>(const BrelTlvStructDesc&, const void*, BrelWriteBuf&);
template int packStruct<true>(const BrelTlvStructDesc&, const void*, BrelWriteBuf&);
template int unpackStruct<false>(const BrelTlvStructDesc&, void*, BrelReadBuf&, size_t);
template int unpackStruct<true>(const BrelTlvStructDesc&, void*, BrelReadBuf&, size_t);
template int packUnion<false>(const BrelTlvUnionDesc&, const void*, uint32_t, BrelWriteBuf&);
template int packUnion<true>(const BrelTlvUnionDesc&, const void*, uint32_t, BrelWriteBuf&);
template int unpackUnion<false>(const BrelTlvUnionDesc&, void*, BrelReadBuf&, size_t, uint32_t*);
template int unpackUnion<true>(const BrelTlvUnionDesc&, void*, BrelReadBuf&, size_t, uint32_t*);

bool hasField(const BrelTlvStructDesc& desc, const void* object, uint32_t id) {
  const BrelTlvField* f = findField(desc.fields, desc.count, id);
  if (f == nullptr) return false;
  const uint32_t mask = load<uint32_t>(static_cast<const uint8_t*>(object) + desc.maskOffset);
  return (mask >> (f - desc.fields)) & 1u;
}

void setHasField(const BrelTlvStructDesc& desc, void* object, uint32_t id) {
  const BrelTlvField* f = findField(desc.fields, desc.count, id);
  if (f == nullptr) return;
  uint8_t* maskPos = static_cast<uint8_t*>(object) + desc.maskOffset;
  store(maskPos, load<uint32_t>(maskPos) | (1u << (f - desc.fields)));
}

int beginFrame(BrelWriteBuf& buf, void* memory, size_t size, bool varint) {
  if (memory == nullptr || size == 0) return BREL_ERR_NULL_PARAM;
  // Memory that cannot hold the frame cannot hold a message: never pack fields after a
  // frame whose length could not be written.
  if (size < kFrameSize) return BREL_ERR_NO_SPACE;
  buf.attach(memory, size);
  buf.writeUInt8(varint ? kMagicVarint : kMagicFixed);
  buf.reserve(4);
  return BREL_SUCCESS;
}

void endFrame(BrelWriteBuf& buf, size_t* usedLength) {
  if (usedLength != nullptr) *usedLength = buf.pos();
  buf.writeUInt32At(static_cast<uint32_t>(buf.pos()), 1);
}

int openFrame(BrelReadBuf& buf, const void* memory, size_t length, size_t& end, bool& varint) {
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

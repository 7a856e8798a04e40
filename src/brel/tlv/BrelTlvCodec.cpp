#include "brel/tlv/BrelTlvCodec.h"

#include <cstring>

namespace BrelTlvCodec {
namespace {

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

// Only texts, count fields (the scalars with a capacity) and nested storage can need it: most
// fields are plain scalars, passed over without the dispatch of sanitizeField.
inline bool mayNeedSanitizing(const BrelTlvField& f) {
  return f.capacity != 0 || ((kNestedKinds >> static_cast<unsigned>(f.kind)) & 1u) != 0;
}

void sanitizeStruct(const BrelTlvStructDesc& desc, uint8_t* object) {
  for (uint32_t i = 0; i < desc.count; ++i) {
    const BrelTlvField& f = desc.fields[i];
    if (mayNeedSanitizing(f)) sanitizeField(f, object);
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

// Stores the n bytes of a tag word from the lowest up; returns n.
inline size_t putTag(uint64_t word, size_t n, uint8_t* out) {
  // Ids below 8 make one-byte tags: most fields of every table.
  out[0] = static_cast<uint8_t>(word);
  for (size_t i = 1; i < n; ++i) {
    word >>= 8;
    out[i] = static_cast<uint8_t>(word);
  }
  return n;
}

// The field's tag, made with its table.
template <bool kVarint>
inline int writeTag(BrelWriteBuf& buf, const BrelTlvField& f) {
  const size_t n = f.tagLength[kVarint];
  if (buf.left() < n) return BREL_ERR_NO_SPACE;
  return buf.reserve(putTag(f.tagWord[kVarint], n, buf.base() + buf.pos()));
}

// A type-5 field whose content length is known up front: tag, length, content.
template <bool kVarint>
inline int writeLengthDelimited(BrelWriteBuf& buf, const BrelTlvField& f, const void* data,
                                size_t n) {
  BREL_TLV_TRY(writeTag<kVarint>(buf, f));
  BREL_TLV_TRY(buf.writeUInt32(static_cast<uint32_t>(n)));
  return buf.writeBytes(data, n);
}

// The most a scalar field takes: a 5-byte tag and a 10-byte varint.
constexpr size_t kLongestScalar = BrelVarint::kMaxBytes32 + BrelVarint::kMaxBytes64;

// Writes a scalar field (kinds up to kI64) straight into memory known to hold kLongestScalar
// bytes, one bound check for the whole field; the bytes are those the checked writes make.
// Returns the bytes written. Everything is read before the first byte is stored: a store
// through a byte pointer may alias the table and the object, and would send every later read
// back to memory.
template <bool kVarint>
[[gnu::always_inline]] inline size_t putScalar(const BrelTlvField& f, const uint8_t* p,
                                               uint8_t* out) {
  const uint64_t tag = f.tagWord[kVarint];
  const size_t tagLength = f.tagLength[kVarint];
  uint64_t v;
  size_t width;  // of the value in the fixed form; 0 for a varint
  switch (f.kind) {
    case BrelTlvKind::kU8:
    case BrelTlvKind::kI8:
      v = *p;
      width = 1;
      break;
    case BrelTlvKind::kU16:
      v = load<uint16_t>(p);
      width = kVarint ? 0 : 2;
      break;
    case BrelTlvKind::kU32:
      v = load<uint32_t>(p);
      width = kVarint ? 0 : 4;
      break;
    case BrelTlvKind::kI32:
      v = kVarint ? BrelVarint::zigzagEncode32(load<int32_t>(p)) : load<uint32_t>(p);
      width = kVarint ? 0 : 4;
      break;
    case BrelTlvKind::kU64:
      v = load<uint64_t>(p);
      width = kVarint ? 0 : 8;
      break;
    case BrelTlvKind::kI64:
      v = kVarint ? BrelVarint::zigzagEncode64(load<int64_t>(p)) : load<uint64_t>(p);
      width = kVarint ? 0 : 8;
      break;
    default:
      return 0;
  }
  const size_t n = putTag(tag, tagLength, out);
  uint8_t* value = out + n;
  switch (width) {
    case 0:
      return n + BrelVarint::encode(v, value);
    case 1:
      *value = static_cast<uint8_t>(v);
      return n + 1;
    case 2:
      brel_detail::storeBE16(value, static_cast<uint16_t>(v));
      return n + 2;
    case 4:
      brel_detail::storeBE32(value, static_cast<uint32_t>(v));
      return n + 4;
    default:
      brel_detail::storeBE64(value, v);
      return n + 8;
  }
}

inline bool isScalar(BrelTlvKind kind) { return kind <= BrelTlvKind::kI64; }

template <bool kVarint>
int packField(const BrelTlvField& f, const uint8_t* object, BrelWriteBuf& buf);

// A type-5 field around a nested struct or union: the length is reserved and back-patched
// once the content is written, so nothing is measured twice.
template <bool kVarint, class PackContent>
inline int packNested(BrelWriteBuf& buf, const BrelTlvField& f, PackContent&& packContent) {
  BREL_TLV_TRY(writeTag<kVarint>(buf, f));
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
    // Scalars near the end of the memory: each write checked, so that a field that does not
    // fit fails where it would have.
    case BrelTlvKind::kU8:
    case BrelTlvKind::kI8:
      BREL_TLV_TRY(writeTag<kVarint>(buf, f));
      return buf.writeUInt8(*p);
    case BrelTlvKind::kU16:
      BREL_TLV_TRY(writeTag<kVarint>(buf, f));
      return kVarint ? buf.writeVarUInt16(load<uint16_t>(p)) : buf.writeUInt16(load<uint16_t>(p));
    case BrelTlvKind::kU32:
      BREL_TLV_TRY(writeTag<kVarint>(buf, f));
      return kVarint ? buf.writeVarUInt32(load<uint32_t>(p)) : buf.writeUInt32(load<uint32_t>(p));
    case BrelTlvKind::kI32:
      BREL_TLV_TRY(writeTag<kVarint>(buf, f));
      return kVarint ? buf.writeVarInt32(load<int32_t>(p)) : buf.writeInt32(load<int32_t>(p));
    case BrelTlvKind::kU64:
      BREL_TLV_TRY(writeTag<kVarint>(buf, f));
      return kVarint ? buf.writeVarUInt64(load<uint64_t>(p)) : buf.writeUInt64(load<uint64_t>(p));
    case BrelTlvKind::kI64:
      BREL_TLV_TRY(writeTag<kVarint>(buf, f));
      return kVarint ? buf.writeVarInt64(load<int64_t>(p)) : buf.writeInt64(load<int64_t>(p));
    case BrelTlvKind::kText: {
      // The characters before the NUL, which must lie within the capacity.
      const size_t n = strnlen(reinterpret_cast<const char*>(p), f.capacity);
      if (n == f.capacity) return BREL_ERR_STR_TOO_LONG;
      return writeLengthDelimited<kVarint>(buf, f, p, n);
    }
    case BrelTlvKind::kBytes:
      return writeLengthDelimited<kVarint>(buf, f, p, f.capacity);
    case BrelTlvKind::kCounted: {
      // The count has been written as a field of its own before this one.
      const uint32_t count = loadAux(object + f.auxOffset, f.auxSize);
      if (count > f.capacity) return BREL_ERR_REFER_TOO_BIG;
      if (count == 0) return BREL_SUCCESS;
      return writeLengthDelimited<kVarint>(buf, f, p, count);
    }
    case BrelTlvKind::kStruct:
      return packNested<kVarint>(buf, f,
                                 [&] { return packStruct<kVarint>(*f.structDesc, p, buf); });
    case BrelTlvKind::kOptional: {
      const uint32_t flag = object[f.auxOffset];
      if (flag > 1) return BREL_ERR_REFER_TOO_BIG;
      if (flag == 0) return BREL_SUCCESS;
      return packNested<kVarint>(buf, f,
                                 [&] { return packStruct<kVarint>(*f.structDesc, p, buf); });
    }
    case BrelTlvKind::kUnion: {
      const uint32_t selector = loadAux(object + f.auxOffset, f.auxSize);
      return packNested<kVarint>(
          buf, f, [&] { return packUnion<kVarint>(*f.unionDesc, p, selector, buf); });
    }
  }
  return BREL_ERR_INVALID_SELECTOR;
}

// Reads a scalar field's value into p (kinds up to kI64 only). Kept inline in the field loop:
// most fields are scalars, and a call per field costs as much as reading it.
template <bool kVarint>
[[gnu::always_inline]] inline int unpackScalar(const BrelTlvField& f, uint8_t* p,
                                               BrelReadBuf& buf) {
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
    default:
      return BREL_ERR_UNKNOWN_TYPE;
  }
}

// unpackStruct for a struct that may lie in a union's storage (inUnion): its fields that do not
// arrive are made harmless as they are found, so the member needs no second walk afterwards.
template <bool kVarint>
int unpackStructIn(const BrelTlvStructDesc& desc, uint8_t* base, BrelReadBuf& buf, size_t end,
                   bool inUnion);

template <bool kVarint>
int unpackField(const BrelTlvField& f, uint8_t* object, BrelReadBuf& buf, bool inUnion) {
  uint8_t* p = object + f.offset;
  switch (f.kind) {
    case BrelTlvKind::kU8:
    case BrelTlvKind::kI8:
    case BrelTlvKind::kU16:
    case BrelTlvKind::kU32:
    case BrelTlvKind::kI32:
    case BrelTlvKind::kU64:
    case BrelTlvKind::kI64:
      return unpackScalar<kVarint>(f, p, buf);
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
      BREL_TLV_TRY(unpackStructIn<kVarint>(*f.structDesc, p, buf, buf.pos() + n, inUnion));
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

// Any field that packStruct does not write itself. Nested structs, in the struct or as the
// chosen member of a union, are written here without the general dispatch: they are the
// common composite fields. The union step repeats packUnion's member lookup inline, which
// the fixed form's pack measurably gains from (about a tenth).
template <bool kVarint>
inline int packComposite(const BrelTlvField& f, const uint8_t* object, BrelWriteBuf& buf) {
  const uint8_t* p = object + f.offset;
  switch (f.kind) {
    case BrelTlvKind::kStruct:
      return packNested<kVarint>(buf, f,
                                 [&] { return packStruct<kVarint>(*f.structDesc, p, buf); });
    case BrelTlvKind::kUnion: {
      const uint32_t selector = loadAux(object + f.auxOffset, f.auxSize);
      return packNested<kVarint>(buf, f, [&]() -> int {
        const BrelTlvField* member = findField(f.unionDesc->members, f.unionDesc->count, selector);
        if (member == nullptr) return BREL_ERR_INVALID_SELECTOR;
        if (member->kind != BrelTlvKind::kStruct) return packField<kVarint>(*member, p, buf);
        return packNested<kVarint>(
            buf, *member, [&] { return packStruct<kVarint>(*member->structDesc, p, buf); });
      });
    }
    default:
      return packField<kVarint>(f, object, buf);
  }
}

}  // namespace

template <bool kVarint>
int packStruct(const BrelTlvStructDesc& desc, const void* object, BrelWriteBuf& buf) {
  const uint8_t* base = static_cast<const uint8_t*>(object);
  const BrelTlvField* const fields = desc.fields;
  const uint32_t count = desc.count;
  // Most fields are scalars: written here, bounds checked once each, without a call, the
  // position kept in a local and given back to buf before anything else writes.
  uint8_t* const memory = buf.base();
  const size_t size = buf.size();
  size_t pos = buf.pos();
  for (uint32_t i = 0; i < count; ++i) {
    const BrelTlvField& f = fields[i];
    if (isScalar(f.kind) && size - pos >= kLongestScalar) {
      pos += putScalar<kVarint>(f, base + f.offset, memory + pos);
      continue;
    }
    buf.reserve(pos - buf.pos());
    BREL_TLV_TRY(packComposite<kVarint>(f, base, buf));
    pos = buf.pos();
  }
  return buf.reserve(pos - buf.pos());
}

namespace {

// What one pass over a struct's fields leaves: the fields that arrived (the presence mask),
// and the unions read whole with the selector each was read with. Their members have been made
// harmless already, and stay so while the selector still names them.
struct StructPass {
  uint32_t arrived = 0;
  uint32_t soundUnions = 0;
  uint32_t soundSelector[32];
};

template <bool kVarint>
int unpackStructFields(const BrelTlvStructDesc& desc, uint8_t* base, BrelReadBuf& buf, size_t end,
                       bool inUnion, StructPass& pass) {
  const BrelTlvField* const fields = desc.fields;
  const uint32_t count = desc.count;
  // The presence mask is stored once, when the pass ends however it ends: nothing reads it
  // while the fields are read.
  uint32_t mask = 0;
  // The cursor is worked on as a local copy, handed back to buf around every call that takes
  // it: the values stored into the object go through byte pointers, which could otherwise
  // alias the cursor and send it back to memory after each field.
  BrelReadBuf in = buf;
  int rc = BREL_SUCCESS;
  // Fields normally arrive in declaration order: try the one after the last match first.
  uint32_t next = 0;
  while (in.pos() < end) {
    uint32_t tag;
    rc = in.readVarUInt32(tag);
    if (rc != BREL_SUCCESS) break;
    const uint32_t id = BrelTlv::tagId(tag);
    uint32_t index = next;
    if (index >= count || fields[index].id != id) {
      index = 0;
      while (index < count && fields[index].id != id) ++index;
    }
    if (index == count) {
      buf = in;
      rc = buf.skipField(BrelTlv::tagType(tag));
      in = buf;
      if (rc != BREL_SUCCESS) break;
      continue;
    }
    const BrelTlvField* f = &fields[index];
    next = index + 1;
    mask |= 1u << index;
    // The form of the whole message decides how the value is read, not the tag's wire type.
    if (isScalar(f->kind)) {
      rc = unpackScalar<kVarint>(*f, base + f->offset, in);
      if (rc != BREL_SUCCESS) break;
      continue;
    }
    buf = in;
    rc = unpackField<kVarint>(*f, base, buf, inUnion);
    in = buf;
    if (rc != BREL_SUCCESS) break;
    if (f->kind == BrelTlvKind::kUnion) {
      pass.soundUnions |= 1u << index;
      pass.soundSelector[index] = loadAux(base + f->auxOffset, f->auxSize);
    }
  }
  buf = in;
  store(base + desc.maskOffset, mask);
  pass.arrived = mask;
  if (rc != BREL_SUCCESS) return rc;
  if (buf.pos() > end) return BREL_ERR_UNMATCHED_LENGTH;
  // No field of this message set is declared required, so there is nothing more to check.
  return BREL_SUCCESS;
}

template <bool kVarint>
int unpackStructIn(const BrelTlvStructDesc& desc, uint8_t* base, BrelReadBuf& buf, size_t end,
                   bool inUnion) {
  StructPass pass;
  const int rc = unpackStructFields<kVarint>(desc, base, buf, end, inUnion, pass);
  for (uint32_t i = 0; i < desc.count; ++i) {
    const BrelTlvField& f = desc.fields[i];
    // In a union's storage a field that did not arrive holds whatever another member left.
    if (inUnion && ((pass.arrived >> i) & 1u) == 0) {
      if (mayNeedSanitizing(f)) sanitizeField(f, base);
      continue;
    }
    // A selector is an ordinary field: arriving after its union, or without it, it picks a
    // member whose storage still holds another member's bytes. Whatever the result, the
    // members that the selectors now pick are made as harmless as a member that was read.
    if (f.kind != BrelTlvKind::kUnion) continue;
    if (rc == BREL_SUCCESS && ((pass.soundUnions >> i) & 1u) != 0 &&
        pass.soundSelector[i] == loadAux(base + f.auxOffset, f.auxSize)) {
      continue;
    }
    sanitizeField(f, base);
  }
  return rc;
}

}  // namespace

template <bool kVarint>
int unpackStruct(const BrelTlvStructDesc& desc, void* object, BrelReadBuf& buf, size_t end) {
  return unpackStructIn<kVarint>(desc, static_cast<uint8_t*>(object), buf, end, false);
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
    const int rc = unpackField<kVarint>(*member, storage, buf, true);
    // A member read whole is sound: a text ends within its capacity, and a struct has made
    // its own absent fields harmless. After a failure anything may be left half-read.
    if (rc != BREL_SUCCESS) {
      sanitizeField(*member, storage);
      return rc;
    }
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

}  // namespace BrelTlvCodec

#pragma once

// Shared pieces of the slim (TLV) fuzz targets. The invariants of a record after an unpack are
// walked through the codec's own field tables: every text terminated within its field, every
// count within its capacity, and the same for every nested record and for the selected member
// of every union.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "brel/tlv/BrelTlvCodec.h"

namespace fuzz_support {

inline uint32_t loadAux(const uint8_t* p, uint8_t size) {
  if (size == 1) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void checkStruct(const BrelTlvStructDesc& desc, const uint8_t* object);

inline void checkField(const BrelTlvField& f, const uint8_t* object) {
  const uint8_t* p = object + f.offset;
  switch (f.kind) {
    case BrelTlvKind::kText:
      check(std::memchr(p, 0, f.capacity) != nullptr);
      break;
    case BrelTlvKind::kCounted:
      check(loadAux(object + f.auxOffset, f.auxSize) <= f.capacity);
      break;
    case BrelTlvKind::kStruct:
    case BrelTlvKind::kOptional:
      checkStruct(*f.structDesc, p);
      break;
    case BrelTlvKind::kUnion: {
      const uint32_t selector = loadAux(object + f.auxOffset, f.auxSize);
      for (uint32_t i = 0; i < f.unionDesc->count; ++i) {
        if (f.unionDesc->members[i].id == selector) checkField(f.unionDesc->members[i], p);
      }
      break;
    }
    default:
      break;
  }
}

inline void checkStruct(const BrelTlvStructDesc& desc, const uint8_t* object) {
  for (uint32_t i = 0; i < desc.count; ++i) checkField(desc.fields[i], object);
}

inline void storeAux(uint8_t* p, uint8_t size, uint32_t value) {
  if (size == 1) {
    *p = static_cast<uint8_t>(value);
    return;
  }
  const uint16_t v = static_cast<uint16_t>(value);
  std::memcpy(p, &v, 2);
}

inline void fillStruct(const BrelTlvStructDesc& desc, uint8_t* object);

// Makes the field a packable value over the pattern bytes already there: texts end at their
// last byte, counts are at their capacity, flags say present, and a union holds its first
// member (the bytes of its other members stay as they are).
inline void fillField(const BrelTlvField& f, uint8_t* object) {
  uint8_t* p = object + f.offset;
  switch (f.kind) {
    case BrelTlvKind::kU8:
    case BrelTlvKind::kI8:
      if (f.capacity != 0) *p = static_cast<uint8_t>(f.capacity > 0xFF ? 0xFF : f.capacity);
      break;
    case BrelTlvKind::kU16:
      if (f.capacity != 0) storeAux(p, 2, f.capacity > 0xFFFF ? 0xFFFF : f.capacity);
      break;
    case BrelTlvKind::kText:
      p[f.capacity - 1] = 0;
      break;
    case BrelTlvKind::kCounted:
      storeAux(object + f.auxOffset, f.auxSize, f.capacity);
      break;
    case BrelTlvKind::kStruct:
      fillStruct(*f.structDesc, p);
      break;
    case BrelTlvKind::kOptional:
      object[f.auxOffset] = 1;
      fillStruct(*f.structDesc, p);
      break;
    case BrelTlvKind::kUnion:
      if (f.unionDesc->count != 0) {
        storeAux(object + f.auxOffset, f.auxSize, f.unionDesc->members[0].id);
        fillField(f.unionDesc->members[0], p);
      }
      break;
    default:
      break;
  }
}

inline void fillStruct(const BrelTlvStructDesc& desc, uint8_t* object) {
  for (uint32_t i = 0; i < desc.count; ++i) fillField(desc.fields[i], object);
}

inline void fillDesc(const BrelTlvStructDesc& desc, uint8_t* object, uint32_t) {
  fillStruct(desc, object);
}

// A top-level union holds the member with the id asked for, or its first member.
inline void fillDesc(const BrelTlvUnionDesc& desc, uint8_t* object, uint32_t memberId) {
  if (desc.count == 0) return;
  const BrelTlvField* member = &desc.members[0];
  for (uint32_t i = 0; i < desc.count; ++i) {
    if (desc.members[i].id == memberId) member = &desc.members[i];
  }
  fillField(*member, object);
}

// A record holding earlier values in every field, as a record reused for a second message
// does: every byte the pattern 0xA5, then made packable field by field. Fields that a message
// leaves out keep these values, and stale bytes under a union show only from such a start.
template <typename Record, typename Desc>
std::unique_ptr<Record> filled(const Desc& desc, uint32_t memberId = 0) {
  std::unique_ptr<Record> record(new Record);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(record.get());
  std::memset(bytes, 0xA5, sizeof(Record));
  fillDesc(desc, bytes, memberId);
  return record;
}

// Runs test over a copy of exactly the input's size, so that any read beyond it is caught, and
// again with a leading magic byte switched to the other form.
inline void inBothForms(const uint8_t* data, size_t size, void (*test)(const uint8_t*, size_t)) {
  std::vector<uint8_t> copy(data, data + size);
  test(copy.data(), copy.size());
  if (size > 0 && (copy[0] == 0xAA || copy[0] == 0x99)) {
    copy[0] = copy[0] == 0xAA ? 0x99 : 0xAA;
    test(copy.data(), copy.size());
  }
}

}  // namespace fuzz_support

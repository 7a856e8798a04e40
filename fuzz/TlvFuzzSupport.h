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

// A record with every byte zero.
template <typename Record>
std::unique_ptr<Record> zeroed() {
  std::unique_ptr<Record> record(new Record);
  std::memset(static_cast<void*>(record.get()), 0, sizeof(Record));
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

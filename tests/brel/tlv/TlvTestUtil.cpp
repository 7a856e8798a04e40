/*
 * Recurses over raw object bytes, guided by field descriptors. expectSoundStruct and
 * expectSoundUnion pass their entries to expectSoundField, which calls them back for nested data
 * with the nested object's address as the new base, since offsets count from the enclosing object.
 * EXPECT checks let one walk report several bad places, each with its path of ids.
 */
#include "brel/tlv/TlvTestUtil.h"

namespace tlvtest {
namespace {

// Size 1 reads one byte, other sizes two in host order; memcpy copes with an unaligned address.
uint32_t loadAux(const uint8_t* p, uint8_t size) {
  if (size == 1) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void expectSoundField(const BrelTlvField& f, const uint8_t* object, const std::string& at) {
  const uint8_t* p = object + f.offset;
  const std::string where = at + "." + std::to_string(f.id);
  switch (f.kind) {
    case BrelTlvKind::kText:
      EXPECT_NE(std::memchr(p, 0, f.capacity), nullptr) << where << ": text without NUL";
      break;
    case BrelTlvKind::kCounted:
      EXPECT_LE(loadAux(object + f.auxOffset, f.auxSize), f.capacity) << where << ": count";
      break;
    case BrelTlvKind::kU8:
    case BrelTlvKind::kU16:
      // Capacity 0 marks an integer without a limit.
      if (f.capacity != 0) {
        const uint32_t v = loadAux(p, f.kind == BrelTlvKind::kU8 ? 1 : 2);
        EXPECT_LE(v, f.capacity) << where << ": count field";
      }
      break;
    case BrelTlvKind::kStruct:
      expectSoundStruct(*f.structDesc, p, where);
      break;
    case BrelTlvKind::kOptional:
      if (object[f.auxOffset] == 1) expectSoundStruct(*f.structDesc, p, where);
      break;
    case BrelTlvKind::kUnion:
      expectSoundUnion(*f.unionDesc, p, loadAux(object + f.auxOffset, f.auxSize), where);
      break;
    default:
      break;
  }
}

}  // namespace

void expectSoundStruct(const BrelTlvStructDesc& desc, const void* object, const std::string& at) {
  for (uint32_t i = 0; i < desc.count; ++i) {
    expectSoundField(desc.fields[i], static_cast<const uint8_t*>(object), at);
  }
}

void expectSoundUnion(const BrelTlvUnionDesc& desc, const void* object, uint32_t selector,
                      const std::string& at) {
  for (uint32_t i = 0; i < desc.count; ++i) {
    // A selector that matches no member leaves the storage unchecked.
    if (desc.members[i].id == selector) {
      expectSoundField(desc.members[i], static_cast<const uint8_t*>(object), at);
    }
  }
}

}  // namespace tlvtest

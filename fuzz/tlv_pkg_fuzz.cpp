// Unpacks arbitrary bytes as a slim packet head in the form their magic names, and again in
// the other form. Every unpack must end with a Brel code inside the input and leave every
// text terminated and every count within its capacity; a head that unpacks must pack again,
// in both forms, to bytes that unpack and pack to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "brel/tlv/VornaMarlPkg.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

uint32_t loadAux(const uint8_t* p, uint8_t size) {
  if (size == 1) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void checkStruct(const BrelTlvStructDesc& desc, const uint8_t* object);

// The invariants of one field, walked through the codec's own field tables.
void checkField(const BrelTlvField& f, const uint8_t* object) {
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

void checkStruct(const BrelTlvStructDesc& desc, const uint8_t* object) {
  for (uint32_t i = 0; i < desc.count; ++i) checkField(desc.fields[i], object);
}

std::vector<uint8_t> pack(const VornaMarlPkg& pkg, bool varint, int& rc) {
  std::vector<uint8_t> out(16384);
  size_t used = 0;
  rc = pkg.packTLV(out.data(), out.size(), &used, varint);
  check(used <= out.size());
  out.resize(used);
  return out;
}

void unpackAndRepack(const uint8_t* data, size_t size) {
  std::unique_ptr<VornaMarlPkg> pkg(new VornaMarlPkg);
  std::memset(static_cast<void*>(pkg.get()), 0, sizeof(VornaMarlPkg));
  size_t consumed = 0;
  const int rc = pkg->unpackTLV(data, size, &consumed);
  check(rc <= 0 && rc >= BREL_ERR_LAST);
  check(consumed <= size);
  checkStruct(VornaMarlPkg::kTlvDesc, reinterpret_cast<const uint8_t*>(pkg.get()));
  if (rc != 0) return;
  for (bool varint : {true, false}) {
    int packRc = 0;
    const std::vector<uint8_t> first = pack(*pkg, varint, packRc);
    check(packRc <= 0 && packRc >= BREL_ERR_LAST);
    if (packRc != 0) continue;
    std::unique_ptr<VornaMarlPkg> again(new VornaMarlPkg);
    std::memset(static_cast<void*>(again.get()), 0, sizeof(VornaMarlPkg));
    check(again->unpackTLV(first.data(), first.size(), nullptr) == 0);
    int againRc = 0;
    check(pack(*again, varint, againRc) == first && againRc == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copies of exactly the input's size, so that any read beyond it is caught.
  std::vector<uint8_t> copy(data, data + size);
  unpackAndRepack(copy.data(), copy.size());
  if (size > 0 && (copy[0] == 0xAA || copy[0] == 0x99)) {
    copy[0] = copy[0] == 0xAA ? 0x99 : 0xAA;
    unpackAndRepack(copy.data(), copy.size());
  }
  return 0;
}

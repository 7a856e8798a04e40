// Unpacks arbitrary bytes as a slim command body in the form their magic names, and again in
// the other form. Every unpack must end with a Brel code inside the input and leave every
// text terminated and every count within its capacity; a body that unpacks must pack again,
// in both forms, to bytes that unpack and pack to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "brel/tlv/VornaMarlBody.h"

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

std::vector<uint8_t> pack(const VornaMarlBody& body, uint32_t command, bool varint, int& rc) {
  std::vector<uint8_t> out(16384);
  size_t used = 0;
  rc = body.packTLV(command, out.data(), out.size(), &used, varint);
  check(used <= out.size());
  out.resize(used);
  return out;
}

std::unique_ptr<VornaMarlBody> zeroedBody() {
  std::unique_ptr<VornaMarlBody> body(new VornaMarlBody);
  std::memset(static_cast<void*>(body.get()), 0, sizeof(VornaMarlBody));
  return body;
}

void unpackAndRepack(const uint8_t* data, size_t size) {
  std::unique_ptr<VornaMarlBody> body = zeroedBody();
  uint32_t command = 0;
  size_t consumed = 0;
  const int rc = body->unpackTLV(&command, data, size, &consumed);
  check(rc <= 0 && rc >= BREL_ERR_LAST);
  check(consumed <= size);
  if (rc != 0) return;
  const BrelTlvUnionDesc& desc = VornaMarlBody::kTlvDesc;
  for (uint32_t i = 0; i < desc.count; ++i) {
    if (desc.members[i].id == command) {
      checkField(desc.members[i], reinterpret_cast<const uint8_t*>(body.get()));
    }
  }
  for (bool varint : {true, false}) {
    int packRc = 0;
    const std::vector<uint8_t> first = pack(*body, command, varint, packRc);
    check(packRc <= 0 && packRc >= BREL_ERR_LAST);
    if (packRc != 0) continue;
    std::unique_ptr<VornaMarlBody> again = zeroedBody();
    uint32_t againCommand = 0;
    check(again->unpackTLV(&againCommand, first.data(), first.size(), nullptr) == 0);
    check(againCommand == command);
    int againRc = 0;
    check(pack(*again, command, varint, againRc) == first && againRc == 0);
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

// Unpacks arbitrary bytes as a slim command body in the form their magic names, and again in
// the other form. Every unpack must end with a Brel code inside the input and leave every
// text terminated and every count within its capacity; a body that unpacks must pack again,
// in both forms, to bytes that unpack and pack to the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "TlvFuzzSupport.h"
#include "brel/tlv/VornaMarlBody.h"

namespace {

using fuzz_support::check;

std::vector<uint8_t> pack(const VornaMarlBody& body, uint32_t command, bool varint, int& rc) {
  std::vector<uint8_t> out(16384);
  size_t used = 0;
  rc = body.packTLV(command, out.data(), out.size(), &used, varint);
  check(used <= out.size());
  out.resize(used);
  return out;
}

void unpackAndRepack(const uint8_t* data, size_t size) {
  std::unique_ptr<VornaMarlBody> body = fuzz_support::zeroed<VornaMarlBody>();
  uint32_t command = 0;
  size_t consumed = 0;
  const int rc = body->unpackTLV(&command, data, size, &consumed);
  check(rc <= 0 && rc >= BREL_ERR_LAST);
  check(consumed <= size);
  if (rc != 0) return;
  const BrelTlvUnionDesc& desc = VornaMarlBody::kTlvDesc;
  for (uint32_t i = 0; i < desc.count; ++i) {
    if (desc.members[i].id == command) {
      fuzz_support::checkField(desc.members[i], reinterpret_cast<const uint8_t*>(body.get()));
    }
  }
  for (bool varint : {true, false}) {
    int packRc = 0;
    const std::vector<uint8_t> first = pack(*body, command, varint, packRc);
    check(packRc <= 0 && packRc >= BREL_ERR_LAST);
    if (packRc != 0) continue;
    std::unique_ptr<VornaMarlBody> again = fuzz_support::zeroed<VornaMarlBody>();
    uint32_t againCommand = 0;
    check(again->unpackTLV(&againCommand, first.data(), first.size(), nullptr) == 0);
    check(againCommand == command);
    int againRc = 0;
    check(pack(*again, command, varint, againRc) == first && againRc == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::inBothForms(data, size, &unpackAndRepack);
  return 0;
}

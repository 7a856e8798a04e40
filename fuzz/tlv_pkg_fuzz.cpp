// Unpacks arbitrary bytes as a slim packet head in the form their magic names, and again in
// the other form. Every unpack must end with a Brel code inside the input and leave every
// text terminated and every count within its capacity, starting from a record that holds earlier
// values in every field; a head that unpacks must pack again,
// in both forms, to bytes that unpack and pack to the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "TlvFuzzSupport.h"
#include "brel/tlv/VornaMarlPkg.h"

namespace {

using fuzz_support::check;

std::vector<uint8_t> pack(const VornaMarlPkg& pkg, bool varint, int& rc) {
  std::vector<uint8_t> out(16384);
  size_t used = 0;
  rc = pkg.packTLV(out.data(), out.size(), &used, varint);
  check(used <= out.size());
  out.resize(used);
  return out;
}

void unpackAndRepack(const uint8_t* data, size_t size) {
  std::unique_ptr<VornaMarlPkg> pkg = fuzz_support::filled<VornaMarlPkg>(VornaMarlPkg::kTlvDesc);
  size_t consumed = 0;
  const int rc = pkg->unpackTLV(data, size, &consumed);
  check(rc <= 0 && rc >= BREL_ERR_LAST);
  check(consumed <= size);
  fuzz_support::checkStruct(VornaMarlPkg::kTlvDesc, reinterpret_cast<const uint8_t*>(pkg.get()));
  if (rc != 0) return;
  for (bool varint : {true, false}) {
    int packRc = 0;
    const std::vector<uint8_t> first = pack(*pkg, varint, packRc);
    check(packRc <= 0 && packRc >= BREL_ERR_LAST);
    if (packRc != 0) continue;
    std::unique_ptr<VornaMarlPkg> again =
        fuzz_support::filled<VornaMarlPkg>(VornaMarlPkg::kTlvDesc);
    check(again->unpackTLV(first.data(), first.size(), nullptr) == 0);
    int againRc = 0;
    check(pack(*again, varint, againRc) == first && againRc == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::inBothForms(data, size, &unpackAndRepack);
  return 0;
}

// Unpacks arbitrary bytes as a slim command body in the form their magic names, and again in
// the other form. Every unpack must end with a Brel code inside the input and leave every
// text terminated and every count within its capacity, starting from a record that holds earlier
// values in every field (a body of another command, and one of the same command); a body that
// unpacks must pack again, in both forms, to bytes that unpack and pack to the same bytes.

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

// The id of the body's one field, read from the frame (0 when the input is too short for it).
uint32_t namedCommand(const uint8_t* data, size_t size) {
  if (size <= BrelTlvCodec::kFrameSize) return 0;
  BrelReadBuf buf(data + BrelTlvCodec::kFrameSize, size - BrelTlvCodec::kFrameSize);
  uint32_t tag = 0;
  return buf.readVarUInt32(tag) == 0 ? BrelTlv::tagId(tag) : 0;
}

// fillMember: the command whose body the record held before (its fields are what a message
// leaves out keeps), the same for the record the repacked bytes are read into.
void unpackAndRepack(const uint8_t* data, size_t size, uint32_t fillMember) {
  std::unique_ptr<VornaMarlBody> body =
      fuzz_support::filled<VornaMarlBody>(VornaMarlBody::kTlvDesc, fillMember);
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
    std::unique_ptr<VornaMarlBody> again =
        fuzz_support::filled<VornaMarlBody>(VornaMarlBody::kTlvDesc, fillMember);
    uint32_t againCommand = 0;
    check(again->unpackTLV(&againCommand, first.data(), first.size(), nullptr) == 0);
    check(againCommand == command);
    int againRc = 0;
    check(pack(*again, command, varint, againRc) == first && againRc == 0);
  }
}

// Once from a record that held a body of another command (the first one), where stale bytes of
// that body lie under the new one, and once from a record that held a body of the same command.
void fromBothRecords(const uint8_t* data, size_t size) {
  unpackAndRepack(data, size, VornaMarlBody::kTlvDesc.members[0].id);
  unpackAndRepack(data, size, namedCommand(data, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::inBothForms(data, size, &fromBothRecords);
  return 0;
}

// Feeds arbitrary bytes to both RPC protocol readers. The first byte picks the protocol (bit 0:
// binary or JSON) and what is read (bits 1-3): a message header followed by a skipped struct,
// an exception struct, or a skip of one value type taken from the next byte. For every input:
//   - only the framework's exceptions come out (no crash, no other exception, no hang);
//   - the nesting depth is back at 0 whether the read succeeded or failed;
//   - with the binary protocol, a successful skip reports exactly the bytes it consumed;
//   - an accepted message header writes back and reads again to the same name, type and id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "rpc/TException.h"
#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

using namespace tolvo::rpc;
using namespace tolvo::rpc::protocol;
using fuzz_support::check;
using tolvo::rpc::transport::TMemoryBuffer;

namespace {

std::shared_ptr<TProtocol> Make(bool binary, std::shared_ptr<TMemoryBuffer> buf) {
  if (binary) return std::make_shared<TBinaryProtocolT>(buf, 8388608, 8388608, false, false);
  return std::make_shared<TJSONProtocol>(buf);
}

uint32_t Consumed(TMemoryBuffer& buf, uint32_t total) { return total - buf.available_read(); }

void CheckHeaderRoundTrip(bool binary, const std::string& name, TMessageType type, int64_t seqid) {
  auto out = std::make_shared<TMemoryBuffer>(0);
  auto writer = Make(binary, out);
  writer->writeMessageBegin(name, type, seqid);
  writer->writeStructBegin("s");
  writer->writeFieldStop();
  writer->writeStructEnd();
  writer->writeMessageEnd();
  auto reader = Make(binary, out);
  std::string name2;
  TMessageType type2;
  int64_t seqid2;
  reader->readMessageBegin(name2, type2, seqid2);
  check(name2 == name);
  check(seqid2 == seqid);
  // The binary form keeps the type as one byte, the JSON form its low 32 bits.
  if (binary) {
    check(static_cast<int8_t>(type2) == static_cast<int8_t>(type));
  } else {
    check(static_cast<uint32_t>(type2) == static_cast<uint32_t>(type));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool binary = (data[0] & 1) == 0;
  const int mode = (data[0] >> 1) & 7;
  const TType type = static_cast<TType>(data[1]);
  auto buf = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data + 2),
                                             static_cast<uint32_t>(size - 2), TMemoryBuffer::COPY);
  const uint32_t total = static_cast<uint32_t>(size - 2);
  auto prot = Make(binary, buf);
  try {
    if (mode == 0) {
      std::string name;
      TMessageType mtype;
      int64_t seqid;
      uint32_t header = prot->readMessageBegin(name, mtype, seqid);
      if (binary) check(header == Consumed(*buf, total));
      CheckHeaderRoundTrip(binary, name, mtype, seqid);
      uint32_t body = prot->skip(T_STRUCT);
      if (binary) check(header + body == Consumed(*buf, total));
      prot->readMessageEnd();
    } else if (mode == 1) {
      TApplicationException e;
      uint32_t n = e.read(prot.get());
      if (binary) check(n == Consumed(*buf, total));
      // Readable again after writing it out.
      auto out = std::make_shared<TMemoryBuffer>(0);
      auto writer = Make(binary, out);
      e.write(writer.get());
      TApplicationException again;
      again.read(Make(binary, out).get());
      check(again.getType() == e.getType());
      check(std::string(again.what()) == e.what());
    } else {
      uint32_t n = prot->skip(type);
      if (binary) check(n == Consumed(*buf, total));
    }
  } catch (const TException&) {
  }
  check(prot->getRecursionDepth() == 0);
  return 0;
}

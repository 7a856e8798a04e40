// Feeds arbitrary bytes to the decoder of the address server's reply: the message header, then
// the result struct with its address list, over the binary protocol (first byte even) or the
// JSON protocol (first byte odd). For every input:
//   - only the framework's exceptions come out (no crash, no other exception, no hang, no
//     allocation sized by a count the bytes do not back);
//   - the nesting depth is back at 0 whether the read succeeded or failed;
//   - with the binary protocol, a decoded reply consumed exactly the bytes it reported;
//   - a decoded reply has its result and reason, and at most as many addresses as bytes read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "RpcFuzzSupport.h"
#include "rpc/TException.h"
#include "rpc/address/AddrSvrMessages.h"
#include "rpc/transport/TMemoryBuffer.h"

using namespace tolvo::rpc;
using namespace tolvo::rpc::protocol;
using fuzz_support::check;
using tolvo::rpc::transport::TMemoryBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_support::RpcInput in(data, size, 8388608);
  const bool binary = in.binary;
  const uint32_t total = in.total;
  const std::shared_ptr<TProtocol>& prot = in.prot;
  const std::shared_ptr<TMemoryBuffer>& buf = in.buf;
  try {
    std::string name;
    TMessageType type;
    int64_t seqid;
    uint32_t n = prot->readMessageBegin(name, type, seqid);
    addr_svr::RspQueryAddrInfo reply;
    addr_svr::QueryAddrSvr_QueryAddrInfo_presult result;
    result.success = &reply;
    n += result.read(prot.get());
    n += prot->readMessageEnd();
    if (binary) check(n == total - buf->available_read());
    check(reply.addr_info.size() <= total);
  } catch (const TException&) {
  }
  check(prot->getRecursionDepth() == 0);
  return 0;
}

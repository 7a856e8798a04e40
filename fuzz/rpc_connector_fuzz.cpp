// Feeds arbitrary messages to the RPC connector's handling of what the server sends: replies and
// exception replies matched to pending calls, replies with unknown ids, calls from the server
// (answered with an exception reply), one-way and other message types, unreadable headers.
//
// Input: byte 0 chooses the protocol (even: binary, odd: JSON); byte 1 the number of pending
// calls (0 to 7, ids 1 up); then up to four messages, each a 2-byte big-endian length and its
// bytes (the last one takes what is left when its length runs past the end). A reply's callback
// reads the result struct as a generated client does. For every input:
//   - ProcessMessage handles every message (1) and lets no exception out (no crash, no hang, no
//     allocation sized by a count the bytes do not back);
//   - every callback runs at most once, for a pending id, with 0 (reply) or -7 (exception
//     reply), and the call it answers is no longer pending;
//   - the protocol's nesting depth is back at 0 after every message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "rpc/TException.h"
#include "rpc/connector/RpcConnector.h"
#include "rpc/protocol/TProtocol.h"

using fuzz_support::check;
using tolvo::rpc::RpcConnector;
using tolvo::rpc::RpcConnectorOptions;
using tolvo::rpc::protocol::TProtocol;

namespace {

constexpr size_t kMaxPending = 7;
constexpr size_t kMaxMessages = 4;
constexpr int32_t kProtocolBinary = 32;
constexpr int32_t kProtocolJSON = 33;
// An address URL in direct mode: answered at once, no name lookup, no connection made.
constexpr const char* kUrl = "tcp://127.0.0.1:1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t protocolType = (data[0] & 1) == 0 ? kProtocolBinary : kProtocolJSON;
  const size_t pending = data[1] % (kMaxPending + 1);

  RpcConnector rpc;
  RpcConnectorOptions options;
  options.direct = 1;
  check(rpc.Init(kUrl, options, 10, protocolType, 0) == 0);
  std::shared_ptr<TProtocol> protocol = rpc.GetProtocol();
  check(protocol != nullptr);

  std::set<uint64_t> answered;
  bool wrongAnswer = false;
  for (size_t i = 0; i < pending; ++i) {
    const uint64_t id = rpc.GenSequenceId();
    rpc.AddSession(
        [&, id](int32_t code, TProtocol* p) {
          if (!answered.insert(id).second) wrongAnswer = true;
          if (code != tolvo::rpc::kRpcSuccess && code != tolvo::rpc::kRpcExceptionReply) {
            wrongAnswer = true;
          }
          if (code == tolvo::rpc::kRpcSuccess && p != nullptr) {
            // As a generated client: the result struct, then the end of the message.
            p->skip(tolvo::rpc::protocol::T_STRUCT);
            p->readMessageEnd();
            p->getTransport()->readEnd();
          }
        },
        60000);
  }
  check(rpc.PendingCallCount() == pending);

  size_t at = 2;
  for (size_t m = 0; m < kMaxMessages && at < size; ++m) {
    size_t length = size - at;
    if (length >= 2) {
      const size_t wanted = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
      at += 2;
      length = wanted <= size - at ? wanted : size - at;
    } else {
      at = size;
      length = 0;
    }
    std::vector<uint8_t> message(data + at, data + at + length);
    at += length;
    int32_t handled = 0;
    try {
      handled = rpc.ProcessMessage(message.data(), static_cast<int32_t>(message.size()));
    } catch (...) {
      check(false);
    }
    check(handled == 1);
    check(protocol->getRecursionDepth() == 0);
    check(!wrongAnswer);
    check(rpc.PendingCallCount() == pending - answered.size());
  }
  for (uint64_t id : answered) check(id >= 1 && id <= pending);
  return 0;
}

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rpc/protocol/TProtocol.h"

namespace tolvo {
namespace rpc {

// Server side of a service: handles one incoming call read from in and writes its reply to
// out. The callback reports completion (true when a reply was written).
class RpcProcessor {
 public:
  using CompletionCallback = std::function<void(bool ok)>;

  virtual ~RpcProcessor() = default;
  virtual void process(CompletionCallback callback, std::shared_ptr<protocol::TProtocol> in,
                       std::shared_ptr<protocol::TProtocol> out, const std::string& fname,
                       int64_t seqid) = 0;
  void process(CompletionCallback callback, std::shared_ptr<protocol::TProtocol> io,
               const std::string& fname, int64_t seqid) {
    process(std::move(callback), io, io, fname, seqid);
  }
};

}  // namespace rpc
}  // namespace tolvo

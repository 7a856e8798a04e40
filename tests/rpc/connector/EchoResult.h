#pragma once

// The echo peer's reply, read as a generated client's reply reader does: the result struct's
// string field 0 ("success") holds the call's text, every other field is passed over, and the
// message and the transport's read are ended.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/TException.h"
#include "rpc/connector/RpcConnector.h"
#include "rpc/protocol/TProtocol.h"

namespace rpc_conn_test {

inline std::string ReadEchoResult(tolvo::rpc::protocol::TProtocol* p) {
  namespace proto = tolvo::rpc::protocol;
  std::string name;
  std::string value;
  proto::TType type;
  int16_t id;
  p->readStructBegin(name);
  while (true) {
    p->readFieldBegin(name, type, id);
    if (type == proto::T_STOP) break;
    if ((id == 0 || name == "success") && type == proto::T_STRING) {
      p->readString(value);
    } else {
      p->skip(type);
    }
    p->readFieldEnd();
  }
  p->readStructEnd();
  p->readMessageEnd();
  p->getTransport()->readEnd();
  return value;
}

// The results of calls in the order their callbacks came: the code and, for 0, the text read.
// A reply that does not read is kRpcReadFailed.
struct EchoResults {
  std::vector<std::pair<int, std::string>> got;
  std::function<void(int32_t, tolvo::rpc::protocol::TProtocol*)> Callback() {
    return [this](int32_t code, tolvo::rpc::protocol::TProtocol* p) {
      if (code != 0 || p == nullptr) {
        got.emplace_back(code, "");
        return;
      }
      try {
        got.emplace_back(0, ReadEchoResult(p));
      } catch (const tolvo::rpc::TException&) {
        got.emplace_back(tolvo::rpc::kRpcReadFailed, "");
      }
    };
  }
};

}  // namespace rpc_conn_test

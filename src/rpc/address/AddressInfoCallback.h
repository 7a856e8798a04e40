#pragma once

#include <string>

namespace tolvo {
namespace rpc {

// What an address service tells its owner about its own trouble, beside the answers.
class AddressInfoCallback {
 public:
  // false: the host name of a service URL did not resolve.
  virtual void OnDNSResult(bool resolved) = 0;
  // kind 1 connection failed, 2 no protocol, 3 no message transport.
  virtual void OnConnectResult(int kind, const std::string& domain,
                               const std::string& serverUrl) = 0;
  // The non-zero result of an address server's reply.
  virtual void OnQueryResult(int result) = 0;

 protected:
  virtual ~AddressInfoCallback() = default;
};

}  // namespace rpc
}  // namespace tolvo

#pragma once

// The stream half of a stand-in for the user-space TCP stack in the plain client's "lwip" slot:
// it connects the same address over ordinary TCP ("lwip://host:port" as "tcp://host:port").
// A test derives its datagram half from it.

#include <string>

#include "marl/net/MarlConnection.h"

namespace test_support {

class TcpStandInConnection : public marlapi_tcp_connection {
 public:
  int marlapi_net_connect(const char* url, int timeoutMs, int* resolveMs) override {
    return marlapi_tcp_connection::marlapi_net_connect(AsTcp(url).c_str(), timeoutMs, resolveMs);
  }
  int marlapi_net_connect_nonblock(const char* url, int* resolveMs) override {
    return marlapi_tcp_connection::marlapi_net_connect_nonblock(AsTcp(url).c_str(), resolveMs);
  }

 private:
  static std::string AsTcp(const char* url) {
    const std::string u = url != nullptr ? url : "";
    const size_t scheme = u.find("://");
    return scheme == std::string::npos ? u : "tcp" + u.substr(scheme);
  }
};

}  // namespace test_support

#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace VBase {

class CrackedUrl;

// Where a request to host:port is really connected (the name and port of the URL still go into
// the TLS name check and the Host header). Used to reach a server published under another
// address, such as a local test server.
struct WWWRoute {
  std::string host;
  int32_t port = 0;
  std::string toHost;
  int32_t toPort = 0;
};

// Process-wide settings of the HTTP transport.
struct WWWTransportOptions {
  // A PEM file of trusted certificates; empty: the system's store. Peers are always verified.
  std::string caFile;
  std::vector<WWWRoute> routes;
  // The send time-out: bounds the connection set-up (name lookup, TCP and TLS) and any stall
  // of the transfer in either direction.
  int32_t timeoutMs = 20000;
};

// Replaces the options for requests that start afterwards.
void SetWWWTransportOptions(const WWWTransportOptions& options);
WWWTransportOptions GetWWWTransportOptions();

// The largest response body kept in memory; a longer body fails the request.
constexpr uint64_t kMaxResponseBodyBytes = 64ull * 1024 * 1024;

struct HttpResult {
  int32_t error = 0;  // WWWTaskError
  int32_t httpStatus = 0;
  std::string body;
};

// Performs one request over TLS to port 443 of the URL's host (the URL's scheme and port are
// not used), HTTP/1.1, no proxy, agent "VBase". headers are sent in map order as "name:value";
// post sends exactly body's bytes. The transfer stops early, with an error, once abort is set.
// Failures are logged under logFunction.
HttpResult PerformHttpsRequest(const CrackedUrl& url,
                               const std::map<std::string, std::string>& headers, bool post,
                               const std::string& body, const std::atomic<bool>& abort,
                               const char* logFunction);

}  // namespace VBase

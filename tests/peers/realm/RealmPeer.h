#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Starts and drives the realm HTTP(S) server (tests/peers/realm/realm_server.py): the three GET
// paths of the realm, a record of every request exactly as received, scripted answers per path
// and faults. Every wait has a deadline; the server ends with this object (or its test process).
namespace realm_peer {

// The path a scripted answer is meant for: ".../v2/rime/auth/<id>", ".../v2/rime/all/<id>" and
// ".../v2/rime/dir/<id>" (all three directory types).
enum class RealmPath { Auth, All, Dir };

// A result code the server's own answer carries when the query keys are not the expected ones
// (names or order), so that a flow against it fails visibly.
constexpr int kBadQueryResult = 400;

// One scripted answer. Left as constructed it is the server's own answer: result 0 with the login
// key, ticket and directory fields the request asks for (see RealmPeer::SetLogin).
struct RealmAnswer {
  int status = 0;  // HTTP status; 0: 200 (404 off the realm paths)
  bool rawBody = false;
  std::string body;                   // with rawBody: these bytes are the whole body
  std::string patch;                  // JSON object text merged into the own answer's top level
  std::vector<std::string> omit;      // top-level members removed
  std::string dataPatch;              // JSON object text merged into the own answer's "data"
  std::vector<std::string> dataOmit;  // members removed from "data"
  // "" (answer), "stall" (never answer, hold the connection until the client closes it), "close"
  // (close without a byte), "short" (announce twice the body's length, send it, close), "hold"
  // (answer after Release()), "oversize" (the own answer padded to exactly `size` bytes).
  std::string fault;
  size_t size = 0;
  bool chunked = false;  // chunked encoding instead of a Content-Length
  size_t piece = 0;      // the body goes out in flushed writes of this many bytes; 0: 64 KiB

  // These bytes as the body, with the given status.
  static RealmAnswer Body(std::string bytes, int status = 200);
  // {"result": result, "msg": msg} with no "data".
  static RealmAnswer Result(int result, const std::string& msg);
  // The own answer without the member `key` of "data".
  static RealmAnswer WithoutDataKey(const std::string& key);
  static RealmAnswer Fault(const std::string& fault);
  static RealmAnswer Oversize(size_t size, bool chunked = false);
};

// One request as the server received it. Texts are bytes as they came (the query pairs
// percent-decoded); headers in their order.
struct RealmRequest {
  std::string method;
  std::string target;  // the request line's target: path and query exactly as sent
  std::string path;    // the target before "?"
  std::string version;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  int connection = 0;  // the server's number of the TCP connection (1, 2, ...)
  bool tls = false;

  // The first header of that name (any case): true and its value when present.
  bool Header(const std::string& name, std::string* value) const;
};

class RealmPeer {
 public:
  RealmPeer() = default;
  ~RealmPeer();
  RealmPeer(const RealmPeer&) = delete;
  RealmPeer& operator=(const RealmPeer&) = delete;

  // Plain HTTP on 127.0.0.1 and an ephemeral port.
  bool Start();
  // HTTPS with this certificate and key (see MakeCertificate).
  bool StartTls(const std::string& certPath, const std::string& keyPath);
  void Stop();
  int Port() const { return m_port; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", without a trailing slash.
  std::string BaseUrl() const;

  // Queues an answer for the next request on that path; queued answers go before the standing one.
  bool Push(RealmPath path, const RealmAnswer& answer);
  // Answers every later request on that path with `answer` once its queue is empty.
  bool SetStanding(RealmPath path, const RealmAnswer& answer);
  // Back to the server's own answer.
  bool ClearStanding(RealmPath path);
  // The values of the server's own answers.
  bool SetLogin(const std::string& loginKey, const std::string& loginTicket,
                const std::string& dirServer);

  // Off: every answer says "Connection: close" and ends its connection. libcurl sends a request
  // again on a new connection when a reused one closes before any answer, so a "close" fault
  // shows only on a fresh connection: turn keep-alive off before scripting one.
  bool SetKeepAlive(bool on);

  // Every request recorded so far, in arrival order (recorded before it is answered).
  std::vector<RealmRequest> Requests();
  // True once at least `count` requests have been recorded.
  bool WaitRequests(size_t count, std::chrono::milliseconds timeout);
  bool ClearRequests();
  // Lets every held answer go; the number released, -1 when the server does not answer.
  int Release();

  // A self-signed certificate (EC P-256) in the working directory for the given subject
  // alternative names; the paths are absolute.
  static bool MakeCertificate(const std::string& name, std::string* certPath, std::string* keyPath,
                              const std::string& subjectAltName = "IP:127.0.0.1,DNS:localhost");

 private:
  bool Launch(std::vector<std::string> argv);
  // One command line out, one reply line back; false when the server fails it or is silent.
  bool Exchange(const std::string& command, std::string* reply, std::chrono::milliseconds wait);
  bool Simple(const std::string& command);
  bool ReadLine(std::string* line, std::chrono::milliseconds timeout);

  std::mutex m_mutex;
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  std::string m_pending;
  int m_port = 0;
  bool m_tls = false;
};

// A loopback port that refuses every connect for as long as this object lives: it is bound, so
// no other test can take it, and never listens.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int Port() const { return m_port; }  // 0 when no port could be bound
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace realm_peer

#pragma once

// Helpers of the gate client suites: hex, byte patterns, the reference script runner, a raw
// OpenSSL AES oracle that shares no code with the client, and a scripted loopback socket that
// plays the server side of a test with bytes the test builds itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/PythonScript.h"

namespace rime_test {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
inline std::string HexOrDash(const Bytes& b) { return b.empty() ? "-" : Hex(b); }

// Hex with any spaces ignored, so vectors can be written grouped by field.
inline Bytes FromHex(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c != ' ') hex += c;
  }
  Bytes out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A deterministic byte pattern; with small alphabets it compresses.
inline Bytes Pattern(size_t size, uint32_t seed, int alphabet = 256) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = uint8_t((x >> 11) % alphabet);
  }
  return out;
}

inline std::string ScriptPath() { return RIME_VECTORS_SCRIPT; }

// Runs the reference script on the request lines; the answers by id. Empty on failure, with
// the reason in *error.
inline std::map<std::string, std::string> RunVectors(const std::string& requests,
                                                     std::string* error) {
  std::map<std::string, std::string> answers;
  std::string output;
  if (!test_support::RunPythonScript(ScriptPath(), requests, &output, error)) return answers;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, value;
    fields >> id >> value;
    answers[id] = value;
  }
  return answers;
}

// Raw AES-128-CBC through EVP with a zero IV and padding off, independent of the client.
inline Bytes RawCbc(const Bytes& key, const Bytes& in, bool encrypt) {
  static const uint8_t kZeroIv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int a = 0, b = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), kZeroIv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &a, in.data(), int(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + a, &b);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(a + b));
  return out;
}

// The count padding of the gate packets added by hand, then raw CBC.
inline Bytes SealPadded(const Bytes& key, Bytes plain) {
  const size_t p = 16 - plain.size() % 16;
  plain.insert(plain.end(), p, uint8_t(p));
  return RawCbc(key, plain, true);
}

// Raw CBC decryption with the pad count removed by hand.
inline Bytes OpenPadded(const Bytes& key, const Bytes& sealed) {
  Bytes plain = RawCbc(key, sealed, false);
  if (!plain.empty() && plain.back() <= 16 && plain.back() <= plain.size()) {
    plain.resize(plain.size() - plain.back());
  }
  return plain;
}

// Big-endian helpers for building and reading packages by hand.
inline void PutBe(Bytes* out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out->push_back(uint8_t(value >> (8 * i)));
}
inline uint64_t GetBe(const uint8_t* in, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | in[i];
  return v;
}

// A plain package built field by field from the wire table.
struct HandPkg {
  int crypto = 1, compress = 1, version = 1, msgType = 1, cmd = 0;
  uint32_t seq = 0;
  uint64_t sessionId = 0;
  std::string routeName;
  int64_t routeId = -1;
  uint32_t bodyLen = 0;
  Bytes body;

  Bytes Build() const {
    Bytes out;
    const size_t total = 33 + routeName.size() + body.size();
    out.push_back(uint8_t((crypto << 4) | compress));
    PutBe(&out, total, 3);
    out.push_back(uint8_t((version << 4) | msgType));
    out.push_back(0);
    PutBe(&out, uint16_t(cmd), 2);
    PutBe(&out, seq, 4);
    PutBe(&out, sessionId, 8);
    out.push_back(uint8_t(routeName.size()));
    out.insert(out.end(), routeName.begin(), routeName.end());
    PutBe(&out, uint64_t(routeId), 8);
    PutBe(&out, bodyLen, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// The encrypted form of a plain package: bytes 4 onward sealed, the base head rewritten.
inline Bytes EncryptPkg(const Bytes& key, const Bytes& plain) {
  Bytes sealed = SealPadded(key, Bytes(plain.begin() + 4, plain.end()));
  Bytes out;
  out.push_back(uint8_t((2 << 4) | (plain[0] & 0xF)));
  PutBe(&out, sealed.size() + 4, 3);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

// The server end of one loopback TCP connection, scripted by the test: it accepts the
// client, reads whole packages by their base head and writes the bytes it is given. Every wait
// is bounded.
class ScriptedSocket {
 public:
  ScriptedSocket() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(m_listen, 4);
    socklen_t len = sizeof(addr);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  ~ScriptedSocket() {
    CloseClient();
    if (m_listen >= 0) ::close(m_listen);
  }
  ScriptedSocket(const ScriptedSocket&) = delete;
  ScriptedSocket& operator=(const ScriptedSocket&) = delete;

  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

  bool Accept(int timeoutMs = 5000) {
    pollfd p = {m_listen, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    CloseClient();
    m_client = ::accept(m_listen, nullptr, nullptr);
    return m_client >= 0;
  }
  void CloseClient() {
    if (m_client >= 0) ::close(m_client);
    m_client = -1;
    m_pending.clear();
  }

  bool Write(const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(m_client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }

  // The next whole package the client sent (as on the wire); empty at the deadline.
  Bytes ReadPkg(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (m_pending.size() >= 4) {
        const size_t len = size_t(GetBe(m_pending.data() + 1, 3));
        if (len >= 4 && m_pending.size() >= len) {
          Bytes pkg(m_pending.begin(), m_pending.begin() + len);
          m_pending.erase(m_pending.begin(), m_pending.begin() + len);
          return pkg;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Bytes();
      pollfd p = {m_client, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) != 1) return Bytes();
      uint8_t buffer[65536];
      const ssize_t n = ::recv(m_client, buffer, sizeof(buffer), 0);
      if (n <= 0) return Bytes();
      m_pending.insert(m_pending.end(), buffer, buffer + n);
    }
  }

  // Whether the client closed its end (bounded wait).
  bool PeerClosed(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p = {m_client, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        uint8_t buffer[4096];
        const ssize_t n = ::recv(m_client, buffer, sizeof(buffer), 0);
        if (n == 0) return true;
        if (n > 0) m_pending.insert(m_pending.end(), buffer, buffer + n);
      }
    }
    return false;
  }

 private:
  int m_listen = -1;
  int m_client = -1;
  int m_port = 0;
  Bytes m_pending;
};

}  // namespace rime_test

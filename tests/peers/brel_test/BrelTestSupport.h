#pragma once

// What the Brel server's own tests use in place of the transport: a raw loopback socket, a
// cursor over the server's frames, and the reference computations done by Debian's python3
// (hashlib for the key, python3-cryptography for the cipher).

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "peers/brel/BrelServer.h"
#include "peers/brel/BrelWire.h"

namespace brel_test {

using vorna_peer::Bytes;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

inline Bytes FromHex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A non-blocking loopback client socket; the test steps the server between its calls.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // sendBuffer > 0 sets SO_SNDBUF before the connect.
  bool Connect(uint16_t port, int sendBuffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return false;
    if (sendBuffer > 0) setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL, 0) | O_NONBLOCK);
    return true;
  }

  // Writes everything, waiting up to a second per stall of the socket.
  bool Send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = TrySend(bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0) return false;
      pollfd p{m_fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
    }
    return true;
  }

  // One non-blocking write: bytes written, 0 when the socket would block, -1 on failure.
  ssize_t TrySend(const uint8_t* data, size_t size) {
    for (;;) {
      const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
  }

  // Reads what is there; notes the end of the stream. maxBytes bounds one call (0: no bound).
  void Poll(size_t maxBytes = 0) {
    if (m_fd < 0) return;
    uint8_t buf[65536];
    size_t taken = 0;
    for (;;) {
      size_t want = sizeof buf;
      if (maxBytes > 0) {
        if (taken >= maxBytes) return;
        want = std::min(want, maxBytes - taken);
      }
      const ssize_t n = ::recv(m_fd, buf, want, 0);
      if (n > 0) {
        m_in.insert(m_in.end(), buf, buf + n);
        taken += static_cast<size_t>(n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_eof = true;
      return;
    }
  }

  // The next complete frame from the server, consumed; false while none is complete.
  bool Next(vorna_peer::brel::Frame& out) {
    size_t used = 0;
    if (vorna_peer::brel::ParseFrame(m_in.data(), m_in.size(), 64u << 20, out, used) !=
        vorna_peer::brel::kFrameOk) {
      return false;
    }
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
  }

  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Closed, with nothing buffered: ready for the next Connect().
  void Reset() {
    Close();
    m_in.clear();
    m_eof = false;
  }

  Bytes& In() { return m_in; }
  bool Eof() const { return m_eof; }

 private:
  int m_fd = -1;
  Bytes m_in;
  bool m_eof = false;
};

// An upload as the transport sends it, built with the peer's own frame builder (whose bytes the
// vector tests pin separately).
inline Bytes Upload(const std::string& service, const std::string& account, uint64_t gameId,
                    uint64_t timestamp, const Bytes& payload, bool aes = false) {
  vorna_peer::brel::Message m;
  m.command = vorna_peer::brel::kCmdUpload;
  m.keyMode = aes ? 2 : 0;
  m.encInfo = aes ? 1 : 0;
  m.gameId = gameId;
  m.serviceName = service;
  m.account = account;
  m.timestamp = timestamp;
  Bytes wire = payload;
  if (aes) {
    vorna_peer::brel::PayloadCipher cipher;
    cipher.SetKey(vorna_peer::brel::DeriveKey(gameId, account, timestamp));
    cipher.Encrypt(true, payload, wire);
  }
  return vorna_peer::brel::BuildFrame(m, wire);
}

// The reference script, written into the test's working directory on first use.
//   key <game id> <account hex> <timestamp>    -> the 16 key characters
//   head <cmd> <key mode> <enc> <prt> <load> <game id>  -> the 28 head bytes (struct)
//   enc <key> <plain hex>                      -> ciphertext hex (random fill)
//   dec <key> <cipher hex>                     -> plaintext hex, or BAD
inline std::string Python(const std::string& args) {
  static const char* kScript = R"PY(
import hashlib, os, struct, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
IV = b"VornaMarl-M3-IV!"
def key(g, acct, ts):
    text = (str(g).encode() + acct + str(ts & 0xFFFFFFFF).encode())[:255]
    return hashlib.md5(text).hexdigest().upper()[16:]
def tlen(n):
    r = n % 16
    return 16 - r if r < 11 else 32 - r
a = sys.argv[1:]
if a[0] == "key":
    print(key(int(a[1]), bytes.fromhex(a[2]), int(a[3])))
elif a[0] == "head":
    v = [int(x) for x in a[1:]]
    print(struct.pack(">BBBBBBHIQQ", 91, 1, v[0], v[1], v[2], 0, v[3], v[4], v[5], 0).hex())
elif a[0] == "enc":
    k = a[1].encode(); p = bytes.fromhex(a[2]); t = tlen(len(p))
    s = p + os.urandom(t - 6) + b"trefa" + bytes([t])
    e = Cipher(algorithms.AES(k), modes.CBC(IV)).encryptor()
    print((e.update(s) + e.finalize()).hex())
elif a[0] == "dec":
    k = a[1].encode(); c = bytes.fromhex(a[2])
    d = Cipher(algorithms.AES(k), modes.CBC(IV)).decryptor()
    s = d.update(c) + d.finalize(); t = s[-1]
    ok = s[-6:-1] == b"trefa" and t < len(s) and tlen(len(s) - t) == t
    print(s[:len(s) - t].hex() if ok else "BAD")
)PY";
  static bool written = false;
  if (!written) {
    std::ofstream("brel_reference.py") << kScript;
    written = true;
  }
  const std::string cmd = "/usr/bin/python3 brel_reference.py " + args;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return "popen failed";
  std::string out;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) out += line;
  ::pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace brel_test

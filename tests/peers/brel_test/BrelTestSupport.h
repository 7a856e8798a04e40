#pragma once

// What the Brel server's own tests use in place of the transport: a raw loopback socket, a
// cursor over the server's frames, and the reference computations done by Debian's python3
// (hashlib for the key, python3-cryptography for the cipher).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "peers/brel/BrelServer.h"
#include "peers/brel/BrelWire.h"
#include "support/ByteText.h"
#include "support/RawLoopbackClient.h"

namespace brel_test {

using vorna_peer::Bytes;

using test_support::FromHex;
using test_support::Hex;
using test_support::Text;

// A non-blocking loopback client socket; the test steps the server between its calls.
class RawClient : public test_support::RawLoopbackClient {
 public:
  // sendBuffer > 0 sets SO_SNDBUF before the connect.
  bool Connect(uint16_t port, int sendBuffer = 0) { return Open(port, sendBuffer) == 0; }

  // Writes everything, waiting up to a second per stall of the socket.
  bool Send(const Bytes& bytes) { return SendAll(bytes, 1000); }

  // Reads what is there; notes the end of the stream. maxBytes bounds one call (0: no bound).
  void Poll(size_t maxBytes = 0) { Read(0, maxBytes); }

  // The next complete frame from the server, consumed; false while none is complete.
  bool Next(vorna_peer::brel::Frame& out) {
    const auto parse = [](const uint8_t* data, size_t size, size_t limit,
                          vorna_peer::brel::Frame& frame, size_t& used) {
      return vorna_peer::brel::ParseFrame(data, size, limit, frame, used);
    };
    return TakeFrame(parse, vorna_peer::brel::kFrameOk, out);
  }

  // Closed, with nothing buffered: ready for the next Connect().
  void Reset() { Discard(); }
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

#pragma once

// What the peer's own tests use in place of a slim client: a raw loopback socket, the client's
// packets built with the TLV codec, and a cursor over the server's reply stream. The bytes the
// server writes are pinned by literals in the tests themselves.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "brel/tlv/VornaMarlBody.h"
#include "brel/tlv/VornaMarlPkg.h"
#include "marl/cipher/MarlCipher.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/ByteText.h"
#include "support/RawLoopbackClient.h"

namespace slim_test {

using vorna_peer::Bytes;

using test_support::Text;

// A non-blocking loopback client socket; the test steps the server between its calls.
class RawClient : public test_support::RawLoopbackClient {
 public:
  bool Connect(uint16_t port) { return Open(port) == 0; }

  // Writes everything (waiting up to a second per stall of the socket).
  bool Send(const Bytes& bytes) { return SendAll(bytes, 1000); }

  // Reads what is there; notes the end of the stream and a reset.
  void Poll() { Read(); }

  // Whether the peer reset the connection.
  bool Reset() const { return WasReset(); }
};

constexpr auto kDeadline = std::chrono::seconds(30);

// Steps the server until the client holds at least n bytes (or the stream ended).
inline bool ReadAtLeast(vorna_peer::SlimAccessServer& server, RawClient& client, size_t n) {
  return server.StepUntil([&] { return client.In().size() >= n || client.Eof(); }, kDeadline,
                          [&] { client.Poll(); }) &&
         client.In().size() >= n;
}

// Steps the server until the client saw the end of the stream.
inline bool ReadToEnd(vorna_peer::SlimAccessServer& server, RawClient& client) {
  return server.StepUntil([&] { return client.Eof(); }, kDeadline, [&] { client.Poll(); });
}

// Steps a while with nothing expected to happen: a bounded number of rounds, for checks that
// something does NOT arrive.
inline void StepIdle(vorna_peer::SlimAccessServer& server, RawClient& client, int rounds = 40) {
  for (int i = 0; i < rounds; ++i) {
    server.Step(2);
    client.Poll();
  }
}

// One server packet as the client's framing sees it.
struct ServerPacket {
  size_t t = 0;  // TLV packet length
  size_t b = 0;  // body length
  VornaMarlPkg pkg{};
  Bytes head;     // the T bytes
  Bytes payload;  // the B bytes
};

// Takes the first complete packet off the front of `stream`. False when it is incomplete or
// does not decode.
inline bool TakePacket(Bytes& stream, ServerPacket& out) {
  if (stream.size() < 5) return false;
  size_t t =
      (size_t{stream[1]} << 24) | (size_t{stream[2]} << 16) | (size_t{stream[3]} << 8) | stream[4];
  if (t < 5 || stream.size() < t) return false;
  out = ServerPacket{};
  size_t used = 0;
  if (out.pkg.unpackTLV(stream.data(), t, &used) != 0) return false;
  out.t = t;
  out.b = out.pkg.stBase.dwBodyLen;
  if (stream.size() < t + out.b) return false;
  out.head.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(t));
  out.payload.assign(stream.begin() + static_cast<std::ptrdiff_t>(t),
                     stream.begin() + static_cast<std::ptrdiff_t>(t + out.b));
  stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(t + out.b));
  return true;
}

// Steps until one complete packet is there and takes it.
inline bool NextPacket(vorna_peer::SlimAccessServer& server, RawClient& client, ServerPacket& out) {
  bool got = false;
  server.StepUntil(
      [&] {
        if (!got) got = TakePacket(client.In(), out);
        return got || client.Eof();
      },
      kDeadline, [&] { client.Poll(); });
  if (!got) got = TakePacket(client.In(), out);
  return got;
}

// A client packet: 0x43 0x66, the TLV packet (varint form), the payload.
inline Bytes ClientPacket(uint16_t command, const VornaMarlExtend& ext, const Bytes& payload,
                          uint32_t sequence) {
  VornaMarlPkg pkg{};
  pkg.stBase.wMagic = 0x4366;
  pkg.stBase.wBodyVersion = 1;
  pkg.stBase.wCommand = command;
  pkg.stBase.dwSequence = sequence;
  pkg.stBase.dwBodyLen = static_cast<uint32_t>(payload.size());
  pkg.stExtend = ext;
  Bytes out(70000);
  out[0] = 0x43;
  out[1] = 0x66;
  size_t used = 0;
  if (pkg.packTLV(out.data() + 2, out.size() - 2, &used, true) != 0) return {};
  out.resize(2 + used);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct SynOptions {
  int64_t gameId = 12345;
  const Bytes* dhPublic = nullptr;            // key method 3 with this value
  const VornaMarlRelayInfo* relay = nullptr;  // a resume
};

inline Bytes ClientSyn(const SynOptions& o = {}) {
  VornaMarlExtend ext{};
  VornaMarlSyn& syn = ext.stSyn;
  if (o.dhPublic != nullptr) {
    syn.bKeyMethod = 3;
    syn.stKeyInfo.stReqByRawDH.wA_size = static_cast<uint16_t>(o.dhPublic->size());
    std::memcpy(syn.stKeyInfo.stReqByRawDH.szDH_A, o.dhPublic->data(), o.dhPublic->size());
  }
  syn.llGameID = o.gameId;
  syn.iUnitID = 77;
  syn.iClientType = 2;
  syn.stAccount.wType = 1;
  syn.stAccount.bFormat = 3;
  std::strcpy(syn.stAccount.stValue.szSTRING, "alice");
  syn.stAccount.ullUid = 7;
  if (o.relay != nullptr) {
    syn.bHasRelayInfo = 1;
    syn.stRelayReqInfo.iRelayType = 2;
    syn.stRelayReqInfo.stRelayInfo = *o.relay;
  }
  syn.bSupportCompressMethodList = 1;
  return ClientPacket(0x1001, ext, {}, 1);
}

// A client's cipher state that follows the server's ACK.
struct ClientCipher {
  marlapi_cipher_state state;
  bool Encrypt(const Bytes& in, Bytes& out) {
    if (state.iEncMethod == 0) {
      out = in;
      return true;
    }
    out.resize(static_cast<size_t>(marlapi_encrypted_length(&state, static_cast<int>(in.size()))));
    int cap = static_cast<int>(out.size());
    if (marlapi_encrypt(&state, in.data(), static_cast<int>(in.size()), out.data(), &cap) != 0) {
      return false;
    }
    out.resize(static_cast<size_t>(cap));
    return true;
  }
  bool Decrypt(const Bytes& in, Bytes& out) {
    if (state.iEncMethod == 0) {
      out = in;
      return true;
    }
    out.resize(in.size());
    int cap = static_cast<int>(out.size());
    if (marlapi_decrypt(&state, in.data(), static_cast<int>(in.size()), out.data(), &cap) != 0) {
      return false;
    }
    out.resize(static_cast<size_t>(cap));
    return true;
  }
};

inline Bytes PackBody(uint16_t command, const VornaMarlBody& body) {
  Bytes out(70000);
  size_t used = 0;
  if (body.packTLV(command, out.data(), out.size(), &used, true) != 0) return {};
  out.resize(used);
  return out;
}

inline Bytes ClientAuthReq(ClientCipher& cipher, const std::string& signature, uint32_t counter,
                           uint32_t sequence = 2) {
  VornaMarlBody body{};
  body.stAuthReq.wAuthType = 0;
  std::strncpy(body.stAuthReq.szGameToken, signature.c_str(),
               sizeof body.stAuthReq.szGameToken - 1);
  body.stAuthReq.dwXVornaTimestamp = counter;
  Bytes plain = PackBody(0x2001, body), wire;
  if (!cipher.Encrypt(plain, wire)) return {};
  VornaMarlExtend ext{};
  return ClientPacket(0x2001, ext, wire, sequence);
}

inline Bytes ClientData(ClientCipher& cipher, const Bytes& data, uint32_t sequence,
                        bool compressed = false) {
  Bytes plain = {static_cast<uint8_t>(sequence >> 24), static_cast<uint8_t>(sequence >> 16),
                 static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
  plain.insert(plain.end(), data.begin(), data.end());
  Bytes wire;
  if (!cipher.Encrypt(plain, wire)) return {};
  VornaMarlExtend ext{};
  ext.stData.bCompressFlag = compressed ? 1 : 0;
  return ClientPacket(0x4013, ext, wire, sequence);
}

}  // namespace slim_test

#pragma once

// A bare loopback client for the plain access server's own tests: it writes the bytes the test
// gives it and collects what the server writes, with no protocol logic of its own.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "brel/classic/MarlPkg.h"
#include "peers/plain/PlainWire.h"
#include "support/RawLoopbackClient.h"

namespace plain_test {

using vorna_peer::plain::Bytes;

class RawClient : public test_support::RawLoopbackClient {
 public:
  // Connects (blocking, on loopback) and returns 0, or the errno of the failure.
  int Connect(uint16_t port) { return Open(port); }

  // Writes all bytes, waiting up to a few seconds for room.
  bool Send(const Bytes& bytes) { return SendAll(bytes, 10000, 10000); }

  // Takes what the socket has now; notes the end of the stream.
  void Poll(int waitMs = 0) { Read(waitMs); }

  // The next complete server packet, consumed; false while none is complete.
  bool Next(vorna_peer::plain::ClientPacket& out) {
    return TakeFrame(vorna_peer::plain::FramePacket, vorna_peer::plain::kWireOk, out);
  }

  // Closed, with nothing buffered: ready for the next Connect().
  void Reset() { Discard(); }
};

// Builds client packets the way the plain client does (sequence from 1; data and trans data
// with the 4-byte sequence prefix; payloads encrypted with the session cipher, bEncrypted 0).
class ClientWriter {
 public:
  vorna_peer::plain::PlainCipher cipher;
  uint32_t sequence = 1;

  // A server packet's payload decrypted in place with the session cipher when it is flagged
  // encrypted; false when it does not decrypt.
  bool OpenPayload(vorna_peer::plain::ClientPacket& p) {
    if (p.pkg.stBase.bEncrypted == 0) return true;
    Bytes plainBody;
    if (cipher.Decrypt(p.payload.data(), p.payload.size(), plainBody) !=
        vorna_peer::plain::kWireOk) {
      return false;
    }
    p.payload = plainBody;
    return true;
  }

  Bytes Packet(MarlPkg& pkg, const Bytes& payload) {
    Bytes body;
    if (!payload.empty()) cipher.Encrypt(payload.data(), payload.size(), body);
    pkg.stBase.wMagic = MARL_MAGIC;
    pkg.stBase.wBodyVersion = 12;
    pkg.stBase.dwSequence = sequence++;
    pkg.stBase.dwBodyLen = static_cast<uint32_t>(body.size());
    Bytes out(8192);
    size_t used = 0;
    pkg.packToBuffer(out.data(), out.size(), &used, 11);
    out.resize(used);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  Bytes Syn(uint8_t keyMethod, uint8_t encMethod, const Bytes& dhA = {},
            const MarlRelayInfo* relay = nullptr) {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_SYN;
    MarlSyn& syn = pkg->stExtend.stSyn;
    syn.bKeyMethod = keyMethod;
    if (keyMethod == 3) {
      syn.stKeyInfo.stReqByRawDH.wA_size = static_cast<uint16_t>(dhA.size());
      std::memcpy(syn.stKeyInfo.stReqByRawDH.szDH_A, dhA.data(), dhA.size());
    }
    syn.bEncMethod = encMethod;
    syn.dwServiceID = 77;
    syn.iClientType = 0x39A0;
    syn.stAccount.wType = 1;
    syn.stAccount.bFormat = 3;
    std::strcpy(syn.stAccount.stValue.szSTRING, "player");
    syn.bSupportCompressMethodList = 3;
    if (relay != nullptr) {
      syn.bHasRelayInfo = 1;
      syn.stRelayReqInfo.iRelayType = 2;
      syn.stRelayReqInfo.stRelayInfo = *relay;
    }
    return Packet(*pkg, {});
  }

  Bytes AuthReq() {
    // auth type 0, no app id, no auth data, no start transparent data
    const Bytes body = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_AUTH_REQ;
    return Packet(*pkg, body);
  }

  Bytes Data(const Bytes& data, uint8_t compressFlag = 0, int seqDelta = 0) {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_DATA;
    pkg->stExtend.stData.bCompressFlag = compressFlag;
    Bytes payload(4);
    vorna_peer::plain::StoreBE32(payload.data(), sequence + static_cast<uint32_t>(seqDelta));
    payload.insert(payload.end(), data.begin(), data.end());
    return Packet(*pkg, payload);
  }

  Bytes TransData(uint32_t type, uint32_t seq, const Bytes& data) {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_TRANS_DATA;
    pkg->stExtend.stTransData.dwTransType = type;
    pkg->stExtend.stTransData.dwSeq = seq;
    Bytes payload(4);
    vorna_peer::plain::StoreBE32(payload.data(), sequence);
    payload.insert(payload.end(), data.begin(), data.end());
    return Packet(*pkg, payload);
  }

  Bytes Heartbeat(uint32_t seq, uint64_t stamp) {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_HEARTBEAT;
    pkg->stExtend.stHeartBeat.dwSeq = seq;
    pkg->stExtend.stHeartBeat.ullTimeStamp = stamp;
    pkg->stExtend.stHeartBeat.dwReserve2 = 2;
    return Packet(*pkg, {});
  }

  Bytes StopRequest() {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_CSTOP;
    return Packet(*pkg, {0x00, 0x00, 0x00, 0x00});
  }
};

// The next server packet, payload opened, from a server running on its own thread; false after
// the wait passes with none complete or when its payload does not decrypt.
inline bool NextWithin(RawClient& client, ClientWriter& writer, vorna_peer::plain::ClientPacket& p,
                       std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (client.Next(p)) return writer.OpenPayload(p);
    client.Poll(10);
  }
  return false;
}

}  // namespace plain_test

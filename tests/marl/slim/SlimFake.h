/*
 * Replaces the network under a client handle with memory, so tests decide which bytes arrive and
 * when the socket blocks, fails or closes. A test pushes server packets into a FakeWire;
 * FakeConnection hands them out on receive and records in the same wire what the handle sends. The
 * packet builders go through Pack, which encrypts the payload if asked, writes the TLV head and
 * puts the payload behind it. FakeSession joins one wire to one handle, and Establish takes that
 * handle to the data state. The handle moves only when called, so bytes are pushed first and
 * Update or a peek follows.
 */
#pragma once

// A scripted stream for the slim client: a connection object that the handle makes through its
// connection factory, whose bytes and failures the test sets, and helpers that build server
// packets with the TLV codec and drive a handle through the handshake.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "brel/tlv/VornaMarlBody.h"
#include "brel/tlv/VornaMarlPkg.h"
#include "marl/cipher/MarlCipher.h"
#include "marl/net/MarlConnection.h"
#include "marl/slim/VornaMarlApi.h"
#include "marl/slim/VornaMarlHandle.h"

namespace slim_test {

using Bytes = std::vector<uint8_t>;

// What the fake stream holds and how it behaves; owned by the test, shared by every connection
// object the handle makes.
struct FakeWire {
  // Any value but 0 also makes marlapi_net_get_socket return -1.
  int connectResult = 0;  // slot 1
  int socket = 42;
  int checkResult = 0;  // slot 3
  Bytes toClient;       // bytes the client will read
  // Bytes already read stay in toClient and only this index moves, never past the end, so Unread
  // cannot wrap below zero. After a push of 24 bytes and a read of 7 it is 7, and Unread gives 17.
  size_t readPos = 0;
  size_t recvChunk = SIZE_MAX;   // most bytes one receive hands out
  // Unread bytes are handed out first, so a test can push data and set this at once to get the
  // data followed by the close.
  bool closed = false;           // once drained: -4
  bool recvError = false;        // every receive: -2
  Bytes fromClient;              // bytes the client sent
  // SIZE_MAX means no limit and is not counted down; another value shrinks by what each send
  // takes. With 10, a send of 25 bytes returns 10 and the next one returns 0.
  size_t sendBudget = SIZE_MAX;  // bytes the socket still takes (0: nothing, "would block")
  bool sendError = false;        // every send: -2 with sendErrno
  int sendErrno = EPIPE;
  int made = 0, deleted = 0;
  int sendBufferSize = 0, recvBufferSize = 0;
  bool nodelay = false;

  void Push(const Bytes& b) { toClient.insert(toClient.end(), b.begin(), b.end()); }
  size_t Unread() const { return toClient.size() - readPos; }
};

class FakeConnection : public marlapi_connection_interface {
 public:
  // The wire is borrowed, and the destructor writes to it, so it must outlive each connection made
  // on it.
  explicit FakeConnection(FakeWire* wire) : m_wire(wire) { ++wire->made; }
  ~FakeConnection() override { ++m_wire->deleted; }
  int marlapi_net_connect(const char*, int, int*) override { return m_wire->connectResult; }
  int marlapi_net_connect_nonblock(const char*, int* resolveMs) override {
    if (resolveMs != nullptr) *resolveMs = 0;
    return m_wire->connectResult;
  }
  int marlapi_net_get_socket() override { return m_wire->connectResult == 0 ? m_wire->socket : -1; }
  int marlapi_check_connect(int) override { return m_wire->checkResult; }
  int marlapi_net_set_nodelay() override {
    m_wire->nodelay = true;
    return 0;
  }
  int marlapi_net_set_sendbuff(int bytes) override {
    m_wire->sendBufferSize = bytes;
    return 0;
  }
  int marlapi_net_set_recvbuff(int bytes) override {
    m_wire->recvBufferSize = bytes;
    return 0;
  }
  int marlapi_net_send(const char* data, int length, int) override {
    // The failure is checked before the budget, so a failed send records no bytes and uses up no
    // budget.
    if (m_wire->sendError) {
      errno = m_wire->sendErrno;
      return -2;
    }
    const size_t n = std::min(static_cast<size_t>(length), m_wire->sendBudget);
    if (m_wire->sendBudget != SIZE_MAX) m_wire->sendBudget -= n;
    m_wire->fromClient.insert(m_wire->fromClient.end(), data, data + n);
    return static_cast<int>(n);
  }
  int marlapi_net_recv(char* buffer, int size, int) override {
    if (m_wire->recvError) return -2;
    // The smallest of buffer room, unread bytes and chunk size wins. With room for 4096, 24 unread
    // and a chunk of 7, the reads return 7, 7, 7 and 3.
    const size_t n = std::min({static_cast<size_t>(size), m_wire->Unread(), m_wire->recvChunk});
    // -3 says there is nothing to read yet, -4 that the peer has closed and nothing more will
    // come.
    if (n == 0) return m_wire->closed ? -4 : -3;
    std::memcpy(buffer, m_wire->toClient.data() + m_wire->readPos, n);
    m_wire->readPos += n;
    return static_cast<int>(n);
  }
  bool send_udp(const char*, int) override { return false; }
  bool recv_udp(VBase::VString&) override { return false; }
  bool has_udp_data() override { return false; }
  const char* get_real_ip() override { return "127.0.0.1"; }

 private:
  FakeWire* m_wire;
};

// The cast is unchecked, so context must be a FakeWire pointer. The handle deletes the object it
// gets here, while the wire and its recorded bytes carry on into the next connection, as after a
// resume.
inline marlapi_connection_interface* MakeFake(void* context) {
  return new FakeConnection(static_cast<FakeWire*>(context));
}

// ---- Server packets, built with the TLV codec ----

inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A zeroed record on the heap (the TLV records are large).
template <class T>
std::unique_ptr<T> Zeroed() {
  std::unique_ptr<T> p(new T);
  // This wipes whatever a constructor set, so T must be a plain record without virtual functions
  // or owning members.
  std::memset(static_cast<void*>(p.get()), 0, sizeof(T));
  return p;
}

// command selects what is packed, so fill must write the body member that belongs to it. The
// result has no packet head yet; BodyPacket adds that. There is room for 8192 bytes.
inline Bytes PackBody(uint32_t command, const std::function<void(VornaMarlBody&)>& fill) {
  auto body = Zeroed<VornaMarlBody>();
  fill(*body);
  Bytes out(8192);
  size_t used = 0;
  EXPECT_EQ(0, body->packTLV(command, out.data(), out.size(), &used, true));
  out.resize(used);
  return out;
}

struct ServerPacket {
  uint16_t command = 0;
  uint32_t signCounter = 0;
  bool fixedWidth = false;
  Bytes payload;                            // sent as it is
  marlapi_cipher_state* encrypt = nullptr;  // else encrypted with this state, flag set
  std::function<void(VornaMarlExtend&)> ext;
  uint16_t magic = kVornaMarlMagic;
};

inline Bytes Pack(const ServerPacket& sp) {
  auto pkg = Zeroed<VornaMarlPkg>();
  Bytes payload = sp.payload;
  // An empty payload is not encrypted, and bEncrypted then stays 0 even when a state is given.
  if (sp.encrypt != nullptr && !payload.empty()) {
    // The 64 spare bytes are room for what the cipher adds. capacity goes in as the room available
    // and comes back as the length written.
    Bytes enc(payload.size() + 64);
    int capacity = static_cast<int>(enc.size());
    EXPECT_EQ(0, marlapi_encrypt(sp.encrypt, payload.data(), static_cast<int>(payload.size()),
                                 enc.data(), &capacity));
    enc.resize(static_cast<size_t>(capacity));
    payload = enc;
    pkg->stBase.bEncrypted = 1;
  }
  pkg->stBase.wMagic = sp.magic;
  pkg->stBase.wBodyVersion = 1;
  pkg->stBase.wCommand = sp.command;
  pkg->stBase.dwTimeStamp = sp.signCounter;
  // Must follow the encryption: the receiver uses this length to find the end of the packet, so it
  // has to count the encrypted bytes.
  pkg->stBase.dwBodyLen = static_cast<uint32_t>(payload.size());
  // Runs before packTLV, so that the extension becomes part of the encoded head.
  if (sp.ext) sp.ext(pkg->stExtend);
  Bytes out(4096);
  size_t used = 0;
  EXPECT_EQ(0, pkg->packTLV(out.data(), out.size(), &used, !sp.fixedWidth));
  out.resize(used);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The key mode decides which field takes the key bytes, each with its own length field. In other
// modes key is ignored and the mode is still sent, which lets a test offer one the client must
// refuse.
inline Bytes AckPacket(int encMethod, int keyMode, const Bytes& key, uint32_t signCounter,
                       uint8_t compress = 0, uint32_t threshold = 0) {
  ServerPacket sp;
  sp.command = kVornaCmdAck;
  sp.signCounter = signCounter;
  sp.ext = [&](VornaMarlExtend& e) {
    e.stAck.bEncMethod = static_cast<uint8_t>(encMethod);
    e.stAck.bKeyMethod = static_cast<uint8_t>(keyMode);
    if (keyMode == kVornaMarlKeyInAck) {
      e.stAck.stKeyInfo.stKey.bLength = static_cast<uint8_t>(key.size());
      std::memcpy(e.stAck.stKeyInfo.stKey.szValue, key.data(), key.size());
    } else if (keyMode == kVornaMarlKeyRawDh) {
      e.stAck.stKeyInfo.stRspByRawDH.wB_size = static_cast<uint16_t>(key.size());
      std::memcpy(e.stAck.stKeyInfo.stRspByRawDH.szDH_B, key.data(), key.size());
    }
    e.stAck.bCompressMethod = compress;
    e.stAck.dwCompressLimit = threshold;
  };
  return Pack(sp);
}

inline Bytes BodyPacket(uint16_t command, const Bytes& body, marlapi_cipher_state* enc = nullptr,
                        uint32_t signCounter = 0) {
  ServerPacket sp;
  sp.command = command;
  sp.payload = body;
  sp.encrypt = enc;
  sp.signCounter = signCounter;
  return Pack(sp);
}

// The texts differ from what the client starts with, so a test can see that the handle took over
// the server's account and auth text.
inline Bytes AuthRspPacket(marlapi_cipher_state* enc = nullptr) {
  return BodyPacket(kVornaCmdAuthRsp,
                    PackBody(kVornaCmdAuthRsp,
                             [](VornaMarlBody& b) {
                               b.stAuthRsp.stAccount.bFormat = 3;
                               std::strcpy(b.stAuthRsp.stAccount.stValue.szSTRING,
                                           "server-account");
                               b.stAuthRsp.stAccount.ullUid = 77;
                               std::strcpy(b.stAuthRsp.szAtk, "atk-from-server");
                               std::strcpy(b.stAuthRsp.szExtend, "ext-from-server");
                             }),
                    enc);
}

inline Bytes WaitPacket(uint32_t pos, uint32_t total, uint32_t rough,
                        marlapi_cipher_state* enc = nullptr) {
  return BodyPacket(kVornaCmdWait,
                    PackBody(kVornaCmdWait,
                             [&](VornaMarlBody& b) {
                               b.stWait.dwPosition = pos;
                               b.stWait.dwTotal = total;
                               b.stWait.dwRoughTime = rough;
                             }),
                    enc);
}

// compress and threshold set the compression the handle uses for its data packets; Establish
// passes its own arguments through to here.
inline Bytes BingoPacket(marlapi_cipher_state* enc = nullptr, uint8_t compress = 0,
                         uint32_t threshold = 0, uint64_t serverId = 0x1122334455667788ull) {
  return BodyPacket(kVornaCmdBingo,
                    PackBody(kVornaCmdBingo,
                             [&](VornaMarlBody& b) {
                               b.stBingo.stRelayInfo.dwPosition = 7;
                               b.stBingo.stRelayInfo.ullServerID = serverId;
                               b.stBingo.stRelayInfo.llSessionID = 99;
                               b.stBingo.bCompressMethod = compress;
                               b.stBingo.dwCompressLimit = threshold;
                             }),
                    enc);
}

inline Bytes StopNoticePacket(uint32_t reason, uint32_t exCode,
                              marlapi_cipher_state* enc = nullptr) {
  return BodyPacket(kVornaCmdStopNotice,
                    PackBody(kVornaCmdStopNotice,
                             [&](VornaMarlBody& b) {
                               b.stSStop.dwCode = reason;
                               b.stSStop.dwExErrCode = exCode;
                             }),
                    enc);
}

// compressed only sets the flag in the head. The caller must pass data that is already LZ4 packed,
// and the payload has no sequence prefix, unlike the client's own data packets.
inline Bytes DataPacket(const Bytes& data, marlapi_cipher_state* enc = nullptr,
                        uint8_t compressed = 0) {
  ServerPacket sp;
  sp.command = kVornaCmdData;
  sp.payload = data;
  sp.encrypt = enc;
  sp.ext = [&](VornaMarlExtend& e) { e.stData.bCompressFlag = compressed; };
  return Pack(sp);
}

// ---- A handle over the fake stream ----

struct FakeSession {
  FakeWire wire;
  VornaMarlHandle* h = nullptr;
  MarlEvent ev{};

  // bufferLength also limits message size: with 100, a send of 101 bytes is refused. The factory
  // gets the address of wire, so a session must not be copied or moved. The checks are EXPECT
  // because a fatal gtest assertion cannot be used in a constructor.
  explicit FakeSession(int bufferLength = 4096, const char* prime = nullptr,
                       const char* gameKey = "game-key") {
    EXPECT_EQ(0, vorna_marlapi_create(&h));
    EXPECT_EQ(0, vorna_marlapi_init(h, 1, 2, gameKey, 3, bufferLength, nullptr, nullptr, prime));
    EXPECT_EQ(0, vorna_marlapi_set_connection_factory(h, &MakeFake, &wire));
  }
  // The handle goes first, while wire still exists, because deleting its connection counts up
  // wire.deleted.
  ~FakeSession() { vorna_marlapi_destroy(&h); }

  int Update() { return vorna_marlapi_update(h, &ev); }
  int State() const { return h->iState; }

  // start -> SYN -> ACK -> AUTH_REQ -> AUTH_RSP -> BINGO, with the given ACK.
  void Establish(const Bytes& ack, marlapi_cipher_state* enc = nullptr, uint8_t compress = 0,
                 uint32_t threshold = 0) {
    // enc must hold the method and key that ack announces, or the client cannot read the two later
    // packets. A failed ASSERT leaves only this function, not the calling test. What the handle
    // sent stays in wire.fromClient, so tests note its size before looking at later packets.
    ASSERT_EQ(0, vorna_marlapi_start(h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, Update());  // connected: SYN
    ASSERT_EQ(kMarlStateKeySyning, State());
    wire.Push(ack);
    ASSERT_EQ(0, Update());  // ACK: AUTH_REQ
    ASSERT_EQ(kMarlStateAuthing, State());
    wire.Push(AuthRspPacket(enc));
    // Pushed together with the AUTH_RSP, so the single Update below has to handle both packets and
    // pass through the state between them.
    wire.Push(BingoPacket(enc, compress, threshold));
    ASSERT_EQ(0, Update());
    ASSERT_EQ(kMarlStateDone, State());
  }
};

}  // namespace slim_test

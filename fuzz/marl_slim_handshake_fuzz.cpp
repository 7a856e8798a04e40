// The slim client's whole handshake against a server whose every answer comes from the input:
// the ACK with its key information (none, a key in the ACK, the server's Diffie-Hellman value,
// real or hostile, or an unknown key method), AUTH_RSP, WAIT, stop notices, BINGO, notices and
// data, raw bytes between them, and connections that end so that the client resumes over a new
// one and reads the server's relay reply there.
//
// Input: byte 0 sets up the client (bit 0 accepts a key in the ACK, bit 1 gives it a
// Diffie-Hellman prime, bit 2 makes the server close each connection once its bytes are read),
// byte 1 the size of each read (bit 7: each stream in one read). Then frames, each led by a kind
// byte (taken modulo 10); kind 9 ends the current connection's stream and starts the next one. The
// server encrypts what follows an ACK with the key that ACK agreed (when it can know it), as a real
// server would, so that the client gets past the key exchange and into the later steps.
//
// The client is stepped until it fails or stops making progress, then resumed over the next
// connection; it must never read or write out of bounds and keep its buffers in range.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SlimFuzzSupport.h"
#include "marl/cipher/MarlKeyAgreement.h"
#include "platform/DebugOutput.h"

namespace {

using fuzz_support::check;
using slim_fuzz::append;
using slim_fuzz::body;
using slim_fuzz::Bytes;
using slim_fuzz::packet;
using slim_fuzz::ScriptedConnection;
using slim_fuzz::Wire;
using slim_fuzz::zeroed;

constexpr int kBufferLength = 2048;
constexpr size_t kMaxConnections = 4;
// A 512-bit prime with generator 2, known to both sides.
constexpr char kPrime512[] =
    "D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB2"
    "39D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF";

// memcpy of a vector that may be empty (and then has no data pointer).
void copyBytes(void* to, const Bytes& from) {
  if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

// Reads the input front to back; past its end every value is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Done() const { return m_pos >= m_size; }
  uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() << 8 | U8()); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) << 16 | U16(); }
  uint64_t U64() { return static_cast<uint64_t>(U32()) << 32 | U32(); }
  Bytes Take(size_t n) {
    n = std::min(n, m_size - std::min(m_pos, m_size));
    Bytes out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
  }
  // A text of up to 255 input bytes into a field of `capacity`, always terminated.
  void Text(char* field, size_t capacity) {
    const Bytes t = Take(std::min<size_t>(U8(), capacity - 1));
    copyBytes(field, t);
    field[t.size()] = '\0';
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// The connections the client opens, one stream each in turn; once they are used up, every
// further connection reads nothing and is closed.
struct Script {
  std::vector<Wire> wires;
  size_t next = 0;
  Wire spent;
};

marlapi_connection_interface* makeConnection(void* context) {
  Script* s = static_cast<Script*>(context);
  if (s->next < s->wires.size()) return new ScriptedConnection(&s->wires[s->next++]);
  s->spent.closed = true;
  return new ScriptedConnection(&s->spent);
}

// The server's side of the key: what it encrypts with after the ACK it sent.
struct Server {
  marlapi_cipher_state cipher;
  marlapi_dh_state dh;
};

void ackFrame(Input& in, Bytes& out, Server& server, VornaMarlHandle* h) {
  auto pkg = zeroed<VornaMarlPkg>();
  pkg->stBase.wCommand = kVornaCmdAck;
  VornaMarlAck& ack = pkg->stExtend.stAck;
  static const uint8_t kMethods[] = {0, 3, 4};
  const uint8_t methodByte = in.U8();
  ack.bEncMethod = methodByte < 0xF0 ? kMethods[methodByte % 3] : methodByte;
  ack.bCompressMethod = in.U8() & 0x03;
  ack.dwCompressLimit = in.U32();
  // The key the server will use once the client has the ACK; one it cannot know keeps the old.
  enum class Next { kKeep, kClear, kKey, kAgreed } next = Next::kKeep;
  uint8_t clientValue[64];
  int clientLength = 0;
  switch (in.U8() % 5) {
    case 0:
      ack.bKeyMethod = kVornaMarlKeyNone;
      next = Next::kClear;
      break;
    case 1: {
      ack.bKeyMethod = kVornaMarlKeyInAck;
      VornaMarlKey& key = ack.stKeyInfo.stKey;
      const Bytes value = in.Take(in.U8() % (sizeof key.szValue + 1));
      key.bLength = static_cast<uint8_t>(value.size());
      copyBytes(key.szValue, value);
      next = Next::kKey;
      break;
    }
    case 2: {
      // The server's real value: both sides agree on the key.
      ack.bKeyMethod = kVornaMarlKeyRawDh;
      VornaMarlRawDHRsp& dh = ack.stKeyInfo.stRspByRawDH;
      int length = 0;
      if (marlapi_dh_public_value(&server.dh, dh.szDH_B, sizeof dh.szDH_B, &length) != 0) return;
      dh.wB_size = static_cast<uint16_t>(length);
      if (marlapi_dh_has_key(&h->stDH) &&
          marlapi_dh_public_value(&h->stDH, clientValue, sizeof clientValue, &clientLength) == 0) {
        next = Next::kAgreed;
      }
      break;
    }
    case 3: {
      // A hostile value: zero, one, the prime or above it, a short or an overlong size.
      ack.bKeyMethod = kVornaMarlKeyRawDh;
      VornaMarlRawDHRsp& dh = ack.stKeyInfo.stRspByRawDH;
      const uint16_t size = in.U8() % (sizeof dh.szDH_B + 8);
      const Bytes value = in.Take(std::min<size_t>(size, sizeof dh.szDH_B));
      copyBytes(dh.szDH_B, value);
      dh.wB_size = size;
      break;
    }
    default:
      ack.bKeyMethod = in.U8();
      break;
  }
  Bytes ackBody;
  if (in.U8() & 1) {
    auto b = zeroed<VornaMarlBody>();
    const Bytes raw = in.Take(sizeof b->stAck);
    copyBytes(static_cast<void*>(&b->stAck), raw);
    ackBody = body(kVornaCmdAck, *b);
  }
  if (!packet(out, *pkg, ackBody, nullptr)) return;
  switch (next) {
    case Next::kKeep:
      return;
    case Next::kClear:
      marlapi_clear_session_key(&server.cipher);
      break;
    case Next::kKey: {
      const VornaMarlKey& key = ack.stKeyInfo.stKey;
      if (marlapi_set_session_key(&server.cipher, key.szValue, key.bLength) != 0) {
        marlapi_clear_session_key(&server.cipher);
      }
      break;
    }
    case Next::kAgreed:
      if (marlapi_dh_make_session_key(&server.cipher, &server.dh, clientValue, clientLength) != 0) {
        marlapi_clear_session_key(&server.cipher);
      }
      break;
  }
  server.cipher.iEncMethod = ack.bEncMethod;
}

// One frame of the server's stream, by its kind.
void frame(uint8_t kind, Input& in, Bytes& out, Server& server, VornaMarlHandle* h) {
  auto pkg = zeroed<VornaMarlPkg>();
  auto b = zeroed<VornaMarlBody>();
  uint16_t command = 0;
  switch (kind % 10) {
    case 0: {
      const Bytes raw = in.Take(in.U8());
      append(out, raw.data(), raw.size());
      return;
    }
    case 1:
      ackFrame(in, out, server, h);
      return;
    case 2: {
      command = kVornaCmdAuthRsp;
      VornaMarlAuthRsp& rsp = b->stAuthRsp;
      rsp.stAccount.wType = in.U16();
      rsp.stAccount.bFormat = in.U8() % 4;
      if (rsp.stAccount.bFormat == 3) {
        in.Text(rsp.stAccount.stValue.szSTRING, sizeof rsp.stAccount.stValue.szSTRING);
      } else {
        rsp.stAccount.stValue.ullUINT64 = in.U64();
      }
      rsp.stAccount.ullUid = in.U64();
      rsp.wAuthType = in.U16();
      in.Text(rsp.szAtk, sizeof rsp.szAtk);
      in.Text(rsp.szExtend, sizeof rsp.szExtend);
      break;
    }
    case 3:
      command = kVornaCmdWait;
      b->stWait.dwPosition = in.U32();
      b->stWait.dwTotal = in.U32();
      b->stWait.dwRoughTime = in.U32();
      break;
    case 4:
      command = kVornaCmdStopNotice;
      // Now and then the server-full reason, which the handshake treats on its own.
      b->stSStop.dwCode = (in.U8() & 1) ? kVornaMarlStopReasonServerFull : in.U32();
      b->stSStop.dwExErrCode = in.U32();
      break;
    case 5: {
      command = kVornaCmdBingo;
      VornaMarlRelayInfo& relay = b->stBingo.stRelayInfo;
      relay.dwPosition = in.U32();
      const Bytes identity = in.Take(sizeof relay.szIdentity);
      copyBytes(relay.szIdentity, identity);
      relay.ullServerID = in.U64();
      relay.llSessionID = static_cast<int64_t>(in.U64());
      relay.bServerType = in.U8();
      in.Text(relay.szStartServiceName, sizeof relay.szStartServiceName);
      b->stBingo.bCompressMethod = in.U8() & 0x03;
      b->stBingo.dwCompressLimit = in.U32();
      break;
    }
    case 6: {
      // Data, as the session would carry it.
      pkg->stBase.wCommand = kVornaCmdData;
      const Bytes payload = in.Take(in.U8() * 16u);
      packet(out, *pkg, payload, &server.cipher);
      return;
    }
    case 7:
      command = kVornaCmdRouteChange;
      b->stRouteChange.ullServerID = in.U64();
      break;
    default: {
      command = kVornaCmdTokenRefresh;
      VornaMarlAuthRefreshNotify& notify = b->stAuthRefreshNotify;
      notify.wAuthType = in.U16();
      // The length as given, the bytes as far as the input and the field go.
      notify.wAtkLen = static_cast<uint16_t>(in.U16() % (sizeof notify.szAtk + 64));
      const Bytes atk = in.Take(std::min<size_t>(notify.wAtkLen, sizeof notify.szAtk));
      copyBytes(notify.szAtk, atk);
      notify.dwAtkExpireIn = in.U32();
      break;
    }
  }
  pkg->stBase.wCommand = command;
  // A packet whose body cannot be packed goes without one.
  packet(out, *pkg, body(command, *b), &server.cipher);
}

// Steps the client while it makes progress; false once it failed for good.
bool drive(VornaMarlHandle* h, const Wire& wire) {
  MarlEvent ev{};
  const size_t rounds = 4 * (wire.in.size() / std::max<size_t>(wire.chunk, 1) + 16);
  int idle = 0;
  for (size_t i = 0; i < rounds && idle < 4; ++i) {
    const size_t before = wire.pos;
    const int state = h->iState;
    const int rc = slim_fuzz::updateAndPeek(h, &ev, kBufferLength);
    // A queue position (-28), a full server (-38) or a stop notice (-11) leaves the session
    // waiting; anything else but "nothing yet" ends it.
    if (rc != 0 && rc != -12 && rc != -28 && rc != -38 && rc != -11 && rc != -14) return false;
    idle = (wire.pos == before && h->iState == state) ? idle + 1 : 0;
  }
  return true;
}

}  // namespace

// The client logs every step, to the debugger output while no logger runs: a run of millions
// of inputs drops those lines.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VPlatform::SetDebugSink([](const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in(data, size);
  const uint8_t setup = in.U8();
  const uint8_t read = in.U8();

  Server server;
  if (setup & 2) {
    check(marlapi_dh_setup(&server.dh, kPrime512) == 0);
  }

  VornaMarlHandle* h = nullptr;
  check(vorna_marlapi_create(&h) == 0);
  check(vorna_marlapi_init(h, 1, 2, "key", 3, kBufferLength, nullptr, nullptr,
                           (setup & 2) ? kPrime512 : nullptr) == 0);
  check(vorna_marlapi_set_key_mode(h, (setup & 1) ? kVornaMarlKeyInAck : 0) == 0);

  // The streams of the connections, frame by frame.
  Script script;
  script.wires.emplace_back();
  while (!in.Done() && script.wires.size() <= kMaxConnections) {
    const uint8_t kind = in.U8();
    if (kind % 10 == 9) {
      script.wires.emplace_back();
      continue;
    }
    frame(kind, in, script.wires.back().in, server, h);
  }
  for (Wire& w : script.wires) {
    w.chunk = (read & 0x80) ? w.in.size() + 1 : 1 + read % 64;
    w.closed = (setup & 4) != 0;
  }
  check(vorna_marlapi_set_connection_factory(h, &makeConnection, &script) == 0);

  // The first connection starts the session, every later one resumes it.
  if (vorna_marlapi_start(h, "tcp://127.0.0.1:1", nullptr) == 0) {
    for (size_t c = 0; c < script.wires.size(); ++c) {
      drive(h, script.wires[c]);
      if (c + 1 < script.wires.size() &&
          vorna_marlapi_resume(h, "tcp://127.0.0.1:1", nullptr) != 0) {
        break;
      }
    }
  }
  vorna_marlapi_stop(h);
  vorna_marlapi_destroy(&h);
  return 0;
}

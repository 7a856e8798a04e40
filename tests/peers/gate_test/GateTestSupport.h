#pragma once

// What the gate server's own tests use in place of a gate client: a raw loopback socket, client
// packages put together from the peer's wire functions (whose bytes the vector tests pin by
// hand), and a reader of the server's package stream.

#include <chrono>
#include <cstdio>
#include <string>

#include "client_api/proto/rime.pb.h"
#include "peers/gate/GateServer.h"
#include "support/ByteText.h"
#include "support/RawLoopbackClient.h"

namespace gate_test {

using test_support::FromHex;
using test_support::Hex;
using test_support::Text;
using vorna_peer::gate::Bytes;
using vorna_peer::gate::GateHead;
using vorna_peer::gate::GateServer;

constexpr auto kDeadline = std::chrono::seconds(30);

inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

class RawClient : public test_support::RawLoopbackClient {
 public:
  bool Connect(uint16_t port) { return Open(port) == 0; }
  bool Send(const Bytes& bytes) { return SendAll(bytes, 1000); }
  void Poll() { Read(); }
};

// One server package as the client reads it.
struct ServerPackage {
  Bytes wire;   // as it travelled
  Bytes plain;  // after the transforms
  GateHead head;
  Bytes body;
  rime::RimeMsg msg;  // control packages
  bool parsed = false;
};

// Steps the server until the client holds at least n bytes (or the stream ended).
inline bool ReadAtLeast(GateServer& server, RawClient& client, size_t n) {
  return server.StepUntil([&] { return client.In().size() >= n || client.Eof(); }, kDeadline,
                          [&] { client.Poll(); }) &&
         client.In().size() >= n;
}

inline bool ReadToEnd(GateServer& server, RawClient& client) {
  return server.StepUntil([&] { return client.Eof(); }, kDeadline, [&] { client.Poll(); });
}

// A bounded number of rounds with nothing expected to arrive.
inline void StepIdle(GateServer& server, RawClient& client, int rounds = 40) {
  for (int i = 0; i < rounds; ++i) {
    server.Step(2);
    client.Poll();
  }
}

// The next whole server package, opened with keyText (login key or session key).
inline bool NextPackage(GateServer& server, RawClient& client, const std::string& keyText,
                        ServerPackage& out) {
  using namespace vorna_peer::gate;
  if (!ReadAtLeast(server, client, kBaseHeadLen)) return false;
  const uint32_t len = ReadBaseHead(client.In().data()).pkgLen;
  if (len < kBaseHeadLen || !ReadAtLeast(server, client, len)) return false;
  out = ServerPackage{};
  out.wire.assign(client.In().begin(), client.In().begin() + len);
  client.In().erase(client.In().begin(), client.In().begin() + len);
  if (OpenPackage(out.wire.data(), out.wire.size(), keyText, kMaxPkgLen, out.plain) != kWireOk) {
    return false;
  }
  size_t offset = 0;
  if (!UnpackHead(out.plain.data(), out.plain.size(), out.head, offset)) return false;
  out.body.assign(out.plain.begin() + static_cast<std::ptrdiff_t>(offset), out.plain.end());
  if (out.head.msgType == kMsgControl) {
    out.parsed = out.msg.ParseFromArray(out.body.data(), static_cast<int>(out.body.size()));
  }
  return true;
}

// Client packages, built the way a gate client sends them.
class ClientWriter {
 public:
  uint32_t seq = 0;
  uint64_t sessionId = 0;

  Bytes Control(uint16_t cmd, const rime::RimeMsg& msg, const std::string& route = "") {
    return vorna_peer::gate::ControlPackage(cmd, msg, seq++, sessionId, route);
  }

  Bytes Login(const std::string& loginKey, const Bytes& ticket, uint64_t uid,
              const std::string& openId, const std::string& service = "login-svc") {
    rime::LoginReqData d;
    d.set_uid(uid);
    d.set_seq_no(seq);
    d.set_open_id(openId);
    Bytes sealed;
    vorna_peer::gate::AesEncrypt(loginKey, Raw(d.SerializeAsString()), sealed);
    rime::RimeMsg m;
    m.mutable_login_req()->set_ct_login_ticket(Str(ticket));
    m.mutable_login_req()->set_ct_login_req_data(Str(sealed));
    return Control(vorna_peer::gate::kCmdLoginReq, m, service);
  }

  Bytes Resume(const std::string& key, const Bytes& ticket, uint64_t uid, uint64_t sid) {
    rime::ReconnReqData d;
    d.set_uid(uid);
    d.set_session_id(sid);
    d.set_seq_no(seq);
    Bytes sealed;
    vorna_peer::gate::AesEncrypt(key, Raw(d.SerializeAsString()), sealed);
    rime::RimeMsg m;
    m.mutable_reconn_req()->set_ct_session_ticket(Str(ticket));
    m.mutable_reconn_req()->set_ct_reconn_req_data(Str(sealed));
    return Control(vorna_peer::gate::kCmdReconnReq, m);
  }

  Bytes Heartbeat() {
    rime::RimeMsg m;
    m.mutable_heartbeat_req();
    return Control(vorna_peer::gate::kCmdHeartbeatReq, m);
  }

  Bytes LineupQuery() {
    rime::RimeMsg m;
    m.mutable_get_lineup_req();
    return Control(vorna_peer::gate::kCmdLineupReq, m);
  }

  Bytes Logout() {
    rime::RimeMsg m;
    m.mutable_logout_req();
    return Control(vorna_peer::gate::kCmdLogoutReq, m);
  }

  Bytes Refresh(const std::string& token, int64_t expire) {
    rime::RimeMsg m;
    m.mutable_refresh_token_req()->set_token(token);
    m.mutable_refresh_token_req()->set_token_expire(expire);
    return Control(vorna_peer::gate::kCmdRefreshTokenReq, m);
  }

  // A data (or plug-in) package: metadata block then data, sealed as the types say.
  Bytes Data(uint8_t msgType, const Bytes& data, const vorna_peer::gate::Metadata& meta,
             uint8_t crypto, uint8_t compress, const std::string& key,
             const std::string& route = "", int64_t routeId = -1, uint16_t pluginCmd = 0) {
    using namespace vorna_peer::gate;
    GateHead h;
    h.cryptoType = crypto;
    h.compressType = compress;
    h.msgType = msgType;
    h.seq = seq++;
    h.sessionId = sessionId;
    h.routeName = route;
    h.routeId = routeId;
    Bytes body;
    if (msgType >= kMsgPluginFirst) {
      h.cmd = pluginCmd;
    } else if (!meta.empty()) {
      EncodeMetadata(meta, body);
      h.cmd = static_cast<uint16_t>(body.size());
    }
    body.insert(body.end(), data.begin(), data.end());
    h.bodyLen = static_cast<uint32_t>(data.size());
    return SealPackage(PackPackage(h, body), crypto, compress, key);
  }
};

// What a successful login gave the client.
struct Login {
  uint64_t sessionId = 0;
  std::string sessionKey;
  Bytes ticket;
  bool queue = false;
  int32_t result = 0;
  int32_t bizCode = 0;
};

// Opens LoginResponse.ct_login_rsp_data with the login key.
inline bool OpenLoginAnswer(const ServerPackage& p, const std::string& loginKey, Login& out) {
  Bytes plain;
  if (!p.parsed ||
      !vorna_peer::gate::AesDecrypt(loginKey, Raw(p.msg.login_rsp().ct_login_rsp_data()), plain)) {
    return false;
  }
  rime::LoginRspData d;
  if (!d.ParseFromArray(plain.data(), static_cast<int>(plain.size()))) return false;
  out.sessionId = d.session_id();
  out.sessionKey = d.session_key();
  out.ticket = Raw(p.msg.login_rsp().ct_session_ticket());
  out.queue = d.queue();
  out.result = p.msg.result();
  out.bizCode = d.biz_code();
  return true;
}

// Big-endian bytes of a number, for hand-made vectors.
inline Bytes BE(uint64_t v, int width) {
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// The reference script's output for its arguments (one hex line), or "" when it failed.
inline std::string Python(const std::string& args) {
  const std::string cmd = std::string("/usr/bin/python3 ") + GATE_VECTORS_SCRIPT + " " + args;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return {};
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof(buf), f) != nullptr) out += buf;
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace gate_test

#pragma once

// The gate client driven against a scripted loopback socket: the fixture logs a handle in
// with answers it builds by hand (protobuf messages of the schema, raw EVP for the sealed
// fields), moves the wall clock through the library's clock seam and captures every log line.
#include <gtest/gtest.h>
#include <lz4.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/system/Clock.h"
#include "client_api/proto/rime.pb.h"
#include "rime/RimeCodec.h"
#include "rime/RimeError.h"
#include "rime/RimeGate.h"
#include "rime/RimeTestSupport.h"
#include "support/DebugCapture.h"

namespace rime_test {

// The test's wall clock, in seconds.
inline std::atomic<int64_t>& FakeNow() {
  static std::atomic<int64_t> now{1700000000};
  return now;
}
inline timespec FakeClock() {
  timespec ts = {};
  ts.tv_sec = time_t(FakeNow().load());
  return ts;
}

inline const std::string kLoginKey = "LoginKey-0123456789";   // first 16 bytes are the key
inline const std::string kSessionKey = "SessKey-ABCDEFGHIJ";  // likewise
inline const std::string kTicketBytes = std::string("realm\x00\xfe\xff-ticket", 15);
inline const std::string kSessionTicketBytes = std::string("sess\x01\x02\xfb\xff-ticket-one", 19);
inline const std::string kRenewedTicketBytes = std::string("renewed\xfb\xfc\xfd", 10);
inline const std::string kServiceName = "gate.login.svc";
inline constexpr const char* kToken = "account-token-Q9";
inline constexpr uint64_t kSessionId = 0x0A0B0C0D01020304ull;
inline constexpr uint64_t kUid = 4242;

inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline std::string Str(const char* data, int length) { return std::string(data, size_t(length)); }

inline Bytes Key16(const std::string& text) { return Bytes(text.begin(), text.begin() + 16); }

inline std::string B64(const std::string& bytes) {
  std::string out(bytes.size() * 2 + 8, '\0');
  const int n = rimeclt::base64url_encode(
      &out[0], int(out.size()), reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

// A control package from the server: a RimeMsg under a plain head.
inline Bytes ControlPkg(int cmd, const rime::RimeMsg& msg, int64_t routeId = -1) {
  HandPkg pkg;
  pkg.cmd = cmd;
  pkg.routeId = routeId;
  const std::string body = msg.SerializeAsString();
  pkg.body.assign(body.begin(), body.end());
  pkg.bodyLen = uint32_t(body.size());
  return pkg.Build();
}

inline rime::RimeMsg LoginRsp(int result, int biz, bool queue, const std::string& sessionKey,
                              const Bytes& sealKey, uint64_t sessionId = kSessionId) {
  rime::LoginRspData data;
  data.set_session_id(sessionId);
  data.set_session_key(sessionKey);
  data.set_biz_code(biz);
  data.set_queue(queue);
  data.set_seq_no(99);
  const std::string plain = data.SerializeAsString();
  const Bytes sealed = SealPadded(sealKey, Bytes(plain.begin(), plain.end()));
  rime::RimeMsg msg;
  msg.set_result(result);
  msg.mutable_login_rsp()->set_ct_session_ticket(kSessionTicketBytes);
  msg.mutable_login_rsp()->set_ct_login_rsp_data(std::string(sealed.begin(), sealed.end()));
  return msg;
}

// The plain form of a package the client sent: decrypted and decompressed by hand.
inline Bytes PlainOf(const Bytes& wire, const Bytes& key) {
  Bytes rest(wire.begin() + 4, wire.end());
  if ((wire[0] >> 4) == 2) rest = OpenPadded(key, rest);
  if ((wire[0] & 0xF) == 2) {
    Bytes out(1 << 20);
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char*>(rest.data()),
                            reinterpret_cast<char*>(out.data()), int(rest.size()), int(out.size()));
    out.resize(n > 0 ? size_t(n) : 0);
    rest = out;
  }
  Bytes plain;
  plain.push_back(wire[0]);
  PutBe(&plain, rest.size() + 4, 3);
  plain.insert(plain.end(), rest.begin(), rest.end());
  return plain;
}

inline rime::RimeMsg BodyOf(const Bytes& plain) {
  rime::RimeMsg msg;
  const size_t head = 33 + plain[20];
  EXPECT_TRUE(msg.ParseFromArray(plain.data() + head, int(plain.size() - head)));
  return msg;
}

class GateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previousClock = VBase::SetWallClockSource(&FakeClock);
    ASSERT_EQ(rimeclt_api_gate_create(&h, 77), 0);
    ASSERT_EQ(rimeclt_api_gate_init(h), 0);
    ASSERT_EQ(rimeclt_api_gate_init_encrypt(h, 3), 0);
    ASSERT_EQ(rimeclt_api_gate_init_buffer(h, 10000), 0);
    ASSERT_EQ(rimeclt_api_gate_init_compress(h, 2, 0), 0);
    rimeclt_api_gate_set_uid(h, kUid);
    rimeclt_api_gate_set_openid(h, "open-id-7");
    rimeclt_api_gate_set_login_ticket(h, B64(kTicketBytes).c_str());
    rimeclt_api_gate_set_login_key(h, kLoginKey.c_str());
    rimeclt_api_gate_set_login_service_name(h, kServiceName.c_str());
    ASSERT_EQ(rimeclt_api_gate_set_address(h, server.Url().c_str()), 0);
  }
  // Whatever a test did, no ticket, key or token reached the log in any form the client holds
  // it: raw bytes, base64url text or hex.
  void TearDown() override {
    rimeclt_api_gate_destroy(&h);
    VBase::SetWallClockSource(m_previousClock);
    const std::string text = log.Text();
    for (const std::string& secret :
         {kTicketBytes, B64(kTicketBytes), kSessionTicketBytes, B64(kSessionTicketBytes),
          kRenewedTicketBytes, B64(kRenewedTicketBytes), kLoginKey.substr(0, 16),
          kSessionKey.substr(0, 16), std::string(kToken)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "leaked: " << secret;
      EXPECT_EQ(text.find(Hex(ToBytes(secret))), std::string::npos) << "leaked as hex: " << secret;
    }
  }

  // Updates until the event has one of the bits, the state is reached or an error comes
  // (bounded: 5 s without the condition).
  int UpdateUntil(uint32_t bits, int state = -1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      ev = {};
      const int rc = rimeclt_api_gate_update(h, &ev);
      if (rc != 0) return rc;
      if ((ev.bits & bits) != 0 || h->state == state) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1000;  // no progress
  }

  // Reads the next data or plug-in package (update, then receive), bounded.
  int RecvNext(rimeclt_gate_recv_msg* msg) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      ev = {};
      const int up = rimeclt_api_gate_update(h, &ev);
      if (up != 0) return up;
      if (ev.bits & rimeclt::kRimeEventPackageReady) return rimeclt_api_gate_recv(h, msg, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1000;
  }

  // Connect, read the login request, answer it; leaves the handle in the done state.
  void LogIn(bool queue = false) {
    ASSERT_EQ(rimeclt_api_gate_start(h), 0);
    ASSERT_TRUE(server.Accept());
    ASSERT_EQ(UpdateUntil(0, rimeclt::kRimeStateStarting), 0);
    loginReq = server.ReadPkg();
    ASSERT_FALSE(loginReq.empty());
    ASSERT_TRUE(
        server.Write(ControlPkg(1002, LoginRsp(0, 0, queue, kSessionKey, Key16(kLoginKey)), 0x55)));
    if (queue) {
      ASSERT_EQ(UpdateUntil(0, rimeclt::kRimeStateQueueing), 0);
      return;
    }
    ASSERT_EQ(UpdateUntil(rimeclt::kRimeEventConnectResult), 0);
    ASSERT_EQ(ev.a, 0);
    ASSERT_EQ(ev.b, 0);
    ASSERT_EQ(ev.c, 0);
    ASSERT_EQ(h->state, rimeclt::kRimeStateDone);
  }

  int SendData(const std::string& data, const VBase::VDictionary* metadata = nullptr,
               uint8_t type = 2, const rimeclt_gate_route* route = nullptr) {
    rimeclt_gate_send_msg msg = {};
    msg.msg_type = type;
    msg.length = int32_t(data.size());
    msg.data = data.data();
    msg.metadata = metadata;
    msg.route = route;
    return rimeclt_api_gate_send(h, &msg);
  }

  test_support::DebugCapture log;  // every line of the whole test
  ScriptedSocket server;
  rimeclt_gate_handle* h = nullptr;
  rimeclt_gate_event ev = {};
  Bytes loginReq;

 private:
  VBase::WallClockSource m_previousClock = nullptr;
};

}  // namespace rime_test

// A whole session of the plain protocol client over "lwip://127.0.0.1:PORT": the client's
// user-space TCP (stack thread running, real UDP) reaches the server TCP of the test peers on
// its own thread, whose delivered stream a relay carries over a kernel TCP connection to the
// plain access server (also on its own thread) and back. Login with key exchange, encryption
// and compression, then 1,000 echoed messages of mixed sizes, then the stop.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "TransportFixture.h"
#include "marl/plain/MarlPlainApi.h"
#include "peers/lwip/StreamRelay.h"
#include "peers/plain/PlainAccessServer.h"

namespace transport_test {
namespace {

using namespace std::chrono_literals;
namespace plain = vorna_peer::plain;

constexpr int kBufferLen = 8192;

using vorna_peer::lwip::StreamRelay;

class PlainOverLwip : public UdpStack {
 protected:
  peer::TcpServerOptions Options() override {
    peer::TcpServerOptions o;
    o.mode = peer::TcpMode::kSink;
    o.keepStream = false;
    o.windowSegments = 64;
    // Datagrams in the plain form, so that the relay hands the access server whole packets.
    o.acceptCompression = false;
    return o;
  }
  void ReleaseTransports() override {
    if (m_handle != nullptr) marlapi_destroy(&m_handle);
    m_relay.reset();
  }

  bool Update() {
    MarlEvent event{-1, -1};
    m_lastRc = marlapi_update(m_handle, &event);
    if (m_lastRc != 0) return false;
    if (marlapi_flush(m_handle) == -8) return true;  // not in the session yet
    for (;;) {
      const char* out = nullptr;
      int len = 0;
      if (marlapi_peek(m_handle, &out, &len, 0, nullptr, nullptr) != 0) break;
      m_received.emplace_back(out, len);
    }
    return true;
  }
  // Rounds until done() holds, an update fails, or nothing was received for `idle`.
  bool Drive(const std::function<bool()>& done, std::chrono::milliseconds idle = 15s) {
    auto last = std::chrono::steady_clock::now();
    size_t seen = m_received.size();
    while (std::chrono::steady_clock::now() - last < idle) {
      if (!Update()) return false;
      if (done()) return true;
      if (m_received.size() != seen) {
        seen = m_received.size();
        last = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(200us);
    }
    return false;
  }

  std::unique_ptr<plain::PlainAccessServer> m_plain;
  std::unique_ptr<StreamRelay> m_relay;
  MarlHandle* m_handle = nullptr;
  int m_lastRc = 0;
  std::vector<std::string> m_received;
};

TEST_F(PlainOverLwip, FullSessionWithAThousandEchoedMessages) {
  plain::PlainServerConfig cfg;
  cfg.compressMethod = plain::kCompressLz4;
  cfg.compressLimit = 100;
  cfg.recordTraffic = false;
  m_plain = std::make_unique<plain::PlainAccessServer>(cfg);
  ASSERT_TRUE(m_plain->Listen());
  ASSERT_TRUE(m_plain->Start());
  m_relay = std::make_unique<StreamRelay>(m_runner, *m_server, m_plain->Port());
  ASSERT_TRUE(m_relay->Start());

  MarlAccount account{};
  account.wType = 2;
  account.iFormat = 3;
  std::memcpy(account.szValue, "abc", 3);
  const std::string token = "token-1";
  ASSERT_EQ(marlapi_create_and_init(&m_handle, 7, 0x7FFF, "app", 3, kBufferLen, kBufferLen,
                                    &account, token.data(), static_cast<int>(token.size())),
            0);
  ASSERT_EQ(marlapi_set_security_info(m_handle, 3, 2, nullptr), 0);
  ASSERT_EQ(marlapi_start(m_handle, m_url.c_str(), nullptr), 0);
  ASSERT_TRUE(Drive([&] {
    return m_plain->SessionsStarted() == 1 && marlapi_flush(m_handle) != -8;
  })) << m_lastRc
      << " " << marlapi_error_string(m_lastRc);
  EXPECT_TRUE(velmar_lwip::lwip_thread_running());

  std::vector<std::string> messages;
  for (size_t i = 0; i < 1000; ++i) {
    size_t size = 1 + (i * 7919) % (i % 10 == 0 ? 6000 : 300);
    std::string m(size, '\0');
    for (size_t j = 0; j < size; ++j) m[j] = static_cast<char>((j / 16 + i) % 251);
    messages.push_back(std::move(m));
  }
  size_t next = 0;
  ASSERT_TRUE(Drive([&] {
    while (next < messages.size()) {
      int rc =
          marlapi_send(m_handle, messages[next].data(), static_cast<int>(messages[next].size()), 0);
      if (rc == -21) break;  // the send buffer is full: after the next round
      EXPECT_TRUE(rc == 0 || rc == -24 || rc == -25) << rc;
      ++next;
    }
    return m_received.size() >= messages.size();
  })) << m_lastRc
      << " after " << m_received.size();
  ASSERT_EQ(m_received.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(m_received[i], messages[i]) << i;
  EXPECT_EQ(m_plain->Observe().sequenceErrors, 0u);
  EXPECT_EQ(m_plain->PayloadCount(), messages.size());

  // Datagrams: the client's go through the server TCP to the access server, which echoes them;
  // the relay sends the echoes back as connection datagrams.
  {
    auto locked = m_runner.Lock();
    m_server->OnDatagram([this](peer::TcpConnection&, const peer::ConnectionDatagram& d) {
      m_plain->PushClientDatagram(d.payload);
    });
  }
  std::vector<std::string> echoed;
  for (int i = 0; i < 20; ++i) {
    std::string text = "datagram-" + std::to_string(i);
    ASSERT_EQ(marlapi_send_udp(m_handle, text.data(), static_cast<int>(text.size())), 0) << i;
    ASSERT_TRUE(Eventually([&] {
      plain::Bytes out;
      while (m_plain->PopServerDatagram(out)) {
        auto locked = m_runner.Lock();
        m_server->Only()->SendDatagram(out);
      }
      char buffer[2048];
      int size = sizeof buffer;
      if (marlapi_recv_udp(m_handle, buffer, &size) != 0) return false;
      echoed.emplace_back(buffer, static_cast<size_t>(size));
      return true;
    })) << i;
    EXPECT_EQ(echoed.back(), text);
  }
  {
    auto locked = m_runner.Lock();
    m_server->OnDatagram(nullptr);
  }
  EXPECT_EQ(marlapi_stop(m_handle), 0);
}

}  // namespace
}  // namespace transport_test

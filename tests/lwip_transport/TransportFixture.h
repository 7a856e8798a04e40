#pragma once

// Fixtures of the stack factory, its sockets and the two "lwip://" transports.
//
// MemoryStack: the stack on the in-memory network and the virtual clock, built in inline mode
// so that no stack thread starts; the test steps the stack turn (under the stack mutex) and the
// server TCP of the test peers, one virtual millisecond per round.
//
// UdpStack: the stack on real UDP with its thread running, against the server TCP on
// UdpPeerRunner's own thread (127.0.0.1, ephemeral port). Waits are bounded by progress.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lwip/api/LwipFactory.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/StackTurn.h"
#include "lwip/support/NetworkDatagramIo.h"
#include "lwip/support/StackLoop.h"
#include "peers/lwip/LwipTcpServer.h"
#include "peers/lwip/UdpPeerRunner.h"

namespace transport_test {

namespace peer = vorna_peer::lwip;

constexpr uint32_t kClientHost = 0x0A000001;
const peer::Endpoint kServer{0x0A000002, 8000};
constexpr const char* kServerUrl = "lwip://10.0.0.2:8000";

// Records what a client stream socket reports, in order, with the reporting thread.
class RecordingHandler : public velmar_lwip::cmn_connect_sock_interface_handler {
 public:
  void on_udp_recv(const char* data, int length) override {
    Note("udp");
    std::lock_guard<std::mutex> lock(m_lock);
    m_datagrams.emplace_back(data, data + length);
  }
  void on_connect_fail(velmar_lwip::cmn_connect_sock_interface*) override { Note("connect_fail"); }
  void on_recv(velmar_lwip::cmn_connect_sock_interface*) override { Note("recv"); }
  void on_send_done(velmar_lwip::cmn_connect_sock_interface*) override { Note("send_done"); }
  void on_connection_established(velmar_lwip::cmn_connect_sock_interface*) override {
    Note("established");
  }
  void on_disconnected(velmar_lwip::cmn_connect_sock_interface*) override { Note("disconnected"); }
  void on_close(velmar_lwip::cmn_connect_sock_interface*) override { Note("close"); }
  void event_tridge(velmar_lwip::cmn_connect_sock_interface*) override { Note("tridge"); }

  // Events other than "recv" and "udp", in order.
  std::vector<std::string> States() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> out;
    for (const std::string& e : m_events) {
      if (e != "recv" && e != "udp") out.push_back(e);
    }
    return out;
  }
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const std::string& e : m_events) n += e == event ? 1 : 0;
    return n;
  }
  std::vector<std::thread::id> ErrorThreads() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_error_threads;
  }
  std::vector<peer::Bytes> Datagrams() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_datagrams;
  }

 private:
  void Note(const char* event) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.emplace_back(event);
    std::string e = event;
    if (e == "connect_fail" || e == "disconnected" || e == "close") {
      m_error_threads.push_back(std::this_thread::get_id());
    }
  }
  std::mutex m_lock;
  std::vector<std::string> m_events;
  std::vector<std::thread::id> m_error_threads;
  std::vector<peer::Bytes> m_datagrams;
};

class MemoryStack : public ::testing::Test {
 protected:
  void SetUp() override {
    m_record.m_client_mode = false;  // inline mode: no stack thread
    ASSERT_NE(get_velmar_lwip(&m_record), nullptr);
    m_factory = get_velmar_lwip();
    m_server = std::make_unique<peer::TcpServer>(m_peer, Options());
    m_loop.SetTurn([] { velmar_p2p::lwip_stack_turn(velmar_lwip::lwip_stack_mutex()); });
    m_loop.AddPeer(m_carrier);
  }
  void TearDown() override {
    m_sockets.clear();
    ReleaseTransports();
    velmar_lwip::lwip_factory_reset();
    m_server.reset();
  }
  virtual peer::TcpServerOptions Options() { return peer::TcpServerOptions(); }
  // Transports made by a test go before the stack does.
  virtual void ReleaseTransports() {}

  velmar_lwip::cmn_connect_sock_interface* NewSocket() {
    m_sockets.emplace_back(m_factory->create_lwip_connect_socket(&m_handler));
    return m_sockets.back().get();
  }
  velmar_lwip::cmn_connect_sock_interface* Connected() {
    velmar_lwip::cmn_connect_sock_interface* s = NewSocket();
    if (s == nullptr || !s->connect(kServerUrl, nullptr)) return nullptr;
    if (!Run(
            [&] {
              return m_handler.Count("established") == 1 && Conn() != nullptr &&
                     Conn()->Established();
            },
            5000)) {
      return nullptr;
    }
    return s;
  }
  peer::TcpConnection* Conn() { return m_server->Only(); }
  bool Run(const std::function<bool()>& done, uint64_t ms) { return m_loop.RunUntil(done, ms); }
  void RunFor(uint64_t ms) { m_loop.RunFor(ms); }
  velmar_p2p::lwip_mgr* Mgr() { return velmar_p2p::get_lwip(); }

  velmar_p2p::lwip_startup_record m_record;
  lwip_test::VirtualClock m_clock;
  lwip_test::LossyNetwork m_net;
  lwip_test::NetworkDatagramIo m_io{m_net, kClientHost};
  peer::ScriptedPeer m_peer;
  std::unique_ptr<peer::TcpServer> m_server;
  lwip_test::NetworkPeer m_carrier{m_net, m_peer, kServer};
  lwip_test::StackLoop m_loop{m_clock};
  velmar_lwip::velmar_lwip_factory* m_factory = nullptr;
  RecordingHandler m_handler;
  std::vector<std::unique_ptr<velmar_lwip::cmn_connect_sock_interface>> m_sockets;
};

class UdpStack : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server = std::make_unique<peer::TcpServer>(m_peer, Options());
    m_peer.KeepLog(false);  // long runs: the server keeps only its counters
    ASSERT_TRUE(m_runner.Open());
    m_runner.Start();
    m_url = "lwip://127.0.0.1:" + std::to_string(m_runner.Port());
  }
  void TearDown() override {
    ReleaseTransports();
    velmar_lwip::lwip_factory_reset();
    m_runner.Stop();
    m_server.reset();
  }
  virtual peer::TcpServerOptions Options() { return peer::TcpServerOptions(); }
  virtual void ReleaseTransports() {}

  // Runs fn on the newest server connection under the runner's lock; false without one.
  bool WithConn(const std::function<void(peer::TcpConnection&)>& fn) {
    auto locked = m_runner.Lock();
    peer::TcpConnection* c = m_server->Only();
    if (c == nullptr) return false;
    fn(*c);
    return true;
  }
  bool ServerHas(const std::function<bool(peer::TcpConnection&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return m_runner.WaitFor(
        [&] {
          peer::TcpConnection* c = m_server->Only();
          return c != nullptr && pred(*c);
        },
        timeout);
  }
  // Polls pred every millisecond until it holds or nothing satisfied it for timeout.
  static bool Eventually(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }

  peer::ScriptedPeer m_peer;
  std::unique_ptr<peer::TcpServer> m_server;
  peer::UdpPeerRunner m_runner{m_peer};
  std::string m_url;
};

}  // namespace transport_test

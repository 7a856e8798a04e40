#pragma once

// Shared helpers of the connector suite: a scripted transport (return codes and events per
// call), an observer that records every call with the thread it ran on, a wall clock the test
// moves, and a network-state source the test sets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/log/Log.h"
#include "connector/connector/Connector.h"
#include "connector/transport/NorbinAPI.h"
#include "support/ProgressDeadline.h"
#include "support/ScopedLogLevel.h"

namespace connector_test {

using Vorna::Conn::ConnectorResult;

// ---- clock and network seams ----

// Replaces the library's wall clock with one that stands still until Advance; restores the
// real clock when it goes.
class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  void Advance(int64_t seconds, int64_t micros = 0);
  // Steps the clock back (a wall clock set back by the user).
  void StepBack(int64_t seconds);
};

// Sets the state that the network service reads (1 reachable, 0 not); restores on release.
class NetworkSeam {
 public:
  NetworkSeam();
  ~NetworkSeam();
  void Set(int state);
  // Reports a change as the host integration would; delivered to observers by the main-thread
  // pump (UpdateUIThread).
  void Change(int state);
};

// Runs the main-thread pump (network changes, automatic connectors' callbacks) until pred or the
// deadline; true when pred held.
bool PumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

// How long a bulk transfer may stand still (no message moved) before its test gives up; it
// takes as long as it needs while messages keep moving. Bulk tests run at this log level, so
// that the per-message lines of the transports and the connector do not set their pace.
constexpr std::chrono::milliseconds kBulkIdle = std::chrono::seconds(20);
constexpr int kBulkLogLevel = VBase::kLogWarning;

// ---- scripted transport ----

struct ScriptedRecv {
  int ret = 0;
  std::string data;
  int type = 0;
  int tag = 0;
};

// Every call is appended to calls() ("Start <url>", "Update", "Send <type> <bytes>", "Flush",
// "Stop", "Resume <url>", "SendHeart <seq> <type>", ...). Return codes come from per-slot
// queues; an empty queue gives the default (Update 0 without events, Start/Send/Flush 0, Recv
// -12).
class ScriptedTransport : public Vorna::NorbinAPI::INorbinAPI {
 public:
  struct UpdateStep {
    int ret = 0;
    int bits = 0;
  };

  bool Initialize(const Vorna::Conn::InitializeInfo* info) override;
  int Start(const char* url, int* resolveMs) override;
  int Update(MarlEvent* event) override;
  int Resume(const char* url, int* resolveMs) override;
  int Stop() override;
  int Send(int type, const char* data, int length, int tag, bool datagram,
           const Vorna::Conn::RouteInfoBase* route) override;
  int Flush() override;
  int Recv(VBase::VString* data, int* type, int* tag, bool datagram) override;
  int SendHeart(int sequence, int type) override;
  int RecvHeart(int* sequence, int* type, uint64_t* roundTripUs) override;
  const char* GetRemoteIP() override { return "127.0.0.9"; }
  bool GetConnectTime(Vorna::NorbinAPI::NorbinConnectTime* times) override;
  bool GetQueueInfo(MarlQueueInfo* info) override;
  bool GetStopReason(int* reason, int* exCode, VBase::VString* reasonName) override;
  const char* GetErrorString(int code) override;
  int GetUnexpectedCmd() override { return 0; }
  uint64_t GetServerID() override;
  bool IsAuthFailed() override { return authFailed; }
  uint32_t GetTransMask() override { return transMask; }

  // Scripts.
  std::deque<UpdateStep> updates;
  std::deque<int> starts;
  std::deque<int> sends;
  std::deque<int> flushes;
  std::deque<int> heartSends;
  std::deque<ScriptedRecv> recvs;
  std::deque<ScriptedRecv> udpRecvs;
  struct Heart {
    int sequence;
    int type;
    uint64_t rtt;
  };
  std::deque<Heart> hearts;
  MarlQueueInfo queueInfo{0, 0, 0};
  bool hasQueueInfo = false;
  int stopReason = 0;
  int stopExCode = 0;
  bool authFailed = false;
  uint32_t transMask = 0;
  uint64_t serverId = 0;
  Vorna::NorbinAPI::NorbinConnectTime connectTime{0, 11, 12, 13, 14};

  // What the connector did.
  std::vector<std::string> calls;
  std::vector<std::string> sent;  // payloads of data sends, in order
  int initializeCount = 0;
  int lastMaxRecv = 0;
  std::string lastAppId;
  std::string lastOpenId;
  std::string lastToken;
  uint32_t lastMask = 0;

  // Calls since the mark, and the count of one kind of call.
  size_t Count(const std::string& prefix) const;
  std::vector<std::string> CallsSince(size_t mark) const;
};

// ---- recording observer ----

struct ObservedCall {
  std::string name;  // "OnConnected", "OnStateChanged", ...
  int state = 0;
  int code = 0;
  int ext = 0;
  int ext2 = 0;
  int64_t ext3 = 0;
  std::string reason;
  uint64_t value64 = 0;
  int sequence = 0;
  std::thread::id thread;
};

class RecordingObserver : public Vorna::Conn::ConnectorObserver,
                          public Vorna::Conn::ConnectorPlusObserver {
 public:
  void OnConnected(Vorna::Conn::IConnector*, const ConnectorResult& r) override;
  void OnDisconnectProc(Vorna::Conn::IConnector*, const ConnectorResult& r) override;
  void OnStateChangedProc(Vorna::Conn::IConnector*, int state, const ConnectorResult& r) override;
  void OnDataRecvedProc(Vorna::Conn::IConnector*, const ConnectorResult& r) override;
  void OnRelayConnectedProc(Vorna::Conn::IConnector*, const ConnectorResult& r) override;
  void OnUDPDataRecvedProc(Vorna::Conn::IConnector*, const ConnectorResult& r) override;
  void OnRouteChangedProc(Vorna::Conn::IConnector*, const ConnectorResult& r,
                          uint64_t serverId) override;
  void OnPingProc(Vorna::Conn::IConnector*, int sequence, uint64_t rtt) override;
  void OnReceivedEcho(Vorna::Conn::IConnectorPlus*, int code) override;
  void OnReceivedMSG(Vorna::Conn::IConnectorPlus*, int code) override;

  std::vector<ObservedCall> Calls();
  size_t Count(const std::string& name);
  // The names in order ("OnStateChanged" carries its state: "OnStateChanged:1").
  std::vector<std::string> Names();
  void Clear();
  // Run inside OnDataRecvedProc, on the delivering thread (reads, for example).
  std::function<void()> onData;

 private:
  void Add(ObservedCall call);
  std::mutex m_lock;
  std::vector<ObservedCall> m_calls;
};

// After a Release: runs the main-thread pump without pause for the watch time (several hundred
// of the connectors' 1 ms tick intervals, time enough for a tick still running to post what it
// had) and returns how many calls the observer got meanwhile beyond the `before` it had.
constexpr std::chrono::milliseconds kReleaseWatch = std::chrono::milliseconds(300);
size_t LateCallsAfterRelease(RecordingObserver& observer, size_t before,
                             std::chrono::milliseconds watch = kReleaseWatch);

// A connector over a scripted transport, in manual update, with Initialize done.
struct ScriptedConnector {
  explicit ScriptedConnector(bool autoReconnect, Vorna::Conn::InitializeInfo info = {},
                             int type = 0);
  ~ScriptedConnector();
  Vorna::Conn::Connector* connector;
  ScriptedTransport* transport;  // owned by the connector
  RecordingObserver observer;
};

}  // namespace connector_test

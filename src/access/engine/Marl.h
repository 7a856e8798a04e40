#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "access/engine/MarlCalls.h"
#include "access/engine/MarlObserver.h"
#include "access/interface/NameService.h"
#include "base/container/VString.h"
#include "base/system/CriticalSection.h"
#include "base/system/network/Network.h"
#include "base/system/thread/LockedFlag.h"
#include "base/system/thread/ThreadBase.h"
#include "core/buffer/LockedDataBuffer.h"
#include "core/records/Result.h"
#include "core/records/RouteInfo.h"
#include "core/time/TimeOutInfo.h"

namespace Vorna {

// States of the engine (bookkeeping on top of the thread's phases).
enum WexState : int {
  WEX_IDLE = 0,        // constructed
  WEX_CONNECTING = 1,  // the client started; waiting in the server's queue
  WEX_CONNECTED = 2,   // the session runs
  WEX_STOPPING = 3,    // Finish, network lost, client being stopped at thread exit
  WEX_STOPPED = 4,     // client destroyed, peer stop, server full, a step failed with -9 or -6
};

// The threaded protocol engine: one slim-client connection run on a worker thread of its own.
//
// The owner configures it, starts it, queues packets with Write and takes received ones with
// Read, all from its own thread; the engine thread steps the client, moves packets between the
// client and two queues, watches the connect and reconnect time-outs and the network state, and
// reports to its IMarlObserver list on the engine thread.
//
// Calling order: construct (on the heap), SetNameService (optional), AddObserver, Initialize,
// then SetRouteInfo / SetClientType / SetProtocolVersion as needed, Start; later Write, Read,
// IsConnected, Reconnect, Finish from any one thread; at the end RemoveObserver,
// SetNameService(nullptr) and CThreadBase::Destroy(engine, true), which deletes the engine on
// its own thread once it has left its loop. The engine is never started twice: the next
// connection gets a new engine.
//
// Locks: the observer lock (re-entrant) covers the observer list and the name service and is
// held through every observer loop; the state lock covers what the owner's Start, Reconnect and
// Finish share with the engine thread and is never held across a client call or an observer
// loop; the client lock serialises every use of the client handle (the handle is used by one
// thread at a time) and is held only across client calls; the send lock covers the send queue.
class CMarl : public VBase::CThreadBase,
              public VBase::CNetworkObserver,
              public INameServiceObserver {
 public:
  // The caller's account: its type and text (at most 256 bytes are handed to the client).
  struct AccountInfo {
    uint16_t type = 0;
    VBase::VString text;
  };
  // The caller's authentication: its type and one token text, used as both auth texts.
  struct AuthInfo {
    int type = 0;
    VBase::VString token;
  };

  // One queued packet.
  struct SendRecord {
    uint32_t sequence = 0;
    VBase::VString data;
    int routeType = 0;  // 0 default route, 1 zone, 2 server, 4 name
    // 1: type id and zone id; 2: server id; 4: the service name, NUL-terminated (at most
    // kVornaMarlRouteNameSize - 1 bytes).
    VornaMarlRouteParam route{};
    int allowLost = 0;
  };

  // calls: the client calls to use (copied); the real client by default.
  explicit CMarl(const VornaMarlCalls& calls = DefaultVornaMarlCalls());

  void AddObserver(IMarlObserver* observer);
  void RemoveObserver(IMarlObserver* observer);
  // Not owned; null clears it. A service set here gets the engine as its observer.
  void SetNameService(INameService* service);

  // Creates and initialises the client: 0, -1 when a client exists already, else the client's
  // code. account and auth may be null. bufferLength is also the receive queue's capacity.
  int Initialize(uint64_t gameId, const char* gameKey, int serviceId, int bufferLength,
                 const AccountInfo* account, const AuthInfo* auth, const char* dhPrime);
  // Default route of the client: 0, or -1 without a client.
  int SetRouteInfo(const RouteInfoBase& route);
  void SetClientType(int clientType);
  void SetProtocolVersion(int headVersion, int bodyVersion);

  // Arms the connect timer (seconds) and starts the thread; a null url changes nothing.
  void Start(const char* url, int timeoutSeconds);
  // Queues one packet whatever the state; returns its sequence number (0 for the first, then
  // counting up and wrapping at 2^32).
  uint32_t Write(const VBase::VString& data, const RouteInfoBase& route);
  // Takes the oldest received packet; false when none is waiting.
  bool Read(VBase::VString& out);
  bool IsConnected();
  // Relay resume of an established session: 0, or -1 (and OnWexReconnected(200)) when there
  // is no client or no session was ever established.
  int Reconnect(int timeoutSeconds);
  // Stops the engine: the loop ends after the current tick. Always 0.
  int Finish();

  std::string GetRealIP();
  // The server id of the last route change (clears the client's route-change event); 0
  // without a client.
  int64_t GetChangedRoute();
  // The stored peer-stop values; always 0.
  int GetStopReason(int& result, int& reason, int& extra);
  // Keys 0 to 3: TCP connect, key exchange, authentication, session start (milliseconds; -1
  // for a negative difference). False without a client.
  bool GetConnectTimes(std::map<int, int>& times);

  // Thread slots (engine thread).
  bool OnThreadProc() override;
  void OnThreadStart() override;
  void OnThreadExit() override;
  void OnThreadPause() override;
  void OnThreadResume() override;

  // Network monitor (the host's main thread).
  void OnNetworkStateChanged(VBase::VNetworkState state) override;
  // Name service answer (engine thread, inside the service's QueryName or Update).
  void OnQueryNameResult(_tagVelResult result, _tagIPCollection& addresses) override;

 protected:
  // Ended through CThreadBase::Destroy only.
  ~CMarl() override;

 private:
  CMarl(const CMarl&) = delete;
  CMarl& operator=(const CMarl&) = delete;

  // ---- Engine thread: the tick ----
  // True while the name service owns the tick.
  bool NameServiceStep();
  // True when a time-out fired (the tick pauses).
  bool CheckTimeOut();
  // The client step: false makes the tick stop the thread.
  bool Update(bool& idle);
  bool UpdateFailed(int code, bool& idle);
  bool CheckNetwork();
  // Event handlers. onDataInEvent is false when it left packets in the client for want of room
  // in the receive queue; sessionEnded tells that a receive error ended the session.
  bool onDataInEvent(bool& sessionEnded);
  // Closes the connection, pauses the engine and reports the code of a failed receive.
  void EndSessionOnReceiveError(int code);
  void onDataOutEvent();
  void onWaitingEvent();
  void onSessionStopEvent();
  void onSvrFullEvent();
  void onRouterChanged();
  // Reports the outcome of the current record's send.
  void ReportSent(uint32_t sequence, int resultCode, const char* reason);
  bool PauseOnNetworkError(const Result& result);
  bool PopSendRecord(SendRecord& current);
  // Reports the record held for its flush before a start or resume clears the client's
  // buffers.
  void SettlePendingFlush();
  void NotifyError(int event, const Result& result, const char* reason);
  void NotifyReconnected(int code);

  // Runs fn for every observer under the observer lock; an exception ends the loop with
  // failText in the log.
  void ForEachObserver(const char* failText, const std::function<void(IMarlObserver*)>& fn);

  // ---- State shared with the owner's thread (under m_stateLock) ----
  void SetState(int state);
  int GetWexState();
  std::string CurrentUrl();
  bool LoggedIn();
  // Ends a reconnect under way: whether one was, and (read under the same lock) whether the
  // session had logged in.
  bool TakeReconnecting(bool* loggedIn);

  // The client's error text of a code.
  const char* ErrorText(int code) const;

  const VornaMarlCalls m_calls;
  const VBase::VNetworkState m_networkStateAtStart;

  // The client handle and every call on it.
  std::mutex m_clientLock;
  VornaMarlHandle* m_pHandler = nullptr;

  VBase::CCriticalSection m_observerLock;
  std::vector<IMarlObserver*> m_observers;
  INameService* m_nameService = nullptr;

  VBase::CCriticalSection m_sendLock;
  std::deque<SendRecord> m_sendQueue;
  uint32_t m_sequence = 0;

  // The receive queue and the bytes it holds: a packet is taken from the client only while the
  // queue has room for the largest packet the client can hand out, so none is ever dropped.
  std::atomic<CLockedDataBuffer*> m_recvQueue{nullptr};
  std::atomic<int64_t> m_recvQueued{0};
  int64_t m_recvArea = 0;
  int64_t m_recvLargest = 0;

  VBase::CLockedFlag m_connected;

  // Shared with Start, Reconnect, Finish and the getters.
  std::mutex m_stateLock;
  int m_state = WEX_IDLE;
  bool m_loggedIn = false;
  bool m_reconnecting = false;
  bool m_flushPending = false;
  CTimeOutInfo m_connectTimer;
  CTimeOutInfo m_reconnectTimer;
  unsigned m_reconnectTimeout;
  std::string m_nameUrl;
  std::string m_currentUrl;
  std::string m_realIP;
  int m_stopResult = 0;
  int m_stopReason = 0;
  int m_stopExtra = 0;

  // Engine thread only.
  bool m_firstWaiting = false;
  MarlQueueInfo m_lastQueue{};
  SendRecord m_current;
  int m_idleCounter = 10;
  _tagIPCollection m_addresses;
  std::atomic<bool> m_queryInFlight{false};
  std::atomic<bool> m_nameResolved{false};
};

}  // namespace Vorna

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "access/engine/Marl.h"
#include "access/engine/MarlObserver.h"
#include "access/interface/ConnectorInitInfo.h"
#include "access/interface/ConnectorOld.h"
#include "access/interface/NameService.h"
#include "base/container/VString.h"
#include "core/records/ConnectedInfo.h"
#include "core/records/Result.h"
#include "core/records/RouteInfo.h"
#include "core/vorna/Service.h"

namespace Vorna {

// The kind-0 older-interface connection: every connection attempt runs on a fresh threaded
// protocol engine (CMarl), logged in with the SDK user's open id and no authentication.
//
// The engine reports on its own thread; the connector keeps what it needs (real IP, server id,
// queue position, stop reason), sends the connection statistics, and posts every event to the
// owning thread (its own queue with manual update, else the global manual queue, else the
// dispatch window), where its IConnectorObserver list is called.
//
// Threads: the owner makes every IConnectorOld call; the engine thread runs the IMarlObserver
// callbacks and the statistics; the dispatching thread runs the posted calls. What the engine
// thread writes and the posted calls read is kept under m_infoLock, which is never held across
// an engine call or an observer call.
//
// Engine hand-over: an engine is detached before anything it uses goes away: this connector is
// removed from its observers and its name service is taken back (CMarl::SetNameService waits
// for a name step in progress), and only then is the name service told to forget its observer
// or deleted; the engine itself is ended through CThreadBase::Destroy.
class CVornaConnector : public CServiceBase, public IConnectorOld, public IMarlObserver {
 public:
  // url: the connection URL; maxBufferSize: the engine's buffer length and the largest message
  // Write accepts.
  CVornaConnector(const char* url, int maxBufferSize);
  ~CVornaConnector() override;

  // Replaces the stored default route (handed to the engine at the next start) by a clone.
  virtual void SetRouteInfo(const RouteInfoBase& route);
  // 9 without an engine, 10 while the engine is connected, else 200.
  virtual int GetConnectState();
  // 4 for a null out, 9 without an engine, else a copy of the connected info and 0.
  virtual int GetConnectedInfo(ConnectedInfo* out);
  // The connection statistics of one outcome: report "10070" (see the source for its keys).
  virtual void onConnResultStatic(const Result& result);

  // IConnectorOld
  // 4 for null or another record type (the configuration stays); else 0.
  int Initialize(const ConnectorInitInfoBase* initInfo) override;
  // Takes ownership; the previous service is taken back from the engine and deleted. The next
  // Connect hands the service to its engine.
  void SetNameService(INameService* service) override;
  // 202 while an attempt runs; else the (converted) result of starting a new engine.
  int Connect(int timeout) override;
  // 1 without an engine; else 0, 200 (nothing to resume) or 203.
  int Reconnect(int timeout) override;
  // Finishes the engine and tells every observer at once (OnDisconnectProc(0)). Always 0.
  int Disconnect() override;
  int Write(const unsigned char* data, int length, const RouteInfoBase& route) override;
  int Write(const unsigned char* data, int length) override;
  // 0 with a message, 7 when none is waiting (or without an engine).
  int Read(VBase::VString& out) override;
  bool IsConnected() override;
  int GetStopReason(int& result, int& reason, int& extra) override;
  void EnableManualUpdate(bool enable) override;
  // Runs at most 20 waiting posted calls; the engine runs on its own thread.
  void Update() override;

  // IMarlObserver (engine thread)
  void OnWexConnected() override;
  void OnWexReconnected(Result result) override;
  void OnWexDataSent(uint32_t sequence, Result result, const char* reason) override;
  void OnWexDataRecved(Result result, const char* reason) override;
  void OnWexUdpDataRecved(Result result, const char* reason) override;
  void OnWexUdpDataSent(int value, Result result, const char* reason) override;
  void OnWexRouteChanged(uint64_t serverId) override;
  void OnWexWaiting(MarlQueueInfo queue) override;
  void OnWexServerFull() override;
  void OnWexError(int event, Result result, const char* reason) override;
  void OnWexDestroy(CMarl* engine) override;

 private:
  CVornaConnector(const CVornaConnector&) = delete;
  CVornaConnector& operator=(const CVornaConnector&) = delete;

  int connectNorbin();
  void disconnectNorbin();
  // Takes this connector and the name service off the engine, drops the calls the engine had
  // posted and not yet delivered, and ends it asynchronously.
  void DetachEngine();

  // Posted calls (dispatching thread). Codes and the server id travel in the argument itself,
  // so a dropped record leaves nothing behind.
  void notifyLoginOnMainThread(void* code);
  void notifyReconnectedOnMainThread(void* code);
  void notifyErrorOnMainThread(void* code);
  void notifyDataRecvedOnMainThread(void* code);
  void notifyUdpDataRecvedOnMainThread(void* code);
  void notifyRouteChangedOnMainThread(void* serverId);
  void notifyWaitingOnMainThread();
  // The connection answer, posted or (engine initialisation failure) direct.
  void NotifyLogin(int code);
  // Calls fn on every IConnectorObserver of a snapshot of the list, outside the service lock.
  // False when an observer destroyed this connector: the caller must then return at once.
  template <class Fn>
  bool NotifyObservers(Fn fn);
  // The connected info with the real IP as its trailing text, as an answer carries it.
  ConnectedInfo TakeAnswerInfo();

  void PostCode(void (CVornaConnector::*method)(void*), int code);
  static int64_t NowMs();

  int m_platform = 0;
  VBase::VString m_url;
  _tagConnectorInitInfo m_initInfo;
  // Read by the engine thread only through m_engine's own calls; the pointer is written by
  // the owner while no engine thread can call back (see DetachEngine).
  std::atomic<CMarl*> m_engine{nullptr};
  RouteInfoBase* m_route = nullptr;
  std::atomic<bool> m_connecting{false};
  int m_connectTimeout = 30;
  int m_bufferSize;
  INameService* m_nameService = nullptr;

  // Shared between the owner, the engine thread and the dispatching thread.
  std::mutex m_infoLock;
  ConnectedInfo m_connectedInfo;
  std::string m_realIP;
  int m_stopResult = 0;
  int m_stopReason = 0;
  int m_stopExtra = 0;
  int64_t m_startTime = 0;
  int64_t m_endTime = 0;

  // Cleared by the destructor: a posted call whose observer destroyed this connector sees it
  // and touches nothing more.
  std::shared_ptr<std::atomic<bool>> m_alive;
};

}  // namespace Vorna

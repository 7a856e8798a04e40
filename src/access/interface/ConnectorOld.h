#pragma once

#include <cstdint>

#include "access/interface/ConnectorInitInfo.h"
#include "access/interface/NameService.h"
#include "base/container/VString.h"
#include "core/records/ConnectedInfo.h"
#include "core/records/Result.h"
#include "core/records/RouteInfo.h"
#include "core/vorna/Service.h"
#include "platform/VornaExport.h"

namespace Vorna {

// Events of an older-interface connection, always delivered on the owning thread. The values
// passed live only during the call.
class IConnectorObserver : public IServiceObserver {
 public:
  ~IConnectorObserver() override = default;
  // 0 connected, else an error code; the engine connection also reports 209 with the queue
  // position in info while it waits in the server's queue.
  virtual void OnConnectProc(const Result& result, const ConnectedInfo& info) = 0;
  virtual void OnReconnectProc(const Result& result) = 0;
  virtual void OnDisconnectProc(const Result& result) = 0;
  // Messages are waiting for Read.
  virtual void OnDataRecvedProc(const Result& result) = 0;
  virtual void OnConnectorErrorProc(const Result& result) = 0;
  virtual void OnRouteChangedProc(uint64_t serverId) { (void)serverId; }
  virtual void OnUdpDataRecvedProc(const Result& result) { (void)result; }
};

// The older connection interface. Every int result is a connector result code, 0 meaning
// success. Observers are registered through IService and kept without duplicates or null.
class VORNA_API IConnectorOld : public virtual IService {
 public:
  IConnectorOld();
  IConnectorOld(const IConnectorOld& other);
  IConnectorOld(IConnectorOld&& other) noexcept;
  IConnectorOld& operator=(const IConnectorOld& other);
  IConnectorOld& operator=(IConnectorOld&& other) noexcept;
  ~IConnectorOld() override;

  // The record must be a _tagConnectorInitInfo.
  virtual int Initialize(const ConnectorInitInfoBase* initInfo) = 0;
  // Whether the connection takes ownership depends on the implementation.
  virtual void SetNameService(INameService* service) = 0;
  // timeout in seconds.
  virtual int Connect(int timeout) = 0;
  virtual int Reconnect(int timeout) = 0;
  virtual int Disconnect() = 0;
  virtual int Write(const unsigned char* data, int length, const RouteInfoBase& route) = 0;
  // With the configured route.
  virtual int Write(const unsigned char* data, int length) = 0;
  // Takes the oldest received message.
  virtual int Read(VBase::VString& out) = 0;
  virtual bool IsConnected() = 0;
  // The three codes of the last stop; always returns 0.
  virtual int GetStopReason(int& result, int& reason, int& extra) = 0;
  // Callbacks then wait for Update instead of the main-thread dispatch.
  virtual void EnableManualUpdate(bool enable) = 0;
  virtual void Update() = 0;
};

}  // namespace Vorna

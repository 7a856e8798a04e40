#pragma once

#include <cstdint>

#include "access/interface/ConnectorOld.h"
#include "base/container/VString.h"
#include "connector/connector/IConnector.h"
#include "connector/records/InitializeInfo.h"
#include "core/records/ConnectedInfo.h"
#include "core/vorna/Service.h"

namespace Vorna {

// An older-interface connection over one connector of the connector module (type 21, the
// slim-client transport, or 22, the direct Brel transport), made through the connector
// factory by Initialize. It forwards the calls and turns the connector's callbacks, which the
// connector's observer proxy already delivers on the owning thread, into IConnectorObserver
// calls. No automatic reconnection: the inner connector is made without it, and Reconnect is
// refused.
class CCommonConnector : public CServiceBase, public IConnectorOld, public Conn::ConnectorObserver {
 public:
  CCommonConnector(int type, int platform, const char* url, int maxBufferSize, int timeout);
  // Clears the inner connector's observer and hands it back to the factory.
  ~CCommonConnector() override;

  // IConnectorOld
  // 4 for null or another record type; 1 when the inner connector exists already (the record
  // is refreshed, the connector keeps its settings) or cannot be made; else 0.
  int Initialize(const ConnectorInitInfoBase* initInfo) override;
  // The caller keeps the service; this connection resolves nothing by name.
  void SetNameService(INameService* service) override;
  // The timeout argument is not used: the inner connector's time-out is the one given at
  // creation (10 when it was below 1).
  int Connect(int timeout) override;
  // Always 10: not offered by this connection.
  int Reconnect(int timeout) override;
  int Disconnect() override;
  // The given route is not used: the message goes with the connector's default route.
  int Write(const unsigned char* data, int length, const RouteInfoBase& route) override;
  int Write(const unsigned char* data, int length) override;
  int Read(VBase::VString& out) override;
  bool IsConnected() override;
  // Code, ext and ext2 of the last stop with code 205.
  int GetStopReason(int& result, int& reason, int& extra) override;
  // Only before Initialize.
  void EnableManualUpdate(bool enable) override;
  // Manual update: one tick of the inner connector, then its waiting callbacks.
  void Update() override;

  // Conn::ConnectorObserver
  void OnConnected(Conn::IConnector* connector, const Conn::ConnectorResult& result) override;
  void OnDisconnectProc(Conn::IConnector* connector, const Conn::ConnectorResult& result) override;
  void OnStateChangedProc(Conn::IConnector* connector, int state,
                          const Conn::ConnectorResult& result) override;
  void OnDataRecvedProc(Conn::IConnector* connector, const Conn::ConnectorResult& result) override;

  // The connector type and the record Initialize built for the inner connector.
  int GetConnectorType() const { return m_type; }
  const Conn::GInitializeInfo& GetConnectorInitInfo() const { return m_initInfo; }
  bool IsManualUpdate() const { return m_manualUpdate; }

 private:
  CCommonConnector(const CCommonConnector&) = delete;
  CCommonConnector& operator=(const CCommonConnector&) = delete;

  // The connector result as a public result: code, reason, ext and ext2 (ext3 is dropped).
  static Result ToResult(const Conn::ConnectorResult& result);
  // Calls fn on every IConnectorObserver of a snapshot of the list, in list order, outside
  // the service lock (an observer may change the list from its callback).
  template <class Fn>
  void Notify(Fn fn);

  Conn::IConnector* m_connector = nullptr;
  int m_type;
  Conn::GInitializeInfo m_initInfo;
  ConnectedInfo m_connectedInfo;
  int m_platform;
  VBase::VString m_url;
  int m_bufferSize;
  int m_timeout;
  bool m_manualUpdate = false;
  bool m_initialized = false;
  int m_stopCode = 0;
  int m_stopExt = 0;
  int m_stopExt2 = 0;
};

}  // namespace Vorna

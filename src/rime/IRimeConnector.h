/*
 * Declares an abstract connection that the game drives by calls, and an abstract observer through
 * which it hears back. SetObserver takes the observer by raw pointer, and the callbacks pass the
 * connector as their first argument, so one observer can tell several connections apart. Callbacks
 * carry no received bytes or response records; those have their own calls on the connector.
 * Plugins take part through plain function pointers handed to RegisterPlugin.
 */
#pragma once

// The gateway connector as the game sees it: the connector, the observer the game implements,
// and the factory (reached through Vorna::Access::GetRimeConnectorFactory).

#include <cstdint>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "connector/records/ConnectedInfo.h"
#include "connector/records/ConnectorResult.h"
#include "platform/VornaExport.h"
#include "rime/RimeRecords.h"

// Used here through pointers alone, so the declarations are enough. They belong to the global
// namespace; moved inside Vorna they would name different types.
struct rimeclt_gate_handle;
struct rimeclt_plugin_context;
typedef int (*rimeclt_plugin_send_fn)(const char* data, int length, const char* routeName, int cmd,
                                      rimeclt_plugin_context* context);
// The send function takes the context as its last argument, so a plugin that sends later has to
// keep both.
typedef void (*rimeclt_plugin_send_hook)(rimeclt_plugin_send_fn send,
                                         rimeclt_plugin_context* context,
                                         rimeclt_gate_handle* handle);
typedef void (*rimeclt_plugin_recv_hook)(int cmd, const char* data, int length,
                                         rimeclt_gate_handle* handle);

namespace Vorna {
namespace RimeClient {

// Never deleted by the game: released through IRimeConnectorFactory::DestroyConnector.
class VORNA_API IRimeConnector {
 protected:
  IRimeConnector();
  // Being protected, it turns a delete through this type outside the class hierarchy into a
  // compile error.
  virtual ~IRimeConnector();

 public:
  IRimeConnector(const IRimeConnector& other);
  IRimeConnector& operator=(const IRimeConnector& other);

  // The order of the virtual methods fixes the table layout. Adding, removing or moving one means
  // rebuilding every binary that uses this class.
  virtual void Initialize(const TREFA2InitializeInfo& info) = 0;
  virtual bool Connect(const VBase::VArray& urls, bool clearSendQueue) = 0;
  virtual bool Connect(const char* url, bool clearSendQueue) = 0;
  virtual bool RelayConnect(const char* url, bool force) = 0;
  virtual bool Disconnect() = 0;
  virtual bool Read(RimeRecvMessage& message) = 0;
  virtual bool Read(VBase::VString& data) = 0;
  virtual bool Write(const RimeSendMessage& message, const RimeInfoBase* route) = 0;
  virtual bool RegisterPlugin(rimeclt_plugin_send_hook send, rimeclt_plugin_recv_hook recv) = 0;
  // The UDP calls return int where Read and Write return bool. In a plain if test, a negative int
  // counts as true.
  virtual int ReadUDP(VBase::VString& out) = 0;
  virtual int WriteUDP(const char* data, int length) = 0;
  virtual int SendPing() = 0;
  virtual bool Update() = 0;
  virtual bool GetConnectedInfo(Conn::ConnectedInfo* info) = 0;
  // The word class declares the observer in this namespace, since its definition follows further
  // down and itself needs IRimeConnector.
  virtual void SetObserver(class RimeConnectorObserver* observer) = 0;
  virtual void ClearObserver() = 0;
  virtual bool IsConnected() = 0;
  virtual bool CanRelayConnect() = 0;
  virtual bool IsManualUpdate() = 0;
  // The texts stay valid until the connector is released.
  virtual const char* GetUrl() = 0;
  virtual const char* GetRemoteIP() = 0;
  // A literal passed as expire lives only for the call, so an implementation that needs it later
  // must copy the value.
  virtual void RefreshLumoToken(const char* token, const int64_t& expire) = 0;
  // Initialize, SetGateInfo and SetRealmInfo share one record type, so the compiler cannot notice
  // a record passed to the wrong one.
  virtual void SetGateInfo(const TREFA2InitializeInfo& info) = 0;
  virtual void SetRealmInfo(const TREFA2InitializeInfo& info) = 0;
  virtual bool SendRequest(const RimeRequestInfo& request) = 0;
  virtual bool RecvAuthResponse(RimeAuthResponseInfo& info) = 0;
  virtual bool RecvDirResponse(RimeDirResponseInfo& info) = 0;
  virtual bool Finalize() = 0;
};

// The game's callbacks, always on the game's own thread.
class VORNA_API RimeConnectorObserver {
 public:
  RimeConnectorObserver();
  RimeConnectorObserver(const RimeConnectorObserver& other);
  RimeConnectorObserver& operator=(const RimeConnectorObserver& other);
  // Public, unlike the connector's, so an observer may be deleted through this type.
  virtual ~RimeConnectorObserver();

  virtual void OnAuthProc(IRimeConnector* connector, const Conn::ConnectorResult& result) = 0;
  virtual void OnDirRecvedProc(IRimeConnector* connector, const Conn::ConnectorResult& result) = 0;
  virtual void OnConnected(IRimeConnector* connector, const Conn::ConnectorResult& result) = 0;
  virtual void OnRelayConnectedProc(IRimeConnector* connector,
                                    const Conn::ConnectorResult& result) = 0;
  virtual void OnDisconnectProc(IRimeConnector* connector, const Conn::ConnectorResult& result) = 0;
  virtual void OnStateChangedProc(IRimeConnector* connector, int state,
                                  const Conn::ConnectorResult& result) = 0;
  virtual void OnDataRecvedProc(IRimeConnector* connector, const Conn::ConnectorResult& result) = 0;
  // This callback and the two after it are not pure, so an observer may leave them out. Mark
  // overrides with override: a mistyped signature would otherwise compile and the base version
  // would run.
  virtual void OnUDPDataRecvedProc(IRimeConnector* connector, const Conn::ConnectorResult& result);
  virtual void OnRouteChangedProc(IRimeConnector* connector, const Conn::ConnectorResult& result,
                                  uint64_t value);
  virtual void OnPingProc(IRimeConnector* connector, int value, uint64_t value64);
};

}  // namespace RimeClient
}  // namespace Vorna

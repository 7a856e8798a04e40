#pragma once

// The exported entry point of the access layer: older-interface connections for the SDK's own
// services and the host, and the two process-wide factories of connectors and gateway
// connectors.

#include "access/interface/ConnectorOld.h"
#include "connector/connector/IConnector.h"
#include "core/records/UserInfo.h"
#include "platform/VornaExport.h"

namespace Vorna {

namespace RimeClient {
class IRimeConnector;
}  // namespace RimeClient

// Makes and releases the connectors of the connector module. A factory is never deleted, so
// the interface has no destructor in its table.
class VORNA_API IConnectorFactory {
 public:
  // Out of line, so that the library holds the interface's table. They copy nothing.
  IConnectorFactory();
  IConnectorFactory(const IConnectorFactory& other);
  IConnectorFactory(IConnectorFactory&& other) noexcept;
  IConnectorFactory& operator=(const IConnectorFactory& other);
  IConnectorFactory& operator=(IConnectorFactory&& other) noexcept;

  // The connector type selects the transport (0 and 11 plain, 1 and 21 slim, 22 direct Brel,
  // any other none). Null when the connector cannot be allocated. The caller owns the
  // connector until it hands it back to DestroyConnector.
  virtual Conn::IConnector* CreateConnector(int type, bool manualUpdate, bool autoReconnect,
                                            int msgMask) = 0;
  // The same with message mask 0.
  virtual Conn::IConnector* CreateConnector(int type, bool manualUpdate, bool autoReconnect) = 0;
  // A manual-update connector is deleted at once. An automatically updated one may be ticking
  // on an operation-queue worker right now: its callbacks are switched off at once (pending
  // ones dropped) and it deletes itself on its next run. Null does nothing.
  virtual void DestroyConnector(Conn::IConnector* connector) = 0;

 protected:
  ~IConnectorFactory() = default;
};

// Makes and releases gateway connectors. Never deleted, like IConnectorFactory.
class VORNA_API IRimeConnectorFactory {
 public:
  // Out of line, so that the library holds the interface's table. They copy nothing.
  IRimeConnectorFactory();
  IRimeConnectorFactory(const IRimeConnectorFactory& other);
  IRimeConnectorFactory(IRimeConnectorFactory&& other) noexcept;
  IRimeConnectorFactory& operator=(const IRimeConnectorFactory& other);
  IRimeConnectorFactory& operator=(IRimeConnectorFactory&& other) noexcept;

  virtual RimeClient::IRimeConnector* CreateConnector(bool manualUpdate) = 0;
  virtual void DestroyConnector(RimeClient::IRimeConnector* connector) = 0;

 protected:
  ~IRimeConnectorFactory() = default;
};

// The access entry. The process has one (GetInstance); the game never deletes it.
class VORNA_API Access {
 protected:
  // First in the table of virtual operations, ahead of the six below.
  virtual ~Access();

 public:
  // Creates the instance on the first call; safe when two threads ask at the same time.
  static Access& GetInstance();
  // Deletes the instance when there is one; a later GetInstance makes a fresh one. The SDK's
  // teardown calls it.
  static void ReleaseInstance();

  // Makes the named plug-in current (null or empty: "WinAccount"); false when no plug-in of
  // that name is registered.
  virtual bool SwitchPlugin(const char* name) = 0;
  // A new, uninitialised connection owned by the caller; null for an empty url, a platform
  // other than 0 (only unauthenticated connections are made here) or an unknown kind.
  // kind 0: over the threaded protocol engine; 1: over a slim-client connector (type 21);
  // 2: over a direct Brel connector (type 22). timeout in seconds.
  virtual IConnectorOld* CreateConnection(int platform, const char* url, int maxBufferSize,
                                          int kind, int timeout) = 0;
  // Deletes the connection and clears the caller's pointer; null does nothing.
  virtual void DestroyConnector(IConnectorOld*& connector) = 0;
  virtual IConnectorFactory* GetConnectorFactory() = 0;
  // Null while no gateway module has registered its factory.
  virtual IRimeConnectorFactory* GetRimeConnectorFactory() = 0;
  // Kept by the SDK's common settings for later connections.
  virtual void SetUserInfo(const UserInfo& info) = 0;
};

}  // namespace Vorna

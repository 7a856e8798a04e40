#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "connector/connector/IConnector.h"

namespace Vorna {

class IConnectorFactory;
class QueueJSONReqMsg;

// Where QueueConnector gets its connector: the access layer's connector factory unless one has
// been installed here (a host's own, or a test's scripted one). Null restores the access
// layer's. Returns the previous one; not owned.
IConnectorFactory* SetQueueConnectorFactory(IConnectorFactory* factory);

// The login queue's connection to its server: one connector of type 0 (the full protocol
// client) without automatic reconnection, carrying one JSON message per payload.
//
// | configuration   | value                                  |
// | MaxBufferSize   | 65536                                  |
// | MaxSendMessage  | 16384                                  |
// | MaxRecvMessage  | 65536                                  |
// | EncMethod       | 3 (AES-128-CBC packet encryption)      |
// | KeyMaking       | 2 (the packet key comes in the ACK)    |
// | Timeout         | the connect-timeout setting            |
// | versions        | head 11, body 11                       |
// Used on the game's main thread only.
class QueueConnector {
 public:
  static constexpr int kConnectorType = 0;
  static constexpr int kMaxBufferSize = 65536;
  static constexpr int kMaxSendMessage = 16384;
  static constexpr int kMaxRecvMessage = 65536;
  static constexpr int kEncMethod = 3;
  static constexpr int kKeyMaking = 2;
  static constexpr int kProtocolVersion = 11;
  // CreateConnector's answer when no connector can be had.
  static constexpr int kNoConnector = 6;

  QueueConnector();
  ~QueueConnector();
  QueueConnector(const QueueConnector&) = delete;
  QueueConnector& operator=(const QueueConnector&) = delete;

  // 0, or kNoConnector when there is no factory or it makes no connector.
  int CreateConnector(bool manualUpdate, bool autoReconnect, int connectTimeout);
  // Disconnects a connected connector, clears its observer and hands it back to its factory.
  void DestroyConnector();
  // The auth info with an expiry of all 64 bits set and no extra text; the channel is kept for
  // every Connect. The token is never logged.
  void SetAuthInfo(int authType, const char* appId, int channel, const char* openId,
                   const char* token);
  void SetObserver(Conn::ConnectorObserver* observer);
  // Stops the observer calls of this connector at once (the connector stays).
  void ClearObserver();
  void Connect(const char* url);
  bool IsConnected();
  // One received payload; false (logged) when not connected or none waits.
  bool Read(VBase::VString& out);
  bool Write(const char* data, int length);
  // Writes the request's text as one payload when connected; nothing otherwise.
  void SendMsg(const QueueJSONReqMsg& request);
  // One tick of a manually updated connector, with its queued callbacks.
  void Update();

 private:
  Conn::IConnector* m_connector = nullptr;
  IConnectorFactory* m_factory = nullptr;
  int m_channel = 0;
};

}  // namespace Vorna

#pragma once

#include <mutex>

#include "access/ktvorna/KTVorna.h"
#include "base/container/VString.h"
#include "connector/connector/IConnector.h"

namespace KTVorna {

// The one facade connector: wraps one connector of the connector module (may be null: then
// every operation does nothing) and forwards its callbacks to the game's observer.
class KTConnector : public KTIConnector, public Vorna::Conn::ConnectorObserver {
 public:
  explicit KTConnector(Vorna::Conn::IConnector* connector);

  // KTIConnector
  void Release() override;
  void Initialize(const KTInitializeInfo& info) override;
  void SetObserver(KTConnectorObserver* observer) override;
  bool Connect(int channel, const char* url, bool clear) override;
  void Disconnect() override;
  void ClearObserver() override;
  bool Read(char* buffer, unsigned* length) override;
  bool Write(const char* data, int length) override;

  // Vorna::Conn::ConnectorObserver: route changes and ping answers keep the empty defaults,
  // they do not reach the game.
  void OnConnected(Vorna::Conn::IConnector* connector,
                   const Vorna::Conn::ConnectorResult& result) override;
  void OnDisconnectProc(Vorna::Conn::IConnector* connector,
                        const Vorna::Conn::ConnectorResult& result) override;
  void OnStateChangedProc(Vorna::Conn::IConnector* connector, int state,
                          const Vorna::Conn::ConnectorResult& result) override;
  void OnDataRecvedProc(Vorna::Conn::IConnector* connector,
                        const Vorna::Conn::ConnectorResult& result) override;
  void OnRelayConnectedProc(Vorna::Conn::IConnector* connector,
                            const Vorna::Conn::ConnectorResult& result) override;
  void OnUDPDataRecvedProc(Vorna::Conn::IConnector* connector,
                           const Vorna::Conn::ConnectorResult& result) override;

  Vorna::Conn::IConnector* GetConnector() const { return m_connector; }

 protected:
  ~KTConnector() override;

 private:
  KTConnector(const KTConnector&) = delete;
  KTConnector& operator=(const KTConnector&) = delete;

  // The game's observer when the call comes from the wrapped connector, else null.
  KTConnectorObserver* Target(Vorna::Conn::IConnector* connector) const;
  static KTConnectorResult ToResult(const Vorna::Conn::ConnectorResult& result);
  // Forgets the held message: the session it came in is over, and with it the connector has
  // dropped the messages that came behind it.
  void DropHeld();

  Vorna::Conn::IConnector* m_connector;
  KTConnectorObserver* m_observer = nullptr;
  // A message popped from the connector that did not fit the game's buffer: the next Read
  // hands it out before anything newer. Under m_heldLock: the connector's callbacks may come
  // on another thread than the game's Read.
  std::mutex m_heldLock;
  VBase::VString m_held;
  bool m_hasHeld = false;
};

}  // namespace KTVorna

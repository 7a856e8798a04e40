/*
 * Passes a game's calls to a wrapped connector and turns that connector's callbacks into calls on
 * the game's observer, converting the results on the way. The wrapped connector comes from the
 * factory and goes back to it in Release. Read first pops a message into m_held and copies it out
 * from there, so one that is too long waits for the next call; connecting, disconnecting and a
 * reported disconnect throw it away. Callbacks arrive only after SetObserver, which registers the
 * wrapper with the connector.
 */
#include "access/ktvorna/KTConnector.h"

#include <cstring>
#include <new>

#include "access/entry/Access.h"
#include "access/ktvorna/KTMapping.h"
#include "base/storage/log/Log.h"
#include "connector/records/InitializeInfo.h"

namespace KTVorna {

namespace {

// Key making by which the server hands the session key over in its answer, unprotected.
constexpr int kKeyMakingInAnswer = 2;

// Looked up anew at each use, so the wrapper stores no factory pointer; callers have to check for
// null.
Vorna::IConnectorFactory* Factory() { return Vorna::Access::GetInstance().GetConnectorFactory(); }

}  // namespace

KTIConnector::~KTIConnector() = default;

KTConnectorObserver::~KTConnectorObserver() = default;

KTIConnector* KTIConnector::CreateConnector(KTConnectorType type, bool manualUpdate,
                                            bool autoReconnect, bool flag) {
  (void)flag;
  Vorna::IConnectorFactory* factory = Factory();
  if (factory == nullptr) return nullptr;
  const int mapped = KTMappingConnectorType(type);
  Vorna::Conn::IConnector* connector =
      factory->CreateConnector(mapped, manualUpdate, autoReconnect);
  return new (std::nothrow) KTConnector(connector);
}

KTConnector::KTConnector(Vorna::Conn::IConnector* connector) : m_connector(connector) {}

// Leaves m_connector alone: Release has handed it back to the factory before it deletes the
// wrapper.
KTConnector::~KTConnector() = default;

void KTConnector::Release() {
  if (m_connector != nullptr) {
    Vorna::IConnectorFactory* factory = Factory();
    // Without a factory the connector cannot be retired safely; the wrapper stays with it.
    if (factory == nullptr) return;
    factory->DestroyConnector(m_connector);
    m_connector = nullptr;
  }
  // A wrapper without a connector is freed as well: Release is the game's only way to.
  delete this;
}

void KTConnector::Initialize(const KTInitializeInfo& info) {
  if (m_connector == nullptr) return;
  Vorna::Conn::InitializeInfo record;
  record.EncMethod = KTMappingEncryptMethod(info.EncryptMethod);
  record.KeyMaking = KTMappingKeyMaking(info.KeyMaking);
  record.MaxBufferSize = info.MaxBufferSize;
  record.Timeout = info.Timeout;
  // The defaults of KTInitializeInfo, encryption 3 with key making 2, meet this test and log the
  // warning. Encryption 0 does not, since there is then no encryption to warn about. The settings
  // are passed on either way.
  if (record.EncMethod != 0 && record.KeyMaking == kKeyMakingInAnswer) {
    VLOG_WARNING(
        "encryption %d with key making 2: the session key travels in clear in the server's "
        "answer, so the encryption does not protect against an observer of the stream",
        record.EncMethod);
  }
  m_connector->Initialize(&record);
}

void KTConnector::SetObserver(KTConnectorObserver* observer) {
  // The observer is stored before the wrapper is registered, so a callback that comes right after
  // registration already finds its target. The connector gets the wrapper, not the game's
  // observer, because the two observer types differ.
  m_observer = observer;
  if (m_connector != nullptr) m_connector->SetObserver(this);
}

bool KTConnector::Connect(int channel, const char* url, bool clear) {
  if (m_connector == nullptr) return false;
  // Dropped before the new attempt starts, so that the first Read afterwards cannot hand out a
  // message of the previous session.
  DropHeld();
  return m_connector->Connect(channel, url, clear);
}

void KTConnector::Disconnect() {
  if (m_connector == nullptr) return;
  m_connector->Disconnect();
  // Dropped after the disconnect: if it went first, a Read on another thread could still pop a
  // message of the ending session into m_held.
  DropHeld();
}

void KTConnector::DropHeld() {
  std::lock_guard<std::mutex> hold(m_heldLock);
  m_held.Clear();
  m_hasHeld = false;
}

void KTConnector::ClearObserver() {
  // The connector is told first, then the target is cleared. Once m_observer is null, Target
  // returns null and a callback that still comes in is ignored.
  if (m_connector != nullptr) m_connector->ClearObserver();
  m_observer = nullptr;
}

bool KTConnector::Read(char* buffer, unsigned* length) {
  if (m_connector == nullptr || buffer == nullptr || length == nullptr) return false;
  // The lock also spans the connector's Read, so DropHeld cannot run between popping a message and
  // setting m_hasHeld.
  std::lock_guard<std::mutex> hold(m_heldLock);
  if (!m_hasHeld) {
    m_held.Clear();
    if (!m_connector->Read(m_held)) {
      *length = 0;
      return false;
    }
    m_hasHeld = true;
  }
  // The capacity is saved before *length is overwritten with the message size. Given capacity 4
  // and a 10-byte message, the call returns false with *length 10 and keeps the message; a second
  // call with capacity 10 copies it and returns true.
  const unsigned capacity = *length;
  const unsigned size = static_cast<unsigned>(m_held.length());
  *length = size;
  // Too long for the buffer: kept for a call with enough room, nothing lost.
  if (size > capacity) return false;
  // An empty message skips the copy but still counts as read: the result is true with *length 0,
  // whereas nothing waiting gives false with *length 0.
  if (size > 0) std::memcpy(buffer, m_held.data(), size);
  m_held.Clear();
  m_hasHeld = false;
  return true;
}

bool KTConnector::Write(const char* data, int length) {
  if (m_connector == nullptr) return false;
  return m_connector->Write(data, length, nullptr);
}

// The handlers test this result before they convert anything, so an event from another connector,
// or one without an observer, costs no conversion and reaches nobody.
KTConnectorObserver* KTConnector::Target(Vorna::Conn::IConnector* connector) const {
  if (m_observer == nullptr || connector != m_connector) return nullptr;
  return m_observer;
}

KTConnectorResult KTConnector::ToResult(const Vorna::Conn::ConnectorResult& result) {
  return KTConnectorResult(VNMappingEErrorCode(result.errorCode), result.reason.c_str(), result.ext,
                           result.ext2, result.ext3);
}

void KTConnector::OnConnected(Vorna::Conn::IConnector* connector,
                              const Vorna::Conn::ConnectorResult& result) {
  if (KTConnectorObserver* observer = Target(connector))
    observer->OnConnected(this, ToResult(result));
}

void KTConnector::OnDisconnectProc(Vorna::Conn::IConnector* connector,
                                   const Vorna::Conn::ConnectorResult& result) {
  // Happens even without an observer, and before the observer runs, so a Read from inside the
  // callback does not return the old message. DropHeld has released the lock by then, so such a
  // Read does not block on it.
  if (connector == m_connector) DropHeld();
  if (KTConnectorObserver* observer = Target(connector)) {
    observer->OnDisconnectProc(this, ToResult(result));
  }
}

void KTConnector::OnStateChangedProc(Vorna::Conn::IConnector* connector, int state,
                                     const Vorna::Conn::ConnectorResult& result) {
  // Other states leave the held message in place, since the session may still be going on.
  if (connector == m_connector && state == Vorna::Conn::kConnectorStateDisconnected) DropHeld();
  if (KTConnectorObserver* observer = Target(connector)) {
    const KTConnectorResult converted = ToResult(result);
    observer->OnStateChangedProc(this, VNMappingConnectorState(state), converted);
  }
}

void KTConnector::OnDataRecvedProc(Vorna::Conn::IConnector* connector,
                                   const Vorna::Conn::ConnectorResult& result) {
  if (KTConnectorObserver* observer = Target(connector)) {
    observer->OnDataRecvedProc(this, ToResult(result));
  }
}

void KTConnector::OnRelayConnectedProc(Vorna::Conn::IConnector* connector,
                                       const Vorna::Conn::ConnectorResult& result) {
  if (KTConnectorObserver* observer = Target(connector)) {
    observer->OnRelayConnectedProc(this, ToResult(result));
  }
}

void KTConnector::OnUDPDataRecvedProc(Vorna::Conn::IConnector* connector,
                                      const Vorna::Conn::ConnectorResult& result) {
  if (KTConnectorObserver* observer = Target(connector)) {
    observer->OnUDPDataRecvedProc(this, ToResult(result));
  }
}

}  // namespace KTVorna

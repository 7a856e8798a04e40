/*
 * Wraps one connector from a replaceable factory and guards its use with null checks, so calls
 * made without a connector do nothing or return false. CreateConnector comes first, since auth
 * info and observer go straight to the current connector and are not kept for a later one. Connect
 * then uses the channel that SetAuthInfo stored, and payloads pass through Read, Write and SendMsg
 * while connected.
 */
#include "queue/QueueConnector.h"

#include <atomic>
#include <string>

#include "access/entry/Access.h"
#include "base/storage/log/Log.h"
#include "connector/records/InitializeInfo.h"
#include "queue/protocol/QueueJSONReqMsg.h"

namespace Vorna {

namespace {

std::atomic<IConnectorFactory*> g_factory{nullptr};

IConnectorFactory* CurrentFactory() {
  // A single load serves both the test and the return, so a concurrent exchange cannot turn a
  // factory that passed the test into null.
  IConnectorFactory* factory = g_factory.load();
  return factory != nullptr ? factory : Access::GetInstance().GetConnectorFactory();
}

}  // namespace

IConnectorFactory* SetQueueConnectorFactory(IConnectorFactory* factory) {
  return g_factory.exchange(factory);
}

QueueConnector::QueueConnector() = default;

QueueConnector::~QueueConnector() { DestroyConnector(); }

int QueueConnector::CreateConnector(bool manualUpdate, bool autoReconnect, int connectTimeout) {
  VLOG_INFO("manualUpdate: %d, autoReconnect: %d", manualUpdate ? 1 : 0, autoReconnect ? 1 : 0);
  // Drops the previous connector first, so a repeated call does not leak it; if creation then
  // fails, the object is left with no connector.
  DestroyConnector();
  IConnectorFactory* factory = CurrentFactory();
  if (factory == nullptr) return kNoConnector;
  Conn::IConnector* connector =
      factory->CreateConnector(kConnectorType, manualUpdate, autoReconnect);
  if (connector == nullptr) return kNoConnector;
  // Remembered because the installed factory may change before DestroyConnector, and the connector
  // must go back to the one that made it.
  m_factory = factory;
  m_connector = connector;
  Conn::InitializeInfo info;
  info.MaxBufferSize = kMaxBufferSize;
  info.MaxSendMessage = kMaxSendMessage;
  info.MaxRecvMessage = kMaxRecvMessage;
  info.EncMethod = kEncMethod;
  info.KeyMaking = kKeyMaking;
  info.Timeout = connectTimeout;
  m_connector->Initialize(&info);
  m_connector->SetProtocolVersion(kProtocolVersion, kProtocolVersion);
  return 0;
}

void QueueConnector::DestroyConnector() {
  VLOG_INFO("DestroyConnector()");
  if (m_connector == nullptr) return;
  Conn::IConnector* connector = m_connector;
  // Cleared before Disconnect, so a call that re-enters this object during the teardown finds no
  // connector and cannot destroy it twice.
  m_connector = nullptr;
  if (connector->IsConnected()) connector->Disconnect();
  connector->ClearObserver();
  m_factory->DestroyConnector(connector);
  m_factory = nullptr;
}

void QueueConnector::SetAuthInfo(int authType, const char* appId, int channel, const char* openId,
                                 const char* token) {
  // Stored even without a connector, whereas the other values are then dropped and must be passed
  // again after CreateConnector.
  m_channel = channel;
  if (m_connector == nullptr) return;
  m_connector->SetAuthInfo(authType, appId, channel, openId, token, static_cast<int64_t>(-1), "");
}

void QueueConnector::SetObserver(Conn::ConnectorObserver* observer) {
  VLOG_INFO("observer: %p", static_cast<void*>(observer));
  if (m_connector != nullptr) m_connector->SetObserver(observer);
}

void QueueConnector::ClearObserver() {
  if (m_connector != nullptr) m_connector->ClearObserver();
}

void QueueConnector::Connect(const char* url) {
  if (m_connector == nullptr) return;
  m_connector->Connect(m_channel, url != nullptr ? url : "", true);
}

bool QueueConnector::IsConnected() { return m_connector != nullptr && m_connector->IsConnected(); }

bool QueueConnector::Read(VBase::VString& out) {
  if (!IsConnected()) {
    VLOG_ERROR("connector is null or not connected");
    return false;
  }
  return m_connector->Read(out);
}

bool QueueConnector::Write(const char* data, int length) {
  if (!IsConnected()) {
    VLOG_ERROR("connector is null or not connected");
    return false;
  }
  return m_connector->Write(data, length, nullptr);
}

void QueueConnector::SendMsg(const QueueJSONReqMsg& request) {
  if (!IsConnected()) return;
  std::string text = request.ToString();
  // The length is the string's byte count, so no terminating zero is sent.
  m_connector->Write(text.data(), static_cast<int>(text.size()), nullptr);
}

void QueueConnector::Update() {
  if (m_connector != nullptr) m_connector->Update();
}

}  // namespace Vorna

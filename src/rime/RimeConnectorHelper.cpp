/*
 * Takes connector callbacks and replays them to a RimeConnectorObserver through selectors. Each
 * forwarded callback goes through Post, which parks its arguments in a pending map under a fresh
 * id and schedules Deliver with that id alone. Deliver claims the entry and calls the matching
 * observer method. The map, the observer pointer and the id counter sit in a shared state block
 * behind one lock. Pings are the exception and are not forwarded.
 */
#include "rime/RimeConnectorHelper.h"

#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"

namespace Vorna {
namespace RimeClient {

RimeConnectorHelper::RimeConnectorHelper()
    : VBase::CTargetBase(false), m_state(std::make_shared<State>()) {}

// Teardown order matters: new posts are refused first, then the observer is cleared so a late
// delivery finds null and returns, then scheduled selectors are cancelled, and leftover entries
// are dropped last.
RimeConnectorHelper::~RimeConnectorHelper() {
  m_enabled = false;
  {
    VBase::CScopedLock lock(&m_state->lock);
    m_state->observer = nullptr;
  }
  // Outside the lock: a delivery taken out by another thread may be waiting for it.
  VBase::CancelSelectorsAndWait(this);
  EnableManualUpdate(false);
  VBase::CScopedLock lock(&m_state->lock);
  m_state->pending.clear();
}

void RimeConnectorHelper::SetObserver(RimeConnectorObserver* observer) {
  VBase::CScopedLock lock(&m_state->lock);
  m_state->observer = observer;
}

void RimeConnectorHelper::Disable() {
  {
    // Calls waiting in the proxy's own queue stay: the game's next Update still delivers them.
    // The flag changes under the lock, so a post racing with this call is either dropped here
    // or refused.
    VBase::CScopedLock lock(&m_state->lock);
    m_enabled = false;
    // With its own selector queue, the entries must survive, because a queued call whose id is
    // gone from the map delivers nothing.
    if (!HasOwnSelectorQueue()) m_state->pending.clear();
  }
  VBase::CancelSelectorsOnUIThread(this);
}

void RimeConnectorHelper::Post(Kind kind, IRimeConnector* connector, int state, uint64_t value64,
                               const Conn::ConnectorResult& result) {
  // This early check avoids building a delivery while disabled; the one under the lock decides.
  if (!m_enabled) {
    VLOG_WARNING("RimeConnectorHelper not enable!");
    return;
  }
  auto d = std::make_unique<Delivery>();
  d->kind = kind;
  d->connector = connector;
  d->state = state;
  d->value64 = value64;
  d->result = result;
  uint64_t id = 0;
  {
    VBase::CScopedLock lock(&m_state->lock);
    // Disable may have run since the first check. Without this repeat, an entry could be added
    // after the map was cleared.
    if (!m_enabled) return;
    id = m_state->nextId++;
    m_state->pending.emplace(id, std::move(d));
  }
  // The selector argument carries the id itself, not an address: id 7 travels as pointer value 7
  // and is only cast back, never dereferenced.
  VBase::PerformSelectorOnUIThread(this, &RimeConnectorHelper::Deliver,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

void RimeConnectorHelper::Deliver(void* arg) {
  // A copy: the game's callback may release the connector and this proxy with it.
  std::shared_ptr<State> state = m_state;
  const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
  // Held until the method returns, so the observer callback runs under it. SetObserver on another
  // thread therefore waits for a running callback to finish.
  VBase::CScopedLock lock(&state->lock);
  auto it = state->pending.find(id);
  // A missing id means the entry was already dropped, for example by Disable, so the call ends
  // quietly.
  if (it == state->pending.end()) return;
  std::unique_ptr<Delivery> d = std::move(it->second);
  // The entry leaves the map before the callback, so nothing touches the iterator afterwards, and
  // the delivery is consumed even when no observer is set.
  state->pending.erase(it);
  RimeConnectorObserver* observer = state->observer;
  if (observer == nullptr) return;
  switch (d->kind) {
    case Kind::kAuth:
      observer->OnAuthProc(d->connector, d->result);
      break;
    case Kind::kDir:
      observer->OnDirRecvedProc(d->connector, d->result);
      break;
    case Kind::kConnected:
      observer->OnConnected(d->connector, d->result);
      break;
    case Kind::kRelay:
      observer->OnRelayConnectedProc(d->connector, d->result);
      break;
    case Kind::kDisconnect:
      observer->OnDisconnectProc(d->connector, d->result);
      break;
    case Kind::kState:
      observer->OnStateChangedProc(d->connector, d->state, d->result);
      break;
    case Kind::kData:
      observer->OnDataRecvedProc(d->connector, d->result);
      break;
    case Kind::kUdp:
      observer->OnUDPDataRecvedProc(d->connector, d->result);
      break;
    case Kind::kRoute:
      observer->OnRouteChangedProc(d->connector, d->result, d->value64);
      break;
  }
}

void RimeConnectorHelper::OnAuthProc(IRimeConnector* c, const Conn::ConnectorResult& r) {
  Post(Kind::kAuth, c, 0, 0, r);
}
void RimeConnectorHelper::OnDirRecvedProc(IRimeConnector* c, const Conn::ConnectorResult& r) {
  Post(Kind::kDir, c, 0, 0, r);
}
void RimeConnectorHelper::OnConnected(IRimeConnector* c, const Conn::ConnectorResult& r) {
  Post(Kind::kConnected, c, 0, 0, r);
}
void RimeConnectorHelper::OnRelayConnectedProc(IRimeConnector* c, const Conn::ConnectorResult& r) {
  Post(Kind::kRelay, c, 0, 0, r);
}
void RimeConnectorHelper::OnDisconnectProc(IRimeConnector* c, const Conn::ConnectorResult& r) {
  Post(Kind::kDisconnect, c, 0, 0, r);
}
// One of two callbacks with an extra value: state uses the int slot, the route callback the 64-bit
// one. The others pass zeros that Deliver ignores.
void RimeConnectorHelper::OnStateChangedProc(IRimeConnector* c, int state,
                                             const Conn::ConnectorResult& r) {
  Post(Kind::kState, c, state, 0, r);
}
void RimeConnectorHelper::OnDataRecvedProc(IRimeConnector* c, const Conn::ConnectorResult& r) {
  Post(Kind::kData, c, 0, 0, r);
}
void RimeConnectorHelper::OnUDPDataRecvedProc(IRimeConnector* c, const Conn::ConnectorResult& r) {
  Post(Kind::kUdp, c, 0, 0, r);
}
void RimeConnectorHelper::OnRouteChangedProc(IRimeConnector* c, const Conn::ConnectorResult& r,
                                             uint64_t value) {
  Post(Kind::kRoute, c, 0, value, r);
}
// Creates no delivery, so the observer hears nothing of pings; only the disabled warning is kept.
void RimeConnectorHelper::OnPingProc(IRimeConnector*, int, uint64_t) {
  if (!m_enabled) VLOG_WARNING("RimeConnectorHelper not enable!");
}

}  // namespace RimeClient
}  // namespace Vorna

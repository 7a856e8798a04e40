/*
 * Turns observer calls into records that wait in a map under a numeric id, and posts only that id
 * to the owning thread. The On... methods copy their arguments into a Delivery and hand it to
 * Post; Deliver later takes the entry out of the map and calls the observer. One lock in the
 * shared State guards the observers, the enabled flag and the map, and it is held while an
 * observer runs. Shutting down therefore means disabling under the lock first, then cancelling the
 * posted records without it.
 */
#include "connector/connector/ConnectorHelper.h"

#include <memory>
#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "core/monitor/VornaLifeRecorder.h"

namespace Vorna {
namespace Conn {

ConnectorHelper::ConnectorHelper()
    : VBase::CTargetBase(false), m_state(std::make_shared<State>()) {}

// Disabling comes first: from then on Post refuses new deliveries, and a Deliver already waiting
// for the lock finds the flag off and returns.
ConnectorHelper::~ConnectorHelper() {
  {
    VBase::CScopedLock lock(&m_state->lock);
    m_state->enabled = false;
    m_state->observer = nullptr;
    m_state->plusObserver = nullptr;
  }
  // Outside the lock: a delivery that another thread has taken out of a queue may be waiting
  // for the lock, and a waiting cancel would then never return.
  CancelPosted();
  // The own queue's records go with it, unperformed.
  EnableManualUpdate(false);
  // Cancelled records leave their map entries behind, so these are dropped here. If the destructor
  // runs inside a callback, Deliver's own copy keeps the State alive after m_state is gone.
  VBase::CScopedLock lock(&m_state->lock);
  m_state->pending.clear();
}

// The destructor and Disable both release their own hold on the lock before they call this.
void ConnectorHelper::CancelPosted() { VBase::CancelSelectorsAndWait(this); }

// Deliver holds the same lock during a callback, so once this returns on another thread the
// previous observer is no longer being called. Waiting deliveries go to the new observer; with
// null they are dropped as they arrive.
void ConnectorHelper::SetObserver(ConnectorObserver* observer) {
  VBase::CScopedLock lock(&m_state->lock);
  m_state->observer = observer;
}

// Affects only the kEcho and kMSG deliveries; the other kinds go to the plain observer.
void ConnectorHelper::SetPlusObserver(ConnectorPlusObserver* observer) {
  VBase::CScopedLock lock(&m_state->lock);
  m_state->plusObserver = observer;
}

// The flag and the map change under one lock, so no Post can add an entry between the two steps.
// Nothing here sets the flag back to true.
void ConnectorHelper::Disable() {
  {
    VBase::CScopedLock lock(&m_state->lock);
    m_state->enabled = false;
    m_state->pending.clear();
  }
  CancelPosted();
}

// The answer can be out of date as soon as the lock is released, so Post and Deliver test the flag
// themselves under the lock.
bool ConnectorHelper::IsEnabled() {
  VBase::CScopedLock lock(&m_state->lock);
  return m_state->enabled;
}

// Takes ownership of the delivery. When the proxy is disabled, the early return destroys it.
void ConnectorHelper::Post(std::unique_ptr<Delivery> delivery) {
  VBase::CScopedLock lock(&m_state->lock);
  if (!m_state->enabled) {
    VLOG_WARNING("ConnectorHelper not enable!");
    return;
  }
  // Without manual update the delivery waits for the game thread's dispatch port, which
  // IVorna::Initialize creates: with none, no callback of this connector would ever arrive.
  if (!m_state->noPortWarned && GetOwnSelectorQueue() == nullptr &&
      !VBase::IsManualUpdateEnabled() && VBase::GetUIMessageWindow() == nullptr) {
    // Only the warning is limited to one; the delivery is still queued below.
    m_state->noPortWarned = true;
    VLOG_WARNING(
        "IVorna::Initialize was never called: the connector's callbacks (OnConnected first) wait "
        "for the dispatch port it creates on the game's thread and will not arrive");
  }
  // The first delivery gets id 1 and leaves nextId at 2. Ids are not reused, so a late record
  // cannot pick up another call's entry.
  const uint64_t id = m_state->nextId++;
  // The entry goes in before its id is posted; the other way round, Deliver could look for it too
  // early and drop the call.
  m_state->pending.emplace(id, std::move(delivery));
  // The id itself travels as the pointer value, so a cancelled record has no memory to free.
  VBase::PerformSelectorOnUIThread(this, &ConnectorHelper::Deliver,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

void ConnectorHelper::Deliver(void* arg) {
  // A copy: the game's callback may destroy the connector and this proxy with it.
  std::shared_ptr<State> state = m_state;
  const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
  // Declared after the State copy and so destroyed before it: the lock is released while the State
  // still exists. A callback that destroys the proxy makes its destructor take this lock again on
  // the same thread, so the lock must allow re-entry.
  VBase::CScopedLock lock(&state->lock);
  auto it = state->pending.find(id);
  if (it == state->pending.end()) return;
  // Moved out of the map before the callback, because a callback that calls Disable clears the map
  // and would otherwise free the delivery in use.
  std::unique_ptr<Delivery> d = std::move(it->second);
  state->pending.erase(it);
  if (!state->enabled) return;
  // Read at delivery time, not at posting time, so a changed observer takes effect for calls
  // already waiting.
  ConnectorObserver* observer = state->observer;
  ConnectorPlusObserver* plus = state->plusObserver;
  // Once a callback has returned, only locals may be used, since the proxy may be gone.
  switch (d->kind) {
    case Kind::kConnected:
      if (observer != nullptr) observer->OnConnected(d->connector, d->result);
      break;
    case Kind::kDisconnect:
      if (observer != nullptr) observer->OnDisconnectProc(d->connector, d->result);
      break;
    case Kind::kStateChanged:
      if (observer != nullptr) observer->OnStateChangedProc(d->connector, d->value, d->result);
      break;
    case Kind::kDataRecved:
      if (observer != nullptr) observer->OnDataRecvedProc(d->connector, d->result);
      break;
    case Kind::kRelayConnected:
      if (observer != nullptr) observer->OnRelayConnectedProc(d->connector, d->result);
      break;
    case Kind::kUDPDataRecved:
      if (observer != nullptr) observer->OnUDPDataRecvedProc(d->connector, d->result);
      break;
    case Kind::kRouteChanged:
      if (observer != nullptr) observer->OnRouteChangedProc(d->connector, d->result, d->value64);
      break;
    case Kind::kPing:
      if (observer != nullptr) observer->OnPingProc(d->connector, d->value, d->value64);
      break;
    case Kind::kEcho:
      if (plus != nullptr) plus->OnReceivedEcho(d->plusConnector, d->value);
      break;
    case Kind::kMSG:
      if (plus != nullptr) plus->OnReceivedMSG(d->plusConnector, d->value);
      break;
  }
}

void ConnectorHelper::OnConnected(IConnector* connector, const ConnectorResult& result) {
  // Every connect outcome is kept in the life record, also once the proxy is disabled.
  VornaLifeRecorder::GetInstance().RecordError(VornaLifeRecorder::kStageConnectorInitialized,
                                               result.errorCode);
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kConnected;
  d->connector = connector;
  // Copied by value because the caller's result may change or disappear before the owning thread
  // gets here. The connector is kept as a bare pointer.
  d->result = result;
  Post(std::move(d));
}

void ConnectorHelper::OnDisconnectProc(IConnector* connector, const ConnectorResult& result) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kDisconnect;
  d->connector = connector;
  d->result = result;
  Post(std::move(d));
}

void ConnectorHelper::OnStateChangedProc(IConnector* connector, int state,
                                         const ConnectorResult& result) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kStateChanged;
  d->connector = connector;
  d->value = state;
  d->result = result;
  Post(std::move(d));
}

void ConnectorHelper::OnDataRecvedProc(IConnector* connector, const ConnectorResult& result) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kDataRecved;
  d->connector = connector;
  d->result = result;
  Post(std::move(d));
}

void ConnectorHelper::OnRelayConnectedProc(IConnector* connector, const ConnectorResult& result) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kRelayConnected;
  d->connector = connector;
  d->result = result;
  Post(std::move(d));
}

void ConnectorHelper::OnUDPDataRecvedProc(IConnector* connector, const ConnectorResult& result) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kUDPDataRecved;
  d->connector = connector;
  d->result = result;
  Post(std::move(d));
}

void ConnectorHelper::OnRouteChangedProc(IConnector* connector, const ConnectorResult& result,
                                         uint64_t serverId) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kRouteChanged;
  d->connector = connector;
  d->result = result;
  d->value64 = serverId;
  Post(std::move(d));
}

// A ping carries no result, so the delivery's result keeps its default and Deliver does not pass
// it on.
void ConnectorHelper::OnPingProc(IConnector* connector, int sequence, uint64_t rtt) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kPing;
  d->connector = connector;
  d->value = sequence;
  d->value64 = rtt;
  Post(std::move(d));
}

// Fills plusConnector instead of connector; Deliver reads that field for the two plus kinds.
void ConnectorHelper::OnReceivedEcho(IConnectorPlus* connector, int code) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kEcho;
  d->plusConnector = connector;
  d->value = code;
  Post(std::move(d));
}

void ConnectorHelper::OnReceivedMSG(IConnectorPlus* connector, int code) {
  auto d = std::make_unique<Delivery>();
  d->kind = Kind::kMSG;
  d->plusConnector = connector;
  d->value = code;
  Post(std::move(d));
}

}  // namespace Conn
}  // namespace Vorna

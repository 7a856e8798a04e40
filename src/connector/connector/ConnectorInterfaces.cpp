/*
 * Defines the interfaces' destructors out of line and gives four observer callbacks empty bodies,
 * so an observer overrides those four only when it wants them.
 */
#include "connector/connector/IConnector.h"

namespace Vorna {
namespace Conn {

ConnectorObserver::~ConnectorObserver() = default;
void ConnectorObserver::OnRelayConnectedProc(IConnector*, const ConnectorResult&) {}
void ConnectorObserver::OnUDPDataRecvedProc(IConnector*, const ConnectorResult&) {}
void ConnectorObserver::OnRouteChangedProc(IConnector*, const ConnectorResult&, uint64_t) {}
void ConnectorObserver::OnPingProc(IConnector*, int, uint64_t) {}

ConnectorPlusObserver::~ConnectorPlusObserver() = default;
IConnector::~IConnector() = default;
IConnectorPlus::~IConnectorPlus() = default;

}  // namespace Conn
}  // namespace Vorna

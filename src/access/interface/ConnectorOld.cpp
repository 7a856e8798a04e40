/*
 * Defines the special members of the abstract connection interface out of line, all defaulted, so
 * including files need only their declarations.
 */
#include "access/interface/ConnectorOld.h"

namespace Vorna {

IConnectorOld::IConnectorOld() = default;
IConnectorOld::IConnectorOld(const IConnectorOld&) = default;
IConnectorOld::IConnectorOld(IConnectorOld&&) noexcept = default;
IConnectorOld& IConnectorOld::operator=(const IConnectorOld&) = default;
IConnectorOld& IConnectorOld::operator=(IConnectorOld&&) noexcept = default;
IConnectorOld::~IConnectorOld() = default;

}  // namespace Vorna

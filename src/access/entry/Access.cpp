/*
 * Gives the access interfaces their out-of-line special members, all defaulted: the entry's
 * destructor, and the constructors and assignments of the two factory interfaces, which hold no
 * data.
 */
#include "access/entry/Access.h"

namespace Vorna {

// Protected in the class, so a holder of an Access reference cannot delete it; ReleaseInstance
// does.
Access::~Access() = default;

IConnectorFactory::IConnectorFactory() = default;
IConnectorFactory::IConnectorFactory(const IConnectorFactory&) = default;
IConnectorFactory::IConnectorFactory(IConnectorFactory&&) noexcept = default;
IConnectorFactory& IConnectorFactory::operator=(const IConnectorFactory&) = default;
IConnectorFactory& IConnectorFactory::operator=(IConnectorFactory&&) noexcept = default;

IRimeConnectorFactory::IRimeConnectorFactory() = default;
IRimeConnectorFactory::IRimeConnectorFactory(const IRimeConnectorFactory&) = default;
IRimeConnectorFactory::IRimeConnectorFactory(IRimeConnectorFactory&&) noexcept = default;
IRimeConnectorFactory& IRimeConnectorFactory::operator=(const IRimeConnectorFactory&) = default;
IRimeConnectorFactory& IRimeConnectorFactory::operator=(IRimeConnectorFactory&&) noexcept = default;

}  // namespace Vorna

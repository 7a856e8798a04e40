#pragma once

#include "access/interface/NameService.h"

namespace Vorna {

// The default name service lives in the RPC module, which is built above this one. The RPC
// module hands its maker here while the library loads; with the slot empty a connection that
// wants a name service connects without one.
using NameServiceMaker = INameService* (*)();

// Sets (null clears) the maker and returns the previous one.
NameServiceMaker SetNameServiceMaker(NameServiceMaker maker);

// A new name service from the registered maker, owned by the caller; null (and a warning in
// the log) when no maker is registered or it made none.
INameService* CreateDefaultNameService();

}  // namespace Vorna

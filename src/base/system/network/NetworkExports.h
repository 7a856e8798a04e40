#pragma once

#include <cstdint>

#include "base/system/network/Network.h"
#include "platform/VornaExport.h"

// The network-state service for code that cannot use the classes.

// The current state (0: not reachable).
VORNA_C_API int32_t vbase_network_GetNetworkState();

// Copies the encoded detailed record (no length, no terminator) into buffer. False, with
// nothing written, for a null buffer or one of fewer than the encoded length + 1 bytes.
VORNA_C_API bool vbase_network_GetDetailNetworkInfo(char* buffer, int32_t size);

// Installs (or, with null, removes) the C callback of state changes.
VORNA_C_API void vbase_network_SetNetworkChangedCallback(VBase::VNetworkChangedCallback callback);

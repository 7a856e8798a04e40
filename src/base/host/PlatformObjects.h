#pragma once

#include <cstdint>

#include "platform/VornaExport.h"

// The host announces one of its objects by handle and class name. The SDK looks up platform
// objects for the class itself, its request side ("<class>.REQ") and its response side
// ("<class>.RESP") in the class registry and keeps them by handle. True when a request or a
// response object was found (the class object alone does not count); false for a null or
// empty class name.
VORNA_C_API bool addPlatformObject(intptr_t handle, const char* className);

// Deletes the request and response objects of the handle; the class object stays until the
// base library's release.
VORNA_C_API void removePlatformObject(intptr_t handle);

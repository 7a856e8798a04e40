#pragma once

#include <cstdint>

#include "platform/VornaExport.h"

// The hosting engine's callbacks. Every callback receives the host's handle of the platform
// object first, then the forwarder's arguments unchanged. "Word" arguments are pointer-sized
// values whose meaning belongs to the host; none of the callbacks returns anything.
typedef void (*VelmarSendMessageCallback)(intptr_t handle, intptr_t word1, intptr_t word2);
typedef void (*VelmarSendStructCallback)(intptr_t handle, intptr_t word1, intptr_t word2);
typedef void (*VelmarSendResultCallback)(intptr_t handle, intptr_t word, int32_t value);
typedef void (*VelmarSendResultStructCallback)(intptr_t handle, intptr_t word1, intptr_t word2,
                                               int32_t value);
typedef void (*VelmarSendBufferCallback)(intptr_t handle, intptr_t word1, intptr_t word2,
                                         int32_t value);
typedef void (*VelmarSendResultBufferCallback)(intptr_t handle, intptr_t word1, int32_t value1,
                                               intptr_t word2, int32_t value2);
typedef void (*VelmarSendResultStructBufferCallback)(intptr_t handle, intptr_t word1,
                                                     intptr_t word2, int32_t value1, intptr_t word3,
                                                     int32_t value2);
typedef void (*VelmarSendVoidMethodCallback)(intptr_t handle, int32_t method);
typedef void (*VelmarSendVoidMethodParamCallback)(intptr_t handle, int32_t method, intptr_t word);
typedef void (*VelmarSendVoidMethodBufferCallback)(intptr_t handle, int32_t method, intptr_t word,
                                                   int32_t value);

// The setters the host calls; each stores the pointer as given, null clears it.
VORNA_C_API void setVelmarSendMessageCallback(VelmarSendMessageCallback callback);
VORNA_C_API void setVelmarSendStructCallback(VelmarSendStructCallback callback);
VORNA_C_API void setVelmarSendResultCallback(VelmarSendResultCallback callback);
VORNA_C_API void setVelmarSendResultStructCallback(VelmarSendResultStructCallback callback);
VORNA_C_API void setVelmarSendBufferCallback(VelmarSendBufferCallback callback);
VORNA_C_API void setVelmarSendResultBufferCallback(VelmarSendResultBufferCallback callback);
VORNA_C_API void setVelmarSendResultStructBufferCallback(
    VelmarSendResultStructBufferCallback callback);
VORNA_C_API void setVelmarSendVoidMethodCallback(VelmarSendVoidMethodCallback callback);
VORNA_C_API void setVelmarSendVoidMethodParamCallback(VelmarSendVoidMethodParamCallback callback);
VORNA_C_API void setVelmarSendVoidMethodBufferCallback(VelmarSendVoidMethodBufferCallback callback);

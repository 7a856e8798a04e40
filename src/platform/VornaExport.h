#pragma once

// The one export macro of the library: the shared library is built with hidden visibility,
// so only declarations marked VORNA_API are visible to the game.
#define VORNA_API __attribute__((visibility("default")))

// Plain functions exported with C linkage (the host bridge and the engine entry points).
#ifdef __cplusplus
#define VORNA_C_API extern "C" VORNA_API
#else
#define VORNA_C_API VORNA_API
#endif

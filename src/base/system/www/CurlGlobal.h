#pragma once

namespace VBase {

// Initialises libcurl's global state once for the whole library (every module that uses
// libcurl calls this before its first handle). Safe from any thread; later calls do nothing.
// The state is never cleaned up: detached threads may still hold handles while the process
// exits.
void EnsureCurlGlobalInit();

}  // namespace VBase

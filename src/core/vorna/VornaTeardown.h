#pragma once

namespace Vorna {

// The SDK object's teardown releases, in this order: the base library, the directory service,
// the access entry (which releases the plug-in manager), the login-queue service and, last,
// the user-space TCP's stack thread (stopped and joined once every transport over it is gone).
// The first step is the base library's release from the start; the other subsystems are built
// above this one, so each hands its release function here when it is linked in. A step nobody
// filled is skipped.
enum class TeardownStep {
  kBaseLibrary = 0,
  kDirectoryService = 1,
  kAccessEntry = 2,
  kQueueService = 3,
  kUserSpaceTcp = 4,
};

using TeardownFunction = void (*)();

// Sets (null clears) the function of one step and returns the previous one.
TeardownFunction SetTeardownFunction(TeardownStep step, TeardownFunction function);

// Runs the filled steps in order, each once per call.
void RunVornaTeardown();

}  // namespace Vorna

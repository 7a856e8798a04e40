#pragma once

namespace VBase {

// The at-release list: singletons that must be torn down with the base library hand their
// release function here once, when they are first created.
using ReleaseCallback = void (*)();

// Appends the function to the at-release list; null and functions already listed are ignored.
void RegisterReleaseCallback(ReleaseCallback callback);

// Calls every listed function, first to last; a function registered during the run also runs
// in it. The list is then emptied and forgotten, and a later registration starts a new one.
// Called first by the base library's release, on one thread, once no other thread uses the
// library. A call from inside a running callback does nothing: the outer run carries on.
void RunReleaseCallbacks();

}  // namespace VBase

// The shared library's own translation unit. Every module is linked in whole; the base
// library starts (folders fixed to the working directory, logger, old-log removal) while the
// library loads, before the game calls anything.
#include "base/storage/log/Log.h"

namespace {

__attribute__((constructor)) void StartBaseLibraryAtLoad() { VBase::StartAtLoad(); }

}  // namespace

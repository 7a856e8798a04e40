#include "access/interface/NameServiceSlot.h"

#include <atomic>

#include "base/storage/log/Log.h"

namespace Vorna {

namespace {

// Atomic: the maker may be set while libraries load, before any thread of ours runs.
std::atomic<NameServiceMaker> g_maker{nullptr};

}  // namespace

NameServiceMaker SetNameServiceMaker(NameServiceMaker maker) { return g_maker.exchange(maker); }

INameService* CreateDefaultNameService() {
  NameServiceMaker maker = g_maker.load();
  INameService* service = maker != nullptr ? maker() : nullptr;
  if (service == nullptr) {
    VLOG_WARNING("no name service registered, connecting without one");
  }
  return service;
}

}  // namespace Vorna

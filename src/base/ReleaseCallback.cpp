#include "base/ReleaseCallback.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace VBase {
namespace {

// Singletons may first be created on different threads, so registrations take the lock. It is
// never held while a callback runs: callbacks may register further callbacks.
std::mutex& ListLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::vector<ReleaseCallback>* g_list = nullptr;
bool g_running = false;

}  // namespace

void RegisterReleaseCallback(ReleaseCallback callback) {
  if (callback == nullptr) return;
  std::lock_guard<std::mutex> guard(ListLock());
  if (g_list == nullptr) g_list = new std::vector<ReleaseCallback>();
  if (std::find(g_list->begin(), g_list->end(), callback) == g_list->end()) {
    g_list->push_back(callback);
  }
}

void RunReleaseCallbacks() {
  {
    std::lock_guard<std::mutex> guard(ListLock());
    if (g_list == nullptr || g_running) return;
    g_running = true;
  }
  // By position, re-reading the length before each call, so that functions appended by a
  // running callback run in this same run.
  for (size_t i = 0;; ++i) {
    ReleaseCallback callback;
    {
      std::lock_guard<std::mutex> guard(ListLock());
      if (i >= g_list->size()) {
        delete g_list;
        g_list = nullptr;
        g_running = false;
        return;
      }
      callback = (*g_list)[i];
    }
    callback();
  }
}

}  // namespace VBase

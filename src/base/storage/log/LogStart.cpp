#include <atomic>

#include "base/lifetime/VBaseInitializer.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"

namespace VBase {
namespace {

std::atomic<bool> g_started{false};

}  // namespace

void StartAtLoad() {
  if (g_started.exchange(true)) return;
  // Every file of the SDK lives under the working directory the process has now.
  CPath::GetAppPath();
  // Kept for the life of the process.
  static VBaseInitializer* const initializer = new VBaseInitializer("Vorna");
  (void)initializer;
}

}  // namespace VBase

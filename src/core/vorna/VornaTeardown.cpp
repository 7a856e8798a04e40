#include "core/vorna/VornaTeardown.h"

#include <atomic>

#include "base/lifetime/Base.h"

namespace Vorna {

namespace {

constexpr int kStepCount = 5;

// The base library sits below this module and is released directly; the other steps are
// filled by their subsystems. Atomics: they may be set while libraries load.
std::atomic<TeardownFunction> g_steps[kStepCount] = {
    {&VBase::IBase::Release}, {nullptr}, {nullptr}, {nullptr}, {nullptr}};

}  // namespace

TeardownFunction SetTeardownFunction(TeardownStep step, TeardownFunction function) {
  int index = static_cast<int>(step);
  if (index < 0 || index >= kStepCount) return nullptr;
  return g_steps[index].exchange(function);
}

void RunVornaTeardown() {
  for (int i = 0; i < kStepCount; ++i) {
    TeardownFunction function = g_steps[i].load();
    if (function != nullptr) function();
  }
}

}  // namespace Vorna

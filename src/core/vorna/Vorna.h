#pragma once

#include "core/vorna/IVorna.h"
#include "core/vorna/Service.h"

namespace Vorna {

// The SDK object: a process-wide singleton with no state of its own; what it is given goes to
// the central settings.
class CVorna : public CServiceBase, public IVorna {
 public:
  CVorna();

  int Initialize(const InitializeInfo& info) override;
  void SetUserInfo(const UserInfo& info) override;
  void SetLogLevel(int level) override;
  const char* GetVersion() override;

 protected:
  // Runs the SDK's teardown (see VornaTeardown.h). Nothing deletes the singleton.
  ~CVorna() override;

 private:
  CVorna(const CVorna&) = delete;
  CVorna& operator=(const CVorna&) = delete;
};

// The engine plug-in path stored by vorna_set_engine_plugin_path, or null.
const char* GetEnginePluginPath();

}  // namespace Vorna

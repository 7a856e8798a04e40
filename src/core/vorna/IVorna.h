#pragma once

#include "core/records/InitializeInfo.h"
#include "core/records/UserInfo.h"
#include "platform/VornaExport.h"

namespace Vorna {

// The SDK as a whole. The game takes it with GetInstance and calls Initialize once, on the
// thread that runs its message loop, before it creates connectors or services. It is never
// released: the protected destructor keeps the game from deleting it.
class VORNA_API IVorna {
 protected:
  // First in the table of virtual operations, ahead of the four below.
  virtual ~IVorna();

 public:
  static IVorna& GetInstance();

  // Stores the data, prepares main-thread dispatch on the calling thread, stamps the start
  // time, starts the plug-ins and records the first life stage. Always 0.
  virtual int Initialize(const InitializeInfo& info) = 0;
  // Hands the channel id and open id to the common-information store.
  virtual void SetUserInfo(const UserInfo& info) = 0;
  // The base library's global log level.
  virtual void SetLogLevel(int level) = 0;
  // "2.1.00.200586-Farshore".
  virtual const char* GetVersion() = 0;
};

}  // namespace Vorna

// Keeps a copy of the first path given (len bytes); later calls change nothing. Nothing in the
// SDK reads it.
VORNA_C_API void vorna_set_engine_plugin_path(const char* path, int len);

#pragma once

#include "platform/VornaExport.h"

namespace VBase {

// The base library's start: sets the SDK name of the common information, connects the
// logger's "LogLevel" lookup to the configuration, creates the process-wide logger (which
// creates the configuration) and starts the thread that removes log files older than 240
// hours. The shared library makes one while it loads and keeps it for the life of the process.
class VORNA_API VBaseInitializer {
 public:
  // With the name "Vorna".
  VBaseInitializer();
  explicit VBaseInitializer(const char* name);

 private:
  VBaseInitializer(const VBaseInitializer&) = delete;
  VBaseInitializer& operator=(const VBaseInitializer&) = delete;
};

}  // namespace VBase

#pragma once

#include <string>
#include <vector>

namespace storage_test {

// What a log call saw before the logger existed (recorded by a static initialiser).
struct BeforeLoggerRecord {
  bool loggerExisted = true;
  bool debugEnabled = false;
  int errnoAfter = 0;
  std::string text;
  std::string wispText;  // a structured line written at the same time
};
extern BeforeLoggerRecord g_beforeLogger;

// What the load-time start wrote and left behind.
struct AtLoadRecord {
  std::vector<std::string> debugTexts;
  int levelAfterStart = -1;
};
extern AtLoadRecord g_atLoad;

}  // namespace storage_test

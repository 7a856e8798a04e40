// The load-time start for this test program: the shared library runs it from its load-time
// constructor, test programs link the static modules, so it runs here before the first test.
// Before that, a static initialiser logs while no logger exists.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "StorageEnvironment.h"
#include "StorageTestSupport.h"
#include "base/storage/log/Log.h"
#include "base/storage/log/Logger.h"

namespace storage_test {

BeforeLoggerRecord g_beforeLogger;
AtLoadRecord g_atLoad;

namespace {

// Plain storage only: this runs during static initialisation.
char g_probeText[8192];

void ProbeSink(const char* text) {
  std::strncat(g_probeText, text, sizeof(g_probeText) - std::strlen(g_probeText) - 1);
}

struct BeforeLoggerProbe {
  BeforeLoggerProbe() {
    VPlatform::DebugSink previous = VPlatform::SetDebugSink(&ProbeSink);
    g_beforeLogger.loggerExisted = VBase::GetLogger() != nullptr;
    g_beforeLogger.debugEnabled = VBase::IsLogLevelEnabled(VBase::kLogDebug);
    errno = ENOTTY;
    VBase::WriteLog(VBase::kLogDebug, "/src/early/Probe.cpp", 7, "Probe", "early %d", 42);
    g_beforeLogger.errnoAfter = errno;
    // The structured line goes to the debugger output without asking any setting.
    std::strncat(g_probeText, "--wisp--", sizeof(g_probeText) - std::strlen(g_probeText) - 1);
    VBase::WispLog(VBase::kLogDebug, "w.cpp", 1, "fn", "mod", "sess", 1, 2, 3, 4, "em", "ui", "rv",
                   "early wisp %d", 6);
    // Remembered until the logger exists, then applied to it.
    VBase::SetLogLevel(VBase::kLogWarning);
    VPlatform::SetDebugSink(previous);
  }
} g_probe;

class StorageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string all = g_probeText;
    const size_t cut = all.find("--wisp--");
    g_beforeLogger.text = all.substr(0, cut);
    if (cut != std::string::npos) g_beforeLogger.wispText = all.substr(cut + 8);
    {
      DebugCapture capture;
      VBase::StartAtLoad();
      g_atLoad.debugTexts = capture.Texts();
    }
    VBase::Logger* logger = VBase::GetLogger();
    g_atLoad.levelAfterStart = logger != nullptr ? logger->GetLevel() : -1;
    // The remaining tests start from the default level.
    VBase::SetLogLevel(VBase::kLogInfo);
  }
};

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new StorageEnvironment());

}  // namespace
}  // namespace storage_test

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "base/ReleaseCallback.h"
#include "base/configure/remote/Configure.h"
#include "base/host/HostCallbacks.h"
#include "base/host/PlatformObject.h"
#include "base/host/PlatformObjectRegistry.h"
#include "base/host/PlatformObjects.h"
#include "base/lifetime/Base.h"
#include "base/lifetime/VBaseInitializer.h"
#include "base/storage/bundle/Bundle.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"
#include "base/storage/log/Logger.h"
#include "base/system/application/Application.h"
#include "base/system/dispatch/Dispatch.h"
#include "base/system/info/CommonInfo.h"

namespace config_test {
namespace {

// What each step saw, in the order the steps ran.
std::vector<std::string>* g_events = nullptr;
std::atomic<int> g_hostCalls{0};

void HostMessage(intptr_t, intptr_t, intptr_t) { ++g_hostCalls; }

void RecordAtRelease() {
  g_events->push_back("release callback");
  VLOG_INFO("release callback ran");
}

// Says, when it is destroyed, whether the host callbacks were still installed.
class ProbeObject : public VBase::CPlatformObject {
 public:
  ~ProbeObject() override {
    const int before = g_hostCalls.load();
    SendMessage(1, 2);
    g_events->push_back(g_hostCalls.load() > before ? "object freed, host still set"
                                                    : "object freed, host cleared");
  }
};

class ProbeCreator : public VBase::IPlatformObjectCreator {
 public:
  VBase::IPlatformObject* CreateObject() override { return new ProbeObject(); }
};

class Target : public VBase::CTargetBase {
 public:
  void Run() { ++runs; }
  std::atomic<int> runs{0};
};

class AppObserver : public VBase::IApplicationObserver {
 public:
  void OnPause() override { ++pauses; }
  int pauses = 0;
};

VBase::VString StorePath() {
  VBase::VString path;
  VBase::CPath::GetSubPath(path, VBase::CPath::GetCachePath(), "RemoteConfig.config");
  return path;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return lines.size();
}

// Release runs the at-release list first, then drops the manual queue's records, frees the
// platform objects (the host callbacks still set), clears the host callbacks and frees the
// application hub; the configuration goes with the at-release list and comes back afresh.
TEST(ReleaseTest, ReleaseRunsItsStepsInOrderAndTheLibraryStartsAgain) {
  std::vector<std::string> events;
  g_events = &events;
  VBase::IBase::Release();  // whatever earlier tests left
  VBase::RegisterReleaseCallback(&RecordAtRelease);

  // The configuration in use. It keeps its store in memory (and saves it once more when it
  // goes), so a change on disk shows only in a configuration made afresh.
  Vorna::Configure* configure = Vorna::Configure::GetInstance();
  EXPECT_EQ(std::string(configure->GetString("Probe", "k", "none").c_str()), "none");

  VBase::EnableManualUpdate();
  Target target;
  VBase::PerformSelectorOnUIThread(&target, &Target::Run);

  static ProbeCreator creator;
  VBase::CPlatformObjectRegistry::GetInstance()->RegisterCreator("Probe.REQ", &creator);
  ASSERT_TRUE(addPlatformObject(7, "Probe"));
  setVelmarSendMessageCallback(&HostMessage);

  AppObserver observer;
  VBase::CApplication::GetInstance()->AddObserver(&observer);
  VBase::CApplication::GetInstance()->OnPause();
  EXPECT_EQ(observer.pauses, 1);

  DebugCapture capture;
  VBase::IBase::Release();
  const std::vector<std::string> lines = capture.Lines();

  EXPECT_EQ(events, (std::vector<std::string>{"release callback", "object freed, host still set"}));
  const size_t callback = IndexOf(lines, "release callback ran");
  const size_t destroyAll = IndexOf(lines, "IVelmarObjectManager::DestroyAll");
  const size_t clear = IndexOf(lines, "CPlatformObject::ClearEnvironment");
  ASSERT_LT(callback, lines.size());
  ASSERT_LT(destroyAll, lines.size());
  ASSERT_LT(clear, lines.size());
  EXPECT_LT(callback, destroyAll);
  EXPECT_LT(destroyAll, clear);

  // The manual queue went with its record.
  VBase::UpdateUIThread();
  EXPECT_EQ(target.runs.load(), 0);
  // The host callbacks are cleared.
  VBase::CPlatformObject probe;
  probe.SendMessage(1, 2);
  EXPECT_EQ(g_hostCalls.load(), 1);
  // A fresh, empty application hub.
  VBase::CApplication::GetInstance()->OnPause();
  EXPECT_EQ(observer.pauses, 1);
  // A fresh configuration, loaded from the file.
  {
    VBase::BundleImpl store(StorePath().c_str());
    store.SetString("Probe", "k", "on disk");
  }
  Vorna::Configure* again = Vorna::Configure::GetInstance();
  EXPECT_EQ(std::string(again->GetString("Probe", "k", "none").c_str()), "on disk");
  // Posting works again: the manual queue is made anew.
  VBase::PerformSelectorOnUIThread(&target, &Target::Run);
  VBase::UpdateUIThread();
  EXPECT_EQ(target.runs.load(), 1);

  // The new configuration registered itself in a new at-release list: the next release frees
  // it too.
  VBase::IBase::Release();
  {
    VBase::BundleImpl store(StorePath().c_str());
    store.SetString("Probe", "k", "second");
  }
  EXPECT_EQ(std::string(Vorna::Configure::GetInstance()->GetString("Probe", "k", "").c_str()),
            "second");
  {
    VBase::BundleImpl store(StorePath().c_str());
    store.Clear();
  }
  VBase::IBase::Release();
  g_events = nullptr;
}

// With nothing created since, a second release only writes its two lines.
TEST(ReleaseTest, SecondReleaseOnlyLogs) {
  VBase::IBase::Release();
  DebugCapture capture;
  VBase::IBase::Release();
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("| Info | [Vorna] |"), std::string::npos);
  EXPECT_NE(lines[0].find("IVelmarObjectManager::DestroyAll"), std::string::npos);
  EXPECT_NE(lines[1].find("CPlatformObject::ClearEnvironment"), std::string::npos);
}

// The start-up object sets the SDK name and is safe to make again: the logger stays the one
// made at load.
TEST(ReleaseTest, InitializerSetsTheSdkNameAndKeepsTheLogger) {
  VBase::Logger* logger = VBase::GetLogger();
  ASSERT_NE(logger, nullptr);
  {
    VBase::VBaseInitializer named("Other");
    EXPECT_EQ(std::string(VBase::CCommonInfo::GetInstance()->GetSDKName().c_str()), "Other");
  }
  VBase::VBaseInitializer plain;
  EXPECT_EQ(std::string(VBase::CCommonInfo::GetInstance()->GetSDKName().c_str()), "Vorna");
  EXPECT_EQ(VBase::GetLogger(), logger);
}

}  // namespace
}  // namespace config_test

/*
 * Tests the SDK object and the pieces around it: observer lists, the engine plug-in path, the
 * teardown steps and the effects of Initialize. Initialize is followed through all it touches: the
 * common data, the start tick, the installed plug-ins, the message port of the calling thread and
 * the life record that a pause saves. Much of this state belongs to the whole process, so the
 * tests that replace the clock, the teardown steps or the log level set them again at their end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "base/lifetime/Base.h"
#include "base/storage/bundle/Bundle.h"
#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "base/system/application/Application.h"
#include "base/system/dispatch/Dispatch.h"
#include "core/common/VornaCommon.h"
#include "core/plugin/Plugin.h"
#include "core/plugin/PluginManager.h"
#include "core/vorna/Vorna.h"
#include "core/vorna/VornaTeardown.h"

namespace {

using core_test::LogCapture;
using core_test::ToStd;

// Has no behaviour of its own: the tests compare observers by address only.
class Observer : public Vorna::IServiceObserver {};

// Makes the list readable from the tests by redeclaring GetObservers as public.
class Service : public Vorna::CServiceBase {
 public:
  using Vorna::CServiceBase::GetObservers;
};

// A second addition and a null pointer change nothing. An observer that was removed and added
// again goes to the end and does not return to its old place.
TEST(ServiceBase, KeepsEachObserverOnceInOrderOfAddition) {
  Observer a, b, c;
  Service service;
  service.AddObserver(&a);
  service.AddObserver(&b);
  service.AddObserver(&a);
  service.AddObserver(nullptr);
  service.AddObserver(&c);
  EXPECT_EQ((std::vector<Vorna::IServiceObserver*>{&a, &b, &c}), service.GetObservers());
  Observer stranger;
  // Removing an observer that was never added, or a null pointer, leaves the list as it is.
  service.RemoveObserver(&stranger);
  service.RemoveObserver(nullptr);
  EXPECT_EQ(3u, service.GetObservers().size());
  service.RemoveObserver(&b);
  EXPECT_EQ((std::vector<Vorna::IServiceObserver*>{&a, &c}), service.GetObservers());
  service.AddObserver(&b);
  EXPECT_EQ((std::vector<Vorna::IServiceObserver*>{&a, &c, &b}), service.GetObservers());
}

// The copy holds the same observer pointers in a list of its own, so adding to it leaves the
// source with one entry. Assignment replaces the whole list.
TEST(ServiceBase, CopyTakesTheListAndKeepsItsOwnLock) {
  Observer a, b;
  Service service;
  service.AddObserver(&a);
  Service copy(service);
  copy.AddObserver(&b);
  EXPECT_EQ((std::vector<Vorna::IServiceObserver*>{&a}), service.GetObservers());
  EXPECT_EQ((std::vector<Vorna::IServiceObserver*>{&a, &b}), copy.GetObservers());
  service = copy;
  EXPECT_EQ((std::vector<Vorna::IServiceObserver*>{&a, &b}), service.GetObservers());
}

TEST(ServiceBase, ObserversFromSeveralThreads) {
  Service service;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  // Created in full before the threads start, because the service keeps addresses and a growing
  // vector would move the observers.
  std::vector<std::vector<Observer>> observers(kThreads, std::vector<Observer>(kEach));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&service, &observers, t] {
      // Each observer is added twice but removed at most once, so an even one that is still
      // present at the end would reveal a double entry.
      for (Observer& o : observers[t]) {
        service.AddObserver(&o);
        service.AddObserver(&o);
      }
      for (int i = 0; i < kEach; i += 2) service.RemoveObserver(&observers[t][i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Vorna::IServiceObserver*> left = service.GetObservers();
  // 4 threads with 200 observers each leave the odd half, 400 in all.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach / 2), left.size());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      bool present = std::find(left.begin(), left.end(), &observers[t][i]) != left.end();
      EXPECT_EQ(i % 2 == 1, present);
    }
  }
}

TEST(EnginePluginPath, FirstSuccessfulCallWins) {
  LogCapture logs;
  vorna_set_engine_plugin_path("ignored", 0);
  vorna_set_engine_plugin_path(nullptr, 5);
  vorna_set_engine_plugin_path("ignored", -1);
  EXPECT_EQ(3u, logs.Containing("set_engine_plugin_path path is null").size());
  // The three refused calls did not use up the single chance to set the path. This also requires
  // that nothing else in the process has set it before.
  EXPECT_EQ(nullptr, Vorna::GetEnginePluginPath());
  // The text has 16 characters and the length is 15, so the final Z is left out: the length
  // decides, not the terminator.
  vorna_set_engine_plugin_path("/games/pluginXYZ", 15);  // exactly len bytes
  ASSERT_NE(nullptr, Vorna::GetEnginePluginPath());
  EXPECT_STREQ("/games/pluginXY", Vorna::GetEnginePluginPath());
  vorna_set_engine_plugin_path("/other", 6);
  EXPECT_STREQ("/games/pluginXY", Vorna::GetEnginePluginPath());
}

// The steps below capture nothing, so they note their runs in a global.
std::vector<std::string> g_teardown;

TEST(VornaTeardown, StepsRunInOrderAndEmptyStepsAreSkipped) {
  using Vorna::TeardownStep;
  g_teardown.clear();
  // A braced list is evaluated from left to right, so previous[0] to previous[3] belong to queue,
  // access, base and directory. The steps are set in a different order from the one they run in,
  // which shows that the order of setting does not matter.
  Vorna::TeardownFunction previous[4] = {
      Vorna::SetTeardownFunction(TeardownStep::kQueueService,
                                 [] { g_teardown.push_back("queue"); }),
      Vorna::SetTeardownFunction(TeardownStep::kAccessEntry,
                                 [] { g_teardown.push_back("access"); }),
      Vorna::SetTeardownFunction(TeardownStep::kBaseLibrary, [] { g_teardown.push_back("base"); }),
      Vorna::SetTeardownFunction(TeardownStep::kDirectoryService,
                                 [] { g_teardown.push_back("morvi"); }),
  };
  // The base library's release is the first step from the start.
  EXPECT_EQ(&VBase::IBase::Release, previous[2]);
  // The base library's real release has been replaced by now, so this run only records names and
  // the rest of the process can go on using the library.
  Vorna::RunVornaTeardown();
  EXPECT_EQ((std::vector<std::string>{"base", "morvi", "access", "queue"}), g_teardown);
  g_teardown.clear();
  Vorna::SetTeardownFunction(TeardownStep::kDirectoryService, nullptr);
  Vorna::RunVornaTeardown();
  EXPECT_EQ((std::vector<std::string>{"base", "access", "queue"}), g_teardown);
  // Puts the real functions back, each by its index in the list above.
  Vorna::SetTeardownFunction(TeardownStep::kQueueService, previous[0]);
  Vorna::SetTeardownFunction(TeardownStep::kAccessEntry, previous[1]);
  Vorna::SetTeardownFunction(TeardownStep::kBaseLibrary, previous[2]);
  Vorna::SetTeardownFunction(TeardownStep::kDirectoryService, previous[3]);
}

class StartCounter : public Vorna::CPluginBase {
 public:
  const char* GetName() override { return "StartCounter"; }
  const char* GetVersion() override { return "1"; }
  void OnVornaStart() override { ++starts; }
  int starts = 0;
};

int64_t g_now = 1700000123;

// The fixed quarter of a second shows which results keep fractions: the start tick does, the life
// record does not.
timespec FixedClock() {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(g_now);
  ts.tv_nsec = 250000000;
  return ts;
}

TEST(VornaObject, InitializeStoresStartsRecordsAndMakesThePortOnTheCallingThread) {
  Vorna::IVorna& vorna = Vorna::IVorna::GetInstance();
  EXPECT_EQ(&vorna, &Vorna::IVorna::GetInstance());
  EXPECT_STREQ("2.1.00.200586-Farshore", vorna.GetVersion());

  StartCounter plugin;
  // Initialize reaches OnVornaStart only through the plug-in manager, so the counter has to be
  // installed first.
  ASSERT_TRUE(plugin.Install());
  VBase::WallClockSource previousClock = VBase::SetWallClockSource(&FixedClock);
  // Clears what an earlier run may have saved, so that the text found later was written by this
  // test.
  VBase::Bundle::GetInstance().RemoveKey("Vorna", "VornaLifeRecorder");
  LogCapture logs;

  int result = -1;
  std::thread::id caller;
  std::shared_ptr<VPlatform::MessagePort> port;
  // Initialize runs on a thread of its own, so that a port owned by the calling thread can be told
  // from one owned by the test's main thread.
  std::thread game([&] {
    caller = std::this_thread::get_id();
    result = vorna.Initialize(Vorna::InitializeInfo(123456789012ULL, "game-key", "WinAccount"));
    port = VBase::GetUIMessageWindow();
  });
  game.join();

  EXPECT_EQ(0, result);
  const Vorna::InitializeInfo& stored = Vorna::CVornaCommon::GetInstance().GetInitializeInfo();
  EXPECT_EQ(123456789012ULL, stored.GameId);
  EXPECT_EQ("game-key", ToStd(stored.GameKey));
  EXPECT_EQ("WinAccount", ToStd(stored.PluginName));
  // 1700000123 seconds and 250000 microseconds, in microseconds.
  EXPECT_EQ(1700000123250000LL, Vorna::CVornaCommon::GetInstance().GetStartTick());
  EXPECT_EQ(1, plugin.starts);
  ASSERT_NE(nullptr, port);
  EXPECT_EQ(caller, port->OwnerThread());
  EXPECT_EQ(1u, logs.Containing("Input Params gameId:123456789012, plugin name:WinAccount").size());
  EXPECT_EQ(1u, logs.Containing("CVorna::Init gameId:123456789012.").size());

  // Stage 1 is in the life record: a pause saves it.
  VBase::CApplication::GetInstance()->OnPause();
  EXPECT_EQ("sg:1;ts:1700000123",
            ToStd(VBase::Bundle::GetInstance().GetString("Vorna", "VornaLifeRecorder", "")));

  // Again, with an empty record: game id 0, a new port, the plug-ins told again, stage 1 kept.
  g_now += 10;
  EXPECT_EQ(0, vorna.Initialize(Vorna::InitializeInfo()));
  EXPECT_EQ(0u, Vorna::CVornaCommon::GetInstance().GetInitializeInfo().GameId);
  EXPECT_EQ(1700000133250000LL, Vorna::CVornaCommon::GetInstance().GetStartTick());
  EXPECT_EQ(2, plugin.starts);
  std::shared_ptr<VPlatform::MessagePort> second = VBase::GetUIMessageWindow();
  ASSERT_NE(nullptr, second);
  // The first port is still held here, so the second cannot have been given the same address and
  // the comparison is meaningful.
  EXPECT_NE(port, second);
  EXPECT_TRUE(second->IsOwnedByCurrentThread());
  VBase::Bundle::GetInstance().RemoveKey("Vorna", "VornaLifeRecorder");
  VBase::CApplication::GetInstance()->OnPause();
  // The key was removed before this pause and is still absent: recording stage 1 a second time
  // left nothing new to save.
  EXPECT_FALSE(VBase::Bundle::GetInstance().HasKey("Vorna", "VornaLifeRecorder"));
  EXPECT_STREQ("2.1.00.200586-Farshore", vorna.GetVersion());

  // The plug-in is a local object, so it has to leave the manager before the test returns.
  plugin.Unistall();
  port.reset();
  VBase::DestroyUIMessageWindow();
  VBase::SetWallClockSource(previousClock);
}

TEST(VornaObject, UserInfoAndLogLevelPassThrough) {
  Vorna::IVorna& vorna = Vorna::IVorna::GetInstance();
  Vorna::UserInfo info;
  info.ChannelId = 9;
  info.OpenId = "player-9";
  vorna.SetUserInfo(info);
  Vorna::UserInfo back = Vorna::CVornaCommon::GetInstance().GetUserInfo();
  EXPECT_EQ(9, back.ChannelId);
  EXPECT_EQ("player-9", ToStd(back.OpenId));

  vorna.SetLogLevel(VBase::kLogError);
  EXPECT_FALSE(VBase::IsLogLevelEnabled(VBase::kLogWarning));
  EXPECT_TRUE(VBase::IsLogLevelEnabled(VBase::kLogError));
  // The level holds for the whole process; without this, later tests that look for information
  // lines in the log would find none.
  vorna.SetLogLevel(VBase::kLogInfo);
  EXPECT_TRUE(VBase::IsLogLevelEnabled(VBase::kLogInfo));
}

}  // namespace

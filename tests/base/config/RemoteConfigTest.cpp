#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FetchFixture.h"
#include "base/configure/remote/RemoteConfig.h"
#include "base/lifetime/Base.h"
#include "base/storage/bundle/Bundle.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"
#include "base/storage/log/Logger.h"
#include "base/system/info/CommonInfo.h"

namespace config_test {
namespace {

// Tears the base library down (the configuration singleton goes with it), rewrites the
// singleton's store file and lets the next use load it.
void ResetSingletonStore(const std::function<void(VBase::Bundle&)>& fill) {
  VBase::IBase::Release();
  VBase::VString path;
  VBase::CPath::GetSubPath(path, VBase::CPath::GetCachePath(), "RemoteConfig.config");
  VBase::BundleImpl store(path.c_str());
  store.Clear();
  if (fill) fill(store);
}

class GameObserver : public Vorna::IRemoteConfigObserver {
 public:
  void OnRemoteConfigUpdate(Vorna::IRemoteConfig* config, Vorna::IStringIterator* keys) override {
    std::vector<std::string> names;
    for (const char* name = keys->Next(); name != nullptr; name = keys->Next()) {
      names.emplace_back(name);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      configs.push_back(config);
      calls.push_back(names);
    }
    cv.notify_all();
  }
  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kWait, [&] { return calls.size() >= count; });
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Vorna::IRemoteConfig*> configs;
  std::vector<std::vector<std::string>> calls;
};

class RemoteConfigTest : public FetchTest {
 protected:
  void TearDown() override {
    ResetSingletonStore(nullptr);
    VBase::SetLogLevel(VBase::kLogInfo);
    FetchTest::TearDown();
  }
};

// A "LogLevel" in the configuration overrides the level the game sets; "VornaCore" wins over
// the logger's own module "Vorna"; texts are matched without case; others change nothing.
TEST_F(RemoteConfigTest, StoredLogLevelOverridesTheGamesLevel) {
  struct Case {
    const char* vorna;
    const char* core;
    int expected;
  } const cases[] = {
      {nullptr, "warning", VBase::kLogWarning}, {"Error", nullptr, VBase::kLogError},
      {"Error", "Info", VBase::kLogInfo},       {nullptr, "NONE", VBase::kLogNone},
      {nullptr, "Verbose", VBase::kLogDebug},   {nullptr, nullptr, VBase::kLogDebug},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vorna ? c.vorna : "-") + "/" + (c.core ? c.core : "-"));
    ResetSingletonStore([&](VBase::Bundle& store) {
      if (c.vorna != nullptr) store.SetString("Vorna", "LogLevel", c.vorna);
      if (c.core != nullptr) store.SetString("VornaCore", "LogLevel", c.core);
    });
    VBase::SetLogLevel(VBase::kLogDebug);
    ASSERT_NE(VBase::GetLogger(), nullptr);
    EXPECT_EQ(VBase::GetLogger()->GetLevel(), c.expected);
  }
}

// The whole path through the singleton: the fetched answer is stored, the game's observer of
// its module hears its keys, the exported getters read the game's module (the game id, empty
// on this platform), and the fetched "LogLevel" takes effect at the game's next level change.
TEST_F(RemoteConfigTest, FetchedSettingsReachTheExportsAndTheLogger) {
  ResetSingletonStore([](VBase::Bundle& store) {
    store.SetString("VornaCore", "RemoteConfigUrl", "https://localhost");
  });
  Vorna::RemoteConfig game("Game");
  GameObserver first, second;
  DebugCapture capture;
  game.AddObserver(&first);
  game.AddObserver(&first);
  EXPECT_EQ(capture.Count("observer already add before"), 1u);
  game.AddObserver(&second);  // remembered, but the module's first adapter stays registered

  Peer()->SetAnswer(R"({"ret":0,"biz_data":{"rule_id":9,"merged_cfg":{)"
                    R"("":{"i":42,"s":"hello","l":"123456789012","d":"2.5","b":"1"},)"
                    R"("Game":{"k":"v","j":1},)"
                    R"("VornaCore":{"LogLevel":"Error","RemoteConfigUrl":"https://localhost"}}}})");
  game.Fetch();
  EXPECT_EQ(capture.Count("module Game Fetch"), 1u);
  ASSERT_TRUE(first.WaitForCalls(1));
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:0", 1, kWait));
  EXPECT_EQ(first.calls[0], (std::vector<std::string>{"j", "k"}));
  EXPECT_EQ(first.configs[0], &game);
  EXPECT_EQ(second.CallCount(), 0u);
  EXPECT_EQ(game.GetInt("j", 0), 1);

  EXPECT_EQ(vbase_remoteconfig_GetInt("i", 0), 42);
  EXPECT_EQ(vbase_remoteconfig_GetInt("absent", -3), -3);
  EXPECT_EQ(vbase_remoteconfig_GetLong("l", 0), 123456789012LL);
  EXPECT_DOUBLE_EQ(vbase_remoteconfig_GetDouble("d", 0.0), 2.5);
  EXPECT_DOUBLE_EQ(vbase_remoteconfig_GetDouble("absent", 0.1), 0.1);
  EXPECT_TRUE(vbase_remoteconfig_GetBool("b", false));

  // The text fits only with room for its terminating zero.
  char buffer[10];
  std::memset(buffer, 'X', sizeof(buffer));
  EXPECT_FALSE(vbase_remoteconfig_GetString("s", buffer, 5, ""));
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_TRUE(vbase_remoteconfig_GetString("s", buffer, 6, ""));
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(buffer[6], 'X');
  int size = 10;
  std::memset(buffer, 'X', sizeof(buffer));
  EXPECT_TRUE(game.GetString("k", buffer, &size, ""));
  EXPECT_EQ(size, 1);
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string("v") + std::string(9, '\0'));

  VBase::SetLogLevel(VBase::kLogDebug);
  EXPECT_EQ(VBase::GetLogger()->GetLevel(), VBase::kLogError);

  // Removing the observer unregisters the module: no later answer reaches it.
  game.RemoveObserver(&first);
  Peer()->SetAnswer(R"({"ret":0,"biz_data":{"merged_cfg":{"Game":{"k":"w"}}}})");
  game.Fetch();
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:0", 2, kWait));
  EXPECT_EQ(first.CallCount(), 1u);
  EXPECT_EQ(second.CallCount(), 0u);
  size = 10;
  EXPECT_TRUE(game.GetString("k", buffer, &size, ""));
  EXPECT_STREQ(buffer, "w");
}

TEST_F(RemoteConfigTest, BadArgumentsAreLoggedAndGiveDefaults) {
  Vorna::RemoteConfig game("Game");
  DebugCapture capture;
  EXPECT_EQ(game.GetInt(nullptr, 4), 4);
  EXPECT_EQ(game.GetLong(nullptr, 5), 5);
  EXPECT_DOUBLE_EQ(game.GetDouble(nullptr, 6.5), 6.5);
  EXPECT_TRUE(game.GetBool(nullptr, true));
  EXPECT_EQ(capture.Count("key is NULL"), 4u);
  char buffer[4];
  int size = 4;
  EXPECT_FALSE(game.GetString(nullptr, buffer, &size, "x"));
  EXPECT_FALSE(game.GetString("k", nullptr, &size, "x"));
  size = 0;
  EXPECT_FALSE(game.GetString("k", buffer, &size, "x"));
  EXPECT_FALSE(vbase_remoteconfig_GetString("k", buffer, -1, "x"));
  EXPECT_EQ(capture.Count("key == NULL || value == NULL || size <=0"), 4u);
}

TEST_F(RemoteConfigTest, SetUserInfoStoresTheChannelAsDecimalText) {
  Vorna::RemoteConfig game("Game");
  DebugCapture capture;
  game.SetUserInfo(-42, "player-1");
  EXPECT_EQ(capture.Count("module Game SetUserInfo channelid -42, openid player-1"), 1u);
  EXPECT_EQ(std::string(VBase::CCommonInfo::GetInstance()->GetChannelId().c_str()), "-42");
  EXPECT_EQ(std::string(VBase::CCommonInfo::GetInstance()->GetOpenId().c_str()), "player-1");
}

}  // namespace
}  // namespace config_test

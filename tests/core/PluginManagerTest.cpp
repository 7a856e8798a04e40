// Registration, lookup, switching and the broadcasts of the plug-in manager, through plug-ins
// derived from the exported bases as a game would write them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "core/plugin/PluginManager.h"

using core_test::LogCapture;

namespace {

std::vector<std::string> g_calls;

class TestPlugin : public Vorna::CSdkFactoryBase {
 public:
  explicit TestPlugin(const char* name) : m_name(name) {}

  const char* GetName() override { return m_name; }
  const char* GetVersion() override { return "1"; }
  void OnVornaStart() override {
    g_calls.push_back(std::string("start:") + Label());
    if (onStart) onStart();
  }
  void OnApplicationQuit() override {
    g_calls.push_back(std::string("quit:") + Label());
    if (onQuit) onQuit();
  }

  std::string label;
  std::function<void()> onStart;
  std::function<void()> onQuit;
  bool installResult = true;

 protected:
  bool OnInstall() override { return installResult; }

 private:
  std::string Label() const { return label.empty() ? std::string(m_name ? m_name : "") : label; }
  const char* m_name;
};

class PluginManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vorna::IPluginManager::ReleaseInstance();
    g_calls.clear();
  }
  void TearDown() override {
    Vorna::IPluginManager::ReleaseInstance();
    g_calls.clear();
  }
  static Vorna::IPluginManager& Manager() { return Vorna::IPluginManager::GetInstance(); }
};

}  // namespace

TEST_F(PluginManagerTest, WithoutPluginsLookupsFailAndBroadcastsReachNobody) {
  LogCapture log;
  EXPECT_EQ(Manager().SwitchPlugin("WinAccount"), nullptr);
  EXPECT_EQ(log.Containing("CVornaPluginManager::SwitchPlugin to:WinAccount").size(), 1u);
  EXPECT_EQ(log.Containing("CVornaPluginManager::GetPlugin: plugin is null").size(), 1u);
  EXPECT_EQ(log.Containing("CVornaPluginManager::SwitchPlugin: plugin is null").size(), 1u);

  EXPECT_EQ(Manager().SwitchPlugin(nullptr), nullptr);
  EXPECT_EQ(log.Containing("CVornaPluginManager::SwitchPlugin to:null").size(), 1u);
  EXPECT_EQ(log.Containing("CVornaPluginManager::GetPlugin: plugin name is null").size(), 1u);
  EXPECT_EQ(Manager().GetPlugin(""), nullptr);

  Manager().BroadcastVornaStart();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(Manager().GetCurrentPlugin(), nullptr);
}

TEST_F(PluginManagerTest, RegisterRefusesNullAndNamelessPlugins) {
  LogCapture log;
  EXPECT_FALSE(Manager().Register(nullptr));
  EXPECT_EQ(log.Containing("CVornaPluginManager::Register pFactory is null").size(), 1u);
  TestPlugin nameless(nullptr);
  TestPlugin empty("");
  EXPECT_FALSE(Manager().Register(&nameless));
  EXPECT_FALSE(Manager().Register(&empty));
  EXPECT_EQ(log.Containing("CVornaPluginManager::Register Plugin Name is null").size(), 2u);
  EXPECT_FALSE(Manager().Unregister(nullptr));
  EXPECT_FALSE(Manager().Unregister(&empty));
}

TEST_F(PluginManagerTest, FirstOfTwoSameNamedPluginsIsKeptAndSwitchedTo) {
  LogCapture log;
  TestPlugin first("Alpha");
  TestPlugin second("Alpha");
  EXPECT_TRUE(Manager().Register(&first));
  EXPECT_TRUE(Manager().Register(&second));
  EXPECT_EQ(log.Containing("CVornaPluginManager::Register: Alpha").size(), 2u);
  EXPECT_EQ(Manager().GetPlugin("Alpha"), &first);
  EXPECT_EQ(Manager().SwitchPlugin("Alpha"), &first);
  EXPECT_EQ(Manager().GetCurrentPlugin(), &first);

  // A failed switch keeps the current plug-in.
  EXPECT_EQ(Manager().SwitchPlugin("Beta"), nullptr);
  EXPECT_EQ(Manager().GetCurrentPlugin(), &first);

  // Unregistering by name removes whatever plug-in holds it; the current one stays.
  EXPECT_TRUE(Manager().Unregister(&second));
  EXPECT_EQ(Manager().GetPlugin("Alpha"), nullptr);
  EXPECT_EQ(Manager().GetCurrentPlugin(), &first);
  EXPECT_TRUE(Manager().Unregister(&second));
  EXPECT_EQ(log.Containing("CVornaPluginManager::Unregister plugin(Alpha) not exist").size(), 1u);
}

TEST_F(PluginManagerTest, InstallRegistersAndBroadcastsGoInNameOrder) {
  TestPlugin b("b"), a("a"), upper("B");
  b.installResult = false;
  EXPECT_FALSE(b.Install());  // the plug-in's own answer, registered all the same
  EXPECT_TRUE(a.Install());
  EXPECT_TRUE(upper.Install());
  Manager().BroadcastVornaStart();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start:B", "start:a", "start:b"}));

  g_calls.clear();
  EXPECT_TRUE(a.Unistall());
  Manager().BroadcastVornaStart();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start:B", "start:b"}));

  // The quit broadcast empties the registry but keeps the current plug-in.
  EXPECT_EQ(Manager().SwitchPlugin("b"), &b);
  g_calls.clear();
  Manager().BroadcastApplicationQuit();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"quit:B", "quit:b"}));
  EXPECT_EQ(Manager().GetPlugin("b"), nullptr);
  EXPECT_EQ(Manager().GetCurrentPlugin(), &b);
  g_calls.clear();
  Manager().BroadcastVornaStart();
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(PluginManagerTest, ReleaseBroadcastsTheQuitAndANewManagerStartsEmpty) {
  TestPlugin a("a");
  a.Install();
  Manager().SwitchPlugin("a");
  Vorna::IPluginManager::ReleaseInstance();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"quit:a"}));
  EXPECT_EQ(Manager().GetCurrentPlugin(), nullptr);
  EXPECT_EQ(Manager().GetPlugin("a"), nullptr);
  Vorna::IPluginManager::ReleaseInstance();
  Vorna::IPluginManager::ReleaseInstance();  // nothing to release: no effect
}

// A plug-in may install or remove plug-ins from inside a broadcast: the walk is not disturbed,
// a plug-in removed before its turn is not called, one added during the walk waits for the next
// broadcast.
TEST_F(PluginManagerTest, BroadcastsSurvivePluginsThatRegisterOrUnregisterInTheirCallback) {
  TestPlugin a("a"), b("b"), c("c"), d("d"), late("e");
  a.onStart = [&] {
    c.Unistall();
    late.Install();
  };
  b.onStart = [&] { b.Unistall(); };  // removes itself while being called
  for (TestPlugin* p : {&a, &b, &c, &d}) p->Install();
  Manager().BroadcastVornaStart();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start:a", "start:b", "start:d"}));

  g_calls.clear();
  Manager().BroadcastVornaStart();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start:a", "start:d", "start:e"}));

  // Quit: a plug-in that removes the others and registers a newcomer; the map ends empty.
  TestPlugin newcomer("f");
  g_calls.clear();
  a.onQuit = [&] {
    d.Unistall();
    newcomer.Install();
  };
  Manager().BroadcastApplicationQuit();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"quit:a", "quit:e"}));
  EXPECT_EQ(Manager().GetPlugin("a"), nullptr);
  EXPECT_EQ(Manager().GetPlugin("f"), nullptr);
}

TEST_F(PluginManagerTest, TheSecondListStartsEmpty) {
  auto* manager = dynamic_cast<Vorna::CVornaPluginManager*>(&Manager());
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->GetPluginList().empty());
}

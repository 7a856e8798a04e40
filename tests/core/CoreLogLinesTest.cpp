// The exact texts, argument order and levels of the core's own log lines: the central
// settings' two summary lines with a distinct value per setting, the SDK object's start-up
// line, and the levels of the plug-in manager's and the accessors' messages.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CoreTestSupport.h"
#include "base/configure/SettingsProvider.h"
#include "core/common/VornaCommon.h"
#include "core/common/VornaRemoteConfig.h"
#include "core/plugin/PluginManager.h"
#include "core/vorna/Vorna.h"

namespace {

using core_test::LogCapture;

// The message part of a log line: the text after the function field's "| ".
std::string MessageOf(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // "... |<thread>| <file>:<line>|<function>| <message>": the fourth "| " from the left.
  size_t at = 0;
  // Each round steps past the separator it found, so the next search cannot find it again. Only
  // the first four count: a later "| " inside the message stays part of it. A line with fewer
  // gives an empty string.
  for (int i = 0; i < 4; ++i) {
    at = text.find("| ", at);
    if (at == std::string::npos) return std::string();
    at += 2;
  }
  return text.substr(at);
}

// The level field of a log line: "| <level> |".
std::string LevelOf(const std::string& line) {
  size_t first = line.find("| ");
  if (first == std::string::npos) return std::string();
  size_t end = line.find(" |", first + 2);
  if (end == std::string::npos) return std::string();
  // For "| Info |" first is 0 and end is 6, so 6 - 0 - 2 = 4 characters from position 2 give
  // "Info".
  return line.substr(first + 2, end - first - 2);
}

// The lines whose message is exactly the text.
std::vector<std::string> LinesWithMessage(const LogCapture& log, const std::string& message) {
  std::vector<std::string> found;
  for (const std::string& line : log.Lines()) {
    // The whole message must be equal, not just contain the text, so a changed order or an added
    // word leaves the result empty.
    if (MessageOf(line) == message) found.push_back(line);
  }
  return found;
}

// Every setting answers a value of its own, so that a swapped argument shows.
class DistinctProvider : public VBase::ISettingsProvider {
 public:
  int GetInt(const char* key, int defaultValue) override {
    // A key outside the table gets the caller's default, as in the three getters below, which have
    // no table at all.
    auto found = ints.find(key);
    return found != ints.end() ? found->second : defaultValue;
  }
  int64_t GetLong(const char*, int64_t defaultValue) override { return defaultValue; }
  double GetDouble(const char*, double defaultValue) override { return defaultValue; }
  bool GetBool(const char*, bool defaultValue) override { return defaultValue; }
  bool GetString(const char* key, char* buffer, int* length, const char*) override {
    auto found = texts.find(key);
    // The size must stay below *length to leave room for the terminator: "ping.test" has 9
    // characters and needs a buffer of at least 10. On refusal the buffer is left untouched and
    // the default text is not copied.
    if (found == texts.end() || static_cast<int>(found->second.size()) >= *length) return false;
    memcpy(buffer, found->second.c_str(), found->second.size() + 1);
    return true;
  }

  // The numbers from 101 to 114 are each used once, so a value printed under the wrong name
  // changes the expected line. Keep new entries distinct too.
  std::map<std::string, int> ints = {
      {"VersionConnectBackupMode", 101},
      {"RetryTimes", 102},
      {"CdnConnectTimeout", 103},
      {"VersionConnectMethod", 104},
      {"RpcConnectTimeout", 105},
      {"RpcRetryIncrement", 106},
      {"RpcConnectMode", 107},
      {"RpcConnectBrelProto", 108},
      {"RpcParallelChannels", 109},
      {"RpcParallelCount", 110},
      {"ArdelConnectorConfig", 111},
      {"NetworkAnalysisMode", 112},
      {"DNSPriority", 12},
      {"RpcTimeout", 113},
      {"RpcConnectFastTime", 114},
      {"ShuffleDNSResult", 0},
  };
  std::map<std::string, std::string> texts = {
      {"RpcAddressSvrPortList", "1|2"},
      {"RpcAddressSvrBkIPList", "3.3.3.3"},
      {"NetworkAnalysisUrl", "ping.test"},
  };
};

}  // namespace

TEST(CoreLogLines, CentralSettingsSummaryLinesCarryEachValueInItsPlace) {
  DistinctProvider provider;
  // The provider lives on this test's stack, so the earlier one has to be put back before the test
  // returns. The checks up to that point are EXPECT, because a failing ASSERT would return early
  // and leave a dangling pointer behind.
  VBase::ISettingsProvider* previous =
      Vorna::VornaRemoteConfig::GetInstance().SetProvider(&provider);
  LogCapture log;
  {
    // An object of the test's own, not the shared instance, which an earlier test may already have
    // made under other settings. The block ends its life while the provider is still installed.
    Vorna::CVornaCommon common;
    EXPECT_EQ(105, common.GetRpcConnectTimeout());
    EXPECT_EQ(114, common.GetRpcConnectFastTime());
    EXPECT_EQ(111, common.GetConnectorKind());
  }
  Vorna::VornaRemoteConfig::GetInstance().SetProvider(previous);

  const std::vector<std::string> first = LinesWithMessage(
      log,
      "_versionConnectBackupMode=[101],_rpcRetryTimes=[102],_cdnConnectTimeout=[103],"
      "_versionConnectMethod[104],RpcConnectTimeout[105] RpcRetryIncrement[106] "
      "RpcAddressSvrPortList[1|2] RpcAddressSvrBkIPList[3.3.3.3] RpcConnectMode[107] "
      "RpcConnectBrelProto[108] RpcParallelChannels[109] RpcParallelCount[110] "
      "ArdelConnectorConfig[111]");
  // Has to be an ASSERT: first[0] below would be out of range if no line matched.
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ("Info", LevelOf(first[0]));

  const std::vector<std::string> second = LinesWithMessage(
      log, "ForceUseIPv6[1] NetworkAnalysisMode[112] PingUrl[ping.test] DNSPriority[12]");
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ("Info", LevelOf(second[0]));
}

TEST(CoreLogLines, LevelsOfThePluginManagerAndAccessorMessages) {
  LogCapture log;
  // Released before and after, so that the manager used here is not shared with other tests. The
  // reference taken next must not be used after the second release.
  Vorna::IPluginManager::ReleaseInstance();
  Vorna::IPluginManager& manager = Vorna::IPluginManager::GetInstance();
  manager.Register(nullptr);
  manager.SwitchPlugin("Nobody");
  manager.GetPlugin(nullptr);
  Vorna::VornaRemoteConfig::GetInstance().GetString("k", nullptr);
  vorna_set_engine_plugin_path(nullptr, 0);
  Vorna::IPluginManager::ReleaseInstance();

  // The five calls above have to leave these seven different messages, so at least one call logs
  // more than one.
  const struct {
    const char* message;
    const char* level;
  } cases[] = {
      {"CVornaPluginManager::Register pFactory is null", "Error"},
      {"CVornaPluginManager::SwitchPlugin to:Nobody", "Info"},
      {"CVornaPluginManager::GetPlugin: plugin is null", "Warning"},
      {"CVornaPluginManager::SwitchPlugin: plugin is null", "Warning"},
      {"CVornaPluginManager::GetPlugin: plugin name is null", "Info"},
      {"defaultvalue is NULL", "Error"},
      {"set_engine_plugin_path path is null", "Error"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = LinesWithMessage(log, c.message);
    // Exactly one line per message: a repeated message fails as much as a missing one, and the
    // first such failure ends the test.
    ASSERT_EQ(1u, lines.size()) << c.message;
    EXPECT_EQ(c.level, LevelOf(lines[0])) << lines[0];
  }
}

// The SDK object is made once per process, so its start-up line is watched in a child.
TEST(CoreLogLinesChild, DISABLED_SdkObjectStartUpLine) {
  // The capture has to exist before the first GetInstance call, as the line is written while the
  // object is made.
  LogCapture log;
  Vorna::IVorna::GetInstance();
  const std::regex expected(
      "OS_TYPE:Windows, VornaVersion:2\\.1\\.00\\.200586-Farshore, "
      "VornaVersionHash:hash_[0-9a-f]{40}, VornaCoreVersion:1\\.2\\.10\\.1856, "
      "VornaCoreVersionHash:[0-9a-f]{40}");
  int matches = 0;
  for (const std::string& line : log.Lines()) {
    // regex_match must cover the whole message, so text before or after the versions counts as no
    // match. The hashes may be any 40 lower-case hex digits.
    if (!std::regex_match(MessageOf(line), expected)) continue;
    ++matches;
    EXPECT_EQ("Event", LevelOf(line)) << line;
  }
  EXPECT_EQ(1, matches);
  Vorna::IVorna::GetInstance();  // the singleton: no second line
  int again = 0;
  // Lines() still includes the start-up line counted above, so the total stays 1 when the second
  // GetInstance call logs nothing; a repeated line would make it 2.
  for (const std::string& line : log.Lines()) {
    if (std::regex_match(MessageOf(line), expected)) ++again;
  }
  EXPECT_EQ(1, again);
}

TEST(CoreLogLines, SdkObjectLogsItsVersionsOnceWhenMade) {
  const std::string dir = core_test::MakeFreshFolder("vorna-start-");
  ASSERT_FALSE(dir.empty());
  // The filter must spell the suite and test name exactly, DISABLED_ included. That prefix keeps
  // the test out of ordinary runs, and RunSelf passes the flag that enables it. Failed checks in
  // the child come back as a non-zero status, and a timeout as -1.
  EXPECT_EQ(0, core_test::RunSelf("CoreLogLinesChild.DISABLED_SdkObjectStartUpLine", dir, {}));
}

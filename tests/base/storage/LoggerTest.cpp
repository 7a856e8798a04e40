// The logger's sinks (debugger output, hourly file, callback), its options, the configured
// level, the structured diagnostics line and many threads logging at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LogLineParser.h"
#include "StorageTestSupport.h"
#include "base/configure/SettingsProvider.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"
#include "base/storage/log/Logger.h"

using storage_test::DebugCapture;
using storage_test::FixedClock;
using storage_test::ParsedLine;
using storage_test::ParseLogLine;

namespace {

// The process logger's file for a local hour.
std::string GlobalLogFile(int year, int month, int day, int hour) {
  // The digits are zero-padded so the name sorts by time: 2031, 3, 4, 5 gives
  // Vorna_2031030405.log. The cache path already ends in a slash, so the folder name is appended
  // to it directly.
  char name[64];
  std::snprintf(name, sizeof(name), "Vorna_%04d%02d%02d%02d.log", year, month, day, hour);
  return std::string(VBase::CPath::GetCachePath()) + "VornaSDKLog/Vorna/" + name;
}

// Callback records, shared with the plain-function callbacks below.
std::mutex g_callbackLock;
// Read and written under g_callbackLock. The text is held as a std::string, so a record does not
// depend on the line buffer once the callback has returned.
std::vector<std::pair<uint32_t, std::string>> g_callbackLines;
std::atomic<int> g_callbacksInside{0};
// The highest number of RecordingCallback calls that overlapped since SetUp. A value of 1 means
// the logger made its calls one at a time.
std::atomic<int> g_maxCallbacksInside{0};

// The counting happens outside g_callbackLock on purpose. If the counter were raised under the
// lock, the lock itself would keep the calls apart and the maximum would be 1 whatever the logger
// did.
void RecordingCallback(uint32_t level, const char* line) {
  int inside = ++g_callbacksInside;
  int seen = g_maxCallbacksInside.load();
  // Raises the maximum without a lock. A failed exchange loads the current value into seen, so the
  // loop ends either when this thread has stored its count or when another has stored one at least
  // as high. With inside 2 and seen 1, it stores 2.
  while (inside > seen && !g_maxCallbacksInside.compare_exchange_weak(seen, inside)) {
  }
  {
    std::lock_guard<std::mutex> hold(g_callbackLock);
    g_callbackLines.emplace_back(level, line);
  }
  // Lowered last, so a call still waiting for the lock counts as inside.
  --g_callbacksInside;
}

// SetUp does not reset this one; the test that uses it does.
std::atomic<int> g_loggingCallbackCalls{0};

// A callback that logs: it must be called once per outer line, not again for its own line.
void LoggingCallback(uint32_t /*level*/, const char* line) {
  ++g_loggingCallbackCalls;
  // The first 20 characters of an outer line are its opening bracket, date and time, as in
  // "[2031-03-04 06:00:00". The nested line therefore never holds the outer-I9 marker.
  VBase::WriteLog(VBase::kLogInfo, "cb.cpp", 2, "LoggingCallback", "nested-I9 of %.20s", line);
}

// These tests share the one process logger and its global settings, so whatever a test changes has
// to be put back. Tests that read the hourly file each fix the clock to an hour of their own, 5 to
// 9 on the same day, which keeps their lines apart.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_callbackLock);
    g_callbackLines.clear();
    // g_callbacksInside needs no reset, since each call lowers it again before returning.
    g_maxCallbacksInside = 0;
  }
  void TearDown() override {
    VBase::SetLogCallback(nullptr);
    VBase::SetLogConsoleOutput(true);
    // The reader is removed before the level is set. SetLogLevel consults it, and a configured
    // level would win over Info.
    VBase::SetConfigStringReader(nullptr);
    VBase::SetLogLevel(VBase::kLogInfo);
    // The providers are locals of a test body, so the settings must not keep pointing at one when
    // the next test starts.
    VBase::SettingsProvider::GetInstance()->SetProvider(nullptr);
  }
  // Returns a copy made under the lock, so callers can walk it while other threads may still be
  // logging.
  static std::vector<std::pair<uint32_t, std::string>> CallbackLines() {
    std::lock_guard<std::mutex> hold(g_callbackLock);
    return g_callbackLines;
  }
};

}  // namespace

TEST_F(LoggerTest, ALineGoesToTheDebuggerOutputTheHourlyFileAndTheCallback) {
  FixedClock clock;
  FixedClock::SetLocal(2031, 3, 4, 5, 6, 7);
  VBase::SetLogCallback(&RecordingCallback);
  DebugCapture capture;
  VBase::WriteLog(VBase::kLogEvent, "x.cpp", 3, "fn", "three-sinks-H8");
  // Debug is below the default Info level, so this line must reach none of the three sinks.
  VBase::WriteLog(VBase::kLogDebug, "x.cpp", 3, "fn", "below-level-H8");

  std::vector<std::string> debug = capture.Containing("-H8");
  ASSERT_EQ(debug.size(), 1u);
  // The debugger text and the file carry a closing line feed, but the callback gets the line
  // without one. It is stripped here so that one string serves all three comparisons.
  const std::string line = debug[0].substr(0, debug[0].size() - 1);
  ParsedLine p;
  ASSERT_TRUE(ParseLogLine(line, &p)) << line;
  EXPECT_EQ(p.message, "three-sinks-H8");
  EXPECT_EQ(p.hour, 5);

  // Comparing the whole file, not searching it, also shows that the Debug line was not written
  // there.
  EXPECT_EQ(storage_test::ReadWholeFile(GlobalLogFile(2031, 3, 4, 5)), line + "\n");

  std::vector<std::pair<uint32_t, std::string>> calls = CallbackLines();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, static_cast<uint32_t>(VBase::kLogEvent));
  EXPECT_EQ(calls[0].second, line);

  // Removing the callback stops it; the other sinks go on.
  VBase::SetLogCallback(nullptr);
  VBase::WriteLog(VBase::kLogEvent, "x.cpp", 3, "fn", "after-removal-H8");
  // Still the one record from before the removal.
  EXPECT_EQ(CallbackLines().size(), 1u);
  EXPECT_EQ(capture.Containing("after-removal-H8").size(), 1u);
}

TEST_F(LoggerTest, CallbackThatLogsDoesNotCallItselfAgain) {
  FixedClock clock;
  FixedClock::SetLocal(2031, 3, 4, 6, 0, 0);
  g_loggingCallbackCalls = 0;
  VBase::SetLogCallback(&LoggingCallback);
  DebugCapture capture;
  VBase::WriteLog(VBase::kLogInfo, "x.cpp", 3, "fn", "outer-I9 one");
  VBase::WriteLog(VBase::kLogInfo, "x.cpp", 3, "fn", "outer-I9 two");
  // One call for each outer line. If a nested line called back too, each call would log again and
  // the recursion would not end.
  EXPECT_EQ(g_loggingCallbackCalls.load(), 2);
  // The callback's own lines still reach the debugger output and the file.
  EXPECT_EQ(capture.Containing("nested-I9").size(), 2u);
  std::string file = storage_test::ReadWholeFile(GlobalLogFile(2031, 3, 4, 6));
  // Two outer lines and the two nested ones.
  EXPECT_EQ(storage_test::SplitLines(file).size(), 4u);
}

// Options go to the shared logger by key. A refused key is reported as an Error line and leaves
// the logger valid.
TEST_F(LoggerTest, OptionsAndRefusedKeys) {
  VBase::Logger* logger = VBase::GetLogger();
  ASSERT_NE(logger, nullptr);
  DebugCapture capture;
  logger->SetOption("NoSuchOption", 3);
  logger->SetOption(nullptr, 3);
  logger->SetOption("LogMode", 2);
  logger->SetOption("LogSingleSizeLimit", 4);
  logger->SetOption("LogExceedOp", 1);
  std::vector<std::string> texts = capture.Texts();
  // One text for the unknown key and one for the null key; the three accepted keys print nothing.
  ASSERT_EQ(texts.size(), 2u);
  ParsedLine p;
  ASSERT_TRUE(ParseLogLine(texts[0].substr(0, texts[0].size() - 1), &p));
  EXPECT_EQ(p.level, "Error");
  EXPECT_EQ(p.message, "Logger invalid key NoSuchOption");
  ASSERT_TRUE(ParseLogLine(texts[1].substr(0, texts[1].size() - 1), &p));
  EXPECT_EQ(p.message, "Logger SetOption key is NULL");
  EXPECT_TRUE(logger->IsValid());

  // Without console output the line still reaches the file and the callback.
  FixedClock clock;
  FixedClock::SetLocal(2031, 3, 4, 7, 0, 0);
  VBase::SetLogCallback(&RecordingCallback);
  VBase::SetLogConsoleOutput(false);
  capture.Clear();
  VBase::WriteLog(VBase::kLogInfo, "x.cpp", 3, "fn", "quiet-J1");
  EXPECT_TRUE(capture.Texts().empty());
  EXPECT_EQ(CallbackLines().size(), 1u);
  EXPECT_NE(storage_test::ReadWholeFile(GlobalLogFile(2031, 3, 4, 7)).find("quiet-J1"),
            std::string::npos);
  VBase::SetLogConsoleOutput(true);
  VBase::WriteLog(VBase::kLogInfo, "x.cpp", 3, "fn", "loud-J1");
  EXPECT_EQ(capture.Containing("loud-J1").size(), 1u);
}

namespace {

// The configuration as a table of (module, key) -> text; absent keys give the default.
std::map<std::pair<std::string, std::string>, std::string> g_config;

// Stands in for the configuration. The logger's own default comes back when the key is absent,
// which differs from a key that is present with unusable text.
VBase::VString ReadTestConfig(const char* module, const char* key, const char* defaultValue) {
  auto found = g_config.find({module, key});
  return found == g_config.end() ? VBase::VString(defaultValue)
                                 : VBase::VString(found->second.c_str());
}

}  // namespace

// The level under "VornaCore" is taken before the one under "Vorna", and either beats the level
// passed in. With own "Debug", core "Event" and 4 passed, the result is 3. Names match in any
// letter case, so "info" gives 1. An unknown core name does not fall back to the own key:
// "Warning" with "Bogus" and 0 passed stays at 0.
TEST_F(LoggerTest, ConfiguredLogLevelOverridesTheGamesLevel) {
  struct Case {
    const char* own;   // "LogLevel" under "Vorna", null when absent
    const char* core;  // "LogLevel" under "VornaCore", null when absent
    int set;
    int expected;
  };
  const Case cases[] = {
      {nullptr, "warning", 0, 2}, {nullptr, "Verbose", 0, 0}, {"Error", nullptr, 1, 4},
      {"Debug", "Event", 4, 3},   {"Debug", "", 4, 4},        {"info", nullptr, 3, 1},
      {nullptr, "NONE", 0, 5},    {"Warning", "Bogus", 0, 0}, {nullptr, nullptr, 3, 3},
  };
  VBase::SetConfigStringReader(&ReadTestConfig);
  for (const Case& c : cases) {
    g_config.clear();
    if (c.own != nullptr) g_config[{"Vorna", "LogLevel"}] = c.own;
    if (c.core != nullptr) g_config[{"VornaCore", "LogLevel"}] = c.core;
    // The configuration is read during this call, so the table must be filled first.
    VBase::SetLogLevel(c.set);
    EXPECT_EQ(VBase::GetLogger()->GetLevel(), c.expected)
        << (c.own ? c.own : "-") << " / " << (c.core ? c.core : "-") << " / " << c.set;
  }
  g_config.clear();
}

namespace {

// Answers a single integer key and hands back the caller's default for the other numeric and
// boolean reads.
class WispProvider : public VBase::ISettingsProvider {
 public:
  explicit WispProvider(int mode) : m_mode(mode) {}
  int GetInt(const char* key, int defaultValue) override {
    return std::strcmp(key, "VornaWispLogMode") == 0 ? m_mode : defaultValue;
  }
  int64_t GetLong(const char*, int64_t d) override { return d; }
  double GetDouble(const char*, double d) override { return d; }
  bool GetBool(const char*, bool d) override { return d; }
  bool GetString(const char*, char*, int*, const char*) override { return false; }

 private:
  int m_mode;
};

// A null session makes the call one with a missing parameter. The negative second error code
// checks that its sign is printed.
void WispCall(const char* session) {
  VBase::WispLog(VBase::kLogWarning, "w.cpp", 9, "wfn", "mod", session, 1, 2, 3, -4, "emsg", "user",
                 "resv", "note-K2 %d", 5);
}

}  // namespace

TEST_F(LoggerTest, WispLogWritesOnlyWhenTheSettingAsksForIt) {
  DebugCapture capture;
  // The parameter check comes before the setting is read: no provider is installed here, yet both
  // calls below report. The first lacks the session, the second the format.
  WispCall(nullptr);
  VBase::WispLog(VBase::kLogWarning, "w.cpp", 9, "wfn", "mod", "s", 1, 2, 3, 4, "e", "u", "r",
                 nullptr);
  std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // This report is bare text without the time and level fields, so it is compared whole and not
  // parsed.
  EXPECT_EQ(texts[0], "Error, Parameter is NULL.\n");
  EXPECT_EQ(texts[1], "Error, Parameter is NULL.\n");

  capture.Clear();
  WispCall("sess");  // no provider: the setting reads -1
  WispProvider off(0);
  VBase::SettingsProvider::GetInstance()->SetProvider(&off);
  WispCall("sess");
  // Covers both silent cases, the setting at -1 and at 0.
  EXPECT_TRUE(capture.Texts().empty());

  WispProvider on(1);
  VBase::SettingsProvider::GetInstance()->SetProvider(&on);
  WispCall("sess");
  texts = capture.Texts();
  ASSERT_EQ(texts.size(), 1u);
  ParsedLine p;
  ASSERT_TRUE(ParseLogLine(texts[0].substr(0, texts[0].size() - 1), &p));
  EXPECT_EQ(p.level, "Warning");
  EXPECT_EQ(p.file, "w.cpp");
  EXPECT_EQ(p.line, 9);
  EXPECT_EQ(p.function, "wfn");
  EXPECT_EQ(p.message,
            "|WispLog|  Module:mod Session:sess Stage:1 Status:2 ErrCode:3 ErrCode2:-4 "
            "ErrorMsg:emsg UserInfo:user Resv:resv note-K2 5");

  // The level filter applies to it as to any line.
  capture.Clear();
  // The setting still asks for the line, but Warning is below Error.
  VBase::SetLogLevel(VBase::kLogError);
  WispCall("sess");
  EXPECT_TRUE(capture.Texts().empty());
}

// Eight threads write 400 lines each, so each sink must end up with 3200 whole lines, none lost,
// doubled or mixed.
TEST_F(LoggerTest, EightThreadsLoggingAtOnceGiveOnlyWholeLines) {
  FixedClock clock;
  FixedClock::SetLocal(2031, 3, 4, 8, 0, 0);
  VBase::SetLogCallback(&RecordingCallback);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<unsigned long> threadIds(kThreads, 0);
  {
    DebugCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &threadIds] {
        // Each thread writes only its own slot and the slots are read after the joins, so no lock
        // is needed.
        threadIds[t] = static_cast<unsigned long>(gettid());
        for (int i = 0; i < kLines; ++i) {
          // Lines of different lengths, some longer than a pipe's atomic write.
          std::string pad(static_cast<size_t>((i * 37 + t * 101) % 5000), 'a' + t);
          // The thread number is also passed as the source line, which ties the line's header to
          // its body in the checks below. A pad such as 4810 letters, at t=0 i=130, takes the line
          // past the 4095-character limit, so it arrives cut.
          VBase::WriteLog(VBase::kLogInfo, "mt.cpp", t, "worker", "mt-L3 t=%d i=%d %s", t, i,
                          pad.c_str());
        }
      });
    }
    // Joined while the capture is alive, so it has seen each line before the counts are taken.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& text : capture.Containing("mt-L3")) {
      ASSERT_EQ(text.find('\n'), text.size() - 1);
    }
    EXPECT_EQ(capture.Containing("mt-L3").size(), static_cast<size_t>(kThreads * kLines));
  }
  // The calls came from eight threads but did not overlap.
  EXPECT_EQ(g_maxCallbacksInside.load(), 1);
  EXPECT_EQ(CallbackLines().size(), static_cast<size_t>(kThreads * kLines));

  std::vector<std::string> lines =
      storage_test::SplitLines(storage_test::ReadWholeFile(GlobalLogFile(2031, 3, 4, 8)));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::pair<int, int>> seen;
  for (const std::string& line : lines) {
    ParsedLine p;
    ASSERT_TRUE(ParseLogLine(line, &p)) << line.substr(0, 120);
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(p.message.c_str(), "mt-L3 t=%d i=%d", &t, &i), 2);
    ASSERT_GE(t, 0);
    // These bounds must be asserted, not just expected, because t indexes threadIds next.
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(p.line, t);
    EXPECT_EQ(p.threadId, threadIds[t]);
    // The message body is one thread's letter only: no other line ran into it.
    size_t body = p.message.find(' ', p.message.find("i=")) + 1;
    // An empty pad, as at t=0 i=0, puts body at the end of the message, where the search finds
    // nothing and passes.
    EXPECT_EQ(p.message.find_first_not_of(static_cast<char>('a' + t), body), std::string::npos);
    seen.insert({t, i});
  }
  // As many distinct pairs as lines means no line is missing or repeated.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(LoggerTest, LevelAndOptionsMayChangeWhileThreadsLog) {
  FixedClock clock;
  FixedClock::SetLocal(2031, 3, 4, 9, 0, 0);
  std::atomic<bool> stop{false};
  std::thread changer([&stop] {
    for (int round = 0; !stop.load(); ++round) {
      // Even rounds drop the Warning lines and set the callback, odd rounds let them through
      // without it. The console switch turns on a cycle of three, so six rounds meet each
      // combination.
      VBase::SetLogLevel(round % 2 == 0 ? VBase::kLogError : VBase::kLogInfo);
      VBase::SetLogConsoleOutput(round % 3 != 0);
      VBase::SetLogCallback(round % 2 == 0 ? &RecordingCallback : nullptr);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        VBase::WriteLog(VBase::kLogWarning, "race.cpp", t, "writer", "race-N5 t=%d i=%d", t, i);
        (void)VBase::IsLogLevelEnabled(VBase::kLogWarning);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Set only after the writers are done, so the settings keep changing for as long as they log.
  stop = true;
  changer.join();
  // Whatever got through is whole lines, each at most once.
  std::vector<std::string> lines =
      storage_test::SplitLines(storage_test::ReadWholeFile(GlobalLogFile(2031, 3, 4, 9)));
  // Four writers of 300 lines give the upper bound. There is no lower one, as the number dropped
  // depends on timing.
  EXPECT_LE(lines.size(), 1200u);
  std::set<std::string> unique;
  for (const std::string& line : lines) {
    ParsedLine p;
    ASSERT_TRUE(ParseLogLine(line, &p)) << line;
    EXPECT_EQ(p.message.rfind("race-N5 t=", 0), 0u);
    // The t and i values make each message unique, so a failed insert means a line was written
    // twice.
    EXPECT_TRUE(unique.insert(p.message).second) << p.message;
  }
  // The changer may have stopped with Error in force, which would drop the Warning line below.
  VBase::SetLogLevel(VBase::kLogInfo);
  VBase::WriteLog(VBase::kLogWarning, "race.cpp", 1, "writer", "race-N5 after");
  EXPECT_NE(storage_test::ReadWholeFile(GlobalLogFile(2031, 3, 4, 9)).find("race-N5 after"),
            std::string::npos);
}

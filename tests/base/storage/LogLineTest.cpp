// The line format, the level filter, the cut at 4095 characters, errno, and the path taken
// before the logger exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "LogLineParser.h"
#include "StorageEnvironment.h"
#include "StorageTestSupport.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"
#include "base/storage/log/Logger.h"
#include "base/system/Clock.h"

using storage_test::DebugCapture;
using storage_test::FixedClock;
using storage_test::ParsedLine;
using storage_test::ParseLogLine;
using storage_test::ScopedTimeZone;

namespace {

// Restores the default level after each test.
class LogLineTest : public ::testing::Test {
 protected:
  void TearDown() override { VBase::SetLogLevel(VBase::kLogInfo); }
};

// The debugger texts holding marker, each checked to be one line ending in one line feed.
std::vector<std::string> LinesWith(const DebugCapture& capture, const std::string& marker) {
  std::vector<std::string> lines;
  for (const std::string& text : capture.Containing(marker)) {
    EXPECT_EQ(text.back(), '\n') << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    lines.push_back(text.substr(0, text.size() - 1));
  }
  return lines;
}

int64_t SecondsOf(const ParsedLine& p) {
  return storage_test::LocalSeconds(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

// The line of an Info message of module "Vorna" on this thread as the C library prints the
// format: the message printed into a buffer of kLogBufferSize bytes, then the line into another.
std::string ReferenceLine(int64_t seconds, long nanoseconds, const char* fileName, int line,
                          const std::string& func, const char* message) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  // Both are cut where their buffers end, as the lines are.
  char text[VBase::kLogBufferSize];
  if (std::snprintf(text, sizeof text, "%s", message) < 0) return "";
  char out[VBase::kLogBufferSize];
  const int n = std::snprintf(
      out, sizeof out, "[%.4d-%.2d-%.2d %.2d:%.2d:%.2d %.3d] | %s | [%s] |%u| %s:%d|%s| %s",
      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
      local.tm_sec, static_cast<int>(nanoseconds / 1000000), "Info", "Vorna",
      static_cast<unsigned>(gettid()), fileName, line, func.c_str(), text);
  return n < 0 ? "" : out;
}

}  // namespace

TEST_F(LogLineTest, LineCarriesLocalTimeLevelModuleThreadSourceAndMessage) {
  DebugCapture capture;
  // The library's own clock on both sides: libc's time() reads a coarser clock that may lag
  // the one the line is stamped from.
  const int64_t before = VBase::CTime::GetCurTime();
  VBase::WriteLog(VBase::kLogWarning, "/home/dev/src/base/Thing.cpp", 321, "VBase::Thing::Do",
                  "value %d and %s", 7, "text-A1");
  const int64_t after = VBase::CTime::GetCurTime();
  std::vector<std::string> lines = LinesWith(capture, "text-A1");
  ASSERT_EQ(lines.size(), 1u);
  ParsedLine p;
  ASSERT_TRUE(ParseLogLine(lines[0], &p)) << lines[0];
  EXPECT_EQ(p.level, "Warning");
  EXPECT_EQ(p.module, "Vorna");
  EXPECT_EQ(p.threadId, static_cast<unsigned long>(gettid()));
  EXPECT_EQ(p.file, "Thing.cpp");
  EXPECT_EQ(p.line, 321);
  EXPECT_EQ(p.function, "VBase::Thing::Do");
  EXPECT_EQ(p.message, "value 7 and text-A1");
  // The calendar fields are those of localtime_r somewhere between the two readings.
  EXPECT_GE(SecondsOf(p), before);
  EXPECT_LE(SecondsOf(p), after);
  struct tm local {};
  localtime_r(&before, &local);
  EXPECT_EQ(p.year, local.tm_year + 1900);
  EXPECT_GE(p.millisecond, 0);
  EXPECT_LE(p.millisecond, 999);
}

TEST_F(LogLineTest, TimeIsLocalWithMillisecondsOfTheClock) {
  // Central European zone, standard time in January, daylight saving time in July.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  FixedClock clock;
  struct Case {
    int64_t seconds;
    long nanoseconds;
    const char* head;
  };
  const Case cases[] = {
      {1767355205, 987654321, "[2026-01-02 13:00:05 987] | Info | [Vorna] |"},  // 12:00:05 UTC
      {1782907199, 1000000, "[2026-07-01 13:59:59 001] | Info | [Vorna] |"},    // 11:59:59 UTC
      {1767225599, 999999999, "[2026-01-01 00:59:59 999] | Info | [Vorna] |"},  // 23:59:59 UTC
  };
  for (const Case& c : cases) {
    FixedClock::Set(c.seconds, c.nanoseconds);
    char line[VBase::kLogBufferSize];
    VBase::FormatLogLine(line, VBase::kLogInfo, "f.cpp", 1, "fn", "Vorna", "m");
    EXPECT_EQ(std::string(line).substr(0, std::strlen(c.head)), c.head);
  }
}

TEST_F(LogLineTest, LevelNamesAndUnknownLevels) {
  struct Case {
    int level;
    const char* name;
  };
  const Case cases[] = {{-1, "Unkonwn"}, {0, "Debug"},   {1, "Info"},
                        {2, "Warning"},  {3, "Event"},   {4, "Error"},
                        {5, "Unkonwn"},  {6, "Unkonwn"}, {2147483647, "Unkonwn"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(VBase::GetLogLevelName(c.level), c.name) << c.level;
    char line[VBase::kLogBufferSize];
    VBase::FormatLogLine(line, c.level, "f.cpp", 1, "fn", "Vorna", "m");
    ParsedLine p;
    ASSERT_TRUE(ParseLogLine(line, &p)) << line;
    EXPECT_EQ(p.level, c.name);
  }
  // Levels above Error pass any threshold up to theirs and print as unknown.
  DebugCapture capture;
  VBase::WriteLog(5, "f.cpp", 1, "fn", "level-five-B2");
  VBase::WriteLog(9, "f.cpp", 1, "fn", "level-nine-B2");
  std::vector<std::string> lines = LinesWith(capture, "-B2");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("| Unkonwn | [Vorna] |"), std::string::npos);
  EXPECT_NE(lines[1].find("| Unkonwn | [Vorna] |"), std::string::npos);
}

TEST_F(LogLineTest, SourceFileNameIsTheLastPathPiece) {
  struct Case {
    const char* file;
    const char* shown;
  };
  const Case cases[] = {
      {"C:\\work\\src\\Net\\Socket.cpp", "Socket.cpp"},
      {"/work/src/net/Socket.cpp", "Socket.cpp"},
      {"Socket.cpp", "Socket.cpp"},
      {"a/b\\c.cpp", "c.cpp"},
      {"a\\b/c.cpp", "b/c.cpp"},  // a backslash wins over a later slash
      {"dir/", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    char line[VBase::kLogBufferSize];
    VBase::FormatLogLine(line, VBase::kLogInfo, c.file, 12, "fn", "Vorna", "m");
    ParsedLine p;
    ASSERT_TRUE(ParseLogLine(line, &p)) << line;
    EXPECT_EQ(p.file, c.shown) << (c.file ? c.file : "(null)");
    EXPECT_EQ(p.line, 12);
  }
}

TEST_F(LogLineTest, LevelFilterDropsLinesBelowTheLevel) {
  DebugCapture capture;
  VBase::SetLogLevel(VBase::kLogWarning);
  EXPECT_FALSE(VBase::IsLogLevelEnabled(VBase::kLogDebug));
  EXPECT_FALSE(VBase::IsLogLevelEnabled(VBase::kLogInfo));
  EXPECT_TRUE(VBase::IsLogLevelEnabled(VBase::kLogWarning));
  EXPECT_TRUE(VBase::IsLogLevelEnabled(VBase::kLogError));
  for (int level = VBase::kLogDebug; level <= VBase::kLogError; ++level) {
    VBase::WriteLog(level, "f.cpp", 1, "fn", "filter-C3 %d", level);
  }
  std::vector<std::string> lines = LinesWith(capture, "filter-C3");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("| Warning |"), std::string::npos);
  EXPECT_NE(lines[1].find("| Event |"), std::string::npos);
  EXPECT_NE(lines[2].find("| Error |"), std::string::npos);
  EXPECT_NE(lines[2].find("filter-C3 4"), std::string::npos);

  // Level None silences everything that is ever written.
  VBase::SetLogLevel(VBase::kLogNone);
  VBase::WriteLog(VBase::kLogError, "f.cpp", 1, "fn", "silenced-C3");
  EXPECT_TRUE(capture.Containing("silenced-C3").empty());
}

TEST_F(LogLineTest, MessageAndLineAreCutAt4095Characters) {
  const std::string big(5000, 'x');
  char line[VBase::kLogBufferSize];
  int length = VBase::FormatLogLine(line, VBase::kLogInfo, "f.cpp", 1, "fn", "Vorna", big.c_str());
  EXPECT_EQ(length, 4095);
  EXPECT_EQ(std::strlen(line), 4095u);

  DebugCapture capture;
  VBase::WriteLog(VBase::kLogInfo, "f.cpp", 1, "fn", "cut-D4%s", big.c_str());
  VBase::DebugLog(VBase::kLogInfo, "f.cpp", 1, "fn", "cut-D4%s", big.c_str());
  std::vector<std::string> lines = LinesWith(capture, "cut-D4");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& text : lines) {
    EXPECT_EQ(text.size(), 4095u);
    ParsedLine p;
    ASSERT_TRUE(ParseLogLine(text, &p));
    EXPECT_EQ(p.message, "cut-D4" + std::string(p.message.size() - 6, 'x'));
  }
  // A message that fits exactly is kept whole.
  capture.Clear();
  VBase::WriteLog(VBase::kLogInfo, "f.cpp", 1, "fn", "%s", "short-D4");
  ASSERT_EQ(LinesWith(capture, "short-D4").size(), 1u);
}

// Fields before the message that come near the 4095-character limit or pass it, through every
// path that builds a line: each line is the C library's printing of the format, cut at 4095
// characters, in the debugger output, in the hourly file and from FormatLogLine alike.
TEST_F(LogLineTest, LinesNearAndPastTheLimitAreTheFormatPrintedByTheCLibrary) {
  FixedClock clock;
  const int64_t seconds = storage_test::LocalSeconds(2034, 5, 6, 7, 8, 9);
  const long nanoseconds = 123456789;
  FixedClock::Set(seconds, nanoseconds);
  const char* const path = "/src/dir\\Limit.cpp";
  const std::string shortMessage = "limit-P7";
  const std::string longMessage = "limit-P7" + std::string(5000, 'q');
  // The function name of each case brings the line before the message to the length given.
  const size_t bare = ReferenceLine(seconds, nanoseconds, "Limit.cpp", 12, "", "").size();
  const size_t heads[] = {bare + 1, 4000, 4060, 4094, 4095, 4096, 5000};
  std::string expectedFile;
  DebugCapture capture;
  for (size_t head : heads) {
    for (const std::string* message : {&shortMessage, &longMessage}) {
      const std::string func(head - bare, 'f');
      const std::string expected =
          ReferenceLine(seconds, nanoseconds, "Limit.cpp", 12, func, message->c_str());
      char line[VBase::kLogBufferSize];
      const int length = VBase::FormatLogLine(line, VBase::kLogInfo, path, 12, func.c_str(),
                                              "Vorna", message->c_str());
      EXPECT_EQ(std::string(line, static_cast<size_t>(length)), expected) << head;
      capture.Clear();
      VBase::WriteLog(VBase::kLogInfo, path, 12, func.c_str(), "%s", message->c_str());
      VBase::DebugLog(VBase::kLogInfo, path, 12, func.c_str(), "%s", message->c_str());
      const std::vector<std::string> texts = capture.Texts();
      ASSERT_EQ(texts.size(), 2u) << head;
      EXPECT_EQ(texts[0], expected + "\n") << head;
      EXPECT_EQ(texts[1], expected + "\n") << head;
      expectedFile += expected + "\n";
    }
  }

  // A message that holds a zero byte ends there; one that cannot be printed is empty; one that
  // prints errno prints the caller's.
  capture.Clear();
  VBase::WriteLog(VBase::kLogInfo, path, 12, "fn", "nul-%c-after", '\0');
  VBase::WriteLog(VBase::kLogInfo, path, 12, "fn", "bad-%ls", L"\xD800");
  errno = EACCES;
  VBase::WriteLog(VBase::kLogInfo, path, 12, "fn", "errno-%m");
  const std::string endsEarly = ReferenceLine(seconds, nanoseconds, "Limit.cpp", 12, "fn", "nul-");
  const std::string empty = ReferenceLine(seconds, nanoseconds, "Limit.cpp", 12, "fn", "");
  const std::string withErrno = ReferenceLine(seconds, nanoseconds, "Limit.cpp", 12, "fn",
                                              ("errno-" + std::string(strerror(EACCES))).c_str());
  EXPECT_EQ(capture.Texts(),
            (std::vector<std::string>{endsEarly + "\n", empty + "\n", withErrno + "\n"}));
  expectedFile += endsEarly + "\n" + empty + "\n" + withErrno + "\n";

  EXPECT_EQ(storage_test::ReadWholeFile(std::string(VBase::CPath::GetCachePath()) +
                                        "VornaSDKLog/Vorna/Vorna_2034050607.log"),
            expectedFile);
}

TEST_F(LogLineTest, LogCallsKeepErrno) {
  DebugCapture capture;
  struct Call {
    const char* name;
    void (*log)();
  };
  const Call calls[] = {
      {"written", [] { VBase::WriteLog(VBase::kLogError, "f.cpp", 1, "fn", "errno-E5 %d", 1); }},
      {"filtered", [] { VBase::WriteLog(VBase::kLogDebug, "f.cpp", 1, "fn", "errno-E5 %d", 2); }},
      {"debug", [] { VBase::DebugLog(VBase::kLogDebug, "f.cpp", 1, "fn", "errno-E5 %d", 3); }},
      {"bad format", [] { VBase::WriteLog(VBase::kLogError, "f.cpp", 1, "fn", "%ls", L"\xD800"); }},
  };
  for (const Call& call : calls) {
    errno = EACCES;
    call.log();
    EXPECT_EQ(errno, EACCES) << call.name;
  }
  EXPECT_EQ(capture.Containing("errno-E5").size(), 2u);
}

TEST_F(LogLineTest, NullFormatOrMessageWritesNothing) {
  DebugCapture capture;
  VBase::WriteLog(VBase::kLogError, "f.cpp", 1, "fn", nullptr);
  VBase::DebugLog(VBase::kLogError, "f.cpp", 1, "fn", nullptr);
  VBase::WriteLogToDebugger(VBase::kLogError, "f.cpp", 1, "fn", nullptr);
  EXPECT_TRUE(capture.Texts().empty());
}

TEST_F(LogLineTest, BeforeTheLoggerEveryLevelReachesTheDebuggerOutput) {
  const storage_test::BeforeLoggerRecord& early = storage_test::g_beforeLogger;
  EXPECT_FALSE(early.loggerExisted);
  EXPECT_TRUE(early.debugEnabled);
  EXPECT_EQ(early.errnoAfter, ENOTTY);
  ASSERT_FALSE(early.text.empty());
  EXPECT_EQ(early.text.back(), '\n');
  ParsedLine p;
  ASSERT_TRUE(ParseLogLine(early.text.substr(0, early.text.size() - 1), &p)) << early.text;
  EXPECT_EQ(p.level, "Debug");
  EXPECT_EQ(p.file, "Probe.cpp");
  EXPECT_EQ(p.line, 7);
  EXPECT_EQ(p.function, "Probe");
  EXPECT_EQ(p.message, "early 42");
  EXPECT_EQ(early.wispText,
            "|WispLog|  Module:mod Session:sess Stage:1 Status:2 ErrCode:3 ErrCode2:4 "
            "ErrorMsg:em UserInfo:ui Resv:rv early wisp 6\n");
  // The level stored before the logger existed was applied when it was created.
  EXPECT_EQ(storage_test::g_atLoad.levelAfterStart, VBase::kLogWarning);

  // Once the logger is ready, the same call is filtered by the level (Info by default).
  DebugCapture capture;
  VBase::WriteLog(VBase::kLogDebug, "/src/early/Probe.cpp", 7, "Probe", "late-F6");
  EXPECT_TRUE(capture.Containing("late-F6").empty());
}

TEST_F(LogLineTest, LoadTimeStartCreatesTheLoggerAndFixesTheFolders) {
  ASSERT_NE(VBase::GetLogger(), nullptr);
  EXPECT_TRUE(VBase::IsLoggerReady());
  EXPECT_EQ(VBase::GetLogger()->GetModuleName(), VBase::VString("Vorna"));
  ASSERT_NE(VBase::CPath::GetAppPath(), nullptr);
  EXPECT_EQ(std::string(VBase::CPath::GetAppPath()), storage_test::WorkingDirectory());

  const std::vector<std::string>& texts = storage_test::g_atLoad.debugTexts;
  int initLines = 0;
  int threadLines = 0;
  for (const std::string& text : texts) {
    ParsedLine p;
    if (!ParseLogLine(text.substr(0, text.size() - 1), &p)) continue;
    if (p.message.rfind("log init module Vorna, logMode 0, sync:1, use mmap:1, mmap cost ", 0) ==
        0) {
      ++initLines;
      EXPECT_EQ(p.level, "Info");
    }
    if (p.message.rfind("CreateThread RemoveOldLogFilesThread:0x", 0) == 0) ++threadLines;
  }
  EXPECT_EQ(initLines, 1);
  EXPECT_EQ(threadLines, 1);

  // A second start changes nothing.
  VBase::Logger* logger = VBase::GetLogger();
  DebugCapture capture;
  VBase::StartAtLoad();
  VBase::CreateLogger();
  EXPECT_EQ(VBase::GetLogger(), logger);
  EXPECT_TRUE(capture.Containing("log init module").empty());
}

TEST_F(LogLineTest, VersionTexts) {
  EXPECT_STREQ(VBase::GetCoreVersion(), "1.2.10.1856");
  const std::string hash = VBase::GetCoreVersionHash();
  ASSERT_EQ(hash.size(), 40u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
}

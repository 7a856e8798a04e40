// Second look at the log and file layers: options that must not reach an existing file writer,
// the texts of the file writer's own trouble, and lines that must stay out of the log files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LogLineParser.h"
#include "StorageTestSupport.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/FileLogger.h"
#include "base/storage/log/Log.h"
#include "base/storage/log/Logger.h"

using storage_test::DebugCapture;
using storage_test::FixedClock;
using storage_test::ListFolder;
using storage_test::ParsedLine;
using storage_test::ParseLogLine;
using storage_test::ReadWholeFile;
using VBase::VFileLogger;

namespace {

std::string LogFolder(const std::string& module) {
  return storage_test::WorkingDirectory() + "/Cache/VornaSDKLog/" + module;
}

// The message and level of the single debugger line that holds part.
bool OnlyLineWith(const DebugCapture& capture, const std::string& part, ParsedLine* out) {
  // A part found in several lines counts as failure just like a part found in none, so a message
  // that is reported twice is noticed.
  std::vector<std::string> texts = capture.Containing(part);
  if (texts.size() != 1u) return false;
  return ParseLogLine(texts[0].substr(0, texts[0].size() - 1), out);
}

// How many descriptors of this process are open on path.
int OpenDescriptorsOf(const std::string& path) {
  int count = 0;
  // On Linux this folder holds one symbolic link for each open descriptor, and the link's target
  // is the full path of the opened file. The path to look for must therefore be absolute and
  // spelled as the system resolves it.
  for (const std::string& fd : ListFolder("/proc/self/fd")) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + fd;
    // readlink adds no terminator, so the string below is built from the returned length. The
    // result is -1 for an entry that was closed since the listing, and such entries are skipped.
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) ++count;
  }
  return count;
}

}  // namespace

TEST(ReviewLoggerTest, SizeOptionsSetAfterInitDoNotReachTheFileWriter) {
  VBase::Logger* logger = VBase::GetLogger();
  ASSERT_NE(logger, nullptr);
  FixedClock clock;
  // The fixed hour gives this test a log file of its own, since the hour is part of the file name.
  // The tests below that write use hours 7 and 8.
  FixedClock::SetLocal(2032, 4, 5, 6, 0, 0);
  // A 1 MiB limit that stops writing would drop the lines below, were it handed on.
  logger->SetOption("LogSingleSizeLimit", 1);
  logger->SetOption("LogExceedOp", 1);
  VBase::SetLogConsoleOutput(false);
  // 300 lines of more than 4000 characters come to over 1,200,000 bytes, which is above the
  // 1,048,576 of a 1 MiB limit.
  const std::string pad(4000, 'p');
  for (int i = 0; i < 300; ++i) {
    VBase::WriteLog(VBase::kLogError, "r.cpp", 1, "fn", "big-R1 %d %s", i, pad.c_str());
  }
  VBase::SetLogConsoleOutput(true);
  // The logger is shared by the whole process, so the options are put back to 0 for the tests that
  // follow.
  logger->SetOption("LogSingleSizeLimit", 0);
  logger->SetOption("LogExceedOp", 0);
  char name[64];
  // The name is built from year, month, day and hour, here "/Vorna_2032040506.log".
  std::snprintf(name, sizeof(name), "/Vorna_%04d%02d%02d%02d.log", 2032, 4, 5, 6);
  const std::string file = ReadWholeFile(LogFolder("Vorna") + name);
  EXPECT_GT(file.size(), 1048576u);
  // The size shows that the file grew past the limit, and the count shows that no line was lost or
  // split on the way.
  EXPECT_EQ(storage_test::SplitLines(file).size(), 300u);
}

TEST(ReviewLoggerTest, InitLineNeverReachesALogFile) {
  const std::string folder = LogFolder("Vorna");
  // Every file in the folder is searched instead of one chosen by hour, because the init line
  // would belong to whatever hour the logger was started in.
  for (const std::string& name : ListFolder(folder)) {
    EXPECT_EQ(ReadWholeFile(folder + "/" + name).find("log init module"), std::string::npos)
        << name;
  }
}

TEST(ReviewFileLoggerTest, TimeStampTextsOfUnparsableNames) {
  struct Case {
    const char* name;
    const char* message;
  };
  // The rows follow three different complaints. A name without the expected single underscore and
  // extension is invalid as a whole, then the extension must be right, and last the time.
  // "20260102" fails there because it has 8 digits and lacks the two for the hour.
  const Case cases[] = {
      {"a_b_c.log", "logFile is invalid a_b_c.log"},
      {"readme", "logFile is invalid readme"},
      {"Vorna_2026010208", "logFile is invalid Vorna_2026010208"},
      {"Vorna_2026010208.txt", "logFile Ext is invalid Vorna_2026010208.txt , ext txt"},
      {"Vorna_20260102.log", "logTime is invalid Vorna_20260102.log"},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so that the count of one below covers this call alone.
    DebugCapture capture;
    EXPECT_EQ(VFileLogger::GetLogFileTimeStamp(c.name), 0) << c.name;
    std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 1u) << c.name;
    ParsedLine p;
    ASSERT_TRUE(ParseLogLine(texts[0].substr(0, texts[0].size() - 1), &p)) << texts[0];
    EXPECT_EQ(p.level, "Warning") << c.name;
    EXPECT_EQ(p.message, c.message);
  }
}

TEST(ReviewFileLoggerTest, FolderThatCannotBeCreatedDropsTheLineWithItsPath) {
  FixedClock clock;
  FixedClock::SetLocal(2032, 4, 5, 7, 0, 0);
  // The module's folder needs a parent that does not exist: its creation fails.
  VFileLogger writer("missing-parent/Module", 1, 0, 0);
  DebugCapture capture;
  // With no folder to write to, the line is dropped and the trouble is reported on the debugger
  // output, where the capture can see it.
  writer.Log2File("lost\n");
  ParsedLine p;
  ASSERT_TRUE(OnlyLineWith(capture, "CreatePath", &p));
  EXPECT_EQ(p.level, "Error");
  EXPECT_EQ(p.message, "CreatePath " + LogFolder("missing-parent/Module") + " failed!");
  VBase::VString path;
  EXPECT_FALSE(writer.GetFilePathByTime(path));  // no folder: no path either
  // The failed attempt must not leave the parent folder behind either.
  EXPECT_FALSE(VBase::CFile::Exist(LogFolder("missing-parent").c_str()));
}

TEST(ReviewFileLoggerTest, WriterWithoutSynchronousFlagClosesTheFileAfterEveryWrite) {
  FixedClock clock;
  FixedClock::SetLocal(2032, 4, 5, 8, 0, 0);
  VFileLogger blocks("Reopen", 0, 0, 0);
  VFileLogger lines("KeepOpen", 1, 0, 0);
  blocks.Log2File("a");
  lines.Log2File("a\n");
  // The second constructor argument also decides the extension: the writer given 0 uses ".jotlog"
  // and the one given 1 uses ".log".
  const std::string blockFile = LogFolder("Reopen") + "/Reopen_2032040508.jotlog";
  const std::string lineFile = LogFolder("KeepOpen") + "/KeepOpen_2032040508.log";
  EXPECT_EQ(OpenDescriptorsOf(blockFile), 0);
  // The count of 1 for the file kept open also proves that OpenDescriptorsOf can find a match,
  // which gives the 0 above its meaning.
  EXPECT_EQ(OpenDescriptorsOf(lineFile), 1);
  // The file has to be opened again for this write, and it must be opened for appending:
  // truncation would leave "b" instead of "ab".
  blocks.Log2File("b");
  EXPECT_EQ(ReadWholeFile(blockFile), "ab");
  EXPECT_EQ(OpenDescriptorsOf(blockFile), 0);
}

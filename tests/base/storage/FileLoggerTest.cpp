// The hourly log files: names and folders, the change of hour and a clock set back, the size
// limit with both exceed operations, files deleted underneath, time stamps of file names and
// the removal of old files. The hour is driven through the wall-clock seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/FileLogger.h"
#include "base/storage/log/Log.h"
#include "base/storage/log/Logger.h"

using storage_test::DebugCapture;
using storage_test::FixedClock;
using storage_test::ListFolder;
using storage_test::ReadWholeFile;
using storage_test::ScopedTimeZone;
using VBase::VFileLogger;

namespace {

// The zone of every test here: Central European time, with daylight saving in summer.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

std::string FolderOf(const std::string& module) {
  return storage_test::WorkingDirectory() + "/Cache/VornaSDKLog/" + module;
}

std::string FileName(const std::string& prefix, int year, int month, int day, int hour,
                     const char* extension = "log") {
  char name[64];
  std::snprintf(name, sizeof(name), "_%04d%02d%02d%02d.%s", year, month, day, hour, extension);
  return prefix + name;
}

// The log root under the cache folder, which the first write of any writer creates.
std::string EnsureLogRoot() {
  const std::string root = storage_test::WorkingDirectory() + "/Cache/VornaSDKLog";
  mkdir(root.c_str(), 0755);
  return root;
}

class FileLoggerTest : public ::testing::Test {
 protected:
  FileLoggerTest() : m_zone(kZone) {}
  ScopedTimeZone m_zone;
  FixedClock m_clock;
};

}  // namespace

TEST_F(FileLoggerTest, LinesOfOneHourShareAFileAndTheNextHourStartsAnother) {
  VFileLogger writer("Hours", 1, 0, 0);
  VBase::VString path;
  EXPECT_FALSE(writer.GetFilePathByTime(path));  // nothing written yet

  FixedClock::SetLocal(2026, 5, 6, 13, 10, 0);
  writer.Log2File("one\n");
  FixedClock::SetLocal(2026, 5, 6, 13, 59, 59);
  writer.Log2File("two\n");
  FixedClock::SetLocal(2026, 5, 6, 14, 0, 0);
  writer.Log2File("three\n");

  const std::string folder = FolderOf("Hours");
  EXPECT_EQ(ListFolder(folder),
            (std::vector<std::string>{"Hours_2026050613.log", "Hours_2026050614.log"}));
  EXPECT_EQ(ReadWholeFile(folder + "/Hours_2026050613.log"), "one\ntwo\n");
  EXPECT_EQ(ReadWholeFile(folder + "/Hours_2026050614.log"), "three\n");
  ASSERT_TRUE(writer.GetFilePathByTime(path));
  EXPECT_EQ(std::string(path.c_str()), folder + "/Hours_2026050614.log");

  // The clock set back an hour: the earlier file is opened again and appended to.
  FixedClock::SetLocal(2026, 5, 6, 13, 30, 0);
  writer.Log2File("four\n");
  EXPECT_EQ(ReadWholeFile(folder + "/Hours_2026050613.log"), "one\ntwo\nfour\n");

  // A change of day, month or year at the same hour is a new file too.
  const int dates[][3] = {{2026, 5, 7}, {2026, 6, 7}, {2027, 6, 7}};
  for (const auto& d : dates) {
    FixedClock::SetLocal(d[0], d[1], d[2], 13, 30, 0);
    writer.Log2File("x\n");
    EXPECT_EQ(ReadWholeFile(folder + "/" + FileName("Hours", d[0], d[1], d[2], 13)), "x\n");
  }
}

TEST_F(FileLoggerTest, FolderSitsUnderTheCacheFolder) {
  FixedClock::SetLocal(2026, 1, 2, 8, 0, 0);
  VFileLogger writer("Vorna2", 1, 0, 0);
  writer.Log2File("a\n", 2);
  writer.Log2File(nullptr, 5);  // ignored
  writer.Log2File("b", 0);      // ignored
  const std::string expected =
      storage_test::WorkingDirectory() + "/Cache/VornaSDKLog/Vorna2/Vorna2_2026010208.log";
  EXPECT_EQ(ReadWholeFile(expected), "a\n");
  VBase::VString path;
  ASSERT_TRUE(writer.GetFilePathByTime(path));
  EXPECT_EQ(std::string(path.c_str()), expected);

  // Nothing is written for null data or length 0: a fresh writer creates no folder.
  VFileLogger idle("Idle", 1, 0, 0);
  idle.Log2File(nullptr);
  idle.Log2File("", 0);
  EXPECT_FALSE(VBase::CFile::Exist(FolderOf("Idle").c_str()));
}

TEST_F(FileLoggerTest, LongModuleNamesAndTheAsynchronousExtension) {
  FixedClock::SetLocal(2026, 1, 2, 8, 0, 0);
  const std::string longName(110, 'm');
  VFileLogger longWriter(longName.c_str(), 1, 0, 0);
  longWriter.Log2File("x\n");
  EXPECT_EQ(ListFolder(FolderOf(longName)), (std::vector<std::string>{"VBase_2026010208.log"}));

  const std::string shorter(109, 'n');
  VFileLogger shortWriter(shorter.c_str(), 1, 0, 0);
  shortWriter.Log2File("x\n");
  EXPECT_EQ(ListFolder(FolderOf(shorter)),
            (std::vector<std::string>{FileName(shorter, 2026, 1, 2, 8)}));

  // Without the synchronous flag the file is "jotlog" and is closed after every write.
  VFileLogger blocks("Blocks", 0, 0, 0);
  blocks.Log2File("b1");
  blocks.Log2File("b2");
  EXPECT_EQ(ReadWholeFile(FolderOf("Blocks") + "/Blocks_2026010208.jotlog"), "b1b2");
}

TEST_F(FileLoggerTest, DeletedFileOrFolderIsCreatedAgain) {
  FixedClock::SetLocal(2026, 2, 3, 10, 0, 0);
  VFileLogger writer("Vanish", 1, 0, 0);
  writer.Log2File("first\n");
  const std::string file = FolderOf("Vanish") + "/Vanish_2026020310.log";
  ASSERT_EQ(ReadWholeFile(file), "first\n");

  ASSERT_EQ(unlink(file.c_str()), 0);
  writer.Log2File("second\n");
  EXPECT_EQ(ReadWholeFile(file), "second\n");

  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(rmdir(FolderOf("Vanish").c_str()), 0);
  writer.Log2File("third\n");
  EXPECT_EQ(ReadWholeFile(file), "third\n");
}

// Other changes around the open file, each seen on the next line: another file of the folder
// deleted leaves the lines in the open file (and a deletion after it is still seen); the file
// or its folder renamed away starts the file again at its path.
TEST_F(FileLoggerTest, RenamedFileOrFolderAndOtherFilesDeleted) {
  FixedClock::SetLocal(2026, 2, 3, 12, 0, 0);
  VFileLogger writer("Moves", 1, 0, 0);
  writer.Log2File("one\n");
  const std::string folder = FolderOf("Moves");
  const std::string file = folder + "/Moves_2026020312.log";
  ASSERT_EQ(ReadWholeFile(file), "one\n");

  const std::string other = folder + "/other.txt";
  ASSERT_TRUE(storage_test::WriteWholeFile(other, "x"));
  ASSERT_EQ(unlink(other.c_str()), 0);
  writer.Log2File("two\n");
  EXPECT_EQ(ReadWholeFile(file), "one\ntwo\n");
  ASSERT_EQ(unlink(file.c_str()), 0);
  writer.Log2File("three\n");
  EXPECT_EQ(ReadWholeFile(file), "three\n");

  const std::string moved = folder + "/moved.txt";
  ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
  writer.Log2File("four\n");
  EXPECT_EQ(ReadWholeFile(file), "four\n");
  EXPECT_EQ(ReadWholeFile(moved), "three\n");

  const std::string movedFolder = folder + "-moved";
  ASSERT_EQ(rename(folder.c_str(), movedFolder.c_str()), 0);
  writer.Log2File("five\n");
  EXPECT_EQ(ReadWholeFile(file), "five\n");
  EXPECT_EQ(ReadWholeFile(movedFolder + "/Moves_2026020312.log"), "four\n");
}

namespace {

// How many descriptors of this process are open on anonymous objects named name
// ("anon_inode:inotify", "anon_inode:[eventpoll]").
int OpenAnonymousDescriptors(const std::string& name) {
  int count = 0;
  for (const std::string& fd : ListFolder("/proc/self/fd")) {
    char target[256];
    const std::string link = "/proc/self/fd/" + fd;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == name) ++count;
  }
  return count;
}

}  // namespace

// With the descriptor limit reached after the file and the inotify descriptor, the watch cannot
// be made whole: the writer keeps no part of it and looks the file's path up on every line, so
// the lines still land and a deletion or a renamed folder is still seen on the next line.
TEST_F(FileLoggerTest, WriterWithoutDescriptorsForItsWatchStillSeesDeletions) {
  FixedClock::SetLocal(2026, 2, 3, 13, 0, 0);
  EnsureLogRoot();
  const std::string folder = FolderOf("Starved");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/Starved_2026020313.log";
  VFileLogger writer("Starved", 1, 0, 0);
  const int inotifyBefore = OpenAnonymousDescriptors("anon_inode:inotify");
  const int pollBefore = OpenAnonymousDescriptors("anon_inode:[eventpoll]");

  // The first line opens the file and makes the watch: room for two more descriptors only.
  const int lowest = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct rlimit tight = limit;
  tight.rlim_cur = static_cast<rlim_t>(lowest) + 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  writer.Log2File("one\n");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(ReadWholeFile(file), "one\n");
  EXPECT_EQ(OpenAnonymousDescriptors("anon_inode:inotify"), inotifyBefore);
  EXPECT_EQ(OpenAnonymousDescriptors("anon_inode:[eventpoll]"), pollBefore);

  writer.Log2File("two\n");
  EXPECT_EQ(ReadWholeFile(file), "one\ntwo\n");
  ASSERT_EQ(unlink(file.c_str()), 0);
  writer.Log2File("three\n");
  EXPECT_EQ(ReadWholeFile(file), "three\n");
  const std::string movedFolder = folder + "-moved";
  ASSERT_EQ(rename(folder.c_str(), movedFolder.c_str()), 0);
  writer.Log2File("four\n");
  EXPECT_EQ(ReadWholeFile(file), "four\n");
  EXPECT_EQ(ReadWholeFile(movedFolder + "/Starved_2026020313.log"), "three\n");
}

TEST_F(FileLoggerTest, UnusableFolderDropsTheLineAndTheWriterRecovers) {
  FixedClock::SetLocal(2026, 2, 3, 11, 0, 0);
  // A plain file where the module's folder belongs: the folder cannot be created.
  EnsureLogRoot();
  const std::string folder = FolderOf("Blocked");
  ASSERT_TRUE(storage_test::WriteWholeFile(folder, "not a folder"));
  VFileLogger writer("Blocked", 1, 0, 0);
  {
    DebugCapture capture;
    writer.Log2File("lost\n");
    // The folder "exists" (as a file) but no log file can be opened in it.
    EXPECT_EQ(capture.Containing("Failed to Open log files").size(), 1u);
    EXPECT_EQ(capture.Containing("OpenLogFile failed!").size(), 1u);
  }
  ASSERT_EQ(unlink(folder.c_str()), 0);
  writer.Log2File("kept\n");
  EXPECT_EQ(ReadWholeFile(folder + "/Blocked_2026020311.log"), "kept\n");

  VFileLogger opener("Opener", 1, 0, 0);
  DebugCapture capture;
  EXPECT_FALSE(opener.OpenLogFile("/nonexistent-folder/x.log"));
  EXPECT_EQ(capture.Containing("Failed to Open log files").size(), 1u);
}

TEST_F(FileLoggerTest, SizeLimitDeletesAndStartsAgain) {
  FixedClock::SetLocal(2026, 3, 1, 9, 0, 0);
  VFileLogger writer("Limit0", 1, 1, 0);
  const std::string file = FolderOf("Limit0") + "/Limit0_2026030109.log";
  const std::string chunk(65536, 'c');
  // 16 chunks make exactly 1 MiB, which is not above the limit: the 17th still goes in.
  for (int i = 0; i < 17; ++i) writer.Log2File(chunk.c_str());
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 17 * 65536);
  // The next write finds the file above 1048576 bytes: it starts the file again.
  writer.Log2File("fresh\n");
  EXPECT_EQ(ReadWholeFile(file), "fresh\n");
  writer.Log2File("more\n");
  EXPECT_EQ(ReadWholeFile(file), "fresh\nmore\n");
}

TEST_F(FileLoggerTest, SizeLimitStopsWritingUntilTheNextHour) {
  FixedClock::SetLocal(2026, 3, 1, 9, 0, 0);
  VFileLogger writer("Limit1", 1, 1, 1);
  const std::string folder = FolderOf("Limit1");
  const std::string chunk(700000, 'c');
  writer.Log2File(chunk.c_str());
  writer.Log2File(chunk.c_str());  // 700000 is not above the limit: written
  {
    DebugCapture capture;
    writer.Log2File("dropped\n");
    writer.Log2File("dropped too\n");
    EXPECT_EQ(capture.Containing("_logFile size exceed return").size(), 2u);
  }
  EXPECT_EQ(ReadWholeFile(folder + "/Limit1_2026030109.log"), chunk + chunk);

  FixedClock::SetLocal(2026, 3, 1, 10, 0, 0);
  writer.Log2File("resumed\n");
  EXPECT_EQ(ReadWholeFile(folder + "/Limit1_2026030110.log"), "resumed\n");

  // Any other exceed operation never checks.
  VFileLogger unchecked("Limit7", 1, 1, 7);
  for (int i = 0; i < 3; ++i) unchecked.Log2File(chunk.c_str());
  struct stat info {};
  ASSERT_EQ(stat((FolderOf("Limit7") + "/Limit7_2026030110.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 3 * 700000);
}

TEST_F(FileLoggerTest, TimeStampOfAFileNameIsItsLocalStandardTimeHour) {
  // Expected values: /usr/bin/python3 under TZ=CET-1CEST,M3.5.0,M10.5.0/3,
  // int(time.mktime((Y, M, D, H, 0, 0, 0, 0, 0))), daylight-saving flag 0.
  struct Case {
    const char* name;
    int64_t expected;
  };
  const Case cases[] = {
      {"Vorna_2026010208.log", 1767337200},
      {"Vorna_2026070112.jotlog", 1782903600},  // summer, still read as standard time
      {"Vorna_1999123123.log", 946677600},
      {"Vorna_2038011904.log", 2147482800},
      {"Vorna_2038011905.log", 2147486400},  // past the 32-bit range
      {"VBase_2100022823.log", 4107535200},
      {"Vorna_20260102.log", 0},       // eight digits
      {"Vorna_202601020800.log", 0},   // twelve digits
      {"Vorna_2026010208.txt", 0},     // other extension
      {"Vorna_2026010208.LOG", 0},     // extensions are compared exactly
      {"Vor_na_2026010208.log", 0},    // a second "_"
      {"Vorna_2026010208.log.gz", 0},  // a second "."
      {"Vorna_2026010208", 0},         // no extension
      {"Vorna_20260102O8.log", 0},     // a letter among the digits
      {"Vorna_+026010208.log", 0},     // a sign is not a digit
      {"readme", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VFileLogger::GetLogFileTimeStamp(c.name), c.expected) << c.name;
  }
  EXPECT_EQ(VFileLogger::GetLogFileTimeStamp(nullptr), 0);
}

TEST_F(FileLoggerTest, RemovalOfOldFilesKeepsRecentOnesAndRemovesStrayEntries) {
  // Winter: local time is standard time, so the hours of the names are exact.
  FixedClock::SetLocal(2026, 1, 20, 15, 0, 0);
  const std::string folder = FolderOf("Clean");
  VFileLogger writer("Clean", 1, 0, 0);
  writer.Log2File("today\n");  // creates the folder and the current hour's file
  const std::string today = FileName("Clean", 2026, 1, 20, 15);
  const std::vector<std::string> old = {FileName("Clean", 2026, 1, 9, 15),  // 11 days ago
                                        FileName("Clean", 2026, 1, 10, 14, "jotlog")};  // 241 h
  const std::string boundary = FileName("Clean", 2026, 1, 10, 15);  // exactly 240 hours
  const std::string recent = FileName("Clean", 2026, 1, 19, 23);
  for (const std::string& name : old)
    ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/" + name, ""));
  ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/" + boundary, ""));
  ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/" + recent, ""));
  ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/readme", "stray"));
  ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/Clean_2026012015.txt", "stray"));
  ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);

  DebugCapture capture;
  VFileLogger::RemoveOldLogFiles("Clean", 240, -1);
  EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{boundary, recent, today, "sub"}));
  EXPECT_EQ(capture.Containing("RemoveOldLog log fileName " + old[0]).size(), 1u);
  EXPECT_EQ(capture.Containing("RemoveOldLog log fileName readme").size(), 1u);

  // The current file is still the writer's: the next line lands in it.
  writer.Log2File("later\n");
  EXPECT_EQ(ReadWholeFile(folder + "/" + today), "today\nlater\n");
}

TEST_F(FileLoggerTest, RemovalByCountDeletesTheOldestFirst) {
  FixedClock::SetLocal(2026, 1, 20, 15, 0, 0);
  EnsureLogRoot();
  const std::string folder = FolderOf("Count");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::vector<std::string> names = {
      FileName("Count", 2026, 1, 20, 11), FileName("Count", 2026, 1, 20, 9),
      FileName("Count", 2026, 1, 20, 14), FileName("Count", 2026, 1, 20, 10),
      FileName("Count", 2026, 1, 20, 12)};
  for (const std::string& name : names)
    ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/" + name, ""));
  VFileLogger::RemoveOldLogFiles("Count", 240, 2);
  EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{FileName("Count", 2026, 1, 20, 12),
                                                          FileName("Count", 2026, 1, 20, 14)}));
  // The age limit still applies to the ones the count keeps.
  VFileLogger::RemoveOldLogFiles("Count", 2, 5);
  EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{FileName("Count", 2026, 1, 20, 14)}));
  // A missing folder is left alone.
  VFileLogger::RemoveOldLogFiles("NoSuchModule", 240, 0);
  EXPECT_FALSE(VBase::CFile::Exist(FolderOf("NoSuchModule").c_str()));
}

TEST_F(FileLoggerTest, LoggerInterfaceRemovesItsOwnModulesFiles) {
  FixedClock::SetLocal(2026, 1, 20, 15, 0, 0);
  // The process logger writes this hour's file; an old one is put beside it.
  VBase::WriteLog(4, "f.cpp", 1, "fn", "current-M4");
  const std::string folder = FolderOf("Vorna");
  const std::string current = FileName("Vorna", 2026, 1, 20, 15);
  ASSERT_TRUE(VBase::CFile::Exist((folder + "/" + current).c_str()));
  const std::string old = FileName("Vorna", 2001, 1, 1, 0);
  ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/" + old, ""));
  VBase::GetLogger()->RemoveOldLogFiles(240, -1);
  EXPECT_FALSE(VBase::CFile::Exist((folder + "/" + old).c_str()));
  EXPECT_TRUE(VBase::CFile::Exist((folder + "/" + current).c_str()));
}

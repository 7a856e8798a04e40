/*
 * Checks the exact text the life recorder saves in the bundle while a hand-moved clock supplies
 * the times. Entries are joined by '|', and a stage entry holds its number, its time and then its
 * results as code,time pairs. OnPause saves the text and OnDestroy reports and erases it, so the
 * cases call one of these and then read the key back. The last test chains three child processes
 * over one folder: the first saves, the second reports, the third finds nothing.
 */
#include <gtest/gtest.h>
#include <atomic>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CoreTestSupport.h"
#include "base/storage/bundle/Bundle.h"
#include "base/system/Clock.h"
#include "base/system/application/Application.h"
#include "core/monitor/VornaLifeRecorder.h"
#include "core/report/ReportModuleManager.h"

namespace {

using core_test::LogCapture;
using Vorna::VornaLifeRecorder;

const char kSection[] = "Vorna";
const char kKey[] = "VornaLifeRecorder";

// Read by the library's own threads too (the log cleaner reads the clock at start-up).
std::atomic<int64_t> g_now{1700000000};

timespec FixedClock() {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(g_now.load());
  ts.tv_nsec = 0;
  return ts;
}

// A fixed wall clock for the life of a test, and the record key cleared around it.
class LifeRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1700000000;
    m_previousClock = VBase::SetWallClockSource(&FixedClock);
    // The bundle is a singleton that outlives each test, so a record left by an earlier one would
    // otherwise reach this one.
    Bundle().RemoveKey(kSection, kKey);
    Bundle().RemoveKey(kSection, "MaxRecordErrorNum");
  }
  void TearDown() override {
    Bundle().RemoveKey(kSection, kKey);
    Bundle().RemoveKey(kSection, "MaxRecordErrorNum");
    VBase::SetWallClockSource(m_previousClock);
  }
  static VBase::Bundle& Bundle() { return VBase::Bundle::GetInstance(); }
  static std::string Saved() { return core_test::ToStd(Bundle().GetString(kSection, kKey, "")); }

 private:
  VBase::WallClockSource m_previousClock = nullptr;
};

TEST_F(LifeRecorderTest, SameStageTwiceAppendsOneEntry) {
  VornaLifeRecorder recorder;
  recorder.SetStage(1);
  g_now += 5;
  // Five seconds later but the same stage: the entry keeps its first time, 1700000000.
  recorder.SetStage(1);
  recorder.OnPause();
  EXPECT_EQ("sg:1;ts:1700000000", Saved());
}

TEST_F(LifeRecorderTest, RecordsAtMostTheConfiguredResultsPerStage) {
  ASSERT_TRUE(Bundle().SetInt(kSection, "MaxRecordErrorNum", 2));
  VornaLifeRecorder recorder;
  recorder.SetStage(4);
  // With a limit of 2, codes -1 and -2 are kept with times 1700000001 and 1700000002, and -3 is
  // dropped. The clock still moves, so stage 6 starts at 1700000004.
  for (int code = 1; code <= 3; ++code) {
    g_now += 1;
    recorder.RecordError(99, -code);  // the stage argument is not used
  }
  g_now += 1;
  recorder.SetStage(6);
  recorder.RecordError(4, 7000000000LL);  // 64-bit codes stay whole
  recorder.RecordError(4, 0);
  // Third result of stage 6, dropped: the count starts anew with the new stage, and a code of 0
  // uses up a place too.
  recorder.RecordError(4, 1);
  g_now += 1;
  recorder.SetStage(4);  // back to an earlier stage: a new entry
  recorder.OnPause();
  EXPECT_EQ(
      "sg:4;ts:1700000000;err:-1,1700000001;err:-2,1700000002|"
      "sg:6;ts:1700000004;err:7000000000,1700000004;err:0,1700000004|"
      "sg:4;ts:1700000005",
      Saved());
}

TEST_F(LifeRecorderTest, ResultBeforeAnyStageStartsTheText) {
  VornaLifeRecorder recorder;
  // With no stage entry yet, the result has no leading ';', and the stage that follows is still
  // set off by '|'.
  recorder.RecordError(0, 3);
  recorder.SetStage(1);
  recorder.OnPause();
  EXPECT_EQ("err:3,1700000000|sg:1;ts:1700000000", Saved());
}

TEST_F(LifeRecorderTest, PauseWritesOnlyWhatChanged) {
  LogCapture logs;
  VornaLifeRecorder recorder;
  recorder.OnPause();  // empty record: nothing
  EXPECT_FALSE(Bundle().HasKey(kSection, kKey));
  recorder.SetStage(1);
  recorder.OnPause();
  EXPECT_EQ("sg:1;ts:1700000000", Saved());
  EXPECT_EQ(1u, logs.Containing("save Vorna Life record info:sg:1;ts:1700000000").size());
  // With the key removed by hand, a repeated save would show up as the key coming back.
  Bundle().RemoveKey(kSection, kKey);
  recorder.OnPause();  // nothing new since the save
  EXPECT_FALSE(Bundle().HasKey(kSection, kKey));
  recorder.SetStage(4);
  recorder.OnPause();
  EXPECT_EQ("sg:1;ts:1700000000|sg:4;ts:1700000000", Saved());
}

TEST_F(LifeRecorderTest, DestroyAtStageZeroDoesNothing) {
  VornaLifeRecorder recorder;
  LogCapture logs;
  ASSERT_TRUE(Bundle().SetString(kSection, kKey, "sg:1;ts:5"));
  recorder.OnDestroy();
  EXPECT_EQ("sg:1;ts:5", Saved());
  EXPECT_TRUE(logs.Containing("stage info list:").empty());
}

TEST_F(LifeRecorderTest, DestroyReportsErasesAndEntersStageSeven) {
  VornaLifeRecorder recorder;
  recorder.SetStage(1);
  recorder.OnPause();
  ASSERT_TRUE(Bundle().HasKey(kSection, kKey));
  LogCapture logs;
  recorder.OnDestroy();
  EXPECT_EQ(1u, logs.Containing("stage info list:sg:1;ts:1700000000").size());
  EXPECT_FALSE(Bundle().HasKey(kSection, kKey));
  recorder.OnPause();  // clean after the report
  EXPECT_FALSE(Bundle().HasKey(kSection, kKey));
  recorder.SetStage(7);  // already there: nothing appended
  recorder.OnPause();
  EXPECT_FALSE(Bundle().HasKey(kSection, kKey));
  recorder.SetStage(6);  // the text was kept
  recorder.OnPause();
  EXPECT_EQ("sg:1;ts:1700000000|sg:6;ts:1700000000", Saved());
}

TEST_F(LifeRecorderTest, ApplicationPauseReachesTheRecorder) {
  VornaLifeRecorder recorder;
  recorder.SetStage(6);
  // No direct call to the recorder here: the application object passes the pause on.
  VBase::CApplication::GetInstance()->OnPause();
  EXPECT_EQ("sg:6;ts:1700000000", Saved());
}

// ---- across processes: one run saves, the next reports and erases ----

bool LocateFake(std::string* path) {
  *path = VORNA_FAKE_REPORT_PATH;
  return true;
}

// The DISABLED_ prefix keeps googletest from running this in an ordinary pass; the parent test
// below starts it by name in a child process.
TEST(LifeRecordChild, DISABLED_SetStagesAndPause) {
  g_now = 1700000000;
  VBase::SetWallClockSource(&FixedClock);
  VornaLifeRecorder& recorder = VornaLifeRecorder::GetInstance();
  recorder.SetStage(1);
  g_now += 3;
  recorder.SetStage(4);
  g_now += 1;
  recorder.RecordError(4, 0);
  g_now += 6;
  recorder.SetStage(6);
  // Seconds after the base time: stage 1 at 0, stage 4 at 3, its result at 4, stage 6 at 10.
  VBase::CApplication::GetInstance()->OnPause();
  EXPECT_EQ("sg:1;ts:1700000000|sg:4;ts:1700000003;err:0,1700000004|sg:6;ts:1700000010",
            core_test::ToStd(VBase::Bundle::GetInstance().GetString(kSection, kKey, "")));
}

TEST(LifeRecordChild, DISABLED_ReportAtStart) {
  Vorna::ReportModuleManager::SetLibraryLocator(&LocateFake);
  ASSERT_TRUE(VBase::Bundle::GetInstance().HasKey(kSection, kKey));
  // The locator and the capture must both be in place before the first GetInstance, which sets off
  // the report in this process.
  LogCapture logs;
  VornaLifeRecorder::GetInstance();
  // The fragment stops at the first '|'; the parent test checks the full record in the fake
  // library's log.
  EXPECT_EQ(1u, logs.Containing("stage info list:sg:1;ts:1700000000|").size());
  EXPECT_FALSE(VBase::Bundle::GetInstance().HasKey(kSection, kKey));
}

TEST(LifeRecordChild, DISABLED_NothingLeft) {
  Vorna::ReportModuleManager::SetLibraryLocator(&LocateFake);
  EXPECT_FALSE(VBase::Bundle::GetInstance().HasKey(kSection, kKey));
  LogCapture logs;
  VornaLifeRecorder::GetInstance();
  EXPECT_TRUE(logs.Containing("stage info list:").empty());
}

TEST(LifeRecordAcrossProcesses, NextProcessReportsTheRecordAndRemovesIt) {
  std::string dir = core_test::MakeFreshFolder("life-");
  ASSERT_FALSE(dir.empty());
  std::string log = dir + "/fake-report.log";
  std::vector<std::pair<std::string, std::string>> env = {{"VORNA_FAKE_REPORT_LOG", log}};

  ASSERT_EQ(0, core_test::RunSelf("LifeRecordChild.DISABLED_SetStagesAndPause", dir, env));
  EXPECT_TRUE(core_test::ReadLines(log).empty());

  ASSERT_EQ(0, core_test::RunSelf("LifeRecordChild.DISABLED_ReportAtStart", dir, env));
  std::vector<std::string> lines = core_test::ReadLines(log);
  const std::string record =
      "sg:1;ts:1700000000|sg:4;ts:1700000003;err:0,1700000004|sg:6;ts:1700000010";
  std::vector<std::string> expected;
  // The three prefixes are ten characters long with their closing space, so a longer id starting
  // with the same digits is not filtered out.
  for (const std::string& line : lines) {
    // The common parameters are checked by the report tests.
    if (line.compare(0, 10, "str 30003 ") != 0 && line.compare(0, 10, "str 30001 ") != 0 &&
        line.compare(0, 10, "str 30005 ") != 0) {
      expected.push_back(line);
    }
  }
  // The record is preceded by its length: 18 + 1 + 35 + 1 + 18 = 73 bytes here, so the line begins
  // "str 31500 73 sg:1".
  EXPECT_EQ((std::vector<std::string>{"load", "init 0||0", "create 2001 10060", "int 100002 1",
                                      "str 31500 " + std::to_string(record.size()) + " " + record,
                                      "send", "destroy", "unload"}),
            expected);
  // Eight lines compared above plus three filtered ones, so one common parameter too few or too
  // many still fails.
  EXPECT_EQ(8u + 3u, lines.size());

  // A third process finds no record and reports nothing.
  std::string log2 = dir + "/fake-report-2.log";
  ASSERT_EQ(0, core_test::RunSelf("LifeRecordChild.DISABLED_NothingLeft", dir,
                                  {{"VORNA_FAKE_REPORT_LOG", log2}}));
  std::vector<std::string> third = core_test::ReadLines(log2);
  EXPECT_EQ(std::vector<std::string>{}, third);
}

}  // namespace

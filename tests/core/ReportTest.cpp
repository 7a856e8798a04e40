// Reports through the report library. The library is looked for once per process, so every
// case runs in a child process of its own (the DISABLED_ tests, started by the parent tests
// below); the fake library appends its calls to the file named by VORNA_FAKE_REPORT_LOG.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CoreTestSupport.h"
#include "base/storage/log/Log.h"
#include "base/system/info/System.h"
#include "core/common/VornaCommon.h"
#include "core/monitor/VornaVersion.h"
#include "core/report/ReportHandler.h"
#include "core/report/ReportModuleManager.h"
#include "core/report/ReportTestEnv.h"

namespace {

using core_test::LogCapture;
using core_test::ReadLines;
using core_test::RunSelf;

std::string FakeLibraryPath() { return VORNA_FAKE_REPORT_PATH; }

std::string PartialLibraryPath() {
  std::string full = FakeLibraryPath();
  return full.substr(0, full.rfind('/') + 1) + "libvorna_fake_report_partial.so";
}

// The fake library's log of this child process.
std::string FakeLogPath() {
  const char* path = getenv("VORNA_FAKE_REPORT_LOG");
  return path != nullptr ? path : "";
}

int g_locatorCalls = 0;

bool LocateFake(std::string* path) {
  ++g_locatorCalls;
  *path = FakeLibraryPath();
  return true;
}

bool LocatePartial(std::string* path) {
  ++g_locatorCalls;
  *path = PartialLibraryPath();
  return true;
}

bool LocateMissing(std::string* path) {
  ++g_locatorCalls;
  *path = "/nonexistent/libFennCore.so";
  return true;
}

std::vector<std::string> CommonParams() {
  const char* bundleId = VBase::CSystem::GetBundleId();
  std::string bundle = bundleId != nullptr ? bundleId : "";
  std::string version = Vorna::GetVornaVersion();
  std::string core = VBase::GetCoreVersion();
  return {"str 30003 " + std::to_string(bundle.size()) + (" " + bundle),
          "str 30001 " + std::to_string(version.size()) + " " + version,
          "str 30005 " + std::to_string(core.size()) + " " + core};
}

// Runs one child case in a fresh folder with its own fake-library log; returns the log.
std::vector<std::string> RunReportChild(const std::string& test, int* status) {
  std::string dir = core_test::MakeFreshFolder("report-");
  std::string log = dir + "/fake-report.log";
  *status = RunSelf("ReportChild.DISABLED_" + test, dir, {{"VORNA_FAKE_REPORT_LOG", log}});
  return ReadLines(log);
}

// ---- child cases ----

TEST(ReportChild, DISABLED_FullLibrary) {
  Vorna::ReportModuleManager::SetLibraryLocator(&LocateFake);
  // Above 32 bits: the library must see the whole unsigned id.
  Vorna::CVornaCommon::GetInstance().SetInitializeInfo(
      Vorna::InitializeInfo(18446744069414584321ULL, "key", "plugin"));
  LogCapture logs;
  {
    Vorna::ReportHandler handler("stats", true, 2, 2001);
    EXPECT_TRUE(handler.HasEvent());
    handler.SetInt(5, -7);
    handler.SetString(6, std::string("a\0b", 3).c_str());  // a C text: cut at the zero byte
    handler.SetString(7, nullptr);
    handler.Report();
  }
  {
    Vorna::ReportHandler plain(nullptr, false, 1, 77);
    plain.Report();
  }
  Vorna::ReportTestEnv("ignored", "Login", "p=1", true, -3, 250, 9);
  Vorna::ReportTestEnv("ignored", "Login", nullptr, false, 0, 0, 0);
  {
    Vorna::ReportHandler refused("refuse", true, 2, 2001);
    EXPECT_FALSE(refused.HasEvent());
    refused.SetInt(1, 1);
    refused.Report();
  }
  EXPECT_EQ(1, g_locatorCalls);
  EXPECT_EQ(4u, logs.Containing("ReportModuleManager::PrepareModule ret:1").size());
  EXPECT_EQ(1u, logs.Containing("ConnectorReporter::OnReportTestEnv Invalid Params").size());
  EXPECT_EQ(1u, logs.Containing("eventName:monitor, methodName:Login, methodParams:p=1, "
                                "resultCode:1, errorCode:-3, sessionID:9, duration:250")
                    .size());
  EXPECT_EQ(1u, logs.Containing("event is null").size());
  EXPECT_EQ(1u, logs.Containing("createEvent failed").size());
}

TEST(ReportChild, DISABLED_PartialLibrary) {
  Vorna::ReportModuleManager::SetLibraryLocator(&LocatePartial);
  LogCapture logs;
  for (int i = 0; i < 3; ++i) {
    Vorna::ReportHandler handler("stats", true, 2, 2001);
    EXPECT_FALSE(handler.HasEvent());
    handler.SetInt(1, 2);
    handler.Report();
    if (i == 0) {
      // Unloaded by the first attempt itself, not at exit.
      EXPECT_EQ((std::vector<std::string>{"load", "unload"}), ReadLines(FakeLogPath()));
    }
  }
  // Unloaded at once, and never located or loaded again.
  EXPECT_EQ(nullptr, dlopen(PartialLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD));
  EXPECT_EQ(1, g_locatorCalls);
  EXPECT_EQ(1u, logs.Containing("_pfunc_fenn_destroy_event:(nil)").size());
  EXPECT_EQ(3u, logs.Containing("ReportModuleManager::PrepareModule ret:0").size());
  EXPECT_EQ(3u, logs.Containing("createEvent failed").size());
}

TEST(ReportChild, DISABLED_MissingFile) {
  Vorna::ReportModuleManager::SetLibraryLocator(&LocateMissing);
  LogCapture logs;
  { Vorna::ReportHandler first("stats", true, 2, 2001); }
  { Vorna::ReportHandler second("stats", true, 2, 2001); }
  EXPECT_EQ(1, g_locatorCalls);
  EXPECT_EQ(1u, logs.Containing("NULL==_hModule").size());
  EXPECT_EQ(2u, logs.Containing("createEvent failed").size());
}

// No module named like the SDK's anchor is loaded in a test program.
TEST(ReportChild, DISABLED_NoLibrary) {
  LogCapture logs;
  {
    Vorna::ReportHandler first("stats", true, 2, 2001);
    EXPECT_FALSE(first.HasEvent());
    first.SetString(1, "x");
    first.Report();
  }
  std::vector<std::string> firstLines = logs.Lines();
  ASSERT_EQ(3u, firstLines.size());
  EXPECT_NE(std::string::npos, firstLines[0].find("GetModuleHandle Vorna.dll fail"));
  EXPECT_NE(std::string::npos, firstLines[1].find("ReportModuleManager::PrepareModule ret:0"));
  EXPECT_NE(std::string::npos, firstLines[2].find("createEvent failed"));

  LogCapture later;
  Vorna::ReportTestEnv("ignored", "Query", "{}", false, 5, 6, 7);
  std::vector<std::string> lines = later.Lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("eventName:monitor, methodName:Query"));
  EXPECT_NE(std::string::npos, lines[1].find("ReportModuleManager::PrepareModule ret:0"));
  EXPECT_NE(std::string::npos, lines[2].find("createEvent failed"));
}

// The default lookup: the report library beside a loaded module named "libVorna.so".
TEST(ReportChild, DISABLED_BesideVornaModule) {
  std::string folder = core_test::MakeFreshFolder("anchor-");
  ASSERT_FALSE(folder.empty());
  for (const char* name : {"/libVorna.so", "/libFennCore.so"}) {
    std::ifstream in(FakeLibraryPath(), std::ios::binary);
    std::ofstream out(folder + name, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(out.good());
  }
  void* anchor = dlopen((folder + "/libVorna.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, anchor);
  LogCapture logs;
  {
    Vorna::ReportHandler handler("found", false, 2, 2001);
    EXPECT_TRUE(handler.HasEvent());
    handler.Report();
  }
  EXPECT_EQ(1u, logs.Containing("path for FennCore.dll is " + folder + "/libFennCore.so").size());
}

// ---- the parent tests ----

TEST(ReportLibrary, InitArgumentsAndParametersArriveInOrder) {
  int status = -1;
  std::vector<std::string> lines = RunReportChild("FullLibrary", &status);
  EXPECT_EQ(0, status);
  std::vector<std::string> common = CommonParams();
  std::string version = Vorna::GetVornaVersion();
  std::vector<std::string> expected = {
      "load",
      "init 18446744069414584321||0",
      // The first report: every event carries 100002 = 1, then the common parameters.
      "create 2001 stats",
      "int 100002 1",
      common[0],
      common[1],
      common[2],
      "int 5 -7",
      "str 6 1 a",
      "str 7 0 ",
      "send",
      "destroy",
      // A null name is an empty one; no common parameters were asked for.
      "create 77 ",
      "int 100002 1",
      "send",
      "destroy",
      // The test-environment report.
      "create 2001 monitor",
      "int 100002 1",
      common[0],
      common[1],
      common[2],
      "str 110102 5 Login",
      "str 110103 3 p=1",
      "int 100100 1",
      "int 100101 -3",
      "int 100104 9",
      "int 100105 250",
      "str 110101 " + std::to_string(version.size()) + " " + version,
      "send",
      "destroy",
      // The refused event: nothing set, sent or destroyed.
      "create 2001 refuse",
      "unload",
  };
  EXPECT_EQ(expected, lines);
}

TEST(ReportLibrary, LibraryMissingAFunctionIsUnloadedAndNeverTriedAgain) {
  int status = -1;
  std::vector<std::string> lines = RunReportChild("PartialLibrary", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ((std::vector<std::string>{"load", "unload"}), lines);
}

TEST(ReportLibrary, LibraryThatCannotBeLoadedIsNotTriedAgain) {
  int status = -1;
  std::vector<std::string> lines = RunReportChild("MissingFile", &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(lines.empty());
}

TEST(ReportLibrary, WithoutLibraryOnlyTheLogLinesAppear) {
  int status = -1;
  std::vector<std::string> lines = RunReportChild("NoLibrary", &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(lines.empty());
}

TEST(ReportLibrary, DefaultLookupLoadsTheLibraryBesideTheAnchorModule) {
  int status = -1;
  std::vector<std::string> lines = RunReportChild("BesideVornaModule", &status);
  EXPECT_EQ(0, status);
  // Two copies of the fake: the anchor (loaded by the test) and the report library.
  std::vector<std::string> expected = {"load",         "load", "init 0||0", "create 2001 found",
                                       "int 100002 1", "send", "destroy"};
  ASSERT_GE(lines.size(), expected.size());
  lines.resize(expected.size());  // the unloads at exit come in the loader's order
  EXPECT_EQ(expected, lines);
}

}  // namespace

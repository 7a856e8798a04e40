/*
 * Checks the device facts the program reports about itself and the user ids it keeps. CSystem
 * supplies constants and a generated device id stored in config.ini; CCommonInfo combines these
 * with the channel and open ids from the bundle into one JSON text. The instances are
 * process-wide, so tests release CCommonInfo when they need one that reads its stored state anew.
 * The JSON is compared with what python3 writes for the same document.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "SettingsTestSupport.h"
#include "base/storage/bundle/Bundle.h"
#include "base/storage/file/Path.h"
#include "base/system/info/CommonInfo.h"
#include "base/system/info/System.h"

namespace {

using settings_test::DebugCapture;
using settings_test::FreshDir;
using settings_test::RunPython;
using settings_test::WriteBytes;
using VBase::CCommonInfo;
using VBase::CSystem;

// Upper-case hex only, with the marks of a random (version 4) GUID: the third group starts with 4
// and the fourth with 8, 9, A or B.
const std::regex kGuidPattern(
    "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// python3's compact, sorted form of the same document, plus a line feed.
const char* kPythonCompact =
    "import json, sys\n"
    "text = open(sys.argv[1], encoding='utf-8').read()\n"
    "sys.stdout.write(json.dumps(json.loads(text), sort_keys=True, separators=(',', ':')) + "
    "'\\n')\n";

// Passes the text through a file, which spares it from command-line quoting. A failed run is
// reported here with the script's output, and that output is still returned.
std::string PythonCompact(const std::string& json) {
  std::string path = FreshDir("json") + "device.json";
  WriteBytes(path, json);
  std::string output;
  EXPECT_EQ(0, RunPython(kPythonCompact, {path}, &output)) << output;
  return output;
}

TEST(SystemTest, ConstantAnswers) {
  EXPECT_EQ(INT64_C(1073741824), CSystem::GetFreeDiskSpace());
  EXPECT_STREQ("Velmar", CSystem::GetBundleId());
  EXPECT_STREQ("Windows", CSystem::GetModel());
  EXPECT_STREQ("Windows", CSystem::GetDeviceBrand());
  EXPECT_STREQ("Unknown", CSystem::GetSysVersion());
  EXPECT_STREQ("N", CSystem::GetAppVersion());
  EXPECT_FALSE(CSystem::IsDeviceRooted());
  EXPECT_FALSE(CSystem::IsFirstLaunch());
  EXPECT_FALSE(VBase_system_IsDeviceRooted());
  char buffer[8] = "x";
  // The call must refuse without touching the buffer, which is why it starts out holding "x".
  EXPECT_FALSE(VBase_system_GetIDFA(buffer, sizeof(buffer)));
  EXPECT_STREQ("x", buffer);
}

// A new capture for each value makes each call log its own message; one shared capture would pass
// after the first.
TEST(SystemTest, CheckPermissionIsDeprecated) {
  for (int permission : {0, 1, 42}) {
    DebugCapture capture;
    EXPECT_EQ(-1, VBase_system_CheckPermission(permission));
    EXPECT_NE(std::string::npos, capture.Text().find("CheckPermission is deprecated"));
  }
}

TEST(SystemTest, UdidIsAGuidKeptInConfigIni) {
  const char* udid = CSystem::GetUdid();
  ASSERT_NE(nullptr, udid);
  EXPECT_TRUE(std::regex_match(udid, kGuidPattern)) << udid;
  // Compares the pointers, not the texts: repeated calls must hand out the same storage.
  EXPECT_EQ(udid, CSystem::GetUdid());
  std::string file =
      settings_test::ReadBytes(std::string(VBase::CPath::GetDocPath()) + "config.ini");
  // Pins the stored form exactly, with CRLF line ends and Udid as the first key below its section.
  EXPECT_NE(std::string::npos, file.find("[System]\r\nUdid=" + std::string(udid) + "\r\n"));
}

// The id has 36 characters, so 37 bytes is the smallest size that works. With 36 the call must
// fail before writing anything, which the leading 'x' shows.
TEST(SystemTest, GetUuidNeedsRoomForTheTerminator) {
  char buffer[64];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_FALSE(VBase_system_GetUUID(buffer, 36));
  EXPECT_EQ('x', buffer[0]);
  EXPECT_FALSE(VBase_system_GetUUID(nullptr, 64));
  EXPECT_FALSE(VBase_system_GetUUID(buffer, -1));
  ASSERT_TRUE(VBase_system_GetUUID(buffer, 37));
  EXPECT_STREQ(CSystem::GetUdid(), buffer);
  ASSERT_TRUE(VBase_system_GetUUID(buffer, 64));
  EXPECT_STREQ(CSystem::GetUdid(), buffer);
}

TEST(CommonInfoTest, DeviceJsonIsCompactSortedAndEndsWithALineFeed) {
  // The new instance must find no stored ids, since the exact text below has empty cid and oid.
  // SetUserInfo leaves ids in the bundle, so this part has to run before anything calls it.
  CCommonInfo::ReleaseInstance();
  std::string fresh = CCommonInfo::GetInstance()->GetDeviceInfoJson().c_str();
  EXPECT_EQ(PythonCompact(fresh), fresh);
  EXPECT_NE(std::string::npos, fresh.find("\"cid\":\"\""));
  EXPECT_NE(std::string::npos, fresh.find("\"oid\":\"\""));
  EXPECT_EQ(std::string("{\"app_ver\":\"N\",\"bid\":\"Velmar\",\"cid\":\"\",\"did\":\"") +
                CSystem::GetUdid() +
                "\",\"gid\":\"\",\"mfrs\":\"Windows\",\"mtype\":\"Windows\",\"oid\":\"\","
                "\"os\":\"Windows\",\"os_ver\":\"Unknown\"}\n",
            fresh);

  // Texts that need escaping come out as python writes them.
  ASSERT_TRUE(CCommonInfo::GetInstance()->SetUserInfo("1001", "o\"pen\\id/\x01\t\xC3\xA9"));
  std::string json = CCommonInfo::GetInstance()->GetDeviceInfoJson().c_str();
  EXPECT_EQ(PythonCompact(json), json);
  EXPECT_NE(std::string::npos, json.find("\"cid\":\"1001\""));
}

TEST(CommonInfoTest, UserInfoIsKeptInTheBundle) {
  CCommonInfo::ReleaseInstance();
  ASSERT_TRUE(CCommonInfo::GetInstance()->SetUserInfo("77", "player-77"));
  EXPECT_STREQ("77", VBase::Bundle::GetInstance().GetString("VornaCore", "channelid", "").c_str());
  EXPECT_STREQ("player-77",
               VBase::Bundle::GetInstance().GetString("VornaCore", "openid", "").c_str());
  // The values checked next can only come from the bundle, because the instance that was given
  // them is gone.
  CCommonInfo::ReleaseInstance();
  EXPECT_STREQ("77", CCommonInfo::GetInstance()->GetChannelId().c_str());
  EXPECT_STREQ("player-77", CCommonInfo::GetInstance()->GetOpenId().c_str());
  EXPECT_STREQ("Vorna", CCommonInfo::GetInstance()->GetSDKName().c_str());
  EXPECT_STREQ("", CCommonInfo::GetInstance()->GetGameId().c_str());
  EXPECT_STREQ("", CCommonInfo::GetInstance()->GetTransceiverUrl().c_str());
}

}  // namespace

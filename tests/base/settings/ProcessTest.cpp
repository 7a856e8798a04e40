// Settings written by one process and read by the next. Each half runs in a child process of
// its own (this program started again with a filter), in a working directory made for it.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "SettingsTestSupport.h"
#include "base/security/SecurityStore.h"
#include "base/storage/bundle/Bundle.h"
#include "base/storage/file/Path.h"
#include "base/storage/ini/IniFile.h"
#include "base/system/info/CommonInfo.h"
#include "base/system/info/System.h"

namespace {

using settings_test::AppDir;
using settings_test::FileMode;
using settings_test::FreshDir;
using settings_test::MarkChildDone;
using settings_test::ReadBytes;
using settings_test::RunChild;
using settings_test::WriteBytes;

// The fixed 4 and the [89AB] are the version and variant digits of a random GUID. Lower-case
// letters do not match, and regex_match needs the whole string to fit, so stray blanks or line
// ends fail too.
const std::regex kGuidPattern(
    "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// First half of the persistence test. Its checks are ASSERTs, which return at the first failure,
// so the marker at the end is written just when everything before it worked.
TEST(SettingsChild, WriteEverything) {
  SETTINGS_CHILD_ONLY();
  std::unique_ptr<VBase::IniFile> ini(VBase::IniFile::Create((AppDir() + "plain.ini").c_str()));
  ASSERT_TRUE(ini->WriteString("Plain", "text", "hello world"));
  ASSERT_TRUE(ini->WriteInt64("Plain", "number", -42000000000LL));
  // Saved explicitly, although the destructor would do it too, so that a failure is reported.
  ASSERT_TRUE(ini->Save());

  VBase::Bundle& bundle = VBase::Bundle::GetInstance();
  ASSERT_TRUE(bundle.SetString("Game", "text", "persisted"));
  ASSERT_TRUE(bundle.SetInt("Game", "int", -17));
  // 1LL << 50 is 1125899906842624, too large for 32 bits, so a value cut short on its way through
  // the file would be noticed.
  ASSERT_TRUE(bundle.SetLong("Game", "long", 1LL << 50));
  ASSERT_TRUE(bundle.SetBool("flag", true));
  ASSERT_TRUE(VBase::CCommonInfo::GetInstance()->SetUserInfo("2048", "open-2048"));

  const char* udid = VBase::CSystem::GetUdid();
  ASSERT_NE(nullptr, udid);
  ASSERT_TRUE(std::regex_match(udid, kGuidPattern));
  // Kept aside so that the next process can compare its own identifier with this one.
  WriteBytes(AppDir() + "udid.txt", udid);
  ASSERT_TRUE(VBase::SecurityStore::GetInstance()->Set("child-entry", "child-value"));
  MarkChildDone("write");
}

// Second half, run in the same folder. The defaults passed here differ from the stored values, so
// a value that was not persisted cannot pass unnoticed.
TEST(SettingsChild, ReadEverything) {
  SETTINGS_CHILD_ONLY();
  std::unique_ptr<VBase::IniFile> ini(VBase::IniFile::Create((AppDir() + "plain.ini").c_str()));
  ASSERT_TRUE(ini->Load());
  EXPECT_STREQ("hello world", ini->ReadString("Plain", "text", "").c_str());
  EXPECT_EQ(-42000000000LL, ini->ReadInt64("Plain", "number", 0));

  VBase::Bundle& bundle = VBase::Bundle::GetInstance();
  EXPECT_STREQ("persisted", bundle.GetString("Game", "text", "").c_str());
  EXPECT_EQ(-17, bundle.GetInt("Game", "int", 0));
  EXPECT_EQ(1LL << 50, bundle.GetLong("Game", "long", 0));
  EXPECT_TRUE(bundle.GetBool("flag", false));
  EXPECT_STREQ("2048", VBase::CCommonInfo::GetInstance()->GetChannelId().c_str());
  EXPECT_STREQ("open-2048", VBase::CCommonInfo::GetInstance()->GetOpenId().c_str());

  EXPECT_EQ(ReadBytes(AppDir() + "udid.txt"), VBase::CSystem::GetUdid());
  EXPECT_STREQ("child-value", VBase::SecurityStore::GetInstance()->Get("child-entry", "").c_str());
  EXPECT_EQ(0600, FileMode(std::string(VBase::CPath::GetCachePath()) + "Store.ini"));
  // EXPECT failures let the test run on, so the marker has to depend on HasFailure.
  if (!::testing::Test::HasFailure()) MarkChildDone("read");
}

// Starts with a config.ini whose Udid is empty, which the parent test has put in place.
TEST(SettingsChild, EmptyUdidIsReplaced) {
  SETTINGS_CHILD_ONLY();
  const char* udid = VBase::CSystem::GetUdid();
  ASSERT_NE(nullptr, udid);
  ASSERT_TRUE(std::regex_match(udid, kGuidPattern)) << udid;
  std::string file = ReadBytes(std::string(VBase::CPath::GetDocPath()) + "config.ini");
  // Compares the whole file: the new identifier takes the place of the empty value, with no second
  // Udid line or section.
  EXPECT_EQ("[System]\r\nUdid=" + std::string(udid) + "\r\n", file);
  if (!::testing::Test::HasFailure()) MarkChildDone("udid");
}

// Both children get the same folder, and the writer must finish before the reader starts; RunChild
// waits for each.
TEST(SettingsProcessTest, ValuesPersistAcrossProcesses) {
  std::string dir = FreshDir("process_persist");
  ASSERT_TRUE(RunChild("SettingsChild.WriteEverything", dir, "write"));
  ASSERT_TRUE(RunChild("SettingsChild.ReadEverything", dir, "read"));
  // The second process found everything; the identifier file holds one GUID.
  std::string udid = ReadBytes(dir + "udid.txt");
  EXPECT_TRUE(std::regex_match(udid, kGuidPattern));
  EXPECT_NE(std::string::npos, ReadBytes(dir + "Doc/config.ini").find("Udid=" + udid));
}

TEST(SettingsProcessTest, EmptyUdidGetsANewIdentifier) {
  std::string dir = FreshDir("process_udid");
  // Must come after the line above, since FreshDir removes the whole tree below the folder it is
  // given.
  FreshDir("process_udid/Doc");
  WriteBytes(dir + "Doc/config.ini", "[System]\r\nUdid=\r\n");
  ASSERT_TRUE(RunChild("SettingsChild.EmptyUdidIsReplaced", dir, "udid"));
}

}  // namespace

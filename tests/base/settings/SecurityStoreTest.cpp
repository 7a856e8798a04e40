/*
 * Checks the store of named values kept in an INI file: what lands on disk, what reads back and
 * who may read the file. The fixture's tests open a SecurityStoreImp on a path in their own
 * folder, while the last test goes through the process-wide SecurityStore and its file in the
 * cache folder. Set writes through to disk at once, and several tests depend on that by examining
 * the file while the store is still open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "SettingsTestSupport.h"
#include "base/security/SecurityStore.h"
#include "base/storage/bundle/Bundle.h"

namespace {

using settings_test::DebugCapture;
using settings_test::FileMode;
using settings_test::FreshDir;
using settings_test::ReadBytes;
using settings_test::WriteBytes;
using VBase::SecurityStoreImp;

class SecurityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir(std::string("store_") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    path_ = dir_ + "Store.ini";
  }
  std::string dir_;
  std::string path_;
};

// Names differ by case, so "name" and "Name" are two entries with two lines.
TEST_F(SecurityStoreTest, EntriesPersistInTheVornaSection) {
  {
    SecurityStoreImp store(path_.c_str());
    EXPECT_STREQ("d", store.Get("name", "d").c_str());
    EXPECT_TRUE(store.Set("name", "value"));
    EXPECT_TRUE(store.Set("Name", "other"));
    EXPECT_STREQ("value", store.Get("name", "d").c_str());
    EXPECT_STREQ("other", store.Get("Name", "d").c_str());
    EXPECT_EQ("\r\n[Vorna]\r\nname=value\r\nName=other\r\n", ReadBytes(path_));
  }
  SecurityStoreImp again(path_.c_str());
  EXPECT_STREQ("value", again.Get("name", "d").c_str());
}

// Set succeeds for these, but the INI rules decide what comes back. "empty=" has nothing after the
// sign and counts as not found. The name "a=b" gives the line "a=b=v", which reads as key "a" with
// value "b=v".
TEST_F(SecurityStoreTest, EmptyValuesAndNamesWithEqualsReadAsAbsent) {
  SecurityStoreImp store(path_.c_str());
  EXPECT_TRUE(store.Set("empty", ""));
  EXPECT_STREQ("d", store.Get("empty", "d").c_str());
  EXPECT_TRUE(store.Set("a=b", "v"));
  EXPECT_STREQ("d", store.Get("a=b", "d").c_str());
  EXPECT_FALSE(store.Set(nullptr, "v"));
  EXPECT_FALSE(store.Set("n", nullptr));
  EXPECT_STREQ("d", store.Get(nullptr, "d").c_str());
}

// A file with bare line feeds is accepted, and the value comes back exactly as it stands in the
// file.
TEST_F(SecurityStoreTest, PlainStoreFilesAreRead) {
  WriteBytes(path_, "[Vorna]\nVorna.config=c2VjcmV0\n");
  SecurityStoreImp store(path_.c_str());
  EXPECT_STREQ("c2VjcmV0", store.Get("Vorna.config", "").c_str());
}

// Under umask 022 a new file would normally get 0644, so the 0600 has to come from the store
// itself.
TEST_F(SecurityStoreTest, FileIsOwnerOnly) {
  ::umask(022);
  {
    SecurityStoreImp store(path_.c_str());
    ASSERT_TRUE(store.Set("k", "v"));
    EXPECT_EQ(0600, FileMode(path_));
  }
  // An existing store that others can read is narrowed as soon as it is opened.
  ASSERT_EQ(0, ::chmod(path_.c_str(), 0644));
  SecurityStoreImp store(path_.c_str());
  EXPECT_EQ(0600, FileMode(path_));
  EXPECT_STREQ("v", store.Get("k", "").c_str());
}

TEST_F(SecurityStoreTest, UnwritableStoreReportsFalse) {
  WriteBytes(dir_ + "plain", "x");
  SecurityStoreImp store((dir_ + "plain/Store.ini").c_str());
  EXPECT_FALSE(store.Set("k", "v"));
}

TEST(SecurityStoreSingletonTest, StoreIniInTheCacheFolderIsOwnerOnlyAndNeverLogged) {
  DebugCapture capture;
  ASSERT_TRUE(VBase::SecurityStore::GetInstance()->Set("singleton-entry", "s3cr3t-value"));
  ASSERT_TRUE(VBase::Bundle::GetInstance().SetString("VornaTest", "logged", "x"));
  std::string store = settings_test::CacheDir() + "Store.ini";
  EXPECT_EQ(0600, FileMode(store));
  std::string key = VBase::SecurityStore::GetInstance()->Get("Vorna.config", "").c_str();
  ASSERT_EQ(24u, key.size());
  // The log is searched after both writes, while the capture is still alive, so whatever they
  // printed is included.
  EXPECT_EQ(std::string::npos, capture.Text().find("s3cr3t-value"));
  EXPECT_EQ(std::string::npos, capture.Text().find(key));
  // Shows that the key searched for in the log is the very one stored in the file.
  EXPECT_NE(std::string::npos, ReadBytes(store).find("Vorna.config=" + key));
}

}  // namespace

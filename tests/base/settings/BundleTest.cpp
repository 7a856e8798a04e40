/*
 * Checks the settings bundle from two sides: through the object that was written to, and through a
 * separately opened encrypted file, so a value held only in memory does not pass as saved. That
 * second look happens while the bundle is still alive, which means a setter has to save before it
 * returns. The fixture gives a test its own folder and file; the last test uses the process-wide
 * singleton and its file in the cache folder instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "base/storage/bundle/Bundle.h"
#include "base/storage/ini/IniFile.h"

namespace {

using settings_test::DebugCapture;
using settings_test::FileExists;
using settings_test::FreshDir;
using settings_test::WriteBytes;
using VBase::BundleImpl;
using VBase::Value;

class BundleTest : public ::testing::Test {
 protected:
  // The test name goes into the file name as well as the folder, because the encrypted file keeps
  // its key under the file name alone. Two tests with the same file name would overwrite each
  // other's key.
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = FreshDir("bundle_" + name);
    path_ = dir_ + name + ".config";
    bundle_ = std::make_unique<BundleImpl>(path_.c_str());
  }

  // What the file itself holds, read by a separate file object.
  std::string Stored(const char* section, const char* key) {
    std::unique_ptr<VBase::IniFile> file(VBase::IniFile::CreateEncrypted(path_.c_str()));
    EXPECT_TRUE(file->Load());
    return file->ReadString(section, key, "<none>").c_str();
  }

  std::string dir_;
  std::string path_;
  // Held by pointer so that a test can end the bundle's life before it damages or reopens the
  // file.
  std::unique_ptr<BundleImpl> bundle_;
};

TEST_F(BundleTest, AbsentKeysGiveTheirDefaults) {
  EXPECT_STREQ("d", bundle_->GetString("k", "d").c_str());
  EXPECT_EQ(7, bundle_->GetInt("k", 7));
  EXPECT_EQ(-8, bundle_->GetLong("k", -8));
  EXPECT_TRUE(bundle_->GetBool("k", true));
  EXPECT_STREQ("d", bundle_->GetString("S", "k", "d").c_str());
  EXPECT_EQ(7, bundle_->GetInt("S", "k", 7));
  EXPECT_EQ(-8, bundle_->GetLong("S", "k", -8));
  EXPECT_FALSE(bundle_->GetBool("S", "k", false));
  EXPECT_FALSE(bundle_->HasKey("S", "k"));
}

// Calls without a section must land in the section "Vorna", and both forms must then read the same
// value. 1LL << 40 is 1099511627776, too large for 32 bits, so a narrowing anywhere on the way
// would show.
TEST_F(BundleTest, KeyOnlyFormsUseTheVornaSection) {
  ASSERT_TRUE(bundle_->SetString("k", "v"));
  ASSERT_TRUE(bundle_->SetInt("i", 12));
  ASSERT_TRUE(bundle_->SetLong("l", 1LL << 40));
  ASSERT_TRUE(bundle_->SetBool("b", true));
  EXPECT_EQ("v", Stored("Vorna", "k"));
  EXPECT_EQ("12", Stored("Vorna", "i"));
  EXPECT_EQ("1099511627776", Stored("Vorna", "l"));
  EXPECT_EQ("1", Stored("Vorna", "b"));
  EXPECT_STREQ("v", bundle_->GetString("Vorna", "k", "").c_str());
  EXPECT_STREQ("v", bundle_->GetString("k", "").c_str());
  EXPECT_EQ(12, bundle_->GetInt("i", 0));
  EXPECT_EQ(1LL << 40, bundle_->GetLong("l", 0));
  EXPECT_TRUE(bundle_->GetBool("b", false));
}

TEST_F(BundleTest, BooleansAreStoredAsOneOrZero) {
  ASSERT_TRUE(bundle_->SetBool("S", "b", true));
  EXPECT_EQ("1", Stored("S", "b"));
  EXPECT_TRUE(bundle_->GetBool("S", "b", false));
  ASSERT_TRUE(bundle_->SetBool("S", "b", false));
  EXPECT_EQ("0", Stored("S", "b"));
  EXPECT_FALSE(bundle_->GetBool("S", "b", true));

  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {{"TRUE", true}, {"true", true}, {"True", true}, {"1", true},
                        {"yes", false}, {"0", false},   {"2", false},   {"01", false}};
  // The default passed is the opposite of the expected answer, so falling back to it fails the
  // test. For "yes" the default is true and the expected false can only come from judging the
  // text. "2" and "01" show that the text is compared, not its numeric value.
  for (const Case& c : cases) {
    ASSERT_TRUE(bundle_->SetString("S", "t", c.text));
    EXPECT_EQ(c.expected, bundle_->GetBool("S", "t", !c.expected)) << c.text;
  }
}

// An array is stored as comma-joined text and a nested object is skipped with a log line, while
// Set still returns true. The capture has to exist before Set runs, or that line would be missed.
TEST_F(BundleTest, SetOfAnObjectStoresItsMembers) {
  Value value(VBase::ObjectValue);
  value["a"][0] = Value(1);
  value["a"][1] = Value(2);
  value["b"] = Value("some text");
  value["c"]["inner"] = Value(3);
  value["d"] = Value(2.5);
  DebugCapture capture;
  EXPECT_TRUE(bundle_->Set("S", value));
  EXPECT_NE(std::string::npos, capture.Text().find("Bundle unsupport Object type"));
  EXPECT_EQ("1,2", Stored("S", "a"));
  EXPECT_EQ("some text", Stored("S", "b"));
  EXPECT_EQ("<none>", Stored("S", "c"));
  EXPECT_EQ("<none>", Stored("S", "inner"));
  // Compared as a number, so the test does not depend on how 2.5 is spelled in the file.
  EXPECT_EQ(2.5, bundle_->GetString("S", "d", "").AsDouble());

  // A null value counts as nothing to do and gives true, whereas a value of another type, such as
  // 5, gives false. Both are logged.
  EXPECT_TRUE(bundle_->Set("S", Value()));
  EXPECT_NE(std::string::npos, capture.Text().find("value is null"));
  EXPECT_FALSE(bundle_->Set("S", Value(5)));
  EXPECT_NE(std::string::npos, capture.Text().find("Value is not Object type"));

  // Without a section argument the outer members name the sections. "loose" holds a number rather
  // than an object, so it is left out without making the call fail.
  Value sections(VBase::ObjectValue);
  sections["One"]["k"] = Value("v1");
  sections["loose"] = Value(4);
  EXPECT_TRUE(bundle_->Set(sections));
  EXPECT_EQ("v1", Stored("One", "k"));
  EXPECT_EQ("<none>", Stored("loose", "loose"));
  EXPECT_FALSE(bundle_->Set(Value(VBase::ArrayValue)));
}

TEST_F(BundleTest, GetGivesTypedValues) {
  ASSERT_TRUE(bundle_->SetString("S", "int", "12"));
  ASSERT_TRUE(bundle_->SetString("S", "real", "1.5"));
  ASSERT_TRUE(bundle_->SetString("S", "list", "a,b"));
  ASSERT_TRUE(bundle_->SetString("S", "numbers", "1,2"));
  ASSERT_TRUE(bundle_->SetString("S", "text", "hello"));
  ASSERT_TRUE(bundle_->SetString("S", "empty", ""));

  Value out;
  ASSERT_TRUE(bundle_->Get("S", "int", out));
  EXPECT_TRUE(out["int"].isInt());
  EXPECT_EQ(12, out["int"].asInt64());
  ASSERT_TRUE(bundle_->Get("S", "real", out));
  EXPECT_TRUE(out["real"].isDouble());
  EXPECT_EQ(1.5, out["real"].asDouble());
  ASSERT_TRUE(bundle_->Get("S", "list", out));
  ASSERT_TRUE(out["list"].isArray());
  ASSERT_EQ(2, out["list"].Size());
  EXPECT_STREQ("a", out["list"][0].asString().c_str());
  EXPECT_STREQ("b", out["list"][1].asString().c_str());
  ASSERT_TRUE(bundle_->Get("S", "numbers", out));
  ASSERT_EQ(2, out["numbers"].Size());
  EXPECT_TRUE(out["numbers"][0].isString());  // a list part stays a text
  EXPECT_STREQ("1", out["numbers"][0].asString().c_str());
  EXPECT_STREQ("2", out["numbers"][1].asString().c_str());
  ASSERT_TRUE(bundle_->Get("S", "text", out));
  EXPECT_TRUE(out["text"].isString());
  EXPECT_STREQ("hello", out["text"].asCString());

  // A failed Get must leave the caller's value alone: an empty text, a missing key and a null key
  // add no member.
  Value untouched(VBase::ObjectValue);
  EXPECT_FALSE(bundle_->Get("S", "empty", untouched));
  EXPECT_FALSE(bundle_->Get("S", "missing", untouched));
  EXPECT_FALSE(bundle_->Get("S", nullptr, untouched));
  EXPECT_EQ(0, untouched.Size());

  Value all;
  ASSERT_TRUE(bundle_->Get("S", all));
  EXPECT_EQ(5, all.Size());  // the empty value sets nothing
  EXPECT_EQ(12, all["int"].asInt64());
  EXPECT_FALSE(bundle_->Get("Missing", all));
  EXPECT_FALSE(bundle_->Get(nullptr, all));
}

TEST_F(BundleTest, RemoveAndClearAreSaved) {
  ASSERT_TRUE(bundle_->SetString("S", "a", "1"));
  ASSERT_TRUE(bundle_->SetString("S", "b", "2"));
  ASSERT_TRUE(bundle_->SetString("T", "c", "3"));
  VBase::VArray keys;
  bundle_->GetKeys("S", &keys);
  EXPECT_EQ(2, keys.Count());
  EXPECT_TRUE(bundle_->HasKey("S", "a"));
  EXPECT_TRUE(bundle_->RemoveKey("S", "a"));
  EXPECT_EQ("<none>", Stored("S", "a"));
  EXPECT_FALSE(bundle_->RemoveKey("S", "a"));
  EXPECT_TRUE(bundle_->RemoveSection("T"));
  EXPECT_EQ("<none>", Stored("T", "c"));
  EXPECT_TRUE(bundle_->Clear());
  EXPECT_EQ("<none>", Stored("S", "b"));
}

// "plain" is an ordinary file, so nothing can be created below it. Unlike permission bits, this
// also holds when the tests run as root.
TEST_F(BundleTest, UnwritableFileMakesSettersFail) {
  WriteBytes(dir_ + "plain", "x");
  BundleImpl blocked((dir_ + "plain/Blocked.config").c_str());
  EXPECT_FALSE(blocked.SetString("S", "k", "v"));
  EXPECT_FALSE(blocked.SetInt("S", "i", 1));
  EXPECT_FALSE(blocked.SetBool("k", true));
  Value members(VBase::ObjectValue);
  members["m"] = Value("x");
  EXPECT_FALSE(blocked.Set("S", members));
  // The value is still in memory for this process.
  EXPECT_STREQ("v", blocked.GetString("S", "k", "").c_str());
  // The key is in memory, as the line above shows, so false here reports that the removal could
  // not be saved.
  EXPECT_FALSE(blocked.RemoveKey("S", "k"));
}

// The fixture's bundle is dropped before the damaged bytes are written, so it cannot touch the
// file afterwards.
TEST_F(BundleTest, DamagedFileStartsEmptyAndIsReplacedByTheFirstSetter) {
  bundle_.reset();
  WriteBytes(path_, "not an encrypted settings file at all");
  BundleImpl bundle(path_.c_str());
  EXPECT_STREQ("d", bundle.GetString("S", "k", "d").c_str());
  ASSERT_TRUE(bundle.SetString("S", "k", "v"));
  EXPECT_EQ("v", Stored("S", "k"));
}

TEST_F(BundleTest, MetaStringIsTheDefault) {
  EXPECT_STREQ("d", bundle_->GetMetaString("S", "k", "d").c_str());
  EXPECT_STREQ("", bundle_->GetMetaString("S", "k", nullptr).c_str());
}

// The key contains a colon, slashes and an underscore, and the number is negative and wider than
// 32 bits; both must come back unchanged from the file.
TEST_F(BundleTest, ValuesSurviveANewBundleObject) {
  ASSERT_TRUE(bundle_->SetString("VornaAddress", "http://a/_UpdateTime", "x"));
  ASSERT_TRUE(bundle_->SetLong("VornaAddress", "t", -1234567890123LL));
  bundle_.reset();
  BundleImpl again(path_.c_str());
  EXPECT_STREQ("x", again.GetString("VornaAddress", "http://a/_UpdateTime", "").c_str());
  EXPECT_EQ(-1234567890123LL, again.GetLong("VornaAddress", "t", 0));
}

// A key the file lacks is looked up in the platform bundle, which names the game's section from
// the cached game id; lookups from several threads at once must not race on that cache.
TEST_F(BundleTest, LookupsFromSeveralThreadsAtOnce) {
  // Written before a thread starts, so the threads only read: "held" is answered by the file,
  // while "absent" takes the fallback path on each of the 200 rounds.
  ASSERT_TRUE(bundle_->SetString("S", "held", "v"));
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([this] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_STREQ("d", bundle_->GetString("S", "absent", "d").c_str());
        EXPECT_STREQ("v", bundle_->GetString("S", "held", "d").c_str());
        EXPECT_FALSE(bundle_->HasKey("T", "absent"));
      }
    });
  }
  // Joining comes before the vector goes away, since destroying a thread that is still joinable
  // ends the process.
  for (std::thread& reader : readers) reader.join();
}

// Releasing the instance forces the next GetInstance to build a new object, so finding "v" again
// proves that it came from the file.
TEST(BundleSingletonTest, KeepsItsFileInTheCacheFolder) {
  ASSERT_TRUE(VBase::Bundle::GetInstance().SetString("VornaTest", "k", "v"));
  EXPECT_TRUE(FileExists(settings_test::CacheDir() + "Vorna.config"));
  VBase::Bundle::ReleaseInstance();
  EXPECT_STREQ("v", VBase::Bundle::GetInstance().GetString("VornaTest", "k", "").c_str());
}

}  // namespace

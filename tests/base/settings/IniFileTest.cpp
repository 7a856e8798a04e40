/*
 * Checks how the INI file object parses, edits, saves and reloads its text, by comparing values
 * read, the list of lines in memory or the exact bytes on disk. The fixture gives each test a
 * folder of its own. Many tests write a small file there, load it through IniOf and walk a table
 * of cases. ProbeIni opens the line list to the checks, so an edit can be verified without a save.
 * An object with unsaved edits also writes them when it is destroyed, so scopes matter where a
 * test reloads a file or compares its bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "base/storage/ini/CIniFileImpl.h"

namespace {

using settings_test::FileExists;
using settings_test::FileMode;
using settings_test::FreshDir;
using settings_test::ReadBytes;
using settings_test::WriteBytes;
using Lines = std::vector<std::string>;

// Exposes the in-memory lines.
class ProbeIni : public VBase::CIniFileImpl {
 public:
  // Construction already loads the file when there is one, so lines() can be checked without a
  // call to Load.
  explicit ProbeIni(const std::string& path) : CIniFileImpl(path.c_str()) {}
  const Lines& lines() const { return m_lines; }
};

// Ends each line, the last one too, with a line feed: {"[A]", "x=1"} becomes "[A]\nx=1\n", and an
// empty list becomes an empty file.
std::string JoinLf(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A file object loaded from lines written with line feeds.
std::unique_ptr<ProbeIni> IniOf(const std::string& dir, const Lines& lines) {
  // The name is fixed, so each call replaces the file of the one before. In the loops the previous
  // object is destroyed before the next call, so a save from its destructor cannot land on top of
  // the new content.
  std::string path = dir + "file.ini";
  WriteBytes(path, JoinLf(lines));
  return std::make_unique<ProbeIni>(path);
}

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir(std::string("ini_") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string dir_;
};

// One lookup in a small file. When found is false, value holds the default passed to ReadString.
struct ReadCase {
  Lines lines;
  const char* section;
  const char* key;
  const char* value;
  bool found;
};

// A "#" ends the value and blanks around it are trimmed. "x=" with nothing after the sign counts
// as not found, while "x= " is found and empty. A later section of the same name is still
// searched, so x=5 in the second [A] is seen, but of two equal keys in one section the first wins.
TEST_F(IniFileTest, ReadStringFollowsSectionKeyAndValueRules) {
  const ReadCase cases[] = {
      {{"[A]", "x = 1 # one", "[B]", "x=2"}, "A", "x", "1", true},
      {{"[A]", "x = 1 # one", "[B]", "x=2"}, "B", "x", "2", true},
      {{"[A]", "x = 1 # one", "[B]", "x=2"}, "C", "x", "dflt", false},
      {{"[A]", "x="}, "A", "x", "dflt", false},
      {{"[A]", "x= "}, "A", "x", "", true},
      {{"[A]", "x=#c"}, "A", "x", "", true},
      {{"[A]", "y=0", "[A]", "x=5"}, "A", "x", "5", true},
      {{"[ A ]", "  k  = a b  "}, "A", "k", "a b", true},
      {{"[\tA]", "k=v"}, "A", "k", "dflt", false},  // tabs are not trimmed
      {{"[A", "k=v"}, "A", "k", "dflt", false},     // no "]": names no section
      {{"[A]", "[B", "k=v"}, "A", "k", "dflt", false},
      {{"[A]", "K=v"}, "A", "k", "dflt", false},
      {{"[a]", "k=v"}, "A", "k", "dflt", false},
      {{"[A]", "k=a=b"}, "A", "k", "a=b", true},
      {{"[A]", "k=v", "k=w"}, "A", "k", "v", true},
      {{"k=v", "[A]"}, "A", "k", "dflt", false},
  };
  for (const ReadCase& c : cases) {
    auto ini = IniOf(dir_, c.lines);
    // Starts as the opposite of the expected flag, so a call that leaves it unset fails the check
    // below.
    bool found = !c.found;
    VBase::VString value = ini->ReadString(c.section, c.key, "dflt", &found);
    EXPECT_STREQ(c.value, value.c_str()) << JoinLf(c.lines);
    EXPECT_EQ(c.found, found) << JoinLf(c.lines);
    EXPECT_STREQ(c.value, ini->ReadString(c.section, c.key, "dflt").c_str());
  }
}

// A null section or key gives an empty string and not the default "d". Writes refuse a null
// section or value by returning false.
TEST_F(IniFileTest, NullSectionOrKeyReadsEmptyAndNotFound) {
  auto ini = IniOf(dir_, {"[A]", "x=1"});
  bool found = true;
  EXPECT_STREQ("", ini->ReadString(nullptr, "x", "d", &found).c_str());
  EXPECT_FALSE(found);
  // Set again because the call before has just cleared it.
  found = true;
  EXPECT_STREQ("", ini->ReadString("A", nullptr, "d", &found).c_str());
  EXPECT_FALSE(found);
  EXPECT_FALSE(ini->WriteString(nullptr, "x", "1"));
  EXPECT_FALSE(ini->WriteString("A", "x", nullptr));
}

// Parsing stops at the first character that is no digit, so "42abc" gives 42. "abc" gives 0 and
// not the default, since the key has a value. "x= " is found but empty and gives the default 7,
// and a number too large is held at INT_MAX.
TEST_F(IniFileTest, ReadIntReadsLeadingDecimalNumber) {
  struct Case {
    const char* line;
    int expected;
    bool found;
  };
  const Case cases[] = {
      {"x=42abc", 42, true}, {"x=abc", 0, true},
      {"x=", 7, false},      {"x= ", 7, true},
      {"x=-13", -13, true},  {"x=\t5", 5, true},
      {"x=+8", 8, true},     {"x=99999999999", INT_MAX, true},
      {"y=1", 7, false},
  };
  for (const Case& c : cases) {
    auto ini = IniOf(dir_, {"[A]", c.line});
    bool found = !c.found;
    EXPECT_EQ(c.expected, ini->ReadInt("A", "x", 7, &found)) << c.line;
    EXPECT_EQ(c.found, found) << c.line;
  }
  // The lowest 64-bit value has no positive counterpart, so parsing the digits first and negating
  // afterwards would not reach it.
  auto ini = IniOf(dir_, {"[A]", "big=-9223372036854775808", "small=12"});
  EXPECT_EQ(INT64_MIN, ini->ReadInt64("A", "big", 1));
  EXPECT_EQ(12, ini->ReadInt64("A", "small", 1));
  EXPECT_EQ(5, ini->ReadInt64("A", "none", 5));
}

struct WriteCase {
  Lines before;
  const char* section;
  const char* key;
  const char* value;
  Lines after;
};

// Reads go on to later sections of the same name, but a write stays in the first: x=6 is added to
// the first [A] although the second has x=5, and later reads then meet 6 first. Replacing a value
// swaps everything between "=" and "#", blanks included, so "k = old # note" becomes "k =new#
// note". A new section is put at the end behind an empty line, even in an empty list.
TEST_F(IniFileTest, WriteStringChangesOnlyTheFirstSectionOfAName) {
  const WriteCase cases[] = {
      {{"[A]", "y=0", "[A]", "x=5"}, "A", "x", "6", {"[A]", "y=0", "x=6", "[A]", "x=5"}},
      {{"[A]", "x=1", "[B]"}, "A", "y", "2", {"[A]", "x=1", "y=2", "[B]"}},
      {{"[A]", "[B]"}, "A", "y", "2", {"[A]", "y=2", "[B]"}},
      {{"[A]", "x=1"}, "C", "k", "v", {"[A]", "x=1", "", "[C]", "k=v"}},
      {{"[A]", "k = old # note"}, "A", "k", "new", {"[A]", "k =new# note"}},
      {{"[A]", "k=old"}, "A", "k", "", {"[A]", "k="}},
      {{}, "S", "k", "v", {"", "[S]", "k=v"}},
  };
  for (const WriteCase& c : cases) {
    auto ini = IniOf(dir_, c.before);
    EXPECT_TRUE(ini->WriteString(c.section, c.key, c.value));
    EXPECT_EQ(c.after, ini->lines()) << JoinLf(c.before);
  }
}

TEST_F(IniFileTest, SaveWritesCrLfAndDropsEmptyLinesOnReload) {
  std::string path = dir_ + "file.ini";
  {
    // The scope ends this object before the file is loaded again, so the second one sees just what
    // reached the disk.
    ProbeIni ini(path);
    ASSERT_TRUE(ini.WriteString("A", "x", "1"));
    ASSERT_TRUE(ini.WriteString("C", "k", "a#b"));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ("\r\n[A]\r\nx=1\r\n\r\n[C]\r\nk=a#b\r\n", ReadBytes(path));
  }
  ProbeIni again(path);
  EXPECT_EQ((Lines{"[A]", "x=1", "[C]", "k=a#b"}), again.lines());
  // The saved line holds "a#b" in full, but on reading "#" starts a comment, so such a value does
  // not survive the round trip.
  EXPECT_STREQ("a", again.ReadString("C", "k", "").c_str());
  EXPECT_FALSE(FileExists(path + ".tmp"));
}

TEST_F(IniFileTest, AnyLineEndLoadsTheSameLines) {
  const Lines expected = {"[A]", "x=1", "y=2"};
  // A line is cut at its first zero byte.
  const std::string withZero = std::string("[A]\nx=1") + std::string(1, '\0') + "junk\ny=2\n";
  for (const std::string& bytes :
       {std::string("[A]\r\nx=1\r\ny=2\r\n"), std::string("[A]\nx=1\ny=2\n"),
        std::string("[A]\rx=1\ry=2\r"), std::string("[A]\nx=1\ny=2"),
        std::string("\n\n[A]\r\n\r\nx=1\n\ny=2"), withZero}) {
    WriteBytes(dir_ + "f.ini", bytes);
    ProbeIni ini(dir_ + "f.ini");
    EXPECT_EQ(expected, ini.lines()) << bytes;
  }
}

// HasKey asks whether a key line exists, not whether it has a value: "x=" counts here, although
// ReadString reports it as not found.
TEST_F(IniFileTest, HasKeyUsesTheKeyLineRuleOfReadString) {
  struct Case {
    Lines lines;
    bool has;
  };
  const Case cases[] = {
      {{"[A]", "[B]", "x=1"}, false},  // the next section's line is not A's
      {{"[A]", "xy=1"}, false},        // a longer key is another key
      {{"[A]", " x = 1"}, true},      {{"[A]", "x="}, true}, {{"[A]", "y=0", "[A]", "x=5"}, true},
      {{"[B]", "x=1"}, false},
  };
  for (const Case& c : cases) {
    auto ini = IniOf(dir_, c.lines);
    EXPECT_EQ(c.has, ini->HasKey("A", "x")) << JoinLf(c.lines);
  }
  // RemoveKey on files without the key changes nothing.
  for (const Lines& lines : {Lines{"[A]", "[B]", "x=1"}, Lines{"[A]", "xy=1"}}) {
    auto ini = IniOf(dir_, lines);
    EXPECT_FALSE(ini->RemoveKey("A", "x"));
    EXPECT_EQ(lines, ini->lines());
  }
}

// A key line is a line with "=", so "#old=1" is listed under "#old" while "note" is left out. A
// key that occurs twice is listed twice.
TEST_F(IniFileTest, GetKeysRemoveKeyRemoveSectionAndClear) {
  auto ini = IniOf(dir_, {"[A]", "#old=1", "k=2", "note", "k=3", "[B]", "z=1"});
  VBase::VArray keys;
  ini->GetKeys("A", &keys);
  ASSERT_EQ(3, keys.Count());
  EXPECT_STREQ("#old", keys.CStringAtIndex(0));
  EXPECT_STREQ("k", keys.CStringAtIndex(1));
  EXPECT_STREQ("k", keys.CStringAtIndex(2));
  // A missing section leaves the array as it was: nothing is added and the three earlier names
  // stay.
  ini->GetKeys("missing", &keys);
  EXPECT_EQ(3, keys.Count());

  // Takes out the first matching line and no more, so k=3 remains.
  EXPECT_TRUE(ini->RemoveKey("A", "k"));
  EXPECT_EQ((Lines{"[A]", "#old=1", "note", "k=3", "[B]", "z=1"}), ini->lines());
  // The section goes with its header and every line up to the next header, including those that
  // are no key lines.
  EXPECT_TRUE(ini->RemoveSection("A"));
  EXPECT_EQ((Lines{"[B]", "z=1"}), ini->lines());
  EXPECT_FALSE(ini->RemoveSection("A"));
  EXPECT_FALSE(ini->RemoveKey("C", "z"));
  EXPECT_TRUE(ini->Clear());
  EXPECT_TRUE(ini->lines().empty());
}

// A failed Load must not empty the list, or the edits held in memory would be lost with the file.
TEST_F(IniFileTest, LoadOfMissingFileKeepsTheList) {
  auto ini = IniOf(dir_, {"[A]", "x=1"});
  std::remove((dir_ + "file.ini").c_str());
  EXPECT_FALSE(ini->Load());
  EXPECT_EQ((Lines{"[A]", "x=1"}), ini->lines());
}

TEST_F(IniFileTest, DestructorSavesTheList) {
  std::string path = dir_ + "d.ini";
  {
    std::unique_ptr<VBase::IniFile> ini(VBase::IniFile::Create(path.c_str()));
    ASSERT_NE(nullptr, ini);
    // Nothing calls Save here; the end of the scope has to write the file. The number lies outside
    // the 32-bit range.
    ini->WriteInt64("S", "n", -5000000000LL);
  }
  EXPECT_EQ("\r\n[S]\r\nn=-5000000000\r\n", ReadBytes(path));
}

// A locale that groups digits by thousands, as many host locales do.
struct GroupingPunct : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  // The character with code 3, not the digit, sets groups of three: a stream using this locale
  // prints 1234567 as 1,234,567.
  std::string do_grouping() const override { return "\3"; }
};

TEST_F(IniFileTest, NumbersIgnoreTheGlobalLocale) {
  // The global locale belongs to the whole process and has to be put back for later tests. The
  // checks up to that point are EXPECT, because a failing ASSERT would return before the locale is
  // restored.
  std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
  auto ini = IniOf(dir_, {"[A]", "g=1,234"});
  EXPECT_TRUE(ini->WriteInt("A", "i", 1234567));
  EXPECT_TRUE(ini->WriteInt64("A", "l", 9876543210LL));
  // Reading stops at the comma and gives 1; a stream that honoured the grouping would accept it
  // and give 1234.
  int grouped = ini->ReadInt("A", "g", -1);
  std::locale::global(previous);
  EXPECT_EQ((Lines{"[A]", "g=1,234", "i=1234567", "l=9876543210"}), ini->lines());
  EXPECT_EQ(1, grouped);
}

TEST_F(IniFileTest, SaveReportsAnUnwritableFileAndKeepsTheOldOne) {
  // A parent that is a regular file stops the write even for root.
  WriteBytes(dir_ + "plain", "x");
  ProbeIni blocked(dir_ + "plain/file.ini");
  blocked.WriteString("A", "x", "1");
  EXPECT_FALSE(blocked.Save());

  // A folder squatting on the temporary's name stops the write after the old file exists.
  std::string path = dir_ + "kept.ini";
  WriteBytes(path, "[A]\r\nx=old\r\n");
  ProbeIni ini(path);
  // Save writes to this name first, and a folder cannot be opened for writing. The failure
  // therefore comes before the old file is touched.
  ASSERT_EQ(0, ::mkdir((path + ".tmp").c_str(), 0755));
  ini.WriteString("A", "x", "new");
  EXPECT_FALSE(ini.Save());
  EXPECT_EQ("[A]\r\nx=old\r\n", ReadBytes(path));
  ASSERT_EQ(0, ::rmdir((path + ".tmp").c_str()));
  // The failed save kept the edit in memory, so the same object can simply try again.
  EXPECT_TRUE(ini.Save());
  EXPECT_EQ("[A]\r\nx=new\r\n", ReadBytes(path));
}

TEST_F(IniFileTest, OwnerOnlyFilesAreMode0600AndOthersKeepTheirMode) {
  std::string path = dir_ + "secret.ini";
  WriteBytes(path, "[A]\r\n");
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  {
    ProbeIni ini(path);
    // Has to be set before Save, which then narrows the existing 0644 to 0600.
    ini.SetOwnerOnly(true);
    ini.WriteString("A", "x", "1");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(0600, FileMode(path));
  }
  std::string other = dir_ + "other.ini";
  WriteBytes(other, "[A]\r\n");
  // Differs both from the owner-only 0600 and from the 0644 a new file gets under the common umask
  // 022, so a save that loses the old mode shows up.
  ASSERT_EQ(0, ::chmod(other.c_str(), 0640));
  ProbeIni ini(other);
  ini.WriteString("A", "x", "1");
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(0640, FileMode(other));
}

// Four threads insert 200 keys each, every thread in its own section, into one shared list of
// lines. A lost or misplaced insert shows up as a wrong count for a section.
TEST_F(IniFileTest, ThreadsShareOneObject) {
  ProbeIni ini(dir_ + "threads.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop variable changes while the threads run. The ini
    // object is shared by reference and has to outlive them, which the joins below ensure.
    threads.emplace_back([&ini, t] {
      std::string section = "T" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        ini.WriteInt(section.c_str(), ("k" + std::to_string(i)).c_str(), i);
        // The result does not matter; the call mixes reads with the writes of the other threads.
        ini.ReadInt(section.c_str(), "k0", -1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    std::string section = "T" + std::to_string(t);
    VBase::VArray keys;
    ini.GetKeys(section.c_str(), &keys);
    EXPECT_EQ(200, keys.Count());
    EXPECT_EQ(199, ini.ReadInt(section.c_str(), "k199", -1));
  }
}

}  // namespace

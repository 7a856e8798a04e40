// CPath: the folders under the working directory and the path helpers, as tables of cases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "base/container/VArray.h"
#include "base/storage/file/File.h"
#include "base/storage/file/Path.h"

using storage_test::DebugCapture;
using VBase::CPath;
using VBase::VString;

TEST(PathTest, FoldersSitUnderTheWorkingDirectory) {
  const std::string app = storage_test::WorkingDirectory();
  ASSERT_NE(CPath::GetAppPath(), nullptr);
  EXPECT_EQ(std::string(CPath::GetAppPath()), app);
  ASSERT_NE(CPath::GetCachePath(), nullptr);
  // The cache and document folders end in a slash, while the application path does not.
  EXPECT_EQ(std::string(CPath::GetCachePath()), app + "/Cache/");
  ASSERT_NE(CPath::GetDocPath(), nullptr);
  EXPECT_EQ(std::string(CPath::GetDocPath()), app + "/Doc/");
  ASSERT_NE(CPath::GetDefaultConfigFile(), nullptr);
  EXPECT_EQ(std::string(CPath::GetDefaultConfigFile()), app + "/Cache/Vorna.ini");
  struct stat info {};
  // Checks that the folders exist on disk, not just as text.
  ASSERT_EQ(stat((app + "/Cache").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  ASSERT_EQ(stat((app + "/Doc").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Cached: the same text every time.
  EXPECT_EQ(CPath::GetCachePath(), CPath::GetCachePath());
  // Comparing two char pointers compares addresses, so this holds only if the same buffer is
  // returned.
  EXPECT_EQ(CPath::GetAppPath(), CPath::GetAppPath());
  // A name appended to the cache path follows its separator directly.
  VString file(CPath::GetCachePath());
  EXPECT_EQ(std::string(CPath::AppendSubPath(file, "Store.ini").c_str()), app + "/Cache/Store.ini");
}

TEST(PathTest, SubPathJoinsWithOneSeparator) {
  struct Case {
    const char* base;
    const char* sub;
    const char* result;
  };
  // A slash is added only when the base is not empty and does not already end in a slash or
  // backslash. An empty sub path still gets one, so "a" becomes "a/". A null on either side leaves
  // the output as it was.
  const Case cases[] = {
      {"", "x", "x"},
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"a\\", "b", "a\\b"},
      {"/", "b", "/b"},
      {"a", "", "a/"},
      {"a/b", "c/d", "a/b/c/d"},
      {nullptr, "b", "unchanged"},
      {"a", nullptr, "unchanged"},
  };
  for (const Case& c : cases) {
    // The starting text shows that a result replaces the old content and is not appended to it.
    VString out("unchanged");
    CPath::GetSubPath(out, c.base, c.sub);
    EXPECT_EQ(std::string(out.c_str()), c.result)
        << (c.base ? c.base : "(null)") << " + " << (c.sub ? c.sub : "(null)");
  }
  VString path("root");
  // The path is changed in place and returned by reference, so the next append starts from
  // "root/x".
  EXPECT_EQ(&CPath::AppendSubPath(path, "x"), &path);
  EXPECT_EQ(std::string(CPath::AppendSubPath(path, "y").c_str()), "root/x/y");
}

TEST(PathTest, FileNameIsTheLastPiece) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The name starts after the last backslash if there is one, and only otherwise after the last
  // slash.
  const Case cases[] = {
      {"C:\\Game\\Cache\\a.log", "a.log"},
      {"/x/y/z.txt", "z.txt"},
      {"plain", "plain"},
      {"a/b\\c", "c"},
      {"a\\b/c", "b/c"},
      {"dir/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    VString out("old");
    CPath::GetFileName(c.path, out);
    EXPECT_EQ(std::string(out.c_str()), c.name) << c.path;
  }
  VString out("old");
  CPath::GetFileName(nullptr, out);
  // A null path leaves the output alone, whereas an empty path clears it.
  EXPECT_EQ(std::string(out.c_str()), "old");
}

TEST(PathTest, CreateAndRemovePath) {
  const std::string base = storage_test::WorkingDirectory() + "/made";
  struct Case {
    std::string path;
    bool created;
  };
  // The cases build on one another and must run in this order. Only one level is created per call,
  // so "/x/y" fails while "/x" is missing.
  const Case cases[] = {
      {base, true},
      {base, false},           // exists already
      {base + "/x/y", false},  // parent missing
      {base + "/x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CPath::CreatePath(c.path.c_str()), c.created) << c.path;
  EXPECT_FALSE(CPath::CreatePath(nullptr));
  EXPECT_TRUE(CPath::RemovePath(base.c_str()));  // removes nothing
  EXPECT_TRUE(VBase::CFile::Exist(base.c_str()));
  EXPECT_TRUE(CPath::RemovePath(nullptr));
}

TEST(PathTest, GetFilesListsNamesOfFilesAndFolders) {
  const std::string folder = storage_test::WorkingDirectory() + "/listed";
  ASSERT_TRUE(CPath::CreatePath(folder.c_str()));
  ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/one.txt", "1"));
  ASSERT_TRUE(storage_test::WriteWholeFile(folder + "/two.log", "2"));
  ASSERT_TRUE(CPath::CreatePath((folder + "/sub").c_str()));

  VBase::VArray files;
  // An entry present beforehand shows that GetFiles appends to the array.
  files.Add("kept");
  ASSERT_TRUE(CPath::GetFiles(folder.c_str(), &files));
  // The kept entry plus three names; the "." and ".." entries of the folder are left out.
  ASSERT_EQ(files.Count(), 4);
  EXPECT_STREQ(files.CStringAtIndex(0), "kept");
  std::vector<std::string> names;
  for (int i = 1; i < files.Count(); ++i) names.push_back(files.CStringAtIndex(i));
  // The order of a folder listing is not fixed, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "sub", "two.log"}));

  VBase::VArray empty;
  // An empty folder is a success with nothing added, unlike a missing one.
  ASSERT_TRUE(CPath::GetFiles((folder + "/sub").c_str(), &empty));
  EXPECT_EQ(empty.Count(), 0);

  DebugCapture capture;
  VBase::VArray none;
  EXPECT_FALSE(CPath::GetFiles((folder + "/missing").c_str(), &none));
  EXPECT_EQ(capture.Containing(folder + "/missing not found!").size(), 1u);
  EXPECT_FALSE(CPath::GetFiles(nullptr, &none));
  EXPECT_FALSE(CPath::GetFiles(folder.c_str(), nullptr));
  // One line for the null path and one for the null array.
  EXPECT_EQ(capture.Containing("pszPath or files is NULL!").size(), 2u);
  EXPECT_EQ(none.Count(), 0);
}

// CFile: open modes, reads, writes, appends, lengths and seeks, and the static file helpers,
// each as a table of cases against files in the test's working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "StorageTestSupport.h"
#include "base/storage/file/File.h"

using storage_test::ReadWholeFile;
using storage_test::WriteWholeFile;
using VBase::CFile;
using VBase::FileMode;
using VBase::FilePosition;

namespace {

// The tests share one directory, so each test in this file picks file names that no other one
// uses.
std::string Scratch(const std::string& name) {
  return storage_test::WorkingDirectory() + "/" + name;
}

}  // namespace

TEST(FileTest, OpenModes) {
  struct Case {
    int mode;
    bool opensMissing;       // Open on a missing file succeeds (and creates it)
    bool keepsContent;       // an existing file's bytes survive Open
    bool canRead;            // Read returns the bytes
    bool canWrite;           // Write succeeds
    const char* afterWrite;  // content after Write("XY") on "hello"
  };
  // The rows for 9 and -1 hold the same expectations as mode 2: a value outside the known modes
  // opens an existing file for reading only and creates nothing. Mode 4 is the one row where Write
  // succeeds while Read fails.
  const Case cases[] = {
      {0, true, false, true, true, "XY"},      {1, true, true, true, true, "helloXY"},
      {2, false, true, true, false, "hello"},  {3, true, false, true, true, "XY"},
      {4, true, false, false, true, "XY"},     {9, false, true, true, false, "hello"},
      {-1, false, true, true, false, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode number is part of the name, so a file created by one case cannot make the next
    // case's Open succeed. A leftover of that name would break the rows that expect Open to fail.
    const std::string missing = Scratch("missing-" + std::to_string(c.mode));
    CFile absent;
    EXPECT_EQ(absent.Open(missing.c_str(), static_cast<FileMode>(c.mode)), c.opensMissing);
    EXPECT_EQ(CFile::Exist(missing.c_str()), c.opensMissing);
    EXPECT_EQ(std::string(absent.GetPath().c_str()), missing);  // kept even on failure
    // Close runs after a failed Open too, so it has to cope with a handle that holds no stream.
    absent.Close();

    const std::string path = Scratch("mode-" + std::to_string(c.mode));
    ASSERT_TRUE(WriteWholeFile(path, "hello"));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), static_cast<FileMode>(c.mode)));
    EXPECT_EQ(file.GetLength(), c.keepsContent ? 5u : 0u);
    char buffer[16] = {};
    // The buffer has 16 bytes for at most 5 of content, so the result is limited by the file and
    // not by the buffer. An emptied file gives 0, while a mode that cannot read gives -1.
    int32_t got = file.Read(buffer, sizeof(buffer));
    if (c.canRead) {
      EXPECT_EQ(got, c.keepsContent ? 5 : 0);
    } else {
      EXPECT_EQ(got, -1);
    }
    // Write is tried in every mode, also where it must fail, so that the content check below
    // proves a refused write left "hello" untouched. In mode 1 the two bytes land behind the 5 old
    // ones and give "helloXY".
    EXPECT_EQ(file.Write("XY", 2), c.canWrite);
    file.Close();
    // The content is read back after Close and by a separate helper, so the check does not depend
    // on anything the handle still holds.
    EXPECT_EQ(ReadWholeFile(path), c.afterWrite);
  }
  CFile file;
  EXPECT_FALSE(file.Open(nullptr, VBase::kFileModeReadWrite));
}

TEST(FileTest, ReadResults) {
  const std::string path = Scratch("read-ten");
  ASSERT_TRUE(WriteWholeFile(path, "0123456789"));
  CFile file;
  ASSERT_TRUE(file.Open(path.c_str(), VBase::kFileModeRead));
  struct Case {
    int32_t offset;
    uint32_t length;
    int32_t result;
    const char* bytes;
  };
  // Each row passes its own offset, so the rows can share one open file in any order. With 10
  // bytes in the file, offset 6 and length 100 give 10 - 6 = 4 bytes. An offset at or past the end
  // is no error and gives 0.
  const Case cases[] = {
      {0, 100, 10, "0123456789"},
      {0, 4, 4, "0123"},
      {6, 100, 4, "6789"},
      {10, 5, 0, ""},
      {50, 5, 0, ""},
      {0, 0, 0, ""},
      {-1, 5, 0, ""},  // the seek fails
  };
  for (const Case& c : cases) {
    // The array is cleared for each row and is larger than the file, so a zero always follows the
    // bytes read. The string comparison needs that, and it also shows that nothing was written
    // where the result is 0.
    char buffer[128] = {};
    EXPECT_EQ(file.Read(buffer, c.offset, c.length), c.result) << c.offset << "/" << c.length;
    EXPECT_STREQ(buffer, c.bytes);
  }
  char buffer[4];
  // -1 stands for a call that cannot read at all, here for lack of a buffer and below for lack of
  // an open file. Having nothing to read gives 0 instead.
  EXPECT_EQ(file.Read(nullptr, 0, 4), -1);
  file.Close();
  EXPECT_EQ(file.Read(buffer, 4), -1);
}

TEST(FileTest, WriteAppendLengthAndSeek) {
  const std::string path = Scratch("write");
  CFile file;
  EXPECT_FALSE(file.Write("a", 1));  // closed
  EXPECT_FALSE(file.Append("a", 1));
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_FALSE(file.Flush());
  EXPECT_EQ(file.Seek(1, VBase::kFilePositionBegin), 0u);
  file.SeekToBegin();  // no stream: nothing happens
  file.SeekToEnd();

  ASSERT_TRUE(file.Open(path.c_str(), VBase::kFileModeReadWrite));
  EXPECT_FALSE(file.Write(nullptr, 1));
  EXPECT_FALSE(file.Append(nullptr, 1));
  // Zero bytes count as success and change nothing: the later content has no "x" in it.
  EXPECT_TRUE(file.Write("x", 0));
  EXPECT_TRUE(file.Append("x", 0));
  EXPECT_TRUE(file.Write("hello world", 11));
  EXPECT_TRUE(file.Write("HE", 2));  // from the start, no truncation
  // The file is read from outside while the handle is open and before the test calls Flush, so
  // Write must have passed its bytes on by itself.
  EXPECT_EQ(ReadWholeFile(path), "HEllo world");
  // The last Write ended at position 2, yet Append must go to the end: 11 + 5 = 16 bytes.
  EXPECT_TRUE(file.Append("!!!!!", 5));
  EXPECT_EQ(file.GetLength(), 16u);
  EXPECT_TRUE(file.Flush());
  EXPECT_EQ(ReadWholeFile(path), "HEllo world!!!!!");

  struct SeekCase {
    uint64_t offset;
    // An int rather than the enum, so that rows can hold origins such as 9 and -3 that the enum
    // does not name.
    int from;
    uint64_t result;
  };
  // The rows run in order on one handle, and the second depends on the first: from position 3, two
  // bytes on from the current place is 5. UINT64_MAX acts as -1, so from the end it gives 16 - 1 =
  // 15. A failed seek returns 0, the same value as a seek to the start.
  const SeekCase seeks[] = {
      {3, 0, 3},          {2, 1, 5},  {0, 2, 16}, {UINT64_MAX, 2, 15},  // -1 from the end
      {4, 9, 4},          {4, -3, 4},  // unknown origins count from the start
      {UINT64_MAX, 0, 0},              // before the start: the seek fails
  };
  file.Seek(0, VBase::kFilePositionBegin);
  for (const SeekCase& s : seeks) {
    EXPECT_EQ(file.Seek(s.offset, static_cast<FilePosition>(s.from)), s.result)
        << s.offset << " from " << s.from;
  }
  // GetLength puts the position back where it was.
  file.Seek(7, VBase::kFilePositionBegin);
  EXPECT_EQ(file.GetLength(), 16u);
  // Moving by 0 from the current place changes nothing and returns the position, so it serves as a
  // position query here and below.
  EXPECT_EQ(file.Seek(0, VBase::kFilePositionCurrent), 7u);
  file.SeekToEnd();
  EXPECT_EQ(file.Seek(0, VBase::kFilePositionCurrent), 16u);
  file.SeekToBegin();
  EXPECT_EQ(file.Seek(0, VBase::kFilePositionCurrent), 0u);
  file.Close();

  // Mode 1: Write goes to the end as well.
  CFile appender;
  ASSERT_TRUE(appender.Open(path.c_str(), VBase::kFileModeAppend));
  EXPECT_TRUE(appender.Write("<w>", 3));
  EXPECT_TRUE(appender.Append("<a>", 3));
  // Reads and appends may alternate on one stream.
  char head[3] = {};
  // No offset is given and the appends have just moved to the end, yet the bytes come from the
  // start of the file. Only two of the three bytes in head are filled, which leaves the last one
  // as terminator.
  EXPECT_EQ(appender.Read(head, 2), 2);
  EXPECT_STREQ(head, "HE");
  EXPECT_TRUE(appender.Append("<b>", 3));
  // The "<b>" starts at 16 + 3 + 3 = 22, which shows that the append after a read went to the end
  // and not behind the two bytes read.
  EXPECT_EQ(appender.Read(head, 22, 2), 2);
  EXPECT_STREQ(head, "<b");
  EXPECT_TRUE(appender.Append("<c>", 3));
  appender.Close();
  EXPECT_EQ(ReadWholeFile(path), "HEllo world!!!!!<w><a><b><c>");
}

TEST(FileTest, ExistRemoveRenameAndIsDir) {
  const std::string file = Scratch("exists");
  const std::string folder = Scratch("a-folder");
  ASSERT_TRUE(WriteWholeFile(file, "x"));
  // mkdir fails on a folder that already exists, so the test needs a directory without leftovers
  // from an earlier run.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    const char* path;
    bool exists;
    bool removed;
  };
  const std::string missing = Scratch("not-there");
  const Case cases[] = {
      {nullptr, false, false},
      {missing.c_str(), false, false},
      {folder.c_str(), true, false},  // folders are never removed
      {file.c_str(), true, true},
  };
  // Exist has to be asked before Remove, because the last row deletes its file.
  for (const Case& c : cases) {
    EXPECT_EQ(CFile::Exist(c.path), c.exists) << (c.path ? c.path : "(null)");
    EXPECT_EQ(CFile::Remove(c.path), c.removed) << (c.path ? c.path : "(null)");
  }
  // Both results are checked on disk: the file is really gone, and the refused Remove left the
  // folder in place.
  EXPECT_FALSE(CFile::Exist(file.c_str()));
  EXPECT_TRUE(CFile::Exist(folder.c_str()));

  ASSERT_TRUE(WriteWholeFile(file, "x"));
  // From here on the path in missing names a real file. The same call fails the second time
  // because its source has moved away.
  EXPECT_TRUE(CFile::Rename(file.c_str(), missing.c_str()));
  EXPECT_FALSE(CFile::Rename(file.c_str(), missing.c_str()));
  EXPECT_FALSE(CFile::Rename(nullptr, missing.c_str()));
  EXPECT_TRUE(CFile::IsDir(missing.c_str()));
  EXPECT_TRUE(CFile::IsDir(nullptr));

  // The member forms work on the stored path.
  CFile handle;
  EXPECT_FALSE(handle.Exist());
  ASSERT_TRUE(handle.Open(missing.c_str(), VBase::kFileModeRead));
  EXPECT_TRUE(handle.Exist());
  EXPECT_TRUE(handle.Remove());  // the stream stays open
  // Removing an open file on POSIX takes away its name only, and the data lives on until the
  // descriptor is closed. That is why IsOpen stays true while Exist turns false.
  EXPECT_TRUE(handle.IsOpen());
  EXPECT_FALSE(handle.Exist());
  EXPECT_FALSE(handle.Remove());
  handle.Close();
  EXPECT_FALSE(handle.IsOpen());
}

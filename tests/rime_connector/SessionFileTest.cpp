// The session cache file: its bytes, mode, the symbolic-link refusal, the read cap and two
// writers at once.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rime/RimeSessionFile.h"

using namespace Vorna::RimeClient;

namespace {

// The path is built under the current working directory, as the first test shows, so the tests
// share one real file and remove it when they finish.
std::string PathText() {
  VBase::VString path;
  EXPECT_TRUE(GetLocalSessionFileName(path));
  return path.c_str();
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes directly, without WriteLocalSessionFile, so a test can plant contents that function would
// not produce. An ofstream creates no folders, so the folder must already exist.
void Put(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(SessionFile, PathBytesModeAndReadBack) {
  const std::string path = PathText();
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof(cwd)));
  EXPECT_EQ(std::string(cwd) + "/Cache/TREFA2/session", path);

  LocalSessionData data;
  data.ticket = "dGlja2V0";
  data.uid = 123;
  data.sessionId = 456;
  data.url = "tcp://127.0.0.1:9";
  const std::string text = BuildLocalSessionText(data);
  // The exact text is part of the format: keys in alphabetical order, both numbers as quoted
  // strings, and a newline at the end.
  EXPECT_EQ(R"({"session_id":"456","ticket":"dGlja2V0","uid":"123","url":"tcp://127.0.0.1:9"})"
            "\n",
            text);
  ASSERT_TRUE(WriteLocalSessionFile(text));
  EXPECT_EQ(text, Slurp(path));
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  // The mask removes the file-type bits of st_mode, leaving the permissions: read and write for
  // the owner and nothing for others.
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  LocalSessionData back;
  ASSERT_EQ(0, ReadLocalSessionFile(&back));
  EXPECT_EQ("dGlja2V0", back.ticket);
  EXPECT_EQ(123u, back.uid);
  EXPECT_EQ(456u, back.sessionId);
  EXPECT_EQ(data.url, back.url);
  CleanLocalSessionFile();
  EXPECT_NE(0, ::access(path.c_str(), F_OK));
  // A missing file is reported as -1, the same code as a file that cannot be used.
  EXPECT_EQ(-1, ReadLocalSessionFile(&back));
}

// A missing field keeps its default, but a known field with a wrong value rejects the whole text,
// even when the ticket is good. The uid may be a number or a string of digits. The last two rows
// sit on the 64-bit limit: 2^64 - 1 is accepted and one more is refused instead of wrapping to 0.
TEST(SessionFile, ParsedTexts) {
  struct Case {
    const char* text;
    int result;
    uint64_t uid;
    const char* ticket;
  } cases[] = {
      {R"({"uid":123,"session_id":"4","ticket":"t","url":"u"})", 0, 123, "t"},
      {R"({"ticket":"t"})", 0, 0, "t"},
      {R"({"ticket":5})", -1, 0, ""},
      {R"({"uid":"12x","ticket":"t"})", -1, 0, ""},
      {R"({"uid":-1,"ticket":"t"})", -1, 0, ""},
      {R"({"uid":1.5,"ticket":"t"})", -1, 0, ""},
      {R"({"url":["x"]})", -1, 0, ""},
      {"", -1, 0, ""},
      {"not json", -1, 0, ""},
      {"[1,2]", -1, 0, ""},
      {R"({"uid":"18446744073709551615"})", 0, 18446744073709551615ull, ""},
      {R"({"uid":"18446744073709551616"})", -1, 0, ""},
  };
  for (const Case& c : cases) {
    LocalSessionData d;
    EXPECT_EQ(c.result, ParseLocalSessionText(c.text, std::strlen(c.text), &d)) << c.text;
    // The uid and ticket columns of rejected rows are fillers; what a failed parse leaves in the
    // output is not checked.
    if (c.result == 0) {
      EXPECT_EQ(c.uid, d.uid) << c.text;
      EXPECT_EQ(c.ticket, d.ticket) << c.text;
    }
  }
}

TEST(SessionFile, AnyUrlBytesReadBackUnchanged) {
  LocalSessionData data;
  data.ticket = "t";
  // The length is given because the zero byte would otherwise end the string after 0x01. The bytes
  // 0xcf 0xe0 are not valid UTF-8, and the control byte and the quote need escaping in JSON, so
  // the builder and the parser must agree on how each is carried.
  data.url = std::string("tcp://\xcf\xe0\x01\x00x\"\\", 12);
  const std::string line = BuildLocalSessionText(data);
  LocalSessionData back;
  ASSERT_EQ(0, ParseLocalSessionText(line.data(), line.size(), &back));
  EXPECT_EQ(data.url, back.url);
}

TEST(SessionFile, SymbolicLinkIsNeitherFollowedNorRead) {
  const std::string path = PathText();
  CleanLocalSessionFile();
  const std::string victim = path + ".victim";
  Put(victim, R"({"ticket":"planted","uid":"1"})");
  ASSERT_EQ(0, ::symlink(victim.c_str(), path.c_str()));
  LocalSessionData d;
  // The target holds a text that would parse, so -1 here comes from the link itself and not from
  // its contents.
  EXPECT_EQ(-1, ReadLocalSessionFile(&d));
  LocalSessionData data;
  data.ticket = "mine";
  ASSERT_TRUE(WriteLocalSessionFile(BuildLocalSessionText(data)));
  // The link was replaced by a file of our own; its target is untouched.
  struct stat st;
  // lstat describes the path itself. stat would follow a link and report a regular file even if
  // the link were still in place.
  ASSERT_EQ(0, ::lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(R"({"ticket":"planted","uid":"1"})", Slurp(victim));
  ASSERT_EQ(0, ReadLocalSessionFile(&d));
  EXPECT_EQ("mine", d.ticket);
  ::unlink(victim.c_str());
  CleanLocalSessionFile();
}

TEST(SessionFile, ReadIsCappedAtFourKibibytes) {
  const std::string path = PathText();
  const std::string head = R"({"ticket":"t","url":")";
  // The 3 stands for the closing quote, brace and newline, which brings the text to exactly the
  // limit; a file of that size is still read.
  std::string fits = head + std::string(kSessionFileMaxBytes - head.size() - 3, 'u') + "\"}\n";
  ASSERT_EQ(kSessionFileMaxBytes, fits.size());
  Put(path, fits);
  LocalSessionData d;
  EXPECT_EQ(0, ReadLocalSessionFile(&d));
  // With 21 bytes of head and 3 of tail around a full limit of filling, this file is 24 bytes too
  // long. It has to be refused as a whole, not cut at the limit and parsed.
  Put(path, head + std::string(kSessionFileMaxBytes, 'u') + "\"}\n");
  EXPECT_EQ(-1, ReadLocalSessionFile(&d));
  CleanLocalSessionFile();
}

TEST(SessionFile, TwoWritersLeaveOneWholeLine) {
  LocalSessionData a;
  // The two texts differ in length and letter, so a short write over a long one, or a blend of
  // both, could not equal either.
  a.ticket = std::string(1500, 'a');
  a.uid = 1;
  LocalSessionData b;
  b.ticket = std::string(2000, 'b');
  b.uid = 2;
  const std::string ta = BuildLocalSessionText(a);
  const std::string tb = BuildLocalSessionText(b);
  std::thread one([&] {
    for (int i = 0; i < 200; ++i) WriteLocalSessionFile(ta);
  });
  std::thread two([&] {
    for (int i = 0; i < 200; ++i) {
      WriteLocalSessionFile(tb);
      LocalSessionData d;
      // Every read sees one writer's whole line, never a mix.
      EXPECT_EQ(0, ReadLocalSessionFile(&d));
      EXPECT_TRUE(d.uid == 1 || d.uid == 2);
    }
  });
  one.join();
  two.join();
  const std::string text = Slurp(PathText());
  // Which writer finishes last is left to the scheduler, so either text is right as long as it is
  // whole.
  EXPECT_TRUE(text == ta || text == tb);
  // No temporary file stays behind.
  std::string folder = PathText();
  folder = folder.substr(0, folder.rfind('/'));
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.push_back(e->d_name);
      }
    }
    ::closedir(dir);
  }
  // The folder must hold this one name and nothing else, so a file left by another test would fail
  // here too; that is why the link test removes its target.
  EXPECT_EQ(std::vector<std::string>{"session"}, names);
  CleanLocalSessionFile();
}

}  // namespace

#pragma once

#include <string>
#include <vector>

#include "support/DebugCapture.h"

namespace settings_test {

// The private half of the key pair whose public half the library is built with. It lives only
// here, so that the tests can recompute file keys the way the key holder would.
extern const char* const kPeerPrivateKeyHex;

// The working directory the library fixed its folders to, with a trailing "/".
std::string AppDir();
// A fresh, empty folder <app>/<name>/ (removed first when present), with a trailing "/".
std::string FreshDir(const std::string& name);
// The cache folder of the library (<app>/Cache/).
std::string CacheDir();

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Permission bits of the file, or -1 when it does not exist.
int FileMode(const std::string& path);

// Runs /usr/bin/python3 with the settings reader script and the arguments; returns its exit
// code and fills output with what it printed.
int RunSettingsReader(const std::vector<std::string>& args, std::string* output);
// Runs /usr/bin/python3 -c program with the arguments.
int RunPython(const std::string& program, const std::vector<std::string>& args,
              std::string* output);

// Runs this test program again in a new process whose working directory is workDir, with only
// the tests matching filter, as a child (IsChildProcess is true there). Returns true when it
// exited with 0 and the test wrote its marker through MarkChildDone(marker).
bool RunChild(const std::string& filter, const std::string& workDir, const std::string& marker);
bool IsChildProcess();
void MarkChildDone(const std::string& marker);

// Collects what the library writes to the debugger output while it lives.
class DebugCapture {
 public:
  std::string Text() const { return m_capture.Text(); }

 private:
  test_support::DebugCapture m_capture;
};

}  // namespace settings_test

// Child-only tests are the second half of a cross-process test; run on their own they do
// nothing.
#define SETTINGS_CHILD_ONLY()                                        \
  do {                                                               \
    if (!::settings_test::IsChildProcess()) GTEST_SKIP() << "child"; \
  } while (0)

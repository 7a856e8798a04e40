/*
 * Gives the settings tests their folders, raw file access, Python runs and child processes.
 * Folders are built from the paths the library itself reports, so both sides look at the same
 * places. RunChild starts this program again with a test filter and an environment variable, which
 * the child recognises through IsChildProcess. The child reports success by leaving a marker file
 * that the parent then looks for.
 */
#include "SettingsTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/storage/file/Path.h"

namespace settings_test {

const char* const kPeerPrivateKeyHex =
    "e7f4f68670bb5f1ba9ef4a01472c26532ae818100e348ced9aeefcf199e4e385";

namespace {

constexpr const char* kChildVariable = "VORNA_SETTINGS_TEST_CHILD";

// Finds the script beside this source file. If __FILE__ has no slash, rfind gives npos, adding 1
// wraps to 0 and the bare script name is left.
std::string ScriptPath() {
  std::string here(__FILE__);
  return here.substr(0, here.rfind('/') + 1) + "read_settings_file.py";
}

// Makes one shell word of any text. A single quote closes the quoting, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs the line through a shell, so callers have to quote each argument. Returns the exit code, or
// -1 when the pipe cannot be opened or the command did not exit normally.
int RunCommand(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, got);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string AppDir() { return std::string(VBase::CPath::GetAppPath()) + "/"; }

std::string FreshDir(const std::string& name) {
  std::string dir = AppDir() + name + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string CacheDir() { return VBase::CPath::GetCachePath(); }

// A missing file reads as an empty string, just like an empty one; FileExists tells them apart.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

int FileMode(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return -1;
  // The mask drops the file type, so a regular file's 0100600 becomes 0600.
  return static_cast<int>(info.st_mode & 07777);
}

int RunSettingsReader(const std::vector<std::string>& args, std::string* output) {
  std::string command = "/usr/bin/python3 " + Quote(ScriptPath());
  for (const std::string& arg : args) command += " " + Quote(arg);
  return RunCommand(command + " 2>&1", output);
}

int RunPython(const std::string& program, const std::vector<std::string>& args,
              std::string* output) {
  std::string command = "/usr/bin/python3 -c " + Quote(program);
  for (const std::string& arg : args) command += " " + Quote(arg);
  return RunCommand(command + " 2>&1", output);
}

bool RunChild(const std::string& filter, const std::string& workDir, const std::string& marker) {
  std::string markerPath = workDir + marker + ".done";
  // A marker left by an earlier run would otherwise count as success.
  std::remove(markerPath.c_str());
  // Puts this process's buffered output ahead of anything the child prints.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Done before the program is started again, so that it finds workDir as its working directory
    // from the first moment.
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    ::setenv(kChildVariable, "1", 1);
    std::string filterArg = "--gtest_filter=" + filter;
    ::execl("/proc/self/exe", "test_base_settings", filterArg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  // Exit code 0 is not enough, because a skipped test gives it too; the marker shows that the test
  // body ran to its end.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && FileExists(markerPath);
}

bool IsChildProcess() { return std::getenv(kChildVariable) != nullptr; }

void MarkChildDone(const std::string& marker) { WriteBytes(AppDir() + marker + ".done", "1"); }

}  // namespace settings_test

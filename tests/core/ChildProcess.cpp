/*
 * Runs the test binary again as a separate process and offers a scratch folder and a line reader
 * for tests that work with files. The program path, arguments and merged environment are prepared
 * first, then fork and execve start the child, and the parent polls it every 10 ms until it exits
 * or the time is up.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

extern char** environ;

namespace core_test {

int RunSelf(const std::string& filter, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env, int timeoutSeconds) {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return -1;
  self[length] = '\0';

  // Everything the child needs is built before fork: after it only chdir and exec run.
  std::string filterArg = "--gtest_filter=" + filter;
  std::string disabledArg = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv = {self, &filterArg[0], &disabledArg[0], nullptr};
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : env) {
      // The compared prefix includes the "=", so an extra PATH replaces "PATH=/bin" but leaves
      // "PATHEXT=x" alone.
      if (entry.compare(0, extra.first.size() + 1, extra.first + "=") == 0) replaced = true;
    }
    if (!replaced) envStrings.push_back(entry);
  }
  for (const auto& extra : env) envStrings.push_back(extra.first + "=" + extra.second);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the parent; 126 and 127 reach
    // the caller as the exit status.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(self, argv.data(), envp.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, which would otherwise stay a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeFreshFolder(const std::string& prefix) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return std::string();
  std::string pattern = std::string(cwd) + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X in place, so pattern then holds the real path.
  if (mkdtemp(&pattern[0]) == nullptr) return std::string();
  return pattern;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace core_test

/*
 * Gives tests a view of two things they cannot reach directly: the names of the process's threads,
 * read from procfs, and the text sent to the debug sink. Thread queries take a fresh snapshot on
 * each call, so a test waits for a change by polling one through PollUntil. Captured lines share
 * one process-wide buffer under one mutex, so counts carry over from test to test until Clear.
 */
#include "DispatchTestSupport.h"

#include <dirent.h>

#include <fstream>
#include <thread>

#include "platform/DebugOutput.h"

namespace dispatch_test {

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    // A thread can exit after readdir listed it; its read then fails and it is left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

int CountThreadsNamed(const std::string& name) {
  int count = 0;
  for (const std::string& each : ThreadNames()) count += each == name ? 1 : 0;
  return count;
}

bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    // Checks once more, so a condition met during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

std::mutex& LinesLock() {
  // Never deleted, so a thread that logs while statics are being destroyed still finds a live
  // mutex.
  static std::mutex* lock = new std::mutex();
  return *lock;
}
// Bounded: the oldest lines go once it is full.
std::vector<std::string>& Lines() {
  static auto* lines = new std::vector<std::string>();
  return *lines;
}
constexpr size_t kMaxLines = 20000;

void Sink(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> lock(LinesLock());
  std::vector<std::string>& lines = Lines();
  // At 20000 lines the first 10000 go in one erase, which spares shifting the whole vector for
  // every new line.
  if (lines.size() >= kMaxLines) lines.erase(lines.begin(), lines.begin() + kMaxLines / 2);
  lines.emplace_back(text);
}

// Installed before the first test: the suites log a great deal at Info level.
struct Installer {
  Installer() { DebugLines::Install(); }
} g_installer;

}  // namespace

void DebugLines::Install() { VPlatform::SetDebugSink(&Sink); }

int DebugLines::Count(const std::string& text) {
  std::lock_guard<std::mutex> lock(LinesLock());
  int count = 0;
  for (const std::string& line : Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

void DebugLines::Clear() {
  std::lock_guard<std::mutex> lock(LinesLock());
  Lines().clear();
}

}  // namespace dispatch_test

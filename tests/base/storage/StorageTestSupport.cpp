/*
 * Implements helpers that the storage tests share: guards that replace process-wide state and put
 * it back on destruction, and plain file and folder access. The replaced wall clock reads two
 * file-level atomics, so the setters are static and a chosen time outlives the guard. Guards of
 * the same kind must end in reverse order of creation, since each restores only what it found. A
 * file or folder that cannot be opened shows as an empty result or false.
 */
#include "StorageTestSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace storage_test {
namespace {

std::atomic<int64_t> g_seconds{0};
std::atomic<long> g_nanoseconds{0};

timespec ReadFixed() {
  timespec now{};
  now.tv_sec = static_cast<time_t>(g_seconds.load());
  now.tv_nsec = g_nanoseconds.load();
  return now;
}

}  // namespace

// Installing sets no time: until Set is called the clock reads the last instant set, or second 0
// if there was none.
FixedClock::FixedClock() { m_previous = VBase::SetWallClockSource(&ReadFixed); }

FixedClock::~FixedClock() { VBase::SetWallClockSource(m_previous); }

void FixedClock::Set(int64_t seconds, long nanoseconds) {
  g_seconds.store(seconds);
  g_nanoseconds.store(nanoseconds);
}

void FixedClock::SetLocal(int year, int month, int day, int hour, int minute, int second) {
  Set(LocalSeconds(year, month, day, hour, minute, second));
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  const char* old = std::getenv("TZ");
  m_had = old != nullptr;
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  if (m_had) m_old = old;
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (m_had) {
    setenv("TZ", m_old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is kept, while a final newline adds no empty entry: "a\n\nb"
    // gives "a", "", "b", and "a\n" gives just "a".
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string WorkingDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace storage_test

#include "base/storage/log/FileLogger.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/container/VArray.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"
#include "base/system/Clock.h"

namespace VBase {
namespace {

constexpr const char* kLogFolderName = "VornaSDKLog";
constexpr int64_t kBytesPerMegabyte = 1048576;
// A module name this long no longer fits the 128-byte file name: such files are named "VBase_".
constexpr size_t kLongModuleName = 110;

struct tm LocalTimeNow() {
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  time_t seconds = static_cast<time_t>(ReadWallClock().tv_sec);
  if (localtime_r(&seconds, &local) == nullptr) std::memset(&local, 0, sizeof(local));
  return local;
}

bool SameHour(const struct tm& a, const struct tm& b) {
  return a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon &&
         a.tm_year == b.tm_year;
}

bool AllDigits(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

int NumberAt(const char* text, int start, int count) {
  int value = 0;
  for (int i = start; i < start + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

// An inotify watch on the open file and on each folder from the module's folder up to the cache
// folder, read without blocking. Any event at all (the file unlinked or renamed, a file of the
// folder deleted, a folder removed or renamed) makes the next line look the path up again; no
// event means the file is where it was. Our own writes raise none of the events watched.
//
// Whether an event has arrived is asked of an epoll set that holds the inotify descriptor,
// level-triggered: that wait costs less than a read that finds nothing, and is as certain. The
// system queues each of these events while the call that caused it (unlink, rename, rmdir)
// still runs, and in the same step puts the descriptor on the set's ready list; a set reports a
// level-triggered descriptor for as long as events are queued on it.
class VFileLogger::FileWatch {
 public:
  FileWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_ready(-1) {
    if (m_fd < 0) return;
    m_ready = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event queued;
    std::memset(&queued, 0, sizeof queued);
    queued.events = EPOLLIN;
    if (m_ready < 0 || epoll_ctl(m_ready, EPOLL_CTL_ADD, m_fd, &queued) != 0) {
      // Without the set nothing is watched: the caller looks the path up instead.
      if (m_ready >= 0) close(m_ready);
      m_ready = -1;
      close(m_fd);
      m_fd = -1;
    }
  }
  ~FileWatch() {
    if (m_ready >= 0) close(m_ready);
    if (m_fd >= 0) close(m_fd);
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches the file at path, its folder and each folder above up to the cache folder stop;
  // false when a watch could not be set, in which case the caller keeps looking the path up.
  bool Arm(const char* path, const char* stop) {
    Disarm();
    if (m_fd < 0 || path == nullptr) return false;
    std::string folder(path);
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    folder.resize(slash);
    m_armed = Add(path, IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) &&
              Add(folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF);
    std::string top = stop != nullptr ? std::string(stop) : std::string();
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    // The folders above, while they lie under the cache folder: any one removed or renamed
    // takes the file's path with it.
    std::string above = folder;
    while (m_armed && !top.empty() && above.size() > top.size() &&
           above.compare(0, top.size(), top) == 0) {
      above.resize(above.find_last_of('/'));
      if (above.size() < top.size()) break;
      m_armed = Add(above.c_str(), IN_DELETE_SELF | IN_MOVE_SELF);
    }
    if (!m_armed) Disarm();
    return m_armed;
  }

  // True while armed and no event has arrived; drains the events and disarms otherwise.
  bool Unchanged() {
    if (!m_armed) return false;
    struct epoll_event ready;
    if (epoll_wait(m_ready, &ready, 1, 0) == 0) return true;
    // An event is queued (or the wait failed, which counts as one).
    alignas(struct inotify_event) char events[4096];
    while (read(m_fd, events, sizeof events) > 0) {
    }
    Disarm();
    return false;
  }

  void Disarm() {
    for (int wd : m_watches) inotify_rm_watch(m_fd, wd);
    m_watches.clear();
    m_armed = false;
    // Events of the removed watches (IN_IGNORED among them) are of no further use.
    if (m_fd >= 0) {
      alignas(struct inotify_event) char events[4096];
      while (read(m_fd, events, sizeof events) > 0) {
      }
    }
  }

 private:
  bool Add(const char* path, uint32_t mask) {
    const int wd = inotify_add_watch(m_fd, path, mask | IN_DONT_FOLLOW);
    if (wd < 0) return false;
    m_watches.push_back(wd);
    return true;
  }

  int m_fd;
  int m_ready;  // the epoll set holding m_fd
  bool m_armed = false;
  std::vector<int> m_watches;
};

VFileLogger::VFileLogger(const char* moduleName, int32_t synchronous, int32_t sizeLimitMegabytes,
                         int32_t exceedOperation)
    : m_lock(new CCriticalSection()),
      m_moduleName(moduleName),
      m_synchronous(synchronous),
      m_sizeLimit(static_cast<int64_t>(sizeLimitMegabytes) * kBytesPerMegabyte),
      m_exceedOperation(exceedOperation) {}

VFileLogger::~VFileLogger() {
  // The file is closed before the rest goes.
  m_file.reset();
  m_watch.reset();
  m_lastTime.reset();
  m_lock.reset();
}

VString VFileLogger::LogFolderOf(const char* cachePath, const char* moduleName) {
  VString folder(cachePath);
  CPath::AppendSubPath(folder, kLogFolderName);
  CPath::AppendSubPath(folder, moduleName);
  return folder;
}

bool VFileLogger::EnsureFolder() {
  if (!m_folder.empty() && CFile::Exist(m_folder.c_str())) return true;
  const char* cache = CPath::GetCachePath();
  if (VString::IsNullOrEmpty(cache)) return false;
  VString folder(cache);
  const char* pieces[] = {kLogFolderName, m_moduleName.c_str()};
  for (const char* piece : pieces) {
    CPath::AppendSubPath(folder, piece);
    if (!CFile::Exist(folder.c_str()) && !CPath::CreatePath(folder.c_str())) {
      VDEBUGLOG_AT(kLogError, "CreatePath %s failed!", folder.c_str());
      return false;
    }
  }
  m_folder = folder;
  return true;
}

bool VFileLogger::OpenCurrentHourFile() {
  VString path;
  if (!GetFilePathByTime(path)) {
    VDEBUGLOG_AT(kLogError, "GetFilePathByTime failed!");
    return false;
  }
  if (!OpenLogFile(path.c_str())) {
    VDEBUGLOG_AT(kLogError, "OpenLogFile failed!");
    return false;
  }
  return true;
}

void VFileLogger::Log2File(const char* text) {
  if (text == nullptr) return;
  Log2File(text, static_cast<uint32_t>(std::strlen(text)));
}

void VFileLogger::Log2File(const char* data, uint32_t length) {
  if (data == nullptr || length == 0) return;
  Log2File(data, length, LocalTimeNow());
}

void VFileLogger::Log2File(const char* data, uint32_t length, const struct tm& now) {
  if (data == nullptr || length == 0) return;
  CScopedLock hold(m_lock.get());
  // One look at the watch tells whether the file, and so its folder, is still there: the
  // common case of a line for the open hour costs a single wait that returns at once.
  const bool hourChanged = !m_lastTime || !SameHour(*m_lastTime, now);
  const bool fileThere = !hourChanged && FileStillThere();
  if (!fileThere && !EnsureFolder()) return;
  if (!m_lastTime) m_lastTime.reset(new struct tm);
  *m_lastTime = now;
  if (!fileThere && !OpenCurrentHourFile()) return;
  if (!m_file) {
    VDEBUGLOG_AT(kLogError, "_logFile is null or file not exist");
    return;
  }

  if (m_sizeLimit > 0) {
    if (m_exceedOperation == 0) {
      if (static_cast<int64_t>(m_file->GetLength()) > m_sizeLimit) {
        // Start the hour's file again. When the old file cannot be deleted, the line goes to
        // its end rather than being lost; the next write tries the deletion again.
        m_file->Close();
        m_file->Remove();
        if (!OpenCurrentHourFile()) return;
      }
    } else if (m_exceedOperation == 1) {
      if (static_cast<int64_t>(m_file->GetLength()) > m_sizeLimit) {
        VDEBUGLOG_AT(kLogInfo, "_logFile size exceed return");
        return;
      }
    }
  }

  // Flushed at once: lines kept in the stream's buffer would be lost when the process dies,
  // which is when the log is needed most, and readers of the file would not see them.
  m_file->Append(data, length);
  m_file->Flush();
  if (m_synchronous == 0) m_file.reset();
}

bool VFileLogger::FileStillThere() {
  if (!m_file) return false;
  // No event on the watch since it was set: the file is where it was opened.
  if (m_watch && m_watch->Unchanged()) return true;
  // Something happened (or there is no watch): the path is looked up. When the file is still
  // there the watch is set again first, so that nothing after this look goes unnoticed.
  bool armed = true;
  if (m_watch && m_synchronous != 0) {
    armed = m_watch->Arm(m_file->GetPath().c_str(), CPath::GetCachePath());
  }
  const bool there = m_file->Exist();
  // A watch that cannot be set on a file that is there (the system's watch limit reached) would
  // be tried again on every line: from then on every line looks the path up instead.
  if (!armed && there) m_watch.reset();
  return there;
}

bool VFileLogger::GetFilePathByTime(VString& out) {
  CScopedLock hold(m_lock.get());
  if (!m_lastTime || m_folder.empty()) return false;
  const struct tm& t = *m_lastTime;
  const char* extension = m_synchronous != 0 ? "log" : "jotlog";
  char name[128];
  if (m_moduleName.size() >= static_cast<int>(kLongModuleName)) {
    std::snprintf(name, sizeof(name), "VBase_%4d%02d%02d%02d.%s", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, extension);
  } else {
    std::snprintf(name, sizeof(name), "%s_%4d%02d%02d%02d.%s", m_moduleName.c_str(),
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, extension);
  }
  out = m_folder;
  CPath::AppendSubPath(out, name);
  return true;
}

bool VFileLogger::OpenLogFile(const char* path) {
  CScopedLock hold(m_lock.get());
  if (m_watch) m_watch->Disarm();
  m_file.reset(new CFile());
  if (!m_file->Open(path, kFileModeAppend)) {
    VDEBUGLOG_AT(kLogError, "Failed to Open log files");
    m_file.reset();
    return false;
  }
  // A file closed after every line is opened again anyway: only a kept file is watched.
  if (m_synchronous != 0) {
    if (!m_watch) m_watch.reset(new FileWatch());
    m_watch->Arm(m_file->GetPath().c_str(), CPath::GetCachePath());
  }
  return true;
}

int64_t VFileLogger::GetLogFileTimeStamp(const char* fileName) {
  if (fileName == nullptr) return 0;
  VArray parts;
  VString::Split(&parts, fileName, "_");
  if (parts.Count() != 2) {
    VDEBUGLOG_AT(kLogWarning, "logFile is invalid %s", fileName);
    return 0;
  }
  VArray pieces;
  VString::Split(&pieces, parts.CStringAtIndex(1), ".");
  if (pieces.Count() != 2) {
    VDEBUGLOG_AT(kLogWarning, "logFile is invalid %s", fileName);
    return 0;
  }
  const char* timeText = pieces.CStringAtIndex(0);
  const char* extension = pieces.CStringAtIndex(1);
  if (std::strcmp(extension, "log") != 0 && std::strcmp(extension, "jotlog") != 0) {
    VDEBUGLOG_AT(kLogWarning, "logFile Ext is invalid %s , ext %s", fileName, extension);
    return 0;
  }
  if (!AllDigits(timeText) || std::strlen(timeText) != 10) {
    VDEBUGLOG_AT(kLogWarning, "logTime is invalid %s", fileName);
    return 0;
  }
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  local.tm_year = NumberAt(timeText, 0, 4) - 1900;
  local.tm_mon = NumberAt(timeText, 4, 2) - 1;
  local.tm_mday = NumberAt(timeText, 6, 2);
  local.tm_hour = NumberAt(timeText, 8, 2);
  local.tm_isdst = 0;  // read as standard time
  time_t seconds = mktime(&local);
  return seconds == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(seconds);
}

void VFileLogger::RemoveOldLogFiles(const char* moduleName, int maxHours, int maxCount) {
  if (moduleName == nullptr) return;
  const char* cache = CPath::GetCachePath();
  if (VString::IsNullOrEmpty(cache)) return;
  VString folder = LogFolderOf(cache, moduleName);
  VArray names;
  if (!CFile::Exist(folder.c_str()) || !CPath::GetFiles(folder.c_str(), &names)) return;

  // Each name's time stamp is computed once, oldest first.
  std::vector<std::pair<int64_t, VString>> entries;
  entries.reserve(static_cast<size_t>(names.Count()));
  for (int i = 0; i < names.Count(); ++i) {
    const char* name = names.CStringAtIndex(i);
    entries.emplace_back(GetLogFileTimeStamp(name), VString(name));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::pair<int64_t, VString>& a, const std::pair<int64_t, VString>& b) {
                     return a.first < b.first;
                   });

  size_t first = 0;
  if (maxCount >= 0) {
    while (entries.size() - first > static_cast<size_t>(maxCount)) {
      VString path(folder);
      CFile::Remove(CPath::AppendSubPath(path, entries[first].second.c_str()).c_str());
      ++first;
    }
  }
  const int64_t now = CTime::GetCurTime();
  const int64_t maxAge = static_cast<int64_t>(maxHours) * 3600;
  for (size_t i = first; i < entries.size(); ++i) {
    if (now - entries[i].first <= maxAge) continue;
    VDEBUGLOG_AT(kLogDebug, "RemoveOldLog log fileName %s", entries[i].second.c_str());
    VString path(folder);
    CFile::Remove(CPath::AppendSubPath(path, entries[i].second.c_str()).c_str());
  }
}

}  // namespace VBase

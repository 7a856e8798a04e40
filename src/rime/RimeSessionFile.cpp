/*
 * Saves, loads and deletes one session record, kept as a line of JSON in the cache folder. Going
 * out, BuildLocalSessionText makes the text that WriteLocalSessionFile puts on disk; coming back,
 * ReadLocalSessionFile gathers the bytes and hands them to ParseLocalSessionText. The functions
 * that write, read or remove the file first resolve its path, then hold the process-wide lock
 * until they return. Building and parsing work on memory alone and take no lock.
 */
#include "rime/RimeSessionFile.h"

#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"

namespace Vorna {
namespace RimeClient {

namespace {

// One lock for every connector of the process: they share the file. A heap object never
// freed, as connectors may retire on queue workers while the process exits.
std::mutex& FileLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

// Null and empty text both count as 0. Otherwise the value must be a whole decimal string or a
// JSON integer: "42" gives 42, while "12x" fails because the conversion stops at the x. On failure
// *out is left untouched.
bool ReadUnsigned(const Json::Value& v, uint64_t* out) {
  if (v.isNull()) {
    *out = 0;
    return true;
  }
  if (v.isString()) {
    const std::string text = v.asString();
    if (text.empty()) {
      *out = 0;
      return true;
    }
    char* end = nullptr;
    // strtoull reports overflow through errno, so a value left by an earlier call would make a
    // good number look bad.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // The minus test is needed because strtoull accepts a sign and wraps: "-1" would otherwise
    // become 18446744073709551615.
    if (errno != 0 || end == nullptr || *end != '\0' || text[0] == '-') return false;
    *out = value;
    return true;
  }
  // The type test keeps out reals such as 5.0, which isUInt64 alone accepts; isUInt64 then refuses
  // negative integers.
  if ((v.type() == Json::uintValue || v.type() == Json::intValue) && v.isUInt64()) {
    *out = v.asUInt64();
    return true;
  }
  return false;
}

bool ReadText(const Json::Value& v, std::string* out) {
  if (v.isNull()) {
    out->clear();
    return true;
  }
  if (!v.isString()) return false;
  *out = v.asString();
  return true;
}

}  // namespace

bool GetLocalSessionFileName(VBase::VString& path) {
  const char* cache = VBase::CPath::GetCachePath();
  if (cache == nullptr || *cache == '\0') {
    VLOG_ERROR("get app path fail");
    return false;
  }
  VBase::VString folder;
  // The result of mkdir is not looked at: the folder usually exists already, and if it could not
  // be made, the later open fails and reports it.
  VBase::CPath::GetSubPath(folder, cache, "TREFA2");
  ::mkdir(folder.c_str(), 0700);
  VBase::CPath::GetSubPath(path, folder.c_str(), "session");
  return true;
}

std::string BuildLocalSessionText(const LocalSessionData& data) {
  Json::Value root(Json::objectValue);
  root["ticket"] = data.ticket;
  // Both ids go out as decimal strings, so they survive JSON readers that hold numbers as doubles,
  // where 9007199254740993 would turn into 9007199254740992.
  root["uid"] = std::to_string(data.uid);
  root["session_id"] = std::to_string(data.sessionId);
  root["url"] = data.url;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Bytes as they are: a URL that is not valid UTF-8 still reads back unchanged.
  builder["emitUTF8"] = true;
  return Json::writeString(builder, root) + "\n";
}

int ParseLocalSessionText(const char* text, size_t length, LocalSessionData* data) {
  if (text == nullptr || data == nullptr) return -1;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text, text + length, &root, &errors)) return -1;
  if (!root.isObject()) return -1;
  // Fields are collected in a local and copied at the end, so a failed parse leaves the caller's
  // data as it was. For a missing key, get returns the null default, which the readers accept:
  // {"uid":"7"} yields uid 7, session id 0 and empty strings.
  LocalSessionData out;
  if (!ReadText(root.get("ticket", Json::Value()), &out.ticket) ||
      !ReadUnsigned(root.get("uid", Json::Value()), &out.uid) ||
      !ReadUnsigned(root.get("session_id", Json::Value()), &out.sessionId) ||
      !ReadText(root.get("url", Json::Value()), &out.url)) {
    VLOG_ERROR("read session cache file failed");
    return -1;
  }
  *data = out;
  return 0;
}

bool WriteLocalSessionFile(const std::string& text) {
  VBase::VString path;
  if (!GetLocalSessionFileName(path)) return false;
  std::lock_guard<std::mutex> guard(FileLock());
  static std::atomic<unsigned> counter{0};
  // The process id and counter give each attempt its own name, such as session.tmp.1234.0. It lies
  // in the same folder as the target, since rename cannot cross file systems.
  const std::string temp = std::string(path.c_str()) + ".tmp." + std::to_string(::getpid()) + "." +
                           std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    VLOG_ERROR("open session file(%s) fail", path.c_str());
    return false;
  }
  size_t done = 0;
  bool ok = true;
  // write may take fewer bytes than offered, so each round continues from done. A return of 0
  // counts as failure, which keeps the loop from spinning.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // close can report a delayed write error; checking it before the rename keeps such a file from
  // replacing the good one.
  if (::close(fd) != 0) ok = false;
  // rename replaces whatever sits at the path (a symbolic link included) without following it.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    VLOG_ERROR("write session cache file failed");
  }
  VLOG_INFO("write session into file(%s) result(%d)", path.c_str(), ok ? 1 : 0);
  return ok;
}

int ReadLocalSessionFile(LocalSessionData* data) {
  VBase::VString path;
  if (!GetLocalSessionFileName(path)) return -1;
  std::lock_guard<std::mutex> guard(FileLock());
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    VLOG_INFO("open session file(%s) fail", path.c_str());
    return -1;
  }
  std::string text;
  char buffer[1024];
  bool tooLong = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Checked before appending, so text cannot outgrow the limit: four full 1024-byte reads reach
    // 4096 and pass, and one more byte is refused.
    if (text.size() + static_cast<size_t>(n) > kSessionFileMaxBytes) {
      tooLong = true;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  const int result = tooLong ? -1 : ParseLocalSessionText(text.data(), text.size(), data);
  VLOG_INFO("read session from file(%s) result(%d)", path.c_str(), result);
  return result;
}

void CleanLocalSessionFile() {
  VBase::VString path;
  if (!GetLocalSessionFileName(path)) return;
  // Under the lock, a removal falls wholly before or after another thread's write. The log line
  // below appears whether or not a file was there.
  std::lock_guard<std::mutex> guard(FileLock());
  ::unlink(path.c_str());
  VLOG_INFO("clean session file(%s)", path.c_str());
}

}  // namespace RimeClient
}  // namespace Vorna

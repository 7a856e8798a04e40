#pragma once

// The session cache file <working directory>/Cache/TREFA2/session: what a gate server needs to
// resume a session (ticket, uid, session id, URL) as one compact JSON line and a newline. It
// holds a resumption credential: created 0600, never followed through a symbolic link, written
// whole through a temporary file and a rename, and shared by every connector of the process
// under one lock.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/container/VString.h"

namespace Vorna {
namespace RimeClient {

// The largest session file read back; a longer file is refused.
inline constexpr size_t kSessionFileMaxBytes = 4096;

struct LocalSessionData {
  std::string ticket;
  uint64_t uid = 0;
  uint64_t sessionId = 0;
  std::string url;
};

// The path, with the folders Cache and TREFA2 created; false without an application path.
bool GetLocalSessionFileName(VBase::VString& path);

// {"session_id":"<id>","ticket":"<ticket>","uid":"<uid>","url":"<url>"} and "\n".
std::string BuildLocalSessionText(const LocalSessionData& data);
// 0 and the fields, or -1 for text that is not a JSON object of strings (uid and session id
// may also be JSON numbers). A missing key gives an empty string or 0.
int ParseLocalSessionText(const char* text, size_t length, LocalSessionData* data);

// Replaces the file with text; false on any failure (logged).
bool WriteLocalSessionFile(const std::string& text);
// 0 and the fields, or -1.
int ReadLocalSessionFile(LocalSessionData* data);
// Removes the file when it exists.
void CleanLocalSessionFile();

}  // namespace RimeClient
}  // namespace Vorna

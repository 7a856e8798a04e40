#include "platform/DebugOutput.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace VPlatform {
namespace {

void WriteToStandardError(const char* text) {
  if (text == nullptr) return;
  size_t left = strlen(text);
  // One write per line: a pipe or terminal receives the whole line atomically (up to PIPE_BUF).
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
}

std::atomic<DebugSink> g_sink{&WriteToStandardError};

}  // namespace

void WriteDebugOutput(const char* text) {
  int saved = errno;
  g_sink.load(std::memory_order_acquire)(text);
  errno = saved;
}

DebugSink SetDebugSink(DebugSink sink) {
  return g_sink.exchange(sink != nullptr ? sink : &WriteToStandardError, std::memory_order_acq_rel);
}

}  // namespace VPlatform

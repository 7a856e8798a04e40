#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

// Pieces of the log line machinery shared by the free functions and the logger.
namespace VBase {

// Writes line (length characters, in a buffer of kLogBufferSize + 1 bytes) and a line feed to
// the debugger output in one write; the buffer is left as it was.
void WriteLineToDebugger(char* line, int length);

// FormatLogLine with the module (not null) and its length given; the local time the line
// carries goes to local when it is not null.
int FormatLogLineOf(char* out, int level, const char* file, int line, const char* func,
                    const char* module, size_t moduleLength, const char* message, struct tm* local);

// The line FormatLogLine makes of the message that fmt and args print (cut at kLogBufferSize - 1
// characters as WriteLog cuts it), with the message printed straight into the line instead of
// into a buffer of its own first. module is not null; local as in FormatLogLineOf.
int FormatLogLinePrinted(char* out, int level, const char* file, int line, const char* func,
                         const char* module, size_t moduleLength, struct tm* local, const char* fmt,
                         va_list args);

// Prints the structured diagnostics text into out (kLogBufferSize bytes); returns its length.
int FormatWispText(char* out, const char* module, const char* session, int32_t stage,
                   int32_t status, int32_t errCode, int32_t errCode2, const char* errorMsg,
                   const char* userInfo, const char* resv, const char* message);

}  // namespace VBase

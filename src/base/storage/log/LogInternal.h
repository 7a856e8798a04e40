#pragma once

#include <cstdint>

// Pieces of the log line machinery shared by the free functions and the logger.
namespace VBase {

// Writes line (length characters, in a buffer of kLogBufferSize + 1 bytes) and a line feed to
// the debugger output in one write; the buffer is left as it was.
void WriteLineToDebugger(char* line, int length);

// Prints the structured diagnostics text into out (kLogBufferSize bytes); returns its length.
int FormatWispText(char* out, const char* module, const char* session, int32_t stage,
                   int32_t status, int32_t errCode, int32_t errCode2, const char* errorMsg,
                   const char* userInfo, const char* resv, const char* message);

}  // namespace VBase

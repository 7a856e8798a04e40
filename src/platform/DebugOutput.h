#pragma once

// The debugger output of the host platform: every log line goes here, and it is the only sink
// before the logger is ready. By default it writes to standard error, one write per line, so
// lines of several threads never interleave.
namespace VPlatform {

using DebugSink = void (*)(const char* text);

// Writes text (a zero-terminated line, usually ending in a line feed) to the current sink.
void WriteDebugOutput(const char* text);

// Replaces the sink (tests capture the output); null restores the standard-error sink.
// Returns the previous sink.
DebugSink SetDebugSink(DebugSink sink);

}  // namespace VPlatform

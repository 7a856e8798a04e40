#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

std::string g_captured;
void Capture(const char* text) {
  g_captured += text;
  errno = EBADF;  // a sink that disturbs errno must not leak it to the caller
}

TEST(DebugOutput, SinkReceivesLinesAndErrnoIsPreserved) {
  VPlatform::DebugSink previous = VPlatform::SetDebugSink(&Capture);
  errno = ENOENT;
  VPlatform::WriteDebugOutput("first line\n");
  VPlatform::WriteDebugOutput("second line\n");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(g_captured, "first line\nsecond line\n");
  // Restoring with null gives back the standard-error sink, not the capture.
  EXPECT_EQ(VPlatform::SetDebugSink(nullptr), &Capture);
  VPlatform::WriteDebugOutput("to stderr\n");
  EXPECT_EQ(g_captured, "first line\nsecond line\n");
  VPlatform::SetDebugSink(previous);
}

}  // namespace

/*
 * Collects log lines into one process-wide list that every LogCapture shares. The constructor
 * empties the list before it installs the callback, and readers work on a copy taken under the
 * lock, so lines may arrive from other threads meanwhile. Captures must not overlap: a second one
 * clears the first one's lines, and its end stops recording for both.
 */
#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>

#include "base/storage/log/Log.h"

namespace core_test {

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

void Record(uint32_t, const char* line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.emplace_back(line);
}

// Test programs link the static modules, so the load-time start runs here.
class CoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { VBase::StartAtLoad(); }
};

// Registered during static initialisation, before RUN_ALL_TESTS; googletest owns and deletes the
// object.
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.clear();
  }
  VBase::SetLogLevel(VBase::kLogDebug);
  VBase::SetLogConsoleOutput(false);
  VBase::SetLogCallback(&Record);
}

LogCapture::~LogCapture() {
  VBase::SetLogCallback(nullptr);
  VBase::SetLogConsoleOutput(true);
  VBase::SetLogLevel(VBase::kLogInfo);
}

std::vector<std::string> LogCapture::Containing(const std::string& fragment) const {
  std::vector<std::string> found;
  for (const std::string& line : Lines()) {
    if (line.find(fragment) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_lines;
}

}  // namespace core_test

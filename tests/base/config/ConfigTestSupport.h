#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/DebugCapture.h"

// Helpers of the configuration tests: the local HTTPS stand-in of the configuration service
// (config_server.py beside these files), its certificate, and a capture of the debugger output
// with waits that have deadlines.
namespace config_test {

// The folder of these sources (config_server.py lives here).
std::string SourceFolder();
std::string WorkingDirectory();

// Runs a command to its end; true when it exits with 0 within the deadline.
bool RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// A self-signed certificate for "localhost" in the working directory (absolute paths).
bool MakeCertificate(std::string* certPath, std::string* keyPath);

// The running stand-in: answers every request from a file that the test rewrites, and reports
// every request target it read.
class ConfigPeer {
 public:
  ConfigPeer() = default;
  ~ConfigPeer() { Stop(); }
  ConfigPeer(const ConfigPeer&) = delete;
  ConfigPeer& operator=(const ConfigPeer&) = delete;

  bool Start(const std::string& certPath, const std::string& keyPath);
  void Stop();
  int Port() const { return m_port; }
  // The answer to the following requests (see config_server.py for the "!" forms).
  void SetAnswer(const std::string& answer);
  // The target of the next request that arrives; false at the deadline.
  bool NextRequest(std::string* target, std::chrono::milliseconds timeout);
  // Forgets the requests reported so far.
  void DrainRequests();

 private:
  bool ReadLine(std::string* line, std::chrono::milliseconds timeout);

  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  std::string m_pending;
  std::string m_answerPath;
  int m_port = 0;
};

// Collects the debugger output for its life; waits wake on every new line.
class DebugCapture {
 public:
  size_t Count(const std::string& text) const { return m_capture.Count(text); }
  std::vector<std::string> Lines() const { return m_capture.Lines(); }
  // Waits until at least count lines contain text; false at the deadline.
  bool WaitFor(const std::string& text, size_t count, std::chrono::milliseconds timeout) const {
    return m_capture.WaitFor(text, count, timeout);
  }

 private:
  test_support::DebugCapture m_capture;
};

// Waits on a condition of the caller's, polled each time cv is notified or every 50 ms.
bool WaitUntil(std::mutex& mutex, std::condition_variable& cv, const std::function<bool()>& done,
               std::chrono::milliseconds timeout);

}  // namespace config_test

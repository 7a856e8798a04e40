#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Helpers that start and stop the local HTTPS peer (tests/peers/http/server.py) and the
// openssl command that makes its certificate. Every wait has a deadline.
namespace www_test {

// A child process with pipes to its standard input and from its standard output.
class Subprocess {
 public:
  Subprocess() = default;
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  bool Start(const std::vector<std::string>& argv);
  // One line of the child's output (without its line feed); false at the deadline or at the end.
  bool ReadLine(std::string* line, std::chrono::milliseconds timeout);
  // The exit status, or -1 when the child did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds timeout);
  // Closes the child's input, asks it to end and reaps it; kills it when it lingers.
  void Stop();

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  std::string m_pending;
};

// Runs a command to its end; true when it exits with 0 within the deadline.
bool RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Makes a self-signed certificate for "localhost" in the working directory; the paths are
// absolute.
bool MakeCertificate(const std::string& name, std::string* certPath, std::string* keyPath);

// One running peer in the given mode ("http", "raw" or "silent").
class HttpPeer {
 public:
  bool Start(const std::string& mode, const std::string& certPath, const std::string& keyPath);
  void Stop() { m_process.Stop(); }
  int Port() const { return m_port; }
  // The peer's next notice line ("stall", "accept").
  bool ReadNotice(std::string* line, std::chrono::milliseconds timeout) {
    return m_process.ReadLine(line, timeout);
  }
  // Forgets the notices of earlier requests.
  void DrainNotices() {
    std::string line;
    while (m_process.ReadLine(&line, std::chrono::milliseconds(0))) {
    }
  }

 private:
  Subprocess m_process;
  int m_port = 0;
};

// A loopback port that nothing listens on.
int FindClosedPort();

}  // namespace www_test

/*
 * Runs child processes for the tests, each with a pipe in both directions and a time limit on
 * waiting. A peer is a Python server whose first output line is its port; later lines are notices
 * read through the same buffer. The certificate files must be made first, because the peer gets
 * their paths when it starts. A pid or descriptor of -1 means there is none.
 */
#include "HttpPeer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/SpawnPiped.h"

extern char** environ;

namespace www_test {

namespace {

using Clock = std::chrono::steady_clock;

std::string SourceRoot() {
  // This file lives in tests/base/www/ of the source tree.
  std::string file = __FILE__;
  // For "/src/tests/base/www/HttpPeer.cpp" this gives "/src". The build has to pass the compiler a
  // path that contains this part, leading slash included.
  return file.substr(0, file.rfind("/tests/base/www/"));
}

std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

}  // namespace

Subprocess::~Subprocess() { Stop(); }

bool Subprocess::Start(const std::vector<std::string>& argv) {
  return test_support::SpawnPiped(argv, &m_pid, &m_stdin, &m_stdout);
}

bool Subprocess::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // One read can bring several lines, so the buffer is searched before the pipe is read.
    const size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
      *line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return true;
    }
    if (m_stdout < 0) return false;
    // Never below 0, because poll takes a negative time as no limit. A timeout of 0 still looks
    // once, which DrainNotices needs.
    const auto left = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd entry{m_stdout, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left)) <= 0) {
      // A signal can end poll early, so only a used-up deadline gives up.
      if (left == 0) return false;
      continue;
    }
    char buffer[256];
    const ssize_t got = read(m_stdout, buffer, sizeof buffer);
    if (got <= 0) return false;
    m_pending.append(buffer, static_cast<size_t>(got));
  }
}

int Subprocess::Wait(std::chrono::milliseconds timeout) {
  if (m_pid < 0) return -1;
  const Clock::time_point deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    // WNOHANG returns at once, so the loop can keep its deadline.
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    if (done < 0 && errno != EINTR) {
      m_pid = -1;
      return -1;
    }
    if (Clock::now() >= deadline) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      // Once a child is reaped its pid may be reused, so it is forgotten before anything can
      // signal it again.
      m_pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_pid = -1;
  // A child ended by a signal has no exit status and gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each part is reset once released, so the destructor can follow an explicit Stop.
void Subprocess::Stop() {
  if (m_stdin >= 0) {
    close(m_stdin);
    m_stdin = -1;
  }
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    Wait(std::chrono::seconds(10));
  }
  if (m_stdout >= 0) {
    close(m_stdout);
    m_stdout = -1;
  }
  m_pending.clear();
}

bool RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  Subprocess process;
  if (!process.Start(argv)) return false;
  return process.Wait(timeout) == 0;
}

bool MakeCertificate(const std::string& name, std::string* certPath, std::string* keyPath) {
  const std::string dir = WorkingDirectory();
  *certPath = dir + "/" + name + "-cert.pem";
  *keyPath = dir + "/" + name + "-key.pem";
  // -nodes leaves the key without a passphrase, so nothing has to prompt for one.
  return RunCommand(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", *keyPath, "-out", *certPath, "-days",
       "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-batch"},
      std::chrono::seconds(60));
}

bool HttpPeer::Start(const std::string& mode, const std::string& certPath,
                     const std::string& keyPath) {
  if (!m_process.Start({"/usr/bin/python3", SourceRoot() + "/tests/peers/http/server.py", mode,
                        certPath, keyPath})) {
    return false;
  }
  std::string line;
  if (!m_process.ReadLine(&line, std::chrono::seconds(30))) {
    m_process.Stop();
    return false;
  }
  // atoi gives 0 for a line that is no number, which counts as a failed start.
  m_port = std::atoi(line.c_str());
  return m_port > 0;
}

int FindClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Binding to port 0 lets the system choose a free port, and getsockname reads which one. The
  // socket never listens.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace www_test

/*
 * Runs child processes over a pair of pipes and talks to one of them, a Python server, for the
 * tests. Spawn gives back a pid and two descriptors that the caller must close, and WaitChild
 * reaps the pid. RunCommand uses both for a single command, while ConfigPeer keeps them from Start
 * to Stop. Answers travel to the server through a file named on its command line; its port and
 * request reports come back as lines on its standard output, buffered in m_pending. Start must
 * come before SetAnswer, because it sets the path of that file.
 */
#include "ConfigTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace config_test {

namespace {

// Starts argv with pipes to its input and from its output (stderr stays the test's).
pid_t Spawn(const std::vector<std::string>& argv, int* toChild, int* fromChild) {
  int in[2];
  int out[2];
  // Close-on-exec keeps these ends out of other children; a stray copy of a write end would hold
  // back end of file. The dup2 copies in the child lose the flag, so its 0 and 1 survive execv.
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(args[0], args.data());
    // A failed execv is not reported as -1: the caller holds a valid pid, and sees exit code 127
    // or an early end of output.
    _exit(127);
  }
  // The parent drops the child's ends, so that its read returns 0 once the child has gone.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  *toChild = in[1];
  *fromChild = out[0];
  return pid;
}

// Gives the exit code, 128 for a child ended by a signal, or -1 when waitpid fails or time runs
// out. A late child is killed and reaped first, so no zombie stays.
int WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string SourceFolder() {
  std::string file = __FILE__;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string(".");
}

bool RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int toChild = -1;
  int fromChild = -1;
  const pid_t pid = Spawn(argv, &toChild, &fromChild);
  if (pid < 0) return false;
  close(toChild);
  close(fromChild);
  return WaitChild(pid, timeout) == 0;
}

bool MakeCertificate(std::string* certPath, std::string* keyPath) {
  const std::string dir = WorkingDirectory();
  *certPath = dir + "/config-cert.pem";
  *keyPath = dir + "/config-key.pem";
  return RunCommand(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", *keyPath, "-out", *certPath, "-days",
       "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-batch"},
      std::chrono::seconds(60));
}

bool ConfigPeer::Start(const std::string& certPath, const std::string& keyPath) {
  m_answerPath = WorkingDirectory() + "/config-answer.txt";
  SetAnswer("!drop");
  m_pid = Spawn(
      {"/usr/bin/python3", SourceFolder() + "/config_server.py", certPath, keyPath, m_answerPath},
      &m_stdin, &m_stdout);
  if (m_pid < 0) return false;
  std::string line;
  // The server's first line is its port; an early exit ends this wait at once, through end of
  // file.
  if (!ReadLine(&line, std::chrono::seconds(30))) {
    Stop();
    return false;
  }
  m_port = std::atoi(line.c_str());
  return m_port > 0;
}

void ConfigPeer::Stop() {
  if (m_stdin >= 0) close(m_stdin);
  m_stdin = -1;
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    WaitChild(m_pid, std::chrono::seconds(10));
  }
  m_pid = -1;
  if (m_stdout >= 0) close(m_stdout);
  m_stdout = -1;
}

void ConfigPeer::SetAnswer(const std::string& answer) {
  // Written beside and renamed, so that the server never reads half a file.
  const std::string temporary = m_answerPath + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << answer;
  }
  std::rename(temporary.c_str(), m_answerPath.c_str());
}

bool ConfigPeer::NextRequest(std::string* target, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is recomputed per line, so other output can't extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!ReadLine(&line, left.count() > 0 ? left : std::chrono::milliseconds(0))) return false;
    if (line.rfind("request ", 0) == 0) {
      *target = line.substr(8);
      return true;
    }
  }
}

void ConfigPeer::DrainRequests() {
  std::string line;
  while (ReadLine(&line, std::chrono::milliseconds(0))) {
  }
}

// Serves buffered lines before polling, so a zero timeout still returns text already read. With
// "a\nb" pending it gives "a" and keeps "b" until its newline arrives.
bool ConfigPeer::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
      *line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return true;
    }
    if (m_stdout < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{m_stdout, POLLIN, 0};
    const int ready = poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(m_stdout, buffer, sizeof(buffer));
    if (got <= 0) return false;
    m_pending.append(buffer, static_cast<size_t>(got));
  }
}

// Calls done with mutex held, and before the deadline check, so a condition already true succeeds
// even with a zero timeout.
bool WaitUntil(std::mutex& mutex, std::condition_variable& cv, const std::function<bool()>& done,
               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace config_test

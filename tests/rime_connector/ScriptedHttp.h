#pragma once

// A minimal scripted HTTP answerer on loopback for the realm client's tests: it accepts one
// connection at a time on its own thread, records each request head as it arrived and answers
// with the next scripted reply (status and body, a stall, or a close), then closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rime_connector_test {

struct HttpReply {
  int status = 200;
  std::string body;
  bool stall = false;  // read the request, answer nothing until the client goes
};

class ScriptedHttp {
 public:
  ScriptedHttp() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(m_fd, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~ScriptedHttp() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }

  int Port() const { return m_port; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Replies are used in order; with none left the answer is 404 with an empty body.
  void Push(HttpReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(std::move(reply));
  }
  void Push(const std::string& body, int status = 200) {
    HttpReply r;
    r.status = status;
    r.body = body;
    Push(r);
  }

  // The request targets ("GET <target> HTTP/1.1" -> target) in arrival order.
  std::vector<std::string> Targets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
  }
  std::vector<std::string> Heads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heads;
  }
  bool WaitRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_targets.size() >= n; });
  }

 private:
  void Run() {
    while (!m_stop) {
      pollfd p = {m_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      Serve(c);
      ::close(c);
    }
  }

  void Serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !m_stop) {
      pollfd p = {c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    HttpReply reply;
    reply.status = 404;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const size_t sp1 = head.find(' ');
      const size_t sp2 = head.find(' ', sp1 + 1);
      m_heads.push_back(head);
      m_targets.push_back(head.substr(sp1 + 1, sp2 - sp1 - 1));
      if (!m_replies.empty()) {
        reply = m_replies.front();
        m_replies.pop_front();
      }
    }
    m_cv.notify_all();
    if (reply.stall) {
      // Until the client gives up (its time-out closes the connection) or the server ends.
      while (!m_stop) {
        pollfd p = {c, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && ::recv(c, buf, sizeof(buf), 0) <= 0) return;
      }
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + reply.body;
    size_t done = 0;
    while (done < out.size() && !m_stop) {
      const ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<HttpReply> m_replies;
  std::vector<std::string> m_targets;
  std::vector<std::string> m_heads;
};

}  // namespace rime_connector_test

// Data tasks against the local HTTPS peer: the exact request on the wire, answers of any status,
// the failure codes, one request at a time, and destruction while a request runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpPeer.h"
#include "LogCapture.h"
#include "RecordingListener.h"
#include "base/system/www/HttpTransport.h"
#include "base/system/www/WWW.h"

namespace {

using VBase::DataTask;
using VBase::WWW;
using www_test::Gate;
using www_test::HttpPeer;
using www_test::LogCapture;
using www_test::RecordingListener;

// The three servers and two certificates that the whole suite shares. No peer uses the second
// certificate, so a client that trusts only that one must refuse the handshake. Deleting the
// struct also ends the child processes, through the destructors of its members.
struct Peers {
  bool ready = false;
  std::string cert, key, otherCert, otherKey;
  HttpPeer http, raw, silent;
};

// Set only between suite set-up and tear-down, so the servers start once for all tests.
Peers* g_peers = nullptr;

class DataTaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_peers = new Peers();
    // The chain stops at the first step that fails and leaves ready false. The certificates come
    // first because each peer is started with their paths.
    g_peers->ready = www_test::MakeCertificate("peer", &g_peers->cert, &g_peers->key) &&
                     www_test::MakeCertificate("other", &g_peers->otherCert, &g_peers->otherKey) &&
                     g_peers->http.Start("http", g_peers->cert, g_peers->key) &&
                     g_peers->raw.Start("raw", g_peers->cert, g_peers->key) &&
                     g_peers->silent.Start("silent", g_peers->cert, g_peers->key);
  }
  static void TearDownTestSuite() {
    // The options hold routes to the peers' ports, so they are reset before the peers go.
    VBase::SetWWWTransportOptions(VBase::WWWTransportOptions());
    delete g_peers;
    g_peers = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test uses a port that was
  // never read.
  void SetUp() override { ASSERT_TRUE(g_peers->ready) << "the local HTTPS peers did not start"; }

  // Requests for localhost:443 go to the given loopback port; the peer's certificate is trusted.
  static void RouteTo(int port, int32_t timeoutMs = 20000, const std::string& caFile = "") {
    VBase::WWWTransportOptions options;
    options.caFile = caFile.empty() ? g_peers->cert : caFile;
    // Only the connection is redirected. The URL keeps the name localhost, which is the name in
    // the certificate.
    options.routes.push_back({"localhost", 443, "127.0.0.1", port});
    options.timeoutMs = timeoutMs;
    VBase::SetWWWTransportOptions(options);
  }

  // One GET (or POST) on a fresh task; the listener's call.
  static RecordingListener::Call RunOnce(const std::string& url, bool post = false,
                                         const std::string& body = "") {
    RecordingListener listener;
    DataTask* task = WWW::Request(url.c_str());
    task->SetListener(&listener);
    const uintptr_t handle =
        post ? task->Post(body.data(), static_cast<int64_t>(body.size())) : task->Get();
    EXPECT_NE(handle, 0u);
    // The wait is longer than the default time-out of 20 seconds, so a stalled request still ends
    // in a listener call and not in a failed wait.
    EXPECT_TRUE(listener.WaitForCalls(1, std::chrono::seconds(60)));
    // Destroy comes before the calls are read and before the listener leaves scope: it waits for a
    // listener call that is still running, and a surplus call would show in the count below.
    WWW::Destroy(task);
    std::vector<RecordingListener::Call> calls = listener.Calls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? RecordingListener::Call{} : calls[0];
  }
};

// The raw peer answers with the request's bytes exactly as they arrived.
TEST_F(DataTaskTest, GetSendsTargetAndHeadersInNameOrderOverTlsToPort443) {
  RouteTo(g_peers->raw.Port());
  RecordingListener listener;
  // Neither the plain scheme nor port 8443 is used: only localhost:443 is routed to the peer.
  DataTask* task = WWW::Request("http://localhost:8443/echo/./a/../b?x=1&y=%41%20#fragment");
  // The names are set out of order on purpose. They go out in byte order, where the capital
  // "Empty" comes before "a" and "b". The second value of "a" replaces the first, and a null name
  // or null value adds no header.
  task->SetHeader("b", "1");
  task->SetHeader("a", "first");
  task->SetHeader("a", "second");
  task->SetHeader("Empty", "");
  task->SetHeader(nullptr, "ignored");
  task->SetHeader("ignored", nullptr);
  task->SetListener(&listener);
  ASSERT_NE(task->Get(), 0u);
  ASSERT_TRUE(listener.WaitForCalls(1));

  const RecordingListener::Call first = listener.Calls()[0];
  EXPECT_EQ(first.task, task);
  EXPECT_NE(first.thread, std::this_thread::get_id());
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.httpStatus, 200);
  // The path keeps its dot segments and its percent escapes as written, the fragment is cut off,
  // and the Host line carries no port. A header with an empty value is still sent, as a bare name
  // and colon.
  EXPECT_EQ(first.body,
            "GET /echo/./a/../b?x=1&y=%41%20 HTTP/1.1\r\n"
            "Host: localhost\r\n"
            "User-Agent: VBase\r\n"
            "Empty:\r\n"
            "a:second\r\n"
            "b:1\r\n"
            "\r\n");
  EXPECT_EQ(first.length, first.body.size());

  // Headers stay set for the next request of the same task; the URL can change in between.
  // SetListener returns once the first listener call has returned and the task is idle.
  task->SetListener(&listener);
  task->SetUrl("https://localhost/second");
  // The explicit length keeps the zero byte inside the body; without it the string would end after
  // "x".
  const std::string body("x\0y", 3);
  ASSERT_NE(task->Post(body.data(), 3), 0u);
  ASSERT_TRUE(listener.WaitForCalls(2));
  EXPECT_EQ(listener.Calls()[1].body, std::string("POST /second HTTP/1.1\r\n"
                                                  "Host: localhost\r\n"
                                                  "User-Agent: VBase\r\n"
                                                  "Empty:\r\n"
                                                  "a:second\r\n"
                                                  "b:1\r\n"
                                                  "Content-Length: 3\r\n"
                                                  "\r\n") +
                                          body);
  WWW::Destroy(task);
}

TEST_F(DataTaskTest, PostSendsExactlyTheBodysBytes) {
  RouteTo(g_peers->raw.Port());
  // All 256 byte values in one body show that none of them is changed or ends the body early.
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  std::string large;
  // Every seventh byte is zero and the others are letters, so a length taken from the first zero
  // byte would be wrong at once: byte 0 is zero already.
  for (int i = 0; i < 5000; ++i) large.push_back(static_cast<char>(i % 7 == 0 ? 0 : 'a' + i % 26));
  const std::string bodies[] = {std::string("ab\0cd\0", 6), std::string(1, '\0'),
                                std::string(3, '\0'), allBytes, large};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    const RecordingListener::Call call = RunOnce("https://localhost/echo", true, body);
    EXPECT_EQ(call.error, 0);
    EXPECT_EQ(call.httpStatus, 200);
    // Content-Length must be the size passed to Post. For the first body that is 6, although its
    // text ends after 2 bytes.
    const std::string head =
        "POST /echo HTTP/1.1\r\nHost: localhost\r\nUser-Agent: VBase\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    EXPECT_EQ(call.body, head + body);
  }
}

TEST_F(DataTaskTest, PostOfNoBytesIsSentAsGet) {
  RouteTo(g_peers->raw.Port());
  // An empty body changes the method as well: the peer sees GET and no Content-Length line.
  const RecordingListener::Call call = RunOnce("https://localhost/empty", true, "");
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(call.body, "GET /empty HTTP/1.1\r\nHost: localhost\r\nUser-Agent: VBase\r\n\r\n");
}

TEST_F(DataTaskTest, AnswersOfAnyStatusAreNoErrorAndCarryTheirBody) {
  RouteTo(g_peers->http.Port());
  struct Case {
    const char* path;
    int32_t status;
  };
  const Case cases[] = {
      {"/status/404", 404}, {"/status/500", 500}, {"/status/204", 204}, {"/status/200", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RecordingListener::Call call = RunOnce(std::string("https://localhost") + c.path);
    EXPECT_EQ(call.error, 0);
    EXPECT_EQ(call.httpStatus, c.status);
    // A 204 answer has no body, yet hasData stays true with length 0. That sets it apart from a
    // failed request, where hasData is false.
    const std::string expected =
        c.status == 204 ? "" : "status " + std::to_string(c.status) + " for " + c.path;
    EXPECT_TRUE(call.hasData);
    EXPECT_EQ(call.body, expected);
    EXPECT_EQ(call.length, expected.size());
  }
}

TEST_F(DataTaskTest, LongBodyArrivesWhole) {
  RouteTo(g_peers->http.Port());
  // This is 307217 bytes, which is no multiple of 256 or 1024, so the last piece of the body is an
  // odd one.
  const size_t size = 300 * 1024 + 17;
  const RecordingListener::Call call = RunOnce("https://localhost/size/" + std::to_string(size));
  EXPECT_EQ(call.error, 0);
  // This must be a fatal check, since the loop below indexes up to size.
  ASSERT_EQ(call.body.size(), size);
  for (size_t i = 0; i < size; ++i) {
    // The cast is needed where char is signed: byte 200 would otherwise compare as -56. Since the
    // pattern counts upwards, a lost or swapped piece shows as a jump.
    ASSERT_EQ(static_cast<unsigned char>(call.body[i]), i % 256) << i;
  }
}

TEST_F(DataTaskTest, FailuresGiveTheirErrorCodeWithoutStatusOrBody) {
  struct Case {
    const char* name;
    std::string url;
    int port;
    int32_t timeoutMs;
    std::string caFile;
    int32_t error;
  };
  // One byte above the limit, the smallest body that has to be refused.
  const std::string tooLong = std::to_string(VBase::kMaxResponseBodyBytes + 1);
  // Cases that stall get 1000 ms so that the time-out ends them soon. The others get 20000 ms, so
  // that their own cause comes first. The unknown host has no route, and names under .invalid
  // never resolve.
  const Case cases[] = {
      {"refused", "https://localhost/", www_test::FindClosedPort(), 20000, "",
       VBase::kWWWTaskCannotConnect},
      {"unknown host", "https://nothing.invalid/", g_peers->http.Port(), 20000, "",
       VBase::kWWWTaskHostNotFound},
      {"handshake stalls", "https://localhost/", g_peers->silent.Port(), 1000, "",
       VBase::kWWWTaskTimedOut},
      {"answer stalls", "https://localhost/stall", g_peers->raw.Port(), 1000, "",
       VBase::kWWWTaskTimedOut},
      {"body stalls", "https://localhost/stallbody", g_peers->http.Port(), 1000, "",
       VBase::kWWWTaskTimedOut},
      {"body cut short", "https://localhost/short", g_peers->http.Port(), 20000, "",
       VBase::kWWWTaskFailed},
      {"untrusted certificate", "https://localhost/", g_peers->http.Port(), 20000,
       g_peers->otherCert, VBase::kWWWTaskFailed},
      {"body too long", "https://localhost/size/" + tooLong, g_peers->http.Port(), 20000, "",
       VBase::kWWWTaskFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteTo(c.port, c.timeoutMs, c.caFile);
    const RecordingListener::Call call = RunOnce(c.url);
    EXPECT_EQ(call.error, c.error);
    // Status and body are withheld even when part of the answer has come in, as in the cases where
    // the body stalls or is cut short.
    EXPECT_EQ(call.httpStatus, 0);
    EXPECT_FALSE(call.hasData);
    EXPECT_EQ(call.length, 0u);
  }
}

TEST_F(DataTaskTest, OneRequestAtATime) {
  // The first request stalls at the peer until the (short) time-out ends it.
  RouteTo(g_peers->raw.Port(), 1500);
  // The raw peer is shared, and a "stall" notice left from an earlier test would end the wait
  // below before this request has arrived.
  g_peers->raw.DrainNotices();
  LogCapture log;
  RecordingListener listener;
  DataTask* task = WWW::Request("https://localhost/stall");
  // Starts at 1 so that the 0 checked later proves both that the hook ran and that Get was refused
  // in it.
  std::atomic<uintptr_t> getInsideListener{1};
  listener.SetHook([&](DataTask* finished) {
    // The lock is re-entrant, and the task still counts as running during the call.
    finished->RemoveListener();
    // The listener is put back so that the task still has one for the second request.
    finished->SetListener(&listener);
    getInsideListener = finished->Get();
  });
  task->SetListener(&listener);
  ASSERT_NE(task->Get(), 0u);
  std::string line;
  // Once the notice is here, the request is known to be under way, so the two calls below meet a
  // busy task and not one that is still starting.
  ASSERT_TRUE(g_peers->raw.ReadNotice(&line, std::chrono::seconds(30)));
  EXPECT_EQ(task->Get(), 0u);
  EXPECT_EQ(task->Post("x", 1), 0u);
  ASSERT_TRUE(listener.WaitForCalls(1));
  EXPECT_EQ(listener.Calls()[0].error, VBase::kWWWTaskTimedOut);
  // Waits until the listener call has returned; the task is idle again then.
  task->SetListener(&listener);
  EXPECT_EQ(getInsideListener.load(), 0u);
  // One line for each refusal: Get and Post above, and Get inside the listener.
  EXPECT_EQ(LogCapture::Count("DataTask is Requesting"), 3u);

  // Without this the second answer would run the hook again and call Get from inside it once more.
  listener.SetHook(nullptr);
  task->SetUrl("https://localhost/again");
  ASSERT_NE(task->Get(), 0u);
  ASSERT_TRUE(listener.WaitForCalls(2));
  EXPECT_EQ(listener.Calls()[1].error, 0);
  // The first 20 characters are the request line up to its carriage return.
  EXPECT_EQ(listener.Calls()[1].body.substr(0, 20), "GET /again HTTP/1.1\r");
  WWW::Destroy(task);
  EXPECT_EQ(listener.Calls().size(), 2u);
}

TEST_F(DataTaskTest, RemoveListenerWaitsForTheRunningCall) {
  RouteTo(g_peers->http.Port());
  RecordingListener listener;
  Gate gate;
  std::mutex orderMutex;
  std::vector<std::string> order;
  // Notes come from the listener's thread, the remover and the test itself, so the list needs a
  // lock.
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back(what);
  };
  listener.SetHook([&](DataTask*) {
    gate.WaitOpen();
    note("listener returns");
  });
  DataTask* task = WWW::Request("https://localhost/");
  task->SetListener(&listener);
  ASSERT_NE(task->Get(), 0u);
  // The call is recorded before the hook runs, so this returns while the listener is still held at
  // the gate.
  ASSERT_TRUE(listener.WaitForCalls(1));
  // A request from another thread is refused at once rather than waiting for the listener.
  EXPECT_EQ(task->Get(), 0u);
  std::thread remover([&] {
    task->RemoveListener();
    note("removed");
  });
  // Give the remover every chance to return early if it did not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Noted before the gate is opened; the other way round, the listener could get its note in
  // first.
  note("gate opens");
  gate.Open();
  remover.join();
  // "removed" in last place is the proof: had RemoveListener not waited, it would stand before
  // "gate opens".
  EXPECT_EQ(order, (std::vector<std::string>{"gate opens", "listener returns", "removed"}));
  WWW::Destroy(task);
}

TEST_F(DataTaskTest, ManyTasksRunSideBySide) {
  RouteTo(g_peers->http.Port());
  constexpr int kTasks = 8;
  RecordingListener listener;
  std::vector<DataTask*> tasks;
  for (int i = 0; i < kTasks; ++i) {
    // Each task asks for a body of its own length, 1000 to 1007 bytes, so an answer handed to the
    // wrong task shows in its size.
    tasks.push_back(WWW::Request(("https://localhost/size/" + std::to_string(1000 + i)).c_str()));
    tasks.back()->SetListener(&listener);
  }
  for (DataTask* task : tasks) ASSERT_NE(task->Get(), 0u);
  ASSERT_TRUE(listener.WaitForCalls(kTasks, std::chrono::seconds(60)));
  for (DataTask* task : tasks) WWW::Destroy(task);
  for (const RecordingListener::Call& call : listener.Calls()) {
    EXPECT_EQ(call.error, 0);
    // Answers may come in any order, so the task pointer of the call gives the index. The pointers
    // are only compared here, as the tasks are already destroyed.
    const size_t index = std::find(tasks.begin(), tasks.end(), call.task) - tasks.begin();
    ASSERT_LT(index, tasks.size());
    EXPECT_EQ(call.body.size(), 1000 + index);
  }
}

// Destroying a task whose request is under way stops the request and joins the worker; the
// listener is not called. The default time-out is far away, so only the abort can end it.
TEST_F(DataTaskTest, DestroyingARunningTaskStopsItsRequest) {
  struct Case {
    const char* name;
    HttpPeer* peer;
    const char* url;
    const char* notice;
  };
  const Case cases[] = {
      {"handshake", &g_peers->silent, "https://localhost/", "accept"},
      {"waiting for the answer", &g_peers->raw, "https://localhost/stall", "stall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The time-out of 60 seconds is twice the limit checked below, so a Destroy that merely waited
    // for it would fail the test.
    RouteTo(c.peer->Port(), 60000);
    c.peer->DrainNotices();
    RecordingListener listener;
    DataTask* task = WWW::Request(c.url);
    task->SetListener(&listener);
    ASSERT_NE(task->Get(), 0u);
    std::string line;
    // The peer reports that it has reached the wanted stage. Destroying the task earlier could
    // stop it before it had connected.
    ASSERT_TRUE(c.peer->ReadNotice(&line, std::chrono::seconds(30)));
    EXPECT_EQ(line, c.notice);
    const auto start = std::chrono::steady_clock::now();
    WWW::Destroy(task);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(listener.Calls().empty());
  }
}

TEST_F(DataTaskTest, DestroyingATaskWaitsForItsListenerCall) {
  RouteTo(g_peers->http.Port());
  RecordingListener listener;
  Gate gate;
  // Set as the last step of the hook, so true means that the listener's work is done.
  std::atomic<bool> listenerReturned{false};
  listener.SetHook([&](DataTask*) {
    gate.WaitOpen();
    listenerReturned = true;
  });
  DataTask* task = WWW::Request("https://localhost/");
  task->SetListener(&listener);
  ASSERT_NE(task->Get(), 0u);
  ASSERT_TRUE(listener.WaitForCalls(1));
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    WWW::Destroy(task);
    // Stores what the flag says at the moment Destroy returns: an early return would store false,
    // and the check at the end would fail.
    destroyed = listenerReturned.load();
  });
  // Gives the destroyer time to reach Destroy while the listener is still held at the gate.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  gate.Open();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
}

TEST_F(DataTaskTest, ListenerMayDestroyItsOwnTask) {
  RouteTo(g_peers->http.Port());
  RecordingListener listener;
  // Destroy runs here on the thread that makes the listener call, so it cannot wait for that call
  // to end. The test must not destroy the task a second time.
  listener.SetHook([](DataTask* finished) { WWW::Destroy(finished); });
  DataTask* task = WWW::Request("https://localhost/");
  task->SetListener(&listener);
  ASSERT_NE(task->Get(), 0u);
  ASSERT_TRUE(listener.WaitForCalls(1));
  EXPECT_EQ(listener.Calls()[0].body, "hello");
  // A next task works as usual, after the worker of the destroyed one has ended by itself.
  const RecordingListener::Call call = RunOnce("https://localhost/again");
  EXPECT_EQ(call.error, 0);
}

}  // namespace

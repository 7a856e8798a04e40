// Connect statistics as report events "10000" and "10001", read back from the fake report
// library's log of this process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "connector/connector/ConnectorSupport.h"
#include "connector/connector/ConnectorTestSupport.h"
#include "marl/common/MarlCommon.h"

namespace connector_test {
namespace {

using Names = std::vector<std::string>;

// Reads the log afresh on each call, so the number of lines returned can serve as a position in
// it. An unset variable gives an empty list, and so does a file that cannot be opened, because
// getline then fails at once; a mark taken before anything was logged is therefore 0.
std::vector<std::string> ReportLines() {
  std::vector<std::string> lines;
  const char* path = getenv("VORNA_FAKE_REPORT_LOG");
  if (path == nullptr) return lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// One statistics event: its name and its keys ("int <key> <value>", "str <key> <len> <text>").
struct Event {
  std::string name;
  std::map<int, std::string> keys;
};

// The connect statistics events logged after line `mark`.
std::vector<Event> StatisticsEvents(size_t mark) {
  std::vector<std::string> lines = ReportLines();
  std::vector<Event> events;
  bool in = false;
  for (size_t i = mark; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "create 2001 10000" || l == "create 2001 10001") {
      // "create 2001 " is 12 characters long, so the rest of the line is the event name, "10000"
      // or "10001". The keys that follow go to this event until the next "create" or "destroy"
      // line.
      events.push_back(Event{l.substr(12), {}});
      in = true;
    } else if (l.rfind("create ", 0) == 0 || l == "destroy") {
      in = false;
    } else if (in && (l.rfind("int ", 0) == 0 || l.rfind("str ", 0) == 0)) {
      const size_t sp = l.find(' ', 4);
      events.back().keys[std::stoi(l.substr(4, sp - 4))] = l.substr(sp + 1);
    }
  }
  return events;
}

// The log grows through the whole process, so SetUp notes how many lines it has and the tests look
// at later ones only. The clock and network members are in place before SetUp runs and go after
// the test body, when its connector has been released.
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VORNA_FAKE_REPORT_PATH
    // GTEST_SKIP returns from SetUp, so the test body does not run and mark stays 0.
    GTEST_SKIP() << "the fake report library is not built";
#endif
    mark = ReportLines().size();
  }
  FakeClock clock;
  NetworkSeam network;
  size_t mark = 0;
};

TEST_F(StatisticsTest, CompletedConnectReportsEvent10000) {
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
  c.connector->Update();
  clock.Advance(0, 250000);  // 250 ms until the first writable event
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  std::vector<Event> events = StatisticsEvents(mark);
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_EQ(e.name, "10000");
  EXPECT_EQ(e.keys.at(20000), "0");
  EXPECT_EQ(e.keys.at(21001), "0");
  EXPECT_EQ(e.keys.at(21002), "0");
  EXPECT_EQ(e.keys.at(21003), "250");
  EXPECT_EQ(e.keys.at(21006), "0");
  EXPECT_EQ(e.keys.at(21007), "0");
  EXPECT_EQ(e.keys.at(21011), "0");  // a literal address needs no DNS
  // The next four values are the last four of the scripted transport's default connectTime, {0,
  // 11, 12, 13, 14}.
  EXPECT_EQ(e.keys.at(21012), "11");
  EXPECT_EQ(e.keys.at(21013), "12");
  EXPECT_EQ(e.keys.at(21014), "13");
  EXPECT_EQ(e.keys.at(21015), "14");
  EXPECT_EQ(e.keys.at(31000), "19 tcp://10.0.0.1:8000");
  EXPECT_EQ(e.keys.at(31002), "9 127.0.0.9");
}

TEST_F(StatisticsTest, ReconnectIs10000WithFlagAndDisconnectionIs10001) {
  ScriptedConnector c(true);
  ASSERT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
  // One step for each tick: the connect completes, the session fails with -23 and is retried, the
  // retry completes.
  c.transport->updates = {{0, kMarlEventSendSpace}, {-23, 0}, {0, kMarlEventSendSpace}};
  for (int i = 0; i < 3; ++i) c.connector->Update();
  ASSERT_EQ(c.observer.Names(), (Names{"OnConnected", "OnStateChanged:1", "OnStateChanged:2"}));
  c.transport->stopReason = 7;
  c.transport->stopExCode = 3;
  c.transport->updates.push_back({0, kMarlEventPeerStopped});
  c.connector->Update();
  std::vector<Event> events = StatisticsEvents(mark);
  // The first connect, the reconnect and the disconnection each give one event, in that order.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].name, "10000");
  EXPECT_EQ(events[1].keys.at(21006), "1");
  EXPECT_EQ(events[2].name, "10001");
  EXPECT_EQ(events[2].keys.at(20000), "205");
  EXPECT_EQ(events[2].keys.at(21001), "7");
  EXPECT_EQ(events[2].keys.at(21002), "3");
  // The flag that was 1 for the reconnect is 0 again in the disconnection event.
  EXPECT_EQ(events[2].keys.at(21006), "0");
}

TEST_F(StatisticsTest, NetworkCodesReportNothing) {
  ScriptedConnector c(false);
  network.Set(0);
  EXPECT_FALSE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
  c.connector->Update();  // OnConnected with code 2
  network.Set(1);
  ASSERT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
  // The first step keeps the connect pending; the second fails it with -6, which the observer sees
  // as 201.
  c.transport->updates = {{0, 0}, {-6, 0}};  // 201 when the session fails
  c.connector->Update();
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), (Names{"OnConnected", "OnConnected"}));
  EXPECT_EQ(c.observer.Calls()[1].code, 201);
  // Both connects failed, with codes 2 and 201, and neither left an event in the log.
  EXPECT_TRUE(StatisticsEvents(mark).empty());
}

TEST_F(StatisticsTest, ClockSteppingBackGivesZeroDuration) {
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
  c.connector->Update();
  // The connect now ends 30 seconds before it began by this clock; the difference of -30000 ms is
  // reported as 0.
  clock.StepBack(30);
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  std::vector<Event> events = StatisticsEvents(mark);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].keys.at(21003), "0");
}

TEST(ClampTest, DifferencesFitTheThirtyTwoBitFields) {
  EXPECT_EQ(Vorna::Conn::ClampMs(-5), 0);
  EXPECT_EQ(Vorna::Conn::ClampMs(1234), 1234);
  // 2^40 ms does not fit a signed 32-bit field, so it becomes the largest value instead of being
  // cut to its low bits, which would be 0.
  EXPECT_EQ(Vorna::Conn::ClampMs(int64_t{1} << 40), INT32_MAX);
}

}  // namespace
}  // namespace connector_test

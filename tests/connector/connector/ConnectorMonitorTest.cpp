// The "monitor" events of the connector's public calls, read back from the fake report
// library's log, and the life record's connector stage and connect outcomes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/storage/bundle/Bundle.h"
#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/ConnectorTestSupport.h"
#include "core/monitor/VornaLifeRecorder.h"
#include "marl/common/MarlCommon.h"

namespace connector_test {
namespace {

std::vector<std::string> ReportLines() {
  std::vector<std::string> lines;
  const char* path = getenv("VORNA_FAKE_REPORT_LOG");
  if (path == nullptr) return lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// One "monitor" event as logged: its keys and whether it was sent.
struct MonitorEvent {
  std::map<int, std::string> keys;
  bool sent = false;
};

std::vector<MonitorEvent> MonitorEvents(size_t mark) {
  std::vector<std::string> lines = ReportLines();
  std::vector<MonitorEvent> events;
  bool in = false;
  for (size_t i = mark; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "create 2001 monitor") {
      events.emplace_back();
      in = true;
    } else if (l.rfind("create ", 0) == 0 || l == "destroy") {
      in = false;
    } else if (in && l == "send") {
      events.back().sent = true;
    } else if (in && (l.rfind("int ", 0) == 0 || l.rfind("str ", 0) == 0)) {
      const size_t sp = l.find(' ', 4);
      events.back().keys[std::stoi(l.substr(4, sp - 4))] = l.substr(sp + 1);
    }
  }
  return events;
}

// The method names of the monitor events after the mark, each checked for the fixed values
// every connector call reports: empty parameters, result true, error, session and duration 0.
std::vector<std::string> MonitorMethods(size_t mark) {
  std::vector<std::string> names;
  for (const MonitorEvent& e : MonitorEvents(mark)) {
    EXPECT_TRUE(e.sent);
    EXPECT_EQ(e.keys.count(110101), 1u);            // the SDK version rides along
    EXPECT_EQ(e.keys.at(110103), "0 ");             // parameters: length 0, no text
    EXPECT_EQ(e.keys.at(100100), "1");              // result true
    EXPECT_EQ(e.keys.at(100101), "0");              // error
    EXPECT_EQ(e.keys.at(100104), "0");              // session
    EXPECT_EQ(e.keys.at(100105), "0");              // duration
    const std::string& method = e.keys.at(110102);  // "<length> <text>"
    const size_t sp = method.find(' ');
    const std::string text = method.substr(sp + 1);
    EXPECT_EQ(std::stoul(method.substr(0, sp)), text.size());
    names.push_back(text);
  }
  return names;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VORNA_FAKE_REPORT_PATH
    GTEST_SKIP() << "the fake report library is not built";
#endif
    mark = ReportLines().size();
  }
  NetworkSeam network;
  size_t mark = 0;
};

using Names = std::vector<std::string>;

TEST_F(MonitorTest, EachPublicCallReportsItsMethodOnce) {
  auto* transport = new ScriptedTransport();
  auto* c = new Vorna::Conn::Connector(0, true, false, 0, 1,
                                       std::unique_ptr<Vorna::NorbinAPI::INorbinAPI>(transport));
  EXPECT_EQ(MonitorMethods(mark), (Names{"Connector::Connector"}));

  size_t m = ReportLines().size();
  Vorna::Conn::InitializeInfo info;
  c->Initialize(&info);
  EXPECT_EQ(MonitorMethods(m), (Names{"Connector::Initialize"}));

  // The list form reports once; the text form reaches the list form and reports once too.
  m = ReportLines().size();
  VBase::VArray urls;
  urls.Add("tcp://10.0.0.1:8000");
  EXPECT_TRUE(c->Connect(0, urls, false));
  EXPECT_EQ(MonitorMethods(m), (Names{"Connector::Connect"}));
  m = ReportLines().size();
  EXPECT_TRUE(c->Connect(0, "tcp://10.0.0.1:8000", false));
  EXPECT_EQ(MonitorMethods(m), (Names{"Connector::Connect"}));
  // Refused requests are reported as well.
  m = ReportLines().size();
  EXPECT_FALSE(c->Connect(0, "", false));
  EXPECT_FALSE(c->Connect(0, VBase::VArray(), false));
  EXPECT_EQ(MonitorMethods(m), (Names{"Connector::Connect", "Connector::Connect"}));

  m = ReportLines().size();
  EXPECT_FALSE(c->RelayConnect());  // never connected: refused, still reported
  c->Disconnect();
  EXPECT_EQ(MonitorMethods(m), (Names{"Connector::RelayConnect", "Connector::Disconnect"}));

  // Calls outside the list report nothing.
  m = ReportLines().size();
  c->Write("x", 1, nullptr);
  c->Update();
  c->SetRouteInfo(nullptr);
  VBase::VString out;
  c->Read(out);
  EXPECT_TRUE(MonitorMethods(m).empty());
  c->Release();
}

// The life record as the process saves it.
std::string SavedLifeRecord() {
  Vorna::VornaLifeRecorder::GetInstance().OnPause();
  return VBase::Bundle::GetInstance().GetString("Vorna", "VornaLifeRecorder", "").c_str();
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class LifeRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another stage first, so that the connector's stage is entered again by this test.
    Vorna::VornaLifeRecorder::GetInstance().SetStage(
        Vorna::VornaLifeRecorder::kStageMorviInitialized);
  }
  FakeClock clock;  // 1800000000 s
  NetworkSeam network;
};

TEST_F(LifeRecordTest, InitializeEntersStageSixAndEveryConnectOutcomeIsRecorded) {
  ScriptedConnector c(false);  // Initialize done
  EXPECT_TRUE(EndsWith(SavedLifeRecord(), "|sg:6;ts:1800000000")) << SavedLifeRecord();
  // A second Initialize stays in the stage: nothing more is written.
  Vorna::Conn::InitializeInfo info;
  c.connector->Initialize(&info);
  EXPECT_TRUE(EndsWith(SavedLifeRecord(), "|sg:6;ts:1800000000")) << SavedLifeRecord();

  // A completed connect (code 0) is an entry too.
  ASSERT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
  c.connector->Update();
  clock.Advance(3);
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  ASSERT_EQ(c.observer.Count("OnConnected"), 1u);
  EXPECT_TRUE(EndsWith(SavedLifeRecord(), "|sg:6;ts:1800000000;err:0,1800000003"))
      << SavedLifeRecord();

  // A failed connect records its code; with the observer gone and the proxy disabled (the
  // connector retired) nothing is delivered, but the outcome is still recorded.
  c.connector->Disconnect();
  c.connector->Update();
  network.Set(0);
  clock.Advance(2);
  EXPECT_FALSE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));  // code 2 at once
  c.connector->Update();
  EXPECT_TRUE(EndsWith(SavedLifeRecord(), ";err:0,1800000003;err:2,1800000005"))
      << SavedLifeRecord();
}

TEST_F(LifeRecordTest, OutcomeIsRecordedAlsoWhenTheProxyIsDisabled) {
  Vorna::Conn::ConnectorHelper helper;
  RecordingObserver observer;
  helper.SetObserver(&observer);
  helper.Disable();
  Vorna::VornaLifeRecorder::GetInstance().SetStage(
      Vorna::VornaLifeRecorder::kStageConnectorInitialized);
  clock.Advance(1);
  helper.OnConnected(nullptr, ConnectorResult(201, "refused"));
  for (int i = 0; i < 5; ++i) VBase::UpdateUIThread();
  EXPECT_EQ(observer.Count("OnConnected"), 0u);
  EXPECT_TRUE(EndsWith(SavedLifeRecord(), "|sg:6;ts:1800000000;err:201,1800000001"))
      << SavedLifeRecord();
}

}  // namespace
}  // namespace connector_test

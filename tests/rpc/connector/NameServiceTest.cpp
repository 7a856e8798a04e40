/*
 * Runs the default name service, which turns a URL into a list of addresses, and checks how its
 * error codes are converted. The tests hand it an observer that records the answers, then call
 * QueryName. An address URL, or a name that cannot be asked for, is answered inside that call. A
 * query that goes to an address server advances through repeated Update calls, first to connect,
 * then to send, then to give up. That test replaces clock and connections with fakes, declared
 * before the service so that they outlive it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/interface/NameServiceSlot.h"
#include "base/storage/bundle/Bundle.h"
#include "rpc/connector/RpcTestSupport.h"
#include "rpc/nameservice/DefaultNameService.h"
#include "support/DebugCapture.h"

using namespace rpc_conn_test;

namespace {

// Keeps the two vectors in step: answer i has its code in codes[i] and its addresses in lists[i].
// A failure without addresses still adds an empty list, so the indexes never drift apart.
class Observer : public Vorna::INameServiceObserver {
 public:
  void OnQueryNameResult(Vorna::_tagVelResult result, Vorna::_tagIPCollection& addresses) override {
    codes.push_back(result.ErrorCode);
    std::vector<std::string> list;
    for (int i = 0; i < addresses.IPList.Count(); ++i) {
      // An entry of another type becomes a marker text, so a comparison fails readably instead of
      // dereferencing null.
      const auto* text = dynamic_cast<const VBase::VString*>(addresses.IPList[i]);
      list.push_back(text != nullptr ? text->c_str() : "<not a string>");
    }
    lists.push_back(list);
  }
  std::vector<int> codes;
  std::vector<std::vector<std::string>> lists;
};

TEST(NameServiceTest, ConvertRpcErrorTable) {
  const std::pair<int, int> table[] = {{0, 0},   {-1, 1},  {-2, 5},  {-3, 1},   {-4, 50},
                                       {-5, 1},  {-6, 3},  {-7, 51}, {-8, 51},  {-9, 1},
                                       {-10, 2}, {-11, 1}, {-12, 2}, {-100, 4}, {7, 2}};
  for (const auto& row : table) {
    // A fresh capture for each row keeps the count below to this one conversion.
    test_support::DebugCapture capture;
    EXPECT_EQ(row.second, Vorna::ConvertRpcError(row.first)) << row.first;
    // Zero converts silently; the other rows must log exactly one line carrying the unconverted
    // code.
    EXPECT_EQ(row.first == 0 ? 0u : 1u,
              capture.Count("address ConvertRpcError error:" + std::to_string(row.first)));
  }
}

TEST(NameServiceTest, TheSlotMakesTheDefaultNameService) {
  std::unique_ptr<Vorna::INameService> made(Vorna::CreateDefaultNameService());
  ASSERT_NE(nullptr, made);
  EXPECT_NE(nullptr, dynamic_cast<Vorna::CDefaultNameService*>(made.get()));
}

TEST(NameServiceTest, AddressUrlIsAnsweredAtOnce) {
  Vorna::CDefaultNameService service;
  Observer observer;
  service.SetObserver(&observer);
  service.QueryName("tcp://10.1.2.3:8080");
  ASSERT_EQ(1u, observer.codes.size());
  EXPECT_EQ(0, observer.codes[0]);
  EXPECT_EQ((std::vector<std::string>{"tcp://10.1.2.3:8080"}), observer.lists[0]);
  // A null URL is ignored without an answer, so the count stays at one.
  service.QueryName(nullptr);
  EXPECT_EQ(1u, observer.codes.size());
}

TEST(NameServiceTest, ANameTheAddressServersCannotBeAskedForIsAnsweredAtOnce) {
  // svc.1.99 is not service.unit.game.domain: refused by the address service, and the
  // observer hears so instead of waiting for an answer that never comes.
  Vorna::CDefaultNameService service;
  Observer observer;
  service.SetObserver(&observer);
  service.QueryName("tcp://svc.1.99:80");
  ASSERT_EQ(1u, observer.codes.size());
  EXPECT_EQ(1, observer.codes[0]);
  EXPECT_TRUE(observer.lists[0].empty());
}

TEST(NameServiceTest, UnansweredQueryEndsWithCodeFiveAfterTenSeconds) {
  FakeClock clock;
  FakeConnections connections;
  Vorna::CDefaultNameService service;
  Observer observer;
  service.SetObserver(&observer);
  // A service URL whose address server is remembered, so no name has to resolve.
  const std::string url = "tcp://dir.7.1234.name.invalid:443";
  // The bundle is a process-wide singleton and the entry stays after the test, so other tests
  // should not rely on this URL being unknown.
  VBase::Bundle::GetInstance().SetString("address_server_address", url.c_str(),
                                         "tcp://127.0.0.1:9");
  service.QueryName(url.c_str());
  service.Update();
  FakeConnection* c = FakeConnections::Last();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("tcp://127.0.0.1:9", c->url);
  EXPECT_EQ(0, c->kind);
  // The query is not written from inside the connect report; the next Update sends it.
  c->ReportConnect(0);
  service.Update();
  ASSERT_EQ(1u, c->writes.size());
  // The limit is exact: nothing is reported at 9 seconds, and one more second makes 10 and ends
  // the query.
  FakeClock::Advance(9);
  service.Update();
  EXPECT_TRUE(observer.codes.empty());
  FakeClock::Advance(1);
  service.Update();
  ASSERT_EQ(1u, observer.codes.size());
  EXPECT_EQ(5, observer.codes[0]);
  EXPECT_TRUE(observer.lists[0].empty());
}

TEST(NameServiceTest, WithoutObserverResultsAreOnlyLogged) {
  Vorna::CDefaultNameService service;
  test_support::DebugCapture capture;
  service.OnGetServiceAddress(-11, nullptr);
  EXPECT_EQ(1u, capture.Count("OnGetServiceAddress failed ret:-11"));
  // Dropped before any conversion.
  EXPECT_EQ(0u, capture.Count("address ConvertRpcError error:-11"));
}

}  // namespace

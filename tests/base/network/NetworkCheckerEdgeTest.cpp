// Second-look cases of the network checker's result path: the exact field counts at which a
// ping text starts to count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NetworkTestSupport.h"
#include "base/system/network/NetworkChecker.h"

namespace {

using network_test::PumpMainThread;
using VBase::PingResult;
using VBase::VNetworkChecker;

struct PingSeen {
  int calls = 0;
  int tag = 0;
  std::string host;
  std::vector<int> values;
};

PingSeen g_ping;

void OnPing(PingResult* result) {
  ++g_ping.calls;
  g_ping.tag = result->Tag;
  g_ping.host = result->Host.c_str();
  g_ping.values.assign(result->Values, result->Values + PingResult::kValueCount);
}

char* HeapText(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

// Tag, Host and seven values are nine fields: exactly nine are enough, eight are not.
TEST(NetworkCheckerReviewTest, PingTextOfExactlyNineFieldsIsDelivered) {
  PumpMainThread();
  g_ping = PingSeen();
  VNetworkChecker::GetInstance()->NotifyPingFinish("host", HeapText("1#host#1#2#3#4#5#6#7"),
                                                   &OnPing);
  PumpMainThread();
  ASSERT_EQ(1, g_ping.calls);
  EXPECT_EQ(1, g_ping.tag);
  EXPECT_EQ("host", g_ping.host);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7}), g_ping.values);

  g_ping = PingSeen();
  VNetworkChecker::GetInstance()->NotifyPingFinish("host", HeapText("1#host#1#2#3#4#5#6"), &OnPing);
  PumpMainThread();
  EXPECT_EQ(0, g_ping.calls);
}

}  // namespace

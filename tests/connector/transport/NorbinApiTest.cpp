// The transport interface's own parts: the stop-reason names, the URL scheme test, the shared
// settings and the bodies of the optional slots.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "connector/records/RouteInfo.h"
#include "connector/transport/NorbinAPI.h"

namespace {

using Vorna::NorbinAPI::GetStopReasonName;
using Vorna::NorbinAPI::GetUrlScheme;
using Vorna::NorbinAPI::INorbinAPI;

// The position in the array is the code, so a new reason belongs at the end: an entry put in the
// middle would shift the text of each code after it. EXPECT_STREQ compares characters and not
// addresses, so the texts must match exactly, including spelling, case and spacing.
TEST(StopReasonName, EveryReasonHasItsText) {
  const char* const expected[] = {
      "Success",                                                             // 0
      "IdleClose",                                                           // 1
      "PeerClose",                                                           // 2
      "NetworkFailed",                                                       // 3
      "BadPackageLen",                                                       // 4
      "ExceedLimit",                                                         // 5
      "NorbinShutDown",                                                      // 6
      "Game server close the connection",                                    // 7
      "Auth failed",                                                         // 8
      "SynAckFailed",                                                        // 9
      "Norbin's Write buffer is full",                                       // 10
      "client's sequence is invalid",                                        // 11
      "TransRelay",                                                          // 12
      "Trans has released",                                                  // 13
      "relay from client auth failed",                                       // 14
      "Session key renew failed",                                            // 15
      "Norbin's recv buffer is full",                                        // 16
      "Unpack failed",                                                       // 17
      "Invalid package",                                                     // 18
      "Invalid Skey",                                                        // 19
      "There's another verify task for another connection",                  // 20
      "The client close the session, with protocol request",                 // 21
      "Pre relay failed",                                                    // 22
      "System error",                                                        // 23
      "client start reconnecting ,but it have to close the old connection",  // 24
      "Gen DH Key failed",                                                   // 25
      "ID mapping failed",                                                   // 26
      "Waiting for GameSvr's Start response",                                // 27
      "Rouing failed",                                                       // 28
      "Norbin is unreachable",                                               // 29
      "Login on new game server",                                            // 30
      "can not find route",                                                  // 31
      "ClusterWaitQueueTimeout",                                             // 32
      "ClusterPushQueueFailed",                                              // 33
      "AuthParamInvalidInRequest (Websocket mode)",                          // 34
      "GetClusterRouteFailed (Websocket mode)",                              // 35
  };
  // The array takes its size from its initializers. If an entry were dropped, or a missing comma
  // joined two neighbouring literals, the count would become 35 and the loop would read past the
  // end; this stops the build instead.
  static_assert(sizeof(expected) / sizeof(expected[0]) == 36, "codes 0 to 35");
  for (int code = 0; code < 36; ++code) {
    EXPECT_STREQ(expected[code], GetStopReasonName(code)) << code;
  }
}

TEST(StopReasonName, CodesOutsideTheTableAreUnknown) {
  // 36 is the first code past the table. The negative values check the lower bound: a lookup that
  // compared only against the upper limit would index in front of the table for -1 and INT_MIN.
  for (int code : {36, 37, 10001, -1, INT_MIN, INT_MAX}) {
    EXPECT_STREQ("Unknown", GetStopReasonName(code)) << code;
  }
}

// The kinds are 0 for udp, 1 for lwip, 2 for tcp and -1 for everything else. As 0 is a valid kind,
// a caller has to compare against -1 and can't treat the result as a truth value.
TEST(UrlScheme, ExactPrefixDecidesTheKind) {
  struct Case {
    const char* url;
    int kind;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:80", 2},
      {"tcp://", 2},
      {"udp://10.0.0.1:9", 0},
      {"lwip://[::1]:7", 1},
      {"TCP://127.0.0.1:80", -1},  // exact comparison: no case folding
      {"UDP://x:1", -1},
      {"Lwip://x:1", -1},
      {"tcp:/x:1", -1},
      {"tcp", -1},
      {" tcp://x:1", -1},
      {"http://x", -1},
      {"127.0.0.1:80", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    // The null row has no text to print, so the failure message names it explicitly.
    EXPECT_EQ(c.kind, GetUrlScheme(c.url)) << (c.url != nullptr ? c.url : "(null)");
  }
}

// The smallest transport: every pure slot answers as a never-started one; the members are
// exposed so that the setters can be checked.
class BareTransport : public INorbinAPI {
 public:
  // These overrides exist so that the class can be instantiated; the tests below don't call them
  // directly. SendHeart, RecvHeart, GetTransMask and GetTraceContext are left out on purpose, so
  // calls to them reach the interface's own bodies.
  bool Initialize(const Vorna::Conn::InitializeInfo* info) override { return info != nullptr; }
  int Start(const char*, int*) override { return -1; }
  int Update(MarlEvent*) override { return -1; }
  int Resume(const char*, int*) override { return -1; }
  int Stop() override { return 0; }
  int Send(int, const char*, int, int, bool, const Vorna::Conn::RouteInfoBase*) override {
    return -1;
  }
  int Flush() override { return -1; }
  int Recv(VBase::VString*, int*, int*, bool) override { return -12; }
  const char* GetRemoteIP() override { return nullptr; }
  bool GetConnectTime(Vorna::NorbinAPI::NorbinConnectTime*) override { return false; }
  bool GetQueueInfo(MarlQueueInfo*) override { return false; }
  bool GetStopReason(int*, int*, VBase::VString*) override { return false; }
  const char* GetErrorString(int) override { return nullptr; }
  int GetUnexpectedCmd() override { return 0; }
  uint64_t GetServerID() override { return 0; }
  bool IsAuthFailed() override { return false; }

  using INorbinAPI::m_dwMsgMask;
  using INorbinAPI::m_iAuthType;
  using INorbinAPI::m_iBodyVersion;
  using INorbinAPI::m_iChannel;
  using INorbinAPI::m_iClientType;
  using INorbinAPI::m_iHeadVersion;
  using INorbinAPI::m_iSynReserve;
  using INorbinAPI::m_pRouteInfo;
  using INorbinAPI::m_strAccessToken;
  using INorbinAPI::m_strAppID;
  using INorbinAPI::m_strAuthExtInfo;
  using INorbinAPI::m_strGameKey;
  using INorbinAPI::m_strOpenID;
  using INorbinAPI::m_strRefreshToken;
  using INorbinAPI::m_strSynData;
  using INorbinAPI::m_ullGameID;
};

TEST(NorbinSettings, DefaultsBeforeAnySetter) {
  BareTransport t;
  EXPECT_EQ(0, t.m_iChannel);
  EXPECT_EQ(0, t.m_iAuthType);
  EXPECT_EQ(0u, t.m_ullGameID);
  EXPECT_TRUE(t.m_strGameKey.empty());
  EXPECT_TRUE(t.m_strOpenID.empty());
  EXPECT_EQ(nullptr, t.m_pRouteInfo);
  EXPECT_EQ(0, t.m_iHeadVersion);
  EXPECT_EQ(0, t.m_iBodyVersion);
  EXPECT_EQ(0u, t.m_dwMsgMask);
  EXPECT_EQ(0, t.m_iSynReserve);
  EXPECT_TRUE(t.m_strSynData.empty());
  // The client type is the only number here that doesn't start at zero, so an unset type differs
  // from an explicit 0.
  EXPECT_EQ(-1, t.m_iClientType);
  // The context starts as an empty text and not as null; EXPECT_STREQ would fail on a null
  // pointer.
  EXPECT_STREQ("", t.GetTraceContext());
}

TEST(NorbinSettings, OptionalSlotsAnswerNotSupported) {
  BareTransport t;
  int seq = 7, type = 7;
  uint64_t rtt = 7;
  // -56 tells a transport without heartbeats apart from one that has them but was not started,
  // which answers -1 in the plain client's test.
  EXPECT_EQ(-56, t.SendHeart(1, 2));
  EXPECT_EQ(-56, t.RecvHeart(&seq, &type, &rtt));
  // The mask has no room for an error code, so a transport without one reports no bits.
  EXPECT_EQ(0u, t.GetTransMask());
}

TEST(NorbinSettings, SetAuthInfoStoresAllSevenValues) {
  BareTransport t;
  // The auth type comes before the channel. Both are integers, so swapped arguments would compile;
  // the distinct values 4105 and 2 expose such a swap, as the distinct texts do for the strings.
  t.SetAuthInfo("app", 4105, 2, "open", "atk", "rtk", "ext");
  EXPECT_STREQ("app", t.m_strAppID.c_str());
  EXPECT_EQ(4105, t.m_iAuthType);
  EXPECT_EQ(2, t.m_iChannel);
  EXPECT_STREQ("open", t.m_strOpenID.c_str());
  EXPECT_STREQ("atk", t.m_strAccessToken.c_str());
  EXPECT_STREQ("rtk", t.m_strRefreshToken.c_str());
  EXPECT_STREQ("ext", t.m_strAuthExtInfo.c_str());
  // Null texts clear the values.
  t.SetAuthInfo(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(t.m_strAppID.empty());
  EXPECT_TRUE(t.m_strOpenID.empty());
  EXPECT_TRUE(t.m_strAccessToken.empty());
  EXPECT_TRUE(t.m_strRefreshToken.empty());
  EXPECT_TRUE(t.m_strAuthExtInfo.empty());
}

TEST(NorbinSettings, SynInfoWithNullDataChangesOnlyTheReserve) {
  BareTransport t;
  const char bytes[] = {'a', '\0', 'b'};
  t.SetSynInfo(5, bytes, 3);
  EXPECT_EQ(5, t.m_iSynReserve);
  // The zero byte in the middle shows that the given length is used: measuring the text would give
  // 1 instead of 3. The check is an ASSERT because the next line reads three bytes.
  ASSERT_EQ(3, t.m_strSynData.length());
  EXPECT_EQ(std::string(bytes, 3), std::string(t.m_strSynData.data(), 3));
  // The length of 100 must be ignored when the data is null. The reserve still changes from 5 to
  // 9, and the three earlier bytes stay.
  t.SetSynInfo(9, nullptr, 100);
  EXPECT_EQ(9, t.m_iSynReserve);
  EXPECT_EQ(3, t.m_strSynData.length());
}

TEST(NorbinSettings, GameInfoKeepsTheKeyForANullText) {
  BareTransport t;
  t.SetGameInfo(42, "key");
  t.SetGameInfo(43, nullptr);
  // The id is replaced even though the null text leaves the key alone. This differs from
  // SetAuthInfo, where a null text clears the stored value.
  EXPECT_EQ(43u, t.m_ullGameID);
  EXPECT_STREQ("key", t.m_strGameKey.c_str());
}

TEST(NorbinSettings, VersionsClientTypeMaskAndTraceContext) {
  BareTransport t;
  t.SetProtocolVersion(11, 12);
  t.SetClientType(3);
  // The highest and lowest bits are set to show that all 32 bits survive; this value does not fit
  // a signed 32-bit integer.
  t.SetMsgMask(0x80000001u);
  t.SetTraceContext("trace-1");
  // A null context is ignored, so the getter below still returns the earlier text.
  t.SetTraceContext(nullptr);
  EXPECT_EQ(11, t.m_iHeadVersion);
  EXPECT_EQ(12, t.m_iBodyVersion);
  EXPECT_EQ(3, t.m_iClientType);
  EXPECT_EQ(0x80000001u, t.m_dwMsgMask);
  EXPECT_STREQ("trace-1", t.GetTraceContext());
}

TEST(NorbinSettings, RouteIsAnOwnedCloneAndIsReplaced) {
  BareTransport t;
  {
    auto* zone = new Vorna::Conn::ZoneRouteInfo();
    zone->TypeID = 7;
    zone->ZoneID = 9;
    zone->allowLost = true;
    t.SetRouteInfo(zone);
    delete zone;  // the caller may free its record at once
  }
  ASSERT_NE(nullptr, t.m_pRouteInfo);
  // The static_cast below does no check at run time, so the type number must be confirmed first.
  // The ASSERT ends the test before a wrong record is read as a zone.
  ASSERT_EQ(1, t.m_pRouteInfo->GetRouteType());
  const auto* held = static_cast<const Vorna::Conn::ZoneRouteInfo*>(t.m_pRouteInfo);
  EXPECT_EQ(7, held->TypeID);
  EXPECT_EQ(9, held->ZoneID);
  EXPECT_TRUE(held->allowLost);

  // This record is declared after the transport and so is destroyed before it. A transport that
  // kept the address instead of a clone would be left with a dangling pointer.
  Vorna::Conn::NameDataRouteInfo nameData;
  nameData.Name = "svc";
  nameData.Data = "payload";
  t.SetRouteInfo(&nameData);
  ASSERT_NE(nullptr, t.m_pRouteInfo);
  // The cast to the base makes both sides the same pointer type, so this compares the addresses of
  // the base parts.
  EXPECT_NE(static_cast<const Vorna::Conn::RouteInfoBase*>(&nameData), t.m_pRouteInfo);
  // 5 is the record's own type number and not the selector sent to the server, which is 6 for a
  // name with data.
  ASSERT_EQ(5, t.m_pRouteInfo->GetRouteType());
  const auto* nd = static_cast<const Vorna::Conn::NameDataRouteInfo*>(t.m_pRouteInfo);
  EXPECT_STREQ("svc", nd->Name.c_str());
  EXPECT_STREQ("payload", nd->Data.c_str());

  // Setting the held record itself keeps a valid copy.
  t.SetRouteInfo(t.m_pRouteInfo);
  // Here the argument and the held record are the same object, so the clone has to be made before
  // the old record is freed; the other order would copy from released memory.
  ASSERT_NE(nullptr, t.m_pRouteInfo);
  EXPECT_EQ(5, t.m_pRouteInfo->GetRouteType());

  // Null removes the held route, unlike the syn data, the game key and the trace context, which a
  // null leaves unchanged.
  t.SetRouteInfo(nullptr);
  EXPECT_EQ(nullptr, t.m_pRouteInfo);
}

}  // namespace

// Behaviour of the public records: results, tokens and accounts, route records and their
// clones, the route factory, the slim-client code conversion and user comparison.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CoreTestSupport.h"
#include "core/records/VornaRecords.h"

using core_test::Bytes;
using core_test::LogCapture;
using core_test::ToStd;

// Checks the records in memory, with no wire bytes involved: each test fills a record, calls one
// operation and compares the fields or text that come out. Text comparisons go through ToStd,
// which turns a VString into a std::string. Clone() and CreateRouteInfo() hand back raw pointers,
// so the tests put them in a unique_ptr at once and check a dynamic_cast for null before reading
// fields. The conversion tests also capture the log, because ConvertWexError reports through it as
// well as through its return value.
TEST(ResultTest, ConstructorsResetAndText) {
  EXPECT_EQ(ToStd(Vorna::Result().ToString()), "0, ext:0, ext2:0, ");
  EXPECT_EQ(ToStd(Vorna::Result(3, 0, 0, "down").ToString()), "3, ext:0, ext2:0, down");
  // The lowest int is written as a subtraction because 2147483648 does not fit a 32-bit int before
  // the minus is applied.
  EXPECT_EQ(ToStd(Vorna::Result(-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, "r").ToString()),
            "-2147483648, ext:-2147483648, ext2:-2147483648, r");

  const Vorna::Result withNull(4, nullptr);
  EXPECT_EQ(withNull.ErrorCode, 4);
  EXPECT_TRUE(withNull.Reason.Empty());
  const Vorna::Result withExt(6, 2, "x");
  EXPECT_EQ(withExt.Ext, 2);
  EXPECT_EQ(withExt.Ext2, 0);

  Vorna::Result r(5, 7, 8, "x");
  // Reset takes just a code and a reason, so the 7 and 8 given to the constructor must go back to
  // 0 rather than linger beside the new error.
  r.Reset(9, "y");
  EXPECT_EQ(r.ErrorCode, 9);
  EXPECT_EQ(ToStd(r.Reason), "y");
  EXPECT_EQ(r.Ext, 0);
  EXPECT_EQ(r.Ext2, 0);
  EXPECT_FALSE(r.IsSuccess());
  EXPECT_TRUE(r == 9);
  EXPECT_TRUE(r != 0);
  r.Success();
  EXPECT_TRUE(r.IsSuccess());
  EXPECT_TRUE(r.Reason.Empty());

  // The source is a temporary that is gone after this statement, so the clone has to hold its own
  // values.
  std::unique_ptr<VBase::VObject> clone(Vorna::Result(1, 2, 3, "c").Clone());
  const auto* copy = dynamic_cast<const Vorna::Result*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ToStd(copy->ToString()), "1, ext:2, ext2:3, c");
}

// The order matters: "a=b&c%d" becomes "a=b&c%25d", then "a=b%26c%25d", then "a%3db%26c%25d". With
// the percent step last, the signs added by the other two steps would be escaped again.
TEST(TokenTest, TextFormEscapesPercentThenAmpersandThenEquals) {
  struct Case {
    std::string value;
    // Null means the value is expected back unchanged. The zero-byte case needs this, since a C
    // string would end at the zero.
    const char* escaped;
  } cases[] = {
      {"a=b&c%d", "a%3db%26c%25d"},
      {"%26", "%2526"},  // an escape already in the value is escaped once, not twice
      {"==&&%%", "%3d%3d%26%26%25%25"},
      {"", ""},
      {Bytes("x\x00y"), nullptr},  // zero bytes travel as they are
  };
  for (const Case& c : cases) {
    Vorna::Token token;
    token.Type = 1;
    token.Value = core_test::ToV(c.value);
    // Too large for 32 bits, so a narrowed expiry would show in the text.
    token.Expire = 5000000000LL;
    // The existing text must survive: ToString appends to its argument.
    VBase::VString out("pre:");
    token.ToString(out);
    const std::string expected =
        "pre:Type=1&Value=" + (c.escaped != nullptr ? std::string(c.escaped) : c.value) +
        "&Expire=5000000000";
    EXPECT_EQ(ToStd(out), expected) << c.value;
  }
  Vorna::Token negative;
  negative.Type = -3;
  negative.Expire = -9000000000LL;
  VBase::VString out;
  negative.ToString(out);
  EXPECT_EQ(ToStd(out), "Type=-3&Value=&Expire=-9000000000");
}

TEST(AccountInfoTest, OneTokenPerTypeThroughSetToken) {
  Vorna::AccountInfo account;
  EXPECT_EQ(account.GetToken(1), nullptr);
  EXPECT_EQ(account.GetTokenLen(1), 0);

  // A second call for a type replaces its token, and null data adds none, so five calls leave two
  // tokens. Without a length the text ends at its terminator; the form with a length keeps the
  // zero byte inside "z\x00z".
  account.SetToken(1, "first", 10);
  account.SetToken(1, "second!", 20);
  account.SetToken(2, "z\x00z", 3, 30);
  account.SetToken(3, nullptr, 40);
  account.SetToken(3, nullptr, 4, 40);
  ASSERT_EQ(account.Tokens.Count(), 2);
  EXPECT_STREQ(account.GetToken(1), "second!");
  EXPECT_EQ(account.GetTokenLen(1), 7);
  EXPECT_EQ(dynamic_cast<Vorna::Token*>(account.Tokens.ObjectAtIndex(0))->Expire, 20);
  EXPECT_EQ(account.GetTokenLen(2), 3);
  EXPECT_EQ(std::string(account.GetToken(2), 3), Bytes("z\x00z"));
  EXPECT_EQ(account.GetToken(3), nullptr);

  // Copies are deep: the copy's tokens are its own.
  Vorna::AccountInfo copy = account;
  copy.SetToken(1, "changed", 0);
  EXPECT_STREQ(account.GetToken(1), "second!");

  account.Platform = 4;
  account.OpenId = "id";
  account.ExtInfo = "kept";
  // ExtInfo outlives Reset, so a reused account still carries the earlier text.
  account.Reset();
  EXPECT_EQ(account.Platform, 0);
  EXPECT_TRUE(account.OpenId.Empty());
  EXPECT_EQ(account.Tokens.Count(), 0);
  EXPECT_EQ(ToStd(account.ExtInfo), "kept");

  Vorna::ConnectedInfo connected;
  connected.AccountInfo.SetToken(1, "t", 0);
  connected.AccountInfo.ExtInfo = "kept";
  connected.RouteInfo.ServerId = 5;
  connected.WaitingInfo.Pos = 6;
  connected.ExtInfo = "also kept";
  // Reset reaches the account part alone; route, queue position and outer text keep their values.
  connected.Reset();
  EXPECT_EQ(connected.AccountInfo.Tokens.Count(), 0);
  EXPECT_EQ(ToStd(connected.AccountInfo.ExtInfo), "kept");
  EXPECT_EQ(connected.RouteInfo.ServerId, 5u);
  EXPECT_EQ(connected.WaitingInfo.Pos, 6);
  EXPECT_EQ(ToStd(connected.ExtInfo), "also kept");
}

TEST(RouteInfoTest, DefaultsFactoryAndClones) {
  EXPECT_EQ(Vorna::ZoneRouteInfo().GetRouteType(), 1);
  EXPECT_EQ(Vorna::ServerRouteInfo().GetRouteType(), 2);
  EXPECT_EQ(Vorna::NameRouteInfo().GetRouteType(), 4);
  EXPECT_FALSE(Vorna::ServerRouteInfo().AllowLost);

  for (int type : {-1, 0, 1, 2, 3, 4, 5}) {
    // The caller owns the route and must expect null: 3 is a gap between the known types, not a
    // route.
    std::unique_ptr<Vorna::RouteInfoBase> route(Vorna::CreateRouteInfo(type));
    if (type == 1 || type == 2 || type == 4) {
      ASSERT_NE(route, nullptr) << type;
      EXPECT_EQ(route->GetRouteType(), type);
    } else {
      EXPECT_EQ(route, nullptr) << type;
    }
  }

  // Zone and server clones copy only their own fields; the name clone copies everything.
  Vorna::ServerRouteInfo server;
  server.AllowLost = true;
  server.ServerId = 7;
  // Cloning through the base reference checks that the virtual call still yields a
  // ServerRouteInfo.
  const VBase::VObject& asObject = server;
  std::unique_ptr<VBase::VObject> serverClone(asObject.Clone());
  const auto* serverCopy = dynamic_cast<const Vorna::ServerRouteInfo*>(serverClone.get());
  ASSERT_NE(serverCopy, nullptr);
  EXPECT_EQ(serverCopy->ServerId, 7u);
  EXPECT_FALSE(serverCopy->AllowLost);

  Vorna::ZoneRouteInfo zone;
  zone.AllowLost = true;
  zone.TypeId = 3;
  zone.ZoneId = 4;
  std::unique_ptr<VBase::VObject> zoneClone(zone.Clone());
  const auto* zoneCopy = dynamic_cast<const Vorna::ZoneRouteInfo*>(zoneClone.get());
  ASSERT_NE(zoneCopy, nullptr);
  EXPECT_EQ(zoneCopy->TypeId, 3);
  EXPECT_EQ(zoneCopy->ZoneId, 4);
  EXPECT_FALSE(zoneCopy->AllowLost);

  Vorna::NameRouteInfo name;
  name.AllowLost = true;
  name.ServiceName = "svc";
  std::unique_ptr<VBase::VObject> nameClone(name.Clone());
  const auto* nameCopy = dynamic_cast<const Vorna::NameRouteInfo*>(nameClone.get());
  ASSERT_NE(nameCopy, nullptr);
  EXPECT_TRUE(nameCopy->AllowLost);
  EXPECT_EQ(ToStd(nameCopy->ServiceName), "svc");

  // A plain copy keeps the flag.
  const Vorna::ServerRouteInfo assigned = server;
  // Replacing a plain copy with Clone(), or the reverse, therefore changes what happens to
  // AllowLost.
  EXPECT_TRUE(assigned.AllowLost);

  VBase::VString text("route ");
  Vorna::ServerRouteInfo big;
  // The largest unsigned 64-bit value; signed formatting would print -1.
  big.ServerId = 18446744073709551615ULL;
  big.ToString(text);
  EXPECT_EQ(ToStd(text), "route ServerId=18446744073709551615");
}

// Several codes share a result: -1 and -37 both give 1, and -3 gives 203 just as the unknown -99
// does. The source code cannot be recovered from the result, only from the log.
TEST(ConvertWexErrorTest, MapsEverySlimClientCode) {
  struct Case {
    int code;
    int expected;
  } cases[] = {
      {0, 0},     {-1, 1},    {-37, 1},   {-9, 2},    {-2, 4},    {-4, 9},    {-47, 100},
      {-45, 200}, {-6, 201},  {-10, 204}, {-11, 205}, {-12, 206}, {-23, 207}, {-28, 209},
      {-38, 210}, {-48, 211}, {-7, 212},  {-3, 203},  {-57, 203}, {-99, 203}, {5, 203},
  };
  for (const Case& c : cases) EXPECT_EQ(Vorna::ConvertWexError(c.code), c.expected) << c.code;
}

TEST(ConvertWexErrorTest, LogsTheTextOfEveryCodeButZero) {
  LogCapture log;
  EXPECT_EQ(Vorna::ConvertWexError(0), 0);
  EXPECT_TRUE(log.Containing("ConvertWexError").empty());

  EXPECT_EQ(Vorna::ConvertWexError(-37), 1);
  EXPECT_EQ(Vorna::ConvertWexError(-99), 203);
  const auto lines = log.Containing("ConvertWexError src  error:");
  // Stops the test here on a wrong count, since both lines are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("| Error |"), std::string::npos) << lines[0];
  // Matched letter for letter, double space and spelling included, so rewording the log message
  // breaks this test.
  EXPECT_NE(lines[0].find("ConvertWexError src  error:-37, refresh acesstoken failed"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("ConvertWexError src  error:-99, unknown error"), std::string::npos)
      << lines[1];
}

TEST(UserInfoTest, EqualWhenChannelAndOpenIdAreEqual) {
  Vorna::UserInfo a;
  a.ChannelId = 0;
  a.OpenId = "p";
  Vorna::UserInfo b = a;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  b.ChannelId = 1;
  EXPECT_TRUE(a != b);
  // Restores the channel first, so that the open id is the sole difference in the last check.
  b = a;
  b.OpenId = "q";
  EXPECT_TRUE(a != b);
}

TEST(InitializeInfoTest, GameKeyComesBeforeThePluginName) {
  // Key and plug-in name are both strings, so swapped arguments would still compile; distinct
  // texts reveal the mix-up.
  const Vorna::InitializeInfo info(42, "key", "plugin");
  EXPECT_EQ(info.GameId, 42u);
  EXPECT_EQ(ToStd(info.GameKey), "key");
  EXPECT_EQ(ToStd(info.PluginName), "plugin");
  const Vorna::InitializeInfo empty;
  EXPECT_EQ(empty.GameId, 0u);
  EXPECT_TRUE(empty.GameKey.Empty());
  // Null strings are accepted and become empty.
  EXPECT_TRUE(Vorna::InitializeInfo(1, nullptr, nullptr).PluginName.Empty());
}

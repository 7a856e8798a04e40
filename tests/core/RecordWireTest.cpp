// Wire forms of the public records against byte vectors made with python3 struct.pack
// (">i?Q" and friends: big-endian, strings as a 4-byte count and the bytes), and the decoding
// rules for input that ends early.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "core/records/VornaRecords.h"

using core_test::Bytes;
using core_test::ToStd;
using core_test::ToV;

namespace {

// struct.pack('>i?Q', 2, True, 0x8000000000000007)
const std::string kServerRoute = Bytes(
    "\x00\x00\x00\x02\x01\x80\x00\x00\x00\x00\x00\x00"
    "\x07");

// Account (platform 3, "open-42", "ext", two tokens: {1, "a=b&c%", 5000000000} and
// {2, "\x00\xff", -1}), route (allow-lost, server 0x1122334455667788), queue (5, 100, 60),
// text "conn".
const std::string kConnected = Bytes(
    "\x00\x00\x00\x03\x00\x00\x00\x07\x6f\x70\x65\x6e"
    "\x2d\x34\x32\x00\x00\x00\x03\x65\x78\x74\x00\x00"
    "\x00\x02\x00\x00\x00\x01\x00\x00\x00\x06\x61\x3d"
    "\x62\x26\x63\x25\x00\x00\x00\x01\x2a\x05\xf2\x00"
    "\x00\x00\x00\x02\x00\x00\x00\x02\x00\xff\xff\xff"
    "\xff\xff\xff\xff\xff\xff\x00\x00\x00\x02\x01\x11"
    "\x22\x33\x44\x55\x66\x77\x88\x00\x00\x00\x05\x00"
    "\x00\x00\x64\x00\x00\x00\x3c\x00\x00\x00\x04\x63"
    "\x6f\x6e\x6e");

// s(b'WinAccount') + struct.pack('>Q', 0xFEDCBA9876543210) + s(b'key-1')
const std::string kInitialize = Bytes(
    "\x00\x00\x00\x0a\x57\x69\x6e\x41\x63\x63\x6f\x75"
    "\x6e\x74\xfe\xdc\xba\x98\x76\x54\x32\x10\x00\x00"
    "\x00\x05\x6b\x65\x79\x2d\x31");

// struct.pack('>i', -7) + s(b'down') + struct.pack('>ii', 3, -2)
const std::string kResult = Bytes(
    "\xff\xff\xff\xf9\x00\x00\x00\x04\x64\x6f\x77\x6e"
    "\x00\x00\x00\x03\xff\xff\xff\xfe");

// struct.pack('>i?ii', 1, False, 9, -3)
const std::string kZoneRoute = Bytes(
    "\x00\x00\x00\x01\x00\x00\x00\x00\x09\xff\xff\xff"
    "\xfd");

// struct.pack('>i?', 4, True) + s(b'svc.name')
const std::string kNameRoute = Bytes(
    "\x00\x00\x00\x04\x01\x00\x00\x00\x08\x73\x76\x63"
    "\x2e\x6e\x61\x6d\x65");

// struct.pack('>i', 8) + s(b'p')
const std::string kUser = Bytes("\x00\x00\x00\x08\x00\x00\x00\x01\x70");

std::string Encoded(const VBase::_tagVelmarBufferBase& record) {
  VBase::VString out;
  EXPECT_TRUE(record.Encode(out));
  return ToStd(out);
}

Vorna::ConnectedInfo FullConnectedInfo() {
  Vorna::ConnectedInfo info;
  info.AccountInfo.Platform = 3;
  info.AccountInfo.OpenId = "open-42";
  info.AccountInfo.ExtInfo = "ext";
  info.AccountInfo.SetToken(1, "a=b&c%", 5000000000LL);
  info.AccountInfo.SetToken(2, "\x00\xff", 2, -1);
  info.RouteInfo.AllowLost = true;
  info.RouteInfo.ServerId = 0x1122334455667788ULL;
  info.WaitingInfo.Pos = 5;
  info.WaitingInfo.QueueLen = 100;
  info.WaitingInfo.EstimateTime = 60;
  info.ExtInfo = "conn";
  return info;
}

const Vorna::Token* TokenAt(const Vorna::AccountInfo& account, int index) {
  return dynamic_cast<const Vorna::Token*>(account.Tokens.ObjectAtIndex(index));
}

}  // namespace

TEST(RecordWireTest, EncodingsEqualTheReferenceBytes) {
  Vorna::ServerRouteInfo server;
  server.AllowLost = true;
  server.ServerId = 0x8000000000000007ULL;
  EXPECT_EQ(Encoded(server), kServerRoute);

  EXPECT_EQ(Encoded(FullConnectedInfo()), kConnected);

  EXPECT_EQ(Encoded(Vorna::InitializeInfo(0xFEDCBA9876543210ULL, "key-1", "WinAccount")),
            kInitialize);

  EXPECT_EQ(Encoded(Vorna::Result(-7, 3, -2, "down")), kResult);

  Vorna::ZoneRouteInfo zone;
  zone.TypeId = 9;
  zone.ZoneId = -3;
  EXPECT_EQ(Encoded(zone), kZoneRoute);

  Vorna::NameRouteInfo name;
  name.AllowLost = true;
  name.ServiceName = "svc.name";
  EXPECT_EQ(Encoded(name), kNameRoute);

  Vorna::UserInfo user;
  user.ChannelId = 8;
  user.OpenId = "p";
  EXPECT_EQ(Encoded(user), kUser);
}

TEST(RecordWireTest, TheSmallServerRouteOfThirteenBytes) {
  Vorna::ServerRouteInfo server;
  server.AllowLost = true;
  server.ServerId = 7;
  EXPECT_EQ(Encoded(server), Bytes("\x00\x00\x00\x02\x01\x00\x00\x00\x00\x00\x00\x00\x07"));
}

TEST(RecordWireTest, ReferenceBytesDecodeToTheirFields) {
  Vorna::ConnectedInfo info;
  ASSERT_TRUE(info.Decode(ToV(kConnected)));
  EXPECT_EQ(info.AccountInfo.Platform, 3);
  EXPECT_EQ(ToStd(info.AccountInfo.OpenId), "open-42");
  EXPECT_EQ(ToStd(info.AccountInfo.ExtInfo), "ext");
  ASSERT_EQ(info.AccountInfo.Tokens.Count(), 2);
  EXPECT_EQ(TokenAt(info.AccountInfo, 0)->Type, 1);
  EXPECT_EQ(ToStd(TokenAt(info.AccountInfo, 0)->Value), "a=b&c%");
  EXPECT_EQ(TokenAt(info.AccountInfo, 0)->Expire, 5000000000LL);
  EXPECT_EQ(TokenAt(info.AccountInfo, 1)->Type, 2);
  EXPECT_EQ(ToStd(TokenAt(info.AccountInfo, 1)->Value), Bytes("\x00\xff"));
  EXPECT_EQ(TokenAt(info.AccountInfo, 1)->Expire, -1);
  EXPECT_EQ(info.AccountInfo.GetTokenLen(2), 2);
  EXPECT_EQ(info.RouteInfo.RouteType, 2);
  EXPECT_TRUE(info.RouteInfo.AllowLost);
  EXPECT_EQ(info.RouteInfo.ServerId, 0x1122334455667788ULL);
  EXPECT_EQ(info.WaitingInfo.Pos, 5);
  EXPECT_EQ(info.WaitingInfo.QueueLen, 100);
  EXPECT_EQ(info.WaitingInfo.EstimateTime, 60);
  EXPECT_EQ(ToStd(info.ExtInfo), "conn");

  Vorna::InitializeInfo init;
  ASSERT_TRUE(init.Decode(kInitialize.data(), static_cast<int>(kInitialize.size())));
  EXPECT_EQ(init.GameId, 0xFEDCBA9876543210ULL);
  EXPECT_EQ(ToStd(init.GameKey), "key-1");
  EXPECT_EQ(ToStd(init.PluginName), "WinAccount");

  // The route type on the wire is taken as it stands, even into another route record.
  Vorna::ServerRouteInfo server;
  ASSERT_TRUE(server.Decode(ToV(kZoneRoute)));
  EXPECT_EQ(server.RouteType, 1);
}

// The result code and the route type do not survive missing input; other fields do.
TEST(RecordWireTest, EmptyInputZeroesTheCodeAndTheRouteTypeOnly) {
  Vorna::Result result(5, 7, 8, "kept?");
  ASSERT_TRUE(result.Decode(VBase::VString()));
  EXPECT_EQ(result.ErrorCode, 0);
  EXPECT_EQ(ToStd(result.Reason), "");  // strings are cleared by the reader
  EXPECT_EQ(result.Ext, 7);
  EXPECT_EQ(result.Ext2, 8);

  Vorna::NameRouteInfo name;
  name.AllowLost = true;
  ASSERT_TRUE(name.Decode(VBase::VString()));
  EXPECT_EQ(name.RouteType, 0);
  EXPECT_TRUE(name.AllowLost);

  Vorna::WaitingInfo waiting;
  waiting.Pos = 4;
  waiting.QueueLen = 5;
  ASSERT_TRUE(waiting.Decode(ToV(Bytes("\x00\x00\x00\x09"))));
  EXPECT_EQ(waiting.Pos, 9);
  EXPECT_EQ(waiting.QueueLen, 5);
}

TEST(RecordWireTest, HostileTokenCountsNeverMakeTokensOutOfNothing) {
  const std::string head = Bytes("\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00");
  struct Case {
    const char* what;
    std::string count;
    std::string rest;
    int tokens;
  } cases[] = {
      {"huge count, three bytes left", Bytes("\x7f\xff\xff\xff"), Bytes("\x00\x00\x00"), 1},
      {"huge count, one full token", Bytes("\x7f\xff\xff\xff"),
       Bytes("\x00\x00\x00\x01\x00\x00\x00\x01\x41\x00\x00\x00\x00\x00\x00\x00\x05"), 1},
      {"negative count, bytes follow", Bytes("\xff\xff\xff\xff"), Bytes("\x00\x00\x00\x01"), 0},
      {"zero count, bytes follow", Bytes("\x00\x00\x00\x00"), Bytes("\x01"), 0},
      {"count, nothing follows", Bytes("\x00\x00\x00\x05"), "", -1},
      {"half a count", Bytes("\x00\x00"), "", -1},
  };
  for (const Case& c : cases) {
    Vorna::AccountInfo account;
    account.SetToken(9, "old", 1);
    ASSERT_TRUE(account.Decode(ToV(head + c.count + c.rest)));
    if (c.tokens < 0) {
      // Nothing after the count: the old list stays.
      ASSERT_EQ(account.Tokens.Count(), 1) << c.what;
      EXPECT_STREQ(account.GetToken(9), "old") << c.what;
    } else {
      EXPECT_EQ(account.Tokens.Count(), c.tokens) << c.what;
      EXPECT_EQ(account.GetToken(9), nullptr) << c.what;
    }
  }
}

namespace {

// An independent model of the record reader's rules, walked over a prefix of the input:
// a fixed-width field with no byte left keeps its value; one cut short takes the bytes there
// followed by zeros and ends the input; a string is cleared, then filled only when its count
// is at least 1 and all its bytes are present; otherwise the position stays just after the
// count, so the following fields read the string's bytes.
class ModelReader {
 public:
  ModelReader(const std::string& bytes, int size) : m_bytes(bytes), m_size(size) {}

  bool AtEnd() const { return m_pos >= m_size; }
  uint64_t Int(int width, uint64_t old) {
    if (AtEnd()) return old;
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      const int at = m_pos + i;
      v = (v << 8) | (at < m_size ? static_cast<unsigned char>(m_bytes[at]) : 0);
    }
    m_pos = m_pos + width <= m_size ? m_pos + width : m_size;
    return v;
  }
  std::string Text() {
    const int n = static_cast<int>(static_cast<uint32_t>(Int(4, 0)));
    if (AtEnd() || n < 1 || n > m_size - m_pos) return "";
    const std::string text = m_bytes.substr(m_pos, n);
    m_pos += n;
    return text;
  }

 private:
  const std::string& m_bytes;
  int m_size;
  int m_pos = 0;
};

struct ModelToken {
  int type = 0;
  std::string value;
  int64_t expire = 0;
};

// What decoding a prefix into OldValues() must give, field by field.
struct ModelConnected {
  int platform = 77;
  std::string openId = "old-open", accountText = "old-ext";
  std::vector<ModelToken> tokens{{9, "old", 1}};
  int routeType = 0;
  bool allowLost = false;
  uint64_t serverId = 0xDEADULL;
  int pos = -1, queueLen = -2, estimate = -3;
  std::string text = "old-conn";

  ModelConnected(const std::string& bytes, int prefix) {
    ModelReader r(bytes, prefix);
    platform = static_cast<int>(r.Int(4, static_cast<uint32_t>(platform)));
    openId = r.Text();
    accountText = r.Text();
    const int count = static_cast<int>(r.Int(4, 0));
    if (!r.AtEnd()) {
      tokens.clear();
      for (int i = 0; i < count && !r.AtEnd(); ++i) {
        ModelToken t;
        t.type = static_cast<int>(r.Int(4, 0));
        t.value = r.Text();
        t.expire = static_cast<int64_t>(r.Int(8, 0));
        tokens.push_back(t);
      }
    }
    routeType = static_cast<int>(r.Int(4, 0));
    allowLost = r.Int(1, allowLost ? 1 : 0) != 0;
    serverId = r.Int(8, serverId);
    pos = static_cast<int>(r.Int(4, static_cast<uint32_t>(pos)));
    queueLen = static_cast<int>(r.Int(4, static_cast<uint32_t>(queueLen)));
    estimate = static_cast<int>(r.Int(4, static_cast<uint32_t>(estimate)));
    text = r.Text();
  }
};

Vorna::ConnectedInfo OldValues() {
  Vorna::ConnectedInfo info;
  info.AccountInfo.Platform = 77;
  info.AccountInfo.OpenId = "old-open";
  info.AccountInfo.ExtInfo = "old-ext";
  info.AccountInfo.SetToken(9, "old", 1);
  info.RouteInfo.AllowLost = false;
  info.RouteInfo.ServerId = 0xDEADULL;
  info.WaitingInfo.Pos = -1;
  info.WaitingInfo.QueueLen = -2;
  info.WaitingInfo.EstimateTime = -3;
  info.ExtInfo = "old-conn";
  return info;
}

Vorna::ConnectedInfo DecodedPrefix(int prefix) {
  // A heap copy of exactly the prefix, so that ASan sees any read past it.
  std::unique_ptr<char[]> input(new char[prefix > 0 ? prefix : 1]);
  if (prefix > 0) kConnected.copy(input.get(), prefix);
  Vorna::ConnectedInfo info = OldValues();
  EXPECT_TRUE(info.Decode(input.get(), prefix));
  return info;
}

}  // namespace

TEST(RecordWireTest, EveryTruncatedPrefixOfAConnectedInfoDecodesByTheRules) {
  ASSERT_EQ(kConnected.size(), 99u);
  for (int prefix = 0; prefix <= static_cast<int>(kConnected.size()); ++prefix) {
    SCOPED_TRACE("prefix " + std::to_string(prefix));
    const ModelConnected m(kConnected, prefix);
    const Vorna::ConnectedInfo info = DecodedPrefix(prefix);

    const Vorna::AccountInfo& a = info.AccountInfo;
    EXPECT_EQ(a.Platform, m.platform);
    EXPECT_EQ(ToStd(a.OpenId), m.openId);
    EXPECT_EQ(ToStd(a.ExtInfo), m.accountText);
    ASSERT_EQ(a.Tokens.Count(), static_cast<int>(m.tokens.size()));
    for (int i = 0; i < a.Tokens.Count(); ++i) {
      EXPECT_EQ(TokenAt(a, i)->Type, m.tokens[i].type) << "token " << i;
      EXPECT_EQ(ToStd(TokenAt(a, i)->Value), m.tokens[i].value) << "token " << i;
      EXPECT_EQ(TokenAt(a, i)->Expire, m.tokens[i].expire) << "token " << i;
    }
    EXPECT_EQ(info.RouteInfo.RouteType, m.routeType);
    EXPECT_EQ(info.RouteInfo.AllowLost, m.allowLost);
    EXPECT_EQ(info.RouteInfo.ServerId, m.serverId);
    EXPECT_EQ(info.WaitingInfo.Pos, m.pos);
    EXPECT_EQ(info.WaitingInfo.QueueLen, m.queueLen);
    EXPECT_EQ(info.WaitingInfo.EstimateTime, m.estimate);
    EXPECT_EQ(ToStd(info.ExtInfo), m.text);
  }
}

// A few prefixes worked out by hand, so that the model above is pinned too.
TEST(RecordWireTest, HandCheckedPrefixesOfAConnectedInfo) {
  {
    // Up to the token count: nothing follows it, the old token stays; the route type is 0.
    const Vorna::ConnectedInfo info = DecodedPrefix(26);
    EXPECT_EQ(info.AccountInfo.Platform, 3);
    EXPECT_EQ(ToStd(info.AccountInfo.ExtInfo), "ext");
    EXPECT_STREQ(info.AccountInfo.GetToken(9), "old");
    EXPECT_EQ(info.RouteInfo.RouteType, 0);
    EXPECT_EQ(info.RouteInfo.ServerId, 0xDEADULL);
    EXPECT_EQ(info.WaitingInfo.Pos, -1);
    EXPECT_EQ(ToStd(info.ExtInfo), "");
  }
  {
    // The first token's value count (6) with one byte of it: the value stays empty and the
    // expiry reads that byte "a" followed by zeros.
    const Vorna::ConnectedInfo info = DecodedPrefix(35);
    ASSERT_EQ(info.AccountInfo.Tokens.Count(), 1);
    EXPECT_EQ(TokenAt(info.AccountInfo, 0)->Type, 1);
    EXPECT_EQ(TokenAt(info.AccountInfo, 0)->Value.GetLength(), 0);
    EXPECT_EQ(TokenAt(info.AccountInfo, 0)->Expire, 0x6100000000000000LL);
  }
  {
    // Cut inside the server id: its first two bytes, then zeros.
    const Vorna::ConnectedInfo info = DecodedPrefix(73);
    EXPECT_EQ(info.AccountInfo.Tokens.Count(), 2);
    EXPECT_EQ(info.RouteInfo.RouteType, 2);
    EXPECT_TRUE(info.RouteInfo.AllowLost);
    EXPECT_EQ(info.RouteInfo.ServerId, 0x1122000000000000ULL);
    EXPECT_EQ(info.WaitingInfo.Pos, -1);
  }
}

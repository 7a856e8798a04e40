// The queue's JSON messages: request bytes against vectors written out by hand from the message
// tables, the signature against a SHA-1 computed elsewhere, and the reply reader's defaults.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "queue/protocol/QueueJSONReqMsg.h"
#include "queue/protocol/QueueJSONRspMsg.h"

namespace {

using Vorna::QueueJSONReqMsg;
using Vorna::QueueJSONRspMsg;

// Checks the queue's JSON layer without a connection: requests are built and compared as whole
// serialized texts, and reply texts are fed to the reader and read back. Request ids come from one
// counter shared by all requests, so this fixture sets it to 0 before a test and puts the old
// value back after. That makes the ids predictable whatever ran before. The topic and signature
// helpers are checked apart from the requests, and the reply header runs through a table of texts
// with the values expected from each.
class RequestIds : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = QueueJSONReqMsg::SetRequestIdCounter(0); }
  void TearDown() override { QueueJSONReqMsg::SetRequestIdCounter(previous_); }
  uint32_t previous_ = 0;
};

// The requests share one counter that moves by two for each one built, so the ids here are 2, 4,
// 6, 8 and 10; reordering the blocks changes the expected texts. Keys come out in alphabetical
// order, whatever the order of the AddParam calls, and the text ends in a newline.
TEST_F(RequestIds, EveryRequestMatchesItsHandWrittenBytes) {
  QueueJSONReqMsg setAuth("LOGINQUEUE", "setAuth", 1001, "z1");
  // The same digest that the signature test gets for "1001,key,open,1700000000".
  setAuth.AddParam("sign", "f31d9caf1db85331b91b498895473ee35886b219");
  setAuth.AddParam("timestamp", "1700000000");
  EXPECT_EQ(
      "{\"appid\":\"1001\",\"func\":\"setAuth\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"2\","
      "\"sign\":\"f31d9caf1db85331b91b498895473ee35886b219\",\"timestamp\":\"1700000000\","
      "\"zoneid\":\"z1\"}\n",
      setAuth.ToString());

  // queflag is added before apiver but is written after it, and its empty value stays in the text
  // as "".
  QueueJSONReqMsg join("LOGINQUEUE", "joinQueue", 1001, "z1");
  join.AddParam("queflag", "");
  join.AddParam("apiver", "1");
  EXPECT_EQ(
      "{\"apiver\":\"1\",\"appid\":\"1001\",\"func\":\"joinQueue\",\"mod\":\"LOGINQUEUE\","
      "\"queflag\":\"\",\"reqid\":\"4\",\"zoneid\":\"z1\"}\n",
      join.ToString());

  // An empty flag adds nothing to the topic, not even a trailing underscore.
  QueueJSONReqMsg subscribe("MULTICAST", "subscribe", 1001, "z1");
  subscribe.AddParam("topic", Vorna::MakeQueueTopic("1001", "z1", "").c_str());
  EXPECT_EQ(
      "{\"appid\":\"1001\",\"func\":\"subscribe\",\"mod\":\"MULTICAST\",\"reqid\":\"6\","
      "\"topic\":\"LOGINQUEUE_1001_z1\",\"zoneid\":\"z1\"}\n",
      subscribe.ToString());

  // A negative game id keeps its minus sign in both appid and topic, and a flag that is not empty
  // follows the zone after an underscore.
  QueueJSONReqMsg unsubscribe("MULTICAST", "unsubscribe", -5, "z1");
  unsubscribe.AddParam("topic", Vorna::MakeQueueTopic("-5", "z1", "vip").c_str());
  EXPECT_EQ(
      "{\"appid\":\"-5\",\"func\":\"unsubscribe\",\"mod\":\"MULTICAST\",\"reqid\":\"8\","
      "\"topic\":\"LOGINQUEUE_-5_z1_vip\",\"zoneid\":\"z1\"}\n",
      unsubscribe.ToString());

  // Without any AddParam call the constructor alone supplies appid, func, mod, reqid and zoneid.
  QueueJSONReqMsg exitQueue("LOGINQUEUE", "exitQueue", 1001, "z1");
  EXPECT_EQ(
      "{\"appid\":\"1001\",\"func\":\"exitQueue\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"10\","
      "\"zoneid\":\"z1\"}\n",
      exitQueue.ToString());
}

TEST_F(RequestIds, ValuesAreEscapedOnlyWhereJsonNeedsIt) {
  QueueJSONReqMsg request("LOGINQUEUE", "exitQueue", 1, "z\"\\\x01\xc3\xa9");
  EXPECT_EQ(
      "{\"appid\":\"1\",\"func\":\"exitQueue\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"2\","
      "\"zoneid\":\"z\\\"\\\\\\u0001\xc3\xa9\"}\n",
      request.ToString());
  EXPECT_FALSE(request.AddParam(nullptr, "x"));
  EXPECT_FALSE(request.AddParam("x", nullptr));
}

TEST_F(RequestIds, NullPartsLeaveAnEmptyRequestWithoutTakingAnId) {
  // The null func leaves no members at all, and the counter stays at 0, so the next request gets 2
  // as if it were the first.
  QueueJSONReqMsg broken("LOGINQUEUE", nullptr, 1, "z");
  EXPECT_EQ("{}\n", broken.ToString());
  QueueJSONReqMsg next("LOGINQUEUE", "exitQueue", 1, "z");
  EXPECT_EQ(2u, next.reqid());
}

// The counter is unsigned: past the int32 range the text is the unsigned value, and it wraps
// to 0 instead of overflowing.
TEST_F(RequestIds, CounterRunsInUnsignedArithmetic) {
  // 2147483646 + 2 is 2147483648, one more than a signed 32-bit integer can hold.
  QueueJSONReqMsg::SetRequestIdCounter(2147483646u);
  QueueJSONReqMsg past("LOGINQUEUE", "exitQueue", 1, "z");
  EXPECT_EQ(2147483648u, past.reqid());
  EXPECT_NE(std::string::npos, past.ToString().find("\"reqid\":\"2147483648\""));
  // 4294967294 + 2 is 2^32, which wraps to 0.
  QueueJSONReqMsg::SetRequestIdCounter(4294967294u);
  QueueJSONReqMsg wrapped("LOGINQUEUE", "exitQueue", 1, "z");
  EXPECT_EQ(0u, wrapped.reqid());
  EXPECT_NE(std::string::npos, wrapped.ToString().find("\"reqid\":\"0\""));
}

TEST(QueueTopic, IsCutAt127Characters) {
  // "LOGINQUEUE_1001_" takes 16 characters, so 127 - 16 = 111 of the 200 zone characters fit and
  // the flag is lost.
  std::string zone(200, 'z');
  VBase::VString topic = Vorna::MakeQueueTopic("1001", zone.c_str(), "f");
  EXPECT_EQ(127, topic.GetLength());
  EXPECT_EQ("LOGINQUEUE_1001_" + std::string(111, 'z'), std::string(topic.c_str()));
}

TEST(QueueSignature, MatchesTheSha1OfTheSignText) {
  // The sign text joins game id, game key, open id and time in seconds with commas.
  std::string text = Vorna::MakeQueueSignText(1001, "key", "open", 1700000000);
  EXPECT_EQ("1001,key,open,1700000000", text);
  VBase::VString sign;
  Vorna::Sha1Hex(text.data(), text.size(), sign);
  // From Python's hashlib over the same bytes.
  EXPECT_STREQ("f31d9caf1db85331b91b498895473ee35886b219", sign.c_str());
  // sign still holds the digest from above, so the empty result shows that null data clears the
  // output instead of leaving the old value.
  Vorna::Sha1Hex(nullptr, 3, sign);
  EXPECT_TRUE(sign.empty());
  // 64-bit values on both ends; the text is cut at 511 characters.
  EXPECT_EQ("-9223372036854775807,k,o,4102444800",
            Vorna::MakeQueueSignText(-9223372036854775807LL, "k", "o", 4102444800LL));
  // The cut falls inside the 600-character key, so open id and time no longer appear in the text.
  std::string longKey(600, 'k');
  EXPECT_EQ(511u, Vorna::MakeQueueSignText(1, longKey.c_str(), "o", 2).size());
}

// One reply text with the six header values expected from it; name becomes the suffix of the
// test's name.
struct ReplyCase {
  const char* name;
  const char* text;
  int reqid;
  const char* mod;
  const char* func;
  const char* zoneid;
  int ret;
  const char* error;
};

class ReplyHeader : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyHeader, ReadsTheHeaderWithItsDefaults) {
  const ReplyCase& c = GetParam();
  QueueJSONRspMsg reply(c.text);
  EXPECT_EQ(c.reqid, reply.reqid());
  EXPECT_STREQ(c.mod, reply.mod().c_str());
  EXPECT_STREQ(c.func, reply.func().c_str());
  EXPECT_STREQ(c.zoneid, reply.zoneid().c_str());
  EXPECT_EQ(c.ret, reply.ret());
  EXPECT_STREQ(c.error, reply.error().c_str());
}

// Missing numbers read as -1 and missing texts as empty. The rows also show the reading order: a
// numeric reqid or an object as mod leaves func empty because reading stops there, while a numeric
// ret comes late enough that reqid and func are kept and only ret and error stay at their
// defaults.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyHeader,
    ::testing::Values(
        ReplyCase{"Empty", "", -1, "", "", "", -1, ""},
        ReplyCase{"NotJson", "{\"func\":", -1, "", "", "", -1, ""},
        ReplyCase{"NotAnObject", "[\"func\"]", -1, "", "", "", -1, ""},
        ReplyCase{"Full",
                  "{\"reqid\":\"4\",\"mod\":\"LOGINQUEUE\",\"func\":\"joinQueue\","
                  "\"zoneid\":\"z1\",\"ret\":\"0\",\"error\":\"ok\"}",
                  4, "LOGINQUEUE", "joinQueue", "z1", 0, "ok"},
        ReplyCase{"OnlyFunc", "{\"func\":\"passToken\"}", -1, "", "passToken", "", -1, ""},
        ReplyCase{"NumericReqidStopsTheHeader", "{\"reqid\":4,\"func\":\"joinQueue\"}", -1, "", "",
                  "", -1, ""},
        ReplyCase{"NumericRetKeepsItsDefault",
                  "{\"reqid\":\"6\",\"func\":\"subscribe\",\"ret\":0,\"error\":\"x\"}", 6, "",
                  "subscribe", "", -1, ""},
        ReplyCase{"ObjectModStops", "{\"mod\":{},\"func\":\"f\"}", -1, "", "", "", -1, ""},
        ReplyCase{"NullIsAbsent", "{\"reqid\":null,\"func\":\"f\",\"ret\":null}", -1, "", "f", "",
                  -1, ""},
        ReplyCase{"BooleanReadsAsItsText", "{\"func\":\"f\",\"ret\":true,\"error\":false}", -1, "",
                  "f", "", 0, "false"},
        ReplyCase{"TextsConvertLikeStrtol",
                  "{\"reqid\":\"  12abc\",\"func\":\"f\",\"ret\":\"-2x\"}", 12, "", "f", "", -2,
                  ""},
        // Beyond 32 bits the values saturate as a 32-bit long does (atoi would wrap).
        ReplyCase{"LargeTextsSaturate",
                  "{\"reqid\":\"99999999999\",\"func\":\"f\",\"ret\":\"-99999999999\"}", INT_MAX,
                  "", "f", "", INT_MIN, ""},
        ReplyCase{"CommentsAreAccepted", "/* c */ {\"func\":\"f\"}", -1, "", "f", "", -1, ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(ReplyMembers, TypedReadsFollowTheJsonType) {
  QueueJSONRspMsg reply(
      "{\"func\":\"multiCast\",\"abscount\":\"42\",\"avgcount\":\"2.5\",\"num\":7,"
      "\"flag\":true,\"nil\":null,\"flaglist\":[\"a\",\"b\"],\"flagcount\":\"x\","
      "\"big\":\"4102444800\",\"huge\":\"99999999999999999999\"}");
  EXPECT_EQ(42, reply.GetInt("abscount", -1));
  EXPECT_DOUBLE_EQ(2.5, reply.GetDouble("avgcount", 0));
  // A number where text is read is malformed and reads as absent.
  EXPECT_EQ(-1, reply.GetInt("num", -1));
  EXPECT_STREQ("", reply.GetString("num").c_str());
  // true is read as the text "true", which holds no digits and converts to 0. The default of -1 is
  // returned for null and for a missing name, not for text that fails to convert.
  EXPECT_EQ(0, reply.GetInt("flag", -1));
  EXPECT_STREQ("true", reply.GetString("flag").c_str());
  EXPECT_EQ(-1, reply.GetInt("nil", -1));
  EXPECT_EQ(-1, reply.GetInt("missing", -1));
  // Only a JSON array yields elements; a text value and a missing name both give an empty result.
  EXPECT_EQ(2u, reply.GetArray("flaglist").size());
  EXPECT_EQ(0u, reply.GetArray("flagcount").size());
  EXPECT_EQ(0u, reply.GetArray("missing").size());
  // 4102444800 fits in 64 bits but is above INT_MAX, so GetInt64 returns it whole and GetInt
  // saturates. The 20-digit value saturates even in 64 bits.
  EXPECT_EQ(4102444800LL, reply.GetInt64("big", 0));
  EXPECT_EQ(INT64_MAX, reply.GetInt64("huge", 0));
  EXPECT_EQ(INT_MAX, reply.GetInt("big", 0));
}

TEST(ReplyMembers, AReplyWithoutAnObjectHasNoMembers) {
  // This is valid JSON whose root is a text, so every lookup has to fall back to its default.
  QueueJSONRspMsg reply("\"text\"");
  EXPECT_STREQ("", reply.GetString("func").c_str());
  EXPECT_EQ(3, reply.GetInt("x", 3));
  EXPECT_EQ(0u, reply.GetArray("x").size());
  // Only the given length is read.
  QueueJSONRspMsg cut("{\"func\":\"f\"}", 5);
  // The first five bytes are {"fun, which do not parse, so func keeps its empty default.
  EXPECT_STREQ("", cut.func().c_str());
}

}  // namespace

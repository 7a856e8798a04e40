// The gateway records: bytes worked out by hand from the field tables, ToString texts,
// defaults and the decoding rules for short input.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rime/RimeRecords.h"

using namespace Vorna::RimeClient;

namespace {

// Two lower-case digits per byte, high half first: 0xfe gives "fe". The loop runs to GetLength,
// not to a terminator, so zero bytes within a record are kept. Without the unsigned cast, a byte
// such as 0xff could be negative and index outside k.
std::string Hex(const VBase::VString& s) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s.data()[i]);
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

// EXPECT_TRUE does not end the test, so a failed Encode is reported and the comparison still runs
// on whatever was written.
std::string Encoded(const VBase::_tagVelmarBufferBase& record) {
  VBase::VString out;
  EXPECT_TRUE(record.Encode(out));
  return Hex(out);
}

// Lets the expected texts group their digits by field; the blanks are dropped before comparing
// with the output of Hex, which has none.
std::string Strip(std::string s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// type | result: code, reason "", ext, ext2, ext3
const std::string kZeroResult = "00000000 00000000 00000000 00000000 0000000000000000";

// Numbers go out with the high byte first, and a string is a four-byte length followed by its
// bytes with no terminator. Rows other than "Result" start with the record kind and the embedded
// result. RouteDefault reads as kind 0x15, the zero result, routeId -1 in eight bytes, length 2,
// then 61 62 for "ab".
TEST(RimeRecords, BytesOfEachRecord) {
  struct Case {
    const char* name;
    std::unique_ptr<VBase::VObject> record;
    std::string hex;
  };
  std::vector<Case> cases;
  cases.push_back({"DirLeaf", std::make_unique<RimeRequestDirLeafInfo>(),
                   "00000046" + kZeroResult + "00000004 00000000 00000000"});
  // A negative platform is written as 32-bit two's complement, so -2 becomes fffffffe after the
  // request type 3.
  cases.push_back({"DirTree", std::make_unique<RimeRequestDirTreeInfo>(-2),
                   "00000046" + kZeroResult + "00000003 fffffffe"});
  cases.push_back(
      {"Auth", std::make_unique<RimeRequestAuthInfo>(), "00000046" + kZeroResult + "00000001"});
  auto route = std::make_unique<RimeRouteInfo>();
  route->name = "ab";
  cases.push_back({"RouteDefault", std::move(route),
                   "00000015" + kZeroResult + "ffffffffffffffff 00000002 6162"});
  auto service = std::make_unique<ServiceNameRouteInfo>();
  service->serviceName = "s";
  cases.push_back({"ServiceName", std::move(service), "00000015" + kZeroResult + "00000001 73"});
  // msgType is left alone here: the 00000002 between the data and the route name is its default of
  // 2. The metadata closes the record as a pair count followed by key and value, each with its own
  // length.
  auto recv = std::make_unique<RimeRecvMessage>();
  recv->data = "ab";
  recv->routeName = "r";
  recv->routeId = 5;
  recv->metadata.Set("k", "v");
  cases.push_back({"RecvMessage", std::move(recv),
                   "00000016" + kZeroResult +
                       "00000002 6162 00000002 00000001 72 0000000000000005 "
                       "00000001 00000001 6b 00000001 76"});
  auto send = std::make_unique<RimeSendMessage>();
  send->data = "z";
  send->msgType = 3;
  cases.push_back(
      {"SendMessage", std::move(send), "00000017" + kZeroResult + "00000001 7a 00000003 00000000"});
  // With distinct values in its result, this row pins the order and width of the embedded fields:
  // code, reason, ext and ext2 in four bytes each, ext3 in eight. The rows built on kZeroResult
  // would still match if two zero fields of equal width changed places.
  auto auth = std::make_unique<RimeAuthResponseInfo>();
  auth->loginTicket = "t";
  auth->loginKey = "k";
  auth->result.errorCode = 1;
  auth->result.reason = "x";
  auth->result.ext = -1;
  auth->result.ext2 = 2;
  auth->result.ext3 = 3;
  cases.push_back({"AuthAnswer", std::move(auth),
                   "00000032 00000001 00000001 78 ffffffff 00000002 0000000000000003 "
                   "00000001 74 00000001 6b"});
  auto dir = std::make_unique<RimeDirResponseInfo>();
  dir->dirServer = "d";
  dir->platformId = 4;
  dir->leafId = 9;
  cases.push_back(
      {"DirAnswer", std::move(dir), "00000033" + kZeroResult + "00000001 64 00000004 00000009"});
  // The largest 32-bit value sits in the middle, so a lost or widened byte would shift value3 as
  // well.
  auto queue = std::make_unique<RimeQueueInfo>();
  queue->value1 = 1;
  queue->value2 = 0xffffffffu;
  queue->value3 = 3;
  cases.push_back(
      {"Queue", std::move(queue), "0000001e" + kZeroResult + "00000001 ffffffff 00000003"});
  // A result encoded by itself has no kind in front: it starts with the code 7, and its -1 takes
  // eight bytes. In the embedded result above, the -1 of ext takes four.
  cases.push_back({"Result", std::make_unique<RimeResult>(7, -1, "x"),
                   "00000007 00000001 78 ffffffffffffffff"});
  // The table holds VObject pointers, while Encode is reached through the buffer base. The
  // reference form of dynamic_cast throws if a record lacks that base, so a wrong row fails
  // instead of calling through a bad pointer.
  for (const Case& c : cases)
    EXPECT_EQ(Strip(c.hex), Encoded(dynamic_cast<const VBase::_tagVelmarBufferBase&>(*c.record)))
        << c.name;
}

// The number after "clz:" is the request type, and the tree and leaf requests append their own
// fields to it.
TEST(RimeRecords, ToStringTexts) {
  EXPECT_STREQ("RimeRequestInfo clz:0", RimeRequestInfo().ToString().c_str());
  EXPECT_STREQ("RimeRequestAuthInfo clz:1", RimeRequestAuthInfo().ToString().c_str());
  EXPECT_STREQ("RimeRequestDirInfo clz:2", RimeRequestDirInfo().ToString().c_str());
  EXPECT_STREQ("RimeRequestAuthDirInfo clz:5", RimeRequestAuthDirInfo().ToString().c_str());
  EXPECT_STREQ("RimeRequestDirTreeInfo clz:3, platform:-7",
               RimeRequestDirTreeInfo(-7).ToString().c_str());
  EXPECT_STREQ("RimeRequestDirLeafInfo clz:4, platform:0, leaf:0",
               RimeRequestDirLeafInfo().ToString().c_str());
  // A base object given the leaf type still prints the base name without platform or leaf: the
  // name follows the class, the number follows the stored type.
  RimeRequestInfo moved(kRimeRequestType_DIR_Leaf);
  EXPECT_STREQ("RimeRequestInfo clz:4", moved.ToString().c_str());
}

TEST(RimeRecords, DefaultsAndResultRules) {
  EXPECT_EQ(kRimeInfoType_Route_Name, RimeRouteInfo().GetType());
  EXPECT_EQ(-1, RimeRouteInfo().routeId);
  EXPECT_EQ(kRimeInfoType_Route_Id, RimeRouteInfo(kRimeInfoType_Route_Id).GetType());
  // Choosing the other route kind does not change the starting routeId; it is -1 for both.
  EXPECT_EQ(-1, RimeRouteInfo(kRimeInfoType_Route_Id).routeId);
  EXPECT_EQ(2, RimeRecvMessage().msgType);
  EXPECT_EQ(kRimeInfoType_DIR_All, RimeDirResponseInfo().GetType());
  // GetType gives the general request kind even for a leaf request; the finer kind is what
  // GetRequestType returns.
  EXPECT_EQ(kRimeInfoType_Request, RimeRequestDirLeafInfo().GetType());
  RimeResult r(3, 5, "why");
  EXPECT_EQ(5, r.extCode);
  // Reset without an extended code puts it back to 0, so the earlier 5 does not linger beside the
  // new code 4.
  r.Reset(4, "again");
  EXPECT_EQ(0, r.extCode);
  EXPECT_TRUE(r == 4);
  EXPECT_TRUE(r != 0);
  EXPECT_FALSE(r.IsSuccess());

  TREFA2InitializeInfo info;
  EXPECT_EQ(1, info.sslVerifyPeer);
  EXPECT_EQ(2, info.sslVerifyHost);
  EXPECT_EQ(0u, info.gameId);
  EXPECT_EQ(0, info.platform);
  EXPECT_TRUE(info.token.Empty());
  info.token = "t";
  info.compressType = 2;
  // The caller owns what Clone returns. The checks cover fields changed before the copy and one
  // left at its default, so a clone that merely built a fresh object would fail on the token.
  std::unique_ptr<TREFA2InitializeInfo> copy(info.Clone());
  EXPECT_STREQ("t", copy->token.c_str());
  EXPECT_EQ(2, copy->compressType);
  EXPECT_EQ(1, copy->sslVerifyPeer);
}

TEST(RimeRecords, DecodingShortInputAndForeignClasses) {
  // A directory request's bytes read into an auth request: the class is not on the wire.
  VBase::VString bytes;
  // The two requests share one layout, so decoding succeeds and the type is overwritten by the one
  // read: auth starts as type 1 and ends as type 2.
  ASSERT_TRUE(RimeRequestDirInfo().Encode(bytes));
  RimeRequestAuthInfo auth;
  ASSERT_TRUE(auth.Decode(bytes));
  EXPECT_EQ(kRimeRequestType_DIR_All, auth.GetRequestType());

  // Empty input: kinds 0, strings empty, other numbers as they were.
  RimeDirResponseInfo dir;
  dir.dirServer = "old";
  dir.platformId = 6;
  // The result of Decode is not looked at here; what counts is the state left in a record that
  // held values before.
  dir.Decode(VBase::VString());
  EXPECT_EQ(kRimeInfoType_None, dir.GetType());
  EXPECT_TRUE(dir.dirServer.Empty());
  EXPECT_EQ(6, dir.platformId);
  RimeRequestDirLeafInfo leaf(3, 4);
  leaf.Decode(VBase::VString());
  EXPECT_EQ(kRimeRequestType_None, leaf.GetRequestType());
  EXPECT_EQ(3, leaf.platformId);

  // A whole record comes back field for field, clones included.
  RimeRecvMessage m;
  // The explicit length keeps the zero byte inside the data. Built from a plain C string, the
  // value would end after "a".
  m.data = VBase::VString("a\0b", 3);
  m.routeName = "route";
  m.routeId = -9;
  m.metadata.Set("x", "y");
  VBase::VString wire;
  ASSERT_TRUE(m.Encode(wire));
  // The temporary is destroyed at the end of this statement, so the clone has to stand on its own
  // before Decode fills it.
  std::unique_ptr<RimeRecvMessage> back(static_cast<RimeRecvMessage*>(RimeRecvMessage().Clone()));
  ASSERT_TRUE(back->Decode(wire));
  EXPECT_EQ(3, back->data.GetLength());
  EXPECT_STREQ("route", back->routeName.c_str());
  EXPECT_EQ(-9, back->routeId);
  std::unique_ptr<RimeRecvMessage> clone(static_cast<RimeRecvMessage*>(back->Clone()));
  VBase::VString again;
  // Encoding the clone again compares the encoded fields in one go, including the metadata, which
  // has no check of its own above.
  ASSERT_TRUE(clone->Encode(again));
  EXPECT_EQ(Hex(wire), Hex(again));
}

}  // namespace

// The bytes the RPC and address peers write, pinned by hand-made vectors (one comment per field),
// and the peer's decoder over hand-made calls and hostile bytes.

#include <gtest/gtest.h>

#include <string>

#include "peers/rpc/AddressPeer.h"
#include "peers/rpc/RpcPeer.h"
#include "support/ByteText.h"

using vorna_peer::AddressAnswer;
using vorna_peer::AddressPeer;
using vorna_peer::AddressQuerySeen;
using vorna_peer::Bytes;
using vorna_peer::kRpcBinary;
using vorna_peer::kRpcJson;
using vorna_peer::RpcMessageSeen;
using vorna_peer::RpcPeer;

namespace {

using test_support::Cat;
using test_support::Text;

// "QueryAddrSvr:QueryAddrInfo" with its 4-byte length (26).
const Bytes kQueryName = Cat({{0x00, 0x00, 0x00, 0x1A}, Text("QueryAddrSvr:QueryAddrInfo")});
const Bytes kSeqid0 = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The reply's fixed head up to the list of entries, result 0 and reason "ok", seqid 0.
Bytes ReplyHead(uint8_t entries) {
  // The parameter fills the lowest byte of the 4-byte list count, so this head can describe up to
  // 255 entries. Callers must append exactly that many entries and then kReplyTail, which closes
  // the two structs opened here.
  return Cat({kQueryName,
              {0x02},  // message type: reply
              kSeqid0,
              {0x0C, 0x00, 0x00},                            // field 0 "success": struct
              {0x08, 0x00, 0x01, 0, 0, 0, 0},                // field 1 "result": i32 0
              {0x0B, 0x00, 0x02, 0, 0, 0, 2},                // field 2 "reason": string of 2
              Text("ok"),                                    //
              {0x0F, 0x00, 0x03, 0x0C, 0, 0, 0, entries}});  // field 3 "addr_info": list<struct>
}
// Ends only the two outer structs. Each address entry brings its own 0x00, so a reply with one
// entry finishes with three zeros.
const Bytes kReplyTail = {0x00,   // end of RspQueryAddrInfo
                          0x00};  // end of the result struct

TEST(AddressPeerVectors, Ipv4ReplyWithFirstSeqidZero) {
  // 0x1F90 is 8080. The port is written as a 4-byte integer, type 0x08, although a port fits in
  // two bytes.
  const Bytes expected = Cat({ReplyHead(1),
                              {0x0B, 0x00, 0x01, 0, 0, 0, 9},  // field 1 "ip": string of 9
                              Text("127.0.0.1"),
                              {0x08, 0x00, 0x02, 0x00, 0x00, 0x1F, 0x90},  // field 2 "port": 8080
                              {0x00},                                      // end of AddressInfo
                              kReplyTail});
  EXPECT_EQ(expected,
            AddressPeer::EncodeReply(kRpcBinary, 0, AddressAnswer::Ipv4("127.0.0.1", 8080)));
}

TEST(AddressPeerVectors, Ipv6AndHostNameReplies) {
  const Bytes ipv6 = Cat({ReplyHead(1),
                          {0x0B, 0x00, 0x01, 0, 0, 0, 11},  // "ip": string of 11
                          Text("2001:db8::1"),
                          {0x08, 0x00, 0x02, 0x00, 0x00, 0x01, 0xBB},  // "port": 443
                          {0x00},
                          kReplyTail});
  // Called without arguments, the IPv6 answer stands for 2001:db8::1 and port 443, 0x01BB, which
  // other tests depend on when they use it as a ready-made value.
  EXPECT_EQ(ipv6, AddressPeer::EncodeReply(kRpcBinary, 0, AddressAnswer::Ipv6()));

  const Bytes host = Cat({ReplyHead(1),
                          {0x0B, 0x00, 0x01, 0, 0, 0, 9},  // "ip": string of 9
                          Text("localhost"),
                          {0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x50},  // "port": 80
                          {0x00},
                          kReplyTail});
  // A host name goes into the same "ip" string field as a numeric address. Nothing in the message
  // tells the two apart, so a client has to work it out from the text.
  EXPECT_EQ(host, AddressPeer::EncodeReply(kRpcBinary, 0, AddressAnswer::Host("localhost", 80)));

  // Two entries in order, and a later seqid in the header.
  AddressAnswer two = AddressAnswer::Ipv4("10.0.0.1", 1);
  // Add appends, so the entries go out in the order they were given, and the count in the list
  // header becomes 2.
  two.Add("10.0.0.2", 2);
  Bytes both = Cat({ReplyHead(2),
                    {0x0B, 0x00, 0x01, 0, 0, 0, 8},
                    Text("10.0.0.1"),                // "ip"
                    {0x08, 0x00, 0x02, 0, 0, 0, 1},  // "port" 1
                    {0x00},
                    {0x0B, 0x00, 0x01, 0, 0, 0, 8},
                    Text("10.0.0.2"),                // "ip"
                    {0x08, 0x00, 0x02, 0, 0, 0, 2},  // "port" 2
                    {0x00},
                    kReplyTail});
  // The name with its length takes 4 + 26 = 30 bytes and the type one more, so the seqid covers
  // bytes 31 to 38. Its last byte is at 30 + 1 + 7 = 38, and changing that one is enough for a
  // value below 256.
  both[kQueryName.size() + 1 + 7] = 0x05;  // seqid 5 (last byte of the int64)
  EXPECT_EQ(both, AddressPeer::EncodeReply(kRpcBinary, 5, two));
}

TEST(AddressPeerVectors, FailedAndIncompleteReplies) {
  // Result 17, reason "busy", no entries.
  const Bytes failed = Cat({kQueryName,
                            {0x02},
                            kSeqid0,
                            {0x0C, 0x00, 0x00},                          // "success"
                            {0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11},  // "result" 17
                            {0x0B, 0x00, 0x02, 0, 0, 0, 4},
                            Text("busy"),                          // "reason"
                            {0x0F, 0x00, 0x03, 0x0C, 0, 0, 0, 0},  // empty list
                            kReplyTail});
  // A failure still carries the list field, with a count of 0, so "no addresses" and "no list" are
  // different messages on the wire. 0x11 is 17.
  EXPECT_EQ(failed, AddressPeer::EncodeReply(kRpcBinary, 0, AddressAnswer::Failure(17, "busy")));

  // Without reason (and without list): field 1 and the two ends only.
  AddressAnswer noReason;
  // Each flag removes one field and leaves the rest as it was, so the untouched default answer
  // supplies result 0 here. The end markers stay, because both structs are still opened.
  noReason.hasReason = false;
  noReason.hasAddrInfo = false;
  const Bytes missing = Cat({kQueryName,
                             {0x02},
                             kSeqid0,
                             {0x0C, 0x00, 0x00},              // "success"
                             {0x08, 0x00, 0x01, 0, 0, 0, 0},  // "result" 0
                             kReplyTail});
  EXPECT_EQ(missing, AddressPeer::EncodeReply(kRpcBinary, 0, noReason));

  // Without the success field: an empty result struct.
  AddressAnswer noSuccess;
  // This flag outranks the others: with no success field there is nowhere to put result, reason or
  // list, so one 0x00 is the entire body.
  noSuccess.hasSuccess = false;
  EXPECT_EQ(Cat({kQueryName, {0x02}, kSeqid0, {0x00}}),
            AddressPeer::EncodeReply(kRpcBinary, 0, noSuccess));

  // An entry without its port.
  AddressAnswer noPort = AddressAnswer::Ipv4("1.2.3.4", 9);
  // Flags also exist for each entry. The address is written as usual and the entry's end marker
  // follows directly, so port 9 does not appear anywhere.
  noPort.entries[0].hasPort = false;
  EXPECT_EQ(
      Cat({ReplyHead(1), {0x0B, 0x00, 0x01, 0, 0, 0, 7}, Text("1.2.3.4"), {0x00}, kReplyTail}),
      AddressPeer::EncodeReply(kRpcBinary, 0, noPort));
}

TEST(AddressPeerVectors, StrictHeaderFormOfTheReply) {
  AddressAnswer none;
  none.hasSuccess = false;
  // In the strict form the type sits in the low byte of the first word, ahead of the name. The
  // separate type byte between name and seqid is gone.
  const Bytes strict = Cat({{0x80, 0x01, 0x00, 0x02},  // version 1, type reply
                            kQueryName,
                            kSeqid0,
                            {0x00}});
  EXPECT_EQ(strict, AddressPeer::EncodeReply(kRpcBinary, 0, none, true));
}

// The call a client writes for service "dir", unit 7, game 1234, seqid 0.
const Bytes kQueryCall = Cat({kQueryName,
                              {0x01},  // message type: call
                              kSeqid0,
                              {0x0C, 0x00, 0x01},  // field 1 "req": struct
                              {0x0A, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x04, 0xD2},  // game_id 1234
                              {0x0A, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0x00, 0x07},  // unit_id 7
                              {0x0B, 0x00, 0x03, 0, 0, 0, 3},
                              Text("dir"),  // service_name
                              {0x00},       // end of req
                              {0x00}});     // end of the argument struct

TEST(AddressPeerVectors, QueryDecodesFromHandMadeBytes) {
  // The encoder is checked against the hand-made bytes before the same bytes are decoded. A
  // mistake made in the same way by encoder and decoder would therefore still show.
  EXPECT_EQ(kQueryCall, AddressPeer::EncodeQuery(kRpcBinary, 0, 1234, 7, "dir"));
  const RpcMessageSeen m = RpcPeer::Decode(kRpcBinary, kQueryCall);
  ASSERT_TRUE(m.decoded) << m.error;
  EXPECT_EQ("QueryAddrSvr:QueryAddrInfo", m.name);
  EXPECT_EQ("QueryAddrSvr", m.service);
  EXPECT_EQ("QueryAddrInfo", m.method);
  EXPECT_EQ(1, m.type);
  EXPECT_EQ(0, m.seqid);
  // ReadQuery works on a message that is already decoded, not on bytes, and picks the request's
  // fields out of its arguments.
  const AddressQuerySeen q = AddressPeer::ReadQuery(m);
  EXPECT_TRUE(q.complete);
  EXPECT_EQ(1234, q.gameId);
  EXPECT_EQ(7, q.unitId);
  EXPECT_EQ("dir", q.serviceName);

  // Without service_name the query is incomplete, not misread.
  Bytes partial = Cat({kQueryName,
                       {0x01},
                       kSeqid0,
                       {0x0C, 0x00, 0x01},
                       {0x0A, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1},
                       {0x00, 0x00}});
  // Only game_id is present, with value 1. The message as such is well formed, so what was found
  // is still filled in, and complete is what tells a caller that the rest cannot be relied on.
  const AddressQuerySeen p = AddressPeer::ReadQuery(RpcPeer::Decode(kRpcBinary, partial));
  EXPECT_FALSE(p.complete);
  EXPECT_EQ(1, p.gameId);
}

TEST(AddressPeerVectors, JsonReplyAndQuery) {
  const std::string reply =
      "[1,\"QueryAddrSvr:QueryAddrInfo\",2,0,{\"success\":{\"rec\":{\"result\":{\"i32\":0},"
      "\"reason\":{\"str\":\"ok\"},\"addr_info\":{\"lst\":[\"rec\",1,{\"ip\":{\"str\":"
      "\"2001:db8::1\"},\"port\":{\"i32\":443}}]}}}}]";
  EXPECT_EQ(Text(reply), AddressPeer::EncodeReply(kRpcJson, 0, AddressAnswer::Ipv6()));

  // The JSON form has no field ids, so the query's fields can be found only by their names. The
  // unit of -1 shows that the numbers are read as signed.
  const std::string call =
      "[1,\"QueryAddrSvr:QueryAddrInfo\",1,3,{\"req\":{\"rec\":{\"game_id\":{\"i64\":99},"
      "\"unit_id\":{\"i64\":-1},\"service_name\":{\"str\":\"dir\"}}}}]";
  const RpcMessageSeen m = RpcPeer::Decode(kRpcJson, Text(call));
  ASSERT_TRUE(m.decoded) << m.error;
  EXPECT_EQ(3, m.seqid);
  const AddressQuerySeen q = AddressPeer::ReadQuery(m);
  EXPECT_TRUE(q.complete);
  EXPECT_EQ(99, q.gameId);
  EXPECT_EQ(-1, q.unitId);
  EXPECT_EQ("dir", q.serviceName);
}

// ---------------------------------------------------------------------------------------------
// Generic messages

// "Svc:Echo" with its length, and seqid 7.
const Bytes kEchoName = Cat({{0x00, 0x00, 0x00, 0x08}, Text("Svc:Echo")});
const Bytes kSeqid7 = {0, 0, 0, 0, 0, 0, 0, 0x07};

TEST(RpcPeerVectors, EchoReplyCarriesTheFirstArgumentInField0) {
  const Bytes call = Cat({kEchoName,
                          {0x01},
                          kSeqid7,
                          {0x0B, 0x00, 0x01, 0, 0, 0, 2},
                          Text("hi"),  // field 1: string "hi"
                          {0x00}});
  const RpcMessageSeen m = RpcPeer::Decode(kRpcBinary, call);
  ASSERT_TRUE(m.decoded) << m.error;
  ASSERT_EQ(1u, m.args.size());
  EXPECT_EQ(1, m.args[0].id);
  // The decoder keeps the field id and the value apart. The echo below depends on this: it takes
  // the value and writes it under id 0.
  EXPECT_EQ("hi", m.args[0].value.s);

  // The echo writer through EncodeMessage, as a reply.
  const Bytes reply = RpcPeer::EncodeMessage(
      kRpcBinary, false, m.name, 2, m.seqid, [&](tolvo::rpc::protocol::TProtocol& out) {
        out.writeStructBegin("result");
        out.writeFieldBegin("success", tolvo::rpc::protocol::T_STRING, 0);
        // Passes the decoded value on as it is, so that an echo does not have to know its type.
        // The field header just before must name the matching type, a string in this case.
        RpcPeer::WriteValue(out, m.args[0].value);
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
      });
  EXPECT_EQ(Cat({kEchoName,
                 {0x02},
                 kSeqid7,
                 {0x0B, 0x00, 0x00, 0, 0, 0, 2},
                 Text("hi"),  // field 0: string "hi"
                 {0x00}}),
            reply);
}

TEST(RpcPeerVectors, ExceptionServerCallAndOneWay) {
  // The last 0x0C is the number 12 as an integer value, not the struct type that the same byte
  // means at the start of a field.
  const Bytes exception = Cat({kEchoName,
                               {0x03},
                               kSeqid7,
                               {0x0B, 0x00, 0x01, 0, 0, 0, 4},
                               Text("nope"),                       // 1 "message"
                               {0x08, 0x00, 0x02, 0, 0, 0, 0x0C},  // 2 "type": 12
                               {0x00}});
  EXPECT_EQ(exception, RpcPeer::EncodeException(kRpcBinary, false, "Svc:Echo", 7, 12, "nope"));
  const RpcMessageSeen m = RpcPeer::Decode(kRpcBinary, exception);
  ASSERT_TRUE(m.decoded) << m.error;
  EXPECT_EQ(3, m.type);
  // For messages of type 3 the decoder also fills these two members from fields 2 and 1, so a test
  // need not search the arguments.
  EXPECT_EQ(12, m.exceptionType);
  EXPECT_EQ("nope", m.exceptionText);

  const Bytes ping = Cat({{0x00, 0x00, 0x00, 0x09},
                          Text("Peer:Ping"),
                          {0x01},                          // call
                          {0, 0, 0, 0, 0, 0, 0x03, 0xE8},  // seqid 1000
                          {0x00}});                        // empty argument struct
  // An empty function stands for a call without arguments: the struct is written with nothing in
  // it, which is one 0x00 in binary and {} in JSON.
  EXPECT_EQ(ping, RpcPeer::EncodeMessage(kRpcBinary, false, "Peer:Ping", 1, 1000, {}));
  Bytes oneway = ping;
  // The type byte follows the 4-byte length and the nine letters of the name, so it is at index
  // 13. A one-way message differs from a call in nothing else.
  oneway[4 + 9] = 0x04;  // message type: one-way
  EXPECT_EQ(oneway, RpcPeer::EncodeMessage(kRpcBinary, false, "Peer:Ping", 4, 1000, {}));

  EXPECT_EQ(Text("[1,\"Peer:Ping\",4,1000,{}]"),
            RpcPeer::EncodeMessage(kRpcJson, false, "Peer:Ping", 4, 1000, {}));
}

TEST(RpcPeerVectors, DecodesJsonCallsByFieldName) {
  // Collections state their types and size first: the list gives "i32", 2 and then 5 and 6, and
  // the map gives key type, value type, 1 and then an object with one pair.
  const RpcMessageSeen m =
      RpcPeer::Decode(kRpcJson, Text("[1,\"Svc:Echo\",1,7,{\"msg\":{\"str\":\"hi\"},"
                                     "\"n\":{\"lst\":[\"i32\",2,5,6]},"
                                     "\"m\":{\"map\":[\"str\",\"i64\",1,{\"k\":9}]}}]"));
  ASSERT_TRUE(m.decoded) << m.error;
  ASSERT_EQ(3u, m.args.size());
  // With no id on the wire, -1 marks it as unknown. FindField is therefore given both an id and a
  // name, and here it can match only on the name.
  EXPECT_EQ(-1, m.args[0].id);
  EXPECT_EQ("msg", m.args[0].name);
  EXPECT_EQ("hi", RpcPeer::FindField(m.args, 1, "msg")->value.s);
  const auto& list = RpcPeer::FindField(m.args, 2, "n")->value;
  ASSERT_EQ(2u, list.children.size());
  EXPECT_EQ(6, list.children[1].value.i);
  const auto& map = RpcPeer::FindField(m.args, 3, "m")->value;
  // A map is stored flat, each key followed by its value, so one pair makes two children: "k" at
  // index 0 and 9 at index 1.
  ASSERT_EQ(2u, map.children.size());
  EXPECT_EQ("k", map.children[0].value.s);
  EXPECT_EQ(9, map.children[1].value.i);
}

TEST(RpcPeerVectors, HostileBytesDecodeAsFailuresWithoutCrashing) {
  const Bytes good =
      Cat({kEchoName, {0x01}, kSeqid7, {0x0B, 0x00, 0x01, 0, 0, 0, 2}, Text("hi"), {0x00}});
  // Every cut of a good call fails (the header or the body ends early).
  for (size_t n = 0; n < good.size(); ++n) {
    // The lengths run from 0 to 30 of the 31 bytes. The longest cut lacks only the final 0x00 and
    // must fail as well, so a body without its end marker is not accepted.
    const RpcMessageSeen m = RpcPeer::Decode(kRpcBinary, Bytes(good.begin(), good.begin() + n));
    EXPECT_FALSE(m.decoded) << n;
    // A failed decode must also say why, because other tests print this text when a message they
    // expected to be good is refused.
    EXPECT_FALSE(m.error.empty()) << n;
  }
  // The lengths are chosen to be far from plausible: 0x00800001 is 8388609 characters, 0xFFFFFFF0
  // is -16 when signed, and 0x007FFFFF promises 8388607 integers with no byte after it. The type
  // 0x63 is tried both as a list element and as a field.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"bad version", {0x80, 0x02, 0x00, 0x01, 0, 0, 0, 0}},
      {"name longer than the limit", {0x00, 0x80, 0x00, 0x01}},
      {"negative name length", {0xFF, 0xFF, 0xFF, 0xF0}},
      {"list count far above what is there",
       Cat({kEchoName, {0x01}, kSeqid7, {0x0F, 0x00, 0x01, 0x08, 0x00, 0x7F, 0xFF, 0xFF}})},
      {"list of an unknown element type",
       Cat({kEchoName, {0x01}, kSeqid7, {0x0F, 0x00, 0x01, 0x63, 0x00, 0x00, 0x10, 0x00}})},
      {"unknown field type", Cat({kEchoName, {0x01}, kSeqid7, {0x63, 0x00, 0x01, 0x00}})},
  };
  for (const Case& c : cases) {
    const RpcMessageSeen m = RpcPeer::Decode(kRpcBinary, c.bytes);
    EXPECT_FALSE(m.decoded) << c.what;
  }
  // Structs nested past the depth limit.
  Bytes deep = Cat({kEchoName, {0x01}, kSeqid7});
  // Each three bytes open field 1 as another struct inside the last, and none is closed, so the
  // message asks for 100 levels in 300 bytes.
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0x0C, 0x00, 0x01});
  EXPECT_FALSE(RpcPeer::Decode(kRpcBinary, deep).decoded);
  // The text stops right after a count of 99999999, so the decoder must neither trust the number
  // nor wait for the elements it announces.
  EXPECT_FALSE(
      RpcPeer::Decode(kRpcJson, Text("[1,\"a\",1,0,{\"x\":{\"lst\":[\"i32\",99999999")).decoded);
}

}  // namespace

// The gate package head, the metadata block, the control message schema and the error texts,
// pinned by byte vectors worked out by hand from the wire tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "base/container/VDictionary.h"
#include "client_api/proto/rime.pb.h"
#include "rime/RimeError.h"
#include "rime/RimeHead.h"
#include "rime/RimeTestSupport.h"

using namespace rimeclt;
using rime_test::Bytes;
using rime_test::FromHex;
using rime_test::Hex;

namespace {

// The buffer is sized by GetHeadLen, which grows with the route name, so Pack must fill it
// exactly. A refused Pack fails the calling test but still returns the bytes, so the comparison
// that follows shows how far it got.
Bytes PackHead(const CSHead& head) {
  Bytes out(size_t(head.GetHeadLen()));
  EXPECT_TRUE(head.Pack(reinterpret_cast<char*>(out.data()), int(out.size())));
  return out;
}

std::string Serialize(const rime::RimeMsg& msg) {
  std::string out;
  EXPECT_TRUE(msg.SerializeToString(&out));
  return out;
}

}  // namespace

TEST(RimeHead, InitSetsTheDocumentedDefaults) {
  CSHead head;
  // Filling the object with 0x5A first makes a field that Init forgets show up in the packed bytes
  // instead of passing as a lucky zero.
  std::memset(&head, 0x5A, sizeof(head));
  head.Init();
  // 33 is the head with an empty route name: 4 bytes of nibbles and pkg_len, 1 version and type, 1
  // reserved, 2 cmd, 4 seq, 8 session id, 1 name length, 8 route id, 4 body_len.
  EXPECT_EQ(head.GetHeadLen(), 33);
  // An empty control head: 1/1 nibbles, version 1, route id -1, all else 0.
  EXPECT_EQ(Hex(PackHead(head)), Hex(FromHex("11 000000 10 00 0000 00000000 0000000000000000 00 "
                                             "FFFFFFFFFFFFFFFF 00000000")));
  EXPECT_STREQ(head.route_name, "");
  EXPECT_STREQ(CSHead::ToText(), "unsupport");
}

TEST(RimeHead, HeartbeatPackageMatchesTheHandVector) {
  rime::RimeMsg msg;
  // The mutable accessor marks the sub-message as present even though nothing is set in it;
  // without this call the body would serialize to no bytes at all.
  msg.mutable_heartbeat_req();
  const std::string body = Serialize(msg);
  // The tag is 107 * 8 + 2 = 858, which as a varint is DA 06; the 00 after it is the length of the
  // empty message.
  EXPECT_EQ(Hex(Bytes(body.begin(), body.end())), "da0600");  // field 107, empty

  CSHead head;
  head.Init();
  head.msg_type = kRimeMsgControl;
  head.cmd = 1007;
  head.seq = 0x01020304;
  head.session_id = 0x1122334455667788ull;
  head.body_len = uint32_t(body.size());
  // pkg_len counts head and body together, 33 + 3 = 36 = 0x24, while body_len counts only the 3
  // body bytes.
  head.pkg_len = uint32_t(head.GetHeadLen() + body.size());
  Bytes pkg = PackHead(head);
  pkg.insert(pkg.end(), body.begin(), body.end());
  EXPECT_EQ(Hex(pkg), Hex(FromHex("11 000024 11 00 03EF 01020304 1122334455667788 00 "
                                  "FFFFFFFFFFFFFFFF 00000003 DA0600")));
}

TEST(RimeHead, DataPackageWithMetadataMatchesTheHandVector) {
  VBase::VDictionary metadata;
  metadata.Set("a", "b");
  char block[64];
  // Starting at -1 shows that the encoder itself writes the count.
  int used = -1;
  ASSERT_TRUE(rimeclt_internal_gate_encode_metadata(metadata, block, sizeof(block), &used));
  // One pair is an entry tag and length (0A 06) around a key (0A 01 61) and a value (12 01 62), so
  // 2 + 3 + 3 = 8 bytes.
  ASSERT_EQ(used, 8);
  EXPECT_EQ(Hex(reinterpret_cast<uint8_t*>(block), 8), "0a060a0161120162");

  CSHead head;
  head.Init();
  head.msg_type = 2;
  // In a data package cmd carries the length of the metadata block that stands between head and
  // data. A receiver needs it to find where the data starts, because body_len leaves the metadata
  // out.
  head.cmd = uint16_t(used);
  head.seq = 7;
  head.session_id = 9;
  head.body_len = 2;  // the data alone
  // All three parts count here: 33 + 8 + 2 = 43 = 0x2B.
  head.pkg_len = uint32_t(head.GetHeadLen() + used + 2);
  Bytes pkg = PackHead(head);
  pkg.insert(pkg.end(), block, block + used);
  pkg.push_back('h');
  pkg.push_back('i');
  EXPECT_EQ(Hex(pkg), Hex(FromHex("11 00002B 12 00 0008 00000007 0000000000000009 00 "
                                  "FFFFFFFFFFFFFFFF 00000002 0A060A0161120162 6869")));
}

TEST(RimeHead, RouteNameTravelsWithoutTerminator) {
  CSHead head;
  head.Init();
  ASSERT_TRUE(head.SetRouteName("svc", 3));
  head.route_id = 0x0102;
  EXPECT_EQ(head.GetHeadLen(), 36);
  const Bytes pkg = PackHead(head);
  // Offset 20 is the name length byte, after 4 + 1 + 1 + 2 + 4 + 8 bytes of fixed fields. From
  // there on, each field's position depends on the name.
  EXPECT_EQ(Hex(Bytes(pkg.begin() + 20, pkg.end())),
            Hex(FromHex("03 737663 0000000000000102 00000000")));

  CSHead back;
  back.Init();
  ASSERT_TRUE(back.Unpack(reinterpret_cast<const char*>(pkg.data()), int(pkg.size())));
  EXPECT_EQ(back.route_name_len, 3);
  // The wire holds no terminator, so Unpack has to end the string itself for this comparison to
  // hold.
  EXPECT_STREQ(back.route_name, "svc");
  EXPECT_EQ(back.route_id, 0x0102);
}

// Names of up to 127 bytes fit the one 128-byte field with its terminator; longer ones are
// refused whole, when set for sending and when received.
TEST(RimeHead, RouteNameAbove127BytesIsRefused) {
  const std::string longest(127, 'r');
  const std::string tooLong(128, 'r');
  CSHead head;
  head.Init();
  EXPECT_TRUE(head.SetRouteName(longest.data(), 127));
  EXPECT_EQ(head.route_name_len, 127);
  EXPECT_EQ(head.route_name[127], '\0');
  // A refused name leaves the earlier one in place; the length neither changes to 128 nor falls
  // back to 0.
  EXPECT_FALSE(head.SetRouteName(tooLong.data(), 128));
  EXPECT_EQ(head.route_name_len, 127);

  for (int n : {128, 200, 255}) {
    Bytes wire = FromHex("11 000000 12 00 0000 00000000 0000000000000000");
    wire.push_back(uint8_t(n));
    wire.insert(wire.end(), size_t(n), 'x');
    // These 12 bytes are the route id and body_len, so the head is complete and only the name
    // length can cause the refusal. The zero pkg_len is no cause either: the previous test unpacks
    // a head with one.
    wire.insert(wire.end(), 12, 0);
    CSHead in;
    in.Init();
    EXPECT_FALSE(in.Unpack(reinterpret_cast<const char*>(wire.data()), int(wire.size()))) << n;
    EXPECT_EQ(in.route_name_len, 0) << n;
  }
}

TEST(RimeHead, PackAndUnpackStopAtTheFirstFieldThatDoesNotFit) {
  CSHead head;
  head.Init();
  head.SetRouteName("ab", 2);
  const Bytes full = PackHead(head);
  // Each length from 0 to 34 is one short of some field of the 35-byte head, so both directions
  // must fail at every cut, including inside the name and inside a number.
  for (int len = 0; len < int(full.size()); ++len) {
    Bytes out(full.size(), 0xEE);
    EXPECT_FALSE(head.Pack(reinterpret_cast<char*>(out.data()), len)) << len;
    CSHead in;
    in.Init();
    EXPECT_FALSE(in.Unpack(reinterpret_cast<const char*>(full.data()), len)) << len;
  }
  // Pack writes nothing past the field that did not fit: with room for 5 bytes the sixth
  // (reserved) stays untouched.
  Bytes out(full.size(), 0xEE);
  EXPECT_FALSE(head.Pack(reinterpret_cast<char*>(out.data()), 5));
  EXPECT_EQ(out[5], 0xEE);
  // The fields before the failing one have been written, so a buffer is partly filled after a
  // false return and must not be sent.
  EXPECT_EQ(out[4], 0x10);
}

TEST(RimeHead, UnpackReadsEveryFieldBigEndian) {
  // Each field has its own value, so swapped fields or bytes show. The nibbles split as high and
  // low: 0x35 gives crypto 3 and compress 5, 0x2C gives version 2 and type 12.
  const Bytes wire = FromHex(
      "35 000030 2C 7F ABCD 89ABCDEF 0102030405060708 02 7A7A "
      "8000000000000001 FFFFFFFE");
  CSHead in;
  in.Init();
  // Unpack only reads: it accepts compress type 5 and a body_len far above pkg_len, so checks of
  // such values belong to its caller.
  ASSERT_TRUE(in.Unpack(reinterpret_cast<const char*>(wire.data()), int(wire.size())));
  EXPECT_EQ(in.crypto_type, 3u);
  EXPECT_EQ(in.compress_type, 5u);
  EXPECT_EQ(in.pkg_len, 0x30u);
  EXPECT_EQ(in.version, 2u);
  EXPECT_EQ(in.msg_type, 12u);
  EXPECT_EQ(in.reserved, 0x7F);
  EXPECT_EQ(in.cmd, 0xABCD);
  EXPECT_EQ(in.seq, 0x89ABCDEFu);
  EXPECT_EQ(in.session_id, 0x0102030405060708ull);
  EXPECT_STREQ(in.route_name, "zz");
  // The route id is signed; the set top bit must come out as a negative number.
  EXPECT_EQ(in.route_id, INT64_MIN + 1);
  EXPECT_EQ(in.body_len, 0xFFFFFFFEu);
}

TEST(RimeMetadata, LongKeyTakesTwoVarintBytes) {
  VBase::VDictionary metadata;
  const std::string key(200, 'k');
  metadata.Set(key.c_str(), "vvvvv");
  std::vector<char> block(400);
  int used = 0;
  ASSERT_TRUE(
      rimeclt_internal_gate_encode_metadata(metadata, block.data(), int(block.size()), &used));
  // The entry's content is 210 bytes: the key takes 1 + 2 + 200 and the value 1 + 1 + 5. The tag
  // and the two-byte length before it add 3, giving 213.
  ASSERT_EQ(used, 1 + 2 + 210);
  // Entry 0A D2 01 (L = 210), key 0A C8 01 (k = 200), value 12 05.
  EXPECT_EQ(Hex(reinterpret_cast<uint8_t*>(block.data()), 6), "0ad2010ac801");
  // The value starts after 3 bytes of entry prefix, 3 of key prefix and the 200 key bytes.
  EXPECT_EQ(Hex(reinterpret_cast<uint8_t*>(block.data()) + 206, 2), "1205");

  VBase::VDictionary back;
  ASSERT_TRUE(rimeclt_internal_gate_decode_metadata(&back, block.data(), used));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(std::string(back.CStringForKey(key.c_str())), "vvvvv");
}

TEST(RimeMetadata, EncodeLimits) {
  VBase::VDictionary metadata;
  int used = -1;
  char block[16];
  EXPECT_TRUE(rimeclt_internal_gate_encode_metadata(metadata, block, sizeof(block), &used));
  EXPECT_EQ(used, 0);
  metadata.Set("a", "b");
  // A capacity of 0 counts as success with nothing written, even with a pair to encode, whereas a
  // capacity that is merely too small fails. Callers therefore have to look at used as well as at
  // the result.
  EXPECT_TRUE(rimeclt_internal_gate_encode_metadata(metadata, block, 0, &used));
  EXPECT_EQ(used, 0);
  EXPECT_FALSE(rimeclt_internal_gate_encode_metadata(metadata, block, 7, &used));  // needs 8
  // A pair above 10240 bytes of key plus value cannot be encoded.
  VBase::VDictionary big;
  // Key and value make 1 + 10239 = 10240 bytes, exactly the limit; the next value makes 10241. The
  // 20000-byte room keeps the buffer size from being the reason for either result.
  big.Set("k", std::string(10239, 'v').c_str());
  std::vector<char> room(20000);
  EXPECT_TRUE(rimeclt_internal_gate_encode_metadata(big, room.data(), int(room.size()), &used));
  big.Set("k", std::string(10240, 'v').c_str());
  EXPECT_FALSE(rimeclt_internal_gate_encode_metadata(big, room.data(), int(room.size()), &used));
}

TEST(RimeMetadata, DecodeKeepsInsertionOrderAndReplacesRepeatedKeys) {
  // The block holds x=1, y=2, x=3. The repeated x takes the new value but keeps its first
  // position.
  const Bytes block = FromHex("0A060A0178120131 0A060A0179120132 0A060A0178120133");
  VBase::VDictionary out;
  out.Set("stale", "1");
  ASSERT_TRUE(rimeclt_internal_gate_decode_metadata(
      &out, reinterpret_cast<const char*>(block.data()), int(block.size())));
  // A count of 2 also proves that the pair put in beforehand is gone: decoding replaces the
  // dictionary's content.
  ASSERT_EQ(out.Count(), 2);
  EXPECT_STREQ(out.CStringKeyAt(0), "x");
  EXPECT_STREQ(out.CStringForKey("x"), "3");
  EXPECT_STREQ(out.CStringForKey("y"), "2");
}

TEST(RimeMetadata, DecodeFailuresKeepThePairsReadBefore) {
  // Where one pair is kept, the damage sits in a second entry behind a good one. A damaged first
  // entry keeps none, even when its key was readable. The three-byte length 80 80 01 would mean
  // 16384, but a length may take two bytes at most. The two cases past the end claim 7 bytes where
  // 6 remain and 5 where 1 remains.
  struct Case {
    const char* name;
    const char* hex;
    int pairsKept;
  } cases[] = {
      {"wrong entry tag", "0A060A0161120162 0B060A0161120162", 1},
      {"wrong key tag", "0A060B0161120162", 0},
      {"wrong value tag", "0A060A0161130162", 0},
      {"three-byte length", "0A80800100", 0},
      {"entry past the end", "0A070A0161120162", 0},
      {"value past the end", "0A060A0161120562", 0},
      {"truncated after tag", "0A060A0161120162 0A", 1},
  };
  for (const Case& c : cases) {
    const Bytes block = FromHex(c.hex);
    VBase::VDictionary out;
    EXPECT_FALSE(rimeclt_internal_gate_decode_metadata(
        &out, reinterpret_cast<const char*>(block.data()), int(block.size())))
        << c.name;
    EXPECT_EQ(out.Count(), c.pairsKept) << c.name;
  }
}

TEST(RimeSchema, FilesRegisterUnderTheirPathsWithTheirNumbers) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  ASSERT_NE(pool->FindFileByName("client_api/proto/gate.proto"), nullptr);
  const auto* rimeFile = pool->FindFileByName("client_api/proto/rime.proto");
  ASSERT_NE(rimeFile, nullptr);
  EXPECT_EQ(rimeFile->package(), "rime");
  ASSERT_EQ(rimeFile->dependency_count(), 1);
  EXPECT_EQ(rimeFile->dependency(0)->name(), "client_api/proto/gate.proto");
  // Every sub-message of RimeMsg sits at its command minus 900.
  const auto* msg = rime::RimeMsg::descriptor();
  const auto* cmds = rime::GateCmd_descriptor();
  // Each string is a field name and its command name, split at the colon below.
  for (const char* pair :
       {"login_req:CMD_GATE_LOGIN_REQ", "login_rsp:CMD_GATE_LOGIN_RSP",
        "reconn_req:CMD_GATE_RECONN_REQ", "reconn_rsp:CMD_GATE_RECONN_RSP",
        "logout_req:CMD_GATE_LOGOUT_REQ", "logout_rsp:CMD_GATE_LOGOUT_RSP",
        "heartbeat_req:CMD_GATE_HEARTBEAT_REQ", "heartbeat_rsp:CMD_GATE_HEARTBEAT_RSP",
        "get_lineup_req:CMD_GATE_LINEUP_REQ", "get_lineup_rsp:CMD_GATE_LINEUP_RSP",
        "disconn_rsp:CMD_GATE_DISCONNECT_RSP", "refresh_token_req:CMD_REFRESH_TOKEN_REQ",
        "refresh_token_rsp:CMD_REFRESH_TOKEN_RSP"}) {
    const std::string text(pair);
    const std::string field = text.substr(0, text.find(':'));
    const std::string cmd = text.substr(text.find(':') + 1);
    // Both lookups are asserted before use, since a missing name yields a null pointer that the
    // number comparison would dereference.
    ASSERT_NE(msg->FindFieldByName(field), nullptr) << field;
    ASSERT_NE(cmds->FindValueByName(cmd), nullptr) << cmd;
    // For example, command 1007 goes with heartbeat_req at field 107. A new command and its
    // sub-message must keep this distance.
    EXPECT_EQ(msg->FindFieldByName(field)->number(), cmds->FindValueByName(cmd)->number() - 900)
        << field;
  }
  // The loop checks only differences, so numbers shifted together would pass it; this pins one
  // command absolutely.
  EXPECT_EQ(rime::CMD_GATE_DISCONNECT_RSP, 1016);
  EXPECT_EQ(rime::kGateRetCodeGetSceneLinupRspParseFailed, 1064);
  EXPECT_EQ(rime::LoginRspData::descriptor()->FindFieldByName("seq_no")->number(), 4);
  EXPECT_EQ(rime::GetLineupInfoResponse::descriptor()->FindFieldByName("total")->number(), 3);
}

TEST(RimeSchema, LoginRequestTagIsAA06) {
  rime::RimeMsg msg;
  msg.mutable_login_req()->set_ct_login_ticket("T");
  msg.mutable_login_req()->set_ct_login_req_data("DD");
  // Field 101 gives the tag 101 * 8 + 2 = 810, AA 06 as a varint. The content is 3 bytes for "T"
  // and 4 for "DD", hence length 7.
  const std::string wire = Serialize(msg);
  // Field 101, length 7: LoginRequest {1: "T", 2: "DD"}.
  EXPECT_EQ(Hex(Bytes(wire.begin(), wire.end())),
            "aa06070a0154120244"
            "44");
}

TEST(RimeSchema, ResultAndEmptyHeartbeatAnswerParse) {
  const Bytes wire = FromHex("0800 E20600");  // result 0, heartbeat_rsp {}
  rime::RimeMsg msg;
  ASSERT_TRUE(msg.ParseFromArray(wire.data(), int(wire.size())));
  // Presence alone identifies the answer: E2 06 is the tag of field 108, and its length of 0 still
  // sets the sub-message.
  EXPECT_TRUE(msg.has_heartbeat_rsp());
  EXPECT_TRUE(msg.heartbeat_rsp().ct_session_ticket().empty());
  // The queue answer's fields in their schema order: pos 1, remain_sec 2, total 3.
  const Bytes lineup = FromHex("8207 06 0805 1003 180A");
  // ParseFromArray clears the message first, so reusing it leaves nothing of the heartbeat answer.
  // The tag 82 07 is field 112, with 6 bytes of content.
  ASSERT_TRUE(msg.ParseFromArray(lineup.data(), int(lineup.size())));
  EXPECT_EQ(msg.get_lineup_rsp().pos(), 5u);
  EXPECT_EQ(msg.get_lineup_rsp().remain_sec(), 3u);
  EXPECT_EQ(msg.get_lineup_rsp().total(), 10u);
}

TEST(RimeError, TextsOfTheTable) {
  // The texts are pinned letter for letter. The codes from -72 down and the positive ones lie
  // outside the table and share one fallback; INT32_MIN matters because its negation does not fit
  // an int32_t, so a lookup must not negate it before checking the range.
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "no error"},
      {-1, "invalid handle"},
      {-12, "bussiness pkg is not complete"},
      {-15, "bussiness pkg is illegal"},
      {-25, "data is not completedly sent"},
      {-37, "refresh acesstoken failed"},
      {-42, "generate RSA pun-key failed"},
      {-53, "invalid wex prtocol version"},
      {-54, "56,MARL_ERR_NOT_SUPPORT"},
      {-63, "65,reserved by lwip marl api"},
      {-68, "not ready for resume"},
      {-71, "realm url larger than max"},
      {-72, "unknown error"},
      {1, "unknown error"},
      {INT32_MAX, "unknown error"},
      {INT32_MIN, "unknown error"},
      {-1001, "unknown error"},
      {-1002, "unknown error"},
      {-1003, "unknown error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(rimeclt_error_text(c.code), c.text) << c.code;
}

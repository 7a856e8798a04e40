// The DirService calls and replies: call bytes by hand and against Apache Thrift's Python
// binary protocol, reply structures read in the binary and JSON protocols, and the completion
// codes of the reply handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "morvi/rpc/DirService.h"
#include "rpc/TException.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "wire/MorviWireSupport.h"

using morvi_test::BinaryOver;
using morvi_test::BufferOf;
using morvi_test::FromHex;
using morvi_test::ToHex;
using tolvo::rpc::TApplicationException;
using tolvo::rpc::transport::TMemoryBuffer;
namespace proto = tolvo::rpc::protocol;

namespace {

constexpr int64_t kGameId = 0x0102030405060708LL;

// Argument structures of the calls, gameid 0x0102030405060708, openid "p1", platform_id 7,
// leaf_id 9, async_id 3: field = type byte, id i16, value; stop = 00.
const char kAllArgs[] =
    "0a 0001 0102030405060708 0b 0002 00000002 7031 0a 0003 0000000000000003 00";
const char kTreeArgs[] =
    "0a 0001 0102030405060708 0b 0002 00000002 7031 08 0003 00000007 0a 0004 0000000000000003 00";
const char kLeafArgs[] =
    "0a 0001 0102030405060708 0b 0002 00000002 7031 08 0003 00000007 08 0004 00000009"
    " 0a 0005 0000000000000003 00";

// A message head of the connector's binary protocol: name string, type byte, seqid i64.
std::string Head(const std::string& name, int type, int seqid) {
  std::string out = FromHex("000000") + static_cast<char>(name.size()) + name;
  out += static_cast<char>(type);
  out += FromHex("00000000000000") + static_cast<char>(seqid);
  return out;
}

template <typename Args>
std::string WriteCall(const std::string& name, const Args& args) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  auto protocol = BinaryOver(buffer);
  protocol->writeMessageBegin(name, proto::T_CALL, 1);
  args.write(protocol.get());
  protocol->writeMessageEnd();
  return buffer->getBufferAsString();
}

std::vector<std::string> ThriftReference() {
  const std::string command =
      std::string("/usr/bin/python3 ") + VORNA_MORVI_CALL_REFERENCE + " 72623859790382856 p1 7 9 3";
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[4096];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back(FromHex(text));
  }
  ::pclose(pipe);
  return lines;
}

TEST(DirServiceWire, CallBytes) {
  dir_cs::DirService_get_server_dirtree_all_pargs all;
  all.gameid = kGameId;
  all.openid = "p1";
  all.async_id = 3;
  dir_cs::DirService_get_server_dirtree_by_id_pargs tree;
  tree.gameid = kGameId;
  tree.openid = "p1";
  tree.platform_id = 7;
  tree.async_id = 3;
  dir_cs::DirService_get_server_by_ids_pargs leaf;
  leaf.gameid = kGameId;
  leaf.openid = "p1";
  leaf.platform_id = 7;
  leaf.leaf_id = 9;
  leaf.async_id = 3;
  const std::string allCall = WriteCall("DirService:get_server_dirtree_all", all);
  const std::string treeCall = WriteCall("DirService:get_server_dirtree_by_id", tree);
  const std::string leafCall = WriteCall("DirService:get_server_by_ids", leaf);
  EXPECT_EQ(ToHex(Head("DirService:get_server_dirtree_all", 1, 1) + FromHex(kAllArgs)),
            ToHex(allCall));
  EXPECT_EQ(ToHex(Head("DirService:get_server_dirtree_by_id", 1, 1) + FromHex(kTreeArgs)),
            ToHex(treeCall));
  EXPECT_EQ(ToHex(Head("DirService:get_server_by_ids", 1, 1) + FromHex(kLeafArgs)),
            ToHex(leafCall));
  const std::vector<std::string> reference = ThriftReference();
  ASSERT_EQ(3u, reference.size()) << "python3-thrift reference did not run";
  EXPECT_EQ(ToHex(reference[0]), ToHex(FromHex(kAllArgs)));
  EXPECT_EQ(ToHex(reference[1]), ToHex(FromHex(kTreeArgs)));
  EXPECT_EQ(ToHex(reference[2]), ToHex(FromHex(kLeafArgs)));
}

// The reply holder of a result 0, reason "ok", one tree: node_count 1, the 26-byte leaf (Id 7,
// Label "ab"), one role; plus fields the client does not know, which it skips.
const char kLeaf[] =
    "aa 00 00 00 1a 10 01 25 00 00 00 0e 15 00 00 00 09 20 0e 55 00 00 00 02 61 62";
std::string ReplyHolder() {
  return FromHex(
             "0c 0000"                 // success: struct
             " 08 0001 00000000"       // result 0
             " 0b 0002 00000002 6f6b"  // reason "ok"
             " 0b 0009 00000001 7a"    // unknown field 9 (string)
             " 0f 0003 0c 00000001"    // trees: list of 1 struct
             "  08 0001 00000001"      // node_count 1
             "  0b 0002 0000001a") +   // tree_bin, 26 bytes
         FromHex(kLeaf) +
         FromHex(
             "  0f 0003 0c 00000001"        // account_info: list of 1 struct
             "   0b 0001 00000001 70"       // openid "p"
             "   08 0002 00000004"          // tree_id 4
             "   08 0003 00000007"          // leaf_id 7
             "   0a 0004 0000000000000005"  // login_time 5
             "   0a 0005 0000000000000006"  // role_id 6
             "   08 0006 0000001e"          // role_level 30
             "   0b 0007 00000001 72"       // role_name "r"
             "   0b 0008 00000001 75"       // user_data "u"
             "   02 000a 01"                // unknown bool field 10
             "   08 0003 00000008"          // leaf_id again, read as the later value
             "   0a 0002 0000000000000009"  // tree_id with another type: skipped
             "  00"
             " 00"
             " 00"
             "00");
}

void ExpectFullReply(const dir_cs::DirTreeResult& r) {
  EXPECT_EQ(0, r.result);
  EXPECT_EQ("ok", r.reason);
  ASSERT_EQ(1u, r.trees.size());
  EXPECT_EQ(1, r.trees[0].node_count);
  EXPECT_EQ(FromHex(kLeaf), r.trees[0].tree_bin);
  ASSERT_EQ(1u, r.trees[0].account_info.size());
  const dir_cs::AccountDirInfo& a = r.trees[0].account_info[0];
  EXPECT_EQ("p", a.openid);
  EXPECT_EQ(4, a.tree_id);
  EXPECT_EQ(8, a.leaf_id);
  EXPECT_EQ(5, a.login_time);
  EXPECT_EQ(6, a.role_id);
  EXPECT_EQ(30, a.role_level);
  EXPECT_EQ("r", a.role_name);
  EXPECT_EQ("u", a.user_data);
}

struct Completion {
  int calls = 0;
  int32_t code = 99;
  dir_cs::DirTreeResult result;
  dir_cs::DirTreeCallback Callback() {
    return [this](int32_t c, dir_cs::DirTreeResult& r) {
      ++calls;
      code = c;
      result = r;
    };
  }
};

TEST(DirServiceWire, ReplyIsReadInTheBinaryProtocol) {
  auto protocol = BinaryOver(BufferOf(ReplyHolder()));
  dir_cs::DirServiceClient client(nullptr);
  Completion done;
  client.recv_get_server_dirtree_all(done.Callback(), 0, protocol.get());
  ASSERT_EQ(1, done.calls);
  EXPECT_EQ(0, done.code);
  ExpectFullReply(done.result);
}

TEST(DirServiceWire, ReplyFieldsArriveByNameInTheJsonProtocol) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  proto::TJSONProtocol out(buffer);
  out.writeStructBegin("presult");
  out.writeFieldBegin("success", proto::T_STRUCT, 0);
  out.writeStructBegin("DirTreeResult");
  out.writeFieldBegin("reason", proto::T_STRING, 2);
  out.writeString("ok");
  out.writeFieldEnd();
  out.writeFieldBegin("trees", proto::T_LIST, 3);
  out.writeListBegin(proto::T_STRUCT, 1);
  out.writeStructBegin("SingleDirTree");
  out.writeFieldBegin("tree_bin", proto::T_STRING, 2);
  out.writeBinary(FromHex(kLeaf));
  out.writeFieldEnd();
  out.writeFieldBegin("node_count", proto::T_I32, 1);
  out.writeI32(1);
  out.writeFieldEnd();
  out.writeFieldBegin("account_info", proto::T_LIST, 3);
  out.writeListBegin(proto::T_STRUCT, 1);
  out.writeStructBegin("AccountDirInfo");
  const std::pair<const char*, int64_t> numbers[] = {
      {"tree_id", 4}, {"leaf_id", 8}, {"role_level", 30}};
  for (const auto& n : numbers) {
    out.writeFieldBegin(n.first, proto::T_I32, 0);
    out.writeI32(static_cast<int32_t>(n.second));
    out.writeFieldEnd();
  }
  out.writeFieldBegin("login_time", proto::T_I64, 0);
  out.writeI64(5);
  out.writeFieldEnd();
  out.writeFieldBegin("role_id", proto::T_I64, 0);
  out.writeI64(6);
  out.writeFieldEnd();
  const std::pair<const char*, const char*> texts[] = {
      {"openid", "p"}, {"role_name", "r"}, {"user_data", "u"}};
  for (const auto& t : texts) {
    out.writeFieldBegin(t.first, proto::T_STRING, 0);
    out.writeString(t.second);
    out.writeFieldEnd();
  }
  out.writeFieldStop();
  out.writeStructEnd();
  out.writeListEnd();
  out.writeFieldEnd();
  out.writeFieldStop();
  out.writeStructEnd();
  out.writeListEnd();
  out.writeFieldEnd();
  out.writeFieldBegin("result", proto::T_I32, 1);
  out.writeI32(0);
  out.writeFieldEnd();
  out.writeFieldStop();
  out.writeStructEnd();
  out.writeFieldEnd();
  out.writeFieldStop();
  out.writeStructEnd();
  const std::string json = buffer->getBufferAsString();
  // Names only: the reader must map them.
  ASSERT_NE(std::string::npos, json.find("\"success\"")) << json;
  proto::TJSONProtocol in(BufferOf(json));
  dir_cs::DirTreeResult result;
  dir_cs::DirService_presult holder;
  holder.success = &result;
  holder.read(&in);
  EXPECT_TRUE(holder.__isset.success);
  ExpectFullReply(result);
}

TEST(DirServiceWire, CompletionCodes) {
  dir_cs::DirServiceClient client(nullptr);
  {
    Completion done;
    client.get_server_dirtree_all(1, "p", 0, done.Callback());
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(dir_cs::kDirNoProtocol, done.code);
  }
  {
    // A code from the connector (time-out) passes through with a default result.
    Completion done;
    client.recv_get_server_by_ids(done.Callback(), -2, nullptr);
    EXPECT_EQ(-2, done.code);
    EXPECT_TRUE(done.result.trees.empty());
  }
  {
    Completion done;
    EXPECT_THROW(client.recv_get_server_dirtree_by_id(done.Callback(), 0, nullptr),
                 TApplicationException);
    EXPECT_EQ(0, done.calls);
  }
  // No "success", or a "success" of another type: -11, then the missing-result exception.
  for (const char* holder : {"00", "08 0000 00000001 00"}) {
    auto protocol = BinaryOver(BufferOf(FromHex(holder)));
    Completion done;
    try {
      client.recv_get_server_dirtree_by_id(done.Callback(), 0, protocol.get());
      ADD_FAILURE() << "no exception for " << holder;
    } catch (const TApplicationException& e) {
      EXPECT_EQ(TApplicationException::MISSING_RESULT, e.getType());
      EXPECT_STREQ("get_server_dirtree_by_id failed: unknown result", e.what());
    }
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(dir_cs::kDirNoResult, done.code);
  }
  {
    // Cut inside the tree list: -8 with what was read before.
    const std::string whole = ReplyHolder();
    auto protocol = BinaryOver(BufferOf(whole.substr(0, 40)));
    Completion done;
    client.recv_get_server_dirtree_all(done.Callback(), 0, protocol.get());
    EXPECT_EQ(dir_cs::kDirReadFailed, done.code);
    EXPECT_EQ("ok", done.result.reason);
  }
}

TEST(DirServiceWire, ListCountsBeyondTheMessageFailWithoutReservingForThem) {
  // Tree and role lists whose counts are near 2^31 but whose message ends after one element.
  const std::string trees = FromHex("0c 0000 0f 0003 0c 7fffffff 08 0001 00000001 00");
  const std::string roles =
      FromHex("0c 0000 0f 0003 0c 00000001 0f 0003 0c 7ffffff0 08 0002 00000001 00");
  // The tree list keeps its one whole tree; a tree cut inside its roles is not kept.
  const std::pair<std::string, size_t> cases[] = {{trees, 1}, {roles, 0}};
  for (const auto& c : cases) {
    auto protocol = BinaryOver(BufferOf(c.first));
    dir_cs::DirServiceClient client(nullptr);
    Completion done;
    client.recv_get_server_dirtree_all(done.Callback(), 0, protocol.get());
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(dir_cs::kDirReadFailed, done.code);
    EXPECT_EQ(c.second, done.result.trees.size());
  }
}

}  // namespace

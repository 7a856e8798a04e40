#pragma once

// The directory server's wire forms, written from the server's side: the node records of a
// tree's `tree_bin` and the result struct of the three "DirService" replies. Pure encoders,
// no state; DirPeer answers with them and the peer's tests pin them by hand-made bytes.
//
// Node record (numbers big-endian):
//   magic u8 (0x99 fixed-width integers, 0xAA varints) | total length u32 (these 5 bytes
//   included) | fields of the record
// A field is tag varint(id * 16 + wire type), then its value. Wire types: 0 varint; 2, 3
// fixed 2 and 4 bytes; 5 a u32 length then that many bytes.
//   int32:  0x99 wire 3, 4 bytes | 0xAA wire 0, zigzag varint
//   uint32: 0x99 wire 3, 4 bytes | 0xAA wire 0, varint
//   uint16: 0x99 wire 2, 2 bytes | 0xAA wire 0, varint
//   text, nested struct, union: wire 5 in both forms (a union holds one field: the member)
// Record fields: 1 kind uint16; 2 body union (member 0 category struct, member 1 leaf struct)
//   category: 1 int32 (unused), 2 id, 3 number2, 4 label text, 5 number5, 6 custom struct
//   leaf:     1 int32 (unused), 2 id, 3 number2, 4 bits4 uint32, 5 label text, 6 number5,
//             7 custom struct, 8 text8 text
//   custom:   1 number1, 2 number2, 3 text
// The encoder writes the kind always and every other field only when it is not 0 or empty
// (DirNode::allFields writes them all), in id order.
//
// Result struct of a reply (binary protocol: field = type u8, id i16, value; stop = 00):
//   0 "success" struct DirTreeResult:
//     1 "result" i32, 2 "reason" string, 3 "trees" list<struct SingleDirTree>:
//       1 "node_count" i32, 2 "tree_bin" binary, 3 "account_info" list<struct AccountDirInfo>:
//         1 "openid" string, 2 "tree_id" i32, 3 "leaf_id" i32, 4 "login_time" i64,
//         5 "role_id" i64, 6 "role_level" i32, 7 "role_name" string, 8 "user_data" string
// A list is element type u8 then an i32 count.

#include <cstdint>
#include <string>
#include <vector>

#include "peers/rpc/RpcPeer.h"
#include "rpc/protocol/TProtocol.h"

namespace vorna_peer {

constexpr char kDirServiceName[] = "DirService";
constexpr char kDirAllName[] = "DirService:get_server_dirtree_all";
constexpr char kDirTreeName[] = "DirService:get_server_dirtree_by_id";
constexpr char kDirLeafName[] = "DirService:get_server_by_ids";

constexpr uint8_t kDirMagicFixed = 0x99;
constexpr uint8_t kDirMagicVarint = 0xAA;

// The server's result codes (the reply's "result").
constexpr int32_t kDirSuccess = 0;
constexpr int32_t kDirInvalidGameId = -1;
constexpr int32_t kDirOpenIdNoPermission = -2;
constexpr int32_t kDirPlatformNotFound = -3;
constexpr int32_t kDirLeafNotFound = -4;
constexpr int32_t kDirSystemError = -101;
// Every code the server knows, for tables of cases (any other value is sent just as well).
constexpr int32_t kDirServerCodes[] = {
    kDirSuccess,          kDirInvalidGameId, kDirOpenIdNoPermission,
    kDirPlatformNotFound, kDirLeafNotFound,  kDirSystemError};

struct DirCustom {
  int32_t number1 = 0;
  int32_t number2 = 0;
  std::string text;
};

// One node of a tree: a category (kind 0) or a leaf (kind 1).
struct DirNode {
  int kind = 0;        // the union member written: 0 category, 1 leaf (2..: an unknown one)
  int kindField = -1;  // record field 1; -1: the same as kind
  uint8_t magic = 0;   // 0: the tree's form
  bool allFields = false;
  bool unknownField = false;  // an extra field 15 (wire 5, three bytes) in the member struct
  int32_t unused1 = 0;        // member field 1
  int32_t id = 0;
  int32_t number2 = 0;
  uint32_t bits4 = 0;  // leaf only
  std::string label;
  int32_t number5 = 0;
  DirCustom custom;
  std::string text8;  // leaf only

  static DirNode Category(int32_t id, std::string label = {});
  static DirNode Leaf(int32_t id, std::string label = {});
};

// One role of the player (an AccountDirInfo entry).
struct DirRole {
  std::string openid;
  int32_t treeId = 0;
  int32_t leafId = 0;
  int64_t loginTime = 0;
  int64_t roleId = 0;
  int32_t roleLevel = 0;
  std::string roleName;
  std::string userData;
};

// One tree (a SingleDirTree). treeId is the peer's own key for a by-id query; it is not sent.
struct DirTree {
  int32_t treeId = 0;
  uint8_t magic = kDirMagicVarint;
  std::vector<DirNode> nodes;
  std::vector<DirRole> roles;
  int64_t nodeCount = -1;  // "node_count"; -1: nodes.size()
  bool rawBin = false;     // send `bin` as "tree_bin" instead of the encoded nodes
  std::string bin;
  int64_t roleListCount = -1;  // the count written for "account_info"; -1: roles.size()

  // A tree whose first record has a bad magic (0x55): it cannot be decoded.
  static DirTree Undecodable(int32_t treeId = 0);
};

// The reply's result struct. The `has` flags leave a field out; `success` selects the form of
// field 0: the struct, absent, or an i32 in its place.
struct DirAnswer {
  enum Success { kStruct, kMissing, kWrongType };
  Success success = kStruct;
  int32_t result = kDirSuccess;
  std::string reason;
  std::vector<DirTree> trees;
  bool hasResult = true;
  bool hasReason = true;
  bool hasTrees = true;
  int64_t treeListCount = -1;  // the count written for "trees"; -1: trees.size()

  static DirAnswer Trees(std::vector<DirTree> trees);
  // A server code other than 0 with its reason, and no tree.
  static DirAnswer Failure(int32_t result, std::string reason = "failed");
};

class DirWire {
 public:
  // One node record; magic 0x99 or 0xAA (the node's own magic wins when set).
  static std::string EncodeNode(const DirNode& node, uint8_t magic);
  // A tree's "tree_bin": its records back to back (or its raw bytes).
  static std::string EncodeTreeBin(const DirTree& tree);
  // The result struct in the binary protocol, by hand.
  static Bytes EncodeResultBinary(const DirAnswer& answer);
  // The struct on a protocol: binary, these bytes written to its transport; JSON, through the
  // protocol's own writes.
  static void WriteResult(tolvo::rpc::protocol::TProtocol& out, int32_t protocolType,
                          const DirAnswer& answer);
  // Whole reply messages (type 2) with the RPC peer's envelope.
  static Bytes EncodeReply(int32_t protocolType, const std::string& name, int64_t seqid,
                           const DirAnswer& answer, bool strictWrite = false);

  // Small helpers shared with the tests.
  static void PutU32(std::string& out, uint32_t v);
  static void PutVarint(std::string& out, uint64_t v);
};

}  // namespace vorna_peer

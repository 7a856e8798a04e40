// The directory peer's bytes pinned by hand-made vectors: node records in both integer forms,
// the reply of each method with its faults, and the calls it reads; the peer's choice of answer
// from its table of trees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/dir/DirPeer.h"
#include "peers/dir/DirWire.h"
#include "support/ByteText.h"

using vorna_peer::Bytes;
using vorna_peer::DirAnswer;
using vorna_peer::DirCallSeen;
using vorna_peer::DirNode;
using vorna_peer::DirPeer;
using vorna_peer::DirRole;
using vorna_peer::DirTree;
using vorna_peer::DirWire;
using vorna_peer::kDirAllName;
using vorna_peer::kDirLeafName;
using vorna_peer::kDirMagicFixed;
using vorna_peer::kDirMagicVarint;
using vorna_peer::kDirTreeName;
using vorna_peer::kRpcBinary;
using vorna_peer::kRpcJson;
using vorna_peer::RpcField;
using vorna_peer::RpcMessageSeen;
using vorna_peer::RpcPeer;

namespace {

using test_support::Cat;
using test_support::Text;
// Compares the encoders and readers with literal byte arrays, so a changed tag, width or length
// shows up as a mismatch. The vectors build on each other: the varint bytes of leaf 7 appear
// alone, inside a tree and inside a full reply, and Name and Head supply the message start for
// calls and replies. Calls go through RpcPeer::Decode and then DirPeer::ReadCall, while the last
// test checks only which trees, leaves and roles FromDirectory picks. Lengths are nested, so
// changing a field means correcting each length around it.
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---------------------------------------------------------------------------------------------
// Node records

// Leaf 7 "ab", nothing else set.
const Bytes kLeaf7Varint = {0xAA, 0x00, 0x00, 0x00, 0x1A,             // magic, total 26
                            0x10, 0x01,                               // 1 kind (varint): leaf
                            0x25, 0x00, 0x00, 0x00, 0x0E,             // 2 body (union) of 14
                            0x15, 0x00, 0x00, 0x00, 0x09,             //   member 1 (leaf) of 9
                            0x20, 0x0E,                               //     2 id: zigzag 7
                            0x55, 0x00, 0x00, 0x00, 0x02, 'a', 'b'};  // 5 label "ab"
// A tag is the field number times 16 plus a wire type: 0 varint, 2 two bytes, 3 four bytes, 5
// length and data. The total counts the whole record with magic and length, here 5 + 3 + 5 + 5 + 5
// + 7 = 30. Inner lengths leave out their own tag and length: 12 covers the id (5) and the label
// (7), and the body's 17 adds the member's 5-byte header.
const Bytes kLeaf7Fixed = {0x99, 0x00, 0x00, 0x00, 0x1E,              // magic, total 30
                           0x12, 0x00, 0x01,                          // 1 kind (2 bytes): leaf
                           0x25, 0x00, 0x00, 0x00, 0x11,              // 2 body of 17
                           0x15, 0x00, 0x00, 0x00, 0x0C,              //   member 1 of 12
                           0x23, 0x00, 0x00, 0x00, 0x07,              //     2 id: 7 in 4 bytes
                           0x55, 0x00, 0x00, 0x00, 0x02, 'a', 'b'};

// Category 1 "e", number5 300, custom number1 -2.
DirNode CategoryE() {
  DirNode n = DirNode::Category(1, "e");
  // Zigzag doubles 300 to 600. Its low seven bits, 0x58, go first with the continue bit as 0xD8,
  // then 600 >> 7 = 4.
  n.number5 = 300;
  n.custom.number1 = -2;
  return n;
}
// The member's 18 bytes are 2 + 6 + 3 + 5 + 2; its header makes the body 23, and kind, body header
// and record header bring the total to 35. The label is field 4 in a category but field 5 in a
// leaf.
const Bytes kCategoryVarint = {0xAA, 0x00, 0x00, 0x00, 0x23,       // total 35
                               0x10, 0x00,                         // kind: category
                               0x25, 0x00, 0x00, 0x00, 0x17,       // body of 23
                               0x05, 0x00, 0x00, 0x00, 0x12,       //   member 0 (category) of 18
                               0x20, 0x02,                         //     2 id: zigzag 1
                               0x45, 0x00, 0x00, 0x00, 0x01, 'e',  //     4 label
                               0x50, 0xD8, 0x04,  //     5 number5: zigzag 600 in two groups
                               0x65, 0x00, 0x00, 0x00, 0x02,      //     6 custom of 2
                               0x10, 0x03};                       //       1 number1: zigzag -2
// Only integer values change width against the varint form. Lengths were four bytes there already,
// and negative numbers are now plain two's complement, so -2 ends in 0xFE.
const Bytes kCategoryFixed = {0x99, 0x00, 0x00, 0x00, 0x2C,       // total 44
                              0x12, 0x00, 0x00,                   // kind: category
                              0x25, 0x00, 0x00, 0x00, 0x1F,       // body of 31
                              0x05, 0x00, 0x00, 0x00, 0x1A,       //   member 0 of 26
                              0x23, 0x00, 0x00, 0x00, 0x01,       //     2 id
                              0x45, 0x00, 0x00, 0x00, 0x01, 'e',  //     4 label
                              0x53, 0x00, 0x00, 0x01, 0x2C,       //     5 number5: 300
                              0x65, 0x00, 0x00, 0x00, 0x05,       //     6 custom of 5
                              0x13, 0xFF, 0xFF, 0xFF, 0xFE};      //       1 number1: -2

// Leaf 8: number2 -1, bits4 200, text8 "z" (field 8's tag 133 takes two varint groups).
DirNode Leaf8() {
  // The label stays empty and has no bytes in either vector: fields that are zero or empty are
  // left out unless allFields is set.
  DirNode n = DirNode::Leaf(8);
  n.number2 = -1;
  n.bits4 = 200;
  n.text8 = "z";
  return n;
}
// bits4 is not zigzagged: 200 gives 0xC8 0x01, while zigzag would encode 400 as 0x90 0x03. The tag
// 133 is split the same way, into 0x85 and 0x01.
const Bytes kLeaf8Varint = {0xAA, 0x00, 0x00, 0x00, 0x1F,  // total 31
                            0x10, 0x01,                    // kind: leaf
                            0x25, 0x00, 0x00, 0x00, 0x13,  // body of 19
                            0x15, 0x00, 0x00, 0x00, 0x0E,  //   member 1 of 14
                            0x20, 0x10,                    //     2 id: zigzag 8
                            0x30, 0x01,                    //     3 number2: zigzag -1
                            0x40, 0xC8, 0x01,              //     4 bits4: plain varint 200
                            0x85, 0x01, 0x00, 0x00, 0x00, 0x01, 'z'};  //     8 text8
// Tags remain varints in the fixed form too, so field 8 still starts with 0x85 0x01.
const Bytes kLeaf8Fixed = {0x99, 0x00, 0x00, 0x00, 0x28,               // total 40
                           0x12, 0x00, 0x01,                           // kind: leaf
                           0x25, 0x00, 0x00, 0x00, 0x1B,               // body of 27
                           0x15, 0x00, 0x00, 0x00, 0x16,               //   member 1 of 22
                           0x23, 0x00, 0x00, 0x00, 0x08,               //     2 id
                           0x33, 0xFF, 0xFF, 0xFF, 0xFF,               //     3 number2: -1
                           0x43, 0x00, 0x00, 0x00, 0xC8,               //     4 bits4: 200
                           0x85, 0x01, 0x00, 0x00, 0x00, 0x01, 'z'};   //     8 text8

TEST(DirNodeVectors, OneLeafInBothForms) {
  EXPECT_EQ(S(kLeaf7Varint), DirWire::EncodeNode(DirNode::Leaf(7, "ab"), kDirMagicVarint));
  EXPECT_EQ(S(kLeaf7Fixed), DirWire::EncodeNode(DirNode::Leaf(7, "ab"), kDirMagicFixed));
}

TEST(DirNodeVectors, SmallTreeInBothForms) {
  DirTree tree;
  tree.nodes = {CategoryE(), DirNode::Leaf(7, "ab"), Leaf8()};
  tree.magic = kDirMagicVarint;
  // A tree is its records one after another with no separator or count; the total at the start of
  // each record tells where the next begins.
  EXPECT_EQ(S(Cat({kCategoryVarint, kLeaf7Varint, kLeaf8Varint})), DirWire::EncodeTreeBin(tree));
  tree.magic = kDirMagicFixed;
  EXPECT_EQ(S(Cat({kCategoryFixed, kLeaf7Fixed, kLeaf8Fixed})), DirWire::EncodeTreeBin(tree));
  // A node's own magic wins over the tree's: one tree may mix both forms.
  tree.nodes[1].magic = kDirMagicVarint;
  EXPECT_EQ(S(Cat({kCategoryFixed, kLeaf7Varint, kLeaf8Fixed})), DirWire::EncodeTreeBin(tree));
}

TEST(DirNodeVectors, EveryFieldKindOverrideAndUnknownField) {
  DirNode all = DirNode::Category(0);
  // Forces out the fields that would be left out at zero or empty, so this one record shows the
  // number and wire type of each field of a category.
  all.allFields = true;
  const Bytes allVarint = {0xAA, 0x00, 0x00, 0x00, 0x2C,        // total 44
                           0x10, 0x00,                          // kind
                           0x25, 0x00, 0x00, 0x00, 0x20,        // body of 32
                           0x05, 0x00, 0x00, 0x00, 0x1B,        //   member 0 of 27
                           0x10, 0x00, 0x20, 0x00, 0x30, 0x00,  // 1, 2, 3: zero
                           0x45, 0x00, 0x00, 0x00, 0x00,        // 4 label: empty
                           0x50, 0x00,                          // 5
                           0x65, 0x00, 0x00, 0x00, 0x09,        // 6 custom of 9
                           0x10, 0x00, 0x20, 0x00,              //   1, 2
                           0x35, 0x00, 0x00, 0x00, 0x00};       //   3 text: empty
  EXPECT_EQ(S(allVarint), DirWire::EncodeNode(all, kDirMagicVarint));

  // Field 1 says leaf while the body holds the category member.
  DirNode liar = DirNode::Category(0);
  // Overrides field 1 only. The body still opens with 0x05, the category member, which is empty
  // because id 0 is left out.
  liar.kindField = 1;
  EXPECT_EQ(S({0xAA, 0, 0, 0, 0x11, 0x10, 0x01, 0x25, 0, 0, 0, 0x05, 0x05, 0, 0, 0, 0}),
            DirWire::EncodeNode(liar, kDirMagicVarint));

  DirNode unknown = DirNode::Category(0);
  // Adds a field with number 15 to the member. Its tag 245 takes two groups, 0xF5 0x01, and with
  // four length bytes and "xyz" the member is 9 bytes long.
  unknown.unknownField = true;
  EXPECT_EQ(
      S({0xAA, 0, 0, 0,    0x1A, 0x10, 0x00, 0x25, 0, 0,    0,   0x0E, 0x05,
         0,    0, 0, 0x09, 0xF5, 0x01, 0,    0,    0, 0x03, 'x', 'y',  'z'}),  // field 15, wire 5:
                                                                               // tag 245
      DirWire::EncodeNode(unknown, kDirMagicVarint));
}

TEST(DirNodeVectors, UndecodableTreeHasABadMagic) {
  const DirTree bad = DirTree::Undecodable(3);
  // The length 5 matches the five bytes present, so only the magic, neither 0xAA nor 0x99, is
  // wrong.
  EXPECT_EQ(S({0x55, 0, 0, 0, 5}), DirWire::EncodeTreeBin(bad));
  // The tree still claims a node, so its count and its unreadable bytes disagree.
  EXPECT_EQ(1, bad.nodeCount);
}

// ---------------------------------------------------------------------------------------------
// Replies

Bytes Name(const std::string& name) {
  // Only the low byte of the four-byte length is filled in, so the name must be shorter than 256
  // bytes.
  return Cat({{0, 0, 0, static_cast<uint8_t>(name.size())}, Text(name)});
}
// The seqid goes into the last of eight bytes, which limits the vectors to values up to 255.
Bytes Head(const std::string& name, uint8_t seqid) {
  return Cat({Name(name), {0x02}, {0, 0, 0, 0, 0, 0, 0, seqid}});  // type 2, i64 seqid
}

DirRole Role() {
  DirRole r;
  r.openid = "p";
  r.treeId = 1;
  r.leafId = 7;
  // Needs five bytes, so a login time cut to 32 bits would not match.
  r.loginTime = 0x1122334455;
  r.roleId = 9;
  r.roleLevel = 30;
  r.roleName = "h";
  return r;
}
// One AccountDirInfo of Role().
const Bytes kRoleStruct = Cat({{0x0B, 0x00, 0x01, 0, 0, 0, 1, 'p'},  // openid
                               {0x08, 0x00, 0x02, 0, 0, 0, 1},       // tree_id
                               {0x08, 0x00, 0x03, 0, 0, 0, 7},       // leaf_id
                               {0x0A, 0x00, 0x04, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55},
                               {0x0A, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 9},  // role_id
                               {0x08, 0x00, 0x06, 0, 0, 0, 30},             // role_level
                               {0x0B, 0x00, 0x07, 0, 0, 0, 1, 'h'},         // role_name
                               {0x0B, 0x00, 0x08, 0, 0, 0, 0},              // user_data
                               {0x00}});

// Shared by the binary and the JSON test, so both check the same answer. The tree's magic is left
// at its default, which the expected bytes show to be the varint form.
DirAnswer OneLeafTree() {
  DirTree t;
  t.treeId = 1;
  t.nodes = {DirNode::Leaf(7, "ab")};
  t.roles = {Role()};
  DirAnswer a = DirAnswer::Trees({t});
  a.reason = "ok";
  return a;
}

TEST(DirReplyVectors, AllTreesWithOneLeafAndItsRole) {
  // A Thrift field is a type byte, a two-byte id and the value: 0x08 i32, 0x0A i64, 0x0B string,
  // 0x0C struct, 0x0F list; a zero byte ends a struct. The 0x1A before kLeaf7Varint is that
  // vector's size and must change with it. The tree's own id has no field here; it reaches the
  // client only inside the role.
  const Bytes expected =
      Cat({Head(kDirAllName, 5),
           {0x0C, 0x00, 0x00},                        // 0 success: struct DirTreeResult
           {0x08, 0x00, 0x01, 0, 0, 0, 0},            //   1 result 0
           {0x0B, 0x00, 0x02, 0, 0, 0, 2, 'o', 'k'},  // 2 reason
           {0x0F, 0x00, 0x03, 0x0C, 0, 0, 0, 1},      //   3 trees: list of 1 struct
           {0x08, 0x00, 0x01, 0, 0, 0, 1},            //     1 node_count 1
           {0x0B, 0x00, 0x02, 0, 0, 0, 0x1A},         //     2 tree_bin of 26
           kLeaf7Varint,                              //
           {0x0F, 0x00, 0x03, 0x0C, 0, 0, 0, 1},      //     3 account_info: list of 1
           kRoleStruct,                               //
           {0x00},                                    //   end of SingleDirTree
           {0x00},                                    // end of DirTreeResult
           {0x00}});                                  // end of the result holder
  EXPECT_EQ(expected, DirWire::EncodeReply(kRpcBinary, kDirAllName, 5, OneLeafTree()));
}

TEST(DirReplyVectors, OneTreeWithAServerCode) {
  // A refusal keeps the shape of a success: code, reason and a list of trees with count 0. The
  // code -3 is written in two's complement, and the two zero bytes end the result struct and the
  // holder around it.
  const Bytes expected = Cat({Head(kDirTreeName, 1),
                              {0x0C, 0x00, 0x00},
                              {0x08, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFD},  // result -3
                              {0x0B, 0x00, 0x02, 0, 0, 0, 2, 'n', 'f'},
                              {0x0F, 0x00, 0x03, 0x0C, 0, 0, 0, 0},  // no tree
                              {0x00, 0x00}});
  EXPECT_EQ(expected,
            DirWire::EncodeReply(kRpcBinary, kDirTreeName, 1,
                                 DirAnswer::Failure(vorna_peer::kDirPlatformNotFound, "nf")));
}

TEST(DirReplyVectors, OneLeafFaultsOfTheResultHolder) {
  // With no success field the holder is empty, so only its end byte follows the head.
  DirAnswer missing;
  missing.success = DirAnswer::kMissing;
  EXPECT_EQ(Cat({Head(kDirLeafName, 2), {0x00}}),
            DirWire::EncodeReply(kRpcBinary, kDirLeafName, 2, missing));

  // Field 0 is present but typed i32 instead of struct, and it carries the result value 4.
  DirAnswer wrongType;
  wrongType.success = DirAnswer::kWrongType;
  wrongType.result = 4;
  EXPECT_EQ(Cat({Head(kDirLeafName, 2), {0x08, 0x00, 0x00, 0, 0, 0, 4}, {0x00}}),
            DirWire::EncodeReply(kRpcBinary, kDirLeafName, 2, wrongType));

  // The struct is there with no field in it: its own end byte comes right after the field header,
  // then that of the holder.
  DirAnswer bare;
  bare.hasResult = bare.hasReason = bare.hasTrees = false;
  EXPECT_EQ(Cat({Head(kDirLeafName, 2), {0x0C, 0x00, 0x00, 0x00, 0x00}}),
            DirWire::EncodeReply(kRpcBinary, kDirLeafName, 2, bare));
}

TEST(DirReplyVectors, ListCountsNearTwoToThe31) {
  DirAnswer trees;
  // The override is written without being checked against the empty list, so the end bytes follow
  // where the first tree should start.
  trees.treeListCount = 0x7FFFFFFF;
  EXPECT_EQ(Cat({Head(kDirAllName, 0),
                 {0x0C, 0x00, 0x00},
                 {0x08, 0x00, 0x01, 0, 0, 0, 0},
                 {0x0B, 0x00, 0x02, 0, 0, 0, 0},
                 {0x0F, 0x00, 0x03, 0x0C, 0x7F, 0xFF, 0xFF, 0xFF},  // count, no element
                 {0x00, 0x00}}),
            DirWire::EncodeReply(kRpcBinary, kDirAllName, 0, trees));

  // The same fault one level down: the outer list honestly holds one tree, and that tree claims
  // 2147483632 roles. Three zero bytes then close the tree, the result and the holder.
  DirTree t;
  t.roleListCount = 0x7FFFFFF0;
  DirAnswer roles = DirAnswer::Trees({t});
  EXPECT_EQ(Cat({Head(kDirAllName, 0),
                 {0x0C, 0x00, 0x00},
                 {0x08, 0x00, 0x01, 0, 0, 0, 0},
                 {0x0B, 0x00, 0x02, 0, 0, 0, 0},
                 {0x0F, 0x00, 0x03, 0x0C, 0, 0, 0, 1},
                 {0x08, 0x00, 0x01, 0, 0, 0, 0},                    // node_count 0
                 {0x0B, 0x00, 0x02, 0, 0, 0, 0},                    // empty tree_bin
                 {0x0F, 0x00, 0x03, 0x0C, 0x7F, 0xFF, 0xFF, 0xF0},  // account_info count
                 {0x00, 0x00, 0x00}}),
            DirWire::EncodeReply(kRpcBinary, kDirAllName, 0, roles));
}

TEST(DirReplyVectors, JsonReplyCarriesTheSameFieldsByName) {
  // The JSON is decoded again rather than compared as text, so the test depends on the fields and
  // not on how the text is laid out.
  const RpcMessageSeen m =
      RpcPeer::Decode(kRpcJson, DirWire::EncodeReply(kRpcJson, kDirAllName, 5, OneLeafTree()));
  ASSERT_TRUE(m.decoded) << m.error;
  EXPECT_EQ(5, m.seqid);
  const RpcField* success = RpcPeer::FindField(m.args, 0, "success");
  ASSERT_NE(nullptr, success);
  const auto& r = success->value.children;
  ASSERT_NE(nullptr, RpcPeer::FindField(r, 2, "reason"));
  EXPECT_EQ("ok", RpcPeer::FindField(r, 2, "reason")->value.s);
  const RpcField* trees = RpcPeer::FindField(r, 3, "trees");
  ASSERT_NE(nullptr, trees);
  ASSERT_EQ(1u, trees->value.children.size());
  // children holds the fields of a struct as well as the elements of a list, so this steps from
  // the list to its first tree and on to that tree's fields.
  const auto& tree = trees->value.children[0].value.children;
  // The raw node bytes come back unchanged, though values such as 0xAA are not plain text.
  EXPECT_EQ(S(kLeaf7Varint), RpcPeer::FindField(tree, 2, "tree_bin")->value.s);
  EXPECT_EQ(1, RpcPeer::FindField(tree, 1, "node_count")->value.i);
}

// ---------------------------------------------------------------------------------------------
// Calls

// get_server_by_ids: gameid 1234, openid "p", platform_id 2, leaf_id -7, async_id 3, seqid 9.
const Bytes kLeafCall = Cat({Name(kDirLeafName),
                             {0x01, 0, 0, 0, 0, 0, 0, 0, 9},                    // call, seqid
                             {0x0A, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x04, 0xD2},  // 1 gameid
                             {0x0B, 0x00, 0x02, 0, 0, 0, 1, 'p'},               // 2 openid
                             {0x08, 0x00, 0x03, 0, 0, 0, 2},                    // 3 platform_id
                             {0x08, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xF9},        // 4 leaf_id
                             {0x0A, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 3},        // 5 async_id
                             {0x00}});

TEST(DirCallVectors, ReadsEachMethodsArguments) {
  RpcMessageSeen m = RpcPeer::Decode(kRpcBinary, kLeafCall);
  ASSERT_TRUE(m.decoded) << m.error;
  DirCallSeen c = DirPeer::ReadCall(m);
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(9, c.seqid);
  EXPECT_EQ(1234, c.gameId);
  EXPECT_EQ("p", c.openId);
  EXPECT_EQ(2, c.platformId);
  EXPECT_EQ(-7, c.leafId);
  EXPECT_EQ(3, c.asyncId);
  // Ids are listed in the order in which they stood on the wire.
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4, 5}), c.fieldIds);
  // Encoding what was read must give the same bytes, which ties the reader and the writer
  // together.
  EXPECT_EQ(kLeafCall, DirPeer::EncodeCall(kRpcBinary, c));

  // The other two methods: the same fields without leaf_id (and platform_id), renumbered.
  const Bytes allCall = Cat({Name(kDirAllName),
                             {0x01, 0, 0, 0, 0, 0, 0, 0, 0},
                             {0x0A, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1},
                             {0x0B, 0x00, 0x02, 0, 0, 0, 0},
                             {0x0A, 0x00, 0x03, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                             {0x00}});
  // Seqid 0 and an empty openid still make a complete call: what counts is that the fields are
  // present, not their values. The async id is field 3 here and has all 63 value bits set, so a
  // narrower read would show.
  c = DirPeer::ReadCall(RpcPeer::Decode(kRpcBinary, allCall));
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(INT64_MAX, c.asyncId);
  const Bytes treeCall = Cat({Name(kDirTreeName),
                              {0x01, 0, 0, 0, 0, 0, 0, 0, 0},
                              {0x0A, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1},
                              {0x0B, 0x00, 0x02, 0, 0, 0, 0},
                              {0x08, 0x00, 0x03, 0, 0, 0, 4},
                              {0x0A, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 6},
                              {0x00}});
  // Field 4 is the async id in this method but leaf_id in kLeafCall, so the meaning of a number
  // depends on the method's name.
  c = DirPeer::ReadCall(RpcPeer::Decode(kRpcBinary, treeCall));
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(4, c.platformId);
  EXPECT_EQ(6, c.asyncId);
}

TEST(DirCallVectors, AFieldOfTheWrongTypeOrMissingIsIncomplete) {
  // leaf_id as an i64: read as missing.
  Bytes wrong = kLeafCall;
  // Skips the name, type and seqid (9), gameid (3 + 8), openid (3 + 4 + 1) and platform_id (3 +
  // 4), to land on the type byte of leaf_id.
  const size_t leafAt = Name(kDirLeafName).size() + 9 + 11 + 8 + 7;
  // Guards the sum above: if the vector changes, the test stops here instead of patching some
  // other byte.
  ASSERT_EQ(0x08, wrong[leafAt]);
  wrong[leafAt] = 0x0A;
  // An i64 is four bytes longer, so zeros go in after the type byte and the two id bytes. Without
  // them the value would swallow the start of async_id and the rest would be misread.
  wrong.insert(wrong.begin() + static_cast<long>(leafAt) + 3, {0, 0, 0, 0});
  RpcMessageSeen m = RpcPeer::Decode(kRpcBinary, wrong);
  ASSERT_TRUE(m.decoded) << m.error;
  DirCallSeen c = DirPeer::ReadCall(m);
  // The message itself is well formed and decodes; only the reading of the arguments finds it
  // incomplete.
  EXPECT_FALSE(c.complete);
  EXPECT_EQ(0, c.leafId);
  // The field after the bad one is still read.
  EXPECT_EQ(3, c.asyncId);
}

// ---------------------------------------------------------------------------------------------
// Answers from the table of trees

TEST(DirDirectory, AnswersEachMethodFromTheTable) {
  // Leaf id 7 occurs twice in this tree and once in the other. A lookup must return both from the
  // right tree, stopping neither at the first match nor crossing into the other tree.
  DirTree a;
  a.treeId = 1;
  a.nodes = {DirNode::Category(10, "c"), DirNode::Leaf(7, "x"), DirNode::Leaf(8, "y"),
             DirNode::Leaf(7, "x2")};
  // One role on each of two leaves, so a leaf answer has to drop the role that belongs elsewhere.
  DirRole on7 = Role();
  DirRole on8 = Role();
  on8.leafId = 8;
  a.roles = {on7, on8};
  DirTree b;
  b.treeId = 2;
  b.magic = kDirMagicFixed;
  b.nodes = {DirNode::Leaf(7, "other")};
  const std::vector<DirTree> table = {a, b};

  struct Case {
    const char* name;
    int32_t platform, leaf;
    int32_t result;
    std::vector<std::string> labels;  // of the one tree answered, or of every tree's first node
    size_t roles;
  };
  // Platform 1 with leaf 7 gives "x" and "x2" with one role: the duplicate stays, the role on leaf
  // 8 goes, and "other" from tree 2 stays out. Platform 5 with leaf 7 reports the platform as
  // missing although that leaf id exists in both trees.
  const Case cases[] = {
      {kDirAllName, 0, 0, 0, {"c", "other"}, 0},
      {kDirTreeName, 2, 0, 0, {"other"}, 0},
      {kDirTreeName, 3, 0, vorna_peer::kDirPlatformNotFound, {}, 0},
      {kDirLeafName, 1, 7, 0, {"x", "x2"}, 1},
      {kDirLeafName, 1, 9, vorna_peer::kDirLeafNotFound, {}, 0},
      {kDirLeafName, 1, 10, vorna_peer::kDirLeafNotFound, {}, 0},  // a category is no leaf
      {kDirLeafName, 5, 7, vorna_peer::kDirPlatformNotFound, {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.platform) + "/" +
                 std::to_string(k.leaf));
    DirCallSeen call;
    call.name = k.name;
    call.platformId = k.platform;
    call.leafId = k.leaf;
    const DirAnswer answer = DirPeer::FromDirectory(table, call);
    EXPECT_EQ(k.result, answer.result);
    std::vector<std::string> labels;
    size_t roles = 0;
    if (call.name == kDirAllName) {
      // front() needs a tree with at least one node, which holds for both trees of this table.
      for (const DirTree& t : answer.trees) labels.push_back(t.nodes.front().label);
    } else if (!answer.trees.empty()) {
      // A call that names a platform gets one tree at most, so its labels can be read from the
      // first.
      ASSERT_EQ(1u, answer.trees.size());
      for (const DirNode& n : answer.trees[0].nodes) labels.push_back(n.label);
      roles = answer.trees[0].roles.size();
    }
    EXPECT_EQ(k.labels, labels);
    // The role count of a row is compared for leaf calls only.
    if (call.name == kDirLeafName) {
      EXPECT_EQ(k.roles, roles);
    }
    // A refusal must not carry part of the table along with its code.
    if (k.result != 0) {
      EXPECT_TRUE(answer.trees.empty());
    }
  }
}

}  // namespace

// The node data of a tree: hand-made records in both integer forms, the decoder's error codes
// and the conversion of records into node wrappers with their roles.
#include <gtest/gtest.h>

#include <string>

#include "brel/BrelError.h"
#include "morvi/node/DirTreeNode.h"
#include "wire/MorviWireSupport.h"

using morvi_test::FromHex;

namespace {

// A leaf with Id 7 and Label "ab", varint form (26 bytes):
//   aa | total 0000001a | 10 01 (kind 1) | 25 0000000e (union, 14 bytes) |
//   15 00000009 (member 1, leaf, 9 bytes) | 20 0e (Id, zigzag 14 = 7) | 55 00000002 61 62
const char kLeafVarint[] =
    "aa 00 00 00 1a 10 01 25 00 00 00 0e 15 00 00 00 09 20 0e 55 00 00 00 02 61 62";
// The same leaf, fixed form (30 bytes): kind wire 2 (2 bytes), Id wire 3 (4 bytes).
const char kLeafFixed[] =
    "99 00 00 00 1e 12 00 01 25 00 00 00 11 15 00 00 00 0c 23 00 00 00 07 55 00 00 00 02 61 62";

// A category with every field: Id -2, Number2 300, Label "cat", Number5 5, custom data
// {Number1 1, Number2 -1, Text "t"}.
// Fixed form, 62 bytes:
//   99 0000003e | 12 0000 (kind 0) | 25 00000031 (union, 49) | 05 0000002c (member 0, 44) |
//   23 fffffffe | 33 0000012c | 45 00000003 636174 | 53 00000005 |
//   65 00000010 (custom, 16): 13 00000001 | 23 ffffffff | 35 00000001 74
const char kCategoryFixed[] =
    "99 00 00 00 3e 12 00 00 25 00 00 00 31 05 00 00 00 2c"
    " 23 ff ff ff fe 33 00 00 01 2c 45 00 00 00 03 63 61 74 53 00 00 00 05"
    " 65 00 00 00 10 13 00 00 00 01 23 ff ff ff ff 35 00 00 00 01 74";
// Varint form, 47 bytes: zigzag(-2) = 3, zigzag(300) = 600 = d8 04, zigzag(5) = 10,
// zigzag(1) = 2, zigzag(-1) = 1.
//   aa 0000002f | 10 00 | 25 00000023 (35) | 05 0000001e (30) |
//   20 03 | 30 d8 04 | 45 00000003 636174 | 50 0a | 65 0000000a (10): 10 02 | 20 01 | 35 00000001
//   74
const char kCategoryVarint[] =
    "aa 00 00 00 2f 10 00 25 00 00 00 23 05 00 00 00 1e"
    " 20 03 30 d8 04 45 00 00 00 03 63 61 74 50 0a"
    " 65 00 00 00 0a 10 02 20 01 35 00 00 00 01 74";

int Unpack(const std::string& bytes, size_t* consumed = nullptr) {
  dir_cs::DirTreeNode node;
  node.clear();
  size_t used = 0;
  const int rc = node.unpackTLV(bytes.data(), bytes.size(), &used);
  if (consumed != nullptr) *consumed = used;
  return rc;
}

dir_cs::SingleDirTree TreeOf(const std::string& bin, int32_t nodeCount) {
  dir_cs::SingleDirTree tree;
  tree.node_count = nodeCount;
  tree.tree_bin = bin;
  return tree;
}

const Vorna::NodeWrapper& NodeAt(const Vorna::TreeInfo& info, int index) {
  return *static_cast<const Vorna::NodeWrapper*>(info.Nodes.ObjectAtIndex(index));
}

TEST(NodeData, LeafInBothFormsDecodesToTheSameWrapper) {
  for (const char* hex : {kLeafVarint, kLeafFixed}) {
    const std::string bytes = FromHex(hex);
    dir_cs::DirTreeNode node;
    node.clear();
    size_t consumed = 0;
    ASSERT_EQ(0, node.unpackTLV(bytes.data(), bytes.size(), &consumed)) << hex;
    EXPECT_EQ(bytes.size(), consumed);
    EXPECT_EQ(1u, node.kind);
    Vorna::TreeInfo info;
    ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(bytes, 1), info));
    ASSERT_EQ(1, info.Nodes.Count());
    const Vorna::NodeWrapper& w = NodeAt(info, 0);
    EXPECT_EQ(1, w.Type);
    EXPECT_EQ(7, w.Leaf.Id);
    EXPECT_STREQ("ab", w.Leaf.Label.c_str());
    EXPECT_EQ(0, w.Leaf.Number2);
    EXPECT_EQ(0u, w.Leaf.Bits4);
    EXPECT_EQ(0, w.Leaf.Number5);
    EXPECT_EQ(0, w.Leaf.Text8.length());
    EXPECT_EQ(0, w.Leaf.Roles.Roles.Count());
  }
  EXPECT_EQ(26u, FromHex(kLeafVarint).size());
  EXPECT_EQ(30u, FromHex(kLeafFixed).size());
}

TEST(NodeData, CategoryWithEveryFieldInBothForms) {
  for (const char* hex : {kCategoryFixed, kCategoryVarint}) {
    const std::string bytes = FromHex(hex);
    size_t consumed = 0;
    ASSERT_EQ(0, Unpack(bytes, &consumed)) << hex;
    EXPECT_EQ(bytes.size(), consumed);
    Vorna::TreeInfo info;
    ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(bytes, 1), info));
    const Vorna::NodeWrapper& w = NodeAt(info, 0);
    EXPECT_EQ(0, w.Type);
    EXPECT_EQ(-2, w.Category.Id);
    EXPECT_EQ(300, w.Category.Number2);
    EXPECT_STREQ("cat", w.Category.Label.c_str());
    EXPECT_EQ(5, w.Category.Number5);
    EXPECT_EQ(1, w.Category.CustomData.Number1);
    EXPECT_EQ(-1, w.Category.CustomData.Number2);
    EXPECT_STREQ("t", w.Category.CustomData.Text.c_str());
  }
  EXPECT_EQ(62u, FromHex(kCategoryFixed).size());
  EXPECT_EQ(47u, FromHex(kCategoryVarint).size());
}

TEST(NodeData, LeafFieldsBits4AndText8) {
  // Varint form: Bits4 (field 4, plain varint 200 = c8 01), Number5 -3 (zigzag 5), Text8 "xyz"
  // (field 8, wire 5: tag 133 = 85 01), and Number2 sent with wire type 3 but read by its own
  // encoding, a zigzag varint (08 = 4).
  //   aa 00000021 | 10 01 | 25 00000015 (21) | 15 00000010 (16) |
  //   40 c8 01 | 60 05 | 85 01 00000003 78797a | 33 08
  const std::string bytes = FromHex(
      "aa 00 00 00 21 10 01 25 00 00 00 15 15 00 00 00 10"
      " 40 c8 01 60 05 85 01 00 00 00 03 78 79 7a 33 08");
  ASSERT_EQ(0x21u, bytes.size());
  Vorna::TreeInfo info;
  ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(bytes, 1), info));
  const Vorna::NodeWrapper& w = NodeAt(info, 0);
  EXPECT_EQ(1, w.Type);
  EXPECT_EQ(200u, w.Leaf.Bits4);
  EXPECT_EQ(-3, w.Leaf.Number5);
  EXPECT_STREQ("xyz", w.Leaf.Text8.c_str());
  EXPECT_EQ(4, w.Leaf.Number2);
}

TEST(NodeData, ErrorCodes) {
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  const std::string label63(63, 'x');
  const std::string label64(64, 'x');
  // A category whose Label has n bytes: record 5 + 2 + 5 + 5 + (5 + n), union 10 + 5 + n.
  auto categoryWithLabel = [](const std::string& label) {
    const uint32_t n = static_cast<uint32_t>(label.size());
    auto be = [](uint32_t v) {
      std::string s(4, '\0');
      s[0] = static_cast<char>(v >> 24);
      s[1] = static_cast<char>(v >> 16);
      s[2] = static_cast<char>(v >> 8);
      s[3] = static_cast<char>(v);
      return s;
    };
    return std::string("\xaa", 1) + be(22 + n) + FromHex("10 00 25") + be(10 + n) + FromHex("05") +
           be(5 + n) + FromHex("45") + be(n) + label;
  };
  const Case cases[] = {
      {"four bytes", FromHex("aa 00 00 00"), BREL_ERR_NO_DATA},
      {"bad magic", FromHex("55 00 00 00 05"), BREL_ERR_BAD_TLV_MAGIC},
      {"total above the bytes", FromHex("aa 00 00 00 06"), BREL_ERR_NO_DATA},
      {"total 4", FromHex("aa 00 00 00 04 00"), BREL_ERR_UNMATCHED_LENGTH},
      {"total 0", FromHex("99 00 00 00 00"), BREL_ERR_UNMATCHED_LENGTH},
      {"field past the record", FromHex("aa 00 00 00 06 10 01"), BREL_ERR_UNMATCHED_LENGTH},
      {"varint cut off", FromHex("aa 00 00 00 07 10 80"), BREL_ERR_NO_DATA},
      {"varint too wide for uint16", FromHex("aa 00 00 00 09 10 80 80 04"), BREL_ERR_NO_DATA},
      {"unknown wire type", FromHex("aa 00 00 00 07 36 00"), BREL_ERR_UNKNOWN_TYPE},
      {"text cut off", FromHex("aa 00 00 00 0f 25 00 00 00 0a 05 00 00 00 05 45 00 00 00 09"),
       BREL_ERR_NO_DATA},
      {"label of 63", categoryWithLabel(label63), BREL_SUCCESS},
      {"label of 64", categoryWithLabel(label64), BREL_ERR_STR_TOO_LONG},
      {"member past the union", FromHex("aa 00 00 00 11 25 00 00 00 01 05 00 00 00 02 20 02"),
       BREL_ERR_UNMATCHED_LENGTH},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, Unpack(c.bytes)) << c.what;
  dir_cs::DirTreeNode node;
  size_t consumed = 1;
  EXPECT_EQ(BREL_ERR_NULL_PARAM, node.unpackTLV(nullptr, 10, &consumed));
}

TEST(NodeData, UnknownFieldsAreSkippedAndTheMemberDecidesTheKind) {
  // Field 1 says leaf, the union holds member 0 (a category with Id 3); an unknown field 7 of
  // wire type 5 and an unknown field 9 of wire type 4 (tag 94 01) sit around it.
  //   aa 00000024 | 10 01 | 75 00000002 7878 | 25 00000007 | 05 00000002 20 06 |
  //   94 01 0000000000000000
  const std::string bytes = FromHex(
      "aa 00 00 00 24 10 01 75 00 00 00 02 78 78 25 00 00 00 07 05 00 00 00 02 20 06"
      " 94 01 00 00 00 00 00 00 00 00");
  ASSERT_EQ(0x24u, bytes.size());
  Vorna::TreeInfo info;
  ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(bytes, 1), info));
  EXPECT_EQ(0, NodeAt(info, 0).Type);
  EXPECT_EQ(3, NodeAt(info, 0).Category.Id);
  // An unknown member leaves the wrapper as made.
  const std::string unknownMember = FromHex("aa 00 00 00 10 25 00 00 00 06 25 00 00 00 01 00");
  Vorna::TreeInfo other;
  ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(unknownMember, 1), other));
  EXPECT_EQ(0, NodeAt(other, 0).Type);
  EXPECT_EQ(0, NodeAt(other, 0).Category.Id);
}

TEST(NodeData, RecordsOfATree) {
  // A leaf (Id 7), a bare 5-byte record, the leaf again: fields of one record never leak into
  // the next; node_count bounds the records read.
  const std::string leaf = FromHex(kLeafVarint);
  const std::string bare = FromHex("99 00 00 00 05");
  const std::string bin = leaf + bare + leaf;
  Vorna::TreeInfo all;
  ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(bin, 3), all));
  ASSERT_EQ(3, all.Nodes.Count());
  EXPECT_EQ(0, NodeAt(all, 1).Type);
  EXPECT_EQ(0, NodeAt(all, 1).Category.Id);
  EXPECT_EQ(0, NodeAt(all, 1).Category.Label.length());
  Vorna::TreeInfo more;
  ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(bin, 10), more));
  EXPECT_EQ(3, more.Nodes.Count());
  Vorna::TreeInfo two;
  ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(bin, 2), two));
  EXPECT_EQ(2, two.Nodes.Count());
  for (int32_t count : {0, -1}) {
    Vorna::TreeInfo none;
    ASSERT_TRUE(dir_cs::CreateTreeNode(TreeOf(bin, count), none));
    EXPECT_EQ(0, none.Nodes.Count());
  }
  // A record that declares more bytes than remain fails; the nodes before it stay.
  Vorna::TreeInfo cut;
  EXPECT_FALSE(dir_cs::CreateTreeNode(TreeOf(leaf + leaf.substr(0, 20), 2), cut));
  EXPECT_EQ(1, cut.Nodes.Count());
}

TEST(NodeData, RolesReachEveryLeafOfTheirId) {
  dir_cs::SingleDirTree tree = TreeOf(FromHex(kLeafVarint) + FromHex(kLeafFixed), 2);
  auto role = [](int32_t leaf, const char* name, int64_t id) {
    dir_cs::AccountDirInfo r;
    r.openid = "player";
    r.tree_id = 4;
    r.leaf_id = leaf;
    r.login_time = 1700000000;
    r.role_id = id;
    r.role_level = 30;
    r.role_name = name;
    r.user_data = "u";
    return r;
  };
  tree.account_info = {role(7, "first", 1), role(9, "dropped", 2), role(7, "second", 3)};
  Vorna::TreeInfo info;
  ASSERT_TRUE(dir_cs::CreateTreeNode(tree, info));
  ASSERT_EQ(2, info.Nodes.Count());
  for (int i = 0; i < 2; ++i) {
    const VBase::VArray& roles = NodeAt(info, i).Leaf.Roles.Roles;
    ASSERT_EQ(2, roles.Count());
    const auto* first = static_cast<const Vorna::MorviRoleInfo*>(roles.ObjectAtIndex(0));
    const auto* second = static_cast<const Vorna::MorviRoleInfo*>(roles.ObjectAtIndex(1));
    EXPECT_STREQ("first", first->RoleName.c_str());
    EXPECT_STREQ("second", second->RoleName.c_str());
    EXPECT_STREQ("player", first->OpenId.c_str());
    EXPECT_EQ(4, first->TreeId);
    EXPECT_EQ(7, first->LeafId);
    EXPECT_EQ(1700000000, first->LoginTime);
    EXPECT_EQ(1, first->RoleId);
    EXPECT_EQ(30, first->RoleLevel);
    EXPECT_STREQ("u", first->UserData.c_str());
  }
}

}  // namespace

// The public records of the directory service: their wire form by hand, copies and the array
// reader's limits.
#include <gtest/gtest.h>

#include <string>

#include "morvi/MorviRecords.h"
#include "wire/MorviWireSupport.h"

using morvi_test::FromHex;
using morvi_test::ToHex;

namespace {

std::string Encoded(const VBase::_tagVelmarBufferBase& record) {
  VBase::VString out;
  EXPECT_TRUE(record.Encode(out));
  return std::string(out.c_str(), static_cast<size_t>(out.length()));
}

Vorna::NodeWrapper LeafWithRole() {
  Vorna::NodeWrapper w;
  w.Type = 1;
  w.Leaf.Id = 9;
  w.Leaf.Label = "s1";
  w.Leaf.Bits4 = 0x80000001u;
  w.Leaf.Text8 = "t8";
  Vorna::MorviRoleInfo role;
  role.OpenId = "p";
  role.TreeId = 1;
  role.LeafId = 9;
  role.LoginTime = 0x0102030405LL;
  role.RoleId = -2;
  role.RoleLevel = 3;
  role.RoleName = "r";
  role.UserData = "u";
  w.Leaf.Roles.Roles.Add(role.Clone(), true);
  role.RoleName = "r2";
  w.Leaf.Roles.Roles.Add(role.Clone(), true);
  w.Category.Id = 55;  // kept in memory, not written
  return w;
}

TEST(MorviRecords, CategoryWrapperBytes) {
  Vorna::NodeWrapper w;
  w.Category.Id = 7;
  w.Category.Number2 = -1;
  w.Category.Label = "ab";
  w.Category.Number5 = 2;
  w.Category.CustomData.Number1 = 1;
  w.Category.CustomData.Number2 = 2;
  w.Category.CustomData.Text = "x";
  // Type | NodeType | Id | Number2 | Label | Number5 | Number1 | Number2 | Text
  EXPECT_EQ(ToHex(FromHex("00000000 00000000 00000007 ffffffff 00000002 6162 00000002"
                          " 00000001 00000002 00000001 78")),
            ToHex(Encoded(w)));
  Vorna::NodeWrapper five;
  five.Type = 5;
  five.Leaf.Id = 3;
  EXPECT_EQ("00 00 00 05", ToHex(Encoded(five)));
  Vorna::NodeWrapper back;
  back.Category.Id = 99;
  ASSERT_TRUE(back.Decode(VBase::VString(FromHex("00 00 00 05").c_str(), 4)));
  EXPECT_EQ(5, back.Type);
  // Nothing after the type: both nodes keep what they had.
  EXPECT_EQ(99, back.Category.Id);
}

TEST(MorviRecords, LeafWrapperBytesAndRoundTrip) {
  const Vorna::NodeWrapper w = LeafWithRole();
  const std::string role1 =
      "00000001 70 00000001 00000009 0000000102030405 fffffffffffffffe 00000003 00000001 72"
      " 00000001 75";
  const std::string role2 =
      "00000001 70 00000001 00000009 0000000102030405 fffffffffffffffe 00000003 00000002 7232"
      " 00000001 75";
  // Type 1 | NodeType 1 | Id 9 | Number2 | Label | Number5 | custom 0, 0, "" | Bits4 | Text8 |
  // role count | roles
  EXPECT_EQ(ToHex(FromHex("00000001 00000001 00000009 00000000 00000002 7331 00000000"
                          " 00000000 00000000 00000000 80000001 00000002 7438 00000002 " +
                          role1 + " " + role2)),
            ToHex(Encoded(w)));
  Vorna::TreeCollection trees;
  Vorna::TreeInfo tree;
  tree.Nodes.Add(w.Clone(), true);
  tree.Nodes.Add(Vorna::NodeWrapper().Clone(), true);
  trees.Trees.Add(tree.Clone(), true);
  const std::string bytes = Encoded(trees);
  Vorna::TreeCollection back;
  ASSERT_TRUE(back.Decode(VBase::VString(bytes.data(), static_cast<int>(bytes.size()))));
  EXPECT_EQ(bytes, Encoded(back));
  const auto* t = static_cast<const Vorna::TreeInfo*>(back.Trees.ObjectAtIndex(0));
  const auto* leaf = static_cast<const Vorna::NodeWrapper*>(t->Nodes.ObjectAtIndex(0));
  ASSERT_EQ(2, leaf->Leaf.Roles.Roles.Count());
  EXPECT_STREQ(
      "r2", static_cast<const Vorna::MorviRoleInfo*>(leaf->Leaf.Roles.Roles[1])->RoleName.c_str());
}

TEST(MorviRecords, CopiesCarryBothNodes) {
  const Vorna::NodeWrapper w = LeafWithRole();
  std::unique_ptr<VBase::VObject> clone(w.Clone());
  const auto* copy = static_cast<const Vorna::NodeWrapper*>(clone.get());
  EXPECT_EQ(55, copy->Category.Id);
  EXPECT_EQ(2, copy->Leaf.Roles.Roles.Count());
  Vorna::NodeWrapper assigned;
  assigned = w;
  EXPECT_EQ(55, assigned.Category.Id);
  EXPECT_EQ(Encoded(w), Encoded(assigned));
  Vorna::_tagMorviInitInfo info;
  EXPECT_EQ(3, info.IdleTime);
  EXPECT_FALSE(info.EnableManualUpdate);
  info.OpenId = "o";
  info.Url = "u";
  info.EnableManualUpdate = true;
  info.IdleTime = 9;
  EXPECT_EQ("00 00 00 01 6f 00 00 00 01 75 01 00 00 00 09", ToHex(Encoded(info)));
}

TEST(MorviRecords, ArrayReads) {
  // Input that ends right after a count leaves the array as it was.
  Vorna::TreeInfo tree;
  tree.Nodes.Add(Vorna::NodeWrapper().Clone(), true);
  ASSERT_TRUE(tree.Decode(VBase::VString(FromHex("00 00 00 03").c_str(), 4)));
  EXPECT_EQ(1, tree.Nodes.Count());
  // A count far above what the input holds stops at the end of the input: one empty tree
  // follows a count of 100000 here.
  const std::string hostile = FromHex("00 01 86 a0 00 00 00 00");
  Vorna::TreeCollection trees;
  ASSERT_TRUE(trees.Decode(VBase::VString(hostile.data(), static_cast<int>(hostile.size()))));
  EXPECT_EQ(1, trees.Trees.Count());
  // The same holds for roles inside a leaf.
  const std::string roles = FromHex("00 01 86 a0 00 00 00 01 70");
  Vorna::MorviRoleCollection collection;
  ASSERT_TRUE(collection.Decode(VBase::VString(roles.data(), static_cast<int>(roles.size()))));
  EXPECT_EQ(1, collection.Roles.Count());
}

}  // namespace

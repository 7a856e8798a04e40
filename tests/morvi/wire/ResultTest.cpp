// The conversions of completion codes and server results, the trees of a reply and the
// async-id sequence.
#include <gtest/gtest.h>

#include <cstdint>

#include "morvi/Morvi.h"
#include "morvi/MorviResult.h"
#include "wire/MorviWireSupport.h"

using morvi_test::FromHex;

namespace {

// A complete record of 26 bytes, 1a in its length field: kind 1, then a union holding a leaf with
// Id 7 (0e in zigzag) and Label "ab".
const char kLeaf[] =
    "aa 00 00 00 1a 10 01 25 00 00 00 0e 15 00 00 00 09 20 0e 55 00 00 00 02 61 62";

TEST(MorviResult, RpcCodes) {
  // Rows pair an input code with the expected result. Several inputs share a result, so the
  // failure message prints the input.
  const std::pair<int32_t, int32_t> table[] = {{0, 0},    {-100, 12}, {-1, 1},   {-3, 1},   {-5, 1},
                                               {-9, 1},   {-11, 1},   {-7, 208}, {-8, 208}, {-6, 4},
                                               {-4, 207}, {-2, 3},    {-10, 6},  {-12, 6},  {5, 6}};
  for (const auto& row : table) {
    EXPECT_EQ(row.second, Vorna::Morvi::ConvertRpcError(row.first)) << row.first;
  }
}

TEST(MorviResult, ServerCodes) {
  const std::pair<int32_t, int32_t> table[] = {{0, 0},   {-101, 12}, {-4, 500}, {-3, 501},
                                               {-2, 13}, {-1, 14},   {7, 6},    {-5, 6}};
  for (const auto& row : table) {
    EXPECT_EQ(row.second, Vorna::Morvi::ConvertMorviErrorCode(row.first)) << row.first;
  }
  EXPECT_STREQ("kLeafNotFound", dir_cs::DirResultCodeNames().at(-4));
  EXPECT_EQ(6u, dir_cs::DirResultCodeNames().size());
}

TEST(MorviResult, TreesOfAReply) {
  dir_cs::SingleDirTree good;
  good.node_count = 1;
  good.tree_bin = FromHex(kLeaf);
  dir_cs::SingleDirTree bad = good;
  // With 55 in place of the magic aa the decoder refuses the record. The conversion drops this
  // tree alone and still reports code 0.
  bad.tree_bin[0] = 0x55;
  dir_cs::SingleDirTree second = good;
  // Two nodes here against one in the first tree let the counts below show which tree landed at
  // index 1.
  second.node_count = 2;
  second.tree_bin += FromHex(kLeaf);
  dir_cs::DirTreeResult reply;
  reply.trees = {good, bad, second};
  VBase::VArray trees;
  Vorna::Result result = Vorna::Morvi::ConvertTreeResult(reply, trees);
  EXPECT_EQ(0, result.ErrorCode);
  ASSERT_EQ(2, trees.Count());
  EXPECT_EQ(1, static_cast<Vorna::TreeInfo*>(trees[0])->Nodes.Count());
  EXPECT_EQ(2, static_cast<Vorna::TreeInfo*>(trees[1])->Nodes.Count());
  // A server failure keeps its code as first extension and its reason; no trees.
  const std::pair<int32_t, int32_t> failures[] = {{-4, 500}, {7, 6}};
  // The reply still holds its three trees, so an empty array shows that a failed result keeps them
  // from being converted.
  for (const auto& f : failures) {
    reply.result = f.first;
    reply.reason = "x";
    VBase::VArray none;
    result = Vorna::Morvi::ConvertTreeResult(reply, none);
    EXPECT_EQ(f.second, result.ErrorCode);
    EXPECT_EQ(f.first, result.Ext);
    EXPECT_EQ(0, result.Ext2);
    EXPECT_STREQ("x", result.Reason.c_str());
    EXPECT_EQ(0, none.Count());
  }
}

TEST(MorviAsyncIds, RunThroughEveryValueButMinusOne) {
  Vorna::MorviAsyncIdCounter fresh;
  EXPECT_EQ(0, fresh.Next());
  EXPECT_EQ(1, fresh.Next());
  EXPECT_EQ(2, fresh.Next());
  // The argument acts as the id last given out: the sequence passes INT32_MAX and goes on at
  // INT32_MIN.
  Vorna::MorviAsyncIdCounter high(2147483646);
  EXPECT_EQ(2147483647, high.Next());
  EXPECT_EQ(INT32_MIN, high.Next());
  EXPECT_EQ(INT32_MIN + 1, high.Next());
  // From -3 the next id is -2; then -1 is left out and 0 follows.
  Vorna::MorviAsyncIdCounter low(-3);
  EXPECT_EQ(-2, low.Next());
  EXPECT_EQ(0, low.Next());
  EXPECT_EQ(1, low.Next());
}

}  // namespace

// Wire sizes of every record in its zeroed state, per version cut, added up by hand from the
// field tables (integers at their widths, an empty text as 4 + 1, zero counts, no optional
// records, no union member for selector 0).

#include <gtest/gtest.h>

#include <memory>

#include "brel/classic/ClassicTestUtil.h"

namespace classic_test {
namespace {

constexpr uint16_t kVersions[] = {1, 2, 3, 4, 5, 8, 9, 10, 11, 12};

// Expected size by the smallest version at which it holds: {fromVersion, size} pairs.
struct Step {
  uint16_t from;
  size_t size;
};
size_t sizeAt(std::initializer_list<Step> steps, uint16_t ver) {
  size_t size = 0;
  for (const Step& s : steps) {
    if (ver >= s.from) size = s.size;
  }
  return size;
}

struct ExtensionCase {
  uint16_t command;
  std::initializer_list<Step> steps;  // version 0 and above 11 pack as 11
};

TEST(RecordSizeTest, PacketHeadPlusExtensionPerVersion) {
  const ExtensionCase cases[] = {
      // 1 key method + 1 enc + 4 service + 4 client type + 3 account + 2 presence bytes;
      // v4 mask and reserve; v5 compress list and reserve; v9 route flag; v11 trace count.
      {MARL_CMD_SYN, {{1, 15}, {4, 23}, {5, 28}, {9, 29}, {11, 31}}},
      {MARL_CMD_ACK, {{1, 1}, {5, 10}}},
      {MARL_CMD_DATA, {{1, 1}, {9, 3}, {10, 4}}},
      {MARL_CMD_TRANS_DATA, {{1, 18}}},
      {MARL_CMD_HEARTBEAT, {{1, 24}}},
      {MARL_CMD_AUTH_REQ, {{1, 0}}},
      {MARL_CMD_BINGO, {{1, 0}}},
  };
  auto p = std::make_unique<MarlPkg>();
  uint8_t mem[512];
  for (const ExtensionCase& c : cases) {
    for (uint16_t ver : kVersions) {
      p->init();
      p->stBase.wCommand = c.command;
      size_t used = 0;
      ASSERT_EQ(p->packToBuffer(mem, sizeof(mem), &used, ver), BREL_SUCCESS);
      const uint16_t cut = ver > 11 ? 11 : ver;
      EXPECT_EQ(used, MARL_BASE_SIZE + sizeAt(c.steps, cut)) << c.command << " v" << ver;
      EXPECT_EQ((mem[13] << 24 | mem[14] << 16 | mem[15] << 8 | mem[16]), static_cast<int>(used));
    }
  }
}

struct BodyCase {
  uint32_t command;
  std::initializer_list<Step> steps;  // version 0 and above 12 pack as 12
};

TEST(RecordSizeTest, BodiesPerVersion) {
  const BodyCase cases[] = {
      {MARL_CMD_ACK, {{1, 1}, {11, 3}}},
      {MARL_CMD_AUTH_REQ, {{1, 6}, {11, 8}}},
      // account 3 (+8 uid from v4) + type 2 + three counts 6 + two expiries 8 + ex version 2
      {MARL_CMD_AUTH_RSP, {{1, 21}, {4, 29}}},
      {MARL_CMD_WAIT, {{1, 12}}},
      {MARL_CMD_CSTOP, {{1, 4}}},
      {MARL_CMD_SSTOP, {{1, 4}, {2, 8}, {10, 19}}},
      // relay 20 (28 from v9), v8 method and limit, v12 mask and three reserves
      {MARL_CMD_BINGO, {{1, 20}, {8, 25}, {9, 33}, {12, 49}}},
      {MARL_CMD_AUTH_REFRESH_REQ, {{1, 4}}},
      {MARL_CMD_AUTH_REFRESH_NOTIFY, {{1, 8}}},
      {MARL_CMD_ROUTE_CHANGE, {{1, 8}}},
      {MARL_CMD_HEARTBEAT, {{1, 0}}},
  };
  auto b = std::make_unique<MarlBody>();
  uint8_t mem[512];
  for (const BodyCase& c : cases) {
    for (uint16_t ver : kVersions) {
      std::memset(b.get(), 0, sizeof(MarlBody));
      size_t used = 99;
      ASSERT_EQ(b->packToBuffer(c.command, mem, sizeof(mem), &used, ver), BREL_SUCCESS);
      EXPECT_EQ(used, sizeAt(c.steps, ver)) << c.command << " v" << ver;
      // And what was packed unpacks to the same length at the same version.
      size_t consumed = 99;
      ASSERT_EQ(b->unpackFromBuffer(c.command, mem, used, &consumed, ver), BREL_SUCCESS);
      EXPECT_EQ(consumed, used);
    }
  }
}

TEST(RecordSizeTest, TransportMessagesAndAuthExtension) {
  auto p = std::make_unique<BrelApiPkg>();
  uint8_t mem[256];
  const struct {
    uint8_t cmd;
    size_t size;
  } cases[] = {{18, 28 + 5 + 5 + 8}, {19, 28 + 5 + 5 + 8}, {20, 28 + 14}, {0, 28}, {21, 28}};
  for (const auto& c : cases) {
    p->init();
    p->stHead.bCmdId = c.cmd;
    size_t used = 0;
    ASSERT_EQ(p->packToBuffer(mem, sizeof(mem), &used), BREL_SUCCESS);
    EXPECT_EQ(used, c.size) << int(c.cmd);
  }
  MarlAuthExtInfo e;
  e.init();
  size_t used = 0;
  ASSERT_EQ(e.packToBuffer(mem, sizeof(mem), &used, 5), BREL_SUCCESS);
  EXPECT_EQ(used, 4u);
  e.bHasRTK = e.bHasCode = e.bHasRSV = 1;
  ASSERT_EQ(e.packToBuffer(mem, sizeof(mem), &used, 5), BREL_SUCCESS);
  EXPECT_EQ(used, 4u + 3 * (2 + 4 + 4 + 8));
}

}  // namespace
}  // namespace classic_test

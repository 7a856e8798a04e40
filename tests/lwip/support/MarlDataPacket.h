#pragma once

// A Marl packet as a connection datagram carries it: body version 5, encrypted 1, compress
// flag 2 (values the packed sequence slot must carry through), then the body.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brel/classic/MarlPkg.h"

namespace lwip_test {

inline std::vector<uint8_t> MarlDataPacket(const std::vector<uint8_t>& body,
                                           uint16_t command = MARL_CMD_DATA) {
  MarlPkg pkg;
  pkg.init();
  pkg.stBase.wMagic = MARL_MAGIC;
  pkg.stBase.wCommand = command;
  pkg.stBase.wBodyVersion = 5;
  pkg.stBase.bEncrypted = 1;
  pkg.stBase.dwBodyLen = static_cast<uint32_t>(body.size());
  pkg.stExtend.stData.bCompressFlag = 2;
  uint8_t head[256];
  size_t used = 0;
  EXPECT_EQ(pkg.packToBuffer(head, sizeof head, &used), 0);
  std::vector<uint8_t> out(head, head + used);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace lwip_test

// Unpacks arbitrary bytes as a Marl command body. The first byte picks the command, the second
// the body's cut version; the rest is the body. The unpack must end with a Brel code inside the
// data and leave the chosen member consistent; a body that unpacked packs again, to as many
// bytes as it read, and those bytes unpack and pack to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "brel/classic/ClassicTestUtil.h"
#include "brel/classic/MarlBody.h"

namespace {

using fuzz_support::check;

const uint32_t kCommands[] = {MARL_CMD_ACK,
                              MARL_CMD_AUTH_REQ,
                              MARL_CMD_AUTH_RSP,
                              MARL_CMD_WAIT,
                              MARL_CMD_CSTOP,
                              MARL_CMD_SSTOP,
                              MARL_CMD_BINGO,
                              MARL_CMD_AUTH_REFRESH_REQ,
                              MARL_CMD_AUTH_REFRESH_NOTIFY,
                              MARL_CMD_ROUTE_CHANGE,
                              MARL_CMD_HEARTBEAT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static MarlBody* body = new MarlBody;
  static uint8_t* out = new uint8_t[1 << 16];
  static uint8_t* repacked = new uint8_t[1 << 16];
  const uint32_t command = kCommands[data[0] % (sizeof(kCommands) / sizeof(kCommands[0]))];
  const uint16_t version = data[1];
  std::memset(body, 0xA5, sizeof(MarlBody));
  size_t used = SIZE_MAX;
  const int rc = body->unpackFromBuffer(command, data + 2, size - 2, &used, version);
  check(rc <= 0 && rc >= BREL_ERR_CUTVER_RANGE);
  check(used <= size - 2);
  check(classic_test::intact(command, *body));
  if (rc == BREL_SUCCESS) {
    size_t packedLen = 0;
    check(body->packToBuffer(command, out, 1 << 16, &packedLen, version) == BREL_SUCCESS);
    check(packedLen == used);
    // The packed bytes unpack whole, into a body holding other stale bytes, and pack to the
    // same bytes.
    std::memset(body, 0x5A, sizeof(MarlBody));
    size_t again = SIZE_MAX;
    check(body->unpackFromBuffer(command, out, packedLen, &again, version) == BREL_SUCCESS);
    check(again == packedLen);
    check(classic_test::intact(command, *body));
    size_t repackedLen = 0;
    check(body->packToBuffer(command, repacked, 1 << 16, &repackedLen, version) == BREL_SUCCESS);
    check(repackedLen == packedLen && std::memcmp(repacked, out, packedLen) == 0);
  }
  return 0;
}

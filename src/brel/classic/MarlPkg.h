#pragma once

// The Marl packet of the full protocol client: the fixed 21-byte head MarlBase and the
// extension MarlExtend that the head's command chooses.
//
//   offset  field         type    note
//   0       wMagic        uint16  0x3366
//   2       wHeadVersion  uint16  cut version of head and extension, written by the pack
//   4       wBodyVersion  uint16  cut version of the body that follows
//   6       wCommand      uint16  selects extension and body
//   8       bEncrypted    uint8
//   9       dwSequence    uint32
//   13      dwHeadLen     uint32  head plus extension, written by the pack
//   17      dwBodyLen     uint32  payload after the extension

#include <cstddef>
#include <cstdint>

#include "brel/classic/BrelClassicCodec.h"
#include "brel/classic/MarlExtension.h"

constexpr uint16_t MARL_MAGIC = 0x3366;
constexpr size_t MARL_BASE_SIZE = 21;

// Commands of the Marl protocol.
enum MarlCommand : uint16_t {
  MARL_CMD_SYN = 0x1001,
  MARL_CMD_ACK = 0x1002,
  MARL_CMD_AUTH_REQ = 0x2001,
  MARL_CMD_AUTH_RSP = 0x2002,
  MARL_CMD_WAIT = 0x3002,
  MARL_CMD_DATA = 0x4013,
  MARL_CMD_TRANS_DATA = 0x4023,
  MARL_CMD_CSTOP = 0x5001,
  MARL_CMD_SSTOP = 0x5002,
  MARL_CMD_BINGO = 0x6002,
  MARL_CMD_AUTH_REFRESH_REQ = 0x7001,
  MARL_CMD_AUTH_REFRESH_NOTIFY = 0x7002,
  MARL_CMD_ROUTE_CHANGE = 0x8002,
  MARL_CMD_HEARTBEAT = 0x9001,
};

#define MARL_BASE_FIELDS(X)            \
  X(INT, uint16_t, wMagic, 1, 0)       \
  X(INT, uint16_t, wHeadVersion, 1, 0) \
  X(INT, uint16_t, wBodyVersion, 1, 0) \
  X(INT, uint16_t, wCommand, 1, 0)     \
  X(INT, uint8_t, bEncrypted, 1, 0)    \
  X(INT, uint32_t, dwSequence, 1, 0)   \
  X(INT, uint32_t, dwHeadLen, 1, 0)    \
  X(INT, uint32_t, dwBodyLen, 1, 0)
struct MarlBase {
  MARL_BASE_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

// MarlExtend, by the head's command; other commands carry a bare head.
#define MARL_EXTEND_MEMBERS(M)                       \
  M(MARL_CMD_SYN, MarlSyn, stSyn)                    \
  M(MARL_CMD_ACK, MarlAck, stAck)                    \
  M(MARL_CMD_DATA, MarlData, stData)                 \
  M(MARL_CMD_TRANS_DATA, MarlTransData, stTransData) \
  M(MARL_CMD_HEARTBEAT, MarlHeartBeat, stHeartBeat)
union MarlExtend {
  MARL_EXTEND_MEMBERS(BREL_UNION_MEMBER_DECLARE)
  BREL_UNION_OPERATIONS(11, 1)
  BREL_UNION_DUMP
};

struct MarlPkg {
  MarlBase stBase;
  MarlExtend stExtend;

  static constexpr uint16_t kCurrentVersion = 11;
  static constexpr uint16_t kBaseVersion = 1;

  // Zeroes head and extension.
  void init() { std::memset(this, 0, sizeof(*this)); }

  // Appends head and extension at the cursor with the cut version (0 or above 11 means 11),
  // then writes the cut version into wHeadVersion and the bytes written into dwHeadLen on the
  // wire; the record keeps the caller's values of those two fields.
  int pack(BrelWriteBuf& buf, uint16_t cutVer);

  // Reads a packet whose version comes from its own wHeadVersion (cutVer is ignored): -2 when
  // fewer than dwHeadLen bytes are there, -20 for a version outside 1 to 11.
  int unpack(BrelReadBuf& buf, uint16_t cutVer = 0);

  // The buffer forms: -19 for null memory; *used (when given) is the bytes written or
  // consumed, also after a failure. After a pack, *used is where the payload begins.
  int packToBuffer(void* mem, size_t size, size_t* used = nullptr, uint16_t cutVer = 0);
  int unpackFromBuffer(const void* mem, size_t size, size_t* used = nullptr, uint16_t cutVer = 0);

  // The indented text dump of head and extension.
  int visualize(BrelWriteBuf& buf, int level, char separator);
  int visualizeToBuffer(void* mem, size_t size, size_t* used, int level, char separator);
};

#pragma once

// The direct Brel transport's message: a 28-byte head and a body chosen by the head's command;
// the payload follows outside the record. The message set has one version, 1.
//
//   offset  field          type
//   0       bMagic         uint8   91 (0x5B)
//   1       bVersion       uint8   written by the pack (always 1)
//   2       bCmdId         uint8   18 upload, 19 download, 20 close notice
//   3       bKeyMode       uint8
//   4       bEncInfo       uint8
//   5       bCompressInfo  uint8
//   6       wPrtLen        uint16  head plus body, written by the pack
//   8       dwLoadLen      uint32  payload after the record
//   12      ullGameID      uint64
//   20      ullReserve1    uint64

#include <cstddef>
#include <cstdint>

#include "brel/classic/BrelClassicCodec.h"

constexpr uint8_t BREL_API_MAGIC = 91;
constexpr size_t BREL_API_HEAD_SIZE = 28;

enum BrelApiCommand : uint8_t {
  BREL_API_CMD_UPLOAD = 18,
  BREL_API_CMD_DOWNLOAD = 19,
  BREL_API_CMD_CLOSE_NOTIFY = 20,
};

#define BREL_API_HEAD_FIELDS(X)        \
  X(INT, uint8_t, bMagic, 1, 0)        \
  X(INT, uint8_t, bVersion, 1, 0)      \
  X(INT, uint8_t, bCmdId, 1, 0)        \
  X(INT, uint8_t, bKeyMode, 1, 0)      \
  X(INT, uint8_t, bEncInfo, 1, 0)      \
  X(INT, uint8_t, bCompressInfo, 1, 0) \
  X(INT, uint16_t, wPrtLen, 1, 0)      \
  X(INT, uint32_t, dwLoadLen, 1, 0)    \
  X(INT, uint64_t, ullGameID, 1, 0)    \
  X(INT, uint64_t, ullReserve1, 1, 0)
struct BrelApiHead {
  BREL_API_HEAD_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
};

#define BREL_API_STR_BODY_FIELDS(X) \
  X(TEXT, szServiceName, 1024, 1)   \
  X(TEXT, szAccount, 1024, 1)       \
  X(INT, uint64_t, ullTimeStamp, 1, 0)
struct BrelApiStrBody {
  BREL_API_STR_BODY_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
};

#define BREL_API_INT_BODY_FIELDS(X)  \
  X(INT, uint32_t, dwReason, 1, 0)   \
  X(INT, uint32_t, dwExcode, 1, 0)   \
  X(INT, uint32_t, dwNorbinID, 1, 0) \
  X(INT, uint16_t, wNorbinPort, 1, 0)
struct BrelApiIntBody {
  BREL_API_INT_BODY_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
};

#define BREL_API_BODY_MEMBERS(M)                          \
  M(BREL_API_CMD_UPLOAD, BrelApiStrBody, stMsgUpload)     \
  M(BREL_API_CMD_DOWNLOAD, BrelApiStrBody, stMsgDownload) \
  M(BREL_API_CMD_CLOSE_NOTIFY, BrelApiIntBody, stMsgCloseNotify)
union BrelApiBody {
  BREL_API_BODY_MEMBERS(BREL_UNION_MEMBER_DECLARE)
  BREL_UNION_OPERATIONS(1, 1)
};

struct BrelApiPkg {
  BrelApiHead stHead;
  BrelApiBody stBody;

  static constexpr uint16_t kCurrentVersion = 1;
  static constexpr uint16_t kBaseVersion = 1;

  // Zeroes the head and the body (which the zero command would not select).
  void init() { std::memset(this, 0, sizeof(*this)); }

  // Any cut version other than 1 means 1. bVersion and wPrtLen are written by the pack on the
  // wire; the record keeps the caller's values.
  int pack(BrelWriteBuf& buf, uint16_t cutVer = 1);
  // The version comes from the message (cutVer is ignored): -2 when fewer than wPrtLen bytes
  // are there, -20 for a version byte other than 1.
  int unpack(BrelReadBuf& buf, uint16_t cutVer = 1);

  int packToBuffer(void* mem, size_t size, size_t* used = nullptr, uint16_t cutVer = 1);
  int unpackFromBuffer(const void* mem, size_t size, size_t* used = nullptr, uint16_t cutVer = 1);
};

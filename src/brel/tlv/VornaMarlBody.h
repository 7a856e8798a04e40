#pragma once

// The command bodies of the slim Marl protocol: VornaMarlBody, one block that holds the body
// of any command, and the structs it carries. A body message is a frame around one field
// whose id is the command id; the command is given to the writer and reported by the reader.

#include <cstddef>
#include <cstdint>

#include "brel/tlv/BrelTlvCodec.h"
#include "brel/tlv/VornaMarlTypes.h"

// Body of 0x2002, and the enclosed reply of an ACK body.
struct VornaMarlAuthRsp {
  VornaMarlAccount stAccount;
  uint16_t wAuthType;
  char szAtk[256];
  char szExtend[256];
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body of 0x1002.
struct VornaMarlAckBody {
  uint8_t bHasAuthInfo;  // 0 or 1
  VornaMarlAuthRsp stAuthResInfo;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body of 0x3002: the client's place in the server's queue.
struct VornaMarlWait {
  uint32_t dwPosition;
  uint32_t dwTotal;
  uint32_t dwRoughTime;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body of 0x5001, the client's stop request.
struct VornaMarlCStop {
  uint32_t dwReserved;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body of 0x5002, the server's stop notice.
struct VornaMarlSStop {
  uint32_t dwCode;
  uint32_t dwExErrCode;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body of 0x6002: the session is started.
struct VornaMarlBingo {
  VornaMarlRelayInfo stRelayInfo;
  uint8_t bCompressMethod;
  uint32_t dwCompressLimit;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body of 0x7001.
struct VornaMarlAuthRefreshReq {
  uint32_t dwReserved;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body of 0x7002.
struct VornaMarlAuthRefreshNotify {
  uint16_t wAuthType;
  uint16_t wAtkLen;  // at most 1024
  uint8_t szAtk[1024];
  uint32_t dwAtkExpireIn;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body of 0x8002: the server the session was moved to.
struct VornaMarlRouteChange {
  uint64_t ullServerID;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Body by command id. Commands 0, 0x1001 and 0x4013 carry one meaningless byte.
union VornaMarlBody {
  int8_t chNull;                                   // 0
  int8_t chSyn;                                    // 0x1001
  VornaMarlAckBody stAck;                          // 0x1002
  VornaMarlAuthReq stAuthReq;                      // 0x2001
  VornaMarlAuthRsp stAuthRsp;                      // 0x2002
  VornaMarlWait stWait;                            // 0x3002
  int8_t chData;                                   // 0x4013
  VornaMarlCStop stCStop;                          // 0x5001
  VornaMarlSStop stSStop;                          // 0x5002
  VornaMarlBingo stBingo;                          // 0x6002
  VornaMarlAuthRefreshReq stAuthRefreshReq;        // 0x7001
  VornaMarlAuthRefreshNotify stAuthRefreshNotify;  // 0x7002
  VornaMarlRouteChange stRouteChange;              // 0x8002
  BREL_TLV_UNION_OPS;

  // Frames and packs the member of command into memory (magic 0xAA when varint, else
  // 0x99). -33 for a command without a member; otherwise as VornaMarlPkg::packTLV.
  int packTLV(uint32_t command, void* memory, size_t size, size_t* usedLength, bool varint) const;
  // Checks the frame and reads the body's one field; on success *command (when given) is
  // its id, also for an id without a member, whose value is skipped.
  int unpackTLV(uint32_t* command, const void* memory, size_t length, size_t* consumedLength);
};

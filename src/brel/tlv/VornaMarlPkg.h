#pragma once

// The slim Marl packet head: VornaMarlPkg, the head VornaMarlBase and the head extension
// VornaMarlExtend chosen by the head's command, with the SYN, ACK and DATA extensions.

#include <cstddef>
#include <cstdint>

#include "brel/tlv/BrelTlvCodec.h"
#include "brel/tlv/VornaMarlTypes.h"

constexpr uint16_t kVornaMarlMagic = 0x4366;

struct VornaMarlBase {
  uint16_t wMagic;  // 0x4366
  uint16_t wHeadVersion;
  uint16_t wBodyVersion;
  uint16_t wCommand;  // selects the extension; on unpack, the extension's field id
  uint32_t dwTimeStamp;
  uint8_t bEncrypted;
  uint32_t dwSequence;
  uint32_t dwHeadLen;
  uint32_t dwBodyLen;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Extension of 0x1001, the connection request.
struct VornaMarlSyn {
  uint8_t bKeyMethod;  // selects stKeyInfo
  VornaMarlKeyInfoReq stKeyInfo;
  uint8_t bEncMethod;
  int64_t llGameID;
  int32_t iUnitID;
  int32_t iClientType;
  VornaMarlAccount stAccount;
  uint8_t bHasRelayInfo;  // 0 or 1
  VornaMarlRelayReqInfo stRelayReqInfo;
  uint8_t bHasAuthInfo;  // 0 or 1
  VornaMarlAuthReq stAuthReqInfo;
  uint8_t bSupportCompressMethodList;
  uint8_t bRouteFlag;  // selects stRouteInfo
  VornaMarlRouteInfo stRouteInfo;
  uint32_t dwReserved;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Extension of 0x1002, the key reply.
struct VornaMarlAck {
  uint8_t bEncMethod;
  uint8_t bKeyMethod;  // selects stKeyInfo
  VornaMarlKeyInfoRsp stKeyInfo;
  uint8_t bCompressMethod;
  uint32_t dwCompressLimit;
  uint32_t dwReserved;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Extension of 0x4013, the data header.
struct VornaMarlData {
  uint8_t bCompressFlag;
  uint8_t bAllowLost;
  uint8_t bRouteFlag;  // selects stRouteInfo
  VornaMarlRouteInfo stRouteInfo;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Head extension by command. Commands without an extension struct carry one byte, the
// storage's first byte, which has no meaning.
union VornaMarlExtend {
  int8_t chNull;               // 0
  VornaMarlSyn stSyn;          // 0x1001
  VornaMarlAck stAck;          // 0x1002
  int8_t chAuthReq;            // 0x2001
  int8_t chAuthRsp;            // 0x2002
  int8_t chWait;               // 0x3002
  VornaMarlData stData;        // 0x4013
  int8_t chCStop;              // 0x5001
  int8_t chSStop;              // 0x5002
  int8_t chBingo;              // 0x6002
  int8_t chAuthRefreshReq;     // 0x7001
  int8_t chAuthRefreshNotify;  // 0x7002
  int8_t chRouteChange;        // 0x8002
  BREL_TLV_UNION_OPS;
};

struct VornaMarlPkg {
  VornaMarlBase stBase;
  VornaMarlExtend stExtend;  // selected by stBase.wCommand
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;

  // Frames and packs the packet into memory (magic 0xAA when varint, else 0x99). The used
  // length is reported whatever the result. 0, or -19 for null or empty memory, -1 when it
  // is full, or the code of the first failing field.
  int packTLV(void* memory, size_t size, size_t* usedLength, bool varint) const;
  // Checks the frame and unpacks the packet in the form its magic names; the consumed
  // length is reported whatever the result.
  int unpackTLV(const void* memory, size_t length, size_t* consumedLength);
};

#pragma once

// Records of the slim Marl protocol that the packet head and the command bodies share: key
// material, account, authentication, relay and route. Each is a plain value zeroed by its
// owner; field ids and kinds are in the field tables of VornaMarlTypes.cpp. Every struct ends
// with its presence mask (bit n - 1: the n-th field arrived in the last unpack).

#include <cstdint>

#include "brel/tlv/BrelTlvCodec.h"

// Raw Diffie-Hellman request: the client's public value.
struct VornaMarlRawDHReq {
  uint16_t wA_size;  // at most 64
  uint8_t szDH_A[64];
  uint8_t szDH_p[64];  // always written whole
  uint32_t dwPresenceMask;

  // Zeroes the size, both arrays and the presence mask; returns 0.
  int init();
  BREL_TLV_STRUCT_OPS;
};

// Encrypted key material (in both key unions).
struct VornaMarlEncDH {
  uint8_t bEncMethod;
  uint16_t wEncInfoLen;  // at most 1024
  uint8_t szEncryptedInfo[1024];
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// The session key chosen by the server.
struct VornaMarlKey {
  uint8_t bLength;  // at most 128
  uint8_t szValue[128];
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Raw Diffie-Hellman reply: the server's public value.
struct VornaMarlRawDHRsp {
  uint16_t wB_size;  // at most 64
  uint8_t szDH_B[64];
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Key material of the SYN, by its key method: 0 none, 3 raw DH, 4 encrypted.
union VornaMarlKeyInfoReq {
  int8_t chNull;
  VornaMarlRawDHReq stReqByRawDH;
  VornaMarlEncDH stReqByEncDH;
  BREL_TLV_UNION_OPS;
};

// Key material of the ACK, by its key method: 0 none, 2 key, 3 raw DH, 4 encrypted.
union VornaMarlKeyInfoRsp {
  int8_t chNull;
  VornaMarlKey stKey;
  VornaMarlRawDHRsp stRspByRawDH;
  VornaMarlEncDH stRspByEncDH;
  BREL_TLV_UNION_OPS;
};

// The account value, by its format: 0 none, 1 32-bit, 2 64-bit, 3 text.
union VornaMarlAccountValue {
  int8_t chNull;
  uint32_t dwUINT32;
  uint64_t ullUINT64;
  char szSTRING[256];
  BREL_TLV_UNION_OPS;
};

struct VornaMarlAccount {
  uint16_t wType;
  uint8_t bFormat;  // selects stValue
  VornaMarlAccountValue stValue;
  uint64_t ullUid;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

struct VornaMarlOAuthData {
  char szAccessToken[256];
  char szExtend[256];
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Authentication request (in the SYN, and the body of AUTH_REQ). Field id 3 is not used.
struct VornaMarlAuthReq {
  uint16_t wAuthType;
  char szGameToken[256];
  uint32_t dwXVornaTimestamp;
  char szXVornaTokenVersion[8];
  VornaMarlOAuthData stOAuthData;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// The session's relay information, kept from the BINGO and sent back when resuming.
struct VornaMarlRelayInfo {
  uint32_t dwPosition;
  uint8_t szIdentity[16];  // always written whole
  uint64_t ullServerID;
  int64_t llSessionID;
  uint8_t bServerType;
  char szStartServiceName[128];
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

struct VornaMarlRelayReqInfo {
  int32_t iRelayType;
  VornaMarlRelayInfo stRelayInfo;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

struct VornaMarlSpecifyZone {
  uint32_t dwTypeID;
  uint32_t dwZoneID;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

struct VornaMarlSpecifyServer {
  uint64_t ullServerID;
  uint8_t bServerType;
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

struct VornaMarlSpecifyName {
  char szServiceName[128];
  uint32_t dwPresenceMask;
  BREL_TLV_STRUCT_OPS;
};

// Route, by a route flag: 0 none, 1 zone, 2 server, 3 login position, 4 service name.
union VornaMarlRouteInfo {
  int8_t chNull;
  VornaMarlSpecifyZone stSpecifyZone;
  VornaMarlSpecifyServer stSpecifyServer;
  int8_t chLOGINPOSITION;
  VornaMarlSpecifyName stSpecifyName;
  BREL_TLV_UNION_OPS;
};

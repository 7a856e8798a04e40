#pragma once

// The records carried in the extension of a Marl packet (the connection request, the key
// reply, the data and trans-data headers, the heartbeat) and the records nested in them, some
// of which the command bodies share. Each record's fields are listed once below, in wire
// order; the list drives the declaration, pack, unpack and dump (see BrelClassicCodec.h).

#include <cstdint>

#include "brel/classic/BrelClassicCodec.h"

// MarlRawDHReq: the client's Diffie-Hellman public value A and the prime p (always 64 bytes).
#define MARL_RAW_DH_REQ_FIELDS(X)                       \
  X(COUNTED, uint16_t, wA_size, uint8_t, szDH_A, 64, 1) \
  X(FIXED, szDH_p, 64, 1)
struct MarlRawDHReq {
  MARL_RAW_DH_REQ_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

// MarlEncDH: encrypted key material.
#define MARL_ENC_DH_FIELDS(X)       \
  X(INT, uint8_t, bEncMethod, 1, 0) \
  X(COUNTED, uint16_t, wEncInfoLen, uint8_t, szEncryptedInfo, 1024, 1)
struct MarlEncDH {
  MARL_ENC_DH_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

// MarlKeyInfoReq, by the key-making method of the SYN.
#define MARL_KEY_INFO_REQ_MEMBERS(M) \
  M(3, MarlRawDHReq, stReqByRawDH)   \
  M(4, MarlEncDH, stReqByEncDH)
union MarlKeyInfoReq {
  MARL_KEY_INFO_REQ_MEMBERS(BREL_UNION_MEMBER_DECLARE)
  BREL_UNION_OPERATIONS(1, 1)
  BREL_UNION_DUMP
};

// MarlAccountValue, by the account format: 1 a uint32, 2 a uint64, 3 a text of 256. Its dump
// writes the value's field line directly, without a member label.
union MarlAccountValue {
  uint32_t dwUINT32;
  uint64_t ullUINT64;
  char szSTRING[256];
  BREL_UNION_OPERATIONS(1, 1)
  BREL_UNION_DUMP
};

#define MARL_ACCOUNT_FIELDS(X)   \
  X(INT, uint16_t, wType, 1, 0)  \
  X(INT, uint8_t, bFormat, 1, 0) \
  X(UNION, MarlAccountValue, stValue, bFormat, 1)
// The wire form of the account lives in the codec's namespace: the protocol clients' callers
// hand them an account record of their own under the same global name.
namespace BrelClassic {
struct MarlAccount {
  MARL_ACCOUNT_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};
}  // namespace BrelClassic

// MarlRelayInfo: the session a resume names (also in the BINGO body).
#define MARL_RELAY_INFO_FIELDS(X)    \
  X(INT, uint32_t, dwPosition, 1, 0) \
  X(FIXED, szIdentity, 16, 1)        \
  X(INT, uint64_t, ullServerID, 9, 0)
struct MarlRelayInfo {
  MARL_RELAY_INFO_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(9, 1)
  BREL_RECORD_DUMP
};

#define MARL_RELAY_REQ_INFO_FIELDS(X) \
  X(INT, int32_t, iRelayType, 1, 0)   \
  X(NESTED, MarlRelayInfo, stRelayInfo, 1)
struct MarlRelayReqInfo {
  MARL_RELAY_REQ_INFO_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(9, 1)
  BREL_RECORD_DUMP
};

#define MARL_AUTH_APP_ID_FIELDS(X) X(COUNTED, uint16_t, wSize, uint8_t, szAppID, 64, 1)
struct MarlAuthAppID {
  MARL_AUTH_APP_ID_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

#define MARL_AUTH_REQ_DATA_FIELDS(X) X(COUNTED, uint16_t, wAuthLen, uint8_t, szAuthInfo, 4096, 1)
struct MarlAuthReqData {
  MARL_AUTH_REQ_DATA_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

// MarlAuthReqInfo: authentication in the SYN, and the content of the AUTH_REQ body.
#define MARL_AUTH_REQ_INFO_FIELDS(X)       \
  X(INT, uint16_t, wAuthType, 1, 0)        \
  X(NESTED, MarlAuthAppID, stAuthAppID, 1) \
  X(NESTED, MarlAuthReqData, stAuthReqData, 1)
struct MarlAuthReqInfo {
  MARL_AUTH_REQ_INFO_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

// The route members exist from version 9 on.
#define MARL_SPECIFY_ZONE_FIELDS(X) \
  X(INT, uint32_t, dwTypeID, 1, 0)  \
  X(INT, uint32_t, dwZoneID, 1, 0)
struct MarlSpecifyZone {
  MARL_SPECIFY_ZONE_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(9, 9)
  BREL_RECORD_DUMP
};

#define MARL_SPECIFY_SERVER_FIELDS(X) X(INT, uint64_t, ullServerID, 1, 0)
struct MarlSpecifyServer {
  MARL_SPECIFY_SERVER_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(9, 9)
  BREL_RECORD_DUMP
};

#define MARL_SPECIFY_NAME_FIELDS(X) X(TEXT, szServiceName, 128, 1)
struct MarlSpecifyName {
  MARL_SPECIFY_NAME_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(9, 9)
  BREL_RECORD_DUMP
};

#define MARL_SPECIFY_NAME_DATA_FIELDS(X) \
  X(TEXT, szServiceName, 128, 1)         \
  X(TEXT, szUserData, 128, 1)
struct MarlSpecifyNameData {
  MARL_SPECIFY_NAME_DATA_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(9, 9)
  BREL_RECORD_DUMP
};

// MarlRouteInfo, by the route flag; below version 9 it cannot be encoded at all.
#define MARL_ROUTE_INFO_MEMBERS(M)         \
  M(1, MarlSpecifyZone, stSpecifyZone)     \
  M(2, MarlSpecifyServer, stSpecifyServer) \
  M(5, MarlSpecifyName, stSpecifyName)     \
  M(6, MarlSpecifyNameData, stSpecifyNameData)
union MarlRouteInfo {
  MARL_ROUTE_INFO_MEMBERS(BREL_UNION_MEMBER_DECLARE)
  BREL_UNION_OPERATIONS(9, 9)
  BREL_UNION_DUMP
};

// MarlSyn (command 0x1001): the connection request.
#define MARL_SYN_FIELDS(X)                                        \
  X(INT, uint8_t, bKeyMethod, 1, 0)                               \
  X(UNION, MarlKeyInfoReq, stKeyInfo, bKeyMethod, 1)              \
  X(INT, uint8_t, bEncMethod, 1, 0)                               \
  X(INT, uint32_t, dwServiceID, 1, 0)                             \
  X(INT, int32_t, iClientType, 1, 0)                              \
  X(NESTED, BrelClassic::MarlAccount, stAccount, 1)               \
  X(INT, uint32_t, dwTransMask, 4, 0)                             \
  X(INT, uint32_t, dwReserved2, 4, 0)                             \
  X(OPTIONAL, bHasRelayInfo, MarlRelayReqInfo, stRelayReqInfo, 1) \
  X(OPTIONAL, bHasAuthInfo, MarlAuthReqInfo, stAuthReqInfo, 1)    \
  X(INT, uint8_t, bSupportCompressMethodList, 5, 0)               \
  X(INT, uint8_t, bRouteFlag, 9, 0)                               \
  X(UNION, MarlRouteInfo, stRouteInfo, bRouteFlag, 9)             \
  X(INT, uint32_t, dwReserved, 5, 0)                              \
  X(COUNTED, uint16_t, wCTraceIDLen, uint8_t, szCTraceID, 64, 11)
struct MarlSyn {
  MARL_SYN_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(11, 1)
  BREL_RECORD_DUMP
};

// The key chosen by the server.
#define MARL_KEY_FIELDS(X) X(COUNTED, uint8_t, bLength, uint8_t, szValue, 128, 1)
struct MarlKey {
  MARL_KEY_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

#define MARL_RAW_DH_RSP_FIELDS(X) X(COUNTED, uint16_t, wB_size, uint8_t, szDH_B, 64, 1)
struct MarlRawDHRsp {
  MARL_RAW_DH_RSP_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

// MarlKeyInfoRsp, by the key-making method of the ACK.
#define MARL_KEY_INFO_RSP_MEMBERS(M) \
  M(2, MarlKey, stKey)               \
  M(3, MarlRawDHRsp, stRspByRawDH)   \
  M(4, MarlEncDH, stRspByEncDH)
union MarlKeyInfoRsp {
  MARL_KEY_INFO_RSP_MEMBERS(BREL_UNION_MEMBER_DECLARE)
  BREL_UNION_OPERATIONS(1, 1)
  BREL_UNION_DUMP
};

// MarlAck (command 0x1002): the key reply. Below version 5 the compression limit defaults to
// 1024 on unpack.
#define MARL_ACK_FIELDS(X)                           \
  X(INT, uint8_t, bKeyMethod, 1, 0)                  \
  X(UNION, MarlKeyInfoRsp, stKeyInfo, bKeyMethod, 1) \
  X(INT, uint8_t, bCompressMethod, 5, 0)             \
  X(INT, uint32_t, dwCompressLimit, 5, 1024)         \
  X(INT, uint32_t, dwReserved, 5, 0)
struct MarlAck {
  MARL_ACK_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(5, 1)
  BREL_RECORD_DUMP
};

// MarlData (command 0x4013): the data header. The splitter count is 8-bit over 254 slots.
#define MARL_DATA_FIELDS(X)                           \
  X(INT, uint8_t, bCompressFlag, 1, 0)                \
  X(INT, uint8_t, bAllowLost, 9, 0)                   \
  X(INT, uint8_t, bRouteFlag, 9, 0)                   \
  X(UNION, MarlRouteInfo, stRouteInfo, bRouteFlag, 9) \
  X(COUNTED, uint8_t, bMsgSplitterCount, uint16_t, msgSplitter, 254, 10)
struct MarlData {
  MARL_DATA_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(10, 1)
  BREL_RECORD_DUMP
};

// MarlTransData (command 0x4023).
#define MARL_TRANS_DATA_FIELDS(X)                                    \
  X(INT, uint32_t, dwTransType, 1, 0)                                \
  X(INT, uint32_t, dwSeq, 1, 0)                                      \
  X(COUNTED, uint16_t, wExtendDataLen, uint8_t, szExtendData, 64, 1) \
  X(INT, uint32_t, dwReserve1, 1, 0)                                 \
  X(INT, uint32_t, dwReserve2, 1, 0)
struct MarlTransData {
  MARL_TRANS_DATA_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

// MarlHeartBeat (command 0x9001).
#define MARL_HEART_BEAT_FIELDS(X)      \
  X(INT, uint32_t, dwSeq, 1, 0)        \
  X(INT, uint64_t, ullTimeStamp, 1, 0) \
  X(INT, uint32_t, dwReserve1, 1, 0)   \
  X(INT, uint32_t, dwReserve2, 1, 0)   \
  X(INT, uint32_t, dwReserve3, 1, 0)
struct MarlHeartBeat {
  MARL_HEART_BEAT_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
  BREL_RECORD_DUMP
};

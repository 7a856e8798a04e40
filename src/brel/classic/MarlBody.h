#pragma once

// The bodies of the Marl commands (the union MarlBody, chosen by the head's command) and the
// authentication extension MarlAuthExtInfo that the client packs into its AUTH_REQ. The bodies
// have no text dump.

#include <cstddef>
#include <cstdint>

#include "brel/classic/BrelClassicCodec.h"
#include "brel/classic/MarlExtension.h"
#include "brel/classic/MarlPkg.h"

// The account as the server confirms it; the user id exists from version 4 on.
#define MARL_AUTH_ACCOUNT_FIELDS(X)               \
  X(INT, uint16_t, wType, 1, 0)                   \
  X(INT, uint8_t, bFormat, 1, 0)                  \
  X(UNION, MarlAccountValue, stValue, bFormat, 1) \
  X(INT, uint64_t, ullUid, 4, 0)
struct MarlAuthAccount {
  MARL_AUTH_ACCOUNT_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(4, 1)
};

// AUTH_RSP (0x2002), also delivered inside an ACK body.
#define MARL_AUTH_RSP_FIELDS(X)                          \
  X(NESTED, MarlAuthAccount, stAccount, 1)               \
  X(INT, uint16_t, wAuthType, 1, 0)                      \
  X(COUNTED, uint16_t, wAtkLen, uint8_t, szAtk, 4096, 1) \
  X(INT, uint32_t, dwAtkExpireIn, 1, 0)                  \
  X(COUNTED, uint16_t, wRtkLen, uint8_t, szRtk, 1024, 1) \
  X(INT, uint32_t, dwRtkExpireIn, 1, 0)                  \
  X(INT, uint16_t, wAuthExDataVersion, 1, 0)             \
  X(COUNTED, uint16_t, wAuthExDataLen, uint8_t, szAuthExData, 1024, 1)
struct MarlAuthRsp {
  MARL_AUTH_RSP_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(4, 1)
};

// ACK body (0x1002).
#define MARL_ACK_BODY_FIELDS(X)                            \
  X(OPTIONAL, bHasAuthInfo, MarlAuthRsp, stAuthResInfo, 1) \
  X(COUNTED, uint16_t, wSTraceIDLen, uint8_t, szSTraceID, 64, 11)
struct MarlAckBody {
  MARL_ACK_BODY_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(11, 1)
};

// AUTH_REQ (0x2001).
#define MARL_AUTH_REQ_FIELDS(X)                \
  X(NESTED, MarlAuthReqInfo, stAuthContent, 1) \
  X(COUNTED, uint16_t, wTransDataLen, uint8_t, szTransData, 256, 11)
struct MarlAuthReq {
  MARL_AUTH_REQ_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(11, 1)
};

// WAIT (0x3002): the place in the server's login queue.
#define MARL_WAIT_FIELDS(X)          \
  X(INT, uint32_t, dwPosition, 1, 0) \
  X(INT, uint32_t, dwTotal, 1, 0)    \
  X(INT, uint32_t, dwRoughTime, 1, 0)
struct MarlWait {
  MARL_WAIT_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
};

// The stop request (0x5001) and the token refresh request (0x7001) share one encoding.
#define MARL_RESERVED_ONLY_FIELDS(X) X(INT, uint32_t, dwReserved, 1, 0)
struct MarlCStop {
  MARL_RESERVED_ONLY_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
};
struct MarlAuthRefreshReq {
  MARL_RESERVED_ONLY_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
};

// Stop notice from the server (0x5002).
#define MARL_SSTOP_FIELDS(X)           \
  X(INT, uint32_t, dwCode, 1, 0)       \
  X(INT, uint32_t, dwExErrCode, 2, 0)  \
  X(INT, uint32_t, dwNorbinIp, 10, 0)  \
  X(INT, uint16_t, wNorbinPort, 10, 0) \
  X(TEXT, szNorbinId, 32, 10)
struct MarlSStop {
  MARL_SSTOP_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(10, 1)
};

// BINGO (0x6002): the session starts. Below version 8 the compression limit defaults to 1024.
#define MARL_BINGO_FIELDS(X)                 \
  X(NESTED, MarlRelayInfo, stRelayInfo, 1)   \
  X(INT, uint8_t, bCompressMethod, 8, 0)     \
  X(INT, uint32_t, dwCompressLimit, 8, 1024) \
  X(INT, uint32_t, dwTransMask, 12, 0)       \
  X(INT, uint32_t, dwReserve1, 12, 0)        \
  X(INT, uint32_t, dwReserve2, 12, 0)        \
  X(INT, uint32_t, dwReserve3, 12, 0)
struct MarlBingo {
  MARL_BINGO_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(12, 1)
};

// Token refresh notice (0x7002).
#define MARL_AUTH_REFRESH_NOTIFY_FIELDS(X)               \
  X(INT, uint16_t, wAuthType, 1, 0)                      \
  X(COUNTED, uint16_t, wAtkLen, uint8_t, szAtk, 4096, 1) \
  X(INT, uint32_t, dwAtkExpireIn, 1, 0)
struct MarlAuthRefreshNotify {
  MARL_AUTH_REFRESH_NOTIFY_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
};

// Route change (0x8002).
#define MARL_ROUTE_CHANGE_FIELDS(X) X(INT, uint64_t, ullServerID, 1, 0)
struct MarlRouteChange {
  MARL_ROUTE_CHANGE_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(1, 1)
};

#define MARL_BODY_MEMBERS(M)                                                  \
  M(MARL_CMD_ACK, MarlAckBody, stAck)                                         \
  M(MARL_CMD_AUTH_REQ, MarlAuthReq, stAuthReq)                                \
  M(MARL_CMD_AUTH_RSP, MarlAuthRsp, stAuthRsp)                                \
  M(MARL_CMD_WAIT, MarlWait, stWait)                                          \
  M(MARL_CMD_CSTOP, MarlCStop, stCStop)                                       \
  M(MARL_CMD_SSTOP, MarlSStop, stSStop)                                       \
  M(MARL_CMD_BINGO, MarlBingo, stBingo)                                       \
  M(MARL_CMD_AUTH_REFRESH_REQ, MarlAuthRefreshReq, stAuthRefreshReq)          \
  M(MARL_CMD_AUTH_REFRESH_NOTIFY, MarlAuthRefreshNotify, stAuthRefreshNotify) \
  M(MARL_CMD_ROUTE_CHANGE, MarlRouteChange, stRouteChange)
union MarlBody {
  MARL_BODY_MEMBERS(BREL_UNION_MEMBER_DECLARE)
  BREL_UNION_OPERATIONS(12, 1)

  // The buffer forms with the command as selector: -19 for null memory; *used (when given)
  // is the bytes written or consumed, also after a failure.
  int packToBuffer(uint32_t command, void* mem, size_t size, size_t* used = nullptr,
                   uint16_t cutVer = 0);
  int unpackFromBuffer(uint32_t command, const void* mem, size_t size, size_t* used = nullptr,
                       uint16_t cutVer = 0);
};

// The token blocks of the authentication extension; like it, they exist only at version 5.
#define MARL_ACCESS_TOKEN_FIELDS(X)                     \
  X(COUNTED, uint16_t, wSize, uint8_t, szData, 3072, 1) \
  X(INT, uint32_t, dwExpire, 1, 0)                      \
  X(INT, uint32_t, dwRSV32, 1, 0)                       \
  X(INT, uint64_t, ullRSV64, 1, 0)
struct MarlAccessToken {
  MARL_ACCESS_TOKEN_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(5, 5)
};

#define MARL_AUTH_TOKEN_FIELDS(X)                      \
  X(COUNTED, uint16_t, wSize, uint8_t, szData, 256, 1) \
  X(INT, uint32_t, dwExpire, 1, 0)                     \
  X(INT, uint32_t, dwRSV32, 1, 0)                      \
  X(INT, uint64_t, ullRSV64, 1, 0)
struct MarlAuthToken {
  MARL_AUTH_TOKEN_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(5, 5)
};

// The authentication extension: four optional token blocks behind presence bytes.
#define MARL_AUTH_EXT_INFO_FIELDS(X)              \
  X(OPTIONAL, bHasATK, MarlAccessToken, stATK, 1) \
  X(OPTIONAL, bHasRTK, MarlAuthToken, stRTK, 1)   \
  X(OPTIONAL, bHasCode, MarlAuthToken, stCode, 1) \
  X(OPTIONAL, bHasRSV, MarlAuthToken, stRSV, 1)
struct MarlAuthExtInfo {
  MARL_AUTH_EXT_INFO_FIELDS(BREL_DECLARE)
  BREL_RECORD_OPERATIONS(5, 5)

  // -19 for null memory; *used (when given) is the bytes written, also after a failure.
  int packToBuffer(void* mem, size_t size, size_t* used = nullptr, uint16_t cutVer = 0);
};

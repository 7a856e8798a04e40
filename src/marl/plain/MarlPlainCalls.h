#pragma once

// The calls of the plain protocol client (classic encoding) whose arguments are the client's
// own: lifecycle, settings, connection and data. The calls that take the records shared with
// the slim client (MarlAccount, MarlEvent, MarlQueueInfo) are declared in MarlPlainApi.h, which
// includes this header; callers include that one.
//
// Every call returns 0 for success or a negative code of the client's table
// (marlapi_error_string) unless it says it returns a value. A handle is used by one thread at a
// time; the client has no threads, no timers and makes no retries.

#include <cstdint>

struct MarlHandle;

// A route value whose meaning follows the route type: 1 two 32-bit values (type id, zone id),
// 2 a 64-bit server id, 4 a 128-byte name, 5 a 128-byte name followed by 128 bytes of data.
struct MarlRouteParam {
  union {
    struct {
      uint32_t dwTypeID;
      uint32_t dwZoneID;
    } stZone;
    uint64_t ullServerID;
    char szName[128];
    struct {
      char szName[128];
      char szUserData[128];
    } stNameData;
    char szValue[256];
  };
};

// Route types of the data packets.
enum : int {
  kMarlRouteNone = 0,
  kMarlRouteZone = 1,
  kMarlRouteServer = 2,
  kMarlRouteDefault = 3,  // the route the server keeps for the session
  kMarlRouteName = 4,
  kMarlRouteNameData = 5,
};

// Key modes.
enum : int {
  kMarlKeyNone = 0,      // no key
  kMarlKeyAnnounce = 1,  // announced in the SYN only; no key is made
  kMarlKeyInAck = 2,     // the key travels in the ACK
  kMarlKeyRawDh = 3,     // Diffie-Hellman
};

// Compression methods chosen by the server.
enum : int {
  kMarlComprNone = 0,
  kMarlComprLz4 = 1,
  kMarlComprZlib = 2,
};

// ---- Lifecycle ----
int marlapi_create(MarlHandle** a_ppHandle);
int marlapi_init_ex(MarlHandle* a_pHandle, int a_iServiceID, int a_iClientType, int a_iAuthType,
                    int a_iEncMethod, int a_iKeyMode, int a_iSendBuffLen, int a_iRecvBuffLen,
                    int a_iNormalize);
int marlapi_normalize(MarlHandle* a_pHandle);
int marlapi_fini(MarlHandle* a_pHandle);
// Closes the handle's connection (if any) first, then finishes and frees it.
int marlapi_destroy(MarlHandle** a_ppHandle);

// ---- Settings ----
int marlapi_set_appid(MarlHandle* a_pHandle, const char* a_pszAppID, int a_iLen);
void marlapi_set_client_type(MarlHandle* a_pHandle, int a_iClientType);
int marlapi_set_brel_version(MarlHandle* a_pHandle, int a_iHeadVersion, int a_iBodyVersion);
int marlapi_set_route_info(MarlHandle* a_pHandle, int a_iRouteType,
                           const MarlRouteParam* a_pstRoute);
int marlapi_set_trace_context(MarlHandle* a_pHandle, const char* a_pszData, int a_iDataLen);
// Extended calls: -51 on a handle not made by marlapi_create_and_init.
int marlapi_set_authtype(MarlHandle* a_pHandle, int a_iAuthType);
int marlapi_set_auth_extInfo(MarlHandle* a_pHandle, const char* a_pszExtInfo, int a_iInfoLen);
int marlapi_set_refresh_token(MarlHandle* a_pHandle, const char* a_pszToken, int a_iLen,
                              int a_iExpire);
int marlapi_set_security_info(MarlHandle* a_pHandle, int a_iEncMethod, int a_iKeyMode,
                              const char* a_pszDhPrimeHex);
int marlapi_set_start_transdata(MarlHandle* a_pHandle, uint32_t a_dwReserve, const char* a_pszData,
                                int a_iDataLen);
int marlapi_set_syn_trans_mask(MarlHandle* a_pHandle, uint32_t a_dwMask);
int marlapi_get_bingo_trans_mask(MarlHandle* a_pHandle, uint32_t* a_pdwMask);

// ---- Getters ----
int marlapi_get_sstop_reason(MarlHandle* a_pHandle, int* a_piStopped, int* a_piReason);
int marlapi_get_sstop_ex_error(MarlHandle* a_pHandle);
int marlapi_is_auth_failed(MarlHandle* a_pHandle);
int64_t marlapi_get_changed_route(MarlHandle* a_pHandle);
int marlapi_get_recv_len(MarlHandle* a_pHandle);
int marlapi_get_send_free_len(MarlHandle* a_pHandle);
int marlapi_get_unexpected_cmd(MarlHandle* a_pHandle);
const char* marlapi_get_real_ip(MarlHandle* a_pHandle);

// The five phase times of the current connection in milliseconds of the wall clock (0 while a
// phase has not been reached): start, stream connected, key exchange done, authentication done,
// last state-5 step. The plain-client transport reports the connect phase durations from them.
struct MarlPhaseTimes {
  int64_t llStart;
  int64_t llConnected;
  int64_t llKeyDone;
  int64_t llAuthDone;
  int64_t llLastDoneStep;
};
// -1 null handle, -2 null record, else 0.
int marlapi_get_phase_times(MarlHandle* a_pHandle, MarlPhaseTimes* a_pstTimes);
const char* marlapi_error_string(int a_iCode);

// ---- Connection ----
int marlapi_start(MarlHandle* a_pHandle, const char* a_pszUrl, int* a_piResolveMs);
int marlapi_resume(MarlHandle* a_pHandle, const char* a_pszUrl, int* a_piResolveMs);
int marlapi_stop(MarlHandle* a_pHandle);
int marlapi_stop_session(MarlHandle* a_pHandle, int a_iTimeout);

// ---- Data ----
int marlapi_send(MarlHandle* a_pHandle, const char* a_pszBuffIn, int a_iSize, int a_iTimeout);
int marlapi_send_with_route(MarlHandle* a_pHandle, const char* a_pszBuffIn, int a_iSize,
                            int a_iTimeout, int a_iRouteType, const MarlRouteParam* a_pstRoute,
                            int a_iAllowLost);
int marlapi_send_udp(MarlHandle* a_pHandle, const char* a_pszBuffIn, int a_iSize);
int marlapi_send_udp_with_route(MarlHandle* a_pHandle, const char* a_pszBuffIn, int a_iSize,
                                int a_iRouteType, const MarlRouteParam* a_pstRoute,
                                int a_iAllowLost);
// The longest data marlapi_send_udp can ever frame into one datagram with the handle's head
// version and cipher (no route of the message's own): 0 or more, -1 for a null or
// uninitialised handle.
int marlapi_get_max_udp_len(MarlHandle* a_pHandle);
int marlapi_send_trans_data(MarlHandle* a_pHandle, uint32_t a_dwTransType, uint32_t a_dwSeq,
                            const char* a_pszData, int a_iLen);
int marlapi_send_heart(MarlHandle* a_pHandle, uint32_t a_dwSeq, uint64_t a_ullTimeStamp,
                       uint32_t a_dwReserve1, uint32_t a_dwReserve2, uint32_t a_dwReserve3);
int marlapi_flush(MarlHandle* a_pHandle);
// The next data or trans-data message without copying: the pointer stays valid until the next
// call that receives on the handle (marlapi_peek, marlapi_update).
int marlapi_peek(MarlHandle* a_pHandle, const char** a_ppszBuffOut, int* a_piSize, int a_iTimeout,
                 uint32_t* a_pdwTransType, uint32_t* a_pdwTransSeq);
int marlapi_recv_udp(MarlHandle* a_pHandle, char* a_pszBuffOut, int* a_piSize);
int marlapi_recv_heart(MarlHandle* a_pHandle, uint32_t* a_pdwSeq, uint64_t* a_pullTimeStamp,
                       uint32_t* a_pdwReserve1, uint32_t* a_pdwReserve2, uint32_t* a_pdwReserve3);

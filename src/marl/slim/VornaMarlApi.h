#pragma once

// The slim protocol client (TLV encoding): a plain function interface over one opaque handle.
// Its callers are the slim-client transport of the connector and the threaded protocol engine.
//
// Every call returns 0 for success or a negative code of the client's table
// (vorna_marlapi_error_string) unless it says it returns a value. A handle is used by one thread
// at a time; the client has no threads, no timers and makes no retries: every step polls with
// zero wait and the caller owns every time-out.
//
// Calling order: create -> init (once) -> setters -> start -> update every tick (send and peek
// in state 5) -> resume after a lost connection, or stop -> fini -> destroy.

#include <cstdint>

#include "marl/MarlApiError.h"
#include "marl/common/MarlCommon.h"

struct VornaMarlHandle;
class marlapi_connection_interface;

// Room of the game key, the auth texts and the route name, terminator included.
inline constexpr int kVornaMarlTextSize = 256;
inline constexpr int kVornaMarlRouteNameSize = 128;

// Authentication the caller hands in: type 0 none, 1 two texts (each at most 255 characters).
struct MarlAuthInfo {
  int32_t iType;
  char szText1[kVornaMarlTextSize];
  char szText2[kVornaMarlTextSize];
};

// A route value whose meaning follows the route type: 1 two 32-bit values (type id, zone id),
// 2 a 64-bit server id and a 32-bit value whose low byte is sent as the server type, 4 a name
// of at most 127 characters.
union VornaMarlRouteParam {
  struct {
    uint32_t dwTypeID;
    uint32_t dwZoneID;
  } stZone;
  struct {
    uint64_t ullServerID;
    uint32_t dwServerType;
  } stServer;
  char szName[kVornaMarlRouteNameSize];
};

// Route types of the SYN and of data packets.
enum : int {
  kVornaMarlRouteNone = 0,
  kVornaMarlRouteZone = 1,
  kVornaMarlRouteServer = 2,
  kVornaMarlRouteDefault = 3,  // the route the server keeps for the session
  kVornaMarlRouteName = 4,
};

// Key modes of the ACK: 0 no key, 2 the session key travels in the ACK, 3 Diffie-Hellman.
enum : int {
  kVornaMarlKeyNone = 0,
  kVornaMarlKeyInAck = 2,
  kVornaMarlKeyRawDh = 3,
};

// Compression methods chosen by the server.
enum : int {
  kVornaMarlComprNone = 0,
  kVornaMarlComprLz4 = 1,
};

// ---- Lifecycle and settings (null handle -1 unless stated) ----

// Allocates a zeroed handle: -2 null out pointer, -3 no memory.
int vorna_marlapi_create(VornaMarlHandle** a_ppHandle);
// Initialises once (a second call changes nothing and returns 0). bufferLength is the largest
// payload of one send and sizes every buffer; account and auth may be null (defaults), the
// prime may be null or empty (no Diffie-Hellman).
int vorna_marlapi_init(VornaMarlHandle* a_pHandle, int64_t gameId, int32_t serviceId,
                       const char* gameKey, int32_t clientType, int32_t bufferLength,
                       const MarlAccount* account, const MarlAuthInfo* auth,
                       const char* dhPrimeHex);
// Frees the buffers and the key material; the connection stays (stop closes it).
int vorna_marlapi_fini(VornaMarlHandle* a_pHandle);
// Finishes the handle unless finished, frees it and nulls the pointer: -2 null pointer.
int vorna_marlapi_destroy(VornaMarlHandle** a_ppHandle);

int vorna_marlapi_set_account(VornaMarlHandle* a_pHandle, const MarlAccount* account);
int vorna_marlapi_set_auth_info(VornaMarlHandle* a_pHandle, const MarlAuthInfo* auth);
int vorna_marlapi_set_account_and_auth_info_inner(VornaMarlHandle* a_pHandle,
                                                  const MarlAccount* account,
                                                  const MarlAuthInfo* auth, int useDefaults);
int vorna_marlapi_set_dh(VornaMarlHandle* a_pHandle, const char* dhPrimeHex);
int vorna_marlapi_set_dh_info(VornaMarlHandle* a_pHandle, const char* dhPrimeHex);
void vorna_marlapi_set_client_type(VornaMarlHandle* a_pHandle, int32_t clientType);
int vorna_marlapi_set_brel_version(VornaMarlHandle* a_pHandle, int headVersion, int bodyVersion);
int vorna_marlapi_set_route_info(VornaMarlHandle* a_pHandle, int routeType,
                                 const VornaMarlRouteParam* route);

// The key modes the client accepts from the server's ACK besides none and Diffie-Hellman (which
// needs a prime). Key mode 2 carries the session key in clear inside the ACK, so it protects
// nothing against an observer of the stream; it is refused (-30) unless set here with
// kVornaMarlKeyInAck. 0 or 2; any other value -2. Default 0.
int vorna_marlapi_set_key_mode(VornaMarlHandle* a_pHandle, int keyMode);

// Replaces the way the client makes the connection object of each new connection; null
// restores the TCP connection. The factory's object is owned and deleted by the handle.
using VornaMarlConnectionFactory = marlapi_connection_interface* (*)(void* context);
int vorna_marlapi_set_connection_factory(VornaMarlHandle* a_pHandle,
                                         VornaMarlConnectionFactory factory, void* context);

// ---- Connection ----
int vorna_marlapi_start(VornaMarlHandle* a_pHandle, const char* url, int* resolveMs);
int vorna_marlapi_resume(VornaMarlHandle* a_pHandle, const char* url, int* resolveMs);
int vorna_marlapi_update(VornaMarlHandle* a_pHandle, MarlEvent* a_pstEvent);
int vorna_marlapi_stop(VornaMarlHandle* a_pHandle);
int vorna_marlapi_stop_session(VornaMarlHandle* a_pHandle, int waitMs);

// ---- Data (state 5) ----
// A send whose packet went out whole returns 0. A send whose packet was queued in the send
// buffer with bytes still unsent (behind older pending bytes, or partly taken by the socket)
// returns -25: the packet is accepted and the state-5 step and vorna_marlapi_flush send the
// rest. Every other result means that nothing of the packet was queued (-21 no room).
int vorna_marlapi_send(VornaMarlHandle* a_pHandle, const char* data, int length, int waitMs);
int vorna_marlapi_send_with_route(VornaMarlHandle* a_pHandle, const char* data, int length,
                                  int waitMs, int routeType, const VornaMarlRouteParam* route,
                                  int allowLost);
int vorna_marlapi_flush(VornaMarlHandle* a_pHandle);
// The next data packet: *data points into the handle and stays valid until the next receive.
int vorna_marlapi_peek(VornaMarlHandle* a_pHandle, const char** data, int* length, int waitMs);

// ---- Getters ----
int vorna_marlapi_get_sstop_reason(VornaMarlHandle* a_pHandle, int* stopped, int* reason);
int vorna_marlapi_get_sstop_ex_error(VornaMarlHandle* a_pHandle);
int vorna_marlapi_is_auth_failed(VornaMarlHandle* a_pHandle);
MarlQueueInfo* vorna_marlapi_get_queue(VornaMarlHandle* a_pHandle);
int64_t vorna_marlapi_get_changed_route(VornaMarlHandle* a_pHandle);
int vorna_marlapi_get_recv_len(VornaMarlHandle* a_pHandle);
int vorna_marlapi_get_send_free_len(VornaMarlHandle* a_pHandle);
int vorna_marlapi_get_unexpected_cmd(VornaMarlHandle* a_pHandle);
const char* vorna_marlapi_get_real_ip(VornaMarlHandle* a_pHandle);

#pragma once

// The record behind a VornaMarlHandle and the internal steps that the slim client's source files
// share (lifecycle and settings, framing and data path, connection state machine). The
// slim-client transport and the threaded engine read the phase times from this record.

#include <cstdint>

#include "brel/tlv/VornaMarlBody.h"
#include "brel/tlv/VornaMarlPkg.h"
#include "marl/cipher/MarlCipher.h"
#include "marl/cipher/MarlKeyAgreement.h"
#include "marl/slim/VornaMarlApi.h"

// Limits and constants of the handle.
inline constexpr int32_t kVornaMarlTag = 0x1102;
inline constexpr int kVornaMarlBufferExtra = 3624;  // per-packet headroom of the stream buffers
inline constexpr int kVornaMarlWorkExtra = 64;      // headroom of the work buffers
inline constexpr int kVornaMarlSocketBufferExtra = 7120;
inline constexpr int kVornaMarlSocketBufferMin = 1048576;
inline constexpr int kVornaMarlStopReasonServerFull = 10001;
inline constexpr int kVornaMarlStopReasonAuth = 8;
inline constexpr uint8_t kVornaMarlPrefix0 = 0x43;  // written before every packet sent
inline constexpr uint8_t kVornaMarlPrefix1 = 0x66;
inline constexpr uint16_t kVornaMarlAuthTypeTexts = 0xFFFF;  // AUTH_REQ auth type of type 1
inline constexpr int kVornaMarlRelayType = 2;
inline constexpr int kVornaMarlTlvHeadMin = 5;  // magic byte and 4-byte total length

// Commands of the slim protocol.
enum : uint16_t {
  kVornaCmdSyn = 0x1001,
  kVornaCmdAck = 0x1002,
  kVornaCmdAuthReq = 0x2001,
  kVornaCmdAuthRsp = 0x2002,
  kVornaCmdWait = 0x3002,
  kVornaCmdData = 0x4013,
  kVornaCmdStopReq = 0x5001,
  kVornaCmdStopNotice = 0x5002,
  kVornaCmdBingo = 0x6002,
  kVornaCmdTokenRefresh = 0x7002,
  kVornaCmdRouteChange = 0x8002,
};

struct VornaMarlHandle {
  // Lifecycle.
  int32_t iTag = 0;
  bool bInited = false;
  bool bFinished = false;

  // Identity and settings.
  int64_t llGameID = 0;
  int32_t iServiceID = 0;
  char szGameKey[kVornaMarlTextSize] = {};
  int32_t iClientType = 0;
  int32_t iBuffLen = 0;
  int iHeadVersion = 0;
  int iBodyVersion = 0;
  int iRouteType = 0;
  VornaMarlRouteParam stRoute = {};
  int iAcceptKeyMode = 0;  // kVornaMarlKeyInAck when a key in the ACK is accepted

  // Credentials, in the form sent in the SYN and the AUTH_REQ.
  VornaMarlAccount stAccount = {};
  int32_t iAuthType = 0;
  char szAuthText1[kVornaMarlTextSize] = {};
  char szAuthText2[kVornaMarlTextSize] = {};

  // Session.
  int iState = 0;
  int iRelay = 0;
  int iKeyMode = 0;
  marlapi_cipher_state stCipher;  // encryption method, session key and its AES contexts
  marlapi_dh_state stDH;
  int iCompressMethod = 0;
  uint32_t dwCompressLimit = 0;
  VornaMarlRelayInfo stRelayInfo = {};
  uint32_t dwSequence = 0;
  uint32_t dwSignCounter = 0;

  // Connection.
  marlapi_connection_interface* pConn = nullptr;
  VornaMarlConnectionFactory pfnConnFactory = nullptr;
  void* pConnFactoryContext = nullptr;
  int iNetErr = 0;       // sticky network error: 0, -9 or -10
  int iLastSockErr = 0;  // errno of the last failed socket send
  char szRealIP[256] = {};

  // Reported values.
  bool bServerFull = false;
  bool bPeerStopped = false;
  bool bQueued = false;
  bool bDataReady = false;
  int iReadyLen = 0;
  bool bSendSpace = false;
  int iSendFreeLen = 0;
  bool bTokenRefreshed = false;
  bool bRouteChanged = false;
  int iStopped = 0;
  int32_t iStopReason = 0;
  int32_t iStopExCode = 0;
  MarlQueueInfo stQueue = {};
  int32_t iUnexpectedCmd = 0;
  const char* pszCodecError = nullptr;

  // Phase times in milliseconds.
  int64_t llStartTime = 0;
  int64_t llConnectedTime = 0;
  int64_t llKeyDoneTime = 0;
  int64_t llAuthDoneTime = 0;
  int64_t llLastDoneTime = 0;

  // Buffers (made at initialisation) and the send and receive state.
  MarlStreamBuffer stSendBuf = {};
  MarlStreamBuffer stRecvBuf = {};
  uint8_t* pSendWork = nullptr;  // kVornaMarlWorkExtra + buffer length bytes
  uint8_t* pRecvWork = nullptr;
  int64_t llWorkSize = 0;
  int iRecvPayloadLen = 0;  // decrypted payload of the last received packet, in pRecvWork

  VornaMarlPkg stRecvPkg = {};  // current packet
  int64_t llRecvPkgLen = 0;     // its total length T + B, 0 until a head is decoded
  int64_t llRecvHeadLen = 0;    // its T
  VornaMarlPkg stNextPkg = {};  // look-ahead packet
  int64_t llNextPkgLen = 0;
  int64_t llNextHeadLen = 0;
  VornaMarlBody stRecvBody = {};
  VornaMarlPkg stSendPkg = {};
  VornaMarlBody stSendBody = {};
};

// ---- Internal steps shared by the client's source files ----

// Milliseconds of the base library's clock.
int64_t vorna_marlapi_now_ms();

// Buffers: made zero-filled at initialisation (-3 on failure, all freed), freed by fini.
int vorna_marlapi_init_buffer(VornaMarlHandle* h);
void vorna_marlapi_free_buffer(VornaMarlHandle* h);
// Empties the send and receive bookkeeping and forgets the current and look-ahead packets.
void vorna_marlapi_reset_buffers(VornaMarlHandle* h);

// Frames the outgoing packet (stSendPkg's head and extension, the command already set) with the
// payload (or none) and sends it: 0 sent, -25 queued with bytes pending, other codes nothing of
// the packet queued.
int vorna_marlapi_send_packet(VornaMarlHandle* h, const uint8_t* payload, int length, int waitMs);
// Sends what is pending: 0, -23, -24, -25, the sticky error or -1.
int vorna_marlapi_send_pending(VornaMarlHandle* h, int waitMs);
// LZ4 block compression of outgoing data into a buffer made here (the caller frees it with
// delete[]): 0; -1 null argument; -49 method 0 or a compression failure; -2 another method.
int vorna_marlapi_compress(VornaMarlHandle* h, const char* data, int length, char** out,
                           int* outLength);
// Reads once and parses the current packet: 0 when it is complete, -12 not yet, else a failure.
int vorna_marlapi_recv_pkg(VornaMarlHandle* h, int waitMs);
// Takes one complete packet: key making for an ACK, payload decrypted into pRecvWork, stop notice
// decoded, sign counter taken, packet consumed.
int vorna_marlapi_recv_and_decrypt_pkg(VornaMarlHandle* h, int* payloadLength, int waitMs);
// True when the current packet is known and all its bytes are buffered.
bool vorna_marlapi_has_complete_pkg(const VornaMarlHandle* h);
// Makes the look-ahead packet the current one (when no current one is known).
void vorna_marlapi_promote_lookahead(VornaMarlHandle* h);
// Decodes the body of the last received payload into stRecvBody: 0 (and the body's command in
// *command) or -18 with the codec's text kept.
int vorna_marlapi_decode_body(VornaMarlHandle* h, uint32_t* command);

// Route change notice (also reached from peek): 0, -18 or -19.
int vorna_marlapi_route_change_event(VornaMarlHandle* h);
// Token refresh notice: -51 (or a receive failure, or -19).
int vorna_marlapi_atk_refreshed_event(VornaMarlHandle* h);

// Closes the connection: object deleted, sticky error 0, real-IP text zero-filled.
void vorna_marlapi_close_connection(VornaMarlHandle* h);

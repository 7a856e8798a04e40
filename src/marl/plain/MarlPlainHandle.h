#pragma once

// The record behind a MarlHandle and the internal steps the client's source files share.
//
// The classic codec's account record and the caller's account record of the shared client
// records carry the same name, so no source file can see both. This header includes neither:
// the codec records the handle owns are held through pointers (made by
// marl_plain_alloc_records), and the shared records are only touched in MarlPlainApi.cpp.

#include <cstdint>

#include "marl/cipher/MarlCipher.h"
#include "marl/cipher/MarlKeyAgreement.h"
#include "marl/net/MarlConnection.h"
#include "marl/plain/MarlPlainCalls.h"

struct MarlPkg;
union MarlBody;
struct MarlAuthExtInfo;
struct MarlQueueInfo;

// The client states, as the shared records number them (checked in MarlPlainApi.cpp).
enum : int {
  kPlainIdle = 0,
  kPlainTcpSyning = 1,
  kPlainKeySyning = 2,
  kPlainAuthing = 3,
  kPlainReady = 4,
  kPlainDone = 5,
  kPlainStopped = 6,
};

// Limits of the handle's settings and records.
constexpr int kPlainAccountSize = 256;
constexpr int kPlainAppIdSize = 64;
constexpr int kPlainTraceIdSize = 64;
constexpr int kPlainTransDataSize = 256;
constexpr int kPlainTokenSize = 256;      // refresh token, auth extension text
constexpr int kPlainTokenSizeBig = 3072;  // access token
constexpr int kPlainAuthReqDataSize = 4096;
constexpr int kPlainMaxSplitters = 254;
constexpr int kPlainDatagramSize = 65536;
constexpr int kPlainDatagramSendSize = 4096;
constexpr int kPlainHeadSize = 21;
constexpr int kPlainDefaultHeadVersion = 11;
constexpr int kPlainDefaultBodyVersion = 12;
constexpr int kPlainCreateAndInitClientType = 14752;
constexpr int kPlainAuthTypeAll = 0x7FFF;
constexpr int kPlainStopReasonServerFull = 10001;
constexpr int kPlainStopReasonAuth = 8;
constexpr uint32_t kPlainBufferExtra = 12413;  // per-packet framing headroom of the stream buffers
constexpr int kPlainSocketBufferExtra = 24698;
constexpr int kPlainSocketBufferMin = 1048576;

// One stream buffer: the bytes waiting lie at base[start, start + length).
struct MarlPlainBuffer {
  uint8_t* base = nullptr;
  int64_t capacity = 0;
  int64_t start = 0;
  int64_t length = 0;
};

struct MarlHandle {
  // Lifecycle.
  bool bInited = false;
  bool bFinished = false;
  bool bExtended = false;

  // Settings.
  int iServiceID = 0;
  int iClientType = 0;
  int iAuthType = 0;
  int iKeyMode = 0;
  int iSendLen = 0;
  int iRecvLen = 0;
  int iHeadVersion = 0;
  int iBodyVersion = 0;
  int iRouteType = 0;
  MarlRouteParam stRoute = {};
  uint32_t dwSynReserve = 0;
  uint8_t* pszStartTransData = nullptr;  // kPlainTransDataSize, made on first use
  int iStartTransDataLen = 0;
  uint32_t dwSynTransMask = 0;
  uint8_t* pszTraceID = nullptr;  // kPlainTraceIdSize, made on first use
  int iTraceIDLen = 0;

  // Credentials.
  uint16_t wAccountType = 0;
  uint8_t bAccountFormat = 0;
  char szAccount[kPlainAccountSize] = {};
  uint64_t ullAccountUid = 0;
  uint16_t wAppIDLen = 0;  // the slot sent in the AUTH_REQ
  uint8_t szAppID[kPlainAppIdSize] = {};
  uint16_t wAppID2Len = 0;  // the slot of auth type 0, never sent
  uint8_t szAppID2[kPlainAppIdSize] = {};
  MarlAuthExtInfo* pstAuthExt = nullptr;

  // Session.
  int iState = 0;
  bool bRelay = false;
  uint32_t dwRelayPosition = 0;
  uint8_t szRelayIdentity[16] = {};
  uint64_t ullRelayServerID = 0;
  marlapi_cipher_state stCipher;  // encryption method, session key and its AES key
  marlapi_dh_state stDh;
  int iCompressMethod = 0;
  int32_t iCompressLimit = 0;
  uint32_t dwBingoTransMask = 0;
  uint32_t dwSequence = 0;

  // Connection.
  marlapi_connection_interface* pConn = nullptr;
  int iNetError = 0;  // sticky: 0, -9 or -10
  int iLastSocketError = 0;

  // Buffers.
  MarlPlainBuffer stSend;
  MarlPlainBuffer stRecv;
  uint8_t* pPayload = nullptr;
  int iPayloadCap = 0;
  uint8_t* pWork = nullptr;
  int iWorkCap = 0;
  uint8_t* pDgram = nullptr;   // kPlainDatagramSize
  uint8_t* pDecomp = nullptr;  // made on first use
  int iDecompCap = 0;
  uint8_t* pDgramDecomp = nullptr;  // kPlainDatagramSize, made on first use

  // Receive state: the current packet head and its length (0 while unknown), the look-ahead
  // head and its length, the body of the last packet, the pending merged messages.
  MarlPkg* pstCur = nullptr;
  uint64_t ullCurLen = 0;
  MarlPkg* pstNext = nullptr;
  uint64_t ullNextLen = 0;
  MarlBody* pstBody = nullptr;
  MarlPkg* pstSendPkg = nullptr;   // the packet being sent
  MarlPkg* pstDgramPkg = nullptr;  // the head of the last datagram received
  int iBodyLen = 0;                // bytes of the last body in the work buffer
  int iMergeCount = 0;
  int32_t aiMergeLen[kPlainMaxSplitters] = {};
  uint8_t* pMergeNext = nullptr;

  // Reported values.
  bool bServerFull = false;
  bool bPeerStopped = false;
  bool bQueued = false;
  bool bDataReady = false;
  int iRecvReadyLen = 0;
  bool bSendSpace = false;
  int iSendFreeLen = 0;
  bool bTokenRefreshed = false;
  bool bRouteChanged = false;
  bool bHeartbeat = false;
  int iStopReason = 0;
  int iStopExCode = 0;
  char szStopIp[64] = {};
  uint16_t wStopPort = 0;
  char szStopId[32] = {};
  int32_t iQueuePos = 0;
  int32_t iQueueLen = 0;
  int32_t iQueueTime = 0;
  MarlQueueInfo* pstQueueOut = nullptr;  // handed out by marlapi_get_queue
  uint64_t ullChangedRoute = 0;
  uint32_t dwHeartSeq = 0;
  uint64_t ullHeartTimeStamp = 0;
  uint32_t dwHeartReserve1 = 0;
  uint32_t dwHeartReserve2 = 0;
  uint32_t dwHeartReserve3 = 0;
  int iUnexpectedCmd = 0;
  const char* pszBrelError = nullptr;
  int64_t llStreamSent = 0;
  int64_t llStreamRecv = 0;
  int64_t llDgramSent = 0;
  int64_t llDgramRecv = 0;

  // Phase times in milliseconds.
  int64_t llStartMs = 0;
  int64_t llConnectedMs = 0;
  int64_t llKeyDoneMs = 0;
  int64_t llAuthDoneMs = 0;
  int64_t llLastDoneStepMs = 0;
};

// ---- Shared steps (defined in the file named) ----

// MarlPlainHandle.cpp: the codec records of a handle, made with it and freed with it.
bool marl_plain_alloc_records(MarlHandle* h);
void marl_plain_free_records(MarlHandle* h);
// Releases the connection object and clears the sticky network error.
void marl_plain_release_connection(MarlHandle* h);
// Copies the caller's account fields (type already mapped, text with its NUL, id).
int marl_plain_store_account(MarlHandle* h, uint16_t type, const char* text, uint64_t uid);
// Replaces the access token block (presence 1) with length bytes; clears it for 0.
void marl_plain_store_access_token(MarlHandle* h, const uint8_t* token, int length);
// The wall clock in milliseconds.
int64_t marl_plain_now_ms();

// MarlPlainFraming.cpp.
void marl_plain_reset_buffers(MarlHandle* h);
int marl_plain_init_buffer(MarlHandle* h);
void marl_plain_free_buffers(MarlHandle* h);
int marl_plain_recv_pkg(MarlHandle* h, int timeout);
int marl_plain_recv_and_decrypt_pkg(MarlHandle* h, int* bodyLen, int timeout);
int marl_plain_send_pending(MarlHandle* h, int timeout);
// Places pkg (head and extension, its dwBodyLen filled here) and the encrypted payload behind
// the pending bytes of the send buffer and sends; once placed, 0, -23, -24 and -25 all mean
// the packet is queued.
int marl_plain_encrypt_and_send_pkg(MarlHandle* h, MarlPkg* pkg, const uint8_t* payload, int length,
                                    int timeout);
void marl_plain_fill_head(MarlHandle* h, MarlPkg* pkg, uint16_t command);
// Whether the current packet's length is known and all its bytes are buffered.
bool marl_plain_packet_complete(const MarlHandle* h);

// MarlPlainState.cpp.
int marl_plain_run_state(MarlHandle* h);
int marl_plain_notice_decode(MarlHandle* h, uint16_t command);
int marl_plain_on_sstop_session(MarlHandle* h, int bodyLen);
int marl_plain_key_making(MarlHandle* h);

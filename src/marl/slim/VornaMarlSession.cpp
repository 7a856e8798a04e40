// The slim client's connection state machine: start and resume, the per-tick update with its
// event bits, the step of each state, the handshake messages (SYN, ACK, signed AUTH_REQ,
// AUTH_RSP, WAIT, BINGO, the relay reply), the in-band notices of a running session and stop.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/crypto/Digest.h"
#include "base/storage/log/Log.h"
#include "brel/BrelError.h"
#include "marl/net/MarlConnection.h"
#include "marl/net/MarlNet.h"
#include "marl/slim/VornaMarlHandle.h"
#include "marl/slim/VornaMarlSignature.h"

namespace {

// A factory set on the handle replaces the TCP connection, which is how another transport is
// plugged in. The result ends up owned by the handle and is released with delete, so a factory
// must return an object that delete can free. Both paths may give null, which the caller turns
// into -6.
marlapi_connection_interface* newConnection(VornaMarlHandle* h) {
  if (h->pfnConnFactory != nullptr) return h->pfnConnFactory(h->pConnFactoryContext);
  return new (std::nothrow) marlapi_tcp_connection();
}

// Copies at most dstSize - 1 characters and always terminates, so a longer text is cut: a 256-byte
// target takes 255 characters. The target size must be at least 1, since the subtraction would
// wrap at 0, and bytes after the terminator keep their old value.
void copyText(char* dst, size_t dstSize, const char* src) {
  const size_t n = strnlen(src, dstSize - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Replaces any connection the handle still has with a new one. The object goes into pConn only
// once the connect has begun and a socket exists; before that this function owns it and deletes it
// on failure. After a failure the state is TcpSyning with a null pConn, so the next step is
// stopped by checkStep with -1.
int vorna_marlapi_connect_url(VornaMarlHandle* h, const char* url, int* resolveMs) {
  if (h == nullptr) return -1;
  if (url == nullptr || url[0] == 0) return -2;
  vorna_marlapi_close_connection(h);
  h->iState = kMarlStateTcpSyning;
  marlapi_connection_interface* conn = newConnection(h);
  if (conn == nullptr) return -6;
  // A result of 0 here means only that the connect was started. OnStateTcpSyning polls for its
  // completion on later ticks.
  if (conn->marlapi_net_connect_nonblock(url, resolveMs) != 0 ||
      conn->marlapi_net_get_socket() == kMarlInvalidSocket) {
    delete conn;
    return -6;
  }
  h->pConn = conn;
  copyText(h->szRealIP, sizeof h->szRealIP, conn->get_real_ip());
  h->iNetErr = 0;
  conn->marlapi_net_set_nodelay();
  // Sized for two full application buffers plus headroom, and raised to the minimum when smaller.
  // A buffer length of 500000 gives 1007120 and is raised to 1048576, while 600000 gives 1207120
  // and is used as it is. The sum is made in 64 bits because doubling a large int32 length would
  // overflow before the clamp.
  const int64_t want = 2 * static_cast<int64_t>(h->iBuffLen) + kVornaMarlSocketBufferExtra;
  const int size = want > kVornaMarlSocketBufferMin
                       ? (want > INT32_MAX ? INT32_MAX : static_cast<int>(want))
                       : kVornaMarlSocketBufferMin;
  conn->marlapi_net_set_sendbuff(size);
  conn->marlapi_net_set_recvbuff(size);
  return 0;
}

// Lower-case hex SHA-1 of the text into hex (41 bytes).
void vorna_marlapi_sha1_hex(const char* text, size_t length, char* hex) {
  uint8_t digest[20];
  VBase::Sha1Digest(text, length, digest);
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    // High half first: the byte 0x4F becomes the characters 4 and f. Twenty bytes fill positions 0
    // to 39, which leaves position 40 for the terminator.
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  hex[40] = 0;
}

// AUTH_REQ body: the sign counter, the signature and the auth texts by auth type.
int marlapi_buildup_auth_msg(VornaMarlHandle* h, VornaMarlAuthReq* body) {
  if (h == nullptr) return -1;
  if (body == nullptr) return -2;
  std::memset(static_cast<void*>(body), 0, sizeof *body);
  // The same counter value goes in clear into the body and into the signed text below. The two
  // must stay equal, or the signature no longer matches the counter sent with it.
  body->dwXVornaTimestamp = h->dwSignCounter;

  char text[kVornaMarlSignTextSize];
  const int n = std::snprintf(text, sizeof text, "%" PRId64 "%s%s%s%" PRIu32, h->llGameID,
                              kVornaMarlSignSeparator, h->szGameKey, kVornaMarlSignSeparator,
                              h->dwSignCounter);
  if (n <= 0) return -2;
  // snprintf returns the length it wanted to write, not what fitted. The clamp keeps the hash
  // within the characters really stored in the array.
  const size_t length =
      static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  char hex[kVornaMarlSignHexSize];
  vorna_marlapi_sha1_hex(text, length, hex);
  // The text holds the game key: wipe it before the frame goes.
  std::memset(text, 0, sizeof text);
  if (hex[0] == 0) return -2;
  std::memcpy(body->szGameToken, hex, sizeof hex);

  // Type 0 sends the signature alone, and type 1 adds the two texts under its own wire value.
  // Another type fails with -20 before anything is packed, so the state stays where it was and no
  // AUTH_REQ leaves.
  switch (h->iAuthType) {
    case 0:
      body->wAuthType = 0;
      break;
    case 1:
      body->wAuthType = kVornaMarlAuthTypeTexts;
      copyText(body->stOAuthData.szAccessToken, sizeof body->stOAuthData.szAccessToken,
               h->szAuthText1);
      copyText(body->stOAuthData.szExtend, sizeof body->stOAuthData.szExtend, h->szAuthText2);
      break;
    default:
      VLOG_ERROR("invalid auth type:%d", h->iAuthType);
      return -20;
  }
  return 0;
}

// The SYN travels wholly in the packet's head extension, so the packet has no payload. It offers a
// public value when the handle holds a DH key and otherwise announces no key method. A failure to
// produce that value returns before the state changes and before anything is sent.
int vorna_marlapi_send_syn_msg(VornaMarlHandle* h, int waitMs) {
  h->stSendPkg.stBase.wCommand = kVornaCmdSyn;
  VornaMarlSyn& syn = h->stSendPkg.stExtend.stSyn;
  // stSendPkg is reused for every outgoing packet, so the extension is cleared first; otherwise
  // fields that this SYN does not set would carry older content.
  std::memset(static_cast<void*>(&syn), 0, sizeof syn);
  if (marlapi_dh_has_key(&h->stDH)) {
    syn.bKeyMethod = kVornaMarlKeyRawDh;
    VornaMarlRawDHReq& req = syn.stKeyInfo.stReqByRawDH;
    req.init();
    int length = 0;
    const int rc =
        marlapi_dh_public_value(&h->stDH, req.szDH_A, static_cast<int>(sizeof req.szDH_A), &length);
    VLOG_DEBUG("vorna_marlapi_send_syn_msg marlapi_generate_dh ret=%d", rc);
    if (rc != 0) {
      VLOG_ERROR("vorna_marlapi_send_syn_msg:marlapi_generate_dh failed, ret=%d", rc);
      return rc;
    }
    req.wA_size = static_cast<uint16_t>(length);
  } else {
    syn.bKeyMethod = kVornaMarlKeyNone;
  }
  syn.bEncMethod = 0;
  syn.llGameID = h->llGameID;
  syn.iUnitID = h->iServiceID;
  syn.iClientType = h->iClientType;
  std::memcpy(static_cast<void*>(&syn.stAccount), &h->stAccount, sizeof syn.stAccount);
  // A resume names its former session through the relay info kept from the last BINGO and sends no
  // route. A first connection does the reverse and sends the configured route with no relay info.
  if (h->iRelay) {
    VLOG_DEBUG("vorna_marlapi_send_syn_msg relay mode");
    syn.bHasRelayInfo = 1;
    syn.stRelayReqInfo.iRelayType = kVornaMarlRelayType;
    std::memcpy(static_cast<void*>(&syn.stRelayReqInfo.stRelayInfo), &h->stRelayInfo,
                sizeof h->stRelayInfo);
    syn.bRouteFlag = kVornaMarlRouteNone;
  } else {
    VLOG_DEBUG("vorna_marlapi_send_syn_msg init mode");
    syn.bHasRelayInfo = 0;
    switch (h->iRouteType) {
      case kVornaMarlRouteZone:
        syn.bRouteFlag = kVornaMarlRouteZone;
        syn.stRouteInfo.stSpecifyZone.dwTypeID = h->stRoute.stZone.dwTypeID;
        syn.stRouteInfo.stSpecifyZone.dwZoneID = h->stRoute.stZone.dwZoneID;
        break;
      case kVornaMarlRouteServer:
        syn.bRouteFlag = kVornaMarlRouteServer;
        syn.stRouteInfo.stSpecifyServer.ullServerID = h->stRoute.stServer.ullServerID;
        // The wire field has one byte, so only the low byte of the setting is sent: 0x0102 goes
        // out as 0x02.
        syn.stRouteInfo.stSpecifyServer.bServerType =
            static_cast<uint8_t>(h->stRoute.stServer.dwServerType & 0xFF);
        break;
      case kVornaMarlRouteName:
        syn.bRouteFlag = kVornaMarlRouteName;
        copyText(syn.stRouteInfo.stSpecifyName.szServiceName,
                 sizeof syn.stRouteInfo.stSpecifyName.szServiceName, h->stRoute.szName);
        break;
      default:
        syn.bRouteFlag = kVornaMarlRouteNone;
        break;
    }
  }
  syn.bHasAuthInfo = 0;
  syn.bSupportCompressMethodList = 1;
  // The state moves on before the send. If the send then reports an error or leaves bytes pending,
  // the next tick waits for the reply instead of sending a second SYN.
  h->iState = kMarlStateKeySyning;
  return vorna_marlapi_send_packet(h, nullptr, 0, waitMs);
}

// Packs the signed body into pSendWork and passes that buffer on as the payload. A signing or
// packing failure leaves the state at KeySyning, while after successful packing the state is
// Authing whatever the send returns.
int vorna_marlapi_send_authreq_msg(VornaMarlHandle* h, int waitMs) {
  h->stSendPkg.stBase.wCommand = kVornaCmdAuthReq;
  int rc = marlapi_buildup_auth_msg(h, &h->stSendBody.stAuthReq);
  if (rc != 0) return rc;
  size_t used = 0;
  rc = h->stSendBody.packTLV(kVornaCmdAuthReq, h->pSendWork, static_cast<size_t>(h->llWorkSize),
                             &used, true);
  // The body holds the signature; it is not kept once packed.
  std::memset(static_cast<void*>(&h->stSendBody), 0, sizeof h->stSendBody);
  if (rc != 0) {
    h->pszCodecError = brel_error_string(rc);
    return -17;
  }
  h->iState = kMarlStateAuthing;
  return vorna_marlapi_send_packet(h, h->pSendWork, static_cast<int>(used), waitMs);
}

// Receive one packet in a handshake state; a stop notice with the server-full reason becomes
// -38 where the ACK or the relay reply is awaited.
int recvHandshakePacket(VornaMarlHandle* h, bool serverFullApplies) {
  // Waits 0 ms, so a handshake tick does not block here; -12 means the packet is still incomplete
  // and the state functions turn it into 0. With stop reason 10001 the caller gets -38 while
  // awaiting the ACK or relay reply, but a plain -11 while awaiting AUTH_RSP or BINGO.
  int length = 0;
  const int rc = vorna_marlapi_recv_and_decrypt_pkg(h, &length, 0);
  if (rc == -11 && serverFullApplies && h->bPeerStopped &&
      h->iStopReason == kVornaMarlStopReasonServerFull) {
    h->bServerFull = true;
    return -38;
  }
  return rc;
}

int unexpected(VornaMarlHandle* h) {
  h->iUnexpectedCmd = h->stRecvPkg.stBase.wCommand;
  return -14;
}

// The key of the ACK has already been made by the receive step, so what is left is the compression
// choice and an optional body, which must decode. The state is deliberately left at KeySyning:
// OnStateKeySyning reads that as the cue to send the AUTH_REQ.
int vorna_marlapi_recv_ack_msg(VornaMarlHandle* h) {
  const int rc = recvHandshakePacket(h, true);
  if (rc != 0) return rc;
  if (h->stRecvPkg.stBase.wCommand != kVornaCmdAck) return unexpected(h);
  const VornaMarlAck& ack = h->stRecvPkg.stExtend.stAck;
  h->iCompressMethod = ack.bCompressMethod;
  h->dwCompressLimit = ack.dwCompressLimit;
  VLOG_DEBUG("vorna_marlapi_recv_ack_msg compress_method=%d, threshold=%u", h->iCompressMethod,
             h->dwCompressLimit);
  if (h->iRecvPayloadLen > 0) {
    VLOG_DEBUG("vorna_marlapi_recv_ack_msg has ack body");
    if (vorna_marlapi_decode_body(h, nullptr) != 0) return -18;
  }
  return 0;
}

// Relay mode: the server answers a resume with a BINGO (session kept), an AUTH_RSP (state 4) or
// an ACK that renews the key. *resumed tells the first case.
int vorna_marlapi_recv_relay_msg(VornaMarlHandle* h, bool* resumed) {
  int rc = recvHandshakePacket(h, true);
  // The sticky error -10 is reported as -7 here and in the AUTH_RSP step, while the plain ACK and
  // BINGO steps pass it on unchanged.
  if (rc == -10) return -7;
  if (rc != 0) return rc;
  const uint16_t command = h->stRecvPkg.stBase.wCommand;
  if (command != kVornaCmdAck && command != kVornaCmdBingo) return unexpected(h);
  uint32_t bodyCommand = 0;
  // The packet's command only admits the reply; the command inside the body decides what it means.
  // A body is therefore required here, unlike in the plain ACK. A body that is neither BINGO nor
  // AUTH_RSP leaves the state at KeySyning, and authentication follows as on a first connection.
  if (vorna_marlapi_decode_body(h, &bodyCommand) != 0) return -18;
  if (bodyCommand == kVornaCmdBingo) {
    // The new relay info replaces the one just used, so the next resume presents the latest.
    std::memcpy(static_cast<void*>(&h->stRelayInfo), &h->stRecvBody.stBingo.stRelayInfo,
                sizeof h->stRelayInfo);
    h->iState = kMarlStateDone;
    *resumed = true;
  } else if (bodyCommand == kVornaCmdAuthRsp) {
    h->iState = kMarlStateReady;
  }
  return 0;
}

// The account and both texts from the server overwrite those in the handle, so a later SYN or
// AUTH_REQ on this handle, as in a resume, sends the renewed credentials instead of the ones set
// at the start.
int vorna_marlapi_recv_authrsp_msg(VornaMarlHandle* h) {
  int rc = recvHandshakePacket(h, false);
  if (rc == -10) return -7;
  if (rc != 0) return rc;
  if (h->stRecvPkg.stBase.wCommand != kVornaCmdAuthRsp) return unexpected(h);
  if (vorna_marlapi_decode_body(h, nullptr) != 0) return -18;
  const VornaMarlAuthRsp& rsp = h->stRecvBody.stAuthRsp;
  std::memcpy(static_cast<void*>(&h->stAccount), &rsp.stAccount, sizeof h->stAccount);
  copyText(h->szAuthText1, sizeof h->szAuthText1, rsp.szAtk);
  copyText(h->szAuthText2, sizeof h->szAuthText2, rsp.szExtend);
  h->iState = kMarlStateReady;
  return 0;
}

// Serves both the tick that received the AUTH_RSP and each later tick in state Ready. A WAIT
// refreshes the queue figures and answers -28, which keeps the handle in Ready until a BINGO
// arrives.
int vorna_marlapi_recv_bingo_msg(VornaMarlHandle* h) {
  const int rc = recvHandshakePacket(h, false);
  if (rc != 0) return rc;
  const uint16_t command = h->stRecvPkg.stBase.wCommand;
  if (command != kVornaCmdWait && command != kVornaCmdBingo) return unexpected(h);
  uint32_t bodyCommand = 0;
  if (vorna_marlapi_decode_body(h, &bodyCommand) != 0) return -18;
  if (bodyCommand == kVornaCmdWait) {
    const VornaMarlWait& wait = h->stRecvBody.stWait;
    // Nothing here clears this flag once the queue is passed; update raises the queue event only
    // while the state is still Ready.
    h->bQueued = true;
    h->stQueue.iPos = static_cast<int32_t>(wait.dwPosition);
    h->stQueue.iQueueLen = static_cast<int32_t>(wait.dwTotal);
    h->stQueue.iEstimateTime = static_cast<int32_t>(wait.dwRoughTime);
    h->iState = kMarlStateReady;
    return -28;
  }
  const VornaMarlBingo& bingo = h->stRecvBody.stBingo;
  std::memcpy(static_cast<void*>(&h->stRelayInfo), &bingo.stRelayInfo, sizeof h->stRelayInfo);
  // These values replace the ones taken from the ACK, so the BINGO has the last word on
  // compression.
  h->iCompressMethod = bingo.bCompressMethod;
  h->dwCompressLimit = bingo.dwCompressLimit;
  h->iState = kMarlStateDone;
  return 0;
}

// Shared guard of the state functions. The state is compared last, so -19 implies an initialised
// handle with an open socket, while -1 covers both a null handle and a missing connection.
int checkStep(VornaMarlHandle* h, int state) {
  if (h == nullptr) return -1;
  if (!h->bInited) return -4;
  if (h->pConn == nullptr || h->pConn->marlapi_net_get_socket() == kMarlInvalidSocket) return -1;
  if (h->iState != state) return -19;
  return 0;
}

int OnStateTcpSyning(VornaMarlHandle* h) {
  int rc = checkStep(h, kMarlStateTcpSyning);
  if (rc != 0) return rc;
  rc = h->pConn->marlapi_check_connect(0);
  // A result of 1 means the connect is still in progress: the tick ends without error and the next
  // one asks again.
  if (rc == 1) return 0;
  if (rc != 0) return -6;
  h->llConnectedTime = vorna_marlapi_now_ms();
  rc = vorna_marlapi_send_syn_msg(h, 0);
  // A reset seen while sending is left to the next receive, which reports the close.
  if (rc == -23 && h->iLastSockErr == ECONNRESET) return 0;
  return rc;
}

// Takes one packet per tick. The state after the receive tells the outcome: still KeySyning means
// a key exchange that needs an AUTH_REQ, anything else means the server let the resume skip that
// step.
int OnStateKeySyning(VornaMarlHandle* h) {
  int rc = checkStep(h, kMarlStateKeySyning);
  if (rc != 0) return rc;
  bool resumed = false;
  rc = h->iRelay ? vorna_marlapi_recv_relay_msg(h, &resumed) : vorna_marlapi_recv_ack_msg(h);
  if (rc == -12) return 0;
  if (rc != 0) return rc;
  if (resumed || h->iState != kMarlStateKeySyning) {
    // The skipped phases get the connect time, so their durations come out as zero: connected at
    // 500 gives key and authentication times of 500 as well.
    h->llKeyDoneTime = h->llConnectedTime;
    h->llAuthDoneTime = h->llConnectedTime;
    return 0;
  }
  h->llKeyDoneTime = vorna_marlapi_now_ms();
  return vorna_marlapi_send_authreq_msg(h, 0);
}

int OnStateAuthing(VornaMarlHandle* h) {
  int rc = checkStep(h, kMarlStateAuthing);
  if (rc != 0) return rc;
  rc = vorna_marlapi_recv_authrsp_msg(h);
  if (rc == -12) return 0;
  if (rc != 0) return rc;
  h->llAuthDoneTime = vorna_marlapi_now_ms();
  // The AUTH_RSP has already moved the state to Ready, so a BINGO or WAIT that arrived with it is
  // taken in the same tick. If it is not there yet, -12 becomes 0 and OnStateReady goes on
  // waiting.
  rc = vorna_marlapi_recv_bingo_msg(h);
  return rc == -12 ? 0 : rc;
}

int OnStateReady(VornaMarlHandle* h) {
  const int rc = checkStep(h, kMarlStateReady);
  if (rc != 0) return rc;
  const int result = vorna_marlapi_recv_bingo_msg(h);
  return result == -12 ? 0 : result;
}

// One tick of a running session, in a fixed order: flush, measure send space, read if needed,
// handle a notice, report data. An ordinary data packet is only announced and stays in the buffer
// for the application's receive call.
int OnStateDone(VornaMarlHandle* h) {
  int rc = checkStep(h, kMarlStateDone);
  if (rc != 0) return rc;
  h->llLastDoneTime = vorna_marlapi_now_ms();
  // Without this, a packet already found by look-ahead would not count as the current one, and the
  // checks below would turn to the socket instead of reporting it.
  if (h->llRecvPkgLen == 0 && h->llNextPkgLen > 0) vorna_marlapi_promote_lookahead(h);

  rc = vorna_marlapi_flush(h);
  // A failed flush does not end the tick, so received packets can still be reported. A lasting
  // network failure shows in iNetErr, which is tested below.
  if (rc != 0 && rc != -44) VLOG_ERROR("OnStateDone vorna_marlapi_flush iRet:%d", rc);

  const MarlStreamBuffer& sb = h->stSendBuf;
  // Only the room behind the pending bytes counts. With capacity 1000, start 200 and length 300
  // this gives 500; the 200 bytes in front of the start are not included. It is measured after the
  // flush so that bytes just sent no longer take up space.
  const int64_t freeBytes = sb.llCapacity - sb.llStart - sb.llLength;
  if (freeBytes > 0) {
    h->bSendSpace = true;
    h->iSendFreeLen = freeBytes > INT32_MAX ? INT32_MAX : static_cast<int>(freeBytes);
  }
  if (h->iNetErr != 0) h->bSendSpace = false;

  // While a complete packet waits to be taken, nothing more is read here, so a slow application
  // holds back the intake. The read can itself set the sticky error, hence the second test of
  // iNetErr.
  if (!vorna_marlapi_has_complete_pkg(h)) {
    rc = vorna_marlapi_recv_pkg(h, 0);
    if (h->iNetErr != 0) h->bSendSpace = false;
    if (rc != 0 && rc != -12) return rc;
  }

  if (vorna_marlapi_has_complete_pkg(h)) {
    int length = 0;
    switch (h->stRecvPkg.stBase.wCommand) {
      case kVornaCmdTokenRefresh:
        // The handler answers -51 for a handled refresh. Update does not convert that code, so the
        // caller gets it as the return value and no event bits on that tick.
        rc = vorna_marlapi_atk_refreshed_event(h);
        if (rc != 0) return rc;
        break;
      case kVornaCmdStopNotice:
        // vorna_marlapi_sstop_event: the receive step decodes the notice and answers -11.
        rc = vorna_marlapi_recv_and_decrypt_pkg(h, &length, 0);
        if (rc != 0) return rc;
        break;
      case kVornaCmdRouteChange:
        rc = vorna_marlapi_route_change_event(h);
        if (rc != 0) return rc;
        break;
      default:
        break;
    }
  }
  // Tested again because a notice handler may have consumed the packet that was complete above.
  if (vorna_marlapi_has_complete_pkg(h)) {
    h->bDataReady = true;
    // This is the whole packet, head included, so it is not the exact payload length.
    h->iReadyLen = h->llRecvPkgLen > INT32_MAX ? INT32_MAX : static_cast<int>(h->llRecvPkgLen);
  }
  return 0;
}

int vorna_marlapi_state_step(VornaMarlHandle* h) {
  if (h == nullptr) return -1;
  if (!h->bInited) return -4;
  switch (h->iState) {
    case kMarlStateIdle:
      return -45;
    case kMarlStateTcpSyning:
      return OnStateTcpSyning(h);
    case kMarlStateKeySyning:
      return OnStateKeySyning(h);
    case kMarlStateAuthing:
      return OnStateAuthing(h);
    case kMarlStateReady:
      return OnStateReady(h);
    case kMarlStateDone:
      return OnStateDone(h);
    // A stopped handle has no case of its own and ends here, so updating it after a stop gives
    // -19, whereas an idle one gives -45.
    default:
      return -19;
  }
}

}  // namespace

// Without a connection this returns at once and leaves the sticky error and address text alone.
// The stream buffers are not touched either; start and resume reset those themselves.
void vorna_marlapi_close_connection(VornaMarlHandle* h) {
  if (h->pConn == nullptr) return;
  delete h->pConn;  // closes the socket
  h->pConn = nullptr;
  h->iNetErr = 0;
  std::memset(h->szRealIP, 0, sizeof h->szRealIP);
}

// Only begins the connection. The caller must then call update repeatedly, which carries out the
// handshake one step per tick.
int vorna_marlapi_start(VornaMarlHandle* a_pHandle, const char* url, int* resolveMs) {
  if (a_pHandle == nullptr) return -1;
  if (url == nullptr || url[0] == 0) return -2;
  if (!a_pHandle->bInited) return -4;
  vorna_marlapi_reset_buffers(a_pHandle);
  a_pHandle->llStartTime = vorna_marlapi_now_ms();
  const int rc = vorna_marlapi_connect_url(a_pHandle, url, resolveMs);
  if (rc != 0) return rc;
  a_pHandle->iState = kMarlStateTcpSyning;
  return 0;
}

// Keeps the identity, the account and the relay info while dropping everything tied to the old
// connection. Bytes still unsent and packets not yet taken are lost with the buffer reset. The
// relay info should come from an earlier BINGO; its presence is not checked here.
int vorna_marlapi_resume(VornaMarlHandle* a_pHandle, const char* url, int* resolveMs) {
  VornaMarlHandle* h = a_pHandle;
  if (h == nullptr) return -1;
  if (url == nullptr || url[0] == 0) return -2;
  if (!h->bInited) return -4;
  h->iState = kMarlStateIdle;
  h->iRelay = 1;
  vorna_marlapi_reset_buffers(h);
  // Update raises whatever flags are standing, so flags left from the former connection would show
  // up as events of the new one.
  h->bPeerStopped = h->bServerFull = h->bQueued = h->bSendSpace = h->bDataReady = false;
  h->bTokenRefreshed = h->bRouteChanged = false;
  h->llStartTime = h->llConnectedTime = h->llKeyDoneTime = h->llAuthDoneTime = h->llLastDoneTime =
      0;
  vorna_marlapi_close_connection(h);
  h->llStartTime = vorna_marlapi_now_ms();
  const int rc = vorna_marlapi_connect_url(h, url, resolveMs);
  if (rc != 0) return rc;
  h->iState = kMarlStateTcpSyning;
  return 0;
}

int vorna_marlapi_update(VornaMarlHandle* a_pHandle, MarlEvent* a_pstEvent) {
  VornaMarlHandle* h = a_pHandle;
  if (h == nullptr) {
    VLOG_ERROR("vorna_marlapi_update NULL == a_pHandle");
    return -1;
  }
  if (a_pstEvent == nullptr) {
    VLOG_ERROR("vorna_marlapi_update NULL == a_pstEvent");
    return -2;
  }
  // These two describe the current tick and are found anew each time. The other flags persist from
  // tick to tick, so their events repeat until something clears them.
  h->bDataReady = false;
  h->bSendSpace = false;
  a_pstEvent->count = 0;
  a_pstEvent->bits = 0;
  const int rc = vorna_marlapi_state_step(h);
  // These three codes are news rather than failures: they become event bits and update returns 0.
  // A server-full stop during the key exchange, for example, raises both ServerFull and
  // PeerStopped, with count 2. Any other code is returned with the event left at zero.
  if (rc != 0 && rc != -38 && rc != -28 && rc != -11) return rc;
  auto raise = [a_pstEvent](bool flag, int bit) {
    if (!flag) return;
    a_pstEvent->bits |= bit;
    a_pstEvent->count += 1;
  };
  raise(h->bServerFull, kMarlEventServerFull);
  raise(h->bPeerStopped, kMarlEventPeerStopped);
  raise(h->bQueued && h->iState == kMarlStateReady, kMarlEventQueued);
  raise(h->bDataReady, kMarlEventDataReady);
  raise(h->bSendSpace, kMarlEventSendSpace);
  raise(h->bTokenRefreshed, kMarlEventTokenRefreshed);
  raise(h->bRouteChanged, kMarlEventRouteChanged);
  return 0;
}

// Asks the server to end the session, which is possible only in state Done; other states give -8,
// or -45 when already stopped. On success the state becomes Stopped but the connection stays open,
// because bytes may still be pending.
int vorna_marlapi_stop_session(VornaMarlHandle* a_pHandle, int waitMs) {
  VornaMarlHandle* h = a_pHandle;
  if (h == nullptr) return -1;
  if (waitMs < 0) return -2;
  if (!h->bInited) return -4;
  if (h->iState == kMarlStateStopped) return -45;
  if (h->iState != kMarlStateDone) return -8;
  h->stSendPkg.stBase.wCommand = kVornaCmdStopReq;
  std::memset(static_cast<void*>(&h->stSendBody), 0, sizeof h->stSendBody);
  h->stSendBody.stCStop.dwReserved = 0;
  size_t used = 0;
  int rc = h->stSendBody.packTLV(kVornaCmdStopReq, h->pSendWork, static_cast<size_t>(h->llWorkSize),
                                 &used, true);
  if (rc != 0) {
    h->pszCodecError = brel_error_string(rc);
    return -17;
  }
  rc = vorna_marlapi_send_packet(h, h->pSendWork, static_cast<int>(used), waitMs);
  // A stop request that is queued (-25) goes with the flush that follows in stop.
  if (rc != 0 && rc != -25) return rc;
  h->iState = kMarlStateStopped;
  return 0;
}

int vorna_marlapi_stop(VornaMarlHandle* a_pHandle) {
  VornaMarlHandle* h = a_pHandle;
  if (h == nullptr) return -1;
  if (!h->bInited) return -4;
  if (h->iState == kMarlStateStopped) return 0;
  if (h->iState == kMarlStateIdle) return -45;
  VLOG_EVENT("vorna_marlapi_stop vorna_marlapi_stop_session");
  // The result is ignored on purpose of closing in any case: during a handshake the call gives -8
  // and sends nothing, yet the connection below is still closed.
  vorna_marlapi_stop_session(h, 0);
  // One more push of what is pending (the stop request included) before the socket closes.
  if (h->stSendBuf.llLength > 0 && h->pConn != nullptr) vorna_marlapi_send_pending(h, 0);
  vorna_marlapi_close_connection(h);
  // Needed for the paths where the stop request failed or was refused, since only a successful one
  // has set the state already.
  h->iState = kMarlStateStopped;
  return 0;
}

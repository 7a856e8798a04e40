// The connection state machine of the plain protocol client: connect, SYN, ACK with key
// making, AUTH_REQ, AUTH_RSP, WAIT, BINGO, the running session with its in-band notices, the
// resume of a session and the stop.

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "base/storage/log/Log.h"
#include "brel/BrelError.h"
#include "brel/classic/MarlBody.h"
#include "brel/classic/MarlPkg.h"
#include "marl/lwip/MarlLwipSlot.h"
#include "marl/net/MarlNet.h"
#include "marl/plain/MarlPlainHandle.h"

namespace {

// Decodes the body of the current packet (in the work buffer) by its command, with the body
// version of its head.
int decodeBody(MarlHandle* h, uint16_t command, int bodyLen) {
  // The body struct is shared by every decode here and by the outgoing AUTH_REQ and CSTOP, so it
  // is cleared first. Otherwise fields of an earlier message could be read as part of this one.
  std::memset(static_cast<void*>(h->pstBody), 0, sizeof(MarlBody));
  const int rc = h->pstBody->unpackFromBuffer(command, h->pWork, static_cast<size_t>(bodyLen),
                                              nullptr, h->pstCur->stBase.wBodyVersion);
  // A failed unpack keeps the library's error text on the handle and gives -18; the packing side
  // of this file does the same with -17.
  if (rc != BREL_SUCCESS) {
    h->pszBrelError = brel_error_string(rc);
    return -18;
  }
  return 0;
}

// Picks the transport by the URL's prefix, connects it and hands it to the handle. Both callers
// pass a timeout of -1, so the connect is only started here and its end is polled by
// OnStateTcpSyning.
int marlapi_connect_url(MarlHandle* h, const char* url, int timeout, int* resolveMs) {
  if (h == nullptr) return -1;
  if (url == nullptr || url[0] == '\0') return -2;
  marlapi_connection_interface* conn = nullptr;
  // At least one character must follow the prefix: a bare "lwip" is taken as a TCP address.
  if (std::strlen(url) > 4 && std::strncmp(url, "lwip", 4) == 0) {
    conn = marlapi_create_lwip_connection();
  } else {
    conn = new (std::nothrow) marlapi_tcp_connection;
  }
  // The previous connection is closed before the new one connects.
  marl_plain_release_connection(h);
  h->iState = kPlainTcpSyning;
  int rc = -1;
  if (conn != nullptr) {
    // Zero or more connects with that timeout and -1 connects without blocking. Any other negative
    // value leaves rc at -1 and so ends as -6.
    if (timeout >= 0) {
      rc = conn->marlapi_net_connect(url, timeout, resolveMs);
    } else if (timeout == -1) {
      rc = conn->marlapi_net_connect_nonblock(url, resolveMs);
    }
  }
  // The handle does not own the new connection yet, so a failed one is deleted here. Deleting null
  // is harmless when the creation itself failed.
  if (rc < 0 || conn == nullptr) {
    delete conn;
    return -6;
  }
  h->pConn = conn;
  h->iNetError = 0;
  conn->marlapi_net_set_nodelay();
  // Each socket buffer gets room for two full lengths plus a fixed extra. The sum is made in 64
  // bits because doubling a length of 0x40000000 gives 0x80000000, which no longer fits an int;
  // the helper below then caps it at 0x7FFFFFFF.
  const int64_t sendBuf = 2 * static_cast<int64_t>(h->iSendLen) + kPlainSocketBufferExtra;
  const int64_t recvBuf = 2 * static_cast<int64_t>(h->iRecvLen) + kPlainSocketBufferExtra;
  auto socketSize = [](int64_t v) {
    if (v < kPlainSocketBufferMin) return kPlainSocketBufferMin;
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v);
  };
  conn->marlapi_net_set_sendbuff(socketSize(sendBuf));
  conn->marlapi_net_set_recvbuff(socketSize(recvBuf));
  return 0;
}

// Sets the route flag together with the part of stRouteInfo that it announces, so the two must
// change together. An unknown route type sends flag 0 and no route. It runs only for a fresh
// session, as a resume sends relay info instead.
void fillSynRoute(MarlHandle* h, MarlSyn& syn) {
  switch (h->iRouteType) {
    case kMarlRouteZone:
      syn.bRouteFlag = 1;
      syn.stRouteInfo.stSpecifyZone.dwTypeID = h->stRoute.stZone.dwTypeID;
      syn.stRouteInfo.stSpecifyZone.dwZoneID = h->stRoute.stZone.dwZoneID;
      break;
    case kMarlRouteServer:
      syn.bRouteFlag = 2;
      syn.stRouteInfo.stSpecifyServer.ullServerID = h->stRoute.ullServerID;
      break;
    case kMarlRouteName:
      syn.bRouteFlag = 5;
      // The names are copied as whole 128-byte fields and not up to their NUL, so source and
      // destination must both be that large.
      std::memcpy(syn.stRouteInfo.stSpecifyName.szServiceName, h->stRoute.szName, 128);
      break;
    case kMarlRouteNameData:
      syn.bRouteFlag = 6;
      std::memcpy(syn.stRouteInfo.stSpecifyNameData.szServiceName, h->stRoute.stNameData.szName,
                  128);
      std::memcpy(syn.stRouteInfo.stSpecifyNameData.szUserData, h->stRoute.stNameData.szUserData,
                  128);
      break;
    default:
      syn.bRouteFlag = 0;
      break;
  }
}

// Fills the SYN in the head's extension, so the packet goes out with no body. The key method,
// encryption method and DH value it announces are the ones the ACK is later matched against in
// marl_plain_key_making.
int marlapi_send_syn_msg(MarlHandle* h, int timeout) {
  if (h->pConn == nullptr) return -60;
  MarlPkg* pkg = h->pstSendPkg;
  marl_plain_fill_head(h, pkg, MARL_CMD_SYN);
  MarlSyn& syn = pkg->stExtend.stSyn;
  // A key mode outside the range from kMarlKeyNone to kMarlKeyRawDh is sent as kMarlKeyNone.
  syn.bKeyMethod = static_cast<uint8_t>(
      h->iKeyMode >= kMarlKeyNone && h->iKeyMode <= kMarlKeyRawDh ? h->iKeyMode : kMarlKeyNone);
  if (syn.bKeyMethod == kMarlKeyRawDh) {
    int length = 0;
    MarlRawDHReq& req = syn.stKeyInfo.stReqByRawDH;
    // The public value is written straight into the packet and its real length goes into wA_size.
    // Failure -46 is passed on as it is, and every other failure becomes -41.
    const int rc = marlapi_dh_public_value(&h->stDh, req.szDH_A, kMarlDhMaxBnSize, &length);
    if (rc != 0) return rc == -46 ? -46 : -41;
    req.wA_size = static_cast<uint16_t>(length);
  }
  // Only methods 3 and 4 are announced; any other value goes out as 0.
  const int method = h->stCipher.iEncMethod;
  syn.bEncMethod = static_cast<uint8_t>(method == 3 || method == 4 ? method : 0);
  syn.dwServiceID = static_cast<uint32_t>(h->iServiceID);
  syn.iClientType = h->iClientType;
  syn.stAccount.wType = h->wAccountType;
  syn.stAccount.bFormat = 3;
  std::memcpy(syn.stAccount.stValue.szSTRING, h->szAccount, kPlainAccountSize);
  syn.dwTransMask = h->dwSynTransMask;
  syn.dwReserved2 = 0;
  syn.bHasAuthInfo = 0;
  syn.dwReserved = h->dwSynReserve;
  // The trace ID is bounded by its length and not by a NUL, so it may fill the whole field. A null
  // pointer or a length outside 1 to kPlainTraceIdSize sends no trace ID, and the SYN still goes
  // out.
  if (h->pszTraceID != nullptr && h->iTraceIDLen >= 1 && h->iTraceIDLen <= kPlainTraceIdSize) {
    syn.wCTraceIDLen = static_cast<uint16_t>(h->iTraceIDLen);
    std::memcpy(syn.szCTraceID, h->pszTraceID, h->iTraceIDLen);
  } else {
    syn.wCTraceIDLen = 0;
  }
  VLOG_INFO("[VTrace] marlapi_send_syn_msg stSyn.wCTraceIDLen:%d, stSyn.dwReserved:%u",
            syn.wCTraceIDLen, syn.dwReserved);
  // A resume presents the position, identity and server ID held on the handle, which each BINGO
  // renews, and sends route flag 0 in place of a chosen route.
  if (h->bRelay) {
    syn.bHasRelayInfo = 1;
    syn.stRelayReqInfo.iRelayType = 2;
    MarlRelayInfo& relay = syn.stRelayReqInfo.stRelayInfo;
    relay.dwPosition = h->dwRelayPosition;
    std::memcpy(relay.szIdentity, h->szRelayIdentity, sizeof(relay.szIdentity));
    relay.ullServerID = h->ullRelayServerID;
    syn.bRouteFlag = 0;
  } else {
    syn.bHasRelayInfo = 0;
    fillSynRoute(h, syn);
  }
  syn.bSupportCompressMethodList = 3;
  // The state moves on before the send. OnStateTcpSyning depends on this when it swallows a reset:
  // the next step must already be the one that reads the reply.
  h->iState = kPlainKeySyning;
  return marl_plain_encrypt_and_send_pkg(h, pkg, nullptr, 0, timeout);
}

// marlapi_buildup_auth_msg: the auth request of the AUTH_REQ body.
int marlapi_buildup_auth_msg(MarlHandle* h, MarlAuthReqInfo& info) {
  // Without authentication only the type and length are set. The rest of the request stays zero
  // because marlapi_send_authreq_msg clears the body beforehand.
  if (h->iAuthType == 0) {
    info.wAuthType = 0;
    info.stAuthReqData.wAuthLen = 0;
    return 0;
  }
  info.wAuthType = static_cast<uint16_t>(h->iAuthType == kPlainAuthTypeAll ? 0xFFFF : h->iAuthType);
  VLOG_DEBUG("marlapi_buildup_auth_msg iAuthType:%d", h->iAuthType);
  info.stAuthAppID.wSize = h->wAppIDLen;
  std::memcpy(info.stAuthAppID.szAppID, h->szAppID, sizeof(info.stAuthAppID.szAppID));
  const MarlAuthExtInfo& ext = *h->pstAuthExt;
  // With none of the four parts present the type on the wire drops to 0, while h->iAuthType keeps
  // its value. The app ID and the packed extension are still sent.
  if (ext.bHasATK == 0 && ext.bHasRTK == 0 && ext.bHasCode == 0 && ext.bHasRSV == 0) {
    VLOG_INFO("has not token but authtype is:%d", h->iAuthType);
    info.wAuthType = 0;
  }
  size_t used = 0;
  // The extension is packed inside the outer body, so it has its own limit and its own length
  // field, which takes the byte count that the packer reports.
  const int rc =
      h->pstAuthExt->packToBuffer(info.stAuthReqData.szAuthInfo, kPlainAuthReqDataSize, &used);
  if (rc != BREL_SUCCESS) {
    h->pszBrelError = brel_error_string(rc);
    return -17;
  }
  info.stAuthReqData.wAuthLen = static_cast<uint16_t>(used);
  return 0;
}

// Builds the request in the shared body struct, packs it into pPayload and sends that encrypted.
// It follows the ACK, and it overwrites whatever was decoded from the ACK's body.
int marlapi_send_authreq_msg(MarlHandle* h, int timeout) {
  if (h->pConn == nullptr) return -60;
  MarlPkg* pkg = h->pstSendPkg;
  marl_plain_fill_head(h, pkg, MARL_CMD_AUTH_REQ);
  MarlBody* body = h->pstBody;
  std::memset(static_cast<void*>(body), 0, sizeof(MarlBody));
  MarlAuthReq& req = body->stAuthReq;
  int rc = marlapi_buildup_auth_msg(h, req.stAuthContent);
  if (rc != 0) return rc;
  if (h->pszStartTransData != nullptr && h->iStartTransDataLen > 0) {
    req.wTransDataLen = static_cast<uint16_t>(h->iStartTransDataLen);
    std::memcpy(req.szTransData, h->pszStartTransData, h->iStartTransDataLen);
  } else {
    req.wTransDataLen = 0;
  }
  VLOG_DEBUG("auth, trans:%d", req.wTransDataLen);
  size_t used = 0;
  rc = body->packToBuffer(MARL_CMD_AUTH_REQ, h->pPayload, static_cast<size_t>(h->iPayloadCap),
                          &used, static_cast<uint16_t>(h->iBodyVersion));
  if (rc != BREL_SUCCESS) {
    h->pszBrelError = brel_error_string(rc);
    return -17;
  }
  // Set before the send, as for the SYN, so the next step waits for the AUTH_RSP.
  h->iState = kPlainAuthing;
  return marl_plain_encrypt_and_send_pkg(h, pkg, h->pPayload, static_cast<int>(used), timeout);
}

// Polls once, without waiting, for the ACK of a fresh session. The code -12 means that no whole
// packet is there yet; it is returned without a log line and OnStateKeySyning turns it into "try
// again".
int marlapi_recv_ack_msg(MarlHandle* h) {
  if (h->pConn == nullptr) return -60;
  int bodyLen = 0;
  int rc = marl_plain_recv_and_decrypt_pkg(h, &bodyLen, 0);
  if (rc != 0) {
    // A stop notice can arrive in place of the ACK. The receive step has then decoded it, which
    // sets iStopReason and gives -11; the server-full reason is singled out as -38 so that a
    // caller can tell it from other stops.
    if (rc == -11 && h->iStopReason == kPlainStopReasonServerFull) {
      h->bServerFull = true;
      rc = -38;
    }
    if (rc != -12) {
      VLOG_ERROR("Failed to recv and decrypt msg[%d][%s]", rc, marlapi_error_string(rc));
    }
    return rc;
  }
  const uint16_t command = h->pstCur->stBase.wCommand;
  // The command that came instead is kept on the handle for the caller to look up after the -14.
  if (command != MARL_CMD_ACK) {
    h->iUnexpectedCmd = command;
    return -14;
  }
  const MarlAck& ack = h->pstCur->stExtend.stAck;
  // These compression settings hold only until marlapi_recv_bingo_msg replaces them with those of
  // the BINGO.
  h->iCompressMethod = ack.bCompressMethod;
  h->iCompressLimit = static_cast<int32_t>(ack.dwCompressLimit);
  // The body is optional and nothing is stored from it, but one that cannot be decoded still fails
  // the step with -18.
  if (bodyLen != 0) return decodeBody(h, MARL_CMD_ACK, bodyLen);
  return 0;
}

// The relay reply: 1 when the session was resumed by a BINGO, 0 for an ACK, else a failure.
int marlapi_recv_relay_msg(MarlHandle* h) {
  if (h->pConn == nullptr) return -60;
  int bodyLen = 0;
  int rc = marl_plain_recv_and_decrypt_pkg(h, &bodyLen, 0);
  if (rc != 0) {
    if (rc != -12) VLOG_ERROR("Failed to recv and decrypt msg[%d]", rc);
    // In this step and in the AUTH_RSP step, -10 is reported as -7; the log line above still shows
    // the first code.
    if (rc == -10) rc = -7;
    if (rc == -11 && h->iStopReason == kPlainStopReasonServerFull) {
      h->bServerFull = true;
      rc = -38;
    }
    return rc;
  }
  const uint16_t command = h->pstCur->stBase.wCommand;
  if (command != MARL_CMD_ACK && command != MARL_CMD_BINGO) {
    h->iUnexpectedCmd = command;
    return -14;
  }
  // An ACK's body is optional and unused; a BINGO's carries the relay info.
  if (command == MARL_CMD_BINGO || bodyLen != 0) {
    rc = decodeBody(h, command, bodyLen);
    if (rc != 0) return rc;
  }
  // A BINGO here means the peer took up the old session, so authentication is skipped and the
  // state goes straight to the running session. Its relay info replaces the old, ready for the
  // next resume. After an ACK the state stays as it was and the login goes on as for a fresh
  // session.
  if (command == MARL_CMD_BINGO) {
    const MarlRelayInfo& relay = h->pstBody->stBingo.stRelayInfo;
    h->dwRelayPosition = relay.dwPosition;
    std::memcpy(h->szRelayIdentity, relay.szIdentity, sizeof(h->szRelayIdentity));
    h->ullRelayServerID = relay.ullServerID;
    h->iState = kPlainDone;
    return 1;
  }
  return 0;
}

int marlapi_recv_authrsp_msg(MarlHandle* h) {
  if (h->pConn == nullptr) return -60;
  int bodyLen = 0;
  int rc = marl_plain_recv_and_decrypt_pkg(h, &bodyLen, 0);
  if (rc != 0) {
    if (rc != -12) VLOG_ERROR("Failed to recv and decrypt msg[%d]", rc);
    return rc == -10 ? -7 : rc;
  }
  const uint16_t command = h->pstCur->stBase.wCommand;
  if (command != MARL_CMD_AUTH_RSP) {
    h->iUnexpectedCmd = command;
    return -14;
  }
  rc = decodeBody(h, MARL_CMD_AUTH_RSP, bodyLen);
  if (rc != 0) return rc;
  const MarlAuthRsp& rsp = h->pstBody->stAuthRsp;
  h->wAccountType = rsp.stAccount.wType;
  h->bAccountFormat = rsp.stAccount.bFormat;
  std::memcpy(h->szAccount, rsp.stAccount.stValue.szSTRING, kPlainAccountSize);
  // The account was copied as a fixed-size block that need not hold a NUL, so the last byte is
  // forced to one.
  h->szAccount[kPlainAccountSize - 1] = '\0';
  h->ullAccountUid = rsp.stAccount.ullUid;
  // A token whose length is zero or larger than its field is skipped and does not fail the login;
  // the handle then keeps the token it had. The two tokens have different limits.
  if (rsp.wAtkLen >= 1 && rsp.wAtkLen <= kPlainTokenSizeBig) {
    marl_plain_store_access_token(h, rsp.szAtk, rsp.wAtkLen);
  }
  if (rsp.wRtkLen >= 1 && rsp.wRtkLen <= kPlainTokenSize) {
    // The refresh token is put where marlapi_buildup_auth_msg packs from, so a later AUTH_REQ on
    // this handle carries it. The init clears the remains of a longer earlier token.
    MarlAuthExtInfo& ext = *h->pstAuthExt;
    ext.stRTK.init();
    ext.stRTK.wSize = rsp.wRtkLen;
    std::memcpy(ext.stRTK.szData, rsp.szRtk, rsp.wRtkLen);
    ext.bHasRTK = 1;
  }
  h->iState = kPlainReady;
  return 0;
}

// Takes the last packet of the login, which is either a place in the queue or the start of the
// session. It serves both OnStateAuthing, right after the AUTH_RSP, and OnStateReady on later
// steps.
int marlapi_recv_bingo_msg(MarlHandle* h) {
  if (h->pConn == nullptr) return -60;
  int bodyLen = 0;
  int rc = marl_plain_recv_and_decrypt_pkg(h, &bodyLen, 0);
  if (rc != 0) {
    if (rc != -12) VLOG_ERROR("Failed to recv and decrypt msg[%d]", rc);
    return rc;
  }
  const uint16_t command = h->pstCur->stBase.wCommand;
  if (command != MARL_CMD_WAIT && command != MARL_CMD_BINGO) {
    h->iUnexpectedCmd = command;
    return -14;
  }
  rc = decodeBody(h, command, bodyLen);
  if (rc != 0) return rc;
  // A WAIT is progress and not an end: the queue figures are stored, the state stays kPlainReady,
  // and -28 tells the caller to keep updating. Several WAITs may come before the BINGO.
  if (command == MARL_CMD_WAIT) {
    const MarlWait& wait = h->pstBody->stWait;
    h->bQueued = true;
    h->iQueuePos = static_cast<int32_t>(wait.dwPosition);
    h->iQueueLen = static_cast<int32_t>(wait.dwTotal);
    h->iQueueTime = static_cast<int32_t>(wait.dwRoughTime);
    h->iState = kPlainReady;
    return -28;
  }
  const MarlBingo& bingo = h->pstBody->stBingo;
  // Kept for marlapi_resume, whose SYN has to present exactly these three values.
  h->dwRelayPosition = bingo.stRelayInfo.dwPosition;
  std::memcpy(h->szRelayIdentity, bingo.stRelayInfo.szIdentity, sizeof(h->szRelayIdentity));
  h->ullRelayServerID = bingo.stRelayInfo.ullServerID;
  h->iCompressMethod = bingo.bCompressMethod;
  h->iCompressLimit = static_cast<int32_t>(bingo.dwCompressLimit);
  h->dwBingoTransMask = bingo.dwTransMask;
  h->iState = kPlainDone;
  return 0;
}

// The checks every state step makes first.
int checkStep(MarlHandle* h, int state) {
  // A missing connection gives the same -1 as a null handle, while a step run in the wrong state
  // gives -19.
  if (h == nullptr) return -1;
  if (!h->bInited) return -4;
  if (h->pConn == nullptr) return -1;
  if (h->iState != state) return -19;
  return 0;
}

int OnStateTcpSyning(MarlHandle* h) {
  int rc = checkStep(h, kPlainTcpSyning);
  if (rc != 0) return rc;
  // Zero means connected. A positive result means the connect is still under way, so the step
  // returns 0 and is tried again; a negative one fails with -6.
  rc = h->pConn->marlapi_check_connect(0);
  if (rc == 0) {
    VLOG_INFO("marlapi_check_connect connect success");
    h->llConnectedMs = marl_plain_now_ms();
    rc = marlapi_send_syn_msg(h, 0);
    // A reset stream shows in the next step's receive.
    if (rc == -23 && h->iLastSocketError == ECONNRESET) return 0;
    return rc;
  }
  return rc > 0 ? 0 : -6;
}

int OnStateKeySyning(MarlHandle* h) {
  int rc = checkStep(h, kPlainKeySyning);
  if (rc != 0) return rc;
  rc = h->bRelay ? marlapi_recv_relay_msg(h) : marlapi_recv_ack_msg(h);
  if (rc == -12) return 0;
  if (rc < 0) {
    VLOG_ERROR("Failed to marlapi_recv_relay_msg or marlapi_recv_ack_msg for[%d]", rc);
    return rc;
  }
  // After a resume the key and auth steps never ran, so they take the connect time and their
  // durations come out as zero. If the connect ended at 500, both read 500.
  if (rc == 1 || h->iState != kPlainKeySyning) {
    h->llKeyDoneMs = h->llConnectedMs;
    h->llAuthDoneMs = h->llConnectedMs;
    return 0;
  }
  // The AUTH_REQ goes out in the same step that took the ACK, which saves a round of the caller's
  // update loop.
  h->llKeyDoneMs = marl_plain_now_ms();
  return marlapi_send_authreq_msg(h, 0);
}

int OnStateAuthing(MarlHandle* h) {
  int rc = checkStep(h, kPlainAuthing);
  if (rc != 0) return rc;
  rc = marlapi_recv_authrsp_msg(h);
  if (rc == -12) return 0;
  if (rc != 0) return rc;
  h->llAuthDoneMs = marl_plain_now_ms();
  // The WAIT or BINGO may have arrived together with the AUTH_RSP, so it is tried at once. If it
  // has not, the state is already kPlainReady and OnStateReady goes on from there.
  rc = marlapi_recv_bingo_msg(h);
  if (rc == -12) {
    VLOG_DEBUG("Failed to marlapi_recv_bingo_msg msg[%d]", rc);
    return 0;
  }
  return rc;
}

int OnStateReady(MarlHandle* h) {
  int rc = checkStep(h, kPlainReady);
  if (rc != 0) return rc;
  rc = marlapi_recv_bingo_msg(h);
  if (rc == -12) return 0;
  if (rc == -28) {
    VLOG_DEBUG("marlapi_start_connection marlapi_recv_bingo_msg iRet:%d", rc);
    return rc;
  }
  if (rc != 0) VLOG_ERROR("Failed to marlapi_recv_bingo_msg msg[%d]", rc);
  return rc;
}

// A waiting packet with any other command is left in place by OnStateDone and reported to the
// caller as data.
bool isNotice(uint16_t command) {
  return command == MARL_CMD_AUTH_REFRESH_NOTIFY || command == MARL_CMD_SSTOP ||
         command == MARL_CMD_ROUTE_CHANGE || command == MARL_CMD_HEARTBEAT;
}

// Runs the notice handler of the waiting packet: consumes it, then decodes it.
int runNoticeHandler(MarlHandle* h, uint16_t command) {
  int bodyLen = 0;
  const int rc = marl_plain_recv_and_decrypt_pkg(h, &bodyLen, 0);
  // For a stop notice -11 is the normal outcome: the receive step has decoded it and the code ends
  // the session's updates.
  if (rc == -11 && command == MARL_CMD_SSTOP) {
    VLOG_ERROR("marlapi_sstop_event iRet:%d", rc);
    return rc;
  }
  if (rc != 0) {
    VLOG_ERROR("Failed to recv and decrypt msg[%d]", rc);
    return rc;
  }
  if (h->pstCur->stBase.wCommand != command) return -19;
  return marl_plain_notice_decode(h, command);
}

// The send-space flag with the free bytes of the send buffer; never with a sticky error.
void raiseSendSpace(MarlHandle* h) {
  // Only the space behind the pending bytes counts, not the part before start. With capacity 1000,
  // start 200 and length 300, 500 bytes are reported.
  const int64_t freeBytes = h->stSend.capacity - h->stSend.start - h->stSend.length;
  if (freeBytes > 0) {
    h->bSendSpace = true;
    h->iSendFreeLen = freeBytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(freeBytes);
  }
  if (h->iNetError != 0) h->bSendSpace = false;
}

// One update of the running session: bring the next packet forward, flush, receive, handle a
// notice, then report data. Data is only announced here, through bDataReady and iRecvReadyLen; the
// packet itself stays in the buffer for the caller to take.
int OnStateDone(MarlHandle* h) {
  int rc = checkStep(h, kPlainDone);
  if (rc != 0) return rc;
  h->llLastDoneStepMs = marl_plain_now_ms();
  // The pointers are swapped, so no packet bytes are copied. This is done only when the current
  // buffer is empty, since otherwise an unread packet would be lost.
  if (h->ullCurLen == 0 && h->ullNextLen != 0) {
    std::swap(h->pstCur, h->pstNext);
    h->ullCurLen = h->ullNextLen;
    h->ullNextLen = 0;
  }
  rc = marlapi_flush(h);
  // A failed flush does not end the step, so packets that have already arrived can still be
  // delivered. The code -44 is not even logged.
  if (rc != 0 && rc != -44) VLOG_ERROR("OnStateDone marlapi_flush iRet:%d", rc);
  raiseSendSpace(h);
  if (!marl_plain_packet_complete(h)) {
    rc = marl_plain_recv_pkg(h, 0);
    // The receive may have raised the network error after the send-space flag was set, so the flag
    // is taken back here.
    if (h->iNetError != 0) h->bSendSpace = false;
    if (rc != 0 && rc != -12) return rc;
  }
  // Notices are taken only once the merged messages of the last data packet are handed out:
  // they are decoded into the work buffer that holds those messages.
  if (h->iMergeCount == 0 && marl_plain_packet_complete(h)) {
    const uint16_t command = h->pstCur->stBase.wCommand;
    if (isNotice(command)) {
      rc = runNoticeHandler(h, command);
      if (rc != 0) return rc;
    }
  }
  // Merged messages come before any waiting packet. The packet test is made again because a notice
  // seen above has been consumed by now.
  if (h->iMergeCount > 0) {
    h->bDataReady = true;
    h->iRecvReadyLen = h->aiMergeLen[0];
  } else if (marl_plain_packet_complete(h)) {
    h->bDataReady = true;
    h->iRecvReadyLen = static_cast<int>(h->ullCurLen);
  }
  return 0;
}

}  // namespace

// Takes the session key from the ACK waiting in the receive buffer.
int marl_plain_key_making(MarlHandle* h) {
  const MarlAck& ack = h->pstCur->stExtend.stAck;
  int rc = 0;
  switch (ack.bKeyMethod) {
    case kMarlKeyNone:
      marlapi_clear_session_key(&h->stCipher);
      return 0;
    case kMarlKeyInAck:
      // A key the handle did not ask for is refused, and so is a key too short for AES-128.
      if (h->iKeyMode != kMarlKeyInAck) return -30;
      if (ack.stKeyInfo.stKey.bLength < kMarlAesKeyLength) return -31;
      rc = marlapi_set_session_key(&h->stCipher, ack.stKeyInfo.stKey.szValue,
                                   ack.stKeyInfo.stKey.bLength);
      break;
    case kMarlKeyRawDh:
      rc = marlapi_dh_make_session_key(&h->stCipher, &h->stDh, ack.stKeyInfo.stRspByRawDH.szDH_B,
                                       ack.stKeyInfo.stRspByRawDH.wB_size);
      // The same -46 that the SYN passes on unchanged is reported as -40 when it comes from this
      // half of the exchange.
      if (rc == -46) rc = -40;
      break;
    default:
      return -30;
  }
  if (rc != 0) return rc;
  // Accepts the same set that the SYN can announce, 0, 3 and 4, and refuses anything else with
  // -29.
  const int method = h->stCipher.iEncMethod;
  if (method != 0 && method != 3 && method != 4) return -29;
  return 0;
}

// marlapi_on_sstop_session: the stop notice in the work buffer.
int marl_plain_on_sstop_session(MarlHandle* h, int bodyLen) {
  const int rc = decodeBody(h, MARL_CMD_SSTOP, bodyLen);
  if (rc != 0) return rc;
  const MarlSStop& stop = h->pstBody->stSStop;
  h->bPeerStopped = true;
  // Stored before returning because the callers that see -11 read the reason from the handle to
  // recognise a full server.
  h->iStopReason = static_cast<int>(stop.dwCode);
  h->iStopExCode = static_cast<int>(stop.dwExErrCode);
  in_addr addr;
  // The number arrives in host order after decoding, while inet_ntop expects network order.
  addr.s_addr = htonl(stop.dwNorbinIp);
  std::memset(h->szStopIp, 0, sizeof(h->szStopIp));
  inet_ntop(AF_INET, &addr, h->szStopIp, sizeof(h->szStopIp));
  h->wStopPort = stop.wNorbinPort;
  std::memset(h->szStopId, 0, sizeof(h->szStopId));
  // The copy stops one byte short of the field, so with the clearing above the text ends in a NUL
  // even when the peer filled its own field completely.
  std::memcpy(h->szStopId, stop.szNorbinId, strnlen(stop.szNorbinId, sizeof(h->szStopId) - 1));
  VLOG_ERROR(
      "marlapi_on_sstop_session, iReason:0x%0X, iExCode:0x%0X, reasonStr:%s, NorbinIp:%s, "
      "NorbinPort:%d, NorbinId:%s",
      stop.dwCode, stop.dwExErrCode, stop.dwCode == 18 ? "" : "unknown", h->szStopIp, h->wStopPort,
      h->szStopId);
  // Even a well-decoded stop returns a failure, so each receive path above it ends instead of
  // going on as if data had come.
  return -11;
}

// The decoding part of the in-band notices, on the packet just taken.
int marl_plain_notice_decode(MarlHandle* h, uint16_t command) {
  // A heartbeat is carried in the head's extension and needs no body decode. The flag is set last,
  // once all its values are in place.
  if (command == MARL_CMD_HEARTBEAT) {
    const MarlHeartBeat& beat = h->pstCur->stExtend.stHeartBeat;
    h->dwHeartSeq = beat.dwSeq;
    h->ullHeartTimeStamp = beat.ullTimeStamp;
    h->dwHeartReserve1 = beat.dwReserve1;
    h->dwHeartReserve2 = beat.dwReserve2;
    h->dwHeartReserve3 = beat.dwReserve3;
    h->bHeartbeat = true;
    return 0;
  }
  if (command == MARL_CMD_SSTOP) return -11;  // decoded by the receive step already
  int rc = decodeBody(h, command, h->iBodyLen);
  if (rc != 0) return rc;
  if (command == MARL_CMD_ROUTE_CHANGE) {
    h->ullChangedRoute = h->pstBody->stRouteChange.ullServerID;
    h->bRouteChanged = true;
    return 0;
  }
  if (command == MARL_CMD_AUTH_REFRESH_NOTIFY) {
    const MarlAuthRefreshNotify& notice = h->pstBody->stAuthRefreshNotify;
    // Type 0 carries nothing to store. For other types an oversized token fails with -21, unlike
    // in the AUTH_RSP where it is skipped, and an empty token leaves bTokenRefreshed unset.
    if (notice.wAuthType == 0) return 0;
    if (notice.wAtkLen > kPlainTokenSizeBig) return -21;
    if (notice.wAtkLen > 0) {
      marl_plain_store_access_token(h, notice.szAtk, notice.wAtkLen);
      h->bTokenRefreshed = true;
    }
    return 0;
  }
  return -19;
}

// Runs a single step for the present state without waiting, so the caller has to call it
// repeatedly. An idle handle gives -45, and a stopped one falls to the default with -19.
int marl_plain_run_state(MarlHandle* h) {
  if (h == nullptr) return -1;
  if (!h->bInited) return -4;
  switch (h->iState) {
    case kPlainIdle:
      return -45;
    case kPlainTcpSyning:
      return OnStateTcpSyning(h);
    case kPlainKeySyning:
    case kPlainAuthing:
    case kPlainReady: {
      const int state = h->iState;
      const int rc = state == kPlainKeySyning ? OnStateKeySyning(h)
                     : state == kPlainAuthing ? OnStateAuthing(h)
                                              : OnStateReady(h);
      // The update that starts the session already tells the caller it may send.
      if (rc == 0 && h->iState == kPlainDone) raiseSendSpace(h);
      return rc;
    }
    case kPlainDone:
      return OnStateDone(h);
    default:
      return -19;
  }
}

int marlapi_start(MarlHandle* a_pHandle, const char* a_pszUrl, int* a_piResolveMs) {
  if (a_pHandle == nullptr) return -1;
  if (a_pszUrl == nullptr || a_pszUrl[0] == '\0') return -2;
  MarlHandle* h = a_pHandle;
  if (!h->bInited) return -4;
  // Dropped before connecting, so bytes left from an earlier stream cannot be parsed as part of
  // the new one.
  marl_plain_reset_buffers(h);
  h->llStartMs = marl_plain_now_ms();
  const int rc = marlapi_connect_url(h, a_pszUrl, -1, a_piResolveMs);
  if (rc != 0) return rc;
  h->iState = kPlainTcpSyning;
  return 0;
}

int marlapi_resume(MarlHandle* a_pHandle, const char* a_pszUrl, int* a_piResolveMs) {
  if (a_pHandle == nullptr) return -1;
  if (a_pszUrl == nullptr || a_pszUrl[0] == '\0') return -2;
  MarlHandle* h = a_pHandle;
  if (!h->bInited) return -4;
  h->iState = kPlainIdle;
  // This flag makes the SYN carry relay info and makes OnStateKeySyning accept a BINGO as the
  // reply.
  h->bRelay = true;
  marl_plain_reset_buffers(h);
  // Everything that described the old run is cleared, but the relay position, identity and server
  // ID are left alone, because the SYN of the resume needs them.
  h->bPeerStopped = h->bServerFull = h->bQueued = h->bSendSpace = h->bDataReady = false;
  h->bTokenRefreshed = h->bRouteChanged = h->bHeartbeat = false;
  h->llStartMs = h->llConnectedMs = h->llKeyDoneMs = h->llAuthDoneMs = h->llLastDoneStepMs = 0;
  h->dwBingoTransMask = 0;
  marl_plain_release_connection(h);
  h->llStartMs = marl_plain_now_ms();
  const int rc = marlapi_connect_url(h, a_pszUrl, -1, a_piResolveMs);
  if (rc != 0) return rc;
  h->iState = kPlainTcpSyning;
  return 0;
}

// Sends the CSTOP, which is possible only in a running session: an already stopped handle gives
// -45 and any other state -8. The connection stays open; marlapi_stop is what closes it.
int marlapi_stop_session(MarlHandle* a_pHandle, int a_iTimeout) {
  if (a_pHandle == nullptr) return -1;
  if (a_iTimeout < 0) return -2;
  MarlHandle* h = a_pHandle;
  if (!h->bInited) return -4;
  if (h->iState == kPlainStopped) return -45;
  if (h->iState != kPlainDone) return -8;
  MarlPkg* pkg = h->pstSendPkg;
  marl_plain_fill_head(h, pkg, MARL_CMD_CSTOP);
  MarlBody* body = h->pstBody;
  std::memset(static_cast<void*>(body), 0, sizeof(MarlBody));
  body->stCStop.dwReserved = 0;
  size_t used = 0;
  int rc = body->packToBuffer(MARL_CMD_CSTOP, h->pPayload, static_cast<size_t>(h->iPayloadCap),
                              &used, static_cast<uint16_t>(h->iBodyVersion));
  if (rc != BREL_SUCCESS) {
    h->pszBrelError = brel_error_string(rc);
    return -17;
  }
  rc = marl_plain_encrypt_and_send_pkg(h, pkg, h->pPayload, static_cast<int>(used), a_iTimeout);
  // A failed send leaves the state at kPlainDone. marlapi_stop uses that to see that the CSTOP may
  // still be pending.
  if (rc != 0) return rc;
  h->iState = kPlainStopped;
  return 0;
}

int marlapi_stop(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  MarlHandle* h = a_pHandle;
  if (!h->bInited) return -4;
  if (h->iState == kPlainStopped) return 0;
  if (h->iState == kPlainIdle) return -45;
  VLOG_EVENT("marlapi_stop marlapi_stop_session");
  // The result is ignored on purpose of closing in any case: during the login it is just -8, and
  // the connection is released below all the same.
  marlapi_stop_session(h, 0);
  // Still being in kPlainDone means the CSTOP was not fully sent, so the pending bytes get one
  // more try before the connection goes.
  if (h->iState == kPlainDone) marl_plain_send_pending(h, 0);
  marl_plain_release_connection(h);
  h->iState = kPlainStopped;
  return 0;
}

/*
 * Moves a gate session through its control messages: login or reconnect, the wait in the queue,
 * then heartbeats, token refresh and logout. The login and reconnect requests are built whole in
 * the work buffer and written straight to the socket, while the other requests go through
 * SendControl and the buffered send path. ReadAnswer takes at most one package per call and leaves
 * it parsed in h->control, with its head in h->curHead. Progress is kept in h->state and results
 * are handed out through the event. The flows share the handle's work and pack buffers, so two of
 * them must not run on one handle at once.
 */
#include <cstdlib>
#include <cstring>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "client_api/proto/rime.pb.h"
#include "marl/net/MarlNet.h"
#include "rime/RimeCodec.h"
#include "rime/RimeError.h"
#include "rime/RimeGateInternal.h"

namespace rimeclt {

namespace {

// The head every control package starts from: plain, uncompressed, no route name.
void InitControlHead(const rimeclt_gate_handle* h, CSHead* head, int cmd) {
  head->Init();
  head->crypto_type = kRimeCryptoNone;
  head->compress_type = kRimeCompressNone;
  // Only the low four bits of the version go into the head, so a version of 0x12 would travel as
  // 2.
  head->version = h->version & 0xF;
  head->msg_type = kRimeMsgControl;
  head->reserved = 0;
  head->cmd = static_cast<uint16_t>(cmd);
  head->route_id = -1;
}

// A control package after login: the RimeMsg serialised into the work buffer, then the send
// path. -17 when it does not serialise.
int SendControl(rimeclt_gate_handle* h, int cmd, const rime::RimeMsg& msg) {
  // The message is built in the work buffer because the send path assembles head and body in the
  // pack buffer; using the pack buffer here would make that copy overlap itself.
  char* work = h->workBlock.data.get();
  if (work == nullptr) return kRimeErrNotInited;
  const size_t size = msg.ByteSizeLong();
  // The size is compared before serialising, so an oversized message is refused without a byte
  // being written.
  if (size > static_cast<size_t>(h->workBlock.capacity) ||
      !msg.SerializeToArray(work, h->workBlock.capacity)) {
    return kRimeErrPack;
  }
  CSHead head;
  InitControlHead(h, &head, cmd);
  head.session_id = h->sessionId;
  // The number is used up even when the send then fails, so the sequence can have gaps but this
  // path does not repeat a number.
  head.seq = h->seq++;
  head.body_len = static_cast<uint32_t>(size);
  return rimeclt_internal_gate_send_internal(h, &head, work, static_cast<int>(size));
}

// A partly sent package counts as sent: its remaining bytes stay in the send buffer and go out
// ahead of the next package. Sending it again would put the same message on the stream twice.
bool Sent(int rc) { return rc == kRimeOk || rc == kRimeErrPartlySent; }

// Encrypts the serialised inner request (in the pack buffer) into the work buffer.
int EncryptInner(rimeclt_gate_handle* h, int size, std::string* out) {
  // This overwrites the work buffer, so whatever a caller decoded there must already have been
  // copied into its message.
  char* work = h->workBlock.data.get();
  // Goes in as the room available and comes back as the length of the encrypted bytes, which is
  // what the assign below relies on.
  int capacity = h->workBlock.capacity;
  const int rc = rimeclt_internal_encrypt(&h->aesKey, h->packBlock.data.get(), size, work,
                                          &capacity, kRimeCryptoAes);
  if (rc != kRimeOk) {
    VLOG_ERROR("enc fail");
    return kRimeErrEncrypt;
  }
  out->assign(work, capacity);
  return kRimeOk;
}

// Packs the head at the front of the work buffer (the body already behind it) and writes the
// whole package to the socket at once.
int WriteRequest(rimeclt_gate_handle* h, CSHead* head, int bodySize) {
  // Does not pass through the send buffer, so there is nowhere to keep a remainder: a short write
  // is reported as kRimeErrSend, not as partly sent. On success the result is the package length,
  // which is why callers test for a negative value.
  char* work = h->workBlock.data.get();
  head->body_len = static_cast<uint32_t>(bodySize);
  head->pkg_len = static_cast<uint32_t>(head->GetHeadLen() + bodySize);
  if (!head->Pack(work, h->workBlock.capacity)) {
    VLOG_ERROR("SerializeToArray cs_head fail");
    return kRimeErrPack;
  }
  const int length = static_cast<int>(head->pkg_len);
  if (marlapi_net_send(h->sock, work, length, 0) != length) return kRimeErrSend;
  return length;
}

// Leaves a gap of GetHeadLen bytes for WriteRequest to fill with the packed head. Anything that
// can change the head's length must be set before this call, or the head and the body would no
// longer meet. With a capacity of 4096 and a head of 40 bytes, the body may take up to 4056.
// Returns the body size, or -1 when it does not fit.
int SerializeAfterHead(rimeclt_gate_handle* h, const CSHead& head, const rime::RimeMsg& msg) {
  const int room = h->workBlock.capacity - head.GetHeadLen();
  const size_t size = msg.ByteSizeLong();
  if (room < 0 || size > static_cast<size_t>(room) ||
      !msg.SerializeToArray(h->workBlock.data.get() + head.GetHeadLen(), room)) {
    return -1;
  }
  return static_cast<int>(size);
}

// The absolute value keeps the timers working when the clock is set back: with a last time of 1000
// and a present time of 400 the result is 600, where a plain difference of -600 would hold off the
// next send until the clock caught up.
int64_t Elapsed(int64_t now, int64_t then) { return std::llabs(now - then); }

}  // namespace

// Sends the decoded login ticket together with an encrypted block holding the uid, sequence number
// and open id. The work buffer is used three times in turn, for the decoded ticket, the encrypted
// block and the final package, so each result is copied into the message before the next step
// overwrites it.
int rimeclt_internal_gate_send_login(rimeclt_gate_handle* h) {
  char* work = h->workBlock.data.get();
  const int ticketLength = base64url_decode(reinterpret_cast<uint8_t*>(work), h->workBlock.capacity,
                                            h->loginTicket.data(), h->loginTicket.GetLength());
  // An empty ticket is refused as well as one that does not decode.
  if (ticketLength < 1) return kRimeErrGateAddress;
  rime::RimeMsg msg;
  rime::LoginRequest* request = msg.mutable_login_req();
  request->set_ct_login_ticket(work, ticketLength);

  rime::LoginReqData data;
  data.set_uid(h->uid);
  // Read without advancing the counter, so a login that fails while being packed does not use up a
  // number. With h->seq at 7, both this field and the head carry 7 and the next package gets 8.
  data.set_seq_no(h->seq);
  data.set_open_id(h->openId.data(), h->openId.GetLength());
  const size_t dataSize = data.ByteSizeLong();
  if (dataSize > static_cast<size_t>(h->packBlock.capacity) ||
      !data.SerializeToArray(h->packBlock.data.get(), h->packBlock.capacity)) {
    VLOG_ERROR("SerializeToArray fail");
    return kRimeErrPack;
  }
  int rc = EncryptInner(h, static_cast<int>(dataSize), request->mutable_ct_login_req_data());
  if (rc != kRimeOk) return rc;

  CSHead head;
  InitControlHead(h, &head, rime::CMD_GATE_LOGIN_REQ);
  // Set before the body is serialised, because the body's position depends on the head's length.
  if (!head.SetRouteName(h->loginServiceName.data(), h->loginServiceName.GetLength())) {
    VLOG_ERROR("login service name too long:%d", h->loginServiceName.GetLength());
    return kRimeErrInvalidArgument;
  }
  const int bodySize = SerializeAfterHead(h, head, msg);
  if (bodySize < 0) {
    VLOG_ERROR("SerializeToArray login_req fail");
    return kRimeErrPack;
  }
  // The login request and its inner seq_no share one seq.
  head.seq = h->seq++;
  head.session_id = 0;
  rc = WriteRequest(h, &head, bodySize);
  if (rc < 0) return rc;
  VLOG_INFO("send login msg succ,len:%d", rc);
  // Reached only when the whole request was written; on any failure the state stays as it was.
  h->state = kRimeStateStarting;
  return kRimeOk;
}

// Resumes a known session: the decoded session ticket goes beside an encrypted block that names
// the session. As in the login flow, the ticket is copied into the message before EncryptInner
// reuses the work buffer.
int rimeclt_internal_gate_send_reconn(rimeclt_gate_handle* h) {
  char* work = h->workBlock.data.get();
  const int ticketLength = base64url_decode(reinterpret_cast<uint8_t*>(work), h->workBlock.capacity,
                                            h->sessionTicket.data(), h->sessionTicket.GetLength());
  if (ticketLength < 0) return kRimeErrTicketInvalid;
  rime::RimeMsg msg;
  rime::ReconnRequest* request = msg.mutable_reconn_req();
  request->set_ct_session_ticket(work, ticketLength);

  rime::ReconnReqData data;
  data.set_uid(h->uid);
  // Advances the counter here, unlike the login: with h->seq at 7 this field carries 7, while the
  // head below and the next package both carry 8.
  data.set_seq_no(h->seq++);
  // The session id travels inside the encrypted block; the head itself carries 0.
  data.set_session_id(h->sessionId);
  const size_t dataSize = data.ByteSizeLong();
  if (dataSize > static_cast<size_t>(h->packBlock.capacity) ||
      !data.SerializeToArray(h->packBlock.data.get(), h->packBlock.capacity)) {
    VLOG_ERROR(" reconn_req_data SerializeToArray fail");
    return kRimeErrPack;
  }
  int rc = EncryptInner(h, static_cast<int>(dataSize), request->mutable_ct_reconn_req_data());
  if (rc != kRimeOk) return rc;

  CSHead head;
  InitControlHead(h, &head, rime::CMD_GATE_RECONN_REQ);
  const int bodySize = SerializeAfterHead(h, head, msg);
  if (bodySize < 0) {
    VLOG_ERROR("SerializeToArray reconn_req fail");
    return kRimeErrPack;
  }
  // The counter already moved past seq_no; the next package carries this same seq.
  head.seq = h->seq;
  head.session_id = 0;
  rc = WriteRequest(h, &head, bodySize);
  if (rc < 0) return rc;
  VLOG_INFO("send reconn succ, len:%d", rc);
  h->state = kRimeStateReconnecting;
  return kRimeOk;
}

namespace {

// Reads the awaited control answer. 1 with the package read; 0 when nothing (or a package
// that is not a control answer) was read; a negative code otherwise.
int ReadAnswer(rimeclt_gate_handle* h, const char* flow) {
  // The body is not used by the flows, since the stream layer has already parsed it into
  // h->control. The two variables only satisfy the call.
  const char* body = nullptr;
  int bodyLength = 0;
  const int rc = rimeclt_internal_gate_recv_and_decrypt_pkg(h, &body, &bodyLength);
  // Not a failure: the package has not fully arrived, and the caller simply tries again later.
  if (rc == kRimeErrPkgIncomplete) return 0;
  if (rc < 0) {
    VLOG_ERROR(
        "rimeclt_internal_gate_%s call rimeclt_internal_gate_recv_and_decrypt_pkg err. "
        "iRet:%d",
        flow, rc);
    return rc;
  }
  if (h->curHead.msg_type != kRimeMsgControl) {
    // A data or plug-in package before the session is up: dropped, the answer is still
    // awaited.
    VLOG_ERROR("rimeclt_internal_gate_%s drops a package of msg_type:%u", flow,
               static_cast<unsigned>(h->curHead.msg_type));
    return 0;
  }
  return 1;
}

}  // namespace

// Handles the login answer in a fixed order: open the sealed data with the current key, check both
// result codes, install the session key, then store the session ticket. A refused or unreadable
// login still returns kRimeOk, because the failure is reported in the event: a is the gate's
// result, b a local error and c the business code. h->state changes only when every step succeeds.
int rimeclt_internal_gate_recv_login_rsp(rimeclt_gate_handle* h, rimeclt_gate_event* event) {
  const int read = ReadAnswer(h, "recv_logres_msg");
  if (read < 0) VLOG_ERROR("rimeclt_api_recv_logres_msg error iRet:%d", read);
  if (read <= 0) return read;
  if (h->curHead.cmd != rime::CMD_GATE_LOGIN_RSP) {
    VLOG_ERROR("recv unexcept cmd:%d", h->curHead.cmd);
    return kRimeErrUnexpectedCmd;
  }
  int32_t a = h->control->result();
  int32_t b = 0;
  int32_t c = 0;
  // Cleared before anything is checked, so a failed login cannot leave the ticket of an earlier
  // session behind.
  h->sessionTicket.Clear();
  const rime::LoginResponse& response = h->control->login_rsp();
  const std::string& sealed = response.ct_login_rsp_data();
  char* work = h->workBlock.data.get();
  int capacity = h->workBlock.capacity;
  // Must come before the session key is installed below, because the answer is opened with the key
  // that sealed the login request.
  int rc = rimeclt_internal_decrypt(&h->aesKey, sealed.data(), static_cast<int>(sealed.size()),
                                    work, &capacity, kRimeCryptoAes);
  rime::LoginRspData data;
  if (rc != kRimeOk) {
    VLOG_ERROR("rimeclt_api_decrypt error iRet:%d", rc);
    b = rc;
  } else if (!data.ParseFromArray(work, capacity)) {
    VLOG_ERROR("unpack login_rsp_data failed, tip:%s", rimeclt_internal_safe_text(data).c_str());
    b = kRimeErrUnpack;
  } else {
    c = data.biz_code();
    if (a != 0 || c != 0) {
      VLOG_ERROR("login rsp fail result:%d, biz_code:%d", a, c);
    } else {
      const std::string& key = data.session_key();
      rc = rimeclt_internal_install_key(&h->aesKey, key.data(), static_cast<int>(key.size()),
                                        kRimeErrEncrypt);
      if (rc != kRimeOk) {
        VLOG_ERROR("marlapi_taes_setkey error:%d", rc);
        b = rc;
      } else {
        h->sessionId = data.session_id();
        h->sessionKeyInstalled = true;
        const std::string& ticket = response.ct_session_ticket();
        // The work buffer can be reused here because data has already been parsed into its own
        // storage. The ticket is kept as base64url text, the form that the reconnect flow decodes.
        const int n = base64url_encode(work, h->workBlock.capacity,
                                       reinterpret_cast<const uint8_t*>(ticket.data()),
                                       static_cast<int>(ticket.size()));
        if (n < 0) {
          VLOG_ERROR("encode session ticket(%d) fail.", n);
          b = kRimeErrPkgIllegal;
        } else {
          h->sessionTicket.assign(work, n);
          h->routeId = h->curHead.route_id;
          h->state = data.queue() ? kRimeStateQueueing : kRimeStateDone;
          VLOG_INFO("login succ, session id:%llu, queue:%d",
                    static_cast<unsigned long long>(h->sessionId), data.queue() ? 1 : 0);
        }
      }
    }
  }
  // A queued login has no final result yet, so no event is raised; the queue flow raises it once
  // the position reaches 0.
  if (h->state != kRimeStateQueueing) {
    event->bits |= kRimeEventConnectResult;
    event->a = a;
    event->b = b;
    event->c = c;
  }
  return kRimeOk;
}

// Takes both codes straight from the parsed answer, with no sealed part and no new key. A refusal
// clears the session ticket so that it is not offered again, and is reported through the event
// while the call itself returns kRimeOk.
int rimeclt_internal_gate_recv_reconn_rsp(rimeclt_gate_handle* h, rimeclt_gate_event* event) {
  const int read = ReadAnswer(h, "recv_reconn_res_msg");
  if (read <= 0) return read;
  if (h->curHead.cmd != rime::CMD_GATE_RECONN_RSP) {
    VLOG_ERROR("recv unexcept cmd:%d", h->curHead.cmd);
    return kRimeErrUnexpectedCmd;
  }
  const rime::ReconnResponse& response = h->control->reconn_rsp();
  const int32_t a = response.code();
  const int32_t c = response.biz_code();
  if (a == 0 && c == 0) {
    h->state = kRimeStateDone;
    VLOG_INFO("reconn succ");
  } else {
    VLOG_ERROR("reconn rsp fail result:%d, biz_code:%d", a, c);
    h->sessionTicket.Clear();
  }
  event->bits |= kRimeEventConnectResult;
  event->a = a;
  event->b = 0;
  event->c = c;
  return kRimeOk;
}

int rimeclt_internal_gate_recv_queue_msg(rimeclt_gate_handle* h, rimeclt_gate_event* event) {
  const int read = ReadAnswer(h, "recv_queue_msg");
  if (read <= 0) return read;
  if (h->curHead.cmd != rime::CMD_GATE_LINEUP_RSP) {
    VLOG_ERROR("recv unexcept cmd:%d", h->curHead.cmd);
    return kRimeErrUnexpectedCmd;
  }
  const rime::GetLineupInfoResponse& lineup = h->control->get_lineup_rsp();
  // Position 0 means the wait is over, and this is where a queued login finally gets its connect
  // result, with all three values 0.
  if (lineup.pos() == 0) {
    VLOG_INFO("pass queue");
    h->state = kRimeStateDone;
    event->bits |= kRimeEventConnectResult;
    event->a = event->b = event->c = 0;
    return kRimeOk;
  }
  // The event carries {position, total, remaining seconds}, not the message's field order.
  event->bits |= kRimeEventQueueInfo;
  event->a = static_cast<int32_t>(lineup.pos());
  event->b = static_cast<int32_t>(lineup.total());
  event->c = static_cast<int32_t>(lineup.remain_sec());
  VLOG_INFO("recv queue notify, pos:%u, total:%u, need_wait:%u", lineup.pos(), lineup.total(),
            lineup.remain_sec());
  const int64_t now = VBase::CTime::GetCurTime();
  // Asks for a fresh position only after a notice has been read and the interval has passed. The
  // time moves only on a successful send, so a failed query is tried again at the next notice; the
  // failure does not change the return value, since the event is already filled.
  if (Elapsed(now, h->lastQueueQueryTime) > kRimeQueueQueryAfter) {
    rime::RimeMsg msg;
    msg.mutable_get_lineup_req();
    const int rc = SendControl(h, rime::CMD_GATE_LINEUP_REQ, msg);
    if (Sent(rc)) {
      VLOG_INFO("send get queue req succ");
      h->lastQueueQueryTime = now;
    } else if (rc == kRimeErrPack) {
      VLOG_ERROR("query queue SerializeToArray fail");
    } else {
      VLOG_ERROR("send get queue req failed");
    }
  }
  return kRimeOk;
}

// Meant to be called repeatedly; it sends only when more than kRimeHeartbeatAfter has passed. A
// failed send leaves the time alone, so the next call tries again at once.
void rimeclt_internal_gate_heartbeat_check(rimeclt_gate_handle* h) {
  const int64_t now = VBase::CTime::GetCurTime();
  if (Elapsed(now, h->lastHeartbeatTime) <= kRimeHeartbeatAfter) return;
  rime::RimeMsg msg;
  // Touching the empty sub-message marks it as present, so the message serialises to a tag and a
  // zero length. Without this the body would have 0 bytes and the send path would refuse it.
  msg.mutable_heartbeat_req();
  const int rc = SendControl(h, rime::CMD_GATE_HEARTBEAT_REQ, msg);
  if (Sent(rc)) {
    VLOG_DEBUG("send heart beat succ");
    h->lastHeartbeatTime = now;
  } else if (rc == kRimeErrPack) {
    VLOG_ERROR("SerializeToArray heart beat fail");
  }
}

// Does nothing and reports success unless the session is up, so a second call after a completed
// logout is harmless. Only a full send moves the state to stopped; a partly sent request returns
// its code with the state unchanged.
int rimeclt_internal_gate_send_logout(rimeclt_gate_handle* h) {
  if (h->state != kRimeStateDone) return kRimeOk;
  rime::RimeMsg msg;
  msg.mutable_logout_req();
  const int rc = SendControl(h, rime::CMD_GATE_LOGOUT_REQ, msg);
  if (rc == kRimeOk) h->state = kRimeStateStopped;
  return rc;
}

int rimeclt_internal_gate_send_refresh(rimeclt_gate_handle* h, const char* token, int64_t expire) {
  rime::RimeMsg msg;
  rime::RefreshTokenRequest* request = msg.mutable_refresh_token_req();
  // A protobuf string field cannot be set from a null pointer, so a null token is sent as an empty
  // one.
  request->set_token(token != nullptr ? token : "");
  request->set_token_expire(expire);
  const int rc = SendControl(h, rime::CMD_REFRESH_TOKEN_REQ, msg);
  if (rc == kRimeErrPack) {
    VLOG_ERROR("SerializeToArray fail");
  } else if (Sent(rc)) {
    VLOG_INFO("send refresh token succ");
  }
  return rc;
}

}  // namespace rimeclt

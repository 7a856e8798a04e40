/*
 * Implements the public calls on a gate handle: setup, connecting, the per-tick state machine,
 * sending, receiving and teardown. A handle is created, initialised, given buffers, then
 * credentials and an address, and started; from then on the update call moves it from connecting
 * through login or resume to the done state, where messages may pass. Outgoing messages get a head
 * here and go to the internal layer for framing, while incoming ones are split here into metadata
 * and payload or handed to a plug-in. All state lives in the handle, without any lock, so calls on
 * one handle must not overlap.
 */
#include <algorithm>
#include <cstring>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "client_api/proto/rime.pb.h"
#include "marl/net/MarlNet.h"
#include "rime/RimeCodec.h"
#include "rime/RimeError.h"
#include "rime/RimeGateInternal.h"

using namespace rimeclt;

namespace {

constexpr const char* kGateVersion = "1.1.0";
// Socket buffers: room for two packages of the business size, at least 1 MiB.
constexpr int64_t kMinSocketBuffer = 1048576;

// Clearing networkError along with the socket keeps an error of the old connection from blocking
// the next one. The session state is left alone; callers set it themselves.
void CloseSocket(rimeclt_gate_handle* h) {
  if (h->sock >= 0) marlapi_net_close(h->sock);
  h->sock = kMarlInvalidSocket;
  h->networkError = 0;
}

// Only begins the connection; Step later finds out whether it succeeded. The previous socket is
// closed first, so a handle owns one socket at a time.
int StartConnect(rimeclt_gate_handle* h, const char* url) {
  if (url == nullptr || url[0] == '\0') return kRimeErrInvalidArgument;
  h->state = kRimeStateConnecting;
  CloseSocket(h);
  const int sock = marlapi_net_connect_nonblock(url, h->remoteAddr, sizeof(h->remoteAddr), nullptr);
  if (sock < 0) return kRimeErrConnect;
  h->sock = sock;
  h->networkError = 0;
  // A business size of 65536 gives 131328, which is raised to 1048576; sizes above 524160 exceed
  // the minimum. The sum is formed in 64 bits, and the largest accepted size gives 16777086, which
  // fits an int.
  const int bytes = static_cast<int>(
      std::max<int64_t>(2 * static_cast<int64_t>(h->businessSize) + 256, kMinSocketBuffer));
  // These three settings only tune the socket, so a failure is logged and the connection goes on.
  int rc = marlapi_net_set_nodelay(sock);
  if (rc < 0) VLOG_WARNING("marlapi_net_set_nodelay return:%d", rc);
  rc = marlapi_net_set_sendbuff(sock, bytes);
  if (rc < 0) VLOG_WARNING("marlapi_net_set_sendbuff return:%d", rc);
  rc = marlapi_net_set_recvbuff(sock, bytes);
  if (rc < 0) VLOG_WARNING("marlapi_net_set_recvbuff return:%d", rc);
  return kRimeOk;
}

// Runs one step of the session per update, chosen by the state. The internal calls for login,
// resume and queueing fill in the event themselves; the done state builds its event bits here.
int Step(rimeclt_gate_handle* h, rimeclt_gate_event* event) {
  switch (h->state) {
    case kRimeStateNone:
      return kRimeOk;
    case kRimeStateConnecting: {
      if (h->sock < 0) return kRimeErrInvalidHandle;
      // A result of 1 means the connection is still pending: the state stays and the next update
      // asks again. Once connected, mode decides between a login (0) and a resume (1).
      const int rc = marlapi_net_check_connect(h->sock, 0);
      if (rc == 1) return kRimeOk;
      if (rc < 0) return kRimeErrConnect;
      return h->mode == 0 ? rimeclt_internal_gate_send_login(h)
                          : rimeclt_internal_gate_send_reconn(h);
    }
    case kRimeStateStarting:
      if (h->sock < 0) return kRimeErrInvalidHandle;
      return rimeclt_internal_gate_recv_login_rsp(h, event);
    case kRimeStateReconnecting:
      if (h->sock < 0) return kRimeErrInvalidHandle;
      return rimeclt_internal_gate_recv_reconn_rsp(h, event);
    case kRimeStateQueueing:
      if (h->sock < 0) return kRimeErrInvalidHandle;
      return rimeclt_internal_gate_recv_queue_msg(h, event);
    case kRimeStateDone: {
      if (h->sock < 0 || h->networkError != 0) return kRimeErrInvalidHandle;
      // Sends what earlier calls left in the buffer. A partial send is normal on a non-blocking
      // socket, and other failures are only logged, so the receive side still gets its turn in
      // this update.
      if (h->sendBuffer.llLength > 0) {
        const int rc = rimeclt_internal_gate_send_buffer(h);
        if (rc != kRimeOk && rc != kRimeErrPartlySent) {
          VLOG_WARNING("flush send buffer fail:%d", rc);
        }
      }
      // Reads on only when no whole package is waiting. A package the owner has not fetched yet
      // therefore stays, and its ready bit is raised again on each update.
      if (!rimeclt_internal_gate_has_whole_pkg(h)) {
        const int rc = rimeclt_internal_gate_gather_and_split_entire_pkg(h);
        if (rc != kRimeOk && rc != kRimeErrPkgIncomplete) return rc;
      }
      if (rimeclt_internal_gate_has_whole_pkg(h)) event->bits |= kRimeEventPackageReady;
      // Checked again because the flush and the read above lie between this point and the first
      // test; after a network error neither send room nor a heartbeat makes sense.
      if (h->networkError == 0) {
        const MarlStreamBuffer& send = h->sendBuffer;
        // Counts only the room behind the queued bytes. With capacity 1000, start 300 and length
        // 700 the result is 0 and the bit stays off, although 300 bytes in front are free.
        if (send.llCapacity - send.llStart - send.llLength > 0) event->bits |= kRimeEventSendRoom;
        rimeclt_internal_gate_heartbeat_check(h);
      }
      return kRimeOk;
    }
    // kRimeStateStopped has no case of its own, so an update after a stop ends here with
    // kRimeErrAssert.
    default:
      VLOG_ERROR("unexcept state:%u", static_cast<unsigned>(h->state));
      return kRimeErrAssert;
  }
}

// The route name of an outgoing head: a name that does not fit the field is refused.
bool SetRoute(CSHead* head, const rimeclt_gate_route* route) {
  // Without a route the head keeps the values Init gave it, and the message still counts as valid.
  if (route == nullptr || route->type == 0) return true;
  // The search is bounded by the field, so a name that fills it without a terminator is refused
  // instead of being read past its end.
  const void* end = std::memchr(route->name, '\0', sizeof(route->name));
  if (end == nullptr) return false;
  if (!head->SetRouteName(route->name,
                          static_cast<int>(static_cast<const char*>(end) - route->name))) {
    return false;
  }
  // Only type 2 carries an id; other non-zero types set just the name.
  if (route->type == 2) head->route_id = route->id;
  return true;
}

// The send function handed to plug-in hooks. The context is the plug-in's own slot record and
// supplies both the handle and the slot index. Unlike rimeclt_api_gate_send it refuses an empty
// body and attaches no metadata, because cmd here carries the plug-in's own command.
int PluginSend(const char* data, int length, const char* routeName, int cmd,
               rimeclt_plugin_context* context) {
  if (context == nullptr || context->handle == nullptr) {
    VLOG_ERROR("rimeclt_internal_gate_plugin_send NULL == a_pHandle");
    return kRimeErrInvalidHandle;
  }
  rimeclt_gate_handle* h = context->handle;
  if (data == nullptr || length <= 0 || context->index < 0 || context->index >= kRimeMaxPlugins) {
    VLOG_ERROR("rimeclt_internal_gate_plugin_send a_iSize:%d, iPluginIdx:%d", length,
               context->index);
    return kRimeErrInvalidArgument;
  }
  if (length > h->businessSize) {
    VLOG_ERROR("rimeclt_internal_gate_plugin_send data len error.. a_iSize:%d, businesSize:%d",
               length, h->businessSize);
    return kRimeErrDataTooLong;
  }
  if (!h->inited) return kRimeErrNotInited;
  if (h->state != kRimeStateDone) return kRimeErrNotFinished;
  CSHead head;
  head.Init();
  head.crypto_type = static_cast<uint32_t>(h->cryptoType) & 0xF;
  // The comparison is strict: with the default limit of 256, a body of 256 bytes goes uncompressed
  // and one of 257 is marked for LZ4.
  head.compress_type = h->compressType == kRimeCompressLz4 && length > h->compressLimit
                           ? kRimeCompressLz4
                           : kRimeCompressNone;
  // The slot index travels in the message type, and rimeclt_api_gate_recv subtracts the same base
  // to find the slot: index 2 is sent as type 7.
  head.msg_type = static_cast<uint8_t>(kRimeMsgPluginFirst + context->index);
  head.cmd = static_cast<uint16_t>(cmd);
  // strnlen stops at the field size, so an unterminated name is passed with the full length and
  // SetRouteName decides whether it fits.
  if (routeName != nullptr &&
      !head.SetRouteName(routeName, static_cast<int>(strnlen(routeName, kRimeRouteNameSize)))) {
    VLOG_ERROR("rimeclt_internal_gate_plugin_send route name too long");
    return kRimeErrInvalidArgument;
  }
  head.route_id = -1;
  // The number is taken after all checks, so a refused message leaves no gap in the sequence.
  head.seq = h->seq++;
  head.session_id = h->sessionId;
  head.body_len = static_cast<uint32_t>(length);
  return rimeclt_internal_gate_send_internal(h, &head, data, length);
}

}  // namespace

rimeclt_gate_handle::rimeclt_gate_handle() { curHead.Init(); }

// Closes the socket without a logout; rimeclt_api_gate_destroy stops the session first. The
// definition must stay where rime::RimeMsg is a complete type, since the header only
// forward-declares it and the handle's unique_ptr has to delete it.
rimeclt_gate_handle::~rimeclt_gate_handle() {
  if (sock >= 0) marlapi_net_close(sock);
}

// The new handle belongs to the caller and is released with rimeclt_api_gate_destroy. It is not
// usable for a session until rimeclt_api_gate_init_buffer has succeeded.
int rimeclt_api_gate_create(rimeclt_gate_handle** handle, uint64_t gameId) {
  if (handle == nullptr) {
    VLOG_ERROR("rimeclt_api_gate_create NULL == a_ppHandle");
    return kRimeErrInvalidArgument;
  }
  rimeclt_gate_handle* h = new rimeclt_gate_handle();
  h->version = 1;
  h->gameId = gameId;
  VLOG_INFO("welcome to use RIMECLT_Gate version:%s", kGateVersion);
  *handle = h;
  return kRimeOk;
}

// Sets defaults but does not set inited; that is left to rimeclt_api_gate_init_buffer. Compression
// settings and plug-ins must come after this call, because it overwrites the former and empties
// the slots. On a handle already inited it changes nothing.
int rimeclt_api_gate_init(rimeclt_gate_handle* h) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (h->inited) {
    VLOG_WARNING("rimeclt_api_init_ex iInited");
    return kRimeOk;
  }
  CloseSocket(h);  // a handle made usable again after fini keeps no socket open
  h->businessSize = 0;
  h->state = kRimeStateNone;
  h->mode = 0;
  h->networkError = 0;
  h->compressType = kRimeCompressLz4;
  h->compressLimit = 256;
  h->flags = 0;
  h->control.reset(new rime::RimeMsg());
  for (auto& slot : h->plugins) slot = {};
  h->pluginCount = 0;
  // The heartbeat interval counts from now; a time of zero would make a heartbeat look long
  // overdue.
  h->lastHeartbeatTime = VBase::CTime::GetCurTime();
  return kRimeOk;
}

int rimeclt_api_gate_init_buffer(rimeclt_gate_handle* h, int32_t businessSize) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  // The upper limit keeps twice the size plus overhead within the package length field, as
  // explained at the constant. Zero is accepted.
  if (businessSize < 0 || businessSize > kRimeMaxBusinessSize) {
    VLOG_ERROR("rimeclt_api_init_ex invalid business size:%d, max:%d", businessSize,
               kRimeMaxBusinessSize);
    return kRimeErrInvalidArgument;
  }
  h->businessSize = businessSize;
  const int rc = rimeclt_internal_gate_alloc_buffers(h, businessSize);
  if (rc != kRimeOk) {
    VLOG_ERROR("rimeclt_api_init_ex rimeclt_api_init_buffer ret:%d", rc);
    return rc;
  }
  // rimeclt_api_gate_fini drops this object, so it is made again when buffers are set up without a
  // new init.
  if (!h->control) h->control.reset(new rime::RimeMsg());
  // Set only after the buffers exist, since the calls guarded by inited rely on them.
  h->inited = 1;
  return kRimeOk;
}

// The type is stored unchecked, and the send calls compress only for kRimeCompressLz4; any other
// value means uncompressed.
int rimeclt_api_gate_init_compress(rimeclt_gate_handle* h, int32_t type, int32_t limit) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  h->compressType = type;
  h->compressLimit = limit;
  return kRimeOk;
}

// The caller's method numbers differ from the stored crypto types, so they are mapped here. An
// unknown method leaves the earlier choice in place.
int rimeclt_api_gate_init_encrypt(rimeclt_gate_handle* h, int32_t method) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (method == 0) {
    h->cryptoType = kRimeCryptoNone;
  } else if (method == 3) {
    h->cryptoType = kRimeCryptoAes;
  } else {
    VLOG_ERROR("invalid enc method:%u", static_cast<unsigned>(method));
    return kRimeErrEncryptMethod;
  }
  return kRimeOk;
}

int rimeclt_api_gate_set_uid(rimeclt_gate_handle* h, uint64_t uid) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  h->uid = uid;
  return kRimeOk;
}

namespace {
// The member pointer lets the four text setters share one body. A null text is stored as an empty
// string, and inited is not required, so credentials may be set before the buffers.
int SetText(rimeclt_gate_handle* h, VBase::VString rimeclt_gate_handle::*field, const char* text) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  h->*field = text != nullptr ? text : "";
  return kRimeOk;
}
}  // namespace

int rimeclt_api_gate_set_openid(rimeclt_gate_handle* h, const char* openId) {
  return SetText(h, &rimeclt_gate_handle::openId, openId);
}
int rimeclt_api_gate_set_login_ticket(rimeclt_gate_handle* h, const char* ticket) {
  return SetText(h, &rimeclt_gate_handle::loginTicket, ticket);
}
// The text becomes the AES key only in rimeclt_api_gate_connect, so it must be set before that
// call.
int rimeclt_api_gate_set_login_key(rimeclt_gate_handle* h, const char* key) {
  return SetText(h, &rimeclt_gate_handle::loginKey, key);
}
int rimeclt_api_gate_set_login_service_name(rimeclt_gate_handle* h, const char* name) {
  return SetText(h, &rimeclt_gate_handle::loginServiceName, name);
}

int rimeclt_api_gate_set_address(rimeclt_gate_handle* h, const char* url) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (!h->inited) return kRimeErrNotInited;
  h->url = url != nullptr ? url : "";
  VLOG_INFO("set connect gate:%s", h->url.c_str());
  return kRimeOk;
}

// Supplies the data of the session to resume. It does not supply a key: rimeclt_api_gate_reconnect
// still needs an earlier login on this same handle.
int rimeclt_api_gate_set_reconnect_data(rimeclt_gate_handle* h, const char* ticket, uint64_t uid,
                                        uint64_t sessionId) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  h->sessionTicket = ticket != nullptr ? ticket : "";
  h->uid = uid;
  h->sessionId = sessionId;
  return kRimeOk;
}

int rimeclt_api_gate_start(rimeclt_gate_handle* h) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (h->url.Empty()) {
    VLOG_ERROR("gate url is empty");
    return kRimeErrGateAddress;
  }
  // A copy is passed because rimeclt_api_gate_connect assigns its argument to h->url, which would
  // otherwise be assigned from its own buffer.
  const VBase::VString url = h->url;
  const int rc = rimeclt_api_gate_connect(h, url.c_str());
  if (rc != kRimeOk) VLOG_ERROR("call rimeclt_api_gate_connect error!");
  return rc;
}

// Starts a fresh login. A bad key is refused before the socket, state or mode is touched.
int rimeclt_api_gate_connect(rimeclt_gate_handle* h, const char* url) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (!h->inited) return kRimeErrNotInited;
  // The key is read from the first 16 bytes of the text: a shorter text is refused.
  int rc = rimeclt_internal_install_key(&h->aesKey, h->loginKey.data(), h->loginKey.GetLength(),
                                        kRimeErrSetKey);
  if (rc != kRimeOk) {
    VLOG_ERROR("rimeclt_api_gate_connect invalid login key, len:%d", h->loginKey.GetLength());
    return rc;
  }
  // The login key has just replaced the key of any earlier session, so a resume is refused until
  // another login succeeds.
  h->sessionKeyInstalled = false;
  rc = StartConnect(h, url);
  // Mode 0 makes Step send a login once the socket is connected.
  h->mode = 0;
  h->state = kRimeStateConnecting;
  if (url != nullptr) h->url = url;
  return rc;
}

int rimeclt_api_gate_reconnect(rimeclt_gate_handle* h, const char* url) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (!h->inited) return kRimeErrNotInited;
  // A resume is encrypted with the key of the last login on this handle; without one there
  // is nothing to resume with.
  if (!h->sessionKeyInstalled) {
    VLOG_ERROR("rimeclt_api_gate_reconnect no session key on this handle");
    return kRimeErrNotReadyForResume;
  }
  // Resets what belonged to the old connection before opening a new one. Sequence numbers restart
  // at 0, and clearing the flags also drops an earlier stop notice, so
  // rimeclt_api_gate_query_stopped reports code 0 again.
  h->state = kRimeStateNone;
  h->mode = 1;
  h->seq = 0;
  rimeclt_internal_gate_clear(h);
  h->flags = 0;
  CloseSocket(h);
  const int rc = StartConnect(h, url);
  h->mode = 1;
  h->state = kRimeStateConnecting;
  if (url != nullptr) h->url = url;
  return rc;
}

// The event is emptied first, so its bits describe this update alone. A handle that is not inited
// answers 0 with no bits.
int rimeclt_api_gate_update(rimeclt_gate_handle* h, rimeclt_gate_event* event) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (event == nullptr) {
    VLOG_ERROR("rimeclt_api_update NULL == pEvent");
    return kRimeErrInvalidArgument;
  }
  *event = {};
  if (!h->inited) return kRimeOk;
  // Plug-ins run before Step, so whatever they leave in the send buffer can be flushed within the
  // same update.
  if (h->state == kRimeStateDone) {
    for (int i = 0; i < h->pluginCount; ++i) {
      auto& slot = h->plugins[i];
      if (slot.send != nullptr) slot.send(&PluginSend, &slot.context, h);
    }
  }
  const int rc = Step(h, event);
  // A stop by the peer is not reported as an error here: the update answers 0, and the owner
  // learns of it through rimeclt_api_gate_query_stopped.
  if (rc != kRimeOk && rc != kRimeErrPeerStopped) return rc;
  // The flag is cleared as it is reported, so each mark raises the bit once. If Step failed, the
  // flag stays for a later update.
  if (h->flags & kRimeFlagTicketRenewed) {
    h->flags &= ~kRimeFlagTicketRenewed;
    event->bits |= kRimeEventTicketRenewed;
  }
  return kRimeOk;
}

int rimeclt_api_gate_send(rimeclt_gate_handle* h, const rimeclt_gate_send_msg* msg) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (msg == nullptr || msg->data == nullptr || msg->length < 0) {
    VLOG_ERROR("rimeclt_api_gate_send invalid param");
    return kRimeErrInvalidArgument;
  }
  // An empty payload is allowed only when metadata gives the message some content.
  const bool hasMetadata = msg->metadata != nullptr && msg->metadata->Count() > 0;
  if (msg->length == 0 && !hasMetadata) {
    VLOG_ERROR("rimeclt_api_gate_send empty message");
    return kRimeErrInvalidArgument;
  }
  if (msg->length > h->businessSize) {
    VLOG_ERROR("rimeclt_api_gate_send data len error.. iMsgBufferLen:%d, businesSize:%d",
               msg->length, h->businessSize);
    return kRimeErrDataTooLong;
  }
  if (!h->inited) return kRimeErrNotInited;
  if (h->state != kRimeStateDone) return kRimeErrNotFinished;

  CSHead head;
  head.Init();
  head.crypto_type = static_cast<uint32_t>(h->cryptoType) & 0xF;
  // Only the payload is measured: 200 bytes with 100 bytes of metadata stay uncompressed under a
  // limit of 256.
  head.compress_type = h->compressType == kRimeCompressLz4 && msg->length > h->compressLimit
                           ? kRimeCompressLz4
                           : kRimeCompressNone;
  const int msgType = msg->msg_type == 0 ? kRimeMsgDataFirst : msg->msg_type;
  if (msgType < kRimeMsgDataFirst || msgType > kRimeMsgDataLast) {
    VLOG_ERROR("rimeclt_api_gate_send invalid mst_type:%u", static_cast<unsigned>(msgType));
    return kRimeErrInvalidArgument;
  }
  head.msg_type = static_cast<uint8_t>(msgType);
  if (!SetRoute(&head, msg->route)) {
    VLOG_ERROR("rimeclt_api_gate_send route name too long");
    return kRimeErrInvalidArgument;
  }
  head.seq = h->seq++;
  head.session_id = h->sessionId;
  head.body_len = static_cast<uint32_t>(msg->length);

  const char* body = msg->data;
  int bodyLength = msg->length;
  // Metadata goes in front of the payload, and its size goes into cmd so that the receiver can
  // split them: 40 bytes of metadata and 100 of payload give cmd 40 and a body of 140. If encoding
  // fails or the block is too big, the message is still sent, without metadata.
  if (hasMetadata) {
    char* work = h->workBlock.data.get();
    int used = 0;
    if (!rimeclt_internal_gate_encode_metadata(*msg->metadata, work, h->workBlock.capacity,
                                               &used)) {
      VLOG_ERROR("rimeclt_api_gate_send serialize metadata fail");
    } else if (used > kRimeMaxMetadataBlock || used > h->workBlock.capacity - msg->length) {
      VLOG_ERROR("rimeclt_api_gate_send metadata too big, mdSize: %u", static_cast<unsigned>(used));
    } else if (used > 0) {
      if (msg->length > 0) std::memcpy(work + used, msg->data, msg->length);
      head.cmd = static_cast<uint16_t>(used);
      body = work;
      bodyLength = used + msg->length;
    }
  }
  return rimeclt_internal_gate_send_internal(h, &head, body, bodyLength);
}

int rimeclt_api_gate_recv(rimeclt_gate_handle* h, rimeclt_gate_recv_msg* msg, int timeout) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (msg == nullptr || timeout < 0) {
    VLOG_ERROR("rimeclt_api_gate_recv pstRecvMsg == NULL or iTimeout < 0");
    return kRimeErrInvalidArgument;
  }
  if (!h->inited) {
    VLOG_ERROR("rimeclt_api_peek not inited");
    return kRimeErrNotInited;
  }
  if (h->state != kRimeStateDone) {
    VLOG_ERROR("rimeclt_api_peek not finished:%d", h->state);
    return kRimeErrNotFinished;
  }
  const char* body = nullptr;
  int bodyLength = 0;
  const int rc = rimeclt_internal_gate_recv_and_decrypt_pkg(h, &body, &bodyLength);
  // Any result but 0 is passed on with the caller's msg untouched.
  if (rc != kRimeOk) return rc;
  const CSHead& head = h->curHead;
  *msg = {};
  msg->msg_type = head.msg_type;
  // Points into the handle's current head, which the next package overwrites, so the caller must
  // copy a name it wants to keep.
  msg->route_name = head.route_name;
  msg->route_name_len = head.route_name_len;
  msg->route_id = head.route_id;
  // Plug-in packages never reach the caller as data. One without a registered slot or receive hook
  // is dropped, and the answer is 1 in either case.
  if (head.msg_type >= kRimeMsgPluginFirst) {
    const int index = head.msg_type - kRimeMsgPluginFirst;
    if (index < h->pluginCount && h->plugins[index].recv != nullptr) {
      h->plugins[index].recv(head.cmd, body, bodyLength, h);
    }
    return kRimeControlHandled;
  }
  const char* data = body;
  int dataLength = bodyLength;
  // Here cmd is the size of the metadata block: cmd 40 in a body of 140 leaves 100 bytes of
  // payload from offset 40. If cmd exceeds the body, the whole body is treated as payload.
  if (head.cmd != 0 && bodyLength >= head.cmd) {
    // A block that cannot be parsed is only logged; it is still skipped, so the payload is
    // delivered.
    if (!rimeclt_internal_gate_decode_metadata(&h->metadata, body, head.cmd)) {
      VLOG_ERROR("parse extern metadata fail, seq:%u, len:%u", head.seq,
                 static_cast<unsigned>(head.cmd));
    }
    data = body + head.cmd;
    dataLength = bodyLength - head.cmd;
  } else {
    // The dictionary is reused between receives, so entries of the previous message must go.
    h->metadata.RemoveAll();
  }
  msg->data = data;
  msg->length = dataLength;
  msg->metadata = &h->metadata;
  return kRimeOk;
}

int rimeclt_api_gate_flush(rimeclt_gate_handle* h) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (!h->inited) return kRimeErrNotInited;
  if (h->state != kRimeStateDone) return kRimeErrNotFinished;
  const int rc = rimeclt_internal_gate_send_buffer(h);
  // Both results mean that bytes are still waiting, and they become one code that tells the caller
  // to flush again later.
  if (rc == kRimeErrPartlySent || rc == kRimeErrSendBufferFull) return kRimeErrFlushIncomplete;
  return rc;
}

int rimeclt_api_refresh_token(rimeclt_gate_handle* h, const char* token, int64_t expire) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (!h->inited) return kRimeErrNotInited;
  return rimeclt_internal_gate_send_refresh(h, token, expire);
}

// Stopping twice is harmless. The logout goes first, then one flush in the done state, then the
// close; results of the first two are ignored, and bytes still unsent are not waited for. inited
// stays set, so the handle can connect again.
int rimeclt_api_gate_stop(rimeclt_gate_handle* h) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (!h->inited) return kRimeErrNotInited;
  if (h->state == kRimeStateStopped) return kRimeOk;
  if (h->state == kRimeStateNone) return kRimeErrNoConnection;
  VLOG_INFO("rimeclt_api_stop rimeclt_api_stop_session");
  rimeclt_internal_gate_send_logout(h);
  if (h->state == kRimeStateDone) rimeclt_internal_gate_send_buffer(h);
  CloseSocket(h);
  h->state = kRimeStateStopped;
  return kRimeOk;
}

// Without a stop only code is written, as 0; reasonCode and reasonText keep the caller's values.
// reasonText may be null.
int rimeclt_api_gate_query_stopped(rimeclt_gate_handle* h, int32_t* code, int32_t* reasonCode,
                                   const char** reasonText) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (!h->inited) return kRimeErrNotInited;
  if (code == nullptr || reasonCode == nullptr) return kRimeErrInvalidArgument;
  *code = 0;
  if (h->flags & kRimeFlagStopped) {
    *code = h->stopCode;
    *reasonCode = 0;
    if (reasonText != nullptr) *reasonText = "";
  }
  return kRimeOk;
}

// Slots are filled in order of registration, and the position fixes the message type on the wire:
// the first plug-in gets 5, the second 6. Either hook may be null, since both are tested before
// use.
int rimeclt_api_gate_register_plugin(rimeclt_gate_handle* h, rimeclt_plugin_send_hook send,
                                     rimeclt_plugin_recv_hook recv) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (h->pluginCount >= kRimeMaxPlugins) return kRimeErrPluginsFull;
  auto& slot = h->plugins[h->pluginCount];
  slot.send = send;
  slot.recv = recv;
  slot.context = {h, h->pluginCount};
  ++h->pluginCount;
  return kRimeOk;
}

const char* rimeclt_api_gate_get_remote_ip(const rimeclt_gate_handle* h) {
  return h != nullptr ? h->remoteAddr : "";
}

int64_t rimeclt_api_gate_get_route_id(const rimeclt_gate_handle* h) {
  return h != nullptr ? h->routeId : 0;
}

// The pointer is into the handle's string, so it holds only until the address changes or the
// handle is destroyed.
const char* rimeclt_api_gate_get_url(const rimeclt_gate_handle* h) {
  return h != nullptr ? h->url.c_str() : "";
}

// Frees the buffers but leaves the socket to the destructor, or to rimeclt_api_gate_init if the
// handle is set up again.
int rimeclt_api_gate_fini(rimeclt_gate_handle* h) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  if (h->finished) {
    VLOG_WARNING("rimeclt_api_gate_fini fini");
    return kRimeOk;
  }
  rimeclt_internal_gate_free_buffers(h);
  h->control.reset();
  h->finished = 1;
  h->inited = 0;
  h->networkError = 0;
  return kRimeOk;
}

int rimeclt_api_gate_destroy(rimeclt_gate_handle** handle) {
  if (handle == nullptr) return kRimeErrInvalidArgument;
  if (*handle == nullptr) return kRimeErrInvalidHandle;
  // The stop comes before the fini because its logout needs inited and the buffers. Its result is
  // ignored: a handle that never connected answers kRimeErrNoConnection and must still be deleted.
  rimeclt_api_gate_stop(*handle);
  rimeclt_api_gate_fini(*handle);
  delete *handle;
  *handle = nullptr;
  return kRimeOk;
}

// Uses the key held by the handle at the moment of the call, so data encrypted before a new
// rimeclt_api_gate_connect may not decrypt after it.
int rimeclt_api_encrypt(rimeclt_gate_handle* h, const char* input, int length, char* output,
                        int* capacity, int type) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  return rimeclt_internal_encrypt(&h->aesKey, input, length, output, capacity, type);
}

int rimeclt_api_decrypt(rimeclt_gate_handle* h, const char* input, int length, char* output,
                        int* capacity, int type) {
  if (h == nullptr) return kRimeErrInvalidHandle;
  return rimeclt_internal_decrypt(&h->aesKey, input, length, output, capacity, type);
}

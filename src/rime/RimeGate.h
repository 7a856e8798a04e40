#pragma once

#include <cstdint>
#include <memory>

#include "base/container/VDictionary.h"
#include "base/container/VString.h"
#include "marl/cipher/MarlCipher.h"
#include "marl/common/MarlCommon.h"
#include "rime/RimeHead.h"

namespace rime {
class RimeMsg;
}

// The gate client: one session with a gate server over one non-blocking TCP connection. It has
// no thread and no timer; its owner calls rimeclt_api_gate_update once per tick and sends and
// receives as the returned event bits say, serialising every call on a handle. Every function
// answers 0 or a negative code of the gateway table (rime/RimeError.h); a receive that handled
// a control package answers 1.

namespace rimeclt {

// Largest business buffer size B: 2 x (B + 192), the stream buffers' size, must stay within
// the 24-bit package length (and so within a 32-bit int).
inline constexpr int32_t kRimeMaxBusinessSize = 8388415;
inline constexpr int kRimeMaxPlugins = 8;
inline constexpr int kRimeRemoteAddrSize = 256;

// States of a handle.
enum : int32_t {
  kRimeStateNone = 0,
  kRimeStateConnecting = 1,
  kRimeStateStarting = 2,
  kRimeStateReconnecting = 3,
  kRimeStateQueueing = 4,
  kRimeStateStopped = 5,
  kRimeStateDone = 6,
};

// Event bits of rimeclt_gate_event::bits.
inline constexpr uint32_t kRimeEventConnectResult = 0x01;  // {result, client code, biz code}
inline constexpr uint32_t kRimeEventQueueInfo = 0x04;      // {position, total, remaining s}
inline constexpr uint32_t kRimeEventTicketRenewed = 0x08;
inline constexpr uint32_t kRimeEventPackageReady = 0x10;
inline constexpr uint32_t kRimeEventSendRoom = 0x20;

// Handle flags.
inline constexpr uint32_t kRimeFlagStopped = 0x2;
inline constexpr uint32_t kRimeFlagTicketRenewed = 0x8;

// Intervals of the session, in wall-clock seconds: a heartbeat goes when more than 19 seconds
// passed since the last one, a queue query when more than 29 passed since the last query.
inline constexpr int64_t kRimeHeartbeatAfter = 19;
inline constexpr int64_t kRimeQueueQueryAfter = 29;

}  // namespace rimeclt

struct rimeclt_gate_handle;

struct rimeclt_gate_event {
  uint32_t bits;
  int32_t a;
  int32_t b;
  int32_t c;
};

// Route of a message to send: type 0 none, 1 by name, 2 by name and id. The name is
// terminated within its 128 bytes; a name without a terminator there is refused.
struct rimeclt_gate_route {
  int32_t type;
  int64_t id;
  char name[rimeclt::kRimeRouteNameSize];
};

struct rimeclt_gate_send_msg {
  uint8_t msg_type;  // 2 to 4; 0 means 2
  int32_t length;
  const char* data;
  const VBase::VDictionary* metadata;  // may be null
  const rimeclt_gate_route* route;     // may be null
};

// Filled by rimeclt_api_gate_recv; the pointers stay valid until the next receive or update.
struct rimeclt_gate_recv_msg {
  int32_t msg_type;
  int32_t length;
  const char* data;
  const char* route_name;  // not terminated
  int32_t route_name_len;
  int64_t route_id;
  const VBase::VDictionary* metadata;
};

// Plug-ins: the send hook gets the send function and its context on each done-state update;
// the receive hook gets the packages of its msg_type (5 + slot index).
struct rimeclt_plugin_context {
  rimeclt_gate_handle* handle;
  int32_t index;
};
typedef int (*rimeclt_plugin_send_fn)(const char* data, int length, const char* routeName, int cmd,
                                      rimeclt_plugin_context* context);
typedef void (*rimeclt_plugin_send_hook)(rimeclt_plugin_send_fn send,
                                         rimeclt_plugin_context* context,
                                         rimeclt_gate_handle* handle);
typedef void (*rimeclt_plugin_recv_hook)(int cmd, const char* data, int length,
                                         rimeclt_gate_handle* handle);

// One allocated buffer of the stream layer.
struct rimeclt_gate_block {
  std::unique_ptr<char[]> data;
  int32_t capacity = 0;
};

// Base head of a framed package: the transform types and the wire length.
struct rimeclt_gate_base_head {
  int32_t crypto_type = 0;
  int32_t compress_type = 0;
  int32_t pkg_len = 0;
};

struct rimeclt_gate_handle {
  rimeclt_gate_handle();
  ~rimeclt_gate_handle();
  rimeclt_gate_handle(const rimeclt_gate_handle&) = delete;
  rimeclt_gate_handle& operator=(const rimeclt_gate_handle&) = delete;

  uint32_t version = 0;
  uint64_t gameId = 0;
  uint64_t uid = 0;
  VBase::VString openId;
  VBase::VString loginTicket;
  VBase::VString loginKey;
  VBase::VString loginServiceName;
  VBase::VString sessionTicket;  // base64url text of the last session ticket; empty when none
  int32_t compressType = 0;
  int32_t compressLimit = 0;
  int32_t cryptoType = 0;
  marlapi_taes_key aesKey;
  bool sessionKeyInstalled = false;  // a login succeeded: a resume has its key
  int sock = -1;
  VBase::VString url;
  char remoteAddr[rimeclt::kRimeRemoteAddrSize] = {};
  int32_t inited = 0;
  int32_t finished = 0;
  uint32_t seq = 0;  // next seq to send; wraps modulo 2^32
  int32_t state = 0;
  int32_t mode = 0;  // 0 log in, 1 resume
  int32_t networkError = 0;
  int32_t socketErrno = 0;
  uint64_t sessionId = 0;
  int64_t routeId = 0;
  int32_t businessSize = 0;

  // Stream buffers and framing.
  rimeclt_gate_block recvBlock, sendBlock, decryptBlock, packBlock, compressBlock, workBlock;
  MarlStreamBuffer recvBuffer = {};
  MarlStreamBuffer sendBuffer = {};
  int32_t curPkgLen = 0;
  rimeclt_gate_base_head curBaseHead;
  int32_t nextPkgLen = 0;
  rimeclt_gate_base_head nextBaseHead;

  uint32_t flags = 0;
  int32_t stopCode = 0;
  rimeclt::CSHead curHead;
  VBase::VDictionary metadata;
  std::unique_ptr<rime::RimeMsg> control;
  int64_t lastHeartbeatTime = 0;
  int64_t lastQueueQueryTime = 0;
  int32_t pluginCount = 0;
  struct PluginSlot {
    rimeclt_plugin_send_hook send = nullptr;
    rimeclt_plugin_recv_hook recv = nullptr;
    rimeclt_plugin_context context = {};
  } plugins[rimeclt::kRimeMaxPlugins];
};

int rimeclt_api_gate_create(rimeclt_gate_handle** handle, uint64_t gameId);
int rimeclt_api_gate_init(rimeclt_gate_handle* handle);
int rimeclt_api_gate_init_buffer(rimeclt_gate_handle* handle, int32_t businessSize);
int rimeclt_api_gate_init_compress(rimeclt_gate_handle* handle, int32_t type, int32_t limit);
int rimeclt_api_gate_init_encrypt(rimeclt_gate_handle* handle, int32_t method);
int rimeclt_api_gate_set_uid(rimeclt_gate_handle* handle, uint64_t uid);
int rimeclt_api_gate_set_openid(rimeclt_gate_handle* handle, const char* openId);
int rimeclt_api_gate_set_login_ticket(rimeclt_gate_handle* handle, const char* ticket);
int rimeclt_api_gate_set_login_key(rimeclt_gate_handle* handle, const char* key);
int rimeclt_api_gate_set_login_service_name(rimeclt_gate_handle* handle, const char* name);
int rimeclt_api_gate_set_address(rimeclt_gate_handle* handle, const char* url);
int rimeclt_api_gate_set_reconnect_data(rimeclt_gate_handle* handle, const char* ticket,
                                        uint64_t uid, uint64_t sessionId);
int rimeclt_api_gate_start(rimeclt_gate_handle* handle);
int rimeclt_api_gate_connect(rimeclt_gate_handle* handle, const char* url);
int rimeclt_api_gate_reconnect(rimeclt_gate_handle* handle, const char* url);
int rimeclt_api_gate_update(rimeclt_gate_handle* handle, rimeclt_gate_event* event);
int rimeclt_api_gate_send(rimeclt_gate_handle* handle, const rimeclt_gate_send_msg* msg);
int rimeclt_api_gate_recv(rimeclt_gate_handle* handle, rimeclt_gate_recv_msg* msg, int timeout);
int rimeclt_api_gate_flush(rimeclt_gate_handle* handle);
int rimeclt_api_refresh_token(rimeclt_gate_handle* handle, const char* token, int64_t expire);
int rimeclt_api_gate_stop(rimeclt_gate_handle* handle);
int rimeclt_api_gate_query_stopped(rimeclt_gate_handle* handle, int32_t* code, int32_t* reasonCode,
                                   const char** reasonText);
int rimeclt_api_gate_register_plugin(rimeclt_gate_handle* handle, rimeclt_plugin_send_hook send,
                                     rimeclt_plugin_recv_hook recv);
const char* rimeclt_api_gate_get_remote_ip(const rimeclt_gate_handle* handle);
int64_t rimeclt_api_gate_get_route_id(const rimeclt_gate_handle* handle);
const char* rimeclt_api_gate_get_url(const rimeclt_gate_handle* handle);
int rimeclt_api_gate_fini(rimeclt_gate_handle* handle);
int rimeclt_api_gate_destroy(rimeclt_gate_handle** handle);

// The handle's transforms: type 1 copies, 2 uses the handle's AES key (rime/RimeCodec.h).
int rimeclt_api_encrypt(rimeclt_gate_handle* handle, const char* input, int length, char* output,
                        int* capacity, int type);
int rimeclt_api_decrypt(rimeclt_gate_handle* handle, const char* input, int length, char* output,
                        int* capacity, int type);

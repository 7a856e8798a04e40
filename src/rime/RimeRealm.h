#pragma once

// The realm client: HTTP GET requests to the realm server (authentication and directory lists)
// that answer in JSON. One handle per owner, no thread and no lock of its own: the owner makes
// every call from one thread at a time, starts at most one request, and runs
// rimeclt_api_realm_update once per tick; the update advances the transfer on a libcurl multi
// handle without waiting and, once it finished, parses the answer into the record of its kind.

#include <curl/curl.h>

#include <cstdint>
#include <memory>

#include "base/container/VString.h"

namespace rimeclt {

inline constexpr const char* kRealmVersion = "1.1.0";

// Answer bits of rimeclt_realm_event::bits.
inline constexpr int32_t kRealmEventAuth = 0x400;
inline constexpr int32_t kRealmEventDirAll = 0x800;
inline constexpr int32_t kRealmEventDirPlatform = 0x1000;
inline constexpr int32_t kRealmEventDirLeaf = 0x2000;

// Local answer codes kept in realm_result.
inline constexpr int32_t kRealmNoAnswer = -1;
inline constexpr int32_t kRealmBadJson = -10000;
inline constexpr int32_t kRealmNoData = -10020;
inline constexpr int32_t kRealmBadData = -10030;
inline constexpr int32_t kRealmNoLoginKey = -10040;
inline constexpr int32_t kRealmNoLoginTicket = -10050;
inline constexpr int32_t kRealmNoDirField = -10070;

// Results of the realm client's own.
inline constexpr int32_t kRealmCannotSend = -1001;
inline constexpr int32_t kRealmStatusFailed = -1002;
inline constexpr int32_t kRealmNoUrl = -1003;
inline constexpr int32_t kRealmTransferFailed = -1003;

// The largest answer body kept; a longer body fails its transfer (a write error).
inline constexpr size_t kRealmMaxBody = 1u << 20;

}  // namespace rimeclt

struct rimeclt_realm_event {
  int32_t count;
  int32_t bits;
};

struct rimeclt_curl_config {
  int32_t dnsCacheTimeout = 60;
  int32_t noSignal = 1;
  int32_t connectTimeoutMs = 2500;
  int32_t timeoutMs = 5000;
  int32_t forbidReuse = 0;
  int32_t sslVerifyPeer = 1;
  int32_t sslVerifyHost = 2;
  int32_t verbose = 0;
};

struct rimeclt_realm_response {
  int32_t transfer_code = 0;
  int32_t realm_result = rimeclt::kRealmNoAnswer;
  VBase::VString realm_msg;
};

struct rimeclt_realm_auth_response : rimeclt_realm_response {
  VBase::VString login_ticket;
  VBase::VString login_key;
};

struct rimeclt_realm_dir_all_response : rimeclt_realm_response {
  VBase::VString dir_server;
};

struct rimeclt_realm_dir_platform_response : rimeclt_realm_response {
  VBase::VString dir_server;
  int32_t dir_platform = 0;
};

struct rimeclt_realm_dir_leaf_response : rimeclt_realm_response {
  VBase::VString dir_server;
  int32_t dir_platform = 0;
  int32_t dir_leaf = 0;
};

namespace rimeclt {

struct RealmHandleAccess;

// Called once the transfer is done: (transfer code, body, context, event record).
typedef void (*CurlAnswerHandler)(int32_t code, const VBase::VString& body, void* context,
                                  rimeclt_realm_event* event);

// One libcurl easy handle used as a reusable GET request: its options, the body collected in
// memory (at most kRealmMaxBody bytes), the answer handler to run and where it stands.
class CurlHandler {
 public:
  enum : int32_t { kStateNone = -1, kStateIdle = 0, kStateBusy = 1, kStateDone = 2 };

  CurlHandler();
  ~CurlHandler();
  CurlHandler(const CurlHandler&) = delete;
  CurlHandler& operator=(const CurlHandler&) = delete;

  int Init();
  void Cleanup();
  void Reset();
  int MakeGetRequest(const char* url, CurlAnswerHandler handler, void* context,
                     const rimeclt_curl_config& config);

  bool IsIdle() const { return m_state == kStateIdle; }
  bool IsDone() const { return m_state == kStateDone; }
  void MarkBusy() { m_state = kStateBusy; }
  void MarkDone(int32_t code) {
    m_code = code;
    m_state = kStateDone;
  }
  void RunAnswerHandler(rimeclt_realm_event* event);

  CURL* Easy() const { return m_easy; }
  int32_t State() const { return m_state; }
  int32_t TransferCode() const { return m_code; }
  const VBase::VString& Body() const { return m_body; }

  // The libcurl write callback: appends to the handler's body, refusing bytes past the cap.
  static size_t WriteData(char* data, size_t size, size_t count, void* user);

 private:
  int makeRequest(const char* url, CurlAnswerHandler handler, void* context,
                  const rimeclt_curl_config& config);

  int32_t m_state = kStateNone;
  CURL* m_easy = nullptr;
  curl_slist* m_headers = nullptr;
  VBase::VString m_body;
  int32_t m_code = CURLE_FAILED_INIT;
  CurlAnswerHandler m_handler = nullptr;
  void* m_context = nullptr;
};

// libcurl's global initialisation, once per process; libcurl is never cleaned up while the
// library is loaded. Returns the result of that one call.
int CurlGlobalInitOnce();

// The realm's JSON answer parser shared by the answer handlers and the fuzz target: fills the
// record of the request kind (1 auth, 2 whole directory, 3 by platform, 4 by platform and leaf)
// from body. For kind 5 (auth and whole directory) both records are filled.
void ParseRealmAnswer(int kind, const VBase::VString& body, rimeclt_realm_auth_response* auth,
                      rimeclt_realm_dir_all_response* all,
                      rimeclt_realm_dir_platform_response* platform,
                      rimeclt_realm_dir_leaf_response* leaf);

}  // namespace rimeclt

struct rimeclt_realm_handle {
  uint64_t gameId = 0;
  int32_t platform = 0;
  int32_t channel = 0;
  int32_t authType = 0;
  VBase::VString sdkVersion;
  VBase::VString openId;
  VBase::VString token;
  int64_t tokenExpire = 0;
  VBase::VString realmUrl;
  rimeclt_curl_config config;
  CURLM* multi = nullptr;
  std::unique_ptr<rimeclt::CurlHandler> handler;
  int32_t running = 0;
  rimeclt_realm_auth_response authResponse;
  rimeclt_realm_dir_all_response dirAllResponse;
  rimeclt_realm_dir_platform_response dirPlatformResponse;
  rimeclt_realm_dir_leaf_response dirLeafResponse;
};

// -1003 when transfer_code is not 0; else -1002 when realm_result is not 0; else 0.
int rimeclt_realm_response_status(const rimeclt_realm_response* response);

int rimeclt_api_realm_create(rimeclt_realm_handle** handle, uint64_t gameId);
int rimeclt_api_realm_init(rimeclt_realm_handle* handle);
int rimeclt_api_realm_set_platform(rimeclt_realm_handle* handle, int32_t platform);
int rimeclt_api_realm_set_channel(rimeclt_realm_handle* handle, int32_t channel);
int rimeclt_api_realm_set_auth_type(rimeclt_realm_handle* handle, int32_t authType);
int rimeclt_api_realm_set_openid(rimeclt_realm_handle* handle, const char* openId);
int rimeclt_api_realm_set_token(rimeclt_realm_handle* handle, const char* token, int64_t expire);
int rimeclt_api_realm_set_realm_url(rimeclt_realm_handle* handle, const char* url);
int rimeclt_api_realm_curl_set_opt_ssl_verify_peer(rimeclt_realm_handle* handle, int32_t value);
int rimeclt_api_realm_curl_set_opt_ssl_verify_host(rimeclt_realm_handle* handle, int32_t value);
int rimeclt_api_realm_curl_set_opt_verbose(rimeclt_realm_handle* handle, int32_t value);
int rimeclt_api_realm_start(rimeclt_realm_handle* handle);
int rimeclt_api_realm_stop(rimeclt_realm_handle* handle);
int rimeclt_api_realm_auth(rimeclt_realm_handle* handle);
int rimeclt_api_realm_auth_and_get_dir_all(rimeclt_realm_handle* handle);
int rimeclt_api_realm_get_dir_all(rimeclt_realm_handle* handle);
int rimeclt_api_realm_get_dir_by_platform(rimeclt_realm_handle* handle, int32_t platform);
int rimeclt_api_realm_get_dir_by_platform_and_leaf(rimeclt_realm_handle* handle, int32_t platform,
                                                   int32_t leaf);
int rimeclt_api_realm_update(rimeclt_realm_handle* handle, rimeclt_realm_event* event);
// Whether a request may be started now (a handler exists and is idle).
bool rimeclt_api_realm_can_send(const rimeclt_realm_handle* handle);
// Releases the handle: its transfer, handler and multi handle. Null does nothing.
void rimeclt_api_realm_destroy(rimeclt_realm_handle** handle);
rimeclt_realm_auth_response* rimeclt_api_realm_get_auth_response(rimeclt_realm_handle* handle);
rimeclt_realm_dir_all_response* rimeclt_api_realm_get_dir_all_response(
    rimeclt_realm_handle* handle);
rimeclt_realm_dir_platform_response* rimeclt_api_realm_get_dir_platform_response(
    rimeclt_realm_handle* handle);
rimeclt_realm_dir_leaf_response* rimeclt_api_realm_get_dir_platform_and_leaf_response(
    rimeclt_realm_handle* handle);

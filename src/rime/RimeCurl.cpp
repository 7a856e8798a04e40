#include <cstring>
#include <mutex>

#include "base/storage/log/Log.h"
#include "rime/RimeRealm.h"

namespace rimeclt {

namespace {

std::once_flag g_curlOnce;
int g_curlInitResult = 0;

// The verbose transfer trace, routed to our log. Only libcurl's own informational lines go
// there, each cut before any '?' so that a request's query (with its token) never appears;
// headers and bodies, which carry the query and the login key and ticket, are left out.
int DebugTrace(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_TEXT || data == nullptr) return 0;
  size_t n = 0;
  while (n < size && data[n] != '?' && data[n] != '\n' && data[n] != '\r') ++n;
  VLOG_DEBUG("curl: %.*s", static_cast<int>(n), data);
  return 0;
}

}  // namespace

int CurlGlobalInitOnce() {
  // libcurl's global state is not thread-safe to set up; every handle of the process shares
  // one initialisation that is never undone while the library is loaded.
  std::call_once(g_curlOnce, [] { g_curlInitResult = curl_global_init(CURL_GLOBAL_ALL); });
  return g_curlInitResult;
}

CurlHandler::CurlHandler() { Init(); }

CurlHandler::~CurlHandler() { Cleanup(); }

int CurlHandler::Init() {
  m_easy = curl_easy_init();
  if (m_easy == nullptr) {
    VLOG_ERROR("curl_easy_init failed");
    return -1;
  }
  m_headers = curl_slist_append(m_headers, "Expect:");
  m_state = kStateIdle;
  return 0;
}

void CurlHandler::Cleanup() {
  if (m_easy != nullptr) {
    curl_easy_cleanup(m_easy);
    m_easy = nullptr;
  }
  if (m_headers != nullptr) {
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
  }
  m_state = kStateNone;
}

void CurlHandler::Reset() {
  Cleanup();
  Init();
  m_body.Clear();
  m_code = CURLE_FAILED_INIT;
  m_handler = nullptr;
  m_context = nullptr;
}

int CurlHandler::MakeGetRequest(const char* url, CurlAnswerHandler handler, void* context,
                                const rimeclt_curl_config& config) {
  const int ret = makeRequest(url, handler, context, config);
  if (ret != 0) {
    VLOG_ERROR("make get request faild! ret: %d", ret);
    return ret;
  }
  if (curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers) != CURLE_OK) {
    VLOG_ERROR("make get request call easy set opt failed! ret: %d", -1);
    return -1;
  }
  return 0;
}

int CurlHandler::makeRequest(const char* url, CurlAnswerHandler handler, void* context,
                             const rimeclt_curl_config& config) {
  if (m_easy == nullptr) {
    VLOG_ERROR("curl is null, make request failed!");
    return -1;
  }
  curl_easy_reset(m_easy);
#define RIME_SETOPT(option, value)                           \
  if (curl_easy_setopt(m_easy, option, value) != CURLE_OK) { \
    VLOG_ERROR("curl set " #option " failed!");              \
    return -1;                                               \
  }
  RIME_SETOPT(CURLOPT_DNS_CACHE_TIMEOUT, static_cast<long>(config.dnsCacheTimeout));
  RIME_SETOPT(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connectTimeoutMs));
  RIME_SETOPT(CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeoutMs));
  RIME_SETOPT(CURLOPT_NOSIGNAL, static_cast<long>(config.noSignal));
  RIME_SETOPT(CURLOPT_FORBID_REUSE, static_cast<long>(config.forbidReuse));
  RIME_SETOPT(CURLOPT_VERBOSE, static_cast<long>(config.verbose));
  if (config.verbose != 0) {
    // libcurl's own verbose output would print the request line with its token.
    RIME_SETOPT(CURLOPT_DEBUGFUNCTION, &DebugTrace);
  }
  RIME_SETOPT(CURLOPT_SSL_VERIFYPEER, static_cast<long>(config.sslVerifyPeer));
  // Host verification 1 is refused here: older libcurl releases reject it and newer ones quietly
  // treat it as 2, so the setting behaves the same with every release.
  if (config.sslVerifyHost == 1) {
    VLOG_ERROR("curl set CURLOPT_SSL_VERIFYHOST failed!");
    return -1;
  }
  RIME_SETOPT(CURLOPT_SSL_VERIFYHOST, static_cast<long>(config.sslVerifyHost));
  RIME_SETOPT(CURLOPT_WRITEFUNCTION, &CurlHandler::WriteData);
  RIME_SETOPT(CURLOPT_WRITEDATA, static_cast<void*>(this));
  RIME_SETOPT(CURLOPT_PRIVATE, static_cast<void*>(this));
  RIME_SETOPT(CURLOPT_URL, url);
#undef RIME_SETOPT
  m_handler = handler;
  m_context = context;
  return 0;
}

void CurlHandler::RunAnswerHandler(rimeclt_realm_event* event) {
  if (m_handler != nullptr) m_handler(m_code, m_body, m_context, event);
}

size_t CurlHandler::WriteData(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<CurlHandler*>(user);
  const size_t bytes = size * count;
  if (self == nullptr) return 0;
  const size_t have = static_cast<size_t>(self->m_body.GetLength());
  // Anything short of the full count ends the transfer with CURLE_WRITE_ERROR.
  if (bytes > kRealmMaxBody || have + bytes > kRealmMaxBody) return 0;
  self->m_body.append(data, static_cast<int>(bytes));
  return bytes;
}

}  // namespace rimeclt

/*
 * Performs one blocking HTTPS request on a libcurl easy handle of its own and returns the outcome
 * as an HttpResult. The request copies the shared options, builds the route and header lists,
 * configures the handle and then runs the transfer on the calling thread. During the transfer
 * libcurl calls back with body bytes and progress; both callbacks reach the abort flag through a
 * TransferState on the stack, and the body grows directly inside the result. httpStatus is filled
 * in only on success, so callers have to look at error first.
 */
#include "base/system/www/HttpTransport.h"

#include <curl/curl.h>
#include <strings.h>

#include <cinttypes>
#include <memory>
#include <mutex>

#include "base/storage/log/Log.h"
#include "base/system/www/CrackedUrl.h"
#include "base/system/www/CurlGlobal.h"
#include "base/system/www/WWWTask.h"

namespace VBase {

namespace {

// The transport options: a heap object that is never deleted (requests may run while the
// process exits).
struct OptionsHolder {
  // Guards options and is held only while they are copied in or out, never during a transfer.
  std::mutex mutex;
  WWWTransportOptions options;
};

OptionsHolder* GetOptionsHolder() {
  static OptionsHolder* const holder = new OptionsHolder();
  return holder;
}

// Reads of the body are at most this long.
constexpr long kReadBufferBytes = 1024;

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Appends one line to list; false when libcurl could not take it (the list is kept).
bool AppendLine(CurlList* list, const std::string& line) {
  // On success libcurl returns the head of the list, which for a non-empty list is the pointer
  // already owned. Hence the release before the reset: a reset alone would free the list and keep
  // its dead head.
  curl_slist* grown = curl_slist_append(list->get(), line.c_str());
  if (grown == nullptr) {
    return false;
  }
  list->release();
  list->reset(grown);
  return true;
}

// Ignores case, as HTTP header names do: a caller's "accept" counts as Accept. A map lookup could
// miss it, so every entry is compared.
bool HasHeader(const std::map<std::string, std::string>& headers, const char* name) {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name) == 0) {
      return true;
    }
  }
  return false;
}

// The request's header lines. A header with an empty value is written "name;", which libcurl
// sends as "name:" (a plain "name:" would remove the header). libcurl's own Accept, Expect and,
// for a POST, Content-Type headers are suppressed, so that only the caller's headers are sent.
// A name or value holding a line break could inject further headers and is refused.
bool BuildHeaderList(const std::map<std::string, std::string>& headers, bool post, CurlList* list) {
  for (const auto& header : headers) {
    const std::string& name = header.first;
    const std::string& value = header.second;
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return false;
    }
    if (!AppendLine(list, value.empty() ? name + ";" : name + ":" + value)) {
      return false;
    }
  }
  if (!HasHeader(headers, "Accept") && !AppendLine(list, "Accept:")) return false;
  if (!HasHeader(headers, "Expect") && !AppendLine(list, "Expect:")) return false;
  if (post && !HasHeader(headers, "Content-Type") && !AppendLine(list, "Content-Type:")) {
    return false;
  }
  return true;
}

// Borrowed pointers: the body and the abort flag must outlive curl_easy_perform.
struct TransferState {
  std::string* body;
  const std::atomic<bool>* abort;
  bool tooLarge;
};

// Returning fewer bytes than offered makes libcurl fail the transfer with a write error, which
// MapCurlError turns into kWWWTaskFailed.
size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
  TransferState* state = static_cast<TransferState*>(user);
  const size_t bytes = size * count;
  if (state->abort->load()) {
    return 0;
  }
  // Tested before appending, so the body never exceeds the limit; one of exactly
  // kMaxResponseBodyBytes still passes. The flag only lets the log name the cause.
  if (state->body->size() + bytes > kMaxResponseBodyBytes) {
    state->tooLarge = true;
    return 0;
  }
  state->body->append(data, bytes);
  return bytes;
}

// libcurl calls this often (at least about once a second, also while it waits), so an abort
// takes effect promptly whatever the peer does.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const TransferState* state = static_cast<const TransferState*>(user);
  return state->abort->load() ? 1 : 0;
}

int32_t MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return kWWWTaskOk;
    case CURLE_OPERATION_TIMEDOUT:
      return kWWWTaskTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kWWWTaskHostNotFound;
    case CURLE_URL_MALFORMAT:
      return kWWWTaskInvalidUrl;
    case CURLE_COULDNT_CONNECT:
      return kWWWTaskCannotConnect;
    // Also covers TLS failures and transfers that a callback ended.
    default:
      return kWWWTaskFailed;
  }
}

// The form CURLOPT_CONNECT_TO expects: host "a", port 443, toHost "b" and toPort 8443 give
// "a:443:b:8443". Only the connection goes to b; the Host header and the certificate check still
// use a.
std::string RouteText(const WWWRoute& route) {
  return route.host + ":" + std::to_string(route.port) + ":" + route.toHost + ":" +
         std::to_string(route.toPort);
}

}  // namespace

void SetWWWTransportOptions(const WWWTransportOptions& options) {
  OptionsHolder* holder = GetOptionsHolder();
  std::lock_guard<std::mutex> lock(holder->mutex);
  holder->options = options;
}

WWWTransportOptions GetWWWTransportOptions() {
  OptionsHolder* holder = GetOptionsHolder();
  std::lock_guard<std::mutex> lock(holder->mutex);
  return holder->options;
}

HttpResult PerformHttpsRequest(const CrackedUrl& url,
                               const std::map<std::string, std::string>& headers, bool post,
                               const std::string& body, const std::atomic<bool>& abort,
                               const char* logFunction) {
  EnsureCurlGlobalInit();
  HttpResult result;
  // A snapshot: options set later affect later requests only.
  const WWWTransportOptions options = GetWWWTransportOptions();

  std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
  if (!curl) {
    WriteLog(kLogInfo, __FILE__, __LINE__, logFunction, "InternetOpen failed\n");
    result.error = kWWWTaskFailed;
    return result;
  }
  CURL* handle = curl.get();

  // Always TLS to port 443, whatever scheme and port the URL names.
  const std::string target = "https://" + url.GetHostName() + ":443" + url.GetRequestTarget();
  CurlList routes;
  for (const WWWRoute& route : options.routes) {
    if (!AppendLine(&routes, RouteText(route))) {
      WriteLog(kLogInfo, __FILE__, __LINE__, logFunction, "InternetSetOption failed");
      result.error = kWWWTaskFailed;
      return result;
    }
  }
  CurlList headerLines;
  if (!BuildHeaderList(headers, post, &headerLines)) {
    WriteLog(kLogInfo, __FILE__, __LINE__, logFunction, "HttpAddRequestHeaders failed");
    result.error = kWWWTaskFailed;
    return result;
  }

  TransferState state{&result.body, &abort, false};
  char errorText[CURL_ERROR_SIZE] = {0};
  const long timeoutMs = options.timeoutMs > 0 ? options.timeoutMs : 20000;
  // Rounded up, as libcurl takes whole seconds here: 1500 ms gives 2499 / 1000 = 2. Rounding down
  // would turn 500 ms into 0, which switches the stall check off.
  const long stallSeconds = (timeoutMs + 999) / 1000;

  CURLcode set = CURLE_OK;
  // Keeps the first failure; one check after all the options then decides.
  auto option = [&set](CURLcode code) {
    if (set == CURLE_OK) set = code;
  };
  option(curl_easy_setopt(handle, CURLOPT_URL, target.c_str()));
  option(curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L));
  option(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"));
  // An empty string, unlike leaving the option out, also overrides proxies named in environment
  // variables.
  option(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
  option(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  option(curl_easy_setopt(handle, CURLOPT_USERAGENT, "VBase"));
  option(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
  option(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!options.caFile.empty()) {
    option(curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str()));
  }
  if (routes) {
    option(curl_easy_setopt(handle, CURLOPT_CONNECT_TO, routes.get()));
  }
  option(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerLines.get()));
  option(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs));
  // Together with the next option this ends a transfer that stays below 1 byte per second for
  // stallSeconds, reported as kWWWTaskTimedOut. Total time has no cap, so a slow but steady
  // response may take longer than timeoutMs.
  option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stallSeconds));
  option(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReadBufferBytes));
  option(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBodyBytes));
  option(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state));
  // libcurl skips the progress function by default; without this line an abort would go unnoticed
  // while no body bytes arrive.
  option(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state));
  option(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText));
  if (post) {
    // The body is handed over with its length: every byte is sent, zero bytes included.
    option(curl_easy_setopt(handle, CURLOPT_POST, 1L));
    option(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(body.size())));
    // libcurl keeps this pointer without copying, so body must stay unchanged until the transfer
    // ends.
    option(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()));
  }
  if (set != CURLE_OK) {
    WriteLog(kLogInfo, __FILE__, __LINE__, logFunction, "InternetSetOption failed");
    result.error = MapCurlError(set) == kWWWTaskInvalidUrl ? kWWWTaskInvalidUrl : kWWWTaskFailed;
    result.body.clear();
    return result;
  }

  const CURLcode performed = curl_easy_perform(handle);
  long status = 0;
  // libcurl reports status 0 when no response head was received.
  const bool haveStatus =
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0;
  if (performed != CURLE_OK) {
    if (haveStatus) {
      // The head arrived but the body did not arrive whole: never a success.
      WriteLog(kLogInfo, __FILE__, __LINE__, logFunction, "Read body failed %d\n",
               static_cast<int>(performed));
    } else {
      WriteLog(kLogInfo, __FILE__, __LINE__, logFunction, "HttpSendRequest failed %d\n",
               static_cast<int>(performed));
    }
    if (state.tooLarge) {
      WriteLog(kLogInfo, __FILE__, __LINE__, logFunction,
               "Response body longer than %" PRIu64 " bytes", kMaxResponseBodyBytes);
    } else if (errorText[0] != '\0') {
      WriteLog(kLogDebug, __FILE__, __LINE__, logFunction, "%s", errorText);
    }
    // The cause outranks a status already received: a 200 response that stalls midway yields
    // kWWWTaskTimedOut, and its partial body is dropped.
    result.error = MapCurlError(performed);
    result.body.clear();
    return result;
  }
  if (!haveStatus) {
    WriteLog(kLogInfo, __FILE__, __LINE__, logFunction, "Get head failed\n");
    result.error = kWWWTaskFailed;
    result.body.clear();
    return result;
  }
  // Any complete response counts as success, 404 and 500 included, and redirects are not followed,
  // so a 302 reaches the caller as it is.
  result.error = kWWWTaskOk;
  result.httpStatus = static_cast<int32_t>(status);
  return result;
}

}  // namespace VBase

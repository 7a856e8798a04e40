/*
 * Sends login and server directory requests over HTTP with libcurl's multi interface and keeps the
 * parsed JSON answers in the realm handle. A request function builds a URL from the handle's
 * fields and gives it, with an answer function, to the handle's one CurlHandler, so a single
 * request runs at a time. Nothing progresses until rimeclt_api_realm_update is called; it drives
 * the transfer and, once that is done, runs the answer function, which fills the response records.
 * The order is create, init and setters, a request, updates until its event bit appears, reading
 * the record, then destroy.
 */
#include "rime/RimeRealm.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "base/storage/log/Log.h"

using rimeclt::CurlHandler;

namespace rimeclt {

namespace {

// RFC 3986 query value: unreserved bytes stay, every other byte is %XX.
void AppendEncoded(std::string& out, const VBase::VString& value) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* p = value.data();
  for (int i = 0; i < value.GetLength(); ++i) {
    // Unsigned, because a signed byte above 127 would make the shift below yield a negative index
    // into kHex.
    const unsigned char c = static_cast<unsigned char>(p[i]);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      // A space (0x20) becomes %20 and '+' (0x2B) becomes %2B. Without this, an '&' or '=' inside
      // a token would split the query.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// With game 7 and segment "/rime/auth" the result is the realm URL followed by /v2/rime/auth/7.
// The base is used as given, so a trailing slash in it would be doubled.
std::string PathOf(const rimeclt_realm_handle* h, const char* segment) {
  std::string url(h->realmUrl.data(), static_cast<size_t>(h->realmUrl.GetLength()));
  url += "/v2";
  url += segment;
  url += "/";
  url += std::to_string(h->gameId);
  return url;
}

// Only the text fields need encoding, as the others are decimal digits with at most a minus sign.
// The handle is dereferenced without a check, so CheckStart has to succeed first.
std::string AuthUrl(const rimeclt_realm_handle* h, const char* segment) {
  std::string url = PathOf(h, segment);
  url += "?authtype=" + std::to_string(h->authType);
  url += "&os=" + std::to_string(h->platform);
  url += "&channelid=" + std::to_string(h->channel);
  url += "&sdkversion=";
  AppendEncoded(url, h->sdkVersion);
  url += "&openid=";
  AppendEncoded(url, h->openId);
  url += "&token=";
  AppendEncoded(url, h->token);
  // The signed expiry is printed as unsigned, so -1 is sent as 18446744073709551615.
  url += "&expired=" + std::to_string(static_cast<uint64_t>(h->tokenExpire));
  return url;
}

// The type selects how narrow the directory query is: 1 for all, 2 for one platform, 3 for one
// platform and leaf. The callers append the platform and leaf parameters for 2 and 3.
std::string DirUrl(const rimeclt_realm_handle* h, int type) {
  std::string url = PathOf(h, "/rime/dir");
  url += "?openid=";
  AppendEncoded(url, h->openId);
  url += "&type=" + std::to_string(type);
  return url;
}

// A JSON integer in the int32 range, written without fraction or exponent (JsonCpp's isInt()
// also answers true for 0.0).
bool AsInt32(const Json::Value& v, int32_t* out) {
  if (v.type() != Json::intValue && v.type() != Json::uintValue) return false;
  // Turns down integers outside the range, such as 2147483648, before asInt() is asked to convert
  // them.
  if (!v.isInt()) return false;
  *out = v.asInt();
  return true;
}

bool AsText(const Json::Value& v, VBase::VString* out) {
  if (!v.isString()) return false;
  const char* begin = nullptr;
  const char* end = nullptr;
  // The type is already known to be string here, so a failure means a string value without a
  // buffer, which counts as empty text.
  if (!v.getString(&begin, &end)) {
    *out = "";
    return true;
  }
  // Begin and end are used in place of a terminated string, so a zero byte inside the JSON text
  // does not cut it short.
  out->assign(begin, static_cast<int>(end - begin));
  return true;
}

bool ParseJson(const VBase::VString& body, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  const char* begin = body.data();
  // Gives the reader a valid empty range when the body has no buffer; parsing then fails like any
  // other text that is not JSON.
  if (begin == nullptr) begin = "";
  return reader->parse(begin, begin + body.GetLength(), root, &errors);
}

// Either pointer may be null, since only the combined request has a second record.
void SetResult(int32_t code, rimeclt_realm_response* a, rimeclt_realm_response* b) {
  if (a != nullptr) a->realm_result = code;
  if (b != nullptr) b->realm_result = code;
}

}  // namespace

// Turns an answer body into record fields. Kind selects the records: 1 login, 2 whole directory, 3
// one platform, 4 one leaf, 5 login and directory together. The checks run from the outside in
// (JSON, result, data, fields), and the first that fails leaves its code in realm_result. Fields
// of an earlier answer may remain then, so readers must look at the status before the contents.
void ParseRealmAnswer(int kind, const VBase::VString& body, rimeclt_realm_auth_response* auth,
                      rimeclt_realm_dir_all_response* all,
                      rimeclt_realm_dir_platform_response* platform,
                      rimeclt_realm_dir_leaf_response* leaf) {
  rimeclt_realm_response* first = nullptr;
  rimeclt_realm_response* second = nullptr;
  switch (kind) {
    case 1:
      first = auth;
      break;
    case 2:
      first = all;
      break;
    case 3:
      first = platform;
      break;
    case 4:
      first = leaf;
      break;
    case 5:
      first = auth;
      second = all;
      break;
    default:
      return;
  }
  if (first == nullptr) return;
  Json::Value root;
  if (!ParseJson(body, &root)) {
    // The body is not logged: a half-broken answer may still hold a key or ticket.
    VLOG_ERROR("http resp not json! resp:%d, %s", body.GetLength(), "(body not logged)");
    VLOG_ERROR(kind == 1 ? "call rimeclt_internarealm_parse_json error!%d"
                         : "call rimeclt_internal_realm_parse_json error!%d",
               -1);
    SetResult(kRealmBadJson, first, second);
    return;
  }
  // JSON text may also be a bare array or number, and the isMember lookups below are meant for
  // objects.
  if (!root.isObject()) {
    SetResult(kRealmBadJson, first, second);
    return;
  }
  int32_t result = 0;
  if (!root.isMember("result")) {
    if (kind == 3)
      VLOG_ERROR("rimeclt_internal_realm_get_dir_platform_response_callback have no result!");
    SetResult(kRealmBadJson, first, second);
    return;
  }
  if (!AsInt32(root["result"], &result)) {
    SetResult(kRealmBadJson, first, second);
    return;
  }
  // Stores the server's own code first, which also replaces an error from an earlier answer. The
  // checks further down overwrite a 0 when the data turns out to be incomplete.
  SetResult(result, first, second);
  // A nonzero result ends the parsing here, so data is not examined. The message is optional, and
  // an answer without usable text leaves realm_msg as it was.
  if (result != 0) {
    VBase::VString msg;
    if (root.isMember("msg") && AsText(root["msg"], &msg)) {
      first->realm_msg = msg;
      if (second != nullptr) second->realm_msg = msg;
    }
    return;
  }
  if (!root.isMember("data")) {
    SetResult(kRealmNoData, first, second);
    return;
  }
  const Json::Value& data = root["data"];
  // A null data value passes this test and is reported as a missing field below, whereas a number,
  // string or array gets kRealmBadData.
  if (!data.isObject() && !data.isNull()) {
    SetResult(kRealmBadData, first, second);
    return;
  }
  // Both lookups answer false for null data, an absent key and a wrong type alike, so the caller
  // needs one test per field. isObject comes first to keep data[key] away from a null value.
  auto text = [&](const char* key, VBase::VString* out) {
    return data.isObject() && data.isMember(key) && AsText(data[key], out);
  };
  auto number = [&](const char* key, int32_t* out) {
    return data.isObject() && data.isMember(key) && AsInt32(data[key], out);
  };
  if (kind == 1 || kind == 5) {
    // The combined request gives the directory record the same error, so that a reader never
    // takes a stale dir_server for a fresh answer.
    if (!text("login_key", &auth->login_key)) {
      SetResult(kRealmNoLoginKey, auth, second);
      return;
    }
    // The login key is already stored at this point. If the ticket is missing, the record pairs
    // the new key with the previous ticket, and only realm_result tells them apart.
    if (!text("login_ticket", &auth->login_ticket)) {
      SetResult(kRealmNoLoginTicket, auth, second);
      return;
    }
    // A missing dir_server fails the directory record alone; the login record keeps its 0, so a
    // caller can still use the key and ticket.
    if (kind == 5 && !text("dir_server", &all->dir_server)) all->realm_result = kRealmNoDirField;
    return;
  }
  if (kind == 2) {
    if (!text("dir_server", &all->dir_server)) all->realm_result = kRealmNoDirField;
    return;
  }
  if (kind == 3) {
    // Read into locals first so that the record changes only when both fields are present;
    // otherwise the old server and platform stay together as a pair.
    VBase::VString server;
    int32_t plat = 0;
    if (!text("dir_server", &server) || !number("dir_platform", &plat)) {
      platform->realm_result = kRealmNoDirField;
      return;
    }
    platform->dir_platform = plat;
    platform->dir_server = server;
    return;
  }
  VBase::VString server;
  int32_t plat = 0;
  int32_t leafId = 0;
  // All three fields are required, and as with the platform answer the record is left whole until
  // they have all been read.
  if (!text("dir_server", &server) || !number("dir_platform", &plat) ||
      !number("dir_leaf", &leafId)) {
    leaf->realm_result = kRealmNoDirField;
    return;
  }
  leaf->dir_platform = plat;
  leaf->dir_leaf = leafId;
  leaf->dir_server = server;
}

namespace {

// Common end of the five requests. It runs inside rimeclt_api_realm_update through the handler,
// with the realm handle as context. Code is libcurl's transfer result, where 0 means success.
void HandleAnswer(int kind, int32_t bits, int32_t code, const VBase::VString& body, void* context,
                  rimeclt_realm_event* event) {
  auto* h = static_cast<rimeclt_realm_handle*>(context);
  // The event is marked before the outcome is looked at, so a failed transfer also sets its bits.
  // They say that an answer is finished, not that it succeeded. The combined request counts as
  // two.
  if (event != nullptr) {
    event->bits |= bits;
    event->count += (kind == 5) ? 2 : 1;
  }
  if (h == nullptr) return;
  rimeclt_realm_response* records[2] = {nullptr, nullptr};
  switch (kind) {
    case 1:
      records[0] = &h->authResponse;
      break;
    case 2:
      records[0] = &h->dirAllResponse;
      break;
    case 3:
      records[0] = &h->dirPlatformResponse;
      break;
    case 4:
      records[0] = &h->dirLeafResponse;
      break;
    default:
      records[0] = &h->authResponse;
      records[1] = &h->dirAllResponse;
      break;
  }
  // Written on success too, which clears the failure of an earlier transfer.
  for (rimeclt_realm_response* r : records) {
    if (r != nullptr) r->transfer_code = code;
  }
  // There is no body worth parsing, so realm_result keeps its earlier value.
  // rimeclt_realm_response_status therefore has to test transfer_code first.
  if (code != 0) {
    VLOG_ERROR("http code not 200:%d, %s", code, curl_easy_strerror(static_cast<CURLcode>(code)));
    return;
  }
  ParseRealmAnswer(kind, body, &h->authResponse, &h->dirAllResponse, &h->dirPlatformResponse,
                   &h->dirLeafResponse);
}

// This and the next four functions share one signature so that StartRequest can take them
// interchangeably. Each fixes the kind and event bits of its request; the two must match the
// records that HandleAnswer picks.
void AuthAnswer(int32_t code, const VBase::VString& body, void* ctx, rimeclt_realm_event* ev) {
  HandleAnswer(1, kRealmEventAuth, code, body, ctx, ev);
}
void AuthDirAnswer(int32_t code, const VBase::VString& body, void* ctx, rimeclt_realm_event* ev) {
  HandleAnswer(5, kRealmEventAuth | kRealmEventDirAll, code, body, ctx, ev);
}
void DirAllAnswer(int32_t code, const VBase::VString& body, void* ctx, rimeclt_realm_event* ev) {
  HandleAnswer(2, kRealmEventDirAll, code, body, ctx, ev);
}
void DirPlatformAnswer(int32_t code, const VBase::VString& body, void* ctx,
                       rimeclt_realm_event* ev) {
  HandleAnswer(3, kRealmEventDirPlatform, code, body, ctx, ev);
}
void DirLeafAnswer(int32_t code, const VBase::VString& body, void* ctx, rimeclt_realm_event* ev) {
  HandleAnswer(4, kRealmEventDirLeaf, code, body, ctx, ev);
}

// The handler is missing before init and not idle while a request is under way. A second request
// is then refused, not queued, so the caller has to try again after an update has delivered the
// first answer.
int CheckCanSend(rimeclt_realm_handle* h) {
  if (h == nullptr) {
    VLOG_ERROR("rimeclt_internal_realm_check_can_send_request handle is null");
    return -1;
  }
  if (!h->handler) {
    VLOG_ERROR("rimeclt_internal_realm_check_can_send_request curl handler is null");
    return kRealmCannotSend;
  }
  if (!h->handler->IsIdle()) {
    VLOG_ERROR("rimeclt_internal_realm_check_can_send_request curl handler is busy!");
    return kRealmCannotSend;
  }
  return 0;
}

// Expects a handler that MakeGetRequest has already prepared. Adding it to the multi handle only
// registers the transfer; the updates carry it out.
int MakeRequest(rimeclt_realm_handle* h) {
  if (h->multi == nullptr) {
    VLOG_ERROR("rimeclt_internal_realm_make_request check curlMulti is null");
    return kRealmCannotSend;
  }
  if (!h->handler) {
    VLOG_ERROR("rimeclt_internal_realm_make_request check curlHandler is null");
    return kRealmCannotSend;
  }
  const CURLMcode rc = curl_multi_add_handle(h->multi, h->handler->Easy());
  if (rc != CURLM_OK) {
    VLOG_ERROR("rimeclt_internal_realm_make_request call curl_multi_add_handle failed, ret:%d",
               static_cast<int>(rc));
    // The prepared request is given up on failure, because no completion message would ever arrive
    // for it.
    h->handler->Reset();
    return kRealmCannotSend;
  }
  // Marked busy only after the add succeeded: destroy reads this state to decide whether the easy
  // handle must be taken out of the multi handle.
  h->handler->MarkBusy();
  return 0;
}

// The shared start of the five requests. The URL is never logged: it carries the token.
int StartRequest(rimeclt_realm_handle* h, const char* name, int32_t noUrlCode,
                 const std::string& url, CurlAnswerHandler answer) {
  int ret = CheckCanSend(h);
  if (ret != 0) {
    VLOG_ERROR("%s can't send request:%d", name, ret);
    return ret;
  }
  (void)noUrlCode;
  // The realm handle itself is the answer's context and comes back to HandleAnswer as a void
  // pointer, so it has to outlive the request.
  if (h->handler->MakeGetRequest(url.c_str(), answer, h, h->config) != 0) {
    VLOG_ERROR("%s call rimeclt_internal_realm_make_request failed, ret:%d", name,
               kRealmCannotSend);
    return kRealmCannotSend;
  }
  ret = MakeRequest(h);
  if (ret != 0) {
    VLOG_ERROR("%s call rimeclt_internal_realm_make_request failed, ret:%d", name, ret);
    return ret;
  }
  return 0;
}

// Must precede the URL builders, which read the handle unchecked and run before StartRequest gets
// to its own null test. When it returns false, ret holds the code to hand back; otherwise ret is
// untouched.
bool CheckStart(rimeclt_realm_handle* h, const char* name, const char* nameForUrl,
                int32_t noUrlCode, int* ret) {
  if (h == nullptr) {
    VLOG_ERROR("%s failed, handle is null", name);
    *ret = -1;
    return false;
  }
  if (h->realmUrl.Empty()) {
    VLOG_ERROR("%s failed, realm url is null", nameForUrl);
    *ret = noUrlCode;
    return false;
  }
  return true;
}

}  // namespace

}  // namespace rimeclt

using namespace rimeclt;

// Transfer failure outranks a server error, since realm_result may date from an earlier answer
// when the transfer failed. A 0 means that both stages succeeded.
int rimeclt_realm_response_status(const rimeclt_realm_response* response) {
  if (response == nullptr) return -1;
  if (response->transfer_code != 0) return kRealmTransferFailed;
  if (response->realm_result != 0) return kRealmStatusFailed;
  return 0;
}

// The handle pointer is written only on success: -2 means there was no place to store it, -1 that
// memory ran out. The result cannot send yet; init adds the curl objects.
int rimeclt_api_realm_create(rimeclt_realm_handle** handle, uint64_t gameId) {
  if (handle == nullptr) {
    VLOG_ERROR("rimeclt_api_realm_create NULL == a_ppHandle");
    return -2;
  }
  auto* h = new (std::nothrow) rimeclt_realm_handle();
  if (h == nullptr) return -1;
  h->gameId = gameId;
  *handle = h;
  VLOG_INFO("welcome to use RimeClientAPI_Realm, version:%s\n", kRealmVersion);
  return 0;
}

int rimeclt_api_realm_init(rimeclt_realm_handle* h) {
  if (h == nullptr) {
    VLOG_ERROR("rimeclt_api_realm_init failed, handle is null");
    return -1;
  }
  // A repeated call keeps the existing multi handle and reports success, so a request in progress
  // is not disturbed.
  if (h->multi != nullptr) {
    VLOG_ERROR("rimeclt_api_realm_init has called!");
    return 0;
  }
  const int rc = CurlGlobalInitOnce();
  if (rc != 0) {
    VLOG_ERROR("curl_global_init failed err_code:%d", rc);
    return kRealmNoUrl;
  }
  h->multi = curl_multi_init();
  if (h->multi == nullptr) {
    // libcurl's global state stays: other handles of the process may be using it.
    VLOG_ERROR("curl_multi_init failed");
    return kRealmNoUrl;
  }
  if (!h->handler) h->handler.reset(new (std::nothrow) CurlHandler());
  return 0;
}

// Zero is refused and the previous value stays. The value is read when a login URL is built, so a
// change affects the next login request, not one already started. Channel and auth type behave the
// same way.
int rimeclt_api_realm_set_platform(rimeclt_realm_handle* h, int32_t platform) {
  if (h == nullptr) return -1;
  if (platform == 0) {
    VLOG_ERROR("rimeclt_api_realm_init failed, unknow platform id");
    return -2;
  }
  h->platform = platform;
  return 0;
}

int rimeclt_api_realm_set_channel(rimeclt_realm_handle* h, int32_t channel) {
  if (h == nullptr) return -1;
  if (channel == 0) {
    VLOG_ERROR("rimeclt_api_realm_init failed, unknow channel id");
    return -2;
  }
  h->channel = channel;
  return 0;
}

int rimeclt_api_realm_set_auth_type(rimeclt_realm_handle* h, int32_t authType) {
  if (h == nullptr) return -1;
  if (authType == 0) {
    VLOG_ERROR("rimeclt_api_realm_init failed, auth type is none");
    return -2;
  }
  h->authType = authType;
  return 0;
}

// Null is taken as empty text, so this also serves to clear the value. The text is stored raw and
// percent-encoded only when a URL is built; the token is treated likewise.
int rimeclt_api_realm_set_openid(rimeclt_realm_handle* h, const char* openId) {
  if (h == nullptr) return -1;
  h->openId = openId != nullptr ? openId : "";
  return 0;
}

int rimeclt_api_realm_set_token(rimeclt_realm_handle* h, const char* token, int64_t expire) {
  if (h == nullptr) return -1;
  h->token = token != nullptr ? token : "";
  h->tokenExpire = expire;
  return 0;
}

// A null or empty URL is accepted here and refused later by CheckStart, when a request is made.
int rimeclt_api_realm_set_realm_url(rimeclt_realm_handle* h, const char* url) {
  if (h == nullptr) return -1;
  h->realmUrl = url != nullptr ? url : "";
  return 0;
}

// This and the next two setters only store the option. The configuration is passed along when a
// request is prepared, so set it before the request it is meant for.
int rimeclt_api_realm_curl_set_opt_ssl_verify_peer(rimeclt_realm_handle* h, int32_t value) {
  if (h == nullptr) return -1;
  h->config.sslVerifyPeer = value;
  return 0;
}

int rimeclt_api_realm_curl_set_opt_ssl_verify_host(rimeclt_realm_handle* h, int32_t value) {
  if (h == nullptr) return -1;
  h->config.sslVerifyHost = value;
  return 0;
}

int rimeclt_api_realm_curl_set_opt_verbose(rimeclt_realm_handle* h, int32_t value) {
  if (h == nullptr) return -1;
  h->config.verbose = value;
  return 0;
}

int rimeclt_api_realm_start(rimeclt_realm_handle* h) { return h == nullptr ? -1 : 0; }

// Leaves a running request alone; destroy is what takes it out of the multi handle.
int rimeclt_api_realm_stop(rimeclt_realm_handle*) { return 0; }

// Returns as soon as the transfer is registered, so 0 means started, not logged in. The outcome
// appears in the auth record after the update that reports kRealmEventAuth.
int rimeclt_api_realm_auth(rimeclt_realm_handle* h) {
  int ret = 0;
  if (!CheckStart(h, "rimeclt_api_realm_auth", "rimeclt_api_realm_auth", kRealmNoUrl, &ret)) {
    return ret;
  }
  return StartRequest(h, "rimeclt_api_realm_auth", kRealmNoUrl, AuthUrl(h, "/rime/auth"),
                      &AuthAnswer);
}

// One transfer fills both the login and the directory record, sparing the caller a second request.
// It takes the same parameters as the plain login and differs in the path and the answer function.
int rimeclt_api_realm_auth_and_get_dir_all(rimeclt_realm_handle* h) {
  int ret = 0;
  if (!CheckStart(h, "rimeclt_api_realm_auth_and_get_dir", "rimeclt_api_realm_auth_and_get_dir", -1,
                  &ret)) {
    return ret;
  }
  return StartRequest(h, "rimeclt_api_realm_auth_and_get_dir_all", -1, AuthUrl(h, "/rime/all"),
                      &AuthDirAnswer);
}

int rimeclt_api_realm_get_dir_all(rimeclt_realm_handle* h) {
  int ret = 0;
  if (!CheckStart(h, "rimeclt_api_realm_get_dir_all", "rimeclt_api_realm_get_dir_all", kRealmNoUrl,
                  &ret)) {
    return ret;
  }
  return StartRequest(h, "rimeclt_api_realm_get_dir_all", kRealmNoUrl, DirUrl(h, 1), &DirAllAnswer);
}

// The platform is an argument of this query and leaves the one set on the handle alone, which only
// login URLs use. The answer's own dir_platform is what ends up in the record.
int rimeclt_api_realm_get_dir_by_platform(rimeclt_realm_handle* h, int32_t platform) {
  int ret = 0;
  if (!CheckStart(h, "rimeclt_api_realm_get_dir_by_platform",
                  "rimeclt_api_realm_get_dir_by_platform", kRealmNoUrl, &ret)) {
    return ret;
  }
  std::string url = DirUrl(h, 2) + "&platform=" + std::to_string(platform);
  return StartRequest(h, "rimeclt_api_realm_get_dir_by_platform", kRealmNoUrl, url,
                      &DirPlatformAnswer);
}

int rimeclt_api_realm_get_dir_by_platform_and_leaf(rimeclt_realm_handle* h, int32_t platform,
                                                   int32_t leaf) {
  int ret = 0;
  if (!CheckStart(h, "rimeclt_api_realm_get_dir_by_platform_and_leaf",
                  "rimeclt_api_realm_get_dir_by_platform_and_leaf", kRealmNoUrl, &ret)) {
    return ret;
  }
  std::string url =
      DirUrl(h, 3) + "&platform=" + std::to_string(platform) + "&leaf=" + std::to_string(leaf);
  return StartRequest(h, "rimeclt_api_realm_get_dir_by_platform_and_leaf", kRealmNoUrl, url,
                      &DirLeafAnswer);
}

// Call it repeatedly while a request is open; it polls without waiting and does the network work
// on the calling thread. The event is reset at the start, so bits from one call must be read
// before the next.
int rimeclt_api_realm_update(rimeclt_realm_handle* h, rimeclt_realm_event* event) {
  if (h == nullptr) return 0;
  rimeclt_realm_event local = {0, 0};
  if (event == nullptr) event = &local;
  event->count = 0;
  event->bits = 0;
  if (h->multi != nullptr) {
    int running = 0;
    curl_multi_perform(h->multi, &running);
    h->running = running;
    if (running > 0) {
      int ready = 0;
      // With a timeout of 0 this only asks whether a socket is ready. If one is, a second perform
      // handles its data now instead of at the next update.
      curl_multi_wait(h->multi, nullptr, 0, 0, &ready);
      if (ready > 0) {
        curl_multi_perform(h->multi, &running);
        h->running = running;
      }
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(h->multi, &queued)) {
      VLOG_DEBUG("remain msg_count %d", queued);
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // The result is copied before the easy handle is removed, because libcurl does not keep the
      // message valid past curl_multi_remove_handle.
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(h->multi, easy);
      char* priv = nullptr;
      // The private pointer leads from libcurl's easy handle back to the CurlHandler that owns it.
      if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv) != CURLE_OK) {
        VLOG_ERROR("curl_easy_getinfo error, cannot not find curl handler");
        continue;
      }
      if (priv == nullptr) {
        VLOG_ERROR("rimeclt_api_realm_curl_update error, find curl hanlder is null");
        continue;
      }
      reinterpret_cast<CurlHandler*>(priv)->MarkDone(static_cast<int32_t>(result));
    }
  }
  // The answer runs after the message loop, when the easy handle has left the multi handle. Reset
  // has to follow it, since HandleAnswer still reads the body by reference.
  if (h->multi != nullptr && h->handler && h->handler->IsDone()) {
    h->handler->RunAnswerHandler(event);
    h->handler->Reset();
  }
  // Adds one for the update itself: a call without an answer reports 1, one that ends a plain
  // login 2, and one that ends the combined request 3. Test the bits, not the count, to see
  // whether an answer came.
  event->count += 1;
  return 0;
}

// False before init as well as during a request. It turns true again once an update has delivered
// the answer and reset the handler.
bool rimeclt_api_realm_can_send(const rimeclt_realm_handle* h) {
  return h != nullptr && h->handler && h->handler->IsIdle();
}

// Accepts a null or already destroyed handle, because the caller's pointer is cleared at the end.
// An open request is dropped without its answer function being run.
void rimeclt_api_realm_destroy(rimeclt_realm_handle** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  rimeclt_realm_handle* h = *handle;
  // Only a busy handler is still registered; for a finished one, update has already removed the
  // easy handle. Removal comes before both the handler and the multi handle are released, so
  // neither refers to a freed partner.
  if (h->handler && h->multi != nullptr && h->handler->State() == CurlHandler::kStateBusy) {
    curl_multi_remove_handle(h->multi, h->handler->Easy());
  }
  h->handler.reset();
  if (h->multi != nullptr) curl_multi_cleanup(h->multi);
  delete h;
  *handle = nullptr;
}

// Points into the handle, as the next three getters do: the caller must not free it, later answers
// overwrite it, and it becomes invalid with rimeclt_api_realm_destroy.
rimeclt_realm_auth_response* rimeclt_api_realm_get_auth_response(rimeclt_realm_handle* h) {
  return h == nullptr ? nullptr : &h->authResponse;
}
rimeclt_realm_dir_all_response* rimeclt_api_realm_get_dir_all_response(rimeclt_realm_handle* h) {
  return h == nullptr ? nullptr : &h->dirAllResponse;
}
rimeclt_realm_dir_platform_response* rimeclt_api_realm_get_dir_platform_response(
    rimeclt_realm_handle* h) {
  return h == nullptr ? nullptr : &h->dirPlatformResponse;
}
rimeclt_realm_dir_leaf_response* rimeclt_api_realm_get_dir_platform_and_leaf_response(
    rimeclt_realm_handle* h) {
  return h == nullptr ? nullptr : &h->dirLeafResponse;
}

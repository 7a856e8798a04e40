/*
 * Parses a reply once at construction and then serves reads from the kept object. Parse stores the
 * root only when it is an object, so m_root is either null or an object, and the later lookups
 * rely on that. The typed getters go through MemberText and TextOf to get characters first and
 * convert them afterwards, which is why a bare JSON number reads as absent.
 */
#include "queue/protocol/QueueJSONRspMsg.h"

#include <json/reader.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/storage/log/Log.h"

namespace Vorna {

namespace {

// One reader for every reply, with the library's default features (comments allowed, a
// bounded nesting depth).
Json::CharReader& DefaultReader() {
  static Json::CharReader* const reader = Json::CharReaderBuilder().newCharReader();
  return *reader;
}

}  // namespace

int64_t QueueTextToInt64(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  // strtoll saturates at the ends of its range and reports ERANGE; either way its value is the
  // one wanted.
  long long value = std::strtoll(text, nullptr, 10);
  return static_cast<int64_t>(value);
}

int32_t QueueTextToInt32(const char* text) {
  int64_t value = QueueTextToInt64(text);
  // The comparison is done in 64 bits, before the narrowing. "3000000000" becomes 2147483647, and
  // a text too long even for 64 bits saturates twice and ends at the same value.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Null text is given length 0 here, so it takes the same logged path in Parse as an empty one.
QueueJSONRspMsg::QueueJSONRspMsg(const char* text)
    : QueueJSONRspMsg(text, text != nullptr ? std::char_traits<char>::length(text) : 0) {}

QueueJSONRspMsg::QueueJSONRspMsg(const char* data, size_t length) { Parse(data, length); }

bool QueueJSONRspMsg::TextOf(const Json::Value& value, std::string* out) {
  switch (value.type()) {
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // Taking both ends instead of a C string keeps characters that follow an embedded zero byte.
      value.getString(&begin, &end);
      out->assign(begin != nullptr ? begin : "", begin != nullptr ? end - begin : 0);
      return true;
    }
    case Json::booleanValue:
      *out = value.asBool() ? "true" : "false";
      return true;
    // Parse and MemberText filter null out before they call, so this case serves direct callers,
    // such as code that walks array elements.
    case Json::nullValue:
      out->clear();
      return true;
    default:
      // The output keeps its former content here, so callers must test the result before using it.
      return false;
  }
}

void QueueJSONRspMsg::Parse(const char* data, size_t length) {
  if (data == nullptr || length == 0) {
    VLOG_ERROR("construct QueueJSONRspMsg error, msg is null or empty");
    return;
  }
  Json::Value root;
  std::string errors;
  if (!DefaultReader().parse(data, data + length, &root, &errors)) return;
  if (!root.isObject()) return;
  // Stored before the header is read, so the typed getters still find every member when the header
  // reading stops early.
  m_root = std::move(root);

  // Header members in order; the first one without text ends the reading.
  std::string text;
  struct Header {
    const char* key;
    VBase::VString* textField;
    int32_t* numberField;
  };
  const Header headers[] = {{"reqid", nullptr, &m_reqid}, {"mod", &m_mod, nullptr},
                            {"func", &m_func, nullptr},   {"zoneid", &m_zoneid, nullptr},
                            {"ret", nullptr, &m_ret},     {"error", &m_error, nullptr}};
  // A null member is skipped, but one without text ends the loop. For
  // {"reqid":"4","mod":7,"ret":"0"} the id is 4, the mod stays empty and ret stays -1.
  for (const Header& header : headers) {
    const Json::Value* member = m_root.find(header.key, header.key + strlen(header.key));
    if (member == nullptr || member->isNull()) continue;
    if (!TextOf(*member, &text)) {
      VLOG_ERROR("json parse error, some value is not string");
      return;
    }
    if (header.textField != nullptr) {
      header.textField->assign(text.data(), static_cast<int>(text.size()));
    } else {
      *header.numberField = QueueTextToInt32(text.c_str());
    }
  }
}

bool QueueJSONRspMsg::MemberText(const char* key, std::string* out) const {
  // After a failed parse m_root is null, so every read reports the member as absent.
  if (key == nullptr || !m_root.isObject()) return false;
  const Json::Value* member = m_root.find(key, key + strlen(key));
  if (member == nullptr || member->isNull()) return false;
  return TextOf(*member, out);
}

VBase::VString QueueJSONRspMsg::GetString(const char* key) const {
  std::string text;
  if (!MemberText(key, &text)) return VBase::VString();
  return VBase::VString(text.data(), static_cast<int>(text.size()));
}

int32_t QueueJSONRspMsg::GetInt(const char* key, int32_t defaultValue) const {
  std::string text;
  // The default stands for an absent or malformed member, not for bad digits: a present "" or
  // "abc" gives 0.
  if (!MemberText(key, &text)) return defaultValue;
  return QueueTextToInt32(text.c_str());
}

int64_t QueueJSONRspMsg::GetInt64(const char* key, int64_t defaultValue) const {
  std::string text;
  if (!MemberText(key, &text)) return defaultValue;
  return QueueTextToInt64(text.c_str());
}

double QueueJSONRspMsg::GetDouble(const char* key, double defaultValue) const {
  std::string text;
  if (!MemberText(key, &text)) return defaultValue;
  return std::strtod(text.c_str(), nullptr);
}

// Returns a copy, so changing it leaves the reply as it was. Callers can loop over the result
// without testing whether the member was there.
Json::Value QueueJSONRspMsg::GetArray(const char* key) const {
  if (key == nullptr || !m_root.isObject()) return Json::Value(Json::arrayValue);
  const Json::Value* member = m_root.find(key, key + strlen(key));
  if (member == nullptr || !member->isArray()) return Json::Value(Json::arrayValue);
  return *member;
}

}  // namespace Vorna

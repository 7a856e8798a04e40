#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "base/container/VString.h"

namespace Vorna {

// A server's decimal text as the queue reads it: leading white space, an optional sign and the
// digits up to the first other character (no digits give 0). Out-of-range values saturate at
// the ends of 32-bit signed range, as the 32-bit conversions of the server's own platform do,
// so both sides compute the same figure.
int32_t QueueTextToInt32(const char* text);
// The same over the 64-bit signed range.
int64_t QueueTextToInt64(const char* text);

// One reply or push of the queue server. The header members are read at construction, in the
// order "reqid", "mod", "func", "zoneid", "ret", "error"; the parsed object stays for the
// handlers' typed reads.
//
// | header   | absent | read as                                            |
// | "reqid"  | -1     | text, converted as QueueTextToInt32                |
// | "mod"    | ""     | text                                               |
// | "func"   | ""     | text                                               |
// | "zoneid" | ""     | text                                               |
// | "ret"    | -1     | text, converted as QueueTextToInt32                |
// | "error"  | ""     | text                                               |
//
// A member is present when it exists and is not null. Its text is the characters of a JSON
// string, or "true"/"false" for a boolean; a header member holding a number, array or object
// stops the header reading there (the rest keep their absent values). A text that is empty,
// not JSON, or not a JSON object leaves every header member absent.
class QueueJSONRspMsg {
 public:
  explicit QueueJSONRspMsg(const char* text);
  QueueJSONRspMsg(const char* data, size_t length);

  int32_t reqid() const { return m_reqid; }
  const VBase::VString& mod() const { return m_mod; }
  const VBase::VString& func() const { return m_func; }
  const VBase::VString& zoneid() const { return m_zoneid; }
  int32_t ret() const { return m_ret; }
  const VBase::VString& error() const { return m_error; }

  // Typed reads of the members beside the header. A member with no text (a number, array or
  // object) is malformed and reads as absent.
  VBase::VString GetString(const char* key) const;
  int32_t GetInt(const char* key, int32_t defaultValue) const;
  int64_t GetInt64(const char* key, int64_t defaultValue) const;
  double GetDouble(const char* key, double defaultValue) const;
  // The member when it is an array, else an empty array.
  Json::Value GetArray(const char* key) const;

  // The text of one value (a string, "true"/"false", "" for null); false for a value that has
  // none.
  static bool TextOf(const Json::Value& value, std::string* out);

 private:
  void Parse(const char* data, size_t length);
  // The member's text when present; false when absent or without text.
  bool MemberText(const char* key, std::string* out) const;

  int32_t m_reqid = -1;
  VBase::VString m_mod;
  VBase::VString m_func;
  VBase::VString m_zoneid;
  int32_t m_ret = -1;
  VBase::VString m_error;
  Json::Value m_root;
};

}  // namespace Vorna

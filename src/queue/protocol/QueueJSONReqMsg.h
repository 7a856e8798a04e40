#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "base/container/VString.h"

namespace Vorna {

// One request to the queue server: a JSON object whose members are all strings, written
// compactly with its keys in ascending byte order and ended by one line feed, e.g.
//   {"apiver":"1","appid":"1001","func":"joinQueue","mod":"LOGINQUEUE","queflag":"","reqid":"4","zoneid":"z1"}\n
// Every request carries "reqid", "mod", "func", "appid" and "zoneid"; the others are added with
// AddParam.
class QueueJSONReqMsg {
 public:
  // Takes the next request id. A null mod, func or zone id is logged and leaves the request
  // without members (and reqid 0).
  QueueJSONReqMsg(const char* mod, const char* func, int64_t gameId, const char* zoneId);

  // Sets the member key to the string value; false, setting nothing, when either is null.
  bool AddParam(const char* key, const char* value);
  // The compact text of the object followed by "\n".
  std::string ToString() const;

  uint32_t reqid() const { return m_reqid; }
  const VBase::VString& mod() const { return m_mod; }
  const VBase::VString& func() const { return m_func; }
  const VBase::VString& appid() const { return m_appid; }
  const VBase::VString& zoneid() const { return m_zoneid; }

  // The next id of the process-wide counter: 2, 4, 6, ... The arithmetic is unsigned, so the
  // counter wraps instead of overflowing. Used on the game's thread only.
  static uint32_t NextRequestId();
  // Sets the counter (the next id is value + 2); returns the previous value.
  static uint32_t SetRequestIdCounter(uint32_t value);

 private:
  uint32_t m_reqid = 0;
  VBase::VString m_mod;
  VBase::VString m_func;
  VBase::VString m_appid;
  VBase::VString m_zoneid;
  Json::Value m_root;
};

// The subscription topic of a zone: "LOGINQUEUE_<appid>_<zoneid>", with "_<queflag>" after it
// when the queflag is not empty; at most kMaxQueueTopicLength characters.
constexpr int kMaxQueueTopicLength = 127;
VBase::VString MakeQueueTopic(const char* appid, const char* zoneId, const char* queflag);

// The signed text of a setAuth request: "<gameId>,<gameKey>,<openId>,<timestamp>", at most
// kMaxQueueSignTextLength characters.
constexpr int kMaxQueueSignTextLength = 511;
std::string MakeQueueSignText(int64_t gameId, const char* gameKey, const char* openId,
                              int64_t timestamp);

// SHA-1 of the bytes as 40 lower-case hexadecimal digits; "" for null data.
void Sha1Hex(const void* data, uint64_t length, VBase::VString& out);

}  // namespace Vorna

/*
 * Builds the text of queue requests and the strings that go into them. The constructor takes an id
 * and fills the common members, AddParam adds further ones, and ToString writes the object out as
 * one line. The topic, sign text and digest helpers are free functions that keep no state.
 */
#include "queue/protocol/QueueJSONReqMsg.h"

#include <json/writer.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <sstream>

#include "base/crypto/Digest.h"
#include "base/storage/log/Log.h"

namespace Vorna {

namespace {

uint32_t g_requestIdCounter = 0;

// One compact writer for every request: no indentation, bytes beyond ASCII written as they are.
Json::StreamWriter& CompactWriter() {
  // Built on first use and never deleted, so it lasts until the process ends.
  static Json::StreamWriter* const writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return builder.newStreamWriter();
  }();
  return *writer;
}

}  // namespace

uint32_t QueueJSONReqMsg::NextRequestId() {
  // The counter starts at 0, so the first id is 2. After 4294967294 the sum wraps to 0.
  g_requestIdCounter += 2u;
  return g_requestIdCounter;
}

uint32_t QueueJSONReqMsg::SetRequestIdCounter(uint32_t value) {
  uint32_t previous = g_requestIdCounter;
  g_requestIdCounter = value;
  return previous;
}

QueueJSONReqMsg::QueueJSONReqMsg(const char* mod, const char* func, int64_t gameId,
                                 const char* zoneId) {
  // Tested before an id is taken, so a refused request uses up no number.
  if (mod == nullptr || func == nullptr || zoneId == nullptr) {
    VLOG_ERROR("construct QueueJSONReqMsg error, some parameter is null");
    return;
  }
  m_reqid = NextRequestId();
  m_mod = mod;
  m_func = func;
  // The longest 64-bit value has 20 characters with its sign, so 24 bytes hold it and the
  // terminator.
  char text[24];
  std::snprintf(text, sizeof(text), "%" PRId64, gameId);
  m_appid = text;
  m_zoneid = zoneId;
  std::snprintf(text, sizeof(text), "%u", m_reqid);
  m_root["reqid"] = text;
  m_root["mod"] = mod;
  m_root["func"] = func;
  m_root["appid"] = m_appid.c_str();
  m_root["zoneid"] = zoneId;
}

bool QueueJSONReqMsg::AddParam(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return false;
  // A key that is already there gets the new value, the common members included.
  m_root[key] = value;
  return true;
}

std::string QueueJSONReqMsg::ToString() const {
  std::ostringstream out;
  // The writer would print a null value as the word null.
  if (m_root.isNull()) {
    // A request left empty by bad arguments is still an object.
    out << "{}";
  } else {
    CompactWriter().write(m_root, &out);
  }
  out << '\n';
  return out.str();
}

VBase::VString MakeQueueTopic(const char* appid, const char* zoneId, const char* queflag) {
  char topic[kMaxQueueTopicLength + 1];
  // A null queflag counts as empty. With "1001", "z1" and "vip" the topic is
  // LOGINQUEUE_1001_z1_vip.
  if (queflag == nullptr || queflag[0] == '\0') {
    std::snprintf(topic, sizeof(topic), "LOGINQUEUE_%s_%s", appid, zoneId);
  } else {
    std::snprintf(topic, sizeof(topic), "LOGINQUEUE_%s_%s_%s", appid, zoneId, queflag);
  }
  return VBase::VString(topic);
}

std::string MakeQueueSignText(int64_t gameId, const char* gameKey, const char* openId,
                              int64_t timestamp) {
  char text[kMaxQueueSignTextLength + 1];
  // Null texts become empty but keep their commas: game 1001 with both null and timestamp 50 gives
  // "1001,,,50".
  std::snprintf(text, sizeof(text), "%" PRId64 ",%s,%s,%" PRId64, gameId,
                gameKey != nullptr ? gameKey : "", openId != nullptr ? openId : "", timestamp);
  return std::string(text);
}

void Sha1Hex(const void* data, uint64_t length, VBase::VString& out) {
  out.Clear();
  if (data == nullptr) return;
  uint8_t digest[20];
  VBase::Sha1Digest(data, length, digest);
  char hex[41];
  // Each call writes two digits and a terminator, which the next pair overwrites; the last one
  // lands in hex[40].
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  out.assign(hex, 40);
}

}  // namespace Vorna

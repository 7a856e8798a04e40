// The user-space TCP's tunables ("velmar.json") from hostile bytes, applied to a fresh stack
// manager. Bytes that are not JSON are refused and change nothing; otherwise every key holds
// the file's value when that has the key's own type, else its default.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "lwip/core/LwipMgr.h"
#include "platform/DebugOutput.h"

using fuzz_support::check;

namespace {

void Quiet(const char*) {}

// What JsonCpp says the file holds for an integer key, or the default.
int32_t ExpectedInt(const Json::Value& root, bool object, const char* key, int32_t fallback) {
  if (!object || !root.isMember(key) || !root[key].isInt()) return fallback;
  return root[key].asInt();
}

bool ExpectedBool(const Json::Value& root, bool object, const char* key, bool fallback) {
  if (!object || !root.isMember(key) || !root[key].isBool()) return fallback;
  return root[key].asBool();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (VPlatform::SetDebugSink(&Quiet), true);
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto mgr = std::make_unique<velmar_p2p::lwip_mgr>();
  bool loaded = mgr->load_tunables(text);

  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
  } catch (const std::exception&) {
    parsed = false;
  }
  check(loaded == parsed);
  bool object = parsed && root.isObject();
  check(mgr->m_retransmit_limit_ms == ExpectedInt(root, object, "m_retransmit_limit_ms", 10));
  check(mgr->m_max_send_seg_per_pcb == ExpectedInt(root, object, "m_max_send_seg_per_pcb", 300));
  check(mgr->m_small_rto_treshold_ms == ExpectedInt(root, object, "m_small_rto_treshold_ms", 60));
  check(mgr->m_do_stat == ExpectedBool(root, object, "m_do_stat", false));
  check(mgr->m_dump_recv_udp == ExpectedBool(root, object, "m_dump_recv_udp", true));
  if (!object || !root.isMember("m_stat_url") || !root["m_stat_url"].isString()) {
    check(mgr->m_stat_url == velmar_p2p::kDefaultStatUrl);
  }
  // Nothing is opened while the text is applied.
  check(!mgr->m_stat_socket.is_open());
  return 0;
}

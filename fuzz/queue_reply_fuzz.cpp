// The login queue's reply reader over arbitrary bytes: the header and every typed read the
// handlers make never fail, and the numbers stay in their ranges.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "queue/protocol/QueueJSONRspMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Vorna::QueueJSONRspMsg reply(text, size);
  // Without a "func" text the service treats the reply as unreadable; nothing else is needed.
  (void)reply.func();
  const char* keys[] = {"abscount",  "avgcount",  "rank",  "joinrank", "expect",
                        "passcount", "timestamp", "token", "passtime", "jointime"};
  for (const char* key : keys) {
    (void)reply.GetString(key);
    (void)reply.GetInt(key, -7);
    (void)reply.GetInt64(key, -7);
    (void)reply.GetDouble(key, 0.0);
  }
  Json::Value flags = reply.GetArray("flaglist");
  Json::Value counts = reply.GetArray("flagcount");
  fuzz_support::check(flags.isArray() && counts.isArray());
  std::string element;
  for (Json::ArrayIndex i = 0; i < flags.size() && i < 64; ++i) {
    if (Vorna::QueueJSONRspMsg::TextOf(flags[i], &element)) {
      (void)Vorna::QueueTextToInt32(element.c_str());
    }
  }
  // The text converters over the raw bytes as one terminated text.
  std::string raw(text, size);
  int64_t wide = Vorna::QueueTextToInt64(raw.c_str());
  int32_t narrow = Vorna::QueueTextToInt32(raw.c_str());
  fuzz_support::check(wide > INT32_MAX ? narrow == INT32_MAX
                                       : (wide < INT32_MIN ? narrow == INT32_MIN : narrow == wide));
  return 0;
}

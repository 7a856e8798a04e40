// The user-space TCP's datagram reader and input stage on hostile bytes. The first byte picks
// whether a 20-byte prefix is expected; the rest is the datagram. Whatever the reader accepts
// lies inside the input: header, option words and payload add up to the content, and the check
// value matches. The input stage (length, check value, header) must take the same bytes
// without reading outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/IpInput.h"
#include "lwip/core/Pbuf.h"
#include "platform/DebugOutput.h"

using namespace velmar_p2p;
using fuzz_support::check;

namespace {

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (VPlatform::SetDebugSink(&Quiet), true);
  (void)quiet;
  if (size < 1) return 0;
  bool prefix = (data[0] & 1) != 0;
  // An exact copy, so that any read past the end is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  datagram_view view;
  int status = read_datagram(bytes.data(), bytes.size(), prefix, &view);
  check(status <= dg_ok && status >= dg_bad_header_length);
  if (status == dg_ok) {
    size_t before = prefix ? kPrefixSize : 0;
    check(view.header == bytes.data() + before);
    check(view.content_length + kCheckValueSize + before == bytes.size());
    check(view.content_length >= kHeaderSize);
    size_t header = view.is_connection_datagram() ? kHeaderSize : view.fields.header_words * 4u;
    check(header >= kHeaderSize);
    check(header == kHeaderSize + 4 * view.option_words);
    check(view.payload == view.header + header);
    check(header + view.payload_length == view.content_length);
    check(calc_check_sum(view.header, view.content_length) == view.check_value);
    uint32_t sum = 0;
    for (size_t i = 0; i < view.option_words; ++i) sum ^= view.option_word(i);
    for (size_t i = 0; i < view.payload_length; ++i) sum += view.payload[i];
    (void)sum;
  }
  if (!prefix && bytes.size() <= kReceiveBufferSize) {
    pbuf p;
    p.payload = bytes.data();
    p.len = static_cast<uint16_t>(bytes.size());
    int result = ip_input(&p);
    check(result == 0 || result == -1);
    check((result == -1) == (status == dg_bad_check));
  }
  return 0;
}

// Arbitrary text into the base64url decoder with a capacity taken from the first byte, into
// an output with guard bytes behind the capacity. Nothing beyond the capacity is written; a
// success leaves at most capacity - 1 bytes and a zero after them, and the bytes encode to a
// text that decodes to them again; a failure leaves the output zero over its capacity.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "rime/RimeCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz_support::check;
  if (size < 1) return 0;
  const int capacity = data[0] == 0xFF ? int(size) : data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int length = int(size - 1);
  std::vector<uint8_t> out(size_t(capacity) + 16, 0xA5);
  const int rc = rimeclt::base64url_decode(out.data(), capacity, text, length);
  for (size_t i = size_t(capacity); i < out.size(); ++i) check(out[i] == 0xA5);
  if (rc < 0) {
    check(rc == -2 || rc == -3);
    for (int i = 0; i < capacity; ++i) check(out[size_t(i)] == 0);
    return 0;
  }
  check(rc < capacity || (rc == 0 && capacity == 0));
  if (capacity > 0) check(out[size_t(rc)] == 0);
  std::vector<char> encoded(size_t(rc) * 2 + 8);
  const int n = rimeclt::base64url_encode(encoded.data(), int(encoded.size()), out.data(), rc);
  check(n >= 0);
  std::vector<uint8_t> again(size_t(rc) + 2);
  check(rimeclt::base64url_decode(again.data(), int(again.size()), encoded.data(), n) == rc);
  check(std::memcmp(again.data(), out.data(), size_t(rc)) == 0);
  return 0;
}

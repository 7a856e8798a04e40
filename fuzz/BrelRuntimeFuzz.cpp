// Drives the Brel read cursor and the value-type parsers with arbitrary bytes: every read must
// stay inside the data, end with a Brel code, and leave the position unmoved when it fails.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "brel/BrelBuf.h"
#include "brel/BrelTypeUtil.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the operations; the rest is the cursor's data.
  if (size == 0) return 0;
  const uint8_t ops = data[0];
  BrelReadBuf buf(data + 1, size - 1);
  for (int step = 0; step < 256 && buf.left() > 0; ++step) {
    const size_t before = buf.pos();
    int rc;
    switch ((ops + step) % 6) {
      case 0: {
        uint16_t v;
        rc = buf.readVarUInt16(v);
        break;
      }
      case 1: {
        int32_t v;
        rc = buf.readVarInt32(v);
        break;
      }
      case 2: {
        int64_t v;
        rc = buf.readVarInt64(v);
        break;
      }
      case 3: {
        uint32_t tag;
        rc = buf.readVarUInt32(tag);
        if (rc == 0) rc = buf.skipField(BrelTlv::tagType(tag));
        break;
      }
      case 4: {
        uint32_t v;
        rc = buf.readUInt32(v);
        break;
      }
      default: {
        uint16_t w;
        rc = buf.readUInt16At(w, buf.left() / 2 + buf.pos());
        break;
      }
    }
    check(buf.pos() <= buf.size());
    if (rc != 0) {
      check(rc < 0 && rc >= BREL_ERR_LAST);
      if ((ops + step) % 6 != 3) check(buf.pos() == before);
      break;
    }
  }

  // The same bytes as text for the parsers.
  const std::string text(reinterpret_cast<const char*>(data), size);
  brel_date_t d;
  brel_time_t t;
  brel_datetime_t dt;
  if (BrelTypeUtil::str2date(text.c_str(), d) == 0) check(BrelTypeUtil::isValidDate(d));
  if (BrelTypeUtil::str2time(text.c_str(), t) == 0) check(BrelTypeUtil::isValidTime(t));
  if (BrelTypeUtil::str2datetime(text.c_str(), dt) == 0) {
    check(BrelTypeUtil::isValidDateTime(dt));
  }
  return 0;
}

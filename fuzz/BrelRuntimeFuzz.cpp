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
  // The input is the schedule, then the cursor's data: the first byte n gives the schedule's
  // length (at most what follows), the next n bytes one operation each, run in turn and again
  // from the start until the data is used up, a read fails or 256 steps are done.
  if (size < 2) return 0;
  const size_t scheduleLen = data[0] == 0 ? 1 : (data[0] < size - 1 ? data[0] : size - 1);
  const uint8_t* schedule = data + 1;
  BrelReadBuf buf(data + 1 + scheduleLen, size - 1 - scheduleLen);
  for (int step = 0; step < 256 && buf.left() > 0; ++step) {
    const size_t before = buf.pos();
    const int op = schedule[static_cast<size_t>(step) % scheduleLen] % 6;
    int rc;
    switch (op) {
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
      if (op != 3) check(buf.pos() == before);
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

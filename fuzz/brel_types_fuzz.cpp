// Feeds arbitrary text to the Brel value-type parsers and arbitrary values to their printers.
// The first byte picks the parser; the rest is the text (cut at its first zero byte), and its
// first eight bytes are also taken as a raw value.
// Parsers: nothing crashes; a parse that succeeds gives a valid value, which prints to a text
// that parses back to the same value; a failed parse leaves the output alone. The date-time
// parser agrees with the date and time parsers on the two halves of its text.
// Printers: every valid value prints within its fixed width and parses back to itself; an
// address prints and parses back to itself unless it is the all-ones address (the parser's
// failure value).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "brel/BrelBuf.h"
#include "brel/BrelTypeUtil.h"

namespace {

using fuzz_support::check;

// Prints with the cursor into a buffer just large enough for the widest form.
template <typename Value, typename Print>
std::string Printed(Value value, Print print) {
  char memory[64];
  BrelWriteBuf buf(memory, sizeof memory);
  check(print(buf, value) == BREL_SUCCESS);
  check(buf.pos() < sizeof memory && memory[buf.pos()] == '\0');
  return std::string(memory, buf.pos());
}

std::string PrintIp(brel_ip_t v) { return Printed(v, BrelTypeUtil::printIp); }
std::string PrintDate(brel_date_t v) { return Printed(v, BrelTypeUtil::printDate); }
std::string PrintTime(brel_time_t v) { return Printed(v, BrelTypeUtil::printTime); }
std::string PrintDateTime(brel_datetime_t v) { return Printed(v, BrelTypeUtil::printDateTime); }

void CheckDate(brel_date_t date) {
  const std::string text = PrintDate(date);
  check(text.size() <= 11);  // "-9999-12-31"
  brel_date_t back = ~date;
  check(BrelTypeUtil::str2date(text.c_str(), back) == BREL_SUCCESS);
  check(back == date);
}

void CheckTime(brel_time_t time) {
  const std::string text = PrintTime(time);
  check(text.size() <= 10);  // "-999:59:59"
  brel_time_t back = ~time;
  check(BrelTypeUtil::str2time(text.c_str(), back) == BREL_SUCCESS);
  check(back == time);
}

void CheckDateTime(brel_datetime_t dt) {
  const std::string text = PrintDateTime(dt);
  check(text.size() <= 22);
  brel_datetime_t back = ~dt;
  check(BrelTypeUtil::str2datetime(text.c_str(), back) == BREL_SUCCESS);
  check(back == dt);
  check(BrelTypeUtil::compareDateTime(back, dt) == 0);
}

void CheckIp(brel_ip_t ip) {
  const std::string text = PrintIp(ip);
  check(text.size() <= 15);
  char plain[16];
  check(BrelTypeUtil::ip2str(plain, sizeof plain, ip) == BREL_SUCCESS);
  check(text == plain);
  brel_ip_t back = 0;
  const int rc = BrelTypeUtil::str2ip(text.c_str(), back);
  if (ip == 0xFFFFFFFFu) {
    check(rc == BREL_ERR_INVALID_IP);
  } else {
    check(rc == BREL_SUCCESS && back == ip);
  }
}

// A number as the parsers read it: white space, an optional sign, one digit or more.
bool SkipNumber(const std::string& text, size_t& pos) {
  while (pos < text.size() && std::strchr(" \t\n\v\f\r", text[pos]) != nullptr) ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  const size_t digits = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  return pos > digits;
}

// True when text is exactly number "-" number "-" number.
bool IsWholeDate(const std::string& text) {
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '-') return false;
      ++pos;
    }
    if (!SkipNumber(text, pos)) return false;
  }
  return pos == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::string raw(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const std::string text = raw.substr(0, std::strlen(raw.c_str()));
  uint64_t value = 0;
  std::memcpy(&value, raw.data(), raw.size() < 8 ? raw.size() : 8);

  switch (bytes[0] % 5) {
    case 0: {
      brel_ip_t ip = 0x5A5A5A5Au;
      const int rc = BrelTypeUtil::str2ip(text.c_str(), ip);
      if (rc == BREL_SUCCESS) {
        check(ip != 0xFFFFFFFFu);
        CheckIp(ip);
      } else {
        check(rc == BREL_ERR_INVALID_IP && ip == 0x5A5A5A5Au);
      }
      CheckIp(static_cast<brel_ip_t>(value));
      break;
    }
    case 1: {
      brel_date_t date = 0x5A5A5A5Au;
      const int rc = BrelTypeUtil::str2date(text.c_str(), date);
      if (rc == BREL_SUCCESS) {
        check(BrelTypeUtil::isValidDate(date));
        CheckDate(date);
      } else {
        check(rc == BREL_ERR_INVALID_DATE && date == 0x5A5A5A5Au);
      }
      if (BrelTypeUtil::isValidDate(static_cast<brel_date_t>(value))) {
        CheckDate(static_cast<brel_date_t>(value));
      }
      break;
    }
    case 2: {
      brel_time_t time = 0x5A5A5A5Au;
      const int rc = BrelTypeUtil::str2time(text.c_str(), time);
      if (rc == BREL_SUCCESS) {
        check(BrelTypeUtil::isValidTime(time));
        CheckTime(time);
      } else {
        check(rc == BREL_ERR_INVALID_TIME && time == 0x5A5A5A5Au);
      }
      if (BrelTypeUtil::isValidTime(static_cast<brel_time_t>(value))) {
        CheckTime(static_cast<brel_time_t>(value));
      }
      break;
    }
    case 3: {
      brel_datetime_t dt = 0x5A5A5A5A5A5A5A5Aull;
      const int rc = BrelTypeUtil::str2datetime(text.c_str(), dt);
      if (rc == BREL_SUCCESS) {
        check(BrelTypeUtil::isValidDateTime(dt));
        CheckDateTime(dt);
      } else {
        check(rc == BREL_ERR_INVALID_DATETIME && dt == 0x5A5A5A5A5A5A5A5Aull);
      }
      if (BrelTypeUtil::isValidDateTime(value)) CheckDateTime(value);
      break;
    }
    default: {
      // The date-time parser on "<date> <time>" agrees with the two parsers on the halves,
      // when the date part is read to its end (nothing between its day and the blank).
      const size_t blank = text.find(' ');
      if (blank == std::string::npos) break;
      const std::string datePart = text.substr(0, blank);
      const std::string timePart = text.substr(blank + 1);
      brel_date_t date = 0;
      brel_time_t time = 0;
      brel_datetime_t dt = 0;
      const bool dateOk = BrelTypeUtil::str2date(datePart.c_str(), date) == BREL_SUCCESS;
      const bool timeOk = BrelTypeUtil::str2time(timePart.c_str(), time) == BREL_SUCCESS;
      const bool dtOk = BrelTypeUtil::str2datetime(text.c_str(), dt) == BREL_SUCCESS;
      if (dateOk && timeOk && IsWholeDate(datePart)) {
        check(dtOk);
        check(dt == BrelTypeUtil::makeDateTime(date, time));
      }
      if (dtOk) {
        check(BrelTypeUtil::isValidDate(BrelTypeUtil::dateOf(dt)));
        check(BrelTypeUtil::isValidTime(BrelTypeUtil::timeOf(dt)));
      }
      break;
    }
  }
  return 0;
}

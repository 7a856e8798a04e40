/*
 * Converts packed address, date and time integers to and from text and time_t, and checks and
 * orders them. Date and time text passes through parseFields into wide integers, then through the
 * range checks, and only then is narrowed and packed; time_t input takes the same checks and
 * packing. The parsers and the time_t conversions write their output argument on success only. The
 * print functions format whatever the bits hold, without a validity check.
 */
#include "brel/BrelTypeUtil.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The broken-down fields that the parser fills; unparsed fields stay 0. Values are kept wide
// so that an out-of-range number is rejected by the range checks instead of wrapping.
struct ParsedFields {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
};

// Far outside every valid range, yet small enough that nothing can overflow.
constexpr int64_t kNumberCap = int64_t{1} << 40;

// The cast is needed because isspace is undefined for negative char values. NUL is not a space, so
// the skipping loops stop at the end of the text.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A decimal number in strtol conventions: leading white space, an optional sign, then one
// digit or more (no limit on their count; the magnitude saturates at kNumberCap).
bool readNumber(const char*& text, int64_t& value) {
  // Works on a copy, so text and value change only on success.
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  int64_t magnitude = 0;
  while (*p >= '0' && *p <= '9') {
    // Above the cap, digits are still consumed but no longer added, so the magnitude stays below
    // about 1.1e13 and fits 64 bits however long the number is.
    if (magnitude < kNumberCap) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  value = negative ? -magnitude : magnitude;
  text = p;
  return true;
}

// strptime for the conversions %Y %m %d %H %M %S; characters after the format's end are
// ignored.
bool parseFields(const char* text, const char* format, ParsedFields& out) {
  for (const char* f = format; *f != '\0'; ++f) {
    if (isSpace(*f)) {
      while (isSpace(*text)) ++text;
      continue;
    }
    if (*f != '%') {
      // This also fails at the end of the text, since NUL differs from the literal, so reading
      // never passes the terminator. For "2024-05-06", %Y stops at the first dash, this step
      // consumes it and %m then reads 05.
      if (*text != *f) return false;
      ++text;
      continue;
    }
    // A format ending in a lone % would land on its NUL here and be rejected by the default case.
    ++f;
    int64_t* field = nullptr;
    switch (*f) {
      case 'Y':
        field = &out.year;
        break;
      case 'm':
        field = &out.month;
        break;
      case 'd':
        field = &out.day;
        break;
      case 'H':
        field = &out.hour;
        break;
      case 'M':
        field = &out.minute;
        break;
      case 'S':
        field = &out.second;
        break;
      default:
        return false;
    }
    if (!readNumber(text, *field)) return false;
  }
  return true;
}

int daysInMonth(int64_t year, int64_t month) {
  switch (month) {
    case 2:
      return BrelTypeUtil::isLeapYear(static_cast<int>(year)) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// The day is tested last because its limit depends on the other two, and by then the year is small
// enough for daysInMonth to narrow it to int. 2023-02-29 fails here, as the limit is 28.
bool validDateFields(int64_t year, int64_t month, int64_t day) {
  return year >= -9999 && year <= 9999 && month >= 0 && month <= 12 && day >= 0 &&
         day <= daysInMonth(year, month);
}

bool validTimeFields(int64_t hour, int64_t minute, int64_t second) {
  return hour >= -999 && hour <= 999 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Call only with fields that passed validDateFields, otherwise the casts could wrap a bad number
// into a plausible one. 2024-05-06 packs to 0x060507E8.
brel_date_t dateFromFields(const ParsedFields& f) {
  return BrelTypeUtil::makeDate(static_cast<int16_t>(f.year), static_cast<uint8_t>(f.month),
                                static_cast<uint8_t>(f.day));
}

brel_time_t timeFromFields(const ParsedFields& f) {
  return BrelTypeUtil::makeTime(static_cast<int16_t>(f.hour), static_cast<uint8_t>(f.minute),
                                static_cast<uint8_t>(f.second));
}

}  // namespace

bool BrelTypeUtil::isValidDate(brel_date_t date) {
  return validDateFields(dateYear(date), dateMonth(date), dateDay(date));
}

bool BrelTypeUtil::isValidTime(brel_time_t time) {
  return validTimeFields(timeHour(time), timeMinute(time), timeSecond(time));
}

int BrelTypeUtil::str2ip(const char* pszIP, brel_ip_t& out) {
  if (pszIP == nullptr) return BREL_ERR_NULL_PARAM;
  // The result is already in network byte order and is stored unchanged. inet_addr also takes
  // short forms, such as "10.1" for 10.0.0.1.
  const in_addr_t addr = inet_addr(pszIP);
  if (addr == INADDR_NONE) return BREL_ERR_INVALID_IP;
  out = addr;
  return BREL_SUCCESS;
}

int BrelTypeUtil::ip2str(char* memory, size_t size, brel_ip_t ip) {
  if (memory == nullptr) return BREL_ERR_NULL_PARAM;
  uint8_t octets[4];
  // Copying the bytes in address order makes the text independent of the host's byte order. The
  // longest form has 15 characters, so 16 bytes hold any address.
  std::memcpy(octets, &ip, sizeof(octets));
  std::snprintf(memory, size, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
  return BREL_SUCCESS;
}

int BrelTypeUtil::str2time(const char* pszTime, brel_time_t& out) {
  if (pszTime == nullptr) return BREL_ERR_NULL_PARAM;
  ParsedFields f;
  // The hour is a signed count rather than a time of day, so "25:00:00" passes while "10:60:00"
  // fails.
  if (!parseFields(pszTime, "%H:%M:%S", f) || !validTimeFields(f.hour, f.minute, f.second)) {
    return BREL_ERR_INVALID_TIME;
  }
  out = timeFromFields(f);
  return BREL_SUCCESS;
}

int BrelTypeUtil::str2date(const char* pszDate, brel_date_t& out) {
  if (pszDate == nullptr) return BREL_ERR_NULL_PARAM;
  ParsedFields f;
  if (!parseFields(pszDate, "%Y-%m-%d", f) || !validDateFields(f.year, f.month, f.day)) {
    return BREL_ERR_INVALID_DATE;
  }
  out = dateFromFields(f);
  return BREL_SUCCESS;
}

int BrelTypeUtil::str2datetime(const char* pszDateTime, brel_datetime_t& out) {
  if (pszDateTime == nullptr) return BREL_ERR_NULL_PARAM;
  ParsedFields f;
  if (!parseFields(pszDateTime, "%Y-%m-%d %H:%M:%S", f) ||
      !validDateFields(f.year, f.month, f.day) || !validTimeFields(f.hour, f.minute, f.second)) {
    return BREL_ERR_INVALID_DATETIME;
  }
  out = makeDateTime(dateFromFields(f), timeFromFields(f));
  return BREL_SUCCESS;
}

int BrelTypeUtil::timet2datetime(brel_datetime_t& out, time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return BREL_ERR_LOCALTIME;
  // struct tm counts years from 1900 and months from 0, so 124 and 4 become 2024 and 5. Widening
  // first keeps the addition from overflowing on a huge year.
  const int64_t year = int64_t{local.tm_year} + 1900;
  const int64_t month = int64_t{local.tm_mon} + 1;
  // A leap second reported as 60 is rejected here too, because the second may be at most 59.
  if (!validDateFields(year, month, local.tm_mday) ||
      !validTimeFields(local.tm_hour, local.tm_min, local.tm_sec)) {
    return BREL_ERR_INVALID_DATETIME;
  }
  out =
      makeDateTime(makeDate(static_cast<int16_t>(year), static_cast<uint8_t>(month),
                            static_cast<uint8_t>(local.tm_mday)),
                   makeTime(static_cast<int16_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                            static_cast<uint8_t>(local.tm_sec)));
  return BREL_SUCCESS;
}

int BrelTypeUtil::datetime2timet(time_t& out, brel_datetime_t dt) {
  if (!isValidDateTime(dt)) return BREL_ERR_INVALID_DATETIME;
  const brel_date_t date = dateOf(dt);
  const brel_time_t time = timeOf(dt);
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  local.tm_year = dateYear(date) - 1900;
  // Month 0 gives -1, which mktime normalizes to December of the year before; day 0 likewise
  // becomes the last day of the previous month, and hour 25 becomes 01 on the next day.
  local.tm_mon = dateMonth(date) - 1;
  local.tm_mday = dateDay(date);
  local.tm_hour = timeHour(time);
  local.tm_min = timeMinute(time);
  local.tm_sec = timeSecond(time);
  local.tm_isdst = 0;
  const time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1)) return BREL_ERR_INVALID_DATETIME;
  out = t;
  return BREL_SUCCESS;
}

// The packed integers can't be compared directly, because the most significant part sits in the
// low bits. 2024-01-31 is 0x1F0107E8 and 2024-02-01 is 0x010207E8, yet the first must sort lower;
// the months 1 and 2 decide it, giving -1.
int BrelTypeUtil::compareTriple(uint32_t a, uint32_t b) {
  const int16_t na = tripleNumber(a);
  const int16_t nb = tripleNumber(b);
  if (na != nb) return na < nb ? -1 : 1;
  const uint8_t fa = static_cast<uint8_t>(a >> 16);
  const uint8_t fb = static_cast<uint8_t>(b >> 16);
  if (fa != fb) return fa < fb ? -1 : 1;
  const uint8_t sa = static_cast<uint8_t>(a >> 24);
  const uint8_t sb = static_cast<uint8_t>(b >> 24);
  if (sa != sb) return sa < sb ? -1 : 1;
  return 0;
}

int BrelTypeUtil::printIp(BrelWriteBuf& buf, brel_ip_t ip) {
  uint8_t octets[4];
  std::memcpy(octets, &ip, sizeof(octets));
  return buf.printf("%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
}

// A year of fewer than four characters is padded with spaces, not zeros; str2date still reads it
// back, since readNumber skips leading white space.
int BrelTypeUtil::printDate(BrelWriteBuf& buf, brel_date_t date) {
  return buf.printf("%4d-%02d-%02d", dateYear(date), dateMonth(date), dateDay(date));
}

int BrelTypeUtil::printTime(BrelWriteBuf& buf, brel_time_t time) {
  return buf.printf("%02d:%02d:%02d", timeHour(time), timeMinute(time), timeSecond(time));
}

int BrelTypeUtil::printDateTime(BrelWriteBuf& buf, brel_datetime_t dt) {
  const brel_date_t date = dateOf(dt);
  const brel_time_t time = timeOf(dt);
  return buf.printf("%4d-%02d-%02d %02d:%02d:%02d", dateYear(date), dateMonth(date), dateDay(date),
                    timeHour(time), timeMinute(time), timeSecond(time));
}

// The text must end in a zero unit, as nothing else bounds the scan.
size_t BrelTypeUtil::wstrlen(const uint16_t* wstr) {
  if (wstr == nullptr) return 0;
  size_t n = 0;
  while (wstr[n] != 0) ++n;
  return n;
}

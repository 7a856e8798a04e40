#pragma once

// The Brel value types for addresses, dates and times carried as plain integers, with their
// text forms, validity checks, comparisons and time_t conversions.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "brel/BrelBuf.h"

// An IPv4 address in network byte order: the first octet of the dotted form is the
// lowest-addressed byte of the value.
typedef uint32_t brel_ip_t;
// Bits 0-15 the year (signed), 16-23 the month (1-12, 0 allowed), 24-31 the day of the month.
typedef uint32_t brel_date_t;
// Bits 0-15 the hour (signed, may exceed 23 or be negative), 16-23 the minute, 24-31 the second.
typedef uint32_t brel_time_t;
// Bits 0-31 a brel_date_t, bits 32-63 a brel_time_t.
typedef uint64_t brel_datetime_t;

class BrelTypeUtil {
 public:
  // Packing and unpacking of the {signed 16-bit, byte, byte} triples.
  static brel_date_t makeDate(int16_t year, uint8_t month, uint8_t day) {
    return makeTriple(year, month, day);
  }
  static brel_time_t makeTime(int16_t hour, uint8_t minute, uint8_t second) {
    return makeTriple(hour, minute, second);
  }
  static brel_datetime_t makeDateTime(brel_date_t date, brel_time_t time) {
    return static_cast<uint64_t>(date) | (static_cast<uint64_t>(time) << 32);
  }
  static int16_t dateYear(brel_date_t d) { return tripleNumber(d); }
  static uint8_t dateMonth(brel_date_t d) { return static_cast<uint8_t>(d >> 16); }
  static uint8_t dateDay(brel_date_t d) { return static_cast<uint8_t>(d >> 24); }
  static int16_t timeHour(brel_time_t t) { return tripleNumber(t); }
  static uint8_t timeMinute(brel_time_t t) { return static_cast<uint8_t>(t >> 16); }
  static uint8_t timeSecond(brel_time_t t) { return static_cast<uint8_t>(t >> 24); }
  static brel_date_t dateOf(brel_datetime_t dt) { return static_cast<uint32_t>(dt); }
  static brel_time_t timeOf(brel_datetime_t dt) { return static_cast<uint32_t>(dt >> 32); }

  // Divisible by 4 and not by 100 unless by 400; remainders keep their sign, so the rule
  // holds for negative years too.
  static bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
  // Year -9999 to 9999, month at most 12, day at most the month's length (31 for month 0);
  // month 0 and day 0 pass.
  static bool isValidDate(brel_date_t date);
  // Hour -999 to 999, minute and second at most 59.
  static bool isValidTime(brel_time_t time);
  static bool isValidDateTime(brel_datetime_t dt) {
    return isValidDate(dateOf(dt)) && isValidTime(timeOf(dt));
  }

  // Dotted text to address: BREL_ERR_INVALID_IP when the IPv4 parser rejects the text or
  // yields the all-ones address (its failure value).
  static int str2ip(const char* pszIP, brel_ip_t& out);
  // Address to "%u.%u.%u.%u", cut to size (always NUL-terminated when size > 0).
  static int ip2str(char* memory, size_t size, brel_ip_t ip);
  // "%H:%M:%S", "%Y-%m-%d" and "%Y-%m-%d %H:%M:%S" in the strptime manner: each number in
  // strtol conventions (leading white space, a sign, any count of digits), a white-space
  // format character matching any run of white space including none, other characters
  // matched literally, anything after the last number ignored. Failures give
  // BREL_ERR_INVALID_TIME, BREL_ERR_INVALID_DATE and BREL_ERR_INVALID_DATETIME, also when
  // the parsed value is not valid.
  static int str2time(const char* pszTime, brel_time_t& out);
  static int str2date(const char* pszDate, brel_date_t& out);
  static int str2datetime(const char* pszDateTime, brel_datetime_t& out);

  // Local time of t: BREL_ERR_LOCALTIME when the conversion fails, BREL_ERR_INVALID_DATETIME
  // when the result is not a valid date-time (a year beyond 9999).
  static int timet2datetime(brel_datetime_t& out, time_t t);
  // The date-time taken as local standard time (daylight-saving flag 0):
  // BREL_ERR_INVALID_DATETIME when it is invalid or the conversion gives -1.
  static int datetime2timet(time_t& out, brel_datetime_t dt);

  // -1 when a < b, 1 when b < a, else 0; lexicographic on the triple, the signed number
  // first; date-times compare the date, then the time.
  static int compareDate(brel_date_t a, brel_date_t b) { return compareTriple(a, b); }
  static int compareTime(brel_time_t a, brel_time_t b) { return compareTriple(a, b); }
  static int compareDateTime(brel_datetime_t a, brel_datetime_t b) {
    const int byDate = compareTriple(dateOf(a), dateOf(b));
    return byDate != 0 ? byDate : compareTriple(timeOf(a), timeOf(b));
  }

  // Text forms appended to a write cursor: "10.0.0.1", "2024-05-06" ("%4d-%02d-%02d"),
  // "07:05:09", "2024-05-06 07:05:09". The cursor's code on failure.
  static int printIp(BrelWriteBuf& buf, brel_ip_t ip);
  static int printDate(BrelWriteBuf& buf, brel_date_t date);
  static int printTime(BrelWriteBuf& buf, brel_time_t time);
  static int printDateTime(BrelWriteBuf& buf, brel_datetime_t dt);

  // Number of 16-bit units before the terminating zero; 0 for a null text.
  static size_t wstrlen(const uint16_t* wstr);

 private:
  static uint32_t makeTriple(int16_t number, uint8_t first, uint8_t second) {
    return static_cast<uint32_t>(static_cast<uint16_t>(number)) |
           (static_cast<uint32_t>(first) << 16) | (static_cast<uint32_t>(second) << 24);
  }
  static int16_t tripleNumber(uint32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
  }
  static int compareTriple(uint32_t a, uint32_t b);
};

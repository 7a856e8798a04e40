// Address, date and time values: parsing in the strptime manner (including the values that a
// platform strptime would refuse), validity, comparison, text forms and time_t conversion.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "brel/BrelTypeUtil.h"

namespace {

// Runs the address, date and time helpers on fixed inputs and compares the packed results field by
// field. The table tests parse each text into a word preset to a marker, then either unpack it and
// ask the matching validity check to agree, or see that the marker survived the failure. Later
// tests build values with the make functions, which pack without checking, to reach validity,
// printing and comparison directly. The time_t tests run in a fixture that pins the time zone,
// because their expected seconds depend on it. A failing row leaves the expected fields at 0, and
// they are not compared.
struct DateCase {
  const char* text;
  int rc;
  int year = 0, month = 0, day = 0;
};

TEST(BrelTypeUtilTest, ParsesDates) {
  // Calendar rows: 2000 divides by 400 and has a 29 February, while 1900 divides by 100 only and
  // has none. Month 0 and day 0 are accepted, even 2024-00-31. Parsing stops after the day's
  // digits, so trailing text does no harm. In "-05-06" the first minus is a sign: the year is -5,
  // the month 6, and the separator before the day is missing.
  const std::vector<DateCase> cases = {
      {"2024-02-29", 0, 2024, 2, 29},
      {"2000-02-29", 0, 2000, 2, 29},
      {"2023-02-29", BREL_ERR_INVALID_DATE},
      {"1900-02-29", BREL_ERR_INVALID_DATE},
      {"2024-04-31", BREL_ERR_INVALID_DATE},
      {"2024-06-31", BREL_ERR_INVALID_DATE},
      {"2024-09-31", BREL_ERR_INVALID_DATE},
      {"2024-11-31", BREL_ERR_INVALID_DATE},
      {"2024-11-30", 0, 2024, 11, 30},
      {"2024-12-31", 0, 2024, 12, 31},
      {"2024-00-00", 0, 2024, 0, 0},
      {"2024-00-31", 0, 2024, 0, 31},
      {"2024-13-01", BREL_ERR_INVALID_DATE},
      {"2024-01-32", BREL_ERR_INVALID_DATE},
      {"2024-5-6", 0, 2024, 5, 6},
      {"2024-05-06 and further words", 0, 2024, 5, 6},
      {"2024-05-06x", 0, 2024, 5, 6},
      {"  2024- 5- 6", 0, 2024, 5, 6},  // each number may be led by white space
      {"+2024-+5-+6", 0, 2024, 5, 6},
      {"-4-02-29", 0, -4, 2, 29},  // negative leap year: remainders keep their sign
      {"-100-02-29", BREL_ERR_INVALID_DATE},
      {"-400-02-29", 0, -400, 2, 29},
      {"-9999-12-31", 0, -9999, 12, 31},
      {"9999-12-31", 0, 9999, 12, 31},
      {"10000-01-01", BREL_ERR_INVALID_DATE},
      {"-10000-01-01", BREL_ERR_INVALID_DATE},
      {"0987-01-02", 0, 987, 1, 2},
      {"2024--1-01", BREL_ERR_INVALID_DATE},  // negative month
      {"2024-01--1", BREL_ERR_INVALID_DATE},
      {"2024-268-01", BREL_ERR_INVALID_DATE},  // would wrap to 12 in a byte
      {"2024-01-99999999999999999999999", BREL_ERR_INVALID_DATE},
      {"2024/05/06", BREL_ERR_INVALID_DATE},
      {"2024-05", BREL_ERR_INVALID_DATE},
      {"2024-05-", BREL_ERR_INVALID_DATE},
      {"-05-06", BREL_ERR_INVALID_DATE},
      {"", BREL_ERR_INVALID_DATE},
      {"abc", BREL_ERR_INVALID_DATE},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker that no row expects as a result, so that a write on the failure path would show up
    // below.
    brel_date_t d = 0xDEADBEEF;
    EXPECT_EQ(c.rc, BrelTypeUtil::str2date(c.text, d));
    if (c.rc == 0) {
      EXPECT_EQ(c.year, BrelTypeUtil::dateYear(d));
      EXPECT_EQ(c.month, BrelTypeUtil::dateMonth(d));
      EXPECT_EQ(c.day, BrelTypeUtil::dateDay(d));
      // Parser and validator must keep the same rules: whatever str2date accepts, isValidDate
      // accepts too, zero months and days included.
      EXPECT_TRUE(BrelTypeUtil::isValidDate(d));
    } else {
      EXPECT_EQ(0xDEADBEEFu, d);
    }
  }
}

struct TimeCase {
  const char* text;
  int rc;
  int hour = 0, minute = 0, second = 0;
};

TEST(BrelTypeUtilTest, ParsesTimes) {
  // The hour is signed and runs from -999 to 999, so 24:00:00 and -5:00:00 pass, while minutes and
  // seconds stay within 0 to 59. White space may stand before a number but not before a colon: "
  // 7: 5: 9" passes and "07 :05:09" fails. Leading zeros do not count against a width, as the
  // seven-digit 0000007 shows.
  const std::vector<TimeCase> cases = {
      {"07:05:09", 0, 7, 5, 9},
      {"24:00:00", 0, 24, 0, 0},
      {"23:60:00", BREL_ERR_INVALID_TIME},
      {"23:00:60", BREL_ERR_INVALID_TIME},
      {"-5:00:00", 0, -5, 0, 0},
      {"999:59:59", 0, 999, 59, 59},
      {"-999:00:00", 0, -999, 0, 0},
      {"1000:00:00", BREL_ERR_INVALID_TIME},
      {"-1000:00:00", BREL_ERR_INVALID_TIME},
      {"12:-1:00", BREL_ERR_INVALID_TIME},
      {"12:00:-1", BREL_ERR_INVALID_TIME},
      {"7:5:9", 0, 7, 5, 9},
      {" 7: 5: 9 rest", 0, 7, 5, 9},
      {"0000007:05:09", 0, 7, 5, 9},
      {"07 :05:09", BREL_ERR_INVALID_TIME},
      {"07:05", BREL_ERR_INVALID_TIME},
      {":05:09", BREL_ERR_INVALID_TIME},
      {"07.05.09", BREL_ERR_INVALID_TIME},
      {"", BREL_ERR_INVALID_TIME},
      {"99999999999999999999999:00:00", BREL_ERR_INVALID_TIME},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    brel_time_t t = 0xDEADBEEF;
    EXPECT_EQ(c.rc, BrelTypeUtil::str2time(c.text, t));
    if (c.rc == 0) {
      EXPECT_EQ(c.hour, BrelTypeUtil::timeHour(t));
      EXPECT_EQ(c.minute, BrelTypeUtil::timeMinute(t));
      EXPECT_EQ(c.second, BrelTypeUtil::timeSecond(t));
      EXPECT_TRUE(BrelTypeUtil::isValidTime(t));
    } else {
      // A refused text leaves the caller's value as it was, even where the fault comes late, as in
      // 23:00:60.
      EXPECT_EQ(0xDEADBEEFu, t);
    }
  }
}

TEST(BrelTypeUtilTest, ParsesDateTimesIntoTheirBitLayout) {
  brel_datetime_t dt = 0;
  ASSERT_EQ(0, BrelTypeUtil::str2datetime("2024-05-06 07:05:09", dt));
  // Low 32 bits: year 2024 (0x07E8), month 5, day 6; high 32 bits: 7, 5, 9.
  EXPECT_EQ(0x0605'07E8u, static_cast<uint32_t>(dt));
  // The narrow fields sit above the wide one in both halves. The hour fills bits 32 to 47, the
  // minute 48 to 55 and the second 56 to 63, just as the year lies below the month and the day.
  EXPECT_EQ(0x0905'0007u, static_cast<uint32_t>(dt >> 32));

  struct Case {
    const char* text;
    int rc;
  };
  // White space must separate the two parts, and its amount and kind are free, but a 'T' is
  // refused. Each part keeps its own rules, so hour 24, a negative hour and the zero date pass
  // here as well, and text after the seconds is ignored.
  const std::vector<Case> cases = {
      {"2024-05-06T07:05:09", BREL_ERR_INVALID_DATETIME},
      {"2024-05-06   07:05:09", 0},
      {"2024-05-06\t07:05:09", 0},
      {"2024-05-0607:05:09", BREL_ERR_INVALID_DATETIME},  // day 607
      {"2024-02-30 00:00:00", BREL_ERR_INVALID_DATETIME},
      {"2024-05-06 24:00:00", 0},
      {"2024-05-06 -5:00:00", 0},
      {"2024-05-06 23:60:00", BREL_ERR_INVALID_DATETIME},
      {"2024-00-00 00:00:00", 0},
      {"2024-05-06", BREL_ERR_INVALID_DATETIME},
      {"2024-05-06 07:05:09 trailing", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    brel_datetime_t v = 0;
    EXPECT_EQ(c.rc, BrelTypeUtil::str2datetime(c.text, v));
    if (c.rc == 0) {
      EXPECT_TRUE(BrelTypeUtil::isValidDateTime(v));
    }
  }
}

TEST(BrelTypeUtilTest, NullTextsAreRejected) {
  brel_ip_t ip;
  brel_date_t d;
  brel_time_t t;
  brel_datetime_t dt;
  // The outputs are left uninitialised on purpose, as nothing here reads them after the call.
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelTypeUtil::str2ip(nullptr, ip));
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelTypeUtil::str2date(nullptr, d));
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelTypeUtil::str2time(nullptr, t));
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelTypeUtil::str2datetime(nullptr, dt));
  // The size of 16 would do for an address, so it is the null pointer that is refused.
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelTypeUtil::ip2str(nullptr, 16, 0));
  // The result is a length and leaves no room for an error code, so null counts as an empty text.
  EXPECT_EQ(0u, BrelTypeUtil::wstrlen(nullptr));
}

TEST(BrelTypeUtilTest, ValidityOfPackedValues) {
  using U = BrelTypeUtil;
  // makeDate and makeTime pack whatever they are given, which lets this test form values that the
  // parsers would refuse.
  EXPECT_TRUE(U::isValidDate(U::makeDate(2024, 2, 29)));
  EXPECT_FALSE(U::isValidDate(U::makeDate(2023, 2, 29)));
  // The lowest valid year, combined with the zero month and day that the validity rule allows.
  EXPECT_TRUE(U::isValidDate(U::makeDate(-9999, 0, 0)));
  EXPECT_FALSE(U::isValidDate(U::makeDate(-10000, 1, 1)));
  EXPECT_FALSE(U::isValidDate(U::makeDate(10000, 1, 1)));
  // 255 is the largest value the month's byte can hold, so the whole range of the field is guarded
  // and not just 13.
  EXPECT_FALSE(U::isValidDate(U::makeDate(2024, 255, 1)));
  EXPECT_FALSE(U::isValidDate(U::makeDate(2024, 1, 255)));
  EXPECT_TRUE(U::isValidTime(U::makeTime(-999, 59, 59)));
  EXPECT_FALSE(U::isValidTime(U::makeTime(1000, 0, 0)));
  EXPECT_FALSE(U::isValidTime(U::makeTime(0, 60, 0)));
  EXPECT_FALSE(U::isValidTime(U::makeTime(0, 0, 60)));
  // Either half alone can spoil the whole: here the date is good and the minute is not, in the
  // next line it is the other way round.
  EXPECT_FALSE(U::isValidDateTime(U::makeDateTime(U::makeDate(2024, 1, 1), U::makeTime(0, 60, 0))));
  EXPECT_FALSE(U::isValidDateTime(U::makeDateTime(U::makeDate(2024, 13, 1), U::makeTime(0, 0, 0))));
  EXPECT_TRUE(U::isValidDateTime(U::makeDateTime(U::makeDate(2024, 12, 1), U::makeTime(24, 0, 0))));
}

TEST(BrelTypeUtilTest, ParsesAndPrintsAddresses) {
  brel_ip_t ip = 0;
  ASSERT_EQ(0, BrelTypeUtil::str2ip("10.0.0.1", ip));
  uint8_t bytes[4];
  // The address is kept in network order, first number at the lowest address. Looking at the bytes
  // instead of the integer keeps the test independent of the host's byte order.
  std::memcpy(bytes, &ip, 4);
  EXPECT_EQ(0x0A, bytes[0]);
  EXPECT_EQ(0x00, bytes[1]);
  EXPECT_EQ(0x00, bytes[2]);
  EXPECT_EQ(0x01, bytes[3]);

  // The marker 7 must outlive the three refusals that follow.
  ip = 7;
  // This well-formed address is refused as well. Its bits equal INADDR_NONE, the value with which
  // inet_addr reports an error.
  EXPECT_EQ(BREL_ERR_INVALID_IP, BrelTypeUtil::str2ip("255.255.255.255", ip));
  EXPECT_EQ(BREL_ERR_INVALID_IP, BrelTypeUtil::str2ip("256.0.0.1", ip));
  EXPECT_EQ(BREL_ERR_INVALID_IP, BrelTypeUtil::str2ip("host.example", ip));
  EXPECT_EQ(7u, ip);

  char text[16];
  const uint8_t addr[4] = {192, 168, 255, 7};
  std::memcpy(&ip, addr, 4);
  ASSERT_EQ(0, BrelTypeUtil::ip2str(text, sizeof(text), ip));
  EXPECT_STREQ("192.168.255.7", text);
  // Six bytes hold five characters and the NUL, hence "192.1". The cut is no error: the call still
  // returns 0, so a caller cannot learn of it from the code.
  ASSERT_EQ(0, BrelTypeUtil::ip2str(text, 6, ip));  // cut to the memory, still terminated
  EXPECT_STREQ("192.1", text);

  char mem[32];
  BrelWriteBuf buf(mem, sizeof(mem));
  ASSERT_EQ(0, BrelTypeUtil::printIp(buf, ip));
  // pos counts the text without a terminator, so the string is built from the length and not by
  // looking for a NUL.
  EXPECT_EQ(std::string("192.168.255.7"), std::string(mem, buf.pos()));
}

TEST(BrelTypeUtilTest, PrintsTextForms) {
  using U = BrelTypeUtil;
  struct Case {
    std::string expected;
    std::function<int(BrelWriteBuf&)> print;
  };
  // The year is padded to four places with blanks, not zeros, so 987 prints as " 987". Month, day,
  // minute and second take two digits with a leading zero. Longer years and hours, such as -4712
  // and 123, widen the text.
  const std::vector<Case> cases = {
      {"2024-05-06", [](BrelWriteBuf& b) { return U::printDate(b, U::makeDate(2024, 5, 6)); }},
      {" 987-01-02", [](BrelWriteBuf& b) { return U::printDate(b, U::makeDate(987, 1, 2)); }},
      {"-4712-01-01", [](BrelWriteBuf& b) { return U::printDate(b, U::makeDate(-4712, 1, 1)); }},
      {"07:05:09", [](BrelWriteBuf& b) { return U::printTime(b, U::makeTime(7, 5, 9)); }},
      {"-5:00:00", [](BrelWriteBuf& b) { return U::printTime(b, U::makeTime(-5, 0, 0)); }},
      {"123:04:05", [](BrelWriteBuf& b) { return U::printTime(b, U::makeTime(123, 4, 5)); }},
      {"2024-05-06 07:05:09",
       [](BrelWriteBuf& b) {
         return U::printDateTime(b, U::makeDateTime(U::makeDate(2024, 5, 6), U::makeTime(7, 5, 9)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    char mem[40];
    BrelWriteBuf buf(mem, sizeof(mem));
    // The prefix shows that printing appends at the cursor: a function that wrote from the start
    // of the memory would overwrite it.
    ASSERT_EQ(0, buf.writeUInt8('>'));
    ASSERT_EQ(0, c.print(buf));
    EXPECT_EQ(">" + c.expected, std::string(mem, buf.pos()));
    // The NUL lies at pos and is not counted, so a following write replaces it and texts can be
    // joined.
    EXPECT_EQ('\0', mem[buf.pos()]);

    // One byte short of the text and its NUL: the cursor's -1, pos unmoved.
    BrelWriteBuf tight(mem, 1 + c.expected.size());
    // For "07:05:09" the buffer has 9 bytes. The prefix takes one and 8 remain, enough for the
    // characters but not for the NUL.
    ASSERT_EQ(0, tight.writeUInt8('>'));
    EXPECT_EQ(BREL_ERR_NO_SPACE, c.print(tight));
    EXPECT_EQ(1u, tight.pos());
  }
}

TEST(BrelTypeUtilTest, ComparesLexicographicallyOnTheTriple) {
  using U = BrelTypeUtil;
  brel_date_t a, b;
  ASSERT_EQ(0, U::str2date("2024-05-06", a));
  ASSERT_EQ(0, U::str2date("2024-05-07", b));
  // The comparisons yield exactly -1, 0 or 1, not just a sign, and the tests hold them to that.
  EXPECT_EQ(-1, U::compareDate(a, b));
  EXPECT_EQ(1, U::compareDate(b, a));
  EXPECT_EQ(0, U::compareDate(a, a));

  // The month outranks the day although the day sits in the higher bits, and the year is
  // signed: a comparison of the raw words would get both wrong.
  EXPECT_EQ(-1, U::compareDate(U::makeDate(2024, 4, 30), U::makeDate(2024, 5, 1)));
  // Stored in 16 bits, the year -1 is 0xFFFF, which would rank above 1 if it were read as
  // unsigned.
  EXPECT_EQ(-1, U::compareDate(U::makeDate(-1, 12, 31), U::makeDate(1, 1, 1)));
  EXPECT_EQ(1, U::compareDate(U::makeDate(2025, 1, 1), U::makeDate(2024, 12, 31)));
  EXPECT_EQ(-1, U::compareTime(U::makeTime(-5, 0, 0), U::makeTime(0, 0, 0)));
  // As raw words these are 0x3B000001 and 0x00010001, which would put the earlier time last,
  // because the second sits in the top byte.
  EXPECT_EQ(-1, U::compareTime(U::makeTime(1, 0, 59), U::makeTime(1, 1, 0)));
  EXPECT_EQ(1, U::compareTime(U::makeTime(1, 1, 1), U::makeTime(1, 1, 0)));
  EXPECT_EQ(0, U::compareTime(U::makeTime(24, 0, 0), U::makeTime(24, 0, 0)));

  const brel_datetime_t late = U::makeDateTime(U::makeDate(2024, 5, 6), U::makeTime(23, 0, 0));
  const brel_datetime_t next = U::makeDateTime(U::makeDate(2024, 5, 7), U::makeTime(0, 0, 0));
  const brel_datetime_t later = U::makeDateTime(U::makeDate(2024, 5, 6), U::makeTime(23, 0, 1));
  // The date must decide before the time. The time lies in the high half of the word, so comparing
  // the 64-bit values would rank 23:00 on the 6th above midnight on the 7th.
  EXPECT_EQ(-1, U::compareDateTime(late, next));
  EXPECT_EQ(1, U::compareDateTime(next, late));
  EXPECT_EQ(-1, U::compareDateTime(late, later));
  EXPECT_EQ(0, U::compareDateTime(later, later));
}

TEST(BrelTypeUtilTest, WideTextLength) {
  const uint16_t empty[] = {0};
  // Length is counted in 16-bit units, and only a zero unit ends the text: 0xFFFF counts like any
  // other.
  const uint16_t text[] = {0x41, 0x4E2D, 0xFFFF, 0};
  EXPECT_EQ(0u, BrelTypeUtil::wstrlen(empty));
  EXPECT_EQ(3u, BrelTypeUtil::wstrlen(text));
}

// Local time in a zone with daylight saving, given as a rule so that no zone database is
// needed; restored afterwards.
class BrelLocalTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    // The text is copied before setenv runs, since the pointer from getenv need not stay valid
    // once the environment changes.
    if (hadTz_) oldTz_ = tz;
    // In a POSIX rule the offset is positive to the west, so CET-1 is one hour ahead of UTC.
    // Summer time runs from the last Sunday in March, at 02:00 by default, to the last Sunday in
    // October at 03:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // The C library keeps the zone it has read, so it must be told to read TZ again after each
    // change.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells an unset TZ from a set one, so that TearDown can remove the variable again instead of
  // giving it a value.
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(BrelLocalTimeTest, ConvertsToAndFromTimeT) {
  using U = BrelTypeUtil;
  brel_datetime_t dt = 0;
  ASSERT_EQ(0, U::str2datetime("2024-01-15 12:34:56", dt));
  time_t t = 0;
  ASSERT_EQ(0, U::datetime2timet(t, dt));
  EXPECT_EQ(static_cast<time_t>(1705318496), t);  // 11:34:56 UTC
  brel_datetime_t back = 0;
  ASSERT_EQ(0, U::timet2datetime(back, t));
  // Under standard time the two conversions are inverses of each other.
  EXPECT_EQ(dt, back);

  // In summer the value is still taken as standard time (flag 0): one hour later than the
  // wall clock would say.
  ASSERT_EQ(0, U::str2datetime("2024-07-01 12:00:00", dt));
  ASSERT_EQ(0, U::datetime2timet(t, dt));
  EXPECT_EQ(static_cast<time_t>(1719831600), t);  // 11:00 UTC = 13:00 summer time

  // In summer they are not: 12:00 went in above and the same instant comes back as 13:00.
  ASSERT_EQ(0, U::timet2datetime(back, 1719831600));
  EXPECT_EQ(U::makeDateTime(U::makeDate(2024, 7, 1), U::makeTime(13, 0, 0)), back);
}

TEST_F(BrelLocalTimeTest, ConversionFailures) {
  using U = BrelTypeUtil;
  time_t t = 42;
  // mktime by itself would turn 29 February 2023 into 1 March. The conversion refuses such a value
  // instead of shifting it.
  EXPECT_EQ(BREL_ERR_INVALID_DATETIME,
            U::datetime2timet(t, U::makeDateTime(U::makeDate(2023, 2, 29), U::makeTime(0, 0, 0))));
  EXPECT_EQ(BREL_ERR_INVALID_DATETIME,
            U::datetime2timet(t, U::makeDateTime(U::makeDate(2024, 1, 1), U::makeTime(0, 60, 0))));
  EXPECT_EQ(42, t);

  // A value no conversion here yields, checked after both failures, each of which must leave it
  // alone.
  brel_datetime_t dt = 7;
  // 10000-01-01 is beyond the last valid year.
  EXPECT_EQ(BREL_ERR_INVALID_DATETIME, U::timet2datetime(dt, static_cast<time_t>(253402300800)));
  // A year that the broken-down time cannot hold.
  EXPECT_EQ(BREL_ERR_LOCALTIME, U::timet2datetime(dt, static_cast<time_t>(INT64_MAX)));
  EXPECT_EQ(7u, dt);
}

}  // namespace

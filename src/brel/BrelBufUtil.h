#pragma once

// Line writers of the text dump of Brel records. A line is the level prefix (four spaces per
// level, none for a negative level), the content, and the separator character; the text is
// NUL-terminated after every line, the NUL not counted in the cursor's position.
//
// Each writer writes its line whole or not at all: on failure (BREL_ERR_NO_SPACE when the
// line does not fit) the cursor returns to the line's start and the text stays terminated
// there, so a dump cut short ends with its last complete line.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "brel/BrelBuf.h"
#include "brel/BrelTypeUtil.h"

class BrelBufUtil {
 public:
  // The text count times, without a NUL (used with "    "); a count of 0 or less writes
  // nothing. Rolls back on failure like the line writers.
  static int writeIndent(BrelWriteBuf& buf, const char* text, int count);

  // "%s%c" (label, separator), or "%s: " when withSeparator is false (the value follows).
  static int writeLabel(BrelWriteBuf& buf, int level, char separator, const char* label,
                        bool withSeparator);
  // "%s[%u]%c" or "%s[%u]: ".
  static int writeElementLabel(BrelWriteBuf& buf, int level, char separator, const char* label,
                               uint32_t index, bool withSeparator);

  // "%s: ", the value by its printf format, the separator.
  static int writeField(BrelWriteBuf& buf, int level, char separator, const char* label,
                        const char* format, ...) __attribute__((format(printf, 5, 6)));
  // "%s[%u]: ", the value, the separator.
  static int writeElementField(BrelWriteBuf& buf, int level, char separator, const char* label,
                               uint32_t index, const char* format, ...)
      __attribute__((format(printf, 6, 7)));

  // "%s[0 : <count - 1>]:" with count - 1 as a signed 64-bit decimal (-1 for an empty
  // array). No separator: the caller appends the elements (" 0x%02x" ...) and then it.
  static int writeArrayHead(BrelWriteBuf& buf, int level, const char* label, uint64_t count);

  // "%s: " then the text up to its NUL, at most capacity characters, then the separator.
  static int writeTextField(BrelWriteBuf& buf, int level, char separator, const char* label,
                            const char* str, size_t capacity = SIZE_MAX);
  static int writeElementTextField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                   uint32_t index, const char* str, size_t capacity = SIZE_MAX);

  // The label forms, then " 0x%04x" for each 16-bit unit including the terminating zero.
  static int writeWideTextField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                const uint16_t* wstr);
  static int writeElementWideTextField(BrelWriteBuf& buf, int level, char separator,
                                       const char* label, uint32_t index, const uint16_t* wstr);

  // The label forms, then the value types' text forms.
  static int writeIpField(BrelWriteBuf& buf, int level, char separator, const char* label,
                          brel_ip_t ip);
  static int writeTimeField(BrelWriteBuf& buf, int level, char separator, const char* label,
                            brel_time_t time);
  static int writeDateField(BrelWriteBuf& buf, int level, char separator, const char* label,
                            brel_date_t date);
  static int writeDateTimeField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                brel_datetime_t dt);
  static int writeElementIpField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                 uint32_t index, brel_ip_t ip);
  static int writeElementTimeField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                   uint32_t index, brel_time_t time);
  static int writeElementDateField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                   uint32_t index, brel_date_t date);
  static int writeElementDateTimeField(BrelWriteBuf& buf, int level, char separator,
                                       const char* label, uint32_t index, brel_datetime_t dt);
};

#pragma once

// Brel result codes: 0 for success, otherwise the negated index of the text table that
// brel_error_string() reads. Every cursor operation and every generated codec returns one.
enum BrelErrorCode : int {
  BREL_SUCCESS = 0,
  BREL_ERR_NO_SPACE = -1,           // write cursor has too little room left
  BREL_ERR_NO_DATA = -2,            // read cursor has too little data left
  BREL_ERR_STR_TOO_LONG = -3,       // text length above its capacity
  BREL_ERR_STR_TOO_SHORT = -4,      // text length below the minimum (0 on the wire)
  BREL_ERR_STR_LEN_MISMATCH = -5,   // text length field disagrees with the NUL position
  BREL_ERR_REFER_NEGATIVE = -6,     // count field is negative
  BREL_ERR_REFER_TOO_BIG = -7,      // count field above the array capacity, flag above 1
  BREL_ERR_NULL_POINTER = -8,       // null data pointer given to a cursor
  BREL_ERR_CUTVER_TOO_SMALL = -9,   // cut version below the record's base version
  BREL_ERR_CUTVER_NOT_COVER = -10,  // cut version misses an entry a version indicator names
  BREL_ERR_INET_NTOA = -11,         // address could not be turned into text
  BREL_ERR_INVALID_IP = -12,        // brel_ip_t value invalid
  BREL_ERR_INVALID_TIME = -13,      // brel_time_t value invalid
  BREL_ERR_INVALID_DATE = -14,      // brel_date_t value invalid
  BREL_ERR_INVALID_DATETIME = -15,  // brel_datetime_t value invalid
  BREL_ERR_LOCALTIME = -16,         // local-time conversion failed
  BREL_ERR_HEX_LENGTH = -17,        // odd hex-string length
  BREL_ERR_HEX_DIGIT = -18,         // non-hex character in a hex string
  BREL_ERR_NULL_PARAM = -19,        // null memory or text given to an entry point
  BREL_ERR_CUTVER_RANGE = -20,      // version of a received message outside the known range
  BREL_ERR_VALUE_RANGE = -21,       // text-formatted value under- or overflows
  BREL_ERR_OPEN_READ = -22,
  BREL_ERR_OPEN_WRITE = -23,
  BREL_ERR_FILE_READ = -24,
  BREL_ERR_FILE_WRITE = -25,
  BREL_ERR_NO_MEMORY = -26,
  BREL_ERR_XML_PARSE = -27,
  BREL_ERR_XML_ROOT = -28,
  BREL_ERR_PARSE_NUMBER = -29,
  BREL_ERR_MACRO_UNDEFINED = -30,
  BREL_ERR_NOT_IMPLEMENTED = -31,
  BREL_ERR_BAD_TLV_MAGIC = -32,     // TLV frame starts with neither 0xAA nor 0x99
  BREL_ERR_INVALID_SELECTOR = -33,  // union selector without a member (TLV pack)
  BREL_ERR_UNMATCHED_LENGTH = -34,  // TLV field ends beyond the length around it
  BREL_ERR_UNKNOWN_TYPE = -35,      // TLV wire type above 5
  BREL_ERR_REQUIRED_LOST = -36,     // a required TLV field did not arrive
  BREL_ERR_NULL_ARRAY = -37,        // TLV array field of length 0
};

// The lowest code that has a text of its own.
constexpr int BREL_ERR_LAST = BREL_ERR_NULL_ARRAY;

// Text of a Brel code: the table's text for 0 to -37, the text of 0 ("no error") for any
// positive code and "unknown error" below -37. Never null; the texts are static.
const char* brel_error_string(int code);

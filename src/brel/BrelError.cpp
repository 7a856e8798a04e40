/*
 * Turns Brel result codes into fixed English texts. The negated code is the index into one static
 * table; a compile-time check ties the table's size to the lowest code, and the lookup filters out
 * codes beyond either end before it indexes.
 */
#include "brel/BrelError.h"

namespace {

// Indexed by the negated code.
const char* const kBrelErrorTexts[] = {
    "no error",
    "available free space in buffer is not enough",
    "available data in buffer is not enough",
    "string length surpass defined size",
    "string length smaller than min string length",
    "string sizeinfo inconsistent with real length",
    "reffer value can not be minus",
    "reffer value bigger than count or size",
    "pointer-type argument is NULL",
    "cut-version is smaller than base-version",
    "cut-version not covers entry refered by versionindicator",
    "inet_ntoa failed when parse brel_ip_t",
    "value variable of brel_ip_t is invalid",
    "value variable of brel_time_t is invalid",
    "value variable of brel_date_t is invalid",
    "value variable of brel_datetime_t is invalid",
    "function 'localtime' or 'localtime_r' failed",
    "invalid hex-string length, must be an even number",
    "invalid hex-string format, each character must be a hex-digit",
    "NULL pointer as parameter",
    "cutVer from net-msg not in [BASEVERSION, CURRVERSION]",
    "string-formated value underflow or overflow",
    "failed to open file with read-mode",
    "failed to open file with write-mode",
    "failed to read data from file",
    "failed to write data into file",
    "failed to allocate heap memory",
    "failed to parse XML-formated data",
    "XML root-node is NOT what expected",
    "failed to parse integer or float from string",
    "specified macro name has NOT been defined",
    "function has NOT been implemented by derived class",
    "bad tlv encode magic",
    "invalid selector",
    "unmatched length",
    "unknown type id",
    "at least 1 required field been lost",
    "null array shouldn't be packed",
};

// With the lowest code at -37 this demands 38 texts. Only the count is checked, not the order, so
// a new text must stand at the index of its negated code.
static_assert(sizeof(kBrelErrorTexts) / sizeof(kBrelErrorTexts[0]) == 1 - BREL_ERR_LAST,
              "one text per code from 0 to the last");

}  // namespace

const char* brel_error_string(int code) {
  if (code > 0) {
    return kBrelErrorTexts[0];
  }
  // Leaving here for low codes also keeps the negation below from overflowing on the smallest int.
  if (code < BREL_ERR_LAST) {
    return "unknown error";
  }
  // The code now lies between -37 and 0, so -8 reads entry 8.
  return kBrelErrorTexts[-code];
}

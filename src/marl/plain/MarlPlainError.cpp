/*
 * Turns a result code of the plain client into a readable text. marlapi_error_string checks the
 * code against the number of rows and then reads a constant table, so the lookup keeps no state,
 * allocates nothing and needs no handle. A text is found by its position alone: a row put in or
 * taken out in the middle shifts the text of each code behind it. The row count is derived from
 * the table and checked when compiling, which ties the array and the range check together. A code
 * outside the range gets a general text, not null.
 */
#include "marl/plain/MarlPlainApi.h"

namespace {

// Indexed by the negated result code. The texts are the client's own, misspellings included:
// the connector words transport failures with them, and logs are compared as they stand.
// The codes -57 to -65 are reserved numbers whose text is the number itself.
const char* const kMarlPlainErrorTexts[] = {
    "no error",                                                        // 0
    "invalid handle",                                                  // -1
    "invalid argument",                                                // -2
    "allocate memory failed",                                          // -3
    "handle not initialized",                                          // -4
    "char array is beyond limit",                                      // -5
    "failed to connect peer",                                          // -6
    "failed to authentication",                                        // -7
    "syn and auth has not finished",                                   // -8
    "network exception",                                               // -9
    "connection has been closed by peer side",                         // -10
    "session has been stopped by peer",                                // -11
    "bussiness pkg is not complete",                                   // -12
    "unexpected frame magic",                                          // -13
    "unexpected frame command",                                        // -14
    "bussiness pkg is illegal",                                        // -15
    "data length sent is beyond the limit initialized",                // -16
    "brel pack failed",                                                // -17
    "brel unpack failed",                                              // -18
    "unexpected error, assert fail",                                   // -19
    "auth type illegal",                                               // -20
    "buffer is not enough for write",                                  // -21
    "get account information fail",                                    // -22
    "send failture",                                                   // -23
    "send buffer is full",                                             // -24
    "data is not completedly sent",                                    // -25
    "there is no token for current auth method",                       // -26
    "no queue information available",                                  // -27
    "server is busy, still waiting in queue",                          // -28
    "unsupported encrypt method",                                      // -29
    "unsupported key exchange mode",                                   // -30
    "invalid secret key, setkey failed",                               // -31
    "encrypt fail",                                                    // -32
    "decrypt fail",                                                    // -33
    "there is no openid for current auth method",                      // -34
    "there is no appid for current auth method",                       // -35
    "unsupported account type",                                        // -36
    "refresh acesstoken failed",                                       // -37
    "norbin svr is full",                                              // -38
    "dh generate key failed",                                          // -39
    "dh compute key failed",                                           // -40
    "dh key length is beyond the limit of key array",                  // -41
    "generate RSA pun-key failed",                                     // -42
    "encrypt dh req failed",                                           // -43
    "flush send-buffer uncompleted",                                   // -44
    "no tcp connection inited",                                        // -45
    "not init DH info, but use DH",                                    // -46
    "Token is invalid or expired",                                     // -47
    "failed to connect to the Token server",                           // -48
    "error occured during compress datas to send",                     // -49
    "error occured during decompress datas to send",                   // -50
    "the method is unsupported in current mode",                       // -51
    "the key mode with auth ctlogin must use MARL_KEY_MAKING_INAUTH",  // -52
    "create test game signature fail",                                 // -53
    "invalid cluster type",                                            // -54
    "invalid wex prtocol version",                                     // -55
    "recved merge packet is too big",                                  // -56
    "57",                                                              // -57
    "58",                                                              // -58
    "59",                                                              // -59
    "60",                                                              // -60
    "61",                                                              // -61
    "62",                                                              // -62
    "63",                                                              // -63
    "64",                                                              // -64
    "65",                                                              // -65
    "recved merge packet is too big",                                  // -66
    "have recv wex inner msg",                                         // -67
    "recv msg larger than recv buffer",                                // -68
};

// Taken from the array itself, so the range check in marlapi_error_string follows the table. The
// cast to a signed int matters because the count is negated and compared with a signed code there.
// With the unsigned size_t, -69 would wrap to a huge positive number, 0 <= that number would hold,
// and even code 0 would be answered with "unknown error".
constexpr int kMarlPlainErrorCount =
    static_cast<int>(sizeof(kMarlPlainErrorTexts) / sizeof(kMarlPlainErrorTexts[0]));
// There are 69 rows for a largest number of 68, because code 0 has a row too. The build stops when
// a row is lost or added, for example through a missing comma, which would join two neighbouring
// literals and move the later texts by one code. Two rows that changed places are not noticed. A
// new code goes at the end of the table, and the number here is raised with it.
static_assert(kMarlPlainErrorCount == 69, "the table covers the codes 0 to -68");

}  // namespace

// The result points to a string literal, so it stays valid for the whole run and the caller must
// neither free nor change it. Codes from 0 down to -68 have a row; 1 and -69 both give "unknown
// error". A positive value, such as a length passed by mistake, is therefore not used as an index.
const char* marlapi_error_string(int code) {
  // Compared before negating: -INT_MIN would overflow.
  if (code > 0 || code <= -kMarlPlainErrorCount) return "unknown error";
  // After the check the index lies between 0 and 68: code -23 reads row 23, "send failture". Codes
  // -56 and -66 share the same words, so a text cannot be mapped back to one code.
  return kMarlPlainErrorTexts[-code];
}

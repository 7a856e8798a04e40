/*
 * Turns a numeric result code of the gate client into a fixed English text. The table is indexed
 * by the negated code, so row order is the whole mapping: a text inserted or removed in the middle
 * would shift the meaning of every row after it. The single lookup function negates the code,
 * checks the range and returns a pointer into the table. It allocates nothing and changes no
 * state, so callers may keep the pointer and never free it.
 */
#include "rime/RimeError.h"

namespace {

// Row i holds the text of code -i.
const char* const kErrorTexts[72] = {
    "no error",                                          // 0
    "invalid handle",                                    // -1
    "invalid argument",                                  // -2
    "allocate memory failed",                            // -3
    "handle not initialized",                            // -4
    "char array is beyond limit",                        // -5
    "failed to connect peer",                            // -6
    "failed to authentication",                          // -7
    "syn and auth has not finished",                     // -8
    "network exception",                                 // -9
    "connection has been closed by peer side",           // -10
    "session has been stopped by peer",                  // -11
    "bussiness pkg is not complete",                     // -12
    "unexpected frame magic",                            // -13
    "unexpected frame command",                          // -14
    "bussiness pkg is illegal",                          // -15
    "data length sent is beyond the limit initialized",  // -16
    "brel pack failed",                                  // -17
    "brel unpack failed",                                // -18
    "unexpected error, assert fail",                     // -19
    "auth type illegal",                                 // -20
    "buffer is not enough for write",                    // -21
    "get account information fail",                      // -22
    "send failture",                                     // -23
    "send buffer is full",                               // -24
    "data is not completedly sent",                      // -25
    "there is no token for current auth method",         // -26
    "no queue information available",                    // -27
    "server is busy, still waiting in queue",            // -28
    "unsupported encrypt method",                        // -29
    "unsupported key exchange mode",                     // -30
    "invalid secret key, setkey failed",                 // -31
    "encrypt fail",                                      // -32
    "decrypt fail",                                      // -33
    "there is no openid for current auth method",        // -34
    "there is no appid for current auth method",         // -35
    "unsupported account type",                          // -36
    "refresh acesstoken failed",                         // -37
    "norbin svr is full",                                // -38
    "dh generate key failed",                            // -39
    "dh compute key failed",                             // -40
    "dh key length is beyond the limit of key array",    // -41
    "generate RSA pun-key failed",                       // -42
    "encrypt dh req failed",                             // -43
    "flush send-buffer uncompleted",                     // -44
    "no tcp connection inited",                          // -45
    "not init DH info, but use DH",                      // -46
    "Token is invalid or expired",                       // -47
    "failed to connect to the Token server",             // -48
    "error occured during decompress data",              // -49
    "the method is unsupported in current mode",         // -50
    "create test game signature fail",                   // -51
    "invalid cluster type",                              // -52
    "invalid wex prtocol version",                       // -53
    "56,MARL_ERR_NOT_SUPPORT",                           // -54
    "57,MARL_ERR_ALREADY_INITED",                        // -55
    "58,MARL_ERR_FAILED_TO_ALLOCATE_SOCKET",             // -56
    "59,MARL_ERR_FAILED_TO_CONNECT_SOCKET",              // -57
    "60,MARL_ERR_INVALID_SOCKET",                        // -58
    "61,MARL_ERR_FAILED_TO_SEND_UDP",                    // -59
    "62,reserved by lwip marl api",                      // -60
    "63,reserved by lwip marl api",                      // -61
    "64,reserved by lwip marl api",                      // -62
    "65,reserved by lwip marl api",                      // -63
    "recved merge packet is too big",                    // -64
    "have recv wex inner msg",                           // -65
    "curl init failed",                                  // -66
    "access realm svr failed",                           // -67
    "not ready for resume",                              // -68
    "base64 decode failed",                              // -69
    "recv msg larger than buffer",                       // -70
    "realm url larger than max",                         // -71
};

}  // namespace

// The code is negated to get the row: -24 becomes 24 and yields "send buffer is full", and 0 stays
// 0 and yields "no error". The subtraction is done on unsigned values because negating the most
// negative int32_t as a signed number would overflow, which is undefined behaviour in C++.
const char* rimeclt_error_text(int32_t code) {
  // Negate in unsigned arithmetic: the most negative code stays negative.
  const int32_t index = static_cast<int32_t>(0u - static_cast<uint32_t>(code));
  // One test catches three kinds of code. A positive code such as 1 becomes -1 and fails the lower
  // bound, -1003 becomes 1003 and fails the upper one, and -2147483648 is still negative after the
  // negation and fails the lower one. The 71 is the last row of the 72-row table, so a new row
  // needs both the array size and this bound raised; with only the array enlarged, the new code
  // would still read as unknown.
  if (index < 0 || index > 71) return "unknown error";
  // The index is within 0 to 71 here, and each of those rows has an initialiser, so the result is
  // never null. A row left without a text would be a null pointer, which callers that print the
  // result directly do not expect.
  return kErrorTexts[index];
}

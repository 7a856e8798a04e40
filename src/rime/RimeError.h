#pragma once

#include <cstdint>

// The gate client's result codes and their texts. 0 is success; failures are negative. The
// table covers 0 to -71; the gate client also answers 1 (a control package was handled) and
// -1003 (an empty gate address or an undecodable login ticket), which have no text.

namespace rimeclt {

enum : int32_t {
  kRimeOk = 0,
  kRimeErrInvalidHandle = -1,
  kRimeErrInvalidArgument = -2,
  kRimeErrAllocate = -3,
  kRimeErrNotInited = -4,
  kRimeErrConnect = -6,
  kRimeErrNotFinished = -8,
  kRimeErrNetwork = -9,
  kRimeErrPeerClosed = -10,
  kRimeErrPeerStopped = -11,
  kRimeErrPkgIncomplete = -12,
  kRimeErrUnexpectedCmd = -14,
  kRimeErrPkgIllegal = -15,
  kRimeErrDataTooLong = -16,
  kRimeErrPack = -17,
  kRimeErrUnpack = -18,
  kRimeErrAssert = -19,
  kRimeErrBufferShort = -21,
  kRimeErrSend = -23,
  kRimeErrSendBufferFull = -24,
  kRimeErrPartlySent = -25,
  kRimeErrEncryptMethod = -29,
  kRimeErrSetKey = -31,
  kRimeErrEncrypt = -32,
  kRimeErrDecrypt = -33,
  kRimeErrPluginsFull = -38,
  kRimeErrFlushIncomplete = -44,
  kRimeErrNoConnection = -45,
  kRimeErrTicketInvalid = -47,
  kRimeErrCompress = -49,
  kRimeErrDecompress = -50,
  kRimeErrNotReadyForResume = -68,
  kRimeErrGateAddress = -1003,
};

// The result of a receive that handled a control package.
inline constexpr int32_t kRimeControlHandled = 1;

}  // namespace rimeclt

// The text of a code (never null, static): the table row of -code for 0 to -71, else
// "unknown error". No state; any thread.
const char* rimeclt_error_text(int32_t code);

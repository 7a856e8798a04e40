#pragma once

namespace Vorna {
namespace Conn {

// Result codes of the connector and its transports, carried in ConnectorResult::errorCode.
// Only the values are fixed; the studio facade passes further values of the same numbering
// through unchanged.
enum EErrorCode : int {
  kErrorSuccess = 0,
  // No transport, no URL, nothing to relay-connect to.
  kErrorInner = 1,
  // No network, network unreachable or the connect failed.
  kErrorNetwork = 2,
  kErrorTimeout = 3,
  // Invalid argument given to the transport.
  kErrorInvalidArgument = 4,
  // Transport buffer too small for the write.
  kErrorBufferTooSmall = 5,
  kErrorNoQueueInfo = 7,
  kErrorNotSupported = 10,
  kErrorTokenInvalid = 100,
  kErrorNoToken = 101,
  // Network exception, or the peer was unreachable.
  kErrorNetworkException = 201,
  // Every transport code without a code of its own.
  kErrorProtocol = 203,
  kErrorClosedByPeer = 204,
  // ext holds the stop reason, ext2 the server's extra code, reason the stop reason's name.
  kErrorStoppedByServer = 205,
  kErrorPackageIncomplete = 206,
  kErrorSendFailed = 207,
  kErrorRecvFailed = 208,
  kErrorStayInQueue = 209,
  kErrorServerFull = 210,
  kErrorTokenServer = 211,
  kErrorAuthFailed = 212,
  kErrorRecvOverflow = 213,
  kErrorLocalDNS = 214,
};

}  // namespace Conn
}  // namespace Vorna

#pragma once

#include <sys/socket.h>

#include "base/container/VString.h"

namespace Vorna {
namespace VSocket {

// Results of the socket operations: a byte count or 0 on success, else one of these.
enum ESocketCode : int {
  kSocketOK = 0,
  kSocketWaitExpired = -1,     // the connect is not complete yet, or the socket is not ready
  kSocketResolveFailed = -11,  // name resolution of the host failed
  kSocketConnectFailed = -12,  // the connect failed (user-space socket: no connection)
  kSocketWaitFailed = -13,     // the readiness wait failed
  kSocketRefused = -14,        // the connect was refused at once
  kSocketSendError = -15,
  kSocketRecvError = -16,
  kSocketInProgress = -21,       // the connect is in progress
  kSocketInvalidArgument = -23,  // invalid argument or URL
  kSocketWouldBlock = -24,
  kSocketPeerClosed = -25,
};

// Kinds of GetUrlKind.
enum EUrlKind : int {
  kUrlKindUnknown = 0,
  kUrlKindTCP = 1,   // "tcp://"
  kUrlKindLWIP = 2,  // "lwip://"
};

// One stream connection to a server named by a URL, polled by its one owner: non-blocking
// connect, completion check, sends and receives with an optional wait, and datagrams beside the
// stream where the connection has them. Times are milliseconds.
class IVornaSocket {
 public:
  virtual ~IVornaSocket();

  virtual int SetNodelay() = 0;
  virtual int SetSendbuff(int size) = 0;
  virtual int SetRecvbuff(int size) = 0;
  // Closes any previous connection and starts connecting: 0 connected, -21 in progress, any
  // other code failed (nothing stays open). A positive time-out waits that long for completion.
  virtual int Connect(const char* url, int timeoutMs) = 0;
  // 0 connected, -1 not yet, other codes failed.
  virtual int CheckConnect(int timeoutMs) = 0;
  // With a positive wait, first waits that long for readiness; then one send or receive: the
  // byte count (at least 1) or a code.
  virtual int Send(const char* data, int length, int waitMs) = 0;
  virtual int Recv(char* buffer, int size, int waitMs) = 0;
  virtual bool SendUdp(const char* data, int length) = 0;
  virtual bool RecvUdp(VBase::VString& out) = 0;
  virtual bool HasUdpData() = 0;
  // The numeric text of the address connected to (empty or null before any connect).
  virtual const char* GetRealIP() = 0;

  // kUrlKindTCP, kUrlKindLWIP, or kUrlKindUnknown (also for a null URL).
  static int GetUrlKind(const char* url);
  // "scheme://host:port" or "scheme://[v6]:port" into the buffers; false when a pointer is null,
  // a size is 0, a part does not fit with its terminator or the port's colon is missing.
  static bool SplitUrl(const char* url, char* scheme, int schemeSize, char* host, int hostSize,
                       int& port);
  // The first address the resolver gives for the host, with the port, into out (zeroed first).
  static bool LocalDNS(const char* host, int port, sockaddr_storage& out);
  // The numeric text of an IPv4 or IPv6 address; "0.0.0.0" for null or another family.
  static VBase::VString GetIPBySockaddr(const sockaddr* address);

 protected:
  IVornaSocket() = default;

 private:
  IVornaSocket(const IVornaSocket&) = delete;
  IVornaSocket& operator=(const IVornaSocket&) = delete;
};

}  // namespace VSocket
}  // namespace Vorna

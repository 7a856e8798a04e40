#pragma once

#include "base/container/VString.h"
#include "connector/socket/IVornaSocket.h"

namespace Vorna {
namespace VSocket {

// IVornaSocket over a kernel TCP socket ("tcp://host:port"). Sends never raise SIGPIPE; a
// non-blocking connect is judged by SO_ERROR once the socket is writable.
class VSocketTCP : public IVornaSocket {
 public:
  VSocketTCP();
  ~VSocketTCP() override;

  int SetNodelay() override;
  int SetSendbuff(int size) override;
  int SetRecvbuff(int size) override;
  int Connect(const char* url, int timeoutMs) override;
  int CheckConnect(int timeoutMs) override;
  int Send(const char* data, int length, int waitMs) override;
  int Recv(char* buffer, int size, int waitMs) override;
  // A TCP socket carries no datagrams: all three answer false.
  bool SendUdp(const char* data, int length) override;
  bool RecvUdp(VBase::VString& out) override;
  bool HasUdpData() override;
  const char* GetRealIP() override;

  // The kernel handle, -1 when closed.
  int GetHandle() const { return mSocket; }

 private:
  // Readiness directions of selectCheck.
  enum { kSelectRead = 1, kSelectWrite = 2 };

  int connectNonblock(const sockaddr_storage& address, int timeoutMs);
  int setBlockMode(int nonBlocking);
  int connectSocket(const sockaddr_storage* address);
  int checkConnect(int timeoutMs);
  int selectCheck(int direction, int timeoutMs);
  void closeSocket();

  int mSocket;
  VBase::VString mRealIP;
};

}  // namespace VSocket
}  // namespace Vorna

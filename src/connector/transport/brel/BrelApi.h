#pragma once

// The direct Brel transport (connector type 22): no handshake, authentication or login queue.
// It opens a socket ("tcp://" kernel TCP, "lwip://" the user-space TCP) and exchanges Brel
// messages, each followed by its payload, encrypted by brelcrypt under the per-connection key.
//
// Frame on the stream:
//   BrelApiPkg packed (head and body, wPrtLen bytes) | dwLoadLen payload bytes
// The receive path reads wPrtLen (bytes 6-7, big-endian) and dwLoadLen (bytes 8-11,
// big-endian) before unpacking; a frame is complete when wPrtLen + dwLoadLen bytes are there.
// A frame larger than the receive buffer can never complete and is an unpack failure (-18).
// A datagram carries exactly one frame.
//
// Commands: 18 every client message (data and datagrams), 19 server data, 20 close notice.
// Events raised by Update: 0x01 after a close notice (on every update), 0x04 data ready,
// 0x08 send space free (the first one is "connected"), 0x80 datagram waiting.

#include <cstdint>
#include <memory>

#include "base/container/VString.h"
#include "brel/classic/BrelApiPkg.h"
#include "connector/socket/IVornaSocket.h"
#include "connector/transport/NorbinAPI.h"
#include "connector/transport/brel/BrelByteBuffer.h"
#include "connector/transport/brel/BrelCrypt.h"

namespace Vorna {
namespace BRELAPI {

// Transport codes.
enum EBrelApiCode : int {
  kBrelOK = 0,
  kBrelNoSocket = -1,     // no socket, unusable buffer, or the socket could not be made
  kBrelBadArgument = -2,  // Start with a URL of neither kind; send without data
  kBrelNoCipher = -3,     // Start before Initialize
  kBrelNotInitialized = -4,
  kBrelConnectFailed = -6,  // the socket's connect failed, at start or while polling
  kBrelPeerClosed = -10,
  kBrelNoMessage = -12,       // no complete message
  kBrelBadMagic = -13,        // datagram whose bMagic is not 91
  kBrelBadDatagramCmd = -14,  // datagram whose bCmdId is not 19
  kBrelNotData = -15,         // the complete stream message is not data (19)
  kBrelPackFailed = -17,
  kBrelUnpackFailed = -18,
  kBrelNoRoom = -21,       // the message does not fit the send or datagram buffer
  kBrelSendFailed = -23,   // socket send failure, or the datagram was refused
  kBrelSendPending = -25,  // part of the send buffer still waits
  kBrelEncryptFailed = -32,
  kBrelDecryptFailed = -33,
  kBrelFlushPending = -44,  // Flush's form of kBrelSendPending
  kBrelBadType = -56,       // message type other than 0
  kBrelRecvError = -101,    // socket receive error, or the datagram read failed
  kBrelRecvFull = -102,     // receive buffer full
  kBrelRecvNothing = -103,  // internal: nothing to read now
};

// The fixed head values of every client message.
inline constexpr uint8_t kBrelKeyModeMade = 2;   // bKeyMode when KeyMaking is set
inline constexpr int kBrelDatagramExtra = 2148;  // datagram buffer: buffer size + this
inline constexpr int kBrelCipherExtra = 64;      // cipher buffer: buffer size + this
// Room for the largest packed record: head, two full texts with their length fields, time stamp.
inline constexpr int kBrelMaxPackedHead = 4096;

class brelapi : public Vorna::NorbinAPI::INorbinAPI {
 public:
  brelapi();
  ~brelapi() override;

  bool Initialize(const Vorna::Conn::InitializeInfo* info) override;
  int Start(const char* url, int* resolveMs) override;
  int Update(MarlEvent* event) override;
  int Resume(const char* url, int* resolveMs) override;
  int Stop() override;
  int Send(int type, const char* data, int length, int tag, bool datagram,
           const Vorna::Conn::RouteInfoBase* route) override;
  int Flush() override;
  int Recv(VBase::VString* data, int* type, int* tag, bool datagram) override;
  const char* GetRemoteIP() override;
  bool GetConnectTime(Vorna::NorbinAPI::NorbinConnectTime* times) override;
  bool GetQueueInfo(MarlQueueInfo* info) override;
  bool GetStopReason(int* reason, int* exCode, VBase::VString* reasonName) override;
  const char* GetErrorString(int code) override;
  int GetUnexpectedCmd() override;
  uint64_t GetServerID() override;
  bool IsAuthFailed() override;
  uint32_t GetTransMask() override;
  // The send (or datagram) buffer less the packed head of the current settings, less the
  // cipher's padding: the longest payload one frame can carry.
  int GetMaxSendLength(bool datagram) override;
  virtual int GetRecvPkgLen();
  virtual int GetSendFreeSize();

  // The server id and port of the last close notice (reason and extra code: GetStopReason).
  uint32_t GetCloseNorbinID() const { return m_dwCloseNorbinID; }
  uint16_t GetCloseNorbinPort() const { return m_wCloseNorbinPort; }

 private:
  // What one event step found.
  struct StepFindings {
    bool dataReady = false;
    bool writable = false;
    bool datagram = false;
  };

  // The head and body of every client message from the current settings (dwLoadLen 0).
  void fillUploadMessage(BrelApiPkg* msg) const;
  void resetSession();
  int eventStep(StepFindings* found);
  int sendBuffer();
  int recvBuffer();
  int unpackData();
  // Reads what the socket has when no complete stream packet is buffered yet, then looks for
  // the next packet's head; a packet already complete is left as it is.
  int fillRecvBuffer();
  bool hasCompletePacket() const;
  int sendTCP(const uint8_t* data, int length);
  int sendUDP(const uint8_t* data, int length);
  int appendMessage(BrelByteBuffer* buffer, const uint8_t* data, int length, size_t* frameSize);
  int recvStream(const uint8_t** payload, int* length);
  int recvUDP(VBase::VString* datagram, const uint8_t** payload, int* length);
  int encryptPayload(const uint8_t* data, int length);
  int decryptPayload(const uint8_t* payload, int length, VBase::VString* out);

  bool m_bInitialized = false;
  bool m_bConnected = false;
  bool m_bStopped = false;
  uint64_t m_ullTimestamp = 0;  // seconds since 1970, taken by Initialize
  std::unique_ptr<Vorna::VSocket::IVornaSocket> m_pSocket;
  int32_t m_iSocketKind = 0;  // 1 TCP, 2 user-space TCP
  std::unique_ptr<BrelByteBuffer> m_pSendBuffer;
  std::unique_ptr<BrelByteBuffer> m_pRecvBuffer;
  std::unique_ptr<BrelByteBuffer> m_pUdpBuffer;
  std::unique_ptr<BrelByteBuffer> m_pCipherBuffer;
  BrelApiPkg m_stOutMsg;
  BrelApiPkg m_stInMsg;
  BrelApiPkg m_stInUdpMsg;
  int32_t m_iCloseReason = 0;
  int32_t m_iCloseExcode = 0;
  uint32_t m_dwCloseNorbinID = 0;
  uint16_t m_wCloseNorbinPort = 0;
  int32_t m_iBufferSize = 0;
  int32_t m_iUnexpectedCmd = 0;
  int64_t m_llConnectStartMs = 0;
  int64_t m_llConnectDoneMs = 0;
  VBase::VString m_strServiceName;
  int32_t m_iKeyMode = 0;
  int32_t m_iEncMethod = 0;
  std::unique_ptr<Vorna::BRELCRYPT::brelcrypt> m_pCrypt;
};

}  // namespace BRELAPI
}  // namespace Vorna

#pragma once

// The transport interface the connector drives from its tick. A connector owns exactly one
// transport, chosen by its connector type: the plain-client transport (types 0, 11), the
// slim-client transport (1, 21) or the direct Brel transport (22).
//
// The connector configures a transport by the setters below, initialises it once with its
// InitializeInfo, starts it on a URL, steps it with Update every tick, and sends, flushes and
// receives on its events. A transport has no lock and no thread: every call comes from the
// connector's tick (or its destructor), one at a time. Transports keep no timers and make no
// retries; the connector owns every time-out and reconnect decision.
//
// Results: 0 success, a negative transport code otherwise (a transport passes its client's codes
// through unchanged). From Recv, -12 means that nothing complete is there yet and is no failure.
// Before the first Start every getter answers null, 0 or false.

#include <cstdint>

#include "base/container/VString.h"
#include "marl/common/MarlCommon.h"

namespace Vorna {
namespace Conn {
struct InitializeInfo;
struct RouteInfoBase;
}  // namespace Conn

namespace NorbinAPI {

// Durations of the phases of the last connect in milliseconds. A transport fills the last four
// (a negative difference is reported as -1) and leaves the name-resolution time to the connector.
struct NorbinConnectTime {
  int32_t iDNS;
  int32_t iTCP;
  int32_t iKEY;
  int32_t iAUTH;
  int32_t iBINGO;
};

// URL kinds of GetUrlScheme.
enum : int {
  kUrlSchemeUnknown = -1,
  kUrlSchemeUdp = 0,
  kUrlSchemeLwip = 1,
  kUrlSchemeTcp = 2,
};

// Send and Flush results that mean "accepted, bytes still waiting to leave": the connector calls
// Flush on its next tick.
inline constexpr int kNorbinSendPending44 = -44;
inline constexpr int kNorbinSendPending25 = -25;
inline constexpr int kNorbinSendPending24 = -24;
inline bool IsSendPending(int code) {
  return code == kNorbinSendPending44 || code == kNorbinSendPending25 ||
         code == kNorbinSendPending24;
}
// Recv: no complete message waits (no failure).
inline constexpr int kNorbinRecvNothing = -12;
// Recv: the peer has stopped the session.
inline constexpr int kNorbinRecvPeerStopped = -11;
// Recv of the direct Brel transport: the next complete message is no data (a close notice or
// another command). It stays in the transport, and the next Update takes it.
inline constexpr int kNorbinRecvNotData = -15;
// A slot the transport does not offer.
inline constexpr int kNorbinNotSupported = -56;

class INorbinAPI {
 public:
  INorbinAPI();
  // Deletes the held route copy.
  virtual ~INorbinAPI();

  INorbinAPI(const INorbinAPI&) = delete;
  INorbinAPI& operator=(const INorbinAPI&) = delete;

  // slot 1: keeps the transport's own copy of the record; false for a null pointer.
  virtual bool Initialize(const Vorna::Conn::InitializeInfo* info) = 0;
  // slot 2: stores the seven values (null texts store empty strings).
  virtual void SetAuthInfo(const char* appId, int authType, int channel, const char* openId,
                           const char* accessToken, const char* refreshToken,
                           const char* authExtInfo);
  // slot 3: drops any previous connection and protocol state and begins connecting without
  // waiting; 0 means "connecting". *resolveMs (may be null) receives the name-resolution time
  // where the transport measures one.
  virtual int Start(const char* url, int* resolveMs) = 0;
  // slot 4: one non-blocking step; 0 with the events of this step in *event. The first step
  // that raises kMarlEventSendSpace is the moment of "connected".
  virtual int Update(MarlEvent* event) = 0;
  // slot 5: reconnects the session to the URL in relay mode (contract of Start).
  virtual int Resume(const char* url, int* resolveMs) = 0;
  // slot 6: ends the session and closes the connection; harmless when stopped or never started.
  virtual int Stop() = 0;
  // slot 7: hands over one message (type 0 = data): 0 accepted; IsSendPending codes accepted
  // with bytes waiting; other negative values a send failure. route may be null.
  virtual int Send(int type, const char* data, int length, int tag, bool datagram,
                   const Vorna::Conn::RouteInfoBase* route) = 0;
  // slot 8: pushes out what an earlier Send left behind: 0 done, IsSendPending codes still
  // pending, other negative values a failure.
  virtual int Flush() = 0;
  // slot 9: one complete received message into *data (type and tag set where the transport has
  // them; both pointers may be null): 0, -12 nothing complete, -11 the peer stopped the session.
  virtual int Recv(VBase::VString* data, int* type, int* tag, bool datagram) = 0;
  // slot 10: heartbeat with the current time; the interface's body returns -56.
  virtual int SendHeart(int sequence, int type);
  // slot 11: the heartbeat reply: sequence, type and round-trip time in microseconds; the
  // interface's body returns -56.
  virtual int RecvHeart(int* sequence, int* type, uint64_t* roundTripUs);
  // slot 12: the text of the address actually connected to, or null.
  virtual const char* GetRemoteIP() = 0;
  // slot 13: the phase durations of the last connect.
  virtual bool GetConnectTime(NorbinConnectTime* times) = 0;
  // slot 14: the last login-queue values; false when there are none.
  virtual bool GetQueueInfo(MarlQueueInfo* info) = 0;
  // slot 15: reason and extra code of the peer's stop and the reason's name
  // (GetStopReasonName); any out pointer may be null.
  virtual bool GetStopReason(int* reason, int* exCode, VBase::VString* reasonName) = 0;
  // slot 16: the transport's text for one of its codes, or null.
  virtual const char* GetErrorString(int code) = 0;
  // slot 17: the command of the last unexpected packet.
  virtual int GetUnexpectedCmd() = 0;
  // slot 18: the 64-bit server id of the last route change.
  virtual uint64_t GetServerID() = 0;
  // slot 19: the peer stopped the session because authentication failed.
  virtual bool IsAuthFailed() = 0;
  // slot 20: the message mask the server granted; the interface's body returns 0.
  virtual uint32_t GetTransMask();
  // slot 21: the longest message Send can ever frame into an empty buffer with the current
  // settings (stream or datagram), or -1 when the transport sets no bound of its own beyond
  // the connector's buffer lengths; the interface's body returns -1. Like every slot it is
  // called from the tick only: the connector reads it after Initialize and each start and
  // keeps the answer for the game's writes.
  virtual int GetMaxSendLength(bool datagram);

  // Every transport class adds these two after the interface's slots; the connector does not
  // call them. The length reported with the last data-ready event, and the free send-buffer
  // bytes reported with the last send-space event.
  //   virtual int GetRecvPkgLen();
  //   virtual int GetSendFreeSize();

  // ---- Settings, read by the transports in Start ----
  void SetClientType(int clientType);
  void SetProtocolVersion(int headVersion, int bodyVersion);
  // The reserve value always; the data bytes only when the pointer is not null.
  void SetSynInfo(int reserve, const char* data, int length);
  void SetMsgMask(uint32_t mask);
  // The game id always; the key only when not null.
  void SetGameInfo(uint64_t gameId, const char* gameKey);
  // Deletes the held route copy and keeps a Clone of the given record (null holds none), so
  // the caller may free its record at once.
  void SetRouteInfo(const Vorna::Conn::RouteInfoBase* route);
  // Stored only when the text is not null.
  void SetTraceContext(const char* context);
  const char* GetTraceContext() const;

 protected:
  int32_t m_iChannel = 0;
  int32_t m_iAuthType = 0;
  uint64_t m_ullGameID = 0;
  VBase::VString m_strGameKey;
  VBase::VString m_strOpenID;
  VBase::VString m_strAccessToken;
  VBase::VString m_strAppID;
  VBase::VString m_strRefreshToken;
  VBase::VString m_strAuthExtInfo;
  VBase::VString m_strTraceContext;
  Vorna::Conn::RouteInfoBase* m_pRouteInfo = nullptr;  // owned
  int32_t m_iHeadVersion = 0;
  int32_t m_iBodyVersion = 0;
  uint32_t m_dwMsgMask = 0;
  int32_t m_iSynReserve = 0;
  VBase::VString m_strSynData;
  int32_t m_iClientType = -1;  // -1: not set
};

// Name of a session stop reason (codes 0 to 35); "Unknown" for any other code.
const char* GetStopReasonName(int reason);

// Kind of a URL by its exact prefix, tested in this order: "tcp://" 2, "udp://" 0,
// "lwip://" 1, anything else (null included) -1.
int GetUrlScheme(const char* url);

}  // namespace NorbinAPI
}  // namespace Vorna

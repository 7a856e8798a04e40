#pragma once

// The transport of connector types 1 and 21, over the slim protocol client (vorna_marlapi):
// each Start builds a fresh client handle from the interface's settings, the transport's copy
// of the connector's GInitializeInfo and the SDK's own game id and key.

#include <cstdint>

#include "base/container/VString.h"
#include "connector/records/InitializeInfo.h"
#include "connector/transport/NorbinAPI.h"
#include "marl/slim/VornaMarlApi.h"

namespace Vorna {
namespace g {

class wexapi_g : public Vorna::NorbinAPI::INorbinAPI {
 public:
  wexapi_g();
  // Stops, finishes and frees the client handle when there is one.
  ~wexapi_g() override;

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
  // The client's buffer length: it refuses any longer message, and its send buffer (twice the
  // buffer length plus headroom per packet) takes any message up to it with the largest head
  // and cipher padding.
  int GetMaxSendLength(bool datagram) override;
  virtual int GetRecvPkgLen();
  virtual int GetSendFreeSize();

  // The client handle (null before the first Start).
  VornaMarlHandle* GetHandle() const { return m_pHandle; }

 private:
  // Closes and frees the held client handle (no-op without one).
  void ReleaseHandle();

  VBase::VString m_strUrl;
  VornaMarlHandle* m_pHandle = nullptr;  // owned
  Vorna::Conn::GInitializeInfo m_settings;
};

// The slim client's route type and value for a route record (type 0 for none, for a name-and-
// data route, which the slim client cannot carry, and for an unknown type).
int ConvertRoute(const Vorna::Conn::RouteInfoBase* route, VornaMarlRouteParam* value);

}  // namespace g
}  // namespace Vorna

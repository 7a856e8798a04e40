#pragma once

// The transport of connector types 0 and 11, over the plain protocol client (marlapi): each
// Start builds a fresh client handle from the interface's settings and the transport's copy of
// the connector's InitializeInfo; every other slot forwards to the client.

#include <cstdint>
#include <vector>

#include "base/container/VString.h"
#include "connector/records/InitializeInfo.h"
#include "connector/transport/NorbinAPI.h"
#include "marl/plain/MarlPlainApi.h"

namespace Vorna {
namespace t {

class wexapi_t : public Vorna::NorbinAPI::INorbinAPI {
 public:
  wexapi_t();
  // Stops, finishes and frees the client handle when there is one.
  ~wexapi_t() override;

  bool Initialize(const Vorna::Conn::InitializeInfo* info) override;
  int Start(const char* url, int* resolveMs) override;
  int Update(MarlEvent* event) override;
  int Resume(const char* url, int* resolveMs) override;
  int Stop() override;
  int Send(int type, const char* data, int length, int tag, bool datagram,
           const Vorna::Conn::RouteInfoBase* route) override;
  int Flush() override;
  int Recv(VBase::VString* data, int* type, int* tag, bool datagram) override;
  int SendHeart(int sequence, int type) override;
  int RecvHeart(int* sequence, int* type, uint64_t* roundTripUs) override;
  const char* GetRemoteIP() override;
  bool GetConnectTime(Vorna::NorbinAPI::NorbinConnectTime* times) override;
  bool GetQueueInfo(MarlQueueInfo* info) override;
  bool GetStopReason(int* reason, int* exCode, VBase::VString* reasonName) override;
  const char* GetErrorString(int code) override;
  int GetUnexpectedCmd() override;
  uint64_t GetServerID() override;
  bool IsAuthFailed() override;
  uint32_t GetTransMask() override;
  int GetMaxSendLength(bool datagram) override;
  virtual int GetRecvPkgLen();
  virtual int GetSendFreeSize();

  // The kind of the last Start's URL (GetUrlScheme), -1 before.
  int GetUrlKind() const { return m_iUrlKind; }
  // The client handle (null before the first Start); for the engine and tests that need a
  // client call the interface does not offer.
  MarlHandle* GetHandle() const { return m_pHandle; }

 private:
  // Closes and frees the held client handle (no-op without one).
  void ReleaseHandle();
  bool DatagramPath(bool datagram) const {
    return datagram && m_iUrlKind != Vorna::NorbinAPI::kUrlSchemeTcp;
  }

  VBase::VString m_strUrl;
  VBase::VString m_strRealAddress;
  int32_t m_iUrlKind = -1;
  MarlHandle* m_pHandle = nullptr;  // owned
  Vorna::Conn::TInitializeInfo m_settings;
  std::vector<char> m_datagramBuffer;
  int32_t m_iDatagramBufferSize = 0;
};

// The client's route type and value for a route record (type 0 for none or an unknown type).
int ConvertRoute(const Vorna::Conn::RouteInfoBase* route, MarlRouteParam* value);

}  // namespace t
}  // namespace Vorna

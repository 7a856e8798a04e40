#pragma once

// The slim-client transport as a bare client for the peers' own tests: ticked between the
// server's steps (or beside its thread), it sends the bytes the test gives it and collects every
// message that comes back, with no RPC logic of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "connector/records/InitializeInfo.h"
#include "connector/records/RouteInfo.h"
#include "connector/transport/slim/WexApiG.h"
#include "core/common/VornaCommon.h"
#include "core/records/InitializeInfo.h"
#include "marl/common/MarlCommon.h"

namespace test_support {

class SlimTestClient {
 public:
  using Bytes = std::vector<uint8_t>;

  // Signs in as "player-1" of the given game; calls sent with a route name service routeName.
  SlimTestClient(const std::string& url, uint64_t gameId, const char* gameKey,
                 const char* serviceName, const char* routeName = "") {
    Vorna::CVornaCommon::GetInstance().SetInitializeInfo(
        Vorna::InitializeInfo(gameId, gameKey, "plugin"));
    Vorna::Conn::GInitializeInfo info;
    info.MaxBufferSize = 1 << 17;
    info.MaxSendMessage = 1 << 17;
    info.MaxRecvMessage = 1 << 17;
    info.UnitID = 7;
    info.ServiceName = serviceName;
    m_ok = t.Initialize(&info);
    t.SetAuthInfo("app", 0, 2, "player-1", "token", "", "");
    m_ok = m_ok && t.Start(url.c_str(), nullptr) == 0;
    m_route.Name = routeName;
  }
  bool Ok() const { return m_ok; }

  void Tick() {
    MarlEvent ev{-1, -1};
    const int rc = t.Update(&ev);
    if (rc != 0) {
      if (failRc == 0) failRc = rc;
      return;
    }
    bits |= ev.bits;
    if ((ev.bits & kMarlEventSendSpace) != 0) connected = true;
    if (!connected) return;
    for (int i = 0; i < 64; ++i) {
      VBase::VString data;
      int type = -1, tag = -1;
      if (t.Recv(&data, &type, &tag, false) != 0) return;
      received.emplace_back(reinterpret_cast<const uint8_t*>(data.data()),
                            reinterpret_cast<const uint8_t*>(data.data()) + data.length());
    }
  }
  bool Send(const Bytes& message, bool withRoute = false) {
    return t.Send(0, reinterpret_cast<const char*>(message.data()),
                  static_cast<int>(message.size()), 0, false, withRoute ? &m_route : nullptr) == 0;
  }

  Vorna::g::wexapi_g t;
  bool connected = false;
  int failRc = 0;
  int bits = 0;
  std::vector<Bytes> received;

 private:
  bool m_ok = false;
  Vorna::Conn::NameRouteInfo m_route;
};

}  // namespace test_support

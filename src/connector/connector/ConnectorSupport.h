#pragma once

// The connector's own small records: its queue items, the URL cursor, the connect statistics,
// the process-wide sequence counter and the conversions of its codes into texts and results.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/container/VString.h"
#include "connector/records/ConnectorRecords.h"
#include "connector/transport/NorbinAPI.h"

namespace Vorna {
namespace Conn {

// Actions queued by host calls and run by the tick in queue order.
enum EConnectorAction : int {
  kActionNone = 0,
  kActionInit = 1,
  kActionConnect = 2,
  kActionDisconnect = 3,
  kActionReconnect = 4,
  kActionRelayConnect = 5,
};
const char* GetActionName(int action);

// Turns a transport return code into the connector's result (ext: the raw code; reason: the
// transport's text of a non-zero code).
void ConvertNorbinError(NorbinAPI::INorbinAPI* transport, int code, ConnectorResult& result);

// One queued write.
struct SendItem {
  bool udp = false;
  VBase::VString data;
  std::unique_ptr<RouteInfoBase> route;
};

// A typed message, both directions. type holds the low 16 bits of the caller's type.
struct MSGItem {
  int type = 0;
  int tag = 0;
  VBase::VString data;
};

enum EEchoType : int { kEchoTypePing = 1, kEchoTypeEcho = 2 };

// A ping, an echo or their reply.
struct EchoItem {
  int type = 0;
  int sequence = 0;
  int64_t rtt = 0;
};

// The process-wide sequence counter of pings, echoes and typed messages: 1, 2, ... up to the
// largest int32, then 1 again.
int NextSequence();

// Where the connector is in its URL list and in the addresses resolved for the current URL.
class UrlCursor {
 public:
  // Replaces the URL list and starts again at its first URL.
  void SetUrls(const std::vector<std::string>& urls);
  // The next resolved address, or an empty text when none is left.
  std::string NextAddress();
  // Empties the address list and moves to the next URL (wrapping to the first when asked);
  // empty when there is no further URL.
  std::string NextUrl(bool wrap);
  void SetAddresses(const std::vector<std::string>& addresses);

  size_t UrlCount() const { return m_urls.size(); }
  int UrlIndex() const { return m_urlIndex; }
  int AddressIndex() const { return m_addressIndex; }
  std::string CurrentUrl() const;

 private:
  std::vector<std::string> m_urls;
  std::vector<std::string> m_addresses;
  int m_urlIndex = 0;
  int m_addressIndex = 0;
};

// Report keys of the connect statistics events "10000" (success, or a finished reconnect) and
// "10001" (a disconnection).
enum EConnectStatisticsKey : int {
  kStatKeyErrorCode = 20000,
  kStatKeyExt = 21001,
  kStatKeyExt2 = 21002,
  kStatKeyDuration = 21003,
  kStatKeyReconnect = 21006,
  kStatKeyConnectorType = 21007,
  kStatKeyDNSMs = 21011,
  kStatKeyTCPMs = 21012,
  kStatKeyKEYMs = 21013,
  kStatKeyAUTHMs = 21014,
  kStatKeyBINGOMs = 21015,
  kStatKeyUrl = 31000,
  kStatKeyRemoteAddress = 31002,
};

// The five phase durations of the last connect, in milliseconds.
struct ConnectPhaseTimes {
  int32_t dns = 0;
  int32_t tcp = 0;
  int32_t key = 0;
  int32_t auth = 0;
  int32_t bingo = 0;
};

// Clamps a 64-bit millisecond difference into a 32-bit field; a negative difference (a wall
// clock that stepped back) gives 0.
int32_t ClampMs(int64_t ms);

class ConnectStatistics {
 public:
  void Start(int type, const char* url);
  // Event "10000" (failed false) or "10001" (failed true); nothing for the codes 2, 200 and
  // 201.
  void Report(const ConnectorResult& result, bool failed, bool reconnect, const char* remoteAddress,
              const ConnectPhaseTimes& times);

 private:
  int64_t m_startMs = 0;
  int64_t m_endMs = 0;
  int32_t m_type = -1;
  VBase::VString m_url;
};

}  // namespace Conn
}  // namespace Vorna

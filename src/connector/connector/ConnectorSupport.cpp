/*
 * Maps transport codes to the connector's own, walks through addresses and URLs, hands out
 * sequence numbers and reports connect figures. The connector's connect() fills the cursor with
 * resolved addresses and nextUrl() drains them before it moves to another URL, both under the
 * connector's mutex, since the cursor has no lock. The statistics need Start before Report,
 * because the duration runs from Start's time.
 */
#include "connector/connector/ConnectorSupport.h"

#include <climits>
#include <mutex>

#include "base/system/Clock.h"
#include "core/report/ReportHandler.h"

namespace Vorna {
namespace Conn {

// Unknown values get a text too, so the result can go straight into a log's %s.
const char* GetActionName(int action) {
  switch (action) {
    case kActionNone:
      return "None";
    case kActionInit:
      return "Init";
    case kActionConnect:
      return "Connect";
    case kActionDisconnect:
      return "Disconnect";
    case kActionReconnect:
      return "Reconnect";
    case kActionRelayConnect:
      return "RelayConnect";
    default:
      return "Unknown Action";
  }
}

namespace {

// Several transport codes share one result, for example -9 and -19 both give kErrorNetwork.
// Unlisted codes, positive ones included, become kErrorProtocol.
int ConvertedCode(int code) {
  switch (code) {
    case 0:
      return kErrorSuccess;
    case -2:
      return kErrorInvalidArgument;
    case -6:
    case -59:
    case -60:
      return kErrorNetworkException;
    case -7:
      return kErrorAuthFailed;
    case -9:
    case -19:
      return kErrorNetwork;
    case -10:
      return kErrorClosedByPeer;
    case -11:
      return kErrorStoppedByServer;
    case -12:
    case -25:
      return kErrorPackageIncomplete;
    case -16:
    case -23:
    case -24:
    case -61:
      return kErrorSendFailed;
    case -21:
      return kErrorBufferTooSmall;
    case -26:
      return kErrorNoToken;
    case -27:
      return kErrorNoQueueInfo;
    case -28:
      return kErrorStayInQueue;
    case -38:
      return kErrorServerFull;
    case -47:
      return kErrorTokenInvalid;
    case -48:
      return kErrorTokenServer;
    case -51:
    case -56:
      return kErrorNotSupported;
    case -68:
    case -102:
      return kErrorRecvOverflow;
    case -101:
      return kErrorRecvFailed;
    default:
      return kErrorProtocol;
  }
}

}  // namespace

// The mapping loses detail, so the raw code is kept in ext. A null transport or code 0 leaves the
// reason empty.
void ConvertNorbinError(NorbinAPI::INorbinAPI* transport, int code, ConnectorResult& result) {
  result.Reset(ConvertedCode(code), "");
  result.ext = code;
  if (transport != nullptr && code != 0) {
    const char* text = transport->GetErrorString(code);
    result.reason = text;
  }
}

int NextSequence() {
  // Allocated once and not freed, so the mutex still exists for callers that run during static
  // destruction.
  static std::mutex* lock = new std::mutex();
  static int32_t counter = 0;
  std::lock_guard<std::mutex> guard(*lock);
  // Wraps from the largest int32 back to 1 without signed overflow.
  counter = counter >= INT32_MAX || counter < 0 ? 1 : counter + 1;
  return counter;
}

void UrlCursor::SetUrls(const std::vector<std::string>& urls) {
  m_urls = urls;
  m_urlIndex = 0;
  // Addresses resolved for an earlier list belong to another host.
  m_addresses.clear();
  m_addressIndex = 0;
}

// Does not return entry 0, which connect() takes itself. With three addresses the calls give
// entries 1 and 2, then an empty text.
std::string UrlCursor::NextAddress() {
  if (m_addresses.empty()) return std::string();
  if (m_addressIndex < static_cast<int>(m_addresses.size()) - 1) {
    ++m_addressIndex;
    return m_addresses[m_addressIndex];
  }
  return std::string();
}

// The addresses are dropped even when no further URL exists. With two URLs and index 1, wrapping
// returns entry 0; without it the text is empty and the index stays at 1.
std::string UrlCursor::NextUrl(bool wrap) {
  if (m_urls.empty()) return std::string();
  m_addresses.clear();
  m_addressIndex = 0;
  if (m_urlIndex < static_cast<int>(m_urls.size()) - 1) {
    ++m_urlIndex;
    return m_urls[m_urlIndex];
  }
  if (wrap) {
    m_urlIndex = 0;
    return m_urls[0];
  }
  return std::string();
}

// Index 0 stands for the address the caller is about to use.
void UrlCursor::SetAddresses(const std::vector<std::string>& addresses) {
  m_addresses = addresses;
  m_addressIndex = 0;
}

std::string UrlCursor::CurrentUrl() const {
  // Also covers an empty list, where index 0 is already out of range.
  if (m_urlIndex < 0 || m_urlIndex >= static_cast<int>(m_urls.size())) return std::string();
  return m_urls[m_urlIndex];
}

// For example, -5 gives 0 and 3000000000 gives 2147483647.
int32_t ClampMs(int64_t ms) {
  if (ms < 0) return 0;
  if (ms > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(ms);
}

namespace {

int64_t NowMs() { return VBase::CTime::GetTimeTick() / 1000; }

}  // namespace

// A second Start overwrites the first, so a duration is measured from the latest one.
void ConnectStatistics::Start(int type, const char* url) {
  m_startMs = NowMs();
  m_type = type;
  m_url = url;
}

void ConnectStatistics::Report(const ConnectorResult& result, bool failed, bool reconnect,
                               const char* remoteAddress, const ConnectPhaseTimes& times) {
  // Left before the end time is taken, so a skipped report changes nothing in the record.
  if (result.errorCode == kErrorNetwork || result.errorCode == 200 ||
      result.errorCode == kErrorNetworkException) {
    return;
  }
  m_endMs = NowMs();
  // The event follows the failed flag, not the error code: a connect that failed is sent by
  // onConnectedProc with the flag false, and the error code field tells it apart.
  ReportHandler report(failed ? "10001" : "10000", true, 0, kReportSourceId);
  report.SetInt(kStatKeyErrorCode, result.errorCode);
  report.SetInt(kStatKeyExt, result.ext);
  report.SetInt(kStatKeyExt2, result.ext2);
  report.SetInt(kStatKeyDuration, ClampMs(m_endMs - m_startMs));
  report.SetInt(kStatKeyReconnect, reconnect ? 1 : 0);
  report.SetInt(kStatKeyConnectorType, m_type);
  report.SetInt(kStatKeyDNSMs, times.dns);
  report.SetInt(kStatKeyTCPMs, times.tcp);
  report.SetInt(kStatKeyKEYMs, times.key);
  report.SetInt(kStatKeyAUTHMs, times.auth);
  report.SetInt(kStatKeyBINGOMs, times.bingo);
  report.SetString(kStatKeyUrl, m_url.c_str());
  report.SetString(kStatKeyRemoteAddress, remoteAddress);
  report.Report();
}

}  // namespace Conn
}  // namespace Vorna

/*
 * Keeps the settings that concrete transports share, supplies default answers for the optional
 * slots, and maps stop codes to names and URL prefixes to kinds. The setters only store values;
 * nothing is sent from here. Null is treated in two ways: the login texts and the route are
 * replaced by nothing, while the game key, trace text and SYN data keep their earlier value. The
 * route record is the one raw pointer owned here.
 */
#include "connector/transport/NorbinAPI.h"

#include <cstring>

#include "connector/records/ConnectorRecords.h"

namespace Vorna {
namespace NorbinAPI {

namespace {

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

INorbinAPI::INorbinAPI() = default;

// Deletes the route here, where the record's full type is known; the header only declares it.
INorbinAPI::~INorbinAPI() {
  delete m_pRouteInfo;
  m_pRouteInfo = nullptr;
}

// Replaces all seven values together, so a null token clears the one from an earlier login instead
// of leaving it beside a new open id.
void INorbinAPI::SetAuthInfo(const char* appId, int authType, int channel, const char* openId,
                             const char* accessToken, const char* refreshToken,
                             const char* authExtInfo) {
  m_strAppID = TextOrEmpty(appId);
  m_iAuthType = authType;
  m_iChannel = channel;
  m_strOpenID = TextOrEmpty(openId);
  m_strAccessToken = TextOrEmpty(accessToken);
  m_strRefreshToken = TextOrEmpty(refreshToken);
  m_strAuthExtInfo = TextOrEmpty(authExtInfo);
}

int INorbinAPI::SendHeart(int /*sequence*/, int /*type*/) { return kNorbinNotSupported; }

// Leaves the out values untouched, so callers must look at the result before reading them.
int INorbinAPI::RecvHeart(int* /*sequence*/, int* /*type*/, uint64_t* /*roundTripUs*/) {
  return kNorbinNotSupported;
}

uint32_t INorbinAPI::GetTransMask() { return 0; }
int INorbinAPI::GetMaxSendLength(bool /*datagram*/) { return -1; }

void INorbinAPI::SetClientType(int clientType) { m_iClientType = clientType; }

void INorbinAPI::SetProtocolVersion(int headVersion, int bodyVersion) {
  m_iHeadVersion = headVersion;
  m_iBodyVersion = bodyVersion;
}

void INorbinAPI::SetSynInfo(int reserve, const char* data, int length) {
  m_iSynReserve = reserve;
  if (data != nullptr) {
    // The length rules, not a terminator: "abc" with length 2 stores "ab". A length of 0 or less
    // empties the data, whereas a null pointer keeps the old bytes.
    m_strSynData.assign(data, length > 0 ? length : 0);
  }
}

void INorbinAPI::SetMsgMask(uint32_t mask) { m_dwMsgMask = mask; }

void INorbinAPI::SetGameInfo(uint64_t gameId, const char* gameKey) {
  m_ullGameID = gameId;
  // A null key changes the id alone, so the key of the previous game stays in force.
  if (gameKey != nullptr) {
    m_strGameKey = gameKey;
  }
}

void INorbinAPI::SetRouteInfo(const Vorna::Conn::RouteInfoBase* route) {
  // Clone first: the caller may hand in the record we already hold.
  Vorna::Conn::RouteInfoBase* copy = nullptr;
  if (route != nullptr) {
    // Clone returns a more general type, hence the cast; the copy belongs to this object.
    copy = static_cast<Vorna::Conn::RouteInfoBase*>(route->Clone());
  }
  // Safe to delete only now: if the argument was the held record, it has already been cloned.
  delete m_pRouteInfo;
  m_pRouteInfo = copy;
}

void INorbinAPI::SetTraceContext(const char* context) {
  if (context != nullptr) {
    m_strTraceContext = context;
  }
}

// Points into the stored text, so a later SetTraceContext can invalidate it.
const char* INorbinAPI::GetTraceContext() const { return m_strTraceContext.c_str(); }

// The code is the index into the table: 0 gives "Success", 8 "Auth failed", 35 the last entry.
// Inserting or reordering entries would rename every code after that point, so new names go at the
// end. The texts are static and must not be freed.
const char* GetStopReasonName(int reason) {
  static const char* const kNames[] = {
      "Success",
      "IdleClose",
      "PeerClose",
      "NetworkFailed",
      "BadPackageLen",
      "ExceedLimit",
      "NorbinShutDown",
      "Game server close the connection",
      "Auth failed",
      "SynAckFailed",
      "Norbin's Write buffer is full",
      "client's sequence is invalid",
      "TransRelay",
      "Trans has released",
      "relay from client auth failed",
      "Session key renew failed",
      "Norbin's recv buffer is full",
      "Unpack failed",
      "Invalid package",
      "Invalid Skey",
      "There's another verify task for another connection",
      "The client close the session, with protocol request",
      "Pre relay failed",
      "System error",
      "client start reconnecting ,but it have to close the old connection",
      "Gen DH Key failed",
      "ID mapping failed",
      "Waiting for GameSvr's Start response",
      "Rouing failed",
      "Norbin is unreachable",
      "Login on new game server",
      "can not find route",
      "ClusterWaitQueueTimeout",
      "ClusterPushQueueFailed",
      "AuthParamInvalidInRequest (Websocket mode)",
      "GetClusterRouteFailed (Websocket mode)",
  };
  // Derived from the table, so the range check follows when names are added; with 36 entries, 36
  // and -1 both give "Unknown".
  constexpr int kCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));
  if (reason < 0 || reason >= kCount) {
    return "Unknown";
  }
  return kNames[reason];
}

int GetUrlScheme(const char* url) {
  if (url == nullptr) {
    return kUrlSchemeUnknown;
  }
  if (std::strncmp(url, "tcp://", 6) == 0) {
    return kUrlSchemeTcp;
  }
  if (std::strncmp(url, "udp://", 6) == 0) {
    return kUrlSchemeUdp;
  }
  if (std::strncmp(url, "lwip://", 7) == 0) {
    return kUrlSchemeLwip;
  }
  return kUrlSchemeUnknown;
}

}  // namespace NorbinAPI
}  // namespace Vorna

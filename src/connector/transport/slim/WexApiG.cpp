/*
 * Adapts the slim protocol client to the same transport interface as the plain one, with a smaller
 * set of abilities. Initialize normalises the connector's record into a GInitializeInfo; Start
 * creates a new handle from it, the account and token of the interface and the SDK's game id and
 * key, then opens the connection. Later calls forward to that handle. Typed messages and datagram
 * receives are refused with a "not supported" code, and a datagram send goes out as an ordinary
 * message.
 */
#include "connector/transport/slim/WexApiG.h"

#include <cinttypes>
#include <cstring>

#include "base/storage/log/Log.h"
#include "connector/records/RouteInfo.h"
#include "connector/transport/TransportUtil.h"
#include "core/common/VornaCommon.h"
#include "marl/slim/VornaMarlHandle.h"

namespace Vorna {
namespace g {

namespace {

// The slim client has its own account type numbers: channel 1 gives 0x1002 here, where the plain
// transport gives 3 or 1. Channel 0 and unlisted channels pass through as their low 16 bits.
uint16_t AccountTypeFor(int channel) {
  switch (channel) {
    case 1:
      return 0x1002;
    case 2:
      return 0x1003;
    case 3:
      return 0x2001;
    default:
      return static_cast<uint16_t>(channel & 0xFFFF);
  }
}

using Vorna::NorbinAPI::NetworkState;
using Vorna::NorbinAPI::TextOrEmpty;

}  // namespace

// Clears the record first, as callers pass uninitialised locals and the "none" results must not
// carry stray bytes. The casts rely on GetRouteType naming the real class of the record.
int ConvertRoute(const Vorna::Conn::RouteInfoBase* route, VornaMarlRouteParam* value) {
  std::memset(value, 0, sizeof(*value));
  if (route == nullptr) return kVornaMarlRouteNone;
  switch (route->GetRouteType()) {
    case Vorna::Conn::kRouteSpecifyZone: {
      const auto* zone = static_cast<const Vorna::Conn::ZoneRouteInfo*>(route);
      value->stZone.dwTypeID = static_cast<uint32_t>(zone->TypeID);
      value->stZone.dwZoneID = static_cast<uint32_t>(zone->ZoneID);
      VLOG_INFO("SetRouteInfo typeid:%d, zoneid:%d", zone->TypeID, zone->ZoneID);
      return kVornaMarlRouteZone;
    }
    case Vorna::Conn::kRouteSpecifyServer: {
      const auto* server = static_cast<const Vorna::Conn::ServerRouteInfo*>(route);
      value->stServer.ullServerID = server->ServerID;
      VLOG_INFO("SetRouteInfo server id:%lld", static_cast<long long>(server->ServerID));
      return kVornaMarlRouteServer;
    }
    case Vorna::Conn::kRouteSpecifyName: {
      const auto* name = static_cast<const Vorna::Conn::NameRouteInfo*>(route);
      Vorna::NorbinAPI::CopyCut(value->szName, sizeof(value->szName), name->Name);
      VLOG_INFO("CTNorbinAPI::SetRouteInfo name:%s", value->szName);
      return kVornaMarlRouteName;
    }
    // The route is dropped, not the message: Send still passes the data on, with route type "none"
    // and the error in the log as the only sign.
    case Vorna::Conn::kRouteSpecifyNameData:
      VLOG_ERROR("vnorbin Not support kRouteSpecifyNameData");
      return kVornaMarlRouteNone;
    default:
      return kVornaMarlRouteNone;
  }
}

wexapi_g::wexapi_g() = default;

wexapi_g::~wexapi_g() { ReleaseHandle(); }

void wexapi_g::ReleaseHandle() {
  // The slim client's destroy keeps the connection of a handle that was never stopped open
  // until the handle goes, so stop first: the old socket closes before a new one is made.
  Vorna::NorbinAPI::ReleaseClient(m_pHandle, vorna_marlapi_stop, vorna_marlapi_fini,
                                  vorna_marlapi_destroy);
}

bool wexapi_g::Initialize(const Vorna::Conn::InitializeInfo* info) {
  if (info == nullptr) return false;
  Vorna::Conn::GInitializeInfo copy;
  static_cast<Vorna::Conn::InitializeInfo&>(copy) = *info;
  // The cast to the derived record is valid only under this type tag. A base record has no UnitID
  // or ServiceName, so reading them through the cast would run past the object; the other branch
  // sets them to 0 and empty instead.
  if (info->InfoType == Vorna::Conn::kInitializeInfoG) {
    const auto* g = static_cast<const Vorna::Conn::GInitializeInfo*>(info);
    copy.UnitID = g->UnitID;
    copy.ServiceName = g->ServiceName;
  } else {
    copy.UnitID = 0;
    copy.ServiceName.Clear();
  }
  // The stored record is always a full GInitializeInfo, whatever came in, so its tag is set to
  // match.
  copy.InfoType = Vorna::Conn::kInitializeInfoG;
  m_settings = copy;
  return true;
}

int wexapi_g::Start(const char* url, int* resolveMs) {
  // Refused before the old handle is released, so a null URL leaves a running connection alone.
  if (url == nullptr) return -2;
  m_strUrl = url;
  ReleaseHandle();

  int ret = vorna_marlapi_create(&m_pHandle);
  if (ret != 0) {
    VLOG_ERROR("CTNorbinAPI::Initialize init error, %d, %s", ret,
               TextOrEmpty(vorna_marlapi_error_string(ret)));
    return ret;
  }

  MarlAccount account = Vorna::NorbinAPI::TextAccount(AccountTypeFor(m_iChannel), m_strOpenID);

  MarlAuthInfo auth;
  std::memset(&auth, 0, sizeof(auth));
  // Any nonzero channel gives auth type 1; unlike the plain transport, the configured auth type
  // takes no part.
  auth.iType = m_iChannel != 0 ? 1 : 0;
  // Tokens that do not fit are passed whole, as the open id, so that the client refuses them
  // with its own code rather than use a shortened token.
  Vorna::NorbinAPI::CopyWhole(auth.szText1, sizeof(auth.szText1), m_strAccessToken);
  // Both text fields carry the same access token.
  Vorna::NorbinAPI::CopyWhole(auth.szText2, sizeof(auth.szText2), m_strAccessToken);

  const Vorna::InitializeInfo& sdk = Vorna::CVornaCommon::GetInstance().GetInitializeInfo();
  VLOG_INFO("game id:%" PRIu64, static_cast<uint64_t>(sdk.GameId));

  ret = vorna_marlapi_init(m_pHandle, static_cast<int64_t>(sdk.GameId),
                           static_cast<int32_t>(m_settings.UnitID), sdk.GameKey.c_str(), 0,
                           m_settings.MaxBufferSize, &account, &auth, m_settings.DHInfo.c_str());
  // A failure here leaves the created handle in m_pHandle, to be freed by the next Start or the
  // destructor.
  if (ret != 0) {
    VLOG_ERROR("CTNorbinAPI::Initialize init error, %d, %s", ret,
               TextOrEmpty(vorna_marlapi_error_string(ret)));
    return ret;
  }
  // A server that hands the session key over inside its ACK is accepted only when the game
  // chose that key making: the key then travels in clear and protects nothing.
  if (m_settings.KeyMaking == kVornaMarlKeyInAck) {
    VLOG_WARNING("key making %d: the session key travels in clear in the ACK",
                 m_settings.KeyMaking);
    // Set after init and before start, because the mode has to be in place when the handshake
    // begins. For any other key making the mode is not touched and only the warning-free default
    // of the client applies.
    vorna_marlapi_set_key_mode(m_pHandle, kVornaMarlKeyInAck);
  }

  // The service name is sent as a route by name on every Start. It is the connection's own route
  // and is separate from the one a single Send may bring.
  VornaMarlRouteParam route;
  std::memset(&route, 0, sizeof(route));
  Vorna::NorbinAPI::CopyCut(route.szName, sizeof(route.szName), m_settings.ServiceName);
  VLOG_INFO("service name:%s", route.szName);
  vorna_marlapi_set_route_info(m_pHandle, kVornaMarlRouteName, &route);

  // The versions are passed only as a pair; one of them at 0 leaves the client's defaults, just as
  // a client type of -1 does below.
  if (m_iHeadVersion != 0 && m_iBodyVersion != 0) {
    vorna_marlapi_set_brel_version(m_pHandle, m_iHeadVersion, m_iBodyVersion);
  }
  if (m_iClientType != -1) {
    vorna_marlapi_set_client_type(m_pHandle, m_iClientType);
  }

  ret = vorna_marlapi_start(m_pHandle, url, resolveMs);
  // A failed start keeps the handle, so the stop reason and error text can still be read from it
  // afterwards.
  if (ret != 0) {
    VLOG_ERROR("Failed to vorna_marlapi_start:%d, %s, url:%s, openid:%s, netstate:%d", ret,
               TextOrEmpty(vorna_marlapi_error_string(ret)), url, m_strOpenID.c_str(),
               NetworkState());
  }
  return ret;
}

int wexapi_g::Update(MarlEvent* event) {
  return Vorna::NorbinAPI::UpdateClient(m_pHandle, vorna_marlapi_update, event);
}

// Reuses the handle and the settings of the last Start; nothing is applied again.
int wexapi_g::Resume(const char* url, int* resolveMs) {
  return vorna_marlapi_resume(m_pHandle, url, resolveMs);
}

int wexapi_g::Stop() { return vorna_marlapi_stop(m_pHandle); }

int wexapi_g::Send(int type, const char* data, int length, int /*tag*/, bool /*datagram*/,
                   const Vorna::Conn::RouteInfoBase* route) {
  // Only type 0 can be carried, so other types are refused before the client is touched. The tag
  // and the datagram wish are ignored, which means a datagram request is sent like any other
  // message.
  if (type != 0) return Vorna::NorbinAPI::kNorbinNotSupported;
  if (route == nullptr) return vorna_marlapi_send(m_pHandle, data, length, 0);
  VornaMarlRouteParam value;
  const int routeType = ConvertRoute(route, &value);
  return vorna_marlapi_send_with_route(m_pHandle, data, length, 0, routeType, &value,
                                       route->allowLost ? 1 : 0);
}

int wexapi_g::GetMaxSendLength(bool /*datagram*/) {
  // The limit comes from the settings, not from the handle, so it is known after Initialize and
  // before the first Start. -1 reports that no positive size was configured.
  return m_settings.MaxBufferSize > 0 ? m_settings.MaxBufferSize : -1;
}

int wexapi_g::Flush() { return vorna_marlapi_flush(m_pHandle); }

int wexapi_g::Recv(VBase::VString* data, int* type, int* tag, bool datagram) {
  // Cleared before anything can fail, since this client has no types or tags to deliver; callers
  // read 0 even after an error.
  if (type != nullptr) *type = 0;
  if (tag != nullptr) *tag = 0;
  if (datagram) {
    VLOG_ERROR("Unsupported!");
    return Vorna::NorbinAPI::kNorbinNotSupported;
  }
  const char* bytes = nullptr;
  int size = 0;
  const int ret = vorna_marlapi_peek(m_pHandle, &bytes, &size, 0);
  if (ret == 0 && data != nullptr) Vorna::NorbinAPI::AssignPeeked(data, bytes, size);
  return ret;
}

const char* wexapi_g::GetRemoteIP() {
  if (m_pHandle == nullptr) return nullptr;
  return vorna_marlapi_get_real_ip(m_pHandle);
}

// The times are read straight from the fields of the handle, which is why its full definition is
// included. Without a client call to fail, a missing handle or a null output is the only cause of
// false.
bool wexapi_g::GetConnectTime(Vorna::NorbinAPI::NorbinConnectTime* times) {
  if (m_pHandle == nullptr || times == nullptr) return false;
  Vorna::NorbinAPI::FillConnectTime(times, m_pHandle->llStartTime, m_pHandle->llConnectedTime,
                                    m_pHandle->llKeyDoneTime, m_pHandle->llAuthDoneTime,
                                    m_pHandle->llLastDoneTime);
  return true;
}

bool wexapi_g::GetQueueInfo(MarlQueueInfo* info) {
  if (m_pHandle == nullptr || info == nullptr) return false;
  return Vorna::NorbinAPI::CopyQueueInfo(vorna_marlapi_get_queue(m_pHandle), info);
}

bool wexapi_g::GetStopReason(int* reason, int* exCode, VBase::VString* reasonName) {
  return Vorna::NorbinAPI::ReadStopReason(m_pHandle, vorna_marlapi_get_sstop_reason,
                                          vorna_marlapi_get_sstop_ex_error, reason, exCode,
                                          reasonName);
}

const char* wexapi_g::GetErrorString(int code) {
  if (m_pHandle == nullptr) return nullptr;
  return vorna_marlapi_error_string(code);
}

int wexapi_g::GetUnexpectedCmd() {
  if (m_pHandle == nullptr) return 0;
  return vorna_marlapi_get_unexpected_cmd(m_pHandle);
}

// 0 also stands for "no client yet", so it does not prove that the server reported an id.
uint64_t wexapi_g::GetServerID() {
  if (m_pHandle == nullptr) return 0;
  return static_cast<uint64_t>(vorna_marlapi_get_changed_route(m_pHandle));
}

bool wexapi_g::IsAuthFailed() {
  if (m_pHandle == nullptr) return false;
  return vorna_marlapi_is_auth_failed(m_pHandle) != 0;
}

// -1 means no client, here and in GetSendFreeSize, so that 0 remains a real answer.
int wexapi_g::GetRecvPkgLen() {
  if (m_pHandle == nullptr) return -1;
  return vorna_marlapi_get_recv_len(m_pHandle);
}

int wexapi_g::GetSendFreeSize() {
  if (m_pHandle == nullptr) return -1;
  return vorna_marlapi_get_send_free_len(m_pHandle);
}

}  // namespace g
}  // namespace Vorna

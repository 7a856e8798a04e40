/*
 * Adapts the plain protocol client to the transport interface the connector drives. Initialize
 * copies the connector's settings and sizes the datagram buffer; Start then replaces any earlier
 * client handle, applies the settings to the new one and opens the connection. Sending, receiving
 * and the queries all work on that one handle, so Initialize comes first, then Start, then the
 * rest. The scheme of the URL given to Start is remembered and decides whether a datagram request
 * really takes the datagram path or falls back to the stream.
 */
#include "connector/transport/plain/WexApiT.h"

#include <cstring>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "connector/records/RouteInfo.h"
#include "connector/transport/TransportUtil.h"

namespace Vorna {
namespace t {

namespace {

// The service id the plain client announces.
constexpr int kPlainServiceId = 10000;

// Auth types whose account types follow the channel through their own table.
bool IsChannelMappedAuthType(int authType) {
  return authType == 0x7FFF || authType == 4105 || authType == 4112 || authType == 4100;
}

// The same channel can give different account types depending on the auth type: channel 1 gives 3
// under auth type 4105, but 1 under an auth type outside the table. Channels the table does not
// list also fall through to the last line, which keeps only the low 16 bits, so 0x12345 would
// become 0x2345.
uint16_t AccountTypeFor(int authType, int channel) {
  if (IsChannelMappedAuthType(authType)) {
    switch (channel) {
      case 0:
        return 0;
      case 1:
        return 3;
      case 2:
        return 2;
      case 3:
        return 0x2001;
      default:
        break;
    }
  }
  return static_cast<uint16_t>(channel & 0xFFFF);
}

using Vorna::NorbinAPI::NetworkState;
using Vorna::NorbinAPI::TextOrEmpty;

}  // namespace

// Callers pass an uninitialised local, so the record is cleared before anything else; every
// return, the "none" ones included, then leaves defined bytes for the client. The casts below are
// unchecked and rely on GetRouteType matching the real class of the record, so a new route class
// needs its own type value and its own case here.
int ConvertRoute(const Vorna::Conn::RouteInfoBase* route, MarlRouteParam* value) {
  std::memset(value, 0, sizeof(*value));
  if (route == nullptr) return kMarlRouteNone;
  switch (route->GetRouteType()) {
    case Vorna::Conn::kRouteSpecifyZone: {
      const auto* zone = static_cast<const Vorna::Conn::ZoneRouteInfo*>(route);
      value->stZone.dwTypeID = static_cast<uint32_t>(zone->TypeID);
      value->stZone.dwZoneID = static_cast<uint32_t>(zone->ZoneID);
      VLOG_INFO("SetRouteInfo typeid:%d, zoneid:%d", zone->TypeID, zone->ZoneID);
      return kMarlRouteZone;
    }
    case Vorna::Conn::kRouteSpecifyServer: {
      const auto* server = static_cast<const Vorna::Conn::ServerRouteInfo*>(route);
      value->ullServerID = server->ServerID;
      VLOG_INFO("SetRouteInfo serverid:%lld", static_cast<long long>(server->ServerID));
      return kMarlRouteServer;
    }
    case Vorna::Conn::kRouteSpecifyName: {
      const auto* name = static_cast<const Vorna::Conn::NameRouteInfo*>(route);
      Vorna::NorbinAPI::CopyCut(value->szName, sizeof(value->szName), name->Name);
      VLOG_INFO("SetRouteInfo name:%s", value->szName);
      return kMarlRouteName;
    }
    case Vorna::Conn::kRouteSpecifyNameData: {
      const auto* nameData = static_cast<const Vorna::Conn::NameDataRouteInfo*>(route);
      Vorna::NorbinAPI::CopyCut(value->stNameData.szName, sizeof(value->stNameData.szName),
                                nameData->Name);
      Vorna::NorbinAPI::CopyCut(value->stNameData.szUserData, sizeof(value->stNameData.szUserData),
                                nameData->Data);
      VLOG_INFO("SetRouteInfo namedata:%s", value->stNameData.szName);
      return kMarlRouteNameData;
    }
    default:
      return kMarlRouteNone;
  }
}

wexapi_t::wexapi_t() = default;

wexapi_t::~wexapi_t() { ReleaseHandle(); }

void wexapi_t::ReleaseHandle() {
  // Stop closes the connection, fini frees the client's buffers, destroy the handle itself.
  Vorna::NorbinAPI::ReleaseClient(m_pHandle, marlapi_stop, marlapi_fini, marlapi_destroy);
}

bool wexapi_t::Initialize(const Vorna::Conn::InitializeInfo* info) {
  if (info == nullptr) return false;
  // Only the base fields are taken: the plain client has no use for those of a derived record.
  static_cast<Vorna::Conn::InitializeInfo&>(m_settings) = *info;
  // The source may be a derived record whose type tag was copied along with the base fields. The
  // tag is reset because only the base part was taken, and code trusting a derived tag would cast
  // to fields that were never filled.
  m_settings.InfoType = Vorna::Conn::kInitializeInfoBase;
  // A zero or negative limit gives an empty buffer instead of a huge size after the cast to
  // size_t.
  const int size = info->MaxRecvMessage > 0 ? info->MaxRecvMessage : 0;
  m_datagramBuffer.assign(static_cast<size_t>(size), 0);
  m_datagramBuffer.shrink_to_fit();
  m_iDatagramBufferSize = size;
  return true;
}

int wexapi_t::Start(const char* url, int* resolveMs) {
  // Returns before anything is changed, so a connection from an earlier Start stays as it was.
  if (url == nullptr) return -2;
  m_iUrlKind = Vorna::NorbinAPI::GetUrlScheme(url);
  m_strUrl = url;
  m_strRealAddress.Clear();

  // Channel 0 forces auth type 0 whatever auth type was configured. The local value, not
  // m_iAuthType, must be used from here on, since it feeds the account type, the creation call and
  // marlapi_set_authtype alike.
  const int authType = m_iChannel != 0 ? m_iAuthType : 0;

  MarlAccount account =
      Vorna::NorbinAPI::TextAccount(AccountTypeFor(authType, m_iChannel), m_strOpenID);

  // A restart must not leave the previous connection open.
  ReleaseHandle();

  int ret = marlapi_create_and_init(&m_pHandle, kPlainServiceId, authType, m_strAppID.c_str(),
                                    m_strAppID.length(), m_settings.MaxSendMessage,
                                    m_settings.MaxRecvMessage, &account, m_strAccessToken.c_str(),
                                    m_strAccessToken.length());
  if (ret != 0) {
    VLOG_ERROR("marlapi_create_and_init error, %d, %s", ret, marlapi_error_string(ret));
    return ret;
  }
  // From here on an early return leaves the new handle in m_pHandle, created but not started. It
  // is not leaked: the next Start or the destructor releases it. The optional texts are sent only
  // when they are set, and a refusal of either one ends the Start.
  if (!m_strRefreshToken.empty()) {
    ret = marlapi_set_refresh_token(m_pHandle, m_strRefreshToken.c_str(),
                                    m_strRefreshToken.length(), 0);
    if (ret != 0) {
      VLOG_ERROR("marlapi_set_refresh_token error, %d, %s", ret, marlapi_error_string(ret));
      return ret;
    }
  }
  if (!m_strAuthExtInfo.empty()) {
    ret = marlapi_set_auth_extInfo(m_pHandle, m_strAuthExtInfo.c_str(), m_strAuthExtInfo.length());
    if (ret != 0) {
      VLOG_ERROR("marlapi_set_auth_extInfo error, %d, %s", ret, marlapi_error_string(ret));
      return ret;
    }
  }
  ret = marlapi_set_security_info(m_pHandle, m_settings.EncMethod, m_settings.KeyMaking,
                                  m_settings.DHInfo.c_str());
  if (ret != 0) {
    VLOG_ERROR("marlapi_set_security_info error, %d, %s", ret, marlapi_error_string(ret));
    return ret;
  }
  ret = marlapi_set_authtype(m_pHandle, authType);
  if (ret != 0) {
    VLOG_ERROR("marlapi_set_authtype error, %d, %s", ret, marlapi_error_string(ret));
    return ret;
  }
  // The two versions count only as a pair; if either is 0 the client keeps its own defaults. The
  // results of this and the following optional settings are not checked, so unlike the steps above
  // they cannot end the Start.
  if (m_iHeadVersion != 0 && m_iBodyVersion != 0) {
    marlapi_set_brel_version(m_pHandle, m_iHeadVersion, m_iBodyVersion);
  }
  // -1 marks a client type that was not set; 0 is a real value and is passed on.
  if (m_iClientType != -1) {
    marlapi_set_client_type(m_pHandle, m_iClientType);
  }
  if (m_pRouteInfo != nullptr) {
    MarlRouteParam value;
    const int routeType = ConvertRoute(m_pRouteInfo, &value);
    marlapi_set_route_info(m_pHandle, routeType, &value);
  }
  // Either part alone is enough to send both, so a nonzero reserve value goes out with empty data
  // and data goes out with a zero reserve value.
  if (m_iSynReserve != 0 || !m_strSynData.empty()) {
    VLOG_INFO("Set Syn Info, ReserveInt:%d, TransData:%d", m_iSynReserve, m_strSynData.length());
    marlapi_set_start_transdata(m_pHandle, static_cast<uint32_t>(m_iSynReserve),
                                m_strSynData.data(), m_strSynData.length());
  }
  if (m_dwMsgMask != 0) {
    VLOG_INFO("Set trans mask:%u", m_dwMsgMask);
    marlapi_set_syn_trans_mask(m_pHandle, m_dwMsgMask);
  }
  if (!m_strTraceContext.empty()) {
    VLOG_INFO("Set Connect Trace Context, Size:%d", m_strTraceContext.length());
    marlapi_set_trace_context(m_pHandle, m_strTraceContext.data(), m_strTraceContext.length());
  }

  // Comes last because all the settings above belong to the handle before the connection is
  // opened. The address is read back even when the start failed, so that both log lines can show
  // it.
  ret = marlapi_start(m_pHandle, url, resolveMs);
  m_strRealAddress = marlapi_get_real_ip(m_pHandle);
  VLOG_EVENT("Start url:%s ip:%s, ret:%d", url, m_strRealAddress.c_str(), ret);
  if (ret != 0) {
    VLOG_ERROR("Failed to marlapi_start:%d, %s, url:%s[%s], openid:%s, netstate:%d", ret,
               TextOrEmpty(marlapi_error_string(ret)), url, m_strRealAddress.c_str(),
               m_strOpenID.c_str(), NetworkState());
  }
  return ret;
}

int wexapi_t::Update(MarlEvent* event) {
  return Vorna::NorbinAPI::UpdateClient(m_pHandle, marlapi_update, event);
}

// Works on the handle of the last Start and applies no settings again. The stored URL kind is not
// recomputed either, so the datagram choice still follows the URL given to Start, not the one
// given here.
int wexapi_t::Resume(const char* url, int* resolveMs) {
  return marlapi_resume(m_pHandle, url, resolveMs);
}

// Only stops the connection; the handle stays in m_pHandle, so the stop reason and the other
// queries can still be asked until the next Start or the destructor frees it.
int wexapi_t::Stop() { return marlapi_stop(m_pHandle); }

int wexapi_t::Send(int type, const char* data, int length, int tag, bool datagram,
                   const Vorna::Conn::RouteInfoBase* route) {
  // A nonzero type selects the client's typed data call. It carries the tag but neither the route
  // nor the datagram wish, so both are ignored here; in the type 0 paths below it is the tag that
  // is dropped.
  if (type != 0) {
    return marlapi_send_trans_data(m_pHandle, static_cast<uint32_t>(type),
                                   static_cast<uint32_t>(tag), data, length);
  }
  // A datagram request on a TCP URL is not an error: DatagramPath turns it down and the message
  // goes out on the stream below.
  if (DatagramPath(datagram)) {
    if (route == nullptr) return marlapi_send_udp(m_pHandle, data, length);
    MarlRouteParam value;
    const int routeType = ConvertRoute(route, &value);
    return marlapi_send_udp_with_route(m_pHandle, data, length, routeType, &value,
                                       route->allowLost ? 1 : 0);
  }
  if (route == nullptr) return marlapi_send(m_pHandle, data, length, 0);
  MarlRouteParam value;
  const int routeType = ConvertRoute(route, &value);
  return marlapi_send_with_route(m_pHandle, data, length, 0, routeType, &value,
                                 route->allowLost ? 1 : 0);
}

// The stream path is bounded by the client's send length, which the connector knows from its
// settings; the datagram path by the client's one datagram buffer.
int wexapi_t::GetMaxSendLength(bool datagram) {
  // -1 means that this call has no limit of its own to report, either because the stream would be
  // used or because there is no client yet.
  if (!DatagramPath(datagram) || m_pHandle == nullptr) return -1;
  return marlapi_get_max_udp_len(m_pHandle);
}

int wexapi_t::Flush() { return marlapi_flush(m_pHandle); }

int wexapi_t::Recv(VBase::VString* data, int* type, int* tag, bool datagram) {
  if (DatagramPath(datagram)) {
    // Goes in as the room of the buffer and comes back as the received size, so it must be reset
    // from the member on each call.
    int size = m_iDatagramBufferSize;
    const int ret = marlapi_recv_udp(m_pHandle, m_datagramBuffer.data(), &size);
    if (ret == 0 && data != nullptr) {
      // The size is held between 0 and the buffer size before the copy, so assign cannot read
      // outside m_datagramBuffer. This path has no type or tag to report and leaves both outputs
      // unwritten.
      if (size < 0) size = 0;
      if (size > m_iDatagramBufferSize) size = m_iDatagramBufferSize;
      data->assign(m_datagramBuffer.data(), size);
    }
    return ret;
  }
  const char* bytes = nullptr;
  int size = 0;
  uint32_t transType = 0;
  uint32_t transSeq = 0;
  const int ret = marlapi_peek(m_pHandle, &bytes, &size, 0, &transType, &transSeq);
  // The outputs are written only on success, so after any other result the caller's values are
  // unchanged. Each output may be null when the caller does not want it.
  if (ret == 0) {
    if (data != nullptr) Vorna::NorbinAPI::AssignPeeked(data, bytes, size);
    if (type != nullptr) *type = static_cast<int>(transType);
    if (tag != nullptr) *tag = static_cast<int>(transSeq);
  }
  return ret;
}

// The current tick travels as the beat's stamp; RecvHeart gets it back with the reply and
// subtracts it, so both must use the same clock.
int wexapi_t::SendHeart(int sequence, int type) {
  return marlapi_send_heart(m_pHandle, static_cast<uint32_t>(sequence),
                            static_cast<uint64_t>(VBase::CTime::GetTimeTick()),
                            static_cast<uint32_t>(type), 0, 0);
}

int wexapi_t::RecvHeart(int* sequence, int* type, uint64_t* roundTripUs) {
  // Read before the client call, so the time spent inside that call does not count in the round
  // trip.
  const uint64_t now = static_cast<uint64_t>(VBase::CTime::GetTimeTick());
  uint32_t seq = 0;
  uint64_t echoed = 0;
  uint32_t beatType = 0;
  uint32_t unused1 = 0;
  uint32_t unused2 = 0;
  const int ret = marlapi_recv_heart(m_pHandle, &seq, &echoed, &beatType, &unused1, &unused2);
  if (ret == 0) {
    if (sequence != nullptr) *sequence = static_cast<int>(seq);
    if (type != nullptr) *type = static_cast<int>(beatType);
  }
  // Written on failure too, as 0. A stamp of 1000000 read back at 1045000 gives 45000; a stamp
  // later than now gives 0, where the unsigned subtraction would otherwise wrap to an enormous
  // value.
  if (roundTripUs != nullptr) {
    // The client answers 0 with a zero stamp while no reply has come, and a reply stamped later
    // than now means the wall clock stepped back: neither has a duration to report.
    *roundTripUs = (ret == 0 && echoed != 0 && now >= echoed) ? now - echoed : 0;
  }
  return ret;
}

const char* wexapi_t::GetRemoteIP() {
  if (m_pHandle == nullptr) return nullptr;
  return marlapi_get_real_ip(m_pHandle);
}

bool wexapi_t::GetConnectTime(Vorna::NorbinAPI::NorbinConnectTime* times) {
  if (m_pHandle == nullptr || times == nullptr) return false;
  MarlPhaseTimes phases{};
  // times is filled only after the client has answered, so on false the caller's record is
  // unchanged.
  if (marlapi_get_phase_times(m_pHandle, &phases) != 0) return false;
  Vorna::NorbinAPI::FillConnectTime(times, phases.llStart, phases.llConnected, phases.llKeyDone,
                                    phases.llAuthDone, phases.llLastDoneStep);
  return true;
}

bool wexapi_t::GetQueueInfo(MarlQueueInfo* info) {
  if (m_pHandle == nullptr || info == nullptr) return false;
  return Vorna::NorbinAPI::CopyQueueInfo(marlapi_get_queue(m_pHandle), info);
}

bool wexapi_t::GetStopReason(int* reason, int* exCode, VBase::VString* reasonName) {
  return Vorna::NorbinAPI::ReadStopReason(m_pHandle, marlapi_get_sstop_reason,
                                          marlapi_get_sstop_ex_error, reason, exCode, reasonName);
}

// The text depends on the code alone, yet before the first Start the answer is null, so callers
// must be ready for that.
const char* wexapi_t::GetErrorString(int code) {
  if (m_pHandle == nullptr) return nullptr;
  return marlapi_error_string(code);
}

int wexapi_t::GetUnexpectedCmd() {
  if (m_pHandle == nullptr) return 0;
  return marlapi_get_unexpected_cmd(m_pHandle);
}

uint64_t wexapi_t::GetServerID() {
  if (m_pHandle == nullptr) return 0;
  return static_cast<uint64_t>(marlapi_get_changed_route(m_pHandle));
}

bool wexapi_t::IsAuthFailed() {
  if (m_pHandle == nullptr) return false;
  return marlapi_is_auth_failed(m_pHandle) != 0;
}

// 0 stands for no client, for a failed query and for an empty mask alike; callers cannot tell them
// apart.
uint32_t wexapi_t::GetTransMask() {
  if (m_pHandle == nullptr) return 0;
  uint32_t mask = 0;
  if (marlapi_get_bingo_trans_mask(m_pHandle, &mask) != 0) return 0;
  return mask;
}

// Here and in GetSendFreeSize -1 means that there is no client, which keeps 0 free as a real
// length.
int wexapi_t::GetRecvPkgLen() {
  if (m_pHandle == nullptr) return -1;
  return marlapi_get_recv_len(m_pHandle);
}

int wexapi_t::GetSendFreeSize() {
  if (m_pHandle == nullptr) return -1;
  return marlapi_get_send_free_len(m_pHandle);
}

}  // namespace t
}  // namespace Vorna

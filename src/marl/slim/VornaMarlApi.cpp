// The slim client's handle: creation, initialisation with its defaults and limits, the setters
// and getters, and shutdown.

#include <cstring>
#include <new>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "marl/net/MarlConnection.h"
#include "marl/slim/VornaMarlHandle.h"

namespace {

// Copies a text of at most dstSize - 1 characters (cut there) with its NUL.
void copyText(char* dst, size_t dstSize, const char* src) {
  // A null source counts as an empty text.
  if (src == nullptr) {
    dst[0] = 0;
    return;
  }
  // The length is bounded before copying, so a source without a NUL is not read past the limit.
  // With dstSize 4, "abcdef" becomes "abc".
  const size_t n = strnlen(src, dstSize - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

// The division is between integers, so the rest is cut off: a tick of 1999 gives 1.
int64_t vorna_marlapi_now_ms() { return VBase::CTime::GetTimeTick() / 1000; }

// The handle starts value-initialised and must still go through vorna_marlapi_init. When memory
// runs out the result is -3 and the caller's pointer is not touched.
int vorna_marlapi_create(VornaMarlHandle** a_ppHandle) {
  if (a_ppHandle == nullptr) return -2;
  VornaMarlHandle* h = new (std::nothrow) VornaMarlHandle();
  if (h == nullptr) return -3;
  *a_ppHandle = h;
  return 0;
}

// Sets defaults, then account and auth, DH and buffers, and marks the handle as initialised only
// when all of them succeeded. After a failure the call can therefore be repeated.
int vorna_marlapi_init(VornaMarlHandle* a_pHandle, int64_t gameId, int32_t serviceId,
                       const char* gameKey, int32_t clientType, int32_t bufferLength,
                       const MarlAccount* account, const MarlAuthInfo* auth,
                       const char* dhPrimeHex) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("vorna_marlapi_init NULL == a_pHandle");
    return -1;
  }
  VornaMarlHandle* h = a_pHandle;
  // A second call is accepted but changes nothing: its arguments are ignored until
  // vorna_marlapi_fini has run.
  if (h->bInited) {
    VLOG_EVENT("vorna_marlapi_init_ex iInited");
    return 0;
  }
  if (bufferLength < 1) {
    VLOG_ERROR("vorna_marlapi_init a_iBuffLen(%d)<=0", bufferLength);
    return -2;
  }
  // A missing key counts as an empty one. A key that is too long is refused with -5 here, because
  // copyText would silently cut it.
  const size_t keyLength = gameKey == nullptr ? 0 : std::strlen(gameKey);
  if (keyLength > kVornaMarlTextSize - 1) {
    // The size only; the key itself never reaches the log.
    VLOG_ERROR("vorna_marlapi_init token len is too large, size=%ld", static_cast<long>(keyLength));
    return -5;
  }
  copyText(h->szGameKey, sizeof h->szGameKey, gameKey);

  h->iBuffLen = bufferLength;
  h->iTag = kVornaMarlTag;
  h->pConn = nullptr;
  h->iState = kMarlStateIdle;
  h->iRelay = 0;
  h->llGameID = gameId;
  h->iServiceID = serviceId;
  h->iClientType = clientType;
  h->llStartTime = h->llConnectedTime = h->llKeyDoneTime = h->llAuthDoneTime = h->llLastDoneTime =
      0;

  // The final 1 asks for defaults, so a null account or auth is allowed here.
  int rc = vorna_marlapi_set_account_and_auth_info_inner(h, account, auth, 1);
  if (rc != 0) {
    VLOG_ERROR("vorna_marlapi_init:vorna_marlapi_set_account_and_auth_info failed, ret=%d", rc);
    return rc;
  }

  h->stCipher.iEncMethod = 0;
  // This is a different field from iAcceptKeyMode, which vorna_marlapi_set_key_mode writes.
  h->iKeyMode = 0;
  marlapi_clear_session_key(&h->stCipher);

  // The prime is optional: null or empty text returns 0 and leaves DH without a set-up.
  rc = vorna_marlapi_set_dh(h, dhPrimeHex);
  if (rc != 0) {
    VLOG_ERROR("vorna_marlapi_init:vorna_marlapi_set_dh failed, ret=%d", rc);
    return rc;
  }

  h->iNetErr = 0;
  // A route chosen before initialisation is dropped here, so vorna_marlapi_set_route_info has to
  // come after it.
  h->iRouteType = kVornaMarlRouteNone;
  h->iHeadVersion = 1;
  h->iBodyVersion = 1;
  h->dwSequence = 1;

  rc = vorna_marlapi_init_buffer(h);
  if (rc != 0) {
    VLOG_ERROR("vorna_marlapi_init_ex vorna_marlapi_init_buffer iRet:%d", rc);
  } else {
    h->bInited = true;
    h->bFinished = false;
  }
  h->dwSignCounter = 0;
  return rc;
}

// Frees the buffers and the DH state but leaves the connection, which vorna_marlapi_destroy
// deletes. With bInited false again, the handle can be initialised anew.
int vorna_marlapi_fini(VornaMarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  vorna_marlapi_free_buffer(a_pHandle);
  marlapi_dh_free(&a_pHandle->stDH);
  a_pHandle->bFinished = true;
  a_pHandle->bInited = false;
  a_pHandle->iNetErr = 0;
  return 0;
}

int vorna_marlapi_destroy(VornaMarlHandle** a_ppHandle) {
  if (a_ppHandle == nullptr) return -2;
  VornaMarlHandle* h = *a_ppHandle;
  if (h == nullptr) return -1;
  // A handle that was already shut down is not shut down a second time.
  if (!h->bFinished) vorna_marlapi_fini(h);
  // A connection left open by a caller that never stopped is closed with the handle.
  delete h->pConn;
  delete h;
  *a_ppHandle = nullptr;
  return 0;
}

int vorna_marlapi_set_account(VornaMarlHandle* a_pHandle, const MarlAccount* account) {
  if (a_pHandle == nullptr) return -1;
  if (account == nullptr) return -2;
  // A zero byte is required somewhere in the value for all formats, including the binary ones,
  // before anything is copied; without one the result is -21.
  if (std::memchr(account->szValue, 0, kMarlAccountValueSize) == nullptr) {
    VLOG_ERROR("vorna_marlapi_set_account buffer size error: srcSize:%d, iSize:%d",
               kMarlAccountValueSize, kMarlAccountValueSize);
    return -21;
  }
  VornaMarlAccount& a = a_pHandle->stAccount;
  switch (account->iFormat) {
    // Formats 1 and 2 carry the id in binary at the front of the value.
    case 1:
      // The bytes are taken in the machine's own order, and memcpy is used because the text array
      // need not be aligned for an integer.
      std::memcpy(&a.stValue.dwUINT32, account->szValue, sizeof a.stValue.dwUINT32);
      break;
    case 2:
      std::memcpy(&a.stValue.ullUINT64, account->szValue, sizeof a.stValue.ullUINT64);
      break;
    case 3:
      copyText(a.stValue.szSTRING, sizeof a.stValue.szSTRING, account->szValue);
      break;
    // An unknown format returns before anything is written, so the stored account stays as it was.
    default:
      VLOG_ERROR("vorna_marlapi_set_account invalid account format:%d", account->iFormat);
      return -56;
  }
  a.wType = account->wType;
  a.bFormat = static_cast<uint8_t>(account->iFormat);
  a.ullUid = account->ullUid;
  return 0;
}

int vorna_marlapi_set_auth_info(VornaMarlHandle* a_pHandle, const MarlAuthInfo* auth) {
  if (a_pHandle == nullptr) return -1;
  if (auth == nullptr) return -2;
  VornaMarlHandle* h = a_pHandle;
  h->iAuthType = auth->iType;
  // Type 0 means no authentication and empties both texts; type 1 needs both texts; other types
  // give -20.
  if (auth->iType == 0) {
    h->szAuthText1[0] = 0;
    h->szAuthText2[0] = 0;
    return 0;
  }
  if (auth->iType != 1) return -20;
  // A result equal to kVornaMarlTextSize means no NUL was found in the field. Both lengths are
  // checked before either text is copied, so a failure cannot leave one new and one old.
  const size_t n1 = strnlen(auth->szText1, kVornaMarlTextSize);
  const size_t n2 = strnlen(auth->szText2, kVornaMarlTextSize);
  if (n1 > kVornaMarlTextSize - 1 || n2 > kVornaMarlTextSize - 1) {
    VLOG_ERROR("vorna_marlapi_set_auth_info authinfo<%d,%d> too long", static_cast<int>(n1),
               static_cast<int>(n2));
    return -57;
  }
  // The extra byte takes the NUL along.
  std::memcpy(h->szAuthText1, auth->szText1, n1 + 1);
  std::memcpy(h->szAuthText2, auth->szText2, n2 + 1);
  return 0;
}

int vorna_marlapi_set_account_and_auth_info_inner(VornaMarlHandle* a_pHandle,
                                                  const MarlAccount* account,
                                                  const MarlAuthInfo* auth, int useDefaults) {
  if (a_pHandle == nullptr) return -1;
  MarlAccount defaultAccount{};
  MarlAuthInfo defaultAuth{};
  // Without defaults a null account fails with -2, while a null auth just leaves the stored auth
  // unchanged. With defaults a null auth becomes type 0, which clears the stored texts. The
  // defaults are locals, which works because the setters copy what they need.
  if (useDefaults) {
    if (account == nullptr) {
      defaultAccount.wType = 0;
      defaultAccount.iFormat = 3;
      account = &defaultAccount;
    }
    if (auth == nullptr) auth = &defaultAuth;
  }
  int rc = vorna_marlapi_set_account(a_pHandle, account);
  if (rc != 0) {
    VLOG_ERROR("vorna_marlapi_set_account_and_auth_info:vorna_marlapi_set_account failed, ret=%d",
               rc);
    return rc;
  }
  if (auth != nullptr) {
    rc = vorna_marlapi_set_auth_info(a_pHandle, auth);
    if (rc != 0) {
      VLOG_ERROR(
          "vorna_marlapi_set_account_and_auth_info:vorna_marlapi_set_auth_info failed, ret=%d", rc);
      return rc;
    }
  }
  return 0;
}

// The lenient form for initialisation; vorna_marlapi_set_dh_info treats a missing prime as an
// error, -2.
int vorna_marlapi_set_dh(VornaMarlHandle* a_pHandle, const char* dhPrimeHex) {
  if (a_pHandle == nullptr) return -1;
  if (dhPrimeHex == nullptr || dhPrimeHex[0] == 0) return 0;
  return vorna_marlapi_set_dh_info(a_pHandle, dhPrimeHex);
}

int vorna_marlapi_set_dh_info(VornaMarlHandle* a_pHandle, const char* dhPrimeHex) {
  if (a_pHandle == nullptr) return -1;
  if (dhPrimeHex == nullptr || dhPrimeHex[0] == 0) return -2;
  const int rc = marlapi_dh_setup(&a_pHandle->stDH, dhPrimeHex);
  if (rc == -2) {
    // The byte size of the prime as the set-up measures it: hex digits without leading zeros.
    const char* p = dhPrimeHex;
    while (*p == '0') ++p;
    // Two hex digits make a byte and an odd digit counts as a whole one: "00ABC" has three digits
    // left, so (3 + 1) / 2 gives 2 bytes.
    const int size = static_cast<int>((std::strlen(p) + 1) / 2);
    VLOG_ERROR(
        "vorna_marlapi_set_dh_info error! iSize(%d) <= 0 || iSize > "
        "TREFA_DH_MAX_BN_SIZE(%d)",
        size, kMarlDhMaxBnSize);
  } else if (rc == -39) {
    VLOG_ERROR("vorna_marlapi_set_dh_info error! 0 == NWex::DH_generate_key");
  }
  // Any failure frees what the set-up may have left behind, so no half-made DH state stays on the
  // handle.
  if (rc != 0) marlapi_dh_free(&a_pHandle->stDH);
  return rc;
}

void vorna_marlapi_set_client_type(VornaMarlHandle* a_pHandle, int32_t clientType) {
  if (a_pHandle == nullptr) return;
  a_pHandle->iClientType = clientType;
}

int vorna_marlapi_set_brel_version(VornaMarlHandle* a_pHandle, int, int) {
  if (a_pHandle == nullptr) return -1;
  // The slim encoding has one version; the arguments are accepted and ignored.
  a_pHandle->iHeadVersion = 1;
  a_pHandle->iBodyVersion = 1;
  return 0;
}

int vorna_marlapi_set_route_info(VornaMarlHandle* a_pHandle, int routeType,
                                 const VornaMarlRouteParam* route) {
  if (a_pHandle == nullptr) return -1;
  if (route == nullptr) return -2;
  VornaMarlRouteParam& r = a_pHandle->stRoute;
  // Only the fields of the chosen kind are copied. The type is stored after the switch, so an
  // unknown one, kVornaMarlRouteNone included, gives -2 and keeps the earlier route.
  switch (routeType) {
    case kVornaMarlRouteZone:
      r.stZone.dwTypeID = route->stZone.dwTypeID;
      r.stZone.dwZoneID = route->stZone.dwZoneID;
      break;
    case kVornaMarlRouteServer:
      r.stServer.ullServerID = route->stServer.ullServerID;
      r.stServer.dwServerType = route->stServer.dwServerType;
      break;
    case kVornaMarlRouteName:
      copyText(r.szName, sizeof r.szName, route->szName);
      break;
    default:
      return -2;
  }
  a_pHandle->iRouteType = routeType;
  return 0;
}

int vorna_marlapi_set_key_mode(VornaMarlHandle* a_pHandle, int keyMode) {
  if (a_pHandle == nullptr) return -1;
  if (keyMode != kVornaMarlKeyNone && keyMode != kVornaMarlKeyInAck) return -2;
  a_pHandle->iAcceptKeyMode = keyMode;
  return 0;
}

int vorna_marlapi_set_connection_factory(VornaMarlHandle* a_pHandle,
                                         VornaMarlConnectionFactory factory, void* context) {
  if (a_pHandle == nullptr) return -1;
  a_pHandle->pfnConnFactory = factory;
  // Removing the factory also drops its context, so no stale pointer stays behind.
  a_pHandle->pConnFactoryContext = factory == nullptr ? nullptr : context;
  return 0;
}

int vorna_marlapi_get_sstop_reason(VornaMarlHandle* a_pHandle, int* stopped, int* reason) {
  if (a_pHandle == nullptr) return -1;
  if (!a_pHandle->bInited) return -4;
  if (stopped == nullptr || reason == nullptr) return -2;
  *stopped = a_pHandle->iStopped;
  *reason = a_pHandle->iStopped ? a_pHandle->iStopReason : 0;
  return 0;
}

int vorna_marlapi_get_sstop_ex_error(VornaMarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  return a_pHandle->iStopExCode;
}

// An auth stop counts as a failed login unless its extra code is one of the two excepted values:
// with 0x10000001 the result is 0, with 0 it is 1.
int vorna_marlapi_is_auth_failed(VornaMarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  const uint32_t ex = static_cast<uint32_t>(a_pHandle->iStopExCode);
  return a_pHandle->iStopReason == kVornaMarlStopReasonAuth && ex != 0x10000001u &&
                 ex != 0x10000002u
             ? 1
             : 0;
}

// Points into the handle, so the caller must not free it or use it after the handle is destroyed.
MarlQueueInfo* vorna_marlapi_get_queue(VornaMarlHandle* a_pHandle) {
  return a_pHandle == nullptr ? nullptr : &a_pHandle->stQueue;
}

int64_t vorna_marlapi_get_changed_route(VornaMarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  // Reading the route also acknowledges the change, so a second call can no longer tell from the
  // flag that there was one. The server ID is returned whether or not the flag was set.
  a_pHandle->bRouteChanged = false;
  return static_cast<int64_t>(a_pHandle->stRelayInfo.ullServerID);
}

int vorna_marlapi_get_recv_len(VornaMarlHandle* a_pHandle) {
  return a_pHandle == nullptr ? -1 : a_pHandle->iReadyLen;
}

int vorna_marlapi_get_send_free_len(VornaMarlHandle* a_pHandle) {
  return a_pHandle == nullptr ? -1 : a_pHandle->iSendFreeLen;
}

int vorna_marlapi_get_unexpected_cmd(VornaMarlHandle* a_pHandle) {
  // Null and uninitialised handles both give -1, unlike the getters that report -4 for the latter.
  if (a_pHandle == nullptr || !a_pHandle->bInited) return -1;
  return a_pHandle->iUnexpectedCmd;
}

const char* vorna_marlapi_get_real_ip(VornaMarlHandle* a_pHandle) {
  // The text lives inside the handle and ends with it; a caller that needs it longer must copy it.
  return a_pHandle == nullptr ? nullptr : a_pHandle->szRealIP;
}

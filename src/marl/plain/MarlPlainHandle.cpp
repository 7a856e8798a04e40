// Lifecycle, settings and getters of the plain protocol client.

#include <cstring>
#include <new>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "brel/BrelError.h"
#include "brel/classic/MarlBody.h"
#include "brel/classic/MarlPkg.h"
#include "marl/plain/MarlPlainHandle.h"

// The tick is divided by 1000 with the remainder dropped, so a tick of 1234567 gives 1234. The
// phase times are kept in this unit.
int64_t marl_plain_now_ms() { return VBase::CTime::GetTimeTick() / 1000; }

// Makes the six codec records as a unit: either all exist afterwards or none do. marlapi_init_ex
// and the token setters dereference pstAuthExt without a null check and rely on this.
bool marl_plain_alloc_records(MarlHandle* h) {
  h->pstAuthExt = new (std::nothrow) MarlAuthExtInfo;
  h->pstCur = new (std::nothrow) MarlPkg;
  h->pstNext = new (std::nothrow) MarlPkg;
  h->pstBody = new (std::nothrow) MarlBody;
  h->pstSendPkg = new (std::nothrow) MarlPkg;
  h->pstDgramPkg = new (std::nothrow) MarlPkg;
  // The nothrow allocations leave a null pointer on failure, so one test after all six is enough.
  // The cleanup can then run on a partly filled set, because deleting a null pointer does nothing.
  if (h->pstAuthExt == nullptr || h->pstCur == nullptr || h->pstNext == nullptr ||
      h->pstBody == nullptr || h->pstSendPkg == nullptr || h->pstDgramPkg == nullptr) {
    marl_plain_free_records(h);
    return false;
  }
  h->pstAuthExt->init();
  h->pstCur->init();
  h->pstNext->init();
  // The body is a union, so it is zeroed as a block of bytes, whichever member is used later.
  std::memset(static_cast<void*>(h->pstBody), 0, sizeof(MarlBody));
  return true;
}

void marl_plain_free_records(MarlHandle* h) {
  delete h->pstAuthExt;
  delete h->pstCur;
  delete h->pstNext;
  delete h->pstBody;
  delete h->pstSendPkg;
  delete h->pstDgramPkg;
  // With the pointers nulled, a repeated call deletes only null pointers.
  h->pstSendPkg = nullptr;
  h->pstDgramPkg = nullptr;
  h->pstAuthExt = nullptr;
  h->pstCur = nullptr;
  h->pstNext = nullptr;
  h->pstBody = nullptr;
}

// The sticky network error belongs to the connection being dropped, so it is cleared along with
// it; otherwise the next connection would start with the old failure.
void marl_plain_release_connection(MarlHandle* h) {
  delete h->pConn;
  h->pConn = nullptr;
  h->iNetError = 0;
}

// Nothing in the handle changes unless the text has a NUL within its first 256 bytes, so the
// longest account is 255 characters. The type mapping depends on iAuthType at the time of the
// call.
int marl_plain_store_account(MarlHandle* h, uint16_t type, const char* text, uint64_t uid) {
  const void* nul = std::memchr(text, '\0', kPlainAccountSize);
  if (nul == nullptr) {
    VLOG_ERROR("marlapi_set_account buffer size error: srcSize:%d, iSize:%d", kPlainAccountSize,
               kPlainAccountSize);
    return -21;
  }
  // These auth types carry the account kinds 2 and 3 under their own numbers.
  const int auth = h->iAuthType;
  // The numbers cross over: kind 2 becomes 4099 and kind 3 becomes 4098. Other kinds, and all
  // kinds under other auth types, are stored unchanged.
  if (auth == kPlainAuthTypeAll || auth == 4100 || auth == 4105 || auth == 4112) {
    if (type == 2) {
      type = 4099;
    } else if (type == 3) {
      type = 4098;
    }
  }
  h->wAccountType = type;
  h->bAccountFormat = 3;
  // Clearing the whole field first keeps the tail of a longer, earlier account from staying behind
  // the new one.
  std::memset(h->szAccount, 0, sizeof(h->szAccount));
  // The + 1 takes the NUL along: for "abc" the distance is 3 and 4 bytes are copied.
  std::memcpy(h->szAccount, text, static_cast<const char*>(nul) - text + 1);
  h->ullAccountUid = uid;
  return 0;
}

void marl_plain_store_access_token(MarlHandle* h, const uint8_t* token, int length) {
  MarlAuthExtInfo& ext = *h->pstAuthExt;
  if (length > 0) {
    ext.stATK.init();
    ext.stATK.wSize = static_cast<uint16_t>(length);
    std::memcpy(ext.stATK.szData, token, length);
    ext.bHasATK = 1;
  } else {
    // Only the presence flag is dropped; the old token bytes stay in the block until the next
    // store with a positive length.
    ext.bHasATK = 0;
  }
}

// The new handle has its codec records but no stream buffers and is not yet initialized;
// marlapi_init_ex has to follow. The caller's pointer is written only on success, so after -2 or
// -3 it keeps its earlier value.
int marlapi_create(MarlHandle** a_ppHandle) {
  if (a_ppHandle == nullptr) return -2;
  MarlHandle* h = new (std::nothrow) MarlHandle();
  if (h == nullptr) return -3;
  if (!marl_plain_alloc_records(h)) {
    delete h;
    return -3;
  }
  *a_ppHandle = h;
  return 0;
}

// Checks the key mode and encryption method together and may change the method. It works on values
// already stored in the handle, and a refused value is not rolled back.
int marlapi_normalize(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  MarlHandle* h = a_pHandle;
  if (h->iKeyMode < kMarlKeyNone || h->iKeyMode > kMarlKeyRawDh) {
    VLOG_ERROR("marlapi_normalize a_pHandle->iKeyMode invalid:%d, ", h->iKeyMode);
    return -30;
  }
  // This comes before the adjustment for kMarlKeyNone, so method 1 or 2 is refused with -29 even
  // when no key is to be used.
  if (h->stCipher.iEncMethod == 1 || h->stCipher.iEncMethod == 2) {
    VLOG_ERROR("marlapi_normalize a_pHandle->iEncMethod invalid:%d, ", h->stCipher.iEncMethod);
    return -29;
  }
  // Without a key exchange there is no session key to encrypt with, so the method is forced to
  // none whatever the caller chose.
  if (h->iKeyMode == kMarlKeyNone) h->stCipher.iEncMethod = kMarlEncNone;
  return 0;
}

// Puts the handle into its starting state and then builds the buffers. Settings made earlier for
// the app id, route type, protocol versions, auth extension or SYN mask are reset here, so their
// setters have to be called afterwards.
int marlapi_init_ex(MarlHandle* a_pHandle, int a_iServiceID, int a_iClientType, int a_iAuthType,
                    int a_iEncMethod, int a_iKeyMode, int a_iSendBuffLen, int a_iRecvBuffLen,
                    int a_iNormalize) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("marlapi_init_ex NULL == a_pHandle");
    return -1;
  }
  MarlHandle* h = a_pHandle;
  // A second call without marlapi_fini in between succeeds but ignores all its arguments, so new
  // buffer lengths or keys need a marlapi_fini first.
  if (h->bInited) {
    VLOG_EVENT("marlapi_init_ex iInited");
    return 0;
  }
  if (a_iSendBuffLen < 1 || a_iRecvBuffLen < 1) {
    VLOG_ERROR("marlapi_init_ex a_iSendBuffLen(%d) or a_iRecvBuffLen(%d) <=0", a_iSendBuffLen,
               a_iRecvBuffLen);
    return -2;
  }
  // marl_plain_init_buffer receives just the handle, so the lengths have to be stored before it
  // runs.
  h->iSendLen = a_iSendBuffLen;
  h->iRecvLen = a_iRecvBuffLen;
  // A handle started before and finished holds no connection any more; one that was never
  // finished may still hold one, which is closed rather than leaked.
  marl_plain_release_connection(h);
  h->iState = kPlainIdle;
  h->bRelay = false;
  h->iServiceID = a_iServiceID;
  h->iClientType = a_iClientType;
  // Only the low 16 bits are kept: 0x11004 becomes 0x1004, which is 4100, one of the types
  // marl_plain_store_account maps specially.
  h->iAuthType = a_iAuthType & 0xFFFF;
  h->stCipher.iEncMethod = a_iEncMethod;
  h->iKeyMode = a_iKeyMode;
  // A session key from an earlier use of the handle must not carry over into the next session.
  marlapi_clear_session_key(&h->stCipher);
  h->iNetError = 0;
  h->wAppIDLen = 0;
  std::memset(h->szAppID, 0, sizeof(h->szAppID));
  h->pstAuthExt->init();
  h->iRouteType = kMarlRouteNone;
  h->iHeadVersion = kPlainDefaultHeadVersion;
  h->iBodyVersion = kPlainDefaultBodyVersion;
  h->iLastSocketError = 0;
  h->llStartMs = h->llConnectedMs = h->llKeyDoneMs = h->llAuthDoneMs = h->llLastDoneStepMs = 0;
  h->dwSynTransMask = 0;
  h->dwBingoTransMask = 0;
  h->iMergeCount = 0;
  h->pMergeNext = nullptr;
  h->dwSequence = 1;
  // With a_iNormalize at 0 the method and key mode are kept exactly as given. A later
  // marlapi_set_security_info ends with the same check, provided it gets that far.
  if (a_iNormalize != 0) {
    const int rc = marlapi_normalize(h);
    if (rc != 0) {
      VLOG_ERROR("marlapi_init_ex marlapi_normalize iRet:%d", rc);
      return rc;
    }
  }
  // Whatever code the buffer step returns, the caller sees -3; the original value appears only in
  // the log.
  const int rc = marl_plain_init_buffer(h);
  if (rc != 0) {
    VLOG_ERROR("marlapi_init_ex marlapi_init_buffer iRet:%d", rc);
    return -3;
  }
  // Set last, so after any earlier error return the handle still counts as uninitialized and
  // marlapi_init_ex can be tried again.
  h->bInited = true;
  h->bFinished = false;
  return 0;
}

// Ends a session but keeps the handle and its codec records, so marlapi_init_ex can start it
// again. It does not require the handle to be initialized.
int marlapi_fini(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("marlapi_fini NULL == a_pHandle");
    return -1;
  }
  MarlHandle* h = a_pHandle;
  marl_plain_free_buffers(h);
  delete[] h->pszStartTransData;
  // The setter allocates only when this pointer is null, so it has to be cleared after the delete;
  // the same holds for pszTraceID below.
  h->pszStartTransData = nullptr;
  h->iStartTransDataLen = 0;
  delete[] h->pszTraceID;
  h->pszTraceID = nullptr;
  h->iTraceIDLen = 0;
  marlapi_dh_free(&h->stDh);
  h->bFinished = true;
  h->bInited = false;
  h->iNetError = 0;
  return 0;
}

// The slot is picked by the auth type at the time of the call, so the type has to be set first.
// The id is kept as bytes plus a length, without a NUL, which lets a full 64 bytes fit; 65 gives
// -5.
int marlapi_set_appid(MarlHandle* a_pHandle, const char* a_pszAppID, int a_iLen) {
  if (a_pHandle == nullptr) return -1;
  if (a_pszAppID == nullptr || a_iLen < 0) return -2;
  if (a_iLen >= kPlainAppIdSize + 1) return -5;
  MarlHandle* h = a_pHandle;
  if (h->iAuthType != 0) {
    std::memcpy(h->szAppID, a_pszAppID, a_iLen);
    h->wAppIDLen = static_cast<uint16_t>(a_iLen);
  } else {
    std::memcpy(h->szAppID2, a_pszAppID, a_iLen);
    h->wAppID2Len = static_cast<uint16_t>(a_iLen);
  }
  return 0;
}

void marlapi_set_client_type(MarlHandle* a_pHandle, int a_iClientType) {
  if (a_pHandle != nullptr) a_pHandle->iClientType = a_iClientType;
}

int marlapi_set_brel_version(MarlHandle* a_pHandle, int a_iHeadVersion, int a_iBodyVersion) {
  if (a_pHandle == nullptr) return -1;
  // Out-of-range versions are pulled to the nearest limit rather than refused: a head version of 0
  // becomes 1 and 20 becomes 11, while a body version of 20 becomes 12.
  auto clamp = [](int v, int hi) { return v < 1 ? 1 : (v > hi ? hi : v); };
  a_pHandle->iHeadVersion = clamp(a_iHeadVersion, kPlainDefaultHeadVersion);
  a_pHandle->iBodyVersion = clamp(a_iBodyVersion, kPlainDefaultBodyVersion);
  return 0;
}

int marlapi_set_route_info(MarlHandle* a_pHandle, int a_iRouteType,
                           const MarlRouteParam* a_pstRoute) {
  if (a_pHandle == nullptr) return -1;
  if (a_pstRoute == nullptr) return -2;
  MarlHandle* h = a_pHandle;
  // Each case copies only the member its type uses; the other members of stRoute keep what earlier
  // calls put there.
  switch (a_iRouteType) {
    case kMarlRouteZone:
      h->stRoute.stZone = a_pstRoute->stZone;
      break;
    case kMarlRouteServer:
      h->stRoute.ullServerID = a_pstRoute->ullServerID;
      break;
    case kMarlRouteName:
      std::memcpy(h->stRoute.szName, a_pstRoute->szName, 128);
      break;
    case kMarlRouteNameData:
      std::memcpy(h->stRoute.szValue, a_pstRoute->szValue, 256);
      break;
    default:
      return -2;
  }
  // Stored only after a known type has been copied, so an unknown type returns -2 and leaves the
  // earlier route in force.
  h->iRouteType = a_iRouteType;
  return 0;
}

int marlapi_set_trace_context(MarlHandle* a_pHandle, const char* a_pszData, int a_iDataLen) {
  if (a_pHandle == nullptr) return -1;
  if (a_pszData == nullptr || a_iDataLen < 1 || a_iDataLen > kPlainTraceIdSize) {
    VLOG_WARNING(
        "marlapi_set_trace_context pszData(%p), iDataLen(%d), TREFA_MAX_TRACE_ID_LENGTH(%d)",
        static_cast<const void*>(a_pszData), a_iDataLen, kPlainTraceIdSize);
    return -2;
  }
  MarlHandle* h = a_pHandle;
  // The buffer is made once at its full 64 bytes, so later calls with any accepted length reuse
  // it. No NUL is added; iTraceIDLen marks the end.
  if (h->pszTraceID == nullptr) {
    h->pszTraceID = new (std::nothrow) uint8_t[kPlainTraceIdSize];
    if (h->pszTraceID == nullptr) return -3;
  }
  std::memcpy(h->pszTraceID, a_pszData, a_iDataLen);
  h->iTraceIDLen = a_iDataLen;
  return 0;
}

namespace {

// The checks every extended call makes first.
int checkExtended(MarlHandle* h, const char* call) {
  // The null test has to come first because the mode flag is read from the handle. Callers return
  // any nonzero result at once, so a handle without bExtended gets -51 before its settings are
  // touched.
  if (h == nullptr) {
    VLOG_ERROR("%s NULL == a_pHandle", call);
    return -1;
  }
  return h->bExtended ? 0 : -51;
}

}  // namespace

// marlapi_set_appid and marl_plain_store_account look at iAuthType only when they are called, so
// changing the type later does not move an app id or remap an account already stored.
int marlapi_set_authtype(MarlHandle* a_pHandle, int a_iAuthType) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("marlapi_set_authtype NULL == a_pHandle");
    return -1;
  }
  // Stored before the mode check: the next AUTH_REQ uses it either way.
  a_pHandle->iAuthType = a_iAuthType & 0xFFFF;
  // Here -51 reports the missing extended mode; it does not mean the type was refused.
  return a_pHandle->bExtended ? 0 : -51;
}

int marlapi_set_auth_extInfo(MarlHandle* a_pHandle, const char* a_pszExtInfo, int a_iInfoLen) {
  const int rc = checkExtended(a_pHandle, "marlapi_set_auth_extInfo");
  if (rc != 0) return rc;
  if (a_pszExtInfo == nullptr || a_iInfoLen < 1) {
    VLOG_ERROR("marlapi_set_auth_extInfo NULL == pszExtInfo, iInfoLen:%d", a_iInfoLen);
    return -2;
  }
  // A text of exactly 256 bytes is accepted and 257 is refused. The size travels in wSize, so no
  // room is needed for a NUL.
  if (a_iInfoLen >= kPlainTokenSize + 1) {
    VLOG_ERROR("marlapi_set_auth_extInfo iInfoLen(%d) > TREFA_MAX_TOKEN_SIZE(%d)", a_iInfoLen,
               kPlainTokenSize);
    return -2;
  }
  MarlAuthExtInfo& ext = *a_pHandle->pstAuthExt;
  // The block is reset before the copy so nothing of a previous, longer text remains; bHasRSV is
  // raised only once the block is filled.
  ext.stRSV.init();
  ext.stRSV.wSize = static_cast<uint16_t>(a_iInfoLen);
  std::memcpy(ext.stRSV.szData, a_pszExtInfo, a_iInfoLen);
  ext.bHasRSV = 1;
  return 0;
}

int marlapi_set_refresh_token(MarlHandle* a_pHandle, const char* a_pszToken, int a_iLen,
                              int a_iExpire) {
  const int rc = checkExtended(a_pHandle, "marlapi_set_refresh_token");
  if (rc != 0) return rc;
  if (a_pszToken == nullptr || a_iLen < 1) return -2;
  // The expiry is stored unsigned, where -1 would turn into 4294967295, so negative values are
  // refused before the conversion.
  if (a_iExpire < 0) {
    VLOG_ERROR("marlapi_set_refresh_token iExpire(%d) < 0", a_iExpire);
    return -2;
  }
  if (a_iLen >= kPlainTokenSize + 1) {
    VLOG_ERROR("marlapi_set_refresh_token iRefreshTokenLen(%d) > TREFA_MAX_TOKEN_SIZE(%d)", a_iLen,
               kPlainTokenSize);
    return -2;
  }
  MarlAuthExtInfo& ext = *a_pHandle->pstAuthExt;
  ext.stRTK.init();
  ext.stRTK.dwExpire = static_cast<uint32_t>(a_iExpire);
  ext.stRTK.wSize = static_cast<uint16_t>(a_iLen);
  std::memcpy(ext.stRTK.szData, a_pszToken, a_iLen);
  ext.bHasRTK = 1;
  return 0;
}

// Both settings are stored before anything is checked, so they stay in the handle when an error is
// returned. For raw Diffie-Hellman the key pair is made here, ahead of the handshake.
int marlapi_set_security_info(MarlHandle* a_pHandle, int a_iEncMethod, int a_iKeyMode,
                              const char* a_pszDhPrimeHex) {
  const int rc = checkExtended(a_pHandle, "marlapi_set_security_info");
  if (rc != 0) return rc;
  MarlHandle* h = a_pHandle;
  h->stCipher.iEncMethod = a_iEncMethod;
  h->iKeyMode = a_iKeyMode;
  if (a_iKeyMode == kMarlKeyRawDh) {
    // marlapi_set_dh_info: only key modes 3 and 4 make a key pair.
    int dhRc = 0;
    // A missing or empty prime gets the same -2 as one of unusable size, but without calling the
    // setup; only the general error line below is logged.
    if (a_pszDhPrimeHex == nullptr || a_pszDhPrimeHex[0] == '\0') {
      dhRc = -2;
    } else {
      dhRc = marlapi_dh_setup(&h->stDh, a_pszDhPrimeHex);
      if (dhRc == -2) {
        // Two hex digits make one byte, and the + 1 rounds an odd count up: 5 digits count as 3
        // bytes, 256 digits as 128.
        VLOG_ERROR("marlapi_set_dh_info error! iSize(%d) <= 0 || iSize > TREFA_DH_MAX_BN_SIZE(%d)",
                   static_cast<int>(std::strlen(a_pszDhPrimeHex) + 1) / 2, kMarlDhMaxBnSize);
      } else if (dhRc != 0) {
        VLOG_ERROR("marlapi_set_dh_info error! 0 == NWex::DH_generate_key");
      }
    }
    if (dhRc != 0) {
      VLOG_ERROR("marlapi_set_security_info | marlapi_set_dh_info  error, return %d(%s)\n", dhRc,
                 marlapi_error_string(dhRc));
      return dhRc;
    }
  }
  // Runs last and decides the result, so a successful key setup can still end in -29 for a refused
  // encryption method.
  return marlapi_normalize(h);
}

int marlapi_set_start_transdata(MarlHandle* a_pHandle, uint32_t a_dwReserve, const char* a_pszData,
                                int a_iDataLen) {
  const int rc = checkExtended(a_pHandle, "marlapi_set_start_transdata");
  if (rc != 0) return rc;
  MarlHandle* h = a_pHandle;
  // Stored ahead of the data checks, so a call without data still updates the reserve value even
  // though it returns -2.
  h->dwSynReserve = a_dwReserve;
  if (a_pszData == nullptr || a_iDataLen < 1) {
    VLOG_ERROR("marlapi_set_start_transdata NULL == pszData, iDataLen:%d", a_iDataLen);
    return -2;
  }
  if (a_iDataLen >= kPlainTransDataSize + 1) {
    VLOG_ERROR("marlapi_set_start_transdata iDataLen(%d) > TREFA_MAX_TRANS_DATA_LENGTH(%d)",
               a_iDataLen, kPlainTransDataSize);
    return -2;
  }
  // Allocated once at the maximum size and reused until marlapi_fini frees it; the length alone
  // tells how much of it is current.
  if (h->pszStartTransData == nullptr) {
    h->pszStartTransData = new (std::nothrow) uint8_t[kPlainTransDataSize];
    if (h->pszStartTransData == nullptr) return -3;
  }
  std::memcpy(h->pszStartTransData, a_pszData, a_iDataLen);
  h->iStartTransDataLen = a_iDataLen;
  return 0;
}

int marlapi_set_syn_trans_mask(MarlHandle* a_pHandle, uint32_t a_dwMask) {
  const int rc = checkExtended(a_pHandle, "marlapi_set_syn_trans_mask");
  if (rc != 0) return rc;
  a_pHandle->dwSynTransMask = a_dwMask;
  VLOG_INFO("marlapi_set_syn_trans_mask, mask:%u", a_dwMask);
  return 0;
}

// The mask is readable only in state kPlainDone. That test precedes the pointer test, so a null
// a_pdwMask gives -19 before the session is established and -2 afterwards.
int marlapi_get_bingo_trans_mask(MarlHandle* a_pHandle, uint32_t* a_pdwMask) {
  const int rc = checkExtended(a_pHandle, "marlapi_get_bingo_trans_mask");
  if (rc != 0) return rc;
  if (a_pHandle->iState != kPlainDone) {
    VLOG_ERROR("marlapi_get_bingo_trans_mask no connection");
    return -19;
  }
  if (a_pdwMask == nullptr) return -2;
  *a_pdwMask = a_pHandle->dwBingoTransMask;
  VLOG_INFO("marlapi_get_bingo_trans_mask, mask:%u", a_pHandle->dwBingoTransMask);
  return 0;
}

int marlapi_get_sstop_reason(MarlHandle* a_pHandle, int* a_piStopped, int* a_piReason) {
  if (a_pHandle == nullptr) return -1;
  if (!a_pHandle->bInited) return -4;
  if (a_piStopped == nullptr || a_piReason == nullptr) return -2;
  *a_piStopped = a_pHandle->bPeerStopped ? 1 : 0;
  // The reason is written only when the peer has stopped the session; otherwise the caller's
  // variable is left untouched, so check *a_piStopped first.
  if (a_pHandle->bPeerStopped) *a_piReason = a_pHandle->iStopReason;
  return 0;
}

int marlapi_get_sstop_ex_error(MarlHandle* a_pHandle) {
  return a_pHandle == nullptr ? -1 : a_pHandle->iStopExCode;
}

// Stop reason 8 counts as an authentication failure unless the extended code is one of the two
// excluded values. Reason 8 with code 5 gives 1, while reason 8 with 0x10000001 gives 0. The code
// is stored signed and compared as unsigned.
int marlapi_is_auth_failed(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  const uint32_t ex = static_cast<uint32_t>(a_pHandle->iStopExCode);
  return a_pHandle->iStopReason == kPlainStopReasonAuth && ex != 0x10000001u && ex != 0x10000002u
             ? 1
             : 0;
}

// Reading acknowledges the change by clearing bRouteChanged, but the route value stays, so a
// second call returns the same number.
int64_t marlapi_get_changed_route(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  a_pHandle->bRouteChanged = false;
  return static_cast<int64_t>(a_pHandle->ullChangedRoute);
}

// Reports the recorded length without clearing bDataReady, so asking does not consume the notice.
int marlapi_get_recv_len(MarlHandle* a_pHandle) {
  return a_pHandle == nullptr ? -1 : a_pHandle->iRecvReadyLen;
}

int marlapi_get_send_free_len(MarlHandle* a_pHandle) {
  return a_pHandle == nullptr ? -1 : a_pHandle->iSendFreeLen;
}

// An uninitialized handle gives -1 just like a null one, so a stale command from before
// marlapi_fini is not reported.
int marlapi_get_unexpected_cmd(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr || !a_pHandle->bInited) return -1;
  return a_pHandle->iUnexpectedCmd;
}

// nullptr also means that there is no connection object at the moment, not only that the handle is
// null.
const char* marlapi_get_real_ip(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr || a_pHandle->pConn == nullptr) return nullptr;
  return a_pHandle->pConn->get_real_ip();
}

// marlapi_init_ex zeroes all five times, so a 0 means the phase has not been recorded since then.
int marlapi_get_phase_times(MarlHandle* a_pHandle, MarlPhaseTimes* a_pstTimes) {
  if (a_pHandle == nullptr) return -1;
  if (a_pstTimes == nullptr) return -2;
  a_pstTimes->llStart = a_pHandle->llStartMs;
  a_pstTimes->llConnected = a_pHandle->llConnectedMs;
  a_pstTimes->llKeyDone = a_pHandle->llKeyDoneMs;
  a_pstTimes->llAuthDone = a_pHandle->llAuthDoneMs;
  a_pstTimes->llLastDoneStep = a_pHandle->llLastDoneStepMs;
  return 0;
}

// Hands out the values of the last recorded heartbeat; nothing is read from the network here. All
// five outputs are required, and on -2 none is written and the heartbeat flag stays as it was.
int marlapi_recv_heart(MarlHandle* a_pHandle, uint32_t* a_pdwSeq, uint64_t* a_pullTimeStamp,
                       uint32_t* a_pdwReserve1, uint32_t* a_pdwReserve2, uint32_t* a_pdwReserve3) {
  if (a_pHandle == nullptr) return -1;
  if (a_pdwSeq == nullptr || a_pullTimeStamp == nullptr || a_pdwReserve1 == nullptr ||
      a_pdwReserve2 == nullptr || a_pdwReserve3 == nullptr) {
    return -2;
  }
  *a_pdwSeq = a_pHandle->dwHeartSeq;
  *a_pullTimeStamp = a_pHandle->ullHeartTimeStamp;
  *a_pdwReserve1 = a_pHandle->dwHeartReserve1;
  *a_pdwReserve2 = a_pHandle->dwHeartReserve2;
  *a_pdwReserve3 = a_pHandle->dwHeartReserve3;
  // Only the notice is cleared. The values remain, so another call returns 0 with the same
  // numbers; the return code does not tell whether a new heartbeat came in.
  a_pHandle->bHeartbeat = false;
  return 0;
}

// The calls of the plain client that take the records shared with the slim client: the
// account, the queue position and the event report. The codec's records are not visible here
// (see MarlPlainHandle.h).

#include "marl/plain/MarlPlainApi.h"

#include <new>

#include "base/storage/log/Log.h"
#include "marl/plain/MarlPlainHandle.h"

// iState is compared with the kPlain names in this client, while users of the shared records know
// the kMarl names. Renumbering one side alone stops the build here instead of shifting states
// silently.
static_assert(kPlainIdle == kMarlStateIdle && kPlainTcpSyning == kMarlStateTcpSyning &&
                  kPlainKeySyning == kMarlStateKeySyning && kPlainAuthing == kMarlStateAuthing &&
                  kPlainReady == kMarlStateReady && kPlainDone == kMarlStateDone &&
                  kPlainStopped == kMarlStateStopped,
              "the client numbers its states as the shared records do");
// marlapi_set_account passes szValue on without a length, so both sides have to agree on its size.
static_assert(kPlainAccountSize == kMarlAccountValueSize, "one account text size");

int marlapi_set_account(MarlHandle* a_pHandle, const MarlAccount* a_pstAccount) {
  if (a_pHandle == nullptr) return -1;
  if (a_pstAccount == nullptr) return -2;
  return marl_plain_store_account(a_pHandle, a_pstAccount->wType, a_pstAccount->szValue,
                                  a_pstAccount->ullUid);
}

int marlapi_set_account_ex(MarlHandle* a_pHandle, const MarlAccount* a_pstAccount,
                           const char* a_pszAccessToken, int a_iAccessTokenLen) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("marlapi_set_account_ex NULL == a_pHandle");
    return -1;
  }
  // Tested before the other arguments, so a handle from plain marlapi_create gets -51 even when
  // the account is null as well.
  if (!a_pHandle->bExtended) return -51;
  if (a_pstAccount == nullptr || a_iAccessTokenLen < 0) return -2;
  // Same as a length above kPlainTokenSizeBig: a token of exactly that size is still accepted.
  if (a_iAccessTokenLen >= kPlainTokenSizeBig + 1) {
    VLOG_ERROR("marlapi_set_account iAccessTokenLen(%d) > TREFA_MAX_TOKEN_SIZE_BIG(%d)",
               a_iAccessTokenLen, kPlainTokenSizeBig);
    return -2;
  }
  // A null token is allowed when its length is 0; the store call below then receives a null
  // pointer with length 0.
  if (a_iAccessTokenLen > 0 && a_pszAccessToken == nullptr) return -2;
  // The account goes first, and the token is stored only once it was accepted. All token checks
  // are done by now, so a bad token leaves the old account in place.
  const int rc = marlapi_set_account(a_pHandle, a_pstAccount);
  if (rc != 0) {
    VLOG_ERROR("marlapi_set_account  error, return %d(%s)\n", rc, marlapi_error_string(rc));
    return rc;
  }
  VLOG_INFO("marlapi_set_account, auth:%d, account:%d", a_pHandle->iAuthType,
            a_pHandle->wAccountType);
  marl_plain_store_access_token(a_pHandle, reinterpret_cast<const uint8_t*>(a_pszAccessToken),
                                a_iAccessTokenLen);
  return 0;
}

int marlapi_create_and_init(MarlHandle** a_ppHandle, int a_iServiceID, int a_iAuthType,
                            const char* a_pszAppID, int a_iAppIDLen, int a_iSendBuffLen,
                            int a_iRecvBuffLen, const MarlAccount* a_pstAccount,
                            const char* a_pszAccessToken, int a_iAccessTokenLen) {
  if (a_ppHandle == nullptr) {
    VLOG_ERROR("marlapi_create_and_init NULL == a_ppHandle");
    return -1;
  }
  if (a_pstAccount == nullptr) {
    VLOG_ERROR("marlapi_create_and_init NULL == a_pstAccount");
    return -2;
  }
  if (a_pszAppID == nullptr || a_iAppIDLen < 1) {
    VLOG_ERROR("marlapi_create_and_init a_pszAppID:%p, a_iAppIDLen:%d",
               static_cast<const void*>(a_pszAppID), a_iAppIDLen);
    return -2;
  }
  int rc = marlapi_create(a_ppHandle);
  if (rc != 0) {
    VLOG_ERROR("marlapi_create_and_init | marlapi_create  error, return %d(%s)\n", rc,
               marlapi_error_string(rc));
    return rc;
  }
  // From here on the handle belongs to the caller even if a later step fails: the error returns
  // leave it in *a_ppHandle, and marlapi_destroy is what frees it.
  MarlHandle* h = *a_ppHandle;
  // Must precede marlapi_set_account_ex, which answers -51 on a handle without this mark.
  h->bExtended = true;
  // Encryption method and key mode start at 0, which for the key mode is kMarlKeyNone. A caller
  // wanting others sets them afterwards with marlapi_set_security_info, which the mark above makes
  // available.
  rc = marlapi_init_ex(h, a_iServiceID, kPlainCreateAndInitClientType, a_iAuthType, 0, 0,
                       a_iSendBuffLen, a_iRecvBuffLen, 0);
  if (rc != 0) {
    VLOG_ERROR("marlapi_create_and_init | marlapi_init_ex  error, return %d(%s)\n", rc,
               marlapi_error_string(rc));
    return rc;
  }
  rc = marlapi_set_account_ex(h, a_pstAccount, a_pszAccessToken, a_iAccessTokenLen);
  if (rc != 0) {
    VLOG_ERROR("marlapi_create_and_init | marlapi_set_account_ex  error, return %d(%s)\n", rc,
               marlapi_error_string(rc));
    return rc;
  }
  rc = marlapi_set_appid(h, a_pszAppID, a_iAppIDLen);
  if (rc != 0) {
    VLOG_ERROR("marlapi_create_and_init | marlapi_set_appid  error, return %d(%s)\n", rc,
               marlapi_error_string(rc));
    return rc;
  }
  return 0;
}

int marlapi_destroy(MarlHandle** a_ppHandle) {
  if (a_ppHandle == nullptr) {
    VLOG_ERROR("marlapi_destroy NULL == a_ppHandle");
    return -2;
  }
  MarlHandle* h = *a_ppHandle;
  // After a successful destroy the caller's pointer is null, so a second call through it ends here
  // with -1 instead of freeing twice. Other copies of the handle pointer are not reset.
  if (h == nullptr) {
    VLOG_ERROR("marlapi_destroy NULL == *a_ppHandle");
    return -1;
  }
  // No socket outlives its handle.
  marl_plain_release_connection(h);
  // A caller may have called marlapi_fini already; bFinished keeps it from running again.
  if (!h->bFinished) marlapi_fini(h);
  marl_plain_free_records(h);
  // Still null if marlapi_get_queue was never called, which delete accepts.
  delete h->pstQueueOut;
  delete h;
  *a_ppHandle = nullptr;
  return 0;
}

// Copies the queue fields into a record that the handle owns, created on first use. Every call
// returns the same record with fresh values, so callers must not free it, nor use it after
// marlapi_destroy. Null means a null handle or no memory.
MarlQueueInfo* marlapi_get_queue(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return nullptr;
  if (a_pHandle->pstQueueOut == nullptr) {
    a_pHandle->pstQueueOut = new (std::nothrow) MarlQueueInfo();
    if (a_pHandle->pstQueueOut == nullptr) return nullptr;
  }
  MarlQueueInfo* q = a_pHandle->pstQueueOut;
  q->iPos = a_pHandle->iQueuePos;
  q->iQueueLen = a_pHandle->iQueueLen;
  q->iEstimateTime = a_pHandle->iQueueTime;
  return q;
}

// Runs one step of the state machine and then translates the handle's flags into event bits. It
// has to be called repeatedly, since each call makes a single marl_plain_run_state call.
int marlapi_update(MarlHandle* a_pHandle, MarlEvent* a_pstEvent) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("marlapi_update NULL == a_pHandle");
    return -1;
  }
  if (a_pstEvent == nullptr) {
    VLOG_ERROR("marlapi_update NULL == a_pstEvent");
    return -2;
  }
  MarlHandle* h = a_pHandle;
  // These two describe the coming step only, so they are cleared before it. The other flags are
  // not reset here and are reported as they stand.
  h->bDataReady = false;
  h->bSendSpace = false;
  // Cleared before the step so that an early error return leaves an empty record, not the events
  // of the previous tick.
  a_pstEvent->count = 0;
  a_pstEvent->bits = 0;
  const int rc = marl_plain_run_state(h);
  // These three codes do not end the update: the events are still collected and the call returns
  // 0, so the caller learns about them through the bits. Any other non-zero code is returned with
  // no events raised.
  if (rc != 0 && rc != -38 && rc != -28 && rc != -11) return rc;
  // count goes up once per raised bit: data ready together with a heartbeat reply gives two bits
  // and a count of 2.
  auto raise = [a_pstEvent](bool condition, int bit) {
    if (!condition) return;
    a_pstEvent->bits |= bit;
    a_pstEvent->count += 1;
  };
  raise(h->bServerFull, kMarlEventServerFull);
  raise(h->bPeerStopped, kMarlEventPeerStopped);
  // Being queued is reported only in the ready state; in other states bQueued is ignored.
  raise(h->iState == kPlainReady && h->bQueued, kMarlEventQueued);
  raise(h->bDataReady, kMarlEventDataReady);
  raise(h->bSendSpace, kMarlEventSendSpace);
  raise(h->bTokenRefreshed, kMarlEventTokenRefreshed);
  raise(h->bRouteChanged, kMarlEventRouteChanged);
  raise(h->bHeartbeat, kMarlEventHeartbeatReply);
  // The connection is asked directly because no handle flag tracks datagrams. A
  // marlapi_tcp_connection always answers false, so this event needs another kind of connection.
  if (h->pConn != nullptr && h->pConn->has_udp_data()) {
    VLOG_DEBUG("Has udp in");
    raise(true, kMarlEventUdpData);
  }
  return 0;
}

#pragma once

// The plain protocol client `marlapi`: a polled, single-threaded client of the Marl connection
// protocol over one stream (TCP, or the user-space TCP for "lwip" URLs), with the classic
// encoding. Create and initialise a handle, set it up, start it, call marlapi_update on every
// tick until the session runs (state 5), then move data with the send and peek calls.

#include "marl/common/MarlCommon.h"
#include "marl/plain/MarlPlainCalls.h"

int marlapi_create_and_init(MarlHandle** a_ppHandle, int a_iServiceID, int a_iAuthType,
                            const char* a_pszAppID, int a_iAppIDLen, int a_iSendBuffLen,
                            int a_iRecvBuffLen, const MarlAccount* a_pstAccount,
                            const char* a_pszAccessToken, int a_iAccessTokenLen);
int marlapi_set_account(MarlHandle* a_pHandle, const MarlAccount* a_pstAccount);
int marlapi_set_account_ex(MarlHandle* a_pHandle, const MarlAccount* a_pstAccount,
                           const char* a_pszAccessToken, int a_iAccessTokenLen);
MarlQueueInfo* marlapi_get_queue(MarlHandle* a_pHandle);
int marlapi_update(MarlHandle* a_pHandle, MarlEvent* a_pstEvent);

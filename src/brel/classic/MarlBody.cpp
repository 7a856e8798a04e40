/*
 * Expands the field lists into pack and unpack code for each body record and for the union that
 * dispatches on the command, then wraps raw memory in a cursor for callers without one.
 */
#include "brel/classic/MarlBody.h"

// Nested records cap the cut version again: an ACK at 11 packs its MarlAuthRsp at 4, with ullUid;
// at 3 ullUid is left out.
BREL_DEFINE_RECORD(MarlAuthAccount, MARL_AUTH_ACCOUNT_FIELDS)
BREL_DEFINE_RECORD(MarlAuthRsp, MARL_AUTH_RSP_FIELDS)
BREL_DEFINE_RECORD(MarlAckBody, MARL_ACK_BODY_FIELDS)
BREL_DEFINE_RECORD(MarlAuthReq, MARL_AUTH_REQ_FIELDS)
BREL_DEFINE_RECORD(MarlWait, MARL_WAIT_FIELDS)
BREL_DEFINE_RECORD(MarlCStop, MARL_RESERVED_ONLY_FIELDS)
BREL_DEFINE_RECORD(MarlAuthRefreshReq, MARL_RESERVED_ONLY_FIELDS)
BREL_DEFINE_RECORD(MarlSStop, MARL_SSTOP_FIELDS)
BREL_DEFINE_RECORD(MarlBingo, MARL_BINGO_FIELDS)
BREL_DEFINE_RECORD(MarlAuthRefreshNotify, MARL_AUTH_REFRESH_NOTIFY_FIELDS)
BREL_DEFINE_RECORD(MarlRouteChange, MARL_ROUTE_CHANGE_FIELDS)
BREL_DEFINE_RECORD(MarlAccessToken, MARL_ACCESS_TOKEN_FIELDS)
BREL_DEFINE_RECORD(MarlAuthToken, MARL_AUTH_TOKEN_FIELDS)
BREL_DEFINE_RECORD(MarlAuthExtInfo, MARL_AUTH_EXT_INFO_FIELDS)
BREL_DEFINE_UNION(MarlBody, MARL_BODY_MEMBERS)

int MarlBody::packToBuffer(uint32_t command, void* mem, size_t size, size_t* used,
                           uint16_t cutVer) {
  // This return leaves *used untouched.
  if (mem == nullptr) return BREL_ERR_NULL_PARAM;
  BrelWriteBuf buf(mem, size);
  // A command outside the member list succeeds and writes nothing.
  const int rc = pack(command, buf, cutVer);
  if (used != nullptr) *used = buf.pos();
  return rc;
}

int MarlBody::unpackFromBuffer(uint32_t command, const void* mem, size_t size, size_t* used,
                               uint16_t cutVer) {
  if (mem == nullptr) return BREL_ERR_NULL_PARAM;
  BrelReadBuf buf(mem, size);
  const int rc = unpack(command, buf, cutVer);
  // Trailing bytes are no error; comparing *used with size reveals them.
  if (used != nullptr) *used = buf.pos();
  return rc;
}

int MarlAuthExtInfo::packToBuffer(void* mem, size_t size, size_t* used, uint16_t cutVer) {
  if (mem == nullptr) return BREL_ERR_NULL_PARAM;
  BrelWriteBuf buf(mem, size);
  // Cut versions 1 to 4 fail before any byte is written; 0 means 5.
  const int rc = pack(buf, cutVer);
  if (used != nullptr) *used = buf.pos();
  return rc;
}

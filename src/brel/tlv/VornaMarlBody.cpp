/*
 * Maps the command bodies to their wire form and back. One table per struct gives its fields
 * numeric ids and kinds, kBodyMembers does the same for the union with the command as the id, and
 * the macros at the end bind tables to types. Packing opens a frame, writes the member the command
 * selects and closes the frame; unpacking opens a frame, takes the integer form from it and reads
 * one field, whose id becomes the command. The union does not store its command, so the caller has
 * to carry it.
 */
#include "brel/tlv/VornaMarlBody.h"

namespace {

// The position in the table sets the presence bit: szAtk is the third entry, so its arrival shows
// as bit 2 (0x4) of dwPresenceMask.
const BrelTlvField kAuthRspFields[] = {
    BREL_TLV_STRUCT(VornaMarlAuthRsp, 1, stAccount),
    BREL_TLV_SCALAR(VornaMarlAuthRsp, 2, wAuthType),
    BREL_TLV_TEXT(VornaMarlAuthRsp, 3, szAtk),
    BREL_TLV_TEXT(VornaMarlAuthRsp, 4, szExtend),
};

// The flag comes first because the optional entry depends on it: a reader must know bHasAuthInfo
// before it reaches stAuthResInfo.
const BrelTlvField kAckBodyFields[] = {
    BREL_TLV_SCALAR(VornaMarlAckBody, 1, bHasAuthInfo),
    BREL_TLV_OPTIONAL(VornaMarlAckBody, 2, stAuthResInfo, bHasAuthInfo),
};

const BrelTlvField kWaitFields[] = {
    BREL_TLV_SCALAR(VornaMarlWait, 1, dwPosition),
    BREL_TLV_SCALAR(VornaMarlWait, 2, dwTotal),
    BREL_TLV_SCALAR(VornaMarlWait, 3, dwRoughTime),
};

const BrelTlvField kCStopFields[] = {
    BREL_TLV_SCALAR(VornaMarlCStop, 1, dwReserved),
};

const BrelTlvField kSStopFields[] = {
    BREL_TLV_SCALAR(VornaMarlSStop, 1, dwCode),
    BREL_TLV_SCALAR(VornaMarlSStop, 2, dwExErrCode),
};

const BrelTlvField kBingoFields[] = {
    BREL_TLV_STRUCT(VornaMarlBingo, 1, stRelayInfo),
    BREL_TLV_SCALAR(VornaMarlBingo, 2, bCompressMethod),
    BREL_TLV_SCALAR(VornaMarlBingo, 3, dwCompressLimit),
};

const BrelTlvField kAuthRefreshReqFields[] = {
    BREL_TLV_SCALAR(VornaMarlAuthRefreshReq, 1, dwReserved),
};

// wAtkLen goes ahead of szAtk, since the count decides how many of the 1024 bytes belong to the
// value. With wAtkLen 3 only the first three count.
const BrelTlvField kAuthRefreshNotifyFields[] = {
    BREL_TLV_SCALAR(VornaMarlAuthRefreshNotify, 1, wAuthType),
    BREL_TLV_COUNT(VornaMarlAuthRefreshNotify, 2, wAtkLen, szAtk),
    BREL_TLV_COUNTED(VornaMarlAuthRefreshNotify, 3, szAtk, wAtkLen),
    BREL_TLV_SCALAR(VornaMarlAuthRefreshNotify, 4, dwAtkExpireIn),
};

const BrelTlvField kRouteChangeFields[] = {
    BREL_TLV_SCALAR(VornaMarlRouteChange, 1, ullServerID),
};

// The members share storage, so packing with another command than the one the union was filled for
// would read the same bytes as a different type.
const BrelTlvField kBodyMembers[] = {
    BREL_TLV_MEMBER_SCALAR(VornaMarlBody, 0, chNull),
    BREL_TLV_MEMBER_SCALAR(VornaMarlBody, 0x1001, chSyn),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x1002, stAck),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x2001, stAuthReq),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x2002, stAuthRsp),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x3002, stWait),
    BREL_TLV_MEMBER_SCALAR(VornaMarlBody, 0x4013, chData),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x5001, stCStop),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x5002, stSStop),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x6002, stBingo),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x7001, stAuthRefreshReq),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x7002, stAuthRefreshNotify),
    BREL_TLV_MEMBER_STRUCT(VornaMarlBody, 0x8002, stRouteChange),
};

}  // namespace

// A new body struct needs its table, a descriptor here, an operations line below and an entry in
// kBodyMembers.
BREL_TLV_STRUCT_DESC(VornaMarlAuthRsp, kAuthRspFields);
BREL_TLV_STRUCT_DESC(VornaMarlAckBody, kAckBodyFields);
BREL_TLV_STRUCT_DESC(VornaMarlWait, kWaitFields);
BREL_TLV_STRUCT_DESC(VornaMarlCStop, kCStopFields);
BREL_TLV_STRUCT_DESC(VornaMarlSStop, kSStopFields);
BREL_TLV_STRUCT_DESC(VornaMarlBingo, kBingoFields);
BREL_TLV_STRUCT_DESC(VornaMarlAuthRefreshReq, kAuthRefreshReqFields);
BREL_TLV_STRUCT_DESC(VornaMarlAuthRefreshNotify, kAuthRefreshNotifyFields);
BREL_TLV_STRUCT_DESC(VornaMarlRouteChange, kRouteChangeFields);
BREL_TLV_UNION_DESC(VornaMarlBody, kBodyMembers);

BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlAuthRsp)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlAckBody)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlWait)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlCStop)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlSStop)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlBingo)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlAuthRefreshReq)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlAuthRefreshNotify)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlRouteChange)
BREL_TLV_DEFINE_UNION_OPS(VornaMarlBody)

int VornaMarlBody::packTLV(uint32_t command, void* memory, size_t size, size_t* usedLength,
                           bool varint) const {
  BrelWriteBuf buf;
  int rc = BrelTlvCodec::beginFrame(buf, memory, size, varint);
  // No frame was opened, so endFrame is skipped and the length is set to 0 here.
  if (rc != BREL_SUCCESS) {
    if (usedLength != nullptr) *usedLength = 0;
    return rc;
  }
  rc = varint ? packTLVVarint(buf, command) : packTLVFixed(buf, command);
  // The frame is closed even when the body failed, because this call also reports the length.
  // Callers must judge by the return code.
  BrelTlvCodec::endFrame(buf, usedLength);
  return rc;
}

int VornaMarlBody::unpackTLV(uint32_t* command, const void* memory, size_t length,
                             size_t* consumedLength) {
  BrelReadBuf buf;
  size_t end = 0;
  bool varint = false;
  int rc = BrelTlvCodec::openFrame(buf, memory, length, end, varint);
  if (rc == BREL_SUCCESS) {
    uint32_t id = 0;
    // The form is a template argument, so the run-time flag has to choose between two
    // instantiations.
    rc = varint ? BrelTlvCodec::unpackUnion<true>(kTlvDesc, this, buf, end, &id)
                : BrelTlvCodec::unpackUnion<false>(kTlvDesc, this, buf, end, &id);
    // On failure the caller's command keeps its earlier value.
    if (rc == BREL_SUCCESS && command != nullptr) *command = id;
  }
  if (consumedLength != nullptr) *consumedLength = buf.pos();
  return rc;
}

/*
 * Describes the packet head to the codec and packs or unpacks it as one framed struct. The packet
 * has two fields: the base head, then an extension whose type depends on the command inside that
 * base. Because of this the base must be filled in before packing and is decoded first when
 * unpacking. Both directions run through the same tables, in either the varint or the fixed form.
 */
#include "brel/tlv/VornaMarlPkg.h"

namespace {

// Nine entries with ids 1 to 9 give presence bits 0 to 8, so an arrived dwBodyLen shows as 0x100.
const BrelTlvField kBaseFields[] = {
    BREL_TLV_SCALAR(VornaMarlBase, 1, wMagic),
    BREL_TLV_SCALAR(VornaMarlBase, 2, wHeadVersion),
    BREL_TLV_SCALAR(VornaMarlBase, 3, wBodyVersion),
    BREL_TLV_SCALAR(VornaMarlBase, 4, wCommand),
    BREL_TLV_SCALAR(VornaMarlBase, 5, dwTimeStamp),
    BREL_TLV_SCALAR(VornaMarlBase, 6, bEncrypted),
    BREL_TLV_SCALAR(VornaMarlBase, 7, dwSequence),
    BREL_TLV_SCALAR(VornaMarlBase, 8, dwHeadLen),
    BREL_TLV_SCALAR(VornaMarlBase, 9, dwBodyLen),
};

// Selectors and flags stand ahead of the fields that depend on them: bKeyMethod before stKeyInfo,
// bHasRelayInfo before stRelayReqInfo, bRouteFlag before stRouteInfo. For example, bKeyMethod 3
// makes field 2 a stReqByRawDH. Keep this order when adding fields.
const BrelTlvField kSynFields[] = {
    BREL_TLV_SCALAR(VornaMarlSyn, 1, bKeyMethod),
    BREL_TLV_UNION(VornaMarlSyn, 2, stKeyInfo, bKeyMethod),
    BREL_TLV_SCALAR(VornaMarlSyn, 3, bEncMethod),
    BREL_TLV_SCALAR(VornaMarlSyn, 4, llGameID),
    BREL_TLV_SCALAR(VornaMarlSyn, 5, iUnitID),
    BREL_TLV_SCALAR(VornaMarlSyn, 6, iClientType),
    BREL_TLV_STRUCT(VornaMarlSyn, 7, stAccount),
    BREL_TLV_SCALAR(VornaMarlSyn, 8, bHasRelayInfo),
    BREL_TLV_OPTIONAL(VornaMarlSyn, 9, stRelayReqInfo, bHasRelayInfo),
    BREL_TLV_SCALAR(VornaMarlSyn, 10, bHasAuthInfo),
    BREL_TLV_OPTIONAL(VornaMarlSyn, 11, stAuthReqInfo, bHasAuthInfo),
    BREL_TLV_SCALAR(VornaMarlSyn, 12, bSupportCompressMethodList),
    BREL_TLV_SCALAR(VornaMarlSyn, 13, bRouteFlag),
    BREL_TLV_UNION(VornaMarlSyn, 14, stRouteInfo, bRouteFlag),
    BREL_TLV_SCALAR(VornaMarlSyn, 15, dwReserved),
};

// The ids differ from those of the SYN: bKeyMethod is 2 here and 1 there, and its value selects
// from the reply union, not the request union.
const BrelTlvField kAckFields[] = {
    BREL_TLV_SCALAR(VornaMarlAck, 1, bEncMethod),
    BREL_TLV_SCALAR(VornaMarlAck, 2, bKeyMethod),
    BREL_TLV_UNION(VornaMarlAck, 3, stKeyInfo, bKeyMethod),
    BREL_TLV_SCALAR(VornaMarlAck, 4, bCompressMethod),
    BREL_TLV_SCALAR(VornaMarlAck, 5, dwCompressLimit),
    BREL_TLV_SCALAR(VornaMarlAck, 6, dwReserved),
};

const BrelTlvField kDataFields[] = {
    BREL_TLV_SCALAR(VornaMarlData, 1, bCompressFlag),
    BREL_TLV_SCALAR(VornaMarlData, 2, bAllowLost),
    BREL_TLV_SCALAR(VornaMarlData, 3, bRouteFlag),
    BREL_TLV_UNION(VornaMarlData, 4, stRouteInfo, bRouteFlag),
};

// The ids are the same thirteen commands as in kBodyMembers, so a new command needs an entry in
// both tables, even if its head extension is only the one-byte placeholder.
const BrelTlvField kExtendMembers[] = {
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0, chNull),
    BREL_TLV_MEMBER_STRUCT(VornaMarlExtend, 0x1001, stSyn),
    BREL_TLV_MEMBER_STRUCT(VornaMarlExtend, 0x1002, stAck),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x2001, chAuthReq),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x2002, chAuthRsp),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x3002, chWait),
    BREL_TLV_MEMBER_STRUCT(VornaMarlExtend, 0x4013, stData),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x5001, chCStop),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x5002, chSStop),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x6002, chBingo),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x7001, chAuthRefreshReq),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x7002, chAuthRefreshNotify),
    BREL_TLV_MEMBER_SCALAR(VornaMarlExtend, 0x8002, chRouteChange),
};

// The extension is selected by the command inside the nested head.
const BrelTlvField kPkgFields[] = {
    BREL_TLV_STRUCT(VornaMarlPkg, 1, stBase),
    BREL_TLV_UNION_AT(VornaMarlPkg, 2, stExtend, uint16_t,
                      offsetof(VornaMarlPkg, stBase) + offsetof(VornaMarlBase, wCommand)),
};

}  // namespace

// These descriptors are what the codec walks; the one for VornaMarlPkg is the kTlvDesc passed in
// unpackTLV.
BREL_TLV_STRUCT_DESC(VornaMarlBase, kBaseFields);
BREL_TLV_STRUCT_DESC(VornaMarlSyn, kSynFields);
BREL_TLV_STRUCT_DESC(VornaMarlAck, kAckFields);
BREL_TLV_STRUCT_DESC(VornaMarlData, kDataFields);
BREL_TLV_UNION_DESC(VornaMarlExtend, kExtendMembers);
BREL_TLV_STRUCT_DESC(VornaMarlPkg, kPkgFields);

BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlBase)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlSyn)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlAck)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlData)
BREL_TLV_DEFINE_UNION_OPS(VornaMarlExtend)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlPkg)

int VornaMarlPkg::packTLV(void* memory, size_t size, size_t* usedLength, bool varint) const {
  BrelWriteBuf buf;
  int rc = BrelTlvCodec::beginFrame(buf, memory, size, varint);
  // With no frame open there is nothing to close, and the reported length is 0.
  if (rc != BREL_SUCCESS) {
    if (usedLength != nullptr) *usedLength = 0;
    return rc;
  }
  // Unlike the body's packTLV, no command is passed: the extension follows stBase.wCommand, which
  // the caller must have set to match the filled member.
  rc = varint ? packTLVVarint(buf) : packTLVFixed(buf);
  BrelTlvCodec::endFrame(buf, usedLength);
  return rc;
}

int VornaMarlPkg::unpackTLV(const void* memory, size_t length, size_t* consumedLength) {
  BrelReadBuf buf;
  size_t end = 0;
  bool varint = false;
  // Sets end, the limit for the fields, and varint, which the caller therefore does not have to
  // know.
  int rc = BrelTlvCodec::openFrame(buf, memory, length, end, varint);
  if (rc == BREL_SUCCESS) {
    rc = varint ? BrelTlvCodec::unpackStruct<true>(kTlvDesc, this, buf, end)
                : BrelTlvCodec::unpackStruct<false>(kTlvDesc, this, buf, end);
  }
  // Reported after a failure too, where it tells how far reading got.
  if (consumedLength != nullptr) *consumedLength = buf.pos();
  return rc;
}

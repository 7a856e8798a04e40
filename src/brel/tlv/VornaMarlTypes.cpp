/*
 * Holds the field tables for the records that the packet head and the command bodies have in
 * common, and binds them to their types. Structs list their fields by id, while unions list their
 * members by the value of a selector kept in the enclosing struct. The codec walks these tables
 * for both packing and unpacking, so an edit here changes both directions at once. The only
 * hand-written operation is the reset of the raw key request.
 */
#include "brel/tlv/VornaMarlTypes.h"

#include <cstring>

// Field tables: one per struct, in declaration order (the order of the presence bits), with
// the field ids of the wire. Tables of nested types come before the tables that use them.

namespace {

// The size governs szDH_A only. With wA_size 32, 32 bytes of szDH_A are carried but still all 64
// of szDH_p.
const BrelTlvField kRawDHReqFields[] = {
    BREL_TLV_COUNT(VornaMarlRawDHReq, 1, wA_size, szDH_A),
    BREL_TLV_COUNTED(VornaMarlRawDHReq, 2, szDH_A, wA_size),
    BREL_TLV_BYTES(VornaMarlRawDHReq, 3, szDH_p),
};

// One table serves both directions, as the request and the reply union both use this struct under
// key method 4.
const BrelTlvField kEncDHFields[] = {
    BREL_TLV_SCALAR(VornaMarlEncDH, 1, bEncMethod),
    BREL_TLV_COUNT(VornaMarlEncDH, 2, wEncInfoLen, szEncryptedInfo),
    BREL_TLV_COUNTED(VornaMarlEncDH, 3, szEncryptedInfo, wEncInfoLen),
};

// The length is a single byte, yet the limit is the 128 bytes of szValue and not 255.
const BrelTlvField kKeyFields[] = {
    BREL_TLV_COUNT(VornaMarlKey, 1, bLength, szValue),
    BREL_TLV_COUNTED(VornaMarlKey, 2, szValue, bLength),
};

const BrelTlvField kRawDHRspFields[] = {
    BREL_TLV_COUNT(VornaMarlRawDHRsp, 1, wB_size, szDH_B),
    BREL_TLV_COUNTED(VornaMarlRawDHRsp, 2, szDH_B, wB_size),
};

// Ids here are key method values, not positions, so the gap is intended to be read as such:
// methods 1 and 2 have no member in a request.
const BrelTlvField kKeyInfoReqMembers[] = {
    BREL_TLV_MEMBER_SCALAR(VornaMarlKeyInfoReq, 0, chNull),
    BREL_TLV_MEMBER_STRUCT(VornaMarlKeyInfoReq, 3, stReqByRawDH),
    BREL_TLV_MEMBER_STRUCT(VornaMarlKeyInfoReq, 4, stReqByEncDH),
};

// Method 2 exists only in the reply, where the server hands over a key. Method 3 picks a struct
// without szDH_p, unlike the request.
const BrelTlvField kKeyInfoRspMembers[] = {
    BREL_TLV_MEMBER_SCALAR(VornaMarlKeyInfoRsp, 0, chNull),
    BREL_TLV_MEMBER_STRUCT(VornaMarlKeyInfoRsp, 2, stKey),
    BREL_TLV_MEMBER_STRUCT(VornaMarlKeyInfoRsp, 3, stRspByRawDH),
    BREL_TLV_MEMBER_STRUCT(VornaMarlKeyInfoRsp, 4, stRspByEncDH),
};

// The ids are the values of bFormat: 1 reads the storage as 32 bits, 2 as 64 bits and 3 as text.
// Setting the value without the matching format makes the packer read the wrong member.
const BrelTlvField kAccountValueMembers[] = {
    BREL_TLV_MEMBER_SCALAR(VornaMarlAccountValue, 0, chNull),
    BREL_TLV_MEMBER_SCALAR(VornaMarlAccountValue, 1, dwUINT32),
    BREL_TLV_MEMBER_SCALAR(VornaMarlAccountValue, 2, ullUINT64),
    BREL_TLV_MEMBER_TEXT(VornaMarlAccountValue, 3, szSTRING),
};

const BrelTlvField kOAuthDataFields[] = {
    BREL_TLV_TEXT(VornaMarlOAuthData, 1, szAccessToken),
    BREL_TLV_TEXT(VornaMarlOAuthData, 2, szExtend),
};

const BrelTlvField kSpecifyZoneFields[] = {
    BREL_TLV_SCALAR(VornaMarlSpecifyZone, 1, dwTypeID),
    BREL_TLV_SCALAR(VornaMarlSpecifyZone, 2, dwZoneID),
};

const BrelTlvField kSpecifyServerFields[] = {
    BREL_TLV_SCALAR(VornaMarlSpecifyServer, 1, ullServerID),
    BREL_TLV_SCALAR(VornaMarlSpecifyServer, 2, bServerType),
};

const BrelTlvField kSpecifyNameFields[] = {
    BREL_TLV_TEXT(VornaMarlSpecifyName, 1, szServiceName),
};

// Flag 3 has a one-byte scalar as its member, so the choice itself is the information and no
// further route data goes with it.
const BrelTlvField kRouteInfoMembers[] = {
    BREL_TLV_MEMBER_SCALAR(VornaMarlRouteInfo, 0, chNull),
    BREL_TLV_MEMBER_STRUCT(VornaMarlRouteInfo, 1, stSpecifyZone),
    BREL_TLV_MEMBER_STRUCT(VornaMarlRouteInfo, 2, stSpecifyServer),
    BREL_TLV_MEMBER_SCALAR(VornaMarlRouteInfo, 3, chLOGINPOSITION),
    BREL_TLV_MEMBER_STRUCT(VornaMarlRouteInfo, 4, stSpecifyName),
};

// szIdentity is raw bytes of fixed size, so zero bytes inside it are kept; szStartServiceName is
// text.
const BrelTlvField kRelayInfoFields[] = {
    BREL_TLV_SCALAR(VornaMarlRelayInfo, 1, dwPosition),
    BREL_TLV_BYTES(VornaMarlRelayInfo, 2, szIdentity),
    BREL_TLV_SCALAR(VornaMarlRelayInfo, 3, ullServerID),
    BREL_TLV_SCALAR(VornaMarlRelayInfo, 4, llSessionID),
    BREL_TLV_SCALAR(VornaMarlRelayInfo, 5, bServerType),
    BREL_TLV_TEXT(VornaMarlRelayInfo, 6, szStartServiceName),
};

const BrelTlvField kRelayReqInfoFields[] = {
    BREL_TLV_SCALAR(VornaMarlRelayReqInfo, 1, iRelayType),
    BREL_TLV_STRUCT(VornaMarlRelayReqInfo, 2, stRelayInfo),
};

// bFormat has to be read before stValue, which cannot be interpreted without it.
const BrelTlvField kAccountFields[] = {
    BREL_TLV_SCALAR(VornaMarlAccount, 1, wType),
    BREL_TLV_SCALAR(VornaMarlAccount, 2, bFormat),
    BREL_TLV_UNION(VornaMarlAccount, 3, stValue, bFormat),
    BREL_TLV_SCALAR(VornaMarlAccount, 4, ullUid),
};

// Id 3 is skipped, so id and presence bit drift apart: dwXVornaTimestamp has id 4 but is the third
// entry and uses bit 2, and stOAuthData has id 6 and uses bit 4.
const BrelTlvField kAuthReqFields[] = {
    BREL_TLV_SCALAR(VornaMarlAuthReq, 1, wAuthType),
    BREL_TLV_TEXT(VornaMarlAuthReq, 2, szGameToken),
    BREL_TLV_SCALAR(VornaMarlAuthReq, 4, dwXVornaTimestamp),
    BREL_TLV_TEXT(VornaMarlAuthReq, 5, szXVornaTokenVersion),
    BREL_TLV_STRUCT(VornaMarlAuthReq, 6, stOAuthData),
};

}  // namespace

// Pairs each type with its table; struct and union types need different macros because a union's
// ids are selector values.
BREL_TLV_STRUCT_DESC(VornaMarlRawDHReq, kRawDHReqFields);
BREL_TLV_STRUCT_DESC(VornaMarlEncDH, kEncDHFields);
BREL_TLV_STRUCT_DESC(VornaMarlKey, kKeyFields);
BREL_TLV_STRUCT_DESC(VornaMarlRawDHRsp, kRawDHRspFields);
BREL_TLV_UNION_DESC(VornaMarlKeyInfoReq, kKeyInfoReqMembers);
BREL_TLV_UNION_DESC(VornaMarlKeyInfoRsp, kKeyInfoRspMembers);
BREL_TLV_UNION_DESC(VornaMarlAccountValue, kAccountValueMembers);
BREL_TLV_STRUCT_DESC(VornaMarlAccount, kAccountFields);
BREL_TLV_STRUCT_DESC(VornaMarlOAuthData, kOAuthDataFields);
BREL_TLV_STRUCT_DESC(VornaMarlAuthReq, kAuthReqFields);
BREL_TLV_STRUCT_DESC(VornaMarlRelayInfo, kRelayInfoFields);
BREL_TLV_STRUCT_DESC(VornaMarlRelayReqInfo, kRelayReqInfoFields);
BREL_TLV_STRUCT_DESC(VornaMarlSpecifyZone, kSpecifyZoneFields);
BREL_TLV_STRUCT_DESC(VornaMarlSpecifyServer, kSpecifyServerFields);
BREL_TLV_STRUCT_DESC(VornaMarlSpecifyName, kSpecifyNameFields);
BREL_TLV_UNION_DESC(VornaMarlRouteInfo, kRouteInfoMembers);

BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlRawDHReq)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlEncDH)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlKey)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlRawDHRsp)
BREL_TLV_DEFINE_UNION_OPS(VornaMarlKeyInfoReq)
BREL_TLV_DEFINE_UNION_OPS(VornaMarlKeyInfoRsp)
BREL_TLV_DEFINE_UNION_OPS(VornaMarlAccountValue)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlAccount)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlOAuthData)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlAuthReq)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlRelayInfo)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlRelayReqInfo)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlSpecifyZone)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlSpecifyServer)
BREL_TLV_DEFINE_STRUCT_OPS(VornaMarlSpecifyName)
BREL_TLV_DEFINE_UNION_OPS(VornaMarlRouteInfo)

int VornaMarlRawDHReq::init() {
  // Clearing the size alone would not be enough, since szDH_p is written whole and would carry old
  // bytes. When the struct lives inside VornaMarlKeyInfoReq, this also overwrites whatever other
  // member was there.
  wA_size = 0;
  std::memset(szDH_A, 0, sizeof szDH_A);
  std::memset(szDH_p, 0, sizeof szDH_p);
  dwPresenceMask = 0;
  return BREL_SUCCESS;
}

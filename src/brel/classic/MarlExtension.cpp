/*
 * Instantiates pack, unpack and dump code for the extension records and their unions from the
 * field and member lists, and hand-writes the same operations for the account value. A list-driven
 * union forwards to one of several records, while the account value holds a bare integer or text
 * and so switches on its selector itself. That selector is the account's bFormat, which stands
 * before the value in the field list, so it is already known when the value is read or written.
 * The three switches over wire and dump formats must agree on the same selector numbers.
 */
#include "brel/classic/MarlExtension.h"

// Serves records only; the unions below take member lists and pair their two macros by hand.
#define MARL_EXTENSION_RECORD(Rec, FIELDS) \
  BREL_DEFINE_RECORD(Rec, FIELDS)          \
  BREL_DEFINE_RECORD_DUMP(Rec, FIELDS)

MARL_EXTENSION_RECORD(MarlRawDHReq, MARL_RAW_DH_REQ_FIELDS)
MARL_EXTENSION_RECORD(MarlEncDH, MARL_ENC_DH_FIELDS)
MARL_EXTENSION_RECORD(BrelClassic::MarlAccount, MARL_ACCOUNT_FIELDS)
MARL_EXTENSION_RECORD(MarlRelayInfo, MARL_RELAY_INFO_FIELDS)
MARL_EXTENSION_RECORD(MarlRelayReqInfo, MARL_RELAY_REQ_INFO_FIELDS)
MARL_EXTENSION_RECORD(MarlAuthAppID, MARL_AUTH_APP_ID_FIELDS)
MARL_EXTENSION_RECORD(MarlAuthReqData, MARL_AUTH_REQ_DATA_FIELDS)
MARL_EXTENSION_RECORD(MarlAuthReqInfo, MARL_AUTH_REQ_INFO_FIELDS)
MARL_EXTENSION_RECORD(MarlSpecifyZone, MARL_SPECIFY_ZONE_FIELDS)
MARL_EXTENSION_RECORD(MarlSpecifyServer, MARL_SPECIFY_SERVER_FIELDS)
MARL_EXTENSION_RECORD(MarlSpecifyName, MARL_SPECIFY_NAME_FIELDS)
MARL_EXTENSION_RECORD(MarlSpecifyNameData, MARL_SPECIFY_NAME_DATA_FIELDS)
MARL_EXTENSION_RECORD(MarlSyn, MARL_SYN_FIELDS)
MARL_EXTENSION_RECORD(MarlKey, MARL_KEY_FIELDS)
MARL_EXTENSION_RECORD(MarlRawDHRsp, MARL_RAW_DH_RSP_FIELDS)
MARL_EXTENSION_RECORD(MarlAck, MARL_ACK_FIELDS)
MARL_EXTENSION_RECORD(MarlData, MARL_DATA_FIELDS)
MARL_EXTENSION_RECORD(MarlTransData, MARL_TRANS_DATA_FIELDS)
MARL_EXTENSION_RECORD(MarlHeartBeat, MARL_HEART_BEAT_FIELDS)

BREL_DEFINE_UNION(MarlKeyInfoReq, MARL_KEY_INFO_REQ_MEMBERS)
BREL_DEFINE_UNION_DUMP(MarlKeyInfoReq, MARL_KEY_INFO_REQ_MEMBERS)
BREL_DEFINE_UNION(MarlRouteInfo, MARL_ROUTE_INFO_MEMBERS)
BREL_DEFINE_UNION_DUMP(MarlRouteInfo, MARL_ROUTE_INFO_MEMBERS)
BREL_DEFINE_UNION(MarlKeyInfoRsp, MARL_KEY_INFO_RSP_MEMBERS)
BREL_DEFINE_UNION_DUMP(MarlKeyInfoRsp, MARL_KEY_INFO_RSP_MEMBERS)

// The account value's members are plain values, not records.
void MarlAccountValue::init(uint32_t selector) {
  // Clears just the chosen member: selector 2 zeroes 8 of the 256 bytes and leaves the rest as
  // they were.
  switch (selector) {
    case 1:
      dwUINT32 = 0;
      break;
    case 2:
      ullUINT64 = 0;
      break;
    case 3:
      std::memset(szSTRING, 0, sizeof(szSTRING));
      break;
    default:
      break;
  }
}

int MarlAccountValue::pack(uint32_t selector, BrelWriteBuf& buf, uint16_t cutVer) {
  uint16_t v;
  // No member depends on v; the call matters for its error, which stops the write before any byte
  // goes out.
  const int rc = BrelClassic::cutVersion(cutVer, kCurrentVersion, kBaseVersion, v);
  if (rc != BREL_SUCCESS) return rc;
  switch (selector) {
    case 1:
      return buf.writeUInt32(dwUINT32);
    case 2:
      return buf.writeUInt64(ullUINT64);
    case 3:
      return BrelClassic::packText(buf, szSTRING, sizeof(szSTRING));
    // An unknown format writes no value and still succeeds: with bFormat 7 the account is just
    // wType and bFormat, 3 bytes.
    default:
      return BREL_SUCCESS;
  }
}

int MarlAccountValue::unpack(uint32_t selector, BrelReadBuf& buf, uint16_t cutVer) {
  uint16_t v;
  const int rc = BrelClassic::cutVersion(cutVer, kCurrentVersion, kBaseVersion, v);
  if (rc != BREL_SUCCESS) return rc;
  switch (selector) {
    case 1:
      return buf.readUInt32(dwUINT32);
    case 2:
      return buf.readUInt64(ullUINT64);
    case 3:
      return BrelClassic::unpackText(buf, szSTRING, sizeof(szSTRING));
    // Nothing is consumed here, so the field after the account is read from this same position.
    default:
      return BREL_SUCCESS;
  }
}

int MarlAccountValue::visualize(uint32_t selector, BrelWriteBuf& buf, int level, char separator) {
  switch (selector) {
    case 1:
      return BrelClassic::dumpInt(buf, level, separator, BREL_LABEL(dwUINT32), dwUINT32);
    case 2:
      return BrelClassic::dumpInt(buf, level, separator, BREL_LABEL(ullUINT64), ullUINT64);
    case 3:
      return BrelBufUtil::writeTextField(buf, level, separator, BREL_LABEL(szSTRING), szSTRING,
                                         sizeof(szSTRING));
    // An unknown format adds no line to the dump and is not an error.
    default:
      return BREL_SUCCESS;
  }
}

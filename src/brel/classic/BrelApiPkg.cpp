/*
 * Packs and unpacks one message made of a head and a body, where the head's bCmdId selects the
 * body member. Packing writes both parts first and then patches version and total length into the
 * bytes already written; unpacking peeks at those two values before it reads any field. The
 * version in use comes from kCurrentVersion or the message, so the cutVer arguments have no
 * effect.
 */
#include "brel/classic/BrelApiPkg.h"

BREL_DEFINE_RECORD(BrelApiHead, BREL_API_HEAD_FIELDS)
BREL_DEFINE_RECORD(BrelApiStrBody, BREL_API_STR_BODY_FIELDS)
BREL_DEFINE_RECORD(BrelApiIntBody, BREL_API_INT_BODY_FIELDS)
BREL_DEFINE_UNION(BrelApiBody, BREL_API_BODY_MEMBERS)

namespace {

// Byte offsets from the start of the message; they must match where the head's packed layout puts
// these fields.
constexpr size_t kVersionOffset = 1;
constexpr size_t kPrtLenOffset = 6;

}  // namespace

int BrelApiPkg::pack(BrelWriteBuf& buf, uint16_t /*cutVer*/) {
  const uint16_t v = kCurrentVersion;
  const size_t start = buf.pos();
  int rc = stHead.pack(buf, v);
  if (rc == BREL_SUCCESS) rc = stBody.pack(stHead.bCmdId, buf, v);
  if (rc == BREL_SUCCESS) rc = buf.writeUInt8At(static_cast<uint8_t>(v), start + kVersionOffset);
  if (rc == BREL_SUCCESS) {
    // The length is known only now and counts from the message's own start: a message begun at 100
    // and ended at 140 stores 40 at position 106.
    rc = buf.writeUInt16At(static_cast<uint16_t>(buf.pos() - start), start + kPrtLenOffset);
  }
  return rc;
}

namespace {

// The checks made before any field is read: the message length and version from the message.
int brelApiVersion(const BrelReadBuf& buf, uint8_t& v) {
  uint16_t prtLen;
  int rc = buf.readUInt16At(prtLen, buf.pos() + kPrtLenOffset);
  if (rc != BREL_SUCCESS) return rc;
  // Tested before the version, so a message that has only partly arrived reports missing data. The
  // reads by position leave the cursor at the message's start for the head.
  if (buf.left() < prtLen) return BREL_ERR_NO_DATA;
  if ((rc = buf.readUInt8At(v, buf.pos() + kVersionOffset)) != BREL_SUCCESS) return rc;
  if (v < BrelApiPkg::kBaseVersion || v > BrelApiPkg::kCurrentVersion) {
    return BREL_ERR_CUTVER_RANGE;
  }
  return BREL_SUCCESS;
}

}  // namespace

int BrelApiPkg::unpack(BrelReadBuf& buf, uint16_t /*cutVer*/) {
  uint8_t v = 0;
  int rc = brelApiVersion(buf, v);
  if (rc == BREL_SUCCESS) rc = stHead.unpack(buf, v);
  if (rc == BREL_SUCCESS) rc = stBody.unpack(stHead.bCmdId, buf, v);
  // On failure the body chosen by the command is cleared (see MarlPkg::unpack).
  if (rc != BREL_SUCCESS) stBody.init(stHead.bCmdId);
  return rc;
}

int BrelApiPkg::packToBuffer(void* mem, size_t size, size_t* used, uint16_t cutVer) {
  if (mem == nullptr) return BREL_ERR_NULL_PARAM;
  BrelWriteBuf buf(mem, size);
  const int rc = pack(buf, cutVer);
  // Set on failure as well, to wherever the cursor stands then; only a null mem leaves it
  // untouched.
  if (used != nullptr) *used = buf.pos();
  return rc;
}

int BrelApiPkg::unpackFromBuffer(const void* mem, size_t size, size_t* used, uint16_t cutVer) {
  if (mem == nullptr) return BREL_ERR_NULL_PARAM;
  BrelReadBuf buf(mem, size);
  const int rc = unpack(buf, cutVer);
  if (used != nullptr) *used = buf.pos();
  return rc;
}

/*
 * Converts a whole packet, head plus extension, to and from bytes and dumps it as text. The head's
 * wCommand is the selector handed to the extension in each direction, so the head is processed
 * first. Packing writes both parts and then patches version and length into the head; unpacking
 * looks at those two fields in place before parsing. The buffer forms wrap raw memory and report
 * the cursor position.
 */
#include "brel/classic/MarlPkg.h"

BREL_DEFINE_RECORD(MarlBase, MARL_BASE_FIELDS)
BREL_DEFINE_RECORD_DUMP(MarlBase, MARL_BASE_FIELDS)
BREL_DEFINE_UNION(MarlExtend, MARL_EXTEND_MEMBERS)
BREL_DEFINE_UNION_DUMP(MarlExtend, MARL_EXTEND_MEMBERS)

namespace {

// Both offsets follow from the field order in MARL_BASE_FIELDS and must change with it: 2 skips
// wMagic, and 13 is four uint16 fields, one uint8 and one uint32.
constexpr size_t kHeadVersionOffset = 2;
constexpr size_t kHeadLenOffset = 13;

}  // namespace

int MarlPkg::pack(BrelWriteBuf& buf, uint16_t cutVer) {
  uint16_t v;
  int rc = BrelClassic::cutVersion(cutVer, kCurrentVersion, kBaseVersion, v);
  if (rc != BREL_SUCCESS) return rc;
  // The packet may begin in the middle of a buffer, so the patches and the length are relative to
  // this position.
  const size_t start = buf.pos();
  if ((rc = stBase.pack(buf, v)) != BREL_SUCCESS) return rc;
  if ((rc = stExtend.pack(stBase.wCommand, buf, v)) != BREL_SUCCESS) return rc;
  // Overwrites the caller's wHeadVersion, already written with the head, so that the reader
  // decodes with the version used here.
  if ((rc = buf.writeUInt16At(v, start + kHeadVersionOffset)) != BREL_SUCCESS) return rc;
  // The length is known only now: a heartbeat's 24-byte extension after the 21-byte head gives 45.
  return buf.writeUInt32At(static_cast<uint32_t>(buf.pos() - start), start + kHeadLenOffset);
}

namespace {

// The checks made before any field is read: the head length and version from the packet.
int marlHeadVersion(const BrelReadBuf& buf, uint16_t& v) {
  uint32_t headLen;
  // Reads at an absolute position and leaves the cursor on the head, which stBase.unpack then
  // reads in full.
  int rc = buf.readUInt32At(headLen, buf.pos() + kHeadLenOffset);
  if (rc != BREL_SUCCESS) return rc;
  // dwHeadLen counts the head itself, so it is compared before anything is consumed: 45 announced
  // with 40 left is refused.
  if (buf.left() < headLen) return BREL_ERR_NO_DATA;
  if ((rc = buf.readUInt16At(v, buf.pos() + kHeadVersionOffset)) != BREL_SUCCESS) return rc;
  if (v < MarlPkg::kBaseVersion || v > MarlPkg::kCurrentVersion) return BREL_ERR_CUTVER_RANGE;
  return BREL_SUCCESS;
}

}  // namespace

int MarlPkg::unpack(BrelReadBuf& buf, uint16_t /*cutVer*/) {
  uint16_t v = 0;
  // If this check fails, stBase is untouched and the clearing below uses the wCommand it held
  // before the call.
  int rc = marlHeadVersion(buf, v);
  if (rc == BREL_SUCCESS) rc = stBase.unpack(buf, v);
  if (rc == BREL_SUCCESS) rc = stExtend.unpack(stBase.wCommand, buf, v);
  // On failure the extension chosen by the command (which a head cut short may already have
  // changed) is cleared, so it never holds another member's bytes or a half-read record.
  if (rc != BREL_SUCCESS) stExtend.init(stBase.wCommand);
  return rc;
}

int MarlPkg::packToBuffer(void* mem, size_t size, size_t* used, uint16_t cutVer) {
  if (mem == nullptr) return BREL_ERR_NULL_PARAM;
  BrelWriteBuf buf(mem, size);
  const int rc = pack(buf, cutVer);
  if (used != nullptr) *used = buf.pos();
  return rc;
}

int MarlPkg::unpackFromBuffer(const void* mem, size_t size, size_t* used, uint16_t cutVer) {
  if (mem == nullptr) return BREL_ERR_NULL_PARAM;
  BrelReadBuf buf(mem, size);
  const int rc = unpack(buf, cutVer);
  if (used != nullptr) *used = buf.pos();
  return rc;
}

int MarlPkg::visualize(BrelWriteBuf& buf, int level, char separator) {
  const int child = BrelClassic::childLevel(level);
  int rc = BrelBufUtil::writeLabel(buf, level, separator, BREL_LABEL(stBase), true);
  if (rc == BREL_SUCCESS) rc = stBase.visualize(buf, child, separator);
  if (rc == BREL_SUCCESS) {
    rc = BrelBufUtil::writeLabel(buf, level, separator, BREL_LABEL(stExtend), true);
  }
  // Dumps the member that wCommand names, so the command must match what the extension holds.
  if (rc == BREL_SUCCESS) rc = stExtend.visualize(stBase.wCommand, buf, child, separator);
  return rc;
}

int MarlPkg::visualizeToBuffer(void* mem, size_t size, size_t* used, int level, char separator) {
  if (mem == nullptr) return BREL_ERR_NULL_PARAM;
  BrelWriteBuf buf(mem, size);
  const int rc = visualize(buf, level, separator);
  if (used != nullptr) *used = buf.pos();
  return rc;
}

/*
 * Gives the codec tests both sides of their comparisons: the bytes a pack should yield and a
 * verdict on the record an unpack leaves. Wire and fromHex build expected bytes, while packed()
 * runs a pack callback over a fresh buffer and returns what it wrote. The intact() overloads are
 * generated from the codec's own field tables, one macro per kind of field, so a field added to a
 * table is checked without a change here. A packet's overload passes its command to the union's,
 * which picks the live member, and the check descends from there.
 */
#pragma once

// Helpers of the classic codec tests: a builder for expected wire bytes written field by field
// from the record tables, and a walk over a record that checks what every unpack must leave
// behind: each live text terminated inside its field, each count within its array, each
// presence byte 0 or 1.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brel/classic/BrelApiPkg.h"
#include "brel/classic/MarlBody.h"
#include "brel/classic/MarlExtension.h"
#include "brel/classic/MarlPkg.h"

namespace classic_test {

using Bytes = std::vector<uint8_t>;

// Big-endian bytes appended in the order the tables give.
class Wire {
 public:
  // Keeps the low 8 bits only; the wider writers below depend on this when they pass a shifted
  // value down.
  Wire& u8(uint64_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // High part first: 0x1234 is written as 12 34. u32 and u64 split their value the same way, so
  // every width ends up big-endian.
  Wire& u16(uint64_t v) { return u8(v >> 8).u8(v); }
  Wire& u32(uint64_t v) { return u16(v >> 16).u16(v); }
  Wire& u64(uint64_t v) { return u32(v >> 32).u32(v); }
  Wire& fill(size_t n, uint8_t v) {
    b_.insert(b_.end(), n, v);
    return *this;
  }
  Wire& raw(const Bytes& bytes) {
    b_.insert(b_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // A classic text: length including the NUL, the characters, the NUL.
  Wire& text(const std::string& s) {
    // "n-7" becomes 00 00 00 04 6e 2d 37 00: the length is 4 because it counts the NUL.
    u32(s.size() + 1);
    b_.insert(b_.end(), s.begin(), s.end());
    return u8(0);
  }
  const Bytes& bytes() const { return b_; }
  // Lets a finished chain initialise a Bytes directly, as the tables of expected wires do. It
  // returns a reference into this object, so the bytes of a temporary Wire must be copied or
  // compared within the same expression.
  operator const Bytes&() const { return b_; }

 private:
  Bytes b_;
};

// Digits must come in whole pairs, with spaces only between pairs, since each step reads two
// characters at once.
inline Bytes fromHex(const char* hex) {
  Bytes out;
  // Setting bit 0x20 folds upper case to lower: 'B' becomes 'b', which gives 11.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (const char* p = hex; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(nibble(p[0]) * 16 + nibble(p[1])));
    p += 2;
  }
  return out;
}

// Writes a record with a fresh cursor; returns the bytes written (also when rc fails).
template <typename Pack>
Bytes packed(int& rc, Pack pack, size_t room = 65536) {
  Bytes out(room);
  // The cursor writes straight into out, so out may be resized only after pack has returned.
  BrelWriteBuf buf(out.data(), out.size());
  rc = pack(buf);
  out.resize(buf.pos());
  return out;
}

// ---- Invariants -------------------------------------------------------------------------------

#define CLASSIC_INTACT(kind, ...) CLASSIC_INTACT_##kind(__VA_ARGS__)
// Expands to nothing, as an integer field may hold any value.
#define CLASSIC_INTACT_INT(T, name, ver, def)
#define CLASSIC_INTACT_TEXT(name, cap, ver) \
  if (std::memchr(r.name, 0, cap) == nullptr) return false;
// A count equal to the capacity is valid; only one above it fails.
#define CLASSIC_INTACT_COUNTED(CT, count, ET, name, cap, ver) \
  if (r.count > (cap)) return false;
#define CLASSIC_INTACT_FIXED(name, size, ver)
#define CLASSIC_INTACT_NESTED(Type, name, ver) \
  if (!intact(r.name)) return false;
// The selector field decides which member is checked. The other members may hold stale bytes
// without harm, as nothing reads them under this selector.
#define CLASSIC_INTACT_UNION(Type, name, sel, ver) \
  if (!intact(r.sel, r.name)) return false;
// With the flag at 0 the record behind it is absent and is not looked at; any flag above 1 fails.
#define CLASSIC_INTACT_OPTIONAL(flag, Type, name, ver) \
  if (r.flag > 1 || (r.flag == 1 && !intact(r.name))) return false;

// Each table calls the macro it is given once per field with the field's kind first, and
// CLASSIC_INTACT pastes that kind onto a name above. The cast to void avoids an unused-parameter
// warning for records whose fields all expand to nothing.
#define CLASSIC_INTACT_RECORD(Rec, FIELDS) \
  inline bool intact(const Rec& r) {       \
    (void)r;                               \
    FIELDS(CLASSIC_INTACT)                 \
    return true;                           \
  }
#define CLASSIC_INTACT_MEMBER(sel, Type, member) \
  case sel:                                      \
    return intact(u.member);
// A selector without a member has no live data, so there is nothing that could be broken.
#define CLASSIC_INTACT_UNION_DEF(Un, MEMBERS)          \
  inline bool intact(uint32_t selector, const Un& u) { \
    switch (selector) {                                \
      MEMBERS(CLASSIC_INTACT_MEMBER)                   \
      default:                                         \
        return true;                                   \
    }                                                  \
  }

// Order matters from here on: each overload must be declared before the record or union that
// contains its type, for example MarlRawDHReq before MarlKeyInfoReq, and that before MarlSyn.
CLASSIC_INTACT_RECORD(MarlRawDHReq, MARL_RAW_DH_REQ_FIELDS)
CLASSIC_INTACT_RECORD(MarlEncDH, MARL_ENC_DH_FIELDS)
CLASSIC_INTACT_UNION_DEF(MarlKeyInfoReq, MARL_KEY_INFO_REQ_MEMBERS)
inline bool intact(uint32_t selector, const MarlAccountValue& u) {
  // Written by hand because the members of this union are plain values, not records with an
  // overload of their own. Format 3 selects the text, the only member that needs a terminator.
  return selector != 3 || std::memchr(u.szSTRING, 0, sizeof(u.szSTRING)) != nullptr;
}
CLASSIC_INTACT_RECORD(BrelClassic::MarlAccount, MARL_ACCOUNT_FIELDS)
CLASSIC_INTACT_RECORD(MarlRelayInfo, MARL_RELAY_INFO_FIELDS)
CLASSIC_INTACT_RECORD(MarlRelayReqInfo, MARL_RELAY_REQ_INFO_FIELDS)
CLASSIC_INTACT_RECORD(MarlAuthAppID, MARL_AUTH_APP_ID_FIELDS)
CLASSIC_INTACT_RECORD(MarlAuthReqData, MARL_AUTH_REQ_DATA_FIELDS)
CLASSIC_INTACT_RECORD(MarlAuthReqInfo, MARL_AUTH_REQ_INFO_FIELDS)
CLASSIC_INTACT_RECORD(MarlSpecifyZone, MARL_SPECIFY_ZONE_FIELDS)
CLASSIC_INTACT_RECORD(MarlSpecifyServer, MARL_SPECIFY_SERVER_FIELDS)
CLASSIC_INTACT_RECORD(MarlSpecifyName, MARL_SPECIFY_NAME_FIELDS)
CLASSIC_INTACT_RECORD(MarlSpecifyNameData, MARL_SPECIFY_NAME_DATA_FIELDS)
CLASSIC_INTACT_UNION_DEF(MarlRouteInfo, MARL_ROUTE_INFO_MEMBERS)
CLASSIC_INTACT_RECORD(MarlSyn, MARL_SYN_FIELDS)
CLASSIC_INTACT_RECORD(MarlKey, MARL_KEY_FIELDS)
CLASSIC_INTACT_RECORD(MarlRawDHRsp, MARL_RAW_DH_RSP_FIELDS)
CLASSIC_INTACT_UNION_DEF(MarlKeyInfoRsp, MARL_KEY_INFO_RSP_MEMBERS)
CLASSIC_INTACT_RECORD(MarlAck, MARL_ACK_FIELDS)
CLASSIC_INTACT_RECORD(MarlData, MARL_DATA_FIELDS)
CLASSIC_INTACT_RECORD(MarlTransData, MARL_TRANS_DATA_FIELDS)
CLASSIC_INTACT_RECORD(MarlHeartBeat, MARL_HEART_BEAT_FIELDS)
CLASSIC_INTACT_UNION_DEF(MarlExtend, MARL_EXTEND_MEMBERS)
inline bool intact(const MarlPkg& p) { return intact(p.stBase.wCommand, p.stExtend); }

// The same rule of order applies: the account comes before the auth response, and the response
// before the ACK body that may carry it.
CLASSIC_INTACT_RECORD(MarlAuthAccount, MARL_AUTH_ACCOUNT_FIELDS)
CLASSIC_INTACT_RECORD(MarlAuthRsp, MARL_AUTH_RSP_FIELDS)
CLASSIC_INTACT_RECORD(MarlAckBody, MARL_ACK_BODY_FIELDS)
CLASSIC_INTACT_RECORD(MarlAuthReq, MARL_AUTH_REQ_FIELDS)
CLASSIC_INTACT_RECORD(MarlWait, MARL_WAIT_FIELDS)
CLASSIC_INTACT_RECORD(MarlCStop, MARL_RESERVED_ONLY_FIELDS)
CLASSIC_INTACT_RECORD(MarlAuthRefreshReq, MARL_RESERVED_ONLY_FIELDS)
CLASSIC_INTACT_RECORD(MarlSStop, MARL_SSTOP_FIELDS)
CLASSIC_INTACT_RECORD(MarlBingo, MARL_BINGO_FIELDS)
CLASSIC_INTACT_RECORD(MarlAuthRefreshNotify, MARL_AUTH_REFRESH_NOTIFY_FIELDS)
CLASSIC_INTACT_RECORD(MarlRouteChange, MARL_ROUTE_CHANGE_FIELDS)
CLASSIC_INTACT_UNION_DEF(MarlBody, MARL_BODY_MEMBERS)

CLASSIC_INTACT_RECORD(BrelApiHead, BREL_API_HEAD_FIELDS)
CLASSIC_INTACT_RECORD(BrelApiStrBody, BREL_API_STR_BODY_FIELDS)
CLASSIC_INTACT_RECORD(BrelApiIntBody, BREL_API_INT_BODY_FIELDS)
CLASSIC_INTACT_UNION_DEF(BrelApiBody, BREL_API_BODY_MEMBERS)
inline bool intact(const BrelApiPkg& p) { return intact(p.stHead.bCmdId, p.stBody); }

}  // namespace classic_test

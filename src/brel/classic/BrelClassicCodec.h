#pragma once

// The classic versioned encoding: the rules shared by every record of the Marl protocol and of
// the direct Brel transport, and the macros that turn one field list per record into its
// declaration, init, pack, unpack and text dump.
//
// A record's fields are listed once, as an X-macro list of entries X(KIND, args...):
//
//   X(INT, type, name, version, unpackDefault)        integer, big-endian at its width
//   X(TEXT, name, capacity, version)                  NUL-terminated text: u32 length incl. NUL
//   X(COUNTED, countType, countName, elemType, name, capacity, version)
//                                                     count field, then count elements
//   X(FIXED, name, size, version)                     always all bytes
//   X(NESTED, Type, name, version)                    nested record, nothing around it
//   X(UNION, Type, name, selectorField, version)      member chosen by an earlier field
//   X(OPTIONAL, flagName, Type, name, version)        presence byte 0/1, record only for 1
//
// A field whose version is above the cut version is absent from the wire and takes its
// default on unpack. Nothing here allocates; every failure is returned unchanged through the
// enclosing records.
//
// Unpack keeps the record consistent whatever the input: a count or presence byte out of
// range is never stored, a text that fails its checks is left empty, an absent optional
// record is cleared, and a union member whose unpack failed is cleared, so that after any
// unpack every live text is terminated within its field and every count fits its array.

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "brel/BrelBuf.h"
#include "brel/BrelBufUtil.h"
#include "brel/BrelError.h"

namespace BrelClassic {

// Rule 1: 0 or anything above the current version means the current version; below the base
// version the record cannot be encoded.
inline int cutVersion(uint16_t requested, uint16_t current, uint16_t base, uint16_t& cut) {
  cut = (requested == 0 || requested > current) ? current : requested;
  return cut < base ? BREL_ERR_CUTVER_TOO_SMALL : BREL_SUCCESS;
}

// Level of the lines of a nested record: one deeper, or the same flat negative level.
inline int childLevel(int level) { return level >= 0 ? level + 1 : level; }

inline int put(BrelWriteBuf& buf, uint8_t v) { return buf.writeUInt8(v); }
inline int put(BrelWriteBuf& buf, uint16_t v) { return buf.writeUInt16(v); }
inline int put(BrelWriteBuf& buf, uint32_t v) { return buf.writeUInt32(v); }
inline int put(BrelWriteBuf& buf, uint64_t v) { return buf.writeUInt64(v); }
inline int put(BrelWriteBuf& buf, int32_t v) { return buf.writeInt32(v); }

inline int get(BrelReadBuf& buf, uint8_t& v) { return buf.readUInt8(v); }
inline int get(BrelReadBuf& buf, uint16_t& v) { return buf.readUInt16(v); }
inline int get(BrelReadBuf& buf, uint32_t& v) { return buf.readUInt32(v); }
inline int get(BrelReadBuf& buf, uint64_t& v) { return buf.readUInt64(v); }
inline int get(BrelReadBuf& buf, int32_t& v) { return buf.readInt32(v); }

// Text of capacity cap. Pack terminates the field at cap - 1 in the record itself, then writes
// the length (characters + 1) and the characters with their NUL.
int packText(BrelWriteBuf& buf, char* field, size_t cap);
// -2 when the length exceeds the data left, -3 above cap, -4 for 0, -5 when the NUL is not
// exactly the last byte; on any failure the field is left empty.
int unpackText(BrelReadBuf& buf, char* field, size_t cap);

inline int packArray(BrelWriteBuf& buf, const uint8_t* a, size_t n) { return buf.writeBytes(a, n); }
inline int unpackArray(BrelReadBuf& buf, uint8_t* a, size_t n) { return buf.readBytes(a, n); }
int packArray(BrelWriteBuf& buf, const uint16_t* a, size_t n);
int unpackArray(BrelReadBuf& buf, uint16_t* a, size_t n);

// Field lines of the dump, in the format of the field's type.
inline int dumpInt(BrelWriteBuf& buf, int level, char sep, const char* label, uint8_t v) {
  return BrelBufUtil::writeField(buf, level, sep, label, "0x%02x", v);
}
inline int dumpInt(BrelWriteBuf& buf, int level, char sep, const char* label, uint16_t v) {
  return BrelBufUtil::writeField(buf, level, sep, label, "%d", v);
}
inline int dumpInt(BrelWriteBuf& buf, int level, char sep, const char* label, int32_t v) {
  return BrelBufUtil::writeField(buf, level, sep, label, "%d", v);
}
inline int dumpInt(BrelWriteBuf& buf, int level, char sep, const char* label, uint32_t v) {
  return BrelBufUtil::writeField(buf, level, sep, label, "%u", v);
}
inline int dumpInt(BrelWriteBuf& buf, int level, char sep, const char* label, uint64_t v) {
  return BrelBufUtil::writeField(buf, level, sep, label, "%" PRIu64, v);
}

// An array line: "<label>[0 : <n - 1>]:", " 0x%02x" per byte (" %d" per 16-bit element), the
// separator. The line is written whole or not at all, like the other line writers.
int dumpArray(BrelWriteBuf& buf, int level, char sep, const char* label, const uint8_t* a,
              size_t n);
int dumpArray(BrelWriteBuf& buf, int level, char sep, const char* label, const uint16_t* a,
              size_t n);

}  // namespace BrelClassic

// ---- Declarations ----------------------------------------------------------------------------

#define BREL_DECLARE(kind, ...) BREL_DECLARE_##kind(__VA_ARGS__)
#define BREL_DECLARE_INT(T, name, ver, def) T name;
#define BREL_DECLARE_TEXT(name, cap, ver) char name[cap];
#define BREL_DECLARE_COUNTED(CT, count, ET, name, cap, ver) \
  CT count;                                                 \
  ET name[cap];
#define BREL_DECLARE_FIXED(name, size, ver) uint8_t name[size];
#define BREL_DECLARE_NESTED(Type, name, ver) Type name;
#define BREL_DECLARE_UNION(Type, name, sel, ver) Type name;
#define BREL_DECLARE_OPTIONAL(flag, Type, name, ver) \
  uint8_t flag;                                      \
  Type name;

// The operations every record has; the dump only where the record is dumped.
#define BREL_RECORD_OPERATIONS(current, base)          \
  static constexpr uint16_t kCurrentVersion = current; \
  static constexpr uint16_t kBaseVersion = base;       \
  void init() { std::memset(this, 0, sizeof(*this)); } \
  int pack(BrelWriteBuf& buf, uint16_t cutVer);        \
  int unpack(BrelReadBuf& buf, uint16_t cutVer);
#define BREL_RECORD_DUMP int visualize(BrelWriteBuf& buf, int level, char separator);

// The operations of a union; the selector comes first.
#define BREL_UNION_OPERATIONS(current, base)                       \
  static constexpr uint16_t kCurrentVersion = current;             \
  static constexpr uint16_t kBaseVersion = base;                   \
  void init(uint32_t selector);                                    \
  int pack(uint32_t selector, BrelWriteBuf& buf, uint16_t cutVer); \
  int unpack(uint32_t selector, BrelReadBuf& buf, uint16_t cutVer);
#define BREL_UNION_DUMP \
  int visualize(uint32_t selector, BrelWriteBuf& buf, int level, char separator);

// ---- Pack -----------------------------------------------------------------------------------
// Expanded inside Rec::pack with `buf`, the normalised cut version `v` and `rc` in scope.

#define BREL_RETURN_IF(expr)                      \
  do {                                            \
    if ((rc = (expr)) != BREL_SUCCESS) return rc; \
  } while (0)

#define BREL_PACK(kind, ...) BREL_PACK_##kind(__VA_ARGS__)
#define BREL_PACK_INT(T, name, ver, def) \
  if ((ver) <= v) BREL_RETURN_IF(BrelClassic::put(buf, name));
#define BREL_PACK_TEXT(name, cap, ver) \
  if ((ver) <= v) BREL_RETURN_IF(BrelClassic::packText(buf, name, cap));
#define BREL_PACK_COUNTED(CT, count, ET, name, cap, ver)      \
  if ((ver) <= v) {                                           \
    BREL_RETURN_IF(BrelClassic::put(buf, count));             \
    if (count > (cap)) return BREL_ERR_REFER_TOO_BIG;         \
    BREL_RETURN_IF(BrelClassic::packArray(buf, name, count)); \
  }
#define BREL_PACK_FIXED(name, size, ver) \
  if ((ver) <= v) BREL_RETURN_IF(buf.writeBytes(name, size));
#define BREL_PACK_NESTED(Type, name, ver) \
  if ((ver) <= v) BREL_RETURN_IF(name.pack(buf, v));
#define BREL_PACK_UNION(Type, name, sel, ver) \
  if ((ver) <= v) BREL_RETURN_IF(name.pack(sel, buf, v));
#define BREL_PACK_OPTIONAL(flag, Type, name, ver)     \
  if ((ver) <= v) {                                   \
    BREL_RETURN_IF(buf.writeUInt8(flag));             \
    if (flag > 1) return BREL_ERR_REFER_TOO_BIG;      \
    if (flag == 1) BREL_RETURN_IF(name.pack(buf, v)); \
  }

// ---- Unpack ---------------------------------------------------------------------------------

#define BREL_UNPACK(kind, ...) BREL_UNPACK_##kind(__VA_ARGS__)
#define BREL_UNPACK_INT(T, name, ver, def)       \
  if ((ver) <= v) {                              \
    BREL_RETURN_IF(BrelClassic::get(buf, name)); \
  } else {                                       \
    name = (def);                                \
  }
#define BREL_UNPACK_TEXT(name, cap, ver)                     \
  if ((ver) <= v) {                                          \
    BREL_RETURN_IF(BrelClassic::unpackText(buf, name, cap)); \
  } else {                                                   \
    name[0] = '\0';                                          \
  }
#define BREL_UNPACK_COUNTED(CT, count, ET, name, cap, ver)          \
  if ((ver) <= v) {                                                 \
    CT n_##count;                                                   \
    BREL_RETURN_IF(BrelClassic::get(buf, n_##count));               \
    if (n_##count > (cap)) return BREL_ERR_REFER_TOO_BIG;           \
    BREL_RETURN_IF(BrelClassic::unpackArray(buf, name, n_##count)); \
    count = n_##count;                                              \
  } else {                                                          \
    count = 0;                                                      \
  }
#define BREL_UNPACK_FIXED(name, size, ver)     \
  if ((ver) <= v) {                            \
    BREL_RETURN_IF(buf.readBytes(name, size)); \
  } else {                                     \
    std::memset(name, 0, size);                \
  }
#define BREL_UNPACK_NESTED(Type, name, ver) \
  if ((ver) <= v) {                         \
    BREL_RETURN_IF(name.unpack(buf, v));    \
  } else {                                  \
    name.init();                            \
  }
#define BREL_UNPACK_UNION(Type, name, sel, ver) \
  if ((ver) <= v) {                             \
    BREL_RETURN_IF(name.unpack(sel, buf, v));   \
  } else {                                      \
    name.init(sel);                             \
  }
#define BREL_UNPACK_OPTIONAL(flag, Type, name, ver)  \
  if ((ver) <= v) {                                  \
    uint8_t f_##flag;                                \
    BREL_RETURN_IF(buf.readUInt8(f_##flag));         \
    if (f_##flag > 1) return BREL_ERR_REFER_TOO_BIG; \
    flag = f_##flag;                                 \
    if (flag == 1) {                                 \
      BREL_RETURN_IF(name.unpack(buf, v));           \
    } else {                                         \
      name.init();                                   \
    }                                                \
  } else {                                           \
    flag = 0;                                        \
    name.init();                                     \
  }

// ---- Dump -----------------------------------------------------------------------------------
// Expanded inside Rec::visualize with `buf`, `level`, `separator` and `rc` in scope. The dump
// writes every field whatever its version.

#define BREL_LABEL(name) "[" #name "]"

#define BREL_DUMP(kind, ...) BREL_DUMP_##kind(__VA_ARGS__)
#define BREL_DUMP_INT(T, name, ver, def) \
  BREL_RETURN_IF(BrelClassic::dumpInt(buf, level, separator, BREL_LABEL(name), name));
#define BREL_DUMP_TEXT(name, cap, ver) \
  BREL_RETURN_IF(BrelBufUtil::writeTextField(buf, level, separator, BREL_LABEL(name), name, cap));
#define BREL_DUMP_COUNTED(CT, count, ET, name, cap, ver)                                 \
  BREL_RETURN_IF(BrelClassic::dumpInt(buf, level, separator, BREL_LABEL(count), count)); \
  if (count > (cap)) return BREL_ERR_REFER_TOO_BIG;                                      \
  BREL_RETURN_IF(BrelClassic::dumpArray(buf, level, separator, BREL_LABEL(name), name, count));
#define BREL_DUMP_FIXED(name, size, ver) \
  BREL_RETURN_IF(BrelClassic::dumpArray(buf, level, separator, BREL_LABEL(name), name, size));
#define BREL_DUMP_NESTED(Type, name, ver)                                                 \
  BREL_RETURN_IF(BrelBufUtil::writeLabel(buf, level, separator, BREL_LABEL(name), true)); \
  BREL_RETURN_IF(name.visualize(buf, BrelClassic::childLevel(level), separator));
#define BREL_DUMP_UNION(Type, name, sel, ver)                                             \
  BREL_RETURN_IF(BrelBufUtil::writeLabel(buf, level, separator, BREL_LABEL(name), true)); \
  BREL_RETURN_IF(name.visualize(sel, buf, BrelClassic::childLevel(level), separator));
#define BREL_DUMP_OPTIONAL(flag, Type, name, ver)                                           \
  BREL_RETURN_IF(BrelClassic::dumpInt(buf, level, separator, BREL_LABEL(flag), flag));      \
  if (flag > 1) return BREL_ERR_REFER_TOO_BIG;                                              \
  if (flag == 1) {                                                                          \
    BREL_RETURN_IF(BrelBufUtil::writeLabel(buf, level, separator, BREL_LABEL(name), true)); \
    BREL_RETURN_IF(name.visualize(buf, BrelClassic::childLevel(level), separator));         \
  }

// ---- Definitions ----------------------------------------------------------------------------
// In the record group's .cpp: BREL_DEFINE_RECORD(Rec, FIELDS) defines pack and unpack,
// BREL_DEFINE_RECORD_DUMP(Rec, FIELDS) the dump.

#define BREL_DEFINE_RECORD(Rec, FIELDS)                                         \
  int Rec::pack(BrelWriteBuf& buf, uint16_t cutVer) {                           \
    uint16_t v;                                                                 \
    int rc = BrelClassic::cutVersion(cutVer, kCurrentVersion, kBaseVersion, v); \
    if (rc != BREL_SUCCESS) return rc;                                          \
    FIELDS(BREL_PACK)                                                           \
    return BREL_SUCCESS;                                                        \
  }                                                                             \
  int Rec::unpack(BrelReadBuf& buf, uint16_t cutVer) {                          \
    uint16_t v;                                                                 \
    int rc = BrelClassic::cutVersion(cutVer, kCurrentVersion, kBaseVersion, v); \
    if (rc != BREL_SUCCESS) return rc;                                          \
    FIELDS(BREL_UNPACK)                                                         \
    return BREL_SUCCESS;                                                        \
  }

#define BREL_DEFINE_RECORD_DUMP(Rec, FIELDS)                         \
  int Rec::visualize(BrelWriteBuf& buf, int level, char separator) { \
    int rc = BREL_SUCCESS;                                           \
    FIELDS(BREL_DUMP)                                                \
    return rc;                                                       \
  }

// Unions list their members as M(selector, Type, member).
#define BREL_UNION_MEMBER_INIT(sel, Type, member) \
  case sel:                                       \
    member.init();                                \
    break;
#define BREL_UNION_MEMBER_PACK(sel, Type, member) \
  case sel:                                       \
    return member.pack(buf, v);
#define BREL_UNION_MEMBER_UNPACK(sel, Type, member) \
  case sel:                                         \
    rc = member.unpack(buf, v);                     \
    if (rc != BREL_SUCCESS) member.init();          \
    return rc;
#define BREL_UNION_MEMBER_DUMP(sel, Type, member)                                  \
  case sel:                                                                        \
    rc = BrelBufUtil::writeLabel(buf, level, separator, BREL_LABEL(member), true); \
    if (rc != BREL_SUCCESS) return rc;                                             \
    return member.visualize(buf, BrelClassic::childLevel(level), separator);
#define BREL_UNION_MEMBER_DECLARE(sel, Type, member) Type member;

#define BREL_DEFINE_UNION(Un, MEMBERS)                                                \
  void Un::init(uint32_t selector) {                                                  \
    switch (selector) {                                                               \
      MEMBERS(BREL_UNION_MEMBER_INIT)                                                 \
      default:                                                                        \
        break;                                                                        \
    }                                                                                 \
  }                                                                                   \
  int Un::pack(uint32_t selector, BrelWriteBuf& buf, uint16_t cutVer) {               \
    uint16_t v;                                                                       \
    const int rc = BrelClassic::cutVersion(cutVer, kCurrentVersion, kBaseVersion, v); \
    if (rc != BREL_SUCCESS) return rc;                                                \
    switch (selector) {                                                               \
      MEMBERS(BREL_UNION_MEMBER_PACK)                                                 \
      default:                                                                        \
        return BREL_SUCCESS;                                                          \
    }                                                                                 \
  }                                                                                   \
  int Un::unpack(uint32_t selector, BrelReadBuf& buf, uint16_t cutVer) {              \
    uint16_t v;                                                                       \
    int rc = BrelClassic::cutVersion(cutVer, kCurrentVersion, kBaseVersion, v);       \
    if (rc != BREL_SUCCESS) return rc;                                                \
    switch (selector) {                                                               \
      MEMBERS(BREL_UNION_MEMBER_UNPACK)                                               \
      default:                                                                        \
        return BREL_SUCCESS;                                                          \
    }                                                                                 \
  }

#define BREL_DEFINE_UNION_DUMP(Un, MEMBERS)                                            \
  int Un::visualize(uint32_t selector, BrelWriteBuf& buf, int level, char separator) { \
    int rc;                                                                            \
    switch (selector) {                                                                \
      MEMBERS(BREL_UNION_MEMBER_DUMP)                                                  \
      default:                                                                         \
        return BREL_SUCCESS;                                                           \
    }                                                                                  \
  }

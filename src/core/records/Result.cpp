/*
 * Fills, prints, copies and serialises the outcome of an operation. The constructors and Reset set
 * every field, so no extension code of an earlier outcome lingers in a reused object. WriteTo and
 * ReadFrom have to visit the fields in the same order, because the wire form carries no field
 * names.
 */
#include "core/records/Result.h"

#include <cstdio>

namespace Vorna {

Result::Result() : ErrorCode(0), Ext(0), Ext2(0) {}

Result::Result(int code) : ErrorCode(code), Ext(0), Ext2(0) {}

Result::Result(int code, const char* reason) : ErrorCode(code), Reason(reason), Ext(0), Ext2(0) {}

Result::Result(int code, int ext, const char* reason)
    : ErrorCode(code), Reason(reason), Ext(ext), Ext2(0) {}

Result::Result(int code, int ext, int ext2, const char* reason)
    : ErrorCode(code), Reason(reason), Ext(ext), Ext2(ext2) {}

void Result::Reset(int code, const char* reason) {
  ErrorCode = code;
  Reason = reason;
  Ext = 0;
  Ext2 = 0;
}

void Result::Success() { Reset(0, nullptr); }

VBase::VString Result::ToString() const {
  // Three 32-bit values and the separators need at most 49 bytes.
  char head[50];
  // Each number takes at most 11 characters, as -2147483648 does, so 33 plus 15 of fixed text and
  // the terminator make 49.
  std::snprintf(head, sizeof(head), "%d, ext:%d, ext2:%d, ", ErrorCode, Ext, Ext2);
  VBase::VString text(head);
  text += Reason;
  return text;
}

VBase::VObject* Result::Clone() const {
  Result* copy = new Result();
  *copy = *this;
  return copy;
}

void Result::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(ErrorCode);
  writer.Write(Reason);
  writer.Write(Ext);
  writer.Write(Ext2);
}

void Result::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // The code is the one field that does not survive missing input.
  int code = 0;
  reader.Read(code);
  ErrorCode = code;
  reader.Read(Reason);
  reader.Read(Ext);
  reader.Read(Ext2);
}

}  // namespace Vorna

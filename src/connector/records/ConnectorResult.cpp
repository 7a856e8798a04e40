/*
 * Builds, resets, prints and serializes the outcome of a connector operation. The shorter Reset
 * overloads and Success all pass through the four-argument Reset, which assigns every field, so
 * nothing of an earlier outcome survives reuse. WriteTo and ReadFrom go through the fields in one
 * shared order, since the wire form has no tags to tell them apart.
 */
#include "connector/records/ConnectorResult.h"

#include <cstdio>

namespace Vorna {
namespace Conn {

ConnectorResult::ConnectorResult() : errorCode(0), ext(0), ext2(0), ext3(0) {}

ConnectorResult::ConnectorResult(int code) : errorCode(code), ext(0), ext2(0), ext3(0) {}

ConnectorResult::ConnectorResult(int code, const char* text)
    : errorCode(code), reason(text), ext(0), ext2(0), ext3(0) {}

ConnectorResult::ConnectorResult(int code, int extValue, const char* text)
    : errorCode(code), reason(text), ext(extValue), ext2(0), ext3(0) {}

ConnectorResult::ConnectorResult(int code, int extValue, int ext2Value, const char* text)
    : errorCode(code), reason(text), ext(extValue), ext2(ext2Value), ext3(0) {}

ConnectorResult::ConnectorResult(const ConnectorResult& other) = default;

ConnectorResult& ConnectorResult::operator=(const ConnectorResult& other) = default;

ConnectorResult::~ConnectorResult() = default;

void ConnectorResult::Reset(int code, const char* text) { Reset(code, 0, 0, text); }

void ConnectorResult::Reset(int code, int extValue, const char* text) {
  Reset(code, extValue, 0, text);
}

void ConnectorResult::Reset(int code, int extValue, int ext2Value, const char* text) {
  errorCode = code;
  reason = text;
  ext = extValue;
  ext2 = ext2Value;
  ext3 = 0;
}

void ConnectorResult::Success() { Reset(0, nullptr); }

VBase::VString ConnectorResult::ToString() const {
  // The numbers go into a fixed 50-byte head: extreme values are cut, the reason never is.
  char head[50];
  // With code 205, ext 3 and ext2 7 the head is "205, ext:3, ext2:7, ext3:0, ". snprintf
  // terminates a longer one inside the buffer, so head is a valid string either way.
  const int written = std::snprintf(head, sizeof(head), "%d, ext:%d, ext2:%d, ext3:%lld, ",
                                    errorCode, ext, ext2, static_cast<long long>(ext3));
  (void)written;
  VBase::VString text(head);
  text += reason;
  return text;
}

VBase::VObject* ConnectorResult::Clone() const { return new ConnectorResult(*this); }

void ConnectorResult::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(errorCode);
  writer.Write(reason);
  writer.Write(ext);
  writer.Write(ext2);
  writer.Write(static_cast<long long>(ext3));
}

void ConnectorResult::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // The code is the one field that does not survive missing input.
  int code = 0;
  // Reading through a local that starts at 0 is what discards the old code; reading straight into
  // errorCode would keep it.
  reader.Read(code);
  errorCode = code;
  reader.Read(reason);
  reader.Read(ext);
  reader.Read(ext2);
  // Seeded with the present ext3, unlike the code above, so missing input keeps it.
  long long value = static_cast<long long>(ext3);
  reader.Read(value);
  ext3 = static_cast<int64_t>(value);
}

}  // namespace Conn
}  // namespace Vorna

/*
 * Keeps a byte string in one VData and offers two views of it: length-based members see the whole
 * content, while members that go through c_str() stop at the first zero byte. The static tests
 * work on plain C strings, and their member forms pass c_str() to them. Numeric conversions first
 * require IsNumberic to accept the whole text, then leave the parsing to the C library; the
 * narrower results are derived from the 64-bit or the double one.
 */
#include "base/container/VString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/container/VArray.h"

namespace VBase {

namespace {

const char kEmptyText[] = "";
// The block a default-made buffer starts with.
constexpr int kDefaultBlock = 64;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// VData counts in int, so a longer text is cut at the largest int instead of turning into a
// negative length.
int ClampedLength(const char* text) {
  const size_t n = std::strlen(text);
  const size_t max = static_cast<size_t>(std::numeric_limits<int>::max());
  return static_cast<int>(n > max ? max : n);
}

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

VString::VString() : VObject(kVObjectString) {}

VString::VString(const char* text) : VObject(kVObjectString) { *this = text; }

// Straight into a block of the bytes' size, rather than over a default block first.
VString::VString(const char* bytes, int len)
    : VObject(kVObjectString), m_buffer(Bytes(bytes), bytes != nullptr && len > 0 ? len : 0) {
  if (m_buffer.Data() == nullptr) m_buffer.SetCapacity(kDefaultBlock);
}

// The buffer is copied directly rather than assigned over a fresh default block.
VString::VString(const VString& other) : VObject(kVObjectString), m_buffer(other.m_buffer) {
  // A copy of an empty string still holds a block, as a fresh one does.
  if (m_buffer.Data() == nullptr) m_buffer.SetCapacity(kDefaultBlock);
}

VString::VString(ReservedBlock block) : VObject(kVObjectString), m_buffer(block.capacity) {}

VString::~VString() = default;

VObject* VString::Clone() const { return new VString(*this); }

bool VString::IsEqual(const VObject* other) const {
  // The kind is compared first, so the run-time cast is made only for objects that claim to be
  // strings.
  if (other == nullptr || other->GetKind() != kVObjectString) return false;
  const VString* s = dynamic_cast<const VString*>(other);
  if (s == nullptr) return false;
  return std::strcmp(c_str(), s->c_str()) == 0;
}

bool VString::IsNullOrEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

bool VString::IsNullOrEmpty(const VString& s) { return s.c_str()[0] == '\0'; }

bool VString::IsNullOrEmpty(const VString* s) { return s == nullptr || s->c_str()[0] == '\0'; }

bool VString::IsNumberic(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  // One minus is accepted, in front only, so "-1.5" passes while "+1", "1e3" and " 1" fail.
  const char* p = text[0] == '-' ? text + 1 : text;
  bool point = false;
  for (; *p != '\0'; ++p) {
    if (*p == '.') {
      if (point) return false;
      point = true;
    } else if (!IsAsciiDigit(*p)) {
      return false;
    }
  }
  // The loop lets a lone "." or "-" through although neither holds a digit, so those two are
  // refused here.
  if (text[1] == '\0' && (text[0] == '.' || text[0] == '-')) return false;
  return true;
}

// Unlike IsNumberic it insists on a point: "12" is numeric but not real, "12.0" is both.
bool VString::IsReal(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  bool point = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      if (point) return false;
      point = true;
    } else if (!IsAsciiDigit(*p) && *p != '-') {
      return false;
    }
  }
  if (text[1] == '\0' && (text[0] == '.' || text[0] == '-')) return false;
  return point;
}

bool VString::StartWith(const char* text, const char* prefix) {
  // An empty prefix matches nothing here, although strncmp over zero characters would report a
  // match.
  if (text == nullptr || prefix == nullptr || prefix[0] == '\0' || text[0] == '\0') return false;
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool VString::EndWith(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr || text[0] == '\0' || suffix[0] == '\0') return false;
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(suffix);
  // Must come before the subtraction below: the lengths are unsigned, and n - m would wrap to a
  // huge offset.
  if (m > n) return false;
  return std::memcmp(text + n - m, suffix, m) == 0;
}

// Empty pieces are kept: "a,,b" cut at "," adds "a", "" and "b", and an empty text adds one empty
// piece. out is not emptied first, so the pieces follow what it already holds.
bool VString::Split(VArray* out, const char* text, const char* delimiters) {
  if (out == nullptr || text == nullptr || delimiters == nullptr) return false;
  const std::string copy(text);  // text may live inside out
  size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the final piece just
  // as a delimiter would.
  for (size_t i = 0; i <= copy.size(); ++i) {
    if (i == copy.size() || std::strchr(delimiters, copy[i]) != nullptr) {
      out->Add(copy.substr(start, i - start).c_str());
      start = i + 1;
    }
  }
  return true;
}

const char* VString::CString() const {
  // Callers can pass the result straight to C string functions, even without a block; data() gives
  // no such promise and may be null.
  if (m_buffer.Data() == nullptr || m_buffer.Size() == 0) return kEmptyText;
  return reinterpret_cast<const char*>(m_buffer.Data());
}

char VString::at(int index) const {
  // The bound is the block's capacity, not the content's length; an index outside the block gives
  // a zero byte.
  if (m_buffer.Data() == nullptr || index < 0 || index >= m_buffer.Capacity()) return '\0';
  return static_cast<char>(m_buffer.Data()[index]);
}

void VString::Clear() { m_buffer.Clear(); }

void VString::assign(const char* bytes, int len) { m_buffer.Assign(Bytes(bytes), len); }

VString& VString::append(const char* text) {
  if (text != nullptr) m_buffer.Append(Bytes(text), ClampedLength(text));
  return *this;
}

VString& VString::append(const char* bytes, int len) {
  if (bytes != nullptr && len > 0) m_buffer.Append(Bytes(bytes), len);
  return *this;
}

VString& VString::append(const VString& s) { return append(s.c_str()); }

// Copies by length, so zero bytes inside s survive. The root's fields are not assigned: the target
// keeps its own owned flag, which belongs to the container holding it.
VString& VString::operator=(const VString& s) {
  m_buffer.Assign(s.m_buffer.Data(), s.m_buffer.Size());
  return *this;
}

VString& VString::operator=(const char* text) {
  if (text == nullptr) {
    Clear();
  } else {
    m_buffer.Assign(Bytes(text), ClampedLength(text));
  }
  return *this;
}

VString& VString::operator+=(const VString& s) {
  if (!s.Empty()) m_buffer.Append(s.m_buffer.Data(), s.m_buffer.Size());
  return *this;
}

VString& VString::operator+=(const char* text) { return append(text); }

VString& VString::operator+=(char c) {
  // A zero character is dropped; append with a length can add one.
  if (c != '\0') m_buffer.Append(Bytes(&c), 1);
  return *this;
}

// "12abc" fails the test and gives 0, not 12, while "3.9" passes and gives 3 because parsing stops
// at the point.
long long VString::AsInt64() const {
  if (!IsNumberic()) return 0;
  // strtoll saturates at the 64-bit limits and stops at the first non-digit.
  return std::strtoll(c_str(), nullptr, 10);
}

int VString::AsInt() const {
  // Keeps the low 32 bits instead of saturating: "4294967297" is 2^32 + 1 and gives 1.
  return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(AsInt64())));
}

// Judges the 32-bit integer, so "-1" is true, while "0.5" and the word "true" both come out false.
bool VString::AsBoolean() const { return AsInt() != 0; }

double VString::AsDouble() const {
  if (!IsNumberic()) return 0;
  return std::strtod(c_str(), nullptr);
}

float VString::AsFloat() const { return static_cast<float>(AsDouble()); }

// With a null prefix the bytes 0a ff become "0x0a,0xff"; an empty string gives an empty result
// with no prefix.
VString VString::Dump(const char* prefix) const {
  VString out;
  if (m_buffer.Data() == nullptr || m_buffer.Size() == 0) return out;
  if (prefix == nullptr) prefix = "0x";
  // Two digits and the zero byte snprintf adds; a byte never needs more than two.
  char hex[3];
  for (int i = 0; i < m_buffer.Size(); ++i) {
    if (i > 0) out.append(",");
    out.append(prefix);
    std::snprintf(hex, sizeof hex, "%02x", m_buffer.Data()[i]);
    out.append(hex, 2);
  }
  return out;
}

VString operator+(const VString& a, const VString& b) {
  VString out(a);
  out += b;
  return out;
}

}  // namespace VBase

/*
 * Holds one value as a type tag plus the matching field of m_value, and converts between types on
 * reading. Each assignment from a plain value sets tag and field together, and the value
 * constructors go through those assignments, so the two stay in step. Integer reads pass through
 * LongLongValue, which clamps floating values to 64 bits; the byte and int reads then keep only
 * the low bits. Equality chooses its way of comparing from both tags, not from the left one alone.
 */
#include "base/container/VNumber.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace VBase {

namespace {

// Truncation toward zero that stays defined outside the 64-bit range (NaN gives 0).
long long TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  // The upper bound is 2^63, which a double holds exactly while LLONG_MAX it cannot, hence >=. The
  // lower bound -2^63 is itself a valid result, hence the strict <.
  if (v >= 9223372036854775808.0) return LLONG_MAX;
  if (v < -9223372036854775808.0) return LLONG_MIN;
  return static_cast<long long>(v);
}

// Drops the high 32 bits instead of clamping: 4294967295 gives -1.
int LowInt32(long long v) {
  return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(v)));
}

VString Format(const char* format, double value) {
  // The first call only measures. A fixed buffer would not do, as %f writes 1e300 with more than
  // 300 digits. The count leaves out the terminating zero, so one byte is added.
  const int n = std::snprintf(nullptr, 0, format, value);
  if (n <= 0) return VString();
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, value);
  return VString(text.c_str());
}

}  // namespace

VNumber::VNumber() : VObject(kVObjectNumber), m_type(TypeNone) { m_value.ll = 0; }

VNumber::VNumber(bool value) : VNumber() { *this = value; }
VNumber::VNumber(unsigned char value) : VNumber() { *this = value; }
VNumber::VNumber(int value) : VNumber() { *this = value; }
VNumber::VNumber(long long value) : VNumber() { *this = value; }
VNumber::VNumber(float value) : VNumber() { *this = value; }
VNumber::VNumber(double value) : VNumber() { *this = value; }

VNumber::VNumber(const VNumber& other)
    : VObject(kVObjectNumber), m_value(other.m_value), m_type(other.m_type) {}

VNumber::~VNumber() = default;

VObject* VNumber::Clone() const { return new VNumber(*this); }

bool VNumber::IsEqual(const VObject* other) const {
  if (other == nullptr || other->GetKind() != kVObjectNumber) return false;
  const VNumber* n = dynamic_cast<const VNumber*>(other);
  return n != nullptr && *this == *n;
}

VNumber& VNumber::operator=(const VNumber& other) {
  if (&other == this) return *this;
  m_type = other.m_type;
  m_value = other.m_value;
  return *this;
}

VNumber& VNumber::operator=(bool value) {
  m_type = TypeBool;
  m_value.b = value;
  return *this;
}

VNumber& VNumber::operator=(unsigned char value) {
  m_type = TypeByte;
  m_value.byte = value;
  return *this;
}

VNumber& VNumber::operator=(int value) {
  m_type = TypeInt;
  m_value.i = value;
  return *this;
}

VNumber& VNumber::operator=(long long value) {
  m_type = TypeLongLong;
  m_value.ll = value;
  return *this;
}

VNumber& VNumber::operator=(float value) {
  m_type = TypeFloat;
  m_value.f = value;
  return *this;
}

VNumber& VNumber::operator=(double value) {
  m_type = TypeDouble;
  m_value.d = value;
  return *this;
}

const char* VNumber::GetTypeString() const {
  switch (m_type) {
    case TypeBool:
      return "Bool";
    case TypeByte:
      return "Byte";
    case TypeInt:
      return "Int32";
    case TypeLongLong:
      return "Int64";
    case TypeFloat:
      return "Float";
    case TypeDouble:
      return "Double";
    default:
      return "Unknown";
  }
}

// Floating values are tested against zero exactly, without the tolerance that operator== uses:
// 0.0000001 reads as true although it equals an int 0 there.
bool VNumber::BoolValue() const {
  switch (m_type) {
    case TypeBool:
      return m_value.b;
    case TypeByte:
      return m_value.byte != 0;
    case TypeInt:
      return m_value.i != 0;
    case TypeLongLong:
      return m_value.ll != 0;
    case TypeFloat:
      return m_value.f != 0;  // NaN compares unequal to 0: true
    case TypeDouble:
      return m_value.d != 0;
    default:
      return false;
  }
}

// Keeps the low 8 bits: 300 gives 44 and -1 gives 255.
unsigned char VNumber::ByteValue() const {
  return static_cast<unsigned char>(static_cast<unsigned long long>(LongLongValue()));
}

// Only the 64-bit step clamps; the narrowing wraps. A double of 3000000000 reads as -1294967296.
int VNumber::IntValue() const { return LowInt32(LongLongValue()); }

long long VNumber::LongLongValue() const {
  switch (m_type) {
    case TypeBool:
      return m_value.b ? 1 : 0;
    case TypeByte:
      return m_value.byte;
    case TypeInt:
      return m_value.i;
    case TypeLongLong:
      return m_value.ll;
    case TypeFloat:
      return TruncToInt64(m_value.f);
    case TypeDouble:
      return TruncToInt64(m_value.d);
    default:
      return 0;
  }
}

float VNumber::FloatValue() const {
  switch (m_type) {
    case TypeFloat:
      return m_value.f;
    case TypeDouble:
      return static_cast<float>(m_value.d);
    default:
      // Large integers are rounded, since a float has 24 significant bits: 16777217 cannot be held
      // exactly.
      return static_cast<float>(LongLongValue());
  }
}

double VNumber::DoubleValue() const {
  switch (m_type) {
    case TypeFloat:
      return m_value.f;
    case TypeDouble:
      return m_value.d;
    default:
      return static_cast<double>(LongLongValue());
  }
}

VString VNumber::ToString() const {
  // Enough for the integer cases: the longest 64-bit text has 20 characters plus the zero.
  // Floating values go through Format instead.
  char text[32];
  switch (m_type) {
    case TypeBool:
      return VString(m_value.b ? "true" : "false");
    case TypeByte:
      std::snprintf(text, sizeof text, "%d", m_value.byte);
      return VString(text);
    case TypeInt:
      std::snprintf(text, sizeof text, "%d", m_value.i);
      return VString(text);
    case TypeLongLong:
      std::snprintf(text, sizeof text, "%lld", m_value.ll);
      return VString(text);
    case TypeFloat:
      return Format("%f", m_value.f);
    case TypeDouble:
      return Format("%lf", m_value.d);
    default:
      return VString("");
  }
}

// Fails only for null; text without a leading number, such as abc, gives 0. A dot anywhere selects
// double. Otherwise base 0 applies, so 0x1F is 31 and 010 is 8, and 1e3 stops at the e and gives
// 1.
bool VNumber::FromString(const char* text) {
  if (text == nullptr) return false;
  if (std::strchr(text, '.') != nullptr) {
    *this = std::strtod(text, nullptr);
    return true;
  }
  // The value range is that of a 32-bit long, which the peers' texts were written for.
  long long v = std::strtoll(text, nullptr, 0);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  // The stored type follows the clamped value: 200 becomes a byte, 300 and -1 an int, and
  // -3000000000 becomes INT_MIN held as a long long.
  if (v == INT_MIN) {
    *this = v;
  } else if (v >= 0 && v <= 255) {
    *this = static_cast<unsigned char>(v);
  } else {
    *this = static_cast<int>(v);
  }
  return true;
}

bool VNumber::operator==(const VNumber& other) const {
  // The identity test makes a NaN equal to itself, while two separate NaN numbers fail the
  // tolerance test below.
  if (&other == this || (IsNull() && other.IsNull())) return true;
  // Against a bool only truth counts, so equality is not transitive: 5 and 7 both equal true but
  // not each other.
  if (m_type == TypeBool || other.m_type == TypeBool) return BoolValue() == other.BoolValue();
  if (m_type == TypeFloat || m_type == TypeDouble || other.m_type == TypeFloat ||
      other.m_type == TypeDouble) {
    const double a = DoubleValue();
    const double b = other.DoubleValue();
    // Opposite signs differ even within the tolerance: 0.0000001 and -0.0000001 are unequal, yet
    // each equals 0.
    if ((a < 0 && b > 0) || (a > 0 && b < 0)) return false;
    return std::fabs(a - b) < 0.000001;
  }
  // Comparing at 64 bits avoids narrowing either side. An unset number reads as 0 here and so
  // equals an int 0.
  return LongLongValue() == other.LongLongValue();
}

// A null pointer reads as false or zero in these helpers, so a caller that must tell absence from
// a stored zero has to test the pointer first.
bool NumberToBool(const VNumber* n) { return n != nullptr && n->BoolValue(); }
unsigned char NumberToByte(const VNumber* n) { return n != nullptr ? n->ByteValue() : 0; }
int NumberToInt(const VNumber* n) { return n != nullptr ? n->IntValue() : 0; }
long long NumberToInt64(const VNumber* n) { return n != nullptr ? n->LongLongValue() : 0; }
float NumberToFloat(const VNumber* n) { return n != nullptr ? n->FloatValue() : 0.0f; }
double NumberToDouble(const VNumber* n) { return n != nullptr ? n->DoubleValue() : 0.0; }

}  // namespace VBase

#pragma once

#include "base/container/VObject.h"
#include "base/container/VString.h"
#include "platform/VornaExport.h"

namespace VBase {

// A tagged number (kind 2): null, bool, byte, int, long long, float or double.
class VORNA_API VNumber : public VObject {
 public:
  enum Type : int {
    TypeNone = 0,
    TypeBool = 1,
    TypeByte = 2,
    TypeInt = 3,
    TypeLongLong = 4,
    TypeFloat = 5,
    TypeDouble = 6,
  };

  VNumber();
  explicit VNumber(bool value);
  explicit VNumber(unsigned char value);
  explicit VNumber(int value);
  explicit VNumber(long long value);
  explicit VNumber(float value);
  explicit VNumber(double value);
  VNumber(const VNumber& other);
  ~VNumber() override;

  VObject* Clone() const override;
  bool IsEqual(const VObject* other) const override;

  VNumber& operator=(const VNumber& other);
  VNumber& operator=(bool value);
  VNumber& operator=(unsigned char value);
  VNumber& operator=(int value);
  VNumber& operator=(long long value);
  VNumber& operator=(float value);
  VNumber& operator=(double value);

  Type GetType() const { return m_type; }
  const char* GetTypeString() const;
  bool IsNull() const { return m_type == TypeNone; }

  bool BoolValue() const;
  unsigned char ByteValue() const;
  int IntValue() const;
  long long LongLongValue() const;
  float FloatValue() const;
  double DoubleValue() const;

  // "true"/"false", "%d", "%lld", "%f" (six decimals); "" for a null number.
  VString ToString() const;
  // A text with a point is a double; otherwise a 32-bit integer in the base its prefix gives,
  // stored as a byte when it fits 0..255. False only for a null text.
  bool FromString(const char* text);

  // Numeric equality: bools by truth, reals within 1e-6 and of the same sign, else as 64-bit.
  bool operator==(const VNumber& other) const;
  bool operator!=(const VNumber& other) const { return !(*this == other); }

 private:
  union Payload {
    bool b;
    unsigned char byte;
    int i;
    long long ll;
    float f;
    double d;
  };

  Payload m_value;
  Type m_type;
};

VORNA_API bool NumberToBool(const VNumber* n);
VORNA_API unsigned char NumberToByte(const VNumber* n);
VORNA_API int NumberToInt(const VNumber* n);
VORNA_API long long NumberToInt64(const VNumber* n);
VORNA_API float NumberToFloat(const VNumber* n);
VORNA_API double NumberToDouble(const VNumber* n);

}  // namespace VBase

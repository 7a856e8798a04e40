#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/container/value/ValueIterator.h"
#include "platform/VornaExport.h"

namespace VBase {

// The kinds of a Value, in the order in which values of different kinds sort.
enum ValueType : int32_t {
  NullValue = 0,
  IntValue = 1,
  UIntValue = 2,
  RealValue = 3,
  StringValue = 4,
  BooleanValue = 5,
  ArrayValue = 6,
  ObjectValue = 7,
};

struct ValueTable;

// A JSON-shaped variant: null, a signed or unsigned 64-bit integer, a real, a string, a
// boolean, an array or an object. Arrays and objects keep their entries in one table sorted by
// key (an index, or a member name compared byte by byte); an array holds only the entries that
// were created, so indexing entry 5 of an empty array gives it one entry.
// A value is not locked: one thread uses it at a time.
class VORNA_API Value {
 public:
  // The shared null value returned by lookups of missing entries; read-only.
  static const Value Null;

  // null, int 0, uint 0, real 0.0, a string without text, false, or an empty array or object.
  // A type outside the known kinds is logged, and the value keeps that kind number.
  Value(ValueType type = NullValue);  // NOLINT: implicit by design
  Value(int value);                   // NOLINT
  Value(long long value);             // NOLINT
  Value(unsigned int value);          // NOLINT
  Value(unsigned long long value);    // NOLINT
  // int64_t and uint64_t are long here: without these they would match no overload best.
  Value(long value) : Value(static_cast<long long>(value)) {}                    // NOLINT
  Value(unsigned long value) : Value(static_cast<unsigned long long>(value)) {}  // NOLINT
  Value(double value);                                                           // NOLINT
  Value(bool value);                                                             // NOLINT
  // A null text gives a string without text; a numeric text gives a number (a real when it
  // has a point, else an int); any other text gives a string holding a copy.
  Value(const char* text);  // NOLINT
  // A deep copy of the text and of every entry.
  Value(const Value& other);
  Value& operator=(const Value& other);
  ~Value();

  void swap(Value& other);

  ValueType type() const { return _type; }
  bool isNull() const { return _type == NullValue; }
  bool isInt() const { return _type == IntValue; }
  bool isUInt() const { return _type == UIntValue; }
  bool isIntegral() const { return _type == IntValue || _type == UIntValue; }
  bool isDouble() const { return _type == RealValue; }
  bool isNumeric() const { return isIntegral() || _type == RealValue; }
  bool isString() const { return _type == StringValue; }
  // A bool, or a string whose text is exactly "true" or "false".
  bool isBool() const;
  bool isArray() const { return _type == ArrayValue; }
  bool isObject() const { return _type == ObjectValue; }

  // The number of entries of an array or object; 0 for every other kind.
  int Size() const;

  // Conversions between the kinds. A conversion that does not apply logs and gives 0, false
  // or the empty text. A real outside the target's range gives the nearest limit (NaN gives 0).
  int asInt32() const;
  unsigned int asUInt32() const;
  long long asInt64() const;
  unsigned long long asUInt64() const;
  bool asBool() const;
  double asDouble() const;
  float asFloat() const;
  VString asString() const;
  // Valid as long as the value is unchanged.
  const char* asCString() const;

  // For a null value (which first becomes an empty array) or an array: the entry with that
  // index, created holding null when missing.
  Value& operator[](int index);
  // For a null value (which first becomes an empty object) or an object: the member with that
  // name, created holding null when missing. name must not be null.
  Value& operator[](const char* name);
  // The entry, or Value::Null when it is missing or the value is null. Nothing is created.
  const Value& operator[](int index) const;
  const Value& operator[](const char* name) const;

  // Values of different kinds sort by kind; see the source for the order within a kind.
  bool operator<(const Value& other) const;
  bool operator<=(const Value& other) const { return !(other < *this); }
  bool operator>=(const Value& other) const { return !(*this < other); }
  bool operator>(const Value& other) const { return other < *this; }
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // Entries in key order; for a value without entries both ends compare equal.
  ValueConstIterator begin() const;
  ValueConstIterator end() const;
  ValueIterator begin();
  ValueIterator end();

 private:
  friend Value MakeStringValue(const char* text);

  struct NullTag {};
  // Constant-initialised, so that Value::Null is ready before any code runs at load.
  constexpr explicit Value(NullTag) : _value{0}, _type(NullValue) {}

  ValueTable* Table() const;
  void ReleasePayload();

  union Payload {
    long long int_;
    unsigned long long uint_;
    double real_;
    char* string_;
    bool bool_;
    ValueTable* map_;
  };

  Payload _value;
  ValueType _type;
};

}  // namespace VBase

/*
 * Stores one value as a kind number plus an eight-byte payload, and the kind decides which payload
 * member may be read and how it is freed. Scalars live in the payload itself, while text and entry
 * tables are heap blocks owned by a single value, so copying clones them and destruction releases
 * them. Mutable indexing creates entries on demand and const indexing only looks them up, falling
 * back to a shared null. Conversions and comparisons switch on the kind. A null table pointer is
 * accepted throughout and reads as an empty array or object.
 */
#include "base/container/value/Value.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/container/value/ValueTable.h"
#include "base/storage/log/Log.h"

namespace VBase {

const Value Value::Null{Value::NullTag{}};

namespace {

// Has static storage, so asCString can return it without anyone owning or freeing it.
const char kEmptyText[] = "";

// A macro, so that __FILE__ and __LINE__ name the place of the log call and not a helper function.
#define VALUE_LOG(level, func, ...) \
  ::VBase::WriteLog((level), __FILE__, __LINE__, (func), __VA_ARGS__)

// Null stays null, which keeps a string without text distinct from an empty one. The size counts
// the terminator, so "abc" takes 4 bytes. The block comes from new[] and must be freed with
// delete[], as ReleasePayload does.
char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

// Copying the entries runs Value's copy constructor for each one, which calls back here for nested
// arrays and objects, so the whole tree is cloned. If the table itself cannot be allocated the
// result is null, and the copy reads as empty.
ValueTable* CopyTable(const ValueTable* table) {
  if (table == nullptr) return nullptr;
  ValueTable* copy = new (std::nothrow) ValueTable;
  if (copy != nullptr) copy->entries = table->entries;
  return copy;
}

// Truncates toward zero; a real outside T's range gives the nearest limit and NaN gives 0,
// where a plain cast would be undefined.
template <typename T>
T TruncateReal(double value) {
  // Must come first: both range tests below are false for NaN, which would then reach the cast.
  if (std::isnan(value)) return 0;
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  // max() + 1 is a power of two and so exact as a double; max() itself may not be.
  const double high = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  // For int, high is 1073741824 * 2.0 = 2147483648.0, so 2147483647.9 passes both tests and
  // truncates to 2147483647, while 3e9 gives the maximum. For unsigned types low is 0, so -0.5 and
  // -7.0 both give 0.
  if (value <= low) return std::numeric_limits<T>::min();
  if (value >= high) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Lexicographic order of two tables of the same size: key first, then value.
bool TableLess(const ValueTable* a, const ValueTable* b) {
  if (a == nullptr || b == nullptr) return false;  // both are empty (sizes are equal)
  auto ia = a->entries.begin();
  auto ib = b->entries.begin();
  for (; ia != a->entries.end() && ib != b->entries.end(); ++ia, ++ib) {
    // Only operator< is used, so two keys are taken as equal when neither is less, and then the
    // values decide. {a:1, b:2} is less than {a:1, c:0} because b sorts before c; the values 2 and
    // 0 are not compared.
    if (ia->first < ib->first) return true;
    if (ib->first < ia->first) return false;
    if (ia->second < ib->second) return true;
    if (ib->second < ia->second) return false;
  }
  return false;
}

// The caller must have checked that the sizes match: the loop stops at the shorter table, so a
// table would otherwise equal any longer one that starts with the same entries.
bool TableEqual(const ValueTable* a, const ValueTable* b) {
  if (a == nullptr || b == nullptr) return true;  // both are empty (sizes are equal)
  auto ia = a->entries.begin();
  auto ib = b->entries.begin();
  for (; ia != a->entries.end() && ib != b->entries.end(); ++ia, ++ib) {
    if (!(ia->first == ib->first) || !(ia->second == ib->second)) return false;
  }
  return true;
}

}  // namespace

// The target for writes that have nowhere to go. On an int value v, v["a"]["b"] = 1 turns the
// scratch into an object and stores the 1 there, leaving v unchanged.
Value& ScratchNullValue() {
  thread_local Value scratch;
  // Drops whatever an earlier caller stored. Calls on one thread return the same object, so a
  // reference to an entry beneath it is valid only until the next call.
  scratch = Value();
  return scratch;
}

Value::Value(ValueType type) : _value{0}, _type(type) {
  switch (type) {
    case NullValue:
    case IntValue:
    case UIntValue:
    case StringValue:  // a string without text
    case BooleanValue:
      break;
    case RealValue:
      _value.real_ = 0.0;
      break;
    case ArrayValue:
    case ObjectValue:
      // A failed allocation leaves a null table: the value still counts as an array or object with
      // no entries, and mutable indexing tries the allocation again.
      _value.map_ = new (std::nothrow) ValueTable;
      break;
    default:
      VALUE_LOG(kLogError, "VBase::Value::Value", "Unsupport type:%d", static_cast<int>(type));
      break;
  }
}

// The value is widened with its sign, so -1 fills all 64 bits. asInt32 relies on this when it
// takes the low half back.
Value::Value(int value) : _value{0}, _type(IntValue) { _value.int_ = value; }

Value::Value(long long value) : _value{0}, _type(IntValue) { _value.int_ = value; }

Value::Value(unsigned int value) : _value{0}, _type(UIntValue) { _value.uint_ = value; }

Value::Value(unsigned long long value) : _value{0}, _type(UIntValue) { _value.uint_ = value; }

Value::Value(double value) : _value{0}, _type(RealValue) { _value.real_ = value; }

Value::Value(bool value) : _value{0}, _type(BooleanValue) { _value.bool_ = value; }

Value::Value(const char* text) : _value{0}, _type(StringValue) {
  if (text == nullptr) return;
  // "12" becomes the int 12 and "12.5" the real 12.5, so the original spelling is not kept. Use
  // MakeStringValue where digits must stay text.
  if (VString::IsNumberic(text)) {
    const VString number(text);
    if (VString::IsReal(text)) {
      _type = RealValue;
      _value.real_ = number.AsDouble();
    } else {
      _type = IntValue;
      _value.int_ = number.AsInt64();
    }
    return;
  }
  _value.string_ = CopyText(text);
}

// Skips the number detection of the text constructor: "12" stays a two-character string. Null
// gives a string without text.
Value MakeStringValue(const char* text) {
  Value value(StringValue);
  value._value.string_ = CopyText(text);
  return value;
}

// The initialiser copies the payload bits, so for a moment both values hold the same pointer; the
// switch replaces it with a clone. Should CopyText throw, this object's destructor does not run,
// so the other value's block is not freed.
Value::Value(const Value& other) : _value(other._value), _type(other._type) {
  switch (_type) {
    case StringValue:
      _value.string_ = CopyText(other._value.string_);
      break;
    case ArrayValue:
    case ObjectValue:
      _value.map_ = CopyTable(other._value.map_);
      break;
    default:
      // Scalars, and kinds this value does not know, whose payload owns nothing.
      break;
  }
}

// The copy is complete before the old payload goes, so v = v[0] works even though the source lives
// inside v's own table. The old payload is freed when copy leaves scope.
Value& Value::operator=(const Value& other) {
  Value copy(other);
  swap(copy);
  return *this;
}

Value::~Value() { ReleasePayload(); }

// Text needs delete[] and tables need delete. Deleting a table destroys its entries, which release
// their own payloads in turn. A null pointer is fine for both.
void Value::ReleasePayload() {
  switch (_type) {
    case StringValue:
      delete[] _value.string_;
      break;
    case ArrayValue:
    case ObjectValue:
      delete _value.map_;
      break;
    default:
      break;
  }
  // Clears the pointer, since the kind is left as it was and would still call for a release.
  _value.uint_ = 0;
}

// Exchanges ownership without allocating. Kind and payload must move together, because the kind
// alone tells how the payload is freed.
void Value::swap(Value& other) {
  // By hand: a std::swap instantiated over the exported class's payload would be exported.
  const ValueType type = _type;
  const Payload value = _value;
  _type = other._type;
  _value = other._value;
  other._type = type;
  other._value = value;
}

// Guards the read of map_, which holds other data for the remaining kinds. Callers must handle
// null, which can also come from an array or object whose table could not be allocated.
ValueTable* Value::Table() const {
  return (_type == ArrayValue || _type == ObjectValue) ? _value.map_ : nullptr;
}

// Separates the text "false" from text that is no boolean at all; asBool gives false for both. The
// match is case-sensitive.
bool Value::isBool() const {
  if (_type == BooleanValue) return true;
  if (_type != StringValue || _value.string_ == nullptr) return false;
  return std::strcmp(_value.string_, "true") == 0 || std::strcmp(_value.string_, "false") == 0;
}

// Counts entries, not the highest index plus one. An array whose only entry is index 5 gives 1, so
// a loop over indexes below Size() misses it; iterate with begin() and end() instead.
int Value::Size() const {
  const ValueTable* table = Table();
  return table != nullptr ? static_cast<int>(table->entries.size()) : 0;
}

int Value::asInt32() const {
  switch (_type) {
    case NullValue:
      return 0;
    case IntValue:
    case UIntValue:
      // Integers keep their low 32 bits, without a log line, unlike reals, which stop at the
      // limits: 4294967297 gives 1 and the uint 4294967295 gives -1.
      return static_cast<int>(static_cast<uint32_t>(_value.uint_));
    case RealValue:
      return TruncateReal<int>(_value.real_);
    case BooleanValue:
      return _value.bool_ ? 1 : 0;
    case StringValue:
    case ArrayValue:
    case ObjectValue:
      VALUE_LOG(kLogWarning, "VBase::Value::asInt32", "Type is not convertible to int");
      return 0;
    default:
      VALUE_LOG(kLogError, "VBase::Value::asInt32", "Unsupported type:%d", static_cast<int>(_type));
      return 0;
  }
}

unsigned int Value::asUInt32() const {
  switch (_type) {
    case NullValue:
      return 0;
    case IntValue:
    case UIntValue:
      // The int -1 gives 4294967295, whereas the real -1.0 gives 0.
      return static_cast<uint32_t>(_value.uint_);
    case RealValue:
      return TruncateReal<unsigned int>(_value.real_);
    case BooleanValue:
      return _value.bool_ ? 1 : 0;
    case StringValue:
    case ArrayValue:
    case ObjectValue:
      VALUE_LOG(kLogWarning, "VBase::Value::asUInt32", "Type is not convertible to uint");
      return 0;
    default:
      VALUE_LOG(kLogError, "VBase::Value::asUInt32", "Unsupported type:%d",
                static_cast<int>(_type));
      return 0;
  }
}

long long Value::asInt64() const {
  switch (_type) {
    case NullValue:
      return 0;
    case IntValue:
      return _value.int_;
    case UIntValue:
      // A value above the signed maximum turns negative: 18446744073709551615 gives -1.
      return static_cast<long long>(_value.uint_);
    case RealValue:
      return TruncateReal<long long>(_value.real_);
    case BooleanValue:
      return _value.bool_ ? 1 : 0;
    case StringValue:
    case ArrayValue:
    case ObjectValue:
      VALUE_LOG(kLogWarning, "VBase::Value::asInt64", "Type is not convertible to Int64");
      return 0;
    default:
      return 0;  // an unknown kind gives 0 here without a log line
  }
}

unsigned long long Value::asUInt64() const {
  switch (_type) {
    case NullValue:
      return 0;
    case IntValue:
      // The warning does not stop the conversion: -1 still returns 18446744073709551615.
      if (_value.int_ < 0) {
        VALUE_LOG(kLogWarning, "VBase::Value::asUInt64",
                  "Negative integer can not be converted to UInt64");
      }
      return _value.uint_;  // the bits, even when negative
    case UIntValue:
      return _value.uint_;
    case RealValue:
      return TruncateReal<unsigned long long>(_value.real_);
    case BooleanValue:
      return _value.bool_ ? 1 : 0;
    case StringValue:
    case ArrayValue:
    case ObjectValue:
      VALUE_LOG(kLogWarning, "VBase::Value::asUInt64", "Type is not convertible to UInt64");
      return 0;
    default:
      VALUE_LOG(kLogError, "VBase::Value::asUInt64", "Unsupported type:%d",
                static_cast<int>(_type));
      return 0;
  }
}

bool Value::asBool() const {
  switch (_type) {
    case NullValue:
      return false;
    case IntValue:
    case UIntValue:
      // One test serves both integer kinds, as an int is zero exactly when all its bits are.
      return _value.uint_ != 0;
    case RealValue:
      return _value.real_ != 0.0;  // NaN is true
    case StringValue:
      // Any text other than "true" is false, including a string "1" built by MakeStringValue.
      return _value.string_ != nullptr && std::strcmp(_value.string_, "true") == 0;
    case BooleanValue:
      return _value.bool_;
    case ArrayValue:
    case ObjectValue:
      return Size() > 0;
    default:
      VALUE_LOG(kLogError, "VBase::Value::asBool", "Unsupported type:%d", static_cast<int>(_type));
      return false;
  }
}

double Value::asDouble() const {
  switch (_type) {
    case NullValue:
      return 0.0;
    case IntValue:
      // A double holds integers exactly up to 2^53; beyond that they round, so 9007199254740993
      // gives 9007199254740992.
      return static_cast<double>(_value.int_);
    case UIntValue:
      return static_cast<double>(_value.uint_);
    case RealValue:
      return _value.real_;
    case BooleanValue:
      return _value.bool_ ? 1.0 : 0.0;
    case StringValue:
    case ArrayValue:
    case ObjectValue:
      VALUE_LOG(kLogError, "VBase::Value::asDouble", "Type is not convertible to double");
      return 0.0;
    default:
      VALUE_LOG(kLogError, "VBase::Value::asDouble", "Unsupported type:%d",
                static_cast<int>(_type));
      return 0.0;
  }
}

float Value::asFloat() const {
  switch (_type) {
    case NullValue:
      return 0.0f;
    case IntValue:
      // A float is exact only up to 2^24, so 16777217 gives 16777216.
      return static_cast<float>(_value.int_);
    case UIntValue:
      return static_cast<float>(_value.uint_);
    case RealValue:
      return static_cast<float>(_value.real_);
    case BooleanValue:
      return _value.bool_ ? 1.0f : 0.0f;
    case StringValue:
    case ArrayValue:
    case ObjectValue:
      VALUE_LOG(kLogError, "VBase::Value::asFloat", "Type is not convertible to double");
      return 0.0f;
    default:
      VALUE_LOG(kLogError, "VBase::Value::asFloat", "Unsupported type:%d", static_cast<int>(_type));
      return 0.0f;
  }
}

VString Value::asString() const {
  // Used for integers only, whose longest text is 20 characters plus the terminator.
  char text[64];
  switch (_type) {
    case NullValue:
      return VString();
    case IntValue:
      std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(_value.int_));
      return VString(text);
    case UIntValue:
      std::snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(_value.uint_));
      return VString(text);
    case RealValue: {
      // "%f" of a large real has hundreds of digits: size the text first.
      const int n = std::snprintf(nullptr, 0, "%f", _value.real_);
      // n leaves out the terminator, hence the + 1 below: 2.5 prints as "2.500000", so n is 8 and
      // the buffer 9 bytes. Both calls must use the same format and value, or the size is wrong.
      // With six decimals, 0.0000001 comes out as "0.000000".
      if (n <= 0) return VString();
      VString out;
      char* buffer = new char[static_cast<size_t>(n) + 1];
      std::snprintf(buffer, static_cast<size_t>(n) + 1, "%f", _value.real_);
      out.assign(buffer, n);
      delete[] buffer;
      return out;
    }
    case StringValue:
      return VString(_value.string_ != nullptr ? _value.string_ : kEmptyText);
    case BooleanValue:
      return VString(_value.bool_ ? "true" : "false");
    case ArrayValue:
    case ObjectValue:
      VALUE_LOG(kLogError, "VBase::Value::asString", "Type is not convertible to String");
      return VString();
    default:
      VALUE_LOG(kLogError, "VBase::Value::asString", "Unsupported type:%d",
                static_cast<int>(_type));
      return VString();
  }
}

// Returns a pointer to the value's own text or to static text. A number has no stored text to
// point to, so it logs and gives the empty text; use asString for numbers.
const char* Value::asCString() const {
  switch (_type) {
    case NullValue:
      return kEmptyText;
    case StringValue:
      return _value.string_ != nullptr ? _value.string_ : kEmptyText;
    case BooleanValue:
      return _value.bool_ ? "true" : "false";
    case IntValue:
    case UIntValue:
    case RealValue:
    case ArrayValue:
    case ObjectValue:
      VALUE_LOG(kLogError, "VBase::Value::asCString", "Type is not convertible to String");
      return kEmptyText;
    default:
      VALUE_LOG(kLogError, "VBase::Value::asCString", "Unsupported type:%d",
                static_cast<int>(_type));
      return kEmptyText;
  }
}

Value& Value::operator[](int index) {
  if (_type == NullValue) *this = Value(ArrayValue);
  // Any other kind keeps its content and hands out the scratch value, so the caller's write is
  // lost without a log line.
  if (_type != ArrayValue) return ScratchNullValue();
  if (_value.map_ == nullptr) _value.map_ = new (std::nothrow) ValueTable;
  if (_value.map_ == nullptr) return ScratchNullValue();
  const ValueKey key(index);
  auto& entries = _value.map_->entries;
  auto it = entries.lower_bound(key);
  // lower_bound finds the first key not less than the wanted one, which is either the entry or the
  // place to insert it, so one search serves both. With keys 2 and 7, index 5 stops at 7, does not
  // match, and a null entry goes in before 7.
  if (it == entries.end() || !(it->first == key)) it = entries.emplace_hint(it, key, Value());
  return it->second;
}

Value& Value::operator[](const char* name) {
  // Tested before the kind changes, so a null name does not turn a null value into an object.
  if (name == nullptr) return ScratchNullValue();
  if (_type == NullValue) *this = Value(ObjectValue);
  if (_type != ObjectValue) return ScratchNullValue();
  if (_value.map_ == nullptr) _value.map_ = new (std::nothrow) ValueTable;
  if (_value.map_ == nullptr) return ScratchNullValue();
  ValueKey key(name);
  auto& entries = _value.map_->entries;
  auto it = entries.lower_bound(key);
  if (it == entries.end() || !(it->first == key)) {
    // The key is moved, which spares a second copy of the name; it must not be used after this.
    it = entries.emplace_hint(it, std::move(key), Value());
  }
  return it->second;
}

// Overload choice follows the constness of the value: reading a missing index through a non-const
// value creates it. Read through a const reference to leave the value as it is. Chained lookups
// work, since indexing Null gives Null again.
const Value& Value::operator[](int index) const {
  if (_type != ArrayValue || _value.map_ == nullptr) return Null;
  auto it = _value.map_->entries.find(ValueKey(index));
  return it != _value.map_->entries.end() ? it->second : Null;
}

const Value& Value::operator[](const char* name) const {
  if (name == nullptr || _type != ObjectValue || _value.map_ == nullptr) return Null;
  auto it = _value.map_->entries.find(ValueKey(name));
  return it != _value.map_->entries.end() ? it->second : Null;
}

// The order: values of different kinds by kind number (null, int, uint, real, string, bool,
// array, object). Within a kind: numbers by value, false before true, a string without text
// before any text and texts byte by byte; arrays and objects by entry count, then entry by
// entry in key order, key first and then value.
bool Value::operator<(const Value& other) const {
  // The kind outweighs the number: int 5 sorts before uint 3, because 1 is less than 2.
  if (_type != other._type) return _type < other._type;
  switch (_type) {
    case NullValue:
      return false;
    case IntValue:
      return _value.int_ < other._value.int_;
    case UIntValue:
      return _value.uint_ < other._value.uint_;
    case RealValue:
      // False whenever either side is NaN, so <= and >=, which negate this operator, are then true
      // although == is false.
      return _value.real_ < other._value.real_;
    case BooleanValue:
      return !_value.bool_ && other._value.bool_;
    case StringValue:
      if (_value.string_ == nullptr || other._value.string_ == nullptr) {
        return _value.string_ == nullptr && other._value.string_ != nullptr;
      }
      return std::strcmp(_value.string_, other._value.string_) < 0;
    case ArrayValue:
    case ObjectValue: {
      const int size = Size();
      const int otherSize = other.Size();
      // Size comes before content: [100] sorts before [0, 0]. TableLess also depends on the sizes
      // being equal.
      if (size != otherSize) return size < otherSize;
      return TableLess(_value.map_, other._value.map_);
    }
    default:
      VALUE_LOG(kLogError, "VBase::Value::operator <", "Unsupported type:%d",
                static_cast<int>(_type));
      return false;
  }
}

bool Value::operator==(const Value& other) const {
  // No conversion takes place, so int 5 and uint 5 are not equal.
  if (_type != other._type) return false;
  switch (_type) {
    case NullValue:
      return true;
    case IntValue:
    case UIntValue:
      // Comparing the raw bits is exact for both integer kinds.
      return _value.uint_ == other._value.uint_;
    case RealValue:
      return _value.real_ == other._value.real_;
    case BooleanValue:
      return _value.bool_ == other._value.bool_;
    case StringValue:
      if (_value.string_ == nullptr || other._value.string_ == nullptr) {
        // With at least one side null, the pointers match only when both are, so a string without
        // text differs from an empty one.
        return _value.string_ == other._value.string_;
      }
      return std::strcmp(_value.string_, other._value.string_) == 0;
    case ArrayValue:
    case ObjectValue:
      // The size test must stay on the left, as TableEqual needs equal sizes and treats a null
      // table as a match.
      return Size() == other.Size() && TableEqual(_value.map_, other._value.map_);
    default:
      VALUE_LOG(kLogError, "VBase::Value::operator ==", "Unsupported type:%d",
                static_cast<int>(_type));
      return false;
  }
}

// A value without a table gives a default iterator here and in end(), so a loop over a scalar or
// null runs zero times.
ValueConstIterator Value::begin() const {
  ValueTable* table = Table();
  if (table == nullptr) return ValueConstIterator();
  return ValueConstIterator(new ValueConstIteratorImpl(table, table->entries.begin()));
}

ValueConstIterator Value::end() const {
  ValueTable* table = Table();
  if (table == nullptr) return ValueConstIterator();
  return ValueConstIterator(new ValueConstIteratorImpl(table, table->entries.end()));
}

// Unlike mutable indexing, iterating a null value leaves it null: no table is created.
ValueIterator Value::begin() {
  ValueTable* table = Table();
  if (table == nullptr) return ValueIterator();
  return ValueIterator(new ValueIteratorImpl(table, table->entries.begin()));
}

ValueIterator Value::end() {
  ValueTable* table = Table();
  if (table == nullptr) return ValueIterator();
  return ValueIterator(new ValueIteratorImpl(table, table->entries.end()));
}

}  // namespace VBase

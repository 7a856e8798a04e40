// Builds variant values from arbitrary text, the one way bytes are parsed into a value. The
// input is cut at zero bytes into texts; each text makes a value, and all of them are also
// stored as members and entries of an object and an array.
// A numeric text ("-" at most first, one "." at most, digits) gives a number, a real when it
// has the point; every other text gives a string holding exactly the text. Printing a parsed
// integer and parsing the print gives it back; a real's print is a fixed point of printing
// and parsing. Copies compare equal, containers hold what was stored, and ordering agrees
// with equality.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/container/VString.h"
#include "base/container/value/Value.h"
#include "platform/DebugOutput.h"

using namespace VBase;

namespace {

using fuzz_support::check;

// The numeric shape, worked out independently.
bool LooksNumeric(const std::string& text, bool& real) {
  real = false;
  if (text.empty() || text == "-" || text == ".") return false;
  for (size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (real) return false;
      real = true;
    } else if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

std::string AsText(const Value& value) {
  const VString text = value.asString();
  return std::string(text.data(), text.GetLength());
}

void CheckOne(const std::string& text) {
  const Value value(text.c_str());
  bool real = false;
  const bool numeric = LooksNumeric(text, real);
  if (!numeric) {
    check(value.isString());
    check(AsText(value) == text);
    check(std::string(value.asCString()) == text);
    check(value.isBool() == (text == "true" || text == "false"));
  } else if (!real) {
    check(value.isInt());
    const Value again(AsText(value).c_str());
    check(again.isInt() && again.asInt64() == value.asInt64());
    check(again == value);
  } else {
    check(value.isDouble());
    const std::string once = AsText(value);
    const Value again(once.c_str());
    if (again.isDouble()) {
      check(AsText(again) == once);
    } else {
      // Only an overflow to infinity prints as something that is not a number.
      check(std::isinf(value.asDouble()) && again.isString());
    }
  }

  const Value copy(value);
  check(copy == value && !(copy != value));
  check(!(copy < value) && !(value < copy));
  Value assigned;
  assigned = value;
  check(assigned == value);
}

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  static const bool quiet = [] {
    VPlatform::SetDebugSink(&Quiet);
    return true;
  }();
  (void)quiet;

  std::vector<std::string> texts;
  const char* data = reinterpret_cast<const char*>(bytes);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\0') {
      texts.emplace_back(data + start, i - start);
      start = i + 1;
    }
  }
  if (texts.size() > 64) texts.resize(64);

  Value object;
  Value array;
  for (size_t i = 0; i < texts.size(); ++i) {
    CheckOne(texts[i]);
    object[texts[i].c_str()] = Value(texts[i].c_str());
    array[static_cast<int>(i)] = Value(texts[i].c_str());
  }
  check(array.isArray() || texts.empty());
  check(array.Size() == static_cast<int>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    const Value& constObject = object;
    const Value& constArray = array;
    check(constObject[texts[i].c_str()] == Value(texts[i].c_str()));
    check(constArray[static_cast<int>(i)] == Value(texts[i].c_str()));
  }
  // Members with the same name are one member: there are as many as distinct names.
  std::vector<std::string> distinct;
  for (const std::string& t : texts) {
    bool seen = false;
    for (const std::string& d : distinct) seen = seen || d == t;
    if (!seen) distinct.push_back(t);
  }
  check(object.Size() == static_cast<int>(distinct.size()));
  const Value objectCopy(object);
  check(objectCopy == object);
  return 0;
}

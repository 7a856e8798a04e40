/*
 * Reads and writes values as JSON text in which type names and counts travel with the data, a
 * field for example as "name":{"i32":5}. A stack of contexts decides the punctuation: a value
 * first asks the current context for its separator, opening an object or array pushes a new
 * context, and closing it pops back. Reading goes through a reader with one byte of lookahead,
 * needed because a number ends only where another character begins. writeMessageBegin and
 * readMessageBegin reset this state, so a message starts from an empty stack.
 */
#include "rpc/protocol/TJSONProtocol.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>
#include <utility>

namespace tolvo {
namespace rpc {
namespace protocol {

namespace {

constexpr uint8_t kJSONObjectStart = '{';
constexpr uint8_t kJSONObjectEnd = '}';
constexpr uint8_t kJSONArrayStart = '[';
constexpr uint8_t kJSONArrayEnd = ']';
constexpr uint8_t kJSONPairSeparator = ':';
constexpr uint8_t kJSONElemSeparator = ',';
constexpr uint8_t kJSONBackslash = '\\';
constexpr uint8_t kJSONStringDelimiter = '"';
constexpr uint8_t kJSONZeroChar = '0';
constexpr char kJSONEscapePrefix[] = "\\u00";

constexpr uint32_t kThriftVersion1 = 1;

constexpr char kThriftNan[] = "NaN";
constexpr char kThriftInfinity[] = "Infinity";
constexpr char kThriftNegativeInfinity[] = "-Infinity";

// The escape letters the reader understands and the bytes they stand for. The slash is not
// among them.
constexpr char kEscapeChars[] = "\"\\bfnrt";
// Runs parallel to kEscapeChars: the position found there is the index here, so both must change
// together. The letter n is at index 4, and entry 4 is the newline.
constexpr uint8_t kEscapeCharVals[] = {'"', '\\', '\b', '\f', '\n', '\r', '\t'};

// The NaN a quoted "NaN" reads as.
constexpr uint64_t kNanBits = 0xFFF8000000000000ULL;

constexpr uint64_t kMaxJSONSize = 0xFFFFFFFFULL;

constexpr char kBase64EncodeTable[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup built at compile time from the encode table, so the two cannot drift apart. 'A'
// maps to 0 and '/' to 63; bytes outside the alphabet keep 0xFF.
struct Base64DecodeTable {
  uint8_t values[256];
  constexpr Base64DecodeTable() : values() {
    for (int i = 0; i < 256; ++i) values[i] = 0xFF;
    for (int i = 0; i < 64; ++i)
      values[static_cast<uint8_t>(kBase64EncodeTable[i])] = static_cast<uint8_t>(i);
  }
};
constexpr Base64DecodeTable kBase64Decode;

const char* getTypeNameForTypeID(TType typeID) {
  switch (typeID) {
    case T_BOOL:
      return "tf";
    case T_BYTE:
      return "i8";
    case T_I16:
      return "i16";
    case T_I32:
      return "i32";
    case T_I64:
      return "i64";
    case T_DOUBLE:
      return "dbl";
    case T_STRING:
      return "str";
    case T_STRUCT:
      return "rec";
    case T_MAP:
      return "map";
    case T_SET:
      return "set";
    case T_LIST:
      return "lst";
    default:
      throw TProtocolException(TProtocolException::NOT_IMPLEMENTED, "Unrecognized type");
  }
}

// Decided by the first letters only, as the names above differ there.
TType getTypeIDForTypeName(const std::string& name) {
  // T_STOP doubles as the not-found mark, which works because no type name stands for it. "string"
  // would pass as T_STRING, while "s" is too short and throws.
  TType result = T_STOP;
  if (name.length() > 1) {
    switch (name[0]) {
      case 'd':
        result = T_DOUBLE;
        break;
      case 'i':
        switch (name[1]) {
          case '8':
            result = T_BYTE;
            break;
          case '1':
            result = T_I16;
            break;
          case '3':
            result = T_I32;
            break;
          case '6':
            result = T_I64;
            break;
        }
        break;
      case 'l':
        result = T_LIST;
        break;
      case 'm':
        result = T_MAP;
        break;
      case 'r':
        result = T_STRUCT;
        break;
      case 's':
        if (name[1] == 't') {
          result = T_STRING;
        } else if (name[1] == 'e') {
          result = T_SET;
        }
        break;
      case 't':
        result = T_BOOL;
        break;
    }
  }
  if (result == T_STOP) {
    throw TProtocolException(TProtocolException::NOT_IMPLEMENTED, "Unrecognized type");
  }
  return result;
}

// Consumes the character even when it does not match, so a failed check cannot be retried from the
// same place.
uint32_t readSyntaxChar(TJSONProtocol::LookaheadReader& reader, uint8_t expected) {
  uint8_t ch = reader.read();
  if (ch != expected) {
    throw TProtocolException(TProtocolException::INVALID_DATA,
                             "Expected '" + std::string(1, static_cast<char>(expected)) +
                                 "'; got '" + std::string(1, static_cast<char>(ch)) + "'.");
  }
  return 1;
}

uint8_t hexVal(uint8_t ch) {
  if (ch >= '0' && ch <= '9') return static_cast<uint8_t>(ch - '0');
  if (ch >= 'a' && ch <= 'f') return static_cast<uint8_t>(ch - 'a' + 10);
  throw TProtocolException(
      TProtocolException::INVALID_DATA,
      "Expected hex val ([0-9a-f]); got '" + std::string(1, static_cast<char>(ch)) + "'.");
}

char hexChar(uint8_t val) {
  val &= 0x0F;
  return static_cast<char>(val < 10 ? '0' + val : 'a' + val - 10);
}

bool isJSONNumeric(uint8_t ch) {
  switch (ch) {
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case 'E':
    case 'e':
      return true;
    default:
      return false;
  }
}

// Standard stream extraction in the classic locale, which must use up the whole text.
template <typename T>
bool streamConvert(const std::string& text, T& out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  T value{};
  in >> value;
  // The end is reached only when the extraction used up the text, so 12x fails here. Empty text
  // sets the fail bit.
  if (in.fail() || !in.eof()) return false;
  out = value;
  return true;
}

// Digits with an optional leading minus (for signed types): the texts whose stream
// extraction from_chars reproduces exactly.
template <typename T>
bool isPlainInteger(const std::string& text) {
  // For an unsigned type a minus is not plain, so the text goes on to streamConvert, which wraps
  // it: -5 as uint64_t becomes 2^64 - 5. readMessageBegin relies on this for negative sequence
  // ids.
  size_t start = 0;
  if (std::numeric_limits<T>::is_signed && !text.empty() && text[0] == '-') start = 1;
  if (start >= text.size()) return false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Plain digits take the direct route, and a value out of range fails at once. Other shapes such as
// +5 go through the stream, which accepts the sign.
template <typename T>
bool convertInteger(const std::string& text, T& out) {
  if (isPlainInteger<T>(text)) {
    T value{};
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    out = value;
    return true;
  }
  return streamConvert(text, out);
}

// from_chars has no bool overload. The stream takes only the values 0 and 1 here, so 2 is refused.
template <>
bool convertInteger<bool>(const std::string& text, bool& out) {
  return streamConvert(text, out);
}

// from_chars rejects a leading plus and may stop early, so whatever it does not use up in full
// gets a second try through the stream.
bool convertDouble(const std::string& text, double& out) {
  if (!text.empty() && text[0] != '+') {
    double value = 0;
    auto res =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == text.data() + text.size()) {
      out = value;
      return true;
    }
  }
  return streamConvert(text, out);
}

[[noreturn]] void throwNotNumeric(const std::string& text) {
  throw TProtocolException(TProtocolException::INVALID_DATA,
                           "Expected numeric value; got \"" + text + "\"");
}

}  // namespace

TJSONContext::~TJSONContext() = default;

// The base context serves the top level, where a lone value needs no separator.
uint32_t TJSONContext::write(TTransport&) { return 0; }

uint32_t TJSONContext::read(TJSONProtocol::LookaheadReader&) { return 0; }

// Numbers are quoted only where a context overrides this, as JSON demands for object keys.
bool TJSONContext::escapeNum() { return false; }

// Only the first element goes without a comma: three writes give nothing, a comma, a comma.
uint32_t JSONListContext::write(TTransport& trans) {
  if (first_) {
    first_ = false;
    return 0;
  }
  trans.write(&kJSONElemSeparator, 1);
  return 1;
}

uint32_t JSONListContext::read(TJSONProtocol::LookaheadReader& reader) {
  if (first_) {
    first_ = false;
    return 0;
  }
  return readSyntaxChar(reader, kJSONElemSeparator);
}

// Calls alternate between key and value. The first key gets nothing, its value a colon and the
// next key a comma, so two pairs come out as k:v,k:v. After each call colon_ is true for a key and
// false for a value.
uint32_t JSONPairContext::write(TTransport& trans) {
  if (first_) {
    first_ = false;
    colon_ = true;
    return 0;
  }
  trans.write(colon_ ? &kJSONPairSeparator : &kJSONElemSeparator, 1);
  colon_ = !colon_;
  return 1;
}

uint32_t JSONPairContext::read(TJSONProtocol::LookaheadReader& reader) {
  if (first_) {
    first_ = false;
    colon_ = true;
    return 0;
  }
  uint8_t ch = colon_ ? kJSONPairSeparator : kJSONElemSeparator;
  colon_ = !colon_;
  return readSyntaxChar(reader, ch);
}

// A byte kept by peek is handed out before the transport is asked again; data_ still holds it, so
// both branches end in the same return.
uint8_t TJSONProtocol::LookaheadReader::read() {
  if (hasData_) {
    hasData_ = false;
  } else {
    trans_->readAll(&data_, 1);
  }
  return data_;
}

// Repeated peeks return the same byte. hasData_ is set after readAll, so an exception there leaves
// no stale byte marked as valid.
uint8_t TJSONProtocol::LookaheadReader::peek() {
  if (!hasData_) {
    trans_->readAll(&data_, 1);
  }
  hasData_ = true;
  return data_;
}

// trans_ and reader_ take bare pointers from ptrTrans_, so setTransport has to update both.
TJSONProtocol::TJSONProtocol(std::shared_ptr<TTransport> trans)
    : TVirtualProtocol<TJSONProtocol>(std::move(trans)),
      trans_(ptrTrans_.get()),
      context_(std::make_shared<TJSONContext>()),
      reader_(ptrTrans_.get()) {}

TJSONProtocol::~TJSONProtocol() = default;

void TJSONProtocol::setTransport(std::shared_ptr<TTransport> trans) {
  TProtocol::setTransport(std::move(trans));
  trans_ = ptrTrans_.get();
  reader_.setTransport(trans_);
}

// Called at the start of a message in both directions, so brackets left open by an abandoned
// message do not affect the next one.
void TJSONProtocol::resetState() {
  reader_.reset();
  context_ = std::make_shared<TJSONContext>();
  while (!contexts_.empty()) contexts_.pop();
}

// The current context lives in context_ and not on the stack; contexts_ holds just those to return
// to.
void TJSONProtocol::pushContext(std::shared_ptr<TJSONContext> context) {
  contexts_.push(context_);
  context_ = std::move(context);
}

void TJSONProtocol::popContext() {
  // A stray end with nothing open keeps the top-level context instead of running dry.
  if (contexts_.empty()) {
    context_ = std::make_shared<TJSONContext>();
    return;
  }
  context_ = contexts_.top();
  contexts_.pop();
}

uint32_t TJSONProtocol::writeJSONString(const std::string& str) {
  uint32_t result = context_->write(*trans_);
  std::string out;
  out.reserve(str.size() + 2);
  out.push_back('"');
  for (unsigned char ch : str) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (ch < 0x20) {
          out += kJSONEscapePrefix;
          out.push_back(hexChar(static_cast<uint8_t>(ch >> 4)));
          out.push_back(hexChar(ch));
        } else {
          out.push_back(static_cast<char>(ch));
        }
    }
  }
  out.push_back('"');
  if (out.size() > kMaxJSONSize) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  trans_->write(reinterpret_cast<const uint8_t*>(out.data()), static_cast<uint32_t>(out.size()));
  return result + static_cast<uint32_t>(out.size());
}

uint32_t TJSONProtocol::writeJSONBase64(const std::string& str) {
  if (str.size() > kMaxJSONSize) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  uint32_t result = context_->write(*trans_);
  std::string out;
  // Four characters for each three bytes, plus room for the quotes and a tail of up to three: 5
  // bytes reserve 4 + 6 = 10, of which 9 are used.
  out.reserve(str.size() / 3 * 4 + 6);
  out.push_back('"');
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(str.data());
  size_t len = str.size();
  while (len >= 3) {
    out.push_back(kBase64EncodeTable[bytes[0] >> 2]);
    // Each output character takes six bits, so the inner ones join the end of one byte with the
    // start of the next. Man becomes TWFu.
    out.push_back(kBase64EncodeTable[((bytes[0] << 4) & 0x30) | (bytes[1] >> 4)]);
    out.push_back(kBase64EncodeTable[((bytes[1] << 2) & 0x3c) | (bytes[2] >> 6)]);
    out.push_back(kBase64EncodeTable[bytes[2] & 0x3f]);
    bytes += 3;
    len -= 3;
  }
  // A tail of one byte gives two characters and a tail of two gives three, with no = added: M
  // becomes TQ and Ma becomes TWE. readJSONBase64 finds the tail from the text length.
  if (len == 1) {
    out.push_back(kBase64EncodeTable[bytes[0] >> 2]);
    out.push_back(kBase64EncodeTable[(bytes[0] << 4) & 0x30]);
  } else if (len == 2) {
    out.push_back(kBase64EncodeTable[bytes[0] >> 2]);
    out.push_back(kBase64EncodeTable[((bytes[0] << 4) & 0x30) | (bytes[1] >> 4)]);
    out.push_back(kBase64EncodeTable[(bytes[1] << 2) & 0x3c]);
  }
  out.push_back('"');
  if (out.size() > kMaxJSONSize) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  trans_->write(reinterpret_cast<const uint8_t*>(out.data()), static_cast<uint32_t>(out.size()));
  return result + static_cast<uint32_t>(out.size());
}

template <typename NumberType>
uint32_t TJSONProtocol::writeJSONInteger(NumberType num) {
  uint32_t result = context_->write(*trans_);
  // Enough for the longest int64_t, 20 characters with its sign, and two quotes. The end passed to
  // to_chars holds one byte back for the closing quote.
  char buf[24];
  char* p = buf;
  // Asked after the write call, because that call is what moves a context on to the present item.
  const bool escape = context_->escapeNum();
  if (escape) *p++ = '"';
  auto res = std::to_chars(p, buf + sizeof(buf) - 1, num);
  p = res.ptr;
  if (escape) *p++ = '"';
  uint32_t len = static_cast<uint32_t>(p - buf);
  trans_->write(reinterpret_cast<const uint8_t*>(buf), len);
  return result + len;
}

uint32_t TJSONProtocol::writeJSONDouble(double num) {
  uint32_t result = context_->write(*trans_);
  char text[40];
  size_t len = 0;
  bool special = false;
  if (std::isnan(num)) {
    // These names are not JSON numbers, so they are quoted even where a number would not be.
    special = true;
    len = sizeof(kThriftNan) - 1;
    std::memcpy(text, kThriftNan, len);
  } else if (std::isinf(num)) {
    special = true;
    const char* name = num > 0 ? kThriftInfinity : kThriftNegativeInfinity;
    len = std::strlen(name);
    std::memcpy(text, name, len);
  } else {
    // Keeps six significant digits, so 1234567 goes out as 1.23457e+06 and reads back as 1234570.
    auto res = std::to_chars(text, text + sizeof(text), num, std::chars_format::general, 6);
    len = static_cast<size_t>(res.ptr - text);
  }
  const bool escape = special || context_->escapeNum();
  if (escape) trans_->write(&kJSONStringDelimiter, 1);
  trans_->write(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(len));
  if (escape) trans_->write(&kJSONStringDelimiter, 1);
  return result + static_cast<uint32_t>(len) + (escape ? 2 : 0);
}

uint32_t TJSONProtocol::writeJSONObjectStart() {
  // The separator belongs to the enclosing context, so it is written before the new one is pushed.
  uint32_t result = context_->write(*trans_);
  trans_->write(&kJSONObjectStart, 1);
  pushContext(std::make_shared<JSONPairContext>());
  return result + 1;
}

uint32_t TJSONProtocol::writeJSONObjectEnd() {
  // A closing bracket takes no separator; popping makes the next value ask the outer context.
  popContext();
  trans_->write(&kJSONObjectEnd, 1);
  return 1;
}

uint32_t TJSONProtocol::writeJSONArrayStart() {
  uint32_t result = context_->write(*trans_);
  trans_->write(&kJSONArrayStart, 1);
  pushContext(std::make_shared<JSONListContext>());
  return result + 1;
}

uint32_t TJSONProtocol::writeJSONArrayEnd() {
  popContext();
  trans_->write(&kJSONArrayEnd, 1);
  return 1;
}

uint32_t TJSONProtocol::writeMessageBegin(const std::string& name, const TMessageType messageType,
                                          const int64_t seqid) {
  resetState();
  // A message named ping with type 1 and sequence id 7 starts as [1,"ping",1,7 and the body
  // follows as a further element until writeMessageEnd closes the array.
  uint32_t result = writeJSONArrayStart();
  result += writeJSONInteger(kThriftVersion1);
  result += writeJSONString(name);
  result += writeJSONInteger(static_cast<int32_t>(messageType));
  result += writeJSONInteger(seqid);
  return result;
}

uint32_t TJSONProtocol::writeMessageEnd() { return writeJSONArrayEnd(); }

uint32_t TJSONProtocol::writeStructBegin(const char*) { return writeJSONObjectStart(); }

uint32_t TJSONProtocol::writeStructEnd() { return writeJSONObjectEnd(); }

// The field id is not sent: the name is the key that identifies the field. A field x of type T_I32
// with value 5 gives "x":{"i32":5}, where the value comes from a later call and the closing brace
// from writeFieldEnd. A null name is written as an empty string.
uint32_t TJSONProtocol::writeFieldBegin(const char* name, const TType fieldType, const int16_t) {
  uint32_t result = writeJSONString(name != nullptr ? std::string(name) : std::string());
  result += writeJSONObjectStart();
  result += writeJSONString(getTypeNameForTypeID(fieldType));
  return result;
}

uint32_t TJSONProtocol::writeFieldEnd() { return writeJSONObjectEnd(); }

// One entry a with the value 5 gives ["str","i32",1,{"a":5}]. The inner object makes keys and
// values alternate, and writeMapEnd has to close both levels.
uint32_t TJSONProtocol::writeMapBegin(const TType keyType, const TType valType,
                                      const uint32_t size) {
  uint32_t result = writeJSONArrayStart();
  result += writeJSONString(getTypeNameForTypeID(keyType));
  result += writeJSONString(getTypeNameForTypeID(valType));
  result += writeJSONInteger(static_cast<int64_t>(size));
  result += writeJSONObjectStart();
  return result;
}

uint32_t TJSONProtocol::writeMapEnd() {
  uint32_t result = writeJSONObjectEnd();
  result += writeJSONArrayEnd();
  return result;
}

// Type and count are ordinary elements ahead of the items: two T_I32 values 10 and 20 give
// ["i32",2,10,20].
uint32_t TJSONProtocol::writeListBegin(const TType elemType, const uint32_t size) {
  uint32_t result = writeJSONArrayStart();
  result += writeJSONString(getTypeNameForTypeID(elemType));
  result += writeJSONInteger(static_cast<int64_t>(size));
  return result;
}

uint32_t TJSONProtocol::writeListEnd() { return writeJSONArrayEnd(); }

uint32_t TJSONProtocol::writeSetBegin(const TType elemType, const uint32_t size) {
  return writeListBegin(elemType, size);
}

uint32_t TJSONProtocol::writeSetEnd() { return writeJSONArrayEnd(); }

uint32_t TJSONProtocol::writeBool(const bool value) {
  // Sent as 0 or 1, not as true or false, since readBool accepts only number characters.
  return writeJSONInteger(static_cast<int32_t>(value ? 1 : 0));
}

uint32_t TJSONProtocol::writeByte(const int8_t byte) {
  return writeJSONInteger(static_cast<int16_t>(byte));
}

uint32_t TJSONProtocol::writeI16(const int16_t i16) { return writeJSONInteger(i16); }

uint32_t TJSONProtocol::writeI32(const int32_t i32) { return writeJSONInteger(i32); }

uint32_t TJSONProtocol::writeI64(const int64_t i64) { return writeJSONInteger(i64); }

uint32_t TJSONProtocol::writeDouble(const double dub) { return writeJSONDouble(dub); }

uint32_t TJSONProtocol::writeString(const std::string& str) { return writeJSONString(str); }

uint32_t TJSONProtocol::writeBinary(const std::string& str) { return writeJSONBase64(str); }

uint32_t TJSONProtocol::readJSONSyntaxChar(uint8_t ch) { return readSyntaxChar(reader_, ch); }

uint32_t TJSONProtocol::readJSONString(std::string& str, bool skipContext) {
  // skipContext is for readJSONDouble, which has already read the separator; asking the context
  // again would expect a second one.
  uint32_t result = skipContext ? 0 : context_->read(reader_);
  result += readJSONSyntaxChar(kJSONStringDelimiter);
  str.clear();
  while (true) {
    uint8_t ch = reader_.read();
    ++result;
    if (ch == kJSONStringDelimiter) break;
    if (ch == kJSONBackslash) {
      ch = reader_.read();
      ++result;
      if (ch == 'u') {
        // Only \u00XY: two zeros, then two lower-case hex digits giving one byte.
        result += readJSONSyntaxChar(kJSONZeroChar);
        result += readJSONSyntaxChar(kJSONZeroChar);
        uint8_t high = hexVal(reader_.read());
        uint8_t low = hexVal(reader_.read());
        result += 2;
        ch = static_cast<uint8_t>((high << 4) + low);
      } else {
        const char* pos = std::strchr(kEscapeChars, ch);
        // strchr also finds the terminating zero, so a zero byte must be ruled out separately, or
        // it would index past the end of kEscapeCharVals.
        if (ch == 0 || pos == nullptr) {
          throw TProtocolException(
              TProtocolException::INVALID_DATA,
              "Expected control char, got '" + std::string(1, static_cast<char>(ch)) + "'.");
        }
        ch = kEscapeCharVals[pos - kEscapeChars];
      }
    }
    str.push_back(static_cast<char>(ch));
  }
  return result;
}

uint32_t TJSONProtocol::readJSONBase64(std::string& str) {
  std::string text;
  uint32_t result = readJSONString(text);
  if (text.size() > kMaxJSONSize) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
  size_t len = text.size();
  str.clear();
  str.reserve(len / 4 * 3 + 2);
  // Characters outside the alphabet ("=" included) decode as 255 and are combined unchecked.
  const uint8_t* table = kBase64Decode.values;
  while (len >= 4) {
    uint8_t v1 = table[in[0]], v2 = table[in[1]], v3 = table[in[2]], v4 = table[in[3]];
    str.push_back(static_cast<char>(static_cast<uint8_t>((v1 << 2) | (v2 >> 4))));
    str.push_back(static_cast<char>(static_cast<uint8_t>((v2 << 4) | (v3 >> 2))));
    str.push_back(static_cast<char>(static_cast<uint8_t>((v3 << 6) | v4)));
    in += 4;
    len -= 4;
  }
  // Two left-over characters hold one byte and three hold two. A single one carries just six bits
  // and is dropped.
  if (len >= 2) {
    uint8_t v1 = table[in[0]], v2 = table[in[1]];
    str.push_back(static_cast<char>(static_cast<uint8_t>((v1 << 2) | (v2 >> 4))));
    if (len == 3) {
      uint8_t v3 = table[in[2]];
      str.push_back(static_cast<char>(static_cast<uint8_t>((v2 << 4) | (v3 >> 2))));
    }
  }
  return result;
}

uint32_t TJSONProtocol::readJSONNumericChars(std::string& str) {
  uint32_t result = 0;
  str.clear();
  while (true) {
    // Peeked and not read, so the character that ends the number, such as a comma or bracket,
    // stays for the next call. The transport must therefore deliver one byte past the number.
    uint8_t ch = reader_.peek();
    if (!isJSONNumeric(ch)) break;
    reader_.read();
    str.push_back(static_cast<char>(ch));
    ++result;
  }
  return result;
}

template <typename NumberType>
uint32_t TJSONProtocol::readJSONInteger(NumberType& num) {
  uint32_t result = context_->read(reader_);
  const bool escape = context_->escapeNum();
  if (escape) result += readJSONSyntaxChar(kJSONStringDelimiter);
  std::string text;
  result += readJSONNumericChars(text);
  if (!convertInteger(text, num)) throwNotNumeric(text);
  if (escape) result += readJSONSyntaxChar(kJSONStringDelimiter);
  return result;
}

uint32_t TJSONProtocol::readJSONDouble(double& num) {
  uint32_t result = context_->read(reader_);
  std::string text;
  if (reader_.peek() == kJSONStringDelimiter) {
    result += readJSONString(text, true);
    if (text == kThriftNan) {
      std::memcpy(&num, &kNanBits, sizeof(num));
    } else if (text == kThriftInfinity) {
      num = std::numeric_limits<double>::infinity();
    } else if (text == kThriftNegativeInfinity) {
      num = -std::numeric_limits<double>::infinity();
    } else {
      // Where the context does not ask for quotes, only the three special names may have them.
      if (!context_->escapeNum()) {
        throw TProtocolException(TProtocolException::INVALID_DATA,
                                 "Numeric data unexpectedly quoted");
      }
      if (!convertDouble(text, num)) throwNotNumeric(text);
    }
  } else {
    if (context_->escapeNum()) {
      // A key must be quoted: this fails with the syntax message.
      readJSONSyntaxChar(kJSONStringDelimiter);
    }
    result += readJSONNumericChars(text);
    if (!convertDouble(text, num)) throwNotNumeric(text);
  }
  return result;
}

uint32_t TJSONProtocol::readJSONObjectStart() {
  uint32_t result = context_->read(reader_);
  result += readJSONSyntaxChar(kJSONObjectStart);
  pushContext(std::make_shared<JSONPairContext>());
  return result;
}

uint32_t TJSONProtocol::readJSONObjectEnd() {
  // The pop happens only once the bracket has been found, so a syntax error leaves the context as
  // it was.
  uint32_t result = readJSONSyntaxChar(kJSONObjectEnd);
  popContext();
  return result;
}

uint32_t TJSONProtocol::readJSONArrayStart() {
  uint32_t result = context_->read(reader_);
  result += readJSONSyntaxChar(kJSONArrayStart);
  pushContext(std::make_shared<JSONListContext>());
  return result;
}

uint32_t TJSONProtocol::readJSONArrayEnd() {
  uint32_t result = readJSONSyntaxChar(kJSONArrayEnd);
  popContext();
  return result;
}

uint32_t TJSONProtocol::readContainerSize(uint32_t& size) {
  // Read in 64 bits so that an oversized count is seen and not cut off. A count of -1 wraps to
  // 2^64 - 1 in the conversion and is refused by the same test.
  uint64_t count = 0;
  uint32_t result = readJSONInteger(count);
  if (count > kMaxJSONSize) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  size = static_cast<uint32_t>(count);
  return result;
}

uint32_t TJSONProtocol::readMessageBegin(std::string& name, TMessageType& messageType,
                                         int64_t& seqid) {
  resetState();
  uint32_t result = readJSONArrayStart();
  uint64_t version = 0;
  result += readJSONInteger(version);
  if (version != kThriftVersion1) {
    throw TProtocolException(TProtocolException::BAD_VERSION, "Message contained bad version.");
  }
  result += readJSONString(name);
  uint64_t type = 0;
  result += readJSONInteger(type);
  messageType = static_cast<TMessageType>(static_cast<uint32_t>(type));
  // Read unsigned and cast back: a written -5 wraps to 2^64 - 5 on parsing, and the cast restores
  // -5.
  uint64_t seq = 0;
  result += readJSONInteger(seq);
  seqid = static_cast<int64_t>(seq);
  return result;
}

uint32_t TJSONProtocol::readMessageEnd() { return readJSONArrayEnd(); }

uint32_t TJSONProtocol::readStructBegin(std::string&) { return readJSONObjectStart(); }

uint32_t TJSONProtocol::readStructEnd() { return readJSONObjectEnd(); }

uint32_t TJSONProtocol::readFieldBegin(std::string& name, TType& fieldType, int16_t& fieldId) {
  uint32_t result = 0;
  uint8_t ch = reader_.peek();
  // The brace is peeked and left for readStructEnd, and no separator is read, as none stands
  // before it. name and fieldId keep their old values.
  if (ch == kJSONObjectEnd) {
    fieldType = T_STOP;
    return result;
  }
  result += readJSONString(name);
  // The text carries no id, so -1 stands in for it and the name identifies the field.
  fieldId = -1;
  result += readJSONObjectStart();
  std::string typeName;
  result += readJSONString(typeName);
  fieldType = getTypeIDForTypeName(typeName);
  return result;
}

uint32_t TJSONProtocol::readFieldEnd() { return readJSONObjectEnd(); }

uint32_t TJSONProtocol::readMapBegin(TType& keyType, TType& valType, uint32_t& size) {
  uint32_t result = readJSONArrayStart();
  std::string typeName;
  result += readJSONString(typeName);
  keyType = getTypeIDForTypeName(typeName);
  result += readJSONString(typeName);
  valType = getTypeIDForTypeName(typeName);
  result += readContainerSize(size);
  result += readJSONObjectStart();
  return result;
}

uint32_t TJSONProtocol::readMapEnd() {
  uint32_t result = readJSONObjectEnd();
  result += readJSONArrayEnd();
  return result;
}

uint32_t TJSONProtocol::readListBegin(TType& elemType, uint32_t& size) {
  uint32_t result = readJSONArrayStart();
  std::string typeName;
  result += readJSONString(typeName);
  elemType = getTypeIDForTypeName(typeName);
  result += readContainerSize(size);
  return result;
}

uint32_t TJSONProtocol::readListEnd() { return readJSONArrayEnd(); }

uint32_t TJSONProtocol::readSetBegin(TType& elemType, uint32_t& size) {
  return readListBegin(elemType, size);
}

uint32_t TJSONProtocol::readSetEnd() { return readJSONArrayEnd(); }

uint32_t TJSONProtocol::readBool(bool& value) { return readJSONInteger(value); }

uint32_t TJSONProtocol::readBool(std::vector<bool>::reference value) {
  bool b = false;
  uint32_t result = readJSONInteger(b);
  value = b;
  return result;
}

uint32_t TJSONProtocol::readByte(int8_t& byte) {
  // Parsed as int16_t because a stream would read an int8_t as a character. The low byte is kept,
  // so -1 stays -1 and 200 becomes -56.
  int16_t tmp = 0;
  uint32_t result = readJSONInteger(tmp);
  byte = static_cast<int8_t>(tmp & 0xFF);
  return result;
}

uint32_t TJSONProtocol::readI16(int16_t& i16) { return readJSONInteger(i16); }

uint32_t TJSONProtocol::readI32(int32_t& i32) { return readJSONInteger(i32); }

uint32_t TJSONProtocol::readI64(int64_t& i64) { return readJSONInteger(i64); }

uint32_t TJSONProtocol::readDouble(double& dub) { return readJSONDouble(dub); }

uint32_t TJSONProtocol::readString(std::string& str) { return readJSONString(str); }

// The text does not say which form was used: what writeBinary wrote must be read with readBinary,
// because plain strings and base64 both appear as ordinary JSON strings.
uint32_t TJSONProtocol::readBinary(std::string& str) { return readJSONBase64(str); }

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo

/*
 * Declares a protocol that carries typed values as JSON text over a transport. Callers open and
 * close messages, structs, fields and containers in nested order, and the object tracks that
 * nesting with a stack of contexts, each of which decides the separator due before the next item
 * at its level. Input passes through a reader with one byte of lookahead, which lets a parser look
 * at the byte that ends a number without consuming it. The public operations are non-virtual, and
 * TVirtualProtocol connects them to the virtual interface of TProtocol.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "rpc/protocol/TProtocol.h"

namespace tolvo {
namespace rpc {
namespace protocol {

// Declared ahead because the two classes need each other: the protocol stores pointers to
// contexts, while a context's read takes the nested LookaheadReader, which can only be named once
// TJSONProtocol is complete.
class TJSONContext;

// Compact JSON, no whitespace, in either direction:
//   message  [1,"name",type,seqid,{struct}]
//   struct   {"fieldName":{"typeName":value},...}   (read back with field id -1)
//   list/set ["elemType",count,elem,...]
//   map      ["keyType","valType",count,{key:value,...}]
// Doubles are written with 6 significant digits; binary is unpadded base64.
class TJSONProtocol : public TVirtualProtocol<TJSONProtocol> {
 public:
  // Reads one byte at a time with one byte of lookahead.
  class LookaheadReader {
   public:
    explicit LookaheadReader(TTransport* trans) : trans_(trans) {}
    uint8_t read();
    uint8_t peek();
    // Forgets a byte that was peeked but not consumed; data_ has no meaning while hasData_ is
    // false.
    void reset() { hasData_ = false; }
    void setTransport(TTransport* trans) {
      trans_ = trans;
      // A byte buffered from the old transport would otherwise come out as the first byte of the
      // new one.
      hasData_ = false;
    }

   private:
    // Not owned, so the transport has to outlive the reader or be replaced through setTransport.
    TTransport* trans_;
    bool hasData_ = false;
    uint8_t data_ = 0;
  };

  explicit TJSONProtocol(std::shared_ptr<TTransport> trans);
  ~TJSONProtocol() override;

  // Also points the lookahead reader at the new transport.
  void setTransport(std::shared_ptr<TTransport> trans) override;

  uint32_t writeMessageBegin(const std::string& name, const TMessageType messageType,
                             const int64_t seqid);
  uint32_t writeMessageEnd();
  uint32_t writeStructBegin(const char* name);
  uint32_t writeStructEnd();
  // The wire form has a place for the field's name and type but none for fieldId, so renaming a
  // field changes the wire format while renumbering it does not.
  uint32_t writeFieldBegin(const char* name, const TType fieldType, const int16_t fieldId);
  uint32_t writeFieldEnd();
  // Writes nothing: the closing brace of the struct already marks the end of its fields.
  uint32_t writeFieldStop() { return 0; }
  uint32_t writeMapBegin(const TType keyType, const TType valType, const uint32_t size);
  uint32_t writeMapEnd();
  uint32_t writeListBegin(const TType elemType, const uint32_t size);
  uint32_t writeListEnd();
  uint32_t writeSetBegin(const TType elemType, const uint32_t size);
  uint32_t writeSetEnd();
  uint32_t writeBool(const bool value);
  uint32_t writeByte(const int8_t byte);
  uint32_t writeI16(const int16_t i16);
  uint32_t writeI32(const int32_t i32);
  uint32_t writeI64(const int64_t i64);
  uint32_t writeDouble(const double dub);
  uint32_t writeString(const std::string& str);
  uint32_t writeBinary(const std::string& str);

  uint32_t readMessageBegin(std::string& name, TMessageType& messageType, int64_t& seqid);
  uint32_t readMessageEnd();
  uint32_t readStructBegin(std::string& name);
  uint32_t readStructEnd();
  // With no id on the wire, a caller has to identify the field by name.
  uint32_t readFieldBegin(std::string& name, TType& fieldType, int16_t& fieldId);
  uint32_t readFieldEnd();
  uint32_t readMapBegin(TType& keyType, TType& valType, uint32_t& size);
  uint32_t readMapEnd();
  uint32_t readListBegin(TType& elemType, uint32_t& size);
  uint32_t readListEnd();
  uint32_t readSetBegin(TType& elemType, uint32_t& size);
  uint32_t readSetEnd();
  uint32_t readBool(bool& value);
  // Elements of a vector of bool are proxies for packed bits and cannot bind to bool&, hence the
  // second overload.
  uint32_t readBool(std::vector<bool>::reference value);
  uint32_t readByte(int8_t& byte);
  uint32_t readI16(int16_t& i16);
  uint32_t readI32(int32_t& i32);
  uint32_t readI64(int64_t& i64);
  uint32_t readDouble(double& dub);
  uint32_t readString(std::string& str);
  uint32_t readBinary(std::string& str);
  // Instantiates the generic skip for this class, so its reads are direct calls. The namespace
  // qualifier is needed because the member name hides the free function.
  uint32_t skip(TType type) { return protocol::skip(*this, type); }

 private:
  void resetState();
  void pushContext(std::shared_ptr<TJSONContext> context);
  void popContext();

  uint32_t writeJSONString(const std::string& str);
  uint32_t writeJSONBase64(const std::string& str);
  template <typename NumberType>
  uint32_t writeJSONInteger(NumberType num);
  uint32_t writeJSONDouble(double num);
  uint32_t writeJSONObjectStart();
  uint32_t writeJSONObjectEnd();
  uint32_t writeJSONArrayStart();
  uint32_t writeJSONArrayEnd();

  uint32_t readJSONSyntaxChar(uint8_t ch);
  uint32_t readJSONString(std::string& str, bool skipContext = false);
  uint32_t readJSONBase64(std::string& str);
  uint32_t readJSONNumericChars(std::string& str);
  template <typename NumberType>
  uint32_t readJSONInteger(NumberType& num);
  uint32_t readJSONDouble(double& num);
  uint32_t readJSONObjectStart();
  uint32_t readJSONObjectEnd();
  uint32_t readJSONArrayStart();
  uint32_t readJSONArrayEnd();
  uint32_t readContainerSize(uint32_t& size);

  // Raw pointer without ownership; ptrTrans_ in the base class holds the shared reference, so the
  // two and the reader's pointer have to change together.
  TTransport* trans_;
  // Pointers to the base type let list and pair levels share one stack, with the separator rules
  // chosen by virtual call.
  std::stack<std::shared_ptr<TJSONContext>> contexts_;
  std::shared_ptr<TJSONContext> context_;
  LookaheadReader reader_;
};

// The nesting state of one JSON level: which separator comes before the next item, and
// whether numbers are quoted there (object keys).
class TJSONContext {
 public:
  TJSONContext() = default;
  virtual ~TJSONContext();
  virtual uint32_t write(TTransport& trans);
  virtual uint32_t read(TJSONProtocol::LookaheadReader& reader);
  virtual bool escapeNum();
};

// Inside [ ]: elements separated by ",".
class JSONListContext : public TJSONContext {
 public:
  uint32_t write(TTransport& trans) override;
  uint32_t read(TJSONProtocol::LookaheadReader& reader) override;

 private:
  // True until the first element, which takes no comma before it.
  bool first_ = true;
};

// Inside { }: key ":" value "," key ... ; keys are quoted, numbers included.
class JSONPairContext : public TJSONContext {
 public:
  uint32_t write(TTransport& trans) override;
  uint32_t read(TJSONProtocol::LookaheadReader& reader) override;
  // JSON allows only strings as object keys, so a number in key position needs quotes: a map entry
  // from 5 to 7 takes the form {"5":7}.
  bool escapeNum() override { return colon_; }

 private:
  bool first_ = true;
  // Starts true because an object opens with a key, so a number that comes first is quoted.
  bool colon_ = true;
};

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo

/*
 * Defines the interface between typed values and a wire format, together with the pieces concrete
 * protocols share. A call made through TProtocol goes to a virtual slot, which TVirtualProtocol
 * forwards to the concrete class's own method of the same name; a call made on the concrete type
 * reaches that method directly. The skip template uses the same read operations to pass over a
 * value whose content is not wanted, recursing into structs and containers. Nesting is counted in
 * the protocol object, and TRecursionTracker ties each counted level to a scope so that exceptions
 * leave the count balanced.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rpc/protocol/TProtocolException.h"
#include "rpc/transport/TTransport.h"

namespace tolvo {
namespace rpc {
namespace protocol {

using transport::TTransport;

// Value types: one byte on the binary wire. The fixed underlying type keeps every code a
// peer may send a valid value, known or not.
enum TType : int {
  // Not a value type: readFieldBegin reports it in place of a field's type when a struct has no
  // more fields, and skip ends its field loop on it.
  T_STOP = 0,
  T_BOOL = 2,
  T_BYTE = 3,
  T_DOUBLE = 4,
  T_I16 = 6,
  T_I32 = 8,
  T_I64 = 10,
  T_STRING = 11,
  T_STRUCT = 12,
  T_MAP = 13,
  T_SET = 14,
  T_LIST = 15,
};

enum TMessageType : int {
  T_CALL = 1,
  T_REPLY = 2,
  // A reply carrying a TApplicationException.
  T_EXCEPTION = 3,
  // A call for which no reply is sent.
  T_ONEWAY = 4,
};

// How deep structs and containers may nest, for writers, readers and skip alike.
constexpr int32_t kDefaultRecursionLimit = 64;

// Turns typed values into bytes on a transport and back. Each operation comes as a
// non-virtual call (used by generated code) forwarding to a virtual slot (suffix _virt);
// TVirtualProtocol binds the slots to a concrete protocol's own non-virtual operations. Every
// read and write returns the bytes it consumed or produced.
class TProtocol {
 public:
  virtual ~TProtocol();

  // Begin and end calls have to nest properly. A struct's fields are followed by writeFieldStop
  // and then writeStructEnd, matching the order in which skip reads them back.
  virtual uint32_t writeMessageBegin_virt(const std::string& name, const TMessageType messageType,
                                          const int64_t seqid) = 0;
  virtual uint32_t writeMessageEnd_virt() = 0;
  virtual uint32_t writeStructBegin_virt(const char* name) = 0;
  virtual uint32_t writeStructEnd_virt() = 0;
  virtual uint32_t writeFieldBegin_virt(const char* name, const TType fieldType,
                                        const int16_t fieldId) = 0;
  virtual uint32_t writeFieldEnd_virt() = 0;
  virtual uint32_t writeFieldStop_virt() = 0;
  // The size comes before the entries, so a writer has to know the count up front and then write
  // exactly that many key and value pairs, key first.
  virtual uint32_t writeMapBegin_virt(const TType keyType, const TType valType,
                                      const uint32_t size) = 0;
  virtual uint32_t writeMapEnd_virt() = 0;
  virtual uint32_t writeListBegin_virt(const TType elemType, const uint32_t size) = 0;
  virtual uint32_t writeListEnd_virt() = 0;
  virtual uint32_t writeSetBegin_virt(const TType elemType, const uint32_t size) = 0;
  virtual uint32_t writeSetEnd_virt() = 0;
  virtual uint32_t writeBool_virt(const bool value) = 0;
  virtual uint32_t writeByte_virt(const int8_t byte) = 0;
  virtual uint32_t writeI16_virt(const int16_t i16) = 0;
  virtual uint32_t writeI32_virt(const int32_t i32) = 0;
  virtual uint32_t writeI64_virt(const int64_t i64) = 0;
  virtual uint32_t writeDouble_virt(const double dub) = 0;
  virtual uint32_t writeString_virt(const std::string& str) = 0;
  virtual uint32_t writeBinary_virt(const std::string& str) = 0;

  // Results come back through the reference parameters because the return value is taken by the
  // byte count.
  virtual uint32_t readMessageBegin_virt(std::string& name, TMessageType& messageType,
                                         int64_t& seqid) = 0;
  virtual uint32_t readMessageEnd_virt() = 0;
  virtual uint32_t readStructBegin_virt(std::string& name) = 0;
  virtual uint32_t readStructEnd_virt() = 0;
  virtual uint32_t readFieldBegin_virt(std::string& name, TType& fieldType, int16_t& fieldId) = 0;
  virtual uint32_t readFieldEnd_virt() = 0;
  virtual uint32_t readMapBegin_virt(TType& keyType, TType& valType, uint32_t& size) = 0;
  virtual uint32_t readMapEnd_virt() = 0;
  virtual uint32_t readListBegin_virt(TType& elemType, uint32_t& size) = 0;
  virtual uint32_t readListEnd_virt() = 0;
  virtual uint32_t readSetBegin_virt(TType& elemType, uint32_t& size) = 0;
  virtual uint32_t readSetEnd_virt() = 0;
  // Takes the proxy by value; assigning to it still changes the bit in the vector it came from.
  virtual uint32_t readBool_virt(std::vector<bool>::reference value) = 0;
  virtual uint32_t readBool_virt(bool& value) = 0;
  virtual uint32_t readByte_virt(int8_t& byte) = 0;
  virtual uint32_t readI16_virt(int16_t& i16) = 0;
  virtual uint32_t readI32_virt(int32_t& i32) = 0;
  virtual uint32_t readI64_virt(int64_t& i64) = 0;
  virtual uint32_t readDouble_virt(double& dub) = 0;
  virtual uint32_t readString_virt(std::string& str) = 0;
  virtual uint32_t readBinary_virt(std::string& str) = 0;

  // The generic skip over this protocol's virtual reads.
  virtual uint32_t skip_virt(TType type);

  virtual std::shared_ptr<TTransport> getTransport();
  // Replaces the transport used from then on.
  virtual void setTransport(std::shared_ptr<TTransport> trans);

  // These wrappers are hidden by the same-named methods of a concrete protocol, so they run only
  // for calls made through TProtocol or another base type. Code that holds the concrete type
  // avoids the virtual call.
  uint32_t writeMessageBegin(const std::string& name, const TMessageType messageType,
                             const int64_t seqid) {
    return writeMessageBegin_virt(name, messageType, seqid);
  }
  uint32_t writeMessageEnd() { return writeMessageEnd_virt(); }
  uint32_t writeStructBegin(const char* name) { return writeStructBegin_virt(name); }
  uint32_t writeStructEnd() { return writeStructEnd_virt(); }
  uint32_t writeFieldBegin(const char* name, const TType fieldType, const int16_t fieldId) {
    return writeFieldBegin_virt(name, fieldType, fieldId);
  }
  uint32_t writeFieldEnd() { return writeFieldEnd_virt(); }
  uint32_t writeFieldStop() { return writeFieldStop_virt(); }
  uint32_t writeMapBegin(const TType keyType, const TType valType, const uint32_t size) {
    return writeMapBegin_virt(keyType, valType, size);
  }
  uint32_t writeMapEnd() { return writeMapEnd_virt(); }
  uint32_t writeListBegin(const TType elemType, const uint32_t size) {
    return writeListBegin_virt(elemType, size);
  }
  uint32_t writeListEnd() { return writeListEnd_virt(); }
  uint32_t writeSetBegin(const TType elemType, const uint32_t size) {
    return writeSetBegin_virt(elemType, size);
  }
  uint32_t writeSetEnd() { return writeSetEnd_virt(); }
  uint32_t writeBool(const bool value) { return writeBool_virt(value); }
  uint32_t writeByte(const int8_t byte) { return writeByte_virt(byte); }
  uint32_t writeI16(const int16_t i16) { return writeI16_virt(i16); }
  uint32_t writeI32(const int32_t i32) { return writeI32_virt(i32); }
  uint32_t writeI64(const int64_t i64) { return writeI64_virt(i64); }
  uint32_t writeDouble(const double dub) { return writeDouble_virt(dub); }
  uint32_t writeString(const std::string& str) { return writeString_virt(str); }
  uint32_t writeBinary(const std::string& str) { return writeBinary_virt(str); }

  uint32_t readMessageBegin(std::string& name, TMessageType& messageType, int64_t& seqid) {
    return readMessageBegin_virt(name, messageType, seqid);
  }
  uint32_t readMessageEnd() { return readMessageEnd_virt(); }
  uint32_t readStructBegin(std::string& name) { return readStructBegin_virt(name); }
  uint32_t readStructEnd() { return readStructEnd_virt(); }
  uint32_t readFieldBegin(std::string& name, TType& fieldType, int16_t& fieldId) {
    return readFieldBegin_virt(name, fieldType, fieldId);
  }
  uint32_t readFieldEnd() { return readFieldEnd_virt(); }
  uint32_t readMapBegin(TType& keyType, TType& valType, uint32_t& size) {
    return readMapBegin_virt(keyType, valType, size);
  }
  uint32_t readMapEnd() { return readMapEnd_virt(); }
  uint32_t readListBegin(TType& elemType, uint32_t& size) {
    return readListBegin_virt(elemType, size);
  }
  uint32_t readListEnd() { return readListEnd_virt(); }
  uint32_t readSetBegin(TType& elemType, uint32_t& size) {
    return readSetBegin_virt(elemType, size);
  }
  uint32_t readSetEnd() { return readSetEnd_virt(); }
  // Separate from the overload below because a vector of bool has no bool objects to refer to,
  // which would stop generated code from reading straight into its elements.
  uint32_t readBool(std::vector<bool>::reference value) { return readBool_virt(value); }
  uint32_t readBool(bool& value) { return readBool_virt(value); }
  uint32_t readByte(int8_t& byte) { return readByte_virt(byte); }
  uint32_t readI16(int16_t& i16) { return readI16_virt(i16); }
  uint32_t readI32(int32_t& i32) { return readI32_virt(i32); }
  uint32_t readI64(int64_t& i64) { return readI64_virt(i64); }
  uint32_t readDouble(double& dub) { return readDouble_virt(dub); }
  uint32_t readString(std::string& str) { return readString_virt(str); }
  uint32_t readBinary(std::string& str) { return readBinary_virt(str); }
  // Goes through a slot so that a concrete protocol can run skip with its own direct reads, paying
  // for one virtual call instead of one for each value read.
  uint32_t skip(TType type) { return skip_virt(type); }

  // Adds one level and raises DEPTH_LIMIT when the depth then exceeds the limit.
  void incrementRecursionDepth();
  // Has no lower bound check: each call must match one earlier increment, including an increment
  // that threw.
  void decrementRecursionDepth() { --recursionDepth_; }
  int32_t getRecursionDepth() const { return recursionDepth_; }
  int32_t getRecursionLimit() const { return recursionLimit_; }

 protected:
  // Takes over the caller's shared reference, which keeps the transport alive as long as the
  // protocol uses it.
  explicit TProtocol(std::shared_ptr<TTransport> trans);

  // A derived class that caches the raw pointer has to override setTransport and refresh its copy,
  // or it would go on using the old transport.
  std::shared_ptr<TTransport> ptrTrans_;

 private:
  // Levels currently open on this object. Reads, writes and skips share the one counter, so a skip
  // started inside open structs has only the remaining levels to use.
  int32_t recursionDepth_ = 0;
  int32_t recursionLimit_ = kDefaultRecursionLimit;
};

// Holds one nesting level for a scope. A level refused by the guard is given back at once, so
// that a failed read or write leaves the depth where it was.
class TRecursionTracker {
 public:
  // If a constructor throws, the destructor of that object does not run, so the level has to be
  // given back here. With the limit at 64 and a depth of 64, the increment gives 65 and throws,
  // the handler restores 64, and the exception goes on to the caller.
  explicit TRecursionTracker(TProtocol& prot) : prot_(prot) {
    try {
      prot_.incrementRecursionDepth();
    } catch (...) {
      prot_.decrementRecursionDepth();
      throw;
    }
  }
  // Also runs while an exception unwinds the scope, so a read that fails deep inside nested values
  // releases the levels one by one.
  ~TRecursionTracker() { prot_.decrementRecursionDepth(); }
  // A copy would give back the same level a second time and let later input nest deeper than the
  // limit.
  TRecursionTracker(const TRecursionTracker&) = delete;
  TRecursionTracker& operator=(const TRecursionTracker&) = delete;

 private:
  // A reference, so the protocol has to outlive the tracker; as a local variable in the reading or
  // writing function it does.
  TProtocol& prot_;
};

// The default parent of TVirtualProtocol. It adds no behaviour and only passes the transport on,
// leaving Super_ as the place to insert another base class.
class TProtocolDefaults : public TProtocol {
 protected:
  explicit TProtocolDefaults(std::shared_ptr<TTransport> trans) : TProtocol(std::move(trans)) {}
};

// Whether reading a value of this type consumes anything: skip reads nothing for codes it does
// not know.
inline bool skipReadsValue(TType type) {
  // This list has to match the cases of skip below. A type handled there but absent here would
  // make skip pass over containers of that type without reading their elements, and the next read
  // would start in the middle of them.
  switch (type) {
    case T_BOOL:
    case T_BYTE:
    case T_DOUBLE:
    case T_I16:
    case T_I32:
    case T_I64:
    case T_STRING:
    case T_STRUCT:
    case T_MAP:
    case T_SET:
    case T_LIST:
      return true;
    // T_STOP and unassigned codes such as 7 end up here.
    default:
      return false;
  }
}

// Skips one value of the type with prot's own reads and returns the bytes consumed. Structs
// and containers count against the nesting limit. A container whose elements read nothing is
// passed over without walking its count: nested counts of such lists would multiply into a
// loop that never ends.
template <class Protocol_>
uint32_t skip(Protocol_& prot, TType type) {
  // With a concrete class as Protocol_ the reads are direct calls; with TProtocol they are
  // virtual. The locals in the scalar cases are left unset because the read fills them and their
  // values are then dropped.
  switch (type) {
    case T_BOOL: {
      bool value;
      return prot.readBool(value);
    }
    case T_BYTE: {
      int8_t value;
      return prot.readByte(value);
    }
    case T_I16: {
      int16_t value;
      return prot.readI16(value);
    }
    case T_I32: {
      int32_t value;
      return prot.readI32(value);
    }
    case T_I64: {
      int64_t value;
      return prot.readI64(value);
    }
    case T_DOUBLE: {
      double value;
      return prot.readDouble(value);
    }
    case T_STRING: {
      std::string scratch;
      return prot.readBinary(scratch);
    }
    case T_STRUCT: {
      // Taken before anything of the struct is read, so a level over the limit throws without
      // consuming its bytes. Since each nested struct or container recurses into skip, this also
      // bounds the use of the call stack. A skip started at depth 60 can open four more levels,
      // and the next one throws DEPTH_LIMIT.
      TRecursionTracker tracker(prot);
      uint32_t result = 0;
      // Reused for each field; the name is read only to move past it.
      std::string name;
      int16_t fieldId;
      TType fieldType;
      result += prot.readStructBegin(name);
      while (true) {
        result += prot.readFieldBegin(name, fieldType, fieldId);
        // The test comes before the recursive skip and readFieldEnd because a stop marker has
        // neither a value nor a field end. readStructEnd still has to follow.
        if (fieldType == T_STOP) break;
        result += skip(prot, fieldType);
        result += prot.readFieldEnd();
      }
      result += prot.readStructEnd();
      return result;
    }
    case T_MAP: {
      TRecursionTracker tracker(prot);
      uint32_t result = 0;
      TType keyType;
      TType valType;
      uint32_t size;
      result += prot.readMapBegin(keyType, valType, size);
      // One readable side is enough to need the walk. With an unassigned key code, a value type of
      // T_I32 and a size of 3, the key skips return 0 and the loop still reads the three integers.
      // It is left out only when neither side reads anything.
      if (skipReadsValue(keyType) || skipReadsValue(valType)) {
        for (uint32_t i = 0; i < size; i++) {
          result += skip(prot, keyType);
          result += skip(prot, valType);
        }
      }
      // Called even when the entries were not walked, so that a protocol keeping state for each
      // level can close the one opened by readMapBegin.
      result += prot.readMapEnd();
      return result;
    }
    case T_SET: {
      TRecursionTracker tracker(prot);
      uint32_t result = 0;
      TType elemType;
      uint32_t size;
      result += prot.readSetBegin(elemType, size);
      // The same test as for lists: the count comes from the input, so looping is worthwhile only
      // if the elements take up bytes.
      if (skipReadsValue(elemType)) {
        for (uint32_t i = 0; i < size; i++) result += skip(prot, elemType);
      }
      result += prot.readSetEnd();
      return result;
    }
    case T_LIST: {
      TRecursionTracker tracker(prot);
      uint32_t result = 0;
      TType elemType;
      uint32_t size;
      result += prot.readListBegin(elemType, size);
      // Take an outer list of 1000 lists, each claiming 4000000000 elements of code 7. The outer
      // loop runs 1000 times because T_LIST reads a value, while each inner list costs just its
      // begin and end, instead of four billion empty steps.
      if (skipReadsValue(elemType)) {
        for (uint32_t i = 0; i < size; i++) result += skip(prot, elemType);
      }
      result += prot.readListEnd();
      return result;
    }
    default:
      // Consumes nothing, so the read position stays where it was for T_STOP and for unassigned
      // codes.
      return 0;
  }
}

// Binds the virtual slots of TProtocol to Protocol_'s non-virtual operations.
template <class Protocol_, class Super_ = TProtocolDefaults>
class TVirtualProtocol : public Super_ {
 public:
  // The call through self() is resolved at compile time and finds Protocol_'s own method, which
  // hides the wrapper in TProtocol. Protocol_ therefore has to define each operation forwarded
  // here, skip included. If one were left out, the name would resolve to the TProtocol wrapper,
  // which calls this slot again, and the two would recurse without end.
  uint32_t writeMessageBegin_virt(const std::string& name, const TMessageType messageType,
                                  const int64_t seqid) override {
    return self()->writeMessageBegin(name, messageType, seqid);
  }
  uint32_t writeMessageEnd_virt() override { return self()->writeMessageEnd(); }
  uint32_t writeStructBegin_virt(const char* name) override {
    return self()->writeStructBegin(name);
  }
  uint32_t writeStructEnd_virt() override { return self()->writeStructEnd(); }
  uint32_t writeFieldBegin_virt(const char* name, const TType fieldType,
                                const int16_t fieldId) override {
    return self()->writeFieldBegin(name, fieldType, fieldId);
  }
  uint32_t writeFieldEnd_virt() override { return self()->writeFieldEnd(); }
  uint32_t writeFieldStop_virt() override { return self()->writeFieldStop(); }
  uint32_t writeMapBegin_virt(const TType keyType, const TType valType,
                              const uint32_t size) override {
    return self()->writeMapBegin(keyType, valType, size);
  }
  uint32_t writeMapEnd_virt() override { return self()->writeMapEnd(); }
  uint32_t writeListBegin_virt(const TType elemType, const uint32_t size) override {
    return self()->writeListBegin(elemType, size);
  }
  uint32_t writeListEnd_virt() override { return self()->writeListEnd(); }
  uint32_t writeSetBegin_virt(const TType elemType, const uint32_t size) override {
    return self()->writeSetBegin(elemType, size);
  }
  uint32_t writeSetEnd_virt() override { return self()->writeSetEnd(); }
  uint32_t writeBool_virt(const bool value) override { return self()->writeBool(value); }
  uint32_t writeByte_virt(const int8_t byte) override { return self()->writeByte(byte); }
  uint32_t writeI16_virt(const int16_t i16) override { return self()->writeI16(i16); }
  uint32_t writeI32_virt(const int32_t i32) override { return self()->writeI32(i32); }
  uint32_t writeI64_virt(const int64_t i64) override { return self()->writeI64(i64); }
  uint32_t writeDouble_virt(const double dub) override { return self()->writeDouble(dub); }
  uint32_t writeString_virt(const std::string& str) override { return self()->writeString(str); }
  uint32_t writeBinary_virt(const std::string& str) override { return self()->writeBinary(str); }

  uint32_t readMessageBegin_virt(std::string& name, TMessageType& messageType,
                                 int64_t& seqid) override {
    return self()->readMessageBegin(name, messageType, seqid);
  }
  uint32_t readMessageEnd_virt() override { return self()->readMessageEnd(); }
  uint32_t readStructBegin_virt(std::string& name) override {
    return self()->readStructBegin(name);
  }
  uint32_t readStructEnd_virt() override { return self()->readStructEnd(); }
  uint32_t readFieldBegin_virt(std::string& name, TType& fieldType, int16_t& fieldId) override {
    return self()->readFieldBegin(name, fieldType, fieldId);
  }
  uint32_t readFieldEnd_virt() override { return self()->readFieldEnd(); }
  uint32_t readMapBegin_virt(TType& keyType, TType& valType, uint32_t& size) override {
    return self()->readMapBegin(keyType, valType, size);
  }
  uint32_t readMapEnd_virt() override { return self()->readMapEnd(); }
  uint32_t readListBegin_virt(TType& elemType, uint32_t& size) override {
    return self()->readListBegin(elemType, size);
  }
  uint32_t readListEnd_virt() override { return self()->readListEnd(); }
  uint32_t readSetBegin_virt(TType& elemType, uint32_t& size) override {
    return self()->readSetBegin(elemType, size);
  }
  uint32_t readSetEnd_virt() override { return self()->readSetEnd(); }
  // Protocol_ needs both readBool overloads: declaring either one hides both wrappers of that name
  // in TProtocol.
  uint32_t readBool_virt(std::vector<bool>::reference value) override {
    return self()->readBool(value);
  }
  uint32_t readBool_virt(bool& value) override { return self()->readBool(value); }
  uint32_t readByte_virt(int8_t& byte) override { return self()->readByte(byte); }
  uint32_t readI16_virt(int16_t& i16) override { return self()->readI16(i16); }
  uint32_t readI32_virt(int32_t& i32) override { return self()->readI32(i32); }
  uint32_t readI64_virt(int64_t& i64) override { return self()->readI64(i64); }
  uint32_t readDouble_virt(double& dub) override { return self()->readDouble(dub); }
  uint32_t readString_virt(std::string& str) override { return self()->readString(str); }
  uint32_t readBinary_virt(std::string& str) override { return self()->readBinary(str); }
  // Replaces the fallback in TProtocol, so a skip requested through the base still runs on
  // Protocol_'s direct reads.
  uint32_t skip_virt(TType type) override { return self()->skip(type); }

 protected:
  // Super_ must offer a constructor that takes the transport and is accessible from here.
  explicit TVirtualProtocol(std::shared_ptr<TTransport> trans) : Super_(std::move(trans)) {}

 private:
  // Valid only when Protocol_ derives from this very instantiation, as in class X : public
  // TVirtualProtocol of X. The cast is unchecked, so passing another class as Protocol_ would give
  // undefined behaviour. The slots must also not be called from a base constructor or destructor,
  // when the Protocol_ part does not exist.
  Protocol_* self() { return static_cast<Protocol_*>(this); }
};

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo

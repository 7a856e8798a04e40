#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rpc/protocol/TProtocol.h"

namespace tolvo {
namespace rpc {
namespace protocol {

// The binary wire form: big-endian integers, doubles as their IEEE 754 bits, strings as an
// int32 count and the bytes. The message header carries a 64-bit sequence id, in both forms:
//   unversioned: name string | type byte | seqid int64
//   versioned:   int32 0x80010000 | type | name string | seqid int64
// The reader accepts both; the writer uses the versioned form only with strict write on.
class TBinaryProtocolT : public TVirtualProtocol<TBinaryProtocolT> {
 public:
  static constexpr int32_t VERSION_MASK = static_cast<int32_t>(0xffff0000);
  static constexpr int32_t VERSION_1 = static_cast<int32_t>(0x80010000);

  // A size limit of 0 (or below, for strings) means no limit.
  TBinaryProtocolT(std::shared_ptr<TTransport> trans, int32_t stringSizeLimit = 0,
                   int32_t containerSizeLimit = 0, bool strictRead = false,
                   bool strictWrite = true);

  int32_t getStringSizeLimit() const { return stringSizeLimit_; }
  int32_t getContainerSizeLimit() const { return containerSizeLimit_; }
  bool getStrictRead() const { return strictRead_; }
  bool getStrictWrite() const { return strictWrite_; }

  void setTransport(std::shared_ptr<TTransport> trans) override;

  uint32_t writeMessageBegin(const std::string& name, const TMessageType messageType,
                             const int64_t seqid);
  uint32_t writeMessageEnd() { return 0; }
  uint32_t writeStructBegin(const char*) { return 0; }
  uint32_t writeStructEnd() { return 0; }
  uint32_t writeFieldBegin(const char* name, const TType fieldType, const int16_t fieldId);
  uint32_t writeFieldEnd() { return 0; }
  uint32_t writeFieldStop();
  uint32_t writeMapBegin(const TType keyType, const TType valType, const uint32_t size);
  uint32_t writeMapEnd() { return 0; }
  uint32_t writeListBegin(const TType elemType, const uint32_t size);
  uint32_t writeListEnd() { return 0; }
  uint32_t writeSetBegin(const TType elemType, const uint32_t size);
  uint32_t writeSetEnd() { return 0; }
  uint32_t writeBool(const bool value);
  uint32_t writeByte(const int8_t byte);
  uint32_t writeI16(const int16_t i16);
  uint32_t writeI32(const int32_t i32);
  uint32_t writeI64(const int64_t i64);
  uint32_t writeDouble(const double dub);
  uint32_t writeString(const std::string& str);
  uint32_t writeBinary(const std::string& str) { return writeString(str); }

  uint32_t readMessageBegin(std::string& name, TMessageType& messageType, int64_t& seqid);
  uint32_t readMessageEnd() { return 0; }
  uint32_t readStructBegin(std::string& name);
  uint32_t readStructEnd() { return 0; }
  uint32_t readFieldBegin(std::string& name, TType& fieldType, int16_t& fieldId);
  uint32_t readFieldEnd() { return 0; }
  uint32_t readMapBegin(TType& keyType, TType& valType, uint32_t& size);
  uint32_t readMapEnd() { return 0; }
  uint32_t readListBegin(TType& elemType, uint32_t& size);
  uint32_t readListEnd() { return 0; }
  uint32_t readSetBegin(TType& elemType, uint32_t& size);
  uint32_t readSetEnd() { return 0; }
  uint32_t readBool(bool& value);
  uint32_t readBool(std::vector<bool>::reference value);
  uint32_t readByte(int8_t& byte);
  uint32_t readI16(int16_t& i16);
  uint32_t readI32(int32_t& i32);
  uint32_t readI64(int64_t& i64);
  uint32_t readDouble(double& dub);
  uint32_t readString(std::string& str);
  uint32_t readBinary(std::string& str) { return readString(str); }
  uint32_t skip(TType type) { return protocol::skip(*this, type); }

 private:
  uint32_t readStringBody(std::string& str, int32_t size);
  uint32_t readContainerSize(int32_t size, uint32_t& out);

  TTransport* trans_;
  int32_t stringSizeLimit_;
  int32_t containerSizeLimit_;
  bool strictRead_;
  bool strictWrite_;
};

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo

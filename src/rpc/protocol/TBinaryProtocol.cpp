/*
 * Encodes and decodes values as a compact big-endian byte stream on a transport. Composite calls
 * are built from the fixed-size ones: message, field, map, list and string headers go through
 * writeByte, writeI16, writeI32 and their readers, and the calls return the number of bytes moved
 * so that callers can add them up. No position or nesting is kept between calls, so the reader
 * must ask for values in exactly the order they were written. Sizes from the input are checked
 * before they are used.
 */
#include "rpc/protocol/TBinaryProtocol.h"

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvo {
namespace rpc {
namespace protocol {

namespace {

// A string body the transport cannot lend is read in steps of this size, so that the
// storage only grows as far as bytes actually arrive: a hostile count never allocates more
// than one step beyond the input.
constexpr uint32_t kStringReadStep = 64 * 1024;

}  // namespace

// trans_ is a bare pointer to the transport that ptrTrans_ owns; it is taken from there because
// the parameter has already been moved into the base.
TBinaryProtocolT::TBinaryProtocolT(std::shared_ptr<TTransport> trans, int32_t stringSizeLimit,
                                   int32_t containerSizeLimit, bool strictRead, bool strictWrite)
    : TVirtualProtocol<TBinaryProtocolT>(std::move(trans)),
      trans_(ptrTrans_.get()),
      stringSizeLimit_(stringSizeLimit),
      containerSizeLimit_(containerSizeLimit),
      strictRead_(strictRead),
      strictWrite_(strictWrite) {}

void TBinaryProtocolT::setTransport(std::shared_ptr<TTransport> trans) {
  TProtocol::setTransport(std::move(trans));
  // Must follow the base call, or trans_ would still point to the transport just replaced.
  trans_ = ptrTrans_.get();
}

uint32_t TBinaryProtocolT::writeMessageBegin(const std::string& name,
                                             const TMessageType messageType, const int64_t seqid) {
  uint32_t wsize = 0;
  if (strictWrite_) {
    // The type sits in the low byte: VERSION_1 with message type 1 gives 0x80010001, which is
    // negative as an int32. That sign is how readMessageBegin tells this form from a name length.
    int32_t version = VERSION_1 | static_cast<int32_t>(messageType);
    wsize += writeI32(version);
    wsize += writeString(name);
  } else {
    wsize += writeString(name);
    wsize += writeByte(static_cast<int8_t>(messageType));
  }
  wsize += writeI64(seqid);
  return wsize;
}

uint32_t TBinaryProtocolT::writeFieldBegin(const char*, const TType fieldType,
                                           const int16_t fieldId) {
  return writeByte(static_cast<int8_t>(fieldType)) + writeI16(fieldId);
}

// The stop marker is a lone type byte with no field id, matching the early return in
// readFieldBegin.
uint32_t TBinaryProtocolT::writeFieldStop() { return writeByte(static_cast<int8_t>(T_STOP)); }

uint32_t TBinaryProtocolT::writeMapBegin(const TType keyType, const TType valType,
                                         const uint32_t size) {
  // An empty map still carries both type bytes, so the header is six bytes long whatever the size.
  uint32_t wsize = writeByte(static_cast<int8_t>(keyType));
  wsize += writeByte(static_cast<int8_t>(valType));
  wsize += writeI32(static_cast<int32_t>(size));
  return wsize;
}

uint32_t TBinaryProtocolT::writeListBegin(const TType elemType, const uint32_t size) {
  return writeByte(static_cast<int8_t>(elemType)) + writeI32(static_cast<int32_t>(size));
}

uint32_t TBinaryProtocolT::writeSetBegin(const TType elemType, const uint32_t size) {
  return writeByte(static_cast<int8_t>(elemType)) + writeI32(static_cast<int32_t>(size));
}

uint32_t TBinaryProtocolT::writeBool(const bool value) {
  uint8_t byte = value ? 1 : 0;
  trans_->write(&byte, 1);
  return 1;
}

uint32_t TBinaryProtocolT::writeByte(const int8_t byte) {
  trans_->write(reinterpret_cast<const uint8_t*>(&byte), 1);
  return 1;
}

uint32_t TBinaryProtocolT::writeI16(const int16_t i16) {
  uint16_t net = htobe16(static_cast<uint16_t>(i16));
  trans_->write(reinterpret_cast<const uint8_t*>(&net), 2);
  return 2;
}

uint32_t TBinaryProtocolT::writeI32(const int32_t i32) {
  uint32_t net = htobe32(static_cast<uint32_t>(i32));
  trans_->write(reinterpret_cast<const uint8_t*>(&net), 4);
  return 4;
}

uint32_t TBinaryProtocolT::writeI64(const int64_t i64) {
  uint64_t net = htobe64(static_cast<uint64_t>(i64));
  trans_->write(reinterpret_cast<const uint8_t*>(&net), 8);
  return 8;
}

uint32_t TBinaryProtocolT::writeDouble(const double dub) {
  static_assert(sizeof(double) == sizeof(uint64_t), "doubles are 64-bit IEEE 754");
  uint64_t bits;
  // memcpy takes the bit pattern without breaking the aliasing rules, so NaN payloads and signed
  // zeros survive the trip.
  std::memcpy(&bits, &dub, sizeof(bits));
  bits = htobe64(bits);
  trans_->write(reinterpret_cast<const uint8_t*>(&bits), 8);
  return 8;
}

uint32_t TBinaryProtocolT::writeString(const std::string& str) {
  // The count travels as a signed int32, and a larger one would read back as negative.
  if (str.size() > static_cast<size_t>(INT32_MAX)) {
    throw TProtocolException(TProtocolException::SIZE_LIMIT);
  }
  uint32_t size = static_cast<uint32_t>(str.size());
  uint32_t result = writeI32(static_cast<int32_t>(size));
  if (size > 0) trans_->write(reinterpret_cast<const uint8_t*>(str.data()), size);
  return result + size;
}

uint32_t TBinaryProtocolT::readMessageBegin(std::string& name, TMessageType& messageType,
                                            int64_t& seqid) {
  uint32_t result = 0;
  int32_t sz;
  result += readI32(sz);
  // A set top bit marks the versioned form; otherwise the same four bytes are the length of the
  // name. So 0x80010001 is a version word, and 0x00000004 announces a name of four bytes.
  if (sz < 0) {
    if ((static_cast<uint32_t>(sz) & static_cast<uint32_t>(VERSION_MASK)) !=
        static_cast<uint32_t>(VERSION_1)) {
      throw TProtocolException(TProtocolException::BAD_VERSION, "Bad version identifier");
    }
    messageType = static_cast<TMessageType>(sz & 0x000000ff);
    result += readString(name);
    result += readI64(seqid);
  } else if (strictRead_) {
    throw TProtocolException(TProtocolException::BAD_VERSION,
                             "No version identifier... old protocol client in strict mode?");
  } else {
    int8_t type;
    // The count is already in sz, so only the body is read here; readString would take four more
    // bytes as a second count.
    result += readStringBody(name, sz);
    result += readByte(type);
    messageType = static_cast<TMessageType>(type);
    result += readI64(seqid);
  }
  return result;
}

uint32_t TBinaryProtocolT::readStructBegin(std::string& name) {
  name = "";
  return 0;
}

uint32_t TBinaryProtocolT::readFieldBegin(std::string&, TType& fieldType, int16_t& fieldId) {
  int8_t type;
  uint32_t result = readByte(type);
  fieldType = static_cast<TType>(type);
  // T_STOP has no id behind it. Reading two more bytes here would eat into the data after the
  // struct, so the id is set to 0 instead.
  if (fieldType == T_STOP) {
    fieldId = 0;
    return result;
  }
  result += readI16(fieldId);
  return result;
}

uint32_t TBinaryProtocolT::readContainerSize(int32_t size, uint32_t& out) {
  if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  // Zero switches the check off. A negative limit does not: every size is then larger and is
  // refused.
  if (containerSizeLimit_ != 0 && size > containerSizeLimit_) {
    throw TProtocolException(TProtocolException::SIZE_LIMIT);
  }
  out = static_cast<uint32_t>(size);
  return 0;
}

uint32_t TBinaryProtocolT::readMapBegin(TType& keyType, TType& valType, uint32_t& size) {
  int8_t k;
  int8_t v;
  int32_t sizei;
  uint32_t result = readByte(k);
  keyType = static_cast<TType>(k);
  result += readByte(v);
  valType = static_cast<TType>(v);
  result += readI32(sizei);
  // The return value is ignored because the check reads no bytes; it throws on a bad size and
  // otherwise fills size.
  readContainerSize(sizei, size);
  return result;
}

uint32_t TBinaryProtocolT::readListBegin(TType& elemType, uint32_t& size) {
  int8_t e;
  int32_t sizei;
  uint32_t result = readByte(e);
  elemType = static_cast<TType>(e);
  result += readI32(sizei);
  readContainerSize(sizei, size);
  return result;
}

uint32_t TBinaryProtocolT::readSetBegin(TType& elemType, uint32_t& size) {
  return readListBegin(elemType, size);
}

uint32_t TBinaryProtocolT::readBool(bool& value) {
  uint8_t b;
  trans_->readAll(&b, 1);
  value = b != 0;
  return 1;
}

// An element of a bool vector is a proxy and cannot bind to a bool reference, so the value passes
// through a local.
uint32_t TBinaryProtocolT::readBool(std::vector<bool>::reference value) {
  bool b = false;
  uint32_t result = readBool(b);
  value = b;
  return result;
}

uint32_t TBinaryProtocolT::readByte(int8_t& byte) {
  uint8_t b;
  trans_->readAll(&b, 1);
  byte = static_cast<int8_t>(b);
  return 1;
}

uint32_t TBinaryProtocolT::readI16(int16_t& i16) {
  uint16_t net;
  trans_->readAll(reinterpret_cast<uint8_t*>(&net), 2);
  i16 = static_cast<int16_t>(be16toh(net));
  return 2;
}

uint32_t TBinaryProtocolT::readI32(int32_t& i32) {
  uint32_t net;
  trans_->readAll(reinterpret_cast<uint8_t*>(&net), 4);
  i32 = static_cast<int32_t>(be32toh(net));
  return 4;
}

uint32_t TBinaryProtocolT::readI64(int64_t& i64) {
  uint64_t net;
  trans_->readAll(reinterpret_cast<uint8_t*>(&net), 8);
  i64 = static_cast<int64_t>(be64toh(net));
  return 8;
}

uint32_t TBinaryProtocolT::readDouble(double& dub) {
  uint64_t bits;
  trans_->readAll(reinterpret_cast<uint8_t*>(&bits), 8);
  bits = be64toh(bits);
  std::memcpy(&dub, &bits, sizeof(dub));
  return 8;
}

uint32_t TBinaryProtocolT::readString(std::string& str) {
  int32_t size;
  uint32_t result = readI32(size);
  return result + readStringBody(str, size);
}

uint32_t TBinaryProtocolT::readStringBody(std::string& str, int32_t size) {
  if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  if (stringSizeLimit_ > 0 && size > stringSizeLimit_) {
    throw TProtocolException(TProtocolException::SIZE_LIMIT);
  }
  if (size == 0) {
    str.clear();
    return 0;
  }
  const uint32_t count = static_cast<uint32_t>(size);
  // lent goes in as the number of bytes wanted and comes back as the number on offer, so a short
  // loan falls through to the copying loop.
  uint32_t lent = count;
  const uint8_t* borrowed = trans_->borrow(nullptr, &lent);
  if (borrowed != nullptr && lent >= count) {
    str.assign(reinterpret_cast<const char*>(borrowed), count);
    // borrow does not advance the transport, so the bytes are consumed here, and only after the
    // copy, as the pointer may not outlive the call.
    trans_->consume(count);
    return count;
  }
  // No loan: the count is not yet backed by bytes, so the string grows step by step as the
  // transport delivers them.
  str.clear();
  uint32_t have = 0;
  while (have < count) {
    // For a count of 150000 the steps are 65536, 65536 and 18928.
    uint32_t step = std::min(count - have, kStringReadStep);
    str.resize(have + step);
    trans_->readAll(reinterpret_cast<uint8_t*>(&str[have]), step);
    have += step;
  }
  return count;
}

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo

// Skip over both protocols, the nesting guard of writers, readers and skip, and the bounds
// that keep hostile counts from looping or allocating.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "WireTestSupport.h"
#include "rpc/TException.h"
#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

namespace {

using rpc_test::BufferOf;
using rpc_test::Bytes;
using rpc_test::Contents;
using tolvo::rpc::TApplicationException;
using tolvo::rpc::protocol::TBinaryProtocolT;
using tolvo::rpc::protocol::TJSONProtocol;
using tolvo::rpc::protocol::TProtocol;
using tolvo::rpc::protocol::TProtocolException;
using tolvo::rpc::protocol::TType;
using tolvo::rpc::transport::TMemoryBuffer;
using tolvo::rpc::transport::TTransportException;
namespace ours = tolvo::rpc::protocol;

std::shared_ptr<TProtocol> Binary(std::shared_ptr<TMemoryBuffer> buf) {
  return std::make_shared<TBinaryProtocolT>(buf, 8388608, 8388608, false, false);
}

// A struct { 1: map<i32, list<string>> } with two entries, then one trailing byte.
Bytes MapOfListsStruct() {
  auto buf = std::make_shared<TMemoryBuffer>(0);
  auto p = Binary(buf);
  p->writeStructBegin("S");
  p->writeFieldBegin("m", ours::T_MAP, 1);
  p->writeMapBegin(ours::T_I32, ours::T_LIST, 2);
  for (int k = 0; k < 2; ++k) {
    p->writeI32(k);
    p->writeListBegin(ours::T_STRING, 2);
    p->writeString("x");
    p->writeString("yz");
    p->writeListEnd();
  }
  p->writeMapEnd();
  p->writeFieldEnd();
  p->writeFieldStop();
  p->writeStructEnd();
  p->writeByte(0x5A);
  return Contents(*buf);
}

TEST(RpcSkipTest, StructWithAMapOfListsConsumesExactlyItsBytes) {
  Bytes bytes = MapOfListsStruct();
  auto buf = BufferOf(bytes);
  auto p = Binary(buf);
  EXPECT_EQ(bytes.size() - 1, p->skip(ours::T_STRUCT));
  int8_t trailing;
  p->readByte(trailing);
  EXPECT_EQ(0x5A, trailing);
  EXPECT_EQ(0, p->getRecursionDepth());
}

TEST(RpcSkipTest, UnknownCodesConsumeNothing) {
  auto buf = BufferOf({0x01, 0x02});
  auto p = Binary(buf);
  EXPECT_EQ(0u, p->skip(static_cast<TType>(1)));
  EXPECT_EQ(0u, p->skip(static_cast<TType>(9)));
  EXPECT_EQ(2u, buf->available_read());
}

TEST(RpcSkipTest, ListsOfNothingDoNotWalkTheirCount) {
  // list<code 1> of 8388608 elements: nothing to read per element, so nothing to loop.
  auto flat = Binary(BufferOf({0x01, 0x00, 0x80, 0x00, 0x00}));
  EXPECT_EQ(5u, flat->skip(ours::T_LIST));
  // A map whose key and value both read nothing.
  auto map = Binary(BufferOf({0x09, 0x01, 0x00, 0x80, 0x00, 0x00}));
  EXPECT_EQ(6u, map->skip(ours::T_MAP));
  // Lists of such lists would multiply: 1000 inner lists of 8388608 empties each are 5005
  // bytes and are passed over in 1001 steps.
  Bytes nested = {0x0F, 0x00, 0x00, 0x03, 0xE8};
  for (int i = 0; i < 1000; ++i) {
    const Bytes inner = {0x01, 0x00, 0x80, 0x00, 0x00};
    nested.insert(nested.end(), inner.begin(), inner.end());
  }
  auto lists = Binary(BufferOf(nested));
  EXPECT_EQ(nested.size(), lists->skip(ours::T_LIST));
  EXPECT_EQ(0, lists->getRecursionDepth());
}

TEST(RpcSkipTest, HostileStringCountAllocatesOnlyWhatArrives) {
  // A count at the limit over a 3-byte body: the body is read step by step and fails at the
  // end of the input without a whole-count allocation.
  class NoLoan : public tolvo::rpc::transport::TVirtualTransport<NoLoan> {
   public:
    explicit NoLoan(Bytes bytes) : inner_(BufferOf(bytes)) {}
    uint32_t read(uint8_t* buf, uint32_t len) { return inner_->read(buf, len); }
    const uint8_t* borrow(uint8_t*, uint32_t*) { return nullptr; }
    void setServiceName(const char*) override {}
    bool isOpen() override { return true; }

   private:
    std::shared_ptr<TMemoryBuffer> inner_;
  };
  TBinaryProtocolT p(std::make_shared<NoLoan>(Bytes{0x00, 0x80, 0x00, 0x00, 'a', 'b', 'c'}),
                     8388608, 8388608, false, false);
  std::string s;
  try {
    p.readString(s);
    ADD_FAILURE();
  } catch (const TTransportException& e) {
    EXPECT_EQ(TTransportException::END_OF_FILE, e.getType());
  }
  EXPECT_LE(s.capacity(), 2u * 64 * 1024);
}

TEST(RpcSkipTest, HugeCountsEndWithTheInputNotInAnAllocation) {
  // The largest counts either reader accepts, over two elements: the walk stops when the input
  // ends, and nothing was sized from the count.
  const std::string text = "[\"i32\",\"lst\",4294967295,{\"1\":[\"i8\",4294967295,1,2";
  TJSONProtocol header(BufferOf(rpc_test::BytesOf(text)));
  TType k;
  TType v;
  uint32_t count = 0;
  header.readMapBegin(k, v, count);
  EXPECT_EQ(4294967295u, count);
  TJSONProtocol json(BufferOf(rpc_test::BytesOf(text)));
  try {
    json.skip(ours::T_MAP);
    ADD_FAILURE();
  } catch (const TTransportException& e) {
    EXPECT_EQ(TTransportException::END_OF_FILE, e.getType());
  }
  EXPECT_EQ(0, json.getRecursionDepth());
  auto binary = Binary(BufferOf({0x08, 0x00, 0x80, 0x00, 0x00, 0, 0, 0, 1, 0, 0, 0, 2}));
  try {
    binary->skip(ours::T_LIST);
    ADD_FAILURE();
  } catch (const TTransportException& e) {
    EXPECT_EQ(TTransportException::END_OF_FILE, e.getType());
  }
  EXPECT_EQ(0, binary->getRecursionDepth());
}

// 65 nested lists of lists (binary), the innermost empty.
Bytes NestedLists(int depth) {
  Bytes bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.push_back(0x0F);
    const Bytes one = {0, 0, 0, 1};
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  // The innermost list is of i32 with no elements.
  bytes.back() = 0;
  bytes[bytes.size() - 5] = 0x08;
  return bytes;
}

TEST(RpcDepthTest, SkipStopsAtDepth65) {
  // Header of the outer value read by skip itself: skip(T_LIST) reads depth levels.
  auto ok = Binary(BufferOf(NestedLists(64)));
  EXPECT_NO_THROW(ok->skip(ours::T_LIST));
  EXPECT_EQ(0, ok->getRecursionDepth());

  auto deep = Binary(BufferOf(NestedLists(65)));
  try {
    deep->skip(ours::T_LIST);
    ADD_FAILURE();
  } catch (const TProtocolException& e) {
    EXPECT_EQ(TProtocolException::DEPTH_LIMIT, e.getType());
    EXPECT_STREQ("TProtocolException: (Invalid exception type)", e.what());
  }
  // The failed skip gave every level back: the protocol is usable again.
  EXPECT_EQ(0, deep->getRecursionDepth());
}

TEST(RpcDepthTest, StructsNestedInJsonStopAtDepth65) {
  auto build = [](int depth) {
    std::string text;
    for (int i = 0; i < depth - 1; ++i) text += "{\"f\":{\"rec\":";
    text += "{}";
    for (int i = 0; i < depth - 1; ++i) text += "}}";
    return text;
  };
  TJSONProtocol ok(BufferOf(rpc_test::BytesOf(build(64))));
  EXPECT_NO_THROW(ok.skip(ours::T_STRUCT));
  TJSONProtocol deep(BufferOf(rpc_test::BytesOf(build(65))));
  try {
    deep.skip(ours::T_STRUCT);
    ADD_FAILURE();
  } catch (const TProtocolException& e) {
    EXPECT_EQ(TProtocolException::DEPTH_LIMIT, e.getType());
  }
}

TEST(RpcDepthTest, WriterGuardFailsOnThe65thLevel) {
  auto p = Binary(std::make_shared<TMemoryBuffer>(0));
  for (int i = 0; i < 64; ++i) p->incrementRecursionDepth();
  EXPECT_EQ(64, p->getRecursionDepth());
  try {
    p->incrementRecursionDepth();
    ADD_FAILURE();
  } catch (const TProtocolException& e) {
    EXPECT_EQ(TProtocolException::DEPTH_LIMIT, e.getType());
  }
  EXPECT_EQ(64, p->getRecursionLimit());
}

TEST(RpcApplicationExceptionTest, BinaryFormAndFieldsOfTheWrongType) {
  auto buf = std::make_shared<TMemoryBuffer>(0);
  auto p = Binary(buf);
  TApplicationException(TApplicationException::UNKNOWN_SERVICE, "no svc").write(p.get());
  const Bytes expected = {
      0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 'n', 'o', ' ', 's', 'v', 'c',  // 1: message
      0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0C,                                // 2: type 12
      0x00,                                                                    // stop
  };
  EXPECT_EQ(rpc_test::Hex(expected), rpc_test::Hex(Contents(*buf)));
  TApplicationException back;
  EXPECT_EQ(expected.size(), back.read(p.get()));
  EXPECT_EQ(12, back.getType());
  EXPECT_STREQ("no svc", back.what());

  // Field 2 as a string is skipped and the type stays 0; an unknown field 3 is skipped too.
  const Bytes odd = {
      0x0B, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 'x',  // 2: a string
      0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x05,       // 3: i32
      0x00,
  };
  auto q = Binary(BufferOf(odd));
  TApplicationException skipped;
  EXPECT_EQ(odd.size(), skipped.read(q.get()));
  EXPECT_EQ(0, skipped.getType());
  EXPECT_STREQ("TApplicationException: Unknown application exception", skipped.what());
}

TEST(RpcApplicationExceptionTest, JsonKeepsMessageAndType) {
  auto buf = std::make_shared<TMemoryBuffer>(0);
  TJSONProtocol p(buf);
  TApplicationException(TApplicationException::PROTOCOL_EXCEPTION, "bad \"call\"").write(&p);
  EXPECT_EQ("{\"message\":{\"str\":\"bad \\\"call\\\"\"},\"type\":{\"i32\":14}}",
            buf->getBufferAsString());
  TApplicationException back;
  back.read(&p);
  EXPECT_EQ(14, back.getType());
  EXPECT_STREQ("bad \"call\"", back.what());
}

}  // namespace

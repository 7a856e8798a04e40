// The binary protocol: the message header (hand-made vectors), struct bodies of every type
// against Apache Thrift's binary protocol, the read limits and short input.
#include <gtest/gtest.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "WireTestSupport.h"
#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

namespace {

using rpc_test::BufferOf;
using rpc_test::Bytes;
using rpc_test::Contents;
using rpc_test::Hex;
using tolvo::rpc::protocol::TBinaryProtocolT;
using tolvo::rpc::protocol::TMessageType;
using tolvo::rpc::protocol::TProtocol;
using tolvo::rpc::protocol::TProtocolException;
using tolvo::rpc::protocol::TType;
using tolvo::rpc::transport::TMemoryBuffer;
using tolvo::rpc::transport::TTransportException;
namespace ours = tolvo::rpc::protocol;

// As the factory makes it.
std::shared_ptr<TBinaryProtocolT> FactoryProtocol(std::shared_ptr<TMemoryBuffer> buf) {
  // The same number stands for both the string limit and the container limit. The two flags are
  // strict read, then strict write: with both off, the writer emits the unversioned header and the
  // reader takes either header form. The buffer is shared with the caller, so a test can write
  // through the protocol and then look at the bytes.
  return std::make_shared<TBinaryProtocolT>(buf, 8388608, 8388608, false, false);
}

// Runs f and compares both the numeric code and the whole text of the exception. A different
// exception class, such as the transport's, is not caught here and reaches gtest as a failure of
// the test. ADD_FAILURE sits inside the try block but records its failure without throwing in a
// default gtest setup, so the caller carries on.
template <typename F>
void ExpectProtocolError(int type, const std::string& text, F&& f) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected type " << type;
  } catch (const TProtocolException& e) {
    EXPECT_EQ(type, e.getType());
    EXPECT_EQ(text, e.what());
  }
}

// The 31 bytes are 21 of header (4 + 8 + 1 + 8), 3 for the field header, 6 for the string (a
// 4-byte count and "hi") and 1 for the stop byte. The same buffer is then read back, so the reader
// is checked against bytes that were already compared with a hand-made vector.
TEST(RpcBinaryProtocolTest, CallExampleIs31Bytes) {
  auto buf = std::make_shared<TMemoryBuffer>(0);
  auto prot = FactoryProtocol(buf);
  TProtocol& p = *prot;
  // Each write returns the number of bytes it produced. Since the sum must equal the length of the
  // vector, the begin and end calls for structs, the field end and the message end have to report
  // 0.
  uint32_t n = p.writeMessageBegin("Svc:Echo", ours::T_CALL, 7);
  n += p.writeStructBegin("Echo_args");
  n += p.writeFieldBegin("msg", ours::T_STRING, 1);
  n += p.writeString(std::string("hi"));
  n += p.writeFieldEnd();
  n += p.writeFieldStop();
  n += p.writeStructEnd();
  n += p.writeMessageEnd();
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x08,                          // name length 8
      'S',  'v',  'c',  ':',  'E',  'c',  'h',  'o',   // name
      0x01,                                            // message type T_CALL, one byte
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,  // sequence id, 64-bit
      0x0B, 0x00, 0x01,                                // field: type string, id 1
      0x00, 0x00, 0x00, 0x02, 'h',  'i',               // string "hi"
      0x00,                                            // T_STOP
  };
  EXPECT_EQ(31u, n);
  EXPECT_EQ(Hex(expected), Hex(Contents(*buf)));

  // And back.
  std::string name;
  TMessageType type;
  int64_t seqid = 0;
  std::string sname;
  std::string fname;
  TType ftype;
  int16_t fid;
  std::string value;
  EXPECT_EQ(21u, p.readMessageBegin(name, type, seqid));
  EXPECT_EQ("Svc:Echo", name);
  EXPECT_EQ(ours::T_CALL, type);
  EXPECT_EQ(7, seqid);
  // A struct has no bytes of its own in this format: its fields follow directly, and the stop byte
  // marks its end. This call therefore leaves the field header as the next thing to read.
  p.readStructBegin(sname);
  EXPECT_EQ(3u, p.readFieldBegin(fname, ftype, fid));
  EXPECT_EQ(ours::T_STRING, ftype);
  EXPECT_EQ(1, fid);
  EXPECT_EQ(6u, p.readString(value));
  EXPECT_EQ("hi", value);
  // The stop marker is a lone type byte with no id after it, hence 1 byte here against 3 for a
  // real field. The reader still sets the id, to 0, replacing the 1 left from the field before.
  EXPECT_EQ(1u, p.readFieldBegin(fname, ftype, fid));
  EXPECT_EQ(ours::T_STOP, ftype);
  EXPECT_EQ(0, fid);
}

TEST(RpcBinaryProtocolTest, StrictWriteHeaderCarriesVersionAndLongSequenceId) {
  auto buf = std::make_shared<TMemoryBuffer>(0);
  TBinaryProtocolT p(buf, 0, 0, false, true);
  // Eight different id bytes show that the whole 64-bit value is written, high byte first. In this
  // form the message type sits in the low byte of the version word, ahead of the name, whereas the
  // unversioned form puts it in one byte after the name.
  p.writeMessageBegin("ab", ours::T_REPLY, 0x0102030405060708LL);
  const Bytes expected = {
      0x80, 0x01, 0x00, 0x02,                          // version 1 | T_REPLY
      0x00, 0x00, 0x00, 0x02, 'a',  'b',               // name
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 64-bit sequence id
  };
  EXPECT_EQ(Hex(expected), Hex(Contents(*buf)));
}

TEST(RpcBinaryProtocolTest, ReaderAcceptsBothHeaderForms) {
  // Versioned reply.
  {
    // The protocol has strict read off and still takes a versioned header. The first word decides:
    // its top bit is set, which no valid name length has. The length is 4 (version) + 4 (count) +
    // 1 (name) + 8 (id) = 17, and the id bytes FF..FE read as -2, so the id is signed.
    auto p = FactoryProtocol(BufferOf({0x80, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 'Q', 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    std::string name;
    TMessageType type;
    int64_t seqid;
    EXPECT_EQ(17u, p->readMessageBegin(name, type, seqid));
    EXPECT_EQ("Q", name);
    EXPECT_EQ(ours::T_REPLY, type);
    EXPECT_EQ(-2, seqid);
  }
  // A wrong version.
  {
    // The version half of the word is 80 02 instead of 80 01, so the header is refused with code 4
    // although its type byte, 1, is a valid call.
    auto p = FactoryProtocol(BufferOf({0x80, 0x02, 0x00, 0x01, 0, 0, 0, 0}));
    std::string name;
    TMessageType type;
    int64_t seqid;
    ExpectProtocolError(4, "Bad version identifier",
                        [&] { p->readMessageBegin(name, type, seqid); });
  }
  // 00 00 00 05: strict read refuses it, otherwise it is a 5-byte name.
  const Bytes oldForm = {0x00, 0x00, 0x00, 0x05, 'h',  'e',  'l',  'l',  'o',
                         0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09};
  {
    // Here strict read is on, so a first word that isn't a version is an error and the name behind
    // it is never taken.
    TBinaryProtocolT strict(BufferOf(oldForm), 0, 0, true, false);
    std::string name;
    TMessageType type;
    int64_t seqid;
    ExpectProtocolError(4, "No version identifier... old protocol client in strict mode?",
                        [&] { strict.readMessageBegin(name, type, seqid); });
  }
  {
    auto p = FactoryProtocol(BufferOf(oldForm));
    std::string name;
    TMessageType type;
    int64_t seqid;
    // The same bytes pass with strict read off: 4 (count) + 5 ("hello") + 1 (type) + 8 (id) = 18.
    EXPECT_EQ(18u, p->readMessageBegin(name, type, seqid));
    EXPECT_EQ("hello", name);
    EXPECT_EQ(ours::T_ONEWAY, type);
    EXPECT_EQ(9, seqid);
  }
}

TEST(RpcBinaryProtocolTest, SizeLimitsOfTheFactory) {
  struct Case {
    Bytes header;  // a list header: element type, count
    int error;     // -1 passes
  };
  const Case cases[] = {
      {{0x08, 0xFF, 0xFF, 0xFF, 0xFF}, TProtocolException::NEGATIVE_SIZE},
      {{0x08, 0x00, 0x80, 0x00, 0x01}, TProtocolException::SIZE_LIMIT},  // 8388609
      {{0x08, 0x00, 0x80, 0x00, 0x00}, -1},                              // 8388608
  };
  // The three headers are tried as list, set and map, so a limit that is applied in just one of
  // the three readers would show up. No elements follow the headers: the check depends on the
  // count alone.
  for (const Case& c : cases) {
    for (int form = 0; form < 3; ++form) {
      auto p = FactoryProtocol(BufferOf(c.header));
      TType t1;
      TType t2;
      uint32_t size = 0;
      try {
        if (form == 0) p->readListBegin(t1, size);
        if (form == 1) p->readSetBegin(t1, size);
        if (form == 2) {
          // A map has one more type byte: read the same count after key type 8.
          Bytes map = c.header;
          // The list header 08 00 80 00 01 becomes 08 08 00 80 00 01, which is key type, value
          // type and count. The protocol made at the top of the loop is replaced, since its buffer
          // holds the shorter header.
          map.insert(map.begin(), 0x08);
          p = FactoryProtocol(BufferOf(map));
          p->readMapBegin(t1, t2, size);
        }
        // Reached when nothing was thrown, so a row that expects an error fails here. The reverse
        // case fails in the handler, where -1 can't equal the code of an exception.
        EXPECT_EQ(-1, c.error) << form;
        EXPECT_EQ(8388608u, size);
      } catch (const TProtocolException& e) {
        EXPECT_EQ(c.error, e.getType()) << form;
      }
    }
  }
  // Strings: the count is checked before a byte of the body is needed.
  auto negative = FactoryProtocol(BufferOf({0xFF, 0xFF, 0xFF, 0xFE}));
  std::string s;
  ExpectProtocolError(2, "TProtocolException: Negative size", [&] { negative->readString(s); });
  auto tooLong = FactoryProtocol(BufferOf({0x00, 0x80, 0x00, 0x01}));
  ExpectProtocolError(3, "TProtocolException: Exceeded size limit",
                      [&] { tooLong->readString(s); });
  // 8388608 passes the check; with the body absent it is the transport that gives up.
  auto atLimit = FactoryProtocol(BufferOf({0x00, 0x80, 0x00, 0x00, 'a'}));
  // The limit is inclusive: 8388608 is let through and 8388609 above is not. The error expected
  // here is of the transport's class, which ExpectProtocolError does not catch, so the try block
  // is written out.
  try {
    atLimit->readString(s);
    ADD_FAILURE();
  } catch (const TTransportException& e) {
    EXPECT_EQ(TTransportException::END_OF_FILE, e.getType());
  }
  // A full string of exactly the limit reads.
  Bytes full = {0x00, 0x80, 0x00, 0x00};
  // The resize keeps the four count bytes and fills the rest with 'z', giving a body of exactly
  // 8388608 bytes.
  full.resize(4 + 8388608, 'z');
  auto fullProt = FactoryProtocol(BufferOf(full));
  EXPECT_EQ(4u + 8388608u, fullProt->readString(s));
  EXPECT_EQ(8388608u, s.size());
}

TEST(RpcBinaryProtocolTest, EmptyValuesAndShortInput) {
  // A string of count 0 takes only its count.
  auto p = FactoryProtocol(BufferOf({0, 0, 0, 0, 0x2A}));
  // The old content shows that an empty string clears the target instead of leaving it alone. The
  // 0x2A behind the count must then be the next byte read, which proves that nothing beyond the
  // count was consumed.
  std::string s = "old";
  EXPECT_EQ(4u, p->readString(s));
  EXPECT_EQ("", s);
  int8_t next;
  p->readByte(next);
  EXPECT_EQ(0x2A, next);

  // A struct whose first byte is 0 is empty.
  auto empty = FactoryProtocol(BufferOf({0x00}));
  std::string name;
  TType type;
  // Starts at a value the reader would not produce here, so the 0 expected below must come from
  // the reader.
  int16_t id = 99;
  EXPECT_EQ(1u, empty->readFieldBegin(name, type, id));
  EXPECT_EQ(ours::T_STOP, type);
  EXPECT_EQ(0, id);

  // The call example without its last 3 bytes.
  const Bytes truncated = {0, 0, 0, 8, 'S', 'v', 'c', ':',  'E', 'c', 'h', 'o', 1, 0,
                           0, 0, 0, 0, 0,   0,   7,   0x0B, 0,   1,   0,   0,   0, 2};
  auto cut = FactoryProtocol(BufferOf(truncated));
  TMessageType mtype;
  int64_t seqid;
  // The 28 bytes left are the header (21), the field header (3) and the string count (4). These
  // reads succeed, and the failure comes at the string body: the count promises 2 bytes and none
  // are there.
  cut->readMessageBegin(name, mtype, seqid);
  cut->readFieldBegin(name, type, id);
  try {
    cut->readString(s);
    ADD_FAILURE();
  } catch (const TTransportException& e) {
    EXPECT_EQ(TTransportException::END_OF_FILE, e.getType());
    EXPECT_STREQ("No more data to read.", e.what());
  }
}

TEST(RpcBinaryProtocolTest, WritingTypeTwoWithoutStrictWrite) {
  auto buf = std::make_shared<TMemoryBuffer>(0);
  auto p = FactoryProtocol(buf);
  p->writeMessageBegin("R", ours::T_REPLY, 1);
  // Without strict write, the reply code 2 is a single byte between the name and the 64-bit id,
  // for 4 + 1 + 1 + 8 = 14 bytes.
  EXPECT_EQ(Hex({0, 0, 0, 1, 'R', 0x02, 0, 0, 0, 0, 0, 0, 0, 1}), Hex(Contents(*buf)));
}

// ---- Struct bodies against Apache Thrift -------------------------------------------------

// Writes one struct holding every type, on either library's protocol. TT is that library's
// type enum.
template <typename Prot, typename TT>
void WriteEveryType(Prot& p) {
  // The two libraries have separate enum types that share the numeric wire codes, so the body uses
  // numbers and casts them to whichever enum was passed in. Field names are passed throughout but
  // leave no trace in the binary form; ids and types do.
  auto t = [](int code) { return static_cast<TT>(code); };
  p.writeStructBegin("Every");
  p.writeFieldBegin("b", t(2), 1);
  p.writeBool(true);
  p.writeFieldEnd();
  p.writeFieldBegin("y", t(3), 2);
  p.writeByte(-5);
  p.writeFieldEnd();
  p.writeFieldBegin("s16", t(6), 3);
  p.writeI16(-300);
  p.writeFieldEnd();
  p.writeFieldBegin("s32", t(8), 4);
  p.writeI32(123456789);
  p.writeFieldEnd();
  p.writeFieldBegin("s64", t(10), 5);
  p.writeI64(-1234567890123LL);
  p.writeFieldEnd();
  p.writeFieldBegin("d", t(4), 6);
  p.writeDouble(3.25);
  p.writeFieldEnd();
  p.writeFieldBegin("text", t(11), 7);
  p.writeString(std::string("h\xC3\xA9llo"));
  p.writeFieldEnd();
  p.writeFieldBegin("bin", t(11), 8);
  // The length is passed explicitly because the first byte is zero: built from the bare literal,
  // the string would be empty.
  p.writeBinary(std::string("\x00\x01\xFF", 3));
  p.writeFieldEnd();
  p.writeFieldBegin("ints", t(15), 9);
  p.writeListBegin(t(8), 3);
  p.writeI32(1);
  p.writeI32(-2);
  p.writeI32(3);
  p.writeListEnd();
  p.writeFieldEnd();
  p.writeFieldBegin("names", t(14), 10);
  p.writeSetBegin(t(11), 2);
  p.writeString(std::string("a"));
  p.writeString(std::string("bc"));
  p.writeSetEnd();
  p.writeFieldEnd();
  p.writeFieldBegin("counts", t(13), 11);
  p.writeMapBegin(t(11), t(10), 2);
  p.writeString(std::string("k"));
  p.writeI64(7);
  p.writeString(std::string("z"));
  p.writeI64(-1);
  p.writeMapEnd();
  p.writeFieldEnd();
  p.writeFieldBegin("inner", t(12), 12);
  p.writeStructBegin("Inner");
  p.writeFieldBegin("v", t(8), 1);
  p.writeI32(42);
  p.writeFieldEnd();
  p.writeFieldBegin("flags", t(15), 2);
  p.writeListBegin(t(12), 2);
  // Writes false, then true. Each element is a whole struct with its own stop byte, because a list
  // of structs has nothing else to separate its elements.
  for (int i = 0; i < 2; ++i) {
    p.writeStructBegin("Flag");
    p.writeFieldBegin("on", t(2), 1);
    p.writeBool(i == 1);
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
  }
  p.writeListEnd();
  p.writeFieldEnd();
  // Ends the inner struct. The outer struct needs its own stop further down, or a reader would
  // take the bytes after it as more fields.
  p.writeFieldStop();
  p.writeStructEnd();
  p.writeFieldEnd();
  p.writeFieldBegin("series", t(13), 13);
  p.writeMapBegin(t(8), t(15), 1);
  p.writeI32(5);
  p.writeListBegin(t(4), 3);
  p.writeDouble(0.5);
  p.writeDouble(-1e300);
  p.writeDouble(std::numeric_limits<double>::infinity());
  p.writeListEnd();
  p.writeMapEnd();
  p.writeFieldEnd();
  p.writeFieldBegin("off", t(2), 14);
  p.writeBool(false);
  p.writeFieldEnd();
  p.writeFieldBegin("empty", t(15), 15);
  // An empty list still has a header of 5 bytes, the element type and a count of 0, so the element
  // type matters even with no elements.
  p.writeListBegin(t(11), 0);
  p.writeListEnd();
  p.writeFieldEnd();
  p.writeFieldStop();
  p.writeStructEnd();
}

// Produces the reference bytes. The Thrift protocol is made with its default settings; its header
// options have no effect here, because a struct body is written without a message around it.
Bytes ThriftEveryType() {
  auto buf = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol p(buf);
  WriteEveryType<apache::thrift::protocol::TBinaryProtocol, apache::thrift::protocol::TType>(p);
  return rpc_test::BytesOf(buf->getBufferAsString());
}

TEST(RpcBinaryProtocolTest, StructBodiesEqualThrift) {
  auto buf = std::make_shared<TMemoryBuffer>(0);
  auto prot = FactoryProtocol(buf);
  // The types are spelled out because TT appears in no parameter and can't be deduced. Naming
  // TProtocol also makes the calls go through the base class, as generic callers would make them.
  WriteEveryType<TProtocol, TType>(*prot);
  const Bytes ourBytes = Contents(*buf);
  const Bytes thriftBytes = ThriftEveryType();
  // Guards against a comparison of two empty or nearly empty outputs, which would pass without
  // testing anything.
  ASSERT_GT(thriftBytes.size(), 100u);
  EXPECT_EQ(Hex(thriftBytes), Hex(ourBytes));
}

TEST(RpcBinaryProtocolTest, ReadsThriftBodies) {
  const Bytes thriftBytes = ThriftEveryType();
  auto prot = FactoryProtocol(BufferOf(thriftBytes));
  TProtocol& p = *prot;
  std::string name;
  TType type;
  int16_t id;
  p.readStructBegin(name);
  // Reads one field header into the shared name, type and id and checks it. The value must be read
  // straight afterwards, since it is the next thing in the buffer. The end calls are left out in
  // this test: they correspond to no bytes in this format.
  auto field = [&](TType expectType, int16_t expectId) {
    p.readFieldBegin(name, type, id);
    EXPECT_EQ(expectType, type);
    EXPECT_EQ(expectId, id);
  };
  bool b = false;
  int8_t y;
  int16_t s16;
  int32_t s32;
  int64_t s64;
  double d;
  std::string s;
  field(ours::T_BOOL, 1);
  p.readBool(b);
  EXPECT_TRUE(b);
  field(ours::T_BYTE, 2);
  p.readByte(y);
  EXPECT_EQ(-5, y);
  field(ours::T_I16, 3);
  p.readI16(s16);
  EXPECT_EQ(-300, s16);
  field(ours::T_I32, 4);
  p.readI32(s32);
  EXPECT_EQ(123456789, s32);
  field(ours::T_I64, 5);
  p.readI64(s64);
  EXPECT_EQ(-1234567890123LL, s64);
  field(ours::T_DOUBLE, 6);
  p.readDouble(d);
  EXPECT_EQ(3.25, d);
  field(ours::T_STRING, 7);
  p.readString(s);
  EXPECT_EQ("h\xC3\xA9llo", s);
  field(ours::T_STRING, 8);
  p.readBinary(s);
  EXPECT_EQ(std::string("\x00\x01\xFF", 3), s);
  field(ours::T_LIST, 9);
  TType elem;
  uint32_t count;
  p.readListBegin(elem, count);
  EXPECT_EQ(ours::T_I32, elem);
  ASSERT_EQ(3u, count);
  const int32_t ints[] = {1, -2, 3};
  for (int32_t want : ints) {
    p.readI32(s32);
    EXPECT_EQ(want, s32);
  }
  // The rest is skipped, and skip consumes exactly the remaining bytes.
  uint8_t* rest = nullptr;
  uint32_t before = 0;
  // Takes the number of unread bytes at this point, just after the list in field 9. The cast is
  // valid because the protocol was built on a TMemoryBuffer.
  std::static_pointer_cast<TMemoryBuffer>(p.getTransport())->getBuffer(&rest, &before);
  uint32_t skipped = 0;
  while (true) {
    // The stop byte is added to the sum before the loop ends, which the comparison below needs, as
    // it is among the unread bytes. Fields 10 to 15 pass through skip, including the nested
    // struct, the map of lists and the empty list.
    skipped += p.readFieldBegin(name, type, id);
    if (type == ours::T_STOP) break;
    skipped += p.skip(type);
  }
  EXPECT_EQ(before, skipped);
}

TEST(RpcBinaryProtocolTest, HeaderDiffersFromThriftOnlyInTheSequenceIdWidth) {
  auto tbuf = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  // Thrift's strict write must be off here, or its header would start with a version word and the
  // names would no longer line up.
  apache::thrift::protocol::TBinaryProtocol tp(tbuf, 0, 0, false, false);
  tp.writeMessageBegin("QueryAddrSvr:QueryAddrInfo", apache::thrift::protocol::T_CALL, 77);
  Bytes thrift = rpc_test::BytesOf(tbuf->getBufferAsString());

  auto buf = std::make_shared<TMemoryBuffer>(0);
  auto p = FactoryProtocol(buf);
  p->writeMessageBegin("QueryAddrSvr:QueryAddrInfo", ours::T_CALL, 77);
  Bytes mine = Contents(*buf);
  // With a 26-character name the lengths are 4 + 26 + 1 + 4 = 35 and 39. Being an ASSERT, it stops
  // the test before the slices below are taken from a buffer of another size.
  ASSERT_EQ(thrift.size() + 4, mine.size());
  // Name and type agree; Thrift's 4-byte id becomes 8 bytes.
  const size_t idAt = thrift.size() - 4;
  EXPECT_EQ(Hex(Bytes(thrift.begin(), thrift.begin() + idAt)),
            Hex(Bytes(mine.begin(), mine.begin() + idAt)));
  EXPECT_EQ(Hex({0, 0, 0, 0, 0, 0, 0, 77}), Hex(Bytes(mine.begin() + idAt, mine.end())));
}

TEST(RpcBinaryProtocolTest, StringsFromATransportThatCannotLend) {
  // A transport that never lends makes the protocol read string bodies by readAll.
  class NoLoan : public tolvo::rpc::transport::TVirtualTransport<NoLoan> {
   public:
    explicit NoLoan(Bytes bytes) : inner_(BufferOf(bytes)) {}
    // Hands out at most one byte per call, and 0 when asked for none. A short read is allowed by
    // the transport's contract, so a caller that needs a full count has to repeat the call.
    uint32_t read(uint8_t* buf, uint32_t len) {
      // One byte at a time, so that readAll has to gather.
      return inner_->read(buf, len > 0 ? 1 : 0);
    }
    void write(const uint8_t* buf, uint32_t len) { inner_->write(buf, len); }
    const uint8_t* borrow(uint8_t*, uint32_t*) { return nullptr; }
    void setServiceName(const char*) override {}
    bool isOpen() override { return true; }

   private:
    std::shared_ptr<TMemoryBuffer> inner_;
  };
  Bytes bytes = {0x00, 0x00, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e'};
  TBinaryProtocolT p(std::make_shared<NoLoan>(bytes), 8388608, 8388608, false, false);
  std::string s;
  // The 4 count bytes and the 5 body bytes both arrive one at a time. The result must match what a
  // lending transport gives.
  EXPECT_EQ(9u, p.readString(s));
  EXPECT_EQ("abcde", s);
}

}  // namespace

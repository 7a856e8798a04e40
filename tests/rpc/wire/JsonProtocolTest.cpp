// The JSON protocol: the call example, written and read forms of every kind of value, the
// exact error texts, and the forms it shares with Apache Thrift's JSON protocol.
#include <gtest/gtest.h>
#include <thrift/protocol/TJSONProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "WireTestSupport.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

namespace {

using rpc_test::BufferOf;
using rpc_test::BytesOf;
using tolvo::rpc::protocol::TJSONProtocol;
using tolvo::rpc::protocol::TMessageType;
using tolvo::rpc::protocol::TProtocol;
using tolvo::rpc::protocol::TProtocolException;
using tolvo::rpc::protocol::TType;
using tolvo::rpc::transport::TMemoryBuffer;
namespace ours = tolvo::rpc::protocol;

// The text one write sequence produces.
std::string Written(const std::function<void(TProtocol&)>& write) {
  // The buffer is shared with the protocol and starts empty, so the string returned is exactly
  // what the sequence wrote. No flush is needed before reading it.
  auto buf = std::make_shared<TMemoryBuffer>(0);
  TJSONProtocol p(buf);
  write(p);
  return buf->getBufferAsString();
}

// Runs a read sequence over the text; returns the protocol error text, or "" when none.
std::string ReadError(const std::string& text, const std::function<void(TProtocol&)>& read,
                      int* type = nullptr) {
  // Only protocol errors are turned into a result; running out of text raises a transport error,
  // which passes through to gtest. The type is left untouched when nothing is thrown, so a caller
  // should preset it to a value that is no real code.
  TJSONProtocol p(BufferOf(BytesOf(text)));
  try {
    read(p);
  } catch (const TProtocolException& e) {
    if (type != nullptr) *type = e.getType();
    return e.what();
  }
  return "";
}

TEST(RpcJsonProtocolTest, CallExample) {
  std::string text = Written([](TProtocol& p) {
    p.writeMessageBegin("Svc:Echo", ours::T_CALL, 7);
    p.writeStructBegin("Echo_args");
    p.writeFieldBegin("msg", ours::T_STRING, 1);
    p.writeString(std::string("hi"));
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
    p.writeMessageEnd();
  });
  // The message is an array of version, name, type and sequence id, followed by the body. A struct
  // is an object keyed by field name, and each field value sits in a small object keyed by its
  // type name. Field ids are not in the text, and the stop call adds nothing to it.
  EXPECT_EQ("[1,\"Svc:Echo\",1,7,{\"msg\":{\"str\":\"hi\"}}]", text);
  EXPECT_EQ(39u, text.size());

  TJSONProtocol p(BufferOf(BytesOf(text)));
  std::string name;
  TMessageType type;
  int64_t seqid;
  p.readMessageBegin(name, type, seqid);
  EXPECT_EQ("Svc:Echo", name);
  EXPECT_EQ(ours::T_CALL, type);
  EXPECT_EQ(7, seqid);
  std::string sname;
  p.readStructBegin(sname);
  std::string fname;
  TType ftype;
  // The 5 is a marker. The text holds no field id, so the reader reports -1 and the caller has to
  // find the field by its name.
  int16_t fid = 5;
  p.readFieldBegin(fname, ftype, fid);
  EXPECT_EQ("msg", fname);
  EXPECT_EQ(-1, fid);
  EXPECT_EQ(ours::T_STRING, ftype);
  std::string value;
  p.readString(value);
  EXPECT_EQ("hi", value);
  p.readFieldEnd();
  // Set again to show the other case: at the closing brace the reader reports T_STOP and leaves
  // the id as it was, unlike the binary reader, which sets it to 0.
  fid = 5;
  p.readFieldBegin(fname, ftype, fid);
  EXPECT_EQ(ours::T_STOP, ftype);
  EXPECT_EQ(5, fid);
  p.readStructEnd();
  p.readMessageEnd();
}

TEST(RpcJsonProtocolTest, LargeSequenceIdAndReplyHeader) {
  std::string text = Written([](TProtocol& p) {
    // The id is 78187493530 in decimal, well above 4294967295, so it would be cut if it passed
    // through 32 bits.
    p.writeMessageBegin("a", ours::T_EXCEPTION, 0x123456789ALL);
    p.writeMessageEnd();
  });
  EXPECT_EQ("[1,\"a\",3,78187493530]", text);

  // The text breaks off after the header's last comma. That is enough: the reader must see one
  // character past the digits to know where the number 7 ends.
  TJSONProtocol reply(BufferOf(BytesOf("[1,\"Svc:Echo\",2,7,")));
  std::string name;
  TMessageType type;
  int64_t seqid;
  reply.readMessageBegin(name, type, seqid);
  EXPECT_EQ(ours::T_REPLY, type);
  EXPECT_EQ(7, seqid);
}

TEST(RpcJsonProtocolTest, WrittenForms) {
  // One written form: a label for failure messages, the calls to make and the exact text they must
  // produce. The expected strings carry two levels of escaping, C++ and JSON.
  struct Case {
    const char* what;
    std::function<void(TProtocol&)> write;
    const char* text;
  };
  const Case cases[] = {
      {"map i32 to string",
       [](TProtocol& p) {
         // A map is an array of key type, value type and count, then an object. JSON object keys
         // must be strings, so the number 1 is quoted as a key while it would stand bare as a
         // value.
         p.writeMapBegin(ours::T_I32, ours::T_STRING, 1);
         p.writeI32(1);
         p.writeString(std::string("a"));
         p.writeMapEnd();
       },
       "[\"i32\",\"str\",1,{\"1\":\"a\"}]"},
      {"escapes", [](TProtocol& p) { p.writeString(std::string("A/\n\x01", 4)); },
       "\"A/\\n\\u0001\""},
      {"every escape",
       [](TProtocol& p) { p.writeString(std::string("\"\\\b\f\r\t\x1f\x7f\xc3\xa9", 10)); },
       "\"\\\"\\\\\\b\\f\\r\\t\\u001f\x7f\xc3\xa9\""},
      {"base64 two bytes", [](TProtocol& p) { p.writeBinary(std::string("\x01\x02", 2)); },
       "\"AQI\""},
      {"base64 one and three bytes",
       [](TProtocol& p) {
         p.writeListBegin(ours::T_STRING, 2);
         // Base64 is written without padding. The one byte 'M' (0x4D) gives the 6-bit groups 19
         // and 16, "TQ", where the padded form would be "TQ=="; three bytes fill four characters
         // exactly.
         p.writeBinary(std::string("M"));
         p.writeBinary(std::string("Man"));
         p.writeListEnd();
       },
       "[\"str\",2,\"TQ\",\"TWFu\"]"},
      {"doubles",
       [](TProtocol& p) {
         p.writeListBegin(ours::T_DOUBLE, 6);
         p.writeDouble(0.5);
         p.writeDouble(1e-7);
         // Doubles are written with six significant digits, so 1234567 comes out as 1.23457e+06
         // and does not read back to the same value. NaN and the infinities become quoted words,
         // because JSON has no number form for them.
         p.writeDouble(1234567);
         p.writeDouble(std::nan(""));
         p.writeDouble(std::numeric_limits<double>::infinity());
         p.writeDouble(-std::numeric_limits<double>::infinity());
         p.writeListEnd();
       },
       "[\"dbl\",6,0.5,1e-07,1.23457e+06,\"NaN\",\"Infinity\",\"-Infinity\"]"},
      {"double keys are quoted",
       [](TProtocol& p) {
         p.writeMapBegin(ours::T_DOUBLE, ours::T_BOOL, 1);
         p.writeDouble(2.5);
         p.writeBool(true);
         p.writeMapEnd();
       },
       "[\"dbl\",\"tf\",1,{\"2.5\":1}]"},
      {"byte minus one", [](TProtocol& p) { p.writeByte(-1); }, "-1"},
      {"set of i16",
       [](TProtocol& p) {
         // A set has the same shape as a list: element type, count, then the elements. Nothing in
         // the text itself tells the two apart; the field's type name does.
         p.writeSetBegin(ours::T_I16, 2);
         p.writeI16(-32768);
         p.writeI16(7);
         p.writeSetEnd();
       },
       "[\"i16\",2,-32768,7]"},
      {"struct of two fields",
       [](TProtocol& p) {
         p.writeStructBegin("S");
         p.writeFieldBegin("a", ours::T_I64, 1);
         p.writeI64(-9);
         p.writeFieldEnd();
         p.writeFieldBegin("b", ours::T_LIST, 2);
         // An empty list keeps its type and count, giving ["i8",0] and not [].
         p.writeListBegin(ours::T_BYTE, 0);
         p.writeListEnd();
         p.writeFieldEnd();
         p.writeFieldStop();
         p.writeStructEnd();
       },
       "{\"a\":{\"i64\":-9},\"b\":{\"lst\":[\"i8\",0]}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, Written(c.write)) << c.what;
}

TEST(RpcJsonProtocolTest, WritingAnUnknownTypeFails) {
  auto buf = std::make_shared<TMemoryBuffer>(0);
  TJSONProtocol p(buf);
  try {
    // A list header contains the name of its element type, so a code that has no name can't be
    // written and must fail instead of putting a wrong name into the text.
    p.writeListBegin(static_cast<TType>(1), 0);
    ADD_FAILURE();
  } catch (const TProtocolException& e) {
    EXPECT_EQ(TProtocolException::NOT_IMPLEMENTED, e.getType());
    EXPECT_STREQ("Unrecognized type", e.what());
  }
}

TEST(RpcJsonProtocolTest, ReadValues) {
  // Strings.
  {
    TJSONProtocol p(
        BufferOf(BytesOf("[\"str\",3,\"A/\\n\\u0001\",\"\\u0041\\u00ff\",\"\x01raw\"]")));
    TType t;
    uint32_t n;
    p.readListBegin(t, n);
    EXPECT_EQ(3u, n);
    std::string s;
    p.readString(s);
    EXPECT_EQ(std::string("A/\n\x01", 4), s);
    p.readString(s);
    EXPECT_EQ("A\xff", s);
    p.readString(s);
    EXPECT_EQ("\x01raw", s);
    p.readListEnd();
  }
  // Base64: no padding understood, "=" decodes as 255 unchecked.
  {
    TJSONProtocol p(BufferOf(BytesOf("[\"str\",3,\"AQI\",\"AQ==\",\"TWFuTQ\"]")));
    TType t;
    uint32_t n;
    p.readListBegin(t, n);
    std::string s;
    p.readBinary(s);
    EXPECT_EQ(std::string("\x01\x02", 2), s);
    // For "AQ==" the four values are 0, 16, 255 and 255. They combine to 0 | 1 = 0x01, then 0x00 |
    // 0x3f = 0x3f, then 0xc0 | 0xff = 0xff when cut to a byte: three bytes where a padding-aware
    // decoder gives one.
    p.readBinary(s);
    EXPECT_EQ(std::string("\x01\x3f\xff", 3), s);
    // Six characters make one full group, "TWFu" for "Man", and a rest of two, "TQ", which gives
    // one more byte.
    p.readBinary(s);
    EXPECT_EQ("ManM", s);
  }
  // Doubles, NaN with its bit pattern.
  {
    TJSONProtocol p(BufferOf(BytesOf("[\"dbl\",4,0.5,\"NaN\",\"-Infinity\",-1e-07]")));
    TType t;
    uint32_t n;
    p.readListBegin(t, n);
    double d;
    p.readDouble(d);
    EXPECT_EQ(0.5, d);
    p.readDouble(d);
    uint64_t bits;
    // A NaN is unequal even to itself, so EXPECT_EQ on the double could not pass. Copying out the
    // bits allows an exact comparison.
    std::memcpy(&bits, &d, 8);
    EXPECT_EQ(0xFFF8000000000000ULL, bits);
    p.readDouble(d);
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), d);
    p.readDouble(d);
    EXPECT_EQ(-1e-07, d);
  }
  // Map with quoted number keys, bools and a byte from its low 8 bits.
  {
    TJSONProtocol p(BufferOf(BytesOf("[\"i32\",\"tf\",2,{\"-4\":1,\"5\":0}]255")));
    TType k;
    TType v;
    uint32_t n;
    p.readMapBegin(k, v, n);
    EXPECT_EQ(ours::T_I32, k);
    EXPECT_EQ(ours::T_BOOL, v);
    EXPECT_EQ(2u, n);
    int32_t key;
    bool b;
    // The key is read by the same call as a plain number. The reader knows from its position in
    // the object that quotes must surround it, and after the colon it expects a bare value again.
    p.readI32(key);
    p.readBool(b);
    EXPECT_EQ(-4, key);
    EXPECT_TRUE(b);
    p.readI32(key);
    p.readBool(b);
    EXPECT_EQ(5, key);
    EXPECT_FALSE(b);
    p.readMapEnd();
  }
  // Type names are told apart by their first letters.
  {
    // "dx" is taken as the double type although the writer uses "dbl". The name can't be cut to
    // one letter, though: "d" alone is refused in the error table below.
    TJSONProtocol p(BufferOf(BytesOf("{\"x\":{\"dx\":1.5}}")));
    std::string name;
    TType t;
    int16_t id;
    p.readStructBegin(name);
    p.readFieldBegin(name, t, id);
    EXPECT_EQ(ours::T_DOUBLE, t);
  }
}

TEST(RpcJsonProtocolTest, ReadErrors) {
  auto header = [](TProtocol& p) {
    std::string name;
    TMessageType type;
    int64_t seqid;
    p.readMessageBegin(name, type, seqid);
  };
  // Wraps an element reader so that it runs behind a list header. The element is then read in its
  // proper place inside an array, with the comma before it handled by the reader. The function is
  // captured by value because the returned lambda outlives this call.
  auto listOf = [](std::function<void(TProtocol&)> element) {
    return [element](TProtocol& p) {
      TType t;
      uint32_t n;
      p.readListBegin(t, n);
      element(p);
    };
  };
  auto str = [](TProtocol& p) {
    std::string s;
    p.readString(s);
  };
  auto i32 = [](TProtocol& p) {
    int32_t v;
    p.readI32(v);
  };
  auto dbl = [](TProtocol& p) {
    double d;
    p.readDouble(d);
  };
  auto boolean = [](TProtocol& p) {
    bool b;
    p.readBool(b);
  };
  auto field = [](TProtocol& p) {
    std::string name;
    TType t;
    int16_t id;
    p.readStructBegin(name);
    p.readFieldBegin(name, t, id);
  };
  // Stops at the first key, which is where a number without quotes must be refused.
  auto mapKey = [](TProtocol& p) {
    TType k;
    TType v;
    uint32_t n;
    p.readMapBegin(k, v, n);
    int32_t key;
    p.readI32(key);
  };
  struct Case {
    const char* text;
    std::function<void(TProtocol&)> read;
    int type;
    std::string message;
  };
  const Case cases[] = {
      {"[2,\"a\",1,1]", header, 4, "Message contained bad version."},
      {"[1, \"a\",1,1]", header, 1, "Expected '\"'; got ' '."},
      {" [1,\"a\",1,1]", header, 1, "Expected '['; got ' '."},
      {"[\"str\",1,\"a\\/b\"]", listOf(str), 1, "Expected control char, got '/'."},
      {"[\"str\",1,\"\\u00C1\"]", listOf(str), 1, "Expected hex val ([0-9a-f]); got 'C'."},
      {"[\"str\",1,\"\\u4e2d\"]", listOf(str), 1, "Expected '0'; got '4'."},
      {"[\"dbl\",1,\"0.5\"]", listOf(dbl), 1, "Numeric data unexpectedly quoted"},
      {"[\"i32\",1,x]", listOf(i32), 1, "Expected numeric value; got \"\""},
      {"[\"i32\",1,1.5]", listOf(i32), 1, "Expected numeric value; got \"1.5\""},
      {"[\"i32\",1,99999999999]", listOf(i32), 1, "Expected numeric value; got \"99999999999\""},
      {"[\"tf\",1,2]", listOf(boolean), 1, "Expected numeric value; got \"2\""},
      {"[\"i32\",\"str\",1,{1:\"a\"}]", mapKey, 1, "Expected '\"'; got '1'."},
      {"{\"f\":{\"xyz\":1}}", field, 5, "Unrecognized type"},
      {"{\"f\":{\"d\":1}}", field, 5, "Unrecognized type"},
      {"{\"f\":{\"i9\":1}}", field, 5, "Unrecognized type"},
      {"[\"i32\",4294967296]", listOf([](TProtocol&) {}), 3,
       "TProtocolException: Exceeded size limit"},
  };
  for (const Case& c : cases) {
    // Preset to -1, so a row whose text is wrongly accepted fails on the type as well as on the
    // message.
    int type = -1;
    EXPECT_EQ(c.message, ReadError(c.text, c.read, &type)) << c.text;
    EXPECT_EQ(c.type, type) << c.text;
  }
  // The largest count passes the check.
  EXPECT_EQ("", ReadError("[\"i32\",4294967295]", listOf([](TProtocol&) {})));
}

TEST(RpcJsonProtocolTest, MessageBeginDropsStateOfTheLastMessage) {
  // A failed message leaves a pending byte and open contexts; the next begins clean.
  auto buf = std::make_shared<TMemoryBuffer>(0);
  TJSONProtocol p(buf);
  // Ends right behind the type name. That name is read whole before it is rejected, so no broken
  // text is left in front of the next message.
  const std::string broken = "[1,\"a\",1,1,{\"f\":{\"xyz\"";
  buf->write(reinterpret_cast<const uint8_t*>(broken.data()), static_cast<uint32_t>(broken.size()));
  std::string name;
  TMessageType type;
  int64_t seqid;
  p.readMessageBegin(name, type, seqid);
  std::string fname;
  TType ftype;
  int16_t fid;
  p.readStructBegin(fname);
  EXPECT_THROW(p.readFieldBegin(fname, ftype, fid), TProtocolException);
  const std::string next = "[1,\"b\",2,9,{}]";
  buf->write(reinterpret_cast<const uint8_t*>(next.data()), static_cast<uint32_t>(next.size()));
  // This works because beginning a message resets the reader. With the old contexts still open, it
  // would look for a separator belonging to the unfinished object instead of the opening bracket.
  p.readMessageBegin(name, type, seqid);
  EXPECT_EQ("b", name);
  EXPECT_EQ(9, seqid);
}

// ---- Forms shared with Apache Thrift's JSON protocol -------------------------------------

template <typename Prot, typename TT>
void WriteSharedValues(Prot& p) {
  // Values are written one after another at the top level, with nothing between them. Each is a
  // complete container, so a reader can find where it ends. Its order is fixed: the test below
  // reads the text back step by step.
  auto t = [](int code) { return static_cast<TT>(code); };
  p.writeListBegin(t(12), 1);
  // The struct name does not appear in the text, and an empty struct is just {}.
  p.writeStructBegin("unused");
  p.writeStructEnd();
  p.writeListEnd();
  p.writeListBegin(t(11), 3);
  // The explicit length of 11 counts the bytes after unescaping. The string mixes a slash, both
  // kinds of control escape, a quote and a backslash.
  p.writeString(std::string("A/\n\x01\"\\\b\f\r\t\x1f", 11));
  p.writeString(std::string(""));
  p.writeString(std::string("plain text"));
  p.writeListEnd();
  p.writeMapBegin(t(8), t(11), 2);
  p.writeI32(1);
  p.writeString(std::string("a"));
  p.writeI32(-70000);
  p.writeString(std::string("b"));
  p.writeMapEnd();
  p.writeListBegin(t(11), 4);
  p.writeBinary(std::string("\x01\x02", 2));
  p.writeBinary(std::string("M"));
  p.writeBinary(std::string("\x00\xff\x10\x7f", 4));
  p.writeBinary(std::string(""));
  p.writeListEnd();
  p.writeSetBegin(t(10), 3);
  // The two ends of the 64-bit range show that integers are written digit by digit and not by way
  // of a double, which would round them.
  p.writeI64(std::numeric_limits<int64_t>::min());
  p.writeI64(0);
  p.writeI64(std::numeric_limits<int64_t>::max());
  p.writeSetEnd();
  p.writeMapBegin(t(11), t(2), 1);
  p.writeString(std::string("on"));
  p.writeBool(true);
  p.writeMapEnd();
  p.writeListBegin(t(3), 2);
  p.writeByte(-1);
  p.writeByte(127);
  p.writeListEnd();
  p.writeListBegin(t(4), 3);
  // 0.5 and -2 need few digits, so they look the same at any precision. A value such as 1234567
  // depends on how many digits a library prints.
  p.writeDouble(0.5);
  p.writeDouble(-2);
  p.writeDouble(std::numeric_limits<double>::infinity());
  p.writeListEnd();
}

TEST(RpcJsonProtocolTest, ValueFormsEqualThrift) {
  auto tbuf = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TJSONProtocol tp(tbuf);
  // Each call names its types because the enum can't be deduced from the protocol argument.
  WriteSharedValues<apache::thrift::protocol::TJSONProtocol, apache::thrift::protocol::TType>(tp);
  std::string thrift = tbuf->getBufferAsString();

  auto buf = std::make_shared<TMemoryBuffer>(0);
  TJSONProtocol p(buf);
  WriteSharedValues<TProtocol, TType>(p);
  EXPECT_EQ(thrift, buf->getBufferAsString());
  ASSERT_GT(thrift.size(), 100u);

  // Our reader takes Thrift's text.
  TJSONProtocol reader(BufferOf(BytesOf(thrift)));
  TType t;
  TType v;
  uint32_t n;
  std::string s;
  // Takes the list holding the empty struct. From here the reads must follow the write order
  // exactly, as the reader has no other way to know which value comes next.
  reader.skip(ours::T_LIST);
  reader.readListBegin(t, n);
  reader.readString(s);
  EXPECT_EQ(std::string("A/\n\x01\"\\\b\f\r\t\x1f", 11), s);
  // This string and the next are read just to move on; the list can't be ended before its three
  // elements are consumed.
  reader.readString(s);
  reader.readString(s);
  reader.readListEnd();
  reader.readMapBegin(t, v, n);
  int32_t key;
  reader.readI32(key);
  reader.readString(s);
  reader.readI32(key);
  EXPECT_EQ(-70000, key);
  reader.readString(s);
  reader.readMapEnd();
  reader.readListBegin(t, n);
  reader.readBinary(s);
  EXPECT_EQ(std::string("\x01\x02", 2), s);
  reader.readBinary(s);
  EXPECT_EQ("M", s);
  reader.readBinary(s);
  EXPECT_EQ(std::string("\x00\xff\x10\x7f", 4), s);
  reader.readBinary(s);
  EXPECT_EQ("", s);
  reader.readListEnd();
  // The last four values are passed over in the order written: the i64 set, the map, the byte list
  // and the double list. For a JSON value, skip has to parse it, so this also checks that the
  // reader takes these forms.
  reader.skip(ours::T_SET);
  reader.skip(ours::T_MAP);
  reader.skip(ours::T_LIST);
  reader.skip(ours::T_LIST);
  // No byte may be left, which shows that the reads and skips together covered the whole of
  // Thrift's text.
  EXPECT_FALSE(reader.getTransport()->peek());
}

}  // namespace

// Encode and decode of representative RPC messages with our binary and JSON protocols beside
// Apache Thrift's TBinaryProtocol and TJSONProtocol, each over its own library's memory
// buffer, each writing its own form of the same message. Decoding reads every value (strings
// included) through the library's skip of the argument struct.
#include <benchmark/benchmark.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TJSONProtocol.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

namespace {

// The messages. TT is the library's type enum; codes are the same in both.
template <typename P, typename TT>
struct Messages {
  static TT t(int code) { return static_cast<TT>(code); }

  static void field(P& p, const char* name, int type, int16_t id) {
    p.writeFieldBegin(name, t(type), id);
  }

  // An address query: service name, two ints and a flag.
  static void addressQuery(P& p) {
    p.writeStructBegin("QueryAddrInfo_args");
    field(p, "serviceName", 11, 1);
    p.writeString(std::string("lobby.unit01.game1234.example.net"));
    p.writeFieldEnd();
    field(p, "gameId", 10, 2);
    p.writeI64(1234567890123LL);
    p.writeFieldEnd();
    field(p, "clientType", 8, 3);
    p.writeI32(2);
    p.writeFieldEnd();
    field(p, "useCache", 2, 4);
    p.writeBool(true);
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
  }

  // A reply holding 16 address entries.
  static void reply16(P& p) {
    p.writeStructBegin("QueryAddrInfo_result");
    field(p, "success", 15, 0);
    p.writeListBegin(t(12), 16);
    for (int i = 0; i < 16; ++i) {
      p.writeStructBegin("AddrInfo");
      field(p, "url", 11, 1);
      p.writeString("tcp://10.20.30." + std::to_string(i) + ":8085");
      p.writeFieldEnd();
      field(p, "weight", 8, 2);
      p.writeI32(100 + i);
      p.writeFieldEnd();
      field(p, "expire", 10, 3);
      p.writeI64(1700000000000LL + i);
      p.writeFieldEnd();
      p.writeFieldStop();
      p.writeStructEnd();
    }
    p.writeListEnd();
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
  }

  // A struct of 100 i64 fields with a few other types among them.
  static void mixed100(P& p) {
    p.writeStructBegin("Mixed");
    for (int i = 0; i < 100; ++i) {
      field(p, "v", 10, static_cast<int16_t>(i + 1));
      p.writeI64(static_cast<int64_t>(i) * 1000003 - 50000000);
      p.writeFieldEnd();
    }
    field(p, "d", 4, 101);
    p.writeDouble(0.25);
    p.writeFieldEnd();
    field(p, "s", 11, 102);
    p.writeString(std::string("mixed"));
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
  }

  // A map of 20 entries, string to i32.
  static void map20(P& p) {
    p.writeStructBegin("Map");
    field(p, "m", 13, 1);
    p.writeMapBegin(t(11), t(8), 20);
    for (int i = 0; i < 20; ++i) {
      p.writeString("key" + std::to_string(i));
      p.writeI32(i * 7);
    }
    p.writeMapEnd();
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
  }

  // One 1 KiB string.
  static void string1k(P& p) {
    static const std::string text(1024, 'q');
    p.writeStructBegin("Blob");
    field(p, "data", 11, 1);
    p.writeString(text);
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
  }
};

// Thrift's memory buffer counts every byte read against a maximum message size; a benchmark
// loop restarts that count with the buffer.
class ThriftBuffer : public apache::thrift::transport::TMemoryBuffer {
 public:
  explicit ThriftBuffer(uint32_t size) : apache::thrift::transport::TMemoryBuffer(size) {}
  void restart() {
    resetBuffer();
    resetConsumedMessageSize();
  }
};

enum Kind { kAddressQuery, kReply16, kMixed100, kMap20, kString1k };

template <typename P, typename TT>
void WriteBody(P& p, int kind) {
  using M = Messages<P, TT>;
  switch (kind) {
    case kAddressQuery:
      M::addressQuery(p);
      break;
    case kReply16:
      M::reply16(p);
      break;
    case kMixed100:
      M::mixed100(p);
      break;
    case kMap20:
      M::map20(p);
      break;
    default:
      M::string1k(p);
      break;
  }
}

// What the two libraries' sides do differently around the same loop: the memory buffer, how
// it is restarted and how its written length is asked.
struct OurSide {
  using Buffer = tolvo::rpc::transport::TMemoryBuffer;
  static void restart(Buffer& b) { b.resetBuffer(); }
  static int64_t written(Buffer& b) { return b.writeEnd(); }
};

struct ThriftSide {
  using Buffer = ThriftBuffer;
  static void restart(Buffer& b) { b.restart(); }
  static int64_t written(Buffer& b) { return b.available_read(); }
};

// One call written and read back over buf: TT and MT are the protocol's library's type and
// message-type enums, Seq the width of its sequence id. The callers keep the protocol a local
// object, so that its calls are made as direct calls, as in a hand-written loop.
template <typename Side, typename TT, typename MT, typename Seq, typename P>
inline void RoundTrip(benchmark::State& state, typename Side::Buffer& buf, P& p) {
  const int kind = static_cast<int>(state.range(0));
  int64_t bytes = 0;
  for (auto _ : state) {
    Side::restart(buf);
    p.writeMessageBegin("QueryAddrSvr:QueryAddrInfo", static_cast<MT>(1), 42);  // a call
    WriteBody<P, TT>(p, kind);
    p.writeMessageEnd();
    bytes += Side::written(buf);
    std::string name;
    MT type;
    Seq seqid;
    p.readMessageBegin(name, type, seqid);
    p.skip(static_cast<TT>(12));  // the argument struct
    p.readMessageEnd();
    benchmark::DoNotOptimize(seqid);
  }
  state.SetBytesProcessed(bytes);
}

void OursBinary(benchmark::State& state) {
  using namespace tolvo::rpc::protocol;
  auto buf = std::make_shared<OurSide::Buffer>(8192);
  TBinaryProtocolT p(buf, 8388608, 8388608, false, false);
  RoundTrip<OurSide, TType, TMessageType, int64_t>(state, *buf, p);
}

void ThriftBinary(benchmark::State& state) {
  using namespace apache::thrift::protocol;
  auto buf = std::make_shared<ThriftSide::Buffer>(8192);
  TBinaryProtocol p(buf);
  RoundTrip<ThriftSide, TType, TMessageType, int32_t>(state, *buf, p);
}

void OursJson(benchmark::State& state) {
  using namespace tolvo::rpc::protocol;
  auto buf = std::make_shared<OurSide::Buffer>(8192);
  TJSONProtocol p(buf);
  RoundTrip<OurSide, TType, TMessageType, int64_t>(state, *buf, p);
}

void ThriftJson(benchmark::State& state) {
  using namespace apache::thrift::protocol;
  auto buf = std::make_shared<ThriftSide::Buffer>(8192);
  TJSONProtocol p(buf);
  RoundTrip<ThriftSide, TType, TMessageType, int32_t>(state, *buf, p);
}

void Kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("msg");
  for (int kind = kAddressQuery; kind <= kString1k; ++kind) b->Arg(kind);
}

}  // namespace

// msg: 0 address query, 1 reply of 16 entries, 2 struct of 100 i64, 3 map of 20, 4 1 KiB string.
BENCHMARK(OursBinary)->Apply(Kinds);
BENCHMARK(ThriftBinary)->Apply(Kinds);
BENCHMARK(OursJson)->Apply(Kinds);
BENCHMARK(ThriftJson)->Apply(Kinds);

BENCHMARK_MAIN();

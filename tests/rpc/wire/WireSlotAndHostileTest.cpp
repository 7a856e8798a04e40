// The slot order of the abstract protocol and transport (generated code and the message
// transport call through it), and both readers fed with hostile bytes: every input ends in one
// of the wire's own exceptions, never in a crash, a foreign exception or a hang.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "WireTestSupport.h"
#include "rpc/TException.h"
#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"
#include "support/VTableSlot.h"

namespace {

using rpc_test::BufferOf;
using rpc_test::Bytes;
using rpc_test::BytesOf;
using tolvo::rpc::TApplicationException;
using tolvo::rpc::TException;
using tolvo::rpc::protocol::TBinaryProtocolT;
using tolvo::rpc::protocol::TJSONProtocol;
using tolvo::rpc::protocol::TProtocol;
using tolvo::rpc::transport::TTransport;
namespace ours = tolvo::rpc::protocol;

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its
// slot; the virtual destructor takes slots 0 and 1.
using test_support::SlotOf;

TEST(RpcSlotOrder, ProtocolOperationsInTheirOrderAfterTheDestructor) {
  using P = TProtocol;
  using PackedBool = uint32_t (P::*)(std::vector<bool>::reference);
  using PlainBool = uint32_t (P::*)(bool&);
  const ptrdiff_t slots[] = {
      SlotOf(&P::writeMessageBegin_virt),
      SlotOf(&P::writeMessageEnd_virt),
      SlotOf(&P::writeStructBegin_virt),
      SlotOf(&P::writeStructEnd_virt),
      SlotOf(&P::writeFieldBegin_virt),
      SlotOf(&P::writeFieldEnd_virt),
      SlotOf(&P::writeFieldStop_virt),
      SlotOf(&P::writeMapBegin_virt),
      SlotOf(&P::writeMapEnd_virt),
      SlotOf(&P::writeListBegin_virt),
      SlotOf(&P::writeListEnd_virt),
      SlotOf(&P::writeSetBegin_virt),
      SlotOf(&P::writeSetEnd_virt),
      SlotOf(&P::writeBool_virt),
      SlotOf(&P::writeByte_virt),
      SlotOf(&P::writeI16_virt),
      SlotOf(&P::writeI32_virt),
      SlotOf(&P::writeI64_virt),
      SlotOf(&P::writeDouble_virt),
      SlotOf(&P::writeString_virt),
      SlotOf(&P::writeBinary_virt),
      SlotOf(&P::readMessageBegin_virt),
      SlotOf(&P::readMessageEnd_virt),
      SlotOf(&P::readStructBegin_virt),
      SlotOf(&P::readStructEnd_virt),
      SlotOf(&P::readFieldBegin_virt),
      SlotOf(&P::readFieldEnd_virt),
      SlotOf(&P::readMapBegin_virt),
      SlotOf(&P::readMapEnd_virt),
      SlotOf(&P::readListBegin_virt),
      SlotOf(&P::readListEnd_virt),
      SlotOf(&P::readSetBegin_virt),
      SlotOf(&P::readSetEnd_virt),
      SlotOf(static_cast<PackedBool>(&P::readBool_virt)),
      SlotOf(static_cast<PlainBool>(&P::readBool_virt)),
      SlotOf(&P::readByte_virt),
      SlotOf(&P::readI16_virt),
      SlotOf(&P::readI32_virt),
      SlotOf(&P::readI64_virt),
      SlotOf(&P::readDouble_virt),
      SlotOf(&P::readString_virt),
      SlotOf(&P::readBinary_virt),
      SlotOf(&P::skip_virt),
      SlotOf(&P::getTransport),
      SlotOf(&P::setTransport),
  };
  ASSERT_EQ(45u, sizeof(slots) / sizeof(slots[0]));
  for (size_t i = 0; i < 45; ++i) {
    // Operation i + 1 of the list sits right after the destructor pair.
    EXPECT_EQ(static_cast<ptrdiff_t>(i) + 2, slots[i]) << "operation " << i + 1;
  }
}

TEST(RpcSlotOrder, TransportOperationsInTheirOrderAfterTheDestructor) {
  using T = TTransport;
  const ptrdiff_t slots[] = {
      SlotOf(&T::isOpen),       SlotOf(&T::peek),           SlotOf(&T::open),
      SlotOf(&T::close),        SlotOf(&T::read_virt),      SlotOf(&T::readAll_virt),
      SlotOf(&T::readEnd),      SlotOf(&T::write_virt),     SlotOf(&T::writeEnd),
      SlotOf(&T::flush),        SlotOf(&T::setServiceName), SlotOf(&T::borrow_virt),
      SlotOf(&T::consume_virt), SlotOf(&T::getOrigin),
  };
  ASSERT_EQ(14u, sizeof(slots) / sizeof(slots[0]));
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(static_cast<ptrdiff_t>(i) + 2, slots[i]) << "operation " << i + 1;
  }
  // The discard step of a failed write is appended after the listed operations.
  EXPECT_EQ(16, SlotOf(&T::discardOutput));
}

TEST(RpcSlotOrder, CodesOfTypesAndMessages) {
  const int types[][2] = {
      {ours::T_STOP, 0},    {ours::T_BOOL, 2},  {ours::T_BYTE, 3},      {ours::T_DOUBLE, 4},
      {ours::T_I16, 6},     {ours::T_I32, 8},   {ours::T_I64, 10},      {ours::T_STRING, 11},
      {ours::T_STRUCT, 12}, {ours::T_MAP, 13},  {ours::T_SET, 14},      {ours::T_LIST, 15},
      {ours::T_CALL, 1},    {ours::T_REPLY, 2}, {ours::T_EXCEPTION, 3}, {ours::T_ONEWAY, 4}};
  for (const auto& t : types) EXPECT_EQ(t[1], t[0]);
}

// ---- hostile input ----

// Foreign: any other end: an exception of another kind, or a nesting level left behind.
enum class Outcome { Read, WireError, Foreign };

// What a reader of an incoming message does: the header, the argument struct by skip, the end;
// then, as for an exception reply, the application exception from the same bytes.
Outcome ReadAll(const Bytes& bytes, bool json) {
  auto make = [&](const Bytes& b) -> std::shared_ptr<TProtocol> {
    if (json) return std::make_shared<TJSONProtocol>(BufferOf(b));
    return std::make_shared<TBinaryProtocolT>(BufferOf(b), 8388608, 8388608, false, false);
  };
  Outcome outcome = Outcome::Read;
  auto p = make(bytes);
  try {
    std::string name;
    ours::TMessageType type;
    int64_t seq = 0;
    p->readMessageBegin(name, type, seq);
    p->skip(ours::T_STRUCT);
    p->readMessageEnd();
  } catch (const TException&) {
    outcome = Outcome::WireError;
  } catch (...) {
    return Outcome::Foreign;
  }
  // A read that failed half-way leaves no nesting level behind.
  if (p->getRecursionDepth() != 0) return Outcome::Foreign;
  try {
    p = make(bytes);
    TApplicationException e;
    e.read(p.get());
  } catch (const TException&) {
  } catch (...) {
    return Outcome::Foreign;
  }
  for (ours::TType t : {ours::T_MAP, ours::T_LIST, ours::T_SET, ours::T_STRING}) {
    try {
      p = make(bytes);
      p->skip(t);
    } catch (const TException&) {
    } catch (...) {
      return Outcome::Foreign;
    }
    if (p->getRecursionDepth() != 0) return Outcome::Foreign;
  }
  return outcome;
}

Bytes BinarySeed() {
  auto buf = std::make_shared<tolvo::rpc::transport::TMemoryBuffer>(0);
  TBinaryProtocolT p(buf, 8388608, 8388608, false, true);
  p.writeMessageBegin("Svc:Echo", ours::T_CALL, 7);
  p.writeStructBegin("args");
  p.writeFieldBegin("m", ours::T_MAP, 1);
  p.writeMapBegin(ours::T_STRING, ours::T_LIST, 1);
  p.writeString("k");
  p.writeListBegin(ours::T_DOUBLE, 2);
  p.writeDouble(0.5);
  p.writeDouble(-2);
  p.writeListEnd();
  p.writeMapEnd();
  p.writeFieldEnd();
  p.writeFieldBegin("s", ours::T_SET, 2);
  p.writeSetBegin(ours::T_STRUCT, 1);
  p.writeStructBegin("x");
  p.writeFieldBegin("b", ours::T_BOOL, 1);
  p.writeBool(true);
  p.writeFieldEnd();
  p.writeFieldStop();
  p.writeStructEnd();
  p.writeSetEnd();
  p.writeFieldEnd();
  p.writeFieldStop();
  p.writeStructEnd();
  p.writeMessageEnd();
  return rpc_test::Contents(*buf);
}

const char kJsonSeed[] =
    "[1,\"Svc:Echo\",1,7,{\"m\":{\"map\":[\"str\",\"lst\",1,{\"k\":[\"dbl\",2,0.5,\"NaN\"]}]},"
    "\"s\":{\"set\":[\"rec\",1,{\"b\":{\"tf\":1},\"x\":{\"str\":\"a\\u0001\\\\\"}}]},"
    "\"y\":{\"map\":[\"i32\",\"i64\",1,{\"3\":-4}]}}]";

// Mutations of a valid message: flipped, replaced, dropped and duplicated bytes, cut tails, and
// bytes that are likely to be read as huge counts.
Bytes Mutate(const Bytes& seed, std::mt19937& rng, bool json) {
  Bytes b = seed;
  std::uniform_int_distribution<int> kind(0, 6);
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps && !b.empty(); ++s) {
    const size_t at = rng() % b.size();
    switch (kind(rng)) {
      case 0:
        b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        b[at] = static_cast<uint8_t>(rng());
        break;
      case 2:
        b.erase(b.begin() + static_cast<ptrdiff_t>(at));
        break;
      case 3:
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), b[at]);
        break;
      case 4:
        b.resize(at);
        break;
      case 5:
        if (json) {
          const std::string big[] = {"4294967295", "4294967296", "-1", "99999999999999999999",
                                     "[",          "{",          "\"", "\\u00"};
          const std::string& t = big[rng() % 8];
          b.insert(b.begin() + static_cast<ptrdiff_t>(at), t.begin(), t.end());
        } else {
          const uint8_t big[] = {0x7F, 0xFF, 0xFF, 0xFF};
          b.insert(b.begin() + static_cast<ptrdiff_t>(at), big, big + 4);
        }
        break;
      default: {
        // A nested copy of a slice: deep nesting of the readers' own forms.
        const size_t len = 1 + rng() % 16;
        const size_t from = rng() % b.size();
        Bytes slice(b.begin() + static_cast<ptrdiff_t>(from),
                    b.begin() + static_cast<ptrdiff_t>(std::min(b.size(), from + len)));
        for (int r = 0; r < 40; ++r) {
          b.insert(b.begin() + static_cast<ptrdiff_t>(at), slice.begin(), slice.end());
        }
        break;
      }
    }
  }
  return b;
}

void RunMutations(const Bytes& seed, bool json) {
  ASSERT_EQ(Outcome::Read, ReadAll(seed, json)) << "the seed itself must read";
  std::mt19937 rng(json ? 1234u : 4321u);
  int wireErrors = 0;
  for (int i = 0; i < 6000; ++i) {
    const Bytes input = Mutate(seed, rng, json);
    const Outcome o = ReadAll(input, json);
    ASSERT_NE(Outcome::Foreign, o) << "input " << i << ": " << rpc_test::Hex(input);
    if (o == Outcome::WireError) ++wireErrors;
  }
  // The mutations do reach the readers' failure paths, not only their happy one.
  EXPECT_GT(wireErrors, 1000);
}

TEST(RpcHostileInput, MutatedBinaryMessagesEndInWireErrors) { RunMutations(BinarySeed(), false); }

TEST(RpcHostileInput, MutatedJsonMessagesEndInWireErrors) {
  RunMutations(BytesOf(kJsonSeed), true);
}

TEST(RpcHostileInput, RandomBytesEndInWireErrors) {
  std::mt19937 rng(99);
  for (int i = 0; i < 4000; ++i) {
    Bytes input(rng() % 64);
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    for (bool json : {false, true}) {
      ASSERT_NE(Outcome::Foreign, ReadAll(input, json)) << rpc_test::Hex(input);
    }
  }
}

// Deep nesting built by hand: 100000 list headers in a row end at the nesting limit, without
// a stack overflow, for both readers.
TEST(RpcHostileInput, DeepNestingStopsAtTheLimit) {
  Bytes binary;
  for (int i = 0; i < 100000; ++i) {
    const uint8_t header[] = {ours::T_LIST, 0x00, 0x00, 0x00, 0x01};  // list<list>, count 1
    binary.insert(binary.end(), header, header + 5);
  }
  std::string json;
  for (int i = 0; i < 100000; ++i) json += "[\"lst\",1,";
  for (bool isJson : {false, true}) {
    const Bytes& bytes = isJson ? BytesOf(json) : binary;
    auto p = isJson ? std::shared_ptr<TProtocol>(std::make_shared<TJSONProtocol>(BufferOf(bytes)))
                    : std::shared_ptr<TProtocol>(
                          std::make_shared<TBinaryProtocolT>(BufferOf(bytes), 0, 0, false, false));
    try {
      p->skip(ours::T_LIST);
      ADD_FAILURE() << "no limit";
    } catch (const ours::TProtocolException& e) {
      EXPECT_EQ(ours::TProtocolException::DEPTH_LIMIT, e.getType()) << isJson;
    }
  }
}

}  // namespace

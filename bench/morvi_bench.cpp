// A directory tree of 1,000 nodes (100 categories, 900 leaves with labels, custom data and a
// text) decoded from its node data in both integer forms, record by record and into node
// wrappers, beside reading the same values as a list of structs with the RPC binary protocol
// (the struct form a server could have sent instead). Bytes per second count the input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/storage/log/Log.h"
#include "morvi/node/DirTreeNode.h"
#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

namespace {

using tolvo::rpc::protocol::TBinaryProtocolT;
using tolvo::rpc::protocol::TType;
namespace proto = tolvo::rpc::protocol;
using tolvo::rpc::transport::TMemoryBuffer;

// Decodes one fixed set of node values from three byte layouts and times each. Values() feeds both
// RecordWriter, through TreeBin, and StructList, so the benchmarks read the same numbers and
// strings. Inputs are encoded before the timed loop, which then holds just the decoding and the
// containers it fills. In the two node-record benchmarks, argument 1 picks the varint form and 0
// the fixed-width form. The constant sets the tree size and is also the count that the wrapper
// benchmark requires back.
constexpr int kNodes = 1000;

// The number1, customNumber2 and text members travel in a nested custom block or struct. Node
// records carry bits4 and text8 for kind 1 alone, while StructList writes both for every node.
struct NodeValues {
  int kind;
  int32_t id, number2, number5, number1, customNumber2;
  uint32_t bits4;
  std::string label, text, text8;
};

std::vector<NodeValues> Values() {
  std::vector<NodeValues> nodes;
  for (int i = 0; i < kNodes; ++i) {
    NodeValues n;
    // Indices 0, 10, 20 and so on become kind 0, which gives 100 of them against 900 of kind 1.
    n.kind = i % 10 == 0 ? 0 : 1;
    n.id = 1000 + i;
    n.number2 = i % 7;
    // Zero or negative throughout, so the varint form has to use its signed mapping: node 5 holds
    // -5, which Int32 turns into 9.
    n.number5 = -i;
    n.number1 = i * 3;
    n.customNumber2 = 100000 + i;
    // The unsigned product wraps modulo 2^32 and scatters the values over the whole range, so many
    // need a five-byte varint: node 0 gives 0, node 1 gives 2654435761.
    n.bits4 = static_cast<uint32_t>(i) * 2654435761u;
    n.label = "server-" + std::to_string(i);
    n.text = "custom text of node " + std::to_string(i);
    n.text8 = n.kind == 1 ? "leaf notes " + std::to_string(i) : "";
    nodes.push_back(n);
  }
  return nodes;
}

// A writer of node records in either form.
class RecordWriter {
 public:
  // The form is fixed for the writer's lifetime, because the marker byte that Record puts first
  // must agree with the encoding of every integer inside.
  explicit RecordWriter(bool varint) : m_varint(varint) {}

  // The low four bits hold the wire type and the rest the field id. Tags are varints in both
  // forms: id 2 with type 5 is the single byte 0x25, but id 8 with type 5 is 133 and takes two,
  // 0x85 0x01.
  void Tag(std::string& out, uint32_t id, uint32_t wireType) { Varint(out, id * 16 + wireType); }
  // Emits seven bits at a time, lowest group first, with the top bit set on each byte but the
  // last. 300 becomes 0xAC 0x02, and 0 still yields one byte.
  void Varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
      // The cast keeps just the low byte, so the higher bits of v need no masking; the shift below
      // brings them down for the next round.
      out.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }
  // Most significant byte first: 1000 is written as 00 00 03 E8.
  void U32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
  }
  void Int32(std::string& out, uint32_t id, int32_t v) {
    if (m_varint) {
      Tag(out, id, 0);
      const uint32_t u = static_cast<uint32_t>(v);
      // Zigzag mapping: 0, -1, 1, -2 become 0, 1, 2, 3, so small negative numbers stay short. The
      // second operand is all ones for a negative value and zero otherwise. Working in unsigned
      // keeps the shift and the negation well defined.
      Varint(out, (u << 1) ^ (0u - (u >> 31)));
    } else {
      Tag(out, id, 3);
      U32(out, static_cast<uint32_t>(v));
    }
  }
  // Differs from Int32 in the varint form alone, where the value goes out without the zigzag step;
  // a reader must therefore know from the field whether it is signed.
  void UInt32(std::string& out, uint32_t id, uint32_t v) {
    if (m_varint) {
      Tag(out, id, 0);
      Varint(out, v);
    } else {
      Tag(out, id, 3);
      U32(out, v);
    }
  }
  // The length is a four-byte integer in both forms, even where other integers are varints, and it
  // counts the content without the tag or itself.
  void Block(std::string& out, uint32_t id, const std::string& content) {
    Tag(out, id, 5);
    U32(out, static_cast<uint32_t>(content.size()));
    out += content;
  }

  // Works from the inside out, since each block needs its finished content to know its length:
  // custom goes into member, member into body, body into fields, and the header comes last.
  std::string Record(const NodeValues& n) {
    std::string custom;
    Int32(custom, 1, n.number1);
    Int32(custom, 2, n.customNumber2);
    Block(custom, 3, n.text);
    std::string member;
    Int32(member, 2, n.id);
    Int32(member, 3, n.number2);
    // The two kinds number their fields differently. Kind 1 has bits4 at id 4, which moves label,
    // number5 and custom up by one, to 5, 6 and 7, and adds text8 at 8.
    if (n.kind == 0) {
      Block(member, 4, n.label);
      Int32(member, 5, n.number5);
      Block(member, 6, custom);
    } else {
      UInt32(member, 4, n.bits4);
      Block(member, 5, n.label);
      Int32(member, 6, n.number5);
      Block(member, 7, custom);
      Block(member, 8, n.text8);
    }
    std::string body;
    // The kind serves as the field id here, so the body has one block, 0 or 1, matching the
    // selector written as field 1 below.
    Block(body, static_cast<uint32_t>(n.kind), member);
    std::string fields;
    if (m_varint) {
      Tag(fields, 1, 0);
      Varint(fields, static_cast<uint32_t>(n.kind));
    } else {
      // In the fixed form the kind is a two-byte integer, high byte first, under wire type 2: a
      // leaf gives 0x12 0x00 0x01, against 0x10 0x01 as a varint.
      Tag(fields, 1, 2);
      fields.push_back(0);
      fields.push_back(static_cast<char>(n.kind));
    }
    Block(fields, 2, body);
    std::string record(1, static_cast<char>(m_varint ? 0xAA : 0x99));
    // The length covers the whole record, including the marker byte and these four bytes, hence
    // the 5. A reader can step to the next record by adding it to the record's start.
    U32(record, static_cast<uint32_t>(5 + fields.size()));
    return record + fields;
  }

 private:
  bool m_varint;
};

std::string TreeBin(bool varint) {
  RecordWriter writer(varint);
  std::string bin;
  // Records follow one another with no separator or count, so a reader finds each boundary from
  // the record before it.
  for (const NodeValues& n : Values()) bin += writer.Record(n);
  return bin;
}

// The same values as list<struct> in the binary protocol: per node kind i32 1, id 2, number2
// 3, bits4 4, label 5, number5 6, custom struct 7 {1, 2, 3 text}, text8 8.
std::string StructList() {
  // Shared ownership lets the protocol write into the buffer while this function keeps a handle to
  // take the bytes out at the end.
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocolT out(buffer, 0, 0, false, false);
  const std::vector<NodeValues> nodes = Values();
  out.writeListBegin(proto::T_STRUCT, static_cast<uint32_t>(nodes.size()));
  for (const NodeValues& n : nodes) {
    out.writeStructBegin("Node");
    const std::pair<int16_t, int32_t> ints[] = {
        {1, n.kind}, {2, n.id}, {3, n.number2}, {4, static_cast<int32_t>(n.bits4)}, {6, n.number5}};
    for (const auto& f : ints) {
      out.writeFieldBegin("", proto::T_I32, f.first);
      out.writeI32(f.second);
      out.writeFieldEnd();
    }
    out.writeFieldBegin("", proto::T_STRING, 5);
    out.writeString(n.label);
    out.writeFieldEnd();
    out.writeFieldBegin("", proto::T_STRUCT, 7);
    out.writeStructBegin("Custom");
    out.writeFieldBegin("", proto::T_I32, 1);
    out.writeI32(n.number1);
    out.writeFieldEnd();
    out.writeFieldBegin("", proto::T_I32, 2);
    out.writeI32(n.customNumber2);
    out.writeFieldEnd();
    out.writeFieldBegin("", proto::T_STRING, 3);
    out.writeString(n.text);
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeFieldEnd();
    out.writeFieldBegin("", proto::T_STRING, 8);
    out.writeString(n.text8);
    out.writeFieldEnd();
    // The stop marker is what ends the loop in ReadStruct; the nested struct above needs its own
    // for the same reason.
    out.writeFieldStop();
    out.writeStructEnd();
  }
  out.writeListEnd();
  return buffer->getBufferAsString();
}

struct ReadNode {
  int32_t kind = 0, id = 0, number2 = 0, bits4 = 0, number5 = 0, number1 = 0, customNumber2 = 0;
  std::string label, text, text8;
};

// Reads fields until the stop marker and stores each by id. Absent fields keep whatever the node
// held, so the caller passes a newly built one.
void ReadStruct(TBinaryProtocolT& in, ReadNode& node) {
  std::string name;
  TType type;
  int16_t id;
  in.readStructBegin(name);
  while (true) {
    in.readFieldBegin(name, type, id);
    if (type == proto::T_STOP) break;
    switch (id) {
      case 1:
        in.readI32(node.kind);
        break;
      case 2:
        in.readI32(node.id);
        break;
      case 3:
        in.readI32(node.number2);
        break;
      case 4:
        in.readI32(node.bits4);
        break;
      case 5:
        in.readString(node.label);
        break;
      case 6:
        in.readI32(node.number5);
        break;
      case 7: {
        in.readStructBegin(name);
        while (true) {
          // The inner loop reuses the outer name, type and id. That works because the outer loop
          // reads all three afresh before it tests them again.
          in.readFieldBegin(name, type, id);
          if (type == proto::T_STOP) break;
          if (id == 1) {
            in.readI32(node.number1);
          } else if (id == 2) {
            in.readI32(node.customNumber2);
          } else if (id == 3) {
            in.readString(node.text);
          } else {
            // An unknown field still has to be consumed, or the next field header would be read
            // from the middle of its value.
            in.skip(type);
          }
          in.readFieldEnd();
        }
        in.readStructEnd();
        break;
      }
      case 8:
        in.readString(node.text8);
        break;
      default:
        in.skip(type);
        break;
    }
    in.readFieldEnd();
  }
  in.readStructEnd();
}

// BENCHMARK_MAIN supplies main, so each benchmark sets the level itself before its loop.
void QuietLog() { VBase::SetLogLevel(VBase::kLogError); }

// Record by record into the decoder's fixed-size structure only.
void BM_NodeRecords(benchmark::State& state) {
  QuietLog();
  const std::string bin = TreeBin(state.range(0) == 1);
  dir_cs::DirTreeNode node;
  for (auto _ : state) {
    size_t offset = 0;
    int records = 0;
    while (offset < bin.size()) {
      // One node object serves every record, so values from the previous record, perhaps of the
      // other kind, are cleared first.
      node.clear();
      size_t consumed = 0;
      if (node.unpackTLV(bin.data() + offset, bin.size() - offset, &consumed) != 0) {
        state.SkipWithError("decode failed");
        return;
      }
      // The decoder reports how many bytes the record took, and that is the only way this loop
      // finds the next one.
      offset += consumed;
      ++records;
    }
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bin.size()));
  state.SetLabel(std::string(state.range(0) == 1 ? "0xAA" : "0x99") + ", " +
                 std::to_string(bin.size()) + " bytes");
}
BENCHMARK(BM_NodeRecords)->Arg(1)->Arg(0);

// The whole tree into node wrappers, as a completion does.
void BM_CreateTreeNode(benchmark::State& state) {
  QuietLog();
  dir_cs::SingleDirTree tree;
  tree.node_count = kNodes;
  tree.tree_bin = TreeBin(state.range(0) == 1);
  for (auto _ : state) {
    // Built anew in each iteration, so the time includes creating the node wrappers and releasing
    // them.
    Vorna::TreeInfo info;
    if (!dir_cs::CreateTreeNode(tree, info) || info.Nodes.Count() != kNodes) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(info.Nodes.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(tree.tree_bin.size()));
  state.SetLabel(state.range(0) == 1 ? "0xAA" : "0x99");
}
BENCHMARK(BM_CreateTreeNode)->Arg(1)->Arg(0);

// The same values as list<struct> read by the RPC binary protocol.
void BM_BinaryProtocolStructs(benchmark::State& state) {
  QuietLog();
  const std::string bytes = StructList();
  std::vector<ReadNode> nodes;
  for (auto _ : state) {
    // OBSERVE makes the buffer read straight from bytes without copying, so bytes must outlive it.
    // Reading uses the buffer up, hence a new one for each pass.
    auto buffer = std::make_shared<TMemoryBuffer>(
        reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
        static_cast<uint32_t>(bytes.size()), TMemoryBuffer::OBSERVE);
    TBinaryProtocolT in(buffer, 0, 0, false, false);
    TType elemType;
    uint32_t size = 0;
    in.readListBegin(elemType, size);
    // Keeps the vector's capacity but destroys the nodes, so from the second pass on the vector
    // need not grow, while the strings are built again.
    nodes.clear();
    for (uint32_t i = 0; i < size; ++i) {
      nodes.emplace_back();
      ReadStruct(in, nodes.back());
    }
    in.readListEnd();
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.SetLabel(std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_BinaryProtocolStructs);

}  // namespace

BENCHMARK_MAIN();

/*
 * Encodes a DirAnswer from the inside out. Custom and member structures become strings first,
 * EncodeNode() wraps them into a record, EncodeTreeBin() joins the records, and WriteAnswer()
 * places that blob in the result struct. WriteAnswer() writes through a ResultSink, so one walk
 * over the answer serves both the hand-made binary bytes and a protocol's own writers. The counts
 * it announces may be overridden and then differ from the elements that follow, which is how
 * malformed replies are scripted.
 */
#include "peers/dir/DirWire.h"

#include <utility>

#include "rpc/transport/TTransport.h"

namespace vorna_peer {

namespace proto = tolvo::rpc::protocol;
using tolvo::rpc::protocol::TProtocol;
using tolvo::rpc::protocol::TType;

DirNode DirNode::Category(int32_t id, std::string label) {
  DirNode n;
  n.kind = 0;
  n.id = id;
  n.label = std::move(label);
  return n;
}

DirNode DirNode::Leaf(int32_t id, std::string label) {
  DirNode n;
  n.kind = 1;
  n.id = id;
  n.label = std::move(label);
  return n;
}

DirTree DirTree::Undecodable(int32_t treeId) {
  DirTree t;
  t.treeId = treeId;
  // No nodes are stored, so the derived count would be 0; this announces the one bad record.
  t.nodeCount = 1;
  t.rawBin = true;
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
  // The length field holds 5, the size of the bare header, so only the magic is wrong.
  t.bin = std::string("\x55\x00\x00\x00\x05", 5);
  return t;
}

DirAnswer DirAnswer::Trees(std::vector<DirTree> trees) {
  DirAnswer a;
  a.trees = std::move(trees);
  return a;
}

// hasTrees stays true, so the reply still carries a "trees" list, with count 0.
DirAnswer DirAnswer::Failure(int32_t result, std::string reason) {
  DirAnswer a;
  a.result = result;
  a.reason = std::move(reason);
  return a;
}

void DirWire::PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Seven bits per byte, lowest group first, with the high bit set on all but the last byte: 300
// becomes AC 02. Zero still gives one byte, 00.
void DirWire::PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

namespace {

// The fields of one structure of a node record, in one of the two integer forms.
class NodeFields {
 public:
  explicit NodeFields(bool varint) : m_varint(varint) {}

  void Int32(uint32_t id, int32_t v) {
    if (m_varint) {
      Tag(id, 0);
      const uint32_t u = static_cast<uint32_t>(v);
      // Small negative numbers stay short: 3 becomes 6 and -3 becomes 5. The shift is done on the
      // unsigned value because shifting a negative or large int32 could overflow; the lowest int32
      // maps to FFFFFFFF.
      DirWire::PutVarint(m_out, v < 0 ? ~(u << 1) : u << 1);  // zigzag
    } else {
      Tag(id, 3);
      DirWire::PutU32(m_out, static_cast<uint32_t>(v));
    }
  }
  void Uint32(uint32_t id, uint32_t v) {
    if (m_varint) {
      Tag(id, 0);
      DirWire::PutVarint(m_out, v);
    } else {
      Tag(id, 3);
      DirWire::PutU32(m_out, v);
    }
  }
  void Uint16(uint32_t id, uint16_t v) {
    if (m_varint) {
      Tag(id, 0);
      DirWire::PutVarint(m_out, v);
    } else {
      Tag(id, 2);
      m_out += static_cast<char>(v >> 8);
      m_out += static_cast<char>(v & 0xFF);
    }
  }
  // Text, nested structure and union alike: wire type 5, a u32 length, the bytes.
  void Block(uint32_t id, const std::string& bytes) {
    Tag(id, 5);
    // The length is a fixed u32 even in the varint form, so this method does not look at m_varint.
    DirWire::PutU32(m_out, static_cast<uint32_t>(bytes.size()));
    m_out += bytes;
  }
  const std::string& Out() const { return m_out; }

 private:
  // The tag is a varint in both integer forms. Field 7 with wire type 5 is 117, one byte 75; field
  // 8 is 133 and already takes two, 85 01.
  void Tag(uint32_t id, uint32_t wireType) { DirWire::PutVarint(m_out, id * 16 + wireType); }

  bool m_varint;
  std::string m_out;
};

std::string EncodeCustom(const DirCustom& c, bool varint, bool all) {
  NodeFields f(varint);
  if (all || c.number1 != 0) f.Int32(1, c.number1);
  if (all || c.number2 != 0) f.Int32(2, c.number2);
  if (all || !c.text.empty()) f.Block(3, c.text);
  return f.Out();
}

// Must test the same fields as EncodeCustom(). If a field is added only there, EncodeMember()
// drops a custom structure in which nothing else is set.
bool CustomIsDefault(const DirCustom& c) {
  return c.number1 == 0 && c.number2 == 0 && c.text.empty();
}

// The member structure of the body: category fields 1-6 or leaf fields 1-8.
std::string EncodeMember(const DirNode& n, bool varint) {
  const bool all = n.allFields;
  NodeFields f(varint);
  if (all || n.unused1 != 0) f.Int32(1, n.unused1);
  if (all || n.id != 0) f.Int32(2, n.id);
  if (all || n.number2 != 0) f.Int32(3, n.number2);
  const bool custom = all || !CustomIsDefault(n.custom);
  // A leaf has bits4 as field 4, which moves label, number5 and custom one id up from their
  // category places. Any kind other than 1 gets the category layout, unknown kinds included.
  if (n.kind == 1) {
    if (all || n.bits4 != 0) f.Uint32(4, n.bits4);
    if (all || !n.label.empty()) f.Block(5, n.label);
    if (all || n.number5 != 0) f.Int32(6, n.number5);
    if (custom) f.Block(7, EncodeCustom(n.custom, varint, all));
    if (all || !n.text8.empty()) f.Block(8, n.text8);
  } else {
    if (all || !n.label.empty()) f.Block(4, n.label);
    if (all || n.number5 != 0) f.Int32(5, n.number5);
    if (custom) f.Block(6, EncodeCustom(n.custom, varint, all));
  }
  // Written last because 15 is above every known id, so the fields stay in id order.
  if (n.unknownField) f.Block(15, std::string("xyz"));
  return f.Out();
}

// Where the result struct goes: bytes of the binary protocol made here, or a protocol's writes.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void Field(const char* name, TType type, int16_t id) = 0;
  virtual void Stop() = 0;
  virtual void StructBegin(const char* name) = 0;
  virtual void StructEnd() = 0;
  virtual void ListBegin(TType elem, uint32_t count) = 0;
  virtual void ListEnd() = 0;
  virtual void FieldEnd() = 0;
  virtual void I32(int32_t v) = 0;
  virtual void I64(int64_t v) = 0;
  virtual void String(const std::string& s) = 0;
};

class BinarySink : public ResultSink {
 public:
  void Field(const char*, TType type, int16_t id) override {
    m_out += static_cast<char>(type);
    m_out += static_cast<char>((id >> 8) & 0xFF);
    m_out += static_cast<char>(id & 0xFF);
  }
  void Stop() override { m_out += '\0'; }
  void StructBegin(const char*) override {}
  void StructEnd() override {}
  // The count is taken as given and not checked against the elements written afterwards.
  void ListBegin(TType elem, uint32_t count) override {
    m_out += static_cast<char>(elem);
    DirWire::PutU32(m_out, count);
  }
  void ListEnd() override {}
  void FieldEnd() override {}
  void I32(int32_t v) override { DirWire::PutU32(m_out, static_cast<uint32_t>(v)); }
  void I64(int64_t v) override {
    // High half first, so the eight bytes come out big-endian like the other numbers.
    DirWire::PutU32(m_out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    DirWire::PutU32(m_out, static_cast<uint32_t>(v));
  }
  void String(const std::string& s) override {
    DirWire::PutU32(m_out, static_cast<uint32_t>(s.size()));
    m_out += s;
  }
  const std::string& Out() const { return m_out; }

 private:
  std::string m_out;
};

class ProtocolSink : public ResultSink {
 public:
  explicit ProtocolSink(TProtocol& out) : m_p(out) {}
  void Field(const char* name, TType type, int16_t id) override {
    m_p.writeFieldBegin(name, type, id);
  }
  void Stop() override { m_p.writeFieldStop(); }
  void StructBegin(const char* name) override { m_p.writeStructBegin(name); }
  void StructEnd() override { m_p.writeStructEnd(); }
  void ListBegin(TType elem, uint32_t count) override { m_p.writeListBegin(elem, count); }
  void ListEnd() override { m_p.writeListEnd(); }
  void FieldEnd() override { m_p.writeFieldEnd(); }
  void I32(int32_t v) override { m_p.writeI32(v); }
  void I64(int64_t v) override { m_p.writeI64(v); }
  void String(const std::string& s) override { m_p.writeString(s); }

 private:
  TProtocol& m_p;
};

void PutI32Field(ResultSink& s, const char* name, int16_t id, int32_t v) {
  s.Field(name, proto::T_I32, id);
  s.I32(v);
  s.FieldEnd();
}
void PutI64Field(ResultSink& s, const char* name, int16_t id, int64_t v) {
  s.Field(name, proto::T_I64, id);
  s.I64(v);
  s.FieldEnd();
}
void PutStringField(ResultSink& s, const char* name, int16_t id, const std::string& v) {
  s.Field(name, proto::T_STRING, id);
  s.String(v);
  s.FieldEnd();
}

// Unlike node records, a role has all its fields written, zero and empty ones too.
void WriteRole(ResultSink& s, const DirRole& r) {
  s.StructBegin("AccountDirInfo");
  PutStringField(s, "openid", 1, r.openid);
  PutI32Field(s, "tree_id", 2, r.treeId);
  PutI32Field(s, "leaf_id", 3, r.leafId);
  PutI64Field(s, "login_time", 4, r.loginTime);
  PutI64Field(s, "role_id", 5, r.roleId);
  PutI32Field(s, "role_level", 6, r.roleLevel);
  PutStringField(s, "role_name", 7, r.roleName);
  PutStringField(s, "user_data", 8, r.userData);
  s.Stop();
  s.StructEnd();
}

void WriteTree(ResultSink& s, const DirTree& t) {
  s.StructBegin("SingleDirTree");
  // Any negative nodeCount means the size of `nodes`. That holds with rawBin too, so a tree of raw
  // bytes and no nodes announces 0 unless nodeCount is set.
  PutI32Field(
      s, "node_count", 1,
      static_cast<int32_t>(t.nodeCount < 0 ? static_cast<int64_t>(t.nodes.size()) : t.nodeCount));
  PutStringField(s, "tree_bin", 2, DirWire::EncodeTreeBin(t));
  s.Field("account_info", proto::T_LIST, 3);
  // Only the announced count changes: with roleListCount at 0x7FFFFFFF and one role, the list
  // claims 2147483647 entries and holds one.
  s.ListBegin(proto::T_STRUCT,
              static_cast<uint32_t>(t.roleListCount < 0 ? static_cast<int64_t>(t.roles.size())
                                                        : t.roleListCount));
  for (const DirRole& r : t.roles) WriteRole(s, r);
  s.ListEnd();
  s.FieldEnd();
  s.Stop();
  s.StructEnd();
}

void WriteAnswer(ResultSink& s, const DirAnswer& a) {
  s.StructBegin("DirService_presult");
  // kWrongType puts the result code itself into field 0 as an i32. kMissing matches neither
  // branch, so the struct is empty, which in binary is the single stop byte 00.
  if (a.success == DirAnswer::kWrongType) {
    PutI32Field(s, "success", 0, a.result);
  } else if (a.success == DirAnswer::kStruct) {
    s.Field("success", proto::T_STRUCT, 0);
    s.StructBegin("DirTreeResult");
    if (a.hasResult) PutI32Field(s, "result", 1, a.result);
    if (a.hasReason) PutStringField(s, "reason", 2, a.reason);
    if (a.hasTrees) {
      s.Field("trees", proto::T_LIST, 3);
      s.ListBegin(proto::T_STRUCT,
                  static_cast<uint32_t>(a.treeListCount < 0 ? static_cast<int64_t>(a.trees.size())
                                                            : a.treeListCount));
      for (const DirTree& t : a.trees) WriteTree(s, t);
      s.ListEnd();
      s.FieldEnd();
    }
    s.Stop();
    s.StructEnd();
    s.FieldEnd();
  }
  s.Stop();
  s.StructEnd();
}

}  // namespace

// Builds the record from the inside out, since each length precedes its bytes. Category 1 without
// a label, with magic 0xAA: the member is 20 02, the union adds a tag and a length for 7 bytes,
// kind and body make 14, and the total length is 19.
std::string DirWire::EncodeNode(const DirNode& node, uint8_t magic) {
  if (node.magic != 0) magic = node.magic;
  // Any magic but 0x99 selects varints, so a node with an unknown magic still gets well-formed
  // fields behind it.
  const bool varint = magic != kDirMagicFixed;
  // The union holds exactly one field, the member selected by its id.
  NodeFields body(varint);
  body.Block(static_cast<uint32_t>(node.kind), EncodeMember(node, varint));
  NodeFields record(varint);
  // The kind sent here may differ from the union member in the body, so a record can contradict
  // itself when kindField is set.
  record.Uint16(1, static_cast<uint16_t>(node.kindField < 0 ? node.kind : node.kindField));
  record.Block(2, body.Out());
  std::string out(1, static_cast<char>(magic));
  PutU32(out, static_cast<uint32_t>(5 + record.Out().size()));
  out += record.Out();
  return out;
}

std::string DirWire::EncodeTreeBin(const DirTree& tree) {
  // Raw bytes win even when nodes are present.
  if (tree.rawBin) return tree.bin;
  std::string out;
  for (const DirNode& n : tree.nodes) out += EncodeNode(n, tree.magic);
  return out;
}

Bytes DirWire::EncodeResultBinary(const DirAnswer& answer) {
  BinarySink sink;
  WriteAnswer(sink, answer);
  return Bytes(sink.Out().begin(), sink.Out().end());
}

// protocolType must match the protocol behind `out`, as it alone decides the form. In binary the
// finished bytes go straight to the transport, past the protocol's writers.
void DirWire::WriteResult(TProtocol& out, int32_t protocolType, const DirAnswer& answer) {
  if (protocolType != kRpcBinary) {
    ProtocolSink sink(out);
    WriteAnswer(sink, answer);
    return;
  }
  const Bytes b = EncodeResultBinary(answer);
  out.getTransport()->write(b.data(), static_cast<uint32_t>(b.size()));
}

Bytes DirWire::EncodeReply(int32_t protocolType, const std::string& name, int64_t seqid,
                           const DirAnswer& answer, bool strictWrite) {
  // The same protocolType goes to the envelope and to the body, so the two cannot be in different
  // forms.
  return RpcPeer::EncodeMessage(protocolType, strictWrite, name, proto::T_REPLY, seqid,
                                [&](TProtocol& out) { WriteResult(out, protocolType, answer); });
}

}  // namespace vorna_peer

/*
 * Turns the calls an RpcPeer has received into directory calls, and scripted state into directory
 * results. The constructor hooks Answer() onto the three method names; for such a call it picks a
 * DirAnswer from the queue, the per-method map or the directory and passes it to DirWire for
 * encoding. ReadCall() decodes arguments both for directory lookups and for Calls(), which keeps
 * no log of its own but filters the RpcPeer's. The setters change the scripted state under the
 * RpcPeer's lock.
 */
#include "peers/dir/DirPeer.h"

#include <utility>

namespace vorna_peer {

namespace proto = tolvo::rpc::protocol;
using tolvo::rpc::protocol::TProtocol;

namespace {

const char* const kMethodNames[] = {kDirAllName, kDirTreeName, kDirLeafName};

}  // namespace

DirPeer::DirPeer(RpcPeer& rpc, PeerServer& server) : m_rpc(rpc), m_server(server) {
  for (const char* name : kMethodNames) {
    m_rpc.SetResultWriter(
        name, [this](TProtocol& out, const RpcMessageSeen& call) { Answer(out, call); });
  }
}

DirPeer::~DirPeer() {
  // The installed callbacks capture this, so they are replaced by empty ones; one left behind
  // would run Answer() on a destroyed object. The RpcPeer must therefore outlive the DirPeer.
  for (const char* name : kMethodNames) m_rpc.SetResultWriter(name, {});
}

void DirPeer::SetDirectory(std::vector<DirTree> trees) {
  auto lock = m_rpc.Lock();
  m_directory = std::move(trees);
  // Tells an empty directory from none: with an empty one a by-id call gets kDirPlatformNotFound,
  // with none it gets result 0 and no tree.
  m_haveDirectory = true;
}

void DirPeer::SetAnswer(const std::string& name, const DirAnswer& answer) {
  auto lock = m_rpc.Lock();
  m_byName[name] = answer;
}

void DirPeer::QueueAnswer(const DirAnswer& answer) {
  auto lock = m_rpc.Lock();
  m_queued.push_back(answer);
}

void DirPeer::ClearAnswers() {
  auto lock = m_rpc.Lock();
  m_queued.clear();
  m_byName.clear();
}

// Decodes the RpcPeer's log afresh each time and returns copies, so the result stays usable after
// the lock is released.
std::vector<DirCallSeen> DirPeer::Calls() {
  auto lock = m_rpc.Lock();
  std::vector<DirCallSeen> out;
  for (const RpcMessageSeen& m : m_rpc.Calls()) {
    if (m.name == kDirAllName || m.name == kDirTreeName || m.name == kDirLeafName) {
      out.push_back(ReadCall(m));
    }
  }
  return out;
}

size_t DirPeer::CallCount() { return Calls().size(); }

uint64_t DirPeer::ClosedCount() {
  auto lock = m_rpc.Lock();
  // Both counters are read under one lock, so no accept or close can fall between them and skew
  // the difference.
  return m_server.AcceptedCount() - m_server.OpenConnections();
}

DirCallSeen DirPeer::ReadCall(const RpcMessageSeen& m) {
  DirCallSeen c;
  c.connection = m.connection;
  c.seqid = m.seqid;
  c.name = m.name;
  c.payload = m.payload;
  for (const RpcField& f : m.args) c.fieldIds.push_back(f.id);
  bool complete = true;
  // Looks a field up by id or name and checks its type. On a miss it clears `complete` and returns
  // null, so the member keeps its default and the remaining fields are still read.
  auto take = [&](int16_t id, const char* name, int type) -> const RpcValue* {
    const RpcField* f = RpcPeer::FindField(m.args, id, name);
    if (f == nullptr || f->value.type != type) {
      complete = false;
      return nullptr;
    }
    return &f->value;
  };
  if (const RpcValue* v = take(1, "gameid", proto::T_I64)) c.gameId = v->i;
  if (const RpcValue* v = take(2, "openid", proto::T_STRING)) c.openId = v->s;
  // async_id comes last, so its id depends on how many ids precede it: 3 for all trees, 4 after
  // platform_id, 5 after leaf_id.
  int16_t asyncField = 3;
  if (m.name != kDirAllName) {
    if (const RpcValue* v = take(3, "platform_id", proto::T_I32)) {
      c.platformId = static_cast<int32_t>(v->i);
    }
    asyncField = 4;
  }
  if (m.name == kDirLeafName) {
    if (const RpcValue* v = take(4, "leaf_id", proto::T_I32)) c.leafId = static_cast<int32_t>(v->i);
    asyncField = 5;
  }
  if (const RpcValue* v = take(asyncField, "async_id", proto::T_I64)) c.asyncId = v->i;
  c.complete = complete;
  return c;
}

DirAnswer DirPeer::FromDirectory(const std::vector<DirTree>& trees, const DirCallSeen& call) {
  if (call.name == kDirAllName) return DirAnswer::Trees(trees);
  const DirTree* tree = nullptr;
  for (const DirTree& t : trees) {
    // The first match wins when two trees share a treeId.
    if (t.treeId == call.platformId) {
      tree = &t;
      break;
    }
  }
  if (tree == nullptr) return DirAnswer::Failure(kDirPlatformNotFound, "platform not found");
  if (call.name == kDirTreeName) return DirAnswer::Trees({*tree});
  // One leaf: the tree cut down to the leaves of that id, with the roles on them.
  DirTree leaf = *tree;
  leaf.nodes.clear();
  leaf.roles.clear();
  // Drops a count scripted for the whole tree, so node_count follows the leaves kept below. The
  // other overrides, such as roleListCount and rawBin, stay as copied.
  leaf.nodeCount = -1;
  for (const DirNode& n : tree->nodes) {
    // A category with the same id does not count as a leaf. A tree without nodes, such as
    // DirTree::Undecodable(), therefore ends in kDirLeafNotFound.
    if (n.kind == 1 && n.id == call.leafId) leaf.nodes.push_back(n);
  }
  if (leaf.nodes.empty()) return DirAnswer::Failure(kDirLeafNotFound, "leaf not found");
  for (const DirRole& r : tree->roles) {
    if (r.leafId == call.leafId) leaf.roles.push_back(r);
  }
  return DirAnswer::Trees({leaf});
}

void DirPeer::Answer(TProtocol& out, const RpcMessageSeen& m) {
  DirAnswer answer;
  // The queue is shared by the three methods: with one answer queued and another set for a name,
  // the first call of any method takes the queued one, and later calls of that name get the
  // standing one.
  if (!m_queued.empty()) {
    answer = std::move(m_queued.front());
    m_queued.pop_front();
  } else if (auto it = m_byName.find(m.name); it != m_byName.end()) {
    answer = it->second;
  } else if (m_haveDirectory) {
    answer = FromDirectory(m_directory, ReadCall(m));
  }
  DirWire::WriteResult(out, m_rpc.ProtocolType(), answer);
}

// Argument struct of a call: gameid, openid, then platform_id and leaf_id as the method has
// them, then async_id.
Bytes DirPeer::EncodeCall(int32_t protocolType, const DirCallSeen& c) {
  return RpcPeer::EncodeMessage(protocolType, false, c.name, proto::T_CALL, c.seqid,
                                [&](TProtocol& out) {
                                  // Ids are handed out in writing order, so skipping platform_id
                                  // or leaf_id moves async_id down to the id ReadCall() expects.
                                  int16_t id = 1;
                                  out.writeStructBegin("DirService_pargs");
                                  out.writeFieldBegin("gameid", proto::T_I64, id++);
                                  out.writeI64(c.gameId);
                                  out.writeFieldEnd();
                                  out.writeFieldBegin("openid", proto::T_STRING, id++);
                                  out.writeString(c.openId);
                                  out.writeFieldEnd();
                                  if (c.name != kDirAllName) {
                                    out.writeFieldBegin("platform_id", proto::T_I32, id++);
                                    out.writeI32(c.platformId);
                                    out.writeFieldEnd();
                                  }
                                  if (c.name == kDirLeafName) {
                                    out.writeFieldBegin("leaf_id", proto::T_I32, id++);
                                    out.writeI32(c.leafId);
                                    out.writeFieldEnd();
                                  }
                                  out.writeFieldBegin("async_id", proto::T_I64, id);
                                  out.writeI64(c.asyncId);
                                  out.writeFieldEnd();
                                  out.writeFieldStop();
                                  out.writeStructEnd();
                                });
}

}  // namespace vorna_peer

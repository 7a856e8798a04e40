#pragma once

// DirPeer: the directory server's "DirService" on top of an RpcPeer. It installs the result
// writers of the three methods (every other name stays the RpcPeer's) and answers each call
// with a DirAnswer (DirWire.h has the bytes).
//
// The calls it takes (argument struct; binary by field id, JSON by field name):
//   "DirService:get_server_dirtree_all":   1 gameid i64, 2 openid string, 3 async_id i64
//   "DirService:get_server_dirtree_by_id": 1 gameid i64, 2 openid string, 3 platform_id i32,
//                                          4 async_id i64
//   "DirService:get_server_by_ids":        1 gameid i64, 2 openid string, 3 platform_id i32,
//                                          4 leaf_id i32, 5 async_id i64
//
// Use (the RPC peer sits on a slim or Brel access server, see RpcPeer.h):
//   vorna_peer::SlimAccessServer server;            // or BrelServer
//   ASSERT_TRUE(server.Listen());
//   vorna_peer::RpcPeer rpc(server);
//   vorna_peer::DirPeer dir(rpc, server);
//   dir.SetDirectory({tree1, tree2});               // trees built from nodes, see below
//   server.Start();                                 // or StepUntil from the test
//   ... client queries ...
//   server.WaitFor([&] { return dir.CallCount() >= 1; }, 5s);
//   vorna_peer::DirCallSeen c = dir.Calls()[0];     // method, gameid, openid, ids, async_id
//
// Answers, first that applies: the next queued one (QueueAnswer, each used by one reply), the
// standing one of the method (SetAnswer(name, a)), the directory (SetDirectory), else result 0
// with no tree. From the directory:
//   all trees: every tree, in order;
//   by id:     the tree whose treeId is platform_id, else result -3 (kPlatformNotFound);
//   by ids:    that tree cut down to its leaves whose id is leaf_id (with their roles), else
//              -3 for an unknown tree or -4 (kLeafNotFound) for an unknown leaf.
// Building trees:
//   DirTree t;  t.treeId = 1;  t.magic = vorna_peer::kDirMagicFixed;   // 0xAA by default
//   t.nodes = {DirNode::Category(1, "east"), DirNode::Leaf(7, "ab")};
//   t.roles = {DirRole{"player-1", 1, 7, 1700000000, 99, 30, "hero", "u"}};
// Faults:
//   no reply:              rpc.ScriptNext(kDirAllName, {RpcStep::None()})     (client: 3)
//   exception reply:       rpc.ScriptNext(kDirAllName, {RpcStep::Exception(6, "boom")})
//   "success" missing:     a.success = DirAnswer::kMissing; or kWrongType (an i32 field 0)
//   server code:           DirAnswer::Failure(kDirLeafNotFound, "x"), any code (7 too)
//   undecodable tree:      DirTree::Undecodable(), or t.rawBin = true with t.bin bytes
//   list count near 2^31:  a.treeListCount = 0x7FFFFFFF; or t.roleListCount on a tree
//   truncated, late, ...:  every RpcPeer script step works on the three names
// The idle close of the client: ClosedCount() counts the connections of the access server that
// have ended (either side), so a test that closes nothing itself sees the client's close.
// Locking as RpcPeer: every call takes the access server's lock.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "peers/common/PeerServer.h"
#include "peers/dir/DirWire.h"
#include "peers/rpc/RpcPeer.h"

namespace vorna_peer {

// One call as the peer read it. complete: every field of the method was there with its type.
struct DirCallSeen {
  uint64_t connection = 0;
  int64_t seqid = 0;
  std::string name;  // kDirAllName, kDirTreeName or kDirLeafName
  bool complete = false;
  int64_t gameId = 0;
  std::string openId;
  int32_t platformId = 0;  // by id and by ids
  int32_t leafId = 0;      // by ids
  int64_t asyncId = 0;
  std::vector<int16_t> fieldIds;  // the argument fields in arrival order (-1: by name)
  Bytes payload;                  // the call as received
};

class DirPeer {
 public:
  DirPeer(RpcPeer& rpc, PeerServer& server);
  ~DirPeer();
  DirPeer(const DirPeer&) = delete;
  DirPeer& operator=(const DirPeer&) = delete;

  void SetDirectory(std::vector<DirTree> trees);
  void SetAnswer(const std::string& name, const DirAnswer& answer);
  void QueueAnswer(const DirAnswer& answer);
  // Forgets the queued and per-method answers (the directory stays).
  void ClearAnswers();

  std::vector<DirCallSeen> Calls();
  size_t CallCount();
  // Connections of the access server that have ended so far.
  uint64_t ClosedCount();

  // The answer the directory gives to a call (what a reply carries when nothing is queued or set).
  static DirAnswer FromDirectory(const std::vector<DirTree>& trees, const DirCallSeen& call);
  // The call as a client writes it, for the peer's own tests.
  static Bytes EncodeCall(int32_t protocolType, const DirCallSeen& call);
  static DirCallSeen ReadCall(const RpcMessageSeen& call);

 private:
  void Answer(tolvo::rpc::protocol::TProtocol& out, const RpcMessageSeen& call);

  RpcPeer& m_rpc;
  PeerServer& m_server;
  std::deque<DirAnswer> m_queued;
  std::map<std::string, DirAnswer> m_byName;
  bool m_haveDirectory = false;
  std::vector<DirTree> m_directory;
};

}  // namespace vorna_peer

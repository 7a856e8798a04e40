// The directory peer answering a bare client over the loopback slim access server: calls made
// by hand, replies read as bytes; answers from the table, queued and per method; scripted
// faults of the RPC peer on the three names; the peer's count of ended connections.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "connector/records/InitializeInfo.h"
#include "connector/records/RouteInfo.h"
#include "connector/transport/slim/WexApiG.h"
#include "core/common/VornaCommon.h"
#include "core/records/InitializeInfo.h"
#include "marl/common/MarlCommon.h"
#include "peers/dir/DirPeer.h"
#include "support/SlimTestClient.h"

using namespace std::chrono_literals;
using vorna_peer::Bytes;
using vorna_peer::DirAnswer;
using vorna_peer::DirCallSeen;
using vorna_peer::DirNode;
using vorna_peer::DirPeer;
using vorna_peer::DirRole;
using vorna_peer::DirTree;
using vorna_peer::DirWire;
using vorna_peer::kDirAllName;
using vorna_peer::kDirLeafName;
using vorna_peer::kDirTreeName;
using vorna_peer::kRpcBinary;
using vorna_peer::RpcMessageSeen;
using vorna_peer::RpcPeer;
using vorna_peer::RpcStep;
using vorna_peer::SlimAccessServer;
using vorna_peer::SlimServerConfig;

namespace {

// Runs a directory peer end to end: a client sends encoded calls through a loopback server, and
// the raw replies are compared with what DirWire::EncodeReply gives for the expected answer. The
// fixture stacks server, RPC peer, directory peer and client. Outside the threaded test the server
// moves only while a test steps it, with the client ticked in the same loop. Replies pile up in
// client->received for the whole test, so waits count totals and checks index by order of arrival.
constexpr auto kDeadline = 10s;
constexpr uint64_t kGameId = 4242;
// Goes to both the server's config and the client, so the two ends hold the same key.
constexpr char kGameKey[] = "dir-peer-game-key";

// The slim-client transport, ticked between the server's steps.
class SlimClient : public test_support::SlimTestClient {
 public:
  explicit SlimClient(const std::string& url)
      : SlimTestClient(url, kGameId, kGameKey, "dir-peer-test") {}
};

// Leave platform and leaf at 0 for a method whose call does not carry them: the value read back is
// compared with this one, and a nonzero value could not come back. asyncId differs from seqid
// (call 3 carries 103), so mixing up the two would show.
DirCallSeen Call(const char* name, int64_t seqid, int32_t platform = 0, int32_t leaf = 0) {
  DirCallSeen c;
  c.name = name;
  c.seqid = seqid;
  c.gameId = int64_t(kGameId);
  c.openId = "player-1";
  c.platformId = platform;
  c.leafId = leaf;
  c.asyncId = seqid + 100;
  return c;
}

// Built anew on each call, so a test can hand one copy to the peer and derive expected bytes from
// another. The only role sits on leaf 12, which makes the reply for that leaf one node and one
// role.
std::vector<DirTree> Table() {
  DirTree east;
  east.treeId = 1;
  east.nodes = {DirNode::Category(1, "east"), DirNode::Leaf(11, "e1"), DirNode::Leaf(12, "e2")};
  DirRole role;
  role.openid = "player-1";
  role.treeId = 1;
  role.leafId = 12;
  role.roleName = "hero";
  east.roles = {role};
  DirTree west;
  west.treeId = 2;
  // The first tree keeps the default varint form, so an answer with both trees carries both
  // integer forms.
  west.magic = vorna_peer::kDirMagicFixed;
  west.nodes = {DirNode::Category(2, "west"), DirNode::Leaf(21, "w1")};
  return {east, west};
}

class DirOverSlim : public ::testing::Test {
 protected:
  // Each peer takes a reference to the ones built before it, and the client needs the URL of a
  // server that already listens. Waiting for the connection here lets tests send at once.
  void SetUp() override {
    SlimServerConfig cfg;
    cfg.gameKey = kGameKey;
    server = std::make_unique<SlimAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
    rpc = std::make_unique<RpcPeer>(*server);
    dir = std::make_unique<DirPeer>(*rpc, *server);
    client = std::make_unique<SlimClient>(server->Url());
    ASSERT_TRUE(client->Ok());
    ASSERT_TRUE(Until([&] { return client->connected; })) << client->failRc;
  }
  // Reverse of SetUp, so nothing outlives the object it refers to. A client the test has already
  // dropped does no harm, as reset on an empty pointer does nothing.
  void TearDown() override {
    client.reset();
    dir.reset();
    rpc.reset();
    server.reset();
  }
  // A client failure also ends the stepping, so a broken connection need not use up the deadline.
  // That is why pred is asked once more: stopping on failRc must not count as success. pred
  // therefore has to be repeatable, and client must not be null.
  bool Until(const std::function<bool()>& pred) {
    return server->StepUntil([&] { return pred() || client->failRc != 0; }, kDeadline,
                             [&] { client->Tick(); }) &&
           pred();
  }
  // Sends one call and waits until n messages in all have come back.
  bool Exchange(const DirCallSeen& call, size_t n) {
    return client->Send(DirPeer::EncodeCall(kRpcBinary, call)) &&
           Until([&] { return client->received.size() >= n; });
  }

  std::unique_ptr<SlimAccessServer> server;
  std::unique_ptr<RpcPeer> rpc;
  std::unique_ptr<DirPeer> dir;
  std::unique_ptr<SlimClient> client;
};

TEST_F(DirOverSlim, EachMethodIsAnsweredFromTheTableAndRecorded) {
  dir->SetDirectory(Table());
  const DirCallSeen calls[] = {Call(kDirAllName, 1), Call(kDirTreeName, 2, 2),
                               Call(kDirLeafName, 3, 1, 12), Call(kDirLeafName, 4, 1, 99)};
  size_t n = 0;
  for (const DirCallSeen& c : calls) {
    ASSERT_TRUE(Exchange(c, ++n)) << c.name;
    // The expected answer comes from calling FromDirectory directly, so this checks that the call
    // survived the wire and that the reply echoes its name and seqid.
    EXPECT_EQ(DirWire::EncodeReply(kRpcBinary, c.name, c.seqid, DirPeer::FromDirectory(Table(), c)),
              client->received.back())
        << c.name;
  }
  // The leaf reply carries the one leaf and its role; the unknown leaf a server code.
  const DirAnswer leaf = DirPeer::FromDirectory(Table(), calls[2]);
  ASSERT_EQ(1u, leaf.trees.size());
  ASSERT_EQ(1u, leaf.trees[0].nodes.size());
  EXPECT_EQ("e2", leaf.trees[0].nodes[0].label);
  EXPECT_EQ(1u, leaf.trees[0].roles.size());
  EXPECT_EQ(vorna_peer::kDirLeafNotFound, DirPeer::FromDirectory(Table(), calls[3]).result);

  const std::vector<DirCallSeen> seen = dir->Calls();
  ASSERT_EQ(4u, seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen[i].complete);
    EXPECT_EQ(calls[i].name, seen[i].name);
    EXPECT_EQ(calls[i].seqid, seen[i].seqid);
    EXPECT_EQ(int64_t(kGameId), seen[i].gameId);
    EXPECT_EQ("player-1", seen[i].openId);
    EXPECT_EQ(calls[i].platformId, seen[i].platformId);
    EXPECT_EQ(calls[i].leafId, seen[i].leafId);
    EXPECT_EQ(calls[i].asyncId, seen[i].asyncId);
    // The recorded payload is the call's bytes exactly as the client sent them.
    EXPECT_EQ(DirPeer::EncodeCall(kRpcBinary, calls[i]), seen[i].payload);
  }
}

TEST_F(DirOverSlim, QueuedThenPerMethodThenTableThenEmptySuccess) {
  const DirAnswer queued = DirAnswer::Failure(vorna_peer::kDirSystemError, "busy");
  const DirAnswer perMethod = DirAnswer::Failure(vorna_peer::kDirOpenIdNoPermission, "no");
  // A queued answer serves one call and goes before the per-method one: call 1 gets "busy", call 2
  // of the same method gets "no".
  dir->QueueAnswer(queued);
  dir->SetAnswer(kDirTreeName, perMethod);
  ASSERT_TRUE(Exchange(Call(kDirTreeName, 1, 1), 1));
  ASSERT_TRUE(Exchange(Call(kDirTreeName, 2, 1), 2));
  // No answer is queued, none is set for this method and no table exists yet, so the reply is a
  // default DirAnswer.
  ASSERT_TRUE(Exchange(Call(kDirAllName, 3), 3));
  dir->SetDirectory(Table());
  ASSERT_TRUE(Exchange(Call(kDirAllName, 4), 4));
  dir->QueueAnswer(queued);
  // Drops both the queued answer and the per-method one but keeps the table, so call 5 gets tree 2
  // from it.
  dir->ClearAnswers();
  ASSERT_TRUE(Exchange(Call(kDirTreeName, 5, 2), 5));
  EXPECT_EQ(DirWire::EncodeReply(kRpcBinary, kDirTreeName, 5, DirAnswer::Trees({Table()[1]})),
            client->received[4]);
  EXPECT_EQ(DirWire::EncodeReply(kRpcBinary, kDirTreeName, 1, queued), client->received[0]);
  EXPECT_EQ(DirWire::EncodeReply(kRpcBinary, kDirTreeName, 2, perMethod), client->received[1]);
  EXPECT_EQ(DirWire::EncodeReply(kRpcBinary, kDirAllName, 3, DirAnswer{}), client->received[2]);
  EXPECT_EQ(DirWire::EncodeReply(kRpcBinary, kDirAllName, 4, DirAnswer::Trees(Table())),
            client->received[3]);
}

TEST_F(DirOverSlim, ScriptedRpcFaultsApplyToTheDirectoryNames) {
  dir->SetDirectory(Table());
  // Steps scripted for one name are used up in order, one per call; the fourth call finds none
  // left and is answered normally.
  rpc->ScriptNext(kDirAllName, {RpcStep::None()});
  rpc->ScriptNext(kDirAllName, {RpcStep::Exception(6, "boom")});
  rpc->ScriptNext(kDirAllName, {RpcStep::Truncated(20)});
  // No reply: the next call's answer is the first to arrive.
  ASSERT_TRUE(client->Send(DirPeer::EncodeCall(kRpcBinary, Call(kDirAllName, 1))));
  // Waits for one message, not two, because call 1 gets no reply. From here received[i] belongs to
  // call i + 2.
  ASSERT_TRUE(Exchange(Call(kDirAllName, 2), 1));
  ASSERT_TRUE(Exchange(Call(kDirAllName, 3), 2));
  ASSERT_TRUE(Exchange(Call(kDirAllName, 4), 3));
  EXPECT_EQ(4u, dir->CallCount());  // the unanswered call is recorded too
  const RpcMessageSeen exception = RpcPeer::Decode(kRpcBinary, client->received[0]);
  ASSERT_TRUE(exception.decoded);
  // Message type 3 is Thrift's exception; the seqid is still that of the call.
  EXPECT_EQ(3, exception.type);
  EXPECT_EQ(2, exception.seqid);
  EXPECT_EQ(6, exception.exceptionType);
  EXPECT_EQ("boom", exception.exceptionText);
  const Bytes whole = DirWire::EncodeReply(kRpcBinary, kDirAllName, 3,
                                           DirPeer::FromDirectory(Table(), Call(kDirAllName, 3)));
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 20), client->received[1]);
  EXPECT_EQ(DirWire::EncodeReply(kRpcBinary, kDirAllName, 4, DirAnswer::Trees(Table())),
            client->received[2]);
}

// The server on its own thread: the test changes answers and reads calls meanwhile.
TEST_F(DirOverSlim, ThreadedServerAnswersWhileTheTestReadsCalls) {
  // From here the server runs by itself and the test ticks only the client.
  ASSERT_TRUE(server->Start());
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (int64_t seqid = 1; seqid <= 3; ++seqid) {
    // A different code each round (-1, -2, -3) makes an answer left over from the round before
    // show up.
    dir->SetAnswer(kDirAllName, DirAnswer::Failure(int32_t(-seqid), "r"));
    ASSERT_TRUE(client->Send(DirPeer::EncodeCall(kRpcBinary, Call(kDirAllName, seqid))));
    while (client->received.size() < size_t(seqid) && std::chrono::steady_clock::now() < deadline) {
      client->Tick();
      // Returns early once the call is recorded, otherwise after 5 ms. The result is ignored,
      // since the loop waits for the reply and the client must be ticked to receive it.
      server->WaitFor([&] { return dir->CallCount() >= size_t(seqid); }, 5ms);
    }
    ASSERT_EQ(size_t(seqid), client->received.size());
    EXPECT_EQ(DirWire::EncodeReply(kRpcBinary, kDirAllName, seqid,
                                   DirAnswer::Failure(int32_t(-seqid), "r")),
              client->received.back());
  }
  EXPECT_EQ(3u, dir->Calls().size());
  server->Stop();
}

TEST_F(DirOverSlim, TheClientsCloseIsCounted) {
  ASSERT_TRUE(Exchange(Call(kDirAllName, 1), 1));
  EXPECT_EQ(0u, dir->ClosedCount());
  client.reset();
  // Steps the server directly because Until would dereference the client just destroyed.
  ASSERT_TRUE(server->StepUntil([&] { return dir->ClosedCount() == 1; }, kDeadline));
  EXPECT_EQ(0u, server->OpenConnections());
}

}  // namespace

// The directory service end to end: the service object, its RPC connector and an access
// connection to the loopback directory peer, in manual and automatic update of the connection.
// The wall clock stands still unless a test moves it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "base/system/dispatch/Dispatch.h"
#include "core/report/ReportModuleManager.h"
#include "core/vorna/VornaTeardown.h"
#include "morvi/Morvi.h"
#include "peers/dir/DirPeer.h"
#include "peers/rpc/RpcPeer.h"
#include "peers/slim/SlimAccessServer.h"
#include "rpc/address/AddressCache.h"

namespace {

// Bounds real time: Pump measures it on the steady clock, so moving or freezing the wall clock
// below neither shortens nor stretches a wait.
constexpr auto kDeadline = std::chrono::seconds(15);

// Shared by the whole process and not reset between tests. Tests only add to it, so they must work
// with differences and not with absolute times.
std::atomic<int64_t> g_seconds{1800000000};

// The nanoseconds stay zero from the value initialisation, so time moves in whole seconds and an
// interval measured while no test moves the clock is exactly 0.
timespec ReadClock() {
  timespec t{};
  t.tv_sec = static_cast<time_t>(g_seconds.load());
  return t;
}

bool LocateFakeReport(std::string* path) {
  *path = VORNA_FAKE_REPORT_PATH;
  return true;
}

// Both the environment variable for the fake report library and the reader of the log take the
// path from here, so the two agree as long as the working directory does not change during the
// run.
std::string ReportLogPath() {
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return "fake-report.log";
  return std::string(cwd) + "/morvi-report.log";
}

class MorviEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The log path and the library locator are set before StartAtLoad, so that code started there
    // already finds them. The last argument 1 replaces a value inherited from the shell.
    setenv("VORNA_FAKE_REPORT_LOG", ReportLogPath().c_str(), 1);
    Vorna::ReportModuleManager::SetLibraryLocator(&LocateFakeReport);
    VBase::StartAtLoad();
    // Notices of automatically updated connections wait in the main queue for the test's pump.
    VBase::EnableManualUpdate();
  }
};

// The initializer runs before main, and so before RUN_ALL_TESTS, which is when googletest needs
// the environment registered. Googletest takes ownership of the object, so nothing here deletes
// it; the bool exists only to make the lambda run.
const bool g_registered = [] {
  ::testing::AddGlobalTestEnvironment(new MorviEnvironment());
  return true;
}();

// A log that does not exist gives an empty list, because getline fails at once on a stream that
// did not open.
std::vector<std::string> ReportLines() {
  std::vector<std::string> lines;
  std::ifstream in(ReportLogPath());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The lines of every "10010" event, from its creation to its send.
std::vector<std::vector<std::string>> DirectoryReports() {
  std::vector<std::vector<std::string>> events;
  bool inEvent = false;
  // Lines outside an event are skipped, including the "send" of other events. For example "create
  // 2001 10010", "int 21301 4", "send" gives one event holding one line. An event whose "send" is
  // absent keeps collecting until the next such "create" or the end of the log.
  for (const std::string& line : ReportLines()) {
    if (line == "create 2001 10010") {
      events.emplace_back();
      inEvent = true;
      continue;
    }
    if (!inEvent) continue;
    if (line == "send") {
      inEvent = false;
      continue;
    }
    events.back().push_back(line);
  }
  return events;
}

// What an observer heard, in order, for every observer.
struct Heard {
  std::string who;
  std::string what;  // "all", "tree", "leaf"
  Vorna::Result result;
  Vorna::TreeCollection trees;
  // Stays false for a null tree or node, and also for "all" answers, which fill only the trees.
  // Tree and node are meaningful only when this is true.
  bool haveRecord = false;
  Vorna::TreeInfo tree;
  Vorna::NodeWrapper node;
};

// Several observers can write to one log, which is how a test sees the order between them. The log
// is not owned and must outlive the observer.
class RecordingObserver : public Vorna::MorviObserver {
 public:
  RecordingObserver(std::string name, std::vector<Heard>* log)
      : m_name(std::move(name)), m_log(log) {}
  std::function<void()> onAll;

  void OnQueryAllProc(const Vorna::Result& result, const Vorna::TreeCollection& trees) override {
    Heard h;
    h.who = m_name;
    h.what = "all";
    h.result = result;
    h.trees = trees;
    m_log->push_back(h);
    // Runs after the record is stored, so a hook that calls back into the service cannot lose or
    // reorder what was heard.
    if (onAll) onAll();
  }
  void OnQueryTreeProc(const Vorna::Result& result, const Vorna::TreeInfo* tree) override {
    Heard h;
    h.who = m_name;
    h.what = "tree";
    h.result = result;
    h.haveRecord = tree != nullptr;
    // Copied, because the test looks at the record after the callback has returned.
    if (tree != nullptr) h.tree = *tree;
    m_log->push_back(h);
  }
  void OnQueryLeafProc(const Vorna::Result& result, const Vorna::NodeWrapper* node) override {
    Heard h;
    h.who = m_name;
    h.what = "leaf";
    h.result = result;
    h.haveRecord = node != nullptr;
    if (node != nullptr) h.node = *node;
    m_log->push_back(h);
  }

 private:
  std::string m_name;
  std::vector<Heard>* m_log;
};

// The cast is unchecked and the reference points into the collection, so the collection must stay
// alive while it is used. The tests assert the number of trees before they index them.
const Vorna::TreeInfo& TreeAt(const Vorna::TreeCollection& trees, int i) {
  return *static_cast<const Vorna::TreeInfo*>(trees.Trees.ObjectAtIndex(i));
}
const Vorna::NodeWrapper& NodeAt(const Vorna::TreeInfo& tree, int i) {
  return *static_cast<const Vorna::NodeWrapper*>(tree.Nodes.ObjectAtIndex(i));
}

// Tests rely on these ids: tree 1 holds a category and leaf 7 with one role, tree 2 holds only
// leaf 8. The trees differ in node count, 2 against 1, which lets a test tell which of them
// arrived. The second also sets another magic, so both tree forms are read.
std::vector<vorna_peer::DirTree> Directory() {
  vorna_peer::DirTree east;
  east.treeId = 1;
  east.nodes = {vorna_peer::DirNode::Category(1, "east"), vorna_peer::DirNode::Leaf(7, "ab")};
  east.roles = {vorna_peer::DirRole{"player-1", 1, 7, 1700000000, 99, 30, "hero", "u"}};
  vorna_peer::DirTree west;
  west.treeId = 2;
  west.magic = vorna_peer::kDirMagicFixed;
  west.nodes = {vorna_peer::DirNode::Leaf(8, "cd")};
  return {east, west};
}

// Hand-made call bytes of the connector's binary protocol: name string, type byte 1, seqid
// i64, then the argument structure.
std::string Be(uint64_t v, int bytes) {
  // Writes the low bytes of the value, highest first: Be(7, 4) gives 00 00 00 07. Bits above the
  // requested width are dropped.
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}
std::string CallBytes(const std::string& method, int64_t seqid, const std::string& openid,
                      const std::vector<int32_t>& ids, int64_t asyncId) {
  const std::string name = "DirService:" + method;
  std::string out = Be(name.size(), 4) + name + '\x01' + Be(static_cast<uint64_t>(seqid), 8);
  // The explicit length 3 is needed because the literal contains zero bytes; without it the string
  // would end at the first one.
  out += std::string("\x0a\x00\x01", 3) + Be(0, 8);  // gameid: the SDK was given none
  out += std::string("\x0b\x00\x02", 3) + Be(openid.size(), 4) + openid;
  int16_t id = 3;
  for (int32_t v : ids) {
    // Ids take the field numbers from 3 upwards and the async id takes the next free one. With ids
    // {1, 7} they are fields 3 and 4 and the async id is field 5; with no ids the async id is
    // field 3.
    out += std::string("\x08\x00", 2) + static_cast<char>(id++) + Be(static_cast<uint32_t>(v), 4);
  }
  out += std::string("\x0a\x00", 2) + static_cast<char>(id) +
         Be(static_cast<uint64_t>(asyncId), 8) + '\x00';
  return out;
}

// The parameter becomes EnableManualUpdate, so each test body must hold for both ways of driving
// the connection. Pump serves both, and tests need no branch on the mode.
class MorviEndToEnd : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_previousClock = VBase::SetWallClockSource(&ReadClock);
    vorna_peer::SlimServerConfig cfg;
    cfg.checkSignature = false;
    cfg.keyMode = vorna_peer::kSlimKeyNone;
    server.reset(new vorna_peer::SlimAccessServer(cfg));
    ASSERT_TRUE(server->Listen());
    rpc.reset(new vorna_peer::RpcPeer(*server));
    dir.reset(new vorna_peer::DirPeer(*rpc, *server));
    dir->SetDirectory(Directory());
    ASSERT_TRUE(server->Start());
    url = server->Url();
    SeedAddress();
    // The service is a process-wide instance, so one left by an earlier test is dropped here;
    // otherwise its observers and connection could leak into this test.
    Vorna::CMorvi::ReleaseInstance();
    info.OpenId = "player-1";
    info.Url = url.c_str();
    info.EnableManualUpdate = GetParam();
    // Counted on the test clock, in seconds; the idle test depends on the exact value 3.
    info.IdleTime = 3;
  }

  void TearDown() override {
    // The service goes first, while its server still runs. The main queue is drained after the
    // server has stopped, so notices still waiting do not run in the next test, and the clock is
    // given back last.
    Vorna::CMorvi::ReleaseInstance();
    if (server) server->Stop();
    VBase::UpdateUIThread();
    VBase::SetWallClockSource(m_previousClock);
  }

  // The service URL resolves to itself: no address server is asked.
  void SeedAddress() { Vorna::AddressCache::GetInstance().SaveAddressResult(url.c_str(), {url}); }

  Vorna::IMorvi& Service() { return Vorna::IMorvi::GetInstance(); }

  bool Pump(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      // Each round steps the service, then runs the main queue, where notices of automatically
      // updated connections wait, and only then looks at the condition. Dropping the second call
      // would leave those notices undelivered.
      Service().UpdateByManual();
      VBase::UpdateUIThread();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }

  // One query of the kind, answered; what the single observer heard.
  Heard Ask(const std::string& kind, const std::function<int32_t()>& query) {
    // Counted before the query is made, so an answer delivered from inside the query call would be
    // noticed too.
    const size_t before = heard.size();
    EXPECT_NE(-1, query());
    EXPECT_TRUE(Pump([&] { return heard.size() > before; })) << kind;
    // After a time-out the caller gets an empty record and its checks fail normally, whereas
    // back() on an empty vector would be undefined.
    if (heard.size() <= before) return Heard{};
    EXPECT_EQ(kind, heard.back().what);
    return heard.back();
  }

  timespec (*m_previousClock)() = nullptr;
  // The RPC and directory peers are built on references to the server. Members are destroyed in
  // reverse order, so the server must stay declared before them.
  std::unique_ptr<vorna_peer::SlimAccessServer> server;
  std::unique_ptr<vorna_peer::RpcPeer> rpc;
  std::unique_ptr<vorna_peer::DirPeer> dir;
  std::string url;
  Vorna::_tagMorviInitInfo info;
  std::vector<Heard> heard;
};

TEST_P(MorviEndToEnd, QueriesReachEveryObserverInRegistrationOrder) {
  RecordingObserver first("first", &heard);
  RecordingObserver second("second", &heard);
  ASSERT_TRUE(Service().Initialize(info));
  Service().AddObserver(&first);
  Service().AddObserver(&second);
  Service().AddObserver(&first);  // already registered
  Service().AddObserver(nullptr);
  // All three queries are made before the test pumps once, so they also have to keep their order
  // while waiting for the connection.
  const int32_t allId = Service().QueryAll();
  const int32_t treeId = Service().QueryTree(2);
  const int32_t leafId = Service().QueryLeaf(1, 7);
  EXPECT_EQ(allId + 1, treeId);
  EXPECT_EQ(treeId + 1, leafId);
  ASSERT_TRUE(Pump([&] { return heard.size() >= 6; }));
  EXPECT_TRUE(Service().IsConnected());
  // Three queries times two observers. If the repeated AddObserver counted, there would be nine
  // records.
  ASSERT_EQ(6u, heard.size());
  const char* order[][2] = {{"first", "all"},   {"second", "all"}, {"first", "tree"},
                            {"second", "tree"}, {"first", "leaf"}, {"second", "leaf"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(order[i][0], heard[i].who) << i;
    EXPECT_EQ(order[i][1], heard[i].what) << i;
    EXPECT_EQ(0, heard[i].result.ErrorCode) << i;
  }
  // All trees: the category and the leaf with its role, then the fixed-width tree.
  const Vorna::TreeCollection& trees = heard[0].trees;
  ASSERT_EQ(2, trees.Trees.Count());
  ASSERT_EQ(2, TreeAt(trees, 0).Nodes.Count());
  EXPECT_EQ(0, NodeAt(TreeAt(trees, 0), 0).Type);
  EXPECT_STREQ("east", NodeAt(TreeAt(trees, 0), 0).Category.Label.c_str());
  const Vorna::LeafNode& leaf = NodeAt(TreeAt(trees, 0), 1).Leaf;
  EXPECT_EQ(7, leaf.Id);
  ASSERT_EQ(1, leaf.Roles.Roles.Count());
  const auto* role = static_cast<const Vorna::MorviRoleInfo*>(leaf.Roles.Roles[0]);
  EXPECT_STREQ("hero", role->RoleName.c_str());
  EXPECT_EQ(99, role->RoleId);
  EXPECT_EQ(1700000000, role->LoginTime);
  EXPECT_STREQ("cd", NodeAt(TreeAt(trees, 1), 0).Leaf.Label.c_str());
  // One tree: the second.
  ASSERT_TRUE(heard[2].haveRecord);
  ASSERT_EQ(1, heard[2].tree.Nodes.Count());
  EXPECT_EQ(8, NodeAt(heard[2].tree, 0).Leaf.Id);
  // One leaf: its node with the role.
  ASSERT_TRUE(heard[4].haveRecord);
  EXPECT_EQ(1, heard[4].node.Type);
  EXPECT_EQ(7, heard[4].node.Leaf.Id);
  EXPECT_EQ(1, heard[4].node.Leaf.Roles.Roles.Count());
  // The calls on the wire, byte for byte.
  const std::vector<vorna_peer::DirCallSeen> calls = dir->Calls();
  ASSERT_EQ(3u, calls.size());
  // The sequence number is copied from the call seen, as the test does not fix it. The rest is
  // fixed, including the async id, which must equal the id the query returned to its caller.
  const std::string expected[] = {
      CallBytes("get_server_dirtree_all", calls[0].seqid, "player-1", {}, allId),
      CallBytes("get_server_dirtree_by_id", calls[1].seqid, "player-1", {2}, treeId),
      CallBytes("get_server_by_ids", calls[2].seqid, "player-1", {1, 7}, leafId)};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(calls[i].complete) << i;
    EXPECT_EQ(expected[i], std::string(calls[i].payload.begin(), calls[i].payload.end())) << i;
  }
  EXPECT_EQ(allId, calls[0].asyncId);
  EXPECT_EQ(1, calls[2].platformId);
  EXPECT_EQ(7, calls[2].leafId);
  // Removed observers hear nothing more.
  Service().RemoveObserver(&first);
  Ask("leaf", [&] { return Service().QueryLeaf(2, 8); });
  EXPECT_EQ("second", heard.back().who);
  EXPECT_EQ(7u, heard.size());
}

TEST_P(MorviEndToEnd, FaultsGiveTheirCodes) {
  RecordingObserver observer("o", &heard);
  ASSERT_TRUE(Service().Initialize(info));
  Service().AddObserver(&observer);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int32_t code;
    int32_t ext;
  };
  using vorna_peer::DirAnswer;
  // The answer is captured by value, since the returned function runs later, when its case comes
  // up in the loop.
  auto answer = [&](DirAnswer a) { return [this, a] { dir->QueueAnswer(a); }; };
  DirAnswer missing;
  missing.success = DirAnswer::kMissing;
  DirAnswer wrongType;
  wrongType.success = DirAnswer::kWrongType;
  DirAnswer hugeList = DirAnswer::Trees(Directory());
  // The list still carries two trees but announces 2147483647, so reading must end in an error
  // when the message runs out.
  hugeList.treeListCount = 0x7FFFFFFF;
  // Ext keeps the directory's own code while ErrorCode is the translated one: -4 becomes 500 with
  // Ext -4. A code without a translation of its own, here 7, becomes 6.
  const Case cases[] = {
      {"exception",
       [&] {
         rpc->ScriptNext(vorna_peer::kDirTreeName, {vorna_peer::RpcStep::Exception(6, "boom")});
       },
       208, 0},
      {"no success", answer(missing), 1, 0},
      {"success of another type", answer(wrongType), 1, 0},
      {"list count near 2^31", answer(hugeList), 208, 0},
      {"invalid game", answer(DirAnswer::Failure(-1, "g")), 14, -1},
      {"no permission", answer(DirAnswer::Failure(-2, "p")), 13, -2},
      {"platform", answer(DirAnswer::Failure(-3, "t")), 501, -3},
      {"leaf", answer(DirAnswer::Failure(-4, "x")), 500, -4},
      {"system", answer(DirAnswer::Failure(-101, "s")), 12, -101},
      {"other", answer(DirAnswer::Failure(7, "o")), 6, 7},
  };
  // One service runs through all the cases, so each case also shows that a query after the
  // previous fault is still answered.
  for (const Case& c : cases) {
    c.arrange();
    const Heard h = Ask("tree", [&] { return Service().QueryTree(1); });
    EXPECT_EQ(c.code, h.result.ErrorCode) << c.what;
    EXPECT_EQ(c.ext, h.result.Ext) << c.what;
    EXPECT_FALSE(h.haveRecord) << c.what;
    if (c.ext != 0) {
      // The failure cases use one-letter reasons, so length 1 shows that the text came through.
      EXPECT_EQ(1, h.result.Reason.length()) << c.what;
    }
  }
  // The second of three trees does not decode: the other two still arrive, result 0.
  std::vector<vorna_peer::DirTree> three = Directory();
  three.insert(three.begin() + 1, vorna_peer::DirTree::Undecodable(9));
  dir->QueueAnswer(DirAnswer::Trees(three));
  const Heard all = Ask("all", [&] { return Service().QueryAll(); });
  EXPECT_EQ(0, all.result.ErrorCode);
  ASSERT_EQ(2, all.trees.Trees.Count());
  // Node counts 2 and 1 identify the survivors as the first and last tree, still in order.
  EXPECT_EQ(2, TreeAt(all.trees, 0).Nodes.Count());
  EXPECT_EQ(1, TreeAt(all.trees, 1).Nodes.Count());
  // A leaf query whose first tree holds no node hears a null node with success.
  vorna_peer::DirTree bare;
  bare.treeId = 1;
  dir->QueueAnswer(DirAnswer::Trees({bare}));
  const Heard emptyLeaf = Ask("leaf", [&] { return Service().QueryLeaf(1, 7); });
  EXPECT_EQ(0, emptyLeaf.result.ErrorCode);
  EXPECT_FALSE(emptyLeaf.haveRecord);
  // No reply: the call ends with the time-out once the clock has moved past it.
  rpc->ScriptNext(vorna_peer::kDirLeafName, {vorna_peer::RpcStep::None()});
  const size_t before = heard.size();
  const size_t callsBefore = dir->CallCount();
  ASSERT_NE(-1, Service().QueryLeaf(1, 7));
  // Waits until the peer has seen the call, so that the time-out hits a request already sent. The
  // updates that follow, with the clock still, must not end it.
  ASSERT_TRUE(Pump([&] { return dir->CallCount() > callsBefore; }));
  for (int i = 0; i < 20; ++i) Service().UpdateByManual();
  EXPECT_EQ(before, heard.size());
  g_seconds += Vorna::kMorviConnectTimeoutSeconds + 1;
  ASSERT_TRUE(Pump([&] { return heard.size() > before; }));
  EXPECT_EQ(3, heard.back().result.ErrorCode);
  EXPECT_FALSE(heard.back().haveRecord);
}

TEST_P(MorviEndToEnd, IdleConnectionIsClosedAndTheNextQueryRebuildsIt) {
  RecordingObserver observer("o", &heard);
  ASSERT_TRUE(Service().Initialize(info));
  Service().AddObserver(&observer);
  auto* morvi = Vorna::CMorvi::PeekInstance();
  // Before the first completion nothing closes, however long it stays idle.
  for (int i = 0; i < 5; ++i) Service().UpdateByManual();
  g_seconds += 100;
  for (int i = 0; i < 5; ++i) Service().UpdateByManual();
  ASSERT_NE(nullptr, morvi->GetConnector());
  Ask("all", [&] { return Service().QueryAll(); });
  const uint64_t closedBefore = dir->ClosedCount();
  // The clock has not moved since the completion, so idle time is now 2 of 3 seconds and the
  // connector stays. One more second reaches the limit exactly, and a single step must close it.
  g_seconds += 2;
  for (int i = 0; i < 5; ++i) Service().UpdateByManual();
  EXPECT_NE(nullptr, morvi->GetConnector());
  g_seconds += 1;
  Service().UpdateByManual();
  EXPECT_EQ(nullptr, morvi->GetConnector());
  EXPECT_FALSE(morvi->HasClient());
  EXPECT_FALSE(Service().IsConnected());
  // The peer learns of the close on its own side and later, hence the wait.
  EXPECT_TRUE(server->WaitFor([&] { return dir->ClosedCount() > closedBefore; }, kDeadline));
  // The next query builds a new connector and client.
  SeedAddress();
  const Heard again = Ask("tree", [&] { return Service().QueryTree(1); });
  // The observer was not added again: its registration outlives the closed connection.
  EXPECT_EQ(0, again.result.ErrorCode);
  EXPECT_TRUE(again.haveRecord);
}

TEST_P(MorviEndToEnd, InitializeFromACompletionKeepsTheRunningConnectorUntilItReturns) {
  RecordingObserver observer("o", &heard);
  ASSERT_TRUE(Service().Initialize(info));
  Service().AddObserver(&observer);
  auto* morvi = Vorna::CMorvi::PeekInstance();
  // Kept only for comparison. It must not be dereferenced after the re-initialisation, since the
  // object is deleted later.
  tolvo::rpc::RpcConnector* firstConnector = morvi->GetConnector();
  bool reinitialized = false;
  observer.onAll = [&] {
    if (reinitialized) return;
    reinitialized = true;
    EXPECT_TRUE(Service().Initialize(info));
    // The old connector is still alive here because its code is on the call stack, so the new one
    // cannot have the same address and the comparison is meaningful.
    EXPECT_NE(firstConnector, morvi->GetConnector());
  };
  Ask("all", [&] { return Service().QueryAll(); });
  ASSERT_TRUE(reinitialized);
  // The old connector is deleted by the next step, outside its own code; the new one serves.
  SeedAddress();
  Service().UpdateByManual();
  EXPECT_EQ(0u, morvi->RetiredCount());
  const Heard again = Ask("leaf", [&] { return Service().QueryLeaf(1, 7); });
  EXPECT_EQ(0, again.result.ErrorCode);
  EXPECT_EQ(7, again.node.Leaf.Id);
}

TEST_P(MorviEndToEnd, ReportCarriesItsKeys) {
  RecordingObserver observer("o", &heard);
  ASSERT_TRUE(Service().Initialize(info));
  Service().AddObserver(&observer);
  // Removes the events of earlier tests, so that exactly the two queries below are counted.
  std::remove(ReportLogPath().c_str());
  Ask("leaf", [&] { return Service().QueryLeaf(1, 7); });
  dir->QueueAnswer(vorna_peer::DirAnswer::Failure(-4, "x"));
  Ask("tree", [&] { return Service().QueryTree(1); });
  const std::vector<std::vector<std::string>> events = DirectoryReports();
  ASSERT_EQ(2u, events.size());
  // Text lines hold the key, the length and the text, as in "str 31302 8 player-1".
  const std::string urlText = "str 31301 " + std::to_string(url.size()) + " " + url;
  // Values of keys 21301 and 21302 for each event: the answered leaf query, then the failed tree
  // query, where 500 is the translation of -4.
  const std::pair<int, int> expected[] = {{4, 0}, {3, 500}};
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<std::string>& e = events[i];
    auto has = [&](const std::string& line) {
      return std::find(e.begin(), e.end(), line) != e.end();
    };
    EXPECT_TRUE(has("int 21301 " + std::to_string(expected[i].first))) << i;
    EXPECT_TRUE(has("int 21302 " + std::to_string(expected[i].second))) << i;
    EXPECT_TRUE(has(urlText)) << i;
    EXPECT_TRUE(has("str 31302 8 player-1")) << i;
    // The clock stood still: zero milliseconds under both keys.
    EXPECT_TRUE(has("int 21303 0")) << i;
    EXPECT_TRUE(has("int 100105 0")) << i;
  }
  // Every public operation but the two steps sends a monitor event with its method name.
  bool sawMonitor = false;
  for (const std::string& line : ReportLines()) {
    if (line == "str 110102 17 CMorvi::QueryLeaf") sawMonitor = true;
  }
  EXPECT_TRUE(sawMonitor);
}

// Every TEST_P above runs twice, with the suffix Manual or Automatic in its name.
INSTANTIATE_TEST_SUITE_P(Update, MorviEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Manual" : "Automatic";
                         });

TEST(MorviService, QueriesWithoutAUrlFailAndTakeNoId) {
  Vorna::CMorvi::ReleaseInstance();
  Vorna::IMorvi& service = Vorna::IMorvi::GetInstance();
  EXPECT_EQ(-1, service.QueryAll());
  EXPECT_EQ(-1, service.QueryTree(1));
  EXPECT_FALSE(service.IsConnected());
  Vorna::_tagMorviInitInfo empty;
  EXPECT_FALSE(service.Initialize(empty));
  // A URL the connector takes: the ids run on without a gap for the failed queries.
  Vorna::_tagMorviInitInfo info;
  info.Url = "tcp://127.0.0.1:9";
  Vorna::AddressCache::GetInstance().SaveAddressResult(info.Url.c_str(), {"tcp://127.0.0.1:9"});
  ASSERT_TRUE(service.Initialize(info));
  const int32_t first = service.QueryAll();
  // True exactly when the second id follows the first: with ids 1 and 2, 2 - 1 - 2 = -1.
  EXPECT_EQ(-1, service.QueryAll() - first - 2);
  Vorna::CMorvi::ReleaseInstance();
}

TEST(MorviService, TheSdkTeardownReleasesTheService) {
  Vorna::IMorvi::GetInstance();
  ASSERT_NE(nullptr, Vorna::CMorvi::PeekInstance());
  // Setting a function returns the one it replaces, so it is swapped for null to read it and put
  // back at once. The test then calls only this step and not the whole teardown.
  const Vorna::TeardownFunction release =
      Vorna::SetTeardownFunction(Vorna::TeardownStep::kDirectoryService, nullptr);
  Vorna::SetTeardownFunction(Vorna::TeardownStep::kDirectoryService, release);
  ASSERT_NE(nullptr, release);
  release();
  EXPECT_EQ(nullptr, Vorna::CMorvi::PeekInstance());
}

}  // namespace

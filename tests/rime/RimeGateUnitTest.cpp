// The gate client's calls and its stream layer on a handle wired to one end of a socket pair
// (or to no socket): argument checks, buffer sizes, the send path's limits, and the framing of
// received bytes, which the test places into the receive buffer itself.
#include <sys/socket.h>

#include "rime/RimeGateTestSupport.h"

using namespace rime_test;
using namespace rimeclt;

namespace {

class GateUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rimeclt_api_gate_create(&h, 1), 0);
    ASSERT_EQ(rimeclt_api_gate_init(h), 0);
  }
  void TearDown() override {
    rimeclt_api_gate_destroy(&h);
    if (peer >= 0) ::close(peer);
  }

  // A handle in the done state over a socket pair: what it sends arrives at peer.
  void Wire(int32_t businessSize = 1000, int method = 0, int limit = 1 << 20) {
    ASSERT_EQ(rimeclt_api_gate_init_buffer(h, businessSize), 0);
    ASSERT_EQ(rimeclt_api_gate_init_encrypt(h, method), 0);
    ASSERT_EQ(rimeclt_api_gate_init_compress(h, 2, limit), 0);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    h->sock = sv[0];
    peer = sv[1];
    h->state = kRimeStateDone;
  }

  // A handle whose stream is closed, with the given bytes in its receive buffer.
  void Feed(const Bytes& bytes, int32_t businessSize = 1000) {
    if (!h->inited) {
      ASSERT_EQ(rimeclt_api_gate_init_buffer(h, businessSize), 0);
      h->state = kRimeStateDone;
      h->networkError = kRimeErrPeerClosed;
    }
    MarlStreamBuffer& r = h->recvBuffer;
    ASSERT_LE(r.llStart + r.llLength + int64_t(bytes.size()), r.llCapacity);
    std::memcpy(r.pBase + r.llStart + r.llLength, bytes.data(), bytes.size());
    r.llLength += int64_t(bytes.size());
  }

  Bytes PeerRead() {
    Bytes out(65536);
    pollfd p = {peer, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return Bytes();
    const ssize_t n = ::recv(peer, out.data(), out.size(), 0);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }

  int Send(const std::string& data, uint8_t type = 2, const rimeclt_gate_route* route = nullptr) {
    rimeclt_gate_send_msg msg = {};
    msg.msg_type = type;
    msg.length = int32_t(data.size());
    msg.data = data.data();
    msg.route = route;
    return rimeclt_api_gate_send(h, &msg);
  }

  int Recv(rimeclt_gate_recv_msg* msg) { return rimeclt_api_gate_recv(h, msg, 0); }

  rimeclt_gate_handle* h = nullptr;
  int peer = -1;
};

Bytes DataPkg(const std::string& data, int msgType = 2, int cmd = 0, const Bytes& prefix = {}) {
  HandPkg pkg;
  pkg.msgType = msgType;
  pkg.cmd = cmd;
  pkg.body = prefix;
  pkg.body.insert(pkg.body.end(), data.begin(), data.end());
  pkg.bodyLen = uint32_t(data.size());
  return pkg.Build();
}

}  // namespace

TEST(RimeGateApi, HandleBeforeInit) {
  rimeclt_gate_handle* h = nullptr;
  EXPECT_EQ(rimeclt_api_gate_create(nullptr, 1), kRimeErrInvalidArgument);
  ASSERT_EQ(rimeclt_api_gate_create(&h, 9), 0);
  EXPECT_EQ(h->version, 1u);
  EXPECT_EQ(h->gameId, 9u);
  EXPECT_STREQ(rimeclt_api_gate_get_url(h), "");
  EXPECT_STREQ(rimeclt_api_gate_get_remote_ip(h), "");
  EXPECT_EQ(rimeclt_api_gate_get_route_id(h), 0);
  rimeclt_gate_event ev = {7, 1, 2, 3};
  EXPECT_EQ(rimeclt_api_gate_update(h, &ev), 0);
  EXPECT_EQ(ev.bits, 0u);
  EXPECT_EQ(ev.a, 0);
  EXPECT_EQ(rimeclt_api_gate_update(h, nullptr), kRimeErrInvalidArgument);
  EXPECT_EQ(rimeclt_api_gate_stop(h), kRimeErrNotInited);
  EXPECT_EQ(rimeclt_api_gate_set_address(h, "tcp://127.0.0.1:1"), kRimeErrNotInited);
  EXPECT_EQ(rimeclt_api_gate_destroy(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(rimeclt_api_gate_destroy(&h), kRimeErrInvalidHandle);
  EXPECT_EQ(rimeclt_api_gate_destroy(nullptr), kRimeErrInvalidArgument);
  EXPECT_STREQ(rimeclt_api_gate_get_url(nullptr), "");
  EXPECT_EQ(rimeclt_api_gate_update(nullptr, &ev), kRimeErrInvalidHandle);
}

TEST_F(GateUnit, SettingsAndStateChecks) {
  test_support::DebugCapture log;
  EXPECT_EQ(rimeclt_api_gate_init(h), 0);  // a second init changes nothing
  ASSERT_EQ(rimeclt_api_gate_init_buffer(h, 1000), 0);
  EXPECT_EQ(rimeclt_api_gate_start(h), kRimeErrGateAddress);
  for (int method : {1, 2, 4}) {
    EXPECT_EQ(rimeclt_api_gate_init_encrypt(h, method), kRimeErrEncryptMethod) << method;
    EXPECT_EQ(h->cryptoType, 0);
  }
  EXPECT_EQ(rimeclt_api_gate_init_encrypt(h, 3), 0);
  EXPECT_EQ(h->cryptoType, kRimeCryptoAes);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rimeclt_api_gate_register_plugin(h, nullptr, nullptr), 0);
  EXPECT_EQ(rimeclt_api_gate_register_plugin(h, nullptr, nullptr), kRimeErrPluginsFull);
  EXPECT_EQ(Send("x"), kRimeErrNotFinished);
  EXPECT_EQ(rimeclt_api_gate_flush(h), kRimeErrNotFinished);
  rimeclt_gate_recv_msg msg;
  EXPECT_EQ(rimeclt_api_gate_recv(h, &msg, -1), kRimeErrInvalidArgument);
  EXPECT_EQ(Recv(&msg), kRimeErrNotFinished);
  // Never connected: stop refuses and changes nothing.
  EXPECT_EQ(rimeclt_api_gate_stop(h), kRimeErrNoConnection);
  EXPECT_EQ(h->state, kRimeStateNone);
  // After a stop: stop again is 0, update logs the unexpected state and answers -19.
  h->state = kRimeStateStarting;
  EXPECT_EQ(rimeclt_api_gate_stop(h), 0);
  EXPECT_EQ(rimeclt_api_gate_stop(h), 0);
  rimeclt_gate_event ev;
  EXPECT_EQ(rimeclt_api_gate_update(h, &ev), kRimeErrAssert);
  EXPECT_EQ(log.Count("unexcept state:5"), 1u);
  EXPECT_EQ(rimeclt_api_gate_fini(h), 0);
  EXPECT_EQ(rimeclt_api_gate_fini(h), 0);
  EXPECT_EQ(log.Count("rimeclt_api_gate_fini fini"), 1u);
  EXPECT_EQ(rimeclt_api_gate_stop(h), kRimeErrNotInited);
}

TEST_F(GateUnit, BufferSizesFollowTheBusinessSize) {
  struct Case {
    int32_t b;
    int stream, other;
  } cases[] = {{0, 4096, 4096},
               {1000, 4096, 4096},
               {10000, 20384, 10064},
               {kRimeMaxBusinessSize, 16777214, 8388479}};
  for (const Case& c : cases) {
    ASSERT_EQ(rimeclt_api_gate_init_buffer(h, c.b), 0) << c.b;
    EXPECT_EQ(h->recvBlock.capacity, c.stream) << c.b;
    EXPECT_EQ(h->sendBlock.capacity, c.stream) << c.b;
    for (const rimeclt_gate_block* block :
         {&h->decryptBlock, &h->packBlock, &h->compressBlock, &h->workBlock}) {
      EXPECT_EQ(block->capacity, c.other) << c.b;
    }
    EXPECT_EQ(h->recvBuffer.llCapacity, c.stream);
    EXPECT_EQ(h->businessSize, c.b);
  }
  // Above this size 2 x (B + 192) no longer fits the 24-bit package length (nor an int).
  EXPECT_EQ(rimeclt_api_gate_init_buffer(h, kRimeMaxBusinessSize + 1), kRimeErrInvalidArgument);
  EXPECT_EQ(rimeclt_api_gate_init_buffer(h, INT32_MAX), kRimeErrInvalidArgument);
  EXPECT_EQ(rimeclt_api_gate_init_buffer(h, -1), kRimeErrInvalidArgument);
  EXPECT_EQ(h->businessSize, kRimeMaxBusinessSize);
}

TEST_F(GateUnit, SendChecksAndMessageTypes) {
  Wire();
  EXPECT_EQ(Send(""), kRimeErrInvalidArgument);
  EXPECT_EQ(Send(std::string(1001, 'x')), kRimeErrDataTooLong);
  EXPECT_EQ(Send("x", 1), kRimeErrInvalidArgument);
  EXPECT_EQ(Send("x", 5), kRimeErrInvalidArgument);
  rimeclt_gate_send_msg msg = {};
  msg.length = 1;
  EXPECT_EQ(rimeclt_api_gate_send(h, &msg), kRimeErrInvalidArgument);  // no data
  EXPECT_EQ(Send("x", 0), 0);
  EXPECT_EQ(Hex(PeerRead()), Hex(FromHex("11 000022 12 00 0000 00000000 0000000000000000 00 "
                                         "FFFFFFFFFFFFFFFF 00000001 78")));
  EXPECT_EQ(Send("y", 4), 0);
  EXPECT_EQ(PeerRead()[4], 0x14);
}

// The route name travels in one 128-byte field with its terminator: up to 127 bytes go,
// a name without a terminator inside the field is refused, never cut.
TEST_F(GateUnit, SentRouteNameLimits) {
  Wire();
  rimeclt_gate_route route = {};
  route.type = 2;
  route.id = 0x7766;
  std::memset(route.name, 'n', 127);
  ASSERT_EQ(Send("d", 2, &route), 0);
  const Bytes wire = PeerRead();
  ASSERT_EQ(wire.size(), 33u + 127 + 1);
  EXPECT_EQ(wire[20], 127);
  EXPECT_EQ(GetBe(wire.data() + 21 + 127, 8), 0x7766u);
  route.type = 1;
  ASSERT_EQ(Send("d", 2, &route), 0);
  EXPECT_EQ(GetBe(PeerRead().data() + 21 + 127, 8), 0xFFFFFFFFFFFFFFFFull);  // by name only
  std::memset(route.name, 'n', sizeof(route.name));
  EXPECT_EQ(Send("d", 2, &route), kRimeErrInvalidArgument);
  route.type = 0;
  EXPECT_EQ(Send("d", 2, &route), 0);  // no route: the name is not read
  EXPECT_EQ(PeerRead()[20], 0);
}

TEST_F(GateUnit, PluginSendChecksItsRouteName) {
  Wire();
  static int result = 1;
  static std::string routeName;
  auto hook = [](rimeclt_plugin_send_fn send, rimeclt_plugin_context* context,
                 rimeclt_gate_handle*) {
    result = send("plug", 4, routeName.c_str(), 0x4321, context);
  };
  ASSERT_EQ(rimeclt_api_gate_register_plugin(h, nullptr, nullptr), 0);
  ASSERT_EQ(rimeclt_api_gate_register_plugin(h, hook, nullptr), 0);
  routeName = std::string(127, 'p');
  rimeclt_gate_event ev;
  h->lastHeartbeatTime = VBase::CTime::GetCurTime();
  ASSERT_EQ(rimeclt_api_gate_update(h, &ev), 0);
  EXPECT_EQ(result, 0);
  const Bytes wire = PeerRead();
  ASSERT_EQ(wire.size(), 33u + 127 + 4);
  EXPECT_EQ(wire[4], 0x16);  // plug-in slot 1: msg_type 6
  EXPECT_EQ(GetBe(wire.data() + 6, 2), 0x4321u);
  routeName = std::string(128, 'p');
  ASSERT_EQ(rimeclt_api_gate_update(h, &ev), 0);
  EXPECT_EQ(result, kRimeErrInvalidArgument);
}

// The pack buffer holds head plus body of every package built; one that does not fit is
// refused with -16 instead of being written past the buffer.
TEST_F(GateUnit, PackBufferIsChecked) {
  Wire(4032);  // pack buffer max(4032 + 64, 4096) = 4096
  rimeclt_gate_route route = {};
  route.type = 1;
  std::memset(route.name, 'r', 127);
  EXPECT_EQ(Send(std::string(4096 - 33 - 127, 'd'), 2, &route), 0);
  EXPECT_EQ(PeerRead().size(), 4096u);
  EXPECT_EQ(Send(std::string(4096 - 33 - 127 + 1, 'd'), 2, &route), kRimeErrDataTooLong);
  // Metadata that does not fit beside the data in the work buffer is left out.
  VBase::VDictionary metadata;
  metadata.Set("k", std::string(200, 'v').c_str());
  rimeclt_gate_send_msg msg = {};
  const std::string data(4000, 'd');
  msg.msg_type = 2;
  msg.length = int32_t(data.size());
  msg.data = data.data();
  msg.metadata = &metadata;
  EXPECT_EQ(rimeclt_api_gate_send(h, &msg), 0);
  const Bytes wire = PeerRead();
  EXPECT_EQ(wire.size(), 33u + 4000);
  EXPECT_EQ(GetBe(wire.data() + 6, 2), 0u);
}

TEST_F(GateUnit, OneByteIsCompressedWithLimitZero) {
  Wire(1000, 3, 0);
  ASSERT_EQ(rimeclt_internal_install_key(&h->aesKey, kSessionKey.data(), 16, kRimeErrSetKey), 0);
  ASSERT_EQ(Send("z"), 0);
  const Bytes wire = PeerRead();
  ASSERT_GE(wire.size(), 4u);
  EXPECT_EQ(wire[0], 0x22);
  EXPECT_EQ((wire.size() - 4) % 16, 0u);
  EXPECT_EQ(Hex(PlainOf(wire, Key16(kSessionKey))),
            Hex(FromHex("22 000022 12 00 0000 00000000 0000000000000000 00 FFFFFFFFFFFFFFFF "
                        "00000001 7A")));
}

TEST_F(GateUnit, SplitPackageIsReadWhenWhole) {
  const Bytes pkg = DataPkg("abcdefg");  // 40 bytes
  ASSERT_EQ(pkg.size(), 40u);
  Feed(Bytes(pkg.begin(), pkg.begin() + 20));
  h->networkError = 0;
  h->sock = -1;
  // With no socket to read from, the stream fails only once the buffered bytes are used.
  rimeclt_gate_recv_msg msg;
  EXPECT_EQ(Recv(&msg), kRimeErrNetwork);
  h->networkError = kRimeErrPeerClosed;
  EXPECT_EQ(Recv(&msg), kRimeErrPeerClosed);
  Feed(Bytes(pkg.begin() + 20, pkg.end()));
  ASSERT_EQ(Recv(&msg), 0);
  EXPECT_EQ(std::string(msg.data, size_t(msg.length)), "abcdefg");
  EXPECT_EQ(Recv(&msg), kRimeErrPeerClosed);
}

TEST_F(GateUnit, PartialPackageOnALiveStreamIsIncomplete) {
  Wire();
  const Bytes pkg = DataPkg("abcdefg");
  ASSERT_EQ(::send(peer, pkg.data(), 20, 0), 20);
  rimeclt_gate_recv_msg msg;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (h->recvBuffer.llLength < 20 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(Recv(&msg), kRimeErrPkgIncomplete);
  }
  EXPECT_EQ(Recv(&msg), kRimeErrPkgIncomplete);
  ASSERT_EQ(::send(peer, pkg.data() + 20, 20, 0), 20);
  int rc = kRimeErrPkgIncomplete;
  while (rc == kRimeErrPkgIncomplete && std::chrono::steady_clock::now() < deadline)
    rc = Recv(&msg);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(msg.data, size_t(msg.length)), "abcdefg");
}

TEST_F(GateUnit, TwoPackagesInOneRead) {
  Bytes both = DataPkg("first-one");
  const Bytes second = DataPkg("second");
  both.insert(both.end(), second.begin(), second.end());
  Feed(both);
  rimeclt_gate_recv_msg msg;
  ASSERT_EQ(Recv(&msg), 0);
  EXPECT_EQ(std::string(msg.data, size_t(msg.length)), "first-one");
  EXPECT_EQ(h->nextPkgLen, int32_t(second.size()));
  ASSERT_EQ(Recv(&msg), 0);
  EXPECT_EQ(std::string(msg.data, size_t(msg.length)), "second");
}

// A base head is refused with -15 on every read, never taken as a package of no length.
TEST_F(GateUnit, IllegalBaseHeads) {
  struct Case {
    const char* name;
    const char* head;
  } cases[] = {
      {"pkg_len 0", "11 000000"},  {"pkg_len 1", "11 000001"},        {"pkg_len 2", "11 000002"},
      {"pkg_len 3", "11 000003"},  {"above the buffer", "11 001001"}, {"crypto 6", "61 000030"},
      {"compress 4", "14 000030"},
  };
  for (const Case& c : cases) {
    rimeclt_api_gate_destroy(&h);
    ASSERT_EQ(rimeclt_api_gate_create(&h, 1), 0);
    ASSERT_EQ(rimeclt_api_gate_init(h), 0);
    Bytes bytes = FromHex(c.head);
    bytes.resize(60, 0);
    Feed(bytes);
    rimeclt_gate_recv_msg msg;
    EXPECT_EQ(Recv(&msg), kRimeErrPkgIllegal) << c.name;
    EXPECT_EQ(Recv(&msg), kRimeErrPkgIllegal) << c.name;
    EXPECT_EQ(h->recvBuffer.llLength, 60) << c.name;
  }
}

TEST_F(GateUnit, ReceivedPackageKinds) {
  rimeclt_gate_recv_msg msg;
  // crypto_type 3 and compress_type 3 are read as plain bytes; msg_type 0 is data.
  Bytes odd = DataPkg("odd", 0);
  odd[0] = 0x33;
  Feed(odd);
  ASSERT_EQ(Recv(&msg), 0);
  EXPECT_EQ(msg.msg_type, 0);
  EXPECT_EQ(std::string(msg.data, size_t(msg.length)), "odd");
  // A body shorter than its cmd is data without metadata.
  Feed(DataPkg("short", 2, 50));
  ASSERT_EQ(Recv(&msg), 0);
  EXPECT_EQ(std::string(msg.data, size_t(msg.length)), "short");
  EXPECT_EQ(msg.metadata->Count(), 0);
  // Undecodable metadata: the message still comes, with the pairs read so far.
  Feed(DataPkg("data", 2, 10, FromHex("0A060A0161120162 0B00")));
  ASSERT_EQ(Recv(&msg), 0);
  EXPECT_EQ(std::string(msg.data, size_t(msg.length)), "data");
  EXPECT_STREQ(msg.metadata->CStringForKey("a"), "b");
  // A plug-in package beyond the registered slots is consumed with 1 and no hook.
  static int calls = 0;
  auto recvHook = [](int, const char*, int, rimeclt_gate_handle*) { ++calls; };
  rimeclt_api_gate_register_plugin(h, nullptr, recvHook);
  rimeclt_api_gate_register_plugin(h, nullptr, recvHook);
  Feed(DataPkg("plug", 7));
  EXPECT_EQ(Recv(&msg), kRimeControlHandled);
  EXPECT_EQ(calls, 0);
  Feed(DataPkg("plug", 6, 0x77));
  EXPECT_EQ(Recv(&msg), kRimeControlHandled);
  EXPECT_EQ(calls, 1);
  // A control package the client does not act on is consumed with 1.
  rime::RimeMsg logout;
  logout.mutable_logout_rsp();
  Feed(ControlPkg(1006, logout));
  EXPECT_EQ(Recv(&msg), kRimeControlHandled);
  Feed(ControlPkg(1013, logout));
  EXPECT_EQ(Recv(&msg), kRimeControlHandled);
  EXPECT_EQ(h->recvBuffer.llLength, 0);
}

TEST_F(GateUnit, FailedPackagesStayFirstInTheBuffer) {
  struct Case {
    const char* name;
    int rc;
  } cases[] = {{"route name 128", kRimeErrUnpack},     {"route name 255", kRimeErrUnpack},
               {"sealed 36 bytes", kRimeErrDecrypt},   {"bad lz4", kRimeErrDecompress},
               {"body not a RimeMsg", kRimeErrUnpack}, {"head too short", kRimeErrUnpack}};
  for (const Case& c : cases) {
    rimeclt_api_gate_destroy(&h);
    ASSERT_EQ(rimeclt_api_gate_create(&h, 1), 0);
    ASSERT_EQ(rimeclt_api_gate_init(h), 0);
    Bytes bytes;
    const std::string name(c.name);
    if (name.rfind("route name", 0) == 0) {
      const int n = std::stoi(name.substr(11));
      bytes = FromHex("11 000000 12 00 0000 00000000 0000000000000000");
      bytes.push_back(uint8_t(n));
      bytes.insert(bytes.end(), size_t(n), 'x');
      bytes.insert(bytes.end(), 12, 0);
      bytes[3] = uint8_t(bytes.size());
      bytes[2] = uint8_t(bytes.size() >> 8);
    } else if (name == "sealed 36 bytes") {
      bytes = FromHex("21 000028");
      bytes.insert(bytes.end(), 36, 0x11);
    } else if (name == "bad lz4") {
      bytes = FromHex("12 000024");
      bytes.insert(bytes.end(), 32, 0xFF);
    } else if (name == "body not a RimeMsg") {
      HandPkg pkg;
      pkg.cmd = 1002;
      pkg.body = FromHex("0F 0F 0F");
      bytes = pkg.Build();
    } else {
      bytes = FromHex("11 00001E");
      bytes.resize(30, 0);
    }
    Feed(bytes);
    rimeclt_gate_recv_msg msg;
    EXPECT_EQ(Recv(&msg), c.rc) << c.name;
    EXPECT_EQ(Recv(&msg), c.rc) << c.name;
    EXPECT_EQ(h->recvBuffer.llLength, int64_t(bytes.size())) << c.name;
  }
}

// With the socket full: a message behind 100 pending bytes is refused (-24) and the pending
// bytes stay; with nothing pending the message is taken into the send buffer, and -24 says
// that none of it went yet. Flush reports what stays unsent.
TEST_F(GateUnit, SendBufferWhenTheSocketIsFull) {
  Wire();
  const std::vector<char> filler(65536, 'f');
  while (::send(h->sock, filler.data(), filler.size(), MSG_NOSIGNAL) > 0) {
  }
  h->sendBuffer.llLength = 100;
  EXPECT_EQ(Send("message"), kRimeErrSendBufferFull);
  EXPECT_EQ(h->sendBuffer.llLength, 100);
  h->sendBuffer.llLength = 0;
  EXPECT_EQ(Send("message"), kRimeErrSendBufferFull);
  EXPECT_EQ(h->sendBuffer.llLength, 33 + 7);
  EXPECT_EQ(rimeclt_api_gate_flush(h), kRimeErrFlushIncomplete);
  // Once the peer reads, the update's flush sends the pending package.
  Bytes drained;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  rimeclt_gate_event ev;
  h->lastHeartbeatTime = VBase::CTime::GetCurTime();
  while (h->sendBuffer.llLength > 0 && std::chrono::steady_clock::now() < deadline) {
    Bytes chunk = PeerRead();
    drained.insert(drained.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(rimeclt_api_gate_update(h, &ev), 0);
  }
  EXPECT_EQ(h->sendBuffer.llLength, 0);
  EXPECT_EQ(rimeclt_api_gate_flush(h), 0);
}

// A stream the peer closed: the update reports the close once no whole package is left, and
// a send finds the stream dead.
TEST_F(GateUnit, PeerCloseEndsTheStream) {
  Wire();
  Bytes pkg = DataPkg("last");
  ASSERT_EQ(::send(peer, pkg.data(), pkg.size(), 0), ssize_t(pkg.size()));
  ::close(peer);
  peer = -1;
  rimeclt_gate_event ev;
  h->lastHeartbeatTime = VBase::CTime::GetCurTime();
  int rc = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(ev.bits & kRimeEventPackageReady) && rc == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    rc = rimeclt_api_gate_update(h, &ev);
  }
  ASSERT_EQ(rc, 0);
  rimeclt_gate_recv_msg msg;
  ASSERT_EQ(Recv(&msg), 0);
  EXPECT_EQ(std::string(msg.data, size_t(msg.length)), "last");
  rc = kRimeErrPkgIncomplete;
  while (rc == kRimeErrPkgIncomplete && std::chrono::steady_clock::now() < deadline)
    rc = Recv(&msg);
  EXPECT_EQ(rc, kRimeErrPeerClosed);
  EXPECT_EQ(Recv(&msg), kRimeErrPeerClosed);
  EXPECT_EQ(Send("x"), kRimeErrAssert);
  EXPECT_EQ(rimeclt_api_gate_update(h, &ev), kRimeErrInvalidHandle);
}

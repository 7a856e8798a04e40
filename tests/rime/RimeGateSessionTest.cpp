// Gate sessions over loopback against a scripted server end: login, data both ways, heartbeat
// and ticket renewal, token refresh, logout, the queue, the stop notice and resume. Every
// package the client sends is compared with a vector laid out by hand from the wire tables.
#include "rime/RimeGateTestSupport.h"

using namespace rime_test;
using namespace rimeclt;

namespace {

// The head bytes 4..32+n of a plain package as hex, for comparison with hand vectors.
std::string HeadHex(const Bytes& plain) {
  return Hex(Bytes(plain.begin(), plain.begin() + 33 + plain[20]));
}

}  // namespace

TEST_F(GateFixture, LoginRequestCarriesTicketServiceNameAndSealedData) {
  LogIn();
  const Bytes& req = loginReq;
  // Plain control head with the service name as route name; seq 0, session id 0.
  const Bytes body(req.begin() + 33 + kServiceName.size(), req.end());
  HandPkg hand;
  hand.cmd = 1001;
  hand.routeName = kServiceName;
  hand.bodyLen = uint32_t(body.size());
  hand.body = body;
  EXPECT_EQ(Hex(req), Hex(hand.Build()));
  EXPECT_EQ(Hex(Bytes(body.begin(), body.begin() + 2)), "aa06");  // login_req, field 101

  const rime::RimeMsg msg = BodyOf(req);
  EXPECT_EQ(msg.login_req().ct_login_ticket(), kTicketBytes);
  const std::string sealed = msg.login_req().ct_login_req_data();
  const Bytes open = OpenPadded(Key16(kLoginKey), Bytes(sealed.begin(), sealed.end()));
  rime::LoginReqData data;
  ASSERT_TRUE(data.ParseFromArray(open.data(), int(open.size())));
  EXPECT_EQ(data.uid(), kUid);
  EXPECT_EQ(data.seq_no(), 0u);
  EXPECT_EQ(data.open_id(), "open-id-7");

  // What the login answer left: session id, ticket as base64url text, the head's route id.
  EXPECT_EQ(h->sessionId, kSessionId);
  EXPECT_EQ(std::string(h->sessionTicket.data(), size_t(h->sessionTicket.GetLength())),
            B64(kSessionTicketBytes));
  EXPECT_EQ(rimeclt_api_gate_get_route_id(h), 0x55);
  EXPECT_STREQ(rimeclt_api_gate_get_remote_ip(h), "127.0.0.1");
}

TEST_F(GateFixture, WholeSessionPackagesMatchHandVectorsAndNoSecretIsLogged) {
  LogIn();
  const Bytes sessionKey = Key16(kSessionKey);

  // Data "hi" with metadata a->b: encrypted with the session key, LZ4-compressed (limit 0).
  VBase::VDictionary metadata;
  metadata.Set("a", "b");
  ASSERT_EQ(SendData("hi", &metadata), 0);
  const Bytes dataWire = server.ReadPkg();
  ASSERT_GE(dataWire.size(), 4u);
  EXPECT_EQ(dataWire[0], 0x22);
  EXPECT_EQ(GetBe(dataWire.data() + 1, 3), dataWire.size());
  const Bytes dataPlain = PlainOf(dataWire, sessionKey);
  EXPECT_EQ(Hex(dataPlain), Hex(FromHex("22 00002B 12 00 0008 00000001 0A0B0C0D01020304 00 "
                                        "FFFFFFFFFFFFFFFF 00000002 0A060A0161120162 6869")));

  // The server's answer: a data package of type 3, route "echo"/9, metadata x->yz, sealed
  // and compressed the same way.
  HandPkg echo;
  echo.crypto = 2;
  echo.compress = 2;
  echo.msgType = 3;
  echo.cmd = 9;
  echo.routeName = "echo";
  echo.routeId = 9;
  echo.body = FromHex("0A070A0178120279 7A");
  const std::string payload = "payload-bytes-payload-bytes";
  echo.body.insert(echo.body.end(), payload.begin(), payload.end());
  echo.bodyLen = uint32_t(payload.size());
  Bytes plain = echo.Build();
  Bytes packed(4096);
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()) + 4,
                                     reinterpret_cast<char*>(packed.data()), int(plain.size() - 4),
                                     int(packed.size()));
  Bytes compressed = {plain[0], 0, 0, 0};
  compressed.insert(compressed.end(), packed.begin(), packed.begin() + n);
  ASSERT_TRUE(server.Write(EncryptPkg(sessionKey, compressed)));
  rimeclt_gate_recv_msg got = {};
  ASSERT_EQ(RecvNext(&got), 0);
  EXPECT_EQ(got.msg_type, 3);
  EXPECT_EQ(std::string(got.data, size_t(got.length)), payload);
  EXPECT_EQ(std::string(got.route_name, size_t(got.route_name_len)), "echo");
  EXPECT_EQ(got.route_id, 9);
  ASSERT_NE(got.metadata, nullptr);
  EXPECT_STREQ(got.metadata->CStringForKey("x"), "yz");

  // Heartbeat after 20 s: the plain control package DA 06 00 with the next seq.
  FakeNow() += 20;
  ASSERT_EQ(UpdateUntil(kRimeEventSendRoom), 0);
  const Bytes beat = server.ReadPkg();
  EXPECT_EQ(Hex(beat), Hex(FromHex("11 000024 11 00 03EF 00000002 0A0B0C0D01020304 00 "
                                   "FFFFFFFFFFFFFFFF 00000003 DA0600")));
  // Its answer renews the ticket: the receive handles it (1), the next update reports 0x08.
  rime::RimeMsg rsp;
  rsp.mutable_heartbeat_rsp()->set_ct_session_ticket(kRenewedTicketBytes);
  ASSERT_TRUE(server.Write(ControlPkg(1008, rsp)));
  ASSERT_EQ(RecvNext(&got), kRimeControlHandled);
  ASSERT_EQ(UpdateUntil(kRimeEventTicketRenewed), 0);
  EXPECT_EQ(std::string(h->sessionTicket.data(), size_t(h->sessionTicket.GetLength())),
            B64(kRenewedTicketBytes));

  // Token refresh: cmd 1019 with token and expiry.
  const std::string token = kToken;
  ASSERT_EQ(rimeclt_api_refresh_token(h, token.c_str(), 1234567), 0);
  const Bytes refresh = server.ReadPkg();
  ASSERT_GE(refresh.size(), 33u);
  EXPECT_EQ(Hex(Bytes(refresh.begin() + 4, refresh.begin() + 12)), "110003fb00000003");
  const rime::RimeMsg refreshMsg = BodyOf(refresh);
  EXPECT_EQ(refreshMsg.refresh_token_req().token(), token);
  EXPECT_EQ(refreshMsg.refresh_token_req().token_expire(), 1234567);

  // Stop logs out (1005, logout_req {} = CA 06 00) and closes.
  ASSERT_EQ(rimeclt_api_gate_stop(h), 0);
  EXPECT_EQ(Hex(server.ReadPkg()), Hex(FromHex("11 000024 11 00 03ED 00000004 0A0B0C0D01020304 00 "
                                               "FFFFFFFFFFFFFFFF 00000003 CA0600")));
  EXPECT_TRUE(server.PeerClosed());
  EXPECT_EQ(h->state, kRimeStateStopped);

  // TearDown checks that nothing secret reached the log; the log holds the whole session.
  EXPECT_GT(log.Count("send login msg succ"), 0u);
  EXPECT_GT(log.Count("recv rime sys cmd:1008"), 0u);
}

// A login answer that does not parse names its fields in the log: the tip leaves out the
// session ticket and every other ct_ field.
TEST_F(GateFixture, ParseFailureTipLeavesTicketsOut) {
  ASSERT_EQ(rimeclt_api_gate_start(h), 0);
  ASSERT_TRUE(server.Accept());
  ASSERT_EQ(UpdateUntil(0, kRimeStateStarting), 0);
  server.ReadPkg();
  rime::RimeMsg msg = LoginRsp(5, 0, false, kSessionKey, Key16(kLoginKey));
  msg.mutable_heartbeat_rsp()->set_ct_session_ticket(kRenewedTicketBytes);
  std::string body = msg.SerializeAsString();
  body += "\x0f";  // a field with an invalid wire type ends the parse
  HandPkg pkg;
  pkg.cmd = 1002;
  pkg.body.assign(body.begin(), body.end());
  ASSERT_TRUE(server.Write(pkg.Build()));
  EXPECT_EQ(UpdateUntil(kRimeEventConnectResult), kRimeErrUnpack);
  const std::string text = log.Text();
  EXPECT_NE(text.find("unpack RimeMsg failed, tip:"), std::string::npos);
  EXPECT_NE(text.find("result: 5"), std::string::npos);  // the tip shows what was read
  EXPECT_EQ(text.find("ct_"), std::string::npos);
  for (const std::string& secret : {kSessionTicketBytes, kRenewedTicketBytes}) {
    EXPECT_EQ(text.find(secret), std::string::npos);
  }
}

TEST_F(GateFixture, LoginRefusalsReportThroughTheConnectResult) {
  struct Case {
    const char* name;
    int result, biz;
    std::string sessionKey;
    bool breakSeal;
    int a, b, c;
  } cases[] = {
      {"business refusal", 0, 7, kSessionKey, false, 0, 0, 7},
      {"server refusal", 3, 0, kSessionKey, false, 3, 0, 0},
      {"sealed data not whole blocks", 4, 0, kSessionKey, true, 4, kRimeErrDecrypt, 0},
      // A session key of fewer than 16 bytes is refused, never read past its end.
      {"short session key", 0, 0, "short-key", false, 0, kRimeErrEncrypt, 0},
  };
  for (const Case& c : cases) {
    if (h->state != kRimeStateNone) {
      ASSERT_EQ(rimeclt_api_gate_stop(h), 0) << c.name;
    }
    server.CloseClient();
    ASSERT_EQ(rimeclt_api_gate_start(h), 0);
    ASSERT_TRUE(server.Accept()) << c.name;
    ASSERT_EQ(UpdateUntil(0, kRimeStateStarting), 0) << c.name;
    server.ReadPkg();
    rime::RimeMsg msg = LoginRsp(c.result, c.biz, false, c.sessionKey, Key16(kLoginKey));
    if (c.breakSeal) msg.mutable_login_rsp()->mutable_ct_login_rsp_data()->append("x");
    ASSERT_TRUE(server.Write(ControlPkg(1002, msg)));
    ASSERT_EQ(UpdateUntil(kRimeEventConnectResult), 0) << c.name;
    EXPECT_EQ(ev.a, c.a) << c.name;
    EXPECT_EQ(ev.b, c.b) << c.name;
    EXPECT_EQ(ev.c, c.c) << c.name;
    EXPECT_EQ(h->state, kRimeStateStarting) << c.name;
    EXPECT_FALSE(h->sessionKeyInstalled) << c.name;
    EXPECT_EQ(h->sessionTicket.GetLength(), 0) << c.name;
  }
}

TEST_F(GateFixture, QueueEventsCarryPositionTotalRemainingAndQueryEvery30Seconds) {
  LogIn(true);
  // A data message is refused while queueing.
  EXPECT_EQ(SendData("x"), kRimeErrNotFinished);
  auto lineup = [](uint32_t pos, uint32_t total, uint32_t remain) {
    rime::RimeMsg msg;
    msg.mutable_get_lineup_rsp()->set_pos(pos);
    msg.mutable_get_lineup_rsp()->set_total(total);
    msg.mutable_get_lineup_rsp()->set_remain_sec(remain);
    return ControlPkg(1012, msg);
  };
  ASSERT_TRUE(server.Write(lineup(15, 40, 90)));
  ASSERT_EQ(UpdateUntil(kRimeEventQueueInfo), 0);
  EXPECT_EQ(ev.a, 15);
  EXPECT_EQ(ev.b, 40);
  EXPECT_EQ(ev.c, 90);
  // The first notice is answered at once: get_lineup_req {} = FA 06 00 under cmd 1011.
  EXPECT_EQ(Hex(server.ReadPkg()), Hex(FromHex("11 000024 11 00 03F3 00000001 0A0B0C0D01020304 00 "
                                               "FFFFFFFFFFFFFFFF 00000003 FA0600")));
  FakeNow() += 10;
  ASSERT_TRUE(server.Write(lineup(3, 40, 20)));
  ASSERT_EQ(UpdateUntil(kRimeEventQueueInfo), 0);
  EXPECT_EQ(ev.a, 3);
  EXPECT_TRUE(server.ReadPkg(200).empty());  // 10 s after the last query: none
  FakeNow() += 20;
  ASSERT_TRUE(server.Write(lineup(2, 40, 10)));
  ASSERT_EQ(UpdateUntil(kRimeEventQueueInfo), 0);
  const Bytes query = server.ReadPkg();
  ASSERT_GE(query.size(), 8u);
  EXPECT_EQ(GetBe(query.data() + 6, 2), 1011u);
  ASSERT_TRUE(server.Write(lineup(0, 40, 0)));
  ASSERT_EQ(UpdateUntil(kRimeEventConnectResult), 0);
  EXPECT_EQ(ev.a, 0);
  EXPECT_EQ(ev.b, 0);
  EXPECT_EQ(ev.c, 0);
  EXPECT_EQ(h->state, kRimeStateDone);
}

TEST_F(GateFixture, StopNoticeReachesTheOwnerInTheDoneState) {
  LogIn();
  rime::RimeMsg msg;
  msg.mutable_disconn_rsp()->set_code(42);
  msg.mutable_disconn_rsp()->set_reason("bye");
  ASSERT_TRUE(server.Write(ControlPkg(1016, msg)));
  rimeclt_gate_recv_msg got = {};
  EXPECT_EQ(RecvNext(&got), kRimeErrPeerStopped);
  int32_t code = -1, reason = -1;
  const char* text = nullptr;
  ASSERT_EQ(rimeclt_api_gate_query_stopped(h, &code, &reason, &text), 0);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(reason, 0);
  EXPECT_STREQ(text, "");
}

TEST_F(GateFixture, StopNoticeWhileQueueingIsSwallowedByUpdate) {
  LogIn(true);
  rime::RimeMsg msg;
  msg.mutable_disconn_rsp()->set_code(8);
  ASSERT_TRUE(server.Write(ControlPkg(1016, msg)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(h->flags & kRimeFlagStopped) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(rimeclt_api_gate_update(h, &ev), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int32_t code = 0, reason = 0;
  ASSERT_EQ(rimeclt_api_gate_query_stopped(h, &code, &reason, nullptr), 0);
  EXPECT_EQ(code, 8);
}

TEST_F(GateFixture, ResumeSendsTheKeptTicketSealedWithTheSessionKey) {
  LogIn();
  ASSERT_EQ(SendData("before"), 0);
  server.ReadPkg();
  ASSERT_EQ(rimeclt_api_gate_stop(h), 0);
  server.ReadPkg();                                      // logout
  ASSERT_EQ(rimeclt_api_gate_init_buffer(h, 20000), 0);  // a fresh set before the resume
  EXPECT_EQ(h->recvBlock.capacity, 2 * (20000 + 192));
  ASSERT_EQ(rimeclt_api_gate_reconnect(h, server.Url().c_str()), 0);
  ASSERT_TRUE(server.Accept());
  ASSERT_EQ(UpdateUntil(0, kRimeStateReconnecting), 0);
  const Bytes req = server.ReadPkg();
  ASSERT_GE(req.size(), 33u);
  // cmd 1003, seq 1 (the inner seq_no took 0), session id 0 in the head.
  EXPECT_EQ(HeadHex(req).substr(8, 34), Hex(FromHex("11 00 03EB 00000001 0000000000000000 00")));
  const rime::RimeMsg msg = BodyOf(req);
  EXPECT_EQ(msg.reconn_req().ct_session_ticket(), kSessionTicketBytes);
  const std::string sealed = msg.reconn_req().ct_reconn_req_data();
  const Bytes open = OpenPadded(Key16(kSessionKey), Bytes(sealed.begin(), sealed.end()));
  rime::ReconnReqData data;
  ASSERT_TRUE(data.ParseFromArray(open.data(), int(open.size())));
  EXPECT_EQ(data.uid(), kUid);
  EXPECT_EQ(data.session_id(), kSessionId);
  EXPECT_EQ(data.seq_no(), 0u);

  rime::RimeMsg rsp;
  rsp.mutable_reconn_rsp()->set_code(0);
  ASSERT_TRUE(server.Write(ControlPkg(1004, rsp)));
  ASSERT_EQ(UpdateUntil(kRimeEventConnectResult), 0);
  EXPECT_EQ(ev.a, 0);
  EXPECT_EQ(ev.b, 0);
  EXPECT_EQ(h->state, kRimeStateDone);
  // The next package carries the resume request's seq again.
  FakeNow() += 25;
  ASSERT_EQ(UpdateUntil(kRimeEventSendRoom), 0);
  const Bytes beat = server.ReadPkg();
  ASSERT_GE(beat.size(), 12u);
  EXPECT_EQ(GetBe(beat.data() + 8, 4), 1u);
  EXPECT_EQ(GetBe(beat.data() + 6, 2), 1007u);
}

TEST_F(GateFixture, RefusedResumeClearsTheKeptTicket) {
  LogIn();
  ASSERT_EQ(rimeclt_api_gate_stop(h), 0);
  ASSERT_EQ(rimeclt_api_gate_reconnect(h, server.Url().c_str()), 0);
  ASSERT_TRUE(server.Accept());
  ASSERT_EQ(UpdateUntil(0, kRimeStateReconnecting), 0);
  server.ReadPkg();
  rime::RimeMsg rsp;
  rsp.mutable_reconn_rsp()->set_code(5);
  rsp.mutable_reconn_rsp()->set_biz_code(6);
  ASSERT_TRUE(server.Write(ControlPkg(1004, rsp)));
  ASSERT_EQ(UpdateUntil(kRimeEventConnectResult), 0);
  EXPECT_EQ(ev.a, 5);
  EXPECT_EQ(ev.b, 0);
  EXPECT_EQ(ev.c, 6);
  EXPECT_EQ(h->state, kRimeStateReconnecting);
  EXPECT_EQ(h->sessionTicket.GetLength(), 0);
}

// A handle that never logged in has no session key: a resume is refused before any byte is
// sent (never encrypted with a zero or login key).
TEST_F(GateFixture, ResumeWithoutLoginIsRefused) {
  ASSERT_EQ(
      rimeclt_api_gate_set_reconnect_data(h, B64(kSessionTicketBytes).c_str(), kUid, kSessionId),
      0);
  EXPECT_EQ(rimeclt_api_gate_reconnect(h, server.Url().c_str()), kRimeErrNotReadyForResume);
  EXPECT_STREQ(rimeclt_error_text(kRimeErrNotReadyForResume), "not ready for resume");
  EXPECT_FALSE(server.Accept(100));
  // Also after a login that failed: the login key is not a session key.
  ASSERT_EQ(rimeclt_api_gate_start(h), 0);
  ASSERT_TRUE(server.Accept());
  ASSERT_EQ(UpdateUntil(0, kRimeStateStarting), 0);
  server.ReadPkg();
  ASSERT_TRUE(server.Write(ControlPkg(1002, LoginRsp(0, 9, false, kSessionKey, Key16(kLoginKey)))));
  ASSERT_EQ(UpdateUntil(kRimeEventConnectResult), 0);
  EXPECT_EQ(rimeclt_api_gate_reconnect(h, server.Url().c_str()), kRimeErrNotReadyForResume);
}

TEST_F(GateFixture, ShortLoginKeyIsRefusedAtConnect) {
  rimeclt_api_gate_set_login_key(h, "fifteen-bytes!!");
  EXPECT_EQ(rimeclt_api_gate_start(h), kRimeErrSetKey);
  rimeclt_api_gate_set_login_key(h, "");
  EXPECT_EQ(rimeclt_api_gate_connect(h, server.Url().c_str()), kRimeErrSetKey);
  EXPECT_FALSE(server.Accept(100));
}

TEST_F(GateFixture, EmptyLoginTicketFailsWhenTheConnectCompletes) {
  rimeclt_api_gate_set_login_ticket(h, "");
  ASSERT_EQ(rimeclt_api_gate_start(h), 0);
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(UpdateUntil(0, kRimeStateStarting), kRimeErrGateAddress);
  EXPECT_EQ(h->state, kRimeStateConnecting);
  EXPECT_TRUE(server.ReadPkg(200).empty());
}

// Sequence numbers are unsigned 32-bit and wrap from FFFFFFFF to 0.
TEST_F(GateFixture, SequenceCounterWrapsUnsigned) {
  LogIn();
  rimeclt_api_gate_init_encrypt(h, 0);
  h->seq = 0xFFFFFFFFu;
  ASSERT_EQ(SendData("one"), 0);
  ASSERT_EQ(SendData("two"), 0);
  const Bytes first = server.ReadPkg();
  const Bytes second = server.ReadPkg();
  ASSERT_GE(first.size(), 12u);
  ASSERT_GE(second.size(), 12u);
  EXPECT_EQ(first[0], 0x12);  // plain, compressed
  const Bytes one = PlainOf(first, {});
  const Bytes two = PlainOf(second, {});
  EXPECT_EQ(Hex(Bytes(one.begin() + 8, one.begin() + 12)), "ffffffff");
  EXPECT_EQ(Hex(Bytes(two.begin() + 8, two.begin() + 12)), "00000000");
  EXPECT_EQ(h->seq, 1u);
}

// The login service name is the login request's route name: up to 127 bytes travel whole, a
// longer one is refused when the request is built, and nothing is sent.
TEST_F(GateFixture, LoginServiceNameLimits) {
  const std::string longest(127, 's');
  rimeclt_api_gate_set_login_service_name(h, longest.c_str());
  ASSERT_EQ(rimeclt_api_gate_start(h), 0);
  ASSERT_TRUE(server.Accept());
  ASSERT_EQ(UpdateUntil(0, kRimeStateStarting), 0);
  const Bytes req = server.ReadPkg();
  ASSERT_GE(req.size(), 33u + 127);
  EXPECT_EQ(req[20], 127);
  EXPECT_EQ(std::string(req.begin() + 21, req.begin() + 21 + 127), longest);

  ASSERT_EQ(rimeclt_api_gate_stop(h), 0);
  server.CloseClient();
  rimeclt_api_gate_set_login_service_name(h, std::string(128, 's').c_str());
  ASSERT_EQ(rimeclt_api_gate_start(h), 0);
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(UpdateUntil(0, kRimeStateStarting), kRimeErrInvalidArgument);
  EXPECT_EQ(h->state, kRimeStateConnecting);
  EXPECT_TRUE(server.ReadPkg(200).empty());
}

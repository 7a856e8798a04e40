// How connections end: the local close, the peer's RST, a failed send, the keep-alive time-out,
// and what an ended connection still does (nothing).

#include "TcpFixture.h"
#include "base/storage/log/Log.h"
#include "lwip/core/MemPool.h"

namespace tcp_test {
namespace {

// Ends an established connection in different ways and checks the recorded close reason, the error
// callback and what is still sent. An ended pcb stays readable until its owner unlinks and closes
// it, and even then it is freed only by a later stack turn. The tests therefore read the pcb
// straight after a close, but only the manager's counters once the loop has run. Later fixtures
// cover a write that runs out of segments and the log lines of a closing connection.
class Close : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    m_pcb = Established();
    ASSERT_NE(m_pcb, nullptr);
  }
  // Queues n bytes and starts sending them under one hold of the mutex. The length is passed as 16
  // bits, so n must not exceed 65535.
  void Write(size_t n) {
    velmar::cmn_mutex_guard guard(&m_mutex);
    std::string data(n, 'q');
    ASSERT_EQ(tcp_write(m_pcb, data.data(), static_cast<uint16_t>(n), 1), 0);
    tcp_output(m_pcb);
  }
  // The socket object lets go of the connection and closes it.
  void SocketClose() {
    // Both steps share one hold of the mutex, so no other holder meets a pcb that is unlinked but
    // not yet closed.
    velmar::cmn_mutex_guard guard(&m_mutex);
    m_pcb->m_socket_link.unlink();
    tcp_close(m_pcb);
  }
};

TEST_F(Close, ALocalCloseSendsNothingFreesTheQueuesAndThePcbOneMsLater) {
  Write(1500);
  uint32_t live = Mgr()->m_session_count;
  SocketClose();
  uint32_t sent = Mgr()->m_udp_send_count;
  EXPECT_EQ(m_pcb->state, CLOSED);
  EXPECT_TRUE(m_pcb->m_unsent.empty());
  EXPECT_TRUE(m_pcb->unacked.empty());
  EXPECT_EQ(m_pcb->m_stat.m_close_reason, m_error_close_normal);
  // The session still counts here because freeing is deferred. After the next RunFor the pcb is
  // gone and must not be read.
  EXPECT_EQ(Mgr()->m_session_count, live);
  RunFor(3);
  EXPECT_EQ(Mgr()->m_session_count, live - 1);
  // Fifteen seconds is longer than the 10 s keep-alive interval, so a timer that outlived the
  // close would show up as a send.
  RunFor(15000);
  EXPECT_EQ(Mgr()->m_udp_send_count, sent);
}

struct EventCase {
  const char* name;
  int reason;
};

class EndedByEvent : public Close, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EndedByEvent, StopsTimersAndOutputAtOnceAndReportsOnce) {
  Write(1500);
  RunFor(20);
  if (GetParam().reason == m_error_close_by_peer_rst) {
    // Any sequence number is taken.
    Send(FromServer(peer::kRst, 123456789, 0));
  } else {
    m_net.Path({kClientHost, 0}, kServer).FailSend(lwip_test::Pick::All(), ENETUNREACH);
    // The write itself still succeeds; the failure comes up in the output pass and reaches the
    // test through the error callback.
    Write(100);
  }
  ASSERT_TRUE(Run([&] { return !m_errors.empty(); }, 100));
  size_t sent = m_peer.Received().size();
  uint32_t sends =
      Mgr()->m_tcp.segment_sends + Mgr()->m_tcp.acks_sent + Mgr()->m_tcp.keepalives_sent;
  EXPECT_EQ(m_pcb->m_stat.m_close_reason, GetParam().reason);
  EXPECT_TRUE(m_pcb->ended());
  // Data for it finds no connection now; nothing of its own is sent again.
  SendData(kPeerIss + 1, "late");
  // Longer than both the 10 s probe interval and the 60 s keep-alive time-out, so neither may act
  // on the ended connection.
  RunFor(70000);
  EXPECT_EQ(Mgr()->m_tcp.segment_sends + Mgr()->m_tcp.acks_sent + Mgr()->m_tcp.keepalives_sent,
            sends);
  EXPECT_TRUE(m_received.empty());
  // Both events report the same ERR_RST, exactly once; only the close reason tells them apart.
  EXPECT_EQ(m_errors, std::vector<int>{ERR_RST});
  // Only the RST answering the late data left the client.
  EXPECT_LE(m_peer.Received().size(), sent + 1);
  // The socket object's close frees it; the first reason stays.
  uint32_t live = Mgr()->m_session_count;
  SocketClose();
  EXPECT_EQ(m_pcb->m_stat.m_close_reason, GetParam().reason);
  RunFor(3);
  EXPECT_EQ(Mgr()->m_session_count, live - 1);
}

INSTANTIATE_TEST_SUITE_P(Events, EndedByEvent,
                         ::testing::Values(EventCase{"peer_rst", m_error_close_by_peer_rst},
                                           EventCase{"send_failure",
                                                     m_error_close_socket_write_error}),
                         [](const ::testing::TestParamInfo<EventCase>& i) { return i.param.name; });

// The socket object closes the connection from inside its error callback, in the middle of
// the output pass whose send failed.
TEST_F(Close, AnErrorCallbackMayCloseInsideTheFailingSend) {
  // A lambda without captures can still reach a static, which is what a plain function pointer
  // needs. The assignment stands apart so that a repeated run gets the new pcb.
  static tcp_pcb* s_pcb = nullptr;
  s_pcb = m_pcb;
  tcp_err(m_pcb, [](void*, int) {
    // This runs while Write holds m_mutex, so it closes directly and does not go through
    // SocketClose, which would lock again.
    s_pcb->m_socket_link.unlink();
    tcp_close(s_pcb);
  });
  m_net.Path({kClientHost, 0}, kServer).FailSend(lwip_test::Pick::All(), ENETUNREACH);
  uint32_t live = Mgr()->m_session_count;
  Write(1500);
  // The pcb is still readable after the callback closed it: deferred freeing is also what lets the
  // output pass return through it.
  EXPECT_EQ(m_pcb->m_stat.m_close_reason, m_error_close_socket_write_error);
  RunFor(3);
  EXPECT_EQ(Mgr()->m_session_count, live - 1);
}

TEST_F(Close, AKeepAliveProbeGoesOutAfterTenQuietSeconds) {
  Write(100);
  // Acknowledging the data leaves nothing to retransmit, so the next segment out can only be the
  // probe.
  SendAck(m_pcb->snd_nxt);
  RunFor(5);
  uint64_t last_out = 0;
  for (const peer::Inbound& in : m_peer.Received()) last_out = in.atMs;
  // A probe is an empty ACK whose sequence number lies one below snd_nxt, which sets it apart from
  // an ordinary ACK.
  auto probe = [&](const peer::Inbound& in) {
    return in.ok() && in.segment().flags == peer::kAck && in.segment().payload.empty() &&
           in.segment().seq == m_pcb->snd_nxt - 1;
  };
  ASSERT_TRUE(Run([&] { return m_peer.Count(probe) == 1; }, 11000));
  EXPECT_NEAR(static_cast<double>(m_peer.Last(probe)->atMs - last_out), 10000, 10);
  EXPECT_EQ(m_peer.Last(probe)->segment().ack, kPeerIss + 1);
  // Probes repeat every 10 s while nothing else is sent.
  ASSERT_TRUE(Run([&] { return m_peer.Count(probe) == 2; }, 10100));
}

TEST_F(Close, AnsweredProbesKeepTheConnectionUnansweredOnesEndItAfter60s) {
  // The server answers every probe with an ACK.
  int answer = m_peer.On(
      [&](const peer::Inbound& in) { return in.ok() && in.segment().seq == m_pcb->snd_nxt - 1; },
      [&](peer::ScriptedPeer&, const peer::Inbound&) { SendAck(m_pcb->snd_nxt); });
  // Ninety seconds passes the 60 s limit, so the connection survives only because the answers
  // restart it.
  RunFor(90000);
  EXPECT_TRUE(m_errors.empty());
  EXPECT_EQ(m_pcb->state, ESTABLISHED);
  m_peer.Remove(answer);
  uint64_t start = m_clock.NowMs();
  ASSERT_TRUE(Run([&] { return !m_errors.empty(); }, 61000));
  // The limit runs from the last answer, which may be up to one 10 s probe interval old at
  // removal. If it came 7 s earlier, the end comes after about 53 s.
  EXPECT_NEAR(static_cast<double>(m_clock.NowMs() - start), 60000, 10000);
  EXPECT_EQ(m_pcb->m_stat.m_close_reason, m_error_close_keepalive_timeout);
}

TEST_F(Close, TheFirstReasonWins) {
  m_pcb->m_stat.set_error_reasion(m_error_close_keepalive_timeout);
  SocketClose();
  EXPECT_EQ(m_pcb->m_stat.m_close_reason, m_error_close_keepalive_timeout);
}

// The index is the numeric value of the reason, so this pins the order of the enumerators; values
// outside 0 to 5 read as Unknown.
TEST(CloseReasonNames, Table) {
  const char* const names[] = {"m_error_close_normal",
                               "m_error_close_by_peer_fin",
                               "m_error_close_by_peer_rst",
                               "m_error_close_write_error",
                               "m_error_close_keepalive_timeout",
                               "m_error_close_socket_write_error",
                               "Unknown"};
  for (int i = 0; i <= 6; ++i) EXPECT_STREQ(close_reason_name(i), names[i]) << i;
  EXPECT_STREQ(close_reason_name(-1), "Unknown");
}

// Pool mode with room for one connection's segments: 402.
class WriteRollback : public TcpTest {
 protected:
  // The record only points at m_config, so both are members and live as long as the fixture.
  const lwip_startup_record* Record() override {
    m_config.m_max_tcp_connections = 1;
    m_record.m_mem_config = &m_config;
    return &m_record;
  }
  mem_config m_config;
  lwip_startup_record m_record;
};

// Each 64000-byte write takes 128 segments of 500 bytes, so three use 384 of the 402. The fourth
// finds 18 left and must give them all back. The mutex is held throughout and nothing calls
// tcp_output, so the queue changes only through these writes.
TEST_F(WriteRollback, AWriteThatFailsPartWayQueuesNothing) {
  m_pcb = Established();
  ASSERT_NE(m_pcb, nullptr);
  ASSERT_TRUE(memp_pool_mode());
  velmar::cmn_mutex_guard guard(&m_mutex);
  std::string data(64000, 'z');
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tcp_write(m_pcb, data.data(), 64000, 1), 0);
  uint32_t tail = m_pcb->snd_tail;
  uint32_t segs = m_pcb->m_send_seg_count;
  ASSERT_EQ(segs, 384u);
  EXPECT_EQ(tcp_write(m_pcb, data.data(), 64000, 1), ERR_MEM);
  EXPECT_EQ(m_pcb->snd_tail, tail);
  EXPECT_EQ(m_pcb->m_send_seg_count, segs);
  EXPECT_EQ(seg_of(m_pcb->m_unsent.prev())->end_seqno(), tail);
  // The failed write leaves its reason on record although the connection goes on and takes the
  // next write.
  EXPECT_EQ(m_pcb->m_stat.m_close_reason, m_error_close_write_error);
  // What fits goes on at the same sequence number.
  EXPECT_EQ(tcp_write(m_pcb, data.data(), 500, 1), 0);
  EXPECT_EQ(seg_of(m_pcb->m_unsent.prev())->seqno(), tail);
}

}  // namespace
}  // namespace tcp_test

namespace tcp_test {
namespace {

// The log callback is a plain function without a context argument, so the lines are kept in a
// static that outlives each test.
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordLine(uint32_t, const char* line) { Lines().emplace_back(line); }
// Counts lines that contain the text, not occurrences: two in one line count once.
size_t Count(const std::string& part) {
  size_t n = 0;
  for (const std::string& line : Lines()) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

class CloseLog : public TcpTest {
 protected:
  void SetUp() override {
    // The lines of an earlier test are dropped first, and recording starts before the base SetUp
    // so that its lines are caught too.
    Lines().clear();
    VBase::SetLogCallback(&RecordLine);
    VBase::SetLogLevel(VBase::kLogInfo);
    TcpTest::SetUp();
  }
  void TearDown() override {
    TcpTest::TearDown();
    VBase::SetLogLevel(VBase::kLogError);
    VBase::SetLogCallback(nullptr);
  }
};

TEST_F(CloseLog, ALaterReasonIsRefusedAndTheSummaryNamesTheFirst) {
  tcp_pcb* pcb = Open();
  ASSERT_EQ(Connect(pcb), 0);
  // Nothing answers the connection attempt, so it ends by itself within 31 s, with the keep-alive
  // reason.
  ASSERT_TRUE(Run([&] { return !m_errors.empty(); }, 31000));
  // The searched texts repeat the log's own spelling letter for letter; changing a log line means
  // changing them as well.
  EXPECT_EQ(Count("Setting Close reasion for socket[4][m_error_close_keepalive_timeout]"), 1u);
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    pcb->m_socket_link.unlink();
    tcp_close(pcb);
  }
  // The close offers reason 0, normal, which is refused because 4 is already set.
  EXPECT_EQ(Count("Failed to overide error reasion[4] to [0]"), 1u);
  RunFor(3);
  EXPECT_EQ(Count("close for[4][m_error_close_keepalive_timeout]"), 1u);
  EXPECT_EQ(Count("m_total_send_segment_count:1 "), 1u);
  // The counters were logged every 5 s while it lived.
  EXPECT_GE(Count("Logging stat for"), 6u);
}

// A fresh pcb carries 6, the value for no reason yet. tcp_free prints the summary at once, so no
// loop round is needed.
TEST_F(CloseLog, ARecordWithoutReasonPrintsUnknown) {
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    tcp_free(tcp_alloc(kClientPriority));
  }
  EXPECT_EQ(Count("close for[6][Unknown]"), 1u);
}

}  // namespace
}  // namespace tcp_test

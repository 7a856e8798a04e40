// The per-second statistics reports: the text datagram and the report lines sent to
// `m_stat_url`, received here by a loopback UDP listener while the stack's time moves on the
// virtual clock.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "lwip/PassThroughIo.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/LwipStatReport.h"
#include "lwip/core/StackTurn.h"
#include "lwip/cu/Timer.h"
#include "lwip/support/VirtualClock.h"
#include "support/DebugCapture.h"

namespace {

using namespace velmar_p2p;

// 2026-01-01 00:00:00.045 UTC.
constexpr int64_t kStartMs = lwip_test::VirtualClock::kDefaultStartMs + 45;

// A datagram I/O whose sends and opens can be made to fail.
struct FailingIo : lwip_test::PassThroughIo {
  // Counts down per refused call: 2 makes the next two send_to calls fail, and the third goes
  // through to the real socket again.
  int fail_sends = 0;
  // Separate from fail_sends, so a test can combine a failed send with a failed attempt to open
  // the socket again.
  int fail_opens = 0;
  long send_to(int h, const void* d, size_t n, const sockaddr* to, socklen_t l) override {
    if (fail_sends > 0) {
      --fail_sends;
      // Failures are answered as a negative errno value. The base class is not called, so the
      // listener never sees this datagram.
      return -EPERM;
    }
    return PassThroughIo::send_to(h, d, n, to, l);
  }
  int open(int f, int t, int p) override {
    if (fail_opens > 0) {
      --fail_opens;
      return -EMFILE;
    }
    return PassThroughIo::open(f, t, p);
  }
};

// Fixture that ties the stack to a real loopback socket and a virtual clock. A test calls Start
// once, then for each further second moves the clock with NextSecond and collects the datagrams
// with Receive. Datagrams left unread stay queued in the listener and would be taken for those of
// the next second.
class StatReport : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    m_had_tz = tz != nullptr;
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (m_had_tz) m_old_tz = tz;
    // The expected lines hold literal stamps such as 2026-01-01_00:00:00.045, so the zone must not
    // depend on the machine that runs the test.
    setenv("TZ", "UTC", 1);
    tzset();

    m_listener = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(m_listener, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so the kernel picks a free one and parallel runs do not
    // collide. getsockname below reads back which port it was, for the URL.
    ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    m_url = "udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // The previous I/O object is kept so that TearDown can put it back. From here on the stack's
    // datagram calls pass through m_io and its failure counters.
    m_previous_io = velmar::set_datagram_io(&m_io);
  }

  void TearDown() override {
    // The stack is reset while m_io is still installed, and the previous I/O goes back before m_io
    // is destroyed with the fixture. The other order would leave a pointer to a dead object.
    lwip_reset();
    velmar::set_datagram_io(m_previous_io);
    // Removes the settings that Start wrote, so that they cannot leak into a later test.
    std::remove(kTunablesFileName);
    if (m_listener >= 0) close(m_listener);
    // A variable that was unset is removed again rather than set to an empty string, since the two
    // are different states for the C library.
    if (m_had_tz) {
      setenv("TZ", m_old_tz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Starts the stack with reports to the listener and runs the first per-second step (the
  // start-up's own, when the start-up runs it); answers that step's datagrams.
  std::vector<std::string> Start(bool reports, bool detail) {
    // reports and detail become the two JSON switches. The file is written and closed before
    // lwip_startup runs, so its content is complete by then.
    std::string json = "{\"m_stat_url\": \"" + m_url +
                       "\", \"m_whether_send_statistic\": " + (reports ? "true" : "false") +
                       ", \"m_do_stat\": " + (detail ? "true" : "false") + "}";
    FILE* f = std::fopen(kTunablesFileName, "wb");
    EXPECT_NE(f, nullptr);
    // Leaves by hand because gtest's ASSERT macros need a function returning void. The empty
    // answer then fails the size check in the tests that make one.
    if (f == nullptr) return {};
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
    EXPECT_TRUE(lwip_startup(nullptr));
    // An armed timer means the start-up has already run the first step. Running it again would
    // send a second set of datagrams and shift the line counters.
    if (velmar::GetTimeManager()->armed_count() == 0) lwip_mgr_on_stat_timer();
    EXPECT_EQ(velmar::GetTimeManager()->armed_count(), 1u);
    // Five datagrams are the text and four report lines; the detailed block makes six. With
    // reports off nothing is awaited, as Receive would sit out its full timeout.
    return reports ? Receive(detail ? 6 : 5) : std::vector<std::string>();
  }

  // Moves the clock one second on and runs a stack turn, which runs the statistics timer.
  void NextSecond() {
    // Moving the clock only makes the timer due; the turn that follows runs it. From 00:00:00.045
    // one call leads to lines stamped 00:00:01.045.
    m_clock.Advance(kStatIntervalMs);
    lwip_stack_turn(nullptr);
  }

  // Waits for count datagrams; a deadline of silence ends the wait.
  std::vector<std::string> Receive(size_t count) {
    std::vector<std::string> got;
    while (got.size() < count) {
      pollfd p = {m_listener, POLLIN, 0};
      // The 5000 ms are real time, not virtual, and start afresh for each datagram. A missing one
      // gives a short vector instead of a hang, so callers check the size before indexing.
      if (poll(&p, 1, 5000) <= 0) break;
      char buffer[8192];
      // One recv takes exactly one datagram, so the elements of the answer keep the datagram
      // boundaries. Anything beyond the buffer size would be cut off, and the buffer must stay
      // larger than the longest report.
      ssize_t n = recv(m_listener, buffer, sizeof buffer, 0);
      if (n < 0) break;
      got.emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Nothing arrives within a short real wait (used only where nothing may be sent).
  bool Silent() {
    pollfd p = {m_listener, POLLIN, 0};
    // Only a timeout counts as silence; a poll error answers -1 and so makes this false. A waiting
    // datagram is not consumed.
    return poll(&p, 1, 200) == 0;
  }

  // The counter of a report line ("[time]||N|...").
  static int CounterOf(const std::string& line) {
    size_t at = line.find("]||");
    if (at == std::string::npos) return -1;
    // Skips the three characters of "]||", and atoi stops at the next bar:
    // "[time]||12||stat_ack_time" gives 12. A line without the mark gives -1, which the callers'
    // check for a positive counter rejects.
    return std::atoi(line.c_str() + at + 3);
  }

  // Builds the expected line with its newline. The text constants begin with a bar of their own,
  // so counter 12 is followed by two bars: "]||12||stat_ack_time||0|".
  static std::string Line(const char* time, int counter, const std::string& text) {
    return std::string("[") + time + "]||" + std::to_string(counter) + "|" + text + "\n";
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so the stack starts,
  // runs and is reset on virtual time.
  lwip_test::VirtualClock m_clock{kStartMs};
  FailingIo m_io;
  velmar::DatagramIo* m_previous_io = nullptr;
  // Stays -1 until the socket exists, which tells TearDown whether there is anything to close.
  int m_listener = -1;
  std::string m_url;
  bool m_had_tz = false;
  std::string m_old_tz;
};

// Kept apart from ZeroText because a second without freed segments shows these zero buckets even
// when the running totals below them are not zero. Comparisons are byte for byte, so the padding
// matters.
const char kZeroBucketsPerSecond[] =
    "[  0~ 50] 0  [ 50~100] 0  [100~150] 0  [150~200] 0  [200~250] 0  [250~INF] 0  "
    "\tAverage Diff time per second:0.00\n"
    "      [0] 0        [1] 0        [2] 0        [3] 0        [4] 0      [>=5] 0  "
    "\tAverage Send times per second:0.00\n";

// These six counters are printed for the second only, without a running total.
const char kZeroLines[] =
    "gettimeofday_called_times per_second:0\n"
    "tcpwrite_called_times per_second:0\n"
    "m_tcp_keepalive_called_times_perperiod per_second:0\n"
    "m_tcp_output_segment_called_times_perperiod per_second:0\n"
    "m_retransmit_called_times_perperiod per_second:0\n"
    "m_tcp_output_called_times_perperiod per_second:0\n";

const char kSeparator[] =
    "\n================================================================================>\n";

// Text datagram for a second and totals that are all zero. The caller passes the whole pcb line,
// newline included.
std::string ZeroText(const char* pcb_failures) {
  return std::string(kSeparator) + "segnum_per_second:0\n" + kZeroBucketsPerSecond +
         "-------------------------\n"
         "segnum:0\n"
         "[  0~ 50] 0  [ 50~100] 0  [100~150] 0  [150~200] 0  [200~250] 0  [250~INF] 0  "
         "\tAverage Diff time:0.00\n"
         "      [0] 0        [1] 0        [2] 0        [3] 0        [4] 0      [>=5] 0  "
         "\tAverage Send times:0.00\n" +
         pcb_failures +
         "segment_create_failure_count:0 \t per_second:0\n"
         "big_rtt_count:0 \t\t per_second:0\n"
         "small_rtt_count:0 \t\t per_second:0\n"
         "big_diff_poll_called_count:0 \t per_second:0\n"
         "ack_count:0 \t\t per_second:0\n"
         "sack_count:0 \t\t per_second:0\n"
         "retransmit_count:0 \t\t per_second:0\n"
         "sendudp_count:0 \t\t per_second:0\n"
         "recvudp_count:0 \t\t per_second:0\n" +
         kZeroLines;
}

// Layout shared by the four report lines: name, number of samples, buckets, then the average with
// six decimals. Line adds the stamp and counter in front.
const char kZeroAckTime[] =
    "|stat_ack_time||0|[0~50] 0 |[50~100] 0 |[100~150] 0 |[150~200] 0 |[200~250] 0 "
    "|[250~300] 0 |0.000000";
const char kZeroSendCount[] =
    "|segemnt_send_count||0|[0] 0 |[1] 0 |[2] 0 |[3] 0 |[4] 0 |[5] 0 |0.000000";
const char kZeroRtt[] =
    "|rtt_distribution||0|[0~50] 0 |[50~100] 0 |[100~150] 0 |[150~200] 0 |[200~250] 0 "
    "|[250~300] 0 |[300~350] 0 |0.000000";
const char kZeroSegLife[] =
    "|seg_real_life_distribution||0|[0~50] 0 |[50~100] 0 |[100~150] 0 |[150~200] 0 "
    "|[200~250] 0 |[250~300] 0 |[300~350] 0 |0.000000";

// The counter is read from the first line, so the test relies on the numbering being consecutive
// and not on its starting value. Four lines use n to n+3 and the next second n+4 to n+7; the text
// datagram takes no number.
TEST_F(StatReport, AnEmptySecondSendsTheTextAndFourZeroLines) {
  std::vector<std::string> first = Start(true, false);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0], ZeroText("pcb_create_failure_count:0 \t per_second:0\n"));
  int n = CounterOf(first[1]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(first[1], Line("2026-01-01_00:00:00.045", n, kZeroAckTime));
  EXPECT_EQ(first[2], Line("2026-01-01_00:00:00.045", n + 1, kZeroSendCount));
  EXPECT_EQ(first[3], Line("2026-01-01_00:00:00.045", n + 2, kZeroRtt));
  EXPECT_EQ(first[4], Line("2026-01-01_00:00:00.045", n + 3, kZeroSegLife));

  // The next second, from the timer the step armed again.
  NextSecond();
  std::vector<std::string> second = Receive(5);
  ASSERT_EQ(second.size(), 5u);
  // The text carries neither a time nor a counter, so two empty seconds produce identical bytes.
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], Line("2026-01-01_00:00:01.045", n + 4, kZeroAckTime));
  EXPECT_EQ(second[4], Line("2026-01-01_00:00:01.045", n + 7, kZeroSegLife));
  // With the detailed block off, no sixth datagram may follow the five.
  EXPECT_TRUE(Silent());
}

TEST_F(StatReport, SegmentsBucketsTotalsAndTheRttHistogram) {
  std::vector<std::string> first = Start(true, false);
  ASSERT_EQ(first.size(), 5u);
  // The first step used four numbers, so the next second's ack time line carries the first counter
  // plus 4.
  int n = CounterOf(first[1]) + 4;
  // 260 ms after 7 transmissions: the open buckets; 20 ms after one: the first ones.
  lwip_stat_segment_freed(260, 7);
  lwip_stat_segment_freed(20, 1);
  // 400 lies above the highest labelled bound of 350, which checks that the last bucket also takes
  // larger samples.
  get_lwip()->m_rtt_hist.add(400);
  lwip_stat_pcb_create_failure();
  lwip_stat_pcb_create_failure();
  NextSecond();
  std::vector<std::string> got = Receive(5);
  ASSERT_EQ(got.size(), 5u);
  // The averages come from the raw samples, not the buckets: (260 + 20) / 2 = 140 ms and (7 + 1) /
  // 2 = 4 sends. This is the first second with segments, so totals and figures of the second
  // agree.
  EXPECT_EQ(got[0],
            std::string(kSeparator) +
                "segnum_per_second:2\n"
                "[  0~ 50] 1  [ 50~100] 0  [100~150] 0  [150~200] 0  [200~250] 0  [250~INF] 1  "
                "\tAverage Diff time per second:140.00\n"
                "      [0] 0        [1] 1        [2] 0        [3] 0        [4] 0      [>=5] 1  "
                "\tAverage Send times per second:4.00\n"
                "-------------------------\n"
                "segnum:2\n"
                "[  0~ 50] 1  [ 50~100] 0  [100~150] 0  [150~200] 0  [200~250] 0  [250~INF] 1  "
                "\tAverage Diff time:140.00\n"
                "      [0] 0        [1] 1        [2] 0        [3] 0        [4] 0      [>=5] 1  "
                "\tAverage Send times:4.00\n"
                "pcb_create_failure_count:2 \t per_second:2\n"
                "segment_create_failure_count:0 \t per_second:0\n"
                "big_rtt_count:0 \t\t per_second:0\n"
                "small_rtt_count:0 \t\t per_second:0\n"
                "big_diff_poll_called_count:0 \t per_second:0\n"
                "ack_count:0 \t\t per_second:0\n"
                "sack_count:0 \t\t per_second:0\n"
                "retransmit_count:0 \t\t per_second:0\n"
                "sendudp_count:0 \t\t per_second:0\n"
                "recvudp_count:0 \t\t per_second:0\n" +
                kZeroLines);
  const char* t = "2026-01-01_00:00:01.045";
  EXPECT_EQ(got[1], Line(t, n,
                         "|stat_ack_time||2|[0~50] 1 |[50~100] 0 |[100~150] 0 |[150~200] 0 "
                         "|[200~250] 0 |[250~300] 1 |140.000000"));
  // The 7 transmissions are counted in the bucket labelled [5], the last one, while the average
  // still uses 7.
  EXPECT_EQ(got[2], Line(t, n + 1,
                         "|segemnt_send_count||2|[0] 0 |[1] 1 |[2] 0 |[3] 0 |[4] 0 |[5] 1 "
                         "|4.000000"));
  EXPECT_EQ(got[3], Line(t, n + 2,
                         "|rtt_distribution||1|[0~50] 0 |[50~100] 0 |[100~150] 0 |[150~200] 0 "
                         "|[200~250] 0 |[250~300] 0 |[300~350] 1 |400.000000"));
  // Freeing segments through lwip_stat_segment_freed feeds the first two lines but not this
  // distribution.
  EXPECT_EQ(got[4], Line(t, n + 3, kZeroSegLife));

  // A second without freed segments: the totals stay (the counter total too, though the
  // counter grew in that second), the figures of the second and the histogram are cleared.
  lwip_stat_pcb_create_failure();
  NextSecond();
  got = Receive(5);
  ASSERT_EQ(got.size(), 5u);
  // The separator is made of equal signs, so the first run of dashes is the divider between the
  // figures of the second and the totals. The cut leaves only the former.
  EXPECT_EQ(got[0].substr(0, got[0].find("-----")),
            std::string(kSeparator) + "segnum_per_second:0\n" + kZeroBucketsPerSecond);
  EXPECT_NE(got[0].find("segnum:2\n[  0~ 50] 1  "), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("\tAverage Diff time:140.00\n"), std::string::npos);
  // The third failure shows in the second's figure, while the total remains at the 2 it had when
  // segments were last freed.
  EXPECT_NE(got[0].find("pcb_create_failure_count:2 \t per_second:1\n"), std::string::npos);
  EXPECT_EQ(got[1], Line("2026-01-01_00:00:02.045", n + 4, kZeroAckTime));
  EXPECT_EQ(got[3], Line("2026-01-01_00:00:02.045", n + 6, kZeroRtt));
}

// The figures of the second are what the stack's running counters grew by in that second;
// the ten with a total add them up.
TEST_F(StatReport, CountersOfTheSecondAreTheGrowthOfTheStackCounters) {
  Start(true, false);
  lwip_mgr* mgr = get_lwip();
  // Nearly every counter grows by its own multiple of k, so a figure taken from the wrong counter
  // shows up as a wrong number.
  auto bump = [&](uint32_t k) {
    mgr->m_tcp.rto_clamped_high += k;
    mgr->m_tcp.rto_clamped_low += 2 * k;
    mgr->m_tcp.acks_sent += 3 * k;
    mgr->m_tcp.sack_words_sent += 4 * k;
    mgr->m_tcp.fast_retransmits += 5 * k;
    mgr->m_tcp.datagrams_sent += 6 * k;
    mgr->m_tcp.datagrams_received += 7 * k;
    mgr->m_tcp.writes += 8 * k;
    mgr->m_tcp.keepalives_sent += 9 * k;
    mgr->m_tcp.segment_sends += 10 * k;
    mgr->m_tcp.timer_sends += 11 * k;
    // Deferrals are reported together with timer sends: 11k + k = 12k, which is the 24 expected on
    // the m_retransmit line for k = 2.
    mgr->m_tcp.timer_deferrals += k;
    for (uint32_t i = 0; i < 13 * k; ++i) lwip_stat_tcp_output();
    for (uint32_t i = 0; i < 14 * k; ++i) lwip_stat_clock_read();
    lwip_stat_segment_freed(10, 1);  // so that the second rolls up
  };
  bump(1);
  NextSecond();
  ASSERT_EQ(Receive(5).size(), 5u);
  // A different growth separates the two columns. For sack_words_sent the second shows 4 * 2 = 8
  // and the total 4 + 8 = 12; printing the running counter as the second's figure would give 12
  // twice.
  bump(2);
  NextSecond();
  std::vector<std::string> got = Receive(5);
  ASSERT_EQ(got.size(), 5u);
  std::string text = got[0];
  // Drops the segment buckets, which the freed segments have filled and other tests cover.
  text = text.substr(text.find("pcb_create_failure_count"));
  EXPECT_EQ(text,
            "pcb_create_failure_count:0 \t per_second:0\n"
            "segment_create_failure_count:0 \t per_second:0\n"
            "big_rtt_count:3 \t\t per_second:2\n"
            "small_rtt_count:6 \t\t per_second:4\n"
            "big_diff_poll_called_count:0 \t per_second:0\n"
            "ack_count:9 \t\t per_second:6\n"
            "sack_count:12 \t\t per_second:8\n"
            "retransmit_count:15 \t\t per_second:10\n"
            "sendudp_count:18 \t\t per_second:12\n"
            "recvudp_count:21 \t\t per_second:14\n"
            "gettimeofday_called_times per_second:28\n"
            "tcpwrite_called_times per_second:16\n"
            "m_tcp_keepalive_called_times_perperiod per_second:18\n"
            "m_tcp_output_segment_called_times_perperiod per_second:20\n"
            "m_retransmit_called_times_perperiod per_second:24\n"
            "m_tcp_output_called_times_perperiod per_second:26\n");
}

TEST_F(StatReport, ReportsOffSendNothingButStillClearTheSecond) {
  Start(false, false);
  // The counter grows while reports are off. The later report must show 0 for it, which proves
  // that the silent step took this growth into account.
  lwip_stat_pcb_create_failure();
  lwip_stat_segment_freed(30, 1);  // not counted while reports are off
  NextSecond();
  EXPECT_TRUE(Silent());
  // Reports switched on afterwards show a cleared second and untouched totals.
  lwip_mgr* mgr = get_lwip();
  // The switch and the socket are set directly on the running manager, as the settings file was
  // written before the start-up.
  mgr->m_whether_send_statistic = true;
  ASSERT_TRUE(mgr->m_stat_socket.open(mgr->m_stat_url.c_str()));
  NextSecond();
  std::vector<std::string> got = Receive(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], ZeroText("pcb_create_failure_count:0 \t per_second:0\n"));
  // The step arms its timer exactly once per run, with reports off as well as on.
  EXPECT_EQ(velmar::GetTimeManager()->armed_count(), 1u);
}

TEST_F(StatReport, DetailedBlockIsTheSixthDatagram) {
  std::vector<std::string> first = Start(true, true);
  ASSERT_EQ(first.size(), 6u);
  // A single sample gives 30 for average, minimum and maximum, and a variance of 0.
  lwip_stat_held_segment_freed(30);
  lwip_stat_tcp_process();
  lwip_stat_tcp_process();
  get_lwip()->m_small_rto_count = 3;
  NextSecond();
  std::vector<std::string> got = Receive(6);
  ASSERT_EQ(got.size(), 6u);
  // Begins at the equals sign, so it can follow the name of any running statistic that has no
  // samples.
  const char* zero_stat = "=[var|0.00|avg|0.00|min|0.00|max|0.00|]\n";
  std::string head =
      "Doing stat m_session_count[0] send[0] recv[0] avg_send_count[0.000000] rto_small[3]\n"
      "m_send_keepalive_count[0]\n"
      "m_send_empty_ack_count[0]\n"
      "m_tcp_output_segment_count[0]\n"
      "m_unacked_packet_count[0]\n"
      "m_retransmit_limit_reached[0]\n"
      "m_recv_limit_return[0]\n"
      "m_recv_done_return[0]\n"
      "m_call_lwip_poll_count[0]\n"
      "m_call_lwip_epoll_count[0]\n"
      "m_ooseq_max_length[0]\n"
      "m_total_duplicate_packet[0]\n"
      "m_duplicate_packet_count[0]\n"
      "m_wrong_server_sack_count[0]\n";
  std::string middle = std::string("m_avg_tcp_input_interval_ms") + zero_stat;
  std::string tail = std::string("m_rtt") + zero_stat + "m_rto" + zero_stat + "m_polltime" +
                     zero_stat +
                     "m_ip_input_count[0]\n"
                     "m_tcp_input_count[0]\n";
  std::string last =
      "m_tcp_receive_count[0]\n"
      "m_udp_send_error_count[0]\n"
      "m_keepalive_timeout[0]\n"
      "m_udp_recv_error_count[0]\n"
      "m_udp_bind_succ_count[0]\n"
      "m_udp_bind_fail_count[0]\n"
      "m_udp_send_succ_count[0]\n";
  // Only the lines this test changes are spelled out here; the unchanged parts are shared with the
  // comparison for the next second.
  EXPECT_EQ(got[5], head + middle +
                        "m_ooseq_stay_time_avg=[var|0.00|avg|30.00|min|30.00|max|30.00|]\n" + tail +
                        "m_tcp_process_count[2]\n" + last);
  // The next second: the running statistics of the second are cleared, the process count is
  // not; one stack turn (of 0 ms) is now in m_polltime.
  NextSecond();
  got = Receive(6);
  ASSERT_EQ(got.size(), 6u);
  // Same text as tail: one sample of 0 ms prints exactly like no sample at all.
  std::string polled = std::string("m_rtt") + zero_stat + "m_rto" + zero_stat +
                       "m_polltime=[var|0.00|avg|0.00|min|0.00|max|0.00|]\n"
                       "m_ip_input_count[0]\n"
                       "m_tcp_input_count[0]\n";
  // The first line is written anew because rto_small has gone back to 0; the rest of head is
  // reused from after its first newline.
  EXPECT_EQ(got[5], std::string("Doing stat m_session_count[0] send[0] recv[0] "
                                "avg_send_count[0.000000] rto_small[0]\n") +
                        head.substr(head.find('\n') + 1) + middle + "m_ooseq_stay_time_avg" +
                        zero_stat + polled + "m_tcp_process_count[2]\n" + last);
}

TEST_F(StatReport, FailedSendsReopenTheSocketAndKeepCounting) {
  std::vector<std::string> first = Start(true, false);
  ASSERT_EQ(first.size(), 5u);
  int n = CounterOf(first[1]) + 4;
  // Lost datagrams reopen the socket; the later lines carry the following counters.
  // Sends in order: text, ack time, send count, rtt, seg life. Lose the text and the ack
  // time line.
  m_clock.Advance(kStatIntervalMs);
  // Set between the clock step and the turn, so that exactly the first two sends of this step are
  // refused. The lost ack time line still uses up number n, and the first line to arrive carries n
  // + 1.
  m_io.fail_sends = 2;
  lwip_stack_turn(nullptr);
  std::vector<std::string> got = Receive(3);
  ASSERT_EQ(got.size(), 3u);
  const char* t = "2026-01-01_00:00:01.045";
  EXPECT_EQ(got[0], Line(t, n + 1, kZeroSendCount));
  EXPECT_EQ(got[1], Line(t, n + 2, kZeroRtt));
  EXPECT_EQ(got[2], Line(t, n + 3, kZeroSegLife));

  // A send that fails and a socket that cannot be opened again: the error is logged, the
  // step goes on, and the next line finds the socket closed, opens it and is lost too.
  test_support::DebugCapture log;
  m_io.fail_sends = 1;
  m_io.fail_opens = 1;
  NextSecond();
  got = Receive(3);
  ASSERT_EQ(got.size(), 3u);
  t = "2026-01-01_00:00:02.045";
  // The lost ack time line had number n + 4, so the first line received is n + 5.
  EXPECT_EQ(got[0], Line(t, n + 5, kZeroSendCount));
  EXPECT_EQ(got[2], Line(t, n + 7, kZeroSegLife));
  // Only the one refused open is logged; the next line's open succeeds and adds no second message.
  EXPECT_EQ(log.Count("stat_socket connect error"), 1u);
}

}  // namespace

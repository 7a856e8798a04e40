// The tunables file "velmar.json" in the working directory (each test process runs in a fresh
// one).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lwip/core/LwipMgr.h"
#include "lwip/core/StackTurn.h"
#include "support/DebugCapture.h"

namespace {

using namespace velmar_p2p;

// lwip_startup reads the file, so a test writes it first and then starts the stack. Resetting the
// stack and removing the file afterwards keeps one test's settings out of the next; removing a
// file that was not written merely fails.
class Tunables : public ::testing::Test {
 protected:
  void TearDown() override {
    lwip_reset();
    std::remove(kTunablesFileName);
  }
  // Opening with wb replaces the earlier content, so a test can write several files in turn. The
  // ASSERT leaves this helper only, not the calling test.
  static void Write(const std::string& text) {
    FILE* f = std::fopen(kTunablesFileName, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

// The tunables as one comparable text.
std::string Values(const lwip_mgr& m) {
  // The fields follow the order of kDefaults, and the rate is cut to three decimals so that texts
  // compare exactly.
  char text[512];
  std::snprintf(text, sizeof text, "%d %d %d %d %d %d %.3f %d %d %d %d %s", m.m_retransmit_limit_ms,
                m.m_max_recv_seg_per_pcb, m.m_max_send_seg_per_pcb, m.m_do_stat,
                m.m_tcp_keep_alive_send_interval_ms, m.m_tcp_keep_alive_timeout_interval_ms,
                m.m_recv_timeout_rate, m.m_whether_send_statistic, m.m_small_rto_treshold_ms,
                m.m_dump_send_udp, m.m_dump_recv_udp, m.m_stat_url.c_str());
  return text;
}

// Read in the order of Values: retransmit limit 10 ms, 100 received and 300 sent segments,
// m_do_stat off, keep-alive 10000 and 60000 ms, rate 1.3, reports off, small limit 60 ms, both
// dumps on, then the url.
const char* const kDefaults = "10 100 300 0 10000 60000 1.300 0 60 1 1 udp://127.0.0.1:8088";

// A missing file is no error: the start succeeds and logs that the file could not be opened. Of
// the twelve values in kDefaults, m_whether_send_statistic has no expected line here.
TEST_F(Tunables, NoFileKeepsTheDefaultsAndLogsElevenLines) {
  test_support::DebugCapture capture;
  ASSERT_TRUE(lwip_startup(nullptr));
  EXPECT_EQ(Values(*get_lwip()), kDefaults);
  EXPECT_EQ(capture.Count("Can't open velmar json file"), 1u);
  const char* lines[] = {"m_tcp_keep_alive_send_interval_ms = [10000]ms",
                         "m_tcp_keep_alive_timeout_interval_ms = [60000]ms",
                         "m_max_send_seg_per_pcb = [300]",
                         "m_max_recv_seg_per_pcb = [100]",
                         "m_recv_timeout_rate=[1.300000]",
                         "m_do_stat = [0]",
                         "m_retransmit_limit_ms=[10]",
                         "m_stat_url=[udp://127.0.0.1:8088]",
                         "m_small_rto_treshold_ms=[60]",
                         "m_dump_recv_udp=[1]",
                         "m_dump_send_udp=[1]"};
  for (const char* line : lines) EXPECT_EQ(capture.Count(line), 1u) << line;
  EXPECT_FALSE(get_lwip()->m_stat_socket.is_open());
}

// Types are strict: a string or 3.5 for an integer and 1 for a bool are passed over, while the
// whole number 2 is fine for the rate. A bad value does not stop the others, as
// m_small_rto_treshold_ms still becomes 99. 4294967296 is 2^32, which would turn into 0 if it were
// cut to 32 bits.
TEST_F(Tunables, FileCases) {
  struct Case {
    const char* name;
    std::string json;
    std::string values;
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", kDefaults},
      {"one key", R"({"m_retransmit_limit_ms": 25})",
       "25 100 300 0 10000 60000 1.300 0 60 1 1 udp://127.0.0.1:8088"},
      {"every key",
       R"({"m_stat_url": "udp://127.0.0.1:9", "m_retransmit_limit_ms": 7,
           "m_max_recv_seg_per_pcb": 11, "m_max_send_seg_per_pcb": 12, "m_do_stat": true,
           "m_tcp_keep_alive_send_interval_ms": 500, "m_tcp_keep_alive_timeout_interval_ms": 900,
           "m_recv_timeout_rate": 2, "m_whether_send_statistic": false,
           "m_small_rto_treshold_ms": 40, "m_dump_send_udp": false, "m_dump_recv_udp": false})",
       "7 11 12 1 500 900 2.000 0 40 0 0 udp://127.0.0.1:9"},
      {"values of another type keep their defaults",
       R"({"m_retransmit_limit_ms": "25", "m_do_stat": 1, "m_recv_timeout_rate": "x",
           "m_stat_url": 5, "m_max_send_seg_per_pcb": 3.5, "m_small_rto_treshold_ms": 99})",
       "10 100 300 0 10000 60000 1.300 0 99 1 1 udp://127.0.0.1:8088"},
      {"integer out of 32 bits", R"({"m_retransmit_limit_ms": 4294967296})", kDefaults},
      {"top level not an object", "[1, 2]", kDefaults},
      {"unknown keys ignored", R"({"m_other": 1})", kDefaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.json);
    ASSERT_TRUE(lwip_startup(nullptr));
    EXPECT_EQ(Values(*get_lwip()), c.values);
    // Without the reset the next start would meet a stack that is already running, and the new
    // file would not be tested.
    lwip_reset();
  }
}

// A failed start must leave nothing behind that makes the next one skip the file: the second try
// logs the parse error again, and no lwip_reset comes between the tries.
TEST_F(Tunables, InvalidJsonFailsEveryStart) {
  Write("{\"m_do_stat\": tru");
  for (int i = 0; i < 2; ++i) {
    test_support::DebugCapture capture;
    EXPECT_FALSE(lwip_startup(nullptr));
    EXPECT_EQ(capture.Count("Error when parse json file=>"), 1u);
  }
  // Mended on disk, the next start succeeds.
  Write("{}");
  EXPECT_TRUE(lwip_startup(nullptr));
}

TEST_F(Tunables, DeepNestingIsAParseErrorNotACrash) {
  // 60000 open brackets would cost a recursive parser one stack level each, so the depth has to be
  // limited; the start then fails as with other invalid JSON.
  Write(std::string(60000, '['));
  EXPECT_FALSE(lwip_startup(nullptr));
}

// The text is valid JSON, but the padding alone is as long as the limit, so the whole file exceeds
// it. The retransmit limit stays 10 and not 25, which shows the file was not applied, and the
// start still succeeds, unlike with broken JSON.
TEST_F(Tunables, OversizedFileKeepsTheDefaults) {
  Write("{\"m_retransmit_limit_ms\": 25" + std::string(kMaxTunablesFileSize, ' ') + "}");
  ASSERT_TRUE(lwip_startup(nullptr));
  EXPECT_EQ(Values(*get_lwip()), kDefaults);
}

TEST_F(Tunables, StatisticsSocketOpensOnlyWhenReportsAreOn) {
  Write(R"({"m_whether_send_statistic": false, "m_stat_url": "udp://127.0.0.1:9"})");
  ASSERT_TRUE(lwip_startup(nullptr));
  EXPECT_FALSE(get_lwip()->m_stat_socket.is_open());
  lwip_reset();
  Write(R"({"m_whether_send_statistic": true, "m_stat_url": "udp://127.0.0.1:9"})");
  // Opening a UDP socket sends nothing, so no listener is needed on port 9.
  ASSERT_TRUE(lwip_startup(nullptr));
  EXPECT_TRUE(get_lwip()->m_stat_socket.is_open());
  lwip_reset();
  // Created just before the third start, so the error counted below can only come from the tcp
  // url.
  test_support::DebugCapture capture;
  Write(R"({"m_whether_send_statistic": true, "m_stat_url": "tcp://127.0.0.1:9"})");
  ASSERT_TRUE(lwip_startup(nullptr));  // the stack runs without reports
  EXPECT_FALSE(get_lwip()->m_stat_socket.is_open());
  EXPECT_EQ(capture.Count("stat_socket connect error"), 1u);
}

}  // namespace

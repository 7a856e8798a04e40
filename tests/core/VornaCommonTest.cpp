/*
 * Checks how the core's common data is filled from central settings and shared between threads.
 * The fixture puts a recording provider into the process-wide VornaRemoteConfig; constructing a
 * CVornaCommon then asks that provider for its values, and the getters answer from what was
 * stored. For this reason a test sets its provider values first and builds a fresh CVornaCommon
 * afterwards, except where it checks the DNS settings that are asked for again later. The
 * remaining tests store user and initialisation records and read them back, two of them while
 * other threads are reading.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "base/configure/SettingsProvider.h"
#include "base/storage/bundle/Bundle.h"
#include "core/common/VornaCommon.h"
#include "core/common/VornaRemoteConfig.h"

namespace {

using core_test::LogCapture;
using core_test::ToStd;
using Vorna::CVornaCommon;
using Vorna::VornaRemoteConfig;

// Answers from a table (else the caller's default) and records every question in order as
// "kind key default".
class TableProvider : public VBase::ISettingsProvider {
 public:
  // Note locks m_lock itself and has to return before the lock is taken here, because a std::mutex
  // must not be locked twice by one thread.
  int GetInt(const char* key, int defaultValue) override {
    Note("int " + std::string(key) + " " + std::to_string(defaultValue));
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = ints.find(key);
    return found != ints.end() ? found->second : defaultValue;
  }
  // There is no table for this kind or for doubles: the question is recorded without its default
  // and the default is returned.
  int64_t GetLong(const char* key, int64_t defaultValue) override {
    Note("long " + std::string(key));
    return defaultValue;
  }
  double GetDouble(const char* key, double defaultValue) override {
    Note("double " + std::string(key));
    return defaultValue;
  }
  // The default is part of the recorded text, as 1 or 0, so a changed default shows up as a
  // different question.
  bool GetBool(const char* key, bool defaultValue) override {
    Note("bool " + std::string(key) + " " + (defaultValue ? "1" : "0"));
    return defaultValue;
  }
  bool GetString(const char* key, char* buffer, int* length, const char* defaultValue) override {
    // Appending a null pointer to a std::string is undefined, so this needs the config to replace
    // a null default before it asks. RemoteConfigTexts checks that: the question then ends right
    // after the space.
    Note("string " + std::string(key) + " " + defaultValue);
    EXPECT_EQ(VornaRemoteConfig::kStringBufferSize, *length);
    auto found = texts.find(key);
    // False means that the buffer was left alone and the caller has to use its own default.
    if (found == texts.end()) return false;
    // Copies no more than the buffer holds, adds no terminator and does not report the copied
    // length through *length. The caller therefore depends on the bytes behind a short text being
    // zero already, and on its own limit when the text fills the buffer.
    size_t n = std::min(found->second.size(), static_cast<size_t>(*length));
    memcpy(buffer, found->second.data(), n);
    return true;
  }

  std::vector<std::string> Questions() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_questions;
  }
  // Counts exact matches of the whole recorded text, default included: "int DNSPriority -1" is not
  // found by the key alone.
  int Count(const std::string& question) {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(std::count(m_questions.begin(), m_questions.end(), question));
  }
  void SetInt(const std::string& key, int value) {
    std::lock_guard<std::mutex> hold(m_lock);
    ints[key] = value;
  }

  // Read by GetString without the lock, so fill it before another thread can ask for a text.
  std::map<std::string, std::string> texts;

 private:
  void Note(const std::string& question) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_questions.push_back(question);
  }
  // Guards ints and m_questions, but not texts.
  std::mutex m_lock;
  std::map<std::string, int> ints;
  std::vector<std::string> m_questions;
};

// Installs the provider for the life of a test.
class VornaCommonTest : public ::testing::Test {
 protected:
  // The config keeps a pointer to the fixture's own provider, so TearDown has to take it out again
  // before the fixture is destroyed.
  void SetUp() override { m_previous = VornaRemoteConfig::GetInstance().SetProvider(&provider); }
  void TearDown() override { VornaRemoteConfig::GetInstance().SetProvider(m_previous); }
  TableProvider provider;

 private:
  VBase::ISettingsProvider* m_previous = nullptr;
};

TEST(VornaCommonDefaults, WithoutProviderEverySettingTakesItsDefault) {
  // SetProvider returns the provider it replaces. The null result also proves that no earlier test
  // left one installed, which would by now point to a destroyed fixture.
  ASSERT_EQ(nullptr, VornaRemoteConfig::GetInstance().SetProvider(nullptr));
  CVornaCommon common;
  // The unset DNS settings are asked for with -1 as the default, a value callers never get to see:
  // the getters turn it into priority 0 and shuffling on.
  EXPECT_EQ(0, common.GetDNSPriority());
  EXPECT_TRUE(common.GetShuffleDNSResult());
  EXPECT_EQ(15, common.GetRpcConnectTimeout());
  EXPECT_EQ(5, common.GetRpcConnectFastTime());
  EXPECT_EQ(0, common.GetConnectorKind());
  EXPECT_EQ((std::vector<std::string>{"8085", "8080"}), common.GetAddressSvrPortList());
  EXPECT_EQ((std::vector<std::string>{"7618", "443"}), common.GetAddressBrelPortList());
  EXPECT_TRUE(common.GetAddressSvrBkIPList().empty());
  EXPECT_EQ(0, common.GetStartTick());
  EXPECT_EQ(0u, common.GetInitializeInfo().GameId);
}

// The constructor alone has to ask all 21 questions, since no getter is called here. Both the
// order and the defaults are compared, so adding, moving or dropping a setting means changing this
// list.
TEST_F(VornaCommonTest, ReadsEverySettingOnceInOrderWithItsDefault) {
  LogCapture logs;
  CVornaCommon common;
  std::vector<std::string> questions = provider.Questions();
  // The URL's default is ours; only its presence matters.
  ASSERT_EQ(21u, questions.size());
  // A find result of 0 means that the question starts with this text. The entry is then cut down
  // to kind and key, so that the comparison below does not depend on the URL.
  EXPECT_EQ(0u, questions[4].find("string NetworkAnalysisUrl "));
  questions[4] = "string NetworkAnalysisUrl";
  EXPECT_EQ((std::vector<std::string>{"int DNSPriority -1",
                                      "int ShuffleDNSResult -1",
                                      "bool UseUnsupportedIPProtocols 0",
                                      "int NetworkAnalysisMode 0",
                                      "string NetworkAnalysisUrl",
                                      "int RpcTimeout 7",
                                      "int RpcConnectTimeout 15",
                                      "int RpcConnectFastTime 5",
                                      "int RpcConnectMode 0",
                                      "int RpcConnectBrelProto 100",
                                      "int RpcRetryIncrement 7",
                                      "int RpcParallelChannels 15",
                                      "int RpcParallelCount 1",
                                      "int ArdelConnectorConfig 0",
                                      "int RetryTimes 0",
                                      "int VersionConnectMethod 0",
                                      "int VersionConnectBackupMode 0",
                                      "int CdnConnectTimeout 10",
                                      "string RpcAddressSvrPortList 8085|8080",
                                      "string RpcAddressBrelPortList 7618|443",
                                      "string RpcAddressSvrBkIPList "}),
            questions);
  // The lists are logged as the texts that were read, with their bars, and not as split pieces.
  EXPECT_EQ(1u, logs.Containing("RpcAddressSvrPortList[8085|8080] RpcAddressSvrBkIPList[] "
                                "RpcConnectMode[0] RpcConnectBrelProto[100] "
                                "RpcParallelChannels[15] RpcParallelCount[1] "
                                "ArdelConnectorConfig[0]")
                    .size());
  EXPECT_EQ(1u, logs.Containing("ForceUseIPv6[1] NetworkAnalysisMode[0] PingUrl[").size());
}

TEST_F(VornaCommonTest, ProviderValuesAndListsAreTaken) {
  provider.SetInt("RpcConnectTimeout", 30);
  provider.SetInt("RpcConnectFastTime", 2);
  provider.SetInt("ArdelConnectorConfig", 1);
  // The empty pieces between and after the bars are dropped, which leaves two ports.
  provider.texts["RpcAddressSvrPortList"] = "8085||8080|";
  // An empty text that the provider does supply counts as an answer: the list stays empty and does
  // not fall back to 7618 and 443.
  provider.texts["RpcAddressBrelPortList"] = "";
  provider.texts["RpcAddressSvrBkIPList"] = "10.0.0.1|10.0.0.2";
  CVornaCommon common;
  EXPECT_EQ(30, common.GetRpcConnectTimeout());
  EXPECT_EQ(2, common.GetRpcConnectFastTime());
  EXPECT_EQ(1, common.GetConnectorKind());
  EXPECT_EQ((std::vector<std::string>{"8085", "8080"}), common.GetAddressSvrPortList());
  EXPECT_TRUE(common.GetAddressBrelPortList().empty());
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), common.GetAddressSvrBkIPList());
}

// Only 0, 1, 11, 12, 21 and 22 are passed on. Everything else becomes 0, including near misses
// such as 10, 13 and 23, so a caller never has to handle an unknown priority.
TEST_F(VornaCommonTest, DNSPriorityKeepsOnlyKnownValues) {
  const struct {
    int stored;
    int expected;
  } cases[] = {{0, 0}, {1, 1},  {11, 11}, {12, 12}, {21, 21}, {22, 22}, {13, 0},
               {2, 0}, {10, 0}, {23, 0},  {-1, 0},  {-7, 0},  {1000, 0}};
  for (const auto& c : cases) {
    // Has to come before the constructor below, which reads the setting; a new object in each
    // round gives a new read.
    provider.SetInt("DNSPriority", c.stored);
    CVornaCommon common;
    EXPECT_EQ(c.expected, common.GetDNSPriority()) << "stored " << c.stored;
  }
}

// Zero is the one value that turns shuffling off. A stored -1 looks just like an unset value and
// also means on.
TEST_F(VornaCommonTest, ShuffleIsOnUnlessZero) {
  const struct {
    int stored;
    bool expected;
  } cases[] = {{-1, true}, {0, false}, {1, true}, {5, true}};
  for (const auto& c : cases) {
    provider.SetInt("ShuffleDNSResult", c.stored);
    CVornaCommon common;
    EXPECT_EQ(c.expected, common.GetShuffleDNSResult()) << "stored " << c.stored;
  }
}

// A negative value is read again once per call (a later provider is seen), never in a loop.
TEST_F(VornaCommonTest, NegativeDNSValuesAreReadAgainOncePerCall) {
  provider.SetInt("DNSPriority", -5);
  provider.SetInt("ShuffleDNSResult", -2);
  CVornaCommon common;
  const std::string priorityRead = "int DNSPriority -1";
  const std::string shuffleRead = "int ShuffleDNSResult -1";
  // The one read so far is the constructor's.
  ASSERT_EQ(1, provider.Count(priorityRead));
  for (int call = 1; call <= 3; ++call) {
    EXPECT_EQ(0, common.GetDNSPriority());
    // Each call adds exactly one read: the counts are 2, 3 and 4 after the three calls.
    EXPECT_EQ(1 + call, provider.Count(priorityRead));
    EXPECT_TRUE(common.GetShuffleDNSResult());
    EXPECT_EQ(1 + call, provider.Count(shuffleRead));
  }
  // The object still holds the negative values, so the next call of each getter reads once more,
  // finds these and keeps them.
  provider.SetInt("DNSPriority", 12);
  provider.SetInt("ShuffleDNSResult", 0);
  EXPECT_EQ(12, common.GetDNSPriority());
  EXPECT_FALSE(common.GetShuffleDNSResult());
  // Taken after the deciding read, so the calls that follow must leave the number as it is.
  int priorityReads = provider.Count(priorityRead);
  EXPECT_EQ(12, common.GetDNSPriority());  // decided: no more reads
  EXPECT_FALSE(common.GetShuffleDNSResult());
  EXPECT_EQ(priorityReads, provider.Count(priorityRead));
}

TEST_F(VornaCommonTest, RemoteConfigTexts) {
  VornaRemoteConfig& config = VornaRemoteConfig::GetInstance();
  provider.texts["full"] = std::string(5000, 'x');  // fills the whole buffer, no terminator
  provider.texts["short"] = "abc";
  // With no terminator in the buffer, the result has to be limited by the buffer size; reading on
  // to a zero byte would run past its end.
  EXPECT_EQ(std::string(VornaRemoteConfig::kStringBufferSize, 'x'),
            ToStd(config.GetString("full", "d")));
  EXPECT_EQ("abc", ToStd(config.GetString("short", "d")));
  EXPECT_EQ("d", ToStd(config.GetString("unknown", "d")));
  LogCapture logs;
  // A null default is logged and treated as an empty text, so the result is empty and not a
  // failure.
  EXPECT_EQ("", ToStd(config.GetString("unknown", nullptr)));
  EXPECT_EQ(1u, logs.Containing("defaultvalue is NULL").size());
  // The trailing space belongs to the text: the empty default follows it.
  EXPECT_EQ(1, provider.Count("string unknown "));
}

// The same rule for a null default must hold when there is no provider to ask; numbers and flags
// then simply return the default they were given.
TEST(VornaRemoteConfigDefaults, NullDefaultWithoutProviderIsEmpty) {
  ASSERT_EQ(nullptr, VornaRemoteConfig::GetInstance().SetProvider(nullptr));
  LogCapture logs;
  EXPECT_EQ("", ToStd(VornaRemoteConfig::GetInstance().GetString("k", nullptr)));
  EXPECT_EQ(1u, logs.Containing("defaultvalue is NULL").size());
  EXPECT_EQ(4, VornaRemoteConfig::GetInstance().GetInt("k", 4));
  EXPECT_TRUE(VornaRemoteConfig::GetInstance().GetBool("k", true));
}

TEST(VornaCommonUser, UserInfoGoesThroughTheCommonInformationStore) {
  CVornaCommon common;
  Vorna::UserInfo info;
  info.ChannelId = 42;
  info.OpenId = "open-x";
  common.SetUserInfo(info);
  Vorna::UserInfo back = common.GetUserInfo();
  EXPECT_EQ(42, back.ChannelId);
  EXPECT_EQ("open-x", ToStd(back.OpenId));
  // The channel id is held in the bundle as decimal text under "VornaCore", so it has to be
  // converted on each way. The -3 below checks that the sign survives this.
  EXPECT_EQ("42", ToStd(VBase::Bundle::GetInstance().GetString("VornaCore", "channelid", "")));
  info.ChannelId = -3;
  common.SetUserInfo(info);
  EXPECT_EQ(-3, common.GetUserInfo().ChannelId);
}

// Readers on several threads while the game's thread changes the user: every copy is a pair
// that was set together, and the DNS values stay decided.
TEST(VornaCommonUser, UserInfoAndDNSValuesAreSafeFromSeveralThreads) {
  CVornaCommon common;
  Vorna::UserInfo first;
  first.ChannelId = 1;
  first.OpenId = "one";
  Vorna::UserInfo second;
  second.ChannelId = 2;
  second.OpenId = "two";
  // Stored before the readers start; otherwise an early reader could see a user that is neither of
  // the two and count a mismatch.
  common.SetUserInfo(first);
  std::atomic<bool> stop(false);
  // The readers only count; the expectation is checked once, after all of them have been joined.
  std::atomic<int> mismatches(0);
  // The storing loop below waits for 100 reads. Four readers with up to 300 reads each can reach
  // that, so raise the readers' limit together with this number.
  std::atomic<int> reads(0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The threads use the locals by reference, so they must be joined before this test returns.
    readers.emplace_back([&] {
      // Bounded: every DNS read writes a log line.
      for (int n = 0; n < 300 && !stop.load(); ++n) {
        Vorna::UserInfo copy = common.GetUserInfo();
        std::string open = ToStd(copy.OpenId);
        // Channel 1 together with "two", or 2 with "one", would mean that a copy was taken halfway
        // through a store.
        bool consistent =
            (copy.ChannelId == 1 && open == "one") || (copy.ChannelId == 2 && open == "two");
        if (!consistent) ++mismatches;
        if (common.GetDNSPriority() != 0 || !common.GetShuffleDNSResult()) ++mismatches;
        ++reads;
      }
    });
  }
  // Keep storing until the readers have run, however late the machine starts their threads.
  for (int i = 0; i < 40 || reads.load() < 100; ++i)
    common.SetUserInfo(i % 2 == 0 ? second : first);
  // Readers that have not finished their rounds leave at the next check, which keeps the joins
  // short.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_GT(reads.load(), 0);
}

}  // namespace

// The SDK may be initialised again while connectors on their own threads read the stored
// data: every reader gets a whole copy, never a key freed under it or one paired with the
// other call's game id.
TEST(VornaCommonInitialize, InitializeAgainWhileOtherThreadsReadTheData) {
  CVornaCommon common;
  // Keys of different lengths, so that each store replaces the text's bytes.
  const std::string shortKey = "k";
  const std::string longKey(300, 'x');
  const Vorna::InitializeInfo first(1, shortKey.c_str(), "one");
  const Vorna::InitializeInfo second(2, longKey.c_str(), "two");
  // Readers accept only the two known records, so one of them has to be in place before the first
  // thread starts.
  common.SetInitializeInfo(first);
  std::atomic<bool> stop(false);
  std::atomic<int> mismatches(0);
  // Three readers with up to 2000 rounds each can make 6000 reads, well above the 300 that the
  // storing loop waits for.
  std::atomic<int> reads(0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int n = 0; n < 2000 && !stop.load(); ++n) {
        // Works on a copy of its own, so the two texts taken from it below cannot change between
        // the reads.
        const Vorna::InitializeInfo copy = common.GetInitializeInfo();
        const std::string key = copy.GameKey.c_str();
        const std::string plugin = copy.PluginName.c_str();
        // All three fields have to come from the same call; a game id of 1 with the long key is a
        // mixed record.
        bool consistent = (copy.GameId == 1 && key == shortKey && plugin == "one") ||
                          (copy.GameId == 2 && key == longKey && plugin == "two");
        if (!consistent) ++mismatches;
        ++reads;
      }
    });
  }
  // Keep storing until the readers have run, however late the machine starts their threads.
  for (int i = 0; i < 2000 || reads.load() < 300; ++i) {
    common.SetInitializeInfo(i % 2 == 0 ? second : first);
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_GT(reads.load(), 0);
}

// The DNS service: host classification, URL split, resolution of literals and "localhost"
// through the system resolver, and resolution of chosen address lists through a fake resolver:
// duplicates, family priorities, the shuffle and the URL forms.
#include <gtest/gtest.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "FakeResolver.h"
#include "base/configure/SettingsProvider.h"
#include "connector/dns/DNSService.h"
#include "core/common/VornaRemoteConfig.h"

// Checks how a host or URL is classified, split and resolved into an ordered address list. Pure
// text cases come first, then lookups of literals and localhost, then a fake resolver whose known
// answers make the exact result computable. Because the shuffle is seeded with the clock's second,
// the expected order is rebuilt by running the same shuffle with that second; this relies on the C
// library's process-wide rand state. The unshuffled orders need a changed process-wide setting, so
// the last test starts this program again, and exit status plus a marker file carry the child's
// verdict back.
extern char** environ;

namespace {

using connector_test::FakeAnswer;
using connector_test::FakeResolver;
using Vorna::DNSService::DNSResultItem;
namespace dns = Vorna::DNSService;

// ---- classification and split ----

TEST(DNSHostTypeTest, ClassifiesHostsAndUrls) {
  // Null shares the result 0 with URLs that cannot be split, so 0 means no usable host rather than
  // a particular kind of text.
  EXPECT_EQ(0, dns::GetHostType(nullptr));
  const struct {
    const char* text;
    int type;
  } cases[] = {
      {"tcp://example:80", 2},
      {"tcp://10.0.0.1:80", 12},
      {"tcp://[::1]:80", 22},
      {"example", 1},
      {"10.0.0.1", 11},
      {"::1", 21},
      {"10.0.0.1:80", 21},  // a colon without a scheme counts as IPv6
      {"tcp://host", 0},    // no port: the URL cannot be split
      {"", 11},             // the empty text consists only of digits and dots
      {"tcp://:80", 12},    // an empty host after the scheme likewise
      {"1.2.3.x", 1},
      {"tcp://[fe80::1]80", 0},
      {"abcdefghij://h:1", 0},  // a 10-character scheme does not fit
  };
  for (const auto& c : cases) EXPECT_EQ(c.type, dns::GetHostType(c.text)) << c.text;
}

// The port is read as leading digits: "81xyz" gives 81 and "abc" gives 0, both still successes. A
// missing port, a missing scheme or a bracket not closed and followed by a colon makes the split
// fail.
TEST(DNSSplitUrlTest, SplitsSchemeHostAndPort) {
  const struct {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
  } cases[] = {
      {"tcp://example:80", true, "tcp", "example", 80},
      {"tcp://[fe80::1]:443", true, "tcp", "fe80::1", 443},
      {"tcp://host:abc", true, "tcp", "host", 0},
      {"tcp://host:81xyz", true, "tcp", "host", 81},
      {"lwip://1.2.3.4:65536", true, "lwip", "1.2.3.4", 65536},  // no range test
      {"tcp://host", false, "", "", 0},
      {"host:80", false, "", "", 0},
      {"abcdefghij://host:80", false, "", "", 0},  // 10-character scheme
      {"abcdefghi://host:80", true, "abcdefghi", "host", 80},
      {"tcp://[::1", false, "", "", 0},
      {"tcp://[::1]80", false, "", "", 0},
  };
  for (const auto& c : cases) {
    // Ten bytes hold nine characters and the terminator, which is why "abcdefghi" fits and
    // "abcdefghij" is refused. The starting values "unset" and -1 match no expected result, so an
    // output left unwritten shows up.
    char scheme[10] = "unset";
    char host[128] = "unset";
    int port = -1;
    EXPECT_EQ(c.ok, dns::SplitUrl(c.url, scheme, sizeof(scheme), host, sizeof(host), port))
        << c.url;
    // After a refusal the outputs are not compared; the test promises nothing about what the
    // buffers hold then.
    if (!c.ok) continue;
    EXPECT_STREQ(c.scheme, scheme) << c.url;
    EXPECT_STREQ(c.host, host) << c.url;
    EXPECT_EQ(c.port, port) << c.url;
  }
}

TEST(DNSSplitUrlTest, RefusesNullBuffersZeroSizesAndHostsThatDoNotFit) {
  char scheme[10];
  char host[128];
  int port = 0;
  // Each call spoils one argument and leaves the others valid, so a refusal can be traced to that
  // argument.
  EXPECT_FALSE(dns::SplitUrl(nullptr, scheme, 10, host, 128, port));
  EXPECT_FALSE(dns::SplitUrl("tcp://h:1", nullptr, 10, host, 128, port));
  EXPECT_FALSE(dns::SplitUrl("tcp://h:1", scheme, 0, host, 128, port));
  EXPECT_FALSE(dns::SplitUrl("tcp://h:1", scheme, 10, nullptr, 128, port));
  EXPECT_FALSE(dns::SplitUrl("tcp://h:1", scheme, 10, host, 0, port));
  // The host boundary is 127 characters, since the terminator takes the last of the 128 bytes. One
  // more must be refused rather than cut short, for a plain name and for a bracketed address
  // alike.
  const std::string fits = "tcp://" + std::string(127, 'h') + ":1";
  const std::string tooLong = "tcp://" + std::string(128, 'h') + ":1";
  const std::string v6TooLong = "tcp://[" + std::string(128, 'a') + "]:1";
  EXPECT_TRUE(dns::SplitUrl(fits.c_str(), scheme, 10, host, 128, port));
  EXPECT_FALSE(dns::SplitUrl(tooLong.c_str(), scheme, 10, host, 128, port));
  EXPECT_FALSE(dns::SplitUrl(v6TooLong.c_str(), scheme, 10, host, 128, port));
}

// ---- the system resolver ----

TEST(DNSSystemResolverTest, LiteralsResolveToThemselvesOnce) {
  // The resolver answers a literal once per socket type; the service keeps one of each.
  std::vector<DNSResultItem> items;
  // The list is reused for both literals without being cleared, so the exact comparisons also show
  // that a resolution replaces earlier contents.
  ASSERT_TRUE(dns::LocalDNS("127.0.0.1", 80, 0, items));
  EXPECT_EQ((std::vector<DNSResultItem>{{"127.0.0.1", false}}), items);
  ASSERT_TRUE(dns::LocalDNS("::1", 80, 0, items));
  EXPECT_EQ((std::vector<DNSResultItem>{{"::1", true}}), items);

  std::vector<std::string> urls = {"stale"};
  ASSERT_TRUE(dns::LocalDNSUrlList("tcp://127.0.0.1:7001", 0, urls));
  EXPECT_EQ((std::vector<std::string>{"tcp://127.0.0.1:7001"}), urls);
  ASSERT_TRUE(dns::LocalDNSUrlList("tcp://[::1]:7002", 0, urls));
  EXPECT_EQ((std::vector<std::string>{"tcp://[::1]:7002"}), urls);
}

TEST(DNSSystemResolverTest, LocalhostResolvesToLoopbackAddresses) {
  std::vector<DNSResultItem> items;
  ASSERT_TRUE(dns::LocalDNS("localhost", 0, 0, items));
  ASSERT_FALSE(items.empty());
  bool hasV4Loopback = false;
  for (const DNSResultItem& item : items) {
    EXPECT_TRUE(item.ip == "127.0.0.1" || item.ip == "::1") << item.ip;
    EXPECT_EQ(item.ip.find(':') != std::string::npos, item.isIPv6) << item.ip;
    if (item.ip == "127.0.0.1") hasV4Loopback = true;
    // The count includes the item itself, so 1 means that no other entry has the same address and
    // flag.
    int seen = 0;
    for (const DNSResultItem& other : items) seen += other == item ? 1 : 0;
    EXPECT_EQ(1, seen) << item.ip;
  }
  EXPECT_TRUE(hasV4Loopback);

  // Priority 21 keeps only IPv4, which leaves a single entry; the shuffle cannot reorder that, so
  // the list can be compared exactly.
  ASSERT_TRUE(dns::LocalDNS("localhost", 0, 21, items));
  EXPECT_EQ((std::vector<DNSResultItem>{{"127.0.0.1", false}}), items);
}

// ---- chosen answers through the fake resolver ----

const std::vector<FakeAnswer> kMixed = {
    {AF_INET, "10.0.0.1"}, {AF_INET6, "2001:db8::1"}, {AF_INET, "10.0.0.1"},
    {AF_INET, "10.0.0.2"}, {AF_INET6, "2001:db8::2"}, {AF_INET6, "2001:db8::1"},
    {AF_INET, "10.0.0.3"},
};
// What remains of kMixed per family after duplicates go, in order of first appearance. The order
// matters, because the shuffle's result depends on the order it starts from.
const std::vector<DNSResultItem> kMixedV4 = {
    {"10.0.0.1", false}, {"10.0.0.2", false}, {"10.0.0.3", false}};
const std::vector<DNSResultItem> kMixedV6 = {{"2001:db8::1", true}, {"2001:db8::2", true}};
const std::vector<DNSResultItem> kMixedInOrder = {{"10.0.0.1", false},
                                                  {"2001:db8::1", true},
                                                  {"10.0.0.2", false},
                                                  {"2001:db8::2", true},
                                                  {"10.0.0.3", false}};

std::vector<DNSResultItem> Concat(std::vector<DNSResultItem> a,
                                  const std::vector<DNSResultItem>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The documented shuffle: srand(seed), then for each i one draw k = rand() % (n - i) and a swap
// of i and i + k when k is not 0.
std::vector<DNSResultItem> Shuffled(std::vector<DNSResultItem> items, unsigned seed) {
  // Reseeding restarts the sequence on each call, so two lists shuffled with one seed use the same
  // draws. With five items, a first draw of 7 gives k = 7 % 5 = 2 and swaps items 0 and 2. The
  // last item has modulus 1, so it stays put but still uses up a draw.
  std::srand(seed);
  for (size_t i = 0; i < items.size(); ++i) {
    const size_t k = static_cast<size_t>(std::rand()) % (items.size() - i);
    if (k != 0) std::swap(items[i], items[i + k]);
  }
  return items;
}

// Runs the call within one second of the wall clock (the shuffle's seed), retrying when the
// second changed meanwhile; gives the second.
template <typename Call>
time_t WithinOneSecond(Call call) {
  // The call may run up to ten times, so it must give a valid result when repeated: it has to
  // rebuild its output instead of continuing from the previous attempt.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const time_t before = std::time(nullptr);
    call();
    if (std::time(nullptr) == before) return before;
  }
  // ADD_FAILURE does not leave the function, so the caller goes on with 0 as its seed; the test is
  // already marked as failed by then.
  ADD_FAILURE() << "the wall clock second kept changing";
  return 0;
}

// With the default settings the answers are shuffled: each order equals the documented shuffle
// of that second applied to the family lists and the combined list.
TEST(DNSFakeResolverTest, DefaultShuffleFollowsTheSeededFisherYatesPerList) {
  FakeResolver fake;
  // Priorities 0 and 7 both expect the combined list, so a number without a family rule of its own
  // behaves like 0.
  fake.Set("game.test", kMixed);
  struct {
    int priority;
    int kind;  // 0 combined, 1 v4+v6, 2 v6+v4, 3 v4, 4 v6
  } cases[] = {{0, 0}, {7, 0}, {11, 1}, {12, 2}, {21, 3}, {22, 4}};
  for (const auto& c : cases) {
    std::vector<DNSResultItem> items;
    bool ok = false;
    const time_t second =
        WithinOneSecond([&] { ok = dns::LocalDNS("game.test", 80, c.priority, items); });
    ASSERT_TRUE(ok);
    const unsigned seed = static_cast<unsigned>(second);
    // Each family list is shuffled from a fresh seed. Running one shuffle on after the other
    // without reseeding would give the second family different draws and another order.
    const std::vector<DNSResultItem> v4 = Shuffled(kMixedV4, seed);
    const std::vector<DNSResultItem> v6 = Shuffled(kMixedV6, seed);
    std::vector<DNSResultItem> expected;
    switch (c.kind) {
      case 0:
        // Here the shuffle covers the joined list, so families may mix. The next two cases join
        // lists that are already shuffled, which keeps each family in one block.
        expected = Shuffled(kMixedInOrder, seed);
        break;
      case 1:
        expected = Concat(v4, v6);
        break;
      case 2:
        expected = Concat(v6, v4);
        break;
      case 3:
        expected = v4;
        break;
      default:
        expected = v6;
        break;
    }
    EXPECT_EQ(expected, items) << "priority " << c.priority;
  }
  EXPECT_EQ(0, fake.Outstanding());
}

TEST(DNSShuffleTest, MakesExactlyOneDrawPerItemAndLeavesOneItemAlone) {
  for (size_t n : {0u, 1u, 2u, 5u, 9u}) {
    std::vector<DNSResultItem> items;
    // Items with an odd last number are flagged as IPv6 although the texts look like IPv4. The
    // flag can thus be worked out from the text, which the check at the end of the loop uses.
    for (size_t i = 0; i < n; ++i) items.emplace_back("10.0.0." + std::to_string(i), i % 2 == 1);
    const std::vector<DNSResultItem> original = items;
    int nextDraw = 0;
    const time_t second = WithinOneSecond([&] {
      // Restoring the list inside the call matters on a retry, which would otherwise shuffle an
      // already shuffled list and miss the expected order.
      items = original;
      dns::ShuffleDNSResult(items);
      // Drawn directly after the shuffle, this value reveals how far the sequence has advanced.
      // For n = 5 it must be the sixth number after seeding; a skipped or additional draw would
      // shift it.
      nextDraw = std::rand();
    });
    const unsigned seed = static_cast<unsigned>(second);
    EXPECT_EQ(Shuffled(original, seed), items) << n;
    // The draw after the shuffle is the (n + 1)-th of the seeded sequence.
    std::srand(seed);
    for (size_t i = 0; i < n; ++i) std::rand();
    EXPECT_EQ(std::rand(), nextDraw) << n;
    if (n == 1) {
      EXPECT_EQ(original, items);
    }
    // Whole items move: every text keeps its flag.
    for (const DNSResultItem& item : items) {
      const int index = std::atoi(item.ip.substr(item.ip.rfind('.') + 1).c_str());
      EXPECT_EQ(index % 2 == 1, item.isIPv6) << item.ip;
    }
  }
}

TEST(DNSFakeResolverTest, UrlFormsCarryBracketsForIPv6Addresses) {
  FakeResolver fake;
  fake.Set("game.test", {{AF_INET6, "2001:db8::9"}, {AF_INET, "192.0.2.7"}});
  std::vector<DNSResultItem> items;
  // With one address per family the shuffle has nothing to reorder, so priority 12 fixes the order
  // as IPv6 first. A URL passed as the host makes the ip field hold a complete URL, with scheme
  // and port kept.
  ASSERT_TRUE(dns::LocalDNS("lwip://game.test:7000", 12, items));
  EXPECT_EQ((std::vector<DNSResultItem>{{"lwip://[2001:db8::9]:7000", true},
                                        {"lwip://192.0.2.7:7000", false}}),
            items);
  std::vector<std::string> urls;
  ASSERT_TRUE(dns::LocalDNSUrlList("tcp://game.test:80", 11, urls));
  EXPECT_EQ((std::vector<std::string>{"tcp://192.0.2.7:80", "tcp://[2001:db8::9]:80"}), urls);
}

TEST(DNSFakeResolverTest, FamilyFilterMayLeaveAnEmptyListThatStillSucceeds) {
  FakeResolver fake;
  fake.Set("v6only.test", {{AF_INET6, "2001:db8::1"}});
  std::vector<DNSResultItem> items = {{"stale", false}};
  // Success here means that the resolver answered, not that an address is left. A caller that
  // filters by family must also test for an empty list before taking an entry.
  EXPECT_TRUE(dns::LocalDNS("v6only.test", 0, 21, items));
  EXPECT_TRUE(items.empty());
  std::vector<std::string> urls = {"stale"};
  EXPECT_TRUE(dns::LocalDNSUrlList("tcp://v6only.test:1", 21, urls));
  EXPECT_TRUE(urls.empty());
}

TEST(DNSFakeResolverTest, FailuresReturnFalseWithAnEmptyList) {
  FakeResolver fake;
  fake.Fail("down.test", EAI_NONAME);
  fake.Set("empty.test", {});
  std::vector<DNSResultItem> items = {{"stale", false}};
  EXPECT_FALSE(dns::LocalDNS("down.test", 80, 0, items));
  EXPECT_TRUE(items.empty());
  items = {{"stale", false}};
  // An empty answer set counts as a failure, in contrast to a list that only the family filter has
  // emptied.
  EXPECT_FALSE(dns::LocalDNS("empty.test", 80, 0, items));
  EXPECT_TRUE(items.empty());

  // A null host or URL returns before touching the list.
  items = {{"kept", false}};
  EXPECT_FALSE(dns::LocalDNS(static_cast<const char*>(nullptr), 80, 0, items));
  EXPECT_FALSE(dns::LocalDNS(static_cast<const char*>(nullptr), 0, items));
  EXPECT_EQ(1u, items.size());

  // The first URL is well formed and fails in the lookup; the others have no port, no scheme, a
  // scheme that is too long, an unclosed bracket, or are null. The list is emptied in all these
  // cases, even for null, where LocalDNS keeps its list.
  const char* const badUrls[] = {"tcp://down.test:80",    "tcp://game.test",
                                 "game.test:80",          "abcdefghij://game.test:80",
                                 "tcp://[2001:db8::1:80", nullptr};
  for (const char* url : badUrls) {
    std::vector<std::string> urls = {"stale"};
    EXPECT_FALSE(dns::LocalDNSUrlList(url, 0, urls)) << (url ? url : "null");
    EXPECT_TRUE(urls.empty()) << (url ? url : "null");
  }
  EXPECT_EQ(0, fake.Outstanding());
}

TEST(DNSFakeResolverTest, AnswersOfOtherFamiliesAreSkipped) {
  FakeResolver fake;
  // An answer that is neither IPv4 nor IPv6 is dropped by itself; the usable address beside it
  // still makes the resolution succeed.
  fake.Set("odd.test", {{AF_UNIX, ""}, {AF_INET, "10.1.1.1"}});
  std::vector<DNSResultItem> items;
  ASSERT_TRUE(dns::LocalDNS("odd.test", 80, 0, items));
  EXPECT_EQ((std::vector<DNSResultItem>{{"10.1.1.1", false}}), items);
}

TEST(DNSFakeResolverTest, EachResolutionTakesTheResolversCurrentAnswers) {
  // The connector rotates over what each resolution gives: a changed answer set is seen at
  // once, and every address of a set appears.
  FakeResolver fake;
  fake.Sequence("pool.test", {{{AF_INET, "10.0.0.1"}, {AF_INET, "10.0.0.2"}},
                              {{AF_INET, "10.0.0.3"}},
                              {{AF_INET6, "2001:db8::3"}, {AF_INET, "10.0.0.4"}}});
  std::vector<std::string> urls;
  ASSERT_TRUE(dns::LocalDNSUrlList("tcp://pool.test:9", 11, urls));
  // The two addresses share a family, so the shuffle may give either order; sorting makes the
  // comparison independent of the seed. The later sets have at most one address per family and
  // need no sorting.
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.1:9", "tcp://10.0.0.2:9"}), urls);
  ASSERT_TRUE(dns::LocalDNSUrlList("tcp://pool.test:9", 11, urls));
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.3:9"}), urls);
  ASSERT_TRUE(dns::LocalDNSUrlList("tcp://pool.test:9", 11, urls));
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.4:9", "tcp://[2001:db8::3]:9"}), urls);
  // Three resolutions of one name reach the resolver three times, so no answer was served from a
  // cache.
  EXPECT_EQ(3, fake.Calls());
  EXPECT_EQ(0, fake.Outstanding());
}

TEST(DNSLocalIPStackTest, ReportsOnlyTheTwoFamilyBits) {
  const int stack = dns::GetLocalIPStack();
  // Clearing the two known bits must leave nothing. A result of 0, with neither family found,
  // passes as well.
  EXPECT_EQ(0, stack & ~(dns::kLocalIPStackIPv4 | dns::kLocalIPStackIPv6));
  // The automatic priority follows the probe.
  FakeResolver fake;
  fake.Set("game.test", kMixed);
  std::vector<DNSResultItem> items;
  ASSERT_TRUE(dns::LocalDNS("game.test", 80, 1, items));
  ASSERT_EQ(5u, items.size());
  const bool v6First = (dns::GetLocalIPStack() & dns::kLocalIPStackIPv6) != 0;
  for (size_t i = 0; i < items.size(); ++i) {
    // The shuffle stays within a family, so the flags by position are fixed. With IPv6 first, its
    // two addresses take positions 0 and 1; otherwise the three IPv4 addresses come first and IPv6
    // takes 3 and 4.
    EXPECT_EQ(v6First ? i < 2 : i >= 3, items[i].isIPv6) << i;
  }
}

// ---- with the shuffle switched off ----
//
// The setting is read from the process's settings object and kept once it is 0, so these run in
// a child process of this program (the suite below, started by the last test).

class SettingsWithoutShuffle : public VBase::ISettingsProvider {
 public:
  // Only this one key is overridden. Other keys get the caller's default, so the child differs
  // from a normal run in the shuffle alone.
  int GetInt(const char* key, int defaultValue) override {
    return std::strcmp(key, "ShuffleDNSResult") == 0 ? 0 : defaultValue;
  }
  int64_t GetLong(const char*, int64_t defaultValue) override { return defaultValue; }
  double GetDouble(const char*, double defaultValue) override { return defaultValue; }
  bool GetBool(const char*, bool defaultValue) override { return defaultValue; }
  bool GetString(const char*, char*, int*, const char*) override { return false; }
};

const char kChildVariable[] = "VORNA_DNS_NO_SHUFFLE_CHILD";
// A relative path: parent and child find the same file because a spawned process inherits the
// working directory.
const char kChildMarker[] = "dns_no_shuffle_child.done";

TEST(DISABLED_DNSNoShuffleChild, PrioritiesOrderTheResolverAnswers) {
  // The DISABLED_ prefix keeps this out of ordinary runs, and the variable also keeps it out when
  // disabled tests are requested by hand. Without that, the provider set below would switch off
  // the shuffle for tests that run later in the same process.
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs in the child process only";
  // Static, because its address is handed to a process-wide object and must stay valid after this
  // test body has returned.
  static SettingsWithoutShuffle settings;
  Vorna::VornaRemoteConfig::GetInstance().SetProvider(&settings);
  FakeResolver fake;
  fake.Set("game.test", kMixed);
  const bool v6First = (dns::GetLocalIPStack() & dns::kLocalIPStackIPv6) != 0;
  const struct {
    int priority;
    std::vector<DNSResultItem> expected;
  } cases[] = {
      {0, kMixedInOrder},
      {5, kMixedInOrder},
      {11, Concat(kMixedV4, kMixedV6)},
      {12, Concat(kMixedV6, kMixedV4)},
      {21, kMixedV4},
      {22, kMixedV6},
      {1, v6First ? Concat(kMixedV6, kMixedV4) : Concat(kMixedV4, kMixedV6)},
  };
  for (const auto& c : cases) {
    // Repeated resolutions keep the same order: nothing is shuffled.
    for (int round = 0; round < 3; ++round) {
      std::vector<DNSResultItem> items;
      ASSERT_TRUE(dns::LocalDNS("game.test", 80, c.priority, items));
      EXPECT_EQ(c.expected, items) << "priority " << c.priority;
    }
  }
  std::vector<std::string> urls;
  ASSERT_TRUE(dns::LocalDNSUrlList("tcp://game.test:5000", 0, urls));
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.1:5000", "tcp://[2001:db8::1]:5000",
                                      "tcp://10.0.0.2:5000", "tcp://[2001:db8::2]:5000",
                                      "tcp://10.0.0.3:5000"}),
            urls);
  // Tells the parent that the checks ran to their end in this process.
  if (!HasFailure()) std::fclose(std::fopen(kChildMarker, "w"));
}

TEST(DNSNoShuffleTest, ChildProcessChecksTheUnshuffledOrders) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  envStrings.push_back(std::string(kChildVariable) + "=1");
  std::vector<char*> envp;
  // Pointers are taken only once envStrings is complete. A later push_back could reallocate the
  // vector and leave them dangling; the strings must also outlive the spawn call.
  for (std::string& s : envStrings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=DISABLED_DNSNoShuffleChild.*";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {&program[0], &filter[0], &disabled[0], nullptr};

  // Removes a marker left by an earlier run, which would otherwise vouch for a child that never
  // reached its end.
  std::remove(kChildMarker);
  pid_t pid = 0;
  ASSERT_EQ(0, posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()));
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t done = 0;
  // With WNOHANG, waitpid gives 0 while the child is still running, so the loop polls every 10 ms
  // for up to 60 seconds instead of blocking forever on a hung child.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    // The killed child must still be waited for, or it would remain as a zombie; this wait can
    // block because SIGKILL cannot be ignored.
    waitpid(pid, &status, 0);
    FAIL() << "the child process did not finish";
  }
  // The exit code has meaning only after a normal exit, so a child ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // Exit status 0 is not enough: googletest also returns 0 when the test was skipped or the filter
  // matched nothing. The marker is written only at the end of the child's checks, and only if none
  // failed.
  EXPECT_EQ(0, access(kChildMarker, F_OK)) << "the child's checks did not run";
  std::remove(kChildMarker);
}

}  // namespace

/*
 * Checks how resolved address lists are kept in memory and in the persistent bundle, and how the
 * string helpers split and trim text. A new AddressCache object plays the part of a restarted
 * program: it starts with empty memory but sees the same bundle, so whatever it finds must have
 * come from there. The bundle is shared by the whole process, which is why tests take a fresh key
 * each. A FakeClock sets the time against which saved entries are aged.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/storage/bundle/Bundle.h"
#include "core/StringUtil.h"
#include "rpc/address/AddressCache.h"
#include "rpc/connector/RpcTestSupport.h"

using namespace rpc_conn_test;
using Vorna::AddressCache;

namespace {

// The counter lives as long as the process, so no two calls return the same key, whichever test
// makes them.
std::string FreshKey() {
  static int next = 0;
  return "tcp://cache.example:" + std::to_string(++next);
}

// Reads the stored text past the cache. A missing entry and an empty one both come back as "".
std::string BundleText(const std::string& key) {
  return VBase::Bundle::GetInstance().GetString("VornaAddress", key.c_str(), "").c_str();
}

TEST(AddressCacheTest, BundleFormAtLevelTwo) {
  FakeClock clock(1800000123);
  AddressCache cache;
  ASSERT_EQ(2, cache.level());
  ASSERT_EQ(3600, cache.expiry());
  const std::string key = FreshKey();
  // Level 2 fills memory and bundle. In the bundle the list is one text joined with commas, which
  // leaves the colons of the IPv6 address alone, and the save time stands under the key with
  // "_UpdateTime" added.
  cache.SaveAddressResult(key.c_str(), {"tcp://10.0.0.1:80", "tcp://[2001:db8::1]:443"});
  EXPECT_EQ("tcp://10.0.0.1:80,tcp://[2001:db8::1]:443", BundleText(key));
  EXPECT_EQ(1800000123,
            VBase::Bundle::GetInstance().GetLong("VornaAddress", (key + "_UpdateTime").c_str(), 0));
  std::vector<std::string> out;
  EXPECT_TRUE(cache.GetAddressResult(key.c_str(), out));
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.1:80", "tcp://[2001:db8::1]:443"}), out);
}

TEST(AddressCacheTest, BundleEntryExpiresOneSecondAfterItsAge) {
  FakeClock clock(1800000000);
  const std::string key = FreshKey();
  VBase::Bundle& bundle = VBase::Bundle::GetInstance();
  // The entry is written past the cache, so no AddressCache has it in memory. The stray commas at
  // the ends and in the middle must yield no empty addresses.
  ASSERT_TRUE(bundle.SetString("VornaAddress", key.c_str(), ",tcp://a:1,,tcp://b:2,"));
  ASSERT_TRUE(bundle.SetLong("VornaAddress", (key + "_UpdateTime").c_str(), 1800000000));
  {
    // A new run: nothing in memory yet.
    FakeClock::Advance(3600);
    AddressCache cache;
    std::vector<std::string> out;
    // The age is exactly 3600 s, equal to the limit, and still counts as fresh.
    EXPECT_TRUE(cache.GetAddressResult(key.c_str(), out));
    EXPECT_EQ((std::vector<std::string>{"tcp://a:1", "tcp://b:2"}), out);
    // Now in memory, which never expires.
    FakeClock::Advance(100000);
    out.clear();
    // The entry is now 103600 s old, far past the limit, yet the copy that the previous read
    // placed in memory is served without an age check.
    EXPECT_TRUE(cache.GetAddressResult(key.c_str(), out));
  }
  {
    // This clock stands 3601 s after the save. The cache object has to be new as well, since one
    // that had read the entry before would answer from memory.
    FakeClock clock2(1800000000 + 3601);
    AddressCache cache;
    std::vector<std::string> out;
    EXPECT_FALSE(cache.GetAddressResult(key.c_str(), out));
  }
  {
    // Saved "in the future": expired.
    FakeClock clock3(1800000000 - 1);
    // A save time ahead of the clock, as after the clock was set back, is a miss instead of an
    // entry that stays fresh for too long.
    AddressCache cache;
    std::vector<std::string> out;
    EXPECT_FALSE(cache.GetAddressResult(key.c_str(), out));
  }
}

// An entry expires when its age is greater than the limit, not when it is equal: 1000 - (-2600) =
// 3600 passes, one second more does not. With a limit of 0, an entry saved in the current second
// is still fresh.
TEST(AddressCacheTest, IsExpiredBoundary) {
  FakeClock clock(1000);
  EXPECT_FALSE(AddressCache::IsExpired(1000 - 3600, 3600));
  EXPECT_TRUE(AddressCache::IsExpired(1000 - 3601, 3600));
  EXPECT_TRUE(AddressCache::IsExpired(1001, 3600));
  EXPECT_FALSE(AddressCache::IsExpired(1000, 0));
  // A negative age limit widens with its sign and, compared unsigned, is never exceeded.
  EXPECT_FALSE(AddressCache::IsExpired(0, -1));
}

TEST(AddressCacheTest, EmptyListsAndDelimiterOnlyEntriesAreMisses) {
  FakeClock clock;
  AddressCache cache;
  const std::string key = FreshKey();
  // Saving an empty list must not count later as a hit with no addresses, neither in this object
  // nor in one that starts from the bundle.
  cache.SaveAddressResult(key.c_str(), {});
  std::vector<std::string> out;
  EXPECT_FALSE(cache.GetAddressResult(key.c_str(), out));
  AddressCache restarted;
  EXPECT_FALSE(restarted.GetAddressResult(key.c_str(), out));
  const std::string commas = FreshKey();
  VBase::Bundle::GetInstance().SetString("VornaAddress", commas.c_str(), ",,,");
  EXPECT_FALSE(restarted.GetAddressResult(commas.c_str(), out));
  // A null key is a plain miss.
  EXPECT_FALSE(cache.GetAddressResult(nullptr, out));
}

TEST(AddressCacheTest, LevelsOneAndZero) {
  FakeClock clock;
  TestSettings settings;
  // The level and the age limit are taken from the settings when a cache is built, so they are set
  // before each object is created.
  settings.ints["AddrCacheLevel"] = 1;
  settings.ints["AddrCacheExpired"] = 10;
  const std::string key = FreshKey();
  {
    AddressCache cache;
    EXPECT_EQ(10, cache.expiry());
    cache.SaveAddressResult(key.c_str(), {"tcp://a:1"});
    std::vector<std::string> out;
    EXPECT_TRUE(cache.GetAddressResult(key.c_str(), out));
    // Level 1 keeps the list in memory alone: the read above hits while the bundle has no text for
    // the key.
    EXPECT_EQ("", BundleText(key));
  }
  {
    // The key is the one just saved, but that memory went with the previous object and level 1
    // stored nothing else.
    AddressCache restarted;
    std::vector<std::string> out;
    EXPECT_FALSE(restarted.GetAddressResult(key.c_str(), out));
  }
  // Level 0 stores nothing at all, so even the object that saved the list misses.
  settings.ints["AddrCacheLevel"] = 0;
  AddressCache off;
  off.SaveAddressResult(key.c_str(), {"tcp://a:1"});
  std::vector<std::string> out;
  EXPECT_FALSE(off.GetAddressResult(key.c_str(), out));
}

TEST(AddressCacheTest, InstanceIsOneAcrossThreads) {
  // Each thread writes its own slot, so the array needs no lock; the joins below make the values
  // visible before they are compared.
  AddressCache* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &AddressCache::GetInstance(); });
  }
  for (std::thread& t : threads) t.join();
  for (AddressCache* s : seen) EXPECT_EQ(seen[0], s);
}

// Empty pieces are dropped, so "|a||b|" gives two. An empty delimiter returns the text uncut, and
// a delimiter of several characters is matched as a whole.
TEST(StringUtilTest, SplitStringCases) {
  struct Case {
    std::string text;
    std::string delimiter;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"8085|8080", "|", {"8085", "8080"}},
      {"|a||b|", "|", {"a", "b"}},
      {"whole", "", {"whole"}},
      {"", "|", {}},
      {"a, b", ", ", {"a", "b"}},
  };
  for (const Case& c : cases) {
    // The output starts with an element to show that SplitString appends to the list and does not
    // clear it.
    std::vector<std::string> out{"kept"};
    Vorna::SplitString(c.text, c.delimiter, out);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(expected, out) << c.text;
  }
}

TEST(StringUtilTest, TrimCases) {
  std::string blank = " \t\r\n ";
  EXPECT_EQ("", Vorna::Trim(blank));
  std::string padded = "  tcp://a:1 \t";
  EXPECT_EQ("tcp://a:1", Vorna::Trim(padded));
  std::string left = "  x ";
  EXPECT_EQ("x ", Vorna::TrimLeft(left));
  std::string right = "  x ";
  EXPECT_EQ("  x", Vorna::TrimRight(right));
  // Bytes above 0x7f are not white space and must not upset isspace.
  std::string high =
      "\xa0\xff"
      "a"
      "\x85";
  // The literals are split around "a" because a hex escape takes every hex digit that follows, and
  // "a" is one.
  EXPECT_EQ(
      "\xa0\xff"
      "a"
      "\x85",
      Vorna::Trim(high));
  std::vector<std::string> list{" a", "b ", " "};
  Vorna::TrimAll(&list);
  // A blank element becomes an empty string but keeps its place, so the list does not shrink.
  EXPECT_EQ((std::vector<std::string>{"a", "b", ""}), list);
  // A null list is accepted and ignored.
  Vorna::TrimAll(nullptr);
}

}  // namespace

// Address-text helpers: the family tests, the url splitter and the NAT64 rewrite, as tables.
#include <gtest/gtest.h>

#include <string>

#include "base/system/network/NetworkAddress.h"

namespace {

using VBase::IsIPv4Address;
using VBase::IsIPv6Address;
using VBase::MakeNat64Url;
using VBase::ParseUrl;
using VBase::VString;

// One address text with the answer wanted from each family test. Both flags may be false, which
// means the text belongs to neither family.
struct FamilyCase {
  const char* text;
  bool v4;
  bool v6;
};

TEST(NetworkAddressTest, FamilyOfAddressTexts) {
  const FamilyCase cases[] = {
      {"10.0.0.1", true, false},  {"10.0.0.1:8080", true, false},  // one ":" is a port
      {"999.1.2", true, false},  // characters only, no range check
      {"", true, false},          {"::1", false, true},
      {"fe80::1:2", false, true}, {"[::1]:443", false, true},
      {"[", false, true},         {"example.com", false, false},
      {"a:b", false, false},      {"1.2.3.4 ", false, false},
  };
  for (const FamilyCase& c : cases) {
    EXPECT_EQ(c.v4, IsIPv4Address(c.text)) << c.text;
    EXPECT_EQ(c.v6, IsIPv6Address(c.text)) << c.text;
  }
  // Null belongs to neither family, unlike the empty text, which counts as IPv4 in the table
  // above.
  EXPECT_FALSE(IsIPv4Address(nullptr));
  EXPECT_FALSE(IsIPv6Address(nullptr));
}

// One url with the expected outputs. The host is compared on refused rows too, but the port is
// compared only where ok is true, so the 0 in a refused row pins nothing.
struct ParseCase {
  const char* url;
  bool ok;
  const char* scheme;  // expected scheme; "keep" means the prior value stays
  const char* host;
  unsigned short port;
};

TEST(NetworkAddressTest, ParseUrlTable) {
  const ParseCase cases[] = {
      {"tcp://10.0.0.1:8080", true, "tcp", "10.0.0.1", 8080},
      {"lwip://game.example.com:7000", true, "lwip", "game.example.com", 7000},
      {"[::1]:443", true, "keep", "::1", 443},
      {"tcp://[fe80::1]:65535", true, "tcp", "fe80::1", 65535},
      {"fe80::1", true, "keep", "fe80::1", 0},
      {"tcp://fe80::1:99", true, "tcp", "fe80::1:99", 0},  // unbracketed v6: no port
      {"game.example.com", true, "keep", "game.example.com", 0},
      {"host:", true, "keep", "host", 0},
      {"host:80abc", true, "keep", "host", 80},  // the number at the start of the text
      {"host:abc", true, "keep", "host", 0},
      {"host:0", true, "keep", "host", 0},
      {"a://b://c", true, "a", "b", 0},  // only the first "://" is the scheme's
      {"[::1]", false, "keep", "::1", 0},
      {"[::1]443", false, "keep", "::1", 0},
      {"[::1", false, "keep", "", 0},
      {"host:65536", false, "keep", "host", 0},
      {"host:99999999999999999999999", false, "keep", "host", 0},
      {"[::1]:70000", false, "keep", "::1", 0},
      {"host:-1", false, "keep", "host", 0},
  };
  for (const ParseCase& c : cases) {
    // A value no url in the table contains, so a "keep" row proves that a url without "://" leaves
    // the caller's scheme alone.
    VString scheme("prior");
    VString host;
    unsigned short port = 0;
    EXPECT_EQ(c.ok, ParseUrl(c.url, scheme, host, port)) << c.url;
    const std::string expectedScheme = std::string(c.scheme) == "keep" ? "prior" : c.scheme;
    EXPECT_STREQ(expectedScheme.c_str(), scheme.c_str()) << c.url;
    // Checked on failure as well, because the host is written before the port is judged:
    // "host:65536" returns false yet leaves "host", while the unclosed "[::1" leaves it empty.
    EXPECT_STREQ(c.host, host.c_str()) << c.url;
    if (c.ok) {
      EXPECT_EQ(c.port, port) << c.url;
    }
  }
}

TEST(NetworkAddressTest, ParseUrlOfNullFails) {
  // Each output starts with a value of its own, so any write made for a null url would show.
  VString scheme("s");
  VString host("h");
  unsigned short port = 7;
  EXPECT_FALSE(ParseUrl(nullptr, scheme, host, port));
  EXPECT_STREQ("s", scheme.c_str());
  EXPECT_STREQ("h", host.c_str());
  EXPECT_EQ(7, port);
}

TEST(NetworkAddressTest, Nat64UsesTheWellKnownPrefix) {
  const struct {
    const char* url;
    const char* out;
  } cases[] = {
      {"tcp://10.0.0.1:8080", "tcp://[64:ff9b::10.0.0.1]:8080"},
      {"10.0.0.1", "64:ff9b::10.0.0.1"},
      {"10.0.0.1:443", "[64:ff9b::10.0.0.1]:443"},
      {"lwip://192.168.1.20", "lwip://64:ff9b::192.168.1.20"},
      {"tcp://game.example.com:80", "tcp://game.example.com:80"},
      {"tcp://[::1]:80", "tcp://[::1]:80"},
      {"tcp://999.0.0.1:80", "tcp://999.0.0.1:80"},  // not an address: unchanged
      {"tcp://1.2:80", "tcp://1.2:80"},
  };
  for (const auto& c : cases) {
    // A url that needs no rewrite must still be copied out, so this text has to be gone after
    // every row.
    VString out("untouched");
    EXPECT_TRUE(MakeNat64Url(c.url, out)) << c.url;
    EXPECT_STREQ(c.out, out.c_str()) << c.url;
  }
}

TEST(NetworkAddressTest, Nat64RefusesWhatParseUrlRefuses) {
  // The cast gives the list's first element the type of the others; a bare nullptr would leave the
  // element type impossible to deduce.
  for (const char* url : {static_cast<const char*>(nullptr), "[::1]", "10.0.0.1:65536"}) {
    VString out("untouched");
    EXPECT_FALSE(MakeNat64Url(url, out)) << (url ? url : "null");
    EXPECT_STREQ("untouched", out.c_str());
  }
}

}  // namespace

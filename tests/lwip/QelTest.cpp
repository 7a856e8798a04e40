/*
 * Sets up a qel_util from the qel parameter of a url and compares the 20-byte head it builds with
 * literal bytes and with the scripted server's own arithmetic. Data goes from the url text through
 * hex_decode and init into identifier, tags and block, from there into the seed and mix words, and
 * then with a running counter into build_head. A head can be built only after init, and two heads
 * from one object differ because the counter is state that build_head advances.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwip/core/Qel.h"
#include "lwip/support/VirtualClock.h"
#include "peers/lwip/LwipQel.h"
#include "peers/lwip/LwipWire.h"
#include "support/DebugCapture.h"

namespace {

using velmar_p2p::qel_util;

// A failed parse is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the test then goes on with the record as it is.
velmar::tag_inet_addr_info Peer(const char* url) {
  velmar::tag_inet_addr_info addr;
  EXPECT_TRUE(addr.from_str(url));
  return addr;
}

// Gives 60 lower-case digits for 30 bytes that rise by one, so a byte's value tells its offset:
// with first 0x10, byte 0 is 10, byte 8 is 18 and byte 29 is 2d. The cast wraps values above 0xFF,
// and buf holds two digits and the terminator.
std::string Hex30(uint8_t first) {
  std::string s;
  char buf[3];
  for (int i = 0; i < 30; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<uint8_t>(first + i));
    s += buf;
  }
  return s;
}

TEST(Qel, HexDecode) {
  EXPECT_EQ(qel_util::hex_decode("00ff7Aa0"), (std::vector<uint8_t>{0x00, 0xFF, 0x7A, 0xA0}));
  EXPECT_EQ(qel_util::hex_decode("abc"), (std::vector<uint8_t>{0xAB}));  // last digit unpaired
  // One bad digit empties the whole result, even though a0 before it was good; an unpaired last
  // digit merely drops out.
  EXPECT_TRUE(qel_util::hex_decode("a0g1").empty());
  EXPECT_TRUE(qel_util::hex_decode("").empty());
}

// A custom configuration needs 60 good digits. 58 digits are too few, 61 are accepted with the
// last one ignored, and zz in place of digits 20 and 21 spoils a text of the right length.
TEST(Qel, UrlParameterCases) {
  struct Case {
    std::string url;
    bool enabled;
    std::string log;
  };
  const std::string hex = Hex30(0x10);
  const std::vector<Case> cases = {
      {"lwip://127.0.0.1:8000", false, "No qel config found. Do not use qel config here"},
      {"lwip://127.0.0.1:8000?qel=0", false, "qel using qel default param false"},
      {"lwip://127.0.0.1:8000?qel=1", true, "qel using qel default param"},
      {"lwip://127.0.0.1:8000?qel=1&x=2", true, "qel using qel default param"},
      {"lwip://127.0.0.1:8000?qel===1", true, "qel using qel default param"},
      {"lwip://127.0.0.1:8000?qel=" + hex.substr(0, 58), false, "qel using qel param["},
      {"lwip://127.0.0.1:8000?qel=" + hex, true, "qel config[" + hex + "]"},
      {"lwip://127.0.0.1:8000?qel=" + hex + "7", true, "qel config[" + hex + "]"},
      {"lwip://127.0.0.1:8000?qel=" + hex.substr(0, 20) + "zz" + hex.substr(22), false,
       "qel using qel param["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    test_support::DebugCapture capture;
    qel_util qel;
    // init answers true in all these cases, also where qel stays off, so callers have to ask
    // enabled() for the outcome.
    EXPECT_TRUE(qel_util::init(&qel, c.url.c_str(), Peer(c.url.c_str())));
    EXPECT_EQ(qel.enabled(), c.enabled);
    EXPECT_EQ(capture.Count(c.log), 1u) << capture.Text();
  }
}

// The 30 given bytes are split 8 + 2 + 20: identifier 0x10 to 0x17, second tag 0x18 and 0x19,
// block 0x1A to 0x2D. The first tag has no place in the parameter.
TEST(Qel, GivenParametersFillIdentifierTagAndBlock) {
  const std::string hex = Hex30(0x10);
  qel_util qel;
  qel_util::init(&qel, ("lwip://127.0.0.1:8000?qel=" + hex).c_str(), Peer("lwip://127.0.0.1:8000"));
  EXPECT_EQ(qel.identifier()[0], 0x10);
  EXPECT_EQ(qel.identifier()[7], 0x17);
  EXPECT_EQ(qel.second_tag()[0], 0x18);
  EXPECT_EQ(qel.second_tag()[1], 0x19);
  EXPECT_EQ(qel.params()[0], 0x1A);
  EXPECT_EQ(qel.params()[19], 0x2D);
}

// The words agree with the scripted server's own computation, and every datagram gets a new
// counter and check.
TEST(Qel, PrefixChangesPerDatagramAndMatchesTheServerSide) {
  // The clock has to stand before init runs, because the counter starts from the current second:
  // 1767225600000 ms gives 1767225600.
  lwip_test::VirtualClock clock(1767225600000);
  qel_util qel;
  ASSERT_TRUE(qel_util::init(&qel, "lwip://127.0.0.1:8000?qel=1", Peer("lwip://127.0.0.1:8000")));
  vorna_peer::lwip::QelParams params;
  std::memcpy(params.identifier, velmar_p2p::kQelDefaultIdentifier, 8);
  std::memcpy(params.firstTag, velmar_p2p::kQelDefaultFirstTag, 2);
  std::memcpy(params.secondTag, velmar_p2p::kQelDefaultSecondTag, 2);
  std::memcpy(params.block, velmar_p2p::kQelDefaultParams, 20);
  EXPECT_EQ(qel.seed(), vorna_peer::lwip::QelSeed(params));
  EXPECT_EQ(qel.mix(), vorna_peer::lwip::QelMix(params, 0x7F000001, 8000));

  // Layout of the head: identifier at 0, first tag at 8, second tag at 10, check at 12, counter at
  // 16. The words are copied out with memcpy because a byte array promises no alignment for
  // uint32_t.
  uint8_t first[20], second[20];
  qel.build_head(first);
  qel.build_head(second);
  uint32_t counter1 = 0, counter2 = 0, check1 = 0, check2 = 0;
  std::memcpy(&counter1, first + 16, 4);
  std::memcpy(&counter2, second + 16, 4);
  std::memcpy(&check1, first + 12, 4);
  std::memcpy(&check2, second + 12, 4);
  EXPECT_EQ(counter1, 1767225600u + 1);  // created at that second, advanced before use
  EXPECT_EQ(counter2, counter1 + 1);
  EXPECT_NE(check1, check2);
  // The check is a CRC-32C step that starts from the seed and takes in counter xor mix, so a new
  // counter changes it even when the rest of the head is the same.
  EXPECT_EQ(check1, vorna_peer::lwip::Crc32cWord(qel.seed(), counter1 ^ qel.mix()));
  EXPECT_EQ(std::memcmp(first, velmar_p2p::kQelDefaultIdentifier, 8), 0);
  EXPECT_EQ(std::memcmp(first + 8, velmar_p2p::kQelDefaultFirstTag, 2), 0);
  EXPECT_EQ(std::memcmp(first + 10, velmar_p2p::kQelDefaultSecondTag, 2), 0);

  vorna_peer::lwip::Prefix prefix;
  std::memcpy(prefix.identifier, first, 8);
  std::memcpy(prefix.firstTag, first + 8, 2);
  std::memcpy(prefix.secondTag, first + 10, 2);
  prefix.check = check1;
  prefix.counter = counter1;
  EXPECT_TRUE(vorna_peer::lwip::VerifyPrefix(prefix, params, qel.seed(), qel.mix()).ok());
}

// Both objects use the default parameters and the same host, so the seeds agree and the port, 8000
// against 8001, is what separates the mix words.
TEST(Qel, MixWordDependsOnThePeerPort) {
  qel_util a, b;
  qel_util::init(&a, "lwip://127.0.0.1:8000?qel=1", Peer("lwip://127.0.0.1:8000"));
  qel_util::init(&b, "lwip://127.0.0.1:8001?qel=1", Peer("lwip://127.0.0.1:8001"));
  EXPECT_EQ(a.seed(), b.seed());
  EXPECT_NE(a.mix(), b.mix());
}

}  // namespace

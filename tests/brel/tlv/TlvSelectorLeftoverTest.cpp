// A selector field is an ordinary field: it may arrive after its union, or without it, and
// then picks a member whose storage still holds the bytes of another member. Such leftovers
// must never become a count above its array's capacity or a text without its NUL.

#include "brel/tlv/TlvTestUtil.h"

namespace tlvtest {
namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes field5(const Bytes& tag, const Bytes& content) {
  return cat({tag, be32(static_cast<uint32_t>(content.size())), content});
}

Bytes frame(const Bytes& content) {
  return cat({{0xAA}, be32(static_cast<uint32_t>(content.size() + 5)), content});
}

// A varint head with the magic and the command, then the extension field (id 2).
Bytes pkgWithExtension(const Bytes& commandVarint, const Bytes& extensionField) {
  return frame(cat({field5(hex("15"), cat({hex("10 e6 86 01 40"), commandVarint})),
                    field5(hex("25"), extensionField)}));
}

// The key union's member 4 (encrypted key material) with bEncMethod 0xFF: its first byte
// shares storage with the count of the members 2 (bLength, at most 128) and 3 (wA_size or
// wB_size, at most 64).
const Bytes kEncKeyField = field5(hex("45"), hex("11 ff"));

struct LeftoverCase {
  const char* name;
  Bytes input;
};

const LeftoverCase kCases[] = {
    // ACK: field 3 (key, member 4), then field 2 (key method) = 2.
    {"ACK key method 2 after an encrypted key",
     pkgWithExtension(hex("82 20"), field5(hex("a5 80 04"),
                                           cat({field5(hex("35"), kEncKeyField), hex("21 02")})))},
    {"ACK key method 3 after an encrypted key",
     pkgWithExtension(hex("82 20"), field5(hex("a5 80 04"),
                                           cat({field5(hex("35"), kEncKeyField), hex("21 03")})))},
    // SYN: field 2 (key, member 4), then field 1 (key method) = 3.
    {"SYN key method 3 after an encrypted key",
     pkgWithExtension(hex("81 20"), field5(hex("95 80 04"),
                                           cat({field5(hex("25"), kEncKeyField), hex("11 03")})))},
};

// The head's command is the selector of the extension and sits in the head, a field of the
// packet: a head that arrives after the extension switches to another member. An ACK whose
// encryption method is 3 and whose key is member 4 with bEncMethod 0xFF reads, as a SYN, as
// key method 3 with wA_size 0xFF.
const Bytes kAckHead = field5(hex("15"), hex("10 e6 86 01 40 82 20"));
const Bytes kSynHead = field5(hex("15"), hex("10 e6 86 01 40 81 20"));
const Bytes kAckExtension = field5(
    hex("25"), field5(hex("a5 80 04"), cat({hex("11 03"), field5(hex("35"), kEncKeyField)})));

const LeftoverCase kHeadCases[] = {
    {"SYN head after an ACK extension", frame(cat({kAckHead, kAckExtension, kSynHead}))},
    {"SYN head before and after an ACK extension", frame(cat({kSynHead, kAckExtension, kSynHead}))},
};

class TlvSelectorLeftover : public ::testing::TestWithParam<size_t> {};

TEST_P(TlvSelectorLeftover, SelectedMemberStaysSound) {
  const LeftoverCase& c = kCases[GetParam()];
  SCOPED_TRACE(c.name);
  auto pkg = zeroed<VornaMarlPkg>();
  const int rc = pkg->unpackTLV(c.input.data(), c.input.size(), nullptr);
  EXPECT_EQ(rc, 0) << brel_error_string(rc);
  expectSoundPkg(*pkg);
}

INSTANTIATE_TEST_SUITE_P(All, TlvSelectorLeftover, ::testing::Range<size_t>(0, std::size(kCases)));

class TlvHeadAfterExtension : public ::testing::TestWithParam<size_t> {};

TEST_P(TlvHeadAfterExtension, SelectedMemberStaysSound) {
  const LeftoverCase& c = kHeadCases[GetParam()];
  SCOPED_TRACE(c.name);
  auto pkg = zeroed<VornaMarlPkg>();
  const int rc = pkg->unpackTLV(c.input.data(), c.input.size(), nullptr);
  EXPECT_EQ(rc, 0) << brel_error_string(rc);
  EXPECT_EQ(pkg->stBase.wCommand, 0x1001);
  EXPECT_EQ(pkg->stExtend.stSyn.bKeyMethod, 3);
  EXPECT_LE(pkg->stExtend.stSyn.stKeyInfo.stReqByRawDH.wA_size, 64);
  expectSoundPkg(*pkg);
}

INSTANTIATE_TEST_SUITE_P(All, TlvHeadAfterExtension,
                         ::testing::Range<size_t>(0, std::size(kHeadCases)));

// A reused packet struct: the second message is a head alone, whose command picks the SYN
// over the storage that the first message's ACK left.
TEST(TlvHeadAfterExtension, ReusedStructHeadWithoutExtension) {
  auto pkg = zeroed<VornaMarlPkg>();
  const Bytes first = frame(cat({kAckHead, kAckExtension}));
  ASSERT_EQ(pkg->unpackTLV(first.data(), first.size(), nullptr), 0);
  ASSERT_EQ(pkg->stExtend.stAck.stKeyInfo.stRspByEncDH.bEncMethod, 0xFF);
  const Bytes second = frame(kSynHead);
  ASSERT_EQ(pkg->unpackTLV(second.data(), second.size(), nullptr), 0);
  EXPECT_EQ(pkg->stBase.wCommand, 0x1001);
  EXPECT_FALSE(pkg->hasField(2));
  EXPECT_LE(pkg->stExtend.stSyn.stKeyInfo.stReqByRawDH.wA_size, 64);
  expectSoundPkg(*pkg);
}

TEST(TlvSelectorLeftover, KeyLengthAfterEncryptedKeyIsWithinItsArray) {
  const Bytes& input = kCases[0].input;
  auto pkg = zeroed<VornaMarlPkg>();
  ASSERT_EQ(pkg->unpackTLV(input.data(), input.size(), nullptr), 0);
  EXPECT_EQ(pkg->stBase.wCommand, 0x1002);
  EXPECT_EQ(pkg->stExtend.stAck.bKeyMethod, 2);
  EXPECT_LE(pkg->stExtend.stAck.stKeyInfo.stKey.bLength, 128);
}

// The same across two messages into one reused struct, as a receiver keeps it: the second
// head names another member through its key method alone.
TEST(TlvSelectorLeftover, ReusedStructKeyMethodWithoutKeyField) {
  auto pkg = zeroed<VornaMarlPkg>();
  const Bytes first = pkgWithExtension(
      hex("82 20"), field5(hex("a5 80 04"), cat({hex("21 04"), field5(hex("35"), kEncKeyField)})));
  ASSERT_EQ(pkg->unpackTLV(first.data(), first.size(), nullptr), 0);
  ASSERT_EQ(pkg->stExtend.stAck.stKeyInfo.stRspByEncDH.bEncMethod, 0xFF);
  const Bytes second = pkgWithExtension(hex("82 20"), field5(hex("a5 80 04"), hex("21 02")));
  ASSERT_EQ(pkg->unpackTLV(second.data(), second.size(), nullptr), 0);
  EXPECT_EQ(pkg->stExtend.stAck.bKeyMethod, 2);
  EXPECT_LE(pkg->stExtend.stAck.stKeyInfo.stKey.bLength, 128);
  expectSoundPkg(*pkg);
}

}  // namespace
}  // namespace tlvtest

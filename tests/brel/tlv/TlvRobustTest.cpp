// Hostile input: every truncated prefix and seeded random mutations of valid messages in
// both forms. Each unpack gives 0 or a Brel code, stays inside the input (the sanitizer
// builds check the reads), and leaves every text terminated and every count within its
// capacity. A message that unpacks packs again to bytes that unpack to the same bytes.

#include <random>

#include "brel/tlv/TlvTestUtil.h"

namespace tlvtest {
namespace {

void richSyn(VornaMarlPkg& p) {
  p.stBase.wMagic = kVornaMarlMagic;
  p.stBase.wCommand = 0x1001;
  p.stBase.dwSequence = 0xFFFFFFFF;
  VornaMarlSyn& s = p.stExtend.stSyn;
  s.bKeyMethod = 4;
  s.stKeyInfo.stReqByEncDH.bEncMethod = 3;
  s.stKeyInfo.stReqByEncDH.wEncInfoLen = 40;
  for (int i = 0; i < 40; ++i) s.stKeyInfo.stReqByEncDH.szEncryptedInfo[i] = 0x80 + i;
  s.llGameID = INT64_MIN;
  s.iUnitID = INT32_MAX;
  s.iClientType = -7;
  s.stAccount.bFormat = 3;
  copyText(s.stAccount.stValue.szSTRING, "account-name");
  s.bHasRelayInfo = 1;
  s.stRelayReqInfo.iRelayType = 2;
  s.stRelayReqInfo.stRelayInfo.dwPosition = 9;
  s.stRelayReqInfo.stRelayInfo.szIdentity[3] = 0x33;
  copyText(s.stRelayReqInfo.stRelayInfo.szStartServiceName, "svc");
  s.bHasAuthInfo = 1;
  s.stAuthReqInfo.wAuthType = 0xFFFF;
  copyText(s.stAuthReqInfo.szGameToken, "0123456789abcdef0123456789abcdef01234567");
  copyText(s.stAuthReqInfo.szXVornaTokenVersion, "v2");
  copyText(s.stAuthReqInfo.stOAuthData.szAccessToken, "access");
  copyText(s.stAuthReqInfo.stOAuthData.szExtend, "extend");
  s.bSupportCompressMethodList = 1;
  s.bRouteFlag = 4;
  copyText(s.stRouteInfo.stSpecifyName.szServiceName, "route-name");
  s.dwReserved = 12345;
}

void rawDhSyn(VornaMarlPkg& p) {
  p.stBase.wMagic = kVornaMarlMagic;
  p.stBase.wCommand = 0x1001;
  VornaMarlSyn& s = p.stExtend.stSyn;
  s.bKeyMethod = 3;
  s.stKeyInfo.stReqByRawDH.init();
  s.stKeyInfo.stReqByRawDH.wA_size = 17;
  s.stKeyInfo.stReqByRawDH.szDH_A[16] = 1;
  s.bRouteFlag = 2;
  s.stRouteInfo.stSpecifyServer.ullServerID = 77;
}

void dhAck(VornaMarlPkg& p) {
  p.stBase.wMagic = kVornaMarlMagic;
  p.stBase.wCommand = 0x1002;
  p.stBase.dwTimeStamp = 1000;
  p.stExtend.stAck.bKeyMethod = 3;
  p.stExtend.stAck.stKeyInfo.stRspByRawDH.wB_size = 64;
  p.stExtend.stAck.stKeyInfo.stRspByRawDH.szDH_B[63] = 0xFE;
  p.stExtend.stAck.bCompressMethod = 1;
}

void keyAck(VornaMarlPkg& p) {
  p.stBase.wMagic = kVornaMarlMagic;
  p.stBase.wCommand = 0x1002;
  p.stExtend.stAck.bKeyMethod = 2;
  p.stExtend.stAck.stKeyInfo.stKey.bLength = 16;
  p.stExtend.stAck.stKeyInfo.stKey.szValue[15] = 0x5A;
}

void dataHead(VornaMarlPkg& p) {
  p.stBase.wMagic = kVornaMarlMagic;
  p.stBase.wCommand = 0x4013;
  p.stBase.dwBodyLen = 1400;
  p.stExtend.stData.bRouteFlag = 1;
  p.stExtend.stData.stRouteInfo.stSpecifyZone.dwZoneID = 3;
}

struct BodyMessage {
  uint32_t command;
  void (*fill)(VornaMarlBody&);
};

const BodyMessage kBodies[] = {
    {0x1002,
     [](VornaMarlBody& b) {
       b.stAck.bHasAuthInfo = 1;
       b.stAck.stAuthResInfo.stAccount.bFormat = 3;
       copyText(b.stAck.stAuthResInfo.stAccount.stValue.szSTRING, "who");
       copyText(b.stAck.stAuthResInfo.szAtk, "token");
     }},
    {0x2001,
     [](VornaMarlBody& b) {
       b.stAuthReq.wAuthType = 0xFFFF;
       copyText(b.stAuthReq.szGameToken, "proof");
       copyText(b.stAuthReq.stOAuthData.szExtend, "more");
     }},
    {0x2002,
     [](VornaMarlBody& b) {
       b.stAuthRsp.stAccount.bFormat = 1;
       b.stAuthRsp.stAccount.stValue.dwUINT32 = 5;
       copyText(b.stAuthRsp.szExtend, "ext");
     }},
    {0x3002, [](VornaMarlBody& b) { b.stWait.dwPosition = 300; }},
    {0x5001, [](VornaMarlBody& b) { b.stCStop.dwReserved = 0; }},
    {0x5002, [](VornaMarlBody& b) { b.stSStop.dwCode = 4; }},
    {0x6002,
     [](VornaMarlBody& b) {
       b.stBingo.stRelayInfo.llSessionID = -1;
       copyText(b.stBingo.stRelayInfo.szStartServiceName, "start");
       b.stBingo.dwCompressLimit = 64;
     }},
    {0x7001, [](VornaMarlBody& b) { b.stAuthRefreshReq.dwReserved = 1; }},
    {0x7002,
     [](VornaMarlBody& b) {
       b.stAuthRefreshNotify.wAtkLen = 100;
       b.stAuthRefreshNotify.szAtk[99] = 1;
     }},
    {0x8002, [](VornaMarlBody& b) { b.stRouteChange.ullServerID = ~uint64_t{0}; }},
};

std::vector<Bytes> validPkgs() {
  std::vector<Bytes> out;
  for (auto fill : {richSyn, rawDhSyn, dhAck, keyAck, dataHead}) {
    auto pkg = zeroed<VornaMarlPkg>();
    fill(*pkg);
    for (bool varint : {true, false}) {
      Packed p = packPkg(*pkg, varint);
      EXPECT_EQ(p.rc, 0);
      out.push_back(p.bytes);
    }
  }
  return out;
}

std::vector<Bytes> validBodies() {
  std::vector<Bytes> out;
  for (const BodyMessage& m : kBodies) {
    auto body = zeroed<VornaMarlBody>();
    m.fill(*body);
    for (bool varint : {true, false}) {
      Packed p = packBody(*body, m.command, varint);
      EXPECT_EQ(p.rc, 0);
      out.push_back(p.bytes);
    }
  }
  return out;
}

bool isBrelCode(int rc) { return rc <= 0 && rc >= BREL_ERR_LAST; }

// The id of a body's one field as the raw bytes give it, or none.
bool rawBodyId(const Bytes& input, uint32_t& id) {
  if (input.size() < 6) return false;
  size_t used = 0;
  uint64_t tag = 0;
  if (BrelVarint::decode<32>(input.data() + 5, input.size() - 5, used, tag) != 0) return false;
  id = BrelTlv::tagId(static_cast<uint32_t>(tag));
  return true;
}

// Unpacks a copy of exactly the input's size (so that any over-read is caught), checks the
// result and the invariants, and, when it succeeds, that packing is stable.
void checkPkg(const Bytes& input) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() + 1]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  auto pkg = zeroed<VornaMarlPkg>();
  size_t consumed = 0;
  const int rc = pkg->unpackTLV(copy.get(), input.size(), &consumed);
  ASSERT_TRUE(isBrelCode(rc)) << rc;
  EXPECT_LE(consumed, input.size());
  expectSoundPkg(*pkg);
  if (rc != 0) return;
  for (bool varint : {true, false}) {
    const Packed first = packPkg(*pkg, varint);
    ASSERT_TRUE(isBrelCode(first.rc));
    if (first.rc != 0) continue;  // e.g. a flag that arrived as 2
    auto again = zeroed<VornaMarlPkg>();
    ASSERT_EQ(again->unpackTLV(first.bytes.data(), first.bytes.size(), nullptr), 0);
    EXPECT_EQ(packPkg(*again, varint).bytes, first.bytes);
  }
}

void checkBody(const Bytes& input) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() + 1]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  auto body = zeroed<VornaMarlBody>();
  uint32_t command = 0xFFFFFFFF;
  size_t consumed = 0;
  const int rc = body->unpackTLV(&command, copy.get(), input.size(), &consumed);
  ASSERT_TRUE(isBrelCode(rc)) << rc;
  EXPECT_LE(consumed, input.size());
  uint32_t id = 0;
  if (rc == 0) {
    id = command;
  } else if (!rawBodyId(input, id)) {
    return;
  }
  expectSoundBody(*body, id);
  if (rc != 0) return;
  for (bool varint : {true, false}) {
    const Packed first = packBody(*body, command, varint);
    ASSERT_TRUE(isBrelCode(first.rc));
    if (first.rc != 0) continue;  // e.g. an unknown command
    auto again = zeroed<VornaMarlBody>();
    uint32_t againCommand = 0;
    ASSERT_EQ(again->unpackTLV(&againCommand, first.bytes.data(), first.bytes.size(), nullptr), 0);
    EXPECT_EQ(againCommand, command);
    EXPECT_EQ(packBody(*again, command, varint).bytes, first.bytes);
  }
}

// Prefixes as they are (the frame's length then exceeds the input) and with the frame's
// length lowered to the prefix, so the cut reaches the fields themselves.
template <class Check>
void everyPrefix(const std::vector<Bytes>& messages, Check check) {
  for (const Bytes& m : messages) {
    for (size_t n = 0; n < m.size(); ++n) {
      Bytes prefix(m.begin(), m.begin() + n);
      check(prefix);
      if (n >= 5) {
        prefix[1] = static_cast<uint8_t>(n >> 24);
        prefix[2] = static_cast<uint8_t>(n >> 16);
        prefix[3] = static_cast<uint8_t>(n >> 8);
        prefix[4] = static_cast<uint8_t>(n);
        check(prefix);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

template <class Check>
void randomMutations(const std::vector<Bytes>& messages, Check check) {
  std::mt19937 rng(20261221);
  for (const Bytes& m : messages) {
    for (int round = 0; round < 3000; ++round) {
      Bytes mutated = m;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        // Mostly in the first bytes, where the frame, tags and lengths sit.
        const size_t at = (rng() % 2 == 0) ? rng() % std::min<size_t>(mutated.size(), 24)
                                           : rng() % mutated.size();
        switch (rng() % 3) {
          case 0:
            mutated[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
          case 1:
            mutated[at] = static_cast<uint8_t>(rng());
            break;
          default:
            mutated[at] = (rng() % 2 == 0) ? 0xFF : 0x00;
            break;
        }
      }
      check(mutated);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(TlvRobust, PkgPrefixes) { everyPrefix(validPkgs(), checkPkg); }
TEST(TlvRobust, BodyPrefixes) { everyPrefix(validBodies(), checkBody); }
TEST(TlvRobust, PkgMutations) { randomMutations(validPkgs(), checkPkg); }
TEST(TlvRobust, BodyMutations) { randomMutations(validBodies(), checkBody); }

TEST(TlvRobust, StrictPrefixNeverSucceeds) {
  for (const Bytes& m : validBodies()) {
    for (size_t n = 0; n < m.size(); ++n) {
      auto body = zeroed<VornaMarlBody>();
      EXPECT_EQ(body->unpackTLV(nullptr, m.data(), n, nullptr), BREL_ERR_NO_DATA) << n;
    }
  }
}

// Memory that runs out part-way: every field before the one that does not fit is written as
// in the whole message, whatever its kind and however close to the end it falls, and nothing
// is written past the reported length.
TEST(TlvRobust, PackIntoTooLittleMemoryWritesAPrefixAndNothingBeyond) {
  constexpr uint8_t kUntouched = 0xEE;
  constexpr size_t kSlack = 32;
  for (auto fill : {richSyn, rawDhSyn, dhAck, keyAck, dataHead}) {
    auto pkg = zeroed<VornaMarlPkg>();
    fill(*pkg);
    for (bool varint : {true, false}) {
      const Packed whole = packPkg(*pkg, varint);
      ASSERT_EQ(whole.rc, 0);
      for (size_t room = 5; room < whole.bytes.size(); ++room) {
        Bytes memory(room + kSlack, kUntouched);
        size_t used = 0;
        EXPECT_EQ(pkg->packTLV(memory.data(), room, &used, varint), BREL_ERR_NO_SPACE) << room;
        ASSERT_LE(used, room);
        for (size_t i = 5; i < used; ++i) {
          // A nested field's length is back-patched only once its content is written.
          EXPECT_TRUE(memory[i] == whole.bytes[i] || memory[i] == kUntouched)
              << "room " << room << " byte " << i;
        }
        for (size_t i = used; i < memory.size(); ++i) {
          ASSERT_EQ(memory[i], kUntouched) << "room " << room << " byte " << i;
        }
      }
    }
  }
}

// A union field that arrives twice with different members: the second member's absent
// count would otherwise be the first member's byte (0xFF here, above the key's 128).
TEST(TlvRobust, LeftoverOfAnotherUnionMemberIsNoCount) {
  const Bytes input =
      hex("aa 00 00 00 36 15 00 00 00 06 10 e6 86 01 40 00 25 00 00 00 21 a5 80 04 00 00 00 1a "
          "35 00 00 00 07 45 00 00 00 02 11 ff 35 00 00 00 05 25 00 00 00 00 21 02 41 00");
  auto pkg = zeroed<VornaMarlPkg>();
  ASSERT_EQ(pkg->unpackTLV(input.data(), input.size(), nullptr), 0);
  EXPECT_EQ(pkg->stBase.wCommand, 0x1002);
  EXPECT_EQ(pkg->stExtend.stAck.bKeyMethod, 2);
  EXPECT_LE(pkg->stExtend.stAck.stKeyInfo.stKey.bLength, 128);
  expectSoundPkg(*pkg);
}

}  // namespace
}  // namespace tlvtest

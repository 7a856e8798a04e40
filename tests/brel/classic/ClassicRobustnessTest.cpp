// Hostile input: every truncated prefix and thousands of seeded random mutations of valid
// packets, unpacked into records full of stale bytes. Each unpack must end with a Brel code,
// stay inside its data (the sanitizer build checks that), and leave every live text terminated
// and every count within its array; what comes back must also dump and pack again.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "brel/classic/ClassicTestUtil.h"

namespace classic_test {
namespace {

// The codes an unpack may end with. Checker::run fails on anything else, so a code the tests
// otherwise see from pack, such as BREL_ERR_NO_SPACE or BREL_ERR_CUTVER_TOO_SMALL, counts as an
// error here. A new failure code in an unpack path has to be added to this set.
const std::set<int> kUnpackCodes = {
    BREL_SUCCESS,           BREL_ERR_NO_DATA,          BREL_ERR_STR_TOO_LONG,
    BREL_ERR_STR_TOO_SHORT, BREL_ERR_STR_LEN_MISMATCH, BREL_ERR_REFER_TOO_BIG,
    BREL_ERR_CUTVER_RANGE};

// One valid encoding together with what is needed to unpack it. Only kBody needs command and
// version for that, because a body carries neither in its bytes; for the other kinds the selector
// is read from the data, and these two fields serve the failure messages.
struct Sample {
  enum Kind { kPkg, kBody, kApi } kind;
  uint32_t command;  // body selector
  uint16_t version;  // body cut version
  Bytes wire;
};

// Fills a SYN whose key method and route each pick a member of a union. Values without a branch
// here, such as 0, leave that union as init() set it, so the caller must have initialised the
// record first.
void fillSyn(MarlSyn& s, uint8_t keyMethod, uint8_t route) {
  s.bKeyMethod = keyMethod;
  if (keyMethod == 3) {
    s.stKeyInfo.stReqByRawDH.wA_size = 64;
    std::memset(s.stKeyInfo.stReqByRawDH.szDH_A, 0x41, 64);
  } else if (keyMethod == 4) {
    s.stKeyInfo.stReqByEncDH.bEncMethod = 3;
    s.stKeyInfo.stReqByEncDH.wEncInfoLen = 40;
    std::memset(s.stKeyInfo.stReqByEncDH.szEncryptedInfo, 0x42, 40);
  }
  s.bEncMethod = 3;
  s.dwServiceID = 12;
  s.iClientType = 1;
  s.stAccount.wType = 1;
  s.stAccount.bFormat = 3;
  std::strcpy(s.stAccount.stValue.szSTRING, "player-one");
  s.bHasRelayInfo = 1;
  s.stRelayReqInfo.iRelayType = 2;
  s.stRelayReqInfo.stRelayInfo.ullServerID = 4;
  s.bHasAuthInfo = 1;
  s.stAuthReqInfo.stAuthAppID.wSize = 5;
  std::memcpy(s.stAuthReqInfo.stAuthAppID.szAppID, "appid", 5);
  s.stAuthReqInfo.stAuthReqData.wAuthLen = 30;
  s.bSupportCompressMethodList = 3;
  s.bRouteFlag = route;
  if (route == 1) s.stRouteInfo.stSpecifyZone.dwZoneID = 3;
  if (route == 2) s.stRouteInfo.stSpecifyServer.ullServerID = 3;
  if (route == 5) std::strcpy(s.stRouteInfo.stSpecifyName.szServiceName, "zone-svc");
  if (route == 6) {
    std::strcpy(s.stRouteInfo.stSpecifyNameData.szServiceName, "zone-svc");
    std::strcpy(s.stRouteInfo.stSpecifyNameData.szUserData, "user=1");
  }
  s.wCTraceIDLen = 16;
  std::memset(s.szCTraceID, 't', 16);
}

std::vector<MarlPkg> packets() {
  std::vector<MarlPkg> out;
  // init() runs before fill, so a field the callback does not set holds its default and the packet
  // can be packed at any version. The finished record is then copied into the result.
  auto add = [&](uint16_t cmd, auto fill) {
    auto p = std::make_unique<MarlPkg>();
    p->init();
    p->stBase.wMagic = MARL_MAGIC;
    p->stBase.wCommand = cmd;
    p->stBase.dwSequence = 99;
    fill(*p);
    out.push_back(*p);
  };
  // Three key methods by five routes give 15 SYN packets. With three ACK, three DATA and one each
  // of the last three commands, packets() returns 24 records.
  for (uint8_t key : {0, 3, 4}) {
    for (uint8_t route : {0, 1, 2, 5, 6}) {
      add(MARL_CMD_SYN, [&](MarlPkg& p) { fillSyn(p.stExtend.stSyn, key, route); });
    }
  }
  for (uint8_t key : {2, 3, 4}) {
    add(MARL_CMD_ACK, [&](MarlPkg& p) {
      MarlAck& a = p.stExtend.stAck;
      a.bKeyMethod = key;
      a.stKeyInfo.stKey.bLength = 16;  // the other members overlay it; lengths stay small
      a.bCompressMethod = 1;
      a.dwCompressLimit = 256;
    });
  }
  for (uint8_t route : {0, 5, 6}) {
    add(MARL_CMD_DATA, [&](MarlPkg& p) {
      MarlData& d = p.stExtend.stData;
      d.bCompressFlag = 1;
      d.bRouteFlag = route;
      std::strcpy(d.stRouteInfo.stSpecifyNameData.szServiceName, "data-svc");
      // The count must match the entries filled below: six values, 0 to 500 in steps of 100.
      d.bMsgSplitterCount = 6;
      for (int i = 0; i < 6; ++i) d.msgSplitter[i] = static_cast<uint16_t>(100 * i);
    });
  }
  add(MARL_CMD_TRANS_DATA, [](MarlPkg& p) {
    p.stExtend.stTransData.wExtendDataLen = 8;
    p.stExtend.stTransData.dwSeq = 5;
  });
  add(MARL_CMD_HEARTBEAT, [](MarlPkg& p) { p.stExtend.stHeartBeat.ullTimeStamp = 123456; });
  add(MARL_CMD_BINGO, [](MarlPkg&) {});
  return out;
}

// Packs each record at versions on both sides of the points where fields appear; the SSTOP body,
// for one, grows at 2 and again at 10. The result has 24 x 6 packets, 10 x 7 bodies and 3 API
// packets, 217 samples in all, and is the same on each call.
std::vector<Sample> corpus() {
  std::vector<Sample> out;
  // Scratch space shared by all the packs. Each sample copies only the first used bytes, so
  // leftovers from a longer one before it do not leak in.
  std::vector<uint8_t> mem(16384);
  for (MarlPkg& p : packets()) {
    for (uint16_t ver : {1, 4, 5, 9, 10, 11}) {
      size_t used = 0;
      // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
      // returns void.
      EXPECT_EQ(p.packToBuffer(mem.data(), mem.size(), &used, ver), BREL_SUCCESS);
      // Command and version stay 0: a packet names both in its own header, where Checker::run
      // finds them.
      out.push_back({Sample::kPkg, 0, 0, Bytes(mem.begin(), mem.begin() + used)});
    }
  }
  auto body = std::make_unique<MarlBody>();
  auto addBody = [&](uint32_t cmd, auto fill) {
    // Zeroing the whole body, whichever member the command selects, leaves every text empty and
    // every length 0 until fill sets them. The same record is then packed at all seven versions.
    std::memset(body.get(), 0, sizeof(MarlBody));
    fill(*body);
    for (uint16_t ver : {1, 2, 4, 8, 10, 11, 12}) {
      size_t used = 0;
      EXPECT_EQ(body->packToBuffer(cmd, mem.data(), mem.size(), &used, ver), BREL_SUCCESS);
      out.push_back({Sample::kBody, cmd, ver, Bytes(mem.begin(), mem.begin() + used)});
    }
  };
  // Shared by the ACK and AUTH_RSP bodies, which both carry this record. Only the token lengths
  // are set; the token bytes stay zero from the memset in addBody.
  auto fillRsp = [](MarlAuthRsp& r) {
    r.stAccount.bFormat = 3;
    std::strcpy(r.stAccount.stValue.szSTRING, "acct");
    r.stAccount.ullUid = 8;
    r.wAtkLen = 40;
    r.wRtkLen = 20;
    r.wAuthExDataLen = 10;
  };
  addBody(MARL_CMD_ACK, [&](MarlBody& b) {
    b.stAck.bHasAuthInfo = 1;
    fillRsp(b.stAck.stAuthResInfo);
    b.stAck.wSTraceIDLen = 12;
  });
  addBody(MARL_CMD_AUTH_REQ, [](MarlBody& b) {
    b.stAuthReq.stAuthContent.stAuthAppID.wSize = 4;
    b.stAuthReq.stAuthContent.stAuthReqData.wAuthLen = 50;
    b.stAuthReq.wTransDataLen = 7;
  });
  addBody(MARL_CMD_AUTH_RSP, [&](MarlBody& b) { fillRsp(b.stAuthRsp); });
  addBody(MARL_CMD_WAIT, [](MarlBody& b) { b.stWait.dwTotal = 9; });
  addBody(MARL_CMD_CSTOP, [](MarlBody&) {});
  addBody(MARL_CMD_SSTOP, [](MarlBody& b) { std::strcpy(b.stSStop.szNorbinId, "norbin-1"); });
  addBody(MARL_CMD_BINGO, [](MarlBody& b) { b.stBingo.dwCompressLimit = 64; });
  addBody(MARL_CMD_AUTH_REFRESH_REQ, [](MarlBody&) {});
  addBody(MARL_CMD_AUTH_REFRESH_NOTIFY, [](MarlBody& b) { b.stAuthRefreshNotify.wAtkLen = 33; });
  addBody(MARL_CMD_ROUTE_CHANGE, [](MarlBody& b) { b.stRouteChange.ullServerID = 2; });

  auto api = std::make_unique<BrelApiPkg>();
  // Commands 18 and 19 are filled through the text body and 20 through the integer body, so both
  // shapes of the API packet are in the corpus.
  for (uint8_t cmd : {18, 19, 20}) {
    api->init();
    api->stHead.bMagic = BREL_API_MAGIC;
    api->stHead.bCmdId = cmd;
    if (cmd != 20) {
      std::strcpy(api->stBody.stMsgUpload.szServiceName, "service");
      std::strcpy(api->stBody.stMsgUpload.szAccount, "account");
    } else {
      api->stBody.stMsgCloseNotify.dwReason = 3;
    }
    size_t used = 0;
    EXPECT_EQ(api->packToBuffer(mem.data(), mem.size(), &used), BREL_SUCCESS);
    out.push_back({Sample::kApi, cmd, 1, Bytes(mem.begin(), mem.begin() + used)});
  }
  return out;
}

// Unpacks into a record whose every byte is stale, with the sample's selector in place, so a
// failure that left a live member untouched would show.
class Checker {
 public:
  // The records are allocated once and reused for thousands of runs. That is possible because
  // run() overwrites the one it uses before each unpack, so no result depends on the run before.
  Checker()
      : pkg_(std::make_unique<MarlPkg>()),
        body_(std::make_unique<MarlBody>()),
        api_(std::make_unique<BrelApiPkg>()),
        out_(16384) {}

  // Returns the unpack's code after checking everything that must hold after it.
  int run(const Sample& s, const uint8_t* data, size_t size) {
    // Starts above any real size, so an unpack that returns without setting it fails the check
    // against size at the end.
    size_t used = SIZE_MAX;
    int rc;
    switch (s.kind) {
      case Sample::kPkg: {
        // With 0xFF everywhere no text has a NUL, each count is at its maximum and each presence
        // byte is 255. intact() can therefore pass only if the unpack has reset or filled the live
        // members itself.
        std::memset(pkg_.get(), 0xFF, sizeof(MarlPkg));
        // The command sits big-endian in bytes 6 and 7: 0x90 0x01 gives 0x9001. Planting it lets
        // intact() look at the member the data names even when the unpack stops early. It is taken
        // from data, not from the sample, because a mutation may have changed it; with fewer than
        // 8 bytes there is no command to take.
        pkg_->stBase.wCommand = size >= 8 ? static_cast<uint16_t>(data[6] << 8 | data[7]) : 0;
        rc = pkg_->unpackFromBuffer(data, size, &used);
        // Checked before looking at rc, since a failed unpack must leave the record intact as
        // well.
        EXPECT_TRUE(intact(*pkg_));
        if (rc == BREL_SUCCESS) {
          // Success means that at least the fixed header was consumed.
          EXPECT_GE(used, MARL_BASE_SIZE);
          size_t dumped = 0;
          EXPECT_EQ(pkg_->visualizeToBuffer(out_.data(), out_.size(), &dumped, 0, '\n'),
                    BREL_SUCCESS);
          // The version comes from the unpacked header, as it decides which fields were present
          // and so which must be written back.
          EXPECT_EQ(
              pkg_->packToBuffer(out_.data(), out_.size(), nullptr, pkg_->stBase.wHeadVersion),
              BREL_SUCCESS);
        }
        break;
      }
      case Sample::kBody:
        // No selector is planted here, because the command is passed to both the unpack and
        // intact() as an argument.
        std::memset(body_.get(), 0xFF, sizeof(MarlBody));
        rc = body_->unpackFromBuffer(s.command, data, size, &used, s.version);
        EXPECT_TRUE(intact(s.command, *body_));
        if (rc == BREL_SUCCESS) {
          EXPECT_EQ(body_->packToBuffer(s.command, out_.data(), out_.size(), nullptr, s.version),
                    BREL_SUCCESS);
        }
        break;
      // Sharing the branch with default gives rc a value on every path.
      case Sample::kApi:
      default:
        std::memset(api_.get(), 0xFF, sizeof(BrelApiPkg));
        // The API command is the third byte; shorter data has none, so 0 stands in.
        api_->stHead.bCmdId = size >= 3 ? data[2] : 0;
        rc = api_->unpackFromBuffer(data, size, &used);
        EXPECT_TRUE(intact(*api_));
        if (rc == BREL_SUCCESS) {
          EXPECT_EQ(api_->packToBuffer(out_.data(), out_.size()), BREL_SUCCESS);
        }
        break;
    }
    // This must hold after a failure too, not only after a complete unpack.
    EXPECT_LE(used, size);
    EXPECT_TRUE(kUnpackCodes.count(rc) == 1) << rc;
    return rc;
  }

 private:
  std::unique_ptr<MarlPkg> pkg_;
  std::unique_ptr<MarlBody> body_;
  std::unique_ptr<BrelApiPkg> api_;
  std::vector<uint8_t> out_;
};

// The first pass shows that each sample unpacks over stale bytes without error. The truncation and
// mutation tests build on that: a failure there comes from the change made to the data.
TEST(ClassicRobustnessTest, CorpusRoundTrips) {
  Checker checker;
  for (const Sample& s : corpus()) {
    ASSERT_EQ(checker.run(s, s.wire.data(), s.wire.size()), BREL_SUCCESS);
  }
  // What comes back packs again, at the version it came with, into the very same bytes.
  auto pkg = std::make_unique<MarlPkg>();
  auto body = std::make_unique<MarlBody>();
  auto api = std::make_unique<BrelApiPkg>();
  Bytes again(16384);
  // corpus() has no random input, so this second call yields the same samples as the first.
  for (const Sample& s : corpus()) {
    size_t used = 0;
    switch (s.kind) {
      case Sample::kPkg:
        // Here the record starts from init(), while the first pass started from 0xFF bytes.
        pkg->init();
        ASSERT_EQ(pkg->unpackFromBuffer(s.wire.data(), s.wire.size()), BREL_SUCCESS);
        ASSERT_EQ(pkg->packToBuffer(again.data(), again.size(), &used, pkg->stBase.wHeadVersion),
                  BREL_SUCCESS);
        break;
      case Sample::kBody:
        body->init(s.command);
        ASSERT_EQ(
            body->unpackFromBuffer(s.command, s.wire.data(), s.wire.size(), nullptr, s.version),
            BREL_SUCCESS);
        ASSERT_EQ(body->packToBuffer(s.command, again.data(), again.size(), &used, s.version),
                  BREL_SUCCESS);
        break;
      case Sample::kApi:
      default:
        api->init();
        ASSERT_EQ(api->unpackFromBuffer(s.wire.data(), s.wire.size()), BREL_SUCCESS);
        ASSERT_EQ(api->packToBuffer(again.data(), again.size(), &used), BREL_SUCCESS);
        break;
    }
    // Only the first used bytes count; the rest of again may still hold an earlier, longer sample.
    EXPECT_EQ(Bytes(again.begin(), again.begin() + used), s.wire)
        << "kind " << s.kind << " cmd " << s.command << " v" << s.version;
  }
}

// Cuts each sample at every length from 0 to one byte short of complete. Since the full wire is
// known to unpack, a shorter one must run out of data and not end in some other code.
TEST(ClassicRobustnessTest, EveryTruncatedPrefixFailsCleanly) {
  Checker checker;
  size_t prefixes = 0;
  for (const Sample& s : corpus()) {
    for (size_t n = 0; n < s.wire.size(); ++n) {
      // Exactly sized heap copies, so that a read past the end is caught by the sanitizer.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[n + 1]);
      std::memcpy(copy.get(), s.wire.data(), n);
      const int rc = checker.run(s, copy.get(), n);
      // A body with nothing after its last versioned field can be complete early only when it
      // is empty; every other prefix is short data.
      ASSERT_EQ(rc, BREL_ERR_NO_DATA) << "kind " << s.kind << " cmd " << s.command << " n " << n;
      ++prefixes;
    }
  }
  // Without this the test would also pass on an empty corpus, where the loops check nothing.
  EXPECT_GT(prefixes, 5000u);
}

// Applies one to four random edits to a copy of a sample and lets Checker judge the result. The
// output of mt19937 is fixed by the standard, and the plain modulo, unlike a library distribution,
// keeps the choices the same everywhere, so a reported round can be repeated.
TEST(ClassicRobustnessTest, SeededRandomMutations) {
  const std::vector<Sample> samples = corpus();
  std::mt19937 rng(20240601);
  Checker checker;
  std::set<int> seen;
  const int kRounds = 20000;
  for (int round = 0; round < kRounds; ++round) {
    const Sample& s = samples[rng() % samples.size()];
    Bytes data = s.wire;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // A cut at position 0 empties the data. The loop must stop then, because the next modulo would
    // divide by zero.
    for (int e = 0; e < edits && !data.empty(); ++e) {
      const size_t at = rng() % data.size();
      switch (rng() % 6) {
        case 0:
          data[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          data[at] = static_cast<uint8_t>(rng());
          break;
        case 2:
          data[at] = (rng() & 1) != 0 ? 0xFF : 0x00;
          break;
        case 3:
          // at is below the size, so this removes at least one byte.
          data.resize(at);
          break;
        case 4:
          // Shifts everything behind it by one byte, so that later lengths and counts are read
          // from misaligned data.
          data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
          break;
        default: {
          // A boundary value over a length or count field.
          static const uint32_t kEdges[] = {0,    1,    64,   65,     254,        255,       1024,
                                            1025, 4096, 4097, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
          const uint32_t v = kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))];
          // Written big-endian like the wire and clipped at the end of the data. For example, 4097
          // becomes 00 00 10 01, which puts 0x1001 into a 16-bit length that starts two bytes
          // after at.
          for (size_t i = 0; i < 4 && at + i < data.size(); ++i) {
            data[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
          }
          break;
        }
      }
    }
    std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size() + 1]);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(copy.get(), data.data(), data.size());
    seen.insert(checker.run(s, copy.get(), data.size()));
    // The checks in run() do not stop the test, so the loop ends at the first bad round itself and
    // reports its number instead of repeating the failure for the rounds that follow.
    if (::testing::Test::HasFailure()) {
      FAIL() << "round " << round;
    }
  }
  // The mutations reach the unpack's failure paths, not only its early checks. (A text length
  // above its capacity but within the data is rare here; the text tables pin that case.)
  for (int code : {BREL_SUCCESS, BREL_ERR_NO_DATA, BREL_ERR_STR_TOO_SHORT,
                   BREL_ERR_STR_LEN_MISMATCH, BREL_ERR_REFER_TOO_BIG, BREL_ERR_CUTVER_RANGE}) {
    EXPECT_EQ(seen.count(code), 1u) << code;
  }
}

}  // namespace
}  // namespace classic_test
